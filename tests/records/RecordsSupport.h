// Helpers of the record tests: an initialised engine per test with captured messages,
// byte builders for object-file records, and streams over those bytes.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"

namespace records_test {

struct Captured {
    std::vector<std::string> errors, warnings, infos;
    void Clear()
    {
        errors.clear();
        warnings.clear();
        infos.clear();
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

// Little-endian bytes, appended field by field.
class Bytes {
public:
    std::vector<u8> b;

    // resize + memcpy rather than push_back/insert: g++ 12 at -O2 reports false
    // stringop-overflow warnings for the latter in long inlined chains.
    Bytes& Put(const void* p, size_t n)
    {
        if (n == 0) return *this;
        const size_t old = b.size();
        b.resize(old + n);
        std::memcpy(b.data() + old, p, n);
        return *this;
    }
    Bytes& U8(u8 v) { return Put(&v, 1); }
    Bytes& U16(u16 v) { return U8(static_cast<u8>(v)).U8(static_cast<u8>(v >> 8)); }
    Bytes& F32(f32 v)
    {
        u32 bits;
        std::memcpy(&bits, &v, 4);
        return U16(static_cast<u16>(bits)).U16(static_cast<u16>(bits >> 16));
    }
    Bytes& Str(const char* s)
    {
        const size_t n = s ? std::strlen(s) : 0;
        U16(static_cast<u16>(n));
        return Put(s, n);
    }
    Bytes& Matrix(const Matrix34& m)
    {
        for (f32 v : m.m) F32(v);
        return *this;
    }
    Bytes& Append(const Bytes& other)
    {
        return Put(other.b.data(), other.b.size());
    }
    size_t size() const { return b.size(); }
};

// An engine made current for one test, with capturing callbacks and a private folder.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        engine = new KVR_GraphicsEngine("records", nullptr);
        g_graphics_engine = engine;
        engine->m_error_callback = CaptureError;
        engine->m_warning_callback = CaptureWarning;
        engine->m_info_callback = CaptureInfo;
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        global = engine->m_global_database;
        db = new KVR_Database("file");
        std::string pattern = (std::filesystem::temp_directory_path() / "records-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        dir = buffer.data();
        Messages().Clear();
    }

    void TearDown() override
    {
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    // A stream reading bytes as a file named name of the given version, for db.
    void OpenBytes(KVR_BinaryFileStream& s, const std::vector<u8>& bytes, f32 version = 1.8f,
                   const char* name = "model.vxo")
    {
        ASSERT_EQ(s.OpenMemory(bytes.data(), bytes.size(), name), 0);
        s.m_database = db;
        s.m_version = version;
    }

    // Runs write on a stream open for writing and returns the bytes it wrote; failed
    // receives whether the stream failed.
    template <typename WriteFn>
    std::vector<u8> Written(WriteFn write, bool* failed = nullptr)
    {
        const std::string path = dir + "/written.bin";
        KVR_BinaryFileStream s;
        EXPECT_EQ(s.OpenWrite(path.c_str()), 0);
        s.m_database = db;
        write(s);
        if (failed) *failed = s.m_failed;
        s.Close();
        std::vector<u8> bytes;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<u8>(c));
            std::fclose(f);
        }
        return bytes;
    }

    KVR_LightingMaterial* DefaultLighting() { return engine->GetDefaultLightingMaterial(); }

    KVR_GraphicsEngine* engine = nullptr;
    KVR_Database* global = nullptr;
    KVR_Database* db = nullptr;
    std::string dir;
};

}  // namespace records_test
