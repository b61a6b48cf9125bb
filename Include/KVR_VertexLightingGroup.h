// Vertex-lighting groups: the faces of a mesh that share one lighting material.
#pragma once

#include "KVR_Types.h"
#include "Plane.h"
#include "Vector3.h"

class KVR_LightingMaterial;
class KVR_Mesh;
class KVR_Stream;

// One triangle: positions and texture coordinates are indexed separately, so a position
// may carry different coordinates in different faces.
struct KVR_Face {
    u16 vertex[3];   // into the mesh's positions
    u16 uv[3];       // into the mesh's texture coordinates
    Vector3 centre;  // model space; g_invalid_float for a degenerate face
    Plane plane;     // (a, b, c) unit normal
};

class KVR_VertexLighting_Group {
public:
    u8* m_used = nullptr;         // one flag per mesh vertex, built by Update; owned
    KVR_Face* m_faces = nullptr;  // owned
    u32 m_face_count = 0;
    u32 m_first_face = 0;                        // first face in the mesh-wide numbering
    KVR_LightingMaterial* m_material = nullptr;  // never NULL once allocated or read

    KVR_VertexLighting_Group() = default;
    KVR_VertexLighting_Group(const KVR_VertexLighting_Group&) = delete;
    virtual ~KVR_VertexLighting_Group();

    // Copies the material and the faces; the used flags and first face are not copied.
    KVR_VertexLighting_Group& operator=(const KVR_VertexLighting_Group& other);

    // count faces of undefined contents; a NULL material means the engine's default
    // lighting material.
    void AllocateFaces(u32 count, KVR_LightingMaterial* material = nullptr);
    // Face i with vertex indices a, b, c and the same values as texture indices.
    KVR_Face* SetFace(u32 i, u16 a, u16 b, u16 c);

    // Used flags, planes and centres from the mesh's positions; 0 on success.
    int Update(KVR_Mesh& mesh);
    void ComputePlanes(const Vector3* positions);
    void ComputeCentres(const Vector3* positions);
    // Adds every face's plane normal to the normals of its three vertices.
    void AccumulateNormals(Vector3* normals);
    void MarkUsedVertices(KVR_Mesh& mesh);

    // The group record of the object file. Read fails (non-zero) when a face index is not
    // below the mesh's vertex or texture-coordinate count, or when the file cannot hold
    // the faces. Write fails the stream for counts too large for their fields.
    int Read(KVR_Stream& s, KVR_Mesh& mesh);
    void Write(KVR_Stream& s, KVR_Mesh& mesh);
};

// Size of one face in the object file: three corners of two u16 each.
enum {
    KVR_VXO_FACE_SIZE = 12
};
