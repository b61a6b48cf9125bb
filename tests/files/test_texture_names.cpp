// Texture file names, the texture detail start levels and the search for file levels.
#include <cstring>

#include "FilesSupport.h"

namespace files_test {
namespace {

using TextureNames = FilesTest;

// Checks how a texture's base path and detail setting become a file name, a start level, the level
// found on disk and a count of consecutive levels. The tests call the fixture's engine directly
// and read its reports through Messages(). The disk tests first write files of a single byte, so
// the levels they expect rest on which files exist, not on what the files hold.
TEST_F(TextureNames, FileNamesCarryTheLevel)
{
    struct Case {
        const char* base;
        int level;
        const char* name;
    };
    const Case cases[] = {
        {"Textures\\RGB\\hull", 0, "Textures\\RGB\\hull.tga"},
        {"Textures\\RGB\\hull", 3, "Textures\\RGB\\hull.3"},
        {"hull", 1, "hull.1"},
        {"hull", 9, "hull.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(engine->GetTextureFileName(c.base, c.level), c.name);
    }
    EXPECT_TRUE(Messages().errors.empty());

    // One buffer, overwritten by the next call.
    const char* first = engine->GetTextureFileName("a", 0);
    // The pointer from the first call now shows the second name, so a caller that needs both names
    // must copy the first before asking for the next.
    engine->GetTextureFileName("b", 2);
    EXPECT_STREQ(first, "b.2");
}

TEST_F(TextureNames, NamesOfAnyLengthAreBuiltWholeAndLevelsAreChecked)
{
    // A base is a texture folder and a texture name together, and names run to 65,535
    // bytes: every one gives its whole file name, without a report.
    const size_t lengths[] = {23, 24, 27, 39, 40, 300, 65535 + std::strlen("Textures\\Index8\\")};
    // The longest base is 65,535 + 16 = 65,551 bytes, to which the extension is added. Each result
    // is compared before the next call overwrites the buffer.
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::string base(length, 'n');
        EXPECT_EQ(engine->GetTextureFileName(base.c_str(), 0), base + ".tga");
        EXPECT_EQ(engine->GetTextureFileName(base.c_str(), 9), base + ".9");
    }
    EXPECT_TRUE(Messages().errors.empty());
    EXPECT_TRUE(Messages().warnings.empty());

    // Levels outside 0..9 have no file name.
    for (int level : {10, 11, -1}) {
        SCOPED_TRACE(level);
        Messages().Clear();
        EXPECT_STREQ(engine->GetTextureFileName("hull", level), "");
        // Levels 10 and 11 each leave one error, while -1 gives the empty name silently.
        EXPECT_EQ(Messages().errors.size(), level >= 10 ? 1u : 0u);
    }
}

TEST_F(TextureNames, DetailIndexGivesTheStartLevel)
{
    KVR_EngineSettings settings;
    engine->m_settings = &settings;
    struct Case {
        i32 device;
        i32 detail;
        int start;
    };
    // On DirectX7 the start level is 3 minus the detail index and stops at 0, so detail 1 gives 2
    // and detail 4 gives 0 rather than -1. The software device starts at 0 for both details tried.
    const Case cases[] = {
        {KVR_DEVICE_DIRECTX7, 0, 3}, {KVR_DEVICE_DIRECTX7, 1, 2}, {KVR_DEVICE_DIRECTX7, 2, 1},
        {KVR_DEVICE_DIRECTX7, 3, 0}, {KVR_DEVICE_DIRECTX7, 4, 0}, {KVR_DEVICE_SOFTWARE, 0, 0},
        {KVR_DEVICE_SOFTWARE, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "device " << c.device << " detail " << c.detail);
        settings.m_device_type = c.device;
        engine->m_texture_detail = c.detail;
        EXPECT_EQ(engine->GetTextureDetailLevel(), c.start);
    }
    // The engine holds the address of a local, so the pointer is cleared before settings goes out
    // of scope.
    engine->m_settings = nullptr;
}

TEST_F(TextureNames, FileLevelSearchGoesDownFromTheStartLevel)
{
    WriteFileBytes("T/full.tga", {1});
    WriteFileBytes("T/full.1", {1});
    WriteFileBytes("T/full.2", {1});
    WriteFileBytes("T/full.3", {1});
    WriteFileBytes("T/gap.tga", {1});
    WriteFileBytes("T/gap.2", {1});
    WriteFileBytes("T/only.tga", {1});

    struct Case {
        const char* base;
        i32 detail;
        u32 flags;
        int level;
    };
    // The search takes the first level that exists, going down from the start level. With detail
    // 1, "gap" starts at 2 and stops there because gap.2 exists; the missing level 1 is not
    // reached. The full detail flag makes the search start at 0 even with detail 0.
    const Case cases[] = {
        {"T\\full", 0, 0, 3},
        {"T\\full", 1, 0, 2},
        {"T\\full", 2, 0, 1},
        {"T\\full", 3, 0, 0},
        {"T\\full", 0, KVR_TEXTURE_FULL_DETAIL, 0},
        {"T\\gap", 2, 0, 0},  // level 1 missing: down to 0
        {"T\\gap", 1, 0, 2},
        {"T\\only", 2, 0, 0},
        {"T\\only", 0, KVR_TEXTURE_FULL_DETAIL | KVR_TEXTURE_ALPHA, 0},
        {"T\\none", 2, 0, 0},  // nothing exists: 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.base << " detail " << c.detail << " flags " << c.flags);
        engine->m_texture_detail = c.detail;
        EXPECT_EQ(engine->FindTextureFileLevel(c.base, c.flags), c.level);
    }
}

TEST_F(TextureNames, CountedLevelsAreConsecutive)
{
    WriteFileBytes("T/gap.tga", {1});
    WriteFileBytes("T/gap.1", {1});
    WriteFileBytes("T/gap.3", {1});
    WriteFileBytes("T/all.tga", {1});
    for (int level = 1; level <= 9; ++level) WriteFileBytes("T/all." + std::to_string(level), {1});
    WriteFileBytes("T/all.10", {1});  // beyond the last level: never counted

    struct Case {
        const char* base;
        int start;
        int count;
    };
    // Counting stops at the first missing level: "gap" from 0 finds 0 and 1, misses 2 and gives 2,
    // although level 3 exists. From 3 it counts that one alone. A start of 10 gives 0 even though
    // all.10 is on disk.
    const Case cases[] = {
        {"T\\gap", 0, 2},  {"T\\gap", 1, 1}, {"T\\gap", 2, 0},  {"T\\gap", 3, 1},
        {"T\\all", 0, 10}, {"T\\all", 9, 1}, {"T\\all", 10, 0}, {"T\\none", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.base << " from " << c.start);
        EXPECT_EQ(engine->CountTextureFileLevels(c.base, c.start), c.count);
    }
}

}  // namespace
}  // namespace files_test
