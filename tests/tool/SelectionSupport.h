// The selection tests' fixture: the tool started on recording devices, the mouse and keys
// driven through the Windows-style layer as SDL would report them, screen positions of
// world points, and a small model made in code whose nodes and vertices lie far apart.
#pragma once

#include <SDL.h>

#include <string>

#include "KVR_Camera.h"
#include "KVR_Database.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "ToolSupport.h"

namespace tool_test {

// A root "probe", its child "arm" 10 to the right, and under the arm the mesh "panel": a
// square of four vertices 8 apart in the arm's xy plane. The database belongs to the engine.
struct Probe {
    KVR_Database* db = nullptr;
    KVR_Node* root = nullptr;
    KVR_Node* arm = nullptr;
    KVR_Mesh* panel = nullptr;  // NULL when made without it
};

inline Probe MakeProbe(bool withMesh = true)
{
    Probe p;
    p.db = new KVR_Database("probe");
    p.root = new KVR_Node(p.db, nullptr, "probe", false);
    p.db->m_root = p.root;
    p.arm = new KVR_Node(p.db, p.root, "arm", false);
    p.arm->SetLocalMatrix(kvr_test::Translation(10.0f, 0.0f, 0.0f));
    if (withMesh) {
        p.panel = new KVR_Mesh(p.db, p.arm, "panel");
        p.panel->Allocate(0, 4, 0);
        const Vector3 corners[4] = {{-4.0f, -4.0f, 0.0f}, {4.0f, -4.0f, 0.0f}, {4.0f, 4.0f, 0.0f}, {-4.0f, 4.0f, 0.0f}};
        for (int i = 0; i < 4; ++i) p.panel->m_positions[i] = corners[i];
        p.panel->Update(KVR_MESH_UPDATE_NORMALS | KVR_MESH_UPDATE_BOUNDS);
    }
    p.db->CalculateBounds();
    return p;
}

class SelectionTest : public ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        ReleaseAll();
    }
    void TearDown() override
    {
        ReleaseAll();
        ToolTest::TearDown();
    }

    // The tool with its start-up instances; the queue is emptied and the engine active.
    void StartTool()
    {
        ASSERT_EQ(Start(), 0u);
        DrainQueue();
        ASSERT_TRUE(g_graphics_engine->m_active);
        ASSERT_NE(Window(), nullptr);
        kvr_test::Messages().Clear();
    }

    // The probe placed as the current object at the position.
    KVR_Tool_Instance* PlaceProbe(const Probe& probe, const Vector3& at)
    {
        KVR_Tool_Instance* instance = tool_->PlaceObject(nullptr);
        instance->SetModel(probe.db);
        instance->SetDrawModel(probe.db);
        instance->SetPosition(at);
        return instance;
    }

    // The probe placed 60 ahead and turned a quarter about y, so that its frames are not the
    // world's, with the tool in advanced mode and in the edit mode of modeKey ('N', 'M').
    KVR_Tool_Instance* PlaceTurnedProbe(const Probe& probe, u16 modeKey)
    {
        KVR_Tool_Instance* instance = PlaceProbe(probe, {0.0f, 0.0f, 60.0f});
        Matrix34 quarter = g_matrix34_identity;
        quarter.RotationY(1.5707964f);
        instance->ApplyRotation(quarter);
        tool_->OnKeyDown(win::VK_F1 + 1);
        tool_->OnKeyDown(modeKey);
        return instance;
    }

    win::HWND Window() const { return static_cast<win::HWND>(g_graphics_engine->m_window); }
    Uint32 WindowId() const
    {
        SDL_Window* w = win::GetSDLWindow(Window());
        return w ? SDL_GetWindowID(w) : 0;
    }

    // Where a world point appears, in client pixels of head 0.
    Vector2 PixelOf(const Vector3& world)
    {
        const Vector4 h = TransformPoint(world, tool_->m_camera->m_world_to_clip);
        return {h.x / h.w * Head0()->m_width, h.y / h.w * Head0()->m_height};
    }
    Vector2 PixelOfNode(KVR_Tool_Instance* instance, KVR_Node* node)
    {
        Vector3 p;
        return PixelOf(instance->GetNodeWorldPosition(p, node));
    }
    Vector2 PixelOfVertex(KVR_Tool_Instance* instance, KVR_Mesh* mesh, int vertex)
    {
        Matrix34 world;
        instance->GetNodeWorldMatrix(world, mesh);
        return PixelOf(TransformPoint(mesh->m_positions[vertex], world));
    }

    // ---- input as SDL reports it ----
    void Motion(int x, int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = WindowId();
        e.motion.x = x;
        e.motion.y = y;
        win::ProcessSDLEvent(e);
    }
    void MotionTo(const Vector2& pixel) { Motion(static_cast<int>(pixel.x + 0.5f), static_cast<int>(pixel.y + 0.5f)); }
    void Button(Uint8 button, bool down, int x, int y)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = WindowId();
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        win::ProcessSDLEvent(e);
        if (down)
            held_buttons_ |= SDL_BUTTON(button);
        else
            held_buttons_ &= ~SDL_BUTTON(button);
    }
    void Key(SDL_Keycode key, bool down)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        win::ProcessSDLEvent(e);
        if (down)
            held_keys_.push_back(key);
        else
            std::erase(held_keys_, key);
    }
    // Every queued message to its window procedure, as the frame's loop would.
    static void Dispatch()
    {
        win::MSG msg;
        while (win::PeekMessageA(&msg, nullptr, 0, 0, win::PM_REMOVE) && msg.message != win::WM_QUIT)
            win::DispatchMessageA(&msg);
    }
    // The cursor to the pixel, then a click of the button with Shift held.
    void ShiftClick(const Vector2& pixel, Uint8 button = SDL_BUTTON_LEFT)
    {
        const int x = static_cast<int>(pixel.x + 0.5f), y = static_cast<int>(pixel.y + 0.5f);
        Key(SDLK_LSHIFT, true);
        Motion(x, y);
        Button(button, true, x, y);
        Button(button, false, x, y);
        Key(SDLK_LSHIFT, false);
        Dispatch();
    }
    // Nothing stays held into the next test.
    void ReleaseAll()
    {
        for (Uint8 b = SDL_BUTTON_LEFT; b <= SDL_BUTTON_RIGHT; ++b)
            if (held_buttons_ & SDL_BUTTON(b)) Button(b, false, 0, 0);
        while (!held_keys_.empty()) Key(held_keys_.back(), false);
        if (g_graphics_engine && g_graphics_engine->m_window) Dispatch();
    }

    u32 held_buttons_ = 0;
    std::vector<SDL_Keycode> held_keys_;
};

}  // namespace tool_test
