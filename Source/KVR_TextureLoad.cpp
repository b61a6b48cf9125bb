// Loading textures: the Targa files of the texture folders, their mip files, and the
// converters from the files' texels into every engine pixel format.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KVR_Device.h"
#include "KVR_DeviceTexture.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_MemoryDeviceTexture.h"
#include "KVR_Report.h"
#include "KVR_Stream.h"
#include "KVR_Texture.h"

// ---------------------------------------------------------------------------------------
// Converters

namespace {

// Low byte first, whatever the host's byte order, and with no need for out to be aligned: 0xF800
// is stored as 0x00 0xF8.
inline void Store16(u8* out, u32 v)
{
    out[0] = static_cast<u8>(v);
    out[1] = static_cast<u8>(v >> 8);
}

inline void Store32(u8* out, u32 v)
{
    out[0] = static_cast<u8>(v);
    out[1] = static_cast<u8>(v >> 8);
    out[2] = static_cast<u8>(v >> 16);
    out[3] = static_cast<u8>(v >> 24);
}

// The palette search takes components from 0 to 1, so 255 becomes 1.0. Without an engine there is
// no palette to search and the index is 0.
inline u32 Nearest(u32 r, u32 g, u32 b)
{
    if (!g_graphics_engine) return 0;
    return g_graphics_engine->FindNearestPaletteIndex(static_cast<f32>(r) / 255.0f, static_cast<f32>(g) / 255.0f,
                                                      static_cast<f32>(b) / 255.0f);
}

// Keeps the top 3 bits of red and green and the top 2 of blue. Red 255, green 128, blue 64 give
// 0xE0 + 0x10 + 0x01 = 0xF1.
inline u32 Pack332(u32 r, u32 g, u32 b) { return (r & 0xE0) + ((g >> 3) & 0x1C) + (b >> 6); }
// Green keeps 6 bits, red and blue 5. Red 255, green 128, blue 64 give 0xF800 + 0x0400 + 0x0008 =
// 0xFC08.
inline u32 Pack565(u32 r, u32 g, u32 b) { return ((r & 0xF8) << 8) + ((g & 0xFC) << 3) + (b >> 3); }
// The same colour gives 0x7C00 + 0x0200 + 0x0008 = 0x7E08. Bit 15 stays 0, which leaves room for
// the alpha bit that ConvertRGBA32ToARGB1555 adds.
inline u32 Pack555(u32 r, u32 g, u32 b) { return ((r & 0xF8) << 7) + ((g & 0xF8) << 2) + (b >> 3); }
inline u32 PackX888(u32 r, u32 g, u32 b) { return (r << 16) + (g << 8) + b; }

// Alpha below this is transparent.
constexpr u32 kOpaqueAlpha = 128;

// Fills the table places that have no converter, so that a lookup there isn't null. UploadLevel
// compares against this function and refuses such a pair before it locks anything; a call that
// gets here asserts and writes no texel.
void ConvertUnsupported(const u8*, u8*, i32, const KVR_TexelKey&)
{
    KVR_AssertionFailed(__LINE__, __FILE__, __TIMESTAMP__);
}

// 3-byte texels: blue, green, red.

void ConvertRGB24ToIndex8(const u8* in, u8* out, i32 count, const KVR_TexelKey&)
{
    for (i32 i = 0; i < count; ++i, in += 3) out[i] = static_cast<u8>(Nearest(in[2], in[1], in[0]));
}

void ConvertRGB24ToRGB332(const u8* in, u8* out, i32 count, const KVR_TexelKey&)
{
    for (i32 i = 0; i < count; ++i, in += 3) out[i] = static_cast<u8>(Pack332(in[2], in[1], in[0]));
}

void ConvertRGB24ToRGB565(const u8* in, u8* out, i32 count, const KVR_TexelKey&)
{
    for (i32 i = 0; i < count; ++i, in += 3) Store16(out + 2 * i, Pack565(in[2], in[1], in[0]));
}

void ConvertRGB24ToRGB555(const u8* in, u8* out, i32 count, const KVR_TexelKey&)
{
    for (i32 i = 0; i < count; ++i, in += 3) Store16(out + 2 * i, Pack555(in[2], in[1], in[0]));
}

void ConvertRGB24ToXRGB8888(const u8* in, u8* out, i32 count, const KVR_TexelKey&)
{
    for (i32 i = 0; i < count; ++i, in += 3) Store32(out + 4 * i, PackX888(in[2], in[1], in[0]));
}

// Alpha stays 0, as for the X-8-8-8 layout.
void ConvertRGB24ToARGB8888(const u8* in, u8* out, i32 count, const KVR_TexelKey& key)
{
    ConvertRGB24ToXRGB8888(in, out, count, key);
}

// 4-byte texels: blue, green, red, alpha. Transparent texels become the key.

void ConvertRGBA32ToIndex8(const u8* in, u8* out, i32 count, const KVR_TexelKey& key)
{
    // A transparent texel takes the key's index as given, without a palette search, which could
    // settle on another entry of the same or a similar colour.
    for (i32 i = 0; i < count; ++i, in += 4)
        out[i] = static_cast<u8>(in[3] >= kOpaqueAlpha ? Nearest(in[2], in[1], in[0]) : key.m_index);
}

void ConvertRGBA32ToRGB332(const u8* in, u8* out, i32 count, const KVR_TexelKey& key)
{
    for (i32 i = 0; i < count; ++i, in += 4) {
        // An alpha of 127 gives the key and 128 keeps the texel's colour. There is nothing
        // between: these formats hold no alpha, so transparency survives only as the key colour.
        const bool opaque = in[3] >= kOpaqueAlpha;
        out[i] = static_cast<u8>(opaque ? Pack332(in[2], in[1], in[0]) : Pack332(key.m_red, key.m_green, key.m_blue));
    }
}

void ConvertRGBA32ToRGB565(const u8* in, u8* out, i32 count, const KVR_TexelKey& key)
{
    for (i32 i = 0; i < count; ++i, in += 4) {
        const bool opaque = in[3] >= kOpaqueAlpha;
        // The key is packed by the same function as the colours, so it loses the same low bits,
        // and an opaque texel close to the key can end up equal to it.
        Store16(out + 2 * i, opaque ? Pack565(in[2], in[1], in[0]) : Pack565(key.m_red, key.m_green, key.m_blue));
    }
}

void ConvertRGBA32ToRGB555(const u8* in, u8* out, i32 count, const KVR_TexelKey& key)
{
    for (i32 i = 0; i < count; ++i, in += 4) {
        const bool opaque = in[3] >= kOpaqueAlpha;
        Store16(out + 2 * i, opaque ? Pack555(in[2], in[1], in[0]) : Pack555(key.m_red, key.m_green, key.m_blue));
    }
}

void ConvertRGBA32ToRGB888(const u8* in, u8* out, i32 count, const KVR_TexelKey& key)
{
    // The output has 3-byte texels, so both pointers advance, by 4 and by 3. The byte order stays
    // blue, green, red.
    for (i32 i = 0; i < count; ++i, in += 4, out += 3) {
        const bool opaque = in[3] >= kOpaqueAlpha;
        out[0] = opaque ? in[0] : key.m_blue;
        out[1] = opaque ? in[1] : key.m_green;
        out[2] = opaque ? in[2] : key.m_red;
    }
}

void ConvertRGBA32ToXRGB8888(const u8* in, u8* out, i32 count, const KVR_TexelKey& key)
{
    for (i32 i = 0; i < count; ++i, in += 4) {
        const bool opaque = in[3] >= kOpaqueAlpha;
        Store32(out + 4 * i, opaque ? PackX888(in[2], in[1], in[0]) : PackX888(key.m_red, key.m_green, key.m_blue));
    }
}

// Alpha is kept in the texel, so the key isn't needed. Each component keeps its top 4 bits: alpha
// 255, red 128, green 64, blue 32 give 0xF000 + 0x0800 + 0x0040 + 0x0002 = 0xF842.
void ConvertRGBA32ToARGB4444(const u8* in, u8* out, i32 count, const KVR_TexelKey&)
{
    for (i32 i = 0; i < count; ++i, in += 4) {
        const u32 b = in[0], g = in[1], r = in[2], a = in[3];
        Store16(out + 2 * i, ((a & 0xF0) << 8) + ((r & 0xF0) << 4) + (g & 0xF0) + (b >> 4));
    }
}

void ConvertRGBA32ToARGB1555(const u8* in, u8* out, i32 count, const KVR_TexelKey&)
{
    for (i32 i = 0; i < count; ++i, in += 4) {
        const u32 b = in[0], g = in[1], r = in[2], a = in[3];
        // Only the top bit of alpha is kept, which splits at the same point as kOpaqueAlpha: 127
        // gives 0 and 128 gives 0x8000. A transparent texel still keeps its colour.
        Store16(out + 2 * i, ((a & 0x80) << 8) + Pack555(r, g, b));
    }
}

// The pixel format's value is the index, so the entries must stand in the order of those values,
// here and in kFrom32. A new format needs an entry in both: a place left out would be null, which
// the test against ConvertUnsupported doesn't catch.
const KVR_TexelConverter kFrom24[KVR_PIXELFORMAT_COUNT] = {
    ConvertRGB24ToIndex8,   ConvertRGB24ToRGB332, ConvertRGB24ToRGB565, ConvertRGB24ToRGB555,   ConvertUnsupported,
    ConvertRGB24ToXRGB8888, ConvertUnsupported,   ConvertUnsupported,   ConvertRGB24ToARGB8888,
};

// A file already in the destination's format needs no entry: UploadLevel reads its rows straight
// into the level.
const KVR_TexelConverter kFrom32[KVR_PIXELFORMAT_COUNT] = {
    ConvertRGBA32ToIndex8,   ConvertRGBA32ToRGB332,   ConvertRGBA32ToRGB565,
    ConvertRGBA32ToRGB555,   ConvertRGBA32ToRGB888,   ConvertRGBA32ToXRGB8888,
    ConvertRGBA32ToARGB4444, ConvertRGBA32ToARGB1555, ConvertUnsupported,
};

// Guards the converter tables, which a value outside this range would index past their ends.
bool KnownFormat(KVR_PixelFormat format) { return format >= 0 && format < KVR_PIXELFORMAT_COUNT; }

// The colour transparent texels take and the texture's colour key is set to.
const KVR_Colour& KeyColourFor(u32 flags)
{
    return (flags & KVR_TEXTURE_SCREEN_RELATIVE) ? KVR_Colour::Black : g_colour_key;
}

// As ToPixel packs the key, so that transparent texels match the texture's colour key.
u8 KeyByte(f32 component) { return static_cast<u8>(KVR_ComponentByte(component)); }

// One file level opened and its header read. The name is kept: the engine's file-name
// buffer is overwritten by the next call.
struct LevelFile {
    std::string name;
    KVR_BinaryFileStream stream;
    // Set once OpenRead has succeeded, so the destructor closes only a stream that was opened.
    bool open = false;
    KVR_PixelFormat format = KVR_PIXELFORMAT_NONE;
    int width = 0;
    int height = 0;
    int bottomUp = 1;

