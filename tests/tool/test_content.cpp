// The start-up content of the run folder, read through the engine's own readers: every
// model, sprite table, texture and the palette, with the parts the tool and its commands
// rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <cmath>
#include <string>
#include <vector>

#include "Kavorin.h"
#include "support/EngineSupport.h"
#include "support/TestSupport.h"

namespace {

using kvr_test::Messages;

// Starts the engine in KVR_TEST_RUN_DIR, so the relative names in the tests, such as "sprites.spr"
// or "Textures/RGB/font.tga", resolve against the run folder. The fixture itself loads no content:
// a test that reads models first calls LoadSpriteTables and loads material.vxo, in either order,
// and only then the models that refer to them.
class ContentTest : public kvr_test::EngineTest {
protected:
    ContentTest() : EngineTest({.name = "content", .run_in = KVR_TEST_RUN_DIR}) {}

    // The sprite tables in the order the tool reads them.
    void LoadSpriteTables()
    {
        // With a null database the definitions land in the engine's global database, where the
        // tests look them up. A failed ASSERT here leaves only this helper; the calling test
        // carries on.
        KVR_SpriteTableParser parser;
        ASSERT_EQ(parser.Load(nullptr, "sprites.spr"), 0);
        ASSERT_EQ(parser.Load(nullptr, "emitter.spr"), 0);
    }

    KVR_Database* Load(const char* name)
    {
        // A function that returns a value cannot use ASSERT, so a failed load is recorded and null
        // still comes back. Callers check the pointer before they use it.
        KVR_Database* db = engine->LoadObjectFile(name, "VXO", 1.0f);
        EXPECT_NE(db, nullptr) << name;
        return db;
    }

    static void Walk(KVR_Node* node, int depth, const std::function<void(KVR_Node*, int)>& visit)
    {
        // Visits a node before its children and then goes on to its siblings, so a call with the
        // root also covers the root's own siblings, and a null node is simply an empty walk. The
        // links are read after the visit, so a visitor must not delete the node it is given.
        // Siblings share a depth; children get one more.
        for (; node; node = node->m_next_sibling) {
            visit(node, depth);
            Walk(node->m_first_child, depth + 1, visit);
        }
    }
};

TEST_F(ContentTest, EveryModelReadsWithoutAProblem)
{
    LoadSpriteTables();
    ASSERT_NE(Load("material.vxo"), nullptr);
    for (const char* name :
         {"mbgstars.vxo", "mbgnebula.vxo", "qellogo.vxo", "dlight.vxo", "brelt.vxo", "xplode.vxo", "DEFAULT.vxo"}) {
        KVR_Database* db = Load(name);
        ASSERT_NE(db, nullptr);
        ASSERT_NE(db->m_root, nullptr) << name;
        // The count is taken from the global database, not from the model just loaded, because the
        // materials of material.vxo are kept there.
        EXPECT_GT(engine->m_global_database->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], 0u);
        EXPECT_GT(db->m_sphere.radius, 1.0f) << name;
    }
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(Messages().Problems().empty()) << Messages().Problems().front();
    // Looked up as the tool looks them up: without the folder, the extension or the case.
    EXPECT_NE(engine->LoadObject("BRELT", 1.0f), nullptr);
    EXPECT_NE(engine->LoadObject("default", 1.0f), nullptr);
}

