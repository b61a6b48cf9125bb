// Helpers of the font and text-sequence tests: an initialised engine per test inside a
// temporary folder of its own, with a recording device on head 0 and a camera whose
// viewport is the whole device; files written as text and small Targa textures.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/EngineSupport.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace fonts_test {

using kvr_test::AnyContains;
using kvr_test::Messages;
using kvr_test::WriteText;
using kvr_test::WriteTexture;

inline bool AssertionReported() { return AnyContains(Messages().errors, "ASSERTION FAILED"); }

// Keeps the arguments of every DrawSprite and the line vertices of every DrawPolyline.
class GlyphDevice : public kvr_test::RecordingDevice {
public:
    struct Sprite {
        Vector3 position;
        Vector2 size, origin, extent;
        KVR_Colour colour;
    };
    struct Line {
        KVR_LineVertex a, b;
        KVR_Colour colour;
    };
    std::vector<Sprite> m_sprites;
    std::vector<Line> m_lines;

    void DrawSprite(KVR_Sprite* sprite, const Vector3* position, const Vector2* size, const Vector2* origin,
                    const Vector2* extent) override
    {
        RecordingDevice::DrawSprite(sprite, position, size, origin, extent);
        m_sprites.push_back({*position, *size, *origin, *extent, sprite->m_colour});
    }
    i32 DrawPolyline(KVR_LineVertex* vertices, const KVR_Colour* colour, u32 count) override
    {
        if (count == 2) m_lines.push_back({vertices[0], vertices[1], *colour});
        return RecordingDevice::DrawPolyline(vertices, colour, count);
    }
    void Forget()
    {
        Clear();
        m_sprites.clear();
        m_lines.clear();
    }
};

class FontsTest : public kvr_test::RecordingEngineTest<GlyphDevice> {
protected:
    FontsTest() : RecordingEngineTest({.name = "fonts", .folder = "fonts-test", .texture_detail = 3}) {}

    void SetUp() override
    {
        RecordingEngineTest::SetUp();
        device->m_opaque_format = KVR_PIXELFORMAT_RGB565;
        device->m_alpha_format = KVR_PIXELFORMAT_ARGB4444;
        MakeCamera();
        g_global_animation_time = 0.0f;
        Messages().Clear();
    }
};

}  // namespace fonts_test
