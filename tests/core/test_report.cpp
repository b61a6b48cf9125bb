/*
 * Checks the reporting layer: formatted messages, assertion failures and the path they print, and
 * the helper that sets the floating-point rounding mode. A report is formatted into a fixed-size
 * buffer and handed to the callback of its severity on the engine that g_graphics_engine points
 * to. Most tests read what arrived from the shared Messages() record, so one that reports
 * repeatedly clears it in between. Other tests install the default callbacks or call them
 * directly, and look at standard error instead. Tests that alter process-wide state, such as the
 * engine pointer, stderr or the rounding mode, put it back themselves.
 */
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "CoreSupport.h"

using core_test::EngineTest;
using core_test::Messages;

namespace {

class ReportTest : public EngineTest {
protected:
    bool InitEngine() const override { return false; }
};

struct SeverityCase {
    const char* label;
    std::function<void()> report;
    // Also the index into the array of message lists in the test below, so the two orders must
    // agree.
    int severity;  // 0 error, 1 warning, 2 info
    std::string expected;
};

TEST_F(ReportTest, EachSeverityReachesOnlyItsOwnCallbackVerbatim)
{
    // A typed variable, so that %s receives a null char pointer; the expected text for it is
    // "(null)".
    const char* none = nullptr;
    const SeverityCase cases[] = {
        {"error pair", [] { ReportError("%s : %s", "a", "b"); }, 0, "a : b"},
        {"warning int", [] { ReportWarning("value %d of %u", -42, 7u); }, 1, "value -42 of 7"},
        {"info plain", [] { ReportInfo("Writing node: %s", "root"); }, 2, "Writing node: root"},
        {"error null", [&] { ReportError("x=%s.", none); }, 0, "x=(null)."},
        {"warning null", [&] { ReportWarning("%s|%s", "k", none); }, 1, "k|(null)"},
        {"info null", [&] { ReportInfo("[%s]", none); }, 2, "[(null)]"},
        {"info percent", [] { ReportInfo("100%% %c", 'x'); }, 2, "100% x"},
        {"error empty", [] { ReportError("%s", ""); }, 0, ""},
    };
    for (const SeverityCase& c : cases) {
        SCOPED_TRACE(c.label);
        Messages().Clear();
        c.report();
        const std::vector<std::string>* lists[3] = {&Messages().errors, &Messages().warnings, &Messages().infos};
        for (int s = 0; s < 3; ++s) {
            if (s == c.severity) {
                // Must stop the test on failure, since front() on an empty vector is undefined.
                ASSERT_EQ(lists[s]->size(), 1u);
                EXPECT_EQ(lists[s]->front(), c.expected);
            } else {
                EXPECT_TRUE(lists[s]->empty());
            }
        }
    }
}

TEST_F(ReportTest, LongTextsAreCutToTheBuffer)
{
    const std::string long_text(1000, 'q');
    ReportError("%s", long_text.c_str());
    ReportWarning("<%s>", long_text.c_str());
    ReportInfo("%d%s", 12345, long_text.c_str());
    ASSERT_EQ(Messages().errors.size(), 1u);
    ASSERT_EQ(Messages().warnings.size(), 1u);
    ASSERT_EQ(Messages().infos.size(), 1u);
    // The last byte of the buffer holds the terminator, and whatever precedes the long text uses
    // up room: with 256 bytes, 255 q's remain alone, 254 after "<", and 250 after the five digits
    // of 12345.
    EXPECT_EQ(Messages().errors[0], std::string(KVR_REPORT_BUFFER_SIZE - 1, 'q'));
    EXPECT_EQ(Messages().warnings[0], "<" + std::string(KVR_REPORT_BUFFER_SIZE - 2, 'q'));
    EXPECT_EQ(Messages().infos[0], "12345" + std::string(KVR_REPORT_BUFFER_SIZE - 6, 'q'));

    // A text of exactly 255 characters still fits whole.
    Messages().Clear();
    const std::string fits(KVR_REPORT_BUFFER_SIZE - 1, 'z');
    ReportInfo("%s", fits.c_str());
    ASSERT_EQ(Messages().infos.size(), 1u);
    EXPECT_EQ(Messages().infos[0], fits);
}

TEST_F(ReportTest, NothingIsDeliveredWithoutAnEngine)
{
    // The fixture's own engine pointer stays valid, which lets the test reconnect the same engine
    // and its callbacks further down. A failed assertion takes part too, as it also reports
    // through the engine.
    g_graphics_engine = nullptr;
    ReportError("e %d", 1);
    ReportWarning("w %d", 2);
    ReportInfo("i %d", 3);
    KVR_ASSERT(false);
    EXPECT_TRUE(Messages().errors.empty());
    EXPECT_TRUE(Messages().warnings.empty());
    EXPECT_TRUE(Messages().infos.empty());

    g_graphics_engine = engine;
    ReportInfo("back");
    EXPECT_EQ(Messages().infos, std::vector<std::string>{"back"});
}

TEST_F(ReportTest, ACallbackMayBeRemoved)
{
    engine->m_warning_callback = nullptr;
    ReportWarning("dropped");
    ReportError("kept");
    EXPECT_TRUE(Messages().warnings.empty());
    EXPECT_EQ(Messages().errors, std::vector<std::string>{"kept"});
}

TEST_F(ReportTest, DefaultCallbacksWriteTheirPrefixToStandardError)
{
    // These replace the recording callbacks, so the texts now go to standard error and have to be
    // captured there.
    engine->m_error_callback = DefaultErrorCallback;
    engine->m_warning_callback = DefaultWarningCallback;
    engine->m_info_callback = DefaultInfoCallback;
    struct Case {
        std::function<void()> report;
        std::string expected;
    };
    const Case cases[] = {
        {[] { ReportError("%s : %s", "a", "b"); }, "// Kavorin Error : a : b\n"},
        {[] { ReportWarning("low %d", 3); }, "// Kavorin Warning : low 3\n"},
        {[] { ReportInfo("plain text"); }, "plain text\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        c.report();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

// Where RecordWrite stores its pieces; must point to a live vector for as long as the recording
// stream can write.
std::vector<std::string>* g_stderr_writes = nullptr;

ssize_t RecordWrite(void*, const char* data, size_t size)
{
    g_stderr_writes->emplace_back(data, size);
    // Claims the whole piece as written; a smaller count would look like a failed or partial write
    // to the stream.
    return static_cast<ssize_t>(size);
}

// The prefix, the text and the line end reach the debugger output as separate writes.
TEST(DefaultCallbacks, WritePrefixTextAndLineEndSeparately)
{
    const struct {
        KVR_MessageCallback callback;
        std::vector<std::string> writes;
    } cases[] = {
        {DefaultErrorCallback, {"// Kavorin Error : ", "a : b", "\n"}},
        {DefaultWarningCallback, {"// Kavorin Warning : ", "a : b", "\n"}},
        {DefaultInfoCallback, {"a : b", "\n"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> writes;
        g_stderr_writes = &writes;
        cookie_io_functions_t functions{};
        functions.write = RecordWrite;
        FILE* recorder = fopencookie(nullptr, "w", functions);
        ASSERT_NE(recorder, nullptr);
        // With buffering, the three pieces could arrive joined as one write when the stream is
        // closed.
        setvbuf(recorder, nullptr, _IONBF, 0);  // every write passes through at once
        FILE* const saved = stderr;
        stderr = recorder;
        c.callback("a : b");
        // Restored before the stream is closed and before the comparison, so no later output goes
        // to a closed stream. The vector pointer is cleared only after fclose, which may still
        // flush through RecordWrite.
        stderr = saved;
        std::fclose(recorder);
        g_stderr_writes = nullptr;
        EXPECT_EQ(writes, c.writes);
    }
}

TEST_F(ReportTest, FreshEngineHasTheDefaultCallbacks)
{
    KVR_GraphicsEngine other("other", nullptr);
    EXPECT_EQ(other.m_error_callback, &DefaultErrorCallback);
    EXPECT_EQ(other.m_warning_callback, &DefaultWarningCallback);
    EXPECT_EQ(other.m_info_callback, &DefaultInfoCallback);
}

TEST_F(ReportTest, FailedAssertionReportsLineFileAndTimestampAndContinues)
{
    // The condition ++evaluated == 2 compares 1 with 2 and fails; a macro that evaluated it twice
    // would leave 2 here.
    int evaluated = 0;
    bool continued = false;
    // The assertion must stay on the very next line, or the expected line number is wrong.
    const int line = __LINE__ + 1;
    KVR_ASSERT(++evaluated == 2);
    continued = true;
    KVR_ASSERT(evaluated == 1);  // holds: no report

    EXPECT_TRUE(continued);
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(Messages().errors.size(), 1u);
    const std::string expected = "ASSERTION FAILED:   (null)\n\nLine: " + std::to_string(line) +
        "\nFile: tests\\core\\test_report\nLast modified: " + __TIMESTAMP__;
    EXPECT_EQ(Messages().errors[0], expected);
    EXPECT_TRUE(Messages().warnings.empty());
}

TEST(AssertionFileName, ShowsThePathFromTheEngineFolderWithoutExtension)
{
    // The rows fix these rules: a folder counts only by its whole name (Sources does not match),
    // Math wins over an earlier Source, only the last extension goes (a.b.cpp gives a.b), slashes
    // become backslashes, and without a known folder just the file name remains.
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"/work/main/Source/KVR_GraphicsEngine.cpp", "Source\\KVR_GraphicsEngine"},
        {"Include/KVR_Database.h", "Include\\KVR_Database"},
        {"/x/Source/Rasterizers/Fill.cpp", "Source\\Rasterizers\\Fill"},
        {"/home/Source/proj/Math/Vector3.cpp", "Math\\Vector3"},
        {"C:\\src\\Tool\\KVR_Tool.cpp", "Tool\\KVR_Tool"},
        {"/opt/Exporter/a.b.cpp", "Exporter\\a.b"},
        {"/a/Misc/noext", "Misc\\noext"},
        {"/a/Sources/x.cpp", "x"},
        {"/tmp/other/file.cpp", "file"},
        {"/a/b/Source", "Source"},
        {"Platform/Windows/WinMutex.cpp", "Platform\\Windows\\WinMutex"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[64];
        // Non-zero filler, so a missing terminator is not hidden by zeroed memory.
        std::memset(out, 'X', sizeof out);
        EXPECT_STREQ(KVR_AssertionFileName(c.file, out, sizeof out), c.expected) << c.file;
    }

    // Eight bytes hold the seven characters of "Source\" and the terminator; the rest is cut.
    char small[8];
    EXPECT_STREQ(KVR_AssertionFileName("/r/Source/KVR_GraphicsEngine.cpp", small, sizeof small), "Source\\");
    char none[4] = "abc";
    EXPECT_STREQ(KVR_AssertionFileName(nullptr, none, sizeof none), "");
}

TEST(SetFPURounding, SetsTheModeAndReturnsThePreviousWord)
{
    const int original = std::fegetround();
    // Each mode gives a different pair of results, so 1.5 and -1.5 together tell all four apart.
    const struct {
        u32 mode;
        int fe;
        float up_half, down_half;  // nearbyint of 1.5 and -1.5
    } cases[] = {
        {0x0400, FE_DOWNWARD, 1.0f, -2.0f},
        {0x0800, FE_UPWARD, 2.0f, -1.0f},
        {0x0C00, FE_TOWARDZERO, 1.0f, -1.0f},
        {0x0000, FE_TONEAREST, 2.0f, -2.0f},
    };
    for (const auto& c : cases) {
        // Starting from round-to-nearest makes the rounding bits of the next returned word zero,
        // while its other bits must equal those found before.
        const u32 before = SetFPURounding(0x0000);
        const u32 previous = SetFPURounding(c.mode);
        EXPECT_EQ(previous & 0x0C00u, 0u);
        EXPECT_EQ(previous & ~0x0C00u, before & ~0x0C00u);
        EXPECT_EQ(std::fegetround(), c.fe) << c.mode;
        // Volatile keeps the compiler from computing the roundings in advance under its own
        // default mode.
        volatile float a = 1.5f, b = -1.5f;
        EXPECT_EQ(std::nearbyint(a), c.up_half) << c.mode;
        EXPECT_EQ(std::nearbyint(b), c.down_half) << c.mode;

        // Restoring with the returned word brings the previous mode back.
        const u32 during = SetFPURounding(previous);
        EXPECT_EQ(during & 0x0C00u, c.mode);
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    }

    // Only the rounding bits of the argument count.
    const u32 base = SetFPURounding(0x0000);
    // Of 0xFFFF only 0x0C00 may take effect, so the word read back is base with both rounding bits
    // set.
    SetFPURounding(0xFFFF);
    const u32 after = SetFPURounding(base);
    EXPECT_EQ(after, (base & ~0x0C00u) | 0x0C00u);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);

    // A mode set behind its back is what the next call reports as previous.
    std::fesetround(FE_UPWARD);
    // FE_UPWARD corresponds to 0x0800, so the previous word must come from the actual
    // floating-point state, not from a remembered value.
    EXPECT_EQ(SetFPURounding(0x0000) & 0x0C00u, 0x0800u);
    std::fesetround(original);
}

}  // namespace
