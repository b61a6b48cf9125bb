// Modules bound by name, the performance counter and the current directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Windows/Windows.h"
#include "support/TestSupport.h"

using namespace win;

namespace {

// The two entry functions add different amounts to this counter, so its value tells which of them
// ran: 1 after EntryOne, 10 after EntryTwo. It is set to 0 before a call through a looked-up
// pointer.
int g_calls = 0;
void EntryOne() { g_calls += 1; }
void EntryTwo() { g_calls += 10; }

TEST(ModuleTest, LoadLibraryFindsRegisteredModulesByNameIgnoringCaseAndSuffix)
{
    RegisterModule("TESTMOD", {{"One", &EntryOne}, {"Two", &EntryTwo}});
    for (const char* name : {"TESTMOD", "testmod", "TestMod.dll", "TESTMOD.DLL"}) {
        HMODULE m = LoadLibraryA(name);
        ASSERT_NE(m, nullptr) << name;
        // The pointer is called below, not just compared with null, which proves that the name
        // "One" leads to EntryOne and not to its neighbour in the table.
        FARPROC one = GetProcAddress(m, "One");
        ASSERT_NE(one, nullptr);
        g_calls = 0;
        one();
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(GetProcAddress(m, "one"), nullptr) << "entry names are exact";
        EXPECT_EQ(GetProcAddress(m, "Three"), nullptr);
        EXPECT_TRUE(FreeLibrary(m));
    }
    // Of the suffixes tried, ".dll" in either case is ignored. Another suffix stays part of the
    // name, so "testmod.so" matches nothing although TESTMOD is still registered here.
    EXPECT_EQ(LoadLibraryA("testmod.so"), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    // Removing a module ignores case too. The second call reports that there was nothing left to
    // remove, and a later load by that name fails.
    EXPECT_TRUE(UnregisterModule("testmod"));
    EXPECT_FALSE(UnregisterModule("testmod"));
    EXPECT_EQ(LoadLibraryA("TESTMOD"), nullptr) << "a missing module";
}

TEST(ModuleTest, HandlesStayValidUntilFreedAndKeepTheirTable)
{
    RegisterModule("KEEPMOD", {{"One", &EntryOne}});
    HMODULE a = LoadLibraryA("KEEPMOD");
    HMODULE b = LoadLibraryA("KEEPMOD");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b) << "loading again takes a reference on the same module";
    // Re-registering (a test replacing a module) leaves loaded handles alone.
    RegisterModule("KEEPMOD", {{"Two", &EntryTwo}});
    // A handle keeps the entry table it was loaded with. The old handle therefore still finds
    // "One" and not "Two", while a load after the replacement gives a different handle with the
    // new table.
    EXPECT_NE(GetProcAddress(a, "One"), nullptr);
    EXPECT_EQ(GetProcAddress(a, "Two"), nullptr);
    HMODULE c = LoadLibraryA("KEEPMOD");
    EXPECT_NE(c, a);
    EXPECT_NE(GetProcAddress(c, "Two"), nullptr);
    // a and b are the same handle holding two references, so this call leaves it usable and the
    // next one ends it. After that, a lookup gives null and a third free fails.
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_NE(GetProcAddress(b, "One"), nullptr) << "one reference left";
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(GetProcAddress(b, "One"), nullptr);
    EXPECT_FALSE(FreeLibrary(b));
    EXPECT_TRUE(FreeLibrary(c));
    EXPECT_FALSE(FreeLibrary(nullptr));
    UnregisterModule("KEEPMOD");
}

TEST(CounterTest, CounterRisesAtTheStatedFrequency)
{
    LARGE_INTEGER f, a, b;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_GT(f.QuadPart, 1000);
    EXPECT_EQ(f.u.HighPart, 0) << "the frequency fits in its low 32 bits";
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    const double seconds = double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
    // The sleep lasts at least 20 ms. The lower bound leaves 1 ms for rounding and the upper one
    // is wide, so that a busy machine does not fail the test.
    EXPECT_GE(seconds, 0.019);
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

TEST(DirectoryTest, CurrentDirectoryRoundTripAndSmallBuffers)
{
    char saved[4096];
    const DWORD length = GetCurrentDirectoryA(sizeof saved, saved);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(std::strlen(saved), length);

    const kvr_test::TempDir folder("kvr_win_dir");
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(SetCurrentDirectoryA(folder.path().c_str()));
    char now[4096];
    ASSERT_GT(GetCurrentDirectoryA(sizeof now, now), 0u);
    char real[4096];
    // The temporary path may run through symbolic links, while the current directory is reported
    // resolved, so the expected text is the real path.
    ASSERT_NE(realpath(folder.path().c_str(), real), nullptr);
    EXPECT_STREQ(now, real);

    char tiny[4];
    // The size asked for counts the terminating zero, unlike the length returned on success, hence
    // strlen plus 1.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof tiny, tiny), std::strlen(real) + 1) << "the size needed";
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), std::strlen(real) + 1);

    EXPECT_FALSE(SetCurrentDirectoryA("/no/such/folder/anywhere"));
    EXPECT_FALSE(SetCurrentDirectoryA(""));
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_TRUE(SetCurrentDirectoryA(saved));
}

}  // namespace
