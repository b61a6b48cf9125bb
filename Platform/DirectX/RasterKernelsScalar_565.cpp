// The scalar span kernels for 5-6-5 targets.
#define KVR_KERNEL_PATH   0
#define KVR_KERNEL_TARGET kT565
#define KVR_KERNEL_ROW    KernelRowScalar_565
#include "RasterKernelUnit.h"
