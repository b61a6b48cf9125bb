// Bounding boxes and spheres of point sets.
#include <cmath>

#include "CalculateBoundingSphere.h"
#include "KVR_Report.h"

namespace {

// Squared-radius enlargement factors for spheres defined by two and by three or four points.
constexpr f32 TOLERANCE_TWO = 10.0f / 4194304.0f;  // 10 x 2^-22
// Both factors multiply the square of the summed absolute coordinates, so the slack grows with
// distance from the origin, as float rounding does.
constexpr f32 TOLERANCE_MORE = 10.0f / 524288.0f;  // 10 x 2^-19

// Expects the squared radius in the radius field, which saves a root per test; a point exactly on
// the surface counts as inside.
bool Outside(const BoundingSphere& squared, const Vector3& p)
{
    return DistanceSquared(squared.centre, p) > squared.radius;
}

// The sphere with diameter q1-q2; radius holds the squared radius.
void TwoPointSphere(BoundingSphere& sphere, const Vector3& q1, const Vector3& q2)
{
    sphere.centre = (q1 + q2) * 0.5f;
    // Size of the coordinates involved, used to scale the slack: for (1, 0, 0) and (-1, 0, 0) s is
    // 2, so the squared radius becomes 1 plus about 0.0000095.
    const f32 s = SumAbs(q1) + SumAbs(q2);
    sphere.radius = DistanceSquared(sphere.centre, q1) + s * s * TOLERANCE_TWO;
    KVR_ASSERT(!Outside(sphere, q1));
    KVR_ASSERT(!Outside(sphere, q2));
}

// Widest-pair sphere grown to hold every given point: the answer for collinear supports,
// and a sphere that at least contains its supports when they have no circumsphere.
void FallbackSphere(BoundingSphere& sphere, const Vector3* const* p, int n)
{
    // Tries each pair for the widest one; best starts below zero so that the first pair is taken
    // even when its points coincide.
    int bi = 0, bj = 0;
    f32 best = -1.0f;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const f32 d2 = DistanceSquared(*p[i], *p[j]);
            if (d2 > best) {
                best = d2;
                bi = i;
                bj = j;
            }
        }
    sphere.centre = (*p[bi] + *p[bj]) * 0.5f;
    // The radius comes from the farthest given point, not from the pair, because a third or fourth
    // point can lie outside the pair's sphere. For x = 0, 1 and 3 on one axis the centre is 1.5
    // and the squared radius 2.25 plus slack.
    f32 s = 0.0f, r2 = 0.0f;
    for (int i = 0; i < n; ++i) {
        s += SumAbs(*p[i]);
        const f32 d2 = DistanceSquared(sphere.centre, *p[i]);
        if (d2 > r2) r2 = d2;
    }
    sphere.radius = r2 + s * s * TOLERANCE_MORE;
}

// Carries over from one shuffle to the next, so a run that makes the same calls gets the same
// point orders.
u32 g_shuffle_state = 1;

// 15-bit generator (0..32767) private to the shuffle.
i32 ShuffleRandom()
{
    // Relies on unsigned wrap-around; the result uses the upper bits of the state. From state 1
    // the first value is 16838.
    g_shuffle_state = g_shuffle_state * 1103515245u + 12345u;
    return static_cast<i32>((g_shuffle_state >> 16) & 0x7FFF);
}

}  // namespace

void CalculateBoundingBox(BoundingBox& out, const Vector3* points, i32 count)
{
    KVR_ASSERT(count >= 1);
    // An empty set that gets past the assertion yields a zero box, and points[0] is not read.
    if (count < 1) {
        out.min = out.max = ZERO_VECTOR3;
        return;
    }
    // Starting from the first point rather than from zero keeps the origin out of the box unless
    // the points surround it.
    out.min = out.max = points[0];
    for (i32 i = 1; i < count; ++i) {
        const Vector3& p = points[i];
        if (p.x < out.min.x) out.min.x = p.x;
        if (p.y < out.min.y) out.min.y = p.y;
        if (p.z < out.min.z) out.min.z = p.z;
        if (p.x > out.max.x) out.max.x = p.x;
        if (p.y > out.max.y) out.max.y = p.y;
        if (p.z > out.max.z) out.max.z = p.z;
    }
}

// Reads only the centre and replaces the radius; distances are compared squared, with one root at
// the end.
void MaxDistanceFrom(BoundingSphere& sphere, const Vector3* points, i32 count)
{
    KVR_ASSERT(count >= 1);
    f32 best = 0.0f;
    for (i32 i = 0; i < count; ++i) {
        const f32 d2 = DistanceSquared(sphere.centre, points[i]);
        if (d2 > best) best = d2;
    }
    sphere.radius = std::sqrt(best);
}

