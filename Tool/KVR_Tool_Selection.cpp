// Selection, picking and editing: what is selected at each level, how the mouse picks it
// and how each frame's requests move it, and the overlay that shows it.
#include <algorithm>
#include <cmath>

#include "KVR_Camera.h"
#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_Report.h"
#include "KVR_TextureMaterial.h"
#include "KVR_Tool.h"
#include "KVR_Tool_Instance.h"
#include "Matrix44.h"

// Holds the editor's selection (instance, node, mesh and per-vertex flags), moves what is selected
// and draws it. OnMouseDrag turns a drag into m_move and m_rotation; Edit then branches on the
// selection mode and has MoveInstance, MoveNode or MoveVertex apply them together with the held
// keys. Picking and the brush project points onto a 0..1 screen and compare them with the cursor
// there. GetSelectedNode and GetSelectedMesh select something when nothing is selected, so even
// drawing can change the selection, and stepping to a mesh resets m_vertex_selected.
KVR_MousePosition g_mouse_position;
// Counts calls of Edit, which raises it before testing it, so the work spaced by 5 and by 50 first
// comes due on calls 5 and 50.
u32 g_edit_counter = 0;

namespace {

// Clip w at or below this is at or behind the eye: such a point has no screen position.
constexpr f32 kMinClipW = 1e-4f;
constexpr int kPrintScreen = 0x2C;
constexpr f32 kPi = 3.14159265358979f;

// The high bit means the key is down now. The mask drops the low bit, which can report a press
// since an earlier query.
bool KeyHeld(int vk) { return (win::GetAsyncKeyState(vk) & 0x8000) != 0; }

// p through the 4x4 matrix onto the normalised screen (0..1, y down); false when the point
// lies at or behind the eye, where the division would fling it across the screen.
bool ProjectToScreen(Vector2& out, const Vector3& p, const Matrix44& m)
{
    // The divide by w gives the perspective: a clip point with x 2, y 1 and w 4 lands at (0.5,
    // 0.25).
    const Vector4 h = TransformPoint(p, m);
    // Written as a negated test so that a NaN w is rejected too. On false, out keeps its old value
    // and must not be read.
    if (!(h.w > kMinClipW)) return false;
    out = Vector2(h.x / h.w, h.y / h.w);
    return true;
}

// Puts the cursor in the same space as ProjectToScreen's results, so the two can be subtracted
// directly.
Vector2 NormalisedCursor() { return NormaliseToDevice(GetCursorClientPosition()); }

// Accepts a null database and gives null for an empty list, so the selection code can pass on a
// missing model unchecked.
KVR_Node* FirstNode(KVR_Database* db)
{
    if (!db || db->m_lists[KVR_LIST_NODES].empty()) return nullptr;
    return static_cast<KVR_Node*>(db->m_lists[KVR_LIST_NODES].front());
}

KVR_Node* LastNode(KVR_Database* db)
{
    if (!db || db->m_lists[KVR_LIST_NODES].empty()) return nullptr;
    return static_cast<KVR_Node*>(db->m_lists[KVR_LIST_NODES].back());
}

// The next mesh of the model's node list after start (before it, backwards), wrapping
// round; start itself comes last. Without a start the walk covers the whole list from
// its first node (forwards) or its last (backwards).
KVR_Mesh* StepMesh(KVR_Database* model, KVR_Node* start, bool forward)
{
    KVR_Node* first = FirstNode(model);
    if (!first) return nullptr;
    KVR_Node* last = LastNode(model);
    // A node of another database would never lead back to the start.
    if (start && start->m_database != model) start = nullptr;
    // The walk steps before it looks, so it has to begin one place outside the range. With nodes
    // A, B, C forwards, no start means beginning at C and visiting A, B, C; a start of B visits C,
    // A, B.
    if (!start) start = forward ? last : first;
    auto step = [&](KVR_Node* n) {
        KVR_Node* s = static_cast<KVR_Node*>(forward ? n->GetNextNode() : n->GetPreviousNode());
        return s ? s : (forward ? first : last);
    };
    // The node count limits the walk to one round, so a list without a mesh ends in null instead
    // of circling.
    const size_t count = model->m_lists[KVR_LIST_NODES].size();
    KVR_Node* n = start;
    for (size_t i = 0; i < count; ++i) {
        n = step(n);
        // The list mixes meshes with other nodes, and the cast filters them. It comes before the
        // test against start, so a start that is the model's sole mesh is found again.
        if (auto* mesh = dynamic_cast<KVR_Mesh*>(n)) return mesh;
        if (n == start) break;
    }
    return nullptr;
}

// Projects the vertices of one mesh of an instance, and tells which lie under the brush.
class VertexProjector {
public:
    // Cursor and matrix are taken once here, so a loop over many vertices measures them all
    // against the same moment. Make a new projector after the cursor, the camera or the mesh has
    // moved.
    VertexProjector(KVR_Tool_Instance* instance, KVR_Mesh* mesh, const KVR_Camera& camera)
        : m_mesh(mesh), m_cursor(NormalisedCursor())
    {
        Matrix34 world;
        instance->GetNodeWorldMatrix(world, mesh);
        // One combined matrix takes a vertex from mesh space straight to clip space, which saves a
        // second transform per vertex.
        Matrix44::MultiplyMatrix34(m_to_clip, camera.m_world_to_clip, world);
    }

