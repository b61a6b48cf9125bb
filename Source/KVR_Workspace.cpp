// Workspaces: the per-mesh scratch arrays, the batch of one vertex-lighting group, the
// clipped adds of faces that cross the frustum, and the two kinds of batch drawing.
#include "KVR_Workspace.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "DirectX/D3D.h"
#include "KVR_Camera.h"
#include "KVR_Clipper.h"
#include "KVR_Device.h"
#include "KVR_DirectDraw.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"
#include "KVR_Report.h"
#include "KVR_ZSort.h"

namespace {

// Takes the pointer by reference so the member itself becomes null. Deleting null does nothing,
// which lets Reserve call this on arrays that were never allocated, and the destructor after any
// number of Reserve calls.
template <typename T>
void FreeArray(T*& p)
{
    delete[] p;
    p = nullptr;
}

// The write pointer doubles as the counter: its distance from the start of the array is the number
// of indices in the batch. A workspace without arrays counts as empty.
u32 UsedIndices(const KVR_Workspace& ws)
{
    if (!ws.m_indices || !ws.m_index_write) return 0;
    return static_cast<u32>(ws.m_index_write - ws.m_indices);
}

// m_vertices is untyped because the record size depends on the batch's format, so the distance is
// taken in bytes and the callers supply the stride.
u32 UsedVertexBytes(const KVR_Workspace& ws)
{
    if (!ws.m_vertices || !ws.m_vertex_write) return 0;
    return static_cast<u32>(static_cast<const u8*>(ws.m_vertex_write) - static_cast<const u8*>(ws.m_vertices));
}

// Tells whether the batch can take this many more vertices and indices. The index capacity also
// limits the vertices, because three separate corners per face is the most that unclipped faces
// need. The byte test covers a vertex array that turned out smaller than that. Sums are done in
// u64 so that large counts cannot wrap and pass.
bool Fits(const KVR_Workspace& ws, u32 vertices, u32 indices, u32 stride)
{
    const u32 vertexLimit = std::min(ws.m_index_capacity, KVR_WORKSPACE_MAX_BATCH_VERTICES);
    const u32 indexLimit = std::min(ws.m_index_capacity, KVR_WORKSPACE_MAX_BATCH_INDICES);
    const u64 bytes = static_cast<u64>(UsedVertexBytes(ws)) + static_cast<u64>(vertices) * stride;
    return static_cast<u64>(ws.m_batch_vertex_count) + vertices <= vertexLimit &&
        static_cast<u64>(UsedIndices(ws)) + indices <= indexLimit && bytes <= ws.m_vertex_array_bytes;
}

// The largest mesh a workspace is sized for: faces name vertices with u16 indices, and the
// batch's vertex array (three records per face) is measured in u32 bytes.
constexpr u32 kMaxVertices = 0x10000;
// Solved backwards from the largest u32: three records for each face, slack faces included, must
// still give a byte size that fits. The specular record is used because it is the longer of the
// two.
constexpr u32 kMaxFaces = 0xFFFFFFFFu / (3 * static_cast<u32>(sizeof(KVR_TLVertexSpecular))) - KVR_WORKSPACE_SLACK;

// Scratch polygons of the clipped adds.
KVR_TLVertexSpecular s_clip_specular[2][KVR_ClipRoom(3)];
// Each pair is a source and a destination for the clipper. They are static and shared by all
// workspaces, so only one clipped add may be running at a time.
KVR_TLVertex s_clip_plain[2][KVR_ClipRoom(3)];

// The overloads let the templates below pick the clipper by vertex type. Both polygon pointers go
// by address, and the caller reads the result through the first one afterwards.
u32 Clip(KVR_TLVertexSpecular** in, KVR_TLVertexSpecular** out, u8 mask, u32 n)
{
    return ClipPolygonSpecular(in, out, mask, n);
}
u32 Clip(KVR_TLVertex** in, KVR_TLVertex** out, u8 mask, u32 n) { return ClipPolygon(in, out, mask, n); }

// A triangle of three workspace slots; uv (k) gives corner k's texture coordinates.
template <typename V, typename UV>
void AddClippedCorners(KVR_Workspace& ws, const u16* slots, const UV& uv, u32 outcodeMask,
                       V (&scratch)[2][KVR_ClipRoom(3)])
{
    // The two record types name their colour fields differently, so the branches on this must be
    // compile-time ones; the branch not taken would not compile.
    constexpr bool kSpecular = std::is_same_v<V, KVR_TLVertexSpecular>;

    V* in = scratch[0];
    V* out = scratch[1];
    for (int k = 0; k < 3; ++k) {
        const u16 i = slots[k];
        // The face gets corner copies of its own, so it no longer counts as a user of the shared
        // vertex. The count is unsigned, and the test keeps it from wrapping below zero.
        if (ws.m_use_counts[i] > 0) ws.m_use_counts[i] -= 1;
        V& v = in[k];
        v.x = ws.m_clip_positions[i][0];
        v.y = ws.m_clip_positions[i][1];
        v.z = ws.m_clip_positions[i][2];
        // Until the projection below, this field holds w itself and not its reciprocal, since
        // clipping has to work on undivided positions.
        v.rhw = ws.m_clip_positions[i][3];
        if constexpr (kSpecular) {
            v.diffuse = ws.m_vertex_colours[i];
            v.specular = ws.m_vertex_speculars[i];
        } else {
            v.colour = ws.m_vertex_colours[i];
        }
        const Vector2 t = uv(k);
        v.u = t.x;
        v.v = t.y;
    }

    u32 n = 3;
    // A zero mask means no plane is crossed, and the triangle goes on with its three corners
    // unchanged. Clipping can add corners or leave fewer than three, in which case nothing remains
    // to draw.
    if (outcodeMask != 0) n = Clip(&in, &out, static_cast<u8>(outcodeMask & KVR_OUTCODE_ALL), 3);
    if (n < 3) return;

    const KVR_ScreenRect view = KVR_GetCameraViewport();
    KVR_Device* device = KVR_CurrentDevice();
    const bool sorting = device && device->NeedsDepthSort();

    // Divides by w and maps 0..1 onto the viewport's first to last pixel. With x = 1, w = 2 and a
    // viewport 640 wide starting at 0, rhw becomes 0.5 and x becomes 639 * 1 * 0.5 = 319.5.
    for (u32 j = 0; j < n; ++j) {
        V& v = in[j];
        const f32 rhw = 1.0f / v.rhw;
        v.x = (view.width - 1.0f) * v.x * rhw + view.x;
        v.y = (view.height - 1.0f) * v.y * rhw + view.y;
        v.z = v.z * rhw;
        v.rhw = rhw;
    }

    // With depth sorting the polygon goes to the sorter and never enters the batch, so no room is
    // asked for and the write pointers stay put.
    if (sorting) {
        KVR_ZSort* sorter = device->m_zsort;
        if (!sorter) return;
        KVR_TakeFans<KVR_ZSORT_MAX_VERTICES>(in, n, [&](V* fan, u32 count) {
            // The sorter may have no item left; then only this fan is skipped and the lambda is
            // still called for any others.
            KVR_ZSortItem* item = sorter->AllocatePolygon(ws.m_sort_z, count);
            if (!item) return;
            KVR_TLVertex* dst = item->m_vertices;
            for (u32 j = 0; j < count; ++j) {
                const V& v = fan[j];
                if constexpr (kSpecular) {
                    // Sorted items store plain vertices, so the diffuse colour is kept and the
                    // specular one is dropped.
                    dst[j] = KVR_TLVertex{v.x, v.y, v.z, v.rhw, v.diffuse, v.u, v.v};
                } else {
                    dst[j] = v;
                }
            }
            sorter->Add(item);
        });
        return;
    }

    // A polygon of n corners makes n - 2 triangles: 5 corners need 9 indices.
    const u32 indexCount = 3 * (n - 2);
    // This may draw the current batch and begin another, so the write pointers and the vertex
    // count must not be read before it. If the new batch could not be locked, m_vertices is null
    // and the assertion stays quiet.
    const bool room = ws.MakeRoom(n, indexCount, sizeof(V));
    // A face that cannot be had in any batch is dropped rather than written past the arrays.
    KVR_ASSERT(room || !ws.m_vertices);
    if (!room) return;
    std::memcpy(ws.m_vertex_write, in, sizeof(V) * n);
    // Indices are relative to the start of the batch, so the polygon's first corner is the number
    // of vertices already there.
    const u16 b = static_cast<u16>(ws.m_batch_vertex_count);
    u16* index = ws.m_index_write;
    *index++ = b;
    *index++ = static_cast<u16>(b + 1);
    *index++ = static_cast<u16>(b + 2);
    // Each further corner closes a triangle with the first corner and the one before it. For b =
    // 10 and n = 5 the indices are 10 11 12, 10 12 13, 10 13 14.
    for (u32 j = 3; j < n; ++j) {
        *index++ = b;
        *index++ = static_cast<u16>(b + j - 1);
        *index++ = static_cast<u16>(b + j);
    }
    // All three move together: Fits, MakeRoom and Flush work out the batch's size from them.
    ws.m_index_write = index;
    ws.m_batch_vertex_count += n;
    ws.m_vertex_write = static_cast<u8*>(ws.m_vertex_write) + sizeof(V) * n;
}

// A face of the mesh: its vertices' slots and its texture coordinates moved by the mesh's
// texture offset.
template <typename V>
void AddClipped(KVR_Workspace& ws, const u16* face, u32 outcodeMask, const KVR_Mesh* mesh,
                V (&scratch)[2][KVR_ClipRoom(3)])
{
    // The first three entries of a face are vertex slots and the next three are texture coordinate
    // indices.
    if (!face || !mesh) return;
    // An override set on the engine replaces the mesh's own coordinates but is read with the same
    // indices, so it needs an entry for each of them. The mesh's count is compared only when its
    // own array is in use.
    const Vector2* uvs =
        g_graphics_engine && g_graphics_engine->m_uv_override ? g_graphics_engine->m_uv_override : mesh->m_uvs;
    // All corners are checked before any is added, because AddClippedCorners lowers use counts as
    // it goes and a face refused halfway would leave them wrong.
    for (int k = 0; k < 3; ++k) {
        const bool vertexOk = face[k] < ws.m_vertex_capacity && face[k] < mesh->m_vertex_count;
        const bool uvOk = uvs && (uvs != mesh->m_uvs || face[3 + k] < mesh->m_uv_count);
        KVR_ASSERT(vertexOk && uvOk);
        if (!vertexOk || !uvOk) return;
    }
    const Vector2 offset = mesh->m_texture_offset;
    const auto uv = [&](int k) {
        const Vector2& t = uvs[face[3 + k]];
        return Vector2(t.x + offset.x, t.y + offset.y);
    };
    AddClippedCorners(ws, face, uv, outcodeMask, scratch);
}

// Three slots with texture coordinates of their own, in the workspace.
template <typename V>
void AddOwnCorners(KVR_Workspace& ws, const u16* slots, const Vector2* uvs, u32 outcodeMask,
                   V (&scratch)[2][KVR_ClipRoom(3)])
{
    // These coordinates are used as given, without a mesh's texture offset, and there is no mesh
    // to check against, so the slots are held to the workspace's capacity alone.
    if (!slots || !uvs) return;
    for (int k = 0; k < 3; ++k)
        if (slots[k] >= ws.m_vertex_capacity) return;
    AddClippedCorners(
        ws, slots, [uvs](int k) { return uvs[k]; }, outcodeMask, scratch);
}

}  // namespace

