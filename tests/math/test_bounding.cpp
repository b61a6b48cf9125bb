/*
 * Checks the bounding box and three ways of building a bounding sphere, along with the linear
 * solver, the sphere through given points and the shuffle. Each sphere method runs over random and
 * degenerate point sets and must hold every point; the exact one must also be no larger than the
 * others and agree with a brute-force search in double. Contains and Enlarged define the slack:
 * the first for rounding, the second for the growth that the methods add on purpose.
 */
#include <algorithm>
#include <functional>
#include <vector>

#include "CalculateBoundingSphere.h"
#include "MathSupport.h"

namespace {

using Points = std::vector<Vector3>;

// Relative slack for rounding in the sphere constructions.
bool Contains(const BoundingSphere& s, const Vector3& p)
{
    // Worked in double so that the check adds next to no rounding of its own.
    const double dx = double(p.x) - s.centre.x, dy = double(p.y) - s.centre.y, dz = double(p.z) - s.centre.z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The slack grows with the coordinates, as float rounding does: for the surface set around
    // (1000, -2000, 500) the scale is about 7000, which allows about 0.14.
    const double scale = 1.0 + SumAbs(p) + SumAbs(s.centre);
    return d <= double(s.radius) + 2e-5 * scale;
}

::testing::AssertionResult ContainsAll(const BoundingSphere& s, const Points& pts)
{
    // Checked first because an infinite radius would pass as holding every point.
    if (!std::isfinite(s.radius) || !std::isfinite(s.centre.x) || !std::isfinite(s.centre.y) ||
        !std::isfinite(s.centre.z))
        return ::testing::AssertionFailure() << "sphere is not finite";
    for (size_t i = 0; i < pts.size(); ++i)
        if (!Contains(s, pts[i]))
            return ::testing::AssertionFailure()
                << "point " << i << " (" << pts[i].x << ", " << pts[i].y << ", " << pts[i].z << ") outside centre ("
                << s.centre.x << ", " << s.centre.y << ", " << s.centre.z << ") radius " << s.radius;
    return ::testing::AssertionSuccess();
}

// The exact and approximate methods enlarge each squared radius by S^2 x 10 x 2^-19 at
// most, with S the sum of |coordinates| of the (at most four) defining points: the largest
// radius that r can become.
float Enlarged(float r, const Points& pts)
{
    std::vector<float> sums;
    for (const Vector3& p : pts) sums.push_back(SumAbs(p));
    // Sorting through reverse iterators puts the largest sums first. Which points define the
    // sphere is not known here, so the four largest give an upper bound; with fewer points all are
    // summed.
    std::sort(sums.rbegin(), sums.rend());
    float s = 0;
    for (size_t i = 0; i < sums.size() && i < 4; ++i) s += sums[i];
    // For (0,0,0), (2,0,0), (0,2,0) the sums add up to 4 and r squared is 2: the root of 2 + 16 x
    // 10 / 524288, plus the small rounding term, is about 1.41435 against 1.41421.
    return std::sqrt(r * r + s * s * (10.0f / 524288.0f)) + 1e-5f * (1 + r);
}

// Point sets: random clouds and the degenerate shapes that trip sphere constructions.
std::vector<std::pair<std::string, Points>> PointSets()
{
    std::vector<std::pair<std::string, Points>> sets;
    // The fixed seed gives the same sets on each run.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int n : {2, 3, 5, 17, 200}) {
        Points p;
        for (int i = 0; i < n; ++i) p.emplace_back(u(rng) * 100, u(rng) * 100, u(rng) * 100);
        sets.emplace_back("random " + std::to_string(n), p);
    }
    {
        Points p;
        for (int i = 0; i < 300; ++i) {
            Vector3 v(u(rng), u(rng), u(rng));
            // All points lie at distance 10 from a far centre, so many compete to define the
            // sphere while the large coordinates leave few digits for their differences.
            p.push_back(Unit(v) * 10.0f + Vector3(1000, -2000, 500));
        }
        sets.emplace_back("sphere surface far from origin", p);
    }
    sets.emplace_back("one point repeated", Points(20, Vector3(3, -4, 5)));
    sets.emplace_back("origin repeated", Points(5, Vector3(0, 0, 0)));
    {
        Points p;
        // x runs from -7 to 12.5 with y = 2x + 1. The shuffle keeps the two end points from
        // standing at the ends of the array.
        for (int i = 0; i < 40; ++i) p.emplace_back(i * 0.5f - 7, 2 * (i * 0.5f - 7) + 1, -3);
        std::shuffle(p.begin(), p.end(), rng);
        sets.emplace_back("collinear", p);
    }
    {
        Points p;
        for (int i = 0; i < 60; ++i) p.emplace_back(u(rng) * 50, u(rng) * 50, 7);
        sets.emplace_back("coplanar", p);
    }
    {
        Points p;
        // The low three bits of i pick the signs: i = 5 gives (1, -1, 1).
        for (int i = 0; i < 8; ++i) p.emplace_back((i & 1) ? 1.f : -1.f, (i & 2) ? 1.f : -1.f, (i & 4) ? 1.f : -1.f);
        sets.emplace_back("cube corners", p);
    }
    {
        Points p;
        for (int i = 0; i < 24; ++i) {
            const float a = i * TWO_PI / 24;
            p.emplace_back(std::cos(a) * 5, std::sin(a) * 5, 0);
        }
        sets.emplace_back("circle (many cocircular points)", p);
    }
    {
        Points p;
        // Points within a cluster differ by thousandths while the clusters lie 500 apart, so some
        // supports nearly coincide.
        for (int i = 0; i < 30; ++i) p.emplace_back(u(rng) * 1e-3f, u(rng) * 1e-3f, u(rng) * 1e-3f);
        for (int i = 0; i < 30; ++i) p.emplace_back(500 + u(rng) * 1e-3f, u(rng) * 1e-3f, u(rng) * 1e-3f);
        sets.emplace_back("two tight clusters", p);
    }
    return sets;
}

