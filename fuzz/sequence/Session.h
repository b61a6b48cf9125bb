// One run of an input: the engine made for it, the registry of what lives (in references, so
// that the decoder never names what the engine has deleted), and an operation for each opcode.
// The operations are kept by domain: Making.cpp (new elements), Editing.cpp (links, edits,
// debris and the clock), Deleting.cpp (deletions and copies of references), Drawing.cpp
// (frames, devices and textures), Files.cpp (saves and reads); Session.cpp keeps the run
// and the registry.
#pragma once

#include "Common.h"

namespace kvr_sequence {

class Session {
public:
    // cards: 0 for the one adapter of our own, else a pick of two adapters of other card classes.
    Session(bool software, int detail, int threads, int cards);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool DrewOnDirectX7() const { return m_dx7_frames > 0; }
    bool Drew() const { return m_picture_count > 0; }
    void Run(Input& in, std::vector<u64>* pictures, const std::vector<u64>* compare);

private:
    static constexpr const char* kEngineName = "SequenceFuzz";
    static dx::AdapterInfo Adapter();
    static std::vector<dx::AdapterInfo> Adapters(int cards);

    // ---- the registry

    KVR_Database* Global() const { return m_engine->m_global_database; }

    int NextId() { return ++m_next_id; }
    void Touch(KVR_DatabaseElement* e);
    void Register(KVR_DatabaseElement* e);
    void Register(KVR_Database* db);
    void Sync();
    static const char* TypeName(KVR_DatabaseElement* e);
    int IdOf(const void* p) const;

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
    KVR_Database* PickDatabase(Input& in, bool globalToo = true);
    KVR_Database* GlobalOrNew(Input& in);
    KVR_Database* DatabaseForNew(Input& in);

    bool Full() const { return m_elements.size() >= kMostElements; }

    // ---- helpers
    Matrix34 Placement(Input& in, bool wild = false);

    KVR_Colour Colour(Input& in) { return KVR_Colour(in.Range(0, 1), in.Range(0, 1), in.Range(0, 1)); }
    static int Depth(const KVR_Node* n);
    static int SubtreeHeight(const KVR_Node* n);
    KVR_Node* Parent(Input& in);

    KVR_Device* Device() const { return m_engine->m_devices[0]; }
    void FitCamera(KVR_Camera* camera);
    void PinThreads();
    void MakeDevice(i32 type, bool throughSettings);
    static bool UsableOnSprite(const KVR_AnimationChannel* c);
    static bool UsableOnDefinition(const KVR_AnimationChannel* c);
    KVR_AnimationChannel* PickChannel(Input& in, bool (*usable)(const KVR_AnimationChannel*));

    f32 Now() const { return m_engine->m_current_time; }

    // ---- operations
    void Act(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Do(Op op, Input& in);
    void NewDatabase(Input& in);
    void NewNode(Input& in);

    int NextIdPeek() const { return m_next_id + 1; }
    void NewMesh(Input& in);
    void NewLight(Input& in);
    void NewCamera(Input& in);
    void NewLODControl(Input& in);
    void NewSpriteNode(Input& in);
    void NewEmitter(Input& in);
    void NewEmitterDefinition(Input& in);
    void NewLightingMaterial(Input& in);
    void NewTextureMaterial(Input& in);
    void NewTexture(Input& in);
    void NewChannel(Input& in);
    void NewSprite(Input& in);
    bool HoldsTextureMaterial(const char* name) const;
    void SetSpriteMaterial(KVR_Sprite* s, Input& in);
    KVR_Texture* Texture(Input& in);
    KVR_SpriteNodeData* BillboardLook(Input& in);
    void NewSpriteNodeData(Input& in);
    void LoadSpriteTable(Input& in);
    bool AnyNeverTextured() const;
    void NewTextureAnimation(Input& in);
    void NewInstance(Input& in);
    void NewFont3D(Input& in);
    KVR_Font3D* PickFont(Input& in);
    void NewTextSequence(Input& in);
    void NewBitmapFont(Input& in);
    void NewKeeper(Input& in);

    // ---- tree and list edits
    void AddChild(Input& in);
    void Detach(Input& in);
    void MoveElement(Input& in);
    void SetSpecialNode(Input& in);
    void EditNode(Input& in);
    void EditMesh(Input& in);
    void EditLOD(Input& in);
    void EditSprite(Input& in);
    KVR_Instance* PickInstance(Input& in);
    void EditInstance(Input& in);
    void EditCamera(Input& in);
    void EditEngine(Input& in);

    // ---- debris and the clock
    void Shatter(Input& in);
    void SpawnChunks(Input& in);
    void DeleteAllChunks(Input& in);
    void Tick(Input& in);

    // ---- deletions
    KVR_DatabaseElement* PickDeletable(Input& in);
    void AddRelated(Input& in, std::vector<KVR_DatabaseElement*>& going);
    void Delete(Input& in);
    void DeleteTogether(Input& in);
    void DeleteDatabase(Input& in);
    void DeleteList(Input& in);
    void DeleteInstance(Input& in);
    void DeleteFont(Input& in);

    // ---- copies
    size_t CopyCount() const;
    void CopyReference(Input& in);
    void CopyHolder(Input& in);
    void DropAllCopies();
    void DropCopies(Input& in);

    // ---- frames
    u64 Hash(const std::vector<u32>& pixels);
    void Frame(Input& in);
    void Picture();
    void SwitchDevice(Input& in);
    bool DegenerateFaces() const;
    void Cursor(Input& in);

    // ---- display management
    void ApplyDisplay(i32 state);
    void Display(Input& in);

    // ---- 2D drawing, the simplification component, channels
    void Draw2D(Input& in);
    void NewMRMMesh(Input& in);
    void EditMRM(Input& in);
    void EditChannel(Input& in);
    void FillMesh(KVR_Mesh* m, Input& in);

    // ---- checks
    void GuardSoftwareFrame(KVR_Device* device);
    void CheckSoftwareFrame(KVR_Device* device, const char* drawing);
    void CheckDeviceTextures();
    void UnsettleRasterState();

    // ---- textures
    void LockTexture(Input& in);
    void ResizeTexture(Input& in);
    void TextureService(Input& in);

    // ---- saves and reads
    bool Write(KVR_Database* db, KVR_Node* root, const std::string& path, std::vector<u8>& bytes, bool& said);
    void Save(Input& in);
    void Load(Input& in);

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
    u64 m_presented = dx::LastPresented().count;  // pictures presented before the last frame
    // The back buffer whose bytes around the image were set, while they were.
    static constexpr i32 kGuardRows = 2;
    const dx::IDirectDrawSurface7* m_guarded = nullptr;
    // The rasterizers may write the guard rows of polygons they clip themselves (drawn past the
    // image's top or bottom); the row padding stays checked.
    bool m_guard_rows_drawn = false;
    i32 m_guarded_bytes = 1;  // per pixel
    u32 m_unsettled = 0;      // drawings that began from the harness's rasterizer state
};

}  // namespace kvr_sequence
