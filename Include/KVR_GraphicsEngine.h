// The engine object: owner of the engine's global state.
#pragma once

#include <cstdint>
#include <list>
#include <thread>

#include "KVR_Colour.h"
#include "KVR_Holder.h"
#include "KVR_Report.h"
#include "KVR_Types.h"
#include "Vector2.h"
#include "Vector3.h"
#include "Windows/WinMutex.h"
#include "Windows/Windows.h"

class KVR_ActiveLight;
class KVR_Camera;
class KVR_ChunkManager;
class KVR_Database;
class KVR_Device;
class KVR_DisplayDevice;
class KVR_EngineSettings;
class KVR_GraphicsEngine;
class KVR_Instance;
class KVR_Light;
class KVR_LightingMaterial;
class KVR_Mesh;
class KVR_MRMComponent;
class KVR_Particle;
class KVR_TextureMaterial;
class KVR_DatabaseElement;
struct Matrix34;

// The engine is meant for one thread: the engine and every object of it (elements, databases,
// instances, fonts, devices, references) belong to the thread that runs it, the one that made
// it. Making, referring to or deleting one on another thread ends the program with a report.

// After a device is made, and after the textures were evicted for new texture formats or
// detail. These may make and delete elements (reload the sprites for the new device, say):
// what the engine keeps across them lets go of what they delete. They must not delete the
// engine or the device handed to them.
typedef void (*KVR_DeviceCreatedCallback)(KVR_GraphicsEngine* engine, KVR_Device* device);
typedef void (*KVR_TexturesChangedCallback)(KVR_GraphicsEngine* engine);
// Called once per mesh drawn with the workspace's alpha factors (0..1), one per vertex, in the
// middle of the mesh's draw and of the draw walk. It may change the factors and read the
// mesh; it must not delete an element (the mesh, its siblings, its materials, the camera,
// ...), a database, an instance, a font or the engine: deletions belong after the frame. A
// deletion from it ends the program with a report.
typedef void (*KVR_VertexCallback)(KVR_Mesh* mesh, f32* alphas, std::uintptr_t value);

enum KVR_EngineDisplayState : i32 {
    KVR_DISPLAY_OFF = 1,
    KVR_DISPLAY_RENDER = 2,
    KVR_DISPLAY_DESKTOP = 3,
};

// While a callback that must not delete runs.
class KVR_CallbackScope {
public:
    explicit KVR_CallbackScope(KVR_GraphicsEngine* engine);
    ~KVR_CallbackScope();
    KVR_CallbackScope(const KVR_CallbackScope&) = delete;
    KVR_CallbackScope& operator=(const KVR_CallbackScope&) = delete;

private:
    KVR_GraphicsEngine* m_engine;
};

// One queued segment of the debug-line queue (m_debug_lines).
class KVR_DebugLine {
public:
    Vector3 m_from;
    Vector3 m_to;
    KVR_Colour m_colour;
};

// Indices of m_materials.
enum KVR_EngineMaterial : int {
    KVR_MATERIAL_LIGHTING_DEFAULT = 0,
    KVR_MATERIAL_DEFAULT = 1,
    KVR_MATERIAL_ADDITIVE = 2,
    KVR_MATERIAL_TRANSLUCENT = 3,
    KVR_MATERIAL_ALPHATHRESHOLD = 4,
    KVR_MATERIAL_CLOAKED_ADDITIVE = 5,
    KVR_MATERIAL_CLOAKED_TRANSLUCENT = 6,
    KVR_MATERIAL_WIREFRAME = 7,
    KVR_MATERIAL_COUNT = 8,
};

// "Global", the fixed materials, the lighting material override and the current camera
// become NULL when deleted; a light that is deleted takes its entries of the frame along.
class KVR_GraphicsEngine {
public:
    char* m_name = nullptr;                    // owned copy; also the main window's class and title
    KVR_EngineSettings* m_settings = nullptr;  // not owned
    KVR_Ref<KVR_Database> m_global_database;
    // [0] is the lighting material "default", the others texture materials (see
    // KVR_EngineMaterial); all live in "Global".
    KVR_Ref<KVR_DatabaseElement> m_materials[KVR_MATERIAL_COUNT];
    KVR_ChunkManager* m_chunk_manager = nullptr;  // owned
    KVR_Colour* m_palette = nullptr;              // 256 entries, owned; loaded on first use

    std::list<KVR_Database*> m_databases;             // newest first; deleted at destruction
    std::list<KVR_Instance*> m_instances;             // newest first; not owned
    std::list<KVR_DisplayDevice*> m_display_devices;  // newest first; owned
    std::list<KVR_DebugLine*> m_debug_lines;          // oldest first; owned
    std::list<KVR_ActiveLight*> m_active_lights;      // newest first; owned
    std::list<KVR_Particle*> m_particles;             // particles of no instance; owned

    f32 m_current_time = -1.0f;
    f32 m_previous_time = -1.0f;
    f32 m_fps = 0.0f;
    i32 m_frame_count = 0;
    f32 m_rate_start_time = 0.0f;
    i32 m_polygon_count = 0;

