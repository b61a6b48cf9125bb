// Software device textures: level buffers for the rasterizers, or a surface to blit.
#include "KVR_TextureSoftware.h"

#include <cstring>
#include <new>
#include <unordered_set>

#include "KVR_DeviceSoftware.h"
#include "KVR_DirectDraw.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Texture.h"

namespace {

// Live software device textures, so that Of needs no type information.
std::unordered_set<const KVR_DeviceTexture*>& Live()
{
    // Allocated once and never freed, so a texture destroyed during program exit can still erase
    // itself from the set.
    static auto* live = new std::unordered_set<const KVR_DeviceTexture*>;
    return *live;
}

// Gives null unless the device is of type 2 and its GetInterface call returns 0; callers pass that
// null on to the surface creation.
dx::IDirectDraw7* DirectDrawOf(KVR_Device* device)
{
    void* dd = nullptr;
    if (device && device->GetDeviceType() == 2 && device->GetInterface(2, &dd) == 0)
        return static_cast<dx::IDirectDraw7*>(dd);
    return nullptr;
}

}  // namespace

// Looks the pointer up by value without dereferencing it. Only this class's constructor inserts,
// which is what makes the downcast valid.
KVR_TextureSoftware* KVR_TextureSoftware::Of(KVR_DeviceTexture* texture)
{
    return texture && Live().count(texture) ? static_cast<KVR_TextureSoftware*>(texture) : nullptr;
}

KVR_TextureSoftware::KVR_TextureSoftware(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipLevels,
                                         u32 flags)
    : m_device(device)
{
    // Registered before the early returns below, so Of also finds a texture that ended up without
    // pixel memory.
    Live().insert(this);
    if (format == KVR_PIXELFORMAT_NONE || width <= 0 || height <= 0 || mipLevels < 1) return;
    // A texture has either a surface or level buffers, never both; the other methods choose their
    // path by testing m_surface.
    if (flags & KVR_TEXTURE_DEVICE_FORMAT) {
        m_surface = CreateSurfaceForFormat(DirectDrawOf(device), "texture", format, width, height, mipLevels,
                                           KVR_SURFACE_SYSTEM_MEMORY, false);
        if (!m_surface) {
            KVR_ASSERT(m_surface);
            return;
        }
    } else {
        // The trailing parentheses zero the pointer array.
        m_levels = new (std::nothrow) u8*[static_cast<size_t>(mipLevels)]();
        if (!m_levels) return;
        for (i32 k = 0; k < mipLevels; ++k) {
            // One byte per texel, both sides halved per level: 8 x 8 gives 64, 16, 4 and 1 bytes,
            // and a further level computes 0 and gets a single byte. The test on k keeps the shift
            // below the width of an i32.
            const size_t bytes = k < 31 ? static_cast<size_t>(width >> k) * static_cast<size_t>(height >> k) : 0;
            m_levels[k] = new (std::nothrow) u8[bytes > 0 ? bytes : 1]();
            if (!m_levels[k]) {
                // Frees just the levels before k, then clears the pointer so that the destructor
                // does not free the array again.
                for (i32 j = 0; j < k; ++j) delete[] m_levels[j];
                delete[] m_levels;
                m_levels = nullptr;
                ReportError("Out of memory for a %d x %d texture", width, height);
                return;
            }
        }
    }
    // Recorded only once the storage exists. The destructor uses the level count as its bound when
    // freeing the buffers.
    m_level_count = mipLevels;
    m_width = width;
    m_height = height;
}

KVR_TextureSoftware::~KVR_TextureSoftware()
{
    KVR_DeviceSoftware::ForgetDeviceTexture(this);
    Live().erase(this);
    if (m_surface) m_surface->Release();
    if (m_levels) {
        for (i32 k = 0; k < m_level_count; ++k) delete[] m_levels[k];
        delete[] m_levels;
    }
}

// The memory of a part starts at its top left, as on every device: the texture reaches the
// part's texels from there. A part the texture does not hold is refused.
u8* KVR_TextureSoftware::Lock(KVR_Texture*, u32* pitch, dx::RECT* area, i32 level)
{
    if (m_surface) {
        dx::DDSURFACEDESC2 desc;
        std::memset(&desc, 0, sizeof desc);
        // DirectDraw needs the structure's size filled in before the call.
        desc.dwSize = sizeof desc;
        const dx::HRESULT r = m_surface->Lock(area, &desc, dx::DDLOCK_WAIT, nullptr);
        if (r != dx::DD_OK) {
            ReportDirectXError("TextureSW Lock", r);
            return nullptr;
        }
        if (pitch) *pitch = static_cast<u32>(desc.lPitch);
        return static_cast<u8*>(desc.lpSurface);
    }
    // An empty texture, or a level it does not have, has nothing to give.
    if (!HasLevels() || level < 0 || level >= m_level_count) return nullptr;
    // The rasterizers' levels are meant to be locked whole.
    KVR_ASSERT(area == nullptr);
    const i32 width = LevelWidth(level), height = LevelHeight(level);
    size_t start = 0;
    if (area) {
        // The right and bottom edges are exclusive, so right may equal the width. The signs are
        // checked before the casts to size_t, which would turn a negative edge into a huge offset.
        const bool held = area->left >= 0 && area->top >= 0 && area->left <= area->right && area->top <= area->bottom &&
            area->right <= width && area->bottom <= height;
        if (!held) return nullptr;
        // In a level 64 wide, a part at left 5, top 2 starts at 2 * 64 + 5 = 133. The pitch stays
        // the full 64, since rows of the part lie a whole level row apart.
        start = static_cast<size_t>(area->top) * static_cast<size_t>(width) + static_cast<size_t>(area->left);
    }
    if (pitch) *pitch = static_cast<u32>(width);
    return m_levels[level] + start;
}

