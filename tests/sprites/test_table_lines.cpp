// Sprite tables read line by line: reference sizes that are no sizes.
#include <algorithm>
#include <string>

#include "SpritesSupport.h"

using namespace sprites_test;

namespace {

using Texts = std::vector<std::string>;

// The line ends a table is written with.
struct LineEnd {
    const char* name;
    const char* text;
};
constexpr LineEnd kLineEnds[] = {{"LF", "\n"}, {"CRLF", "\r\n"}};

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

}  // namespace
