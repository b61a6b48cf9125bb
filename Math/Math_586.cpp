// Point-array transforms and floating-point unit helpers.
#include <cfenv>
#include <cmath>
#include <cstring>

#include "KVR_Math.h"
#include "KVR_Report.h"

// Holds the array transforms, the rounding helpers and the reciprocal square root table, which is
// zero until BuildInvSqrtTable has run.
u8 g_inv_sqrt_table[256];

// By default ties go to the even integer: 2.5 gives 2, 3.5 gives 4.
i32 RoundToInt(f32 v) { return static_cast<i32>(std::lrintf(v)); }

void ResetFPU() { std::fesetenv(FE_DFL_ENV); }

void TransformPoints(Vector3* out, const Vector3* in, i32 count, const Matrix34& m)
{
    KVR_ASSERT(out != in);
    for (i32 i = 0; i < count; ++i) out[i] = TransformPoint(in[i], m);
}

void TransformPointsInPlace(Vector3* out, const Vector3* in, i32 count, const Matrix34& m)
{
    for (i32 i = 0; i < count; ++i) {
        const Vector3 p = in[i];
        out[i] = TransformPoint(p, m);
    }
}

void BuildInvSqrtTable()
{
    constexpr u64 MANTISSA_BITS = 52;
    constexpr u64 EXPONENT_HALF = 1022;  // biased exponent of 0.5
    constexpr u64 EXPONENT_ONE = 1023;
    for (u32 i = 0; i < 256; ++i) {
        // The index is the lowest exponent bit, inverted for neither half, then seven mantissa
        // bits: 0 stands for 0.5, 64 for 0.75, 192 for 1.5.
        const u64 exponent = i < 128 ? EXPONENT_HALF : EXPONENT_ONE;
        const u64 bits = (exponent << MANTISSA_BITS) | (u64(i % 128) << (MANTISSA_BITS - 7));
        f64 x;
        std::memcpy(&x, &bits, sizeof x);
        const f64 y = 1.0 / std::sqrt(x);
        u64 ybits;
        std::memcpy(&ybits, &y, sizeof ybits);
        ybits += u64(1) << (MANTISSA_BITS - 9);  // half a unit of the eighth bit
        g_inv_sqrt_table[i] = static_cast<u8>((ybits >> (MANTISSA_BITS - 8)) & 0xFF);
    }
    // At x = 1 the root is exactly 1 and its mantissa bits are 0; 255 continues the curve from
    // entry 129, which is 254.
    g_inv_sqrt_table[128] = 255;
}
