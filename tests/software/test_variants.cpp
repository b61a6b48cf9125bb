// The rasterizer variants, each reached through the name table: texel addressing at the
// ends of the level on exactly sized buffers, spans of 1, 16 and 17 pixels, the division
// once per 16 pixels, shading, keys, blends, the blitters and the reciprocal table.
#include <algorithm>
#include <cfenv>
#include <iterator>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "VariantsSupport.h"

namespace software_test {
namespace {

constexpr u8 kBackground = 40;
constexpr u32 kFlat = 22;

// Texels of the test levels: never 0 and never 255.
u8 TexelValue(i32 c, i32 r) { return static_cast<u8>((c * 5 + r * 11) % 250 + 1); }

// What a member writes for texel t over destination d at shade row `row`.
u8 Written(const FillerModel& m, u8 t, u8 d, i32 row)
{
    switch (m.output) {
    case Output::Shade: return ShadeEntry(row, t);
    case Output::Texel: return t;
    case Output::Additive: return AdditiveEntry(t, d);
    case Output::Translucent: return TranslucencyEntry(t, d);
    case Output::FlatAdditive: return AdditiveEntry(kFlat, d);
    case Output::FlatShade: return ShadeEntry(row, kFlat);
    }
    return 0;
}

// The texel a member samples at the constant coordinates (u, v) of a w x h level.
u8 ConstantTexel(const FillerModel& m, i32 w, i32 h, f32 u, f32 v)
{
    const i32 U = static_cast<i32>(u * static_cast<f32>(m.full_size ? w : w - 1));
    const i32 V = static_cast<i32>(v * static_cast<f32>(m.full_size ? h : h - 1));
    switch (m.addressing) {
    case Addressing::Wrapped: return TexelValue(U & (w - 1), V & (h - 1));
    case Addressing::Transposed: return TexelValue(std::min(V & (h - 1), w - 1), std::min(U & (w - 1), h - 1));
    default: return TexelValue(std::min(U, w - 1), std::min(V, h - 1));
    }
}

// The level each member is drawn from: fixed-width members get a level of their width.
void LevelSizeFor(const FillerModel& m, i32& w, i32& h)
{
    w = m.addressing == Addressing::Fixed ? m.fixed_width : 8;
    h = m.addressing == Addressing::Fixed ? 2 : 4;
}

class Variants : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSyntheticTables();
        UseSyntheticShadeTable();
        g_flat_colour = kFlat;
        g_key = 0;
    }
    void TearDown() override { g_flat_colour = 0; }
};

// ---- the name table ----

TEST(VariantTable, FindsEveryMemberByNameWithOnlyThePointerOfItsKind)
{
    std::set<KVR_PolygonFiller> fillers;
    for (const FillerModel& m : kFillerModels) {
        const KVR_RasterizerVariant* v = KVR_FindRasterizerVariant(m.name);
        ASSERT_NE(v, nullptr) << m.name;
        EXPECT_STREQ(v->name, m.name);
        EXPECT_EQ(v->kind, KVR_RasterizerVariantKind::Filler) << m.name;
        EXPECT_NE(v->filler, nullptr);
        EXPECT_EQ(v->blitter, nullptr);
        EXPECT_EQ(v->scaled_blitter, nullptr);
        EXPECT_EQ(v->routine, nullptr);
        fillers.insert(v->filler);
    }
    EXPECT_EQ(fillers.size(), std::size(kFillerModels));  // no two names share a filler
    EXPECT_EQ(FillerNamed("DrawPerspectiveShadedTransposedPolygon"), DrawPerspectiveShadedTransposedPolygon);
    EXPECT_EQ(FillerNamed("DrawUntexturedShadedPolygon"), DrawUntexturedShadedPolygon);

    const KVR_RasterizerVariant* t = KVR_FindRasterizerVariant("BlitSpriteTranslucent");
    const KVR_RasterizerVariant* a = KVR_FindRasterizerVariant("BlitSpriteAdditive");
    const KVR_RasterizerVariant* s = KVR_FindRasterizerVariant("BlitSpriteTranslucentScaled");
    ASSERT_TRUE(t && a && s);
    EXPECT_EQ(t->kind, KVR_RasterizerVariantKind::Blitter);
    EXPECT_EQ(t->blitter, BlitSpriteTranslucent);
    EXPECT_EQ(a->blitter, BlitSpriteAdditive);
    EXPECT_EQ(s->kind, KVR_RasterizerVariantKind::ScaledBlitter);
    EXPECT_EQ(s->scaled_blitter, BlitSpriteTranslucentScaled);
    EXPECT_EQ(t->filler, nullptr);
    EXPECT_EQ(s->blitter, nullptr);
    for (const char* name :
         {"BuildReciprocalTable", "EmptyPerspectiveRoutine", "EmptyAffineRoutine", "EmptyLineRoutine"}) {
        const KVR_RasterizerVariant* r = KVR_FindRasterizerVariant(name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->kind, KVR_RasterizerVariantKind::Routine);
        EXPECT_NE(r->routine, nullptr);
    }

    // Live fillers, other spellings and nothing at all are not variants.
    for (const char* name : {"DrawUnlitTexturedPolygon", "drawperspectiveshadedpolygon", "DrawPerspectiveShaded", ""})
        EXPECT_EQ(KVR_FindRasterizerVariant(name), nullptr) << name;
    EXPECT_EQ(KVR_FindRasterizerVariant(nullptr), nullptr);

    i32 count = 0;
    const KVR_RasterizerVariant* all = KVR_RasterizerVariants(&count);
    ASSERT_EQ(count, static_cast<i32>(std::size(kFillerModels)) + 3 + 4);
    std::set<std::string> names;
    for (i32 i = 0; i < count; ++i) {
        names.insert(all[i].name);
        EXPECT_EQ(KVR_FindRasterizerVariant(all[i].name), &all[i]);
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(count));
}

