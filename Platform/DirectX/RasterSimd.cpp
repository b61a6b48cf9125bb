// The choice of span-kernel path at run time, and the kernel rows of every path.
#include "RasterSpan.h"

#include <cstdlib>
#include <cstring>

namespace dx::raster {

void KernelRowScalar_565(KernelRow& out);
void KernelRowScalar_555(KernelRow& out);
void KernelRowScalar_8888(KernelRow& out);
void KernelRowSSE2_565(KernelRow& out);
void KernelRowSSE2_555(KernelRow& out);
void KernelRowSSE2_8888(KernelRow& out);
void KernelRowAVX2_565(KernelRow& out);
void KernelRowAVX2_555(KernelRow& out);
void KernelRowAVX2_8888(KernelRow& out);

namespace {

struct KernelRows {
    KernelRow rows[3][3];  // [path][target kind]
    KernelRows()
    {
        KernelRowScalar_565(rows[kSimdScalar][kT565]);
        KernelRowScalar_555(rows[kSimdScalar][kT555]);
        KernelRowScalar_8888(rows[kSimdScalar][kT8888]);
        KernelRowSSE2_565(rows[kSimdSSE2][kT565]);
        KernelRowSSE2_555(rows[kSimdSSE2][kT555]);
        KernelRowSSE2_8888(rows[kSimdSSE2][kT8888]);
        KernelRowAVX2_565(rows[kSimdAVX2][kT565]);
        KernelRowAVX2_555(rows[kSimdAVX2][kT555]);
        KernelRowAVX2_8888(rows[kSimdAVX2][kT8888]);
    }
};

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

const KernelRow* FindKernelRow(i32 path, i32 target_kind)
{
    static const KernelRows table;
    if (path < kSimdScalar || path > kSimdAVX2 || target_kind < kT565 || target_kind > kT8888) return nullptr;
    return &table.rows[path][target_kind];
}

SpanKernel FindKernel(const KernelRow& row, u32 bits)
{
    for (i32 i = 0; i < kSpecialisedCount; ++i) {
        if (kSpecialised[i] == bits) return row[2 * i];
        if ((kSpecialised[i] | kKPersp) == bits) return row[2 * i + 1];
    }
    return nullptr;
}

}  // namespace dx::raster