    ~LevelFile()
    {
        // The loops over the levels make a new LevelFile for each one and return from many places;
        // closing here covers them all.
        if (open) stream.Close();
    }

    // 0 when the file opened, its header was read and it holds all its pixels.
    int Open(const char* path, int level)
    {
        name = g_graphics_engine->GetTextureFileName(path, level);
        if (name.empty() || stream.OpenRead(name.c_str()) != 0) return 1;
        open = true;
        if (stream.ReadTGAHeader(format, width, height, bottomUp) != 0) return 1;
        // Worked out in 64 bits, because width and height come from the file and their product may
        // not fit an int. A 256x256 file with 3-byte texels needs 196608 bytes after its header.
        const long long need = static_cast<long long>(width) * height * BytesPerPixel(format);
        const long left = stream.HasFailed() ? 0 : stream.BytesLeft();
        if (stream.HasFailed() || left < need) {
            ReportWarning("TGA: '%s' - file ends before its pixels (%ld of %lld bytes)", name.c_str(), left, need);
            return 1;
        }
        return 0;
    }
};

}  // namespace

// Any size but 3 gets the table for 4-byte texels, so the caller must rule out other sizes first,
// as UploadLevel does. Null is returned only for a destination outside the known formats.
KVR_TexelConverter KVR_GetTexelConverter(i32 sourceBytes, KVR_PixelFormat destination)
{
    if (!KnownFormat(destination)) return nullptr;
    return (sourceBytes == 3 ? kFrom24 : kFrom32)[destination];
}

