/*
 * Draws a placed object with its build, wireframe, damage and cloak effects, and enters timed
 * instances in the tool's list. Draw derives the look from the object's flags each frame, lends
 * the engine a per-vertex callback while a cloaked object renders, then moves the opacity sweep
 * and the band clock on. Cloaked objects share the material, the sweep and the clock, so
 * CountCloak counts them: the first to join saves the material's opacity and the last to leave
 * puts it back.
 */
#include "KVR_Tool_Instance.h"

#include <cmath>

#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_TextureMaterial.h"
#include "KVR_Tool.h"

f32 g_cloak_step = 0.001f;
f32 g_cloak_time = 0.0f;

namespace {

// The cloak sweeps the opacity of a material that everything else shares: it is taken
// when the first object cloaks and given back when the last one stops.
struct CloakShare {
    int cloaked = 0;
    KVR_TextureMaterial* material = nullptr;
    f32 opacity = 1.0f;
};

CloakShare& TheCloakShare()
{
    static CloakShare share;
    return share;
}

// A flat model has no extent along an axis; the bands then run over a unit length.
double ExtentOf(f32 e) { return e != 0.0f ? static_cast<double>(e) : 1.0; }

}  // namespace

// Each factor is a sine lifted into 0 to 1: sine -1 gives 0, 0 gives 0.5, 1 gives 1. The sine runs
// over the distance of a warped copy of the vertex from the box's minimum corner, and g_cloak_time
// makes it travel.
void CloakVertexCallback(KVR_Mesh* mesh, f32* factors, std::uintptr_t value)
{
    const KVR_Node* root = reinterpret_cast<const KVR_Node*>(value);
    if (!mesh || !factors || !mesh->m_positions || !root || !root->m_database) return;
    const BoundingBox& box = root->m_database->m_box;
    const double mx = box.min.x, my = box.min.y, mz = box.min.z;
    const double ex = ExtentOf(box.max.x - box.min.x), ey = ExtentOf(box.max.y - box.min.y),
                 ez = ExtentOf(box.max.z - box.min.z);
    const double length = static_cast<f32>(std::sqrt(ex * ex + ey * ey + ez * ez));
    const double t = g_cloak_time, pi = 3.14159265358979323846;
    for (u32 i = 0; i < mesh->m_vertex_count; ++i) {
        const Vector3& p = mesh->m_positions[i];
        const double ax = std::sin((p.x - mx) / ex * pi * 0.8 + t * 1.1 + 1.0) * (ex * 0.4) + p.x;
        const double ay = std::sin((p.y - my) / ey * pi * 0.4 + t * 0.5 + 1.0) * (ey * 0.5) + p.y;
        const double az = std::sin(2.0 * (p.z - mz) / ez * pi + t * 0.3 + 1.0) * (ez * 0.8) + p.z - mz;
        const double d = std::sqrt((ax - mx) * (ax - mx) + (ay - my) * (ay - my) + az * az) / length * pi;
        factors[i] = static_cast<f32>((std::sin(2.0 * d + t * 0.7) + 1.0) * 0.5);
    }
}

KVR_Tool_Instance::KVR_Tool_Instance(float creationTime) : KVR_Instance(creationTime) {}

KVR_Tool_Instance::~KVR_Tool_Instance()
{
    // Clearing the flag first makes CountCloak treat this object as one that leaves.
    m_cloak = 0;
    CountCloak();
}

void KVR_Tool_Instance::CountCloak()
{
    const bool cloaked = m_cloak != 0;
    // Nothing happens while flag and count agree, so Draw can call this each frame and still count
    // an object once.
    if (cloaked == m_cloak_counted) return;
    m_cloak_counted = cloaked;
    CloakShare& share = TheCloakShare();
    KVR_TextureMaterial* material = g_tool ? g_tool->m_cloak_material.get() : nullptr;
    if (cloaked) {
        // With two cloaked objects only the step from 0 to 1 saves the opacity; by the second, the
        // sweep may have changed it.
        if (share.cloaked++ == 0) {
            share.material = material;
            share.opacity = material ? material->m_opacity : 1.0f;
        }
        return;
    }
    if (share.cloaked > 0 && --share.cloaked == 0) {
        // Only the material the tool still has is known to be alive.
        if (material && share.material == material) material->m_opacity = share.opacity;
        share.material = nullptr;
    }
}

