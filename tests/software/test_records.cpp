// The software device drawing the engine's records: sprites through DrawSprite,
// particles through DrawParticle, and the sprite that is the mouse cursor, drawn into the
// presented frame and straight onto the screen.
#include <vector>

#include "DeviceSupport.h"
#include "KVR_Particle.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_Sprite.h"
#include "KVR_Texture.h"
#include "KVR_TextureSoftware.h"
#include "Vector2.h"
#include "Vector3.h"

namespace software_test {
namespace {

// A particle placed by hand.
class PlacedParticle : public KVR_Particle {
public:
    PlacedParticle(KVR_ParticleEmitter* emitter, const Vector3& at)
    {
        m_emitter = emitter;
        SetPosition(at);
    }
    bool Update(float) override { return true; }
};

TEST_F(DeviceTest, DrawSpriteTakesFlagsAndColourFromTheSprite)
{
    KVR_Texture tex(nullptr, "glyph", 16, 16, 0, 1);
    tex.m_mip_levels = 1;
    tex.CreateDeviceTexture(0);
    KVR_TextureSoftware* dt = KVR_TextureSoftware::Of(tex.m_device_textures[0]);
    ASSERT_NE(dt, nullptr);
    ASSERT_TRUE(dt->HasLevels());
    for (i32 i = 0; i < 256; ++i) dt->m_levels[0][i] = static_cast<u8>(1 + i % 200);
    KVR_Sprite sprite(nullptr, "glyph");
    sprite.m_texture = &tex;
    device->BeginScene(nullptr);
    device->SetTexture(&tex);
    const Vector2 origin(0, 0), whole(1, 1), size(16, 16);
    const u8 red = static_cast<u8>(KVR_Colour::Red.GetPaletteIndex());
    const u8 blue = static_cast<u8>(KVR_Colour::Blue.GetPaletteIndex());
    {
        // Tinted by the sprite's colour.
        sprite.m_colour = KVR_Colour::Red;
        sprite.m_flags = 0;
        const Vector3 p(20, 30, 0);
        device->DrawSprite(&sprite, &p, &size, &origin, &whole);
        EXPECT_EQ(BackPixel(20, 30), g_modulate_table[red * 256 + 1]);
        EXPECT_EQ(BackPixel(35, 45), g_modulate_table[red * 256 + 1 + 255 % 200]);
        EXPECT_EQ(BackPixel(36, 30), 0);
        EXPECT_EQ(BackPixel(20, 46), 0);
    }
    {
        // Flag 16: every texel that is not the key becomes the sprite's colour.
        sprite.m_colour = KVR_Colour::Blue;
        sprite.m_flags = 16;
        const Vector3 p(200, 100, 0);
        device->DrawSprite(&sprite, &p, &size, &origin, &whole);
        for (i32 y = 100; y < 116; ++y)
            for (i32 x = 200; x < 216; ++x) {
                const u8 texel = dt->m_levels[0][(y - 100) * 16 + x - 200];
                ASSERT_EQ(BackPixel(x, y), texel == g_key ? 0 : blue) << x << "," << y;
            }
        EXPECT_EQ(BackPixel(216, 100), 0);
    }
    const Vector3 p(400, 300, 0);
    device->DrawSprite(nullptr, &p, &size, &origin, &whole);
    EXPECT_EQ(BackPixel(400, 300), 0);
    device->EndScene();
    device->SetTexture(nullptr);
}

TEST_F(DeviceTest, AParticleIsOnePixelOfItsEmittersColourWhereItProjects)
{
    KVR_Camera* camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
    const float rect[4] = {0.0f, 0.0f, 640.0f, 480.0f};
    camera->SetViewport(rect);
    camera->RebuildProjection();
    camera->SetMatrix(g_matrix34_identity);
    engine->SetCamera(camera);
    auto* emitter = new KVR_ParticleEmitter_Spray(engine->m_global_database, nullptr, "jet", nullptr, 0.0f, 0.0f, 0.1f,
                                                  10.0f, 1.0f, 1);
    emitter->m_colour = KVR_Colour::Yellow;
    const u8 yellow = static_cast<u8>(KVR_Colour::Yellow.GetPaletteIndex());
    ASSERT_NE(yellow, 0);
    PlacedParticle ahead(emitter, Vector3(0, 0, 10)), behind(emitter, Vector3(0, 0, -10)),
        level(emitter, Vector3(0, 0, 0));
    device->BeginScene(camera);
    device->DrawParticle(&ahead);
    device->DrawParticle(&behind);  // w < 0
    device->DrawParticle(&level);   // w = 0
    device->DrawParticle(nullptr);
    device->EndScene();
    std::vector<std::pair<i32, i32>> lit;
    for (i32 y = 0; y < 480; ++y)
        for (i32 x = 0; x < 640; ++x)
            if (BackPixel(x, y) != 0) lit.emplace_back(x, y);
    ASSERT_EQ(lit.size(), 1u);
    EXPECT_EQ(lit[0], std::make_pair(320, 240));
    EXPECT_EQ(BackPixel(320, 240), yellow);
    engine->SetCamera(nullptr);
}

// An 8 x 8 cursor image in the back buffer's format: texel (c, r) = 10 + c + 8 r, and
// the key (index 0) in its first column.
class CursorTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        engine->m_current_time = 1.0f;
        texture = new KVR_Texture(nullptr, "arrow", 8, 8, KVR_TEXTURE_DEVICE_FORMAT, 1);
        texture->m_mip_levels = 1;
        texture->CreateDeviceTexture(0);
        ASSERT_EQ(texture->EnsureDeviceTexture(0), 0);
        dx::IDirectDrawSurface7* s = texture->m_device_textures[0]->GetSurface();
        ASSERT_NE(s, nullptr);
        Paint(s, 10);
        dx::DDCOLORKEY key{0, 0};
        s->SetColorKey(dx::DDCKEY_SRCBLT, &key);
        sprite = new KVR_Sprite(nullptr, "arrow");
        sprite->m_texture = texture;
        sprite->m_origin = Vector2(2, 3);
    }
    void TearDown() override
    {
        if (device) device->SetCursor(nullptr, false);
        delete sprite;
        delete texture;
        DeviceTest::TearDown();
    }
    static void Paint(dx::IDirectDrawSurface7* s, i32 base)
    {
        for (i32 r = 0; r < 8; ++r)
            for (i32 c = 0; c < 8; ++c)
                s->Pixels()[static_cast<size_t>(r) * static_cast<size_t>(s->Pitch()) + static_cast<size_t>(c)] =
                    static_cast<u8>(c == 0 ? 0 : base + c + 8 * r);
    }
    static u8 Texel(i32 c, i32 r) { return static_cast<u8>(c == 0 ? 0 : 10 + c + 8 * r); }
    static u8 At(dx::IDirectDrawSurface7* s, i32 x, i32 row)
    {
        return s->Pixels()[static_cast<size_t>(row) * static_cast<size_t>(s->Pitch()) + static_cast<size_t>(x)];
    }
    u8 ScreenPixel(i32 x, i32 y) { return At(device->m_primary, x, y); }
    // A frame of one colour, presented with the cursor at (x, y).
    void Present(i32 x, i32 y, const KVR_Colour& background)
    {
        device->BeginScene(nullptr);
        const KVR_ScreenRect all{0.0f, 0.0f, 640.0f, 480.0f};
        device->DrawRectangle(&all, &background);
        device->EndScene();
        device->SetCursorPosition(x, y);
        device->RefreshDisplay();
    }