    void* m_window = nullptr;
    KVR_Device* m_devices[KVR_HEAD_COUNT] = {};  // per head; owned
    bool m_active = false;
    KVR_EngineDisplayState m_display_state = KVR_DISPLAY_OFF;
    bool m_resize_pending = false;
    i32 m_window_width = 640;
    i32 m_window_height = 480;
    i32 m_texture_detail = 2;
    win::HANDLE m_mutex_draw_cursor_offscreen = nullptr;
    win::HANDLE m_mutex_draw_cursor_onscreen = nullptr;

    KVR_MessageCallback m_error_callback = DefaultErrorCallback;
    KVR_MessageCallback m_warning_callback = DefaultWarningCallback;
    KVR_MessageCallback m_info_callback = DefaultInfoCallback;
    KVR_DeviceCreatedCallback m_device_created_callback = nullptr;
    KVR_TexturesChangedCallback m_textures_changed_callback = nullptr;

    bool m_mrm_enabled = true;
    KVR_MRMComponent* m_mrm_component = nullptr;  // never created; not owned
    f32 m_mrm_detail = 0.5f;
    KVR_Colour m_ambient_colour = KVR_Colour::Black;
    f32 m_sprite_colour_scale = 1.0f;

    // Per-draw state: set by the code that walks a scene, read by the code that draws.
    i32 m_current_head = 0;
    KVR_Ref<KVR_Camera> m_camera;
    KVR_Instance* m_instance = nullptr;
    i32 m_render_mode = 3;
    bool m_instance_scaled = false;
    Vector3 m_instance_scale{1.0f, 1.0f, 1.0f};
    KVR_Colour m_team_colour = KVR_Colour::Green;
    u32 m_texture_load_flags = 0;
    KVR_VertexCallback m_vertex_callback = nullptr;
    std::uintptr_t m_vertex_callback_value = 0;
    i32 m_lod_override = -1;
    KVR_Ref<KVR_LightingMaterial> m_lighting_material_override;
    Vector2* m_uv_override = nullptr;

    // The thread that runs the engine: the one that made it (KVR_ThisThread), and no other once
    // it has ended.
    std::uint64_t m_thread = KVR_ThisThread();
    // Message and vertex callbacks running now, which must not delete.
    u32 m_callbacks_running = 0;
    // Set from the start of its destructor.
    bool m_going = false;

    KVR_GraphicsEngine(const char* name, KVR_EngineSettings* settings);
    KVR_GraphicsEngine(const KVR_GraphicsEngine&) = delete;
    KVR_GraphicsEngine& operator=(const KVR_GraphicsEngine&) = delete;
    // Shuts the engine down and deletes the particles, lights and debug lines it holds;
    // instances still registered are let go of. g_graphics_engine is cleared when it
    // names this engine. Deleting it from a holder told of a deletion, or from a destructor a
    // deletion runs, ends the program with a report (see KVR_Holder.h), as does deleting it
    // again from its own deletion.
    ~KVR_GraphicsEngine();

    // 0 on success, 1 when the display adapters cannot be enumerated.
    u32 Init(KVR_DeviceCreatedCallback onDeviceCreated, KVR_TexturesChangedCallback onTexturesChanged);

    // Returns the previous value.
    bool SetMRMEnabled(bool on);
    bool IsMRMEnabled() const { return m_mrm_enabled; }
    void SetActive(bool active, bool minimised);
    bool IsActive() const { return m_active; }
    bool UseGlobalLightingMaterials() const { return true; }

    void ResetClock();
    // The first step of the shutdown: every debris chunk is deleted, then the textures of
    // both heads are evicted (EvictAllTextures (true, true)).
    void ReleaseChunksAndTextures();

    // The fixed materials, typed.
    KVR_LightingMaterial* GetDefaultLightingMaterial() const;
    KVR_TextureMaterial* GetMaterial(int index) const;

    // Display adapters.
    u32 EnumerateDisplayDevices();
    void FreeDisplayDevices();
    KVR_DisplayDevice* GetPrimaryDisplayDevice();
    KVR_DisplayDevice* GetSecondaryDisplayDevice();
    KVR_DisplayDevice* GetFlaggedSecondaryDisplayDevice();
    KVR_DisplayDevice* FirstDisplayDevice();
    KVR_DisplayDevice* NextDisplayDevice(KVR_DisplayDevice* device);

