// The AVX2 span kernels for 5-6-5 targets.
#define KVR_KERNEL_PATH   2
#define KVR_KERNEL_TARGET kT565
#define KVR_KERNEL_ROW    KernelRowAVX2_565
#include "RasterKernelUnit.h"
