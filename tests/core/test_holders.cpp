// The announcement of what is deleted: an element deleted on its own reaches every holder
// once; a database reaches them once for all its elements, before any of them goes; and
// holders that come, go or delete more while they are told are all told soundly.
#include <functional>
#include <memory>
#include <vector>

#include "CoreSupport.h"

using namespace core_test;

namespace {

// Remembers, for each announcement, which of the things it watches were taken.
class Watcher : public KVR_Holder {
public:
    std::vector<const KVR_DatabaseElement*> elements;
    std::vector<const KVR_Database*> databases;
    std::vector<std::vector<bool>> told;  // per announcement: elements, then databases
    std::function<void()> on_told;

    void LetGoOf(const KVR_Going& going) override
    {
        std::vector<bool> taken;
        for (const KVR_DatabaseElement* e : elements) taken.push_back(going.Takes(e));
        for (const KVR_Database* d : databases) taken.push_back(going.Takes(d));
        told.push_back(taken);
        if (on_told) on_told();
    }
};

// A holder that deletes itself when it is told.
class Leaving : public KVR_Holder {
public:
    explicit Leaving(bool* gone) : m_gone(gone) {}
    void LetGoOf(const KVR_Going&) override
    {
        *m_gone = true;
        delete this;
    }
    bool* m_gone;
};

// An element of a class of its own, to delete on its own.
class Plain : public KVR_DatabaseElement {
public:
    Plain(KVR_Database* db, const char* name, int list = KVR_LIST_SPARE) : KVR_DatabaseElement(db, name)
    {
        Link(db, list);
    }
    ~Plain() override { Unlink(); }
    int GetType() override { return KVR_ELEMENT_NODE; }
};

}  // namespace

TEST_F(EngineTest, AnElementIsAnnouncedOnceAndADatabaseOnceForAllItsElements)
{
    KVR_Database* model = new KVR_Database("model");
    KVR_Database* other = new KVR_Database("other");
    Plain* a = new Plain(model, "a");
    Plain* b = new Plain(model, "b", KVR_LIST_NODES);
    Plain* c = new Plain(model, "c", KVR_LIST_TEXTURES);
    Plain* x = new Plain(other, "x");
    Watcher w;
    w.elements = {a, b, c, x};
    w.databases = {model, other};

    delete a;
    ASSERT_EQ(w.told.size(), 1u);
    EXPECT_EQ(w.told[0], (std::vector<bool>{true, false, false, false, false, false}));

    // The whole database: one announcement that takes each of its elements and itself,
    // while they are all still there, and none for the elements it then deletes.
    w.elements = {b, c, x};
    w.databases = {model, other};
    w.on_told = [&] { EXPECT_EQ(model->m_list_counts[KVR_LIST_NODES], 1u); };
    delete model;
    ASSERT_EQ(w.told.size(), 2u);
    EXPECT_EQ(w.told[1], (std::vector<bool>{true, true, false, true, false}));
    w.on_told = nullptr;

    delete other;
    ASSERT_EQ(w.told.size(), 3u);
    EXPECT_EQ(w.told[2], (std::vector<bool>{false, false, true, false, true}));
}

TEST_F(EngineTest, ElementsDeletedTogetherAreAnnouncedOnceForAll)
{
    KVR_Database* model = new KVR_Database("model");
    Plain* a = new Plain(model, "a");
    Plain* b = new Plain(model, "b");
    Plain* kept = new Plain(model, "kept");
    Watcher w;
    w.elements = {a, b, kept};
    w.databases = {model};
    KVR_DatabaseElement::DeleteTogether({a, b, a, nullptr});
    ASSERT_EQ(w.told.size(), 1u);
    EXPECT_EQ(w.told[0], (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(model->m_lists[KVR_LIST_SPARE].size(), 1u);
    EXPECT_EQ(model->m_lists[KVR_LIST_SPARE].front(), kept);
    delete model;
}

TEST_F(EngineTest, HoldersThatComeGoOrDeleteMoreWhileTheyAreToldAreAllToldSoundly)
{
    KVR_Database* model = new KVR_Database("model");
    Plain* first = new Plain(model, "first");
    Plain* second = new Plain(model, "second");

    // Holders are told newest first: "late" is told before "early".
    auto early = std::make_unique<Watcher>();
    auto middle = std::make_unique<Watcher>();
    auto late = std::make_unique<Watcher>();
    std::unique_ptr<Watcher> made;
    // Told first, the newest deletes the one after it and makes a new one, and deletes the
    // second element: that announcement reaches everyone left, the first then goes on.
    late->on_told = [&] {
        if (!middle) return;
        middle.reset();
        made = std::make_unique<Watcher>();
        delete second;
    };
    delete first;
    EXPECT_EQ(middle, nullptr);
    EXPECT_EQ(late->told.size(), 2u);
    EXPECT_EQ(early->told.size(), 2u);
    EXPECT_EQ(made->told.size(), 1u) << "made during the first, told of the second";

    // A holder that deletes itself while it is told.
    bool left = false;
    new Leaving(&left);
    delete model;
    EXPECT_TRUE(left);
    EXPECT_EQ(early->told.size(), 3u);
    EXPECT_EQ(late->told.size(), 3u);
}

TEST(Holders, ElementsAndDatabasesDeletedWithoutAnEngineAreAnnouncedToo)
{
    ASSERT_EQ(g_graphics_engine, nullptr);
    Watcher w;
    KVR_Database* db = new KVR_Database("no engine");
    Plain* loose = new Plain(db, "loose");
    w.elements = {loose};
    w.databases = {db};
    delete loose;
    delete db;
    ASSERT_EQ(w.told.size(), 2u);
    EXPECT_EQ(w.told[0], (std::vector<bool>{true, false}));
    EXPECT_EQ(w.told[1], (std::vector<bool>{false, true}));
    kvr_test::Messages().Clear();
}
