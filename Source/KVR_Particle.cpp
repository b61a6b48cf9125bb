// Particles: birth at the emitting node, and the motion of each kind.
#include "KVR_Particle.h"

#include "KVR_Node.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_Random.h"

namespace {

// Uniform over [-range, range].
f32 Spread(f32 range) { return (2.0f * KVR_RandomUnit() - 1.0f) * range; }

// Gives zero for a null emitter or one that is not a cloud, so callers need no check of their own.
f32 CloudRadius(const KVR_ParticleEmitter* emitter)
{
    const auto* cloud = dynamic_cast<const KVR_ParticleEmitter_Cloud*>(emitter);
    return cloud ? cloud->m_cloud_radius : 0.0f;
}

}  // namespace

KVR_Particle::KVR_Particle(KVR_ParticleEmitter* emitter)
{
    // An instance is swapped for its definition, so Update reads velocity and lifespan from the
    // definition; later changes to the instance's own values don't reach the particle.
    m_emitter = emitter && emitter->m_definition ? emitter->m_definition.get() : emitter;
    m_age = 0.0f;
    const f32 s = emitter ? emitter->m_spread_angle : 0.0f;
    if (s > 0.0f) {
        const f32 a = Spread(s);
        const f32 b = Spread(s);
        const f32 c = Spread(s);
        Matrix34 turn;
        turn.RotationFromEuler(a, b, c);
        // Cleared so that the random turn alters the heading and not the birthplace.
        turn.SetTranslation(0.0f, 0.0f, 0.0f);
        Matrix34::Multiply(m_orientation, turn, g_world_matrix);
    } else {
        m_orientation = g_world_matrix;
    }
    m_start_position = m_orientation.GetTranslation();
}

RandomParticle::RandomParticle(KVR_ParticleEmitter* emitter) : KVR_Particle(emitter)
{
    const f32 v = m_emitter ? m_emitter->m_velocity : 0.0f;
    const f32 q = CloudRadius(emitter);
    const f32 lifespan = emitter ? emitter->m_lifespan : 0.0f;
    m_step_velocity.z = Spread(v);
    m_step_velocity.y = Spread(v);
    m_step_velocity.x = Spread(v);
    Vector3 p = GetPosition();
    // The offset scales with velocity as well as radius: v = 0.5 and q = 10 shift each coordinate
    // by at most 5.
    p.x += Spread(v) * q;
    p.y += Spread(v) * q;
    p.z += Spread(v) * q;
    SetPosition(p);
    m_centre = g_world_matrix.GetTranslation();
    // A random starting age staggers the deaths of particles that were all born in one Emit call.
    m_age = KVR_RandomUnit() * lifespan;
}

bool RandomParticle::Update(float dt)
{
    SetPosition(GetPosition() + m_step_velocity);
    m_age += dt;
    if (!m_emitter || m_age >= m_emitter->m_lifespan) return false;
    return (GetPosition() - m_centre).Length() <= CloudRadius(m_emitter);
}

bool SprayParticle::Update(float dt)
{
    m_age += dt;
    const f32 v = m_emitter ? m_emitter->m_velocity : 0.0f;
    // Row 2 of the orientation set at birth is the line of flight; with a unit row, v = 4 and dt =
    // 0.5 advance it by 2.
    SetPosition(GetPosition() + m_orientation.GetRow(2) * (dt * v));
    return m_emitter && m_age < m_emitter->m_lifespan;
}

bool StraightParticle::Update(float dt)
{
    m_age += dt;
    const f32 v = m_emitter ? m_emitter->m_velocity : 0.0f;
    SetPosition(GetPosition() + m_orientation.GetRow(2) * (dt * v));
    // Distance from the birthplace ends this kind, not age; the beam emitter's Emit sets the limit
    // after construction.
    return (GetPosition() - m_start_position).Length() <= m_beam_length;
}
