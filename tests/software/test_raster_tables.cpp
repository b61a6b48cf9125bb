// Colour tables from a fixture palette, line drawers and sprite blitters against their
// per-pixel rules.
#include <cmath>
#include <limits>

#include "SoftwareSupport.h"

namespace software_test {
namespace {

// The engine's nearest-colour rule, written out over the fixture palette.
u8 NearestFixture(f32 r, f32 g, f32 b)
{
    i32 best = 0;
    f32 best_d = 1e6f;
    for (i32 i = 0; i < 256; ++i) {
        const KVR_Colour c = FixtureColour(i);
        const f32 d = (c.r - r) * (c.r - r) + (c.g - g) * (c.g - g) + (c.b - b) * (c.b - b);
        // The strict comparison keeps the lowest index when two entries are equally near, so a
        // table builder that settles ties differently would fail here.
        if (d < best_d) best_d = d, best = i;
    }
    return static_cast<u8>(best);
}

using Tables = EngineTest;

TEST_F(Tables, AreBuiltFromThePaletteOverEveryEntry)
{
    BuildColourTables();
    // P supplies the colours to combine, while NearestFixture searches FixtureColour, so the
    // expectations hold only while the engine's palette is the fixture's.
    const KVR_Colour* P = engine->GetPalette();
    // Row and column 255 are built like every other one: white keeps its colour.
    const i32 samples[][2] = {{0, 0}, {1, 2}, {17, 200}, {255, 0}, {0, 255}, {255, 255}, {254, 255}, {128, 64}};
    for (const auto& s : samples) {
        const i32 a = s[0], b = s[1];
        SCOPED_TRACE(testing::Message() << a << "," << b);
        // A sum of two channels can pass 1, and it is held to 1 before the nearest entry is
        // searched for: 0.75 + 0.5 is looked up as 1, not 1.25.
        auto sat = [](f32 x) { return x < 0 ? 0.0f : (x > 1 ? 1.0f : x); };
        // Entries lie at row * 256 + column, so the sample {17, 200} reads entry 4552. The order
        // matters for translucency, where the column's colour weighs 0.65 and the row's 0.35; the
        // samples with a different from b would show a swap.
        EXPECT_EQ(g_additive_table[a * 256 + b],
                  NearestFixture(sat(P[b].r + P[a].r), sat(P[b].g + P[a].g), sat(P[b].b + P[a].b)));
        EXPECT_EQ(g_modulate_table[a * 256 + b], NearestFixture(P[b].r * P[a].r, P[b].g * P[a].g, P[b].b * P[a].b));
        EXPECT_EQ(g_translucency_table[a * 256 + b],
                  NearestFixture(0.65f * P[b].r + 0.35f * P[a].r, 0.65f * P[b].g + 0.35f * P[a].g,
                                 0.65f * P[b].b + 0.35f * P[a].b));
    }
    for (i32 x = 0; x < 256; ++x) {
        EXPECT_EQ(g_modulate_table[255 * 256 + x], x);  // white x colour = colour
        EXPECT_EQ(g_modulate_table[x * 256 + 255], x);
        EXPECT_EQ(g_additive_table[x * 256 + 0], x);  // colour + black = colour
        EXPECT_EQ(g_additive_table[255 * 256 + x], 255);
        EXPECT_EQ(g_translucency_table[x * 256 + x], x);  // all entries distinct
        EXPECT_EQ(g_shade_table[x], 0);                   // row 0 is black
        EXPECT_EQ(g_shade_table[31 * 256 + x],
                  NearestFixture(31 * (P[x].r * 0.03125f), 31 * (P[x].g * 0.03125f), 31 * (P[x].b * 0.03125f)));
        EXPECT_EQ(g_shade_table[(32 + 77) * 256 + x], 77);  // flat rows
    }
    // Both arguments go beyond a byte and are expected to wrap: 261 selects flat row 5, which is
    // row 37 of the whole table, and 0x1F3 is stored as 0xF3.
    SetShadeFlatRow(256 + 5, 0x1F3);
    EXPECT_EQ(g_shade_table[(32 + 5) * 256 + 9], 0xF3);
}

// Opacities outside [0, 1] are held to it, and one that is not a number counts as 0: at 1
// every entry is its column's colour, at 0 its row's (the fixture's entries all differ).
TEST_F(Tables, TranslucencyOpacityIsHeldToTheUnitRange)
{
    constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN(), kInf = std::numeric_limits<f32>::infinity();
    const struct {
        f32 alpha;
        bool column;
    } cases[] = {{2.0f, true},   {kInf, true},  {1.0f, true},  {-1.0f, false},
                 {-kInf, false}, {kNaN, false}, {-kNaN, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha);
        BuildTranslucencyTable(c.alpha);
        // Mismatches are counted so that a bad table gives one failure for each opacity instead of
        // up to 65536.
        i32 wrong = 0;
        for (i32 a = 0; a < 256; ++a)
            for (i32 b = 0; b < 256; ++b) wrong += g_translucency_table[a * 256 + b] != (c.column ? b : a);
        EXPECT_EQ(wrong, 0);
    }
}

// ---- lines ----

TEST(LineDrawers, BresenhamPixelsAsATable)
{
    struct Case {
        i32 a, b, sx, sy;
        std::vector<std::pair<i32, i32>> pixels;
    };
    // The end pixel is left out, so {0, 0} draws nothing. For {3, 1} the error starts at 2 * 1 - 3
    // = -1, giving a straight step to (1, 0); it is then 1, giving a diagonal step to (2, 1), the
    // third and last pixel. For {2, 1} it starts at 0, which already counts as diagonal.
    const Case cases[] = {
        {3, 1, 1, 1, {{0, 0}, {1, 0}, {2, 1}}},
        {2, 1, 1, 1, {{0, 0}, {1, 1}}},
        {3, 3, 1, 1, {{0, 0}, {1, 1}, {2, 2}}},
        {1, 4, 1, 1, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {0, 0, 1, 1, {}},
        {4, 0, -1, 1, {{0, 0}, {-1, 0}, {-2, 0}, {-3, 0}}},
        {0, 2, 1, -1, {{0, 0}, {0, -1}}},
    };
    for (const Case& c : cases) {
        Frame f(16, 16);
        // Starting at the centre leaves room for steps of either sign. The vertical step is passed
        // in bytes, hence the sign times the pitch.
        DrawLine8(f.At(8, 8), c.a, c.b, c.sx, c.sy * f.pitch(), 9);
        std::vector<std::pair<i32, i32>> got;
        for (i32 y = 0; y < 16; ++y)
            for (i32 x = 0; x < 16; ++x)
                if (f.Get(x, y)) got.emplace_back(x - 8, y - 8);
        std::vector<std::pair<i32, i32>> want = c.pixels;
        // The frame is scanned by rows, then columns, while the cases list pixels in drawing
        // order. A line going up, such as {0, 2, 1, -1}, would otherwise compare unequal.
        std::sort(want.begin(), want.end(),
                  [](auto p, auto q) { return p.second != q.second ? p.second < q.second : p.first < q.first; });
        EXPECT_EQ(got, want) << c.a << " " << c.b;
        EXPECT_TRUE(f.CanariesIntact());
    }
}

TEST(LineDrawers, AdditiveReadsTheLineColourAsTheRow)
{
    UseSyntheticTables();
    Frame f(8, 8);
    f.Clear(20);
    DrawAdditiveLine(f.At(0, 0), 3, 0, 1, f.pitch(), 7);
    EXPECT_EQ(f.Get(0, 0), AdditiveEntry(7, 20));
    EXPECT_EQ(f.Get(2, 0), AdditiveEntry(7, 20));
    // Three pixels from column 0 end at column 2, so the end column keeps the background.
    EXPECT_EQ(f.Get(3, 0), 20);
}

// ---- unscaled blitters ----

TEST(Blitters, UnscaledAtEveryWidthFollowThePerPixelRule)
{
    UseSyntheticTables();
    g_key = 5;
    g_key4 = 0x05050505u;
    // Source rows mixing whole key groups, single keys and texels.
    auto texel = [](i32 c, i32 r) { return ((c / 4) % 2 == 1 && r == 0) || (c + r) % 3 == 0 ? 5 : 10 + c + 20 * r; };
    // Widths 1 to 9 cover less than one group of four, whole groups, and groups with every
    // remainder: 9 is 4 + 4 + 1. In row 0 columns 4 to 7 are all key; elsewhere every third texel
    // is.
    for (i32 width = 1; width <= 9; ++width) {
        for (bool silhouette : {false, true}) {
            Level src(12, 3, texel);
            Frame f(12, 4);
            f.Clear(99);
            std::vector<u8> s(12 * 3);
            for (i32 r = 0; r < 3; ++r)
                for (i32 c = 0; c < 12; ++c) s[static_cast<size_t>(r * 12 + c)] = static_cast<u8>(texel(c, r));
            (silhouette ? BlitSpriteSilhouette : BlitSpriteKeyed)(f.At(1, 0), s.data(), width, 3, f.pitch(), 12, 4);
            for (i32 r = 0; r < 4; ++r)
                for (i32 x = 0; x < 12; ++x) {
                    // The sprite starts at column 1 and is three rows high, so column 0, the
                    // columns past its width and row 3 must keep 99.
                    const i32 c = x - 1;
                    u8 want = 99;
                    if (r < 3 && c >= 0 && c < width && texel(c, r) != 5)
                        want = silhouette ? 4 : ModulateEntry(4, texel(c, r));
                    EXPECT_EQ(f.Get(x, r), want)
                        << "width " << width << " silhouette " << silhouette << " at " << x << "," << r;
                }
        }
    }
}

// ---- scaled blitters ----

class Scaled : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSyntheticTables();
        // The texels below run from 1 to 128, so none equals the key and each value names one
        // position.
        g_key = 0;
        for (i32 r = 0; r < 8; ++r)
            for (i32 c = 0; c < 16; ++c) texels[static_cast<size_t>(r * 16 + c)] = static_cast<u8>(1 + c + 16 * r);
        blit.destination = frame.At(0, 0);
        blit.texels = texels.data();
        blit.pitch = frame.pitch();
        blit.stride = 16;
    }
    // The source column and row a destination pixel shows under the keyed blitter.
    std::pair<i32, i32> Source(i32 x, i32 y)
    {
        // Undoes the tint by searching row 2 of the modulate table, so it suits only blits drawn
        // with colour 2. Texel 36 gives 35 % 16 = 3 and 35 / 16 = 2, column 3 of row 2.
        const u8 p = frame.Get(x, y);
        for (i32 t = 0; t < 256; ++t)
            if (ModulateEntry(2, t) == p) return {(t - 1) % 16, (t - 1) / 16};
        return {-1, -1};
    }
    Frame frame{20, 12};
    std::vector<u8> texels = std::vector<u8>(16 * 8);
    KVR_ScaledBlit blit{};
};

TEST_F(Scaled, ColumnsAndRowsFollowTheStepsAndLeadIns)
{
    blit.width = 4, blit.height = 3, blit.source_x = 3, blit.source_y = 2;
    // Steps are 16.16 fixed point: 32768 is half a texel, so each source column covers two pixels,
    // and 65536 is one whole row.
    blit.step_x = 32768, blit.step_y = 65536;
    BlitSpriteKeyedScaled(&blit, 2);
    EXPECT_EQ(Source(0, 0), std::make_pair(3, 2));
    EXPECT_EQ(Source(1, 0), std::make_pair(3, 2));
    EXPECT_EQ(Source(2, 0), std::make_pair(4, 2));
    EXPECT_EQ(Source(3, 1), std::make_pair(4, 3));
    EXPECT_EQ(frame.Get(4, 0), 0);

    frame.Clear(0);
    // The lead-in counts destination pixels already stepped over, and the source origin (3, 2)
    // carries over from above. Row 0 is 1 * 1.5 rows down, cut to 1, and row 1 is 2 * 1.5 = 3
    // down.
    blit.width = 2, blit.height = 2, blit.lead_in_x = 1, blit.lead_in_y = 1;
    blit.step_x = 2 * 65536, blit.step_y = 3 * 32768;  // 1.5 rows per row
    BlitSpriteKeyedScaled(&blit, 2);
    EXPECT_EQ(Source(0, 0), std::make_pair(3 + 2, 2 + 1));
    EXPECT_EQ(Source(1, 0), std::make_pair(3 + 4, 2 + 1));
    EXPECT_EQ(Source(0, 1), std::make_pair(3 + 2, 2 + 3));
}

TEST_F(Scaled, SamplesStayInTheSourceRectangleAndBadWidthsDrawNothing)
{
    // A downscale by 2 with its lead-in: the last column would read past the rectangle.
    blit.width = 4, blit.height = 4, blit.source_x = 2, blit.source_y = 1;
    blit.source_width = 7, blit.source_height = 6;
    blit.lead_in_x = 2, blit.lead_in_y = 2, blit.step_x = 2 * 65536, blit.step_y = 2 * 65536;
    BlitSpriteKeyedScaled(&blit, 2);
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 4; ++x) {
            const auto s = Source(x, y);
            EXPECT_GE(s.first, 2);
            EXPECT_LE(s.first, 2 + 6);
            EXPECT_GE(s.second, 1);
            EXPECT_LE(s.second, 1 + 5);
        }
    // Unlimited, the last pixel would sample (2 + 3) * 2 = 10 texels in from the origin both ways;
    // it is held to the rectangle's last column, 6, and last row, 5.
    EXPECT_EQ(Source(3, 3), std::make_pair(2 + 6, 1 + 5));
    frame.Clear(0);
    // The other fields keep their valid values from the blit above, so the width alone must stop
    // the drawing.
    for (i32 w : {0, -3, KVR_BLIT_COLUMNS + 1}) {
        blit.width = w;
        BlitSpriteKeyedScaled(&blit, 2);
        BlitSpriteAdditiveScaled(&blit, 2);
    }
    EXPECT_TRUE(frame.CanariesIntact());
    for (i32 x = 0; x < 20; ++x) EXPECT_EQ(frame.Get(x, 0), 0);
}

TEST_F(Scaled, AdditiveBlendsTheTintedTexelOverTheDestinationAndSkipsTheKey)
{
    frame.Clear(30);
    g_key = static_cast<u8>(1 + 1 + 0);  // texel (1, 0)
    blit.width = 3, blit.height = 1, blit.step_x = 65536, blit.step_y = 65536;
    BlitSpriteAdditiveScaled(&blit, 2);
    // Two lookups: the texel is tinted through the modulate table, then the result is the column
    // and the destination the row. DrawAdditiveLine has it the other way round, with the
    // destination as the column.
    EXPECT_EQ(frame.Get(0, 0), AdditiveEntry(30, ModulateEntry(2, 1)));
    EXPECT_EQ(frame.Get(1, 0), 30);
    EXPECT_EQ(frame.Get(2, 0), AdditiveEntry(30, ModulateEntry(2, 3)));
}

}  // namespace
}  // namespace software_test
