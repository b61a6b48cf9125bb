// Colours and opacities outside [0, 1] or not numbers on every path of the DirectX 7 device
// that packs them into a vertex colour or a text colour: each channel is held to [0, 1]
// as ToPixel holds it, so that none wraps into another colour.
#include <functional>

#include "Dx7Support.h"
#include "support/ColourCases.h"

using namespace dx7_test;
using kvr_test::ColourCase;
using kvr_test::kInf;
using kvr_test::kNaN;

namespace {

// Components inside [0, 1] are multiples of 1/255 within a rounding, so that rounding them
// (vertex colours) and truncating them (ToPixel, text) agree.
const ColourCase kColours[] = {
    {"far beyond red", 1e4f, 0.0f, 0.0f},       {"green not a number", 0.6f, kNaN, 0.0f},
    {"just above red", 1.003f, 0.0f, 0.0f},     {"half again as red", 1.5f, 0.0f, 0.0f},
    {"just below no blue", 0.0f, 0.0f, -0.01f}, {"inside the cube", 0.6f, 0.2f, 0.4f},
    {"far below zero", -3.0f, 0.6f, -1e6f},     {"infinite", kInf, -kInf, 0.2f},
    {"nothing a number", kNaN, kNaN, kNaN},
};

class ClampedColourTest : public Dx7DeviceTest {
protected:
    void SetUp() override
    {
        Dx7DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        // A white texture for the sprite polygons: the vertex colour is what they show.
        white = new KVR_Texture(nullptr, "white", 8, 8, KVR_TEXTURE_DEVICE_FORMAT, 1);
        white->CreateDeviceTexture(0);
        ASSERT_NE(white->m_device_textures[0], nullptr);
        white->Fill(0, &KVR_Colour::White);
        sprite = new KVR_Sprite(nullptr, "patch");
        sprite->m_texture = white;
        KVR_Sprite::SetScreenScale(Vector2(1.0f, 1.0f));
        KVR_Sprite::SetScreenOffset(Vector2(0.0f, 0.0f));
    }
    void TearDown() override
    {
        if (sprite) sprite->m_texture = nullptr;
        if (d) d->SetTexture(nullptr);
        delete white;
        Dx7DeviceTest::TearDown();
    }

    // draw inside a frame begun on a black back buffer and a cleared depth buffer; the
    // back-buffer pixel (x, y) after the frame.
    u32 Drawn(const std::function<void()>& draw, i32 x, i32 y)
    {
        const KVR_ScreenRect whole{0, 0, 64, 64};
        d->DrawRectangle(&whole, &KVR_Colour::Black);
        d->ClearZBuffer(&whole);
        d->BeginScene(nullptr);
        EXPECT_EQ(d->m_scene_result, dx::D3D_OK);
        draw();
        d->EndScene();
        return BackPixel(d, x, y);
    }

    // The sprite as an 8 x 8 polygon at (20, 20).
    void DrawSpritePolygon()
    {
        const Vector2 corners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        sprite->DrawPolygon(20, 20, 8, 8, 4, corners, 0.5f);
    }

    KVR_Texture* white = nullptr;
    KVR_Sprite* sprite = nullptr;
};

TEST_F(ClampedColourTest, EveryColourWordIsThatOfTheColourHeldToTheUnitCube)
{
    struct Path {
        const char* name;
        std::function<u32(const KVR_Colour&)> pixel;
    };
    const Path paths[] = {
        {"ColourToPixel", [&](const KVR_Colour& c) { return d->ColourToPixel(&c); }},
        {"FillRectangle",
         [&](const KVR_Colour& c) {
             const KVR_ScreenRect r{10, 10, 8, 8};
             return Drawn([&] { d->FillRectangle(&r, 0.5f, &c, nullptr); }, 13, 13);
         }},
        {"DrawPolyline",
         [&](const KVR_Colour& c) {
             KVR_LineVertex line[3] = {{0, 40, 0.5f, 1}, {30, 40, 0.5f, 1}, {30, 50, 0.5f, 1}};
             return Drawn([&] { d->DrawPolyline(line, &c, 3); }, 15, 40);
         }},
        {"DrawSprite",
         [&](const KVR_Colour& c) {
             sprite->SetColour(c);
             const Vector3 at{4, 4, 0.5f};
             const Vector2 size{8, 8}, origin{0, 0}, extent{1, 1};
             return Drawn(
                 [&] {
                     d->SetTexture(nullptr);
                     d->DrawSprite(sprite, &at, &size, &origin, &extent);
                 },
                 7, 7);
         }},
        {"sprite polygon",
         [&](const KVR_Colour& c) {
             sprite->SetColour(c);
             return Drawn([&] { DrawSpritePolygon(); }, 23, 23);
         }},
    };
    for (const ColourCase& k : kColours) {
        SCOPED_TRACE(k.name);
        const KVR_Colour colour(k.r, k.g, k.b);
        const u32 expected = colour.ToPixel(KVR_PIXELFORMAT_RGB888);
        for (const Path& p : paths) {
            SCOPED_TRACE(p.name);
            EXPECT_EQ(p.pixel(colour), expected);
        }
    }
}

TEST_F(ClampedColourTest, OpacitiesOutsideTheUnitRangeAreHeldToIt)
{
    KVR_TextureMaterial* see_through =
        new KVR_TextureMaterial(nullptr, "see through", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_NONE,
                                KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA, 0, 0);
    sprite->m_texture_material = see_through;
    sprite->SetColour(KVR_Colour::White);
    struct Path {
        const char* name;
        std::function<u32()> pixel;
    };
    const Path paths[] = {
        {"FillRectangle",
         [&] {
             const KVR_ScreenRect r{10, 10, 8, 8};
             return Drawn([&] { d->FillRectangle(&r, 0.5f, &KVR_Colour::White, see_through); }, 13, 13);
         }},
        {"DrawSprite",
         [&] {
             const Vector3 at{4, 4, 0.5f};
             const Vector2 size{8, 8}, origin{0, 0}, extent{1, 1};
             return Drawn(
                 [&] {
                     d->SetTexture(nullptr);
                     see_through->Apply();
                     d->DrawSprite(sprite, &at, &size, &origin, &extent);
                 },
                 7, 7);
         }},
        {"sprite polygon", [&] { return Drawn([&] { DrawSpritePolygon(); }, 23, 23); }},
    };
    // White blended over black by the opacity: the grey of the opacity as a colour.
    for (f32 opacity : {1.003f, 1.5f, -0.01f, kInf, -kInf, kNaN, 1e30f, 1.0f, 0.0f}) {
        SCOPED_TRACE(opacity);
        see_through->m_opacity = opacity;
        const u32 expected = KVR_Colour(opacity, opacity, opacity).ToPixel(KVR_PIXELFORMAT_RGB888);
        for (const Path& p : paths) {
            SCOPED_TRACE(p.name);
            EXPECT_EQ(p.pixel(), expected);
        }
    }
    sprite->m_texture_material = nullptr;
}

TEST_F(ClampedColourTest, TextColoursAreThoseOfTheColourHeldToTheUnitCube)
{
    const u32 green = 0x00FF00u, white = 0xFFFFFFu;
    for (const ColourCase& k : kColours) {
        SCOPED_TRACE(k.name);
        const KVR_Colour colour(k.r, k.g, k.b);
        ASSERT_NO_FATAL_FAILURE(kvr_test::ExpectTextInTheColour(d, colour, colour.ToPixel(KVR_PIXELFORMAT_RGB888),
                                                                green, white, 64, 64,
                                                                [&](i32 x, i32 y) { return BackPixel(d, x, y); }));
    }
}

}  // namespace
