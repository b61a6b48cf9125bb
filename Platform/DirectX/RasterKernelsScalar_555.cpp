// The scalar span kernels for 5-5-5 targets.
#define KVR_KERNEL_PATH   0
#define KVR_KERNEL_TARGET kT555
#define KVR_KERNEL_ROW    KernelRowScalar_555
#include "RasterKernelUnit.h"
