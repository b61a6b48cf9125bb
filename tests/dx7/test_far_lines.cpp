// 2D lines with ends far off, drawn by the camera on the DirectX 7 device: the back buffer
// shows the true line where it crosses the 640 x 480 picture.
#include <cmath>
#include <limits>

#include "Dx7Support.h"

using namespace dx7_test;

namespace {

struct Case {
    const char* name;
    f32 ax, ay, bx, by;
    f64 row_at_0;  // the true line's row at x = 0; it rises by one row per column to (300, 479)
};

TEST_F(Dx7Test, Lines2DWithEndsFarOffDrawTheTrueLine)
{
    KVR_DeviceDirectX7* d = Make(true, 640, 480);
    ASSERT_NE(d, nullptr);
    auto* camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
    const float viewport[4] = {0.0f, 0.0f, 640.0f, 480.0f};
    camera->SetViewport(viewport);
    const Case cases[] = {
        {"1e9 off up and left", -1e9f, -1e9f, 300, 479, 479.0 - 300.0 * (1e9 + 479) / (1e9 + 300)},
        {"1e30 off up and left", -1e30f, -1e30f, 300, 479, 179.0},
        {"infinitely far up and left", -std::numeric_limits<f32>::infinity(), -std::numeric_limits<f32>::infinity(),
         300, 479, 479.0 - 300.0 * (2147483648.0 + 479) / (2147483648.0 + 300)},
    };
    const KVR_ScreenRect whole{0.0f, 0.0f, 640.0f, 480.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->m_current_head = 0;
        d->DrawRectangle(&whole, &KVR_Colour::Black);
        d->ClearZBuffer(&whole);
        d->BeginScene(camera);
        camera->DrawLine2D(Vector2(c.ax, c.ay), Vector2(c.bx, c.by), KVR_Colour::White,
                           engine->GetMaterial(KVR_MATERIAL_DEFAULT));
        d->EndScene();
        // Each column up to the one before x = 300 holds one pixel, the true line's rounded.
        i32 wrong = 0;
        for (i32 x = 0; x < 300; ++x) {
            const i32 row = static_cast<i32>(std::floor(c.row_at_0 + x + 0.5));
            for (i32 y = 0; y < 480; ++y) {
                const bool lit = BackPixel(d, x, y) != 0;
                if (lit != (y == row)) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_NE(BackPixel(d, 0, 179), 0u);
    }
}

}  // namespace

namespace {

// A 3D quad with a corner at infinity cannot be projected: on the DirectX 7 device it draws
// nothing and reports nothing, where the same quad with its corners placed is drawn.
TEST_F(Dx7Test, AQuadWithACornerAtInfinityDrawsNothingAndIsQuiet)
{
    KVR_DeviceDirectX7* d = Make(false, 64, 64);
    ASSERT_NE(d, nullptr);
    engine->m_current_head = 0;
    auto* camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
    const float viewport[4] = {0.0f, 0.0f, 64.0f, 64.0f};
    camera->SetViewport(viewport);
    KVR_Sprite* sprite = new KVR_Sprite(nullptr, "quad");
    sprite->m_texture = KeyedTexture(nullptr, "red", 8, 8, [](i32) { return 0xFF0000u; });
    const KVR_ScreenRect whole{0.0f, 0.0f, 64.0f, 64.0f};
    auto centre = [&](int corner, f32 farZ) {
        Vector3 corners[4] = {{-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, {-1, 1, 10}};
        corners[corner].z = farZ;
        d->DrawRectangle(&whole, &KVR_Colour::Black);
        d->ClearZBuffer(&whole);
        d->BeginScene(camera);
        sprite->DrawQuad3D(*camera, corners);
        d->FinishFrame(false);
        d->EndScene();
        return BackPixel(d, 32, 32);
    };
    Messages().Clear();
    for (int corner = 0; corner < 4; ++corner)
        EXPECT_EQ(centre(corner, std::numeric_limits<f32>::infinity()), 0u) << corner;
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    EXPECT_EQ(centre(0, 10.0f), 0xFF0000u);
}

}  // namespace
