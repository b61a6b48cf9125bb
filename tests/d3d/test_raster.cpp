// The CPU rasterizer on raw buffers, against small references written here.
#include "DirectX/Raster.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace dx::raster;

namespace {

// A 32-bit (or 16-bit) colour target with an f32 depth buffer.
struct Canvas {
    i32 w, h, bpp;
    std::vector<u8> colour;
    std::vector<f32> depth;
    Target target;
    Depth zb;

    Canvas(i32 width, i32 height, i32 format = kXRGB8888) : w(width), h(height)
    {
        bpp = BytesPerPixel(format);
        // A pitch wider than the row, as surfaces may have.
        const i32 pitch = width * bpp + 12;
        colour.assign(static_cast<size_t>(pitch) * height, 0);
        depth.assign(static_cast<size_t>(width) * height, 1.0f);
        target = Target{colour.data(), width, height, pitch, format};
        zb = Depth{reinterpret_cast<u8*>(depth.data()), width, height, width * 4, 32};
    }
    void Attach(Rasterizer& r, bool with_depth = true) { r.SetTarget(target, with_depth ? &zb : nullptr); }
    u32 At(i32 x, i32 y) const
    {
        u32 v = 0;
        std::memcpy(&v, colour.data() + static_cast<size_t>(y) * target.pitch + x * bpp, bpp);
        return v;
    }
    void Set(i32 x, i32 y, u32 v)
    {
        std::memcpy(colour.data() + static_cast<size_t>(y) * target.pitch + x * bpp, &v, bpp);
    }
    f32 Z(i32 x, i32 y) const { return depth[static_cast<size_t>(y) * w + x]; }
};

Vertex V(f32 x, f32 y, u32 diffuse = 0xFFFFFFFF, f32 z = 0.5f, f32 rhw = 1.0f, f32 u = 0, f32 v = 0, u32 specular = 0)
{
    return Vertex{x, y, z, rhw, diffuse, specular, u, v};
}

State Untextured()
{
    State s;
    s.texture = nullptr;
    return s;
}

// Additive state: every covering adds 1 to the blue channel, so a pixel counts its coverings.
State Counting()
{
    State s = Untextured();
    s.z_enable = 0;
    s.alpha_blend = 1;
    s.src_blend = kBlendOne;
    s.dst_blend = kBlendOne;
    return s;
}

// Reference coverage: edge functions at pixel centres, exact for coordinates on a 1/256 grid.
bool RefCovered(const Vertex& a, const Vertex& b, const Vertex& c, i32 px, i32 py)
{
    const f64 X[3] = {a.x, b.x, c.x}, Y[3] = {a.y, b.y, c.y};
    const f64 area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area == 0) return false;
    const f64 sign = area > 0 ? 1.0 : -1.0;
    for (int e = 0; e < 3; ++e) {
        const int i = e, j = (e + 1) % 3;
        const f64 dx = (X[j] - X[i]) * sign, dy = (Y[j] - Y[i]) * sign;
        const f64 ev = dx * (py - Y[i]) - dy * (px - X[i]);
        const bool top_left = dy < 0 || (dy == 0 && dx > 0);
        if (ev < 0 || (ev == 0 && !top_left)) return false;
    }
    return true;
}

}  // namespace

// ----- coverage ----------------------------------------------------------------------------

struct TriCase {
    const char* name;
    f32 x0, y0, x1, y1, x2, y2;
};

TEST(RasterCoverage, MatchesTopLeftRuleForTableOfTriangles)
{
    const TriCase cases[] = {
        {"right angle on pixel centres", 2, 2, 12, 2, 2, 12},
        {"same, other winding", 2, 2, 2, 12, 12, 2},
        {"flat bottom", 3, 1, 9, 13, 1, 13},
        {"flat top", 1, 1, 15, 1, 8, 14},
        {"half-pixel corners", 1.5f, 2.5f, 14.5f, 3.5f, 6.5f, 15.5f},
        {"sub-pixel corners", 0.25f, 0.75f, 15.125f, 4.375f, 3.0625f, 14.5f},
        {"thin sliver", 0.5f, 0.5f, 15.5f, 1.5f, 15.5f, 1.75f},
        {"vertical edge through centres", 5, 0, 5, 16, 11, 8},
        {"partly outside", -6, -3, 20, 4, 3, 22},
        {"tiny inside one pixel", 4.1f, 4.1f, 4.4f, 4.2f, 4.2f, 4.4f},
        // A left edge that passes one edge unit beside the centre of pixel (2, 5), four rows
        // below the first: the row-to-row stepping must carry its remainder exactly.
        {"left edge grazing a centre", 851 / 256.0f, 3562 / 256.0f, 322 / 256.0f, 1 / 256.0f, 15, 8},
    };
    for (const TriCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Canvas cv(16, 16);
        Rasterizer r(1);
        cv.Attach(r, false);
        // Snap to the rasterizer's 1/256 grid so the reference sees the same positions.
        auto q = [](f32 v) { return std::round(v * 256.0f) / 256.0f; };
        const Vertex tri[3] = {V(q(tc.x0), q(tc.y0)), V(q(tc.x1), q(tc.y1)), V(q(tc.x2), q(tc.y2))};
        r.Draw(Counting(), kTriangleList, tri, 3, nullptr, 3);
        i32 covered = 0;
        for (i32 y = 0; y < 16; ++y)
            for (i32 x = 0; x < 16; ++x) {
                const u32 want = RefCovered(tri[0], tri[1], tri[2], x, y) ? 0xFFFFFFu : 0u;
                covered += want ? 1 : 0;
                ASSERT_EQ(cv.At(x, y) & 0xFFFFFF, want) << "pixel " << x << "," << y;
            }
        EXPECT_EQ(r.PixelsCovered(), static_cast<u64>(covered));
    }
}

TEST(RasterCoverage, RandomTrianglesMatchTheReference)
{
    // Long edges stepped over many rows, on the 1/256 grid, partly off the target; 1 and 5 threads.
    std::mt19937 rng(99);
    std::uniform_int_distribution<i32> coord(-40 * 256, 168 * 256);
    for (i32 threads : {1, 5}) {
        for (int n = 0; n < (threads == 1 ? 300 : 60); ++n) {
            Canvas cv(128, 96);
            Rasterizer r(threads);
            cv.Attach(r, false);
            Vertex tri[3];
            for (Vertex& v : tri)
                v = V(static_cast<f32>(coord(rng)) / 256.0f, static_cast<f32>(coord(rng) * 3 / 4) / 256.0f);
            r.Draw(Counting(), kTriangleList, tri, 3, nullptr, 3);
            for (i32 y = 0; y < 96; ++y)
                for (i32 x = 0; x < 128; ++x)
                    ASSERT_EQ(cv.At(x, y) != 0, RefCovered(tri[0], tri[1], tri[2], x, y))
                        << "triangle " << n << " pixel " << x << "," << y << " threads " << threads;
        }
    }
}

TEST(RasterCoverage, SharedEdgesAreCoveredExactlyOnce)
{
    struct Mesh {
        const char* name;
        std::vector<Vertex> v;
        std::vector<u16> idx;
    };
    // A quad split on its diagonal, a fan around a centre on a pixel centre, and a strip of
    // triangles whose shared edges run through pixel centres at sub-pixel slopes.
    std::vector<Mesh> meshes;
    meshes.push_back({"split quad", {V(1, 1), V(14, 1), V(14, 14), V(1, 14)}, {0, 1, 2, 0, 2, 3}});
    {
        Mesh m{"fan around a centre", {V(8, 8)}, {}};
        for (int i = 0; i < 12; ++i) {
            const f32 a = static_cast<f32>(i) * 6.2831853f / 12;
            m.v.push_back(
                V(std::round((8 + 7.5f * std::cos(a)) * 4) / 4, std::round((8 + 7.5f * std::sin(a)) * 4) / 4));
        }
        for (u16 i = 0; i < 12; ++i)
            m.idx.insert(m.idx.end(), {0, static_cast<u16>(1 + i), static_cast<u16>(1 + (i + 1) % 12)});
        meshes.push_back(m);
    }
    meshes.push_back({"grid of sub-pixel triangles",
                      {V(0.5f, 0.25f), V(5.75f, 0.5f), V(11.125f, 0), V(16, 0.75f), V(0, 7.5f), V(5.5f, 8.25f),
                       V(10.875f, 7), V(15.5f, 8), V(0.25f, 16), V(6, 15.5f), V(11, 16), V(16, 15.25f)},
                      {0, 1, 5, 0, 5, 4, 1, 2, 6,  1, 6,  5, 2, 3, 7,  2, 7,  6,
                       4, 5, 9, 4, 9, 8, 5, 6, 10, 5, 10, 9, 6, 7, 11, 6, 11, 10}});
    for (const Mesh& m : meshes) {
        SCOPED_TRACE(m.name);
        Canvas cv(16, 16);
        Rasterizer r(1);
        cv.Attach(r, false);
        const State s = Counting();
        // Colour 1 per covering: a pixel reached twice would read 2.
        std::vector<Vertex> v = m.v;
        for (Vertex& x : v) x.diffuse = 0x01010101;
        r.Draw(s, kTriangleList, v.data(), static_cast<u32>(v.size()), m.idx.data(), static_cast<u32>(m.idx.size()));
        for (i32 y = 0; y < 16; ++y)
            for (i32 x = 0; x < 16; ++x) {
                i32 want = 0;
                for (size_t t = 0; t + 2 < m.idx.size(); t += 3)
                    want += RefCovered(v[m.idx[t]], v[m.idx[t + 1]], v[m.idx[t + 2]], x, y) ? 1 : 0;
                ASSERT_LE(want, 1) << "the reference sees an overlap at " << x << "," << y;
                ASSERT_EQ(static_cast<i32>(cv.At(x, y) & 0xFF), want) << "pixel " << x << "," << y;
            }
    }
}

TEST(RasterCoverage, CullModesDropOneWinding)
{
    const Vertex cw[3] = {V(1, 1), V(10, 1), V(1, 10)};  // clockwise on screen (y down)
    const Vertex ccw[3] = {V(1, 1), V(1, 10), V(10, 1)};
    struct Case {
        u32 cull;
        bool cw_drawn, ccw_drawn;
    } cases[] = {{kCullNone, true, true}, {kCullCW, false, true}, {kCullCCW, true, false}};
    for (const Case& c : cases) {
        for (int which = 0; which < 2; ++which) {
            Canvas cv(12, 12);
            Rasterizer r(1);
            cv.Attach(r, false);
            State s = Untextured();
            s.cull_mode = c.cull;
            r.Draw(s, kTriangleList, which ? ccw : cw, 3, nullptr, 3);
            EXPECT_EQ(cv.At(2, 2) != 0, which ? c.ccw_drawn : c.cw_drawn) << "cull " << c.cull << " winding " << which;
        }
    }
}

// ----- depth ---------------------------------------------------------------------------------

