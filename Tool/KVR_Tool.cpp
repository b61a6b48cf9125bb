/*
 * Runs an interactive model viewer: it places models and lights in a scene, draws them each frame,
 * and lets keys, mouse and dropped files select and change them. KVR_ToolMain builds the tool,
 * runs its loop and deletes it before the engine. Window messages arrive at the static WindowProc,
 * which finds the tool through g_tool and changes the instance list and the selection; RenderFrame
 * draws from that same state. m_current is an iterator into m_instances, so PlaceObject and
 * DeleteCurrentInstance both end in SetCurrent, which also drops the node, mesh and vertex
 * selection.
 */
#include "KVR_Tool.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <strings.h>

#include "KVR_Camera.h"
#include "KVR_ChunkManager.h"
#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_EngineSettings.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Light.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"
#include "KVR_Random.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_SpriteTable.h"
#include "KVR_TextSequence.h"
#include "KVR_Texture.h"
#include "KVR_TextureMaterial.h"
#include "KVR_Tool_Instance.h"
#include "KVR_ZSort.h"

// The bitmap font is built beside the tool; the tool uses it wherever the engine has it.
#if __has_include("KVR_Font.h")
#include "KVR_Font.h"
#define KVR_TOOL_HAS_FONT 1
#else
#define KVR_TOOL_HAS_FONT 0
#endif

// Set by the constructor and cleared by the destructor. WindowProc takes null to mean that the
// tool is not ready for messages.
KVR_Tool* g_tool = nullptr;
// The scene's far plane. DrawBackground moves the camera's plane out for the sky and then puts
// this value back.
f32 g_normal_far_plane = 5000.0f;

