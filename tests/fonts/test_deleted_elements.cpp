// Fonts whose database, glyph sprite, glyph meshes or materials are deleted: they let go
// of them and draw nothing of what is gone.
#include <memory>

#include "Font3DSupport.h"
#include "FontsSupport.h"

using namespace fonts_test;

// Each test first prints with an intact font, then deletes objects the font points to and checks
// that its pointers read null and that printing and measuring no longer use them. The bitmap test
// builds a new font for each case. The 3D test deletes from one font step by step, so each draw
// count depends on the deletions before it.
TEST_F(FontsTest, ABitmapFontWhoseGlyphSpriteTextureOrDatabaseIsDeletedDrawsAndMeasuresNothingQuietly)
{
    WriteTexture("font", 256, 16);
    WriteText("Sprites/font.spr", "sprite_table\n@referenceHeight 16\nchar font 0 0 8 16\n");
    enum Gone {
        kSprite,
        kTexture,
        kDatabase
    };
    for (Gone gone : {kSprite, kTexture, kDatabase}) {
        SCOPED_TRACE(gone);
        KVR_Font font("font.spr", nullptr);
        ASSERT_NE(font.m_sprite, nullptr);
        device->Clear();
        font.Print(Vector2(10.0f, 10.0f), "%s", "AB");
        ASSERT_EQ(device->Count("DrawSprite"), 2u);

        // Kept because the sprite and texture cases leave the database alive for the delete at the
        // end of the pass; in the database case it is already gone by then.
        KVR_Database* db = font.m_database;
        if (gone == kDatabase) {
            delete db;
            EXPECT_EQ(font.m_database, nullptr);
            EXPECT_EQ(font.m_sprite, nullptr);
        } else if (gone == kSprite) {
            delete font.m_sprite;
            EXPECT_EQ(font.m_sprite, nullptr);
        } else {
            delete font.m_sprite->m_texture;
            ASSERT_NE(font.m_sprite, nullptr);
            EXPECT_EQ(font.m_sprite->m_texture, nullptr);
        }
        device->Clear();
        Messages().Clear();
        // With the background on, a box still being filled would show up among the device's calls.
        font.m_background = true;
        EXPECT_EQ(font.Print(Vector2(10.0f, 10.0f), "%s", "AB"), 0.0f);
        EXPECT_EQ(font.GetLineHeight(), 0.0f);
        // Starts non-zero so that the zero extent has to be written by the call.
        Vector2 extent(5.0f, 5.0f);
        font.GetTextExtent(extent, "AB");
        EXPECT_EQ(extent, Vector2(0.0f, 0.0f));
        EXPECT_TRUE(device->m_calls.empty());
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        if (gone != kDatabase) delete db;
    }
}

TEST_F(Font3DLoadedTest, AFont3DLetsGoOfItsDeletedGlyphsMaterialsOrDatabase)
{
    // Puts the text between the camera's near plane at 1 and far plane at 2000.
    Matrix34 placement = g_matrix34_identity;
    placement.SetTranslation(0.0f, 0.0f, 400.0f);
    font->Print(placement, KVR_Colour::Red, KVR_FONT3D_DRAW, "%s", "AT");
    ASSERT_EQ(Drawn().size(), 2u);

    // One glyph alone: the others still draw.
    delete font->GetGlyphMesh('A');
    EXPECT_EQ(font->m_glyphs[static_cast<unsigned char>('A')], nullptr);
    Drawn().clear();
    font->Print(placement, KVR_Colour::Red, KVR_FONT3D_DRAW, "%s", "AT");
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].name, "84");

    // Its materials: the glyphs draw without them.
    delete font->m_lighting_material;
    delete font->m_texture_material;
    EXPECT_EQ(font->m_lighting_material, nullptr);
    EXPECT_EQ(font->m_texture_material, nullptr);
    Drawn().clear();
    font->Print(placement, KVR_Colour::Red, KVR_FONT3D_DRAW, "%s", "AT");
    font->Print(placement, KVR_Colour::Red, KVR_FONT3D_SHATTER, "%s", "AT");
    // Only the draw pass adds to this list, with its 'T'; shattered glyphs go to the chunk manager
    // instead.
    EXPECT_EQ(Drawn().size(), 1u);

    // The whole database: nothing is left to draw or measure, and that is no fault.
    delete font->m_database;
    EXPECT_EQ(font->m_database, nullptr);
    EXPECT_EQ(font->GetGlyphMesh('T'), nullptr);
    Drawn().clear();
    Messages().Clear();
    for (int mode : {KVR_FONT3D_DRAW, KVR_FONT3D_SHATTER, KVR_FONT3D_LAYOUT})
        EXPECT_EQ(font->Print(placement, KVR_Colour::Red, mode, "%s", "AT"), 0.0f) << mode;
    EXPECT_EQ(font->GetGlyphWidth('T'), 0.0f);
    // The count is of lines, not glyphs: one line break gives 2, even with no glyphs left.
    EXPECT_EQ(font->GetTextExtent("AT\nA").count, 2);
    EXPECT_TRUE(Drawn().empty());
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}
