// The DirectX 7 device's mouse cursor: its surfaces, the off-screen drawing clipped at
// the screen edge with its colour key, the on-screen path, and the mutexes and blit
// failures around them.
#include <atomic>
#include <chrono>
#include <thread>

#include "Dx7Support.h"

using namespace dx7_test;

namespace {

// A device whose cursor sprite is the image the test gives it.
class CursorDevice : public KVR_DeviceDirectX7 {
public:
    using KVR_DeviceDirectX7::KVR_DeviceDirectX7;
    bool ReadCursorSprite(KVR_Sprite* sprite, bool evaluate, KVR_CursorImage* out) override
    {
        if (real_sprites) return KVR_DeviceDirectX7::ReadCursorSprite(sprite, evaluate, out);
        if (!sprite || !image.m_texture) return false;
        if (evaluate) ++evaluations;
        *out = image;
        return true;
    }
    KVR_CursorImage image;
    int evaluations = 0;
    bool real_sprites = false;
};

KVR_Device* MakeCursorDevice(i32 type, i32 head) { return type == 1 ? new CursorDevice(head) : nullptr; }

constexpr u32 kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

class CursorTest : public Dx7Test {
protected:
    void SetUp() override
    {
        Dx7Test::SetUp();
        previous_factory = KVR_SetDeviceFactory(MakeCursorDevice);
        engine->m_current_time = 0.5f;  // the clock has run: the cursor's animations start at 0
        d = static_cast<CursorDevice*>(Make(false, 64, 64));
        ASSERT_NE(d, nullptr);
        sprite = new KVR_Sprite(nullptr, "cursor");
        ASSERT_EQ(d->m_back_buffer_format, KVR_PIXELFORMAT_XRGB8888);
    }
    void TearDown() override
    {
        KVR_SetDeviceFactory(previous_factory);
        for (KVR_Texture* t : textures) delete t;
        Dx7Test::TearDown();
    }

    // A w x h texture of head 0 in the device's format: columns 0-3 red, 4-7 green, then
    // blue; the last row is the key colour, which is set as the texture's key.
    KVR_Texture* CursorTexture(i32 w = 16, i32 h = 16)
    {
        KVR_Texture* t = KeyedTexture(nullptr, ("cursor" + std::to_string(textures.size())).c_str(), w, h,
                                      [](i32 x) { return x < 4 ? kRed : (x < 8 ? kGreen : kBlue); });
        textures.push_back(t);
        return t;
    }

    void UseCursor(KVR_Texture* t)
    {
        d->image.m_texture = t;
        d->SetCursor(sprite, true);
    }

    KVR_DeviceFactory previous_factory = nullptr;
    CursorDevice* d = nullptr;
    KVR_Sprite* sprite = nullptr;  // in "Global"; its image is the device's stand-in
    std::vector<KVR_Texture*> textures;
};

}  // namespace

TEST_F(CursorTest, ACursorPartlyLeftOfTheScreenIsClippedAndKeyed)
{
    UseCursor(CursorTexture());
    ASSERT_NE(d->m_cursor_surface, nullptr);
    d->SetCursorPosition(-4, 10);
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);
    EXPECT_EQ(d->evaluations, 1);
    // The image is shifted like the screen rectangle: its column 4 lands in column 0.
    EXPECT_EQ(BackPixel(d, 0, 10), 0x00FF00u);
    EXPECT_EQ(BackPixel(d, 3, 20), 0x00FF00u);
    EXPECT_EQ(BackPixel(d, 4, 10), 0x0000FFu);
    EXPECT_EQ(BackPixel(d, 11, 10), 0x0000FFu);
    EXPECT_EQ(BackPixel(d, 12, 10), 0x000000u);
    // The key row is not drawn.
    EXPECT_EQ(BackPixel(d, 5, 24), 0x0000FFu);
    EXPECT_EQ(BackPixel(d, 5, 25), 0x000000u);
    EXPECT_EQ(d->m_drawn_cursor_x, -4);
    EXPECT_EQ(d->m_drawn_cursor_y, 10);
    EXPECT_EQ(d->m_scratch_rect.left, 4);
    EXPECT_EQ(d->m_scratch_rect.right, 16);
}

TEST_F(CursorTest, AClippedCursorAtTheBottomRightKeepsItsTopLeft)
{
    UseCursor(CursorTexture());
    d->SetCursorPosition(60, 58);
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);
    EXPECT_EQ(BackPixel(d, 60, 58), 0xFF0000u);
    EXPECT_EQ(BackPixel(d, 63, 63), 0xFF0000u);
    EXPECT_EQ(BackPixel(d, 59, 58), 0x000000u);
}