    bool Project(Vector2& out, u32 vertex) const
    {
        // Guards the position array for the methods below, which all reach it through here; an
        // index past the end counts as a vertex without a screen position.
        if (!m_mesh->m_positions || vertex >= m_mesh->m_vertex_count) return false;
        return ProjectToScreen(out, m_mesh->m_positions[vertex], m_to_clip);
    }
    // Squared screen distance to the cursor; false for a vertex without a screen position.
    bool CursorDistanceSquared(f32& out, u32 vertex) const
    {
        Vector2 s;
        if (!Project(s, vertex)) return false;
        // Left squared because finding the nearest vertex needs only the order of distances;
        // InBrush takes the root itself.
        out = (s - m_cursor).LengthSquared();
        return true;
    }
    bool InBrush(u32 vertex, f32 brush) const
    {
        f32 d2 = 0.0f;
        // The brush is a radius in fractions of the screen, not pixels. The comparison is strict,
        // so a brush of 0 catches nothing, not even a vertex exactly under the cursor.
        return CursorDistanceSquared(d2, vertex) && std::sqrt(d2) < brush;
    }

private:
    KVR_Mesh* m_mesh;
    Vector2 m_cursor;
    Matrix44 m_to_clip{};
};

KVR_TextureMaterial* EngineMaterial(int index)
{
    return g_graphics_engine ? g_graphics_engine->GetMaterial(index) : nullptr;
}

// The world x and y at the depth under a client pixel (the cursor's formula for any point).
Vector2 PixelToWorld(const Vector2& pixel, f32 depth)
{
    const Vector2 p = NormaliseToDevice(pixel);
    const f32 n = (g_tool && g_tool->m_camera) ? g_tool->m_camera->m_near : 1.0f;
    // Similar triangles: the offset from the screen centre grows by depth over near distance, and
    // y changes sign because screen y runs down. At p = (0.75, 0.5), depth 20 and near 2 give x =
    // 0.25 * 20 / 2 = 2.5 and y = 0.
    return {(p.x - 0.5f) * depth / n, -(p.y - 0.5f) * depth / n};
}

}  // namespace

bool IsMouseInputReady()
{
    // Device creation and mode changes clear the engine's active flag and leave head 0
    // without a ready device until they are done.
    KVR_GraphicsEngine* engine = g_graphics_engine;
    // The null test comes first, and OnMouseDrag relies on it: once this returns true it uses the
    // engine pointer without testing it again.
    return engine && engine->m_active && engine->IsDeviceReady(0);
}

// ==================================================================== selection

KVR_Node* KVR_Tool::GetSelectedNode() { return m_selected_node ? m_selected_node.get() : SelectNextNode(); }

