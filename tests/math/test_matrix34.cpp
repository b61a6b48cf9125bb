/*
 * Checks how 3x4 transforms are built, multiplied, inverted and applied, by comparing results with
 * products of simpler matrices or with rows worked out by hand. Points are row vectors, so in a *
 * b the left matrix acts first; the first test pins this down and later expected products rely on
 * it. The twelve floats are four rows of three: rows 0 to 2 hold the images of the axes, and m[9]
 * to m[11] the translation.
 */
#include <cstring>
#include <limits>
#include <numbers>

#include "MathSupport.h"
#include "support/TestSupport.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

using kvr_test::Translation;

TEST(Matrix34, RowVectorConventionAppliesLeftOperandFirst)
{
    Matrix34 rz;
    rz.RotationZ(kPi / 2);
    const Matrix34 move = Translation(1, 0, 0);
    // Move then turn: (1,0,0) turned a quarter about z is (0,1,0).
    EXPECT_TRUE(VecNear(TransformPoint(ZERO_VECTOR3, move * rz), Vector3(0, 1, 0), 1e-6f));
    // Turn then move.
    EXPECT_TRUE(VecNear(TransformPoint(ZERO_VECTOR3, rz * move), Vector3(1, 0, 0), 1e-6f));

    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        const Matrix34 a = RandomRigid(rng), b = RandomRigid(rng);
        const Vector3 p(1.5f, -2.0f, 3.25f);
        EXPECT_TRUE(VecNear(p * (a * b), (p * a) * b, 1e-3f));
        EXPECT_TRUE(VecNear(TransformDirection(p, a * b), TransformDirection(TransformDirection(p, a), b), 1e-4f));
    }
}

TEST(Matrix34, MultiplyIntoEitherOperand)
{
    std::mt19937 rng(3);
    const Matrix34 a = RandomRigid(rng), b = RandomRigid(rng);
    Matrix34 expected;
    Matrix34::Multiply(expected, a, b);
    Matrix34 into_a = a;
    // The output is also an input here, so the product cannot be stored element by element into a
    // matrix that is still being read.
    Matrix34::Multiply(into_a, into_a, b);
    Matrix34 into_b = b;
    Matrix34::Multiply(into_b, a, into_b);
    EXPECT_EQ(into_a, expected);
    EXPECT_EQ(into_b, expected);
}

