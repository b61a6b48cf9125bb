// The mesh edits the conversion needs, done by the engine's meshes where they have them.
#include "KVR_ExportMeshOps.h"

#include <algorithm>
#include <cstring>

#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"

// Hands the weld and the merge on to the mesh itself and does only the split here, by building a
// second group array and putting it in place of the mesh's own.
void KVR_ExporterWeldUVs(KVR_Mesh& mesh, float tolerance) { mesh.WeldUVs(tolerance); }

void KVR_ExporterMergeGroupsByMaterial(KVR_Mesh& mesh) { mesh.MergeGroupsByMaterial(); }

void KVR_ExporterSplitGroups(KVR_Mesh& mesh, u32 maxFaces)
{
    if (maxFaces == 0 || mesh.m_group_count <= 0 || !mesh.m_groups || mesh.RefusesEdit("splitting its groups")) return;
    size_t total = 0;
    bool needed = false;
    for (i32 g = 0; g < mesh.m_group_count; ++g) {
        const u32 n = mesh.m_groups[g].m_face_count;
        needed = needed || n > maxFaces;
        // Rounds up: 25 faces at a limit of 10 count (25 + 9) / 10 = 3 groups. A group within the
        // limit, even an empty one, counts as 1, just as the copy loop below gives it one slot.
        total += n > maxFaces ? (n + maxFaces - 1) / maxFaces : 1;
    }
    if (!needed) return;
    auto* split = new KVR_VertexLighting_Group[total];
    size_t k = 0;
    for (i32 g = 0; g < mesh.m_group_count; ++g) {
        const KVR_VertexLighting_Group& in = mesh.m_groups[g];
        if (in.m_face_count <= maxFaces) {
            split[k++] = in;
            continue;
        }
        for (u32 first = 0; first < in.m_face_count; first += maxFaces) {
            // The last piece takes what is left: 25 faces at a limit of 10 become runs from 0, 10
            // and 20, of 10, 10 and 5 faces.
            const u32 n = std::min(maxFaces, in.m_face_count - first);
            KVR_VertexLighting_Group& out = split[k++];
            out.AllocateFaces(n, in.m_material);
            out.m_material = in.m_material;
            std::memcpy(out.m_faces, in.m_faces + first, sizeof(KVR_Face) * n);
        }
    }
    delete[] mesh.m_groups;
    mesh.m_groups = split;
    mesh.m_group_count = static_cast<i32>(total);
}
