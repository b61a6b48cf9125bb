// The texel converters, pixel access on locked levels, copies between textures and BMP
// files.
#include "FilesSupport.h"

namespace files_test {
namespace {

// Checks the pixel path from both ends: the converters on plain byte arrays, then whole textures
// loaded from generated Targa files into memory device textures. The texture tests choose a pixel
// format on g_memory_texture_target, load through the texture's own code, and then compare the
// bytes of the device level with what locking, filling, copying or saving should have left.
// Several also check that no lock remains, on the texture and on its device texture, after success
// and after refusal.
const char* const kRGB = "Textures/RGB/";

using Bytes = std::vector<u8>;

// Runs each converter on the same two texels and compares the packed bytes. Three-byte texels have
// no alpha, so both keep their own colour; with four-byte texels the transparent one becomes the
// key colour in formats without alpha.
TEST_F(FilesTest, ConvertersPackEveryDestinationFormat)
{
    // Two texels: an opaque one (alpha 128) and a transparent one (alpha 127).
    const Bytes rgb = {0x56, 0x34, 0x12, /**/ 0x08, 0x80, 0xFF};
    // Texels are stored blue, green, red, then alpha, so the first one is red 0x12, green 0x34,
    // blue 0x56.
    const Bytes rgba = {0x56, 0x34, 0x12, 128, /**/ 0x08, 0x80, 0xFF, 127};
    // The key's parts differ from both texels, so a replaced texel can't be mistaken for a
    // converted one. Index 77 serves the palette format and the three colours serve the others.
    KVR_TexelKey key;
    key.m_red = 0x21;
    key.m_green = 0x42;
    key.m_blue = 0x84;
    key.m_index = 77;

    // Palette entries that are exactly the two texel colours; everything else is black.
    KVR_Colour* palette = engine->GetPalette();
    // INDEX8 output depends on the palette, so exact entries make the expected indices 12 and 13
    // certain.
    palette[12].Set(0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f);
    palette[13].Set(0xFF / 255.0f, 0x80 / 255.0f, 0x08 / 255.0f);

    struct Case {
        int source_bytes;
        KVR_PixelFormat format;
        Bytes out;  // empty: no conversion (assertion, nothing written)
    };
    // Pixels are little-endian. In RGB565 the first texel is 2 << 11 | 13 << 5 | 10 = 0x11AA,
    // stored as AA 11, and the key is 4 << 11 | 16 << 5 | 16 = 0x2210. In ARGB1555 alpha 128 sets
    // the top bit, giving 0x88CA, while alpha 127 leaves it clear, giving 0x7E01.
    const Case cases[] = {
        {3, KVR_PIXELFORMAT_INDEX8, {12, 13}},
        {3, KVR_PIXELFORMAT_RGB332, {0x05, 0xF0}},
        {3, KVR_PIXELFORMAT_RGB565, {0xAA, 0x11, 0x01, 0xFC}},
        {3, KVR_PIXELFORMAT_RGB555, {0xCA, 0x08, 0x01, 0x7E}},
        {3, KVR_PIXELFORMAT_RGB888, {}},
        {3, KVR_PIXELFORMAT_XRGB8888, {0x56, 0x34, 0x12, 0x00, 0x08, 0x80, 0xFF, 0x00}},
        {3, KVR_PIXELFORMAT_ARGB4444, {}},
        {3, KVR_PIXELFORMAT_ARGB1555, {}},
        {3, KVR_PIXELFORMAT_ARGB8888, {0x56, 0x34, 0x12, 0x00, 0x08, 0x80, 0xFF, 0x00}},
        {4, KVR_PIXELFORMAT_INDEX8, {12, 77}},
        {4, KVR_PIXELFORMAT_RGB332, {0x05, 0x2A}},
        {4, KVR_PIXELFORMAT_RGB565, {0xAA, 0x11, 0x10, 0x22}},
        {4, KVR_PIXELFORMAT_RGB555, {0xCA, 0x08, 0x10, 0x11}},
        {4, KVR_PIXELFORMAT_RGB888, {0x56, 0x34, 0x12, 0x84, 0x42, 0x21}},
        {4, KVR_PIXELFORMAT_XRGB8888, {0x56, 0x34, 0x12, 0x00, 0x84, 0x42, 0x21, 0x00}},
        // Formats with alpha keep it and have no key.
        {4, KVR_PIXELFORMAT_ARGB4444, {0x35, 0x81, 0x80, 0x7F}},
        {4, KVR_PIXELFORMAT_ARGB1555, {0xCA, 0x88, 0x01, 0x7E}},
        {4, KVR_PIXELFORMAT_ARGB8888, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.source_bytes << "-byte texels into format " << c.format);
        Messages().Clear();
        const KVR_TexelConverter convert = KVR_GetTexelConverter(c.source_bytes, c.format);
        // Pairs without a conversion still have a function to call; it reports the assertion when
        // it runs. Null is kept for format numbers outside the table.
        ASSERT_NE(convert, nullptr);
        // The widest result is 2 pixels of 4 bytes, so at least two of the ten filler bytes must
        // survive each call.
        Bytes out(10, 0xAB);
        convert(c.source_bytes == 3 ? rgb.data() : rgba.data(), out.data(), 2, key);
        if (c.out.empty()) {
            EXPECT_EQ(out, Bytes(10, 0xAB));
            ASSERT_EQ(Messages().errors.size(), 1u);
            EXPECT_NE(Messages().errors[0].find("ASSERTION FAILED"), std::string::npos);
        } else {
            Bytes expected = c.out;
            expected.resize(10, 0xAB);  // nothing beyond the two pixels
            EXPECT_EQ(out, expected);
            EXPECT_TRUE(Messages().errors.empty());
        }
    }
    for (KVR_PixelFormat outside : {9, 255, -1}) {
        EXPECT_EQ(KVR_GetTexelConverter(3, outside), nullptr);
        EXPECT_EQ(KVR_GetTexelConverter(4, outside), nullptr);
    }
}

// Adds a loader and a row reader to the fixture, so that a test can name a pixel format, get a
// loaded texture and compare its stored bytes.
class TexturePixels : public FilesTest {
protected:
    // A loaded texture from a pattern file of the given depth, in format.
    KVR_Texture* Load(const char* name, int width, int height, int depth, KVR_PixelFormat format, int level = 0)
    {
        // Both formats are set so that the texture gets the requested one whether or not its file
        // has alpha. The setting is global and stays in force until the next load changes it.
        g_memory_texture_target.m_opaque_format = format;
        g_memory_texture_target.m_alpha_format = format;
        // The file has to exist before the device texture is made from it. The level number only
        // varies the pattern here, which gives textures of equal size different pixels.
        WriteFileBytes(std::string(kRGB) + name + ".tga", PatternTarga(width, height, depth, level).Bytes());
        KVR_Texture* t = KVR_Texture::FindOrCreate(nullptr, name, 0);
        EXPECT_EQ(t->EnsureDeviceTexture(0), 0) << name;
        return t;
    }

