// The software device on the DirectDraw layer: set-up, the locked frame, presentation of
// the image rows, the back-buffer blits, state setters and the choice of filler, the
// texture state, and the drawing slots.
#include <cfenv>

#include "DeviceSupport.h"
#include "KVR_Texture.h"
#include "KVR_TextureSoftware.h"
#include "Vector2.h"
#include "Vector3.h"
#include "support/FarText.h"

namespace software_test {
namespace {

// Checks the state that device creation leaves behind, before any scene has been begun.
TEST_F(DeviceTest, SetUpMakesThe8BitSurfacesWithGuardRowsAndThePalette)
{
    EXPECT_EQ(device->GetDeviceType(), 2);
    EXPECT_EQ(engine->m_devices[0], device);
    EXPECT_TRUE(device->IsReady());
    ASSERT_NE(device->m_primary, nullptr);
    ASSERT_NE(device->m_back_buffer, nullptr);
    EXPECT_EQ(device->m_back_buffer->Width(), 640);
    // 480 image rows and two guard rows above and below.
    EXPECT_EQ(device->m_back_buffer->Height(), 484);
    EXPECT_EQ(device->m_back_buffer_format, KVR_PIXELFORMAT_INDEX8);
    EXPECT_EQ(device->m_direct_draw->CooperativeFlags(), 0x1411u);
    EXPECT_EQ(device->m_opaque_format, 0);
    EXPECT_EQ(device->m_polygon_filler, DrawUntexturedPolygon);
    EXPECT_EQ(device->m_line_drawer, DrawLine8);
    EXPECT_EQ(g_colour_key.GetPaletteIndex(), KVR_Colour::Magenta.GetPaletteIndex());
    ASSERT_NE(device->m_palette, nullptr);
    const dx::PALETTEENTRY* e = device->m_palette->Entries();
    const std::vector<u8> bytes = FixturePaletteBytes();
    // The palette bytes are red, green, blue triples, so entry i starts at byte 3 * i. Entry 7,
    // for one, is 255, 0, 0.
    for (i32 i = 0; i < 256; ++i) {
        EXPECT_EQ(e[i].peRed, bytes[3 * i]) << i;
        EXPECT_EQ(e[i].peBlue, bytes[3 * i + 2]) << i;
    }
    EXPECT_EQ(device->m_back_buffer->Palette(), device->m_palette);
    // The pointer starts out holding its own address, which no interface can have, so an untouched
    // result is recognisable. The return value does not tell: 3 and 4 both give 2, yet only 4
    // fills the pointer in.
    void* out = &out;
    EXPECT_EQ(device->GetInterface(3, &out), 2);
    EXPECT_EQ(out, &out);
    EXPECT_EQ(device->GetInterface(4, &out), 2);
    EXPECT_EQ(out, device->m_palette);
    EXPECT_EQ(device->GetInterface(1, &out), 0);
    EXPECT_EQ(out, device->m_back_buffer);
    EXPECT_EQ(device->GetInterface(9, &out), 1);
}

// Marks the guard rows and the first and last image rows in different colours, then looks at which
// of them reach the display.
TEST_F(DeviceTest, TheFrameLocksTheBackBufferAndPresentsOnlyTheImageRows)
{
    device->BeginScene(nullptr);
    ASSERT_NE(g_frame_buffer, nullptr);
    // Image row 0 is surface row 2, so the frame starts two pitches into the surface.
    EXPECT_EQ(g_frame_buffer, device->m_back_buffer->Pixels() + 2 * device->m_back_buffer->Pitch());
    EXPECT_EQ(g_frame_width, 640);
    EXPECT_EQ(g_frame_height, 480);
    const u8 white = static_cast<u8>(KVR_Colour::White.GetPaletteIndex());
    const u8 red = static_cast<u8>(KVR_Colour::Red.GetPaletteIndex());
    // Guard rows of a colour of their own; image rows 0 and 479 marked.
    for (i32 x = 0; x < 640; ++x) {
        // Negative rows reach the guard rows above the image, and row 480 is the first one below
        // it. Had the surface been presented from its own row 0, the first pixel shown would be
        // red.
        g_frame_buffer[-2 * g_frame_pitch + x] = red;
        g_frame_buffer[-1 * g_frame_pitch + x] = red;
        g_frame_buffer[480 * g_frame_pitch + x] = red;
        g_frame_buffer[x] = white;
        g_frame_buffer[479 * g_frame_pitch + x] = white;
    }
    // Ending the scene gives up the lock, which the null frame buffer shows; only then is the
    // picture presented.
    device->EndScene();
    EXPECT_EQ(g_frame_buffer, nullptr);
    device->RefreshDisplay();
    const dx::PresentedPicture p = dx::LastPresented();
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 480);
    const KVR_Colour w = FixtureColour(white);
    // Adding 0.5 before the cast rounds to the nearest level, so a component a hair below 1 still
    // gives 255. The top byte of the presented pixels is masked off in the comparisons.
    const u32 white_rgb = (static_cast<u32>(w.r * 255.0f + 0.5f) << 16) | (static_cast<u32>(w.g * 255.0f + 0.5f) << 8) |
        static_cast<u32>(w.b * 255.0f + 0.5f);
    EXPECT_EQ(p.pixels[0] & 0xFFFFFF, white_rgb);
    EXPECT_EQ(p.pixels[479 * 640 + 300] & 0xFFFFFF, white_rgb);
    EXPECT_EQ(p.pixels[1 * 640 + 300] & 0xFFFFFF, 0u);  // black from SetMode's fill
}

// No scene is begun, so there is no lock and the slots have nowhere to draw.
TEST_F(DeviceTest, DrawingSlotsDoNothingWithoutALockedFrame)
{
    ASSERT_EQ(g_frame_buffer, nullptr);
    KVR_TLVertex v[4] = {V(0, 0), V(100, 0), V(0, 100), V(100, 100)};
    // Any value but 0 would do: the surface holds 0, and a pixel written by mistake has to differ
    // from it.
    g_flat_colour = 7;
    device->DrawTriangle(v);
    device->DrawTriangleList(v, 3);
    device->DrawPolygon(v, 4);
    KVR_LineVertex l[2] = {{0, 0, 0, 1}, {50, 50, 0, 1}};
    device->DrawPolyline(l, &KVR_Colour::White, 2);
    for (i32 x = 0; x < 100; ++x) EXPECT_EQ(BackPixel(x, 0), 0);
    // The flat colour is a global that outlives the test, so it is put back.
    g_flat_colour = 0;
}

TEST_F(DeviceTest, AFailedLockLeavesNoFrameBuffer)
{
    device->BeginScene(nullptr);
    ASSERT_NE(g_frame_buffer, nullptr);
    // Gives up the lock taken by BeginScene, so that the next call has to lock anew and meets the
    // injected fault.
    device->UnlockBackBuffer();
    dx::InjectFault(dx::FaultOp::Lock, dx::DDERR_GENERIC);
    i32 pitch = 0;
    EXPECT_EQ(device->LockBackBuffer(&pitch, nullptr), nullptr);
    EXPECT_EQ(g_frame_buffer, nullptr);
    EXPECT_FALSE(Messages().errors.empty());
    // The scene is ended with no lock held, which the device has to put up with.
    device->EndScene();
}

TEST_F(SceneTest, ALockOfPartOfTheBackBufferMakesTheFrameThatPart)
{
    // The lock's memory starts at the part's top left; the frame drawn through it is the
    // part, its top and bottom two rows the guard rows, and no drawing leaves it.
    const dx::RECT parts[] = {{600, 400, 640, 484}, {100, 50, 300, 250}, {0, 0, 640, 484}};
    dx::IDirectDrawSurface7* s = device->m_back_buffer;
    const u8 white = static_cast<u8>(KVR_Colour::White.GetPaletteIndex());
    for (dx::RECT part : parts) {
        SCOPED_TRACE(testing::Message() << part.left << "," << part.top << " - " << part.right << "," << part.bottom);
        std::vector<u8> before;
        // A copy of the whole surface, so that a change outside the part can be told from what
        // earlier parts drew.
        for (i32 row = 0; row < 484; ++row)
            for (i32 x = 0; x < 640; ++x) before.push_back(SurfacePixel(x, row));
        i32 pitch = 0;
        // On the first pass the lock taken by BeginScene is still held; the part's own memory and
        // size have to come out all the same.
        u8* memory = device->LockBackBuffer(&pitch, &part);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memory, s->Pixels() + part.top * pitch + part.left);
        // For the part 100, 50 - 300, 250 the memory starts at surface row 50, column 100. The
        // frame starts two rows lower, at row 52, and is 200 wide and 196 high.
        EXPECT_EQ(g_frame_buffer, memory + 2 * pitch);
        EXPECT_EQ(g_frame_width, part.right - part.left);
        EXPECT_EQ(g_frame_height, part.bottom - part.top - 4);
        // A triangle over far more than the whole image, and a line along its last row.
        KVR_TLVertex cover[3] = {V(0, 0), V(4000, 0), V(0, 4000)};
        g_flat_colour = white;
        device->DrawTriangle(cover);
        g_flat_colour = 0;
        // The first two parts give frames 80 and 196 rows high, so row 479 lies below them and the
        // line has to be clipped away. In the whole surface it is the last image row.
        KVR_LineVertex line[2] = {{0.0f, 479.0f, 0.0f, 1.0f}, {639.0f, 479.0f, 0.0f, 1.0f}};
        device->DrawPolyline(line, &KVR_Colour::White, 2);
        device->UnlockBackBuffer();
        // The parts do not overlap but for the whole, which comes last.
        i32 outside = 0, white_inside = 0;
        // Counts mismatches over the surface instead of expecting each pixel, which keeps a
        // failure to one line. Guard rows belong to the part but not to its image, so they enter
        // neither count.
        for (i32 row = 0; row < 484; ++row)
            for (i32 x = 0; x < 640; ++x) {
                const bool in_part = x >= part.left && x < part.right && row >= part.top && row < part.bottom;
                const bool in_image = in_part && row >= part.top + 2 && row < part.bottom - 2;
                outside += !in_part && SurfacePixel(x, row) != before[static_cast<size_t>(row) * 640 + x];
                white_inside += in_image && SurfacePixel(x, row) == white;
            }
        EXPECT_EQ(outside, 0);
        // For the first part this is 40 x 80 = 3200: the triangle has to fill the frame
        // completely.
        EXPECT_EQ(white_inside, (part.right - part.left) * (part.bottom - part.top - 4));
    }
    i32 pitch = 0;
    // Locks the whole surface again for the EndScene in TearDown, and shows that the frame's size
    // goes back with it.
    ASSERT_NE(device->LockBackBuffer(&pitch, nullptr), nullptr);
    EXPECT_EQ(g_frame_width, 640);
    EXPECT_EQ(g_frame_height, 480);
}