namespace {

constexpr const char* kTitle = "Kavorin Tool 1.0";

// The part of a path after its last separator.
const char* FileNameOf(const char* path)
{
    // Returns a pointer into path, not a copy: "models/dlight.vxo" gives "dlight.vxo", a path
    // without separators comes back whole, and one ending in a separator gives an empty string.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

}  // namespace

Vector2 GetCursorClientPosition()
{
    win::POINT cursor{0, 0};
    win::GetCursorPos(&cursor);
    // The engine's window stands with its frame at the screen origin. Its style is the
    // device's: the software device runs full screen whatever the settings say.
    const KVR_Device* device = g_graphics_engine ? g_graphics_engine->m_devices[0] : nullptr;
    // Without a device the settings decide.
    const bool fullScreen = device ? device->IsFullScreen() : g_app_settings.m_full_screen != 0;
    win::RECT frame{0, 0, 10, 10};
    // Growing a client area at 0,0 by its frame leaves the frame's size as a negative left and
    // top. With -8 and -31, a cursor at 108,131 becomes 100,100. The 10 x 10 size has no influence
    // on these two edges.
    win::AdjustWindowRect(&frame, fullScreen ? win::WS_POPUP : win::WS_OVERLAPPEDWINDOW, win::FALSE);
    return {static_cast<f32>(cursor.x + frame.left), static_cast<f32>(cursor.y + frame.top)};
}

Vector2 NormaliseToDevice(const Vector2& p)
{
    KVR_Device* device = g_graphics_engine ? g_graphics_engine->m_devices[0] : nullptr;
    // The centre is the neutral answer: CursorToWorld turns 0.5, 0.5 into 0, 0. The test also
    // keeps a device without a size from causing a division by zero.
    if (!device || device->m_width <= 0.0f || device->m_height <= 0.0f) return {0.5f, 0.5f};
    return {p.x / device->m_width, p.y / device->m_height};
}

Vector2 CursorToWorld(f32 depth)
{
    const Vector2 p = NormaliseToDevice(GetCursorClientPosition());
    const f32 n = (g_tool && g_tool->m_camera) ? g_tool->m_camera->m_near : 1.0f;
    // Similar triangles from the near plane out to depth. With a near plane of 1 and a depth of
    // 200, the top right corner (1, 0) gives (100, 100). y is negated because screen rows count
    // downwards.
    return {(p.x - 0.5f) * depth / n, -(p.y - 0.5f) * depth / n};
}

void EulerToMatrix(Matrix34& out, f32 a, f32 b, f32 c)
{
    const f32 sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
              cc = std::cos(c);
    // The rows are the product of a turn about z by a, about x by b and about y by c, in that
    // order; three zeros give the identity. The translation is not written, so callers start from
    // a complete matrix.
    out.SetRow(0, {sc * sb * sa + cc * ca, cb * sa, cc * sb * sa - sc * ca});
    out.SetRow(1, {sc * sb * ca - cc * sa, cb * ca, cc * sb * ca + sc * sa});
    out.SetRow(2, {sc * cb, -sb, cc * cb});
}

// ==================================================================== start-up

KVR_Tool::KVR_Tool(u32* status, char* commandLine)
    : KVR_Windows_Application(status, kTitle, commandLine, &KVR_Tool::WindowProc)
{
    // Set before the status is looked at, so that KVR_ToolMain can delete the tool through this
    // pointer even when start-up failed.
    g_tool = this;
    // Until something is placed the iterator must equal end(), which GetCurrentInstance reads as
    // no current object.
    m_current = m_instances.end();
    u32 spare = 0;
    if (!status) status = &spare;
    // Any failure of the frame's start-up stops the tool's: there may be no display.
    if (*status != 0) return;
    KVR_GraphicsEngine* engine = g_graphics_engine;

    m_cloak_material = static_cast<KVR_TextureMaterial*>(
        engine->m_global_database->FindElement("translucent", KVR_LIST_TEXTURE_MATERIALS));
    m_dialog_cursor = 0;
    m_selected_node = nullptr;
    m_selected_mesh = nullptr;
    m_brush = 0.02f;

    m_common = new KVR_Database("Common");
    m_camera = new KVR_Camera(m_common, nullptr, "MyCamera");
    m_camera->SetNearPlane(1.0f);
    g_normal_far_plane = 5000.0f;
    m_camera->SetFarPlane(g_normal_far_plane);
    m_camera->FitViewportToDevice();
    m_camera->RebuildProjection();

    engine->LoadObject("material.vxo", 1.0f);
    new KVR_LightingMaterial(nullptr, "teamlogo", KVR_LIGHTING_SPECULAR, KVR_Colour::Black, KVR_Colour::White,
                             KVR_Colour::White, 100.0f);

    KVR_SpriteTableParser parser(&KVR_Tool::ReportSpriteTableMessage);
    // A table that fails to load is reported and start-up goes on.
    for (const char* table : {"sprites.spr", "emitter.spr"})
        if (parser.Load(nullptr, table) != 0) ReportError("Couldn't load sprite table '%s'", table);

#if KVR_TOOL_HAS_FONT
    m_font = new KVR_Font("font.spr", nullptr);
    m_font->m_scale_x = 1.0f;
    m_font->m_scale_y = 1.0f;
#else
    // Without the bitmap font the help and information text is not drawn.
    m_font = nullptr;
#endif

    // DrawDeleteBeams draws nothing while this is null.
    m_beam_sprite = static_cast<KVR_Sprite*>(engine->m_global_database->FindElement("utribm", KVR_LIST_SPRITES));
    CreateWhiteLight();
    m_border = 0.0f;
    // The low end of the keypad's range of -1 .. 4. DrawInstances hands the value to each object.
    m_lod = -1;
    LoadBackground("mbgstars.vxo");

    // The model the space bar places. A longer name is cut to fit and still terminated.
    std::snprintf(m_model_name, sizeof m_model_name, "%s", g_model_file_name ? g_model_file_name : "");
    m_text_sequence = nullptr;
    // The light goes first so that the object placed after it ends up as the current one.
    PlaceLight(KVR_Colour::White);
    PlaceObject("qellogo.vxo");

    m_selection_mode = 0;
    m_help = 0;
    m_advanced = 0;
    m_rotation = g_matrix34_identity;

    g_chunk_max_life = 10.0f;
    g_chunk_max_spin = 3.0f;
    g_chunk_max_speed = 80.0f;
    g_shatter_face_fraction = 0.5f;
}

KVR_Tool::~KVR_Tool()
{
    // The instances (and their particles) go while the engine that lists them still exists.
    for (KVR_Timed_Entry& entry : m_timed_instances)
        if (entry.owns) delete entry.instance;
    // Entries that do not own their instance are merely forgotten; deleting those as well would
    // free something held elsewhere.
    m_timed_instances.clear();
    for (KVR_Tool_Instance* instance : m_instances) delete instance;
    m_instances.clear();
    // The deleted list node left m_current invalid, so it is reset before anything can ask for the
    // current object.
    m_current = m_instances.end();
    m_vertex_selected.clear();
#if KVR_TOOL_HAS_FONT
    delete m_font;
#endif
    m_font = nullptr;
    if (g_tool == this) g_tool = nullptr;
}

void KVR_Tool::ReportSpriteTableMessage(const char* format, ...)
{
    // A longer message is cut at 255 characters and still terminated.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", text);
}

void KVR_Tool::CreateWhiteLight()
{
    // One light object serves all light instances: RenderFrame adds it once for each of them, with
    // that instance's colour and placement.
    m_white_light = new KVR_Directional_Light(m_common, nullptr, "White light");
    m_white_light->m_inner_radius = 10.0f;
    m_white_light->m_falloff = 1.0f;
}

i32 KVR_Tool::LoadBackground(const char* fileName)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return 0;
    // The earlier setting is kept and restored, so the change applies to the background alone. The
    // load flags, in contrast, go back to 0 rather than to their earlier value.
    const bool mrm = engine->SetMRMEnabled(false);
    engine->m_texture_load_flags = KVR_TEXTURE_FULL_DETAIL;
    m_background.LoadModel(fileName);
    engine->m_texture_load_flags = 0;
    engine->SetMRMEnabled(mrm);
    return 0;
}

