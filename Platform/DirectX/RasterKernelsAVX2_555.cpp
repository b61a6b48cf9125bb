// The AVX2 span kernels for 5-5-5 targets.
#define KVR_KERNEL_PATH   2
#define KVR_KERNEL_TARGET kT555
#define KVR_KERNEL_ROW    KernelRowAVX2_555
#include "RasterKernelUnit.h"
