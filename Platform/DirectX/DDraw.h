// DirectDraw-style services on the CPU: the DirectDraw object, surfaces, palettes,
// clippers, colour control, display adapters and modes, and presentation.
#pragma once

#include "DirectX/DXCommon.h"
#include "KVR_PixelFormat.h"

#include <string>
#include <vector>

namespace dx {

class IDirectDrawPalette;
class IDirectDrawClipper;
class IDirectDrawColorControl;
class Adapter;
struct SurfaceStore;

// ---------------------------------------------------------------------------
// Flags and records

// Cooperative levels.
constexpr u32 DDSCL_FULLSCREEN = 0x1;
constexpr u32 DDSCL_ALLOWREBOOT = 0x2;
constexpr u32 DDSCL_NOWINDOWCHANGES = 0x4;
constexpr u32 DDSCL_NORMAL = 0x8;
constexpr u32 DDSCL_EXCLUSIVE = 0x10;
constexpr u32 DDSCL_SETFOCUSWINDOW = 0x80;
constexpr u32 DDSCL_SETDEVICEWINDOW = 0x100;
constexpr u32 DDSCL_CREATEDEVICEWINDOW = 0x200;
constexpr u32 DDSCL_MULTITHREADED = 0x400;
constexpr u32 DDSCL_FPUSETUP = 0x800;
constexpr u32 DDSCL_FPUPRESERVE = 0x1000;

// Driver enumeration.
constexpr u32 DDENUM_ATTACHEDSECONDARYDEVICES = 0x1;
constexpr u32 DDENUM_DETACHEDSECONDARYDEVICES = 0x2;
constexpr u32 DDENUM_NONDISPLAYDEVICES = 0x4;

// Enumeration callbacks return one of these.
constexpr HRESULT DDENUMRET_CANCEL = 0;
constexpr HRESULT DDENUMRET_OK = 1;

// Surface enumeration (EnumSurfaces supports DDENUMSURFACES_DOESEXIST only).
constexpr u32 DDENUMSURFACES_ALL = 0x1;
constexpr u32 DDENUMSURFACES_MATCH = 0x2;
constexpr u32 DDENUMSURFACES_NOMATCH = 0x4;
constexpr u32 DDENUMSURFACES_CANBECREATED = 0x8;
constexpr u32 DDENUMSURFACES_DOESEXIST = 0x10;

// Blt.
constexpr u32 DDBLT_COLORFILL = 0x400;
constexpr u32 DDBLT_DDFX = 0x800;
constexpr u32 DDBLT_KEYSRC = 0x8000;
constexpr u32 DDBLT_KEYSRCOVERRIDE = 0x10000;
constexpr u32 DDBLT_WAIT = 0x1000000;

// Flip.
constexpr u32 DDFLIP_WAIT = 0x1;

// Lock.
constexpr u32 DDLOCK_WAIT = 0x1;
constexpr u32 DDLOCK_READONLY = 0x10;
constexpr u32 DDLOCK_WRITEONLY = 0x20;
constexpr u32 DDLOCK_NOSYSLOCK = 0x800;

// Colour keys.
constexpr u32 DDCKEY_DESTBLT = 0x2;
constexpr u32 DDCKEY_SRCBLT = 0x8;

// Palettes.
constexpr u32 DDPCAPS_8BIT = 0x4;
constexpr u32 DDPCAPS_ALLOW256 = 0x40;
constexpr u8 PC_NOCOLLAPSE = 0x4;

// Colour control.
constexpr u32 DDCOLOR_BRIGHTNESS = 0x1;
constexpr u32 DDCOLOR_CONTRAST = 0x2;
constexpr u32 DDCOLOR_HUE = 0x4;
constexpr u32 DDCOLOR_SATURATION = 0x8;
constexpr u32 DDCOLOR_SHARPNESS = 0x10;
constexpr u32 DDCOLOR_GAMMA = 0x20;
constexpr u32 DDCOLOR_COLORENABLE = 0x40;

// Driver capabilities.
constexpr u32 DDCAPS_3D = 0x1;
constexpr u32 DDCAPS_BLT = 0x40;
constexpr u32 DDCAPS_BLTSTRETCH = 0x200;
constexpr u32 DDCAPS_PALETTE = 0x8000;
constexpr u32 DDCAPS_COLORKEY = 0x400000;
constexpr u32 DDCAPS_BLTCOLORFILL = 0x4000000;
constexpr u32 DDCAPS2_COLORCONTROLPRIMARY = 0x40;
constexpr u32 DDCAPS2_PRIMARYGAMMA = 0x20000;
constexpr u32 DDCKEYCAPS_SRCBLT = 0x200;
constexpr u32 DDPCAPS_PRIMARYSURFACE = 0x10;

struct PALETTEENTRY {
    u8 peRed;
    u8 peGreen;
    u8 peBlue;
    u8 peFlags;
};

struct DDBLTFX {
    u32 dwSize;
    u32 dwDDFX;
    u32 dwFillColor;
    u32 dwFillDepth;
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};

struct DDCOLORCONTROL {
    u32 dwSize;
    u32 dwFlags;
    i32 lBrightness;
    i32 lContrast;
    i32 lHue;
    i32 lSaturation;
    i32 lSharpness;
    i32 lGamma;
    i32 lColorEnable;
    u32 dwReserved1;
};

// Driver capabilities record (380 bytes).
struct DDCAPS {
    u32 dwSize;
    u32 dwCaps;
    u32 dwCaps2;
    u32 dwCKeyCaps;
    u32 dwFXCaps;
    u32 dwFXAlphaCaps;
    u32 dwPalCaps;
    u32 dwSVCaps;
    u32 dwVidMemTotal;
    u32 dwVidMemFree;
    DDSCAPS2 ddsCaps;
    u32 dwReserved[81];
};
static_assert(sizeof(DDCAPS) == 380, "the capabilities record is 380 bytes");

struct DDDEVICEIDENTIFIER2 {
    char szDriver[512];
    char szDescription[512];
    i64 liDriverVersion;
    u32 dwVendorId;
    u32 dwDeviceId;
    u32 dwSubSysId;
    u32 dwRevision;
    GUID guidDeviceIdentifier;
    u32 dwWHQLLevel;
};

typedef BOOL (*LPDDENUMCALLBACKEXA)(GUID* guid, char* description, char* driver_name, void* context, HMONITOR monitor);
typedef HRESULT (*LPDDENUMMODESCALLBACK2)(DDSURFACEDESC2* desc, void* context);
// The surface is lent for the call only (no reference is added).
typedef HRESULT (*LPDDENUMSURFACESCALLBACK7)(IDirectDrawSurface7* surface, DDSURFACEDESC2* desc, void* context);

// ---------------------------------------------------------------------------
// Adapters

struct DisplayModeInfo {
    i32 width;
    i32 height;
    i32 bits;
};

// One adapter: an SDL display, or the virtual adapter when there is no display.
struct AdapterInfo {
    GUID guid;
    std::string description;
    std::string driver_name;
    i32 display_index;  // SDL display, -1 for the virtual adapter (monitor of display 0)
    bool primary;
    RECT desktop_rect;  // position and size on the desktop
    DisplayModeInfo desktop;
    std::vector<DisplayModeInfo> modes;  // classic modes that fit, then the desktop mode
    u32 vendor_id;
    u32 device_id;
};

// The adapters, found on first use (SDL displays, else the virtual adapter).
const std::vector<AdapterInfo>& Adapters();
// Replaces the adapter list (tests); an empty list returns to discovery.
void SetAdaptersForTesting(const std::vector<AdapterInfo>& adapters);
// The adapter with that identifier, the primary one for NULL; NULL when unknown.
const AdapterInfo* FindAdapter(const GUID* guid);
// The adapter of a monitor handle from the enumeration, or NULL.
const AdapterInfo* AdapterOfMonitor(HMONITOR monitor);

// ---------------------------------------------------------------------------
// Presentation

// The last picture shown on a primary surface: 0x00RRGGBB per pixel, palette and
// gamma applied, at the primary's (mode) size or the window's client size. count
// counts presentations; on_display tells that it also reached an SDL window.
struct PresentedPicture {
    i32 width = 0;
    i32 height = 0;
    std::vector<u32> pixels;
    u64 count = 0;
    HWND window = nullptr;
    bool on_display = false;
};
PresentedPicture LastPresented();

// ---------------------------------------------------------------------------
// Objects

// Drawing that a device has queued into a surface (its target or z-buffer) and not yet done.
class PendingDraws {
public:
    virtual void FinishDraws() = 0;

protected:
    ~PendingDraws() = default;
};

class IDirectDrawPalette : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;
    HRESULT GetCaps(u32* caps);
    HRESULT GetEntries(u32 flags, u32 start, u32 count, PALETTEENTRY* entries);
    HRESULT SetEntries(u32 flags, u32 start, u32 count, const PALETTEENTRY* entries);

