// The text-file parser: lines, comments, tokens, numbers, headers, folders and includes.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "SpritesSupport.h"

using namespace sprites_test;

namespace {

using TextParserTest = SpritesTest;
using Tokens = std::vector<std::string>;

// Runs one table of lines twice, once per line end, against the same expected tokens. The parser
// stores what it sees in a log that the test owns, so the checks can be made after Load has
// returned. The log is declared before the parser and therefore outlives it.
TEST_F(TextParserTest, LinesAndTokensReadAlikeWithLfAndCrlfLineEnds)
{
    struct Case {
        const char* line;
        Tokens tokens;
    };
    // A separator right after a token belongs to that token, and a further '=' stands for an empty
    // one. In "a = b" the blank ends "a", the '=' then gives "", and the blank before "b" is
    // skipped. "a==b" comes out the same. Blanks in a row give no empty tokens, and brackets hold
    // a vector together because a comma does not separate. A '#' behind other text starts no
    // remark.
    const std::vector<Case> cases = {
        {"a=b", {"a", "b"}},
        {"a = b", {"a", "", "b"}},
        {"a==b", {"a", "", "b"}},
        {"key value", {"key", "value"}},
        {"  indented\tvalue  ", {"indented", "value"}},
        {"(0.5,1,0) next", {"(0.5,1,0)", "next"}},
        {"value # remark", {"value", "#", "remark"}},
        {"", {}},
        {"   ", {}},
    };
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
        std::string text = std::string("# a remark") + end + "   # an indented remark" + end;
        for (const Case& c : cases) text += std::string(c.line) + end;
        // A file may end without a line break, and its last line must still be handed over whole.
        text += "last line";  // no line break
        WriteText("Tables/t.txt", text);

        RecordingParser::Log log;
        RecordingParser parser(log);
        ASSERT_EQ(parser.Load(nullptr, "t.txt"), 0);
        // The one extra entry is the last line. The two remarks add none, while the empty and the
        // blank line do count: they reach the parser with no tokens.
        ASSERT_EQ(log.tokens.size(), cases.size() + 1);
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].line);
            EXPECT_EQ(log.tokens[i], cases[i].tokens);
            EXPECT_EQ(log.lines[i].find('\r'), std::string::npos);
        }
        EXPECT_EQ(log.lines.back(), "last line");
        EXPECT_EQ(log.tokens.back(), (Tokens{"last", "line"}));
        EXPECT_EQ(log.end_of_file_calls, 1);
        EXPECT_EQ(parser.m_stream.m_file, nullptr);
        EXPECT_TRUE(Warnings().empty());
    }
}

TEST_F(TextParserTest, ACommentAsTheLastLineWithoutLineBreakNeverReachesTheParser)
{
    // The closing remark is indented and has no line feed, so the end of the file comes while the
    // parser is still inside it. The line before it keeps its own line feed in the log.
    WriteText("Tables/c.txt", "one\n  # closing remark");
    RecordingParser::Log log;
    RecordingParser parser(log);
    EXPECT_EQ(parser.Load(nullptr, "c.txt"), 0);
    EXPECT_EQ(log.lines, (Tokens{"one\n"}));
}

