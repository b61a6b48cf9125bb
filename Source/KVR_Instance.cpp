// Instances: registration, culling and drawing of a placed model, its animations and its
// node lookups.
#include "KVR_Instance.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "KVR_AnimationChannel.h"
#include "KVR_Camera.h"
#include "KVR_ChunkManager.h"
#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Node.h"
#include "KVR_Particle.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_SpriteNode.h"
#include "KVR_TextSequence.h"
#include "KVR_TextureMaterial.h"

f32 g_shatter_face_fraction = 1.0f;

KVR_Instance::KVR_Instance(float creationTime) : m_creation_time(creationTime), m_start_time(creationTime)
{
    KVR_CheckThread("Instance", nullptr);
    m_engine = g_graphics_engine;
    if (!m_engine) return;
    m_engine->m_instances.push_front(this);
    m_registration = m_engine->m_instances.begin();
}

KVR_Instance::~KVR_Instance()
{
    // Checked before already unless the instance was not on the heap.
    if (!m_going) KVR_CheckDeletion("Instance", nullptr);
    m_going = true;
    for (KVR_Particle* particle : m_particles) delete particle;
    m_particles.clear();
    // The engine forgets its instances when it goes first (m_engine is then NULL).
    if (m_engine) m_engine->m_instances.erase(m_registration);
    m_engine = nullptr;
}

void KVR_Instance::operator delete(KVR_Instance* instance, std::destroying_delete_t)
{
    if (!instance || instance->m_going) return;
    KVR_CheckDeletion("Instance", nullptr);
    instance->m_going = true;
    void* whole = dynamic_cast<void*>(instance);
    instance->~KVR_Instance();
    ::operator delete(whole);
}

void* KVR_Instance::operator new(std::size_t size) { return ::operator new(size); }

void KVR_Instance::operator delete(void* memory) { ::operator delete(memory); }

void KVR_Instance::AttachTextSequence(KVR_TextSequence* t) { m_text_sequence = t; }

void KVR_Instance::GetBoundingBox(Vector3 (&out)[2])
{
    if (!m_model) {
        out[0] = out[1] = ZERO_VECTOR3;
        return;
    }
    out[0] = m_model->m_box.min;
    out[1] = m_model->m_box.max;
    if (!m_scaled) return;
    f32* lo[3] = {&out[0].x, &out[0].y, &out[0].z};
    f32* hi[3] = {&out[1].x, &out[1].y, &out[1].z};
    const f32 k[3] = {m_scale.x, m_scale.y, m_scale.z};
    for (int axis = 0; axis < 3; ++axis) {
        f32 a = *lo[axis] * k[axis];
        f32 b = *hi[axis] * k[axis];
        // A negative factor mirrors the axis, so the scaled minimum is the larger value.
        if (a > b) std::swap(a, b);
        *lo[axis] = a;
        *hi[axis] = b;
    }
}

void KVR_Instance::Render(KVR_Camera*)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    engine->m_render_mode = m_render_mode;
    if (m_text_sequence) m_text_sequence->Update(m_placement);
    if (!m_draw_model || !m_visible) return;

    f32 radius = m_draw_model->m_sphere.radius;
    if (m_scaled) {
        Matrix34 scaled = m_placement;
        const f32 k[3] = {m_scale.x, m_scale.y, m_scale.z};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) scaled.m[row * 3 + col] *= k[row];
        engine->m_instance_scale = m_scale;
        engine->m_instance_scaled = true;
        // A mirrored axis is as long as its factor's size: the sphere must still hold it.
        f32 largest = std::fabs(k[0]);
        if (std::fabs(k[1]) > largest) largest = std::fabs(k[1]);
        if (std::fabs(k[2]) > largest) largest = std::fabs(k[2]);
        DrawTree(scaled, radius * largest);
        engine->m_instance_scaled = false;
    } else {
        DrawTree(m_placement, radius);
    }
    engine->m_render_mode = 3;
}

void KVR_Instance::SetPosition(const Vector3& p) { m_placement.SetTranslation(p); }

