// The export driver and animation sampling: custom values, selection, play range, key
// reduction, the written file and repeated exports.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "ExporterSupport.h"

namespace kvr_export_test {
namespace {

// Makes a file read-only for this process while it lives: no write permission and, for
// root (whom permissions do not stop), the immutable flag where the system allows it.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : path_(path)
    {
        ::chmod(path_.c_str(), 0444);
        if (::access(path_.c_str(), W_OK) != 0) return;
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) ::close(fd);
    }
    ~ReadOnlyFile()
    {
        if (immutable_) {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
        ::chmod(path_.c_str(), 0644);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool holds() const { return ::access(path_.c_str(), W_OK) != 0; }

private:
    std::string path_;
    bool immutable_ = false;
};

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DriverTest : public ExportTest {
protected:
    int root = -1;
    void SetUp() override
    {
        ExportTest::SetUp();
        root = scene().AddNull("root");
        scene().Select(root);
    }
};

TEST_F(DriverTest, SamplesTheWholePlayRangeAndDropsStillChannels)
{
    scene().startFrame = 1;
    scene().endFrame = 30;
    scene().frameRate = 30.0f;
    values.ints["KVR_NUM_ANIM_SAMPLES"] = 10;
    const int still = scene().AddNull("still", root, saa::Translation(1, 0, 0));
    (void)still;
    const int late = scene().AddNull("late", root);
    const int jitter = scene().AddNull("jitter", root);
    // Moves only in the second half of the range (t0 = 1/30 s).
    scene().nodes[static_cast<size_t>(late)].animation = [](float t) {
        return saa::Translation(t > 0.55f ? (t - 0.5f) * 10.0f : 0.0f, 0, 0);
    };
    // Differences under 0.001 count as no movement.
    scene().nodes[static_cast<size_t>(jitter)].animation = [](float t) { return saa::Translation(t * 0.0005f, 0, 0); };
    // Steps under 0.001 that add up to more are movement: keys are compared with the first.
    const int creep = scene().AddNull("creep", root);
    scene().nodes[static_cast<size_t>(creep)].animation = [](float t) { return saa::Translation(t * 0.008f, 0, 0); };

    ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
    const std::vector<float>& times = scene().evaluations;
    ASSERT_EQ(times.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(times[static_cast<size_t>(i)], 1.0f / 30.0f + 0.1f * i, 1e-5f) << i;

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ChannelCount(db), 2);
    ASSERT_NE(FindChannel(db, "creep"), nullptr);
    EXPECT_EQ(FindChannel(db, "creep")->m_key_count, 10);
    KVR_AnimationChannel* c = FindChannel(db, "late");
    ASSERT_NE(c, nullptr);
    EXPECT_FLOAT_EQ(c->m_duration, 1.0f);
    // Samples 0 to 5 are equal (t <= 0.55), 6 to 9 each differ. Keys are spaced evenly in
    // the file, so the repeated ones stay: without them the motion would start at once.
    auto* keys = static_cast<AnimationChannel<Matrix34>*>(c);
    ASSERT_EQ(c->m_key_count, 10);
    for (int i = 0; i < 10; ++i) {
        const float t = 1.0f / 30.0f + 0.1f * i;
        EXPECT_NEAR(keys->m_values[static_cast<size_t>(i)].m[9], t > 0.55f ? (t - 0.5f) * 10.0f : 0.0f, 1e-4f) << i;
    }
    EXPECT_TRUE(c->m_times.empty());
    EXPECT_EQ(FindChannel(db, "still"), nullptr);
    EXPECT_EQ(FindChannel(db, "jitter"), nullptr);
}

TEST_F(DriverTest, SampleCounts)
{
    const int moving = scene().AddNull("moving", root);
    scene().nodes[static_cast<size_t>(moving)].animation = [](float t) { return saa::Translation(t, 0, 0); };

    // Missing: one sample, no play range read, no animation in the file.
    ASSERT_EQ(Export(), 0);
    EXPECT_TRUE(scene().evaluations.empty());
    EXPECT_EQ(scene().updateListCalls, 0);
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ChannelCount(db), 0);

    // 0, like 1, exports without animation.
    std::filesystem::remove(output);
    values.ints["KVR_NUM_ANIM_SAMPLES"] = 0;
    ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(scene().evaluations.empty());
    EXPECT_EQ(scene().updateListCalls, 0);
    db = ReadBack();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ChannelCount(db), 0);
    EXPECT_NE(FindNode(db, "moving"), nullptr);

