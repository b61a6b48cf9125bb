// The homogeneous clippers: the vertices they make, the order they keep, the buffers they
// leave the result in, and the colours of new vertices whatever the rounding mode.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "KVR_Clipper.h"

namespace {

// The fourth value is the clip-space w, though the field that holds it is called rhw. Colour and
// texture coordinates default to zero for the tests that look only at positions.
KVR_TLVertex V(f32 x, f32 y, f32 z, f32 w, u32 colour = 0, f32 u = 0.0f, f32 v = 0.0f)
{
    return KVR_TLVertex{x, y, z, w, colour, u, v};
}

// Compares bit for bit, so -0.0 and 0.0 count as different here, while the field comparisons in
// ExpectVertex take them as equal.
bool Same(const KVR_TLVertex& a, const KVR_TLVertex& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectVertex(const KVR_TLVertex& got, const KVR_TLVertex& want, const std::string& what)
{
    EXPECT_EQ(got.x, want.x) << what;
    EXPECT_EQ(got.y, want.y) << what;
    EXPECT_EQ(got.z, want.z) << what;
    EXPECT_EQ(got.rhw, want.rhw) << what;
    EXPECT_EQ(got.colour, want.colour) << what;
    EXPECT_EQ(got.u, want.u) << what;
    EXPECT_EQ(got.v, want.v) << what;
}

// Two clipping buffers, with the pointers the clipper moves between them.
template <typename Vertex>
struct Buffers {
    // A convex polygon gains at most one vertex per plane, so a triangle cut by all six planes has
    // at most 3 + 6 = 9 vertices and 16 leaves room.
    Vertex a[16] = {};
    Vertex b[16] = {};
    // The tests pass the addresses of in and out, so that an exchange shows here. Both point into
    // this same object, so a copy of the struct would still point at the arrays of the first one.
    Vertex* in = a;
    Vertex* out = b;
};

class RoundingMode {
public:
    // The old mode is read in the initialiser list, before the body changes it; the other way
    // round there would be nothing to restore.
    explicit RoundingMode(int mode) : previous_(std::fegetround()) { std::fesetround(mode); }
    // Runs also when a failed ASSERT returns from the test early, so one failure doesn't leave
    // later tests with a changed rounding mode.
    ~RoundingMode() { std::fesetround(previous_); }

private:
    int previous_;
};

}  // namespace

TEST(ClipPolygon, MaskZeroTouchesNothing)
{
    Buffers<KVR_TLVertex> buf;
    // This vertex lies beyond the three low planes, so any clipping done in spite of the zero mask
    // would change it or the count.
    buf.a[0] = V(-1, -1, -1, 1);
    buf.b[0] = V(9, 9, 9, 9);
    EXPECT_EQ(ClipPolygon(&buf.in, &buf.out, 0, 3), 3u);
    EXPECT_EQ(buf.in, buf.a);
    EXPECT_EQ(buf.out, buf.b);
    ExpectVertex(buf.a[0], V(-1, -1, -1, 1), "input");
    ExpectVertex(buf.b[0], V(9, 9, 9, 9), "other buffer");

    Buffers<KVR_TLVertexSpecular> spec;
    EXPECT_EQ(ClipPolygonSpecular(&spec.in, &spec.out, 0, 4), 4u);
    EXPECT_EQ(spec.in, spec.a);
}

TEST(ClipPolygon, AVertexBeyondALowPlaneBecomesTwoOnThePlaneInItsPlace)
{
    Buffers<KVR_TLVertex> buf;
    buf.a[0] = V(1, 0, 0.25f, 1, 0x11111111, 1, 0);
    buf.a[1] = V(-1, 1, 0.75f, 1, 0x11111111, 0, 1);
    buf.a[2] = V(1, 1, 0.5f, 1, 0x11111111, 1, 1);
    // Copied before the call, because both buffers belong to the clipper from then on.
    const KVR_TLVertex first = buf.a[0], last = buf.a[2];
    ASSERT_EQ(ClipPolygon(&buf.in, &buf.out, KVR_OUTCODE_X_LOW, 3), 4u);
    // One plane processed: the result is in the buffer passed as out.
    EXPECT_EQ(buf.in, buf.b);
    EXPECT_EQ(buf.out, buf.a);
    ExpectVertex(buf.in[0], first, "the vertex before");
    // t = 0.5 toward each inside neighbour.
    ExpectVertex(buf.in[1], V(0, 0.5f, 0.5f, 1, 0x11111111, 0.5f, 0.5f), "toward the predecessor");
    ExpectVertex(buf.in[2], V(0, 1, 0.625f, 1, 0x11111111, 0.5f, 1), "toward the successor");
    ExpectVertex(buf.in[3], last, "the vertex after");
    // EXPECT_EQ takes -0.0 as equal to 0.0, so the sign of the zero needs a check of its own.
    EXPECT_TRUE(std::signbit(buf.in[1].x) == false);
}

TEST(ClipPolygon, UpperPlanesPutTheCoordinateOntoTheInterpolatedW)
{
    struct Case {
        u8 mask;
        int axis;
    };
    for (const Case& c : {Case{KVR_OUTCODE_X_HIGH, 0}, Case{KVR_OUTCODE_Y_HIGH, 1}, Case{KVR_OUTCODE_Z_HIGH, 2}}) {
        Buffers<KVR_TLVertex> buf;
        buf.a[0] = V(0.5f, 0.5f, 0.5f, 1);
        // With w = 2 here and w = 1 at both neighbours, w changes along the edges, so a clipper
        // that put the coordinate at a fixed 1 would fail.
        buf.a[1] = V(0.5f, 0.5f, 0.5f, 2);
        buf.a[2] = V(0.25f, 0.25f, 0.25f, 1);
        // The second vertex goes beyond its plane: its coordinate 4 > w = 2.
        f32* far = c.axis == 0 ? &buf.a[1].x : (c.axis == 1 ? &buf.a[1].y : &buf.a[1].z);
        *far = 4.0f;
        ASSERT_EQ(ClipPolygon(&buf.in, &buf.out, c.mask, 3), 4u) << int(c.mask);
        for (int i : {1, 2}) {
            const KVR_TLVertex& n = buf.in[i];
            const f32 coordinate = c.axis == 0 ? n.x : (c.axis == 1 ? n.y : n.z);
            // The equality is exact: interpolating the coordinate and w separately could leave
            // them a rounding step apart, and the vertex just outside its plane.
            EXPECT_EQ(coordinate, n.rhw) << int(c.mask) << " vertex " << i;
            EXPECT_GT(n.rhw, 1.0f);
            EXPECT_LT(n.rhw, 2.0f);
        }
        // d(O) = 2 - 4 = -2 and d(I) = 1 - 0.5 = 0.5: t = 0.8, w = (1 - 2) x 0.8 + 2.
        EXPECT_FLOAT_EQ(buf.in[1].rhw, 1.2f);
    }
}

TEST(ClipPolygon, VerticesOnAPlaneAreKeptAsTheyAre)
{
    Buffers<KVR_TLVertex> buf;
    // Between them the three vertices touch all six planes: the first has x = y = z = 0, the
    // second x = z = w and y = 0, the third x = y = w and z = 0. A distance of zero must therefore
    // count as inside.
    buf.a[0] = V(0, 0, 0, 1, 0xFF102030, 0.1f, 0.2f);
    buf.a[1] = V(1, 0, 1, 1, 0x80FFFFFF, 0.3f, 0.4f);
    buf.a[2] = V(1, 1, 0, 1, 0x00000001, 0.5f, 0.6f);
    KVR_TLVertex before[3];
    std::memcpy(before, buf.a, sizeof before);
    ASSERT_EQ(ClipPolygon(&buf.in, &buf.out, KVR_OUTCODE_ALL, 3), 3u);
    // Six planes processed: the result is back in the input buffer.
    EXPECT_EQ(buf.in, buf.a);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Same(buf.in[i], before[i])) << i;
}