void KVR_Instance::UpdateBounds()
{
    if (!m_model) {
        m_sphere_centre = ZERO_VECTOR3;
        m_sphere_radius = 0.0f;
        return;
    }
    m_sphere_centre = m_model->m_sphere.centre;
    m_sphere_radius = m_model->m_sphere.radius;
}

void KVR_Instance::SetMatrix(const Matrix34& m) { m_placement = m; }

void KVR_Instance::SetDirection(const Vector3& forward)
{
    // Also refuses NaN: a direction of no length has no rows to give.
    if (!(forward.LengthSquared() > 0.0f)) return;
    const Vector3 z = Unit(forward);
    Vector3 up = m_placement.GetRow(1);
    Vector3 x = Cross(up, z);
    if (!(x.LengthSquared() > 1e-10f * up.LengthSquared())) {
        // The up row runs along the new direction (or has no length): the world axis most
        // square to the direction serves instead.
        const f32 ax = std::fabs(z.x), ay = std::fabs(z.y), az = std::fabs(z.z);
        if (ay <= ax && ay <= az)
            up = Vector3(0.0f, 1.0f, 0.0f);
        else if (az <= ax)
            up = Vector3(0.0f, 0.0f, 1.0f);
        else
            up = Vector3(1.0f, 0.0f, 0.0f);
        x = Cross(up, z);
    }
    x.Normalise();
    m_placement.SetRow(2, z);
    m_placement.SetRow(0, x);
    m_placement.SetRow(1, Cross(z, x));
}

void KVR_Instance::SetAnimationFlags(int, int flags) { m_play_flags = flags; }

void KVR_Instance::SetScale(float s) { SetScale(s, s, s); }

void KVR_Instance::SetScale(float x, float y, float z)
{
    m_scale = Vector3(x, y, z);
    m_scaled = true;
}

void KVR_Instance::SetModel(KVR_Database* db)
{
    m_model = db;
    UpdateBounds();
}

void KVR_Instance::LoadModel(const char* name)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    // A name with a folder of its own is the same file for every lookup: read twice, the
    // drawn copy and the saved one would part at the first edit.
    if (name && (std::strchr(name, '\\') || std::strchr(name, '/'))) {
        SetDrawModel(nullptr);
        SetModel(engine->LoadObject(name, 1.0f));
        m_draw_model = m_model;
        return;
    }
    SetDrawModel(engine->LoadAddonObject(name, 1.0f));
    SetModel(engine->LoadObject(name, 1.0f));
    if (!m_draw_model) m_draw_model = m_model;
}

void KVR_Instance::StartAnimation()
{
    const f32 t = g_graphics_engine ? g_graphics_engine->GetTime() : 0.0f;
    // Before the clock is first set (-1) there is no time to be negative or early: the start
    // is that -1, as for an instance made then, and the animation clock runs from it.
    const bool unset = t == -1.0f;
    KVR_ASSERT(unset || t >= 0.0f);
    KVR_ASSERT(unset || t >= m_creation_time);
    m_start_time = t;
    m_own_clock = true;
}

void KVR_Instance::ApplyAnimations()
{
    if (m_own_clock)
        KVR_AnimationChannel::SetStartTime(m_start_time);
    else
        KVR_AnimationChannel::ResetTime();
    if (m_draw_model)
        for (KVR_DatabaseElement* e : m_draw_model->m_lists[KVR_LIST_ANIMATION_CHANNELS])
            if (e->IsOfKind(KVR_LIST_ANIMATION_CHANNELS)) static_cast<KVR_AnimationChannel*>(e)->Evaluate(nullptr);
    // Whichever clock the channels ran on, the process-wide time is left at this
    // instance's own.
    KVR_AnimationChannel::SetStartTime(m_start_time);
}