    // Returns a copy of one row of level 0, padding included, so a row taken before an operation
    // can be compared with the same row afterwards. The head selects which device texture is read.
    static Bytes LevelRow(KVR_Texture* t, int y, int head = 0)
    {
        const KVR_MemoryDeviceTexture::Level& l = *Memory(t, head)->GetLevel(0);
        return Bytes(l.m_pixels.begin() + static_cast<long>(y * l.m_pitch),
                     l.m_pixels.begin() + static_cast<long>((y + 1) * l.m_pitch));
    }
};

// Follows one lock through reading, writing, calls outside the level and unlocking, then tries the
// same access without a lock. The row padding makes the pitch larger than the pixel bytes, so code
// that steps by width alone would hit the wrong row.
TEST_F(TexturePixels, PixelsAreReachedThroughTheLockedPitch)
{
    KVR_Texture* t = Load("hull", 4, 3, 24, KVR_PIXELFORMAT_RGB888);
    u32 pitch = 0;
    u8* pixels = t->Lock(0, &pitch, nullptr, 0);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pitch, 4 * 3 + kPadding);
    EXPECT_EQ(t->m_locked_pixels, pixels);
    EXPECT_EQ(t->m_locked_pitch, pitch);

    u8 argb[4] = {};
    t->GetPixel(0, 1, 2, argb);
    // The pattern numbers its channels in file order, blue 0, green 1 and red 2, so red is
    // compared with channel 2.
    EXPECT_EQ(argb[KVR_ARGB_R], TexelByte(1, 2, 2, 0));
    EXPECT_EQ(argb[KVR_ARGB_G], TexelByte(1, 2, 1, 0));
    EXPECT_EQ(argb[KVR_ARGB_B], TexelByte(1, 2, 0, 0));

