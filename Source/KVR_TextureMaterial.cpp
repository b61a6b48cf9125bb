#include "KVR_TextureMaterial.h"

KVR_TextureMaterial::KVR_TextureMaterial(KVR_Database* db, const char* name) : KVR_DatabaseElement(db, name)
{
    Link(db, KVR_LIST_TEXTURE_MATERIALS);
}

KVR_TextureMaterial::KVR_TextureMaterial(KVR_Database* db, const char* name, u32 fillMode, float transparency,
                                         u32 textureFilter, u32 mipFilter, u32 srcBlend, u32 dstBlend, u32 alphaTest,
                                         u8 perspective)
    : KVR_DatabaseElement(db, name),
      m_alpha_test(alphaTest),
      m_src_blend(srcBlend),
      m_dst_blend(dstBlend),
      m_opacity(1.0f - transparency),
      m_fill_mode(fillMode),
      m_mip_filter(mipFilter),
      m_texture_filter(textureFilter),
      m_perspective(perspective)
{
    Link(db, KVR_LIST_TEXTURE_MATERIALS);
}

KVR_TextureMaterial::~KVR_TextureMaterial()
{
    KVR_ASSERT(m_database != nullptr);
    Unlink();
}
