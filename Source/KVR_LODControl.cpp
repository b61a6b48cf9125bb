// Level-of-detail control nodes: building the levels and switching between them.
#include "KVR_LODControl.h"

#include <strings.h>

#include "KVR_Camera.h"
#include "KVR_EngineSettings.h"
#include "KVR_GraphicsEngine.h"

namespace {

// The two flags are cleared and set as a pair: hiding alone would still let a walk such as
// KVR_Mesh::CountFaces go down into the node's children.
void Show(KVR_Node* n) { n->m_flags &= ~static_cast<u32>(KVR_NODE_HIDDEN | KVR_NODE_NO_DESCENT); }
void Hide(KVR_Node* n) { n->m_flags |= KVR_NODE_HIDDEN | KVR_NODE_NO_DESCENT; }

}  // namespace

KVR_LODControlNode::KVR_LODControlNode(KVR_Database* db, KVR_Node* parent, const char* name)
    : KVR_Node(db, parent, name, true)
{
}

KVR_LODControlNode::~KVR_LODControlNode()
{
    for (KVR_LODLevel* level : m_levels) delete level;
    m_levels.clear();
    m_current_level = nullptr;
}

void KVR_LODControlNode::LetGoOf(const KVR_Going& going) noexcept
{
    // The iterator moves on only past kept levels; for a dropped one erase already returns the
    // next. m_current_level is cleared before the delete, or SetLOD would later hide a node
    // through a freed record.
    for (auto it = m_levels.begin(); it != m_levels.end();) {
        KVR_LODLevel* level = *it;
        if (!going.Takes(level->m_node)) {
            ++it;
            continue;
        }
        if (level == m_current_level) m_current_level = nullptr;
        it = m_levels.erase(it);
        delete level;
    }
}

void KVR_LODControlNode::BuildLevels()
{
    // Levels are built once; a second pass would list the same children twice.
    if (!m_levels.empty()) return;
    for (KVR_Node* c = m_first_child; c; c = c->m_next_sibling) {
        // Only the first three letters count, in either case: "LOD0" and "lod_far" are levels,
        // "body" is not.
        if (!c->m_name || strncasecmp(c->m_name, "lod", 3) != 0) continue;
        KVR_LODLevel* level = new KVR_LODLevel;
        level->m_node.SetHolder(this);
        level->m_node = c;
        // Counted before Hide, because a hidden mesh reports 0 faces and the sort would have
        // nothing to go by.
        level->m_face_count = static_cast<u32>(c->CountFaces(0));
        m_levels.push_front(level);
        // List iterators survive the sort, so m_position stays valid.
        level->m_position = m_levels.begin();
        Hide(c);
    }
    // std::list::sort is stable: equal counts keep the order above, which is file order.
    if (m_levels.size() >= 2)
        m_levels.sort([](const KVR_LODLevel* a, const KVR_LODLevel* b) { return a->m_face_count < b->m_face_count; });
    // Hidden levels still count for the bounds.
    ComputeBounds(&m_control_sphere, nullptr);
}

// Index 0 is the level with the fewest faces: with 40, 120 and 500 faces, level 1 shows 120. With
// MRM enabled the number is ignored and the 500 are shown.
void KVR_LODControlNode::SetLOD(int level)
{
    if (m_levels.empty()) return;
    KVR_LODLevel* chosen = nullptr;
    if (g_graphics_engine && g_graphics_engine->IsMRMEnabled()) {
        chosen = m_levels.back();
    } else {
        if (level == -1) {
            KVR_Camera* camera = g_graphics_engine ? g_graphics_engine->m_camera.get() : nullptr;
            if (camera) {
                // The centre is a point of this node's space, so it turns with the model.
                const Vector3 centre = TransformPoint(m_control_sphere.centre, g_modelview_matrix);
                level = camera->SelectLOD(centre, m_control_sphere.radius);
                const KVR_EngineSettings* settings = g_graphics_engine->m_settings;
                const int cap = settings ? settings->m_texture_detail : 2;
                // Only a level chosen by the camera is capped: 3 under a cap of 1 becomes 1, while
                // an explicit 3 passes.
                if (level > cap) level = cap;
            } else {
                // No view to measure by: the level shown stays (the first one at first).
                if (m_current_level) return;
                level = 0;
            }
        }
        if (level < 0) {
            chosen = m_levels.front();
        } else if (static_cast<size_t>(level) >= m_levels.size()) {
            // Too high a number means the most detailed level, so 5 of three levels gives the
            // last.
            chosen = m_levels.back();
        } else {
            auto it = m_levels.begin();
            std::advance(it, level);
            chosen = *it;
        }
    }
    if (chosen == m_current_level) return;
    if (m_current_level) Hide(m_current_level->m_node);
    Show(chosen->m_node);
    m_current_level = chosen;
}
