// The software device's device texture: a system-memory surface for a texture in the
// back buffer's format (blitted by the device), else one byte buffer of palette indices
// per mip level, which the rasterizers read.
#pragma once

#include "KVR_DeviceTexture.h"

class KVR_Device;

class KVR_TextureSoftware : public KVR_DeviceTexture {
public:
    i32 m_key_index = -1;
    i32 m_level_count = 0;
    u8** m_levels = nullptr;  // buffer-backed only; owned
    dx::IDirectDrawSurface7* m_surface = nullptr;
    // The size the levels were made at: level k is (width >> k) x (height >> k).
    i32 m_width = 0;
    i32 m_height = 0;

    KVR_TextureSoftware(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipLevels, u32 flags);
    ~KVR_TextureSoftware() override;

    u8* Lock(KVR_Texture* texture, u32* pitch, dx::RECT* area, i32 level) override;
    void Unlock() override;
    void Fill(KVR_Texture* texture, u32 pixel) override;
    i32 SetColourKey(const KVR_Colour* colour, i32 format) override;
    dx::IDirectDrawSurface7* GetSurface() override;
    i32 TextureResize(i32 head, KVR_Texture* texture, i32 width, i32 height) override;

    bool HasLevels() const { return m_levels != nullptr && m_level_count > 0; }
    i32 LevelWidth(i32 level) const { return level >= 0 && level < 31 ? m_width >> level : 0; }
    i32 LevelHeight(i32 level) const { return level >= 0 && level < 31 ? m_height >> level : 0; }

    // The device that made it.
    KVR_Device* Device() const { return m_device; }

    // The device texture as a software one; NULL for any other kind.
    static KVR_TextureSoftware* Of(KVR_DeviceTexture* texture);

private:
    KVR_Device* m_device;
};

// A software device texture when device is a software device, else NULL; the engine's
// maker of device textures asks it first.
KVR_DeviceTexture* KVR_MakeSoftwareDeviceTexture(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipLevels,
                                                 u32 flags);
