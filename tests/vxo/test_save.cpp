// Saving over an existing file: the old file is replaced only by a new one that was
// written whole, on a full disk too, and no temporary file is left behind.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VxoSupport.h"

using vxo_test::EngineTest;
using vxo_test::Messages;
using vxo_test::ReadFileBytes;

namespace {

// A folder, with a tmpfs of the given options ("size=64k"; none for NULL) mounted on it for
// the life of the object when the test runs as root and the system allows it.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, const char* options) : folder_(folder)
    {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        if (ec || !options || ::geteuid() != 0) return;
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_ && ::umount(folder_.c_str()) != 0) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

class SaveTest : public EngineTest {
protected:
    // Writes db with its root to path; WriteDatabase's result, and the stream's failure
    // flag after Close in closeFailed.
    static int Save(KVR_Database* db, const std::string& path, bool* closeFailed = nullptr)
    {
        KVR_BinaryFileStream s;
        if (s.OpenWrite(path.c_str()) != 0) return -1;
        const int result = s.WriteDatabase(db, db ? db->m_root.get() : nullptr);
        s.Close();
        if (closeFailed) *closeFailed = s.m_failed;
        return result;
    }

    KVR_Database* SmallModel()
    {
        KVR_Database* db = new KVR_Database("small");
        db->m_root = new KVR_Node(db, nullptr, "root", true);
        new KVR_Node(db, db->m_root, "arm", true);
        return db;
    }

    // A model whose file is about 240 KB: four nodes with names of 60000 bytes.
    KVR_Database* LargeModel()
    {
        KVR_Database* db = new KVR_Database("large");
        db->m_root = new KVR_Node(db, nullptr, "root", true);
        for (char c : {'a', 'b', 'c', 'd'}) new KVR_Node(db, db->m_root, std::string(60000, c).c_str(), true);
        return db;
    }
};

TEST_F(SaveTest, AFailedSaveLeavesTheOldFileAsItWas)
{
    enum Fault {
        NO_DATABASE,
        NAME_TOO_LONG,
        FULL_DISK
    };
    struct Case {
        const char* label;
        Fault fault;
    };
    const Case cases[] = {{"no database", NO_DATABASE},
                          {"a name too long for its field", NAME_TOO_LONG},
                          {"a disk that fills up", FULL_DISK}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const bool fullDisk = c.fault == FULL_DISK;
        const std::string folder = tmp / (fullDisk ? "disk" : std::to_string(c.fault));
        SmallDisk disk(folder, fullDisk ? "size=64k" : nullptr);
        if (fullDisk && !disk.mounted()) {
            GTEST_SKIP() << "no small file system could be mounted (needs root)";
        }
        const std::string path = folder + "/model.vxo";
        ASSERT_EQ(Save(SmallModel(), path), 0);
        const std::vector<u8> old = ReadFileBytes(path);
        ASSERT_FALSE(old.empty());

        KVR_Database* db = c.fault == NO_DATABASE ? nullptr : LargeModel();
        if (c.fault == NAME_TOO_LONG) new KVR_Node(db, db->m_root, std::string(70000, 'n').c_str(), true);
        bool closeFailed = false;
        EXPECT_EQ(Save(db, path, &closeFailed), 1);
        EXPECT_TRUE(closeFailed);
        EXPECT_EQ(ReadFileBytes(path), old);
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"model.vxo"});
    }
}

TEST_F(SaveTest, AFolderThatTakesNoNewFileHasTheFileWrittenOverOnlyWhenAllOfItCouldBe)
{
    // Room for the folder and one file, which the first save makes.
    const std::string folder = tmp / "crowded";
    SmallDisk disk(folder, "size=1m,nr_inodes=2");
    if (!disk.mounted()) {
        GTEST_SKIP() << "no small file system could be mounted (needs root)";
    }
    const std::string path = folder + "/model.vxo";
    ASSERT_EQ(Save(SmallModel(), path), 0);
    const std::vector<u8> old = ReadFileBytes(path);
    ASSERT_FALSE(old.empty());
    const std::string probe = folder + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0) << "the folder still takes a new file";

    KVR_Database* refused = LargeModel();
    new KVR_Node(refused, refused->m_root, std::string(70000, 'n').c_str(), true);
    bool closeFailed = false;
    EXPECT_EQ(Save(refused, path, &closeFailed), 1);
    EXPECT_TRUE(closeFailed);
    EXPECT_EQ(ReadFileBytes(path), old);

    // Longer and then shorter contents replace it whole.
    for (KVR_Database* db : {LargeModel(), SmallModel()}) {
        SCOPED_TRACE(db->m_name);
        closeFailed = true;
        EXPECT_EQ(Save(db, path, &closeFailed), 0);
        EXPECT_FALSE(closeFailed);
        const std::string want = tmp / "want.vxo";
        ASSERT_EQ(Save(db, want), 0);
        EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(want));
    }
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"model.vxo"});
}

TEST_F(SaveTest, ASaveReplacesTheFileAndKeepsItsPermissions)
{
    const std::string path = tmp / "model.vxo";
    ASSERT_EQ(Save(LargeModel(), path), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // A second name for the file: the save goes to the file the link names.
    const std::string link = tmp / "link.vxo";
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);

    KVR_Database* db = SmallModel();
    bool closeFailed = true;
    EXPECT_EQ(Save(db, link, &closeFailed), 0);
    EXPECT_FALSE(closeFailed);
    const std::string want = tmp / "want.vxo";
    ASSERT_EQ(Save(db, want), 0);
    EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(want));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::vector<std::string> entries = FolderEntries(tmp.path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"link.vxo", "model.vxo", "want.vxo"}));
    EXPECT_TRUE(Messages().Problems().empty());
}

}  // namespace
