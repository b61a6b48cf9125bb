// The open/save file dialogs and the colour dialog: the Windows-style calls decode
// their records and check the answer; the choosing itself is done by a provider,
// natively a GTK3 chooser.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Before GTK: GLib defines TRUE and FALSE as macros.
#include "Windows/WinInternal.h"
#include "Windows/Windows.h"

#ifndef KVR_EXPORTER
#include <SDL.h>
#include <SDL_syswm.h>
#include <gtk/gtk.h>
// Last: Xlib's macros.
#include <gdk/gdkx.h>
#endif

namespace win {

namespace {

DWORD g_dialog_error = CDERR_NOERROR;
DialogProvider* g_provider = nullptr;

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CurrentDirectory()
{
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return ".";
    std::string dir(needed, '\0');
    const DWORD length = GetCurrentDirectoryA(needed, dir.data());
    dir.resize(length);
    return dir;
}

// A folder named the Windows way ('\' separators, any case) found on this file
// system: each component that does not exist as written is matched ignoring case.
std::string ResolveFolder(const char* folder)
{
    std::string path = folder ? folder : "";
    for (char& c : path)
        if (c == '\\') c = '/';
    std::string result = (!path.empty() && path[0] == '/') ? "/" : CurrentDirectory();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        std::string next = result + (result.back() == '/' ? "" : "/") + part;
        if (!IsDirectory(next)) {
            if (DIR* dir = opendir(result.c_str())) {
                const std::string want = detail::Lower(part.c_str());
                while (dirent* entry = readdir(dir)) {
                    if (detail::Lower(entry->d_name) == want) {
                        next = result + (result.back() == '/' ? "" : "/") + entry->d_name;
                        break;
                    }
                }
                closedir(dir);
            }
        }
        if (!IsDirectory(next)) return "";  // the folder does not exist
        result = next;
    }
    return result;
}

std::vector<std::pair<std::string, std::string>> ParseFilter(const char* filter)
{
    std::vector<std::pair<std::string, std::string>> result;
    if (!filter) return result;
    const char* p = filter;
    while (*p) {
        std::string description = p;
        p += description.size() + 1;
        if (!*p) break;  // a description without pattern ends the list
        std::string pattern = p;
        p += pattern.size() + 1;
        result.emplace_back(std::move(description), std::move(pattern));
    }
    return result;
}

size_t NameOffset(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? 0 : slash + 1;
}

BOOL FileDialog(OPENFILENAMEA* ofn, bool save)
{
    g_dialog_error = CDERR_NOERROR;
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA)) {
        g_dialog_error = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        g_dialog_error = CDERR_INITIALIZATION;
        return FALSE;
    }
    FileDialogRequest request;
    request.save = save;
    request.owner = ofn->hwndOwner;
    request.title = ofn->lpstrTitle ? ofn->lpstrTitle : (save ? "Save As" : "Open");
    request.filters = ParseFilter(ofn->lpstrFilter);
    request.filter_index = ofn->nFilterIndex > 0 ? static_cast<int>(ofn->nFilterIndex) - 1 : 0;
    if (request.filter_index >= static_cast<int>(request.filters.size())) request.filter_index = 0;
    request.folder = ofn->lpstrInitialDir ? ResolveFolder(ofn->lpstrInitialDir) : "";
    // The buffer is not necessarily terminated within nMaxFile.
    request.file_name.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    request.default_extension = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
    request.flags = ofn->Flags;

    std::string path;
    DialogProvider* provider = g_provider ? g_provider : GetNativeDialogProvider();
    const bool chosen = provider->ChooseFile(request, path);
    detail::ReturnFocusFromDialog(request.owner);
    if (!chosen || path.empty()) return FALSE;

    size_t name_at = NameOffset(path);
    if (!request.default_extension.empty() && path.find('.', name_at) == std::string::npos)
        path += "." + request.default_extension;
    if (ofn->Flags & OFN_FILEMUSTEXIST) {
        if (!IsFile(path)) return FALSE;
    } else if (ofn->Flags & OFN_PATHMUSTEXIST) {
        const std::string folder = name_at == 0 ? "." : path.substr(0, name_at);
        if (!IsDirectory(folder)) return FALSE;
    }
    if (path.size() + 1 > ofn->nMaxFile || path.size() > 0xFFFF) {
        g_dialog_error = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    ofn->nFileOffset = static_cast<WORD>(name_at);
    const size_t dot = path.rfind('.');
    ofn->nFileExtension = (dot == std::string::npos || dot < name_at) ? 0 : static_cast<WORD>(dot + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        const std::string title = path.substr(name_at);
        const size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        std::memcpy(ofn->lpstrFileTitle, title.data(), n);
        ofn->lpstrFileTitle[n] = 0;
    }
    return TRUE;
}

// ------------------------------------------------------------------ GTK

#ifndef KVR_EXPORTER
bool GtkReady()
{
    static int ready = -1;
    if (ready < 0) {
        // Without a session bus (a bare X server) the file chooser's settings cannot be
        // stored, and GLib would say so on every closing; they are kept for the run instead.
        const char* runtime = g_getenv("XDG_RUNTIME_DIR");
        const std::string bus = runtime ? std::string(runtime) + "/bus" : "";
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") && (bus.empty() || !g_file_test(bus.c_str(), G_FILE_TEST_EXISTS)))
            g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
        ready = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    }
    return ready == 1;
}

