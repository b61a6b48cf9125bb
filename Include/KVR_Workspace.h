// Workspaces: the scratch arrays through which a device receives the transformed,
// lit geometry of the mesh being drawn, and the indexed batch of one vertex-lighting
// group. "Per vertex" arrays have m_vertex_capacity entries, "per face" arrays
// m_face_capacity entries; all are owned and only ever grow.
#pragma once

#include "KVR_Clipper.h"
#include "KVR_Colour.h"
#include "KVR_TLVertex.h"
#include "KVR_Types.h"

namespace dx {
class IDirect3D7;
class IDirect3DDevice7;
class IDirect3DVertexBuffer7;
}  // namespace dx

class KVR_LightingMaterial;
class KVR_Mesh;
struct Vector2;

// The empty entry of m_slot_map.
constexpr u16 KVR_WORKSPACE_NO_SLOT = 0xFFFF;
// Entries of slack added whenever a capacity grows.
constexpr u32 KVR_WORKSPACE_SLACK = 50;
// Limits of one batch: vertex indices are u16 and 0xFFFF is the empty slot, and one
// indexed draw takes at most 65,535 indices.
constexpr u32 KVR_WORKSPACE_MAX_BATCH_VERTICES = 0xFFFE;
constexpr u32 KVR_WORKSPACE_MAX_BATCH_INDICES = 65535;
// What one clipped triangle can add: its vertices and their fan's indices.
constexpr u32 KVR_WORKSPACE_MAX_CLIPPED_VERTICES = KVR_ClipRoom(3);
constexpr u32 KVR_WORKSPACE_MAX_CLIPPED_INDICES = 3 * (KVR_ClipRoom(3) - 2);

class KVR_Workspace {
public:
    void* m_vertices = nullptr;     // the batch's vertex array (KVR_TLVertex or KVR_TLVertexSpecular)
    f32* m_vertex_alpha = nullptr;  // per vertex, 0..1, written by the engine's vertex callback
    f32 m_sort_z = 0.0f;            // depth key of the face in a clipped add while sorting
    u32 m_face_capacity = 0;
    u32 m_index_capacity = 0;  // 3 x m_face_capacity: indices, and vertices of the batch
    u32 m_vertex_capacity = 0;
    f32 (*m_clip_positions)[4] = nullptr;    // per vertex: homogeneous x, y, z, w
    f32 (*m_screen_positions)[4] = nullptr;  // per vertex: screen x, y, depth, 1/w
    u32* m_outcodes = nullptr;               // per vertex
    u32* m_use_counts = nullptr;             // per vertex: visible faces using it
    u16* m_index_write = nullptr;
    void* m_vertex_write = nullptr;
    f32 (*m_face_centres)[3] = nullptr;  // per face: view-space centre
    u32 m_batch_vertex_count = 0;
    u16* m_slot_map = nullptr;              // per vertex: its batch index, KVR_WORKSPACE_NO_SLOT when none
    u16* m_indices = nullptr;               // m_index_capacity entries
    KVR_Colour* m_diffuse_sums = nullptr;   // per vertex
    KVR_Colour* m_specular_sums = nullptr;  // per vertex
    f32 (*m_vertex_uvs)[2] = nullptr;       // per vertex
    u32* m_vertex_colours = nullptr;        // per vertex: ARGB, or a palette index
    u32* m_vertex_speculars = nullptr;      // per vertex: 0x00RRGGBB
    KVR_Colour m_material_ambient = KVR_Colour::White;
    KVR_Colour m_material_diffuse = KVR_Colour::White;
    KVR_Colour m_material_specular = KVR_Colour::White;
    f32 m_material_power = 1.0f;
    u32* m_face_visible = nullptr;      // per face
    u32* m_face_clip_or = nullptr;      // per face: OR of the corners' outcodes
    u32* m_face_inside_mask = nullptr;  // per face: OR of the inverted outcodes, six bits
    u32 m_vertex_array_bytes = 0;       // size of the array m_vertices points at; 0 when none
    bool m_batch_specular = false;      // the layout the batch was begun with