// Not a plain getter: with no mesh selected it runs SelectNextMesh, which also resizes and clears
// the vertex flags.
KVR_Mesh* KVR_Tool::GetSelectedMesh() { return m_selected_mesh ? m_selected_mesh.get() : SelectNextMesh(); }

KVR_Node* KVR_Tool::SelectNextNode()
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    KVR_Database* model = current ? current->m_model.get() : nullptr;
    KVR_Node* next = nullptr;
    // A node left over from another model is not stepped from; the selection then restarts at the
    // current model's first node.
    if (m_selected_node && m_selected_node->m_database == model)
        next = static_cast<KVR_Node*>(m_selected_node->GetNextNode());
    // Handles both the wrap past the last node and the first selection. For an empty model this is
    // null, and the selection becomes null with it.
    if (!next) next = FirstNode(model);
    m_selected_node = next;
    return next;
}

KVR_Node* KVR_Tool::SelectPreviousNode()
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    KVR_Database* model = current ? current->m_model.get() : nullptr;
    KVR_Node* previous = nullptr;
    if (m_selected_node && m_selected_node->m_database == model)
        previous = static_cast<KVR_Node*>(m_selected_node->GetPreviousNode());
    // The mirror of SelectNextNode: stepping back from the first node, or having no usable
    // selection, leads to the last node.
    if (!previous) previous = LastNode(model);
    m_selected_node = previous;
    return previous;
}

KVR_Mesh* KVR_Tool::SelectNextMesh()
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    m_selected_mesh = StepMesh(current ? current->m_model.get() : nullptr, m_selected_mesh, true);
    // The flags are indexed by vertex, so they must match the new mesh in length. They are cleared
    // even when the step wraps round to the same mesh.
    m_vertex_selected.assign(m_selected_mesh ? m_selected_mesh->m_vertex_count : 0, 0);
    return m_selected_mesh;
}

KVR_Mesh* KVR_Tool::SelectPreviousMesh()
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    m_selected_mesh = StepMesh(current ? current->m_model.get() : nullptr, m_selected_mesh, false);
    // Same reset as in SelectNextMesh: flags of the mesh just left would otherwise mark unrelated
    // vertices here.
    m_vertex_selected.assign(m_selected_mesh ? m_selected_mesh->m_vertex_count : 0, 0);
    return m_selected_mesh;
}

// ==================================================================== picking

void KVR_Tool::PickInstance()
{
    if (!m_camera) return;
    const Vector2 cursor = NormalisedCursor();
    f32 best = 1e30f;
    // Starting from the current instance keeps it selected when no instance has a screen position.
    auto nearest = m_current;
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it) {
        Vector2 s;
        // An instance is judged by its origin alone, not by its box or meshes, so a click on the
        // edge of a large object may pick a neighbour whose origin is closer.
        if (!ProjectToScreen(s, (*it)->m_placement.GetTranslation(), m_camera->m_world_to_clip)) continue;
        const f32 d2 = (s - cursor).LengthSquared();
        if (d2 < best) {
            best = d2;
            nearest = it;
        }
    }
    // Also when nothing changed: the selection always starts again.
    SetCurrent(nearest);
}

KVR_Node* KVR_Tool::PickNode()
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    if (!current || !current->m_model || !m_camera) return nullptr;
    const Vector2 cursor = NormalisedCursor();
    f32 best = 1e30f;
    KVR_Node* nearest = nullptr;
    for (KVR_DatabaseElement* element : current->m_model->m_lists[KVR_LIST_NODES]) {
        auto* node = static_cast<KVR_Node*>(element);
        Vector3 p;
        // The world position depends on the instance as well as the node, since the model's nodes
        // store no placement of their own instance.
        current->GetNodeWorldPosition(p, node);
        Vector2 s;
        if (!ProjectToScreen(s, p, m_camera->m_world_to_clip)) continue;
        const f32 d2 = (s - cursor).LengthSquared();
        // Strictly less, so of two nodes at the same screen distance the earlier in the list wins.
        if (d2 < best) {
            best = d2;
            nearest = node;
        }
    }
    // Null when no node could be projected. The pick is just returned; m_selected_node is left
    // alone.
    return nearest;
}

