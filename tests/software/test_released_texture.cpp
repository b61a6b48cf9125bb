// The software device's current texture released or deleted: the rasterizers are left
// with no texel or row pointer into the freed levels, and the untextured filler.
#include <memory>

#include "DeviceSupport.h"
#include "KVR_Texture.h"
#include "KVR_TextureSoftware.h"

namespace software_test {
namespace {

TEST_F(DeviceTest, ReleasingOrDeletingTheCurrentTextureLeavesNothingOfItsLevels)
{
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "evicted");
        auto* tex = new KVR_Texture(nullptr, "current", 16, 16, 0, 1);
        std::unique_ptr<KVR_Texture> owner(tex);
        tex->m_mip_levels = 1;
        tex->CreateDeviceTexture(0);
        g_mip_level = 0;
        device->SetTexture(tex);
        ASSERT_EQ(device->m_polygon_filler, DrawUnlitTexturedPolygon);
        ASSERT_NE(g_texture_texels, nullptr);

        if (deleted)
            owner.reset();
        else
            device->EvictAllTextures(true, true);
        EXPECT_EQ(device->m_texture, nullptr);
        EXPECT_EQ(device->m_polygon_filler, DrawUntexturedPolygon);
        EXPECT_EQ(g_texture_texels, nullptr);
        for (u8* row : g_texture_rows) EXPECT_EQ(row, nullptr);

        // Drawing on without a texture fills in the flat colour and reads no freed level.
        device->SetTexture(nullptr);
        EXPECT_EQ(device->m_polygon_filler, DrawUntexturedPolygon);
        device->BeginScene(nullptr);
        g_flat_colour = 9;
        KVR_TLVertex list[3] = {V(0, 0, 0, 0), V(8, 0, 1, 0), V(0, 8, 0, 1)};
        device->DrawTriangleList(list, 3);
        EXPECT_EQ(BackPixel(1, 1), 9);
        device->EndScene();
        g_flat_colour = 0;
    }
}

}  // namespace
}  // namespace software_test
