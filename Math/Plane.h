// Plane a x + b y + c z + d = 0 with (a, b, c) the unit normal.
#pragma once

#include "Matrix34.h"

struct Plane {
    f32 a, b, c, d;

    Plane() = default;
    constexpr Plane(f32 a_, f32 b_, f32 c_, f32 d_) : a(a_), b(b_), c(c_), d(d_) {}

    constexpr Vector3 Normal() const { return {a, b, c}; }
    // Signed distance of p (for a unit normal).
    constexpr f32 Distance(const Vector3& p) const { return a * p.x + b * p.y + c * p.z + d; }

    // This plane := p moved by m; the normal stays unit only when m's basis is orthonormal.
    // p may be this plane.
    Plane& Transform(const Matrix34& m, const Plane& p);
    // The plane of a triangle, normal along (p1 - p0) x (p2 - p0); degenerate triangles are
    // not checked.
    Plane& FromPoints(const Vector3& p0, const Vector3& p1, const Vector3& p2);
};
