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
#include "support/TestSupport.h"

namespace records_test {

using kvr_test::CaptureError;
using kvr_test::CaptureInfo;
using kvr_test::CaptureWarning;
using kvr_test::Messages;

class Bytes : public kvr_test::ByteBuilder<Bytes> {};

// An engine made current for one test, with capturing callbacks and a private folder.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().Clear();
        engine = new KVR_GraphicsEngine("records", nullptr);
        g_graphics_engine = engine;
        kvr_test::InstallCapture(engine);
        ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        global = engine->m_global_database;
        db = new KVR_Database("file");
        dir = folder.path();
        ASSERT_FALSE(dir.empty());
        Messages().Clear();
    }

    void TearDown() override
    {
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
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
        return kvr_test::ReadFileBytes(path);
    }

    KVR_LightingMaterial* DefaultLighting() { return engine->GetDefaultLightingMaterial(); }

    KVR_GraphicsEngine* engine = nullptr;
    KVR_Database* global = nullptr;
    KVR_Database* db = nullptr;
    kvr_test::TempDir folder{"records-test"};
    std::string dir;  // folder's path
};

}  // namespace records_test