KVR_Tool_Instance* KVR_Tool::PlaceLight(const KVR_Colour& colour)
{
    // This file name is what makes PlaceObject mark the instance as a light.
    KVR_Tool_Instance* light = PlaceObject("dlight.vxo");
    light->m_light_colour = colour;
    // Replaces the distance PlaceObject derived from the model's radius.
    light->SetPosition({0.0f, -25.0f, 80.0f});
    return light;
}

KVR_Tool_Instance* KVR_Tool::PlaceObject(const char* fileName)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    m_current = m_instances.end();
    auto* instance = new KVR_Tool_Instance(engine ? engine->GetTime() : 0.0f);
    if (fileName) {
        instance->LoadModel(fileName);
        // The directory and the case of the name do not matter, so a light model loaded from
        // elsewhere becomes a light too.
        if (strcasecmp(FileNameOf(fileName), "dlight.vxo") == 0) instance->m_light = 1;
        // Has to follow LoadModel, which supplies the radius: a radius of 40 puts the object at z
        // = 100.
        instance->SetPosition({0.0f, 0.0f, 2.5f * instance->m_sphere_radius});
    }
    // The newest object goes to the front, so begin() is the one just placed.
    m_instances.push_front(instance);
    // Also without a model: no selection may stay in the object that was current.
    SetCurrent(m_instances.begin());
    return instance;
}

KVR_Tool_Instance* KVR_Tool::GetCurrentInstance() { return m_current == m_instances.end() ? nullptr : *m_current; }

void KVR_Tool::SetCurrent(std::list<KVR_Tool_Instance*>::iterator entry)
{
    // The sole place that changes the current object during use. An empty list overrides whatever
    // entry was passed.
    m_current = m_instances.empty() ? m_instances.end() : entry;
    m_selected_node = nullptr;
    m_selected_mesh = nullptr;
    m_vertex_selected.clear();
}

void KVR_Tool::LetGoOf(const KVR_Going& going) noexcept
{
    // The marks mean something only for the selected mesh, so they go when that mesh does.
    if (going.Takes(m_selected_mesh.get())) m_vertex_selected.clear();
}

