// The bitmap font over a small font table written by the tests: glyph advance and extents,
// the underline and line-break rules, what is drawn and where, the background box, the
// formatting buffer's limit and the fonts that draw nothing.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "FontsSupport.h"

using namespace fonts_test;

namespace {

// Glyph width in texels of a character code: varied so that a wrong key shows.
int Width(int code) { return code % 5 + 3; }

// "Sprites/font.spr": the glyph sprite "char" over a 256 x 16 texture with keys glyphs
// from code 32 on. Key k's offset is (k, 0) reference texels; the glyph is 16 texels high.
void WriteFontTable(int keys, const char* spriteName = "char", const char* texture = "font")
{
    std::string t = "sprite_table\n@referenceHeight 16\n";
    t += "@animation glyphoffset\noffset " + std::to_string(keys) + " 0 step\n@keyframes\n";
    for (int k = 0; k < keys; ++k) t += std::to_string(k) + " 0\n";
    t += "@animation glyphwidth\nwidth " + std::to_string(keys) + " 0 step\n@keyframes\n";
    for (int k = 0; k < keys; ++k) t += std::to_string(Width(k + 32)) + "\n";
    t += std::string(spriteName) + " " + texture + " 0 0 8 16 @anim glyphoffset @anim glyphwidth\n";
    WriteText("Sprites/font.spr", t);
}

// Every code from 32 to 255 has a glyph.
constexpr int kAllKeys = 224;

class FontTest : public FontsTest {
protected:
    void SetUp() override
    {
        FontsTest::SetUp();
        WriteTexture("font", 256, 16);
    }

    KVR_Font* MakeFont(int keys = kAllKeys, const char* spriteName = nullptr)
    {
        WriteFontTable(keys);
        font_ = std::make_unique<KVR_Font>("font.spr", spriteName);
        device->Forget();
        return font_.get();
    }