TEST_F(DeviceTest, RectanglesTextAndTheCursorFlag)
{
    device->BeginScene(nullptr);
    const KVR_ScreenRect r{5.0f, 10.0f, 3.0f, 5.0f};
    const u8 green = static_cast<u8>(KVR_Colour::Green.GetPaletteIndex());
    device->DrawRectangle(&r, &KVR_Colour::Green);
    ASSERT_NE(g_frame_buffer, nullptr);  // locked again after the blit
    // Image rows 10 to 14 are surface rows 12 to 16. The right edge is exclusive: 5 + 3 = 8 is the
    // first column left black.
    for (i32 row = 0; row < 484; ++row) EXPECT_EQ(SurfacePixel(6, row), row >= 12 && row <= 16 ? green : 0) << row;
    EXPECT_EQ(SurfacePixel(8, 12), 0);
    device->DrawText("X", 100, 10, &KVR_Colour::White, &KVR_Colour::Black);
    EXPECT_NE(g_frame_buffer, nullptr);
    device->EndScene();
    // The flag is cleared first, so that a refresh that sets it and does not clear it again is
    // caught.
    g_cursor_busy = false;
    device->RefreshDisplay();
    EXPECT_FALSE(g_cursor_busy);
    device->SetGamma(0.5f);
    // 1 + 500 x 0.5 = 251; level 0 gives the lowest value, 1.
    EXPECT_EQ(device->m_direct_draw->Gamma(), 251);
    device->SetGamma(0.0f);
    EXPECT_EQ(device->m_direct_draw->Gamma(), 1);
}

