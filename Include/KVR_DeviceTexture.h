// The image of one texture as one head's display device keeps it.
#pragma once

#include "DirectX/DXCommon.h"
#include "KVR_Colour.h"
#include "KVR_PixelFormat.h"
#include "KVR_Types.h"

class KVR_Texture;

// Made by a head's device for a texture the first time the texture is used there; owned
// and deleted by the texture. The texture writes its levels through Lock and Unlock.
class KVR_DeviceTexture {
public:
    KVR_DeviceTexture() = default;
    KVR_DeviceTexture(const KVR_DeviceTexture&) = delete;
    KVR_DeviceTexture& operator=(const KVR_DeviceTexture&) = delete;

    virtual ~KVR_DeviceTexture() = default;

    // --- pixels ---
    // The pixels of a mip level for writing, NULL on failure; the bytes per row go to
    // *pitch. area NULL means the whole level.
    virtual u8* Lock(KVR_Texture* texture, u32* pitch, dx::RECT* area, i32 level) = 0;
    // Ends the lock taken by Lock.
    virtual void Unlock() = 0;
    // Every pixel of the top level becomes the packed value.
    virtual void Fill(KVR_Texture* texture, u32 pixel) = 0;
    // Pixels equal to colour packed in format are transparent to keyed drawing.
    virtual i32 SetColourKey(const KVR_Colour* colour, i32 format) = 0;

    // --- surface and size ---
    // The surface holding the image; NULL when there is none.
    virtual dx::IDirectDrawSurface7* GetSurface() = 0;
    // Replaces the image by a copy of the top level scaled to the new size; the caller
    // records the new size. 0 when it was scaled; anything else leaves the image, and the
    // size it is reached at, as they were.
    virtual i32 TextureResize(i32 head, KVR_Texture* texture, i32 width, i32 height) = 0;
};

class KVR_Device;

// Makes a texture's device texture for a head (device is the head's device, NULL when it
// has none); NULL when none can be made. The built-in maker keeps the levels in memory
// (KVR_MemoryDeviceTexture); a display device that makes device textures of its own
// puts its maker here.
typedef KVR_DeviceTexture* (*KVR_DeviceTextureMaker)(KVR_Device* device, i32 head, i32 format, i32 width, i32 height,
                                                     i32 mipLevels, u32 flags);
// Installs a maker and returns the previous one; NULL restores the built-in one.
KVR_DeviceTextureMaker KVR_SetDeviceTextureMaker(KVR_DeviceTextureMaker maker);
KVR_DeviceTexture* KVR_MakeDeviceTexture(KVR_Device* device, i32 head, i32 format, i32 width, i32 height, i32 mipLevels,
                                         u32 flags);
