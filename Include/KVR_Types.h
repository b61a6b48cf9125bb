// Fixed-size scalar names used throughout the engine and its file formats, and the
// number of display heads.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::int8_t i8;
typedef std::uint8_t u8;
typedef std::int16_t i16;
typedef std::uint16_t u16;
typedef std::int32_t i32;
typedef std::uint32_t u32;
typedef std::int64_t i64;
typedef std::uint64_t u64;
typedef float f32;
typedef double f64;

static_assert(sizeof(f32) == 4 && sizeof(f64) == 8, "the file formats need IEEE single and double");

// Heads are numbered from 0; head 0 owns the main window.
constexpr i32 KVR_HEAD_COUNT = 2;
inline bool KVR_IsValidHead(i32 head) { return head >= 0 && head < KVR_HEAD_COUNT; }
