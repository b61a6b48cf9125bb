// Shared helpers of the core tests: an engine made current for one test, and callbacks
// that keep every message they receive.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "support/TestSupport.h"

namespace core_test {

using kvr_test::CaptureError;
using kvr_test::CaptureInfo;
using kvr_test::CaptureWarning;
using kvr_test::InstallCapture;
using kvr_test::Messages;

// A fresh engine set as the process-wide one, optionally initialised, with capturing
// callbacks; torn down after each test.
class EngineTest : public ::testing::Test {
protected:
    virtual bool InitEngine() const { return true; }

    void SetUp() override
    {
        Messages().Clear();
        engine = new KVR_GraphicsEngine("test", nullptr);
        g_graphics_engine = engine;
        InstallCapture(engine);
        if (InitEngine()) {
            ASSERT_EQ(engine->Init(nullptr, nullptr), 0u);
        }
    }

    void TearDown() override
    {
        delete engine;
        engine = nullptr;
        g_graphics_engine = nullptr;
    }

    KVR_GraphicsEngine* engine = nullptr;
};

inline std::vector<std::string> Names(const KVR_ElementList& list)
{
    std::vector<std::string> names;
    for (const KVR_DatabaseElement* e : list) names.emplace_back(e->m_name);
    return names;
}

}  // namespace core_test
