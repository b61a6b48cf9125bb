// Internals shared by the sources of the DirectDraw-style layer.
#pragma once

#include "DirectX/DDraw.h"

#include <vector>

namespace dx {

// The memory of one picture; Flip exchanges these between surfaces.
struct SurfaceStore {
    std::vector<u8> bytes;
    i32 pitch = 0;
    // NULL when the memory cannot be had.
    static SurfaceStore* Make(i32 width, i32 height, i32 bytes_per_pixel);
};

// A device context of the Windows-style layer's text output on a surface's pixels,
// with the surface's palette for 8-bit pictures.
struct SurfaceDC {
    HDC dc = nullptr;
    u8 palette[256][3];
};
// NULL when none can be made.
SurfaceDC* CreateSurfaceDC(IDirectDrawSurface7* surface);
void DestroySurfaceDC(SurfaceDC* dc);

// Converts a w x h area of pixels in a surface layout to 0x00RRGGBB (palette used
// for 8-bit indices, grey levels without one), through a 256-entry level table.
void ConvertToRGB(const u8* pixels, i32 pitch, const DDPIXELFORMAT& format, const PALETTEENTRY* palette, i32 w, i32 h,
                  const u8 levels[256], u32* out);

}  // namespace dx
