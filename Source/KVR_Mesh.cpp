// Meshes: geometry data, derived bounds and normals, scaling, and the mesh record of the
// object file.
#include "KVR_Mesh.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

#include "KVR_Camera.h"
#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Instance.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Report.h"
#include "KVR_Stream.h"
#include "KVR_Texture.h"
#include "KVR_TextureMaterial.h"
#include "KVR_Workspace.h"
#include "Matrix44.h"

namespace {

KVR_Database* GlobalDb() { return g_graphics_engine ? g_graphics_engine->m_global_database.get() : nullptr; }

KVR_TextureMaterial* EngineMaterial(int index)
{
    return g_graphics_engine ? g_graphics_engine->GetMaterial(index) : nullptr;
}

KVR_TextureMaterial* FindTextureMaterial(KVR_Database* db, const char* name)
{
    return db ? db->Find<KVR_TextureMaterial>(name, KVR_LIST_TEXTURE_MATERIALS) : nullptr;
}

// Texture coordinates are in [0, 1] after reading; a value that is not a number would be
// in no range at all, so it is taken as 0.
f32 Clamp01(f32 v)
{
    if (v > 1.0f) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    if (v != v) v = 0.0f;
    return v;
}

bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool IsFiniteClip(const f32 c[4])
{
    return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && std::isfinite(c[3]);
}

// Bytes a mesh record needs at least after its three counts: positions, texture
// coordinates, each group's face count and material length, draw mode and index count.
u64 MinimumMeshBody(u32 vertices, u32 uvs, u32 groups)
{
    return static_cast<u64>(vertices) * 12 + static_cast<u64>(uvs) * 8 + static_cast<u64>(groups) * 4 + 3;
}

}  // namespace