    // For the drawing code: the 256 entries and a counter bumped by every change.
    const PALETTEENTRY* Entries() const { return m_entries; }
    u64 Version() const { return m_version; }

private:
    friend class IDirectDraw7;
    explicit IDirectDrawPalette(u32 caps);
    u32 m_caps;
    PALETTEENTRY m_entries[256];
    u64 m_version = 1;
};

class IDirectDrawClipper : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;
    HRESULT SetHWnd(u32 flags, HWND window);
    HRESULT GetHWnd(HWND* window);

private:
    friend class IDirectDraw7;
    IDirectDrawClipper() = default;
    HWND m_window = nullptr;
};

class IDirectDrawSurface7 : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;
    u32 AddRef() override;
    u32 Release() override;

    HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc);
    HRESULT GetPixelFormat(DDPIXELFORMAT* format);
    HRESULT GetCaps(DDSCAPS2* caps);
    // Pixels of the area (NULL: whole surface) in desc->lpSurface, pitch in lPitch.
    // A surface can be locked once at a time.
    HRESULT Lock(RECT* area, DDSURFACEDESC2* desc, u32 flags, void* event);
    HRESULT Unlock(RECT* area);
    // Colour fill (DDBLT_COLORFILL with fx->dwFillColor, a raw pixel value), copy and
    // stretch (nearest texel), with the source colour key (DDBLT_KEYSRC) or an
    // overriding one (DDBLT_KEYSRCOVERRIDE, fx->ddckSrcColorkey). NULL rectangles mean
    // the whole surface. Pixels are repacked between RGB layouts (palette indices
    // through the source palette); nothing is converted into palette indices or depths.
    HRESULT Blt(RECT* destination, IDirectDrawSurface7* source, RECT* source_area, u32 flags, DDBLTFX* fx);
    // Exchanges the pictures of the front buffer and its back buffer.
    HRESULT Flip(IDirectDrawSurface7* override_surface, u32 flags);
    // The attached surface with all of caps (a reference is added).
    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** out);
    // Attaches a z-buffer (the surface keeps a reference).
    HRESULT AddAttachedSurface(IDirectDrawSurface7* surface);
    HRESULT DeleteAttachedSurface(u32 flags, IDirectDrawSurface7* surface);
    HRESULT GetDC(HDC* dc);
    HRESULT ReleaseDC(HDC dc);
    HRESULT SetColorKey(u32 flags, DDCOLORKEY* key);
    HRESULT GetColorKey(u32 flags, DDCOLORKEY* key);
    HRESULT SetPalette(IDirectDrawPalette* palette);
    HRESULT GetPalette(IDirectDrawPalette** palette);
    HRESULT SetClipper(IDirectDrawClipper* clipper);
    HRESULT GetClipper(IDirectDrawClipper** clipper);
    HRESULT IsLost();
    HRESULT Restore();

    // --- Raw storage, for the drawing code (no reference counting, no checks) ---
    // The picture moves on Flip: read these again rather than keep them. Pixels has queued
    // drawing into the surface done first; RawPixels, for the device that queues it, does not.
    u8* Pixels() const;
    u8* RawPixels() const;
    i32 Width() const { return m_width; }
    i32 Height() const { return m_height; }
    i32 Pitch() const;
    // The engine's format of the pixels; KVR_PIXELFORMAT_NONE for z-buffers and other layouts.
    KVR_PixelFormat Format() const { return m_format; }
    i32 BitsPerPixel() const { return static_cast<i32>(m_pixel_format.dwRGBBitCount); }
    i32 BytesPerPixel() const { return (BitsPerPixel() + 7) / 8; }
    const DDPIXELFORMAT& PixelFormat() const { return m_pixel_format; }
    u32 Caps() const { return m_caps.dwCaps; }
    u32 Caps2() const { return m_caps.dwCaps2; }
    IDirectDrawPalette* Palette() const { return m_palette; }
    bool HasSourceKey() const { return m_has_source_key; }
    DDCOLORKEY SourceKey() const { return m_source_key; }
    IDirectDrawSurface7* ZBuffer() const { return m_z_buffer; }
    // The next smaller level of a mip chain, NULL at the last level.
    IDirectDrawSurface7* NextMipLevel() const { return m_next_mip; }
    i32 MipLevel() const { return m_mip_level; }
    bool Lost() const { return m_lost; }
    bool Locked() const { return m_locked; }
    IDirectDraw7* Owner() const { return m_owner; }
    // Bumped whenever the picture may have changed (unlock, blit, flip, restore, DC).
    u64 ContentVersion() const { return m_content_version; }
    void MarkChanged() { ++m_content_version; }

    // --- Queued drawing ---
    // A device that queues drawing into the surface notes itself (a device noted before finishes
    // its own first); whatever reads, writes, moves or frees the pixels has it finish first.
    void NotePendingDraws(PendingDraws* device);
    void ForgetPendingDraws(PendingDraws* device);  // the device has finished
    void FinishPendingDraws() const
    {
        if (m_pending) m_pending->FinishDraws();
    }
    // For a device about to write the surface: what another device queued into it goes first.
    void FinishOtherPendingDraws(const PendingDraws* device) const
    {
        if (m_pending && m_pending != device) m_pending->FinishDraws();
    }

    // --- Test hooks ---
    // Makes the surface lost, as when its memory is taken away.
    void LoseForTesting()
    {
        FinishPendingDraws();
        m_lost = true;
    }

