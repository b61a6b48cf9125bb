// Particle emitters: definitions made by sprite tables, and the instances that models hold.
#pragma once

#include <list>
#include <vector>

#include "KVR_Colour.h"
#include "KVR_Node.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"

class KVR_Particle;
class KVR_SpriteNodeData;
class KVR_Stream;

// Kinds of CreateParticle.
enum : int {
    KVR_PARTICLE_RANDOM = 0,    // RandomParticle (clouds)
    KVR_PARTICLE_SPRAY = 1,     // SprayParticle
    KVR_PARTICLE_STRAIGHT = 2,  // StraightParticle (beams)
};

// An emitter's definition and its particles' look become NULL when deleted; without its
// definition the emitter stands for itself.
class KVR_ParticleEmitter : public KVR_Node {
public:
    // NULL for a definition; for an instance, the definition it was made from.
    KVR_Ref<KVR_ParticleEmitter> m_definition;
    KVR_Colour m_colour = KVR_Colour::White;         // pixel colour on the software device
    KVR_Ref<KVR_SpriteNodeData> m_sprite_node_data;  // the particles' look; may be NULL
    f32 m_spread_angle = 0.0f;                       // radians; above 0 each particle is turned within it
    f32 m_expansion_rate = 0.0f;                     // growth of a particle's half size per second of age
    f32 m_velocity = 0.0f;                           // units per second (spray, beam); drift range (cloud)
    f32 m_lifespan = 0.0f;                           // seconds (spray, cloud)
    bool m_active = true;                            // emits only while set

    KVR_ParticleEmitter(KVR_Database* db, KVR_Node* parent, const char* name, KVR_SpriteNodeData* spriteNodeData,
                        float spreadAngle, float expansionRate, float lifespan, float velocity);

    // 15 for a definition, 12 for an emitter made from one.
    int GetType() override;
    void CollectVertices(std::vector<Vector3>& points, const Matrix34& world) override = 0;
    // The emitter record's type data: the definition's name (absent for a definition).
    void Write(KVR_Stream& s) override;
    // Emits for the frame time, then draws the current particle list on the current
    // head's device. Called by the draw walk with g_world_matrix set.
    void Draw() override;

    // A new emitter of the same kind and parameters in db, below parent, whose definition
    // is this emitter.
    virtual KVR_ParticleEmitter* Instantiate(KVR_Database* db, KVR_Node* parent, const char* name) = 0;
    // Adds the particles due after dt seconds to the current particle list.
    virtual void Emit(float dt) = 0;

    // A new particle of a KVR_PARTICLE_* kind born at g_world_matrix; NULL for another kind.
    KVR_Particle* CreateParticle(int kind);
    // The particle list of the instance being drawn, else the engine's; NULL without an
    // engine.
    static std::list<KVR_Particle*>* CurrentParticleList();
};

class KVR_ParticleEmitter_Spray : public KVR_ParticleEmitter {
public:
    i32 m_emissions_per_firing = 1;
    f32 m_countdown = 0.0f;      // seconds to the next particle
    f32 m_firing_period = 0.0f;  // seconds between particles

    KVR_ParticleEmitter_Spray(KVR_Database* db, KVR_Node* parent, const char* name, KVR_SpriteNodeData* spriteNodeData,
                              float spreadAngle, float expansionRate, float firingPeriod, float velocity,
                              float lifespan, int emissionsPerFiring);

    void CollectVertices(std::vector<Vector3>&, const Matrix34&) override {}
    KVR_ParticleEmitter* Instantiate(KVR_Database* db, KVR_Node* parent, const char* name) override;
    // At most one particle per call, when the countdown has run out; it restarts at the
    // firing period.
    void Emit(float dt) override;
};

class KVR_ParticleEmitter_Cloud : public KVR_ParticleEmitter {
public:
    i32 m_particle_count = 0;
    i32 m_unused = 0;  // set by sprite tables, read by nothing
    f32 m_cloud_radius = 0.0f;

    KVR_ParticleEmitter_Cloud(KVR_Database* db, KVR_Node* parent, const char* name, KVR_SpriteNodeData* spriteNodeData,
                              float spreadAngle, float velocity, float expansionRate, float lifespan, int particleCount,
                              float cloudRadius, int unused);

    // The corners (-r, -r, -r) and (r, r, r) of the cloud radius, moved by world.
    void CollectVertices(std::vector<Vector3>& points, const Matrix34& world) override;
    KVR_ParticleEmitter* Instantiate(KVR_Database* db, KVR_Node* parent, const char* name) override;
    // Tops the current list up to the particle count (the list holds other emitters'
    // particles too); dt is not used.
    void Emit(float dt) override;
};

class KVR_ParticleEmitter_Beam : public KVR_ParticleEmitter {
public:
    const Vector3* m_target = nullptr;  // world position aimed at; not owned; none: no particles
    f32 m_firing_period = 0.0f;
    f32 m_countdown = 0.0f;
    f32 m_beam_length = 0.0f;

    KVR_ParticleEmitter_Beam(KVR_Database* db, KVR_Node* parent, const char* name, KVR_SpriteNodeData* spriteNodeData,
                             float spreadAngle, float expansionRate, float firingPeriod, float velocity);

    void CollectVertices(std::vector<Vector3>&, const Matrix34&) override {}
    KVR_ParticleEmitter* Instantiate(KVR_Database* db, KVR_Node* parent, const char* name) override;
    // With a target: fires one particle when the countdown has run out, then aims the
    // emitter at the target and measures the beam length. The countdown runs without one.
    void Emit(float dt) override;
};
