// Loads every input as a texture: its Targa files (level 0 and mip levels) in a texture
// folder, through the engine's texture loading into a memory device texture. Whatever the
// bytes, loading must fail or succeed cleanly.
//
// Input: byte 0 picks the texture's pixel formats, byte 1 the folder, the flags and the
// texture detail; the rest is the files, level 0 first, separated by "LVL!".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzEngine.h"
#include "FuzzFiles.h"
#include "KVR_MemoryDeviceTexture.h"

namespace {

constexpr int kMostFiles = 5;
const char kSeparator[] = "LVL!";

std::string LevelName(const char* folder, int level)
{
    std::string name = std::string(folder) + "fz";
    return level == 0 ? name + ".tga" : name + "." + std::to_string(level);
}

void RemoveFiles()
{
    for (const char* folder : {"Textures/RGB/", "Textures/Index8/"})
        for (int level = 0; level < kMostFiles; ++level) std::remove(LevelName(folder, level).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KVR_GraphicsEngine* engine = kvr_fuzz::Engine();
    if (!kvr_fuzz::EnterFolder("kvr-tga", {"Textures/RGB", "Textures/Index8"}) || size < 2) return 0;
    const u8 formats = data[0];
    const u8 options = data[1];

    const std::vector<std::string> files = kvr_fuzz::SplitFiles(data + 2, size - 2, kSeparator, kMostFiles);
    // Index-8 textures are looked for in their own folder first, and in the RGB folder
    // when they are not there.
    const char* folder = (options & 1) ? "Textures/Index8/" : "Textures/RGB/";
    for (size_t level = 0; level < files.size(); ++level)
        kvr_fuzz::WriteFile(LevelName(folder, static_cast<int>(level)), files[level]);

    g_memory_texture_target = KVR_MemoryTextureTarget();
    g_memory_texture_target.m_opaque_format = static_cast<KVR_PixelFormat>(formats % KVR_PIXELFORMAT_COUNT);
    g_memory_texture_target.m_alpha_format = static_cast<KVR_PixelFormat>((formats / 16) % KVR_PIXELFORMAT_COUNT);
    g_memory_texture_target.m_back_buffer_format = static_cast<KVR_PixelFormat>((formats / 3) % KVR_PIXELFORMAT_COUNT);
    g_memory_texture_target.m_pitch_padding = (options >> 5) & 3;
    engine->m_texture_detail = (options >> 3) & 3;
    u32 flags = 0;
    if (options & 2) flags |= KVR_TEXTURE_DEVICE_FORMAT;
    if (options & 4) flags |= KVR_TEXTURE_FULL_DETAIL;

    KVR_Texture* texture = KVR_Texture::FindOrCreate(nullptr, "fz", flags);
    if (texture && texture->EnsureDeviceTexture(0) == 0) {
        // Every level that loaded can be read whole.
        for (i32 level = 0; level < texture->m_mip_levels; ++level) {
            u32 pitch = 0;
            const u8* pixels = texture->Lock(0, &pitch, nullptr, level);
            if (!pixels) continue;
            const i32 height = texture->m_height >> level;
            volatile u8 sink = 0;
            for (i32 y = 0; y < height; ++y) sink = sink + pixels[static_cast<size_t>(y) * pitch];
            texture->Unlock(0);
        }
    }
    RemoveFiles();
    kvr_fuzz::Reset(engine);
    return 0;
}
