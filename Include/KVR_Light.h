// Lights: point, directional and spot lights placed in a model's hierarchy, and the
// per-frame record of a light queued for lighting.
#pragma once

#include <list>

#include "BoundingVolume.h"
#include "KVR_Colour.h"
#include "KVR_Node.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"

class KVR_Stream;
class KVR_Workspace;

// Values of m_kind, as written into object files.
enum : u8 {
    KVR_LIGHT_DIRECTIONAL = 1,
    KVR_LIGHT_POINT = 2,
    KVR_LIGHT_SPOT = 3,
};

class KVR_GraphicsEngine;
class KVR_Light;

// One light queued for the current frame (the engine's m_active_lights). An entry is told
// when its light goes and leaves the engine's list, so that a deletion costs the entries of
// what goes, never every light of the frame.
class KVR_ActiveLight final : public KVR_Holder {
public:
    KVR_Ref<KVR_Light> m_light{*this};  // not owned; when it goes, an entry the engine queued goes too
    KVR_Colour m_colour;                // copied whole, palette word included
    Matrix34 m_world = g_matrix34_identity;

    KVR_ActiveLight() = default;
    KVR_ActiveLight(const KVR_ActiveLight&) = delete;
    KVR_ActiveLight& operator=(const KVR_ActiveLight&) = delete;

    // Its light goes: an entry of the engine's list leaves it and is deleted.
    void LetGoOf(const KVR_Going& going) noexcept override;

private:
    friend class KVR_GraphicsEngine;
    // An entry of engine's list, whose m_place the engine sets as it queues it.
    KVR_ActiveLight(KVR_GraphicsEngine* engine, KVR_Light* light, const KVR_Colour& colour, const Matrix34& world)
        : m_light(*this, light), m_colour(colour), m_world(world), m_engine(engine)
    {
    }
    KVR_GraphicsEngine* m_engine = nullptr;  // whose m_active_lights holds it at m_place; NULL: none
    std::list<KVR_ActiveLight*>::iterator m_place;
};

class KVR_Light : public KVR_Node {
public:
    // The light in the space of the mesh being lit, written before each lighting call:
    // a point light's position is its translation, a directional light's direction row 2.
    Matrix34 m_model_matrix = g_matrix34_identity;
    u8 m_kind = 0;
    KVR_Colour m_colour = KVR_Colour::White;
    f32 m_inner_radius = 0.0f;  // full intensity within it (point lights)
    f32 m_falloff = 0.0f;       // fading band beyond the inner radius

    KVR_Light(KVR_Database* db, KVR_Node* parent, const char* name);

    int GetType() override { return KVR_ELEMENT_LIGHT; }
    // The light data after the kind byte (which chose the class): colour, inner radius,
    // falloff. 0 on success.
    int Read(KVR_Stream& s) override;
    // Kind byte, colour, inner radius, falloff.
    void Write(KVR_Stream& s) override;

    // Whether the light, placed by world, can be seen by the current camera.
    virtual bool IsVisible(const Matrix34& world) = 0;
    // Add this light's contribution (m_colour at m_model_matrix) to the diffuse (and
    // specular) sums of the current head's workspace, for every vertex whose enabled flag
    // and use count are both non-zero. Positions and normals are in the space of
    // m_model_matrix. One-sided variants light a vertex only when its normal points the
    // way the light travels.
    virtual void LightVertices(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled) = 0;
    virtual void LightVerticesSpecular(const Vector3* positions, const Vector3* normals, u32 count,
                                       const u8* enabled) = 0;
    virtual void LightVerticesTwoSided(const Vector3* positions, const Vector3* normals, u32 count,
                                       const u8* enabled) = 0;
    virtual void LightVerticesTwoSidedSpecular(const Vector3* positions, const Vector3* normals, u32 count,
                                               const u8* enabled) = 0;
    // Whether the light (at m_model_matrix) can reach the point or sphere.
    virtual bool AffectsPoint(const Vector3& p) = 0;
    virtual bool AffectsSphere(const BoundingSphere& s) = 0;

    // Inner radius plus falloff.
    f32 GetRange() const { return m_inner_radius + m_falloff; }

    // Debug: a queued point light's inner radius in the queued colour and its range in
    // half of it, around its position, through the current camera.
    static void DrawRange(const KVR_ActiveLight& light);
    // Debug: the inner radius and the range around g_world_matrix's position, then its axes.
    void DrawDebug();
};

class KVR_Point_Light : public KVR_Light {
public:
    KVR_Point_Light(KVR_Database* db, KVR_Node* parent, const char* name);
    // Unless the current camera sees its range sphere wholly outside; true without a camera.
    bool IsVisible(const Matrix34& world) override;
    // Diffuse only, by the cosine over the distance, faded over the falloff band.
    void LightVertices(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled) override;
    // Diffuse only (a point light makes no highlight), by the cosine.
    void LightVerticesSpecular(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled) override;
    // As LightVertices, lighting both sides.
    void LightVerticesTwoSided(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled) override;
    // As LightVerticesSpecular, lighting both sides.
    void LightVerticesTwoSidedSpecular(const Vector3* positions, const Vector3* normals, u32 count,
                                       const u8* enabled) override;
    bool AffectsPoint(const Vector3& p) override;
    bool AffectsSphere(const BoundingSphere& s) override;

private:
    void Light(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled, bool byDistance,
               bool twoSided);
};

class KVR_Directional_Light : public KVR_Light {
public:
    KVR_Directional_Light(KVR_Database* db, KVR_Node* parent, const char* name);
    bool IsVisible(const Matrix34&) override { return true; }
    void LightVertices(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled) override;
    // With a highlight along the half vector of the light and the viewing direction.
    void LightVerticesSpecular(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled) override;
    void LightVerticesTwoSided(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled) override;
    void LightVerticesTwoSidedSpecular(const Vector3* positions, const Vector3* normals, u32 count,
                                       const u8* enabled) override;
    bool AffectsPoint(const Vector3&) override { return true; }
    bool AffectsSphere(const BoundingSphere&) override { return true; }

private:
    void Light(const Vector3* normals, u32 count, const u8* enabled, bool specular, bool twoSided);
};

// Takes part in nothing: never visible, so never queued for lighting.
class KVR_Spot_Light : public KVR_Light {
public:
    KVR_Spot_Light(KVR_Database* db, KVR_Node* parent, const char* name);
    bool IsVisible(const Matrix34&) override { return false; }
    void LightVertices(const Vector3*, const Vector3*, u32, const u8*) override {}
    void LightVerticesSpecular(const Vector3*, const Vector3*, u32, const u8*) override {}
    void LightVerticesTwoSided(const Vector3*, const Vector3*, u32, const u8*) override {}
    void LightVerticesTwoSidedSpecular(const Vector3*, const Vector3*, u32, const u8*) override {}
    bool AffectsPoint(const Vector3&) override { return true; }
    bool AffectsSphere(const BoundingSphere&) override { return true; }
};
