// Particle emitters and particles: emission counts of each kind over time, particle
// lifetimes and motion, the lists particles go into, and their drawing.
#include <cmath>
#include <vector>

#include "ParticlesSupport.h"

using namespace particles_test;

namespace {

class EmitterTest : public ParticlesTest {
protected:
    // Frames of dt seconds through Emit; the list's size after each.
    std::vector<size_t> Emissions(KVR_ParticleEmitter* e, f32 dt, int frames)
    {
        std::vector<size_t> counts;
        for (int i = 0; i < frames; ++i) {
            e->Emit(dt);
            counts.push_back(engine->m_particles.size());
        }
        return counts;
    }

    // The engine's particle list moved on by frames of dt seconds; its size after each.
    std::vector<size_t> Lifetime(f32 dt, int frames)
    {
        std::vector<size_t> counts;
        for (int i = 0; i < frames; ++i) {
            engine->m_previous_time = 0.0f;
            engine->m_current_time = dt;
            engine->UpdateParticles(engine->m_particles);
            counts.push_back(engine->m_particles.size());
        }
        return counts;
    }
};

}  // namespace

TEST_F(EmitterTest, ASprayFiresOnceWhenItsCountdownRunsOutAndRestartsWithoutTheOvershoot)
{
    auto* def = new KVR_ParticleEmitter_Spray(global, nullptr, "jet", nullptr, 0.0f, 0.0f, 0.1f, 10.0f, 2.0f, 1);
    KVR_ParticleEmitter* spray = def->Instantiate(db, nullptr, "jet_1");
    auto* s = static_cast<KVR_ParticleEmitter_Spray*>(spray);
    // 0.06, 0.02, then below 0: every third frame.
    EXPECT_EQ(Emissions(spray, 0.04f, 7), (std::vector<size_t>{0, 0, 1, 1, 1, 2, 2}));
    EXPECT_NEAR(s->m_countdown, 0.06f, 1e-5f);
    // A long frame still fires only one.
    EXPECT_EQ(Emissions(spray, 1.0f, 2), (std::vector<size_t>{3, 4}));
    EXPECT_FLOAT_EQ(s->m_countdown, 0.1f);
    // An inactive emitter counts down but fires nothing.
    s->m_active = false;
    EXPECT_EQ(Emissions(spray, 1.0f, 2), (std::vector<size_t>{4, 4}));
    EXPECT_LT(s->m_countdown, 0.0f);
    s->m_active = true;
    EXPECT_EQ(Emissions(spray, 0.0f, 1), (std::vector<size_t>{5}));
}

TEST_F(EmitterTest, ASprayParticleFliesAlongItsEmitterAndDiesAtItsLifespan)
{
    auto* def = new KVR_ParticleEmitter_Spray(global, nullptr, "jet", nullptr, 0.0f, 0.0f, 0.1f, 10.0f, 2.0f, 1);
    KVR_ParticleEmitter* spray = def->Instantiate(db, nullptr, "jet_1");
    Matrix34 world;
    world.RotationY(0.5f);
    world.SetTranslation(3.0f, 4.0f, 5.0f);
    g_world_matrix = world;
    spray->Emit(1.0f);
    ASSERT_EQ(engine->m_particles.size(), 1u);
    KVR_Particle* p = engine->m_particles.front();
    // Parameters come from the definition; spread 0 keeps the world orientation exactly.
    EXPECT_EQ(p->m_emitter, def);
    EXPECT_TRUE(p->m_orientation == world);
    ExpectNear(p->m_start_position, Vector3(3.0f, 4.0f, 5.0f));
    EXPECT_EQ(p->m_age, 0.0f);

    EXPECT_EQ(Lifetime(0.5f, 3), (std::vector<size_t>{1, 1, 1}));
    ExpectNear(p->GetPosition(), Vector3(3.0f, 4.0f, 5.0f) + world.GetRow(2) * 15.0f);
    // Alive while the age is below 2: the fourth half second ends it, after 20 units.
    EXPECT_EQ(Lifetime(0.5f, 1), (std::vector<size_t>{0}));
}

