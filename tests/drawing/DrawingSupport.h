// Helpers of the drawing tests: an initialised engine per test with captured messages,
// and meshes built face by face.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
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

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        engine = new KVR_GraphicsEngine("drawing", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        global = engine->m_global_database;
        db = new KVR_Database("model");
        Messages().Clear();
    }

    void TearDown() override
    {
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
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

    KVR_GraphicsEngine* engine = nullptr;
    KVR_Database* global = nullptr;
    KVR_Database* db = nullptr;
};

inline bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace drawing_test