bool KVR_Tool::IsVertexInBrush(KVR_Tool_Instance* instance, KVR_Mesh* mesh, f32 brush, i32 vertex)
{
    // A negative vertex must go before the cast below, which would turn it into a huge unsigned
    // index.
    if (!instance || !mesh || !m_camera || vertex < 0) return false;
    return VertexProjector(instance, mesh, *m_camera).InBrush(static_cast<u32>(vertex), brush);
}

// Writes flag to the vertices under the brush and leaves the others as they are, so repeated
// strokes add up; a flag of 0 unmarks.
void KVR_Tool::MarkVerticesInBrush(KVR_Tool_Instance* instance, KVR_Mesh* mesh, u8 flag)
{
    if (!instance || !mesh || !m_camera) return;
    const VertexProjector projector(instance, mesh, *m_camera);
    // The flags may have been made for an earlier size of the mesh.
    const u32 n = std::min<u32>(static_cast<u32>(m_vertex_selected.size()), mesh->m_vertex_count);
    for (u32 i = 0; i < n; ++i)
        if (projector.InBrush(i, m_brush)) m_vertex_selected[i] = flag;
}

i32 KVR_Tool::PickVertex(KVR_Tool_Instance* instance, KVR_Mesh* mesh)
{
    if (!instance || !mesh || !m_camera) return -1;
    const VertexProjector projector(instance, mesh, *m_camera);
    f32 best = 1e30f;
    // Stays -1 when the mesh has no vertex with a screen position, a value the vertex methods here
    // reject.
    i32 nearest = -1;
    for (u32 i = 0; i < mesh->m_vertex_count; ++i) {
        f32 d2 = 0.0f;
        if (projector.CursorDistanceSquared(d2, i) && d2 < best) {
            best = d2;
            nearest = static_cast<i32>(i);
        }
    }
    return nearest;
}

// ==================================================================== editing

Vector3 KVR_Tool::GetKeyboardMove()
{
    // Opposite keys add up to zero, so holding left and right together gives no sideways move.
    Vector3 m{0.0f, 0.0f, 0.0f};
    if (KeyHeld(win::VK_LEFT)) m.x -= 0.6f;
    if (KeyHeld(win::VK_RIGHT)) m.x += 0.6f;
    if (KeyHeld(win::VK_UP)) m.y += 0.6f;
    if (KeyHeld(win::VK_DOWN)) m.y -= 0.6f;
    if (KeyHeld('A')) m.z += 1.8f;
    if (KeyHeld('Z')) m.z -= 1.8f;
    // Mouse depth joins the keys before scaling, while mouse x and y are added unscaled at the
    // end, being already world distances at the dragged object's depth.
    const f32 z = m.z + m_move.z;
    // Nodes near the world origin are small details: finer steps.
    f32 s = 1.0f;
    if (KVR_Tool_Instance* current = GetCurrentInstance()) {
        if (KVR_Node* node = GetSelectedNode()) {
            Vector3 p;
            current->GetNodeWorldPosition(p, node);
            // With the selected node 15 units from the origin, the right arrow gives 0.06 instead
            // of 0.6, and a mouse depth move of 3 becomes 0.3.
            if (p.Length() < 20.0f) s = 0.1f;
        }
    }
    return {s * m.x + m_move.x, s * m.y + m_move.y, s * z};
}