void KVR_Tool_Instance::ApplyRotation(const Matrix34& r)
{
    // The position is kept aside and written back, so the multiplication cannot move the object.
    const Vector3 position = m_placement.GetTranslation();
    Matrix34 turned;
    Matrix34::Multiply(turned, m_placement, r);
    turned.SetTranslation(position);
    SetMatrix(turned);
}

void KVR_Tool_Instance::StartBuild()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    m_build_start = engine ? engine->GetTime() : 0.0f;
    m_face_limit = 0;
    SetLOD(3);
    // The count is of the LOD just set. Growth takes ten seconds whatever the size: 600 faces give
    // 60 per second.
    m_build_face_count = static_cast<f32>(CountFaces(3));
    m_build_speed = m_build_face_count / 10.0f;
    m_building = true;
}

void KVR_Tool_Instance::ToggleCloak()
{
    m_cloak = m_cloak ? 0 : 1;
    CountCloak();
}

void KVR_Tool_Instance::Draw()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    const f32 t = engine->GetTime() - m_build_start;
    KVR_Node* lights = m_draw_model ? m_draw_model->m_lights.get() : nullptr;
    engine->m_team_colour = m_team_colour;

    bool drawNothing = false;
    if (m_building) {
        const f32 limit = t * m_build_speed;
        // With 600 faces, 2.5 seconds give a limit of 150; at 10 seconds the build ends. A model
        // without faces ends its build at the first draw.
        if (limit >= m_build_face_count) {
            m_building = false;
            m_face_limit = -1;
        } else {
            m_face_limit = static_cast<i32>(limit);
            // A limit of 0 would mean no limit at all: the model has not begun to grow.
            drawNothing = m_face_limit <= 0;
            if (lights) lights->m_flags |= KVR_NODE_NO_DESCENT;
        }
    }
    // Build, wireframe and cloak each ask for a look; deriving it here keeps one from
    // undoing another.
    m_render_mode = (m_building || m_wireframe) ? 0 : 3;
    if (m_wireframe)
        m_texture_material = engine->GetMaterial(KVR_MATERIAL_WIREFRAME);
    else if (m_cloak && g_tool)
        m_texture_material = g_tool->m_cloak_material;
    else
        m_texture_material = nullptr;

    if (m_draw_model && m_draw_model->m_damage) {
        if (m_damage)
            m_draw_model->m_damage->m_flags &= ~static_cast<u32>(KVR_NODE_NO_DESCENT);
        else
            m_draw_model->m_damage->m_flags |= KVR_NODE_NO_DESCENT;
    }
    CountCloak();
    KVR_TextureMaterial* cloak = (m_cloak && g_tool) ? g_tool->m_cloak_material.get() : nullptr;
    if (m_cloak && m_draw_model) {
        // The callback belongs to the engine, not to this object: left in place after Render, it
        // would also act on what is drawn next.
        engine->m_vertex_callback = CloakVertexCallback;
        engine->m_vertex_callback_value = reinterpret_cast<std::uintptr_t>(m_draw_model->m_root.get());
    }
    if (!drawNothing) Render(engine->m_camera);
    if (m_cloak) {
        engine->m_vertex_callback = nullptr;
        engine->m_vertex_callback_value = 0;
        if (cloak) {
            // From 0.9995 a step of 0.001 passes 1, so the opacity is held at 1 and the next step
            // goes down.
            cloak->m_opacity += g_cloak_step;
            if (cloak->m_opacity < 0.0f) {
                cloak->m_opacity = 0.0f;
                g_cloak_step = -g_cloak_step;
            } else if (cloak->m_opacity > 1.0f) {
                cloak->m_opacity = 1.0f;
                g_cloak_step = -g_cloak_step;
            }
        }
        g_cloak_time += 0.1f;
    }
    if (lights) lights->m_flags &= ~static_cast<u32>(KVR_NODE_NO_DESCENT);
}

KVR_Timed_Instance::KVR_Timed_Instance(float creationTime) : KVR_Instance(creationTime)
{
    // The entry owns the instance, so it must come from new and its creator must not delete it.
    if (g_tool) g_tool->m_timed_instances.push_front({true, this});
}