TEST(RasterDepth, LessEqualTestAndSwitchableWrites)
{
    struct Case {
        const char* name;
        f32 z_first, z_second;
        u32 write;
        u32 expect;  // colour at the test pixel
        f32 expect_z;
    } cases[] = {
        {"nearer second wins", 0.6f, 0.3f, 1, 0x00FF00, 0.3f},
        {"farther second loses", 0.3f, 0.6f, 1, 0xFF0000, 0.3f},
        {"equal depth passes", 0.4f, 0.4f, 1, 0x00FF00, 0.4f},
        {"writes off: second passes the old depth", 0.6f, 0.3f, 0, 0x00FF00, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas cv(8, 8);
        Rasterizer r(1);
        cv.Attach(r);
        r.ClearDepth(nullptr, 1.0f);
        State s = Untextured();
        s.z_write = c.write;
        const Vertex a[3] = {V(0, 0, 0xFFFF0000, c.z_first), V(8, 0, 0xFFFF0000, c.z_first),
                             V(0, 8, 0xFFFF0000, c.z_first)};
        const Vertex b[3] = {V(0, 0, 0xFF00FF00, c.z_second), V(8, 0, 0xFF00FF00, c.z_second),
                             V(0, 8, 0xFF00FF00, c.z_second)};
        r.Draw(s, kTriangleList, a, 3, nullptr, 3);
        r.Draw(s, kTriangleList, b, 3, nullptr, 3);
        EXPECT_EQ(cv.At(1, 1), c.expect);
        EXPECT_FLOAT_EQ(cv.Z(1, 1), c.expect_z);
    }
}

TEST(RasterDepth, DepthIsInterpolatedLinearlyAndClearedByRect)
{
    Canvas cv(32, 4);
    Rasterizer r(1);
    cv.Attach(r);
    r.ClearDepth(nullptr, 1.0f);
    // z from 0 at x = 0 to 1 at x = 32, with differing rhw: depth ignores rhw.
    const Vertex q[4] = {V(0, 0, 0xFFFFFFFF, 0, 1.0f), V(32, 0, 0xFFFFFFFF, 1, 0.25f), V(32, 4, 0xFFFFFFFF, 1, 0.25f),
                         V(0, 4, 0xFFFFFFFF, 0, 1.0f)};
    r.Draw(Untextured(), kTriangleFan, q, 4, nullptr, 4);
    for (i32 x = 0; x < 32; ++x) EXPECT_NEAR(cv.Z(x, 1), x / 32.0f, 1e-5f) << x;
    const Rect rect{4, 1, 6, 2};
    r.ClearDepth(&rect, 1.0f);
    EXPECT_EQ(cv.Z(4, 1), 1.0f);
    EXPECT_EQ(cv.Z(5, 1), 1.0f);
    EXPECT_NE(cv.Z(6, 1), 1.0f);
    EXPECT_NE(cv.Z(4, 2), 1.0f);
}

TEST(RasterDepth, SmallerDepthBufferLimitsTheDrawing)
{
    Canvas cv(16, 16);
    std::vector<f32> small(8 * 4, 1.0f);
    const Depth d{reinterpret_cast<u8*>(small.data()), 8, 4, 32, 32};
    Rasterizer r(1);
    r.SetTarget(cv.target, &d);
    const Vertex t[3] = {V(-4, -4), V(40, -4), V(-4, 40)};
    r.Draw(State(), kTriangleList, t, 3, nullptr, 3);
    EXPECT_EQ(cv.At(7, 3), 0xFFFFFFu);
    EXPECT_EQ(cv.At(8, 3), 0u);
    EXPECT_EQ(cv.At(7, 4), 0u);
    EXPECT_EQ(r.PixelsCovered(), 32u);
    r.ClearColour(nullptr, 0x123456);  // colour clears still cover the whole target
    EXPECT_EQ(cv.At(15, 15), 0x123456u);
}

TEST(RasterDepth, SixteenBitDepthBuffer)
{
    Canvas cv(8, 8);
    std::vector<u16> z16(64, 0);
    const Depth d{reinterpret_cast<u8*>(z16.data()), 8, 8, 16, 16};
    Rasterizer r(1);
    r.SetTarget(cv.target, &d);
    r.ClearDepth(nullptr, 1.0f);
    EXPECT_EQ(z16[9], 0xFFFF);
    const Vertex a[3] = {V(0, 0, 0xFFFF0000, 0.5f), V(8, 0, 0xFFFF0000, 0.5f), V(0, 8, 0xFFFF0000, 0.5f)};
    const Vertex b[3] = {V(0, 0, 0xFF00FF00, 0.7f), V(8, 0, 0xFF00FF00, 0.7f), V(0, 8, 0xFF00FF00, 0.7f)};
    r.Draw(Untextured(), kTriangleList, a, 3, nullptr, 3);
    r.Draw(Untextured(), kTriangleList, b, 3, nullptr, 3);
    EXPECT_EQ(cv.At(1, 1), 0xFF0000u);
    EXPECT_EQ(z16[9], 32768);
}

// Triangles skipped as hidden behind a tile's stored depths must leave exactly the picture that
// drawing them all leaves, whatever the depth function.
TEST(RasterDepth, SkippingHiddenTrianglesKeepsThePicture)
{
    const i32 w = 200, h = 100;  // several tiles, the last column of them narrower
    // An occluder over the left part at 0.25, then layers of full-height column quads at depths
    // behind, level with and in front of it, then sloped triangles grazing those depths.
    std::vector<Vertex> verts;
    auto quad = [&](f32 x0, f32 x1, f32 z, u32 colour) {
        const Vertex q[6] = {V(x0, -0.5f, colour, z), V(x1, -0.5f, colour, z),    V(x0, h - 0.5f, colour, z),
                             V(x1, -0.5f, colour, z), V(x1, h - 0.5f, colour, z), V(x0, h - 0.5f, colour, z)};
        verts.insert(verts.end(), q, q + 6);
    };
    const f32 layer_z[3][5] = {
        {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0.25f, 0.1f, 0.75f, 0.25f, 1.0f}, {0.6f, 0.25f, 0.0f, 0.6f, 0.3f}};
    for (i32 layer = 0; layer < 3; ++layer)
        for (i32 col = 0; col < 10; ++col)
            quad(col * 20 - 0.5f, col * 20 + 19.5f, layer_z[layer][col % 5],
                 0xFF000000u | (layer * 10 + col + 1) * 0x050301);
    std::mt19937 rng(7);
    std::uniform_real_distribution<f32> ux(-20.0f, w + 20.0f), uy(-20.0f, h + 20.0f), dz(-0.002f, 0.002f);
    const f32 grazed[] = {0.25f, 0.5f, 0.1f, 1.0f, 0.0f};
    for (i32 i = 0; i < 40; ++i) {
        const f32 z = grazed[i % 5];
        const u32 colour = 0xFF800000u | static_cast<u32>(i) * 0x000403;
        for (i32 k = 0; k < 3; ++k)
            verts.push_back(V(ux(rng), uy(rng), colour, std::min(1.0f, std::max(0.0f, z + dz(rng)))));
    }
    const u32 n = static_cast<u32>(verts.size());
    const u32 funcs[] = {kCmpNever,   kCmpLess,     kCmpEqual,        kCmpLessEqual,
                         kCmpGreater, kCmpNotEqual, kCmpGreaterEqual, kCmpAlways};
    for (i32 bits : {32, 16})
        for (u32 write : {1u, 0u})
            for (u32 func : funcs)
                for (i32 threads : {1, 4}) {
                    SCOPED_TRACE(testing::Message() << "depth bits " << bits << " write " << write << " func " << func
                                                    << " threads " << threads);
                    Canvas full(w, h), batch(w, h);
                    std::vector<u8> z_full(static_cast<size_t>(w) * h * 4), z_batch(z_full.size());
                    const i32 zpitch = w * bits / 8;
                    const Depth d_full{z_full.data(), w, h, zpitch, bits}, d_batch{z_batch.data(), w, h, zpitch, bits};
                    Rasterizer ref(1), rb(threads);
                    ref.SetTarget(full.target, &d_full);
                    rb.SetTarget(batch.target, &d_batch);
                    State occlude = Untextured();
                    const Vertex occ[6] = {
                        V(-0.5f, -0.5f, 0xFF0000FF, 0.25f),     V(120.5f, -0.5f, 0xFF0000FF, 0.25f),
                        V(-0.5f, h - 0.5f, 0xFF0000FF, 0.25f),  V(120.5f, -0.5f, 0xFF0000FF, 0.25f),
                        V(120.5f, h - 0.5f, 0xFF0000FF, 0.25f), V(-0.5f, h - 0.5f, 0xFF0000FF, 0.25f)};
                    // A strip over some rows of the right-hand tiles: triangles there are hidden
                    // in some bands of a tile and not in others.
                    const Vertex strip[6] = {V(120.5f, 59.5f, 0xFF00FFFF, 0.2f), V(199.5f, 59.5f, 0xFF00FFFF, 0.2f),
                                             V(120.5f, 75.5f, 0xFF00FFFF, 0.2f), V(199.5f, 59.5f, 0xFF00FFFF, 0.2f),
                                             V(199.5f, 75.5f, 0xFF00FFFF, 0.2f), V(120.5f, 75.5f, 0xFF00FFFF, 0.2f)};
                    for (Rasterizer* r : {&ref, &rb}) {
                        r->ClearDepth(nullptr, 1.0f);
                        r->Draw(occlude, kTriangleList, occ, 6, nullptr, 6);
                        r->Draw(occlude, kTriangleList, strip, 6, nullptr, 6);
                        r->ResetCounters();
                    }
                    State s = Untextured();
                    s.z_func = func;
                    s.z_write = write;
                    const u32 quads = 3 * 10 * 6;
                    ref.SetHiddenSkip(false);
                    auto draw_all = [&](u32 from, u32 to) {
                        ref.Draw(s, kTriangleList, verts.data() + from, to - from, nullptr, to - from);
                    };
                    draw_all(0, quads);
                    rb.Draw(s, kTriangleList, verts.data(), quads, nullptr, quads);
                    ASSERT_EQ(full.colour, batch.colour);
                    ASSERT_EQ(z_full, z_batch);
                    EXPECT_LE(rb.PixelsCovered(), ref.PixelsCovered());
                    if (func == kCmpLessEqual) {
                        auto colour = [&](i32 x) { return batch.At(x, 50) & 0xFFFFFF; };
                        // Column 0: the occluder stays in front of 0.5, level 0.25 passes, 0.6 is behind.
                        EXPECT_EQ(colour(5), 11 * 0x050301u);
                        // Column 2, behind the occluder at 0.5 and 0.75: only the 0.0 layer shows.
                        EXPECT_EQ(colour(45), 23 * 0x050301u);
                        // Column 7, right of the occluder, ends with its nearest layer, 0.0.
                        EXPECT_EQ(colour(145), 28 * 0x050301u);
                        // Column 8 (0.5, 0.25, 0.6) stays behind the strip at 0.2; below it 0.25
                        // wins, or the last layer when nothing writes depth.
                        EXPECT_EQ(batch.At(165, 65) & 0xFFFFFF, 0x00FFFFu);
                        EXPECT_EQ(batch.At(165, 80) & 0xFFFFFF, (write ? 19 : 29) * 0x050301u);
                    }
                    draw_all(quads, n);
                    rb.Draw(s, kTriangleList, verts.data() + quads, n - quads, nullptr, n - quads);
                    ASSERT_EQ(full.colour, batch.colour);
                    ASSERT_EQ(z_full, z_batch);
                    // The hidden parts were skipped, not drawn: where the test can never pass
                    // and behind the occluders, fewer pixels were drawn.
                    if (func == kCmpNever || func == kCmpLess || func == kCmpLessEqual)
                        EXPECT_LT(rb.PixelsCovered(), ref.PixelsCovered());
                    else
                        EXPECT_LE(rb.PixelsCovered(), ref.PixelsCovered());
                }
}

// ----- colour, blending, alpha test ------------------------------------------------------

namespace {

// Draws one flat triangle covering pixel (1, 1) of a 4 x 4 target preset to dest.
u32 DrawOver(const State& s, u32 source, u32 dest, i32 format = kXRGB8888, u32 specular = 0)
{
    Canvas cv(4, 4, format);
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 4; ++x) cv.Set(x, y, dest);
    Rasterizer r(1);
    cv.Attach(r, false);
    const Vertex t[3] = {V(0, 0, source, 0.5f, 1, 0, 0, specular), V(4, 0, source, 0.5f, 1, 0, 0, specular),
                         V(0, 4, source, 0.5f, 1, 0, 0, specular)};
    r.Draw(s, kTriangleList, t, 3, nullptr, 3);
    return cv.At(1, 1);
}

}  // namespace

