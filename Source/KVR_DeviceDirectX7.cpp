// The DirectX 7 device's set-up on an adapter, its modes and surfaces, texture-format
// choice, the frame's beginning and end, presentation, and release, restore and eviction.
#include "KVR_DeviceDirectX7.h"

#include <cmath>
#include <cstring>

#include "KVR_Camera.h"
#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_DirectDraw.h"
#include "KVR_DisplayDevice.h"
#include "KVR_EngineSettings.h"
#include "KVR_FloatToInt.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Texture.h"
#include "KVR_VertexLightingGroup.h"
#include "KVR_Workspace.h"

using namespace dx;

namespace {

// Null while there is no engine. SetCooperativeLevel fails on that, while ClientOrigin then leaves
// its point at 0,0.
HWND MainWindow() { return g_graphics_engine ? static_cast<HWND>(g_graphics_engine->m_window) : nullptr; }

// A null adapter counts as having no 3D. The answer gates the z-buffer, the Direct3D device and
// the texture formats, so an adapter without 3D still goes through SetMode, with only its 2D
// surfaces.
bool Supports3D(const KVR_DisplayDevice* adapter) { return adapter && (adapter->m_3d_16 || adapter->m_3d_32); }

// Gives up one reference and clears the pointer, so a second call does nothing. The release
// methods depend on this to run over a device that was only partly built.
template <class T>
void ReleaseInterface(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

// Preference lists of the texture formats per texture detail level.
struct FormatPreferences {
    // Points into the static tables of PreferencesFor, so the struct may be copied and kept
    // without owning anything. The tables have no end marker, hence the counts.
    const i32* opaque;
    i32 opaque_count;
    const i32* alpha;
    i32 alpha_count;
};

// Within a list, earlier entries rank higher. Levels 0 and 1 share the low lists, 4 takes the high
// ones, and every other value, negative or too large included, falls to the middle lists.
FormatPreferences PreferencesFor(i32 detail)
{
    static const i32 low_opaque[] = {1, 2, 3, 4, 5};
    static const i32 low_alpha[] = {6};
    static const i32 high_opaque[] = {4, 5, 2, 3};
    static const i32 high_alpha[] = {8, 6, 7};
    static const i32 mid_opaque[] = {2, 3, 4, 5, 1};
    static const i32 mid_alpha[] = {6, 7, 8};
    if (detail == 0 || detail == 1) return {low_opaque, 5, low_alpha, 1};
    if (detail == 4) return {high_opaque, 4, high_alpha, 3};
    return {mid_opaque, 5, mid_alpha, 3};
}

// A later offer replaces the chosen format only when it ranks higher in the list.
void Consider(i32 offered, const i32* list, i32 count, i32* chosen)
{
    // Whichever of the two formats is met first wins. With the list 2, 3, 4, 5, 1 and 4 chosen, an
    // offer of 3 is met at index 1 and replaces it, while an offer of 5 stops at index 2, where
    // the scan meets the 4. A format that is not in the list changes nothing.
    for (i32 i = 0; i < count; ++i) {
        if (list[i] == offered) {
            *chosen = offered;
            return;
        }
        if (list[i] == *chosen) return;
    }
}

struct FormatChoice {
    FormatPreferences preferences;
    // Stays at NONE when the card offers nothing from the list, which ChooseTextureFormats tests
    // after the enumeration.
    i32 opaque = KVR_PIXELFORMAT_NONE;
    i32 alpha = KVR_PIXELFORMAT_NONE;
};

// Called by Direct3D for each texture format the device supports, with the caller's FormatChoice
// as context. The order of the offers is the driver's, so the enumeration is let run to its end: a
// better-ranked format may still come.
HRESULT OfferTextureFormat(DDPIXELFORMAT* pf, void* context)
{
    FormatChoice* choice = static_cast<FormatChoice*>(context);
    const i32 f = PixelFormatFromDDPF(pf);
    const FormatPreferences& p = choice->preferences;
    Consider(f, p.opaque, p.opaque_count, &choice->opaque);
    Consider(f, p.alpha, p.alpha_count, &choice->alpha);
    return DDENUMRET_OK;
}

struct ZFormatSearch {
    // Has no meaningful contents until found is true.
    DDPIXELFORMAT format;
    bool found = false;
};

// Takes the first format whose flags are exactly DDPF_ZBUFFER. A depth format that also carries
// stencil bits has a further flag set and is passed over.
HRESULT TakeZBufferFormat(DDPIXELFORMAT* pf, void* context)
{
    ZFormatSearch* search = static_cast<ZFormatSearch*>(context);
    if (pf->dwFlags != DDPF_ZBUFFER) return DDENUMRET_OK;
    // Copied by value, as the search outlives the callback's pointer and the format is used later
    // to create the surface.
    search->format = *pf;
    search->found = true;
    // Ends the enumeration, so the first match stands and depths are not compared.
    return DDENUMRET_CANCEL;
}

HRESULT CountSurface(IDirectDrawSurface7*, DDSURFACEDESC2*, void* context)
{
    ++*static_cast<i32*>(context);
    return DDENUMRET_OK;
}

}  // namespace

// False for a timeout or a failed wait, after which the caller must not call ReleaseMutex. Both
// the presentation and the cursor code decide by this whether they may go on.
bool KVR_OwnsMutexAfterWait(win::DWORD waitResult)
{
    // An abandoned mutex is handed over to the waiter, who owns it as after a plain wait.
    return waitResult == win::WAIT_OBJECT_0 || waitResult == win::WAIT_ABANDONED;
}

// ==================================================================== lifetime

KVR_DeviceDirectX7::KVR_DeviceDirectX7(i32 head) : KVR_Device(head)
{
    m_lighting_functions[0] = ComputeVertexColoursAmbient;
    m_lighting_functions[1] = ComputeVertexColoursDiffuse;
    m_lighting_functions[2] = ComputeVertexColoursSpecular;
    // This is a global, not a member, so constructing the device of any head sets the key for all
    // of them.
    g_colour_key = KVR_Colour::KeyBlue;
}

// The release has to run here, while this class's members still exist; the base destructor could
// no longer reach them.
KVR_DeviceDirectX7::~KVR_DeviceDirectX7() { Release(); }

// Gets as far as DirectDraw, Direct3D and the workspace; the surfaces and the rendering device
// come later, with SetMode. Returns 0 on success and 1 on failure. What was made before a failure
// stays in the members until Release drops it.
i32 KVR_DeviceDirectX7::Initialise()
{
    KVR_DisplayDevice* adapter = GetDisplayDevice();
    if (!adapter) {
        ReportError("KVR_DeviceDirectX7: no display device, device index=%d", m_head);
        return 1;
    }
    GUID guid;
    // An adapter without a GUID is passed on as a null pointer, DirectDraw's way of naming the
    // active display driver.
    if (adapter->m_guid) std::memcpy(&guid, adapter->m_guid, sizeof guid);
    m_direct_draw = CreateDirectDraw(adapter->m_guid ? &guid : nullptr);
    if (!m_direct_draw) return 1;
    void* d3d = nullptr;
    const HRESULT r = m_direct_draw->QueryInterface(IID_IDirect3D7, &d3d);
    if (r != DD_OK || !d3d) {
        ReportError("DirectX7 not available");
        // A query that succeeds but yields no interface is reported as a generic error, since
        // DD_OK would describe no failure.
        ReportDirectXError("Query IID_IDirect3D7", r != DD_OK ? r : DDERR_GENERIC);
        return 1;
    }
    m_direct3d = static_cast<IDirect3D7*>(d3d);
    if (SetCooperativeLevel() != 0) return 1;
    KVR_WorkspaceDirectX7* workspace = new KVR_WorkspaceDirectX7;
    workspace->m_d3d = m_direct3d;
    // The workspace holds its own copy of the device pointer. CreateDevice and ReleaseDevice must
    // keep it in step with this object's.
    workspace->m_d3d_device = m_d3d_device;
    m_workspace = workspace;
    return 0;
}

// Has to precede the creation of surfaces, which DirectDraw refuses until a cooperative level is
// set. Initialise calls it once, and Reactivate calls it again.
i32 KVR_DeviceDirectX7::SetCooperativeLevel()
{
    HWND window = MainWindow();
    if (!window || !m_direct_draw) return 1;
    u32 flags = m_full_screen ? (DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) : DDSCL_NORMAL;
    // Heads other than 0 name the engine's window as the focus window and have DirectDraw create a
    // device window for them.
    if (m_head != 0) flags |= DDSCL_CREATEDEVICEWINDOW | DDSCL_SETFOCUSWINDOW;
    // FPUPRESERVE makes Direct3D respect the caller's FPU control word, which the cursor code
    // changes for its rounding. MULTITHREADED makes Direct3D guard its calls against other
    // threads.
    flags |= DDSCL_FPUPRESERVE | DDSCL_MULTITHREADED;
    const HRESULT r = m_direct_draw->SetCooperativeLevel(window, flags);
    if (r != DD_OK) {
        ReportError("SetCooperativeLevel problem, device index=%d", m_head);
        ReportDirectXError("SetCooperativeLevel", r);
        return 1;
    }
    return 0;
}

// The order of the steps matters. The back buffer takes its format from the primary or belongs to
// its flip chain, the device renders into the back buffer, and the scratch surface is tested by a
// blit from it. The first failure ends the sequence with a non-zero result.
i32 KVR_DeviceDirectX7::SetMode(KVR_DisplayMode* mode)
{
    KVR_Device::SetMode(mode);
    KVR_DisplayDevice* adapter = GetDisplayDevice();
    if (!adapter || !m_direct_draw) {
        ReportError("KVR_DeviceDirectX7::SetMode: no display device, device index=%d", m_head);
        return 1;
    }
    const i32 r = CreatePrimarySurface();
    if (r != 0) return r;
    if (CreateBackBuffers() != 0) {
        ReportError("Couldn't create offscreen buffers");
        return 1;
    }
    if (Supports3D(adapter)) {
        const i32 d = CreateDevice();
        if (d != 0) return d;
    }
    // A new surface has undefined contents, so the back buffer is blacked out before anything is
    // copied from it or shown.
    const KVR_ScreenRect whole{0.0f, 0.0f, m_width, m_height};
    DrawRectangle(&whole, &KVR_Colour::Black);
    // Besides making the surface, this settles which kind of memory the cursor surfaces use from
    // here on.
    if (AllocateScratchSurface() != 0) {
        ReportError("Could not determine a cursor surface type.");
        return 1;
    }
    return 0;
}

// Leaves behind the primary surface, its pixel format, the colour control where there is one and,
// in a window, the clipper. Everything is stored in members as it is made, so ReleasePrimary can
// undo a partial result.
i32 KVR_DeviceDirectX7::CreatePrimarySurface()
{
    HWND window = MainWindow();
    if (m_full_screen) {
        if (!m_display_mode) {
            ReportError("KVR_DeviceDirectX7: no display mode, device index=%d", m_head);
            return 1;
        }
        // The mode is switched before the surface is made, because a primary surface takes its
        // size and format from the current mode. The first trailing zero leaves the refresh rate
        // to the driver, the second means no flags.
        const HRESULT r = m_direct_draw->SetDisplayMode(static_cast<u32>(m_display_mode->m_width),
                                                        static_cast<u32>(m_display_mode->m_height),
                                                        static_cast<u32>(m_display_mode->m_bpp), 0, 0);
        if (r != DD_OK) {
            ReportDirectXError("Set display mode", r);
            return 1;
        }
        KVR_DisplayDevice* adapter = GetDisplayDevice();
        // For a secondary adapter the main window is spread over the whole desktop rectangle and
        // kept topmost: a desktop of 1024 by 768 gives a window of that size at 0,0.
        if (adapter && adapter->m_secondary && window) {
            RECT desktop{0, 0, 0, 0};
            win::GetWindowRect(win::GetDesktopWindow(), &desktop);
            win::SetWindowPos(window, win::HWND_TOPMOST, 0, 0, desktop.right - desktop.left,
                              desktop.bottom - desktop.top, 0);
        }
    } else {
        // Undoes a display mode that this DirectDraw object set earlier, so that the window lands
        // on the user's own desktop mode.
        m_direct_draw->RestoreDisplayMode();
    }
    // CreateBackBuffers and RefreshPresent test the same two flags. The three must agree, as an
    // attached back buffer and a flip both need a chain.
    const bool chain = m_full_screen && m_hardware;
    m_primary = ::CreateSurface(m_direct_draw, "primary", nullptr, 0, 0, 0,
                                chain ? KVR_SURFACE_PRIMARY_FLIP_CHAIN : KVR_SURFACE_PRIMARY, true);
    if (!m_primary) return 1;

    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    // DirectDraw rejects the structure unless its size is filled in.
    desc.dwSize = sizeof desc;
    const HRESULT d = m_primary->GetSurfaceDesc(&desc);
    if (d != DD_OK) {
        ReportDirectXError("GetSurfaceDesc", d);
        return 1;
    }
    // Kept for the offscreen back buffer and the cursor surfaces, which are created in this format
    // so that blits among them need no conversion.
    m_primary_pixel_format = desc.ddpfPixelFormat;
    m_back_buffer_format = PixelFormatFromDDPF(&m_primary_pixel_format);

    if (!m_full_screen) {
        // A window has to live with the desktop's depth, since no mode is set for it. An 8-bit
        // desktop is refused here; 16 bits is the least that passes.
        if (desc.ddpfPixelFormat.dwRGBBitCount < 16) {
            ReportError("Sorry, only 16 & 32 bits per pixel desktop modes are supported when using hardware "
                        "acceleration in a window.");
            return 1;
        }
        // In a window the primary surface is the whole desktop. The clipper, tied to the window
        // below, confines the blits to the part of the window that can be seen.
        HRESULT r = m_direct_draw->CreateClipper(0, &m_clipper, nullptr);
        if (r != DD_OK) {
            ReportDirectXError("ClipperCreate", r);
            return 1;
        }
        r = m_primary->SetClipper(m_clipper);
        if (r != DD_OK) {
            ReportDirectXError("ClipperSet", r);
            return 1;
        }
        r = m_clipper->SetHWnd(0, window);
        if (r != DD_OK) {
            ReportDirectXError("ClipperSetHWnd", r);
            return 1;
        }
    }
    void* control = nullptr;
    // Colour control is optional: without it the set-up still succeeds, and SetGamma does nothing.
    if (m_primary->QueryInterface(IID_IDirectDrawColorControl, &control) == DD_OK)
        m_colour_control = static_cast<IDirectDrawColorControl*>(control);
    return 0;
}

// Needs the primary surface. Its choice of device GUID is used twice, to enumerate z-buffer
// formats here and to create the device in CreateDevice, so that the depth format fits the device
// that will use it.
i32 KVR_DeviceDirectX7::CreateBackBuffers()
{
    m_device_guid = m_hardware ? &IID_IDirect3DHALDevice : &IID_IDirect3DRGBDevice;
    if (!m_direct_draw || !m_primary) return 1;
    if (m_full_screen && m_hardware) {
        // The back buffer already exists as part of the flip chain and is only looked up. The
        // lookup adds a reference, so ReleaseBackBuffers releases it just like one that was
        // created.
        DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
        const HRESULT r = m_primary->GetAttachedSurface(&caps, &m_back_buffer);
        if (r != DD_OK) {
            ReportDirectXError("GetAttachedSurface", r);
            m_back_buffer = nullptr;
            return 1;
        }
    } else {
        m_back_buffer = ::CreateSurface(m_direct_draw, "backbuffer", &m_primary_pixel_format, static_cast<i32>(m_width),
                                        static_cast<i32>(m_height), 0, KVR_SURFACE_OFFSCREEN, true);
    }
    if (!m_back_buffer) return 1;

    // The z-buffer must be attached before CreateDevice runs, because a Direct3D 7 device takes
    // its depth buffer from the render target it is created on.
    if (Supports3D(GetDisplayDevice())) {
        if (!m_direct3d) return 1;
        ZFormatSearch search;
        const HRESULT e = m_direct3d->EnumZBufferFormats(*m_device_guid, TakeZBufferFormat, &search);
        if (e != D3D_OK) {
            // Nothing was found to make a z-buffer of.
            ReportDirectXError("EnumZBufferFormats", e);
            return 1;
        }
        // The enumeration can succeed without offering a plain depth format, so success alone
        // doesn't mean that the format was filled in.
        if (!search.found) {
            ReportError("Couldn't find a suitable z-buffer format");
            return 1;
        }
        m_z_buffer = ::CreateSurface(m_direct_draw, "z-buffer", &search.format, static_cast<i32>(m_width),
                                     static_cast<i32>(m_height), 0, KVR_SURFACE_ZBUFFER, true);
        if (!m_z_buffer) {
            ReportError("Could not create z-buffer");
            return 1;
        }
        const HRESULT a = m_back_buffer->AddAttachedSurface(m_z_buffer);
        if (a != DD_OK) {
            ReportDirectXError("AttachZ", a);
            return 1;
        }
    }
    return 0;
}

// Needs the back buffer and the device GUID from CreateBackBuffers.
i32 KVR_DeviceDirectX7::CreateDevice()
{
    if (!m_direct3d || !m_back_buffer || !m_device_guid) return 1;
    const HRESULT r = m_direct3d->CreateDevice(*m_device_guid, m_back_buffer, &m_d3d_device);
    if (r != D3D_OK || !m_d3d_device) {
        m_d3d_device = nullptr;
        ReportDirectXError("CreateDevice", r != D3D_OK ? r : DDERR_GENERIC);
        return 1;
    }
    // The workspace was made in Initialise, before there was a device, and learns of it here.
    if (KVR_WorkspaceDirectX7* workspace = static_cast<KVR_WorkspaceDirectX7*>(m_workspace))
        workspace->m_d3d_device = m_d3d_device;
    // Starts the device with cleared clip status bits. If they can't be set the method fails, but
    // the device stays in its member for ReleaseDevice to drop.
    D3DCLIPSTATUS status;
    std::memset(&status, 0, sizeof status);
    status.dwFlags = D3DCLIPSTATUS_STATUS;
    status.dwStatus = 0;
    return m_d3d_device->SetClipStatus(&status) == D3D_OK ? 0 : 1;
}

// Comes after SetMode, since the formats can only be enumerated on an existing device. Without 3D
// there is nothing to set up, and that counts as success.
i32 KVR_DeviceDirectX7::InitialiseRendering()
{
    if (Supports3D(GetDisplayDevice())) {
        ChooseTextureFormats();
        m_texel_offset = GetTexelOffset();
        ResetRenderStates();
    }
    return 0;
}

// Stays false on an adapter without 3D, which has a back buffer but never gets a rendering device.
bool KVR_DeviceDirectX7::IsReady() { return m_back_buffer != nullptr && m_d3d_device != nullptr; }

// ==================================================================== texture formats

bool KVR_DeviceDirectX7::ChooseTextureFormats()
{
    if (!m_d3d_device) return false;
    const i32 old_opaque = m_opaque_format;
    const i32 old_alpha = m_alpha_format;
    KVR_GraphicsEngine* engine = g_graphics_engine;
    // The settings object takes precedence over the engine's own field. With no engine the level
    // is 2, which selects the middle lists.
    const i32 detail =
        engine ? (engine->m_settings ? engine->m_settings->m_texture_detail : engine->m_texture_detail) : 2;
    FormatChoice choice;
    choice.preferences = PreferencesFor(detail);
    const HRESULT r = m_d3d_device->EnumTextureFormats(OfferTextureFormat, &choice);
    if (r != D3D_OK) ReportDirectXError("EnumTextureFormats", r);
    // Stored even when the enumeration failed, in which case a format may be NONE.
    m_opaque_format = choice.opaque;
    m_alpha_format = choice.alpha;
    // Without an alpha format, textures that want one use the opaque format. When neither was
    // found both remain NONE and no warning is given.
    if (m_opaque_format != KVR_PIXELFORMAT_NONE && m_alpha_format == KVR_PIXELFORMAT_NONE) {
        ReportWarning("Graphics card does not support alpha channels\nVisual quality will be affected.");
        m_alpha_format = m_opaque_format;
    }
    // Tells whether either format differs from before the call, not whether a usable one was
    // found.
    return m_opaque_format != old_opaque || m_alpha_format != old_alpha;
}

// ==================================================================== frame

void KVR_DeviceDirectX7::BeginScene(KVR_Camera* camera)
{
    KVR_ASSERT(m_direct_draw);
    KVR_ASSERT(m_d3d_device);
    // Tested again because assertions may be compiled out. The method returns nothing, so the
    // failure is left in m_scene_result.
    if (!m_direct_draw || !m_d3d_device) {
        m_scene_result = DDERR_INVALIDOBJECT;
        return;
    }
    KVR_Device::BeginScene(camera);
    m_scene_result = m_d3d_device->BeginScene();
}

// The base class finishes first, while the Direct3D scene is still open, and its count is the
// result. InScene keeps a scene that never began from being ended.
i32 KVR_DeviceDirectX7::EndScene()
{
    const i32 count = KVR_Device::EndScene();
    if (m_d3d_device && m_d3d_device->InScene()) m_d3d_device->EndScene();
    return count;
}

void KVR_DeviceDirectX7::DrawRectangle(const KVR_ScreenRect* rect, const KVR_Colour* colour)
{
    if (!m_back_buffer || !rect || !colour) return;
    // The far edges are summed before truncation, so adjoining rectangles meet. One at 10.6 of
    // width 5.6 covers 10 up to 16, and its neighbour starting at 16.2 begins at 16.
    RECT d{KVR_TruncateToInt(rect->x), KVR_TruncateToInt(rect->y), KVR_TruncateToInt(rect->x + rect->width),
           KVR_TruncateToInt(rect->y + rect->height)};
    DDBLTFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dwFillColor = colour->ToPixel(m_back_buffer_format);
    const HRESULT r = m_back_buffer->Blt(&d, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    // A lost surface is restored, but the fill is not repeated in this call.
    if (r == DDERR_SURFACELOST) RestoreAllSurfaces();
}

void KVR_DeviceDirectX7::ClearZBuffer(const KVR_ScreenRect* rect)
{
    if (!m_d3d_device || !m_z_buffer || !rect) return;
    // These edges are rounded where DrawRectangle truncates: in the default rounding mode 10.6
    // becomes 11, and a half goes to the even neighbour, so 2.5 becomes 2. The depth written
    // below, 1.0, is the farthest.
    D3DRECT r{KVR_FloatToInt(std::nearbyint(rect->x)), KVR_FloatToInt(std::nearbyint(rect->y)),
              KVR_FloatToInt(std::nearbyint(rect->x + rect->width)),
              KVR_FloatToInt(std::nearbyint(rect->y + rect->height))};
    m_d3d_device->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
}

void KVR_DeviceDirectX7::SetGamma(f32 level)
{
    if (!m_colour_control) return;
    DDCOLORCONTROL controls;
    std::memset(&controls, 0, sizeof controls);
    controls.dwSize = sizeof controls;
    controls.dwFlags = DDCOLOR_GAMMA;
    // The added 1 keeps the value from reaching zero: level 0 gives 1 and level 0.5 gives 251.
    // Only the gamma flag is set, so the other zeroed controls are ignored.
    controls.lGamma = KVR_TruncateToInt(level * 500.0f + 1.0f);
    m_colour_control->SetColorControls(&controls);
}

// ==================================================================== presentation

win::POINT KVR_DeviceDirectX7::ClientOrigin()
{
    // Stays at 0,0 in full screen, where surface and screen coordinates agree. In a window it is
    // the client area's corner on the desktop, to be added to every rectangle aimed at the
    // primary.
    win::POINT origin{0, 0};
    HWND window = MainWindow();
    if (!m_full_screen && window) win::ClientToScreen(window, &origin);
    return origin;
}

// Draws the cursor into the back buffer, then presents it. DrawCursorOffscreen has let go of its
// own mutex by the time the onscreen one is taken, so the two are not nested here and can't
// deadlock with DrawCursor, which holds both.
void KVR_DeviceDirectX7::RefreshDisplay()
{
    DrawCursorOffscreen();
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    // After a second without the mutex this frame is simply not presented.
    if (!KVR_OwnsMutexAfterWait(win::WaitForSingleObject(engine->m_mutex_draw_cursor_onscreen, 1000))) return;
    RefreshPresent();
    if (!win::ReleaseMutex(engine->m_mutex_draw_cursor_onscreen))
        ReportError("ReleaseMutex problem: KVR_DeviceDirectX7::RefreshDisplay");
}

// Flips in full screen on hardware and copies otherwise. A 640 by 480 client area at 100,50 on the
// desktop is copied to 100,50 - 740,530. Returns the DirectDraw result, or 1 when a surface is
// missing.
i32 KVR_DeviceDirectX7::RefreshPresent()
{
    if (!m_primary || !m_back_buffer) return 1;
    if (m_full_screen && m_hardware) return m_primary->Flip(nullptr, DDFLIP_WAIT);
    RECT source{0, 0, static_cast<i32>(m_width), static_cast<i32>(m_height)};
    RECT destination = source;
    const win::POINT origin = ClientOrigin();
    destination.left += origin.x;
    destination.right += origin.x;
    destination.top += origin.y;
    destination.bottom += origin.y;
    return m_primary->Blt(&destination, m_back_buffer, &source, DDBLT_WAIT, nullptr);
}

// Brings the surface that GDI draws on to the front, as earlier flips may have left another one
// showing.
void KVR_DeviceDirectX7::FlipToGDISurface()
{
    if (m_direct_draw) m_direct_draw->FlipToGDISurface();
}

// ==================================================================== release, restore, evict

void KVR_DeviceDirectX7::ReleaseDevice()
{
    // Cleared first, so the workspace is not left with a pointer to a released device.
    if (KVR_WorkspaceDirectX7* workspace = static_cast<KVR_WorkspaceDirectX7*>(m_workspace))
        workspace->m_d3d_device = nullptr;
    ReleaseInterface(m_d3d_device);
}

void KVR_DeviceDirectX7::ReleaseBackBuffers()
{
    ReleaseInterface(m_z_buffer);
    ReleaseInterface(m_back_buffer);
}

void KVR_DeviceDirectX7::ReleasePrimary()
{
    ReleaseInterface(m_colour_control);
    ReleaseInterface(m_clipper);
    ReleaseInterface(m_primary);
}

// Clearing the image texture makes HoldsCursorImage false, so no cursor is drawn until SetCursor
// copies the image again. For an unchanged sprite that takes its force argument.
void KVR_DeviceDirectX7::ReleaseCursorSurfaces()
{
    ReleaseInterface(m_scratch_surface);
    ReleaseInterface(m_cursor_surface);
    m_cursor_image_texture = nullptr;
}

// Undoes SetMode from the top down: vertex buffers, then the device, then the surfaces it rendered
// into. DirectDraw, Direct3D and the workspace survive, ready for another mode.
void KVR_DeviceDirectX7::ReleaseSurfaces()
{
    if (m_workspace) m_workspace->ReleaseBuffers();
    ReleaseDevice();
    ReleaseBackBuffers();
    ReleasePrimary();
    ReleaseCursorSurfaces();
}

void KVR_DeviceDirectX7::Release()
{
    // Has to come first, as the eviction needs the Direct3D interface released further down.
    EvictAllTextures(true, true);
    // The workspace's vertex buffers go with the surfaces, before the workspace itself.
    ReleaseSurfaces();
    KVR_Device::Release();
    if (m_direct_draw) {
        // By now this device has given up its own surfaces, so a count above zero points to a
        // reference held elsewhere. It is reported, and the release goes on.
        i32 remaining = 0;
        m_direct_draw->EnumSurfaces(DDENUMSURFACES_ALL | DDENUMSURFACES_DOESEXIST, nullptr, &remaining, CountSurface);
        if (remaining > 0) ReportError("Not all DirectDraw surfaces have been released.");
    }
    // The objects obtained from DirectDraw go before DirectDraw itself.
    ReleaseInterface(m_palette);
    ReleaseInterface(m_direct3d);
    ReleaseInterface(m_direct_draw);
    if (m_head == 1) ResetPrimaryDisplayMode();
}

void KVR_DeviceDirectX7::ResetPrimaryDisplayMode()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    // Head 1's full-screen mode may have disturbed the primary's: a full-screen head 0 is put
    // through another mode and back into its own, in its own display state. A windowed head 0
    // shows on the desktop and is left alone. Either way head 0 stays as the engine made it,
    // and the engine as active as it was.
    KVR_Device* primary = engine->m_devices[0];
    if (!primary || !primary->m_full_screen || !primary->m_display_mode) return;
    const bool active = engine->m_active;
    // All the early returns lie above this line, so the flag is always put back at the end.
    engine->m_active = false;
    KVR_DisplayMode* mode = primary->m_display_mode;
    const i32 state = primary->m_display_state;
    // The detour must differ from the mode to be restored. A mode 640 wide goes through 800 by
    // 600, any other through 640 by 480.
    KVR_DisplayMode other = mode->m_width == 640 ? KVR_DisplayMode(800, 600, 16) : KVR_DisplayMode(640, 480, 16);
    KVR_DisplayMode same(mode->m_width, mode->m_height, mode->m_bpp);
    primary->ChangeMode(state, &other, true);
    primary->ChangeMode(state, &same, true);
    // The device must not keep pointing at the temporary records.
    primary->m_display_mode = mode;
    // The mode changes let the cursor's image go with the surfaces: it is taken again, as
    // after any other change of mode.
    primary->SetCursor(primary->m_cursor_sprite, true);
    engine->m_active = active;
}

// The first flag drops Direct3D's video memory copies of managed textures, which it reloads from
// system memory when needed. The second releases this head's textures through the engine. Release
// asks for both; the cursor code asks only for the first, to gain memory.
void KVR_DeviceDirectX7::EvictAllTextures(bool evictManaged, bool releaseAll)
{
    if (evictManaged && m_direct3d) {
        const HRESULT r = m_direct3d->EvictManagedTextures();
        if (r != D3D_OK) ReportDirectXError("EvictAllTextures(EvictManagedTextures)", r);
    }
    if (releaseAll && g_graphics_engine) g_graphics_engine->ReleaseDeviceTextures(m_head);
}

// Restoring gives lost surfaces their memory back but not their contents, so whatever they held
// must be drawn or copied again.
void KVR_DeviceDirectX7::RestoreAllSurfaces()
{
    if (m_direct3d) {
        const HRESULT r = m_direct3d->EvictManagedTextures();
        if (r != D3D_OK) ReportDirectXError("RestoreAllSurfaces(EvictManagedTextures)", r);
    }
    if (m_direct_draw) m_direct_draw->RestoreAllSurfaces();
}

// The cooperative level is set anew before the restore, since surfaces lost to another exclusive
// application can't come back without it.
void KVR_DeviceDirectX7::Reactivate()
{
    SetCooperativeLevel();
    RestoreAllSurfaces();
}

// Made on the first successful call and cached, so later changes to the engine's colours don't
// reach it. The device keeps ownership until Release; a failed attempt leaves null and is tried
// again next time.
IDirectDrawPalette* KVR_DeviceDirectX7::CreatePalette()
{
    if (m_palette) return m_palette;
    if (!m_direct_draw || !g_graphics_engine) return nullptr;
    const KVR_Colour* colours = g_graphics_engine->GetPalette();
    if (!colours) return nullptr;
    PALETTEENTRY entries[256];
    for (int i = 0; i < 256; ++i) {
        entries[i].peRed = static_cast<u8>(KVR_ComponentByte(colours[i].r));
        entries[i].peGreen = static_cast<u8>(KVR_ComponentByte(colours[i].g));
        entries[i].peBlue = static_cast<u8>(KVR_ComponentByte(colours[i].b));
        // Asks Windows to give the colour an entry of its own instead of matching it to one
        // already in the system palette.
        entries[i].peFlags = PC_NOCOLLAPSE;
    }
    // ALLOW256 lets all 256 entries be defined; without it DirectDraw keeps entries 0 and 255 for
    // black and white.
    const HRESULT r = m_direct_draw->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &m_palette, nullptr);
    if (r != DD_OK) {
        ReportDirectXError("PaletteCreate", r);
        m_palette = nullptr;
    }
    return m_palette;
}
