// The AVX2 span kernels for 8-8-8-8 targets.
#define KVR_KERNEL_PATH   2
#define KVR_KERNEL_TARGET kT8888
#define KVR_KERNEL_ROW    KernelRowAVX2_8888
#include "RasterKernelUnit.h"