// The moves act on the current instance but the bounds are recalculated for the argument's model,
// so the two must agree for the bounds to follow the edit.
void KVR_Tool::Edit(KVR_Tool_Instance* instance)
{
    ++g_edit_counter;
    // Model bounds are refreshed on every 50th call only, so they can lag behind an edit for up to
    // 49 calls.
    const bool boundsDue = g_edit_counter % 50 == 0;
    switch (GetSelectionMode()) {
    case 0: MoveInstance(true); break;
    case 1:
        MoveNode();
        if (boundsDue && instance && instance->m_model) instance->m_model->CalculateBounds();
        break;
    case 2: {
        // Fetched before the flags are measured, because selecting a mesh here replaces
        // m_vertex_selected.
        KVR_Mesh* mesh = GetSelectedMesh();
        if (mesh && instance) {
            Matrix34 world;
            instance->GetNodeWorldMatrix(world, mesh);
            const u32 n = std::min<u32>(static_cast<u32>(m_vertex_selected.size()), mesh->m_vertex_count);
            f32 sum = 0.0f;
            u32 selected = 0;
            for (u32 i = 0; i < n; ++i) {
                if (!m_vertex_selected[i]) continue;
                sum += TransformPoint(mesh->m_positions[i], world).z;
                ++selected;
            }
            if (selected > 0) {
                const f32 depth = sum / static_cast<f32>(selected);
                for (u32 i = 0; i < n; ++i)
                    if (m_vertex_selected[i]) MoveVertex(depth, static_cast<i32>(i));
                // Moving vertices leaves normals and mesh bounds stale until this runs. Since 50
                // is a multiple of 5, they are fresh again just before the model's bounds are
                // recalculated below.
                if (g_edit_counter % 5 == 0) mesh->Update(KVR_MESH_UPDATE_NORMALS | KVR_MESH_UPDATE_BOUNDS);
            }
        }
        // The mouse's rotation still turns the whole object.
        MoveInstance(false);
        if (boundsDue && instance && instance->m_model) instance->m_model->CalculateBounds();
        break;
    }
    default: break;
    }
}

void KVR_Tool::MoveInstance(bool withKeys)
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    if (!current) return;
    // Vertex editing passes withKeys as false, since there the keys and the mouse move already go
    // to the marked vertices and would shift the object as well.
    if (withKeys) current->SetPosition(current->m_placement.GetTranslation() + GetKeyboardMove());
    current->ApplyRotation(m_rotation);
}

void KVR_Tool::MoveNode()
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    if (!current) return;
    KVR_Node* node = GetSelectedNode();
    if (!node) return;
    if (!node->m_parent) {
        // The root carries the whole model: turn the object instead.
        current->ApplyRotation(m_rotation);
        return;
    }
    Matrix34 parent;
    current->GetNodeWorldMatrix(parent, node->m_parent);
    Matrix34 toParent;
    // Takes world space back to the parent's space. A rigid inverse holds for rotation and
    // translation only, so the parent's world matrix must carry no scale.
    toParent.RigidInverse(parent);

    // Must be read before the translation is zeroed below, or the node's offset from its parent
    // would be lost.
    Vector3 t = node->m_local.GetTranslation();
    // The move is in world axes but the offset is in the parent's, so it is turned first; as a
    // direction it takes no translation.
    t += TransformDirection(GetKeyboardMove(), toParent);

    // Turned about its own origin in world axes: the world rotation of the node without
    // its offset, the frame's rotation, then back into the parent's frame.
    node->EditLocalMatrix().SetTranslation(0.0f, 0.0f, 0.0f);
    // The local matrix was just edited, so cached matrices of this node and those below it no
    // longer hold; the world matrix is read right after.
    node->ClearMatrixCacheTree();
    Matrix34 world;
    current->GetNodeWorldMatrix(world, node);
    Matrix34 local;
    // The rotation stands on the right of the world matrix, so it turns about the world's axes and
    // not the node's own.
    Matrix34::Multiply(local, world, m_rotation);
    Matrix34::Multiply(local, local, toParent);
    node->SetMatrix(local);
    // Overwrites whatever translation the products left in local, so it has to follow SetMatrix.
    node->EditLocalMatrix().SetTranslation(t);
    node->ClearMatrixCacheTree();
}

