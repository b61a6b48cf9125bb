// The tool's text screens and its contacts with the desktop: help, information text,
// colour, texture, load and save dialogs, and dropped files.
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_Font.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_Report.h"
#include "KVR_Stream.h"
#include "KVR_Texture.h"
#include "KVR_Tool.h"
#include "KVR_Tool_Instance.h"

namespace {

// Room for any path the system can name; longer choices are refused, never cut.
constexpr size_t kDialogPathSize = PATH_MAX;

// The dialogs' file names live on between calls: the load dialog opens on its last choice.
char g_texture_file[kDialogPathSize];
char g_load_file[kDialogPathSize];
char g_save_file[kDialogPathSize];
// The colour picker's custom colours and its last choice.
win::COLORREF g_custom_colours[16];
win::COLORREF g_last_colour = 0;

// Pairs of label and pattern, each ended by a zero. The list itself ends with an empty string,
// made by the last written zero and the literal's own terminator.
constexpr const char kObjectFilter[] = "Kavorin Object Definition (*.VXO)\0*.vxo\0All Files (*.*)\0*.*\0";
constexpr const char kTextureFilter[] = "Targa files (*.TGA)\0*.tga\0All Files (*.*)\0*.*\0";
constexpr win::DWORD kOpenFlags =
    win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST | win::OFN_LONGNAMES | win::OFN_ENABLESIZING;
// Saving over a file asks first.
constexpr win::DWORD kSaveFlags =
    win::OFN_PATHMUSTEXIST | win::OFN_LONGNAMES | win::OFN_ENABLESIZING | win::OFN_OVERWRITEPROMPT;

// The help screen: a tab splits a line into its two columns; "@main" ends the title.
constexpr const char* kHelpLines[] = {
    "Kavorin Tool Help",
    "@main",
    "",
    "",
    "Left mouse \tRotate object/node",
    "Right mouse\tMove object/node/vertex [x/y plane]",
    "Cursor keys\tMove object/node/vertex [x/y plane]",
    "Middle mouse\tMove object/node/vertex along z axis",
    "A/Z        \tMove object/node/vertex along z axis",
    "F1    \tHelp (this screen)",
    "F2    \tToggle advanced mode",
    "SPACE \tPlace object (random team colour)",
    "L     \tPlace light source (random colour)",
    "PGUP  \tNext object or node",
    "PGDN  \tPrevious object or node",
    "DEL   \tDelete object",
    "",
    "S     \tSpin object",
    "H     \tHide object (cloaking effect)",
    "C     \tSelect colour (team/light)",
    "B     \t'Build' object",
    "D     \tShow damage & special nodes",
    "W     \tShow wireframe",
    "P     \tPlay animation (if present)",
    "-     \tPrevious LOD",
    "+     \tNext LOD",
    "",
    "O/N/M\tChange selection mode (object/node/mesh)",
    "Shift+left mouse\tSelect (object/node/vertex)",
    "Shift+right mouse\tDeselect vertex",
    "F5\tDecrease vertex selection brush size",
    "F6\tIncrease vertex selection brush size",
    "F7\tSelected node = selected mesh",
    "F8\tLoad object",
    "F9\tSave object",
    "T\tChange texture on selected mesh",
};

// How one kind of node appears on the information screen: the code GetType returns, the label, and
// the colour of its name and label.
struct NodeType {
    int code;
    const char* label;
    const KVR_Colour* colour;
};

constexpr NodeType kNodeTypes[] = {
    {KVR_ELEMENT_NODE, "[null]", &KVR_Colour::Cyan},
    {KVR_ELEMENT_MESH, "[mesh]", &KVR_Colour::Green},
    {KVR_ELEMENT_SPRITE_NODE, "[sprite]", &KVR_Colour::Red},
    {KVR_ELEMENT_LOD_CONTROL, "[lod control]", &KVR_Colour::Yellow},
    {KVR_ELEMENT_PARTICLE_EMITTER, "[emitter]", &KVR_Colour::Magenta},
};
constexpr NodeType kUnknownNodeType = {-1, "[unknown]", &KVR_Colour::Blue};

const NodeType& TypeOf(const KVR_Node* node)
{
    // GetType reads nothing it could change.
    const int code = node ? const_cast<KVR_Node*>(node)->GetType() : -1;
    // A code that is not in the table, or a NULL node looked up as -1, falls through to the
    // unknown entry, so callers get a label and a colour in either case.
    for (const NodeType& type : kNodeTypes)
        if (type.code == code) return type;
    return kUnknownNodeType;
}

// The part of a path after its last separator (either kind).
const char* FileNameOf(const char* path)
{
    // "Textures\Rgb/brick.tga" gives "brick.tga". A path without a separator is returned whole,
    // and one that ends in a separator gives an empty string. The result points into path and
    // lives no longer than it.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

// Copies text into a buffer of size bytes, cut to fit and always terminated.
void CopyBounded(char* buffer, size_t size, const char* text) { std::snprintf(buffer, size, "%s", text ? text : ""); }

std::string CurrentDirectory()
{
    // Without a buffer the call returns the size needed with the terminator; with one it returns
    // the length without it. For "C:\Work" that is 8, then 7.
    const win::DWORD needed = win::GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return std::string();
    std::string folder(needed, '\0');
    const win::DWORD length = win::GetCurrentDirectoryA(needed, folder.data());
    // A length that does not fit means the folder changed to a longer one between the two calls.
    // The empty result tells RunFileDialog to restore nothing.
    if (length == 0 || length >= needed) return std::string();
    folder.resize(length);
    return folder;
}

// NULL before the engine exists; a dialog then opens without an owner window.
win::HWND EngineWindow() { return g_graphics_engine ? static_cast<win::HWND>(g_graphics_engine->m_window) : nullptr; }

// While a dialog is open: the desktop's surface is shown and, when the tool asks for it,
// the system cursor.
class DialogScope {
public:
    // The tool's setting is copied once, so the destructor undoes what the constructor did even if
    // m_dialog_cursor changes while the dialog is open.
    explicit DialogScope(const KVR_Tool& tool) : m_cursor(tool.m_dialog_cursor != 0)
    {
        KVR_Device* device = g_graphics_engine ? g_graphics_engine->m_devices[0] : nullptr;
        if (device) device->FlipToGDISurface();
        // ShowCursor moves a counter, and the cursor is visible from 0 upward. One call may not be
        // enough: from -3 it takes three to reach 0.
        if (m_cursor)
            while (win::ShowCursor(win::TRUE) < 0) {}
    }
    ~DialogScope()
    {
        // Counts down until the counter is below 0. From 0 a single call hides the cursor again.
        if (m_cursor)
            while (win::ShowCursor(win::FALSE) >= 0) {}
    }
    // A copy would run the destructor a second time and lower the cursor's counter once more.
    DialogScope(const DialogScope&) = delete;
    DialogScope& operator=(const DialogScope&) = delete;

private:
    bool m_cursor;
};

// The open or save dialog on buffer, whose contents are the initial name; true with the
// chosen path in buffer. The current folder is the same afterwards.
bool RunFileDialog(const KVR_Tool& tool, bool save, const char* title, const char* filter, const char* folder,
                   const char* extension, win::DWORD flags, char* buffer, size_t size)
{
    win::OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = EngineWindow();
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = static_cast<win::DWORD>(size);
    ofn.lpstrInitialDir = folder;
    ofn.lpstrTitle = title;
    ofn.Flags = flags;
    ofn.lpstrDefExt = extension;

    // The file dialogs can change the process's current folder, which would break relative paths
    // used later, so it is saved before and set again after.
    const std::string saved = CurrentDirectory();
    win::BOOL chosen = win::FALSE;
    {
        // The inner block ends the scope as soon as the dialog closes, before the folder is
        // restored or an error is reported.
        DialogScope scope(tool);
        chosen = save ? win::GetSaveFileNameA(&ofn) : win::GetOpenFileNameA(&ofn);
    }
    if (!saved.empty()) win::SetCurrentDirectoryA(saved.c_str());
    // Cancelling also returns false but leaves no error code, so it stays silent. The number
    // reported leaves out the terminator's place in the buffer.
    if (!chosen && win::CommDlgExtendedError() == win::FNERR_BUFFERTOOSMALL)
        ReportError("The chosen path is longer than %d characters - ignoring", static_cast<int>(size) - 1);
    return chosen != win::FALSE;
}

}  // namespace

const char* NodeTypeLabel(const KVR_Node* node) { return TypeOf(node).label; }

// ==================================================================== text screens

void KVR_Tool::DrawHelpScreen()
{
    // Lines are printed from the top down, at scale 5 until the "@main" marker and at scale 1
    // after it.
    if (!m_font) return;
    m_font->m_colour = KVR_Colour::Yellow;
    m_font->m_background = false;
    m_font->m_scale_x = 5.0f;
    m_font->m_scale_y = 5.0f;
    f32 y = 10.0f;
    for (const char* line : kHelpLines) {
        // The marker only switches the scale: it skips the advance at the end of the loop and so
        // takes up no line.
        if (std::strcmp(line, "@main") == 0) {
            m_font->m_scale_x = 1.0f;
            m_font->m_scale_y = 1.0f;
            continue;
        }
        if (*line) {
            const char* tab = std::strchr(line, '\t');
            if (tab) {
                // The precision limits the first column to the characters before the tab: for the
                // line that starts with "S", six characters at x 20, and "Spin object" at x 150.
                m_font->Print(Vector2(20.0f, y), "%.*s", static_cast<int>(tab - line), line);
                m_font->Print(Vector2(150.0f, y), "%s", tab + 1);
            } else {
                m_font->Print(Vector2(20.0f, y), "%s", line);
            }
        }
        // Empty lines are not printed but still advance y, which makes the gaps between groups.
        // The height is asked for on each line because the scale changes after the title.
        y += m_font->GetLineHeight() + 1.0f;
    }
}

void KVR_Tool::DrawInfoText()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    // Sets scale and colours itself, since the help screen and other text leave their own values
    // in the shared font.
    if (!m_font || !engine) return;
    m_font->m_scale_x = 1.0f;
    m_font->m_scale_y = 1.0f;
    m_font->m_colour = m_text_colour;
    m_font->m_background_colour = KVR_Colour(0.2f, 0.0f, 0.2f);
    const f32 step = m_font->GetLineHeight() + 1.0f;

