/*
 * Checks scalar helpers, vectors, quaternions, planes and 4x4 matrices against hand-worked values,
 * closed formulas and geometric properties. Fixed inputs sit in local tables walked by a loop, and
 * random ones come from generators with constant seeds, so a failure can be repeated. Several
 * routines are called again with the output object also passed as input, to hold them to in-place
 * use. Two pieces of state outlive a test body: the rounding mode, which is put back to nearest,
 * and the inverse square root table, which is built before it is read.
 */
#include <bit>
#include <cfenv>
#include <limits>
#include <numbers>

#include "MathSupport.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

TEST(MathScalars, ConstantsAndHelpers)
{
    // NaN compares unequal even to itself, so the value is checked through its bits.
    // IsInvalidFloat has to tell this pattern from the ordinary quiet NaN, which differs from it
    // only in the sign bit.
    EXPECT_EQ(std::bit_cast<u32>(g_invalid_float), 0xFFC00000u);
    EXPECT_TRUE(std::isnan(g_invalid_float));
    EXPECT_TRUE(IsInvalidFloat(g_invalid_float));
    EXPECT_FALSE(IsInvalidFloat(std::numeric_limits<float>::quiet_NaN()));  // 0x7FC00000
    EXPECT_FALSE(IsInvalidFloat(0.0f));
    EXPECT_FLOAT_EQ(TWO_PI, 6.2831854f);
    EXPECT_FLOAT_EQ(EPSILON_SQUARED, 1e-8f);

    float s = -1, c = -1;
    SinCos(0, s, c);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(c, 1.0f);
    SinCos(kPi / 6, s, c);
    EXPECT_NEAR(s, 0.5f, 1e-6f);
    EXPECT_NEAR(c, std::sqrt(3.0f) / 2, 1e-6f);
    EXPECT_DOUBLE_EQ(InvSqrt(4.0), 0.5);
    EXPECT_DOUBLE_EQ(InvSqrt(2.0) * InvSqrt(2.0), 0.5);
}