void KVR_Tool::MoveVertex(f32, i32 vertex)
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    KVR_Mesh* mesh = m_selected_mesh;
    if (!current || !mesh || !mesh->m_positions || vertex < 0 || static_cast<u32>(vertex) >= mesh->m_vertex_count)
        return;
    const Vector3 m = GetKeyboardMove();
    // Skips the matrix work when nothing moves, which matters because Edit calls this for each
    // marked vertex.
    if (m == ZERO_VECTOR3) return;
    Matrix34 world;
    current->GetNodeWorldMatrix(world, mesh);
    Matrix34 toMesh;
    toMesh.RigidInverse(world);
    // The world move is turned into the mesh's axes before it is added. Normals and bounds are not
    // touched here; Edit refreshes them at intervals.
    mesh->m_positions[vertex] += TransformDirection(m, toMesh);
}

// ==================================================================== overlay

void KVR_Tool::DrawSelectionOverlay()
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    if (!current || !m_camera) return;
    Vector3 box[2];
    current->GetBoundingBox(box);
    m_camera->DrawBox3D(box[0].x, box[0].y, box[0].z, box[1].x, box[1].y, box[1].z, current->m_placement,
                        KVR_Colour(0.0f, 0.0f, 0.5f));
    // Without the advanced setting the overlay ends with the bounding box, and no node or mesh
    // gets selected by drawing it.
    if (!m_advanced) return;

    const i32 mode = GetSelectionMode();
    // Picked anew on each draw as a preview: magenta axes show what PickNode would return under
    // the cursor now.
    KVR_Node* nearest = mode == 1 ? PickNode() : nullptr;
    if (nearest) DrawNodeAxes(current, nearest, KVR_Colour::Magenta, KVR_Colour::Magenta, KVR_Colour::Magenta);
    if (KVR_Node* node = GetSelectedNode())
        DrawNodeAxes(current, node, KVR_Colour::Green, KVR_Colour::Yellow, KVR_Colour::Red);

    KVR_Mesh* mesh = GetSelectedMesh();
    if (!mesh) return;
    const u32 n = std::min<u32>(static_cast<u32>(m_vertex_selected.size()), mesh->m_vertex_count);
    for (u32 i = 0; i < n; ++i)
        if (m_vertex_selected[i]) DrawVertexMarker(current, mesh, static_cast<i32>(i), KVR_Colour::Magenta);
    if (mode != 2) return;
    // Uses the same test and radius as MarkVerticesInBrush, so the cyan markers show which
    // vertices a stroke would reach.
    const VertexProjector projector(current, mesh, *m_camera);
    for (u32 i = 0; i < mesh->m_vertex_count; ++i)
        if (projector.InBrush(i, m_brush)) DrawVertexMarker(current, mesh, static_cast<i32>(i), KVR_Colour::Cyan);
    KVR_Device* device = g_graphics_engine ? g_graphics_engine->m_devices[0] : nullptr;
    // The brush is a fraction of the screen in both directions, so in pixels it is an ellipse:
    // 0.05 on 1600 by 900 gives radii of 80 and 45.
    if (device) DrawBrush(Vector2(device->m_width * m_brush, device->m_height * m_brush));
}

void KVR_Tool::DrawNodeAxes(KVR_Tool_Instance* instance, KVR_Node* node, const KVR_Colour& c1, const KVR_Colour& c2,
                            const KVR_Colour& c3)
{
    KVR_TextureMaterial* material = EngineMaterial(KVR_MATERIAL_DEFAULT);
    if (!instance || !node || !m_camera || !material) return;
    Matrix34 world;
    instance->GetNodeWorldMatrix(world, node);
    const Vector3 origin = world.GetTranslation();
    // The rows of the world matrix are the node's axes. The colours follow the order row 1, row 2,
    // row 0, so the selected node shows green, yellow and red in that order.
    m_camera->DrawLine3D(origin, origin + world.GetRow(1) * 8.0f, c1, material);
    m_camera->DrawLine3D(origin, origin + world.GetRow(2) * 8.0f, c2, material);
    m_camera->DrawLine3D(origin, origin + world.GetRow(0) * 8.0f, c3, material);
}

void KVR_Tool::DrawBrush(const Vector2& radii)
{
    DrawEllipse2D(m_camera, GetCursorClientPosition(), radii, 10, KVR_Colour::Cyan,
                  EngineMaterial(KVR_MATERIAL_ADDITIVE));
}

