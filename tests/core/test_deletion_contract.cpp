// What a holder told of a deletion and a destructor run by one may not do, since the
// deletion reads what it holds once they return: delete the engine, or destroy an element
// held by value that the deletion took, or a database held by value whose elements it holds.
// Each ends the program with the contract's report before anything is freed under the
// deletion. A holder cannot throw out of a deletion.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "CoreSupport.h"

using namespace core_test;

namespace {

// A holder of one element whose LetGoOf runs what the test gives it.
class Told : public KVR_Holder {
public:
    explicit Told(KVR_DatabaseElement* e) : m_ref(*this, e) {}
    void LetGoOf(const KVR_Going&) noexcept override
    {
        if (on_told) on_told();
    }
    KVR_Ref<KVR_DatabaseElement> m_ref;
    std::function<void()> on_told;
};

// An element whose destructor runs what the test gives it.
class Piece : public KVR_DatabaseElement {
public:
    Piece(KVR_Database* db, const char* name) : KVR_DatabaseElement(db, name) { Link(db, KVR_LIST_SPARE); }
    ~Piece() override
    {
        if (on_destroy) on_destroy();
        Unlink();
    }
    int GetType() override { return KVR_ELEMENT_TEXTURE; }
    std::function<void()> on_destroy;
};

class DeletionContractTest : public EngineTest {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EngineTest::SetUp();
    }
};

// The deletions under way when the engine, or what is held by value, goes.
enum Deletion {
    DELETE_ELEMENT,
    DELETE_TOGETHER,
    DELETE_DATABASE,
    DELETE_ALL_OF_IT,  // the database's lists
    DELETE_ITS_LIST,   // the one the elements stand in
    DELETE_DATABASES,  // every database
};

const struct {
    const char* label;
    Deletion deletion;
} kDeletions[] = {
    {"an element", DELETE_ELEMENT},
    {"elements together", DELETE_TOGETHER},
    {"a database", DELETE_DATABASE},
    {"a database's lists", DELETE_ALL_OF_IT},
    {"a list of a database", DELETE_ITS_LIST},
    {"every database", DELETE_DATABASES},
};

void Delete(Deletion deletion, KVR_GraphicsEngine* engine, KVR_Database* db, Piece* a, Piece* b)
{
    switch (deletion) {
    case DELETE_ELEMENT: delete a; break;
    case DELETE_TOGETHER: KVR_DatabaseElement::DeleteTogether({b, a}); break;
    case DELETE_DATABASE: delete db; break;
    case DELETE_ALL_OF_IT: db->DeleteAll(); break;
    case DELETE_ITS_LIST: db->DeleteList(KVR_LIST_SPARE); break;
    case DELETE_DATABASES: engine->DeleteAllDatabases(); break;
    }
}

}  // namespace

TEST_F(DeletionContractTest, TheEngineDeletedWhileADeletionIsUnderWayEndsTheProgramWithAReport)
{
    const auto* report = "Engine \"test\" deleted while a deletion is under way";
    for (const auto& d : kDeletions) {
        SCOPED_TRACE(d.label);
        auto* model = new KVR_Database("model");
        auto* a = new Piece(model, "a");
        auto* b = new Piece(model, "b");
        {
            Told holder(a);
            holder.on_told = [this] { delete engine; };
            EXPECT_DEATH(Delete(d.deletion, engine, model, a, b), report) << "from a holder";
            // After the holder has left the deletion of its database for later.
            holder.on_told = [this, model] {
                delete model;
                delete engine;
            };
            EXPECT_DEATH(Delete(d.deletion, engine, model, a, b), report) << "from a holder, the database waiting";
        }
        a->on_destroy = [this] { delete engine; };
        EXPECT_DEATH(Delete(d.deletion, engine, model, a, b), report) << "from a destructor";
        a->on_destroy = nullptr;
        delete model;
    }
    EXPECT_TRUE(Messages().errors.empty());
}

namespace {

// What the application keeps by value, in objects of its own on the heap.
struct DatabaseOwner {
    KVR_Database db{"member"};
};
struct ElementOwner {
    explicit ElementOwner(KVR_Database* db) : piece(db, "member") {}
    Piece piece;
};

}  // namespace

TEST_F(DeletionContractTest, WhatIsHeldByValueDestroyedUnderADeletionThatHoldsItEndsTheProgramWithAReport)
{
    const auto* report = "Database \"member\" destroyed by its owner while a deletion holds elements of it";
    for (const auto& d : kDeletions) {
        if (d.deletion == DELETE_DATABASE || d.deletion == DELETE_DATABASES) continue;  // it is not deleted
        SCOPED_TRACE(d.label);
        auto* owner = new DatabaseOwner;
        auto* a = new Piece(&owner->db, "a");
        auto* b = new Piece(&owner->db, "b");
        Told holder(a);
        holder.on_told = [owner] { delete owner; };
        EXPECT_DEATH(Delete(d.deletion, engine, &owner->db, a, b), report);
        holder.on_told = nullptr;
        delete owner;
    }

    // An element held by value that the deletion of its database took.
    for (const auto& d : kDeletions) {
        if (d.deletion != DELETE_DATABASE && d.deletion != DELETE_DATABASES) continue;
        SCOPED_TRACE(d.label);
        auto* model = new KVR_Database("model");
        auto* a = new Piece(model, "a");
        auto* owner = new ElementOwner(model);
        Told holder(a);
        holder.on_told = [owner] { delete owner; };
        EXPECT_DEATH(Delete(d.deletion, engine, model, a, nullptr),
                     "Element \"member\" destroyed by its owner while a deletion has taken it");
        holder.on_told = nullptr;
        delete owner;
        delete model;
    }
    EXPECT_TRUE(Messages().errors.empty());
}

// Held by value, an element may go while a deletion holds its database, and a database while
// a deletion holds none of its elements.
TEST_F(DeletionContractTest, WhatIsHeldByValueMayGoUnderADeletionThatDoesNotHoldIt)
{
    auto* model = new KVR_Database("model");
    auto* a = new Piece(model, "a");
    auto* elementOwner = new ElementOwner(model);
    auto* databaseOwner = new DatabaseOwner;
    new Piece(&databaseOwner->db, "kept");
    KVR_Ref<KVR_DatabaseElement> kept(databaseOwner->db.m_lists[KVR_LIST_SPARE].front());
    Told holder(a);
    holder.on_told = [&] {
        delete elementOwner;
        delete databaseOwner;
    };
    delete a;
    EXPECT_EQ(model->m_list_counts[KVR_LIST_SPARE], 0u);
    EXPECT_EQ(kept, nullptr);
    delete model;
    EXPECT_TRUE(Messages().errors.empty());
}

// A holder that throws would leave what a deletion took taken for ever, and references linked
// where the deletion's frame was: it cannot, nor can a deletion of elements together.
static_assert(noexcept(std::declval<KVR_Holder&>().LetGoOf(std::declval<const KVR_Going&>())));
static_assert(noexcept(KVR_DatabaseElement::DeleteTogether({})));