TEST(MathScalars, RoundToIntFollowsTheRoundingMode)
{
    struct Case {
        int mode;
        float in;
        i32 out;
    };
    const Case cases[] = {
        {FE_TONEAREST, 2.5f, 2},  {FE_TONEAREST, 3.5f, 4},    {FE_TONEAREST, -2.5f, -2},
        {FE_UPWARD, 2.1f, 3},     {FE_UPWARD, -2.9f, -2},     {FE_DOWNWARD, 2.9f, 2},
        {FE_DOWNWARD, -2.1f, -3}, {FE_TOWARDZERO, -2.9f, -2}, {FE_TOWARDZERO, 2.9f, 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::fesetround(c.mode), 0);
        // volatile forces a load at run time; otherwise the compiler could fold the conversion
        // under the default rounding mode and the mode set above would have no effect.
        volatile float in = c.in;
        const i32 got = RoundToInt(in);
        // Nearest mode returns before the check, so that a failure message and later tests do not
        // run in the mode under test.
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(got, c.out) << "mode " << c.mode << " value " << c.in;
    }
    std::fesetround(FE_UPWARD);
    ResetFPU();
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(MathScalars, InvSqrtTableHoldsRoundedMantissas)
{
    BuildInvSqrtTable();
    // Entry 128 has x = 1 and y = 1, for which the formula below would give fraction 0. The table
    // holds 255 there, so the loop skips it.
    EXPECT_EQ(g_inv_sqrt_table[128], 255);
    for (int i = 0; i < 256; ++i) {
        if (i == 128) continue;
        // The lower half of the table covers x in [0.5, 1) and the upper half [1, 2), in 128 equal
        // steps each. Entry 0 has x = 0.5, y = 1.4142 and fraction 0.4142, which times 256 is
        // 106.04 and rounds to 106.
        const double x = (i < 128 ? 0.5 : 1.0) * (1.0 + (i % 128) / 128.0);
        const double y = 1.0 / std::sqrt(x);
        const double scale = y >= 1.0 ? 1.0 : 2.0;  // y lies in (0.7, 1.42]
        const double fraction = y * scale - 1.0;
        const int expected = static_cast<int>(std::floor(fraction * 256.0 + 0.5)) & 0xFF;
        EXPECT_EQ(g_inv_sqrt_table[i], expected) << "entry " << i;
    }
}

TEST(Vectors, Operations)
{
    const Vector3 a(1, 2, 3), b(-4, 5, 0.5f);
    EXPECT_EQ(a + b, Vector3(-3, 7, 3.5f));
    EXPECT_EQ(a - b, Vector3(5, -3, 2.5f));
    EXPECT_EQ(a * 2, Vector3(2, 4, 6));
    EXPECT_EQ(2 * a, a * 2);
    EXPECT_EQ(-a, Vector3(-1, -2, -3));
    EXPECT_FLOAT_EQ(Dot(a, b), 7.5f);
    EXPECT_EQ(Cross(Vector3(1, 0, 0), Vector3(0, 1, 0)), Vector3(0, 0, 1));
    const Vector3 c = Cross(a, b);
    EXPECT_FLOAT_EQ(Dot(c, a), 0);
    EXPECT_FLOAT_EQ(Dot(c, b), 0);
    EXPECT_FLOAT_EQ(DistanceSquared(a, b), 25 + 9 + 6.25f);
    EXPECT_FLOAT_EQ(SumAbs(b), 9.5f);
    EXPECT_FLOAT_EQ(Unit(Vector3(0, 3, 4)).y, 0.6f);
    EXPECT_FLOAT_EQ(Unit(a).Length(), 1.0f);
    // The order of the points sets the sign: (p1 - p0) x (p2 - p0) is (0, 2, 0) x (3, 0, 0) = (0,
    // 0, -6), which scales to -z.
    EXPECT_TRUE(VecNear(TriangleNormal({0, 0, 0}, {0, 2, 0}, {3, 0, 0}), {0, 0, -1}, 1e-7f));

    const Vector4 h(a, 2);
    EXPECT_EQ(h.XYZ(), a);
    EXPECT_FLOAT_EQ(Dot(h, h), 18);
    EXPECT_FLOAT_EQ(Cross(Vector2(1, 0), Vector2(0, 1)), 1);
}

TEST(Vectors, IntersectLines2D)
{
    struct Case {
        Vector2 a, b, c, d, out;
    };
    const Case cases[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, {1, 1}},
        {{-1, 3}, {5, 3}, {2, -10}, {2, 10}, {2, 3}},
        {{0, 0}, {1, 0}, {4, 1}, {5, 2}, {3, 0}},  // beyond both segments
    };
    for (const Case& c : cases) {
        Vector2 out;
        IntersectLines2D(out, c.a, c.b, c.c, c.d);
        EXPECT_NEAR(out.x, c.out.x, 1e-6f);
        EXPECT_NEAR(out.y, c.out.y, 1e-6f);
    }
    // Elements 0 and 1 multiply x, 2 and 3 multiply y, 4 and 5 are added. The point is input and
    // output at once: if x became 10 before y is worked out, y would be 58 and not 31.
    const Matrix23 m{2, 3, -1, 4, 10, 20};
    Vector2 p(1, 2);
    m.TransformPoint(p, p);
    EXPECT_EQ(p, Vector2(2 - 2 + 10, 3 + 8 + 20));
}

TEST(Vectors, ClosestPointsOnLines)
{
    Vector3 out;
    // The result is the point on the second line: the x axis comes closest at (0, 0, 0), the other
    // line at (0, 0, 1).
    ClosestPointsOnLines(out, {0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, 2, 1});
    EXPECT_TRUE(VecNear(out, {0, 0, 1}, 1e-6f));

    // Parallel lines, and a line through one point twice.
    const Vector3 invalid_cases[][4] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 1, 0}},
        {{0, 0, 0}, {1, 1, 1}, {5, 5, 5}, {3, 3, 3}},
        {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 1, 0}},
    };
    for (const auto& c : invalid_cases) {
        ClosestPointsOnLines(out, c[0], c[1], c[2], c[3]);
        EXPECT_TRUE(IsInvalidFloat(out.x) && IsInvalidFloat(out.y) && IsInvalidFloat(out.z));
    }

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-10, 10);
    for (int i = 0; i < 30; ++i) {
        const Vector3 p1(coord(rng), coord(rng), coord(rng)), p2(coord(rng), coord(rng), coord(rng));
        const Vector3 p3(coord(rng), coord(rng), coord(rng)), p4(coord(rng), coord(rng), coord(rng));
        ClosestPointsOnLines(out, p1, p2, p3, p4);
        const Vector3 u = Unit(p2 - p1), v = Unit(p4 - p3);
        // The foot of out on the first line. The gap is perpendicular to u by this projection
        // alone, so the check against v is the one that shows out to be the closest point and not
        // just some point on the second line.
        const Vector3 on_first = p1 + u * Dot(out - p1, u);
        const Vector3 gap = out - on_first;
        EXPECT_NEAR(Cross(out - p3, v).Length(), 0, 1e-3f) << "not on the second line";
        EXPECT_NEAR(Dot(gap, u), 0, 1e-3f);
        EXPECT_NEAR(Dot(gap, v), 0, 1e-3f);
    }

    // Medians of a triangle meet at its centroid (the face-centre use).
    const Vector3 tris[][3] = {{{0, 0, 0}, {3, 0, 0}, {0, 3, 0}}, {{1, 2, 3}, {-4, 0, 2}, {5, 5, -1}}};
    for (const auto& t : tris) {
        ClosestPointsOnLines(out, t[0], (t[1] + t[2]) * 0.5f, t[1], (t[0] + t[2]) * 0.5f);
        EXPECT_TRUE(VecNear(out, (t[0] + t[1] + t[2]) / 3, 1e-5f));
    }
}