void KVR_Tool::DrawVertexMarker(KVR_Tool_Instance* instance, KVR_Mesh* mesh, i32 vertex, const KVR_Colour& colour)
{
    if (!instance || !mesh || !m_camera || !mesh->m_positions || vertex < 0 ||
        static_cast<u32>(vertex) >= mesh->m_vertex_count)
        return;
    Matrix34 world;
    instance->GetNodeWorldMatrix(world, mesh);
    const Vector3 p = TransformPoint(mesh->m_positions[vertex], world);
    // Tested before WorldToScreen with the same limit as ProjectToScreen, so a vertex behind the
    // eye gets no marker.
    if (!(TransformPoint(p, m_camera->m_world_to_clip).w > kMinClipW)) return;
    Vector2 screen;
    m_camera->WorldToScreen(screen, p);
    m_camera->DrawCircle2D(screen, 5.0f, 10, colour, EngineMaterial(KVR_MATERIAL_ADDITIVE));
}

void DrawEllipse2D(KVR_Camera* camera, const Vector2& centre, const Vector2& radii, i32 n, const KVR_Colour& colour,
                   KVR_TextureMaterial* material)
{
    if (!camera) return;
    // Fewer than four sides would not resemble an ellipse, and a count of zero would divide by
    // zero in the step.
    if (n < 4) n = 4;
    // The earlier rounding mode is put back at the end, so a return added in between would leave
    // the changed mode in force.
    const u32 previous = SetFPURounding(0x800);
    const f32 step = 2.0f * kPi / static_cast<f32>(n);
    f32 angle = 0.0f;
    Vector2 from = centre + Vector2(radii.x * std::cos(angle), radii.y * std::sin(angle));
    for (i32 k = 0; k < n; ++k) {
        angle += step;
        // With n = 4 and radii 80 and 45 the points are (80, 0), (0, 45), (-80, 0), (0, -45) and
        // (80, 0) around the centre; the last one closes the outline.
        const Vector2 to = centre + Vector2(radii.x * std::cos(angle), radii.y * std::sin(angle));
        camera->DrawLine2D(from, to, colour, material);
        from = to;
    }
    SetFPURounding(previous);
}

void KVR_Tool::UpdateViewportBorder(KVR_Camera* camera)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    KVR_Device* device = engine ? engine->m_devices[engine->m_current_head] : nullptr;
    if (!camera || !device) return;
    // Grows by one pixel per call while the key is held, so the speed follows the call rate.
    if (KeyHeld(kPrintScreen)) m_border = std::min(m_border + 1.0f, device->m_height * 0.5f);
    if (KeyHeld(win::VK_DELETE)) m_border = std::max(m_border - 1.0f, 0.0f);
    // Edges are pixel positions counted from 0, hence the 1 taken off: a border of 10 on 1600 by
    // 900 gives 10, 10, 1589, 889.
    const float viewport[4] = {m_border, m_border, device->m_width - 1.0f - m_border,
                               device->m_height - 1.0f - m_border};
    camera->SetViewport(viewport);
    if (m_border > 0.0f) {
        const KVR_Colour green = KVR_Colour::Green;
        device->DrawRectangleOutline(viewport[0], viewport[1], viewport[2], viewport[3], 0.0f, &green);
    }
}

void KVR_Tool::DrawSelectedMeshBlinking()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    KVR_Tool_Instance* current = GetCurrentInstance();
    if (!engine || !current) return;
    KVR_Mesh* mesh = GetSelectedMesh();
    if (!mesh) return;
    // Halving the time makes one unit of t two seconds long. At 2.6 s, t is 1.3 and its fraction
    // 0.3 selects wireframe; at 3.4 s the fraction is 0.7 and the mesh keeps its own material.
    const f32 t = engine->GetTime() * 0.5f;
    KVR_TextureMaterial* own = mesh->m_texture_material;
    // Wireframe for the first second of every two.
    if (t - std::floor(t) < 0.5f) {
        engine->m_render_mode = 0;
        mesh->m_texture_material = engine->GetMaterial(KVR_MATERIAL_WIREFRAME);
    }
    engine->m_team_colour = current->m_team_colour;
    Matrix34 world;
    current->GetNodeWorldMatrix(world, mesh);
    mesh->DrawWithMatrix(world);
    // The material belongs to the mesh and not to this draw, so it must be restored or the mesh
    // would stay in wireframe.
    mesh->m_texture_material = own;
    engine->m_render_mode = 3;
}

