// Matrices, quaternions, planes and line helpers.
#include <cmath>

#include "KVR_Math.h"
#include "KVR_Report.h"

// Builds and combines rotations, rigid transforms, quaternions, planes and projections for row
// vectors, so the left matrix of a product acts first. The builders fill the object they are
// called on and return it for chaining, while the matrix products gather their result in a local,
// which lets the output be one of the operands. Angles are radians. For a unit quaternion,
// Quaternion::FromMatrix undoes Matrix34::FromQuaternion up to sign. ClosestPointsOnLines, and
// through it TriangleCentre, marks a missing answer with g_invalid_float, so callers have to test
// the point itself.
Matrix34& Matrix34::SetIdentity()
{
    *this = g_matrix34_identity;
    return *this;
}

Matrix34& Matrix34::RotationX(f32 a)
{
    f32 s, c;
    SinCos(a, s, c);
    *this = {{1, 0, 0, 0, c, s, 0, -s, c, 0, 0, 0}};
    return *this;
}

Matrix34& Matrix34::RotationY(f32 a)
{
    f32 s, c;
    SinCos(a, s, c);
    *this = {{c, 0, -s, 0, 1, 0, s, 0, c, 0, 0, 0}};
    return *this;
}

Matrix34& Matrix34::RotationZ(f32 a)
{
    f32 s, c;
    SinCos(a, s, c);
    *this = {{c, s, 0, -s, c, 0, 0, 0, 1, 0, 0, 0}};
    return *this;
}

// The product RotationZ(az) * RotationX(ax) * RotationY(ay), multiplied out.
Matrix34& Matrix34::RotationFromEuler(f32 ax, f32 ay, f32 az)
{
    f32 sx, cx, sy, cy, sz, cz;
    SinCos(ax, sx, cx);
    SinCos(ay, sy, cy);
    SinCos(az, sz, cz);
    m[0] = cz * cy + sz * sy * sx;
    m[1] = sz * cx;
    m[2] = sz * cy * sx - cz * sy;
    m[3] = cz * sy * sx - sz * cy;
    m[4] = cz * cx;
    m[5] = cz * cy * sx + sz * sy;
    m[6] = sy * cx;
    m[7] = -sx;
    m[8] = cy * cx;
    return *this;
}

Matrix34& Matrix34::FromEuler(f32 ax, f32 ay, f32 az, f32 tx, f32 ty, f32 tz)
{
    RotationFromEuler(ax, ay, az);
    SetTranslation(tx, ty, tz);
    return *this;
}

Matrix34& Matrix34::RotationYawPitch(f32 ax, f32 ay)
{
    f32 sx, cx, sy, cy;
    SinCos(ax, sx, cx);
    SinCos(ay, sy, cy);
    *this = {{cy, 0, -sy, sx * sy, cx, sx * cy, cx * sy, -sx, cx * cy, 0, 0, 0}};
    return *this;
}

bool Matrix34::IsOrthonormal(const Matrix34& mat)
{
    static constexpr int order[3] = {0, 2, 1};
    for (int row : order) {
        const f32 len = mat.GetRow(row).Length();
        // Negated so that a NaN length fails too.
        if (!(std::fabs(len - 1.0f) <= 0.01f)) return false;
    }
    return true;
}

// Turns the opposite way to RotationX, RotationY and RotationZ for a positive angle:
// FromAxisAngle(a, 1, 0, 0), which ends here, gives RotationX(-a) up to rounding.
Matrix34& Matrix34::FromQuaternion(const Quaternion& q)
{
    const f32 x = q.x, y = q.y, z = q.z, w = q.w;
    *this = {{1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z, 2 * x * z + 2 * w * y, 2 * x * y + 2 * w * z,
              1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x, 2 * x * z - 2 * w * y, 2 * y * z + 2 * w * x,
              1 - 2 * x * x - 2 * y * y, 0, 0, 0}};
    return *this;
}

Matrix34& Matrix34::FromAxisAngle(f32 angle, f32 ax, f32 ay, f32 az)
{
    f32 s, c;
    SinCos(angle * 0.5f, s, c);
    return FromQuaternion(Quaternion(s * ax, s * ay, s * az, c));
}

// dir and up must not be parallel, since their cross product then has no direction. The forward
// axis is row 1, not row 2 as in FromDirection: dir +y with up +z gives the identity.
Matrix34& Matrix34::LookAlong(const Vector3& dir, const Vector3& up)
{
    const Vector3 n = Unit(dir);
    const Vector3 r = Unit(Cross(n, up));
    SetRow(0, r);
    SetRow(1, n);
    SetRow(2, Cross(r, n));
    SetTranslation(0, 0, 0);
    return *this;
}

