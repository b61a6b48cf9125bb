// The tool's dialogs through a scripted provider and files dropped through the platform's
// SDL events: the colour picker, the texture, load and save dialogs, saving that keeps the
// old file when it fails, and drops of objects, backgrounds, several files and other files.
#include <signal.h>
#include <sys/resource.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "KVR_Database.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_Stream.h"
#include "KVR_Texture.h"
#include "OverlaySupport.h"

namespace fs = std::filesystem;

namespace {

using kvr_test::Messages;
using tool_test::OverlayTest;

constexpr win::DWORD kOpenFlags =
    win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST | win::OFN_LONGNAMES | win::OFN_ENABLESIZING;

bool AnyContains(const std::vector<std::string>& texts, const std::string& part)
{
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

class DialogTest : public OverlayTest {
protected:
    std::string Cwd() { return fs::current_path().string(); }

    // The model file of the run folder, by its absolute path.
    std::string RunFile(const char* name) { return Cwd() + "/VXO/" + name; }

    static void Copy(const std::string& from, const std::string& to)
    {
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }

    // Cursor hidden, as the tool keeps it while drawing.
    static void HideCursor()
    {
        while (tool_test::ScriptedDialogs::CursorCount() >= 0) win::ShowCursor(win::FALSE);
    }

    void Answer(const std::string& path, std::function<void()> meanwhile = nullptr)
    {
        dialogs_.file_answers.push_back({true, path, std::move(meanwhile)});
    }

    KVR_Database* ReadBack(const std::string& path)
    {
        KVR_BinaryFileStream stream;
        if (stream.OpenRead(path.c_str()) != 0) return nullptr;
        KVR_Database* db = stream.ReadDatabase(1.0f, "read back");
        stream.Close();
        return db;
    }

    struct DropResult {
        int drops = 0;
        win::HDROP handle = nullptr;
        bool quit = false;
    };

    // The files dropped on the engine's window as SDL reports them, and the messages that
    // makes dispatched.
    DropResult Drop(const std::vector<std::string>& files)
    {
        SDL_Window* sdl = win::GetSDLWindow(Window());
        const Uint32 id = sdl ? SDL_GetWindowID(sdl) : 0;
        SDL_Event e{};
        e.type = SDL_DROPBEGIN;
        e.drop.windowID = id;
        win::ProcessSDLEvent(e);
        for (const std::string& f : files) {
            e.type = SDL_DROPFILE;
            e.drop.file = const_cast<char*>(f.c_str());
            win::ProcessSDLEvent(e);
        }
        e.type = SDL_DROPCOMPLETE;
        e.drop.file = nullptr;
        win::ProcessSDLEvent(e);

        DropResult result;
        win::MSG msg;
        while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
            if (msg.message == win::WM_QUIT) {
                result.quit = true;
                continue;
            }
            if (msg.message == win::WM_DROPFILES) {
                ++result.drops;
                result.handle = reinterpret_cast<win::HDROP>(msg.wParam);
            }
            win::DispatchMessageA(&msg);
        }
        return result;
    }

    static bool Finished(win::HDROP drop) { return win::DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0) == 0; }

    kvr_test::TempDir dir_{"kvr-dialogs"};
};

TEST_F(DialogTest, TheColourPickerStartsFromTheClampedColourAndCancelKeepsItWhole)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    // Out of range on both sides: packed unclamped, red would wrap and blue turn negative.
    logo->m_team_colour = KVR_Colour(1.5f, 0.5f, -0.25f);
    logo->m_team_colour.m_palette_index = 7;
    tool_->m_dialog_cursor = 1;
    HideCursor();
    Device()->Clear();
    dialogs_.colour_answers.push_back({true, win::RGB(10, 20, 30)});
    tool_->OnKeyDown('C');
    ASSERT_EQ(dialogs_.colour_requests.size(), 1u);
    EXPECT_EQ(dialogs_.colour_requests[0].initial, win::RGB(255, 127, 0));
    EXPECT_EQ(dialogs_.colour_requests[0].flags, win::CC_RGBINIT | win::CC_FULLOPEN | win::CC_ANYCOLOR);
    EXPECT_EQ(dialogs_.colour_requests[0].owner, Window());
    EXPECT_EQ(logo->m_team_colour, KVR_Colour(10 / 255.0f, 20 / 255.0f, 30 / 255.0f));
    EXPECT_EQ(logo->m_team_colour.m_palette_index, KVR_PALETTE_INDEX_UNSET);
    // The desktop's surface and the cursor while the picker is open; hidden again after.
    EXPECT_EQ(Device()->Count("FlipToGDISurface"), 1u);
    EXPECT_GE(dialogs_.cursor_counts.at(0), 0);
    EXPECT_LT(tool_test::ScriptedDialogs::CursorCount(), 0);

    // Cancel: the colour and its palette cache as they were.
    logo->m_team_colour.m_palette_index = 9;
    tool_->OnKeyDown('C');
    EXPECT_EQ(dialogs_.colour_requests.size(), 2u);
    EXPECT_EQ(logo->m_team_colour, KVR_Colour(10 / 255.0f, 20 / 255.0f, 30 / 255.0f));
    EXPECT_EQ(logo->m_team_colour.m_palette_index, 9u);

    // A light's colour is its light colour; without the dialog cursor the cursor stays hidden.
    tool_->m_dialog_cursor = 0;
    tool_->OnKeyDown(win::VK_NEXT);
    KVR_Tool_Instance* light = tool_->GetCurrentInstance();
    ASSERT_TRUE(light->m_light);
    const KVR_Colour team = light->m_team_colour;
    dialogs_.colour_answers.push_back({true, win::RGB(255, 0, 51)});
    tool_->OnKeyDown('C');
    EXPECT_EQ(dialogs_.colour_requests.back().initial, win::RGB(255, 255, 255));
    EXPECT_EQ(light->m_light_colour, KVR_Colour(1.0f, 0.0f, 51 / 255.0f));
    EXPECT_EQ(light->m_team_colour, team);
    EXPECT_LT(dialogs_.cursor_counts.back(), 0);
}