    KVR_Texture* texture = nullptr;
    KVR_Sprite* sprite = nullptr;
};

TEST_F(CursorTest, TheCursorIsPartOfThePresentedFrameOverWhatItCovers)
{
    EXPECT_EQ(device->SetCursor(sprite, false), nullptr);
    ASSERT_NE(device->m_cursor_surface, nullptr);
    const u8 green = static_cast<u8>(KVR_Colour::Green.GetPaletteIndex());
    Present(100, 50, KVR_Colour::Green);
    EXPECT_FALSE(g_cursor_busy);
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
    // The hotspot (2, 3) lies on the cursor position; the key shows the frame.
    for (i32 r = 0; r < 8; ++r)
        for (i32 c = 0; c < 8; ++c) {
            const u8 expected = c == 0 ? green : Texel(c, r);
            EXPECT_EQ(BackPixel(98 + c, 47 + r), expected) << c << "," << r;
            EXPECT_EQ(ScreenPixel(98 + c, 47 + r), expected) << c << "," << r;
        }
    EXPECT_EQ(BackPixel(106, 47), green);
    EXPECT_EQ(BackPixel(98, 55), green);
    EXPECT_EQ(device->m_drawn_cursor_x, 98);
    EXPECT_EQ(device->m_drawn_cursor_y, 47);
    // What lay under it was kept.
    ASSERT_NE(device->m_scratch_surface, nullptr);
    for (i32 r = 0; r < 8; ++r)
        for (i32 c = 0; c < 8; ++c) EXPECT_EQ(At(device->m_scratch_surface, c, r), green);
}