Matrix34& Matrix34::FromDirection(const Vector3& position, const Vector3& dir)
{
    KVR_ASSERT(std::fabs(dir.x) + std::fabs(dir.y) + std::fabs(dir.z) > 0.0001f);
    // A zero direction has no unit vector; keep z forward rather than fill the matrix
    // with NaNs that would spread through everything drawn with it.
    const Vector3 n = dir.LengthSquared() > 0.0f ? Unit(dir) : Vector3(0, 0, 1);
    Vector3 h(1, 0, 0);
    // (n.z, 0, -n.x) is perpendicular to n and level, but shrinks to nothing as n nears the
    // vertical. Below a squared horizontal length of 0.02, about 8 degrees from the y axis, row 0
    // stays at world x.
    if (!(n.z * n.z + n.x * n.x < 0.02f)) h = Unit(Vector3(n.z, 0, -n.x));
    SetRow(0, h);
    SetRow(1, Cross(n, h));
    SetRow(2, n);
    SetTranslation(position);
    return *this;
}

// Undoing p' = p R + t gives p = p' R^T - t R^T, so each new translation component is minus the
// dot product of t with one old basis row.
Matrix34& Matrix34::RigidInverse(const Matrix34& src)
{
    const Matrix34 s = src;
    const Vector3 t = s.GetTranslation();
    *this = {{s.m[0], s.m[3], s.m[6], s.m[1], s.m[4], s.m[7], s.m[2], s.m[5], s.m[8], -Dot(t, s.GetRow(0)),
              -Dot(t, s.GetRow(1)), -Dot(t, s.GetRow(2))}};
    return *this;
}

Matrix34& Matrix34::Multiply(Matrix34& out, const Matrix34& a, const Matrix34& b)
{
    Matrix34 r;
    for (int i = 0; i < 3; ++i) r.SetRow(i, TransformDirection(a.GetRow(i), b));
    // The translation of a is a point to b, so b turns and moves it: (1, 0, 0) followed by
    // RotationZ of 90 degrees becomes (0, 1, 0).
    r.SetRow(3, TransformPoint(a.GetTranslation(), b));
    out = r;
    return out;
}

Matrix34& Matrix34::RotateByAngles(Matrix34& out, const Matrix34& src, f32 ax, f32 ay, f32 az, f32 factor)
{
    Matrix34 r;
    r.RotationFromEuler(-ax * factor, -ay * factor, -az * factor);
    // RotationFromEuler leaves row 3 of the local unset, and Multiply reads it. Zero here makes
    // the product keep the translation of src.
    r.SetTranslation(0, 0, 0);
    return Multiply(out, r, src);
}

Matrix34& Matrix34::RotateByAngles(Matrix34& out, const Matrix34& src, const Vector3& angles, f32 factor)
{
    return RotateByAngles(out, src, angles.x, angles.y, angles.z, factor);
}

// Skipping a zero factor also keeps an infinite or NaN cofactor beside it from turning the sum
// into NaN.
f32 Determinant3x3(const Matrix34& a)
{
    const f32* m = a.m;
    f32 det = 0.0f;
    if (m[0] != 0.0f) det += m[0] * (m[4] * m[8] - m[5] * m[7]);
    if (m[3] != 0.0f) det -= m[3] * (m[1] * m[8] - m[2] * m[7]);
    if (m[6] != 0.0f) det += m[6] * (m[1] * m[5] - m[2] * m[4]);
    return det;
}

// The order of the corners picks the side: (0,0,0), (1,0,0), (0,1,0) gives +z, and swapping two
// corners gives -z.
Vector3 TriangleNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2)
{
    return Unit(Cross(p1 - p0, p2 - p0));
}

// Yields one point, the one on line p3-p4 nearest to line p1-p2, so swapping the pairs changes the
// result for skew lines.
void ClosestPointsOnLines(Vector3& out, const Vector3& p1, const Vector3& p2, const Vector3& p3, const Vector3& p4)
{
    const Vector3 u = Unit(p2 - p1);
    const Vector3 v = Unit(p4 - p3);
    const Vector3 n = Cross(u, v);
    const f32 nn = n.LengthSquared();
    // Parallel lines, and lines through coincident points (whose direction is NaN), have
    // no single nearest point.
    if (!(nn > 0.0f)) {
        out = Vector3(g_invalid_float, g_invalid_float, g_invalid_float);
        return;
    }
    Matrix34 rows;
    rows.SetRow(0, p3 - p1);
    rows.SetRow(1, u);
    rows.SetRow(2, n);
    rows.SetTranslation(0, 0, 0);
    // t is a distance along v from p3. With p1 at the origin, u = +x, p3 = (2, -3, 0) and v = +y,
    // the determinant is 3 and nn is 1, giving (2, 0, 0).
    const f32 t = Determinant3x3(rows) / nn;
    out = p3 + v * t;
}

