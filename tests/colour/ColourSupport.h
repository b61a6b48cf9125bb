// Shared fixture of the colour tests: an engine with a small test palette and a record
// of the errors it reports.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Kavorin.h"
#include "KVR_GraphicsEngine.h"

namespace colour_test {

inline std::vector<std::string>& Errors()
{
    static std::vector<std::string> errors;
    return errors;
}

inline void RecordError(const char* text) { Errors().emplace_back(text); }

// Every entry starts far from the unit cube, so only the entries a test places can be
// the nearest; far entries are still within the searches' start distance.
constexpr f32 kFar = 5.0f;

class ColourEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        Errors().clear();
        m_engine = new KVR_GraphicsEngine("test", nullptr);
        g_graphics_engine = m_engine;
        m_engine->m_error_callback = RecordError;
        for (KVR_Colour& entry : m_palette) entry.Set(kFar, kFar, kFar);
        m_engine->m_palette = m_palette;
        ForgetPaletteQueries();
        Errors().clear();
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
class PaletteFolder {
public:
    explicit PaletteFolder(const std::vector<u8>& bytes) : m_previous(std::filesystem::current_path())
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvr_colour_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        m_folder = pattern;
        std::filesystem::current_path(m_folder);
        FILE* file = std::fopen("Drovan.pal", "wb");
        if (file == nullptr) {
            ADD_FAILURE() << "cannot write the palette file";
            return;
        }
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    ~PaletteFolder()
    {
        std::filesystem::current_path(m_previous);
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
    }
    PaletteFolder(const PaletteFolder&) = delete;
    PaletteFolder& operator=(const PaletteFolder&) = delete;

private:
    std::filesystem::path m_previous;
    std::string m_folder;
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