TEST_F(DialogTest, TheTextureDialogGivesTheSelectedMeshTheTextureOfTheChosenFileName)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    auto* cockpit = static_cast<KVR_Mesh*>(ship->m_model->FindNode("cockpit", KVR_ELEMENT_MESH));
    ASSERT_NE(cockpit, nullptr);
    ASSERT_NE(cockpit->m_texture, nullptr);
    tool_->m_selected_mesh = cockpit;

    // Only in advanced mode.
    Answer(dir_ / "plain.tga");
    tool_->OnKeyDown('T');
    EXPECT_TRUE(dialogs_.file_requests.empty());
    dialogs_.file_answers.clear();
    tool_->OnKeyDown(win::VK_F1 + 1);

    struct Case {
        std::string file;  // in the temporary folder
        const char* texture;
    };
    const Case cases[] = {
        {"plain.tga", "plain"},
        {"two.dots.tga", "two.dots"},  // only the last extension goes
        {"back\\slash.TGA", "slash"},  // a Windows-style separator ends the folder part
        {"sub/Mixed.Case.tga", "Mixed.Case"},
    };
    const std::string before = Cwd();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        kvr_test::WriteFileBytes(dir_ / c.file, kvr_test::GreyTarga(4, 4));
        const std::string previous = cockpit->m_texture->m_name;
        // The chooser may wander through folders; the tool's current folder stays.
        Answer(dir_ / c.file, [&] { fs::current_path(dir_.path()); });
        tool_->OnKeyDown('T');
        const win::FileDialogRequest& request = dialogs_.file_requests.back();
        EXPECT_FALSE(request.save);
        EXPECT_EQ(request.title, "Select Texture");
        EXPECT_EQ(request.file_name, previous);
        EXPECT_EQ(request.folder, before + "/Textures/RGB");
        EXPECT_EQ(request.default_extension, "tga");
        EXPECT_EQ(request.flags, kOpenFlags);
        ASSERT_EQ(request.filters.size(), 2u);
        EXPECT_EQ(request.filters[0], std::make_pair(std::string("Targa files (*.TGA)"), std::string("*.tga")));
        EXPECT_EQ(request.filters[1], std::make_pair(std::string("All Files (*.*)"), std::string("*.*")));
        EXPECT_EQ(request.owner, Window());
        ASSERT_NE(cockpit->m_texture, nullptr);
        EXPECT_STREQ(cockpit->m_texture->m_name, c.texture);
        EXPECT_EQ(Cwd(), before);
    }
    EXPECT_EQ(cockpit->m_texture, KVR_Texture::FindOrCreate(nullptr, "Mixed.Case", 0));

    // Cancel keeps the texture.
    KVR_Texture* kept = cockpit->m_texture;
    tool_->OnKeyDown('T');
    EXPECT_EQ(cockpit->m_texture, kept);
    EXPECT_TRUE(Messages().Problems().empty()) << Messages().Problems()[0];
}