void KVR_Tool::DeleteCurrentInstance(bool explode)
{
    if (m_instances.empty() || m_current == m_instances.end()) return;
    KVR_Tool_Instance* instance = *m_current;
    // Comes before the erase and the delete because the explosion reads the instance's placement,
    // colour and face limit.
    if (explode) ExplodeInstance(instance);
    m_instances.erase(m_current);
    delete instance;
    // The erase invalidated m_current, so a new entry must be chosen at once. The newest remaining
    // object becomes current, or none if the list is empty.
    SetCurrent(m_instances.begin());
}

void KVR_Tool::ExplodeInstance(KVR_Tool_Instance* instance)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine || !instance) return;
    auto* explosion = new KVR_Timed_Instance(engine->GetTime());
    instance->m_explosion = explosion;
    // DrawInstances drops a timed instance once the engine's time has moved this far past its
    // creation.
    explosion->m_lifetime = 1.0f;
    explosion->LoadModel("xplode");
    explosion->SetMatrix(instance->m_placement);
    instance->Shatter(instance->m_team_colour, true, instance->m_face_limit);
}

// ==================================================================== frame

void KVR_Tool::RenderFrame(i32 head)
{
    // Lights and spins are settled for all instances before anything is drawn, then come the sky,
    // the overlays and the objects. The help screen replaces all of that.
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine || !m_camera) return;
    KVR_Device* device = engine->SelectDevice(head);
    if (!device) return;
    const float viewport[4] = {0.0f, 0.0f, device->m_width, device->m_height};
    m_camera->SetViewport(viewport);

    const KVR_ScreenRect all{0.0f, 0.0f, device->m_width, device->m_height};
    device->DrawRectangle(&all, &KVR_Colour::Black);
    device->ClearZBuffer(&all);
    device->BeginScene(m_camera);

    if (m_help) {
        DrawHelpScreen();
    } else {
        for (KVR_Tool_Instance* instance : m_instances) {
            // Lights are added in a pass of their own, so an object's place in the list does not
            // decide which of them reach it.
            if (instance->m_light) engine->AddLight(m_white_light, &instance->m_light_colour, &instance->m_placement);
            // Spinning pauses in advanced mode. The frame rate test prevents a division by zero
            // before a rate has been measured.
            if (instance->m_spin && !m_advanced && engine->m_fps > 0.0f) {
                // Turns rates per second into one frame's angle: a rate of 2 at 50 frames per
                // second gives 0.04 radians.
                const f32 step = 1.0f / engine->m_fps;
                Matrix34 turn = g_matrix34_identity;
                EulerToMatrix(turn, instance->m_spin_rates.x * step, instance->m_spin_rates.y * step,
                              instance->m_spin_rates.z * step);
                instance->ApplyRotation(turn);
            }
        }
        DrawBackground(m_camera);
        DrawSelectionOverlay();
        if (m_advanced) DrawSelectedMeshBlinking();
        if (KVR_Tool_Instance* current = GetCurrentInstance()) {
            // The high bit is set while the key is held. The beams show during that time, and the
            // deletion itself follows in WindowProc when the key is released.
            if (win::GetAsyncKeyState(win::VK_DELETE) & 0x8000) DrawDeleteBeams(current);
            // Shift turns mouse clicks into picking and vertex marking, so editing is held off
            // while it is down.
            if (!(win::GetAsyncKeyState(win::VK_SHIFT) & 0x8000)) Edit(current);
        }
        DrawInstances();
        if (m_text_sequence) {
            Matrix34 at = g_matrix34_identity;
            at.SetTranslation({0.0f, 0.0f, 100.0f});
            m_text_sequence->Update(at);
        }
        device->FinishFrame(true);
        if (m_advanced) DrawInfoText();
    }
    device->EndScene();
    device->RefreshDisplay();
}

