// An engine with the fixture palette whose head 0 is the software device, made through
// the engine's own device creation, full screen at 640 x 480 x 8.
#pragma once

#include "DirectX/DDraw.h"
#include "KVR_DeviceSoftware.h"
#include "KVR_DisplayDevice.h"
#include "SoftwareSupport.h"
#include "Windows/Windows.h"

namespace software_test {

class DeviceTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        dx::ClearFaults();
        // The application registers the class of the engine's window, named as the engine.
        static bool registered = false;
        if (!registered) {
            win::WNDCLASSA wc = {};
            wc.lpfnWndProc = [](win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp) {
                return win::DefWindowProcA(w, m, wp, lp);
            };
            wc.lpszClassName = "software";
            win::RegisterClassA(&wc);
            registered = true;
        }
        KVR_DisplayDevice* primary = engine->GetPrimaryDisplayDevice();
        ASSERT_NE(primary, nullptr);
        KVR_DisplayMode* mode = primary->FindMode(640, 480, 8);
        ASSERT_NE(mode, nullptr);
        KVR_Device* made =
            engine->CreateDevice(0, KVR_DEVICE_SOFTWARE, KVR_DISPLAY_RENDER, primary, mode, true, 640, 480);
        std::string errors;
        for (const std::string& e : Messages().errors) errors += e + "\n";
        ASSERT_NE(made, nullptr) << errors;
        ASSERT_TRUE(KVR_DeviceSoftware::IsSoftwareDevice(made));
        device = static_cast<KVR_DeviceSoftware*>(made);
        Messages().Clear();
    }
    void TearDown() override
    {
        dx::ClearFaults();
        EngineTest::TearDown();
    }
    // Image pixel (x, y) of the back buffer, read through a lock of its own.
    u8 BackPixel(i32 x, i32 y)
    {
        dx::IDirectDrawSurface7* s = device->m_back_buffer;
        return s->Pixels()[static_cast<size_t>(y + 2) * static_cast<size_t>(s->Pitch()) + static_cast<size_t>(x)];
    }
    u8 SurfacePixel(i32 x, i32 row)
    {
        dx::IDirectDrawSurface7* s = device->m_back_buffer;
        return s->Pixels()[static_cast<size_t>(row) * static_cast<size_t>(s->Pitch()) + static_cast<size_t>(x)];
    }

    KVR_DeviceSoftware* device = nullptr;
};

// A DeviceTest inside a scene begun without a camera.
class SceneTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        device->BeginScene(nullptr);
    }
    void TearDown() override
    {
        device->EndScene();
        DeviceTest::TearDown();
    }
};

}  // namespace software_test
