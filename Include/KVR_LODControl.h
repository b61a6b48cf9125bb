// Level-of-detail control nodes: show one of several alternative children at a time.
#pragma once

#include <list>

#include "BoundingVolume.h"
#include "KVR_Node.h"
#include "KVR_Types.h"

struct KVR_LODLevel;
typedef std::list<KVR_LODLevel*> KVR_LODLevelList;

// One level: a child whose name begins with "lod".
struct KVR_LODLevel {
    KVR_Ref<KVR_Node> m_node;               // its control is told when it goes, and the level goes too
    u32 m_face_count = 0;                   // the child's CountFaces (0) when the levels were built
    KVR_LODLevelList::iterator m_position;  // the record's own entry in m_levels
};

// A control holds its level nodes, which may be deleted on their own.
class KVR_LODControlNode : public KVR_Node, public KVR_Holder {
public:
    KVR_LODLevel* m_current_level = nullptr;                     // the level shown; NULL before the first SetLOD
    KVR_LODLevelList m_levels;                                   // owned; fewest faces first
    BoundingSphere m_control_sphere{{0.0f, 0.0f, 0.0f}, -1.0f};  // the tree's, in own space

    KVR_LODControlNode(KVR_Database* db, KVR_Node* parent, const char* name);
    ~KVR_LODControlNode() override;

    int GetType() override { return KVR_ELEMENT_LOD_CONTROL; }
    // Shows the level at index level (fewest faces first; beyond the last gives the last,
    // below 0 the first) and hides the one shown before. -1 chooses by the projected size
    // through the current camera, at most the settings' texture detail; without a camera
    // the level shown stays.
    void SetLOD(int level) override;

    // Makes the "lod" children the levels, hidden, ordered by face count (stable), and
    // computes the control sphere. Only the first call does anything.
    void BuildLevels();

    // The level of a node that is deleted goes; the next SetLOD shows one of the others.
    void LetGoOf(const KVR_Going& going) noexcept override;
};
