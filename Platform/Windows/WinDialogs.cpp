// The open/save file dialogs and the colour dialog: the Windows-style calls decode
// their records and check the answer; the choosing itself is done by a provider,
// natively a GTK3 chooser.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

// Before GTK: GLib defines TRUE and FALSE as macros.
#include "Windows/WinInternal.h"
#include "Windows/Windows.h"

#ifndef KVR_EXPORTER
#include <gtk/gtk.h>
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
    if (!provider->ChooseFile(request, path) || path.empty()) return FALSE;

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
    if (ready < 0) ready = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return ready == 1;
}

void GtkSettle()
{
    while (gtk_events_pending()) gtk_main_iteration();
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
        const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT;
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

    bool ChooseColour(HWND, COLORREF initial, COLORREF custom[16], DWORD flags, COLORREF& chosen) override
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
        const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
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
    if (!provider->ChooseColour(cc->hwndOwner, initial, custom, cc->Flags, chosen)) return FALSE;
    cc->rgbResult = chosen & 0x00FFFFFF;
    return TRUE;
}

DWORD CommDlgExtendedError() { return g_dialog_error; }

}  // namespace win