    // No rate is shown until the engine has measured one. The background is switched on for this
    // text alone.
    if (engine->m_fps > 0.0f) {
        m_font->m_background = true;
        m_font->Print(Vector2(570.0f, 10.0f), "FPS");
        m_font->Print(Vector2(600.0f, 10.0f), "%.1f", static_cast<double>(engine->m_fps));
        m_font->m_background = false;
    }

    if (KVR_Tool_Instance* current = GetCurrentInstance()) {
        f32 y = 10.0f;
        const int objects = static_cast<int>(m_instances.size());
        // A light has no model line of its own. The number after "of" counts the whole instance
        // list, lights and objects alike.
        if (current->m_light) {
            m_font->Print(Vector2(20.0f, y), "Infinite directional light of %d.", objects);
        } else {
            const char* name = current->m_model ? current->m_model->m_name : "";
            m_font->Print(Vector2(20.0f, y), "%s  (%.1f) of %d.", name ? name : "",
                          static_cast<double>(current->m_sphere_radius), objects);
        }
        y += step;
        if (m_lod < 0)
            m_font->Print(Vector2(20.0f, y), "AUTO LOD");
        else
            m_font->Print(Vector2(20.0f, y), "LOD %d", m_lod);
        // Leaves room below the two header lines. With a line height of 12 the step is 13: the LOD
        // line is at 23 and the section title at 75.
        y += 4.0f * step;

        const i32 mode = GetSelectionMode();
        if (mode == 1) {
            m_font->m_background = true;
            m_font->Print(Vector2(20.0f, y), "NODE INFO");
            m_font->m_background = false;
            y += 2.0f * step;
            // The node nearest the cursor is picked anew for each drawing. When there is none, the
            // selected node moves up into its place.
            if (KVR_Node* closest = PickNode()) {
                m_font->m_colour = KVR_Colour::White;
                m_font->Print(Vector2(20.0f, y), "Closest");
                DrawNodeInfo(closest, y);
                y += 2.0f * step;
            }
            DrawSelectedNode(y, GetSelectedNode());
        } else if (mode == 2) {
            m_font->m_background = true;
            m_font->Print(Vector2(20.0f, y), "MESH INFO");
            m_font->m_background = false;
            y += 2.0f * step;
            DrawSelectedNode(y, GetSelectedMesh());
        }
    }