KVR_Mesh::KVR_Mesh(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Node(db, parent, name, true)
{
    // While "Global" holds no "default" (deleted, moved to another database, or "Global"
    // itself gone) a new mesh has none, as a mesh whose material went: it draws in the
    // device's reset states, as sprites made then do.
    m_texture_material = FindTextureMaterial(GlobalDb(), "default");
}

KVR_Mesh::~KVR_Mesh()
{
    delete[] m_groups;
    delete[] m_positions;
    delete[] m_normals;
    delete[] m_uvs;
    delete[] m_unscaled_positions;
    delete[] m_indices;
}

void KVR_Mesh::SetTextureMaterial(const char* name)
{
    m_texture_material = FindTextureMaterial(GlobalDb(), name);
    m_texture_material_name.clear();
    KVR_ASSERT(m_texture_material != nullptr);
}

bool KVR_Mesh::RefusesEdit(const char* edit) const
{
    if (!IsBuilt()) return false;
    ReportError("Mesh '%s': %s refused - its positions, normals, texture coordinates and group faces are held by its "
                "multi-resolution build",
                m_name ? m_name : "", edit);
    return true;
}

int KVR_Mesh::Allocate(int groupCount, int vertexCount, int uvCount)
{
    if (RefusesEdit("Allocate")) return 1;
    KVR_ASSERT(vertexCount >= 1);
    // Faces index positions and texture coordinates with u16.
    if (vertexCount > KVR_MESH_MAX_VERTICES || uvCount > KVR_MESH_MAX_VERTICES) {
        ReportError("Mesh %s: %d vertices and %d texture coordinates, at most %d of each", m_name ? m_name : "",
                    vertexCount, uvCount, KVR_MESH_MAX_VERTICES);
        return 1;
    }
    if (vertexCount < 0) vertexCount = 0;
    if (uvCount < 0) uvCount = 0;
    if (groupCount < 0) groupCount = 0;
    // Called once on a new mesh; anything held before is let go rather than leaked.
    delete[] m_positions;
    delete[] m_normals;
    delete[] m_uvs;
    delete[] m_groups;
    delete[] m_unscaled_positions;
    m_groups = nullptr;
    m_unscaled_positions = nullptr;
    m_group_count = groupCount;
    m_vertex_count = static_cast<u32>(vertexCount);
    m_uv_count = static_cast<u32>(uvCount);
    m_positions = new Vector3[m_vertex_count]();
    m_normals = new Vector3[m_vertex_count]();
    m_uvs = new Vector2[m_uv_count]();
    if (groupCount >= 1) m_groups = new KVR_VertexLighting_Group[groupCount];
    return 0;
}

int KVR_Mesh::AllocateSingleGroup(KVR_VertexLighting_Group* group, int vertexCount, int uvCount)
{
    if (RefusesEdit("AllocateSingleGroup")) return 1;
    if (Allocate(0, vertexCount, uvCount) != 0) return 1;
    // The group array is freed with delete[]; move the given group into an array of one.
    m_groups = new KVR_VertexLighting_Group[1];
    if (group) {
        KVR_VertexLighting_Group& g = m_groups[0];
        g.m_faces = group->m_faces;
        g.m_face_count = group->m_face_count;
        g.m_used = group->m_used;
        g.m_used_count = group->m_used_count;
        g.m_first_face = group->m_first_face;
        g.m_material = group->m_material;
        g.m_faces_read = group->m_faces_read;
        group->m_faces = nullptr;
        group->m_used = nullptr;
        group->m_face_count = 0;
        delete group;
    }
    m_group_count = 1;
    return 0;
}

int KVR_Mesh::Update(int flags)
{
    if ((flags & KVR_MESH_UPDATE_BOUNDS) && m_vertex_count) {
        m_box_min = m_box_max = m_positions[0];
        for (u32 i = 1; i < m_vertex_count; ++i) {
            const Vector3& p = m_positions[i];
            if (p.x < m_box_min.x) m_box_min.x = p.x;
            if (p.y < m_box_min.y) m_box_min.y = p.y;
            if (p.z < m_box_min.z) m_box_min.z = p.z;
            if (p.x > m_box_max.x) m_box_max.x = p.x;
            if (p.y > m_box_max.y) m_box_max.y = p.y;
            if (p.z > m_box_max.z) m_box_max.z = p.z;
        }
        m_sphere_centre = (m_box_min + m_box_max) * 0.5f;
        m_sphere_radius = (m_sphere_centre - m_box_min).Length();
        CheckBounds();
    }
    int result = 0;
    if (flags & KVR_MESH_UPDATE_GROUPS) {
        m_face_count = 0;
        // A group that had to leave faces out is still whole: the others and the normals
        // are brought up to date with it before the failure is returned.
        for (i32 g = 0; g < m_group_count; ++g) {
            if (m_groups[g].Update(*this) != 0) result = 1;
            m_groups[g].m_first_face = m_face_count;
            m_face_count += m_groups[g].m_face_count;
        }
        NoteFacesWithoutArea();
    }
    if (flags & KVR_MESH_UPDATE_NORMALS) {
        for (u32 i = 0; i < m_vertex_count; ++i) m_normals[i] = ZERO_VECTOR3;
        u32 outside = 0;
        for (i32 g = 0; g < m_group_count; ++g) outside += m_groups[g].AccumulateNormals(m_normals, m_vertex_count);
        if (outside) NoteFacesOutside(outside);
        // A vertex that no face (of any area) uses keeps its zero normal.
        for (u32 i = 0; i < m_vertex_count; ++i) {
            const f32 length2 = m_normals[i].LengthSquared();
            if (length2 > 0.0f) m_normals[i] *= static_cast<f32>(InvSqrt(length2));
        }
    }
    return result;
}

void KVR_Mesh::CheckBounds()
{
    // The box passes over a position that is not a number, and a position finite but far
    // enough out gives a sphere that is not: either would reach the device as coordinates
    // that are not numbers.
    u32 bad = m_vertex_count;
    for (u32 i = 0; i < m_vertex_count && bad == m_vertex_count; ++i)
        if (!IsFinite(m_positions[i])) bad = i;
    m_bounds_unusable = bad < m_vertex_count || !IsFinite(m_sphere_centre) || !std::isfinite(m_sphere_radius);
    if (!m_bounds_unusable) return;
    if (bad == m_vertex_count) {
        f32 farthest = -1.0f;
        for (u32 i = 0; i < m_vertex_count; ++i) {
            const Vector3& p = m_positions[i];
            const f32 reach = std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
            if (reach > farthest) {
                farthest = reach;
                bad = i;
            }
        }
    }
    ReportUndrawable(bad, "cannot be drawn");
}

void KVR_Mesh::ReportUndrawable(u32 vertex, const char* why)
{
    const Vector3& p = m_positions[vertex];
    ReportError("Mesh '%s': vertex %u at (%g, %g, %g) %s; the mesh is not drawn", m_name ? m_name : "", vertex,
                static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z), why);
}

