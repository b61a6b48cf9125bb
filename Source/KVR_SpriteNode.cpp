// Sprite-node definitions and sprite nodes: binding, sizes and bounds.
#include "KVR_SpriteNode.h"

#include "KVR_AnimationChannel.h"
#include "KVR_Camera.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Instance.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_Stream.h"
#include "Matrix44.h"

// Lets many nodes of a scene share one definition, which holds the size, colour, animation
// channels and sprite. A node finds its definition by name in the global database when it is read,
// so the definition has to be there first. Drawing runs the definition's channels, hands its
// colour to the sprite and submits a billboard or a flat quad. As these objects are shared, phase
// and colour are set again for each draw. A new definition starts as a billboard of size 5 by 5.
KVR_SpriteNodeData::KVR_SpriteNodeData(KVR_Database* db, const char* name) : KVR_DatabaseElement(db, name)
{
    SetSize(Vector2(5.0f, 5.0f), true);
    Link(db, KVR_LIST_SPRITE_NODE_DEFINITIONS);
}

KVR_SpriteNodeData::~KVR_SpriteNodeData()
{
    delete[] m_corners;
    m_corners = nullptr;
    KVR_ASSERT(m_database != nullptr);
    Unlink();
    m_animations.clear();
}

// A billboard uses the numbers as half extents, a flat quad as full ones: 5 by 5 spans 10 units as
// a billboard, but 5 as a quad.
void KVR_SpriteNodeData::SetSize(const Vector2& size, bool billboard)
{
    m_width = size.x;
    m_height = size.y;
    m_billboard = billboard;
    if (billboard) return;
    // The array is made once, reused by later calls and freed by the destructor.
    if (!m_corners) m_corners = new Vector3[4];
    const f32 w = m_width * 0.5f;
    const f32 h = m_height * 0.5f;
    m_corners[0] = Vector3(w, -h, 0.0f);
    m_corners[1] = Vector3(w, h, 0.0f);
    m_corners[2] = Vector3(-w, h, 0.0f);
    m_corners[3] = Vector3(-w, -h, 0.0f);
}

void KVR_SpriteNodeData::SetColour(const KVR_Colour& colour) { m_colour = colour; }

void KVR_SpriteNodeData::AddAnimation(KVR_AnimationChannel* channel)
{
    KVR_ASSERT(channel != nullptr);
    if (channel) m_animations.push_back(channel);
}

void KVR_SpriteNodeData::UpdateAnimations()
{
    const KVR_GraphicsEngine* engine = g_graphics_engine;
    const f32 phase = engine && engine->m_instance ? engine->m_instance->m_phase : 0.0f;
    for (KVR_AnimationChannel* channel : m_animations) {
        // Instances share these channels, so the phase of the one being drawn must be set before
        // each evaluation.
        channel->m_time_offset = phase;
        channel->Evaluate(this);
    }
}

KVR_SpriteNode::KVR_SpriteNode(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Node(db, parent, name, true)
{
}

// Skips leading underscores and stops at the next one: "__tree_01" gives "tree". A null name or
// one made only of underscores gives an empty string.
std::string KVR_SpriteNode::DefinitionName(const char* nodeName)
{
    if (!nodeName) return std::string();
    const char* p = nodeName;
    while (*p == '_') ++p;
    const char* end = p;
    while (*end && *end != '_') ++end;
    return std::string(p, end);
}

KVR_SpriteNodeData* KVR_SpriteNode::DefinitionRead(const char* nodeName)
{
    const std::string wanted = DefinitionName(nodeName);
    KVR_Database* global = g_graphics_engine ? g_graphics_engine->m_global_database.get() : nullptr;
    return global && !wanted.empty()
        ? global->Find<KVR_SpriteNodeData>(wanted.c_str(), KVR_LIST_SPRITE_NODE_DEFINITIONS)
        : nullptr;
}

// Takes nothing from the stream. An unresolved node is only warned about, and Draw and
// CollectVertices then skip it.
int KVR_SpriteNode::Read(KVR_Stream&)
{
    m_definition = DefinitionRead(m_name);
    if (!m_definition) ReportWarning("Unresolved sprite node '%s'.", DefinitionName(m_name).c_str());
    return 0;
}

void KVR_SpriteNode::CollectVertices(std::vector<Vector3>& points, const Matrix34& world)
{
    const KVR_SpriteNodeData* d = m_definition;
    if (!d) return;
    // A billboard's true corners depend on the camera, so an upright rectangle around the node's
    // position stands in for them.
    if (d->m_billboard || !d->m_corners) {
        const Vector3 t = world.GetTranslation();
        points.push_back(Vector3(t.x - d->m_width, t.y - d->m_height, t.z));
        points.push_back(Vector3(t.x + d->m_width, t.y - d->m_height, t.z));
        points.push_back(Vector3(t.x + d->m_width, t.y + d->m_height, t.z));
        points.push_back(Vector3(t.x - d->m_width, t.y + d->m_height, t.z));
        return;
    }
    for (int i = 0; i < 4; ++i) points.push_back(TransformPoint(d->m_corners[i], world));
}

void KVR_SpriteNode::Draw()
{
    KVR_SpriteNodeData* d = m_definition;
    if (!d || !d->m_sprite) return;
    // Runs before m_draw is tested, so the channels also advance while the definition is hidden.
    d->UpdateAnimations();
    if (!d->m_draw) return;
    d->m_sprite->SetColour(d->m_colour);
    const KVR_GraphicsEngine* engine = g_graphics_engine;
    const KVR_Camera* camera = engine ? engine->m_camera.get() : nullptr;
    if (!camera) return;
    if (d->m_billboard) {
        d->m_sprite->DrawBillboard(*camera, g_world_matrix.GetTranslation(), Vector2(d->m_width, d->m_height));
        return;
    }
    KVR_ASSERT(d->m_corners != nullptr);
    if (!d->m_corners) return;
    Matrix44 toClip;
    // The corners are in the node's own space, so the matrix has to include the model-view part as
    // well as the projection. The view depth of the node's origin serves for sorting.
    Matrix44::MultiplyMatrix34(toClip, camera->m_projection, g_modelview_matrix);
    d->m_sprite->SubmitQuad(toClip, d->m_corners, g_modelview_matrix.GetTranslation().z);
}
