// Display management as programs of the engine do it: modes (some the adapter lacks), window
// sizes from 1 x 1, minimising and restoring, the second head, device types switched through
// the settings, display states, brightness, and adapters of other card classes.
#include "Session.h"

namespace kvr_sequence {

namespace {

// Cards by the PCI ids the engine tells classes by: ours (class 2), a Riva 128 (3), a TNT
// (4), a TNT2 (5), a GeForce (6), and an unknown one whose windowed support is probed with
// full-screen trial devices when the engine starts.
struct Card {
    u32 vendor, device;
    const char* name;
};
constexpr Card kCards[] = {{0x102B, 0x0525, "class 2"}, {0x12D2, 0x0018, "class 3"}, {0x10DE, 0x0020, "class 4"},
                           {0x10DE, 0x0028, "class 5"}, {0x10DE, 0x0100, "class 6"}, {0x1002, 0x5046, "unknown"}};

dx::AdapterInfo CardAdapter(const Card& card, bool primary)
{
    dx::AdapterInfo a{};
    a.guid = dx::GUID{0x7e570003u + (primary ? 0u : 1u), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    a.description = primary ? "Fuzz adapter" : "Fuzz second adapter";
    a.driver_name = primary ? "display" : "display2";
    // The second one has no monitor (an index past the displays): an add-on card, which the
    // engine flags as a secondary adapter.
    a.display_index = primary ? -1 : 5;
    a.primary = primary;
    a.vendor_id = card.vendor;
    a.device_id = card.device;
    a.desktop_rect = primary ? dx::RECT{0, 0, 640, 480} : dx::RECT{640, 0, 1440, 600};
    a.desktop = primary ? dx::DisplayModeInfo{640, 480, 32} : dx::DisplayModeInfo{800, 600, 32};
    for (i32 bits : {8, 16, 32}) a.modes.push_back(dx::DisplayModeInfo{640, 480, bits});
    if (!primary)
        for (i32 bits : {16, 32}) a.modes.push_back(dx::DisplayModeInfo{800, 600, bits});
    return a;
}

}  // namespace

// Without cards, the one adapter of our own; with cards, a primary and a second adapter of
// the classes it picks.
std::vector<dx::AdapterInfo> Session::Adapters(int cards)
{
    if (cards == 0) return {Adapter()};
    const size_t n = sizeof kCards / sizeof kCards[0];
    const size_t pick = static_cast<size_t>(cards - 1);
    return {CardAdapter(kCards[pick % n], true), CardAdapter(kCards[(pick / n + 1) % n], false)};
}

// The settings as they are now applied to both heads, and what follows a device that may be
// another one now.
void Session::ApplyDisplay(i32 state)
{
    m_engine->SetDisplayState(state);
    m_engine->SelectDevice(0);
    PinThreads();
    if (m_engine->m_camera) FitCamera(m_engine->m_camera);
}

void Session::Display(Input& in)
{
    const u8 what = in.Byte() % 9;
    KVR_DisplayDevice* primary = m_engine->GetPrimaryDisplayDevice();
    // A second adapter without a monitor of its own is flagged as a secondary one.
    KVR_DisplayDevice* second = m_engine->GetSecondaryDisplayDevice();
    if (!second) second = m_engine->GetFlaggedSecondaryDisplayDevice();
    const i32 head = second && m_settings.m_display_device[1] && in.Bit() ? 1 : 0;
    switch (what) {
    case 0: {
        static const i32 kModes[][3] = {{640, 480, 16}, {640, 480, 32},  {640, 480, 8}, {800, 600, 16},
                                        {800, 600, 32}, {1024, 768, 16}, {320, 200, 8}, {1600, 1200, 32}};
        const i32* m = kModes[in.Below(8)];
        KVR_DisplayDevice* adapter = m_settings.m_display_device[head] ? m_settings.m_display_device[head] : primary;
        KVR_DisplayMode* mode = adapter ? adapter->FindMode(m[0], m[1], m[2]) : nullptr;
        const bool full = head == 1 || in.Bit();
        Act("display: head %d, mode %d x %d x %d%s, %s", head, m[0], m[1], m[2], mode ? "" : " (lacking)",
            full ? "full screen" : "windowed");
        m_settings.m_display_mode[head] = mode;
        if (head == 0) m_settings.m_full_screen = full ? 1 : 0;
        ApplyDisplay(KVR_DISPLAY_RENDER);
        break;
    }
    case 1: {
        static const i32 kSizes[] = {1, 2, 3, 8, 17, 64, 160, 320, 639, 640, 1024};
        const i32 w = kSizes[in.Below(11)], h = kSizes[in.Below(11)];
        Act("display: windowed, resized to %d x %d", w, h);
        m_settings.m_full_screen = 0;
        m_engine->RequestResize(w, h, 0);
        ApplyDisplay(KVR_DISPLAY_RENDER);
        break;
    }
    case 2: {
        const bool restore = in.Bit();
        Act("display: minimised%s", restore ? " and restored" : "");
        m_engine->SetActive(false, true);
        if (in.Bit()) m_engine->Tick((Now() < 0.0f ? 0.0f : Now()) + 0.1f);
        if (!restore) break;
        m_engine->SetActive(true, false);
        ApplyDisplay(KVR_DISPLAY_RENDER);
        break;
    }
    case 3:
        Act("display: restored");
        m_engine->SetActive(true, false);
        ApplyDisplay(KVR_DISPLAY_RENDER);
        break;
    case 4: {
        if (!second) return;
        const bool on = !m_settings.m_display_device[1];
        Act("display: the second head %s", on ? "on" : "off");
        m_settings.m_display_device[1] = on ? second : nullptr;
        m_settings.m_display_mode[1] = on ? second->FindMode(in.Bit() ? 800 : 640, in.Bit() ? 600 : 480, 16) : nullptr;
        ApplyDisplay(KVR_DISPLAY_RENDER);
        break;
    }
    case 5: {
        const i32 type = in.Bit() ? KVR_DEVICE_SOFTWARE : KVR_DEVICE_DIRECTX7;
        Act("display: device type %d through the settings", type);
        m_settings.m_device_type = type;
        if (!m_settings.m_display_device[0]) m_settings.m_display_device[0] = primary;
        if (type == KVR_DEVICE_SOFTWARE && primary) m_settings.m_display_mode[0] = primary->FindMode(640, 480, 8);
        ApplyDisplay(KVR_DISPLAY_RENDER);
        break;
    }
    case 6: {
        static const i32 kStates[] = {KVR_DISPLAY_DESKTOP, KVR_DISPLAY_RENDER, KVR_DISPLAY_OFF};
        const i32 state = kStates[in.Below(3)];
        Act("display: state %d", state);
        ApplyDisplay(state);
        break;
    }
    case 7:
        Act("display: brightness");
        m_settings.m_brightness = static_cast<i32>(in.Below(11));
        m_engine->ApplyBrightness();
        break;
    default: {
        KVR_DisplayDevice* adapter = second && in.Bit() ? second : primary;
        Act("display: head 0 on the %s adapter", adapter == primary ? "primary" : "second");
        m_settings.m_display_device[0] = adapter;
        ApplyDisplay(KVR_DISPLAY_RENDER);
        break;
    }
    }
}

}  // namespace kvr_sequence
