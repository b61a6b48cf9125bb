// Vertex-lighting groups: face data, derived face planes and centres, the group record of
// the object file, face marking, clip codes, the emitters and the vertex lighting functions.
#include "KVR_VertexLightingGroup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Instance.h"
#include "KVR_Light.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"
#include "KVR_Report.h"
#include "KVR_Stream.h"
#include "KVR_Workspace.h"
#include "KVR_ZSort.h"

Matrix34 g_inverse_modelview_matrix = g_matrix34_identity;
Vector3 g_eye_position{0.0f, 0.0f, 0.0f};
Matrix34 g_inverse_world_matrix = g_matrix34_identity;

namespace {

KVR_Workspace* CurrentWorkspace()
{
    KVR_Device* d = KVR_CurrentDevice();
    return d ? d->m_workspace : nullptr;
}

// The face limit of the instance being drawn; 0 or less is no limit.
i32 FaceLimit()
{
    KVR_GraphicsEngine* e = g_graphics_engine;
    return (e && e->m_instance) ? e->m_instance->m_face_limit : 0;
}

// Faces are public and may be changed at any time after the update that checked them; a
// face is taken only when every index it holds is below the mesh's counts. Without
// branches: it is asked of every face drawn.
bool NamesOnlyWhatItHas(const KVR_Face& f, u32 vertices, u32 uvs)
{
    return (f.vertex[0] < vertices) & (f.vertex[1] < vertices) & (f.vertex[2] < vertices) & (f.uv[0] < uvs) &
        (f.uv[1] < uvs) & (f.uv[2] < uvs);
}

KVR_LightingMaterial* DefaultLightingMaterial()
{
    return g_graphics_engine ? g_graphics_engine->GetDefaultLightingMaterial() : nullptr;
}

}  // namespace

KVR_VertexLighting_Group::~KVR_VertexLighting_Group()
{
    delete[] m_faces;
    delete[] m_used;
}

void KVR_VertexLighting_Group::LetGoOf(const KVR_Going& going) noexcept
{
    if (!going.Takes(m_material.get())) return;
    // Compared before it is cast: the default material may be the one going.
    KVR_DatabaseElement* fallback =
        g_graphics_engine ? g_graphics_engine->m_materials[KVR_MATERIAL_LIGHTING_DEFAULT].get() : nullptr;
    m_material = going.Takes(fallback) ? nullptr : static_cast<KVR_LightingMaterial*>(fallback);
}

KVR_VertexLighting_Group& KVR_VertexLighting_Group::operator=(const KVR_VertexLighting_Group& other)
{
    if (this == &other || (m_built_mesh && m_built_mesh->RefusesEdit("assigning a group"))) return *this;
    KVR_Face* faces = other.m_face_count ? new KVR_Face[other.m_face_count] : nullptr;
    if (faces) std::memcpy(faces, other.m_faces, sizeof(KVR_Face) * other.m_face_count);
    delete[] m_faces;
    m_faces = faces;
    m_face_count = other.m_face_count;
    m_material = other.m_material;
    m_faces_read = other.m_faces_read;
    m_centre_reported = false;
    return *this;
}

void KVR_VertexLighting_Group::AllocateFaces(u32 count, KVR_LightingMaterial* material)
{
    if (m_built_mesh && m_built_mesh->RefusesEdit("AllocateFaces")) return;
    delete[] m_faces;
    m_face_count = count;
    m_faces = count ? new KVR_Face[count]() : nullptr;
    m_material = material ? material : DefaultLightingMaterial();
    m_faces_read = false;
}

KVR_Face* KVR_VertexLighting_Group::SetFace(u32 i, u16 a, u16 b, u16 c)
{
    KVR_ASSERT(i < m_face_count);
    if (i >= m_face_count) return nullptr;
    KVR_Face& f = m_faces[i];
    f.vertex[0] = f.uv[0] = a;
    f.vertex[1] = f.uv[1] = b;
    f.vertex[2] = f.uv[2] = c;
    return &f;
}