// ---------------------------------------------------------------------------------------
// Files

int KVR_Texture::BuildFilePath(std::string& out, KVR_PixelFormat format, const char* name)
{
    out.clear();
    if (!name || !g_graphics_engine) return 1;
    // Index textures are looked for in their own folder first and fall back to the rgb folder with
    // a warning. When neither file exists the result is 1, but out still holds the rgb path;
    // LoadDeviceTexture counts on that and lets the opening of the file fail.
    if (format == KVR_PIXELFORMAT_INDEX8) {
        out = std::string(KVR_TEXTURE_FOLDER_INDEX8) + name;
        if (FileExists(g_graphics_engine->GetTextureFileName(out.c_str(), 0))) return 0;
        ReportWarning("Couldn't find index texture '%s', using rgb.", name);
    }
    out = std::string(KVR_TEXTURE_FOLDER_RGB) + name;
    return FileExists(g_graphics_engine->GetTextureFileName(out.c_str(), 0)) ? 0 : 1;
}

KVR_PixelFormat KVR_Texture::GetPixelFormat(int head)
{
    if (!KVR_IsValidHead(head)) return KVR_PIXELFORMAT_NONE;
    const KVR_Device* device = g_graphics_engine ? g_graphics_engine->m_devices[head] : nullptr;
    const KVR_PixelFormat back = device ? device->m_back_buffer_format : g_memory_texture_target.m_back_buffer_format;
    const KVR_PixelFormat alpha = device ? device->m_alpha_format : g_memory_texture_target.m_alpha_format;
    const KVR_PixelFormat opaque = device ? device->m_opaque_format : g_memory_texture_target.m_opaque_format;
    // The order matters: a texture with both flags takes the back buffer's format, not the alpha
    // one.
    if (m_flags & KVR_TEXTURE_DEVICE_FORMAT) return back;
    if (m_flags & KVR_TEXTURE_ALPHA) return alpha;
    return opaque;
}