TEST(Matrix34, AxisRotationsTurnOneAxisIntoTheNext)
{
    struct Case {
        const char* name;
        Matrix34& (Matrix34::*build)(float);
        Vector3 from, to;
    };
    const Case cases[] = {
        {"x", &Matrix34::RotationX, {0, 1, 0}, {0, 0, 1}},
        {"y", &Matrix34::RotationY, {0, 0, 1}, {1, 0, 0}},
        {"z", &Matrix34::RotationZ, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix34 m;
        // Fills each float with about 3.4e38, so an element the builder leaves unwritten spoils
        // the checks.
        std::memset(&m, 0x7F, sizeof m);  // translation must be cleared too
        (m.*c.build)(kPi / 2);
        EXPECT_TRUE(VecNear(TransformPoint(c.from, m), c.to, 1e-6f));
        EXPECT_EQ(m.GetTranslation(), ZERO_VECTOR3);
        EXPECT_TRUE(Matrix34::IsOrthonormal(m));
    }
}

TEST(Matrix34, RotationFromEulerTurnsZThenXThenY)
{
    const float angles[][3] = {
        {0.3f, 0.0f, 0.0f},  {0.0f, 0.7f, 0.0f},  {0.0f, 0.0f, -1.1f},
        {0.3f, 0.7f, -1.1f}, {2.9f, -1.4f, 0.6f}, {-0.5f, 3.0f, 1.9f},
    };
    for (const auto& a : angles) {
        SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
        Matrix34 rx, ry, rz;
        rx.RotationX(a[0]);
        ry.RotationY(a[1]);
        rz.RotationZ(a[2]);
        Matrix34 m = Translation(4, 5, 6);
        // Rewrites the three axis rows and leaves the translation, which is why m is given one
        // first. FromEuler below sets all four rows.
        m.RotationFromEuler(a[0], a[1], a[2]);
        Matrix34 zxy = rz * rx * ry;
        zxy.SetTranslation(4, 5, 6);
        EXPECT_TRUE(MatNear(m, zxy, 1e-5f));
        EXPECT_EQ(m.GetTranslation(), Vector3(4, 5, 6)) << "translation row must be kept";

        Matrix34 full;
        full.FromEuler(a[0], a[1], a[2], -1, -2, -3);
        Matrix34 expected = rz * rx * ry;
        expected.SetTranslation(-1, -2, -3);
        EXPECT_TRUE(MatNear(full, expected, 1e-5f));

        Matrix34 yaw_pitch = Translation(9, 9, 9);
        yaw_pitch.RotationYawPitch(a[0], a[1]);
        Matrix34 no_z = g_matrix34_identity;
        no_z.RotationFromEuler(a[0], a[1], 0);
        EXPECT_TRUE(MatNear(yaw_pitch, no_z, 1e-6f));
    }
}

TEST(Matrix34, IsOrthonormalAtItsBoundaries)
{
    struct Case {
        float length;
        bool expected;
    };
    // The tolerance ends somewhere between 0.005 and 0.02 off unit length. Length -1 flips the row
    // and still passes, so a mirrored matrix goes unnoticed, and NaN has to come out false.
    const Case cases[] = {
        {1.0f, true},   {0.995f, true}, {1.005f, true}, {0.98f, false},
        {1.02f, false}, {0.0f, false},  {-1.0f, true},  {std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (int row = 0; row < 3; ++row)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "row " << row << " length " << c.length);
            Matrix34 m = MakeRotation(0.4f, 1.2f, -0.8f, Vector3(100, 200, 300));
            m.SetRow(row, m.GetRow(row) * c.length);
            EXPECT_EQ(Matrix34::IsOrthonormal(m), c.expected);
        }

    // Unit rows that are not perpendicular still pass.
    const float k = 1.0f / std::sqrt(2.0f);
    // Rows 0 and 1 meet at 45 degrees with a dot product of 0.71, yet each has length 1. A true
    // result therefore speaks for the row lengths only and does not prove that the matrix is a
    // rotation.
    const Matrix34 sheared = {{1, 0, 0, k, k, 0, 0, 0, 1, 0, 0, 0}};
    EXPECT_TRUE(Matrix34::IsOrthonormal(sheared));
}

TEST(Matrix34, RigidInverseUndoesTheTransform)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 50; ++i) {
        const Matrix34 m = RandomRigid(rng);
        Matrix34 inv;
        inv.RigidInverse(m);
        EXPECT_TRUE(MatNear(m * inv, g_matrix34_identity, 1e-4f));
        EXPECT_TRUE(MatNear(inv * m, g_matrix34_identity, 1e-4f));
        const Vector3 p(3, -7, 11);
        EXPECT_TRUE(VecNear(TransformPoint(TransformPoint(p, m), inv), p, 1e-4f));

        Matrix34 self = m;
        self.RigidInverse(self);
        EXPECT_EQ(self, inv);
    }
    // A pure translation inverts to the opposite translation.
    Matrix34 inv;
    inv.RigidInverse(Translation(1, 2, 3));
    EXPECT_EQ(inv, Translation(-1, -2, -3));
}

TEST(Matrix34, RotateByAnglesTurnsTheBasisFirst)
{
    const Matrix34 m = MakeRotation(0.2f, -0.4f, 0.9f, Vector3(5, 6, 7));
    const Vector3 spin(1.0f, 2.0f, -3.0f);
    const float dt = 0.1f;
    Matrix34 r = g_matrix34_identity;
    // RotateByAngles negates the angles: spin (1, 2, -3) over 0.1 gives (-0.1, -0.2, 0.3). r
    // stands on the left, so it turns the axes before m acts and the translation of m stays (5, 6,
    // 7).
    r.RotationFromEuler(-spin.x * dt, -spin.y * dt, -spin.z * dt);
    const Matrix34 expected = r * m;

    Matrix34 out;
    Matrix34::RotateByAngles(out, m, spin.x, spin.y, spin.z, dt);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(VecNear(out.GetTranslation(), Vector3(5, 6, 7), 1e-6f));

    Matrix34 in_place = m;
    Matrix34::RotateByAngles(in_place, in_place, spin, dt);
    EXPECT_EQ(in_place, expected);
}

