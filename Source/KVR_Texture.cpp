// Texture elements, found or created by name.
#include "KVR_Texture.h"

#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"

KVR_Texture::KVR_Texture(KVR_Database* db, const char* name, i32 width, i32 height, u32 flags, i32 mipLevels)
    : KVR_DatabaseElement(db, name), m_flags(flags), m_width(width), m_height(height), m_mip_levels(mipLevels)
{
    Link(db, KVR_LIST_TEXTURES);
}

KVR_Texture::~KVR_Texture()
{
    // Device textures come with the texture loader; none is made before it exists.
    KVR_ASSERT(m_database != nullptr);
    Unlink();
}

int KVR_Texture::GetType() { return KVR_ELEMENT_TEXTURE; }

KVR_Texture* KVR_Texture::FindOrCreate(KVR_Database* db, const char* name, u32 flags)
{
    if (!name) return nullptr;
    KVR_Database* where = db;
    if (!where && g_graphics_engine) where = g_graphics_engine->m_global_database;
    if (!where) return nullptr;
    if (KVR_DatabaseElement* e = where->FindElement(name, KVR_LIST_TEXTURES))
        return static_cast<KVR_Texture*>(e);
    return new KVR_Texture(where, name, -1, -1, flags, -1);
}

int KVR_Texture::EnsureDeviceTexture(int head)
{
    if (head < 0 || head > 1) return 1;
    if (m_width < 0 || m_height < 0) return 1;
    return m_device_textures[head] ? 0 : 1;
}
