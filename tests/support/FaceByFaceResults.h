// What a simplification component made for the tests and the sequence fuzz target builds:
// the base mesh is the first face, and record i brings face i + 1 back with changes of every
// kind (all from 0), one vertex more on odd records when asked. Free of the test framework,
// so that the fuzz targets build it too.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "KVR_Mesh_MRM.h"

namespace kvr_mrm {

class FaceByFaceResults {
public:
    // A result for the description d, kept until it is released.
    KVR_MRMResult* Build(const KVR_MRMMesh& d, bool oddVertices)
    {
        auto b = std::make_unique<Built>();
        b->positions.assign(d.positions, d.positions + d.vertex_count);
        b->normals.assign(d.normals, d.normals + d.vertex_count);
        if (d.uvs) b->uvs.assign(d.uvs, d.uvs + d.uv_count);
        b->faces.assign(d.faces, d.faces + 3 * static_cast<size_t>(d.face_count));
        b->face_records.assign(d.face_records, d.face_records + d.face_count);
        const u32 records = d.face_count ? d.face_count - 1 : 0;
        b->changes.resize(records);
        b->records.resize(records);
        u32 vertices = d.vertex_count;
        for (u32 i = 0; i < records; ++i) {
            const u32 f = i + 1;
            KVR_MRMFaceRecord& r = b->face_records[f];
            for (u32 k = 0; k < 3; ++k) {
                b->changes[i].push_back({f, 1 + k, 0, b->faces[3 * f + k]});
                b->changes[i].push_back({f, 4 + k, 0, r.vertex[k]});
                b->changes[i].push_back({f, 7 + k, 0, r.uv[k]});
                b->faces[3 * f + k] = r.vertex[k] = r.uv[k] = 0;
            }
            KVR_MRMRecord& rec = b->records[i];
            rec = KVR_MRMRecord{};
            rec.face_delta = 1;
            rec.vertex_delta = static_cast<u16>(oddVertices ? i % 2 : 0);
            rec.change_count = static_cast<u16>(b->changes[i].size());
            rec.changes = b->changes[i].data();
            vertices -= rec.vertex_delta;
        }
        b->state = d;
        b->state.level = 0;
        b->state.face_count = d.face_count ? 1 : 0;
        b->state.normal_count = vertices;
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
        KVR_MRMResult* result = &b->result;
        m_built[result] = std::move(b);
        return result;
    }

    // False for a result this did not build, or one released before.
    bool Release(KVR_MRMResult* r) { return m_built.erase(r) == 1; }
    bool Empty() const { return m_built.empty(); }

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

}  // namespace kvr_mrm
