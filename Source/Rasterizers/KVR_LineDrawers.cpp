// Bresenham line drawers: max(a, b) pixels from the start point, the end point left out.
#include "KVR_Rasterizers.h"

namespace {

template <bool Additive>
void Line(u8* d, i32 a, i32 b, i32 stepX, i32 stepY, i32 colour)
{
    if (!d || a < 0 || b < 0) return;
    const u8 c = static_cast<u8>(colour);
    i32 count, major, e, inc_major, inc_diagonal;
    if (a >= b) {
        count = a, major = stepX, e = 2 * b - a, inc_major = 2 * b, inc_diagonal = 2 * b - 2 * a;
    } else {
        count = b, major = stepY, e = 2 * a - b, inc_major = 2 * a, inc_diagonal = 2 * a - 2 * b;
    }
    // Index 0 when the error is >= 0 (diagonal), 1 when it is negative (major only).
    const i32 steps[2] = {stepX + stepY, major};
    const i32 incs[2] = {inc_diagonal, inc_major};
    ptrdiff_t at = 0;
    for (i32 i = 0; i < count; ++i) {
        if constexpr (Additive)
            d[at] = g_additive_table[c * 256 + d[at]];
        else
            d[at] = c;
        const i32 k = static_cast<i32>(static_cast<u32>(e) >> 31);
        at += steps[k];
        e += incs[k];
    }
}

}  // namespace

void DrawLine8(u8* destination, i32 a, i32 b, i32 stepX, i32 stepY, i32 colour)
{
    Line<false>(destination, a, b, stepX, stepY, colour);
}

void DrawAdditiveLine(u8* destination, i32 a, i32 b, i32 stepX, i32 stepY, i32 colour)
{
    Line<true>(destination, a, b, stepX, stepY, colour);
}
