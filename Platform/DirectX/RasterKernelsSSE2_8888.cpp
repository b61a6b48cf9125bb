// The SSE2 span kernels for 8-8-8-8 targets.
#define KVR_KERNEL_PATH   1
#define KVR_KERNEL_TARGET kT8888
#define KVR_KERNEL_ROW    KernelRowSSE2_8888
#include "RasterKernelUnit.h"
