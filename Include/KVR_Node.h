// Scene-graph nodes: the element every object in a model's hierarchy derives from.
#pragma once

#include <vector>

#include "KVR_Database.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"

class KVR_Stream;
struct BoundingSphere;
struct BoundingBox;

// Node flag bits (m_flags).
enum : u32 {
    KVR_NODE_HIDDEN = 1,           // the node itself is not drawn
    KVR_NODE_NO_DESCENT = 2,       // children are neither drawn nor counted
    KVR_NODE_LOCAL_IDENTITY = 4,   // m_local may be taken as the identity
    KVR_NODE_CACHE_ENABLED = 8,    // m_world_cache is allocated and used
    KVR_NODE_CACHE_VALID = 16,     // the cache holds a computed product
    KVR_NODE_CACHE_IDENTITY = 32,  // the cached product may be taken as the identity
};

// Model-to-world and model-to-view matrices of the node being drawn.
extern Matrix34 g_world_matrix;
extern Matrix34 g_modelview_matrix;

class KVR_Node : public KVR_DatabaseElement {
public:
    KVR_Node* m_parent = nullptr;            // not owned
    KVR_Node* m_first_child = nullptr;       // newest child first; not owned
    KVR_Node* m_next_sibling = nullptr;      // not owned
    KVR_Node* m_previous_sibling = nullptr;  // the newer neighbour; NULL for the first child
    Matrix34 m_local;                        // node space to parent space
    Matrix34* m_world_cache = nullptr;       // owned; see GetWorldMatrix
    u32 m_flags = KVR_NODE_LOCAL_IDENTITY;

    // A NULL db means the engine's "Global" database. Links the node at the front of the
    // database's node list and, with a parent, at the front of the parent's children.
    KVR_Node(KVR_Database* db, KVR_Node* parent, const char* name, bool cacheWorldMatrix);
    KVR_Node(const KVR_Node&) = delete;
    KVR_Node& operator=(const KVR_Node&) = delete;

    // Virtual operations, in this order in every node class.
    ~KVR_Node() override;
    int GetType() override;         // 0
    virtual int Update(int flags);  // 1 normals, 2 bounds, 4 group data
    virtual int QueryReserved();
    virtual void SetLOD(int level);             // -1 automatic
    virtual void SetMatrix(const Matrix34& m);  // clears local-is-identity
    virtual void Scale(float x, float y, float z);
    virtual void CollectVertices(std::vector<Vector3>& points, const Matrix34& world);
    virtual int Read(KVR_Stream& s);  // per-type object-file data; non-zero fails
    virtual void Write(KVR_Stream& s);
    virtual int CountFaces(int level);
    virtual void Draw();

    // A child that has a parent leaves it first.
    void AddChild(KVR_Node* child);
    // Constant time: the parent's list is linked both ways.
    void Detach();
    KVR_Node* FindDescendant(const char* name);
    KVR_Node* FindChild(const char* name);
    bool IsDescendantOf(const KVR_Node* ancestor) const;
    bool IsMesh();

    const Matrix34& GetLocalMatrix() const { return m_local; }
    Matrix34& EditLocalMatrix()
    {
        m_flags &= ~static_cast<u32>(KVR_NODE_LOCAL_IDENTITY);
        return m_local;
    }
    void SetLocalMatrix(const Matrix34& m);

    void EnableMatrixCache();
    void ClearMatrixCacheTree();
    Matrix34& GetWorldMatrix(Matrix34& out);
    Vector3& GetWorldPosition(Vector3& out);

    void DrawWithMatrix(const Matrix34& world);
    // Writes the node record of this node, then those of every node below it, parents
    // before children, children in list order.
    void WriteTree(KVR_Stream& s);

    // Bounds of the tree under this node in this node's space; either may be NULL.
    void ComputeBounds(BoundingSphere* sphere, BoundingBox* box);
    static void CollectTreeVertices(KVR_Node* node, std::vector<Vector3>& points, const Matrix34& parentWorld);

    int SetupLODControls();
    void ScaleMeshes(float x, float y, float z);
    void RotateMeshes(float a, float b, float c);

    // Debug: the axes of m from its translation through the current camera, row 1 (50
    // long) yellow, row 2 (100) green, row 0 (50) blue.
    void DrawAxes(const Matrix34& m);
};

// Screen size of a sphere of the radius at the depth of the node being drawn, as a
// fraction of half the current device's width; 0 without a camera or device.
float ProjectedSphereSize(float radius);
