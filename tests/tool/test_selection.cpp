// Selection, picking and editing: stepping through nodes and meshes, Shift+clicks that
// pick objects, nodes and vertices under the cursor, the keyboard and mouse edits each
// frame applies, the overlay that shows the selection, and an edit that survives saving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "KVR_Stream.h"
#include "SelectionSupport.h"

namespace {

using tool_test::MakeProbe;
using tool_test::Probe;
using tool_test::SelectionTest;

// Returns the first match in list order, so with duplicate names the later nodes are not reachable
// this way. Null means no match, and the callers check for it before use.
KVR_Node* NodeNamed(KVR_Database* db, const char* name)
{
    for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_NODES])
        if (e->NameMatches(name)) return static_cast<KVR_Node*>(e);
    return nullptr;
}

// Walks n steps from the front of the list; n must be below the list's size, as nothing here
// checks it.
KVR_Node* NthNode(KVR_Database* db, size_t n)
{
    auto it = db->m_lists[KVR_LIST_NODES].begin();
    std::advance(it, n);
    return static_cast<KVR_Node*>(*it);
}

// Counts the messages that contain the text, not its occurrences: a message that holds it twice
// counts once.
size_t ErrorsContaining(const char* text)
{
    size_t n = 0;
    for (const std::string& e : kvr_test::Messages().errors)
        if (e.find(text) != std::string::npos) ++n;
    return n;
}

// Compares the distance between the points, so the tolerance applies to the three axes together
// and not to each one.
bool Near(const Vector3& a, const Vector3& b, f32 tolerance = 1e-3f) { return (a - b).Length() <= tolerance; }

// Looks at the nine rotation elements alone. Two matrices that differ in translation still pass,
// so a test that cares about the position has to compare it separately.
bool NearRotation(const Matrix34& a, const Matrix34& b, f32 tolerance = 1e-4f)
{
    for (int i = 0; i < 9; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > tolerance) return false;
    return true;
}

// ==================================================================== stepping

TEST_F(SelectionTest, NodesAndMeshesStepThroughTheModelsNodeListRoundBothEnds)
{
    StartTool();
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    KVR_Database* model = ship->m_model;
    ASSERT_NE(model, nullptr);
    const size_t count = model->m_lists[KVR_LIST_NODES].size();
    // Three nodes are the least that make the second and the last node different ones; with two, a
    // step to the wrong side would go unnoticed.
    ASSERT_GE(count, 3u);
    KVR_Node* first = NthNode(model, 0);
    KVR_Node* last = NthNode(model, count - 1);

    // Asking for the selection selects the first node.
    EXPECT_EQ(tool_->GetSelectedNode(), first);
    EXPECT_EQ(tool_->m_selected_node, first);
    // The walk goes 0, 1, 0, last, 0, so it crosses the end of the list once in each direction.
    EXPECT_EQ(tool_->SelectNextNode(), NthNode(model, 1));
    EXPECT_EQ(tool_->SelectPreviousNode(), first);
    EXPECT_EQ(tool_->SelectPreviousNode(), last);
    EXPECT_EQ(tool_->SelectNextNode(), first);

    // Meshes: the first mesh of the list, then every mesh once before the walk comes round.
    std::vector<KVR_Mesh*> meshes;
    // The node list mixes plain nodes and meshes. The cast gives null for those that are not
    // meshes, and the order of the list is kept, which is the order the steps below must follow.
    for (KVR_DatabaseElement* e : model->m_lists[KVR_LIST_NODES])
        if (auto* mesh = dynamic_cast<KVR_Mesh*>(e)) meshes.push_back(mesh);
    ASSERT_GE(meshes.size(), 3u);
    EXPECT_EQ(tool_->GetSelectedMesh(), meshes.front());
    // The vertex marks belong to the selected mesh, one per vertex, so their number has to change
    // with each selection.
    EXPECT_EQ(tool_->m_vertex_selected.size(), meshes.front()->m_vertex_count);
    std::set<KVR_Mesh*> seen{meshes.front()};
    for (size_t i = 1; i < meshes.size(); ++i) {
        KVR_Mesh* mesh = tool_->SelectNextMesh();
        EXPECT_EQ(mesh, meshes[i]);
        seen.insert(mesh);
    }
    // A set drops repeats, so equal sizes mean that no mesh came up twice before the walk returned
    // to the first.
    EXPECT_EQ(seen.size(), meshes.size());
    EXPECT_EQ(tool_->SelectNextMesh(), meshes.front()) << "round to the first";
    EXPECT_EQ(tool_->SelectPreviousMesh(), meshes.back()) << "round to the last";
    EXPECT_EQ(tool_->m_vertex_selected.size(), meshes.back()->m_vertex_count);

    // PGUP and PGDN step nodes and meshes in their modes (advanced mode only).
    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->OnKeyDown('N');
    tool_->m_selected_node = first;
    // The next node is reached from the one assigned just above, not from wherever the earlier
    // walk stopped.
    tool_->OnKeyDown(win::VK_NEXT);
    EXPECT_EQ(tool_->m_selected_node, NthNode(model, 1));
    tool_->OnKeyDown(win::VK_PRIOR);
    EXPECT_EQ(tool_->m_selected_node, first);
    tool_->OnKeyDown('M');
    // The last mesh is still selected from the walk above, so one step forward wraps round to the
    // first.
    tool_->OnKeyDown(win::VK_NEXT);
    EXPECT_EQ(tool_->m_selected_mesh, meshes.front());
    EXPECT_EQ(tool_->GetCurrentInstance(), ship) << "the object stays";
}

// With a single mesh a step in either direction comes back to the same one. The marks are cleared
// all the same, so stepping counts as a new selection even when the mesh does not change.
TEST_F(SelectionTest, AOneMeshModelKeepsItsMeshAndAModelWithoutMeshesSelectsNone)
{
    StartTool();
    Probe probe = MakeProbe();
    PlaceProbe(probe, {0.0f, 0.0f, 60.0f});
    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->OnKeyDown('M');
    ASSERT_EQ(tool_->GetSelectedMesh(), probe.panel);
    // A mark is set before each step, because without it the check for cleared marks would hold
    // even if stepping did nothing.
    tool_->m_vertex_selected[2] = 1;
    tool_->OnKeyDown(win::VK_NEXT);
    EXPECT_EQ(tool_->m_selected_mesh, probe.panel);
    EXPECT_EQ(tool_->m_vertex_selected, std::vector<u8>(4, 0));
    tool_->m_vertex_selected[1] = 1;
    tool_->OnKeyDown(win::VK_PRIOR);
    EXPECT_EQ(tool_->m_selected_mesh, probe.panel);
    EXPECT_EQ(tool_->m_vertex_selected, std::vector<u8>(4, 0));

    // Nodes but no mesh: nothing to select, no markers and no brush, and no click marks.
    Probe bare = MakeProbe(false);
    PlaceProbe(bare, {0.0f, 0.0f, 60.0f});
    // Both the plain question and a step have to cope with a node list that holds no mesh: they
    // return null, and the walk must end rather than circle in search of one.
    EXPECT_EQ(tool_->GetSelectedMesh(), nullptr);
    EXPECT_EQ(tool_->SelectPreviousMesh(), nullptr);
    EXPECT_TRUE(tool_->m_vertex_selected.empty());
    ShiftClick({320.0f, 240.0f});
    EXPECT_TRUE(tool_->m_vertex_selected.empty());
    // Empties the record so that what is read below comes from this one overlay call and not from
    // frames or clicks before it.
    Head0()->Clear();
    tool_->DrawSelectionOverlay();
    for (const kvr_test::DeviceCall* c : Head0()->Calls("DrawPolyline")) {
        EXPECT_NE(c->colour, KVR_Colour::Cyan);
        EXPECT_NE(c->colour, KVR_Colour::Magenta);
    }
    EXPECT_TRUE(kvr_test::Messages().errors.empty());
}