TEST(RasterBlend, EachFactorPairOnAKnownPixel)
{
    // Source 0x80 alpha over a grey destination, on an ARGB target so destination alpha counts.
    const u32 src = 0x80FF4020, dst = 0x40102030;
    struct Case {
        u32 sf, df;
        u32 expect;
    } cases[] = {
        {kBlendOne, kBlendZero, 0x80FF4020},
        {kBlendZero, kBlendOne, 0x40102030},
        {kBlendOne, kBlendOne, 0xC0FF6050},
        {kBlendZero, kBlendZero, 0x00000000},
        // src x a + dst x (1 - a), a = 128/255
        {kBlendSrcAlpha, kBlendInvSrcAlpha, 0x60883028},
        {kBlendSrcAlpha, kBlendOne, 0x80904040},
        {kBlendInvSrcAlpha, kBlendSrcAlpha, 0x60873028},
        {kBlendBothSrcAlpha, kBlendZero, 0x60883028},
        {kBlendSrcColour, kBlendZero, 0x40FF1004},
        {kBlendDestColour, kBlendZero, 0x20100806},
        {kBlendZero, kBlendInvDestAlpha, 0x300C1824},
        // Values no file should carry act as ONE and ZERO.
        {99, 0, 0x80FF4020},
    };
    for (const Case& c : cases) {
        State s = Untextured();
        s.alpha_blend = 1;
        s.src_blend = c.sf;
        s.dst_blend = c.df;
        const u32 got = DrawOver(s, src, dst, kARGB8888);
        for (int sh = 0; sh < 32; sh += 8)
            EXPECT_NEAR(static_cast<int>((got >> sh) & 255), static_cast<int>((c.expect >> sh) & 255), 1)
                << "factors " << c.sf << "," << c.df << " channel shift " << sh << " got " << std::hex << got;
    }
    // With blending disabled the factors do nothing.
    State off = Untextured();
    off.src_blend = kBlendZero;
    off.dst_blend = kBlendOne;
    EXPECT_EQ(DrawOver(off, src, dst, kARGB8888), src);
}

TEST(RasterBlend, AlphaTestKeepsAlphaAtLeastTheReference)
{
    const struct {
        u32 alpha;
        bool drawn;
    } cases[] = {{0x7F, false}, {0x80, true}, {0xFF, true}, {0x00, false}};
    for (const auto& c : cases) {
        State s = Untextured();
        s.alpha_test = 1;
        const u32 got = DrawOver(s, (c.alpha << 24) | 0x00FF00, 0x000000FF);
        EXPECT_EQ(got, c.drawn ? 0x00FF00u : 0xFFu) << "alpha " << c.alpha;
    }
    // Other comparison functions.
    State less = Untextured();
    less.alpha_test = 1;
    less.alpha_func = kCmpLess;
    EXPECT_EQ(DrawOver(less, 0x7F00FF00, 0xFF), 0x00FF00u);
    EXPECT_EQ(DrawOver(less, 0x8000FF00, 0xFF), 0xFFu);
}

TEST(RasterBlend, SixteenBitTargets)
{
    EXPECT_EQ(DrawOver(Untextured(), 0xFFFF8040, 0, kRGB565),
              ((0xFFu >> 3) << 11) | ((0x80u >> 2) << 5) | (0x40u >> 3));
    EXPECT_EQ(DrawOver(Untextured(), 0xFFFF8040, 0, kRGB555),
              ((0xFFu >> 3) << 10) | ((0x80u >> 3) << 5) | (0x40u >> 3));
    // Blending reads the 16-bit destination back.
    State s = Untextured();
    s.alpha_blend = 1;
    s.src_blend = kBlendOne;
    s.dst_blend = kBlendOne;
    EXPECT_EQ(DrawOver(s, 0xFF000000 | (8 << 16), (1u << 11), kRGB565), (2u << 11));
    // Targets with alpha keep it: 1555 its top bit, 4444 the top nibble.
    EXPECT_EQ(DrawOver(Untextured(), 0x80FF0000, 0, kARGB1555), 0x8000u | (31u << 10));
    EXPECT_EQ(DrawOver(Untextured(), 0x7FFF0000, 0, kARGB1555), (31u << 10));
    EXPECT_EQ(DrawOver(Untextured(), 0xA000FF00, 0, kARGB4444), 0xA0F0u);
    State alpha = Untextured();
    alpha.alpha_blend = 1;
    alpha.src_blend = kBlendSrcAlpha;
    alpha.dst_blend = kBlendInvSrcAlpha;
    // Half of white over black in 4444: 0x8 per colour nibble.
    const u32 half = DrawOver(alpha, 0x80FFFFFF, 0xF000, kARGB4444);
    EXPECT_EQ((half >> 8) & 15, 8u);
    EXPECT_EQ(half & 15, 8u);
}

// ----- texturing ------------------------------------------------------------------------

namespace {

struct TexImage {
    std::vector<std::vector<u8>> data;
    Texture tex;
    TexImage(i32 format, std::initializer_list<std::pair<i32, i32>> sizes)
    {
        tex.format = format;
        const i32 bpp = BytesPerPixel(format);
        for (auto [w, h] : sizes) {
            data.emplace_back(static_cast<size_t>(w) * h * bpp, 0);
            TextureLevel& l = tex.levels[tex.level_count++];
            l.width = w;
            l.height = h;
            l.pitch = w * bpp;
        }
        for (i32 i = 0; i < tex.level_count; ++i) tex.levels[i].pixels = data[i].data();
    }
    void Set(i32 level, i32 x, i32 y, u32 raw)
    {
        const i32 bpp = BytesPerPixel(tex.format);
        std::memcpy(data[level].data() + static_cast<size_t>(y) * tex.levels[level].pitch + x * bpp, &raw, bpp);
    }
    // Every texel of every level from value(level, x, y).
    template <typename F>
    void Each(F&& value)
    {
        for (i32 l = 0; l < tex.level_count; ++l)
            for (i32 y = 0; y < tex.levels[l].height; ++y)
                for (i32 x = 0; x < tex.levels[l].width; ++x) Set(l, x, y, value(l, x, y));
    }
    void Fill(i32 level, u32 raw)
    {
        for (i32 y = 0; y < tex.levels[level].height; ++y)
            for (i32 x = 0; x < tex.levels[level].width; ++x) Set(level, x, y, raw);
    }
};

// A screen-aligned quad from (x0, y0) to (x1, y1) mapping u, v 0..us, 0..vs.
void Quad(Rasterizer& r, const State& s, f32 x0, f32 y0, f32 x1, f32 y1, f32 us, f32 vs, u32 colour = 0xFFFFFFFF,
          u32 specular = 0)
{
    const Vertex q[4] = {V(x0, y0, colour, 0.5f, 1, 0, 0, specular), V(x1, y0, colour, 0.5f, 1, us, 0, specular),
                         V(x1, y1, colour, 0.5f, 1, us, vs, specular), V(x0, y1, colour, 0.5f, 1, 0, vs, specular)};
    r.Draw(s, kTriangleFan, q, 4, nullptr, 4);
}

}  // namespace

TEST(RasterTexture, PointAndLinearSampling)
{
    // 2 x 1: black then white. Pixel centres at integers, texel centres at (i + 0.5) / 2.
    TexImage img(kXRGB8888, {{2, 1}});
    img.Set(0, 0, 0, 0x000000);
    img.Set(0, 1, 0, 0xFFFFFF);
    Canvas cv(8, 1);
    Rasterizer r(1);
    cv.Attach(r, false);
    State s;
    s.texture = &img.tex;
    s.mag_filter = s.min_filter = kFilterPoint;
    // 8 pixels over u 0..1: pixel x samples u = x / 8.
    Quad(r, s, 0, 0, 8, 1, 1, 1);
    for (i32 x = 0; x < 8; ++x) EXPECT_EQ(cv.At(x, 0), x < 4 ? 0u : 0xFFFFFFu) << x;
    s.mag_filter = s.min_filter = kFilterLinear;
    Quad(r, s, 0, 0, 8, 1, 1, 1);
    // u = x / 8 in texels is 2x/8 - 0.5 from texel 0's centre: wraps around between 1 and 0.
    const u32 expect[8] = {0x80, 0x40, 0x00, 0x40, 0x80, 0xC0, 0xFF, 0xC0};
    for (i32 x = 0; x < 8; ++x) EXPECT_NEAR(static_cast<int>(cv.At(x, 0) & 0xFF), static_cast<int>(expect[x]), 1) << x;
}

TEST(RasterTexture, MipLevelChoice)
{
    // Three levels, each a solid colour; the quad maps n texels of level 0 onto each pixel.
    TexImage img(kXRGB8888, {{16, 16}, {8, 8}, {4, 4}});
    img.Fill(0, 0xFF0000);
    img.Fill(1, 0x00FF00);
    img.Fill(2, 0x0000FF);
    State s;
    s.texture = &img.tex;
    s.mag_filter = s.min_filter = kFilterPoint;
    struct Case {
        u32 mip;
        f32 texels_per_pixel;
        u32 expect;
    } cases[] = {
        {kMipNone, 4.0f, 0xFF0000},  {kMipPoint, 1.0f, 0xFF0000}, {kMipPoint, 0.5f, 0xFF0000},
        {kMipPoint, 2.0f, 0x00FF00}, {kMipPoint, 4.0f, 0x0000FF}, {kMipPoint, 16.0f, 0x0000FF},
        {kMipPoint, 1.3f, 0xFF0000}, {kMipPoint, 1.5f, 0x00FF00}, {kMipLinear, 2.0f, 0x00FF00},
    };
    for (const Case& c : cases) {
        Canvas cv(16, 16);
        Rasterizer r(1);
        cv.Attach(r, false);
        s.mip_filter = c.mip;
        // 16 pixels wide covers 16 x n texels: u runs to n.
        Quad(r, s, 0, 0, 16, 16, c.texels_per_pixel, c.texels_per_pixel);
        EXPECT_EQ(cv.At(7, 7), c.expect) << "mip " << c.mip << " ratio " << c.texels_per_pixel;
    }
    // The level does not depend on which pixels of a row the depth test let through.
    {
        Canvas cv(16, 16);
        Rasterizer r(1);
        cv.Attach(r);
        for (i32 y = 0; y < 16; ++y) cv.depth[static_cast<size_t>(y) * 16] = 0.0f;  // column 0 hidden
        s.mip_filter = kMipPoint;
        Quad(r, s, 0, 0, 16, 16, 4, 4);
        EXPECT_EQ(cv.At(0, 7), 0u);
        for (i32 x = 1; x < 4; ++x) EXPECT_EQ(cv.At(x, 7), 0x0000FFu) << x;
    }
    // Linear between levels: a ratio of 2.83 (lod 1.5) mixes level 1 and 2 half and half.
    Canvas cv(16, 16);
    Rasterizer r(1);
    cv.Attach(r, false);
    s.mip_filter = kMipLinear;
    Quad(r, s, 0, 0, 16, 16, 2.8284271f, 2.8284271f);
    const u32 p = cv.At(7, 7);
    EXPECT_NEAR(static_cast<int>((p >> 8) & 255), 128, 6);
    EXPECT_NEAR(static_cast<int>(p & 255), 128, 6);
    EXPECT_EQ(p >> 16 & 255, 0u);
}

