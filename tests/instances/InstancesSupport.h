// Shared set-up of the instance tests: an initialised engine with a 640 x 480 recording
// device on head 0 and a camera at the origin looking along +z, a model database, nodes
// that record their drawing or hold a fixed face count, and particles that count down.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "KVR_Particle.h"
#include "support/EngineSupport.h"
#include "support/RecordingDevice.h"
#include "support/TestSupport.h"

namespace instances_test {

using kvr_test::Asserted;
using kvr_test::ExpectNear;
using kvr_test::Messages;
using kvr_test::RecordingDevice;
using kvr_test::Translation;

struct DrawRecord {
    std::string name;
    Matrix34 world;
    KVR_Instance* instance;
    i32 render_mode;
    bool scaled;
};

inline std::vector<DrawRecord>& Draws()
{
    static std::vector<DrawRecord> draws;
    return draws;
}

// A node that records each Draw with the drawing state in effect, holds a fixed number
// of faces and spans a cube of half size extent for the bounds.
class RecordingNode : public KVR_Node {
public:
    RecordingNode(KVR_Database* db, KVR_Node* parent, const char* name, int faces = 0, f32 extent = 0.0f)
        : KVR_Node(db, parent, name, false), m_faces(faces), m_extent(extent)
    {
    }
    void Draw() override
    {
        KVR_GraphicsEngine* e = g_graphics_engine;
        Draws().push_back({m_name, g_world_matrix, e->m_instance, e->m_render_mode, e->m_instance_scaled});
    }
    // Like a mesh: its own faces unless hidden, then its children's.
    int CountFaces(int level) override
    {
        const int children = KVR_Node::CountFaces(level);
        return ((m_flags & KVR_NODE_HIDDEN) ? 0 : m_faces) + children;
    }
    void CollectVertices(std::vector<Vector3>& points, const Matrix34& world) override
    {
        if (m_extent <= 0.0f) return;
        points.push_back(TransformPoint(Vector3(-m_extent, -m_extent, -m_extent), world));
        points.push_back(TransformPoint(Vector3(m_extent, m_extent, m_extent), world));
    }
    int m_faces;
    f32 m_extent;
};

// A particle that lives for a number of updates and records the times it was given.
class CountdownParticle : public KVR_Particle {
public:
    explicit CountdownParticle(int updates, int* alive = nullptr) : m_updates(updates), m_alive(alive)
    {
        if (m_alive) ++*m_alive;
    }
    ~CountdownParticle() override
    {
        if (m_alive) --*m_alive;
    }
    bool Update(float dt) override
    {
        m_times.push_back(dt);
        return --m_updates > 0;
    }
    int m_updates;
    int* m_alive;
    std::vector<f32> m_times;
};

// A chunk manager that records what the engine asks of it.
class RecordingChunkManager : public KVR_ChunkManager {
public:
    void Update(float dt) override { updates.push_back(dt); }
    int SpawnFromTree(const KVR_Colour& teamColour, KVR_Node* node, float fraction, int faceBudget,
                      const Matrix34& placement, bool effects) override
    {
        spawns.push_back({teamColour, node, fraction, faceBudget, placement, effects});
        return faceBudget;
    }
    struct Spawn {
        KVR_Colour colour;
        KVR_Node* node;
        f32 fraction;
        int budget;
        Matrix34 placement;
        bool effects;
    };
    std::vector<f32> updates;
    std::vector<Spawn> spawns;
};

class InstanceTest : public kvr_test::RecordingEngineTest<> {
protected:
    InstanceTest() : RecordingEngineTest({.name = "instances"}) {}

    void SetUp() override
    {
        Draws().clear();
        RecordingEngineTest::SetUp();
        MakeCamera();
        db = new KVR_Database("model");
        Messages().Clear();
    }

    void TearDown() override
    {
        RecordingEngineTest::TearDown();
        Draws().clear();
    }

    // A model whose root spans a cube of half size extent about its origin, with bounds.
    RecordingNode* MakeModel(f32 extent = 1.0f, int faces = 0)
    {
        RecordingNode* root = new RecordingNode(db, nullptr, "root", faces, extent);
        db->m_root = root;
        db->CalculateBounds();
        return root;
    }

    std::vector<std::string> DrawnNames() const
    {
        std::vector<std::string> names;
        for (const DrawRecord& d : Draws()) names.push_back(d.name);
        return names;
    }

    KVR_Database* db = nullptr;
};

}  // namespace instances_test
