// Kavorin Tool: the viewer and editor on the application frame. Its start-up content,
// the drawing of each frame and the placement of objects and lights.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "KVR_Colour.h"
#include "KVR_Holder.h"
#include "KVR_Instance.h"
#include "KVR_Types.h"
#include "KVR_Windows_Application.h"
#include "Vector2.h"

class KVR_Camera;
class KVR_Database;
class KVR_Directional_Light;
class KVR_Font;
class KVR_Mesh;
class KVR_Node;
class KVR_Sprite;
class KVR_TextSequence;
class KVR_TextureMaterial;
class KVR_Tool_Instance;
class KVR_Timed_Instance;

// One entry of the timed list; an owning entry deletes its instance when it goes.
struct KVR_Timed_Entry {
    bool owns = true;
    KVR_Timed_Instance* instance = nullptr;
};

// The tool holds its selection and the start-up content it draws with.
class KVR_Tool : public KVR_Windows_Application, public KVR_Holder {
public:
    u8 m_help = 0;
    u8 m_advanced = 0;
    KVR_Ref<KVR_TextSequence> m_text_sequence;
    KVR_Ref<KVR_TextureMaterial> m_cloak_material;  // "translucent" of "Global"
    std::list<KVR_Tool_Instance*> m_instances;      // newest first; owned
    std::list<KVR_Timed_Entry> m_timed_instances;   // newest first
    f32 m_brush = 0.02f;
    std::vector<u8> m_vertex_selected;
    i32 m_lod = -1;
    KVR_Ref<KVR_Node> m_selected_node;         // NULL: the first node
    KVR_Ref<KVR_Mesh> m_selected_mesh{*this};  // NULL: the first mesh
    KVR_Instance m_background{0.0f};
    KVR_Ref<KVR_Directional_Light> m_white_light;
    KVR_Ref<KVR_Camera> m_camera;
    KVR_Ref<KVR_Sprite> m_beam_sprite;  // may be NULL
    KVR_Font* m_font = nullptr;         // the help and information text; NULL until fonts are built
    u32 m_dialog_cursor = 0;
    i32 m_selection_mode = 0;                           // 0 object, 1 node, 2 mesh
    std::list<KVR_Tool_Instance*>::iterator m_current;  // m_instances.end() when there is none
    KVR_Ref<KVR_Database> m_common;
    char m_model_name[256] = {};
    f32 m_border = 0.0f;

    // The information text's own colour: a copy of yellow made at start-up.
    KVR_Colour m_text_colour = KVR_Colour::Yellow;

    // status: 0, or the failure of the frame's start-up; nothing of the tool's own
    // start-up runs after a failure.
    KVR_Tool(u32* status, char* commandLine);
    // Deletes the tool's instances while the engine still exists.
    ~KVR_Tool() override;

    i32 LoadBackground(const char* fileName) override;
    void RenderFrame(i32 head) override;

    // A new current instance of the model (none for NULL), in front of the camera.
    KVR_Tool_Instance* PlaceObject(const char* fileName);
    // The light model lighting the scene in colour.
    KVR_Tool_Instance* PlaceLight(const KVR_Colour& colour);
    void CreateWhiteLight();
    void DrawBackground(KVR_Camera* camera);
    // Takes the current object away (exploding it first when asked); the newest object
    // left becomes current.
    void DeleteCurrentInstance(bool explode);
    // An explosion of one second where the object stands, and its faces as debris.
    void ExplodeInstance(KVR_Tool_Instance* instance);
    // Both instance lists, and the end of explosions whose time is up.
    void DrawInstances();
    void DrawDeleteBeams(KVR_Tool_Instance* instance);
    void DrawSelectionOverlay();

    // The instance at m_current; NULL when there is none.
    KVR_Tool_Instance* GetCurrentInstance();
    // m_current := the entry (end() for none); node, mesh and vertex selection cleared.
    void SetCurrent(std::list<KVR_Tool_Instance*>::iterator entry);
    // The vertices of a selected mesh that is deleted are selected no more. (What the tool
    // refers to becomes NULL when deleted: start-up content that is deleted is not drawn.)
    void LetGoOf(const KVR_Going& going) noexcept override;

    // The selection mode in advanced mode; object mode outside it.
    i32 GetSelectionMode() const;
    // The key commands; ESC and the rest go on to the frame.
    void OnKeyDown(u16 key);
    // A mouse move with buttons held: rotation or move requests for this frame.
    void OnMouseDrag(win::WPARAM buttons, const Vector2& delta);

