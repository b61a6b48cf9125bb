// Device textures that keep their levels in plain memory: what a texture loads into on a
// head without a display device (and in the exporter's build, which has none).
#pragma once

#include <vector>

#include "KVR_DeviceTexture.h"

// The pixel formats a head without a display device offers textures, and how its device
// textures lay out rows. Process-wide; tests change it to try every format and a pitch
// wider than the row.
struct KVR_MemoryTextureTarget {
    KVR_PixelFormat m_opaque_format = KVR_PIXELFORMAT_XRGB8888;
    KVR_PixelFormat m_alpha_format = KVR_PIXELFORMAT_ARGB8888;
    KVR_PixelFormat m_back_buffer_format = KVR_PIXELFORMAT_XRGB8888;
    u32 m_pitch_padding = 0;  // bytes after each row's pixels
};
extern KVR_MemoryTextureTarget g_memory_texture_target;

class KVR_MemoryDeviceTexture : public KVR_DeviceTexture {
public:
    struct Level {
        i32 m_width = 0;
        i32 m_height = 0;
        u32 m_pitch = 0;
        std::vector<u8> m_pixels;  // m_pitch x m_height bytes
    };

    KVR_PixelFormat m_format;
    u32 m_flags;
    u32 m_pitch_padding;
    // Empty for KVR_PIXELFORMAT_NONE (no format for the texture) or when the memory was not there.
    std::vector<Level> m_levels;
    i32 m_locked_level = -1;  // -1 while nothing is locked
    bool m_has_colour_key = false;
    u32 m_colour_key = 0;  // packed in m_format

    // Level k is (width >> k) x (height >> k) pixels; rows are padded by pitchPadding
    // bytes. KVR_PIXELFORMAT_NONE holds nothing.
    KVR_MemoryDeviceTexture(KVR_PixelFormat format, i32 width, i32 height, i32 mipLevels, u32 flags, u32 pitchPadding);
    ~KVR_MemoryDeviceTexture() override = default;

    // Only the whole level (area NULL) can be locked; one level at a time.
    u8* Lock(KVR_Texture* texture, u32* pitch, dx::RECT* area, i32 level) override;
    void Unlock() override;
    void Fill(KVR_Texture* texture, u32 pixel) override;
    i32 SetColourKey(const KVR_Colour* colour, i32 format) override;
    dx::IDirectDrawSurface7* GetSurface() override { return nullptr; }
    // Top level scaled by nearest texel; the lower levels are kept at their new sizes
    // but not filled (zero). 1 when the texture holds nothing or the size is not valid.
    i32 TextureResize(i32 head, KVR_Texture* texture, i32 width, i32 height) override;

    i32 LevelCount() const { return static_cast<i32>(m_levels.size()); }
    // NULL for a level the texture does not have.
    const Level* GetLevel(i32 level) const;
};