// Every surface row, the guard rows included.
TEST_F(SceneTest, TextAtTheEndsOfTheIntRangeDrawsNothing)
{
    // The height passed is that of the surface, 484, to match the lambda, which reads surface
    // rows.
    kvr_test::ExpectFarTextDrawsNothing(device, 640, device->m_back_buffer->Height(),
                                        [&](i32 x, i32 row) { return SurfacePixel(x, row); });
}

TEST_F(DeviceTest, GetPixelAnswersTheImageRowAskedAndLeavesTheLockAsItWas)
{
    dx::IDirectDrawSurface7* s = device->m_back_buffer;
    const u8 red = static_cast<u8>(KVR_Colour::Red.GetPaletteIndex());
    const u8 green = static_cast<u8>(KVR_Colour::Green.GetPaletteIndex());
    const u8 white = static_cast<u8>(KVR_Colour::White.GetPaletteIndex());
    const auto rgb = [](u8 index) { return ConvertPixel(index, KVR_PIXELFORMAT_INDEX8, KVR_PIXELFORMAT_RGB888); };
    // If the two colours converted to the same value, reading the wrong row would go unnoticed.
    ASSERT_NE(rgb(red), rgb(green));
    for (bool inFrame : {false, true}) {
        SCOPED_TRACE(inFrame ? "during a frame" : "between frames");
        // Image rows 5 and 479 green, the surface row two above row 5 (image row 3) red.
        s->Pixels()[7 * s->Pitch() + 3] = green;
        s->Pixels()[481 * s->Pitch() + 3] = green;
        // Surface row = image row + 2. A read that forgot the guard rows would find red when asked
        // for image row 5, where green is due.
        s->Pixels()[5 * s->Pitch() + 3] = red;
        if (inFrame) device->BeginScene(nullptr);
        EXPECT_EQ(device->GetPixel(3, 5), rgb(green));
        EXPECT_EQ(device->GetPixel(3, 479), rgb(green));
        EXPECT_EQ(device->GetPixel(3, 3), rgb(red));
        // Row 480 is below the image, so the answer is 0 even though the surface has a row there.
        EXPECT_EQ(device->GetPixel(3, 480), 0u);
        // Outside a frame the read has to give its lock back; inside one it has to leave the
        // surface locked.
        EXPECT_EQ(s->Locked(), inFrame);
        if (!inFrame) {
            EXPECT_EQ(g_frame_buffer, nullptr);
            continue;
        }
        // The frame draws on after the reads.
        EXPECT_EQ(g_frame_buffer, s->Pixels() + 2 * s->Pitch());
        KVR_LineVertex l[2] = {{0, 20, 0, 1}, {50, 20, 0, 1}};
        device->DrawPolyline(l, &KVR_Colour::White, 2);
        device->EndScene();
        EXPECT_FALSE(s->Locked());
        EXPECT_EQ(BackPixel(10, 20), white);
    }
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

TEST_F(DeviceTest, MissingBackBufferIsAFailedSetModeAndBlitsOfNothingDoNothing)
{
    // Takes the surfaces away by hand, so that the calls below meet a device without a back
    // buffer.
    device->ReleaseSurfaces();
    EXPECT_FALSE(device->IsReady());
    device->DrawRectangle(nullptr, &KVR_Colour::Green);
    const KVR_ScreenRect r{0, 0, 4, 4};
    device->DrawRectangle(&r, &KVR_Colour::Green);
    device->RefreshDisplay();
    EXPECT_EQ(device->CreateBackBuffers(), 1);                             // no primary to take the format from
    dx::InjectFault(dx::FaultOp::CreateSurface, dx::DDERR_GENERIC, 1, 1);  // the back buffer
    // Messages from the calls above are dropped, so an error found below comes from this SetMode.
    Messages().Clear();
    EXPECT_EQ(device->SetMode(nullptr), 1);
    bool reported = false;
    // Searches the messages for the text, since other errors may be reported beside it and may
    // have more words around it.
    for (const std::string& e : Messages().errors)
        reported = reported || e.find("Couldn't create offscreen buffers") != std::string::npos;
    EXPECT_TRUE(reported);
    EXPECT_EQ(device->m_back_buffer, nullptr);
}

// Goes through combinations of fill mode, blend factors and texture, then shows at which call the
// choice is made.
TEST_F(DeviceTest, FillerChoiceFollowsFillModeBlendAndTexture)
{
    KVR_Texture plain(nullptr, "plain", 8, 8, 0, 1);
    KVR_Texture keyed(nullptr, "keyed", 8, 8, 0, 1);
    plain.m_mip_levels = keyed.m_mip_levels = 1;
    plain.CreateDeviceTexture(0);
    keyed.CreateDeviceTexture(0);
    keyed.SetColourKey(&KVR_Colour::Magenta);
    struct Case {
        i32 fill, src, dst;
        KVR_Texture* texture;
        KVR_PolygonFiller want;
    };
    const Case cases[] = {
        {3, 2, 1, nullptr, DrawUntexturedPolygon},
        {3, 5, 6, &plain, DrawTranslucentTexturedPolygon},
        {3, 2, 2, &plain, DrawAdditiveTexturedPolygon},
        {3, 2, 1, &keyed, DrawKeyedTexturedPolygon},
        {3, 2, 1, &plain, DrawUnlitTexturedPolygon},
        {3, 5, 6, &keyed, DrawTranslucentTexturedPolygon},
        {2, 2, 1, &plain, nullptr},
    };
    // SetMipFilter comes last because it makes the choice from the states set before it. The cases
    // show the precedence: under blend 5, 6 the keyed texture gets the translucent filler, so the
    // blend outranks the key, and fill mode 2 leaves no filler at all.
    for (const Case& c : cases) {
        device->SetFillMode(c.fill);
        device->SetBlendMode(c.src, c.dst, false);
        device->SetTexture(c.texture);
        device->SetMipFilter(0);
        EXPECT_EQ(device->m_polygon_filler, c.want) << c.fill << " " << c.src << " " << c.dst;
    }
    // The last case left fill mode 2 in force.
    EXPECT_TRUE(device->IsWireframe());
    // A blend change alone does not choose again; the next SetMipFilter does.
    device->SetFillMode(3);
    device->SetBlendMode(2, 1, false);
    device->SetMipFilter(0);
    ASSERT_EQ(device->m_polygon_filler, DrawUnlitTexturedPolygon);
    device->SetBlendMode(2, 2, false);
    EXPECT_EQ(device->m_polygon_filler, DrawUnlitTexturedPolygon);
    device->SetMipFilter(7);
    EXPECT_EQ(device->m_polygon_filler, DrawAdditiveTexturedPolygon);
    // The textures are locals, so the device has to let go of them before they are destroyed. The
    // same holds for the other tests that end this way.
    device->SetTexture(nullptr);
}

TEST_F(DeviceTest, SetTextureClampsTheLevelAndFillsTheRowTable)
{
    KVR_Texture tex(nullptr, "checker", 64, 64, 0, 2);
    tex.m_mip_levels = 2;
    tex.CreateDeviceTexture(0);
    tex.SetColourKey(&KVR_Colour::Magenta);
    // The texture has levels 0 and 1, so 3 is clamped to 1, which is 64 / 2 = 32 texels wide and
    // high.
    g_mip_level = 3;
    device->SetTexture(&tex);
    KVR_TextureSoftware* dt = KVR_TextureSoftware::Of(tex.m_device_textures[0]);
    ASSERT_NE(dt, nullptr);
    EXPECT_EQ(g_texture_texels, dt->m_levels[1]);
    EXPECT_EQ(g_texture_width, 32);
    EXPECT_EQ(g_texture_height, 32);
    for (i32 r = 0; r < 32; ++r) EXPECT_EQ(g_texture_rows[r], dt->m_levels[1] + 32 * r);
    // The row table goes on past the texture with pointers to its last row, so a row index
    // slightly too large still reads texels of the level.
    for (i32 r = 32; r < 35; ++r) EXPECT_EQ(g_texture_rows[r], dt->m_levels[1] + 32 * 31);
    const u32 magenta = KVR_Colour::Magenta.GetPaletteIndex();
    EXPECT_EQ(g_key, magenta);
    // The multiplication copies the index into the four bytes of a word: 0xC7 becomes 0xC7C7C7C7.
    EXPECT_EQ(g_key4, magenta * 0x01010101u);
    EXPECT_TRUE(device->m_colour_key_enabled);
    EXPECT_EQ(g_mip_level, 3);  // the clamp is not written back
    g_mip_level = 0;
    device->SetTexture(&tex);  // same texture, new level: rebuilt
    EXPECT_EQ(g_texture_texels, dt->m_levels[0]);
    EXPECT_EQ(g_texture_width, 64);
    device->SetTexture(nullptr);
}

// A texture in the device's format has a surface but no level buffers for the fillers to read.
// Setting it must leave the device as if no texture were set.
TEST_F(DeviceTest, ATextureWithoutLevelBuffersDrawsUntextured)
{
    KVR_Texture screen(nullptr, "screen", 16, 16, KVR_TEXTURE_DEVICE_FORMAT, 1);
    screen.m_mip_levels = 1;
    screen.CreateDeviceTexture(0);
    ASSERT_EQ(screen.EnsureDeviceTexture(0), 0);
    KVR_TextureSoftware* dt = KVR_TextureSoftware::Of(screen.m_device_textures[0]);
    ASSERT_NE(dt, nullptr);
    EXPECT_NE(dt->GetSurface(), nullptr);
    EXPECT_FALSE(dt->HasLevels());
    device->SetTexture(&screen);
    EXPECT_EQ(device->m_polygon_filler, DrawUntexturedPolygon);
    EXPECT_EQ(device->m_texture, nullptr);
}

TEST_F(DeviceTest, TriangleListsPolygonsAndWireframe)
{
    device->BeginScene(nullptr);
    g_flat_colour = 9;
    // Two triangles and a stray vertex: two fills, the stray one never read as a third.
    KVR_TLVertex list[7] = {V(0, 0), V(4, 0), V(0, 4), V(10, 0), V(14, 0), V(10, 4), V(300, 300)};
    // Seven vertices make 7 / 3 = 2 whole triangles. The one left over must not be joined with
    // whatever follows the array.
    device->DrawTriangleList(list, 7);
    EXPECT_EQ(BackPixel(1, 1), 9);
    EXPECT_EQ(BackPixel(11, 1), 9);
    EXPECT_EQ(BackPixel(299, 299), 0);
    // Filling rounds upward inside the device; the caller's mode has to be back afterwards.
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    // A pentagon as a fan; fewer than three vertices draw nothing.
    KVR_TLVertex pent[5] = {V(50, 50), V(60, 50), V(64, 58), V(55, 64), V(46, 58)};
    // Kept to check that drawing the polygon leaves this coordinate of the caller's vertex as it
    // was.
    const KVR_TLVertex copy = pent[1];
    device->DrawPolygon(pent, 5);
    // The fan starts at (50, 50). This pixel lies in its second triangle and (50, 57) in its
    // third, so a fan that stopped early would miss one of them.
    EXPECT_EQ(BackPixel(55, 55), 9);
    EXPECT_EQ(BackPixel(50, 57), 9);
    EXPECT_EQ(pent[1].u, copy.u);
    KVR_TLVertex two[2] = {V(100, 100), V(120, 100)};
    device->DrawPolygon(two, 2);
    KVR_LineVertex one[1] = {{200, 200, 0, 1}};
    Messages().Clear();
    // A single point makes no segment: the result is 0, against 1 for the two-point line in the
    // polyline test.
    EXPECT_EQ(device->DrawPolyline(one, &KVR_Colour::White, 1), 0);
    for (i32 x = 100; x < 121; ++x) EXPECT_EQ(BackPixel(x, 100), 0);
    // Fill mode 2: green outlines whatever the colour.
    device->SetFillMode(2);
    // The fill mode takes effect on the filler with this call, which chooses it anew.
    device->SetMipFilter(0);
    KVR_TLVertex tri[3] = {V(100, 200, 0, 0, 5), V(140, 200, 0, 0, 5), V(100, 240, 0, 0, 5)};
    device->DrawTriangle(tri);
    const u8 green = static_cast<u8>(KVR_Colour::Green.GetPaletteIndex());
    // The three pixels lie on a corner, the top edge and the left edge. (110, 210) is well inside
    // the triangle and stays black, so nothing was filled.
    EXPECT_EQ(BackPixel(100, 200), green);
    EXPECT_EQ(BackPixel(120, 200), green);
    EXPECT_EQ(BackPixel(100, 220), green);
    EXPECT_EQ(BackPixel(110, 210), 0);
    device->SetFillMode(3);
    device->EndScene();
    g_flat_colour = 0;
}

TEST_F(DeviceTest, PolylinesAreClippedToTheImageAndAdditiveUnderBlendOne)
{
    device->BeginScene(nullptr);
    const u8 white = static_cast<u8>(KVR_Colour::White.GetPaletteIndex());
    // Both ends lie 20 or more pixels outside the image, yet the part between has to reach columns
    // 0 and 639.
    KVR_LineVertex l[2] = {{-20, 5, 0, 1}, {660, 5, 0, 1}};
    EXPECT_EQ(device->DrawPolyline(l, &KVR_Colour::White, 2), 1);
    EXPECT_EQ(BackPixel(0, 5), white);
    EXPECT_EQ(BackPixel(639, 5), white);
    KVR_LineVertex down[2] = {{3, 470, 0, 1}, {3, 900, 0, 1}};
    device->DrawPolyline(down, &KVR_Colour::White, 2);
    EXPECT_EQ(BackPixel(3, 479), white);
    // Surface rows 482 and 483 are the guard rows below the image. Lines are held to the image
    // itself and must not use them.
    EXPECT_EQ(SurfacePixel(3, 482), 0);
    EXPECT_EQ(SurfacePixel(3, 483), 0);
    device->SetBlendMode(2, 2, false);
    KVR_LineVertex a[2] = {{10, 20, 0, 1}, {13, 20, 0, 1}};
    const u8 grey = static_cast<u8>(KVR_Colour::Grey.GetPaletteIndex());
    device->DrawPolyline(a, &KVR_Colour::Grey, 2);
    EXPECT_EQ(device->m_line_drawer, DrawAdditiveLine);
    // The pixel underneath is black, index 0, so the additive table is read at the line colour's
    // row, column 0.
    EXPECT_EQ(BackPixel(10, 20), g_additive_table[grey * 256 + 0]);
    device->EndScene();
}

TEST_F(DeviceTest, SpriteImagesUnscaledScaledAndClipped)
{
    KVR_Texture tex(nullptr, "sprite", 16, 16, 0, 1);
    tex.m_mip_levels = 1;
    tex.CreateDeviceTexture(0);
    device->SetTexture(&tex);
    KVR_TextureSoftware* dt = KVR_TextureSoftware::Of(tex.m_device_textures[0]);
    ASSERT_NE(dt, nullptr);
    // Values run from 1 to 200 and start over, so no texel is 0 and a drawn pixel differs from the
    // empty surface. The last texel, 255, holds 1 + 55 = 56.
    for (i32 i = 0; i < 256; ++i) dt->m_levels[0][i] = static_cast<u8>(1 + (i % 200));
    device->SetTexture(nullptr);
    device->SetTexture(&tex);
    device->BeginScene(nullptr);
    device->SetTexture(&tex);
    const u8 w = static_cast<u8>(KVR_Colour::White.GetPaletteIndex());
    const Vector2 origin(0, 0), whole(1, 1);
    {
        const Vector3 p(10, 10, 0);
        const Vector2 size(16, 16);
        // Size and texture are both 16 x 16, so a pixel takes one texel: pixel (25, 25) is texel
        // (15, 15), number 15 x 16 + 15 = 255.
        device->DrawSpriteImage(0, &KVR_Colour::White, &p, &size, &origin, &whole);
        EXPECT_EQ(BackPixel(10, 10), g_modulate_table[w * 256 + 1]);
        EXPECT_EQ(BackPixel(25, 25), g_modulate_table[w * 256 + 1 + 255 % 200]);
        // With flag 16 the sprite's colour is written as it is and the texel's value plays no
        // part.
        device->DrawSpriteImage(16, &KVR_Colour::Red, &p, &size, &origin, &whole);
        EXPECT_EQ(BackPixel(12, 12), KVR_Colour::Red.GetPaletteIndex());
    }
    {
        // Scaled to 32 x 32: 33 x 33 pixels, the extra column and row included.
        const Vector3 p(100, 100, 0);
        const Vector2 size(32, 32);
        device->DrawSpriteImage(0, &KVR_Colour::White, &p, &size, &origin, &whole);
        EXPECT_EQ(BackPixel(100, 100), g_modulate_table[w * 256 + 1]);
        // 100 + 32 = 132 is the extra column and row; the ones after it are untouched.
        EXPECT_NE(BackPixel(132, 132), 0);
        EXPECT_EQ(BackPixel(133, 132), 0);
        EXPECT_EQ(BackPixel(132, 133), 0);
    }
    {
        // Off the left and bottom edges, scaled and unscaled: inside the image only.
        const Vector3 p(-8, 470, 0);
        const Vector2 size(16, 16), big(40, 40);
        device->DrawSpriteImage(0, &KVR_Colour::White, &p, &size, &origin, &whole);
        // The sprite starts 8 pixels left of the image, so column 0 shows texel 8 of the first
        // row, whose value is 1 + 8.
        EXPECT_EQ(BackPixel(0, 470), g_modulate_table[w * 256 + 1 + 8]);
        device->DrawSpriteImage(0, &KVR_Colour::White, &p, &big, &origin, &whole);
        // The large sprite would reach down to row 510. Surface row 482 is the first guard row
        // below the image and has to stay empty.
        EXPECT_EQ(SurfacePixel(5, 482), 0);
        // A scaled width past the column table is refused.
        const Vector3 q(0, 0, 0);
        const Vector2 wide(3000, 4);
        // Cleared so that the error expected below can only come from the draw that follows.
        Messages().Clear();
        device->DrawSpriteImage(0, &KVR_Colour::White, &q, &wide, &origin, &whole);
        EXPECT_FALSE(Messages().errors.empty());
    }
    device->EndScene();
    device->SetTexture(nullptr);
}

TEST_F(DeviceTest, ParticlePixelsInsideTheFrustumOnly)
{
    KVR_Camera* camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
    const float rect[4] = {0.0f, 0.0f, 640.0f, 480.0f};
    camera->SetViewport(rect);
    camera->RebuildProjection();
    camera->SetMatrix(g_matrix34_identity);
    device->BeginScene(camera);
    // A point straight ahead of the camera lands on the centre of the 640 x 480 viewport.
    device->DrawParticlePixel(camera, Vector3(0, 0, 10), 77);
    EXPECT_EQ(BackPixel(320, 240), 77);
    device->DrawParticlePixel(camera, Vector3(0, 0, -10), 66);  // behind: w <= 0
    device->DrawParticlePixel(camera, Vector3(0, 0, 0), 66);    // w = 0
    device->EndScene();
    // Looks at one pixel in four each way. The grid includes (320, 240), where a point on the axis
    // behind the camera would land if it were divided by its negative w.
    for (i32 y = 0; y < 480; y += 4)
        for (i32 x = 0; x < 640; x += 4) EXPECT_NE(BackPixel(x, y), 66);
}

}  // namespace
}  // namespace software_test

