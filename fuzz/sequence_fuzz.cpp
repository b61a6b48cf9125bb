// Sequences of legal engine calls: the input is decoded into operations that make, link,
// edit, copy and delete every kind of element (alone, together and by database), draw
// frames on the DirectX 7 and the software device, lock and resize textures, and save and
// read object files. The decoder keeps its own registry of what lives, in references, so
// that it never names what the engine has deleted (with its database, by a holder, by the
// clock), and it only makes calls the headers allow. After each operation:
// - the sanitizers are quiet (they end the run themselves);
// - no assertion is reported, but for the misuse a few operations make on purpose, each
//   inside its own calls only: a texture-material name "Global" does not hold, a part of a
//   texture locked on the software device, a frame that draws faces of no area;
// - a save that succeeds without a warning or error reads back, and saving what was read
//   gives the same bytes;
// - a texture part that locks is the part: its first texel is the level's texel at its corner;
// - the texture-animation bindings go with their meshes.
// The whole sequence runs twice, the DirectX 7 device rasterizing on one thread and then on
// several: every presented picture must be the same bit for bit.
//
// Input: byte 0 picks the second run's thread count, the first device and the texture
// detail; then operations, each an opcode byte, a length byte and that many argument bytes
// (arguments past them read as 0).
//
// Environment:
//   KVR_SEQUENCE_TRACE=1    each operation is printed as it runs (for writing reproducers)
//   KVR_SEQUENCE_COUNTS=F   how often each operation did something, written at exit into the
//                           file F ("-": standard error)
//   KVR_SEQUENCE_SEEDS=DIR  writes the seed corpus into DIR and exits
//   KVR_SEQUENCE_THREADS=N  the second run's raster threads (1 checks that a run repeats itself)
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
#include "FuzzFiles.h"
#include "KVR_DeviceDirectX7.h"
#include "KVR_DeviceSoftware.h"
#include "KVR_Particle.h"
#include "KVR_TextureSoftware.h"
#include "Kavorin.h"
#include "SequenceContent.h"