int KVR_VertexLighting_Group::Update(KVR_Mesh& mesh)
{
    const int result = LeaveOutFacesOutside(mesh);
    // The flags follow the mesh's vertex count, which welding and re-allocation change.
    if (!m_used || m_used_count != mesh.m_vertex_count) {
        delete[] m_used;
        m_used_count = mesh.m_vertex_count;
        m_used = m_used_count ? new u8[m_used_count]() : nullptr;
    }
    ComputePlanes(mesh.m_positions);
    ComputeCentres(mesh.m_positions);
    MarkUsedVertices(mesh);
    return result;
}

int KVR_VertexLighting_Group::LeaveOutFacesOutside(const KVR_Mesh& mesh)
{
    // A face naming a vertex or texture coordinate the mesh does not have would make every
    // later use of it (planes, normals, marking, emitting) read outside the mesh's arrays.
    u32 kept = 0;
    u32 first = 0;
    KVR_Face firstFace{};
    for (u32 i = 0; i < m_face_count; ++i) {
        const KVR_Face& f = m_faces[i];
        if (!NamesOnlyWhatItHas(f, mesh.m_vertex_count, mesh.m_uv_count)) {
            if (kept == i) {  // the first left out
                first = i;
                firstFace = f;
            }
            continue;
        }
        if (kept != i) m_faces[kept] = f;
        ++kept;
    }
    if (kept == m_face_count) return 0;
    ReportFacesOutside(mesh, m_face_count - kept, first, firstFace, "are left out");
    m_face_count = kept;
    return 1;
}

u32 KVR_VertexLighting_Group::FacesOutside(const KVR_Mesh& mesh, u32* first) const
{
    u32 count = 0;
    *first = m_face_count;
    for (u32 i = 0; i < m_face_count; ++i) {
        if (NamesOnlyWhatItHas(m_faces[i], mesh.m_vertex_count, mesh.m_uv_count)) continue;
        if (count++ == 0) *first = i;
    }
    return count;
}

void ReportFacesOutside(const KVR_Mesh& mesh, u32 count, u32 index, const KVR_Face& f, const char* fate, bool warning)
{
    void (*report)(const char*, ...) = warning ? ReportWarning : ReportError;
    report("Mesh '%s': %u faces name vertices or texture coordinates it does not have and %s (face %u:"
           " vertices %u, %u, %u, texture coordinates %u, %u, %u; the mesh has %u and %u)",
           mesh.m_name ? mesh.m_name : "", count, fate, index, f.vertex[0], f.vertex[1], f.vertex[2], f.uv[0], f.uv[1],
           f.uv[2], mesh.m_vertex_count, mesh.m_uv_count);
}

