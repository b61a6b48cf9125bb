// DirectDraw helpers: pixel-format descriptions, result texts and reports, creation
// of the DirectDraw object and of surfaces by kind.
#include "KVR_DirectDraw.h"

#include "KVR_FloatToInt.h"
#include "KVR_Report.h"
#include "Windows/Windows.h"

#include <cstring>

using namespace dx;

// ---------------------------------------------------------------------------
// Pixel formats

namespace {

// Length of the lowest run of one bits of a mask.
i32 MaskBits(u32 mask)
{
    // A zero mask has no one bit to find, so without this return the shift loop below would run
    // forever.
    if (!mask) return 0;
    while (!(mask & 1u)) mask >>= 1;
    i32 n = 0;
    // Counting stops at the first zero bit. For 0x07E0 the loop above shifts five times to 0x3F,
    // and this one then counts 6.
    while (mask & 1u) {
        ++n;
        mask >>= 1;
    }
    return n;
}

}  // namespace

// Classifies a DirectDraw format by its palette flags first and then by the lengths of its colour
// masks. Mask positions are not compared, just their lengths. A null pointer and every layout
// outside the tables below give KVR_PIXELFORMAT_NONE, so callers must be ready for that value.
i32 PixelFormatFromDDPF(const DDPIXELFORMAT* pf)
{
    if (!pf) return KVR_PIXELFORMAT_NONE;
    // This test comes before the mask work because a palette format may carry DDPF_RGB as well and
    // has zero masks, which would match no row below.
    if (pf->dwFlags & DDPF_PALETTEINDEXED8) return KVR_PIXELFORMAT_INDEX8;
    // 4-bit palettes have no engine format, and without DDPF_RGB the mask fields do not describe
    // red, green and blue.
    if ((pf->dwFlags & DDPF_PALETTEINDEXED4) || !(pf->dwFlags & DDPF_RGB)) return KVR_PIXELFORMAT_NONE;
    const i32 r = MaskBits(pf->dwRBitMask), g = MaskBits(pf->dwGBitMask), b = MaskBits(pf->dwBBitMask);
    // The alpha mask counts just when DDPF_ALPHAPIXELS is set; otherwise stale bits in that field
    // could turn an RGB555 surface into ARGB1555.
    const i32 a = (pf->dwFlags & DDPF_ALPHAPIXELS) ? MaskBits(pf->dwRGBAlphaBitMask) : 0;
    struct Row {
        i32 r, g, b, a;
        i32 format;
    };
    // Bits per channel in the order red, green, blue, alpha. The 5-5-5 layout appears twice and is
    // told apart by its alpha length alone, 0 or 1.
    static const Row rows[] = {
        {5, 6, 5, 0, KVR_PIXELFORMAT_RGB565},   {5, 5, 5, 0, KVR_PIXELFORMAT_RGB555},
        {5, 5, 5, 1, KVR_PIXELFORMAT_ARGB1555}, {3, 3, 2, 0, KVR_PIXELFORMAT_RGB332},
        {8, 8, 8, 8, KVR_PIXELFORMAT_ARGB8888}, {4, 4, 4, 4, KVR_PIXELFORMAT_ARGB4444},
    };
    // Three 8-bit channels without alpha fit two formats, so the masks cannot decide and the pixel
    // size must: 24 is packed, 32 has an unused byte. This is why the layout has no row in the
    // table above.
    if (r == 8 && g == 8 && b == 8 && a == 0) {
        if (pf->dwRGBBitCount == 24) return KVR_PIXELFORMAT_RGB888;
        if (pf->dwRGBBitCount == 32) return KVR_PIXELFORMAT_XRGB8888;
        return KVR_PIXELFORMAT_NONE;
    }
    // The four lengths must agree exactly. Masks 0xF800, 0x07E0 and 0x001F without alpha give 5,
    // 6, 5, 0 and so RGB565. The pixel size is not looked at here.
    for (const Row& row : rows)
        if (row.r == r && row.g == g && row.b == b && row.a == a) return row.format;
    return KVR_PIXELFORMAT_NONE;
}