void KVR_Tool::DrawBackground(KVR_Camera* camera)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    KVR_Device* device = engine ? engine->m_devices[engine->m_current_head] : nullptr;
    if (!camera || !device) return;
    // The sky model reaches beyond the scene's far plane. The plane must be put back afterwards,
    // or the objects would be drawn with this depth range.
    camera->SetFarPlane(80000.0f);
    if (device->m_zsort) device->m_zsort->SetEnabled(false);
    // The sky then leaves the cleared z-buffer untouched, and whatever is drawn later covers it
    // however near the sky model is.
    device->SetZWriteEnable(false);
    // Translation only: the sky turns with nothing and never comes nearer.
    m_background.SetPosition(camera->GetPosition());
    m_background.Render(camera);
    camera->SetFarPlane(g_normal_far_plane);
    device->SetZWriteEnable(true);
    if (device->m_zsort) device->m_zsort->SetEnabled(true);
}

void KVR_Tool::DrawDeleteBeams(KVR_Tool_Instance* instance)
{
    if (!m_beam_sprite || !instance) return;
    const Vector3 target = instance->m_placement.GetTranslation();
    m_beam_sprite->DrawBeam({-50.0f, -30.0f, -10.0f}, target, 3.0f, 2.0f);
    m_beam_sprite->DrawBeam({50.0f, -30.0f, -10.0f}, target, 3.0f, 2.0f);
}

void KVR_Tool::DrawInstances()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    KVR_Tool_Instance* current = GetCurrentInstance();
    for (KVR_Tool_Instance* instance : m_instances) {
        // A light's model is shown only while it is the current object; its light was added in
        // RenderFrame regardless.
        if (instance->m_light && instance != current) continue;
        instance->SetLOD(m_lod);
        // In advanced mode the frame draws the selected mesh itself, blinking.
        KVR_Mesh* hidden = (m_advanced && instance == current) ? GetSelectedMesh() : nullptr;
        // The whole flag word is saved and restored, so a mesh that was hidden before stays hidden
        // afterwards.
        const u32 flags = hidden ? hidden->m_flags : 0;
        if (hidden) hidden->m_flags |= KVR_NODE_HIDDEN;
        instance->Draw();
        if (hidden) hidden->m_flags = flags;
    }
    for (auto it = m_timed_instances.begin(); it != m_timed_instances.end();) {
        KVR_Timed_Instance* timed = it->instance;
        timed->Render(engine->m_camera);
        if (engine->GetTime() - timed->m_creation_time >= timed->m_lifetime) {
            if (it->owns) delete timed;
            // erase returns the following entry, so the iterator must not be advanced as well. An
            // expiring instance has been drawn one last time above.
            it = m_timed_instances.erase(it);
        } else {
            ++it;
        }
    }
}

// ==================================================================== input

i32 KVR_Tool::GetSelectionMode() const { return m_advanced ? m_selection_mode : 0; }

