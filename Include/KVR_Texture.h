// Texture elements: named images of a database, found or created by name and loaded from
// Targa files, with their mip files, the first time a head needs them.
#pragma once

#include <cstddef>
#include <string>

#include "DirectX/DXCommon.h"
#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_PixelFormat.h"
#include "KVR_Types.h"

class KVR_Device;
class KVR_DeviceTexture;
class KVR_Stream;

enum : u32 {
    KVR_TEXTURE_DEVICE_FORMAT = 1,  // the head's back-buffer format instead of a texture format
    KVR_TEXTURE_ALPHA = 2,          // the image has alpha (level 0 is in a format with alpha)
    KVR_TEXTURE_SYSTEM_MEMORY = 4,
    KVR_TEXTURE_NONLOCAL_VIDEO = 8,
    KVR_TEXTURE_SCREEN_RELATIVE = 16,  // resized with the screen (640 x 480 virtual screen)
    KVR_TEXTURE_FULL_DETAIL = 32,      // always from file level 0
};

// Texture folders; the name of a texture follows.
#define KVR_TEXTURE_FOLDER_INDEX8 "Textures\\Index8\\"
#define KVR_TEXTURE_FOLDER_RGB    "Textures\\RGB\\"

// Size of the path buffers of texture and object files, terminator included.
enum {
    KVR_FILE_PATH_SIZE = 256
};

class KVR_Texture : public KVR_DatabaseElement {
public:
    u32 m_flags = 0;
    i32 m_width = -1;               // level 0 width in texels, after Resize; -1 while unknown
    i32 m_height = -1;              // -1 while unknown
    u8* m_locked_pixels = nullptr;  // level locked by Lock; NULL when not locked
    u32 m_locked_pitch = 0;
    u32 m_has_colour_key = 0;
    KVR_Colour m_colour_key;
    i32 m_mip_levels = -1;                                      // -1 while unknown
    KVR_DeviceTexture* m_device_textures[KVR_HEAD_COUNT] = {};  // per head; owned
    i32 m_first_file_level = 0;                                 // file level loaded as level 0 (0: the ".tga" file)

    // Level 0 as the files give it, apart from m_width/m_height (which follow Resize), so
    // that a device texture made again is made, and filled, at the files' size.
    i32 m_file_width = -1;
    i32 m_file_height = -1;
    // What each head's device texture was made (or last resized) with; every level written
    // into it is checked against these.
    i32 m_device_width[KVR_HEAD_COUNT] = {};
    i32 m_device_height[KVR_HEAD_COUNT] = {};
    i32 m_device_levels[KVR_HEAD_COUNT] = {};
    KVR_PixelFormat m_device_format[KVR_HEAD_COUNT] = {KVR_PIXELFORMAT_NONE, KVR_PIXELFORMAT_NONE};
    // The level locked by Lock (for GetPixel and SetPixel); -1 while nothing is locked.
    i32 m_locked_head = -1;
    i32 m_locked_level = -1;
    // Texels from m_locked_pixels on: the part locked, or the whole level.
    i32 m_locked_width = 0;
    i32 m_locked_height = 0;
    // The last load for the head failed: the files are not read again until the head's
    // device texture is released (as the devices do for every texture when they evict
    // them) or the file information is read again (ReadMipmapInfo).
    bool m_load_failed[KVR_HEAD_COUNT] = {};
    // That failure has been handed out for its report (FailureToReport).
    bool m_failure_reported[KVR_HEAD_COUNT] = {};

    // A NULL db means the engine's "Global" database; links at the front of list 5.
    KVR_Texture(KVR_Database* db, const char* name, i32 width, i32 height, u32 flags, i32 mipLevels);
    KVR_Texture(const KVR_Texture&) = delete;
    KVR_Texture& operator=(const KVR_Texture&) = delete;
    // Deletes both device textures.
    ~KVR_Texture() override;
    int GetType() override;  // 5

    // NULL for a NULL name; else the texture of that name in db (NULL: "Global"), or a new
    // one there of unknown size and level count. Nothing is loaded.
    static KVR_Texture* FindOrCreate(KVR_Database* db, const char* name, u32 flags);

