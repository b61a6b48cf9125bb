#include "KVR_GraphicsEngine.h"

#include <cstring>

#include "KVR_ChunkManager.h"
#include "KVR_Database.h"
#include "KVR_DisplayDevice.h"
#include "KVR_Instance.h"
#include "KVR_Light.h"
#include "KVR_Material.h"
#include "KVR_Particle.h"
#include "KVR_ParticleEmitter.h"

KVR_GraphicsEngine* g_graphics_engine = nullptr;

namespace {

// The built-in texture materials, in creation order, and the m_materials slot each
// fills (-1 none).
struct BuiltInTextureMaterial {
    const char* name;
    u32 fill;
    float transparency;
    u32 filter;
    u32 mip;
    u32 src;
    u32 dst;
    u32 alpha_test;
    u8 perspective;
    int slot;
};

const BuiltInTextureMaterial kBuiltInTextureMaterials[] = {
    {"default", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_ONE, KVR_BLEND_ZERO, 0, 0,
     KVR_MATERIAL_DEFAULT},
    {"default_persp", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_ONE, KVR_BLEND_ZERO, 0,
     1, -1},
    {"nofilter", KVR_FILL_SOLID, 0.0f, KVR_FILTER_POINT, KVR_MIPFILTER_LINEAR, KVR_BLEND_ONE, KVR_BLEND_ZERO, 0, 0, -1},
    {"additive", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_ONE, KVR_BLEND_ONE, 0, 0,
     KVR_MATERIAL_ADDITIVE},
    {"add_nomipf", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_POINT, KVR_BLEND_ONE, KVR_BLEND_ONE, 0, 0,
     -1},
    {"translucent", KVR_FILL_SOLID, 0.5f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_SRCALPHA,
     KVR_BLEND_INVSRCALPHA, 0, 0, KVR_MATERIAL_TRANSLUCENT},
    {"fog", KVR_FILL_SOLID, 0.3f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA, 0,
     1, -1},
    {"alphathreshold", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_ONE, KVR_BLEND_ZERO, 1,
     0, KVR_MATERIAL_ALPHATHRESHOLD},
    {"wireframe", KVR_FILL_WIREFRAME, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_ONE, KVR_BLEND_ZERO, 0,
     0, KVR_MATERIAL_WIREFRAME},
    {"interface", KVR_FILL_SOLID, 0.0f, KVR_FILTER_POINT, KVR_MIPFILTER_LINEAR, KVR_BLEND_ONE, KVR_BLEND_ZERO, 1, 0,
     -1},
    {"cloaked", KVR_FILL_SOLID, 0.5f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_SRCALPHA,
     KVR_BLEND_INVSRCALPHA, 0, 0, KVR_MATERIAL_CLOAKED_TRANSLUCENT},
    {"cloaked", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_ONE, KVR_BLEND_ONE, 0, 0,
     KVR_MATERIAL_CLOAKED_ADDITIVE},
    {"wormhole", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_SRCALPHA,
     KVR_BLEND_INVSRCALPHA, 0, 0, -1},
    {"alpha", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR, KVR_MIPFILTER_LINEAR, KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA,
     0, 0, -1},
    {"alpha_nof", KVR_FILL_SOLID, 0.0f, KVR_FILTER_POINT, KVR_MIPFILTER_POINT, KVR_BLEND_SRCALPHA,
     KVR_BLEND_INVSRCALPHA, 0, 0, -1},
};

}  // namespace

KVR_GraphicsEngine::KVR_GraphicsEngine(const char* name, KVR_EngineSettings* settings) : m_settings(settings)
{
    // Its thread, the one that runs it, changes references without asking who it is.
    t_engine_made_here = this;
    const char* text = name ? name : "";
    const size_t length = std::strlen(text);
    m_name = new char[length + 1];
    std::memcpy(m_name, text, length + 1);

    ResetClock();

    m_mutex_draw_cursor_offscreen = win::CreateMutex(nullptr, 0, "m_mutex_draw_cursor_offscreen");
    if (!m_mutex_draw_cursor_offscreen) ReportError("Could not create mutex");
    m_mutex_draw_cursor_onscreen = win::CreateMutex(nullptr, 0, "m_mutex_draw_cursor_onscreen");
    if (!m_mutex_draw_cursor_onscreen) ReportError("Could not create mutex");
}