TEST(VariantTable, RoutinesRunThroughTheTable)
{
    std::fill(g_reciprocal_table, g_reciprocal_table + KVR_RECIPROCAL_TABLE, -1.0f);
    KVR_FindRasterizerVariant("BuildReciprocalTable")->routine();
    EXPECT_EQ(g_reciprocal_table[0], 1.0f);
    EXPECT_EQ(g_reciprocal_table[4], 0.25f);
    // The empty routines leave the frame and the tables as they are.
    Frame f(4, 4, 0, 0);
    f.Clear(9);
    for (const char* name : {"EmptyPerspectiveRoutine", "EmptyAffineRoutine", "EmptyLineRoutine"})
        KVR_FindRasterizerVariant(name)->routine();
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 4; ++x) EXPECT_EQ(f.Get(x, y), 9);
    EXPECT_EQ(g_reciprocal_table[4], 0.25f);
}

// ---- fillers ----

TEST_F(Variants, EveryFillerAtUAndVOfZeroAndOneReadsInsideExactLevels)
{
    // Frame and level exactly their size: any read or write past them is an ASan error.
    for (const FillerModel& m : kFillerModels) {
        const KVR_PolygonFiller filler = FillerNamed(m.name);
        ASSERT_NE(filler, nullptr) << m.name;
        i32 w, h;
        LevelSizeFor(m, w, h);
        Level level(w, h, TexelValue);
        for (f32 u : {0.0f, 1.0f})
            for (f32 v : {0.0f, 1.0f})
                for (f32 c : {1.0f, 0.0f}) {
                    SCOPED_TRACE(testing::Message() << m.name << " u " << u << " v " << v << " c " << c);
                    Frame f(8, 4, 0, 0);
                    f.Clear(kBackground);
                    KVR_TLVertex t[3] = {PV(0, 0, 1, u, v, c), PV(8, 0, 1, u, v, c), PV(0, 4, 1, u, v, c)};
                    Fill(filler, t);
                    const i32 row = c == 1.0f ? 0 : 31;  // 1.0 is the lightest row, 0.0 the darkest
                    const u8 texel = m.mapping == Mapping::Untextured ? 0 : ConstantTexel(m, w, h, u, v);
                    for (i32 y = 0; y < 4; ++y)
                        for (i32 x = 0; x < 8; ++x) {
                            const bool covered = x < 8 - 2 * y;
                            ASSERT_EQ(f.Get(x, y), covered ? Written(m, texel, kBackground, row) : kBackground)
                                << x << "," << y;
                        }
                    // The records are rescaled in place; shaded members leave their offset there.
                    if (m.mapping != Mapping::Untextured) {
                        const f32 scale = static_cast<f32>(m.full_size ? w : w - 1) *
                            (m.mapping == Mapping::Affine ? 65536.0f : 1.0f);
                        EXPECT_EQ(t[1].u, u * scale);
                    }
                    const f32 offset = (1.0f - c) * 7936.0f * (m.mapping == Mapping::Untextured ? 256.0f : 1.0f);
                    EXPECT_EQ(std::bit_cast<f32>(t[2].colour), m.shading == Shading::Gouraud ? offset : c);
                }
    }
}

