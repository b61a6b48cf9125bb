// KVR_Colour: predefined values, the cached palette index, ToPixel and the palette searches.

#include <cmath>
#include <limits>

#include "ColourSupport.h"

namespace {

using colour_test::ColourEngine;
using colour_test::Messages;

struct NamedColour {
    const char* name;
    const KVR_Colour* colour;
    f32 r, g, b;
};

TEST(ColourConstants, PredefinedValuesAndUnsetIndex)
{
    const NamedColour table[] = {
        {"Black", &KVR_Colour::Black, 0.0f, 0.0f, 0.0f},
        {"White", &KVR_Colour::White, 1.0f, 1.0f, 1.0f},
        {"Red", &KVR_Colour::Red, 1.0f, 0.0f, 0.0f},
        {"Green", &KVR_Colour::Green, 0.0f, 1.0f, 0.0f},
        {"Blue", &KVR_Colour::Blue, 0.0f, 0.0f, 1.0f},
        {"Yellow", &KVR_Colour::Yellow, 1.0f, 1.0f, 0.0f},
        {"Cyan", &KVR_Colour::Cyan, 0.0f, 1.0f, 1.0f},
        {"Magenta", &KVR_Colour::Magenta, 1.0f, 0.0f, 1.0f},
        {"Purple", &KVR_Colour::Purple, 0.314f, 0.0f, 0.188f},
        {"Grey", &KVR_Colour::Grey, 0.5f, 0.5f, 0.5f},
        {"DarkBlue", &KVR_Colour::DarkBlue, 0.0f, 0.0f, 0.4f},
        {"Olive", &KVR_Colour::Olive, 0.149f, 0.128f, 0.0f},
        {"KeyBlue", &KVR_Colour::KeyBlue, 0.0f, 0.0f, 20.0f / 255.0f},
    };
    for (const NamedColour& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.colour->r, c.r);
        EXPECT_EQ(c.colour->g, c.g);
        EXPECT_EQ(c.colour->b, c.b);
        EXPECT_EQ(c.colour->m_palette_index, KVR_PALETTE_INDEX_UNSET);
    }
    // The colour key stays black until a display device chooses its key.
    EXPECT_EQ(g_colour_key, KVR_Colour::Black);
    EXPECT_EQ(g_colour_key.m_palette_index, KVR_PALETTE_INDEX_UNSET);
}

TEST(ColourConstants, LayoutIsThreeFloatsAndTheIndexWord)
{
    EXPECT_EQ(sizeof(KVR_Colour), 16u);
    EXPECT_EQ(offsetof(KVR_Colour, r), 0u);
    EXPECT_EQ(offsetof(KVR_Colour, g), 4u);
    EXPECT_EQ(offsetof(KVR_Colour, b), 8u);
    EXPECT_EQ(offsetof(KVR_Colour, m_palette_index), 12u);
    const KVR_Colour fresh;
    EXPECT_EQ(fresh.m_palette_index, KVR_PALETTE_INDEX_UNSET);
    const KVR_Colour made(0.25f, 0.5f, 0.75f);
    EXPECT_EQ(made.m_palette_index, KVR_PALETTE_INDEX_UNSET);
}

