// Colours outside [0, 1] or not numbers on every path of the software device that turns a
// colour into a palette index or a text colour: each gives what ToPixel gives for the same
// colour, whatever answer the palette search remembers from before.
#include <functional>
#include <memory>

#include "DeviceSupport.h"
#include "KVR_DeviceTexture.h"
#include "KVR_Particle.h"
#include "KVR_TextureSoftware.h"
#include "support/ColourCases.h"

namespace software_test {
namespace {

using kvr_test::kInf;
using kvr_test::kNaN;

// The shared case supplies the name and the three components; only the expected index depends on
// the palette, so it is added here. The nested braces in the table initialise the base.
struct ColourCase : kvr_test::ColourCase {
    u32 index;  // of the fixture palette, a 3-3-2 cube: red level + 8 x green + 64 x blue
};

// The expected index is built from levels: red 0.6 x 7 = 4.2 gives 4, green 0.2 x 7 = 1.4 gives 1,
// blue 0.4 x 3 = 1.2 gives 1, so 4 + 8 + 64 = 76. Components below zero or not a number count as
// 0, those above one as 1.
const ColourCase kColours[] = {
    {{"far beyond red", 1e4f, 0.0f, 0.0f}, 7},       {{"green not a number", 0.9f, kNaN, 0.0f}, 6},
    {{"just above red", 1.003f, 0.0f, 0.0f}, 7},     {{"half again as red", 1.5f, 0.0f, 0.0f}, 7},
    {{"just below no blue", 0.0f, 0.0f, -0.01f}, 0}, {{"inside the cube", 0.6f, 0.2f, 0.4f}, 4 + 8 * 1 + 64 * 1},
    {{"far below zero", -3.0f, 0.6f, -1e6f}, 8 * 4}, {{"infinite", kInf, -kInf, 0.8f}, 7 + 64 * 2},
    {{"nothing a number", kNaN, kNaN, kNaN}, 0},
};

// The blue entry: what a search that finds nothing near would answer after it.
constexpr u32 kBlue = 64 * 3;

// Adds a camera to the device fixture, because the particle path needs a projection to find its
// pixel.
class ClampedColourTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this test the
        // lines below would go on with an engine or device that was never made.
        if (HasFatalFailure()) return;
        camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
        const float rect[4] = {0.0f, 0.0f, 640.0f, 480.0f};
        camera->SetViewport(rect);
        camera->RebuildProjection();
        // With the identity matrix and a 640 x 480 viewport, the point (0, 0, 10) falls on pixel
        // (320, 240), where the particle path reads its result.
        camera->SetMatrix(g_matrix34_identity);
    }

    // The palette search remembers blue.
    void SearchBlueFirst() { ASSERT_EQ(engine->FindNearestPaletteIndex(0.0f, 0.0f, 1.0f), kBlue); }

    KVR_Camera* camera = nullptr;
};

