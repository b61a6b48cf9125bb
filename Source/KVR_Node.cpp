// Scene-graph nodes: linking, world matrices, bounds, and the object-file tree writer.
#include "KVR_Node.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "BoundingVolume.h"
#include "CalculateBoundingSphere.h"
#include "KVR_Camera.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_LODControl.h"
#include "KVR_ObjectFile.h"
#include "KVR_Report.h"
#include "KVR_Stream.h"

// Both are set by DrawWithMatrix before it calls Draw and keep the last drawn node's values;
// ProjectedSphereSize reads its depth from the second.
Matrix34 g_world_matrix = g_matrix34_identity;
Matrix34 g_modelview_matrix = g_matrix34_identity;

namespace {

// The children of n in list order (newest first).
void Children(const KVR_Node* n, std::vector<KVR_Node*>& out)
{
    out.clear();
    for (KVR_Node* c = n->m_first_child; c; c = c->m_next_sibling) out.push_back(c);
}

// Calls visit on n and every node below it, parents first, children in list order.
// Iterative, so a deep hierarchy from a file cannot exhaust the call stack.
template <typename Visit>
void ForEachInTree(KVR_Node* n, Visit visit)
{
    std::vector<KVR_Node*> stack{n};
    std::vector<KVR_Node*> children;
    while (!stack.empty()) {
        KVR_Node* node = stack.back();
        stack.pop_back();
        // The children are read after visit has run, so those it adds are walked too. It must not
        // delete this node or any still waiting on the stack.
        visit(node);
        Children(node, children);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
}

}  // namespace

KVR_Node::KVR_Node(KVR_Database* db, KVR_Node* parent, const char* name, bool cacheWorldMatrix)
    : KVR_DatabaseElement(db, name), m_local(g_matrix34_identity)
{
    m_is_node = true;
    if (cacheWorldMatrix) EnableMatrixCache();
    Link(db, KVR_LIST_NODES);
    if (parent) parent->AddChild(this);
}

KVR_Node::~KVR_Node()
{
    delete m_world_cache;
    m_world_cache = nullptr;
    // A node deleted on its own leaves its tree, so that no walk reaches it; one going with
    // its whole database takes its tree along, whose other nodes may be freed already.
    if (!m_database || !m_database->m_going) {
        Detach();
        // Children are not deleted with their parent; each becomes the top of its own tree. next
        // is read before the links are cleared.
        for (KVR_Node* c = m_first_child; c;) {
            KVR_Node* next = c->m_next_sibling;
            c->m_parent = nullptr;
            c->m_next_sibling = c->m_previous_sibling = nullptr;
            c = next;
        }
        m_first_child = nullptr;
    }
    KVR_ASSERT(m_database != nullptr);
    Unlink();
    m_is_node = false;
}

int KVR_Node::GetType() { return KVR_ELEMENT_NODE; }
int KVR_Node::Update(int) { return 0; }
int KVR_Node::QueryReserved() { return 0; }
void KVR_Node::SetLOD(int) {}

void KVR_Node::SetMatrix(const Matrix34& m)
{
    EditLocalMatrix();
    std::memcpy(m_local.m, m.m, sizeof m_local.m);
}

void KVR_Node::Scale(float, float, float) {}
void KVR_Node::CollectVertices(std::vector<Vector3>&, const Matrix34&) {}
int KVR_Node::Read(KVR_Stream&) { return 0; }
void KVR_Node::Write(KVR_Stream&) {}
void KVR_Node::Draw() {}

// Counting has a side effect: SetLOD runs on each node reached, so the level stays set afterwards.
// With KVR_NODE_NO_DESCENT the node itself still gets the level, but its children are neither set
// nor counted.
int KVR_Node::CountFaces(int level)
{
    KVR_ASSERT(level >= 0);
    SetLOD(level);
    if (m_flags & KVR_NODE_NO_DESCENT) return 0;
    int count = 0;
    for (KVR_Node* c = m_first_child; c; c = c->m_next_sibling) count += c->CountFaces(level);
    return count;
}

// A child that already has a parent is moved. It goes to the front, so lists run newest first:
// adding A, B, C gives C, B, A. The child must not be this node or one of its ancestors, or walks
// along the links would never end.
void KVR_Node::AddChild(KVR_Node* child)
{
    if (!child) return;
    child->Detach();
    if (child->m_database != m_database) {
        if (m_database) m_database->m_links_leave = true;
        if (child->m_database) child->m_database->m_links_leave = true;
    }
    child->m_parent = this;
    child->m_next_sibling = m_first_child;
    child->m_previous_sibling = nullptr;
    if (m_first_child) m_first_child->m_previous_sibling = child;
    m_first_child = child;
}

void KVR_Node::Detach()
{
    if (!m_parent) return;
    // With no previous sibling the node heads its parent's list, so the head moves on instead. The
    // node's own children stay with it.
    if (m_previous_sibling)
        m_previous_sibling->m_next_sibling = m_next_sibling;
    else if (m_parent->m_first_child == this)
        m_parent->m_first_child = m_next_sibling;
    if (m_next_sibling) m_next_sibling->m_previous_sibling = m_previous_sibling;
    m_parent = nullptr;
    m_next_sibling = m_previous_sibling = nullptr;
}

// The search starts with this node itself and goes depth first, so a match deep below the newest
// child is found before an older child of the same name. Returns null when nothing matches.
KVR_Node* KVR_Node::FindDescendant(const char* name)
{
    KVR_Node* found = nullptr;
    std::vector<KVR_Node*> stack{this};
    std::vector<KVR_Node*> children;
    while (!stack.empty() && !found) {
        KVR_Node* node = stack.back();
        stack.pop_back();
        if (node->NameMatches(name)) {
            found = node;
            break;
        }
        Children(node, children);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return found;
}

KVR_Node* KVR_Node::FindChild(const char* name)
{
    for (KVR_Node* c = m_first_child; c; c = c->m_next_sibling)
        if (c->NameMatches(name)) return c;
    return nullptr;
}

// A node counts as its own descendant.
bool KVR_Node::IsDescendantOf(const KVR_Node* ancestor) const
{
    KVR_ASSERT(ancestor != nullptr);
    if (!ancestor) return false;
    for (const KVR_Node* n = this; n; n = n->m_parent)
        if (n == ancestor) return true;
    return false;
}

bool KVR_Node::IsMesh()
{
    const int type = GetType();
    return type == KVR_ELEMENT_MESH || type == KVR_ELEMENT_MRM_MESH;
}

void KVR_Node::SetLocalMatrix(const Matrix34& m)
{
    m_local = m;
    // Elements may be off by up to 0.001: 1.0005 on the diagonal still counts as identity, 1.002
    // does not. GetWorldMatrix leaves a parent flagged this way out of the product. The negated
    // test makes a NaN count as not identity.
    bool identity = true;
    for (int i = 0; i < 12; ++i) {
        const f32 want = g_matrix34_identity.m[i];
        const f32 v = m.m[i];
        if (!(v >= want - 0.001f && v <= want + 0.001f)) identity = false;
    }
    if (identity)
        m_flags |= KVR_NODE_LOCAL_IDENTITY;
    else
        m_flags &= ~static_cast<u32>(KVR_NODE_LOCAL_IDENTITY);
}

void KVR_Node::EnableMatrixCache()
{
    if (m_flags & KVR_NODE_CACHE_ENABLED) return;
    KVR_ASSERT(m_world_cache == nullptr);
    m_flags |= KVR_NODE_CACHE_ENABLED;
    if (!m_world_cache) m_world_cache = new Matrix34(g_matrix34_identity);
    m_flags &= ~static_cast<u32>(KVR_NODE_CACHE_VALID);
}

void KVR_Node::ClearMatrixCacheTree()
{
    ForEachInTree(this, [](KVR_Node* n) {
        // KVR_NODE_CACHE_VALID may stay set here: GetWorldMatrix looks at it only with the cache
        // enabled, and EnableMatrixCache clears it.
        n->m_flags &= ~static_cast<u32>(KVR_NODE_CACHE_ENABLED);
        delete n->m_world_cache;
        n->m_world_cache = nullptr;
    });
}

// Multiplies the local matrices from this node upwards, the child's on the left. The cache holds
// the product up to but not including the topmost ancestor, whose matrix is applied anew on each
// call, so the top can move without spoiling the cache. For top, A and this node, the first call
// stores this times A; later ones only multiply that by the top's. Without a parent the local
// matrix is returned and the cache is left alone.
Matrix34& KVR_Node::GetWorldMatrix(Matrix34& out)
{
    Matrix34 acc = m_local;
    bool accIdentity = (m_flags & KVR_NODE_LOCAL_IDENTITY) != 0;
    const bool cacheOn = (m_flags & KVR_NODE_CACHE_ENABLED) && m_world_cache;
    for (KVR_Node* p = m_parent; p; p = p->m_parent) {
        const bool topmost = p->m_parent == nullptr;
        if (cacheOn && (m_flags & KVR_NODE_CACHE_VALID)) {
            if (!topmost) continue;
            acc = *m_world_cache;
            accIdentity = (m_flags & KVR_NODE_CACHE_IDENTITY) != 0;
        } else if (cacheOn && topmost) {
            *m_world_cache = acc;
            m_flags |= KVR_NODE_CACHE_VALID;
            if (accIdentity)
                m_flags |= KVR_NODE_CACHE_IDENTITY;
            else
                m_flags &= ~static_cast<u32>(KVR_NODE_CACHE_IDENTITY);
        }
        if (!(p->m_flags & KVR_NODE_LOCAL_IDENTITY)) {
            if (accIdentity)
                acc = p->m_local;
            else
                Matrix34::Multiply(acc, acc, p->m_local);
            accIdentity = false;
        }
    }
    out = acc;
    return out;
}

Vector3& KVR_Node::GetWorldPosition(Vector3& out)
{
    Matrix34 world;
    GetWorldMatrix(world);
    out = world.GetTranslation();
    return out;
}

void KVR_Node::DrawWithMatrix(const Matrix34& world)
{
    Matrix34 w = world;
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (engine && engine->m_instance_scaled) {
        const f32 k[3] = {engine->m_instance_scale.x, engine->m_instance_scale.y, engine->m_instance_scale.z};
        // Scales the three rows of the 3x3 part and leaves the translation alone, so an instance
        // grows in place. A scale of 2 in x doubles m[0], m[1] and m[2].
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) w.m[row * 3 + col] *= k[row];
    }
    g_world_matrix = w;
    if (engine && engine->m_camera)
        Matrix34::Multiply(g_modelview_matrix, g_world_matrix, engine->m_camera->GetViewMatrix());
    else
        g_modelview_matrix = g_world_matrix;
    Draw();
}

void KVR_Node::WriteTree(KVR_Stream& s)
{
    // Children go oldest first: the reader puts each child it reads in front of those read
    // before it, so a tree read from the file has the child lists it was written from.
    std::vector<KVR_Node*> stack{this};
    // Each record holds type, name, parent name and matrix, then what the node's own Write adds,
    // and a parent comes before its children. Children added as A, B, C are listed C, B, A;
    // popping from the stack turns that back into A, B, C.
    while (!stack.empty()) {
        KVR_Node* n = stack.back();
        stack.pop_back();
        ReportInfo("Writing node: %s", n->m_name);
        s.WriteU16(static_cast<u16>(KVR_WrittenNodeType(n)));
        s.WriteString(n->m_name);
        // The tree's top is the file's root: its parent is not in the file.
        s.WriteString(n != this && n->m_parent ? n->m_parent->m_name : nullptr);
        s.WriteMatrix(n->m_local);
        n->Write(s);
        for (KVR_Node* c = n->m_first_child; c; c = c->m_next_sibling) stack.push_back(c);
    }
}

// parentWorld is the matrix of the space above node, and the points are added in the space it
// leads to. The stack carries each node's parent matrix, so no cached matrix is used.
void KVR_Node::CollectTreeVertices(KVR_Node* node, std::vector<Vector3>& points, const Matrix34& parentWorld)
{
    struct Entry {
        KVR_Node* node;
        Matrix34 parentWorld;
    };
    std::vector<Entry> stack{{node, parentWorld}};
    std::vector<KVR_Node*> children;
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        Matrix34 world;
        Matrix34::Multiply(world, e.node->m_local, e.parentWorld);
        e.node->CollectVertices(points, world);
        Children(e.node, children);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, world});
    }
}

