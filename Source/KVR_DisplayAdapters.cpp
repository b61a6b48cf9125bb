// Display adapters: the records of the DirectDraw drivers with the modes they accept,
// their chip class and their windowed 3D support, found through the module "DDRAW".
//
// Our own adapters (DirectX/DDrawAdapters.cpp) identify themselves with the PCI ids
// 0x102B / 0x0525, card class 2: both 3D flags are then set from the class table,
// and initialisation never probes windowed support by creating full-screen devices.
// So starting the tool on a desktop never flashes a full-screen window.
#include <cstring>

#include "DirectX/DDraw.h"
#include "KVR_DirectDraw.h"
#include "KVR_DisplayDevice.h"
#include "KVR_EngineSettings.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "Windows/Windows.h"

// Enters itself at the front of the list, so the device added last is met first. The list stores
// plain pointers and the destructor does not take the device out, so whoever deletes it must
// remove the entry, as FreeDisplayDevices does.
KVR_DisplayDevice::KVR_DisplayDevice(const char* name, std::list<KVR_DisplayDevice*>& list)
{
    const char* text = name ? name : "";
    const size_t length = std::strlen(text);
    m_name = new char[length + 1];
    std::memcpy(m_name, text, length + 1);
    list.push_front(this);
    // Taken right after push_front, while begin() is this device's own entry. NextDisplayDevice
    // steps on from it without a search.
    m_position = list.begin();
    // These two modes are present whatever the driver reports. They bypass KVR_AcceptsDisplayMode,
    // which would refuse both.
    AddMode(new KVR_DisplayMode(640, 480, 8));
    AddMode(new KVR_DisplayMode(640, 480, 16));
}

// The device owns its name, its GUID copy and its modes, so mode pointers handed out earlier end
// with it.
KVR_DisplayDevice::~KVR_DisplayDevice()
{
    delete[] m_guid;
    delete[] m_name;
    for (KVR_DisplayMode* mode : m_modes) delete mode;
    m_modes.clear();
}

// Keeps a copy of the 16 bytes, since the caller's GUID may not outlive an enumeration callback.
// Null changes nothing, and a second call reuses the buffer.
void KVR_DisplayDevice::SetGuid(const void* guid)
{
    if (!guid) return;
    if (!m_guid) m_guid = new u8[16];
    std::memcpy(m_guid, guid, 16);
}

// Takes ownership of the mode and remembers its place for NextMode. Modes go in at the front, so
// the list is unordered until SortModes has run.
void KVR_DisplayDevice::AddMode(KVR_DisplayMode* mode)
{
    if (!mode) return;
    m_modes.push_front(mode);
    mode->m_position = m_modes.begin();
}

KVR_DisplayMode* KVR_DisplayDevice::FirstMode() { return m_modes.empty() ? nullptr : m_modes.front(); }

// The mode must belong to this device, because its stored position is compared with the end of
// this device's list.
KVR_DisplayMode* KVR_DisplayDevice::NextMode(KVR_DisplayMode* mode)
{
    if (!mode) return nullptr;
    auto next = std::next(mode->m_position);
    return next == m_modes.end() ? nullptr : *next;
}

KVR_DisplayMode* KVR_DisplayDevice::FindMode(i32 width, i32 height, i32 bpp)
{
    for (KVR_DisplayMode* mode : m_modes)
        if (mode->m_width == width && mode->m_height == height && mode->m_bpp == bpp) return mode;
    return nullptr;
}

void KVR_DisplayDevice::SortModes()
{
    // list::sort is stable and keeps the positions valid.
    m_modes.sort([](const KVR_DisplayMode* a, const KVR_DisplayMode* b) {
        // Depth weighs first, then width, then height: 1600 x 1200 x 16 comes before 640 x 480 x
        // 32.
        if (a->m_bpp != b->m_bpp) return a->m_bpp < b->m_bpp;
        if (a->m_width != b->m_width) return a->m_width < b->m_width;
        return a->m_height < b->m_height;
    });
}

// Answers from the flags set by DetermineWindowedSupport and looks at the depth alone, so an 8-bit
// mode always gives false.
bool KVR_DisplayDevice::SupportsWindowedMode(KVR_DisplayMode* mode)
{
    if (!mode) return false;
    if (mode->m_bpp == 16) return m_3d_16 != 0;
    if (mode->m_bpp == 32) return m_3d_32 != 0;
    return false;
}

void KVR_DisplayDevice::Dump()
{
    static const char kDashes[] = "----------------------------------------------------------";
    ReportInfo("%s", kDashes);
    ReportInfo("Display device : '%s'\n", m_name);
    for (KVR_DisplayMode* mode : m_modes) ReportInfo("Mode %d,%d,%d", mode->m_width, mode->m_height, mode->m_bpp);
    ReportInfo("%s", kDashes);
}

