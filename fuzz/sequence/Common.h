// What every part of the sequence fuzz target shares: the list of operations, the bounds of
// one run, the decoder of the input, the handling of the engine's messages, the names the
// decoder draws from, and the application's own holders the registry keeps.
#pragma once

#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "DirectX/D3D.h"
#include "DirectX/DDraw.h"
#include "../FuzzFiles.h"
#include "../FuzzInput.h"
#include "KVR_DeviceDirectX7.h"
#include "KVR_DeviceSoftware.h"
#include "KVR_Particle.h"
#include "KVR_TextureSoftware.h"
#include "KVR_Mesh_MRM.h"
#include "Kavorin.h"
#include "../SequenceContent.h"

namespace kvr_sequence {

// ------------------------------------------------------------------------- operations

#define KVR_SEQUENCE_OPERATIONS(X)                                                                                     \
    X(NewDatabase)                                                                                                     \
    X(NewNode)                                                                                                         \
    X(NewMesh)                                                                                                         \
    X(NewLight)                                                                                                        \
    X(NewCamera)                                                                                                       \
    X(NewLODControl)                                                                                                   \
    X(NewSpriteNode)                                                                                                   \
    X(NewEmitter)                                                                                                      \
    X(NewEmitterDefinition)                                                                                            \
    X(NewLightingMaterial)                                                                                             \
    X(NewTextureMaterial)                                                                                              \
    X(NewTexture)                                                                                                      \
    X(NewChannel)                                                                                                      \
    X(NewSprite)                                                                                                       \
    X(NewSpriteNodeData)                                                                                               \
    X(LoadSpriteTable)                                                                                                 \
    X(NewTextureAnimation)                                                                                             \
    X(NewInstance)                                                                                                     \
    X(NewFont3D)                                                                                                       \
    X(NewTextSequence)                                                                                                 \
    X(NewBitmapFont)                                                                                                   \
    X(NewKeeper)                                                                                                       \
    X(AddChild)                                                                                                        \
    X(Detach)                                                                                                          \
    X(MoveElement)                                                                                                     \
    X(SetSpecialNode)                                                                                                  \
    X(EditNode)                                                                                                        \
    X(EditMesh)                                                                                                        \
    X(EditLOD)                                                                                                         \
    X(EditSprite)                                                                                                      \
    X(EditInstance)                                                                                                    \
    X(EditCamera)                                                                                                      \
    X(EditEngine)                                                                                                      \
    X(Shatter)                                                                                                         \
    X(SpawnChunks)                                                                                                     \
    X(DeleteAllChunks)                                                                                                 \
    X(Tick)                                                                                                            \
    X(Delete)                                                                                                          \
    X(DeleteTogether)                                                                                                  \
    X(DeleteDatabase)                                                                                                  \
    X(DeleteList)                                                                                                      \
    X(DeleteInstance)                                                                                                  \
    X(DeleteFont)                                                                                                      \
    X(CopyReference)                                                                                                   \
    X(CopyHolder)                                                                                                      \
    X(DropCopies)                                                                                                      \
    X(Frame)                                                                                                           \
    X(SwitchDevice)                                                                                                    \
    X(Cursor)                                                                                                          \
    X(LockTexture)                                                                                                     \
    X(ResizeTexture)                                                                                                   \
    X(TextureService)                                                                                                  \
    X(Save)                                                                                                            \
    X(Load)                                                                                                            \
    X(Display)                                                                                                         \
    X(Draw2D)                                                                                                          \
    X(NewMRMMesh)                                                                                                      \
    X(EditMRM)                                                                                                         \
    X(EditChannel)

enum Op : u8 {
#define KVR_SEQUENCE_ENUM(name) k##name,
    KVR_SEQUENCE_OPERATIONS(KVR_SEQUENCE_ENUM)
#undef KVR_SEQUENCE_ENUM
    kOpCount
};

inline const char* const kOpNames[] = {
#define KVR_SEQUENCE_NAME(name) #name,
    KVR_SEQUENCE_OPERATIONS(KVR_SEQUENCE_NAME)
#undef KVR_SEQUENCE_NAME
};

// Bounds that keep one input's run short.
constexpr int kMostOperations = 96;
constexpr size_t kMostElements = 600;
constexpr size_t kMostDatabases = 24;
constexpr size_t kMostInstances = 12;
constexpr size_t kMostFonts = 3;
constexpr size_t kMostCopies = 24;
constexpr int kMostDepth = 40;
constexpr int kDx7Width = 160, kDx7Height = 120;

// ------------------------------------------------------------------------- options

struct Options {
    bool trace = std::getenv("KVR_SEQUENCE_TRACE") != nullptr;
    bool counts = std::getenv("KVR_SEQUENCE_COUNTS") != nullptr;
};

inline const Options& Opt()
{
    static const Options options;
    return options;
}

inline u64 g_op_counts[kOpCount] = {};

// ------------------------------------------------------------------------- input

class Input : public FuzzInput {
public:
    Input(const u8* data, size_t size) : FuzzInput(data, size, 1) {}
};

// ------------------------------------------------------------------------- messages

// An assertion report in the fixed format: its file ("Source\KVR_Mesh"), "" when the text is
// no assertion report.
inline std::string AssertionFile(const char* text)
{
    if (std::strncmp(text, "ASSERTION FAILED", 16) != 0) return "";
    const char* file = std::strstr(text, "\nFile: ");
    if (!file) return "?";
    file += 7;
    const char* end = std::strchr(file, '\n');
    return end ? std::string(file, end) : std::string(file);
}

struct Messages {
    u64 errors = 0;
    u64 warnings = 0;
    // Assertions of these files are the misuse the operations under way make on purpose.
    std::vector<const char*> misuse_files;
};
inline Messages g_messages;

[[noreturn]] inline void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Fail(const char* format, ...)
{
    std::fprintf(stderr, "\nsequence fuzz: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    __builtin_trap();
}

inline void OnError(const char* text)
{
    ++g_messages.errors;
    if (Opt().trace) std::fprintf(stderr, "    error: %s\n", text);
    const std::string file = AssertionFile(text);
    if (file.empty()) return;
    for (const char* misuse : g_messages.misuse_files)
        if (file == misuse) return;
    Fail("an assertion on a legal call sequence:\n%s", text);
}

inline void OnWarning(const char* text)
{
    ++g_messages.warnings;
    if (Opt().trace) std::fprintf(stderr, "    warning: %s\n", text);
}

inline void OnInfo(const char*) {}

// The assertions of file (none when NULL) within a call are the misuse it makes on purpose,
// beside those of the calls it is part of.
class Misuse {
public:
    explicit Misuse(const char* file) : m_added(file != nullptr)
    {
        if (m_added) g_messages.misuse_files.push_back(file);
    }
    ~Misuse()
    {
        if (m_added) g_messages.misuse_files.pop_back();
    }
    Misuse(const Misuse&) = delete;
    Misuse& operator=(const Misuse&) = delete;

private:
    bool m_added;
};

inline void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Trace(const char* format, ...)
{
    if (!Opt().trace) return;
    va_list args;
    va_start(args, format);
    FuzzTraceLine(format, args);
    va_end(args);
}

// ------------------------------------------------------------------------- names

const char* const kNames[] = {"a",      "b",     "root",        "lod0",    "lod1",       "geometry", "geometry_2",
                              "body",   "team1", "default",     "spark_1", "hardpoints", "damage",   "lights",
                              "lamp_2", "jet_3", "puff_1",      "65",      "84",         "",         "Body",
                              "gun",    "lod2",  "translucent", "shiny",   "teamlogo",   "scroll",   "lamp"};
// One of a table of names.
template <size_t N>
const char* OneOf(Input& in, const char* const (&names)[N])
{
    return names[in.Below(N)];
}

// Now and then (from 0xFB on) a long name: beside the table's, names of 64, 255, 256, 4000
// and 70000 characters, the last longer than a file can say.
inline const char* Name(Input& in)
{
    static const std::string kLong[] = {std::string(64, 'n'), std::string(255, 'o'), "L" + std::string(255, 'p'),
                                        std::string(4000, 'q'), std::string(70000, 'r')};
    const u8 b = in.Byte();
    return b >= 0xFB ? kLong[b - 0xFB].c_str() : kNames[b % (sizeof kNames / sizeof kNames[0])];
}

const char* const kTextureNames[] = {"tex_a", "tex_b", "missing", "made"};
// A texture name: one of the table, or (from 0xFC on) one of 23 characters, the longest that
// reads from files, or of 24 and 40.
inline const char* TextureName(Input& in)
{
    static const std::string kLong[] = {std::string(23, 't'), std::string(24, 'u'), std::string(40, 'v')};
    const u8 b = in.Byte();
    if (b < 0xFC) return kTextureNames[b % 4];
    return kLong[(b - 0xFC) % 3].c_str();
}
const char* const kTextureMaterialNames[] = {"default", "additive", "translucent", "alphathreshold", "wireframe",
                                             "fog",     "nofilter", "alpha_nof",   "glass",          "nosuch"};
const char* const kDefinitionNames[] = {"jet", "chunk1", "chunk2", "chunk3", "chunk4", "smoke", "nosuch"};

// ------------------------------------------------------------------------- the registry

// What the harness knows to be alive, each kept in a reference that becomes NULL when the
// engine deletes it.
template <typename T>
struct Known {
    KVR_Ref<T> ref;
    int id;
};

template <typename T>
void Compact(std::vector<Known<T>>& list)
{
    list.erase(std::remove_if(list.begin(), list.end(), [](const Known<T>& k) { return !k.ref; }), list.end());
}

// A holder of the application's, as the debris chunks are one of the engine's: it watches
// one element and owns another, which it deletes when the watched one goes (the header
// allows a holder to delete things of its own while it is told). Both references are bound
// to it, so it is told before either becomes NULL, in whichever order they come.
class Keeper : public KVR_Holder {
public:
    Keeper(KVR_DatabaseElement* watched, KVR_DatabaseElement* owned) : m_watched(*this, watched), m_owned(*this, owned)
    {
    }
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;
    ~Keeper() override = default;

    void LetGoOf(const KVR_Going& going) noexcept override
    {
        if (!going.Takes(m_watched)) return;
        m_watched = nullptr;
        KVR_DatabaseElement* owned = m_owned;
        m_owned = nullptr;
        delete owned;
    }

    KVR_Ref<KVR_DatabaseElement> m_watched;
    KVR_Ref<KVR_DatabaseElement> m_owned;
};

// The files saves write, which reads may read back.
constexpr int kSaveSlots = 3;
inline std::string SavePath(int slot) { return "VXO/save" + std::to_string(slot) + ".vxo"; }

// A plain beam target: emitters keep its address.
inline Vector3 g_beam_target(0.0f, 0.0f, 30.0f);

// The first value that a save of (db, root) holds and that back, the database read from it,
// does not (back's root is backRoot when the save had a root): "" when there is none.
std::string SavedValuesDiffer(KVR_Database* db, KVR_Node* root, KVR_Database* back, KVR_Node* backRoot);

// The simplification component multi-resolution meshes are built by, the harness's own.
KVR_MRMComponent& SimplificationComponent();

// Writes the seed corpus into folder (exits when it cannot).
void WriteSeeds(const char* folder);

// Into the file KVR_SEQUENCE_COUNTS names ("-": standard error): a title line, then each
// operation with how often it did something.
void PrintCounts();

}  // namespace kvr_sequence