// Bounds are in this node's own space: its local matrix is not applied, while those of the nodes
// below are. Either pointer may be null. Without points the box stays zero at the origin.
void KVR_Node::ComputeBounds(BoundingSphere* sphere, BoundingBox* box)
{
    if (sphere) *sphere = BoundingSphere{ZERO_VECTOR3, 0.0f};
    if (box) *box = BoundingBox{ZERO_VECTOR3, ZERO_VECTOR3};
    std::vector<Vector3> points;
    points.reserve(500);
    CollectVertices(points, g_matrix34_identity);
    for (KVR_Node* c = m_first_child; c; c = c->m_next_sibling) CollectTreeVertices(c, points, g_matrix34_identity);
    if (sphere) CalculateBoundingSphere(*sphere, points.data(), static_cast<i32>(points.size()));
    if (box && !points.empty()) {
        // Starts from a real point, since starting from zero would pull the origin in: x values 3
        // and 5 give 3 to 5, not 0 to 5.
        box->min = box->max = points[0];
        for (const Vector3& p : points) {
            box->min.x = std::fmin(box->min.x, p.x);
            box->min.y = std::fmin(box->min.y, p.y);
            box->min.z = std::fmin(box->min.z, p.z);
            box->max.x = std::fmax(box->max.x, p.x);
            box->max.y = std::fmax(box->max.y, p.y);
            box->max.z = std::fmax(box->max.z, p.z);
        }
    }
}