    std::unique_ptr<KVR_Font> font_;
};

// Advance of a text on one line: each placed glyph's width and 1.
float Advance(const char* text)
{
    float x = 0.0f;
    for (const char* p = text; *p; ++p) x += static_cast<float>(Width(static_cast<unsigned char>(*p))) + 1.0f;
    return x;
}

TEST_F(FontTest, PrintReturnsTheLastLineWidthAndTheExtentCoversEveryLine)
{
    KVR_Font* font = MakeFont();
    ASSERT_TRUE(Messages().Problems().empty()) << Messages().Problems()[0];
    ASSERT_NE(font->m_sprite, nullptr);
    EXPECT_TRUE(font->m_sprite->m_flags & KVR_SPRITE_NO_ANIMATION);
    EXPECT_FLOAT_EQ(font->GetLineHeight(), 16.0f);

    struct Case {
        const char* text;
        float printed;  // the last line's width
        float width;    // of the extent
        float lines;
    };
    const float ab = Advance("AB");
    const Case cases[] = {
        {"", 0.0f, 0.0f, 1},
        {"A", Advance("A"), Advance("A"), 1},
        {"AB\nC", Advance("C"), ab, 2},
        {"C\nAB", ab, ab, 2},
        {"A\n", 0.0f, Advance("A"), 2},
        {"\n\n", 0.0f, 0.0f, 3},
        {"A^BC", Advance("ABC"), Advance("ABC"), 1},                // '^' only marks B
        {"^^", Advance("^"), Advance("^"), 1},                      // the second '^' is drawn
        {"A\tB\x01", Advance("AB"), Advance("AB"), 1},              // codes below 32 advance nothing
        {"\xe9\xff", Advance("\xe9\xff"), Advance("\xe9\xff"), 1},  // codes above 127 have glyphs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_FLOAT_EQ(font->Print(Vector2(0.0f, 0.0f), "%s", c.text), c.printed);
        Vector2 extent;
        font->GetTextExtent(extent, c.text);
        EXPECT_FLOAT_EQ(extent.x, c.width);
        EXPECT_FLOAT_EQ(extent.y, c.lines * 16.0f);
    }
    EXPECT_TRUE(Messages().Problems().empty());

    // Scale x widens the glyphs but not the gap; scale y the line height.
    font->m_scale_x = 2.0f;
    font->m_scale_y = 0.5f;
    EXPECT_FLOAT_EQ(font->Print(Vector2(0.0f, 0.0f), "AB"), 2.0f * (Width('A') + Width('B')) + 2.0f);
    EXPECT_FLOAT_EQ(font->GetLineHeight(), 8.0f);
}

TEST_F(FontTest, GlyphsAreDrawnFromTheirKeysWithALineUnderTheMarkedOne)
{
    KVR_Font* font = MakeFont();
    // A viewport twice the virtual screen, moved: every position maps through it.
    SetViewport(20, 10, 1280, 960);
    font->m_colour = KVR_Colour::Red;
    const float printed = font->Print(Vector2(5.0f, 7.0f), "A^B\n^^C");
    EXPECT_FLOAT_EQ(printed, Advance("^C"));
    EXPECT_EQ(font->m_sprite->m_colour, KVR_Colour::Red);

    struct Glyph {
        int code;
        float x, y;  // virtual screen
    };
    const Glyph glyphs[] = {
        {'A', 5.0f, 7.0f},
        {'B', 5.0f + Advance("A"), 7.0f},
        {'^', 5.0f, 23.0f},
        {'C', 5.0f + Advance("^"), 23.0f},
    };
    ASSERT_EQ(device->m_sprites.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const kvr_test::SpriteDraw& s = device->m_sprites[i];
        const int key = glyphs[i].code - 32;
        const float w = static_cast<float>(Width(glyphs[i].code));
        EXPECT_FLOAT_EQ(s.position.x, glyphs[i].x * 2.0f + 20.0f);
        EXPECT_FLOAT_EQ(s.position.y, glyphs[i].y * 2.0f + 10.0f);
        EXPECT_FLOAT_EQ(s.size.x, w * 2.0f);
        EXPECT_FLOAT_EQ(s.size.y, 32.0f);
        EXPECT_FLOAT_EQ(s.origin.x, key / 256.0f);  // the key's offset
        EXPECT_FLOAT_EQ(s.extent.x, w / 256.0f);    // the key's width
        EXPECT_FLOAT_EQ(s.extent.y, 1.0f);
        EXPECT_EQ(s.colour, KVR_Colour::Red);
    }
    // One line, under B only, one texel above the line's bottom, in the font colour.
    ASSERT_EQ(device->m_lines.size(), 1u);
    const GlyphDevice::Line& line = device->m_lines[0];
    const float bx = 5.0f + Advance("A");
    EXPECT_FLOAT_EQ(line.a.x, bx * 2.0f + 20.0f);
    EXPECT_FLOAT_EQ(line.b.x, (bx + Width('B')) * 2.0f + 20.0f);
    EXPECT_FLOAT_EQ(line.a.y, (7.0f + 15.0f) * 2.0f + 10.0f);
    EXPECT_FLOAT_EQ(line.b.y, line.a.y);
    EXPECT_EQ(line.colour, KVR_Colour::Red);
    EXPECT_EQ(device->m_texture_material, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
    EXPECT_EQ(device->Count("FillRectangle"), 0u);
}

TEST_F(FontTest, TheBackgroundBoxCoversTheTextExtentOnTheScreenMapping)
{
    KVR_Font* font = MakeFont();
    SetViewport(20, 10, 1280, 960);
    font->m_background = true;
    font->m_background_colour = KVR_Colour::Blue;
    font->Print(Vector2(5.0f, 7.0f), "AB\nC");
    const auto fills = device->Calls("FillRectangle");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_FLOAT_EQ(fills[0]->rect.x, 5.0f * 2.0f + 20.0f);
    EXPECT_FLOAT_EQ(fills[0]->rect.y, 7.0f * 2.0f + 10.0f);
    EXPECT_FLOAT_EQ(fills[0]->rect.width, Advance("AB") * 2.0f);
    EXPECT_FLOAT_EQ(fills[0]->rect.height, 32.0f * 2.0f);
    EXPECT_EQ(fills[0]->floats.at(0), 0.0f);
    EXPECT_EQ(fills[0]->colour, KVR_Colour::Blue);
    // The box goes first, under the glyphs.
    EXPECT_LT(device->Find("FillRectangle"), device->Find("DrawSprite"));
}

TEST_F(FontTest, CodesPastTheGlyphKeysAreSkipped)
{
    // Keys for codes 32 .. 94 ('^') only.
    KVR_Font* font = MakeFont(63);
    EXPECT_FLOAT_EQ(font->Print(Vector2(0.0f, 0.0f),
                                "A_b~\xe9"
                                "B^^"),
                    Advance("AB^"));
    EXPECT_EQ(device->m_sprites.size(), 3u);
    Vector2 extent;
    font->GetTextExtent(extent, "zz\nA");
    EXPECT_FLOAT_EQ(extent.x, Advance("A"));
    // A skipped character still ends the mark: no line under anything.
    device->Forget();
    font->Print(Vector2(0.0f, 0.0f), "^zA");
    EXPECT_EQ(device->m_sprites.size(), 1u);
    EXPECT_TRUE(device->m_lines.empty());
}

TEST_F(FontTest, FontsWithoutAGlyphSpriteOrTextureDrawNothing)
{
    struct Case {
        const char* what;
        const char* table;  // written as "Sprites/font.spr" unless NULL
        const char* sprite;
        const char* warning;
        bool asserted;  // GetTextExtent asserts a glyph sprite with a texture
    };
    std::string noTexture = "sprite_table\nchar nosuchtexture 0 0 8 16\n";
    std::string otherName = "sprite_table\nglyphs font 0 0 8 16\n";
    const Case cases[] = {
        {"no table", nullptr, nullptr, "File not found", true},
        {"no sprite of that name", otherName.c_str(), nullptr, nullptr, true},
        {"named sprite missing", otherName.c_str(), "char", nullptr, true},
        {"texture files missing", noTexture.c_str(), nullptr, "missing texture", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove("Sprites/font.spr");
        if (c.table) WriteText("Sprites/font.spr", c.table);
        Messages().Clear();
        KVR_Font font("font.spr", c.sprite);
        if (c.warning) {
            EXPECT_TRUE(AnyContains(Messages().warnings, c.warning));
        }
        device->Forget();
        font.m_background = true;
        EXPECT_EQ(font.Print(Vector2(0.0f, 0.0f), "AB"), 0.0f);
        EXPECT_EQ(font.Measure(Vector2(0.0f, 0.0f), "AB"), 0.0f);
        EXPECT_EQ(font.GetLineHeight(), 0.0f);
        EXPECT_TRUE(device->m_calls.empty());
        Messages().Clear();
        Vector2 extent(5.0f, 5.0f);
        font.GetTextExtent(extent, "AB");
        EXPECT_EQ(extent.x, 0.0f);
        EXPECT_EQ(extent.y, 0.0f);
        EXPECT_EQ(AssertionReported(), c.asserted);
    }
    // The sprite may be named: a table whose glyph sprite is called otherwise.
    WriteFontTable(kAllKeys, "glyphs");
    KVR_Font named("font.spr", "glyphs");
    ASSERT_NE(named.m_sprite, nullptr);
    EXPECT_FLOAT_EQ(named.Print(Vector2(0.0f, 0.0f), "A"), Advance("A"));
}

const char* Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* text = FormatStaticText(0, format, args);
    va_end(args);
    return text;
}

TEST_F(FontTest, FormattedTextIsCutAtItsBuffer)
{
    const std::string fits(KVR_FONT_TEXT_SIZE - 1, 'x');
    const std::string longer(KVR_FONT_TEXT_SIZE * 2, 'y');
    EXPECT_EQ(std::string(Format("%s", fits.c_str())), fits);
    EXPECT_EQ(std::strlen(Format("%s", longer.c_str())), static_cast<size_t>(KVR_FONT_TEXT_SIZE - 1));
    EXPECT_EQ(std::strlen(Format("%s!", fits.c_str())), static_cast<size_t>(KVR_FONT_TEXT_SIZE - 1));
    // The previous text may be an argument of the next.
    const char* first = Format("%d", 42);
    EXPECT_STREQ(Format("%s and %s", first, first), "42 and 42");
    EXPECT_STREQ(FormatStaticText(0, nullptr, nullptr), "");

    // Print lays out the text as cut.
    KVR_Font* font = MakeFont();
    EXPECT_FLOAT_EQ(font->Print(Vector2(0.0f, 0.0f), "%s", std::string(3000, 'A').c_str()),
                    (KVR_FONT_TEXT_SIZE - 1) * Advance("A"));
    // A text given as an argument is drawn as it is, '%' and all.
    EXPECT_FLOAT_EQ(font->Print(Vector2(0.0f, 0.0f), "%s", "1%s%n"), Advance("1%s%n"));
}

}  // namespace
