// DirectX 7 device textures: surfaces by memory kind with their mip chains, locking by
// level, the shared palette, fills, colour keys and resizing.
#include "Dx7Support.h"

using namespace dx7_test;

namespace {

class TextureTest : public Dx7Test {
protected:
    // The device is made before each test body runs; a failed ASSERT here makes gtest skip the
    // body, so the tests use d without checking it.
    void SetUp() override
    {
        Dx7Test::SetUp();
        d = Make(false, 64, 64);
        ASSERT_NE(d, nullptr);
    }
    // Makes a device texture on d and keeps it in owned until the fixture object is destroyed. The
    // returned pointer stays good when owned grows, since only the unique_ptrs move. The downcast
    // is unchecked and relies on d being a DirectX 7 device.
    KVR_TextureDirectX7* Made(i32 format, i32 w, i32 h, i32 levels, u32 flags)
    {
        owned.emplace_back(static_cast<KVR_TextureDirectX7*>(d->CreateDeviceTexture(d, format, w, h, levels, flags)));
        return owned.back().get();
    }
    // Counts the surface itself too, so an unmipped surface gives 1 and a null pointer gives 0.
    static i32 Levels(dx::IDirectDrawSurface7* s)
    {
        i32 n = 0;
        for (; s; s = s->NextMipLevel()) ++n;
        return n;
    }
    KVR_DeviceDirectX7* d = nullptr;
    std::vector<std::unique_ptr<KVR_TextureDirectX7>> owned;
};

}  // namespace

