// Colours outside [0, 1] or not numbers: every palette search, and every conversion of a
// colour into bytes, takes the colour held to [0, 1] as ToPixel takes it, whatever answer
// the searches remember from before.
#include <array>

#include "ColourSupport.h"
#include "support/ColourCases.h"

namespace {

using colour_test::ColourEngine;
using kvr_test::kInf;
using kvr_test::kNaN;

struct Case {
    const char* name;
    KVR_Colour colour;
    KVR_Colour clamped;
};

const Case kCases[] = {
    {"far beyond red", {1e4f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
    {"green not a number", {0.9f, kNaN, 0.0f}, {0.9f, 0.0f, 0.0f}},
    {"just above red", {1.003f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
    {"half again as red", {1.5f, 0.25f, 0.0f}, {1.0f, 0.25f, 0.0f}},
    {"just below no blue", {0.0f, 0.5f, -0.01f}, {0.0f, 0.5f, 0.0f}},
    {"far below zero", {-1e6f, 0.75f, 0.5f}, {0.0f, 0.75f, 0.5f}},
    {"infinite", {kInf, -kInf, 0.25f}, {1.0f, 0.0f, 0.25f}},
    {"nothing a number", {kNaN, kNaN, kNaN}, {0.0f, 0.0f, 0.0f}},
    {"inside the cube", {0.3f, 0.6f, 0.9f}, {0.3f, 0.6f, 0.9f}},
};

TEST_F(ColourEngine, EveryPaletteSearchFindsTheEntryOfTheColourHeldToTheUnitCube)
{
    // Entry 10 is the held colour; entry 20 blue, the answer the searches remember.
    KVR_Colour table[256];
    for (KVR_Colour& e : table) e.Set(colour_test::kFar, colour_test::kFar, colour_test::kFar);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_palette[10] = c.clamped;
        m_palette[20] = KVR_Colour::Blue;
        table[10] = c.clamped;
        table[20] = KVR_Colour::Blue;
        const KVR_Colour& k = c.colour;
        const auto blueFirst = [&] {
            ASSERT_EQ(KVR_FindNearestEnginePaletteIndex(0.0f, 0.0f, 1.0f), 20u);
            ASSERT_EQ(FindNearestPaletteEntry(table, 0.0f, 0.0f, 1.0f), 20u);
        };
        blueFirst();
        EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(k.r, k.g, k.b), 10u);
        blueFirst();
        EXPECT_EQ(m_engine->FindNearestPaletteIndex(k.r, k.g, k.b), 10u);
        blueFirst();
        EXPECT_EQ(FindNearestPaletteEntry(table, k.r, k.g, k.b), 10u);
        blueFirst();
        const KVR_Colour fresh(k.r, k.g, k.b);
        EXPECT_EQ(fresh.GetPaletteIndex(), 10u);
        EXPECT_EQ(fresh.m_palette_index, 10u);
        blueFirst();
        EXPECT_EQ(KVR_Colour(k.r, k.g, k.b).ToPixel(KVR_PIXELFORMAT_INDEX8), 10u);
    }
}

TEST_F(ColourEngine, TheColourKeyAndPaletteEntriesUnpackAsToPixelPacksThem)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A transparent pixel becomes the key in every format without alpha.
        g_colour_key = c.colour;
        for (KVR_PixelFormat format : {KVR_PIXELFORMAT_RGB332, KVR_PIXELFORMAT_RGB565, KVR_PIXELFORMAT_RGB555,
                                       KVR_PIXELFORMAT_RGB888, KVR_PIXELFORMAT_XRGB8888}) {
            SCOPED_TRACE(::testing::Message() << "format " << format);
            EXPECT_EQ(ConvertPixel(0x00000000, KVR_PIXELFORMAT_ARGB8888, format), c.colour.ToPixel(format));
        }
        // A palette entry unpacks to the bytes of the entry as ToPixel packs it.
        m_palette[30] = c.colour;
        std::array<u8, 4> argb = {0xAA, 0xAA, 0xAA, 0xAA};
        UnpackPixel(30, KVR_PIXELFORMAT_INDEX8, argb.data());
        const u32 rgb = c.colour.ToPixel(KVR_PIXELFORMAT_RGB888);
        EXPECT_EQ(argb[KVR_ARGB_R], (rgb >> 16) & 0xFF);
        EXPECT_EQ(argb[KVR_ARGB_G], (rgb >> 8) & 0xFF);
        EXPECT_EQ(argb[KVR_ARGB_B], rgb & 0xFF);
    }
}

}  // namespace
