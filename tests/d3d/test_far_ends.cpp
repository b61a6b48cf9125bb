// Lines and triangles with ends far off the target, through the rasterizer and through the
// Direct3D-style device: what lands on the target is the part of the true shape there, with
// the attributes the shape has there, however far off (1e5, 1e9, 1e30) its ends are.
#include "D3DSupport.h"
#include "DirectX/Raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

using namespace dx::raster;
using d3d_test::LV;

namespace {

constexpr i32 kW = 640, kH = 480;
constexpr f32 kInf = std::numeric_limits<f32>::infinity();

// The true line in 113-bit floating point: ends of f32 up to 1e30 off, and points on the
// target, are held exactly, so the line is known here to far below a pixel.
using Quad = __float128;

struct Segment {
    const char* name;
    f32 x0, y0, x1, y1;
};

// Ends as the software device's conversion to pixels takes them: an infinite one at the end of
// the 32-bit range on its side.
f64 AsEnd(f32 v) { return v == kInf ? 2147483647.0 : v == -kInf ? -2147483648.0 : v; }

// Pixels of a picture that a line lit, and the ones it should have lit: the major-axis pixel
// centres in [start - 0.5, end - 0.5) on the target, each with the minor coordinate of the true
// line there rounded to the nearest pixel (either pixel where the line passes within 1e-3 of the
// middle between two).
struct LineCheck {
    i32 wrong = 0;   // lit pixels more than half a pixel (and 1e-3) from the true line, or two in one column
    i32 missed = 0;  // pixels of the true line's run on the target left unlit
    i32 lit = 0;
    std::string first;

    LineCheck(const Segment& s, const std::function<bool(i32, i32)>& lit_at)
    {
        const Quad x0 = AsEnd(s.x0), y0 = AsEnd(s.y0), x1 = AsEnd(s.x1), y1 = AsEnd(s.y1);
        const Quad dx = x1 - x0, dy = y1 - y0;
        const bool x_major = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
        const Quad major0 = x_major ? x0 : y0, major1 = x_major ? x1 : y1;
        const Quad minor0 = x_major ? y0 : x0, minor1 = x_major ? y1 : x1;
        const i32 length = x_major ? kW : kH, across = x_major ? kH : kW;
        auto minor_at = [&](i32 m) {
            return static_cast<f64>(minor0 + (Quad(m) - major0) * (minor1 - minor0) / (major1 - major0));
        };
        const bool up = major1 > major0;
        for (i32 m = 0; m < length; ++m) {
            const bool in_run = up ? (Quad(m) >= major0 - Quad(0.5) && Quad(m) < major1 - Quad(0.5))
                                   : (Quad(m) <= major0 + Quad(0.5) && Quad(m) > major1 + Quad(0.5));
            const f64 exact = minor_at(m);
            const f64 nearest = std::floor(exact + 0.5);
            const bool tie = std::fabs(exact - (nearest - 0.5)) < 1e-3;
            i32 in_line = 0;
            for (i32 n = 0; n < across; ++n) {
                if (!lit_at(x_major ? m : n, x_major ? n : m)) continue;
                ++lit;
                ++in_line;
                const bool right = in_run && (n == nearest || (tie && n == nearest - 1));
                if (!right || in_line > 1) Note(wrong, m, n, x_major, exact);
            }
            if (in_run && in_line == 0 && nearest >= 0 && nearest < across && !(tie && nearest == 0))
                Note(missed, m, static_cast<i32>(nearest), x_major, exact);
        }
    }