    KVR_Workspace();
    KVR_Workspace(const KVR_Workspace&) = delete;
    KVR_Workspace& operator=(const KVR_Workspace&) = delete;
    virtual ~KVR_Workspace();

    // --- arrays, buffers and drawing ---
    // Sizes the arrays for a mesh; true when the per-face arrays were reallocated.
    virtual bool Reserve(u32 faces, u32 vertices);
    // Draws the batch.
    virtual void Flush() = 0;
    // The array the batch is written into; NULL on failure.
    virtual void* LockVertices(bool specular) = 0;
    // Releases the device's vertex buffers.
    virtual void ReleaseBuffers() = 0;

    // --- batches ---
    // Starts a batch; 1 when the vertex array cannot be had (nothing may then be written).
    int Begin(bool specular);
    // Room in the batch for a polygon of `vertices` records of `stride` bytes and `indices`
    // indices, checked before anything is written. A batch without room is drawn and a new
    // one of the same layout begun. False when there is no batch or the polygon cannot fit
    // even an empty one.
    bool MakeRoom(u32 vertices, u32 indices, u32 stride);
    void SetLightingMaterial(KVR_LightingMaterial* material);
    // One face that crosses the frustum: face points at a KVR_Face (three vertex indices,
    // then three texture-coordinate indices); outcodeMask is its OR outcode, 0 for none.
    void AddClippedTriangleSpecular(const u16* face, u32 outcodeMask, const KVR_Mesh* mesh);
    void AddClippedTriangle(const u16* face, u32 outcodeMask, const KVR_Mesh* mesh);
    // The same for a triangle of three workspace slots with its own three texture
    // coordinates (a debris chunk's, whose face need not be one of its mesh any more).
    void AddClippedCornersSpecular(const u16* slots, const Vector2* uvs, u32 outcodeMask);
    void AddClippedCorners(const u16* slots, const Vector2* uvs, u32 outcodeMask);

private:
    // SetLightingMaterial without a material: kept out of its way.
    [[gnu::noinline, gnu::cold]] void SetNoLightingMaterial();
};

// The current camera's viewport in device pixels; 0, 0, 640, 480 without a camera.
KVR_ScreenRect KVR_GetCameraViewport();

// Draws through a Direct3D-style device as one indexed triangle list from a vertex buffer.
class KVR_WorkspaceDirectX7 : public KVR_Workspace {
public:
    // Format 0x1C4, m_index_capacity vertices, or as many as a buffer can have.
    dx::IDirect3DVertexBuffer7* m_vb_specular = nullptr;
    dx::IDirect3DVertexBuffer7* m_vb_plain = nullptr;    // format 0x144
    dx::IDirect3DVertexBuffer7* m_vb_current = nullptr;  // locked by the last LockVertices
    // The owning device's Direct3D objects (not owned); the device keeps them current.
    dx::IDirect3D7* m_d3d = nullptr;
    dx::IDirect3DDevice7* m_d3d_device = nullptr;

    KVR_WorkspaceDirectX7();
    ~KVR_WorkspaceDirectX7() override;
    bool Reserve(u32 faces, u32 vertices) override;
    void Flush() override;
    void* LockVertices(bool specular) override;
    void ReleaseBuffers() override;
};

// Draws triangle by triangle through the device's DrawTriangle.
class KVR_WorkspaceSoftware : public KVR_Workspace {
public:
    KVR_TLVertex* m_vertex_array = nullptr;  // m_index_capacity records

    KVR_WorkspaceSoftware();
    ~KVR_WorkspaceSoftware() override;
    bool Reserve(u32 faces, u32 vertices) override;
    void Flush() override;
    void* LockVertices(bool specular) override;
    void ReleaseBuffers() override;
};