    // --- loading ---
    // 1 when the texture cannot be used on the head, else 0: reads the file information
    // when the size is unknown, then loads the head's device texture unless it has one.
    // A load that fails leaves the head without a device texture and is remembered
    // (m_load_failed): later calls give 1 at once, reading and reporting nothing.
    int EnsureDeviceTexture(int head);
    // True the first time it is asked after a load on the head failed, false until the
    // next failure: so that a device reports a texture it cannot use once, not each time
    // it is used.
    bool FailureToReport(int head);
    // EnsureDeviceTexture, then the head's device texture (possibly NULL).
    KVR_DeviceTexture* GetDeviceTexture(int head);
    // Size, level count, alpha flag and first file level from the texture's files; 0 on
    // success. Earlier load failures are forgotten: the files are looked at afresh.
    int ReadMipmapInfo();
    // Reads every level from its file into the head's device texture (made first when
    // missing); 0 on success. A failing level leaves the levels before it in place.
    int LoadDeviceTexture(int head);
    // The head's device, asked for a device texture in the texture's format on that head.
    void CreateDeviceTexture(int head);
    void ReleaseDeviceTexture(int head);
    // The back-buffer format with KVR_TEXTURE_DEVICE_FORMAT, else the alpha texture format
    // with KVR_TEXTURE_ALPHA, else the opaque texture format, of the head's device (of
    // g_memory_texture_target while the head has none).
    KVR_PixelFormat GetPixelFormat(int head);
    // The format the head's device texture was made in (pixels are read and written in
    // it); GetPixelFormat while the head has none.
    KVR_PixelFormat GetDeviceFormat(int head);

    // Reads one level's rows (width x height texels of source format) from stream into
    // level of the head's device texture, converting to destination; bottomUp stores the
    // file's first row last. 0 on success; a conversion from anything but 3- or 4-byte
    // texels is refused with a warning.
    int UploadLevel(KVR_Stream& stream, KVR_PixelFormat source, KVR_PixelFormat destination, int head, i32 level,
                    int bottomUp, i32 width, i32 height);

    // out := the folder for format ("Textures\Index8\" for 0, else "Textures\RGB\") + name,
    // without extension; an index texture missing from its folder is taken from the RGB
    // folder with a warning. 0 when out + ".tga" exists, else 1. Names of any length are
    // taken whole.
    static int BuildFilePath(std::string& out, KVR_PixelFormat format, const char* name);

    // --- colour key ---
    void SetColourKey(const KVR_Colour* colour);
    // Puts the colour key (when set) on the device texture of the device's head.
    void ApplyColourKey(KVR_Device* device);
    void ApplyColourKeyToHead(int head);

    // --- pixel access ---
    // The level's pixels, also kept in m_locked_pixels / m_locked_pitch; NULL (reported
    // when a device texture exists) on failure.
    u8* Lock(int head, u32* pitch, dx::RECT* area, i32 level);
    void Unlock(int head);
    // Nothing when the size does not change; else the head's device texture is scaled and
    // the new size recorded (as the size of the device texture only when it was scaled).
    void Resize(int head, i32 width, i32 height);
    void Fill(int head, const KVR_Colour* colour);
    dx::IDirectDrawSurface7* GetSurface(int head);
    // On the locked level: the pixel unpacked to (A, R, G, B) bytes, or packed from them.
    // A position outside the level is reported and not touched.
    void GetPixel(int head, i32 x, i32 y, u8 argb[4]);
    void SetPixel(int head, i32 x, i32 y, const u8 argb[4]);
    u8* LockedTexel(int head, i32 x, i32 y, KVR_PixelFormat* format);
    // Copies a level of source into the same level of this texture on the head,
    // converting when the formats differ. 1 when either level cannot be locked or this
    // level is smaller than the source's, else 0.
    int CopyFrom(const KVR_Texture* source, i32 level, int head);
    // Level 0 of head 0 as an uncompressed BMP (5-5-5, 8-8-8 or X-8-8-8), rows padded to
    // four bytes. 1 for a texture with alpha, when nothing can be locked or written.
    int SaveBMP(const char* fileName);
};

// What the 32-bit converters write for a transparent texel (alpha below 128): the texture's
// key colour as bytes (each (int)(component x 255)) and as a palette index.
struct KVR_TexelKey {
    u8 m_red = 0;
    u8 m_green = 0;
    u8 m_blue = 0;
    u32 m_index = 0;
};

// Turns count texels of a row as stored in a Targa file (blue, green, red bytes, or blue,
// green, red, alpha) into count pixels of a destination format, stored little-endian.
typedef void (*KVR_TexelConverter)(const u8* texels, u8* out, i32 count, const KVR_TexelKey& key);

// The converter for a destination format from the table of 3-byte sources (sourceBytes 3)
// or of 4-byte sources (any other value); NULL for a destination outside 0..8. Entries
// that have no conversion report an assertion and write nothing.
KVR_TexelConverter KVR_GetTexelConverter(i32 sourceBytes, KVR_PixelFormat destination);
