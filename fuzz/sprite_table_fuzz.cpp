// Reads every input as sprite tables into a database of its own, with two textures in the
// texture folder for its sprites, then plays what it made: the sprites' animations at
// times in and past their keys, their frames, and the sprite-node definitions'
// animations. Whatever the bytes, reading and playing must end cleanly: no sanitizer
// report, no unbounded time or memory.
//
// Input: the files Sprites/f0.spr (the one loaded) to f4.spr, separated by "@@@@". Include
// lines that name a path are not read (see IncludesAPath).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "FuzzEngine.h"
#include "FuzzFiles.h"

namespace {

constexpr size_t kMostFiles = 5;

// A Targa of w x h texels, 24-bit grey or 32-bit with alpha alternating by column.
std::string Targa(int w, int h, int depth)
{
    std::string b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b += static_cast<char>(w);
    b += static_cast<char>(w >> 8);
    b += static_cast<char>(h);
    b += static_cast<char>(h >> 8);
    b += static_cast<char>(depth);
    b += static_cast<char>(0x20);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            b.append(3, static_cast<char>(0x40 + 8 * x + y));
            if (depth == 32) b += static_cast<char>((x & 1) ? 0xFF : 0x00);
        }
    return b;
}

bool MakeTextures()
{
    static const bool made = kvr_fuzz::WriteFile("Textures/RGB/sheet.tga", Targa(16, 16, 24)) &&
        kvr_fuzz::WriteFile("Textures/RGB/glow.tga", Targa(8, 8, 32)) &&
        kvr_fuzz::WriteFile("Textures/RGB/glow.1", Targa(4, 4, 32));
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KVR_GraphicsEngine* engine = kvr_fuzz::Engine();
    if (!kvr_fuzz::EnterFolder("kvr-sprites", {"Sprites", "Textures/RGB"}) || !MakeTextures()) return 0;
    const std::vector<std::string> files = kvr_fuzz::SplitFiles(data, size, "@@@@", kMostFiles);
    for (const std::string& f : files)
        if (kvr_fuzz::IncludesAPath(f)) return 0;
    for (size_t i = 0; i < files.size(); ++i) kvr_fuzz::WriteFile("Sprites/f" + std::to_string(i) + ".spr", files[i]);

    engine->m_texture_detail = 3;  // textures from file level 0
    g_memory_texture_target = KVR_MemoryTextureTarget();
    KVR_Database* db = new KVR_Database("table");
    KVR_SpriteTableParser parser;
    parser.Load(db, "f0.spr");

    // Play what was made.
    const f32 times[] = {0.0f, 0.3f, 1.0f, 7.5f, -2.0f, 1e9f, std::numeric_limits<f32>::quiet_NaN()};
    for (const f32 t : times) {
        g_global_animation_time = t;
        for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_SPRITES]) static_cast<KVR_Sprite*>(e)->UpdateAnimations();
        for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_SPRITE_NODE_DEFINITIONS])
            static_cast<KVR_SpriteNodeData*>(e)->UpdateAnimations();
    }
    for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_SPRITES]) {
        auto* sprite = static_cast<KVR_Sprite*>(e);
        for (const int k : {0, 1, 3, -1, 70000}) sprite->SetFrame(k);
    }
    g_global_animation_time = -1.0f;
    g_sprite_texture_offset = Vector2(0.0f, 0.0f);

    for (size_t i = 0; i < files.size(); ++i) std::remove(("Sprites/f" + std::to_string(i) + ".spr").c_str());
    kvr_fuzz::Reset(engine);  // the database goes with the others
    return 0;
}
