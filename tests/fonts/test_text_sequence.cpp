// Text sequences: pages read from files (settings, page breaks, CRLF, includes, the page
// buffer's limit), their timing over engine ticks, stopping and restarting, and what a
// sequence without pages or font does.
#include <memory>
#include <string>

#include "Font3DSupport.h"

using namespace fonts_test;

namespace {

class TextSequenceTest : public Font3DLoadedTest {
protected:
    std::unique_ptr<KVR_TextSequence> Read(const std::string& text, const char* file = "pages.txt")
    {
        WriteText(file, text);
        return std::make_unique<KVR_TextSequence>(nullptr, font.get(), file);
    }

    static std::vector<const KVR_TextPage*> Pages(const KVR_TextSequence& s)
    {
        return std::vector<const KVR_TextPage*>(s.m_pages.begin(), s.m_pages.end());
    }

    // Sets the engine clock and runs one frame of the sequence.
    void Tick(KVR_TextSequence& s, f32 time)
    {
        engine->m_current_time = time;
        Drawn().clear();
        s.Update(placement);
    }

    Matrix34 placement = [] {
        Matrix34 m = g_matrix34_identity;
        m.SetTranslation(0.0f, 0.0f, 400.0f);
        return m;
    }();
};

TEST_F(TextSequenceTest, PagesCollectTextLinesWithTheSettingsInForceWhenTheyEnd)
{
    const std::string file = "First line\n"
                             "   Second line\n"
                             "# a remark\n"
                             "\n"
                             "Third line\n"
                             "@CLS\n"
                             "@colourful (1,0,0)\n"  // compared over "@colour" only
                             "@hold 0.5\n"
                             "@Scale (2,3,4)\n"
                             "Fourth\n"
                             "Fifth";
    auto seq = Read(file);
    EXPECT_TRUE(Messages().Problems().empty());
    const auto pages = Pages(*seq);
    ASSERT_EQ(pages.size(), 2u);  // the end of the file ends the second page
    EXPECT_STREQ(pages[0]->m_text, "First line\nSecond line\n\nThird line\n");
    EXPECT_EQ(pages[0]->m_colour, KVR_Colour::White);
    EXPECT_EQ(pages[0]->m_hold, 2.0f);
    EXPECT_EQ(pages[0]->m_scale, Vector3(1.0f, 1.0f, 1.0f));
    EXPECT_STREQ(pages[1]->m_text, "Fourth\nFifth");
    EXPECT_EQ(pages[1]->m_colour, KVR_Colour::Red);
    EXPECT_EQ(pages[1]->m_hold, 0.5f);
    EXPECT_EQ(pages[1]->m_scale, Vector3(2.0f, 3.0f, 4.0f));
    for (const KVR_TextPage* p : pages) EXPECT_EQ(p->m_font, font.get());
    EXPECT_EQ(seq->GetType(), KVR_ELEMENT_TEXT_SEQUENCE);
    EXPECT_STREQ(seq->m_name, "pages.txt");
    EXPECT_EQ(seq->m_current_page, seq->m_pages.begin());

    // The same file with CRLF line ends gives the same pages.
    std::string crlf;
    for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto fromCrlf = Read(crlf, "crlf.txt");
    const auto again = Pages(*fromCrlf);
    ASSERT_EQ(again.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_STREQ(again[i]->m_text, pages[i]->m_text);
        EXPECT_EQ(again[i]->m_colour, pages[i]->m_colour);
    }

    // An included file starts from the defaults and ends its own page; its settings stay
    // there. A file ending right after "@cls" ends with an empty page.
    WriteText("more.txt", "@hold 9\nIncluded\n");
    auto included = Read("@hold 4\nBefore\n@include more.txt\nAfter\n@cls\n", "outer.txt");
    const auto parts = Pages(*included);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_STREQ(parts[0]->m_text, "Included\n");
    EXPECT_EQ(parts[0]->m_hold, 9.0f);
    EXPECT_STREQ(parts[1]->m_text, "Before\nAfter\n");
    EXPECT_EQ(parts[1]->m_hold, 4.0f);
    EXPECT_STREQ(parts[2]->m_text, "");
}

TEST_F(TextSequenceTest, APageHoldsAtMost1999CharactersAndALongerTextGoesOnTheNext)
{
    // Seven lines of 250 characters and their line ends, then a line filling the page to
    // 1999 exactly or one past it.
    const std::string line(250, 'x');
    for (int extra = 0; extra < 2; ++extra) {
        SCOPED_TRACE(extra);
        std::string file;
        for (int i = 0; i < 7; ++i) file += line + "\n";
        const std::string last(1999 - 7 * 251 - 1 + extra, 'y');
        file += last + "\nz\n";
        auto seq = Read(file);
        const auto pages = Pages(*seq);
        if (extra == 0) {
            ASSERT_EQ(pages.size(), 2u);
            EXPECT_EQ(std::strlen(pages[0]->m_text), 1999u);
            EXPECT_STREQ(pages[1]->m_text, "z\n");
        } else {
            ASSERT_EQ(pages.size(), 2u);
            EXPECT_EQ(std::strlen(pages[0]->m_text), 7u * 251u);
            EXPECT_EQ(std::string(pages[1]->m_text), last + "\nz\n");
        }
    }
    EXPECT_TRUE(Messages().Problems().empty());

    // A line longer than a whole page (only a caller of ParseLine can give one) is cut.
    KVR_TextSequence seq(nullptr, font.get(), "nosuchfile.txt");
    Messages().Clear();
    KVR_TextSequence_Parser parser(&seq);
    std::string huge(3000, 'h');
    parser.ParseLine(huge.data());
    parser.FlushPage();
    ASSERT_EQ(seq.m_pages.size(), 1u);
    EXPECT_EQ(std::string(seq.m_pages.front()->m_text), std::string(1999, 'h'));
    EXPECT_TRUE(AnyContains(Messages().warnings, "too long"));
}

TEST_F(TextSequenceTest, LinesOfAnyLengthKeepEveryCharacterAndTheirLineEnds)
{
    // 254 characters and the line feed fit the line buffer exactly; longer lines come in
    // pieces, whose starts are text whatever they look like.
    const std::string fits(254, 'E');
    std::string long300(300, 'L');
    std::string pieces = std::string(254, 'a') + "   # not a remark" + std::string(237, 'b') + "@cls and @hold 0" +
        std::string(238, 'c') + "@include pages.txt";
    ASSERT_EQ(pieces.compare(508, 4, "@cls"), 0);
    ASSERT_EQ(pieces.compare(762, 8, "@include"), 0);
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[1] ? "CRLF" : "LF");
        const std::string e(end);
        auto seq = Read(fits + e + "next" + e + long300 + e + pieces + e + "@cls" + e + long300);
        const auto pages = Pages(*seq);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(std::string(pages[0]->m_text), fits + "\nnext\n" + long300 + "\n" + pieces + "\n");
        EXPECT_EQ(std::string(pages[1]->m_text), long300);  // the last line has no line end
        EXPECT_EQ(pages[0]->m_hold, 2.0f);
        EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
    }
}

