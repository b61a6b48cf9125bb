/*
 * Tests the walk that draws a database's node tree: its order, the flags that cut it short, the
 * matrices and level of detail in effect at each draw, and its depth limit. Recording nodes stand
 * in for drawable ones and append what happens to them to two vectors owned by the fixture,
 * reached through file-level pointers. A test typically builds a tree, makes its top node the
 * database's root, calls DrawHierarchy and compares the records. Nodes are reached only from that
 * root, so a tree built without setting it would draw nothing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreSupport.h"

using core_test::EngineTest;
using core_test::Messages;

namespace {

struct DrawRecord {
    std::string name;
    int level;
    Matrix34 world, modelview;
};

// The nodes write through these without a null check, so a walk may run only between the fixture's
// SetUp and TearDown.
std::vector<DrawRecord>* g_draws = nullptr;
std::vector<std::string>* g_calls = nullptr;

// Records every SetLOD and Draw the walk makes, with the matrices in effect.
class RecordingNode : public KVR_Node {
public:
    RecordingNode(KVR_Database* db, KVR_Node* parent, const std::string& name, u32 flags = 0)
        : KVR_Node(db, parent, name.c_str(), true)
    {
        // Added to the flags the base constructor left, not put in their place.
        m_flags |= flags;
    }
    void SetLOD(int level) override
    {
        // Kept until Draw copies it into the record, which is why the level has to be set before
        // the draw.
        m_level = level;
        g_calls->push_back(std::string("lod:") + m_name);
    }
    void Draw() override
    {
        g_calls->push_back(std::string("draw:") + m_name);
        // The matrices are copied here because the globals change as the walk moves on to other
        // nodes.
        g_draws->push_back({m_name, m_level, g_world_matrix, g_modelview_matrix});
    }
    // A value none of the tests expects, so a node drawn without SetLOD fails the level checks.
    int m_level = -100;
};

using kvr_test::Translation;

void ExpectNear(const Vector3& a, const Vector3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

class DrawWalkTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        g_draws = &draws;
        g_calls = &calls;
        db = new KVR_Database("model");
        engine->m_instance = &instance;
    }
    void TearDown() override
    {
        // The instance is a member of this fixture, not the engine's, so the engine lets go of it
        // before the base teardown runs. The record pointers are cleared only after that teardown.
        engine->m_instance = nullptr;
        EngineTest::TearDown();
        g_draws = nullptr;
        g_calls = nullptr;
    }
    std::vector<std::string> DrawnNames() const
    {
        std::vector<std::string> names;
        for (const DrawRecord& d : draws) names.push_back(d.name);
        return names;
    }
    // A chain of depth nodes under db's root; returns the deepest.
    RecordingNode* Chain(int depth)
    {
        RecordingNode* parent = nullptr;
        for (int i = 1; i <= depth; ++i) {
            RecordingNode* n = new RecordingNode(db, parent, "n" + std::to_string(i));
            // Only the first node becomes the root. With a depth of 0 the root is left as it was
            // and the result is null.
            if (!parent) db->m_root = n;
            parent = n;
        }
        return parent;
    }

    KVR_Database* db = nullptr;
    KVR_Instance instance;
    std::vector<DrawRecord> draws;
    std::vector<std::string> calls;
};

TEST_F(DrawWalkTest, ParentsFirstThenChildrenNewestFirst)
{
    RecordingNode* root = new RecordingNode(db, nullptr, "R");
    RecordingNode* c1 = new RecordingNode(db, root, "c1");
    new RecordingNode(db, root, "c2");
    new RecordingNode(db, root, "c3");
    new RecordingNode(db, c1, "g1");
    new RecordingNode(db, c1, "g2");
    db->m_root = root;
    db->DrawHierarchy(g_matrix34_identity);
    // The walk goes depth first: c1 was attached first, so it comes last of the three, followed at
    // once by its own children, g2 before g1.
    EXPECT_EQ(DrawnNames(), (std::vector<std::string>{"R", "c3", "c2", "c1", "g2", "g1"}));
    // The level is set right before each draw.
    ASSERT_EQ(calls.size(), 12u);
    // Calls come in pairs, two for each of the six nodes. The offsets skip the prefixes "lod:" (4)
    // and "draw:" (5), leaving the names to compare.
    for (size_t i = 0; i < calls.size(); i += 2) {
        EXPECT_EQ(calls[i].substr(0, 4), "lod:");
        EXPECT_EQ(calls[i].substr(4), calls[i + 1].substr(5));
    }
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(DrawWalkTest, HiddenAndNoDescent)
{
    // Hidden drops only the node's own draw and its children are still visited; no descent drops
    // what is below it. The child flags go to "a", so "b" is drawn in every case that gets past
    // the root.
    const u32 H = KVR_NODE_HIDDEN, N = KVR_NODE_NO_DESCENT;
    const struct {
        const char* label;
        u32 root_flags, child_flags;
        std::vector<std::string> drawn;
    } cases[] = {
        {"plain", 0, 0, {"root", "b", "a", "a1"}},
        {"hidden root", H, 0, {"b", "a", "a1"}},
        {"root no descent", N, 0, {"root"}},
        {"hidden root no descent", H | N, 0, {}},
        {"hidden child", 0, H, {"root", "b", "a1"}},
        {"child no descent", 0, N, {"root", "b", "a"}},
        {"hidden child no descent", 0, H | N, {"root", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the tree of the previous case, as the database is shared by all of them.
        db->DeleteAll();
        draws.clear();
        RecordingNode* root = new RecordingNode(db, nullptr, "root", c.root_flags);
        RecordingNode* a = new RecordingNode(db, root, "a", c.child_flags);
        new RecordingNode(db, root, "b");
        new RecordingNode(db, a, "a1");
        db->m_root = root;
        db->DrawHierarchy(g_matrix34_identity);
        EXPECT_EQ(DrawnNames(), c.drawn);
    }
}

TEST_F(DrawWalkTest, WorldAndViewMatricesComposeLocalFirst)
{
    KVR_Camera* camera = new KVR_Camera(db, nullptr, "camera");
    camera->SetMatrix(Translation(0, 0, -5));
    ASSERT_EQ(engine->m_camera, camera);

    Matrix34 turn;
    // A quarter turn about z takes x to y and y to -x, so applying matrices in the wrong order
    // gives visibly different positions.
    turn.RotationZ(1.5707964f);
    turn.SetTranslation(1, 0, 0);
    RecordingNode* root = new RecordingNode(db, nullptr, "root");
    root->SetLocalMatrix(turn);
    RecordingNode* first = new RecordingNode(db, root, "first");
    // Under the root's turn (2, 0, 0) becomes (0, 2, 0); the root's 1 and the placement's 100
    // along x then give (101, 2, 0).
    first->SetLocalMatrix(Translation(2, 0, 0));
    RecordingNode* second = new RecordingNode(db, root, "second");
    second->SetLocalMatrix(Translation(0, 3, 0));
    RecordingNode* leaf = new RecordingNode(db, first, "leaf");
    leaf->SetLocalMatrix(Translation(0, 0, 7));
    db->m_root = root;

    const Matrix34 placement = Translation(100, 0, 0);
    db->DrawHierarchy(placement);
    ASSERT_EQ(DrawnNames(), (std::vector<std::string>{"root", "second", "first", "leaf"}));

    // Each node's origin, carried up through its ancestors' local matrices and the placement.
    auto up = [&](Vector3 p, std::initializer_list<const KVR_Node*> chain) {
        // The chain runs from the node itself up to the root, so the local matrix nearest the
        // point is applied first.
        for (const KVR_Node* n : chain) p = TransformPoint(p, n->GetLocalMatrix());
        return TransformPoint(p, placement);
    };
    const Vector3 origin(0, 0, 0);
    // Listed in draw order, so that index i matches draws[i].
    const Vector3 expected[] = {up(origin, {root}), up(origin, {second, root}), up(origin, {first, root}),
                                up(origin, {leaf, first, root})};
    for (size_t i = 0; i < draws.size(); ++i) {
        SCOPED_TRACE(draws[i].name);
        ExpectNear(draws[i].world.GetTranslation(), expected[i]);
        // The camera sits 5 back along z: view space is world shifted by +5 in z.
        ExpectNear(draws[i].modelview.GetTranslation(), expected[i] + Vector3(0, 0, 5));
        // The basis carries the root's turn: x maps onto y.
        ExpectNear(TransformPoint(Vector3(1, 0, 0), draws[i].world) - draws[i].world.GetTranslation(),
                   Vector3(0, 1, 0));
    }
    // A sibling drawn after another starts again from the parent's matrix.
    ExpectNear(draws[2].world.GetTranslation(), Vector3(101, 2, 0));
    // Here (0, 3, 0) turns to (-3, 0, 0), and adding 1 and 100 along x gives 98.
    ExpectNear(draws[1].world.GetTranslation(), Vector3(98, 0, 0));
}

TEST_F(DrawWalkTest, PlacementMayBeTheWorldMatrixItself)
{
    RecordingNode* root = new RecordingNode(db, nullptr, "root");
    root->SetLocalMatrix(Translation(1, 1, 1));
    db->m_root = root;
    g_world_matrix = Translation(10, 20, 30);
    // The argument is the same global that holds each node's world matrix during the walk, so the
    // placement must survive that global being overwritten.
    db->DrawHierarchy(g_world_matrix);
    ASSERT_EQ(draws.size(), 1u);
    ExpectNear(draws[0].world.GetTranslation(), Vector3(11, 21, 31));
}

TEST_F(DrawWalkTest, LevelOfDetailComesFromOverrideOrInstance)
{
    const struct {
        // An override of -1 leaves the choice to the instance. Any other value tried wins, 0
        // included: {-1, 0, 0} would fail if 0 were taken as unset.
        int instance_lod, override_lod, expected;
    } cases[] = {{-1, -1, -1}, {2, -1, 2}, {2, 4, 4}, {-1, 0, 0}, {3, 3, 3}};
    Chain(2);
    for (const auto& c : cases) {
        draws.clear();
        instance.m_lod = c.instance_lod;
        engine->m_lod_override = c.override_lod;
        db->DrawHierarchy(g_matrix34_identity);
        ASSERT_EQ(draws.size(), 2u);
        for (const DrawRecord& d : draws) EXPECT_EQ(d.level, c.expected) << c.instance_lod << "/" << c.override_lod;
    }
}

TEST_F(DrawWalkTest, WithoutInstanceTheWalkIsReportedAndStillDraws)
{
    engine->m_instance = nullptr;
    Chain(1);
    db->DrawHierarchy(g_matrix34_identity);
    ASSERT_EQ(Messages().errors.size(), 1u);
    EXPECT_NE(Messages().errors[0].find("File: Source\\KVR_Database"), std::string::npos);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].level, -1);
}

TEST_F(DrawWalkTest, EmptyDatabaseDrawsNothingAndResetsTheFaceCounters)
{
    // Nonzero beforehand, so the zeros below can only come from the walk, which resets them even
    // with no root.
    g_emitted_face_counter = 7;
    g_clipped_face_counter = 9;
    db->DrawHierarchy(g_matrix34_identity);
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(g_emitted_face_counter, 0u);
    EXPECT_EQ(g_clipped_face_counter, 0u);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(DrawWalkTest, NinetyNineLevelsAreDrawnWithoutReport)
{
    // One less than the stack depth is the deepest chain drawn whole, 99 levels.
    Chain(KVR_Database::KVR_DRAW_STACK_DEPTH - 1);
    db->DrawHierarchy(g_matrix34_identity);
    EXPECT_EQ(draws.size(), 99u);
    EXPECT_EQ(draws.back().name, "n99");
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(DrawWalkTest, DeeperLevelsAreReportedAndNotDrawn)
{
    RecordingNode* deepest = Chain(99);
    // Two nodes at level 100, one with a child of its own, and a later sibling at level 2.
    RecordingNode* over1 = new RecordingNode(db, deepest, "over1");
    new RecordingNode(db, over1, "over1child");
    new RecordingNode(db, deepest, "over2");
    new RecordingNode(db, static_cast<KVR_Node*>(db->m_root), "shallow");

    db->DrawHierarchy(g_matrix34_identity);
    std::vector<std::string> names = DrawnNames();
    EXPECT_EQ(names.size(), 100u);  // n1..n99 and "shallow"
    for (const std::string& n : names) EXPECT_EQ(n.find("over"), std::string::npos) << n;
    // Being newer than n2, it is visited right after n1, before the long chain.
    EXPECT_EQ(names[1], "shallow");
    // One report for each node at level 100; over1child adds none, because the walk does not go
    // below a node it refuses.
    ASSERT_EQ(Messages().errors.size(), 2u);
    for (const std::string& e : Messages().errors) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(e.rfind("ASSERTION FAILED:   (null)\n\nLine: ", 0), 0u);
        EXPECT_NE(e.find("File: Source\\KVR_Database\n"), std::string::npos);
    }
}

}  // namespace