// Known card classes are answered from the table and others by trial. Classes 0 and 4 have no case
// here and go to the default branch.
void KVR_DisplayDevice::DetermineWindowedSupport()
{
    switch (m_card_class) {
    case 2:
    case 5:
    case 6:
        m_3d_16 = 1;
        m_3d_32 = 1;
        break;
    case 3:
        m_3d_16 = 1;
        m_3d_32 = 0;
        break;
    default:
        // A flagged secondary device is not probed; it is taken to manage 16 bits and not 32.
        if (m_secondary) {
            m_3d_16 = 1;
            m_3d_32 = 0;
        } else {
            m_3d_16 = ProbeWindowedDepth(KVR_DEVICE_DIRECTX7, 16) ? 1 : 0;
            m_3d_32 = ProbeWindowedDepth(KVR_DEVICE_DIRECTX7, 32) ? 1 : 0;
        }
        break;
    }
}

// Tries out a depth by really creating a device in slot 0 of the global engine. Without an engine
// the answer is false. A successful device is destroyed at once, which frees the slot for the
// second probe and lets go of the local mode.
bool KVR_DisplayDevice::ProbeWindowedDepth(i32 deviceType, i32 bpp)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return false;
    // The mode is only needed for the probe's duration.
    KVR_DisplayMode mode(640, 480, bpp);
    if (!engine->CreateDevice(0, deviceType, KVR_DISPLAY_RENDER, this, &mode, true, 640, 480)) return false;
    engine->DestroyDevice(0);
    return true;
}

// Maps PCI vendor and device ids to the classes that DetermineWindowedSupport switches on. The
// ranges include both ends, so 0x0028 and 0x002F are both class 5. Anything unlisted is 0, which
// leads to probing.
i32 KVR_CardClass(u32 vendorId, u32 deviceId)
{
    switch (vendorId) {
    case 0x102B: return deviceId == 0x0525 ? 2 : 0;
    case 0x12D2: return (deviceId == 0x0018 || deviceId == 0x0019) ? 3 : 0;
    case 0x10DE:
        if (deviceId == 0x0020) return 4;
        if (deviceId >= 0x0028 && deviceId <= 0x002F) return 5;
        if ((deviceId >= 0x0100 && deviceId <= 0x0103) || (deviceId >= 0x0110 && deviceId <= 0x0113) ||
            (deviceId >= 0x0150 && deviceId <= 0x0153))
            return 6;
        return 0;
    default: return 0;
    }
}

bool KVR_AcceptsDisplayMode(i32 width, i32 height, i32 bpp)
{
    static const i32 kSizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}};
    bool size_ok = false;
    for (const auto& size : kSizes)
        if (size[0] == width && size[1] == height) size_ok = true;
    // Drops depths below 16 and also 24, so 800 x 600 x 32 passes while 800 x 600 x 24 does not.
    if (!size_ok || bpp < 16 || bpp == 24) return false;
    // Every adapter holds 640 x 480 x 16 from its constructor.
    return !(width == 640 && height == 480 && bpp == 16);
}

namespace {

// Called by EnumDisplayModes for each mode, with the adapter as context; accepted modes become the
// adapter's property.
dx::HRESULT ModeFilter(dx::DDSURFACEDESC2* desc, void* context)
{
    KVR_DisplayDevice* adapter = static_cast<KVR_DisplayDevice*>(context);
    if (desc && adapter) {
        const i32 width = static_cast<i32>(desc->dwWidth);
        const i32 height = static_cast<i32>(desc->dwHeight);
        const i32 bpp = static_cast<i32>(desc->ddpfPixelFormat.dwRGBBitCount);
        if (KVR_AcceptsDisplayMode(width, height, bpp)) adapter->AddMode(new KVR_DisplayMode(width, height, bpp));
    }
    return 1;  // always go on
}

dx::BOOL EnumerationCallback(dx::GUID* guid, char*, char*, void* context, dx::HMONITOR monitor)
{
    if (!guid) return dx::TRUE;  // the default driver is added at the end when needed
    auto* list = static_cast<std::list<KVR_DisplayDevice*>*>(context);
    // FALSE ends the enumeration, so a driver whose DirectDraw object cannot be created is the
    // last one asked. Devices added before it stay in the list.
    return AddDisplayDevice(guid, monitor, *list) == 0 ? dx::TRUE : dx::FALSE;
}

typedef dx::HRESULT (*EnumerateEntry)(dx::LPDDENUMCALLBACKEXA, void*, u32);

}  // namespace

