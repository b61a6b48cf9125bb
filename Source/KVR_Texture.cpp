// Texture elements: lookup by name, the colour key, pixel access through the device
// textures, copying and saving as a BMP file.
#include "KVR_Texture.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "KVR_Device.h"
#include "KVR_DeviceTexture.h"
#include "KVR_File.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"

namespace {

// Puts the byte at the lowest address into the lowest bits, so the result depends neither on the
// host's byte order nor on the alignment of p. The bytes 0x34 0x12 give 0x1234. A count above 4
// would shift past the width of u32; a count of 0 gives 0.
u32 LoadLittleEndian(const u8* p, i32 bytes)
{
    u32 v = 0;
    for (i32 i = 0; i < bytes; ++i) v |= static_cast<u32>(p[i]) << (8 * i);
    return v;
}

// Stores only the low bytes asked for and drops the rest: 0x1234 with a count of 1 stores 0x34. It
// writes the fields of the BMP header as well as texels.
void StoreLittleEndian(u8* p, u32 v, i32 bytes)
{
    for (i32 i = 0; i < bytes; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

// No file is read and no device texture is made here. A size of -1, as FindOrCreate passes, makes
// EnsureDeviceTexture read the files on first use.
KVR_Texture::KVR_Texture(KVR_Database* db, const char* name, i32 width, i32 height, u32 flags, i32 mipLevels)
    : KVR_DatabaseElement(db, name), m_flags(flags), m_width(width), m_height(height), m_mip_levels(mipLevels)
{
    Link(db, KVR_LIST_TEXTURES);
}

KVR_Texture::~KVR_Texture()
{
    // ReleaseDeviceTexture uses the element's own state, so it runs before the element leaves its
    // database.
    ReleaseDeviceTexture(0);
    ReleaseDeviceTexture(1);
    KVR_ASSERT(m_database != nullptr);
    Unlink();
}

int KVR_Texture::GetType() { return KVR_ELEMENT_TEXTURE; }

KVR_Texture* KVR_Texture::FindOrCreate(KVR_Database* db, const char* name, u32 flags)
{
    if (!name) return nullptr;
    KVR_Database* where = db;
    // Without a database the engine's global one is searched and takes the new texture; with
    // neither, the result is null.
    if (!where && g_graphics_engine) where = g_graphics_engine->m_global_database;
    if (!where) return nullptr;
    // A texture found by name is returned as it is: flags count only for a new one.
    if (KVR_Texture* found = where->Find<KVR_Texture>(name, KVR_LIST_TEXTURES)) return found;
    return new KVR_Texture(where, name, -1, -1, flags, -1);
}

// ---------------------------------------------------------------------------------------
// Colour key

void KVR_Texture::SetColourKey(const KVR_Colour* colour)
{
    if (!colour) return;
    m_has_colour_key = 1;
    // The key is kept in the texture too, so that CreateDeviceTexture can give it to device
    // textures made later.
    m_colour_key = *colour;
    for (int head = 0; head < KVR_HEAD_COUNT; ++head) {
        if (m_device_textures[head]) ApplyColourKeyToHead(head);
    }
}

void KVR_Texture::ApplyColourKey(KVR_Device* device)
{
    if (device) ApplyColourKeyToHead(device->m_head);
}

void KVR_Texture::ApplyColourKeyToHead(int head)
{
    // Without a key or a device texture there is nothing to apply. The key is packed for this
    // head's own format, as heads can differ.
    if (!KVR_IsValidHead(head) || !m_has_colour_key || !m_device_textures[head]) return;
    m_device_textures[head]->SetColourKey(&m_colour_key, GetDeviceFormat(head));
}

// ---------------------------------------------------------------------------------------
// Pixel access

u8* KVR_Texture::Lock(int head, u32* pitch, dx::RECT* area, i32 level)
{
    // This can load the texture from its files. The lock is then recorded in the texture, where
    // LockedTexel finds it for GetPixel and SetPixel; there is one such record, not one for each
    // head.
    KVR_DeviceTexture* device = GetDeviceTexture(head);
    if (!device) return nullptr;
    m_locked_pixels = device->Lock(this, &m_locked_pitch, area, level);
    if (pitch) *pitch = m_locked_pitch;
    KVR_ASSERT(m_locked_pixels != nullptr);
    m_locked_head = m_locked_pixels ? head : -1;
    m_locked_level = m_locked_pixels ? level : -1;
    // The memory of a part starts at its top left and ends with it.
    const i32 width = level >= 0 && level < 31 ? m_device_width[head] >> level : 0;
    const i32 height = level >= 0 && level < 31 ? m_device_height[head] >> level : 0;
    // Subtracting in 64 bits can't overflow. On a level 32 wide, a part from 10 to 50 is cut to
    // 32, and one whose right lies before its left gives 0.
    auto extent = [](i32 whole, i64 from, i64 to) { return static_cast<i32>(std::clamp<i64>(to - from, 0, whole)); };
    m_locked_width = area ? extent(width, area->left, area->right) : width;
    m_locked_height = area ? extent(height, area->top, area->bottom) : height;
    return m_locked_pixels;
}

void KVR_Texture::Unlock(int head)
{
    if (KVR_IsValidHead(head) && m_device_textures[head]) m_device_textures[head]->Unlock();
    m_locked_pixels = nullptr;
    m_locked_head = m_locked_level = -1;
}

void KVR_Texture::Resize(int head, i32 width, i32 height)
{
    if (width == m_width && height == m_height) return;
    // A head without a device texture is left alone: nothing is loaded just to be resized.
    if (!KVR_IsValidHead(head) || !m_device_textures[head]) return;
    const i32 failed = m_device_textures[head]->TextureResize(head, this, width, height);
    m_width = width;
    m_height = height;
    // Pixel access keeps to what the device texture really holds.
    if (failed == 0) {
        m_device_width[head] = width;
        m_device_height[head] = height;
    }
}

void KVR_Texture::Fill(int head, const KVR_Colour* colour)
{
    KVR_DeviceTexture* device = GetDeviceTexture(head);
    // The device texture takes a raw pixel value, so the colour is packed in the head's format
    // first.
    if (device && colour) device->Fill(this, colour->ToPixel(GetDeviceFormat(head)));
}

dx::IDirectDrawSurface7* KVR_Texture::GetSurface(int head)
{
    KVR_DeviceTexture* device = GetDeviceTexture(head);
    return device ? device->GetSurface() : nullptr;
}

// The texel (x, y) of the locked level on head, or NULL (asserted) when nothing of that
// head is locked or the texel lies outside the level.
u8* KVR_Texture::LockedTexel(int head, i32 x, i32 y, KVR_PixelFormat* format)
{
    KVR_ASSERT(m_locked_pixels != nullptr);
    if (!m_locked_pixels || head != m_locked_head) return nullptr;
    const i32 level = m_locked_level;
    // Both the level and the locked part limit the texel. With a part locked, x and y count from
    // its top left, so a part 16 wide takes x from 0 to 15.
    const bool inside = x >= 0 && y >= 0 && level < 31 && x < (m_device_width[head] >> level) &&
        y < (m_device_height[head] >> level) && x < m_locked_width && y < m_locked_height;
    KVR_ASSERT(inside);
    if (!inside) return nullptr;
    *format = GetDeviceFormat(head);
    // With 2-byte texels and a pitch of 128, texel (3, 2) lies at 3 * 2 + 2 * 128 = 262.
    return m_locked_pixels + static_cast<size_t>(x) * BytesPerPixel(*format) + static_cast<size_t>(y) * m_locked_pitch;
}

// The head must be locked first. When LockedTexel refuses the texel, argb keeps what it held.
void KVR_Texture::GetPixel(int head, i32 x, i32 y, u8 argb[4])
{
    KVR_PixelFormat format;
    if (const u8* p = LockedTexel(head, x, y, &format)) {
        UnpackPixel(LoadLittleEndian(p, BytesPerPixel(format)), format, argb);
    }
}

void KVR_Texture::SetPixel(int head, i32 x, i32 y, const u8 argb[4])
{
    KVR_PixelFormat format;
    if (u8* p = LockedTexel(head, x, y, &format)) {
        StoreLittleEndian(p, PackPixel(argb, format), BytesPerPixel(format));
    }
}

int KVR_Texture::CopyFrom(const KVR_Texture* constSource, i32 level, int head)
{
    if (!constSource || !KVR_IsValidHead(head) || level < 0 || level > 30) return 1;
    // Locking records the lock in the source; its pixels are only read.
    KVR_Texture* source = const_cast<KVR_Texture*>(constSource);
    // Going on would lock the same level twice, so this comes before any lock.
    if (source == this) return 0;

    u32 pitch = 0;
    // From here on, each way out has to unlock this texture, and the source as well once its lock
    // has succeeded.
    u8* to = Lock(head, &pitch, nullptr, level);
    if (!to) return 1;
    u32 sourcePitch = 0;
    const u8* from = source->Lock(head, &sourcePitch, nullptr, level);
    if (!from) {
        Unlock(head);
        return 1;
    }

    // What the source level really holds, and room for it here.
    const i32 width = source->m_device_width[head] >> level;
    const i32 height = source->m_device_height[head] >> level;
    // The sizes need not be equal: a smaller source fills the top left of this level and leaves
    // the rest as it was.
    if (width > (m_device_width[head] >> level) || height > (m_device_height[head] >> level)) {
        ReportWarning("TEXTURE: '%s' - level %d (%dx%d) can't hold '%s' (%dx%d)", m_name, level,
                      m_device_width[head] >> level, m_device_height[head] >> level, source->m_name, width, height);
        source->Unlock(head);
        Unlock(head);
        return 1;
    }

    const KVR_PixelFormat sourceFormat = source->GetDeviceFormat(head);
    const KVR_PixelFormat format = GetDeviceFormat(head);
    const i32 sourceBytes = BytesPerPixel(sourceFormat);
    const i32 bytes = BytesPerPixel(format);
    if (sourceBytes > 0 && bytes > 0) {
        for (i32 y = 0; y < height; ++y) {
            // Each side steps by its own pitch, which can be wider than its texels; the bytes
            // between rows are not copied.
            const u8* s = from + static_cast<size_t>(y) * sourcePitch;
            u8* d = to + static_cast<size_t>(y) * pitch;
            if (sourceFormat == format) {
                std::copy(s, s + static_cast<size_t>(width) * bytes, d);
                continue;
            }
            for (i32 x = 0; x < width; ++x) {
                const u32 pixel =
                    ConvertPixel(LoadLittleEndian(s + x * sourceBytes, sourceBytes), sourceFormat, format);
                StoreLittleEndian(d + x * bytes, pixel, bytes);
            }
        }
    }
    source->Unlock(head);
    Unlock(head);
    return 0;
}

// ---------------------------------------------------------------------------------------
// BMP

int KVR_Texture::SaveBMP(const char* fileName)
{
    if (!fileName || (m_flags & KVR_TEXTURE_ALPHA)) return 1;
    u32 pitch = 0;
    const u8* pixels = Lock(0, &pitch, nullptr, 0);
    if (!pixels) return 1;
    const KVR_PixelFormat format = GetDeviceFormat(0);
    // A 16-bit uncompressed BMP is read as 5-5-5, so a 5-6-5 texture, for one, is converted to 24
    // bits instead of written as it is.
    const KVR_PixelFormat out =
        (format == KVR_PIXELFORMAT_RGB555 || format == KVR_PIXELFORMAT_RGB888 || format == KVR_PIXELFORMAT_XRGB8888)
        ? format
        : KVR_PIXELFORMAT_RGB888;

    const i32 width = m_device_width[0];
    const i32 height = m_device_height[0];
    const i32 bytes = BytesPerPixel(format);
    const i32 outBytes = BytesPerPixel(out);
    // BMP rows end on a multiple of 4 bytes: 5 texels of 3 bytes take 15, rounded up to 16.
    const u32 rowBytes = (static_cast<u32>(width) * outBytes + 3u) & ~3u;
    // The pixels follow a 14-byte file header and a 40-byte info header, 54 bytes together.
    const u32 fileSize = 54u + rowBytes * static_cast<u32>(height);

    u8 header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    StoreLittleEndian(header + 2, fileSize, 4);
    StoreLittleEndian(header + 10, 54, 4);
    StoreLittleEndian(header + 14, 40, 4);
    StoreLittleEndian(header + 18, static_cast<u32>(width), 4);
    StoreLittleEndian(header + 22, static_cast<u32>(height), 4);
    StoreLittleEndian(header + 26, 1, 2);
    StoreLittleEndian(header + 28, static_cast<u32>(8 * outBytes), 2);

    FILE* file = KVR_OpenFile(fileName, "wb");
    if (!file) {
        Unlock(0);
        return 1;
    }
    bool ok = std::fwrite(header, sizeof header, 1, file) == 1;
    // The padding at the end stays 0, because the loop below writes only the texels of the row.
    std::vector<u8> row(rowBytes, 0);
    // A positive height in the header means that the bottom row comes first.
    for (i32 y = height - 1; ok && y >= 0; --y) {
        const u8* in = pixels + static_cast<size_t>(y) * pitch;
        for (i32 x = 0; x < width; ++x) {
            u32 pixel = LoadLittleEndian(in + x * bytes, bytes);
            if (format != out) pixel = ConvertPixel(pixel, format, out);
            StoreLittleEndian(row.data() + x * outBytes, pixel, outBytes);
        }
        ok = rowBytes == 0 || std::fwrite(row.data(), rowBytes, 1, file) == 1;
    }
    // Buffered data may reach the disk only on closing, so a failure here also means an incomplete
    // file.
    if (std::fclose(file) != 0) ok = false;
    Unlock(0);
    if (!ok) ReportWarning("Couldn't write '%s'", fileName);
    return ok ? 0 : 1;
}
