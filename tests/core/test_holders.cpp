// References that let go by themselves: a reference to an element, to a database or to
// another referenced thing becomes NULL when that is deleted on its own, together with
// others or with its whole database; a holder of references is told once per deletion,
// first, and only of deletions that take something it refers to; holders that clear, move,
// make or destroy references, or delete more, while they are told are all handled soundly.
// A deletion in progress owns what it takes: deleted again meanwhile, from a holder or a
// destructor, it is neither read after it is freed nor freed twice. Only what holds a
// reference is told of it: a copy kept elsewhere is a plain reference, while references moved
// by their holder's vector stay its own.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "CoreSupport.h"
#include "support/EngineSupport.h"

using namespace core_test;

namespace {

// Refers to elements and databases, and remembers, for each deletion it is told of, which
// of them it takes.
class Watcher : public KVR_Holder {
public:
    std::vector<KVR_Ref<KVR_DatabaseElement>> elements;
    std::vector<KVR_Ref<KVR_Database>> databases;
    std::vector<std::vector<bool>> told;  // per deletion: elements, then databases
    std::function<void(const KVR_Going&)> on_told;

    void Watch(KVR_DatabaseElement* e) { elements.emplace_back(*this, e); }
    void Watch(KVR_Database* db) { databases.emplace_back(*this, db); }

    void LetGoOf(const KVR_Going& going) noexcept override
    {
        std::vector<bool> taken;
        for (const KVR_Ref<KVR_DatabaseElement>& e : elements) taken.push_back(going.Takes(e.get()));
        for (const KVR_Ref<KVR_Database>& d : databases) taken.push_back(going.Takes(d.get()));
        told.push_back(taken);
        if (on_told) on_told(going);
    }

    std::vector<bool> Left() const
    {
        std::vector<bool> left;
        for (const KVR_Ref<KVR_DatabaseElement>& e : elements) left.push_back(e != nullptr);
        for (const KVR_Ref<KVR_Database>& d : databases) left.push_back(d != nullptr);
        return left;
    }
};

// A holder that destroys itself when it is told.
class Leaving : public KVR_Holder {
public:
    Leaving(KVR_DatabaseElement* e, bool* gone) : m_ref(*this, e), m_gone(gone) {}
    void LetGoOf(const KVR_Going&) noexcept override
    {
        *m_gone = true;
        delete this;
    }
    KVR_Ref<KVR_DatabaseElement> m_ref;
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
    int GetType() override { return KVR_ELEMENT_TEXTURE; }
};

}  // namespace

