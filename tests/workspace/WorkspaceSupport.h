// Helpers of the workspace and depth-sorter tests: a small device that keeps the
// triangles, polygons and state changes it is given, and an engine with that device as
// head 0.
#pragma once

#include <array>
#include <cfenv>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "KVR_Device.h"
#include "KVR_Workspace.h"
#include "KVR_ZSort.h"
#include "support/TestSupport.h"

namespace workspace_test {

using kvr_test::Messages;

// Records what the workspaces and the sorter send; everything else does nothing.
class RecordingTestDevice : public KVR_Device {
public:
    struct Polygon {
        std::vector<KVR_TLVertex> vertices;
        KVR_Texture* texture;
        KVR_TextureMaterial* material;  // current when it was drawn
        u16 mip_level;
        int rounding;  // fegetround () during the call
    };

    bool sort = false;  // answer of NeedsDepthSort
    std::vector<std::array<KVR_TLVertex, 3>> triangles;
    std::vector<int> triangle_rounding;
    std::vector<Polygon> polygons;
    std::vector<std::string> calls;  // slot names in call order

    RecordingTestDevice() : KVR_Device(0) {}

    i32 Initialise() override { return 0; }
    i32 InitialiseRendering() override { return 0; }
    bool IsReady() override { return true; }
    bool ChooseTextureFormats() override { return false; }
    void EvictAllTextures(bool, bool) override {}
    KVR_Sprite* SetCursor(KVR_Sprite*, bool) override { return nullptr; }
    void SetGamma(f32) override {}
    void RefreshDisplay() override {}
    void FlipToGDISurface() override {}
    void ReleaseSurfaces() override {}
    i32 GetDeviceType() override { return 2; }
    bool NeedsDepthSort() override { return sort; }

    void SetTexture(KVR_Texture* texture) override
    {
        calls.push_back("SetTexture");
        m_texture = texture;
    }
    void SetBlendMode(i32 source, i32 destination, bool) override
    {
        calls.push_back("SetBlendMode");
        m_src_blend = source;
        m_dst_blend = destination;
    }
    void SetSpecularEnable(bool enable) override
    {
        calls.push_back(enable ? "SetSpecularEnable(1)" : "SetSpecularEnable(0)");
        m_specular_enabled = enable ? 1 : 0;
    }
    void DrawTriangle(const KVR_TLVertex* v) override
    {
        calls.push_back("DrawTriangle");
        triangles.push_back({v[0], v[1], v[2]});
        triangle_rounding.push_back(std::fegetround());
    }
    void DrawPolygon(KVR_TLVertex* v, u32 count) override
    {
        calls.push_back("DrawPolygon");
        polygons.push_back(
            {std::vector<KVR_TLVertex>(v, v + count), m_texture, m_texture_material, g_mip_level, std::fegetround()});
    }
};

// An initialised engine (for the built-in materials) whose head 0 is a recording device.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        engine = new KVR_GraphicsEngine("test", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        device = new RecordingTestDevice;
        engine->m_devices[0] = device;
        engine->m_current_head = 0;
        g_mip_level = 0;
    }

    void TearDown() override
    {
        engine->m_devices[0] = nullptr;
        delete device;
        delete engine;
        g_graphics_engine = nullptr;
        g_mip_level = 0;
    }

    KVR_TextureMaterial* Material(int index) const { return engine->GetMaterial(index); }

    KVR_GraphicsEngine* engine = nullptr;
    RecordingTestDevice* device = nullptr;
};

// Counts the errors that hold text.
inline size_t ErrorsContaining(const char* text)
{
    size_t n = 0;
    for (const std::string& e : Messages().errors)
        if (e.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace workspace_test
