// The vector span kernels for each instruction set, and the choice among them at run time.
#include "RasterSpan.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace dx::raster {

namespace {

namespace sse2 {
#define KVR_SIMD_WIDTH 4
#include "RasterSpanSimd.h"
#undef KVR_SIMD_WIDTH
}  // namespace sse2

// Only these functions are built for AVX2; they run only where the CPU has it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
#define KVR_SIMD_WIDTH 8
#include "RasterSpanSimd.h"
#undef KVR_SIMD_WIDTH
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace

i32 BestSimdPath()
{
    static const i32 best = __builtin_cpu_supports("avx2") ? kSimdAVX2 : kSimdSSE2;
    return best;
}

i32 DefaultSimdPath()
{
    // "KVR_RASTER_SIMD" lowers the path, so a run can check the scalar reference or SSE2 on a
    // CPU that has more.
    static const i32 path = [] {
        const char* v = std::getenv("KVR_RASTER_SIMD");
        if (v && std::strcmp(v, "scalar") == 0) return static_cast<i32>(kSimdScalar);
        if (v && std::strcmp(v, "sse2") == 0) return std::min<i32>(kSimdSSE2, BestSimdPath());
        return BestSimdPath();
    }();
    return path;
}

SpanKernel VectorSpanKernel(i32 path, i32 target_kind, u32 bits)
{
    if (target_kind < kT565 || target_kind > kT8888) return nullptr;
    switch (path) {
    case kSimdSSE2: return sse2::Find(target_kind, bits);
    case kSimdAVX2: return avx2::Find(target_kind, bits);
    default: return nullptr;
    }
}

}  // namespace dx::raster
