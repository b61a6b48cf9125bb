// The homogeneous clippers with a vertex far off (1e9, 1e30, either sign): the points they
// make lie on the true edge, whatever plane cuts it and whatever the rounding mode.
#include <cfenv>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "KVR_Clipper.h"

namespace {

// 113-bit floating point holds the f32 corners and the points the tests work out between them.
using Quad = __float128;

struct Far {
    const char* name;
    u8 plane;
    f32 far[4];  // x, y, z, w of the vertex outside
};

// Two corners inside the view volume and one far off beyond one plane.
const Far kFar[] = {
    {"1e9 left", KVR_OUTCODE_X_LOW, {-1e9f, -2e8f, 3e8f, 1e9f}},
    {"1e30 left", KVR_OUTCODE_X_LOW, {-1e30f, -2e29f, 3e29f, 1e30f}},
    {"1e9 right", KVR_OUTCODE_X_HIGH, {3e9f, 2e8f, 5e8f, 1e9f}},
    {"1e30 above", KVR_OUTCODE_Y_LOW, {3e29f, -1e30f, 5e29f, 1e30f}},
    {"1e30 below", KVR_OUTCODE_Y_HIGH, {3e29f, 4e30f, 5e29f, 1e30f}},
    {"1e30 behind", KVR_OUTCODE_Z_LOW, {2e29f, 3e29f, -1e30f, 1e30f}},
    {"1e9 beyond", KVR_OUTCODE_Z_HIGH, {2e8f, 3e8f, 2e9f, 1e9f}},
};

const f32 kInside[2][4] = {{0.5f, 0.25f, 0.5f, 1.0f}, {0.75f, 0.75f, 0.25f, 1.0f}};

// The point of the edge from inside corner p to outside corner q on the plane, worked from p.
void TruePoint(const f32* p, const f32* q, u8 plane, f64 out[4])
{
    const int axis = plane <= 2 ? 0 : plane <= 8 ? 1 : 2;
    const bool upper = plane == KVR_OUTCODE_X_HIGH || plane == KVR_OUTCODE_Y_HIGH || plane == KVR_OUTCODE_Z_HIGH;
    auto d = [&](const f32* v) { return upper ? Quad(v[3]) - Quad(v[axis]) : Quad(v[axis]); };
    const Quad s = d(p) / (d(p) - d(q));
    for (int k = 0; k < 4; ++k) out[k] = static_cast<f64>(Quad(p[k]) + s * (Quad(q[k]) - Quad(p[k])));
}

void ExpectOnEdge(f32 x, f32 y, f32 z, f32 w, const f64 want[4], const std::string& what)
{
    // As a point of the view: the place x / w, y / w and the depth z / w.
    EXPECT_NEAR(x / w, want[0] / want[3], 1e-6) << what;
    EXPECT_NEAR(y / w, want[1] / want[3], 1e-6) << what;
    EXPECT_NEAR(z / w, want[2] / want[3], 1e-6) << what;
    EXPECT_NEAR(w, want[3], 1e-6 * std::fabs(want[3])) << what;
}

TEST(FarClipping, PolygonCornersFarOffAreCutOnTheTrueEdges)
{
    for (int mode : {FE_TONEAREST, FE_UPWARD}) {
        for (const Far& c : kFar) {
            SCOPED_TRACE(std::string(c.name) + (mode == FE_UPWARD ? ", rounding up" : ""));
            KVR_TLVertex a[9] = {{kInside[0][0], kInside[0][1], kInside[0][2], kInside[0][3], 0xFF000000u, 0, 0},
                                 {c.far[0], c.far[1], c.far[2], c.far[3], 0xFF000000u, 0, 0},
                                 {kInside[1][0], kInside[1][1], kInside[1][2], kInside[1][3], 0xFF000000u, 0, 0}};
            KVR_TLVertex b[9];
            KVR_TLVertex* in = a;
            KVR_TLVertex* out = b;
            const int previous = std::fegetround();
            std::fesetround(mode);
            const u32 n = ClipPolygon(&in, &out, c.plane, 3);
            std::fesetround(previous);
            ASSERT_EQ(n, 4u);
            f64 want[4];
            TruePoint(kInside[0], c.far, c.plane, want);
            ExpectOnEdge(in[1].x, in[1].y, in[1].z, in[1].rhw, want, "toward the predecessor");
            TruePoint(kInside[1], c.far, c.plane, want);
            ExpectOnEdge(in[2].x, in[2].y, in[2].z, in[2].rhw, want, "toward the successor");
        }
    }
}

TEST(FarClipping, SpecularPolygonsAndLinesAlike)
{
    for (const Far& c : kFar) {
        SCOPED_TRACE(c.name);
        KVR_TLVertexSpecular a[9] = {{kInside[0][0], kInside[0][1], kInside[0][2], kInside[0][3], 0, 0, 0, 0},
                                     {c.far[0], c.far[1], c.far[2], c.far[3], 0, 0, 0, 0},
                                     {kInside[1][0], kInside[1][1], kInside[1][2], kInside[1][3], 0, 0, 0, 0}};
        KVR_TLVertexSpecular b[9];
        KVR_TLVertexSpecular* in = a;
        KVR_TLVertexSpecular* out = b;
        ASSERT_EQ(ClipPolygonSpecular(&in, &out, c.plane, 3), 4u);
        f64 want[4];
        TruePoint(kInside[0], c.far, c.plane, want);
        ExpectOnEdge(in[1].x, in[1].y, in[1].z, in[1].rhw, want, "polygon");

        KVR_LineVertex la[2] = {{c.far[0], c.far[1], c.far[2], c.far[3]},
                                {kInside[0][0], kInside[0][1], kInside[0][2], kInside[0][3]}};
        KVR_LineVertex lb[2];
        KVR_LineVertex* lin = la;
        KVR_LineVertex* lout = lb;
        ASSERT_EQ(ClipLine(&lin, &lout, c.plane), 2u);
        ExpectOnEdge(lin[0].x, lin[0].y, lin[0].z, lin[0].rhw, want, "line");
    }
}

}  // namespace