TEST_F(DialogTest, TheLoadDialogNamesTheModelThatSpacePlaces)
{
    ASSERT_EQ(Start(), 0u);
    const std::string mine = dir_ / "Mine.vxo";
    Copy(RunFile("brelt.vxo"), mine);
    Answer(mine);
    tool_->OnKeyDown(win::VK_F1 + 7);
    ASSERT_EQ(dialogs_.file_requests.size(), 1u);
    const win::FileDialogRequest& request = dialogs_.file_requests[0];
    EXPECT_EQ(request.title, "Load Kavorin Object");
    EXPECT_EQ(request.folder, Cwd() + "/VXO");
    EXPECT_EQ(request.default_extension, "vxo");
    EXPECT_EQ(request.flags, kOpenFlags);
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0],
              std::make_pair(std::string("Kavorin Object Definition (*.VXO)"), std::string("*.vxo")));
    EXPECT_EQ(std::string(tool_->m_model_name), mine);
    // Nothing is read before the space bar.
    EXPECT_EQ(tool_->m_instances.size(), 2u);

    tool_->OnKeyDown(win::VK_SPACE);
    KVR_Tool_Instance* placed = tool_->GetCurrentInstance();
    ASSERT_NE(placed->m_model, nullptr);
    EXPECT_EQ(std::string(placed->m_model->m_name), mine);
    EXPECT_NE(placed->m_model->FindNode("nozzle_l", KVR_ELEMENT_MESH), nullptr);

    // The dialog opens on the last choice; cancel keeps the model name.
    tool_->OnKeyDown(win::VK_F1 + 7);
    EXPECT_EQ(dialogs_.file_requests.back().file_name, mine);
    EXPECT_EQ(std::string(tool_->m_model_name), mine);

    // A path longer than the model lookup takes is refused, not cut to another name.
    const std::string deep =
        dir_ / (std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(40, 'c') + ".vxo");
    Copy(RunFile("brelt.vxo"), deep);
    ASSERT_GE(deep.size(), 256u);
    Answer(deep);
    tool_->OnKeyDown(win::VK_F1 + 7);
    EXPECT_EQ(std::string(tool_->m_model_name), mine);
    EXPECT_TRUE(AnyContains(Messages().errors, "too long") || AnyContains(Messages().errors, "longer than"));
}

TEST_F(DialogTest, SavingWritesEveryTreeOfTheStandardModelWithItsEdits)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool_Instance* ship = tool_->PlaceObject("brelt.vxo");
    KVR_Database* model = ship->m_model;
    ASSERT_NE(model, nullptr);
    KVR_Node* mount = model->FindNode("dish_mount", KVR_ELEMENT_NODE);
    ASSERT_NE(mount, nullptr);
    mount->EditLocalMatrix().SetTranslation(1.0f, 2.0f, 3.0f);
    // A second tree beside the model's root.
    auto* spare = new KVR_Node(model, nullptr, "spare_root", false);
    new KVR_Node(model, spare, "spare_child", false);
    // A drawn variant that is not the user's file.
    ship->m_draw_model = tool_->m_instances.back()->m_model;
    ASSERT_NE(ship->m_draw_model, model);

    const std::string saved = dir_ / "saved.vxo";
    Answer(saved);
    Messages().Clear();
    tool_->OnKeyDown(win::VK_F1 + 8);
    ASSERT_EQ(dialogs_.file_requests.size(), 1u);
    const win::FileDialogRequest& request = dialogs_.file_requests[0];
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.title, "Save Kavorin Object");
    EXPECT_EQ(request.file_name, "brelt.vxo");
    EXPECT_EQ(request.folder, Cwd() + "/VXO");
    EXPECT_EQ(request.default_extension, "vxo");
    EXPECT_TRUE(request.flags & win::OFN_OVERWRITEPROMPT) << "saving over a file asks first";
    EXPECT_TRUE(Messages().errors.empty()) << Messages().errors[0];

    KVR_Database* back = ReadBack(saved);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_list_counts[KVR_LIST_NODES], model->m_list_counts[KVR_LIST_NODES]);
    KVR_Node* moved = back->FindNode("dish_mount", KVR_ELEMENT_NODE);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetLocalMatrix().GetTranslation(), Vector3(1.0f, 2.0f, 3.0f));
    KVR_Node* spareBack = back->FindNode("spare_root", KVR_ELEMENT_NODE);
    ASSERT_NE(spareBack, nullptr);
    EXPECT_EQ(spareBack->m_parent, nullptr);
    KVR_Node* child = back->FindNode("spare_child", KVR_ELEMENT_NODE);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->m_parent, spareBack);
    KVR_Node* brelt = back->FindNode("brelt", KVR_ELEMENT_NODE);
    ASSERT_NE(brelt, nullptr);
    EXPECT_EQ(brelt->m_parent, nullptr);
    EXPECT_NE(back->FindNode("nozzle_l", KVR_ELEMENT_MESH), nullptr);

    // Cancel writes nothing.
    fs::remove(saved);
    tool_->OnKeyDown(win::VK_F1 + 8);
    EXPECT_FALSE(fs::exists(saved));
}