namespace software_test {
namespace {

TEST_F(DeviceTest, ASecondDeviceOnAnOwnedAdapterSetsNoCooperativeLevel)
{
    // Head 0 holds the adapter exclusively: the level test fails, nothing is set, and
    // that is not a failure of the device.
    KVR_DeviceSoftware second(1);
    // Creation succeeds although the adapter is taken; the zero flags below show that no level was
    // set.
    ASSERT_EQ(second.Create(engine->GetPrimaryDisplayDevice(), KVR_DISPLAY_RENDER, true), 0);
    ASSERT_NE(second.m_direct_draw, nullptr);
    EXPECT_EQ(second.m_direct_draw->CooperativeFlags(), 0u);
    EXPECT_EQ(second.GetInterface(2, nullptr), 0);
    // Once head 0 lets go, the level of a device that is not head 0's has the focus and
    // device-window flags.
    device->m_direct_draw->SetCooperativeLevel(static_cast<win::HWND>(engine->m_window), dx::DDSCL_NORMAL);
    EXPECT_EQ(second.SetCooperativeLevel(), 0);
    // Head 0's 0x1411 with 0x280 added, which are the two extra flags.
    EXPECT_EQ(second.m_direct_draw->CooperativeFlags(), 0x1691u);
}

}  // namespace
}  // namespace software_test

namespace software_test {
namespace {

// The left edge moves half a pixel per row from (0, 0.5), so at row 1 it is at x = 0.25. Rounded
// upward the span starts at column 1, rounded to nearest it would start at 0.
TEST_F(DeviceTest, PolygonsAndListsFillUnderRoundingUpward)
{
    // Under round-to-nearest the first row of this triangle would start at column 0.
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    device->BeginScene(nullptr);
    g_flat_colour = 4;
    KVR_TLVertex poly[3] = {V(0, 0.5f), V(10, 0.5f), V(5, 10.5f)};
    device->DrawPolygon(poly, 3);
    EXPECT_EQ(BackPixel(0, 1), 0);
    EXPECT_EQ(BackPixel(1, 1), 4);
    KVR_TLVertex list[3] = {V(100, 0.5f), V(110, 0.5f), V(105, 10.5f)};
    device->DrawTriangleList(list, 3);
    // The same triangle 100 columns to the right, through the list call: 100.25 becomes 101.
    EXPECT_EQ(BackPixel(100, 1), 0);
    EXPECT_EQ(BackPixel(101, 1), 4);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    device->EndScene();
    g_flat_colour = 0;
}

}  // namespace
}  // namespace software_test
