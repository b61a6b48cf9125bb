// The palette file and the nearest-colour search with its one-query cache.
#include "FilesSupport.h"

namespace files_test {
namespace {

using Palette = FilesTest;

TEST_F(Palette, IsReadOnceFromThePaletteFile)
{
    std::vector<u8> bytes(768);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 5 + 3);
    WriteFileBytes("drovan.PAL", bytes);  // found ignoring case

    ASSERT_EQ(engine->m_palette, nullptr);
    KVR_Colour* p = engine->GetPalette();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(engine->m_palette, p);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p[i].r, static_cast<f32>(bytes[3 * i]) * (1.0f / 255.0f));
        EXPECT_EQ(p[i].g, static_cast<f32>(bytes[3 * i + 1]) * (1.0f / 255.0f));
        EXPECT_EQ(p[i].b, static_cast<f32>(bytes[3 * i + 2]) * (1.0f / 255.0f));
        EXPECT_EQ(p[i].m_palette_index, KVR_PALETTE_INDEX_UNSET);
    }
    EXPECT_TRUE(Messages().warnings.empty());

    // Later changes of the file are not seen.
    WriteFileBytes("drovan.PAL", std::vector<u8>(768, 0));
    EXPECT_EQ(engine->GetPalette(), p);
    EXPECT_EQ(p[1].r, static_cast<f32>(bytes[3]) * (1.0f / 255.0f));
}

TEST_F(Palette, AMissingOrShortFileIsReportedAndLeavesBlackEntries)
{
    struct Case {
        const char* what;
        int size;  // -1: no file
        const char* warning;
    };
    const Case cases[] = {
        {"missing", -1, "Couldn't open palette 'Drovan.pal', using black."},
        {"empty", 0, "Palette 'Drovan.pal' holds 0 of 256 entries, the rest are black."},
        // 100 bytes: 33 whole entries; the 34th has only one byte and stays black.
        {"short", 100, "Palette 'Drovan.pal' holds 33 of 256 entries, the rest are black."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages().Clear();
        delete[] engine->m_palette;
        engine->m_palette = nullptr;
        std::filesystem::remove("Drovan.pal");
        if (c.size >= 0) WriteFileBytes("Drovan.pal", std::vector<u8>(static_cast<size_t>(c.size), 0xFF));

        const KVR_Colour* p = engine->GetPalette();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Messages().warnings.size(), 1u);
        EXPECT_EQ(Messages().warnings[0], c.warning);
        const int read = c.size < 0 ? 0 : c.size / 3;
        for (int i = 0; i < 256; ++i) {
            const f32 expected = i < read ? 1.0f : 0.0f;
            ASSERT_EQ(p[i].r, expected) << i;
            ASSERT_EQ(p[i].g, expected) << i;
            ASSERT_EQ(p[i].b, expected) << i;
        }
        // Black is found at the first entry the file did not give.
        EXPECT_EQ(engine->FindNearestPaletteIndex(0.0f, 0.0f, 0.0f), static_cast<u32>(read));
        EXPECT_EQ(engine->GetPalette(), p);  // not read again
        EXPECT_EQ(Messages().warnings.size(), 1u);
    }
}

TEST_F(Palette, NearestEntryTiesKeepTheLowerIndex)
{
    std::vector<std::vector<u8>> entries(256, {255, 255, 255});
    entries[40] = {0, 0, 0};
    entries[20] = {0, 0, 102};  // 0.4
    entries[30] = {0, 0, 204};  // 0.8, the same distance from 0.6 as entry 20
    entries[10] = {255, 0, 0};
    entries[11] = {255, 0, 0};  // the same colour again
    WriteFileBytes("Drovan.pal", PaletteBytes(entries));
    engine->GetPalette();

    struct Case {
        f32 r, g, b;
        u32 index;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 0.0f, 10},  {0.0f, 0.0f, 0.0f, 40}, {0.0f, 0.0f, 0.45f, 20},
        {0.0f, 0.0f, 0.75f, 30}, {1.0f, 1.0f, 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.r << ", " << c.g << ", " << c.b);
        EXPECT_EQ(engine->FindNearestPaletteIndex(c.r, c.g, c.b), c.index);
    }
    // Exactly between two entries (values the search measures without rounding).
    KVR_Colour* table = engine->GetPalette();
    table[20].Set(0.0f, 0.25f, 0.0f);
    table[30].Set(0.0f, 0.75f, 0.0f);
    EXPECT_EQ(engine->FindNearestPaletteIndex(0.0f, 0.5f, 0.0f), 20u);
    table[20].Set(0.0f, 0.75f, 0.0f);
    table[30].Set(0.0f, 0.25f, 0.0f);
    EXPECT_EQ(engine->FindNearestPaletteIndex(0.0f, 0.5f, 0.01f), 20u);
}