void CalculateBoundingSphere(BoundingSphere& out, const Vector3* points, i32 count)
{
    if (count <= 0) {
        out.centre = ZERO_VECTOR3;
        out.radius = 0.0f;
        return;
    }
    if (count == 1) {
        out.centre = points[0];
        out.radius = 0.0f;
        return;
    }
    BoundingBox box;
    CalculateBoundingBox(box, points, count);
    // For (0, 0, 0), (4, 0, 0) and (0, 2, 0) the centre is (2, 1, 0) and the radius the root of 5,
    // about 2.236.
    out.centre =
        Vector3((box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f, (box.min.z + box.max.z) * 0.5f);
    MaxDistanceFrom(out, points, count);
}

// Starts from a sphere on two extremal points and enlarges it in a single pass over the points, so
// the result depends on their order and may be larger than the smallest sphere.
void CalculateApproximateBoundingSphere(BoundingSphere& out, const Vector3* points, i32 count)
{
    KVR_ASSERT(count >= 0);
    if (count <= 1) {
        CalculateBoundingSphere(out, points, count);
        return;
    }
    const Vector3* min_x = &points[0];
    const Vector3* max_x = &points[0];
    const Vector3* min_y = &points[0];
    const Vector3* max_y = &points[0];
    const Vector3* min_z = &points[0];
    const Vector3* max_z = &points[0];
    for (i32 i = 1; i < count; ++i) {
        const Vector3* p = &points[i];
        if (p->x < min_x->x) min_x = p;
        if (p->x > max_x->x) max_x = p;
        if (p->y < min_y->y) min_y = p;
        if (p->y > max_y->y) max_y = p;
        if (p->z < min_z->z) min_z = p;
        if (p->z > max_z->z) max_z = p;
    }
    // Full squared distances between the extremal points, not their extents along the axis.
    const f32 span_x = DistanceSquared(*min_x, *max_x);
    const f32 span_y = DistanceSquared(*min_y, *max_y);
    const f32 span_z = DistanceSquared(*min_z, *max_z);
    const Vector3* lo = min_z;
    const Vector3* hi = max_z;
    // The comparisons are strict, so on a tie x gives way to y, and y to z.
    if (span_x > span_y && span_x > span_z) {
        lo = min_x;
        hi = max_x;
    } else if (span_y > span_z) {
        lo = min_y;
        hi = max_y;
    }

    BoundingSphere sphere;  // radius holds the squared radius here
    TwoPointSphere(sphere, *lo, *hi);
    KVR_ASSERT(sphere.radius >= 0.0f);
    f32 r2 = sphere.radius;
    f32 r = std::sqrt(r2);
    for (i32 i = 0; i < count; ++i) {
        const Vector3& p = points[i];
        const f32 d2 = DistanceSquared(sphere.centre, p);
        if (d2 > r2) {
            const f32 d = std::sqrt(d2);
            // The grown sphere touches p and the far side of the old sphere, so it still contains
            // the old one. With centre 0, r = 1 and p at 3, d is 3, the new radius 2 and the new
            // centre (0 x 2 + 3 x 1) / 3 = 1, which spans -1 to 3.
            const f32 grown = (d + r) * 0.5f;
            sphere.centre = (sphere.centre * grown + p * (d - grown)) / d;
            r = grown;
            r2 = grown * grown;
        }
    }
    out.centre = sphere.centre;
    out.radius = r;
}

// Fisher-Yates shuffle in place: each step swaps the last unsettled point with one drawn from
// itself and those before it.
void ShufflePoints(Vector3* points, i32 count)
{
    for (i32 i = count - 1; i >= 1; --i) {
        i32 j = static_cast<i32>(static_cast<f32>(ShuffleRandom()) / 32767.0f * static_cast<f32>(i + 1));
        // The largest random value, 32767, scales to exactly i + 1, one past the permitted range,
        // so it is clamped.
        if (j > i) j = i;
        if (j != i) {
            const Vector3 t = points[i];
            points[i] = points[j];
            points[j] = t;
        }
    }
}

// Destroys the contents of a. Rows are never moved: perm records their order, and each step
// reaches them through it.
bool SolveLinear3x3(f32 a[3][4])
{
    int perm[3] = {0, 1, 2};
    for (int col = 0; col < 3; ++col) {
        int best = col;
        // Taking the largest remaining entry of the column as pivot limits the growth of rounding
        // errors.
        for (int k = col + 1; k < 3; ++k)
            if (std::fabs(a[perm[k]][col]) > std::fabs(a[perm[best]][col])) best = k;
        const int t = perm[col];
        perm[col] = perm[best];
        perm[best] = t;
        f32* pivot_row = a[perm[col]];
        const f32 pivot = pivot_row[col];
        // Only an exactly zero pivot counts as singular; a is left partly reduced in that case.
        if (pivot == 0.0f) return false;
        if (pivot != 1.0f) {
            const f32 inv = 1.0f / pivot;
            for (int c = col; c < 4; ++c) pivot_row[c] *= inv;
        }
        for (int k = col + 1; k < 3; ++k) {
            f32* row = a[perm[k]];
            const f32 f = row[col];
            if (f == 0.0f) continue;
            for (int c = col; c < 4; ++c) row[c] -= f * pivot_row[c];
        }
    }
    const f32* r0 = a[perm[0]];
    const f32* r1 = a[perm[1]];
    const f32* r2 = a[perm[2]];
    // Pivots were scaled to 1, so back substitution needs no division. The rows point into a, so
    // all three unknowns are worked out before the first is stored.
    const f32 x2 = r2[3];
    const f32 x1 = r1[3] - r1[2] * x2;
    const f32 x0 = r0[3] - r0[1] * x1 - r0[2] * x2;
    a[0][0] = x0;
    a[0][1] = x1;
    a[0][2] = x2;
    return true;
}

bool SphereThroughPoints(BoundingSphere& sphere, const Vector3& p0, const Vector3& p1, const Vector3& p2,
                         const Vector3* p3)
{
    const Vector3* given[4] = {&p0, &p1, &p2, p3};
    const int n = p3 ? 4 : 3;
    // Each row states that the centre is as far from p0 as from another point: centre . e = (p +
    // p0) . e / 2. For p0 at the origin and p1 = (2, 0, 0) this gives 2x = 2, so x = 1. With three
    // points the last row instead keeps the centre in their plane.
    const Vector3 e1 = p1 - p0;
    const Vector3 e2 = p2 - p0;
    const Vector3 e3 = p3 ? *p3 - p0 : Cross(e1, e2);
    const f32 d3 = p3 ? Dot(*p3 + p0, e3) * 0.5f : Dot(e3, p0);
    f32 a[3][4] = {{e1.x, e1.y, e1.z, Dot(p1 + p0, e1) * 0.5f},
                   {e2.x, e2.y, e2.z, Dot(p2 + p0, e2) * 0.5f},
                   {e3.x, e3.y, e3.z, d3}};
    const bool solved = SolveLinear3x3(a);
    KVR_ASSERT(solved);
    if (!solved) {
        // Collinear or coplanar supports have no single centre.
        FallbackSphere(sphere, given, n);
        return false;
    }
    sphere.centre = Vector3(a[0][0], a[0][1], a[0][2]);
    f32 s = 0.0f;
    for (int i = 0; i < n; ++i) s += SumAbs(*given[i]);
    sphere.radius = DistanceSquared(sphere.centre, p0) + s * s * TOLERANCE_MORE;
    for (int i = 0; i < n; ++i) KVR_ASSERT(!Outside(sphere, *given[i]));
    return true;
}

// Last level of the search: with a, b and c fixed, one further point determines the sphere, so an
// outside point leads straight to the sphere through all four.
void ExactSphereThreeSupports(BoundingSphere& sphere, const Vector3* points, i32 count, const Vector3& a,
                              const Vector3& b, const Vector3& c)
{
    KVR_ASSERT(count >= 0);
    SphereThroughPoints(sphere, a, b, c, nullptr);
    for (i32 i = 0; i < count; ++i)
        if (Outside(sphere, points[i])) SphereThroughPoints(sphere, points[i], a, b, &c);
}

// Keeps q1 and q2 as supports. Passing i as the count makes the next level look only at the points
// before points[i]; this loop goes on to test the later ones.
void ExactSphereTwoSupports(BoundingSphere& sphere, const Vector3* points, i32 count, const Vector3& q1,
                            const Vector3& q2)
{
    KVR_ASSERT(count >= 0);
    TwoPointSphere(sphere, q1, q2);
    for (i32 i = 0; i < count; ++i)
        if (Outside(sphere, points[i])) ExactSphereThreeSupports(sphere, points, i, points[i], q1, q2);
}

void CalculateExactBoundingSphere(BoundingSphere& sphere, const Vector3* points, i32 count, const Vector3& q)
{
    KVR_ASSERT(count >= 1);
    if (count < 1) {
        sphere.centre = q;
        sphere.radius = 0.0f;
        return;
    }
    TwoPointSphere(sphere, points[0], q);
    // q stays a support throughout; a point found outside becomes the second support, and the
    // points before it are checked again.
    for (i32 i = 1; i < count; ++i)
        if (Outside(sphere, points[i])) ExactSphereTwoSupports(sphere, points, i, q, points[i]);
}

void CalculateSmallestBoundingSphere(BoundingSphere& out, Vector3* points, i32 count)
{
    KVR_ASSERT(count >= 0);
    if (count <= 1) {
        CalculateBoundingSphere(out, points, count);
        return;
    }
    // A random order keeps the expected work proportional to count, since a point late in the
    // sequence seldom falls outside and forces a rebuild.
    ShufflePoints(points, count);
    BoundingSphere sphere;  // radius holds the squared radius until the end
    // Invariant: before step i the sphere encloses the first i points, up to rounding. A new point
    // outside it must lie on the surface of the next smallest sphere, so it is handed down as a
    // fixed support.
    TwoPointSphere(sphere, points[0], points[1]);
    for (i32 i = 2; i < count; ++i)
        if (Outside(sphere, points[i])) CalculateExactBoundingSphere(sphere, points, i, points[i]);
    // Rounding in nearly degenerate supports can leave a point a hair outside; the result
    // must still hold every point.
    for (i32 i = 0; i < count; ++i) {
        const f32 d2 = DistanceSquared(sphere.centre, points[i]);
        if (d2 > sphere.radius) sphere.radius = d2;
    }
    out.centre = sphere.centre;
    out.radius = std::sqrt(sphere.radius);
}
