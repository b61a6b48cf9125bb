// Shattering text when the chunks deleted at the cap take the font's material, the font or
// its database with them: the walk reads nothing that went and stops once the font has.
#include <functional>
#include <memory>
#include <vector>

#include "Font3DSupport.h"
#include "support/EffectWatcher.h"

using namespace fonts_test;

namespace {

class Font3DShatterDeletionTest : public Font3DLoadedTest {
protected:
    void SetUp() override
    {
        Font3DLoadedTest::SetUp();
        chunks = engine->m_chunk_manager;
        ASSERT_NE(chunks, nullptr);
        chunks->DeleteAllChunks();
        saved_cap = g_max_chunks;
    }
    void TearDown() override
    {
        g_max_chunks = saved_cap;
        if (chunks) chunks->DeleteAllChunks();
        watchers.clear();
        Font3DLoadedTest::TearDown();
    }

    KVR_ChunkManager* chunks = nullptr;
    u32 saved_cap = 0;
    std::vector<std::unique_ptr<EffectWatcher>> watchers;
};

}  // namespace

TEST_F(Font3DShatterDeletionTest, AShatterWhoseChunksDeletionsTakeTheMaterialTheFontOrItsDatabaseStopsReadingThem)
{
    enum Gone {
        kMaterial,  // then another material is made in its place
        kFont,
        kDatabase
    };
    struct Case {
        const char* name;
        Gone gone;
        int a_chunks;  // of 'A', in the colour of the print
        bool font_left;
    };
    const Case cases[] = {
        {"the lighting material", kMaterial, 1, true},
        {"the font", kFont, 1, false},
        {"the font's database", kDatabase, 0, true},
    };
    Matrix34 placement = g_matrix34_identity;
    placement.SetTranslation(0.0f, 0.0f, 400.0f);
    const KVR_Colour colour(0.25f, 0.5f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!font) {
            font = std::make_unique<KVR_Font3D>("glyphs", nullptr);
            ASSERT_NE(font->m_database, nullptr);
        }
        const f32 width = font->Print(placement, colour, KVR_FONT3D_LAYOUT, "%s", "AT");
        KVR_Mesh* a = font->GetGlyphMesh('A');
        KVR_Mesh* t = font->GetGlyphMesh('T');
        KVR_Mesh* filler = font->GetGlyphMesh('s');
        ASSERT_TRUE(a && t && filler);

        // Two chunks before the text's, the cap at one: spawning 'A' deletes the oldest,
        // whose effect's holder deletes what the case takes.
        chunks->DeleteAllChunks();
        g_max_chunks = 1000;
        chunks->SpawnFromMesh(KVR_Colour::White, filler, 1.0f, -1, g_matrix34_identity, false);
        chunks->SpawnFromMesh(KVR_Colour::White, filler, 1.0f, -1, g_matrix34_identity, false);
        ASSERT_EQ(chunks->m_chunk_count, 2u);
        KVR_Chunk* oldest = chunks->m_chunks.front();
        oldest->m_effect = new KVR_Node(chunks->m_database, nullptr, "effect", true);
        KVR_Font3D* f = font.get();
        watchers.emplace_back(std::make_unique<EffectWatcher>(oldest->m_effect.get(), [this, f, gone = c.gone] {
            if (gone == kMaterial) {
                KVR_Database* db = f->m_database;
                delete f->m_lighting_material;
                new KVR_LightingMaterial(db, "another", KVR_LIGHTING_DIFFUSE, KVR_Colour::Black, KVR_Colour::Red,
                                         KVR_Colour::White, 50.0f);
            } else if (gone == kFont) {
                font.reset();
            } else {
                delete f->m_database;
            }
        }));
        g_max_chunks = 1;
        Messages().Clear();

        EXPECT_EQ(f->Print(placement, colour, KVR_FONT3D_SHATTER, "%s", "AT"), width);
        EXPECT_EQ(watchers.back()->m_told, 1);
        EXPECT_EQ(font != nullptr, c.font_left);
        int a_chunks = 0, t_chunks = 0;
        for (const KVR_Chunk* chunk : chunks->m_chunks) {
            if (chunk->m_mesh == a) {
                ++a_chunks;
                EXPECT_EQ(chunk->m_team_colour, colour);
            }
            t_chunks += chunk->m_mesh == t;
        }
        EXPECT_EQ(a_chunks, c.a_chunks);
        // Nothing is shattered after the material, the font or its glyphs went.
        EXPECT_EQ(t_chunks, 0);
        EXPECT_EQ(chunks->m_chunk_count, chunks->m_chunks.size());
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        font.reset();
    }
}
