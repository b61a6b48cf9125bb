// Sprite tables and the bitmap font's table read line by line: remarks after long white
// space, carriage returns at every position of a line, reference sizes that are no sizes,
// and the byte budget of one load inside a file.
#include <algorithm>
#include <cstdint>
#include <string>

#include "SpritesSupport.h"
#include "support/TextFileSupport.h"

using namespace sprites_test;
using namespace kvr_test;

namespace {

using Texts = std::vector<std::string>;

class TableLinesTest : public SpritesTest {
protected:
    void SetUp() override
    {
        SpritesTest::SetUp();
        WriteTexture("sheet", 256, 256);
        Forget();
    }
    void TearDown() override
    {
        delete db_;
        SpritesTest::TearDown();
    }
    // Writes "Sprites/<file>" with the header line and loads it into the table database.
    int Load(const std::string& body, const LineEnd& end, const std::string& file = "t.spr")
    {
        WriteText("Sprites/" + file, "sprite_table" + std::string(end.text) + body);
        return LoadFile(file);
    }
    int LoadFile(const std::string& file)
    {
        KVR_SpriteTableParser parser(ProgressCallback);
        const int result = parser.Load(db_, file.c_str());
        EXPECT_EQ(parser.m_stream.m_file, nullptr);
        return result;
    }
    KVR_Sprite* Sprite(const char* name) { return static_cast<KVR_Sprite*>(db_->FindElement(name, KVR_LIST_SPRITES)); }
    // The names of the sprites db (by default the table database) holds, in order.
    Texts SpriteNames(KVR_Database* db = nullptr)
    {
        Texts names;
        for (KVR_DatabaseElement* e : (db ? db : db_)->m_lists[KVR_LIST_SPRITES]) names.emplace_back(e->m_name);
        std::sort(names.begin(), names.end());
        return names;
    }
    // A new, empty table database; no messages.
    void Forget()
    {
        delete db_;
        db_ = new KVR_Database("tables");
        Messages().Clear();
    }

    KVR_Database* db_ = nullptr;
};

// Lines that are remarks: their '#' after any white space, however long, and a lone CR
// anywhere in them; then a line that is a sprite.
std::string Remarks(const std::string& e)
{
    std::string tabsAndBlanks;
    for (int i = 0; i < 150; ++i) tabsAndBlanks += " \t";
    const std::string junk = "\rjunk sheet 0 0 16 16";
    return std::string(300, ' ') + "# remark" + e +        //
        std::string(300, '\t') + "# remark" + e +          //
        tabsAndBlanks + "#" + std::string(600, 'r') + e +  //
        std::string(254, ' ') + "#" + e +                  // the '#' right after a full buffer
        std::string(253, ' ') + "#" + std::string(300, 'r') + e + "#" + std::string(99, 'x') + junk + "1" +
        e +                                             // the CR at character 101
        "#" + std::string(252, 'x') + junk + "2" + e +  // 254: the last of the buffer
        "#" + std::string(253, 'x') + junk + "3" + e +  // 255: right after it
        "#" + std::string(254, 'x') + junk + "4" + e +  // 256
        "   #" + std::string(250, 'x') + junk + "5" + e + "kept sheet 0 0 16 16" + e;
}

TEST_F(TableLinesTest, RemarksStayRemarksWhateverWhiteSpaceComesFirstAndWhereverTheirCrFalls)
{
    for (const LineEnd& end : kLineEnds) {
        SCOPED_TRACE(end.name);
        Forget();
        ASSERT_EQ(Load(Remarks(end.text), end), 0);
        EXPECT_EQ(SpriteNames(), Texts{"kept"});
        EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
    }
}

TEST_F(TableLinesTest, ALoneCrIsACharacterOfItsLineAtEveryPosition)
{
    // A sprite line whose blanks put a CR at position at, then words that would make a
    // sprite if the CR ended the line. Up to 254 characters the line is read whole and
    // the words are options; longer, it is cut with a warning, and its rest is no line.
    const struct {
        size_t at;
        bool cut;
    } cases[] = {{100, false}, {230, false}, {254, true}, {255, true}, {256, true}};
    for (const LineEnd& end : kLineEnds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << end.name << " CR at " << c.at);
            Forget();
            std::string line = "a sheet 0 0 16 16";
            line += std::string(c.at - 1 - line.size(), ' ') + "\rjunk sheet 0 0 16 16";
            ASSERT_EQ(Load(line + end.text + "b sheet 0 0 16 16" + end.text, end), 0);
            EXPECT_EQ(SpriteNames(), (Texts{"a", "b"}));
            if (c.cut) {
                EXPECT_EQ(Messages().Problems(),
                          Texts{"Sprites\\t.spr: Line 2 is longer than 254 characters; the rest is ignored\n"});
            } else {
                EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
            }
        }
    }

    // White space before a line that is no remark counts towards its length as before.
    for (const LineEnd& end : kLineEnds) {
        SCOPED_TRACE(end.name);
        Forget();
        ASSERT_EQ(Load(std::string(300, ' ') + "b sheet 0 0 16 16" + end.text + "c sheet 0 0 16 16" + end.text, end),
                  0);
        EXPECT_EQ(SpriteNames(), Texts{"c"});
        EXPECT_EQ(Messages().Problems(),
                  Texts{"Sprites\\t.spr: Line 2 is longer than 254 characters; the rest is ignored\n"});
    }
}

