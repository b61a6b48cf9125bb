// The device settings record: owned by the application, read by the engine whenever
// the display state is applied.
#pragma once

#include "KVR_Types.h"

class KVR_DisplayDevice;
class KVR_DisplayMode;

// Device types of m_device_type.
enum : i32 {
    KVR_DEVICE_DIRECTX7 = 1,
    KVR_DEVICE_SOFTWARE = 2,
};

class KVR_EngineSettings {
public:
    u8 m_full_screen = 0;                                      // head 0 runs full screen
    i32 m_brightness = 5;                                      // in tenths: the devices get brightness x 0.1
    KVR_DisplayDevice* m_display_device[KVR_HEAD_COUNT] = {};  // per head; NULL: no device
    KVR_DisplayMode* m_display_mode[KVR_HEAD_COUNT] = {};      // full-screen mode per head
    i32 m_device_type = KVR_DEVICE_DIRECTX7;
    i32 m_texture_detail = 2;  // 0..4

    KVR_EngineSettings() = default;
};