TEST_F(Variants, SpansOfOneSixteenAndSeventeenPixels)
{
    // Texel (c, r) = c + r + 1 of a 32 x 32 level, and a one-row triangle at v = 0 whose
    // pixel x samples column 5 + x (the row, for the transposed member).
    Level level(32, 32, [](i32 c, i32 r) { return c + r + 1; });
    for (const FillerModel& m : kFillerModels) {
        if (m.mapping != Mapping::Perspective) continue;
        const f32 scale = m.full_size ? 32.0f : 31.0f;
        for (i32 n : {1, 16, 17}) {
            SCOPED_TRACE(testing::Message() << m.name << " span " << n);
            Frame f(18, 1, 0, 0);
            const f32 u0 = 5.0f / scale, u1 = static_cast<f32>(5 + n) / scale;
            KVR_TLVertex t[3] = {PV(0, 0, 1, u0, 0), PV(static_cast<f32>(n), 0, 1, u1, 0), PV(0, 1, 1, u0, 0)};
            Fill(FillerNamed(m.name), t);
            for (i32 x = 0; x < 18; ++x) {
                // Inside a whole block of 16 the doubled members write pairs; the last
                // block and the last pixel are sampled singly.
                const i32 column = 5 + (m.doubled && n > 16 && x < 16 ? x & ~1 : x);
                EXPECT_EQ(f.Get(x, 0), x < n ? Written(m, static_cast<u8>(column + 1), 0, 0) : 0) << x;
            }
        }
    }
}

TEST_F(Variants, PerspectiveMembersDivideOncePerSixteenPixels)
{
    // z runs from 1 to 3 over 32 pixels while the texel column runs from 0 to 30.
    Level level(32, 1, [](i32 c, i32) { return c + 1; });
    Frame f(32, 1, 0, 0);
    KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0), PV(32, 0, 3, 90.0f / 32.0f, 0), PV(0, 1, 1, 0, 0)};
    Fill(FillerNamed("DrawPerspectiveWrappedPolygon"), t);
    EXPECT_EQ(f.Get(0, 0), 1);        // column 0
    EXPECT_EQ(f.Get(16, 0), 22 + 1);  // the divided value at the block's end: 45 / 2 = 22.5 (affine: 15)
    EXPECT_EQ(f.Get(8, 0), 11 + 1);   // linear inside the block: 22.5 / 2 (exact perspective: 15)
    EXPECT_EQ(f.Get(31, 0), 29 + 1);  // 87.1875 / 2.9375, through the last block's reciprocal
}

