// Animation channels: the object-file body, key reading, copies, key search and evaluation.
#include <cmath>

#include "RecordsSupport.h"

using namespace records_test;

namespace {

Matrix34 Keyed(f32 k)
{
    Matrix34 m = g_matrix34_identity;
    m.SetTranslation(k, 2.0f * k, -k);
    return m;
}

class ChannelTest : public EngineTest {
protected:
    void TearDown() override
    {
        g_global_animation_time = -1.0f;
        g_animation_start_time = -1.0f;
        EngineTest::TearDown();
    }
};

TEST_F(ChannelTest, WritesNameCountDurationReservedBytesAndKeys)
{
    auto* c = new AnimationChannel<Matrix34>(db, "turret", 3);
    EXPECT_EQ(c->GetType(), KVR_ELEMENT_ANIMATION_CHANNEL);
    EXPECT_EQ(c->m_value_type, static_cast<u32>(KVR_CHANNEL_MATRIX34));
    EXPECT_EQ(db->FindElement("turret", KVR_LIST_ANIMATION_CHANNELS), c);
    c->m_duration = 2.5f;
    for (int i = 0; i < 3; ++i) c->SetValue(i, Keyed(static_cast<f32>(i + 1)));

    Bytes expected;
    expected.Str("turret").U16(3).F32(2.5f).U8(0).U8(0);
    for (int i = 0; i < 3; ++i) expected.Matrix(Keyed(static_cast<f32>(i + 1)));
    bool failed = true;
    EXPECT_EQ(Written([&](KVR_Stream& s) { c->Write(s); }, &failed), expected.b);
    EXPECT_FALSE(failed);

    // The keys read back through the matrix reader, in key order.
    std::vector<u8> keys(expected.b.end() - 3 * 48, expected.b.end());
    auto* back = new AnimationChannel<Matrix34>(db, "turret", 3);
    KVR_BinaryFileStream s;
    OpenBytes(s, keys);
    back->ReadKeys(s);
    EXPECT_FALSE(s.HasFailed());
    s.Close();
    EXPECT_EQ(back->m_values, c->m_values);
}

TEST_F(ChannelTest, KeyCountTooLargeForItsFieldIsRefused)
{
    auto* c = new AnimationChannel<float>(db, "long", 70000);
    bool failed = false;
    const std::vector<u8> bytes = Written([&](KVR_Stream& s) { c->Write(s); }, &failed);
    EXPECT_TRUE(failed);
    EXPECT_LT(bytes.size(), 16u);
}

TEST_F(ChannelTest, MatrixKeysAreNormalisedWhenRead)
{
    Matrix34 scaled = g_matrix34_identity;
    scaled.SetRow(0, Vector3(2.0f, 0.0f, 0.0f));
    Bytes b;
    b.Matrix(scaled);
    auto* c = new AnimationChannel<Matrix34>(db, "n", 1);
    KVR_BinaryFileStream s;
    OpenBytes(s, b.b);
    c->ReadKeys(s);
    s.Close();
    EXPECT_FLOAT_EQ(c->m_values[0].m[0], 1.0f);
    EXPECT_EQ(Messages().warnings.size(), 1u);
}

TEST_F(ChannelTest, CloneCopiesKeysButNotPlaybackState)
{
    KVR_Database* other = new KVR_Database("copy");
    struct Case {
        const char* what;
        bool times;
    };
    for (const Case& c : {Case{"uniform keys", false}, Case{"timed keys", true}}) {
        SCOPED_TRACE(c.what);
        auto* src = new AnimationChannel<Vector2>(global, "scroll", 3);
        src->m_duration = 6.0f;
        for (int i = 0; i < 3; ++i) {
            const Vector2 v(0.1f * static_cast<f32>(i), 0.5f);
            if (c.times)
                src->SetKey(i, static_cast<f32>(i) * 1.5f, v);
            else
                src->SetValue(i, v);
        }
        src->m_interpolation = KVR_INTERPOLATE_LINEAR;
        src->m_time_offset = 0.75f;
        src->m_current_key = 2;
        Vector2 target;
        src->SetTarget(&target, &target);

        KVR_AnimationChannel* copy = src->Clone(other);
        auto* typed = dynamic_cast<AnimationChannel<Vector2>*>(copy);
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(copy->m_database, other);
        EXPECT_EQ(other->FindElement("scroll", KVR_LIST_ANIMATION_CHANNELS), copy);
        EXPECT_STREQ(copy->m_name, "scroll");
        EXPECT_EQ(copy->m_key_count, 3);
        EXPECT_EQ(copy->m_duration, 6.0f);
        EXPECT_EQ(copy->m_value_type, static_cast<u32>(KVR_CHANNEL_VECTOR2));
        EXPECT_EQ(typed->m_values, src->m_values);
        EXPECT_EQ(copy->m_times, src->m_times);
        EXPECT_EQ(copy->m_times.empty(), !c.times);
        EXPECT_EQ(copy->m_interpolation, KVR_INTERPOLATE_STEP);
        EXPECT_EQ(copy->m_time_offset, 0.0f);
        EXPECT_EQ(copy->m_target_object, nullptr);
        EXPECT_EQ(copy->m_current_key, 0);
    }
}

TEST_F(ChannelTest, EvaluateWritesTheKeyOfTheCurrentTimeIntoTheTarget)
{
    KVR_Node* node = new KVR_Node(db, nullptr, "arm", true);
    auto* c = new AnimationChannel<Matrix34>(db, "arm", 4);
    for (int i = 0; i < 4; ++i) c->SetValue(i, Keyed(static_cast<f32>(i)));
    c->SetTarget(node, &node->m_local);
    c->m_interpolation = KVR_INTERPOLATE_LINEAR;  // matrices never blend

    struct Case {
        f32 time;
        int flags;  // play flags of the instance drawn; 0: none drawn (loop)
        int key;
    };
    const Case cases[] = {
        {0.5f, 0, 0}, {2.02f, 0, 1},    {3.9f, 0, 3}, {5.1f, 0, 1},  // looping
        {4.0f, 4, 0}, {4.0f, 1 | 4, 3}, {9.0f, 2, 3},                // not looping; reverse
    };
    KVR_Instance instance;
    for (const Case& c2 : cases) {
        SCOPED_TRACE(testing::Message() << c2.time << " flags " << c2.flags);
        instance.m_play_flags = c2.flags;
        engine->m_instance = c2.flags ? &instance : nullptr;
        g_global_animation_time = c2.time;
        node->m_local = g_matrix34_identity;
        c->Evaluate(nullptr);
        EXPECT_EQ(c->m_current_key, c2.key);
        EXPECT_EQ(node->m_local, Keyed(static_cast<f32>(c2.key)));
    }
    engine->m_instance = nullptr;
}

TEST_F(ChannelTest, LinearChannelsBlendAndWrapToTheFirstKey)
{
    auto* f = new AnimationChannel<float>(db, "f", 4);
    auto* col = new AnimationChannel<KVR_Colour>(db, "c", 4);
    for (int i = 0; i < 4; ++i) {
        f->SetValue(i, static_cast<f32>(i * 10));
        col->SetValue(i, KVR_Colour(0.2f * static_cast<f32>(i + 1), 1.0f, 0.0f));
    }
    f->m_interpolation = col->m_interpolation = KVR_INTERPOLATE_LINEAR;
    f32 value = -1.0f;
    KVR_Colour colour;

    // Uniform keys: key 1 at t = 2.02 with fraction 1.02, slightly past the next key.
    g_global_animation_time = 2.02f;
    f->Evaluate(&value);
    EXPECT_EQ(f->m_current_key, 1);
    EXPECT_NEAR(value, 10.0f + 10.0f * 1.02f, 1e-3f);

    // Colour components clamp to [0, 1].
    col->SetValue(2, KVR_Colour(0.6f, 2.0f, -1.0f));
    col->Evaluate(&colour);
    EXPECT_NEAR(colour.r, 0.4f + 0.2f * 1.02f, 1e-3f);
    EXPECT_EQ(colour.g, 1.0f);
    EXPECT_EQ(colour.b, 0.0f);
    EXPECT_EQ(colour.m_palette_index, KVR_PALETTE_INDEX_UNSET);

    // Looping and reversed at an exact multiple: key 3 with fraction 1 blends into key 0.
    KVR_Instance instance;
    instance.m_play_flags = 1 | 4;
    engine->m_instance = &instance;
    g_global_animation_time = 8.0f;
    f->Evaluate(&value);
    EXPECT_EQ(f->m_current_key, 3);
    EXPECT_NEAR(value, 0.0f, 1e-4f);
    engine->m_instance = nullptr;

    // An unknown interpolation writes nothing and is reported.
    f->m_interpolation = 7;
    value = -1.0f;
    g_global_animation_time = 0.5f;
    f->Evaluate(&value);
    EXPECT_EQ(value, -1.0f);
    EXPECT_FALSE(Messages().errors.empty());
}

TEST_F(ChannelTest, TimedKeysAreFoundByTheirTimes)
{
    auto* c = new AnimationChannel<float>(db, "t", 3);
    c->SetKey(0, 1.0f, 10.0f);
    c->SetKey(1, 2.0f, 20.0f);
    c->SetKey(2, 3.5f, 30.0f);
    struct Case {
        f32 time;
        int key;
        f32 fraction;
    };
    // Before the first time: key 0 with a negative fraction; the last key runs to the end.
    const Case cases[] = {{0.5f, 0, -0.5f}, {1.5f, 0, 0.5f}, {2.0f, 1, 0.0f}, {3.75f, 2, 0.5f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.time);
        g_global_animation_time = k.time;
        EXPECT_NEAR(c->FindKey(), k.fraction, 1e-5f);
        EXPECT_EQ(c->m_current_key, k.key);
    }
    c->m_time_offset = 1.0f;
    g_global_animation_time = 0.5f;
    c->FindKey();
    EXPECT_EQ(c->m_current_key, 0);
    g_global_animation_time = 1.0f;
    c->FindKey();
    EXPECT_EQ(c->m_current_key, 1);
}

TEST_F(ChannelTest, RepeatedKeysAndUniformTimesAreRemoved)
{
    auto* c = new AnimationChannel<float>(db, "r", 4);
    const f32 values[] = {5, 5, 5, 7};
    for (int i = 0; i < 4; ++i) c->SetKey(i, static_cast<f32>(i), values[i]);
    c->RemoveRepeatedKeys();
    EXPECT_EQ(c->m_key_count, 2);
    EXPECT_EQ(c->m_values, (std::vector<f32>{5, 7}));
    EXPECT_EQ(c->m_times, (std::vector<f32>{0, 3}));

    struct Case {
        std::vector<f32> times;
        bool dropped;
    };
    const Case cases[] = {
        {{0.0f, 0.5f, 1.0f}, false}, {{0.0f, 1.333333f, 2.666667f}, true}, {{2.0f, 3.333333f, 4.666667f}, true}};
    for (const Case& k : cases) {
        auto* u = new AnimationChannel<bool>(db, "u", 3);
        for (int i = 0; i < 3; ++i) u->SetKey(i, k.times[i], i == 1);
        u->DropUniformTimes();
        EXPECT_EQ(u->m_times.empty(), k.dropped) << k.times[1];
    }

    auto* m = new AnimationChannel<Matrix34>(db, "m", 3);
    Matrix34 near = g_matrix34_identity;
    near.m[4] += 0.0009f;
    Matrix34 far = g_matrix34_identity;
    far.m[4] += 0.0011f;
    m->SetValue(1, near);
    m->SetValue(2, far);
    EXPECT_TRUE(m->KeysEqual(0, 1));
    EXPECT_FALSE(m->KeysEqual(0, 2));
}

}  // namespace

