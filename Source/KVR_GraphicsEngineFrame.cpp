// Frame services of the engine: the clock and frame rate, the frame's light queue, particle
// lists, bulk device operations, the instance list and the debug-line queue.
#include "KVR_Camera.h"
#include "KVR_ChunkManager.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Instance.h"
#include "KVR_Light.h"
#include "KVR_Particle.h"
#include "KVR_Report.h"

// ==================================================================== clock

i32 KVR_GraphicsEngine::Tick(f32 time)
{
    if (!IsActive()) return 1;
    m_previous_time = m_current_time;
    m_current_time = time;
    m_polygon_count = 0;
    UpdateFrameRate();
    // The first tick after a reset only sets the time: nothing has a frame time to move by.
    if (m_previous_time == -1.0f) return 0;
    UpdateParticles(m_particles);
    if (m_chunk_manager) m_chunk_manager->Update(GetFrameTime());
    return 0;
}

f32 KVR_GraphicsEngine::GetTime() { return m_current_time; }

f32 KVR_GraphicsEngine::GetFrameTime()
{
    if (m_current_time == -1.0f || m_previous_time == -1.0f) return 0.0f;
    const f32 dt = m_current_time - m_previous_time;
    KVR_ASSERT(dt >= 0.0f);
    return dt;
}

void KVR_GraphicsEngine::UpdateFrameRate()
{
    const f32 elapsed = m_current_time - m_rate_start_time;
    if (elapsed < 1.0f) {
        m_frame_count += 1;
    } else {
        m_fps = static_cast<f32>(m_frame_count) / elapsed;
        m_frame_count = 0;
        m_rate_start_time = m_current_time;
    }
}

// ==================================================================== lights

void KVR_GraphicsEngine::AddLight(KVR_Light* light, const KVR_Colour* colour, const Matrix34* world)
{
    if (!light || !colour || !world) return;
    if (!light->IsVisible(*world)) return;
    KVR_ActiveLight* entry = new KVR_ActiveLight(this, light, *colour, *world);
    try {
        m_active_lights.push_front(entry);
    } catch (...) {
        delete entry;  // its m_place names no place yet
        throw;
    }
    entry->m_place = m_active_lights.begin();
}

void KVR_ActiveLight::LetGoOf(const KVR_Going&) noexcept
{
    // Deletes this entry: nothing of it is read after.
    if (!m_engine) return;
    m_engine->m_active_lights.erase(m_place);
    delete this;
}

void KVR_GraphicsEngine::ClearLights()
{
    for (KVR_ActiveLight* entry : m_active_lights) delete entry;
    m_active_lights.clear();
}

// ==================================================================== particles

void KVR_GraphicsEngine::UpdateParticles(std::list<KVR_Particle*>& particles)
{
    const f32 dt = GetFrameTime();
    for (auto it = particles.begin(); it != particles.end();) {
        KVR_Particle* particle = *it;
        if (particle->Update(dt)) {
            ++it;
        } else {
            it = particles.erase(it);
            delete particle;
        }
    }
}

void KVR_GraphicsEngine::DrawParticles(const std::list<KVR_Particle*>& particles)
{
    KVR_Device* device = KVR_IsValidHead(m_current_head) ? m_devices[m_current_head] : nullptr;
    if (!device) return;
    for (KVR_Particle* particle : particles) device->DrawParticle(particle);
}

// ==================================================================== devices

void KVR_GraphicsEngine::ClearAllDevices(const KVR_Colour* colour)
{
    for (KVR_Device* device : m_devices) {
        if (!device) continue;
        const KVR_ScreenRect whole{0.0f, 0.0f, device->m_width, device->m_height};
        device->DrawRectangle(&whole, colour);
        device->RefreshDisplay();
    }
}

// ==================================================================== instances

void KVR_GraphicsEngine::ClearInstanceMarks()
{
    for (KVR_Instance* instance : m_instances) instance->m_drawn = 0;
}

KVR_Instance* KVR_GraphicsEngine::GetFirstInstance() { return m_instances.empty() ? nullptr : m_instances.front(); }

// ==================================================================== debug lines

void KVR_GraphicsEngine::AddDebugLineSegment(const Vector3& from, const Vector3& to, KVR_Colour colour)
{
    m_debug_lines.push_back(new KVR_DebugLine{from, to, colour});
}

u32 KVR_GraphicsEngine::AddDebugLine(const Vector3& a, const Vector3& b, KVR_Colour colour)
{
    const Vector3 c0(a.x, a.y, a.z), c1(a.x, a.y, b.z), c2(b.x, a.y, b.z), c3(b.x, a.y, a.z);
    AddDebugLineSegment(c0, c1, colour);
    AddDebugLineSegment(c1, c2, colour);
    AddDebugLineSegment(c2, c3, colour);
    AddDebugLineSegment(c3, c0, colour);
    return static_cast<u32>(m_debug_lines.size());
}

void KVR_GraphicsEngine::DrawDebugLines()
{
    // Without a camera the lines cannot be drawn; they are dropped all the same, so that
    // the queue does not grow frame after frame.
    KVR_TextureMaterial* material = GetMaterial(KVR_MATERIAL_DEFAULT);
    while (!m_debug_lines.empty()) {
        KVR_DebugLine* line = m_debug_lines.back();
        m_debug_lines.pop_back();
        if (m_camera) m_camera->DrawLine3D(line->m_from, line->m_to, line->m_colour, material);
        delete line;
    }
}
