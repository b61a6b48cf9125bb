// Process-wide state of the object-file reader and writer.
#pragma once

#include <list>
#include <string>

#include "KVR_Holder.h"
#include "KVR_Types.h"

class KVR_Mesh;
class KVR_Node;
class KVR_Database;

// A mesh's texture offset animated by a copy of a shared animation channel; written as the
// texture-animation section of object files.
struct KVR_TextureAnimationBinding {
    KVR_TextureAnimationBinding();
    KVR_TextureAnimationBinding(KVR_Mesh* mesh, const std::string& animation, f32 phase);

    KVR_Ref<KVR_Mesh> m_mesh;  // not owned; the binding goes when the mesh is deleted
    std::string m_animation;   // name of the animation channel in "Global"
    f32 m_phase = 0.0f;        // time offset of the bound copy
};

// The type code a node is written with: that of the node the reader makes of its record.
int KVR_WrittenNodeType(KVR_Node* node);

// Written from front to back. The exporter adds its bindings at the front; reading a file
// adds the file's bindings in file order, so a read database is written again unchanged.
extern std::list<KVR_TextureAnimationBinding> g_texture_animation_bindings;
