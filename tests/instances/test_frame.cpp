/*
 * Drives the engine's frame work by hand and checks what it leaves in its clock, its queues and
 * the device calls. The fixture makes the engine active and gives it a recording chunk manager, so
 * a Tick shows both in the clock fields and in the time steps handed on. Particles, lights and
 * debug lines are put into the engine's lists and then updated, drawn or cleared, and a counter of
 * living particles tells whether they were deleted. The last test does without the fixture,
 * because it deletes a whole engine to see what goes with it.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InstancesSupport.h"

using namespace instances_test;

namespace {

// Keeps a typed pointer to the chunk manager, so the tests can read the updates it recorded after
// the engine has taken it over.
class FrameTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        // Tick refuses to move the clock of an inactive engine, so the tests need this before
        // their first tick.
        engine->m_active = true;
        // The old manager is deleted before its pointer is overwritten, as nothing would lead to
        // it afterwards.
        delete engine->m_chunk_manager;
        chunks = new RecordingChunkManager;
        engine->m_chunk_manager = chunks;
    }
    RecordingChunkManager* chunks = nullptr;
};

}  // namespace

// The rate is worked out once a second or more has passed since the last one: the frames counted
// before this tick, divided by the time gone by. The count then restarts at 0. At 3.5 two frames
// were counted since 2.0, which gives 2 / 1.5.
TEST_F(FrameTest, TheClockCountsFramesAndRatesThemOnceASecond)
{
    struct Step {
        f32 time;
        f32 fps;
        i32 count;
        f32 frame_time;
    } steps[] = {
        {0.0f, 0.0f, 1, 0.0f}, {0.5f, 0.0f, 2, 0.5f},   {1.0f, 2.0f, 0, 0.5f},  {1.5f, 2.0f, 1, 0.5f},
        {2.0f, 1.0f, 0, 0.5f}, {2.25f, 1.0f, 1, 0.25f}, {2.5f, 1.0f, 2, 0.25f}, {3.5f, 2.0f / 1.5f, 0, 1.0f},
    };
    // Set once before the loop, so the first tick is the one that has to clear it and the later
    // ones must keep it at 0.
    engine->m_polygon_count = 40;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.time);
        EXPECT_EQ(engine->Tick(s.time), 0);
        EXPECT_EQ(engine->GetTime(), s.time);
        EXPECT_FLOAT_EQ(engine->m_fps, s.fps);
        EXPECT_EQ(engine->m_frame_count, s.count);
        EXPECT_FLOAT_EQ(engine->GetFrameTime(), s.frame_time);
        EXPECT_EQ(engine->m_polygon_count, 0);
    }
    // Moved on every tick but the first.
    EXPECT_EQ(chunks->updates, (std::vector<f32>{0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 1.0f}));
}

// Without a previous time the step would be a jump from nothing to 3 seconds, so this tick only
// sets the clock and gives a frame time of 0.
TEST_F(FrameTest, TheFirstTickAfterAResetMovesNothing)
{
    int alive = 0;
    auto* particle = new CountdownParticle(1, &alive);
    // The engine's list takes over the particle, and the test does not delete it.
    engine->m_particles.push_back(particle);
    engine->ResetClock();
    EXPECT_EQ(engine->Tick(3.0f), 0);
    EXPECT_EQ(engine->GetFrameTime(), 0.0f);
    EXPECT_TRUE(particle->m_times.empty());
    EXPECT_TRUE(chunks->updates.empty());

    // The particle has one update to live, so this tick deletes it and its pointer must not be
    // used from here on.
    EXPECT_EQ(engine->Tick(3.5f), 0);
    EXPECT_EQ(chunks->updates, std::vector<f32>{0.5f});
    // The one update it had finished it: taken out and deleted.
    EXPECT_TRUE(engine->m_particles.empty());
    // The counter lives outside the particle and can still be read after the deletion.
    EXPECT_EQ(alive, 0);
}

// A refused tick returns 1 instead of 0 and leaves the times and the polygon count as they were.
TEST_F(FrameTest, AnInactiveEngineLeavesTheClockAlone)
{
    engine->Tick(1.0f);
    engine->Tick(1.5f);
    engine->m_polygon_count = 12;
    engine->m_active = false;
    EXPECT_EQ(engine->Tick(9.0f), 1);
    EXPECT_EQ(engine->m_current_time, 1.5f);
    EXPECT_EQ(engine->m_previous_time, 1.0f);
    EXPECT_EQ(engine->m_polygon_count, 12);
    // The one update comes from the tick at 1.5. The tick at 1.0 was the first and moved nothing,
    // and the one at 9.0 was refused.
    EXPECT_EQ(chunks->updates.size(), 1u);
}

// The report does not stop the tick: 1.5 - 2.0 = -0.5 is stored as the frame time.
TEST_F(FrameTest, AClockRunningBackIsReportedAndGivesTheNegativeFrameTime)
{
    engine->Tick(2.0f);
    engine->Tick(1.5f);
    EXPECT_FLOAT_EQ(engine->GetFrameTime(), -0.5f);
    EXPECT_TRUE(Asserted());
}

// The particles live for 2, 1, 3 and 1 updates. The first pass removes b and d, the second a and
// the third c, so finished entries are taken out of the middle and the end while the list is being
// walked.
TEST_F(FrameTest, UpdateParticlesKeepsTheLivingInOrderAndDeletesTheFinished)
{
    // The clock fields are set directly, without a Tick, so the updates get a frame time of 1.1 -
    // 1.0 = 0.1.
    engine->m_previous_time = 1.0f;
    engine->m_current_time = 1.1f;
    int alive = 0;
    auto* a = new CountdownParticle(2, &alive);
    auto* b = new CountdownParticle(1, &alive);
    auto* c = new CountdownParticle(3, &alive);
    auto* d = new CountdownParticle(1, &alive);
    std::list<KVR_Particle*> list{a, b, c, d};
    engine->UpdateParticles(list);
    EXPECT_EQ(list, (std::list<KVR_Particle*>{a, c}));
    EXPECT_EQ(alive, 2);
    // Only a and c may be looked at now, since b and d have been deleted.
    ASSERT_EQ(a->m_times.size(), 1u);
    EXPECT_FLOAT_EQ(a->m_times[0], 0.1f);
    engine->UpdateParticles(list);
    EXPECT_EQ(list, std::list<KVR_Particle*>{c});
    engine->UpdateParticles(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(alive, 0);
}

// Drawing neither deletes nor changes the list, so one particle on the stack can stand in it twice
// and count as two draws.
TEST_F(FrameTest, ParticlesAreDrawnOnlyOnTheCurrentHeadsDevice)
{
    CountdownParticle p(1);
    const std::list<KVR_Particle*> list{&p, &p};
    engine->m_current_head = 1;  // no device there
    engine->DrawParticles(list);
    engine->m_current_head = 5;
    engine->DrawParticles(list);
    EXPECT_EQ(device->Count("DrawParticle"), 0u);
    engine->m_current_head = 0;
    engine->DrawParticles(list);
    EXPECT_EQ(device->Count("DrawParticle"), 2u);
}

// Whether a light is queued depends on its kind. A point light has to reach the view, a
// directional light has no position to test, and a spot light is left out even straight ahead.
TEST_F(FrameTest, LightsAreQueuedNewestFirstWhenTheyCanBeSeen)
{
    auto* point = new KVR_Point_Light(db, nullptr, "point");
    // The light reaches 10 + 5 = 15 units, far too little to touch the view from 100 units behind
    // the eye.
    point->m_inner_radius = 10.0f;
    point->m_falloff = 5.0f;
    auto* sun = new KVR_Directional_Light(db, nullptr, "sun");
    auto* spot = new KVR_Spot_Light(db, nullptr, "spot");
    const Matrix34 ahead = Translation(0.0f, 0.0f, 100.0f);
    const Matrix34 behind = Translation(0.0f, 0.0f, -100.0f);
    KVR_Colour colour(0.5f, 0.25f, 1.0f);
    // The index is checked by itself further down, so the test does not depend on whether
    // comparing colours includes it.
    colour.m_palette_index = 77;

    struct Case {
        const char* label;
        KVR_Light* light;
        const Matrix34* world;
        bool queued;
    } cases[] = {
        {"point light in view", point, &ahead, true},
        {"point light behind the eye", point, &behind, false},
        {"directional light", sun, &behind, true},
        {"spot light", spot, &ahead, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        engine->ClearLights();
        engine->AddLight(c.light, &colour, c.world);
        ASSERT_EQ(engine->m_active_lights.size(), c.queued ? 1u : 0u);
        // Nothing was queued in this case, and front() of an empty list must not be called.
        if (!c.queued) continue;
        const KVR_ActiveLight* entry = engine->m_active_lights.front();
        EXPECT_EQ(entry->m_light, c.light);
        EXPECT_EQ(entry->m_colour, colour);
        EXPECT_EQ(entry->m_colour.m_palette_index, 77u);
        // The record holds the colour and the transform as values, though AddLight is given
        // pointers.
        EXPECT_EQ(entry->m_world, *c.world);
    }

    // The loop leaves off with its last case, so the order is tested from an empty list.
    engine->ClearLights();
    engine->AddLight(point, &colour, &ahead);
    engine->AddLight(sun, &colour, &ahead);
    ASSERT_EQ(engine->m_active_lights.size(), 2u);
    EXPECT_EQ(engine->m_active_lights.front()->m_light, sun);
    EXPECT_EQ(engine->m_active_lights.back()->m_light, point);

    // Nothing to queue from a missing light, colour or transform.
    engine->AddLight(nullptr, &colour, &ahead);
    engine->AddLight(sun, nullptr, &ahead);
    engine->AddLight(sun, &colour, nullptr);
    EXPECT_EQ(engine->m_active_lights.size(), 2u);
    engine->ClearLights();
    EXPECT_TRUE(engine->m_active_lights.empty());
}

// Two opposite corners become the four sides of a level rectangle at the first corner's height.
// From (0, 5, 0) and (2, 9, 3) y stays 5 and the 9 is not used.
TEST_F(FrameTest, DebugLinesQueueRectanglesAndDrainNewestFirst)
{
    EXPECT_EQ(engine->AddDebugLine(Vector3(0.0f, 5.0f, 0.0f), Vector3(2.0f, 9.0f, 3.0f), KVR_Colour::Red), 4u);
    // The first corner is repeated at the end, so corners i and i + 1 give side i, including the
    // closing one.
    const Vector3 corners[5] = {{0, 5, 0}, {0, 5, 3}, {2, 5, 3}, {2, 5, 0}, {0, 5, 0}};
    int i = 0;
    for (const KVR_DebugLine* line : engine->m_debug_lines) {
        SCOPED_TRACE(i);
        EXPECT_EQ(line->m_from, corners[i]);
        EXPECT_EQ(line->m_to, corners[i + 1]);
        EXPECT_EQ(line->m_colour, KVR_Colour::Red);
        ++i;
    }
    engine->AddDebugLineSegment(Vector3(0, 0, 10), Vector3(1, 1, 10), KVR_Colour::Blue);
    EXPECT_EQ(engine->m_debug_lines.size(), 5u);
    EXPECT_EQ(engine->m_debug_lines.back()->m_colour, KVR_Colour::Blue);
    // The value returned is the length of the whole queue: 4 red sides, 1 blue segment and 4 green
    // sides make 9.
    EXPECT_EQ(engine->AddDebugLine(Vector3(0, 0, 0), Vector3(1, 0, 1), KVR_Colour::Green), 9u);

    device->m_workspace = new KVR_WorkspaceSoftware;
    device->Clear();
    engine->DrawDebugLines();
    EXPECT_TRUE(engine->m_debug_lines.empty());
    // Newest first: the green rectangle partly in view, then the blue segment ahead of the
    // eye; the red rectangle lies wholly above the view.
    std::vector<KVR_Colour> drawn;
    for (const kvr_test::DeviceCall* c : device->Calls("DrawPolyline")) drawn.push_back(c->colour);
    // Clipping decides how many green sides are drawn, so only the first and last colours are
    // fixed. This check also keeps front() and back() off an empty list.
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn.front(), KVR_Colour::Green);
    EXPECT_EQ(drawn.back(), KVR_Colour::Blue);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), KVR_Colour::Red), 0);

    // Without a camera the queue still empties.
    engine->AddDebugLine(Vector3(0, 0, 0), Vector3(1, 0, 1), KVR_Colour::Green);
    engine->m_camera = nullptr;
    engine->DrawDebugLines();
    EXPECT_TRUE(engine->m_debug_lines.empty());
}

// The two heads differ in size, so a fill made with the wrong device's width or height would show.
TEST_F(FrameTest, ClearAllDevicesFillsAndPresentsEveryHead)
{
    auto* second = new RecordingDevice(2, 1);
    second->SetSize(800.0f, 600.0f);
    engine->m_devices[1] = second;
    // Drops the calls recorded earlier, because the list is compared as a whole: one fill, then
    // one refresh.
    device->Clear();
    const KVR_Colour grey(0.5f, 0.5f, 0.5f);
    engine->ClearAllDevices(&grey);
    for (RecordingDevice* d : {device, second}) {
        ASSERT_EQ(d->Slots(), (std::vector<std::string>{"DrawRectangle", "RefreshDisplay"}));
        const kvr_test::DeviceCall& fill = d->m_calls[0];
        ASSERT_TRUE(fill.has_rect);
        EXPECT_EQ(fill.rect.x, 0.0f);
        EXPECT_EQ(fill.rect.y, 0.0f);
        EXPECT_EQ(fill.rect.width, d->m_width);
        EXPECT_EQ(fill.rect.height, d->m_height);
        EXPECT_EQ(fill.colour, grey);
    }

    // A head without a device is passed over.
    engine->m_devices[1] = nullptr;
    delete second;
    device->Clear();
    engine->ClearAllDevices(&grey);
    EXPECT_EQ(device->Count("RefreshDisplay"), 1u);
}

// Uses an engine of its own, since the fixture's is still needed when a test ends.
TEST(EngineLists, TheEngineDeletesTheParticlesLightsAndLinesItHolds)
{
    kvr_test::Messages().Clear();
    auto* engine = new KVR_GraphicsEngine("lists", nullptr);
    // The global pointer is set before Init, so whatever looks for the engine through it during
    // the setup finds this one.
    g_graphics_engine = engine;
    kvr_test::InstallCapture(engine);
    ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
    int alive = 0;
    engine->m_particles = {new CountdownParticle(1, &alive), new CountdownParticle(1, &alive)};
    auto* sun = new KVR_Directional_Light(engine->m_global_database, nullptr, "sun");
    // The light belongs to the engine's database, while the record made for it belongs to the
    // list. The engine has to delete both.
    engine->AddLight(sun, &KVR_Colour::White, &g_matrix34_identity);
    engine->AddDebugLine(Vector3(0, 0, 0), Vector3(1, 0, 1), KVR_Colour::Green);
    delete engine;  // the light and line records would be leaks the sanitizer build sees
    // Nothing that runs later may find the deleted engine through the global pointer.
    g_graphics_engine = nullptr;
    EXPECT_EQ(alive, 0);
}
