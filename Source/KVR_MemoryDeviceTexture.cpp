// Device textures kept in plain memory, and the maker of device textures.
#include "KVR_MemoryDeviceTexture.h"

#include <new>

#include "KVR_Device.h"
#include "KVR_Report.h"
#include "KVR_TextureSoftware.h"

KVR_MemoryTextureTarget g_memory_texture_target;

// Bad arguments or lack of memory leave m_levels empty, and the other methods take that as the
// sign of an unusable texture: Lock gives null, Fill does nothing, SetColourKey and TextureResize
// return 1.
KVR_MemoryDeviceTexture::KVR_MemoryDeviceTexture(KVR_PixelFormat format, i32 width, i32 height, i32 mipLevels,
                                                 u32 flags, u32 pitchPadding)
    : m_format(format), m_flags(flags), m_pitch_padding(pitchPadding)
{
    if (format < 0 || format >= KVR_PIXELFORMAT_COUNT) return;  // no format: holds nothing
    if (width < 0 || height < 0 || mipLevels < 1) return;
    const u32 bytes = static_cast<u32>(BytesPerPixel(format));
    try {
        m_levels.resize(static_cast<size_t>(mipLevels));
        for (i32 k = 0; k < mipLevels; ++k) {
            Level& level = m_levels[static_cast<size_t>(k)];
            // Halving rounds down and may reach 0: 8 x 2 gives 4 x 1, then 2 x 0. The test on k
            // keeps the shift below the width of an i32, beyond which it is undefined.
            level.m_width = k < 31 ? width >> k : 0;
            level.m_height = k < 31 ? height >> k : 0;
            // The pitch is in bytes, padding included: 64 pixels of 2 bytes with a padding of 16
            // give 144.
            level.m_pitch = static_cast<u32>(level.m_width) * bytes + pitchPadding;
            level.m_pixels.assign(static_cast<size_t>(level.m_pitch) * static_cast<size_t>(level.m_height), 0);
        }
    } catch (const std::bad_alloc&) {
        ReportError("Out of memory for a %d x %d texture", width, height);
        // Drops the levels already made, so that a texture is never left half built.
        m_levels.clear();
    }
}

const KVR_MemoryDeviceTexture::Level* KVR_MemoryDeviceTexture::GetLevel(i32 level) const
{
    if (level < 0 || level >= LevelCount()) return nullptr;
    return &m_levels[static_cast<size_t>(level)];
}

// Only whole levels can be locked, and one at a time for the whole texture; a refused lock leaves
// *pitch untouched.
u8* KVR_MemoryDeviceTexture::Lock(KVR_Texture*, u32* pitch, dx::RECT* area, i32 level)
{
    if (area || m_locked_level >= 0 || level < 0 || level >= LevelCount()) return nullptr;
    Level& l = m_levels[static_cast<size_t>(level)];
    m_locked_level = level;
    if (pitch) *pitch = l.m_pitch;
    // A level without pixels still locks; its pointer is never dereferenced.
    static u8 empty[1];
    return l.m_pixels.empty() ? empty : l.m_pixels.data();
}

void KVR_MemoryDeviceTexture::Unlock() { m_locked_level = -1; }

// Fills level 0 only, and leaves the padding at the end of each row as it was.
void KVR_MemoryDeviceTexture::Fill(KVR_Texture*, u32 pixel)
{
    if (m_levels.empty()) return;
    Level& l = m_levels[0];
    const i32 bytes = BytesPerPixel(m_format);
    for (i32 y = 0; y < l.m_height; ++y) {
        u8* row = l.m_pixels.data() + static_cast<size_t>(y) * l.m_pitch;
        for (i32 x = 0; x < l.m_width; ++x) {
            // Lowest byte first: 0x1234 in a format of 2 bytes is stored as 0x34, 0x12.
            for (i32 b = 0; b < bytes; ++b) row[x * bytes + b] = static_cast<u8>(pixel >> (8 * b));
        }
    }
}

