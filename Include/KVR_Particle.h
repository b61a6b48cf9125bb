// A particle: one short-lived point that an emitter made, owned by the particle list it
// lives in (an instance's or the engine's). The kinds of particle derive from it.
#pragma once

#include "KVR_Holder.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"

class KVR_ParticleEmitter;

class KVR_Particle {
public:
    // The definition of the emitter that made it (the emitter itself when that is a
    // definition); NULL only once that is deleted, and the particle then goes at its next
    // update. Its parameters drive the particle and its drawing.
    KVR_Ref<KVR_ParticleEmitter> m_emitter;
    // Translation row: the position; row 2: the direction of flight.
    Matrix34 m_orientation = g_matrix34_identity;
    Vector3 m_start_position{0.0f, 0.0f, 0.0f};
    f32 m_age = 0.0f;  // seconds

    // Born at g_world_matrix (the emitting node's world transform), turned at random
    // within the emitter's spread angle.
    explicit KVR_Particle(KVR_ParticleEmitter* emitter);
    KVR_Particle(const KVR_Particle&) = delete;
    KVR_Particle& operator=(const KVR_Particle&) = delete;
    virtual ~KVR_Particle() = default;

    // Moves the particle on by dt seconds; false when it is finished, and its list
    // then deletes it.
    virtual bool Update(float dt) = 0;

    // The position only; the start position stays where it was.
    void SetPosition(const Vector3& p) { m_orientation.SetTranslation(p); }
    Vector3 GetPosition() const { return m_orientation.GetTranslation(); }

protected:
    // For particles that place themselves.
    KVR_Particle() = default;
};

// A cloud's particle: drifts by a fixed step per update around the place it was born.
class RandomParticle : public KVR_Particle {
public:
    Vector3 m_step_velocity{0.0f, 0.0f, 0.0f};  // added once per update
    Vector3 m_centre{0.0f, 0.0f, 0.0f};         // the emitter's world position at birth

    explicit RandomParticle(KVR_ParticleEmitter* emitter);
    // Dead at the lifespan, or once further than the cloud radius from the centre.
    bool Update(float dt) override;
};

// A spray's particle: flies along its z axis until its lifespan is over.
class SprayParticle : public KVR_Particle {
public:
    explicit SprayParticle(KVR_ParticleEmitter* emitter) : KVR_Particle(emitter) {}
    bool Update(float dt) override;
};

// A beam's particle: flies along its z axis until it is further than the beam length
// from where it started.
class StraightParticle : public KVR_Particle {
public:
    // The emitting beam's length when it was fired: the definition's is never aimed.
    f32 m_beam_length = 0.0f;

    explicit StraightParticle(KVR_ParticleEmitter* emitter) : KVR_Particle(emitter) {}
    bool Update(float dt) override;
};