TEST(Matrix34, QuaternionRoundTripOnEveryBranch)
{
    // Angles near 180 degrees about each axis make the trace negative and pick each
    // diagonal element in turn.
    struct Case {
        float angle, ax, ay, az;
    };
    // The trace is 1 + 2 * cos(angle): about 2.76 at 0.5 radians but -0.98 at 3.0. When it is
    // negative, the axis component of greatest size marks the largest diagonal element.
    const Case cases[] = {
        {0.5f, 0.267f, 0.535f, 0.802f}, {3.0f, 1, 0, 0},           {3.0f, 0, 1, 0}, {3.0f, 0, 0, 1},
        {3.1f, 0.6f, 0.0f, 0.8f},       {2.5f, 0.0f, 0.8f, -0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " about " << c.ax << " " << c.ay << " " << c.az);
        const float s = std::sin(c.angle / 2), co = std::cos(c.angle / 2);
        const Quaternion q(s * c.ax, s * c.ay, s * c.az, co);
        Matrix34 m;
        m.FromQuaternion(q);
        EXPECT_TRUE(Matrix34::IsOrthonormal(m));
        Matrix34 aa;
        aa.FromAxisAngle(c.angle, c.ax, c.ay, c.az);
        EXPECT_TRUE(MatNear(aa, m, 1e-6f));

        Quaternion back;
        back.FromMatrix(m);
        // q and -q are the same rotation and FromMatrix may give either, so the signs are aligned
        // before comparing.
        const float sign = Dot(back, q) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(back.x * sign, q.x, 1e-4f);
        EXPECT_NEAR(back.y * sign, q.y, 1e-4f);
        EXPECT_NEAR(back.z * sign, q.z, 1e-4f);
        EXPECT_NEAR(back.w * sign, q.w, 1e-4f);
    }
    // The quaternion matrix turns the other way from the row-vector builders.
    Matrix34 aa, rz;
    aa.FromAxisAngle(0.7f, 0, 0, 1);
    rz.RotationZ(-0.7f);
    EXPECT_TRUE(MatNear(aa, rz, 1e-6f));
    // Not normalised: a doubled quaternion gives a different matrix.
    Matrix34 twice;
    // FromQuaternion takes the quaternion as it is, so callers must pass one of unit length to get
    // a rotation.
    twice.FromQuaternion(Quaternion(0, 0, 2 * std::sin(0.35f), 2 * std::cos(0.35f)));
    EXPECT_FALSE(Matrix34::IsOrthonormal(twice));
}