TEST(RasterTexture, ColourKeyOnRawTexels)
{
    // 2 x 2 in 565 with the key value in the top-left texel.
    const u32 key = 0x0002;  // the key blue of the engine in 565
    TexImage img(kRGB565, {{2, 2}});
    img.Fill(0, 0xF800);
    img.Set(0, 0, 0, key);
    img.tex.has_key = true;
    img.tex.key = key;
    for (u32 filter : {kFilterPoint, kFilterLinear}) {
        for (u32 enabled : {0u, 1u}) {
            Canvas cv(8, 8);
            for (i32 y = 0; y < 8; ++y)
                for (i32 x = 0; x < 8; ++x) cv.Set(x, y, 0x123456);
            Rasterizer r(1);
            cv.Attach(r, false);
            State s;
            s.texture = &img.tex;
            s.colour_key = enabled;
            s.mag_filter = s.min_filter = filter;
            Quad(r, s, 0, 0, 8, 8, 1, 1);
            SCOPED_TRACE(testing::Message() << "filter " << filter << " key " << enabled);
            // The top-left quarter samples the keyed texel (its centre area at least).
            if (enabled)
                EXPECT_EQ(cv.At(1, 1), 0x123456u);
            else if (filter == kFilterPoint)
                EXPECT_EQ(cv.At(1, 1), 0x000010u);
            else
                EXPECT_NE(cv.At(1, 1), 0x123456u);
            EXPECT_EQ(cv.At(6, 6), 0xFF0000u);
            if (filter == kFilterLinear && enabled) {
                // Next to the key the neighbour's colour is used, not a darkened mix.
                EXPECT_EQ(cv.At(4, 2), 0xFF0000u);
            }
        }
    }
}

TEST(RasterTexture, ModulationAndSpecularAfterIt)
{
    TexImage img(kXRGB8888, {{1, 1}});
    img.Fill(0, 0x80FF40);
    State s;
    s.texture = &img.tex;
    Canvas cv(4, 4);
    Rasterizer r(1);
    cv.Attach(r, false);
    Quad(r, s, 0, 0, 4, 4, 1, 1, 0xFF808080);
    // texture x diffuse (128/255)
    EXPECT_NEAR(static_cast<int>(cv.At(1, 1) >> 16), 0x40, 1);
    EXPECT_NEAR(static_cast<int>((cv.At(1, 1) >> 8) & 255), 0x80, 1);
    s.specular = 1;
    Quad(r, s, 0, 0, 4, 4, 1, 1, 0xFF808080, 0x00300000 | 0xC000 | 0x20);
    const u32 p = cv.At(1, 1);
    EXPECT_NEAR(static_cast<int>(p >> 16), 0x70, 1);         // 0x40 + 0x30
    EXPECT_EQ((p >> 8) & 255, 0xFFu);                        // 0x80 + 0xC0 saturates
    EXPECT_NEAR(static_cast<int>(p & 255), 0x20 + 0x20, 1);  // 0x40 x 0.5 + 0x20
    // Specular switched off ignores the vertex specular.
    s.specular = 0;
    Quad(r, s, 0, 0, 4, 4, 1, 1, 0xFF808080, 0x00FFFFFF);
    EXPECT_NEAR(static_cast<int>(cv.At(1, 1) >> 16), 0x40, 1);
    // Texture alpha modulates the diffuse alpha; blending then uses it.
    TexImage a(kARGB4444, {{1, 1}});
    a.Fill(0, 0x8FFF);  // alpha 0x88
    State b;
    b.texture = &a.tex;
    b.alpha_blend = 1;
    b.src_blend = kBlendSrcAlpha;
    b.dst_blend = kBlendInvSrcAlpha;
    Canvas cv2(4, 4);
    cv2.Attach(r, false);
    Quad(r, b, 0, 0, 4, 4, 1, 1, 0xFFFFFFFF);
    EXPECT_NEAR(static_cast<int>(cv2.At(1, 1) & 255), 0x88, 1);
}

TEST(RasterTexture, EveryTextureFormatDecodes)
{
    u32 palette[256] = {};
    palette[7] = 0x00336699;
    struct Case {
        i32 format;
        u32 raw;
        u32 expect;  // on an XRGB target
    } cases[] = {
        {kIndex8, 7, 0x336699},
        {kRGB332, 0xFF, 0xFFFFFF},
        {kRGB332, 0xE0, 0xFF0000},
        {kRGB565, 0xF81F, 0xFF00FF},
        {kRGB555, 0x03E0, 0x00FF00},
        {kRGB888, 0x123456, 0x123456},
        {kXRGB8888, 0xAB123456, 0x123456},
        {kARGB4444, 0xF0F0, 0x00FF00},
        {kARGB1555, 0x801F, 0x0000FF},
        {kARGB8888, 0xFF654321, 0x654321},
    };
    for (const Case& c : cases) {
        TexImage img(c.format, {{1, 1}});
        img.tex.palette = palette;
        img.Fill(0, c.raw);
        State s;
        s.texture = &img.tex;
        Canvas cv(4, 4);
        Rasterizer r(1);
        cv.Attach(r, false);
        Quad(r, s, 0, 0, 4, 4, 1, 1);
        EXPECT_EQ(cv.At(1, 1), c.expect) << "format " << c.format;
    }
}

TEST(RasterTexture, PerspectiveCorrectAttributes)
{
    // A 32-pixel span whose right end is four times as far (rhw 0.25): u and the colour follow
    // u = (u0 r0 (1 - t) + u1 r1 t) / (r0 (1 - t) + r1 t), t the screen fraction.
    TexImage img(kXRGB8888, {{256, 1}});
    for (i32 i = 0; i < 256; ++i) img.Set(0, i, 0, static_cast<u32>(i));
    State s;
    s.texture = &img.tex;
    s.mag_filter = s.min_filter = kFilterPoint;
    s.mip_filter = kMipNone;
    Canvas cv(32, 2);
    Rasterizer r(1);
    cv.Attach(r, false);
    const f32 r0 = 1.0f, r1 = 0.25f;
    const Vertex q[4] = {V(0, 0, 0xFFFFFFFF, 0, r0, 0, 0), V(32, 0, 0xFFFFFFFF, 0, r1, 1, 0),
                         V(32, 2, 0xFFFFFFFF, 0, r1, 1, 1), V(0, 2, 0xFFFFFFFF, 0, r0, 0, 1)};
    r.Draw(s, kTriangleFan, q, 4, nullptr, 4);
    for (i32 x = 0; x < 32; ++x) {
        const f64 t = x / 32.0;
        const f64 u = (r1 * t) / (r0 * (1 - t) + r1 * t);
        const i32 texel = static_cast<i32>(std::floor(u * 256));
        EXPECT_NEAR(static_cast<int>(cv.At(x, 0) & 255), texel, 1) << x;
    }
    // Gouraud colour through the same weights: red 0 at the near end, 255 at the far end.
    const Vertex g[4] = {V(0, 0, 0xFF000000, 0, r0), V(32, 0, 0xFFFF0000, 0, r1), V(32, 2, 0xFFFF0000, 0, r1),
                         V(0, 2, 0xFF000000, 0, r0)};
    r.Draw(State(), kTriangleFan, g, 4, nullptr, 4);
    for (i32 x = 0; x < 32; ++x) {
        const f64 t = x / 32.0;
        const f64 red = 255 * (r1 * t) / (r0 * (1 - t) + r1 * t);
        EXPECT_NEAR(static_cast<f64>(cv.At(x, 0) >> 16), red, 1.0) << x;
    }
}

// ----- wireframe, lines, points -------------------------------------------------------------

TEST(RasterLines, LineStripCoversEachPixelOnce)
{
    Canvas cv(16, 16);
    Rasterizer r(1);
    cv.Attach(r, false);
    State s = Counting();
    const Vertex strip[4] = {V(2, 5, 0x01010101), V(9, 5, 0x01010101), V(9, 12, 0x01010101), V(3, 14, 0x01010101)};
    r.Draw(s, kLineStrip, strip, 4, nullptr, 4);
    // Horizontal run: x 2..8 on row 5 (the end pixel belongs to the next segment).
    for (i32 x = 2; x <= 8; ++x) EXPECT_EQ(cv.At(x, 5) & 255, 1u) << x;
    EXPECT_EQ(cv.At(1, 5), 0u);
    // Vertical run: rows 5..11 of column 9, the joint counted once.
    for (i32 y = 5; y <= 11; ++y) EXPECT_EQ(cv.At(9, y) & 255, 1u) << y;
    // Third segment is x-major from (9, 12) leftwards to (3, 14): pixels 9 down to 4.
    i32 count = 0, maximum = 0;
    for (i32 y = 0; y < 16; ++y)
        for (i32 x = 0; x < 16; ++x) {
            count += static_cast<i32>(cv.At(x, y) & 255);
            maximum = std::max(maximum, static_cast<i32>(cv.At(x, y) & 255));
        }
    EXPECT_EQ(maximum, 1);
    EXPECT_EQ(count, 7 + 7 + 6);
    EXPECT_EQ(cv.At(3, 14), 0u);  // the strip's last vertex is not drawn
}

TEST(RasterLines, LinesInterpolateColourAndDepthTest)
{
    Canvas cv(16, 4);
    Rasterizer r(1);
    cv.Attach(r);
    r.ClearDepth(nullptr, 1.0f);
    const Vertex l[2] = {V(0, 1, 0xFF000000, 0.2f), V(16, 1, 0xFFFF0000, 0.2f)};
    r.Draw(State(), kLineStrip, l, 2, nullptr, 2);
    for (i32 x = 0; x < 16; ++x) EXPECT_NEAR(static_cast<f64>(cv.At(x, 1) >> 16), 255.0 * x / 16, 1.0);
    // A farther green line over it is hidden.
    const Vertex m[2] = {V(0, 1, 0xFF00FF00, 0.9f), V(16, 1, 0xFF00FF00, 0.9f)};
    r.Draw(State(), kLineStrip, m, 2, nullptr, 2);
    EXPECT_EQ((cv.At(5, 1) >> 8) & 255, 0u);
}

TEST(RasterLines, WireframeDrawsEdgesOnly)
{
    Canvas cv(16, 16);
    Rasterizer r(1);
    cv.Attach(r, false);
    State s = Counting();
    s.fill_mode = kFillWireframe;
    const Vertex t[3] = {V(1, 1, 0x01010101), V(14, 1, 0x01010101), V(1, 14, 0x01010101)};
    r.Draw(s, kTriangleList, t, 3, nullptr, 3);
    // The same edges drawn as a closed line strip give the same picture.
    Canvas ref(16, 16);
    Rasterizer rr(1);
    ref.Attach(rr, false);
    const Vertex loop[4] = {t[0], t[1], t[2], t[0]};
    rr.Draw(Counting(), kLineStrip, loop, 4, nullptr, 4);
    EXPECT_EQ(cv.colour, ref.colour);
    EXPECT_EQ(cv.At(5, 5), 0u);  // interior untouched
    EXPECT_EQ(cv.At(5, 1) & 255, 1u);
    EXPECT_EQ(cv.At(1, 5) & 255, 1u);
    // Point fill draws the corners.
    Canvas pts(16, 16);
    pts.Attach(rr, false);
    s.fill_mode = kFillPoint;
    rr.Draw(s, kTriangleList, t, 3, nullptr, 3);
    EXPECT_EQ(pts.At(1, 1) & 255, 1u);
    EXPECT_EQ(pts.At(14, 1) & 255, 1u);
    EXPECT_EQ(pts.At(5, 1), 0u);
}