TEST_F(EmitterTest, ASpreadTurnsEachParticleWithinItsAngleAtTheEmittersPosition)
{
    const f32 spread = 0.3f;
    auto* def = new KVR_ParticleEmitter_Spray(global, nullptr, "fan", nullptr, spread, 0.0f, 0.1f, 10.0f, 2.0f, 1);
    g_world_matrix = Translation(1.0f, 2.0f, 3.0f);
    bool turned = false;
    for (int i = 0; i < 200; ++i) def->Emit(1.0f);
    ASSERT_EQ(engine->m_particles.size(), 200u);
    for (KVR_Particle* p : engine->m_particles) {
        // A definition that emits is its particles' emitter.
        EXPECT_EQ(p->m_emitter, def);
        ExpectNear(p->GetPosition(), Vector3(1.0f, 2.0f, 3.0f));
        const Vector3 z = p->m_orientation.GetRow(2);
        EXPECT_NEAR(z.Length(), 1.0f, 1e-4f);
        // Three turns of at most 0.3 rad keep the direction within a cone about +z.
        EXPECT_GT(z.z, std::cos(3.0f * spread));
        if (z.z < 0.9999f) turned = true;
    }
    EXPECT_TRUE(turned);
}

TEST_F(EmitterTest, ACloudKeepsItsListFullAndItsParticlesInsideItsRadius)
{
    const f32 radius = 5.0f, velocity = 0.5f, lifespan = 4.0f;
    auto* def =
        new KVR_ParticleEmitter_Cloud(global, nullptr, "fog", nullptr, 0.0f, velocity, 0.0f, lifespan, 20, radius, 0);
    KVR_ParticleEmitter* cloud = def->Instantiate(db, nullptr, "fog");
    g_world_matrix = Translation(10.0f, 0.0f, 0.0f);
    cloud->Emit(0.0f);
    ASSERT_EQ(engine->m_particles.size(), 20u);
    for (KVR_Particle* p : engine->m_particles) {
        auto* r = dynamic_cast<RandomParticle*>(p);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_emitter, def);
        ExpectNear(r->m_centre, Vector3(10.0f, 0.0f, 0.0f));
        EXPECT_LE(std::fabs(r->m_step_velocity.x), velocity);
        EXPECT_LE(std::fabs(r->m_step_velocity.y), velocity);
        EXPECT_LE(std::fabs(r->m_step_velocity.z), velocity);
        // Placed within velocity x radius of the centre on each axis, at a random age.
        const Vector3 d = r->GetPosition() - r->m_centre;
        EXPECT_LE(std::fabs(d.x), velocity * radius + 1e-4f);
        EXPECT_LE(std::fabs(d.z), velocity * radius + 1e-4f);
        EXPECT_GE(r->m_age, 0.0f);
        EXPECT_LE(r->m_age, lifespan);
    }
    // Full: nothing more, whatever the frame time.
    cloud->Emit(5.0f);
    EXPECT_EQ(engine->m_particles.size(), 20u);

    // Particles die at their lifespan or beyond the radius, and the cloud tops the list up.
    for (int frame = 0; frame < 100; ++frame) {
        Lifetime(0.1f, 1);
        for (KVR_Particle* p : engine->m_particles) {
            auto* r = static_cast<RandomParticle*>(p);
            EXPECT_LE((r->GetPosition() - r->m_centre).Length(), radius);
            EXPECT_LT(r->m_age, lifespan);
        }
        cloud->Emit(0.1f);
        EXPECT_EQ(engine->m_particles.size(), 20u);
    }
}