private:
    friend class IDirectDraw7;
    friend class IDirectDrawColorControl;
    IDirectDrawSurface7(IDirectDraw7* owner, const DDSCAPS2& caps, const DDPIXELFORMAT& format, i32 width, i32 height);
    ~IDirectDrawSurface7() override;
    bool IsPrimary() const { return (m_caps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0; }
    void FillDesc(DDSURFACEDESC2* desc) const;
    void Presented();

    IDirectDraw7* m_owner;
    DDSCAPS2 m_caps;
    DDPIXELFORMAT m_pixel_format;
    KVR_PixelFormat m_format;
    i32 m_width;
    i32 m_height;
    SurfaceStore* m_store;
    bool m_locked = false;
    bool m_in_dc = false;
    bool m_lost = false;
    bool m_has_source_key = false;
    bool m_has_dest_key = false;
    DDCOLORKEY m_source_key{0, 0};
    DDCOLORKEY m_dest_key{0, 0};
    IDirectDrawPalette* m_palette = nullptr;
    IDirectDrawClipper* m_clipper = nullptr;
    IDirectDrawSurface7* m_back = nullptr;   // flip chain: the back buffer (primary only)
    IDirectDrawSurface7* m_front = nullptr;  // flip chain: the front buffer (back buffer only)
    IDirectDrawSurface7* m_z_buffer = nullptr;
    IDirectDrawSurface7* m_next_mip = nullptr;
    i32 m_mip_level = 0;
    bool m_implicit = false;
    IDirectDrawColorControl* m_colour_control = nullptr;
    void* m_dc = nullptr;
    u64 m_content_version = 1;
    PendingDraws* m_pending = nullptr;
};

