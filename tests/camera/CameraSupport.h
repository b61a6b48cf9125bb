// Shared helpers of the camera tests: an engine with a database and a recording device
// of 640 x 480 on head 0 with a software workspace, and the lines it was asked to draw.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace camera_test {

using kvr_test::Messages;

// A recording device that also notes, with each DrawPolyline, the texture material in
// effect on the device when the line was drawn.
class LineDevice : public kvr_test::RecordingDevice {
public:
    i32 DrawPolyline(KVR_LineVertex* vertices, const KVR_Colour* colour, u32 count) override
    {
        const i32 result = RecordingDevice::DrawPolyline(vertices, colour, count);
        m_calls.back().object = m_texture_material;
        return result;
    }
};

// One DrawPolyline of the device.
struct Line {
    KVR_LineVertex a, b;
    KVR_Colour colour;
    const KVR_TextureMaterial* material;  // in effect on the device when drawn
};

// A fresh, initialised engine with capturing callbacks, a database for cameras and a
// 640 x 480 recording device on head 0 whose workspace takes the lines' outcodes.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        engine = new KVR_GraphicsEngine("test", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        db = new KVR_Database("cameras");
        device = new LineDevice;
        device->SetSize(640.0f, 480.0f);
        device->m_workspace_maker = [] { return new KVR_WorkspaceSoftware; };
        ASSERT_EQ(device->Initialise(), 0);
        ASSERT_NE(device->m_workspace, nullptr);
        device->Clear();
        engine->m_devices[0] = device;
    }

    void TearDown() override
    {
        engine->m_devices[0] = device;  // the engine deletes it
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

    // The device's DrawPolyline calls, in order; each must be one segment of two points.
    std::vector<Line> Lines() const
    {
        std::vector<Line> lines;
        for (const kvr_test::DeviceCall* c : device->Calls("DrawPolyline")) {
            EXPECT_EQ(c->ints, std::vector<long long>{2});
            EXPECT_TRUE(c->has_colour);
            if (c->line_vertices.size() != 2) {
                ADD_FAILURE() << "DrawPolyline of " << c->line_vertices.size() << " vertices";
                continue;
            }
            lines.push_back({c->line_vertices[0], c->line_vertices[1], c->colour,
                             static_cast<const KVR_TextureMaterial*>(c->object)});
        }
        return lines;
    }

    // Every DrawPolyline follows a SetTexture (NULL) since the previous line.
    void ExpectUntexturedLines() const
    {
        size_t from = 0;
        for (int at = device->Find("DrawPolyline"); at >= 0; at = device->Find("DrawPolyline", at + 1)) {
            const int texture = device->Find("SetTexture", from);
            EXPECT_TRUE(texture >= 0 && texture < at) << "DrawPolyline " << at << " without SetTexture";
            if (texture >= 0) {
                EXPECT_EQ(device->m_calls[texture].object, nullptr);
            }
            from = static_cast<size_t>(at) + 1;
        }
    }

    KVR_GraphicsEngine* engine = nullptr;
    KVR_Database* db = nullptr;
    LineDevice* device = nullptr;  // owned by the engine
};

}  // namespace camera_test
