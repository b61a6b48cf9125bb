// The render states a textured primitive is drawn with (Direct3D 7 enumeration values).
#pragma once

#include "KVR_Database.h"
#include "KVR_Types.h"

// The values the engine uses.
enum : u32 {
    KVR_FILL_WIREFRAME = 2,
    KVR_FILL_SOLID = 3,
    KVR_FILTER_POINT = 1,
    KVR_FILTER_LINEAR = 2,
    KVR_MIPFILTER_NONE = 1,
    KVR_MIPFILTER_POINT = 2,
    KVR_MIPFILTER_LINEAR = 3,
    KVR_BLEND_ZERO = 1,
    KVR_BLEND_ONE = 2,
    KVR_BLEND_SRCALPHA = 5,
    KVR_BLEND_INVSRCALPHA = 6,
};

class KVR_TextureMaterial : public KVR_DatabaseElement {
public:
    u32 m_alpha_test = 1;
    u32 m_src_blend = KVR_BLEND_ONE;
    u32 m_dst_blend = KVR_BLEND_ZERO;
    f32 m_opacity = 1.0f;  // 1 - transparency
    u32 m_fill_mode = KVR_FILL_SOLID;
    u32 m_mip_filter = KVR_MIPFILTER_NONE;
    u32 m_texture_filter = KVR_FILTER_LINEAR;
    u8 m_perspective = 0;  // stored only

    // The values above. A NULL db means "Global".
    KVR_TextureMaterial(KVR_Database* db, const char* name);
    KVR_TextureMaterial(KVR_Database* db, const char* name, u32 fillMode, float transparency, u32 textureFilter,
                        u32 mipFilter, u32 srcBlend, u32 dstBlend, u32 alphaTest, u8 perspective);
    ~KVR_TextureMaterial() override;

    int GetType() override { return KVR_ELEMENT_TEXTURE_MATERIAL; }

    // Both work on the device of the engine's current head, which sends only the states
    // that differ from its cache.
    // Makes the material current and sends its states; nothing when it is current already.
    void Apply();
    // Makes the material current whatever was current; sends its states unless the
    // device depth-sorts what follows (the sorter applies the material when it draws).
    void ForceApply();
};