KVR_ScreenRect KVR_GetCameraViewport()
{
    // Without a camera the whole 640 x 480 virtual screen stands in.
    const KVR_Camera* camera = g_graphics_engine ? g_graphics_engine->m_camera.get() : nullptr;
    if (!camera) return KVR_ScreenRect{0.0f, 0.0f, 640.0f, 480.0f};
    return KVR_ScreenRect{camera->m_viewport[0], camera->m_viewport[1], camera->m_viewport[2], camera->m_viewport[3]};
}

// ---------------------------------------------------------------------------
// The base workspace

KVR_Workspace::KVR_Workspace() = default;

// m_vertices is not freed here: it points into storage that the derived class owns, either a
// locked vertex buffer or the software array.
KVR_Workspace::~KVR_Workspace()
{
    FreeArray(m_vertex_alpha);
    FreeArray(m_clip_positions);
    FreeArray(m_screen_positions);
    FreeArray(m_outcodes);
    FreeArray(m_use_counts);
    FreeArray(m_face_centres);
    FreeArray(m_slot_map);
    FreeArray(m_indices);
    FreeArray(m_diffuse_sums);
    FreeArray(m_specular_sums);
    FreeArray(m_vertex_uvs);
    FreeArray(m_vertex_colours);
    FreeArray(m_vertex_speculars);
    FreeArray(m_face_visible);
    FreeArray(m_face_clip_or);
    FreeArray(m_face_inside_mask);
}