void KVR_Mesh::NoteFacesOutside(u32 count)
{
    if (count == 0) {
        m_reported_face = kNoFace;
        return;
    }
    u32 index = kNoFace, total = 0;
    const KVR_Face* face = FirstFaceOutside(index, total);
    if (!face) return;
    const u16 indices[6] = {face->vertex[0], face->vertex[1], face->vertex[2], face->uv[0], face->uv[1], face->uv[2]};
    if (index == m_reported_face && std::equal(indices, indices + 6, m_reported_indices)) return;
    m_reported_face = index;
    std::copy(indices, indices + 6, m_reported_indices);
    ReportFacesOutside(*this, total, index, *face, "are not drawn");
}

const KVR_Face* KVR_Mesh::FirstFaceOutside(u32& index, u32& count) const
{
    const KVR_Face* face = nullptr;
    u32 before = 0;
    count = 0;
    for (i32 g = 0; g < m_group_count; ++g) {
        u32 first = 0;
        const u32 n = m_groups[g].FacesOutside(*this, &first);
        if (n && !face) {
            face = &m_groups[g].m_faces[first];
            index = before + first;
        }
        count += n;
        before += m_groups[g].m_face_count;
    }
    return face;
}

void KVR_Mesh::NoteFacesWithoutArea()
{
    // A mesh that cannot be drawn has been reported for its positions already.
    if (m_bounds_unusable) return;
    u32 count = 0, index = kNoFace, before = 0;
    const KVR_Face* face = nullptr;
    for (i32 g = 0; g < m_group_count; ++g) {
        const KVR_VertexLighting_Group& group = m_groups[g];
        for (u32 i = 0; group.m_faces_read && i < group.m_face_count; ++i) {
            if (!std::isnan(group.m_faces[i].centre.z)) continue;
            if (count++ == 0) {
                face = &group.m_faces[i];
                index = before + i;
            }
        }
        before += group.m_face_count;
    }
    if (!face) {
        m_reported_flat_face = kNoFace;
        return;
    }
    if (index == m_reported_flat_face && std::equal(face->vertex, face->vertex + 3, m_reported_flat_vertices)) return;
    m_reported_flat_face = index;
    std::copy(face->vertex, face->vertex + 3, m_reported_flat_vertices);
    ReportWarning("Mesh '%s': %u faces have no area and so no centre to sort them by (face %u: vertices %u, %u, %u)",
                  m_name ? m_name : "", count, index, face->vertex[0], face->vertex[1], face->vertex[2]);
}

void KVR_Mesh::NoteTransformNotFinite(const KVR_Workspace& ws)
{
    if (m_transform_reported) return;
    m_transform_reported = true;
    for (u32 v = 0; v < m_vertex_count; ++v) {
        if (ws.m_use_counts[v] && !IsFiniteClip(ws.m_clip_positions[v])) {
            ReportUndrawable(v, "is transformed beyond what can be drawn");
            return;
        }
    }
}

void KVR_Mesh::Scale(float x, float y, float z)
{
    if (!m_unscaled_positions) {
        m_unscaled_positions = new Vector3[m_vertex_count ? m_vertex_count : 1];
        if (m_vertex_count) std::memcpy(m_unscaled_positions, m_positions, sizeof(Vector3) * m_vertex_count);
    }
    for (u32 i = 0; i < m_vertex_count; ++i) {
        const Vector3& u = m_unscaled_positions[i];
        m_positions[i] = Vector3(u.x * x, u.y * y, u.z * z);
    }
    Update(KVR_MESH_UPDATE_ALL);
}

void KVR_Mesh::CollectVertices(std::vector<Vector3>& points, const Matrix34& world)
{
    for (u32 i = 0; i < m_vertex_count; ++i) points.push_back(TransformPoint(m_positions[i], world));
}

int KVR_Mesh::CountFaces(int level)
{
    KVR_ASSERT(level >= 0);
    SetLOD(level);
    int count = (m_flags & KVR_NODE_HIDDEN) ? 0 : static_cast<int>(m_face_count);
    if (m_flags & KVR_NODE_NO_DESCENT) return count;
    for (KVR_Node* c = m_first_child; c; c = c->m_next_sibling) count += c->CountFaces(level);
    return count;
}

void KVR_Mesh::PrepareDraw(float) {}

KVR_Face* KVR_Mesh::GetFace(int index, KVR_VertexLighting_Group*& group)
{
    group = nullptr;
    if (index < 0) return nullptr;
    u32 i = static_cast<u32>(index);
    for (i32 g = 0; g < m_group_count; ++g) {
        if (i < m_groups[g].m_face_count) {
            group = &m_groups[g];
            return &m_groups[g].m_faces[i];
        }
        i -= m_groups[g].m_face_count;
    }
    return nullptr;
}