    for (int bad : {-1, -3, 65536}) {
        SCOPED_TRACE(bad);
        std::filesystem::remove(output);
        values.ints["KVR_NUM_ANIM_SAMPLES"] = bad;
        EXPECT_EQ(Export(), 4);
        EXPECT_TRUE(Said("KVR_NUM_ANIM_SAMPLES is " + std::to_string(bad) + ": it must be 0 to 65535."));
        EXPECT_FALSE(OutputExists());
    }
    values.ints["KVR_NUM_ANIM_SAMPLES"] = 3;
    ASSERT_EQ(Export(), 0);
    db = ReadBack();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ChannelCount(db), 1);
    ASSERT_NE(FindChannel(db, "moving"), nullptr);
    EXPECT_EQ(FindChannel(db, "moving")->m_key_count, 3);
}

TEST_F(DriverTest, ParentlessNodesMoveFromWhereTheyAreWritten)
{
    // Written at the origin, a selected node's keys are its moves from where the host has
    // it: the first key is no jump. Its children keep their own matrices.
    values.ints["KVR_NUM_ANIM_SAMPLES"] = 4;
    Fresh();
    const int arm = scene().AddNull("arm", -1, saa::Translation(5, 0, 0));
    scene().nodes[static_cast<size_t>(arm)].animation = [](float t) { return saa::Translation(5, t, 0); };
    scene().AddNull("tip", arm, saa::Translation(0, 0, 2));
    const int other = scene().AddNull("other", -1, saa::Translation(0, 7, 0));
    scene().nodes[static_cast<size_t>(other)].animation = [](float t) { return saa::Translation(t, 7, 0); };
    scene().startFrame = 0;
    scene().endFrame = 3;
    scene().frameRate = 4.0f;

    for (bool instances : {false, true}) {
        SCOPED_TRACE(instances);
        scene().selection = instances ? std::vector<int>{arm, other} : std::vector<int>{arm};
        // The host is at the start of the play range (an export leaves it at the last sample).
        scene().Evaluate(0.0f);
        std::filesystem::remove(output);
        ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
        KVR_Database* db = ReadBack();
        ASSERT_NE(db, nullptr);
        auto* keys = static_cast<AnimationChannel<Matrix34>*>(FindChannel(db, "arm"));
        ASSERT_NE(keys, nullptr);
        ASSERT_EQ(keys->m_key_count, 4);
        EXPECT_EQ(FindNode(db, "arm")->m_local.GetTranslation(), Vector3(0, 0, 0));
        for (int i = 0; i < 4; ++i) {
            const Vector3 moved = keys->m_values[static_cast<size_t>(i)].GetTranslation();
            EXPECT_NEAR(moved.x, 0.0f, 1e-5f) << i;
            EXPECT_NEAR(moved.y, 0.25f * i, 1e-5f) << i;
        }
        if (instances) {
            auto* moves = static_cast<AnimationChannel<Matrix34>*>(FindChannel(db, "other"));
            ASSERT_NE(moves, nullptr);
            EXPECT_NEAR(moves->m_values[3].GetTranslation().x, 0.75f, 1e-5f);
            EXPECT_NEAR(moves->m_values[3].GetTranslation().y, 0.0f, 1e-5f);
        } else {
            EXPECT_EQ(FindNode(db, "tip")->m_local.GetTranslation(), Vector3(0, 0, 2));
        }
    }
}

TEST_F(DriverTest, AModelOfMoreNodesThanTheFileCountsIsRefused)
{
    for (int i = 0; i < 65535; ++i) scene().AddNull("n", root);
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(Said("The model has 65536 nodes - at most 65535 can be written."))
        << ::testing::PrintToString(Errors());
    EXPECT_FALSE(Said("An error occurred writing .VXO file (read only?)."));
    EXPECT_FALSE(OutputExists());

    // One fewer fits.
    Fresh();
    root = scene().AddNull("root");
    scene().Select(root);
    for (int i = 0; i < 65534; ++i) scene().AddNull("n", root);
    ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
    // The node count follows the header and the empty material section.
    const std::vector<u8> bytes = kvr_test::ReadFileBytes(output);
    ASSERT_GT(bytes.size(), 18u);
    EXPECT_EQ(bytes[16] | bytes[17] << 8, 65535);
}

TEST_F(DriverTest, InvalidPlayRangesAreErrors)
{
    values.ints["KVR_NUM_ANIM_SAMPLES"] = 4;
    const std::tuple<int, int, float> cases[] = {{1, 30, 0.0f}, {1, 30, -24.0f}, {10, 9, 30.0f}};
    for (const auto& [start, end, rate] : cases) {
        Fresh();
        root = scene().AddNull("root");
        scene().Select(root);
        scene().startFrame = start;
        scene().endFrame = end;
        scene().frameRate = rate;
        EXPECT_EQ(Export(), 4);
        EXPECT_EQ(Errors().size(), 2u) << ::testing::PrintToString(Errors());
        EXPECT_TRUE(Said("Errors occured during Kavorin export. No output generated."));
        EXPECT_FALSE(OutputExists());
    }
    // A single frame is a valid range.
    Fresh();
    root = scene().AddNull("root");
    scene().Select(root);
    scene().startFrame = scene().endFrame = 5;
    EXPECT_EQ(Export(), 0);
}

