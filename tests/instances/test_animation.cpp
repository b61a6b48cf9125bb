#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InstancesSupport.h"

using namespace instances_test;

namespace {

// Key i of the test channels: a quarter turn about y per key and i along x.
Matrix34 Key(int i)
{
    Matrix34 m;
    m.RotationY(1.5707964f * static_cast<f32>(i));
    m.SetTranslation(static_cast<f32>(i), 0.0f, 0.0f);
    return m;
}

void ExpectMatrixNear(const Matrix34& a, const Matrix34& b)
{
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-4f) << "element " << i;
}

// A model with a root and an arm under it whose local matrix a four-key channel animates
// over four seconds.
class AnimationTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        root = MakeModel(1.0f);
        arm = new RecordingNode(db, root, "arm");
        arm->EditLocalMatrix();
        channel = new AnimationChannel<Matrix34>(db, "arm", 4);
        for (int i = 0; i < 4; ++i) channel->SetValue(i, Key(i));
        channel->SetTarget(arm, &arm->m_local);
        inst = std::make_unique<KVR_Instance>(10.0f);
        inst->SetModel(db);
        inst->SetDrawModel(db);
        placement = Translation(0.0f, 0.0f, 50.0f);
        inst->SetMatrix(placement);
    }

    RecordingNode* root = nullptr;
    RecordingNode* arm = nullptr;
    AnimationChannel<Matrix34>* channel = nullptr;
    std::unique_ptr<KVR_Instance> inst;
    Matrix34 placement;
};

}  // namespace

TEST_F(AnimationTest, ANodeAnimationMovesTheNodesWorldMatrixAsTheKeysSay)
{
    struct Case {
        f32 engine_time;
        int flags;
        int key;
    } cases[] = {
        {10.5f, 3, 0}, {11.5f, 3, 1}, {12.5f, 3, 2}, {13.9f, 3, 3}, {14.5f, 3, 0},  // the second pass
        {14.5f, 0, 3},                                                              // played once: the last key stays
        {14.5f, 4, 0},  // played once in reverse: the first key stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.engine_time << " flags " << c.flags);
        Draws().clear();
        engine->m_previous_time = engine->m_current_time;
        engine->m_current_time = c.engine_time;
        inst->m_play_flags = c.flags;
        inst->Render(camera);

        const Matrix34 want = Key(c.key) * placement;
        Matrix34 world;
        ExpectMatrixNear(inst->GetNodeWorldMatrix(world, arm), want);
        bool drawn = false;
        for (const DrawRecord& d : Draws())
            if (d.name == "arm") {
                ExpectMatrixNear(d.world, want);
                drawn = true;
            }
        EXPECT_TRUE(drawn);
        EXPECT_EQ(channel->m_current_key, c.key);
    }
    EXPECT_FALSE(Asserted());
}

TEST_F(AnimationTest, TheOwnClockRunsFromTheStartTimeAndTheSharedOneFromZero)
{
    engine->m_current_time = 12.5f;
    struct Case {
        bool own_clock;
        int key;
    } cases[] = {{true, 2}, {false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own_clock);
        inst->m_own_clock = c.own_clock;
        arm->m_local = g_matrix34_identity;
        inst->ApplyAnimations();
        ExpectMatrixNear(arm->m_local, Key(c.key));
        // Either way the process-wide clock is left at this instance's own time.
        EXPECT_EQ(g_animation_start_time, 10.0f);
        EXPECT_FLOAT_EQ(g_global_animation_time, 2.5f);
    }
}

TEST_F(AnimationTest, KeysWithoutAnIntervalAreWrittenUnblended)
{
    struct Case {
        const char* label;
        std::vector<f32> times;
        int flags;
        f32 time;
        int key;
        f32 value;
    } cases[] = {
        // Before two keys that share the first time.
        {"shared first time", {1.0f, 1.0f, 2.0f}, 3, 0.5f, 0, 10.0f},
        // Reversed at an exact multiple of the duration: the last key, at the duration itself.
        {"last key at the duration", {0.0f, 2.0f, 4.0f}, 1 | 4, 8.0f, 2, 30.0f},
        {"an ordinary blend", {0.0f, 2.0f, 4.0f}, 3, 1.0f, 0, 15.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto* f = new AnimationChannel<float>(db, "f", 3);
        for (int i = 0; i < 3; ++i) f->SetKey(i, c.times[static_cast<size_t>(i)], 10.0f * static_cast<f32>(i + 1));
        f->m_interpolation = KVR_INTERPOLATE_LINEAR;
        KVR_Instance drawn(0.0f);
        drawn.m_play_flags = c.flags;
        engine->m_instance = &drawn;
        g_global_animation_time = c.time;
        f32 value = -1.0f;
        f->Evaluate(&value);
        engine->m_instance = nullptr;
        EXPECT_EQ(f->m_current_key, c.key);
        EXPECT_FLOAT_EQ(value, c.value);
        delete f;
    }
}
