// Debris chunks: spawning from the faces of a node tree, their flight, and their drawing
// and lighting as single clipped triangles.
#include "KVR_ChunkManager.h"

#include <algorithm>
#include <cmath>

#include "KVR_Camera.h"
#include "KVR_Database.h"
#include "KVR_Device.h"
#include "KVR_EngineSettings.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Light.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_Random.h"
#include "KVR_Report.h"
#include "KVR_TextureMaterial.h"
#include "KVR_VertexLightingGroup.h"
#include "KVR_Workspace.h"
#include "Matrix44.h"

u32 g_max_chunks = 3000;
f32 g_chunk_max_life = 3.0f;
f32 g_chunk_max_speed = 200.0f;
f32 g_chunk_max_spin = 4.0f;

namespace {

// Draws of a direction before giving up on one of useful length: each draw is long
// enough with a chance of about 0.999, so this is never reached by a working generator.
constexpr int kDirectionAttempts = 64;

f32 SignedUnit() { return 2.0f * KVR_RandomUnit() - 1.0f; }

KVR_Device* CurrentDevice()
{
    KVR_GraphicsEngine* e = g_graphics_engine;
    if (!e || !KVR_IsValidHead(e->m_current_head)) return nullptr;
    return e->m_devices[e->m_current_head];
}

u32 AlphaByte(f32 opacity)
{
    const f32 a = std::nearbyint(opacity * 255.0f);
    if (!(a > 0.0f)) return 0;
    return a >= 255.0f ? 255u : static_cast<u32>(a);
}

}  // namespace

// ==================================================================== chunks

KVR_Chunk::KVR_Chunk(const KVR_Colour& teamColour, KVR_Mesh* mesh, const Matrix34& placement, int faceIndex)
    : m_team_colour(teamColour), m_mesh(*this, mesh)
{
    KVR_ASSERT(mesh != nullptr);
    KVR_VertexLighting_Group* group = nullptr;
    KVR_Face* face = mesh ? mesh->GetFace(faceIndex, group) : nullptr;
    // A face that names vertices or texture coordinates the mesh lacks has nothing to copy:
    // the chunk stays empty, is never drawn and goes at its first update.
    if (face) {
        for (const u16 v : face->vertex)
            if (v >= mesh->m_vertex_count || !mesh->m_positions) face = nullptr;
    }
    if (face) {
        for (const u16 t : face->uv)
            if (t >= mesh->m_uv_count || !mesh->m_uvs) face = nullptr;
    }
    if (!face) {
        m_mesh = nullptr;
        m_life = -1.0f;
        return;
    }
    m_material = group->m_material;
    for (int k = 0; k < 3; ++k) m_uvs[k] = mesh->m_uvs[face->uv[k]];

    Vector3 p[3];
    for (int k = 0; k < 3; ++k) {
        const u16 v = face->vertex[k];
        p[k] = mesh->m_positions[v];
        m_normals[k] = mesh->m_normals ? mesh->m_normals[v] : ZERO_VECTOR3;
    }
    Vector3 c;
    TriangleCentre(c, p[0], p[1], p[2]);
    // The medians of a face without area do not meet in one point; its vertices still
    // have an average, which is where such a face is.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) c = (p[0] + p[1] + p[2]) * (1.0f / 3.0f);
    face->centre = c;
    m_face = *face;
    for (int k = 0; k < 3; ++k) m_corners[k] = p[k] - c;

    Matrix34 at = g_matrix34_identity;
    at.SetTranslation(c);
    Matrix34::Multiply(m_transform, at, placement);

    m_life = KVR_RandomUnit() * g_chunk_max_life;

    Vector3 d(0.0f, 0.0f, 1.0f);
    for (int attempt = 0; attempt < kDirectionAttempts; ++attempt) {
        Vector3 trial;
        trial.x = SignedUnit();
        trial.y = SignedUnit();
        trial.z = SignedUnit();
        if (trial.Length() >= 0.1f) {
            d = trial;
            break;
        }
    }
    d.Normalise();
    m_velocity = d * (KVR_RandomUnit() * g_chunk_max_speed);

    m_spin.x = SignedUnit() * g_chunk_max_spin;
    m_spin.y = SignedUnit() * g_chunk_max_spin;
    m_spin.z = SignedUnit() * g_chunk_max_spin;
}

KVR_Chunk::~KVR_Chunk()
{
    // A holder of the effect may delete the mesh, chunks or the whole list: by then this
    // chunk is in none of them.
    if (m_manager) m_manager->Unlist(m_place);
    m_mesh = nullptr;
    KVR_Node* effect = m_effect;
    m_effect = nullptr;
    delete effect;
}

