// A display device of the tests: records what the engine asks of it and fails where
// a test tells it to.
#pragma once

#include <string>
#include <vector>

#include "KVR_Device.h"

namespace wintest {

struct DeviceScript {
    // Failures of the next devices made (each counts down when used; -1: never).
    int fail_initialise = -1;  // Create's Initialise fails for this many devices
    int fail_set_mode = -1;
    int fail_initialise_rendering = -1;
    // Fail Initialise only for full-screen devices.
    bool fail_full_screen = false;
    bool formats_change = false;     // ChooseTextureFormats answer
    int made = 0;                    // devices made
    int alive = 0;                   // devices not yet deleted
    std::vector<std::string> calls;  // "head:operation" of every device, in order
};

DeviceScript& Script();
// Installs the factory of test devices and clears the script.
void UseTestDevices();
// Restores the built-in factory.
void StopTestDevices();
// Calls of one operation name ("SetMode", ...).
int CountCalls(const std::string& operation);

class TestDevice : public KVR_Device {
public:
    TestDevice(int type, int head);
    ~TestDevice() override;

    i32 Initialise() override;
    i32 InitialiseRendering() override;
    i32 SetMode(KVR_DisplayMode* mode) override;
    bool IsReady() override { return m_ready; }
    bool ChooseTextureFormats() override;
    void EvictAllTextures(bool evictManaged, bool releaseAll) override;
    KVR_Sprite* SetCursor(KVR_Sprite* sprite, bool force) override;
    void SetGamma(f32 level) override;
    void SetTexture(KVR_Texture* texture) override;
    void RefreshDisplay() override;
    void FlipToGDISurface() override;
    void ReleaseSurfaces() override;
    i32 GetDeviceType() override { return m_type; }
    void Release() override;

    int m_type;
    bool m_ready = false;
    f32 m_gamma = -1.0f;
    int m_refreshes = 0;
    int m_cursor_sets = 0;

private:
    void Note(const char* operation);
};

}  // namespace wintest
