// Kavorin Tool as a user drives it: the input is decoded into what reaches the tool's window
// through the platform layer (keys of every command, with Alt, Shift, Control and repeats,
// mouse moves, clicks and drags with any buttons, window sizes from 1 x 1, minimising and
// restoring, focus, Alt+Enter, files dropped) and into what a program does to its display
// settings (modes, also modes the adapter lacks, texture detail, brightness, the device type
// and the second head). The tool's dialogs are answered from the input: models loaded from and
// saved into the run folder, textures, colours, or cancel. Each input starts the whole program
// (its entry, on adapters of a card class and a mode list the input picks, with one or two
// monitors) from a fresh copy of the run folder, runs its real loop with a scripted clock, and
// ends by closing the tool as the input says. After each operation and each frame:
// - the sanitizers are quiet (they end the run themselves);
// - no assertion is reported;
// - the tool keeps running until it is told to close, then ends with 0 within a few passes;
// - head 0 draws again within a few passes of any change, unless the window was minimised or
//   lost the focus.
//
// Input: bytes 0 to 2 pick the machine, the command line, the texture detail, the way the
// tool is closed and the window's first size (mostly small: frames cost what their pixels
// do); then operations, each an opcode byte, a length byte and that many
// argument bytes (arguments past them read as 0).
//
// Environment:
//   KVR_TOOL_TRACE=1    each operation is printed as it runs (for writing reproducers)
//   KVR_TOOL_COUNTS=F   how often each operation ran and each state was reached, written at
//                       exit into the file F ("-": standard error)
//   KVR_TOOL_SEEDS=DIR  writes the seed corpus into DIR and exits
#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "DirectX/D3D.h"
#include "DirectX/DDraw.h"
#include "DirectX/DXCommon.h"
#include "FuzzFiles.h"
#include "FuzzInput.h"
#include "KVR_Device.h"
#include "KVR_DisplayDevice.h"
#include "KVR_Tool.h"
#include "KVR_Tool_Instance.h"
#include "Kavorin.h"
#include "Windows/Windows.h"

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------------------- operations

#define KVR_TOOL_OPERATIONS(X)                                                                                         \
    X(Key)                                                                                                             \
    X(Modifier)                                                                                                        \
    X(Move)                                                                                                            \
    X(Click)                                                                                                           \
    X(Drag)                                                                                                            \
    X(Frames)                                                                                                          \
    X(Resize)                                                                                                          \
    X(Minimise)                                                                                                        \
    X(Focus)                                                                                                           \
    X(FullScreen)                                                                                                      \
    X(Mode)                                                                                                            \
    X(Detail)                                                                                                          \
    X(DeviceType)                                                                                                      \
    X(SecondHead)                                                                                                      \
    X(Drop)                                                                                                            \
    X(Close)

// What the tool reached, looked at after every pass: the corpus is to reach each of them.
#define KVR_TOOL_REACHES(X)                                                                                            \
    X(Placed)                                                                                                          \
    X(Deleted)                                                                                                         \
    X(Advanced)                                                                                                        \
    X(NodeSelected)                                                                                                    \
    X(MeshSelected)                                                                                                    \
    X(VertexSelected)                                                                                                  \
    X(HelpShown)                                                                                                       \
    X(Saved)                                                                                                           \
    X(Loaded)                                                                                                          \
    X(SoftwareDevice)                                                                                                  \
    X(FullScreenDevice)                                                                                                \
    X(SecondHeadDevice)                                                                                                \
    X(TinyWindow)                                                                                                      \
    X(Minimised)                                                                                                       \
    X(OtherLevel)                                                                                                      \
    X(ClosedByEscape)                                                                                                  \
    X(ClosedByCloseBox)                                                                                                \
    X(ClosedByAltF4)                                                                                                   \
    X(ClosedBySignal)

enum Op : u8 {
#define KVR_TOOL_ENUM(name) k##name,
    KVR_TOOL_OPERATIONS(KVR_TOOL_ENUM)
#undef KVR_TOOL_ENUM
    kOpCount
};
enum Reach : u8 {
#define KVR_TOOL_ENUM(name) kReach##name,
    KVR_TOOL_REACHES(KVR_TOOL_ENUM)
#undef KVR_TOOL_ENUM
    kReachCount
};

const char* const kOpNames[] = {
#define KVR_TOOL_NAME(name) #name,
    KVR_TOOL_OPERATIONS(KVR_TOOL_NAME)
#undef KVR_TOOL_NAME
};
const char* const kReachNames[] = {
#define KVR_TOOL_NAME(name) #name,
    KVR_TOOL_REACHES(KVR_TOOL_NAME)
#undef KVR_TOOL_NAME
};

// Bounds that keep one input's run short.
constexpr int kMostOperations = 40;
constexpr int kMostPasses = 400;
constexpr int kMostPassesToClose = 60;
constexpr int kMostPassesStalled = 3;
// A few seconds of frames whatever their size: big windows, full-screen modes and the software
// device end an input sooner.
constexpr double kMostCost = 3.5e6;

// ------------------------------------------------------------------------- options

struct Options {
    bool trace = std::getenv("KVR_TOOL_TRACE") != nullptr;
    bool counts = std::getenv("KVR_TOOL_COUNTS") != nullptr;
};

const Options& Opt()
{
    static const Options options;
    return options;
}

u64 g_op_counts[kOpCount] = {};
u64 g_reach_counts[kReachCount] = {};

// ------------------------------------------------------------------------- reports

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...)
{
    std::fprintf(stderr, "\ntool fuzz: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    __builtin_trap();
}

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...)
{
    if (!Opt().trace) return;
    va_list args;
    va_start(args, format);
    FuzzTraceLine(format, args);
    va_end(args);
}

void OnError(const char* text)
{
    if (Opt().trace) std::fprintf(stderr, "    error: %s\n", text);
    if (std::strncmp(text, "ASSERTION FAILED", 16) == 0) Fail("an assertion while the tool runs:\n%s", text);
}

void OnWarning(const char* text)
{
    if (Opt().trace) std::fprintf(stderr, "    warning: %s\n", text);
}

void OnInfo(const char*) {}

// The engine's reports come here from the first device the engine makes on (the engine is
// made inside the tool's constructor, so nothing earlier can take them).
void HookReports()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine || engine->m_error_callback == OnError) return;
    engine->m_error_callback = OnError;
    engine->m_warning_callback = OnWarning;
    engine->m_info_callback = OnInfo;
}

void GiveFirstSize(i32 head);

KVR_Device* MakeDevice(i32 type, i32 head)
{
    HookReports();
    GiveFirstSize(head);
    return KVR_MakeBuiltInDevice(type, head);
}