TEST(Matrix34, LookAlongAndFromDirection)
{
    Matrix34 look;
    // The direction, scaled to length 1, becomes row 1 and the up vector row 2; row 0 is direction
    // x up, here (0, 0, 1) x (0, 1, 0) = (-1, 0, 0). FromDirection below differs: its direction
    // goes to row 2.
    look.LookAlong(Vector3(0, 0, 5), Vector3(0, 1, 0));
    EXPECT_TRUE(VecNear(look.GetRow(0), Vector3(-1, 0, 0), 1e-6f));
    EXPECT_TRUE(VecNear(look.GetRow(1), Vector3(0, 0, 1), 1e-6f));
    EXPECT_TRUE(VecNear(look.GetRow(2), Vector3(0, 1, 0), 1e-6f));
    EXPECT_EQ(look.GetTranslation(), ZERO_VECTOR3);

    struct Case {
        Vector3 dir, row0, row1, row2;
    };
    const Case cases[] = {
        {{0, 5, 0}, {1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // along y: the x axis is kept
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        {{0, 0, -2}, {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  // no direction: z forward, no NaNs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dir.x << " " << c.dir.y << " " << c.dir.z);
        Matrix34 m;
        m.FromDirection(Vector3(7, 8, 9), c.dir);
        EXPECT_TRUE(VecNear(m.GetRow(0), c.row0, 1e-6f));
        EXPECT_TRUE(VecNear(m.GetRow(1), c.row1, 1e-6f));
        EXPECT_TRUE(VecNear(m.GetRow(2), c.row2, 1e-6f));
        EXPECT_EQ(m.GetTranslation(), Vector3(7, 8, 9));
    }

    // The horizontal-axis switch sits at n.x^2 + n.z^2 = 0.02.
    const float below = std::sqrt(0.0199f), above = std::sqrt(0.0201f);
    Matrix34 near_y, off_y;
    near_y.FromDirection(ZERO_VECTOR3, Vector3(below, std::sqrt(1 - 0.0199f), 0));
    off_y.FromDirection(ZERO_VECTOR3, Vector3(above, std::sqrt(1 - 0.0201f), 0));
    EXPECT_EQ(near_y.GetRow(0), Vector3(1, 0, 0));
    EXPECT_TRUE(VecNear(off_y.GetRow(0), Vector3(0, 0, -1), 1e-6f));
}

TEST(Matrix34, TrackballTurnsAboutTheDragNormal)
{
    for (float r : {1.0f, 150.0f}) {
        // A drag of no length has no axis to turn about, so it must give the exact identity and
        // not a division by zero. One of 0.000001 counts as none at either radius.
        EXPECT_EQ(Trackball(0, 0, r), g_matrix34_identity);
        EXPECT_EQ(Trackball(0.000001f, 0, r), g_matrix34_identity);
    }
    Matrix34 ry;
    ry.RotationY(kPi / 4);
    EXPECT_TRUE(MatNear(Trackball(150, 0, 150), ry, 1e-6f));

    const float drags[][3] = {{30, 40, 150}, {-5, 12, 20}, {0, -80, 150}};
    for (const auto& d : drags) {
        const Matrix34 m = Trackball(d[0], d[1], d[2]);
        const float len = std::hypot(d[0], d[1]);
        // The axis lies in the xy plane at right angles to the drag. For (30, 40) with radius 150
        // the length is 50, the axis (-0.8, 0.6, 0) and the angle atan(1/3) = 0.3217.
        const Vector3 axis(-d[1] / len, d[0] / len, 0);
        EXPECT_TRUE(Matrix34::IsOrthonormal(m));
        EXPECT_TRUE(VecNear(TransformDirection(axis, m), axis, 1e-5f));
        // z turns by atan(len / radius).
        EXPECT_NEAR(std::acos(m.m[8]), std::atan(len / d[2]), 1e-4f);
    }
}

TEST(Matrix34, Determinant)
{
    struct Case {
        Matrix34 m;
        float det;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The 9s in a translation row must not count, and a row that is twice another gives 0. The
    // fifth case is 1 * (0 - 24) - 2 * (0 - 20) + 3 * (0 - 5) = 1. In the last, 0 * inf would turn
    // the sum into NaN.
    const Case cases[] = {
        {g_matrix34_identity, 1},
        {{{0, 1, 0, 1, 0, 0, 0, 0, 1, 9, 9, 9}}, -1},
        {{{2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}}, 24},
        {{{1, 2, 3, 2, 4, 6, 7, 1, 5, 0, 0, 0}}, 0},
        {{{1, 2, 3, 0, 1, 4, 5, 6, 0, 0, 0, 0}}, 1},
        // A zero factor skips its term, so the infinity it multiplies is never seen.
        {{{0, 1, 0, 1, inf, 0, 0, 0, 1, 0, 0, 0}}, -1},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Determinant3x3(c.m), c.det);
}

TEST(Matrix34, PointArrayTransforms)
{
    const Matrix34 m = MakeRotation(0.5f, 0.25f, -1.0f, Vector3(1, 2, 3));
    const Vector3 in[3] = {{1, 0, 0}, {0, 2, 0}, {-3, 1, 4}};
    Vector3 out[4];
    const Vector3 sentinel(-99, -99, -99);
    for (Vector3& v : out) v = sentinel;
    TransformPoints(out, in, 3, m);
    Vector3 same[3] = {in[0], in[1], in[2]};
    TransformPointsInPlace(same, same, 3, m);
    for (int i = 0; i < 3; ++i) {
        // Each component is the dot product of the point with a column, plus the translation: (0,
        // 2, 0) gives twice row 1 plus (1, 2, 3).
        const Vector3 expected(in[i].x * m.m[0] + in[i].y * m.m[3] + in[i].z * m.m[6] + m.m[9],
                               in[i].x * m.m[1] + in[i].y * m.m[4] + in[i].z * m.m[7] + m.m[10],
                               in[i].x * m.m[2] + in[i].y * m.m[5] + in[i].z * m.m[8] + m.m[11]);
        EXPECT_TRUE(VecNear(out[i], expected, 1e-5f));
        EXPECT_EQ(same[i], out[i]);
    }
    EXPECT_EQ(out[3], sentinel);

    // A count of zero or less must write nothing; a negative one must not be taken for a huge
    // unsigned length.
    for (int count : {0, -5}) {
        Vector3 untouched[1] = {sentinel};
        TransformPoints(untouched, in, count, m);
        TransformPointsInPlace(untouched, in, count, m);
        EXPECT_EQ(untouched[0], sentinel);
    }
}

}  // namespace
