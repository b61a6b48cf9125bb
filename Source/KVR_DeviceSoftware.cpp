// The software device: DirectDraw set-up, surfaces and palette, the frame, presentation,
// the back-buffer blits and the cursor. Drawing and rasterizer state are in
// KVR_DeviceSoftwareDraw.cpp.
#include "KVR_DeviceSoftware.h"

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_set>

#include "KVR_AnimationChannel.h"
#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_DirectDraw.h"
#include "KVR_DisplayDevice.h"
#include "KVR_FloatToInt.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_Texture.h"
#include "KVR_TextureSoftware.h"
#include "KVR_VertexLightingGroup.h"
#include "KVR_Workspace.h"
#include "Windows/Windows.h"

// Set while DrawCursorOffscreen runs, through its CursorScope. DrawCursor returns at once when it
// is set, because both use the same scratch surface and cursor rectangle.
bool g_cursor_busy = false;

KVR_Device* KVR_MakeSoftwareDevice(i32 head) { return new (std::nothrow) KVR_DeviceSoftware(head); }

namespace {

// Holds the software devices that exist now: the constructor adds one and the destructor removes
// it. The set is allocated once and not freed, so a device destroyed during program exit can still
// remove itself.
std::unordered_set<const KVR_Device*>& LiveSoftwareDevices()
{
    static auto* live = new std::unordered_set<const KVR_Device*>;
    return *live;
}

win::HWND EngineWindow() { return g_graphics_engine ? static_cast<win::HWND>(g_graphics_engine->m_window) : nullptr; }

// Takes the pointer by reference and clears it after giving up one reference, so a second call on
// the same pointer does nothing.
template <typename T>
void ReleaseInterface(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

KVR_DeviceSoftware::KVR_DeviceSoftware(i32 head) : KVR_Device(head)
{
    m_opaque_format = KVR_PIXELFORMAT_INDEX8;
    m_alpha_format = KVR_PIXELFORMAT_INDEX8;
    // Each lighting slot gets the same software function, so the choice of slot makes no
    // difference on this device.
    for (KVR_LightingFunction& f : m_lighting_functions) f = ComputeVertexShadesSoftware;
    // The colour key is a global, so creating a software device sets it for the whole program.
    g_colour_key = KVR_Colour::Magenta;
    LiveSoftwareDevices().insert(this);
}

KVR_DeviceSoftware::~KVR_DeviceSoftware()
{
    // Called here, while the object is still of this class. The device also stays in the live set
    // during the release, so ForgetDeviceTexture can still reach it.
    Release();
    LiveSoftwareDevices().erase(this);
}

// Looks the address up in the live set and does not read through the pointer, so it can be asked
// about a device of another class or one already destroyed.
bool KVR_DeviceSoftware::IsSoftwareDevice(const KVR_Device* device)
{
    return device && LiveSoftwareDevices().count(device) != 0;
}

// Removes a device texture from the two places that may still refer to it: the globals the
// rasterizer reads texels through, and the current texture of each live software device.
void KVR_DeviceSoftware::ForgetDeviceTexture(const KVR_TextureSoftware* texture)
{
    if (!texture) return;
    bool current = false;
    // The globals may point at a mip level below the first, so each level is compared.
    if (texture->m_levels)
        for (i32 k = 0; k < texture->m_level_count; ++k) current = current || g_texture_texels == texture->m_levels[k];
    // Pointer, size and row table are cleared together, so no part of them describes texels that
    // are going away.
    if (current) {
        g_texture_texels = nullptr;
        g_texture_width = 0;
        g_texture_height = 0;
        KVR_SetTextureRows(nullptr, 0, 0);
    }
    // A device that has lost its current texture (ForgetTexture has already cleared it, or
    // this is that texture's) draws untextured from now on, and its next SetTexture is
    // never taken for a repeat.
    for (const KVR_Device* live : LiveSoftwareDevices()) {
        // Every entry is a software device, put there by its own constructor.
        auto* d = static_cast<KVR_DeviceSoftware*>(const_cast<KVR_Device*>(live));
        const KVR_Texture* t = d->m_texture;
        // A device is left alone when its current texture uses some other device texture on its
        // head. The head is checked first because it indexes the array.
        if (t && !(KVR_IsValidHead(d->m_head) && t->m_device_textures[d->m_head] == texture)) continue;
        d->m_texture = nullptr;
        d->m_last_mip_level = 0xFFFFFFFFu;
        d->SelectPolygonFiller();
    }
}

// Drops the current texture if it is among what is going. The filler is selected after the pointer
// is cleared, so that it is chosen for untextured drawing.
void KVR_DeviceSoftware::LetGoOf(const KVR_Going& going) noexcept
{
    if (!going.Takes(m_texture)) return;
    m_texture = nullptr;
    m_last_mip_level = 0xFFFFFFFFu;
    SelectPolygonFiller();
}

// ==================================================================== set-up

i32 KVR_DeviceSoftware::Initialise()
{
    // Set before SetCooperativeLevel, which chooses its flags by it.
    m_full_screen = 1;
    KVR_DisplayDevice* adapter = GetDisplayDevice();
    KVR_EnsureDirectDrawModule();
    m_direct_draw = CreateDirectDraw(adapter ? reinterpret_cast<const dx::GUID*>(adapter->m_guid) : nullptr);
    if (!m_direct_draw) return 1;
    // A nonzero result ends the set-up here, before the workspace, palette and colour tables
    // exist.
    if (const i32 r = SetCooperativeLevel()) return r;
    if (!m_workspace) m_workspace = new KVR_WorkspaceSoftware;
    m_polygon_filler = DrawUntexturedPolygon;
    m_line_drawer = DrawLine8;
    CreatePalette();
    BuildColourTables();
    const KVR_Colour* named[] = {&KVR_Colour::Black,  &KVR_Colour::White,  &KVR_Colour::Red,     &KVR_Colour::Green,
                                 &KVR_Colour::Blue,   &KVR_Colour::Yellow, &KVR_Colour::Cyan,    &KVR_Colour::Magenta,
                                 &KVR_Colour::Purple, &KVR_Colour::Grey,   &KVR_Colour::DarkBlue};
    for (const KVR_Colour* c : named) c->GetPaletteIndex();
    return 0;
}

i32 KVR_DeviceSoftware::SetCooperativeLevel()
{
    if (!m_direct_draw) return 1;
    u32 flags = m_full_screen ? 0x11u : 0x15u;
    // The device in slot 0 goes without the 0x280 bits; other devices get them, as does one set up
    // before there is an engine. In full screen slot 0 ends with 0x1411 and another device with
    // 0x1691.
    if (!g_graphics_engine || g_graphics_engine->m_devices[0] != this) flags |= 0x280u;
    flags |= 0x1400u;
    // While DirectDraw reports that the level cannot be used at present, nothing is changed and
    // the result is 0, not an error. Reactivate makes the attempt again.
    if (m_direct_draw->TestCooperativeLevel() != dx::DD_OK) return 0;
    const dx::HRESULT r = m_direct_draw->SetCooperativeLevel(EngineWindow(), flags);
    if (r != dx::DD_OK) {
        ReportDirectXError("SetCooperativeLevel", r);
        return 1;
    }
    return 0;
}

// The order matters: CreatePrimarySurface asserts that a display mode is set, and
// CreateBackBuffers copies the pixel format the primary has recorded. The new frame is then
// blackened and shown, so no old memory appears on screen.
i32 KVR_DeviceSoftware::SetMode(KVR_DisplayMode* mode)
{
    KVR_Device::SetMode(mode);
    if (const i32 r = CreatePrimarySurface()) return r;
    if (CreateBackBuffers() != 0) {
        ReportError("Couldn't create offscreen buffers");
        return 1;
    }
    const KVR_ScreenRect all{0.0f, 0.0f, m_width, m_height};
    DrawRectangle(&all, &KVR_Colour::Black);
    RefreshDisplay();
    return 0;
}

i32 KVR_DeviceSoftware::CreatePrimarySurface()
{
    KVR_ASSERT(m_display_mode);
    if (!m_direct_draw) return 1;
    if (m_full_screen) {
        // The size is fixed at 640 by 480 and the display state picks the depth alone: state 2
        // gives 8 bits, other states 16.
        const u32 bits = m_display_state == 2 ? 8u : 16u;
        const dx::HRESULT r = m_direct_draw->SetDisplayMode(640, 480, bits, 0, 0);
        if (r != dx::DD_OK) {
            ReportDirectXError("Set display mode", r);
            return 1;
        }
    } else {
        m_direct_draw->RestoreDisplayMode();
    }
    // DirectDraw allows one primary surface per object, so the old one must be gone before the new
    // one is created.
    ReleaseInterface(m_primary);
    m_primary = CreateSurface(m_direct_draw, "primary", nullptr, 0, 0, 0, KVR_SURFACE_PRIMARY, false);
    if (!m_primary) return 1;
    if (m_palette) m_primary->SetPalette(m_palette);
    // The back buffer, scratch and cursor surfaces are created in this same format, because
    // DirectDraw blits do not convert between pixel formats.
    m_primary_pixel_format = m_primary->PixelFormat();
    m_back_buffer_format = PixelFormatFromDDPF(&m_primary_pixel_format);
    // The control is optional. It stays null where the driver has none, and SetGamma then does
    // nothing.
    m_colour_control = nullptr;
    void* cc = nullptr;
    if (m_primary->QueryInterface(dx::IID_IDirectDrawColorControl, &cc) == dx::DD_OK && cc) {
        m_colour_control = static_cast<dx::IDirectDrawColorControl*>(cc);
        // It shares the primary's count; holding it would keep the primary alive.
        m_colour_control->Release();
    }
    return 0;
}

i32 KVR_DeviceSoftware::CreateBackBuffers()
{
    if (!m_direct_draw || !m_primary) return 1;
    ReleaseBackBuffers();
    // Four rows are added to the frame's height, two as a guard above it and two below. A 480-row
    // frame gets a 484-row surface and occupies rows 2 to 481.
    m_back_buffer = CreateSurface(m_direct_draw, "backbuffer", &m_primary_pixel_format, static_cast<i32>(m_width),
                                  static_cast<i32>(m_height) + 4, 0, KVR_SURFACE_OFFSCREEN, false);
    if (!m_back_buffer) return 1;
    if (m_palette) m_back_buffer->SetPalette(m_palette);
    return 0;
}

// Creates the palette once and returns the existing one after that. Without an engine palette the
// 256 entries are black; if creation fails the result is null.
dx::IDirectDrawPalette* KVR_DeviceSoftware::CreatePalette()
{
    if (m_palette || !m_direct_draw) return m_palette;
    dx::PALETTEENTRY entries[256];
    const KVR_Colour* p = g_graphics_engine ? g_graphics_engine->GetPalette() : nullptr;
    for (i32 i = 0; i < 256; ++i) {
        entries[i].peRed = static_cast<u8>(p ? KVR_ComponentByte(p[i].r) : 0);
        entries[i].peGreen = static_cast<u8>(p ? KVR_ComponentByte(p[i].g) : 0);
        entries[i].peBlue = static_cast<u8>(p ? KVR_ComponentByte(p[i].b) : 0);
        // Keeps Windows from merging the entry with an equal colour of the system palette, so a
        // pixel value keeps meaning the entry of that number.
        entries[i].peFlags = dx::PC_NOCOLLAPSE;
    }
    // The second flag lets the program define the full 256 entries, including the first and last,
    // which Windows otherwise keeps for itself.
    const dx::HRESULT r =
        m_direct_draw->CreatePalette(dx::DDPCAPS_8BIT | dx::DDPCAPS_ALLOW256, entries, &m_palette, nullptr);
    if (r != dx::DD_OK) {
        ReportDirectXError("PaletteCreate", r);
        m_palette = nullptr;
    }
    return m_palette;
}

// Attaches the palette again to both surfaces. BeginScene does this for each frame, so a surface
// that lost its palette gets it back.
void KVR_DeviceSoftware::ApplyPalette()
{
    if (!m_palette) return;
    if (m_primary) m_primary->SetPalette(m_palette);
    if (m_back_buffer) m_back_buffer->SetPalette(m_palette);
}

i32 KVR_DeviceSoftware::InitialiseRendering()
{
    m_texel_offset = 0.0f;
    return 0;
}

bool KVR_DeviceSoftware::IsReady() { return m_back_buffer != nullptr; }

// ==================================================================== frame

void KVR_DeviceSoftware::BeginScene(KVR_Camera* camera)
{
    KVR_Device::BeginScene(camera);
    ApplyPalette();
    i32 pitch = 0;
    // The lock is held until EndScene, so the rasterizer can write straight into memory. Blits and
    // text inside the frame must step out of it through SuspendLock and ResumeLock.
    LockBackBuffer(&pitch, nullptr);
}

i32 KVR_DeviceSoftware::EndScene()
{
    // The base class finishes the scene while the buffer is still locked, so whatever it still
    // draws has memory to go to.
    const i32 n = KVR_Device::EndScene();
    UnlockBackBuffer();
    return n;
}

u8* KVR_DeviceSoftware::LockBackBuffer(i32* pitch, dx::RECT* area)
{
    // A failed lock leaves nothing to draw into.
    g_frame_buffer = nullptr;
    if (!m_back_buffer) return nullptr;
    // A lock already held is given up first, so one Unlock is enough to end the new one.
    if (m_locked) UnlockBackBuffer();
    dx::DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    const dx::HRESULT r = m_back_buffer->Lock(area, &desc, dx::DDLOCK_WAIT, nullptr);
    if (r != dx::DD_OK || !desc.lpSurface) {
        ReportDirectXError("Lock backbuffer", r);
        return nullptr;
    }
    m_locked = true;
    u8* memory = static_cast<u8*>(desc.lpSurface);
    g_frame_pitch = desc.lPitch;
    // The memory starts at the area's top left: the frame is the area, not the surface.
    g_frame_width = area ? area->right - area->left : static_cast<i32>(desc.dwWidth);
    // The guard rows are taken off again: a surface of 484 rows gives a frame of 480.
    g_frame_height = (area ? area->bottom - area->top : static_cast<i32>(desc.dwHeight)) - 4;
    g_frame_guard = 2;
    // The frame starts two rows into the memory: at a pitch of 640 that is 1280 bytes. The method
    // still returns the start of the memory, so its callers must skip the guard rows themselves.
    g_frame_buffer = memory + 2 * static_cast<ptrdiff_t>(desc.lPitch);
    if (pitch) *pitch = desc.lPitch;
    return memory;
}

// Can be called without a lock, when it just clears the flag and the pointer. Clearing
// g_frame_buffer matters because the address is not valid once the surface is unlocked.
void KVR_DeviceSoftware::UnlockBackBuffer()
{
    if (m_back_buffer && m_locked) m_back_buffer->Unlock(nullptr);
    m_locked = false;
    g_frame_buffer = nullptr;
}

u32 KVR_DeviceSoftware::GetPixel(i32 x, i32 y)
{
    // The lock returns the top guard row; the read unlocks what it locked, so the frame's
    // own lock is given up first and taken again after.
    SuspendLock();
    const u32 pixel = ReadBackBufferPixel(x, y, 2);
    ResumeLock();
    return pixel;
}

// Notes whether the frame was locked and unlocks it, since DirectDraw cannot blit or hand out a
// GDI context on a locked surface. Pairs must not be nested: a second call would note an unlocked
// buffer, and the frame would then stay unlocked.
void KVR_DeviceSoftware::SuspendLock()
{
    m_suspended = m_locked;
    if (m_locked) UnlockBackBuffer();
}

// Takes the lock back if SuspendLock gave one up. The memory may lie at a new address, so pointers
// into the frame from before the pair must not be used after it.
void KVR_DeviceSoftware::ResumeLock()
{
    if (!m_suspended) return;
    m_suspended = false;
    i32 pitch = 0;
    LockBackBuffer(&pitch, nullptr);
}

// ==================================================================== presentation

void KVR_DeviceSoftware::RefreshDisplay()
{
    dx::RECT destination{0, 0, static_cast<i32>(m_window_width), static_cast<i32>(m_window_height)};
    if (m_full_screen) {
        if (m_display_mode) destination = dx::RECT{0, 0, m_display_mode->m_width, m_display_mode->m_height};
    } else {
        win::POINT origin{0, 0};
        // The primary surface covers the whole screen, so a window's rectangle must be moved to
        // its client area: with the origin at (100, 50), columns 0 to 640 become 100 to 740.
        win::ClientToScreen(EngineWindow(), &origin);
        win::OffsetRect(reinterpret_cast<win::RECT*>(&destination), origin.x, origin.y);
    }
    // The cursor goes into the back buffer before the blit and so arrives with the frame, without
    // flicker. It must also precede SuspendLock below, because it uses a suspend pair of its own.
    DrawCursorOffscreen();
    // The back buffer holds palette indices, so a display in another format gets no blit.
    if (m_back_buffer_format != KVR_PIXELFORMAT_INDEX8 || !m_primary || !m_back_buffer) return;
    SuspendLock();
    // Leaves out the guard rows: a 480-row frame is read from row 2 up to, but not including, row
    // 482.
    dx::RECT source{0, 2, static_cast<i32>(m_width), static_cast<i32>(m_height) + 2};
    const dx::HRESULT r = m_primary->Blt(&destination, m_back_buffer, &source, dx::DDBLT_WAIT, nullptr);
    // Restoring gives the surfaces their memory back but not their contents, so this frame is not
    // shown and a later one has to fill the screen.
    if (r == dx::DDERR_SURFACELOST) {
        m_primary->Restore();
        m_back_buffer->Restore();
    } else if (r != dx::DD_OK) {
        ReportDirectXError("Blt (SW)", r);
    }
    ResumeLock();
}

void KVR_DeviceSoftware::DrawRectangle(const KVR_ScreenRect* rect, const KVR_Colour* colour)
{
    if (!rect || !colour || !m_back_buffer) return;
    // Rows move down by 2 to pass the upper guard. Each edge is converted from its own sum, not
    // from a converted width, so rectangles that share an edge meet without a gap.
    dx::RECT r{KVR_FloatToInt(rect->x), KVR_FloatToInt(rect->y + 2.0f), KVR_FloatToInt(rect->x + rect->width),
               KVR_FloatToInt(rect->y + rect->height + 2.0f)};
    dx::DDBLTFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    // In an 8-bit surface the fill value is a palette index, not an RGB word.
    fx.dwFillColor = colour->GetPaletteIndex();
    SuspendLock();
    const dx::HRESULT result = m_back_buffer->Blt(&r, nullptr, nullptr, dx::DDBLT_COLORFILL | dx::DDBLT_WAIT, &fx);
    if (result != dx::DD_OK) ReportDirectXError("DrawRectangle (sw)", result);
    ResumeLock();
}

// Depth and material play no part here; the rectangle is a flat palette colour laid over the
// frame.
i32 KVR_DeviceSoftware::FillRectangle(const KVR_ScreenRect* rect, f32, const KVR_Colour* colour, KVR_TextureMaterial*)
{
    DrawRectangle(rect, colour);
    return 1;
}

void KVR_DeviceSoftware::DrawText(const char* text, i32 x, i32 y, const KVR_Colour* foreground,
                                  const KVR_Colour* background)
{
    if (!text || !m_back_buffer) return;
    SuspendLock();
    win::HDC dc = nullptr;
    if (m_back_buffer->GetDC(&dc) == dx::DD_OK && dc) {
        // A null colour leaves the context's own setting in place, where the DirectX 7 device
        // draws no text at all.
        if (foreground) win::SetTextColor(dc, KVR_ColourRef(*foreground));
        if (background) win::SetBkColor(dc, KVR_ColourRef(*background));
        win::TextOutA(dc, x, y, text, static_cast<int>(std::strlen(text)));
        m_back_buffer->ReleaseDC(dc);
    }
    ResumeLock();
}

// Stretches the texture's surface into the back buffer, from which RefreshDisplay carries it to
// the screen. A zero width or height in the rectangle stands for the texture's own.
void KVR_DeviceSoftware::BlitToPrimary(KVR_Texture* texture, const KVR_ScreenRect* rect)
{
    KVR_DeviceTexture* dt = texture ? texture->m_device_textures[m_head] : nullptr;
    KVR_ASSERT(dt);
    dx::IDirectDrawSurface7* surface = dt ? dt->GetSurface() : nullptr;
    if (!surface || !rect || !m_back_buffer) return;
    KVR_ScreenRect r = *rect;
    if (r.width == 0.0f) r.width = static_cast<f32>(texture->m_width);
    if (r.height == 0.0f) r.height = static_cast<f32>(texture->m_height);
    dx::RECT destination;
    RectToRECT(r, &destination);
    SuspendLock();
    const dx::HRESULT result = m_back_buffer->Blt(&destination, surface, nullptr, dx::DDBLT_WAIT, nullptr);
    if (result != dx::DD_OK) ReportDirectXError("BlitToPrimary(sw)", result);
    ResumeLock();
}

// A pixel on this device is a palette index, and a null colour gives index 0.
u32 KVR_DeviceSoftware::ColourToPixel(const KVR_Colour* colour) { return colour ? colour->GetPaletteIndex() : 0; }

// ==================================================================== release

void KVR_DeviceSoftware::ReleaseBackBuffers()
{
    // Unlocking first also clears g_frame_buffer, which would otherwise point into the released
    // surface.
    if (m_locked) UnlockBackBuffer();
    ReleaseInterface(m_back_buffer);
}

void KVR_DeviceSoftware::ReleaseSurfaces()
{
    ReleaseBackBuffers();
    // Cleared without a Release because CreatePrimarySurface has already given that reference up.
    // The pointer is good only as long as the primary lives.
    m_colour_control = nullptr;
    ReleaseInterface(m_primary);
    ReleaseInterface(m_scratch_surface);
    ReleaseInterface(m_cursor_surface);
}

namespace {

// Counts one surface into the i32 that Release passes as context, and returns the value that keeps
// the enumeration going.
dx::HRESULT CountSurface(dx::IDirectDrawSurface7*, dx::DDSURFACEDESC2*, void* context)
{
    ++*static_cast<i32*>(context);
    return dx::DDENUMRET_OK;
}

}  // namespace

// Takes things down in reverse order of creation: surfaces first, then the palette, and the
// DirectDraw object they were made from last. ReleaseInterface clears each pointer, so a second
// call finds nothing left to free here.
void KVR_DeviceSoftware::Release()
{
    KVR_Device::Release();
    ReleaseSurfaces();
    if (m_direct_draw) {
        // The device's own surfaces are gone by now, so a count above zero means that something
        // else, such as a texture, still holds one.
        i32 live = 0;
        m_direct_draw->EnumSurfaces(dx::DDENUMSURFACES_ALL | dx::DDENUMSURFACES_DOESEXIST, nullptr, &live,
                                    CountSurface);
        if (live > 0) ReportError("Not all DirectDraw surfaces have been released.");
    }
    ReleaseInterface(m_palette);
    if (m_direct_draw) {
        // The display mode is restored while the device still has its full-screen level; after
        // that the window goes back to normal cooperation.
        if (m_full_screen) m_direct_draw->RestoreDisplayMode();
        m_direct_draw->SetCooperativeLevel(EngineWindow(), dx::DDSCL_NORMAL);
        ReleaseInterface(m_direct_draw);
    }
}

// The cooperative level comes first, because lost surfaces cannot be restored until the program
// has the display back. Restored surfaces have memory again, but their old contents are gone.
void KVR_DeviceSoftware::Reactivate()
{
    SetCooperativeLevel();
    if (m_direct_draw) m_direct_draw->RestoreAllSurfaces();
}

// ==================================================================== textures and small slots

KVR_DeviceTexture* KVR_DeviceSoftware::CreateDeviceTexture(KVR_Device* device, i32 format, i32 width, i32 height,
                                                           i32 mipCount, u32 flags)
{
    // A null device stands for this one, so the texture gets an owner either way.
    return new (std::nothrow) KVR_TextureSoftware(device ? device : this, format, width, height, mipCount, flags);
}

// The first flag is ignored. Device textures are dropped only for releaseAll, and then for this
// device's head alone.
void KVR_DeviceSoftware::EvictAllTextures(bool, bool releaseAll)
{
    if (releaseAll && g_graphics_engine) g_graphics_engine->ReleaseDeviceTextures(m_head);
}

// There is nothing to choose: the constructor has already fixed both formats to 8-bit indices.
bool KVR_DeviceSoftware::ChooseTextureFormats() { return false; }

void KVR_DeviceSoftware::SetGamma(f32 level)
{
    if (!m_colour_control) return;
    dx::DDCOLORCONTROL cc;
    std::memset(&cc, 0, sizeof cc);
    cc.dwSize = sizeof cc;
    cc.dwFlags = dx::DDCOLOR_GAMMA;
    // Level 0 gives 1, the lowest gamma DirectDraw accepts, and 0.5 gives 251.
    cc.lGamma = KVR_FloatToInt(level * 500.0f + 1.0f);
    m_colour_control->SetColorControls(&cc);
}

// The pointers are lent without an added reference, and a null out is accepted. Interface 3, the
// Direct3D device on the DirectX 7 side, does not exist here: it returns 2 and leaves out
// untouched.
i32 KVR_DeviceSoftware::GetInterface(i32 which, void** out)
{
    switch (which) {
    case 0:
        if (out) *out = m_primary;
        return 0;
    case 1:
        if (out) *out = m_back_buffer;
        return 0;
    case 2:
        if (out) *out = m_direct_draw;
        return 0;
    case 3: return 2;
    case 4:
        if (out) *out = m_palette;
        return 2;
    default: return 1;
    }
}

i32 KVR_DeviceSoftware::GetDeviceType() { return 2; }
void KVR_DeviceSoftware::ClearZBuffer(const KVR_ScreenRect*) {}
void KVR_DeviceSoftware::CopyBackBufferToTexture(KVR_Texture*, const KVR_ScreenRect*) {}
void KVR_DeviceSoftware::FlipToGDISurface() {}

// ==================================================================== cursor

namespace {

constexpr u32 kRoundDown = 0x0400;

// Clears the cursor flag and restores the rounding mode and the animation clock on every
// way out of a cursor draw.
class CursorScope {
public:
    // DrawCursor passes null, because it needs the rounding and clock restored but does not mark
    // the cursor as busy.
    explicit CursorScope(bool* busy) : m_busy(busy)
    {
        if (m_busy) *m_busy = true;
    }
    ~CursorScope()
    {
        if (m_rounding) SetFPURounding(m_previous_rounding);
        if (m_restore_clock) KVR_AnimationChannel::SetStartTime(m_clock);
        if (m_busy) *m_busy = false;
    }
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;
    // Animation time from 0; restore: the old start time is put back on the way out.
    void StartClock(bool restore)
    {
        m_clock = KVR_AnimationChannel::SetStartTime(0.0f);
        // DrawCursorOffscreen passes false, so the start time stays at 0 after it; DrawCursor
        // passes true and puts the old one back.
        m_restore_clock = restore;
    }
    // Rounding toward minus infinity turns 2.7 into 2 and -0.3 into -1, so a cursor moves in even
    // steps across the left and top edges. Rounding toward zero would hold it at 0 for two steps.
    void RoundDown()
    {
        m_previous_rounding = SetFPURounding(kRoundDown);
        m_rounding = true;
    }

private:
    bool* m_busy;
    bool m_restore_clock = false;
    f32 m_clock = 0.0f;
    bool m_rounding = false;
    u32 m_previous_rounding = 0;
};

// Converts under the current rounding mode (round down while the cursor is placed).
i32 ToInt(f32 f) { return std::fabs(f) < 1.0e7f ? static_cast<i32>(std::lrint(f)) : 0; }

}  // namespace

// Makes the sprite the cursor and copies its texture into a surface of the cursor's own. Returns
// the sprite that was set before, also when the new one has no usable texture; the new sprite is
// recorded in that case too.
KVR_Sprite* KVR_DeviceSoftware::SetCursor(KVR_Sprite* sprite, bool force)
{
    KVR_Sprite* previous = m_cursor_sprite;
    // The force flag repeats the copy for the same sprite, for when its picture or the surface's
    // contents have changed.
    if (!force && sprite == m_cursor_sprite) return previous;
    m_cursor_sprite = sprite;
    if (!sprite) return previous;
    KVR_Texture* texture = sprite->GetTexture();
    if (!texture || texture->EnsureDeviceTexture(m_head) != 0) return previous;
    KVR_DeviceTexture* dt = texture->m_device_textures[m_head];
    const dx::RECT whole{0, 0, texture->m_width, texture->m_height};
    m_cursor_surface = DemandAllocateSurface(m_cursor_surface, &whole, "cursor");
    dx::IDirectDrawSurface7* image = dt ? dt->GetSurface() : nullptr;
    dx::RECT to = whole;
    CursorBlit(m_cursor_surface, &to, image, nullptr, 0);
    // A blit copies pixels but not the colour key, so the key is carried over by hand. The cursor
    // draws use it to leave the key-coloured pixels out.
    if (image && m_cursor_surface && image->HasSourceKey()) {
        dx::DDCOLORKEY key = image->SourceKey();
        m_cursor_surface->SetColorKey(dx::DDCKEY_SRCBLT, &key);
    }
    return previous;
}

// Returns the surface to use from now on. The caller must store the result over its old pointer,
// because a surface that is too small is released here: a 32 by 32 one serves a 16 by 16 request,
// but 48 by 32 needs a new one. The old contents are not carried over, and failure gives null.
dx::IDirectDrawSurface7* KVR_DeviceSoftware::DemandAllocateSurface(dx::IDirectDrawSurface7* surface,
                                                                   const dx::RECT* rect, const char* label)
{
    // The rectangle is {0, 0, w, h}, or one clipped from it that is still addressed from
    // the surface's corner, so its right and bottom are the size needed.
    const i32 w = rect ? rect->right : 0, h = rect ? rect->bottom : 0;
    if (surface && surface->Width() >= w && surface->Height() >= h) return surface;
    // A cursor under one texel wide or high covers no pixel: nothing to hold, none made.
    if (w <= 0 || h <= 0) return surface;
    if (surface) surface->Release();
    dx::IDirectDrawSurface7* made = w > 0 && h > 0 && m_direct_draw
        ? CreateSurface(m_direct_draw, label, &m_primary_pixel_format, w, h, 1, KVR_SURFACE_LOCAL_VIDEO, true)
        : nullptr;
    if (!made) {
        KVR_ASSERT(made);
        return nullptr;
    }
    if (m_palette) made->SetPalette(m_palette);
    return made;
}

// Blits with one retry. A missing surface on either side counts as success with nothing drawn, so
// callers need not test their surfaces.
i32 KVR_DeviceSoftware::CursorBlit(dx::IDirectDrawSurface7* destination, dx::RECT* destinationRect,
                                   dx::IDirectDrawSurface7* source, dx::RECT* sourceRect, u32 flags)
{
    if (!destination || !source) return 0;
    dx::HRESULT r = destination->Blt(destinationRect, source, sourceRect, flags | dx::DDBLT_WAIT, nullptr);
    // Surfaces lose their memory when the display mode changes or another program takes the
    // screen. They are restored and the blit is tried once more before an error is reported.
    if (r == dx::DDERR_SURFACELOST && m_direct_draw) {
        m_direct_draw->RestoreAllSurfaces();
        r = destination->Blt(destinationRect, source, sourceRect, flags | dx::DDBLT_WAIT, nullptr);
    }
    if (r != dx::DD_OK) {
        ReportDirectXError("CursorBlit", r);
        return 1;
    }
    return 0;
}

// Must have returned true before CursorRects is called, which reads the sprite and its texture
// without a test.
bool KVR_DeviceSoftware::HasCursorImage() const
{
    const KVR_Texture* texture = m_cursor_sprite ? m_cursor_sprite->m_texture.get() : nullptr;
    return texture && texture->m_width > 0 && texture->m_height > 0;
}

void KVR_DeviceSoftware::CursorRects(f32 px, f32 py, const f32 offset[2], dx::RECT* source, dx::RECT* destination,
                                     f32* sw, f32* sh)
{
    KVR_Texture* texture = m_cursor_sprite->m_texture;
    const f32 W = static_cast<f32>(texture->m_width), H = static_cast<f32>(texture->m_height);
    // Turns fractions of the texture into texels. With a width of 64, u of 0.25 and a size of 0.5,
    // the source runs from 16 to 48; at px 100 the destination runs from 100 to 132. The offset
    // comes from the sprite's animation.
    const f32 u = m_cursor_sprite->m_texture_origin.x + offset[0];
    const f32 v = m_cursor_sprite->m_texture_origin.y + offset[1];
    *sw = W * m_cursor_sprite->m_texture_size.x;
    *sh = H * m_cursor_sprite->m_texture_size.y;
    *source = dx::RECT{ToInt(u * W), ToInt(v * H), ToInt(u * W + *sw), ToInt(v * H + *sh)};
    // The full cursor size at (0, 0), which is where the saved background lies in the scratch
    // surface. The callers then clip it together with the other two rectangles.
    m_cursor_rect = dx::RECT{0, 0, ToInt(*sw), ToInt(*sh)};
    *destination = dx::RECT{ToInt(px), ToInt(py), ToInt(px + *sw), ToInt(py + *sh)};
}

// Draws the cursor into the back buffer and keeps the background it covers in the scratch surface.
// DrawCursor later uses that copy to erase the cursor from the screen without a new frame.
i32 KVR_DeviceSoftware::DrawCursorOffscreen()
{
    CursorScope scope(&g_cursor_busy);
    if (!m_cursor_sprite || m_cursor_x == -1 || !m_cursor_sprite->GetTexture() || !HasCursorImage()) return 0;
    // The sprite's origin is its hot spot: a cursor at (100, 100) with origin (4, 2) is drawn from
    // (96, 98).
    const f32 px = static_cast<f32>(m_cursor_x) - m_cursor_sprite->m_origin.x;
    const f32 py = static_cast<f32>(m_cursor_y) - m_cursor_sprite->m_origin.y;
    scope.StartClock(false);
    m_cursor_sprite->UpdateAnimations();
    // The animations leave their texture offset in a global, so it is copied at once. DrawCursor
    // works from this copy and does not run the animations itself.
    m_cursor_uv_offset[0] = g_sprite_texture_offset.x;
    m_cursor_uv_offset[1] = g_sprite_texture_offset.y;
    scope.RoundDown();
    dx::RECT source, destination;
    f32 sw = 0.0f, sh = 0.0f;
    CursorRects(px, py, m_cursor_uv_offset, &source, &destination, &sw, &sh);
    if (ClipBlitRects(&destination, &source, &m_cursor_rect)) {
        // Clipping works in frame rows, so the shift past the upper guard rows comes after it.
        destination.top += 2;
        destination.bottom += 2;
        m_scratch_surface = DemandAllocateSurface(m_scratch_surface, &m_cursor_rect, "scratch");
        // The blits need the back buffer unlocked.
        SuspendLock();
        // The background must be saved before the cursor is drawn over it, or the scratch surface
        // would hold the cursor itself.
        i32 r = CursorBlit(m_scratch_surface, &m_cursor_rect, m_back_buffer, &destination, 0);
        if (r == 0) r = CursorBlit(m_back_buffer, &destination, m_cursor_surface, &source, dx::DDBLT_KEYSRC);
        ResumeLock();
        if (r != 0) return r;
    }
    // Recorded even when the cursor was clipped away entirely, so DrawCursor knows which place
    // this frame was drawn for.
    m_drawn_cursor_x = ToInt(px);
    m_drawn_cursor_y = ToInt(py);
    return 0;
}

// Moves the cursor directly on the primary surface between frames: it puts the old background
// back, saves the new one and draws the cursor over it. The drawn position is updated at the end,
// so an early return on a failed blit keeps the old one.
i32 KVR_DeviceSoftware::DrawCursor()
{
    if (g_cursor_busy || !m_cursor_sprite || m_cursor_x == -1 || !HasCursorImage()) return 0;
    const f32 px = static_cast<f32>(m_cursor_x) - m_cursor_sprite->m_origin.x;
    const f32 py = static_cast<f32>(m_cursor_y) - m_cursor_sprite->m_origin.y;
    CursorScope scope(nullptr);
    scope.RoundDown();
    // Nothing is done while the cursor covers the same whole pixel and, for an animated sprite,
    // shows the same texture offset. The comparison needs the rounding mode set just above, since
    // the stored position was rounded that way.
    if (ToInt(px) == m_drawn_cursor_x && ToInt(py) == m_drawn_cursor_y &&
        (m_cursor_sprite->m_animations.empty() ||
         (m_cursor_uv_offset[0] == m_drawn_cursor_uv_offset[0] &&
          m_cursor_uv_offset[1] == m_drawn_cursor_uv_offset[1])))
        return 0;
    scope.StartClock(true);
    // No position has been drawn yet, so the present one stands in for the old.
    if (m_drawn_cursor_x == -1) {
        m_drawn_cursor_x = ToInt(px);
        m_drawn_cursor_y = ToInt(py);
    }
    dx::RECT source, destination;
    f32 sw = 0.0f, sh = 0.0f;
    // CursorRects overwrites m_cursor_rect, but the scratch surface was filled using the old,
    // possibly clipped rectangle, and the background has to be read back with that one.
    const dx::RECT previous_cursor_rect = m_cursor_rect;
    CursorRects(px, py, m_cursor_uv_offset, &source, &destination, &sw, &sh);
    win::POINT origin{0, 0};
    // In a window, frame positions must be moved to screen positions on the primary. In full
    // screen the origin stays at (0, 0).
    if (!m_full_screen) win::ClientToScreen(EngineWindow(), &origin);
    // Put back what the frame showed where the cursor was.
    dx::RECT old{m_drawn_cursor_x, m_drawn_cursor_y, m_drawn_cursor_x + ToInt(sw), m_drawn_cursor_y + ToInt(sh)};
    if (ClipRect(&old) && m_scratch_surface) {
        win::OffsetRect(reinterpret_cast<win::RECT*>(&old), origin.x, origin.y);
        dx::RECT saved = previous_cursor_rect;
        if (const i32 r = CursorBlit(m_primary, &old, m_scratch_surface, &saved, 0)) return r;
    }
    if (ClipBlitRects(&destination, &source, &m_cursor_rect)) {
        // The move to screen coordinates follows the clipping, which is done against the frame.
        win::OffsetRect(reinterpret_cast<win::RECT*>(&destination), origin.x, origin.y);
        m_scratch_surface = DemandAllocateSurface(m_scratch_surface, &m_cursor_rect, "scratch");
        // The old cursor has already been erased, so where the old and new places overlap this
        // saves clean background and not a piece of the cursor.
        if (const i32 r = CursorBlit(m_scratch_surface, &m_cursor_rect, m_primary, &destination, 0)) return r;
        if (const i32 r = CursorBlit(m_primary, &destination, m_cursor_surface, &source, dx::DDBLT_KEYSRC)) return r;
    }
    m_drawn_cursor_x = ToInt(px);
    m_drawn_cursor_y = ToInt(py);
    // Remembers the offset just shown, so the test at the top can tell when the animation has
    // moved on.
    m_drawn_cursor_uv_offset[0] = m_cursor_uv_offset[0];
    m_drawn_cursor_uv_offset[1] = m_cursor_uv_offset[1];
    return 0;
}