Quaternion AxisAngle(float angle, const Vector3& axis)
{
    const float s = std::sin(angle / 2);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}

::testing::AssertionResult QuatNear(const Quaternion& a, const Quaternion& b, float tol)
{
    // Compares component by component, so q and -q count as different although they are the same
    // rotation; the sign checks below depend on that. A NaN fails its comparison and ends in
    // failure.
    if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol &&
        std::fabs(a.w - b.w) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
                                         << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

TEST(Quaternions, Normalise)
{
    struct Case {
        Quaternion in, out;
    };
    // The third case acts as a division by 0.01 in place of the true length 0.001, so its result
    // is 0.1 and not of unit length. The zero quaternion stays zero and does not become NaN.
    const Case cases[] = {
        {{0, 0, 3, 4}, {0, 0, 0.6f, 0.8f}},
        {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {{0, 0, 0, 0.001f}, {0, 0, 0, 0.1f}},  // tiny length clamped, not divided by ~0
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Quaternion q;
        EXPECT_TRUE(QuatNear(q.Normalise(c.in), c.out, 1e-6f));
        Quaternion self = c.in;
        EXPECT_TRUE(QuatNear(self.Normalise(), c.out, 1e-6f));
    }
}

TEST(Quaternions, SlerpTakesTheShorterArc)
{
    const Quaternion q1 = AxisAngle(0.2f, {0, 0, 1});
    const Quaternion q2 = AxisAngle(1.8f, {0, 0, 1});
    Quaternion r;
    EXPECT_TRUE(QuatNear(r.Slerp(q1, q2, 0), q1, 1e-6f));
    EXPECT_TRUE(QuatNear(r.Slerp(q1, q2, 1), q2, 1e-6f));
    for (float t : {0.25f, 0.5f, 0.9f}) {
        EXPECT_TRUE(QuatNear(r.Slerp(q1, q2, t), AxisAngle(0.2f + 1.6f * t, {0, 0, 1}), 1e-5f));
        // The negated end is the same rotation: the result is the same.
        Quaternion flipped;
        EXPECT_TRUE(QuatNear(flipped.Slerp(q1, -q2, t), r, 1e-6f));
    }
    // Opposite quaternions: after the sign flip both ends are equal.
    EXPECT_TRUE(QuatNear(r.Slerp(q1, -q1, 0.3f), q1, 1e-6f));
    // Nearly equal ends blend linearly.
    const Quaternion q3 = AxisAngle(0.2001f, {0, 0, 1});
    // The half angles differ by only 0.00005, so the dot product rounds to 1 in float and dividing
    // by the sine of the angle between the ends would break down.
    EXPECT_TRUE(QuatNear(r.Slerp(q1, q3, 0.5f), q1 * 0.5f + q3 * 0.5f, 1e-7f));
}

TEST(Quaternions, InterpolateKeepsTheSign)
{
    const Quaternion q1 = AxisAngle(0.2f, {1, 0, 0});
    const Quaternion q2 = AxisAngle(1.4f, {1, 0, 0});
    Quaternion r;
    EXPECT_TRUE(QuatNear(r.Interpolate(q1, q2, 0), q1, 1e-6f));
    EXPECT_TRUE(QuatNear(r.Interpolate(q1, q2, 1), q2, 1e-6f));
    EXPECT_TRUE(QuatNear(r.Interpolate(q1, q2, 0.5f), AxisAngle(0.8f, {1, 0, 0}), 1e-5f));
    // Without the shorter-arc correction the negated end gives another path.
    Quaternion slerped;
    slerped.Slerp(q1, -q2, 0.5f);
    r.Interpolate(q1, -q2, 0.5f);
    EXPECT_FALSE(QuatNear(r, slerped, 0.1f));

    // Opposite ends turn through the perpendicular quaternion.
    const Quaternion id(0, 0, 0, 1);
    const float k = std::sin(kPi / 4);
    // Opposite ends leave the arc undefined, so the blend goes through (-y, x, w, z) with weights
    // sin((1 - t) * pi / 2) and sin(t * pi / 2). For the identity that is (0, 0, 1, 0), and at t =
    // 0.5 both weights are 0.7071.
    EXPECT_TRUE(QuatNear(r.Interpolate(id, -id, 0.5f), Quaternion(0, 0, k, k), 1e-6f));
    EXPECT_TRUE(QuatNear(r.Interpolate(id, -id, 0), id, 1e-6f));
    // Every component of the turn: (k1 x - k2 y, k1 y + k2 x, k1 z + k2 w, k1 w + k2 z);
    // its squared length 1 + k1 k2 is above 1, so it is not rescaled.
    const Quaternion q(0.5f, -0.5f, 0.5f, 0.5f);
    const float k1 = std::sin(0.75f * kPi / 2), k2 = std::sin(0.25f * kPi / 2);
    EXPECT_TRUE(QuatNear(r.Interpolate(q, -q, 0.25f),
                         Quaternion(0.5f * (k1 + k2), 0.5f * (k2 - k1), 0.5f * (k1 + k2), 0.5f * (k1 + k2)), 1e-6f));

    // A short result is brought to length 0.9999.
    const Quaternion half(0, 0, 0, 0.5f);
    r.Interpolate(half, half, 0.5f);
    EXPECT_NEAR(std::sqrt(Dot(r, r)), 0.9999f, 1e-6f);
    EXPECT_EQ(r.x, 0.0f);
}

TEST(Planes, FromPointsAndTransform)
{
    struct Case {
        Vector3 p0, p1, p2;
        Plane expected;
    };
    // A point p on the plane satisfies n . p + d = 0, so z = 2 gives d = -2. Exchanging p1 and p2
    // negates both the normal and d.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}},
        {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {0, 0, 1, -2}},
        {{0, 0, 2}, {0, 1, 2}, {1, 0, 2}, {0, 0, -1, 2}},
        {{3, 0, 0}, {3, 0, 1}, {3, 1, 0}, {-1, 0, 0, 3}},
    };
    for (const Case& c : cases) {
        Plane p;
        p.FromPoints(c.p0, c.p1, c.p2);
        EXPECT_TRUE(VecNear(p.Normal(), c.expected.Normal(), 1e-7f));
        EXPECT_FLOAT_EQ(p.d, c.expected.d);
    }

    std::mt19937 rng(9);
    const Vector3 pts[3] = {{1, 2, 3}, {-2, 0.5f, 4}, {0, -3, 1}};
    Plane base;
    base.FromPoints(pts[0], pts[1], pts[2]);
    for (int i = 0; i < 20; ++i) {
        const Matrix34 m = RandomRigid(rng);
        Plane moved;
        moved.Transform(m, base);
        EXPECT_NEAR(moved.Normal().Length(), 1, 1e-5f);
        for (const Vector3& p : pts) EXPECT_NEAR(moved.Distance(TransformPoint(p, m)), 0, 1e-3f);
        // One unit along the old normal must end up at distance +1. A plane with its normal
        // flipped would pass the checks above but give -1 here.
        EXPECT_NEAR(moved.Distance(TransformPoint(pts[0] + base.Normal(), m)), 1, 1e-3f);
        Plane self = base;
        self.Transform(m, self);
        EXPECT_EQ(self.d, moved.d);
    }
}

TEST(Matrix44, BuildersAndProducts)
{
    Matrix44 id;
    id.SetIdentity();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(id.m[i], (i % 5 == 0) ? 1.0f : 0.0f);

    std::mt19937 rng(21);
    const Matrix34 a = RandomRigid(rng), b = RandomRigid(rng);
    Matrix44 fa, fb, fab;
    // Each row of three gains a fourth element, 0 for the first three rows and 1 for the last, so
    // the translation moves from m[9] to m[12]. Multiplying before or after widening must then
    // agree.
    fa.FromMatrix34(a);
    fb.FromMatrix34(b);
    fab.FromMatrix34(a * b);
    const Matrix44 product = fa * fb;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], fab.m[i], 1e-4f);
    EXPECT_EQ(fa.m[3], 0.0f);
    EXPECT_EQ(fa.m[15], 1.0f);
    EXPECT_EQ(fa.m[12], a.m[9]);

    Matrix44 proj;
    proj.SetPerspective(false, 1.2f, 0.75f, 2.0f, 500.0f);
    Matrix44 out;
    // The 3x4 operand acts first and the projection second, although it is passed last; the staged
    // path below spells that order out.
    Matrix44::MultiplyMatrix34(out, proj, a);
    const Vector3 p(3, -4, 12);
    const Vector4 direct = TransformPoint(p, out);
    const Vector4 staged = Transform(Vector4(TransformPoint(p, a), 1), proj);
    EXPECT_NEAR(direct.x, staged.x, 1e-3f);
    EXPECT_NEAR(direct.y, staged.y, 1e-3f);
    EXPECT_NEAR(direct.z, staged.z, 1e-2f);
    EXPECT_NEAR(direct.w, staged.w, 1e-3f);
    Matrix44 in_place = proj;
    Matrix44::MultiplyMatrix34(in_place, in_place, a);
    EXPECT_EQ(in_place, out);
}

