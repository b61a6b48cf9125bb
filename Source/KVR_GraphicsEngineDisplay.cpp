// Display management of the engine: the settings turned into a main window and a
// display device per head, device creation with its fall-backs and the display state.
// Also the device-wide and texture services that display management uses.
#include <cinttypes>
#include <cstdint>
#include <new>

#include "KVR_Camera.h"
#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_DisplayDevice.h"
#include "KVR_EngineSettings.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_Texture.h"
#include "Windows/Windows.h"

// ==================================================================== devices

namespace {

KVR_Device* BuiltInDeviceFactory(i32 type, i32 head) { return KVR_MakeBuiltInDevice(type, head); }

KVR_DeviceFactory g_device_factory = nullptr;

win::HWND EngineWindow(const KVR_GraphicsEngine* engine) { return static_cast<win::HWND>(engine->m_window); }

}  // namespace

KVR_DeviceFactory KVR_SetDeviceFactory(KVR_DeviceFactory factory)
{
    KVR_DeviceFactory previous = g_device_factory ? g_device_factory : BuiltInDeviceFactory;
    g_device_factory = factory;
    return previous;
}

KVR_Device* KVR_MakeDevice(i32 type, i32 head)
{
    return (g_device_factory ? g_device_factory : BuiltInDeviceFactory)(type, head);
}

// ==================================================================== engine

i32 KVR_GraphicsEngine::SetDisplayState(i32 state)
{
    if (!m_active) return 0;
    const bool changed = state != m_display_state;
    m_display_state = static_cast<KVR_EngineDisplayState>(state);
    if (state == KVR_DISPLAY_OFF) return 0;

    for (i32 head = 0; head < KVR_HEAD_COUNT; ++head) {
        const i32 r = ApplySettings(head, state, changed);
        if (r != 0) return r;
    }

    if (changed) {
        if (state == KVR_DISPLAY_DESKTOP) {
            if (m_devices[0]) m_devices[0]->FlipToGDISurface();
            while (win::ShowCursor(win::TRUE) < 0) {}
        } else {
            while (win::ShowCursor(win::FALSE) >= 0) {}
        }
    }
    SelectDevice(0);

    if (m_settings && m_texture_detail != m_settings->m_texture_detail) {
        const int old_level = GetTextureDetailLevel();
        m_texture_detail = m_settings->m_texture_detail;
        const int new_level = GetTextureDetailLevel();
        const bool formats_changed = ReselectTextureFormats();
        if (old_level != new_level) {
            EvictAllTextures(true, true);
            ReloadTextureInfo();
            if (m_textures_changed_callback) m_textures_changed_callback(this);
        } else if (formats_changed) {
            EvictAllTextures(true, true);
            if (m_textures_changed_callback) m_textures_changed_callback(this);
        }
    }
    return 0;
}

i32 KVR_GraphicsEngine::ApplySettings(i32 head, i32 state, bool stateChanged)
{
    if (!KVR_IsValidHead(head)) return 1;
    KVR_Device* dev = m_devices[head];
    KVR_DisplayMode* old_mode = dev ? dev->m_display_mode : nullptr;
    // Kept as a reference: the device-created callback may delete the sprite.
    KVR_Ref<KVR_Sprite> cursor(dev ? dev->m_cursor_sprite.get() : nullptr);

    if (!m_settings || !m_settings->m_display_device[head]) {
        DestroyDevice(head);
        return 0;
    }
    const i32 type = m_settings->m_device_type;
    const bool software = type == KVR_DEVICE_SOFTWARE;
    const bool full_screen = head == 1 || software || m_settings->m_full_screen;
    KVR_DisplayDevice* primary = GetPrimaryDisplayDevice();
    // The software device of head 0 runs on the primary adapter; head 1 is a second display,
    // full screen on its own adapter whatever the device (the primary has head 0 already).
    KVR_DisplayDevice* adapter =
        (!full_screen || (software && head == 0) || (head == 0 && state == KVR_DISPLAY_DESKTOP))
        ? primary
        : m_settings->m_display_device[head];
    KVR_DisplayMode* mode;
    if (state == KVR_DISPLAY_DESKTOP)
        mode = primary ? primary->FindMode(640, 480, 16) : nullptr;
    else if (software)
        mode = adapter ? adapter->FindMode(640, 480, 8) : nullptr;
    else
        mode = m_settings->m_display_mode[head];

    bool remode = stateChanged && software;
    const bool recreate = !dev || dev->GetDeviceType() != type || (dev->m_full_screen != 0) != full_screen ||
        dev->GetDisplayDevice() != adapter || m_resize_pending;
    if (old_mode != mode) remode = true;
    m_resize_pending = false;

    // One retry, windowed at 640 x 480 x 16, which the settings then keep.
    const auto retry = [&] {
        mode = m_settings->m_display_device[head]->FindMode(640, 480, 16);
        m_settings->m_display_mode[head] = mode;
        return CreateDevice(head, type, state, adapter, mode, false, m_window_width, m_window_height);
    };
    if (recreate) {
        m_active = false;
        dev = CreateDevice(head, type, state, adapter, mode, full_screen, m_window_width, m_window_height);
        if (!dev) dev = retry();
        if (!dev) return 1;
    } else if (remode) {
        if (!mode) {
            // The settings name no mode (the adapter lacks the one they asked for): as a device
            // made so is refused and made again at 640 x 480 x 16, the re-mode takes that mode,
            // which the settings keep.
            ReportError("ApplySettings: no display mode for head %d; 640 x 480 x 16 is used", head);
            mode = m_settings->m_display_device[head]->FindMode(640, 480, 16);
            m_settings->m_display_mode[head] = mode;
        }
        m_active = false;
        // A mode the device cannot take (8 bits per pixel with Direct3D, say) leaves it without
        // surfaces: it ends as a device made in that mode does, through the retry.
        if (dev->ChangeMode(state, mode, full_screen) != 0) dev = retry();
        if (!dev) return 1;
    } else {
        return 0;
    }
    dev->SetCursor(cursor, true);
    dev->RefreshDisplay();
    m_active = true;
    return 0;
}

