// A colour key outside [0, 1]: the transparent texels of a loaded texture take the key as
// ToPixel packs it, which is the texture's colour key, in every format.
#include <filesystem>
#include <limits>

#include "FilesSupport.h"

namespace files_test {
namespace {

using TextureKey = FilesTest;

TEST_F(TextureKey, TransparentTexelsCarryTheKeyHeldToTheUnitCube)
{
    // Entry 40 is the key held to [0, 1], entry 41 blue; the rest grey.
    std::vector<std::vector<u8>> table(256, {0x80, 0x80, 0x80});
    table[40] = {255, 0, 0};
    table[41] = {0, 0, 255};
    WriteFileBytes("Drovan.pal", PaletteBytes(table));
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    for (const KVR_Colour& key : {KVR_Colour(1.5f, nan, -0.01f), KVR_Colour(1e4f, -2.0f, 0.0f)}) {
        SCOPED_TRACE(::testing::Message() << key.r << ", " << key.g << ", " << key.b);
        for (KVR_PixelFormat format : {KVR_PIXELFORMAT_INDEX8, KVR_PIXELFORMAT_RGB332, KVR_PIXELFORMAT_RGB565,
                                       KVR_PIXELFORMAT_RGB555, KVR_PIXELFORMAT_RGB888, KVR_PIXELFORMAT_XRGB8888}) {
            SCOPED_TRACE(::testing::Message() << "format " << format);
            g_colour_key = key;
            g_memory_texture_target.m_opaque_format = format;
            g_memory_texture_target.m_alpha_format = format;
            std::filesystem::remove_all("Textures");
            WriteFileBytes(std::string(format == KVR_PIXELFORMAT_INDEX8 ? "Textures/Index8/" : "Textures/RGB/") +
                               "hull.tga",
                           PatternTarga(4, 2, 32).Bytes());
            // The palette search remembers blue.
            ASSERT_EQ(engine->FindNearestPaletteIndex(0.0f, 0.0f, 1.0f), 41u);

            KVR_Texture texture(nullptr, "hull", -1, -1, 0, -1);
            ASSERT_EQ(texture.EnsureDeviceTexture(0), 0);
            KVR_MemoryDeviceTexture* memory = Memory(&texture);
            ASSERT_NE(memory, nullptr);
            ASSERT_TRUE(memory->m_has_colour_key);
            const u32 packed = KVR_Colour(1.0f, 0.0f, 0.0f).ToPixel(format);
            EXPECT_EQ(memory->m_colour_key, packed);
            EXPECT_EQ(key.ToPixel(format), packed);
            if (format == KVR_PIXELFORMAT_INDEX8) {
                EXPECT_EQ(packed, 40u);
            }
            // Alpha 0 at even x.
            const KVR_MemoryDeviceTexture::Level& level = *memory->GetLevel(0);
            const int bytes = BytesPerPixel(format);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; x += 2)
                    EXPECT_EQ(LittleEndian(level.m_pixels, static_cast<size_t>(y * level.m_pitch + x * bytes), bytes),
                              packed)
                        << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace files_test
