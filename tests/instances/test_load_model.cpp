// Loading an instance's models: a name with a folder of its own is one file, read once,
// so the drawn and the saved model are one database; only a variant file of the device
// or the addon folder gives a drawn model apart from the standard one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InstancesSupport.h"

using namespace instances_test;

namespace {

class LoadModelTest : public InstanceTest {
protected:
    // A model file whose root node is named after the file's role, so a test sees which
    // file became which model.
    static void WriteModel(const std::string& path, const char* role)
    {
        KVR_Database* source = new KVR_Database("source");
        KVR_Node* root = new KVR_Node(source, nullptr, role, false);
        kvr_test::WriteFileBytes(path, {});
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenWrite(path.c_str()), 0) << path;
        ASSERT_EQ(s.WriteDatabase(source, root), 0);
        s.Close();
    }

    static const char* RootName(const KVR_Database* model)
    {
        return model && model->m_root ? model->m_root->m_name : "(none)";
    }
};

TEST_F(LoadModelTest, APathIsReadOnceAndOnlyAVariantFileGivesTwoDatabases)
{
    kvr_test::TempCurrentDir dir("load-model-test");
    ASSERT_TRUE(dir.entered());
    WriteModel("VXO/DEFAULT.VXO", "default");
    WriteModel("VXO/ship.VXO", "standard");
    WriteModel("VXO/plain.VXO", "plain");
    WriteModel("addon/ship.VXO", "addon");
    WriteModel("VXO/Software/ship.VXO", "software");
    WriteModel("models/ship.vxo", "picked");

    KVR_EngineSettings software;
    software.m_device_type = KVR_DEVICE_SOFTWARE;

    struct Case {
        const char* name;
        bool software_device;
        const char* drawn;
        const char* saved;
        size_t databases;  // read by this load
    };
    const std::vector<Case> cases = {
        {"models/ship.vxo", false, "picked", "picked", 1},
        {"models\\ship.vxo", false, "picked", "picked", 1},
        {"models/ship.vxo", true, "picked", "picked", 1},
        {"VXO/Software/ship.VXO", true, "software", "software", 1},
        {"addon/ship.VXO", false, "addon", "addon", 1},
        {"models/missing.vxo", false, "default", "default", 1},
        {"plain", false, "plain", "plain", 1},
        {"ship", false, "addon", "standard", 2},
        {"ship", true, "software", "standard", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.software_device ? " (software device)" : ""));
        engine->m_settings = c.software_device ? &software : nullptr;
        const size_t before = engine->m_databases.size();
        KVR_Instance instance(0.0f);
        instance.LoadModel(c.name);
        EXPECT_EQ(engine->m_databases.size() - before, c.databases);
        EXPECT_STREQ(RootName(instance.m_draw_model), c.drawn);
        EXPECT_STREQ(RootName(instance.m_model), c.saved);
        EXPECT_EQ(instance.m_draw_model == instance.m_model, c.databases == 1);
    }
    engine->m_settings = nullptr;
}

}  // namespace