KVR_Device* KVR_GraphicsEngine::CreateDevice(i32 head, i32 type, i32 state, KVR_DisplayDevice* adapter,
                                             KVR_DisplayMode* mode, bool fullScreen, i32 width, i32 height)
{
    m_active = false;
#ifdef KVR_EXPORTER
    // The plug-in has no display devices.
    (void)head, (void)type, (void)state, (void)adapter, (void)mode, (void)fullScreen, (void)width, (void)height;
    return nullptr;
#else
    if (!KVR_IsValidHead(head)) return nullptr;
    if (KVR_Device* old = m_devices[head]) {
        if (!mode) mode = old->m_display_mode;
        if (width == 0) width = static_cast<i32>(old->m_window_width);
        if (height == 0) height = static_cast<i32>(old->m_window_height);
        if (!adapter) adapter = old->m_display_device;
        DestroyDevice(head);
    } else {
        // What the head's textures got while it had no device is the engine's own memory
        // image, which no device draws: the new device makes its own on demand.
        ReleaseDeviceTextures(head);
    }
    if (fullScreen && !mode) {
        ReportError("CreateDevice: no display mode for a full-screen device on head %d", head);
        return nullptr;
    }
    m_current_head = head;
    KVR_Device* dev = KVR_MakeDevice(type, head);
    if (!dev) {
        ReportError("CreateDevice: no display device of type %d", type);
        return nullptr;
    }
    m_devices[head] = dev;
    if (width != 0 && height != 0) {
        dev->m_window_width = static_cast<f32>(width);
        dev->m_window_height = static_cast<f32>(height);
    }
    if (head == 0) {
        if (fullScreen)
            CreateMainWindow(m_name, mode->m_width, mode->m_height, true);
        else
            CreateMainWindow(m_name, static_cast<i32>(dev->m_window_width), static_cast<i32>(dev->m_window_height),
                             false);
    }
    if (dev->Create(adapter, state, fullScreen) != 0) {
        DestroyDevice(head);
        KVR_ASSERT(false);
        return nullptr;
    }
    if (dev->SetMode(mode) != 0) {
        DestroyDevice(head);
        return nullptr;
    }
    if (dev->InitialiseRendering() != 0) {
        KVR_ASSERT(false);
        return nullptr;
    }
    dev->SetTexture(nullptr);
    ApplyBrightness();
    m_active = true;
    if (m_device_created_callback) m_device_created_callback(this, dev);
    dev->RefreshDisplay();
    return dev;
#endif
}

void KVR_GraphicsEngine::DestroyDevice(i32 head)
{
    if (!KVR_IsValidHead(head) || !m_devices[head]) return;
    KVR_Device* dev = m_devices[head];
    dev->EvictAllTextures(true, true);
    m_devices[head] = nullptr;
    delete dev;
}

KVR_Device* KVR_GraphicsEngine::SelectDevice(i32 head)
{
    m_current_head = head;
    return KVR_IsValidHead(head) ? m_devices[head] : nullptr;
}

