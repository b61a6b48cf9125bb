// Screen clipping of rectangles, the rectangle and line operations built on the device's
// slots, and reading a back-buffer pixel.
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DrawSupport.h"

using device_test::DeviceCall;
using device_test::DeviceTest;
using ::testing::ElementsAre;

namespace {

// The tests here give rectangles and lines to a device and check both the returned flag and what
// is left in the rectangle or in the device's call log. Clipping works in place, so the tables
// pair an input with the expected result, and a refused rectangle must come back unchanged. The
// drawing tests clip against the camera's viewport instead of the screen, and read the outcome
// from the recorded calls. The last test writes bytes straight into a back buffer and reads them
// through GetPixel.
struct RectCase {
    const char* name;
    dx::RECT in;
    bool result;
    dx::RECT out;
};

void ExpectRect(const dx::RECT& r, const dx::RECT& expected, const std::string& what)
{
    EXPECT_EQ(r.left, expected.left) << what;
    EXPECT_EQ(r.top, expected.top) << what;
    EXPECT_EQ(r.right, expected.right) << what;
    EXPECT_EQ(r.bottom, expected.bottom) << what;
}

// Compares within float rounding, because a clipped width or height is a difference of edges and
// need not be exact.
void ExpectScreenRect(const KVR_ScreenRect& r, const KVR_ScreenRect& expected, const std::string& what)
{
    EXPECT_FLOAT_EQ(r.x, expected.x) << what;
    EXPECT_FLOAT_EQ(r.y, expected.y) << what;
    EXPECT_FLOAT_EQ(r.width, expected.width) << what;
    EXPECT_FLOAT_EQ(r.height, expected.height) << what;
}

// The size check must come before the two vertices are indexed. A failed ASSERT leaves only this
// helper, so the calling test goes on to its next line. Both ends share one depth and an rhw of 1,
// as the points are already in screen space.
void ExpectLine(const DeviceCall* call, f32 x1, f32 y1, f32 x2, f32 y2, f32 z, const std::string& what)
{
    ASSERT_EQ(call->line_vertices.size(), 2u) << what;
    const KVR_LineVertex& a = call->line_vertices[0];
    const KVR_LineVertex& b = call->line_vertices[1];
    EXPECT_EQ(a.x, x1) << what;
    EXPECT_EQ(a.y, y1) << what;
    EXPECT_EQ(b.x, x2) << what;
    EXPECT_EQ(b.y, y2) << what;
    EXPECT_EQ(a.z, z) << what;
    EXPECT_EQ(b.z, z) << what;
    EXPECT_EQ(a.rhw, 1.0f) << what;
    EXPECT_EQ(b.rhw, 1.0f) << what;
}

}  // namespace

TEST_F(DeviceTest, ClipRectHoldsARectangleToTheScreen)
{
    // The size is truncated: 640.9 x 480.9 clips as 640 x 480.
    device->SetSize(640.9f, 480.9f);
    // Right and bottom edges are exclusive: a rectangle starting at x = 640 or ending at x = 0
    // covers no pixel and is refused. "far corner" keeps its left and top and has 700 x 500 cut to
    // 640 x 480.
    const RectCase cases[] = {
        {"corner", {-10, -10, 20, 20}, true, {0, 0, 20, 20}},
        {"right of it", {640, 0, 700, 10}, false, {640, 0, 700, 10}},
        {"below it", {0, 480, 10, 500}, false, {0, 480, 10, 500}},
        {"left of it", {-20, 0, 0, 10}, false, {-20, 0, 0, 10}},
        {"above it", {0, -20, 10, 0}, false, {0, -20, 10, 0}},
        {"far corner", {600, 400, 700, 500}, true, {600, 400, 640, 480}},
        {"whole screen", {0, 0, 640, 480}, true, {0, 0, 640, 480}},
        {"larger than it", {-1, -1, 641, 481}, true, {0, 0, 640, 480}},
    };
    for (const RectCase& c : cases) {
        dx::RECT r = c.in;
        EXPECT_EQ(device->ClipRect(&r), c.result) << c.name;
        ExpectRect(r, c.out, c.name);
    }
}

