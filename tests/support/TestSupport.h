// Helpers shared by the engine's test programs: callbacks that keep every message, a
// private temporary folder (also as the current one), whole-file reads and writes, and a
// builder of little-endian bytes for files written field by field.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"

namespace kvr_test {

struct Captured {
    std::vector<std::string> errors, warnings, infos;
    void Clear()
    {
        errors.clear();
        warnings.clear();
        infos.clear();
    }
    // Errors, then warnings.
    std::vector<std::string> Problems() const
    {
        std::vector<std::string> all = errors;
        all.insert(all.end(), warnings.begin(), warnings.end());
        return all;
    }
};

inline Captured& Messages()
{
    static Captured captured;
    return captured;
}

inline void CaptureError(const char* text) { Messages().errors.emplace_back(text); }
inline void CaptureWarning(const char* text) { Messages().warnings.emplace_back(text); }
inline void CaptureInfo(const char* text) { Messages().infos.emplace_back(text); }

inline void InstallCapture(KVR_GraphicsEngine* engine)
{
    engine->m_error_callback = CaptureError;
    engine->m_warning_callback = CaptureWarning;
    engine->m_info_callback = CaptureInfo;
}

// A matrix that only moves by (x, y, z).
inline Matrix34 Translation(f32 x, f32 y, f32 z)
{
    Matrix34 m = g_matrix34_identity;
    m.SetTranslation(x, y, z);
    return m;
}

// Each component of a within tolerance of b's.
inline void ExpectNear(const Vector3& a, const Vector3& b, f32 tolerance = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

inline bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// True when an assertion was reported among the captured errors.
inline bool Asserted()
{
    for (const std::string& e : Messages().errors)
        if (e.find("ASSERTION FAILED") != std::string::npos) return true;
    return false;
}

// An uncompressed, top-down 24-bit Targa of w x h texels, all of one grey.
inline std::vector<u8> GreyTarga(int w, int h)
{
    std::vector<u8> b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b.push_back(static_cast<u8>(w));
    b.push_back(static_cast<u8>(w >> 8));
    b.push_back(static_cast<u8>(h));
    b.push_back(static_cast<u8>(h >> 8));
    b.push_back(24);
    b.push_back(0x20);
    b.insert(b.end(), static_cast<size_t>(w) * h * 3, 0x80);
    return b;
}

// A new folder below the system's temporary folder; "" when it cannot be made.
inline std::string MakeTempDir(const char* prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

// A folder of its own, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const char* prefix = "kvr-test") : path_(MakeTempDir(prefix)) {}
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// A TempDir that is the current folder while it lives; the previous folder is current
// again before this one is removed.
class TempCurrentDir : public TempDir {
public:
    explicit TempCurrentDir(const char* prefix = "kvr-test") : TempDir(prefix)
    {
        std::error_code ec;
        previous_ = std::filesystem::current_path(ec);
        if (!ec && !path().empty()) std::filesystem::current_path(path(), ec);
        entered_ = !ec && !path().empty();
    }
    ~TempCurrentDir()
    {
        std::error_code ec;
        if (entered_) std::filesystem::current_path(previous_, ec);
    }

    bool entered() const { return entered_; }

private:
    std::filesystem::path previous_;
    bool entered_ = false;
};

// Writes bytes to path, making its folders.
inline void WriteFileBytes(const std::string& path, const std::vector<u8>& bytes)
{
    const std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), bytes.size(), 1, f), 1u);
    }
    std::fclose(f);
}

// Writes text to path (folders made as needed).
inline void WriteText(const std::string& path, const std::string& text)
{
    WriteFileBytes(path, std::vector<u8>(text.begin(), text.end()));
}

// "Textures/RGB/<name>.tga" below the current folder: w x h grey texels.
inline void WriteTexture(const std::string& name, int w, int h)
{
    WriteFileBytes("Textures/RGB/" + name + ".tga", GreyTarga(w, h));
}

// Whether any of the texts holds part.
inline bool AnyContains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& t : texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// The whole file; empty when it cannot be opened.
inline std::vector<u8> ReadFileBytes(const std::string& path)
{
    std::vector<u8> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<u8>(c));
    std::fclose(f);
    return bytes;
}

// Little-endian bytes appended field by field; Self is the derived builder, so that
// record helpers of a test area chain with the fields.
template <typename Self>
class ByteBuilder {
public:
    std::vector<u8> b;

    // resize + memcpy rather than push_back/insert: g++ 12 at -O2 reports false
    // stringop-overflow warnings for the latter in long inlined chains.
    Self& Put(const void* p, size_t n)
    {
        if (n != 0) {
            const size_t old = b.size();
            b.resize(old + n);
            std::memcpy(b.data() + old, p, n);
        }
        return self();
    }
    Self& U8(u8 v) { return Put(&v, 1); }
    Self& U16(u16 v) { return U8(static_cast<u8>(v)).U8(static_cast<u8>(v >> 8)); }
    Self& U32(u32 v) { return U16(static_cast<u16>(v)).U16(static_cast<u16>(v >> 16)); }
    Self& F32(f32 v)
    {
        u32 bits;
        std::memcpy(&bits, &v, 4);
        return U32(bits);
    }
    Self& Raw(const char* text, size_t n) { return Put(text, n); }
    // u16 length and the bytes; NULL writes length 0.
    Self& Str(const char* s)
    {
        const size_t n = s ? std::strlen(s) : 0;
        U16(static_cast<u16>(n));
        return Put(s, n);
    }
    Self& Matrix(const Matrix34& m)
    {
        for (f32 v : m.m) F32(v);
        return self();
    }
    Self& Identity() { return Matrix(g_matrix34_identity); }
    template <typename Other>
    Self& Append(const ByteBuilder<Other>& other)
    {
        return Put(other.b.data(), other.b.size());
    }
    size_t size() const { return b.size(); }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace kvr_test