namespace {

TEST_F(ChannelTest, AnyTimeOffsetGivesAKeyOfTheChannel)
{
    // Offsets come from files (texture-animation phases), so they may be anything.
    auto* c = new AnimationChannel<float>(db, "phase", 5);
    for (int i = 0; i < 5; ++i) c->SetValue(i, static_cast<f32>(i));
    const f32 offsets[] = {std::nanf(""), 1e30f, -1e30f, INFINITY, -INFINITY, -0.5f, 3.99f};
    g_global_animation_time = 0.0f;
    for (f32 offset : offsets) {
        SCOPED_TRACE(offset);
        c->m_time_offset = offset;
        f32 value = -1.0f;
        c->Evaluate(&value);
        EXPECT_GE(c->m_current_key, 0);
        EXPECT_LT(c->m_current_key, 5);
        EXPECT_EQ(value, static_cast<f32>(c->m_current_key));
    }
}

}  // namespace

namespace {

// A negative time (a negative phase, from a file or an instance) lies in the period before
// the start when the channel loops, and shows where the pass begins when it does not; no
// report either way.
TEST_F(ChannelTest, ANegativeTimeLoopsBackOrHoldsTheStart)
{
    auto* uniform = new AnimationChannel<float>(db, "uniform", 4);
    auto* timed = new AnimationChannel<float>(db, "timed", 4);
    const f32 times[4] = {0.0f, 1.0f, 2.0f, 3.5f};
    for (int i = 0; i < 4; ++i) timed->SetKey(i, times[i], static_cast<f32>(i));
    struct Case {
        f32 offset;
        int flags;  // 0: no instance drawn (looping)
        int key;
    };
    const Case cases[] = {
        {-0.5f, 0, 3},      // 3.5 into the period before
        {-4.5f, 0, 3},      // one period further back
        {-0.5f, 1 | 4, 0},  // looping backwards: 0.5 from the end
        {-0.5f, 2, 0},      // a single pass: its first key
        {-0.5f, 4, 3},      // a single pass backwards begins at the last
    };
    KVR_Instance instance;
    g_global_animation_time = 0.0f;
    for (AnimationChannel<float>* c : {uniform, timed}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << c->m_name << " " << k.offset << " flags " << k.flags);
            instance.m_play_flags = k.flags;
            engine->m_instance = k.flags ? &instance : nullptr;
            c->m_time_offset = k.offset;
            const f32 fraction = c->FindKey();
            EXPECT_EQ(c->m_current_key, k.key);
            if (k.flags & 1 || !k.flags) {
                EXPECT_GE(fraction, 0.0f);
                EXPECT_LE(fraction, 1.0f);
            }
        }
    }
    engine->m_instance = nullptr;
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