TEST_F(ContentTest, TheMaterialLibraryHoldsTheTeamMaterialEveryModelNames)
{
    ASSERT_NE(Load("material.vxo"), nullptr);
    KVR_Database* global = engine->m_global_database;
    auto* team = static_cast<KVR_LightingMaterial*>(global->FindElement("teamhull", KVR_LIST_LIGHTING_MATERIALS));
    ASSERT_NE(team, nullptr);
    EXPECT_TRUE(team->m_team);
    // Every material a model's groups use is one the library made.
    std::set<std::string> library;
    // The names are collected before the sprite tables and the models load, so the set holds only
    // what was there once the library had been read.
    for (KVR_DatabaseElement* e : global->m_lists[KVR_LIST_LIGHTING_MATERIALS]) library.insert(e->m_name);
    LoadSpriteTables();
    for (const char* name : {"mbgstars.vxo", "qellogo.vxo", "dlight.vxo", "brelt.vxo", "xplode.vxo", "DEFAULT.vxo"}) {
        KVR_Database* db = Load(name);
        ASSERT_NE(db, nullptr);
        Walk(db->m_root, 0, [&](KVR_Node* n, int) {
            if (!n->IsMesh()) return;
            auto* mesh = static_cast<KVR_Mesh*>(n);
            // A failed ASSERT inside the lambda ends this one visit; the walk continues with the
            // next node.
            ASSERT_GT(mesh->m_group_count, 0) << n->m_name;
            for (int g = 0; g < mesh->m_group_count; ++g)
                EXPECT_TRUE(library.count(mesh->m_groups[g].m_material->m_name)) << name << " " << n->m_name;
        });
    }
    // Compares the list after all loads with the earlier set of names. It fails if a later load
    // added a material, and also if two library materials share a name: five elements with four
    // different names would give 5 against 4.
    EXPECT_EQ(global->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], library.size());
}

TEST_F(ContentTest, TheDefaultModelHasEverythingTheCommandsShow)
{
    LoadSpriteTables();
    ASSERT_NE(Load("material.vxo"), nullptr);
    KVR_Database* ship = Load("brelt.vxo");
    ASSERT_NE(ship, nullptr);
    EXPECT_TRUE(Messages().Problems().empty());

    // The walk below starts at depth 1, so a deepest value of 3 means that some node has a
    // grandparent. teamTextured counts face groups, not meshes: a textured mesh with three team
    // groups adds 3.
    int deepest = 0, emitters = 0, sprites = 0, teamTextured = 0;
    KVR_LODControlNode* lod = nullptr;
    Walk(ship->m_root, 1, [&](KVR_Node* n, int depth) {
        deepest = std::max(deepest, depth);
        if (n->GetType() == KVR_ELEMENT_LOD_CONTROL) lod = static_cast<KVR_LODControlNode*>(n);
        if (n->GetType() == KVR_ELEMENT_PARTICLE_EMITTER) {
            ++emitters;
            auto* emitter = static_cast<KVR_ParticleEmitter*>(n);
            // Leaves the visit before the next line would read the name through a null definition.
            ASSERT_NE(emitter->m_definition, nullptr);
            EXPECT_STREQ(emitter->m_definition->m_name, "exhaust");
        }
        if (n->GetType() == KVR_ELEMENT_SPRITE_NODE) {
            ++sprites;
            EXPECT_NE(static_cast<KVR_SpriteNode*>(n)->m_definition, nullptr) << n->m_name;
        }
        if (n->IsMesh()) {
            auto* mesh = static_cast<KVR_Mesh*>(n);
            for (int g = 0; g < mesh->m_group_count; ++g)
                if (mesh->m_texture && mesh->m_groups[g].m_material->m_team) ++teamTextured;
        }
    });
    EXPECT_GE(deepest, 3);
    EXPECT_GE(emitters, 1);
    EXPECT_GE(teamTextured, 1);

    // Five levels, each with more faces than the one before.
    ASSERT_NE(lod, nullptr);
    ASSERT_EQ(lod->m_levels.size(), 5u);
    // Starting at 0 makes the first level need at least one face. The levels have to be stored
    // from the coarsest to the finest: counts of 10, 40, 40 would fail at the third, as equal
    // counts are not enough.
    u32 previous = 0;
    for (const KVR_LODLevel* level : lod->m_levels) {
        EXPECT_GT(level->m_face_count, previous);
        previous = level->m_face_count;
    }

    ASSERT_NE(ship->m_damage, nullptr);
    ASSERT_NE(ship->m_lights, nullptr);
    ASSERT_NE(ship->m_hardpoints, nullptr);
    bool lightSprite = false;
    // Only the direct children of the lights node are looked at; a sprite deeper in that tree
    // would not satisfy the check.
    for (KVR_Node* n = ship->m_lights->m_first_child; n; n = n->m_next_sibling)
        lightSprite |= n->GetType() == KVR_ELEMENT_SPRITE_NODE;
    EXPECT_TRUE(lightSprite);
    EXPECT_GE(sprites, 3);
    EXPECT_GE(ship->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);

    const Vector3 extent = ship->m_box.max - ship->m_box.min;
    EXPECT_GT(extent.x, 5.0f);
    EXPECT_GT(extent.y, 5.0f);
    EXPECT_GT(extent.z, 5.0f);
}

