// The engine's defined float-to-int conversion, for values that may be non-finite or out
// of range (rectangles, sizes, steps made from outside input): where a plain conversion
// would be undefined, NaN gives 0 and a value beyond the i32 range its nearest end.
// (KVR_TruncateToInt, in KVR_Colour.h, instead gives what the target CPU gives, INT32_MIN,
// where pixel packing depends on it.)
#pragma once

#include <cstdint>

#include "KVR_Types.h"

// Toward zero; to round first, convert the rounded value (std::nearbyint keeps NaN and
// infinities as they are).
constexpr i32 KVR_FloatToInt(f32 x)
{
    if (x != x) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x < -2147483648.0f) return INT32_MIN;
    return static_cast<i32>(x);
}