KVR_PixelFormat KVR_Texture::GetDeviceFormat(int head)
{
    if (!KVR_IsValidHead(head)) return KVR_PIXELFORMAT_NONE;
    // A device texture keeps the format it was made in, while GetPixelFormat follows the current
    // flags and device. Code that touches existing pixels needs the former.
    return m_device_textures[head] ? m_device_format[head] : GetPixelFormat(head);
}

int KVR_Texture::ReadMipmapInfo()
{
    // Reading the files again gives every head a new try; EnsureDeviceTexture sets the marks again
    // if this fails.
    for (int head = 0; head < KVR_HEAD_COUNT; ++head) m_load_failed[head] = m_failure_reported[head] = false;
    if (!g_graphics_engine) return 1;
    std::string path;
    if (BuildFilePath(path, GetPixelFormat(0), m_name) != 0) return 1;

    // The first file used need not be level 0: file level start + i becomes level i of the
    // texture, and the sizes below are those of the files really used.
    const int start = g_graphics_engine->FindTextureFileLevel(path.c_str(), m_flags);
    m_mip_levels = g_graphics_engine->CountTextureFileLevels(path.c_str(), start);
    if (m_mip_levels == 0) return 1;

    KVR_PixelFormat lastFormat = KVR_PIXELFORMAT_NONE;
    int lastWidth = 0, lastHeight = 0;
    for (int i = 0; i < m_mip_levels; ++i) {
        LevelFile file;
        if (file.Open(path.c_str(), start + i) != 0) return 1;
        const char* fileName = file.name.c_str();
        if (i == 0) {
            m_width = m_file_width = file.width;
            m_height = m_file_height = file.height;
            // The smallest level must still be at least one texel wide. A width of 256 allows 9
            // levels, as 256 >> 8 is 1; with 10 the shift gives 0.
            if ((file.width >> (m_mip_levels - 1)) == 0) {
                ReportWarning("MIPMAP: '%s' - Too many mipmap levels (width=%d,mipmaps=%d)", fileName, file.width,
                              m_mip_levels);
                return 1;
            }
            // From here on GetPixelFormat picks the alpha format, unless the texture uses the
            // device's format. The flag has to be set before a device texture is made.
            if (KVR_IsAlphaPixelFormat(file.format)) m_flags |= KVR_TEXTURE_ALPHA;
        } else {
            if (file.format != lastFormat) {
                ReportWarning("MIPMAP: '%s' - Inconsistant texture format", fileName);
                return 1;
            }
            // Whole-number halving, as in the shifts used elsewhere: a level 5 wide must be
            // followed by one 2 wide.
            if (file.width != lastWidth / 2) {
                ReportWarning("MIPMAP: '%s' - Inconsistant width (this=%d,last=%d)", fileName, file.width, lastWidth);
                return 1;
            }
            if (file.height != lastHeight / 2) {
                ReportWarning("MIPMAP: '%s' - Inconsistant height (this=%d,last=%d)", fileName, file.height,
                              lastHeight);
                return 1;
            }
        }
        lastFormat = file.format;
        lastWidth = file.width;
        lastHeight = file.height;
    }
    m_first_file_level = start;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Device textures

int KVR_Texture::EnsureDeviceTexture(int head)
{
    if (!KVR_IsValidHead(head)) return 1;
    // A texture is used every frame: files that failed once are neither read nor
    // reported again on each use.
    if (m_load_failed[head]) return 1;
    // A negative size means that the files haven't been read yet.
    if (m_width < 0 || m_height < 0) {
        if (ReadMipmapInfo() != 0) {
            // The file information is the same for every head.
            for (bool& failed : m_load_failed) failed = true;
            return 1;
        }
    }
    // The usual way out: once the device texture exists, a use costs only these tests.
    if (m_device_textures[head]) return 0;
    if (LoadDeviceTexture(head) != 0) {
        // Half a texture is no texture.
        ReleaseDeviceTexture(head);
        // This has to follow ReleaseDeviceTexture, which clears the mark. The other way round, the
        // files would be read again on each use.
        m_load_failed[head] = true;
        return 1;
    }
    if (!m_device_textures[head]) CreateDeviceTexture(head);
    if (!m_device_textures[head]) m_load_failed[head] = true;
    return m_device_textures[head] ? 0 : 1;
}

// True once for each recorded failure, so a caller can report it without repeating itself every
// frame. Releasing the device texture or reading the file information again arms it anew.
bool KVR_Texture::FailureToReport(int head)
{
    if (!KVR_IsValidHead(head) || !m_load_failed[head] || m_failure_reported[head]) return false;
    m_failure_reported[head] = true;
    return true;
}

KVR_DeviceTexture* KVR_Texture::GetDeviceTexture(int head)
{
    if (!KVR_IsValidHead(head)) return nullptr;
    // The result isn't needed, as the pointer below tells the same. UploadLevel comes back here
    // through Lock while EnsureDeviceTexture is still loading; by then the device texture exists,
    // so the inner call returns at once instead of loading again.
    EnsureDeviceTexture(head);
    return m_device_textures[head];
}

void KVR_Texture::CreateDeviceTexture(int head)
{
    if (!KVR_IsValidHead(head)) return;
    KVR_ASSERT(m_device_textures[head] == nullptr);
    if (m_device_textures[head]) return;
    KVR_Device* device = g_graphics_engine ? g_graphics_engine->m_devices[head] : nullptr;
    // The files' size when they were read, so that what is loaded next fits.
    const i32 width = m_file_width >= 0 ? m_file_width : m_width;
    const i32 height = m_file_height >= 0 ? m_file_height : m_height;
    const i32 levels = m_mip_levels > 0 ? m_mip_levels : 1;
    const KVR_PixelFormat format = GetPixelFormat(head);
    m_device_textures[head] = KVR_MakeDeviceTexture(device, head, format, width, height, levels, m_flags);
    if (!m_device_textures[head]) return;
    // These record what the device texture was made with. Lock, LockedTexel and UploadLevel
    // measure against them, not against m_width and m_height, which can change apart from the
    // device texture.
    m_device_format[head] = format;
    m_device_width[head] = width;
    m_device_height[head] = height;
    m_device_levels[head] = levels;
    ApplyColourKeyToHead(head);
}

void KVR_Texture::ReleaseDeviceTexture(int head)
{
    if (!KVR_IsValidHead(head)) return;
    // The locked pixels belong to the device texture deleted below, so the record of the lock must
    // not outlive it.
    if (m_locked_head == head) {
        m_locked_pixels = nullptr;
        m_locked_head = m_locked_level = -1;
    }
    // Called while the device texture still exists, before the delete.
    KVR_Device::ForgetTexture(this, head);
    delete m_device_textures[head];
    m_device_textures[head] = nullptr;
    // Released textures load again on their next use.
    m_load_failed[head] = m_failure_reported[head] = false;
    m_device_width[head] = m_device_height[head] = m_device_levels[head] = 0;
    m_device_format[head] = KVR_PIXELFORMAT_NONE;
}

int KVR_Texture::LoadDeviceTexture(int head)
{
    if (!KVR_IsValidHead(head) || !g_graphics_engine) return 1;
    // A device texture already there is filled again, not replaced.
    if (!m_device_textures[head]) CreateDeviceTexture(head);
    if (!m_device_textures[head]) return 1;  // the device could make none

    const KVR_PixelFormat destination = GetDeviceFormat(head);
    if (!KnownFormat(destination)) {
        ReportWarning("TEXTURE: '%s' - no pixel format for this texture", m_name);
        return 1;
    }
    std::string path;
    BuildFilePath(path, destination, m_name);  // missing files fail below

    for (int i = 0; i < m_mip_levels; ++i) {
        LevelFile file;
        if (file.Open(path.c_str(), m_first_file_level + i) != 0) return 1;
        // The size is taken from the file again, so the scaling for the screen below starts from
        // the file's size and not from an earlier scaled one.
        if (i == 0) {
            m_width = m_file_width = file.width;
            m_height = m_file_height = file.height;
        }
        if (file.format == KVR_PIXELFORMAT_INDEX8 && destination != KVR_PIXELFORMAT_INDEX8) {
            ReportWarning("TEXTURE: '%s' - an 8-bit file can't be loaded into pixel format %d", file.name.c_str(),
                          destination);
            return 1;
        }
        const bool levelExists = m_device_textures[head] && i < m_device_levels[head];
        const i32 wantWidth = levelExists && i < 31 ? m_device_width[head] >> i : 0;
        const i32 wantHeight = levelExists && i < 31 ? m_device_height[head] >> i : 0;
        // Each file must match its level exactly: in a 128x64 device texture, level 2 has to be
        // 32x16. A file beyond the levels that were made is refused too.
        if (!levelExists || file.width != wantWidth || file.height != wantHeight) {
            ReportWarning("MIPMAP: '%s' - level %d is %dx%d, its texture level %dx%d", file.name.c_str(), i, file.width,
                          file.height, wantWidth, wantHeight);
            return 1;
        }
        if (UploadLevel(file.stream, file.format, destination, head, i, file.bottomUp, file.width, file.height) != 0) {
            if (file.stream.HasFailed()) ReportWarning("TGA: '%s' - file ends before its pixels", file.name.c_str());
            return 1;
        }
        // A key is needed where transparency can't be stored as alpha: for 8-bit files, and for
        // alpha files going into a format without alpha, whose transparent texels the converter
        // has turned into the key colour.
        const bool keyed = file.format == KVR_PIXELFORMAT_INDEX8 ||
            (KVR_IsAlphaPixelFormat(file.format) && !KVR_IsAlphaPixelFormat(destination));
        if (keyed) SetColourKey(&KeyColourFor(m_flags));
    }

    KVR_Device* device = g_graphics_engine->m_devices[head];
    if ((m_flags & KVR_TEXTURE_SCREEN_RELATIVE) && m_device_textures[head] && device) {
        // The factors are 1/640 and 1/480, so the texture keeps its share of a 640x480 screen: at
        // a width of 1280, 64 texels become 128. This comes after the uploads, which need the
        // device texture at the files' size.
        Resize(head, static_cast<i32>(device->m_width * 0.0015625f * static_cast<f32>(m_width)),
               static_cast<i32>(device->m_height * 0.0020833334f * static_cast<f32>(m_height)));
    }
    return 0;
}

int KVR_Texture::UploadLevel(KVR_Stream& stream, KVR_PixelFormat source, KVR_PixelFormat destination, int head,
                             i32 level, int bottomUp, i32 width, i32 height)
{
    if (!KnownFormat(source) || !KnownFormat(destination) || width < 0 || height < 0) return 1;
    // The rows are written into the locked level as they are, so they must be in the format that
    // the level really has.
    if (destination != GetDeviceFormat(head)) {
        ReportWarning("TEXTURE: '%s' - level %d is not in its texture's pixel format", m_name, level);
        return 1;
    }
    // The converters read 3- or 4-byte texels; any other source would be read past its row.
    // Nor is there a converter for every pair: a level left blank is not a loaded one.
    const i32 sourceBytes = BytesPerPixel(source);
    if (source != destination &&
        ((sourceBytes != 3 && sourceBytes != 4) ||
         KVR_GetTexelConverter(sourceBytes, destination) == ConvertUnsupported)) {
        ReportWarning("TEXTURE: '%s' - level %d can't be converted from pixel format %d to %d", m_name, level, source,
                      destination);
        return 1;
    }
    u32 pitch = 0;
    u8* pixels = Lock(head, &pitch, nullptr, level);
    if (!pixels) return 1;
    // Rows and texels past those the device texture's level holds would be written past it.
    const i32 levelWidth = level < 31 ? m_device_width[head] >> level : 0;
    const i32 levelHeight = level < 31 ? m_device_height[head] >> level : 0;
    if (width > levelWidth || height > levelHeight) {
        ReportWarning("TEXTURE: '%s' - level %d of %dx%d doesn't fit its texture level %dx%d", m_name, level, width,
                      height, levelWidth, levelHeight);
        Unlock(head);
        return 1;
    }

    const size_t inRow = static_cast<size_t>(width) * BytesPerPixel(source);
    const size_t outRow = static_cast<size_t>(width) * BytesPerPixel(destination);
    // Each row has to fit within one pitch, or its end would run into the next row: 64 texels of 2
    // bytes need at least 128.
    if (pitch < outRow) {
        ReportWarning("TEXTURE: '%s' - level %d rows are %u bytes, narrower than %zu", m_name, level, pitch, outRow);
        Unlock(head);
        return 1;
    }

    KVR_TexelConverter convert = nullptr;
    KVR_TexelKey key;
    std::vector<u8> texels;
    // With equal formats convert stays null, and neither the key nor the row buffer is used.
    if (source != destination) {
        convert = KVR_GetTexelConverter(BytesPerPixel(source), destination);
        const KVR_Colour& colour = KeyColourFor(m_flags);
        key.m_red = KeyByte(colour.r);
        key.m_green = KeyByte(colour.g);
        key.m_blue = KeyByte(colour.b);
        // The colour's own index, the one its colour key packs to.
        if (destination == KVR_PIXELFORMAT_INDEX8) key.m_index = colour.GetPaletteIndex();
        // One row is enough, because each row is converted before the next one is read.
        texels.resize(inRow);
    }

    // A width of 0 skips the loop, so no empty block is asked of the stream.
    for (i32 y = 0; y < height && inRow > 0; ++y) {
        // The file is read front to back and only the target row changes: with a height of 4, the
        // first row of a bottom-up file goes to row 3.
        const i32 row = bottomUp ? height - 1 - y : y;
        u8* out = pixels + static_cast<size_t>(row) * pitch;
        if (!convert) {
            stream.ReadBlock(out, static_cast<u32>(inRow));
        } else if (stream.ReadBlock(texels.data(), static_cast<u32>(inRow)) == 1) {
            // Runs only after ReadBlock has returned 1, since the buffer may otherwise still hold
            // texels of the row before.
            convert(texels.data(), out, width, key);
        }
        if (stream.HasFailed()) break;
    }
    // A failed read also gets here, so the level never stays locked. The rows already written
    // remain; EnsureDeviceTexture releases the device texture when loading fails.
    Unlock(head);
    return stream.HasFailed() ? 1 : 0;
}