// ----- primitives, indices, robustness ------------------------------------------------------

TEST(RasterPrimitives, IndexedListFanAndStripAgree)
{
    // The same quad three ways: indexed list, fan, strip.
    const Vertex v[4] = {V(1, 1, 0xFF00FF00), V(13, 2, 0xFF00FF00), V(14, 13, 0xFF00FF00), V(2, 14, 0xFF00FF00)};
    const u16 idx[6] = {0, 1, 2, 0, 2, 3};
    Canvas a(16, 16), b(16, 16), c(16, 16);
    Rasterizer r(1);
    a.Attach(r, false);
    r.Draw(Counting(), kTriangleList, v, 4, idx, 6);
    b.Attach(r, false);
    r.Draw(Counting(), kTriangleFan, v, 4, nullptr, 4);
    c.Attach(r, false);
    const Vertex sv[4] = {v[0], v[1], v[3], v[2]};
    r.Draw(Counting(), kTriangleStrip, sv, 4, nullptr, 4);
    EXPECT_EQ(a.colour, b.colour);
    EXPECT_EQ(a.colour, c.colour);
    EXPECT_NE(a.At(7, 7), 0u);
}

TEST(RasterPrimitives, FlatShadingTakesTheFirstVertexOfEachTriangle)
{
    // A strip draws (v0, v1, v2), then (v1, v3, v2): the odd triangle keeps its first vertex
    // first and swaps the other two to keep the winding. A list and a fan name theirs directly.
    const Vertex v[4] = {V(0, 0, 0xFFFF0000), V(0, 8, 0xFF00FF00), V(8, 0, 0xFF0000FF), V(8, 8, 0xFFFFFFFF)};
    const u16 list[6] = {0, 1, 2, 1, 3, 2};
    struct Case {
        const char* name;
        u32 primitive;
        const u16* indices;
        u32 count;
        u32 upper_left, lower_right;  // colours at (1, 1) and (6, 6)
    } cases[] = {
        {"strip", kTriangleStrip, nullptr, 4, 0xFF0000, 0x00FF00},
        {"indexed list", kTriangleList, list, 6, 0xFF0000, 0x00FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas cv(8, 8);
        Rasterizer r(1);
        cv.Attach(r, false);
        State s = Untextured();
        s.shade_mode = kShadeFlat;
        r.Draw(s, c.primitive, v, 4, c.indices, c.count);
        EXPECT_EQ(cv.At(1, 1), c.upper_left);
        EXPECT_EQ(cv.At(6, 6), c.lower_right);
    }
}

TEST(RasterPrimitives, BadInputDrawsNothingAndDoesNotCrash)
{
    Canvas cv(8, 8);
    Rasterizer r(1);
    cv.Attach(r);
    const Vertex v[3] = {V(0, 0), V(8, 0), V(0, 8)};
    const u16 out_of_range[3] = {0, 1, 7};
    r.Draw(State(), kTriangleList, v, 3, out_of_range, 3);
    Vertex bad[3] = {V(0, 0), V(8, 0), V(0, 8)};
    bad[1].rhw = 0.0f;
    r.Draw(State(), kTriangleList, bad, 3, nullptr, 3);
    bad[1].rhw = 1.0f;
    bad[2].x = std::nanf("");
    r.Draw(State(), kTriangleList, bad, 3, nullptr, 3);
    const Vertex huge[3] = {V(-1e30f, -1e30f), V(1e30f, 0), V(0, 1e30f)};
    r.Draw(State(), kTriangleList, huge, 3, nullptr, 3);  // drawn, no overflow
    for (i32 y = 0; y < 8; ++y)
        for (i32 x = 0; x < 8; ++x)
            if (cv.At(x, y) != 0 && cv.At(x, y) != 0xFFFFFF) FAIL() << "unexpected colour";
    EXPECT_EQ(r.PixelsCovered(), 64u);  // only the huge triangle drew
    // Extreme texture coordinates and a sliver with huge gradients stay defined.
    TexImage img(kRGB565, {{4, 4}, {2, 2}, {1, 1}});
    img.Fill(0, 0xFFFF);
    State textured;
    textured.texture = &img.tex;
    const Vertex wild[3] = {V(0, 0, 0xFFFFFFFF, 0.5f, 1, 1e30f, -1e30f),
                            V(8, 0.00390625f, 0xFFFFFFFF, 0.5f, 1e-30f, 0, 3e38f),
                            V(8, 0.0078125f, 0xFFFFFFFF, 0.5f, 1, -3e38f, 0)};
    r.Draw(textured, kTriangleList, wild, 3, nullptr, 3);
    const Vertex wide[3] = {V(0, 0, 0xFFFFFFFF, 0.5f, 1, 1e30f, -1e30f), V(8, 0, 0xFFFFFFFF, 0.5f, 1e-30f, 0, 3e38f),
                            V(0, 8, 0xFFFFFFFF, 0.5f, 1, -3e38f, 0)};
    r.Draw(textured, kTriangleList, wide, 3, nullptr, 3);
    Canvas clean(8, 8);
    r.SetTarget(clean.target, &clean.zb);
    r.Draw(State(), kTriangleList, v, 3, out_of_range, 3);
    r.Draw(State(), 42, v, 3, nullptr, 3);  // unknown primitive type
    EXPECT_EQ(clean.At(1, 1), 0u);
}

// ----- threads -----------------------------------------------------------------------------

TEST(RasterThreads, MultiThreadedFrameEqualsSingleThreaded)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<f32> px(-20.0f, 220.0f), pz(0.0f, 1.0f), pr(0.2f, 2.0f), pu(-1.0f, 2.0f);
    std::uniform_int_distribution<u32> col(0, 0xFFFFFFFFu);
    std::vector<Vertex> verts;
    std::vector<u16> idx;
    for (int i = 0; i < 3000; ++i) {
        verts.push_back(
            Vertex{px(rng), px(rng) * 0.75f, pz(rng), pr(rng), col(rng), col(rng) & 0xFFFFFF, pu(rng), pu(rng)});
    }
    for (int i = 0; i < 6000; ++i) idx.push_back(static_cast<u16>(rng() % verts.size()));
    TexImage img(kARGB4444, {{16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}});
    img.Each([&](i32, i32, i32) { return (rng() & 0xFFFF) | 0x8000; });
    img.tex.has_key = true;
    img.tex.key = 0xF00F;
    std::vector<State> states(5);
    states[0].texture = &img.tex;
    states[1].texture = &img.tex;
    states[1].alpha_blend = 1;
    states[1].src_blend = kBlendSrcAlpha;
    states[1].dst_blend = kBlendInvSrcAlpha;
    states[1].z_write = 0;
    states[2].texture = &img.tex;
    states[2].specular = 1;
    states[2].colour_key = 1;
    states[2].alpha_test = 1;
    states[3].fill_mode = kFillWireframe;
    // No depth test: the later of two triangles stays on top, whichever thread set them up.
    states[4].z_func = kCmpAlways;
    for (i32 format : {kRGB565, kXRGB8888}) {
        Canvas one(200, 150, format), many(200, 150, format);
        Rasterizer r1(1), r8(8);
        one.Attach(r1);
        many.Attach(r8);
        for (int pass = 0; pass < 2; ++pass)
            for (const State& s : states) {
                r1.Draw(s, kTriangleList, verts.data(), static_cast<u32>(verts.size()), idx.data(),
                        static_cast<u32>(idx.size()));
                r8.Draw(s, kTriangleList, verts.data(), static_cast<u32>(verts.size()), idx.data(),
                        static_cast<u32>(idx.size()));
            }
        EXPECT_EQ(one.colour, many.colour) << "format " << format;
        EXPECT_EQ(one.depth, many.depth) << "format " << format;
        EXPECT_EQ(r1.PixelsCovered(), r8.PixelsCovered());
        EXPECT_GT(r1.PixelsCovered(), 100000u);
    }
}

// A batch of a few large triangles, drawn on one thread without binning and shared out in
// tiles on several: a span stepped across a tile edge must round as one started there.
TEST(RasterThreads, FewLargeTrianglesDrawAsOnOneThread)
{
    const i32 w = 200, h = 100;
    const Vertex quad[6] = {V(-3.3f, -2.1f, 0xFF102030, 0.1f, 1.0f),   V(210.7f, 5.3f, 0xFFF0A050, 0.93f, 0.4f),
                            V(-1.9f, 104.6f, 0xFF30F0C0, 0.37f, 1.7f), V(210.7f, 5.3f, 0xFFF0A050, 0.93f, 0.4f),
                            V(203.2f, 98.8f, 0xFFC040F0, 0.71f, 0.9f), V(-1.9f, 104.6f, 0xFF30F0C0, 0.37f, 1.7f)};
    for (i32 format : {kRGB565, kXRGB8888}) {
        Canvas one(w, h, format), many(w, h, format);
        Rasterizer r1(1), r4(4);
        one.Attach(r1);
        many.Attach(r4);
        r1.Draw(Untextured(), kTriangleList, quad, 6, nullptr, 6);
        r4.Draw(Untextured(), kTriangleList, quad, 6, nullptr, 6);
        EXPECT_EQ(one.colour, many.colour) << "format " << format;
        EXPECT_EQ(one.depth, many.depth) << "format " << format;
        EXPECT_EQ(r1.PixelsCovered(), r4.PixelsCovered());
    }
}

TEST(RasterTexture, DecodedCopiesFollowTheVersion)
{
    TexImage img(kRGB565, {{1, 1}});
    img.Fill(0, 0xF800);
    img.tex.cache_id = 7;
    img.tex.version = 1;
    State s;
    s.texture = &img.tex;
    Canvas cv(4, 4);
    Rasterizer r(1);
    cv.Attach(r, false);
    Quad(r, s, 0, 0, 4, 4, 1, 1);
    EXPECT_EQ(cv.At(1, 1), 0xFF0000u);
    EXPECT_EQ(r.CachedTextureBytes(), 4u);
    // Same id and version: the kept copy is drawn, by promise of the caller.
    img.Fill(0, 0x07E0);
    Quad(r, s, 0, 0, 4, 4, 1, 1);
    EXPECT_EQ(cv.At(1, 1), 0xFF0000u);
    // A new version is decoded again.
    img.tex.version = 2;
    Quad(r, s, 0, 0, 4, 4, 1, 1);
    EXPECT_EQ(cv.At(1, 1), 0x00FF00u);
    // Forgotten copies are decoded afresh; no id means decoding every draw.
    img.Fill(0, 0x001F);
    r.ForgetTexture(7);
    EXPECT_EQ(r.CachedTextureBytes(), 0u);
    Quad(r, s, 0, 0, 4, 4, 1, 1);
    EXPECT_EQ(cv.At(1, 1), 0x0000FFu);
    img.tex.cache_id = 0;
    img.Fill(0, 0xFFFF);
    Quad(r, s, 0, 0, 4, 4, 1, 1);
    EXPECT_EQ(cv.At(1, 1), 0xFFFFFFu);
    r.ForgetTextures();
    EXPECT_EQ(r.CachedTextureBytes(), 0u);
}