Vector2* KVR_Mesh::GetUVs()
{
    if (g_graphics_engine && g_graphics_engine->m_uv_override) return g_graphics_engine->m_uv_override;
    return m_uvs;
}

void KVR_Mesh::SetVertexIndexList(const u32* values, int count)
{
    KVR_ASSERT(count > 0);
    if (count < 0) count = 0;
    if (count > 0xFFFF) count = 0xFFFF;  // the count is a u16 field
    delete[] m_indices;
    m_indices = count ? new u16[count] : nullptr;
    m_index_count = static_cast<u16>(count);
    for (int i = 0; i < count; ++i) m_indices[i] = static_cast<u16>(values[i]);
}

void KVR_Mesh::Recentre(bool x, bool, bool z)
{
    for (u32 i = 0; i < m_vertex_count; ++i) {
        Vector3& p = m_positions[i];
        if (x) p.x -= m_box_min.x;
        p.y -= 70.0f;
        if (z) p.z -= m_box_min.z;
    }
    Update(KVR_MESH_UPDATE_ALL);
}

void KVR_Mesh::GrowBox(const Matrix34& m, float box[6])
{
    for (u32 i = 0; i < m_vertex_count; ++i) {
        const Vector3 p = TransformPoint(m_positions[i], m);
        const f32 v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            if (v[k] < box[k]) box[k] = v[k];
            if (v[k] > box[k + 3]) box[k + 3] = v[k];
        }
    }
}

int KVR_Mesh::Read(KVR_Stream& s)
{
    if (RefusesEdit("Read")) return 1;
    const bool newFormat = s.m_version >= 1.7f;
    std::unique_ptr<char[]> materialName(s.ReadString());
    m_texture_material_name.clear();
    if (!materialName)
        m_texture_material = EngineMaterial(KVR_MATERIAL_DEFAULT);
    else
        m_texture_material = FindTextureMaterial(newFormat ? GlobalDb() : s.m_database, materialName.get());
    if (materialName && !m_texture_material) m_texture_material_name = materialName.get();

    // Older files name the texture after the material.
    std::unique_ptr<char[]> textureName(newFormat ? s.ReadString() : nullptr);
    const char* texture = newFormat ? textureName.get() : materialName.get();
    if (s.HasFailed()) return 1;
    m_texture = nullptr;
    if (texture) {
        const u32 flags = g_graphics_engine ? g_graphics_engine->m_texture_load_flags : 0;
        m_texture = KVR_Texture::FindOrCreate(nullptr, texture, flags);
    }
    if (newFormat && m_texture) {
        m_texture->EnsureDeviceTexture(0);
        if (materialName && strcasecmp(materialName.get(), "default") == 0 && (m_texture->m_flags & KVR_TEXTURE_ALPHA))
            m_texture_material = EngineMaterial(KVR_MATERIAL_ALPHATHRESHOLD);
    }

    const u16 vertexCount = s.ReadU16();
    const u16 uvCount = s.ReadU16();
    const u16 groupCount = s.ReadU16();
    if (s.HasFailed() || vertexCount == 0 || uvCount == 0) return 1;
    if (!s.CheckCount(1, MinimumMeshBody(vertexCount, uvCount, groupCount))) return 1;
    Allocate(groupCount, vertexCount, uvCount);

    static_assert(sizeof(Vector3) == 3 * sizeof(f32) && sizeof(Vector2) == 2 * sizeof(f32));
    s.ReadF32s(&m_positions[0].x, 3 * m_vertex_count);
    s.ReadF32s(&m_uvs[0].x, 2 * m_uv_count);
    for (u32 i = 0; i < m_uv_count; ++i) {
        m_uvs[i].x = Clamp01(m_uvs[i].x);
        m_uvs[i].y = Clamp01(m_uvs[i].y);
    }
    if (s.HasFailed()) return 1;

    for (i32 g = 0; g < m_group_count; ++g)
        if (m_groups[g].Read(s, *this) != 0) return 1;

    m_draw_mode = s.ReadU8();
    const u16 indexCount = s.ReadU16();
    if (s.HasFailed() || !s.CheckCount(indexCount, 2)) return 1;
    delete[] m_indices;
    m_indices = indexCount ? new u16[indexCount] : nullptr;
    m_index_count = indexCount;
    s.ReadU16s(m_indices, indexCount);
    if (s.HasFailed()) return 1;
    // The list names vertices of this mesh; one that does not exist is refused.
    for (u32 i = 0; i < indexCount; ++i)
        if (m_indices[i] >= m_vertex_count) return 1;

    return Update(KVR_MESH_UPDATE_ALL);
}

