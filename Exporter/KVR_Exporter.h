// The export plug-in: one process-wide exporter that turns the host's selection into an
// "export" database and writes it as an object file.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Kavorin.h"
#include "SceneAccess/SAA.h"

// The naming commands in force. It owns its texts, so copying, restoring and parsing again
// never frees or keeps text that something else owns.
struct ExportCommandState {
    u8 noGeometry = 0;
    f32 playOffset = 0.0f;
    i32 culling = 1;
    std::string textureMaterialName;  // empty: none
    std::string textureAnimationName;
    bool hasTextureMaterial = false;
    bool hasTextureAnimation = false;

    const char* TextureMaterialName() const { return hasTextureMaterial ? textureMaterialName.c_str() : nullptr; }
    const char* TextureAnimationName() const { return hasTextureAnimation ? textureAnimationName.c_str() : nullptr; }
};

// The node written in place of a particle emitter; read back as an emitter cloned from
// the named definition.
class KVR_ParticleEmitter_Null : public KVR_Node {
public:
    std::string m_definition;

    KVR_ParticleEmitter_Null(KVR_Database* db, KVR_Node* parent, const char* name, const char* definition);
    int GetType() override { return KVR_ELEMENT_PARTICLE_EMITTER; }
    int Read(KVR_Stream&) override { return 0; }
    void Write(KVR_Stream& s) override;
};

// The inverse of an affine matrix (basis rows and translation); false when the basis
// cannot be inverted.
bool KVR_ExporterAffineInverse(const Matrix34& m, Matrix34& inverse);

// "additive" for (2, 2), "alphathreshold" for (5, 6), else NULL.
const char* BlendModeName(int source, int destination);

class KVR_Exporter {
public:
    SAA_Scene m_scene{};
    std::string m_file_name;
    KVR_Node* m_root = nullptr;
    std::vector<SAA_Elem> m_selection;
    i32 m_selection_count = 0;
    f32 m_frame_rate = 0.0f;
    i32 m_start_frame = 0;
    i32 m_end_frame = 0;
    i32 m_sample_count = 1;
    f32 m_duration = 0.0f;
    f32 m_sample_interval = 0.0f;
    KVR_Database* m_database = nullptr;
    ExportCommandState m_state;
    u8 m_error = 0;

    KVR_GraphicsEngine* m_engine = nullptr;  // this export's engine; deleted by the next and at unload
    KVR_EngineSettings m_settings;

    // What a channel samples (its user value): the host element and, for a node written
    // without its host matrix (a parentless node, at the origin), the inverse of that
    // matrix, so that its keys move it from where it is written.
    struct ChannelSource {
        SAA_Elem element;
        bool relative = false;
        Matrix34 restInverse = g_matrix34_identity;
    };
    std::vector<std::unique_ptr<ChannelSource>> m_channel_sources;

    // Node names: the reader finds nodes (parents, animated nodes) by name, ignoring case,
    // so every written node gets a name of its own. Names the scene holds, those given
    // out, and the renamed nodes (host name, written name) for the one warning.
    std::set<std::string> m_reserved_names;
    std::set<std::string> m_used_names;
    std::vector<std::pair<std::string, std::string>> m_renamed;
    std::map<std::string, int> m_next_suffix;  // per name, the suffix to try next
    int m_generated_names = 0;

    // Materials without a usable name of their own, by host record: converted once, warned
    // about once.
    std::map<std::string, KVR_LightingMaterial*> m_unnamed_materials;

    KVR_Exporter() = default;
    ~KVR_Exporter();
    KVR_Exporter(const KVR_Exporter&) = delete;
    KVR_Exporter& operator=(const KVR_Exporter&) = delete;

    int Export(void* context);

    // The driver's steps.
    int InitScene();
    void GetCurrentScene();
    bool ReadCustomValues(void* context);
    bool GetSelection();
    int WriteObjectFile();
    void Release();

    // Nodes and naming commands.
    int ConvertNode(KVR_Node* parent, const SAA_Elem& element);
    int ParseCommands(const SAA_Elem& element, ExportCommandState& state);
    // The element's name, or "" when the host cannot give it.
    std::string GetElementName(const SAA_Elem& element);
    // Reserves the names of the elements that will be converted, so that names made for
    // unnamed and duplicate nodes never take a name a later node has.
    void ReserveNames(const SAA_Elem& element, bool subtree);
    // The name the node is written under: its own when unused, else one made from it.
    std::string UniqueNodeName(const std::string& wanted);
    void ReportRenamedNodes();

    // Meshes, materials, textures and lights.
    KVR_Mesh* ConvertMesh(KVR_Node* parent, const SAA_Elem& element, const char* name, const ExportCommandState& state);
    // False (reported) for a scale of 0.
    bool GetTextureTransform(const SAA_Elem& texture, f32 t[6]);
    // Called after the geometry is filled and before the weld.
    void MeshExportHook(const SAA_Elem&, KVR_Mesh&) {}
    void SelectPolygon(const SAA_Elem& element, const SAA_SubElem& polygon);
    void TagVertex(const SAA_Elem& element, int vertex);
    // meshName names a material that has no name of its own.
    KVR_LightingMaterial* ConvertMaterial(const SAA_Elem* material, const char* meshName = nullptr);
    KVR_Texture* ConvertTexture(const SAA_Elem* textures);
    std::string GetPictureName(const SAA_Elem& texture);
    KVR_Light* ConvertLight(KVR_Node* parent, const SAA_Elem& element, const char* name);

    // Animation.
    bool GetPlayRange();
    void SampleAnimation();
    void ReduceKeys();
    Matrix34 GetElementMatrix(const SAA_Elem& element);

    // Counts the object file holds in u16 fields; false (reported) when one does not fit.
    bool CheckFileLimits();

    bool InstanceMode() const { return m_selection_count != 1; }
};

extern KVR_Exporter g_exporter;

extern "C" __attribute__((visibility("default"))) int init(void* context);
