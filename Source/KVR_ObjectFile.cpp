// The object file: reading every version from 1.4 to 1.8, writing 1.8.
#include "KVR_ObjectFile.h"

#include "KVR_Node.h"
#include "KVR_Stream.h"
#if __has_include("KVR_Mesh.h")
#include "KVR_Mesh.h"
#define KVR_HAVE_MESH 1
#endif

std::list<KVR_TextureAnimationBinding> g_texture_animation_bindings;

void KVR_ForgetTextureAnimationBindings(const KVR_Node* node)
{
#ifdef KVR_HAVE_MESH
    if (!node) return;
    g_texture_animation_bindings.remove_if([node](const KVR_TextureAnimationBinding& b) {
        return static_cast<const KVR_Node*>(b.m_mesh) == node;
    });
#else
    (void)node;
#endif
}