void KVR_Mesh::Write(KVR_Stream& s)
{
    // The reader refuses the file for a mesh without vertices or texture coordinates (the
    // database writer reports such a mesh before it writes anything).
    if (m_vertex_count == 0 || m_uv_count == 0 || !m_positions || !m_uvs) {
        s.SetFailed();
        return;
    }
    // The database writer reports a material the reader would not give the mesh.
    const char* kept = m_texture_material_name.empty() ? nullptr : m_texture_material_name.c_str();
    s.WriteString(m_texture_material ? m_texture_material->m_name : kept);
    s.WriteString(m_texture ? m_texture->m_name : nullptr);
    s.WriteCount(m_vertex_count);
    s.WriteCount(m_uv_count);
    s.WriteCount(m_group_count < 0 ? 0 : static_cast<size_t>(m_group_count));
    // A count that did not fit has failed the stream; what would follow cannot be read.
    if (m_vertex_count > 0xFFFF || m_uv_count > 0xFFFF || m_group_count > 0xFFFF) return;
    for (u32 i = 0; i < m_vertex_count; ++i) {
        s.WriteF32(m_positions[i].x);
        s.WriteF32(m_positions[i].y);
        s.WriteF32(m_positions[i].z);
    }
    for (u32 i = 0; i < m_uv_count; ++i) {
        s.WriteF32(m_uvs[i].x);
        s.WriteF32(m_uvs[i].y);
    }

    // Faces naming what the mesh does not have are not drawn, and the reader would refuse
    // the file for them: the groups leave them out, with one report for the mesh.
    u32 index = kNoFace, outside = 0;
    if (const KVR_Face* face = FirstFaceOutside(index, outside))
        ReportFacesOutside(*this, outside, index, *face, "are left out of the file", true);
    for (i32 g = 0; g < m_group_count; ++g) m_groups[g].Write(s, *this);

    // 1 culls back faces and every other value draws them all, as 0 does; a byte of a wider
    // value could be 1.
    s.WriteU8(static_cast<u8>(m_draw_mode <= 0xFF ? m_draw_mode : 0));

    // The reader refuses an index list entry that names no vertex; the list is not drawn,
    // so such entries are left out.
    u32 listed = 0, firstBad = m_index_count;
    for (u32 i = 0; i < m_index_count; ++i) {
        if (m_indices[i] < m_vertex_count)
            ++listed;
        else if (firstBad == m_index_count)
            firstBad = i;
    }
    if (listed < m_index_count)
        ReportWarning("Mesh '%s': %u entries of its vertex index list name vertices it does not have and are left out "
                      "of the file (entry %u: vertex %u; the mesh has %u)",
                      m_name ? m_name : "", m_index_count - listed, firstBad, m_indices[firstBad], m_vertex_count);
    s.WriteCount(listed);
    for (u32 i = 0; i < m_index_count; ++i)
        if (m_indices[i] < m_vertex_count) s.WriteU16(m_indices[i]);
}

namespace {

// Merges each of count points into the first earlier kept point within tolerance;
// kept receives the points that remain, map the new index of every old one.
template <typename Point, typename Distance>
void WeldPoints(const Point* points, u32 count, float tolerance, Distance distance, std::vector<u32>& kept,
                std::vector<u32>& map)
{
    kept.clear();
    map.assign(count, 0);
    for (u32 i = 0; i < count; ++i) {
        u32 j = 0;
        while (j < kept.size() && !(distance(points[kept[j]], points[i]) <= tolerance)) ++j;
        if (j == kept.size()) kept.push_back(i);
        map[i] = j;
    }
}

}  // namespace

