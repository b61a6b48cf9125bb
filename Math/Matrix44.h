// 4x4 matrix, row-major (element r * 4 + c): projection and model-to-clip transforms.
// Row-vector convention: clip = (x, y, z, 1) x M.
#pragma once

#include "Matrix34.h"
#include "Vector4.h"

struct Matrix44 {
    f32 m[16];

    Matrix44& SetIdentity();
    // Clears to zero, then the perspective for the given field of view (radians), x scale,
    // near and far distances; flag selects the second variant.
    Matrix44& SetPerspective(bool flag, f32 fov, f32 sx, f32 near_distance, f32 far_distance);
    // Rows (row 0 of src, 0), (row 1, 0), (row 2, 0), (translation, 1).
    Matrix44& FromMatrix34(const Matrix34& src);

    // out := a x b (a applied first). out may be a or b.
    static Matrix44& Multiply(Matrix44& out, const Matrix44& a, const Matrix44& b);
    // out := m (as 4x4 with the column (0, 0, 0, 1)) x p: m applied first. out may be p.
    static Matrix44& MultiplyMatrix34(Matrix44& out, const Matrix44& p, const Matrix34& m);

    constexpr bool operator==(const Matrix44& o) const
    {
        for (int i = 0; i < 16; ++i)
            if (m[i] != o.m[i]) return false;
        return true;
    }
};

inline Matrix44 operator*(const Matrix44& a, const Matrix44& b)
{
    Matrix44 r;
    return Matrix44::Multiply(r, a, b);
}

// (v.x, v.y, v.z, v.w) x m
inline constexpr Vector4 Transform(const Vector4& v, const Matrix44& m)
{
    return {v.x * m.m[0] + v.y * m.m[4] + v.z * m.m[8] + v.w * m.m[12],
            v.x * m.m[1] + v.y * m.m[5] + v.z * m.m[9] + v.w * m.m[13],
            v.x * m.m[2] + v.y * m.m[6] + v.z * m.m[10] + v.w * m.m[14],
            v.x * m.m[3] + v.y * m.m[7] + v.z * m.m[11] + v.w * m.m[15]};
}

// (p.x, p.y, p.z, 1) x m
inline constexpr Vector4 TransformPoint(const Vector3& p, const Matrix44& m)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14],
            p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15]};
}
