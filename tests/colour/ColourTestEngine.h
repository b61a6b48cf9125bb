// Shared fixture of the colour tests: an engine with a small test palette and a record
// of the errors it reports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kavorin.h"
#include "KVR_GraphicsEngine.h"

namespace colour_test {

inline std::vector<std::string>& Errors() {
    static std::vector<std::string> errors;
    return errors;
}

inline void RecordError(const char* text) { Errors().emplace_back(text); }

// Every entry starts far from the unit cube, so only the entries a test places can be
// the nearest; far entries are still within the searches' start distance.
constexpr f32 kFar = 5.0f;

class ColourEngine : public ::testing::Test {
protected:
    void SetUp() override {
        Errors().clear();
        m_engine = new KVR_GraphicsEngine("test", nullptr);
        g_graphics_engine = m_engine;
        m_engine->m_error_callback = RecordError;
        for (KVR_Colour& entry : m_palette) entry.Set(kFar, kFar, kFar);
        m_engine->m_palette = m_palette;
        ForgetPaletteQueries();
        Errors().clear();
    }

    void TearDown() override {
        g_colour_key = KVR_Colour();
        m_engine->m_palette = nullptr;  // owned by the fixture
        delete m_engine;
        g_graphics_engine = nullptr;
    }

    // Both searches remember their last query for the whole program; a query no test
    // uses makes the next query of a test search the current table.
    void ForgetPaletteQueries() {
        KVR_FindNearestEnginePaletteIndex(-7.0f, -7.0f, -7.0f);
        FindNearestPaletteEntry(m_palette, -7.0f, -7.0f, -7.0f);
    }

    KVR_GraphicsEngine* m_engine = nullptr;
    KVR_Colour m_palette[256];
};

}  // namespace colour_test