    static constexpr const char* kModes[] = {"OBJECT", "NODE", "MESH/VERTEX"};
    // The indices of kModes are the values of the selection mode, so the two must keep the same
    // order.
    const i32 mode = GetSelectionMode();
    m_font->m_colour = KVR_Colour::Yellow;
    m_font->m_background = true;
    m_font->Print(Vector2(5.0f, 465.0f), "%s", mode >= 0 && mode <= 2 ? kModes[mode] : "ERROR");
    m_font->m_background = false;
}

void KVR_Tool::DrawNodeInfo(KVR_Node* node, f32 y)
{
    // Fills the columns at x 100, 200 and 300; the column at 20 is left for the caller's heading.
    if (!m_font || !node) return;
    const NodeType& type = TypeOf(node);
    m_font->m_colour = *type.colour;
    // Names come from files: never a format.
    m_font->Print(Vector2(100.0f, y), "%s", node->m_name ? node->m_name : "");
    m_font->Print(Vector2(200.0f, y), "%s", type.label);
    // The cast to a mesh holds only because the type code has just been checked.
    if (type.code == KVR_ELEMENT_MESH) {
        const KVR_Mesh* mesh = static_cast<const KVR_Mesh*>(node);
        m_font->m_colour = KVR_Colour::Grey;
        m_font->Print(Vector2(300.0f, y), "[ %d vertices, %d faces ]", static_cast<int>(mesh->m_vertex_count),
                      static_cast<int>(mesh->m_face_count));
    }
    // Leaves the font in the text colour, so a caller that wants another colour must set it again
    // after this call.
    m_font->m_colour = m_text_colour;
}