void KVR_Mesh::MergeGroupsByMaterial()
{
    if (RefusesEdit("MergeGroupsByMaterial")) return;
    if (m_group_count <= 0 || !m_groups) return;
    std::vector<KVR_LightingMaterial*> materials;
    std::vector<u32> totals;
    for (i32 g = 0; g < m_group_count; ++g) {
        size_t k = 0;
        while (k < materials.size() && materials[k] != m_groups[g].m_material) ++k;
        if (k == materials.size()) {
            materials.push_back(m_groups[g].m_material);
            totals.push_back(0);
        }
        totals[k] += m_groups[g].m_face_count;
    }
    KVR_VertexLighting_Group* merged = new KVR_VertexLighting_Group[materials.size()];
    for (size_t k = 0; k < materials.size(); ++k) {
        KVR_VertexLighting_Group& out = merged[k];
        out.AllocateFaces(totals[k], materials[k]);
        out.m_material = materials[k];
        // Read faces stay the file's only while every face merged in is.
        out.m_faces_read = true;
        u32 next = 0;
        for (i32 g = 0; g < m_group_count; ++g) {
            const KVR_VertexLighting_Group& in = m_groups[g];
            if (in.m_material != materials[k] || in.m_face_count == 0) continue;
            std::memcpy(out.m_faces + next, in.m_faces, sizeof(KVR_Face) * in.m_face_count);
            next += in.m_face_count;
            out.m_faces_read = out.m_faces_read && in.m_faces_read;
        }
    }
    delete[] m_groups;
    m_groups = merged;
    m_group_count = static_cast<i32>(materials.size());
}

void KVR_Mesh::WeldUVs(float tolerance)
{
    if (RefusesEdit("WeldUVs")) return;
    std::vector<u32> kept, map;
    WeldPoints(
        m_uvs, m_uv_count, tolerance, [](const Vector2& a, const Vector2& b) { return (a - b).Length(); }, kept, map);
    Vector2* uvs = new Vector2[kept.empty() ? 1 : kept.size()]();
    for (size_t j = 0; j < kept.size(); ++j) uvs[j] = m_uvs[kept[j]];
    for (i32 g = 0; g < m_group_count; ++g) {
        KVR_VertexLighting_Group& group = m_groups[g];
        for (u32 i = 0; i < group.m_face_count; ++i)
            for (u16& t : group.m_faces[i].uv)
                if (t < m_uv_count) t = static_cast<u16>(map[t]);
    }
    delete[] m_uvs;
    m_uvs = uvs;
    m_uv_count = static_cast<u32>(kept.size());
}

void KVR_Mesh::WeldVertices(float tolerance)
{
    if (RefusesEdit("WeldVertices")) return;
    std::vector<u32> kept, map;
    WeldPoints(
        m_positions, m_vertex_count, tolerance, [](const Vector3& a, const Vector3& b) { return (a - b).Length(); },
        kept, map);
    const size_t n = kept.empty() ? 1 : kept.size();
    Vector3* positions = new Vector3[n]();
    for (size_t j = 0; j < kept.size(); ++j) positions[j] = m_positions[kept[j]];
    // The unscaled positions follow, so that a later Scale starts from the welded mesh.
    if (m_unscaled_positions) {
        Vector3* unscaled = new Vector3[n]();
        for (size_t j = 0; j < kept.size(); ++j) unscaled[j] = m_unscaled_positions[kept[j]];
        delete[] m_unscaled_positions;
        m_unscaled_positions = unscaled;
    }
    for (i32 g = 0; g < m_group_count; ++g) {
        KVR_VertexLighting_Group& group = m_groups[g];
        for (u32 i = 0; i < group.m_face_count; ++i)
            for (u16& v : group.m_faces[i].vertex)
                if (v < m_vertex_count) v = static_cast<u16>(map[v]);
    }
    if (m_indices && m_index_count) {
        std::vector<u16> distinct;
        for (u32 i = 0; i < m_index_count; ++i)
            if (m_indices[i] < m_vertex_count) distinct.push_back(static_cast<u16>(map[m_indices[i]]));
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        delete[] m_indices;
        m_indices = distinct.empty() ? nullptr : new u16[distinct.size()];
        if (!distinct.empty()) std::memcpy(m_indices, distinct.data(), sizeof(u16) * distinct.size());
        m_index_count = static_cast<u16>(distinct.size());
    }
    delete[] m_positions;
    m_positions = positions;
    m_vertex_count = static_cast<u32>(kept.size());
}

void KVR_Mesh::ComputeSphereMapUVs()
{
    KVR_GraphicsEngine* e = g_graphics_engine;
    if (!e || !KVR_IsValidHead(e->m_current_head)) return;
    KVR_Device* device = e->m_devices[e->m_current_head];
    KVR_Workspace* ws = device ? device->m_workspace : nullptr;
    if (!ws || !ws->m_vertex_uvs || !m_normals) return;
    const f32* m = g_modelview_matrix.m;
    const u32 count = m_vertex_count < ws->m_vertex_capacity ? m_vertex_count : ws->m_vertex_capacity;
    for (u32 i = 0; i < count; ++i) {
        const Vector3& n = m_normals[i];
        if (n.x * m[6] + n.y * m[7] + n.z * m[8] > 0.0f) continue;
        ws->m_vertex_uvs[i][0] = (n.x * m[0] + n.y * m[1] + n.z * m[2] + 1.0f) * 0.5f;
        ws->m_vertex_uvs[i][1] = (1.0f - (n.x * m[3] + n.y * m[4] + n.z * m[5])) * 0.5f;
    }
}

