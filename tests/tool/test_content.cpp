// The start-up content of the run folder, read through the engine's own readers: every
// model, sprite table, texture and the palette, with the parts the tool and its commands
// rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "Kavorin.h"
#include "support/EngineSupport.h"
#include "support/TestSupport.h"

namespace {

using kvr_test::Messages;

class ContentTest : public kvr_test::EngineTest {
protected:
    ContentTest() : EngineTest({.name = "content", .run_in = KVR_TEST_RUN_DIR}) {}

    // The sprite tables in the order the tool reads them.
    void LoadSpriteTables()
    {
        KVR_SpriteTableParser parser;
        ASSERT_EQ(parser.Load(nullptr, "sprites.spr"), 0);
        ASSERT_EQ(parser.Load(nullptr, "emitter.spr"), 0);
    }

    KVR_Database* Load(const char* name)
    {
        KVR_Database* db = engine->LoadObjectFile(name, "VXO", 1.0f);
        EXPECT_NE(db, nullptr) << name;
        return db;
    }

    static void Walk(KVR_Node* node, int depth, const std::function<void(KVR_Node*, int)>& visit)
    {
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
        EXPECT_GT(engine->m_global_database->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], 0u);
        EXPECT_GT(db->m_sphere.radius, 1.0f) << name;
    }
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
    for (KVR_DatabaseElement* e : global->m_lists[KVR_LIST_LIGHTING_MATERIALS]) library.insert(e->m_name);
    LoadSpriteTables();
    for (const char* name : {"mbgstars.vxo", "qellogo.vxo", "dlight.vxo", "brelt.vxo", "xplode.vxo", "DEFAULT.vxo"}) {
        KVR_Database* db = Load(name);
        ASSERT_NE(db, nullptr);
        Walk(db->m_root, 0, [&](KVR_Node* n, int) {
            if (!n->IsMesh()) return;
            auto* mesh = static_cast<KVR_Mesh*>(n);
            ASSERT_GT(mesh->m_group_count, 0) << n->m_name;
            for (int g = 0; g < mesh->m_group_count; ++g)
                EXPECT_TRUE(library.count(mesh->m_groups[g].m_material->m_name)) << name << " " << n->m_name;
        });
    }
    EXPECT_EQ(global->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], library.size());
}

TEST_F(ContentTest, TheDefaultModelHasEverythingTheCommandsShow)
{
    LoadSpriteTables();
    ASSERT_NE(Load("material.vxo"), nullptr);
    KVR_Database* ship = Load("brelt.vxo");
    ASSERT_NE(ship, nullptr);
    EXPECT_TRUE(Messages().Problems().empty());

    int deepest = 0, emitters = 0, sprites = 0, teamTextured = 0;
    KVR_LODControlNode* lod = nullptr;
    Walk(ship->m_root, 1, [&](KVR_Node* n, int depth) {
        deepest = std::max(deepest, depth);
        if (n->GetType() == KVR_ELEMENT_LOD_CONTROL) lod = static_cast<KVR_LODControlNode*>(n);
        if (n->GetType() == KVR_ELEMENT_PARTICLE_EMITTER) {
            ++emitters;
            auto* emitter = static_cast<KVR_ParticleEmitter*>(n);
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
    u32 previous = 0;
    for (const KVR_LODLevel* level : lod->m_levels) {
        EXPECT_GT(level->m_face_count, previous);
        previous = level->m_face_count;
    }

    ASSERT_NE(ship->m_damage, nullptr);
    ASSERT_NE(ship->m_lights, nullptr);
    ASSERT_NE(ship->m_hardpoints, nullptr);
    bool lightSprite = false;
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
        int facing = 0, total = 0;
        for (int g = 0; g < sky->m_group_count; ++g)
            for (u32 f = 0; f < sky->m_groups[g].m_face_count; ++f) {
                const KVR_Face& face = sky->m_groups[g].m_faces[f];
                ++total;
                if (Dot(sky->m_positions[face.vertex[0]], face.plane.Normal()) > 0.0f) ++facing;
            }
        EXPECT_GT(total, 100);
        EXPECT_EQ(facing, total) << name;
    }
}

TEST_F(ContentTest, SpriteTablesDefineWhatTheToolAndTheModelsName)
{
    LoadSpriteTables();
    EXPECT_TRUE(Messages().Problems().empty()) << Messages().Problems().front();
    KVR_Database* global = engine->m_global_database;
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
    for (KVR_AnimationChannel* channel : glyph->m_animations) EXPECT_EQ(channel->m_key_count, 126 - 32 + 1);
    // 'W' is wider than 'i', and both fit their cells.
    auto width = [&](char c) {
        glyph->SetFrame(c - 32);
        return glyph->m_texture_size.x * 256.0f;
    };
    EXPECT_GT(width('W'), width('i'));
    EXPECT_LE(width('W'), 16.0f);
    EXPECT_GE(width('i'), 1.0f);
}

TEST_F(ContentTest, EveryNamedTextureExistsInBothFoldersAndThePaletteIsWhole)
{
    LoadSpriteTables();
    ASSERT_NE(Load("material.vxo"), nullptr);
    for (const char* name :
         {"mbgstars.vxo", "mbgnebula.vxo", "qellogo.vxo", "dlight.vxo", "brelt.vxo", "xplode.vxo", "DEFAULT.vxo"})
        ASSERT_NE(Load(name), nullptr);
    auto* font = new KVR_Database("FontDb");
    KVR_SpriteTableParser parser;
    ASSERT_EQ(parser.Load(font, "font.spr"), 0);

    std::set<std::string> named;
    for (KVR_Database* db : engine->m_databases)
        for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_TEXTURES]) named.insert(e->m_name);
    EXPECT_TRUE(named.count("hull") && named.count("stars") && named.count("beam") && named.count("font"));
    for (const std::string& name : named) {
        for (const char* folder : {"Textures/RGB/", "Textures/Index8/"}) {
            const std::string path = folder + name + ".tga";
            KVR_BinaryFileStream s;
            ASSERT_EQ(s.OpenRead(path.c_str()), 0) << path;
            KVR_PixelFormat format;
            int width = 0, height = 0, bottomUp = 0;
            ASSERT_EQ(s.ReadTGAHeader(format, width, height, bottomUp), 0) << path;
            EXPECT_EQ(format, std::string(folder) == "Textures/RGB/" ? 4 : 0) << path;
            // Powers of two, as every device takes them.
            EXPECT_EQ(width & (width - 1), 0) << path;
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
