/*
 * Checks an instance on its own: its place in the engine's list, its placement and bounds, its
 * node matrices and face counts, and how it starts animating, shatters and dies. An instance
 * enters the list of the current engine when it is made and leaves it when destroyed, so the
 * scopes and resets in the tests are themselves steps under test. The model gives the bounds,
 * while the draw model is what is counted and shattered. Several calls report bad input and answer
 * all the same, so messages are cleared between such checks.
 */
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "InstancesSupport.h"

using namespace instances_test;

// The one constructor argument becomes both the creation time and the start time. The list grows
// at the front, so the newest instance comes first.
TEST_F(InstanceTest, DefaultsAndRegistrationNewestFirst)
{
    KVR_Instance a(2.5f);
    EXPECT_EQ(a.m_play_flags, 3);
    EXPECT_EQ(a.m_face_limit, -1);
    EXPECT_EQ(a.m_lod, -1);
    EXPECT_EQ(a.m_creation_time, 2.5f);
    EXPECT_EQ(a.m_start_time, 2.5f);
    EXPECT_EQ(a.m_colour, KVR_Colour::White);
    EXPECT_TRUE(a.m_particles.empty());
    EXPECT_EQ(a.m_texture_material, nullptr);
    EXPECT_EQ(a.m_render_mode, 3);
    EXPECT_EQ(a.m_drawn, 0);
    EXPECT_EQ(a.m_scale, Vector3(1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(a.m_scaled);
    EXPECT_EQ(a.m_sphere_radius, 0.0f);
    EXPECT_EQ(a.m_placement, g_matrix34_identity);
    EXPECT_TRUE(a.m_visible);
    EXPECT_TRUE(a.m_own_clock);
    EXPECT_EQ(a.m_model, nullptr);
    EXPECT_EQ(a.m_draw_model, nullptr);

    EXPECT_EQ(engine->GetFirstInstance(), &a);
    {
        // The inner scope ends the life of b, which must leave a as the only entry.
        KVR_Instance b(0.0f);
        EXPECT_EQ(engine->m_instances, (std::list<KVR_Instance*>{&b, &a}));
        EXPECT_EQ(engine->GetFirstInstance(), &b);
    }
    EXPECT_EQ(engine->m_instances, (std::list<KVR_Instance*>{&a}));
}

// An empty list has no front element to return, so this case needs an answer of its own.
TEST_F(InstanceTest, GetFirstInstanceOfAnEmptyListIsNull)
{
    EXPECT_TRUE(engine->m_instances.empty());
    EXPECT_EQ(engine->GetFirstInstance(), nullptr);
}

// A walk only reads the list, so it can be repeated or begun at any entry. Removal is tried in the
// middle with b and then at the front with c.
TEST_F(InstanceTest, WalkingTheListLeavesEveryRegistrationInPlace)
{
    auto a = std::make_unique<KVR_Instance>(0.0f);
    auto b = std::make_unique<KVR_Instance>(0.0f);
    auto c = std::make_unique<KVR_Instance>(0.0f);
    std::vector<KVR_Instance*> walked;
    for (KVR_Instance* i = engine->GetFirstInstance(); i; i = i->NextListedInstance()) walked.push_back(i);
    EXPECT_EQ(walked, (std::vector<KVR_Instance*>{c.get(), b.get(), a.get()}));
    // Walking again from the middle gives the same neighbours.
    EXPECT_EQ(b->NextListedInstance(), a.get());
    EXPECT_EQ(b->NextListedInstance(), a.get());

    // Each destructor takes out its own entry and no other.
    b.reset();
    EXPECT_EQ(engine->m_instances, (std::list<KVR_Instance*>{c.get(), a.get()}));
    c.reset();
    EXPECT_EQ(engine->m_instances, (std::list<KVR_Instance*>{a.get()}));
    // The last entry has no successor, and this null is what ends the loop above.
    EXPECT_EQ(a->NextListedInstance(), nullptr);
}

// Covers the reverse order of destruction: the engine goes first and has to clear the pointer of
// each instance it lists, or the instance would later try to leave a deleted list.
TEST_F(InstanceTest, AnInstanceOutlivingTheEngineLeavesItAlone)
{
    auto late = std::make_unique<KVR_Instance>(0.0f);
    int alive = 0;
    late->m_particles.push_back(new CountdownParticle(1, &alive));
    delete engine;
    // Both pointers to the engine are cleared, so nothing that runs after the test body can reach
    // the deleted one.
    engine = nullptr;
    g_graphics_engine = nullptr;
    EXPECT_EQ(late->m_engine, nullptr);
    late.reset();  // touches no engine; its particle goes with it
    EXPECT_EQ(alive, 0);

    // Without an engine an instance belongs to no list.
    KVR_Instance orphan(0.0f);
    EXPECT_EQ(orphan.m_engine, nullptr);
    EXPECT_EQ(orphan.NextListedInstance(), nullptr);
}

// The marks differ, 1 and 3, so clearing a single bit would not be enough.
TEST_F(InstanceTest, ClearInstanceMarksClearsEveryDrawnFlag)
{
    KVR_Instance a(0.0f), b(0.0f);
    a.m_drawn = 1;
    b.m_drawn = 3;
    engine->ClearInstanceMarks();
    EXPECT_EQ(a.m_drawn, 0);
    EXPECT_EQ(b.m_drawn, 0);
}

// Row 2 becomes the direction at length 1, and the old row 1 serves as the up hint for the other
// two. For (1, 2, 3), of length about 3.742, row 2 is about (0.267, 0.535, 0.802).
TEST_F(InstanceTest, SetDirectionBuildsSquareRowsAndRefusesNoDirection)
{
    struct Case {
        const char* label;
        Vector3 up;  // row 1 before
        Vector3 forward;
    } cases[] = {
        {"level", {0, 1, 0}, {1, 0, 0}},
        {"slanted", {0, 1, 0}, {1, 2, 3}},
        {"along the up row", {0, 1, 0}, {0, 5, 0}},
        {"against the up row", {0, 1, 0}, {0, -2, 0}},
        {"up row of no length", {0, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KVR_Instance inst(0.0f);
        inst.m_placement.SetRow(1, c.up);
        // The position is set first to show that turning the instance does not move it.
        inst.SetPosition(Vector3(4.0f, 5.0f, 6.0f));
        inst.SetDirection(c.forward);
        const Matrix34& m = inst.m_placement;
        const Vector3 r0 = m.GetRow(0), r1 = m.GetRow(1), r2 = m.GetRow(2);
        // Checked before the lengths and angles, and fatally, so a division by zero shows up as
        // what it is.
        for (int i = 0; i < 9; ++i) ASSERT_TRUE(std::isfinite(m.m[i])) << i;
        ExpectNear(r2, Unit(c.forward), 1e-3f);
        EXPECT_NEAR(r0.Length(), 1.0f, 1e-3f);
        EXPECT_NEAR(r1.Length(), 1.0f, 1e-3f);
        EXPECT_NEAR(Dot(r0, r1), 0.0f, 1e-3f);
        EXPECT_NEAR(Dot(r0, r2), 0.0f, 1e-3f);
        EXPECT_NEAR(Dot(r1, r2), 0.0f, 1e-3f);
        // Right-handed like the identity: row 0 x row 1 gives row 2.
        ExpectNear(Cross(r0, r1), r2, 1e-3f);
        ExpectNear(m.GetTranslation(), Vector3(4.0f, 5.0f, 6.0f));
    }

    KVR_Instance inst(0.0f);
    inst.SetDirection(Vector3(0.0f, 0.0f, 0.0f));
    inst.SetDirection(Vector3(NAN, 0.0f, 1.0f));
    // One check serves both calls, since neither a zero direction nor one with a NaN may change
    // the placement.
    EXPECT_EQ(inst.m_placement, g_matrix34_identity);
}

// The first element is the minimum and the second the maximum. Without a model both are zero.
TEST_F(InstanceTest, BoundingBoxScalesEachAxisAndKeepsMinimumBelowMaximum)
{
    KVR_Instance inst(0.0f);
    Vector3 box[2];
    inst.GetBoundingBox(box);
    EXPECT_EQ(box[0], ZERO_VECTOR3);
    EXPECT_EQ(box[1], ZERO_VECTOR3);

    // The box is written directly, so the expected numbers do not depend on any geometry.
    db->m_box = BoundingBox{{-1.0f, 0.0f, -3.0f}, {2.0f, 4.0f, 5.0f}};
    inst.SetModel(db);
    inst.GetBoundingBox(box);
    EXPECT_EQ(box[0], Vector3(-1.0f, 0.0f, -3.0f));
    EXPECT_EQ(box[1], Vector3(2.0f, 4.0f, 5.0f));

    inst.SetScale(2.0f);
    EXPECT_TRUE(inst.m_scaled);
    inst.GetBoundingBox(box);
    EXPECT_EQ(box[0], Vector3(-2.0f, 0.0f, -6.0f));
    EXPECT_EQ(box[1], Vector3(4.0f, 8.0f, 10.0f));

    inst.SetScale(1.0f, 3.0f, -2.0f);
    inst.GetBoundingBox(box);
    // A negative scale turns an axis round: z from -3 to 5 times -2 gives 6 and -10, which must be
    // swapped. On y, 4 * 3 = 12.
    EXPECT_EQ(box[0], Vector3(-1.0f, 0.0f, -10.0f));
    EXPECT_EQ(box[1], Vector3(2.0f, 12.0f, 6.0f));
}

// SetModel takes over the model's bounding sphere but leaves the draw model alone. A null model
// resets the sphere, so no old bounds stay behind.
TEST_F(InstanceTest, ModelsAndBounds)
{
    MakeModel(2.0f);
    KVR_Instance inst(0.0f);
    inst.SetModel(db);
    EXPECT_EQ(inst.m_model, db);
    EXPECT_EQ(inst.m_draw_model, nullptr);
    EXPECT_NEAR(inst.m_sphere_radius, db->m_sphere.radius, 1e-6f);
    EXPECT_GT(inst.m_sphere_radius, 0.0f);
    inst.SetModel(nullptr);
    EXPECT_EQ(inst.m_sphere_radius, 0.0f);
    EXPECT_EQ(inst.m_sphere_centre, ZERO_VECTOR3);

    // The second argument is the one stored as the flags; the 99 does not show in them.
    inst.SetAnimationFlags(99, 5);
    EXPECT_EQ(inst.m_play_flags, 5);
}

// The matrices are applied from the node outwards: arm, root, then placement. The arm's origin
// goes to (0, 2, 0), then (1, 2, 0), and the placement turns and moves that point.
TEST_F(InstanceTest, NodeWorldMatrixIsTheNodesThenThePlacement)
{
    KVR_Node* root = MakeModel();
    KVR_Node* arm = new KVR_Node(db, root, "arm", false);
    arm->SetLocalMatrix(Translation(0.0f, 2.0f, 0.0f));
    root->SetLocalMatrix(Translation(1.0f, 0.0f, 0.0f));
    KVR_Instance inst(0.0f);
    inst.SetModel(db);
    Matrix34 placement;
    // The turn makes the order matter. With translations alone, a product in the wrong order would
    // pass.
    placement.RotationY(0.5f);
    placement.SetTranslation(10.0f, 0.0f, 0.0f);
    inst.SetMatrix(placement);

    Matrix34 world;
    inst.GetNodeWorldMatrix(world, arm);
    ExpectNear(world.GetTranslation(), TransformPoint(Vector3(1.0f, 2.0f, 0.0f), placement));
    Vector3 position;
    inst.GetNodeWorldPosition(position, arm);
    ExpectNear(position, world.GetTranslation());
    EXPECT_FALSE(Asserted());

    // A node of another model is reported and still computed.
    KVR_Database* other = new KVR_Database("other");
    KVR_Node* stranger = new KVR_Node(other, nullptr, "stranger", false);
    inst.GetNodeWorldMatrix(world, stranger);
    EXPECT_TRUE(Asserted());
    // The stranger has no local movement of its own, so the placement alone decides where it is.
    ExpectNear(world.GetTranslation(), placement.GetTranslation());

    // No node: reported, and the placement is the answer.
    Messages().Clear();
    // Reset so that the matrix left over from the stranger cannot be taken for an answer.
    world = g_matrix34_identity;
    EXPECT_EQ(inst.GetNodeWorldMatrix(world, nullptr), placement);
    EXPECT_TRUE(Asserted());
    // Without this the report of the call before would satisfy the next check as well.
    Messages().Clear();
    EXPECT_EQ(inst.GetNodeWorldPosition(position, nullptr), placement.GetTranslation());
    EXPECT_TRUE(Asserted());
}

// The count is the root's faces, those of one level and those of children that are not levels. An
// override set on the engine replaces the level asked for.
TEST_F(InstanceTest, CountFacesHonoursTheEngineOverrideAndNeedsARoot)
{
    KVR_Instance inst(0.0f);
    EXPECT_EQ(inst.CountFaces(0), 0);  // no drawn model
    inst.SetDrawModel(db);
    EXPECT_EQ(inst.CountFaces(0), 0);  // no root
    EXPECT_FALSE(Asserted());

    KVR_Node* root = MakeModel(1.0f, 1);
    KVR_LODControlNode* lod = new KVR_LODControlNode(db, root, "geometry");
    // The levels are added out of order and sorted by face count, which gives 100, 400, 900 as
    // levels 0, 1, 2.
    new RecordingNode(db, lod, "lod_a", 100);
    new RecordingNode(db, lod, "lod_b", 900);
    new RecordingNode(db, lod, "lod_c", 400);
    new RecordingNode(db, lod, "plate", 7);  // not a level: always counted
    // Levels are built after the children have been attached, since they are gathered from them.
    lod->BuildLevels();

    EXPECT_EQ(inst.CountFaces(0), 1 + 100 + 7);
    // Level 2 is the one with the most faces: 1 + 900 + 7 = 908.
    EXPECT_EQ(inst.CountFaces(2), 1 + 900 + 7);
    engine->m_lod_override = 1;
    EXPECT_EQ(inst.CountFaces(2), 1 + 400 + 7);
    // Zero is a real override, not a way of switching it off: level 0 is counted although level 2
    // is asked for.
    engine->m_lod_override = 0;
    EXPECT_EQ(inst.CountFaces(2), 1 + 100 + 7);
    EXPECT_FALSE(Asserted());
}

// The start time becomes the engine's 7, not the 5 the instance was made with, and its own clock
// is switched back on.
TEST_F(InstanceTest, StartAnimationStartsTheOwnClockAtTheEngineTime)
{
    engine->m_current_time = 7.0f;
    KVR_Instance inst(5.0f);
    inst.m_own_clock = false;
    inst.StartAnimation();
    EXPECT_EQ(inst.m_start_time, 7.0f);
    EXPECT_TRUE(inst.m_own_clock);
    EXPECT_FALSE(Asserted());

    // Made for a time still to come: reported, and started all the same.
    KVR_Instance future(9.0f);
    future.StartAnimation();
    EXPECT_TRUE(Asserted());
    EXPECT_EQ(future.m_start_time, 7.0f);
}

// The instance is hidden whether or not there is anything to break up. The colour, budget,
// placement and effects flag are passed on as they are, together with the process-wide face
// fraction.
TEST_F(InstanceTest, ShatterHidesAndHandsTheTreeToTheChunks)
{
    delete engine->m_chunk_manager;
    auto* chunks = new RecordingChunkManager;
    engine->m_chunk_manager = chunks;
    g_shatter_face_fraction = 0.5f;

    KVR_Instance bare(0.0f);
    bare.Shatter(KVR_Colour::Red, true, 10);
    EXPECT_FALSE(bare.m_visible);
    // Without a draw model there is no tree to hand over, so nothing is spawned.
    EXPECT_TRUE(chunks->spawns.empty());

    KVR_Node* root = MakeModel();
    KVR_Instance inst(0.0f);
    inst.SetDrawModel(db);
    inst.SetPosition(Vector3(1.0f, 2.0f, 3.0f));
    inst.Shatter(KVR_Colour::Blue, false, -1);
    EXPECT_FALSE(inst.m_visible);
    ASSERT_EQ(chunks->spawns.size(), 1u);
    const RecordingChunkManager::Spawn& s = chunks->spawns[0];
    EXPECT_EQ(s.node, root);
    EXPECT_EQ(s.colour, KVR_Colour::Blue);
    EXPECT_EQ(s.fraction, 0.5f);
    EXPECT_EQ(s.budget, -1);
    EXPECT_EQ(s.placement, inst.m_placement);
    EXPECT_FALSE(s.effects);
    // The fraction is shared by the whole process, so it is set to 1 for whatever runs next.
    g_shatter_face_fraction = 1.0f;
}

// Both particles still have three updates to go, so it is the destructor that ends them, not their
// running out.
TEST_F(InstanceTest, TheDestructorDeletesTheParticles)
{
    int alive = 0;
    {
        KVR_Instance inst(0.0f);
        inst.m_particles = {new CountdownParticle(3, &alive), new CountdownParticle(3, &alive)};
        EXPECT_EQ(alive, 2);
    }
    EXPECT_EQ(alive, 0);
}