TEST_F(TextSequenceTest, SettingsThatAreNotFiniteNumbersAreRefusedWithTheirLine)
{
    auto seq = Read("@hold 3\n@hold nan\n@hold inf\n@hold -1e999\n@scale (2,2,2)\n@scale (1,nan,1)\n"
                    "@scale (1e39,1,1)\nText\n");
    const auto pages = Pages(*seq);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->m_hold, 3.0f);
    EXPECT_EQ(pages[0]->m_scale, Vector3(2.0f, 2.0f, 2.0f));
    EXPECT_EQ(Messages().warnings,
              (std::vector<std::string>{
                  ".\\pages.txt: Line 2: @hold is not a finite number; ignored",
                  ".\\pages.txt: Line 3: @hold is not a finite number; ignored",
                  ".\\pages.txt: Line 4: @hold is not a finite number; ignored",
                  ".\\pages.txt: Line 6: @scale is not a finite number; ignored",
                  ".\\pages.txt: Line 7: @scale is not a finite number; ignored",
              }));
    // So the page leaves in its time: in after 1 s, held 3 s, gone 3 s later.
    Tick(*seq, 0.0f);
    Tick(*seq, 3.0f);
    ASSERT_EQ(seq->m_items.size(), 1u);
    Tick(*seq, 9.9f);
    EXPECT_EQ(seq->m_items.size(), 1u);
    Tick(*seq, 10.0f);
    EXPECT_TRUE(seq->m_items.empty());
}

