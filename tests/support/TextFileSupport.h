// Helpers of the tests of text files read line by line: the line ends a file is written
// with, files that hold more than one load may read without taking the disk space, and the
// warning where that budget ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "KVR_TextFileParser.h"
#include "support/TestSupport.h"

namespace kvr_test {

struct LineEnd {
    const char* name;
    const char* text;
};
inline constexpr LineEnd kLineEnds[] = {{"LF", "\n"}, {"CRLF", "\r\n"}};

// Writes path: head, then NUL bytes up to size - tail's length (a hole in the file, so
// nothing is stored), then tail.
inline void WriteSparse(const std::string& path, const std::string& head, std::uintmax_t size, const std::string& tail)
{
    WriteText(path, head);
    std::filesystem::resize_file(path, size - tail.size());
    FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
    ASSERT_EQ(std::filesystem::file_size(path), size);
}

// What follows "<file>: Line <n>: " where one load has read all it may.
inline std::string BudgetWarning()
{
    return std::to_string(KVR_PARSER_MAX_BYTES) + " bytes read already; no more are read\n";
}

}  // namespace kvr_test
