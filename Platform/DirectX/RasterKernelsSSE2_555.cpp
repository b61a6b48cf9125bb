// The SSE2 span kernels for 5-5-5 targets.
#define KVR_KERNEL_PATH   1
#define KVR_KERNEL_TARGET kT555
#define KVR_KERNEL_ROW    KernelRowSSE2_555
#include "RasterKernelUnit.h"
