/*
 * Holds render settings as a database element and hands them to the current device. Both
 * constructors link the element into the texture material list, and the destructor unlinks it.
 * Apply and ForceApply record the material on the device as the current one, copy its opacity, and
 * pass the remaining states on through SendStates.
 */
#include "KVR_TextureMaterial.h"

#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"

namespace {

void SendStates(const KVR_TextureMaterial* material, KVR_Device* device)
{
    device->SetFillMode(static_cast<i32>(material->m_fill_mode));
    device->SetBlendMode(static_cast<i32>(material->m_src_blend), static_cast<i32>(material->m_dst_blend),
                         material->m_alpha_test != 0);
    device->SetTextureFilter(static_cast<i32>(material->m_texture_filter));
    device->SetMipFilter(static_cast<i32>(material->m_mip_filter));
}

}  // namespace

KVR_TextureMaterial::KVR_TextureMaterial(KVR_Database* db, const char* name) : KVR_DatabaseElement(db, name)
{
    Link(db, KVR_LIST_TEXTURE_MATERIALS);
}

// Transparency is stored inverted: 0.25 becomes an opacity of 0.75, which the lighting code scales
// to an alpha byte of 191.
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

// The pointer comparison skips a material that is already current, so a field changed on it
// reaches the device only through ForceApply.
void KVR_TextureMaterial::Apply()
{
    KVR_Device* device = KVR_CurrentDevice();
    if (!device || device->m_texture_material == this) return;
    device->m_texture_material = this;
    device->m_opacity = m_opacity;
    SendStates(this, device);
}

void KVR_TextureMaterial::ForceApply()
{
    KVR_Device* device = KVR_CurrentDevice();
    if (!device) return;
    device->m_texture_material = this;
    device->m_opacity = m_opacity;
    // A depth-sorting device gets the pointer and opacity but no states here.
    if (device->NeedsDepthSort()) return;
    SendStates(this, device);
}
