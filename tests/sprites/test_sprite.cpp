// Sprite records: defaults, materials, animations and frames, and the texture made on demand.
#include <limits>

#include "SpritesSupport.h"

using namespace sprites_test;

namespace {

using SpriteRecordTest = SpritesTest;

TEST_F(SpriteRecordTest, ANewSpriteIsWhiteWholeAndUsesTheDefaultMaterial)
{
    KVR_Sprite* s = new KVR_Sprite(nullptr, "dot");
    EXPECT_EQ(s->m_database, global);
    EXPECT_EQ(global->FindElement("DOT", KVR_LIST_SPRITES), s);
    EXPECT_EQ(s->GetType(), KVR_ELEMENT_SPRITE);
    EXPECT_EQ(s->m_colour, KVR_Colour::White);
    EXPECT_EQ(s->m_texture_origin, Vector2(0.0f, 0.0f));
    EXPECT_EQ(s->m_texture_size, Vector2(1.0f, 1.0f));
    EXPECT_EQ(s->m_texture_material, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
    EXPECT_EQ(s->m_texture, nullptr);
    EXPECT_EQ(s->GetFirstAnimation(), nullptr);

    s->SetTextureMaterial("Additive");
    EXPECT_EQ(s->m_texture_material, engine->GetMaterial(KVR_MATERIAL_ADDITIVE));
    s->SetTextureMaterial("no such material");
    EXPECT_EQ(s->m_texture_material, engine->GetMaterial(KVR_MATERIAL_ADDITIVE));
    EXPECT_EQ(Messages().errors.size(), 1u);  // the assertion

    delete s;
    EXPECT_EQ(global->FindElement("dot", KVR_LIST_SPRITES), nullptr);
}

TEST_F(SpriteRecordTest, AnimationsResetTheSharedOffsetUnlessTheSpriteIsFrozen)
{
    auto* offset = new AnimationChannel<Vector2>(global, "offset", 2);
    offset->SetTarget(&g_sprite_texture_offset, &g_sprite_texture_offset);
    offset->SetValue(0, Vector2(0.25f, 0.5f));
    offset->SetValue(1, Vector2(0.75f, 0.0f));
    auto* width = new AnimationChannel<float>(global, "width", 3);
    width->m_target_field = KVR_Sprite::TextureWidthField();
    width->SetValue(0, 0.1f);
    width->SetValue(1, 0.2f);
    width->SetValue(2, 0.3f);

    KVR_Sprite* s = new KVR_Sprite(global, "anim");
    s->AddAnimation(offset);
    s->AddAnimation(width);
    EXPECT_EQ(s->GetFirstAnimation(), offset);
    s->SetAnimationDuration(2.0f);
    EXPECT_EQ(offset->m_duration, 2.0f);
    EXPECT_EQ(width->m_duration, 2.0f);

    g_global_animation_time = 1.5f;  // key 1 of two keys over 2 s, key 2 of three
    g_sprite_texture_offset = Vector2(9.0f, 9.0f);
    s->UpdateAnimations();
    EXPECT_EQ(g_sprite_texture_offset, Vector2(0.75f, 0.0f));
    EXPECT_EQ(s->m_texture_size.x, 0.3f);

    // An animation without an offset channel leaves the offset at (0, 0).
    KVR_Sprite* still = new KVR_Sprite(global, "still");
    still->UpdateAnimations();
    EXPECT_EQ(g_sprite_texture_offset, Vector2(0.0f, 0.0f));

    // Frozen: neither the offset nor the channels are touched.
    s->m_flags = KVR_SPRITE_NO_ANIMATION;
    s->m_texture_size.x = 1.0f;
    g_sprite_texture_offset = Vector2(9.0f, 9.0f);
    s->UpdateAnimations();
    EXPECT_EQ(g_sprite_texture_offset, Vector2(9.0f, 9.0f));
    EXPECT_EQ(s->m_texture_size.x, 1.0f);

    // Frames select keys; a key that a channel does not have leaves that channel alone.
    s->SetFrame(1);
    EXPECT_EQ(g_sprite_texture_offset, Vector2(0.75f, 0.0f));
    EXPECT_EQ(s->m_texture_size.x, 0.2f);
    s->SetFrame(2);
    EXPECT_EQ(offset->m_current_key, 1);
    EXPECT_EQ(s->m_texture_size.x, 0.3f);
    s->SetFrame(-1);
    EXPECT_EQ(s->m_texture_size.x, 0.3f);

    delete s;  // the channels stay in their database
    EXPECT_EQ(global->FindElement("width", KVR_LIST_ANIMATION_CHANNELS), width);
}

TEST_F(SpriteRecordTest, AnAnimationAtATimeThatIsNotFiniteHoldsItsFirstKey)
{
    // Linear offset channels, with uniform keys and with key times; their first key is
    // where a time that is no time (a phase or clock gone wrong) lands.
    auto* uniform = new AnimationChannel<Vector2>(global, "uniform", 3);
    auto* timed = new AnimationChannel<Vector2>(global, "timed", 3);
    for (AnimationChannel<Vector2>* c : {uniform, timed}) {
        c->SetTarget(&g_sprite_texture_offset, &g_sprite_texture_offset);
        c->m_interpolation = KVR_INTERPOLATE_LINEAR;
        c->m_duration = 3.0f;
    }
    for (int i = 0; i < 3; ++i) {
        const Vector2 key(0.25f * static_cast<f32>(i + 1), 0.5f);
        uniform->SetValue(i, key);
        timed->SetKey(i, 0.5f * static_cast<f32>(i), key);
    }
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case {
        f32 clock, offset;
        f32 duration;
    };
    const Case cases[] = {
        {0.0f, nan, 3.0f}, {0.0f, inf, 3.0f},  {0.0f, -inf, 3.0f},    {nan, 0.0f, 3.0f},
        {inf, 1.0f, 3.0f}, {1.0f, -inf, 3.0f}, {-3e38f, 0.0f, 1e-3f},  // more periods than a float counts
    };
    for (const Case& k : cases) {
        for (AnimationChannel<Vector2>* c : {uniform, timed}) {
            SCOPED_TRACE(::testing::Message() << c->m_name << " clock " << k.clock << " offset " << k.offset);
            g_global_animation_time = k.clock;
            c->m_time_offset = k.offset;
            c->m_duration = k.duration;
            g_sprite_texture_offset = Vector2(9.0f, 9.0f);
            c->Evaluate(nullptr);
            EXPECT_EQ(c->m_current_key, 0);
            EXPECT_EQ(g_sprite_texture_offset, Vector2(0.25f, 0.5f));
        }
    }
    // A finite time still blends.
    g_global_animation_time = 0.25f;
    uniform->m_time_offset = 0.0f;
    uniform->m_duration = 3.0f;
    uniform->Evaluate(nullptr);
    EXPECT_NEAR(g_sprite_texture_offset.x, 0.25f + 0.25f * 0.25f, 1e-5f);
}

TEST_F(SpriteRecordTest, GetTextureReadsTheFilesOnFirstUse)
{
    WriteTexture("later", 32, 16);
    KVR_Sprite* s = new KVR_Sprite(global, "s");
    EXPECT_EQ(s->GetTexture(), nullptr);
    s->m_texture = KVR_Texture::FindOrCreate(global, "later", 0);
    EXPECT_EQ(s->m_texture->m_width, -1);
    EXPECT_EQ(s->GetTexture(), s->m_texture);
    EXPECT_EQ(s->m_texture->m_width, 32);
    EXPECT_EQ(s->m_texture->m_height, 16);
    EXPECT_NE(s->m_texture->m_device_textures[0], nullptr);
}

}  // namespace
