// Software device textures: level buffers, locks, fills, colour keys and resizes, made
// through the engine's maker of device textures.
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
    // A buffer-backed resize changes nothing, so the levels keep their own size.
    KVR_Texture owner(nullptr, "owner", 64, 64, 0, 3);
    EXPECT_EQ(t->TextureResize(0, &owner, 128, 128), 0);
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

}  // namespace
}  // namespace software_test

namespace software_test {
namespace {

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
