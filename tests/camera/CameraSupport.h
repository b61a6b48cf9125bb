// Shared helpers of the camera tests: an engine with a database, a device of a given
// size on head 0 that counts its texture changes, and a log of the finished debug lines.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/TestSupport.h"

namespace camera_test {

using kvr_test::Messages;

// A head's device as far as the camera sees it: its size, and the textures set on it.
class SizedDevice : public KVR_Device {
public:
    SizedDevice(f32 width, f32 height) : KVR_Device(0)
    {
        m_width = width;
        m_height = height;
    }
    i32 Initialise() override { return 0; }
    i32 InitialiseRendering() override { return 0; }
    bool IsReady() override { return true; }
    bool ChooseTextureFormats() override { return false; }
    void EvictAllTextures(bool, bool) override {}
    KVR_Sprite* SetCursor(KVR_Sprite*, bool) override { return nullptr; }
    void SetGamma(f32) override {}
    void SetTexture(KVR_Texture* texture) override { textures.push_back(texture); }
    void RefreshDisplay() override {}
    void FlipToGDISurface() override {}
    void ReleaseSurfaces() override {}
    i32 GetDeviceType() override { return 2; }

    std::vector<KVR_Texture*> textures;
};

struct Line {
    KVR_Device* device;
    KVR_CameraLinePoint a, b;
    KVR_Colour colour;
    KVR_TextureMaterial* material;
};

inline std::vector<Line>& Lines()
{
    static std::vector<Line> lines;
    return lines;
}

inline void RecordLine(KVR_Device* device, const KVR_CameraLinePoint& a, const KVR_CameraLinePoint& b,
                       const KVR_Colour& colour, KVR_TextureMaterial* material)
{
    Lines().push_back({device, a, b, colour, material});
}

// A fresh, initialised engine with capturing callbacks, a database for cameras and a 640 x 480 device
// on head 0; the camera's finished lines are logged.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        Lines().clear();
        engine = new KVR_GraphicsEngine("test", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        db = new KVR_Database("cameras");
        engine->m_devices[0] = &device;
        KVR_Camera::s_line_output = RecordLine;
    }

    void TearDown() override
    {
        KVR_Camera::s_line_output = nullptr;
        engine->m_devices[0] = nullptr;
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
    }

    // A camera on a viewport, its projection rebuilt for the viewport's aspect.
    KVR_Camera* MakeCamera(float x, float y, float width, float height)
    {
        KVR_Camera* camera = new KVR_Camera(db, nullptr, "camera");
        const float rect[4] = {x, y, width, height};
        camera->SetViewport(rect);
        camera->SetNearPlane(camera->m_near);
        return camera;
    }

    KVR_GraphicsEngine* engine = nullptr;
    KVR_Database* db = nullptr;
    SizedDevice device{640.0f, 480.0f};
};

}  // namespace camera_test