void GtkSettle()
{
    while (gtk_events_pending()) gtk_main_iteration();
}

// The X11 window behind an owner, as GDK knows it; NULL when there is none (no owner, no
// display, or SDL and GTK do not share an X server).
GdkWindow* OwnerWindow(GtkWidget* dialog, HWND owner)
{
    SDL_Window* sdl = owner ? GetSDLWindow(owner) : nullptr;
    GdkDisplay* display = gtk_widget_get_display(dialog);
    if (!sdl || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    return gdk_x11_window_foreign_new_for_display(display, info.info.x11.window);
}

// The work area of the owner's screen (of the dialog's own without an owner).
bool WorkArea(GtkWidget* dialog, gpointer ownerWindow, GdkRectangle& area)
{
    GdkDisplay* display = gtk_widget_get_display(dialog);
    GdkWindow* at = ownerWindow ? static_cast<GdkWindow*>(ownerWindow) : gtk_widget_get_window(dialog);
    GdkMonitor* monitor = at ? gdk_display_get_monitor_at_window(display, at) : nullptr;
    if (!monitor) return false;
    gdk_monitor_get_workarea(monitor, &area);
    return area.width > 0 && area.height > 0;
}

void Centre(GtkWidget* dialog, const GdkRectangle& area, int width, int height)
{
    gtk_window_move(GTK_WINDOW(dialog), area.x + std::max(0, area.width - width) / 2,
                    area.y + std::max(0, area.height - height) / 2);
}

// Whatever size GTK gives the dialog (a file chooser asks for more than a 1024 x 768
// screen has, and again whenever its content changes), it keeps to nine tenths of the
// work area, centred on it.
gboolean KeepOnScreen(GtkWidget* dialog, GdkEventConfigure* event, gpointer ownerWindow)
{
    GdkRectangle area;
    if (!WorkArea(dialog, ownerWindow, area)) return FALSE;
    const int width = std::min(event->width, area.width * 9 / 10);
    const int height = std::min(event->height, area.height * 9 / 10);
    if (width != event->width || height != event->height) {
        gtk_window_resize(GTK_WINDOW(dialog), width, height);
        return FALSE;  // placed when the new size has come
    }
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(dialog), &x, &y);
    if (x < area.x || y < area.y || x + width > area.x + area.width || y + height > area.y + area.height)
        Centre(dialog, area, width, height);
    return FALSE;
}

void CentreOnMap(GtkWidget* dialog, gpointer ownerWindow)
{
    GdkRectangle area;
    if (!WorkArea(dialog, ownerWindow, area)) return;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(dialog), &width, &height);
    Centre(dialog, area, std::min(width, area.width * 9 / 10), std::min(height, area.height * 9 / 10));
}

// Shown: the dialog takes the keyboard, which no window manager may be there to give it.
// Asked for now rather than at GTK's last user time, which may lie before the owner took
// the focus back from the previous dialog: the server would ignore such a request.
gboolean TakeFocus(GtkWidget* dialog, GdkEvent*, gpointer)
{
    if (GdkWindow* window = gtk_widget_get_window(dialog)) gdk_window_focus(window, GDK_CURRENT_TIME);
    return FALSE;
}

gboolean EndOnCloseRequest(gpointer dialog)
{
    if (!detail::CloseRequestPending()) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_CONTINUE;  // removed when the dialog ends
}