TEST_F(Palette, OnlyTheLastQueryIsRemembered)
{
    std::vector<std::vector<u8>> entries(256, {255, 255, 255});
    entries[5] = {255, 0, 0};
    entries[6] = {0, 255, 0};
    WriteFileBytes("Drovan.pal", PaletteBytes(entries));
    KVR_Colour* p = engine->GetPalette();

    EXPECT_EQ(engine->FindNearestPaletteIndex(1.0f, 0.0f, 0.0f), 5u);
    // Asked again, the answer is the remembered one: nothing is searched, so a change
    // of the table is not seen.
    p[7].Set(1.0f, 0.0f, 0.0f);
    p[5].Set(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(engine->FindNearestPaletteIndex(1.0f, 0.0f, 0.0f), 5u);
    // Another colour in between makes the next query search again.
    EXPECT_EQ(engine->FindNearestPaletteIndex(0.0f, 1.0f, 0.0f), 6u);
    EXPECT_EQ(engine->FindNearestPaletteIndex(1.0f, 0.0f, 0.0f), 7u);
}

TEST_F(Palette, ColourLookupsShareTheEngineSearchAndItsCache)
{
    std::vector<std::vector<u8>> entries(256, {255, 255, 255});
    entries[3] = {0, 0, 255};
    WriteFileBytes("Drovan.pal", PaletteBytes(entries));

    // A colour lookup is the first use that loads the table.
    KVR_Colour blue(0.0f, 0.0f, 1.0f);
    ASSERT_EQ(engine->m_palette, nullptr);
    EXPECT_EQ(blue.GetPaletteIndex(), 3u);
    ASSERT_NE(engine->m_palette, nullptr);
    blue.ResetPaletteIndex();

    KVR_Colour* p = engine->GetPalette();
    EXPECT_EQ(engine->FindNearestPaletteIndex(0.0f, 0.0f, 1.0f), 3u);
    p[3].Set(1.0f, 1.0f, 1.0f);  // unseen while the same query is asked
    EXPECT_EQ(blue.GetPaletteIndex(), 3u);
    EXPECT_EQ(KVR_FindNearestEnginePaletteIndex(0.0f, 0.0f, 1.0f), 3u);
    u8 argb[4] = {0, 0, 0, 255};
    EXPECT_EQ(PackPixel(argb, KVR_PIXELFORMAT_INDEX8), 3u);
    // And a query through a colour is the one the engine remembers next.
    p[9].Set(0.5f, 0.0f, 0.0f);
    EXPECT_EQ(KVR_Colour(0.5f, 0.0f, 0.0f).GetPaletteIndex(), 9u);
    p[9].Set(1.0f, 1.0f, 1.0f);
    EXPECT_EQ(engine->FindNearestPaletteIndex(0.5f, 0.0f, 0.0f), 9u);
}

TEST_F(Palette, ANewEngineSearchesItsOwnPalette)
{
    std::vector<std::vector<u8>> entries(256, {255, 255, 255});
    entries[5] = {255, 0, 0};
    WriteFileBytes("Drovan.pal", PaletteBytes(entries));
    EXPECT_EQ(engine->FindNearestPaletteIndex(1.0f, 0.0f, 0.0f), 5u);

    // The same question put to the next engine, whose palette differs, is searched there.
    delete engine;
    engine = new KVR_GraphicsEngine("files-again", nullptr);
    g_graphics_engine = engine;
    kvr_test::InstallCapture(engine);
    ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
    entries[5] = {255, 255, 255};
    entries[9] = {255, 0, 0};
    WriteFileBytes("Drovan.pal", PaletteBytes(entries));
    EXPECT_EQ(engine->FindNearestPaletteIndex(1.0f, 0.0f, 0.0f), 9u);
    ASSERT_NE(engine->m_palette, nullptr);
}

}  // namespace
}  // namespace files_test
