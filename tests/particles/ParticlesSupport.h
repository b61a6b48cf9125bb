// Shared set-up of the sprite-node, particle and debris tests: an initialised engine run
// inside a temporary folder, head 0 a 640 x 480 recording device with a software
// workspace and the vertex lighting functions, a camera at the origin looking along +z,
// a model database, meshes built face by face and a sprite with a texture of known size.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KVR_Particle.h"
#include "Kavorin.h"
#include "support/EngineSupport.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace particles_test {

using kvr_test::Asserted;
using kvr_test::ExpectNear;
using kvr_test::IsFinite;
using kvr_test::Messages;
using kvr_test::RecordingDevice;
using kvr_test::Translation;
using kvr_test::WriteTexture;

class ParticlesTest : public kvr_test::RecordingEngineTest<> {
protected:
    ParticlesTest()
        : RecordingEngineTest({.name = "particles",
                               .settings = &settings,
                               .folder = "particles-test",
                               .texture_detail = 3,
                               .device_type = 1})
    {
    }

    void SetUp() override
    {
        saved_tuning_ = {g_max_chunks, g_chunk_max_life, g_chunk_max_speed, g_chunk_max_spin, g_shatter_face_fraction};
        KVR_SeedRandom(1);
        RecordingEngineTest::SetUp();
        UseSoftwareWorkspace();
        MakeCamera();
        db = new KVR_Database("model");
        g_global_animation_time = 0.0f;
        Messages().Clear();
    }

    void TearDown() override
    {
        RecordingEngineTest::TearDown();
        g_max_chunks = saved_tuning_.max_chunks;
        g_chunk_max_life = saved_tuning_.life;
        g_chunk_max_speed = saved_tuning_.speed;
        g_chunk_max_spin = saved_tuning_.spin;
        g_shatter_face_fraction = saved_tuning_.fraction;
    }

    // The tool's debris tuning.
    static void UseToolTuning()
    {
        g_max_chunks = 3000;
        g_chunk_max_life = 10.0f;
        g_chunk_max_speed = 80.0f;
        g_chunk_max_spin = 3.0f;
    }

    // A mesh of db whose faces each have their own three vertices, the first face
    // centred at `at` in front of the camera, every further one 1 unit to the right.
    KVR_Mesh* MakeMesh(int faces, const Vector3& at = Vector3(0.0f, 0.0f, 20.0f), KVR_Node* parent = nullptr,
                       const char* name = "mesh")
    {
        KVR_Mesh* m = new KVR_Mesh(db, parent, name);
        EXPECT_EQ(m->Allocate(1, 3 * faces, 3 * faces), 0);
        KVR_VertexLighting_Group& group = m->m_groups[0];
        group.AllocateFaces(static_cast<u32>(faces));
        for (int i = 0; i < faces; ++i) {
            const Vector3 c = at + Vector3(static_cast<f32>(i), 0.0f, 0.0f);
            m->m_positions[3 * i] = c + Vector3(-1.0f, -1.0f, 0.0f);
            m->m_positions[3 * i + 1] = c + Vector3(0.0f, 2.0f, 0.0f);
            m->m_positions[3 * i + 2] = c + Vector3(1.0f, -1.0f, 0.0f);
            for (int k = 0; k < 3; ++k) m->m_uvs[3 * i + k] = Vector2(0.0f, 0.0f);
            group.SetFace(static_cast<u32>(i), static_cast<u16>(3 * i), static_cast<u16>(3 * i + 1),
                          static_cast<u16>(3 * i + 2));
        }
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        return m;
    }

    // A sprite of "Global" with a 64 x 32 texture.
    KVR_Sprite* MakeSprite(const char* name = "spot")
    {
        WriteTexture("sheet", 64, 32);
        KVR_Sprite* sprite = new KVR_Sprite(global, name);
        sprite->m_texture = KVR_Texture::FindOrCreate(global, "sheet", 0);
        return sprite;
    }

    KVR_EngineSettings settings;
    KVR_Database* db = nullptr;

private:
    struct Tuning {
        u32 max_chunks;
        f32 life, speed, spin, fraction;
    } saved_tuning_{};
};

}  // namespace particles_test
