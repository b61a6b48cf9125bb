// The mesh edits the conversion needs, done by the engine's meshes.
#include "KVR_ExportMeshOps.h"

#include "KVR_Mesh.h"

void KVR_ExporterWeldUVs(KVR_Mesh& mesh, float tolerance) { mesh.WeldUVs(tolerance); }

void KVR_ExporterMergeGroupsByMaterial(KVR_Mesh& mesh) { mesh.MergeGroupsByMaterial(); }