// ------------------------------------------------------------------------- input

class Input : public FuzzInput {
public:
    Input(const u8* data, size_t size) : FuzzInput(data, size, 3) {}
};

// ------------------------------------------------------------------------- the machine

dx::GUID AdapterGuid(u32 n) { return dx::GUID{0x7001u + n, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}; }

struct CardId {
    u32 vendor, device;
};
// Classes 2, 3, 5 and 6, then two the engine does not credit with windowed 3D (it probes them).
constexpr CardId kKnownCards[] = {{0x102B, 0x0525}, {0x12D2, 0x0018}, {0x10DE, 0x002A}, {0x10DE, 0x0151}};
constexpr CardId kOtherCards[] = {{0x1234, 0x5678}, {0x10DE, 0x0020}};

dx::AdapterInfo Adapter(u32 n, const char* name, int display, bool primary, CardId card, bool lacking)
{
    dx::AdapterInfo a{};
    a.guid = AdapterGuid(n);
    a.description = name;
    a.driver_name = "display";
    a.display_index = display;
    a.primary = primary;
    a.desktop_rect = dx::RECT{display == 1 ? 1024 : 0, 0, display == 1 ? 2048 : 1024, 768};
    a.desktop = dx::DisplayModeInfo{1024, 768, 32};
    for (i32 bits : {8, 16, 32})
        for (auto wh : {std::pair<i32, i32>{640, 480}, {800, 600}, {1024, 768}}) {
            // A card without 800 x 600 x 16 (the mode the tool asks for) and with 8 bits only
            // at 640 x 480, which every card the program runs on has: the software device
            // needs it, and a start-up without it fails (exit code 1) by design.
            if (lacking && ((bits == 8 && wh.first != 640) || (wh.first == 800 && bits == 16))) continue;
            a.modes.push_back(dx::DisplayModeInfo{wh.first, wh.second, bits});
        }
    a.vendor_id = card.vendor;
    a.device_id = card.device;
    return a;
}

// What the header bytes pick.
struct Machine {
    std::vector<dx::AdapterInfo> adapters;
    std::vector<win::RECT> monitors;
    std::string command_line;
    int detail = 2;
    int close = 0;                  // 0 ESC, 1 the close box, 2 Alt+F4, 3 the stop signal's close request
    int width = 160, height = 120;  // 0: as the tool makes the window
};

Machine PickMachine(const Input& in)
{
    const u8 a = in.Header(0), b = in.Header(1);
    Machine m;
    const bool other = (a & 3) == 3;
    const CardId card = other ? kOtherCards[(a >> 7) & 1] : kKnownCards[(a & 3) + ((a >> 7) & 1) & 3];
    const bool lacking = (a & 16) != 0;
    m.adapters.push_back(Adapter(0, "Primary card", 0, true, card, lacking));
    m.monitors.push_back(win::RECT{0, 0, 1024, 768});
    if (a & 4) {
        m.adapters.push_back(Adapter(1, "Second monitor", 1, false, kKnownCards[(a >> 5) & 3], false));
        m.monitors.push_back(win::RECT{1024, 0, 2048, 768});
    }
    // A 3D card with no monitor of its own.
    if (a & 8) m.adapters.push_back(Adapter(2, "3D add-on", 7, false, kKnownCards[(b >> 6) & 3], false));
    const char* const models[] = {"", "xplode.vxo", "DEFAULT.vxo", "nosuch.vxo"};
    if (b & 3) m.command_line += models[b & 3];
    if (a & 32) m.command_line += " /sw";
    if (a & 64) m.command_line += " /full";
    if (b & 4) m.command_line += " /nomrm";
    m.close = (b >> 3) & 3;
    m.detail = (b >> 5) % 5;
    static const int sizes[][2] = {{160, 120}, {64, 48}, {240, 180}, {0, 0}};
    m.width = sizes[in.Header(2) & 3][0];
    m.height = sizes[in.Header(2) & 3][1];
    return m;
}

// ------------------------------------------------------------------------- dialogs

// The answers the input gave for the dialogs of the operation under way; cancel when none.
class Dialogs : public win::DialogProvider {
public:
    std::deque<std::string> files;  // "" cancels
    std::deque<int> colours;        // < 0 cancels
    int opened = 0;

    bool ChooseFile(const win::FileDialogRequest& request, std::string& path) override
    {
        ++opened;
        if (files.empty()) return false;
        path = files.front();
        files.pop_front();
        Trace("    %s dialog \"%s\": \"%s\"", request.save ? "save" : "open", request.title.c_str(), path.c_str());
        if (request.save && !path.empty()) saving = path;
        if (!request.save && request.title.find("Object") != std::string::npos && !path.empty()) loading = true;
        return !path.empty();
    }

    bool ChooseColour(win::HWND, win::COLORREF, win::COLORREF[16], win::DWORD, win::COLORREF& chosen) override
    {
        ++opened;
        if (colours.empty() || colours.front() < 0) {
            if (!colours.empty()) colours.pop_front();
            return false;
        }
        chosen = static_cast<win::COLORREF>(colours.front());
        colours.pop_front();
        return true;
    }

    std::string saving;
    bool loading = false;
};

const char* const kModelFiles[] = {
    "VXO/brelt.vxo",   "VXO/dlight.vxo",   "VXO/qellogo.vxo",        "VXO/xplode.vxo",
    "VXO/DEFAULT.vxo", "VXO/material.vxo", "VXO/Software/brelt.vxo", "VXO/mbgnebula.vxo",
    "VXO/saved.vxo",   "saved.vxo",        "VXO/nosuch.vxo",         "Textures/RGB/hull.tga"};
const char* const kSaveFiles[] = {
    "VXO/saved.vxo", "saved", "VXO/brelt.vxo", "VXO/qellogo.vxo", "nosuch/saved.vxo", "VXO/Software/saved.vxo"};
const char* const kTextureFiles[] = {"Textures/RGB/hull.tga",    "Textures/RGB/metal.tga",  "Textures/RGB/stars.tga",
                                     "Textures/Index8/fire.tga", "Textures/RGB/nosuch.tga", "VXO/brelt.vxo"};
const char* const kDropFiles[] = {"VXO/brelt.vxo",    "VXO/dlight.vxo", "VXO/mbgnebula.vxo",
                                  "VXO/mbgstars.vxo", "VXO/saved.vxo",  "Textures/RGB/hull.tga",
                                  "VXO/nosuch.vxo",   "Drovan.pal",     "VXO/xplode.vxo"};

// ------------------------------------------------------------------------- keys