TEST_F(EmitterTest, ACloudCountsEveryParticleOfTheList)
{
    auto* def = new KVR_ParticleEmitter_Cloud(global, nullptr, "fog", nullptr, 0.0f, 0.5f, 0.0f, 4.0f, 20, 5.0f, 0);
    auto* other = new KVR_ParticleEmitter_Spray(global, nullptr, "jet", nullptr, 0.0f, 0.0f, 0.1f, 1.0f, 9.0f, 1);
    for (int i = 0; i < 25; ++i) other->Emit(1.0f);
    def->Emit(0.0f);
    EXPECT_EQ(engine->m_particles.size(), 25u);
}

TEST_F(EmitterTest, ACloudParticleDiesWhenItDriftsBeyondTheRadiusBeforeItsLifespan)
{
    auto* def = new KVR_ParticleEmitter_Cloud(global, nullptr, "fog", nullptr, 0.0f, 1.0f, 0.0f, 100.0f, 1, 2.0f, 0);
    def->Emit(0.0f);
    ASSERT_EQ(engine->m_particles.size(), 1u);
    auto* r = static_cast<RandomParticle*>(engine->m_particles.front());
    r->m_age = 0.0f;
    r->SetPosition(Vector3(0.0f, 0.0f, 0.0f));
    r->m_step_velocity = Vector3(1.0f, 0.0f, 0.0f);
    // One step a frame, independent of the frame time; alive at exactly the radius.
    EXPECT_EQ(Lifetime(0.001f, 3), (std::vector<size_t>{1, 1, 0}));
}

TEST_F(EmitterTest, ABeamFiresOnlyAtATargetAndItsParticlesFlyTheBeamLengthOfTheInstance)
{
    auto* def = new KVR_ParticleEmitter_Beam(global, nullptr, "ray", nullptr, 0.0f, 0.0f, 0.5f, 10.0f);
    auto* beam = static_cast<KVR_ParticleEmitter_Beam*>(def->Instantiate(db, nullptr, "ray"));
    g_world_matrix = Translation(0.0f, 0.0f, 5.0f);

    // No target: the countdown runs, nothing is fired or aimed.
    const Matrix34 before = beam->GetLocalMatrix();
    EXPECT_EQ(Emissions(beam, 0.3f, 2), (std::vector<size_t>{0, 0}));
    EXPECT_FLOAT_EQ(beam->m_countdown, 0.5f);
    EXPECT_TRUE(beam->GetLocalMatrix() == before);

    const Vector3 target(0.0f, 0.0f, 35.0f);
    beam->m_target = &target;
    EXPECT_EQ(Emissions(beam, 0.3f, 2), (std::vector<size_t>{0, 1}));
    EXPECT_FLOAT_EQ(beam->m_beam_length, 30.0f);
    EXPECT_EQ(def->m_beam_length, 0.0f);  // the definition is never aimed
    ExpectNear(beam->GetLocalMatrix().GetRow(2), Vector3(0.0f, 0.0f, 1.0f));
    ExpectNear(beam->GetLocalMatrix().GetTranslation(), Vector3(0.0f, 0.0f, 5.0f));

    auto* p = dynamic_cast<StraightParticle*>(engine->m_particles.front());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_emitter, def);
    EXPECT_FLOAT_EQ(p->m_beam_length, 30.0f);
    ExpectNear(p->GetPosition(), Vector3(0.0f, 0.0f, 5.0f));
    // 10 units a second: alive up to 30 units from its start, gone beyond.
    EXPECT_EQ(Lifetime(1.0f, 4), (std::vector<size_t>{1, 1, 1, 0}));
}

