// Helpers of the workspace and depth-sorter tests: an engine with a recording device as
// head 0.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "KVR_Device.h"
#include "KVR_Workspace.h"
#include "KVR_ZSort.h"
#include "support/EngineSupport.h"
#include "support/TestSupport.h"

namespace workspace_test {

using kvr_test::Messages;

// An initialised engine (for the built-in materials) whose head 0 is a recording device.
class DeviceTest : public kvr_test::RecordingEngineTest<> {
protected:
    KVR_TextureMaterial* Material(int index) const { return engine->GetMaterial(index); }
    std::vector<const kvr_test::DeviceCall*> Polygons() const { return device->Calls("DrawPolygon"); }
};

// Counts the errors that hold text.
inline size_t ErrorsContaining(const char* text)
{
    size_t n = 0;
    for (const std::string& e : Messages().errors)
        if (e.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace workspace_test
