// The scalar span kernels for 8-8-8-8 targets.
#define KVR_KERNEL_PATH   0
#define KVR_KERNEL_TARGET kT8888
#define KVR_KERNEL_ROW    KernelRowScalar_8888
#include "RasterKernelUnit.h"
