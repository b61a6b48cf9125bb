// Helpers of the drawing tests: an initialised engine per test with captured messages,
// and meshes built face by face.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/EngineSupport.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace drawing_test {

using kvr_test::Messages;

// One face: three vertex indices, and three texture-coordinate indices (the vertex
// indices again when none are given).
struct FaceSpec {
    u16 v[3];
    u16 t[3];
    FaceSpec(u16 a, u16 b, u16 c) : v{a, b, c}, t{a, b, c} {}
    FaceSpec(u16 a, u16 b, u16 c, u16 ta, u16 tb, u16 tc) : v{a, b, c}, t{ta, tb, tc} {}
};

// Whether any report names the file of an assertion.
inline bool AssertionIn(const char* file)
{
    for (const std::string& e : Messages().errors)
        if (e.find("ASSERTION FAILED") != std::string::npos && e.find(file) != std::string::npos) return true;
    return false;
}

inline bool Reported(const char* text)
{
    for (const std::string& e : Messages().errors)
        if (e.find(text) != std::string::npos) return true;
    return false;
}

// An initialised engine per test (see kvr_test::EngineTest) with a model database and
// meshes built face by face.
template <typename Base>
class ModelTest : public Base {
protected:
    ModelTest() : Base(kvr_test::EngineOptions{.name = "drawing", .device_type = 1}) {}

    void SetUp() override
    {
        Base::SetUp();
        db = new KVR_Database("model");
        Messages().Clear();
    }

    // A mesh of db with the positions, texture coordinates (one per position when empty)
    // and one group per list of faces, updated whole.
    KVR_Mesh* MakeMesh(const std::vector<Vector3>& positions, const std::vector<std::vector<FaceSpec>>& groups,
                       std::vector<Vector2> uvs = {}, const char* name = "mesh")
    {
        if (uvs.empty()) uvs.assign(positions.size(), Vector2(0.0f, 0.0f));
        KVR_Mesh* m = new KVR_Mesh(db, nullptr, name);
        EXPECT_EQ(m->Allocate(static_cast<int>(groups.size()), static_cast<int>(positions.size()),
                              static_cast<int>(uvs.size())),
                  0);
        for (size_t i = 0; i < positions.size(); ++i) m->m_positions[i] = positions[i];
        for (size_t i = 0; i < uvs.size(); ++i) m->m_uvs[i] = uvs[i];
        for (size_t g = 0; g < groups.size(); ++g) {
            KVR_VertexLighting_Group& group = m->m_groups[g];
            group.AllocateFaces(static_cast<u32>(groups[g].size()));
            for (size_t i = 0; i < groups[g].size(); ++i) {
                KVR_Face& f = group.m_faces[i];
                for (int k = 0; k < 3; ++k) {
                    f.vertex[k] = groups[g][i].v[k];
                    f.uv[k] = groups[g][i].t[k];
                }
            }
        }
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        return m;
    }

    KVR_Database* db = nullptr;
};

using EngineTest = ModelTest<kvr_test::EngineTest>;

// An engine whose head 0 is a recording device of 640 x 480 with a software workspace
// and the three vertex lighting functions; MakeCamera gives a camera at the origin
// looking along +z with the whole device as viewport.
class DrawTest : public ModelTest<kvr_test::RecordingEngineTest<>> {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        UseSoftwareWorkspace();
        g_emitted_face_counter = 0;
        g_clipped_face_counter = 0;
    }

    // The workspace sized for the mesh with every face marked, as drawing does first.
    void Prepare(KVR_Mesh* m)
    {
        workspace->Reserve(m->m_face_count, m->m_vertex_count);
        for (i32 g = 0; g < m->m_group_count; ++g) m->m_groups[g].MarkAllFaces(*m);
    }

    KVR_LightingMaterial* Material(const char* name, int mode, const KVR_Colour& ambient, const KVR_Colour& diffuse,
                                   const KVR_Colour& specular, f32 power)
    {
        return new KVR_LightingMaterial(global, name, mode, ambient, diffuse, specular, power);
    }
};

using kvr_test::Translation;

using kvr_test::IsFinite;

}  // namespace drawing_test