TEST(ClipPolygon, APolygonBeyondAPlaneIsGoneAndThePointersStayAsBeforeThatPlane)
{
    Buffers<KVR_TLVertex> buf;
    buf.a[0] = V(-1, -1, 0.5f, 1);
    buf.a[1] = V(1, -1, 0.5f, 1);
    // All three y values are negative, and the cut at x = 0 adds only points with y = -1 and y =
    // -1.5, so the second plane finds no vertex inside.
    buf.a[2] = V(1, -2, 0.5f, 1);
    // x >= 0 is processed (one exchange), then y >= 0 leaves nothing.
    EXPECT_EQ(ClipPolygon(&buf.in, &buf.out, KVR_OUTCODE_X_LOW | KVR_OUTCODE_Y_LOW, 3), 0u);
    // Only the x plane exchanged the pointers. The plane that empties the polygon returns before
    // its own exchange.
    EXPECT_EQ(buf.in, buf.b);
    EXPECT_EQ(buf.out, buf.a);

    Buffers<KVR_TLVertex> gone;
    gone.a[0] = V(2, 0, 0, 1);
    gone.a[1] = V(3, 0, 0, 1);
    gone.a[2] = V(2, 1, 0, 1);
    EXPECT_EQ(ClipPolygon(&gone.in, &gone.out, KVR_OUTCODE_X_HIGH, 3), 0u);
    EXPECT_EQ(gone.in, gone.a);
}