TEST_F(TextParserTest, OverlongLinesAreCutAndTheirRestIsNotReadAsALine)
{
    // 254 characters is the longest line that is read whole. The line break is not counted, so the
    // same text also fits when it ends in CRLF.
    const std::string fits(254, 'f');
    // The part past the limit is made of words that would give tokens of their own if it were
    // taken for a line. The text is used twice: once with a line after it, once as the end of the
    // file without a line break.
    const std::string longLine = std::string(254, 'x') + "tail=1 more";
    WriteText("Tables/l.txt", fits + "\n" + fits + "\r\n" + longLine + "\nnext\n" + longLine);
    RecordingParser::Log log;
    RecordingParser parser(log);
    EXPECT_EQ(parser.Load(nullptr, "l.txt"), 0);
    // Five lines in the file give five in the log: two that fit, one cut, "next" and one cut. A
    // rest read as a line would make it more, and would also shift the line number in the second
    // warning, which has to be 5.
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.tokens[0], Tokens{fits});
    EXPECT_EQ(log.tokens[1], Tokens{fits});
    EXPECT_EQ(log.tokens[2], Tokens{std::string(254, 'x')});
    EXPECT_EQ(log.lines[3], "next\n");
    EXPECT_EQ(log.tokens[4], Tokens{std::string(254, 'x')});
    ASSERT_EQ(Warnings().size(), 2u);
    EXPECT_TRUE(AnyContains(Warnings(), "Line 3 is longer than 254 characters"));
    EXPECT_TRUE(AnyContains(Warnings(), "Line 5 is longer"));

    // A NUL byte ends what the parser sees of its line, not the line.
    Messages().Clear();
    // The length must be given, since a string built from the bare literal would stop at the NUL.
    // The nine bytes are 'a', NUL, 'b', a line feed and "next" with its line feed. The first line
    // arrives as "a" without a line feed, because that stands behind the NUL.
    WriteText("Tables/z.txt", std::string("a\0b\nnext\n", 9));
    RecordingParser::Log zero;
    RecordingParser p(zero);
    EXPECT_EQ(p.Load(nullptr, "z.txt"), 0);
    EXPECT_EQ(zero.lines, (Tokens{"a", "next\n"}));
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(TextParserTest, RemarksOfAnyLengthAreSkippedWholeWithoutAWarning)
{
    // Remarks that fill the line buffer exactly, pass it by one or by several buffers, are
    // indented, end in CRLF or end the file; also when long lines are split.
    const std::string text = "one\n# " + std::string(252, 'f') + "\n# " + std::string(253, 'r') + "\n  #" +
        std::string(600, 'i') + "\r\ntwo\n#" + std::string(300, 'z');
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "cut");
        Messages().Clear();
        WriteText("Tables/r.txt", text);
        RecordingParser::Log log;
        RecordingParser parser(log);
        // With splitting on, the later pieces of a long remark carry no '#' of their own. They
        // must still count as remark, so both settings have to give the same two lines and no
        // warning.
        parser.m_split_long_lines = split;
        EXPECT_EQ(parser.Load(nullptr, "r.txt"), 0);
        EXPECT_EQ(log.lines, (Tokens{"one\n", "two\n"}));
        EXPECT_TRUE(Warnings().empty()) << ::testing::PrintToString(Warnings());
    }
}

TEST(TextParserNumbers, IntegersAndFloatsReadTheSameInEveryLocaleAndClamp)
{
    // Leading blanks and a sign are accepted, reading stops at the first character that is no
    // digit, and text without digits gives 0. Out of range values stop at the nearest limit
    // instead of wrapping: 2147483648 is one past INT_MAX and gives INT_MAX, and -2147483649 gives
    // INT_MIN.
    const struct {
        const char* text;
        int value;
    } ints[] = {
        {"12", 12},
        {"-7", -7},
        {"+1", 1},
        {"  42", 42},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const auto& c : ints) EXPECT_EQ(KVR_ParseInt(c.text), c.value) << c.text;

    // The third value is how many characters the number takes up. "0,5" uses one, as a comma is no
    // decimal point, and "7)" leaves the bracket to the caller. "1e-999" is too small for a double
    // and becomes 0, yet all six characters are used.
    const struct {
        const char* text;
        double value;
        size_t used;
    } floats[] = {
        {"1.5", 1.5, 3}, {"-2e3", -2000.0, 4}, {"+0.25", 0.25, 5}, {".5", 0.5, 2},     {"0,5", 0.0, 1},
        {"abc", 0.0, 0}, {"", 0.0, 0},         {"7)", 7.0, 1},     {"1e-999", 0.0, 6},
    };
    for (const auto& c : floats) {
        const char* end = nullptr;
        EXPECT_EQ(KVR_ParseDouble(c.text, &end), c.value) << c.text;
        // For text that is no number the end pointer has to stay at the start, giving 0. A caller
        // can tell "abc" from a real zero only by this.
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    }
    // The end pointer can be left out. Values too large for a double become infinity with their
    // sign, not the largest finite number.
    EXPECT_EQ(KVR_ParseDouble("1e999"), HUGE_VAL);
    EXPECT_EQ(KVR_ParseDouble("-1e999"), -HUGE_VAL);
}