void KVR_Instance::DrawTree(const Matrix34& placement, float radius)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    // Without a camera there is no view to cull against or draw into.
    if (!engine || !engine->m_camera || !m_draw_model) return;
    KVR_Camera* camera = engine->m_camera;

    Matrix34 to_view;
    Matrix34::Multiply(to_view, placement, camera->GetViewMatrix());
    const Vector3 centre = TransformPoint(m_draw_model->m_sphere.centre, to_view);
    const int k = camera->ClassifySphere(centre, radius);
    if (k == 1) return;
    m_drawn |= 1;

    engine->m_instance = this;
    engine->UpdateParticles(m_particles);
    engine->DrawParticles(m_particles);
    ApplyAnimations();
    m_draw_model->DrawHierarchy(placement);
    engine->m_instance = nullptr;
}

namespace {

// Whether a node of db hangs below node: trees may span databases, and a node of another
// database that a node of the model hangs from is one of the model's frames.
bool CarriesNodeOf(const KVR_Node* node, const KVR_Database* db)
{
    if (!db) return false;
    // Depth first through the children without a stack; the parent links lead back up.
    const KVR_Node* n = node->m_first_child;
    while (n && n != node) {
        if (n->m_database == db) return true;
        if (n->m_first_child) {
            n = n->m_first_child;
            continue;
        }
        while (n != node && !n->m_next_sibling) n = n->m_parent;
        if (n != node) n = n->m_next_sibling;
    }
    return false;
}

}  // namespace

Matrix34& KVR_Instance::GetNodeWorldMatrix(Matrix34& out, KVR_Node* node)
{
    KVR_ASSERT(node != nullptr);
    if (!node) {
        out = m_placement;
        return out;
    }
    KVR_ASSERT(node->m_database == m_model || CarriesNodeOf(node, m_model));
    Matrix34 world;
    node->GetWorldMatrix(world);
    Matrix34::Multiply(out, world, m_placement);
    return out;
}

Vector3& KVR_Instance::GetNodeWorldPosition(Vector3& out, KVR_Node* node)
{
    KVR_ASSERT(node != nullptr);
    if (!node) {
        out = m_placement.GetTranslation();
        return out;
    }
    Matrix34 world;
    out = GetNodeWorldMatrix(world, node).GetTranslation();
    return out;
}

int KVR_Instance::CountFaces(int level)
{
    const KVR_GraphicsEngine* engine = g_graphics_engine;
    if (engine && engine->m_lod_override != -1) level = engine->m_lod_override;
    KVR_ASSERT(level >= 0);
    if (!m_draw_model || !m_draw_model->m_root) return 0;
    return m_draw_model->m_root->CountFaces(level);
}

void KVR_Instance::Shatter(const KVR_Colour& teamColour, bool effects, int faceBudget)
{
    m_visible = false;
    if (!m_draw_model) return;
    ApplyAnimations();
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine || !engine->m_chunk_manager || !m_draw_model->m_root) return;
    // Spawning deletes the oldest chunks past the cap, whose effects' holders may destroy this
    // instance or what the colour lies in: the tree walk reads copies.
    const KVR_Colour colour = teamColour;
    const Matrix34 placement = m_placement;
    engine->m_chunk_manager->SpawnFromTree(colour, m_draw_model->m_root, g_shatter_face_fraction, faceBudget, placement,
                                           effects);
}

void KVR_Instance::DrawSpriteTowardsCamera(KVR_SpriteNodeData* definition, float size, float offset)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine || !engine->m_camera || !definition) return;
    const Vector3 position = m_placement.GetTranslation();
    const Vector3 towards = engine->m_camera->GetPosition() - position;
    // A camera at the instance's own position gives no direction: the sprite stays put.
    const Vector3 d = towards.LengthSquared() > 0.0f ? Unit(towards) : ZERO_VECTOR3;
    engine->m_instance = this;
    definition->UpdateAnimations();
    if (definition->m_sprite) {
        definition->m_sprite->SetColour(definition->m_colour);
        definition->m_sprite->DrawBillboard(*engine->m_camera, position + d * offset, size);
    }
    engine->m_instance = nullptr;
}

KVR_Instance* KVR_Instance::NextListedInstance()
{
    if (!m_engine) return nullptr;
    auto next = m_registration;
    ++next;
    return next == m_engine->m_instances.end() ? nullptr : *next;
}