TEST_F(CursorTest, TheCursorIsClippedAtTheScreenEdges)
{
    device->SetCursor(sprite, false);
    struct Case {
        i32 x, y;            // cursor position
        i32 left, top;       // where texel (0, 0) lands
        i32 visible_pixels;  // cursor pixels on the screen (key column included)
    };
    const Case cases[] = {
        {0, 1, -2, -2, 6 * 6},        // off the left and the top
        {636, 479, 634, 476, 6 * 4},  // off the right and the bottom
        {2, 3, 0, 0, 64},             // exactly in the corner
    };
    for (const Case& k : cases) {
        Messages().Clear();
        Present(k.x, k.y, KVR_Colour::Black);
        EXPECT_TRUE(Messages().errors.empty()) << k.x << ": " << Messages().errors.front();
        EXPECT_FALSE(g_cursor_busy);
        i32 seen = 0;
        for (i32 r = 0; r < 8; ++r)
            for (i32 c = 0; c < 8; ++c) {
                const i32 x = k.left + c, y = k.top + r;
                if (x < 0 || y < 0 || x >= 640 || y >= 480) continue;
                ++seen;
                EXPECT_EQ(BackPixel(x, y), Texel(c, r)) << k.x << ": " << c << "," << r;
                EXPECT_EQ(ScreenPixel(x, y), Texel(c, r)) << k.x << ": " << c << "," << r;
            }
        EXPECT_EQ(seen, k.visible_pixels);
        // The guard rows stay clear.
        for (i32 x = 0; x < 640; ++x) {
            ASSERT_EQ(SurfacePixel(x, 0), 0) << x;
            ASSERT_EQ(SurfacePixel(x, 1), 0) << x;
            ASSERT_EQ(SurfacePixel(x, 482), 0) << x;
            ASSERT_EQ(SurfacePixel(x, 483), 0) << x;
        }
    }
    // Wholly off the screen: nothing drawn, nothing reported.
    Messages().Clear();
    Present(700, 10, KVR_Colour::Black);
    EXPECT_TRUE(Messages().errors.empty());
    for (i32 y = 0; y < 30; ++y)
        for (i32 x = 600; x < 640; ++x) ASSERT_EQ(BackPixel(x, y), 0);
}

