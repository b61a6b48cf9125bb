// Reads every input as an object file; what reads is written again. Whatever the bytes,
// the reader must fail or succeed cleanly: no sanitizer report, no unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kavorin.h"

namespace {

void Quiet(const char*) {}

KVR_GraphicsEngine* Engine()
{
    static KVR_GraphicsEngine* engine = [] {
        auto* e = new KVR_GraphicsEngine("fuzz", nullptr);
        g_graphics_engine = e;
        e->Init(nullptr, nullptr);
        e->m_error_callback = Quiet;
        e->m_warning_callback = Quiet;
        e->m_info_callback = Quiet;
        // Shared content that files name: an emitter definition and a texture animation.
        new KVR_ParticleEmitter_Spray(e->m_global_database, nullptr, "jet", nullptr, 0.1f, 0.2f, 0.05f, 30.0f, 2.0f, 1);
        auto* scroll = new AnimationChannel<Vector2>(e->m_global_database, "scroll", 2);
        scroll->SetValue(1, Vector2(0.5f, 0.5f));
        new KVR_LightingMaterial(e->m_global_database, "teamlogo");
        return e;
    }();
    return engine;
}

// Puts the engine back as it was before the input: only "Global" with its own content.
void Reset(KVR_GraphicsEngine* e)
{
    KVR_Database* global = e->m_global_database;
    std::vector<KVR_Database*> databases(e->m_databases.begin(), e->m_databases.end());
    for (KVR_Database* db : databases)
        if (db != global) delete db;
    global->DeleteList(KVR_LIST_TEXTURES);
    std::vector<KVR_DatabaseElement*> materials(global->m_lists[KVR_LIST_LIGHTING_MATERIALS].begin(),
                                                global->m_lists[KVR_LIST_LIGHTING_MATERIALS].end());
    for (KVR_DatabaseElement* m : materials)
        if (m != e->m_materials[KVR_MATERIAL_LIGHTING_DEFAULT] && !m->NameMatches("teamlogo")) delete m;
    g_texture_animation_bindings.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KVR_GraphicsEngine* engine = Engine();
    // The last byte picks the load scale and whether the file is taken for the team logo.
    const u8 pick = size ? data[size - 1] : 0;
    const float scale = (pick & 1) ? 2.0f : 1.0f;
    const char* name = (pick & 2) ? "qellogo" : "fuzz";

    KVR_BinaryFileStream in;
    if (in.OpenMemory(data, size, name) == 0) {
        KVR_Database* db = in.ReadDatabase(scale, name);
        in.Close();
        if (db) {
            KVR_BinaryFileStream out;
            if (out.OpenWrite("/dev/null") == 0) {
                out.WriteDatabase(db, db->m_root);
                out.Close();
            }
        }
    }
    Reset(engine);
    return 0;
}
