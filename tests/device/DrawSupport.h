// Shared set-up of the device tests: an initialised engine whose head 0 is a recording
// device of 640 x 480, and the helpers to give it a camera and a viewport.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace device_test {

using kvr_test::DeviceCall;
using kvr_test::Messages;
using kvr_test::RecordingDevice;

// The camera's viewport becomes (0, 0, width, height) and the device that size. Where
// the camera keeps no viewport of its own, the device's size stands for it.
template <typename Camera>
void SetViewport(Camera* camera, RecordingDevice* device, f32 width, f32 height)
{
    device->SetSize(width, height);
    const float rect[4] = {0.0f, 0.0f, width, height};
    if constexpr (requires { camera->SetViewport(rect); }) {
        camera->SetViewport(rect);
    } else if constexpr (requires { camera->m_viewport[3] = 0.0f; }) {
        for (int i = 0; i < 4; ++i) camera->m_viewport[i] = rect[i];
    } else if constexpr (requires { camera->m_viewport.height = 0.0f; }) {
        camera->m_viewport.x = rect[0];
        camera->m_viewport.y = rect[1];
        camera->m_viewport.width = rect[2];
        camera->m_viewport.height = rect[3];
    }
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        engine = new KVR_GraphicsEngine("device test", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        device = AddDevice(0);
    }

    void TearDown() override
    {
        engine->m_particles.clear();
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
    }

    // A recording device of 640 x 480 on head, owned by the engine.
    RecordingDevice* AddDevice(i32 head, i32 type = 2)
    {
        RecordingDevice* d = new RecordingDevice(type, head);
        d->SetSize(640.0f, 480.0f);
        engine->m_devices[head] = d;
        return d;
    }

    // The engine's current camera with a viewport of (0, 0, width, height).
    KVR_Camera* MakeCamera(f32 width, f32 height)
    {
        KVR_Camera* camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
        engine->m_camera = camera;
        SetViewport(camera, device, width, height);
        return camera;
    }

    KVR_GraphicsEngine* engine = nullptr;
    RecordingDevice* device = nullptr;
};

}  // namespace device_test