TEST_F(ContentTest, BackgroundsLieBeyondTheFarPlaneAndFaceInwards)
{
    for (const char* name : {"mbgstars.vxo", "mbgnebula.vxo"}) {
        KVR_Database* db = Load(name);
        ASSERT_NE(db, nullptr);
        EXPECT_GT(db->m_sphere.radius, 5000.0f) << name;
        EXPECT_LT(db->m_sphere.radius, 80000.0f) << name;
        // Seen from the centre: every face's plane normal points away from the eye.
        auto* sky = static_cast<KVR_Mesh*>(db->FindNode("sky", KVR_ELEMENT_MESH));
        ASSERT_NE(sky, nullptr);
        // The eye is at the origin, so a vertex position is also the direction from the eye to it,
        // and one vertex is enough because all points of a plane give the same dot product with
        // its normal. A vertex (0, 0, 6000) with normal (0, 0, 1) gives 6000 and counts; with
        // normal (0, 0, -1) it gives -6000 and does not.
        int facing = 0, total = 0;
        for (int g = 0; g < sky->m_group_count; ++g)
            for (u32 f = 0; f < sky->m_groups[g].m_face_count; ++f) {
                const KVR_Face& face = sky->m_groups[g].m_faces[f];
                ++total;
                if (Dot(sky->m_positions[face.vertex[0]], face.plane.Normal()) > 0.0f) ++facing;
            }
        // Without a minimum, a sky with no faces would pass the next check as 0 == 0.
        EXPECT_GT(total, 100);
        EXPECT_EQ(facing, total) << name;
    }
}

TEST_F(ContentTest, SpriteTablesDefineWhatTheToolAndTheModelsName)
{
    LoadSpriteTables();
    EXPECT_TRUE(Messages().Problems().empty()) << Messages().Problems().front();
    KVR_Database* global = engine->m_global_database;
    // The three kinds of definition are found in different ways: sprites and sprite node
    // definitions each in a list of their own, emitter definitions as nodes of their element type.
    EXPECT_NE(global->FindElement("utribm", KVR_LIST_SPRITES), nullptr);
    for (const char* name : {"navred", "navgreen", "beacon", "smokepuff", "exhaustpuff"})
        EXPECT_NE(global->FindElement(name, KVR_LIST_SPRITE_NODE_DEFINITIONS), nullptr) << name;
    for (const char* name : {"exhaust", "chunk1", "chunk2", "chunk3", "chunk4"})
        EXPECT_NE(global->FindNode(name, KVR_ELEMENT_EMITTER_DEFINITION), nullptr) << name;
}

TEST_F(ContentTest, TheFontTableHasAGlyphForEveryPrintableCharacter)
{
    auto* db = new KVR_Database("FontDb");
    KVR_SpriteTableParser parser;
    ASSERT_EQ(parser.Load(db, "font.spr"), 0);
    EXPECT_TRUE(Messages().Problems().empty()) << Messages().Problems().front();
    auto* glyph = static_cast<KVR_Sprite*>(db->FindElement("char", KVR_LIST_SPRITES));
    ASSERT_NE(glyph, nullptr);
    ASSERT_EQ(glyph->m_animations.size(), 2u);
    // One key for each character from space (32) to '~' (126), which makes 95. Frame numbers are
    // the character code minus 32, so 'W' (87) is frame 55.
    for (KVR_AnimationChannel* channel : glyph->m_animations) EXPECT_EQ(channel->m_key_count, 126 - 32 + 1);
    // 'W' is wider than 'i', and both fit their cells.
    auto width = [&](char c) {
        // SetFrame has to come first, since m_texture_size describes the frame selected last. The
        // size is a fraction of the sheet, so 0.0625 becomes 16 texels on a sheet 256 wide; with
        // another sheet width the factor and the limits below would no longer be in texels.
        glyph->SetFrame(c - 32);
        return glyph->m_texture_size.x * 256.0f;
    };
    EXPECT_GT(width('W'), width('i'));
    EXPECT_LE(width('W'), 16.0f);
    EXPECT_GE(width('i'), 1.0f);
}

