// The file layer: both separators, and components resolved ignoring case when a path does
// not exist as written.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "VxoSupport.h"

using vxo_test::ReadFileBytes;
using vxo_test::TempDir;
using vxo_test::WriteFileBytes;

namespace {

// A colon is no separator here, and NativePath turns backslashes into slashes while leaving the
// case of the letters alone; resolving case is a separate step, tested below.
TEST(FileLayer, SeparatorsAreBothAccepted)
{
    EXPECT_TRUE(KVR_IsPathSeparator('\\'));
    EXPECT_TRUE(KVR_IsPathSeparator('/'));
    EXPECT_FALSE(KVR_IsPathSeparator(':'));
    EXPECT_EQ(KVR_NativePath("VXO\\Software\\ship.VXO"), "VXO/Software/ship.VXO");
    EXPECT_EQ(KVR_NativePath("a/b\\c"), "a/b/c");
    // Null is an accepted argument and gives an empty string.
    EXPECT_EQ(KVR_NativePath(nullptr), "");
}

// One stored file is looked up under several spellings. A spelling that resolves must be accepted
// alike by the resolver, both existence tests and the opener.
TEST(FileLayer, ResolvesEachComponentIgnoringCase)
{
    TempDir dir;
    WriteFileBytes(dir / "Textures/RGB/Hull.tga", {1, 2, 3});
    const std::string want = dir / "Textures/RGB/Hull.tga";

    struct Case {
        const char* written;
        bool found;
    };
    const Case cases[] = {
        {"Textures/RGB/Hull.tga", true},    // as written
        {"Textures\\RGB\\Hull.tga", true},  // Windows separators
        {"textures/rgb/hull.TGA", true},    // every component in another case
        {"TEXTURES\\rgb/HULL.tga", true},   // mixed separators and case
        {"Textures//RGB/Hull.tga", true},   // doubled separator
        {"Textures/RGB/Hull.tg", false},    // no such file
        {"Textures/Index8/Hull.tga", false},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.written;
        SCOPED_TRACE(c.written);
        const std::string resolved = KVR_ResolvePath(path.c_str());
        if (c.found) {
            // This compares the files, not the text, so the resolved path may keep a spelling of
            // its own, such as the doubled separator.
            EXPECT_TRUE(std::filesystem::equivalent(resolved, want));
            EXPECT_TRUE(FileExists(path.c_str()));
            EXPECT_TRUE(KVR_PathExists(path.c_str()));
            FILE* f = KVR_OpenFile(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(std::fgetc(f), 1);
            std::fclose(f);
        } else {
            EXPECT_FALSE(FileExists(path.c_str()));
            EXPECT_EQ(KVR_OpenFile(path.c_str(), "rb"), nullptr);
        }
    }
}

// The three names differ in case alone, so the folder must be on a case-sensitive file system.
// Each file holds its own byte, and the byte read back tells which one was opened.
TEST(FileLayer, ExactNameWinsAndCaseTwinsResolveTheSameWayEveryTime)
{
    TempDir dir;
    WriteFileBytes(dir / "pal/Drovan.pal", {10});
    WriteFileBytes(dir / "pal/drovan.pal", {20});
    WriteFileBytes(dir / "pal/DROVAN.pal", {30});
    auto first = [&](const char* rel) {
        FILE* f = KVR_OpenFile((dir / rel).c_str(), "rb");
        // No stored byte can be mistaken for this value, since fgetc gives 0 to 255 for a byte.
        if (!f) return -1;
        const int c = std::fgetc(f);
        std::fclose(f);
        return c;
    };
    EXPECT_EQ(first("pal/drovan.pal"), 20);
    EXPECT_EQ(first("pal/Drovan.pal"), 10);
    // No exact match: the smallest name in byte order ("DROVAN.pal").
    EXPECT_EQ(first("PAL/drovan.PAL"), 30);
    EXPECT_EQ(first("PAL/drovan.PAL"), 30);
}

// Folders that exist are matched ignoring case, but the last component matches nothing and keeps
// its spelling: vxo\software\New.VXO is created as VXO/Software/New.VXO.
TEST(FileLayer, CreatingKeepsTheNewNameInTheExistingFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "VXO/Software");
    FILE* f = KVR_OpenFile((dir / "vxo\\software\\New.VXO").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputc(7, f);
    std::fclose(f);
    EXPECT_EQ(ReadFileBytes(dir / "VXO/Software/New.VXO"), std::vector<u8>{7});
    // A missing folder is not invented.
    EXPECT_EQ(KVR_OpenFile((dir / "nofolder/x.bin").c_str(), "wb"), nullptr);
    EXPECT_EQ(KVR_OpenFile(nullptr, "rb"), nullptr);
    EXPECT_EQ(KVR_OpenFile("x", nullptr), nullptr);
}

}  // namespace
