// Particle emitters: definitions, the instances cloned from them, and their record.
#include "KVR_ParticleEmitter.h"

#include <cmath>

#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Instance.h"
#include "KVR_Particle.h"
#include "KVR_Report.h"
#include "KVR_SpriteNode.h"
#include "KVR_Stream.h"

// Emitters exist as definitions and as working copies: Instantiate clones the settings and links
// the copy back through m_definition, which is also what tells the two apart. Draw drives a copy,
// first letting Emit add particles for the frame time and then handing the current list to the
// engine. That list belongs to the engine or its current instance, so emitters drawn under the
// same one share it. Sprays and beams fire on a countdown, while clouds top the list up to a
// count. New particles take their place from g_world_matrix, which must hold this node's matrix
// when Emit runs.
KVR_ParticleEmitter::KVR_ParticleEmitter(KVR_Database* db, KVR_Node* parent, const char* name,
                                         KVR_SpriteNodeData* spriteNodeData, float spreadAngle, float expansionRate,
                                         float lifespan, float velocity)
    : KVR_Node(db, parent, name, true),
      m_sprite_node_data(spriteNodeData),
      m_spread_angle(spreadAngle),
      m_expansion_rate(expansionRate),
      m_velocity(velocity),
      m_lifespan(lifespan)
{
}

// The type follows m_definition, so a clone reports itself as a definition until Instantiate has
// set that link.
int KVR_ParticleEmitter::GetType()
{
    return m_definition ? KVR_ELEMENT_PARTICLE_EMITTER : KVR_ELEMENT_EMITTER_DEFINITION;
}

// Only the definition's name is written, not the settings; a definition has none to refer to and
// writes null.
void KVR_ParticleEmitter::Write(KVR_Stream& s) { s.WriteString(m_definition ? m_definition->m_name : nullptr); }

// The list stays the property of the engine or its instance, so callers must not delete it.
// Without an engine the result is null, which each caller checks.
std::list<KVR_Particle*>* KVR_ParticleEmitter::CurrentParticleList()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return nullptr;
    return engine->m_instance ? &engine->m_instance->m_particles : &engine->m_particles;
}

// The new particle is not put on any list, unlike those made by Emit; an unknown kind gives null.
KVR_Particle* KVR_ParticleEmitter::CreateParticle(int kind)
{
    switch (kind) {
    case KVR_PARTICLE_RANDOM: return new RandomParticle(this);
    case KVR_PARTICLE_SPRAY: return new SprayParticle(this);
    case KVR_PARTICLE_STRAIGHT: return new StraightParticle(this);
    default: return nullptr;
    }
}

void KVR_ParticleEmitter::Draw()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    // Emitting comes first so that particles born in this frame are already in the list passed on
    // for drawing.
    Emit(engine->GetFrameTime());
    if (std::list<KVR_Particle*>* particles = CurrentParticleList()) engine->DrawParticles(*particles);
}

// ---------------------------------------------------------------------------------------

KVR_ParticleEmitter_Spray::KVR_ParticleEmitter_Spray(KVR_Database* db, KVR_Node* parent, const char* name,
                                                     KVR_SpriteNodeData* spriteNodeData, float spreadAngle,
                                                     float expansionRate, float firingPeriod, float velocity,
                                                     float lifespan, int emissionsPerFiring)
    : KVR_ParticleEmitter(db, parent, name, spriteNodeData, spreadAngle, expansionRate, lifespan, velocity),
      m_emissions_per_firing(emissionsPerFiring),
      m_countdown(firingPeriod),
      m_firing_period(firingPeriod)
{
}

KVR_ParticleEmitter* KVR_ParticleEmitter_Spray::Instantiate(KVR_Database* db, KVR_Node* parent, const char* name)
{
    auto* e = new KVR_ParticleEmitter_Spray(db, parent, name, m_sprite_node_data, m_spread_angle, m_expansion_rate,
                                            m_firing_period, m_velocity, m_lifespan, m_emissions_per_firing);
    // Colour and the active flag are not constructor arguments, so they have to be copied by hand;
    // a new field of that sort needs a line here too. The clone's countdown starts at a full
    // period, whatever is left on this one.
    e->m_colour = m_colour;
    e->m_active = m_active;
    e->m_definition = this;
    return e;
}

void KVR_ParticleEmitter_Spray::Emit(float dt)
{
    // Time is counted even while inactive, so a spray switched on after a long pause can fire at
    // once.
    m_countdown -= dt;
    if (!m_active || !(m_countdown < 0.0f)) return;
    std::list<KVR_Particle*>* particles = CurrentParticleList();
    if (!particles) return;
    particles->push_back(new SprayParticle(this));
    // Restarting from the full period drops any overshoot, and a call fires at most once. With a
    // period of 0.1 and dt of 0.04 the countdown goes 0.06, 0.02, -0.02, fires on the third call
    // and returns to 0.1, not 0.08. When there is no list the reset is not reached, so the shot
    // stays due.
    m_countdown = m_firing_period;
}

// Velocity comes before expansion rate here, the reverse of the spray and beam constructors. All
// are floats, so swapped arguments would compile without complaint.
KVR_ParticleEmitter_Cloud::KVR_ParticleEmitter_Cloud(KVR_Database* db, KVR_Node* parent, const char* name,
                                                     KVR_SpriteNodeData* spriteNodeData, float spreadAngle,
                                                     float velocity, float expansionRate, float lifespan,
                                                     int particleCount, float cloudRadius, int unused)
    : KVR_ParticleEmitter(db, parent, name, spriteNodeData, spreadAngle, expansionRate, lifespan, velocity),
      m_particle_count(particleCount),
      m_unused(unused),
      m_cloud_radius(cloudRadius)
{
}

