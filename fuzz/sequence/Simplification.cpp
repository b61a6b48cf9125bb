// Multi-resolution meshes and the simplification component that builds them: the harness's
// own component, which takes every face but the first away and brings one back per record,
// and the level-of-detail calls programs make on such meshes.
#include "FaceByFaceResults.h"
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
        *out = m_results.Build(*d, false);
        return KVR_MRM_OK;
    }

    void Release(KVR_MRMResult* r) override
    {
        if (!m_results.Release(r)) Fail("the simplification component was given back a result it did not make");
    }

private:
    kvr_mrm::FaceByFaceResults m_results;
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