void KVR_Chunk::LetGoOf(const KVR_Going&) noexcept
{
    // Deletes this chunk: nothing of it is read after.
    if (m_manager) delete this;
}

void KVR_Chunk::LightVertices() { Light(false); }

void KVR_Chunk::LightVerticesSpecular() { Light(true); }

void KVR_Chunk::Light(bool specular)
{
    KVR_GraphicsEngine* e = g_graphics_engine;
    KVR_Device* device = CurrentDevice();
    KVR_Workspace* ws = device ? device->m_workspace : nullptr;
    if (!e || !ws || !m_mesh || ws->m_vertex_capacity < 3) return;
    for (const u16 v : m_face.vertex)
        if (v >= ws->m_vertex_capacity) return;

    const KVR_Colour& ambient = e->m_ambient_colour;
    const KVR_Colour base(ambient.r + ws->m_material_ambient.r, ambient.g + ws->m_material_ambient.g,
                          ambient.b + ws->m_material_ambient.b);
    for (int k = 0; k < 3; ++k) {
        ws->m_diffuse_sums[k] = base;
        if (specular) ws->m_specular_sums[k] = KVR_Colour::Black;
        ws->m_use_counts[k] = 1;
    }

    Matrix34 toChunk;
    toChunk.RigidInverse(m_transform);
    static const u8 kEnabled[3] = {1, 1, 1};
    for (KVR_ActiveLight* entry : e->m_active_lights) {
        KVR_Light* light = entry ? entry->m_light.get() : nullptr;
        if (!light) continue;
        Matrix34::Multiply(light->m_model_matrix, entry->m_world, toChunk);
        // In the chunk's own space its centre is the origin.
        if (!light->AffectsPoint(ZERO_VECTOR3)) continue;
        light->m_colour = entry->m_colour;
        if (specular)
            light->LightVerticesTwoSidedSpecular(m_corners, m_normals, 3, kEnabled);
        else
            light->LightVerticesTwoSided(m_corners, m_normals, 3, kEnabled);
    }

    // The software device takes palette indices where the others take colour words.
    const bool palette = device->GetDeviceType() == 2;
    const u32 alpha = AlphaByte(device->m_opacity) << 24;
    for (int k = 0; k < 3; ++k) {
        const u16 v = m_face.vertex[k];
        const KVR_Colour diffuse = KVR_UnitColour(ws->m_diffuse_sums[k]);
        ws->m_diffuse_sums[k] = diffuse;
        ws->m_vertex_colours[v] = palette ? diffuse.GetPaletteIndex() : alpha + PackColourRGB(diffuse);
        if (specular) {
            const KVR_Colour highlight = KVR_UnitColour(ws->m_specular_sums[k]);
            ws->m_specular_sums[k] = highlight;
            ws->m_vertex_speculars[v] = PackColourRGB(highlight);
        }
    }
}