// The first switch holds what needs a current object and the second what works without one. The
// base class handles each key last.
void KVR_Tool::OnKeyDown(u16 key)
{
    if (KVR_Tool_Instance* current = GetCurrentInstance()) {
        switch (key) {
        case win::VK_PRIOR:
            // Towards the newer objects, from the first round to the last.
            if (GetSelectionMode() == 0)
                SetCurrent(m_current == m_instances.begin() ? std::prev(m_instances.end()) : std::prev(m_current));
            else if (GetSelectionMode() == 1)
                SelectPreviousNode();
            else if (GetSelectionMode() == 2)
                SelectPreviousMesh();
            break;
        case win::VK_NEXT:
            // Wraps from the oldest object to the newest. With a single object the same one is
            // chosen again, but its node, mesh and vertex selection is still dropped.
            if (GetSelectionMode() == 0)
                SetCurrent(std::next(m_current) == m_instances.end() ? m_instances.begin() : std::next(m_current));
            else if (GetSelectionMode() == 1)
                SelectNextNode();
            else if (GetSelectionMode() == 2)
                SelectNextMesh();
            break;
        case 'B': current->StartBuild(); break;
        case 'C':
            if (current->m_light)
                ChooseColour(current->m_light_colour, KVR_Colour(current->m_light_colour));
            else
                ChooseColour(current->m_team_colour, KVR_Colour(current->m_team_colour));
            break;
        case 'T':
            if (m_advanced && m_selected_mesh) ChangeTexture(m_selected_mesh);
            break;
        case 'D': current->m_damage = current->m_damage ? 0 : 1; break;
        case 'H': current->ToggleCloak(); break;
        case 'P':
            current->SetAnimationFlags(16, 2);
            current->StartAnimation();
            break;
        case 'S': current->m_spin = current->m_spin ? 0 : 1; break;
        case 'W': current->m_wireframe = current->m_wireframe ? 0 : 1; break;
        case win::VK_F1: m_help = m_help ? 0 : 1; break;
        // F2. Function keys have consecutive codes, so the offsets from F1 used here and below
        // name the later ones.
        case win::VK_F1 + 1:
            m_help = 0;
            m_advanced = m_advanced ? 0 : 1;
            break;
        case win::VK_F1 + 4:
            // F5 shrinks the brush and F6 widens it in steps of 0.01. The floor keeps it from
            // reaching zero.
            m_brush -= 0.01f;
            if (m_brush <= 0.0f) m_brush = 0.01f;
            break;
        case win::VK_F1 + 5: m_brush += 0.01f; break;
        // Selects the mesh as the node as well; without a selected mesh the node selection is
        // cleared.
        case win::VK_F1 + 6: m_selected_node = m_selected_mesh; break;
        case win::VK_F1 + 8: SaveObjectDialog(); break;
        default: break;
        }
    }
    switch (key) {
    case win::VK_SPACE: {
        // The same depth as the z given to the new object below, which is what puts it under the
        // cursor.
        const Vector2 at = CursorToWorld(200.0f);
        KVR_Tool_Instance* placed = PlaceObject(m_model_name);
        // Three successive draws of the engine's generator; the third is red.
        const f32 r1 = KVR_RandomUnit(), r2 = KVR_RandomUnit(), r3 = KVR_RandomUnit();
        placed->m_team_colour = KVR_Colour(r3, r2, r1);
        placed->SetPosition({at.x, at.y, 200.0f});
        break;
    }
    case 'L': {
        // Drawn into variables because declarators run from left to right, while the evaluation
        // order of constructor arguments is not fixed.
        const f32 r1 = 0.6f * KVR_RandomUnit(), r2 = 0.6f * KVR_RandomUnit(), r3 = 0.6f * KVR_RandomUnit();
        PlaceLight(KVR_Colour(r3, r2, r1));
        break;
    }
    // The mode is remembered even outside advanced mode, but GetSelectionMode reports 0 until that
    // is switched on.
    case 'M': m_selection_mode = 2; break;
    case 'N': m_selection_mode = 1; break;
    case 'O': m_selection_mode = 0; break;
    case 107:  // numeric keypad +
        // Together with the test below this keeps m_lod within -1 .. 4.
        if (m_lod < 4) ++m_lod;
        break;
    case 109:  // numeric keypad -
        if (m_lod > -1) --m_lod;
        break;
    case win::VK_F1 + 7: LoadObjectDialog(); break;
    default: break;
    }
    // Must stay the last statement: the base class's handling of ESC can delete this object.
    KVR_Windows_Application::OnKeyDown(key);
}

