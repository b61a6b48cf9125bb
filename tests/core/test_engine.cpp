/*
 * Takes a graphics engine through its life: the field values the constructor leaves, what Init
 * adds (built-in materials, a chunk manager, display adapters), and what destruction deletes and
 * in which order. Tests on EngineConstructionTest start before Init and call it themselves where
 * they need it, while those on EngineInitTest expect its results to be there already. The
 * EngineLifetime tests make and delete their own engines and set g_graphics_engine by hand, since
 * the constructor does not. That pointer and the message log are shared by the whole process, so
 * these tests must leave the pointer null and clear the log before they rely on it.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreSupport.h"
#include "DirectX/DDraw.h"

using core_test::EngineTest;
using core_test::Messages;
using core_test::Names;

namespace {

// Holds Init back, so that a test can see the constructor's values or call Init itself and check
// the result.
class EngineConstructionTest : public EngineTest {
protected:
    bool InitEngine() const override { return false; }
};

TEST_F(EngineConstructionTest, FieldsAfterConstruction)
{
    // Only the address matters: there is just an int behind it, so the constructor may store the
    // pointer but must not read settings through it.
    int settings_stand_in = 0;
    KVR_EngineSettings* settings = reinterpret_cast<KVR_EngineSettings*>(&settings_stand_in);
    char name[] = "My engine";
    KVR_GraphicsEngine e(name, settings);
    name[0] = 'X';  // the engine keeps its own copy
    EXPECT_STREQ(e.m_name, "My engine");
    EXPECT_EQ(e.m_settings, settings);

    // Fields only Init sets.
    EXPECT_EQ(e.m_global_database, nullptr);
    // Covers the whole array, slot 0 included, which Init later fills with the lighting material
    // rather than a texture material.
    for (KVR_DatabaseElement* m : e.m_materials) EXPECT_EQ(m, nullptr);
    EXPECT_EQ(e.m_chunk_manager, nullptr);
    EXPECT_EQ(e.m_device_created_callback, nullptr);
    EXPECT_EQ(e.m_textures_changed_callback, nullptr);
    EXPECT_TRUE(e.m_display_devices.empty());

    EXPECT_EQ(e.m_palette, nullptr);
    EXPECT_TRUE(e.m_databases.empty());
    EXPECT_TRUE(e.m_instances.empty());
    EXPECT_TRUE(e.m_debug_lines.empty());
    EXPECT_TRUE(e.m_active_lights.empty());
    EXPECT_TRUE(e.m_particles.empty());
    EXPECT_EQ(e.m_current_time, -1.0f);
    EXPECT_EQ(e.m_previous_time, -1.0f);
    EXPECT_EQ(e.m_fps, 0.0f);
    EXPECT_EQ(e.m_frame_count, 0);
    EXPECT_EQ(e.m_rate_start_time, 0.0f);
    EXPECT_EQ(e.m_polygon_count, 0);
    EXPECT_EQ(e.m_mrm_component, nullptr);
    EXPECT_EQ(e.m_window, nullptr);
    EXPECT_EQ(e.m_devices[0], nullptr);
    EXPECT_EQ(e.m_devices[1], nullptr);
    EXPECT_FALSE(e.m_active);
    EXPECT_EQ(e.m_display_state, KVR_DISPLAY_OFF);
    EXPECT_FALSE(e.m_resize_pending);
    EXPECT_EQ(e.m_window_width, 640);
    EXPECT_EQ(e.m_window_height, 480);
    EXPECT_EQ(e.m_texture_detail, 2);
    // Unlike the fields above, the two mutexes are made by the constructor, and they must be
    // separate objects.
    EXPECT_NE(e.m_mutex_draw_cursor_offscreen, nullptr);
    EXPECT_NE(e.m_mutex_draw_cursor_onscreen, nullptr);
    EXPECT_NE(e.m_mutex_draw_cursor_offscreen, e.m_mutex_draw_cursor_onscreen);
    // The switch is on after construction, but a successful Init turns it off;
    // MRMSwitchReturnsThePreviousValue checks that change.
    EXPECT_TRUE(e.m_mrm_enabled);
    EXPECT_EQ(e.m_mrm_detail, 0.5f);
    EXPECT_EQ(e.m_ambient_colour, KVR_Colour::Black);
    EXPECT_EQ(e.m_sprite_colour_scale, 1.0f);

    EXPECT_EQ(e.m_current_head, 0);
    EXPECT_EQ(e.m_camera, nullptr);
    EXPECT_EQ(e.m_instance, nullptr);
    EXPECT_EQ(e.m_render_mode, 3);
    EXPECT_FALSE(e.m_instance_scaled);
    EXPECT_EQ(e.m_team_colour, KVR_Colour::Green);
    EXPECT_EQ(e.m_texture_load_flags, 0u);
    EXPECT_EQ(e.m_vertex_callback, nullptr);
    EXPECT_EQ(e.m_lod_override, -1);
    EXPECT_EQ(e.m_lighting_material_override, nullptr);
    EXPECT_EQ(e.m_uv_override, nullptr);
    EXPECT_TRUE(e.UseGlobalLightingMaterials());
}

TEST_F(EngineConstructionTest, ConstructorReportsNothingAndKeepsTheProcessWideEngine)
{
    // A second engine beside the fixture's. It neither takes over the global pointer when made
    // nor, at the end of this scope, may its destructor clear it.
    KVR_GraphicsEngine other("other", nullptr);
    EXPECT_EQ(g_graphics_engine, engine);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(EngineConstructionTest, CursorMutexesAreTheNamedOnes)
{
    // Creating a mutex under a name already in use gives a second handle to the same object. That
    // the name existed shows the engine had registered its mutex under exactly this name.
    win::HANDLE h = win::CreateMutex(nullptr, 0, "m_mutex_draw_cursor_offscreen");
    EXPECT_TRUE(win::MutexExisted());
    // A timeout of 0 polls instead of waiting, so a mutex held elsewhere fails the test rather
    // than hanging it.
    ASSERT_EQ(win::WaitForSingleObject(engine->m_mutex_draw_cursor_offscreen, 0), win::WAIT_OBJECT_0);
    // Another handle of the same name sees it owned (by this thread: a recursive take).
    EXPECT_EQ(win::WaitForSingleObject(h, 0), win::WAIT_OBJECT_0);
    // Ownership is counted on the mutex, not on the handle. Two takes make the count 2, the two
    // releases bring it to 1 and 0 through either handle, and the third release fails because
    // nothing is owned any more.
    EXPECT_TRUE(win::ReleaseMutex(h));
    EXPECT_TRUE(win::ReleaseMutex(engine->m_mutex_draw_cursor_offscreen));
    EXPECT_FALSE(win::ReleaseMutex(h));
    win::CloseHandle(h);
}

TEST_F(EngineConstructionTest, MRMSwitchReturnsThePreviousValue)
{
    EXPECT_TRUE(engine->SetMRMEnabled(false));
    EXPECT_FALSE(engine->IsMRMEnabled());
    EXPECT_FALSE(engine->SetMRMEnabled(true));
    EXPECT_TRUE(engine->IsMRMEnabled());
    // Init accepts null for both callbacks and returns 0 on success. The switch was turned on just
    // before, so finding it off afterwards is the work of Init.
    EXPECT_EQ(engine->Init(nullptr, nullptr), 0u);
    EXPECT_FALSE(engine->IsMRMEnabled());
    EXPECT_FALSE(engine->SetMRMEnabled(true));
}

TEST_F(EngineConstructionTest, SetActiveStoresTheFlag)
{
    // With KVR_DISPLAY_RENDER all four pairs of active and minimised occur; the other two states
    // get one pair each.
    const struct {
        KVR_EngineDisplayState state;
        bool active, minimised;
    } cases[] = {
        {KVR_DISPLAY_RENDER, true, true}, {KVR_DISPLAY_RENDER, false, true}, {KVR_DISPLAY_DESKTOP, false, true},
        {KVR_DISPLAY_OFF, true, false},   {KVR_DISPLAY_RENDER, true, false}, {KVR_DISPLAY_RENDER, false, false},
    };
    for (const auto& c : cases) {
        engine->m_display_state = c.state;
        // Starting from the opposite value makes a SetActive that stores nothing fail in every
        // row.
        engine->m_active = !c.active;
        engine->SetActive(c.active, c.minimised);
        EXPECT_EQ(engine->IsActive(), c.active);
        // The display state must survive the call, even when the window is minimised or inactive.
        EXPECT_EQ(engine->m_display_state, c.state);
    }
}

TEST_F(EngineConstructionTest, InitStoresTheCallbacks)
{
    auto created = [](KVR_GraphicsEngine*, KVR_Device*) {};
    auto changed = [](KVR_GraphicsEngine*) {};
    // A lambda without captures converts to a plain function pointer. Keeping the converted
    // pointer in a variable lets the test compare the very value it passed.
    KVR_DeviceCreatedCallback on_created = created;
    KVR_TexturesChangedCallback on_changed = changed;
    EXPECT_EQ(engine->Init(on_created, on_changed), 0u);
    EXPECT_EQ(engine->m_device_created_callback, on_created);
    EXPECT_EQ(engine->m_textures_changed_callback, on_changed);
    EXPECT_TRUE(Messages().errors.empty());
}

// Keeps the inherited InitEngine, so these tests read what Init made without calling it.
class EngineInitTest : public EngineTest {};

TEST_F(EngineInitTest, GlobalHoldsTheBuiltInMaterialsNewestFirst)
{
    KVR_Database* global = engine->m_global_database;
    ASSERT_NE(global, nullptr);
    EXPECT_STREQ(global->m_name, "Global");

    // Databases: the chunk manager's was made after "Global".
    ASSERT_EQ(engine->m_databases.size(), 2u);
    // New databases go to the front of the list, so the front is the newest and "Global", the
    // first made, stays at the back.
    EXPECT_STREQ(engine->m_databases.front()->m_name, "chunk_db");
    EXPECT_EQ(engine->m_databases.back(), global);

    // Read from front to back, the list runs from the newest material to the oldest. "cloaked"
    // stands twice because names need not be unique within a list.
    const std::vector<std::string> expected = {"alpha_nof", "alpha",         "wormhole",   "cloaked",
                                               "cloaked",   "interface",     "wireframe",  "alphathreshold",
                                               "fog",       "translucent",   "add_nomipf", "additive",
                                               "nofilter",  "default_persp", "default"};
    EXPECT_EQ(Names(global->m_lists[KVR_LIST_TEXTURE_MATERIALS]), expected);
    // The count is stored apart from the list and must be kept in step with it.
    EXPECT_EQ(global->m_list_counts[KVR_LIST_TEXTURE_MATERIALS], 15u);
    // A lighting material and a texture material are both called "default"; they do not clash
    // because each kind has its own list.
    EXPECT_EQ(Names(global->m_lists[KVR_LIST_LIGHTING_MATERIALS]), std::vector<std::string>{"default"});
    EXPECT_EQ(global->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], 1u);
    for (int list : {KVR_LIST_SPRITES, KVR_LIST_ANIMATION_CHANNELS, KVR_LIST_NODES, KVR_LIST_TEXTURES,
                     KVR_LIST_SPRITE_NODE_DEFINITIONS, KVR_LIST_SPARE}) {
        EXPECT_TRUE(global->m_lists[list].empty()) << list;
        EXPECT_EQ(global->m_list_counts[list], 0u) << list;
    }
    EXPECT_EQ(global->m_root, nullptr);
}

TEST_F(EngineInitTest, BuiltInTextureMaterialValues)
{
    // One row per material, in the order of the fields below. The "fog" row, for example, means
    // fill 3, opacity 0.7, filter 2, mip 3, blends 5 and 6, alpha test 0 and perspective 1.
    // "add_nomipf" differs from "additive" only in its mip value, 2 instead of 3.
    struct Expected {
        const char* name;
        u32 fill;
        float opacity;
        u32 filter, mip, src, dst, alpha_test;
        u8 perspective;
    };
    // Creation order, the oldest first.
    const Expected table[] = {
        {"default", 3, 1.0f, 2, 3, 2, 1, 0, 0},    {"default_persp", 3, 1.0f, 2, 3, 2, 1, 0, 1},
        {"nofilter", 3, 1.0f, 1, 3, 2, 1, 0, 0},   {"additive", 3, 1.0f, 2, 3, 2, 2, 0, 0},
        {"add_nomipf", 3, 1.0f, 2, 2, 2, 2, 0, 0}, {"translucent", 3, 0.5f, 2, 3, 5, 6, 0, 0},
        {"fog", 3, 0.7f, 2, 3, 5, 6, 0, 1},        {"alphathreshold", 3, 1.0f, 2, 3, 2, 1, 1, 0},
        {"wireframe", 2, 1.0f, 2, 3, 2, 1, 0, 0},  {"interface", 3, 1.0f, 1, 3, 2, 1, 1, 0},
        {"cloaked", 3, 0.5f, 2, 3, 5, 6, 0, 0},    {"cloaked", 3, 1.0f, 2, 3, 2, 2, 0, 0},
        {"wormhole", 3, 1.0f, 2, 3, 5, 6, 0, 0},   {"alpha", 3, 1.0f, 2, 3, 5, 6, 0, 0},
        {"alpha_nof", 3, 1.0f, 1, 2, 5, 6, 0, 0},
    };
    const KVR_ElementList& list = engine->m_global_database->m_lists[KVR_LIST_TEXTURE_MATERIALS];
    // Must stop the test on a mismatch: the loop below is bounded by the table alone and would run
    // the iterator past the end of a shorter list.
    ASSERT_EQ(list.size(), std::size(table));
    // The list is newest first and the table oldest first, so the list is walked backwards.
    auto it = list.rbegin();
    for (const Expected& x : table) {
        SCOPED_TRACE(x.name);
        KVR_TextureMaterial* m = static_cast<KVR_TextureMaterial*>(*it++);
        EXPECT_STREQ(m->m_name, x.name);
        EXPECT_EQ(m->GetType(), KVR_ELEMENT_TEXTURE_MATERIAL);
        EXPECT_EQ(m->m_database, engine->m_global_database);
        EXPECT_EQ(m->m_fill_mode, x.fill);
        EXPECT_FLOAT_EQ(m->m_opacity, x.opacity);
        EXPECT_EQ(m->m_texture_filter, x.filter);
        EXPECT_EQ(m->m_mip_filter, x.mip);
        EXPECT_EQ(m->m_src_blend, x.src);
        EXPECT_EQ(m->m_dst_blend, x.dst);
        EXPECT_EQ(m->m_alpha_test, x.alpha_test);
        EXPECT_EQ(m->m_perspective, x.perspective);
    }
}

TEST_F(EngineInitTest, FixedMaterialsAndTheCloakedPair)
{
    KVR_Database* global = engine->m_global_database;
    auto texture = [&](int i) { return engine->GetMaterial(i); };

    KVR_LightingMaterial* lighting = engine->GetDefaultLightingMaterial();
    ASSERT_NE(lighting, nullptr);
    // Slot 0 of the fixed materials is the lighting material. The cast to the base class makes
    // both sides the same pointer type.
    EXPECT_EQ(static_cast<KVR_DatabaseElement*>(lighting), engine->m_materials[0]);
    EXPECT_EQ(lighting->GetType(), KVR_ELEMENT_LIGHTING_MATERIAL);
    EXPECT_STREQ(lighting->m_name, "default");

    // Indexed by material number, with slot 0 unused because the loop starts at 1. Built-in
    // materials such as "fog" and "wormhole" have no number here and are found by name.
    const char* names[KVR_MATERIAL_COUNT] = {nullptr,          "default", "additive", "translucent",
                                             "alphathreshold", "cloaked", "cloaked",  "wireframe"};
    for (int i = 1; i < KVR_MATERIAL_COUNT; ++i) {
        ASSERT_NE(texture(i), nullptr) << i;
        EXPECT_STREQ(texture(i)->m_name, names[i]) << i;
        EXPECT_EQ(texture(i)->GetType(), KVR_ELEMENT_TEXTURE_MATERIAL) << i;
    }
    // "additive" is number 4, not "add_nomipf" (same blend, point mip filter).
    EXPECT_EQ(texture(KVR_MATERIAL_ADDITIVE)->m_mip_filter, 3u);

    // The newer "cloaked" is the additive one; a search finds it.
    KVR_DatabaseElement* found = global->FindElement("cloaked", KVR_LIST_TEXTURE_MATERIALS);
    // The search runs from the front of the list, so of two equal names the one made last wins.
    EXPECT_EQ(found, engine->m_materials[KVR_MATERIAL_CLOAKED_ADDITIVE]);
    EXPECT_EQ(texture(KVR_MATERIAL_CLOAKED_ADDITIVE)->m_dst_blend, 2u);
    EXPECT_FLOAT_EQ(texture(KVR_MATERIAL_CLOAKED_ADDITIVE)->m_opacity, 1.0f);
    EXPECT_EQ(texture(KVR_MATERIAL_CLOAKED_TRANSLUCENT)->m_dst_blend, 6u);
    EXPECT_FLOAT_EQ(texture(KVR_MATERIAL_CLOAKED_TRANSLUCENT)->m_opacity, 0.5f);
    // The two are neighbours in the list, so one step on from the newer reaches the older, which a
    // search by name alone would not return.
    EXPECT_EQ(found->GetNextTextureMaterial(), engine->m_materials[KVR_MATERIAL_CLOAKED_TRANSLUCENT]);

    // Names match without regard to case, and the list argument decides which of the two "default"
    // materials is found.
    EXPECT_EQ(global->FindElement("DEFAULT", KVR_LIST_LIGHTING_MATERIALS), engine->m_materials[0]);
    EXPECT_EQ(global->FindElement("Default", KVR_LIST_TEXTURE_MATERIALS), engine->m_materials[1]);
    // GetMaterial hands out texture materials only: slot 0 gives null although it is filled, and
    // so does the first number past the end.
    EXPECT_EQ(engine->GetMaterial(0), nullptr);
    EXPECT_EQ(engine->GetMaterial(KVR_MATERIAL_COUNT), nullptr);
}

TEST_F(EngineInitTest, ChunkManagerAndDisplayAdapters)
{
    ASSERT_NE(engine->m_chunk_manager, nullptr);
    EXPECT_TRUE(engine->m_chunk_manager->m_chunks.empty());
    EXPECT_EQ(engine->m_chunk_manager->m_chunk_count, 0u);
    ASSERT_NE(engine->m_chunk_manager->m_database, nullptr);
    EXPECT_STREQ(engine->m_chunk_manager->m_database->m_name, "chunk_db");

    // Init enumerates the adapters: there is a primary one, holding the two modes every
    // adapter has, the modes in ascending order.
    ASSERT_FALSE(engine->m_display_devices.empty());
    KVR_DisplayDevice* adapter = engine->GetPrimaryDisplayDevice();
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(engine->FirstDisplayDevice(), engine->m_display_devices.front());
    size_t count = 0;
    // The walk ends when NextDisplayDevice returns null; an equal count shows that it visits as
    // many adapters as the list holds.
    for (KVR_DisplayDevice* d = engine->FirstDisplayDevice(); d; d = engine->NextDisplayDevice(d)) ++count;
    EXPECT_EQ(count, engine->m_display_devices.size());
    EXPECT_TRUE(adapter->IsPrimaryOrSecondary());

    // Vectors compare element by element, so putting the depth first makes is_sorted check depth,
    // then width, then height: {8, 640, 480} comes before {16, 640, 480}.
    std::vector<std::vector<int>> modes;
    for (KVR_DisplayMode* m = adapter->FirstMode(); m; m = adapter->NextMode(m))
        modes.push_back({m->m_bpp, m->m_width, m->m_height});
    ASSERT_GE(modes.size(), 2u);
    EXPECT_EQ(modes[0], (std::vector<int>{8, 640, 480}));
    EXPECT_EQ(modes[1], (std::vector<int>{16, 640, 480}));
    EXPECT_TRUE(std::is_sorted(modes.begin(), modes.end()));
    // A mode that every adapter starts with must not be listed a second time by the enumeration.
    EXPECT_EQ(std::count(modes.begin(), modes.end(), modes[1]), 1);
    // FindMode takes width, height and depth, unlike the depth-first vectors above, and returns
    // null for a mode the adapter lacks.
    EXPECT_EQ(adapter->FindMode(1152, 864, 16), nullptr);
    EXPECT_EQ(adapter->FindMode(640, 480, 24), nullptr);
}

TEST(DisplayDeviceRecord, ConstructionModesAndGuid)
{
    std::list<KVR_DisplayDevice*> list;
    // The constructor puts the device at the front of the list it is given. The list holds bare
    // pointers, so the test deletes the devices at the end.
    KVR_DisplayDevice* first = new KVR_DisplayDevice("first", list);
    KVR_DisplayDevice* second = new KVR_DisplayDevice("second", list);
    EXPECT_EQ(list.front(), second);
    EXPECT_EQ(list.back(), first);
    EXPECT_STREQ(first->m_name, "first");
    EXPECT_EQ(first->m_card_class, 0);
    EXPECT_FALSE(first->m_3d_16);
    EXPECT_FALSE(first->m_3d_32);
    ASSERT_EQ(first->m_modes.size(), 2u);
    // Both added at the front: the 16-bit one first until sorted.
    EXPECT_EQ(first->FirstMode()->m_bpp, 16);
    first->AddMode(new KVR_DisplayMode(800, 600, 32));
    first->AddMode(new KVR_DisplayMode(1024, 768, 16));
    first->AddMode(new KVR_DisplayMode(800, 600, 16));
    first->SortModes();
    // Each mode becomes one number, width times 100 plus depth: 800 x 600 at 32 bits gives 80032.
    std::vector<int> order;
    for (KVR_DisplayMode* m = first->FirstMode(); m; m = first->NextMode(m))
        order.push_back(m->m_width * 100 + m->m_bpp);
    // Depth outranks width, so 1024 at 16 bits (102416) comes before 800 at 32 bits (80032)
    // although its number is larger.
    EXPECT_EQ(order, (std::vector<int>{64008, 64016, 80016, 102416, 80032}));

    const unsigned char guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A null GUID is accepted and leaves the field null; a real one is then compared by its 16
    // bytes, not by its address.
    second->SetGuid(nullptr);
    EXPECT_EQ(second->m_guid, nullptr);
    second->SetGuid(guid);
    ASSERT_NE(second->m_guid, nullptr);
    EXPECT_EQ(std::memcmp(second->m_guid, guid, 16), 0);
    // Windowed support follows the flag for the depth of the mode asked about: a 16-bit mode needs
    // m_3d_16, and m_3d_32 alone does not help.
    second->m_3d_16 = 1;
    EXPECT_TRUE(second->SupportsWindowedMode(second->FindMode(640, 480, 16)));
    second->m_3d_16 = 0;
    second->m_3d_32 = 1;
    EXPECT_FALSE(second->SupportsWindowedMode(second->FindMode(640, 480, 16)));

    // Works only while the destructor leaves the list alone; a device that removed itself would
    // invalidate the loop's iterator.
    for (KVR_DisplayDevice* d : list) delete d;
}

TEST(EngineLifetime, DestroyedEngineIsNoLongerReachable)
{
    core_test::Messages().Clear();
    KVR_GraphicsEngine* e = new KVR_GraphicsEngine("gone", nullptr);
    // Set by hand, as the constructor leaves the global alone; the destructor must reset it, or
    // later reports would reach a freed engine.
    g_graphics_engine = e;
    core_test::InstallCapture(e);
    ASSERT_EQ(e->Init(nullptr, nullptr), 0u);
    delete e;
    EXPECT_EQ(g_graphics_engine, nullptr);

    // Reports and element construction after the engine went must not touch it.
    ReportError("after");
    ReportWarning("after");
    ReportInfo("after");
    // A failed assertion must also return when there is no engine, or the checks below would not
    // be reached.
    KVR_ASSERT(false);
    EXPECT_TRUE(core_test::Messages().errors.empty());
    EXPECT_TRUE(core_test::Messages().warnings.empty());
    EXPECT_TRUE(core_test::Messages().infos.empty());

    // Without an engine a null database means no database at all; with one, the element goes into
    // "Global", as the probe "g1" in the shutdown test shows.
    KVR_TextureMaterial* orphan = new KVR_TextureMaterial(nullptr, "orphan");
    EXPECT_EQ(orphan->m_database, nullptr);
    delete orphan;
    KVR_Database* loose = new KVR_Database("loose");
    EXPECT_EQ(loose->m_engine, nullptr);
    delete loose;
}

TEST(EngineLifetime, DestroyingAnotherEngineLeavesTheCurrentOne)
{
    KVR_GraphicsEngine* current = new KVR_GraphicsEngine("current", nullptr);
    g_graphics_engine = current;
    KVR_GraphicsEngine* other = new KVR_GraphicsEngine("other", nullptr);
    // The destructor may clear the global pointer only if it points to the engine being destroyed.
    delete other;
    EXPECT_EQ(g_graphics_engine, current);
    delete current;
    EXPECT_EQ(g_graphics_engine, nullptr);
}

TEST(EngineLifetime, EngineWithoutInitIsDestroyedCleanly)
{
    KVR_GraphicsEngine* e = new KVR_GraphicsEngine("never initialised", nullptr);
    g_graphics_engine = e;
    core_test::InstallCapture(e);
    core_test::Messages().Clear();
    // The destructor has to cope with the null database, chunk manager and materials that an
    // engine has before Init.
    delete e;
    EXPECT_EQ(g_graphics_engine, nullptr);
    EXPECT_TRUE(core_test::Messages().errors.empty());
}

TEST(EngineLifetime, ShutdownDeletesEveryDatabaseOldestFirst)
{
    KVR_GraphicsEngine* e = new KVR_GraphicsEngine("shutdown", nullptr);
    g_graphics_engine = e;
    core_test::InstallCapture(e);
    ASSERT_EQ(e->Init(nullptr, nullptr), 0u);

    // A local class cannot use the automatic variables of its function, so the probes reach the
    // log through this static pointer.
    static std::vector<std::string>* deleted;
    std::vector<std::string> log;
    deleted = &log;
    struct Probe : KVR_DatabaseElement {
        Probe(KVR_Database* db, const char* name) : KVR_DatabaseElement(db, name) { Link(db, KVR_LIST_SPARE); }
        ~Probe() override
        {
            // Runs before Unlink, while the element still knows its database, and reads that
            // database's name, so the database must outlive its elements.
            deleted->push_back(std::string(m_database->m_name) + "/" + m_name);
            Unlink();
        }
        int GetType() override { return 99; }
    };
    KVR_Database* a = new KVR_Database("a");
    KVR_Database* b = new KVR_Database("b");
    // The probes are made in a different order from their databases, so the log shows the order in
    // which databases go, not that in which elements were made. The test never deletes them: their
    // databases do.
    new Probe(b, "b1");
    new Probe(a, "a1");
    new Probe(nullptr, "g1");
    EXPECT_EQ(e->m_databases.front(), b);
    delete e;
    // The databases were made in the order "Global", "chunk_db", "a", "b". "chunk_db" goes too but
    // leaves no entry, as it holds no probe.
    EXPECT_EQ(log, (std::vector<std::string>{"Global/g1", "a/a1", "b/b1"}));
    EXPECT_TRUE(core_test::Messages().errors.empty());
}

}  // namespace

namespace {

// Without the DirectDraw module the adapters cannot be enumerated: Init fails after it
// has made the shared content, and the multi-resolution switch keeps its first value.
TEST_F(EngineConstructionTest, InitFailsWithoutTheDisplayModule)
{
    // Makes sure the module is registered, so that taking it out on the next line can succeed.
    KVR_EnsureDirectDrawModule();
    ASSERT_TRUE(win::UnregisterModule("DDRAW"));
    // The result is kept and checked only after the module is back, so no failing check can end
    // the test early and leave later tests without it.
    const u32 result = engine->Init(nullptr, nullptr);
    dx::RegisterDDrawModule();

    EXPECT_EQ(result, 1u);
    ASSERT_NE(engine->m_global_database, nullptr);
    EXPECT_EQ(engine->m_global_database->m_list_counts[KVR_LIST_TEXTURE_MATERIALS], 15u);
    EXPECT_EQ(engine->m_global_database->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], 1u);
    // The fixed materials are made before the adapters are enumerated, so the failure leaves none
    // of them null.
    for (KVR_DatabaseElement* m : engine->m_materials) EXPECT_NE(m, nullptr);
    EXPECT_NE(engine->m_chunk_manager, nullptr);
    EXPECT_TRUE(engine->m_display_devices.empty());
    EXPECT_TRUE(engine->IsMRMEnabled());
}

}  // namespace
