// Two-component vector: texture coordinates, screen positions, sprite sizes.
#pragma once

#include "MathCommon.h"

// Two plain floats passed and returned by value; the compound operators change this vector and
// return it, so calls can be chained.
struct Vector2 {
    f32 x, y;

    // Leaves x and y unset, so a local declared without arguments must be written before it is
    // read; Vector2{} gives zeros.
    Vector2() = default;
    constexpr Vector2(f32 x_, f32 y_) : x(x_), y(y_) {}

    constexpr Vector2 operator+(const Vector2& v) const { return {x + v.x, y + v.y}; }
    constexpr Vector2 operator-(const Vector2& v) const { return {x - v.x, y - v.y}; }
    constexpr Vector2 operator-() const { return {-x, -y}; }
    constexpr Vector2 operator*(f32 s) const { return {x * s, y * s}; }
    constexpr Vector2 operator/(f32 s) const { return {x / s, y / s}; }
    Vector2& operator+=(const Vector2& v)
    {
        x += v.x;
        y += v.y;
        return *this;
    }
    Vector2& operator-=(const Vector2& v)
    {
        x -= v.x;
        y -= v.y;
        return *this;
    }
    Vector2& operator*=(f32 s)
    {
        x *= s;
        y *= s;
        return *this;
    }
    // s is a copy, so dividing by the vector's own component works: (4, 8) divided by its x gives
    // (1, 2).
    Vector2& operator/=(f32 s)
    {
        x /= s;
        y /= s;
        return *this;
    }
    constexpr bool operator==(const Vector2& v) const { return x == v.x && y == v.y; }

    // Enough for comparing lengths without a root: (3, 4) gives 25 here and 5 from Length.
    f32 LengthSquared() const { return x * x + y * y; }
    f32 Length() const { return std::sqrt(LengthSquared()); }
};

inline constexpr Vector2 operator*(f32 s, const Vector2& v) { return {s * v.x, s * v.y}; }
inline constexpr f32 Dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
// The 2D cross product a.x b.y - a.y b.x.
inline constexpr f32 Cross(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }

inline constexpr Vector2 ZERO_VECTOR2{0.0f, 0.0f};

// Intersection of the lines a-b and c-d; parallel lines are not checked.
void IntersectLines2D(Vector2& out, const Vector2& a, const Vector2& b, const Vector2& c, const Vector2& d);