    const u8 in[4] = {0, 0x11, 0x22, 0x33};
    t->SetPixel(0, 3, 2, in);
    // Pixel (3, 2) begins 2 pitches plus 3 * 3 = 9 bytes in, and its three bytes are stored blue
    // first.
    EXPECT_EQ(Bytes(pixels + 2 * pitch + 9, pixels + 2 * pitch + 12), (Bytes{0x33, 0x22, 0x11}));
    EXPECT_TRUE(Messages().errors.empty());

    // Outside the level: reported, nothing written (the row's padding stays zero).
    t->SetPixel(0, 4, 0, in);
    t->SetPixel(0, 0, 3, in);
    t->SetPixel(0, -1, 0, in);
    EXPECT_EQ(Messages().errors.size(), 3u);
    EXPECT_EQ(Bytes(pixels + 12, pixels + pitch), Bytes(kPadding, 0));
    t->Unlock(0);
    EXPECT_EQ(t->m_locked_pixels, nullptr);
    // A locked level of -1 means that the device texture has no level locked.
    EXPECT_EQ(Memory(t)->m_locked_level, -1);

    // Not locked: reported, the output is left alone.
    Messages().Clear();
    u8 untouched[4] = {9, 9, 9, 9};
    t->GetPixel(0, 0, 0, untouched);
    EXPECT_EQ(Bytes(untouched, untouched + 4), Bytes(4, 9));
    EXPECT_EQ(Messages().errors.size(), 1u);