void TriangleCentre(Vector3& out, const Vector3& p0, const Vector3& p1, const Vector3& p2)
{
    // Intersecting the medians in single precision goes astray for a sliver: its medians
    // are all but parallel, and the point comes out far outside the face or not at all.
    // The mean of the corners, summed in double precision, stays inside it.
    if (Cross(p1 - p0, p2 - p0).LengthSquared() > 0.0f) {
        const auto mean = [](f32 a, f32 b, f32 c) {
            return static_cast<f32>((static_cast<double>(a) + static_cast<double>(b) + static_cast<double>(c)) / 3.0);
        };
        out = Vector3(mean(p0.x, p1.x, p2.x), mean(p0.y, p1.y, p2.y), mean(p0.z, p1.z, p2.z));
        return;
    }
    // Reached when the cross product is zero or NaN. Coincident corners end as the invalid marker.
    ClosestPointsOnLines(out, p0, (p1 + p2) * 0.5f, p1, (p0 + p2) * 0.5f);
}

// The lines must not be parallel, as Cross(e, f) is then zero. t is not clamped, so the point may
// lie beyond either segment.
void IntersectLines2D(Vector2& out, const Vector2& a, const Vector2& b, const Vector2& c, const Vector2& d)
{
    const Vector2 e = b - a;
    const Vector2 f = d - c;
    const f32 t = Cross(c - a, e) / Cross(e, f);
    out = c + f * t;
}

// The axis lies in the xy plane at right angles to the drag, and the angle is atan(len / radius):
// a drag of (30, 40) on radius 50 turns 45 degrees and tips z towards the drag.
Matrix34 Trackball(f32 dx, f32 dy, f32 radius)
{
    const f32 len = std::sqrt(dx * dx + dy * dy);
    if (len < 1e-5f) return g_matrix34_identity;
    const f32 ux = dx / len, uy = dy / len;
    const f32 h = 1.0f / std::sqrt(len * len + radius * radius);
    const f32 c = radius * h;
    const f32 s = len * h;
    const f32 k = 1.0f - c;
    return {
        {c + k * uy * uy, -k * ux * uy, -s * ux, -k * ux * uy, c + k * ux * ux, -s * uy, s * ux, s * uy, c, 0, 0, 0}};
}

// Expects a pure rotation. A positive trace means w is above 0.5; otherwise the largest diagonal
// element picks the largest of x, y and z, so the divisor r stays at least about 1. A half turn
// about z has trace -1, takes i = 2 and gives (0, 0, 1, 0).
Quaternion& Quaternion::FromMatrix(const Matrix34& mat)
{
    const f32* m = mat.m;
    const f32 trace = m[0] + m[4] + m[8];
    if (trace > 0.0f) {
        const f32 r = std::sqrt(trace + 1.0f);
        const f32 k = 0.5f / r;
        *this = {(m[7] - m[5]) * k, (m[2] - m[6]) * k, (m[3] - m[1]) * k, r * 0.5f};
        return *this;
    }
    static constexpr int next[3] = {1, 2, 0};
    int i = 0;
    if (m[4] > m[0]) i = 1;
    if (m[8] > m[i * 4]) i = 2;
    const int j = next[i], l = next[j];
    auto at = [m](int r, int c) { return m[r * 3 + c]; };
    const f32 r = std::sqrt(at(i, i) - at(j, j) - at(l, l) + 1.0f);
    const f32 k = 0.5f / r;
    f32 q[3];
    q[i] = r * 0.5f;
    q[j] = (at(i, j) + at(j, i)) * k;
    q[l] = (at(i, l) + at(l, i)) * k;
    *this = {q[0], q[1], q[2], (at(l, j) - at(j, l)) * k};
    return *this;
}

Quaternion& Quaternion::Normalise(const Quaternion& q)
{
    f32 len2 = Dot(q, q);
    // Keeps a zero quaternion zero instead of dividing by zero. Anything shorter than 0.01 is
    // scaled by 100 and so stays below unit length.
    if (std::fabs(len2) < 0.0001f) len2 = 0.0001f;
    *this = q * (1.0f / std::sqrt(len2));
    return *this;
}

Quaternion& Quaternion::Slerp(const Quaternion& q1, const Quaternion& q2, f32 t)
{
    Quaternion to = q2;
    f32 cosom = Dot(q1, to);
    // q and -q are the same rotation; negating one end takes the shorter arc.
    if (cosom < 0.0f) {
        cosom = -cosom;
        to = -to;
    }
    f32 k1, k2;
    // For nearly equal ends sinom approaches zero, so the weights become linear. A dot product
    // rounded above 1 also lands there and never reaches acos.
    if (1.0f - cosom > 0.0001f) {
        const f32 omega = std::acos(cosom);
        const f32 sinom = std::sin(omega);
        k1 = std::sin((1.0f - t) * omega) / sinom;
        k2 = std::sin(t * omega) / sinom;
    } else {
        k1 = 1.0f - t;
        k2 = t;
    }
    *this = q1 * k1 + to * k2;
    return *this;
}

