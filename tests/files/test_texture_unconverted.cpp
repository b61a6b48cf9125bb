// Texture files whose texels no converter turns into the texture's pixel format: the
// texture fails to load with a warning instead of loading blank.
#include "FilesSupport.h"

namespace files_test {
namespace {

class TextureUnconverted : public FilesTest {};

TEST_F(TextureUnconverted, TwentyFourBitFilesIntoFormatsWithAlphaFailWithAWarning)
{
    struct Case {
        KVR_PixelFormat destination;
        bool loads;
    };
    const Case cases[] = {
        {KVR_PIXELFORMAT_ARGB4444, false},
        {KVR_PIXELFORMAT_ARGB1555, false},
        {KVR_PIXELFORMAT_ARGB8888, true},  // the one alpha format 24-bit texels have a converter for
    };
    WriteFileBytes("Textures/RGB/hull.tga", PatternTarga(4, 2, 24).Bytes());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "into " << c.destination);
        Messages().Clear();
        g_memory_texture_target.m_opaque_format = c.destination;
        KVR_Texture* tex = KVR_Texture::FindOrCreate(nullptr, "hull", 0);
        EXPECT_EQ(tex->EnsureDeviceTexture(0), c.loads ? 0 : 1);
        EXPECT_TRUE(Messages().errors.empty());  // no assertion report
        if (c.loads) {
            ASSERT_NE(Memory(tex), nullptr);
            EXPECT_TRUE(Messages().warnings.empty());
        } else {
            EXPECT_EQ(tex->m_device_textures[0], nullptr);
            EXPECT_EQ(Messages().warnings,
                      std::vector<std::string>{"TEXTURE: 'hull' - level 0 can't be converted from pixel format 4 to " +
                                               std::to_string(c.destination)});
        }
        delete tex;
    }
}

}  // namespace
}  // namespace files_test
