// Helpers of the multi-resolution mesh tests: a simplification component that refines a
// mesh one face per record, and multi-resolution strip meshes.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KVR_Mesh_MRM.h"
#include "drawing/DrawingSupport.h"
#include "support/FaceByFaceResults.h"

namespace mrm_test {

using drawing_test::FaceSpec;
using kvr_test::Messages;

// Base mesh: the first face; record i brings face i + 1 back with changes of every kind
// (all from 0), one face more and a vertex more on odd records.
class FakeComponent : public KVR_MRMComponent {
public:
    u32 code = KVR_MRM_OK;
    bool give_result = true;
    int builds = 0;
    int releases = 0;

    // What the last Build was given.
    KVR_MRMMesh description{};
    std::vector<u32> faces;
    std::vector<KVR_MRMFaceRecord> face_records;
    std::vector<KVR_MRMMaterial> materials;
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    KVR_MRMOptions options{};
    std::vector<u32> indices;

    ~FakeComponent() override { EXPECT_TRUE(results_.Empty()) << "results never released"; }

    u32 Build(const KVR_MRMMesh* d, const KVR_MRMOptions* o, KVR_MRMResult** out) override
    {
        ++builds;
        description = *d;
        faces.assign(d->faces, d->faces + 3 * d->face_count);
        face_records.assign(d->face_records, d->face_records + d->face_count);
        materials.assign(d->materials, d->materials + d->group_count);
        positions.assign(d->positions, d->positions + d->vertex_count);
        uvs.assign(d->uvs, d->uvs + d->uv_count);
        options = *o;
        indices.assign(o->indices, o->indices + o->index_count);
        if (code != KVR_MRM_OK || !give_result) return code;
        *out = results_.Build(*d, true);
        return code;
    }

    void Release(KVR_MRMResult* r) override
    {
        ++releases;
        EXPECT_TRUE(results_.Release(r)) << "released a result it did not make";
    }

private:
    kvr_mrm::FaceByFaceResults results_;
};

// Vertices (i, i mod 2, 0) and texture coordinates (i / 10, 0.5); faces (i, i + 1, i + 2).
inline std::vector<Vector3> StripPositions(int faces)
{
    std::vector<Vector3> p;
    for (int i = 0; i < faces + 2; ++i) p.emplace_back(static_cast<f32>(i), static_cast<f32>(i % 2), 0.0f);
    return p;
}

inline std::vector<FaceSpec> StripFaces(int first, int count)
{
    std::vector<FaceSpec> f;
    for (int i = first; i < first + count; ++i)
        f.emplace_back(static_cast<u16>(i), static_cast<u16>(i + 1), static_cast<u16>(i + 2));
    return f;
}

class MRMTest : public drawing_test::DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        engine->m_mrm_component = &component;
    }

    void TearDown() override
    {
        // Meshes release their results while the component still exists.
        delete db;
        db = nullptr;
        engine->m_mrm_component = nullptr;
        DrawTest::TearDown();
    }

    // A multi-resolution mesh of db, filled and updated (which builds it); result is the
    // result of that update.
    KVR_Mesh_MRM* MakeMRM(const std::vector<Vector3>& positions, const std::vector<std::vector<FaceSpec>>& groups,
                          int* result = nullptr, const char* name = "mrm")
    {
        auto* m = new KVR_Mesh_MRM(db, nullptr, name);
        EXPECT_EQ(m->Allocate(static_cast<int>(groups.size()), static_cast<int>(positions.size()),
                              static_cast<int>(positions.size())),
                  0);
        for (size_t i = 0; i < positions.size(); ++i) {
            m->m_positions[i] = positions[i];
            m->m_uvs[i] = Vector2(static_cast<f32>(i) / 10.0f, 0.5f);
        }
        for (size_t g = 0; g < groups.size(); ++g) {
            KVR_VertexLighting_Group& group = m->m_groups[g];
            group.AllocateFaces(static_cast<u32>(groups[g].size()));
            for (size_t i = 0; i < groups[g].size(); ++i)
                for (int k = 0; k < 3; ++k) {
                    group.m_faces[i].vertex[k] = groups[g][i].v[k];
                    group.m_faces[i].uv[k] = groups[g][i].t[k];
                }
        }
        const int r = m->Update(KVR_MESH_UPDATE_ALL);
        if (result) *result = r;
        return m;
    }

    // A strip of faces split into groups of the given sizes.
    KVR_Mesh_MRM* MakeStrip(const std::vector<int>& groupSizes, int* result = nullptr)
    {
        int total = 0;
        std::vector<std::vector<FaceSpec>> groups;
        for (int n : groupSizes) {
            groups.push_back(StripFaces(total, n));
            total += n;
        }
        return MakeMRM(StripPositions(total), groups, result);
    }

    FakeComponent component;
};

}  // namespace mrm_test
