// Display adapters: one per SDL display, or one virtual adapter without a display.
#include "DirectX/DDraw.h"

#include <mutex>

#ifndef KVR_EXPORTER
#include <SDL.h>
#endif

namespace dx {

namespace {

// The classic sizes offered at 8, 16 and 32 bits wherever they fit.
const DisplayModeInfo k_classic_sizes[] = {
    {640, 480, 0}, {800, 600, 0}, {1024, 768, 0}, {1152, 864, 0}, {1280, 960, 0}, {1280, 1024, 0}, {1600, 1200, 0},
};
// Each classic size that is kept yields three modes in this order of depth; the 0 in the size
// table is only a placeholder for it.
const i32 k_classic_bits[] = {8, 16, 32};

// The virtual adapter's desktop (the Windows-style layer's desktop without a display);
// it offers every classic mode, as no screen limits it.
const DisplayModeInfo k_virtual_desktop = {1024, 768, 32};

// Our adapters report the PCI identity of a chip that the engine's card table
// credits with windowed 3D at 16 and 32 bits, so the engine never probes by
// opening a full-screen device at start-up.
const u32 k_vendor_id = 0x102B;
const u32 k_device_id = 0x0525;

// The position is added to the first field and stored in the last byte, so position 1 gives
// 0x4B564401 ending in 0x01. The identifier depends on the place in the list alone, not on the
// display's name or size.
GUID AdapterGuid(i32 position)
{
    GUID g = {0x4B564400u + static_cast<u32>(position),
              0x5D1C,
              0x4E0A,
              {0x9B, 0x27, 0x4B, 0x61, 0x76, 0x41, 0x64, static_cast<u8>(position)}};
    return g;
}

// position is the place in the adapter list and display the SDL index; they differ once a display
// has been skipped. With fit, a 1366x768 desktop at 32 bits keeps three classic sizes, so nine
// modes, and its own mode becomes the tenth.
AdapterInfo MakeAdapter(i32 position, i32 display, const std::string& name, const RECT& bounds, DisplayModeInfo desktop,
                        bool fit)
{
    AdapterInfo a;
    a.guid = AdapterGuid(position);
    a.description = name;
    a.driver_name = "display" + std::to_string(position + 1);
    a.display_index = display;
    a.primary = position == 0;
    a.desktop_rect = bounds;
    // SDL can report 24 bits for a desktop stored in 32-bit pixels. This must come before the
    // desktop is recorded and compared below, so that both use a depth from the classic list.
    if (desktop.bits != 8 && desktop.bits != 16) desktop.bits = 32;
    a.desktop = desktop;
    for (const DisplayModeInfo& size : k_classic_sizes) {
        if (fit && (size.width > desktop.width || size.height > desktop.height)) continue;
        for (i32 bits : k_classic_bits) a.modes.push_back({size.width, size.height, bits});
    }
    bool listed = false;
    for (const DisplayModeInfo& m : a.modes)
        listed = listed || (m.width == desktop.width && m.height == desktop.height && m.bits == desktop.bits);
    // A desktop of classic size is in the list already and must not appear twice, as with the
    // virtual 1024x768 at 32 bits.
    if (!listed) a.modes.push_back(desktop);
    a.vendor_id = k_vendor_id;
    a.device_id = k_device_id;
    return a;
}

std::vector<AdapterInfo> Discover()
{
    std::vector<AdapterInfo> list;
#ifndef KVR_EXPORTER
    // Through the window layer, which starts SDL without its signal handlers.
    if (win::HasDisplay()) {
        const char* driver = SDL_GetCurrentVideoDriver();
        const std::string name = driver ? driver : "";
        // These SDL drivers show nothing on a screen, so their displays are passed over and the
        // virtual adapter is used.
        if (name != "dummy" && name != "offscreen") {
            const int count = SDL_GetNumVideoDisplays();
            for (int i = 0; i < count; ++i) {
                SDL_DisplayMode mode;
                SDL_Rect bounds;
                // A display that can't be queried is skipped. Positions come from the list size,
                // so they stay without gaps and the first display that answers becomes the primary
                // adapter.
                if (SDL_GetDesktopDisplayMode(i, &mode) != 0 || SDL_GetDisplayBounds(i, &bounds) != 0) continue;
                const char* display_name = SDL_GetDisplayName(i);
                const RECT r = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
                const i32 bits = static_cast<i32>(SDL_BITSPERPIXEL(mode.format));
                list.push_back(MakeAdapter(static_cast<i32>(list.size()), i, display_name ? display_name : "Display", r,
                                           {mode.w, mode.h, bits}, true));
            }
        }
    }
#endif
    // Also reached when every display failed its query, so discovery never returns an empty list.
    if (list.empty()) {
        const RECT r = {0, 0, k_virtual_desktop.width, k_virtual_desktop.height};
        list.push_back(MakeAdapter(0, -1, "Kavorin virtual display adapter", r, k_virtual_desktop, false));
    }
    return list;
}

std::mutex g_adapter_mutex;
std::vector<AdapterInfo> g_adapters;
bool g_adapters_known = false;

}  // namespace

const std::vector<AdapterInfo>& Adapters()
{
    std::lock_guard<std::mutex> lock(g_adapter_mutex);
    if (!g_adapters_known) {
        g_adapters = Discover();
        g_adapters_known = true;
    }
    return g_adapters;
}

// Replacing the list invalidates pointers obtained earlier from FindAdapter and AdapterOfMonitor,
// which point into it.
void SetAdaptersForTesting(const std::vector<AdapterInfo>& adapters)
{
    std::lock_guard<std::mutex> lock(g_adapter_mutex);
    g_adapters = adapters;
    g_adapters_known = !adapters.empty();
}

const AdapterInfo* FindAdapter(const GUID* guid)
{
    const std::vector<AdapterInfo>& list = Adapters();
    for (const AdapterInfo& a : list) {
        if (guid ? a.guid == *guid : a.primary) return &a;
    }
    // A list set by a test may mark no adapter as primary; its first entry then serves. An unknown
    // identifier gets no such fallback.
    if (!guid && !list.empty()) return &list.front();
    return nullptr;
}

namespace {

// The virtual adapter stands on the Windows-style layer's first monitor.
HMONITOR MonitorOf(const AdapterInfo& a)
{
    return win::MonitorFromDisplayIndex(a.display_index < 0 ? 0 : a.display_index);
}

}  // namespace

const AdapterInfo* AdapterOfMonitor(HMONITOR monitor)
{
    // Without this check, a null handle would match any adapter whose own monitor lookup gave
    // null.
    if (!monitor) return nullptr;
    for (const AdapterInfo& a : Adapters())
        if (MonitorOf(a) == monitor) return &a;
    return nullptr;
}

HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, void* context, u32 flags)
{
    HRESULT fault;
    if (TakeFault(FaultOp::EnumerateDrivers, &fault)) return fault;
    if (!callback) return DDERR_INVALIDPARAMS;
    char default_description[] = "Primary Display Driver";
    char default_name[] = "display";
    // Stopping the enumeration, here or in the loop, still counts as success.
    if (!callback(nullptr, default_description, default_name, context, nullptr)) return DD_OK;
    if (!(flags & DDENUM_ATTACHEDSECONDARYDEVICES)) return DD_OK;
    // The loop walks its own copy, so a callback that leads to a replaced list doesn't disturb it.
    const std::vector<AdapterInfo> list = Adapters();
    for (size_t i = 0; i < list.size(); ++i) {
        // The callback takes writable pointers, so it gets copies made for this pass; it must copy
        // whatever it wants to keep after returning.
        GUID guid = list[i].guid;
        std::string description = list[i].description;
        std::string name = list[i].driver_name;
        HMONITOR monitor = MonitorOf(list[i]);
        if (!callback(&guid, description.data(), name.data(), context, monitor)) break;
    }
    return DD_OK;
}

}  // namespace dx

namespace dx {

void RegisterDDrawModule()
{
    win::RegisterModule("DDRAW",
                        {
                            {"DirectDrawEnumerateExA", reinterpret_cast<win::FARPROC>(&DirectDrawEnumerateExA)},
                            {"DirectDrawCreateEx", reinterpret_cast<win::FARPROC>(&DirectDrawCreateEx)},
                        });
}

}  // namespace dx