// Arrays only grow, and their old contents are not carried over. The result is true only when
// something was reallocated, which the derived classes take as the signal to rebuild their vertex
// storage; false covers both "already large enough" and a refused size.
bool KVR_Workspace::Reserve(u32 faces, u32 vertices)
{
    // Cleared before the size check so that each way out leaves no batch open; Begin has to be
    // called before anything can be added.
    m_vertices = nullptr;
    if (faces > kMaxFaces || vertices > kMaxVertices) {
        // Sizes like these would wrap and leave arrays smaller than what is then cleared and
        // written; the arrays stay as they are, and no batch is left to write into.
        ReportError("Reserve : %u faces and %u vertices are more than a workspace holds", faces, vertices);
        m_vertex_write = nullptr;
        m_index_write = m_indices;
        m_batch_vertex_count = 0;
        return false;
    }
    bool grown = false;
    if (faces > m_face_capacity) {
        FreeArray(m_face_clip_or);
        FreeArray(m_face_inside_mask);
        FreeArray(m_face_visible);
        FreeArray(m_face_centres);
        FreeArray(m_indices);
        // The slack lets a slightly larger mesh reuse the arrays without another reallocation.
        m_face_capacity = faces + KVR_WORKSPACE_SLACK;
        m_index_capacity = 3 * m_face_capacity;
        m_face_clip_or = new u32[m_face_capacity]();
        m_face_inside_mask = new u32[m_face_capacity]();
        m_face_visible = new u32[m_face_capacity]();
        m_face_centres = new f32[m_face_capacity][3]();
        m_indices = new u16[m_index_capacity]();
        grown = true;
    }
    if (vertices > m_vertex_capacity) {
        FreeArray(m_outcodes);
        FreeArray(m_use_counts);
        FreeArray(m_clip_positions);
        FreeArray(m_screen_positions);
        FreeArray(m_vertex_alpha);
        FreeArray(m_slot_map);
        FreeArray(m_vertex_uvs);
        FreeArray(m_diffuse_sums);
        FreeArray(m_specular_sums);
        FreeArray(m_vertex_colours);
        FreeArray(m_vertex_speculars);
        m_vertex_capacity = vertices + KVR_WORKSPACE_SLACK;
        m_outcodes = new u32[m_vertex_capacity]();
        m_use_counts = new u32[m_vertex_capacity]();
        m_clip_positions = new f32[m_vertex_capacity][4]();
        m_screen_positions = new f32[m_vertex_capacity][4]();
        m_vertex_alpha = new f32[m_vertex_capacity]();
        m_slot_map = new u16[m_vertex_capacity];
        std::fill_n(m_slot_map, m_vertex_capacity, KVR_WORKSPACE_NO_SLOT);
        m_vertex_uvs = new f32[m_vertex_capacity][2]();
        m_diffuse_sums = new KVR_Colour[m_vertex_capacity];
        m_specular_sums = new KVR_Colour[m_vertex_capacity];
        m_vertex_colours = new u32[m_vertex_capacity]();
        m_vertex_speculars = new u32[m_vertex_capacity]();
    }
    // No batch outlives the arrays it was written into.
    m_vertex_write = nullptr;
    m_index_write = m_indices;
    m_batch_vertex_count = 0;
    // Only the entries this mesh will use are cleared. The arrays may still be null when a
    // workspace has so far been reserved for zero faces or vertices.
    if (m_face_visible) std::fill_n(m_face_visible, faces, 0u);
    if (m_use_counts) std::fill_n(m_use_counts, vertices, 0u);
    return grown;
}