TEST_F(TextureTest, MemoryKindAndMipChainFollowTheFlags)
{
    // Each case asks for 3 levels. System memory and nonlocal video memory give 1 level
    // regardless, system memory wins when both flags are set, and only flags 0 gives the whole
    // chain.
    const struct {
        u32 flags;
        u32 caps;
        i32 levels;
    } cases[] = {
        {KVR_TEXTURE_SYSTEM_MEMORY, dx::DDSCAPS_SYSTEMMEMORY, 1},
        {KVR_TEXTURE_SYSTEM_MEMORY | KVR_TEXTURE_NONLOCAL_VIDEO, dx::DDSCAPS_SYSTEMMEMORY, 1},
        {KVR_TEXTURE_NONLOCAL_VIDEO, dx::DDSCAPS_NONLOCALVIDMEM | dx::DDSCAPS_VIDEOMEMORY, 1},
        {0, dx::DDSCAPS_TEXTURE | dx::DDSCAPS_MIPMAP, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        KVR_TextureDirectX7* t = Made(KVR_PIXELFORMAT_RGB565, 32, 16, 3, c.flags);
        ASSERT_NE(t->GetSurface(), nullptr);
        // caps is a mask: the listed bits must all be set, and other bits of the surface are
        // ignored.
        EXPECT_EQ(t->GetSurface()->Caps() & c.caps, c.caps);
        EXPECT_EQ(Levels(t->GetSurface()), c.levels);
    }
    // With neither memory flag the surface is left to the texture manager, and a request for one
    // level gives no chain.
    KVR_TextureDirectX7* managed = Made(KVR_PIXELFORMAT_RGB565, 32, 16, 1, 0);
    EXPECT_EQ(managed->GetSurface()->Caps2() & dx::DDSCAPS2_TEXTUREMANAGE, dx::DDSCAPS2_TEXTUREMANAGE);
    EXPECT_EQ(Levels(managed->GetSurface()), 1);
}

TEST_F(TextureTest, LockWalksTheMipChainAndAFailedLockRecordsNothing)
{
    // Three levels of 16 by 8 are 16x8, 8x4 and 4x2, so level 2 is reached by two steps from the
    // top and is 4 wide.
    KVR_TextureDirectX7* t = Made(KVR_PIXELFORMAT_XRGB8888, 16, 8, 3, 0);
    dx::IDirectDrawSurface7* top = t->GetSurface();
    ASSERT_NE(top, nullptr);
    u32 pitch = 0;
    u8* p0 = t->Lock(nullptr, &pitch, nullptr, 0);
    ASSERT_NE(p0, nullptr);
    // m_locked_surface holds the level that is locked, which need not be the top one, and is null
    // between locks.
    EXPECT_EQ(t->m_locked_surface, top);
    EXPECT_EQ(pitch, static_cast<u32>(top->Pitch()));
    t->Unlock();
    EXPECT_EQ(t->m_locked_surface, nullptr);

    u8* p2 = t->Lock(nullptr, &pitch, nullptr, 2);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(t->m_locked_surface, top->NextMipLevel()->NextMipLevel());
    EXPECT_EQ(t->m_locked_surface->Width(), 4);
    // Written through the lock and read back from the level's own pixels below, which shows that
    // the pointer belonged to level 2 and not to the top.
    p2[0] = 0x5A;
    t->Unlock();
    EXPECT_EQ(top->NextMipLevel()->NextMipLevel()->Pixels()[0], 0x5A);

    // Level 3 is one past the last level, 2, so the walk down the chain fails before anything is
    // locked. The messages are cleared first so that the report must come from this call.
    Messages().Clear();
    EXPECT_EQ(t->Lock(nullptr, &pitch, nullptr, 3), nullptr);
    EXPECT_TRUE(Reported(std::string("GetAttachedSurface : ") + DirectXErrorText(dx::DDERR_NOTFOUND)));
    EXPECT_EQ(t->m_locked_surface, nullptr);

    // Level 1 exists, so here the walk succeeds and the lock itself fails. The fault is spent on
    // this one call, which lets the lock further down succeed.
    dx::InjectFault(dx::FaultOp::Lock, dx::DDERR_SURFACEBUSY);
    EXPECT_EQ(t->Lock(nullptr, &pitch, nullptr, 1), nullptr);
    EXPECT_TRUE(Reported(std::string("Lock : ") + DirectXErrorText(dx::DDERR_SURFACEBUSY)));
    EXPECT_EQ(t->m_locked_surface, nullptr);
    // Nothing stays locked: the next lock works.
    EXPECT_NE(t->Lock(nullptr, &pitch, nullptr, 1), nullptr);
    t->Unlock();
}

TEST_F(TextureTest, PixelsOfALockedPartAreReachedWithinThePart)
{
    // The lock's memory starts at the part's top left: GetPixel and SetPixel place pixels
    // from there, and keep to the part.
    KVR_Texture* t = new KVR_Texture(nullptr, "part", 16, 16, KVR_TEXTURE_DEVICE_FORMAT, 1);
    t->m_mip_levels = 1;
    t->CreateDeviceTexture(0);
    ASSERT_NE(t->m_device_textures[0], nullptr);
    dx::IDirectDrawSurface7* surface = t->GetSurface(0);
    ASSERT_NE(surface, nullptr);
    // A part of 8,8 - 16,16 is 8 by 8, so 7,7 is its last pixel and 8,8 the first outside. Checked
    // against the 16 by 16 texture instead, 8,8 would pass and land on surface pixel 16,16, past
    // the end. The second and third parts cross only the bottom or only the right edge.
    const struct {
        dx::RECT part;
        i32 x, y;    // a pixel of the part, relative to it
        i32 ox, oy;  // one past it
    } cases[] = {
        {{8, 8, 16, 16}, 7, 7, 8, 8},
        {{0, 12, 16, 16}, 15, 3, 0, 4},
        {{12, 0, 16, 16}, 3, 15, 4, 0},
        {{0, 0, 16, 16}, 15, 15, 16, 0},
    };
    const u8 white[4] = {0, 0xFF, 0xFF, 0xFF};
    for (const auto& c : cases) {
        dx::RECT part = c.part;
        SCOPED_TRACE(testing::Message() << part.left << "," << part.top << " - " << part.right << "," << part.bottom);
        u32 pitch = 0;
        u8* p = t->Lock(0, &pitch, &part, 0);
        ASSERT_NE(p, nullptr);
        // The offset is in bytes: whole rows by the surface's pitch, then 4 for each pixel.
        EXPECT_EQ(p, surface->Pixels() + part.top * surface->Pitch() + part.left * 4);
        // Copied after the lock and before any write, all 16 rows with their padding, so that a
        // stray write anywhere in the surface shows in the count below.
        const std::vector<u8> before(surface->Pixels(), surface->Pixels() + surface->Pitch() * 16);
        Messages().Clear();
        t->SetPixel(0, c.x, c.y, white);
        u8 argb[4] = {};
        t->GetPixel(0, c.x, c.y, argb);
        EXPECT_EQ(argb[KVR_ARGB_R], 0xFF);
        EXPECT_TRUE(Messages().errors.empty());
        // Past the part: reported, nothing read or written.
        t->SetPixel(0, c.ox, c.oy, white);
        u8 untouched[4] = {9, 9, 9, 9};
        t->GetPixel(0, c.ox, c.oy, untouched);
        EXPECT_EQ(untouched[KVR_ARGB_R], 9);
        // One error from SetPixel and one from GetPixel; the pixel inside the part had reported
        // none.
        EXPECT_EQ(Messages().errors.size(), 2u);
        t->Unlock(0);
        // The same pixel found from the surface's own origin: part 8,8 and pixel 7,7 give 15,15.
        // Byte 2 is red in a 32-bit XRGB pixel stored low byte first.
        const u8* pixel = surface->Pixels() + (part.top + c.y) * surface->Pitch() + (part.left + c.x) * 4;
        EXPECT_EQ(pixel[2], 0xFF);
        i32 changed = 0;
        for (size_t i = 0; i < before.size(); ++i) changed += surface->Pixels()[i] != before[i];
        // One pixel is at most 4 bytes. Fewer is allowed because a byte that already held the
        // written value does not count: all four cases end on surface pixel 15,15, which is white
        // after the first.
        EXPECT_LE(changed, 4);
    }
    delete t;
    Messages().Clear();
}

TEST_F(TextureTest, WithoutAFormatOrADirectDrawObjectThereIsNoSurface)
{
    // The texture object exists without a surface, and every call on it has to cope: Fill and
    // Unlock do nothing visible, SetColourKey returns 1 and Lock returns null.
    KVR_TextureDirectX7* none = Made(KVR_PIXELFORMAT_NONE, 8, 8, 1, 0);
    EXPECT_EQ(none->GetSurface(), nullptr);
    none->Fill(nullptr, 0x1234);
    EXPECT_EQ(none->SetColourKey(&KVR_Colour::KeyBlue, KVR_PIXELFORMAT_RGB565), 1);
    u32 pitch = 0;
    EXPECT_EQ(none->Lock(nullptr, &pitch, nullptr, 0), nullptr);
    none->Unlock();

    // Two more ways to have no surface: no device at all, and a device that has no DirectDraw
    // object. bare is declared before bare_texture so that it outlives the texture that points to
    // it.
    KVR_TextureDirectX7 orphan(nullptr, KVR_PIXELFORMAT_RGB565, 8, 8, 1, 0);
    EXPECT_EQ(orphan.GetSurface(), nullptr);
    KVR_DeviceDirectX7 bare(0);
    KVR_TextureDirectX7 bare_texture(&bare, KVR_PIXELFORMAT_RGB565, 8, 8, 1, 0);
    EXPECT_EQ(bare_texture.GetSurface(), nullptr);
}

TEST_F(TextureTest, PaletteIndexTexturesShareTheDevicesPalette)
{
    // The engine palette, as a palette file would give it.
    KVR_Colour* colours = engine->GetPalette();
    // Values that tell truncation from rounding in the entries checked below.
    colours[1] = KVR_Colour(0.5f, 0.999f, 0.25f);
    colours[255] = KVR_Colour::White;
    KVR_TextureDirectX7* a = Made(KVR_PIXELFORMAT_INDEX8, 8, 8, 1, 0);
    KVR_TextureDirectX7* b = Made(KVR_PIXELFORMAT_INDEX8, 4, 4, 1, KVR_TEXTURE_SYSTEM_MEMORY);
    ASSERT_NE(a->GetSurface(), nullptr);
    ASSERT_NE(a->GetSurface()->Palette(), nullptr);
    // The very same palette object, not an equal copy, and in both video and system memory. A
    // texture of another format carries none.
    EXPECT_EQ(a->GetSurface()->Palette(), d->m_palette);
    EXPECT_EQ(b->GetSurface()->Palette(), d->m_palette);
    EXPECT_EQ(Made(KVR_PIXELFORMAT_RGB565, 4, 4, 1, 0)->GetSurface()->Palette(), nullptr);
    // Each channel truncated, every entry kept from collapsing.
    const dx::PALETTEENTRY* e = d->m_palette->Entries();
    // 0.5 * 255 is 127.5 and gives 127, 0.999 * 255 is 254.7 and gives 254, 0.25 * 255 is 63.75
    // and gives 63. Rounding would give 128, 255 and 64.
    EXPECT_EQ(e[1].peRed, 127);
    EXPECT_EQ(e[1].peGreen, 254);
    EXPECT_EQ(e[1].peBlue, 63);
    EXPECT_EQ(e[1].peFlags, dx::PC_NOCOLLAPSE);
    EXPECT_EQ(e[255].peRed, 255);
    EXPECT_EQ(e[0].peRed, 0);
}

TEST_F(TextureTest, ATextureThatCannotBeLoadedIsReportedAndLeavesTheStageUntextured)
{
    // FindOrCreate hands back a texture even for a name that cannot be loaded; the failure shows
    // only when the device demands it.
    KVR_Texture* missing = KVR_Texture::FindOrCreate(nullptr, "no such texture", 0);
    ASSERT_NE(missing, nullptr);
    KVR_Texture made(nullptr, "made first", 8, 8, 0, 1);
    // A working texture goes on the stage first, so that an empty stage afterwards means it was
    // cleared and not that it was never set.
    d->SetTexture(&made);
    Messages().Clear();
    d->SetTexture(missing);
    EXPECT_TRUE(Reported("Couldn't demand load no such texture"));
    // A non-null start value, never dereferenced, so that the null below must have been written by
    // GetTexture.
    dx::IDirectDrawSurface7* staged = reinterpret_cast<dx::IDirectDrawSurface7*>(1);
    ASSERT_EQ(d->m_d3d_device->GetTexture(0, &staged), dx::D3D_OK);
    EXPECT_EQ(staged, nullptr);
    // The same texture again is not tried again.
    Messages().Clear();
    d->SetTexture(missing);
    EXPECT_TRUE(Messages().errors.empty());
    d->SetTexture(nullptr);
}

TEST_F(TextureTest, FillAndColourKeyWorkOnTheTopLevel)
{
    KVR_TextureDirectX7* t = Made(KVR_PIXELFORMAT_RGB565, 4, 4, 2, 0);
    // The fill value is a packed pixel of the surface's format: 0xF800 is full red in RGB565,
    // stored low byte first as 00 F8.
    t->Fill(nullptr, 0xF800);
    EXPECT_EQ(t->GetSurface()->Pixels()[0], 0x00);
    EXPECT_EQ(t->GetSurface()->Pixels()[1], 0xF8);
    EXPECT_EQ(t->SetColourKey(&KVR_Colour::KeyBlue, KVR_PIXELFORMAT_RGB565), 0);
    dx::DDCOLORKEY key{};
    ASSERT_EQ(t->GetSurface()->GetColorKey(dx::DDCKEY_SRCBLT, &key), dx::DD_OK);
    const u32 packed = KVR_Colour::KeyBlue.ToPixel(KVR_PIXELFORMAT_RGB565);
    // Low and high ends are equal, so the key is a single colour and not a range.
    EXPECT_EQ(key.dwColorSpaceLowValue, packed);
    EXPECT_EQ(key.dwColorSpaceHighValue, packed);
}

TEST_F(TextureTest, AResizeStretchesTheTopLevelAndKeepsTheKey)
{
    // Supplies the pixel format and stands as the engine's texture in the TextureResize calls; the
    // device textures being resized are made apart from it.
    KVR_Texture texture(nullptr, "resized", 64, 64, 0, 2);
    const i32 format = texture.GetPixelFormat(0);
    ASSERT_EQ(format, KVR_PIXELFORMAT_RGB565);
    KVR_TextureDirectX7* t = Made(format, 64, 64, 2, 0);
    u32 pitch = 0;
    u8* p = t->Lock(nullptr, &pitch, nullptr, 0);
    ASSERT_NE(p, nullptr);
    for (i32 y = 0; y < 64; ++y)
        for (i32 x = 0; x < 64; ++x) {
            // Red on the left half and blue on the right. The edge at x 32 must move to 64 when
            // the width doubles, which makes 63 the last red column and 64 the first blue one.
            const u16 v = static_cast<u16>(x < 32 ? 0xF800 : 0x001F);
            std::memcpy(p + y * pitch + x * 2, &v, 2);
        }
    t->Unlock();
    t->SetColourKey(&KVR_Colour::KeyBlue, format);
    dx::IDirectDrawSurface7* old = t->GetSurface();
    // The resize drops the texture's reference to this surface. The extra one keeps it alive so
    // that its key can be compared, and keeps its address from being reused by the new surface.
    old->AddRef();

    EXPECT_EQ(t->TextureResize(0, &texture, 128, 128), 0);
    dx::IDirectDrawSurface7* s = t->GetSurface();
    ASSERT_NE(s, old);
    EXPECT_EQ(s->Width(), 128);
    EXPECT_EQ(Levels(s), 2);
    u16 left = 0, right = 0;
    std::memcpy(&left, s->Pixels() + 10 * s->Pitch() + 63 * 2, 2);
    std::memcpy(&right, s->Pixels() + 10 * s->Pitch() + 64 * 2, 2);
    EXPECT_EQ(left, 0xF800);
    EXPECT_EQ(right, 0x001F);
    dx::DDCOLORKEY key{}, was{};
    ASSERT_EQ(s->GetColorKey(dx::DDCKEY_SRCBLT, &key), dx::DD_OK);
    ASSERT_EQ(old->GetColorKey(dx::DDCKEY_SRCBLT, &was), dx::DD_OK);
    EXPECT_EQ(key.dwColorSpaceLowValue, was.dwColorSpaceLowValue);
    old->Release();

    // Without a key on the old surface the new one has none.
    KVR_TextureDirectX7* plain = Made(format, 64, 64, 1, 0);
    EXPECT_EQ(plain->TextureResize(0, &texture, 32, 32), 0);
    EXPECT_EQ(plain->GetSurface()->GetColorKey(dx::DDCKEY_SRCBLT, &key), dx::DDERR_NOCOLORKEY);

    // A failed blit keeps the old surface and releases the new one.
    dx::IDirectDrawSurface7* kept = plain->GetSurface();
    // Counted just before the failing resize: an equal count afterwards means the surface made for
    // 16 by 16 was released again.
    const i32 surfaces = d->m_direct_draw->LiveSurfaceCount();
    // Creating the new surface still succeeds and only the stretch into it fails, so there is
    // something to release. TextureResize then returns 1 and the size of the old surface stands.
    dx::InjectFault(dx::FaultOp::Blt, dx::DDERR_GENERIC);
    EXPECT_EQ(plain->TextureResize(0, &texture, 16, 16), 1);
    EXPECT_TRUE(Reported(std::string("TextureResize : ") + DirectXErrorText(dx::DDERR_GENERIC)));
    EXPECT_EQ(plain->GetSurface(), kept);
    EXPECT_EQ(d->m_direct_draw->LiveSurfaceCount(), surfaces);
}

// A resize the device had no memory for leaves the recorded size ahead of the surface; the
// next one, and a blit, still stretch the whole image the surface holds.
TEST_F(TextureTest, AfterAResizeThatFailedTheWholeSurfaceIsStretched)
{
    KVR_Texture texture(nullptr, "again", 8, 8, 0, 1);
    texture.m_mip_levels = 1;
    texture.CreateDeviceTexture(0);
    ASSERT_NE(texture.m_device_textures[0], nullptr);
    ASSERT_EQ(texture.GetDeviceFormat(0), KVR_PIXELFORMAT_RGB565);
    u32 pitch = 0;
    u8* p = texture.m_device_textures[0]->Lock(&texture, &pitch, nullptr, 0);
    ASSERT_NE(p, nullptr);
    for (i32 y = 0; y < 8; ++y)
        for (i32 x = 0; x < 8; ++x) {
            const u16 v = static_cast<u16>(x < 4 ? 0xF800 : 0x001F);
            std::memcpy(p + y * pitch + x * 2, &v, 2);
        }
    texture.m_device_textures[0]->Unlock();

    // The replacement surface cannot be made, so m_width moves on to 16 while m_device_width and
    // the surface stay at 8. The rest of the test works from this mismatch.
    dx::InjectFault(dx::FaultOp::CreateSurface, dx::DDERR_OUTOFMEMORY);
    texture.Resize(0, 16, 16);
    EXPECT_EQ(texture.m_width, 16);
    EXPECT_EQ(texture.m_device_width[0], 8);
    EXPECT_EQ(texture.GetSurface(0)->Width(), 8);

    // Blitted at its recorded size, the whole surface is stretched there.
    Messages().Clear();
    // The image covers 16 by 16 from 20,20, so x and y run from 20 to 35. Its 4 red columns of 8
    // become 8 of 16, which puts the edge at 28. Row 35 is the last one and would be empty if only
    // 8 rows were drawn.
    const KVR_ScreenRect at{20, 20, 0, 0};
    d->BlitToPrimary(&texture, &at);
    EXPECT_TRUE(Messages().errors.empty());
    auto red = [&](i32 x) { return (BackPixel(d, x, 35) >> 16) & 0xFF; };
    auto blue = [&](i32 x) { return BackPixel(d, x, 35) & 0xFF; };
    for (const i32 x : {20, 27}) EXPECT_TRUE(red(x) != 0 && blue(x) == 0) << x;
    for (const i32 x : {28, 35}) EXPECT_TRUE(red(x) == 0 && blue(x) != 0) << x;
    EXPECT_EQ(BackPixel(d, 36, 35), 0u);

    // From 8 to 32 the edge moves from 4 to 16. The last row, 31, is read to show that the full
    // height was stretched too.
    texture.Resize(0, 32, 32);
    EXPECT_TRUE(Messages().errors.empty());
    EXPECT_EQ(texture.m_device_width[0], 32);
    dx::IDirectDrawSurface7* s = texture.GetSurface(0);
    ASSERT_EQ(s->Width(), 32);
    u16 left = 0, right = 0;
    std::memcpy(&left, s->Pixels() + 31 * s->Pitch() + 15 * 2, 2);
    std::memcpy(&right, s->Pixels() + 31 * s->Pitch() + 16 * 2, 2);
    EXPECT_EQ(left, 0xF800);
    EXPECT_EQ(right, 0x001F);
}

TEST_F(TextureTest, TheEngineMakesTexturesOfTheDeviceAndSetTextureUsesTheDevicesOwnHead)
{
    KVR_Texture texture(nullptr, "made", 8, 8, 0, 1);
    texture.CreateDeviceTexture(0);
    ASSERT_NE(texture.m_device_textures[0], nullptr);
    dx::IDirectDrawSurface7* surface = texture.m_device_textures[0]->GetSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->Owner(), d->m_direct_draw);

    // With head 1 current, this head-0 device still sets its own head's surface.
    engine->m_current_head = 1;
    d->SetTexture(&texture);
    dx::IDirectDrawSurface7* staged = nullptr;
    ASSERT_EQ(d->m_d3d_device->GetTexture(0, &staged), dx::D3D_OK);
    EXPECT_EQ(staged, surface);
    // GetTexture adds a reference to the surface it returns, which has to be given back.
    if (staged) staged->Release();
    // Setting the texture made nothing for head 1, although that head was current.
    EXPECT_EQ(texture.m_device_textures[1], nullptr);
    engine->m_current_head = 0;
    // Takes the texture off the stage before the local object is destroyed.
    d->SetTexture(nullptr);
}

