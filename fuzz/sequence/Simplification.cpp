// Multi-resolution meshes and the simplification component that builds them: the harness's
// own component, which takes every face but the first away and brings one back per record,
// and the level-of-detail calls programs make on such meshes.
#include <map>
#include <memory>

#include "Session.h"

namespace kvr_sequence {

namespace {

// How the component answers the next build.
enum class Answer {
    kRecords,
    kFailure,
    kNoResult
};
Answer g_answer = Answer::kRecords;

class Component : public KVR_MRMComponent {
public:
    u32 Build(const KVR_MRMMesh* d, const KVR_MRMOptions*, KVR_MRMResult** out) override
    {
        if (g_answer == Answer::kFailure) return KVR_MRM_E_FAIL;
        if (g_answer == Answer::kNoResult) return KVR_MRM_OK;
        auto b = std::make_unique<Built>();
        b->positions.assign(d->positions, d->positions + d->vertex_count);
        b->normals.assign(d->normals, d->normals + d->vertex_count);
        if (d->uvs) b->uvs.assign(d->uvs, d->uvs + d->uv_count);
        b->faces.assign(d->faces, d->faces + 3 * static_cast<size_t>(d->face_count));
        b->face_records.assign(d->face_records, d->face_records + d->face_count);
        // Record i brings face i + 1 back: its vertex and texture indices, from 0.
        const u32 records = d->face_count ? d->face_count - 1 : 0;
        b->changes.resize(records);
        b->records.resize(records);
        for (u32 i = 0; i < records; ++i) {
            const u32 f = i + 1;
            KVR_MRMFaceRecord& r = b->face_records[f];
            for (u32 k = 0; k < 3; ++k) {
                b->changes[i].push_back({f, 1 + k, 0, b->faces[3 * f + k]});
                b->changes[i].push_back({f, 4 + k, 0, r.vertex[k]});
                b->changes[i].push_back({f, 7 + k, 0, r.uv[k]});
                b->faces[3 * f + k] = r.vertex[k] = r.uv[k] = 0;
            }
            b->records[i] = KVR_MRMRecord{};
            b->records[i].face_delta = 1;
            b->records[i].change_count = static_cast<u16>(b->changes[i].size());
            b->records[i].changes = b->changes[i].data();
        }
        b->state = *d;
        b->state.level = 0;
        b->state.face_count = d->face_count ? 1 : 0;
        b->state.normal_count = d->vertex_count;
        b->state.positions = b->positions.data();
        b->state.normals = b->normals.data();
        b->state.uvs = b->uvs.empty() ? nullptr : b->uvs.data();
        b->state.faces = b->faces.data();
        b->state.face_records = b->face_records.data();
        b->state.materials = nullptr;
        b->table.record_count = records;
        b->table.records = b->records.data();
        b->result.state = &b->state;
        b->result.table = &b->table;
        *out = &b->result;
        m_built[&b->result] = std::move(b);
        return KVR_MRM_OK;
    }

    void Release(KVR_MRMResult* r) override
    {
        if (m_built.erase(r) != 1) Fail("the simplification component was given back a result it did not make");
    }

private:
    struct Built {
        KVR_MRMResult result{};
        KVR_MRMMesh state{};
        KVR_MRMRecordTable table{};
        std::vector<Vector3> positions, normals;
        std::vector<Vector2> uvs;
        std::vector<u32> faces;
        std::vector<KVR_MRMFaceRecord> face_records;
        std::vector<KVR_MRMRecord> records;
        std::vector<std::vector<KVR_MRMChange>> changes;
    };
    std::map<KVR_MRMResult*, std::unique_ptr<Built>> m_built;
};

}  // namespace

KVR_MRMComponent& SimplificationComponent()
{
    static Component component;
    return component;
}

void Session::NewMRMMesh(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    KVR_Node* parent = Parent(in);
    const char* name = Name(in);
    static const Answer kAnswers[] = {Answer::kRecords, Answer::kRecords, Answer::kFailure, Answer::kNoResult};
    g_answer = kAnswers[in.Below(4)];
    auto* m = new KVR_Mesh_MRM(db, parent, name);
    Act("e%d = new KVR_Mesh_MRM(d%d, e%d, \"%s\"); component answer %d", NextIdPeek(), IdOf(db), IdOf(parent), name,
        static_cast<int>(g_answer));
    Register(m);
    FillMesh(m, in);
    g_answer = Answer::kRecords;
}

void Session::EditMRM(Input& in)
{
    KVR_Mesh_MRM* m = Pick<KVR_Mesh_MRM>(in);
    if (!m) return;
    const u8 what = in.Byte() % 5;
    const int records = m->m_mrm && m->m_mrm->table ? static_cast<int>(m->m_mrm->table->record_count) : 0;
    Act("edit %u of multi-resolution mesh e%d (%d records)", what, IdOf(m), records);
    switch (what) {
    case 0: m->SetLOD(static_cast<int>(in.Below(static_cast<size_t>(records) + 4)) - 2); break;
    case 1: m->PickDetail(); break;
    case 2:
        if (m->m_mrm && m->m_mrm->table && m->m_mrm->state)
            m->SetLevel(*m->m_mrm->table, *m->m_mrm->state,
                        static_cast<int>(in.Below(static_cast<size_t>(records) + 4)) - 2);
        break;
    case 3: m->Update(static_cast<int>(in.Below(8))); break;
    default: {
        // A level-of-detail pick of the tree or the engine's override, drawn at the next frame.
        KVR_Node* top = m;
        while (top->m_parent) top = top->m_parent;
        top->SetLOD(static_cast<int>(in.Below(6)) - 1);
        m_engine->m_lod_override = static_cast<i32>(in.Below(6)) - 1;
        break;
    }
    }
}

}  // namespace kvr_sequence