TEST(TextParserNumbers, HexFloatsReadAsAtofReadsThem)
{
    // The exponent is a power of two: "-0x1.8p1" is -(1.5 * 2) = -3. A 'p' without digits is not
    // part of the number, so "0x1p" uses three characters and gives 1. When no hex digit follows
    // the "0x", only the leading "0" counts as read: one character, value 0.
    const struct {
        const char* text;
        double value;
        size_t used;
    } floats[] = {
        {"0x1p2", 4.0, 5},   {"-0x1.8p1", -3.0, 8}, {"+0x1p2", 4.0, 6},       {"0X1P-1", 0.5, 6},
        {"0x10", 16.0, 4},   {"0x1e", 30.0, 4},     {"0x.8p1", 1.0, 6},       {"0x1p", 1.0, 3},
        {"0x1P+3,", 8.0, 6}, {"0x1p2)", 4.0, 5},    {"0x", 0.0, 1},           {"0xg", 0.0, 1},
        {"0x.p1", 0.0, 1},   {"0x-1p2", 0.0, 1},    {"0x1ep-99999", 0.0, 11},  // 'e' is a digit here, not an exponent
    };
    for (const auto& c : floats) {
        const char* end = nullptr;
        EXPECT_EQ(KVR_ParseDouble(c.text, &end), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    }
    // A comparison cannot check this, because -0.0 == 0.0 holds; only the sign bit shows that the
    // minus was kept.
    EXPECT_TRUE(std::signbit(KVR_ParseDouble("-0x0")));
    // Beyond the f32 range, within the double range.
    EXPECT_EQ(KVR_ParseDouble("0x1p200"), std::ldexp(1.0, 200));
    EXPECT_EQ(KVR_ParseDouble("0x1p99999"), HUGE_VAL);
    EXPECT_EQ(KVR_ParseDouble("-0x1p99999"), -HUGE_VAL);
}

// Collects the values by type in the order of their lines. The test hands its address to the
// parser as the context pointer, so it must live until Load has returned.
struct ValueResults {
    std::vector<Vector2> v2;
    std::vector<Vector3> v3;
    std::vector<KVR_Colour> colours;
    std::vector<int> ints;
    std::vector<int> hexes;
};

// Called for each line with the parser standing at its start. The first token names the kind, and
// the call chosen by it takes the token that follows. The line itself is not needed, since the
// tokens come from the parser.
void ReadValues(KVR_TextFileParser& p, char*, void* context)
{
    auto* r = static_cast<ValueResults*>(context);
    const std::string kind = p.NextToken();
    if (kind == "v2") r->v2.push_back(p.NextVector2());
    if (kind == "v3") r->v3.push_back(p.NextVector3());
    if (kind == "colour") r->colours.push_back(p.NextColour());
    if (kind == "int") r->ints.push_back(p.NextInt());
    if (kind == "hex") r->hexes.push_back(p.NextHex());
}

TEST_F(TextParserTest, VectorAndColourTokensThatDoNotMatchGiveZerosOrWhite)
{
    WriteText("Tables/v.txt",
              "v2 (1.5,-2)\nv2 bad\nv2 (1)\nv2 (1,x)\n"
              "v3 (1,2,3)\nv3 (1,2)\nv3\n"
              "colour (0.5,1,0)\ncolour (1,1,1)\ncolour (0,0,0)\ncolour (2,0,0)\ncolour (1,x,0)\ncolour (-0.1,0,0)\n"
              "int 2147483648\nhex ff\nhex 0x10\nhex zz\n");
    ValueResults r;
    FunctionParser parser(ReadValues, &r);
    ASSERT_EQ(parser.Load(nullptr, "v.txt"), 0);
    // Each bad vector still adds a result, so the positions match the lines: of the four v2 lines
    // only the first is valid. One number out of two, or a letter in place of one, makes the whole
    // vector zero; "(1,x)" does not keep its 1.
    EXPECT_EQ(r.v2, (std::vector<Vector2>{{1.5f, -2.0f}, {0, 0}, {0, 0}, {0, 0}}));
    EXPECT_EQ(r.v3, (std::vector<Vector3>{{1, 2, 3}, {0, 0, 0}, {0, 0, 0}}));
    // The last three are the fallback, white. They stand for a component above 1, one that is no
    // number and one below 0, so the valid range is 0 to 1 with both ends included.
    const std::vector<KVR_Colour> colours = {{0.5f, 1, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    EXPECT_EQ(r.colours, colours);
    for (const KVR_Colour& c : r.colours) EXPECT_EQ(c.m_palette_index, KVR_PALETTE_INDEX_UNSET);
    EXPECT_EQ(r.ints, std::vector<int>{INT_MAX});
    EXPECT_EQ(r.hexes, (std::vector<int>{255, 16, 0}));
    // One warning for each of the three bad colours. Bad vectors, the clamped integer and the
    // unreadable hex number give their fallback silently.
    ASSERT_EQ(Warnings().size(), 3u);
    for (const std::string& w : Warnings()) EXPECT_EQ(w, "Tables\\v.txt: Invalid colour");
}

TEST_F(TextParserTest, HeadersMissingFilesAndFolders)
{
    struct Case {
        const char* first;
        const char* header;
        int result;
        bool warned;
    };
    // The header is compared as a prefix and with case: "sprite_tables v2" and "fonts" pass,
    // "Sprite_table" and the shorter "sprite_tabl" do not. Remarks and indentation before it are
    // skipped. An empty file fails without a warning, and an empty header accepts whatever comes
    // first.
    const Case cases[] = {
        {"sprite_table\n", "sprite_table", 0, false},
        {"sprite_tables v2\n", "sprite_table", 0, false},
        {"# remark\n  sprite_table\n", "sprite_table", 0, false},
        {"sprite_table\r\n", "sprite_table", 0, false},
        {"Sprite_table\n", "sprite_table", 1, true},
        {"sprite_tabl\n", "sprite_table", 1, true},
        {"fonts\n", "font", 0, false},
        {"", "sprite_table", 1, false},
        {"anything\n", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Messages().Clear();
        // An empty first text has to give a file of no bytes. Adding the body line would turn it
        // into a file with a wrong header, which is warned about.
        WriteText("Tables/h.txt", *c.first ? std::string(c.first) + "body\n" : std::string());
        RecordingParser::Log log;
        RecordingParser parser(log, "Tables", c.header);
        EXPECT_EQ(parser.Load(nullptr, "h.txt"), c.result);
        EXPECT_EQ(parser.m_stream.m_file, nullptr);  // closed, also after a failure
        if (c.warned) {
            EXPECT_EQ(Warnings(), Tokens{"Tables\\h.txt: Invalid text file.\n"});
        } else {
            EXPECT_TRUE(Warnings().empty());
        }
        // The body line reaches the parser only when the header was accepted.
        EXPECT_EQ(log.lines.empty(), c.result != 0);
    }

    Messages().Clear();
    // Cleared so that the check at the end of the test finds the load of the absent file as the
    // first entry, although other loads have followed by then.
    Progress().clear();
    RecordingParser::Log log;
    RecordingParser parser(log);
    EXPECT_EQ(parser.Load(nullptr, "absent.txt"), 1);
    EXPECT_EQ(Warnings(), Tokens{"Tables\\absent.txt: File not found\n"});

    // A name holding a separator (either kind) is used as it is, not looked up in the folder.
    WriteText("Elsewhere/e.txt", "here\n");
    // This folder lies beside "Tables", so looking the names up in the parser's folder would fail.
    // The three spellings also show that a backslash works as a separator and that case makes no
    // difference.
    for (const char* name : {"Elsewhere/e.txt", "Elsewhere\\e.txt", "elsewhere\\E.TXT"}) {
        RecordingParser::Log l;
        RecordingParser p(l);
        EXPECT_EQ(p.Load(nullptr, name), 0) << name;
        EXPECT_EQ(l.lines, Tokens{"here\n"});
    }

    // A path that does not fit the path buffer is refused.
    Messages().Clear();
    // The name alone is as long as the buffer, so the closing NUL would not fit even without the
    // folder in front. The parser used here has failed a load before and must still work.
    const std::string longName(KVR_PARSER_PATH_SIZE, 'n');
    EXPECT_EQ(parser.Load(nullptr, longName.c_str()), 1);
    EXPECT_EQ(Warnings().size(), 1u);
    EXPECT_TRUE(AnyContains(Warnings(), "File name too long"));
    EXPECT_EQ(Progress().front(), "Loading file: absent.txt");
}

TEST_F(TextParserTest, IncludesReadFromTheFolderInAnyCaseAndWithCrlfNames)
{
    WriteText("Tables/main.txt",
              "before\r\n@include inc.txt\r\n@INCLUDE   second.txt  \r\n@include\r\n"
              "@include missing.txt\r\nafter\r\n");
    WriteText("Tables/inc.txt", "from inc\n");
    WriteText("Tables/second.txt", "from second\n");
    RecordingParser::Log log;
    RecordingParser parser(log);
    EXPECT_EQ(parser.Load(nullptr, "main.txt"), 0);
    // Included lines come in place of their include line. The bare @include and the missing file
    // add nothing and do not stop the lines after them.
    EXPECT_EQ(log.lines, (Tokens{"before\n", "from inc\n", "from second\n", "after\n"}));
    EXPECT_EQ(log.end_of_file_calls, 3);  // main, inc, second; the missing file none
    // The missing file has its clone too, as it is found missing only when the clone tries to load
    // it. An @include without a name is turned down before one is made.
    EXPECT_EQ(log.clones, 3);
    EXPECT_EQ(log.destroyed, 3);  // every clone is deleted as what it is
    ASSERT_EQ(Warnings().size(), 2u);
    EXPECT_TRUE(AnyContains(Warnings(), "Tables\\main.txt: Line 4: @include without a file name"));
    EXPECT_EQ(Warnings()[1], "Tables\\missing.txt: File not found\n");
    EXPECT_EQ(Progress(),
              (Tokens{"Loading file: main.txt", "Loading file: inc.txt", "Loading file: second.txt",
                      "Loading file: missing.txt"}));
}

TEST_F(TextParserTest, IncludesNestAtMostSixteenDeep)
{
    // A chain of twenty files, each including the next.
    for (int i = 0; i < 20; ++i)
        WriteText("Tables/n" + std::to_string(i) + ".txt",
                  "line " + std::to_string(i) + "\n@include n" + std::to_string(i + 1) + ".txt\n");
    RecordingParser::Log log;
    RecordingParser parser(log);
    EXPECT_EQ(parser.Load(nullptr, "n0.txt"), 0);
    // n0 is read by the parser itself at depth 0, and n1 to n16 by one clone each: sixteen clones,
    // seventeen lines. The include in n16 is refused before a clone is made for n17.
    EXPECT_EQ(log.clones, KVR_PARSER_MAX_INCLUDE_DEPTH);
    ASSERT_EQ(log.lines.size(), static_cast<size_t>(KVR_PARSER_MAX_INCLUDE_DEPTH + 1));
    EXPECT_EQ(log.lines.back(), "line 16\n");
    EXPECT_EQ(Warnings(),
              (Tokens{"Tables\\n16.txt: Line 2: 'n17.txt' not included: includes nest more than 16 "
                      "deep\n"}));
}

TEST_F(TextParserTest, AFileBeingReadIsNotIncludedAgainWhateverItsSpelling)
{
    // The third spelling holds a separator, so it is taken as a path instead of being looked up in
    // the folder. It still has to be recognised as the file being read.
    WriteText("Tables/self.txt", "line\n@include self.txt\n@include SELF.TXT\n@include tables/self.txt\nafter\n");
    RecordingParser::Log log;
    RecordingParser parser(log);
    EXPECT_EQ(parser.Load(nullptr, "self.txt"), 0);
    EXPECT_EQ(log.lines, (Tokens{"line\n", "after\n"}));
    EXPECT_EQ(log.end_of_file_calls, 1);
    // Unlike an include that nests too deep, a repeated one is refused after its clone exists, so
    // each of the three attempts makes a clone and must delete it. None of them reaches an end of
    // file, which leaves that count at 1.
    EXPECT_EQ(log.clones, 3);
    EXPECT_EQ(log.destroyed, 3);
    EXPECT_EQ(Warnings(),
              (Tokens{"Tables\\self.txt: Line 2: 'self.txt' not included: it is being read already\n",
                      "Tables\\self.txt: Line 3: 'SELF.TXT' not included: it is being read already\n",
                      "Tables\\self.txt: Line 4: 'tables/self.txt' not included: it is being read "
                      "already\n"}));

    // Through a chain of two files; a file that is no longer being read is read again.
    Messages().Clear();
    WriteText("Tables/a.txt", "@include b.txt\n@include b.txt\n");
    WriteText("Tables/b.txt", "from b\n@include a.txt\n");
    RecordingParser::Log chain;
    RecordingParser p(chain);
    EXPECT_EQ(p.Load(nullptr, "a.txt"), 0);
    // The second include of b is allowed because its first reading has ended by then. Each time b
    // asks for a, which is still open, and is refused.
    EXPECT_EQ(chain.lines, (Tokens{"from b\n", "from b\n"}));
    EXPECT_EQ(Warnings(),
              (Tokens{"Tables\\b.txt: Line 2: 'a.txt' not included: it is being read already\n",
                      "Tables\\b.txt: Line 2: 'a.txt' not included: it is being read already\n"}));
    // The record of the files being read went with the load: the same parser reads a
    // from b now, and b is the one not read again.
    Messages().Clear();
    EXPECT_EQ(p.Load(nullptr, "b.txt"), 0);
    // The log goes on from the load before: two lines from then and one "from b" now.
    EXPECT_EQ(chain.lines.size(), 3u);
    EXPECT_EQ(Warnings(),
              (Tokens{"Tables\\a.txt: Line 1: 'b.txt' not included: it is being read already\n",
                      "Tables\\a.txt: Line 2: 'b.txt' not included: it is being read already\n"}));
}

TEST_F(TextParserTest, OneLoadReadsAtMostAFixedNumberOfFilesHoweverTheyIncludeEachOther)
{
    // Seven files, each including the next three times: 1093 files' worth of reads.
    for (int i = 0; i < 7; ++i) {
        std::string text = "file " + std::to_string(i) + "\n";
        // The last file includes nothing, so the total is 1 + 3 + 9 + 27 + 81 + 243 + 729 = 1093.
        // The chain is only six includes deep, which keeps the depth limit out of play.
        for (int k = 0; k < 3 && i < 6; ++k) text += "@include f" + std::to_string(i + 1) + ".txt\n";
        WriteText("Tables/f" + std::to_string(i) + ".txt", text);
    }
    RecordingParser::Log log;
    RecordingParser parser(log);
    EXPECT_EQ(parser.Load(nullptr, "f0.txt"), 0);
    // Every file has one line of its own, so the lines count the files read. The top file counts
    // towards the limit but needs no clone, hence one clone fewer.
    EXPECT_EQ(log.lines.size(), static_cast<size_t>(KVR_PARSER_MAX_FILES));
    EXPECT_EQ(log.end_of_file_calls, KVR_PARSER_MAX_FILES);
    EXPECT_EQ(log.clones, KVR_PARSER_MAX_FILES - 1);
    // Many include lines are still to come when the limit is reached, but it is reported just
    // once.
    ASSERT_EQ(Warnings().size(), 1u);
    EXPECT_TRUE(AnyContains(Warnings(), "not included: 256 files read already; no more are included"));

    // The count belongs to one load: the next starts again.
    Messages().Clear();
    RecordingParser::Log again;
    RecordingParser second(again);
    EXPECT_EQ(second.Load(nullptr, "f5.txt"), 0);
    // f5 gives one line and its three includes of f6 one each.
    EXPECT_EQ(again.lines.size(), 4u);
    EXPECT_TRUE(Warnings().empty());
}

// What a load run in a child process gave.
struct ChildLoad {
    bool returned = false;  // within the bound
    int result = -1;
    Tokens lines;  // the first few handed to the parser
    Tokens warnings;
};

// Keeps four lines at most, so that a file without end cannot fill the child's memory or make its
// answer huge.
void KeepFirstLines(KVR_TextFileParser&, char* line, void* context)
{
    auto* lines = static_cast<Tokens*>(context);
    if (lines->size() < 4) lines->emplace_back(line);
}

// Loads file in a child process, so that a load that never returns fails the test instead
// of hanging it: the child is stopped after a bound of a few seconds.
ChildLoad LoadInChild(const std::string& file, bool split)
{
    ChildLoad outcome;
    int channel[2];
    if (pipe(channel) != 0) return outcome;
    const pid_t child = fork();
    if (child == 0) {
        // Each process closes the pipe end it does not use.
        close(channel[0]);
        Tokens lines;
        FunctionParser parser(KeepFirstLines, &lines);
        parser.m_split_long_lines = split;
        // The fork copied the parent's messages; without this they would be sent back as if this
        // load had given them.
        Messages().Clear();
        // The answer is the result followed by fields that each start with a NUL and a letter: 'L'
        // for a line, 'W' for a warning. A load with one line gives "0", NUL, "Lbefore". NUL can
        // separate them because the lines were taken from C strings and hold none.
        std::string out = std::to_string(parser.Load(nullptr, file.c_str()));
        for (const std::string& l : lines) out += std::string(1, '\0') + "L" + l;
        for (const std::string& w : Messages().warnings) out += std::string(1, '\0') + "W" + w;
        // A write to a pipe may take only part of the data, so it is repeated from where the last
        // one stopped.
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(channel[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // Leaves without exit handlers and without flushing the output buffers copied from the
        // parent. Otherwise the test output could appear twice, and the child would go on running
        // the tests.
        _exit(0);
    }
    // Must come before the reading loop: the end of the data is seen only when no process holds
    // the write end any more. With the parent's copy open, every load would look as if it never
    // returned.
    close(channel[1]);
    if (child < 0) {
        close(channel[0]);
        return outcome;
    }
    std::string in;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < bound) {
        pollfd p{channel[0], POLLIN, 0};
        // Waits a tenth of a second at most, so that the time bound is checked again even when the
        // child sends nothing.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n > 0)
            in.append(buffer, static_cast<size_t>(n));
        else
            ended = true;
    }
    close(channel[0]);
    // The kill has to come before the wait, which would otherwise block on a child that never
    // ends. The wait is needed in either case to clear the ended child away.
    if (!ended) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    outcome.returned = ended && WIFEXITED(status);
    if (!outcome.returned) return outcome;
    size_t start = 0;
    // Runs one step past the last byte, because the last field has no NUL behind it and is closed
    // by the end of the data. The field that starts at 0 is the result.
    for (size_t i = 0; i <= in.size(); ++i) {
        if (i < in.size() && in[i] != '\0') continue;
        const std::string field = in.substr(start, i - start);
        if (start == 0)
            outcome.result = std::atoi(field.c_str());
        else
            (field[0] == 'L' ? outcome.lines : outcome.warnings).push_back(field.substr(1));
        start = i + 1;
    }
    return outcome;
}

TEST_F(TextParserTest, DevicesPipesAndFoldersAreNotRead)
{
    std::filesystem::create_directories("Tables/folder");
    // Nothing writes to this pipe, so opening it for reading in the usual way would block. This is
    // why the loads run in a child.
    ASSERT_EQ(mkfifo("Tables/pipe", 0600), 0);
    for (const char* path : {"/dev/zero", "Tables/pipe", "Tables/folder"}) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(testing::Message() << path << (split ? " split" : " cut"));
            WriteText("Tables/main.txt", std::string("before\n@include ") + path + "\nafter\n");
            const ChildLoad included = LoadInChild("main.txt", split);
            ASSERT_TRUE(included.returned);
            // A refused include is only a warning: the load succeeds and goes on with the next
            // line. The same path given to Load directly is a failure with result 1.
            EXPECT_EQ(included.result, 0);
            EXPECT_EQ(included.lines, (Tokens{"before\n", "after\n"}));
            EXPECT_EQ(included.warnings,
                      Tokens{std::string("Tables\\main.txt: Line 2: '") + path +
                             "' not included: it is not a regular file\n"});

            const ChildLoad direct = LoadInChild(path, split);
            ASSERT_TRUE(direct.returned);
            EXPECT_EQ(direct.result, 1);
            EXPECT_TRUE(direct.lines.empty());
            EXPECT_EQ(direct.warnings, Tokens{std::string(path) + ": not read: it is not a regular file\n"});
        }
    }
}

TEST_F(TextParserTest, OneLoadReadsAtMostAFixedNumberOfBytesHoweverTheyIncludeEachOther)
{
    // Nearly a sixteenth of the budget in one file: a line, then one remark (sparse, so
    // cheap to make) up to the end.
    const std::uintmax_t size = KVR_PARSER_MAX_BYTES / 16 - 64;
    WriteText("Tables/big.txt", "big\n#");
    std::filesystem::resize_file("Tables/big.txt", size - 1);
    // Appending keeps the stretched content and puts the line feed that ends the remark on the
    // very last byte, bringing the file to its full size.
    FILE* f = std::fopen("Tables/big.txt", "ab");
    ASSERT_NE(f, nullptr);
    std::fputc('\n', f);
    std::fclose(f);
    ASSERT_EQ(std::filesystem::file_size("Tables/big.txt"), size);

    // Three lines that make up for what the sixteen files lack, then twenty includes of
    // it: the seventeenth include line takes the last bytes of the budget, and nothing
    // after it is read.
    const std::string pad = std::string(244, 'p') + "\n";
    std::string main = pad + pad + pad;
    for (int i = 0; i < 20; ++i) main += "@include big.txt\n";
    ASSERT_EQ(3 * pad.size() + 16 * (size + 17) + 17, static_cast<std::uintmax_t>(KVR_PARSER_MAX_BYTES));
    WriteText("Tables/main.txt", main + "after\n");
    RecordingParser::Log log;
    RecordingParser parser(log);
    EXPECT_EQ(parser.Load(nullptr, "main.txt"), 0);
    Tokens expected(3, pad);
    expected.insert(expected.end(), 16, "big\n");
    EXPECT_EQ(log.lines, expected);
    // Sixteen for the included file and one for the main file, which gets its call although
    // reading stopped before its real end.
    EXPECT_EQ(log.end_of_file_calls, 17);
    EXPECT_EQ(Warnings(),
              Tokens{"Tables\\main.txt: Line 20: 'big.txt' not included: " + std::to_string(KVR_PARSER_MAX_BYTES) +
                     " bytes read already; no more are included\n"});

    // The count belongs to one load: the next starts again.
    Messages().Clear();
    WriteText("Tables/twice.txt", "@include big.txt\n@include big.txt\n");
    EXPECT_EQ(parser.Load(nullptr, "twice.txt"), 0);
    // The log still holds the first load's lines, so only two are added.
    EXPECT_EQ(log.lines.size(), expected.size() + 2);
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(TextParserTest, OneLoadStopsReadingAtTheBudgetInsideAFileThatNeverEnds)
{
    // /proc/self/pagemap reads as a regular file of size 0 whose content runs to hundreds
    // of gigabytes, with no line feed in its first megabytes.
    if (access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "/proc/self/pagemap cannot be read here";
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "cut");
        WriteText("Tables/main.txt", "before\n@include /proc/self/pagemap\nafter\n");
        // The path is opened inside the child, where "self" means the child process, so it reads
        // its own page map.
        const ChildLoad included = LoadInChild("main.txt", split);
        ASSERT_TRUE(included.returned);
        EXPECT_EQ(included.result, 0);
        ASSERT_FALSE(included.lines.empty());
        EXPECT_EQ(included.lines.front(), "before\n");
        EXPECT_NE(included.lines.back(), "after\n");
        ASSERT_FALSE(included.warnings.empty());
        // The path holds separators, so the warning shows it as written, with no folder in front.
        // Other warnings may come as well, which is why the list is searched instead of compared.
        EXPECT_TRUE(AnyContains(included.warnings, "/proc/self/pagemap: Line "));
        EXPECT_TRUE(AnyContains(included.warnings, " bytes read already; no more are read\n"));
    }
}

}  // namespace