i32 KVR_MemoryDeviceTexture::SetColourKey(const KVR_Colour* colour, i32 format)
{
    if (m_levels.empty() || !colour) return 1;
    // The key is only recorded; no pixel changes. It is converted with the caller's format, not
    // m_format.
    m_colour_key = colour->ToPixel(format);
    m_has_colour_key = true;
    return 0;
}

// Works on a second texture and swaps at the end, so a failure leaves this one as it was. Only
// level 0 is resampled; the lower levels come out zeroed.
i32 KVR_MemoryDeviceTexture::TextureResize(i32, KVR_Texture*, i32 width, i32 height)
{
    if (m_levels.empty() || width <= 0 || height <= 0) return 1;
    KVR_MemoryDeviceTexture scaled(m_format, width, height, LevelCount(), m_flags, m_pitch_padding);
    if (scaled.m_levels.empty()) return 1;
    const Level& from = m_levels[0];
    Level& to = scaled.m_levels[0];
    const i32 bytes = BytesPerPixel(m_format);
    if (from.m_width > 0 && from.m_height > 0) {
        for (i32 y = 0; y < to.m_height; ++y) {
            // Picks the nearest source row at or before the exact place: from 4 rows to 8, row 5
            // reads row 2. The product is taken in 64 bits so that large sizes cannot overflow.
            const i32 sy = static_cast<i32>(static_cast<i64>(y) * from.m_height / to.m_height);
            for (i32 x = 0; x < to.m_width; ++x) {
                const i32 sx = static_cast<i32>(static_cast<i64>(x) * from.m_width / to.m_width);
                const u8* s = from.m_pixels.data() + static_cast<size_t>(sy) * from.m_pitch + sx * bytes;
                u8* d = to.m_pixels.data() + static_cast<size_t>(y) * to.m_pitch + x * bytes;
                for (i32 b = 0; b < bytes; ++b) d[b] = s[b];
            }
        }
    }
    // The old pixels are freed with scaled, so pointers from an earlier Lock end here and the lock
    // is cleared.
    m_levels.swap(scaled.m_levels);
    m_locked_level = -1;
    return 0;
}

namespace {

KVR_DeviceTexture* MakeMemoryDeviceTexture(KVR_Device*, i32, i32 format, i32 width, i32 height, i32 mipLevels,
                                           u32 flags)
{
    // Null only when the object itself cannot be allocated; bad sizes still give a texture, one
    // without levels. The padding is read now, so later changes to it affect only later textures.
    return new (std::nothrow)
        KVR_MemoryDeviceTexture(format, width, height, mipLevels, flags, g_memory_texture_target.m_pitch_padding);
}

KVR_DeviceTextureMaker s_maker = MakeMemoryDeviceTexture;

}  // namespace

KVR_DeviceTextureMaker KVR_SetDeviceTextureMaker(KVR_DeviceTextureMaker maker)
{
    const KVR_DeviceTextureMaker previous = s_maker;
    // Null puts the memory maker back. The previous maker is returned so that a caller can restore
    // it.
    s_maker = maker ? maker : MakeMemoryDeviceTexture;
    return previous;
}

KVR_DeviceTexture* KVR_MakeDeviceTexture(KVR_Device* device, i32 head, i32 format, i32 width, i32 height, i32 mipLevels,
                                         u32 flags)
{
    if (KVR_DeviceTexture* own = KVR_MakeSoftwareDeviceTexture(device, format, width, height, mipLevels, flags))
        return own;
    // Any other display device that makes device textures of its own makes them, unless a
    // maker of another kind was put in place.
    if (device && s_maker == MakeMemoryDeviceTexture) {
        if (KVR_DeviceTexture* made = device->CreateDeviceTexture(device, format, width, height, mipLevels, flags))
            return made;
    }
    // Also reached when the device made nothing, so the memory maker is then the fallback.
    return s_maker(device, head, format, width, height, mipLevels, flags);
}
