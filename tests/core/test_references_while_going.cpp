// References made to what goes while it goes, and references moved out of their holder's
// keeping. A holder told of a deletion that then gets a reference to what goes, made by a
// holder told after it, is told again: no list keeps a NULL entry, no queued face names a
// freed texture material, no channel writes into a freed element. A holder's own reference
// made to what goes while it is told only becomes NULL. A reference moved out of a holder, or
// a holder's vector of references moved or swapped into another one, tells no holder once
// its holder is gone.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KVR_AnimationChannel.h"
#include "KVR_LODControl.h"
#include "KVR_ZSort.h"
#include "support/DeletionCases.h"
#include "support/EngineSupport.h"

namespace {

// Refers to one element and, told that it goes, runs on_told once: the call of another
// holder, told before it, that refers to what goes again.
class Rebinder : public KVR_Holder {
public:
    explicit Rebinder(KVR_DatabaseElement* e) : m_ref(*this, e) {}
    void LetGoOf(const KVR_Going&) noexcept override
    {
        if (++told == 1 && on_told) on_told();
    }
    KVR_Ref<KVR_DatabaseElement> m_ref;
    std::function<void()> on_told;
    int told = 0;
};

class GoingTest : public kvr_test::RecordingEngineTest<> {};

// A holder of device 0's sorter, a list and a channel: how it refers to the element that goes,
// and what it must not keep of it once the deletion is done.
struct GoingCase {
    const char* name;
    // Makes what goes, in db, and the holder's first reference to it.
    std::function<KVR_DatabaseElement*(KVR_Database* db)> make;
    // The holder refers to it again.
    std::function<void(KVR_DatabaseElement* e)> again;
    // Once it is gone, at the address it had.
    std::function<void(const void* gone)> expect;
};

// A blended face of three vertices queued with the material.
void Queue(KVR_ZSort* sorter, KVR_TextureMaterial* material)
{
    KVR_ZSortItem* item = sorter->AllocateItem(5.0f, 3, material, nullptr);
    ASSERT_NE(item, nullptr);
    const f32 corners[3][2] = {{10.0f, 10.0f}, {40.0f, 10.0f}, {10.0f, 40.0f}};
    for (int k = 0; k < 3; ++k) {
        item->m_vertices[k] = KVR_TLVertex{};
        item->m_vertices[k].x = corners[k][0];
        item->m_vertices[k].y = corners[k][1];
        item->m_vertices[k].z = 0.5f;
        item->m_vertices[k].rhw = 1.0f;
    }
    sorter->Add(item);
}

}  // namespace

TEST_F(GoingTest, AHolderToldBeforeAnotherThatRefersItToWhatGoesIsToldAgain)
{
    KVR_RefList<KVR_DatabaseElement> list;
    KVR_ZSort* sorter = device->m_zsort;
    auto* channel = new AnimationChannel<Vector2>(global, "scroll", 1);
    channel->SetKey(0, 0.0f, Vector2(0.25f, 0.5f));
    const GoingCase cases[] = {
        {"a list",
         [&](KVR_Database* db) {
             auto* e = new KVR_Node(db, nullptr, "listed", false);
             list.push_back(e);
             return e;
         },
         [&](KVR_DatabaseElement* e) { list.push_back(e); },
         [&](const void* gone) {
             for (KVR_DatabaseElement* entry : list) EXPECT_NE(entry, gone);
             EXPECT_TRUE(list.empty()) << "its entries leave it";
         }},
        {"an animation channel",
         [&](KVR_Database* db) {
             auto* mesh = new KVR_Mesh(db, nullptr, "scrolled");
             channel->SetTarget(mesh, &mesh->m_texture_offset);
             return mesh;
         },
         [&](KVR_DatabaseElement* e) {
             auto* mesh = static_cast<KVR_Mesh*>(e);
             channel->SetTarget(mesh, &mesh->m_texture_offset);
         },
         [&](const void* gone) {
             EXPECT_NE(channel->m_target_object, gone);
             EXPECT_TRUE(channel->m_target_gone);
             channel->Evaluate(nullptr);
         }},
        {"the depth sorter",
         [&](KVR_Database* db) {
             KVR_TextureMaterial* glass = kvr_test::GlassMaterial(db);
             Queue(sorter, glass);
             return glass;
         },
         [&](KVR_DatabaseElement* e) { Queue(sorter, static_cast<KVR_TextureMaterial*>(e)); },
         [&](const void* gone) {
             for (i32 i = 0; i < sorter->m_storage->m_item_count; ++i)
                 EXPECT_NE(sorter->m_storage->m_items[i]->m_material, gone);
             device->Clear();
             sorter->Flush();
             EXPECT_EQ(sorter->m_drawn_count, 0u);
         }},
    };
    for (const GoingCase& c : cases) {
        KVR_DatabaseElement* first = nullptr;
        KVR_Node* second = nullptr;
        KVR_Database* db = nullptr;
        for (const kvr_test::DeletionWay& way : kvr_test::WaysToDelete(first, second, db)) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            db = new KVR_Database("model");
            first = c.make(db);
            second = new KVR_Node(db, nullptr, "other", false);
            Rebinder later(first);
            later.on_told = [&] { c.again(first); };
            const void* gone = first;
            way.del();
            EXPECT_EQ(later.told, 1);
            EXPECT_EQ(later.m_ref, nullptr);
            c.expect(gone);
            if (way.second_kept) delete db;
        }
    }
}

