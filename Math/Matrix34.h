// 3x4 affine transform: three basis rows (x, y, z axes) and a translation row.
// Points are row vectors multiplied from the left: p' = p.x row0 + p.y row1 + p.z row2 + row3.
// Element k is row k / 3, column k % 3.
#pragma once

#include "Vector3.h"

struct Quaternion;

struct Matrix34 {
    f32 m[12];

    // Rows 0..2 are the basis, row 3 the translation.
    constexpr Vector3 GetRow(int row) const { return {m[row * 3], m[row * 3 + 1], m[row * 3 + 2]}; }
    void SetRow(int row, const Vector3& v)
    {
        m[row * 3] = v.x;
        m[row * 3 + 1] = v.y;
        m[row * 3 + 2] = v.z;
    }
    constexpr Vector3 GetTranslation() const { return {m[9], m[10], m[11]}; }
    void SetTranslation(const Vector3& t) { SetRow(3, t); }
    void SetTranslation(f32 tx, f32 ty, f32 tz)
    {
        m[9] = tx;
        m[10] = ty;
        m[11] = tz;
    }

    Matrix34& SetIdentity();

    // Builders: each sets this matrix and returns it.
    Matrix34& RotationX(f32 a);
    Matrix34& RotationY(f32 a);
    Matrix34& RotationZ(f32 a);
    // Turns about z first, then x, then y. Writes the basis rows only: the translation row
    // is left as it was.
    Matrix34& RotationFromEuler(f32 ax, f32 ay, f32 az);
    Matrix34& FromEuler(f32 ax, f32 ay, f32 az, f32 tx, f32 ty, f32 tz);
    // RotationFromEuler (ax, ay, 0) with zero translation.
    Matrix34& RotationYawPitch(f32 ax, f32 ay);
    // q is not normalised first; zero translation.
    Matrix34& FromQuaternion(const Quaternion& q);
    // The axis is not normalised; zero translation.
    Matrix34& FromAxisAngle(f32 angle, f32 ax, f32 ay, f32 az);
    // Rows unit(dir) x up normalised, unit(dir), and their cross product; zero translation.
    Matrix34& LookAlong(const Vector3& dir, const Vector3& up);
    // Row 2 along dir, row 0 horizontal where possible, translation position.
    Matrix34& FromDirection(const Vector3& position, const Vector3& dir);
    // Inverse of a rotation-plus-translation matrix (the basis is transposed, so scaling
    // is not undone). m may be this matrix.
    Matrix34& RigidInverse(const Matrix34& src);

    // True when each basis row has a length within 0.01 of 1; orthogonality is not tested.
    static bool IsOrthonormal(const Matrix34& m);

    // out := the transform applying a first, then b. out may be a or b.
    static Matrix34& Multiply(Matrix34& out, const Matrix34& a, const Matrix34& b);

    // out := RotationFromEuler (-ax factor, -ay factor, -az factor) applied first, then
    // src: the basis is turned, the translation stays that of src. out may be src.
    static Matrix34& RotateByAngles(Matrix34& out, const Matrix34& src, f32 ax, f32 ay, f32 az, f32 factor);
    static Matrix34& RotateByAngles(Matrix34& out, const Matrix34& src, const Vector3& angles, f32 factor);

    constexpr bool operator==(const Matrix34& o) const
    {
        for (int i = 0; i < 12; ++i)
            if (m[i] != o.m[i]) return false;
        return true;
    }
};

inline constexpr Matrix34 g_matrix34_identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}};

// a x b: a applied first, then b.
inline Matrix34 operator*(const Matrix34& a, const Matrix34& b)
{
    Matrix34 r;
    return Matrix34::Multiply(r, a, b);
}

// p transformed by m (basis rows and translation).
inline constexpr Vector3 TransformPoint(const Vector3& p, const Matrix34& m)
{
    return {p.x * m.m[0] + p.y * m.m[3] + p.z * m.m[6] + m.m[9], p.x * m.m[1] + p.y * m.m[4] + p.z * m.m[7] + m.m[10],
            p.x * m.m[2] + p.y * m.m[5] + p.z * m.m[8] + m.m[11]};
}

// A direction transformed by the basis rows only.
inline constexpr Vector3 TransformDirection(const Vector3& d, const Matrix34& m)
{
    return {d.x * m.m[0] + d.y * m.m[3] + d.z * m.m[6], d.x * m.m[1] + d.y * m.m[4] + d.z * m.m[7],
            d.x * m.m[2] + d.y * m.m[5] + d.z * m.m[8]};
}

// Row-vector product: p * m is TransformPoint (p, m).
inline constexpr Vector3 operator*(const Vector3& p, const Matrix34& m) { return TransformPoint(p, m); }

// Determinant of the basis rows, expanded along column 0; a term whose factor
// (m0, m3 or m6) is exactly 0 is skipped.
f32 Determinant3x3(const Matrix34& m);

// A drag of (dx, dy) pixels turning a ball of the given radius; identity when the drag is
// shorter than 1e-5.
Matrix34 Trackball(f32 dx, f32 dy, f32 radius);

// out[i] := in[i] transformed by m for i < count. out and in must be different arrays.
void TransformPoints(Vector3* out, const Vector3* in, i32 count, const Matrix34& m);
// The same, also correct when out and in are the same array.
void TransformPointsInPlace(Vector3* out, const Vector3* in, i32 count, const Matrix34& m);
