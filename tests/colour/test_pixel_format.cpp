// Pixel formats: sizes, unpacking and packing at the field boundaries, round trips and
// conversion with the colour-key rule.

#include <array>
#include <string>

#include "ColourSupport.h"

namespace {

using colour_test::ColourEngine;
using colour_test::Messages;

typedef std::array<u8, 4> ARGB;

ARGB Unpack(u32 pixel, KVR_PixelFormat format)
{
    ARGB argb = {0xAA, 0xAA, 0xAA, 0xAA};  // shows any byte left unwritten
    UnpackPixel(pixel, format, argb.data());
    return argb;
}

u32 Pack(const ARGB& argb, KVR_PixelFormat format) { return PackPixel(argb.data(), format); }

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

TEST(PixelFormat, AlphaFormatsAndBytesPerPixel)
{
    const struct {
        KVR_PixelFormat format;
        i32 bytes;
        bool alpha;
    } table[] = {
        {0, 1, false}, {1, 1, false}, {2, 2, false}, {3, 2, false}, {4, 3, false},
        {5, 4, false}, {6, 2, true},  {7, 2, true},  {8, 4, true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(BytesPerPixel(c.format), c.bytes);
        EXPECT_EQ(KVR_IsAlphaPixelFormat(c.format), c.alpha);
    }
    EXPECT_FALSE(KVR_IsAlphaPixelFormat(KVR_PIXELFORMAT_NONE));
}

TEST_F(ColourEngine, BytesPerPixelOutsideTheTableAssertsAndGivesZero)
{
    for (KVR_PixelFormat format : {9, 255, -1}) {
        SCOPED_TRACE(format);
        Messages().Clear();
        EXPECT_EQ(BytesPerPixel(format), 0);
        ASSERT_EQ(Messages().errors.size(), 1u);
        EXPECT_TRUE(StartsWith(Messages().errors[0], "ASSERTION FAILED:   (null)\n")) << Messages().errors[0];
    }
}

struct UnpackCase {
    u32 pixel;
    KVR_PixelFormat format;
    ARGB expected;
};

TEST(PixelUnpack, FieldBoundariesOfEveryFormat)
{
    const UnpackCase table[] = {
        {0x00, 1, {0, 0, 0, 0}},
        {0xFF, 1, {0, 0xE0, 0xE0, 0xC0}},
        {0xE0, 1, {0, 0xE0, 0, 0}},
        {0x1C, 1, {0, 0, 0xE0, 0}},
        {0x03, 1, {0, 0, 0, 0xC0}},
        {0x25, 1, {0, 0x20, 0x20, 0x40}},
        {0xF81F, 2, {0, 0xF8, 0, 0xF8}},
        {0x07E0, 2, {0, 0, 0xFC, 0}},
        {0xFFFF, 2, {0, 0xF8, 0xFC, 0xF8}},
        {0x0821, 2, {0, 0x08, 0x04, 0x08}},
        {0x7FFF, 3, {0, 0xF8, 0xF8, 0xF8}},
        {0x8000, 3, {0, 0, 0, 0}},  // top bit ignored
        {0x7C00, 3, {0, 0xF8, 0, 0}},
        {0x03E0, 3, {0, 0, 0xF8, 0}},
        {0x0421, 3, {0, 0x08, 0x08, 0x08}},
        {0x123456, 4, {0, 0x12, 0x34, 0x56}},
        {0xFF123456, 4, {0, 0x12, 0x34, 0x56}},
        {0xFF123456, 5, {0, 0x12, 0x34, 0x56}},  // top byte ignored
        {0x00FFFFFF, 5, {0, 0xFF, 0xFF, 0xFF}},
        {0xF000, 6, {0xF0, 0, 0, 0}},
        {0x0F00, 6, {0, 0xF0, 0, 0}},
        {0x00F0, 6, {0, 0, 0xF0, 0}},
        {0x000F, 6, {0, 0, 0, 0xF0}},
        {0x8421, 6, {0x80, 0x40, 0x20, 0x10}},
        // The alpha bit is a full byte: 255 when set.
        {0x8000, 7, {0xFF, 0, 0, 0}},
        {0x7FFF, 7, {0, 0xF8, 0xF8, 0xF8}},
        {0xFFFF, 7, {0xFF, 0xF8, 0xF8, 0xF8}},
        {0x8421, 7, {0xFF, 0x08, 0x08, 0x08}},
        {0x80FF0001, 8, {0x80, 0xFF, 0x00, 0x01}},
        {0xFFFFFFFF, 8, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0x7F000000, 8, {0x7F, 0, 0, 0}},
    };
    for (const UnpackCase& c : table) {
        SCOPED_TRACE(::testing::Message() << std::hex << "pixel 0x" << c.pixel << " format " << c.format);
        EXPECT_EQ(Unpack(c.pixel, c.format), c.expected);
    }
}

struct PackCase {
    ARGB argb;
    KVR_PixelFormat format;
    u32 expected;
};

TEST(PixelPack, FieldBoundariesOfEveryFormat)
{
    const PackCase table[] = {
        {{0, 0xFF, 0xFF, 0xFF}, 1, 0xFF},          {{0, 0xE0, 0, 0}, 1, 0xE0},
        {{0, 0x1F, 0x1F, 0x3F}, 1, 0x00},  // below each field's lowest bit
        {{0, 0x20, 0x20, 0x40}, 1, 0x25},          {{0xFF, 0xFF, 0xFF, 0xFF}, 2, 0xFFFF},
        {{0, 0x07, 0x03, 0x07}, 2, 0x0000},        {{0, 0x08, 0x04, 0x08}, 2, 0x0821},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 3, 0x7FFF},  // no alpha bit
        {{0, 0x08, 0x08, 0x08}, 3, 0x0421},        {{0, 0x07, 0x07, 0x07}, 3, 0x0000},
        {{0xFF, 0x12, 0x34, 0x56}, 4, 0x123456},   {{0xFF, 0x12, 0x34, 0x56}, 5, 0x123456},  // no alpha byte
        {{0xFF, 0xFF, 0xFF, 0xFF}, 6, 0xFFFF},     {{0x80, 0x40, 0x20, 0x10}, 6, 0x8421},
        {{0x7F, 0x0F, 0x0F, 0x0F}, 6, 0x7000},     {{0x80, 0, 0, 0}, 7, 0x8000},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 7, 0x7FFF},     {{0xFF, 0x08, 0x08, 0x08}, 7, 0x8421},
        {{0x80, 0xFF, 0x00, 0x01}, 8, 0x80FF0001}, {{0xFF, 0xFF, 0xFF, 0xFF}, 8, 0xFFFFFFFF},
    };
    for (const PackCase& c : table) {
        SCOPED_TRACE(::testing::Message() << "format " << c.format << " argb " << int(c.argb[0]) << ","
                                          << int(c.argb[1]) << "," << int(c.argb[2]) << "," << int(c.argb[3]));
        EXPECT_EQ(Pack(c.argb, c.format), c.expected);
    }
}

