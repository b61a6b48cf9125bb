// The files the sequence fuzz target's engine finds in its run folder: the palette, Targa
// textures of both folders with mip files, sprite tables (the shared definitions, two of
// sprites and animations, the bitmap font's), text-sequence pages, and object files (a 3D
// font's glyphs and a model of every record kind) written by the engine itself.
#pragma once

#include <string>

#include "FuzzFiles.h"
#include "Kavorin.h"

namespace kvr_sequence {

// A w x h Targa, 24-bit, or 32-bit with alpha that is off on every other column, or 8-bit
// palette indices with a colour map of the palette's first 256 entries.
inline std::string Targa(int w, int h, int depth, int seed)
{
    const bool mapped = depth == 8;
    std::string b = {0, static_cast<char>(mapped ? 1 : 0), static_cast<char>(mapped ? 1 : 2), 0, 0};
    b += static_cast<char>(mapped ? 0 : 0);  // colour map length, low byte (256 = 0x100)
    b += static_cast<char>(mapped ? 1 : 0);
    b += static_cast<char>(mapped ? 24 : 0);
    b.append(4, '\0');  // origin
    b += static_cast<char>(w);
    b += static_cast<char>(w >> 8);
    b += static_cast<char>(h);
    b += static_cast<char>(h >> 8);
    b += static_cast<char>(depth);
    b += static_cast<char>(depth == 32 ? 0x28 : 0x20);
    if (mapped)
        for (int i = 0; i < 256; ++i) {
            b += static_cast<char>((i & 3) * 85);
            b += static_cast<char>(((i >> 3) & 7) * 36);
            b += static_cast<char>((i & 7) * 36);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (mapped) {
                b += static_cast<char>((x * 16 + y * 3 + seed) & 0xFF);
                continue;
            }
            b += static_cast<char>(0x30 + 11 * x + seed);
            b += static_cast<char>(0x80 + 7 * y);
            b += static_cast<char>(((x / 4 + y / 4) & 1) ? 0xF0 : 0x40);
            if (depth == 32) b += static_cast<char>((x & 1) ? 0xFF : 0x00);
        }
    return b;
}

// Black, and eight colours in the last entries: the software device builds its blend tables
// whenever it is made, and with runs of one colour the palette search answers most of their
// entries from its last answer instead of searching (every pair of distinct entries would take
// most of an input's time).
inline std::string Palette()
{
    std::string p(3 * 248, '\0');
    for (int c = 0; c < 8; ++c) {
        p += static_cast<char>(c & 1 ? 0xE0 : 0x18);
        p += static_cast<char>(c & 2 ? 0xC0 : 0x20);
        p += static_cast<char>(c & 4 ? 0xF0 : 0x10);
    }
    return p;
}

// Loaded into "Global" by every session: the sprites, sprite-node definitions and emitter
// definitions that object files and debris effects name.
constexpr const char* kGlobalTable =
    "sprite_table\n@reference 16\nspark tex_a 0 0 16 16\nglow tex_b 0 0 8 8 @origin (4,4)\n"
    "@tmaterial additive\nflare tex_a 0 0 8 8\n@tmaterial default\n"
    "@animation blink\ndraw 3 2.0 step\n@keyframes\n0 1\n0.5 +0\n1.5 +1\n"
    "@animation fade\ncolour 3 2.0 linear\n@keyframes\n0 (1,0,0)\n0.5 (0,1,0)\n1 (0,0,1)\n"
    "@sprite_node puff spark const (1,1) (1,1,1) billboard\n"
    "@sprite_node lamp glow blink (2,1) (1,0.5,0) BillBoard\n"
    "@sprite_node panel flare fade (1,1) (0,0,1) flat\n"
    "@emitter jet\n sprite puff\n pixel (1,0.5,0)\n velocity 10\n lifespan 2\n firing_period 0.1\n"
    " spread_angle 90\n expansion_rate 0.5\n@end_emitter\n"
    "@emitter chunk1\n sprite lamp\n velocity 5\n lifespan 1\n firing_period 0.05\n@end_emitter\n"
    "@emitter chunk2\n type cloud\n sprite puff\n particle_count 6\n cloud_radius 3\n lifespan 1\n@end_emitter\n"
    "@emitter chunk3\n type beam\n sprite lamp\n firing_period 0.2\n velocity 40\n@end_emitter\n"
    "@emitter chunk4\n sprite puff\n velocity 2\n lifespan 0.5\n firing_period 0\n@end_emitter\n";

// Tables the sequences load into any database.
constexpr const char* kTables[] = {
    "sprite_table\n@reference 16\nplain tex_a 0 0 16 16\nhalf tex_a 8 0 8 4 @origin (4,4)\n"
    "@skip (1,0,1)\nkeyed tex_b 0 0 16 16\npointer tex_a 0 0 16 16 @cursor @origin (1,1)\n@skip off\n"
    "missing nosuch 0 0 1 1\n"
    "@animation slide\noffset 4 1.0 linear\n@origin (0.5,0.5)\n@auto square\n@keyframes\n"
    "@animation grow\nwidth 2 0 step\n@keyframes\n64\n128\n"
    "moving tex_a 0 0 8 8 @anim slide @anim grow\n"
    "@sprite_node local moving const (1,1) (1,1,0) billboard\n",
    "sprite_table\n@reference 8\n@tmaterial translucent\nveil tex_b 0 0 8 8\n@tmaterial default\n"
    "@animation frames\noffset 3 1.0 linear\n@keyframes\n0 4 0\n0.5 8 2\n0.75 +0 0\n"
    "@animation strip\nOFFSET 4 2.0 step\n@size (0.125,0)\n@auto row\n@keyframes\n"
    "@animation pulse\ncolour 2 1.0 linear\n@keyframes\n0 (1,1,1)\n0.5 (0,0,0)\n"
    "walker tex_a 0 0 4 4 @anim frames\nrunner tex_b 0 0 2 2 @anim strip\n"
    "@sprite_node beacon runner pulse (3,3) (0,1,0) billboard\n"
    "@emitter smoke\n TYPE Cloud\n sprite beacon\n particle_count 5\n cloud_radius 2\n lifespan 3\n@END_EMITTER\n",
};

constexpr const char* kFontTable = "sprite_table\n@reference 16\n"
                                   "@animation glyphs\noffset 8 1.0 step\n@size (0.125,0.5)\n@auto square\n@keyframes\n"
                                   "@animation widths\nwidth 8 1.0 step\n@keyframes\n2\n3\n4\n2\n3\n4\n2\n3\n"
                                   "char tex_a 0 0 2 8 @anim glyphs @anim widths\n";

inline const std::string kSequences[] = {
    "@colour (1,0,0)\n@hold 0.5\n@scale (2,2,2)\nTA\n\n   AT\n@cls\n@hold 0.2\n(T)\n",
    "@hold 1\nA\n@cls\n@colour (0,1,0)\nTTT\n",
    // Pages at their size limit (2000 with the terminator): one line of 1998 characters, then
    // 1999, lines that fill a page to the character and one past, and a line longer than a page.
    "@hold 0.1\n" + std::string(1998, 'A') + "\n@cls\n" + std::string(1999, 'T') + "\n@cls\n" +
        [] {
            std::string lines;
            for (int i = 0; i < 41; ++i) lines += std::string(48, i % 2 ? 'A' : 'T') + "\n";
            return lines;
        }() +
        "@cls\n" + std::string(2600, 'A') + "\n",
    // Short lines up to a page and past it, where a line that does not fit begins the next page.
    [] {
        std::string lines = "@hold 0.05\n@scale (0.5,0.5,0.5)\n";
        for (int i = 0; i < 700; ++i) lines += i % 3 ? "AT\n" : "(\n";
        return lines;
    }(),
};

// A mesh of one group: a fan of the given triangles over a ring of vertices in the plane z.
inline KVR_Mesh* FanMesh(KVR_Database* db, KVR_Node* parent, const char* name, int sides, float radius, float z,
                         KVR_LightingMaterial* material)
{
    auto* m = new KVR_Mesh(db, parent, name);
    m->Allocate(1, sides + 1, sides + 1);
    m->m_positions[0] = Vector3(0.0f, 0.0f, z);
    m->m_uvs[0] = Vector2(0.5f, 0.5f);
    for (int i = 0; i < sides; ++i) {
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(sides);
        m->m_positions[i + 1] = Vector3(radius * std::cos(a), radius * std::sin(a), z + 0.1f * static_cast<float>(i));
        m->m_uvs[i + 1] = Vector2(0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a));
    }
    m->m_groups[0].AllocateFaces(static_cast<u32>(sides), material);
    for (int i = 0; i < sides; ++i)
        m->m_groups[0].SetFace(static_cast<u32>(i), 0, static_cast<u16>(1 + (i + 1) % sides), static_cast<u16>(1 + i));
    m->Update(KVR_MESH_UPDATE_ALL);
    return m;
}