TEST(ClipPolygon, ATriangleAcrossTwoPlanesGainsAVertexPerPlane)
{
    // A corner beyond x >= 0 and y >= 0 at once: the two planes cut it into a pentagon.
    Buffers<KVR_TLVertex> buf;
    buf.a[0] = V(-1, -1, 0.5f, 1);
    buf.a[1] = V(1, 0.5f, 0.5f, 1);
    buf.a[2] = V(0.5f, 1, 0.5f, 1);
    // The x plane replaces the corner by (0, 1/3) and (0, -0.25), giving four vertices. The y
    // plane then replaces (0, -0.25) by two more, giving five.
    const u32 n = ClipPolygon(&buf.in, &buf.out, KVR_OUTCODE_X_LOW | KVR_OUTCODE_Y_LOW, 3);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(buf.in, buf.a);
    for (u32 i = 0; i < n; ++i) {
        // A new vertex even slightly below zero would set an outcode bit, so this also checks that
        // the second cut keeps the result of the first.
        EXPECT_EQ(KVR_Outcode(buf.in[i].x, buf.in[i].y, buf.in[i].z, buf.in[i].rhw), 0u) << i;
    }
}

TEST(ClipPolygon, NewColoursRoundToNearestWhateverTheRoundingMode)
{
    struct Case {
        u32 inside, outside, expected;
    };
    // Halfway: each channel is 127.5000075 before rounding (the 1/255 constant is a
    // little above 1/255); 253 halfway is 126.5000037.
    const Case cases[] = {
        {0x00FFFFFF, 0xFF000000, 0x80808080}, {0xFF000000, 0x00FFFFFF, 0x80808080},
        {0x00FD00FD, 0x00000000, 0x007F007F}, {0x40404040, 0x40404040, 0x40404040},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST}) {
        // Set for the whole body, so the clipper runs under this mode, and restored before the
        // next pass of the loop.
        RoundingMode rounding(mode);
        for (const Case& c : cases) {
            Buffers<KVR_TLVertex> buf;
            buf.a[0] = V(1, 0.5f, 0.5f, 1, c.inside);
            buf.a[1] = V(-1, 0.5f, 0.5f, 1, c.outside);
            buf.a[2] = V(1, 1, 0.5f, 1, c.inside);
            ASSERT_EQ(ClipPolygon(&buf.in, &buf.out, KVR_OUTCODE_X_LOW, 3), 4u);
            EXPECT_EQ(buf.in[1].colour, c.expected) << std::hex << c.inside << " mode " << mode;

            Buffers<KVR_TLVertexSpecular> spec;
            spec.a[0] = KVR_TLVertexSpecular{1, 0.5f, 0.5f, 1, c.inside, c.inside, 0, 0};
            spec.a[1] = KVR_TLVertexSpecular{-1, 0.5f, 0.5f, 1, c.outside, c.outside, 0, 0};
            spec.a[2] = KVR_TLVertexSpecular{1, 1, 0.5f, 1, c.inside, c.inside, 0, 0};
            ASSERT_EQ(ClipPolygonSpecular(&spec.in, &spec.out, KVR_OUTCODE_X_LOW, 3), 4u);
            EXPECT_EQ(spec.in[1].diffuse, c.expected) << std::hex << c.inside << " mode " << mode;
            // A new vertex's specular word never has a top byte.
            EXPECT_EQ(spec.in[1].specular, c.expected & 0x00FFFFFFu) << std::hex << c.inside << " mode " << mode;
            // A vertex that was inside keeps its specular word whole, top byte included; only new
            // vertices lose it.
            EXPECT_EQ(spec.in[0].specular, c.inside);
        }
        // The clipper must hand back the caller's rounding mode, whatever it uses itself.
        EXPECT_EQ(std::fegetround(), mode);
    }
}