void KVR_Mesh::TransformAllFaceCentres()
{
    for (i32 g = 0; g < m_group_count; ++g) m_groups[g].TransformFaceCentres(g_modelview_matrix);
}

void KVR_Mesh::DrawVertexIndices()
{
    KVR_GraphicsEngine* e = g_graphics_engine;
    if (!e || !e->m_camera || !KVR_IsValidHead(e->m_current_head)) return;
    KVR_Device* device = e->m_devices[e->m_current_head];
    KVR_Workspace* ws = device ? device->m_workspace : nullptr;
    if (!ws || !ws->m_use_counts) return;
    const u32 count = m_vertex_count < ws->m_vertex_capacity ? m_vertex_count : ws->m_vertex_capacity;
    for (u32 v = 0; v < count; ++v) {
        if (!ws->m_use_counts[v]) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
        f32 screen[4];
        e->m_camera->ProjectModelPoint(screen, m_positions[v]);
        device->DrawText(text, KVR_TruncateToInt(screen[0]), KVR_TruncateToInt(screen[1]), &KVR_Colour::Green,
                         &KVR_Colour::Black);
    }
}

namespace {

// Screen x, y, depth and rhw of a clip position through the camera's viewport.
void Project(const f32 clip[4], f32 screen[4], const KVR_Camera& camera)
{
    const f32* viewport = camera.m_viewport;
    const f32 rhw = 1.0f / clip[3];
    screen[0] = rhw * clip[0] * (viewport[2] - 1.0f) + viewport[0];
    screen[1] = rhw * clip[1] * (viewport[3] - 1.0f) + viewport[1];
    screen[2] = rhw * clip[2];
    screen[3] = rhw;
}

// The clip position of p. Also the bits of s - s, with s the sum of its
// components: a zero of either sign when s is finite, else a NaN (s - s is exact), so
// that the bits of all vertices ORed tell at little cost whether any cannot be drawn.
// Components so large that their sum overflows would overflow the clipper as well.
inline u32 ToClip(const Vector3& p, f32 clip[4])
{
    const Vector4 c = TransformPoint(p, g_modelviewproj_matrix);
    clip[0] = c.x;
    clip[1] = c.y;
    clip[2] = c.z;
    clip[3] = c.w;
    const f32 sum = c.x + c.y + c.z + c.w;
    return std::bit_cast<u32>(sum - sum);
}

// Whether the ORed bits of ToClip are those of zeros only.
bool AllFinite(u32 bits) { return (bits & 0x7FFFFFFFu) == 0; }

}  // namespace

bool KVR_Mesh::TransformAndProject(KVR_Workspace& ws, const KVR_Camera& camera)
{
    u32 bits = 0;
    for (u32 v = 0; v < m_vertex_count; ++v) {
        if (!ws.m_use_counts[v]) continue;
        bits |= ToClip(m_positions[v], ws.m_clip_positions[v]);
        Project(ws.m_clip_positions[v], ws.m_screen_positions[v], camera);
    }
    return AllFinite(bits);
}

bool KVR_Mesh::TransformToClip(KVR_Workspace& ws)
{
    u32 bits = 0;
    for (u32 v = 0; v < m_vertex_count; ++v) {
        if (ws.m_use_counts[v]) {
            bits |= ToClip(m_positions[v], ws.m_clip_positions[v]);
        } else {
            // Outcodes are taken of every vertex; an unused one is given a defined point.
            f32* clip = ws.m_clip_positions[v];
            clip[0] = clip[1] = clip[2] = 0.0f;
            clip[3] = 1.0f;
        }
    }
    return AllFinite(bits);
}

void KVR_Mesh::ProjectToScreen(KVR_Workspace& ws, const KVR_Camera& camera)
{
    for (u32 v = 0; v < m_vertex_count; ++v)
        if (ws.m_use_counts[v]) Project(ws.m_clip_positions[v], ws.m_screen_positions[v], camera);
}

