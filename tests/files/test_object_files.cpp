// Object files found through their folders, the default model and the add-on folders.
#include "FilesSupport.h"

namespace files_test {
namespace {

class ObjectFiles : public FilesTest {
protected:
    // An object file whose only node is named marker, so a test sees which file was read.
    void WriteModel(const std::string& path, const char* marker)
    {
        KVR_Database* db = new KVR_Database("source");  // owned by the engine
        KVR_Node* root = new KVR_Node(db, nullptr, marker, false);
        const std::filesystem::path p(path);
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenWrite(path.c_str()), 0) << path;
        ASSERT_EQ(s.WriteDatabase(db, root), 0);
        s.Close();
    }

    static std::string Marker(const KVR_Database* db)
    {
        return db && db->m_root ? db->m_root->m_name : std::string("(none)");
    }
};

TEST_F(ObjectFiles, LoadObjectResolvesNamesThroughTheObjectFolder)
{
    WriteModel("VXO/ship.VXO", "vxo-ship");
    WriteModel("VXO/ship.old", "vxo-ship-old");
    WriteModel("VXO/Hull.vxo", "vxo-hull");  // found ignoring case
    WriteModel("models/ship.VXO", "models-ship");
    WriteModel("models.old/ship", "dotted-folder-ship");
    WriteModel("VXO/DEFAULT.VXO", "default");

    struct Case {
        const char* name;
        const char* marker;
    };
    const Case cases[] = {
        {"ship", "vxo-ship"},
        {"ship.old", "vxo-ship-old"},
        {"hull", "vxo-hull"},
        {"models\\ship", "models-ship"},             // a folder of its own ignores "VXO"
        {"models/ship", "models-ship"},              // either separator
        {"models.old\\ship", "dotted-folder-ship"},  // the dot keeps ".VXO" off
        {"missing", "default"},
        {"models\\missing", "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVR_Database* db = engine->LoadObject(c.name, 1.0f);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(Marker(db), c.marker);
        // Named after the caller's name (the fallback after "DEFAULT"), never the path.
        EXPECT_STREQ(db->m_name, std::string(c.marker) == "default" ? "DEFAULT" : c.name);
    }
    EXPECT_TRUE(Messages().warnings.empty());
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(ObjectFiles, LoadObjectFileOpensOnlyWhatThePathNames)
{
    WriteModel("VXO/ship.VXO", "vxo-ship");
    EXPECT_EQ(engine->LoadObjectFile("ship", "addon", 1.0f), nullptr);
    EXPECT_EQ(Marker(engine->LoadObjectFile("ship", "VXO", 1.0f)), "vxo-ship");
    EXPECT_EQ(engine->LoadObjectFile(nullptr, "VXO", 1.0f), nullptr);
    // Without a default model a missing name gives nothing.
    EXPECT_EQ(engine->LoadObject("missing", 1.0f), nullptr);
    EXPECT_EQ(engine->LoadObject("", 1.0f), nullptr);
    EXPECT_EQ(engine->LoadObject(nullptr, 1.0f), nullptr);
}

TEST_F(ObjectFiles, APathBeyondTheBufferIsReportedNotTruncated)
{
    WriteModel("VXO/DEFAULT.VXO", "default");
    // A name that fits the 256-byte path with its folder and extension still loads.
    const std::string fits(256 - 1 - std::strlen("VXO\\") - std::strlen(".VXO"), 'a');
    WriteModel("VXO/" + fits + ".VXO", "long");
    EXPECT_EQ(Marker(engine->LoadObjectFile(fits.c_str(), "VXO", 1.0f)), "long");
    EXPECT_TRUE(Messages().warnings.empty());

    // One more character does not fit: reported, and nothing is opened, not even a
    // file whose name is the path cut at the buffer's end.
    const std::string tooLong = fits + "a";
    WriteModel("VXO/" + tooLong + ".VX", "cut");
    EXPECT_EQ(engine->LoadObjectFile(tooLong.c_str(), "VXO", 1.0f), nullptr);
    ASSERT_EQ(Messages().warnings.size(), 1u);
    // The report itself is cut to its 256-byte buffer.
    const std::string report = "Object file path too long: '" + tooLong + "'";
    EXPECT_EQ(Messages().warnings[0], report.substr(0, KVR_REPORT_BUFFER_SIZE - 1));
    // LoadObject falls back to the default model.
    EXPECT_EQ(Marker(engine->LoadObject(tooLong.c_str(), 1.0f)), "default");
}

TEST_F(ObjectFiles, AddonObjectsComeFromTheSoftwareFolderOnlyWithTheSoftwareDevice)
{
    WriteModel("VXO/Software/both.VXO", "software-both");
    WriteModel("addon/both.VXO", "addon-both");
    WriteModel("VXO/Software/softonly.VXO", "software-only");
    WriteModel("addon/addononly.VXO", "addon-only");

    KVR_EngineSettings settings;
    engine->m_settings = &settings;
    struct Case {
        i32 device;
        const char* name;
        const char* marker;
    };
    const Case cases[] = {
        {KVR_DEVICE_SOFTWARE, "both", "software-both"},   {KVR_DEVICE_SOFTWARE, "softonly", "software-only"},
        {KVR_DEVICE_SOFTWARE, "addononly", "addon-only"}, {KVR_DEVICE_DIRECTX7, "both", "addon-both"},
        {KVR_DEVICE_DIRECTX7, "softonly", "(none)"},      {KVR_DEVICE_DIRECTX7, "addononly", "addon-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with device " + std::to_string(c.device));
        settings.m_device_type = c.device;
        EXPECT_EQ(Marker(engine->LoadAddonObject(c.name, 1.0f)), c.marker);
    }
    EXPECT_EQ(engine->LoadAddonObject("", 1.0f), nullptr);
    EXPECT_EQ(engine->LoadAddonObject(nullptr, 1.0f), nullptr);
    engine->m_settings = nullptr;
    // No settings: not the software device.
    EXPECT_EQ(Marker(engine->LoadAddonObject("both", 1.0f)), "addon-both");
}

TEST_F(ObjectFiles, FoldersAndNamesAreFoundIgnoringCase)
{
    WriteModel("vxo/software/Ship.vxo", "software-ship");
    WriteModel("ADDON/ship.Vxo", "addon-ship");
    WriteModel("vxo/Default.vxo", "default");
    KVR_EngineSettings settings;
    engine->m_settings = &settings;
    settings.m_device_type = KVR_DEVICE_SOFTWARE;
    EXPECT_EQ(Marker(engine->LoadAddonObject("ship", 1.0f)), "software-ship");
    settings.m_device_type = KVR_DEVICE_DIRECTX7;
    EXPECT_EQ(Marker(engine->LoadAddonObject("ship", 1.0f)), "addon-ship");
    EXPECT_EQ(Marker(engine->LoadObject("missing", 1.0f)), "default");
    engine->m_settings = nullptr;
}

}  // namespace
}  // namespace files_test