    void Note(i32& count, i32 m, i32 n, bool x_major, f64 exact)
    {
        if (count++ == 0)
            first = "pixel (" + std::to_string(x_major ? m : n) + ", " + std::to_string(x_major ? n : m) +
                ") where the line is at " + std::to_string(exact);
    }
};

const Segment kLines[] = {
    {"1e5 off to the left, to the bottom row", -1e5f, 0, 300, 479},
    {"1e9 off to the left, to the bottom row", -1e9f, 0, 300, 479},
    {"1e30 off to the left, to the bottom row", -1e30f, 0, 300, 479},
    {"from the bottom row to 1e9 off to the right", 300, 479, 1e9f, 0},
    {"1e5 off up and left, shallow", -1e5f, -3e4f, 600, 300},
    {"1e9 off up and left, diagonal", -1e9f, -1e9f, 300, 479},
    {"1e30 off up and left, diagonal", -1e30f, -1e30f, 300, 479},
    {"1e5 off above, steep", 320, -1e5f, 100, 479},
    {"1e9 off below, steep", 100, 1e9f, 320, 0},
    {"1e30 off above, steep", 20, -1e30f, 600, 479},
    {"1e30 off both ways, across", -1e30f, 100, 1e30f, 300},
    {"1e30 off both ways, down", 100, -1e30f, 300, 1e30f},
    {"1e30 off both ways, diagonal", -1e30f, -1e30f, 1e30f, 1e30f},
    {"1e9 off both ways, the other diagonal", 1e9f, -999999552.0f, -1e9f, 1000000448.0f},
    {"1e30 off on one axis, 1e20 on the other", -1e30f, 1e20f, 300, 479},
    {"1e9 and 1e30 off, steep", -1e9f, -1e30f, 500, 479},
    {"infinitely far on both sides, across", kInf, 13, -kInf, 13},
    {"infinitely far left", -kInf, 0, 300, 479},
    {"infinitely far both ways, to the corner", kInf, kInf, 0, 0},
    {"near ends, for comparison", 3, 7, 630, 470},
};

// A 640 x 480 32-bit target without depth, cleared to black.
struct Canvas {
    std::vector<u32> pixels = std::vector<u32>(static_cast<size_t>(kW) * kH, 0);
    Target target{reinterpret_cast<u8*>(pixels.data()), kW, kH, kW * 4, kXRGB8888};
    u32 At(i32 x, i32 y) const { return pixels[static_cast<size_t>(y) * kW + x] & 0xFFFFFF; }
};

State Plain()
{
    State s;
    s.texture = nullptr;
    s.z_enable = 0;
    return s;
}

Vertex V(f32 x, f32 y, u32 diffuse = 0xFFFFFFFF) { return Vertex{x, y, 0.5f, 1.0f, diffuse, 0, 0, 0}; }

// The vertices drawn plain, as one primitive, by a rasterizer of their own on a canvas of
// their own.
struct Drawing {
    Canvas cv;
    Rasterizer r;

    Drawing(u32 primitive, std::initializer_list<Vertex> v, i32 threads = 1) : r(threads)
    {
        r.SetTarget(cv.target, nullptr);
        const u32 n = static_cast<u32>(v.size());
        r.Draw(Plain(), primitive, v.begin(), n, nullptr, n);
    }
};

TEST(RasterFarEnds, LinesDrawTheTrueLineWhereItCrossesTheTarget)
{
    for (u32 primitive : {kLineList, kLineStrip}) {
        for (const Segment& s : kLines) {
            SCOPED_TRACE(std::string(s.name) + (primitive == kLineList ? " (list)" : " (strip)"));
            const Drawing drawn(primitive, {V(s.x0, s.y0), V(s.x1, s.y1)});
            const LineCheck check(s, [&](i32 x, i32 y) { return drawn.cv.At(x, y) != 0; });
            EXPECT_EQ(check.wrong, 0) << check.first;
            EXPECT_EQ(check.missed, 0) << check.first;
            EXPECT_GT(check.lit, 200);
        }
    }
}

TEST(RasterFarEnds, TheNamedLinesCrossTheLeftColumnAtTheTrueRow)
{
    struct Case {
        Segment s;
        i32 row;  // at x = 0
    } cases[] = {
        {{"1e5", -100000.0f, 0, 300, 479}, 478},  // exactly 477.57
        {{"1e9", -1e9f, 0, 300, 479}, 479},       // exactly 479.0
        {{"1e9 diagonal", -1e9f, -1e9f, 300, 479}, 179},
        {{"1e30 diagonal", -1e30f, -1e30f, 300, 479}, 179},
        {{"infinity", -kInf, 0, 300, 479}, 479},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s.name);
        const Drawing drawn(kLineStrip, {V(c.s.x0, c.s.y0), V(c.s.x1, c.s.y1)});
        i32 row = -1;
        for (i32 y = 0; y < kH; ++y)
            if (drawn.cv.At(0, y) != 0) row = y;
        EXPECT_EQ(row, c.row);
    }
}

TEST(RasterFarEnds, LinesWithoutANumberForAnEndDrawNothing)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    Drawing drawn(kLineList, {V(nan, 10), V(300, 10), V(10, 300), V(10, nan)});
    EXPECT_EQ(drawn.r.PixelsCovered(), 0u);
}