TEST_F(Variants, GouraudShadeRunsAcrossTheSpanAndWrapsInSixteenBits)
{
    Level level(1, 1, [](i32, i32) { return 9; });
    {
        // c from 1.0 to 0.0 over 16 pixels: the offset climbs by 7936 / 16 = 496 a pixel.
        Frame f(16, 1, 0, 0);
        KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0, 1.0f), PV(16, 0, 1, 0, 0, 0.0f), PV(0, 1, 1, 0, 0, 1.0f)};
        Fill(DrawPerspectiveShadedPolygon, t);
        for (i32 x = 0; x < 16; ++x) EXPECT_EQ(f.Get(x, 0), ShadeEntry((x * 496) >> 8, 9)) << x;
        EXPECT_EQ(f.Get(15, 0), ShadeEntry(29, 9));
    }
    for (KVR_PolygonFiller filler : {DrawPerspectiveShadedPolygon, DrawPerspectiveShadedDoubledPolygon32}) {
        // c from 0.0 to 1.0 over 32 pixels: a step of -248, which carries out of 16 bits at
        // every pixel; a whole block and a last one, 32 pixels, the 33rd untouched.
        const bool doubled = filler == DrawPerspectiveShadedDoubledPolygon32;
        Frame f(33, 1, 0, 0);
        KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0, 0.0f), PV(32, 0, 1, 0, 0, 1.0f), PV(0, 1, 1, 0, 0, 0.0f)};
        Fill(filler, t);
        for (i32 x = 0; x < 32; ++x) {
            const i32 sample = doubled && x < 16 ? x & ~1 : x;
            EXPECT_EQ(f.Get(x, 0), ShadeEntry((7936 - 248 * sample) >> 8, 9)) << x;
        }
        EXPECT_EQ(f.Get(32, 0), 0);
    }
    // Offsets past 16 bits keep their low 16: c = -8 gives 71424, row (71424 - 65536) >> 8;
    // c = 9 gives -63488, row 2048 >> 8. c = -4 gives 39680, row 155, one of the flat rows.
    const struct {
        f32 c;
        i32 row;
    } cases[] = {{-8.0f, 23}, {9.0f, 8}, {-4.0f, 155}};
    for (const auto& k : cases) {
        for (KVR_PolygonFiller filler : {DrawPerspectiveShadedPolygon, DrawPerspectiveFlatShadedPolygon}) {
            Frame f(16, 1, 0, 0);
            KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0, k.c), PV(16, 0, 1, 0, 0, k.c), PV(0, 1, 1, 0, 0, k.c)};
            Fill(filler, t);
            for (i32 x = 0; x < 16; ++x) ASSERT_EQ(f.Get(x, 0), ShadeEntry(k.row, 9)) << k.c << " at " << x;
        }
    }
    // The flat members take the first vertex's shade for the whole triangle.
    Frame f(16, 1, 0, 0);
    KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0, 0.0f), PV(16, 0, 1, 0, 0, 1.0f), PV(0, 1, 1, 0, 0, 1.0f)};
    Fill(DrawPerspectiveFlatShadedWrappedPolygon, t);
    for (i32 x = 0; x < 16; ++x) EXPECT_EQ(f.Get(x, 0), ShadeEntry(31, 9)) << x;
}

TEST_F(Variants, KeyedMembersSkipTexel255WhateverTheKey)
{
    g_key = 7;
    for (const FillerModel& m : kFillerModels) {
        if (m.mapping == Mapping::Untextured) continue;
        for (u8 value : {u8{255}, u8{7}}) {
            SCOPED_TRACE(testing::Message() << m.name << " texel " << static_cast<i32>(value));
            Level level(2, 2, [&](i32, i32) { return value; });
            Frame f(8, 4, 0, 0);
            f.Clear(kBackground);
            KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0), PV(8, 0, 1, 1, 0), PV(0, 4, 1, 0, 1)};
            Fill(FillerNamed(m.name), t);
            const bool skipped = m.keyed && value == 255;
            EXPECT_EQ(f.Get(0, 0), skipped ? kBackground : Written(m, value, kBackground, 0));
            EXPECT_EQ(f.Get(1, 3), skipped ? kBackground : Written(m, value, kBackground, 0));
        }
    }
}

TEST_F(Variants, CoordinatesPastTheLevelAreHeldToItsEdgeOrWrapped)
{
    for (const FillerModel& m : kFillerModels) {
        if (m.mapping == Mapping::Untextured) continue;
        i32 w, h;
        LevelSizeFor(m, w, h);
        Level level(w, h, TexelValue);
        for (f32 u : {1.5f, 3.25f})
            for (f32 v : {1.5f, 3.25f}) {
                SCOPED_TRACE(testing::Message() << m.name << " u " << u << " v " << v);
                Frame f(8, 4, 0, 0);
                KVR_TLVertex t[3] = {PV(0, 0, 1, u, v), PV(8, 0, 1, u, v), PV(0, 4, 1, u, v)};
                Fill(FillerNamed(m.name), t);
                EXPECT_EQ(f.Get(2, 1), Written(m, ConstantTexel(m, w, h, u, v), 0, 0));
            }
    }
}