TEST(ClipPolygon, ANaNVertexIsOutsideAndItsEdgesGiveBlackNotGarbage)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    Buffers<KVR_TLVertex> buf;
    buf.a[0] = V(1, 0.5f, 0.5f, 1, 0xFFFFFFFF);
    buf.a[1] = V(nan, 0.5f, 0.5f, 1, 0xFFFFFFFF);
    buf.a[2] = V(1, 1, 0.5f, 1, 0xFFFFFFFF);
    ASSERT_EQ(ClipPolygon(&buf.in, &buf.out, KVR_OUTCODE_X_LOW, 3), 4u);
    EXPECT_EQ(buf.in[1].x, 0.0f);
    // Converting a NaN to an integer is undefined in C++, so the result is pinned to 0, even
    // though both ends of the edge are white.
    EXPECT_EQ(buf.in[1].colour, 0u);
    EXPECT_EQ(buf.in[2].colour, 0u);
}

TEST(ClipLine, KeepsWhatIsInsideAndPutsTheOtherEndOnThePlane)
{
    KVR_LineVertex a[2] = {{-1, 0.5f, 0.25f, 1}, {1, 0.5f, 0.75f, 1}};
    KVR_LineVertex b[2] = {};
    KVR_LineVertex* in = a;
    KVR_LineVertex* out = b;
    // A line has no count to pass in: the result is 2 or 0. The ends stay in order, and the new
    // one has z = 0.5, halfway from 0.25 to 0.75.
    ASSERT_EQ(ClipLine(&in, &out, KVR_OUTCODE_X_LOW), 2u);
    EXPECT_EQ(in, b);
    EXPECT_EQ(in[0].x, 0.0f);
    EXPECT_EQ(in[0].z, 0.5f);
    EXPECT_EQ(in[1].x, 1.0f);
    EXPECT_EQ(in[1].z, 0.75f);

    // Beyond x <= w at the far end as well: both planes processed, back in a.
    KVR_LineVertex c[2] = {{-1, 0.5f, 0.5f, 1}, {3, 0.5f, 0.5f, 1}};
    in = c;
    // The first call left the two pointers exchanged, so both are set again.
    out = b;
    ASSERT_EQ(ClipLine(&in, &out, KVR_OUTCODE_X_LOW | KVR_OUTCODE_X_HIGH), 2u);
    EXPECT_EQ(in, c);
    EXPECT_EQ(in[0].x, 0.0f);
    EXPECT_EQ(in[1].x, in[1].rhw);
}

TEST(ClipLine, ALineBeyondOnePlaneIsGoneAndMaskZeroKeepsIt)
{
    KVR_LineVertex a[2] = {{0.5f, -1, 0.5f, 1}, {0.5f, -2, 0.5f, 1}};
    KVR_LineVertex b[2] = {};
    KVR_LineVertex* in = a;
    KVR_LineVertex* out = b;
    EXPECT_EQ(ClipLine(&in, &out, KVR_OUTCODE_Y_LOW), 0u);
    EXPECT_EQ(in, a);
    // The rejected line exchanged nothing, so the same pointers serve again. Mask zero keeps the
    // line although both ends have y below 0: the mask alone decides which planes are tested.
    EXPECT_EQ(ClipLine(&in, &out, 0), 2u);
    EXPECT_EQ(in, a);
    EXPECT_EQ(in[1].y, -2.0f);
}