TEST(BoundingSphere, EngineSphereIsCentredOnTheBox)
{
    struct Case {
        Points pts;
        Vector3 centre;
        float radius;
    };
    // The expected centre is the middle of the box, not the smallest sphere's centre. In the last
    // case the box spans ±(1, 2, 3), so the radius is the root of 1 + 4 + 9 and the inner point
    // changes nothing.
    const Case cases[] = {
        {{}, {0, 0, 0}, 0},
        {{{4, 5, 6}}, {4, 5, 6}, 0},
        {{{0, 0, 0}, {2, 0, 0}}, {1, 0, 0}, 1},
        {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {1, 1, 0}, std::sqrt(2.0f)},
        {{{-1, -2, -3}, {1, 2, 3}, {0.5f, 0, 0}}, {0, 0, 0}, std::sqrt(14.0f)},
    };
    for (const Case& c : cases) {
        // Filled with nines so that a field the call fails to write shows up, above all in the
        // empty case.
        BoundingSphere s{{9, 9, 9}, 9};
        CalculateBoundingSphere(s, c.pts.data(), static_cast<i32>(c.pts.size()));
        EXPECT_EQ(s.centre, c.centre);
        EXPECT_FLOAT_EQ(s.radius, c.radius);
    }
    // A negative count is no points, never a read.
    BoundingSphere s{{9, 9, 9}, 9};
    CalculateBoundingSphere(s, nullptr, -3);
    EXPECT_EQ(s.centre, ZERO_VECTOR3);
    EXPECT_EQ(s.radius, 0.0f);
}

TEST(BoundingSphere, BoxAndMaxDistance)
{
    const Points pts = {{1, -5, 2}, {-3, 4, 0}, {2, 0, -7}, {0, 9, 1}};
    BoundingBox box;
    CalculateBoundingBox(box, pts.data(), 4);
    EXPECT_EQ(box.min, Vector3(-3, -5, -7));
    EXPECT_EQ(box.max, Vector3(2, 9, 2));
    CalculateBoundingBox(box, pts.data(), 1);
    EXPECT_EQ(box.min, pts[0]);
    EXPECT_EQ(box.max, pts[0]);
    CalculateBoundingBox(box, nullptr, 0);
    EXPECT_EQ(box.min, ZERO_VECTOR3);
    EXPECT_EQ(box.max, ZERO_VECTOR3);

    // The centre is input and is kept; the radius of -1 is replaced, not used as a starting
    // maximum.
    BoundingSphere s{{0, 9, 0}, -1};
    MaxDistanceFrom(s, pts.data(), 4);
    // The farthest point from (0, 9, 0) is (1, -5, 2): 1 + 14 x 14 + 4 = 201. The next, (2, 0,
    // -7), gives only 134.
    EXPECT_FLOAT_EQ(s.radius, std::sqrt(1.0f + 196 + 4));
    EXPECT_EQ(s.centre, Vector3(0, 9, 0));
    MaxDistanceFrom(s, pts.data(), 0);
    EXPECT_EQ(s.radius, 0.0f);
}

