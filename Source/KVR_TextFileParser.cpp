// Text tables: file handling, lines, includes and the tokenizer.
#include "KVR_TextFileParser.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "KVR_Database.h"
#include "KVR_File.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"

char KVR_TextFileParser::s_line[KVR_PARSER_LINE_SIZE];

// ---------------------------------------------------------------------------------------
// Numbers, independent of the process locale

static const char* SkipSpace(const char* p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

int KVR_ParseInt(const char* text, const char** end)
{
    const char* p = SkipSpace(text ? text : "");
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9') {
        if (end) *end = text;
        return 0;
    }
    // Accumulate as a negative number so that INT_MIN itself fits.
    long long value = 0;
    bool clamped = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (clamped) continue;
        value = value * 10 - (*p - '0');
        if (value < -static_cast<long long>(INT_MAX) - 1) clamped = true;
    }
    if (end) *end = p;
    if (negative) return clamped ? INT_MIN : static_cast<int>(value);
    if (clamped || -value > INT_MAX) return INT_MAX;
    return static_cast<int>(-value);
}

double KVR_ParseDouble(const char* text, const char** end)
{
    const char* start = SkipSpace(text ? text : "");
    const char* p = start;
    // from_chars takes no '+' sign, which atof-style reading allows.
    if (*p == '+' && p[1] != '-' && p[1] != '+') ++p;
    const char* last = p + std::strlen(p);
    // Nor does it take the "0x" of a hex float, nor a sign before one: both are read here.
    const bool negative = *p == '-';
    const char* x = p + (negative ? 1 : 0);
    const auto isHexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const bool hex =
        x[0] == '0' && (x[1] == 'x' || x[1] == 'X') && (isHexDigit(x[2]) || (x[2] == '.' && isHexDigit(x[3])));
    const char* digits = hex ? x + 2 : p;
    double value = 0.0;
    const std::from_chars_result r =
        std::from_chars(digits, last, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ptr == digits) {
        if (end) *end = text;
        return 0.0;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // Too large gives the signed infinity-like bound, too small underflows to zero.
        const char marker = hex ? 'p' : 'e';
        const char* e = digits;
        while (e < r.ptr && std::tolower(static_cast<unsigned char>(*e)) != marker) ++e;
        const bool tiny = e < r.ptr && KVR_ParseInt(e + 1) < 0;
        value = tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
    } else if (hex && negative) {
        value = -value;
    }
    if (end) *end = r.ptr;
    return value;
}

// Reads "(a,b,...)" of count numbers as sscanf("(%f,%f,...)") would, except that it never
// depends on the locale. true when all count numbers were read.
static bool ParseTuple(const char* token, f32* out, int count)
{
    const char* p = SkipSpace(token);
    if (*p != '(') return false;
    ++p;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*p != ',') return false;
            ++p;
        }
        const char* end = nullptr;
        const double v = KVR_ParseDouble(p, &end);
        if (end == p) return false;
        out[i] = static_cast<f32>(v);
        p = end;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Construction

// Files are known by their device and inode, so that another spelling of a name (case,
// separators, a folder named twice) is still the same file.
struct KVR_TextFileParser::Includes {
    struct File {
        dev_t device;
        ino_t inode;
    };
    std::vector<File> open;  // the files being read, outermost first
    int files = 0;           // files read so far
    long long bytes = 0;     // read so far, from every file
    bool spent = false;      // the budget is: nothing more is read
    bool limit_reported = false;

    bool IsOpen(const File& f) const
    {
        for (const File& o : open)
            if (o.device == f.device && o.inode == f.inode) return true;
        return false;
    }
};

KVR_TextFileParser::KVR_TextFileParser(KVR_ParserMessageCallback callback) : m_message_callback(callback)
{
    KVR_ASSERT(callback != nullptr);
}

KVR_TextFileParser::~KVR_TextFileParser()
{
    if (m_stream.m_file) m_stream.Close();
}

// ---------------------------------------------------------------------------------------
// Files