// The selected node and mesh are raw pointers into the current object's model. Each way of
// changing the current object is tried in turn, with a fresh selection before each, since a
// pointer left over would refer to another object's model or to one that is gone.
TEST_F(SelectionTest, NoSelectionOutlivesTheObjectItPointsInto)
{
    StartTool();
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    // Sets a node, a mesh and a vertex mark, so that each of the three has something to lose. The
    // ship is made current first because GetSelectedMesh answers for the current object and sizes
    // the marks, which the last line writes to.
    auto selectInShip = [&] {
        tool_->SetCurrent(std::find(tool_->m_instances.begin(), tool_->m_instances.end(), ship));
        tool_->m_selected_node = ship->m_model->m_root;
        tool_->GetSelectedMesh();
        ASSERT_NE(tool_->m_selected_mesh, nullptr);
        tool_->m_vertex_selected[0] = 1;
    };
    // True when the three parts of the selection are gone together; one of them left over is
    // enough to fail.
    auto cleared = [&] {
        return tool_->m_selected_node == nullptr && tool_->m_selected_mesh == nullptr &&
            tool_->m_vertex_selected.empty();
    };
    selectInShip();
    tool_->OnKeyDown(win::VK_NEXT);
    EXPECT_TRUE(cleared()) << "PGDN";
    selectInShip();
    tool_->OnKeyDown(win::VK_PRIOR);
    EXPECT_TRUE(cleared()) << "PGUP";
    selectInShip();
    // Picking the object that is already current still drops the selection inside it, so a pick
    // always starts from nothing selected.
    ShiftClick(PixelOf(ship->m_placement.GetTranslation()));
    EXPECT_EQ(tool_->GetCurrentInstance(), ship);
    EXPECT_TRUE(cleared()) << "a pick of the same object";
    selectInShip();
    // An object without a model: nothing of the ship may stay selected, and editing the
    // new object reports nothing.
    KVR_Tool_Instance* empty = tool_->PlaceObject(nullptr);
    EXPECT_TRUE(cleared()) << "placing";
    tool_->OnKeyDown(win::VK_F1 + 1);
    for (u16 mode : {u16('O'), u16('N'), u16('M')}) {
        tool_->OnKeyDown(mode);
        tool_->Edit(empty);
        tool_->DrawSelectionOverlay();
    }
    EXPECT_EQ(tool_->GetSelectedNode(), nullptr);
    EXPECT_TRUE(kvr_test::Messages().errors.empty()) << kvr_test::Messages().errors.front();
    // Deleting makes the newest left current, with nothing selected.
    tool_->OnKeyDown('O');
    selectInShip();
    tool_->DeleteCurrentInstance(false);
    EXPECT_TRUE(cleared()) << "deleting";
}

// ==================================================================== picking

TEST_F(SelectionTest, ShiftClickPicksTheObjectUnderTheCursorAndIgnoresObjectsBehindTheEye)
{
    StartTool();
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    KVR_Tool_Instance* light = tool_->m_instances.back();
    const Vector3 at = light->m_placement.GetTranslation();
    // The mirror image of the light behind the eye projects onto the same screen point.
    KVR_Tool_Instance* behind = tool_->PlaceObject(nullptr);
    behind->SetPosition(-at);
    const Vector4 h = TransformPoint(-at, tool_->m_camera->m_world_to_clip);
    // A negative w marks a point behind the eye. Dividing by it flips the signs of x and y back:
    // (10, 5, 100) and (-10, -5, -100) both give 0.1 and 0.05. The screen position alone cannot
    // tell the two objects apart, so the picking has to look at the sign of w.
    ASSERT_LT(h.w, 0.0f);
    const Vector2 lightPixel = PixelOf(at);
    EXPECT_NEAR(h.x / h.w * Head0()->m_width, lightPixel.x, 1e-2f);
    EXPECT_NEAR(h.y / h.w * Head0()->m_height, lightPixel.y, 1e-2f);

    // A click without Shift picks nothing.
    Motion(static_cast<int>(lightPixel.x + 0.5f), static_cast<int>(lightPixel.y + 0.5f));
    Button(SDL_BUTTON_LEFT, true, static_cast<int>(lightPixel.x + 0.5f), static_cast<int>(lightPixel.y + 0.5f));
    Button(SDL_BUTTON_LEFT, false, static_cast<int>(lightPixel.x + 0.5f), static_cast<int>(lightPixel.y + 0.5f));
    Dispatch();
    EXPECT_EQ(tool_->GetCurrentInstance(), behind);

    // The light and its mirror image are equally near this pixel, so the light wins just because
    // the one behind the eye is left out.
    ShiftClick(lightPixel);
    EXPECT_EQ(tool_->GetCurrentInstance(), light);
    ShiftClick(PixelOf(logo->m_placement.GetTranslation()));
    EXPECT_EQ(tool_->GetCurrentInstance(), logo);
}

// The cursor is put on the projected position of three different nodes in turn, and each has to
// win over the rest of the ship's nodes.
TEST_F(SelectionTest, ShiftClickInNodeModeSelectsTheNearestNode)
{
    StartTool();
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    ship->SetPosition({0.0f, 0.0f, 120.0f});
    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->OnKeyDown('N');
    for (const char* name : {"hp_gun_l", "hp_gun_r", "navred_l"}) {
        KVR_Node* node = NodeNamed(ship->m_model, name);
        ASSERT_NE(node, nullptr) << name;
        ShiftClick(PixelOfNode(ship, node));
        EXPECT_EQ(tool_->m_selected_node, node) << name;
        // The cursor has not moved since the click, so asking directly must give the node the
        // click selected.
        EXPECT_EQ(tool_->PickNode(), node) << name;
    }
    // Object mode outside advanced mode: the same click picks the object.
    tool_->OnKeyDown(win::VK_F1 + 1);
    KVR_Tool_Instance* light = tool_->m_instances.back();
    ShiftClick(PixelOf(light->m_placement.GetTranslation()));
    EXPECT_EQ(tool_->GetCurrentInstance(), light);
}

