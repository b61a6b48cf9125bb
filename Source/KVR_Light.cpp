// Lights: construction, range tests, the light record of the object file, and the
// lighting slots that add each light's colour to the current workspace's vertex sums.
#include "KVR_Light.h"

#include <cmath>

#include "KVR_Camera.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Stream.h"
#include "KVR_VertexLightingGroup.h"
#include "KVR_Workspace.h"

namespace {

// The head is checked before it indexes m_devices. Null means there is nowhere to add light, and
// both Light methods then return without effect.
KVR_Workspace* CurrentWorkspace()
{
    KVR_GraphicsEngine* e = g_graphics_engine;
    if (!e || !KVR_IsValidHead(e->m_current_head)) return nullptr;
    KVR_Device* d = e->m_devices[e->m_current_head];
    return d ? d->m_workspace : nullptr;
}

// The workspace's per-vertex arrays hold m_vertex_capacity entries; a caller asking for
// more vertices than were reserved is held to them.
u32 LitCount(const KVR_Workspace& ws, u32 count) { return count < ws.m_vertex_capacity ? count : ws.m_vertex_capacity; }

// Adds to the sum rather than setting it, so several lights build up on one vertex, and nothing is
// clamped here. With k 0.5, light red 0.8 and material red 0.5, red grows by 0.2.
void AddColour(KVR_Colour& sum, f32 k, const KVR_Colour& light, const KVR_Colour& material)
{
    sum.r += k * light.r * material.r;
    sum.g += k * light.g * material.g;
    sum.b += k * light.b * material.b;
    sum.ResetPaletteIndex();
}

}  // namespace