struct KeyName {
    SDL_Keycode sym;
    SDL_Scancode scan;
    const char* name;
};
// Every command of the help screen, then keys the tool leaves alone.
const KeyName kKeys[] = {
    {SDLK_a, SDL_SCANCODE_A, "A"},
    {SDLK_z, SDL_SCANCODE_Z, "Z"},
    {SDLK_LEFT, SDL_SCANCODE_LEFT, "Left"},
    {SDLK_RIGHT, SDL_SCANCODE_RIGHT, "Right"},
    {SDLK_UP, SDL_SCANCODE_UP, "Up"},
    {SDLK_DOWN, SDL_SCANCODE_DOWN, "Down"},
    {SDLK_F1, SDL_SCANCODE_F1, "F1"},
    {SDLK_F2, SDL_SCANCODE_F2, "F2"},
    {SDLK_SPACE, SDL_SCANCODE_SPACE, "Space"},
    {SDLK_l, SDL_SCANCODE_L, "L"},
    {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, "PageUp"},
    {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, "PageDown"},
    {SDLK_DELETE, SDL_SCANCODE_DELETE, "Delete"},
    {SDLK_s, SDL_SCANCODE_S, "S"},
    {SDLK_h, SDL_SCANCODE_H, "H"},
    {SDLK_c, SDL_SCANCODE_C, "C"},
    {SDLK_b, SDL_SCANCODE_B, "B"},
    {SDLK_d, SDL_SCANCODE_D, "D"},
    {SDLK_w, SDL_SCANCODE_W, "W"},
    {SDLK_p, SDL_SCANCODE_P, "P"},
    {SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, "Keypad-"},
    {SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, "Keypad+"},
    {SDLK_o, SDL_SCANCODE_O, "O"},
    {SDLK_n, SDL_SCANCODE_N, "N"},
    {SDLK_m, SDL_SCANCODE_M, "M"},
    {SDLK_F5, SDL_SCANCODE_F5, "F5"},
    {SDLK_F6, SDL_SCANCODE_F6, "F6"},
    {SDLK_F7, SDL_SCANCODE_F7, "F7"},
    {SDLK_F8, SDL_SCANCODE_F8, "F8"},
    {SDLK_F9, SDL_SCANCODE_F9, "F9"},
    {SDLK_t, SDL_SCANCODE_T, "T"},
    {SDLK_RETURN, SDL_SCANCODE_RETURN, "Return"},
    {SDLK_F3, SDL_SCANCODE_F3, "F3"},
    {SDLK_F10, SDL_SCANCODE_F10, "F10"},
    {SDLK_MINUS, SDL_SCANCODE_MINUS, "Minus"},
    {SDLK_HOME, SDL_SCANCODE_HOME, "Home"},
    {SDLK_x, SDL_SCANCODE_X, "X"},
    {SDLK_TAB, SDL_SCANCODE_TAB, "Tab"},
};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];

// ------------------------------------------------------------------------- the session

// One step of an operation: what it does at a pass of the loop, then the passes it waits.
struct Step {
    std::function<void()> act;
    int wait = 0;
};

class Session;
Session* g_session = nullptr;

class Session {
public:
    Session(const u8* data, size_t size) : m_in(data, size), m_machine(PickMachine(m_in)) {}

    void Run()
    {
        g_session = this;
        dx::ClearFaults();
        dx::SetTextureFormatsForTesting({});
        KVR_EnsureDirectDrawModule();
        win::SetMonitorsForTesting(m_machine.monitors);
        dx::SetAdaptersForTesting(m_machine.adapters);
        KVR_SetDeviceFactory(MakeDevice);
        KVR_SetClockSource(Clock);
        win::SetDialogProvider(&m_dialogs);
        g_app_settings = KVR_EngineSettings{};
        g_app_settings.m_texture_detail = m_machine.detail;
        g_model_file_name = "brelt.vxo";
        g_mouse_position = KVR_MousePosition{};
        g_edit_counter = 0;
        KVR_SeedRandom(1);
        g_animation_start_time = -1.0f;
        g_global_animation_time = -1.0f;
        g_flat_colour = 0;
        g_mip_level = 0;
        g_sprite_screen_scale = Vector2(0.0f, 0.0f);
        g_sprite_screen_offset = Vector2(0.0f, 0.0f);
        DrainQueue();
        Trace("// machine: %zu adapters (card %04x:%04x%s), command line \"%s\", texture detail %d, close %d, window "
              "%d x %d",
              m_machine.adapters.size(), m_machine.adapters[0].vendor_id, m_machine.adapters[0].device_id,
              m_machine.adapters[0].modes.size() < 9 ? ", modes lacking" : "", m_machine.command_line.c_str(),
              m_machine.detail, m_machine.close, m_machine.width, m_machine.height);

        const int result = KVR_ToolMain(m_machine.command_line);
        Trace("// the tool ended with %d after %d passes", result, m_passes);
        if (!m_told) Fail("the tool ended with %d after %d passes without being told to close", result, m_passes);
        if (result != 0) Fail("the tool ended with %d when it was closed", result);
        if (g_tool || g_application || g_graphics_engine) Fail("the tool or its engine outlived the program");

        ReleaseEverything();
        DrainQueue();
        win::UnregisterClassA("Kavorin Tool 1.0", nullptr);
        win::SetDialogProvider(nullptr);
        KVR_SetClockSource(nullptr);
        KVR_SetDeviceFactory(nullptr);
        dx::ClearFaults();
        g_session = nullptr;
    }