int KVR_TextFileParser::Load(KVR_Database* db, const char* file)
{
    if (!file) file = "";
    if (m_message_callback) {
        KVR_CallbackScope scope(g_graphics_engine);
        m_message_callback("Loading file: %s", file);
    }
    m_database = db ? db : (g_graphics_engine ? g_graphics_engine->m_global_database.get() : nullptr);
    m_line_number = 0;
    m_cursor = m_token_start = m_line = nullptr;
    m_unread = m_continued = m_split_pending = false;
    m_carry = EOF;

    bool hasFolder = false;
    for (const char* p = file; *p; ++p) hasFolder = hasFolder || KVR_IsPathSeparator(*p);
    const int n = hasFolder ? std::snprintf(m_path, sizeof m_path, "%s", file)
                            : std::snprintf(m_path, sizeof m_path, "%s\\%s", m_folder, file);
    if (n < 0 || static_cast<size_t>(n) >= sizeof m_path) {
        ReportWarning("File name too long: %s\n", file);
        m_path[0] = '\0';
        return 1;
    }

    // Devices and pipes may never end, or block when opened; a folder holds no lines.
    struct stat status;
    if (::stat(KVR_ResolvePath(m_path).c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        ReportRefused(file, "it is not a regular file");
        return 1;
    }
    if (m_stream.OpenRead(m_path) != 0) {
        ReportWarning("%s: File not found\n", m_path);
        return 1;
    }

    // The outermost load keeps the record of the files read; included loads share it.
    Includes own;
    const bool outermost = m_includes == nullptr;
    if (outermost) m_includes = &own;
    Includes& includes = *m_includes;
    auto finish = [&](int result) {
        m_stream.Close();
        m_cursor = m_token_start = m_line = nullptr;
        m_unread = m_continued = m_split_pending = false;
        m_carry = EOF;
        if (outermost) m_includes = nullptr;
        return result;
    };

    const bool known = fstat(fileno(m_stream.m_file), &status) == 0;
    const Includes::File self{known ? status.st_dev : 0, known ? status.st_ino : 0};
    if (known && includes.IsOpen(self)) {
        // Read again inside itself, it would include itself again and again.
        ReportRefused(file, "it is being read already");
        return finish(1);
    }
    if (known) includes.open.push_back(self);
    ++includes.files;
    auto leave = [&](int result) {
        if (known) includes.open.pop_back();
        return finish(result);
    };

    if (m_header && *m_header) {
        const char* line = ReadLine();
        const size_t compared = std::min<size_t>(std::strlen(m_header), 12);
        if (!line || std::strncmp(line, m_header, compared) != 0) {
            if (line) ReportWarning("%s: Invalid text file.\n", m_path);
            return leave(1);
        }
    }

    while (m_unread || !m_stream.IsEOF()) {
        char* line = ReadLine();
        if (!line) break;
        if (m_continued || strncasecmp(line, "@include", 8) != 0) {
            ParseLine(line);
            continue;
        }
        // The nested load reads into the shared line buffer: take the name out first.
        char name[KVR_PARSER_LINE_SIZE] = {};
        const char* p = line + 8;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;  // rest of the first word
        p = SkipSpace(p);
        size_t len = 0;
        while (p[len] && !std::isspace(static_cast<unsigned char>(p[len]))) ++len;
        std::memcpy(name, p, len);
        name[len] = '\0';
        if (len == 0) {
            ReportWarning("%s: Line %d: @include without a file name\n", m_path, m_line_number);
            continue;
        }
        if (m_depth >= KVR_PARSER_MAX_INCLUDE_DEPTH) {
            ReportWarning("%s: Line %d: '%s' not included: includes nest more than %d deep\n", m_path, m_line_number,
                          name, KVR_PARSER_MAX_INCLUDE_DEPTH);
            continue;
        }
        // Files that include others several times multiply: one load reads so many files
        // and so many bytes and no more, whatever the shape of the includes.
        char spent[64] = {};
        const long long bytes = BytesRead();
        if (includes.files >= KVR_PARSER_MAX_FILES)
            std::snprintf(spent, sizeof spent, "%d files", includes.files);
        else if (bytes >= KVR_PARSER_MAX_BYTES)
            std::snprintf(spent, sizeof spent, "%lld bytes", bytes);
        if (*spent) {
            if (!includes.limit_reported)
                ReportWarning("%s: Line %d: '%s' not included: %s read already; no more are included\n", m_path,
                              m_line_number, name, spent);
            includes.limit_reported = true;
            continue;
        }
        std::unique_ptr<KVR_TextFileParser> clone(Clone());
        if (!clone) continue;
        clone->m_depth = m_depth + 1;
        clone->m_includes = m_includes;
        clone->m_includer = this;
        clone->Load(m_database, name);
    }

    EndOfFile();
    return leave(0);
}

void KVR_TextFileParser::ReportRefused(const char* file, const char* reason) const
{
    if (m_includer)
        ReportWarning("%s: Line %d: '%s' not included: %s\n", m_includer->m_path, m_includer->m_line_number, file,
                      reason);
    else
        ReportWarning("%s: not read: %s\n", m_path, reason);
}

long long KVR_TextFileParser::BytesRead() const { return m_includes ? m_includes->bytes : 0; }

char* KVR_TextFileParser::ReadLine()
{
    if (m_unread) {
        m_unread = false;
        m_cursor = m_token_start = m_line;
        return m_line;
    }
    m_line = nullptr;
    m_continued = false;
    s_line[0] = '\0';
    if (m_stream.IsEOF() || (m_includes && m_includes->spent)) return nullptr;
    FILE* f = m_stream.m_file;

    // Every byte taken counts towards the budget of the load, in whatever file; a byte
    // past the budget is not taken, so a file that never ends is read no further.
    long long outside = 0;
    long long& used = m_includes ? m_includes->bytes : outside;
    bool spent = false;
    const auto get = [&]() -> int {
        if (m_carry != EOF) {
            const int c = m_carry;
            m_carry = EOF;
            return c;
        }
        if (spent) return EOF;
        const int c = std::fgetc(f);
        if (c == EOF) return EOF;
        if (used >= KVR_PARSER_MAX_BYTES) {
            std::ungetc(c, f);
            spent = true;
            return EOF;
        }
        ++used;
        return c;
    };
    const auto unget = [&](int c) {
        std::ungetc(c, f);
        --used;
    };
    // A CR ends a line only before its line feed or the end of the file; anywhere else it
    // is a character of the line.
    constexpr int kEndAfterCr = EOF - 1;
    const auto next = [&]() -> int {
        const int c = get();
        if (c != '\r') return c;
        const int after = get();
        if (after == '\n') return '\n';
        if (after == EOF) return spent ? EOF : kEndAfterCr;
        unget(after);
        return '\r';
    };
    const auto isSpace = [](int c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto stop = [&](int line) -> char* {
        if (m_includes) {
            m_includes->spent = true;
            if (!m_includes->limit_reported)
                ReportWarning("%s: Line %d: %lld bytes read already; no more are read\n", m_path, line, used);
            m_includes->limit_reported = true;
        }
        s_line[0] = '\0';
        return nullptr;
    };

    // At most 254 characters, then the line feed; a NUL byte in the file cannot hide where
    // the line ends.
    const size_t most = KVR_PARSER_LINE_SIZE - 2;
    for (;;) {
        const bool rest = m_split_pending;
        m_split_pending = false;
        size_t len = 0;
        int first = EOF;  // the first character that is not white space
        int c = EOF;
        bool full = false;      // c is the first character past the buffer
        bool overlong = false;  // white space alone filled the buffer, and more followed
        for (;;) {
            c = next();
            if (c < 0) break;
            if (c == '\n') {
                s_line[len++] = '\n';
                break;
            }
            if (len == most) {
                if (rest || first != EOF || !isSpace(c)) {
                    if (first == EOF && !rest) first = c;
                    full = true;
                    break;
                }
                // White space alone so far, however long: what the line is depends on its
                // first other character. Split lines drop it as leading white space; a line
                // cut at the buffer has its length counted.
                if (!m_split_long_lines) {
                    overlong = true;
                    continue;
                }
                len = 0;
            }
            if (first == EOF && !isSpace(c)) first = c;
            s_line[len++] = static_cast<char>(c);
        }
        s_line[len] = '\0';
        if (spent) return stop(rest ? m_line_number : m_line_number + 1);
        if (len == 0 && c == EOF) return nullptr;
        if (!rest) ++m_line_number;

        const bool remark = !rest && first == '#';
        if (full && (remark || !m_split_long_lines)) {
            // The rest of the line is passed over: a remark's whatever its length, that of
            // another line with a report.
            while (c != '\n' && c != EOF) c = get();
            if (spent) return stop(m_line_number);
            if (remark) continue;
        }
        if (full && m_split_long_lines && !remark) {
            m_carry = c;
            m_split_pending = true;
        } else if ((full || overlong) && !remark) {
            ReportWarning("%s: Line %d is longer than %d characters; the rest is ignored\n", m_path, m_line_number,
                          static_cast<int>(most));
        }
        if (rest) {
            // The rest of a split line is taken as it is.
            m_continued = true;
            m_cursor = m_token_start = m_line = s_line;
            return s_line;
        }
        m_cursor = const_cast<char*>(SkipSpace(s_line));
        if (*m_cursor != '#') {
            m_token_start = m_line = m_cursor;
            return m_cursor;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Tokens

char* KVR_TextFileParser::NextToken()
{
    m_token[0] = '\0';
    if (!m_cursor) return m_token;
    m_token_start = m_cursor;
    char* p = m_cursor;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    size_t n = 0;
    while (*p && *p != '\n' && *p != '=' && !std::isspace(static_cast<unsigned char>(*p))) {
        if (n + 1 < sizeof m_token) m_token[n++] = *p;
        ++p;
    }
    if (*p) ++p;
    m_token[n] = '\0';
    m_cursor = p;
    return m_token;
}

int KVR_TextFileParser::NextInt() { return KVR_ParseInt(NextToken()); }

double KVR_TextFileParser::NextFloat() { return KVR_ParseDouble(NextToken()); }

int KVR_TextFileParser::NextHex()
{
    const char* p = SkipSpace(NextToken());
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    u32 value = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        const int c = std::tolower(static_cast<unsigned char>(*p));
        const u32 digit = static_cast<u32>(c <= '9' ? c - '0' : c - 'a' + 10);
        value = value > (0xFFFFFFFFu >> 4) ? 0xFFFFFFFFu : (value << 4) | digit;
    }
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

Vector2 KVR_TextFileParser::NextVector2()
{
    f32 v[2];
    if (!ParseTuple(NextToken(), v, 2)) return Vector2(0.0f, 0.0f);
    return Vector2(v[0], v[1]);
}

Vector3 KVR_TextFileParser::NextVector3()
{
    f32 v[3];
    if (!ParseTuple(NextToken(), v, 3)) return Vector3(0.0f, 0.0f, 0.0f);
    return Vector3(v[0], v[1], v[2]);
}

KVR_Colour KVR_TextFileParser::NextColour()
{
    f32 v[3];
    const bool matched = ParseTuple(NextToken(), v, 3);
    bool valid = matched;
    for (int i = 0; valid && i < 3; ++i) valid = v[i] >= 0.0f && v[i] <= 1.0f;
    if (!valid) {
        ReportWarning("%s: Invalid colour", m_path);
        return KVR_Colour(1.0f, 1.0f, 1.0f);
    }
    return KVR_Colour(v[0], v[1], v[2]);
}

// ---------------------------------------------------------------------------------------
// Values that must be finite

void KVR_TextFileParser::ReportNotFinite(const char* what)
{
    ReportWarning("%s: Line %d: %s is not a finite number; ignored", m_path, m_line_number, what ? what : "value");
}

bool KVR_TextFileParser::NextFiniteFloat(f32& out, const char* what)
{
    // A double within range may still be beyond the range of the f32 it becomes.
    const f32 v = static_cast<f32>(NextFloat());
    if (!std::isfinite(v)) {
        ReportNotFinite(what);
        return false;
    }
    out = v;
    return true;
}

bool KVR_TextFileParser::NextFiniteVector2(Vector2& out, const char* what)
{
    const Vector2 v = NextVector2();
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) {
        ReportNotFinite(what);
        return false;
    }
    out = v;
    return true;
}

bool KVR_TextFileParser::NextFiniteVector3(Vector3& out, const char* what)
{
    const Vector3 v = NextVector3();
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
        ReportNotFinite(what);
        return false;
    }
    out = v;
    return true;
}