TEST(ColourTruncation, TowardZeroAndDefinedOutsideTheRange)
{
    EXPECT_EQ(KVR_TruncateToInt(127.5f), 127);
    EXPECT_EQ(KVR_TruncateToInt(-127.5f), -127);
    EXPECT_EQ(KVR_TruncateToInt(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(KVR_TruncateToInt(2147483520.0f), 2147483520);
    EXPECT_EQ(KVR_TruncateToInt(2147483648.0f), INT32_MIN);
    EXPECT_EQ(KVR_TruncateToInt(-1e30f), INT32_MIN);
    EXPECT_EQ(KVR_TruncateToInt(std::numeric_limits<f32>::quiet_NaN()), INT32_MIN);
}

struct ToPixelCase {
    f32 r, g, b;
    KVR_PixelFormat format;
    u32 expected;
};

TEST(ColourToPixel, ClampsAndTruncatesInEveryFormat)
{
    const ToPixelCase table[] = {
        // White: every component 255.
        {1, 1, 1, 1, 0xFF},
        {1, 1, 1, 2, 0xFFFF},
        {1, 1, 1, 3, 0x7FFF},
        {1, 1, 1, 4, 0xFFFFFF},
        {1, 1, 1, 5, 0xFFFFFF},
        {1, 1, 1, 6, 0x0FFF},
        {1, 1, 1, 7, 0x7FFF},
        {1, 1, 1, 8, 0xFFFFFF},
        // Grey: 0.5 x 255 = 127.5 truncates to 127 (0x7F).
        {0.5f, 0.5f, 0.5f, 1, 0x6D},
        {0.5f, 0.5f, 0.5f, 2, 0x7BEF},
        {0.5f, 0.5f, 0.5f, 3, 0x3DEF},
        {0.5f, 0.5f, 0.5f, 4, 0x7F7F7F},
        {0.5f, 0.5f, 0.5f, 6, 0x0777},
        {0.5f, 0.5f, 0.5f, 7, 0x3DEF},
        // One channel at a time shows each field's place.
        {1, 0, 0, 1, 0xE0},
        {0, 1, 0, 1, 0x1C},
        {0, 0, 1, 1, 0x03},
        {1, 0, 0, 2, 0xF800},
        {0, 1, 0, 2, 0x07E0},
        {0, 0, 1, 2, 0x001F},
        {0, 1, 0, 3, 0x03E0},
        {1, 0, 0, 6, 0x0F00},
        {0, 1, 0, 6, 0x00F0},
        {0, 0, 1, 6, 0x000F},
        {0, 0, 1, 8, 0x0000FF},
        // Purple: 80 and 47 after truncation.
        {0.314f, 0.0f, 0.188f, 4, 0x50002F},
        {0.314f, 0.0f, 0.188f, 2, 0x5005},
        // KeyBlue: 20, so 20 >> 3 = 2 in 565.
        {0.0f, 0.0f, 20.0f / 255.0f, 2, 2},
        {0.0f, 0.0f, 20.0f / 255.0f, 4, 20},
        // Components past [0, 1] are held there: none spills into a neighbour's bits.
        {2, 0, 0, 4, 0xFF0000},
        {2, 0, 0, 8, 0xFF0000},
        {2, 0, 0, 1, 0xE0},
        {2, 0, 0, 2, 0xF800},
        {0, 0, 2, 2, 0x001F},
        {0, 0, 2, 1, 0x03},
        {0, 0, 2, 6, 0x000F},
        {0, 2, 0, 3, 0x03E0},
        {-0.5f, 0, 0, 4, 0},
        {-0.5f, 0, 0, 2, 0},
        {0, 0, -0.5f, 2, 0},
        {0.5f, -1, 1.5f, 4, 0x7F00FF},
        // Far outside, infinite or not a number: the nearest end, NaN as 0.
        {1e30f, 0, 0, 2, 0xF800},
        {-std::numeric_limits<f32>::infinity(), 0, std::numeric_limits<f32>::infinity(), 5, 0x0000FF},
        {std::numeric_limits<f32>::quiet_NaN(), 1, 0, 4, 0x00FF00},
    };
    for (const ToPixelCase& c : table) {
        SCOPED_TRACE(::testing::Message() << "(" << c.r << ", " << c.g << ", " << c.b << ") format " << c.format);
        EXPECT_EQ(KVR_Colour(c.r, c.g, c.b).ToPixel(c.format), c.expected);
    }
    // The predefined colours take the same path.
    EXPECT_EQ(KVR_Colour::White.ToPixel(KVR_PIXELFORMAT_RGB565), 0xFFFFu);
    EXPECT_EQ(KVR_Colour::KeyBlue.ToPixel(KVR_PIXELFORMAT_RGB565), 2u);
}

TEST_F(ColourEngine, ToPixelOfAnUnknownFormatReportsAndGivesZero)
{
    for (KVR_PixelFormat format : {9, 255, -1}) {
        SCOPED_TRACE(format);
        Messages().Clear();
        EXPECT_EQ(KVR_Colour::White.ToPixel(format), 0u);
        ASSERT_EQ(Messages().errors.size(), 1u);
        EXPECT_EQ(Messages().errors[0], "Unimplemented colour format conversion code");
    }
}

TEST_F(ColourEngine, PaletteIndexIsCachedUntilTheColourChanges)
{
    m_palette[10].Set(0.2f, 0.2f, 0.2f);
    m_palette[20].Set(0.8f, 0.8f, 0.8f);

    KVR_Colour c(0.25f, 0.25f, 0.25f);
    EXPECT_EQ(c.m_palette_index, KVR_PALETTE_INDEX_UNSET);
    EXPECT_EQ(c.GetPaletteIndex(), 10u);
    EXPECT_EQ(c.m_palette_index, 10u);
    EXPECT_EQ(c.ToPixel(KVR_PIXELFORMAT_INDEX8), 10u);

    // A cached index is a field read: a palette change is not seen.
    m_palette[30].Set(0.25f, 0.25f, 0.25f);
    ForgetPaletteQueries();
    EXPECT_EQ(c.GetPaletteIndex(), 10u);

    // Changing the colour resets the cache; the next lookup searches again.
    c.Set(0.25f, 0.25f, 0.25f);
    EXPECT_EQ(c.m_palette_index, KVR_PALETTE_INDEX_UNSET);
    EXPECT_EQ(c.GetPaletteIndex(), 30u);

    c.Set(0.75f, 0.75f, 0.75f);
    EXPECT_EQ(c.m_palette_index, KVR_PALETTE_INDEX_UNSET);
    EXPECT_EQ(c.ToPixel(KVR_PIXELFORMAT_INDEX8), 20u);

    // Code that writes the fields directly resets the cache itself.
    c.r = c.g = c.b = 0.21f;
    c.ResetPaletteIndex();
    EXPECT_EQ(c.GetPaletteIndex(), 10u);
}

TEST_F(ColourEngine, ToPixelOfThePaletteFormatLooksUpTheClampedColour)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case {
        KVR_Colour colour;
        KVR_Colour clamped, as_is;  // entries 10 and 11: the colour held to [0, 1] and near it as it is
    };
    const Case cases[] = {
        {{2.0f, 0.5f, 0.5f}, {1.0f, 0.5f, 0.5f}, {2.0f, 0.5f, 0.5f}},
        {{0.25f, -1.0f, 0.75f}, {0.25f, 0.0f, 0.75f}, {0.25f, -1.0f, 0.75f}},
        {{0.5f, 0.5f, 1e30f}, {0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 4.0f}},
        {{nan, 0.5f, 0.5f}, {0.0f, 0.5f, 0.5f}, {colour_test::kFar, colour_test::kFar, colour_test::kFar}},
        {{0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}, {0.31f, 0.3f, 0.3f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.colour.r << ", " << c.colour.g << ", " << c.colour.b << ")");
        m_palette[10] = c.clamped;
        m_palette[11] = c.as_is;
        ForgetPaletteQueries();
        EXPECT_EQ(c.colour.ToPixel(KVR_PIXELFORMAT_INDEX8), 10u);
        // The colour's own lookup is the same one.
        const KVR_Colour fresh(c.colour.r, c.colour.g, c.colour.b);
        ForgetPaletteQueries();
        EXPECT_EQ(fresh.GetPaletteIndex(), 10u);
    }
    // The cached index is that of the clamped colour too.
    m_palette[10].Set(1.0f, 0.5f, 0.5f);
    m_palette[11].Set(2.0f, 0.5f, 0.5f);
    ForgetPaletteQueries();
    const KVR_Colour bright(2.0f, 0.5f, 0.5f);
    EXPECT_EQ(bright.GetPaletteIndex(), 10u);
    EXPECT_EQ(bright.ToPixel(KVR_PIXELFORMAT_INDEX8), 10u);
    EXPECT_EQ(bright.m_palette_index, 10u);
}

TEST_F(ColourEngine, PredefinedColoursCacheTheirIndexToo)
{
    m_palette[200].Set(0.0f, 1.0f, 1.0f);
    EXPECT_EQ(KVR_Colour::Cyan.GetPaletteIndex(), 200u);
    EXPECT_EQ(KVR_Colour::Cyan.m_palette_index, 200u);
    KVR_Colour::Cyan.ResetPaletteIndex();  // leave the constant as the program starts it
    EXPECT_EQ(KVR_Colour::Cyan.m_palette_index, KVR_PALETTE_INDEX_UNSET);
}

TEST(ColourPaletteIndex, WithoutAnEngineNothingIsCached)
{
    ASSERT_EQ(g_graphics_engine, nullptr);
    KVR_Colour c(0.6f, 0.1f, 0.3f);
    EXPECT_EQ(c.GetPaletteIndex(), 0u);
    EXPECT_EQ(c.m_palette_index, KVR_PALETTE_INDEX_UNSET);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.6f, 0.1f, 0.3f), 0u);

    // Once an engine exists the same colour finds its entry.
    KVR_GraphicsEngine engine("test", nullptr);
    g_graphics_engine = &engine;
    KVR_Colour palette[256];
    for (KVR_Colour& e : palette) e.Set(colour_test::kFar, colour_test::kFar, colour_test::kFar);
    palette[77].Set(0.6f, 0.1f, 0.3f);
    engine.m_palette = palette;
    EXPECT_EQ(c.GetPaletteIndex(), 77u);
    EXPECT_EQ(c.m_palette_index, 77u);
    engine.m_palette = nullptr;
    g_graphics_engine = nullptr;
}

