// Shared fixture of the colour tests: an engine with a small test palette and a record
// of the errors it reports.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Kavorin.h"
#include "KVR_GraphicsEngine.h"
#include "support/TestSupport.h"

namespace colour_test {

using kvr_test::Messages;

// Every entry starts far from the unit cube, so only the entries a test places can be
// the nearest; far entries are still within the searches' start distance.
constexpr f32 kFar = 5.0f;

class ColourEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        m_engine = new KVR_GraphicsEngine("test", nullptr);
        g_graphics_engine = m_engine;
        kvr_test::InstallCapture(m_engine);
        for (KVR_Colour& entry : m_palette) entry.Set(kFar, kFar, kFar);
        m_engine->m_palette = m_palette;
        ForgetPaletteQueries();
        Messages().Clear();
    }

    void TearDown() override
    {
        g_colour_key = KVR_Colour();
        m_engine->m_palette = nullptr;  // owned by the fixture
        delete m_engine;
        g_graphics_engine = nullptr;
    }

    // Both searches remember their last query for the whole program; a query no test
    // uses makes the next query of a test search the current table.
    void ForgetPaletteQueries()
    {
        KVR_FindNearestEnginePaletteIndex(-7.0f, -7.0f, -7.0f);
        FindNearestPaletteEntry(m_palette, -7.0f, -7.0f, -7.0f);
    }

    KVR_GraphicsEngine* m_engine = nullptr;
    KVR_Colour m_palette[256];
};

// A fresh current folder holding "Drovan.pal" with the given entries (red, green, blue
// bytes each); the previous folder is restored and this one removed at the end.
class PaletteFolder : public kvr_test::TempCurrentDir {
public:
    explicit PaletteFolder(const std::vector<u8>& bytes) : TempCurrentDir("kvr_colour")
    {
        if (!entered()) {
            ADD_FAILURE() << "cannot enter a temporary folder";
            return;
        }
        kvr_test::WriteFileBytes(*this / "Drovan.pal", bytes);
    }
};

// 256 palette entries of three bytes: entry i is (i, 255 - i, 7 i mod 256), so every entry
// differs from every other.
inline std::vector<u8> DistinctPaletteBytes()
{
    std::vector<u8> bytes(768);
    for (int i = 0; i < 256; ++i) {
        bytes[3 * i] = static_cast<u8>(i);
        bytes[3 * i + 1] = static_cast<u8>(255 - i);
        bytes[3 * i + 2] = static_cast<u8>((7 * i) & 0xFF);
    }
    return bytes;
}

}  // namespace colour_test