TEST(RasterKernels, SpecialisedKernelsDrawAsTheGeneralOne)
{
    // Every combination of the features that have kernels of their own, on each target kind,
    // with perspective and without: the picture must not depend on which kernel drew it. Large
    // triangles, then small ones whose short spans the vector kernels pack several to a block.
    std::mt19937 rng(3);
    std::uniform_real_distribution<f32> px(-8.0f, 72.0f), pz(0.0f, 1.0f), pu(-1.0f, 2.0f), near(-5.0f, 5.0f);
    std::uniform_int_distribution<u32> col(0, 0xFFFFFFFFu);
    TexImage img(kARGB1555, {{16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}});
    img.Each([&](i32, i32, i32) { return rng() & 0xFFFF; });
    img.tex.has_key = true;
    img.tex.key = img.data[0][0] | (img.data[0][1] << 8);  // the first texel's value
    for (int persp = 0; persp < 2; ++persp) {
        std::vector<Vertex> verts;
        for (int i = 0; i < 90; ++i)
            verts.push_back(Vertex{px(rng), px(rng), pz(rng), persp ? 0.3f + pz(rng) : 1.0f, col(rng),
                                   col(rng) & 0xFFFFFF, pu(rng), pu(rng)});
        for (int i = 0; i < 120; ++i) {
            const f32 cx = px(rng), cy = px(rng);
            for (int k = 0; k < 3; ++k)
                verts.push_back(Vertex{cx + near(rng), cy + near(rng), pz(rng), persp ? 0.3f + pz(rng) : 1.0f, col(rng),
                                       col(rng) & 0xFFFFFF, pu(rng), pu(rng)});
        }
        // Bits 0-7 set the features; the states with specular come again (bit 8) without mipmaps.
        for (u32 bits = 0; bits < 512; ++bits) {
            if ((bits & 256) && !(bits & 64)) continue;
            State s;
            s.texture = (bits & 1) ? &img.tex : nullptr;
            s.z_enable = (bits & 2) ? 1 : 0;
            s.z_write = (bits & 4) ? 1 : 0;
            s.alpha_blend = (bits & 8) ? 1 : 0;
            s.src_blend = kBlendSrcAlpha;
            s.dst_blend = (bits & 128) ? kBlendOne : kBlendInvSrcAlpha;
            s.alpha_test = (bits & 16) ? 1 : 0;
            s.colour_key = (bits & 32) ? 1 : 0;
            s.specular = (bits & 64) ? 1 : 0;
            s.mip_filter = (bits & 256) ? kMipNone : (bits & 64) ? kMipLinear : (bits & 32) ? kMipPoint : kMipNone;
            s.mag_filter = s.min_filter = (bits & 128) ? kFilterPoint : kFilterLinear;
            for (i32 format : {kRGB565, kRGB555, kXRGB8888, kARGB8888}) {
                Canvas b(64, 64, format);
                Rasterizer rb(1);
                rb.SetGeneralKernelOnly(true);
                b.Attach(rb);
                rb.Draw(s, kTriangleList, verts.data(), static_cast<u32>(verts.size()), nullptr,
                        static_cast<u32>(verts.size()));
                // The scalar specialised kernels and the vector ones of every path this CPU has.
                for (i32 path = kSimdScalar; path <= BestSimdPath(); ++path) {
                    Canvas a(64, 64, format);
                    Rasterizer ra(1);
                    ra.SetSimdPath(path);
                    ASSERT_EQ(ra.GetSimdPath(), path);
                    a.Attach(ra);
                    ra.Draw(s, kTriangleList, verts.data(), static_cast<u32>(verts.size()), nullptr,
                            static_cast<u32>(verts.size()));
                    ASSERT_EQ(a.colour, b.colour) << "state bits " << bits << " format " << format << " perspective "
                                                  << persp << " path " << path;
                    ASSERT_EQ(a.depth, b.depth) << "state bits " << bits << " format " << format << " perspective "
                                                << persp << " path " << path;
                }
            }
        }
    }
}

TEST(RasterKernels, VectorKernelsMatchOnLargeTrianglesAndEveryBlendPair)
{
    // Long spans (whole vector steps, ragged ends, mip levels changing within a step) with the
    // blend pairs and tests the vector kernels take, each path against the general kernel.
    std::mt19937 rng(11);
    std::uniform_real_distribution<f32> px(-40.0f, 300.0f), pz(0.0f, 1.0f), pr(0.05f, 2.0f), pu(-3.0f, 4.0f);
    std::uniform_int_distribution<u32> col(0, 0xFFFFFFFFu);
    TexImage img(kARGB8888, {{64, 32}, {32, 16}, {16, 8}, {8, 4}, {4, 2}, {2, 1}, {1, 1}});
    img.Each([&](i32, i32 x, i32) { return col(rng) | ((x & 3) ? 0 : 0xFF000000u); });
    img.tex.has_key = true;
    img.tex.key = 0;  // never a texel here unless drawn so
    img.Set(0, 5, 5, 0);
    img.Set(1, 2, 2, 0);
    std::vector<Vertex> verts;
    for (int i = 0; i < 120; ++i)
        verts.push_back(
            Vertex{px(rng), px(rng) * 0.7f, pz(rng), pr(rng), col(rng), col(rng) & 0xFFFFFF, pu(rng), pu(rng)});
    struct Case {
        u32 src, dst, atest, key, specular, mip, filter, zwrite;
    };
    const Case cases[] = {
        {kBlendOne, kBlendZero, 0, 0, 0, kMipLinear, kFilterLinear, 1},
        {kBlendOne, kBlendZero, 0, 0, 1, kMipPoint, kFilterPoint, 1},
        {kBlendSrcAlpha, kBlendInvSrcAlpha, 0, 0, 0, kMipLinear, kFilterLinear, 0},
        {kBlendOne, kBlendOne, 0, 0, 0, kMipNone, kFilterLinear, 0},
        {kBlendSrcAlpha, kBlendOne, 1, 0, 0, kMipLinear, kFilterLinear, 0},
        {kBlendOne, kBlendZero, 1, 1, 0, kMipLinear, kFilterLinear, 1},
        {kBlendOne, kBlendZero, 0, 1, 0, kMipNone, kFilterPoint, 1},
    };
    for (const Case& k : cases) {
        State s;
        s.texture = &img.tex;
        s.alpha_blend = k.src == kBlendOne && k.dst == kBlendZero ? 0 : 1;
        s.src_blend = k.src;
        s.dst_blend = k.dst;
        s.alpha_test = k.atest;
        s.colour_key = k.key;
        s.specular = k.specular;
        s.mip_filter = k.mip;
        s.mag_filter = s.min_filter = k.filter;
        s.z_write = k.zwrite;
        for (i32 format : {kRGB565, kXRGB8888}) {
            Canvas ref(260, 200, format);
            Rasterizer rr(1);
            rr.SetGeneralKernelOnly(true);
            ref.Attach(rr);
            for (int pass = 0; pass < 2; ++pass)
                rr.Draw(s, kTriangleList, verts.data(), static_cast<u32>(verts.size()), nullptr,
                        static_cast<u32>(verts.size()));
            for (i32 path = kSimdScalar; path <= BestSimdPath(); ++path) {
                Canvas a(260, 200, format);
                Rasterizer ra(path == kSimdScalar ? 1 : 4);
                ra.SetSimdPath(path);
                a.Attach(ra);
                for (int pass = 0; pass < 2; ++pass)
                    ra.Draw(s, kTriangleList, verts.data(), static_cast<u32>(verts.size()), nullptr,
                            static_cast<u32>(verts.size()));
                EXPECT_EQ(a.colour, ref.colour) << "blend " << k.src << "/" << k.dst << " path " << path;
                EXPECT_EQ(a.depth, ref.depth) << "blend " << k.src << "/" << k.dst << " path " << path;
            }
        }
    }
}

TEST(RasterThreads, DefaultThreadCountFollowsTheAffinity)
{
    EXPECT_EQ(Rasterizer(0).GetThreadCount(), std::min(AvailableCores(), 64));
    // Affinity is per thread on Linux: a thread limited to one core gets one worker.
    i32 limited = 0, cores = 0;
    std::thread probe([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
        i32 first = 0;
        while (!CPU_ISSET(first, &set)) ++first;
        CPU_ZERO(&set);
        CPU_SET(first, &set);
        if (sched_setaffinity(0, sizeof(set), &set) != 0) return;
        cores = AvailableCores();
        limited = Rasterizer(0).GetThreadCount();
    });
    probe.join();
    EXPECT_EQ(cores, 1);
    EXPECT_EQ(limited, 1);
}

TEST(RasterKernels, PathForcedByNameOrChosenByMeasuring)
{
    // A name forces its path, lowered to what the CPU runs.
    struct Named {
        const char* name;
        i32 path;
    };
    const Named named[] = {{"scalar", kSimdScalar}, {"sse2", kSimdSSE2}, {"avx2", kSimdAVX2}};
    for (const Named& k : named) {
        EXPECT_STREQ(SimdPathName(k.path), k.name);
        const SimdChoice forced = ChooseSimdPath(k.name);
        EXPECT_FALSE(forced.measured) << k.name;
        EXPECT_EQ(forced.path, std::min(k.path, BestSimdPath())) << k.name;
    }
    // Anything else is measured: every path the CPU runs is timed, and the quickest taken.
    for (const char* value : {static_cast<const char*>(nullptr), "AVX2"}) {
        const SimdChoice m = ChooseSimdPath(value);
        const std::string what = value ? value : "no value";
        EXPECT_TRUE(m.measured) << what;
        ASSERT_GE(m.path, kSimdScalar) << what;
        ASSERT_LE(m.path, BestSimdPath()) << what;
        f64 total = 0.0;
        for (i32 path = kSimdScalar; path <= kSimdAVX2; ++path) {
            if (path > BestSimdPath()) {
                EXPECT_EQ(m.trial_ms[path], 0.0) << what << " path " << path;
                continue;
            }
            EXPECT_GT(m.trial_ms[path], 0.0) << what << " path " << path;
            EXPECT_LE(m.trial_ms[m.path], m.trial_ms[path]) << what << " path " << path;
            total += m.trial_ms[path];
        }
        EXPECT_GE(m.cost_ms, total) << what;
    }
    // New rasterizers take the process's choice, from KVR_RASTER_SIMD as this run has it (CTest
    // runs the suite once more with it set to "scalar").
    const char* env = std::getenv("KVR_RASTER_SIMD");
    const SimdChoice expected = ChooseSimdPath(env);
    const SimdChoice& chosen = DefaultSimdChoice();
    EXPECT_EQ(chosen.measured, expected.measured);
    if (!expected.measured) {
        EXPECT_EQ(chosen.path, expected.path);
    }
    EXPECT_EQ(DefaultSimdPath(), chosen.path);
    EXPECT_EQ(Rasterizer(1).GetSimdPath(), chosen.path);
}

