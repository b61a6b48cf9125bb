// Helpers of the software-device tests: a frame buffer with guard rows and canary
// margins that the rasterizers are aimed at, textures of known texels, synthetic colour
// tables whose entries tell which index was the row and which the column, and an engine
// whose palette is a fixture file.
#pragma once

#include <cfenv>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KVR_Rasterizers.h"
#include "Kavorin.h"
#include "support/TestSupport.h"

namespace software_test {

using kvr_test::Messages;

constexpr u8 kCanary = 0xCD;

// width x height image with `guard` rows above and below and `margin` canary bytes
// around everything; published to the rasterizers while it lives.
class Frame {
public:
    Frame(i32 width, i32 height, i32 guard = 2, i32 margin = 64)
        : m_width(width),
          m_height(height),
          m_guard(guard),
          m_margin(margin),
          m_pitch(width + 2 * margin),
          m_bytes(static_cast<size_t>(m_pitch) * static_cast<size_t>(height + 2 * guard + 2 * margin), kCanary)
    {
        for (i32 y = -guard; y < height + guard; ++y)
            for (i32 x = 0; x < width; ++x) *At(x, y) = 0;
        Publish();
    }
    ~Frame() { g_frame_buffer = nullptr; }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    void Publish()
    {
        g_frame_buffer = At(0, 0);
        g_frame_pitch = m_pitch;
        g_frame_width = m_width;
        g_frame_height = m_height;
        g_frame_guard = m_guard;
    }
    u8* At(i32 x, i32 y)
    {
        return m_bytes.data() + static_cast<size_t>(y + m_guard + m_margin) * static_cast<size_t>(m_pitch) +
            static_cast<size_t>(x + m_margin);
    }
    u8 Get(i32 x, i32 y) { return *At(x, y); }
    void Clear(u8 value)
    {
        for (i32 y = -m_guard; y < m_height + m_guard; ++y)
            for (i32 x = 0; x < m_width; ++x) *At(x, y) = value;
    }
    // Rows y0 .. y1 - 1 of the image as text, one char per pixel: '.' for 0, '#' else.
    std::string Picture(i32 y0, i32 y1)
    {
        std::string s;
        for (i32 y = y0; y < y1; ++y) {
            for (i32 x = 0; x < m_width; ++x) s += Get(x, y) ? '#' : '.';
            s += '\n';
        }
        return s;
    }
    // Every byte outside the image and its guard rows is still the canary.
    bool CanariesIntact()
    {
        const i32 rows = m_height + 2 * m_guard + 2 * m_margin;
        for (i32 r = 0; r < rows; ++r) {
            for (i32 c = 0; c < m_pitch; ++c) {
                const i32 x = c - m_margin, y = r - m_margin - m_guard;
                const bool inside = x >= 0 && x < m_width && y >= -m_guard && y < m_height + m_guard;
                if (!inside &&
                    m_bytes[static_cast<size_t>(r) * static_cast<size_t>(m_pitch) + static_cast<size_t>(c)] != kCanary)
                    return false;
            }
        }
        return true;
    }
    i32 width() const { return m_width; }
    i32 height() const { return m_height; }
    i32 pitch() const { return m_pitch; }

private:
    i32 m_width, m_height, m_guard, m_margin, m_pitch;
    std::vector<u8> m_bytes;
};

// A level of exactly width x height texels, texel (c, r) = value(c, r); published as the
// current texture while it lives.
class Level {
public:
    template <typename F>
    Level(i32 width, i32 height, F value)
        : m_width(width), m_height(height), m_texels(static_cast<size_t>(width * height))
    {
        for (i32 r = 0; r < height; ++r)
            for (i32 c = 0; c < width; ++c) m_texels[static_cast<size_t>(r * width + c)] = static_cast<u8>(value(c, r));
        Publish();
    }
    ~Level()
    {
        g_texture_texels = nullptr;
        KVR_SetTextureRows(nullptr, 0, 0);
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    void Publish()
    {
        g_texture_texels = m_texels.data();
        g_texture_width = m_width;
        g_texture_height = m_height;
        KVR_SetTextureRows(m_texels.data(), m_width, m_height);
    }
    u8 Texel(i32 c, i32 r) const { return m_texels[static_cast<size_t>(r * m_width + c)]; }

private:
    i32 m_width, m_height;
    std::vector<u8> m_texels;
};

// Tables whose entries are distinct functions of (row, column), so that a swapped index
// shows.
inline u8 ModulateEntry(i32 a, i32 b) { return static_cast<u8>(a * 7 + b); }
inline u8 AdditiveEntry(i32 a, i32 b) { return static_cast<u8>(a * 3 + b * 5 + 1); }
inline u8 TranslucencyEntry(i32 a, i32 b) { return static_cast<u8>(a * 11 + b * 2 + 3); }
inline void UseSyntheticTables()
{
    for (i32 a = 0; a < 256; ++a)
        for (i32 b = 0; b < 256; ++b) {
            g_modulate_table[a * 256 + b] = ModulateEntry(a, b);
            g_additive_table[a * 256 + b] = AdditiveEntry(a, b);
            g_translucency_table[a * 256 + b] = TranslucencyEntry(a, b);
        }
}

// The rounding mode for a scope.
class RoundingScope {
public:
    explicit RoundingScope(int mode) : m_previous(std::fegetround()) { std::fesetround(mode); }
    ~RoundingScope() { std::fesetround(m_previous); }
    RoundingScope(const RoundingScope&) = delete;
    RoundingScope& operator=(const RoundingScope&) = delete;

private:
    int m_previous;
};

inline KVR_TLVertex V(f32 x, f32 y, f32 u = 0.0f, f32 v = 0.0f, u32 colour = 0)
{
    return KVR_TLVertex{x, y, 0.5f, 1.0f, colour, u, v};
}

// The fixture palette: a 3-3-2 cube, every entry distinct; 0 black, 255 white.
inline KVR_Colour FixtureColour(i32 i)
{
    const i32 r = i & 7, g = (i >> 3) & 7, b = (i >> 6) & 3;
    return KVR_Colour(static_cast<f32>(r * 255 / 7) * (1.0f / 255.0f), static_cast<f32>(g * 255 / 7) * (1.0f / 255.0f),
                      static_cast<f32>(b * 255 / 3) * (1.0f / 255.0f));
}

inline std::vector<u8> FixturePaletteBytes()
{
    std::vector<u8> bytes;
    for (i32 i = 0; i < 256; ++i) {
        const i32 r = i & 7, g = (i >> 3) & 7, b = (i >> 6) & 3;
        bytes.push_back(static_cast<u8>(r * 255 / 7));
        bytes.push_back(static_cast<u8>(g * 255 / 7));
        bytes.push_back(static_cast<u8>(b * 255 / 3));
    }
    return bytes;
}

// An initialised engine in a folder of its own holding the fixture palette.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.entered());
        kvr_test::WriteFileBytes("Drovan.pal", FixturePaletteBytes());
        Messages().Clear();
        engine = new KVR_GraphicsEngine("software", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        Messages().Clear();
    }
    void TearDown() override
    {
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
    }

    kvr_test::TempCurrentDir folder{"kvr-software"};
    KVR_GraphicsEngine* engine = nullptr;
};

}  // namespace software_test
