// The common dialogs through a scripted provider: what the provider is asked, and
// what the caller gets back.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <SDL.h>

#include "WinSupport.h"
#include "Windows/Windows.h"
#include "support/TestSupport.h"

using namespace win;

namespace {

// Answers in place of the user and keeps what it was asked. The output is written only on
// acceptance, so a test can tell whether the caller's record survives a cancel.
class ScriptedDialogs : public DialogProvider {
public:
    bool answer = true;
    std::string path;  // the file the "user" picks
    COLORREF colour = 0;
    int file_calls = 0, colour_calls = 0;
    // A copy, so it can be examined after the dialog call has returned.
    FileDialogRequest seen;
    COLORREF seen_initial = 0;
    DWORD seen_flags = 0;
    std::function<void()> while_open;  // what happens while the "user" chooses

    bool ChooseFile(const FileDialogRequest& request, std::string& out) override
    {
        ++file_calls;
        seen = request;
        // Runs before the answer is given, at the point where a real dialog would still be open.
        if (while_open) while_open();
        if (answer) out = path;
        return answer;
    }
    bool ChooseColour(HWND, COLORREF initial, COLORREF custom[16], DWORD flags, COLORREF& chosen) override
    {
        ++colour_calls;
        if (while_open) while_open();
        seen_initial = initial;
        seen_flags = flags;
        // Written on a cancel too, and through the pointer it was given, which shows whether the
        // caller's own array was passed on.
        custom[3] = RGB(1, 2, 3);
        if (answer) chosen = colour;
        return answer;
    }
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folders below are made relative to the current directory, so a failure to enter the
        // temporary one must stop the setup here.
        ASSERT_TRUE(m_folder.entered());
        m_dir = m_folder.path();
        mkdir("Textures", 0755);
        mkdir("Textures/RGB", 0755);
        mkdir("VXO", 0755);
        Touch("VXO/ship.vxo");
        m_previous = SetDialogProvider(&m_script);
    }
    // The script is a member of the fixture, so it is detached before it is destroyed.
    void TearDown() override { SetDialogProvider(nullptr); }
    static void Touch(const char* name)
    {
        FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // Builds a valid record that refers to the caller's buffer, which must therefore outlive it.
    // The initial folder is "vxo" while the one on disk is "VXO", so the lookup has to ignore
    // case.
    OPENFILENAMEA Record(char* buffer, DWORD size)
    {
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        // Pairs of description and pattern, each ended by a zero. The literal's own terminator
        // supplies the second zero that ends the list.
        ofn.lpstrFilter = "Kavorin Object Definition (*.VXO)\0*.vxo\0All Files (*.*)\0*.*\0";
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = buffer;
        ofn.nMaxFile = size;
        ofn.lpstrInitialDir = "vxo";
        ofn.lpstrTitle = "Load Kavorin Object";
        ofn.lpstrDefExt = "vxo";
        ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_LONGNAMES | OFN_ENABLESIZING;
        return ofn;
    }

    kvr_test::TempCurrentDir m_folder{"kvr_win_dialog"};
    std::string m_dir;
    ScriptedDialogs m_script;
    DialogProvider* m_previous = nullptr;
};

// Follows one record both ways: decoded into the request, then the answer written back into the
// buffer. The record counts filters from 1 and the request from 0, so 1 arrives as 0.
TEST_F(DialogTest, OpenDialogIsAskedWithTheDecodedRecord)
{
    char buffer[260] = "start.vxo";
    OPENFILENAMEA ofn = Record(buffer, sizeof buffer);
    m_script.path = m_dir + "/VXO/ship.vxo";
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(m_script.file_calls, 1);
    const FileDialogRequest& r = m_script.seen;
    EXPECT_FALSE(r.save);
    EXPECT_EQ(r.title, "Load Kavorin Object");
    ASSERT_EQ(r.filters.size(), 2u);
    EXPECT_EQ(r.filters[0].first, "Kavorin Object Definition (*.VXO)");
    EXPECT_EQ(r.filters[0].second, "*.vxo");
    EXPECT_EQ(r.filters[1].second, "*.*");
    EXPECT_EQ(r.filter_index, 0);
    // The folder is handed over with symbolic links resolved, so the expected path has to be
    // resolved in the same way.
    char real[4096];
    ASSERT_NE(realpath(m_dir.c_str(), real), nullptr);
    EXPECT_EQ(r.folder, std::string(real) + "/VXO") << "the folder is found ignoring case";
    EXPECT_EQ(r.file_name, "start.vxo");
    EXPECT_EQ(r.default_extension, "vxo");

    EXPECT_EQ(std::string(buffer), m_script.path);
    // Both offsets count from the start of the buffer; the extension's points past the dot.
    EXPECT_STREQ(buffer + ofn.nFileOffset, "ship.vxo");
    EXPECT_STREQ(buffer + ofn.nFileExtension, "vxo");
    EXPECT_EQ(CommDlgExtendedError(), CDERR_NOERROR);
}

// Backslashes and the wrong case in "Textures\Rgb" still lead to Textures/RGB. A folder that
// cannot be found is passed on as an empty name and does not stop the dialog from being asked.
TEST_F(DialogTest, WindowsStyleInitialFolderIsResolved)
{
    char buffer[260] = "";
    OPENFILENAMEA ofn = Record(buffer, sizeof buffer);
    ofn.lpstrInitialDir = "Textures\\Rgb";
    m_script.answer = false;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    char real[4096];
    ASSERT_NE(realpath(m_dir.c_str(), real), nullptr);
    EXPECT_EQ(m_script.seen.folder, std::string(real) + "/Textures/RGB");
    EXPECT_EQ(CommDlgExtendedError(), CDERR_NOERROR) << "cancel is no error";
    EXPECT_STREQ(buffer, "") << "cancel leaves the buffer";

    ofn.lpstrInitialDir = "NoSuchFolder";
    GetOpenFileNameA(&ofn);
    EXPECT_EQ(m_script.seen.folder, "");
}

// The default extension is added before the existence check: "VXO/ship" is accepted because
// VXO/ship.vxo exists. A name that already ends in an extension is left as it is, even with
// another dot in it.
TEST_F(DialogTest, AnswersAreCheckedAgainstTheFlags)
{
    struct Case {
        const char* picked;  // relative to the test folder
        DWORD flags;
        bool save;
        bool ok;
        const char* result;  // relative, when ok
    } cases[] = {
        {"VXO/ship.vxo", OFN_FILEMUSTEXIST, false, true, "VXO/ship.vxo"},
        {"VXO/missing.vxo", OFN_FILEMUSTEXIST, false, false, nullptr},
        {"VXO/ship", OFN_FILEMUSTEXIST, false, true, "VXO/ship.vxo"},  // default extension
        {"VXO/new", OFN_PATHMUSTEXIST, true, true, "VXO/new.vxo"},
        {"NoFolder/new.vxo", OFN_PATHMUSTEXIST, true, false, nullptr},
        {"NoFolder/new.vxo", 0, true, true, "NoFolder/new.vxo"},
        {"VXO/model.v1.vxo", OFN_PATHMUSTEXIST, true, true, "VXO/model.v1.vxo"},
    };
    for (const Case& c : cases) {
        char buffer[260] = "";
        OPENFILENAMEA ofn = Record(buffer, sizeof buffer);
        // Replaces the flags from Record, so each row tests its own flag alone; with 0 even a
        // missing folder is accepted.
        ofn.Flags = c.flags;
        m_script.path = m_dir + "/" + c.picked;
        const BOOL ok = c.save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
        EXPECT_EQ(ok != FALSE, c.ok) << c.picked;
        EXPECT_EQ(m_script.seen.save, c.save);
        if (c.ok && ok) {
            EXPECT_EQ(std::string(buffer), m_dir + "/" + c.result) << c.picked;
        }
    }
}

TEST_F(DialogTest, TooSmallBufferAndBadRecordsFail)
{
    char buffer[8] = "";
    OPENFILENAMEA ofn = Record(buffer, sizeof buffer);
    // The full path cannot fit in 8 bytes. The call fails without leaving a shortened path in the
    // buffer.
    m_script.path = m_dir + "/VXO/ship.vxo";
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    EXPECT_STREQ(buffer, "");

    ofn.lStructSize = 4;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
    EXPECT_FALSE(GetOpenFileNameA(nullptr));

    // A file buffer that is not terminated within its size is read only that far.
    char full[4] = {'a', 'b', 'c', 'd'};
    // The size is 4 and there is no terminating zero, so reading has to stop at nMaxFile. The
    // dialog is cancelled, so nothing is written back.
    OPENFILENAMEA unterminated = Record(full, sizeof full);
    m_script.answer = false;
    GetOpenFileNameA(&unterminated);
    EXPECT_EQ(m_script.seen.file_name, "abcd");
}

// The record's colour is both input and output: it is the starting colour when CC_RGBINIT is set,
// and it is replaced only when the user accepts.
TEST_F(DialogTest, ColourDialogReturnsTheChoiceOrLeavesTheRecord)
{
    COLORREF custom[16] = {};
    CHOOSECOLORA cc{};
    cc.lStructSize = sizeof cc;
    cc.rgbResult = RGB(10, 20, 30);
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR;
    m_script.colour = RGB(200, 100, 50);
    ASSERT_TRUE(ChooseColorA(&cc));
    EXPECT_EQ(cc.rgbResult, RGB(200, 100, 50));
    EXPECT_EQ(m_script.seen_initial, RGB(10, 20, 30));
    EXPECT_EQ(m_script.seen_flags, CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR);
    EXPECT_EQ(custom[3], RGB(1, 2, 3)) << "the custom colours are the caller's";

    m_script.answer = false;
    cc.rgbResult = RGB(5, 6, 7);
    EXPECT_FALSE(ChooseColorA(&cc));
    EXPECT_EQ(cc.rgbResult, RGB(5, 6, 7));

    cc.Flags = 0;
    m_script.answer = true;
    ChooseColorA(&cc);
    EXPECT_EQ(m_script.seen_initial, 0u) << "without CC_RGBINIT the record's colour is not the start";

    cc.lStructSize = 0;
    EXPECT_FALSE(ChooseColorA(&cc));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

// A dialog takes the focus from its owner's window (the window layer hears of it from
// SDL); when it closes, the owner is active and has the keyboard focus again, whether the
// user chose or cancelled.
TEST_F(DialogTest, TheOwnersWindowIsActiveAndFocusedAgainWhenADialogCloses)
{
    HWND owner = wintest::MakeWindow(WS_OVERLAPPEDWINDOW, 300, 200, true);
    ASSERT_NE(owner, nullptr);
    SDL_Window* sdl = GetSDLWindow(owner);
    if (!sdl) GTEST_SKIP() << "no SDL window without a video driver";
    // Plays the focus loss that SDL reports when a dialog opens. The checks inside prove that the
    // owner really lost its state, since otherwise finding it active later would mean nothing.
    m_script.while_open = [&] {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(sdl);
        e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        ProcessSDLEvent(e);
        EXPECT_EQ(GetActiveWindow(), nullptr);
        EXPECT_EQ(GetFocus(), nullptr);
    };
    m_script.path = m_dir + "/VXO/ship.vxo";
    for (const char* dialog : {"open", "save", "colour"})
        for (bool answer : {true, false}) {
            // Removes what window creation or the previous dialog left behind, so the messages
            // found below belong to this dialog.
            wintest::DrainQueue();
            wintest::Log().clear();
            m_script.answer = answer;
            char buffer[260] = "";
            OPENFILENAMEA ofn = Record(buffer, sizeof buffer);
            ofn.hwndOwner = owner;
            COLORREF custom[16] = {};
            CHOOSECOLORA cc{};
            cc.lStructSize = sizeof cc;
            cc.hwndOwner = owner;
            cc.lpCustColors = custom;
            if (std::string(dialog) == "open")
                GetOpenFileNameA(&ofn);
            else if (std::string(dialog) == "save")
                GetSaveFileNameA(&ofn);
            else
                ChooseColorA(&cc);
            EXPECT_EQ(GetActiveWindow(), owner) << dialog << " " << answer;
            EXPECT_EQ(GetFocus(), owner) << dialog << " " << answer;
            // Lets queued messages reach the window procedure before its log is read.
            wintest::DrainQueue();
            bool activated = false, focused = false;
            for (const wintest::Received& r : wintest::Log()) {
                if (r.hwnd != owner) continue;
                // The low word holds the kind of activation and the high word the minimised flag,
                // so only the low word is compared.
                activated |= r.message == WM_ACTIVATE && LOWORD(r.wParam) == WA_ACTIVE;
                focused |= r.message == WM_SETFOCUS;
            }
            EXPECT_TRUE(activated) << dialog << " " << answer << ": the owner hears that it is active again";
            EXPECT_TRUE(focused) << dialog << " " << answer;
        }
    DestroyWindow(owner);
}

// Without a display the native dialog cannot open. The caller must be able to tell this from a
// cancel, which also returns false but reports CDERR_NOERROR.
TEST(NativeDialogTest, WithoutADisplayTheNativeDialogFailsCleanly)
{
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
        GTEST_SKIP() << "a display is present: the native chooser would wait for a user";
    // Null selects the native dialogs instead of a scripted provider.
    SetDialogProvider(nullptr);
    char buffer[260] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = sizeof buffer;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
    CHOOSECOLORA cc{};
    cc.lStructSize = sizeof cc;
    EXPECT_FALSE(ChooseColorA(&cc));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_INITIALIZATION);
}

}  // namespace
