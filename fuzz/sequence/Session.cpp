// The run of an input and the registry of what lives.
#include "Session.h"

namespace kvr_sequence {

Session::Session(bool software, int detail, int threads, int cards) : m_threads(threads)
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
    dx::SetAdaptersForTesting(Adapters(cards));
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
    // Our own card draws windowed at both depths; other cards as the engine found them.
    if (cards == 0) {
        m_adapter->m_3d_16 = 1;
        m_adapter->m_3d_32 = 1;
    }
    m_engine->m_mrm_component = &SimplificationComponent();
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
    Trace("// session: %s device, texture detail %d, %d raster threads, cards %d", software ? "software" : "DirectX 7",
          detail, threads, cards);
}

Session::~Session()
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

void Session::Run(Input& in, std::vector<u64>* pictures, const std::vector<u64>* compare)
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
        CheckDeviceTextures();
    }
    if (compare && m_picture_count != compare->size())
        Fail("%zu frames at one raster thread, %zu at %d", compare->size(), m_picture_count, m_threads);
    m_instances_after = in.Byte() & 1;
    m_fonts_after = in.Byte() & 1;
}

// A card the engine knows to draw windowed at 16 and 32 bits, so that starting the engine
// makes no trial devices, on a desktop no larger than the software device's mode.
dx::AdapterInfo Session::Adapter()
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

// What the last operations made or used: deletions pick from it half the time, so that
// what is bound together is often deleted together or one after the other.
void Session::Touch(KVR_DatabaseElement* e)
{
    if (!e) return;
    m_focus.emplace_back(e);
    if (m_focus.size() > 8) m_focus.pop_front();
}

void Session::Register(KVR_DatabaseElement* e)
{
    if (!e || m_known.count(e)) return;
    Touch(e);
    m_known.insert(e);
    m_elements.push_back({KVR_Ref<KVR_DatabaseElement>(e), NextId()});
    Trace("//   e%d = %s \"%s\"", m_elements.back().id, TypeName(e), e->m_name);
}

void Session::Register(KVR_Database* db)
{
    if (!db || m_known_databases.count(db)) return;
    m_known_databases.insert(db);
    m_databases.push_back({KVR_Ref<KVR_Database>(db), NextId()});
    Trace("//   d%d = database \"%s\"", m_databases.back().id, db->m_name);
}

// Drops what went, then finds what the engine made meanwhile (read files, sprite
// tables, debris effects, fonts' databases).
void Session::Sync()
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

const char* Session::TypeName(KVR_DatabaseElement* e)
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

int Session::IdOf(const void* p) const
{
    for (const auto& e : m_elements)
        if (e.ref.get() == p) return e.id;
    for (const auto& d : m_databases)
        if (d.ref.get() == p) return d.id;
    return 0;
}

// A pick from 0xF0 on is the database of the element touched last.
KVR_Database* Session::PickDatabase(Input& in, bool globalToo)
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
KVR_Database* Session::GlobalOrNew(Input& in)
{
    KVR_Database* db = in.Bit() ? Global() : nullptr;
    return db ? db : DatabaseForNew(in);
}

KVR_Database* Session::DatabaseForNew(Input& in)
{
    KVR_Database* db = PickDatabase(in);
    if (!db || (m_databases.size() < kMostDatabases && in.Byte() % 6 == 0)) {
        db = new KVR_Database(Name(in));
        Register(db);
    }
    return db;
}

Matrix34 Session::Placement(Input& in, bool wild)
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

int Session::Depth(const KVR_Node* n)
{
    int d = 0;
    for (; n; n = n->m_parent) ++d;
    return d;
}

int Session::SubtreeHeight(const KVR_Node* n)
{
    int h = 0;
    for (const KVR_Node* c = n->m_first_child; c; c = c->m_next_sibling) h = std::max(h, SubtreeHeight(c));
    return h + 1;
}

// A parent for a new node: one of any database, or none.
KVR_Node* Session::Parent(Input& in)
{
    KVR_Node* p = Pick<KVR_Node>(in, true);
    if (p && Depth(p) >= kMostDepth) return nullptr;
    return p;
}

void Session::FitCamera(KVR_Camera* camera)
{
    KVR_Device* d = Device();
    const float viewport[4] = {0.0f, 0.0f, d ? d->m_width : 640.0f, d ? d->m_height : 480.0f};
    camera->SetViewport(viewport);
}

// Every DirectX 7 device rasterizes on the session's thread count.
void Session::PinThreads()
{
    auto* d = dynamic_cast<KVR_DeviceDirectX7*>(Device());
    if (d && d->m_d3d_device) d->m_d3d_device->Rasterizer().SetThreadCount(m_threads);
}

void Session::MakeDevice(i32 type, bool throughSettings)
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

bool Session::UsableOnSprite(const KVR_AnimationChannel* c)
{
    return c->m_target_object || (c->m_value_type & KVR_CHANNEL_FLOAT);
}

bool Session::UsableOnDefinition(const KVR_AnimationChannel* c)
{
    return c->m_target_object || (c->m_value_type & (KVR_CHANNEL_BOOL | KVR_CHANNEL_COLOUR));
}

KVR_AnimationChannel* Session::PickChannel(Input& in, bool (*usable)(const KVR_AnimationChannel*))
{
    std::vector<KVR_AnimationChannel*> all;
    for (KVR_AnimationChannel* c : All<KVR_AnimationChannel>())
        if (usable(c)) all.push_back(c);
    const size_t pick = in.Byte();
    return all.empty() ? nullptr : all[pick % all.size()];
}

// The operation does something: counted (in the first run) and traced.
void Session::Act(const char* format, ...)
{
    if (!m_acted && !m_compare) ++g_op_counts[m_current];
    m_acted = true;
    if (!Opt().trace) return;
    va_list args;
    va_start(args, format);
    FuzzTraceLine(format, args);
    va_end(args);
}

void Session::Do(Op op, Input& in)
{
    switch (op) {
#define KVR_SEQUENCE_CASE(name)                                                                                        \
    case k##name: name(in); break;
        KVR_SEQUENCE_OPERATIONS(KVR_SEQUENCE_CASE)
#undef KVR_SEQUENCE_CASE
    case kOpCount: break;
    }
}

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

}  // namespace kvr_sequence
