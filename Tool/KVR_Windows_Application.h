// The Windows application frame: window class, engine start-up, command line, the
// message and frame loop, and the frame's handling of window messages. A program
// derives from it and supplies the background loading, the drawing of a frame and,
// optionally, its own window procedure.
#pragma once

#include <string>

#include "KVR_EngineSettings.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"
#include "Windows/Windows.h"

class KVR_Device;
class KVR_GraphicsEngine;

class KVR_Windows_Application {
public:
    Vector3 m_move{0.0f, 0.0f, 0.0f};           // this frame's move request, world units
    Matrix34 m_rotation = g_matrix34_identity;  // this frame's rotation request

    // status: 0, or the failure code of the engine's Init or of SetDisplayState.
    // name: the window class, the engine's name and the window title. commandLine is
    // split in place. windowProc is the program's window procedure, which passes the
    // messages on to WindowProc; NULL registers FrameWindowProc.
    KVR_Windows_Application(u32* status, const char* name, char* commandLine, win::WNDPROC windowProc = nullptr);
    KVR_Windows_Application(const KVR_Windows_Application&) = delete;
    KVR_Windows_Application& operator=(const KVR_Windows_Application&) = delete;
    // Posts the quit message; deletes neither the engine nor the window.
    virtual ~KVR_Windows_Application();

    virtual i32 LoadBackground(const char* fileName) = 0;
    // Draws and presents one frame on the head's device.
    virtual void RenderFrame(i32 head) = 0;

    // The message and frame loop: 0 when the quit message arrives, or the non-zero
    // result of SetDisplayState. When WM_CLOSE or ESC deleted the application during
    // the loop, the deletion takes effect here, after the loop: the object is gone
    // when Run returns.
    i32 Run();
    // The frame's handling of one message (the program's procedure calls it).
    win::LRESULT WindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    // ESC deletes the application.
    void OnKeyDown(u16 key);

    static win::ATOM RegisterWindowClass(const char* name, win::WNDPROC windowProc = nullptr);
    // The engine's device-created callback: the application into the window's user
    // data, and file drops accepted.
    static void OnWindowCreated(KVR_GraphicsEngine* engine, KVR_Device* device);
    // The procedure registered without a program procedure: the application from the
    // window's user data, else the default procedure.
    static win::LRESULT FrameWindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    // Deletes the application; inside Run the deletion waits until the loop has
    // finished with the object (the quit message is posted at once, and the window no
    // longer leads to the application).
    static void DeleteApplication(KVR_Windows_Application* application);

    void ParseCommandLine(char* commandLine);
    void ToggleSecondDisplay();
    void ToggleDeviceType();

    bool IsDeletionPending() const { return m_delete_pending; }

private:
    bool m_running = false;
    bool m_delete_pending = false;
    bool m_quit_posted = false;
};

extern KVR_Windows_Application* g_application;
extern KVR_EngineSettings g_app_settings;
// "brelt.vxo" until the command line names a model.
extern const char* g_model_file_name;

// Seconds since the first call.
float GetClockSeconds();

// Where GetClockSeconds reads the counter and its frequency (tests replace it); NULL
// restores the platform counter. Either way the clock starts again at 0.
typedef void (*KVR_ClockSource)(win::LARGE_INTEGER* counter, win::LARGE_INTEGER* frequency);
void KVR_SetClockSource(KVR_ClockSource source);

// The command line of a program entry: the arguments after the program name, joined
// with blanks.
std::string KVR_JoinCommandLine(int argc, char** argv);