    // While the program makes head 0's first device windowed, the window's first size is asked
    // for as a WM_SIZE then would (the engine takes none while it makes a device): the device is
    // made again at that size before the first frame, which is not drawn at the default size
    // (frames cost what their pixels do).
    void GiveFirstSize(i32 head)
    {
        KVR_GraphicsEngine* engine = g_graphics_engine;
        if (m_sized || head != 0 || m_machine.width <= 0 || !engine || g_app_settings.m_full_screen) return;
        m_sized = true;
        engine->m_window_width = m_machine.width;
        engine->m_window_height = m_machine.height;
        engine->m_resize_pending = true;
    }

private:
    static void DrainQueue()
    {
        win::MSG msg;
        while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE)) {}
    }

    // The loop reads the clock once per idle pass: a sixtieth of a second each, and the
    // input's next step.
    static void Clock(win::LARGE_INTEGER* counter, win::LARGE_INTEGER* frequency)
    {
        if (frequency) frequency->QuadPart = 60000;
        if (!counter) return;
        Session* s = g_session;
        counter->QuadPart = s ? static_cast<long long>(s->m_passes) * 1000 : 0;
        if (s) s->Pass();
    }

    void Pass()
    {
        ++m_passes;
        HookReports();
        if (m_told) {
            if (m_passes - m_told_at > kMostPassesToClose)
                Fail("the tool still runs %d passes after it was told to close", kMostPassesToClose);
            return;
        }
        if (!g_tool || !g_graphics_engine) Fail("the tool is gone without being told to close");
        const bool drawing = g_graphics_engine->m_active && g_graphics_engine->IsDeviceReady(0);
        m_stalled = drawing || m_away ? 0 : m_stalled + 1;
        if (m_stalled > kMostPassesStalled)
            Fail("head 0 has drawn nothing for %d passes while the window is up and has the focus", kMostPassesStalled);
        // The window's first size is in place before the first operation, when the first device
        // could not take it.
        if (m_passes == 1 && m_machine.width > 0 && !m_sized) {
            SendWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, m_machine.width, m_machine.height);
            return;
        }
        Observe();
        // What the frames cost, in pixels drawn and a share for the rest of each pass.
        for (const KVR_Device* d : g_graphics_engine->m_devices)
            if (d) m_cost += static_cast<double>(d->m_width) * static_cast<double>(d->m_height);
        m_cost += 20000.0;
        if (m_cost > kMostCost) {
            Close();
            return;
        }
        if (m_wait > 0) {
            --m_wait;
            return;
        }
        while (m_steps.empty()) {
            if (m_operations >= kMostOperations || m_passes >= kMostPasses || m_cost > kMostCost || !Decode()) {
                Close();
                return;
            }
        }
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        m_wait = step.wait;
        if (step.act) step.act();
    }

    // ---------------------------------------------------------------- what was reached

    void Reached(Reach r) { ++g_reach_counts[r]; }

    void Observe()
    {
        KVR_Tool* tool = g_tool;
        KVR_GraphicsEngine* engine = g_graphics_engine;
        const size_t instances = tool->m_instances.size();
        if (m_instances >= 0 && instances > static_cast<size_t>(m_instances)) Reached(kReachPlaced);
        if (m_instances >= 0 && instances < static_cast<size_t>(m_instances)) Reached(kReachDeleted);
        m_instances = static_cast<int>(instances);
        if (tool->m_advanced) Reached(kReachAdvanced);
        if (tool->m_help) Reached(kReachHelpShown);
        if (tool->GetSelectionMode() == 1 && tool->m_selected_node) Reached(kReachNodeSelected);
        if (tool->GetSelectionMode() == 2 && tool->m_selected_mesh) Reached(kReachMeshSelected);
        if (std::find(tool->m_vertex_selected.begin(), tool->m_vertex_selected.end(), 1) !=
            tool->m_vertex_selected.end())
            Reached(kReachVertexSelected);
        if (tool->m_lod >= 0) Reached(kReachOtherLevel);
        if (!m_dialogs.saving.empty()) {
            std::error_code ec;
            if (fs::exists(m_dialogs.saving, ec) || fs::exists(m_dialogs.saving + ".vxo", ec)) Reached(kReachSaved);
            m_dialogs.saving.clear();
        }
        // A model chosen in the load dialog is what SPACE places from now on.
        if (m_model_name != tool->m_model_name) {
            if (!m_model_name.empty() && m_dialogs.loading) Reached(kReachLoaded);
            m_model_name = tool->m_model_name;
        }
        m_dialogs.loading = false;
        if (KVR_Device* d = engine->m_devices[0]) {
            if (d->GetDeviceType() == KVR_DEVICE_SOFTWARE) Reached(kReachSoftwareDevice);
            if (d->IsFullScreen()) Reached(kReachFullScreenDevice);
            if (!d->IsFullScreen() && (d->m_window_width <= 32.0f || d->m_window_height <= 32.0f))
                Reached(kReachTinyWindow);
        }
        if (engine->m_devices[1]) Reached(kReachSecondHeadDevice);
        if (m_minimised) Reached(kReachMinimised);
    }

    // ---------------------------------------------------------------- events

    static win::HWND Window()
    {
        return g_graphics_engine ? static_cast<win::HWND>(g_graphics_engine->m_window) : nullptr;
    }
    static Uint32 WindowId()
    {
        SDL_Window* w = win::GetSDLWindow(Window());
        return w ? SDL_GetWindowID(w) : 0;
    }

    void SendKey(SDL_Keycode sym, SDL_Scancode scan, bool down, bool repeat = false)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = WindowId();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scan;
        u16 mod = 0;
        if (m_held_shift) mod |= KMOD_LSHIFT;
        if (m_held_control) mod |= KMOD_LCTRL;
        if (m_held_alt) mod |= KMOD_LALT;
        e.key.keysym.mod = mod;
        win::ProcessSDLEvent(e);
    }

    void SetModifier(int which, bool down)
    {
        static const SDL_Keycode syms[] = {SDLK_LSHIFT, SDLK_LCTRL, SDLK_LALT};
        static const SDL_Scancode scans[] = {SDL_SCANCODE_LSHIFT, SDL_SCANCODE_LCTRL, SDL_SCANCODE_LALT};
        bool& held = which == 0 ? m_held_shift : which == 1 ? m_held_control : m_held_alt;
        if (held == down) return;
        if (down) held = true;
        SendKey(syms[which], scans[which], down);
        if (!down) held = false;
    }

    void SendMouseMove(int x, int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = WindowId();
        e.motion.x = x;
        e.motion.y = y;
        win::ProcessSDLEvent(e);
    }

    void SendButton(int button, bool down, int x, int y)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = WindowId();
        e.button.button = static_cast<Uint8>(button);
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        win::ProcessSDLEvent(e);
        if (button >= 1 && button <= 3) m_buttons[button - 1] = down;
    }

    void SendWindowEvent(Uint8 event, int data1 = 0, int data2 = 0)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = WindowId();
        e.window.event = event;
        e.window.data1 = data1;
        e.window.data2 = data2;
        win::ProcessSDLEvent(e);
    }

    // Keys and buttons held at the end are let go, so that the next input starts with none.
    void ReleaseEverything()
    {
        for (int b = 0; b < 3; ++b)
            if (m_buttons[b]) SendButton(b + 1, false, 0, 0);
        for (int which = 0; which < 3; ++which) SetModifier(which, false);
        for (const KeyName& k : kKeys) SendKey(k.sym, k.scan, false);
        SendKey(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false);
        SendKey(SDLK_F4, SDL_SCANCODE_F4, false);
    }

    // A point of the window's client area, now and then past its edges.
    // A point of the window's client area, now and then past its edges: fractions of the
    // window's size when the step runs.
    struct Spot {
        u8 x, y;
    };
    static Spot Point(Input& in)
    {
        const u8 x = in.Byte(), y = in.Byte();
        return {x, y};
    }
    static std::pair<int, int> At(Spot p)
    {
        const KVR_Device* d = g_graphics_engine ? g_graphics_engine->m_devices[0] : nullptr;
        const int w = d ? std::max(1, static_cast<int>(d->m_width)) : 640;
        const int h = d ? std::max(1, static_cast<int>(d->m_height)) : 480;
        return {static_cast<int>(p.x) * (w + 40) / 255 - 20, static_cast<int>(p.y) * (h + 40) / 255 - 20};
    }

    void Add(std::function<void()> act, int wait = 0) { m_steps.push_back({std::move(act), wait}); }

    // ---------------------------------------------------------------- decoding

    bool Decode()
    {
        u8 opcode = 0;
        if (!m_in.NextOperation(opcode)) return false;
        ++m_operations;
        const Op op = static_cast<Op>(opcode % kOpCount);
        ++g_op_counts[op];
        m_dialogs.files.clear();
        m_dialogs.colours.clear();
        Input& in = m_in;
        switch (op) {
        case kKey: Key(in); break;
        case kModifier: {
            const int which = static_cast<int>(in.Below(3));
            const bool down = in.Bit();
            Trace("modifier %s %s", which == 0 ? "Shift" : which == 1 ? "Control" : "Alt", down ? "down" : "up");
            Add([this, which, down] { SetModifier(which, down); });
            break;
        }
        case kMove: {
            const auto p = Point(in);
            const int wait = static_cast<int>(in.Below(3));
            Trace("move to %u,%u of 255", p.x, p.y);
            Add(
                [this, p] {
                    const auto q = At(p);
                    SendMouseMove(q.first, q.second);
                },
                wait);
            break;
        }
        case kClick: {
            const int button = 1 + static_cast<int>(in.Below(3));
            const bool shift = in.Byte() % 4 != 0;
            const auto p = Point(in);
            Trace("click button %d%s at %u,%u of 255", button, shift ? " with Shift" : "", p.x, p.y);
            Add([this, button, shift, p] {
                if (shift) SetModifier(0, true);
                const auto q = At(p);
                SendMouseMove(q.first, q.second);
                SendButton(button, true, q.first, q.second);
                SendButton(button, false, q.first, q.second);
                if (shift) SetModifier(0, false);
            });
            break;
        }
        case kDrag: Drag(in); break;
        case kFrames: {
            const int n = 1 + static_cast<int>(in.Below(8));
            Trace("%d frames", n);
            Add(nullptr, n - 1);
            break;
        }
        case kResize: {
            static const int sizes[] = {1, 2, 3, 7, 16, 31, 32, 33, 48, 64, 101, 160, 240, 320, 640, 1023};
            const int w = sizes[in.Below(16)], h = sizes[in.Below(16)];
            const bool wm = in.Bit();
            Trace("window size %d x %d%s", w, h, wm ? " (WM_SIZE)" : "");
            Add([this, w, h, wm] {
                if (wm)
                    win::PostMessageA(Window(), win::WM_SIZE, 0, win::MAKELPARAM(w, h));
                else
                    SendWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, w, h);
            });
            break;
        }
        case kMinimise: {
            const u8 what = in.Byte() % 3;
            Trace("%s", what == 0 ? "minimise" : what == 1 ? "restore" : "maximise");
            Add([this, what] {
                if (what == 0) {
                    SendWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
                    m_minimised = m_away = true;
                } else {
                    SendWindowEvent(what == 1 ? SDL_WINDOWEVENT_RESTORED : SDL_WINDOWEVENT_MAXIMIZED);
                    // Restoring gives the focus back; maximising a window that was not
                    // minimised changes nothing.
                    if (m_minimised) m_away = false;
                    m_minimised = false;
                }
            });
            break;
        }
        case kFocus: {
            const bool gained = in.Bit();
            Trace("focus %s", gained ? "gained" : "lost");
            Add([this, gained] {
                SendWindowEvent(gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
                if (gained && !m_minimised) m_away = false;
                if (!gained) m_away = true;
            });
            break;
        }
        case kFullScreen: {
            Trace("Alt+Return");
            Add([this] {
                const bool alt = m_held_alt;
                SetModifier(2, true);
                SendKey(SDLK_RETURN, SDL_SCANCODE_RETURN, true);
                SendKey(SDLK_RETURN, SDL_SCANCODE_RETURN, false);
                if (!alt) SetModifier(2, false);
            });
            break;
        }
        case kMode: Mode(in); break;
        case kDetail: {
            const int detail = static_cast<int>(in.Below(5));
            const int brightness = static_cast<int>(in.Below(11));
            Trace("texture detail %d, brightness %d", detail, brightness);
            Add([detail, brightness] {
                g_app_settings.m_texture_detail = detail;
                g_app_settings.m_brightness = brightness;
            });
            break;
        }
        case kDeviceType:
            Trace("device type switch");
            Add([] {
                if (g_tool) g_tool->ToggleDeviceType();
            });
            break;
        case kSecondHead:
            Trace("second head switch");
            Add([] {
                if (g_tool) g_tool->ToggleSecondDisplay();
            });
            break;
        case kDrop: {
            const size_t n = 1 + (in.Byte() % 8 == 0 ? 1 : 0);
            std::vector<std::string> files;
            for (size_t i = 0; i < n; ++i) files.push_back(kDropFiles[in.Below(std::size(kDropFiles))]);
            const bool absolute = in.Bit();
            Trace("drop %s%s", files[0].c_str(), n > 1 ? " and another" : "");
            Add([files, absolute] {
                SDL_Event e{};
                e.type = SDL_DROPBEGIN;
                e.drop.windowID = WindowId();
                win::ProcessSDLEvent(e);
                for (const std::string& f : files) {
                    std::string path = absolute ? (fs::current_path() / f).string() : f;
                    e.type = SDL_DROPFILE;
                    e.drop.file = path.data();
                    win::ProcessSDLEvent(e);
                }
                e.type = SDL_DROPCOMPLETE;
                e.drop.file = nullptr;
                win::ProcessSDLEvent(e);
            });
            break;
        }
        case kClose: return false;
        default: break;
        }
        return true;
    }

    void Key(Input& in)
    {
        const KeyName& key = kKeys[in.Below(kKeyCount)];
        const u8 mods = in.Byte();
        const bool shift = (mods & 1) != 0, alt = (mods & 2) != 0, control = (mods & 4) != 0;
        const int repeats = (mods >> 3) & 3;
        const int held = (mods >> 5) & 7;
        // What its dialogs answer, when it opens some.
        const u8 answer = in.Byte();
        if (key.sym == SDLK_F8) m_dialogs.files.push_back(answer % 13 == 12 ? "" : kModelFiles[answer % 13 % 12]);
        if (key.sym == SDLK_F9) m_dialogs.files.push_back(answer % 7 == 6 ? "" : kSaveFiles[answer % 7]);
        if (key.sym == SDLK_t) m_dialogs.files.push_back(answer % 7 == 6 ? "" : kTextureFiles[answer % 7]);
        if (key.sym == SDLK_c)
            m_dialogs.colours.push_back(answer % 5 == 0 ? -1
                                                        : static_cast<int>(win::RGB(answer, in.Byte(), in.Byte())));
        std::deque<std::string> files = m_dialogs.files;
        std::deque<int> colours = m_dialogs.colours;
        Trace("key %s%s%s%s, %d repeats, held %d frames", shift ? "Shift+" : "", control ? "Control+" : "",
              alt ? "Alt+" : "", key.name, repeats, held);
        auto press = [this, key, shift, alt, control, repeats, files, colours] {
            m_dialogs.files = files;
            m_dialogs.colours = colours;
            if (shift) SetModifier(0, true);
            if (control) SetModifier(1, true);
            if (alt) SetModifier(2, true);
            SendKey(key.sym, key.scan, true);
            for (int r = 0; r < repeats; ++r) SendKey(key.sym, key.scan, true, true);
        };
        auto release = [this, key, shift, alt, control] {
            SendKey(key.sym, key.scan, false);
            if (alt) SetModifier(2, false);
            if (control) SetModifier(1, false);
            if (shift) SetModifier(0, false);
        };
        // Not held: up before the next frame, as a quick typist's key is.
        if (held == 0) {
            Add([press, release] {
                press();
                release();
            });
        } else {
            Add(press, held - 1);
            Add(release);
        }
    }

    void Drag(Input& in)
    {
        const u8 buttons = static_cast<u8>(1 + in.Below(7));  // left 1, right 2, middle 4
        const bool shift = in.Byte() % 4 == 0;
        const auto from = Point(in);
        const int steps = 1 + static_cast<int>(in.Below(4));
        const int dx = in.Signed(), dy = in.Signed();
        Trace("drag with buttons %d%s from %u,%u of 255 by %d,%d in %d steps", buttons, shift ? " and Shift" : "",
              from.x, from.y, dx, dy, steps);
        static const int sdl[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE};
        Add([this, shift, from, buttons] {
            if (shift) SetModifier(0, true);
            m_drag_from = At(from);
            SendMouseMove(m_drag_from.first, m_drag_from.second);
            for (int b = 0; b < 3; ++b)
                if (buttons & (1 << b)) SendButton(sdl[b], true, m_drag_from.first, m_drag_from.second);
        });
        for (int s = 1; s <= steps; ++s)
            Add([this, s, dx, dy] { SendMouseMove(m_drag_from.first + dx * s, m_drag_from.second + dy * s); });
        Add([this, shift, buttons, steps, dx, dy] {
            const int x = m_drag_from.first + dx * steps, y = m_drag_from.second + dy * steps;
            for (int b = 0; b < 3; ++b)
                if (buttons & (1 << b)) SendButton(sdl[b], false, x, y);
            if (shift) SetModifier(0, false);
        });
    }

    void Mode(Input& in)
    {
        const int head = in.Bit() ? 1 : 0;
        const u8 how = in.Byte() % 4;
        const u8 pick = in.Byte();
        Trace("mode of head %d: %s %u", head,
              how == 0       ? "of its adapter"
                  : how == 1 ? "lacking"
                  : how == 2 ? "of another adapter"
                             : "none",
              pick);
        Add([head, how, pick] {
            KVR_GraphicsEngine* engine = g_graphics_engine;
            if (!engine) return;
            KVR_DisplayDevice* own = g_app_settings.m_display_device[head];
            if (how == 0) {
                if (!own) return;
                std::vector<KVR_DisplayMode*> modes;
                for (KVR_DisplayMode* m = own->FirstMode(); m; m = own->NextMode(m)) modes.push_back(m);
                if (!modes.empty()) g_app_settings.m_display_mode[head] = modes[pick % modes.size()];
            } else if (how == 1) {
                // A size no adapter has, as a program asking FindMode would get it.
                g_app_settings.m_display_mode[head] = own ? own->FindMode(1152, 864, 16) : nullptr;
            } else if (how == 2) {
                std::vector<KVR_DisplayMode*> modes;
                for (KVR_DisplayDevice* d = engine->FirstDisplayDevice(); d; d = engine->NextDisplayDevice(d))
                    if (d != own)
                        for (KVR_DisplayMode* m = d->FirstMode(); m; m = d->NextMode(m)) modes.push_back(m);
                if (!modes.empty()) g_app_settings.m_display_mode[head] = modes[pick % modes.size()];
            } else {
                g_app_settings.m_display_mode[head] = nullptr;
            }
        });
    }

    void Close()
    {
        m_told = true;
        m_told_at = m_passes;
        Trace("close (%s)",
              m_machine.close == 0       ? "ESC"
                  : m_machine.close == 1 ? "close box"
                  : m_machine.close == 2 ? "Alt+F4"
                                         : "stop signal");
        if (const KVR_Device* d = g_graphics_engine ? g_graphics_engine->m_devices[0] : nullptr)
            Trace("    head 0: %g x %g%s", static_cast<double>(d->m_width), static_cast<double>(d->m_height),
                  d->IsFullScreen() ? ", full screen" : "");
        Reached(static_cast<Reach>(kReachClosedByEscape + m_machine.close));
        for (int b = 0; b < 3; ++b)
            if (m_buttons[b]) SendButton(b + 1, false, 0, 0);
        switch (m_machine.close) {
        case 0:
            SetModifier(2, false);
            SendKey(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, true);
            break;
        case 1: SendWindowEvent(SDL_WINDOWEVENT_CLOSE); break;
        case 2:
            SetModifier(2, true);
            SendKey(SDLK_F4, SDL_SCANCODE_F4, true);
            break;
        default: win::PostCloseRequest(); break;
        }
    }

    Input m_in;
    Machine m_machine;
    Dialogs m_dialogs;
    std::deque<Step> m_steps;
    int m_wait = 0;
    int m_passes = 0;
    int m_operations = 0;
    bool m_told = false;
    int m_told_at = 0;
    bool m_sized = false;  // the window's first size asked for while head 0's first device was made
    int m_instances = -1;
    std::string m_model_name;
    bool m_minimised = false;
    bool m_away = false;  // minimised or without the focus: the engine may rest
    int m_stalled = 0;
    double m_cost = 0.0;
    bool m_held_shift = false, m_held_control = false, m_held_alt = false;
    bool m_buttons[3] = {};
    std::pair<int, int> m_drag_from{0, 0};
};