TEST_F(CursorTest, InAWindowSmallerThanTheCursorTheCursorIsClippedToIt)
{
    d = static_cast<CursorDevice*>(Make(false, 12, 20));
    ASSERT_NE(d, nullptr) << ::testing::PrintToString(Messages().errors);
    UseCursor(CursorTexture(32, 32));
    d->SetCursorPosition(2, 3);
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);
    EXPECT_EQ(BackPixel(d, 2, 3), 0xFF0000u);
    EXPECT_EQ(BackPixel(d, 6, 19), 0x00FF00u);
    EXPECT_EQ(BackPixel(d, 11, 3), 0x0000FFu);
    EXPECT_EQ(BackPixel(d, 1, 3), 0x000000u);
    EXPECT_EQ(d->m_scratch_rect.right, 10);
    EXPECT_EQ(d->m_scratch_rect.bottom, 17);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

TEST_F(CursorTest, ACursorOffTheScreenDrawsNothingButMovesTheDrawnPosition)
{
    UseCursor(CursorTexture());
    d->SetCursorPosition(100, 10);
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);
    EXPECT_EQ(d->m_drawn_cursor_x, 100);
    for (i32 x = 0; x < 64; ++x) EXPECT_EQ(BackPixel(d, x, 12), 0u);
}

// Under one texel wide or high the cursor covers no pixel: nothing is drawn on the frame or
// the screen, and nothing is reported (as on the software device).
TEST_F(CursorTest, ACursorUnderOneTexelDrawsNothingAndIsQuiet)
{
    UseCursor(CursorTexture());
    for (const Vector2 size : {Vector2(0.05f, 1.0f), Vector2(1.0f, 0.05f)}) {
        d->image.m_texture_size[0] = size.x;
        d->image.m_texture_size[1] = size.y;
        Messages().Clear();
        d->SetCursorPosition(10, 10);
        EXPECT_EQ(d->DrawCursorOffscreen(), 0);
        d->SetCursorPosition(30, 30);
        EXPECT_EQ(d->DrawCursor(), 0);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        for (i32 y = 0; y < 64; ++y)
            for (i32 x = 0; x < 64; ++x) ASSERT_EQ(BackPixel(d, x, y), 0u) << x << "," << y;
    }
}

