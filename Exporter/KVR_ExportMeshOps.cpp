// Seam to KVR_Mesh::WeldUVs and KVR_Mesh::MergeGroupsByMaterial: until the engine's meshes
// offer them, the mesh is left as converted (every corner its own coordinate, every
// triangle its own group), which is valid, only larger.
#include "KVR_ExportMeshOps.h"

#include "KVR_Mesh.h"

void KVR_ExporterWeldUVs(KVR_Mesh&, float) {}

void KVR_ExporterMergeGroupsByMaterial(KVR_Mesh&) {}
