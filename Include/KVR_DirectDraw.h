// DirectDraw helpers shared by the display devices and device textures: pixel-format
// descriptions, result texts and reports, creation of the DirectDraw object and of
// surfaces by kind, and screen rectangles to integer rectangles.
#pragma once

#include "DirectX/DDraw.h"
#include "KVR_PixelFormat.h"
#include "KVR_TLVertex.h"
#include "KVR_Types.h"

// Surface kinds of CreateSurface.
enum KVR_SurfaceKind : i32 {
    KVR_SURFACE_PRIMARY = 1,             // the primary surface alone
    KVR_SURFACE_PRIMARY_FLIP_CHAIN = 2,  // primary with one back buffer, flippable, 3D
    KVR_SURFACE_OFFSCREEN = 4,           // off-screen plain (3D capable in video memory)
    KVR_SURFACE_ZBUFFER = 8,
    KVR_SURFACE_SYSTEM_MEMORY = 64,
    KVR_SURFACE_LOCAL_VIDEO = 128,
    KVR_SURFACE_NONLOCAL_VIDEO = 256,
    KVR_SURFACE_TEXTURE = 512,  // managed when in video memory; mip chain for 2+ levels
};

// The engine format of a description; KVR_PIXELFORMAT_NONE when the engine has none.
i32 PixelFormatFromDDPF(const dx::DDPIXELFORMAT* pf);
// Fills the 32 bytes of out for the format (only the size for an unknown one).
dx::DDPIXELFORMAT* PixelFormatToDDPF(dx::DDPIXELFORMAT* out, i32 format);

// The fixed text of a DirectDraw or Direct3D result code.
const char* DirectXErrorText(i32 code);
// "label : text" through ReportError / ReportWarning.
void ReportDirectXError(const char* label, i32 code);
void ReportDirectXWarning(const char* label, i32 code);

// The DirectDraw object of an adapter (NULL: the default one) through the entry point
// "DirectDrawCreateEx" of the module "DDRAW"; NULL on any failure, without a report.
dx::IDirectDraw7* CreateDirectDraw(const dx::GUID* guid);

// {(int)x, (int)y, (int)(x + width), (int)(y + height)}, each truncated; returns out.
dx::RECT* RectToRECT(const KVR_ScreenRect& rect, dx::RECT* out);

// A surface of a kind (KVR_SurfaceKind); the label names it for the reader only.
// NULL on failure, after a report.
dx::IDirectDrawSurface7* CreateSurface(dx::IDirectDraw7* dd, const char* label, const dx::DDPIXELFORMAT* pf, i32 width,
                                       i32 height, i32 mip_levels, i32 kind, bool video_memory);
dx::IDirectDrawSurface7* CreateSurfaceForFormat(dx::IDirectDraw7* dd, const char* label, i32 format, i32 width,
                                                i32 height, i32 mip_levels, i32 kind, bool video_memory);
