// The homogeneous clippers as the clipped adds use them, and screen rectangles.
#include <cfenv>

#include <gtest/gtest.h>

#include "KVR_Clipper.h"
#include "KVR_Report.h"

namespace {

// Makes a vertex with depth 0.5 and w 1, so x and y can be compared with the clip planes directly.
KVR_TLVertex V(f32 x, f32 y, u32 colour = 0, f32 u = 0.0f) { return KVR_TLVertex{x, y, 0.5f, 1.0f, colour, u, 0.0f}; }

TEST(Clipper, MaskZeroTouchesNothing)
{
    KVR_TLVertex a[9] = {V(-5, 0), V(2, 0), V(0, 2)};
    KVR_TLVertex b[9];
    KVR_TLVertex* in = a;
    KVR_TLVertex* out = b;
    // With no plane in the mask, even a vertex at x = -5 passes unchanged and the pointers are not
    // exchanged.
    EXPECT_EQ(ClipPolygon(&in, &out, 0, 3), 3u);
    EXPECT_EQ(in, a);
    EXPECT_EQ(a[0].x, -5.0f);
}

TEST(Clipper, OneCornerOutsideGivesTheTwoEdgePointsInOrder)
{
    // Corner 1 is beyond x >= 0: its predecessor's edge point, then its successor's.
    KVR_TLVertex a[9] = {V(0.5f, 0.0f, 0, 0.5f), V(-1.0f, 0.5f, 0, 0.0f), V(1.0f, 1.0f, 0, 1.0f)};
    // Nine places leave room for growth: a triangle can gain one vertex at each of six planes.
    KVR_TLVertex b[9];
    KVR_TLVertex* in = a;
    KVR_TLVertex* out = b;
    ASSERT_EQ(ClipPolygon(&in, &out, KVR_OUTCODE_X_LOW, 3), 4u);
    EXPECT_EQ(in, b);  // one plane: the result is in the other array
    EXPECT_EQ(in[0].x, 0.5f);
    EXPECT_EQ(in[1].x, 0.0f);
    // From corner 0 at x = 0.5 to corner 1 at x = -1 the plane is met after 0.5 / 1.5 = 1/3 of the
    // edge. So y is 0.5 / 3, and u falls from 0.5 to two thirds of it.
    EXPECT_FLOAT_EQ(in[1].y, 0.5f / 3.0f);
    EXPECT_FLOAT_EQ(in[1].u, 0.5f * 2.0f / 3.0f);
    EXPECT_EQ(in[2].x, 0.0f);
    // On the edge from corner 1 to corner 2, x = 0 is the midpoint, so y is halfway between 0.5
    // and 1.
    EXPECT_FLOAT_EQ(in[2].y, 0.75f);
    EXPECT_EQ(in[3].x, 1.0f);
}

TEST(Clipper, PolygonBeyondAPlaneGivesNothingAndKeepsThePointers)
{
    KVR_TLVertex a[9] = {V(0.5f, -1.0f), V(0.6f, -2.0f), V(0.7f, -1.0f)};
    KVR_TLVertex b[9];
    KVR_TLVertex* in = a;
    KVR_TLVertex* out = b;
    // x >= 0 is processed (all inside, one exchange), then y >= 0 leaves nothing.
    EXPECT_EQ(ClipPolygon(&in, &out, KVR_OUTCODE_X_LOW | KVR_OUTCODE_Y_LOW, 3), 0u);
    EXPECT_EQ(in, b);
    EXPECT_EQ(out, a);
}

TEST(Clipper, NewColoursRoundToNearestInEveryRoundingMode)
{
    for (u32 mode : {0x0000u, 0x0400u, 0x0800u, 0x0C00u}) {
        SCOPED_TRACE(mode);
        // The old mode is put back right after the clip, before any check can leave the test, so a
        // failure does not change rounding for later tests.
        const u32 previous = SetFPURounding(mode);
        KVR_TLVertexSpecular a[9] = {{-1.0f, 0.5f, 0.5f, 1.0f, 0xFF000000u, 0xFF000000u, 0, 0},
                                     {1.0f, 0.5f, 0.5f, 1.0f, 0x00FFFFFFu, 0x00FFFFFFu, 0, 0},
                                     {1.0f, 1.0f, 0.5f, 1.0f, 0x00FFFFFFu, 0x00FFFFFFu, 0, 0}};
        KVR_TLVertexSpecular b[9];
        KVR_TLVertexSpecular* in = a;
        KVR_TLVertexSpecular* out = b;
        const u32 n = ClipPolygonSpecular(&in, &out, KVR_OUTCODE_X_LOW, 3);
        SetFPURounding(previous);
        ASSERT_EQ(n, 4u);
        // Halfway from alpha 255 and black to alpha 0 and white: 127.5000075 in every channel.
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(in[k].x, 0.0f);
            // 127.5 and a little more rounds to 128, which is 0x80. The specular word ends with a
            // top byte of 0 although one end of the edge had 0xFF there.
            EXPECT_EQ(in[k].diffuse, 0x80808080u);
            EXPECT_EQ(in[k].specular, 0x00808080u);
        }
    }
}

TEST(Clipper, LineAndRectangles)
{
    KVR_LineVertex a[2] = {{-1.0f, 0.5f, 0.5f, 1.0f}, {-2.0f, 0.5f, 0.5f, 1.0f}};
    KVR_LineVertex b[2];
    KVR_LineVertex* in = a;
    KVR_LineVertex* out = b;
    // Both ends lie beyond the plane, so nothing is left. The pointers stay as they were, which
    // lets the change to a[1] reach the second call.
    EXPECT_EQ(ClipLine(&in, &out, KVR_OUTCODE_X_LOW), 0u);
    a[1].x = 1.0f;
    EXPECT_EQ(ClipLine(&in, &out, KVR_OUTCODE_X_LOW), 2u);
    EXPECT_EQ(in[0].x, 0.0f);
    EXPECT_EQ(in[1].x, 1.0f);

    KVR_ScreenRect r{-10.0f, 0.0f, 30.0f, 10.0f};
    // The left edge is cut from -10 to 0 and the right edge stays at 20, so the width falls from
    // 30 to 20.
    ASSERT_TRUE(IntersectScreenRect(r, KVR_ScreenRect{0.0f, 0.0f, 100.0f, 100.0f}));
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.width, 20.0f);
    EXPECT_EQ(r.height, 10.0f);
    KVR_ScreenRect touching{0.0f, 0.0f, 10.0f, 10.0f};
    // Rectangles that share just an edge have no common area. The first rectangle is then left as
    // it was.
    EXPECT_FALSE(IntersectScreenRect(touching, KVR_ScreenRect{10.0f, 0.0f, 10.0f, 10.0f}));
    EXPECT_EQ(touching.width, 10.0f);
}

}  // namespace
