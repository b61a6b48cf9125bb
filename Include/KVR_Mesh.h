// Meshes: the nodes that carry geometry.
#pragma once

#include <string>
#include <vector>

#include "KVR_Node.h"
#include "KVR_Types.h"
#include "KVR_VertexLightingGroup.h"
#include "Matrix34.h"
#include "Vector2.h"
#include "Vector3.h"

class KVR_Camera;
class KVR_Stream;
class KVR_Texture;
class KVR_Workspace;
class KVR_TextureMaterial;

// Update flags.
enum : int {
    KVR_MESH_UPDATE_NORMALS = 1,
    KVR_MESH_UPDATE_BOUNDS = 2,
    KVR_MESH_UPDATE_GROUPS = 4,
    KVR_MESH_UPDATE_ALL = 7,
};

// Positions and texture coordinates are indexed with u16.
constexpr int KVR_MESH_MAX_VERTICES = 0xFFFF;

// A mesh's texture material and texture, which may be elements of other databases, become
// NULL when deleted (its groups' lighting materials then the engine's default one).
class KVR_Mesh : public KVR_Node {
public:
    Vector3* m_positions = nullptr;  // m_vertex_count entries; owned
    Vector3* m_normals = nullptr;    // unit normals, computed by Update; owned
    u32 m_vertex_count = 0;
    u32 m_uv_count = 0;
    u32 m_face_count = 0;  // all groups; kept by Update
    Vector3 m_sphere_centre{0.0f, 0.0f, 0.0f};
    f32 m_sphere_radius = 0.0f;
    Vector3 m_box_min{0.0f, 0.0f, 0.0f};
    Vector3 m_box_max{0.0f, 0.0f, 0.0f};
    Vector3* m_unscaled_positions = nullptr;  // made by the first Scale; owned
    i32 m_group_count = 0;
    KVR_VertexLighting_Group* m_groups = nullptr;  // one array; owned
    u32 m_draw_mode = 1;                           // 1 culls back faces; other values draw every face
    u16 m_index_count = 0;
    u16* m_indices = nullptr;                         // vertex index list kept for the progressive mesh; owned
    KVR_Ref<KVR_TextureMaterial> m_texture_material;  // not owned; may be NULL
    KVR_Ref<KVR_Texture> m_texture;                   // not owned; may be NULL
    Vector2* m_uvs = nullptr;                         // m_uv_count entries; owned
    Vector2 m_texture_offset{0.0f, 0.0f};             // added to every texture coordinate when drawn
    // The texture-material name a file gave when no such material was found: the mesh has
    // none, and writes this name back so that saving again does not lose it.
    std::string m_texture_material_name;
    // The last update of the bounds found a position that is not finite, or bounds too
    // large to be: the mesh is not drawn until an update of the bounds finds none.
    bool m_bounds_unusable = false;

    // Texture material "default" of "Global".
    KVR_Mesh(KVR_Database* db, KVR_Node* parent, const char* name);
    ~KVR_Mesh() override;

    int GetType() override { return KVR_ELEMENT_MESH; }
    // flags: KVR_MESH_UPDATE_*; 0 on success, 1 when a group had to leave faces out (the
    // rest is updated all the same).
    int Update(int flags) override;
    // Positions := unscaled positions times (x, y, z), then Update (7); never cumulative.
    void Scale(float x, float y, float z) override;
    void CollectVertices(std::vector<Vector3>& points, const Matrix34& world) override;
    // The mesh data of an object-file node record; non-zero fails the record.
    int Read(KVR_Stream& s) override;
    void Write(KVR_Stream& s) override;
    int CountFaces(int level) override;
    // Culls by the bounding sphere, transforms and lights the vertices of visible faces
    // into the current head's workspace and emits every group; draws nothing without a
    // current camera or a device on the current head.
    void Draw() override;
    // Called by drawing with the view-space depth of the sphere centre.
    virtual void PrepareDraw(float depth);