// Follows the marks through four vertices: a left click sets those under the brush, a right click
// clears them, and the ones outside keep their state. The last part checks mark lists that are
// shorter or longer than the mesh.
TEST_F(SelectionTest, ShiftClicksInMeshModeMarkAndClearTheVerticesUnderTheBrush)
{
    StartTool();
    Probe probe = MakeProbe();
    KVR_Tool_Instance* instance = PlaceProbe(probe, {0.0f, 0.0f, 60.0f});
    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->OnKeyDown('M');
    ASSERT_EQ(tool_->GetSelectedMesh(), probe.panel);

    ShiftClick(PixelOfVertex(instance, probe.panel, 2));
    EXPECT_EQ(tool_->m_vertex_selected, (std::vector<u8>{0, 0, 1, 0}));
    // The second click adds to the first: vertex 2 stays marked while vertex 0 joins it.
    ShiftClick(PixelOfVertex(instance, probe.panel, 0));
    EXPECT_EQ(tool_->m_vertex_selected, (std::vector<u8>{1, 0, 1, 0}));
    EXPECT_TRUE(tool_->IsVertexInBrush(instance, probe.panel, tool_->m_brush, 0));
    EXPECT_FALSE(tool_->IsVertexInBrush(instance, probe.panel, tool_->m_brush, 1));
    EXPECT_EQ(tool_->PickVertex(instance, probe.panel), 0);

    // A brush as large as the screen takes all; a right click clears under the brush.
    tool_->m_brush = 2.0f;
    ShiftClick({320.0f, 240.0f});
    EXPECT_EQ(tool_->m_vertex_selected, std::vector<u8>(4, 1));
    tool_->m_brush = 0.02f;
    ShiftClick(PixelOfVertex(instance, probe.panel, 3), SDL_BUTTON_RIGHT);
    EXPECT_EQ(tool_->m_vertex_selected, (std::vector<u8>{1, 1, 1, 0}));

    // Flags made for another size of the mesh are used only where both exist.
    tool_->m_brush = 2.0f;
    // Two marks for four vertices: the click covers the whole mesh but may write just the two that
    // exist, and it must not lengthen the list.
    tool_->m_vertex_selected = std::vector<u8>(2, 0);
    ShiftClick({320.0f, 240.0f});
    EXPECT_EQ(tool_->m_vertex_selected, std::vector<u8>(2, 1));
    // Nine marks for four vertices. Editing and drawing run over the same list, and they too have
    // to stop at the mesh's own vertex count.
    tool_->m_vertex_selected = std::vector<u8>(9, 1);
    tool_->m_move = {1.0f, 0.0f, 0.0f};
    tool_->Edit(instance);
    tool_->m_move = {0.0f, 0.0f, 0.0f};
    tool_->DrawSelectionOverlay();
    ShiftClick({320.0f, 240.0f}, SDL_BUTTON_RIGHT);
    // The right click cleared the four marks that have a vertex; the five beyond the mesh keep
    // their 1.
    EXPECT_EQ(tool_->m_vertex_selected, (std::vector<u8>{0, 0, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(kvr_test::Messages().errors.empty());
}

// With the last object deleted there is no current instance, and a click has nothing to pick from.
// Both buttons are tried in the three modes, as each mode takes its own path to the selection.
TEST_F(SelectionTest, ShiftClicksWithoutAnObjectDoNothingInEveryMode)
{
    StartTool();
    while (!tool_->m_instances.empty()) tool_->DeleteCurrentInstance(false);
    ASSERT_EQ(tool_->GetCurrentInstance(), nullptr);
    tool_->OnKeyDown(win::VK_F1 + 1);
    for (u16 mode : {u16('O'), u16('N'), u16('M')}) {
        tool_->OnKeyDown(mode);
        ShiftClick({320.0f, 240.0f});
        ShiftClick({320.0f, 240.0f}, SDL_BUTTON_RIGHT);
        EXPECT_EQ(tool_->GetCurrentInstance(), nullptr);
        EXPECT_EQ(tool_->m_selected_node, nullptr);
        EXPECT_EQ(tool_->m_selected_mesh, nullptr);
        EXPECT_TRUE(tool_->m_vertex_selected.empty());
    }
    EXPECT_TRUE(kvr_test::Messages().errors.empty());
}

// Either one of two flags is enough to block the mouse: the engine's active flag and the device's
// ready flag. Each is switched off alone, and at the end the same click and drag work with both
// on, which shows that the flags were what held them back.
TEST_F(SelectionTest, WhileTheDeviceIsBeingMadeTheMouseNeitherPicksNorDrags)
{
    StartTool();
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    KVR_Tool_Instance* light = tool_->m_instances.back();
    const Vector2 lightPixel = PixelOf(light->m_placement.GetTranslation());
    // A drag turns nothing while the frame rate is zero, so without this the checks for a blocked
    // drag would pass for the wrong reason.
    g_graphics_engine->m_fps = 60.0f;
    // The rotation is reset, then the mouse goes 30 pixels right with the left button held. The
    // result says whether the rotation is still the identity, that is, whether the drag had an
    // effect.
    auto drag = [&] {
        tool_->m_rotation = g_matrix34_identity;
        KVR_Tool::WindowProc(Window(), win::WM_MOUSEMOVE, win::MK_LBUTTON, win::MAKELPARAM(100, 100));
        KVR_Tool::WindowProc(Window(), win::WM_MOUSEMOVE, win::MK_LBUTTON, win::MAKELPARAM(130, 100));
        return !(tool_->m_rotation == g_matrix34_identity);
    };
    struct Case {
        const char* what;
        bool active, ready;
    } cases[] = {{"engine inactive during creation", false, true}, {"device not ready yet", true, false}};
    for (const Case& c : cases) {
        g_graphics_engine->m_active = c.active;
        Head0()->m_ready = c.ready;
        ShiftClick(lightPixel);
        // The click aims at the light, so the logo staying current means that the pick was refused
        // and not that it missed.
        EXPECT_EQ(tool_->GetCurrentInstance(), logo) << c.what;
        EXPECT_FALSE(drag()) << c.what;
    }
    g_graphics_engine->m_active = true;
    Head0()->m_ready = true;
    EXPECT_TRUE(drag());
    ShiftClick(lightPixel);
    EXPECT_EQ(tool_->GetCurrentInstance(), light);
}

// ==================================================================== editing

TEST_F(SelectionTest, KeyboardMovesAreTenTimesFinerForANodeNearTheOrigin)
{
    StartTool();
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    // Far away a key moves by 0.6 across and by three times that, 1.8, in depth. At the origin the
    // same keys give 0.06 and 0.18.
    struct Case {
        SDL_Keycode key;
        f32 z;  // where the ship stands
        Vector3 expected;
    } cases[] = {
        {SDLK_LEFT, 200.0f, {-0.6f, 0.0f, 0.0f}}, {SDLK_RIGHT, 200.0f, {0.6f, 0.0f, 0.0f}},
        {SDLK_UP, 200.0f, {0.0f, 0.6f, 0.0f}},    {SDLK_DOWN, 200.0f, {0.0f, -0.6f, 0.0f}},
        {SDLK_a, 200.0f, {0.0f, 0.0f, 1.8f}},     {SDLK_z, 200.0f, {0.0f, 0.0f, -1.8f}},
        {SDLK_LEFT, 0.0f, {-0.06f, 0.0f, 0.0f}},  {SDLK_a, 0.0f, {0.0f, 0.0f, 0.18f}},
    };
    for (const Case& c : cases) {
        ship->SetPosition({0.0f, 0.0f, c.z});
        // The key is released and dispatched again before the next case; a key left down would add
        // its move to the following one.
        Key(c.key, true);
        Dispatch();
        EXPECT_TRUE(Near(tool_->GetKeyboardMove(), c.expected, 1e-5f)) << SDL_GetKeyName(c.key) << " at " << c.z;
        Key(c.key, false);
        Dispatch();
    }
    // The frame's mouse move: x and y as they are, z scaled with the keys.
    ship->SetPosition({0.0f, 0.0f, 0.0f});
    // Right adds 0.06 to the 1 in x, y stays 2, and z shrinks with the key step near the origin: 3
    // * 0.1 = 0.3.
    tool_->m_move = {1.0f, 2.0f, 3.0f};
    Key(SDLK_RIGHT, true);
    EXPECT_TRUE(Near(tool_->GetKeyboardMove(), {1.06f, 2.0f, 0.3f}, 1e-5f));
    Key(SDLK_RIGHT, false);
    // The move asked for the selected node: the first one is selected now.
    EXPECT_EQ(tool_->m_selected_node, NthNode(ship->m_model, 0));

    // Object mode moves the object by it each frame.
    tool_->m_move = {0.0f, 0.0f, 0.0f};
    // The mouse move is cleared above so that the keys alone act. At this distance two frames move
    // the object by 2 * 0.6 = 1.2.
    ship->SetPosition({0.0f, 0.0f, 200.0f});
    Key(SDLK_UP, true);
    tool_->RenderFrame(0);
    tool_->RenderFrame(0);
    Key(SDLK_UP, false);
    EXPECT_TRUE(Near(ship->m_placement.GetTranslation(), {0.0f, 1.2f, 200.0f}, 1e-4f));
}

// Compares two targets of the same rotation. For the root the turn goes into the object's
// placement; for a child it goes into the node, while the placement stays as it is. The object is
// placed already turned, so mixing up object and world axes would show.
TEST_F(SelectionTest, EditingTheRootTurnsTheObjectAndAChildTurnsAboutItsOwnOrigin)
{
    StartTool();
    Probe probe = MakeProbe();
    KVR_Tool_Instance* instance = PlaceTurnedProbe(probe, 'N');
    Matrix34 turn = g_matrix34_identity;
    turn.RotationZ(0.3f);

    // The root: the whole object turns, the root's own matrix stays.
    tool_->m_selected_node = probe.root;
    const Matrix34 placement = instance->m_placement;
    tool_->m_rotation = turn;
    tool_->Edit(instance);
    // The turn stands on the right of the old placement, which applies it after the object's own
    // rotation and so in world axes. The rotation check ignores the translation, so the next line
    // compares that exactly.
    EXPECT_TRUE(NearRotation(instance->m_placement, placement * turn));
    EXPECT_EQ(instance->m_placement.GetTranslation(), placement.GetTranslation());
    EXPECT_TRUE(probe.root->m_local == g_matrix34_identity);

    // A child turns in world axes about its own origin, which stays where it was.
    tool_->m_selected_node = probe.arm;
    Matrix34 before;
    instance->GetNodeWorldMatrix(before, probe.arm);
    const Matrix34 objectBefore = instance->m_placement;
    // The rotation set for the root is still in place, as Edit does not clear it, so this call
    // applies the same turn to the child.
    tool_->Edit(instance);
    Matrix34 after;
    instance->GetNodeWorldMatrix(after, probe.arm);
    EXPECT_TRUE(NearRotation(after, before * turn));
    EXPECT_TRUE(Near(after.GetTranslation(), before.GetTranslation()));
    EXPECT_TRUE(instance->m_placement == objectBefore);

    // A world move of the child: 5 to the right on screen whatever the object's turn.
    tool_->m_rotation = g_matrix34_identity;
    // The identity rotation above leaves the move alone at work, so the change in position below
    // comes from nothing else.
    tool_->m_move = {5.0f, 0.0f, 0.0f};
    tool_->Edit(instance);
    Vector3 moved;
    instance->GetNodeWorldPosition(moved, probe.arm);
    EXPECT_TRUE(Near(moved, after.GetTranslation() + Vector3(5.0f, 0.0f, 0.0f)));
}

// The arm's parent belongs to a different database than the model it is placed with. Its chain of
// frames therefore leads through the dock to the object, and a world move has to be converted
// through both rotations before it reaches the arm's local matrix.
TEST_F(SelectionTest, ANodeHangingFromANodeOfAnotherDatabaseMovesInTheWorldsAxes)
{
    StartTool();
    Probe probe = MakeProbe();
    // The arm hangs from a dock of another database, itself turned and 30 up.
    KVR_Database* harbour = new KVR_Database("harbour");
    KVR_Node* dock = new KVR_Node(harbour, nullptr, "dock", false);
    Matrix34 dockMatrix = g_matrix34_identity;
    dockMatrix.RotationX(0.5f);
    dockMatrix.SetTranslation(0.0f, 30.0f, 0.0f);
    // The dock is turned about x and the object has a turn of its own, so leaving either out of
    // the conversion would send the arm along a wrong axis.
    dock->SetLocalMatrix(dockMatrix);
    dock->AddChild(probe.arm);
    KVR_Tool_Instance* instance = PlaceTurnedProbe(probe, 'N');
    tool_->m_selected_node = probe.arm;

    Vector3 before;
    instance->GetNodeWorldPosition(before, probe.arm);
    tool_->m_rotation = g_matrix34_identity;
    tool_->m_move = {5.0f, 0.0f, 0.0f};
    tool_->Edit(instance);
    Vector3 moved;
    instance->GetNodeWorldPosition(moved, probe.arm);
    EXPECT_TRUE(Near(moved, before + Vector3(5.0f, 0.0f, 0.0f)));
    // The dock is the arm's frame, not a stranger to the object.
    Matrix34 world;
    instance->GetNodeWorldMatrix(world, dock);
    // The dock has no parent, so its own translation of 30 up, taken through the object's
    // placement, is its world position.
    EXPECT_TRUE(Near(world.GetTranslation(), TransformPoint(Vector3(0.0f, 30.0f, 0.0f), instance->m_placement)));
    EXPECT_TRUE(kvr_test::Messages().errors.empty()) << kvr_test::Messages().errors.front();

    // A node of neither the model nor its frames still is.
    KVR_Node* stranger = new KVR_Node(harbour, nullptr, "buoy", false);
    instance->GetNodeWorldMatrix(world, stranger);
    // Exactly one message: this lookup reports the foreign node, and the lookups of the arm and
    // the dock before it reported nothing.
    EXPECT_EQ(ErrorsContaining("KVR_Instance"), 1u);
}

// Moving vertices and refreshing the mesh run at different rates: the positions change with each
// call of Edit, the bounding box with every fifth. Between refreshes the box may lag behind the
// positions.
TEST_F(SelectionTest, SelectedVerticesMoveEachFrameAndTheMeshIsUpdatedEveryFifth)
{
    StartTool();
    Probe probe = MakeProbe();
    KVR_Tool_Instance* instance = PlaceTurnedProbe(probe, 'M');
    ASSERT_EQ(tool_->GetSelectedMesh(), probe.panel);
    tool_->m_vertex_selected = {1, 0, 1, 0};
    // The positions are copied because Edit writes to the mesh's own array; a pointer would show
    // the moved values on both sides of the comparison.
    const Vector3 start[4] = {probe.panel->m_positions[0], probe.panel->m_positions[1], probe.panel->m_positions[2],
                              probe.panel->m_positions[3]};
    const Vector3 boxMax = probe.panel->m_box_max;
    Matrix34 world;
    // Read once and used throughout: moving vertices changes positions inside the mesh and not the
    // node's matrix.
    instance->GetNodeWorldMatrix(world, probe.panel);
    const Vector3 worldStart = TransformPoint(start[2], world);

    // Right on screen: in the turned mesh that is along its own z.
    tool_->m_move = {3.0f, 0.0f, 0.0f};
    // The counter is global and keeps its value between tests, so it is reset to know which call
    // is the fifth.
    g_edit_counter = 0;
    // Four calls of 3 each add up to 12 to the right in world space, for the marked vertices 0 and
    // 2 alone.
    for (int call = 1; call <= 4; ++call) tool_->Edit(instance);
    EXPECT_TRUE(Near(TransformPoint(probe.panel->m_positions[2], world), worldStart + Vector3(12.0f, 0.0f, 0.0f)));
    EXPECT_TRUE(Near(TransformPoint(probe.panel->m_positions[0], world),
                     TransformPoint(start[0], world) + Vector3(12.0f, 0.0f, 0.0f)));
    EXPECT_EQ(probe.panel->m_positions[1], start[1]);
    EXPECT_EQ(probe.panel->m_positions[3], start[3]);
    // Works out the upper corner of the box afresh from the current positions, taking the largest
    // x, y and z independently of each other.
    auto boxOfPositions = [&] {
        Vector3 m = probe.panel->m_positions[0];
        for (int i = 1; i < 4; ++i) {
            const Vector3& p = probe.panel->m_positions[i];
            m = {std::max(m.x, p.x), std::max(m.y, p.y), std::max(m.z, p.z)};
        }
        return m;
    };
    // Makes sure that the moves really changed the upper corner. If they had not, an old box and a
    // fresh one would look alike and the next check would prove nothing.
    ASSERT_NE(boxOfPositions(), boxMax);
    EXPECT_EQ(probe.panel->m_box_max, boxMax) << "not updated before the fifth call";
    // The fifth call moves the vertices once more before the box is compared, so the refresh has
    // to include this last move.
    tool_->Edit(instance);
    EXPECT_EQ(probe.panel->m_box_max, boxOfPositions());

    // Without a move nothing changes; without a selected vertex neither, but the mouse's
    // rotation still turns the object.
    tool_->m_move = {0.0f, 0.0f, 0.0f};
    const Vector3 kept = probe.panel->m_positions[2];
    tool_->Edit(instance);
    EXPECT_EQ(probe.panel->m_positions[2], kept);
    // With no mark set the move has no target and the vertex stays put, but the rotation is still
    // applied to the object as a whole.
    tool_->m_vertex_selected.assign(4, 0);
    tool_->m_move = {3.0f, 0.0f, 0.0f};
    Matrix34 turn = g_matrix34_identity;
    turn.RotationX(0.2f);
    tool_->m_rotation = turn;
    const Matrix34 placement = instance->m_placement;
    tool_->Edit(instance);
    EXPECT_EQ(probe.panel->m_positions[2], kept);
    EXPECT_TRUE(NearRotation(instance->m_placement, placement * turn));
}

// ==================================================================== mouse drags

TEST_F(SelectionTest, MouseMovesWithButtonsRotateMoveAndPushTheObject)
{
    StartTool();
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    logo->SetPosition({0.0f, 0.0f, 150.0f});
    g_graphics_engine->m_fps = 50.0f;
    const f32 w = Head0()->m_width, h = Head0()->m_height;
    // Across, the distance is the share of the screen the mouse went, times the object's depth of
    // 150; y changes sign because the screen counts downwards. A push uses the vertical way alone
    // at -0.3 per pixel: 10 down gives -3, 20 up gives 6.
    struct Case {
        const char* what;
        win::WPARAM buttons;
        int dx, dy;
        bool turns;
        Vector3 move;
    } cases[] = {
        {"left turns", win::MK_LBUTTON, 12, -5, true, {0.0f, 0.0f, 0.0f}},
        {"right moves across", win::MK_RBUTTON, 32, 24, false, {32.0f / w * 150.0f, -24.0f / h * 150.0f, 0.0f}},
        {"left and right push", win::MK_LBUTTON | win::MK_RBUTTON, 7, 10, false, {0.0f, 0.0f, -3.0f}},
        {"middle pushes", win::MK_MBUTTON, 0, -20, false, {0.0f, 0.0f, 6.0f}},
        {"middle and left push", win::MK_MBUTTON | win::MK_LBUTTON, 3, 10, false, {0.0f, 0.0f, -3.0f}},
        {"Shift blocks", win::MK_LBUTTON | win::MK_SHIFT, 12, -5, false, {0.0f, 0.0f, 0.0f}},
        {"Ctrl blocks", win::MK_RBUTTON | win::MK_CONTROL, 32, 24, false, {0.0f, 0.0f, 0.0f}},
        {"no button", 0, 40, 40, false, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        // What the case before left behind is reset, so that a blocked drag is seen as identity
        // and zero.
        tool_->m_rotation = g_matrix34_identity;
        tool_->m_move = {0.0f, 0.0f, 0.0f};
        logo->m_spin_rates = {0.0f, 0.0f, 0.0f};
        // The first message puts the mouse at a known point whatever the case before left; the
        // second one carries the distance that the expected values are made from.
        KVR_Tool::WindowProc(Window(), win::WM_MOUSEMOVE, c.buttons, win::MAKELPARAM(300, 200));
        KVR_Tool::WindowProc(Window(), win::WM_MOUSEMOVE, c.buttons, win::MAKELPARAM(300 + c.dx, 200 + c.dy));
        EXPECT_TRUE(Near(tool_->m_move, c.move, 1e-4f)) << c.what;
        if (c.turns) {
            EXPECT_TRUE(tool_->m_rotation == Trackball(static_cast<f32>(-c.dx), static_cast<f32>(c.dy), 150.0f))
                << c.what;
            f32 angles[3];
            MatrixToEuler(angles, tool_->m_rotation);
            // The turn belongs to one frame, so the spin rate is its angles times the frame rate
            // of 50. The object goes on spinning at the speed of the drag.
            EXPECT_TRUE(Near(logo->m_spin_rates, Vector3(angles[0], angles[1], angles[2]) * 50.0f, 1e-6f)) << c.what;
            EXPECT_GT(logo->m_spin_rates.Length(), 0.0f) << c.what;
        } else {
            EXPECT_TRUE(tool_->m_rotation == g_matrix34_identity) << c.what;
        }
    }
    // Before the frame rate is known the drag turns nothing.
    g_graphics_engine->m_fps = 0.0f;
    tool_->m_rotation = g_matrix34_identity;
    // The mouse does move here, and with the left button held, so the zero frame rate is what
    // keeps the rotation at the identity.
    KVR_Tool::WindowProc(Window(), win::WM_MOUSEMOVE, win::MK_LBUTTON, win::MAKELPARAM(340, 200));
    EXPECT_TRUE(tool_->m_rotation == g_matrix34_identity);

    // In node mode a move across is taken at the depth of the selected node.
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    ship->SetPosition({0.0f, 0.0f, 200.0f});
    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->OnKeyDown('N');
    KVR_Node* gun = NodeNamed(ship->m_model, "hp_gun_r");
    ASSERT_NE(gun, nullptr);
    tool_->m_selected_node = gun;
    Vector3 p;
    const f32 depth = ship->GetNodeWorldPosition(p, gun).z;
    // The node has to lie clearly nearer or farther than the ship's own 200, otherwise a move
    // taken at the object's depth would pass as well.
    ASSERT_GT(std::fabs(depth - 200.0f), 1.0f);
    KVR_Tool::WindowProc(Window(), win::WM_MOUSEMOVE, win::MK_RBUTTON, win::MAKELPARAM(400, 200));
    // The mouse last stood at 340, so the way to 400 is 60 pixels, scaled by the node's depth.
    EXPECT_NEAR(tool_->m_move.x, 60.0f / w * depth, 1e-4f);
}

// Mouse positions travel as 16-bit halves of one message parameter, where -15 has the same bits as
// 65521. They have to be read as signed numbers, or a drag over the left edge would throw the
// object far to the right.
TEST_F(SelectionTest, ADragPastTheLeftEdgeMovesByTheDistanceTheMouseWent)
{
    StartTool();
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    logo->SetPosition({0.0f, 0.0f, 150.0f});
    Motion(5, 100);
    Button(SDL_BUTTON_RIGHT, true, 5, 100);
    Dispatch();
    Motion(-15, 90);
    Dispatch();
    Button(SDL_BUTTON_RIGHT, false, -15, 90);
    Dispatch();
    EXPECT_EQ(g_mouse_position.current, Vector2(-15.0f, 90.0f));
    // From 5 to -15 is 20 pixels to the left, and from 100 to 90 is 10 up, which is positive in
    // the world.
    EXPECT_NEAR(tool_->m_move.x, -20.0f / Head0()->m_width * 150.0f, 1e-4f);
    EXPECT_NEAR(tool_->m_move.y, 10.0f / Head0()->m_height * 150.0f, 1e-4f);
}

// Several reports can wait in the queue when the loop gets round to it. What counts is the whole
// way since the last read, not the way of the final report.
TEST_F(SelectionTest, ManyMouseReportsBetweenTwoReadsDragAsOne)
{
    StartTool();
    g_graphics_engine->m_fps = 60.0f;
    Motion(300, 200);
    Button(SDL_BUTTON_LEFT, true, 300, 200);
    Dispatch();
    // Ten reports of 3 pixels arrive before the loop reads its queue again.
    for (int i = 1; i <= 10; ++i) Motion(300 + 3 * i, 200);
    // Reset after the reports are queued and before they are read, so the rotation below comes
    // from this one Dispatch.
    tool_->m_rotation = g_matrix34_identity;
    Dispatch();
    // Ten reports of 3 pixels make 30. If the last report alone counted, the result would be a
    // turn by 3.
    EXPECT_TRUE(tool_->m_rotation == Trackball(-30.0f, 0.0f, 150.0f));
    Button(SDL_BUTTON_LEFT, false, 330, 200);
    Dispatch();
}

// ==================================================================== overlay

TEST_F(SelectionTest, TheOverlayShowsTheBoxAxesVertexMarkersAndTheBrush)
{
    StartTool();
    Probe probe = MakeProbe();
    KVR_Tool_Instance* instance = PlaceProbe(probe, {0.0f, 0.0f, 60.0f});
    // Counts the lines of exactly this colour. The parts of the overlay are told apart by colour
    // alone, so two parts that share one are counted together.
    auto lines = [&](const KVR_Colour& colour) {
        int n = 0;
        for (const kvr_test::DeviceCall* c : Head0()->Calls("DrawPolyline")) n += c->colour == colour ? 1 : 0;
        return n;
    };
    const KVR_Colour boxColour(0.0f, 0.0f, 0.5f);

    // Outside advanced mode: the box only.
    Head0()->Clear();
    tool_->DrawSelectionOverlay();
    // A box has twelve edges; the total of twelve on the next line shows that nothing else was
    // drawn.
    EXPECT_EQ(lines(boxColour), 12);
    EXPECT_EQ(Head0()->Count("DrawPolyline"), 12u);

    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->OnKeyDown('M');
    const Vector2 cursor = PixelOfVertex(instance, probe.panel, 1);
    // The cursor is put on vertex 1 and the mark on vertex 3, so the vertex under the brush and
    // the selected one are different and get markers of different colours.
    MotionTo(cursor);
    Dispatch();
    // Asking for the mesh also sizes its marks, so this has to come before the write to the fourth
    // one.
    ASSERT_EQ(tool_->GetSelectedMesh(), probe.panel);
    tool_->m_vertex_selected[3] = 1;
    Head0()->Clear();
    tool_->DrawSelectionOverlay();
    EXPECT_EQ(lines(boxColour), 12);
    // The selected node's axes (the first node, the panel itself): green, yellow, red.
    EXPECT_EQ(tool_->m_selected_node, probe.panel);
    EXPECT_EQ(lines(KVR_Colour::Green), 1);
    EXPECT_EQ(lines(KVR_Colour::Yellow), 1);
    EXPECT_EQ(lines(KVR_Colour::Red), 1);
    EXPECT_EQ(lines(KVR_Colour::Magenta), 10) << "the selected vertex";
    EXPECT_EQ(lines(KVR_Colour::Cyan), 20) << "the vertex under the brush, and the brush";
    // The brush's first line starts one radius right of the cursor.
    const f32 rx = Head0()->m_width * tool_->m_brush;
    const Vector2 pointer = GetCursorClientPosition();
    bool brushFound = false;
    // The brush and the vertex marker share their colour, so the brush is recognised by where a
    // line starts, to within half a pixel.
    for (const kvr_test::DeviceCall* c : Head0()->Calls("DrawPolyline"))
        if (c->colour == KVR_Colour::Cyan && std::fabs(c->line_vertices[0].x - (pointer.x + rx)) < 0.5f &&
            std::fabs(c->line_vertices[0].y - pointer.y) < 0.5f)
            brushFound = true;
    EXPECT_TRUE(brushFound);

    // Node mode: the node nearest the cursor in magenta besides the selected one.
    tool_->OnKeyDown('N');
    Head0()->Clear();
    tool_->DrawSelectionOverlay();
    EXPECT_EQ(lines(KVR_Colour::Magenta), 3 + 10);
    // Brush and vertex marker belong to mesh mode, so both vanish together.
    EXPECT_EQ(lines(KVR_Colour::Cyan), 0);
}

// In advanced mode the selected mesh is left out when the objects are drawn and is drawn by a
// separate call that alternates its look. Both steps change shared state for a moment, the mesh's
// flags and material and the engine's render mode, and the test checks that it is put back.
TEST_F(SelectionTest, InAdvancedModeTheSelectedMeshBlinksAndIsHiddenInTheObjectsDraw)
{
    StartTool();
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    ship->SetPosition({0.0f, 0.0f, 150.0f});
    KVR_Mesh* cockpit = dynamic_cast<KVR_Mesh*>(NodeNamed(ship->m_model, "cockpit"));
    ASSERT_NE(cockpit, nullptr);
    // The callback captures nothing, so what it writes to has to have static storage. That also
    // means the list keeps its contents, and it is cleared before each draw.
    static std::vector<KVR_Mesh*> drawn;
    g_graphics_engine->m_vertex_callback = [](KVR_Mesh* mesh, f32*, std::uintptr_t) { drawn.push_back(mesh); };
    auto drew = [](KVR_Mesh* mesh) { return std::count(drawn.begin(), drawn.end(), mesh); };

    drawn.clear();
    tool_->DrawInstances();
    EXPECT_EQ(drew(cockpit), 1) << "outside advanced mode";
    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->m_selected_mesh = cockpit;
    const u32 flags = cockpit->m_flags;
    drawn.clear();
    tool_->DrawInstances();
    EXPECT_EQ(drew(cockpit), 0);
    EXPECT_GT(drawn.size(), 1u) << "the rest of the ship";
    // The flags must read as before the draw, whatever was done to them to hide the mesh.
    EXPECT_EQ(cockpit->m_flags, flags);

    // The first second of every two in wireframe, then its own look.
    KVR_TextureMaterial* own = cockpit->m_texture_material;
    KVR_TextureMaterial* wire = g_graphics_engine->GetMaterial(KVR_MATERIAL_WIREFRAME);
    // 0.5 falls in the first second and gives wireframe, 1.5 in the second one and gives the own
    // material, and 2.25 leaves 0.25 after a period of two, which is wireframe again.
    for (f32 time : {0.5f, 1.5f, 2.25f}) {
        ASSERT_EQ(g_graphics_engine->Tick(time), 0);
        static KVR_TextureMaterial* seen = nullptr;
        static int renderMode = -1;
        g_graphics_engine->m_vertex_callback = [](KVR_Mesh* mesh, f32*, std::uintptr_t) {
            seen = mesh->m_texture_material;
            renderMode = g_graphics_engine->m_render_mode;
        };
        // Cleared each time round, since a static keeps the value of the time before and would
        // hide a draw that did not happen.
        seen = nullptr;
        tool_->DrawSelectedMeshBlinking();
        const bool wireframe = std::fmod(time, 2.0f) < 1.0f;
        EXPECT_EQ(seen, wireframe ? wire : own) << time;
        EXPECT_EQ(renderMode, wireframe ? 0 : 3) << time;
        // The material and the render mode seen during the draw were temporary; after the call
        // both have their usual values, in the wireframe half too.
        EXPECT_EQ(cockpit->m_texture_material, own);
        EXPECT_EQ(g_graphics_engine->m_render_mode, 3);
    }
    // Removed at the end so that later draws no longer report to this test.
    g_graphics_engine->m_vertex_callback = nullptr;
}

// One call takes one off the border while the key is down, and the camera's viewport follows in
// the same call. A border of zero stays zero and has no outline.
TEST_F(SelectionTest, TheViewportBorderShrinksWhileDeleteIsHeldAndIsOutlinedInGreen)
{
    StartTool();
    const f32 w = Head0()->m_width, h = Head0()->m_height;
    auto greenLines = [&] {
        int n = 0;
        for (const kvr_test::DeviceCall* c : Head0()->Calls("DrawPolyline")) n += c->colour == KVR_Colour::Green;
        return n;
    };
    struct Case {
        f32 border;
        bool deleteHeld;
        f32 expected;
    } cases[] = {{3.0f, false, 3.0f}, {3.0f, true, 2.0f}, {0.0f, true, 0.0f}};
    for (const Case& c : cases) {
        tool_->m_border = c.border;
        // The key is pressed without a Dispatch: the border reads the state of the key, while its
        // message stays in the queue until the end of the test.
        if (c.deleteHeld) Key(SDLK_DELETE, true);
        Head0()->Clear();
        tool_->UpdateViewportBorder(tool_->m_camera);
        if (c.deleteHeld) Key(SDLK_DELETE, false);
        EXPECT_EQ(tool_->m_border, c.expected);
        const f32 b = c.expected;
        EXPECT_EQ(tool_->m_camera->m_viewport[0], b);
        EXPECT_EQ(tool_->m_camera->m_viewport[1], b);
        // The far edges are the last pixel inside the border: with a width of 640 and a border of
        // 2 the right edge is 640 - 1 - 2 = 637.
        EXPECT_EQ(tool_->m_camera->m_viewport[2], w - 1.0f - b);
        EXPECT_EQ(tool_->m_camera->m_viewport[3], h - 1.0f - b);
        EXPECT_EQ(greenLines(), b > 0.0f ? 4 : 0) << c.border;
    }
    // The presses were for the border: their messages would delete the object.
    DrainQueue();
}

// ==================================================================== the whole road

TEST_F(SelectionTest, APlacedObjectsEditsOfNodeAndVerticesAreInTheFileItIsSavedTo)
{
    StartTool();
    // Place the ship under the cursor, then a light, and pick the ship back.
    Motion(400, 300);
    Dispatch();
    tool_->OnKeyDown(win::VK_SPACE);
    KVR_Tool_Instance* ship = tool_->GetCurrentInstance();
    // The names of the nodes and the mesh used below belong to this model, so the test stops here
    // if the key placed another one.
    ASSERT_STREQ(ship->m_model->m_name, "brelt.vxo");
    tool_->OnKeyDown('L');
    // The light took over as the current object; otherwise the pick that follows would prove
    // nothing.
    ASSERT_NE(tool_->GetCurrentInstance(), ship);
    ShiftClick(PixelOf(ship->m_placement.GetTranslation()));
    ASSERT_EQ(tool_->GetCurrentInstance(), ship);

    // Node mode: pick the left gun's hardpoint and move it right for three frames.
    tool_->OnKeyDown(win::VK_F1 + 1);
    tool_->OnKeyDown('N');
    KVR_Node* gun = NodeNamed(ship->m_model, "hp_gun_l");
    ASSERT_NE(gun, nullptr);
    ShiftClick(PixelOfNode(ship, gun));
    ASSERT_EQ(tool_->m_selected_node, gun);
    Vector3 startPosition;
    ship->GetNodeWorldPosition(startPosition, gun);
    Key(SDLK_RIGHT, true);
    // The ship has to stand far enough off for the coarse step: three frames of 0.6 each make the
    // 1.8 expected below.
    for (int i = 0; i < 3; ++i) tool_->RenderFrame(0);
    Key(SDLK_RIGHT, false);
    Dispatch();
    Vector3 movedPosition;
    ship->GetNodeWorldPosition(movedPosition, gun);
    ASSERT_TRUE(Near(movedPosition, startPosition + Vector3(1.8f, 0.0f, 0.0f)));
    // The local position is what is kept for the comparison with the file, because the world
    // position also contains the placement of the object, which is not part of the model.
    const Vector3 gunLocal = gun->m_local.GetTranslation();

    // Mesh mode: the cockpit, its vertices under the brush, moved up for two frames.
    tool_->OnKeyDown('M');
    KVR_Mesh* cockpit = dynamic_cast<KVR_Mesh*>(NodeNamed(ship->m_model, "cockpit"));
    ASSERT_NE(cockpit, nullptr);
    while (tool_->GetSelectedMesh() != cockpit) ASSERT_NE(tool_->SelectNextMesh(), nullptr);
    tool_->m_brush = 0.03f;
    ShiftClick(PixelOfVertex(ship, cockpit, 0));
    const std::vector<u8> marked = tool_->m_vertex_selected;
    // Vertex 0 was aimed at, so it has to be marked; the brush may have caught others besides it.
    ASSERT_EQ(marked[0], 1);
    // Copied by value, as the frames below change the mesh's array in place.
    const std::vector<Vector3> before(cockpit->m_positions, cockpit->m_positions + cockpit->m_vertex_count);
    Key(SDLK_UP, true);
    for (int i = 0; i < 2; ++i) tool_->RenderFrame(0);
    Key(SDLK_UP, false);
    Dispatch();
    std::vector<Vector3> edited(cockpit->m_positions, cockpit->m_positions + cockpit->m_vertex_count);
    // Without a real change the comparison with the file would pass for an unedited model too.
    ASSERT_NE(edited[0], before[0]);

    kvr_test::TempDir folder("kvr-select");
    const std::string path = folder / "edited.vxo";
    {
        // The stream is closed before the file is opened for reading, so that what was written is
        // in the file by then.
        KVR_BinaryFileStream out;
        ASSERT_EQ(out.OpenWrite(path.c_str()), 0);
        ASSERT_EQ(out.WriteDatabase(ship->m_model, ship->m_model->m_root), 0);
        out.Close();
    }
    KVR_BinaryFileStream in;
    ASSERT_EQ(in.OpenRead(path.c_str()), 0);
    KVR_Database* saved = in.ReadDatabase(1.0f, "edited");
    in.Close();
    ASSERT_NE(saved, nullptr);
    // The saved model is a new set of objects, so its nodes are looked up by name and share no
    // pointer with the edited ship.
    KVR_Node* savedGun = NodeNamed(saved, "hp_gun_l");
    ASSERT_NE(savedGun, nullptr);
    EXPECT_TRUE(Near(savedGun->m_local.GetTranslation(), gunLocal, 1e-4f));
    auto* savedCockpit = dynamic_cast<KVR_Mesh*>(NodeNamed(saved, "cockpit"));
    ASSERT_NE(savedCockpit, nullptr);
    // Has to stop on a mismatch, as the loop below reads both position arrays up to the same
    // count.
    ASSERT_EQ(savedCockpit->m_vertex_count, cockpit->m_vertex_count);
    for (u32 i = 0; i < cockpit->m_vertex_count; ++i)
        EXPECT_TRUE(Near(savedCockpit->m_positions[i], edited[i], 1e-4f)) << "vertex " << i;
}

// ==================================================================== angles

TEST(ToolAngles, MatrixToEulerGivesAFiftiethOfTheAnglesAndNeverNaN)
{
    struct Case {
        f32 a, b, c;
    } cases[] = {{0.3f, 0.2f, 0.1f}, {1.0f, -0.5f, 0.4f}, {0.0f, 0.0f, 0.0f}};
    for (const Case& k : cases) {
        Matrix34 m = g_matrix34_identity;
        // Builds a rotation from known angles so that the way back can be compared with them.
        EulerToMatrix(m, k.a, k.b, k.c);
        f32 angles[3];
        MatrixToEuler(angles, m);
        // The result is the angle times 0.05: 0.3 comes back as 0.015, 1.0 as 0.05 and -0.5 as
        // -0.025.
        EXPECT_NEAR(angles[0], k.a * 0.05f, 1e-5f);
        EXPECT_NEAR(angles[1], k.b * 0.05f, 1e-5f);
        EXPECT_NEAR(angles[2], k.c * 0.05f, 1e-5f);
    }
    // Looking straight up or down: the other two angles are 0.
    Matrix34 m = g_matrix34_identity;
    // At a middle angle of a quarter turn the other two describe the same rotation and cannot be
    // told apart. The 0.7 and 0.2 are lost, and both come back as exactly 0.
    EulerToMatrix(m, 0.7f, 1.5707964f, 0.2f);
    f32 angles[3];
    MatrixToEuler(angles, m);
    EXPECT_EQ(angles[0], 0.0f);
    EXPECT_EQ(angles[2], 0.0f);
    // Elements rounded just past 1.
    m = g_matrix34_identity;
    // Rounding can leave a matrix element slightly past 1, where an inverse sine or cosine has no
    // value and gives NaN. Such a NaN would spread through the spin rates into the placement of
    // the object.
    m.m[7] = -1.0000001f;
    m.m[4] = 1.0000001f;
    MatrixToEuler(angles, m);
    for (f32 a : angles) EXPECT_FALSE(std::isnan(a));
}

}  // namespace