TEST_F(CursorTest, WithoutASpriteOrAPositionNoMutexIsTaken)
{
    std::atomic<bool> holding{false}, done{false};
    std::thread holder([&] {
        win::WaitForSingleObject(engine->m_mutex_draw_cursor_offscreen, 1000);
        holding = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        win::ReleaseMutex(engine->m_mutex_draw_cursor_offscreen);
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);  // no sprite
    UseCursor(CursorTexture());
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);  // no position yet
    EXPECT_EQ(d->DrawCursor(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // With a position the held mutex makes the drawing fail after its wait.
    d->SetCursorPosition(5, 5);
    EXPECT_EQ(d->DrawCursorOffscreen(), 1);
    done = true;
    holder.join();
    EXPECT_EQ(d->evaluations, 0);
}

TEST_F(CursorTest, AFailedBlitFailsTheDrawingAndALostSurfaceIsDrawnAfterTheRestore)
{
    UseCursor(CursorTexture());
    d->SetCursorPosition(0, 10);
    Messages().Clear();
    dx::InjectFault(dx::FaultOp::Blt, dx::DDERR_GENERIC);
    EXPECT_EQ(d->DrawCursorOffscreen(), 1);
    EXPECT_TRUE(Reported(std::string("CursorBlit : ") + DirectXErrorText(dx::DDERR_GENERIC)));
    EXPECT_EQ(d->m_drawn_cursor_x, 0);  // set before the blits, from -1
    d->SetCursorPosition(2, 10);
    dx::InjectFault(dx::FaultOp::Blt, dx::DDERR_GENERIC);
    EXPECT_EQ(d->DrawCursorOffscreen(), 1);
    EXPECT_EQ(d->m_drawn_cursor_x, 0) << "a failed drawing does not move the drawn position";

    Messages().Clear();
    d->m_back_buffer->LoseForTesting();
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    EXPECT_FALSE(d->m_back_buffer->Lost());
    EXPECT_EQ(BackPixel(d, 2, 10), 0xFF0000u);
    EXPECT_EQ(d->m_drawn_cursor_x, 2);
}

TEST_F(CursorTest, TheCursorSurfaceGrowsAndIsReused)
{
    UseCursor(CursorTexture(64, 64));
    dx::IDirectDrawSurface7* big = d->m_cursor_surface;
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Width(), 64);
    UseCursor(CursorTexture(32, 32));
    EXPECT_EQ(d->m_cursor_surface, big);
    // The same sprite again without force does nothing.
    d->image.m_texture = nullptr;
    EXPECT_EQ(d->SetCursor(sprite, false), sprite);
    EXPECT_EQ(d->m_cursor_surface, big);
    EXPECT_EQ(d->SetCursor(nullptr, false), sprite);
    EXPECT_EQ(d->m_cursor_sprite, nullptr);
}

TEST_F(CursorTest, TheOnScreenCursorDrawsOnceWhileItDoesNotMove)
{
    UseCursor(CursorTexture());
    d->SetCursorPosition(8, 8);
    ASSERT_EQ(d->DrawCursorOffscreen(), 0);
    d->SetCursorPosition(9, 8);
    EXPECT_EQ(d->DrawCursor(), 0);
    EXPECT_EQ(d->m_drawn_cursor_x, 9);
    // Not moved: nothing is blitted (a blit would fail now).
    dx::InjectFault(dx::FaultOp::Blt, dx::DDERR_GENERIC, 4);
    EXPECT_EQ(d->DrawCursor(), 0);
    dx::ClearFaults();
    // Moved: the background goes back and the image is drawn at the new place.
    d->SetCursorPosition(12, 8);
    dx::InjectFault(dx::FaultOp::Blt, dx::DDERR_GENERIC, 4);
    EXPECT_EQ(d->DrawCursor(), 1);
    EXPECT_EQ(d->m_drawn_cursor_x, 9);
}

TEST_F(CursorTest, FramesPresentTheCursorWhereTheMouseMoved)
{
    UseCursor(CursorTexture());
    d->SetCursorPosition(20, 30);
    d->RefreshDisplay();
    EXPECT_EQ(Shown(20, 30), 0xFF0000u);
    EXPECT_EQ(Shown(28, 30), 0x0000FFu);
    EXPECT_EQ(Shown(19, 30), 0x000000u);
}

TEST_F(CursorTest, ASpritesHotSpotAndTextureRectanglePlaceTheImage)
{
    d->real_sprites = true;
    KVR_Sprite* arrow = new KVR_Sprite(nullptr, "arrow");
    arrow->m_texture = CursorTexture();
    // 40 virtual-screen units are 4 pixels on this 64-pixel-wide device.
    arrow->m_origin = Vector2(40.0f, 40.0f);
    arrow->m_texture_size = Vector2(0.5f, 1.0f);
    EXPECT_EQ(d->SetCursor(arrow, false), nullptr);
    ASSERT_NE(d->m_cursor_surface, nullptr);
    d->SetCursorPosition(10, 10);
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);
    EXPECT_EQ(BackPixel(d, 6, 6), 0xFF0000u);
    EXPECT_EQ(BackPixel(d, 13, 6), 0x00FF00u);
    EXPECT_EQ(BackPixel(d, 14, 6), 0x000000u) << "half the texture is the image";
    EXPECT_EQ(BackPixel(d, 5, 6), 0x000000u);
    EXPECT_EQ(d->m_drawn_cursor_x, 6);
    // A sprite without a texture gives no cursor surface and draws nothing.
    KVR_Sprite* blank = new KVR_Sprite(nullptr, "blank");
    d->SetCursor(blank, false);
    EXPECT_EQ(d->DrawCursorOffscreen(), 0);
}

TEST_F(CursorTest, ATextureRectangleAtTheEndsOfTheIntRangeIsClippedWithTheScreenRectangle)
{
    // The screen rectangle clipped at an edge moves the texture rectangle by as much; with
    // that one at the ends of the int range the move goes past them. Such a rectangle is as
    // far off the texture as one just off it, and is drawn no differently.
    struct Case {
        const char* name;
        i32 x, y;        // the cursor
        Vector2 origin;  // the sprite's texture origin, in textures
        Vector2 size;    // the sprite's texture size, in textures
    };
    const Case cases[] = {
        {"just off, clipped right", 60, 10, {2.0f, 0.0f}, {1.0f, 1.0f}},
        {"beyond the range, clipped right", 60, 10, {1.0e9f, 0.0f}, {1.0f, 1.0f}},
        {"beyond the range, clipped at the bottom", 10, 60, {0.0f, 1.0e9f}, {1.0f, 1.0f}},
        {"at the top of the range, clipped left", -200, 10, {134217720.0f, 0.0f}, {20.0f, 1.0f}},
        {"at the top of the range, clipped at the top", 10, -200, {0.0f, 134217720.0f}, {1.0f, 20.0f}},
    };
    d->real_sprites = true;
    KVR_Texture* texture = CursorTexture();
    i32 just_off = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVR_Sprite* far = new KVR_Sprite(nullptr, c.name);
        far->m_texture = texture;
        far->m_texture_origin = c.origin;
        far->m_texture_size = c.size;
        d->SetCursor(far, true);
        d->SetCursorPosition(c.x, c.y);
        const i32 result = d->DrawCursorOffscreen();
        if (just_off == -1) just_off = result;
        EXPECT_EQ(result, just_off);
        i32 drawn = 0;
        for (i32 y = 0; y < 64; ++y)
            for (i32 x = 0; x < 64; ++x) drawn += BackPixel(d, x, y) != 0u;
        EXPECT_EQ(drawn, 0);
    }
}