TEST_F(CursorTest, DrawCursorMovesTheImageOnTheScreenAndPutsBackTheFrame)
{
    device->SetCursor(sprite, false);
    const u8 green = static_cast<u8>(KVR_Colour::Green.GetPaletteIndex());
    Present(100, 50, KVR_Colour::Green);
    // Unmoved and unanimated: nothing to do.
    EXPECT_EQ(device->DrawCursor(), 0);
    // While the frame's cursor is being drawn the screen is left alone.
    device->SetCursorPosition(300, 200);
    g_cursor_busy = true;
    EXPECT_EQ(device->DrawCursor(), 0);
    EXPECT_EQ(ScreenPixel(299, 197), green);
    g_cursor_busy = false;
    EXPECT_EQ(device->DrawCursor(), 0);
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
    for (i32 r = 0; r < 8; ++r)
        for (i32 c = 0; c < 8; ++c) {
            EXPECT_EQ(ScreenPixel(98 + c, 47 + r), green) << c << "," << r;
            EXPECT_EQ(ScreenPixel(298 + c, 197 + r), c == 0 ? green : Texel(c, r)) << c << "," << r;
        }
    EXPECT_EQ(device->m_drawn_cursor_x, 298);
    EXPECT_EQ(device->m_drawn_cursor_y, 197);
    // The back buffer is not touched between frames.
    EXPECT_EQ(BackPixel(299, 197), green);
}

// A cursor whose texture rectangle is under one texel wide or high covers no pixel: the frame
// and the screen show what lies there, both before and after it moves, and nothing is
// reported.
TEST_F(CursorTest, ACursorUnderOneTexelDrawsNothingAndIsQuiet)
{
    const u8 green = static_cast<u8>(KVR_Colour::Green.GetPaletteIndex());
    for (const Vector2 size : {Vector2(0.1f, 1.0f), Vector2(1.0f, 0.1f), Vector2(0.0f, 0.0f)}) {
        SCOPED_TRACE(testing::Message() << size.x << " x " << size.y);
        sprite->m_texture_size = size;
        device->SetCursor(sprite, true);
        if (device->m_scratch_surface) device->m_scratch_surface->Release();
        device->m_scratch_surface = nullptr;  // none made yet, as for a first cursor
        Messages().Clear();
        Present(100, 50, KVR_Colour::Green);
        device->SetCursorPosition(300, 200);
        EXPECT_EQ(device->DrawCursor(), 0);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        EXPECT_FALSE(g_cursor_busy);
        for (i32 r = 0; r < 8; ++r)
            for (i32 c = 0; c < 8; ++c) {
                ASSERT_EQ(BackPixel(98 + c, 47 + r), green) << c << "," << r;
                ASSERT_EQ(ScreenPixel(98 + c, 47 + r), green) << c << "," << r;
                ASSERT_EQ(ScreenPixel(298 + c, 197 + r), green) << c << "," << r;
            }
        EXPECT_EQ(device->m_drawn_cursor_x, 298);
        EXPECT_EQ(device->m_drawn_cursor_y, 197);
    }
}

TEST_F(CursorTest, SettingTheSameCursorAgainRebuildsItsImageOnlyWhenForced)
{
    device->SetCursor(sprite, false);
    Paint(texture->m_device_textures[0]->GetSurface(), 100);
    EXPECT_EQ(device->SetCursor(sprite, false), sprite);
    EXPECT_EQ(At(device->m_cursor_surface, 1, 0), Texel(1, 0));
    EXPECT_EQ(device->SetCursor(sprite, true), sprite);
    EXPECT_EQ(At(device->m_cursor_surface, 1, 0), 101);
    // No cursor: nothing drawn, and the flag is clear again.
    EXPECT_EQ(device->SetCursor(nullptr, false), sprite);
    Present(100, 50, KVR_Colour::Black);
    EXPECT_FALSE(g_cursor_busy);
    EXPECT_EQ(BackPixel(99, 47), 0);
    // A sprite without a texture draws nothing either.
    KVR_Sprite bare(nullptr, "bare");
    device->SetCursor(&bare, false);
    Present(100, 50, KVR_Colour::Black);
    EXPECT_FALSE(g_cursor_busy);
    EXPECT_EQ(BackPixel(99, 47), 0);
}

}  // namespace
}  // namespace software_test
