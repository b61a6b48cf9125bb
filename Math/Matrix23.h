// 2D affine transform: out = (m0 x + m2 y + tx, m1 x + m3 y + ty).
#pragma once

#include "Vector2.h"

struct Matrix23 {
    f32 m0, m1, m2, m3, tx, ty;

    void TransformPoint(Vector2& out, const Vector2& p) const
    {
        const Vector2 q = p;
        out.x = m0 * q.x + m2 * q.y + tx;
        out.y = m1 * q.x + m3 * q.y + ty;
    }
};