TEST_F(Variants, ADepthOfZeroDividesByNothing)
{
    for (const FillerModel& m : kFillerModels) {
        if (m.mapping != Mapping::Perspective) continue;
        SCOPED_TRACE(m.name);
        i32 w, h;
        LevelSizeFor(m, w, h);
        Level level(w, h, TexelValue);
        std::set<u8> possible;
        for (i32 r = 0; r < h; ++r)
            for (i32 c = 0; c < w; ++c) possible.insert(Written(m, TexelValue(c, r), kBackground, 0));
        // z = 0 everywhere: there is no coordinate to divide out, the left end's is kept.
        Frame f(8, 4, 0, 0);
        f.Clear(kBackground);
        KVR_TLVertex t[3] = {PV(0, 0, 0, 0.5f, 0.5f), PV(8, 0, 0, 1, 0), PV(0, 4, 0, 0, 1)};
        std::feclearexcept(FE_ALL_EXCEPT);
        Fill(FillerNamed(m.name), t);
        EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO));
        for (i32 y = 0; y < 4; ++y)
            for (i32 x = 0; x < 8 - 2 * y; ++x) ASSERT_EQ(f.Get(x, y), Written(m, TexelValue(0, 0), kBackground, 0));
        // z = 0 at one vertex only: near it the coordinates run off, and are held inside.
        KVR_TLVertex s[3] = {PV(0, 0, 0, 0.5f, 0.5f), PV(8, 0, 1, 1, 0), PV(0, 4, 1, 0, 1)};
        f.Clear(kBackground);
        std::feclearexcept(FE_ALL_EXCEPT);
        Fill(FillerNamed(m.name), s);
        EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO));
        for (i32 y = 0; y < 4; ++y)
            for (i32 x = 0; x < 8 - 2 * y; ++x) ASSERT_TRUE(possible.count(f.Get(x, y))) << x << "," << y;
    }
}

TEST_F(Variants, FixedWidthAndTransposedMembersStayInsideLevelsOfOtherSizes)
{
    const i32 sizes[][2] = {{8, 4}, {2, 8}, {16, 16}, {1, 1}, {300, 1}, {64, 3}};
    const f32 coordinates[] = {0.0f, 0.5f, 1.0f, 3.0f, -2.0f};
    for (const FillerModel& m : kFillerModels) {
        if (m.addressing != Addressing::Fixed && m.addressing != Addressing::Transposed) continue;
        for (const auto& size : sizes) {
            SCOPED_TRACE(testing::Message() << m.name << " on " << size[0] << "x" << size[1]);
            Level level(size[0], size[1], TexelValue);
            std::set<u8> possible;
            for (i32 r = 0; r < size[1]; ++r)
                for (i32 c = 0; c < size[0]; ++c) possible.insert(Written(m, TexelValue(c, r), kBackground, 0));
            for (f32 u : coordinates)
                for (f32 v : coordinates) {
                    Frame f(8, 4, 0, 0);
                    KVR_TLVertex t[3] = {PV(0, 0, 1, u, v), PV(8, 0, 1, v, u), PV(0, 4, 1, -u, 1)};
                    Fill(FillerNamed(m.name), t);
                    for (i32 x = 0; x < 8; ++x)
                        ASSERT_TRUE(possible.count(f.Get(x, 0))) << u << "," << v << " at " << x;
                }
        }
    }
    // A fixed-width member addresses a level of another width as if it were that wide: on
    // a 16 x 64 level, row V of the member starts at texel V * w.
    Level narrow(16, 64, TexelValue);
    for (const FillerModel& m : kFillerModels) {
        if (m.addressing != Addressing::Fixed) continue;
        SCOPED_TRACE(m.name);
        const f32 u = 0.25f, v = 2.0f / 64.0f;
        const i32 U = static_cast<i32>(u * (m.full_size ? 16.0f : 15.0f));
        const i32 V = static_cast<i32>(v * (m.full_size ? 64.0f : 63.0f));
        const i32 at = V * m.fixed_width + U;
        Frame f(8, 4, 0, 0);
        KVR_TLVertex t[3] = {PV(0, 0, 1, u, v), PV(8, 0, 1, u, v), PV(0, 4, 1, u, v)};
        Fill(FillerNamed(m.name), t);
        EXPECT_EQ(f.Get(3, 1), Written(m, TexelValue(at % 16, at / 16), 0, 0));
    }
    // On a square level the transposed member reads row u, column v, wrapping both.
    Level square(4, 4, TexelValue);
    const f32 cases[][4] = {{0.5f, 0.25f, 1, 2}, {1.25f, 0.75f, 3, 1}, {0.0f, 1.0f, 0, 0}};
    for (const auto& k : cases) {
        Frame f(8, 4, 0, 0);
        KVR_TLVertex t[3] = {PV(0, 0, 1, k[0], k[1]), PV(8, 0, 1, k[0], k[1]), PV(0, 4, 1, k[0], k[1])};
        Fill(DrawPerspectiveShadedTransposedPolygon, t);
        EXPECT_EQ(f.Get(3, 1), ShadeEntry(0, TexelValue(static_cast<i32>(k[2]), static_cast<i32>(k[3]))))
            << k[0] << "," << k[1];
    }
}

