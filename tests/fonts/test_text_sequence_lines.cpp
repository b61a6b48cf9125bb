// Text-sequence files read line by line: remarks and leading white space longer than the
// line buffer, carriage returns at every position of a line, and the byte budget of one
// load inside a file.
#include <cstdint>
#include <memory>
#include <string>

#include "Font3DSupport.h"
#include "support/TextFileSupport.h"

using namespace fonts_test;
using namespace kvr_test;

namespace {

using Texts = std::vector<std::string>;

class TextSequenceLinesTest : public Font3DLoadedTest {
protected:
    // The page texts of the sequence read from file, written with text first.
    Texts Read(const std::string& text, const char* file = "pages.txt")
    {
        WriteText(file, text);
        return Pages(file);
    }
    Texts Pages(const char* file)
    {
        KVR_TextSequence sequence(nullptr, font.get(), file);
        Texts pages;
        for (const KVR_TextPage* page : sequence.m_pages) pages.emplace_back(page->m_text ? page->m_text : "");
        return pages;
    }
};

TEST_F(TextSequenceLinesTest, RemarksStayRemarksWhateverWhiteSpaceComesFirstAndWhereverTheirCrFalls)
{
    for (const LineEnd& end : kLineEnds) {
        SCOPED_TRACE(end.name);
        Messages().Clear();
        const std::string e = end.text;
        std::string tabsAndBlanks;
        for (int i = 0; i < 150; ++i) tabsAndBlanks += "\t ";
        const Texts pages = Read("one" + e +                                          //
                                 std::string(300, ' ') + "# remark" + e +             //
                                 std::string(300, '\t') + "# remark" + e +            //
                                 tabsAndBlanks + "#" + std::string(600, 'r') + e +    //
                                 std::string(254, ' ') + "#" + e +                    //
                                 "#" + std::string(99, 'x') + "\rjunk line" + e +     // CR at character 101
                                 "#" + std::string(252, 'x') + "\rjunk line" + e +    // 254
                                 "#" + std::string(253, 'x') + "\rjunk line" + e +    // 255
                                 "  #" + std::string(300, 'x') + "\rjunk line" + e +  //
                                 "two" + e);
        EXPECT_EQ(pages, Texts{"one\ntwo\n"});
        EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
    }
}

TEST_F(TextSequenceLinesTest, ALoneCrIsKeptOnThePageAtEveryPositionOfItsLine)
{
    for (const LineEnd& end : kLineEnds) {
        for (const size_t at : {100, 253, 254, 255, 256, 300, 509, 510}) {
            SCOPED_TRACE(testing::Message() << end.name << " CR at " << at);
            const std::string line = std::string(at - 1, 'x') + "\ry";
            EXPECT_EQ(Read(line + end.text + "z" + end.text), Texts{line + "\nz\n"});
        }
    }
    EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
}

TEST_F(TextSequenceLinesTest, LeadingWhiteSpaceIsPassedOverHoweverLong)
{
    for (const LineEnd& end : kLineEnds) {
        SCOPED_TRACE(end.name);
        const std::string e = end.text;
        // Text, a keyword and a blank line, each after more white space than the buffer holds.
        EXPECT_EQ(Read("one" + e + std::string(300, ' ') + "text" + e + std::string(300, '\t') + "@cls" + e + "two" +
                       e + std::string(300, ' ') + e + " \t" + std::string(600, ' ') + "three" + e),
                  (Texts{"one\ntext\n", "two\n\nthree\n"}));
    }
    EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
}

TEST_F(TextSequenceLinesTest, OneLoadStopsReadingAtItsByteBudgetInsideAFile)
{
    // A remark of NUL bytes past the budget, then a text line: in the file read, in an
    // included one. Each file's pages end with it.
    const std::uintmax_t size = KVR_PARSER_MAX_BYTES + 4096;
    const std::string budget = BudgetWarning();
    {
        SCOPED_TRACE("top file, CRLF");
        WriteSparse("pages.txt", "one\r\n#", size, "\r\ntwo\r\n");
        EXPECT_EQ(Pages("pages.txt"), Texts{"one\n"});
        EXPECT_EQ(Messages().Problems(), Texts{".\\pages.txt: Line 2: " + budget});
    }
    {
        SCOPED_TRACE("included file, LF");
        Messages().Clear();
        WriteSparse("big.txt", "in\n#", size, "\nlost\n");
        EXPECT_EQ(Read("one\n@include big.txt\ntwo\n"), (Texts{"in\n", "one\n"}));
        EXPECT_EQ(Messages().Problems(), Texts{".\\big.txt: Line 2: " + budget});
    }
}

}  // namespace
