// The mesh edits the conversion needs: the weld of equal texture coordinates and the merge
// of groups by lighting material (the engine's), and the split of groups too large to write.
#pragma once

#include "KVR_Types.h"

class KVR_Mesh;

void KVR_ExporterWeldUVs(KVR_Mesh& mesh, float tolerance);
void KVR_ExporterMergeGroupsByMaterial(KVR_Mesh& mesh);
// Every group of more than maxFaces faces becomes several groups of its material, in
// order, each of at most maxFaces faces.
void KVR_ExporterSplitGroups(KVR_Mesh& mesh, u32 maxFaces);
