// What the fuzz targets that read files share: a folder of the run that is the current
// folder, the input split into files, and the test that keeps include lines inside that
// folder.
#pragma once

#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kvr_fuzz {

// Makes a folder of its own (in memory where the system has one) the current folder, with
// the given subfolders; it goes at exit. false when that cannot be done.
inline bool EnterFolder(const char* prefix, const std::vector<std::string>& subfolders)
{
    static std::string folder;
    static const bool entered = [&] {
        std::string pattern = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data())) return false;
        folder = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        if (chdir(pattern.c_str()) != 0) return false;
        std::error_code ec;
        for (const std::string& sub : subfolders) std::filesystem::create_directories(sub, ec);
        return !ec;
    }();
    return entered;
}

// The input cut at each separator into at most most files; the last takes the rest.
inline std::vector<std::string> SplitFiles(const uint8_t* data, size_t size, const char* separator, size_t most)
{
    std::vector<std::string> files(1);
    const size_t n = std::strlen(separator);
    for (size_t i = 0; i < size; ++i) {
        if (files.size() < most && i + n <= size && std::memcmp(data + i, separator, n) == 0) {
            files.emplace_back();
            i += n - 1;
            continue;
        }
        files.back().push_back(static_cast<char>(data[i]));
    }
    return files;
}

// True when an include line may name a path: a separator or ".." after "include" on its
// line. Such a path may name a device or a file beyond the run's folder (an endless
// /dev/zero, a terminal that waits), which is not what the targets are about.
inline bool IncludesAPath(const std::string& text)
{
    for (size_t at = 0; at + 7 <= text.size(); ++at) {
        if (strncasecmp(text.c_str() + at, "include", 7) != 0) continue;
        for (size_t i = at + 7; i < text.size() && text[i] != '\n'; ++i) {
            if (text[i] == '/' || text[i] == '\\') return true;
            if (text[i] == '.' && i + 1 < text.size() && text[i + 1] == '.') return true;
        }
    }
    return false;
}

// Writes text to path; false when it cannot.
inline bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = text.empty() || std::fwrite(text.data(), text.size(), 1, f) == 1;
    return std::fclose(f) == 0 && ok;
}

// The bytes of the file at path; none when it cannot be read.
inline std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    std::uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

}  // namespace kvr_fuzz
