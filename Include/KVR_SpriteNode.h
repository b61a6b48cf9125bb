// Sprite nodes and the sprite-node definitions they take their look from.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_Node.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector2.h"
#include "Vector3.h"

class KVR_AnimationChannel;
class KVR_Sprite;
class KVR_Stream;

// A named look for sprite nodes and particles, defined by sprite tables (list 6). Its sprite
// becomes NULL, and its animation channels leave it, when deleted.
class KVR_SpriteNodeData : public KVR_DatabaseElement {
public:
    f32 m_width = 5.0f;
    f32 m_height = 5.0f;
    KVR_Colour m_colour = KVR_Colour::White;
    KVR_Ref<KVR_Sprite> m_sprite;                    // not owned
    bool m_billboard = true;                         // faces the camera; else a rectangle in the node's plane
    bool m_draw = true;                              // false hides every node of the definition
    Vector3* m_corners = nullptr;                    // four corners of a fixed rectangle; owned
    KVR_RefList<KVR_AnimationChannel> m_animations;  // evaluated on the definition; not owned

    // A NULL db means the engine's "Global" database.
    KVR_SpriteNodeData(KVR_Database* db, const char* name);
    ~KVR_SpriteNodeData() override;

    int GetType() override { return KVR_ELEMENT_SPRITE_NODE_DEFINITION; }

    // With billboard false the corners become the rectangle of size centred on the origin.
    void SetSize(const Vector2& size, bool billboard);
    void SetColour(const KVR_Colour& colour);
    void AddAnimation(KVR_AnimationChannel* channel);
    // Every channel evaluated on the definition, offset by the phase of the instance
    // being drawn (0 when none is).
    void UpdateAnimations();
};

// A sprite node's definition, an element of "Global", becomes NULL when deleted.
class KVR_SpriteNode : public KVR_Node {
public:
    KVR_Ref<KVR_SpriteNodeData> m_definition;  // not owned

    KVR_SpriteNode(KVR_Database* db, KVR_Node* parent, const char* name);

    int GetType() override { return KVR_ELEMENT_SPRITE_NODE; }
    // The four bounding points of the definition's quad (nothing without a definition).
    void CollectVertices(std::vector<Vector3>& points, const Matrix34& world) override;
    // Reads nothing: binds the node to the "Global" definition named like the node up to
    // its first '_' (leading '_' skipped). An unknown name is reported and left unbound.
    int Read(KVR_Stream& s) override;
    // The definition's sprite at g_world_matrix: a billboard of twice the definition's
    // size facing the current camera, or the fixed rectangle in the node's plane.
    void Draw() override;

    // The part of a node name that names its definition: from the first character that is
    // not '_' up to the next '_'. Empty when the name has no such part.
    static std::string DefinitionName(const char* nodeName);
    // The "Global" definition that Read binds a node of this name to; NULL when none is.
    static KVR_SpriteNodeData* DefinitionRead(const char* nodeName);
};