TEST_F(EmitterTest, ABeamWhoseTargetIsAtItsOwnPositionIsNotAimed)
{
    auto* def = new KVR_ParticleEmitter_Beam(global, nullptr, "ray", nullptr, 0.0f, 0.0f, 0.5f, 10.0f);
    auto* beam = static_cast<KVR_ParticleEmitter_Beam*>(def->Instantiate(db, nullptr, "ray"));
    g_world_matrix = Translation(1.0f, 2.0f, 3.0f);
    const Vector3 target(1.0f, 2.0f, 3.0f);
    beam->m_target = &target;
    const Matrix34 before = beam->GetLocalMatrix();
    beam->Emit(1.0f);
    EXPECT_FALSE(Asserted());
    EXPECT_TRUE(beam->GetLocalMatrix() == before);
    EXPECT_EQ(beam->m_beam_length, 0.0f);
    ASSERT_EQ(engine->m_particles.size(), 1u);
    EXPECT_TRUE(IsFinite(engine->m_particles.front()->GetPosition()));
}

TEST_F(EmitterTest, CreateParticleMakesEachKind)
{
    auto* def = new KVR_ParticleEmitter_Spray(global, nullptr, "jet", nullptr, 0.0f, 0.0f, 0.1f, 10.0f, 2.0f, 1);
    struct Case {
        int kind;
        bool random, spray, straight;
    } cases[] = {
        {KVR_PARTICLE_RANDOM, true, false, false},
        {KVR_PARTICLE_SPRAY, false, true, false},
        {KVR_PARTICLE_STRAIGHT, false, false, true},
    };
    for (const Case& c : cases) {
        KVR_Particle* p = def->CreateParticle(c.kind);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(dynamic_cast<RandomParticle*>(p) != nullptr, c.random);
        EXPECT_EQ(dynamic_cast<SprayParticle*>(p) != nullptr, c.spray);
        EXPECT_EQ(dynamic_cast<StraightParticle*>(p) != nullptr, c.straight);
        EXPECT_EQ(p->m_emitter, def);
        delete p;
    }
    EXPECT_EQ(def->CreateParticle(3), nullptr);
}

TEST_F(EmitterTest, EmittersDrawnInAnInstanceFillItsListAndDrawItOnTheDevice)
{
    new KVR_ParticleEmitter_Spray(global, nullptr, "jet", nullptr, 0.0f, 0.0f, 0.1f, 10.0f, 2.0f, 1);
    KVR_Node* root = new KVR_Node(db, nullptr, "root", false);
    db->m_root = root;
    KVR_ParticleEmitter* jet = engine->CreateParticleEmitter(db, root, "jet", "jet");
    ASSERT_NE(jet, nullptr);
    jet->SetMatrix(Translation(0.0f, 0.0f, 30.0f));
    // Emitters add nothing to the bounds: a sphere around the emitter keeps it in view.
    db->m_sphere = BoundingSphere{Vector3(0.0f, 0.0f, 30.0f), 5.0f};

    KVR_Instance instance(0.0f);
    instance.SetDrawModel(db);
    instance.SetModel(db);
    engine->m_previous_time = 0.0f;
    engine->m_current_time = 0.25f;  // every frame fires
    instance.Render(camera);
    ASSERT_EQ(instance.m_particles.size(), 1u);
    EXPECT_TRUE(engine->m_particles.empty());
    EXPECT_EQ(engine->m_instance, nullptr);
    ExpectNear(instance.m_particles.front()->GetPosition(), Vector3(0.0f, 0.0f, 30.0f));
    // Born and drawn by the emitter node in the same frame.
    ASSERT_EQ(device->Count("DrawParticle"), 1u);
    EXPECT_EQ(device->Calls("DrawParticle")[0]->object, instance.m_particles.front());

    // The next frame the instance moves and draws its list, then the emitter draws it again.
    device->Clear();
    instance.Render(camera);
    ASSERT_EQ(instance.m_particles.size(), 2u);
    EXPECT_EQ(device->Count("DrawParticle"), 1u + 2u);

    // Drawn outside an instance the particles go to the engine's list.
    jet->DrawWithMatrix(Translation(0.0f, 0.0f, 9.0f));
    EXPECT_EQ(engine->m_particles.size(), 1u);
    // Both lists delete what they hold when their owners go (the leak check sees it).
}