TEST_F(TextSequenceTest, ARemarkLongerThanTheLineBufferStaysARemark)
{
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[1] ? "CRLF" : "LF");
        const std::string e(end);
        auto seq = Read("one" + e + "# " + std::string(253, 'r') + e + "two" + e + "   #" + std::string(600, 'i') + e +
                        "three" + e);
        const auto pages = Pages(*seq);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_STREQ(pages[0]->m_text, "one\ntwo\nthree\n");
        EXPECT_TRUE(Messages().Problems().empty());
    }
}

TEST_F(TextSequenceTest, HexNumbersReadAsAtofReadsThemAndThoseBeyondTheF32RangeAreRefused)
{
    auto seq = Read("@hold 0x1p2\n@scale (0x1p1,1,0x.8p1)\nA\n@cls\n@hold 0x1p200\n@scale (1,0x1p200,1)\nT\n");
    const auto pages = Pages(*seq);
    ASSERT_EQ(pages.size(), 2u);
    for (const KVR_TextPage* page : pages) {
        EXPECT_EQ(page->m_hold, 4.0f);
        EXPECT_EQ(page->m_scale, Vector3(2.0f, 1.0f, 1.0f));
    }
    EXPECT_EQ(Messages().warnings,
              (std::vector<std::string>{
                  ".\\pages.txt: Line 5: @hold is not a finite number; ignored",
                  ".\\pages.txt: Line 6: @scale is not a finite number; ignored",
              }));
}

TEST_F(TextSequenceTest, AFileThatIncludesItselfIsReadOnce)
{
    auto seq = Read("page\n@include x.txt\n@include x.txt\n@include x.txt\n", "x.txt");
    const auto pages = Pages(*seq);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_STREQ(pages[0]->m_text, "page\n");
    EXPECT_EQ(Messages().warnings,
              (std::vector<std::string>{
                  ".\\x.txt: Line 2: 'x.txt' not included: it is being read already\n",
                  ".\\x.txt: Line 3: 'x.txt' not included: it is being read already\n",
                  ".\\x.txt: Line 4: 'x.txt' not included: it is being read already\n",
              }));
}