// Colour control of a primary surface; shares the surface's reference count.
class IDirectDrawColorControl : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;
    u32 AddRef() override;
    u32 Release() override;
    HRESULT GetColorControls(DDCOLORCONTROL* controls);
    HRESULT SetColorControls(DDCOLORCONTROL* controls);

private:
    friend class IDirectDrawSurface7;
    explicit IDirectDrawColorControl(IDirectDrawSurface7* surface) : m_surface(surface) {}
    IDirectDrawSurface7* m_surface;
};

class IDirectDraw7 : public IUnknown {
public:
    // IID_IDirectDraw7 or IID_IDirect3D7 (made by CreateDirect3D).
    HRESULT QueryInterface(const IID& iid, void** out) override;

    HRESULT SetCooperativeLevel(HWND window, u32 flags);
    HRESULT TestCooperativeLevel();
    // Emulated: any mode the adapter lists (8, 16 or 32 bits), refresh 0 or as listed.
    HRESULT SetDisplayMode(u32 width, u32 height, u32 bits, u32 refresh, u32 flags);
    HRESULT RestoreDisplayMode();
    HRESULT GetDisplayMode(DDSURFACEDESC2* desc);
    HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, IUnknown* outer);
    HRESULT CreateClipper(u32 flags, IDirectDrawClipper** out, IUnknown* outer);
    HRESULT CreatePalette(u32 flags, PALETTEENTRY* entries, IDirectDrawPalette** out, IUnknown* outer);
    HRESULT FlipToGDISurface();
    HRESULT RestoreAllSurfaces();
    HRESULT EnumSurfaces(u32 flags, DDSURFACEDESC2* desc, void* context, LPDDENUMSURFACESCALLBACK7 callback);
    HRESULT GetCaps(DDCAPS* hardware, DDCAPS* emulation);
    HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER2* identifier, u32 flags);
    HRESULT EnumDisplayModes(u32 flags, DDSURFACEDESC2* desc, void* context, LPDDENUMMODESCALLBACK2 callback);

    // --- State, for the Direct3D-style half and tests ---
    const AdapterInfo& AdapterRecord() const { return m_adapter; }
    HWND Window() const { return m_window; }
    u32 CooperativeFlags() const { return m_coop_flags; }
    DisplayModeInfo CurrentMode() const;
    i32 Gamma() const { return m_gamma; }
    i32 LiveSurfaceCount() const { return static_cast<i32>(m_surfaces.size()); }

