// Software device textures: level buffers, locks, fills, colour keys and resizes, made
// through the engine's maker of device textures.
#include <memory>
#include <vector>

#include "DeviceSupport.h"
#include "KVR_DeviceTexture.h"
#include "KVR_Texture.h"
#include "KVR_TextureSoftware.h"

namespace software_test {
namespace {

using Textures = DeviceTest;

KVR_TextureSoftware* Make(KVR_Device* device, i32 format, i32 w, i32 h, i32 levels, u32 flags)
{
    KVR_DeviceTexture* t = KVR_MakeDeviceTexture(device, 0, format, w, h, levels, flags);
    KVR_TextureSoftware* s = KVR_TextureSoftware::Of(t);
    EXPECT_NE(s, nullptr);
    if (!s) delete t;
    return s;
}

TEST_F(Textures, LevelBuffersLocksAndFills)
{
    KVR_TextureSoftware* t = Make(device, KVR_PIXELFORMAT_INDEX8, 64, 64, 3, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_level_count, 3);
    EXPECT_EQ(t->GetSurface(), nullptr);
    EXPECT_EQ(t->m_key_index, -1);
    u32 pitch = 0;
    u8* level2 = t->Lock(nullptr, &pitch, nullptr, 2);
    EXPECT_EQ(level2, t->m_levels[2]);
    EXPECT_EQ(pitch, 16u);
    level2[255] = 1;  // 16 x 16 bytes: ASan sees a write past them
    t->Unlock();
    EXPECT_EQ(t->Lock(nullptr, &pitch, nullptr, 3), nullptr);
    EXPECT_EQ(t->Lock(nullptr, &pitch, nullptr, -1), nullptr);
    dx::RECT area{0, 0, 4, 4};
    Messages().Clear();
    EXPECT_EQ(t->Lock(nullptr, &pitch, &area, 0), t->m_levels[0]);
    EXPECT_FALSE(Messages().errors.empty());

    t->Fill(nullptr, 0x1234);
    for (i32 i = 0; i < 4096; ++i) ASSERT_EQ(t->m_levels[0][i], 0x34) << i;
    EXPECT_EQ(t->m_levels[1][0], 0);
    EXPECT_EQ(t->SetColourKey(&KVR_Colour::Magenta, 0), static_cast<i32>(KVR_Colour::Magenta.GetPaletteIndex()));
    EXPECT_EQ(t->m_key_index, static_cast<i32>(KVR_Colour::Magenta.GetPaletteIndex()));
    // A buffer-backed resize changes nothing, so the levels keep their own size, and it
    // says that it scaled nothing.
    KVR_Texture owner(nullptr, "owner", 64, 64, 0, 3);
    EXPECT_NE(t->TextureResize(0, &owner, 128, 128), 0);
    EXPECT_EQ(t->LevelWidth(0), 64);
    EXPECT_EQ(t->m_levels[0][0], 0x34);
    delete t;
}

TEST_F(Textures, AnEmptyTextureGivesNothing)
{
    KVR_TextureSoftware* t = Make(device, KVR_PIXELFORMAT_NONE, 64, 64, 2, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->HasLevels());
    EXPECT_EQ(t->GetSurface(), nullptr);
    u32 pitch = 77;
    EXPECT_EQ(t->Lock(nullptr, &pitch, nullptr, 0), nullptr);
    EXPECT_EQ(pitch, 77u);
    t->Fill(nullptr, 3);
    t->Unlock();
    delete t;
    // Without a software device the engine's own maker answers.
    KVR_DeviceTexture* other = KVR_MakeDeviceTexture(nullptr, 0, KVR_PIXELFORMAT_INDEX8, 8, 8, 1, 0);
    EXPECT_EQ(KVR_TextureSoftware::Of(other), nullptr);
    delete other;
}

// A palette texture resized to twice its size: the size is recorded (sprites are sized by
// it) but its 32 x 32 level is not scaled, so every pixel access keeps within that level.
TEST_F(Textures, AResizedPaletteTextureIsReachedOnlyWithinItsLevel)
{
    auto make = [](const char* name, i32 size, u8 texels) {
        auto* t = new KVR_Texture(nullptr, name, size, size, 0, 1);
        t->m_mip_levels = 1;
        t->CreateDeviceTexture(0);
        KVR_TextureSoftware* dt = KVR_TextureSoftware::Of(t->m_device_textures[0]);
        EXPECT_TRUE(dt && dt->HasLevels());
        if (dt && dt->HasLevels()) dt->Fill(t, texels);
        return std::unique_ptr<KVR_Texture>(t);
    };
    const std::unique_ptr<KVR_Texture> small = make("small", 32, 7);
    KVR_TextureSoftware* levels = KVR_TextureSoftware::Of(small->m_device_textures[0]);
    ASSERT_NE(levels, nullptr);
    small->Resize(0, 64, 64);
    EXPECT_EQ(small->m_width, 64);
    EXPECT_EQ(small->m_height, 64);
    EXPECT_EQ(levels->LevelWidth(0), 32);
    EXPECT_EQ(small->m_device_width[0], 32);
    EXPECT_EQ(small->m_device_height[0], 32);

    // Texels of the recorded size beyond the level: reported, not touched.
    ASSERT_NE(small->Lock(0, nullptr, nullptr, 0), nullptr);
    Messages().Clear();
    KVR_PixelFormat format = KVR_PIXELFORMAT_NONE;
    EXPECT_EQ(small->LockedTexel(0, 40, 40, &format), nullptr);
    const u8 argb[4] = {0xFF, 0xFF, 0, 0};
    small->SetPixel(0, 63, 63, argb);
    u8 read[4] = {1, 2, 3, 4};
    small->GetPixel(0, 10, 40, read);
    EXPECT_EQ(std::vector<u8>(read, read + 4), (std::vector<u8>{1, 2, 3, 4}));
    EXPECT_EQ(Messages().errors.size(), 3u);
    ASSERT_NE(small->LockedTexel(0, 31, 31, &format), nullptr);
    small->Unlock(0);

    // A copy into it is refused: the level cannot hold a 64 x 64 one.
    const std::unique_ptr<KVR_Texture> big = make("big", 64, 9);
    Messages().Clear();
    EXPECT_EQ(small->CopyFrom(big.get(), 0, 0), 1);
    EXPECT_EQ(Messages().warnings.size(), 1u);
    EXPECT_EQ(levels->m_levels[0][32 * 32 - 1], 7);
    // A copy from it reads the 32 x 32 texels it has.
    EXPECT_EQ(big->CopyFrom(small.get(), 0, 0), 0);
    const u8* copied = KVR_TextureSoftware::Of(big->m_device_textures[0])->m_levels[0];
    EXPECT_EQ(copied[31 * 64 + 31], 7);
    EXPECT_EQ(copied[31 * 64 + 32], 9);
    EXPECT_EQ(copied[32 * 64], 9);

    // Saved, it is the level's 32 x 32 texels.
    ASSERT_EQ(small->SaveBMP("small.bmp"), 0);
    const std::vector<u8> bmp = kvr_test::ReadFileBytes("small.bmp");
    ASSERT_EQ(bmp.size(), 54u + 32u * 32u * 3u);
    EXPECT_EQ(bmp[18], 32);
    EXPECT_EQ(bmp[22], 32);
}

TEST_F(Textures, SurfaceBackedTexturesResizeOrKeepTheirSurface)
{
    KVR_Texture owner(nullptr, "screen", 32, 16, KVR_TEXTURE_DEVICE_FORMAT | KVR_TEXTURE_SYSTEM_MEMORY, 1);
    owner.m_mip_levels = 1;
    KVR_TextureSoftware* t = Make(device, KVR_PIXELFORMAT_INDEX8, 32, 16, 1, KVR_TEXTURE_DEVICE_FORMAT);
    ASSERT_NE(t, nullptr);
    dx::IDirectDrawSurface7* first = t->GetSurface();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(t->HasLevels());
    u32 pitch = 0;
    u8* pixels = t->Lock(&owner, &pitch, nullptr, 0);
    ASSERT_NE(pixels, nullptr);
    pixels[0] = 9;
    t->Unlock();
    t->SetColourKey(&KVR_Colour::Magenta, 0);
    EXPECT_TRUE(first->HasSourceKey());

    // The new surface cannot be made: the old one stays, with its picture.
    dx::InjectFault(dx::FaultOp::CreateSurface, dx::DDERR_GENERIC);
    Messages().Clear();
    EXPECT_NE(t->TextureResize(0, &owner, 64, 32), 0);
    EXPECT_EQ(t->GetSurface(), first);
    EXPECT_EQ(first->Width(), 32);
    EXPECT_FALSE(Messages().errors.empty());
    // The blit fails: the same.
    dx::InjectFault(dx::FaultOp::Blt, dx::DDERR_GENERIC);
    EXPECT_NE(t->TextureResize(0, &owner, 64, 32), 0);
    EXPECT_EQ(t->GetSurface(), first);

    EXPECT_EQ(t->TextureResize(0, &owner, 64, 32), 0);
    dx::IDirectDrawSurface7* second = t->GetSurface();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Width(), 64);
    EXPECT_EQ(second->Height(), 32);
    EXPECT_TRUE(second->HasSourceKey());
    EXPECT_EQ(second->Palette(), device->m_palette);
    delete t;
}

// A resize the device had no memory for leaves the recorded size ahead of the surface; the
// next one still stretches the whole image the surface holds.
TEST_F(Textures, AResizeAfterOneThatFailedStretchesTheWholeSurface)
{
    KVR_Texture texture(nullptr, "again", 8, 8, KVR_TEXTURE_DEVICE_FORMAT | KVR_TEXTURE_SYSTEM_MEMORY, 1);
    texture.m_mip_levels = 1;
    texture.CreateDeviceTexture(0);
    ASSERT_NE(texture.GetSurface(0), nullptr);
    u32 pitch = 0;
    u8* p = texture.Lock(0, &pitch, nullptr, 0);
    ASSERT_NE(p, nullptr);
    for (i32 y = 0; y < 8; ++y)
        for (i32 x = 0; x < 8; ++x) p[y * pitch + x] = x < 4 ? 3 : 4;
    texture.Unlock(0);

    dx::InjectFault(dx::FaultOp::CreateSurface, dx::DDERR_OUTOFMEMORY);
    texture.Resize(0, 16, 16);
    EXPECT_EQ(texture.m_width, 16);
    EXPECT_EQ(texture.m_device_width[0], 8);
    EXPECT_EQ(texture.GetSurface(0)->Width(), 8);

    Messages().Clear();
    texture.Resize(0, 32, 32);
    EXPECT_TRUE(Messages().errors.empty());
    EXPECT_EQ(texture.m_device_width[0], 32);
    dx::IDirectDrawSurface7* s = texture.GetSurface(0);
    ASSERT_EQ(s->Width(), 32);
    EXPECT_EQ(s->Pixels()[31 * s->Pitch() + 15], 3);
    EXPECT_EQ(s->Pixels()[31 * s->Pitch() + 16], 4);
}

}  // namespace
}  // namespace software_test

