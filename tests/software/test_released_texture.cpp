// The software device's current texture released or deleted: the rasterizers are left
// with no texel or row pointer into the freed levels, and the untextured filler; faces
// queued with it in the depth sorter are drawn untextured at the frame's end.
#include <memory>

#include "DeviceSupport.h"
#include "KVR_Texture.h"
#include "KVR_TextureMaterial.h"
#include "KVR_TextureSoftware.h"
#include "KVR_ZSort.h"

namespace software_test {
namespace {

// A 16 x 16 texture of one level with its device texture on head 0.
std::unique_ptr<KVR_Texture> TextureOnHead0(const char* name)
{
    auto texture = std::make_unique<KVR_Texture>(nullptr, name, 16, 16, 0, 1);
    texture->m_mip_levels = 1;
    texture->CreateDeviceTexture(0);
    return texture;
}

TEST_F(DeviceTest, ReleasingOrDeletingTheCurrentTextureLeavesNothingOfItsLevels)
{
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "evicted");
        std::unique_ptr<KVR_Texture> owner = TextureOnHead0("current");
        KVR_Texture* tex = owner.get();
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

TEST_F(DeviceTest, FacesQueuedWithATextureDeletedOrEvictedBeforeTheFrameEndsDrawUntextured)
{
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "evicted");
        std::unique_ptr<KVR_Texture> owner = TextureOnHead0("queued");
        KVR_Texture* tex = owner.get();
        KVR_TextureSoftware* dt = KVR_TextureSoftware::Of(tex->m_device_textures[0]);
        ASSERT_NE(dt, nullptr);
        for (i32 i = 0; i < 256; ++i) dt->m_levels[0][i] = 5;

        device->BeginScene(nullptr);
        engine->GetMaterial(KVR_MATERIAL_DEFAULT)->Apply();
        g_mip_level = 0;
        device->SetTexture(tex);
        // As the mesh emitter queues a face.
        KVR_ZSortItem* item = device->m_zsort->AllocateTriangle(1.0f);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->m_texture, tex);
        item->m_vertices[0] = V(0, 0, 0, 0);
        item->m_vertices[1] = V(8, 0, 1, 0);
        item->m_vertices[2] = V(0, 8, 0, 1);
        device->m_zsort->Add(item);

        if (deleted)
            owner.reset();
        else
            device->EvictAllTextures(true, true);
        ASSERT_EQ(device->m_zsort->m_storage->m_item_count, 1);
        EXPECT_EQ(device->m_zsort->m_storage->m_items[0]->m_texture, nullptr);

        g_flat_colour = 9;
        device->FinishFrame(false);
        EXPECT_EQ(device->m_zsort->m_drawn_count, 1u);
        EXPECT_EQ(BackPixel(1, 1), 9);
        device->EndScene();
        g_flat_colour = 0;
    }
}

}  // namespace
}  // namespace software_test