TEST_F(TextSequenceTest, PagesFadeInHoldLeaveAndFollowEachOtherOverTheTicks)
{
    auto seq = Read("@hold 0.5\nA\n@cls\n@colour (1,0,0)\nT\n");
    ASSERT_EQ(seq->m_pages.size(), 2u);
    KVR_TextureMaterial* material = font->m_texture_material;
    engine->m_render_mode = 1;

    struct Step {
        f32 time;
        int items;
        f32 fade;           // of the page on screen
        f32 z;              // how far it has moved along +z
        const char* glyph;  // the glyph drawn
        KVR_Colour colour;
    };
    const KVR_Colour white = KVR_Colour::White, red = KVR_Colour::Red;
    const Step steps[] =
        {
            {0.0f, 0, 0, 0, nullptr, white},  // the first page is due in 3 seconds
            {2.75f, 0, 0, 0, nullptr, white},
            {3.0f, 1, 0.0f, 0, "65", white},  // appears, fading in over a second
            {3.5f, 1, 0.5f, 0, "65", white},
            {4.5f, 1, 1.0f, 0, "65", white},      // held for 0.5 seconds after the fade
            {5.0f, 1, 1.0f, 75.0f, "65", white},  // leaving at 150 per second
            {6.5f, 1, 1.0f, 300.0f, "65", white},
            {7.0f, 1, 0.5f, 375.0f, "65", white},  // fading out in the last second
            {7.5f, 0, 0, 0, nullptr, white},       // gone 4.5 seconds after it appeared
            {7.75f, 0, 0, 0, nullptr, white},      // the next page is due 3 seconds later
            {10.5f, 0, 0, 0, nullptr, white},
            {10.75f, 1, 0.0f, 0, "84", red},
            {15.25f, 0, 0, 0, nullptr, white},
            {15.5f, 0, 0, 0, nullptr, white},
            {18.5f, 1, 0.0f, 0, "65", white},  // the third page shown is the first again
        };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "time " << s.time);
        Tick(*seq, s.time);
        ASSERT_EQ(seq->m_items.size(), static_cast<size_t>(s.items));
        EXPECT_EQ(engine->m_render_mode, 1);  // as before the update
        EXPECT_FALSE(engine->m_instance_scaled);
        if (!s.glyph) {
            EXPECT_TRUE(Drawn().empty());
            continue;
        }
        const KVR_TextSequenceItem* item = seq->m_items.front();
        EXPECT_NEAR(item->m_fade, s.fade, 1e-5f);
        EXPECT_NEAR(material->m_opacity, s.fade, 1e-5f);
        EXPECT_NEAR(item->m_matrix.GetTranslation().z, 400.0f + s.z, 1e-3f);
        ASSERT_EQ(Drawn().size(), 1u);
        EXPECT_EQ(Drawn()[0].name, s.glyph);
        EXPECT_EQ(Drawn()[0].render_mode, 0);  // every face drawn
        EXPECT_TRUE(Drawn()[0].scaled);
        EXPECT_EQ(font->m_lighting_material->m_diffuse, s.colour);
    }
}

TEST_F(TextSequenceTest, AFontOrItsGlyphsDeletedUnderASequenceAreLetGoOfAndItsPagesDrawNothingQuietly)
{
    for (bool wholeFont : {true, false}) {
        SCOPED_TRACE(wholeFont ? "the font" : "its glyph database");
        if (!font) font = std::make_unique<KVR_Font3D>("glyphs", nullptr);
        auto seq = Read("A\n@cls\nT\n");
        Tick(*seq, 0.0f);
        Tick(*seq, 3.0f);
        ASSERT_EQ(Drawn().size(), 1u);  // the first page is on screen

        if (wholeFont) {
            font.reset();
            EXPECT_EQ(seq->m_font, nullptr);
            for (const KVR_TextPage* page : seq->m_pages) EXPECT_EQ(page->m_font, nullptr);
        } else {
            delete font->m_database;
            EXPECT_EQ(seq->m_font, font.get());
        }
        // The page on screen goes on, and the next follows, with nothing to draw them with.
        Messages().Clear();
        int shown = 0;
        size_t before = seq->m_items.size();
        for (f32 time = 3.25f; time <= 20.0f; time += 0.25f) {
            SCOPED_TRACE(testing::Message() << "time " << time);
            Tick(*seq, time);
            EXPECT_TRUE(Drawn().empty());
            if (seq->m_items.size() > before) ++shown;
            before = seq->m_items.size();
        }
        EXPECT_GE(shown, 1);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    }
}

TEST_F(TextSequenceTest, StoppingFreezesThePageAndRestartingShowsTheNextAtOnce)
{
    auto seq = Read("@scale (2,2,2)\nA\n@cls\nT\n");
    Tick(*seq, 0.0f);
    Tick(*seq, 3.0f);
    Tick(*seq, 8.0f);  // the first page leaving: 2 seconds into the 3
    ASSERT_EQ(seq->m_items.size(), 1u);
    const f32 z = seq->m_items.front()->m_matrix.GetTranslation().z;
    EXPECT_NEAR(z, 400.0f + 150.0f * 2.0f, 1e-3f);

    seq->SetStopped(true);
    for (f32 t : {9.0f, 20.0f, 40.0f}) {
        Tick(*seq, t);
        ASSERT_EQ(seq->m_items.size(), 1u);  // neither moves nor ends; still drawn
        EXPECT_EQ(seq->m_items.front()->m_matrix.GetTranslation().z, z);
        ASSERT_EQ(Drawn().size(), 1u);
        EXPECT_EQ(Drawn()[0].scale, Vector3(2.0f, 2.0f, 2.0f));
    }
    // Going on clears the screen; the next page follows the usual wait.
    seq->SetStopped(false);
    EXPECT_TRUE(seq->m_items.empty());
    EXPECT_EQ(seq->m_next_page_time, -1.0f);
    Tick(*seq, 41.0f);
    EXPECT_TRUE(seq->m_items.empty());
    Tick(*seq, 44.0f);
    ASSERT_EQ(seq->m_items.size(), 1u);
    EXPECT_EQ(Drawn().at(0).name, "84");

    // Restart: the page on screen goes and the next one appears at the next update.
    Tick(*seq, 45.0f);
    seq->Restart();
    EXPECT_TRUE(seq->m_items.empty());
    Tick(*seq, 45.0f);
    ASSERT_EQ(seq->m_items.size(), 1u);
    EXPECT_EQ(Drawn().at(0).name, "65");
}