    // A level the device texture does not have.
    Messages().Clear();
    EXPECT_EQ(t->Lock(0, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(Messages().errors.size(), 1u);

    // Fill packs the colour in the texture's format and keeps to the pixels.
    t->Fill(0, &KVR_Colour::Red);
    for (int y = 0; y < 3; ++y) {
        Bytes want;
        for (int x = 0; x < 4; ++x) want.insert(want.end(), {0x00, 0x00, 0xFF});
        // Fill must leave the padding at zero, so the expected row is 12 colour bytes followed by
        // kPadding zeros.
        want.resize(want.size() + kPadding, 0);
        EXPECT_EQ(LevelRow(t, y), want) << y;
    }
    EXPECT_EQ(t->GetSurface(0), nullptr);
}

// Copies between equal formats, between different formats and sizes, and in cases that must be
// refused. CopyFrom gives 0 on success and 1 on refusal, and in either case both textures have to
// end up unlocked.
TEST_F(TexturePixels, CopiesConvertAndKeepToTheDestination)
{
    KVR_Texture* source = Load("source", 4, 4, 24, KVR_PIXELFORMAT_RGB888, 0);
    // Pattern 1 differs from the source's pattern 0, so the rows can match only if the copy took
    // place.
    KVR_Texture* same = Load("same", 4, 4, 24, KVR_PIXELFORMAT_RGB888, 1);
    ASSERT_EQ(same->CopyFrom(source, 0, 0), 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(LevelRow(same, y), LevelRow(source, y)) << y;
    EXPECT_EQ(same->m_locked_pixels, nullptr);
    EXPECT_EQ(source->m_locked_pixels, nullptr);

    // Into a wider texture of another format: converted, into its top-left corner. (The
    // target's formats change between the loads; each texture keeps the format it was
    // made in.)
    KVR_Texture* wide = Load("wide", 8, 8, 24, KVR_PIXELFORMAT_XRGB8888, 2);
    // The source has 4 rows, so row 5 of the wider texture lies outside the copied area and must
    // stay as loaded.
    const Bytes untouched = LevelRow(wide, 5);
    ASSERT_EQ(wide->CopyFrom(source, 0, 0), 0);
    for (int y = 0; y < 4; ++y) {
        const Bytes from = LevelRow(source, y), to = LevelRow(wide, y);
        for (int x = 0; x < 4; ++x) {
            // The same x is at a different offset on each side: pixel 2 is read from byte 6 of the
            // source row and from byte 8 of the converted row.
            const u32 want = ConvertPixel(LittleEndian(from, static_cast<size_t>(3 * x), 3), KVR_PIXELFORMAT_RGB888,
                                          KVR_PIXELFORMAT_XRGB8888);
            EXPECT_EQ(LittleEndian(to, static_cast<size_t>(4 * x), 4), want) << x << "," << y;
        }
    }
    EXPECT_EQ(LevelRow(wide, 5), untouched);

    // Too small to hold the source: refused, nothing written, nothing left locked.
    KVR_Texture* small = Load("small", 2, 2, 24, KVR_PIXELFORMAT_RGB888, 3);
    const Bytes before = LevelRow(small, 0);
    Messages().Clear();
    // A source that doesn't fit is refused whole instead of being cropped to the 2x2 destination.
    EXPECT_EQ(small->CopyFrom(source, 0, 0), 1);
    EXPECT_EQ(LevelRow(small, 0), before);
    EXPECT_EQ(Messages().warnings,
              std::vector<std::string>{"TEXTURE: 'small' - level 0 (2x2) can't hold 'source' (4x4)"});
    EXPECT_EQ(small->m_locked_pixels, nullptr);
    EXPECT_EQ(source->m_locked_pixels, nullptr);
    EXPECT_EQ(Memory(small)->m_locked_level, -1);
    EXPECT_EQ(Memory(source)->m_locked_level, -1);

    // A source that cannot be locked: refused, the destination is unlocked again.
    KVR_Texture* missing = KVR_Texture::FindOrCreate(nullptr, "missing", 0);
    EXPECT_EQ(same->CopyFrom(missing, 0, 0), 1);
    EXPECT_EQ(same->m_locked_pixels, nullptr);
    EXPECT_EQ(Memory(same)->m_locked_level, -1);
    // Here the destination is the one that can't be locked, so it is the source that must not stay
    // locked.
    EXPECT_EQ(missing->CopyFrom(source, 0, 0), 1);
    EXPECT_EQ(Memory(source)->m_locked_level, -1);
    EXPECT_EQ(same->CopyFrom(nullptr, 0, 0), 1);
}

// Saves a 3x2 texture in four formats and reads the file back byte by byte: header, row order,
// pixels and padding.
TEST_F(TexturePixels, BMPFilesHavePaddedRowsBottomFirst)
{
    struct Case {
        KVR_PixelFormat format;
        int bmp_bytes;  // bytes per pixel in the file
    };
    const Case cases[] = {
        {KVR_PIXELFORMAT_RGB888, 3},
        {KVR_PIXELFORMAT_XRGB8888, 4},
        {KVR_PIXELFORMAT_RGB555, 2},
        {KVR_PIXELFORMAT_RGB565, 3},  // no 5-6-5 BMP: written as 8-8-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The format is part of the name so that each pass gets a new texture; the same name could
        // find the one already made in an earlier format.
        const std::string name = "hull" + std::to_string(c.format);
        KVR_Texture* t = Load(name.c_str(), 3, 2, 24, c.format);
        ASSERT_EQ(t->SaveBMP("out/picture.bmp"), 1);  // no such folder
        ASSERT_EQ(t->SaveBMP("picture.bmp"), 0);
        EXPECT_EQ(t->m_locked_pixels, nullptr);
        const Bytes bmp = ReadFileBytes("picture.bmp");
        // Rows are rounded up to a multiple of 4 bytes: 9 becomes 12, 12 stays 12 and 6 becomes 8.
        const size_t row = (static_cast<size_t>(3 * c.bmp_bytes) + 3) / 4 * 4;
        // The pixels follow a 14-byte file header and a 40-byte info header, so the 24-bit file
        // has 54 + 2 * 12 = 78 bytes.
        ASSERT_EQ(bmp.size(), 54 + 2 * row);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(LittleEndian(bmp, 2, 4), bmp.size());
        EXPECT_EQ(LittleEndian(bmp, 10, 4), 54u);
        EXPECT_EQ(LittleEndian(bmp, 14, 4), 40u);
        EXPECT_EQ(LittleEndian(bmp, 18, 4), 3u);
        // A positive height tells readers of the format that the bottom row comes first, which the
        // row loop below relies on.
        EXPECT_EQ(LittleEndian(bmp, 22, 4), 2u);
        EXPECT_EQ(LittleEndian(bmp, 26, 2), 1u);
        EXPECT_EQ(LittleEndian(bmp, 28, 2), static_cast<u32>(8 * c.bmp_bytes));
        EXPECT_EQ(LittleEndian(bmp, 30, 4), 0u);
        for (int fileRow = 0; fileRow < 2; ++fileRow) {
            const Bytes level = LevelRow(t, 1 - fileRow);  // bottom row first
            const size_t at = 54 + static_cast<size_t>(fileRow) * row;
            for (int x = 0; x < 3; ++x) {
                u32 want;
                if (c.format == KVR_PIXELFORMAT_RGB565) {
                    const u32 p = LittleEndian(level, static_cast<size_t>(2 * x), 2);
                    // Each channel is moved to the top of its byte and the low bits stay zero. For
                    // example 0x11AA becomes 0x103450, so full red is written as 0xF8, not 0xFF.
                    want = (((p >> 8) & 0xF8) << 16) | (((p >> 3) & 0xFC) << 8) | ((p & 0x1F) << 3);
                } else {
                    want = LittleEndian(level, static_cast<size_t>(x * c.bmp_bytes), c.bmp_bytes);
                }
                EXPECT_EQ(LittleEndian(bmp, at + static_cast<size_t>(x * c.bmp_bytes), c.bmp_bytes), want)
                    << x << "," << fileRow;
            }
            // The padding must be written as zeros: 3 bytes for a 9-byte row, 2 for a 6-byte row
            // and none for a 12-byte row.
            for (size_t p = static_cast<size_t>(3 * c.bmp_bytes); p < row; ++p) EXPECT_EQ(bmp[at + p], 0) << p;
        }
    }

    // Textures with alpha, and textures that cannot be loaded, are not written.
    KVR_Texture* alpha = Load("alpha", 2, 2, 32, KVR_PIXELFORMAT_ARGB8888);
    EXPECT_EQ(alpha->SaveBMP("alpha.bmp"), 1);
    EXPECT_EQ(KVR_Texture::FindOrCreate(nullptr, "missing", 0)->SaveBMP("missing.bmp"), 1);
    // A refusal must not leave an empty or partial file behind, so the return value alone isn't
    // enough to check.
    EXPECT_FALSE(std::filesystem::exists("alpha.bmp"));
    EXPECT_FALSE(std::filesystem::exists("missing.bmp"));
}

}  // namespace
}  // namespace files_test