namespace {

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
    X(Load)

enum Op : u8 {
#define KVR_SEQUENCE_ENUM(name) k##name,
    KVR_SEQUENCE_OPERATIONS(KVR_SEQUENCE_ENUM)
#undef KVR_SEQUENCE_ENUM
    kOpCount
};

const char* const kOpNames[] = {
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

const Options& Opt()
{
    static const Options options;
    return options;
}

u64 g_op_counts[kOpCount] = {};

// ------------------------------------------------------------------------- input

class Input {
public:
    Input(const u8* data, size_t size) : m_data(data), m_size(size) {}

    bool NextOperation(u8& opcode)
    {
        if (m_pos + 2 > m_size) return false;
        opcode = m_data[m_pos];
        const size_t length = m_data[m_pos + 1];
        m_arg = m_data + m_pos + 2;
        m_arg_size = std::min(length, m_size - m_pos - 2);
        m_arg_pos = 0;
        m_pos += 2 + m_arg_size;
        return true;
    }
    u8 Byte() { return m_arg_pos < m_arg_size ? m_arg[m_arg_pos++] : 0; }
    u16 Word()
    {
        const u16 lo = Byte();
        return static_cast<u16>(lo | (Byte() << 8));
    }
    bool Bit() { return (Byte() & 1) != 0; }
    // 0 .. n-1 (0 when n is 0).
    size_t Below(size_t n) { return n ? Byte() % n : 0; }
    f32 Range(f32 lo, f32 hi) { return lo + (hi - lo) * static_cast<f32>(Byte()) / 255.0f; }
    // Mostly within the range; now and then a value no range holds.
    f32 Wild(f32 lo, f32 hi)
    {
        const u8 b = Byte();
        if (b == 255) return std::numeric_limits<f32>::quiet_NaN();
        if (b == 254) return std::numeric_limits<f32>::infinity();
        if (b == 253) return -1e30f;
        return lo + (hi - lo) * static_cast<f32>(b) / 252.0f;
    }

private:
    const u8* m_data;
    size_t m_size;
    size_t m_pos = 1;
    const u8* m_arg = nullptr;
    size_t m_arg_size = 0;
    size_t m_arg_pos = 0;
};

// ------------------------------------------------------------------------- messages

// An assertion report in the fixed format: its file ("Source\KVR_Mesh"), "" when the text is
// no assertion report.
std::string AssertionFile(const char* text)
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
Messages g_messages;

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char* format, ...)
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

void OnError(const char* text)
{
    ++g_messages.errors;
    if (Opt().trace) std::fprintf(stderr, "    error: %s\n", text);
    const std::string file = AssertionFile(text);
    if (file.empty()) return;
    for (const char* misuse : g_messages.misuse_files)
        if (file == misuse) return;
    Fail("an assertion on a legal call sequence:\n%s", text);
}

void OnWarning(const char* text)
{
    ++g_messages.warnings;
    if (Opt().trace) std::fprintf(stderr, "    warning: %s\n", text);
}

void OnInfo(const char*) {}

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

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...)
{
    if (!Opt().trace) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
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

const char* Name(Input& in) { return OneOf(in, kNames); }

const char* const kTextureNames[] = {"tex_a", "tex_b", "missing", "made"};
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
std::string SavePath(int slot) { return "VXO/save" + std::to_string(slot) + ".vxo"; }

// A plain beam target: emitters keep its address.
Vector3 g_beam_target(0.0f, 0.0f, 30.0f);

class Session {
public:
    Session(bool software, int detail, int threads) : m_threads(threads)
    {
        g_messages = Messages();
        KVR_SeedRandom(1);
        g_animation_start_time = -1.0f;
        g_global_animation_time = -1.0f;
        g_sprite_texture_offset = Vector2(0.0f, 0.0f);
        // The drawing state the whole program shares, as it starts: the colour of untextured
        // software polygons (set by 3D fonts and outlines only), the mip level, and no viewport
        // yet for screen sprites.
        g_flat_colour = 0;
        g_mip_level = 0;
        g_sprite_screen_scale = Vector2(0.0f, 0.0f);
        g_sprite_screen_offset = Vector2(0.0f, 0.0f);
        g_shatter_face_fraction = 1.0f;
        // What an earlier run saved is not there for this one to read: each run of an input
        // finds the same files.
        for (int slot = 0; slot < kSaveSlots; ++slot) std::remove(SavePath(slot).c_str());
        if (!g_texture_animation_bindings.empty()) Fail("texture-animation bindings outlived their meshes");

        dx::ClearFaults();
        dx::SetTextureFormatsForTesting({});
        KVR_EnsureDirectDrawModule();
        dx::SetAdaptersForTesting({Adapter()});
        m_settings.m_texture_detail = detail;
        m_engine = new KVR_GraphicsEngine(kEngineName, &m_settings);
        g_graphics_engine = m_engine;
        m_engine->m_error_callback = OnError;
        m_engine->m_warning_callback = OnWarning;
        m_engine->m_info_callback = OnInfo;
        if (m_engine->Init(nullptr, nullptr) != 0) Fail("the engine did not start");
        m_engine->m_texture_detail = detail;
        m_adapter = m_engine->GetPrimaryDisplayDevice();
        if (!m_adapter) Fail("no display adapter");
        m_adapter->m_3d_16 = 1;
        m_adapter->m_3d_32 = 1;
        m_engine->m_window_width = kDx7Width;
        m_engine->m_window_height = kDx7Height;
        MakeDevice(software ? KVR_DEVICE_SOFTWARE : KVR_DEVICE_DIRECTX7, false);

        KVR_Database* global = m_engine->m_global_database;
        KVR_SpriteTableParser table;
        table.Load(global, "global.spr");
        auto* scroll = new AnimationChannel<Vector2>(global, "scroll", 2);
        scroll->SetValue(0, Vector2(0.0f, 0.0f));
        scroll->SetValue(1, Vector2(0.5f, 0.25f));
        new KVR_LightingMaterial(global, "teamlogo");
        new KVR_TextureMaterial(global, "glass", KVR_FILL_SOLID, 0.5f, KVR_FILTER_LINEAR, KVR_MIPFILTER_NONE,
                                KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA, 0, 0);
        auto* eye = new KVR_Camera(global, nullptr, "eye");
        eye->SetNearPlane(1.0f);
        m_engine->SetCamera(eye);
        FitCamera(eye);
        Sync();
        Trace("// session: %s device, texture detail %d, %d raster threads", software ? "software" : "DirectX 7",
              detail, threads);
    }

    ~Session()
    {
        // Whatever the harness owns goes, some of it before the engine and some after, as an
        // application may end either way.
        DropAllCopies();
        for (auto& s : m_sequences)
            if (s.ref) delete s.ref.get();
        m_sequences.clear();
        m_elements.clear();
        m_focus.clear();
        m_textureless.clear();
        m_databases.clear();
        if (!m_instances_after) m_instances.clear();
        if (!m_fonts_after) m_fonts.clear();
        m_bitmap_fonts.clear();
        m_keepers.clear();
        delete m_engine;
        g_graphics_engine = nullptr;
        m_instances.clear();
        m_fonts.clear();
        dx::SetAdaptersForTesting({});
        if (!g_texture_animation_bindings.empty()) Fail("texture-animation bindings outlived their meshes");
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool DrewOnDirectX7() const { return m_dx7_frames > 0; }

    void Run(Input& in, std::vector<u64>* pictures, const std::vector<u64>* compare)
    {
        m_pictures = pictures;
        m_compare = compare;
        u8 opcode = 0;
        for (int n = 0; n < kMostOperations && in.NextOperation(opcode); ++n) {
            const Op op = static_cast<Op>(opcode % kOpCount);
            Trace("// %d: %s", n, kOpNames[op]);
            m_current = op;
            m_acted = false;
            Do(op, in);
            Sync();
        }
        if (compare && m_picture_count != compare->size())
            Fail("%zu frames at one raster thread, %zu at %d", compare->size(), m_picture_count, m_threads);
        m_instances_after = in.Byte() & 1;
        m_fonts_after = in.Byte() & 1;
    }

private:
    static constexpr const char* kEngineName = "SequenceFuzz";

    // A card the engine knows to draw windowed at 16 and 32 bits, so that starting the engine
    // makes no trial devices, on a desktop no larger than the software device's mode.
    static dx::AdapterInfo Adapter()
    {
        dx::AdapterInfo a{};
        a.guid = dx::GUID{0x7e570003u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        a.description = "Fuzz adapter";
        a.driver_name = "display";
        a.display_index = -1;
        a.primary = true;
        a.vendor_id = 0x102B;
        a.device_id = 0x0525;
        a.desktop_rect = dx::RECT{0, 0, 640, 480};
        a.desktop = dx::DisplayModeInfo{640, 480, 32};
        for (i32 bits : {8, 16, 32}) a.modes.push_back(dx::DisplayModeInfo{640, 480, bits});
        return a;
    }

    // ---- the registry

    KVR_Database* Global() const { return m_engine->m_global_database; }

    int NextId() { return ++m_next_id; }

    // What the last operations made or used: deletions pick from it half the time, so that
    // what is bound together is often deleted together or one after the other.
    void Touch(KVR_DatabaseElement* e)
    {
        if (!e) return;
        m_focus.emplace_back(e);
        if (m_focus.size() > 8) m_focus.pop_front();
    }

    void Register(KVR_DatabaseElement* e)
    {
        if (!e || m_known.count(e)) return;
        Touch(e);
        m_known.insert(e);
        m_elements.push_back({KVR_Ref<KVR_DatabaseElement>(e), NextId()});
        Trace("//   e%d = %s \"%s\"", m_elements.back().id, TypeName(e), e->m_name);
    }

    void Register(KVR_Database* db)
    {
        if (!db || m_known_databases.count(db)) return;
        m_known_databases.insert(db);
        m_databases.push_back({KVR_Ref<KVR_Database>(db), NextId()});
        Trace("//   d%d = database \"%s\"", m_databases.back().id, db->m_name);
    }

    // Drops what went, then finds what the engine made meanwhile (read files, sprite
    // tables, debris effects, fonts' databases).
    void Sync()
    {
        Compact(m_elements);
        Compact(m_databases);
        Compact(m_sequences);
        m_known.clear();
        for (auto& e : m_elements) m_known.insert(e.ref.get());
        m_known_databases.clear();
        for (auto& d : m_databases) m_known_databases.insert(d.ref.get());
        const size_t known = m_elements.size();
        for (KVR_Database* db : m_engine->m_databases) {
            Register(db);
            for (const KVR_ElementList& list : db->m_lists)
                for (KVR_DatabaseElement* e : list) Register(e);
        }
        for (auto& s : m_sequences) Register(s.ref.get());
        // A sprite-table line whose texture "Global" cannot make ("Global" gone) leaves its
        // sprite without one.
        for (size_t i = known; i < m_elements.size(); ++i)
            if (auto* sprite = dynamic_cast<KVR_Sprite*>(m_elements[i].ref.get()); sprite && !sprite->m_texture)
                m_textureless.emplace_back(sprite);
    }

    static const char* TypeName(KVR_DatabaseElement* e)
    {
        static const char* const kTypes[] = {"node",
                                             "mesh",
                                             "light",
                                             "sprite node",
                                             "sprite",
                                             "texture",
                                             "lighting material",
                                             "texture material",
                                             "camera",
                                             "mrm mesh",
                                             "channel",
                                             "lod control",
                                             "emitter",
                                             "sprite-node definition",
                                             "text sequence",
                                             "emitter definition"};
        const int t = e->GetType();
        return t >= 0 && t < 16 ? kTypes[t] : "element";
    }

    int IdOf(const void* p) const
    {
        for (const auto& e : m_elements)
            if (e.ref.get() == p) return e.id;
        for (const auto& d : m_databases)
            if (d.ref.get() == p) return d.id;
        return 0;
    }

    template <typename T>
    std::vector<T*> All() const
    {
        std::vector<T*> found;
        for (const auto& e : m_elements)
            if (T* t = dynamic_cast<T*>(e.ref.get())) found.push_back(t);
        return found;
    }

    // One of the live elements of class T; NULL when there is none (or, with orNone, now and then).
    // A pick from 0xF0 on is the one of class T touched last.
    template <typename T>
    T* Pick(Input& in, bool orNone = false)
    {
        const size_t pick = in.Byte();
        if (pick >= 0xF0)
            for (auto it = m_focus.rbegin(); it != m_focus.rend(); ++it)
                if (T* t = dynamic_cast<T*>(it->get())) return t;
        std::vector<T*> all = All<T>();
        if (all.empty() || (orNone && pick % 8 == 7)) return nullptr;
        return all[pick % all.size()];
    }

    // A pick from 0xF0 on is the database of the element touched last.
    KVR_Database* PickDatabase(Input& in, bool globalToo = true)
    {
        std::vector<KVR_Database*> all;
        for (const auto& d : m_databases)
            if (globalToo || d.ref.get() != Global()) all.push_back(d.ref.get());
        const size_t pick = in.Byte();
        if (pick >= 0xF0)
            for (auto it = m_focus.rbegin(); it != m_focus.rend(); ++it)
                if (*it && (*it)->m_database && (globalToo || (*it)->m_database != Global())) return (*it)->m_database;
        if (all.empty()) return nullptr;
        return all[pick % all.size()];
    }

    // A database for something new: one of the user's, "Global", or a new one.
    // "Global" now and then (while there is one), else as DatabaseForNew.
    KVR_Database* GlobalOrNew(Input& in)
    {
        KVR_Database* db = in.Bit() ? Global() : nullptr;
        return db ? db : DatabaseForNew(in);
    }

    KVR_Database* DatabaseForNew(Input& in)
    {
        KVR_Database* db = PickDatabase(in);
        if (!db || (m_databases.size() < kMostDatabases && in.Byte() % 6 == 0)) {
            db = new KVR_Database(Name(in));
            Register(db);
        }
        return db;
    }

    bool Full() const { return m_elements.size() >= kMostElements; }

    // ---- helpers

    Matrix34 Placement(Input& in, bool wild = false)
    {
        Matrix34 m = g_matrix34_identity;
        const f32 a = in.Range(-3.2f, 3.2f), b = in.Range(-1.6f, 1.6f), c = in.Range(-3.2f, 3.2f);
        Matrix34::RotateByAngles(m, g_matrix34_identity, a, b, c, 1.0f);
        if (wild) {
            m.SetTranslation(in.Wild(-20.0f, 20.0f), in.Wild(-15.0f, 15.0f), in.Wild(-5.0f, 60.0f));
            if (in.Byte() % 4 == 0) {
                const f32 k = in.Wild(0.1f, 3.0f);
                for (int i = 0; i < 3; ++i) m.m[i] *= k;
            }
        } else {
            m.SetTranslation(in.Range(-10.0f, 10.0f), in.Range(-8.0f, 8.0f), in.Range(4.0f, 50.0f));
        }
        return m;
    }

    KVR_Colour Colour(Input& in) { return KVR_Colour(in.Range(0, 1), in.Range(0, 1), in.Range(0, 1)); }

    static int Depth(const KVR_Node* n)
    {
        int d = 0;
        for (; n; n = n->m_parent) ++d;
        return d;
    }

    static int SubtreeHeight(const KVR_Node* n)
    {
        int h = 0;
        for (const KVR_Node* c = n->m_first_child; c; c = c->m_next_sibling) h = std::max(h, SubtreeHeight(c));
        return h + 1;
    }

    // A parent for a new node: one of any database, or none.
    KVR_Node* Parent(Input& in)
    {
        KVR_Node* p = Pick<KVR_Node>(in, true);
        if (p && Depth(p) >= kMostDepth) return nullptr;
        return p;
    }

    KVR_Device* Device() const { return m_engine->m_devices[0]; }

    void FitCamera(KVR_Camera* camera)
    {
        KVR_Device* d = Device();
        const float viewport[4] = {0.0f, 0.0f, d ? d->m_width : 640.0f, d ? d->m_height : 480.0f};
        camera->SetViewport(viewport);
    }

    // Every DirectX 7 device rasterizes on the session's thread count.
    void PinThreads()
    {
        auto* d = dynamic_cast<KVR_DeviceDirectX7*>(Device());
        if (d && d->m_d3d_device) d->m_d3d_device->Rasterizer().SetThreadCount(m_threads);
    }

    void MakeDevice(i32 type, bool throughSettings)
    {
        const bool software = type == KVR_DEVICE_SOFTWARE;
        m_settings.m_device_type = type;
        m_settings.m_display_device[0] = m_adapter;
        m_settings.m_display_mode[0] = m_adapter->FindMode(640, 480, software ? 8 : 16);
        m_settings.m_full_screen = 0;
        if (throughSettings) {
            m_engine->SetActive(true, false);
            m_engine->SetDisplayState(KVR_DISPLAY_RENDER);
        } else {
            m_engine->CreateDevice(0, type, KVR_DISPLAY_RENDER, m_adapter, m_settings.m_display_mode[0], software,
                                   software ? 640 : kDx7Width, software ? 480 : kDx7Height);
        }
        m_engine->SetActive(true, false);
        PinThreads();
        if (m_engine->m_camera) FitCamera(m_engine->m_camera);
    }

    static bool UsableOnSprite(const KVR_AnimationChannel* c)
    {
        return c->m_target_object || (c->m_value_type & KVR_CHANNEL_FLOAT);
    }
    static bool UsableOnDefinition(const KVR_AnimationChannel* c)
    {
        return c->m_target_object || (c->m_value_type & (KVR_CHANNEL_BOOL | KVR_CHANNEL_COLOUR));
    }

    KVR_AnimationChannel* PickChannel(Input& in, bool (*usable)(const KVR_AnimationChannel*))
    {
        std::vector<KVR_AnimationChannel*> all;
        for (KVR_AnimationChannel* c : All<KVR_AnimationChannel>())
            if (usable(c)) all.push_back(c);
        const size_t pick = in.Byte();
        return all.empty() ? nullptr : all[pick % all.size()];
    }

    f32 Now() const { return m_engine->m_current_time; }

    // ---- operations

    // The operation does something: counted (in the first run) and traced.
    void Act(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!m_acted && !m_compare) ++g_op_counts[m_current];
        m_acted = true;
        if (!Opt().trace) return;
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }

    void Do(Op op, Input& in)
    {
        switch (op) {
#define KVR_SEQUENCE_CASE(name)                                                                                        \
    case k##name: name(in); break;
            KVR_SEQUENCE_OPERATIONS(KVR_SEQUENCE_CASE)
#undef KVR_SEQUENCE_CASE
        case kOpCount: break;
        }
    }

    void NewDatabase(Input& in)
    {
        if (m_databases.size() >= kMostDatabases) return;
        Register(new KVR_Database(Name(in)));
        Act("new KVR_Database(...);");
    }

    void NewNode(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        KVR_Node* parent = Parent(in);
        const char* name = Name(in);
        auto* n = new KVR_Node(db, parent, name, in.Bit());
        n->SetLocalMatrix(Placement(in));
        Act("e%d = new KVR_Node(d%d, e%d, \"%s\", ...);", NextIdPeek(), IdOf(db), IdOf(parent), name);
        Register(n);
    }

    int NextIdPeek() const { return m_next_id + 1; }

    void NewMesh(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        KVR_Node* parent = Parent(in);
        const char* name = Name(in);
        auto* m = new KVR_Mesh(db, parent, name);
        Act("e%d = new KVR_Mesh(d%d, e%d, \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name);
        Register(m);
        const int groups = static_cast<int>(in.Below(3)) + 1;
        const int vertices = static_cast<int>(in.Below(12)) + 3;
        const int uvs = static_cast<int>(in.Below(12)) + 1;
        if (m->Allocate(groups, vertices, uvs) != 0) return;
        const f32 z = in.Range(5.0f, 40.0f), size = in.Range(0.5f, 8.0f);
        for (int v = 0; v < vertices; ++v)
            m->m_positions[v] = Vector3(in.Range(-size, size), in.Range(-size, size), z + in.Range(-size, size));
        for (int t = 0; t < uvs; ++t) m->m_uvs[t] = Vector2(in.Range(-0.5f, 1.5f), in.Range(-0.5f, 1.5f));
        for (int g = 0; g < groups; ++g) {
            const u32 faces = static_cast<u32>(in.Below(8)) + 1;
            KVR_LightingMaterial* material = Pick<KVR_LightingMaterial>(in, true);
            m->m_groups[g].AllocateFaces(faces, material);
            for (u32 f = 0; f < faces; ++f) {
                KVR_Face* face =
                    m->m_groups[g].SetFace(f, static_cast<u16>(in.Below(vertices)),
                                           static_cast<u16>(in.Below(vertices)), static_cast<u16>(in.Below(vertices)));
                for (u16& uv : face->uv) uv = static_cast<u16>(in.Below(uvs));
            }
        }
        m->m_draw_mode = in.Bit() ? 1 : 0;
        if (in.Bit()) m->m_texture_material = Pick<KVR_TextureMaterial>(in, true);
        if (in.Bit()) m->m_texture = Pick<KVR_Texture>(in, true);
        m->SetLocalMatrix(Placement(in));
        m->Update(KVR_MESH_UPDATE_ALL);
    }

    void NewLight(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        KVR_Node* parent = Parent(in);
        const char* name = Name(in);
        KVR_Light* light = nullptr;
        switch (in.Below(3)) {
        case 0: light = new KVR_Point_Light(db, parent, name); break;
        case 1: light = new KVR_Directional_Light(db, parent, name); break;
        default: light = new KVR_Spot_Light(db, parent, name); break;
        }
        light->m_colour = Colour(in);
        light->m_inner_radius = in.Range(0.0f, 30.0f);
        light->m_falloff = in.Range(0.0f, 30.0f);
        light->SetLocalMatrix(Placement(in));
        Act("e%d = new light(d%d, e%d, \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name);
        Register(light);
    }

    void NewCamera(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        KVR_Node* parent = nullptr;  // a camera is the root of its tree
        const char* name = Name(in);
        KVR_Camera* c = in.Bit()
            ? new KVR_Camera(db, parent, name)
            : new KVR_Camera(db, parent, name, in.Wild(0.1f, 5.0f), in.Wild(20.0f, 900.0f), in.Wild(0.2f, 2.5f), 0.0f,
                             0.0f, in.Range(8.0f, 640.0f), in.Range(8.0f, 480.0f));
        Act("e%d = new KVR_Camera(d%d, e%d, \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name);
        Register(c);
        if (in.Bit()) FitCamera(c);
        if (in.Bit()) {
            Matrix34 m = g_matrix34_identity;
            m.SetTranslation(in.Range(-3, 3), in.Range(-3, 3), in.Range(-10, 2));
            c->SetMatrix(m);
        }
        if (in.Bit()) m_engine->SetCamera(c);
    }

    void NewLODControl(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        KVR_Node* parent = Parent(in);
        const char* name = in.Bit() ? "geometry" : Name(in);
        auto* lod = new KVR_LODControlNode(db, parent, name);
        Act("e%d = new KVR_LODControlNode(d%d, e%d, \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name);
        Register(lod);
        const int levels = static_cast<int>(in.Below(4));
        for (int i = 0; i < levels && !Full(); ++i) {
            static const char* const kLevels[] = {"lod0", "lod1", "lod2", "LOD3"};
            KVR_Mesh* m = kvr_sequence::FanMesh(in.Bit() ? db : DatabaseForNew(in), lod, kLevels[i],
                                                3 + static_cast<int>(in.Below(6)), in.Range(1, 6), in.Range(5, 30),
                                                Pick<KVR_LightingMaterial>(in, true));
            Register(m);
        }
        if (in.Bit()) lod->BuildLevels();
    }

    void NewSpriteNode(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        KVR_Node* parent = Parent(in);
        const char* name = Name(in);
        auto* s = new KVR_SpriteNode(db, parent, name);
        s->m_definition = Pick<KVR_SpriteNodeData>(in, true);
        s->SetLocalMatrix(Placement(in));
        Act("e%d = new KVR_SpriteNode(d%d, e%d, \"%s\"); definition e%d", NextIdPeek(), IdOf(db), IdOf(parent), name,
            IdOf(s->m_definition));
        Register(s);
    }

    void NewEmitter(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        KVR_Node* parent = Parent(in);
        const char* name = Name(in);
        const char* definition = OneOf(in, kDefinitionNames);
        KVR_ParticleEmitter* e = nullptr;
        if (in.Bit()) {
            e = m_engine->CreateParticleEmitter(db, parent, name, definition);
        } else if (KVR_ParticleEmitter* def = Pick<KVR_ParticleEmitter>(in)) {
            // An emitter made from any definition, or from an emitter made from one.
            if (!def->m_definition) e = def->Instantiate(db, parent, name);
        }
        if (!e) return;
        e->SetLocalMatrix(Placement(in));
        e->m_active = !(in.Byte() % 8 == 0);
        Act("e%d = emitter(d%d, e%d, \"%s\", \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name, definition);
        Register(e);
    }

    void NewEmitterDefinition(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = GlobalOrNew(in);
        const char* name = OneOf(in, kDefinitionNames);
        KVR_SpriteNodeData* look = BillboardLook(in);
        KVR_ParticleEmitter* e = nullptr;
        switch (in.Below(3)) {
        case 0:
            e = new KVR_ParticleEmitter_Spray(db, nullptr, name, look, in.Range(0, 3), in.Range(0, 2),
                                              in.Range(0, 0.5f), in.Range(0, 30), in.Range(0, 3),
                                              static_cast<int>(in.Below(3)));
            break;
        case 1:
            e = new KVR_ParticleEmitter_Cloud(db, nullptr, name, look, in.Range(0, 3), in.Range(0, 5), in.Range(0, 2),
                                              in.Range(0, 4), static_cast<int>(in.Below(12)), in.Range(0, 6), 0);
            break;
        default: {
            auto* beam = new KVR_ParticleEmitter_Beam(db, nullptr, name, look, in.Range(0, 3), in.Range(0, 2),
                                                      in.Range(0, 0.5f), in.Range(0, 60));
            if (in.Bit()) beam->m_target = &g_beam_target;
            e = beam;
            break;
        }
        }
        Act("e%d = new emitter definition(d%d, \"%s\");", NextIdPeek(), IdOf(db), name);
        Register(e);
    }

    void NewLightingMaterial(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        const char* name = Name(in);
        KVR_LightingMaterial* m = in.Bit()
            ? new KVR_LightingMaterial(db, name)
            : new KVR_LightingMaterial(db, name, static_cast<int>(in.Below(3)), Colour(in), Colour(in), Colour(in),
                                       in.Range(0, 60));
        Act("e%d = new KVR_LightingMaterial(d%d, \"%s\");", NextIdPeek(), IdOf(db), name);
        Register(m);
    }

    void NewTextureMaterial(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = GlobalOrNew(in);
        const char* name = OneOf(in, kTextureMaterialNames);
        static const u32 kBlends[] = {KVR_BLEND_ZERO, KVR_BLEND_ONE, KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA};
        auto* m =
            new KVR_TextureMaterial(db, name, in.Bit() ? KVR_FILL_SOLID : KVR_FILL_WIREFRAME, in.Range(0, 1),
                                    in.Bit() ? KVR_FILTER_POINT : KVR_FILTER_LINEAR, static_cast<u32>(1 + in.Below(3)),
                                    kBlends[in.Below(4)], kBlends[in.Below(4)], in.Bit(), in.Bit());
        Act("e%d = new KVR_TextureMaterial(d%d, \"%s\", ...);", NextIdPeek(), IdOf(db), name);
        Register(m);
    }

    void NewTexture(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = GlobalOrNew(in);
        const char* name = OneOf(in, kTextureNames);
        static const u32 kFlags[] = {0, KVR_TEXTURE_ALPHA, KVR_TEXTURE_DEVICE_FORMAT, KVR_TEXTURE_FULL_DETAIL,
                                     KVR_TEXTURE_SCREEN_RELATIVE};
        const u32 flags = kFlags[in.Below(5)];
        KVR_Texture* t = nullptr;
        if (in.Bit()) {
            t = KVR_Texture::FindOrCreate(db, name, flags);
            Act("e%d = KVR_Texture::FindOrCreate(d%d, \"%s\", %u);", NextIdPeek(), IdOf(db), name, flags);
            if (in.Bit()) t->EnsureDeviceTexture(0);
        } else {
            const i32 w = 1 << in.Below(6), h = 1 << in.Below(6);
            t = new KVR_Texture(db, name, w, h, flags, 1);
            t->m_mip_levels = 1;
            t->CreateDeviceTexture(0);
            Act("e%d = new KVR_Texture(d%d, \"%s\", %d, %d, %u, 1); CreateDeviceTexture(0);", NextIdPeek(), IdOf(db),
                name, w, h, flags);
        }
        Register(t);
    }

    void NewChannel(Input& in)
    {
        if (Full()) return;
        const int keys = static_cast<int>(in.Below(5)) + 1;
        const bool timed = in.Bit();
        KVR_AnimationChannel* c = nullptr;
        switch (in.Below(5)) {
        case 0: {  // a node's matrix, as object files bind them
            KVR_Node* node = Pick<KVR_Node>(in);
            if (!node) return;
            KVR_Database* db = in.Bit() && node->m_database ? node->m_database : DatabaseForNew(in);
            auto* m = new AnimationChannel<Matrix34>(db, node->m_name, keys);
            for (int k = 0; k < keys; ++k) m->SetValue(k, Placement(in, in.Byte() % 16 == 0));
            m->SetTarget(node, &node->m_local);
            c = m;
            break;
        }
        case 1: {  // a mesh's texture offset, which the mesh asserts to lie in 0..1 (a blend of keys
                   // may round past the larger)
            KVR_Mesh* mesh = Pick<KVR_Mesh>(in);
            if (!mesh) return;
            auto* v = new AnimationChannel<Vector2>(DatabaseForNew(in), Name(in), keys);
            for (int k = 0; k < keys; ++k) v->SetValue(k, Vector2(in.Range(0, 0.99f), in.Range(0, 0.99f)));
            v->SetTarget(mesh, &mesh->m_texture_offset);
            c = v;
            break;
        }
        case 2: {  // a light's or sprite's colour
            auto* col = new AnimationChannel<KVR_Colour>(DatabaseForNew(in), Name(in), keys);
            for (int k = 0; k < keys; ++k) col->SetValue(k, Colour(in));
            if (KVR_Light* light = in.Bit() ? Pick<KVR_Light>(in) : nullptr)
                col->SetTarget(light, &light->m_colour);
            else if (KVR_Sprite* sprite = Pick<KVR_Sprite>(in))
                col->SetTarget(sprite, &sprite->m_colour);
            else
                col->SetTarget(&m_spare_colour, &m_spare_colour);
            c = col;
            break;
        }
        case 3: {  // the sprites' texture offset, as sprite tables make it
            auto* v = new AnimationChannel<Vector2>(DatabaseForNew(in), Name(in), keys);
            for (int k = 0; k < keys; ++k) v->SetValue(k, Vector2(in.Range(0, 0.99f), in.Range(0, 0.99f)));
            v->SetTarget(&g_sprite_texture_offset, &g_sprite_texture_offset);
            c = v;
            break;
        }
        default: {  // a sprite's texture width, evaluated on the sprite
            auto* f = new AnimationChannel<float>(DatabaseForNew(in), Name(in), keys);
            for (int k = 0; k < keys; ++k) f->SetValue(k, in.Range(0.0f, 1.0f));
            f->m_target_field = KVR_Sprite::TextureWidthField();
            c = f;
            break;
        }
        }
        c->m_duration = in.Wild(0.0f, 6.0f);
        c->m_interpolation = in.Bit() ? KVR_INTERPOLATE_LINEAR : KVR_INTERPOLATE_STEP;
        c->m_time_offset = in.Range(-1.0f, 3.0f);
        if (timed) {
            c->m_times.resize(static_cast<size_t>(keys));
            f32 t = 0.0f;
            for (int k = 0; k < keys; ++k) {
                c->m_times[static_cast<size_t>(k)] = t;
                t += in.Range(0.0f, 1.0f);
            }
        }
        Act("e%d = new channel(d%d, \"%s\", %d) on e%d", NextIdPeek(), IdOf(c->m_database), c->m_name, keys,
            IdOf(c->m_target_element));
        Register(c);
    }

    void NewSprite(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        const char* name = Name(in);
        auto* s = new KVR_Sprite(db, name);
        Act("e%d = new KVR_Sprite(d%d, \"%s\");", NextIdPeek(), IdOf(db), name);
        Register(s);
        // Drawn in 3D, a sprite without a texture is the caller's mistake (asserted).
        s->m_texture = Texture(in);
        s->m_texture_origin = Vector2(in.Range(0, 0.5f), in.Range(0, 0.5f));
        s->m_texture_size = Vector2(in.Range(0.05f, 0.5f), in.Range(0.05f, 0.5f));
        s->m_origin = Vector2(in.Range(0, 8), in.Range(0, 8));
        s->m_flags = in.Byte() & 31;
        s->SetColour(Colour(in));
        if (in.Bit()) SetSpriteMaterial(s, in);
        if (in.Bit()) s->AddAnimation(PickChannel(in, UsableOnSprite));
    }

    bool HoldsTextureMaterial(const char* name) const
    {
        return Global() && Global()->FindElement(name, KVR_LIST_TEXTURE_MATERIALS) != nullptr;
    }

    void SetSpriteMaterial(KVR_Sprite* s, Input& in)
    {
        const char* name = OneOf(in, kTextureMaterialNames);
        // A name "Global" does not hold is the caller's mistake, asserted.
        Misuse misuse(HoldsTextureMaterial(name) ? nullptr : "Source\\KVR_Sprite");
        s->SetTextureMaterial(name);
    }

    // A texture of any database, or a new one of "Global".
    KVR_Texture* Texture(Input& in)
    {
        if (KVR_Texture* t = Pick<KVR_Texture>(in, true)) return t;
        KVR_Database* db = Global() ? Global() : DatabaseForNew(in);
        KVR_Texture* t = KVR_Texture::FindOrCreate(db, kTextureNames[in.Below(2)], 0);
        Register(t);
        return t;
    }

    // Particles are drawn as billboards: a flat look for an emitter is the caller's mistake.
    KVR_SpriteNodeData* BillboardLook(Input& in)
    {
        std::vector<KVR_SpriteNodeData*> all;
        for (KVR_SpriteNodeData* d : All<KVR_SpriteNodeData>())
            if (d->m_billboard) all.push_back(d);
        const size_t pick = in.Byte();
        return all.empty() || pick % 8 == 7 ? nullptr : all[pick % all.size()];
    }

    void NewSpriteNodeData(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = GlobalOrNew(in);
        static const char* const kLooks[] = {"lamp", "puff", "spark", "panel", "beacon"};
        const char* name = kLooks[in.Below(5)];
        auto* d = new KVR_SpriteNodeData(db, name);
        Act("e%d = new KVR_SpriteNodeData(d%d, \"%s\");", NextIdPeek(), IdOf(db), name);
        Register(d);
        d->m_sprite = Pick<KVR_Sprite>(in, true);
        // The looks the tables' emitters name stay billboards.
        const bool flat = (std::strcmp(name, "spark") == 0 || std::strcmp(name, "panel") == 0) && in.Bit();
        d->SetSize(Vector2(in.Range(0.1f, 6), in.Range(0.1f, 6)), !flat);
        d->SetColour(Colour(in));
        if (KVR_AnimationChannel* c = in.Bit() ? PickChannel(in, UsableOnDefinition) : nullptr) d->AddAnimation(c);
    }

    void LoadSpriteTable(Input& in)
    {
        if (Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        const size_t which = in.Below(sizeof kvr_sequence::kTables / sizeof kvr_sequence::kTables[0]);
        const std::string file = "table" + std::to_string(which) + ".spr";
        Act("KVR_SpriteTableParser().Load(d%d, \"%s\");", IdOf(db), file.c_str());
        // A table naming a texture material "Global" does not hold (deleted, or "Global" gone)
        // meets the sprite's assertion for an unknown name.
        const bool held =
            HoldsTextureMaterial("default") && HoldsTextureMaterial("additive") && HoldsTextureMaterial("translucent");
        Misuse misuse(held ? nullptr : "Source\\KVR_Sprite");
        KVR_SpriteTableParser parser;
        parser.Load(db, file.c_str());
    }

    // A live sprite made without a texture and not given one since.
    bool AnyNeverTextured() const
    {
        return std::any_of(m_textureless.begin(), m_textureless.end(),
                           [](const KVR_Ref<KVR_Sprite>& t) { return t && !t->m_texture; });
    }

    void NewTextureAnimation(Input& in)
    {
        KVR_Mesh* mesh = Pick<KVR_Mesh>(in);
        KVR_Database* global = Global();
        // As the reader, only a channel of texture offsets: another would write past the offset.
        auto* shared = global
            ? dynamic_cast<AnimationChannel<Vector2>*>(global->FindElement("scroll", KVR_LIST_ANIMATION_CHANNELS))
            : nullptr;
        if (!mesh || !shared || !mesh->m_database || Full()) return;
        // As the object-file reader binds them.
        KVR_AnimationChannel* copy = shared->Clone(mesh->m_database);
        copy->m_time_offset = in.Range(0, 2);
        copy->SetTarget(mesh, &mesh->m_texture_offset);
        g_texture_animation_bindings.emplace_back(mesh, "scroll", copy->m_time_offset);
        Act("texture animation of e%d", IdOf(mesh));
        Register(copy);
    }

    void NewInstance(Input& in)
    {
        if (m_instances.size() >= kMostInstances) return;
        const f32 now = Now() >= 0.0f ? Now() : 0.0f;
        auto instance = std::make_unique<KVR_Instance>(now);
        KVR_Instance* i = instance.get();
        m_instances.push_back(std::move(instance));
        if (in.Byte() % 4 == 0) {
            i->LoadModel(in.Bit() ? "model" : "glyphs");
            Act("instance %zu: LoadModel", m_instances.size() - 1);
        } else {
            KVR_Database* model = PickDatabase(in);
            i->SetModel(model);
            i->SetDrawModel(in.Bit() ? model : PickDatabase(in));
            if (model && in.Bit()) model->CalculateBounds();
            Act("instance %zu: model d%d, draw model d%d", m_instances.size() - 1, IdOf(model), IdOf(i->m_draw_model));
        }
        i->SetMatrix(Placement(in));
        i->m_play_flags = in.Byte() & 7;
        i->m_phase = in.Range(0, 2);
        if (in.Bit()) i->SetScale(in.Range(0.2f, 3.0f));
        if (in.Bit() && Now() >= i->m_creation_time && Now() >= 0.0f) i->StartAnimation();
        i->UpdateBounds();
    }

    void NewFont3D(Input& in)
    {
        if (m_fonts.size() >= kMostFonts) return;
        (void)in;
        m_fonts.push_back(std::make_unique<KVR_Font3D>("glyphs", nullptr));
        Act("font %zu = new KVR_Font3D(\"glyphs\", nullptr);", m_fonts.size() - 1);
    }

    KVR_Font3D* PickFont(Input& in)
    {
        const size_t pick = in.Byte();
        return m_fonts.empty() ? nullptr : m_fonts[pick % m_fonts.size()].get();
    }

    void NewTextSequence(Input& in)
    {
        KVR_Font3D* font = PickFont(in);
        if (!font || Full()) return;
        KVR_Database* db = DatabaseForNew(in);
        const std::string file = "seq" + std::to_string(in.Below(2)) + ".txt";
        auto* t = new KVR_TextSequence(db, font, file.c_str());
        Act("e%d = new KVR_TextSequence(d%d, font, \"%s\");", NextIdPeek(), IdOf(db), file.c_str());
        m_sequences.push_back({KVR_Ref<KVR_TextSequence>(t), 0});
        Register(t);
        if (in.Bit() && !m_instances.empty()) m_instances[in.Below(m_instances.size())]->AttachTextSequence(t);
    }

    void NewBitmapFont(Input& in)
    {
        if (m_bitmap_fonts.size() >= 2) return;
        (void)in;
        // Its table's sprite takes "default", as every sprite of a table without "@tmaterial".
        Misuse misuse(HoldsTextureMaterial("default") ? nullptr : "Source\\KVR_Sprite");
        m_bitmap_fonts.push_back(std::make_unique<KVR_Font>("font.spr", nullptr));
        Act("bitmap font %zu = new KVR_Font(\"font.spr\", nullptr);", m_bitmap_fonts.size() - 1);
    }

    // A keeper watching any element and owning a new node of the same database or another.
    void NewKeeper(Input& in)
    {
        if (m_keepers.size() >= 4 || Full()) return;
        KVR_DatabaseElement* watched = Pick<KVR_DatabaseElement>(in);
        if (!watched) return;
        KVR_Database* db = in.Bit() && watched->m_database ? watched->m_database : DatabaseForNew(in);
        auto* owned = new KVR_Node(db, nullptr, Name(in), false);
        Register(owned);
        Act("keeper watching e%d owns e%d (d%d)", IdOf(watched), IdOf(owned), IdOf(db));
        m_keepers.push_back(std::make_unique<Keeper>(watched, owned));
        Touch(watched);
        Touch(owned);
    }

    // ---- tree and list edits

    void AddChild(Input& in)
    {
        KVR_Node* parent = Pick<KVR_Node>(in);
        KVR_Node* child = Pick<KVR_Node>(in);
        // A camera stays the root of its tree.
        if (!parent || !child || parent == child || parent->IsDescendantOf(child) || dynamic_cast<KVR_Camera*>(child))
            return;
        if (Depth(parent) + SubtreeHeight(child) > kMostDepth) return;
        Act("e%d->AddChild(e%d);", IdOf(parent), IdOf(child));
        parent->AddChild(child);
    }

    void Detach(Input& in)
    {
        if (KVR_Node* n = Pick<KVR_Node>(in)) {
            Act("e%d->Detach();", IdOf(n));
            n->Detach();
        }
    }

    // Into another database: into the node list, the list of its kind, or the spare list.
    void MoveElement(Input& in)
    {
        KVR_DatabaseElement* e = Pick<KVR_DatabaseElement>(in);
        if (!e || !e->m_database || dynamic_cast<KVR_TextSequence*>(e)) return;
        KVR_Database* to = PickDatabase(in);
        if (!to) return;
        int list = e->m_list;
        const u8 where = in.Byte() % 4;
        if (where == 1) list = KVR_LIST_NODES;
        if (where == 2 && e->m_is_node) list = KVR_LIST_SPARE;
        Act("e%d->Unlink(); e%d->Link(d%d, %d);", IdOf(e), IdOf(e), IdOf(to), list);
        e->Unlink();
        e->Link(to, list);
    }

    void SetSpecialNode(Input& in)
    {
        KVR_Database* db = PickDatabase(in);
        if (!db) return;
        std::vector<KVR_Node*> nodes;
        for (KVR_Node* n : All<KVR_Node>())
            if (n->m_database == db) nodes.push_back(n);
        const size_t pick = in.Byte();
        KVR_Node* n = nodes.empty() || pick % 8 == 7 ? nullptr : nodes[pick % nodes.size()];
        Act("d%d->m_root/special = e%d;", IdOf(db), IdOf(n));
        switch (in.Below(4)) {
        case 0: db->m_hardpoints = n; break;
        case 1: db->m_damage = n; break;
        case 2: db->m_lights = n; break;
        default: db->m_root = n; break;
        }
        if (in.Bit()) db->CalculateBounds();
    }

    void EditNode(Input& in)
    {
        KVR_Node* n = Pick<KVR_Node>(in);
        if (!n) return;
        const u8 what = in.Byte() % 12;
        Act("edit %u of node e%d", what, IdOf(n));
        switch (what) {
        case 0: n->SetMatrix(Placement(in, true)); break;
        case 1: n->SetLocalMatrix(Placement(in)); break;
        case 2: n->m_flags ^= KVR_NODE_HIDDEN; break;
        case 3: n->m_flags ^= KVR_NODE_NO_DESCENT; break;
        case 4: n->EnableMatrixCache(); break;
        case 5: n->ClearMatrixCacheTree(); break;
        case 6: {
            Matrix34 world;
            n->GetWorldMatrix(world);
            Vector3 at;
            n->GetWorldPosition(at);
            break;
        }
        case 7: n->Scale(in.Range(0.1f, 3), in.Range(0.1f, 3), in.Range(0.1f, 3)); break;
        case 8: n->SetLOD(static_cast<int>(in.Below(6)) - 1); break;
        case 9: {
            BoundingSphere s;
            BoundingBox b;
            n->ComputeBounds(&s, &b);
            std::vector<Vector3> points;
            KVR_Node::CollectTreeVertices(n, points, g_matrix34_identity);
            n->CountFaces(static_cast<int>(in.Below(5)));
            break;
        }
        case 10: n->SetupLODControls(); break;
        default:
            if (in.Bit())
                n->ScaleMeshes(in.Range(0.2f, 2), in.Range(0.2f, 2), in.Range(0.2f, 2));
            else
                n->RotateMeshes(in.Range(-3, 3), in.Range(-3, 3), in.Range(-3, 3));
            break;
        }
    }

    void EditMesh(Input& in)
    {
        KVR_Mesh* m = Pick<KVR_Mesh>(in);
        if (!m) return;
        const u8 what = in.Byte() % 14;
        Act("edit %u of mesh e%d", what, IdOf(m));
        switch (what) {
        case 0: m->Update(static_cast<int>(in.Below(8))); break;
        case 1: m->WeldUVs(in.Range(0, 0.5f)); break;
        case 2: m->WeldVertices(in.Range(0, 2)); break;
        case 3: m->MergeGroupsByMaterial(); break;
        case 4: m->Recentre(in.Bit(), in.Bit(), in.Bit()); break;
        case 5: {
            const char* name = OneOf(in, kTextureMaterialNames);
            // A name "Global" does not hold is the caller's mistake, asserted.
            Misuse misuse(HoldsTextureMaterial(name) ? nullptr : "Source\\KVR_Mesh");
            m->SetTextureMaterial(name);
            break;
        }
        case 6: m->m_texture = Pick<KVR_Texture>(in, true); break;
        case 7: m->m_texture_material = Pick<KVR_TextureMaterial>(in, true); break;
        case 8:  // a group's material is never set to none (its deletion makes it "default")
            if (m->m_group_count > 0 && m->m_groups && !m->IsBuilt()) {
                KVR_VertexLighting_Group& group = m->m_groups[in.Below(static_cast<size_t>(m->m_group_count))];
                if (KVR_LightingMaterial* material = Pick<KVR_LightingMaterial>(in, true)) group.m_material = material;
            }
            break;
        case 9: {  // a face made to name what the mesh lacks, as an edit may
            KVR_VertexLighting_Group* group = nullptr;
            if (m->m_face_count == 0) break;
            if (KVR_Face* f = m->GetFace(static_cast<int>(in.Below(m->m_face_count)), group)) {
                if (in.Bit())
                    f->uv[in.Below(3)] = static_cast<u16>(m->m_uv_count + in.Below(3));
                else
                    f->vertex[in.Below(3)] = static_cast<u16>(m->m_vertex_count + in.Below(3));
            }
            break;
        }
        case 10:
            if (m->m_vertex_count > 0) {
                m->m_positions[in.Below(m->m_vertex_count)] =
                    Vector3(in.Wild(-10, 10), in.Wild(-10, 10), in.Wild(0, 50));
                m->Update(KVR_MESH_UPDATE_ALL);
            }
            break;
        case 11: {
            u32 values[6];
            const int count = static_cast<int>(in.Below(6)) + 1;  // an empty list is asserted
            for (int i = 0; i < count; ++i) values[i] = static_cast<u32>(in.Below(m->m_vertex_count + 1));
            m->SetVertexIndexList(values, count);
            break;
        }
        case 12: m->m_draw_mode = in.Byte() % 3; break;
        default: m->Scale(in.Range(0.2f, 3), in.Range(0.2f, 3), in.Range(0.2f, 3)); break;
        }
    }

    void EditLOD(Input& in)
    {
        KVR_LODControlNode* lod = Pick<KVR_LODControlNode>(in);
        if (!lod) return;
        Act("LOD e%d", IdOf(lod));
        if (in.Bit())
            lod->BuildLevels();
        else
            lod->SetLOD(static_cast<int>(in.Below(6)) - 1);
    }

    void EditSprite(Input& in)
    {
        KVR_Sprite* s = Pick<KVR_Sprite>(in);
        if (!s) return;
        const u8 what = in.Byte() % 9;
        Act("edit %u of sprite e%d", what, IdOf(s));
        switch (what) {
        case 0: s->AddAnimation(PickChannel(in, UsableOnSprite)); break;
        case 1: s->ClearAnimations(); break;
        case 2: SetSpriteMaterial(s, in); break;
        case 3: s->m_texture = Texture(in); break;
        case 4: s->m_texture_material = Pick<KVR_TextureMaterial>(in, true); break;
        case 5: s->SetFrame(static_cast<int>(in.Below(6)) - 1); break;
        case 6: s->SetAnimationDuration(in.Range(0, 4)); break;
        case 7: {
            const f32 t = g_global_animation_time;
            g_global_animation_time = in.Range(0, 4);
            s->UpdateAnimations();
            g_global_animation_time = t;
            break;
        }
        default: s->m_flags ^= 1u << in.Below(5); break;
        }
    }

    KVR_Instance* PickInstance(Input& in)
    {
        const size_t pick = in.Byte();
        return m_instances.empty() ? nullptr : m_instances[pick % m_instances.size()].get();
    }

    void EditInstance(Input& in)
    {
        KVR_Instance* i = PickInstance(in);
        if (!i) return;
        const u8 what = in.Byte() % 14;
        Act("edit %u of an instance", what);
        switch (what) {
        case 0: i->SetModel(PickDatabase(in)); break;
        case 1: i->SetDrawModel(PickDatabase(in)); break;
        case 2: i->SetPosition(Vector3(in.Range(-10, 10), in.Range(-8, 8), in.Range(4, 50))); break;
        case 3: i->SetDirection(Vector3(in.Range(-1, 1), in.Range(-1, 1), in.Range(-1, 1))); break;
        case 4:
            if (in.Bit())
                i->SetScale(in.Range(0.2f, 3));
            else
                i->SetScale(in.Range(-2, 3), in.Range(0.2f, 3), in.Range(0.2f, 3));
            break;
        case 5: i->SetLOD(static_cast<int>(in.Below(6)) - 1); break;
        case 6: i->SetFaceLimit(static_cast<int>(in.Below(20)) - 1); break;
        case 7: i->m_visible = !i->m_visible; break;
        case 8: {
            std::vector<KVR_TextSequence*> all = All<KVR_TextSequence>();
            const size_t pick = in.Byte();
            i->AttachTextSequence(all.empty() || pick % 4 == 3 ? nullptr : all[pick % all.size()]);
            break;
        }
        case 9: i->m_texture_material = Pick<KVR_TextureMaterial>(in, true); break;
        case 10:
            if (Now() >= 0.0f && Now() >= i->m_creation_time) i->StartAnimation();
            break;
        case 11: i->SetAnimationFlags(0, in.Byte() & 7); break;
        case 12: {
            i->UpdateBounds();
            i->CountFaces(static_cast<int>(in.Below(5)));
            Vector3 box[2];
            i->GetBoundingBox(box);
            break;
        }
        default: {
            // A node of its own model.
            std::vector<KVR_Node*> nodes;
            for (KVR_Node* n : All<KVR_Node>())
                if (i->m_model && n->m_database == i->m_model.get()) nodes.push_back(n);
            if (nodes.empty()) break;
            Matrix34 world;
            i->GetNodeWorldMatrix(world, nodes[in.Below(nodes.size())]);
            break;
        }
        }
        i->m_render_mode = 1 + static_cast<int>(in.Below(3));
    }

    void EditCamera(Input& in)
    {
        KVR_Camera* c = Pick<KVR_Camera>(in);
        const u8 what = in.Byte() % 7;
        Act("edit %u of camera e%d", what, IdOf(c));
        if (what == 0) {
            m_engine->SetCamera(c);
            return;
        }
        if (!c) return;
        switch (what) {
        case 1: FitCamera(c); break;
        case 2: {
            const float viewport[4] = {in.Range(0, 100), in.Range(0, 100), in.Wild(0, 640), in.Wild(0, 480)};
            c->SetViewport(viewport);
            break;
        }
        case 3: c->SetNearPlane(in.Wild(0, 10)); break;
        case 4: c->SetFarPlane(in.Wild(0, 1000)); break;
        case 5: c->SetFieldOfView(in.Wild(0, 3.2f)); break;
        default: {
            Matrix34 m = g_matrix34_identity;
            Matrix34::RotateByAngles(m, g_matrix34_identity, in.Range(-0.5f, 0.5f), in.Range(-0.5f, 0.5f),
                                     in.Range(-0.5f, 0.5f), 1.0f);
            m.SetTranslation(in.Range(-5, 5), in.Range(-5, 5), in.Range(-20, 5));
            c->SetMatrix(m);
            break;
        }
        }
    }

    void EditEngine(Input& in)
    {
        const u8 what = in.Byte() % 9;
        Act("edit %u of the engine", what);
        switch (what) {
        case 0:
            m_settings.m_texture_detail = static_cast<i32>(in.Below(5));
            m_engine->SetDisplayState(KVR_DISPLAY_RENDER);
            PinThreads();
            break;
        case 1: m_engine->SetMRMEnabled(in.Bit()); break;
        case 2: m_engine->m_lighting_material_override = Pick<KVR_LightingMaterial>(in, true); break;
        case 3: m_engine->m_ambient_colour = Colour(in); break;
        case 4: m_engine->m_lod_override = static_cast<i32>(in.Below(6)) - 1; break;
        case 5: m_engine->m_team_colour = Colour(in); break;
        case 6: m_engine->m_sprite_colour_scale = in.Range(0, 2); break;
        case 7: g_shatter_face_fraction = in.Range(0, 2.5f); break;
        default:
            m_engine->AddDebugLine(Vector3(in.Range(-10, 10), in.Range(-10, 10), in.Range(0, 50)),
                                   Vector3(in.Range(-10, 10), in.Range(-10, 10), in.Range(0, 50)), Colour(in));
            break;
        }
    }

    // ---- debris and the clock

    void Shatter(Input& in)
    {
        KVR_Instance* i = PickInstance(in);
        if (!i) return;
        const bool effects = in.Bit();
        const int budget = in.Bit() ? -1 : static_cast<int>(in.Below(40));
        Act("instance->Shatter(colour, %d, %d);", effects, budget);
        i->Shatter(Colour(in), effects, budget);
    }

    void SpawnChunks(Input& in)
    {
        KVR_Node* n = Pick<KVR_Node>(in);
        if (!n || !m_engine->m_chunk_manager) return;
        const bool effects = in.Bit();
        const int budget = in.Bit() ? -1 : static_cast<int>(in.Below(40));
        const f32 fraction = in.Range(0, 3);
        Act("chunks->SpawnFromTree(colour, e%d, %g, %d, placement, %d);", IdOf(n), fraction, budget, effects);
        m_engine->m_chunk_manager->SpawnFromTree(Colour(in), n, fraction, budget, Placement(in), effects);
    }

    void DeleteAllChunks(Input& in)
    {
        Act("chunks: delete all / release");
        if (in.Bit())
            m_engine->ReleaseChunksAndTextures();
        else if (m_engine->m_chunk_manager)
            m_engine->m_chunk_manager->DeleteAllChunks();
    }

    void Tick(Input& in)
    {
        const f32 t = (Now() < 0.0f ? 0.0f : Now()) + in.Range(0.0f, 2.0f);
        Act("engine->Tick(%g);", t);
        m_engine->Tick(t);
        if (in.Bit()) m_engine->UpdateFrameRate();
    }

    // ---- deletions

    KVR_DatabaseElement* PickDeletable(Input& in)
    {
        std::vector<KVR_DatabaseElement*> all;
        const u8 pick = in.Byte();
        // From 0xF0 on: the live element touched last, or (pick - 0xF0) before it.
        if (pick >= 0xF0) {
            int skip = pick - 0xF0;
            for (auto it = m_focus.rbegin(); it != m_focus.rend(); ++it)
                if (*it && skip-- == 0) return it->get();
        }
        if (pick & 1)
            for (const auto& e : m_focus)
                if (e) all.push_back(e.get());
        if (all.empty())
            for (KVR_DatabaseElement* e : All<KVR_DatabaseElement>()) all.push_back(e);
        return all.empty() ? nullptr : all[(pick >> 1) % all.size()];
    }

    // Elements bound to each other: a debris chunk's mesh and effect, a level-of-detail
    // control and a level, a sprite and its texture, a channel and its target, a mesh and the
    // lighting material of a group.
    void AddRelated(Input& in, std::vector<KVR_DatabaseElement*>& going)
    {
        switch (in.Below(6)) {
        case 5:
            if (!m_keepers.empty()) {
                Keeper& k = *m_keepers[in.Below(m_keepers.size())];
                going.push_back(k.m_watched.get());
                going.push_back(k.m_owned.get());
            }
            break;
        case 0:
            if (KVR_ChunkManager* chunks = m_engine->m_chunk_manager; chunks && !chunks->m_chunks.empty()) {
                // A chunk with an effect when there is one.
                std::vector<KVR_Chunk*> with;
                for (KVR_Chunk* c : chunks->m_chunks)
                    if (c->m_effect) with.push_back(c);
                KVR_Chunk* c = with.empty() ? chunks->m_chunks.front() : with[in.Below(with.size())];
                going.push_back(c->m_mesh.get());
                going.push_back(c->m_effect.get());
            }
            break;
        case 1:
            if (KVR_LODControlNode* lod = Pick<KVR_LODControlNode>(in)) {
                going.push_back(lod);
                if (!lod->m_levels.empty()) going.push_back(lod->m_levels.front()->m_node.get());
            }
            break;
        case 2:
            if (KVR_Sprite* sprite = Pick<KVR_Sprite>(in)) {
                going.push_back(sprite);
                going.push_back(sprite->m_texture.get());
            }
            break;
        case 3:
            if (KVR_AnimationChannel* c = Pick<KVR_AnimationChannel>(in)) {
                going.push_back(c);
                going.push_back(c->m_target_element.get());
            }
            break;
        default:
            if (KVR_Mesh* m = Pick<KVR_Mesh>(in)) {
                going.push_back(m);
                if (m->m_group_count > 0 && m->m_groups) going.push_back(m->m_groups[0].m_material.get());
            }
            break;
        }
    }

    void Delete(Input& in)
    {
        KVR_DatabaseElement* e = PickDeletable(in);
        if (in.Byte() % 4 == 0) {
            std::vector<KVR_DatabaseElement*> related;
            AddRelated(in, related);
            if (!related.empty()) e = related[in.Below(related.size())];
        }
        if (e) {
            if (Opt().trace) {
                std::string focus;
                for (const auto& f : m_focus) focus += " e" + std::to_string(IdOf(f.get()));
                Trace("//   focus:%s", focus.c_str());
            }
            Act("delete e%d;", IdOf(e));
            delete e;
        }
    }

    void DeleteTogether(Input& in)
    {
        std::vector<KVR_DatabaseElement*> going;
        const size_t n = in.Below(6) + 1;
        for (size_t i = 0; i < n; ++i) going.push_back(PickDeletable(in));
        if (in.Bit()) AddRelated(in, going);
        if (in.Bit()) going.push_back(nullptr);
        std::string ids;
        for (KVR_DatabaseElement* e : going) ids += " e" + std::to_string(IdOf(e));
        Act("KVR_DatabaseElement::DeleteTogether({%s });", ids.c_str());
        KVR_DatabaseElement::DeleteTogether(going);
    }

    void DeleteDatabase(Input& in)
    {
        const bool global = in.Byte() % 8 == 0;
        KVR_Database* db = PickDatabase(in, global);
        if (!db) return;
        Act("delete d%d;", IdOf(db));
        delete db;
    }

    void DeleteList(Input& in)
    {
        KVR_Database* db = PickDatabase(in, true);
        const int list = static_cast<int>(in.Below(KVR_LIST_COUNT));
        if (!db) return;
        Act("d%d->DeleteList(%d);", IdOf(db), list);
        db->DeleteList(list);
    }

    void DeleteInstance(Input& in)
    {
        if (m_instances.empty()) return;
        const size_t i = in.Below(m_instances.size());
        Act("delete instance %zu;", i);
        m_instances.erase(m_instances.begin() + static_cast<long>(i));
    }

    void DeleteFont(Input& in)
    {
        const u8 what = in.Byte();
        if (what & 1) {
            if (m_bitmap_fonts.empty()) return;
            Act("delete bitmap font;");
            m_bitmap_fonts.erase(m_bitmap_fonts.begin() + static_cast<long>(in.Below(m_bitmap_fonts.size())));
            return;
        }
        if (m_fonts.empty()) return;
        Act("delete 3D font;");
        m_fonts.erase(m_fonts.begin() + static_cast<long>(in.Below(m_fonts.size())));
    }

    // ---- copies

    size_t CopyCount() const
    {
        return m_texture_copies.size() + m_texture_material_copies.size() + m_sprite_ref_copies.size() +
            m_material_copies.size() + m_element_copies.size() + m_mesh_copies.size() + m_level_copies.size() +
            m_binding_copies.size() + m_list_copies.size() + m_group_copies.size() + m_sprite_copies.size() +
            m_node_copies.size();
    }

    // A copy of a reference, kept beyond its original: of references bound to a holder (a
    // sprite's texture, a group's material, a channel's target, a device's, a chunk's mesh and
    // effect, a texture animation's mesh), and of plain ones.
    void CopyReference(Input& in)
    {
        if (CopyCount() >= kMostCopies) return;
        const u8 what = in.Byte() % 9;
        Act("copy %u of a reference", what);
        switch (what) {
        case 0:
            if (KVR_Sprite* s = Pick<KVR_Sprite>(in); s) {
                m_texture_copies.emplace_back(s->m_texture);
                Touch(s);
                Touch(s->m_texture);
            }
            break;
        case 1:
            if (KVR_Mesh* m = Pick<KVR_Mesh>(in); m && m->m_group_count > 0 && m->m_groups)
                m_material_copies.emplace_back(m->m_groups[in.Below(static_cast<size_t>(m->m_group_count))].m_material);
            break;
        case 2:
            if (KVR_AnimationChannel* c = Pick<KVR_AnimationChannel>(in); c) {
                m_element_copies.emplace_back(c->m_target_element);
                Touch(c);
                Touch(c->m_target_element);
            }
            break;
        case 3:
            if (KVR_Device* d = Device(); d) {
                m_texture_copies.emplace_back(d->m_texture);
                m_texture_material_copies.emplace_back(d->m_texture_material);
                m_sprite_ref_copies.emplace_back(d->m_cursor_sprite);
            }
            break;
        case 4:
            if (KVR_ChunkManager* chunks = m_engine->m_chunk_manager; chunks && !chunks->m_chunks.empty()) {
                auto it = chunks->m_chunks.begin();
                std::advance(it, static_cast<long>(in.Below(chunks->m_chunks.size())));
                m_mesh_copies.emplace_back((*it)->m_mesh);
                m_node_copies.emplace_back((*it)->m_effect);
            }
            break;
        case 5:
            if (!g_texture_animation_bindings.empty()) {
                auto it = g_texture_animation_bindings.begin();
                std::advance(it, static_cast<long>(in.Below(g_texture_animation_bindings.size())));
                m_binding_copies.push_back(*it);
            }
            break;
        case 6:
            if (KVR_Mesh* m = Pick<KVR_Mesh>(in)) {
                m_texture_copies.emplace_back(m->m_texture);
                m_texture_material_copies.emplace_back(m->m_texture_material);
            }
            break;
        case 7:
            if (KVR_SpriteNode* s = Pick<KVR_SpriteNode>(in)) m_element_copies.emplace_back(s->m_definition.get());
            break;
        default: m_element_copies.emplace_back(m_engine->m_camera.get()); break;
        }
    }

    // A copy of an object that holds references: a level-of-detail level, a sprite's list of
    // animations, a mesh group, a sprite instance.
    void CopyHolder(Input& in)
    {
        if (CopyCount() >= kMostCopies) return;
        const u8 what = in.Byte() % 4;
        Act("copy %u of a holder", what);
        switch (what) {
        case 0:
            if (KVR_LODControlNode* lod = Pick<KVR_LODControlNode>(in); lod && !lod->m_levels.empty()) {
                auto it = lod->m_levels.begin();
                std::advance(it, static_cast<long>(in.Below(lod->m_levels.size())));
                m_level_copies.push_back(**it);
                Touch(lod);
                Touch((*it)->m_node);
            }
            break;
        case 1:
            if (KVR_Sprite* s = Pick<KVR_Sprite>(in)) m_list_copies.push_back(s->m_animations);
            break;
        case 2:
            if (KVR_Mesh* m = Pick<KVR_Mesh>(in); m && m->m_group_count > 0 && m->m_groups) {
                m_group_copies.emplace_back();
                KVR_VertexLighting_Group& g = m->m_groups[in.Below(static_cast<size_t>(m->m_group_count))];
                m_group_copies.back() = g;
                Touch(m);
                Touch(g.m_material);
            }
            break;
        default:
            if (!m_sprite_copies.empty() && in.Bit()) {
                KVR_SpriteInstance copy = m_sprite_copies.front();
                m_sprite_copies.push_back(copy);
            } else if (KVR_Sprite* s = Pick<KVR_Sprite>(in)) {
                m_sprite_copies.emplace_back(s);
            }
            break;
        }
    }

    void DropAllCopies()
    {
        m_texture_copies.clear();
        m_texture_material_copies.clear();
        m_sprite_ref_copies.clear();
        m_material_copies.clear();
        m_element_copies.clear();
        m_mesh_copies.clear();
        m_node_copies.clear();
        m_level_copies.clear();
        m_binding_copies.clear();
        m_list_copies.clear();
        m_group_copies.clear();
        m_sprite_copies.clear();
    }

    void DropCopies(Input& in)
    {
        Act("copies dropped");
        switch (in.Below(4)) {
        case 0: DropAllCopies(); break;
        case 1:
            if (!m_texture_copies.empty()) m_texture_copies.pop_front();
            if (!m_element_copies.empty()) m_element_copies.pop_back();
            break;
        case 2:
            if (!m_level_copies.empty()) m_level_copies.pop_front();
            if (!m_group_copies.empty()) m_group_copies.pop_front();
            break;
        default:
            if (!m_sprite_copies.empty()) m_sprite_copies.pop_front();
            if (!m_list_copies.empty()) m_list_copies.pop_front();
            break;
        }
    }

    // ---- frames

    u64 Hash(const std::vector<u32>& pixels)
    {
        u64 h = 1469598103934665603ull;
        for (u32 p : pixels) {
            h ^= p;
            h *= 1099511628211ull;
        }
        return h;
    }

    void Frame(Input& in)
    {
        KVR_Device* d = m_engine->SelectDevice(0);
        if (!d) return;
        // A face of no area, which the decoder's meshes and welds make, is reported (once per
        // group) when the depth sorter's keys are made: the caller's mistake, asserted.
        Misuse misuse(DegenerateFaces() ? "Source\\KVR_VertexLightingGroup" : nullptr);
        // A sprite made without a texture, drawn in 3D (itself, a copy, a sprite node's or a
        // particle's), is the caller's mistake, asserted; one whose texture went is quiet.
        Misuse textureless(AnyNeverTextured() ? "Source\\KVR_SpriteDraw" : nullptr);
        KVR_Camera* camera = m_engine->m_camera;
        Act("frame on the %s device, camera e%d", d->GetDeviceType() == 1 ? "DirectX 7" : "software", IdOf(camera));
        const KVR_ScreenRect all{0.0f, 0.0f, d->m_width, d->m_height};
        d->DrawRectangle(&all, &KVR_Colour::Black);
        d->ClearZBuffer(&all);
        d->BeginScene(camera);
        const u8 parts = in.Byte();
        for (KVR_Light* light : All<KVR_Light>())
            if (in.Bit()) {
                Matrix34 world;
                light->GetWorldMatrix(world);
                m_engine->AddLight(light, &light->m_colour, &world);
            }
        for (auto& i : m_instances) i->Render(camera);
        if (parts & 1)
            if (KVR_Database* db = PickDatabase(in)) db->DrawElement(Placement(in));
        if (camera && (parts & 2))
            for (KVR_Sprite* s : All<KVR_Sprite>()) {
                switch (in.Below(5)) {
                case 0:
                    s->DrawBillboard(*camera, Vector3(in.Range(-8, 8), in.Range(-6, 6), in.Range(5, 40)), 1.5f);
                    break;
                case 1:
                    s->Draw(static_cast<int>(in.Below(640)), static_cast<int>(in.Below(480)), in.Range(0, 1));
                    break;
                case 2:
                    s->DrawBeam(Vector3(in.Range(-8, 8), -5, 10), Vector3(in.Range(-8, 8), 5, 30), 1.0f, 2.0f);
                    break;
                case 3: {
                    const f32 z = in.Wild(10, 20);
                    const Vector3 corners[4] = {{-2, -2, 15}, {2, -2, 15}, {2, 2, z}, {-2, 2, 15}};
                    s->DrawQuad3D(*camera, corners);
                    break;
                }
                default: s->DrawSized(Vector3(in.Range(0, 600), in.Range(0, 440), 0.5f), 40, 30); break;
                }
            }
        if (camera && (parts & 4))
            for (KVR_SpriteInstance& s : m_sprite_copies)
                if (s.m_sprite) s.DrawBillboard(*camera, Vector3(0, 0, 20), 2.0f);
        if (parts & 8)
            for (auto& f : m_fonts) {
                Matrix34 at = Placement(in);
                f->Print(at, Colour(in), in.Bit() ? KVR_FONT3D_DRAW : KVR_FONT3D_LAYOUT, "AT(%d)", 7);
            }
        if (parts & 16)
            for (auto& f : m_bitmap_fonts) f->Print(Vector2(in.Range(0, 600), in.Range(0, 460)), "AT %d", 3);
        if (parts & 32)
            for (KVR_TextSequence* t : All<KVR_TextSequence>()) t->Update(Placement(in));
        if (parts & 64) m_engine->DrawDebugLines();
        d->FinishFrame(in.Bit());
        d->EndScene();
        if (parts & 128) d->DrawCursor();
        d->RefreshDisplay();
        if (d->GetDeviceType() == 1) ++m_dx7_frames;
        Picture();
    }

    void Picture()
    {
        const dx::PresentedPicture p = dx::LastPresented();
        const u64 h = Hash(p.pixels) ^ (static_cast<u64>(p.width) << 48) ^ (static_cast<u64>(p.height) << 32);
        const size_t k = m_picture_count++;
        if (Opt().trace) {
            const long drawn =
                std::count_if(p.pixels.begin(), p.pixels.end(), [](u32 px) { return (px & 0xFFFFFF) != 0; });
            Trace("//   picture %zu: %d x %d, %ld pixels not black, hash %016llx", k, p.width, p.height, drawn,
                  static_cast<unsigned long long>(h));
        }
        if (m_pictures) m_pictures->push_back(h);
        if (m_compare) {
            if (k >= m_compare->size()) Fail("frame %zu was not drawn at one raster thread", k);
            if ((*m_compare)[k] != h)
                Fail("frame %zu is not the same at one raster thread and %d (%d x %d)", k, m_threads, p.width,
                     p.height);
        }
    }

    void SwitchDevice(Input& in)
    {
        const u8 what = in.Byte() % 4;
        Act("device: %u", what);
        switch (what) {
        case 0: MakeDevice(KVR_DEVICE_DIRECTX7, in.Bit()); break;
        case 1: MakeDevice(KVR_DEVICE_SOFTWARE, in.Bit()); break;
        case 2: m_engine->DestroyDevice(0); break;
        default:
            m_engine->EvictAllTextures(in.Bit(), in.Bit());
            if (in.Bit()) m_engine->ReloadTextureInfo();
            break;
        }
    }

    // A live mesh has a face without a centre.
    bool DegenerateFaces() const
    {
        for (KVR_Mesh* m : All<KVR_Mesh>())
            for (i32 g = 0; g < m->m_group_count && m->m_groups; ++g)
                for (u32 f = 0; f < m->m_groups[g].m_face_count; ++f)
                    if (std::isnan(m->m_groups[g].m_faces[f].centre.z)) return true;
        return false;
    }

    void Cursor(Input& in)
    {
        KVR_Device* d = Device();
        if (!d) return;
        KVR_Sprite* s = Pick<KVR_Sprite>(in, true);
        Act("device->SetCursor(e%d);", IdOf(s));
        d->SetCursor(s, in.Bit());
        d->SetCursorPosition(static_cast<i32>(in.Below(200)), static_cast<i32>(in.Below(200)));
        if (in.Bit()) d->DrawCursor();
    }

    // ---- textures

    void LockTexture(Input& in)
    {
        KVR_Texture* t = Pick<KVR_Texture>(in);
        if (!t || t->m_locked_pixels) return;
        KVR_DeviceTexture* dt = t->GetDeviceTexture(0);
        if (!dt) return;
        const i32 levels = std::max(1, t->m_device_levels[0]);
        const i32 level = static_cast<i32>(in.Below(static_cast<size_t>(levels)));
        const i32 w = t->m_device_width[0] >> level, h = t->m_device_height[0] >> level;
        if (w < 1 || h < 1) return;
        // Only the devices' own textures lock parts; the software device asserts the area.
        const bool memory = dynamic_cast<KVR_MemoryDeviceTexture*>(dt) != nullptr;
        const bool part = !memory && in.Bit();
        dx::RECT area{static_cast<i32>(in.Below(static_cast<size_t>(w))),
                      static_cast<i32>(in.Below(static_cast<size_t>(h))), 0, 0};
        area.right = area.left + 1 + static_cast<i32>(in.Below(static_cast<size_t>(w - area.left)));
        area.bottom = area.top + 1 + static_cast<i32>(in.Below(static_cast<size_t>(h - area.top)));
        Act("e%d->Lock(0, &pitch, %s{%d,%d,%d,%d}, %d);", IdOf(t), part ? "" : "NULL ", area.left, area.top, area.right,
            area.bottom, level);
        u32 pitch = 0;
        u8* p = nullptr;
        {
            Misuse misuse(part && dynamic_cast<KVR_TextureSoftware*>(dt) ? "Source\\KVR_TextureSoftware" : nullptr);
            p = t->Lock(0, &pitch, part ? &area : nullptr, level);
        }
        if (!p) return;
        const u8 argb[4] = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
        const i32 pw = part ? area.right - area.left : w, ph = part ? area.bottom - area.top : h;
        const i32 x = static_cast<i32>(in.Below(static_cast<size_t>(pw))),
                  y = static_cast<i32>(in.Below(static_cast<size_t>(ph)));
        t->SetPixel(0, x, y, argb);
        u8 back[4];
        t->GetPixel(0, x, y, back);
        u8 corner[4] = {};
        t->GetPixel(0, 0, 0, corner);
        t->Unlock(0);
        if (!part) return;
        // The part's first texel is the level's texel at the part's corner.
        u8* whole = t->Lock(0, &pitch, nullptr, level);
        if (!whole) return;
        u8 atCorner[4] = {};
        t->GetPixel(0, area.left, area.top, atCorner);
        t->Unlock(0);
        if (std::memcmp(corner, atCorner, 4) != 0)
            Fail("texel (0, 0) of a locked part {%d, %d, %d, %d} of level %d is not texel (%d, %d) of the level",
                 area.left, area.top, area.right, area.bottom, level, area.left, area.top);
    }

    void ResizeTexture(Input& in)
    {
        KVR_Texture* t = Pick<KVR_Texture>(in);
        if (!t || t->m_locked_pixels) return;
        const i32 w = 1 << in.Below(7), h = 1 << in.Below(7);
        Act("e%d->Resize(0, %d, %d);", IdOf(t), w, h);
        t->Resize(0, w, h);
    }

    void TextureService(Input& in)
    {
        KVR_Texture* t = Pick<KVR_Texture>(in);
        if (!t || t->m_locked_pixels) return;
        const u8 what = in.Byte() % 7;
        Act("texture service %u on e%d", what, IdOf(t));
        switch (what) {
        case 0: {
            const KVR_Colour c = Colour(in);
            t->Fill(0, &c);
            break;
        }
        case 1:
            if (KVR_Texture* source = Pick<KVR_Texture>(in); source && !source->m_locked_pixels)
                t->CopyFrom(source, 0, 0);
            break;
        case 2: t->ReleaseDeviceTexture(0); break;
        case 3: t->ReadMipmapInfo(); break;
        case 4: {
            const KVR_Colour c = Colour(in);
            t->SetColourKey(in.Bit() ? &c : nullptr);
            t->ApplyColourKeyToHead(0);
            break;
        }
        case 5: t->EnsureDeviceTexture(0); break;
        default: {
            const std::string bmp = "shot.bmp";
            t->SaveBMP(bmp.c_str());
            break;
        }
        }
    }

    // ---- saves and reads

    // Writes db (with root, or all its trees); true when it was written with nothing said.
    bool Write(KVR_Database* db, KVR_Node* root, const std::string& path, std::vector<u8>& bytes, bool& said)
    {
        const u64 errors = g_messages.errors, warnings = g_messages.warnings;
        KVR_BinaryFileStream out;
        if (out.OpenWrite(path.c_str()) != 0) return false;
        const int result = out.WriteDatabase(db, root);
        out.Close();
        said = g_messages.errors != errors || g_messages.warnings != warnings;
        if (result != 0 || out.m_failed) return false;
        bytes = kvr_fuzz::FileBytes(path);
        return true;
    }

    void Save(Input& in)
    {
        KVR_Database* db = PickDatabase(in);
        if (!db) return;
        KVR_Node* root = nullptr;
        switch (in.Below(3)) {
        case 0: root = db->m_root; break;
        case 1: {
            std::vector<KVR_Node*> nodes;
            for (KVR_Node* n : All<KVR_Node>())
                if (n->m_database == db) nodes.push_back(n);
            if (!nodes.empty()) root = nodes[in.Below(nodes.size())];
            break;
        }
        default: break;
        }
        const std::string path = SavePath(static_cast<int>(in.Below(kSaveSlots)));
        Act("KVR_BinaryFileStream s; s.OpenWrite(\"%s\"); s.WriteDatabase(d%d, e%d); s.Close();", path.c_str(),
            IdOf(db), IdOf(root));
        std::vector<u8> first;
        bool said = false;
        if (!Write(db, root, path, first, said) || said) return;
        const bool withRoot = root != nullptr;
        // What was written silently reads back and writes the same bytes.
        KVR_BinaryFileStream again;
        if (again.OpenMemory(first.data(), first.size(), "readback") != 0) Fail("cannot open the written bytes");
        KVR_Database* back = again.ReadDatabase(1.0f, "readback");
        again.Close();
        if (!back) Fail("a save that said nothing does not read back (d%d, root e%d)", IdOf(db), IdOf(root));
        Register(back);
        std::vector<u8> second;
        bool saidAgain = false;
        if (!Write(back, withRoot ? back->m_root : nullptr, "VXO/again.vxo", second, saidAgain))
            Fail("a save read back does not save again (d%d, root e%d)", IdOf(db), IdOf(root));
        if (saidAgain || second != first) {
            if (Opt().trace) {
                // Beside the run folder, which goes at exit.
                const std::string kept = std::filesystem::temp_directory_path().string() + "/kvr-sequence-resave-";
                kvr_fuzz::WriteFile(kept + "first.vxo", std::string(first.begin(), first.end()));
                kvr_fuzz::WriteFile(kept + "second.vxo", std::string(second.begin(), second.end()));
                Trace("//   both saves kept as %sfirst.vxo and %ssecond.vxo", kept.c_str(), kept.c_str());
            }
            size_t at = 0;
            while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
            Fail("a save that said nothing reads back as another (d%d, root e%d): %zu and %zu bytes, first "
                 "difference at %zu%s",
                 IdOf(db), IdOf(root), first.size(), second.size(), at, saidAgain ? "; the second save warned" : "");
        }
        if (in.Bit()) delete back;
    }

    void Load(Input& in)
    {
        if (m_databases.size() >= kMostDatabases || Full()) return;
        static const char* const kFiles[] = {"model", "glyphs", "save0", "save1", "save2", "nosuch"};
        const char* name = kFiles[in.Below(6)];
        Act("engine->LoadObject(\"%s\", scale);", name);
        KVR_Database* db = in.Bit() ? m_engine->LoadObject(name, in.Range(0.5f, 2.0f))
                                    : m_engine->LoadAddonObject(name, in.Range(0.5f, 2.0f));
        if (db) Register(db);
    }

    // ---- state

    int m_threads;
    Op m_current = kOpCount;
    bool m_acted = false;
    KVR_EngineSettings m_settings;
    KVR_GraphicsEngine* m_engine = nullptr;
    KVR_DisplayDevice* m_adapter = nullptr;
    int m_next_id = 0;
    std::vector<Known<KVR_DatabaseElement>> m_elements;
    std::deque<KVR_Ref<KVR_DatabaseElement>> m_focus;
    std::vector<Known<KVR_Database>> m_databases;
    std::vector<Known<KVR_TextSequence>> m_sequences;
    std::set<const void*> m_known;
    std::set<const void*> m_known_databases;
    std::vector<std::unique_ptr<KVR_Instance>> m_instances;
    std::vector<std::unique_ptr<KVR_Font3D>> m_fonts;
    std::vector<std::unique_ptr<KVR_Font>> m_bitmap_fonts;
    std::vector<std::unique_ptr<Keeper>> m_keepers;
    bool m_instances_after = false;
    bool m_fonts_after = false;
    KVR_Colour m_spare_colour;

    std::list<KVR_Ref<KVR_Texture>> m_texture_copies;
    std::list<KVR_Ref<KVR_TextureMaterial>> m_texture_material_copies;
    std::list<KVR_Ref<KVR_Sprite>> m_sprite_ref_copies;
    std::list<KVR_Ref<KVR_Sprite>> m_textureless;
    std::list<KVR_Ref<KVR_LightingMaterial>> m_material_copies;
    std::list<KVR_Ref<KVR_DatabaseElement>> m_element_copies;
    std::list<KVR_Ref<KVR_Mesh>> m_mesh_copies;
    std::list<KVR_Ref<KVR_Node>> m_node_copies;
    std::list<KVR_LODLevel> m_level_copies;
    std::list<KVR_TextureAnimationBinding> m_binding_copies;
    std::list<KVR_RefList<KVR_AnimationChannel>> m_list_copies;
    std::list<KVR_VertexLighting_Group> m_group_copies;
    std::list<KVR_SpriteInstance> m_sprite_copies;

    std::vector<u64>* m_pictures = nullptr;
    const std::vector<u64>* m_compare = nullptr;
    size_t m_picture_count = 0;
    size_t m_dx7_frames = 0;
};

// Into the file KVR_SEQUENCE_COUNTS names ("-": standard error): a title line, then each
// operation with how often it did something.
void PrintCounts()
{
    const char* path = std::getenv("KVR_SEQUENCE_COUNTS");
    FILE* out = path && std::strcmp(path, "-") != 0 ? std::fopen(path, "w") : stderr;
    if (!out) return;
    std::fprintf(out, "sequence operations done:\n");
    for (int i = 0; i < kOpCount; ++i)
        std::fprintf(out, "%-22s %llu\n", kOpNames[i], static_cast<unsigned long long>(g_op_counts[i]));
    if (out != stderr) std::fclose(out);
}

// ------------------------------------------------------------------------- seeds

// Inputs written operation by operation.
class Program {
public:
    explicit Program(u8 options) { m_bytes.push_back(options); }

    // The operation with arguments from a fixed sequence of its own.
    Program& Add(Op op, u32 variant = 0, std::initializer_list<u8> first = {})
    {
        std::vector<u8> args(first);
        u32 state = 2654435761u * (static_cast<u32>(op) + 1) + 40503u * variant + 17u;
        while (args.size() < 48) {
            state = state * 1664525u + 1013904223u;
            args.push_back(static_cast<u8>(state >> 24));
        }
        m_bytes.push_back(static_cast<u8>(op));
        m_bytes.push_back(static_cast<u8>(args.size()));
        m_bytes.insert(m_bytes.end(), args.begin(), args.end());
        return *this;
    }

    // Something of every kind, a tick and a frame.
    Program& Scene(u32 variant)
    {
        Add(kNewDatabase, variant).Add(kNewTexture, variant, {1, 0, 0, 1, 1}).Add(kNewTexture, variant + 1);
        Add(kNewLightingMaterial, variant).Add(kNewTextureMaterial, variant);
        for (u32 k = 0; k < 3; ++k) Add(kNewMesh, variant + k);
        Add(kNewNode, variant).Add(kNewLight, variant, {0, 0, 0, 0}).Add(kNewLight, variant + 1);
        Add(kNewCamera, variant).Add(kNewLODControl, variant, {0, 0, 0, 1, 3});
        Add(kNewChannel, variant, {3, 0, 0}).Add(kNewChannel, variant + 1, {3, 0, 1}).Add(kNewChannel, variant + 2);
        Add(kNewSprite, variant).Add(kNewSprite, variant + 1).Add(kNewSpriteNodeData, variant);
        Add(kNewSpriteNode, variant).Add(kNewEmitterDefinition, variant).Add(kNewEmitter, variant, {0, 0, 0, 0, 1});
        Add(kLoadSpriteTable, variant).Add(kNewTextureAnimation, variant);
        Add(kNewInstance, variant, {0, 0, 1}).Add(kNewInstance, variant + 1, {0, 1, 0});
        Add(kNewFont3D, variant).Add(kNewTextSequence, variant, {0, 0, 0, 1}).Add(kNewBitmapFont, variant);
        Add(kNewKeeper, variant);
        Add(kTick, variant).Add(kFrame, variant, {0xFF});
        return *this;
    }

    const std::vector<u8>& Bytes() const { return m_bytes; }

private:
    std::vector<u8> m_bytes;
};

void WriteSeeds(const char* folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto write = [folder](const std::string& name, const Program& p) {
        const std::vector<u8>& b = p.Bytes();
        if (!kvr_fuzz::WriteFile(std::string(folder) + "/" + name, std::string(b.begin(), b.end()))) {
            std::fprintf(stderr, "sequence fuzz: cannot write %s/%s\n", folder, name.c_str());
            std::exit(1);
        }
    };
    // Options: 0x40 the software device first; threads 2 + options % 6; detail (options >> 3) % 5.
    // One input per operation, on a scene of everything, on either device, then every
    // operation in turn.
    for (int op = 0; op < kOpCount; ++op) {
        const u8 options = static_cast<u8>((op & 1 ? 0x40 : 0) | (op % 6) | ((op % 5) << 3));
        Program p(options);
        p.Scene(static_cast<u32>(op));
        for (u32 k = 0; k < 4; ++k) p.Add(static_cast<Op>(op), k);
        p.Add(kTick, 9).Add(kFrame, 9, {0xFF}).Add(kSave, 9, {0, 0});
        write(std::string(kOpNames[op]), p);
    }
    for (u8 device : {0x00, 0x40}) {
        Program p(static_cast<u8>(device | 0x23));
        p.Scene(100);
        for (int op = 0; op < kOpCount; ++op) p.Add(static_cast<Op>(op), 100 + static_cast<u32>(op));
        p.Add(kFrame, 101, {0xFF});
        write(device ? "all-software" : "all-dx7", p);
    }
    // What is bound together, deleted one after the other or together: a deletion's pick 0xF1 is
    // the thing touched last but one, 0xF0 the last.
    struct Focused {
        const char* name;
        Op op;
        std::initializer_list<u8> args;
        bool together;
    };
    // Picks of 0xF0 name what was made last: a level-of-detail control with two levels (database
    // 2, the scene's, no new database, no parent, "geometry", two levels there without a
    // material, built), a
    // node with a channel on its matrix, a lighting material with a mesh whose groups use it.
    const u8 kLast = 0xF0;
    const Focused focused[] = {
        {"copy-of-a-sprite-texture", kCopyReference, {0, kLast}, false},
        {"copy-of-a-channel-target", kCopyReference, {2, kLast}, false},
        {"copy-of-a-level", kCopyHolder, {0, kLast, 0}, false},
        {"copy-of-a-group", kCopyHolder, {2, kLast, 0}, false},
        {"keeper", kNewKeeper, {kLast, 1, 0}, true},
        {"keeper-other-database", kNewKeeper, {kLast, 0, 0, 0}, true},
        {"keeper-database", kNewKeeper, {kLast, 1, 0}, false},
    };
    for (const Focused& f : focused) {
        Program p(0x03);
        p.Scene(300);
        p.Add(kNewLODControl, 300, {2, 1, 7, 1, 2, 1, 0, 100, 100, 7, 1, 3, 100, 100, 7, 1});
        p.Add(kNewNode, 300, {2, 1, 7, 0, 1}).Add(kNewChannel, 300, {2, 0, 0, kLast, 1, 0, 0, 0, 0});
        p.Add(kNewSprite, 300, {2, 1, 0, kLast});
        p.Add(kNewLightingMaterial, 300, {2, 1, 0, 1});
        p.Add(kNewMesh, 300, {2, 1, 7, 1, 0, 3, 3, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kLast});
        p.Add(f.op, 300, f.args);
        if (f.together)
            p.Add(kDeleteTogether, 301, {1, 0xF0, 0xF1, 0, 0});
        else if (f.op == kNewKeeper)
            p.Add(kDeleteDatabase, 301, {1, 0xF0});
        else
            p.Add(kDelete, 301, {0xF1, 1}).Add(kDelete, 302, {0xF0, 1});
        p.Add(kTick, 303).Add(kFrame, 304, {0xFF});
        write(f.name, p);
    }
    // A texture moved into the node list of its database, which is then saved.
    Program moved(0x00);
    moved.Scene(400).Add(kNewTexture, 400, {0, 2, 1, 3, 0, 0, 2, 2}).Add(kMoveElement, 400, {kLast, kLast, 1});
    moved.Add(kSave, 400, {kLast, 2, 0}).Add(kFrame, 401, {0xFF});
    write("non-node-in-the-node-list", moved);
    // Debris with effects at texture detail 4, deleted with their mesh.
    Program chunks(static_cast<u8>(4 << 3));
    chunks.Scene(200).Add(kShatter, 200, {0, 1, 1}).Add(kSpawnChunks, 201, {0, 1, 1});
    chunks.Add(kFrame, 202, {0xFF}).Add(kDeleteTogether, 203).Add(kTick, 204).Add(kFrame, 205, {0xFF});
    write("chunks-with-effects", chunks);
}

}  // namespace

// The run folder: "kvr-sequence-PID" in memory where the system has one, the current folder
// while the process runs. A run that ends in a crash cannot remove its own, so the folders of
// processes that are gone are removed first.
bool EnterRunFolder()
{
    namespace fs = std::filesystem;
    const fs::path base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(base, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("kvr-sequence-", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 13, nullptr, 10);
        if (pid > 0 && !fs::exists("/proc/" + std::to_string(pid))) fs::remove_all(e.path(), ec);
    }
    static const fs::path folder = base / ("kvr-sequence-" + std::to_string(getpid()));
    for (const char* sub : {"Sprites", "Textures/RGB", "Textures/Index8", "VXO/Software", "addon"})
        fs::create_directories(folder / sub, ec);
    if (ec || chdir(folder.c_str()) != 0) return false;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    return true;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (const char* seeds = std::getenv("KVR_SEQUENCE_SEEDS")) {
        WriteSeeds(seeds);
        std::exit(0);
    }
    if (!EnterRunFolder() || !kvr_sequence::WriteContent()) {
        std::fprintf(stderr, "sequence fuzz: the run folder could not be made\n");
        std::exit(1);
    }
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
        return win::DefWindowProcA(h, m, w, l);
    };
    wc.lpszClassName = "SequenceFuzz";
    win::RegisterClassA(&wc);
    if (Opt().counts) std::atexit(PrintCounts);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const u8 options = data[0];
    const char* pinned = std::getenv("KVR_SEQUENCE_THREADS");
    const int threads = pinned ? std::max(1, std::atoi(pinned)) : 2 + options % 6;
    const bool software = (options & 0x40) != 0;
    const int detail = (options >> 3) % 5;
    std::vector<u64> pictures;
    bool dx7 = false;
    {
        Session one(software, detail, 1);
        Input in(data, size);
        one.Run(in, &pictures, nullptr);
        dx7 = one.DrewOnDirectX7();
    }
    // The run again with several threads, when the DirectX 7 device drew a frame.
    if (dx7) {
        Session several(software, detail, threads);
        Input in(data, size);
        several.Run(in, nullptr, &pictures);
    }
    return 0;
}
