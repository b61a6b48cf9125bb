// The view: a root node whose world matrix places the eye.
#pragma once

#include "KVR_Node.h"
#include "Matrix34.h"

class KVR_Camera : public KVR_Node {
public:
    Matrix34 m_world = g_matrix34_identity;  // copy of the local matrix
    Matrix34 m_view = g_matrix34_identity;   // world to view: rigid inverse of m_world

    // Becomes the engine's current camera when the engine has none.
    KVR_Camera(KVR_Database* db, KVR_Node* parent, const char* name);
    // Leaves the engine without a camera when it is the current one.
    ~KVR_Camera() override;

    int GetType() override { return KVR_ELEMENT_CAMERA; }
    void SetMatrix(const Matrix34& m) override;

    Vector3 GetPosition() const { return m_world.GetTranslation(); }
    const Matrix34& GetWorldMatrix() const { return m_world; }
    const Matrix34& GetViewMatrix() const { return m_view; }
};