// The font sheet as the devices see it: which texels are transparent, in the 32-bit sheet
// (alpha 0) and in the palette sheet (the software device's colour key).
struct FontSheet {
    // The vectors are filled in row order, one entry per texel, so texel (3, 2) of a sheet 256
    // wide is entry 515.
    int width = 0, height = 0;
    std::vector<bool> clear32, clear8;
    std::vector<u8> alpha, index;

    bool Clear(int x, int y) const
    {
        // There is no range check: the caller must keep x and y on the sheet.
        const size_t i = static_cast<size_t>(y) * width + x;
        return clear32[i] && clear8[i];
    }
};

// Reads an uncompressed Targa file that is stored top row first.
std::vector<u8> ReadTexels(const std::string& path, int bytes, int& width, int& height)
{
    const std::vector<u8> file = kvr_test::ReadFileBytes(path);
    // A file too short for the 18-byte Targa header gives an empty result and leaves width and
    // height as they were; callers test for the empty vector.
    if (file.size() < 18) return {};
    // Targa stores these 16-bit values low byte first: the bytes 0 and 1 mean 256.
    width = file[12] | file[13] << 8;
    height = file[14] | file[15] << 8;
    EXPECT_TRUE(file[17] & 0x20) << path << " is stored top row first";
    // The texels follow the header, the ID field (its length is byte 0) and the colour map, whose
    // entry size in bits is rounded up to whole bytes. With no ID and 256 entries of 24 bits they
    // start at 18 + 256 * 3 = 786.
    const size_t start = 18 + file[0] + static_cast<size_t>(file[5] | file[6] << 8) * ((file[7] + 7) / 8);
    const size_t size = static_cast<size_t>(width) * height * bytes;
    if (file.size() < start + size) return {};
    return std::vector<u8>(file.begin() + static_cast<std::ptrdiff_t>(start),
                           file.begin() + static_cast<std::ptrdiff_t>(start + size));
}