TEST_F(TableLinesTest, NegativeReferenceSizesAreRefusedAndTheSizeBeforeStays)
{
    for (const LineEnd& end : kLineEnds) {
        SCOPED_TRACE(end.name);
        Forget();
        const std::string e = end.text;
        ASSERT_EQ(Load("@reference 64" + e +                     // line 2
                           "@reference -5" + e +                 // 3
                           "@referenceWidth -1" + e +            // 4
                           "@referenceHeight -2147483648" + e +  // 5
                           "@reference -2147483648" + e +        // 6
                           "a sheet 32 32 32 16" + e +           //
                           "@referenceWidth 128" + e +           //
                           "@REFERENCEHEIGHT -64" + e +          // 9
                           "b sheet 64 32 64 32" + e,
                       end),
                  0);
        const struct {
            const char* name;
            Vector2 origin, size;
        } cases[] = {
            {"a", {0.5f, 0.5f}, {0.5f, 0.25f}},
            {"b", {0.5f, 0.5f}, {0.5f, 0.5f}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            KVR_Sprite* s = Sprite(c.name);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->m_texture_origin, c.origin);
            EXPECT_EQ(s->m_texture_size, c.size);
        }
        // Warnings only: no assertion.
        EXPECT_EQ(Messages().Problems(),
                  (Texts{
                      "Sprites\\t.spr: Line 3: @reference '-5' is not a reference size; ignored",
                      "Sprites\\t.spr: Line 4: @referenceWidth '-1' is not a reference size; ignored",
                      "Sprites\\t.spr: Line 5: @referenceHeight '-2147483648' is not a reference size; ignored",
                      "Sprites\\t.spr: Line 6: @reference '-2147483648' is not a reference size; ignored",
                      "Sprites\\t.spr: Line 9: @referenceHeight '-64' is not a reference size; ignored",
                  }));
    }
}

TEST_F(TableLinesTest, TheFontTableReadsItsLinesAsSpriteTablesDo)
{
    // Glyph "char": 8 x 16 texels of a 256 x 16 texture, two keys.
    WriteTexture("font", 256, 16);
    for (const LineEnd& end : kLineEnds) {
        SCOPED_TRACE(end.name);
        Messages().Clear();
        const std::string e = end.text;
        WriteText("Sprites/font.spr",
                  "sprite_table" + e + "@referenceHeight 16" + e + "@referenceHeight -16" + e + Remarks(e) +
                      "@animation glyphwidth" + e + "width 2 0 step" + e + "@keyframes" + e + "8" + e + "4" + e +
                      "char font 0 0 8 16 @anim glyphwidth" + e);
        KVR_Font font("font.spr", nullptr);
        ASSERT_NE(font.m_sprite, nullptr);
        EXPECT_EQ(SpriteNames(font.m_database), (Texts{"char", "kept"}));
        EXPECT_FLOAT_EQ(font.GetLineHeight(), 16.0f);
        EXPECT_EQ(Messages().Problems(),
                  Texts{"Sprites\\font.spr: Line 3: @referenceHeight '-16' is not a reference size; ignored"});
    }
}

TEST_F(TableLinesTest, OneLoadStopsReadingAtItsByteBudgetInsideAFile)
{
    // A remark of NUL bytes past the budget, then a sprite line: in the top file, in an
    // included one.
    const std::uintmax_t size = KVR_PARSER_MAX_BYTES + 4096;
    const std::string budget = BudgetWarning();
    {
        SCOPED_TRACE("top file, LF");
        WriteSparse("Sprites/big.spr", "sprite_table\nbefore sheet 0 0 16 16\n#", size, "\nafter sheet 0 0 16 16\n");
        EXPECT_EQ(LoadFile("big.spr"), 0);
        EXPECT_EQ(SpriteNames(), Texts{"before"});
        EXPECT_EQ(Messages().Problems(), Texts{"Sprites\\big.spr: Line 3: " + budget});
    }
    {
        SCOPED_TRACE("included file, CRLF");
        Forget();
        WriteSparse("Sprites/big.spr", "sprite_table\r\ninner sheet 0 0 16 16\r\n#", size,
                    "\r\nlost sheet 0 0 16 16\r\n");
        ASSERT_EQ(Load("first sheet 0 0 16 16\r\n@include big.spr\r\nafter sheet 0 0 16 16\r\n", kLineEnds[1]), 0);
        EXPECT_EQ(SpriteNames(), (Texts{"first", "inner"}));
        EXPECT_EQ(Messages().Problems(), Texts{"Sprites\\big.spr: Line 3: " + budget});
    }
    // The budget belongs to one load: the next starts again.
    Forget();
    ASSERT_EQ(Load("again sheet 0 0 16 16\n", kLineEnds[0]), 0);
    EXPECT_EQ(SpriteNames(), Texts{"again"});
    EXPECT_TRUE(Messages().Problems().empty());
}

}  // namespace