int KVR_Node::SetupLODControls()
{
    ForEachInTree(this, [](KVR_Node* n) {
        // The type test is what makes the cast valid. Parents come first, so a control builds its
        // levels before one nested below it.
        if (n->GetType() == KVR_ELEMENT_LOD_CONTROL) static_cast<KVR_LODControlNode*>(n)->BuildLevels();
    });
    return 0;
}

void KVR_Node::ScaleMeshes(float x, float y, float z)
{
    ForEachInTree(this, [=](KVR_Node* n) {
        if (n->IsMesh()) n->Scale(x, y, z);
    });
}

// The turn goes on the left, so it acts in the mesh's own axes. Only the nine rotation elements
// are replaced and the translation is put back, so the mesh keeps its place under its parent. A
// mesh below another mesh is also carried along by that one's turn.
void KVR_Node::RotateMeshes(float a, float b, float c)
{
    ForEachInTree(this, [=](KVR_Node* n) {
        if (!n->IsMesh()) return;
        const Vector3 t = n->m_local.GetTranslation();
        Matrix34 rotation;
        rotation.RotationFromEuler(a, b, c);
        rotation.SetTranslation(0.0f, 0.0f, 0.0f);
        Matrix34 turned;
        Matrix34::Multiply(turned, rotation, n->m_local);
        Matrix34& local = n->EditLocalMatrix();
        for (int i = 0; i < 9; ++i) local.m[i] = turned.m[i];
        local.SetTranslation(t);
    });
}