TEST_F(DeviceTest, ClipBlitRectsShrinksTheSourcesByWhatTheDestinationLosesOffScreen)
{
    struct Case {
        const char* name;
        dx::RECT d, a, b;
        bool result;
        dx::RECT d_out, a_out, b_out;
    };
    // Each edge the destination loses is taken off the same edge of both sources, so pixels keep
    // their pairing. In "left" the destination moves from -5 to 0, and both sources start 5
    // further in. In "bottom right" it loses 662 - 640 = 22 columns and 502 - 480 = 22 rows, so a
    // ends at 32 - 22 = 10 and b at 132 - 22 = 110.
    const Case cases[] = {
        {"left", {-5, 0, 27, 32}, {0, 0, 32, 32}, {0, 0, 32, 32}, true, {0, 0, 27, 32}, {5, 0, 32, 32}, {5, 0, 32, 32}},
        {"top",
         {10, -8, 42, 24},
         {0, 0, 32, 32},
         {32, 32, 64, 64},
         true,
         {10, 0, 42, 24},
         {0, 8, 32, 32},
         {32, 40, 64, 64}},
        {"bottom right",
         {630, 470, 662, 502},
         {0, 0, 32, 32},
         {100, 0, 132, 32},
         true,
         {630, 470, 640, 480},
         {0, 0, 10, 10},
         {100, 0, 110, 10}},
        {"off screen",
         {640, 0, 672, 32},
         {0, 0, 32, 32},
         {0, 0, 32, 32},
         false,
         {640, 0, 672, 32},
         {0, 0, 32, 32},
         {0, 0, 32, 32}},
        {"inside",
         {5, 5, 37, 37},
         {0, 0, 32, 32},
         {1, 1, 33, 33},
         true,
         {5, 5, 37, 37},
         {0, 0, 32, 32},
         {1, 1, 33, 33}},
    };
    for (const Case& c : cases) {
        dx::RECT d = c.d, a = c.a, b = c.b;
        EXPECT_EQ(device->ClipBlitRects(&d, &a, &b), c.result) << c.name;
        ExpectRect(d, c.d_out, std::string(c.name) + " destination");
        ExpectRect(a, c.a_out, std::string(c.name) + " a");
        ExpectRect(b, c.b_out, std::string(c.name) + " b");
    }
}

TEST(IntersectScreenRect, ClipsInPlaceAndRefusesRectanglesThatOnlyTouch)
{
    struct Case {
        const char* name;
        KVR_ScreenRect rect, clip;
        bool result;
        KVR_ScreenRect out;
    };
    // These rectangles hold a position and a size, so cutting the left or top must also shrink the
    // size. In "left overhang" x goes from -10 to 0 and the right edge stays at -10 + 30 = 20,
    // which leaves a width of 20. In "top overhang of an offset clip" y goes from 0 to 10 with the
    // bottom still at 30, a height of 20.
    const Case cases[] = {
        {"left overhang", {-10, 0, 30, 10}, {0, 0, 100, 100}, true, {0, 0, 20, 10}},
        {"touching on the right", {0, 0, 10, 10}, {10, 0, 10, 10}, false, {0, 0, 10, 10}},
        {"touching below", {0, 0, 10, 10}, {0, 10, 10, 10}, false, {0, 0, 10, 10}},
        {"far away", {200, 200, 10, 10}, {0, 0, 100, 100}, false, {200, 200, 10, 10}},
        {"inside", {10, 20, 30, 40}, {0, 0, 100, 100}, true, {10, 20, 30, 40}},
        {"over every edge", {-5, -5, 200, 200}, {5, 6, 10, 20}, true, {5, 6, 10, 20}},
        {"bottom right overhang", {90, 80, 20, 40}, {0, 0, 100, 100}, true, {90, 80, 10, 20}},
        {"top overhang of an offset clip", {15, 0, 10, 30}, {10, 10, 50, 50}, true, {15, 10, 10, 20}},
    };
    for (const Case& c : cases) {
        KVR_ScreenRect r = c.rect;
        EXPECT_EQ(IntersectScreenRect(r, c.clip), c.result) << c.name;
        ExpectScreenRect(r, c.out, c.name);
    }
}

TEST_F(DeviceTest, FillRectangleClippedFillsOnlyThePartInsideTheViewport)
{
    MakeCamera(320.0f, 240.0f);
    const KVR_Colour colour(0.5f, 0.25f, 1.0f);
    // The viewport ends at 320 x 240, so the right edge 350 and the bottom edge 250 are cut back,
    // leaving 20 x 40 at the same corner.
    device->FillRectangleClipped(300.0f, 200.0f, 50.0f, 50.0f, 0.5f, &colour);
    ASSERT_THAT(device->Slots(), ElementsAre("FillRectangle"));
    const DeviceCall* call = device->Calls("FillRectangle")[0];
    ExpectScreenRect(call->rect, {300, 200, 20, 40}, "clipped");
    EXPECT_EQ(call->floats, std::vector<f32>{0.5f});
    EXPECT_EQ(call->colour, colour);
    EXPECT_EQ(call->object, nullptr);  // the engine's default material

    device->Clear();
    // Starting exactly on the viewport's right edge counts as outside, so no fill reaches the
    // device.
    EXPECT_FALSE(device->FillRectangleClipped(320.0f, 0.0f, 50.0f, 50.0f, 0.5f, &colour));
    EXPECT_TRUE(device->m_calls.empty());
}