// The colour along a line from far off is the line's own where the target cuts it: red grows
// from 0 at the far end to 255 at the near one.
TEST(RasterFarEnds, LineAttributesAreThoseOfTheTrueLineAtTheEdge)
{
    for (f32 far : {-1e5f, -1e9f, -1e30f}) {
        SCOPED_TRACE(far);
        const Drawing drawn(kLineStrip, {V(far, 10, 0xFF000000), V(540, 10, 0xFFFF0000)});
        for (i32 x : {0, 100, 539}) {
            const f64 exact = 255.0 * (static_cast<f64>(x) - far) / (540.0 - far);
            EXPECT_NEAR(static_cast<f64>(drawn.cv.At(x, 10) >> 16), exact, 1.0) << x;
        }
    }
}

// Triangles with corners far off: the pixels covered are those of the true triangle (top-left
// rule; pixels within 1e-3 of an edge may go either way).
struct Triangle {
    const char* name;
    f32 x[3], y[3];
};

const Triangle kTriangles[] = {
    {"a corner 1e5 off", {-1e5f, 300, 300}, {0, 479, 0}},
    {"a corner 1e9 off", {-1e9f, 300, 300}, {0, 479, 0}},
    {"a corner 1e30 off", {-1e30f, 300, 300}, {-1e30f, 479, 0}},
    {"two corners 1e9 off", {-1e9f, 1e9f, 320}, {100, 300, 50}},
    {"a sliver to 1e30", {-1e30f, 200, 210}, {-1e30f, 300, 290}},
    {"every corner 1e30 off", {-1e30f, 1e30f, 0}, {-1e30f, 0, 1e30f}},
    {"a wedge 1e30 long, two rows high", {-1e30f, 1e30f, 1e30f}, {100, 101, 103}},
    {"a corner 1e9 below, steep", {300, 310, 1e6f}, {0, 0, 1e9f}},
    {"far corners, wound the other way", {300, 300, -1e9f}, {0, 479, 0}},
    {"every edge far from the target", {-1e30f, -1e30f, -1e29f}, {-1e30f, 1e30f, 0}},
};

// The true triangle's edges on one row: where each crosses the row, and which side is inside.
struct TrueRow {
    struct Edge {
        bool level;  // along the row: inside for the whole row or for none of it
        bool inside_all;
        f64 cross;          // otherwise: the column where it crosses the row
        bool inside_right;  // inside to the right of it
        bool on_inside;     // a pixel exactly on it is inside (top-left rule)
        f64 unsure;         // columns within this of cross are within 1e-3 of the edge
    } edge[3];

    TrueRow(const Triangle& t, i32 py)
    {
        Quad area = 0;
        for (i32 e = 0; e < 3; ++e) {
            const i32 j = (e + 1) % 3;
            area += Quad(t.x[e]) * Quad(t.y[j]) - Quad(t.x[j]) * Quad(t.y[e]);
        }
        const Quad sign = area > 0 ? 1 : -1;
        for (i32 e = 0; e < 3; ++e) {
            const i32 j = (e + 1) % 3;
            const Quad dx = (Quad(t.x[j]) - Quad(t.x[e])) * sign, dy = (Quad(t.y[j]) - Quad(t.y[e])) * sign;
            // The edge value at column x is a - dy x: positive inside.
            const Quad a = dx * (Quad(py) - Quad(t.y[e])) + dy * Quad(t.x[e]);
            const f64 length = std::hypot(static_cast<f64>(dx), static_cast<f64>(dy));
            Edge& ed = edge[e];
            ed.on_inside = dy < 0 || (dy == 0 && dx > 0);
            ed.level = dy == 0;
            if (ed.level) {
                ed.inside_all = a > 0 || (a == 0 && ed.on_inside);
                ed.unsure = std::fabs(static_cast<f64>(a)) / length < 1e-3 ? HUGE_VAL : -1;
                continue;
            }
            ed.cross = static_cast<f64>(a / dy);
            ed.inside_right = dy < 0;
            ed.unsure = 1e-3 * length / std::fabs(static_cast<f64>(dy));
        }
    }

    bool Covered(i32 px, bool& unsure) const
    {
        bool inside = true;
        for (const Edge& ed : edge) {
            if (ed.level) {
                if (ed.unsure > 0) unsure = true;
                inside = inside && ed.inside_all;
                continue;
            }
            const f64 d = px - ed.cross;
            if (std::fabs(d) < ed.unsure) unsure = true;
            inside = inside && (d == 0 ? ed.on_inside : (d > 0) == ed.inside_right);
        }
        return inside;
    }
};

