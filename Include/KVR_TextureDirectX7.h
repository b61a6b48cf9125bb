// Device textures of the DirectX 7 device: a DirectDraw texture surface with an optional
// mip chain, in the memory the texture's flags ask for.
#pragma once

#include "KVR_DeviceTexture.h"

class KVR_Device;

class KVR_TextureDirectX7 : public KVR_DeviceTexture {
public:
    dx::IDirectDrawSurface7* m_surface = nullptr;         // level 0 of the chain
    dx::IDirectDrawSurface7* m_locked_surface = nullptr;  // the level locked now, NULL otherwise

    // No surface for pixel format 255, for a NULL device or one without a DirectDraw object.
    KVR_TextureDirectX7(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipLevels, u32 flags);
    ~KVR_TextureDirectX7() override;

    u8* Lock(KVR_Texture* texture, u32* pitch, dx::RECT* area, i32 level) override;
    void Unlock() override;
    void Fill(KVR_Texture* texture, u32 pixel) override;
    i32 SetColourKey(const KVR_Colour* colour, i32 format) override;
    dx::IDirectDrawSurface7* GetSurface() override { return m_surface; }
    i32 TextureResize(i32 head, KVR_Texture* texture, i32 width, i32 height) override;
};

// The surface kind of a texture's flags: system memory, non-local video memory, or a
// managed texture (with its mip chain).
i32 KVR_TextureSurfaceKind(u32 flags);