TEST_F(DeviceTest, RectangleOperationsDrawNothingWithoutACamera)
{
    // The viewport to clip against belongs to the camera, so without one both operations must
    // return false before they touch the device.
    engine->m_camera = nullptr;
    const KVR_Colour colour(1.0f, 1.0f, 1.0f);
    EXPECT_FALSE(device->FillRectangleClipped(0.0f, 0.0f, 10.0f, 10.0f, 0.0f, &colour));
    EXPECT_FALSE(device->DrawRectangleOutline(0.0f, 0.0f, 10.0f, 10.0f, 0.0f, &colour));
    EXPECT_TRUE(device->m_calls.empty());
}

TEST_F(DeviceTest, DrawRectangleOutlineDrawsFourEdgesOfTheClippedRectangleClockwise)
{
    MakeCamera(320.0f, 240.0f);
    KVR_Colour colour(0.0f, 1.0f, 0.0f);
    // The index is set by hand, so finding 0x2A in g_flat_colour shows that it came from the
    // colour's cached value.
    colour.m_palette_index = 0x2A;
    g_flat_colour = 0;
    // Clipping leaves 0 to 20 across, from -10 + 30, and 0 to 10 down, from -10 + 20. The outline
    // follows that smaller rectangle, so edges appear along the viewport border too.
    device->DrawRectangleOutline(-10.0f, -10.0f, 30.0f, 20.0f, 0.25f, &colour);

    EXPECT_THAT(device->Texts(),
                ElementsAre("SetTexture", "SetFillMode 3", "SetBlendMode 2 1 0", "SetTextureFilter 2", "SetMipFilter 3",
                            "DrawPolyline 2", "DrawPolyline 2", "DrawPolyline 2", "DrawPolyline 2"));
    EXPECT_EQ(device->Calls("SetTexture")[0]->object, nullptr);
    EXPECT_EQ(device->m_texture_material, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
    EXPECT_EQ(g_flat_colour, 0x2Au);
    const std::vector<const DeviceCall*> lines = device->Calls("DrawPolyline");
    // Each edge starts where the one before it ended, and the last returns to the first corner.
    ExpectLine(lines[0], 0, 0, 20, 0, 0.25f, "top");
    ExpectLine(lines[1], 20, 0, 20, 10, 0.25f, "right");
    ExpectLine(lines[2], 20, 10, 0, 10, 0.25f, "bottom");
    ExpectLine(lines[3], 0, 10, 0, 0, 0.25f, "left");
    EXPECT_EQ(lines[0]->colour, colour);

    // The cached index is taken as it is, even when it was never looked up.
    const KVR_Colour unlooked(1.0f, 0.0f, 0.0f);
    device->DrawRectangleOutline(1.0f, 1.0f, 5.0f, 5.0f, 0.0f, &unlooked);
    EXPECT_EQ(g_flat_colour, KVR_PALETTE_INDEX_UNSET);
}

// With the engine's default material deleted the outline is drawn in the reset states, not
// in those of the material drawn before it.
TEST_F(DeviceTest, DrawRectangleOutlineWithoutTheDefaultMaterialIsDrawnInTheResetStates)
{
    MakeCamera(320.0f, 240.0f);
    delete engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    // Applying the additive material first leaves its blend states on the device. Without that,
    // the destination blend check at the end could pass with no reset at all.
    engine->GetMaterial(KVR_MATERIAL_ADDITIVE)->Apply();
    // Dropping the calls made so far ensures that a ResetRenderStates found below was caused by
    // the outline.
    device->Clear();
    kvr_test::Messages().Clear();
    const KVR_Colour colour(0.0f, 1.0f, 0.0f);
    device->DrawRectangleOutline(1.0f, 1.0f, 30.0f, 20.0f, 0.25f, &colour);
    EXPECT_EQ(device->Count("DrawPolyline"), 4u);
    EXPECT_LT(device->Find("ResetRenderStates"), device->Find("DrawPolyline"));
    for (const DeviceCall* line : device->Calls("DrawPolyline")) EXPECT_EQ(line->material, nullptr);
    EXPECT_EQ(device->m_dst_blend, KVR_BLEND_ZERO);
    EXPECT_TRUE(kvr_test::Messages().errors.empty()) << ::testing::PrintToString(kvr_test::Messages().errors);
}

TEST_F(DeviceTest, DrawRectangleOutlineOutsideTheViewportChangesNothing)
{
    MakeCamera(320.0f, 240.0f);
    KVR_Texture* const texture = new KVR_Texture(nullptr, "current", 8, 8, 0, 1);
    device->m_texture = texture;
    KVR_Colour colour(0.0f, 1.0f, 0.0f);
    colour.m_palette_index = 7;
    // The value differs from the colour's index 7, so a write to g_flat_colour before the clip
    // test would show.
    g_flat_colour = 99;
    EXPECT_FALSE(device->DrawRectangleOutline(320.0f, 10.0f, 30.0f, 20.0f, 0.0f, &colour));
    EXPECT_TRUE(device->m_calls.empty());
    EXPECT_EQ(device->m_texture, texture);
    EXPECT_EQ(g_flat_colour, 99u);
}

TEST_F(DeviceTest, DrawLine2DDrawsOneUnclippedSegmentWithoutAMaterial)
{
    MakeCamera(320.0f, 240.0f);
    const KVR_Colour colour(1.0f, 0.0f, 0.0f);
    // Both ends lie outside the 320-wide viewport and must arrive as given, since this operation
    // does no clipping.
    device->DrawLine2D(-10.0f, 5.0f, 700.0f, 6.0f, &colour);
    EXPECT_THAT(device->Texts(), ElementsAre("SetTexture", "DrawPolyline 2"));
    ExpectLine(device->Calls("DrawPolyline")[0], -10.0f, 5.0f, 700.0f, 6.0f, 0.0f, "line");
    EXPECT_EQ(device->m_texture_material, nullptr);
}

TEST_F(DeviceTest, GetPixelReadsTheBackBufferAsRGB888)
{
    // On a 4 x 3 device the last valid pixel is (3, 2), which is the one written below.
    device->SetSize(4.0f, 3.0f);
    // Without a back buffer there is nothing to read.
    device->m_back_buffer_format = KVR_PIXELFORMAT_XRGB8888;
    EXPECT_EQ(device->GetPixel(1, 1), 0u);

    struct Case {
        KVR_PixelFormat format;
        u32 stored;
        u32 rgb;
    };
    for (const Case& c :
         {Case{KVR_PIXELFORMAT_XRGB8888, 0x00123456u, 0x123456u}, Case{KVR_PIXELFORMAT_RGB888, 0xABCDEFu, 0xABCDEFu},
          Case{KVR_PIXELFORMAT_RGB565, 0xF800u,
               ConvertPixel(0xF800u, KVR_PIXELFORMAT_RGB565, KVR_PIXELFORMAT_RGB888)}}) {
        device->MakeBackBuffer(c.format, 6);
        const i32 bytes = BytesPerPixel(c.format);
        // Rows are a pitch apart, not width times pixel size, so pixel (3, 2) lies two pitches
        // plus three pixels into the buffer.
        u8* p = device->m_back_buffer.data() + 2 * device->m_pitch + 3 * bytes;
        // The lowest byte goes first: 0x00123456 is stored as 56 34 12 00.
        for (i32 i = 0; i < bytes; ++i) p[i] = static_cast<u8>(c.stored >> (8 * i));
        EXPECT_EQ(device->GetPixel(3, 2), c.rgb) << c.format;
        // The left neighbour was not written, so a wrong column offset or pixel size would show up
        // here.
        EXPECT_EQ(device->GetPixel(2, 2), 0u) << c.format;
        // Outside the back buffer.
        EXPECT_EQ(device->GetPixel(4, 2), 0u) << c.format;
        EXPECT_EQ(device->GetPixel(3, 3), 0u) << c.format;
        EXPECT_EQ(device->GetPixel(-1, 0), 0u) << c.format;
        EXPECT_EQ(device->GetPixel(0, -1), 0u) << c.format;
        // Reads inside and outside the buffer must both leave the lock count balanced.
        EXPECT_EQ(device->m_lock_depth, 0) << c.format;
    }
    // The RGB565 case takes its expected value from ConvertPixel itself, so this makes sure that
    // value has some red and the case does not merely compare zero with zero.
    EXPECT_NE(ConvertPixel(0xF800u, KVR_PIXELFORMAT_RGB565, KVR_PIXELFORMAT_RGB888) & 0xFF0000u, 0u);
}