void KVR_Chunk::Draw(KVR_ChunkManager*)
{
    KVR_GraphicsEngine* e = g_graphics_engine;
    KVR_Device* device = CurrentDevice();
    KVR_Camera* camera = e ? e->m_camera.get() : nullptr;
    if (!device || !camera || !device->m_workspace || !m_mesh) return;
    KVR_Workspace& ws = *device->m_workspace;

    // The face's own vertex slots, which a mesh welded since may no longer have.
    u32 slots = m_mesh->m_vertex_count;
    for (const u16 v : m_face.vertex) slots = std::max<u32>(slots, v + 1u);
    ws.Reserve(1, slots);
    for (const u16 v : m_face.vertex)
        if (v >= ws.m_vertex_capacity) return;

    Matrix34::Multiply(g_modelview_matrix, m_transform, camera->m_view);
    Matrix44::MultiplyMatrix34(g_modelviewproj_matrix, camera->m_projection, g_modelview_matrix);
    u32 clipOr = 0;
    u32 inside = 0;
    for (int k = 0; k < 3; ++k) {
        const u16 v = m_face.vertex[k];
        const Vector4 clip = TransformPoint(m_corners[k], g_modelviewproj_matrix);
        f32* out = ws.m_clip_positions[v];
        out[0] = clip.x;
        out[1] = clip.y;
        out[2] = clip.z;
        out[3] = clip.w;
        const u32 code = KVR_Outcode(clip.x, clip.y, clip.z, clip.w);
        ws.m_outcodes[v] = code;
        clipOr |= code;
        inside |= ~code;
    }
    if ((inside & KVR_OUTCODE_ALL) != KVR_OUTCODE_ALL) return;

    if (KVR_TextureMaterial* material = m_mesh->m_texture_material)
        material->ForceApply();
    else
        device->ResetRenderStates();
    device->SetTexture(m_mesh->m_texture);

    KVR_LightingMaterial* lighting = m_material ? m_material.get() : e->GetDefaultLightingMaterial();
    if (lighting && lighting->m_team) e->m_team_colour = m_team_colour;
    const bool specular = lighting && lighting->m_mode == KVR_LIGHTING_SPECULAR;
    ws.SetLightingMaterial(lighting);
    if (ws.Begin(specular) != 0) return;
    if (specular)
        LightVerticesSpecular();
    else
        LightVertices();
    device->SetSpecularEnable(specular);

    // The depth sorter files the triangle by its centre, as it does a mesh face.
    ws.m_sort_z = g_modelview_matrix.GetTranslation().z;
    // The chunk's own texture coordinates, moved as the mesh's are; an override of the
    // engine's belongs to the mesh drawn last.
    const Vector2& offset = m_mesh->m_texture_offset;
    const Vector2 uvs[3] = {Vector2(m_uvs[0].x + offset.x, m_uvs[0].y + offset.y),
                            Vector2(m_uvs[1].x + offset.x, m_uvs[1].y + offset.y),
                            Vector2(m_uvs[2].x + offset.x, m_uvs[2].y + offset.y)};
    if (specular)
        ws.AddClippedCornersSpecular(m_face.vertex, uvs, clipOr);
    else
        ws.AddClippedCorners(m_face.vertex, uvs, clipOr);
    ws.Flush();

    if (m_effect) m_effect->DrawWithMatrix(m_transform);
}

// ==================================================================== the manager

KVR_ChunkManager::KVR_ChunkManager() : m_database(new KVR_Database("chunk_db")) {}

KVR_ChunkManager::~KVR_ChunkManager()
{
    // Held by value (its owner destroys it): checked here, once its derived part has gone.
    if (!m_going) CheckNotDeleting();
    m_going = true;
    DeleteAllChunks();
    delete m_database;
    m_database = nullptr;
}

void KVR_ChunkManager::operator delete(KVR_ChunkManager* manager, std::destroying_delete_t)
{
    if (!manager || manager->m_going) return;
    manager->CheckNotDeleting();
    manager->m_going = true;
    void* whole = dynamic_cast<void*>(manager);
    manager->~KVR_ChunkManager();
    ::operator delete(whole);
}

void* KVR_ChunkManager::operator new(std::size_t size) { return ::operator new(size); }

void KVR_ChunkManager::CheckNotDeleting() const
{
    // The walk of its list that deletes the chunk reads the list once the holders return.
    if (m_deleting && !KVR_Exiting())
        KVR_ContractBroken("Chunk manager deleted while it deletes a chunk (from a holder told of the chunk's effect, "
                           "or a destructor that deletion runs); delete it once that has returned");
}

void KVR_ChunkManager::operator delete(void* memory) { ::operator delete(memory); }

void KVR_ChunkManager::DeleteAllChunks()
{
    // A deletion may delete more of the list: the front is taken afresh each time.
    while (!m_chunks.empty()) DeleteOldest();
    m_chunk_count = 0;
}

void KVR_ChunkManager::DeleteOldest()
{
    if (m_chunks.empty()) return;
    KVR_Chunk* chunk = m_chunks.front();
    Unlist(m_chunks.begin());
    ++m_deleting;
    delete chunk;
    --m_deleting;
}

bool KVR_ChunkManager::MakeRoom(KVR_Mesh* mesh)
{
    if (m_chunk_count <= g_max_chunks) return true;
    // Deleting the oldest chunks deletes their effects, whose holders may delete the mesh.
    const KVR_Ref<KVR_Mesh> spawned(mesh);
    while (m_chunk_count > g_max_chunks && !m_chunks.empty()) DeleteOldest();
    return spawned != nullptr;
}

void KVR_ChunkManager::Unlist(std::list<KVR_Chunk*>::iterator place)
{
    for (Walk* walk = m_walks; walk; walk = walk->outer)
        if (walk->next == place) ++walk->next;
    KVR_Chunk* chunk = *place;
    if (chunk && chunk->m_manager == this) chunk->m_manager = nullptr;
    m_chunks.erase(place);
    m_chunk_count -= 1;
}

