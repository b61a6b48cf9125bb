// Engine paths on a case-sensitive host: both separators, components matched ignoring case.
#include "KVR_File.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

bool KVR_IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Changes separators and nothing else; null becomes an empty string.
std::string KVR_NativePath(const char* path)
{
    std::string out = path ? path : "";
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// True for folders as well as files; stat follows symbolic links.
static bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals component ignoring case; exact matches first,
// then the smallest in byte order so the choice does not depend on directory order.
static bool FindEntryIgnoringCase(const std::string& folder, const std::string& component, std::string& found)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (::strcasecmp(name, component.c_str()) != 0) continue;
        // Keeps the smallest name seen so far, so "DATA" wins over "Data" whichever is read first.
        if (!any || std::strcmp(name, found.c_str()) < 0) {
            found = name;
            any = true;
        }
    }
    ::closedir(dir);
    return any;
}

// Walks the path from its start, correcting one component at a time: "Data\Tex.bmp" becomes
// "data/tex.bmp" if that is what the disk holds. An exact hit skips the walk.
std::string KVR_ResolvePath(const char* path, bool forCreate)
{
    const std::string native = KVR_NativePath(path);
    if (native.empty() || Exists(native)) return native;

    // Split into components; an absolute path keeps its leading '/'.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= native.size()) {
        size_t end = native.find('/', start);
        if (end == std::string::npos) end = native.size();
        // "/a//b" splits into "", "a", "" and "b"; the walk skips the empty parts.
        parts.push_back(native.substr(start, end - start));
        start = end + 1;
    }

    const bool absolute = native[0] == '/';
    std::string resolved = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        if (part.empty()) continue;  // leading, doubled or trailing separator
        std::string candidate = resolved;
        if (!candidate.empty() && candidate.back() != '/') candidate += '/';
        const std::string exact = candidate + part;
        std::string match;
        // The exact spelling is tried first, which saves reading the folder and prefers it over a
        // variant in other case.
        if (part == "." || part == ".." || Exists(exact)) {
            resolved = exact;
        } else if (FindEntryIgnoringCase(candidate.empty() ? "." : candidate, part, match)) {
            resolved = candidate + match;
        } else if (last && forCreate) {
            // A new file keeps the spelling asked for, inside a folder already matched to the
            // disk.
            resolved = exact;
        } else {
            // With a component missing, the plain path goes back and the caller's own file access
            // fails on it.
            return native;
        }
    }
    // The walk drops a trailing separator, so it is restored here.
    if (native.back() == '/' && (resolved.empty() || resolved.back() != '/')) resolved += '/';
    return resolved;
}

FILE* KVR_OpenFile(const char* path, const char* mode)
{
    if (!path || !mode) return nullptr;
    // Modes with 'w' or 'a' can create the file, so its name may be absent; "r+" cannot.
    const bool creates = std::strchr(mode, 'w') || std::strchr(mode, 'a');
    return std::fopen(KVR_ResolvePath(path, creates).c_str(), mode);
}

bool KVR_PathExists(const char* path)
{
    if (!path) return false;
    return Exists(KVR_ResolvePath(path));
}
