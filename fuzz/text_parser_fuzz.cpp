// Reads every input as text tables: through a parser that puts every token of every line
// through each of the tokenizer's readers and reads blocks of lines as the table parsers
// do, or as a text sequence's pages. Whatever the bytes, reading must end cleanly: no
// sanitizer report, a bounded number of files however they include each other, and no
// line longer than the line buffer.
//
// Input: byte 0 picks the reading (1 long lines split, 2 a header line "table" required,
// 4 a text sequence); the rest is the files f0.txt (the one loaded) to f4.txt, separated
// by "@@@@". Include lines that name a path are not read (see IncludesAPath).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzEngine.h"
#include "FuzzFiles.h"

namespace {

constexpr size_t kMostFiles = 5;
constexpr int kMostBlockLines = 8;

int g_files_read = 0;
volatile double g_sink = 0.0;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "text parser: %s\n", what);
    std::abort();
}

class FuzzParser : public KVR_TextFileParser {
public:
    FuzzParser(bool split, const char* header)
    {
        m_folder = "Tables";
        m_header = header;
        m_split_long_lines = split;
    }
    KVR_TextFileParser* Clone() override { return new FuzzParser(m_split_long_lines, m_header); }
    void EndOfFile() override { ++g_files_read; }

    void ParseLine(char* line) override
    {
        Check(line);
        ReadTokens();
        // A block reads its own lines and leaves a line that starts another to the caller,
        // as the sprite-table blocks do.
        m_cursor = m_token_start = line;
        if (std::strncmp(NextToken(), "@block", 6) != 0) return;
        int count = NextInt();
        if (count < 0) count = 0;
        if (count > kMostBlockLines) count = kMostBlockLines;
        for (int i = 0; i < count; ++i) {
            char* next = ReadLine();
            if (!next) return;
            Check(next);
            if (std::strncmp(next, "@block", 6) == 0) {
                UnreadLine();
                return;
            }
            ReadTokens();
        }
    }

private:
    void Check(const char* line) const
    {
        if (std::strlen(line) > KVR_PARSER_LINE_SIZE - 1) Fail("a line longer than the line buffer");
    }

    // Each token through every reader, then on to the next.
    void ReadTokens()
    {
        for (int guard = 0; guard < KVR_PARSER_LINE_SIZE; ++guard) {
            const char* token = NextToken();
            if (*token == '\0' && (!m_cursor || *m_cursor == '\0')) return;
            RewindToken();
            double sum = NextInt();
            RewindToken();
            sum += NextFloat();
            RewindToken();
            sum += NextHex();
            RewindToken();
            const Vector2 v2 = NextVector2();
            RewindToken();
            const Vector3 v3 = NextVector3();
            RewindToken();
            const KVR_Colour c = NextColour();
            RewindToken();
            f32 f = 0.0f;
            Vector2 fv2(0.0f, 0.0f);
            Vector3 fv3(0.0f, 0.0f, 0.0f);
            NextFiniteFloat(f, "a float");
            RewindToken();
            NextFiniteVector2(fv2, "a point");
            RewindToken();
            NextFiniteVector3(fv3, "a vector");
            if (!std::isfinite(f) || !std::isfinite(fv2.x) || !std::isfinite(fv3.z))
                Fail("a finite reader let through");
            g_sink = g_sink + sum + v2.x + v3.y + c.r + f + fv2.y + fv3.x;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KVR_GraphicsEngine* engine = kvr_fuzz::Engine();
    if (!kvr_fuzz::EnterFolder("kvr-text", {"Tables"}) || size < 1) return 0;
    const uint8_t options = data[0];
    const std::vector<std::string> files = kvr_fuzz::SplitFiles(data + 1, size - 1, "@@@@", kMostFiles);
    for (const std::string& f : files)
        if (kvr_fuzz::IncludesAPath(f)) return 0;
    const bool sequence = (options & 4) != 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        kvr_fuzz::WriteFile(sequence ? name : "Tables/" + name, files[i]);
    }

    g_files_read = 0;
    if (sequence) {
        // Without a font the pages are read and timed, and drawn as nothing.
        engine->m_current_time = 0.0f;
        KVR_TextSequence text(nullptr, nullptr, "f0.txt");
        for (const f32 t : {0.0f, 3.0f, 4.5f, 9.0f, 60.0f, 1e6f}) {
            engine->m_current_time = t;
            text.Update(g_matrix34_identity);
        }
    } else {
        FuzzParser parser((options & 1) != 0, (options & 2) ? "table" : "");
        parser.Load(nullptr, "f0.txt");
    }
    if (g_files_read > KVR_PARSER_MAX_FILES) Fail("more files read than one load may read");

    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        std::remove((sequence ? name : "Tables/" + name).c_str());
    }
    engine->m_current_time = 0.0f;
    kvr_fuzz::Reset(engine);
    return 0;
}