TEST(PixelPack, EveryPackedValueSurvivesUnpackAndPack)
{
    const struct {
        KVR_PixelFormat format;
        u32 kept;  // the bits a packed pixel holds; the others are ignored on unpacking
    } table[] = {
        {1, 0xFF}, {2, 0xFFFF}, {3, 0x7FFF}, {4, 0xFFFFFF}, {5, 0xFFFFFF}, {6, 0xFFFF}, {7, 0xFFFF}, {8, 0xFFFFFFFF},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.format);
        int failures = 0;
        // Every 16-bit value, then 64K values spread over all 32 bits.
        for (u32 i = 0; i < 0x20000 && failures < 5; ++i) {
            const u32 pixel = i < 0x10000 ? i : (i - 0x10000) * 2654435761u;
            const u32 again = Pack(Unpack(pixel, c.format), c.format);
            if (again != (pixel & c.kept)) {
                ++failures;
                ADD_FAILURE() << std::hex << "pixel 0x" << pixel << " came back as 0x" << again;
            }
        }
    }
}

TEST_F(ColourEngine, UnknownFormatsReportAndChangeNothing)
{
    for (KVR_PixelFormat format : {9, 255, -1}) {
        SCOPED_TRACE(format);
        Messages().Clear();
        EXPECT_EQ(Unpack(0x12345678, format), (ARGB{0xAA, 0xAA, 0xAA, 0xAA}));
        EXPECT_EQ(Pack({0xFF, 0xFF, 0xFF, 0xFF}, format), 0u);
        ASSERT_EQ(Messages().errors.size(), 2u);
        EXPECT_EQ(Messages().errors[0], "Unimplemented pixel format translation");
        EXPECT_EQ(Messages().errors[1], "Unimplemented pixel format destination translation");
    }
}