    // Selection, picking and editing.
    KVR_Node* GetSelectedNode();
    KVR_Mesh* GetSelectedMesh();
    KVR_Node* SelectNextNode();
    KVR_Node* SelectPreviousNode();
    KVR_Mesh* SelectNextMesh();
    KVR_Mesh* SelectPreviousMesh();
    void PickInstance();
    KVR_Node* PickNode();
    bool IsVertexInBrush(KVR_Tool_Instance* instance, KVR_Mesh* mesh, f32 brush, i32 vertex);
    // The selection flag of every vertex of the mesh inside the brush := flag.
    void MarkVerticesInBrush(KVR_Tool_Instance* instance, KVR_Mesh* mesh, u8 flag);
    i32 PickVertex(KVR_Tool_Instance* instance, KVR_Mesh* mesh);
    // This frame's keyboard and mouse requests applied to the selection.
    void Edit(KVR_Tool_Instance* instance);
    Vector3 GetKeyboardMove();
    void MoveInstance(bool withKeys);
    void MoveNode();
    void MoveVertex(f32 depth, i32 vertex);
    void DrawNodeAxes(KVR_Tool_Instance* instance, KVR_Node* node, const KVR_Colour& c1, const KVR_Colour& c2,
                      const KVR_Colour& c3);
    void DrawBrush(const Vector2& radii);
    void DrawVertexMarker(KVR_Tool_Instance* instance, KVR_Mesh* mesh, i32 vertex, const KVR_Colour& colour);
    void UpdateViewportBorder(KVR_Camera* camera);
    // In advanced mode the selected mesh of the current object, blinking in wireframe.
    void DrawSelectedMeshBlinking();

    // Text screens, dialogs and file drops.
    void DrawHelpScreen();
    void DrawInfoText();
    void DrawNodeInfo(KVR_Node* node, f32 y);
    void DrawSelectedNode(f32 y, KVR_Node* node);
    // current when the picker is cancelled.
    void ChooseColour(KVR_Colour& out, const KVR_Colour& current);
    void ChangeTexture(KVR_Mesh* mesh);
    // The chosen path (also in m_model_name), or NULL.
    const char* LoadObjectDialog();
    void SaveObjectDialog();
    // 0: every drop is handled or ignored (with a report), so the tool keeps running.
    int OnDropFiles(win::HDROP drop);
    static win::LRESULT WindowProc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

    // The sprite-table parser's messages to the debugger output.
    static void ReportSpriteTableMessage(const char* format, ...);
};

extern KVR_Tool* g_tool;
// The camera's far plane outside the background pass.
extern f32 g_normal_far_plane;

// The cursor in the client area of the engine's window, in pixels.
Vector2 GetCursorClientPosition();
// A point in head 0's device pixels as fractions of its width and height.
Vector2 NormaliseToDevice(const Vector2& p);
// The world x and y under the cursor at the depth.
Vector2 CursorToWorld(f32 depth);

// False while the display device is being made or changed: the mouse then neither picks
// nor drags.
bool IsMouseInputReady();

// The world move at the depth that the mouse's pixel delta asks for.
Vector2 MouseDeltaToWorld(const Vector2& delta, f32 depth);

// Rotation rows from three angles (the translation is not written).
void EulerToMatrix(Matrix34& out, f32 a, f32 b, f32 c);
// The three angles of a rotation, scaled by 0.05.
void MatrixToEuler(f32 angles[3], const Matrix34& m);
// The label of a node's kind on the information screen.
const char* NodeTypeLabel(const KVR_Node* node);
// An ellipse of n (at least 4) lines on the screen.
void DrawEllipse2D(KVR_Camera* camera, const Vector2& centre, const Vector2& radii, i32 n, const KVR_Colour& colour,
                   KVR_TextureMaterial* material);

// The current and previous mouse position in client pixels.
struct KVR_MousePosition {
    Vector2 current{0.0f, 0.0f};
    Vector2 previous{0.0f, 0.0f};
};
extern KVR_MousePosition g_mouse_position;
extern u32 g_edit_counter;

// The program: the tool on the command line, its loop, then the engine's shutdown. 0 when
// the tool ran and ended normally, else the failure of its start-up or of its display.
int KVR_ToolMain(const std::string& commandLine);
