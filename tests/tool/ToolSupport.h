// Shared set-up of the tool tests: the built run folder as the current folder, recording
// devices with a workspace behind the engine's device factory, a scripted clock, and the
// tool started on a command line.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DirectX/DDraw.h"
#include "KVR_Device.h"
#include "KVR_DisplayDevice.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Tool.h"
#include "KVR_Tool_Instance.h"
#include "KVR_Windows_Application.h"
#include "KVR_Workspace.h"
#include "Windows/Windows.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace tool_test {

using kvr_test::RecordingDevice;

struct Devices {
    bool refuse = false;  // the factory makes no device
    int made = 0;
    int presented = 0;                 // RefreshDisplay calls of every device
    std::function<void()> on_present;  // run in each RefreshDisplay
};

inline Devices& TheDevices()
{
    static Devices devices;
    return devices;
}

// A recording device that also counts its presentations across devices.
class ToolDevice : public RecordingDevice {
public:
    ToolDevice(i32 type, i32 head) : RecordingDevice(type, head)
    {
        m_workspace_maker = [] { return new KVR_WorkspaceSoftware; };
    }
    void RefreshDisplay() override
    {
        ++TheDevices().presented;
        if (TheDevices().on_present) TheDevices().on_present();
        RecordingDevice::RefreshDisplay();
    }
};

inline KVR_Device* MakeToolDevice(i32 type, i32 head)
{
    if (TheDevices().refuse) return nullptr;
    ++TheDevices().made;
    return new ToolDevice(type, head);
}

// Runs in each clock reading of the loop (the loop reads the clock once per idle pass).
inline std::function<void(int pass)>& OnPass()
{
    static std::function<void(int)> on_pass;
    return on_pass;
}

inline int& ClockPass()
{
    static int pass = 0;
    return pass;
}

inline void ScriptedClock(win::LARGE_INTEGER* counter, win::LARGE_INTEGER* frequency)
{
    int& pass = ClockPass();
    if (counter) {
        // A sixtieth of a second per pass.
        counter->QuadPart = static_cast<long long>(pass) * 1000;
        ++pass;
        if (OnPass()) OnPass()(pass);
    }
    if (frequency) frequency->QuadPart = 60000;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_folder_ = std::filesystem::current_path();
        std::filesystem::current_path(KVR_TEST_RUN_DIR);
        KVR_EnsureDirectDrawModule();
        dx::SetAdaptersForTesting({});
        TheDevices() = Devices{};
        previous_factory_ = KVR_SetDeviceFactory(MakeToolDevice);
        g_app_settings = KVR_EngineSettings{};
        g_model_file_name = "brelt.vxo";
        kvr_test::Messages().Clear();
        OnPass() = nullptr;
        ClockPass() = 0;
        KVR_SetClockSource(ScriptedClock);
        DrainQueue();
    }

    void TearDown() override
    {
        delete g_tool;
        delete g_graphics_engine;
        g_graphics_engine = nullptr;
        g_application = nullptr;
        DrainQueue();
        win::UnregisterClassA("Kavorin Tool 1.0", nullptr);
        KVR_SetDeviceFactory(previous_factory_);
        KVR_SetClockSource(nullptr);
        OnPass() = nullptr;
        dx::ClearFaults();
        std::filesystem::current_path(previous_folder_);
    }

    static void DrainQueue()
    {
        win::MSG msg;
        while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {}
    }

    // Constructs the tool; returns its status.
    u32 Start(const char* commandLine = "")
    {
        line_.assign(commandLine, commandLine + std::strlen(commandLine) + 1);
        u32 status = 99;
        tool_ = new KVR_Tool(&status, line_.data());
        if (g_graphics_engine) kvr_test::InstallCapture(g_graphics_engine);
        return status;
    }

    ToolDevice* Head0() { return static_cast<ToolDevice*>(g_graphics_engine->m_devices[0]); }

    KVR_Tool* tool_ = nullptr;
    std::vector<char> line_;
    std::filesystem::path previous_folder_;
    KVR_DeviceFactory previous_factory_ = nullptr;
};

}  // namespace tool_test
