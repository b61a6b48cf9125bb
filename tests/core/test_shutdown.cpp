// The engine's shutdown order and what minimising does to the devices, seen through a
// device and elements that log what happens to them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreSupport.h"
#include "KVR_Device.h"

using core_test::Messages;

namespace {

// Every fake below writes to this one log, and the tests compare it with the exact sequence they
// expect. The log lives outside the engine because most entries are written while the engine and
// its devices are being destroyed. MakeEngine installs an engine as the global one and empties the
// log, after which a test hangs fakes on the engine and deletes or deactivates it. Device entries
// read "head:event", so two heads can be told apart.
std::vector<std::string> g_log;

// A device that only logs evictions and its deletion.
class LoggingDevice : public KVR_Device {
public:
    LoggingDevice(i32 head, bool ready) : KVR_Device(head), m_ready(ready) {}
    ~LoggingDevice() override { Note("delete"); }

    i32 Initialise() override { return 0; }
    i32 InitialiseRendering() override { return 0; }
    bool IsReady() override { return m_ready; }
    bool ChooseTextureFormats() override { return false; }
    // Both flags must be set to log "evict all". A partial eviction gives "evict some" and fails
    // every expected list here.
    void EvictAllTextures(bool evictManaged, bool releaseAll) override
    {
        Note(evictManaged && releaseAll ? "evict all" : "evict some");
    }
    KVR_Sprite* SetCursor(KVR_Sprite*, bool) override { return nullptr; }
    void SetGamma(f32) override {}
    void SetTexture(KVR_Texture*) override {}
    void RefreshDisplay() override {}
    void FlipToGDISurface() override {}
    void ReleaseSurfaces() override { Note("release surfaces"); }
    i32 GetDeviceType() override { return 2; }