TEST_F(EngineTest, AReferenceBecomesNullAndItsHolderIsToldOnceOfWhatItRefersTo)
{
    KVR_Database* model = new KVR_Database("model");
    KVR_Database* other = new KVR_Database("other");
    Plain* a = new Plain(model, "a");
    Plain* b = new Plain(model, "b", KVR_LIST_TEXTURES);
    Plain* c = new Plain(other, "c");
    Plain* unwatched = new Plain(model, "unwatched");
    Watcher w;
    for (KVR_DatabaseElement* e : {static_cast<KVR_DatabaseElement*>(a), static_cast<KVR_DatabaseElement*>(b),
                                   static_cast<KVR_DatabaseElement*>(a), static_cast<KVR_DatabaseElement*>(c)})
        w.Watch(e);
    w.Watch(other);
    KVR_Ref<KVR_DatabaseElement> plain(a);  // without a holder: only made NULL

    // Nothing it refers to: not told.
    delete unwatched;
    EXPECT_TRUE(w.told.empty());

    // Two references to a: told once, before they become NULL.
    w.on_told = [&](const KVR_Going&) { EXPECT_EQ(w.Left(), (std::vector<bool>{true, true, true, true, true})); };
    delete a;
    ASSERT_EQ(w.told.size(), 1u);
    EXPECT_EQ(w.told[0], (std::vector<bool>{true, false, true, false, false}));
    EXPECT_EQ(w.Left(), (std::vector<bool>{false, true, false, true, true}));
    EXPECT_EQ(plain, nullptr);
    w.on_told = nullptr;

    // A whole database: once for all its elements, while they are still there.
    w.on_told = [&](const KVR_Going&) { EXPECT_EQ(model->m_list_counts[KVR_LIST_TEXTURES], 1u); };
    delete model;
    ASSERT_EQ(w.told.size(), 2u);
    EXPECT_EQ(w.told[1], (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(w.Left(), (std::vector<bool>{false, false, false, true, true}));
    w.on_told = nullptr;

    // The database itself and its element.
    delete other;
    ASSERT_EQ(w.told.size(), 3u);
    EXPECT_EQ(w.told[2], (std::vector<bool>{false, false, false, true, true}));
    EXPECT_EQ(w.Left(), (std::vector<bool>{false, false, false, false, false}));
}

TEST_F(EngineTest, ElementsDeletedTogetherTellEachHolderOnceForAll)
{
    KVR_Database* model = new KVR_Database("model");
    Plain* a = new Plain(model, "a");
    Plain* b = new Plain(model, "b");
    Plain* kept = new Plain(model, "kept");
    Watcher w, x;
    w.Watch(a);
    w.Watch(b);
    w.Watch(kept);
    x.Watch(b);
    KVR_DatabaseElement::DeleteTogether({a, b, a, nullptr});
    ASSERT_EQ(w.told.size(), 1u);
    EXPECT_EQ(w.told[0], (std::vector<bool>{true, true, false}));
    EXPECT_EQ(w.Left(), (std::vector<bool>{false, false, true}));
    ASSERT_EQ(x.told.size(), 1u);
    EXPECT_EQ(x.Left(), (std::vector<bool>{false}));
    EXPECT_EQ(model->m_lists[KVR_LIST_SPARE].size(), 1u);
    EXPECT_EQ(model->m_lists[KVR_LIST_SPARE].front(), kept);
    delete model;
}

TEST_F(EngineTest, HoldersThatMoveMakeOrDestroyReferencesOrDeleteMoreWhileToldAreHandledSoundly)
{
    KVR_Database* model = new KVR_Database("model");
    Plain* first = new Plain(model, "first");
    Plain* second = new Plain(model, "second");
    Plain* third = new Plain(model, "third");
    Plain* spare = new Plain(model, "spare");

    // Told of the first, one holder destroys another that refers to it too, refers to the
    // first once more, moves a reference to the spare and deletes the second: every
    // reference to what went is NULL afterwards, the moved one is not.
    auto early = std::make_unique<Watcher>();
    auto late = std::make_unique<Watcher>();
    early->Watch(first);
    early->Watch(second);
    late->Watch(first);
    late->Watch(first);
    late->Watch(second);
    late->on_told = [&](const KVR_Going& going) {
        if (!going.Takes(first)) return;
        early.reset();
        late->elements[0] = spare;
        late->elements.emplace_back(*late, first);
        delete second;
    };
    delete first;
    EXPECT_EQ(late->told.size(), 2u) << "the first and, inside it, the second";
    EXPECT_EQ(late->Left(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(late->elements[0], spare);

    // A holder that destroys itself while it is told, beside one that is not told at all.
    bool gone = false;
    new Leaving(third, &gone);
    Watcher untold;
    untold.Watch(spare);
    delete third;
    EXPECT_TRUE(gone);
    EXPECT_TRUE(untold.told.empty());
    delete model;
    EXPECT_EQ(untold.told.size(), 1u);
    EXPECT_EQ(untold.Left(), (std::vector<bool>{false}));
}

TEST_F(EngineTest, CopiesOfAReferenceReferOnTheirOwnWithoutTheHolder)
{
    KVR_Database* model = new KVR_Database("model");
    Plain* a = new Plain(model, "a");
    Watcher w;
    w.Watch(a);
    w.Watch(a);
    KVR_Ref<KVR_DatabaseElement> copy(w.elements[0]);
    EXPECT_EQ(copy.GetHolder(), nullptr);
    KVR_RefList<KVR_DatabaseElement> list;
    list.push_back(a);
    list.push_back(new Plain(model, "b"));
    KVR_RefList<KVR_DatabaseElement> listCopy(list);
    {
        KVR_Ref<KVR_DatabaseElement> shortLived(a);
    }
    delete a;
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(w.told.size(), 1u) << "once, though two of its references went";
    // Entries leave both lists.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list.front()->m_name, "b");
    ASSERT_EQ(listCopy.size(), 1u);
    EXPECT_STREQ(listCopy.front()->m_name, "b");
    delete model;
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(listCopy.empty());
}

// A copy of a reference its holder made, kept where the holder does not hold it, is a plain
// reference: when the holder has gone and then what the copy names goes too, nothing is told
// (the holder is freed) and the copy becomes NULL.
TEST_F(EngineTest, CopiesOfAHoldersReferencesKeptElsewhereTellNoHolder)
{
    KVR_Database* model = new KVR_Database("model");
    {
        SCOPED_TRACE("a sprite's texture");
        KVR_Sprite* sprite = new KVR_Sprite(model, "sprite");
        KVR_Texture* texture = new KVR_Texture(model, "texture", 8, 8, 0, 1);
        sprite->m_texture = texture;
        KVR_Ref<KVR_Texture> copy(sprite->m_texture);
        delete sprite;
        EXPECT_EQ(copy, texture);
        delete texture;
        EXPECT_EQ(copy, nullptr);
    }
    {
        SCOPED_TRACE("a level of detail");
        KVR_LODControlNode* control = new KVR_LODControlNode(model, nullptr, "geometry");
        KVR_Node* node = new KVR_Node(model, control, "lod0", false);
        control->BuildLevels();
        ASSERT_EQ(control->m_levels.size(), 1u);
        KVR_LODLevel copy = *control->m_levels.front();
        delete control;
        EXPECT_EQ(copy.m_node, node);
        delete node;
        EXPECT_EQ(copy.m_node, nullptr);
    }
    {
        SCOPED_TRACE("a holder copied whole");
        Plain* a = new Plain(model, "a");
        auto original = std::make_unique<Watcher>();
        original->Watch(a);
        original->Watch(model);
        Watcher copy(*original);
        original.reset();
        delete a;
        EXPECT_EQ(copy.Left(), (std::vector<bool>{false, true}));
        delete model;
        EXPECT_EQ(copy.Left(), (std::vector<bool>{false, false}));
        EXPECT_TRUE(copy.told.empty()) << "its references were copied, not made by it";
    }
    {
        SCOPED_TRACE("a holder moved whole");
        KVR_Database* other = new KVR_Database("other");
        Plain* a = new Plain(other, "a");
        auto original = std::make_unique<Watcher>();
        original->Watch(a);
        Watcher moved(std::move(*original));
        original.reset();
        delete a;
        EXPECT_EQ(moved.Left(), (std::vector<bool>{false}));
        EXPECT_TRUE(moved.told.empty()) << "its references were made by the holder moved from";
        delete other;
    }
}

// A holder's vector that grows moves its references, which stay the holder's own: also those
// it moves while it is told of what they name.
TEST_F(EngineTest, ReferencesMovedByTheirHoldersGrowingVectorStillTellIt)
{
    KVR_Database* model = new KVR_Database("model");
    std::vector<Plain*> plains;
    Watcher w;
    for (int i = 0; i < 9; ++i) {
        plains.push_back(new Plain(model, "p"));
        w.Watch(plains.back());
    }
    w.on_told = [&](const KVR_Going& going) {
        if (!going.Takes(plains[0])) return;
        w.elements.reserve(w.elements.capacity() + 1);
        w.Watch(plains[1]);
    };
    const KVR_Ref<KVR_DatabaseElement>* before = w.elements.data();
    delete plains[0];
    EXPECT_NE(w.elements.data(), before) << "the vector did not move its references";
    ASSERT_EQ(w.told.size(), 1u);
    std::vector<bool> left(10, true);
    left[0] = false;
    EXPECT_EQ(w.Left(), left);

    w.on_told = nullptr;
    struct Case {
        int plain;
        std::vector<int> references;  // the watcher's that name it
    };
    for (const Case& c : {Case{2, {2}}, Case{1, {1, 9}}}) {
        SCOPED_TRACE(c.plain);
        const std::size_t told = w.told.size();
        delete plains[c.plain];
        ASSERT_EQ(w.told.size(), told + 1);
        std::vector<bool> taken(10, false);
        for (int i : c.references) taken[i] = true, left[i] = false;
        EXPECT_EQ(w.told.back(), taken);
        EXPECT_EQ(w.Left(), left);
    }
    delete model;
    EXPECT_EQ(w.told.size(), 4u);
    EXPECT_EQ(w.Left(), std::vector<bool>(10, false));
}

// What would make a reference where a plain pointer is meant does not compile (a reference
// links itself to what it names and checks its thread when it is made and destroyed): a
// ternary of a reference and nullptr, a copy taken by `auto`, passed or returned by value.
// Vectors of references move them rather than copy.
template <typename R>
concept TernaryWithNullMakesAReference = std::same_as<decltype(true ? std::declval<R&>() : nullptr), R>;
static_assert(!TernaryWithNullMakesAReference<KVR_Ref<KVR_Camera>>);
static_assert(!std::is_convertible_v<KVR_Ref<KVR_Camera>&, KVR_Ref<KVR_Camera>>);
static_assert(!std::is_convertible_v<KVR_Camera*, KVR_Ref<KVR_Camera>>);
static_assert(std::is_nothrow_move_constructible_v<KVR_Ref<KVR_Camera>>);

TEST(Holders, ElementsAndDatabasesDeletedWithoutAnEngineLetGoToo)
{
    ASSERT_EQ(g_graphics_engine, nullptr);
    Watcher w;
    KVR_Database* db = new KVR_Database("no engine");
    Plain* loose = new Plain(db, "loose");
    w.Watch(loose);
    w.Watch(db);
    delete loose;
    EXPECT_EQ(w.Left(), (std::vector<bool>{false, true}));
    delete db;
    ASSERT_EQ(w.told.size(), 2u);
    EXPECT_EQ(w.told[0], (std::vector<bool>{true, false}));
    EXPECT_EQ(w.told[1], (std::vector<bool>{false, true}));
    EXPECT_EQ(w.Left(), (std::vector<bool>{false, false}));
    kvr_test::Messages().Clear();
}

namespace {

// The elements destroyed so far, by name, each time one is.
std::vector<std::string> g_destroyed;

// An element that notes its destruction and may delete more from its destructor.
class Logged : public KVR_DatabaseElement {
public:
    Logged(KVR_Database* db, const char* name) : KVR_DatabaseElement(db, name) { Link(db, KVR_LIST_SPARE); }
    ~Logged() override
    {
        g_destroyed.emplace_back(m_name);
        if (on_destroy) on_destroy();
        Unlink();
    }
    int GetType() override { return KVR_ELEMENT_TEXTURE; }
    std::function<void()> on_destroy;
};

// A model of three elements made oldest first, a database beside it, and a holder of the
// first element and of the model.
struct Reentry {
    explicit Reentry(KVR_GraphicsEngine* e) : engine(e) {}
    KVR_GraphicsEngine* engine;
    KVR_Database* model = new KVR_Database("model");
    KVR_Database* other = new KVR_Database("other");
    Logged* a = new Logged(model, "a");
    Logged* b = new Logged(model, "b");
    Logged* c = new Logged(model, "c");
    Watcher watcher;
    KVR_Ref<KVR_Database> model_left{model};
    KVR_Ref<KVR_Database> other_left{other};
};

// The deletions, done first and again while the first runs.
enum Deletion {
    DELETE_A,
    DELETE_B,
    DELETE_MODEL,
    DELETE_A_B_TOGETHER,
    DELETE_B_C_TOGETHER,
    DELETE_ALL_OF_MODEL,  // its lists, the model staying
    DELETE_ALL_DATABASES,
};

void Delete(Reentry& r, Deletion deletion)
{
    switch (deletion) {
    case DELETE_A: delete r.a; break;
    case DELETE_B: delete r.b; break;
    case DELETE_MODEL: delete r.model; break;
    case DELETE_A_B_TOGETHER: KVR_DatabaseElement::DeleteTogether({r.a, r.b}); break;
    case DELETE_B_C_TOGETHER: KVR_DatabaseElement::DeleteTogether({r.b, r.c}); break;
    case DELETE_ALL_OF_MODEL: r.model->DeleteAll(); break;
    case DELETE_ALL_DATABASES: r.engine->DeleteAllDatabases(); break;
    }
}

struct ReentryCase {
    const char* name;
    Deletion first;
    Deletion again;                      // while the first runs
    bool from_destructor;                // a's destructor deletes again, else the holder when first told
    std::vector<std::string> destroyed;  // sorted
    bool model_goes;
};

const ReentryCase kReentryCases[] = {
    {"ItsOwnElementOfADatabaseDeletedWhole", DELETE_MODEL, DELETE_A, false, {"a", "b", "c"}, true},
    {"TheOtherOfTwoDeletedTogether", DELETE_A_B_TOGETHER, DELETE_B, false, {"a", "b"}, false},
    {"TheDatabaseOfElementsDeletedTogether", DELETE_A_B_TOGETHER, DELETE_MODEL, false, {"a", "b", "c"}, true},
    {"TheElementItselfAgain", DELETE_A, DELETE_A, false, {"a"}, false},
    {"TheElementItselfAgainWhenDeletedTogether", DELETE_A_B_TOGETHER, DELETE_A, false, {"a", "b"}, false},
    {"AnOverlappingDeleteTogether", DELETE_A_B_TOGETHER, DELETE_B_C_TOGETHER, false, {"a", "b", "c"}, false},
    {"AnotherDeletedWithItFromADestructor", DELETE_A_B_TOGETHER, DELETE_B, true, {"a", "b"}, false},
    {"AnotherOfTheDatabaseFromADestructor", DELETE_MODEL, DELETE_B, true, {"a", "b", "c"}, true},
    {"ItsDatabaseFromADestructor", DELETE_A, DELETE_MODEL, true, {"a", "b", "c"}, true},
    {"TheDatabaseWhileItsListsAreDeleted", DELETE_ALL_OF_MODEL, DELETE_MODEL, false, {"a", "b", "c"}, true},
    {"EveryDatabaseWhileOneIsDeleted", DELETE_MODEL, DELETE_ALL_DATABASES, false, {"a", "b", "c"}, true},
};

class DeletionInProgress : public EngineTest, public ::testing::WithParamInterface<ReentryCase> {};

}  // namespace

TEST_P(DeletionInProgress, OwnsWhatItTakes)
{
    const ReentryCase& c = GetParam();
    g_destroyed.clear();
    {
        Reentry r(engine);
        r.watcher.Watch(r.a);
        r.watcher.Watch(r.model);
        if (c.from_destructor) {
            r.a->on_destroy = [&r, &c] { Delete(r, c.again); };
        } else {
            r.watcher.on_told = [&r, &c](const KVR_Going&) {
                if (r.watcher.told.size() == 1) Delete(r, c.again);
            };
        }
        Delete(r, c.first);
        std::vector<std::string> destroyed = g_destroyed;
        std::sort(destroyed.begin(), destroyed.end());
        EXPECT_EQ(destroyed, c.destroyed) << "each once";
        EXPECT_EQ(r.model_left == nullptr, c.model_goes);
        EXPECT_EQ(r.watcher.elements[0], nullptr);
        EXPECT_TRUE(Messages().errors.empty()) << Messages().errors.front();
        // What is left goes as usual.
        r.watcher.on_told = nullptr;
        const std::pair<Logged*, const char*> made[] = {{r.a, "a"}, {r.b, "b"}, {r.c, "c"}};
        for (const auto& [e, name] : made)
            if (std::find(destroyed.begin(), destroyed.end(), name) == destroyed.end()) delete e;
        delete r.model_left.get();
        delete r.other_left.get();
    }
    std::sort(g_destroyed.begin(), g_destroyed.end());
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"a", "b", "c"})) << "everything freed once";
}

INSTANTIATE_TEST_SUITE_P(Holders, DeletionInProgress, ::testing::ValuesIn(kReentryCases),
                         [](const ::testing::TestParamInfo<ReentryCase>& info) { return info.param.name; });

namespace {

// Deletes the font it refers to when told that it goes.
class FontDeleter : public KVR_Holder {
public:
    explicit FontDeleter(KVR_Font3D* font) : m_font(*this, font) {}
    void LetGoOf(const KVR_Going& going) noexcept override
    {
        ++told;
        if (going.TakesObject(m_font.get())) delete m_font.get();
    }
    KVR_Ref<KVR_Font3D> m_font;
    int told = 0;
};

}  // namespace

TEST_F(EngineTest, AFontDeletedAgainWhileItGoesIsFreedOnce)
{
    // Without its glyph file the font is empty, but referred to all the same.
    auto* font = new KVR_Font3D("no such font", nullptr);
    FontDeleter holder(font);
    KVR_Ref<KVR_Font3D> plain(font);
    delete font;
    EXPECT_EQ(holder.told, 1);
    EXPECT_EQ(holder.m_font, nullptr);
    EXPECT_EQ(plain, nullptr);
}

namespace {

// Debris chunks with effects, as the engine makes them at texture detail 4.
class ChunkEffects : public kvr_test::EngineTest {
protected:
    ChunkEffects() : kvr_test::EngineTest({.name = "chunk effects", .settings = &settings}) {}
    void SetUp() override
    {
        settings.m_texture_detail = 4;
        KVR_SeedRandom(1);
        kvr_test::EngineTest::SetUp();
        for (const char* name : {"chunk1", "chunk2", "chunk3", "chunk4"})
            new KVR_ParticleEmitter_Spray(global, nullptr, name, nullptr, 0.0f, 0.0f, 0.1f, 10.0f, 1.0f, 1);
    }

    // A mesh of its own database, one face per three vertices of its own.
    KVR_Mesh* MakeMesh(int faces)
    {
        auto* mesh = new KVR_Mesh(new KVR_Database("wreck"), nullptr, "hull");
        EXPECT_EQ(mesh->Allocate(1, 3 * faces, 3 * faces), 0);
        mesh->m_groups[0].AllocateFaces(static_cast<u32>(faces));
        for (int i = 0; i < faces; ++i) {
            for (int k = 0; k < 3; ++k)
                mesh->m_positions[3 * i + k] = Vector3(static_cast<f32>(i + k), static_cast<f32>(k % 2), 10.0f);
            mesh->m_groups[0].SetFace(static_cast<u32>(i), static_cast<u16>(3 * i), static_cast<u16>(3 * i + 1),
                                      static_cast<u16>(3 * i + 2));
        }
        EXPECT_EQ(mesh->Update(KVR_MESH_UPDATE_ALL), 0);
        return mesh;
    }

    KVR_EngineSettings settings;
};

}  // namespace

TEST_F(ChunkEffects, AMeshDeletedTogetherWithTheEffectOfOneOfItsChunksFreesEachOnce)
{
    KVR_Mesh* mesh = MakeMesh(400);
    KVR_ChunkManager* chunks = engine->m_chunk_manager;
    chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.0f, -1, g_matrix34_identity, true);
    KVR_Node* effect = nullptr;
    for (const KVR_Chunk* chunk : chunks->m_chunks)
        if (chunk->m_effect) effect = chunk->m_effect;
    ASSERT_NE(effect, nullptr) << "about 2 in 100 chunks have an effect";
    const size_t effects = chunks->m_database->m_lists[KVR_LIST_NODES].size();
    KVR_Database* wreck = mesh->m_database;

    // The chunk manager, told of the mesh, deletes its chunks, and each chunk its effect:
    // the one going with the mesh is left to this deletion.
    KVR_DatabaseElement::DeleteTogether({effect, mesh});
    EXPECT_TRUE(chunks->m_chunks.empty());
    EXPECT_EQ(chunks->m_chunk_count, 0u);
    EXPECT_TRUE(chunks->m_database->m_lists[KVR_LIST_NODES].empty()) << effects << " effects before";
    EXPECT_TRUE(wreck->m_lists[KVR_LIST_NODES].empty());
    EXPECT_TRUE(Messages().errors.empty());
    delete wreck;
}