// Runs a dialog of the owner's: transient for the owner's window, so that a window manager
// keeps it above that window (full-screen ones too), fitted to the owner's screen, and
// ended (as cancelled) when the program is asked to close.
gint RunOwnedDialog(GtkWidget* dialog, HWND owner)
{
    gtk_widget_realize(dialog);
    GdkWindow* parent = OwnerWindow(dialog, owner);
    if (parent) gdk_window_set_transient_for(gtk_widget_get_window(dialog), parent);
    const gulong centre = g_signal_connect_after(dialog, "map", G_CALLBACK(CentreOnMap), parent);
    const gulong fit = g_signal_connect(dialog, "configure-event", G_CALLBACK(KeepOnScreen), parent);
    const gulong focus = g_signal_connect(dialog, "map-event", G_CALLBACK(TakeFocus), nullptr);
    const guint watch = g_timeout_add(100, EndOnCloseRequest, dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    g_source_remove(watch);
    g_signal_handler_disconnect(dialog, centre);
    g_signal_handler_disconnect(dialog, fit);
    g_signal_handler_disconnect(dialog, focus);
    if (parent) g_object_unref(parent);
    return response;
}

// "*.vxo" matches any case of the extension, as on a Windows file system.
std::string CaseFreePattern(const std::string& pattern)
{
    std::string out;
    for (char c : pattern) {
        const char lo = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const char up = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (lo != up) {
            out += '[';
            out += lo;
            out += up;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

class GtkDialogs : public DialogProvider {
public:
    bool ChooseFile(const FileDialogRequest& request, std::string& path) override
    {
        if (!GtkReady()) {
            g_dialog_error = CDERR_INITIALIZATION;
            return false;
        }
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            request.title.c_str(), nullptr, request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
            "_Cancel", GTK_RESPONSE_CANCEL, request.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        int index = 0;
        for (const auto& filter : request.filters) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, filter.first.c_str());
            size_t start = 0;
            while (start <= filter.second.size()) {
                size_t end = filter.second.find(';', start);
                if (end == std::string::npos) end = filter.second.size();
                const std::string one = filter.second.substr(start, end - start);
                if (!one.empty()) gtk_file_filter_add_pattern(f, CaseFreePattern(one).c_str());
                start = end + 1;
            }
            gtk_file_chooser_add_filter(chooser, f);
            if (index++ == request.filter_index) gtk_file_chooser_set_filter(chooser, f);
        }
        if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
        const std::string name = request.file_name.substr(NameOffset(request.file_name));
        if (request.save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, (request.flags & OFN_OVERWRITEPROMPT) != 0);
            if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
        }
        const bool ok = RunOwnedDialog(dialog, request.owner) == GTK_RESPONSE_ACCEPT;
        if (ok) {
            if (char* chosen = gtk_file_chooser_get_filename(chooser)) {
                path = chosen;
                g_free(chosen);
            }
        }
        gtk_widget_destroy(dialog);
        GtkSettle();
        return ok && !path.empty();
    }

    bool ChooseColour(HWND owner, COLORREF initial, COLORREF custom[16], DWORD flags, COLORREF& chosen) override
    {
        if (!GtkReady()) {
            g_dialog_error = CDERR_INITIALIZATION;
            return false;
        }
        GtkWidget* dialog = gtk_color_chooser_dialog_new("Color", nullptr);
        GtkColorChooser* chooser = GTK_COLOR_CHOOSER(dialog);
        gtk_color_chooser_set_use_alpha(chooser, FALSE);
        GdkRGBA palette[16];
        for (int i = 0; i < 16; ++i)
            palette[i] =
                GdkRGBA{GetRValue(custom[i]) / 255.0, GetGValue(custom[i]) / 255.0, GetBValue(custom[i]) / 255.0, 1.0};
        gtk_color_chooser_add_palette(chooser, GTK_ORIENTATION_HORIZONTAL, 8, 16, palette);
        if (flags & CC_RGBINIT) {
            const GdkRGBA start{GetRValue(initial) / 255.0, GetGValue(initial) / 255.0, GetBValue(initial) / 255.0,
                                1.0};
            gtk_color_chooser_set_rgba(chooser, &start);
        }
        const bool ok = RunOwnedDialog(dialog, owner) == GTK_RESPONSE_OK;
        if (ok) {
            GdkRGBA c;
            gtk_color_chooser_get_rgba(chooser, &c);
            chosen = RGB(static_cast<int>(c.red * 255.0 + 0.5), static_cast<int>(c.green * 255.0 + 0.5),
                         static_cast<int>(c.blue * 255.0 + 0.5));
        }
        gtk_widget_destroy(dialog);
        GtkSettle();
        return ok;
    }
};

#else
// The plug-in shows no dialogs.
class GtkDialogs : public DialogProvider {
public:
    bool ChooseFile(const FileDialogRequest&, std::string&) override
    {
        g_dialog_error = CDERR_INITIALIZATION;
        return false;
    }
    bool ChooseColour(HWND, COLORREF, COLORREF*, DWORD, COLORREF&) override
    {
        g_dialog_error = CDERR_INITIALIZATION;
        return false;
    }
};
#endif

}  // namespace

DialogProvider* GetNativeDialogProvider()
{
    static GtkDialogs native;
    return &native;
}

DialogProvider* SetDialogProvider(DialogProvider* provider)
{
    DialogProvider* old = g_provider ? g_provider : GetNativeDialogProvider();
    g_provider = provider;
    return old;
}

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) { return FileDialog(ofn, false); }
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) { return FileDialog(ofn, true); }

BOOL ChooseColorA(CHOOSECOLORA* cc)
{
    g_dialog_error = CDERR_NOERROR;
    if (!cc || cc->lStructSize != sizeof(CHOOSECOLORA)) {
        g_dialog_error = CDERR_STRUCTSIZE;
        return FALSE;
    }
    COLORREF spare[16] = {};
    COLORREF* custom = cc->lpCustColors ? cc->lpCustColors : spare;
    const COLORREF initial = (cc->Flags & CC_RGBINIT) ? cc->rgbResult : 0;
    COLORREF chosen = initial;
    DialogProvider* provider = g_provider ? g_provider : GetNativeDialogProvider();
    const bool ok = provider->ChooseColour(cc->hwndOwner, initial, custom, cc->Flags, chosen);
    detail::ReturnFocusFromDialog(cc->hwndOwner);
    if (!ok) return FALSE;
    cc->rgbResult = chosen & 0x00FFFFFF;
    return TRUE;
}

DWORD CommDlgExtendedError() { return g_dialog_error; }

}  // namespace win