TEST_F(Variants, WrappedMembersRepeatTheLevelAndAffineOnesStepLinearly)
{
    // 16 texels over 16 pixels of an 8-texel row: the row twice.
    Level level(8, 1, [](i32 c, i32) { return c + 1; });
    for (const FillerModel& m : kFillerModels) {
        if (m.addressing != Addressing::Wrapped) continue;
        SCOPED_TRACE(m.name);
        Frame f(16, 1, 0, 0);
        const f32 u1 = 16.0f / (m.full_size ? 8.0f : 7.0f);
        KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0), PV(16, 0, 1, u1, 0), PV(0, 1, 1, 0, 0)};
        Fill(FillerNamed(m.name), t);
        for (i32 x = 0; x < 16; ++x) EXPECT_EQ(f.Get(x, 0), Written(m, static_cast<u8>((x & 7) + 1), 0, 0)) << x;
    }
    // The affine member ignores z; the perspective one divides by it.
    Frame a(8, 1, 0, 0), p(8, 1, 0, 0);
    KVR_TLVertex ta[3] = {PV(0, 0, 2, 0.5f, 0), PV(8, 0, 2, 0.5f, 0), PV(0, 1, 2, 0.5f, 0)};
    KVR_TLVertex tp[3] = {ta[0], ta[1], ta[2]};
    a.Publish();
    Fill(DrawAffineTexturedPolygon, ta);
    p.Publish();
    Fill(DrawPerspectiveTexturedPolygon, tp);
    EXPECT_EQ(a.Get(4, 0), 3 + 1);  // 0.5 x 7 = 3.5
    EXPECT_EQ(p.Get(4, 0), 1 + 1);  // 0.5 x 7 / 2 = 1.75
}

TEST_F(Variants, UntexturedAdditiveBlendsTheFlatColourOverEachPixel)
{
    Frame f(8, 4, 0, 0);
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 8; ++x) *f.At(x, y) = static_cast<u8>(10 * y + x);
    g_flat_colour = 0x300 | kFlat;  // only the low byte counts
    KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0), PV(8, 0, 1, 0, 0), PV(0, 4, 1, 0, 0)};
    Fill(DrawUntexturedAdditivePolygon, t);
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 8; ++x) {
            const u8 d = static_cast<u8>(10 * y + x);
            EXPECT_EQ(f.Get(x, y), x < 8 - 2 * y ? AdditiveEntry(kFlat, d) : d) << x << "," << y;
        }
}

using UntexturedShaded = EngineTest;

TEST_F(UntexturedShaded, InterpolatesRowsMasksThemAndReportsAWideColour)
{
    UseSyntheticShadeTable();
    g_flat_colour = kFlat;
    {
        // c from 1.0 to 0.0 over 16 pixels: 16.16 rows climbing by 31 / 16 a pixel.
        Frame f(16, 1, 0, 0);
        KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0, 1.0f), PV(16, 0, 1, 0, 0, 0.0f), PV(0, 1, 1, 0, 0, 1.0f)};
        Fill(DrawUntexturedShadedPolygon, t);
        EXPECT_EQ(f.Get(0, 0), ShadeEntry(0, kFlat));
        EXPECT_EQ(f.Get(8, 0), ShadeEntry(15, kFlat));
        EXPECT_EQ(f.Get(15, 0), ShadeEntry(29, kFlat));
        EXPECT_EQ(std::bit_cast<f32>(t[1].colour), 7936.0f * 256.0f);
    }
    // c = -10 asks for row 341, past the table's 288: its low byte, 85, is used.
    Frame f(16, 1, 0, 0);
    KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0, -10.0f), PV(16, 0, 1, 0, 0, -10.0f), PV(0, 1, 1, 0, 0, -10.0f)};
    Fill(DrawUntexturedShadedPolygon, t);
    for (i32 x = 0; x < 16; ++x) ASSERT_EQ(f.Get(x, 0), ShadeEntry(85, kFlat)) << x;
    EXPECT_FALSE(kvr_test::Asserted());
    // A colour above 255 is reported, and the low byte still draws.
    g_flat_colour = 0x100 | 3;
    KVR_TLVertex s[3] = {PV(0, 0, 1, 0, 0, 0.0f), PV(16, 0, 1, 0, 0, 0.0f), PV(0, 1, 1, 0, 0, 0.0f)};
    Fill(DrawUntexturedShadedPolygon, s);
    EXPECT_TRUE(kvr_test::Asserted());
    EXPECT_EQ(f.Get(4, 0), ShadeEntry(31, 3));
    g_flat_colour = 0;
}