// Returns 0 when a batch is open and 1 when no vertex memory could be had. The whole slot map is
// wiped, so no slot handed out for an earlier batch carries over into this one.
int KVR_Workspace::Begin(bool specular)
{
    if (m_slot_map) std::fill_n(m_slot_map, m_vertex_capacity, KVR_WORKSPACE_NO_SLOT);
    m_index_write = m_indices;
    m_batch_specular = specular;
    m_batch_vertex_count = 0;
    m_vertex_write = nullptr;
    m_vertices = LockVertices(specular);
    if (!m_vertices) {
        m_vertex_array_bytes = 0;
        return 1;
    }
    m_vertex_write = m_vertices;
    return 0;
}

// Makes sure the next add fits, drawing the batch and starting a new one if needed. With an index
// limit of 900 and 897 used, a five-cornered polygon needs 9 more, 906 in all, so the batch is
// flushed first.
bool KVR_Workspace::MakeRoom(u32 vertices, u32 indices, u32 stride)
{
    if (!m_vertices || !m_vertex_write || !m_index_write) return false;
    if (Fits(*this, vertices, indices, stride)) return true;
    // An empty batch that is still too small cannot be helped by flushing, so the add is refused.
    if (m_batch_vertex_count == 0 && UsedIndices(*this) == 0) return false;
    Flush();
    // The new batch keeps the format of the old one. Room is then tested again, as the request may
    // be too large even for an empty batch.
    if (Begin(m_batch_specular) != 0) return false;
    return Fits(*this, vertices, indices, stride);
}

