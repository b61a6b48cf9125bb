// A particle: one short-lived point that an emitter made, owned by the particle list it
// lives in (an instance's or the engine's). The kinds of particle derive from it.
#pragma once

class KVR_Particle {
public:
    KVR_Particle() = default;
    KVR_Particle(const KVR_Particle&) = delete;
    KVR_Particle& operator=(const KVR_Particle&) = delete;

    // Moves the particle on by dt seconds; false when it is finished, and its list
    // then deletes it.
    virtual bool Update(float dt) = 0;
    virtual ~KVR_Particle() = default;
};
