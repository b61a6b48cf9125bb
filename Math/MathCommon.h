// Scalars shared by the math types: constants, the invalid-float marker and small helpers.
#pragma once

#include <bit>
#include <cmath>

#include "KVR_Types.h"

inline constexpr f32 TWO_PI = 2.0f * 3.1415927f;
inline constexpr f32 EPSILON_SQUARED = 0.0001f * 0.0001f;

// A quiet NaN (bits 0xFFC00000) marking a value that could not be computed.
inline constexpr f32 g_invalid_float = std::bit_cast<f32>(0xFFC00000u);

inline bool IsInvalidFloat(f32 v) { return std::bit_cast<u32>(v) == 0xFFC00000u; }

// Sine and cosine of one angle (radians).
inline void SinCos(f32 angle, f32& s, f32& c)
{
    s = std::sin(angle);
    c = std::cos(angle);
}

// 1 / sqrt(x) in double precision; x <= 0 is not checked.
inline f64 InvSqrt(f64 x) { return 1.0 / std::sqrt(x); }

// Float to integer in the current rounding mode of the floating-point unit.
i32 RoundToInt(f32 v);

// Puts the floating-point environment back to its default (round to nearest).
void ResetFPU();

// 256-entry table of the top eight mantissa bits of 1/sqrt(x) for x in [0.5, 2).
extern u8 g_inv_sqrt_table[256];
void BuildInvSqrtTable();