TEST_F(TextSequenceTest, AnInstanceDrawsItsAttachedSequenceAtItsPlacement)
{
    auto seq = Read("T\n");
    KVR_Instance instance(0.0f);
    instance.AttachTextSequence(seq.get());
    instance.m_render_mode = 1;
    instance.SetPosition(Vector3(10.0f, 20.0f, 300.0f));
    for (f32 t : {0.0f, 3.0f}) {
        engine->m_current_time = t;
        Drawn().clear();
        instance.Render(camera);
    }
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].name, "84");
    EXPECT_EQ(seq->m_items.front()->m_start_translation, Vector3(10.0f, 20.0f, 300.0f));
    // Without a model to draw the instance leaves its own render mode set.
    EXPECT_EQ(engine->m_render_mode, 1);
}

TEST_F(TextSequenceTest, PageTextIsDrawnAsItIsNeverAsAFormat)
{
    auto seq = Read("%s%n%\n");
    Tick(*seq, 0.0f);
    Tick(*seq, 3.0f);
    std::vector<std::string> names;
    for (const DrawnGlyph& g : Drawn()) names.push_back(g.name);
    EXPECT_EQ(names, (std::vector<std::string>{"37", "115", "37", "37"}));  // 'n' has no glyph
}

TEST_F(TextSequenceTest, WithoutPagesOrFontNothingIsShown)
{
    KVR_Database* db = new KVR_Database("holder");
    new KVR_Node(db, nullptr, "kept", false);
    const std::vector<u32> counts(std::begin(db->m_list_counts), std::end(db->m_list_counts));

    auto none = std::make_unique<KVR_TextSequence>(db, font.get(), "nosuchfile.txt");
    EXPECT_TRUE(AnyContains(Messages().warnings, "File not found"));
    EXPECT_TRUE(none->m_pages.empty());
    EXPECT_EQ(none->m_database, nullptr);  // in no list of db
    EXPECT_EQ(db->FindElement("nosuchfile.txt", KVR_LIST_SPARE), nullptr);
    for (f32 t = 0.0f; t < 20.0f; t += 0.5f) {
        Tick(*none, t);
        EXPECT_TRUE(none->m_items.empty());
        EXPECT_TRUE(Drawn().empty());
    }
    none->Restart();
    Tick(*none, 20.0f);
    EXPECT_TRUE(none->m_items.empty());
    none.reset();
    // Its destruction left the database as it was.
    EXPECT_EQ(std::vector<u32>(std::begin(db->m_list_counts), std::end(db->m_list_counts)), counts);
    EXPECT_NE(db->FindElement("kept", KVR_LIST_NODES), nullptr);

    // Without a font: asserted, and its pages are shown as nothing.
    WriteText("pages.txt", "A\n");
    Messages().Clear();
    KVR_TextSequence fontless(db, nullptr, "pages.txt");
    EXPECT_TRUE(AssertionReported());
    ASSERT_EQ(fontless.m_pages.size(), 1u);
    Tick(fontless, 0.0f);
    Tick(fontless, 3.0f);
    EXPECT_EQ(fontless.m_items.size(), 1u);
    EXPECT_TRUE(Drawn().empty());
}

}  // namespace
