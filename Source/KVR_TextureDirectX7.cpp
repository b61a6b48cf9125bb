// DirectX 7 device textures: creation by memory kind, the shared palette of palette-index
// textures, locking by mip level, fills, colour keys and resizing by a scaling blit.
#include "KVR_TextureDirectX7.h"

#include <cstring>

#include "KVR_DeviceDirectX7.h"
#include "KVR_DirectDraw.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Texture.h"

using namespace dx;

namespace {

IDirectDraw7* DirectDrawOf(KVR_Device* device)
{
    if (!device) return nullptr;
    void* dd = nullptr;
    if (device->GetInterface(2, &dd) != 0) return nullptr;
    return static_cast<IDirectDraw7*>(dd);
}

// The palette of the palette-index textures, when the device is a DirectX 7 device.
IDirectDrawPalette* PaletteOf(KVR_Device* device)
{
    if (!device || device->GetDeviceType() != 1) return nullptr;
    return static_cast<KVR_DeviceDirectX7*>(device)->CreatePalette();
}

// Gives null for no format, no DirectDraw interface or a failed creation. Palette-index surfaces
// also get the palette, which turns their indices into colours; when there is none, the surface is
// still returned.
IDirectDrawSurface7* MakeSurface(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipLevels, u32 flags)
{
    if (format == KVR_PIXELFORMAT_NONE) return nullptr;
    IDirectDraw7* dd = DirectDrawOf(device);
    if (!dd) return nullptr;
    IDirectDrawSurface7* surface =
        CreateSurfaceForFormat(dd, "texture", format, width, height, mipLevels, KVR_TextureSurfaceKind(flags), true);
    if (surface && format == KVR_PIXELFORMAT_INDEX8) {
        if (IDirectDrawPalette* palette = PaletteOf(device)) surface->SetPalette(palette);
    }
    return surface;
}

}  // namespace

i32 KVR_TextureSurfaceKind(u32 flags)
{
    // The order decides when both flags are set: system memory wins over non-local video memory.
    if (flags & KVR_TEXTURE_SYSTEM_MEMORY) return KVR_SURFACE_SYSTEM_MEMORY;
    if (flags & KVR_TEXTURE_NONLOCAL_VIDEO) return KVR_SURFACE_NONLOCAL_VIDEO;
    return KVR_SURFACE_TEXTURE;
}

// A failed creation leaves m_surface null. Lock, Fill, SetColourKey and TextureResize test for
// that and do nothing with it.
KVR_TextureDirectX7::KVR_TextureDirectX7(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipLevels,
                                         u32 flags)
    : m_surface(MakeSurface(device, format, width, height, mipLevels, flags))
{
}

KVR_TextureDirectX7::~KVR_TextureDirectX7()
{
    // The locked surface can be a mip level that lives only as long as the chain, so it is
    // unlocked before the top surface is released.
    if (m_locked_surface) m_locked_surface->Unlock(nullptr);
    if (m_surface) m_surface->Release();
}

u8* KVR_TextureDirectX7::Lock(KVR_Texture*, u32* pitch, RECT* area, i32 level)
{
    // One level can be locked at a time: a second Lock gives null until Unlock is called.
    if (!m_surface || level < 0 || m_locked_surface) return nullptr;
    IDirectDrawSurface7* surface = m_surface;
    // Level 0 is the surface itself; level 2 takes two steps down the chain. Asking for more
    // levels than there are ends in the error below.
    for (i32 i = 0; i < level; ++i) {
        DDSCAPS2 caps{DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
        IDirectDrawSurface7* next = nullptr;
        const HRESULT r = surface->GetAttachedSurface(&caps, &next);
        if (r != DD_OK || !next) {
            ReportDirectXError("GetAttachedSurface", r != DD_OK ? r : DDERR_NOTFOUND);
            return nullptr;
        }
        // The chain keeps the level alive.
        next->Release();
        surface = next;
    }
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    // DirectDraw refuses a description whose size field isn't set.
    desc.dwSize = sizeof desc;
    const HRESULT r = surface->Lock(area, &desc, DDLOCK_WAIT, nullptr);
    if (r != DD_OK) {
        ReportDirectXError("Lock", r);
        return nullptr;
    }
    // Kept so that Unlock ends the lock on the level that was locked, which need not be the top
    // one.
    m_locked_surface = surface;
    if (pitch) *pitch = static_cast<u32>(desc.lPitch);
    return static_cast<u8*>(desc.lpSurface);
}

void KVR_TextureDirectX7::Unlock()
{
    if (m_locked_surface) m_locked_surface->Unlock(nullptr);
    m_locked_surface = nullptr;
}

void KVR_TextureDirectX7::Fill(KVR_Texture*, u32 pixel)
{
    if (!m_surface) return;
    DDBLTFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dwFillColor = pixel;
    // Null rectangles mean the whole surface. The fill reaches the top level only, as each mip
    // level is a surface of its own.
    m_surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

i32 KVR_TextureDirectX7::SetColourKey(const KVR_Colour* colour, i32 format)
{
    if (!m_surface || !colour) return 1;
    const u32 key = colour->ToPixel(format);
    // The low and high ends are equal, so the key is one exact pixel value and not a range.
    DDCOLORKEY ck{key, key};
    return m_surface->SetColorKey(DDCKEY_SRCBLT, &ck) == DD_OK ? 0 : 1;
}

i32 KVR_TextureDirectX7::TextureResize(i32 head, KVR_Texture* texture, i32 width, i32 height)
{
    // The new surface is made and filled before the old one is given up, so each return of 1
    // leaves the old surface in use.
    if (!m_surface || !texture || !g_graphics_engine || head < 0 || head >= KVR_HEAD_COUNT || width <= 0 || height <= 0)
        return 1;
    KVR_Device* device = g_graphics_engine->m_devices[head];
    const i32 format = texture->GetPixelFormat(head);
    const i32 levels = texture->m_mip_levels > 0 ? texture->m_mip_levels : 1;
    IDirectDrawSurface7* made = MakeSurface(device, format, width, height, levels, texture->m_flags);
    if (!made) return 1;
    // The whole old top level: the texture's recorded size is not its size after a resize
    // that failed.
    RECT to{0, 0, width, height};
    // The blit scales because its two sides differ in size: a null source rectangle takes all of
    // the old surface.
    const HRESULT r = made->Blt(&to, m_surface, nullptr, DDBLT_WAIT, nullptr);
    if (r != DD_OK) {
        ReportDirectXError("TextureResize", r);
        made->Release();
        return 1;
    }
    DDCOLORKEY key;
    // The key belongs to the surface and isn't carried over by the blit. If the old surface has
    // none, GetColorKey fails and the new one goes without.
    if (m_surface->GetColorKey(DDCKEY_SRCBLT, &key) == DD_OK) made->SetColorKey(DDCKEY_SRCBLT, &key);
    // An open lock refers to the old surface or one of its levels, so it ends before the release.
    Unlock();
    m_surface->Release();
    m_surface = made;
    return 0;
}
