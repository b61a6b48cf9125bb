/*
 * Renders copies of a recorded model and checks what reaches the drawing and what state is left
 * behind. The fixture gives each test one instance and a fixed frame time; the tests then vary its
 * position, scale, visibility, model or camera. Recorded draws show the world matrix, mode and
 * current instance at the moment of drawing, while the engine's fields are read after Render to
 * see what was put back. The last two tests draw databases directly through DrawElement, which
 * supplies an instance of its own.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InstancesSupport.h"

using namespace instances_test;

namespace {

class RenderTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        root = MakeModel(2.0f);
        // Read after MakeModel, which gives the model its bounds; the culling test places its
        // copies by this radius.
        radius = db->m_sphere.radius;
        inst = new KVR_Instance(0.0f);
        inst->SetModel(db);
        inst->SetDrawModel(db);
        // The frame time is 1.25 - 1.0 = 0.25, which a float holds exactly, so particle times can
        // be compared with EXPECT_EQ.
        engine->m_previous_time = 1.0f;
        engine->m_current_time = 1.25f;
    }
    void TearDown() override
    {
        // Goes before the base class takes its objects down. One test has already set inst to
        // null, and deleting null does nothing.
        delete inst;
        InstanceTest::TearDown();
    }

    RecordingNode* root = nullptr;
    f32 radius = 0.0f;
    KVR_Instance* inst = nullptr;
};

}  // namespace

TEST_F(RenderTest, ASphereBehindTheCameraLeavesEverythingAlone)
{
    // Its list of times stays empty only if culling comes before the particle update.
    auto* particle = new CountdownParticle(5);
    inst->m_particles.push_back(particle);
    inst->SetPosition(Vector3(0.0f, 0.0f, -50.0f));
    inst->Render(camera);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(inst->m_drawn, 0);
    EXPECT_TRUE(particle->m_times.empty());
    EXPECT_EQ(device->Count("DrawParticle"), 0u);
    EXPECT_EQ(engine->m_instance, nullptr);
}

TEST_F(RenderTest, AVisibleCopyIsDrawnAsTheCurrentInstanceWithItsParticlesFirst)
{
    int alive = 0;
    auto* lasting = new CountdownParticle(5, &alive);
    // The particle that ends on its first update stands first, so the walk over the list must
    // carry on after removing it.
    inst->m_particles = {new CountdownParticle(1, &alive), lasting};
    inst->SetPosition(Vector3(0.0f, 0.0f, 50.0f));
    // Differs from the engine's mode of 3, so both its use while drawing and the return to 3 can
    // be seen.
    inst->m_render_mode = 1;
    inst->Render(camera);

    ASSERT_EQ(DrawnNames(), std::vector<std::string>{"root"});
    EXPECT_EQ(Draws()[0].instance, inst);
    EXPECT_EQ(Draws()[0].render_mode, 1);
    ExpectNear(Draws()[0].world.GetTranslation(), Vector3(0.0f, 0.0f, 50.0f));
    EXPECT_EQ(inst->m_drawn, 1);
    // Updated with the frame time; the finished one went, the other was drawn.
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(inst->m_particles, std::list<KVR_Particle*>{lasting});
    EXPECT_EQ(lasting->m_times, std::vector<f32>{0.25f});
    ASSERT_EQ(device->Count("DrawParticle"), 1u);
    EXPECT_EQ(device->Calls("DrawParticle")[0]->object, lasting);
    // The engine's drawing state is put back.
    EXPECT_EQ(engine->m_render_mode, 3);
    EXPECT_EQ(engine->m_instance, nullptr);
    EXPECT_FALSE(engine->m_instance_scaled);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(RenderTest, AHiddenCopyOrOneWithoutADrawModelDrawsNothing)
{
    inst->SetPosition(Vector3(0.0f, 0.0f, 50.0f));
    inst->m_render_mode = 0;
    inst->m_visible = false;
    inst->Render(camera);
    EXPECT_TRUE(Draws().empty());
    // Nothing was drawn, so the instance's mode stays in the engine.
    EXPECT_EQ(engine->m_render_mode, 0);

    // Made visible again so that the missing draw model is the one reason left for drawing
    // nothing.
    inst->m_visible = true;
    inst->SetDrawModel(nullptr);
    inst->Render(camera);
    EXPECT_TRUE(Draws().empty());
}

TEST_F(RenderTest, WithoutACameraNothingIsDrawnOrMarked)
{
    inst->SetPosition(Vector3(0.0f, 0.0f, 50.0f));
    engine->m_camera = nullptr;
    inst->Render(camera);
    // Called directly as well, because Render may return before it gets this far.
    inst->DrawTree(inst->m_placement, radius);
    EXPECT_TRUE(Draws().empty());
    EXPECT_EQ(inst->m_drawn, 0);
    // Unlike a hidden copy, which leaves its own mode in the engine, a render without a camera
    // ends before the mode is touched.
    EXPECT_EQ(engine->m_render_mode, 3);
    engine->m_camera = camera;
}

// With radius r the centre lies at -2r. Unscaled, the sphere ends at -2r + r = -r, still behind
// the eye; with a factor of 3 it reaches -2r + 3r = r, in front of it. The factor 3 stands on x or
// y, so no single axis can be taken as the largest.
TEST_F(RenderTest, ScaledCopiesDrawScaledRowsAndCullByTheLargestFactor)
{
    // Behind the eye by twice the model's radius: outside unscaled, crossing the near
    // plane once the sphere is three times as large.
    const Vector3 position(0.0f, 0.0f, -2.0f * radius);
    struct Case {
        Vector3 scale;
        bool drawn;
    } cases[] = {
        {{1.0f, 1.0f, 1.0f}, false}, {{1.0f, 3.0f, 2.0f}, true},
        {{1.0f, -3.0f, 2.0f}, true},  // a mirrored axis is as long as an unmirrored one
        {{-3.0f, 1.0f, 1.0f}, true}, {{-1.0f, -1.0f, -1.0f}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale.x << " " << c.scale.y << " " << c.scale.z);
        Draws().clear();
        // Clears the rows left by the previous case, so factors do not build up from one case to
        // the next.
        inst->m_placement = g_matrix34_identity;
        inst->SetPosition(position);
        inst->SetScale(c.scale.x, c.scale.y, c.scale.z);
        inst->Render(camera);
        ASSERT_EQ(Draws().size(), c.drawn ? 1u : 0u);
        EXPECT_FALSE(engine->m_instance_scaled);
        if (!c.drawn) continue;
        const DrawRecord& d = Draws()[0];
        EXPECT_TRUE(d.scaled);
        // The rows keep the sign of each factor, though culling goes by its size.
        EXPECT_EQ(d.world.GetRow(0), Vector3(c.scale.x, 0.0f, 0.0f));
        EXPECT_EQ(d.world.GetRow(1), Vector3(0.0f, c.scale.y, 0.0f));
        EXPECT_EQ(d.world.GetRow(2), Vector3(0.0f, 0.0f, c.scale.z));
        EXPECT_EQ(d.world.GetTranslation(), position);
        // After drawing, the flag is cleared but the factors stay in the engine.
        EXPECT_EQ(engine->m_instance_scale, c.scale);
    }
}

TEST_F(RenderTest, DrawElementDrawsAnyDatabaseThroughOneSharedInstance)
{
    const Matrix34 world = Translation(0.0f, 1.0f, 40.0f);
    db->DrawElement(world);
    ASSERT_EQ(Draws().size(), 1u);
    KVR_Instance* shared = Draws()[0].instance;
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, inst);
    EXPECT_FALSE(shared->m_own_clock);
    EXPECT_EQ(shared->m_placement, world);
    EXPECT_EQ(Draws()[0].world, world);
    // New instances go to the front of the engine's list, ahead of the fixture's inst.
    EXPECT_EQ(engine->m_instances.front(), shared);

    // A second database shows that the instance is shared between databases and not kept for each
    // one.
    KVR_Database* other = new KVR_Database("other");
    other->m_root = new RecordingNode(other, nullptr, "other root", 0, 1.0f);
    other->CalculateBounds();
    other->DrawElement(world);
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[1].name, "other root");
    EXPECT_EQ(Draws()[1].instance, shared);
    // The fixture's inst and the shared one; the second database added none.
    EXPECT_EQ(engine->m_instances.size(), 2u);
}

// The first call leaves a shared instance that belongs to the old engine. Once that engine is
// gone, the next call must not draw through it but make one for the new engine.
TEST_F(RenderTest, DrawElementRegistersAFreshInstanceWithANewEngine)
{
    const Matrix34 world = Translation(0.0f, 0.0f, 40.0f);
    db->DrawElement(world);
    ASSERT_EQ(Draws().size(), 1u);

    delete inst;
    // Keeps TearDown from deleting the instance a second time.
    inst = nullptr;
    delete engine;
    engine = new KVR_GraphicsEngine("second", nullptr);
    g_graphics_engine = engine;
    kvr_test::InstallCapture(engine);
    ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
    // The fixture's members are refilled from here on, so the rest of the test works with the
    // second engine's objects.
    camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
    engine->m_camera = camera;
    db = new KVR_Database("model");
    MakeModel(1.0f);
    Draws().clear();

    db->DrawElement(world);
    ASSERT_EQ(Draws().size(), 1u);
    // The fixture's inst is gone, so the shared instance is the only one.
    ASSERT_EQ(engine->m_instances.size(), 1u);
    EXPECT_EQ(engine->m_instances.front(), Draws()[0].instance);
    EXPECT_EQ(Draws()[0].instance->m_engine, engine);
}
