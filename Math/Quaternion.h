// Rotation quaternion (x, y, z, w).
#pragma once

#include "MathCommon.h"

struct Matrix34;

struct Quaternion {
    f32 x, y, z, w;

    Quaternion() = default;
    constexpr Quaternion(f32 x_, f32 y_, f32 z_, f32 w_) : x(x_), y(y_), z(z_), w(w_) {}

    // Each sets this quaternion and returns it; the arguments may be this quaternion.
    Quaternion& FromMatrix(const Matrix34& m);
    // q scaled to unit length; a squared length below 0.0001 is taken as 0.0001.
    Quaternion& Normalise(const Quaternion& q);
    Quaternion& Normalise() { return Normalise(*this); }
    // Spherical interpolation along the shorter arc.
    Quaternion& Slerp(const Quaternion& q1, const Quaternion& q2, f32 t);
    // Spherical interpolation without the shorter-arc correction.
    Quaternion& Interpolate(const Quaternion& q1, const Quaternion& q2, f32 t);

    constexpr Quaternion operator+(const Quaternion& q) const { return {x + q.x, y + q.y, z + q.z, w + q.w}; }
    constexpr Quaternion operator-() const { return {-x, -y, -z, -w}; }
    constexpr Quaternion operator*(f32 s) const { return {x * s, y * s, z * s, w * s}; }
    constexpr bool operator==(const Quaternion& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
};

inline constexpr f32 Dot(const Quaternion& a, const Quaternion& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