win::LRESULT KVR_Tool::WindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    auto* application = reinterpret_cast<KVR_Windows_Application*>(win::GetWindowLongA(window, win::GWL_USERDATA));
    if (!application) return win::DefWindowProcA(window, message, wParam, lParam);
    // The window carries the application from the first device on, and the engine's Init
    // may make devices (probing the card) while the tool is still being constructed: until
    // the tool exists, only the frame's handling applies.
    if (!g_tool || application != static_cast<KVR_Windows_Application*>(g_tool))
        return application->WindowProc(window, message, wParam, lParam);
    KVR_Tool* tool = g_tool;
    if (message == win::WM_KEYDOWN) {
        // A held key acts once: repeats are dropped here, or toggles such as help would flicker.
        if (lParam & win::KF_REPEAT_BIT) return 0;
        const win::HWND engineWindow =
            g_graphics_engine ? static_cast<win::HWND>(g_graphics_engine->m_window) : nullptr;
        // Tool keys count only in the engine's own window; key presses elsewhere get just the base
        // handling.
        if (window != engineWindow) return tool->KVR_Windows_Application::WindowProc(window, message, wParam, lParam);
        tool->OnKeyDown(static_cast<u16>(wParam));
        // ESC outside the loop deletes the tool at once.
        if (g_application != application) return win::DefWindowProcA(window, message, wParam, lParam);
    }
    switch (message) {
    case win::WM_LBUTTONDOWN:
        if ((wParam & win::MK_SHIFT) && IsMouseInputReady()) {
            const i32 mode = tool->GetSelectionMode();
            if (mode == 2) {
                KVR_Tool_Instance* current = tool->GetCurrentInstance();
                KVR_Mesh* mesh = current ? tool->GetSelectedMesh() : nullptr;
                // The left button marks vertices with 1 and the right button clears them with 0.
                if (mesh) tool->MarkVerticesInBrush(current, mesh, 1);
            } else if (mode == 1) {
                tool->m_selected_node = tool->PickNode();
            } else {
                tool->PickInstance();
            }
        }
        break;
    case win::WM_RBUTTONDOWN:
        if ((wParam & win::MK_SHIFT) && tool->GetSelectionMode() == 2 && IsMouseInputReady()) {
            KVR_Tool_Instance* current = tool->GetCurrentInstance();
            KVR_Mesh* mesh = current ? tool->m_selected_mesh.get() : nullptr;
            if (mesh) tool->MarkVerticesInBrush(current, mesh, 0);
        }
        break;
    case win::WM_MOUSEMOVE: {
        // Signed: a drag past the left or top edge gives negative positions, not huge ones.
        g_mouse_position.current = {static_cast<f32>(win::GET_X_LPARAM(lParam)),
                                    static_cast<f32>(win::GET_Y_LPARAM(lParam))};
        const Vector2 delta = g_mouse_position.current - g_mouse_position.previous;
        // Updated even when there is no current object, so the next drag does not start with a
        // jump from an old position.
        g_mouse_position.previous = g_mouse_position.current;
        if (tool->GetCurrentInstance()) tool->OnMouseDrag(wParam, delta);
        break;
    }
    case win::WM_KEYUP:
        // Acts on release, which leaves the time the key is held for the beams in RenderFrame.
        if (wParam == static_cast<win::WPARAM>(win::VK_DELETE)) tool->DeleteCurrentInstance(true);
        break;
    case win::WM_DROPFILES:
        if (g_graphics_engine) g_graphics_engine->SetActive(true, false);
        // A result other than 0 ends the program's message loop.
        if (tool->OnDropFiles(reinterpret_cast<win::HDROP>(wParam)) != 0) win::PostQuitMessage(0);
        break;
    default: break;
    }
    // Messages handled above pass on to the base class as well.
    return tool->KVR_Windows_Application::WindowProc(window, message, wParam, lParam);
}

// ==================================================================== program

int KVR_ToolMain(const std::string& commandLine)
{
    // The constructor takes a writable, terminated string. This copy lives until the function
    // returns, so it outlasts the tool.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    u32 status = 0;
    // The result is not kept, because the constructor stores the object in g_tool.
    new KVR_Tool(&status, line.data());  // g_tool
    int result = static_cast<int>(status);
    if (status == 0) {
        // ShowCursor changes a counter, and the cursor is visible from 0 upwards, so it is raised
        // until it gets there.
        while (win::ShowCursor(win::TRUE) < 0) {}
        result = g_tool->Run();
    }
    // Run deletes the tool when ESC or the window closed it; on every other path it is
    // deleted here, and always before the engine it drew with.
    delete g_tool;
    if (!g_graphics_engine) {
        KVR_ASSERT(g_graphics_engine != nullptr);
        // A missing engine counts as failure even if the status was 0.
        return result != 0 ? result : 1;
    }
    delete g_graphics_engine;
    g_graphics_engine = nullptr;
    return result;
}
