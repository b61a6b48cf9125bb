// The engine the fuzz targets share: made once, silent, with the shared content that
// object files name, and put back after each input.
#pragma once

#include <vector>

#include "Kavorin.h"

namespace kvr_fuzz {

inline void Quiet(const char*) {}

inline KVR_GraphicsEngine* Engine()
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
inline void Reset(KVR_GraphicsEngine* e)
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

}  // namespace kvr_fuzz