inline bool WriteObjectFile(KVR_Database* db, const char* path)
{
    KVR_BinaryFileStream out;
    if (out.OpenWrite(path) != 0) return false;
    const int result = out.WriteDatabase(db, nullptr);
    out.Close();
    return result == 0;
}

// Every file, once per process, written with an engine of its own.
inline bool WriteContent()
{
    static const bool written = [] {
        using kvr_fuzz::WriteFile;
        bool ok = WriteFile("Drovan.pal", Palette());
        ok = ok && WriteFile("Textures/RGB/tex_a.tga", Targa(16, 16, 24, 0));
        ok = ok && WriteFile("Textures/RGB/tex_a.1", Targa(8, 8, 24, 1));
        ok = ok && WriteFile("Textures/RGB/tex_a.2", Targa(4, 4, 24, 2));
        ok = ok && WriteFile("Textures/RGB/tex_b.tga", Targa(8, 8, 32, 3));
        ok = ok && WriteFile("Textures/Index8/tex_a.tga", Targa(16, 16, 8, 4));
        ok = ok && WriteFile("Textures/Index8/tex_a.1", Targa(8, 8, 8, 5));
        ok = ok && WriteFile("Textures/Index8/tex_b.tga", Targa(8, 8, 8, 6));
        ok = ok && WriteFile("Sprites/global.spr", kGlobalTable);
        for (size_t i = 0; i < sizeof kTables / sizeof kTables[0]; ++i)
            ok = ok && WriteFile("Sprites/table" + std::to_string(i) + ".spr", kTables[i]);
        ok = ok && WriteFile("Sprites/font.spr", kFontTable);
        for (size_t i = 0; i < sizeof kSequences / sizeof kSequences[0]; ++i)
            ok = ok && WriteFile("seq" + std::to_string(i) + ".txt", kSequences[i]);
        if (!ok) return false;

        auto* engine = new KVR_GraphicsEngine("content", nullptr);
        g_graphics_engine = engine;
        engine->m_error_callback = engine->m_warning_callback = engine->m_info_callback = [](const char*) {};
        engine->Init(nullptr, nullptr);
        KVR_SpriteTableParser table;
        table.Load(engine->m_global_database, "global.spr");
        KVR_LightingMaterial* paint = new KVR_LightingMaterial(nullptr, "team_paint");

        // The 3D font: glyphs 'A', 'T', '(' and ')' of a few faces each.
        KVR_Database* glyphs = new KVR_Database("glyphs");
        const char* codes[] = {"65", "84", "40", "41"};
        for (int i = 0; i < 4; ++i) FanMesh(glyphs, nullptr, codes[i], 3 + i, 1.0f + 0.2f * i, 0.0f, paint);
        ok = WriteObjectFile(glyphs, "VXO/glyphs.vxo");

        // A model with a record of every kind: a level-of-detail control with two levels, a
        // light, a sprite node, an emitter, special nodes and a channel.
        KVR_Database* model = new KVR_Database("model");
        KVR_Node* root = new KVR_Node(model, nullptr, "root", true);
        model->m_root = root;
        KVR_Node* geometry = new KVR_LODControlNode(model, root, "geometry");
        KVR_Mesh* far = FanMesh(model, geometry, "lod0", 3, 4.0f, 0.0f, paint);
        FanMesh(model, geometry, "lod1", 8, 4.0f, 0.0f, nullptr);
        far->m_texture = KVR_Texture::FindOrCreate(model, "tex_a", 0);
        auto* lamp = new KVR_Point_Light(model, root, "lamp");
        lamp->m_inner_radius = 10.0f;
        lamp->m_falloff = 20.0f;
        auto* spark = new KVR_SpriteNode(model, root, "lamp_1");
        spark->m_definition = static_cast<KVR_SpriteNodeData*>(
            engine->m_global_database->FindElement("lamp", KVR_LIST_SPRITE_NODE_DEFINITIONS));
        engine->CreateParticleEmitter(model, root, "jet_1", "jet");
        new KVR_Node(model, root, "hardpoints", true);
        auto* spin = new AnimationChannel<Matrix34>(model, "lamp", 4);
        for (int k = 0; k < 4; ++k) {
            Matrix34 m = g_matrix34_identity;
            m.SetTranslation(static_cast<float>(k), 0.0f, 0.0f);
            spin->SetValue(k, m);
        }
        spin->SetTarget(lamp, &lamp->m_local);
        ok = ok && WriteObjectFile(model, "VXO/model.vxo");
        delete engine;
        g_graphics_engine = nullptr;
        return ok;
    }();
    return written;
}

}  // namespace kvr_sequence