// ==================================================================== mouse

void KVR_Tool::OnMouseDrag(win::WPARAM buttons, const Vector2& delta)
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    // With Shift or Control held the drag is ignored, and m_move and m_rotation keep their values.
    if (!current || (buttons & (win::MK_SHIFT | win::MK_CONTROL))) return;
    if (!IsMouseInputReady()) return;
    KVR_GraphicsEngine* engine = g_graphics_engine;

    f32 depth = current->m_placement.GetTranslation().z;
    const i32 mode = GetSelectionMode();
    if (mode == 1 || mode == 2) {
        // Below object level the drag should track the node, so its depth replaces the instance's
        // when converting pixels to world units.
        if (KVR_Node* node = GetSelectedNode()) {
            Vector3 p;
            depth = current->GetNodeWorldPosition(p, node).z;
        }
    }
    // Cleared first, because the branches below set only some components and a change of button
    // would otherwise carry the old move along.
    m_move = Vector3{0.0f, 0.0f, 0.0f};
    const bool left = (buttons & win::MK_LBUTTON) != 0;
    const bool right = (buttons & win::MK_RBUTTON) != 0;
    const bool middle = (buttons & win::MK_MBUTTON) != 0;
    // Tested before the single buttons, or holding both would count as a left drag. Dragging up by
    // 10 pixels gives a z move of 3.
    if ((left && right) || middle) {
        m_move.z = -delta.y * 0.3f;
    } else if (left) {
        if (engine->m_fps > 0.0f) {
            m_rotation = Trackball(-delta.x, delta.y, 150.0f);
            // Spinning, when it is switched on, goes on with the drag's motion per second.
            f32 angles[3];
            MatrixToEuler(angles, m_rotation);
            // Per-frame angles times frames per second give a rate: 0.02 per frame at 60 fps
            // becomes 1.2 per second.
            current->m_spin_rates = Vector3(angles[0], angles[1], angles[2]) * engine->m_fps;
        }
    } else if (right) {
        const Vector2 world = MouseDeltaToWorld(delta, depth);
        m_move.x = world.x;
        m_move.y = world.y;
    }
}

Vector2 MouseDeltaToWorld(const Vector2& delta, f32 depth)
{
    const Vector2 cursor = GetCursorClientPosition();
    // Subtracting the cursor's previous place cancels the offset from the centre. A drag of 0.01
    // of the screen right and down, at depth 10 with near 1, gives (0.1, -0.1).
    return PixelToWorld(cursor, depth) - PixelToWorld(cursor - delta, depth);
}

void MatrixToEuler(f32 angles[3], const Matrix34& m)
{
    // Rounding can put an element of a rotation just past 1, where asin and acos give NaN.
    auto unit = [](f32 v) { return std::clamp(v, -1.0f, 1.0f); };
    const f32 b = std::asin(unit(-m.m[7]));
    const f32 cb = std::cos(b);
    f32 a = 0.0f, c = 0.0f;
    // Near a quarter turn of b the cosine approaches zero and the divisions lose meaning, so a and
    // c stay 0 and b alone carries the rotation.
    if (std::fabs(cb) >= 0.001f) {
        a = std::acos(unit(m.m[4] / cb));
        c = std::asin(unit(m.m[6] / cb));
    }
    // The results are radians scaled by 0.05, not plain angles: with -m.m[7] at 0.5, b is about
    // 0.524 and angles[1] about 0.026.
    angles[0] = a * 0.05f;
    angles[1] = b * 0.05f;
    angles[2] = c * 0.05f;
}
