// The line through two points given as floats, worked in double so that ends far off (1e9,
// 1e30) cost the part of the line near the origin none of its precision. The product of two
// floats is exact in double, so the line's offset from the origin is rounded once, and a point
// found on the line by its coordinate along the line's longer axis is as near the true one as
// the rounding of numbers of its own size allows.
#pragma once

#include <cmath>

#include "KVR_Types.h"

// An infinite coordinate of a line end stands for the end of the 32-bit range on its side, where
// the conversion of ends to whole pixels puts it; any other value (NaN too) is kept.
inline f64 KVR_LineEnd(f32 v)
{
    if (std::isinf(v)) return v > 0 ? 2147483647.0 : -2147483648.0;
    return v;
}

struct KVR_LineThrough {
    f64 dx, dy;  // from the first point to the second
    f64 k;       // dy x - dx y at every point of the line

    KVR_LineThrough(f64 x0, f64 y0, f64 x1, f64 y1) : dx(x1 - x0), dy(y1 - y0), k(x0 * y1 - x1 * y0) {}

    f64 YAt(f64 x) const { return (dy * x - k) / dx; }  // dx not 0
    f64 XAt(f64 y) const { return (dx * y + k) / dy; }  // dy not 0
    // The cross product of the direction with the point's offset from the first point: 0 on the
    // line, of one sign on either side.
    f64 Cross(f64 x, f64 y) const { return dx * y - dy * x + k; }
};