// Runs each colour through each path. Before a path is tried the palette search is made to
// remember blue, index 192, which is not the expected index of any case, so a stale answer shows
// as a mismatch.
TEST_F(ClampedColourTest, EveryPaletteIndexIsThatOfTheColourHeldToTheUnitCube)
{
    // A texture for the sprite: every texel drawn in the sprite's colour (flag 16).
    KVR_Texture texture(nullptr, "silhouette", 8, 8, 0, 1);
    texture.m_mip_levels = 1;
    texture.CreateDeviceTexture(0);
    KVR_TextureSoftware* texels = KVR_TextureSoftware::Of(texture.m_device_textures[0]);
    ASSERT_NE(texels, nullptr);
    // The level is 8 x 8, so 64 bytes cover it.
    for (i32 i = 0; i < 64; ++i) texels->m_levels[0][i] = 1;
    KVR_Sprite* sprite = new KVR_Sprite(nullptr, "silhouette");
    sprite->m_flags = 16;

    auto* look = new KVR_SpriteNodeData(nullptr, "spark");
    auto* emitter = new KVR_ParticleEmitter_Spray(nullptr, nullptr, "sparks", look, 0.1f, 1.0f, 0.5f, 1.0f, 2.0f, 1);
    // Update moves nothing, so the particle stays at the position given below.
    struct StillParticle : KVR_Particle {
        bool Update(float) override { return true; }
    } particle;
    // The particle's colour comes from its emitter; the path below changes it there before
    // drawing.
    particle.m_emitter = emitter;
    particle.SetPosition(Vector3(0.0f, 0.0f, 10.0f));  // the image centre, (320, 240)

    // A 3D font with no glyphs: its layout still sets the untextured filler's colour.
    KVR_Font3D font("no such font", nullptr);
    font.m_database = new KVR_Database("no glyphs");
    font.m_lighting_material = new KVR_LightingMaterial(font.m_database, "team", KVR_LIGHTING_DIFFUSE,
                                                        KVR_Colour::Black, KVR_Colour::White, KVR_Colour::White, 50.0f);

    // A path takes a colour through one entry point and returns the palette index that came out:
    // read from the back buffer, returned by the call or left in a global.
    struct Path {
        const char* name;
        std::function<u32(const KVR_Colour&)> index;
    };
    // The paths that draw use separate pixels, so one cannot pass on what another drew. The pixel
    // read lies inside the shape: the rectangle at (20, 30) is 4 x 4 and is read at (21, 31).
    const Path paths[] = {
        {"DrawRectangle",
         [&](const KVR_Colour& c) {
             const KVR_ScreenRect r{20, 30, 4, 4};
             device->DrawRectangle(&r, &c);
             return static_cast<u32>(BackPixel(21, 31));
         }},
        {"FillRectangle",
         [&](const KVR_Colour& c) {
             const KVR_ScreenRect r{40, 30, 4, 4};
             device->FillRectangle(&r, 0.5f, &c, nullptr);
             return static_cast<u32>(BackPixel(41, 31));
         }},
        {"DrawPolyline",
         [&](const KVR_Colour& c) {
             KVR_LineVertex line[2] = {{60, 50, 0.5f, 1}, {80, 50, 0.5f, 1}};
             device->DrawPolyline(line, &c, 2);
             return static_cast<u32>(BackPixel(70, 50));
         }},
        {"ColourToPixel", [&](const KVR_Colour& c) { return device->ColourToPixel(&c) & 0xFF; }},
        {"DrawSprite",
         [&](const KVR_Colour& c) {
             sprite->SetColour(c);
             device->SetTexture(&texture);
             const Vector3 at(100, 100, 0);
             const Vector2 size(8, 8), origin(0, 0), whole(1, 1);
             device->DrawSprite(sprite, &at, &size, &origin, &whole);
             // Takes the texture off again so that the paths after this one start without it.
             device->SetTexture(nullptr);
             return static_cast<u32>(BackPixel(103, 103));
         }},
        {"DrawParticle",
         [&](const KVR_Colour& c) {
             emitter->m_colour = c;
             device->DrawParticle(&particle);
             return static_cast<u32>(BackPixel(320, 240));
         }},
        {"3D font",
         [&](const KVR_Colour& c) {
             // A value that is no palette index. If the layout did not set the colour, this would
             // come back and match no case.
             g_flat_colour = 0xFFFFFFFFu;
             font.DrawCentred(g_matrix34_identity, c, KVR_FONT3D_LAYOUT, "");
             return g_flat_colour;
         }},
        {"texture colour key",
         [&](const KVR_Colour& c) {
             std::unique_ptr<KVR_DeviceTexture> made(
                 KVR_MakeDeviceTexture(device, 0, KVR_PIXELFORMAT_INDEX8, 8, 8, 1, 0));
             KVR_TextureSoftware* keyed = KVR_TextureSoftware::Of(made.get());
             EXPECT_NE(keyed, nullptr);
             // EXPECT does not leave the lambda, and ASSERT cannot be used in one that returns a
             // value. The number returned is above 255, so it fails the comparison too.
             if (!keyed) return 0xDEADu;
             const i32 returned = keyed->SetColourKey(&c, KVR_PIXELFORMAT_INDEX8);
             EXPECT_EQ(returned, keyed->m_key_index);
             return static_cast<u32>(returned);
         }},
    };

    device->BeginScene(camera);
    for (const ColourCase& k : kColours) {
        SCOPED_TRACE(k.name);
        // Kept apart from the colour handed to the paths, so that the lookup made here cannot help
        // them.
        const KVR_Colour reference(k.r, k.g, k.b);
        EXPECT_EQ(reference.ToPixel(KVR_PIXELFORMAT_INDEX8), k.index);
        for (const Path& p : paths) {
            SCOPED_TRACE(p.name);
            SearchBlueFirst();
            const KVR_Colour colour(k.r, k.g, k.b);  // nothing looked up yet
            EXPECT_EQ(p.index(colour), k.index);
        }
    }
    device->EndScene();
}

// The text counterpart of the test above, comparing drawn pixels with the same expected indices.
TEST_F(ClampedColourTest, TextColoursAreThoseOfTheColourHeldToTheUnitCube)
{
    const u32 white = KVR_Colour::White.ToPixel(KVR_PIXELFORMAT_INDEX8);
    const u32 green = KVR_Colour::Green.ToPixel(KVR_PIXELFORMAT_INDEX8);
    device->BeginScene(nullptr);
    for (const ColourCase& k : kColours) {
        SCOPED_TRACE(k.name);
        // A fatal failure inside the helper returns from the helper only; the macro ends this test
        // as well. The lambda reads through BackPixel, so the coordinates are image rows without
        // the guard rows.
        ASSERT_NO_FATAL_FAILURE(kvr_test::ExpectTextInTheColour(device, KVR_Colour(k.r, k.g, k.b), k.index, green,
                                                                white, 80, 40,
                                                                [&](i32 x, i32 y) { return BackPixel(x, y); }));
    }
    device->EndScene();
}

}  // namespace
}  // namespace software_test