TEST(ColourPaletteIndex, TheFirstLookupLoadsTheEnginePalette)
{
    ASSERT_EQ(g_graphics_engine, nullptr);
    const colour_test::PaletteFolder folder(colour_test::DistinctPaletteBytes());
    KVR_GraphicsEngine engine("test", nullptr);
    ASSERT_EQ(engine.m_palette, nullptr);
    g_graphics_engine = &engine;

    // Entry 77 of the file is (77, 178, 27).
    KVR_Colour c(77.0f / 255.0f, 178.0f / 255.0f, 27.0f / 255.0f);
    EXPECT_EQ(c.GetPaletteIndex(), 77u);
    EXPECT_NE(engine.m_palette, nullptr);
    EXPECT_EQ(c.m_palette_index, 77u);
    // Entry 200 is (200, 55, 1400 mod 256 = 120).
    EXPECT_EQ(KVR_Colour(200.0f / 255.0f, 55.0f / 255.0f, 120.0f / 255.0f).ToPixel(KVR_PIXELFORMAT_INDEX8), 200u);
    g_graphics_engine = nullptr;  // the engine frees the palette it loaded
}

TEST_F(ColourEngine, EnginePaletteSearchKeepsTheLowerIndexOnATie)
{
    // 0.5 lies exactly between 0.25 and 0.75 (all exact in binary).
    m_palette[40].Set(0.75f, 0.5f, 0.5f);
    m_palette[90].Set(0.25f, 0.5f, 0.5f);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.5f, 0.5f, 0.5f), 40u);
    // Move the higher entry nearer: strict comparison still finds it.
    m_palette[90].Set(0.3f, 0.5f, 0.5f);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.49f, 0.5f, 0.5f), 90u);
}