// A reversed pass begins at its end, where the uniform key search, which divides by the
// duration and 0.05, stops short of the key count; for a channel so long that the 0.05 is lost
// in its duration, that end is still its last key, without a report.
TEST_F(ChannelTest, TheEndOfAReversedPassIsTheLastKeyHoweverLongTheChannel)
{
    auto* c = new AnimationChannel<float>(db, "long", 4);
    for (int i = 0; i < 4; ++i) c->SetValue(i, static_cast<f32>(i));
    KVR_Instance instance;
    instance.m_play_flags = 1 | 4;
    engine->m_instance = &instance;
    g_global_animation_time = 0.0f;
    for (f32 duration : {4.0f, 1.0e7f}) {
        SCOPED_TRACE(duration);
        c->m_duration = duration;
        f32 value = -1.0f;
        c->Evaluate(&value);
        EXPECT_EQ(c->m_current_key, 3);
        EXPECT_EQ(value, 3.0f);
    }
    engine->m_instance = nullptr;
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

// Until something sets the animation clock, and while the engine's clock has not run, the
// animations stand at their start (phases still apply), without a report. Once the engine
// clock runs, a start after its time is still reported.
TEST_F(ChannelTest, BeforeTheClocksAreSetAnimationsStandAtTheirStart)
{
    auto* c = new AnimationChannel<float>(db, "c", 4);
    ASSERT_EQ(engine->m_current_time, -1.0f);
    ASSERT_EQ(g_global_animation_time, -1.0f);
    ASSERT_EQ(g_animation_start_time, -1.0f);
    EXPECT_EQ(c->FindKey(), 0.0f);
    EXPECT_EQ(c->m_current_key, 0);
    c->m_time_offset = 1.5f;
    c->FindKey();
    EXPECT_EQ(c->m_current_key, 1);

    for (f32 start : {0.0f, 2.5f, -1.0f}) {
        KVR_AnimationChannel::SetStartTime(start);
        EXPECT_EQ(g_global_animation_time, 0.0f) << start;
    }
    KVR_Instance early(engine->GetTime());
    early.StartAnimation();
    EXPECT_EQ(early.m_start_time, -1.0f);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);

    engine->m_current_time = 5.0f;
    KVR_AnimationChannel::SetStartTime(early.m_start_time);
    EXPECT_EQ(g_global_animation_time, 6.0f);
    KVR_AnimationChannel::SetStartTime(7.0f);
    EXPECT_EQ(Messages().errors.size(), 1u);
}

}  // namespace
