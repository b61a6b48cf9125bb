// The body of a kernel unit: the specialised span kernels of one path (KVR_KERNEL_PATH, a
// SimdPath) for one target kind (KVR_KERNEL_TARGET), as the function KVR_KERNEL_ROW that
// fills their row. Every RasterKernels*.cpp defines the three and includes this file.
#include "RasterSpan.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace dx::raster {

namespace {

#if KVR_KERNEL_PATH == 0
template <i32 TK, i32... I>
void FillKernels(SpanKernel* out, std::integer_sequence<i32, I...>)
{
    ((out[2 * I] = &SpanKernel_<TK, kSpecialised[I]>, out[2 * I + 1] = &SpanKernel_<TK, kSpecialised[I] | kKPersp>),
     ...);
}
#elif KVR_KERNEL_PATH == 1
namespace sse2 {
#define KVR_SIMD_WIDTH 4
#include "RasterSpanSimd.h"
#undef KVR_SIMD_WIDTH
}  // namespace sse2
using sse2::FillKernels;
#else
// Only these kernels are built for AVX2; they run only where the CPU has it.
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
using avx2::FillKernels;
#endif

}  // namespace

void KVR_KERNEL_ROW(KernelRow& out)
{
    FillKernels<KVR_KERNEL_TARGET>(out, std::make_integer_sequence<i32, kSpecialisedCount>());
}

}  // namespace dx::raster
