// Helpers of the object-file tests: an initialised engine per test with captured
// messages, a private temporary folder, and a builder for files written byte by byte.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"

namespace vxo_test {

struct Captured {
    std::vector<std::string> errors, warnings, infos;
    void Clear()
    {
        errors.clear();
        warnings.clear();
        infos.clear();
    }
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

// A folder of its own, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vxo-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) path_ = buffer.data();
    }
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

inline void WriteFileBytes(const std::string& path, const std::vector<u8>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), bytes.size(), 1, f), 1u);
    }
    std::fclose(f);
}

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

// Little-endian bytes of an object file, appended field by field.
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
    Bytes& U32(u32 v) { return U16(static_cast<u16>(v)).U16(static_cast<u16>(v >> 16)); }
    Bytes& F32(f32 v)
    {
        u32 bits;
        std::memcpy(&bits, &v, 4);
        return U32(bits);
    }
    Bytes& Raw(const char* text, size_t n) { return Put(text, n); }
    // u16 length and the bytes; NULL writes length 0.
    Bytes& Str(const char* s)
    {
        const size_t n = s ? std::strlen(s) : 0;
        U16(static_cast<u16>(n));
        return Raw(s ? s : "", n);
    }
    Bytes& Matrix(const Matrix34& m)
    {
        for (f32 v : m.m) F32(v);
        return *this;
    }
    Bytes& Identity() { return Matrix(g_matrix34_identity); }
    Bytes& Header(f32 version, const char* tag = "Kavorin_SW") { return Raw(tag, 10).F32(version); }
    // One node record of a plain type: type, name, parent, matrix.
    Bytes& Node(u16 type, const char* name, const char* parent, const Matrix34& m = g_matrix34_identity)
    {
        return U16(type).Str(name).Str(parent).Matrix(m);
    }
    // A lighting-material record.
    Bytes& LightingMaterial(const char* name, f32 base, u8 mode)
    {
        Str(name);
        for (int i = 0; i < 10; ++i) F32(base + static_cast<f32>(i) * 0.125f);
        return U8(mode);
    }
    size_t size() const { return b.size(); }
};

inline Matrix34 Translation(f32 x, f32 y, f32 z)
{
    Matrix34 m = g_matrix34_identity;
    m.SetTranslation(x, y, z);
    return m;
}

// An initialised engine made current for one test, with capturing callbacks.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        g_texture_animation_bindings.clear();
        engine = new KVR_GraphicsEngine("vxo", nullptr);
        g_graphics_engine = engine;
        engine->m_error_callback = CaptureError;
        engine->m_warning_callback = CaptureWarning;
        engine->m_info_callback = CaptureInfo;
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        global = engine->m_global_database;
        Messages().Clear();
    }

    void TearDown() override
    {
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
        g_texture_animation_bindings.clear();
    }

    // Reads bytes as an object file named name.
    KVR_Database* ReadBytes(const std::vector<u8>& bytes, float scale = 1.0f, const char* name = "model")
    {
        KVR_BinaryFileStream s;
        if (s.OpenMemory(bytes.data(), bytes.size(), name) != 0) return nullptr;
        KVR_Database* db = s.ReadDatabase(scale, name);
        s.Close();
        return db;
    }

    // Writes db (with root) into a file of the temporary folder and returns its bytes;
    // result receives WriteDatabase's result.
    std::vector<u8> WriteBytes(KVR_Database* db, KVR_Node* root, int* result = nullptr)
    {
        const std::string path = tmp / "written.vxo";
        KVR_BinaryFileStream s;
        EXPECT_EQ(s.OpenWrite(path.c_str()), 0);
        const int r = s.WriteDatabase(db, root);
        s.Close();
        if (result) *result = r;
        return ReadFileBytes(path);
    }

    KVR_GraphicsEngine* engine = nullptr;
    KVR_Database* global = nullptr;
    TempDir tmp;
};

// Names of a node's children in list order.
inline std::vector<std::string> ChildNames(const KVR_Node* n)
{
    std::vector<std::string> names;
    for (const KVR_Node* c = n->m_first_child; c; c = c->m_next_sibling) names.emplace_back(c->m_name);
    return names;
}

inline KVR_Node* NodeNamed(KVR_Database* db, const char* name)
{
    return static_cast<KVR_Node*>(db->FindElement(name, KVR_LIST_NODES));
}

}  // namespace vxo_test
