// What a holder told of a deletion and a destructor run by one may not do, since the
// deletion reads what it holds once they return: delete the engine (again, from its own
// deletion, too), or destroy an element held by value that the deletion took, or a database
// held by value whose elements it holds; nor may anything delete a database, its lists or the
// engine while an element held by value is in it, its own destructor included. Each ends the
// program with the contract's report before anything is freed under the deletion. A holder
// cannot throw out of a deletion; an instance or chunk manager deleted again from its own
// deletion goes once.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "CoreSupport.h"
#include "KVR_Particle.h"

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

    // An element held by value in a database a deletion takes: it is never taken, for the
    // deletion could not destroy nor free it.
    for (const auto& d : kDeletions) {
        if (d.deletion != DELETE_DATABASE && d.deletion != DELETE_DATABASES) continue;
        SCOPED_TRACE(d.label);
        auto* model = new KVR_Database("model");
        auto* a = new Piece(model, "a");
        auto* owner = new ElementOwner(model);
        Told holder(a);
        holder.on_told = [owner] { delete owner; };
        EXPECT_DEATH(Delete(d.deletion, engine, model, a, nullptr),
                     "Element \"member\", held by value, is still in database \"model\" as that goes");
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

namespace {

// What the going of an element held by value deletes.
enum ByValueDeletes {
    BY_VALUE_DELETES_DATABASE,
    BY_VALUE_DELETES_LISTS,
    BY_VALUE_DELETES_ENGINE,
};

}  // namespace

TEST_F(DeletionContractTest, AnElementHeldByValueWhoseGoingDeletesItsDatabaseOrTheEngineEndsTheProgramWithAReport)
{
    const struct {
        const char* label;
        ByValueDeletes deletes;
        bool from_holder;  // of an element its destructor deletes, else the destructor itself
        bool on_stack;     // else a member of an object on the heap
    } cases[] = {
        {"its destructor deletes its database, on the stack", BY_VALUE_DELETES_DATABASE, false, true},
        {"its destructor deletes its database, a member", BY_VALUE_DELETES_DATABASE, false, false},
        {"its destructor deletes its database's lists", BY_VALUE_DELETES_LISTS, false, false},
        {"its destructor deletes the engine", BY_VALUE_DELETES_ENGINE, false, true},
        {"a holder it tells deletes its database", BY_VALUE_DELETES_DATABASE, true, false},
        {"a holder it tells deletes its database's lists", BY_VALUE_DELETES_LISTS, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_DEATH(
            {
                auto* model = new KVR_Database("model");
                auto* other = new Piece(model, "other");
                std::function<void()> deletion;
                switch (c.deletes) {
                case BY_VALUE_DELETES_DATABASE: deletion = [model] { delete model; }; break;
                case BY_VALUE_DELETES_LISTS: deletion = [model] { model->DeleteAll(); }; break;
                case BY_VALUE_DELETES_ENGINE: deletion = [this] { delete engine; }; break;
                }
                Told holder(other);
                if (c.from_holder) holder.on_told = deletion;
                auto arm = [&](Piece& piece) {
                    piece.on_destroy = c.from_holder ? std::function<void()>([other] { delete other; }) : deletion;
                };
                if (c.on_stack) {
                    Piece piece(model, "member");
                    arm(piece);
                } else {
                    auto* owner = new ElementOwner(model);
                    arm(owner->piece);
                    delete owner;
                }
            },
            "Element \"member\", held by value,");
    }
    EXPECT_TRUE(Messages().errors.empty());
}

// Once it has left its database, an element held by value may delete that or the engine from
// its destructor, and so may a holder it tells as it goes.
TEST_F(DeletionContractTest, AnElementHeldByValueThatHasLeftItsDatabaseMayDeleteItOrTheEngine)
{
    const struct {
        const char* label;
        ByValueDeletes deletes;
        bool from_holder;  // of the element itself, told once it has left its database
    } cases[] = {
        {"its destructor deletes its database", BY_VALUE_DELETES_DATABASE, false},
        {"its destructor deletes its database's lists", BY_VALUE_DELETES_LISTS, false},
        {"its destructor deletes the engine", BY_VALUE_DELETES_ENGINE, false},
        {"its holder deletes its database", BY_VALUE_DELETES_DATABASE, true},
        {"its holder deletes the engine", BY_VALUE_DELETES_ENGINE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto* model = new KVR_Database("model");
        KVR_Ref<KVR_DatabaseElement> other(new Piece(model, "other"));
        std::function<void()> deletion;
        switch (c.deletes) {
        case BY_VALUE_DELETES_DATABASE: deletion = [model] { delete model; }; break;
        case BY_VALUE_DELETES_LISTS: deletion = [model] { model->DeleteAll(); }; break;
        case BY_VALUE_DELETES_ENGINE:
            deletion = [this] {
                delete engine;
                g_graphics_engine = engine = nullptr;
            };
            break;
        }
        {
            auto* owner = new ElementOwner(model);
            Told holder(&owner->piece);
            if (c.from_holder) {
                holder.on_told = deletion;
            } else {
                owner->piece.on_destroy = [&owner, &deletion] {
                    owner->piece.Unlink();
                    deletion();
                };
            }
            delete owner;
            EXPECT_EQ(holder.m_ref, nullptr);
        }
        EXPECT_EQ(other, nullptr) << "the database went";
        if (c.deletes == BY_VALUE_DELETES_LISTS) delete model;
        if (!engine) {
            SetUp();
        }
    }
    EXPECT_TRUE(Messages().errors.empty());
}

// What operator new made goes with its database, also when it was made in the arguments of
// another's new (whose storage comes first) beside one held by value.
TEST_F(DeletionContractTest, WhatNewMakesGoesWithItsDatabaseHoweverItIsMade)
{
    auto* model = new KVR_Database("model");
    KVR_Ref<KVR_DatabaseElement> inner;
    KVR_Ref<KVR_DatabaseElement> outer(
        new Piece(model, (inner = new Piece(model, (Piece(model, "held by value"), "inner")), "outer")));
    KVR_Ref<KVR_DatabaseElement> alone(new Piece(model, "alone"));
    ASSERT_EQ(model->m_list_counts[KVR_LIST_SPARE], 3u);
    delete model;
    EXPECT_EQ(inner, nullptr);
    EXPECT_EQ(outer, nullptr);
    EXPECT_EQ(alone, nullptr);
    EXPECT_TRUE(Messages().errors.empty());
}

namespace {

// A particle whose destructor runs what the test gives it.
class Spark : public KVR_Particle {
public:
    explicit Spark(std::function<void()> on_destroy) : m_on_destroy(std::move(on_destroy)) {}
    ~Spark() override
    {
        if (m_on_destroy) m_on_destroy();
    }
    bool Update(float) override { return true; }
    std::function<void()> m_on_destroy;
};

}  // namespace

// The engine's deletion deletes its particles, chunks and databases, whose holders and
// destructors it tells and runs: the engine cannot be deleted again meanwhile.
TEST_F(DeletionContractTest, TheEngineDeletedAgainWhileItIsBeingDeletedEndsTheProgramWithAReport)
{
    enum From {
        FROM_HOLDER,      // of an element of a database of the application's
        FROM_DESTRUCTOR,  // of such an element
        FROM_CHUNKS,      // a holder of an element of the chunk manager's database
        FROM_PARTICLE,    // the destructor of a particle of the engine's
    };
    const struct {
        const char* label;
        From from;
        bool through_any;  // by g_graphics_engine, else by the pointer the engine was made with
    } cases[] = {
        {"a holder of an element of a database", FROM_HOLDER, false},
        {"a holder, through the process-wide pointer", FROM_HOLDER, true},
        {"an element's destructor", FROM_DESTRUCTOR, true},
        {"a holder of an element of the chunk manager's database", FROM_CHUNKS, false},
        {"a particle's destructor", FROM_PARTICLE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto deleteTheEngine = [this, &c] {
            const std::function<void()> deletion = [this, &c] {
                if (c.through_any)
                    delete g_graphics_engine;
                else
                    delete engine;
            };
            KVR_Database* db =
                c.from == FROM_CHUNKS ? engine->m_chunk_manager->m_database.get() : new KVR_Database("model");
            auto* piece = new Piece(db, "piece");
            Told holder(piece);
            switch (c.from) {
            case FROM_HOLDER:
            case FROM_CHUNKS: holder.on_told = deletion; break;
            case FROM_DESTRUCTOR: piece->on_destroy = deletion; break;
            case FROM_PARTICLE: engine->m_particles.push_back(new Spark(deletion)); break;
            }
            delete engine;
        };
        EXPECT_DEATH(deleteTheEngine(), "Engine \"test\" deleted again while it is being deleted");
    }
    EXPECT_TRUE(Messages().errors.empty());
}

// A chunk manager or an instance deleted again from its own deletion (by a holder it tells, or
// a destructor it runs) is left to that deletion, which destroys and frees it once.
TEST_F(DeletionContractTest, AChunkManagerOrInstanceDeletedAgainWhileItIsBeingDeletedGoesOnce)
{
    {
        KVR_ChunkManager* chunks = engine->m_chunk_manager;
        Told holder(new Piece(chunks->m_database, "effect"));
        int told = 0;
        holder.on_told = [this, &told] {
            ++told;
            delete engine->m_chunk_manager;
        };
        delete chunks;
        engine->m_chunk_manager = nullptr;
        EXPECT_EQ(told, 1);
        EXPECT_EQ(holder.m_ref, nullptr);
    }
    {
        auto* instance = new KVR_Instance(0.0f);
        int destroyed = 0;
        instance->m_particles.push_back(new Spark([&] {
            ++destroyed;
            delete instance;
        }));
        instance->m_particles.push_back(new Spark([&] { ++destroyed; }));
        delete instance;
        EXPECT_EQ(destroyed, 2);
        EXPECT_TRUE(engine->m_instances.empty());
    }
    EXPECT_TRUE(Messages().errors.empty());
}