TEST_F(GoingTest, AReferenceAHolderMakesToWhatGoesWhileItIsToldOnlyBecomesNull)
{
    // Were it told again, it would refer again without end.
    struct Rereferring : public KVR_Holder {
        std::vector<KVR_Ref<KVR_DatabaseElement>> refs;
        int told = 0;
        void LetGoOf(const KVR_Going&) noexcept override
        {
            ++told;
            refs.emplace_back(*this, refs.front().get());
        }
    };
    KVR_Database* db = new KVR_Database("model");
    Rereferring holder;
    holder.refs.emplace_back(holder, new KVR_Node(db, nullptr, "named", false));
    delete db;
    EXPECT_EQ(holder.told, 1);
    ASSERT_EQ(holder.refs.size(), 2u);
    for (const KVR_Ref<KVR_DatabaseElement>& ref : holder.refs) EXPECT_EQ(ref, nullptr);
}

namespace {

// Holds references to elements, and counts the deletions it is told of.
class Keeper : public KVR_Holder {
public:
    void LetGoOf(const KVR_Going&) noexcept override { ++told; }
    std::vector<KVR_Ref<KVR_DatabaseElement>> refs;
    int told = 0;
};

struct MoveCase {
    const char* name;
    // Moves the first reference of gone out, into kept (which has one of its own) or into
    // outside; returns the reference that names what it named.
    std::function<KVR_Ref<KVR_DatabaseElement>*(Keeper& gone, Keeper& kept,
                                                std::unique_ptr<KVR_Ref<KVR_DatabaseElement>>& outside)>
        move;
};

using Outside = std::unique_ptr<KVR_Ref<KVR_DatabaseElement>>;

const MoveCase kMoveCases[] = {
    {"AReferenceMovedOutOfIt",
     [](Keeper& gone, Keeper&, Outside& outside) {
         outside = std::make_unique<KVR_Ref<KVR_DatabaseElement>>(std::move(gone.refs[0]));
         return outside.get();
     }},
    {"ItsVectorMovedIntoAnotherHolders",
     [](Keeper& gone, Keeper& kept, Outside&) {
         kept.refs = std::move(gone.refs);
         return &kept.refs[0];
     }},
    {"ItsVectorSwappedWithAnotherHolders",
     [](Keeper& gone, Keeper& kept, Outside&) {
         kept.refs.swap(gone.refs);
         return &kept.refs[0];
     }},
};

class MovedOutOfAHolderThatGoes : public kvr_test::EngineTest, public ::testing::WithParamInterface<MoveCase> {};

}  // namespace

TEST_P(MovedOutOfAHolderThatGoes, TellsNoHolder)
{
    KVR_Database* db = new KVR_Database("model");
    auto* named = new KVR_Node(db, nullptr, "named", false);
    auto* mine = new KVR_Node(db, nullptr, "mine", false);
    auto gone = std::make_unique<Keeper>();
    Keeper kept;
    gone->refs.emplace_back(*gone, named);
    kept.refs.emplace_back(kept, mine);
    Outside outside;
    KVR_Ref<KVR_DatabaseElement>* moved = GetParam().move(*gone, kept, outside);
    ASSERT_EQ(moved->get(), named);
    gone.reset();
    EXPECT_EQ(moved->GetHolder(), nullptr);
    delete named;
    EXPECT_EQ(*moved, nullptr);
    EXPECT_EQ(kept.told, 0) << "it was not made by this holder";
    delete db;
}

INSTANTIATE_TEST_SUITE_P(References, MovedOutOfAHolderThatGoes, ::testing::ValuesIn(kMoveCases),
                         [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

TEST_F(GoingTest, ALevelMovedOutOfItsControlTellsNoControlOnceThatIsGone)
{
    KVR_Database* db = new KVR_Database("model");
    auto* control = new KVR_LODControlNode(db, nullptr, "geometry");
    auto* node = new KVR_Node(db, control, "lod0", false);
    control->BuildLevels();
    ASSERT_EQ(control->m_levels.size(), 1u);
    KVR_LODLevel moved = std::move(*control->m_levels.front());
    ASSERT_EQ(moved.m_node, node);
    delete control;
    EXPECT_EQ(moved.m_node.GetHolder(), nullptr);
    delete node;
    EXPECT_EQ(moved.m_node, nullptr);
    delete db;
}