TEST_F(DialogTest, AFailedSaveIsReportedAndLeavesTheOldFileWhole)
{
    ASSERT_EQ(Start(), 0u);
    tool_->PlaceObject("brelt.vxo");
    const std::vector<u8> old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    const std::string target = dir_ / "old.vxo";
    kvr_test::WriteFileBytes(target, old);

    // The disk fills up: no file may grow beyond 100 bytes while the tool saves.
    {
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        const rlimit small{100, previous.rlim_max};
        void (*previousSignal)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        Answer(target);
        Messages().Clear();
        tool_->OnKeyDown(win::VK_F1 + 8);
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, previousSignal);
    }
    EXPECT_EQ(kvr_test::ReadFileBytes(target), old);
    EXPECT_TRUE(AnyContains(Messages().errors, target)) << testing::PrintToString(Messages().errors);
    // Nothing is left beside it.
    int files = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) {
        ++files;
        EXPECT_EQ(e.path().filename(), "old.vxo");
    }
    EXPECT_EQ(files, 1);

    // A name that cannot be opened for writing (a folder has it).
    const std::string folder = dir_ / "folder.vxo";
    fs::create_directory(folder);
    Answer(folder);
    Messages().Clear();
    tool_->OnKeyDown(win::VK_F1 + 8);
    EXPECT_TRUE(AnyContains(Messages().errors, folder)) << testing::PrintToString(Messages().errors);
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(DialogTest, DroppedFilesPlaceObjectsReplaceTheBackgroundOrAreIgnoredWhileTheToolRuns)
{
    ASSERT_EQ(Start(), 0u);
    KVR_Tool_Instance* logo = tool_->GetCurrentInstance();
    logo->m_team_colour = KVR_Colour(0.1f, 0.2f, 0.3f);  // an edit that must survive

    // One object file: a new current object.
    const std::string ship = RunFile("brelt.vxo");
    DropResult r = Drop({ship});
    ASSERT_EQ(r.drops, 1) << "the engine's window accepts files";
    EXPECT_TRUE(Finished(r.handle));
    EXPECT_FALSE(r.quit);
    ASSERT_EQ(tool_->m_instances.size(), 3u);
    ASSERT_NE(tool_->GetCurrentInstance()->m_model, nullptr);
    EXPECT_EQ(std::string(tool_->GetCurrentInstance()->m_model->m_name), ship);

    // A background by its name's beginning, from any folder and in any case.
    const std::string nebula = dir_ / "Skies/MBGNebula.VXO";
    Copy(RunFile("mbgnebula.vxo"), nebula);
    r = Drop({nebula});
    EXPECT_TRUE(Finished(r.handle));
    ASSERT_NE(tool_->m_background.m_model, nullptr);
    EXPECT_EQ(std::string(tool_->m_background.m_model->m_name), nebula);
    EXPECT_EQ(tool_->m_instances.size(), 3u);

    // Two files at once: only the report.
    Messages().Clear();
    r = Drop({ship, RunFile("dlight.vxo")});
    EXPECT_EQ(r.drops, 1);
    EXPECT_TRUE(Finished(r.handle));
    EXPECT_EQ(Messages().errors, std::vector<std::string>{"Can only drag & drop one file at the moment - ignoring"});
    EXPECT_EQ(tool_->m_instances.size(), 3u);
    EXPECT_EQ(std::string(tool_->m_background.m_model->m_name), nebula);

    // Other files are ignored with a warning; the tool keeps running with its edits.
    const std::string notes = dir_ / "notes.txt";
    kvr_test::WriteFileBytes(notes, {'h', 'i'});
    const std::string bare = dir_ / "README";
    kvr_test::WriteFileBytes(bare, {'h', 'i'});
    const std::string longName = dir_ / (std::string(300, 'x') + ".vxo");
    struct Case {
        std::string file;
        bool warned;  // else an error
    };
    for (const Case& c : {Case{notes, true}, Case{bare, true}, Case{longName, false}}) {
        SCOPED_TRACE(c.file.substr(0, 80));
        Messages().Clear();
        r = Drop({c.file});
        EXPECT_EQ(r.drops, 1);
        EXPECT_TRUE(Finished(r.handle));
        EXPECT_FALSE(r.quit) << "the tool keeps running";
        EXPECT_EQ(Messages().warnings.size(), c.warned ? 1u : 0u);
        EXPECT_EQ(Messages().errors.size(), c.warned ? 0u : 1u);
        EXPECT_EQ(g_tool, tool_);
        EXPECT_EQ(tool_->m_instances.size(), 3u);
    }
    EXPECT_EQ(logo->m_team_colour, KVR_Colour(0.1f, 0.2f, 0.3f));
    tool_->RenderFrame(0);
    EXPECT_EQ(Device()->Slots().back(), "RefreshDisplay");
}

}  // namespace