TEST(RasterKernels, VectorKernelsFollowTheCallersRoundingMode)
{
    // The vector kernels jump attribute steps only where round-to-nearest makes that exact; on a
    // thread rounding another way they must still step as the scalar kernel does.
    std::mt19937 rng(29);
    std::uniform_real_distribution<f32> px(-20.0f, 180.0f), pz(0.0f, 1.0f), pr(0.1f, 2.0f), pu(-2.0f, 3.0f);
    std::uniform_int_distribution<u32> col(0, 0xFFFFFFFFu);
    TexImage img(kXRGB8888, {{32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}});
    img.Each([&](i32, i32, i32) { return col(rng); });
    std::vector<Vertex> verts;
    for (int i = 0; i < 150; ++i)
        verts.push_back(Vertex{px(rng), px(rng), pz(rng), pr(rng), col(rng), col(rng) & 0xFFFFFF, pu(rng), pu(rng)});
    std::vector<State> states(3);
    for (State& s : states) s.texture = &img.tex;
    states[1].specular = 1;
    states[1].mip_filter = kMipNone;
    states[2].alpha_blend = 1;
    states[2].src_blend = kBlendSrcAlpha;
    states[2].dst_blend = kBlendInvSrcAlpha;
    const int saved = std::fegetround();
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
        for (size_t k = 0; k < states.size(); ++k) {
            ASSERT_EQ(std::fesetround(mode), 0);
            Canvas ref(160, 160);
            Rasterizer rr(1);
            rr.SetGeneralKernelOnly(true);
            ref.Attach(rr);
            rr.Draw(states[k], kTriangleList, verts.data(), static_cast<u32>(verts.size()), nullptr,
                    static_cast<u32>(verts.size()));
            for (i32 path = kSimdSSE2; path <= BestSimdPath(); ++path) {
                Canvas a(160, 160);
                Rasterizer ra(1);
                ra.SetSimdPath(path);
                a.Attach(ra);
                ra.Draw(states[k], kTriangleList, verts.data(), static_cast<u32>(verts.size()), nullptr,
                        static_cast<u32>(verts.size()));
                std::fesetround(saved);
                EXPECT_EQ(a.colour, ref.colour) << "mode " << mode << " state " << k << " path " << path;
                EXPECT_EQ(a.depth, ref.depth) << "mode " << mode << " state " << k << " path " << path;
                ASSERT_EQ(std::fesetround(mode), 0);
            }
            std::fesetround(saved);
        }
    }
    std::fesetround(saved);
}

TEST(RasterKernels, VectorKernelsStepDepthsAsTheScalarOneAtTiesAndBinadeEnds)
{
    // Depth steps of exactly one and a half units in the last place (the rounding of every step
    // then depends on the value it is added to), and steps of 1.375 units that cross the lower end
    // of a binade (where the grid gets finer), stored as they are in the depth buffer.
    struct Case {
        const char* name;
        f32 z0, z1;  // at x = 0 and x = 64
    };
    const Case cases[] = {
        {"tie above a half", 0.5f + 0.0009765625f + 1.0f / 16777216.0f,
         0.5f + 0.0009765625f + 1.0f / 16777216.0f + 3.0f / 524288.0f},
        {"tie below a half", 0.25f + 0.00048828125f, 0.25f + 0.00048828125f + 3.0f / 1048576.0f},
        {"down across a half", 0.5f + 40.0f / 16777216.0f, 0.5f - 48.0f / 16777216.0f},
        {"down across a quarter", 0.25f + 40.0f / 33554432.0f, 0.25f - 48.0f / 33554432.0f},
    };
    for (const Case& k : cases) {
        State s = Untextured();
        s.colour_op = kOpDisable;
        // A slanted left edge, so rows start on odd and even multiples of the unit alike.
        const Vertex tri[3] = {V(0, 0, 0xFFFFFFFF, k.z0), V(64, 0, 0xFFFFFFFF, k.z1), V(12, 40, 0xFFFFFFFF, k.z0)};
        Canvas ref(72, 48);
        Rasterizer rr(1);
        rr.SetGeneralKernelOnly(true);
        ref.Attach(rr);
        rr.Draw(s, kTriangleList, tri, 3, nullptr, 3);
        ASSERT_NE(ref.Z(1, 1), ref.Z(30, 1)) << k.name;  // the depth does change along a row
        for (i32 path = kSimdSSE2; path <= BestSimdPath(); ++path) {
            Canvas a(72, 48);
            Rasterizer ra(1);
            ra.SetSimdPath(path);
            a.Attach(ra);
            ra.Draw(s, kTriangleList, tri, 3, nullptr, 3);
            EXPECT_EQ(a.depth, ref.depth) << k.name << " path " << path;
        }
    }
}

TEST(RasterKernels, VectorKernelsStepCoordinatesThatCrossZeroAsTheScalarOne)
{
    // Texture coordinates that pass through zero inside a vector block and end in the binade of
    // the opposite sign must be stepped, not jumped, on every path: a columns texture shows any
    // drift as a wrong texel. The fixed coordinate samples a texel centre.
    TexImage img(kRGB565, {{256, 256}});
    for (i32 y = 0; y < 256; ++y)
        for (i32 x = 0; x < 256; ++x) img.Set(0, x, y, ((x ^ y) & 1) ? 0xFFFF : 0x0000);
    const f32 centre = 64.5f / 256.0f;
    State s;
    s.texture = &img.tex;
    s.mip_filter = kMipNone;
    s.mag_filter = s.min_filter = kFilterLinear;
    const auto UV = [](f32 x, f32 y, f32 u, f32 v) { return V(x, y, 0xFFFFFFFF, 0.5f, 1.0f, u, v); };
    struct Scene {
        const char* name;
        std::vector<Vertex> verts;
    };
    std::vector<Scene> scenes = {
        {"u falls through zero",
         {UV(7.5f, -10, 1803.49377f, centre), UV(500, -10, -274482.938f, centre), UV(7.5f, 1000, 3116.4939f, centre)}},
        {"u rises through zero",
         {UV(7.5f, -10, -1803.49377f, centre), UV(500, -10, 274482.938f, centre), UV(7.5f, 1000, -3116.4939f, centre)}},
        {"v falls through zero",
         {UV(7.5f, -10, centre, 1803.49377f), UV(500, -10, centre, -274482.938f), UV(7.5f, 1000, centre, 3116.4939f)}},
        {"thin triangles at every scale", {}},
    };
    // Slanted, so that rows cross zero at every phase of a block.
    std::mt19937 rng(41);
    std::uniform_real_distribution<f32> start(-4000.0f, 4000.0f), scale(0.0f, 18.0f), py(0.0f, 400.0f);
    for (int i = 0; i < 200; ++i) {
        const f32 slope = std::ldexp(1.0f, static_cast<i32>(scale(rng))) * ((rng() & 1) ? 1.0f : -1.0f);
        const f32 u0 = start(rng), y = py(rng);
        scenes.back().verts.insert(scenes.back().verts.end(),
                                   {UV(0.5f, y, u0, centre), UV(16.5f, y + 3.0f, u0 + 16.0f * slope, centre),
                                    UV(0.5f, y + 40.0f, u0 + 3.0f * slope, centre)});
    }
    for (const Scene& k : scenes) {
        const u32 n = static_cast<u32>(k.verts.size());
        Canvas ref(16, 400);
        Rasterizer rr(1);
        rr.SetSimdPath(kSimdScalar);
        ref.Attach(rr);
        rr.Draw(s, kTriangleList, k.verts.data(), n, nullptr, n);
        ASSERT_GT(rr.PixelsCovered(), 1000u) << k.name;
        for (i32 path = kSimdSSE2; path <= BestSimdPath(); ++path) {
            Canvas a(16, 400);
            Rasterizer ra(1);
            ra.SetSimdPath(path);
            a.Attach(ra);
            ra.Draw(s, kTriangleList, k.verts.data(), n, nullptr, n);
            EXPECT_EQ(a.colour, ref.colour) << k.name << " path " << path;
        }
    }
}

TEST(RasterThreads, EveryTileDrawsUnderTheCallersRoundingMode)
{
    // The workers start under the mode of the thread that first needs them; a later draw under
    // another mode must come out as it does on one thread under that mode.
    std::mt19937 rng(5);
    std::uniform_real_distribution<f32> px(-20.0f, 260.0f), pz(0.0f, 1.0f), pr(0.1f, 2.0f), pu(-2.0f, 3.0f);
    std::uniform_int_distribution<u32> col(0, 0xFFFFFFFFu);
    TexImage img(kXRGB8888, {{32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}});
    img.Each([&](i32, i32, i32) { return col(rng); });
    State s;
    s.texture = &img.tex;
    s.specular = 1;
    std::vector<Vertex> verts;
    for (int i = 0; i < 300; ++i)
        verts.push_back(Vertex{px(rng), px(rng), pz(rng), pr(rng), col(rng), col(rng) & 0xFFFFFF, pu(rng), pu(rng)});
    const u32 n = static_cast<u32>(verts.size());
    const int saved = std::fegetround();
    for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
        Canvas one(240, 240), many(240, 240);
        Rasterizer r1(1), r8(8);
        one.Attach(r1);
        many.Attach(r8);
        r8.Draw(s, kTriangleList, verts.data(), n, nullptr, n);  // the workers start here
        many.colour.assign(many.colour.size(), 0);
        many.depth.assign(many.depth.size(), 1.0f);
        ASSERT_EQ(std::fesetround(mode), 0);
        for (int pass = 0; pass < 3; ++pass) {
            r1.Draw(s, kTriangleList, verts.data(), n, nullptr, n);
            r8.Draw(s, kTriangleList, verts.data(), n, nullptr, n);
        }
        std::fesetround(saved);
        EXPECT_EQ(one.colour, many.colour) << "mode " << mode;
        EXPECT_EQ(one.depth, many.depth) << "mode " << mode;
    }
}

// ----- queued drawing ----------------------------------------------------------------------