namespace software_test {
namespace {

// A part of a level locked through the texture is reached from its own top left, as on the
// DirectX 7 device, for level buffers (whose lock of a part is still reported) and for a
// surface alike; a part the level does not hold is refused.
TEST_F(Textures, APartOfALockedLevelIsReachedWithinThePart)
{
    struct Case {
        const char* name;
        u32 flags;
        size_t reports;  // of each lock of a part
    };
    const Case kinds[] = {{"levels", 0, 1}, {"surface", KVR_TEXTURE_DEVICE_FORMAT, 0}};
    const u8 white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const u8 index = static_cast<u8>(PackPixel(white, KVR_PIXELFORMAT_INDEX8));
    for (const Case& kind : kinds) {
        SCOPED_TRACE(kind.name);
        KVR_Texture t(nullptr, kind.name, 16, 16, kind.flags, 1);
        t.m_mip_levels = 1;
        t.CreateDeviceTexture(0);
        KVR_TextureSoftware* dt = KVR_TextureSoftware::Of(t.m_device_textures[0]);
        ASSERT_NE(dt, nullptr);
        dt->Fill(&t, 0);
        // Texel (x, y) of the whole level, wherever the texture keeps it.
        auto texel = [&](i32 x, i32 y) {
            if (dx::IDirectDrawSurface7* s = dt->GetSurface()) return s->Pixels()[y * s->Pitch() + x];
            return dt->m_levels[0][y * 16 + x];
        };
        dx::RECT part{8, 4, 16, 12};
        Messages().Clear();
        ASSERT_NE(t.Lock(0, nullptr, &part, 0), nullptr);
        EXPECT_EQ(Messages().errors.size(), kind.reports);
        t.SetPixel(0, 0, 0, white);
        t.SetPixel(0, 7, 7, white);
        u8 read[4] = {};
        t.GetPixel(0, 7, 7, read);
        t.Unlock(0);
        u8 expected[4] = {};
        UnpackPixel(index, KVR_PIXELFORMAT_INDEX8, expected);
        EXPECT_EQ(std::vector<u8>(read, read + 4), std::vector<u8>(expected, expected + 4));
        EXPECT_EQ(texel(8, 4), index);
        EXPECT_EQ(texel(15, 11), index);
        EXPECT_EQ(texel(0, 0), 0) << "the level's own first texel is not the part's";
        EXPECT_EQ(texel(7, 7), 0);

        // Past the level: nothing to give.
        for (dx::RECT outside : {dx::RECT{8, 8, 17, 16}, dx::RECT{-1, 0, 4, 4}, dx::RECT{4, 4, 2, 8}}) {
            EXPECT_EQ(t.Lock(0, nullptr, &outside, 0), nullptr);
            t.Unlock(0);
        }
    }
    Messages().Clear();
}

TEST_F(Textures, BlitToPrimaryCopiesASurfaceTextureAndIgnoresOneWithout)
{
    KVR_Texture screen(nullptr, "panel", 8, 4, KVR_TEXTURE_DEVICE_FORMAT, 1);
    screen.m_mip_levels = 1;
    screen.CreateDeviceTexture(0);
    KVR_DeviceTexture* dt = screen.m_device_textures[0];
    ASSERT_NE(dt, nullptr);
    dt->Fill(&screen, 42);
    KVR_Texture plain(nullptr, "plain", 8, 4, 0, 1);
    plain.m_mip_levels = 1;
    plain.CreateDeviceTexture(0);
    device->BeginScene(nullptr);
    const KVR_ScreenRect at{10.0f, 20.0f, 0.0f, 0.0f};
    device->BlitToPrimary(&plain, &at);  // no surface: nothing
    EXPECT_EQ(SurfacePixel(10, 20), 0);
    device->BlitToPrimary(&screen, &at);  // surface rows, the texture's own size
    EXPECT_NE(g_frame_buffer, nullptr);
    EXPECT_EQ(SurfacePixel(10, 20), 42);
    EXPECT_EQ(SurfacePixel(17, 23), 42);
    EXPECT_EQ(SurfacePixel(18, 23), 0);
    EXPECT_EQ(SurfacePixel(17, 24), 0);
    device->EndScene();
}

}  // namespace
}  // namespace software_test
