// The engine's own display devices by type.
#include <new>

#include "KVR_Device.h"
#include "KVR_DeviceDirectX7.h"
#include "KVR_DeviceSoftware.h"
#include "KVR_EngineSettings.h"

// Makes a device of the requested type for this head. Null means an unknown type or a failed
// allocation.
KVR_Device* KVR_MakeBuiltInDevice(i32 type, i32 head)
{
    switch (type) {
    case KVR_DEVICE_DIRECTX7: return new (std::nothrow) KVR_DeviceDirectX7(head);
    case KVR_DEVICE_SOFTWARE: return KVR_MakeSoftwareDevice(head);
    default: return nullptr;
    }
}