// While the head has no device a texture gets the engine's memory image, which no device
// draws: the device made after lets it go, and the texture is made again as the device's own.
TEST_F(Dx7Test, ATextureMadeWhileTheHeadHadNoDeviceIsMadeAgainForTheDeviceMadeAfter)
{
    // The head is without a device in two ways: none was made yet, or the one it had was
    // destroyed.
    for (const bool hadOne : {false, true}) {
        SCOPED_TRACE(hadOne ? "its device destroyed" : "no device yet");
        if (hadOne) {
            ASSERT_NE(Make(false, 64, 64), nullptr);
            engine->DestroyDevice(0);
        }
        auto* texture = new KVR_Texture(engine->m_global_database, "early", 8, 8, 0, 1);
        texture->CreateDeviceTexture(0);
        ASSERT_NE(texture->m_device_textures[0], nullptr);
        // A device texture is there but has no DirectDraw surface, which is how the memory image
        // is told from the device's own.
        EXPECT_EQ(texture->m_device_textures[0]->GetSurface(), nullptr);

        KVR_DeviceDirectX7* d = Make(false, 64, 64);
        ASSERT_NE(d, nullptr);
        // Making the device only empties the slot; the texture is made for the device by the next
        // CreateDeviceTexture.
        EXPECT_EQ(texture->m_device_textures[0], nullptr);
        texture->CreateDeviceTexture(0);
        ASSERT_NE(texture->m_device_textures[0], nullptr);
        dx::IDirectDrawSurface7* surface = texture->m_device_textures[0]->GetSurface();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->Owner(), d->m_direct_draw);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        // The texture goes before its device, and the device goes too, so that the second round
        // starts with an empty head.
        delete texture;
        engine->DestroyDevice(0);
    }
}

// A texture may stand in any list of a database: the device that goes lets go of its device
// texture there too, and the next device makes its own.
TEST_F(Dx7Test, ADeviceThatGoesLetsGoOfTheDeviceTexturesOfTexturesInAnyList)
{
    ASSERT_NE(Make(false, 64, 64), nullptr);
    auto* texture = new KVR_Texture(engine->m_global_database, "moved", 8, 8, 0, 1);
    texture->CreateDeviceTexture(0);
    ASSERT_NE(texture->m_device_textures[0], nullptr);
    // Moves the texture out of the list it was put in when made, so that a device looking for
    // textures in that list alone would miss it.
    texture->Unlink();
    texture->Link(engine->m_global_database, KVR_LIST_NODES);
    engine->DestroyDevice(0);
    // The slot must be null before the texture is deleted, since by then the device behind it is
    // gone.
    EXPECT_EQ(texture->m_device_textures[0], nullptr);
    delete texture;
}