void KVR_ChunkManager::Draw()
{
    for (KVR_Chunk* chunk : m_chunks) chunk->Draw(this);
}

void KVR_ChunkManager::Update(float dt)
{
    if (m_chunks.empty()) return;
    // Deleting a chunk may delete others, the next among them, or all of them: the walk goes
    // on from where Unlist leaves it.
    Walk walk{m_chunks.begin(), m_walks};
    m_walks = &walk;
    while (walk.next != m_chunks.end()) {
        const auto place = walk.next++;
        KVR_Chunk* chunk = *place;
        Matrix34::RotateByAngles(chunk->m_transform, chunk->m_transform, chunk->m_spin, dt);
        chunk->m_transform.SetTranslation(chunk->m_transform.GetTranslation() + chunk->m_velocity * dt);
        chunk->m_life -= dt;
        if (chunk->m_life < 0.0f) {
            Unlist(place);
            ++m_deleting;
            delete chunk;
            --m_deleting;
        }
    }
    m_walks = walk.outer;
}

int KVR_ChunkManager::SpawnFromTree(const KVR_Colour& teamColour, KVR_Node* node, float fraction, int faceBudget,
                                    const Matrix34& placement, bool effects)
{
    if (!node) return faceBudget;
    int left = faceBudget;
    if (!(node->m_flags & KVR_NODE_HIDDEN) && node->IsMesh()) {
        // Spawning deletes the oldest chunks past the cap, and with them their effects, whose
        // holders may delete any node: a tree that loses the node being walked is left.
        const KVR_Ref<KVR_Node> walked(node);
        const int processed =
            SpawnFromMesh(teamColour, static_cast<KVR_Mesh*>(node), fraction, faceBudget, placement, effects);
        if (!walked) return 0;
        left = faceBudget - processed;
        if (left == 0) return 0;
    }
    if (node->m_flags & KVR_NODE_NO_DESCENT) return left;
    // Children are placed below this node, as the draw walk places them, so that the debris
    // of a nested mesh starts where the mesh was drawn.
    Matrix34 below;
    Matrix34::Multiply(below, node->GetLocalMatrix(), placement);
    // What a child leaves is what its later siblings get: the budget counts faces over the
    // whole walk, as the face limit of drawing does.
    for (KVR_Node* child = node->m_first_child; child; child = child->m_next_sibling) {
        const KVR_Ref<KVR_Node> walked(child);
        left = SpawnFromTree(teamColour, child, fraction, left, below, effects);
        if (left == 0 || !walked) return 0;
    }
    return left;
}

int KVR_ChunkManager::SpawnFromMesh(const KVR_Colour& teamColour, KVR_Mesh* mesh, float fraction, int faceBudget,
                                    const Matrix34& placement, bool effects)
{
    if (!mesh) return 0;
    Matrix34 world;
    Matrix34::Multiply(world, mesh->GetLocalMatrix(), placement);
    const int faces = static_cast<int>(mesh->m_face_count);
    const int count = faceBudget == -1 ? faces : (faceBudget < faces ? faceBudget : faces);
    if (count < 1) return 0;
    // An endless fraction would make chunks of one face for ever.
    if (!std::isfinite(fraction)) return faceBudget == -1 ? 0 : count;

    KVR_GraphicsEngine* engine = g_graphics_engine;
    const bool withEffects = effects && engine && engine->m_settings && engine->m_settings->m_texture_detail == 4;
    static const char* const kEffects[4] = {"chunk1", "chunk2", "chunk3", "chunk4"};

    f32 acc = 0.0f;
    for (int i = 0; i < count; ++i) {
        acc += fraction;
        while (acc > 1.0f) {
            // Checked before each chunk, so that a fraction above 1 cannot run past the cap.
            if (!MakeRoom(mesh)) return faceBudget == -1 ? 0 : i + 1;
            KVR_Chunk* chunk = new KVR_Chunk(teamColour, mesh, world, i);
            if (withEffects && KVR_RandomUnit() < 0.02f) {
                int which = static_cast<int>(KVR_RandomUnit() * 3.0f);
                if (which > 3) which = 3;
                chunk->m_effect = engine->CreateParticleEmitter(m_database, nullptr, "chunk", kEffects[which]);
            }
            m_chunks.push_back(chunk);
            chunk->m_manager = this;
            chunk->m_place = std::prev(m_chunks.end());
            m_chunk_count += 1;
            acc -= 1.0f;
        }
    }
    return faceBudget == -1 ? 0 : count;
}