void KVR_Tool::DrawSelectedNode(f32 y, KVR_Node* node)
{
    if (!m_font || !node) return;
    const f32 step = m_font->GetLineHeight() + 1.0f;
    m_font->m_colour = KVR_Colour::White;
    m_font->Print(Vector2(20.0f, y), "Selected");
    DrawNodeInfo(node, y);
    y += 2.0f * step;
    // A node without a parent is a root and gets no "Hierarchy" heading.
    if (!node->m_parent) return;
    m_font->m_colour = KVR_Colour::White;
    m_font->Print(Vector2(20.0f, y), "Hierarchy");
    // Climbs from the parent to the root, one line each, with the parent beside the heading. If
    // the selected node is at y 101 and the step is 13, the parent is at 127 and the grandparent
    // at 140.
    for (KVR_Node* up = node->m_parent; up; up = up->m_parent) {
        DrawNodeInfo(up, y);
        y += step;
    }
}

// ==================================================================== dialogs

void KVR_Tool::ChooseColour(KVR_Colour& out, const KVR_Colour& current)
{
    win::CHOOSECOLORA cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = EngineWindow();
    // CC_RGBINIT makes the picker open on this colour. It is read before out is written, so out
    // and current may be the same object.
    cc.rgbResult = KVR_ColourRef(current);
    cc.lpCustColors = g_custom_colours;
    cc.Flags = win::CC_RGBINIT | win::CC_FULLOPEN | win::CC_ANYCOLOR;
    win::BOOL chosen = win::FALSE;
    {
        DialogScope scope(*this);
        chosen = win::ChooseColorA(&cc);
    }
    if (chosen) {
        g_last_colour = cc.rgbResult;
        // Bytes become fractions of 255: 255 gives 1.0 and 51 gives 0.2.
        out.Set(win::GetRValue(cc.rgbResult) / 255.0f, win::GetGValue(cc.rgbResult) / 255.0f,
                win::GetBValue(cc.rgbResult) / 255.0f);
    } else if (&out != &current) {
        // A cancelled picker still gives out a value. When both names refer to one object it
        // already holds that value.
        out = current;
    }
}

void KVR_Tool::ChangeTexture(KVR_Mesh* mesh)
{
    // Opens the picker on the mesh's present texture. A cancelled dialog leaves the mesh as it
    // was.
    if (!mesh) return;
    // The texture's name came from a file.
    CopyBounded(g_texture_file, sizeof g_texture_file, mesh->m_texture ? mesh->m_texture->m_name : "");
    if (!RunFileDialog(*this, false, "Select Texture", kTextureFilter, "Textures\\Rgb", "tga", kOpenFlags,
                       g_texture_file, sizeof g_texture_file))
        return;
    // The texture's name: the file name without folder and extension.
    std::string name = FileNameOf(g_texture_file);
    // The last dot counts: "brick.old.tga" becomes "brick.old". A file named ".tga" leaves
    // nothing, and the mesh then keeps its texture.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    if (name.empty()) return;
    mesh->m_texture = KVR_Texture::FindOrCreate(nullptr, name.c_str(), 0);
}