    bool m_ready;

private:
    // The head number goes in front: deleting the device of head 1 logs "1:delete".
    void Note(const char* what) { g_log.push_back(std::to_string(m_head) + ":" + what); }
};

// An element of any list that logs "database/name" when it is deleted.
class LoggingElement : public KVR_DatabaseElement {
public:
    // A null db is allowed: the shutdown test passes one and finds the element under "Global".
    LoggingElement(KVR_Database* db, const char* name) : KVR_DatabaseElement(db, name) { Link(db, KVR_LIST_SPARE); }
    ~LoggingElement() override
    {
        // The entry is written before Unlink, so it does not depend on what unlinking leaves in
        // m_database.
        g_log.push_back(std::string(m_database ? m_database->m_name : "?") + "/" + m_name);
        Unlink();
    }
    int GetType() override { return 99; }
};

// Stands in for a chunk's effect, and its deletion shows when the chunks go.
class LoggingNode : public KVR_Node {
public:
    LoggingNode(KVR_Database* db, const char* name) : KVR_Node(db, nullptr, name, false) {}
    ~LoggingNode() override { g_log.push_back(std::string("node ") + m_name); }
};

// The logs are cleared last, so nothing from construction or an earlier engine reaches the test.
// The caller deletes the engine.
KVR_GraphicsEngine* MakeEngine(const char* name)
{
    KVR_GraphicsEngine* e = new KVR_GraphicsEngine(name, nullptr);
    g_graphics_engine = e;
    core_test::InstallCapture(e);
    Messages().Clear();
    g_log.clear();
    return e;
}

TEST(EngineShutdown, ChunksAndTexturesGoFirstThenDatabasesThenDevicesHeadOneFirst)
{
    KVR_GraphicsEngine* e = MakeEngine("shutdown order");
    ASSERT_EQ(e->Init(nullptr, nullptr), 0u);
    e->m_devices[0] = new LoggingDevice(0, true);
    e->m_devices[1] = new LoggingDevice(1, true);

    KVR_ChunkManager* chunks = e->m_chunk_manager;
    KVR_Chunk* chunk = new KVR_Chunk();
    // The effect belongs to the chunk manager's database too, yet it is logged once and before
    // that database's "kept" element: it goes with its chunk.
    chunk->m_effect = new LoggingNode(chunks->m_database, "effect");
    chunks->m_chunks.push_back(chunk);
    // The chunk was pushed straight into the vector, so the count is set by hand to match.
    chunks->m_chunk_count = 1;
    // No pointer is kept to these elements or to the "model" database. The engine's shutdown has
    // to find and delete them.
    new LoggingElement(chunks->m_database, "kept");
    new LoggingElement(new KVR_Database("model"), "m");
    new LoggingElement(nullptr, "g");

    // Copied now because the engine that holds the handles is gone when they are checked.
    const win::HANDLE onscreen = e->m_mutex_draw_cursor_onscreen;
    const win::HANDLE offscreen = e->m_mutex_draw_cursor_offscreen;
    delete e;

    // Each device evicts twice, once in the sweep over both heads and once just before its own
    // deletion. The sweep runs 0, 1 and the deletion 1, 0.
    const std::vector<std::string> expected = {
        "node effect",                   // the chunks, with their effects
        "0:evict all",   "1:evict all",  // then the textures of both heads
        "chunk_db/kept",                 // the chunk manager and its database
        "Global/g",      "model/m",      // the other databases, the oldest first
        "1:evict all",   "1:delete",     // the devices, head 1 first
        "0:evict all",   "0:delete",
    };
    EXPECT_EQ(g_log, expected);
    EXPECT_TRUE(Messages().errors.empty());
    EXPECT_EQ(g_graphics_engine, nullptr);
    // Both cursor mutex handles are closed.
    EXPECT_EQ(win::WaitForSingleObject(onscreen, 0), win::WAIT_FAILED);
    // A zero timeout returns at once, and a wait fails outright only when the handle is no longer
    // valid.
    EXPECT_EQ(win::WaitForSingleObject(offscreen, 0), win::WAIT_FAILED);
}

// One device is placed on either head in turn and the other slot stays null. It reports not ready
// and is still evicted twice and deleted, so shutdown does not ask for readiness.
TEST(EngineShutdown, HeadsWithoutDeviceAreSkipped)
{
    for (int head = 0; head < 2; ++head) {
        SCOPED_TRACE(head);
        KVR_GraphicsEngine* e = MakeEngine("one head");
        e->m_devices[head] = new LoggingDevice(head, false);
        delete e;
        const std::string h = std::to_string(head);
        EXPECT_EQ(g_log, (std::vector<std::string>{h + ":evict all", h + ":evict all", h + ":delete"}));
    }
}

TEST(EngineMinimise, ReadyDevicesAreDestroyedOnlyInTheRenderState)
{
    // Each row gives the state, the arguments of SetActive, the readiness of both heads, the
    // expected log and which devices survive.
    const struct {
        const char* label;
        KVR_EngineDisplayState state;
        bool active, minimised;
        bool ready0, ready1;
        std::vector<std::string> log;
        bool left0, left1;  // devices still there afterwards
    } cases[] = {
        {"minimised while rendering",
         KVR_DISPLAY_RENDER,
         true,
         true,
         true,
         true,
         {"0:evict all", "0:delete", "1:evict all", "1:delete"},
         false,
         false},
        {"deactivated and minimised",
         KVR_DISPLAY_RENDER,
         false,
         true,
         true,
         true,
         {"0:evict all", "0:delete", "1:evict all", "1:delete"},
         false,
         false},
        {"only the ready head", KVR_DISPLAY_RENDER, false, true, false, true, {"1:evict all", "1:delete"}, true, false},
        {"not minimised", KVR_DISPLAY_RENDER, false, false, true, true, {}, true, true},
        {"desktop", KVR_DISPLAY_DESKTOP, false, true, true, true, {}, true, true},
        {"off", KVR_DISPLAY_OFF, true, true, true, true, {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KVR_GraphicsEngine* e = MakeEngine("minimise");
        e->m_display_state = c.state;
        // Starts from the opposite value, so SetActive always sees a change.
        e->m_active = !c.active;
        e->m_devices[0] = new LoggingDevice(0, c.ready0);
        e->m_devices[1] = new LoggingDevice(1, c.ready1);
        e->SetActive(c.active, c.minimised);
        EXPECT_EQ(e->IsActive(), c.active);
        // Compared before the engine is deleted, since that logs the surviving devices as well.
        EXPECT_EQ(g_log, c.log);
        EXPECT_EQ(e->m_devices[0] != nullptr, c.left0);
        EXPECT_EQ(e->m_devices[1] != nullptr, c.left1);
        delete e;
    }
    g_graphics_engine = nullptr;
}

}  // namespace