TEST_F(ColourEngine, IndexFormatUnpacksFromTheEnginePalette)
{
    m_palette[0].Set(1.0f, 0.5f, 0.25f);  // 255, 127.5 -> 127, 63.75 -> 63
    m_palette[255].Set(0.0f, 1.0f, 0.1f);
    EXPECT_EQ(Unpack(0, KVR_PIXELFORMAT_INDEX8), (ARGB{0, 255, 127, 63}));
    EXPECT_EQ(Unpack(255, KVR_PIXELFORMAT_INDEX8), (ARGB{0, 0, 255, 25}));
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(ColourEngine, IndexFormatNeverReadsOutsideThePalette)
{
    // The fixture's table is exactly 256 entries: the sanitizer sees any read past it.
    for (u32 index : {256u, 0x1234u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        Messages().Clear();
        EXPECT_EQ(Unpack(index, KVR_PIXELFORMAT_INDEX8), (ARGB{0, 0, 0, 0}));
        ASSERT_EQ(Messages().errors.size(), 1u);
        EXPECT_TRUE(StartsWith(Messages().errors[0], "ASSERTION FAILED:")) << Messages().errors[0];
    }
}

TEST(PixelUnpack, IndexFormatLoadsTheEnginePaletteOnFirstUse)
{
    ASSERT_EQ(g_graphics_engine, nullptr);
    const std::vector<u8> bytes = colour_test::DistinctPaletteBytes();
    const colour_test::PaletteFolder folder(bytes);
    Messages().Clear();
    KVR_GraphicsEngine engine("test", nullptr);
    kvr_test::InstallCapture(&engine);
    ASSERT_EQ(engine.m_palette, nullptr);
    g_graphics_engine = &engine;

    for (u32 index : {0u, 3u, 128u, 255u}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Unpack(index, KVR_PIXELFORMAT_INDEX8),
                  (ARGB{0, bytes[3 * index], bytes[3 * index + 1], bytes[3 * index + 2]}));
    }
    EXPECT_NE(engine.m_palette, nullptr);
    // Packing searches the same table; an index past it is still refused.
    EXPECT_EQ(Pack({0, bytes[3 * 90], bytes[3 * 90 + 1], bytes[3 * 90 + 2]}, KVR_PIXELFORMAT_INDEX8), 90u);
    EXPECT_TRUE(Messages().errors.empty());
    EXPECT_EQ(Unpack(256, KVR_PIXELFORMAT_INDEX8), (ARGB{0, 0, 0, 0}));
    EXPECT_EQ(Messages().errors.size(), 1u);
    g_graphics_engine = nullptr;  // the engine frees the palette it loaded
}

TEST(PixelUnpack, IndexFormatWithoutAnEngineGivesBlack)
{
    ASSERT_EQ(g_graphics_engine, nullptr);
    EXPECT_EQ(Unpack(7, KVR_PIXELFORMAT_INDEX8), (ARGB{0, 0, 0, 0}));
}

TEST_F(ColourEngine, IndexFormatPacksToTheNearestEntry)
{
    m_palette[12].Set(1.0f, 0.0f, 0.0f);
    m_palette[13].Set(0.0f, 0.0f, 1.0f);
    m_palette[14].Set(0.0f, 0.0f, 1.0f);  // same colour, higher index: not chosen
    EXPECT_EQ(Pack({0, 250, 10, 0}, KVR_PIXELFORMAT_INDEX8), 12u);
    EXPECT_EQ(Pack({0, 0, 0, 255}, KVR_PIXELFORMAT_INDEX8), 13u);
    // Index to index goes through the colour and back.
    EXPECT_EQ(ConvertPixel(14, KVR_PIXELFORMAT_INDEX8, KVR_PIXELFORMAT_INDEX8), 13u);
}

struct ConvertCase {
    u32 pixel;
    KVR_PixelFormat source, destination;
    u32 expected;
};

TEST_F(ColourEngine, ConvertPixelBetweenFormats)
{
    g_colour_key = KVR_Colour::Magenta;  // 0xF81F in 565, 0xFF00FF in 888
    const ConvertCase table[] = {
        // Plain layout changes keep the top bits of each field.
        {0xFFFF, 2, 4, 0xF8FCF8},
        {0x123456, 4, 2, 0x11AA},
        {0x7FFF, 3, 2, 0xFFDF},
        {0xF81F, 2, 3, 0x7C1F},
        {0x00FF00, 5, 1, 0x1C},
        {0x123456, 4, 8, 0x00123456},  // no alpha in the source: alpha 0
        // A source without alpha never becomes the key, though its alpha unpacks as 0.
        {0x0000, 2, 4, 0x000000},
        // ARGB8888: below 129 is transparent.
        {0x80FF0000, 8, 2, 0xF81F},
        {0x81FF0000, 8, 2, 0xF800},
        {0x00000000, 8, 4, 0xFF00FF},
        {0x00000000, 8, 3, 0x7C1F},
        {0x00000000, 8, 1, 0xE3},
        {0xFF123456, 8, 5, 0x123456},
        // ARGB4444: nibble 8 is 128 (transparent), nibble 9 is 144.
        {0x8F00, 6, 2, 0xF81F},
        {0x9F00, 6, 2, 0xF000},
        // ARGB1555: the set alpha bit is opaque, the clear one transparent.
        {0xFC00, 7, 2, 0xF800},
        {0x7C00, 7, 2, 0xF81F},
        {0x83E0, 7, 4, 0x00F800},
        // Alpha to alpha keeps alpha and colour, even fully transparent.
        {0x00FFFFFF, 8, 6, 0x0FFF},
        {0x8000, 7, 8, 0xFF000000},
        {0x7FFF, 7, 8, 0x00F8F8F8},
        {0xFF00, 6, 7, 0xF800},
        {0x7F00, 6, 7, 0x7800},
    };
    for (const ConvertCase& c : table) {
        SCOPED_TRACE(::testing::Message() << std::hex << "pixel 0x" << c.pixel << std::dec << " from " << c.source
                                          << " to " << c.destination);
        EXPECT_EQ(ConvertPixel(c.pixel, c.source, c.destination), c.expected);
    }
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(ColourEngine, TransparentPixelsTakeTheCurrentKey)
{
    // The key is read at each conversion, truncated from its float components.
    g_colour_key = KVR_Colour::KeyBlue;  // blue 20
    EXPECT_EQ(ConvertPixel(0x7FFFFFFF, 8, 4), 0x000014u);
    EXPECT_EQ(ConvertPixel(0x7FFFFFFF, 8, 2), 0x0002u);
    g_colour_key.Set(0.5f, 0.5f, 0.5f);  // 127 each
    EXPECT_EQ(ConvertPixel(0x0000, 7, 5), 0x7F7F7Fu);
    // Into the palette format the key goes to its nearest entry.
    m_palette[60].Set(0.5f, 0.5f, 0.5f);
    m_palette[61].Set(0.9f, 0.9f, 0.9f);
    EXPECT_EQ(ConvertPixel(0x00000000, 8, KVR_PIXELFORMAT_INDEX8), 60u);
    EXPECT_EQ(ConvertPixel(0xFFE6E6E6, 8, KVR_PIXELFORMAT_INDEX8), 61u);
}

TEST_F(ColourEngine, ConvertingFromAnUnknownFormatPacksBlack)
{
    EXPECT_EQ(ConvertPixel(0xFFFFFFFF, 9, 4), 0u);
    ASSERT_EQ(Messages().errors.size(), 1u);
    EXPECT_EQ(Messages().errors[0], "Unimplemented pixel format translation");
}

}  // namespace