void KVR_Workspace::SetLightingMaterial(KVR_LightingMaterial* material)
{
    // A group whose material goes falls back to the engine's "default" one, so a group without
    // any was given none (reported, nothing changes), unless "default" went too: then the values
    // it is made with stand in.
    if (!material) return SetNoLightingMaterial();
    m_material_power = material->m_power;
    // A team material takes its diffuse and specular colour from the engine's team colour and has
    // no ambient part; only the power is still its own. Without an engine its own diffuse colour
    // stands in.
    if (material->m_team) {
        const KVR_Colour team = g_graphics_engine ? g_graphics_engine->m_team_colour : material->m_diffuse;
        m_material_ambient = KVR_Colour::Black;
        m_material_diffuse = team;
        m_material_specular = team;
    } else {
        m_material_ambient = material->m_ambient;
        m_material_diffuse = material->m_diffuse;
        m_material_specular = material->m_specular;
    }
}

void KVR_Workspace::SetNoLightingMaterial()
{
    const bool omitted = g_graphics_engine && g_graphics_engine->GetDefaultLightingMaterial();
    KVR_ASSERT(!omitted);
    if (omitted) return;
    m_material_power = 2.0f;
    m_material_ambient = KVR_Colour::Black;
    m_material_diffuse = KVR_Colour(1.0f, 1.0f, 1.0f);
    m_material_specular = KVR_Colour(0.0f, 1.0f, 0.0f);
}

// Writes the longer record with a specular colour, so a batch it adds to must have been begun with
// specular set; the plain version below needs the opposite.
void KVR_Workspace::AddClippedTriangleSpecular(const u16* face, u32 outcodeMask, const KVR_Mesh* mesh)
{
    AddClipped(*this, face, outcodeMask, mesh, s_clip_specular);
}

void KVR_Workspace::AddClippedTriangle(const u16* face, u32 outcodeMask, const KVR_Mesh* mesh)
{
    AddClipped(*this, face, outcodeMask, mesh, s_clip_plain);
}

void KVR_Workspace::AddClippedCornersSpecular(const u16* slots, const Vector2* uvs, u32 outcodeMask)
{
    AddOwnCorners(*this, slots, uvs, outcodeMask, s_clip_specular);
}

void KVR_Workspace::AddClippedCorners(const u16* slots, const Vector2* uvs, u32 outcodeMask)
{
    AddOwnCorners(*this, slots, uvs, outcodeMask, s_clip_plain);
}