win::HWND KVR_GraphicsEngine::CreateMainWindow(const char* name, i32 width, i32 height, bool fullScreen)
{
    win::LONG_PTR user_data = 0;
    if (win::HWND old = EngineWindow(this)) {
        user_data = win::GetWindowLongA(old, win::GWL_USERDATA);
        win::DestroyWindow(old);
        m_window = nullptr;
    }
    const win::DWORD style = fullScreen ? win::WS_POPUP : win::WS_OVERLAPPEDWINDOW;
    win::RECT r{0, 0, width, height};
    if (fullScreen) {
        win::GetWindowRect(win::GetDesktopWindow(), &r);
    } else {
        win::AdjustWindowRect(&r, style, win::FALSE);
        r = win::RECT{0, 0, r.right - r.left, r.bottom - r.top};
    }
    win::HWND window = win::CreateWindowExA(0, name, name, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                            nullptr, nullptr, win::GetModuleHandleA(nullptr), nullptr);
    m_window = window;
    // The whole handle: handles are pointer-sized.
    ReportWarning("CreateWindow: HWND 0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(window));
    if (window) {
        win::ShowWindow(window, win::SW_SHOWNORMAL);
        win::UpdateWindow(window);
        win::SetFocus(window);
        win::SetWindowLongA(window, win::GWL_USERDATA, user_data);
    }
    return window;
}

win::HWND KVR_GraphicsEngine::GetWindow()
{
    win::HWND window = EngineWindow(this);
    if (window && win::IsWindow(window)) return window;
    ReportError("Invalid window handle");
    return nullptr;
}

KVR_Camera* KVR_GraphicsEngine::SetCamera(KVR_Camera* camera)
{
    KVR_Camera* previous = m_camera;
    m_camera = camera;
    if (camera) camera->SetViewport(camera->m_viewport);
    return previous;
}

void KVR_GraphicsEngine::RequestResize(i32 width, i32 height, u32)
{
    if (!m_active || !m_settings || m_settings->m_full_screen || width == 0 || height == 0) return;
    m_resize_pending = true;
    m_window_width = width;
    m_window_height = height;
}

void KVR_GraphicsEngine::ApplyBrightness()
{
    if (!m_settings) return;
    const f32 level = static_cast<f32>(m_settings->m_brightness * 0.1);
    for (KVR_Device* dev : m_devices)
        if (dev) dev->SetGamma(level);
}

void KVR_GraphicsEngine::ShutDownDisplay()
{
    DestroyDevice(1);
    DestroyDevice(0);
    if (win::HWND window = EngineWindow(this)) {
        if (win::IsWindow(window)) win::DestroyWindow(window);
        m_window = nullptr;
    }
}

// ==================================================================== device-wide services

bool KVR_GraphicsEngine::IsDeviceReady(int head)
{
    if (!KVR_IsValidHead(head) || !m_devices[head]) return false;
    return m_devices[head]->IsReady();
}

void KVR_GraphicsEngine::ReleaseDeviceTextures(i32 head)
{
    // A texture may stand in any list of a database: one left out would keep a device texture
    // of a device that is gone.
    for (KVR_Database* db : m_databases) {
        if (!db) continue;
        for (const KVR_ElementList& list : db->m_lists)
            for (KVR_DatabaseElement* e : list)
                if (e->IsOfKind(KVR_LIST_TEXTURES)) static_cast<KVR_Texture*>(e)->ReleaseDeviceTexture(head);
    }
}

void KVR_GraphicsEngine::EvictAllTextures(bool evictManaged, bool releaseAll)
{
    for (KVR_Device* dev : m_devices)
        if (dev) dev->EvictAllTextures(evictManaged, releaseAll);
}

bool KVR_GraphicsEngine::ReselectTextureFormats()
{
    bool changed = false;
    for (KVR_Device* dev : m_devices)
        if (dev && dev->ChooseTextureFormats()) changed = true;
    return changed;
}

void KVR_GraphicsEngine::ReloadTextureInfo()
{
    // Every texture forgets what it read of its files, so that its next use reads
    // them again at the new detail level.
    for (KVR_Database* db : m_databases)
        for (const KVR_ElementList& list : db->m_lists)
            for (KVR_DatabaseElement* element : list) {
                if (!element->IsOfKind(KVR_LIST_TEXTURES)) continue;
                KVR_Texture* texture = static_cast<KVR_Texture*>(element);
                texture->m_width = -1;
                texture->m_height = -1;
                texture->m_mip_levels = -1;
            }
}

int KVR_GraphicsEngine::GetTextureDetailLevel()
{
    if (m_settings && m_settings->m_device_type == KVR_DEVICE_SOFTWARE) return 0;
    static const int kLevels[5] = {3, 2, 1, 0, 0};
    const int index = m_texture_detail < 0 ? 0 : (m_texture_detail > 4 ? 4 : m_texture_detail);
    return kLevels[index];
}