TEST(BoundingSphere, EveryMethodContainsEveryPoint)
{
    for (const auto& [name, pts] : PointSets()) {
        SCOPED_TRACE(name);
        const i32 n = static_cast<i32>(pts.size());
        BoundingSphere engine, approx, exact;
        CalculateBoundingSphere(engine, pts.data(), n);
        CalculateApproximateBoundingSphere(approx, pts.data(), n);
        // The exact method reorders its input, so it gets a copy and pts stays as the reference.
        Points shuffled = pts;
        CalculateSmallestBoundingSphere(exact, shuffled.data(), n);
        EXPECT_TRUE(ContainsAll(engine, pts)) << "engine";
        EXPECT_TRUE(ContainsAll(approx, pts)) << "approximate";
        EXPECT_TRUE(ContainsAll(exact, pts)) << "exact";
        // The exact sphere is the smallest of the three, but for its rounding allowance.
        EXPECT_LE(exact.radius, Enlarged(engine.radius, pts));
        EXPECT_LE(exact.radius, Enlarged(approx.radius, pts));
        // The array is only reordered.
        auto less = [](const Vector3& a, const Vector3& b) {
            return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
        };
        // With both sorted by x, then y, then z, the arrays are equal only if they hold the same
        // points the same number of times, so a lost or doubled point is caught.
        Points sorted_in = pts, sorted_out = shuffled;
        std::sort(sorted_in.begin(), sorted_in.end(), less);
        std::sort(sorted_out.begin(), sorted_out.end(), less);
        EXPECT_EQ(sorted_in, sorted_out);
    }
}