TEST_F(ContentTest, NoGlyphOfTheFontSheetSamplesATexelOfAnotherGlyph)
{
    auto* db = new KVR_Database("FontDb");
    KVR_SpriteTableParser parser;
    ASSERT_EQ(parser.Load(db, "font.spr"), 0);
    auto* glyph = static_cast<KVR_Sprite*>(db->FindElement("char", KVR_LIST_SPRITES));
    ASSERT_NE(glyph, nullptr);

    FontSheet sheet;
    int w8 = 0, h8 = 0;
    const std::vector<u8> rgba = ReadTexels("Textures/RGB/font.tga", 4, sheet.width, sheet.height);
    const std::vector<u8> index = ReadTexels("Textures/Index8/font.tga", 1, w8, h8);
    ASSERT_FALSE(rgba.empty());
    ASSERT_FALSE(index.empty());
    // Both sheets must have the same size, because one rectangle and one texel index are used for
    // both below.
    ASSERT_EQ(w8, sheet.width);
    ASSERT_EQ(h8, sheet.height);
    const u8 key = static_cast<u8>(engine->FindNearestPaletteIndex(1.0f, 0.0f, 1.0f));
    for (size_t i = 0; i < index.size(); ++i) {
        // Each texel of the 32-bit sheet takes four bytes with alpha last, so texel 2 has its
        // alpha at byte 11.
        sheet.clear32.push_back(rgba[i * 4 + 3] == 0);
        sheet.clear8.push_back(index[i] == key);
    }

    // Each glyph's rectangle in texels, as the font selects it for drawing.
    struct Rect {
        // x1 and y1 are exclusive: a glyph at x0 = 10 that is 6 texels wide has x1 = 16 and covers
        // 10 to 15.
        int x0, y0, x1, y1;
    };
    std::vector<Rect> rects;
    for (int k = 0; k <= 126 - 32; ++k) {
        glyph->SetFrame(k);
        const Vector2 origin = glyph->m_texture_origin + g_sprite_texture_offset;
        // Rounds to the nearest texel, since a fraction times the sheet size may come out just
        // below the whole number; truncating would turn 9.9999 into 9 and shift the rectangle.
        const int x0 = static_cast<int>(std::lround(origin.x * sheet.width));
        const int y0 = static_cast<int>(std::lround(origin.y * sheet.height));
        rects.push_back({x0, y0, x0 + static_cast<int>(std::lround(glyph->m_texture_size.x * sheet.width)),
                         y0 + static_cast<int>(std::lround(glyph->m_texture_size.y * sheet.height))});
    }

    for (int k = 0; k < static_cast<int>(rects.size()); ++k) {
        const Rect& r = rects[static_cast<size_t>(k)];
        const char c = static_cast<char>(32 + k);
        // Filtered sampling at any scale, and the software device's scaled blit, read at
        // most one texel beyond the rectangle: that ring lies on the sheet and is clear.
        ASSERT_TRUE(r.x0 >= 1 && r.y0 >= 1 && r.x1 < sheet.width && r.y1 < sheet.height) << "'" << c << "'";
        ASSERT_GT(r.x1, r.x0);
        ASSERT_GT(r.y1, r.y0);
        int ring = 0, ink32 = 0, ink8 = 0;
        // Because y1 and x1 are exclusive, running up to and including them covers exactly one
        // texel beyond the glyph on each side. The range check above keeps these indices on the
        // sheet.
        for (int y = r.y0 - 1; y <= r.y1; ++y)
            for (int x = r.x0 - 1; x <= r.x1; ++x) {
                const bool inside = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                const size_t i = static_cast<size_t>(y) * sheet.width + x;
                if (!inside && !sheet.Clear(x, y)) ++ring;
                // Ink is counted for each sheet separately, so a glyph that is blank in just one
                // of them is still noticed. The space is exempt below, as it has nothing to draw.
                if (inside && !sheet.clear32[i]) ++ink32;
                if (inside && !sheet.clear8[i]) ++ink8;
            }
        EXPECT_EQ(ring, 0) << "texels round '" << c << "' that are not clear";
        if (c != ' ') {
            EXPECT_GT(ink32, 0) << "'" << c << "' has no ink in the 32-bit sheet";
            EXPECT_GT(ink8, 0) << "'" << c << "' has no ink in the palette sheet";
        }
        // No two glyphs share a texel.
        for (int j = 0; j < k; ++j) {
            const Rect& o = rects[static_cast<size_t>(j)];
            // With exclusive ends, rectangles that only touch do not overlap: [10, 16) and [16,
            // 20) fail the test 16 < 16. Taking only j < k compares each pair once.
            EXPECT_FALSE(r.x0 < o.x1 && o.x0 < r.x1 && r.y0 < o.y1 && o.y0 < r.y1)
                << "'" << c << "' overlaps '" << static_cast<char>(32 + j) << "'";
        }
    }
    // Everything between the glyphs is clear in both sheets, the key included.
    EXPECT_TRUE(sheet.clear8[0] && sheet.clear32[0]);
}

