// A placed copy of a model.
#pragma once

#include "KVR_Types.h"
#include "Vector3.h"

class KVR_Instance {
public:
    i32 m_play_flags = 3;   // 1 loop, 4 reverse
    i32 m_face_limit = -1;  // faces at or beyond it are not drawn when > 0
    i32 m_lod = -1;         // handed to every node's SetLOD while drawn; -1 automatic

    Vector3 m_scale{1.0f, 1.0f, 1.0f};  // per-axis scale factors

    KVR_Instance() = default;
    KVR_Instance(const KVR_Instance&) = delete;
    KVR_Instance& operator=(const KVR_Instance&) = delete;
    virtual ~KVR_Instance() = default;

    void SetLOD(int level) { m_lod = level; }
};