// The reverse of PixelFormatFromDDPF: fills the caller's structure from a table and returns the
// same pointer, so that the call can stand inside an argument list, as in CreateSurfaceForFormat.
DDPIXELFORMAT* PixelFormatToDDPF(DDPIXELFORMAT* out, i32 format)
{
    struct Row {
        u32 flags, bits, r, g, b, a;
    };
    // The format number is the row index, so the rows must stay in the numeric order of the
    // KVR_PIXELFORMAT values. A new format needs its row at the matching place; if the count grows
    // without one, the last row is silently filled with zeros. The flags are written as raw
    // dwFlags bits.
    static const Row rows[KVR_PIXELFORMAT_COUNT] = {
        {0x60, 8, 0, 0, 0, 0},
        {0x40, 8, 0xE0, 0x1C, 0x03, 0},
        {0x40, 16, 0xF800, 0x07E0, 0x001F, 0},
        {0x40, 16, 0x7C00, 0x03E0, 0x001F, 0},
        {0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0},
        {0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0},
        {0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
        {0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
        {0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
    };
    // Clearing first leaves the fields not set below at zero, and DirectDraw expects dwSize to
    // hold the structure's size.
    std::memset(out, 0, sizeof *out);
    out->dwSize = sizeof *out;
    // An unknown format yields a structure with its size set and no flags, not a null pointer. The
    // lower bound matters because the number is signed and KVR_PIXELFORMAT_NONE may be passed in
    // from the function above.
    if (format < 0 || format >= KVR_PIXELFORMAT_COUNT) return out;
    const Row& row = rows[format];
    out->dwFlags = row.flags;
    out->dwRGBBitCount = row.bits;
    out->dwRBitMask = row.r;
    out->dwGBitMask = row.g;
    out->dwBBitMask = row.b;
    out->dwRGBAlphaBitMask = row.a;
    return out;
}

// ---------------------------------------------------------------------------
// Result texts

namespace {

// Pairs a result code with a text that is a string literal, so the pointers stay valid for the
// whole run and must not be freed.
struct ErrorText {
    HRESULT code;
    const char* text;
};

// Searched from the top by DirectXErrorText, so the order of rows affects just the search time as
// long as the codes differ. If two names share one value, the earlier row wins. The Direct3D rows
// give a symbolic name in place of a sentence.
const ErrorText k_error_texts[] = {
    {DD_OK, "No error."},
    {DDERR_UNSUPPORTED, "Action not supported."},
    {DDERR_GENERIC, "Generic failure."},
    {DDERR_OUTOFMEMORY, "DirectDraw does not have enough memory to perform the operation."},
    {DDERR_INVALIDPARAMS, "One or more of the parameters passed to the function are incorrect."},
    {DDERR_ALREADYINITIALIZED, "This object has been initialised already."},
    {DDERR_CANNOTATTACHSURFACE, "The surface cannot be attached to the requested surface."},
    {DDERR_CANNOTDETACHSURFACE, "The surface cannot be detached from the requested surface."},
    {DDERR_CURRENTLYNOTAVAIL, "Support for this operation is not available at the moment."},
    {DDERR_EXCEPTION, "An exception occurred while the operation was carried out."},
    {DDERR_HEIGHTALIGN, "The height of the rectangle is not a multiple of the required alignment."},
    {DDERR_INCOMPATIBLEPRIMARY, "The primary surface does not match the one that exists already."},
    {DDERR_INVALIDCAPS, "The capabilities given to the operation are not valid."},
    {DDERR_INVALIDCLIPLIST, "DirectDraw does not support the given clip list."},
    {DDERR_INVALIDMODE, "DirectDraw does not support the requested mode."},
    {DDERR_INVALIDOBJECT, "The object given to the operation is not a valid DirectDraw object."},
    {DDERR_INVALIDPIXELFORMAT, "The pixel format given to the operation is not valid."},
    {DDERR_INVALIDRECT, "The rectangle given to the operation is not valid."},
    {DDERR_LOCKEDSURFACES, "The operation cannot proceed while surfaces are locked."},
    {DDERR_NO3D, "No 3D support is present."},
    {DDERR_NOALPHAHW,
     "Operation could not be carried out because there is no alpha accleration hardware present or available."},
    {DDERR_NOCLIPLIST, "No clip list is available."},
    {DDERR_NOCOLORCONVHW, "No colour conversion support is present or available."},
    {DDERR_NOCOOPERATIVELEVELSET, "The cooperative level has not been set yet."},
    {DDERR_NOCOLORKEY, "The surface has no colour key of that kind."},
    {DDERR_NOCOLORKEYHW, "No colour key support is present or available."},
    {DDERR_NOEXCLUSIVEMODE,
     "Operation requires the application to have exclusive mode but the application does not have exclusive "
     "mode."},
    {DDERR_NOFLIPHW, "Flipping visible surfaces is not supported."},
    {DDERR_NOGDI, "No GDI is present."},
    {DDERR_NOMIRRORHW, "Operation could not be carried out because there is no hardware present or available."},
    {DDERR_NOTFOUND, "Requested item was not found."},
    {DDERR_NOOVERLAYHW, "No overlay support is present or available."},
    {DDERR_NORASTEROPHW, "No support for the requested raster operation is present."},
    {DDERR_NOROTATIONHW, "No rotation support is present or available."},
    {DDERR_NOSTRETCHHW, "No stretching support is present or available."},
    {DDERR_NOT4BITCOLOR, "The operation needs a 4-bit palette-indexed surface."},
    {DDERR_NOT4BITCOLORINDEX, "The operation needs a 4-bit colour index palette."},
    {DDERR_NOT8BITCOLOR, "The operation needs an 8-bit palette-indexed surface."},
    {DDERR_NOTEXTUREHW, "No texture mapping support is present or available."},
    {DDERR_NOVSYNCHW, "No vertical blank synchronisation is present or available."},
    {DDERR_NOZBUFFERHW, "No z-buffer support is present or available."},
    {DDERR_NOZOVERLAYHW, "Overlay surfaces cannot be z-ordered here."},
    {DDERR_OUTOFCAPS, "The resources the operation needs are in use already."},
    {DDERR_OUTOFVIDEOMEMORY, "DirectDraw does not have enough memory to perform the operation."},
    {DDERR_OVERLAYCANTCLIP, "The overlay cannot be clipped."},
    {DDERR_OVERLAYCOLORKEYONLYONEACTIVE, "Can only have ony color key active at one time for overlays."},
    {DDERR_PALETTEBUSY, "The palette is in use by another thread."},
    {DDERR_COLORKEYNOTSET, "No source colour key has been set."},
    {DDERR_SURFACEALREADYATTACHED, "The surface is attached already."},
    {DDERR_SURFACEALREADYDEPENDENT, "The surface depends on the other one already."},
    {DDERR_SURFACEBUSY, "The surface is in use (locked or lent out) and cannot be reached now."},
    {DDERR_SURFACEISOBSCURED, "The surface is obscured and cannot be reached."},
    {DDERR_SURFACELOST,
     "Access to this surface is being refused because the surface memory is gone. The DirectDrawSurface object "
     "representing this surface should have Restore called on it."},
    {DDERR_SURFACENOTATTACHED, "The surface is not attached."},
    {DDERR_TOOBIGHEIGHT, "The requested height is too large."},
    {DDERR_TOOBIGSIZE, "The requested size is too large."},
    {DDERR_TOOBIGWIDTH, "The requested width is too large."},
    {DDERR_UNSUPPORTEDFORMAT, "The pixel format is not supported."},
    {DDERR_UNSUPPORTEDMASK, "The colour mask of the pixel format is not supported."},
    {DDERR_VERTICALBLANKINPROGRESS, "A vertical blank is in progress."},
    {DDERR_WASSTILLDRAWING,
     "Informs DirectDraw that the previous Blt which is transfering information to or from this Surface is "
     "incomplete."},
    {DDERR_XALIGN, "The rectangle is not horizontally aligned as required."},
    {DDERR_INVALIDDIRECTDRAWGUID, "The identifier given is not a known DirectDraw driver."},
    {DDERR_DIRECTDRAWALREADYCREATED, "A DirectDraw object for this driver exists already."},
    {DDERR_NODIRECTDRAWHW, "No DirectDraw hardware is present."},
    {DDERR_PRIMARYSURFACEALREADYEXISTS, "This process has a primary surface already."},
    {DDERR_NOEMULATION, "Software emulation is not available."},
    {DDERR_REGIONTOOSMALL, "The region given to the clipper is too small."},
    {DDERR_CLIPPERISUSINGHWND, "The clipper follows a window; a clip list cannot be set on it."},
    {DDERR_NOCLIPPERATTACHED, "No clipper is attached to the surface."},
    {DDERR_NOHWND, "No window has been given for the operation."},
    {DDERR_HWNDSUBCLASSED, "The window has been taken over by DirectDraw and cannot be used now."},
    {DDERR_HWNDALREADYSET, "The window of the cooperative level has been set already."},
    {DDERR_NOPALETTEATTACHED, "No palette is attached to the surface."},
    {DDERR_NOPALETTEHW, "No support for 16 or 256 colour palettes is present."},
    {DDERR_BLTFASTCANTCLIP, "A fast blit cannot be clipped."},
    {DDERR_NOBLTHW, "No blitting support is present."},
    {DDERR_NODDROPSHW, "No raster operation support is present."},
    {DDERR_OVERLAYNOTVISIBLE, "The overlay is hidden."},
    {DDERR_NOOVERLAYDEST, "The overlay has no destination yet."},
    {DDERR_INVALIDPOSITION, "The overlay position is not valid."},
    {DDERR_NOTAOVERLAYSURFACE, "The surface is not an overlay surface."},
    {DDERR_EXCLUSIVEMODEALREADYSET, "Another object holds exclusive mode already."},
    {DDERR_NOTFLIPPABLE, "The surface is not part of a flip chain."},
    {DDERR_CANTDUPLICATE, "Primary and implicitly created surfaces cannot be duplicated."},
    {DDERR_NOTLOCKED, "The surface is not locked."},
    {DDERR_CANTCREATEDC, "No device context can be made for the surface."},
    {DDERR_NODC, "No device context has been made for the surface."},
    {DDERR_WRONGMODE, "The surface was made in another display mode and cannot be restored."},
    {DDERR_IMPLICITLYCREATED, "The surface was made implicitly and cannot be restored alone."},
    {DDERR_NOTPALETTIZED, "The surface is not palette-indexed."},
    {D3DERR_BADMAJORVERSION, "D3DERR_BADMAJORVERSION"},
    {D3DERR_BADMINORVERSION, "D3DERR_BADMINORVERSION"},
    {D3DERR_EXECUTE_CREATE_FAILED, "D3DERR_EXECUTE_CREATE_FAILED"},
    {D3DERR_EXECUTE_DESTROY_FAILED, "D3DERR_EXECUTE_DESTROY_FAILED"},
    {D3DERR_EXECUTE_LOCK_FAILED, "D3DERR_EXECUTE_LOCK_FAILED"},
    {D3DERR_EXECUTE_UNLOCK_FAILED, "D3DERR_EXECUTE_UNLOCK_FAILED"},
    {D3DERR_EXECUTE_LOCKED, "D3DERR_EXECUTE_LOCKED"},
    {D3DERR_EXECUTE_NOT_LOCKED, "D3DERR_EXECUTE_NOT_LOCKED"},
    {D3DERR_EXECUTE_FAILED, "D3DERR_EXECUTE_FAILED"},
    {D3DERR_EXECUTE_CLIPPED_FAILED, "D3DERR_EXECUTE_CLIPPED_FAILED"},
    {D3DERR_TEXTURE_NO_SUPPORT, "D3DERR_TEXTURE_NO_SUPPORT"},
    {D3DERR_TEXTURE_CREATE_FAILED, "D3DERR_TEXTURE_CREATE_FAILED"},
    {D3DERR_TEXTURE_DESTROY_FAILED, "D3DERR_TEXTURE_DESTROY_FAILED"},
    {D3DERR_TEXTURE_LOCK_FAILED, "D3DERR_TEXTURE_LOCK_FAILED"},
    {D3DERR_TEXTURE_UNLOCK_FAILED, "D3DERR_TEXTURE_UNLOCK_FAILED"},
    {D3DERR_TEXTURE_LOAD_FAILED, "D3DERR_TEXTURE_LOAD_FAILED"},
    {D3DERR_TEXTURE_LOCKED, "D3DERR_TEXTURELOCKED"},
    {D3DERR_TEXTURE_NOT_LOCKED, "D3DERR_TEXTURE_NOT_LOCKED"},
    {D3DERR_MATRIX_CREATE_FAILED, "D3DERR_MATRIX_CREATE_FAILED"},
    {D3DERR_MATRIX_DESTROY_FAILED, "D3DERR_MATRIX_DESTROY_FAILED"},
    {D3DERR_MATRIX_SETDATA_FAILED, "D3DERR_MATRIX_SETDATA_FAILED"},
    {D3DERR_SETVIEWPORTDATA_FAILED, "D3DERR_SETVIEWPORTDATA_FAILED"},
    {D3DERR_MATERIAL_CREATE_FAILED, "D3DERR_MATERIAL_CREATE_FAILED"},
    {D3DERR_MATERIAL_DESTROY_FAILED, "D3DERR_MATERIAL_DESTROY_FAILED"},
    {D3DERR_MATERIAL_SETDATA_FAILED, "D3DERR_MATERIAL_SETDATA_FAILED"},
    {D3DERR_LIGHT_SET_FAILED, "D3DERR_LIGHT_SET_FAILED"},
};
// Adding or removing a row stops the build until this count is changed too, which guards against a
// row lost by accident.
static_assert(sizeof k_error_texts / sizeof k_error_texts[0] == 117, "117 result codes have texts");

}  // namespace

// Linear search, which is cheap enough for reporting but not meant for inner loops. The result is
// never null: a code outside the table gets the fallback text, so it can go straight into a "%s".
const char* DirectXErrorText(i32 code)
{
    for (const ErrorText& e : k_error_texts)
        if (e.code == code) return e.text;
    return "Unrecognized error value.";
}

// The label is passed as an argument and not as the format string, so a percent sign in it is
// printed as it stands.
void ReportDirectXError(const char* label, i32 code) { ReportError("%s : %s", label, DirectXErrorText(code)); }

void ReportDirectXWarning(const char* label, i32 code) { ReportWarning("%s : %s", label, DirectXErrorText(code)); }

// ---------------------------------------------------------------------------
// DirectDraw object

IDirectDraw7* CreateDirectDraw(const GUID* guid)
{
    // The module was loaded by the adapter enumeration; this takes and drops a
    // reference just to reach the entry point.
    win::HMODULE module = win::LoadLibraryA("DDRAW");
    // No reference was gained here, so there is none to give back.
    if (!module) return nullptr;
    // The entry point is reached by name and has no declaration to check against, so this
    // signature must agree with what the module exports under "DirectDrawCreateEx".
    typedef HRESULT (*CreateEx)(GUID*, void**, const IID&, IUnknown*);
    CreateEx create = reinterpret_cast<CreateEx>(win::GetProcAddress(module, "DirectDrawCreateEx"));
    void* made = nullptr;
    // Starts as a failure, so that a missing entry point takes the same path out as a failed
    // creation: the module is freed and null is returned.
    HRESULT r = DDERR_GENERIC;
    if (create) {
        // The entry point takes a non-const GUID, so it gets a local copy and the caller's stays
        // untouched. A null guid is handed on as null, which asks DirectDraw for the default
        // driver.
        GUID copy;
        if (guid) copy = *guid;
        r = create(guid ? &copy : nullptr, &made, IID_IDirectDraw7, nullptr);
    }
    // Done before the result is examined, so success and failure both balance the LoadLibraryA
    // above.
    win::FreeLibrary(module);
    // Both conditions are needed for a usable object. On success the caller owns the one reference
    // and has to Release it, as AddDisplayDevice does.
    if (r != DD_OK || !made) return nullptr;
    return static_cast<IDirectDraw7*>(made);
}

// ---------------------------------------------------------------------------
// Rectangles

RECT* RectToRECT(const KVR_ScreenRect& rect, RECT* out)
{
    // Fills the caller's RECT, which holds edges and not sizes, and returns it so that the call
    // can be used as an argument.
    out->left = KVR_FloatToInt(rect.x);
    out->top = KVR_FloatToInt(rect.y);
    // The sum is formed in floating point and converted once. With x 0.5 and width 0.5 the
    // converted value is 1.0; converting the two halves separately could give another edge, and
    // rectangles that touch could then gap or overlap by a pixel.
    out->right = KVR_FloatToInt(rect.x + rect.width);
    out->bottom = KVR_FloatToInt(rect.y + rect.height);
    return out;
}

// ---------------------------------------------------------------------------
// Surfaces by kind

IDirectDrawSurface7* CreateSurface(IDirectDraw7* dd, const char*, const DDPIXELFORMAT* pf, i32 width, i32 height,
                                   i32 mip_levels, i32 kind, bool video_memory)
{
    // The description is built in three steps: capabilities by kind, then size and format for the
    // kinds that take them, then the call. The flags tell DirectDraw which fields to read, so each
    // field filled in below needs its DDSD flag alongside.
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    // Used by the off-screen and z-buffer kinds. The primary, system, local and non-local kinds
    // fix their memory themselves and ignore video_memory.
    const u32 memory = video_memory ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY;
    // A reference into the description, so the assignments in the switch write straight to the
    // structure that is passed on.
    u32& caps = desc.ddsCaps.dwCaps;
    switch (kind) {
    case KVR_SURFACE_PRIMARY: caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY; break;
    case KVR_SURFACE_PRIMARY_FLIP_CHAIN:
        // A flipping primary must be declared complex, because DirectDraw creates the back buffer
        // together with it. The count of 1 means one front and one back buffer; the back buffer is
        // then reached through the returned front surface.
        caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
        desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc.dwBackBufferCount = 1;
        break;
    // The surface can serve as a 3D render target just when it lies in video memory.
    case KVR_SURFACE_OFFSCREEN: caps = DDSCAPS_OFFSCREENPLAIN | memory | (video_memory ? DDSCAPS_3DDEVICE : 0u); break;
    case KVR_SURFACE_ZBUFFER: caps = DDSCAPS_ZBUFFER | memory; break;
    case KVR_SURFACE_SYSTEM_MEMORY: caps = DDSCAPS_SYSTEMMEMORY; break;
    case KVR_SURFACE_LOCAL_VIDEO: caps = DDSCAPS_LOCALVIDMEM | DDSCAPS_VIDEOMEMORY; break;
    case KVR_SURFACE_NONLOCAL_VIDEO: caps = DDSCAPS_NONLOCALVIDMEM | DDSCAPS_VIDEOMEMORY; break;
    case KVR_SURFACE_TEXTURE:
        caps = DDSCAPS_TEXTURE;
        // Instead of a fixed place in video memory, the texture is handed to the texture manager,
        // which moves it in and out as needed. Without video_memory no memory flag is given at
        // all.
        if (video_memory) desc.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
        // A level count of 0 or 1 means a plain texture. From 2 on the levels form a complex
        // surface, so 4 asks for the top image and three smaller ones. The assignment replaces
        // dwCaps but leaves the manage flag in dwCaps2 alone.
        if (mip_levels >= 2) {
            caps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
            desc.dwFlags |= DDSD_MIPMAPCOUNT;
            desc.dwMipMapCount = static_cast<u32>(mip_levels);
        }
        break;
    // An unknown kind is reported and refused before DirectDraw is called.
    default: ReportError("Create surface"); return nullptr;
    }
    // A primary surface takes its size and format from the current display mode, and DirectDraw
    // rejects a description that states them. For those two kinds width, height and pf are
    // therefore ignored.
    if (kind != KVR_SURFACE_PRIMARY && kind != KVR_SURFACE_PRIMARY_FLIP_CHAIN) {
        desc.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
        desc.dwWidth = static_cast<u32>(width);
        desc.dwHeight = static_cast<u32>(height);
        // Without a format the field stays unflagged and the choice is left to DirectDraw.
        if (pf) {
            desc.dwFlags |= DDSD_PIXELFORMAT;
            desc.ddpfPixelFormat = *pf;
        }
    }
    IDirectDrawSurface7* surface = nullptr;
    const HRESULT r = dd->CreateSurface(&desc, &surface, nullptr);
    // A failure is reported with its text and ends in null, so callers need just a null test. On
    // success the caller owns the surface's reference.
    if (r != DD_OK || !surface) {
        ReportDirectXError("Create surface", r);
        if (surface) surface->Release();
        return nullptr;
    }
    return surface;
}

IDirectDrawSurface7* CreateSurfaceForFormat(IDirectDraw7* dd, const char* label, i32 format, i32 width, i32 height,
                                            i32 mip_levels, i32 kind, bool video_memory)
{
    // A local is enough, since CreateSurface copies the format into its own description before
    // using it. An out-of-range format still arrives as a non-null, empty description.
    DDPIXELFORMAT pf;
    return CreateSurface(dd, label, PixelFormatToDDPF(&pf, format), width, height, mip_levels, kind, video_memory);
}
