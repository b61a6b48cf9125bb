// Fixtures shared by the test programs that need a live engine: an initialised engine made
// current for each test with its messages captured, optionally run inside a temporary
// folder of its own, and the same with a recording device on head 0, a software workspace
// and a camera on demand.
#pragma once

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace kvr_test {

struct EngineOptions {
    const char* name = "test";
    KVR_EngineSettings* settings = nullptr;
    // When set, the test runs inside a fresh temporary folder of this prefix.
    const char* folder = nullptr;
    // When set (and no folder is), the test runs inside this existing folder.
    const char* run_in = nullptr;
    // When not negative, the engine's texture detail (3: textures from file level 0).
    i32 texture_detail = -1;
    // What the recording device's GetDeviceType answers (1 DirectX 7, 2 software).
    i32 device_type = 2;
};

// The drawing globals that tests change are put back to their resting values around
// each test, so that no test sees another's.
class EngineTest : public ::testing::Test {
protected:
    explicit EngineTest(EngineOptions options = {}) : options_(options) {}

    void SetUp() override
    {
        Messages().Clear();
        if (options_.folder) {
            folder_ = std::make_unique<TempCurrentDir>(options_.folder);
            ASSERT_TRUE(folder_->entered());
        } else if (options_.run_in) {
            previous_folder_ = std::filesystem::current_path();
            std::filesystem::current_path(options_.run_in);
        }
        engine = new KVR_GraphicsEngine(options_.name, options_.settings);
        g_graphics_engine = engine;
        InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        if (options_.texture_detail >= 0) engine->m_texture_detail = options_.texture_detail;
        global = engine->m_global_database;
        g_world_matrix = g_matrix34_identity;
        g_modelview_matrix = g_matrix34_identity;
        g_mip_level = 0;
        Messages().Clear();
    }

    void TearDown() override
    {
        if (engine) engine->m_instance = nullptr;  // the test's instances may be gone already
        delete engine;
        engine = nullptr;
        global = nullptr;
        g_graphics_engine = nullptr;
        g_mip_level = 0;
        g_sprite_screen_scale = Vector2(0.0f, 0.0f);
        g_sprite_screen_offset = Vector2(0.0f, 0.0f);
        g_sprite_texture_offset = Vector2(0.0f, 0.0f);
        folder_.reset();  // after the engine, which may still write into it
        if (!previous_folder_.empty()) std::filesystem::current_path(previous_folder_);
    }

    KVR_GraphicsEngine* engine = nullptr;
    KVR_Database* global = nullptr;

private:
    EngineOptions options_;
    std::unique_ptr<TempCurrentDir> folder_;
    std::filesystem::path previous_folder_;
};

// An EngineTest whose head 0 is a 640 x 480 recording device of type Device, owned by the
// engine.
template <typename Device = RecordingDevice>
class RecordingEngineTest : public EngineTest {
protected:
    explicit RecordingEngineTest(EngineOptions options = {}) : EngineTest(options), device_type_(options.device_type) {}

    void SetUp() override
    {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        device = new Device;
        device->m_type = device_type_;
        device->SetSize(640.0f, 480.0f);
        engine->m_devices[0] = device;
        engine->m_current_head = 0;
    }

    void TearDown() override
    {
        device = nullptr;
        workspace = nullptr;
        camera = nullptr;
        EngineTest::TearDown();
    }

    // A software workspace for the device, with the three vertex lighting functions unless
    // lighting is false.
    KVR_WorkspaceSoftware* UseSoftwareWorkspace(bool lighting = true)
    {
        workspace = new KVR_WorkspaceSoftware;
        device->m_workspace = workspace;
        if (lighting) {
            device->m_lighting_functions[0] = ComputeVertexColoursAmbient;
            device->m_lighting_functions[1] = ComputeVertexColoursDiffuse;
            device->m_lighting_functions[2] = ComputeVertexColoursSpecular;
        }
        return workspace;
    }

    // The engine's camera: one of the global database at the origin looking along +z, its
    // viewport the whole device.
    KVR_Camera* MakeCamera()
    {
        camera = new KVR_Camera(global, nullptr, "eye");
        engine->m_camera = camera;
        SetViewport(0.0f, 0.0f, 640.0f, 480.0f);
        return camera;
    }

    // The camera's viewport and projection, on a device just large enough to hold it.
    void SetViewport(f32 x, f32 y, f32 w, f32 h)
    {
        device->SetSize(x + w, y + h);
        const float rect[4] = {x, y, w, h};
        camera->SetViewport(rect);
        camera->RebuildProjection();
    }

    Device* device = nullptr;
    KVR_WorkspaceSoftware* workspace = nullptr;  // the device's, when UseSoftwareWorkspace made it
    KVR_Camera* camera = nullptr;

private:
    i32 device_type_;
};

}  // namespace kvr_test