void GiveFirstSize(i32 head)
{
    if (g_session) g_session->GiveFirstSize(head);
}

// ------------------------------------------------------------------------- run folder

// A fresh copy of the built run folder for each input, so that what one saves never
// changes where the next starts.
void EnterFreshRunFolder()
{
    static const std::string base = [] {
        if (!kvr_fuzz::EnterFolder("kvr-tool-fuzz", {})) Fail("no folder for the run");
        return fs::current_path().string();
    }();
    std::error_code ec;
    fs::current_path(base, ec);
    fs::remove_all(base + "/run", ec);
    fs::copy(KVR_FUZZ_RUN_DIR, base + "/run", fs::copy_options::recursive, ec);
    if (ec) Fail("cannot copy the run folder %s: %s", KVR_FUZZ_RUN_DIR, ec.message().c_str());
    fs::current_path(base + "/run");
}

void WriteCounts()
{
    const char* path = std::getenv("KVR_TOOL_COUNTS");
    if (!path) return;
    FILE* f = std::strcmp(path, "-") == 0 ? stderr : std::fopen(path, "w");
    if (!f) return;
    std::fprintf(f, "what count\n");
    for (int i = 0; i < kOpCount; ++i)
        std::fprintf(f, "%s %llu\n", kOpNames[i], static_cast<unsigned long long>(g_op_counts[i]));
    for (int i = 0; i < kReachCount; ++i)
        std::fprintf(f, "%s %llu\n", kReachNames[i], static_cast<unsigned long long>(g_reach_counts[i]));
    if (f != stderr) std::fclose(f);
}