KVR_GraphicsEngine::~KVR_GraphicsEngine()
{
    // Its own deletion tells holders and runs destructors too, and goes on once they return.
    if (m_going) {
        if (!KVR_Exiting())
            KVR_ContractBroken("Engine \"%s\" deleted again while it is being deleted (from a holder told of a "
                               "deletion it makes, or a destructor it runs)",
                               m_name);
        return;  // the exit does not come back to the deletion under way
    }
    m_going = true;
    if (m_thread != KVR_ThisThread() && !KVR_Exiting())
        KVR_ContractBroken("Engine \"%s\" deleted on a thread that does not run it", m_name);
    if (m_callbacks_running && !KVR_Exiting())
        KVR_ContractBroken("Engine \"%s\" deleted from a message or vertex callback", m_name);
    // What a deletion holds (its elements, their database, a database it left for later) would
    // be freed under it, and a database it frees afterwards would leave this engine's list.
    if (t_deletions_under_way && !KVR_Exiting())
        KVR_ContractBroken("Engine \"%s\" deleted while a deletion is under way (from a holder told of it or a "
                           "destructor it runs); delete the engine once the deletion has returned",
                           m_name);
    ReleaseChunksAndTextures();

    // Particles first: they read the emitter definitions of the databases deleted below.
    for (KVR_Particle* particle : m_particles) delete particle;
    m_particles.clear();
    ClearLights();
    for (KVR_DebugLine* line : m_debug_lines) delete line;
    m_debug_lines.clear();

    m_active = false;

    delete m_chunk_manager;
    m_chunk_manager = nullptr;

    DeleteAllDatabases();
    m_global_database = nullptr;
    for (KVR_Ref<KVR_DatabaseElement>& material : m_materials) material = nullptr;

    ShutDownDisplay();

    delete[] m_palette;
    m_palette = nullptr;

    FreeDisplayDevices();

    if (m_mutex_draw_cursor_onscreen) win::CloseHandle(m_mutex_draw_cursor_onscreen);
    m_mutex_draw_cursor_onscreen = nullptr;
    if (m_mutex_draw_cursor_offscreen) win::CloseHandle(m_mutex_draw_cursor_offscreen);
    m_mutex_draw_cursor_offscreen = nullptr;

    m_display_devices.clear();
    // Instances belong to the application and may outlive the engine: they are told
    // that there is no list to leave any more.
    for (KVR_Instance* instance : m_instances) instance->m_engine = nullptr;
    m_instances.clear();
    m_databases.clear();

    // Nothing may reach this engine through the process-wide pointer once it is gone.
    if (g_graphics_engine == this) g_graphics_engine = nullptr;
    // Nor may an engine made at its address later pass for one made on this thread.
    if (t_engine_made_here == this) t_engine_made_here = nullptr;
    delete[] m_name;
    m_name = nullptr;
}

u32 KVR_GraphicsEngine::Init(KVR_DeviceCreatedCallback onDeviceCreated, KVR_TexturesChangedCallback onTexturesChanged)
{
    m_device_created_callback = onDeviceCreated;
    m_textures_changed_callback = onTexturesChanged;

    m_global_database = new KVR_Database("Global");
    m_materials[KVR_MATERIAL_LIGHTING_DEFAULT] = new KVR_LightingMaterial(m_global_database, "default");
    for (const BuiltInTextureMaterial& b : kBuiltInTextureMaterials) {
        KVR_TextureMaterial* material =
            new KVR_TextureMaterial(m_global_database, b.name, b.fill, b.transparency, b.filter, b.mip, b.src, b.dst,
                                    b.alpha_test, b.perspective);
        if (b.slot >= 0) m_materials[b.slot] = material;
    }

    m_chunk_manager = new KVR_ChunkManager();

    const u32 result = EnumerateDisplayDevices();
    if (result != 0) return result;

    // The multi-resolution mesh component is never created, so the switch stays off.
    SetMRMEnabled(false);
    return 0;
}

bool KVR_GraphicsEngine::SetMRMEnabled(bool on)
{
    const bool previous = m_mrm_enabled;
    m_mrm_enabled = on;
    return previous;
}

void KVR_GraphicsEngine::SetActive(bool active, bool minimised)
{
    m_active = active;
    if (minimised && m_display_state == KVR_DISPLAY_RENDER)
        for (int head = 0; head < KVR_HEAD_COUNT; ++head)
            if (IsDeviceReady(head)) DestroyDevice(head);
}

void KVR_GraphicsEngine::ReleaseChunksAndTextures()
{
    if (m_chunk_manager) m_chunk_manager->DeleteAllChunks();
    EvictAllTextures(true, true);
}

void KVR_GraphicsEngine::ResetClock()
{
    m_fps = 0.0f;
    m_current_time = -1.0f;
    m_previous_time = -1.0f;
    m_frame_count = 0;
    m_rate_start_time = 0.0f;
}

KVR_LightingMaterial* KVR_GraphicsEngine::GetDefaultLightingMaterial() const
{
    return static_cast<KVR_LightingMaterial*>(m_materials[KVR_MATERIAL_LIGHTING_DEFAULT].get());
}

KVR_TextureMaterial* KVR_GraphicsEngine::GetMaterial(int index) const
{
    if (index <= KVR_MATERIAL_LIGHTING_DEFAULT || index >= KVR_MATERIAL_COUNT) return nullptr;
    return static_cast<KVR_TextureMaterial*>(m_materials[index].get());
}

void KVR_GraphicsEngine::DeleteAllDatabases()
{
    // Looked for afresh each time, for a deletion may delete more; one going already (whose
    // deletion called this, say) stays for the deletion that frees it.
    for (;;) {
        auto oldest = m_databases.rbegin();
        while (oldest != m_databases.rend() && !(*oldest)->IsAlive()) ++oldest;
        if (oldest == m_databases.rend()) return;
        delete *oldest;  // unlinks itself
    }
}