void KVR_Node::DrawAxes(const Matrix34& m)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine || !engine->m_camera) return;
    KVR_Camera* camera = engine->m_camera;
    KVR_TextureMaterial* material = engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    // The rows are not normalised, so a matrix that scales by 2 doubles the length of the lines.
    const Vector3 t = m.GetTranslation();
    camera->DrawLine3D(t, t + 50.0f * m.GetRow(1), KVR_Colour::Yellow, material);
    camera->DrawLine3D(t, t + 100.0f * m.GetRow(2), KVR_Colour::Green, material);
    camera->DrawLine3D(t, t + 50.0f * m.GetRow(0), KVR_Colour::Blue, material);
}

// Puts the sphere on the view axis at the depth of the last matrix set by DrawWithMatrix and
// measures centre to edge on the screen, as a share of half the device width: 160 on a width of
// 640 gives 0.5. A node's sideways offset makes no difference. Returns 0 without an engine,
// camera, valid head or device.
float ProjectedSphereSize(float radius)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine || !engine->m_camera || !KVR_IsValidHead(engine->m_current_head)) return 0.0f;
    const KVR_Device* device = engine->m_devices[engine->m_current_head];
    if (!device) return 0.0f;
    const f32 z = g_modelview_matrix.m[11];
    f32 edge[4], centre[4];
    engine->m_camera->ViewToScreen(edge, Vector3(radius, 0.0f, z));
    engine->m_camera->ViewToScreen(centre, Vector3(0.0f, 0.0f, z));
    return (edge[0] - centre[0]) / (device->m_width * 0.5f);
}
