// The two mesh edits the conversion needs from the engine's meshes: the weld of equal
// texture coordinates and the merge of groups by lighting material.
#pragma once

class KVR_Mesh;

void KVR_ExporterWeldUVs(KVR_Mesh& mesh, float tolerance);
void KVR_ExporterMergeGroupsByMaterial(KVR_Mesh& mesh);