void KVR_VertexLighting_Group::ComputePlanes(const Vector3* positions)
{
    for (u32 i = 0; i < m_face_count; ++i) {
        KVR_Face& f = m_faces[i];
        const Vector3& p0 = positions[f.vertex[0]];
        const Vector3& p1 = positions[f.vertex[1]];
        const Vector3& p2 = positions[f.vertex[2]];
        // A face of no area has no direction; its zero normal adds nothing to the vertex
        // normals and never faces the eye.
        if (Cross(p1 - p0, p2 - p0).LengthSquared() > 0.0f)
            f.plane.FromPoints(p0, p1, p2);
        else
            f.plane = Plane(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

void KVR_VertexLighting_Group::ComputeCentres(const Vector3* positions)
{
    m_centre_reported = false;
    for (u32 i = 0; i < m_face_count; ++i) {
        KVR_Face& f = m_faces[i];
        // Every face with a plane gets its centroid; one without keeps what its medians give.
        TriangleCentre(f.centre, positions[f.vertex[0]], positions[f.vertex[1]], positions[f.vertex[2]]);
    }
}

u32 KVR_VertexLighting_Group::AccumulateNormals(Vector3* normals, u32 count)
{
    // Without an update of the groups a face set since may name a vertex the mesh lacks.
    u32 outside = 0;
    for (u32 i = 0; i < m_face_count; ++i) {
        const KVR_Face& f = m_faces[i];
        if (std::max({f.vertex[0], f.vertex[1], f.vertex[2]}) >= count) {
            ++outside;
            continue;
        }
        const Vector3 n = f.plane.Normal();
        for (int k = 0; k < 3; ++k) normals[f.vertex[k]] += n;
    }
    return outside;
}

void KVR_VertexLighting_Group::MarkUsedVertices(KVR_Mesh&)
{
    if (!m_used) return;
    std::memset(m_used, 0, m_used_count);
    for (u32 i = 0; i < m_face_count; ++i)
        for (int k = 0; k < 3; ++k)
            if (m_faces[i].vertex[k] < m_used_count) m_used[m_faces[i].vertex[k]] = 1;
}

int KVR_VertexLighting_Group::Read(KVR_Stream& s, KVR_Mesh& mesh)
{
    if (m_built_mesh && m_built_mesh->RefusesEdit("reading a group")) return 1;
    const u16 count = s.ReadU16();
    // The faces follow the material name, which takes at least its length field.
    if (s.HasFailed() || !s.CheckCount(1, static_cast<u64>(count) * KVR_VXO_FACE_SIZE + 2)) return 1;
    // Every face read is written whole; the faces a refused record leaves unread are zeroed,
    // as allocation would have left them, rather than all faces beforehand.
    delete[] m_faces;
    m_face_count = count;
    m_faces = count ? new KVR_Face[count] : nullptr;
    m_material = DefaultLightingMaterial();
    m_faces_read = false;
    const auto refuse = [this](u32 from) {
        if (from < m_face_count) std::memset(m_faces + from, 0, (m_face_count - from) * sizeof(KVR_Face));
        return 1;
    };

    std::unique_ptr<char[]> name(s.ReadString());
    if (s.HasFailed()) return refuse(0);
    if (KVR_Database* db = s.LightingMaterialDatabase()) {
        // The team logo file shows every group in the team colour.
        const char* wanted = (s.m_name && std::strstr(s.m_name, "qellogo")) ? "teamlogo" : name.get();
        if (KVR_LightingMaterial* found = db->Find<KVR_LightingMaterial>(wanted, KVR_LIST_LIGHTING_MATERIALS))
            m_material = found;
    }

    // When the file is known to hold every face, the indices are read in one go; otherwise
    // face by face, so that a short file stops at the face it cuts.
    const long left = s.BytesLeft();
    const bool whole = left != LONG_MAX && static_cast<u64>(left) >= static_cast<u64>(m_face_count) * KVR_VXO_FACE_SIZE;
    std::unique_ptr<u16[]> indices(whole && m_face_count ? new u16[6 * m_face_count] : nullptr);
    if (whole) {
        s.ReadU16s(indices.get(), 6 * m_face_count);
        if (s.HasFailed()) return refuse(0);
    }
    for (u32 i = 0; i < m_face_count; ++i) {
        KVR_Face& f = m_faces[i];
        f.centre = ZERO_VECTOR3;
        f.plane = Plane(0.0f, 0.0f, 0.0f, 0.0f);
        if (whole) {
            const u16* v = &indices[6 * static_cast<size_t>(i)];
            for (int k = 0; k < 3; ++k) {
                f.vertex[k] = v[2 * k];
                f.uv[k] = v[2 * k + 1];
            }
        } else {
            for (int k = 0; k < 3; ++k) {
                f.vertex[k] = s.ReadU16();
                f.uv[k] = s.ReadU16();
            }
            if (s.HasFailed()) return refuse(i + 1);
        }
        // An index out of range would make every later use of the face read outside the
        // mesh's arrays: the record is refused.
        for (int k = 0; k < 3; ++k) {
            if (f.vertex[k] >= mesh.m_vertex_count) {
                KVR_ASSERT(f.vertex[k] < mesh.m_vertex_count);
                return refuse(i + 1);
            }
            if (f.uv[k] >= mesh.m_uv_count) {
                KVR_ASSERT(f.uv[k] < mesh.m_uv_count);
                return refuse(i + 1);
            }
        }
    }
    m_faces_read = true;
    return 0;
}

void KVR_VertexLighting_Group::Write(KVR_Stream& s, KVR_Mesh& mesh)
{
    // A face naming what the mesh does not have is not drawn, and the reader would refuse
    // the file for it: it is left out (the mesh reports it), and the count says so.
    u32 first = 0;
    const u32 kept = m_face_count - FacesOutside(mesh, &first);
    s.WriteCount(kept);
    if (kept > 0xFFFF) return;  // refused: the stream has failed
    const bool isDefault = !m_material || m_material == DefaultLightingMaterial();
    s.WriteString(isDefault ? nullptr : m_material->m_name);
    for (u32 i = 0; i < m_face_count; ++i) {
        const KVR_Face& f = m_faces[i];
        if (!NamesOnlyWhatItHas(f, mesh.m_vertex_count, mesh.m_uv_count)) continue;
        for (int k = 0; k < 3; ++k) {
            s.WriteU16(f.vertex[k]);
            s.WriteU16(f.uv[k]);
        }
    }
}

// ---- Drawing ----

namespace {

// Faces of the group that have entries in the workspace's per-face arrays.
u32 FacesInWorkspace(const KVR_VertexLighting_Group& g, const KVR_Workspace& ws)
{
    if (g.m_first_face >= ws.m_face_capacity) return 0;
    const u32 room = ws.m_face_capacity - g.m_first_face;
    return g.m_face_count < room ? g.m_face_count : room;
}

// The group's used flags, sized to the mesh. They are built by the update, but faces
// change after it (set, reallocated, merged, collapsed): marking flags the vertices of
// every face it marks, so that lighting, which takes the flagged vertices, colours every
// vertex a drawn face reads instead of leaving what the previous mesh put there.
u8* UsedFlags(KVR_VertexLighting_Group& g, u32 vertexCount)
{
    if (!g.m_used || g.m_used_count != vertexCount) {
        delete[] g.m_used;
        g.m_used_count = vertexCount;
        g.m_used = vertexCount ? new u8[vertexCount]() : nullptr;
    }
    return g.m_used;
}

// The workspace's arrays are taken into locals by the marking loops: written through,
// they would otherwise be read again from the workspace for every face.
inline void MarkVisible(u32& visible, u32* useCounts, u8* used, const KVR_Face& f)
{
    const u16 a = f.vertex[0], b = f.vertex[1], c = f.vertex[2];
    visible += 1;
    useCounts[a] += 1;
    useCounts[b] += 1;
    useCounts[c] += 1;
    used[a] = 1;
    used[b] = 1;
    used[c] = 1;
}

// The group's faces written into the workspace's batch as indexed triangles; a corner
// shares the vertex an earlier corner of the batch wrote for the same mesh vertex when its
// texture coordinates are exactly the same.
template <typename Vertex>
struct IndexedEmitter {
    KVR_Workspace& ws;
    Vertex* base = nullptr;
    Vertex* write = nullptr;
    Vertex* vertex_end = nullptr;
    u16* index = nullptr;
    u16* index_end = nullptr;

    // Takes up the workspace's batch: where it stands and how far it may grow.
    void Load()
    {
        base = static_cast<Vertex*>(ws.m_vertices);
        write = static_cast<Vertex*>(ws.m_vertex_write);
        // The records the array holds, fewer than the empty-slot marker.
        u32 vertexRoom = ws.m_vertex_array_bytes / static_cast<u32>(sizeof(Vertex));
        if (vertexRoom > ws.m_index_capacity) vertexRoom = ws.m_index_capacity;
        if (vertexRoom > KVR_WORKSPACE_MAX_BATCH_VERTICES) vertexRoom = KVR_WORKSPACE_MAX_BATCH_VERTICES;
        const u32 indexRoom = ws.m_index_capacity < KVR_WORKSPACE_MAX_BATCH_INDICES ? ws.m_index_capacity
                                                                                    : KVR_WORKSPACE_MAX_BATCH_INDICES;
        vertex_end = base + vertexRoom;
        index = ws.m_index_write;
        index_end = ws.m_indices + indexRoom;
    }

    void Store()
    {
        ws.m_vertex_write = write;
        ws.m_index_write = index;
    }

    // Room for a face that shares nothing. Without it the batch is drawn and another one
    // begun, as the clipped adds do, so that a group of any size reaches the device whole.
    // False when no batch can be had.
    bool MakeRoom()
    {
        if (index_end - index >= 3 && vertex_end - write >= 3) return true;
        Store();
        if (!ws.MakeRoom(3, 3, sizeof(Vertex))) return false;
        Load();
        return true;
    }

    void Corner(u16 v, f32 u, f32 w)
    {
        const u16 s = ws.m_slot_map[v];
        if (s != KVR_WORKSPACE_NO_SLOT && s < ws.m_batch_vertex_count && base[s].u == u && base[s].v == w) {
            *index++ = s;
            return;
        }
        const f32* screen = ws.m_screen_positions[v];
        write->x = screen[0];
        write->y = screen[1];
        write->z = screen[2];
        write->rhw = screen[3];
        SetColours(*write, v);
        write->u = u;
        write->v = w;
        ++write;
        const u16 slot = static_cast<u16>(ws.m_batch_vertex_count++);
        ws.m_slot_map[v] = slot;
        *index++ = slot;
    }

    void SetColours(KVR_TLVertex& out, u16 v) { out.colour = ws.m_vertex_colours[v]; }
    void SetColours(KVR_TLVertexSpecular& out, u16 v)
    {
        out.diffuse = ws.m_vertex_colours[v];
        out.specular = ws.m_vertex_speculars[v];
    }
};

template <typename Vertex>
void EmitIndexedFaces(KVR_VertexLighting_Group& g, KVR_Mesh& mesh, bool specular)
{
    KVR_Workspace* ws = CurrentWorkspace();
    if (!ws || !ws->m_vertices || !ws->m_vertex_write || !ws->m_index_write) return;
    const Vector2* uvs = mesh.GetUVs();
    const Vector2 offset = mesh.m_texture_offset;
    const i32 limit = FaceLimit();
    const u32 faces = FacesInWorkspace(g, *ws);

    IndexedEmitter<Vertex> e{*ws};
    e.Load();
    for (u32 i = 0; i < g.m_face_count; ++i) {
        g_emitted_face_counter += 1;
        if (i >= faces || !ws->m_face_visible[g.m_first_face + i]) continue;
        if (limit > 0 && g_emitted_face_counter >= static_cast<u32>(limit)) break;
        if (!e.MakeRoom()) {
            // No batch to write into (its vertex array could not be had again): nothing is
            // written, and the rest of the group is not drawn.
            if (specular)
                KVR_ASSERT(ws->m_vertices);
            else
                ReportError("Workspace overflow.");
            return;
        }
        const KVR_Face& f = g.m_faces[i];
        for (int k = 0; k < 3; ++k) {
            const Vector2& t = uvs[f.uv[k]];
            e.Corner(f.vertex[k], t.x + offset.x, t.y + offset.y);
        }
    }
    e.Store();
}

}  // namespace

u32 KVR_VertexLighting_Group::MarkAllFaces(const KVR_Mesh& mesh)
{
    KVR_Workspace* ws = CurrentWorkspace();
    if (!ws) return 0;
    const u32 faces = FacesInWorkspace(*this, *ws);
    const u32 vertices = std::min(mesh.m_vertex_count, ws->m_vertex_capacity);
    const u32 uvs = mesh.m_uv_count;
    u32* visible = ws->m_face_visible + m_first_face;
    u32* useCounts = ws->m_use_counts;
    // Every vertex a face that is marked names is below the mesh's count.
    u8* used = UsedFlags(*this, mesh.m_vertex_count);
    u32 outside = 0;
    for (u32 i = 0; i < faces; ++i) {
        const KVR_Face& f = m_faces[i];
        if (NamesOnlyWhatItHas(f, vertices, uvs))
            MarkVisible(visible[i], useCounts, used, f);
        else
            ++outside;
    }
    return outside;
}

u32 KVR_VertexLighting_Group::CullBackFaces(const KVR_Mesh& mesh)
{
    g_inverse_modelview_matrix.RigidInverse(g_modelview_matrix);
    g_eye_position = g_inverse_modelview_matrix.GetTranslation();
    KVR_Workspace* ws = CurrentWorkspace();
    const Vector3* positions = mesh.m_positions;
    if (!ws || !positions) return 0;
    const u32 faces = FacesInWorkspace(*this, *ws);
    const u32 vertices = std::min(mesh.m_vertex_count, ws->m_vertex_capacity);
    const u32 uvs = mesh.m_uv_count;
    const Vector3 eye = g_eye_position;
    u32* visible = ws->m_face_visible + m_first_face;
    u32* useCounts = ws->m_use_counts;
    u8* used = UsedFlags(*this, mesh.m_vertex_count);
    // Held here: the flags written per face could alias the member as far as the compiler
    // knows, which would reload it for every face.
    const KVR_Face* groupFaces = m_faces;
    u32 outside = 0;
    for (u32 i = 0; i < faces; ++i) {
        const KVR_Face& f = groupFaces[i];
        if (!NamesOnlyWhatItHas(f, vertices, uvs))
            ++outside;
        else if (Dot(positions[f.vertex[0]] - eye, f.plane.Normal()) > 0.0f)
            MarkVisible(visible[i], useCounts, used, f);
    }
    return outside;
}

void KVR_VertexLighting_Group::ComputeClipCodes(KVR_Workspace* ws)
{
    if (!ws) return;
    const u32 faces = FacesInWorkspace(*this, *ws);
    for (u32 i = 0; i < faces; ++i) {
        const u32 slot = m_first_face + i;
        if (!ws->m_face_visible[slot]) continue;
        const KVR_Face& f = m_faces[i];
        const u32 a = ws->m_outcodes[f.vertex[0]];
        const u32 b = ws->m_outcodes[f.vertex[1]];
        const u32 c = ws->m_outcodes[f.vertex[2]];
        ws->m_face_clip_or[slot] = a | b | c;
        ws->m_face_inside_mask[slot] = (~a | ~b | ~c) & KVR_OUTCODE_ALL;
    }
}

void KVR_VertexLighting_Group::TransformFaceCentres(const Matrix34& m)
{
    KVR_Workspace* ws = CurrentWorkspace();
    if (!ws) return;
    const u32 faces = FacesInWorkspace(*this, *ws);
    for (u32 i = 0; i < faces; ++i) {
        const u32 slot = m_first_face + i;
        if (!ws->m_face_visible[slot]) continue;
        const Vector3 c = TransformPoint(m_faces[i].centre, m);
        ws->m_face_centres[slot][0] = c.x;
        ws->m_face_centres[slot][1] = c.y;
        ws->m_face_centres[slot][2] = c.z;
        // A face of no area is legal and drawn every frame: it is not reported every frame,
        // and one read from a file is the file's, which its mesh has reported.
        if (std::isnan(c.z)) [[unlikely]] {
            KVR_ASSERT(m_centre_reported || (m_faces_read && std::isnan(m_faces[i].centre.z)));
            m_centre_reported = true;
        }
    }
}

void KVR_VertexLighting_Group::EmitClipped(KVR_Mesh& mesh)
{
    KVR_Device* device = KVR_CurrentDevice();
    KVR_Workspace* ws = device ? device->m_workspace : nullptr;
    if (!ws) return;
    const i32 limit = FaceLimit();
    const u32 faces = FacesInWorkspace(*this, *ws);
    for (u32 i = 0; i < m_face_count; ++i) {
        g_clipped_face_counter += 1;
        if (i >= faces) continue;
        const u32 slot = m_first_face + i;
        if (!ws->m_face_visible[slot] || !ws->m_face_clip_or[slot]) continue;
        if (ws->m_face_inside_mask[slot] == KVR_OUTCODE_ALL) {
            if (limit >= 1 && g_clipped_face_counter >= static_cast<u32>(limit)) return;
            if (device->NeedsDepthSort()) ws->m_sort_z = ws->m_face_centres[slot][2];
            if (device->m_specular_enabled)
                ws->AddClippedTriangleSpecular(m_faces[i].vertex, ws->m_face_clip_or[slot], &mesh);
            else
                ws->AddClippedTriangle(m_faces[i].vertex, ws->m_face_clip_or[slot], &mesh);
        }
        ws->m_face_visible[slot] = 0;
    }
}

void KVR_VertexLighting_Group::Emit(KVR_Mesh& mesh)
{
    KVR_Device* device = KVR_CurrentDevice();
    if (!device) return;
    if (device->NeedsDepthSort())
        EmitSorted(mesh);
    else if (device->m_specular_enabled)
        EmitIndexedSpecular(mesh);
    else
        EmitIndexed(mesh);
}

void KVR_VertexLighting_Group::EmitIndexed(KVR_Mesh& mesh) { EmitIndexedFaces<KVR_TLVertex>(*this, mesh, false); }

void KVR_VertexLighting_Group::EmitIndexedSpecular(KVR_Mesh& mesh)
{
    EmitIndexedFaces<KVR_TLVertexSpecular>(*this, mesh, true);
}

void KVR_VertexLighting_Group::EmitSorted(KVR_Mesh& mesh)
{
    KVR_Device* device = KVR_CurrentDevice();
    KVR_Workspace* ws = device ? device->m_workspace : nullptr;
    if (!ws || !device->m_zsort) return;
    const Vector2* uvs = mesh.GetUVs();
    const Vector2 offset = mesh.m_texture_offset;
    const i32 limit = FaceLimit();
    const u32 faces = FacesInWorkspace(*this, *ws);
    for (u32 i = 0; i < m_face_count; ++i) {
        g_emitted_face_counter += 1;
        if (i >= faces) continue;
        const u32 slot = m_first_face + i;
        if (!ws->m_face_visible[slot]) continue;
        if (limit > 0 && g_emitted_face_counter >= static_cast<u32>(limit)) break;
        KVR_ZSortItem* item = device->m_zsort->AllocateTriangle(ws->m_face_centres[slot][2]);
        if (!item) break;
        const KVR_Face& f = m_faces[i];
        for (int k = 0; k < 3; ++k) {
            const u16 v = f.vertex[k];
            const f32* screen = ws->m_screen_positions[v];
            const Vector2& t = uvs[f.uv[k]];
            item->m_vertices[k] = KVR_TLVertex{
                screen[0], screen[1], screen[2], screen[3], ws->m_vertex_colours[v], t.x + offset.x, t.y + offset.y};
        }
        device->m_zsort->Add(item);
    }
}

// ---- Vertex lighting ----

namespace {

// Nearest integer, ties to even, whatever rounding mode the caller has set.
f32 RoundNearestEven(f32 x)
{
    const f32 below = std::floor(x);
    const f32 fraction = x - below;
    if (fraction > 0.5f) return below + 1.0f;
    if (fraction < 0.5f) return below;
    // A tie, as of every vertex of a half-transparent mesh: below is even when its half is
    // whole (halving an integer is exact; fmod would cost a library call each).
    const f32 half = below * 0.5f;
    return std::floor(half) == half ? below : below + 1.0f;
}

// A byte from a value meant to lie in 0..255; NaN gives 0.
u32 ByteOf(f32 v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<u32>(v);
}

KVR_LightingMaterial* GroupMaterial(const KVR_VertexLighting_Group& g)
{
    KVR_GraphicsEngine* e = g_graphics_engine;
    return (e && e->m_lighting_material_override) ? e->m_lighting_material_override : g.m_material;
}

// What the lighting functions share: the workspace, the device, and the vertices to light
// (used by the group and by a visible face).
struct LightingPass {
    KVR_Device* device = nullptr;
    KVR_Workspace* ws = nullptr;
    const u8* used = nullptr;
    u32 count = 0;

    LightingPass(KVR_VertexLighting_Group* group, KVR_Mesh* mesh)
    {
        device = KVR_CurrentDevice();
        ws = device ? device->m_workspace : nullptr;
        if (!ws || !group || !mesh || !group->m_used) return;
        used = group->m_used;
        count = mesh->m_vertex_count;
        if (count > group->m_used_count) count = group->m_used_count;
        if (count > ws->m_vertex_capacity) count = ws->m_vertex_capacity;
    }
    bool Lit(u32 v) const { return used[v] && ws->m_use_counts[v]; }

    // The alpha byte of vertex v: the device's opacity, times the vertex callback's
    // factor when a callback is installed (truncated then).
    u32 Alpha(u32 v) const
    {
        const f32 opacity = device->m_opacity;
        KVR_GraphicsEngine* e = g_graphics_engine;
        if (e && e->m_vertex_callback && ws->m_vertex_alpha) return ByteOf(ws->m_vertex_alpha[v] * opacity * 255.0f);
        return ByteOf(RoundNearestEven(opacity * 255.0f));
    }
};

void ComputeLitColours(KVR_VertexLighting_Group* group, KVR_Mesh* mesh, bool specular)
{
    LightingPass pass(group, mesh);
    if (!pass.used) {
        if (pass.device) pass.device->SetSpecularEnable(specular);
        return;
    }
    KVR_Workspace& ws = *pass.ws;
    KVR_GraphicsEngine* e = g_graphics_engine;

    const KVR_Colour ambient = e ? e->m_ambient_colour : KVR_Colour::Black;
    const KVR_Colour base(ambient.r + ws.m_material_ambient.r, ambient.g + ws.m_material_ambient.g,
                          ambient.b + ws.m_material_ambient.b);
    for (u32 v = 0; v < pass.count; ++v) {
        if (!pass.Lit(v)) continue;
        ws.m_diffuse_sums[v] = base;
        if (specular) ws.m_specular_sums[v] = KVR_Colour::Black;
    }

    g_inverse_world_matrix.RigidInverse(g_world_matrix);
    if (e) {
        const BoundingSphere sphere{mesh->m_sphere_centre, mesh->m_sphere_radius};
        for (KVR_ActiveLight* entry : e->m_active_lights) {
            KVR_Light* light = entry ? entry->m_light.get() : nullptr;
            if (!light) continue;
            Matrix34::Multiply(light->m_model_matrix, entry->m_world, g_inverse_world_matrix);
            if (!light->AffectsSphere(sphere)) continue;
            light->m_colour = entry->m_colour;
            if (specular)
                light->LightVerticesSpecular(mesh->m_positions, mesh->m_normals, pass.count, pass.used);
            else
                light->LightVertices(mesh->m_positions, mesh->m_normals, pass.count, pass.used);
        }
    }

    for (u32 v = 0; v < pass.count; ++v) {
        if (!pass.Lit(v)) continue;
        ws.m_diffuse_sums[v] = KVR_UnitColour(ws.m_diffuse_sums[v]);
        ws.m_vertex_colours[v] = (pass.Alpha(v) << 24) + PackColourRGB(ws.m_diffuse_sums[v]);
        if (specular) {
            ws.m_specular_sums[v] = KVR_UnitColour(ws.m_specular_sums[v]);
            ws.m_vertex_speculars[v] = PackColourRGB(ws.m_specular_sums[v]);
        }
    }
    pass.device->SetSpecularEnable(specular);
}

}  // namespace

u32 PackColourRGB(const KVR_Colour& c)
{
    return (ByteOf(RoundNearestEven(c.r * 255.0f)) << 16) + (ByteOf(RoundNearestEven(c.g * 255.0f)) << 8) +
        ByteOf(RoundNearestEven(c.b * 255.0f));
}

void ComputeVertexColoursAmbient(KVR_VertexLighting_Group* group, KVR_Mesh* mesh)
{
    LightingPass pass(group, mesh);
    if (pass.used) {
        const u32 rgb = PackColourRGB(KVR_UnitColour(pass.ws->m_material_diffuse));
        for (u32 v = 0; v < pass.count; ++v)
            if (pass.Lit(v)) pass.ws->m_vertex_colours[v] = (pass.Alpha(v) << 24) + rgb;
    }
    if (pass.device) pass.device->SetSpecularEnable(false);
}

void ComputeVertexColoursDiffuse(KVR_VertexLighting_Group* group, KVR_Mesh* mesh)
{
    ComputeLitColours(group, mesh, false);
}

void ComputeVertexColoursSpecular(KVR_VertexLighting_Group* group, KVR_Mesh* mesh)
{
    ComputeLitColours(group, mesh, true);
}

void ComputeVertexShadesSoftware(KVR_VertexLighting_Group* group, KVR_Mesh* mesh)
{
    LightingPass pass(group, mesh);
    if (!pass.used) return;
    KVR_Colour colour = pass.ws->m_material_diffuse;
    const KVR_LightingMaterial* material = GroupMaterial(*group);
    // Without a material (the default one deleted) a group lights as "default" was made: diffuse.
    if ((!material || material->m_mode != KVR_LIGHTING_AMBIENT) && g_graphics_engine) {
        const KVR_Colour& ambient = g_graphics_engine->m_ambient_colour;
        colour = KVR_Colour(colour.r + ambient.r, colour.g + ambient.g, colour.b + ambient.b);
    }
    const u32 index = colour.GetPaletteIndex();
    for (u32 v = 0; v < pass.count; ++v)
        if (pass.Lit(v)) pass.ws->m_vertex_colours[v] = index;
}