TEST_F(Variants, InputOutsideTheFrameOrTheLevelStaysInsideBoth)
{
    const f32 inf = std::numeric_limits<f32>::infinity(), nan = std::numeric_limits<f32>::quiet_NaN();
    struct Case {
        KVR_TLVertex v[3];
    };
    const Case cases[] = {
        {{PV(-40, -50, 1, -3, 7), PV(90, 3, 0.01f, 40, -9), PV(8, 400, -2, 0.5f, 1e9f)}},  // wider and taller
        {{PV(nan, 0, 1, 0, 0), PV(4, 4, 1, 1, 1), PV(0, 4, 1, 0, 1)}},                     // not a number
        {{PV(0, 0, nan, nan, 0), PV(15, 1, inf, 1, inf), PV(0, 9, -inf, 0, 1, nan)}},      // wild attributes
        {{PV(0, -inf, 1, 0, 0), PV(4, 4, 1, 1, 1), PV(0, 4, 1, 0, 1)}},                    // infinite
        {{PV(-1e5f, 2, 1e-30f, 1, 1), PV(1e5f, 3, 1e-30f, 0, 0), PV(0, 9, 1, 1, 0)}},      // far wider spans
    };
    for (const FillerModel& m : kFillerModels) {
        SCOPED_TRACE(m.name);
        i32 w, h;
        LevelSizeFor(m, w, h);
        Level level(w, h, TexelValue);
        for (const Case& k : cases) {
            Frame f(16, 16);
            KVR_TLVertex t[3] = {k.v[0], k.v[1], k.v[2]};
            Fill(FillerNamed(m.name), t);
            ASSERT_TRUE(f.CanariesIntact());
        }
    }
    // Without a level or a frame nothing is drawn and nothing is read.
    g_texture_texels = nullptr;
    Frame f(8, 4, 0, 0);
    f.Clear(kBackground);
    for (const FillerModel& m : kFillerModels) {
        if (m.mapping == Mapping::Untextured) continue;
        KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0), PV(8, 0, 1, 1, 0), PV(0, 4, 1, 0, 1)};
        Fill(FillerNamed(m.name), t);
        EXPECT_EQ(f.Get(0, 0), kBackground) << m.name;
    }
    g_frame_buffer = nullptr;
    for (const FillerModel& m : kFillerModels) {
        KVR_TLVertex t[3] = {PV(0, 0, 1, 0, 0), PV(8, 0, 1, 1, 0), PV(0, 4, 1, 0, 1)};
        Fill(FillerNamed(m.name), t);
    }
}

// ---- blitters ----

TEST_F(Variants, UnscaledBlittersAtEveryWidth)
{
    g_key = 3;
    g_key4 = 0x03030303;
    for (i32 width = 1; width <= 10; ++width) {
        SCOPED_TRACE(width);
        // Two rows of texels: the first all key, the second key at every third column.
        std::vector<u8> source(static_cast<size_t>(width * 2));
        for (i32 x = 0; x < width; ++x) {
            source[static_cast<size_t>(x)] = 3;
            source[static_cast<size_t>(width + x)] = x % 3 == 0 ? 3 : static_cast<u8>(50 + x);
        }
        auto dest_value = [](i32 x, i32 y) { return static_cast<u8>(100 + x + 20 * y); };
        std::vector<u8> additive(static_cast<size_t>(width * 2)), translucent(static_cast<size_t>(width * 2));
        for (i32 y = 0; y < 2; ++y)
            for (i32 x = 0; x < width; ++x)
                additive[static_cast<size_t>(y * width + x)] = translucent[static_cast<size_t>(y * width + x)] =
                    dest_value(x, y);
        KVR_FindRasterizerVariant("BlitSpriteAdditive")
            ->blitter(additive.data(), source.data(), width, 2, width, width);
        KVR_FindRasterizerVariant("BlitSpriteTranslucent")
            ->blitter(translucent.data(), source.data(), width, 2, width, width);
        for (i32 y = 0; y < 2; ++y)
            for (i32 x = 0; x < width; ++x) {
                const size_t i = static_cast<size_t>(y * width + x);
                const u8 t = source[i], d = dest_value(x, y);
                EXPECT_EQ(additive[i], t == 3 ? d : AdditiveEntry(t, d)) << x << "," << y;
                EXPECT_EQ(translucent[i], TranslucencyEntry(t, d)) << x << "," << y;  // no key test
            }
    }
}

