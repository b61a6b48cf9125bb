// Helpers of the text-table and sprite tests: an initialised engine per test run inside a
// temporary folder of its own, files written as text, small Targa textures, and a parser
// that records the lines and tokens it is given.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/EngineSupport.h"
#include "support/TestSupport.h"

namespace sprites_test {

using kvr_test::AnyContains;
using kvr_test::Messages;
using kvr_test::WriteText;
using kvr_test::WriteTexture;

// Progress messages of the parsers' callback.
inline std::vector<std::string>& Progress()
{
    static std::vector<std::string> messages;
    return messages;
}

inline void ProgressCallback(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Progress().emplace_back(text);
}

// A parser that keeps every line it is handed, and each line's tokens.
class RecordingParser : public KVR_TextFileParser {
public:
    struct Log {
        std::vector<std::string> lines;
        std::vector<std::vector<std::string>> tokens;
        int end_of_file_calls = 0;
        int clones = 0;
        int destroyed = 0;
    };

    explicit RecordingParser(Log& log, const char* folder = "Tables", const char* header = "")
        : KVR_TextFileParser(ProgressCallback), log_(log), folder_(folder), header_(header)
    {
        m_folder = folder_.c_str();
        m_header = header_.c_str();
    }
    ~RecordingParser() override { ++log_.destroyed; }

    KVR_TextFileParser* Clone() override
    {
        ++log_.clones;
        return new RecordingParser(log_, folder_.c_str(), header_.c_str());
    }
    void EndOfFile() override { ++log_.end_of_file_calls; }
    void ParseLine(char* line) override
    {
        log_.lines.emplace_back(line);
        std::vector<std::string> tokens;
        // Tokens until the cursor has passed the end of the line.
        for (int guard = 0; guard < 300; ++guard) {
            const char* t = NextToken();
            if (*t == '\0' && *m_cursor == '\0') break;
            tokens.emplace_back(t);
        }
        log_.tokens.push_back(tokens);
    }

private:
    Log& log_;
    std::string folder_;
    std::string header_;
};

// A parser that hands each line to a function (which reads it through the parser).
class FunctionParser : public KVR_TextFileParser {
public:
    typedef void (*LineFunction)(KVR_TextFileParser& parser, char* line, void* context);
    FunctionParser(LineFunction f, void* context) : f_(f), context_(context) { m_folder = "Tables"; }
    KVR_TextFileParser* Clone() override { return new FunctionParser(f_, context_); }
    void ParseLine(char* line) override { f_(*this, line, context_); }

private:
    LineFunction f_;
    void* context_;
};

// The options of every sprite fixture: textures from file level 0, inside a temporary folder.
inline kvr_test::EngineOptions SpritesOptions()
{
    return {.name = "sprites", .folder = "sprites-test", .texture_detail = 3};
}

// An initialised engine made current for one test, run inside a temporary folder.
class SpritesTest : public kvr_test::EngineTest {
protected:
    SpritesTest() : EngineTest(SpritesOptions()) {}

    void SetUp() override
    {
        Progress().clear();
        EngineTest::SetUp();
    }

    const std::vector<std::string>& Warnings() const { return Messages().warnings; }
};

}  // namespace sprites_test
