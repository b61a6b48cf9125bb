// The engine's file services: object files through their folders and fallbacks, the
// palette file and its nearest-colour search, and texture file names and levels.
#include <cstdio>
#include <cstring>
#include <string>

#include "KVR_Colour.h"
#include "KVR_EngineSettings.h"
#include "KVR_File.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Stream.h"
#include "KVR_Texture.h"

namespace {

constexpr const char* kPaletteFile = "Drovan.pal";
constexpr int kPaletteEntries = 256;
constexpr int kTextureFileLevels = 10;

// The last palette query and its answer, for the whole program.
struct PaletteQuery {
    f32 r = -1.0f, g = -1.0f, b = -1.0f;
    u32 result = 0;
};
PaletteQuery s_palette_query;

bool HasSeparator(const char* s) { return std::strchr(s, '\\') || std::strchr(s, '/'); }

bool UsesSoftwareDevice(const KVR_GraphicsEngine& engine)
{
    return engine.m_settings && engine.m_settings->m_device_type == KVR_DEVICE_SOFTWARE;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Object files

KVR_Database* KVR_GraphicsEngine::LoadObjectFile(const char* name, const char* folder, float scale)
{
    if (!name) return nullptr;
    char path[KVR_FILE_PATH_SIZE];
    // A name with a folder of its own ignores the folder argument.
    int n = (HasSeparator(name) || !folder) ? std::snprintf(path, sizeof path, "%s", name)
                                            : std::snprintf(path, sizeof path, "%s\\%s", folder, name);
    // The whole path is tested, so a dot in a folder name also keeps the extension off.
    if (n >= 0 && static_cast<size_t>(n) < sizeof path && !std::strchr(path, '.'))
        n = std::snprintf(path + n, sizeof path - static_cast<size_t>(n), ".VXO") + n;
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        ReportWarning("Object file path too long: '%s'", name);
        return nullptr;
    }

    KVR_BinaryFileStream stream;
    if (stream.OpenRead(path) != 0) return nullptr;
    KVR_Database* db = stream.ReadDatabase(scale, name);
    stream.Close();
    return db;
}

KVR_Database* KVR_GraphicsEngine::LoadObject(const char* name, float scale)
{
    if (!name || !*name) return nullptr;
    if (KVR_Database* db = LoadObjectFile(name, "VXO", scale)) return db;
    return LoadObjectFile("DEFAULT", "VXO", scale);
}

KVR_Database* KVR_GraphicsEngine::LoadAddonObject(const char* name, float scale)
{
    if (!name || !*name) return nullptr;
    if (UsesSoftwareDevice(*this)) {
        if (KVR_Database* db = LoadObjectFile(name, "VXO\\Software", scale)) return db;
    }
    return LoadObjectFile(name, "addon", scale);
}

// ---------------------------------------------------------------------------------------
// Palette

KVR_Colour* KVR_GraphicsEngine::GetPalette()
{
    if (m_palette) return m_palette;
    // Every entry starts black with its palette index unset.
    m_palette = new KVR_Colour[kPaletteEntries];
    // An answer remembered from another table says nothing about this one.
    s_palette_query = PaletteQuery();

    FILE* file = KVR_OpenFile(kPaletteFile, "rb");
    if (!file) {
        ReportWarning("Couldn't open palette '%s', using black.", kPaletteFile);
        return m_palette;
    }
    u8 bytes[kPaletteEntries * 3];
    const size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    const size_t entries = got / 3;
    for (size_t i = 0; i < entries; ++i) {
        m_palette[i].Set(static_cast<f32>(bytes[3 * i]) * (1.0f / 255.0f),
                         static_cast<f32>(bytes[3 * i + 1]) * (1.0f / 255.0f),
                         static_cast<f32>(bytes[3 * i + 2]) * (1.0f / 255.0f));
    }
    if (got < sizeof bytes) {
        ReportWarning("Palette '%s' holds %u of %d entries, the rest are black.", kPaletteFile,
                      static_cast<unsigned>(entries), kPaletteEntries);
    }
    return m_palette;
}

u32 KVR_GraphicsEngine::FindNearestPaletteIndex(float r, float g, float b)
{
    // The table first: a table made now forgets an answer remembered from another one.
    const KVR_Colour* palette = GetPalette();
    PaletteQuery& last = s_palette_query;
    if (r == last.r && g == last.g && b == last.b) return last.result;

    // The previous answer is kept when no entry is nearer than the start distance.
    const u32 result = KVR_SearchPalette(palette, r, g, b, last.result, false);
    last.r = r;
    last.g = g;
    last.b = b;
    last.result = result;
    return result;
}

// ---------------------------------------------------------------------------------------
// Texture files

const char* KVR_GraphicsEngine::GetTextureFileName(const char* base, int level)
{
    // The base is a texture folder and a texture name together, and names from files run
    // to 65,535 bytes: the buffer grows to whatever it is given.
    static std::string s_name;
    KVR_ASSERT(level < kTextureFileLevels);
    s_name.clear();
    if (level < 0 || level >= kTextureFileLevels) return s_name.c_str();
    s_name = base ? base : "";
    if (level == 0) {
        s_name += ".tga";
    } else {
        s_name += '.';
        s_name += static_cast<char>('0' + level);
    }
    return s_name.c_str();
}

int KVR_GraphicsEngine::FindTextureFileLevel(const char* base, u32 flags)
{
    const int start = (flags & KVR_TEXTURE_FULL_DETAIL) ? 0 : GetTextureDetailLevel();
    KVR_ASSERT(start < kTextureFileLevels);
    for (int level = start < kTextureFileLevels ? start : kTextureFileLevels - 1; level >= 0; --level) {
        if (FileExists(GetTextureFileName(base, level))) return level;
    }
    return 0;
}

int KVR_GraphicsEngine::CountTextureFileLevels(const char* base, int start)
{
    if (start < 0) return 0;
    int count = 0;
    for (int level = start; level < kTextureFileLevels; ++level, ++count) {
        if (!FileExists(GetTextureFileName(base, level))) break;
    }
    return count;
}
