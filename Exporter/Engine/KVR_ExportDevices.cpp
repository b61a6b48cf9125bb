// The plug-in opens no display: it has no devices.
#include "KVR_Device.h"

KVR_Device* KVR_MakeBuiltInDevice(i32, i32) { return nullptr; }