    // The texture material of that name in "Global" (asserted to exist).
    void SetTextureMaterial(const char* name);
    // Sizes a new mesh: positions, normals and texture coordinates, and groupCount
    // default groups when groupCount >= 1. Called once on a new mesh. More than
    // KVR_MESH_MAX_VERTICES vertices or texture coordinates, or a built mesh, are reported
    // and refused (result 1, the mesh unchanged); 0 otherwise.
    int Allocate(int groupCount, int vertexCount, int uvCount);
    // Allocate (0, ...) and takes over group (allocated with new) as the only group; when
    // refused, the group stays the caller's.
    int AllocateSingleGroup(KVR_VertexLighting_Group* group, int vertexCount, int uvCount);

    // Face index of the whole mesh (groups in order); NULL and a NULL group past the end.
    KVR_Face* GetFace(int index, KVR_VertexLighting_Group*& group);
    // The engine's texture-coordinate override when set, else m_uvs.
    Vector2* GetUVs();

    // Index list := the low 16 bits of each value.
    void SetVertexIndexList(const u32* values, int count);
    // Subtracts the box minimum's x and z where asked, and 70 from every y; Update (7).
    void Recentre(bool x, bool y, bool z);
    // Widens box (minimum x, y, z then maximum x, y, z) by every position moved by m.
    void GrowBox(const Matrix34& m, float box[6]);

    // One group per distinct lighting material, in the order the materials first appear,
    // holding the faces of the old groups of that material in order. Update (4) follows.
    void MergeGroupsByMaterial();
    // Texture coordinates (or positions, with the unscaled positions and the index list)
    // within tolerance of an earlier one are merged into it, and the faces remapped.
    void WeldUVs(float tolerance);
    void WeldVertices(float tolerance);

    // Whether a build holds the positions, normals and texture coordinates and refills the
    // groups' face arrays at every level (a built multi-resolution mesh). The edits that
    // would free, reallocate or replace them (Allocate, AllocateSingleGroup, Read, the
    // welds, MergeGroupsByMaterial, and the groups' own) are then refused, the mesh unchanged.
    virtual bool IsBuilt() const { return false; }
    // When the mesh is built, reports that the edit is refused and is true.
    bool RefusesEdit(const char* edit) const;

    // Environment coordinates from the normals into the current workspace's m_vertex_uvs,
    // for the vertices whose normal faces the eye.
    void ComputeSphereMapUVs();
    // Every group's visible face centres through g_modelview_matrix.
    void TransformAllFaceCentres();
    // Debug: the index of every vertex a visible face uses, at its projected position.
    void DrawVertexIndices();

    // Used vertices to the workspace: clip positions and screen positions, clip positions
    // only, or screen positions from the clip positions. The first two are false when a
    // clip position is not finite.
    bool TransformAndProject(KVR_Workspace& ws, const KVR_Camera& camera);
    bool TransformToClip(KVR_Workspace& ws);
    void ProjectToScreen(KVR_Workspace& ws, const KVR_Camera& camera);

private:
    // Marks the mesh undrawable, with a report, when a position or the bounds are not finite.
    void CheckBounds();
    // The vertex that cannot be drawn, why, and that the mesh is therefore not drawn.
    void ReportUndrawable(u32 vertex, const char* why);
    // count faces found naming what the mesh lacks: the first of them is reported unless it
    // is the face reported last; with none, that face is forgotten.
    void NoteFacesOutside(u32 count);
    // The first face of the groups naming what the mesh lacks, with its index (as GetFace
    // counts) and how many such faces there are; NULL when none does.
    const KVR_Face* FirstFaceOutside(u32& index, u32& count) const;
    // The first used vertex of the workspace whose clip position is not finite is reported,
    // once while the transform stays so.
    void NoteTransformNotFinite(const KVR_Workspace& ws);
    // Faces of no area (without a centre) in groups read from a file: the first of them is
    // reported as a warning unless it is the face reported last; with none, that face is
    // forgotten.
    void NoteFacesWithoutArea();

    // The face last reported as naming what the mesh lacks: its index (as GetFace counts)
    // and its six indices; kNoFace when none is.
    static constexpr u32 kNoFace = 0xFFFFFFFFu;
    u32 m_reported_face = kNoFace;
    u16 m_reported_indices[6] = {};
    // The face of no area last reported: its index (as GetFace counts) and its vertices.
    u32 m_reported_flat_face = kNoFace;
    u16 m_reported_flat_vertices[3] = {};
    bool m_transform_reported = false;
};