// ------------------------------------------------------------------------- seeds

struct SeedWriter {
    std::vector<u8> bytes;
    SeedWriter(u8 a, u8 b, u8 c = 0) : bytes{a, b, c} {}
    SeedWriter& Op(Op op, std::initializer_list<u8> args)
    {
        bytes.push_back(static_cast<u8>(op));
        bytes.push_back(static_cast<u8>(args.size()));
        bytes.insert(bytes.end(), args.begin(), args.end());
        return *this;
    }
};

u8 KeyIndex(SDL_Keycode sym)
{
    for (size_t i = 0; i < kKeyCount; ++i)
        if (kKeys[i].sym == sym) return static_cast<u8>(i);
    return 0;
}

void WriteSeeds(const char* dir)
{
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const SeedWriter& s) {
        kvr_fuzz::WriteFile(std::string(dir) + "/" + name, std::string(s.bytes.begin(), s.bytes.end()));
    };
    const u8 F2 = KeyIndex(SDLK_F2), N = KeyIndex(SDLK_n), M = KeyIndex(SDLK_m), O = KeyIndex(SDLK_o);
    const u8 next = KeyIndex(SDLK_PAGEDOWN), space = KeyIndex(SDLK_SPACE), del = KeyIndex(SDLK_DELETE);
    const u8 F8 = KeyIndex(SDLK_F8), F9 = KeyIndex(SDLK_F9);

    // Every key, in groups, each spelt plain and then with modifiers, repeats and holding.
    // (Every input starts the whole program: few inputs with several things each keep the
    // corpus quick to run.)
    constexpr size_t kGroup = 10;
    for (size_t first = 0; first < kKeyCount; first += kGroup) {
        SeedWriter s(0, 0);
        for (size_t k = first; k < std::min(kKeyCount, first + kGroup); ++k) {
            if (kKeys[k].sym == SDLK_F8 || kKeys[k].sym == SDLK_F9) continue;
            const u8 mods = static_cast<u8>((k - first) % 4 == 1       ? 1 | 8 | 32
                                                : (k - first) % 4 == 2 ? 2
                                                : (k - first) % 4 == 3 ? 4
                                                                       : 0);
            s.Op(kKey, {static_cast<u8>(k), mods, static_cast<u8>(k)});
        }
        write("keys-" + std::to_string(first / kGroup), s);
    }
    // Each selection mode with clicks and drags in it.
    for (u8 mode : {O, N, M}) {
        SeedWriter s(0, 8);
        s.Op(kMove, {128, 128}).Op(kKey, {space, 0, 0}).Op(kKey, {F2, 0, 0}).Op(kKey, {mode, 0, 0});
        // A brush big enough to take vertices wherever the model is under the cursor.
        for (int i = 0; i < 8; ++i) s.Op(kKey, {KeyIndex(SDLK_F6), 0, 0});
        s.Op(kClick, {0, 1, 128, 128}).Op(kClick, {0, 1, 140, 110}).Op(kKey, {next, 0, 0}).Op(kClick, {0, 1, 120, 130});
        s.Op(kDrag, {0, 1, 128, 128, 2, 10, 5}).Op(kDrag, {1, 1, 128, 128, 1, 256 - 8, 4});
        s.Op(kDrag, {3, 0, 100, 140, 2, 6, 6}).Op(kDrag, {0, 0, 100, 140, 1, 6, 6});
        s.Op(kClick, {1, 1, 128, 128}).Op(kKey, {KeyIndex(SDLK_LEFT), 32, 0}).Op(kKey, {KeyIndex(SDLK_a), 32, 0});
        s.Op(kKey, {KeyIndex(SDLK_F7), 0, 0}).Op(kKey, {KeyIndex(SDLK_F5), 0, 0}).Op(kKey, {KeyIndex(SDLK_F6), 0, 0});
        write(std::string("mode-") + (mode == O ? "object" : mode == N ? "node" : "mesh"), s);
    }
    // Placing, deleting with beams, levels.
    {
        SeedWriter s(0, 0);
        s.Op(kMove, {40, 60}).Op(kKey, {space, 0, 0}).Op(kMove, {200, 180}).Op(kKey, {space, 0, 0});
        s.Op(kKey, {KeyIndex(SDLK_l), 0, 0}).Op(kKey, {del, 96, 0}).Op(kFrames, {2});
        s.Op(kKey, {KeyIndex(SDLK_KP_PLUS), 0, 0}).Op(kKey, {KeyIndex(SDLK_KP_PLUS), 0, 0});
        s.Op(kKey, {KeyIndex(SDLK_KP_MINUS), 0, 0});
        write("place-delete", s);
    }
    // Saving the current model under every answer of the dialog, then loading it (and others).
    for (u8 half = 0; half < 2; ++half) {
        SeedWriter s(0, 0);
        s.Op(kKey, {space, 0, 0});
        for (u8 answer = half * 4; answer < half * 4 + 4; ++answer)
            s.Op(kKey, {F9, 0, answer}).Op(kKey, {F8, 0, static_cast<u8>(answer * 3 + half)}).Op(kKey, {space, 0, 0});
        write("save-load-" + std::to_string(half), s);
    }
    {
        SeedWriter s(0, 0);
        s.Op(kKey, {F2, 0, 0}).Op(kKey, {M, 0, 0}).Op(kKey, {KeyIndex(SDLK_PAGEUP), 0, 0});
        s.Op(kKey, {KeyIndex(SDLK_t), 0, 0}).Op(kKey, {KeyIndex(SDLK_t), 0, 3}).Op(kKey, {KeyIndex(SDLK_t), 0, 6});
        s.Op(kKey, {KeyIndex(SDLK_c), 0, 7, 20, 30}).Op(kKey, {KeyIndex(SDLK_c), 0, 5});
        write("texture-colour", s);
    }
    // The display: sizes, minimising, focus, full screen, modes, devices, the second head.
    {
        SeedWriter s(0, 0);
        s.Op(kResize, {0, 0, 0}).Op(kResize, {3, 9, 1}).Op(kResize, {6, 5, 0}).Op(kResize, {10, 11, 0});
        s.Op(kMinimise, {0}).Op(kFrames, {1}).Op(kMinimise, {1}).Op(kMinimise, {0}).Op(kMinimise, {2});
        s.Op(kFocus, {0}).Op(kFocus, {1});
        write("window", s);
    }
    {
        SeedWriter s(0, 0);
        // The adapter's first mode is its 640 x 480 x 8.
        s.Op(kFullScreen, {}).Op(kMode, {0, 0, 0}).Op(kFrames, {1}).Op(kMode, {0, 0, 3}).Op(kMode, {0, 0, 5});
        s.Op(kDetail, {4, 10}).Op(kDetail, {0, 0}).Op(kFullScreen, {});
        write("full-screen", s);
    }
    {
        SeedWriter s(0, 0);
        s.Op(kDeviceType, {}).Op(kKey, {space, 0, 0}).Op(kClick, {0, 1, 100, 100}).Op(kDeviceType, {});
        write("device-type", s);
    }
    {
        SeedWriter s(4, 0);
        s.Op(kSecondHead, {}).Op(kMode, {1, 0, 2}).Op(kKey, {space, 0, 0});
        s.Op(kSecondHead, {}).Op(kSecondHead, {}).Op(kDeviceType, {}).Op(kFrames, {1});
        write("second-head", s);
    }
    // The second head asked for on a machine with one monitor.
    {
        SeedWriter s(0, 0);
        s.Op(kSecondHead, {}).Op(kFrames, {1}).Op(kSecondHead, {});
        write("second-head-none", s);
    }
    {
        SeedWriter s(4 | 8 | 16, 0);
        s.Op(kMode, {0, 1, 0}).Op(kFullScreen, {}).Op(kMode, {0, 2, 7}).Op(kMode, {0, 3, 0}).Op(kFrames, {1});
        write("lacking-modes", s);
    }
    {
        SeedWriter s(0, 0);
        for (u8 drop = 0; drop < std::size(kDropFiles); ++drop) s.Op(kDrop, {1, drop, static_cast<u8>(drop & 1)});
        s.Op(kDrop, {0, 0, 1, 0});
        write("drops", s);
    }
    {
        SeedWriter s(0, 0);
        s.Op(kModifier, {0, 1}).Op(kClick, {0, 0, 50, 50}).Op(kModifier, {0, 0});
        s.Op(kModifier, {2, 1}).Op(kKey, {KeyIndex(SDLK_x), 0, 0}).Op(kModifier, {2, 0});
        s.Op(kModifier, {1, 1}).Op(kMove, {10, 10}).Op(kModifier, {1, 0});
        write("modifiers", s);
    }
    // The software device full screen on a card lacking modes (its 640 x 480 x 8 it has), as a
    // run of the fuzzer found it: SPACE, then a modifier with most of its arguments cut off.
    {
        SeedWriter s(4 | 8 | 16 | 32 | 64 | 128 | 2, 0);
        const u8 cut[] = {kKey, 3, space, 0, 0, 'q', 'e', 'l', 'l', 'o', 'g', 'o'};
        s.bytes.insert(s.bytes.end(), std::begin(cut), std::end(cut));
        write("software-lacking-modes", s);
    }
    // Each machine, with the ways to close in turn.
    int turn = 0;
    for (int a : {0, 1, 2, 3, 3 | 128, 4, 8, 16, 32, 64, 32 | 4, 64 | 4 | 8}) {
        const int close = turn++ % 4;
        SeedWriter s(static_cast<u8>(a), static_cast<u8>(close << 3 | (a & 3)), static_cast<u8>(turn % 4));
        s.Op(kKey, {space, 0, 0});
        write("machine-" + std::to_string(a), s);
    }
    {
        SeedWriter s(0, 4 | 2 << 5);
        s.Op(kKey, {KeyIndex(SDLK_F1), 0, 0}).Op(kKey, {KeyIndex(SDLK_F1), 0, 0}).Op(kClose, {});
        s.Op(kKey, {space, 0, 0});
        write("close-early", s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Every input starts the program, whose libraries keep what they allocate once: the check
    // of each input for leaks would run nearly every input twice. Leaks are still looked for
    // when the process ends.
    static std::vector<char*> args;
    bool leaks = false;
    for (int i = 0; i < *argc; ++i) {
        args.push_back((*argv)[i]);
        if (std::strncmp((*argv)[i], "-detect_leaks=", 14) == 0) leaks = true;
    }
    static char no_leaks[] = "-detect_leaks=0";
    if (!leaks) {
        args.insert(args.begin() + std::min<int>(1, *argc), no_leaks);
        args.push_back(nullptr);
        *argc += 1;
        *argv = args.data();
    }
    if (const char* dir = std::getenv("KVR_TOOL_SEEDS")) {
        WriteSeeds(dir);
        std::exit(0);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // One core per fuzzing process; the sequence target looks after the raster threads.
    setenv("KVR_RASTER_THREADS", "1", 0);
    std::atexit(WriteCounts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // libFuzzer writes the corpus and the artifacts where it was started, maybe by relative paths.
    static const fs::path started = fs::current_path();
    EnterFreshRunFolder();
    Session session(data, size);
    session.Run();
    std::error_code ec;
    fs::current_path(started, ec);
    return 0;
}