namespace {

// A frame of many small calls as an engine makes them: state changes between calls, textures
// changed, swapped and dropped while their draws wait, clears of parts of the target and of the
// depth buffer, lines, strips and fans, and calls under other rounding modes. Each call's arrays
// live on the heap and are scribbled over and freed as soon as the call returns.
void DrawBusyFrame(Rasterizer& r, u32 seed, int calls = 300, bool lines = true,
                   const std::function<void(int)>& after_call = nullptr)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<f32> px(-30.0f, 230.0f), size(2.0f, 40.0f), pz(0.0f, 1.0f), pr(0.2f, 2.0f),
        pu(-2.0f, 3.0f);
    std::uniform_int_distribution<u32> col(0, 0xFFFFFFFFu);
    auto texture = [&](i32 format, u64 id) {
        auto t = std::make_unique<TexImage>(
            format, std::initializer_list<std::pair<i32, i32>>{{16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}});
        t->Each([&](i32, i32, i32) { return col(rng); });
        t->tex.cache_id = id;
        t->tex.version = 1;
        t->tex.has_key = true;
        t->tex.key = t->data[0][0] | (t->data[0][1] << 8);
        return t;
    };
    std::unique_ptr<TexImage> kept = texture(kRGB565, 7), swapped = texture(kARGB4444, 9),
                              loose = texture(kARGB8888, 0);
    std::vector<State> states(8);
    for (State& s : states) s.cull_mode = kCullNone;
    states[1].alpha_blend = 1;
    states[1].src_blend = kBlendSrcAlpha;
    states[1].dst_blend = kBlendInvSrcAlpha;
    states[1].z_write = 0;
    states[2].z_func = kCmpGreaterEqual;
    states[3].z_func = kCmpAlways;
    states[4].alpha_test = 1;
    states[4].colour_key = 1;
    states[4].specular = 1;
    states[5].shade_mode = kShadeFlat;
    states[5].cull_mode = kCullCW;
    states[6].z_func = kCmpEqual;
    states[7].alpha_blend = 1;
    states[7].src_blend = kBlendOne;
    states[7].dst_blend = kBlendOne;
    const int saved = std::fegetround();
    for (int call = 0; call < calls; ++call) {
        const u32 what = rng() % 100;
        if (what < 3) {
            const Rect area{static_cast<i32>(rng() % 150), static_cast<i32>(rng() % 120), 0, 0};
            const Rect part{area.left, area.top, area.left + 10 + static_cast<i32>(rng() % 90),
                            area.top + 10 + static_cast<i32>(rng() % 60)};
            if (what == 0) r.ClearColour(&part, col(rng));
            if (what == 1) r.ClearDepth(&part, pz(rng));
            if (what == 2) r.ClearDepth(nullptr, 1.0f);
            continue;
        }
        if (what < 5) {
            // The texture's texels change while draws of the old ones wait; or it is dropped.
            kept->Set(0, static_cast<i32>(rng() % 16), static_cast<i32>(rng() % 16), col(rng));
            ++kept->tex.version;
            if (what == 4) r.ForgetTextures();
            continue;
        }
        if (what < 6) {
            // Drawn once more and freed at once: only its decoded copy may be read later.
            State s = states[0];
            s.texture = &swapped->tex;
            const Vertex quad[4] = {V(20, 20, col(rng), 0.3f, 1, 0, 0), V(90, 25, col(rng), 0.3f, 1, 1, 0),
                                    V(85, 80, col(rng), 0.3f, 1, 1, 1), V(18, 76, col(rng), 0.3f, 1, 0, 1)};
            r.Draw(s, kTriangleFan, quad, 4, nullptr, 4);
            swapped = texture(kARGB4444, 9);
            swapped->tex.version = static_cast<u64>(call) + 2;
            continue;
        }
        State s = states[rng() % states.size()];
        const u32 pick = rng() % 3;
        s.texture = pick == 0 ? &kept->tex : pick == 1 ? &loose->tex : nullptr;
        const u32 n = 1 + rng() % 20;
        const u32 primitive = what < 10 ? (lines ? kLineList : kTriangleList)
            : what < 20                 ? kTriangleStrip
            : what < 30                 ? kTriangleFan
                                        : kTriangleList;
        auto vertices = std::make_unique<std::vector<Vertex>>();
        auto indices = std::make_unique<std::vector<u16>>();
        const f32 cx = px(rng), cy = px(rng) * 0.75f, d = size(rng);
        for (u32 i = 0; i < n + 2; ++i)
            vertices->push_back(Vertex{cx + (pu(rng) - 0.5f) * d, cy + (pu(rng) - 0.5f) * d, pz(rng), pr(rng), col(rng),
                                       col(rng) & 0xFFFFFF, pu(rng), pu(rng)});
        const bool indexed = (rng() & 1) != 0;
        if (indexed)
            for (u32 i = 0; i < 3 * n; ++i) indices->push_back(static_cast<u16>(rng() % (n + 2)));
        if (rng() % 8 == 0) std::fesetround(rng() & 1 ? FE_UPWARD : FE_TOWARDZERO);
        r.Draw(s, primitive, vertices->data(), n + 2, indexed ? indices->data() : nullptr, indexed ? 3 * n : n + 2);
        std::fesetround(saved);
        std::fill(vertices->begin(), vertices->end(), Vertex{NAN, NAN, NAN, NAN, 0, 0, NAN, NAN});
        std::fill(indices->begin(), indices->end(), static_cast<u16>(0xFFFF));
        vertices.reset();
        indices.reset();
        if (after_call) after_call(call);
    }
    loose.reset();
    kept.reset();
}

}  // namespace

TEST(RasterQueue, ABusyFrameQueuedOnEveryThreadDrawsAsOneThreadDrawsItAtOnce)
{
    for (i32 path = kSimdScalar; path <= BestSimdPath(); ++path)
        for (i32 format : {kRGB565, kXRGB8888})
            for (u32 seed : {1u, 2u}) {
                Canvas one(200, 150, format), many(200, 150, format);
                Rasterizer r1(1), r8(8);
                r1.SetSimdPath(path);
                r8.SetSimdPath(path);
                r8.SetDeferred(true);
                one.Attach(r1);
                many.Attach(r8);
                DrawBusyFrame(r1, seed);
                DrawBusyFrame(r8, seed);
                EXPECT_TRUE(r8.HasQueued());
                r8.Flush();
                EXPECT_FALSE(r8.HasQueued());
                EXPECT_EQ(one.colour, many.colour) << "path " << path << " format " << format << " seed " << seed;
                EXPECT_EQ(one.depth, many.depth) << "path " << path << " format " << format << " seed " << seed;
                EXPECT_EQ(r1.TrianglesDrawn(), r8.TrianglesDrawn());
            }
}

TEST(RasterQueue, ALongFrameDrawnByTheWorkersWhileItIsQueuedDrawsAsOneThread)
{
    // Long enough, and without the lines that flush, for parts of it to be handed to the workers
    // and drawn while the calls that follow are queued and their textures change, are dropped and
    // are freed.
    for (i32 format : {kRGB565, kXRGB8888}) {
        Canvas one(200, 150, format), many(200, 150, format);
        Rasterizer r1(1), r4(4);
        r4.SetDeferred(true);
        one.Attach(r1);
        many.Attach(r4);
        DrawBusyFrame(r1, 5, 3000, false);
        // Pauses now and then let the workers finish a part, so that more are handed to them.
        DrawBusyFrame(r4, 5, 3000, false, [](int call) {
            if (call % 400 == 399) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        });
        EXPECT_GE(r4.QueuesHandedOff(), 1u);
        EXPECT_EQ(r1.QueuesHandedOff(), 0u);
        EXPECT_TRUE(r4.HasQueued());
        r4.Flush();
        EXPECT_FALSE(r4.HasQueued());
        EXPECT_EQ(one.colour, many.colour) << "format " << format;
        EXPECT_EQ(one.depth, many.depth) << "format " << format;
        EXPECT_EQ(r1.TrianglesDrawn(), r4.TrianglesDrawn());
    }
}

TEST(RasterQueue, QueuedDrawsWaitForTheFlushAndGoBeforeWhatFollowsIt)
{
    Canvas cv(128, 64);
    Rasterizer r(4);
    r.SetDeferred(true);
    cv.Attach(r);
    const Vertex big[3] = {V(-10, -10, 0xFF00FF00), V(300, -10, 0xFF00FF00), V(-10, 300, 0xFF00FF00)};
    r.Draw(Untextured(), kTriangleList, big, 3, nullptr, 3);
    EXPECT_TRUE(r.HasQueued());
    EXPECT_EQ(cv.At(5, 5), 0u);  // nothing drawn before it is needed
    // Changing the target draws what was queued for the old one first.
    Canvas other(128, 64);
    other.Attach(r);
    EXPECT_FALSE(r.HasQueued());
    EXPECT_EQ(cv.At(5, 5), 0x00FF00u);
    EXPECT_EQ(cv.At(100, 60), 0x00FF00u);
    EXPECT_EQ(other.At(5, 5), 0u);
    // The counters count what is queued too, and so do the whole draws.
    r.Draw(Untextured(), kTriangleList, big, 3, nullptr, 3);
    EXPECT_EQ(r.PixelsCovered(), 2u * 128 * 64);
    EXPECT_EQ(other.At(5, 5), 0x00FF00u);
    // Without deferring each call has drawn when it returns.
    r.SetDeferred(false);
    const Vertex red[3] = {V(-10, -10, 0xFFFF0000, 0.1f), V(300, -10, 0xFFFF0000, 0.1f), V(-10, 300, 0xFFFF0000, 0.1f)};
    r.Draw(Untextured(), kTriangleList, red, 3, nullptr, 3);
    EXPECT_FALSE(r.HasQueued());
    EXPECT_EQ(other.At(5, 5), 0xFF0000u);
}

TEST(RasterQueue, ADepthClearBetweenQueuedDrawsIsSeenByTheHiddenSkip)
{
    // Two near triangles over the whole target (the second rereads the tiles' depths), a depth
    // clear, then a far triangle that writes no depth: it shows wherever it covers.
    const auto Cover = [](u32 colour, f32 z) {
        return std::vector<Vertex>{V(-10, -10, colour, z), V(400, -10, colour, z), V(-10, 400, colour, z)};
    };
    const std::vector<Vertex> near_a = Cover(0xFF0000FF, 0.1f), near_b = Cover(0xFF00FF00, 0.1f),
                              far = Cover(0xFFFF0000, 0.9f);
    State no_write = Untextured();
    no_write.z_write = 0;
    for (i32 threads : {1, 4}) {
        Canvas cv(160, 96);
        Rasterizer r(threads);
        r.SetDeferred(true);
        cv.Attach(r);
        r.Draw(Untextured(), kTriangleList, near_a.data(), 3, nullptr, 3);
        r.Draw(Untextured(), kTriangleList, near_b.data(), 3, nullptr, 3);
        r.ClearDepth(nullptr, 1.0f);
        r.Draw(no_write, kTriangleList, far.data(), 3, nullptr, 3);
        r.Flush();
        EXPECT_EQ(cv.At(3, 3), 0xFF0000u) << threads << " threads";
        EXPECT_EQ(cv.At(150, 90), 0xFF0000u) << threads << " threads";
        EXPECT_EQ(cv.Z(80, 40), 1.0f) << threads << " threads";
    }
}

TEST(RasterKernels, AnAlphaNothingReadsLeavesTheSpecialisedKernels)
{
    // Direct3D's default alpha operation selects the texture's alpha. Where nothing reads the
    // alpha, the draw is the modulating one, kernel and picture.
    TexImage img(kARGB4444, {{16, 16}});
    std::mt19937 rng(17);
    for (i32 y = 0; y < 16; ++y)
        for (i32 x = 0; x < 16; ++x) img.Set(0, x, y, rng() & 0xFFFF);
    State modulate;
    modulate.texture = &img.tex;
    modulate.mip_filter = kMipNone;
    State select = modulate;
    select.alpha_op = kOpSelectArg1;
    select.alpha_arg1 = kArgTexture;
    struct Case {
        const char* name;
        i32 format;
        u32 alpha_test, blend, src, dst;
        bool general;
    };
    const Case cases[] = {
        {"565, opaque", kRGB565, 0, 0, kBlendOne, kBlendZero, false},
        {"x8888, opaque", kXRGB8888, 0, 0, kBlendOne, kBlendZero, false},
        {"x8888, additive", kXRGB8888, 0, 1, kBlendOne, kBlendOne, false},
        {"x8888, alpha test", kXRGB8888, 1, 0, kBlendOne, kBlendZero, true},
        {"x8888, alpha blend", kXRGB8888, 0, 1, kBlendSrcAlpha, kBlendInvSrcAlpha, true},
        {"8888 keeps alpha", kARGB8888, 0, 0, kBlendOne, kBlendZero, true},
    };
    const Vertex tri[3] = {V(-2, -3, 0xFF3070F0, 0.2f, 1.0f, 0, 0), V(70, 4, 0xC0F04010, 0.6f, 0.5f, 1.3f, 0.1f),
                           V(10, 66, 0x8010F080, 0.4f, 1.7f, 0.2f, 1.1f)};
    for (const Case& k : cases) {
        for (State* s : {&modulate, &select}) {
            s->alpha_test = k.alpha_test;
            s->alpha_blend = k.blend;
            s->src_blend = k.src;
            s->dst_blend = k.dst;
        }
        Canvas a(64, 64, k.format), b(64, 64, k.format);
        Rasterizer ra(1), rb(1);
        a.Attach(ra);
        b.Attach(rb);
        EXPECT_EQ(ra.DrawsWithGeneralKernel(select), k.general) << k.name;
        EXPECT_FALSE(ra.DrawsWithGeneralKernel(modulate)) << k.name;
        ra.Draw(select, kTriangleList, tri, 3, nullptr, 3);
        rb.Draw(modulate, kTriangleList, tri, 3, nullptr, 3);
        if (k.general) {
            EXPECT_NE(a.colour, b.colour) << k.name;  // the selected alpha does show
        } else {
            EXPECT_EQ(a.colour, b.colour) << k.name;
        }
    }
}