// Level buffers are plain memory and need no unlocking.
void KVR_TextureSoftware::Unlock()
{
    if (m_surface) m_surface->Unlock(nullptr);
}

// For a surface, pixel is a value in the surface's own format. For level buffers only its low byte
// counts, so 0x1234 fills level 0 with 0x34.
void KVR_TextureSoftware::Fill(KVR_Texture*, u32 pixel)
{
    if (m_surface) {
        dx::DDBLTFX fx;
        std::memset(&fx, 0, sizeof fx);
        fx.dwSize = sizeof fx;
        fx.dwFillColor = pixel;
        m_surface->Blt(nullptr, nullptr, nullptr, dx::DDBLT_COLORFILL | dx::DDBLT_WAIT, &fx);
        return;
    }
    if (!HasLevels()) return;
    std::memset(m_levels[0], static_cast<int>(pixel & 0xFF),
                static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
}

// A null colour only queries the stored index. Otherwise the palette index is stored for both
// kinds of storage, and a surface also gets the packed colour as its source key.
i32 KVR_TextureSoftware::SetColourKey(const KVR_Colour* colour, i32 format)
{
    if (!colour) return m_key_index;
    if (m_surface) {
        const u32 packed = colour->ToPixel(format);
        // Low and high ends are equal, so the key range covers exactly one colour.
        dx::DDCOLORKEY key{packed, packed};
        m_surface->SetColorKey(dx::DDCKEY_SRCBLT, &key);
    }
    m_key_index = static_cast<i32>(colour->GetPaletteIndex());
    return m_key_index;
}

dx::IDirectDrawSurface7* KVR_TextureSoftware::GetSurface() { return m_surface; }

// Returns 0 when the surface was replaced and 1 otherwise. The replacement is created and filled
// before the old surface is released, so each failure leaves the texture as it was.
i32 KVR_TextureSoftware::TextureResize(i32 head, KVR_Texture* texture, i32 width, i32 height)
{
    // Level buffers are not scaled (the rasterizers stretch them to whatever they draw), and
    // the result says so: what the texture reaches through its pixel access stays theirs.
    if (!m_surface || !texture || width <= 0 || height <= 0) return 1;
    // A head out of range, or one with no device, falls back to the device the texture was made
    // with.
    KVR_Device* device =
        g_graphics_engine && head >= 0 && head < KVR_HEAD_COUNT ? g_graphics_engine->m_devices[head] : m_device;
    if (!device) device = m_device;
    // The system memory flag wins when both flags are set.
    const i32 kind = (texture->m_flags & KVR_TEXTURE_SYSTEM_MEMORY) ? KVR_SURFACE_SYSTEM_MEMORY
        : (texture->m_flags & KVR_TEXTURE_NONLOCAL_VIDEO)           ? KVR_SURFACE_NONLOCAL_VIDEO
                                                                    : KVR_SURFACE_TEXTURE;
    const i32 format = texture->GetPixelFormat(head);
    const i32 levels = m_level_count > 0 ? m_level_count : 1;
    dx::IDirectDrawSurface7* made = CreateSurfaceForFormat(DirectDrawOf(device), "texture", format, width, height,
                                                           levels, kind, kind != KVR_SURFACE_SYSTEM_MEMORY);
    // Without a new surface the old one stays.
    if (!made) {
        ReportError("TextureResize");
        return 1;
    }
    // Indexed pixels get their colours from a palette, so the device's palette is attached before
    // the blit.
    if (format == KVR_PIXELFORMAT_INDEX8 && device && device->GetDeviceType() == 2) {
        void* palette = nullptr;
        if (device->GetInterface(4, &palette) == 2 && palette)
            made->SetPalette(static_cast<dx::IDirectDrawPalette*>(palette));
    }
    // The whole old surface: the texture's recorded size is not its size after a resize that
    // failed.
    dx::RECT to{0, 0, width, height};
    // The null source rectangle takes all of the old surface and the blit stretches it to the new
    // size, for example 64 x 64 to 128 x 128.
    const dx::HRESULT r = made->Blt(&to, m_surface, nullptr, dx::DDBLT_WAIT, nullptr);
    if (r != dx::DD_OK) {
        ReportDirectXError("TextureResize", r);
        made->Release();
        return 1;
    }
    // A blit copies pixels, not the colour key, so the key is carried over separately.
    if (m_surface->HasSourceKey()) {
        dx::DDCOLORKEY key = m_surface->SourceKey();
        made->SetColorKey(dx::DDCKEY_SRCBLT, &key);
    }
    // Nothing can fail from here on. The reference held by made passes to m_surface and is
    // released by the destructor or the next resize.
    m_surface->Release();
    m_surface = made;
    m_width = width;
    m_height = height;
    return 0;
}

KVR_DeviceTexture* KVR_MakeSoftwareDeviceTexture(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipLevels,
                                                 u32 flags)
{
    // Any device that is not a software device gets null, so what is returned comes only from a
    // software device.
    if (!KVR_DeviceSoftware::IsSoftwareDevice(device)) return nullptr;
    return device->CreateDeviceTexture(device, format, width, height, mipLevels, flags);
}
