// Four-component vector: homogeneous points.
#pragma once

#include "Vector3.h"

struct Vector4 {
    f32 x, y, z, w;

    Vector4() = default;
    constexpr Vector4(f32 x_, f32 y_, f32 z_, f32 w_) : x(x_), y(y_), z(z_), w(w_) {}
    // Extends a vector by w: under Transform in Matrix44.h, w = 1 picks up the matrix's last row,
    // the translation, and w = 0 leaves it out.
    constexpr Vector4(const Vector3& v, f32 w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    constexpr Vector4 operator+(const Vector4& v) const { return {x + v.x, y + v.y, z + v.z, w + v.w}; }
    constexpr Vector4 operator-(const Vector4& v) const { return {x - v.x, y - v.y, z - v.z, w - v.w}; }
    constexpr Vector4 operator-() const { return {-x, -y, -z, -w}; }
    constexpr Vector4 operator*(f32 s) const { return {x * s, y * s, z * s, w * s}; }
    constexpr Vector4 operator/(f32 s) const { return {x / s, y / s, z / s, w / s}; }
    // Exact comparison with no tolerance; a NaN component makes a vector unequal even to itself.
    constexpr bool operator==(const Vector4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    // Drops w without dividing by it: (2, 4, 6, 2) gives (2, 4, 6), not (1, 2, 3).
    constexpr Vector3 XYZ() const { return {x, y, z}; }
};

inline constexpr Vector4 operator*(f32 s, const Vector4& v) { return v * s; }
inline constexpr f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

inline constexpr Vector4 ZERO_VECTOR4{0.0f, 0.0f, 0.0f, 0.0f};