// Builds one device record from a temporary DirectDraw object. Returns 1 with the list untouched
// when that object cannot be made, otherwise 0.
i32 AddDisplayDevice(const void* guid, void* monitor, std::list<KVR_DisplayDevice*>& list)
{
    dx::IDirectDraw7* dd = CreateDirectDraw(static_cast<const dx::GUID*>(guid));
    if (!dd) return 1;

    dx::DDCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    dd->GetCaps(&caps, nullptr);
    dx::DDDEVICEIDENTIFIER2 identifier;
    // If the identifier cannot be read, zeros remain: the name is empty and the card class 0.
    std::memset(&identifier, 0, sizeof identifier);
    dd->GetDeviceIdentifier(&identifier, 0);

    // Zeroed first: a monitor whose information cannot be read counts as not primary.
    win::MONITORINFOEXA info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    win::GetMonitorInfoA(static_cast<win::HMONITOR>(monitor), reinterpret_cast<win::MONITORINFO*>(&info));

    // The description need not be terminated within its field.
    char name[sizeof identifier.szDescription + 1];
    const size_t length = strnlen(identifier.szDescription, sizeof identifier.szDescription);
    std::memcpy(name, identifier.szDescription, length);
    name[length] = 0;

    KVR_DisplayDevice* adapter = new KVR_DisplayDevice(name, list);
    adapter->m_card_class = KVR_CardClass(identifier.dwVendorId, identifier.dwDeviceId);
    adapter->SetGuid(guid);
    // Three cases follow: the default driver or the primary monitor is primary, a driver without a
    // monitor is flagged secondary, and one on another monitor has neither flag.
    // GetSecondaryDisplayDevice looks for that last case.
    adapter->m_primary = (!guid || (info.dwFlags & win::MONITORINFOF_PRIMARY)) ? 1 : 0;
    adapter->m_secondary = (!adapter->m_primary && !monitor) ? 1 : 0;

    dd->EnumDisplayModes(0, nullptr, adapter, ModeFilter);
    // The temporary object is given back before the support test, which may create a device of its
    // own on this adapter.
    dd->Release();
    adapter->SortModes();

    // Comes last because probing needs the GUID and the secondary flag in place.
    if (caps.dwCaps & dx::DDCAPS_3D) adapter->DetermineWindowedSupport();
    return 0;
}

void KVR_EnsureDirectDrawModule()
{
    static bool registered = false;
    if (registered) return;
    // Registration happens once per run and has to precede the first LoadLibraryA("DDRAW").
    registered = true;
    dx::RegisterDDrawModule();
}

u32 KVR_GraphicsEngine::EnumerateDisplayDevices()
{
    KVR_EnsureDirectDrawModule();
    win::HMODULE module = win::LoadLibraryA("DDRAW");
    if (!module) return 1;
    EnumerateEntry enumerate = reinterpret_cast<EnumerateEntry>(win::GetProcAddress(module, "DirectDrawEnumerateExA"));
    if (!enumerate) {
        win::FreeLibrary(module);
        return 1;
    }
    // The list travels as the untyped context, and EnumerationCallback casts it back to exactly
    // this type.
    enumerate(EnumerationCallback, &m_display_devices,
              dx::DDENUM_ATTACHEDSECONDARYDEVICES | dx::DDENUM_NONDISPLAYDEVICES);
    win::FreeLibrary(module);
    // The callback skips the default driver, so it is added here when no primary was found. Its
    // null GUID makes it primary.
    if (!GetPrimaryDisplayDevice()) AddDisplayDevice(nullptr, nullptr, m_display_devices);
    return 0;
}

void KVR_GraphicsEngine::FreeDisplayDevices()
{
    while (!m_display_devices.empty()) {
        KVR_DisplayDevice* last = m_display_devices.back();
        // The entry goes before the object, so the list holds no dangling pointer while the
        // destructor runs.
        m_display_devices.pop_back();
        delete last;
    }
}

KVR_DisplayDevice* KVR_GraphicsEngine::GetPrimaryDisplayDevice()
{
    for (KVR_DisplayDevice* d : m_display_devices)
        if (d->m_primary) return d;
    return nullptr;
}

KVR_DisplayDevice* KVR_GraphicsEngine::GetSecondaryDisplayDevice()
{
    for (KVR_DisplayDevice* d : m_display_devices)
        if (!d->m_primary && !d->m_secondary) return d;
    return nullptr;
}

KVR_DisplayDevice* KVR_GraphicsEngine::GetFlaggedSecondaryDisplayDevice()
{
    for (KVR_DisplayDevice* d : m_display_devices)
        if (d->m_secondary) return d;
    return nullptr;
}

KVR_DisplayDevice* KVR_GraphicsEngine::FirstDisplayDevice()
{
    return m_display_devices.empty() ? nullptr : m_display_devices.front();
}

KVR_DisplayDevice* KVR_GraphicsEngine::NextDisplayDevice(KVR_DisplayDevice* device)
{
    if (!device) return nullptr;
    auto next = std::next(device->m_position);
    return next == m_display_devices.end() ? nullptr : *next;
}

bool KVR_GraphicsEngine::SecondaryMatchesPrimary()
{
    KVR_DisplayDevice* secondary = GetSecondaryDisplayDevice();
    KVR_DisplayDevice* primary = GetPrimaryDisplayDevice();
    if (!secondary || !primary) return false;
    // The flags must agree and at least one depth must work: 1/0 against 1/0 is true, 1/0 against
    // 1/1 and 0/0 against 0/0 are false.
    if (secondary->m_3d_16 != primary->m_3d_16 || secondary->m_3d_32 != primary->m_3d_32) return false;
    return primary->m_3d_16 || primary->m_3d_32;
}
