/*
 * Renders one instance of a five-level model and checks which level gets drawn. The fixture hangs
 * five recording cubes under a control node and gives the model to an instance; DrawnLevel renders
 * it and reads the level back from the draw records. Expected levels come from the camera's own
 * SelectLOD, cut to the cap set by the texture detail, so the tests check how the choice is used
 * and not its thresholds. Asked-for levels, the engine's override and a missing camera are covered
 * too.
 */
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InstancesSupport.h"

using namespace instances_test;

namespace {

// Indexed by level number: lod0 has 10 faces and lod4 has 50, so a higher level has more faces.
const char* const kLevelNames[5] = {"lod0", "lod1", "lod2", "lod3", "lod4"};

// A model whose root is a level-of-detail control node with five levels (10 to 50
// faces), each a cube of half size 5 about centre in the control node's space.
class LODTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        BuildModel(Vector3(0.0f, 0.0f, 0.0f));
    }

    // The order matters: the five children exist before BuildLevels, and the root is set before
    // the bounds are calculated from it. A second call replaces the instance, but the caller must
    // first empty db.
    void BuildModel(const Vector3& centre)
    {
        lod = new KVR_LODControlNode(db, nullptr, "geometry");
        for (int i = 0; i < 5; ++i) {
            auto* level = new RecordingNode(db, lod, kLevelNames[i], 10 * (i + 1), 5.0f);
            // The offset goes into each level's own matrix, so the control node's origin and the
            // drawn geometry can lie apart.
            level->SetLocalMatrix(Translation(centre.x, centre.y, centre.z));
        }
        lod->BuildLevels();
        db->m_root = lod;
        db->CalculateBounds();
        inst = std::make_unique<KVR_Instance>(0.0f);
        inst->SetModel(db);
        inst->SetDrawModel(db);
    }

    // The level drawn when the instance is rendered at placement; "" when none is.
    std::string DrawnLevel(const Matrix34& placement)
    {
        Draws().clear();
        inst->SetMatrix(placement);
        inst->Render(camera);
        std::string drawn;
        // Only names that begin with "lod" count; a second such record finds drawn already filled
        // and fails the check.
        for (const DrawRecord& d : Draws())
            if (d.name.rfind("lod", 0) == 0) {
                EXPECT_EQ(drawn, "") << "one level at a time";
                drawn = d.name;
            }
        return drawn;
    }

    KVR_LODControlNode* lod = nullptr;
    std::unique_ptr<KVR_Instance> inst;
};

}  // namespace

TEST_F(LODTest, TheAutomaticLevelFollowsTheDepthUpToTheTextureDetail)
{
    KVR_EngineSettings settings;
    camera->SetFarPlane(3000.0f);  // far enough for the fewest faces
    const f32 depths[] = {20.0f, 60.0f, 100.0f, 150.0f, 250.0f, 400.0f, 800.0f, 2000.0f};
    // cap is the highest level the automatic choice may reach: 2 when the engine has no settings,
    // otherwise the texture detail itself.
    struct Case {
        KVR_EngineSettings* settings;
        int detail;
        int cap;
    } cases[] = {{nullptr, 0, 2}, {&settings, 4, 4}, {&settings, 2, 2}, {&settings, 0, 0}};
    for (const Case& c : cases) {
        settings.m_texture_detail = c.detail;
        engine->m_settings = c.settings;
        std::set<int> seen;
        for (f32 z : depths) {
            SCOPED_TRACE(testing::Message() << "detail " << c.detail << " depth " << z);
            // If the camera answers 4 and the cap is 2, the expected level is 2, so "lod2" must be
            // drawn.
            int want = camera->SelectLOD(Vector3(0.0f, 0.0f, z), lod->m_control_sphere.radius);
            if (want > c.cap) want = c.cap;
            seen.insert(want);
            EXPECT_EQ(DrawnLevel(Translation(0.0f, 0.0f, z)), kLevelNames[want]);
            EXPECT_EQ(lod->m_current_level->m_node->m_name, std::string(kLevelNames[want]));
        }
        // The depths span every level the cap allows.
        EXPECT_EQ(static_cast<int>(seen.size()), c.cap + 1);
    }
    // settings is a local, so the engine must drop its pointer before the test returns.
    engine->m_settings = nullptr;
}