private:
    friend class IDirectDrawSurface7;
    friend class IDirectDrawColorControl;
    friend HRESULT DirectDrawCreateEx(GUID*, void**, const IID&, IUnknown*);
    explicit IDirectDraw7(const AdapterInfo& adapter);
    ~IDirectDraw7() override;
    HRESULT NewSurface(const DDSCAPS2& caps, const DDPIXELFORMAT& format, i32 width, i32 height,
                       IDirectDrawSurface7** out);
    void Forget(IDirectDrawSurface7* surface);
    void LosePrimaries();
    // Presentation (DDrawPresent.cpp): shows the primary, or in a window the part
    // of the desktop primary under the window's client area.
    void Present(IDirectDrawSurface7* primary);
    void ReleasePresenter();
    bool PrimaryFormat(DDPIXELFORMAT* format, i32* width, i32* height) const;

    AdapterInfo m_adapter;
    HWND m_window = nullptr;
    u32 m_coop_flags = 0;
    bool m_mode_set = false;
    DisplayModeInfo m_mode{0, 0, 0};
    i32 m_gamma = 251;
    std::vector<IDirectDrawSurface7*> m_surfaces;  // live surfaces (not referenced)
    void* m_presenter = nullptr;
};

// ---------------------------------------------------------------------------
// Entry points of the module "DDRAW"

// Calls back once for the default driver (NULL identifier, no monitor), then, with
// DDENUM_ATTACHEDSECONDARYDEVICES, once per adapter with its identifier and monitor
// (win::MonitorFromDisplayIndex of its display; display 0 for the virtual adapter),
// until the callback returns 0.
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, void* context, u32 flags);
// A DirectDraw object for the adapter (NULL: the primary one), as IID_IDirectDraw7.
HRESULT DirectDrawCreateEx(GUID* guid, void** out, const IID& iid, IUnknown* outer);
// Registers the module "DDRAW" with both entry points in the Windows-style layer.
void RegisterDDrawModule();

// Pixel-format description of an engine format (FourCC 0); size only for others.
DDPIXELFORMAT DescribeFormat(KVR_PixelFormat format);
// The engine format of a description, KVR_PIXELFORMAT_NONE when there is none.
KVR_PixelFormat FormatOfDescription(const DDPIXELFORMAT& format);

}  // namespace dx
