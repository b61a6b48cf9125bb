// Vertex-lighting groups: the faces of a mesh that share one lighting material, their
// marking, clipping and emission into the current device's workspace, and the vertex
// lighting functions the devices install.
#pragma once

#include "KVR_Holder.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Plane.h"
#include "Vector3.h"

class KVR_LightingMaterial;
class KVR_Mesh;
class KVR_Stream;
class KVR_Workspace;
struct KVR_Colour;

// One triangle: positions and texture coordinates are indexed separately, so a position
// may carry different coordinates in different faces.
struct KVR_Face {
    u16 vertex[3];   // into the mesh's positions
    u16 uv[3];       // into the mesh's texture coordinates
    Vector3 centre;  // model space; g_invalid_float for a degenerate face
    Plane plane;     // (a, b, c) unit normal; zero for a face of no area
};

// Rigid inverse of g_modelview_matrix (made by back-face culling and specular lighting)
// and its translation, the eye in model space; rigid inverse of g_world_matrix (made by
// the lighting functions). Scaling in the matrices is not undone.
extern Matrix34 g_inverse_modelview_matrix;
extern Vector3 g_eye_position;
extern Matrix34 g_inverse_world_matrix;

// A lighting material that is deleted gives way to the engine's default one.
class KVR_VertexLighting_Group : public KVR_Holder {
public:
    u8* m_used = nullptr;         // one flag per mesh vertex, built by Update and by marking; owned
    KVR_Face* m_faces = nullptr;  // owned
    u32 m_face_count = 0;
    u32 m_first_face = 0;                             // first face in the mesh-wide numbering
    KVR_Ref<KVR_LightingMaterial> m_material{*this};  // never NULL once allocated or read
    u32 m_used_count = 0;                             // entries of m_used

    KVR_VertexLighting_Group() = default;
    KVR_VertexLighting_Group(const KVR_VertexLighting_Group&) = delete;
    ~KVR_VertexLighting_Group() override;
    void LetGoOf(const KVR_Going& going) noexcept override;

    // Copies the material and the faces; the used flags, first face and built mesh are not
    // copied.
    KVR_VertexLighting_Group& operator=(const KVR_VertexLighting_Group& other);

    // count zeroed faces; a NULL material means the engine's default lighting material.
    void AllocateFaces(u32 count, KVR_LightingMaterial* material = nullptr);
    // Face i with vertex indices a, b, c and the same values as texture indices.
    KVR_Face* SetFace(u32 i, u16 a, u16 b, u16 c);

    // Used flags (sized to the mesh's vertex count), planes and centres from the mesh's
    // positions; 0 on success. Faces naming a vertex or texture coordinate the mesh does
    // not have are reported and left out first, and the result is then 1.
    int Update(KVR_Mesh& mesh);
    // Leaves out (with one report) the faces whose indices the mesh cannot serve; 1 when
    // there were any.
    int LeaveOutFacesOutside(const KVR_Mesh& mesh);
    // How many faces name a vertex or texture coordinate the mesh does not have; first
    // receives the index of the first of them (m_face_count when there is none).
    u32 FacesOutside(const KVR_Mesh& mesh, u32* first) const;
    void ComputePlanes(const Vector3* positions);
    void ComputeCentres(const Vector3* positions);
    // Adds every face's plane normal to the normals of its three vertices, of count
    // normals; a face naming a vertex past them adds nothing. Returns how many did.
    u32 AccumulateNormals(Vector3* normals, u32 count);
    void MarkUsedVertices(KVR_Mesh& mesh);

    // Drawing, on the current head's workspace; the per-face entries of a face are at
    // m_first_face plus its index. Marking counts each visible face in m_face_visible and
    // in the use counts of its three vertices. A face naming a vertex or texture coordinate
    // the mesh does not have is never marked: every later step of drawing takes only marked
    // faces. The vertices of a marked face are flagged used, however the face came to name
    // them. Both return how many such faces there were.
    u32 MarkAllFaces(const KVR_Mesh& mesh);
    // Visible: the face's first vertex lies on the far side of its plane as seen from the
    // eye; edge-on faces are not.
    u32 CullBackFaces(const KVR_Mesh& mesh);
    // OR outcode and inside mask of every visible face.
    void ComputeClipCodes(KVR_Workspace* workspace);
    // View-space centres of the visible faces, the depth sorter's keys. A face without a
    // centre (of no area) is reported once until the centres are computed again, unless it
    // was read from a file.
    void TransformFaceCentres(const Matrix34& m);
    // Faces crossing the view volume are clipped and added, faces wholly outside one
    // plane dropped; either way they are taken out of the visible set.
    void EmitClipped(KVR_Mesh& mesh);
    // The remaining visible faces: to the depth sorter when the device sorts, else as
    // indexed triangles with or without specular colours.
    void Emit(KVR_Mesh& mesh);
    void EmitIndexed(KVR_Mesh& mesh);
    void EmitIndexedSpecular(KVR_Mesh& mesh);
    void EmitSorted(KVR_Mesh& mesh);

    // The group record of the object file. Read fails (non-zero) when a face index is not
    // below the mesh's vertex or texture-coordinate count, or when the file cannot hold
    // the faces. Write leaves out such faces (the count is that of the faces written) and
    // fails the stream for counts too large for their fields.
    int Read(KVR_Stream& s, KVR_Mesh& mesh);
    void Write(KVR_Stream& s, KVR_Mesh& mesh);

    // The built mesh whose build refills these faces at every level, in the array it was
    // built with; NULL otherwise. While set, AllocateFaces, assignment and Read, which would
    // replace the array, are refused (reported by the mesh) and leave the group unchanged.
    const KVR_Mesh* m_built_mesh = nullptr;

    // The faces came from a file (Read): one of no area among them is the file's, which the
    // mesh reports as a warning when it is updated, not the caller's mistake asserted while
    // drawing. AllocateFaces clears it; assignment copies it.
    bool m_faces_read = false;

private:
    // TransformFaceCentres has reported a face without a centre.
    bool m_centre_reported = false;
};

// Size of one face in the object file: three corners of two u16 each.
enum {
    KVR_VXO_FACE_SIZE = 12
};

// Vertex lighting functions (device lighting-function entries). Each writes the colour
// words of the group's vertices that visible faces use.
// Mode 0: the material's diffuse colour, unlit.
void ComputeVertexColoursAmbient(KVR_VertexLighting_Group* group, KVR_Mesh* mesh);
// Mode 1: ambient plus the diffuse light of the frame's lights.
void ComputeVertexColoursDiffuse(KVR_VertexLighting_Group* group, KVR_Mesh* mesh);
// Mode 2: as mode 1 with specular colours, and specular switched on.
void ComputeVertexColoursSpecular(KVR_VertexLighting_Group* group, KVR_Mesh* mesh);
// Software device, every mode: the palette index of the material colour (plus ambient).
void ComputeVertexShadesSoftware(KVR_VertexLighting_Group* group, KVR_Mesh* mesh);

// Reports count faces of the mesh that name vertices or texture coordinates it does not
// have, quoting the first (face, its index), and what becomes of them: an error, or a
// warning when warning is set.
void ReportFacesOutside(const KVR_Mesh& mesh, u32 count, u32 index, const KVR_Face& face, const char* fate,
                        bool warning = false);

// 0x00RRGGBB of a colour in [0, 1], each channel rounded to nearest (ties to even);
// channels outside the range are held to 0..255 and NaN gives 0.
u32 PackColourRGB(const KVR_Colour& colour);