TEST_F(ContentTest, TheSoftwareDevicesModelsTextureEveryMeshOfTheirStandardModels)
{
    LoadSpriteTables();
    ASSERT_NE(Load("material.vxo"), nullptr);
    for (const char* name : {"qellogo.vxo", "dlight.vxo", "mbgstars.vxo", "mbgnebula.vxo", "brelt.vxo"}) {
        KVR_Database* standard = Load(name);
        KVR_Database* software = engine->LoadObjectFile(name, "VXO\\Software", 1.0f);
        ASSERT_NE(standard, nullptr);
        ASSERT_NE(software, nullptr) << name;
        std::vector<std::string> standardNodes, softwareNodes;
        // Counts the standard model's meshes without a texture. At least one must exist, which
        // also shows that the two loads gave different models: the same one returned twice would
        // fail the texture check below.
        int bare = 0;
        Walk(standard->m_root, 0, [&](KVR_Node* n, int) {
            standardNodes.push_back(n->m_name);
            if (n->IsMesh() && !static_cast<KVR_Mesh*>(n)->m_texture) ++bare;
        });
        EXPECT_GT(bare, 0) << name << " needs no copy";
        Walk(software->m_root, 0, [&](KVR_Node* n, int) {
            softwareNodes.push_back(n->m_name);
            if (n->IsMesh()) {
                EXPECT_NE(static_cast<KVR_Mesh*>(n)->m_texture, nullptr) << name << " " << n->m_name;
            }
        });
        // Both lists come from the same walk, so the names must agree in order as well as in
        // number.
        EXPECT_EQ(softwareNodes, standardNodes) << name;
    }
    EXPECT_TRUE(Messages().Problems().empty()) << Messages().Problems().front();
}

TEST_F(ContentTest, EveryNamedTextureExistsInBothFoldersAndThePaletteIsWhole)
{
    LoadSpriteTables();
    ASSERT_NE(Load("material.vxo"), nullptr);
    for (const char* name :
         {"mbgstars.vxo", "mbgnebula.vxo", "qellogo.vxo", "dlight.vxo", "brelt.vxo", "xplode.vxo", "DEFAULT.vxo"})
        ASSERT_NE(Load(name), nullptr);
    for (const char* name : {"mbgstars.vxo", "mbgnebula.vxo", "qellogo.vxo", "dlight.vxo", "brelt.vxo"})
        ASSERT_NE(engine->LoadObjectFile(name, "VXO\\Software", 1.0f), nullptr) << name;
    // The font has a database of its own, which must be loaded before the loop below gathers
    // texture names from all the engine's databases.
    auto* font = new KVR_Database("FontDb");
    KVR_SpriteTableParser parser;
    ASSERT_EQ(parser.Load(font, "font.spr"), 0);

    std::set<std::string> named;
    for (KVR_Database* db : engine->m_databases)
        for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_TEXTURES]) named.insert(e->m_name);
    // Guards the loop that follows, which would check nothing if no names had been gathered.
    EXPECT_TRUE(named.count("hull") && named.count("stars") && named.count("beam") && named.count("font") &&
                named.count("white"));
    for (const std::string& name : named) {
        for (const char* folder : {"Textures/RGB/", "Textures/Index8/"}) {
            const std::string path = folder + name + ".tga";
            KVR_BinaryFileStream s;
            ASSERT_EQ(s.OpenRead(path.c_str()), 0) << path;
            KVR_PixelFormat format;
            int width = 0, height = 0, bottomUp = 0;
            ASSERT_EQ(s.ReadTGAHeader(format, width, height, bottomUp), 0) << path;
            // The font sheet carries its transparency as alpha; the rest are opaque.
            const KVR_PixelFormat rgb = name == "font" ? KVR_PIXELFORMAT_ARGB8888 : KVR_PIXELFORMAT_RGB888;
            EXPECT_EQ(format, std::string(folder) == "Textures/RGB/" ? rgb : KVR_PIXELFORMAT_INDEX8) << path;
            // Powers of two, as every device takes them.
            EXPECT_EQ(width & (width - 1), 0) << path;
            // For a positive size, n & (n - 1) clears the lowest set bit and leaves 0 only for a
            // power of two: 256 & 255 is 0, but 96 & 95 is 64.
            EXPECT_EQ(height & (height - 1), 0) << path;
            s.Close();
        }
    }

    EXPECT_EQ(kvr_test::ReadFileBytes("Drovan.pal").size(), 768u);
    const KVR_Colour* palette = engine->GetPalette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette[0].r + palette[0].g + palette[0].b, 0.0f);
    // The software device's colour key is in the palette exactly.
    const KVR_Colour& key = palette[engine->FindNearestPaletteIndex(1.0f, 0.0f, 1.0f)];
    EXPECT_EQ(key.r, 1.0f);
    EXPECT_EQ(key.g, 0.0f);
    EXPECT_EQ(key.b, 1.0f);
}

}  // namespace
