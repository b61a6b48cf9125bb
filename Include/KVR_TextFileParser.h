// The reader of line-oriented text tables: opens a file in the parser's folder, checks its
// header line, hands every line to the concrete parser and follows "@include" lines into
// further files. Offers a small tokenizer with number, vector and colour syntax.
#pragma once

#include <cstdio>

#include "KVR_Colour.h"
#include "KVR_Stream.h"
#include "KVR_Types.h"
#include "Vector2.h"
#include "Vector3.h"

class KVR_Database;

// Receives the parser's progress messages (printf-style), while the parser reads into its
// database: like a message callback it must not delete engine objects (the database above
// all); a deletion from it ends the program with a report.
typedef void (*KVR_ParserMessageCallback)(const char* format, ...);

enum {
    KVR_PARSER_LINE_SIZE = 256,   // the shared line buffer; lines hold at most 254 characters
    KVR_PARSER_TOKEN_SIZE = 256,  // m_token
    KVR_PARSER_PATH_SIZE = 264,   // m_path: folder, separator and name
    KVR_PARSER_MAX_INCLUDE_DEPTH = 16,
    KVR_PARSER_MAX_FILES = 256,       // files one top-level load reads, included ones counted
    KVR_PARSER_MAX_BYTES = 64 << 20,  // bytes one top-level load reads, included ones counted
};

// Locale-independent number syntax shared by the tokenizer. Each skips leading white space
// and returns 0 when the text does not start with a number; *end (when given) receives the
// first character after what was converted (text itself when nothing was).
// An integer: optional sign and decimal digits; a value outside the int range is clamped.
int KVR_ParseInt(const char* text, const char** end = nullptr);
// A decimal, exponent or hex ("0x1.8p3") float, "inf" or "nan", as atof reads them; a value
// beyond the double range is +-HUGE_VAL.
double KVR_ParseDouble(const char* text, const char** end = nullptr);

class KVR_TextFileParser {
public:
    char* m_cursor = nullptr;       // read position within the current line
    char* m_token_start = nullptr;  // where the last token began (after ReadLine, the line)
    char m_token[KVR_PARSER_TOKEN_SIZE] = {};
    KVR_TextFileStream m_stream;
    KVR_ParserMessageCallback m_message_callback = nullptr;  // may be NULL
    KVR_Database* m_database = nullptr;                      // where parsed content goes
    const char* m_folder = "";                               // folder of names without one
    const char* m_header = "";                               // required start of line 1; "" for none
    char m_path[KVR_PARSER_PATH_SIZE] = {};                  // the file being read, for messages
    int m_depth = 0;                                         // how many includes lead to this parser
    int m_line_number = 0;                                   // of the last line read
    char* m_line = nullptr;                                  // the last line ReadLine returned
    bool m_unread = false;                                   // ReadLine returns m_line again
    // A line longer than the buffer is split, its rest read as the next line(s), instead
    // of being cut (with a report). Set by parsers that keep every character.
    bool m_split_long_lines = false;
    // The line ReadLine returned is the rest of a split line: nothing was skipped from its
    // start, and it is text, not a comment or a keyword.
    bool m_continued = false;

    KVR_TextFileParser() = default;
    explicit KVR_TextFileParser(KVR_ParserMessageCallback callback);
    KVR_TextFileParser(const KVR_TextFileParser&) = delete;
    KVR_TextFileParser& operator=(const KVR_TextFileParser&) = delete;
    // Clones made for included files are deleted through the base.
    virtual ~KVR_TextFileParser();

    // Called once after the last line of each file.
    virtual void EndOfFile() {}
    // A new parser of the same class and message callback, for an included file.
    virtual KVR_TextFileParser* Clone() = 0;
    virtual void ParseLine(char* line) = 0;

    // Reads file (a name without a folder from m_folder) into db, or into "Global" when db
    // is NULL. 0 on success; 1 when the file cannot be opened or is no regular file (a
    // device, pipe or folder), its header line is missing or wrong, the path does not fit
    // m_path, or (for an included file) the file is being read already. A file already
    // being read is not included again, and one load reads at most KVR_PARSER_MAX_FILES
    // files, further includes refused with a warning, and at most KVR_PARSER_MAX_BYTES
    // bytes: reading stops there, within a file too, with a warning.
    int Load(KVR_Database* db, const char* file);

    // The next line, leading white space and comment lines ("#" first) skipped, or NULL at
    // the end of the file (or of the load's bytes). Blank lines are returned (empty or a
    // line feed). A CR ends a line only before its line feed, which it is dropped with, or
    // at the end of the file; elsewhere it is a character of the line. A line of up to 254
    // characters is returned whole with its line feed; of a longer one only its start is
    // returned and the rest is reported and skipped, unless m_split_long_lines makes the
    // rest the next line(s) (m_continued), and then leading white space is skipped however
    // long. A comment line is skipped whole whatever its length and whatever white space
    // comes before its "#", without a report.
    char* ReadLine();
    // The next token of the current line: up to white space or "=", which are skipped once.
    // Empty at the end of the line.
    char* NextToken();
    // Makes the last token (right after ReadLine, the whole line) the next one again.
    void RewindToken() { m_cursor = m_token_start; }
    // Makes the next ReadLine return the line last read again (it must not have been
    // overwritten since): a block that ends at the first line of the next entry leaves it
    // to the caller.
    void UnreadLine() { m_unread = m_line != nullptr; }

    int NextInt();
    double NextFloat();
    int NextHex();
    // "(x,y)"; a token that does not match gives (0, 0).
    Vector2 NextVector2();
    // "(x,y,z)"; a token that does not match gives (0, 0, 0).
    Vector3 NextVector3();
    // "(r,g,b)" with each component in [0, 1]; otherwise "Invalid colour" and white.
    KVR_Colour NextColour();

    // As NextFloat, NextVector2 and NextVector3, for values that must be finite numbers:
    // false (and a warning naming what, the file and the line) when a component is not
    // finite as an f32; out is then left as it was.
    bool NextFiniteFloat(f32& out, const char* what);
    bool NextFiniteVector2(Vector2& out, const char* what);
    bool NextFiniteVector3(Vector3& out, const char* what);
    // Reports that the value of what on the current line is not a finite number.
    void ReportNotFinite(const char* what);

protected:
    // The line buffer all parsers share; nested loads overwrite it.
    static char s_line[KVR_PARSER_LINE_SIZE];

private:
    // What one top-level load shares with the loads of the files it includes.
    struct Includes;
    Includes* m_includes = nullptr;                  // set while a load runs
    const KVR_TextFileParser* m_includer = nullptr;  // the parser whose line included this file
    bool m_split_pending = false;                    // the rest of a split line comes next
    int m_carry = EOF;                               // its first character, read already

    // Warns that file is not read, naming the line that included it (if one did) and why.
    void ReportRefused(const char* file, const char* reason) const;
    // Bytes this load has read so far, from every file, those still open included.
    long long BytesRead() const;
};
