// Three-component vector: positions, directions, normals (row vectors).
#pragma once

#include "MathCommon.h"

struct Vector3 {
    f32 x, y, z;

    Vector3() = default;
    constexpr Vector3(f32 x_, f32 y_, f32 z_) : x(x_), y(y_), z(z_) {}

    constexpr Vector3 operator+(const Vector3& v) const { return {x + v.x, y + v.y, z + v.z}; }
    constexpr Vector3 operator-(const Vector3& v) const { return {x - v.x, y - v.y, z - v.z}; }
    constexpr Vector3 operator-() const { return {-x, -y, -z}; }
    constexpr Vector3 operator*(f32 s) const { return {x * s, y * s, z * s}; }
    constexpr Vector3 operator/(f32 s) const { return {x / s, y / s, z / s}; }
    Vector3& operator+=(const Vector3& v)
    {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    Vector3& operator-=(const Vector3& v)
    {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    Vector3& operator*=(f32 s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Vector3& operator/=(f32 s)
    {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    constexpr bool operator==(const Vector3& v) const { return x == v.x && y == v.y && z == v.z; }

    constexpr f32 LengthSquared() const { return x * x + y * y + z * z; }
    f32 Length() const { return std::sqrt(LengthSquared()); }
    // Scales to unit length (through InvSqrt); a zero vector is not checked.
    Vector3& Normalise()
    {
        const f32 k = static_cast<f32>(InvSqrt(LengthSquared()));
        x *= k;
        y *= k;
        z *= k;
        return *this;
    }
};

inline constexpr Vector3 operator*(f32 s, const Vector3& v) { return {s * v.x, s * v.y, s * v.z}; }

inline constexpr f32 Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline constexpr Vector3 Cross(const Vector3& a, const Vector3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// v scaled to unit length; a zero vector is not checked.
inline Vector3 Unit(const Vector3& v)
{
    Vector3 r = v;
    return r.Normalise();
}

inline constexpr f32 DistanceSquared(const Vector3& a, const Vector3& b) { return (a - b).LengthSquared(); }

// |v.x| + |v.y| + |v.z|
inline f32 SumAbs(const Vector3& v) { return std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z); }

inline constexpr Vector3 ZERO_VECTOR3{0.0f, 0.0f, 0.0f};

// Unit normal of the triangle, (p1 - p0) x (p2 - p0) normalised; degenerate triangles
// are not checked.
Vector3 TriangleNormal(const Vector3& p0, const Vector3& p1, const Vector3& p2);

// The point of the line p3-p4 nearest to the line p1-p2; three g_invalid_float values
// when the lines are parallel.
void ClosestPointsOnLines(Vector3& out, const Vector3& p1, const Vector3& p2, const Vector3& p3, const Vector3& p4);

// The centre of the triangle p0 p1 p2, where its medians meet: the mean of its corners
// when (p1 - p0) x (p2 - p0) is not zero (the triangle has a plane), else what
// ClosestPointsOnLines gives for the medians from p0 and p1, three g_invalid_float values
// when they are parallel.
void TriangleCentre(Vector3& out, const Vector3& p0, const Vector3& p1, const Vector3& p2);
