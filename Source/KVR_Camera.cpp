#include "KVR_Camera.h"

#include "KVR_GraphicsEngine.h"

KVR_Camera::KVR_Camera(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Node(db, parent, name, true)
{
    KVR_ASSERT(parent == nullptr);
    if (g_graphics_engine && !g_graphics_engine->m_camera) g_graphics_engine->m_camera = this;
    SetMatrix(g_matrix34_identity);
}

KVR_Camera::~KVR_Camera()
{
    if (g_graphics_engine && g_graphics_engine->m_camera == this) g_graphics_engine->m_camera = nullptr;
}

void KVR_Camera::SetMatrix(const Matrix34& m)
{
    KVR_ASSERT(m_parent == nullptr);
    KVR_Node::SetMatrix(m);
    m_world = m_local;
    m_view.RigidInverse(m_world);
}
