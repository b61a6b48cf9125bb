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

// Also keeps the line vertices of every two-point DrawPolyline (the sprite draws are kept
// by every recording device).
class GlyphDevice : public kvr_test::RecordingDevice {
public:
    struct Line {
        KVR_LineVertex a, b;
        KVR_Colour colour;
    };
    std::vector<Line> m_lines;

    i32 DrawPolyline(KVR_LineVertex* vertices, const KVR_Colour* colour, u32 count) override
    {
        if (count == 2) m_lines.push_back({vertices[0], vertices[1], *colour});
        return RecordingDevice::DrawPolyline(vertices, colour, count);
    }
    void Forget()
    {
        Clear();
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
