// The camera's 2D lines and debug (3D) lines with ends far off (1e5, 1e9, 1e30, and infinite
// ones): the device is given the part of the true line inside the viewport or the view volume,
// with the depth and rhw of the true line at the ends it was cut at.
#include <cmath>
#include <limits>
#include <string>

#include "CameraSupport.h"

namespace {

using camera_test::CameraTest;
using camera_test::Line;

// 113-bit floating point holds the f32 ends, and the points the tests work out on the lines
// between them, exactly enough for ends 1e30 off.
using Quad = __float128;

constexpr f32 kInf = std::numeric_limits<f32>::infinity();

// An infinite coordinate stands for the end of the 32-bit range, as the devices take it.
Quad AsEnd(f32 v) { return v == kInf ? Quad(2147483647.0) : v == -kInf ? Quad(-2147483648.0) : Quad(v); }

// The point at parameter t of the segment p to q, worked from the nearer end of the parameter
// range so that a far end does not swamp it; u = 1 - t, given apart.
Quad At(Quad p, Quad q, Quad t, Quad u) { return t <= u ? p + t * (q - p) : q + u * (p - q); }

struct Line2D {
    const char* name;
    f32 ax, ay, bx, by;
};

TEST_F(CameraTest, Lines2DFromFarOffAreCutWhereTheTrueLineLeavesTheViewport)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    const Line2D cases[] = {
        {"1e5 off to the left", -1e5f, 0, 300, 479},        {"1e5 off up and left", -1e5f, -1e5f, 300, 479},
        {"1e9 off up and left", -1e9f, -1e9f, 300, 479},    {"to 1e9 off up and left", 300, 479, -1e9f, -1e9f},
        {"1e30 off up and left", -1e30f, -1e30f, 300, 479}, {"1e30 off both ways", -1e30f, -1e30f, 1e30f, 1e30f},
        {"1e30 off below, steep", 20, 1e30f, 600, -5},      {"1e9 off right and above, shallow", 1e9f, -2e8f, 10, 400},
        {"1e30 across, 1e20 up", -1e30f, -1e20f, 300, 479}, {"infinitely far left", -kInf, 0, 300, 479},
        {"infinitely far both ways", kInf, 13, -kInf, 13},
    };
    const Quad left = 0, right = 639, top = 0, bottom = 479;
    for (const Line2D& c : cases) {
        SCOPED_TRACE(c.name);
        device->Clear();
        camera->DrawLine2D(Vector2(c.ax, c.ay), Vector2(c.bx, c.by), KVR_Colour::Red, nullptr);
        // The true segment's part in the viewport's pixels, by its parameter range.
        const Quad ax = AsEnd(c.ax), ay = AsEnd(c.ay), bx = AsEnd(c.bx), by = AsEnd(c.by);
        Quad t0 = 0, t1 = 1, u0 = 1, u1 = 0;  // u = 1 - t, kept apart
        auto keep = [&](Quad p, Quad q, Quad lo, Quad hi) {
            if (p == q) return;
            Quad tl = (lo - p) / (q - p), th = (hi - p) / (q - p);
            Quad ul = (q - lo) / (q - p), uh = (q - hi) / (q - p);
            if (tl > th) {
                std::swap(tl, th);
                std::swap(ul, uh);
            }
            if (tl > t0) t0 = tl, u0 = ul;
            if (th < t1) t1 = th, u1 = uh;
        };
        keep(ax, bx, left, right);
        keep(ay, by, top, bottom);
        const std::vector<Line> lines = Lines();
        ASSERT_LT(t0, t1);
        ASSERT_EQ(lines.size(), 1u);
        const Line& l = lines[0];
        EXPECT_NEAR(l.a.x, static_cast<f64>(At(ax, bx, t0, u0)), 1e-3);
        EXPECT_NEAR(l.a.y, static_cast<f64>(At(ay, by, t0, u0)), 1e-3);
        EXPECT_NEAR(l.b.x, static_cast<f64>(At(ax, bx, t1, u1)), 1e-3);
        EXPECT_NEAR(l.b.y, static_cast<f64>(At(ay, by, t1, u1)), 1e-3);
    }
}

struct Line3D {
    const char* name;
    f32 a[3], b[3];
};

