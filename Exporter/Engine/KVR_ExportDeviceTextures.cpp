// The plug-in makes no device textures: its textures are names that the object file
// stores, and no picture is ever loaded.
#include "KVR_DeviceTexture.h"
#include "KVR_MemoryDeviceTexture.h"

KVR_MemoryTextureTarget g_memory_texture_target;

KVR_DeviceTextureMaker KVR_SetDeviceTextureMaker(KVR_DeviceTextureMaker) { return nullptr; }

KVR_DeviceTexture* KVR_MakeDeviceTexture(KVR_Device*, i32, i32, i32, i32, i32, u32) { return nullptr; }