TEST_F(ColourEngine, EnginePaletteSearchRemembersOneQuery)
{
    m_palette[5].Set(0.1f, 0.1f, 0.1f);
    m_palette[6].Set(0.11f, 0.11f, 0.11f);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.1f, 0.1f, 0.1f), 5u);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.11f, 0.11f, 0.11f), 6u);

    // Entry 7 becomes the exact match and entry 6 moves away; asking the same colour
    // again does not search, so the change is not seen.
    m_palette[7].Set(0.11f, 0.11f, 0.11f);
    m_palette[6].Set(0.9f, 0.9f, 0.9f);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.11f, 0.11f, 0.11f), 6u);

    // Only one query is remembered: alternating colours search every time.
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.1f, 0.1f, 0.1f), 5u);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.11f, 0.11f, 0.11f), 7u);
}

TEST_F(ColourEngine, EnginePaletteSearchKeepsThePreviousResultWhenNothingIsNear)
{
    m_palette[123].Set(0.4f, 0.4f, 0.4f);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.4f, 0.4f, 0.4f), 123u);
    // Squared distance 3 x 1000^2 is beyond the start distance 1e6.
    for (KVR_Colour& e : m_palette) e.Set(1000.0f, 1000.0f, 1000.0f);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.0f, 0.0f, 0.0f), 123u);
}

TEST_F(ColourEngine, PaletteEntrySearchKeepsTheHigherIndexOnATie)
{
    KVR_Colour table[256];
    for (KVR_Colour& e : table) e.Set(colour_test::kFar, colour_test::kFar, colour_test::kFar);
    table[40].Set(0.5f, 0.75f, 0.5f);
    table[90].Set(0.5f, 0.25f, 0.5f);
    EXPECT_EQ(FindNearestPaletteEntry(table, 0.5f, 0.5f, 0.5f), 90u);
    // A strictly nearer lower entry wins.
    table[40].Set(0.5f, 0.7f, 0.5f);
    EXPECT_EQ(FindNearestPaletteEntry(table, 0.5f, 0.51f, 0.5f), 40u);
    // The engine search over the same colours prefers the lower index.
    m_palette[40].Set(0.5f, 0.75f, 0.5f);
    m_palette[90].Set(0.5f, 0.25f, 0.5f);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.5f, 0.5f, 0.5f), 40u);
}

TEST_F(ColourEngine, PaletteEntrySearchHasItsOwnCacheThatIgnoresTheTable)
{
    KVR_Colour first[256];
    KVR_Colour second[256];
    for (int i = 0; i < 256; ++i) {
        first[i].Set(colour_test::kFar, colour_test::kFar, colour_test::kFar);
        second[i] = first[i];
    }
    first[3].Set(0.3f, 0.6f, 0.9f);
    second[250].Set(0.3f, 0.6f, 0.9f);
    m_palette[100].Set(0.3f, 0.6f, 0.9f);

    EXPECT_EQ(FindNearestPaletteEntry(first, 0.3f, 0.6f, 0.9f), 3u);
    // The engine search does not share the remembered query.
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.3f, 0.6f, 0.9f), 100u);
    // Same query, other table: the remembered answer comes back.
    EXPECT_EQ(FindNearestPaletteEntry(second, 0.3f, 0.6f, 0.9f), 3u);
    // After another query the table is searched again.
    FindNearestPaletteEntry(second, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(FindNearestPaletteEntry(second, 0.3f, 0.6f, 0.9f), 250u);
}

}  // namespace