// The camera at the origin looking down +z: view space is world space.
TEST_F(CameraTest, DebugLinesFromFarOffAreCutWhereTheTrueLineLeavesTheViewVolume)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    KVR_TextureMaterial* material = engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    const Line3D cases[] = {
        {"1e5 off to the right and ahead", {0, 0, 10}, {1e5f, 0, 1e5f}},
        {"1e9 off to the right and ahead", {0, 0, 10}, {1e9f, 0, 1e9f}},
        {"1e9 off up, right and ahead", {0, 1, 10}, {1e9f, 4e8f, 1e9f}},
        {"1e30 off to the left and ahead", {1, -1, 10}, {-1e30f, -3e29f, 1e30f}},
        {"1e30 off behind, through the eye's plane", {2, 1, 10}, {1e30f, 2e29f, -1e30f}},
        {"1e9 off both ways, across", {-1e9f, -1e9f, 10}, {1e9f, 1e9f, 10}},
        {"1e30 off both ways, across", {-1e30f, -1e30f, 10}, {1e30f, 1e30f, 10}},
        {"1e30 off both ways, into the view", {-2.5e29f, 1, -1e30f}, {2.5e29f, 2, 1e30f}},
    };
    const Matrix44& p = camera->m_projection;
    const Quad pa = p.m[0], pt = p.m[8], pq = p.m[10], pn = p.m[14], pw = p.m[11];
    for (const Line3D& c : cases) {
        SCOPED_TRACE(c.name);
        device->Clear();
        camera->DrawLine3D(Vector3(c.a[0], c.a[1], c.a[2]), Vector3(c.b[0], c.b[1], c.b[2]), KVR_Colour::Blue,
                           material);
        // The ends in clip space, and the true segment's part in the view volume 0 <= x, y, z <= w.
        Quad A[4], B[4];
        for (int e = 0; e < 2; ++e) {
            const f32* v = e == 0 ? c.a : c.b;
            Quad* h = e == 0 ? A : B;
            h[0] = pa * Quad(v[0]) + pt * Quad(v[2]);
            h[1] = -Quad(v[1]) + pt * Quad(v[2]);
            h[2] = pq * Quad(v[2]) + pn;
            h[3] = pw * Quad(v[2]);
        }
        Quad t0 = 0, t1 = 1, u0 = 1, u1 = 0;
        for (int plane = 0; plane < 6; ++plane) {
            const int k = plane / 2;
            auto d = [&](const Quad* h) { return plane % 2 == 0 ? h[k] : h[3] - h[k]; };
            const Quad da = d(A), db = d(B);
            if (da < 0 && db < 0) t0 = 2;  // wholly outside
            if (da >= 0 && db >= 0) continue;
            const Quad t = da / (da - db), u = -db / (da - db);
            if (da < 0) {
                if (t > t0) t0 = t, u0 = u;
            } else if (t < t1) {
                t1 = t, u1 = u;
            }
        }
        const std::vector<Line> lines = Lines();
        ASSERT_LT(t0, t1);
        ASSERT_EQ(lines.size(), 1u);
        const KVR_LineVertex got[2] = {lines[0].a, lines[0].b};
        for (int e = 0; e < 2; ++e) {
            const Quad t = e == 0 ? t0 : t1, u = e == 0 ? u0 : u1;
            Quad h[4];
            for (int k = 0; k < 4; ++k) h[k] = At(A[k], B[k], t, u);
            const f64 x = static_cast<f64>(h[0] / h[3]), y = static_cast<f64>(h[1] / h[3]);
            SCOPED_TRACE(e == 0 ? "first end" : "second end");
            // Floats at the view's reach (about 730 here) give a few hundredths of a pixel.
            EXPECT_NEAR(got[e].x, 639.0 * x, 0.05);
            EXPECT_NEAR(got[e].y, 479.0 * y, 0.05);
            EXPECT_NEAR(got[e].z, static_cast<f64>(h[2] / h[3]), 1e-4);
            // Along the line the far plane's distance changes slowly, so rounding moves a cut
            // there a little along it: the rhw there is looser than the place on the screen.
            EXPECT_NEAR(got[e].rhw, static_cast<f64>(1 / h[3]), 1e-3 * static_cast<f64>(1 / h[3]));
        }
    }
}

}  // namespace