// Smallest sphere by brute force in double: the smallest sphere through 2, 3 or 4 of the
// points that holds all of them.
double BruteForceRadius(const Points& pts)
{
    // Needs at least two points, since a single one offers no candidate and leaves best at 1e300.
    // The work grows with the fifth power of n, so it suits only the small sets used below.
    const int n = static_cast<int>(pts.size());
    struct D3 {
        double x, y, z;
    };
    auto d = [](const Vector3& v) { return D3{v.x, v.y, v.z}; };
    auto sub = [](D3 a, D3 b) { return D3{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto dot = [](D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    auto cross = [](D3 a, D3 b) { return D3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
    double best = 1e300;
    // The radius for a centre is its distance to the farthest point, so each candidate holds all
    // points. A poor centre can only give a larger sphere, which the minimum passes over.
    auto consider = [&](D3 c) {
        double r2 = 0;
        for (const Vector3& p : pts) r2 = std::max(r2, dot(sub(d(p), c), sub(d(p), c)));
        best = std::min(best, std::sqrt(r2));
    };
    // Solves rows . c = rhs by Cramer's rule.
    auto solve = [&](D3 r0, D3 r1, D3 r2, double b0, double b1, double b2) {
        const double det = dot(r0, cross(r1, r2));
        // Collinear or coplanar points have no single solution; the pairs and triples among them
        // still supply candidates.
        if (std::fabs(det) < 1e-12) return;
        const D3 c1 = cross(r1, r2), c2 = cross(r2, r0), c3 = cross(r0, r1);
        consider(D3{(b0 * c1.x + b1 * c2.x + b2 * c3.x) / det, (b0 * c1.y + b1 * c2.y + b2 * c3.y) / det,
                    (b0 * c1.z + b1 * c2.z + b2 * c3.z) / det});
    };
    // Right side of the bisector plane of a and b: (b + a) . (b - a) / 2.
    auto half = [&](D3 a, D3 b) { return (dot(b, b) - dot(a, a)) / 2; };
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const D3 a = d(pts[i]), b = d(pts[j]);
            consider(D3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2});
            for (int k = j + 1; k < n; ++k) {
                const D3 c = d(pts[k]);
                const D3 e1 = sub(b, a), e2 = sub(c, a), nn = cross(e1, e2);
                // Two bisector planes leave a line of centres; the third row, the triangle's
                // normal, picks the one in the triangle's own plane.
                solve(e1, e2, nn, half(a, b), half(a, c), dot(nn, a));
                for (int l = k + 1; l < n; ++l) {
                    const D3 q = d(pts[l]);
                    // With a fourth point its bisector plane takes the place of the triangle's
                    // plane.
                    solve(e1, e2, sub(q, a), half(a, b), half(a, c), half(a, q));
                }
            }
        }
    return best;
}

TEST(BoundingSphere, ExactMethodIsTheSmallest)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(-20, 20);
    for (int trial = 0; trial < 40; ++trial) {
        Points pts;
        // Gives 2 to 10 points; trial 13 has 2 + 4 = 6.
        const int n = 2 + trial % 9;
        // Each fourth trial is flat in z = 0, where four points never define a sphere.
        for (int i = 0; i < n; ++i) pts.emplace_back(u(rng), u(rng), trial % 4 == 0 ? 0.0f : u(rng));
        Points work = pts;
        BoundingSphere s;
        CalculateSmallestBoundingSphere(s, work.data(), n);
        const float expected = static_cast<float>(BruteForceRadius(pts));
        EXPECT_GE(s.radius, expected * (1 - 1e-5f)) << "trial " << trial;
        EXPECT_LE(s.radius, Enlarged(expected, pts)) << "trial " << trial;
        EXPECT_TRUE(ContainsAll(s, pts));
    }

    struct Case {
        const char* name;
        Points pts;
        Vector3 centre;
        float radius;
    };
    // Half the height of an equilateral triangle of side 2. Its centre lies a third of the height
    // up, 2h/3 = 0.577, and the radius is the other two thirds, 4h/3 = 1.155.
    const float h = std::sqrt(3.0f) / 2;
    // The obtuse triangle is held by its longest side alone: the third corner is only 1 from the
    // centre (5, 0, 0). The tetrahedron needs all four corners.
    const Case cases[] = {
        {"right triangle", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {1, 1, 0}, std::sqrt(2.0f)},
        {"obtuse triangle", {{0, 0, 0}, {10, 0, 0}, {5, 1, 0}}, {5, 0, 0}, 5},
        {"equilateral", {{-1, 0, 0}, {1, 0, 0}, {0, 2 * h, 0}}, {0, 2 * h / 3, 0}, 4 * h / 3},
        {"tetrahedron", {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, {0, 0, 0}, std::sqrt(3.0f)},
        {"single", {{2, 3, 4}}, {2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Points work = c.pts;
        BoundingSphere s;
        CalculateSmallestBoundingSphere(s, work.data(), static_cast<i32>(work.size()));
        EXPECT_TRUE(VecNear(s.centre, c.centre, 1e-4f));
        EXPECT_GE(s.radius, c.radius * (1 - 1e-5f));
        EXPECT_LE(s.radius, Enlarged(c.radius, c.pts));
    }
}

TEST(BoundingSphere, ApproximateKeepsTheFirstExtremalPoint)
{
    // (0,0,0) and (0,1,0) share the smallest x; the first in the array starts the sphere.
    const Vector3 a(0, 0, 0), b(0, 1, 0), c(10, 0, 0);
    BoundingSphere s;
    const Points b_first = {b, a, c};
    CalculateApproximateBoundingSphere(s, b_first.data(), 3);
    EXPECT_EQ(s.centre, Vector3(5, 0.5f, 0));  // midpoint of b and c, nothing needed growing
    // Both a and b lie at 5 x 5 + 0.5 x 0.5 = 25.25, squared, from the centre.
    EXPECT_NEAR(s.radius, std::sqrt(25.25f), 1e-4f);

    const Points a_first = {a, b, c};
    // From (5, 0, 0) with radius 5, b is 5.099 away and so lies outside.
    CalculateApproximateBoundingSphere(s, a_first.data(), 3);
    EXPECT_GT(s.centre.y, 0.0f);  // started at (5, 0, 0) and grew toward b
    EXPECT_LT(s.centre.y, 0.5f);
    EXPECT_TRUE(ContainsAll(s, a_first));

    for (i32 n : {0, 1}) {
        CalculateApproximateBoundingSphere(s, &c, n);
        EXPECT_EQ(s.radius, 0.0f);
        EXPECT_EQ(s.centre, n ? c : ZERO_VECTOR3);
    }
}

TEST(BoundingSphere, LinearSolve)
{
    // Each row holds three coefficients and then the right side. The first singular case repeats a
    // row doubled, right side included, so it has solutions but no single one, and the solver must
    // still refuse it.
    struct Case {
        float a[3][4];
        bool ok;
        Vector3 x;
    };
    const Case cases[] = {
        {{{1, 0, 0, 4}, {0, 1, 0, 5}, {0, 0, 1, 6}}, true, {4, 5, 6}},
        // Zero first pivot: needs the row exchange.
        {{{0, 2, 1, 5}, {1, 1, 1, 4}, {2, 1, 0, 4}}, true, {1, 2, 1}},
        {{{0, 0, 3, 9}, {0, 2, 0, 4}, {5, 0, 0, 5}}, true, {1, 2, 3}},
        {{{1, 2, 3, 1}, {2, 4, 6, 2}, {1, 0, 1, 0}}, false, {}},
        {{{0, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}, false, {}},
    };
    for (const Case& c : cases) {
        float a[3][4];
        // The solver works in place and the cases are const.
        std::copy(&c.a[0][0], &c.a[0][0] + 12, &a[0][0]);
        ASSERT_EQ(SolveLinear3x3(a), c.ok);
        if (c.ok) {
            // On success the solution is in the first three elements of the first row.
            EXPECT_TRUE(VecNear(Vector3(a[0][0], a[0][1], a[0][2]), c.x, 1e-5f));
        }
    }
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-10, 10);
    for (int i = 0; i < 30; ++i) {
        float m[3][4], a[3][4];
        for (auto& row : m)
            for (float& v : row) v = u(rng);
        // m keeps the system as it was, so the solution can be put back into the equations.
        std::copy(&m[0][0], &m[0][0] + 12, &a[0][0]);
        ASSERT_TRUE(SolveLinear3x3(a));
        for (const auto& row : m)
            EXPECT_NEAR(row[0] * a[0][0] + row[1] * a[0][1] + row[2] * a[0][2], row[3],
                        1e-3f * (1 + std::fabs(row[3])));
    }
}

TEST(BoundingSphere, SphereThroughPoints)
{
    const Vector3 p0(1, 0, 0), p1(0, 3, 0), p2(0, 0, 2), p3(-1, -1, -1);
    BoundingSphere s;
    ASSERT_TRUE(SphereThroughPoints(s, p0, p1, p2, nullptr));
    Plane plane;
    plane.FromPoints(p0, p1, p2);
    // Three points leave the centre free along a line; the one wanted lies in their plane.
    EXPECT_NEAR(plane.Distance(s.centre), 0, 1e-5f);
    // radius holds the squared radius, enlarged by S^2 x 10 x 2^-19.
    const float d0 = DistanceSquared(s.centre, p0);
    // The coordinate sums are 1, 3 and 2, so S is 6 and S squared 36.
    EXPECT_NEAR(s.radius - d0, 36 * (10.0f / 524288.0f), 1e-5f);
    for (const Vector3& p : {p1, p2}) EXPECT_NEAR(DistanceSquared(s.centre, p), d0, 1e-5f);

    ASSERT_TRUE(SphereThroughPoints(s, p0, p1, p2, &p3));
    const float e0 = DistanceSquared(s.centre, p0);
    // The fourth point adds 3 to S, making it 9 and its square 81.
    EXPECT_NEAR(s.radius - e0, 81 * (10.0f / 524288.0f), 1e-5f);
    for (const Vector3& p : {p1, p2, p3}) EXPECT_NEAR(DistanceSquared(s.centre, p), e0, 1e-4f);

    // Collinear supports have no circumsphere; the result still holds them.
    const Vector3 q0(0, 0, 0), q1(1, 1, 1), q2(3, 3, 3);
    // False tells the caller that there is no circumsphere, yet s is still filled: its centre is
    // the middle of the outer pair, q0 and q2.
    EXPECT_FALSE(SphereThroughPoints(s, q0, q1, q2, nullptr));
    // No root is taken, since radius is squared here as well.
    for (const Vector3& q : {q0, q1, q2}) EXPECT_LE(DistanceSquared(s.centre, q), s.radius);
    EXPECT_TRUE(VecNear(s.centre, Vector3(1.5f, 1.5f, 1.5f), 1e-6f));
}

TEST(BoundingSphere, ShuffleOnlyReorders)
{
    Points pts;
    for (int i = 0; i < 50; ++i) pts.emplace_back(float(i), 0, 0);
    Points work = pts;
    ShufflePoints(work.data(), 50);
    EXPECT_NE(work, pts);
    // Comparing x alone is enough, because each point has its own x and the other coordinates are
    // all 0.
    std::sort(work.begin(), work.end(), [](const Vector3& a, const Vector3& b) { return a.x < b.x; });
    EXPECT_EQ(work, pts);
    // With no point or a single one there is nothing to swap, and the memory must stay as it was.
    for (i32 n : {0, 1}) {
        Vector3 one(7, 7, 7);
        ShufflePoints(&one, n);
        EXPECT_EQ(one, Vector3(7, 7, 7));
    }
}

}  // namespace