TEST_F(Variants, ScaledTranslucentBlitWalksTheSourceAndStaysInsideIt)
{
    // A 4 x 3 source, texel (c, r) = 10 r + c + 1, inside a 6-texel-wide texture.
    std::vector<u8> texels(6 * 3);
    for (i32 r = 0; r < 3; ++r)
        for (i32 c = 0; c < 6; ++c) texels[static_cast<size_t>(r * 6 + c)] = static_cast<u8>(10 * r + c + 1);
    std::vector<u8> dest(8 * 2, kBackground);
    KVR_ScaledBlit b{};
    b.destination = dest.data();
    b.texels = texels.data();
    b.width = 8;
    b.height = 2;
    b.pitch = 8;
    b.stride = 6;
    b.source_x = 1;
    b.source_y = 1;
    b.step_x = 32768;  // half a texel a pixel
    b.step_y = 65536;
    b.source_width = 4;
    b.source_height = 2;
    KVR_FindRasterizerVariant("BlitSpriteTranslucentScaled")->scaled_blitter(&b);
    for (i32 j = 0; j < 2; ++j)
        for (i32 i = 0; i < 8; ++i) {
            const u8 t = texels[static_cast<size_t>((1 + j) * 6 + 1 + i / 2)];
            EXPECT_EQ(dest[static_cast<size_t>(j * 8 + i)], TranslucencyEntry(t, kBackground)) << i << "," << j;
        }
    // A lead-in past the source rectangle is held to its last column and row.
    std::fill(dest.begin(), dest.end(), kBackground);
    b.step_x = 65536 * 3;
    b.lead_in_x = 2;
    b.lead_in_y = 5;
    KVR_FindRasterizerVariant("BlitSpriteTranslucentScaled")->scaled_blitter(&b);
    EXPECT_EQ(dest[0], TranslucencyEntry(texels[2 * 6 + 4], kBackground));
    EXPECT_EQ(dest[15], TranslucencyEntry(texels[2 * 6 + 4], kBackground));
    // Sizes outside the contract draw nothing.
    std::fill(dest.begin(), dest.end(), kBackground);
    b.width = 0;
    BlitSpriteTranslucentScaled(&b);
    b.width = KVR_BLIT_COLUMNS + 1;
    BlitSpriteTranslucentScaled(&b);
    BlitSpriteTranslucentScaled(nullptr);
    for (u8 d : dest) EXPECT_EQ(d, kBackground);
}

// ---- the reciprocal table ----

TEST(ReciprocalTable, HoldsNearestReciprocalsWhateverTheCallersMode)
{
    f32 nearest[KVR_RECIPROCAL_TABLE], upward[KVR_RECIPROCAL_TABLE];
    {
        RoundingScope mode(FE_TONEAREST);
        for (i32 i = 1; i < KVR_RECIPROCAL_TABLE; ++i) {
            volatile f32 d = static_cast<f32>(i);
            nearest[i] = 1.0f / d;
        }
    }
    i32 differ = 0;
    {
        RoundingScope mode(FE_UPWARD);
        for (i32 i = 1; i < KVR_RECIPROCAL_TABLE; ++i) {
            volatile f32 d = static_cast<f32>(i);
            upward[i] = 1.0f / d;
            differ += upward[i] != nearest[i];
        }
        BuildReciprocalTable();
        EXPECT_EQ(std::fegetround(), FE_UPWARD);  // the caller's mode is given back
    }
    ASSERT_GT(differ, 0);  // the drawing mode would change entries
    EXPECT_EQ(g_reciprocal_table[0], 1.0f);
    EXPECT_EQ(g_reciprocal_table[1], 1.0f);
    EXPECT_EQ(g_reciprocal_table[639], nearest[639]);
    for (i32 i = 1; i < KVR_RECIPROCAL_TABLE; ++i) ASSERT_EQ(g_reciprocal_table[i], nearest[i]) << i;
    EXPECT_EQ(g_reciprocal_table[3], 1.0f / 3.0f);
}

}  // namespace
}  // namespace software_test