// Unlike Slerp, it does not negate an end when the dot product is negative: at -0.5 it sweeps 120
// degrees between the quaternions, where Slerp sweeps 60.
Quaternion& Quaternion::Interpolate(const Quaternion& q1, const Quaternion& q2, f32 t)
{
    static constexpr f32 HALF_PI = 3.1415927f * 0.5f;
    const f32 d = Dot(q1, q2);
    Quaternion r;
    if (d + 1.0f <= 0.0001f) {
        const f32 k1 = std::sin((1.0f - t) * HALF_PI);
        const f32 k2 = std::sin(t * HALF_PI);
        r = {k1 * q1.x - k2 * q1.y, k1 * q1.y + k2 * q1.x, k1 * q1.z + k2 * q1.w, k1 * q1.w + k2 * q1.z};
    } else {
        f32 k1, k2;
        if (1.0f - d > 0.0001f) {
            const f32 omega = std::atan2(std::sqrt(1.0f - d * d), d);
            const f32 sinom = std::sin(omega);
            k1 = std::sin((1.0f - t) * omega) / sinom;
            k2 = std::sin(t * omega) / sinom;
        } else {
            k1 = 1.0f - t;
            k2 = t;
        }
        r = q1 * k1 + q2 * k2;
    }
    const f32 len2 = Dot(r, r);
    if (1.0f - len2 > 0.0001f) r = r * (0.9999f / std::sqrt(len2));
    *this = r;
    return *this;
}

// Points on the plane satisfy n.p + d = 0, so moving by t lowers d by n.t: z = 0 moved by (0, 0,
// 5) gets d = -5. mat must not scale, or the normal loses its unit length.
Plane& Plane::Transform(const Matrix34& mat, const Plane& p)
{
    const Vector3 n = TransformDirection(p.Normal(), mat);
    const f32 dd = p.d - Dot(n, mat.GetTranslation());
    *this = {n.x, n.y, n.z, dd};
    return *this;
}

Plane& Plane::FromPoints(const Vector3& p0, const Vector3& p1, const Vector3& p2)
{
    const Vector3 n = Unit(Cross(p1 - p0, p2 - p0));
    *this = {n.x, n.y, n.z, -Dot(n, p0)};
    return *this;
}

Matrix44& Matrix44::SetIdentity()
{
    *this = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    return *this;
}

// Needs different near and far distances and a fov between 0 and pi. After division by w, x and y
// centre on 0.5; without flag, y is flipped and depth runs from 0 at near_distance to 1 at
// far_distance. With fov 90 degrees, near 1 and far 100, q is about 2.02 and w is 2z.
Matrix44& Matrix44::SetPerspective(bool flag, f32 fov, f32 sx, f32 near_distance, f32 far_distance)
{
    const f32 h = fov * 0.5f;
    *this = {};
    if (!flag) {
        const f32 v = 0.5f / std::tan(h);
        const f32 q = far_distance / ((far_distance - near_distance) * v);
        m[0] = sx;
        m[5] = -1.0f;
        m[8] = m[9] = 0.5f / v;
        m[10] = q;
        m[11] = 1.0f / v;
        m[14] = -q * near_distance;
    } else {
        f32 s, c;
        SinCos(h, s, c);
        const f32 q = 0.5f * s / (1.0f - near_distance / far_distance);
        m[0] = sx * c;
        m[5] = c;
        m[8] = m[9] = s;
        m[10] = q;
        m[11] = 2.0f * s;
        m[14] = -q * near_distance;
    }
    return *this;
}

Matrix44& Matrix44::FromMatrix34(const Matrix34& s)
{
    *this = {
        {s.m[0], s.m[1], s.m[2], 0, s.m[3], s.m[4], s.m[5], 0, s.m[6], s.m[7], s.m[8], 0, s.m[9], s.m[10], s.m[11], 1}};
    return *this;
}

Matrix44& Matrix44::Multiply(Matrix44& out, const Matrix44& a, const Matrix44& b)
{
    Matrix44 r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            f32 sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a.m[row * 4 + k] * b.m[k * 4 + col];
            r.m[row * 4 + col] = sum;
        }
    out = r;
    return out;
}

// Despite the argument order, m is applied first and p second.
Matrix44& Matrix44::MultiplyMatrix34(Matrix44& out, const Matrix44& p, const Matrix34& m)
{
    Matrix44 a;
    a.FromMatrix34(m);
    return Multiply(out, a, p);
}
