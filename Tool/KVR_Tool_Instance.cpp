#include "KVR_Tool_Instance.h"

#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Node.h"
#include "KVR_Tool.h"

KVR_Tool_Instance::KVR_Tool_Instance(float creationTime) : KVR_Instance(creationTime) {}

void KVR_Tool_Instance::ApplyRotation(const Matrix34& r)
{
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
    m_build_face_count = static_cast<f32>(CountFaces(3));
    m_build_speed = m_build_face_count / 10.0f;
    m_building = true;
}

void KVR_Tool_Instance::ToggleCloak() { m_cloak = m_cloak ? 0 : 1; }

void KVR_Tool_Instance::Draw()
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    const f32 t = engine->GetTime() - m_build_start;
    KVR_Node* lights = m_draw_model ? m_draw_model->m_lights : nullptr;
    engine->m_team_colour = m_team_colour;

    bool drawNothing = false;
    if (m_building) {
        const f32 limit = t * m_build_speed;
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
    if (!drawNothing) Render(engine->m_camera);
    if (lights) lights->m_flags &= ~static_cast<u32>(KVR_NODE_NO_DESCENT);
}

KVR_Timed_Instance::KVR_Timed_Instance(float creationTime) : KVR_Instance(creationTime)
{
    if (g_tool) g_tool->m_timed_instances.push_front({true, this});
}
