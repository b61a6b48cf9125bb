// Helpers of the font and text-sequence tests: an initialised engine per test inside a
// temporary folder of its own, with a recording device on head 0 and a camera whose
// viewport is the whole device; files written as text and small Targa textures.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace fonts_test {

using kvr_test::Messages;

inline void WriteText(const std::string& path, const std::string& text)
{
    kvr_test::WriteFileBytes(path, std::vector<u8>(text.begin(), text.end()));
}

// "Textures/RGB/<name>.tga": an uncompressed 24-bit Targa of w x h grey texels.
inline void WriteTexture(const std::string& name, int w, int h)
{
    kvr_test::WriteFileBytes("Textures/RGB/" + name + ".tga", kvr_test::GreyTarga(w, h));
}

inline bool AnyContains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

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

class FontsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        ASSERT_TRUE(dir_.entered());
        engine = new KVR_GraphicsEngine("fonts", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        engine->m_texture_detail = 3;  // textures from file level 0
        global = engine->m_global_database;
        device = new GlyphDevice;
        device->m_opaque_format = KVR_PIXELFORMAT_RGB565;
        device->m_alpha_format = KVR_PIXELFORMAT_ARGB4444;
        engine->m_devices[0] = device;
        engine->m_current_head = 0;
        camera = new KVR_Camera(global, nullptr, "eye");
        engine->m_camera = camera;
        SetViewport(0, 0, 640, 480);
        g_global_animation_time = 0.0f;
        Messages().Clear();
    }

    void TearDown() override
    {
        engine->m_instance = nullptr;
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
        g_sprite_screen_scale = Vector2(0.0f, 0.0f);
        g_sprite_screen_offset = Vector2(0.0f, 0.0f);
        g_sprite_texture_offset = Vector2(0.0f, 0.0f);
    }

    void SetViewport(f32 x, f32 y, f32 w, f32 h)
    {
        device->SetSize(x + w, y + h);
        const float rect[4] = {x, y, w, h};
        camera->SetViewport(rect);
        camera->RebuildProjection();
    }

    KVR_GraphicsEngine* engine = nullptr;
    KVR_Database* global = nullptr;
    GlyphDevice* device = nullptr;
    KVR_Camera* camera = nullptr;

private:
    kvr_test::TempCurrentDir dir_{"fonts-test"};
};

}  // namespace fonts_test