// ---------------------------------------------------------------------------
// Direct3D-style vertex buffers

namespace {

// Makes whichever of the two buffers is missing, so a buffer that exists is never lost.
void CreateMissingBuffers(KVR_WorkspaceDirectX7& ws)
{
    // The buffers are sized from the index capacity, so there is nothing to make before the first
    // Reserve that grew the face arrays.
    if (!ws.m_d3d || ws.m_index_capacity == 0) return;
    struct Wanted {
        dx::IDirect3DVertexBuffer7** buffer;
        u32 format;
    };
    const Wanted wanted[2] = {{&ws.m_vb_plain, KVR_FVF_TLVERTEX}, {&ws.m_vb_specular, KVR_FVF_TLVERTEX_SPECULAR}};
    for (const Wanted& w : wanted) {
        if (*w.buffer) continue;
        dx::D3DVERTEXBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        // The batch is only ever written by the processor, and its vertices are already clipped
        // and in screen space, so Direct3D need not keep clipping data for them.
        desc.dwCaps = dx::D3DVBCAPS_WRITEONLY | dx::D3DVBCAPS_DONOTCLIP;
        desc.dwFVF = w.format;
        // A batch is drawn and another begun when the buffer is full, so a mesh with more
        // faces than the largest buffer has vertices for is still drawn whole.
        desc.dwNumVertices = std::min(ws.m_index_capacity, dx::D3D_MAX_VERTEX_BUFFER);
        const dx::HRESULT r = ws.m_d3d->CreateVertexBuffer(&desc, w.buffer, 0);
        if (r != dx::D3D_OK) {
            ReportDirectXError("CreateVertexBuffer", r);
            // The pointer ends up null after a failure, so the next LockVertices sees the buffer
            // as missing and tries again.
            if (*w.buffer) (*w.buffer)->Release();
            *w.buffer = nullptr;
        }
    }
}

void ReleaseBuffer(dx::IDirect3DVertexBuffer7*& buffer)
{
    if (buffer) buffer->Release();
    buffer = nullptr;
}

}  // namespace

KVR_WorkspaceDirectX7::KVR_WorkspaceDirectX7() = default;

KVR_WorkspaceDirectX7::~KVR_WorkspaceDirectX7() { ReleaseBuffers(); }

// The base class goes first because it sets the index capacity that the new buffers are sized
// from. Without growth the existing buffers are kept.
bool KVR_WorkspaceDirectX7::Reserve(u32 faces, u32 vertices)
{
    const bool grown = KVR_Workspace::Reserve(faces, vertices);
    if (grown) {
        ReleaseBuffers();
        CreateMissingBuffers(*this);
    }
    return grown;
}

void* KVR_WorkspaceDirectX7::LockVertices(bool specular)
{
    // A buffer still locked by a batch that was never drawn is given back first.
    if (m_vb_current && m_vb_current->Locked()) m_vb_current->Unlock();
    // A second chance for a buffer whose creation failed earlier.
    if (!m_vb_plain || !m_vb_specular) CreateMissingBuffers(*this);
    m_vb_current = specular ? m_vb_specular : m_vb_plain;
    // Stays zero until a lock succeeds, so Fits finds no room after a failure.
    m_vertex_array_bytes = 0;
    if (!m_vb_current) {
        ReportDirectXError("VBLock", dx::DDERR_INVALIDOBJECT);
        return nullptr;
    }
    void* data = nullptr;
    u32 size = 0;
    const dx::HRESULT r = m_vb_current->Lock(dx::DDLOCK_WAIT | dx::DDLOCK_WRITEONLY, &data, &size);
    if (r != dx::D3D_OK || !data) {
        ReportDirectXError("VBLock", r != dx::D3D_OK ? r : dx::DDERR_GENERIC);
        // A lock that succeeded but gave no memory still has to be undone. Clearing the current
        // buffer then keeps Flush from drawing it.
        if (r == dx::D3D_OK) m_vb_current->Unlock();
        m_vb_current = nullptr;
        return nullptr;
    }
    m_vertex_array_bytes = size;
    return data;
}