void KVR_ParticleEmitter_Cloud::CollectVertices(std::vector<Vector3>& points, const Matrix34& world)
{
    // Two opposite corners of a cube centred on the node stand for the cloud: a radius of 2 gives
    // (-2, -2, -2) and (2, 2, 2) before the world transform.
    const f32 r = m_cloud_radius;
    points.push_back(TransformPoint(Vector3(-r, -r, -r), world));
    points.push_back(TransformPoint(Vector3(r, r, r), world));
}

KVR_ParticleEmitter* KVR_ParticleEmitter_Cloud::Instantiate(KVR_Database* db, KVR_Node* parent, const char* name)
{
    auto* e = new KVR_ParticleEmitter_Cloud(db, parent, name, m_sprite_node_data, m_spread_angle, m_velocity,
                                            m_expansion_rate, m_lifespan, m_particle_count, m_cloud_radius, m_unused);
    e->m_colour = m_colour;
    e->m_active = m_active;
    e->m_definition = this;
    return e;
}

void KVR_ParticleEmitter_Cloud::Emit(float)
{
    std::list<KVR_Particle*>* particles = CurrentParticleList();
    // A count of zero or less must stop here, since a negative one cast to size_t would become
    // huge and the loop would run until memory gave out. The loop compares against the whole
    // shared list: a count of 50 with 47 particles present, whoever made them, adds 3.
    if (!particles || !m_active || m_particle_count <= 0) return;
    while (particles->size() < static_cast<size_t>(m_particle_count)) particles->push_back(new RandomParticle(this));
}

// Lifespan is passed as zero because StraightParticle ends by distance and never reads it.
KVR_ParticleEmitter_Beam::KVR_ParticleEmitter_Beam(KVR_Database* db, KVR_Node* parent, const char* name,
                                                   KVR_SpriteNodeData* spriteNodeData, float spreadAngle,
                                                   float expansionRate, float firingPeriod, float velocity)
    : KVR_ParticleEmitter(db, parent, name, spriteNodeData, spreadAngle, expansionRate, 0.0f, velocity),
      m_firing_period(firingPeriod),
      m_countdown(firingPeriod)
{
}

KVR_ParticleEmitter* KVR_ParticleEmitter_Beam::Instantiate(KVR_Database* db, KVR_Node* parent, const char* name)
{
    auto* e = new KVR_ParticleEmitter_Beam(db, parent, name, m_sprite_node_data, m_spread_angle, m_expansion_rate,
                                           m_firing_period, m_velocity);
    e->m_colour = m_colour;
    e->m_active = m_active;
    // The length is carried over as a starting value; Emit works it out afresh whenever there is a
    // target.
    e->m_beam_length = m_beam_length;
    e->m_target = m_target;
    e->m_definition = this;
    return e;
}

void KVR_ParticleEmitter_Beam::Emit(float dt)
{
    m_countdown -= dt;
    const bool fire = m_active && m_countdown < 0.0f;
    // The reset comes before the target check, so shots missed for want of a target are not saved
    // up.
    if (fire) m_countdown = m_firing_period;
    // Nothing to fly towards: the clock keeps running, but nothing is fired or aimed.
    if (!m_target) return;

    StraightParticle* particle = nullptr;
    std::list<KVR_Particle*>* particles = CurrentParticleList();
    // The particle is built before the emitter is turned below, so its heading comes from the
    // world matrix as it stood on entry, and the new aim can only affect later shots.
    if (fire && particles) {
        // Born at the emitter's world position, where its length is measured from.
        particle = new StraightParticle(this);
        particles->push_back(particle);
    }

    const Vector3 p = g_world_matrix.GetTranslation();
    const Vector3 d = *m_target - p;
    const f32 lengthSquared = d.LengthSquared();
    // Length is the straight distance to the target: from the origin to (3, 4, 0) the square is 25
    // and the length 5.
    m_beam_length = lengthSquared > 0.0f ? std::sqrt(lengthSquared) : 0.0f;
    // A target on the emitter gives no direction to turn to.
    if (std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z) > 0.0001f) {
        Matrix34 aimed;
        aimed.FromDirection(p, d);
        SetMatrix(aimed);
    }
    // The length is known only now, after the particle has joined the list. It is fixed at firing,
    // so a target that moves later doesn't change how far this particle flies.
    if (particle) particle->m_beam_length = m_beam_length;
}

// ---------------------------------------------------------------------------------------

KVR_ParticleEmitter* KVR_GraphicsEngine::CreateParticleEmitter(KVR_Database* db, KVR_Node* parent, const char* name,
                                                               const char* definition)
{
    // Definitions are looked up in the global database, while the new emitter is created in the db
    // passed in. A missing global database is treated like an unknown name.
    KVR_Node* found =
        m_global_database ? m_global_database->FindNode(definition, KVR_ELEMENT_EMITTER_DEFINITION) : nullptr;
    if (!found) {
        // A null name is replaced because passing null for %s is undefined.
        ReportWarning("Could not find particle emitter definition '%s'", definition ? definition : "");
        return nullptr;
    }
    // Only definitions (type 15) are emitters whose definition field is empty.
    KVR_ParticleEmitter* def = static_cast<KVR_ParticleEmitter*>(found);
    KVR_ASSERT(def->m_definition == nullptr);
    // The virtual call picks the kind of emitter, so nothing here needs to know whether it is a
    // spray, cloud or beam.
    return def->Instantiate(db, parent, name);
}