TEST(RasterFarEnds, TrianglesCoverTheTrueTriangleWhereItCrossesTheTarget)
{
    for (i32 threads : {1, 4}) {
        for (const Triangle& t : kTriangles) {
            SCOPED_TRACE(std::string(t.name) + ", threads " + std::to_string(threads));
            Drawing drawn(kTriangleList, {V(t.x[0], t.y[0]), V(t.x[1], t.y[1]), V(t.x[2], t.y[2])}, threads);
            drawn.r.Flush();
            i32 wrong = 0, covered = 0;
            std::string first;
            for (i32 y = 0; y < kH; ++y) {
                const TrueRow row(t, y);
                for (i32 x = 0; x < kW; ++x) {
                    bool unsure = false;
                    const bool expected = row.Covered(x, unsure);
                    const bool lit = drawn.cv.At(x, y) != 0;
                    covered += expected;
                    if (unsure || expected == lit) continue;
                    if (wrong++ == 0) first = std::to_string(x) + ", " + std::to_string(y) + (lit ? " drawn" : " left");
                }
            }
            EXPECT_EQ(wrong, 0) << first << " (of " << covered << " covered)";
        }
    }
}

TEST(RasterFarEnds, TriangleAttributesAreThoseOfTheTrueTriangle)
{
    // Red is 0 at the far corner and 255 at the two near ones (x = 600).
    for (f32 far : {-1e5f, -1e9f, -1e30f}) {
        SCOPED_TRACE(far);
        const Drawing drawn(kTriangleList, {V(far, 0, 0xFF000000), V(600, 0, 0xFFFF0000), V(600, 400, 0xFFFF0000)});
        for (i32 x : {0, 300, 599}) {
            const f64 exact = 255.0 * (static_cast<f64>(x) - far) / (600.0 - far);
            EXPECT_NEAR(static_cast<f64>(drawn.cv.At(x, 1) >> 16), exact, 1.0) << x;
        }
    }
}

// ----- through the Direct3D-style device ----------------------------------------------------

class D3DFarEnds : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace dx;
        ASSERT_NO_FATAL_FAILURE(d3d_test::OpenDirectDraw(&m_dd, &m_d3d));
        m_back = d3d_test::MakeSurface(m_dd, KVR_PIXELFORMAT_RGB565, kW, kH,
                                       DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY | DDSCAPS_3DDEVICE);
        ASSERT_NE(nullptr, m_back);
        ASSERT_EQ(D3D_OK, m_d3d->CreateDevice(IID_IDirect3DHALDevice, m_back, &m_dev));
        m_dev->SetRenderState(D3DRENDERSTATE_ZENABLE, 0);
    }
    void TearDown() override
    {
        if (m_dev) m_dev->Release();
        if (m_back) m_back->Release();
        if (m_d3d) m_d3d->Release();
        if (m_dd) m_dd->Release();
    }
    bool Lit(i32 x, i32 y) const
    {
        u16 v = 0;
        std::memcpy(&v, m_back->Pixels() + y * m_back->Pitch() + x * 2, 2);
        return v != 0;
    }

    dx::IDirectDraw7* m_dd = nullptr;
    dx::IDirect3D7* m_d3d = nullptr;
    dx::IDirectDrawSurface7* m_back = nullptr;
    dx::IDirect3DDevice7* m_dev = nullptr;
};

TEST_F(D3DFarEnds, LineListsAndStripsDrawTheTrueLine)
{
    for (dx::D3DPRIMITIVETYPE type : {dx::D3DPT_LINELIST, dx::D3DPT_LINESTRIP}) {
        for (const Segment& s : kLines) {
            SCOPED_TRACE(std::string(s.name) + (type == dx::D3DPT_LINELIST ? " (list)" : " (strip)"));
            ASSERT_EQ(dx::D3D_OK, m_dev->Clear(0, nullptr, dx::D3DCLEAR_TARGET, 0, 1.0f, 0));
            ASSERT_EQ(dx::D3D_OK, m_dev->BeginScene());
            const LV line[2] = {{s.x0, s.y0, 0.5f, 1.0f, 0xFFFFFFFF}, {s.x1, s.y1, 0.5f, 1.0f, 0xFFFFFFFF}};
            EXPECT_EQ(dx::D3D_OK, m_dev->DrawPrimitive(type, 0x44, line, 2, 0));
            ASSERT_EQ(dx::D3D_OK, m_dev->EndScene());
            const LineCheck check(s, [&](i32 x, i32 y) { return Lit(x, y); });
            EXPECT_EQ(check.wrong, 0) << check.first;
            EXPECT_EQ(check.missed, 0) << check.first;
            EXPECT_GT(check.lit, 200);
        }
    }
}

}  // namespace
