// Shared helpers of the camera tests: an engine with a database and a recording device
// of 640 x 480 on head 0 with a software workspace, and the lines it was asked to draw.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/EngineSupport.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace camera_test {

using kvr_test::Messages;

// One DrawPolyline of the device.
struct Line {
    KVR_LineVertex a, b;
    KVR_Colour colour;
    const KVR_TextureMaterial* material;  // in effect on the device when drawn
};

// A fresh, initialised engine with capturing callbacks, a database for cameras and a
// 640 x 480 recording device on head 0 whose workspace takes the lines' outcodes.
class CameraTest : public kvr_test::RecordingEngineTest<> {
protected:
    void SetUp() override
    {
        RecordingEngineTest::SetUp();
        db = new KVR_Database("cameras");
        device->m_workspace_maker = [] { return new KVR_WorkspaceSoftware; };
        ASSERT_EQ(device->Initialise(), 0);
        ASSERT_NE(device->m_workspace, nullptr);
        device->Clear();
    }

    void TearDown() override
    {
        engine->m_devices[0] = device;  // the engine deletes it
        RecordingEngineTest::TearDown();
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
            lines.push_back({c->line_vertices[0], c->line_vertices[1], c->colour, c->material});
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

    KVR_Database* db = nullptr;
};

}  // namespace camera_test