KVR_Light::KVR_Light(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Node(db, parent, name, true) {}

// Write puts the kind byte first, but it is not read here, so it must be taken from the stream
// before this call. The fields are assigned even when the stream has failed; only the result of 1
// tells.
int KVR_Light::Read(KVR_Stream& s)
{
    const f32 r = s.ReadF32();
    const f32 g = s.ReadF32();
    const f32 b = s.ReadF32();
    m_colour.Set(r, g, b);
    m_inner_radius = s.ReadF32();
    m_falloff = s.ReadF32();
    return s.HasFailed() ? 1 : 0;
}

void KVR_Light::Write(KVR_Stream& s)
{
    s.WriteU8(m_kind);
    s.WriteF32(m_colour.r);
    s.WriteF32(m_colour.g);
    s.WriteF32(m_colour.b);
    s.WriteF32(m_inner_radius);
    s.WriteF32(m_falloff);
}

void KVR_Light::DrawRange(const KVR_ActiveLight& record)
{
    // The cast gives null for other kinds of light, so only point lights are drawn. The position
    // and colour come from the record, the radii from the light itself.
    const KVR_Light* light = dynamic_cast<const KVR_Point_Light*>(record.m_light.get());
    KVR_Camera* camera = g_graphics_engine ? g_graphics_engine->m_camera.get() : nullptr;
    if (!light || !camera) return;
    const Vector3 centre = record.m_world.GetTranslation();
    const KVR_Colour& c = record.m_colour;
    camera->DrawSphere(centre, light->m_inner_radius, 20, c);
    camera->DrawSphere(centre, light->GetRange(), 20, KVR_Colour(c.r * 0.5f, c.g * 0.5f, c.b * 0.5f));
}

// The position is taken from g_world_matrix, which must hold this light's transform at the time of
// the call.
void KVR_Light::DrawDebug()
{
    KVR_Camera* camera = g_graphics_engine ? g_graphics_engine->m_camera.get() : nullptr;
    if (!camera) return;
    const Vector3 centre = g_world_matrix.GetTranslation();
    camera->DrawSphere(centre, m_inner_radius, 20, m_colour);
    camera->DrawSphere(centre, GetRange(), 20, m_colour);
    DrawAxes(g_world_matrix);
}

KVR_Point_Light::KVR_Point_Light(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Light(db, parent, name)
{
    m_kind = KVR_LIGHT_POINT;
}

// The centre is moved into view space, and only class 1, the one for which KVR_Mesh::Draw skips a
// mesh, counts as unseen. Without a camera the light is kept.
bool KVR_Point_Light::IsVisible(const Matrix34& world)
{
    const KVR_Camera* camera = g_graphics_engine ? g_graphics_engine->m_camera.get() : nullptr;
    if (!camera) return true;
    const Vector3 view = TransformPoint(world.GetTranslation(), camera->m_view);
    return camera->ClassifySphere(view, GetRange()) != 1;
}

bool KVR_Point_Light::AffectsPoint(const Vector3& p)
{
    // The margin of 5 lets in points slightly beyond the range: with a range of 20, a point 24
    // away passes, as 576 is below 625.
    const f32 reach = GetRange() + 5.0f;
    return DistanceSquared(p, m_model_matrix.GetTranslation()) < reach * reach;
}

bool KVR_Point_Light::AffectsSphere(const BoundingSphere& s)
{
    // The light's sphere and s overlap when their centres are closer than the sum of the radii;
    // comparing squares avoids a square root.
    const f32 reach = GetRange() + s.radius;
    return DistanceSquared(s.centre, m_model_matrix.GetTranslation()) < reach * reach;
}

// Shared by all four point light slots. Positions and normals must be in the space of
// m_model_matrix, and vertices that are not enabled or have no use count are skipped.
void KVR_Point_Light::Light(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled,
                            bool byDistance, bool twoSided)
{
    KVR_Workspace* ws = CurrentWorkspace();
    if (!ws || !positions || !normals || !enabled) return;
    count = LitCount(*ws, count);
    const Vector3 light = m_model_matrix.GetTranslation();
    const f32 range = GetRange();
    const f32 rangeSquared = range * range;
    for (u32 i = 0; i < count; ++i) {
        if (!enabled[i] || !ws->m_use_counts[i]) continue;
        const Vector3 d = positions[i] - light;
        const f32 r2 = d.LengthSquared();
        // A vertex at the light itself has no direction to it and gets nothing.
        if (!(r2 < rangeSquared) || !(r2 > 0.0f)) continue;
        const f32 dist = std::sqrt(r2);
        f32 k = Dot(normals[i], d);
        if (twoSided) k = std::fabs(k);
        // The dot product still contains the distance. Dividing by dist leaves the cosine,
        // dividing by r2 leaves the cosine over the distance: at distance 4 with cosine 0.5 the
        // dot is 2, giving 0.5 or 0.125.
        k = byDistance ? k / r2 : k / dist;
        if (!(k > 0.0f)) continue;
        // Without a falloff band everything in range is at full intensity.
        f32 fade = 1.0f;
        // Full strength up to the inner radius, then a straight line down: with an inner radius of
        // 10 and a falloff of 20, distance 15 gives 0.75 and distance 30 gives 0.
        if (m_falloff > 0.0f && !(dist < m_inner_radius)) fade = 1.0f - (dist - m_inner_radius) / m_falloff;
        AddColour(ws->m_diffuse_sums[i], k * fade, m_colour, ws->m_material_diffuse);
    }
}

void KVR_Point_Light::LightVertices(const Vector3* positions, const Vector3* normals, u32 count, const u8* enabled)
{
    Light(positions, normals, count, enabled, true, false);
}

// Adds to the diffuse sums like LightVertices; what differs is that the intensity is not divided
// by the distance, so only the fade weakens it.
void KVR_Point_Light::LightVerticesSpecular(const Vector3* positions, const Vector3* normals, u32 count,
                                            const u8* enabled)
{
    Light(positions, normals, count, enabled, false, false);
}

void KVR_Point_Light::LightVerticesTwoSided(const Vector3* positions, const Vector3* normals, u32 count,
                                            const u8* enabled)
{
    Light(positions, normals, count, enabled, true, true);
}

void KVR_Point_Light::LightVerticesTwoSidedSpecular(const Vector3* positions, const Vector3* normals, u32 count,
                                                    const u8* enabled)
{
    Light(positions, normals, count, enabled, false, true);
}

KVR_Directional_Light::KVR_Directional_Light(KVR_Database* db, KVR_Node* parent, const char* name)
    : KVR_Light(db, parent, name)
{
    m_kind = KVR_LIGHT_DIRECTIONAL;
}

// Shared by the four directional slots. The diffuse part is added in each of them; specular adds a
// highlight in m_specular_sums on top.
void KVR_Directional_Light::Light(const Vector3* normals, u32 count, const u8* enabled, bool specular, bool twoSided)
{
    KVR_Workspace* ws = CurrentWorkspace();
    if (!ws || !normals || !enabled) return;
    count = LitCount(*ws, count);
    // The row is used without normalising, so its length scales the diffuse light.
    const Vector3 direction = m_model_matrix.GetRow(2);

    Vector3 half = ZERO_VECTOR3;
    bool highlight = false;
    f32 power = ws->m_material_power;
    if (specular) {
        // The camera's viewing direction in the space being lit.
        g_inverse_modelview_matrix.RigidInverse(g_modelview_matrix);
        half = direction + g_inverse_modelview_matrix.GetRow(2);
        const f32 length2 = half.LengthSquared();
        // Light and view opposed: no half vector, so no highlight.
        highlight = length2 > 0.0f;
        // Brought to unit length so that, with unit normals, s below is a cosine of at most 1.
        if (highlight) half *= static_cast<f32>(InvSqrt(length2));
        // With power at least 0 and s above 0 up to 1, the divisor power * (1 - s) + s stays above
        // zero.
        if (power < 0.0f) power = 0.0f;
    }

    for (u32 i = 0; i < count; ++i) {
        if (!enabled[i] || !ws->m_use_counts[i]) continue;
        f32 k = Dot(normals[i], direction);
        if (twoSided) k = std::fabs(k);
        if (k > 0.0f) AddColour(ws->m_diffuse_sums[i], k, m_colour, ws->m_material_diffuse);
        // Also false whenever specular was not asked for, since it is set only in that branch.
        if (!highlight) continue;
        f32 s = Dot(normals[i], half);
        if (twoSided) s = std::fabs(s);
        if (s > 0.0f) {
            // A rational stand-in for s to the power p.
            const f32 shine = s / (power - power * s + s);
            AddColour(ws->m_specular_sums[i], shine, m_colour, ws->m_material_specular);
        }
    }
}

// A directional light is the same everywhere, so the positions are ignored in all four slots.
void KVR_Directional_Light::LightVertices(const Vector3*, const Vector3* normals, u32 count, const u8* enabled)
{
    Light(normals, count, enabled, false, false);
}

void KVR_Directional_Light::LightVerticesSpecular(const Vector3*, const Vector3* normals, u32 count, const u8* enabled)
{
    Light(normals, count, enabled, true, false);
}

void KVR_Directional_Light::LightVerticesTwoSided(const Vector3*, const Vector3* normals, u32 count, const u8* enabled)
{
    Light(normals, count, enabled, false, true);
}

void KVR_Directional_Light::LightVerticesTwoSidedSpecular(const Vector3*, const Vector3* normals, u32 count,
                                                          const u8* enabled)
{
    Light(normals, count, enabled, true, true);
}

KVR_Spot_Light::KVR_Spot_Light(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Light(db, parent, name)
{
    m_kind = KVR_LIGHT_SPOT;
}