    // ---- Display management, display adapters, and the frame services they use ----
    // (kept in Source/KVR_GraphicsEngineDisplay.cpp and Source/KVR_DisplayAdapters.cpp)
    i32 SetDisplayState(i32 state);
    i32 ApplySettings(i32 head, i32 state, bool stateChanged);
    KVR_Device* CreateDevice(i32 head, i32 type, i32 state, KVR_DisplayDevice* adapter, class KVR_DisplayMode* mode,
                             bool fullScreen, i32 width, i32 height);
    void DestroyDevice(i32 head);
    KVR_Device* SelectDevice(i32 head);
    win::HWND CreateMainWindow(const char* name, i32 width, i32 height, bool fullScreen);
    // m_window when it is a valid window; else reports "Invalid window handle", NULL.
    win::HWND GetWindow();
    KVR_Camera* SetCamera(KVR_Camera* camera);
    void RequestResize(i32 width, i32 height, u32 sizeKind);
    void ApplyBrightness();
    bool SecondaryMatchesPrimary();
    // The display part of the shutdown: both heads' devices (head 1 first), then the
    // main window.
    void ShutDownDisplay();
    bool IsDeviceReady(int head);
    void EvictAllTextures(bool evictManaged, bool releaseAll);
    // Every texture's device texture of the head goes; each is made again on demand.
    void ReleaseDeviceTextures(i32 head);
    bool ReselectTextureFormats();
    void ReloadTextureInfo();
    int GetTextureDetailLevel();
    // ---- end of display management ----

    // ---- Frame services (Source/KVR_GraphicsEngineFrame.cpp) ----
    // 1 (and nothing else) while inactive; else advances the clock, the engine's
    // particles and the debris chunks, and returns 0.
    i32 Tick(f32 time);
    f32 GetTime();
    // 0 while either time is unset.
    f32 GetFrameTime();
    void UpdateFrameRate();
    // Queues the light for this frame, newest first, when it can be seen placed by
    // world; a NULL light, colour or world is ignored.
    void AddLight(KVR_Light* light, const KVR_Colour* colour, const Matrix34* world);
    // Deletes the frame's queued lights.
    void ClearLights();
    // Update of each particle with the frame time, in list order; finished ones are
    // taken out and deleted.
    void UpdateParticles(std::list<KVR_Particle*>& particles);
    // DrawParticle of each particle, in list order, on the current head's device.
    void DrawParticles(const std::list<KVR_Particle*>& particles);
    // The whole back buffer of both heads in the colour, presented.
    void ClearAllDevices(const KVR_Colour* colour);
    // m_drawn := 0 for every registered instance.
    void ClearInstanceMarks();
    // The newest registered instance; NULL when there is none.
    KVR_Instance* GetFirstInstance();
    void AddDebugLineSegment(const Vector3& from, const Vector3& to, KVR_Colour colour);
    // The rectangle in the plane y = a.y with corners (a.x, a.z) and (b.x, b.z), as four
    // segments; returns the number of segments queued.
    u32 AddDebugLine(const Vector3& a, const Vector3& b, KVR_Colour colour);
    // Draws the queued segments, newest first, through the current camera and empties
    // the queue (also without a camera).
    void DrawDebugLines();
    // ---- end of frame services ----

    // ---- File services and the palette (Source/KVR_GraphicsEngineFiles.cpp) ----
    // name in folder (a name holding a separator is used as it is), ".VXO" added when the
    // path has no '.'; a new database named name, or NULL when the file cannot be opened
    // or read, or the path does not fit KVR_FILE_PATH_SIZE (reported).
    KVR_Database* LoadObjectFile(const char* name, const char* folder, float scale);
    // From "VXO", else "DEFAULT" there; NULL for a NULL or empty name.
    KVR_Database* LoadObject(const char* name, float scale);
    // From "VXO\Software" with the software device, else (or when not there) "addon".
    KVR_Database* LoadAddonObject(const char* name, float scale);
    // The 256 colours of "Drovan.pal", read on first use; entries the file does not hold
    // (missing or short file, reported) are black.
    KVR_Colour* GetPalette();
    // Nearest palette entry by squared distance, ties to the lower index. The last query
    // and its answer are remembered until a palette table is read again.
    u32 FindNearestPaletteIndex(float r, float g, float b);
    // base + ".tga" (level 0) or "." + the level's digit, for a base of any length, in one
    // static buffer overwritten (and perhaps moved) by the next call; "" for a level
    // outside 0..9.
    const char* GetTextureFileName(const char* base, int level);
    // The first level, from the detail start level (0 with KVR_TEXTURE_FULL_DETAIL in
    // flags) down to 0, whose file exists; 0 when none does.
    int FindTextureFileLevel(const char* base, u32 flags);
    // Consecutive existing file levels from start (at most up to level 9).
    int CountTextureFileLevels(const char* base, int start);
    // ---- end of file services ----

    void DeleteAllDatabases();
    class KVR_ParticleEmitter* CreateParticleEmitter(KVR_Database* db, class KVR_Node* parent, const char* name,
                                                     const char* definition);
};

// The one engine. Its creator sets it after construction and before Init.
extern KVR_GraphicsEngine* g_graphics_engine;

// The device of the engine's current head; NULL without an engine, a valid head or a device.
// Asked for every depth-sorted face and every material applied: inline.
inline KVR_Device* KVR_CurrentDevice()
{
    const KVR_GraphicsEngine* e = g_graphics_engine;
    if (!e || !KVR_IsValidHead(e->m_current_head)) return nullptr;
    return e->m_devices[e->m_current_head];
}
