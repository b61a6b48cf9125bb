#include <cstring>

#include "KVR_DisplayDevice.h"
#include "KVR_GraphicsEngine.h"

KVR_DisplayDevice::KVR_DisplayDevice(const char* name, std::list<KVR_DisplayDevice*>& list)
{
    const char* text = name ? name : "";
    const size_t length = std::strlen(text);
    m_name = new char[length + 1];
    std::memcpy(m_name, text, length + 1);
    list.push_front(this);
    m_position = list.begin();
    AddMode(new KVR_DisplayMode(640, 480, 8));
    AddMode(new KVR_DisplayMode(640, 480, 16));
}

KVR_DisplayDevice::~KVR_DisplayDevice()
{
    delete[] m_guid;
    delete[] m_name;
    for (KVR_DisplayMode* mode : m_modes) delete mode;
    m_modes.clear();
}

void KVR_DisplayDevice::SetGuid(const void* guid)
{
    if (!guid) return;
    if (!m_guid) m_guid = new u8[16];
    std::memcpy(m_guid, guid, 16);
}

void KVR_DisplayDevice::AddMode(KVR_DisplayMode* mode)
{
    if (!mode) return;
    m_modes.push_front(mode);
    mode->m_position = m_modes.begin();
}

KVR_DisplayMode* KVR_DisplayDevice::FirstMode()
{
    return m_modes.empty() ? nullptr : m_modes.front();
}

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
        if (a->m_bpp != b->m_bpp) return a->m_bpp < b->m_bpp;
        if (a->m_width != b->m_width) return a->m_width < b->m_width;
        return a->m_height < b->m_height;
    });
}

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

namespace {

// The mode filter of the enumeration: the classic sizes at 16 bits or more, never 24;
// 640 x 480 x 16 is there already.
bool AcceptsMode(i32 width, i32 height, i32 bpp)
{
    static const i32 kSizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}};
    bool size_ok = false;
    for (const auto& size : kSizes)
        if (size[0] == width && size[1] == height) size_ok = true;
    if (!size_ok || bpp < 16 || bpp == 24) return false;
    return !(width == 640 && height == 480 && bpp == 16);
}

}  // namespace

u32 KVR_GraphicsEngine::EnumerateDisplayDevices()
{
    // One virtual adapter, the default driver, offering every classic mode.
    KVR_DisplayDevice* adapter = new KVR_DisplayDevice("Kavorin virtual display", m_display_devices);
    adapter->m_primary = 1;
    adapter->m_secondary = 0;
    static const i32 kModes[][3] = {
        {640, 480, 16},  {800, 600, 16},  {1024, 768, 16},  {1280, 1024, 16},  {1600, 1200, 16},
        {640, 480, 32},  {800, 600, 32},  {1024, 768, 32},  {1280, 1024, 32},  {1600, 1200, 32},
    };
    for (const auto& m : kModes)
        if (AcceptsMode(m[0], m[1], m[2])) adapter->AddMode(new KVR_DisplayMode(m[0], m[1], m[2]));
    adapter->SortModes();
    adapter->m_3d_16 = 1;
    adapter->m_3d_32 = 1;
    return 0;
}

void KVR_GraphicsEngine::FreeDisplayDevices()
{
    while (!m_display_devices.empty()) {
        KVR_DisplayDevice* last = m_display_devices.back();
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
