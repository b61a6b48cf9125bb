// The triangle fillers on small triangles: rows and columns covered, windings, shared
// edges, the rounding mode, texel addressing, keys, tints and blends, and input that must
// not take them outside the buffer or the texture.
#include <algorithm>
#include <cmath>
#include <limits>

#include "SoftwareSupport.h"

namespace software_test {
namespace {

// Covered pixels of a triangle whose edges are exact in binary: row y of
// ceil(top) .. ceil(bottom) - 1, columns ceil(left(y)) .. ceil(right(y)) - 1.
std::vector<std::pair<i32, i32>> Coverage(const KVR_TLVertex* v)
{
    std::vector<std::pair<i32, i32>> out;
    const double ymin = std::min({v[0].y, v[1].y, v[2].y}), ymax = std::max({v[0].y, v[1].y, v[2].y});
    for (i32 y = static_cast<i32>(std::ceil(ymin)); y < static_cast<i32>(std::ceil(ymax)); ++y) {
        double lo = 1e9, hi = -1e9;
        for (i32 i = 0; i < 3; ++i) {
            const KVR_TLVertex& a = v[i];
            const KVR_TLVertex& b = v[(i + 1) % 3];
            const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
            if (!(y >= y0 && y < y1)) continue;
            const double x = a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        for (i32 x = static_cast<i32>(std::ceil(lo)); x < static_cast<i32>(std::ceil(hi)); ++x)
            if (x >= 0 && x < 16) out.emplace_back(x, y);  // spans end at the row's ends
    }
    return out;
}

void Untextured(KVR_TLVertex a, KVR_TLVertex b, KVR_TLVertex c)
{
    KVR_TLVertex v[3] = {a, b, c};
    RoundingScope up(FE_UPWARD);
    DrawUntexturedPolygon(v);
}

TEST(UntexturedFiller, HorizontalTopEdgeCoversRowsAboveTheBottomVertexOnly)
{
    Frame f(12, 12);
    g_flat_colour = 0x107;
    Untextured(V(0, 0), V(10, 0), V(5, 10));
    // 1 / 10 rounds up, so the left edge's slope lies a hair above 0.5 and its even rows
    // start one column later; the right edge's rounds up onto -0.5 exactly.
    EXPECT_EQ(f.Picture(-2, 12),
              "............\n"
              "............\n"
              "##########..\n"
              ".#########..\n"
              "..#######...\n"
              "..#######...\n"
              "...#####....\n"
              "...#####....\n"
              "....###.....\n"
              "....###.....\n"
              ".....#......\n"
              ".....#......\n"
              "............\n"
              "............\n");
    EXPECT_EQ(f.Get(0, 0), 0x07);  // the low byte of the flat colour
    EXPECT_TRUE(f.CanariesIntact());
    g_flat_colour = 0;
}

TEST(UntexturedFiller, MatchesTheCoverageRuleInEveryWinding)
{
    const KVR_TLVertex cases[][3] = {
        // Heights of powers of two keep every edge exact in binary.
        {V(0, 0), V(8, 0), V(4, 8)},     {V(1.5f, 0.25f), V(12, 4.25f), V(3, 8.25f)}, {V(0, 0), V(16, 4), V(0, 8)},
        {V(2, 1), V(2.5f, 9), V(14, 9)}, {V(0.75f, 2), V(15.25f, 2), V(8, 2.5f)},     {V(3, 0), V(9, 16), V(-3, 16)},
    };
    const i32 order[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    g_flat_colour = 1;
    for (const auto& tri : cases) {
        std::vector<std::pair<i32, i32>> want = Coverage(tri);
        std::sort(want.begin(), want.end());
        for (const auto& o : order) {
            Frame f(16, 16);
            Untextured(tri[o[0]], tri[o[1]], tri[o[2]]);
            std::vector<std::pair<i32, i32>> got;
            for (i32 y = -2; y < 18; ++y)
                for (i32 x = 0; x < 16; ++x)
                    if (f.Get(x, y)) got.emplace_back(x, y);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << tri[0].x << "," << tri[0].y << " order " << o[0] << o[1] << o[2];
        }
    }
    g_flat_colour = 0;
}

TEST(UntexturedFiller, TrianglesSharingAnEdgeWriteEachPixelOnce)
{
    // Each triangle adds one through the additive table of a counting palette.
    Frame f(12, 12);
    for (i32 a = 0; a < 256; ++a)
        for (i32 b = 0; b < 256; ++b) g_additive_table[a * 256 + b] = static_cast<u8>(a + 1);
    Level tex(2, 2, [](i32, i32) { return 9; });
    g_key = 0;
    KVR_TLVertex t1[3] = {V(0, 0), V(8, 0), V(8, 8)};
    KVR_TLVertex t2[3] = {V(0, 0), V(8, 8), V(0, 8)};
    KVR_TLVertex t3[3] = {V(8, 0), V(11, 4), V(8, 8)};
    {
        RoundingScope up(FE_UPWARD);
        DrawAdditiveTexturedPolygon(t1);
        DrawAdditiveTexturedPolygon(t2);
        DrawAdditiveTexturedPolygon(t3);
    }
    for (i32 y = 0; y < 8; ++y)
        for (i32 x = 0; x < 8; ++x) EXPECT_EQ(f.Get(x, y), 1) << x << "," << y;
    EXPECT_EQ(f.Get(8, 3), 1);
    EXPECT_EQ(f.Get(0, 8), 0);
}

TEST(UntexturedFiller, TheRoundingModeDecidesTheEdges)
{
    g_flat_colour = 1;
    Frame up(12, 12);
    Untextured(V(0, 0.5f), V(10, 0.5f), V(5, 10.5f));
    const std::string ceiling = up.Picture(-2, 12);
    Frame nearest(12, 12);
    {
        KVR_TLVertex v[3] = {V(0, 0.5f), V(10, 0.5f), V(5, 10.5f)};
        RoundingScope mode(FE_TONEAREST);
        DrawUntexturedPolygon(v);
    }
    EXPECT_NE(nearest.Picture(-2, 12), ceiling);
    // Under the ceiling the first row is row 1 (ceil(0.5)), the last row 10.
    EXPECT_EQ(up.Get(2, 0), 0);
    EXPECT_EQ(up.Get(2, 1), 1);
    EXPECT_EQ(up.Get(5, 10), 1);
    EXPECT_EQ(up.Get(5, 11), 0);
    g_flat_colour = 0;
}

TEST(UntexturedFiller, DegenerateAndLongSpans)
{
    g_flat_colour = 3;
    Frame f(64, 8);
    Untextured(V(0, 0.2f), V(30, 0.7f), V(50, 0.9f));  // one ceiling row for all: nothing
    Untextured(V(3.1f, 2), V(3.3f, 2), V(3.2f, 7));    // columns round to one: nothing
    for (i32 y = -2; y < 10; ++y)
        for (i32 x = 0; x < 64; ++x) ASSERT_EQ(f.Get(x, y), 0);
    Untextured(V(1, 3), V(62, 3), V(1, 5));  // spans of 61 and 31 pixels
    for (i32 x = 1; x < 62; ++x) EXPECT_EQ(f.Get(x, 3), 3) << x;
    EXPECT_EQ(f.Get(0, 3), 0);
    EXPECT_EQ(f.Get(62, 3), 0);
    for (i32 x = 1; x < 32; ++x) EXPECT_EQ(f.Get(x, 4), 3) << x;
    EXPECT_EQ(f.Get(32, 4), 0);
    g_flat_colour = 0;
}

TEST(UntexturedFiller, InputOutsideTheBufferStaysInsideIt)
{
    g_flat_colour = 5;
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    const KVR_TLVertex cases[][3] = {
        {V(-40, -50), V(90, 3), V(8, 400)},                         // wider and taller than the buffer
        {V(nan, 0), V(4, 4), V(0, 4)},                              // not a number
        {V(0, -inf), V(4, 4), V(0, 4)},                             // infinite
        {V(0, 1e30f), V(4, 4), V(0, 4)},                            // huge
        {V(200000, 200000), V(200004, 200000), V(200000, 200004)},  // below the old search start
    };
    for (const auto& tri : cases) {
        Frame f(16, 16);
        Untextured(tri[0], tri[1], tri[2]);
        EXPECT_TRUE(f.CanariesIntact());
    }
    Frame f(16, 16);
    Untextured(V(-40, -50), V(90, 3), V(8, 400));
    EXPECT_EQ(f.Get(8, -2), 5);  // the guard rows are part of the buffer
    EXPECT_EQ(f.Get(8, 17), 5);
    g_frame_buffer = nullptr;  // nothing locked: nothing drawn, no crash
    Untextured(V(0, 0), V(4, 0), V(0, 4));
    g_flat_colour = 0;
}

// ---- textured ----

// A 9 x 9 texture, texel (c, r) = 16 r + c + 1, and a triangle whose pixel (x, y) samples
// texel (x, y): u = x / 8, v = y / 8.
class Textured : public ::testing::Test {
protected:
    void SetUp() override { UseSyntheticTables(); }
    void Draw(void (*filler)(KVR_TLVertex*), u32 colour = 0)
    {
        v[0] = V(0, 0, 0, 0, colour);
        v[1] = V(9, 0, 9.0f / 8.0f, 0, colour);
        v[2] = V(0, 9, 0, 9.0f / 8.0f, colour);
        RoundingScope up(FE_UPWARD);
        filler(v);
    }
    Frame frame{12, 12};
    Level level{9, 9, [](i32 c, i32 r) { return 16 * r + c + 1; }};
    KVR_TLVertex v[3];
};

TEST_F(Textured, UnlitTintsEveryTexelKeyOrNotAndScalesTheVertices)
{
    g_key = static_cast<u8>(16 * 2 + 3 + 1);  // texel (3, 2)
    Draw(DrawUnlitTexturedPolygon, 0xFF000004);
    for (i32 y = 0; y < 9; ++y)
        for (i32 x = 0; x < 9; ++x) {
            const bool covered = x + y < 9;
            EXPECT_EQ(frame.Get(x, y), covered ? ModulateEntry(4, level.Texel(x, y)) : 0) << x << "," << y;
        }
    EXPECT_EQ(v[1].u, 9.0f / 8.0f * 8 * 65536);
    EXPECT_EQ(v[2].v, 9.0f / 8.0f * 8 * 65536);
    EXPECT_EQ(v[0].u, 0.0f);
    EXPECT_TRUE(frame.CanariesIntact());
}

TEST_F(Textured, KeyedAdditiveAndTranslucentSkipTheKeyAndIndexTheirTables)
{
    struct Case {
        void (*filler)(KVR_TLVertex*);
        u8 (*expected)(u8 destination, u8 texel);
    };
    const Case cases[] = {
        {DrawKeyedTexturedPolygon, [](u8, u8 t) { return ModulateEntry(6, t); }},
        {DrawAdditiveTexturedPolygon, [](u8 d, u8 t) { return AdditiveEntry(d, ModulateEntry(6, t)); }},
        {DrawTranslucentTexturedPolygon, [](u8 d, u8 t) { return TranslucencyEntry(t, d); }},
    };
    const u8 key = static_cast<u8>(16 * 1 + 2 + 1);  // texel (2, 1)
    for (const Case& c : cases) {
        frame.Clear(40);
        g_key = key;
        Draw(c.filler, 6);
        for (i32 y = 0; y < 9; ++y)
            for (i32 x = 0; x + y < 9; ++x) {
                const u8 t = level.Texel(x, y);
                EXPECT_EQ(frame.Get(x, y), t == key ? 40 : c.expected(40, t)) << x << "," << y;
            }
        EXPECT_EQ(frame.Get(2, 1), 40);
    }
}

TEST_F(Textured, UOfOneSamplesTheLastColumnAndOnlyVertexZeroTints)
{
    // A 64-texel row: u = 1 is column 63.
    Level wide(64, 1, [](i32 c, i32) { return c == 63 ? 200 : 1; });
    KVR_TLVertex t[3] = {V(0, 0, 1.0f, 0, 2), V(4, 0, 1.0f, 0, 9), V(0, 4, 1.0f, 0, 30)};
    {
        RoundingScope up(FE_UPWARD);
        DrawUnlitTexturedPolygon(t);
    }
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x + y < 4; ++x) EXPECT_EQ(frame.Get(x, y), ModulateEntry(2, 200)) << x << "," << y;
}

TEST_F(Textured, CoordinatesFarOutsideTheLevelReadOnlyInsideIt)
{
    // Exactly sized texels: ASan sees any read outside them.
    Level small(3, 3, [](i32 c, i32 r) { return 10 * r + c + 1; });
    const f32 far[][2] = {{-7.0f, 5.0f}, {40.0f, -3.0f}, {1e9f, 1e9f}, {-1e9f, 0.5f}};
    for (const auto& uv : far) {
        KVR_TLVertex t[3] = {V(0, 0, uv[0], uv[1]), V(10, 0, -uv[0], uv[1]), V(0, 10, uv[1], -uv[0])};
        RoundingScope up(FE_UPWARD);
        DrawUnlitTexturedPolygon(t);
    }
    for (i32 y = 0; y < 10; ++y)
        for (i32 x = 0; x + y < 10; ++x) {
            const u8 p = frame.Get(x, y);
            bool found = false;
            for (i32 r = 0; r < 3; ++r)
                for (i32 c = 0; c < 3; ++c) found = found || p == ModulateEntry(0, 10 * r + c + 1);
            EXPECT_TRUE(found) << x << "," << y;
        }
    EXPECT_TRUE(frame.CanariesIntact());
}

TEST_F(Textured, WithoutATextureNothingIsDrawnOrScaled)
{
    g_texture_texels = nullptr;
    Messages().Clear();
    for (auto filler : {DrawUnlitTexturedPolygon, DrawKeyedTexturedPolygon, DrawAdditiveTexturedPolygon,
                        DrawTranslucentTexturedPolygon}) {
        Draw(filler);
        EXPECT_EQ(v[1].u, 9.0f / 8.0f);
    }
    for (i32 y = 0; y < 9; ++y)
        for (i32 x = 0; x < 9; ++x) ASSERT_EQ(frame.Get(x, y), 0);
}

TEST_F(Textured, FlatRowsStillScaleAndTheFillerTableIsInOrder)
{
    KVR_TLVertex t[3] = {V(0, 0.25f, 0.5f, 0.5f), V(5, 0.5f, 1, 1), V(2, 0.75f, 0, 0)};
    {
        RoundingScope up(FE_UPWARD);
        DrawKeyedTexturedPolygon(t);
    }
    EXPECT_EQ(t[0].u, 0.5f * 8 * 65536);
    EXPECT_EQ(t[1].v, 8.0f * 65536);
    for (i32 x = 0; x < 12; ++x) EXPECT_EQ(frame.Get(x, 0), 0);
    EXPECT_EQ(g_polygon_fillers[0], DrawTranslucentTexturedPolygon);
    EXPECT_EQ(g_polygon_fillers[1], DrawAdditiveTexturedPolygon);
    EXPECT_EQ(g_polygon_fillers[2], DrawKeyedTexturedPolygon);
    EXPECT_EQ(g_polygon_fillers[3], DrawUnlitTexturedPolygon);
}

}  // namespace
}  // namespace software_test
