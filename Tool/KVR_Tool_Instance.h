// The objects the tool places, and short-lived effects such as explosions.
#pragma once

#include <cstdint>

#include "KVR_Colour.h"
#include "KVR_Instance.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"

class KVR_Mesh;
class KVR_Timed_Instance;

class KVR_Tool_Instance : public KVR_Instance {
public:
    Vector3 m_spin_rates{0.0f, 0.0f, 0.0f};  // radians per second about the three angles
    u8 m_spin = 0;
    u8 m_damage = 0;
    u8 m_cloak = 0;
    KVR_Colour m_team_colour = KVR_Colour::White;
    f32 m_build_speed = 0.0f;  // faces per second
    f32 m_build_face_count = 0.0f;
    f32 m_build_start = 0.0f;
    KVR_Timed_Instance* m_explosion = nullptr;
    u8 m_light = 0;  // a light model: lights the scene, drawn only while current
    KVR_Colour m_light_colour = KVR_Colour::White;
    u8 m_wireframe = 0;
    bool m_building = false;
    bool m_cloak_counted = false;  // among the cloaked objects that share the cloak's opacity

    explicit KVR_Tool_Instance(float creationTime);
    // A cloaked object that goes ends its cloak.
    ~KVR_Tool_Instance() override;

    // The placement's rotation rows turned by r about the instance's own position.
    void ApplyRotation(const Matrix34& r);
    void StartBuild();
    void ToggleCloak();
    // Draws with the instance's effects; the material override and render mode come from
    // the build, cloak and wireframe flags together.
    virtual void Draw();

private:
    // Joins or leaves the cloaked objects as the cloak flag says.
    void CountCloak();
};

// The shimmer of cloaked objects: the opacity sweep of the shared cloak material per
// cloaked object and frame (its sign turns at 0 and 1), and the time of the bands.
extern f32 g_cloak_step;
extern f32 g_cloak_time;

// The engine's per-vertex callback while a cloaked object is drawn: moving bands of
// opacity over the mesh, measured in the box of the database of value, its root node.
void CloakVertexCallback(KVR_Mesh* mesh, f32* factors, std::uintptr_t value);

class KVR_Timed_Instance : public KVR_Instance {
public:
    f32 m_lifetime = 0.0f;  // seconds

    // Puts an owning entry for itself at the front of the tool's timed list.
    explicit KVR_Timed_Instance(float creationTime);
};