TEST_F(DriverTest, EmptySelectionWritesTheEmptySections)
{
    scene().selection.clear();
    ASSERT_EQ(Export(), 0);
    EXPECT_TRUE(Warned("More than one selected node - exporting in instance mode."));
    EXPECT_TRUE(Said("Kavorin export completed successfully."));
    // Tag, version, then four empty counts.
    EXPECT_EQ(kvr_test::ReadFileBytes(output).size(), 10u + 4u + 4u * 2u);
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->m_list_counts[KVR_LIST_NODES], 0u);
}

TEST_F(DriverTest, WhatTheHostRefusesWritesNothing)
{
    scene().refuseInit = true;
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(scene().status.empty());
    scene().refuseInit = false;

    values.strings.erase("EXPORT_FILENAME");
    EXPECT_EQ(Export(), 4);
    values.strings["EXPORT_FILENAME"] = "";
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(scene().status.empty());
    EXPECT_FALSE(OutputExists());
    EXPECT_EQ(entry(nullptr), 4);
}

TEST_F(DriverTest, FailedWritesReportAndLeaveNoFile)
{
    const int m = scene().AddMesh("m", root);
    AddQuad(scene(), m);

    // Each failure says what it is; "read only" is said only of a file that is.
    const std::string readOnly = "An error occurred writing .VXO file (read only?).";
    values.strings["EXPORT_FILENAME"] = tmp / "no/such/folder/out.vxo";
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(
        Said("An error occurred writing .VXO file: there is no folder '" + std::string(tmp / "no/such/folder") + "'."))
        << ::testing::PrintToString(Errors());
    EXPECT_FALSE(Said(readOnly));

    // Opened, but every buffered byte is refused at the end.
    values.strings["EXPORT_FILENAME"] = "/dev/full";
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(Said("An error occurred writing .VXO file '/dev/full': No space left on device."))
        << ::testing::PrintToString(Errors());
    EXPECT_FALSE(Said(readOnly));
    EXPECT_FALSE(Said("Kavorin export completed successfully."));
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));

    // A file there that cannot be written.
    values.strings["EXPORT_FILENAME"] = output;
    ASSERT_EQ(Export(), 0);
    const std::string good = FileText(output);
    {
        ReadOnlyFile locked(output);
        if (locked.holds()) {
            EXPECT_EQ(Export(), 4);
            EXPECT_TRUE(Said(readOnly)) << ::testing::PrintToString(Errors());
            EXPECT_EQ(FileText(output), good);
        }
    }
    std::filesystem::remove(output);

    // A file that cannot grow past 64 bytes: the part written is taken away again.
    values.strings["EXPORT_FILENAME"] = output;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int r = Export();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r, 4);
    EXPECT_TRUE(Said("An error occurred writing .VXO file '" + output + "': File too large."))
        << ::testing::PrintToString(Errors());
    EXPECT_FALSE(OutputExists());

    EXPECT_EQ(Export(), 0);
    EXPECT_TRUE(OutputExists());

    // A failed export over a good file keeps that file as it was.
    std::ifstream before_in(output, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(before_in)), std::istreambuf_iterator<char>());
    before_in.close();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    previous = std::signal(SIGXFSZ, SIG_IGN);
    const int again = Export();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(again, 4);
    std::ifstream after_in(output, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(after_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, before);
}

TEST_F(DriverTest, EachExportStartsAfresh)
{
    // A failing export with a texture animation, then a good one of another scene while the
    // plug-in stays loaded: the second file holds nothing of the first.
    const int water = scene().AddMesh("water", root);
    AddQuad(scene(), water);
    scene().AddNull("c_anim_ripple", water);
    scene().AddNull("c_tm_additive", root);
    scene().AddNull("x_bad", root);
    EXPECT_EQ(Export(), 4);

    Fresh();
    const int other = scene().AddNull("other");
    const int m = scene().AddMesh("m", other);
    AddQuad(scene(), m);
    scene().Select(other);
    ASSERT_EQ(Export(), 0);
    const std::vector<u8> bytes = kvr_test::ReadFileBytes(output);
    ASSERT_GE(bytes.size(), 2u);
    // The texture-animation count closes the file.
    EXPECT_EQ(bytes[bytes.size() - 2], 0);
    EXPECT_EQ(bytes[bytes.size() - 1], 0);
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->m_root, FindNode(db, "other"));
    EXPECT_EQ(FindNode(db, "water"), nullptr);
    EXPECT_STREQ(FindMesh(db, "m")->m_texture_material->m_name, "default");
}

}  // namespace
}  // namespace kvr_export_test