TEST(Matrix44, PerspectiveMapsTheViewVolumeIntoTheClipCube)
{
    // fov is the full vertical angle and aspect is height over width: at depth z the volume
    // reaches t * z up and t * z / 0.75 sideways.
    const float fov = 1.0f, aspect = 0.75f, n = 1.5f, f = 300.0f;
    const float t = std::tan(fov / 2);
    Matrix44 p;
    p.SetPerspective(false, fov, aspect, n, f);
    for (int i : {1, 2, 3, 4, 6, 7, 12, 13, 15}) EXPECT_EQ(p.m[i], 0.0f) << "element " << i;

    // The corners of the view volume land on the faces of 0 <= x, y, z <= w.
    for (float z : {n, 20.0f, f})
        for (int sx : {-1, 0, 1})
            for (int sy : {-1, 0, 1}) {
                const Vector3 v(sx * t * z / aspect, sy * t * z, z);
                const Vector4 c = TransformPoint(v, p);
                SCOPED_TRACE(testing::Message() << z << " " << sx << " " << sy);
                ASSERT_GT(c.w, 0);
                EXPECT_NEAR(c.x / c.w, (sx + 1) * 0.5f, 1e-5f);
                EXPECT_NEAR(c.y / c.w, (1 - sy) * 0.5f, 1e-5f);  // y up maps to the top row
                const float depth = c.z / c.w;
                // Depth is not linear in z: at z = 20 it is already 18.5 * 300 / (298.5 * 20) =
                // 0.9296. Comparing z with n and f exactly works because z is copied from them.
                EXPECT_NEAR(depth, z == n ? 0.0f : z == f ? 1.0f : (z - n) * f / ((f - n) * z), 1e-5f);
            }
    // Just outside each face is outside the cube.
    const float z = 50.0f;
    const Vector4 right = TransformPoint(Vector3(1.01f * t * z / aspect, 0, z), p);
    const Vector4 top = TransformPoint(Vector3(0, 1.01f * t * z, z), p);
    const Vector4 before = TransformPoint(Vector3(0, 0, n * 0.99f), p);
    const Vector4 beyond = TransformPoint(Vector3(0, 0, f * 1.01f), p);
    EXPECT_GT(right.x, right.w);
    EXPECT_LT(top.y, 0);
    EXPECT_LT(before.z, 0);
    EXPECT_GT(beyond.z, beyond.w);

    // The second variant.
    Matrix44 q;
    q.SetPerspective(true, fov, aspect, n, f);
    // Here y is not flipped: element 5 is positive, so a point on the top edge gets y = cos(h) *
    // tan(h) * z + sin(h) * z = 2 * sin(h) * z, which equals w.
    const float h = fov / 2, qq = 0.5f * std::sin(h) / (1 - n / f);
    const float expected[16] = {aspect * std::cos(h), 0, 0, 0,       0, std::cos(h), 0, 0, std::sin(h), std::sin(h), qq,
                                2 * std::sin(h),      0, 0, -qq * n, 0};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(q.m[i], expected[i]) << "element " << i;
}

}  // namespace
