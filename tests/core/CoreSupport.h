// Shared helpers of the core tests: an engine made current for one test, and callbacks
// that keep every message they receive.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"

namespace core_test {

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

inline void InstallCapture(KVR_GraphicsEngine* engine)
{
    engine->m_error_callback = CaptureError;
    engine->m_warning_callback = CaptureWarning;
    engine->m_info_callback = CaptureInfo;
}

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
