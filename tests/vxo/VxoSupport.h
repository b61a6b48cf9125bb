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
#include "support/TestSupport.h"

namespace vxo_test {

using kvr_test::CaptureError;
using kvr_test::CaptureInfo;
using kvr_test::CaptureWarning;
using kvr_test::Messages;
using kvr_test::ReadFileBytes;
using kvr_test::TempDir;
using kvr_test::WriteFileBytes;

// An object file's bytes: the fields, and the records the tests write often.
class Bytes : public kvr_test::ByteBuilder<Bytes> {
public:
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
};

using kvr_test::Translation;

// An initialised engine made current for one test, with capturing callbacks.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        g_texture_animation_bindings.clear();
        engine = new KVR_GraphicsEngine("vxo", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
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