const char* KVR_Tool::LoadObjectDialog()
{
    if (!RunFileDialog(*this, false, "Load Kavorin Object", kObjectFilter, "vxo", "vxo", kOpenFlags, g_load_file,
                       sizeof g_load_file))
        return nullptr;
    // The model lookup takes no longer path; a shorter one would name another file.
    if (std::strlen(g_load_file) >= sizeof m_model_name || std::strlen(g_load_file) >= KVR_FILE_PATH_SIZE) {
        ReportError("The chosen path is longer than %d characters - ignoring", KVR_FILE_PATH_SIZE - 1);
        return nullptr;
    }
    // The length was checked above, so nothing is cut here. The caller gets the tool's own buffer,
    // which the next successful load overwrites; it must not be freed.
    CopyBounded(m_model_name, sizeof m_model_name, g_load_file);
    return m_model_name;
}

void KVR_Tool::SaveObjectDialog()
{
    KVR_Tool_Instance* current = GetCurrentInstance();
    // The standard model: a device variant drawn in its place is not the user's file.
    KVR_Database* model = current ? current->m_model.get() : nullptr;
    // Without a current object, or when it has no model, no dialog opens.
    if (!model) return;
    // The dialog starts from the model's own name on each call, not from the last saved path.
    CopyBounded(g_save_file, sizeof g_save_file, model->m_name);
    if (!RunFileDialog(*this, true, "Save Kavorin Object", kObjectFilter, "vxo", "vxo", kSaveFlags, g_save_file,
                       sizeof g_save_file))
        return;

    // The stream writes beside the old file and replaces it only when all was written.
    KVR_BinaryFileStream stream;
    if (stream.OpenWrite(g_save_file) != 0) {
        ReportError("Couldn't open '%s' for writing - the object was not saved", g_save_file);
        return;
    }
    // Every tree of the model, not only the one its root names.
    const int written = stream.WriteDatabase(model, nullptr);
    // Closing comes before the test, so that a failure recorded while closing is reported too.
    stream.Close();
    if (written != 0 || stream.m_failed)
        ReportError("Couldn't write '%s' - the object was not saved and the file is as it was", g_save_file);
}

// ==================================================================== file drops

int KVR_Tool::OnDropFiles(win::HDROP drop)
{
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const win::UINT count = win::DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
    if (count > 1) {
        ReportError("Can only drag & drop one file at the moment - ignoring");
        // Each way out must finish the drop once, as this releases the memory the system holds for
        // it.
        win::DragFinish(drop);
        return 0;
    }
    std::string name;
    if (count == 1) {
        // Without a buffer the call returns the length without the terminator, hence the extra 1
        // in the next call. "C:\a.vxo" gives 8, then a size of 9, and 8 characters copied.
        name.resize(win::DragQueryFileA(drop, 0, nullptr, 0));
        const win::UINT got = win::DragQueryFileA(drop, 0, name.data(), static_cast<win::UINT>(name.size() + 1));
        name.resize(got);
    }
    // The name has been copied by now; the drop handle must not be used after this.
    win::DragFinish(drop);
    // The drag began in another window, so the focus is taken back for the tool's key commands.
    if (win::HWND window = EngineWindow()) win::SetFocus(window);
    if (name.empty()) return 0;

    // Anything but an object file is ignored: the tool and its edits stay.
    const size_t dot = name.rfind('.');
    // The extension is compared without regard to case. For "C:\my.dir\ship" the last dot is in
    // the folder, "dir\ship" does not match, and the drop is ignored.
    if (dot == std::string::npos || strcasecmp(name.c_str() + dot + 1, "VXO") != 0) {
        ReportWarning("'%s' is not a Kavorin object file - ignoring", name.c_str());
        return 0;
    }
    // The model lookup takes no longer path; a shorter one would name another file.
    if (name.size() >= KVR_FILE_PATH_SIZE) {
        ReportError("The dropped file's path is longer than %d characters - ignoring", KVR_FILE_PATH_SIZE - 1);
        return 0;
    }
    // Only the file name decides, in either case: "MBG_sky.vxo" becomes the background, while
    // "C:\mbg\ship.vxo" is placed as an object.
    if (strncasecmp(FileNameOf(name.c_str()), "mbg", 3) != 0)
        PlaceObject(name.c_str());
    else
        LoadBackground(name.c_str());
    return 0;
}
