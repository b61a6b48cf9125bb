// Multi-resolution meshes: a mesh handed to an outside simplification component, which
// returns a coarse base mesh and an ordered list of refinement records; any level between
// the coarsest mesh and the full one is shown by applying or undoing records.
#pragma once

#include <vector>

#include "KVR_Mesh.h"
#include "KVR_Types.h"
#include "Vector2.h"
#include "Vector3.h"

// The records that pass between the mesh and the component. The component is built apart
// from the engine and walks arrays of the records without pointers by their size, so those
// sizes are fixed (and asserted); the others hold native pointers.

// One material per group.
struct KVR_MRMMaterial {
    char name[256];  // the group's lighting-material name
    f32 ambient[3];
    u32 reserved0;
    f32 diffuse[3];
    u32 reserved1;
    f32 specular[3];
    u32 reserved2;
    f32 power;
    u32 one;            // always 1
    char texture[512];  // the mesh's texture name, empty without one
};
static_assert(sizeof(KVR_MRMMaterial) == 824);

// Per face: group index (twice), texture indices, vertex indices.
struct KVR_MRMFaceRecord {
    u32 group;
    u32 group_again;
    u32 uv[3];
    u32 vertex[3];
};
static_assert(sizeof(KVR_MRMFaceRecord) == 32);

// The mesh as handed to the component, and the component's current state of it. In the
// state the first count is the current level and the normal count the vertex count.
struct KVR_MRMMesh {
    char name[256];
    union {
        u32 vertex_count;  // description
        u32 level;         // state: the number of records applied
    };
    u32 face_count;
    u32 reserved0;
    u32 group_count;
    u32 uv_count;
    u32 normal_count;  // the vertex count
    u32 flags;         // 0x101
    u32 reserved1;
    Vector3* positions;
    u32* faces;  // three vertex indices per face, groups in order
    u32 reserved2;
    Vector2* uvs;  // NULL without texture coordinates
    Vector3* normals;
    KVR_MRMFaceRecord* face_records;
    u32 reserved3;
    KVR_MRMMaterial* materials;
    u32 reserved4[3];
};

struct KVR_MRMOptions {
    u32 size;   // sizeof(KVR_MRMOptions)
    u32 flags;  // 128, or 144 with a vertex index list
    u32 reserved0[4];
    u32 index_count;
    u32* indices;
    u32 reserved1[5];
};

enum : u32 {
    KVR_MRM_DESCRIPTION_FLAGS = 0x101,
    KVR_MRM_OPTIONS_FLAGS = 128,
    KVR_MRM_OPTIONS_INDEXED = 16,
};

// Change kinds: 1..3 vertex index k of the face, 4..6 word 5..7 of its face record,
// 7..9 word 2..4 of its face record (its texture indices).
struct KVR_MRMChange {
    u32 face;
    u32 kind;
    u32 old_value;
    u32 new_value;
};
static_assert(sizeof(KVR_MRMChange) == 16);

struct KVR_MRMRecord {
    u32 reserved[2];
    u16 face_delta;
    u16 vertex_delta;
    u16 uv_delta;
    u16 change_count;
    KVR_MRMChange* changes;
};

struct KVR_MRMRecordTable {
    u32 record_count;  // the finest level
    u32 reserved0;
    u32 vertex_count;  // set by the mesh after building: the description's counts
    u32 uv_count;
    KVR_MRMRecord* records;
};

struct KVR_MRMResult {
    void* reserved;
    KVR_MRMMesh* state;
    KVR_MRMRecordTable* table;
};

// Result codes of the component.
constexpr u32 KVR_MRM_OK = 0;
constexpr u32 KVR_MRM_E_FAIL = 0x80004005u;

// The simplification component. Its result and everything the result points to belong to
// it until Release.
class KVR_MRMComponent {
public:
    virtual ~KVR_MRMComponent() = default;
    virtual u32 Build(const KVR_MRMMesh* description, const KVR_MRMOptions* options, KVR_MRMResult** result) = 0;
    virtual void Release(KVR_MRMResult* result) = 0;
};

class KVR_Mesh_MRM : public KVR_Mesh {
public:
    KVR_MRMResult* m_mrm = nullptr;  // made by the first successful Update
    f32 m_detail = 0.0f;             // the detail factor last applied by PickDetail

    KVR_Mesh_MRM(KVR_Database* db, KVR_Node* parent, const char* name);
    ~KVR_Mesh_MRM() override;

    int GetType() override { return KVR_ELEMENT_MRM_MESH; }
    // From the build on: the arrays are the component's and the groups' faces are refilled
    // by ShowLevel, so the edits that would replace them are refused until the mesh is deleted.
    bool IsBuilt() const override { return m_mrm != nullptr; }
    // The mesh update, then, once, the build by the engine's component: 1 when there is no
    // component or it fails, the mesh then keeping its own arrays; 0 otherwise.
    int Update(int flags) override;
    // Reads as a mesh and builds; a failed build leaves the mesh as read, not the read failed.
    int Read(KVR_Stream& s) override;
    // The level (the number of records applied), held to 0 and the record count, shown with
    // the group face lists rebuilt. SetLOD is not this: the level-of-detail index that the
    // draw walk and face counting hand every node chooses among the levels of a control
    // node, and leaves the level shown here alone, as for any mesh (drawing shows the level
    // of the engine's detail factor, counting counts the faces shown).
    void ShowLevel(int level);
    // The level shown, and the record count (the full mesh); 0 for a mesh not built.
    u32 ShownLevel() const;
    u32 FullLevel() const;
    // At the level of the engine's detail factor, drawn as a mesh is.
    void Draw() override;
    // The level from the projected size of the bounding sphere, when it moved by 0.05 or more.
    void PickDetail();

    // Applies records forward or undoes them until the state is at level (held to 0 and
    // the record count).
    void SetLevel(KVR_MRMRecordTable& table, KVR_MRMMesh& state, int level);
    // Writes each change's new value (forward) or old value and moves the counts and the
    // level. Changes of an unknown kind or naming a face, vertex or texture coordinate the
    // built mesh does not have are ignored.
    void ApplyCollapse(KVR_MRMMesh& state, const KVR_MRMRecord& record, bool forward);

    // The sizes of the mesh handed to the component, bounds of every change.
    u32 m_built_face_count = 0;
    u32 m_built_vertex_count = 0;
    u32 m_built_uv_count = 0;

private:
    int Build();

    KVR_MRMComponent* m_component = nullptr;  // the one that made m_mrm, which releases it
    std::vector<u32> m_group_capacity;        // faces each group's array holds
    bool m_reading = false;
};