// Draws the batch but leaves its counters and pointers as they are, so Begin must come before the
// next add, as it does in MakeRoom; a second Flush would draw the same triangles again.
void KVR_WorkspaceDirectX7::Flush()
{
    const u32 count = UsedIndices(*this);
    // The buffer must be unlocked before Direct3D may draw from it, and this is done for an empty
    // batch too, so that no lock is left behind.
    if (m_vb_current && m_vb_current->Locked()) m_vb_current->Unlock();
    if (count == 0 || !m_vb_current || !m_d3d_device) return;
    const dx::HRESULT r = m_d3d_device->DrawIndexedPrimitiveVB(dx::D3DPT_TRIANGLELIST, m_vb_current, 0,
                                                               m_batch_vertex_count, m_indices, count, 0);
    if (r != dx::D3D_OK) {
        ReportDirectXError("DrawIndexedPrimitiveVB", r);
        return;
    }
    // Polygons are counted only after a successful draw, three indices to each.
    if (KVR_Device* device = KVR_CurrentDevice()) device->AddPolygons(count / 3);
}

// The current buffer is just a second pointer to one of the two and holds no reference, so it is
// cleared and not released. With the index pointer back at the start, a later Flush finds nothing
// to draw.
void KVR_WorkspaceDirectX7::ReleaseBuffers()
{
    ReleaseBuffer(m_vb_plain);
    ReleaseBuffer(m_vb_specular);
    m_vb_current = nullptr;
    // The batch lived in the buffers.
    m_vertices = nullptr;
    m_vertex_write = nullptr;
    m_vertex_array_bytes = 0;
    m_batch_vertex_count = 0;
    m_index_write = m_indices;
}

// ---------------------------------------------------------------------------
// Software

KVR_WorkspaceSoftware::KVR_WorkspaceSoftware() = default;

KVR_WorkspaceSoftware::~KVR_WorkspaceSoftware() { delete[] m_vertex_array; }

bool KVR_WorkspaceSoftware::Reserve(u32 faces, u32 vertices)
{
    const bool grown = KVR_Workspace::Reserve(faces, vertices);
    if (grown) {
        delete[] m_vertex_array;
        // One vertex for each index, enough for faces that share no corners.
        m_vertex_array = new KVR_TLVertex[m_index_capacity]();
    }
    return grown;
}

void* KVR_WorkspaceSoftware::LockVertices(bool)
{
    m_vertices = m_vertex_array;
    // The multiplication stays within u32 because Reserve refuses more than kMaxFaces faces.
    // Without an array the size is zero and the null result makes Begin report failure.
    m_vertex_array_bytes = m_vertex_array ? m_index_capacity * static_cast<u32>(sizeof(KVR_TLVertex)) : 0;
    return m_vertices;
}

void KVR_WorkspaceSoftware::Flush()
{
    const u32 count = UsedIndices(*this);
    if (count == 0) return;
    KVR_Device* device = KVR_CurrentDevice();
    if (!device || !m_vertex_array) return;
    // No index may reach past the vertices written or past the array; a triangle with such an
    // index is skipped and the rest are still drawn.
    const u32 limit = std::min(m_batch_vertex_count, m_index_capacity);
    // Set once for the whole loop and put back at the end. The early returns come before this, so
    // no path leaves the changed mode in force.
    const u32 previous = SetFPURounding(0x0800);
    for (u32 t = 0; t + 3 <= count; t += 3) {
        const u16 i0 = m_indices[t];
        const u16 i1 = m_indices[t + 1];
        const u16 i2 = m_indices[t + 2];
        if (i0 >= limit || i1 >= limit || i2 >= limit) continue;
        // The filler rescales what it is given, so it gets a copy.
        const KVR_TLVertex triangle[3] = {m_vertex_array[i0], m_vertex_array[i1], m_vertex_array[i2]};
        device->DrawTriangle(triangle);
    }
    SetFPURounding(previous);
}

// Nothing is held on a device here; the vertex array stays until Reserve replaces it or the
// destructor frees it.
void KVR_WorkspaceSoftware::ReleaseBuffers() {}