void KVR_Mesh::Draw()
{
    KVR_GraphicsEngine* e = g_graphics_engine;
    if (!e || !KVR_IsValidHead(e->m_current_head)) return;
    KVR_Device* device = e->m_devices[e->m_current_head];
    KVR_Camera* camera = e->m_camera;
    if (!device || !camera || !device->m_workspace || !m_positions || m_vertex_count == 0 || m_bounds_unusable) return;
    KVR_Workspace& ws = *device->m_workspace;

    const Vector3 centre = TransformPoint(m_sphere_centre, g_modelview_matrix);
    f32 radius = m_sphere_radius;
    if (e->m_instance_scaled) {
        // A mirrored axis is as long as its factor's size: the sphere must still hold it.
        const Vector3& s = e->m_instance_scale;
        radius *= std::max(std::fabs(s.x), std::max(std::fabs(s.y), std::fabs(s.z)));
    }
    const int where = camera->ClassifySphere(centre, radius);
    if (where == 1) return;
    PrepareDraw(centre.z);

    // Faces given to a group since the last update get slots of their own, all cleared:
    // one shared with another group's face, or left from an earlier mesh, would pass as
    // marked.
    u32 faces = 0;
    for (i32 g = 0; g < m_group_count; ++g) {
        m_groups[g].m_first_face = faces;
        faces += m_groups[g].m_face_count;
    }
    faces = std::max(faces, m_face_count);
    ws.Reserve(faces, m_vertex_count);
    // A mesh too large for the workspace (refused and reported there) is not drawn.
    if (ws.m_face_capacity < faces || ws.m_vertex_capacity < m_vertex_count) return;
    const int mode = e->m_render_mode == 3 ? static_cast<int>(m_draw_mode) : e->m_render_mode;
    u32 outside = 0;
    for (i32 g = 0; g < m_group_count; ++g)
        outside += mode == 1 ? m_groups[g].CullBackFaces(*this) : m_groups[g].MarkAllFaces(*this);
    NoteFacesOutside(outside);

    Matrix44::MultiplyMatrix34(g_modelviewproj_matrix, camera->m_projection, g_modelview_matrix);
    if (!(where == 0 ? TransformAndProject(ws, *camera) : TransformToClip(ws))) {
        NoteTransformNotFinite(ws);
        return;
    }
    m_transform_reported = false;
    if (where == 2) {
        device->ComputeOutcodes(&ws.m_clip_positions[0][0], m_vertex_count);
        ProjectToScreen(ws, *camera);
    }

    if (e->m_vertex_callback) {
        KVR_CallbackScope scope(e);
        e->m_vertex_callback(this, ws.m_vertex_alpha, e->m_vertex_callback_value);
    }

    KVR_TextureMaterial* material = m_texture_material;
    if (e->m_instance && e->m_instance->m_texture_material) material = e->m_instance->m_texture_material;
    device->SetTexture(m_texture);
    e->m_uv_override = nullptr;
    if (material)
        material->ForceApply();
    else
        device->ResetRenderStates();
    if (device->GetDeviceType() == 2) g_mip_level = static_cast<u16>(4 - camera->SelectLOD(centre, radius));

    KVR_ASSERT(m_texture_offset.x <= 1.0f);
    KVR_ASSERT(m_texture_offset.y <= 1.0f);
    KVR_ASSERT(m_texture_offset.x >= 0.0f);
    KVR_ASSERT(m_texture_offset.y >= 0.0f);

    KVR_VertexLighting_Group* next = m_groups;
    for (i32 g = 0; g < m_group_count; ++g) {
        KVR_VertexLighting_Group& group = *next++;
        KVR_LightingMaterial* lighting =
            e->m_lighting_material_override ? e->m_lighting_material_override : group.m_material;
        group.ComputeClipCodes(&ws);
        if (device->NeedsDepthSort()) group.TransformFaceCentres(g_modelview_matrix);
        ws.SetLightingMaterial(lighting);
        // A mode the device has no function for (the material reported it) lights as the
        // default mode does.
        i32 lightingMode = lighting ? lighting->m_mode : KVR_LIGHTING_DIFFUSE;
        if (lightingMode < KVR_LIGHTING_AMBIENT || lightingMode > KVR_LIGHTING_SPECULAR)
            lightingMode = KVR_LIGHTING_DIFFUSE;
        if (ws.Begin(lightingMode == KVR_LIGHTING_SPECULAR) != 0) return;
        if (KVR_LightingFunction light = device->m_lighting_functions[lightingMode]) light(&group, this);
        if (where == 2) group.EmitClipped(*this);
        group.Emit(*this);
        ws.Flush();
    }
}