TEST_F(LODTest, AnAskedForLevelIsShownWhateverTheDepth)
{
    // With no settings the automatic choice stops at 2, so drawing lod4 shows that the cap does
    // not bind an asked-for level.
    inst->SetLOD(4);
    EXPECT_EQ(DrawnLevel(Translation(0.0f, 0.0f, 550.0f)), "lod4");
    inst->SetLOD(-5);
    EXPECT_EQ(DrawnLevel(Translation(0.0f, 0.0f, 15.0f)), "lod0");
    // The override beats the instance's own request of -5, and 7 is cut to the last level, 4.
    engine->m_lod_override = 7;
    EXPECT_EQ(DrawnLevel(Translation(0.0f, 0.0f, 15.0f)), "lod4");
    engine->m_lod_override = -1;
}

TEST_F(LODTest, WithoutACameraTheLevelShownStays)
{
    inst->SetLOD(1);
    EXPECT_EQ(DrawnLevel(Translation(0.0f, 0.0f, 50.0f)), "lod1");
    engine->m_camera = nullptr;
    // Asked of the control node directly, since Render draws nothing without a camera.
    lod->SetLOD(-1);
    EXPECT_EQ(lod->m_current_level->m_node->m_name, std::string("lod1"));
    EXPECT_FALSE(lod->m_current_level->m_node->m_flags & KVR_NODE_HIDDEN);
    engine->m_camera = camera;
}

TEST(LODWithoutCamera, TheFirstAutomaticChoiceIsTheFewestFaces)
{
    kvr_test::Messages().Clear();
    KVR_GraphicsEngine engine("lod", nullptr);
    g_graphics_engine = &engine;
    kvr_test::InstallCapture(&engine);
    ASSERT_EQ(engine.Init(nullptr, nullptr), 0u);
    KVR_Database* db = new KVR_Database("model");
    auto* lod = new KVR_LODControlNode(db, nullptr, "geometry");
    // The node with more faces is added first, so taking the first child would give the wrong
    // answer.
    new RecordingNode(db, lod, "lodB", 20, 1.0f);
    new RecordingNode(db, lod, "lodA", 10, 1.0f);
    lod->BuildLevels();
    g_modelview_matrix = Translation(0.0f, 0.0f, 5.0f);
    lod->SetLOD(-1);
    ASSERT_NE(lod->m_current_level, nullptr);
    EXPECT_EQ(lod->m_current_level->m_node->m_name, std::string("lodA"));
    EXPECT_TRUE(kvr_test::Messages().errors.empty());
    // The engine is a local, so the global must not outlive it.
    g_graphics_engine = nullptr;
}

TEST_F(LODTest, ATurnedModelIsMeasuredWhereItsLevelsAre)
{
    // The levels sit 200 ahead of the control node; the copy is turned half round and put
    // 300 ahead of the eye, so the levels are 100 from the eye, not 500.
    db->DeleteAll();
    db->m_root = nullptr;
    BuildModel(Vector3(0.0f, 0.0f, 200.0f));
    const f32 radius = lod->m_control_sphere.radius;
    // Capped at the default texture detail, 2.
    const int near_level = std::min(camera->SelectLOD(Vector3(0.0f, 0.0f, 100.0f), radius), 2);
    const int far_level = std::min(camera->SelectLOD(Vector3(0.0f, 0.0f, 500.0f), radius), 2);
    // If both depths gave the same level, the draw below could not tell a right measurement from a
    // wrong one.
    ASSERT_NE(near_level, far_level);

    // The half turn takes (0, 0, 200) to (0, 0, -200), and the translation of 300 brings it to
    // 100. Adding the offset unturned would give 500.
    Matrix34 turned;
    turned.RotationY(3.14159265f);
    turned.SetTranslation(0.0f, 0.0f, 300.0f);
    EXPECT_EQ(DrawnLevel(turned), kLevelNames[near_level]);
}
