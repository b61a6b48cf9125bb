// Texture elements: named images of a database, found or created by name.
#pragma once

#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_Types.h"

class KVR_DeviceTexture;

enum : u32 {
    KVR_TEXTURE_DEVICE_FORMAT = 1,
    KVR_TEXTURE_ALPHA = 2,
    KVR_TEXTURE_SYSTEM_MEMORY = 4,
    KVR_TEXTURE_NONLOCAL_VIDEO = 8,
    KVR_TEXTURE_SCREEN_RELATIVE = 16,
    KVR_TEXTURE_FULL_DETAIL = 32,
};

class KVR_Texture : public KVR_DatabaseElement {
public:
    u32 m_flags = 0;
    i32 m_width = -1;                  // level 0 width in texels; -1 while unknown
    i32 m_height = -1;                 // -1 while unknown
    u8* m_locked_pixels = nullptr;     // level locked by Lock; NULL when not locked
    u32 m_locked_pitch = 0;
    u32 m_has_colour_key = 0;
    KVR_Colour m_colour_key;
    i32 m_mip_levels = -1;             // -1 while unknown
    KVR_DeviceTexture* m_device_textures[2] = {nullptr, nullptr};  // per head; owned
    i32 m_first_file_level = 0;

    // A NULL db means the engine's "Global" database; links at the front of list 5.
    KVR_Texture(KVR_Database* db, const char* name, i32 width, i32 height, u32 flags,
                i32 mipLevels);
    KVR_Texture(const KVR_Texture&) = delete;
    KVR_Texture& operator=(const KVR_Texture&) = delete;
    ~KVR_Texture() override;
    int GetType() override;  // 5

    // NULL for a NULL name; else the texture of that name in db (NULL: "Global"), or a new
    // one there of unknown size and level count. Nothing is loaded.
    static KVR_Texture* FindOrCreate(KVR_Database* db, const char* name, u32 flags);

    // 1 when the texture cannot be used on the head, else 0. Until the texture loader
    // exists a texture is usable only once a device texture was made for the head.
    int EnsureDeviceTexture(int head);
};
