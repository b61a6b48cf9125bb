// Device contexts on surfaces: text output of the Windows-style layer.
#include "DirectX/DDrawInternal.h"

namespace dx {

// Describes the surface's pixels to the text layer and returns the context with its palette, which
// the caller gives back through DestroySurfaceDC. The palette sits in the SurfaceDC because the
// target refers to it beyond this function's locals.
SurfaceDC* CreateSurfaceDC(IDirectDrawSurface7* surface)
{
    // Z-buffers have no colour format, so GetDC on one ends in DDERR_CANTCREATEDC.
    if (surface->Format() == KVR_PIXELFORMAT_NONE) return nullptr;
    SurfaceDC* made = new SurfaceDC;
    win::DCTarget target;
    target.bits = surface->Pixels();
    target.width = surface->Width();
    target.height = surface->Height();
    target.pitch = surface->Pitch();
    target.bits_per_pixel = surface->BitsPerPixel();
    const DDPIXELFORMAT& pf = surface->PixelFormat();
    if (surface->Format() == KVR_PIXELFORMAT_INDEX8) {
        const PALETTEENTRY* entries = surface->Palette() ? surface->Palette()->Entries() : nullptr;
        for (int i = 0; i < 256; ++i) {
            made->palette[i][0] = entries ? entries[i].peRed : static_cast<u8>(i);
            made->palette[i][1] = entries ? entries[i].peGreen : static_cast<u8>(i);
            made->palette[i][2] = entries ? entries[i].peBlue : static_cast<u8>(i);
        }
        target.palette = made->palette;
    } else if (surface->BitsPerPixel() == 8) {
        // 3-3-2 pixels: a table of the 256 values lets the text colours find theirs.
        for (int i = 0; i < 256; ++i) {
            // Value 0x49 has red 2, green 2 and blue 1, which become 72, 72 and 85.
            made->palette[i][0] = static_cast<u8>(((i >> 5) & 7) * 255 / 7);
            made->palette[i][1] = static_cast<u8>(((i >> 2) & 7) * 255 / 7);
            made->palette[i][2] = static_cast<u8>((i & 3) * 255 / 3);
        }
        target.palette = made->palette;
    } else {
        target.red_mask = pf.dwRBitMask;
        target.green_mask = pf.dwGBitMask;
        target.blue_mask = pf.dwBBitMask;
    }
    made->dc = win::CreateSurfaceDC(target);
    // The half-built SurfaceDC is freed here, as the caller gets nothing to destroy.
    if (!made->dc) {
        delete made;
        return nullptr;
    }
    return made;
}

void DestroySurfaceDC(SurfaceDC* dc)
{
    if (!dc) return;
    // The context goes first, while the palette it was made with still exists.
    win::DeleteSurfaceDC(dc->dc);
    delete dc;
}

}  // namespace dx
