/*
 * Checks the element database through the engine's public classes: list order and lookup, linking
 * and unlinking, deletion order, bounds, the two material kinds, the chunk manager and the current
 * camera. Every test runs on DatabaseTest, which builds on a fresh current engine from EngineTest,
 * adds one database and collects the names of destroyed Probe elements through a global pointer.
 * Errors go to the shared Messages() store, which a test clears before it counts again, so the
 * order of provoking, counting and clearing matters. New elements and databases go to the front of
 * their lists, and most expectations here follow from that.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreSupport.h"
#include "KVR_DeviceDirectX7.h"
#include "KVR_DeviceSoftware.h"

using core_test::EngineTest;
using core_test::Messages;
using core_test::Names;

namespace {

// Points at the fixture's vector only between SetUp and TearDown. While it is null, destroyed
// probes are not recorded.
std::vector<std::string>* g_deleted = nullptr;

// An element of any list, recording its destruction.
class Probe : public KVR_DatabaseElement {
public:
    // The list and the reported type are independent, so a test can place an element in a list
    // whose kind it does not have. Such a Probe is neither a node, a texture nor a material,
    // whatever GetType says.
    Probe(KVR_Database* db, const char* name, int list, int type = 50) : KVR_DatabaseElement(db, name), m_type(type)
    {
        Link(db, list);
    }
    ~Probe() override
    {
        // The name is recorded first, while the base class that holds it is still intact.
        if (g_deleted) g_deleted->push_back(m_name);
        // Must come before Unlink, as it reports an element that was already unlinked when its
        // deletion began.
        KVR_ASSERT(m_database != nullptr);
        Unlink();
    }
    int GetType() override { return m_type; }
    int m_type;
};

// A genuine KVR_Node that reports a chosen type, unlike a Probe, which can claim a node's type
// without being a node.
class TypedNode : public KVR_Node {
public:
    TypedNode(KVR_Database* db, const char* name, int type) : KVR_Node(db, nullptr, name, true), m_type(type) {}
    int GetType() override { return m_type; }
    int m_type;
};

// Adds a database and the deletion record to the engine fixture. The base SetUp has to run first,
// because a new database registers itself with the current engine.
class DatabaseTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        g_deleted = &deleted;
        db = new KVR_Database("test db");
    }
    void TearDown() override
    {
        // Cleared before the engine is deleted, so anything destroyed from here on leaves the
        // record alone and the global does not outlive the vector it points to.
        g_deleted = nullptr;
        EngineTest::TearDown();
    }
    KVR_Database* db = nullptr;
    std::vector<std::string> deleted;
};

TEST_F(DatabaseTest, DatabasesRegisterNewestFirstAndUnlinkWhenDeleted)
{
    EXPECT_EQ(engine->m_databases.front(), db);
    KVR_Database* second = new KVR_Database("second");
    EXPECT_EQ(engine->m_databases.front(), second);
    EXPECT_EQ(*std::next(engine->m_databases.begin()), db);
    EXPECT_EQ(second->m_root, nullptr);
    EXPECT_EQ(second->m_hardpoints, nullptr);
    EXPECT_EQ(second->m_damage, nullptr);
    EXPECT_EQ(second->m_lights, nullptr);
    // Compared with the count just before, so the check does not depend on how many databases the
    // engine itself has registered.
    const size_t before = engine->m_databases.size();
    delete second;
    EXPECT_EQ(engine->m_databases.size(), before - 1);
    EXPECT_EQ(engine->m_databases.front(), db);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(DatabaseTest, LookupsAreNewestFirstAndIgnoreCase)
{
    // The first two share a list and differ only in case. The third has the same name in another
    // list, which shows that each list is searched and counted on its own.
    Probe* older = new Probe(db, "Twin", KVR_LIST_SPRITES);
    Probe* newer = new Probe(db, "twin", KVR_LIST_SPRITES);
    Probe* other = new Probe(db, "twin", KVR_LIST_TEXTURES);
    EXPECT_EQ(db->m_list_counts[KVR_LIST_SPRITES], 2u);
    EXPECT_EQ(db->m_list_counts[KVR_LIST_TEXTURES], 1u);

    // The whole name has to match: "twi" is too short and "twins" too long for "twin". The list
    // numbers -1 and KVR_LIST_COUNT lie just outside the valid range and give NULL without a
    // report.
    const struct {
        const char* name;
        int list;
        KVR_DatabaseElement* expected;
    } cases[] = {
        {"twin", KVR_LIST_SPRITES, newer},    {"TWIN", KVR_LIST_SPRITES, newer},
        {"tWiN", KVR_LIST_TEXTURES, other},   {"twin", KVR_LIST_NODES, nullptr},
        {"twi", KVR_LIST_SPRITES, nullptr},   {"twins", KVR_LIST_SPRITES, nullptr},
        {nullptr, KVR_LIST_SPRITES, nullptr}, {"twin", -1, nullptr},
        {"twin", KVR_LIST_COUNT, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db->FindElement(c.name, c.list), c.expected) << (c.name ? c.name : "NULL") << " " << c.list;
    // A NULL name gives NULL without comparing (no assertion).
    EXPECT_TRUE(Messages().errors.empty());

    EXPECT_EQ(older->GetNextSprite(), nullptr);
    EXPECT_EQ(newer->GetNextSprite(), older);
    // The last argument is the number of characters compared. With 3, "twix" is cut to "twi" and
    // matches "twin"; with 4, the x meets an n and fails. With 0, nothing is compared, so the
    // newest element is returned even for "x".
    EXPECT_EQ(db->FindElementPrefix("TW", KVR_LIST_SPRITES, 2), newer);
    EXPECT_EQ(db->FindElementPrefix("twix", KVR_LIST_SPRITES, 3), newer);
    EXPECT_EQ(db->FindElementPrefix("twix", KVR_LIST_SPRITES, 4), nullptr);
    EXPECT_EQ(db->FindElementPrefix("x", KVR_LIST_SPRITES, 0), newer);
    EXPECT_EQ(db->FindElementPrefix(nullptr, KVR_LIST_SPRITES, 2), nullptr);
    EXPECT_EQ(db->FindElementPrefix("tw", KVR_LIST_ANIMATION_CHANNELS, 2), nullptr);
}

TEST_F(DatabaseTest, FindNodeMatchesNameAndType)
{
    // The definition is the older of two nodes whose names differ only in case. Finding it means
    // the search goes on past the newer "X" of the wrong type instead of stopping at the first
    // matching name.
    TypedNode* definition = new TypedNode(db, "x", KVR_ELEMENT_EMITTER_DEFINITION);
    TypedNode* plain = new TypedNode(db, "X", KVR_ELEMENT_NODE);
    EXPECT_EQ(db->FindNode("x", KVR_ELEMENT_EMITTER_DEFINITION), definition);
    EXPECT_EQ(db->FindNode("x", KVR_ELEMENT_NODE), plain);
    EXPECT_EQ(db->FindNode("x", KVR_ELEMENT_MESH), nullptr);
    EXPECT_EQ(db->FindNode("y", KVR_ELEMENT_NODE), nullptr);
    EXPECT_EQ(db->FindNode(nullptr, KVR_ELEMENT_NODE), nullptr);
}

// Any element may stand in any list: what looks a list up by name, or walks it, takes only
// what is of the list's kind, whatever else stands there newer or of the same name.
TEST_F(DatabaseTest, LookupsAndWalksOfAListTakeOnlyWhatIsOfItsKind)
{
    KVR_Database* global = engine->m_global_database;
    struct Case {
        const char* label;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a node by name and type",
         [&] {
             // The real node is made first, so the Probe stands ahead of it with the same name and
             // the same reported type. Only its actual class tells the two apart.
             KVR_Node* jet = new TypedNode(db, "jet", KVR_ELEMENT_EMITTER_DEFINITION);
             new Probe(db, "jet", KVR_LIST_NODES, KVR_ELEMENT_EMITTER_DEFINITION);
             EXPECT_EQ(db->FindNode("jet", KVR_ELEMENT_EMITTER_DEFINITION), jet);
         }},
        {"a sprite's texture material",
         [&] {
             new Probe(global, "default", KVR_LIST_TEXTURE_MATERIALS);
             new Probe(global, "additive", KVR_LIST_TEXTURE_MATERIALS);
             auto* sprite = new KVR_Sprite(db, "spark");
             // Getting the engine's own materials here and after SetTextureMaterial shows that
             // neither Probe was taken, though they bear the very names in question.
             EXPECT_EQ(sprite->m_texture_material.get(), engine->GetMaterial(KVR_MATERIAL_DEFAULT));
             sprite->SetTextureMaterial("additive");
             EXPECT_EQ(sprite->m_texture_material.get(), engine->GetMaterial(KVR_MATERIAL_ADDITIVE));
         }},
        {"a texture by name",
         [&] {
             // The stranger is there before any texture named "skin" is asked for, so the first
             // call must not return it. The second call, in other case, must find that same
             // texture and not make another.
             KVR_DatabaseElement* stranger = new Probe(global, "skin", KVR_LIST_TEXTURES);
             KVR_Texture* skin = KVR_Texture::FindOrCreate(nullptr, "skin", 0);
             ASSERT_NE(skin, nullptr);
             EXPECT_NE(static_cast<KVR_DatabaseElement*>(skin), stranger);
             EXPECT_EQ(KVR_Texture::FindOrCreate(nullptr, "SKIN", 0), skin);
         }},
        {"the textures of every database, forgotten and released",
         [&] {
             KVR_Texture* skin = KVR_Texture::FindOrCreate(db, "hide", 0);
             new Probe(db, "hide", KVR_LIST_TEXTURES);
             // Set to a real width first, so that the -1 below can only come from
             // ReloadTextureInfo having reached this texture behind the newer Probe.
             skin->m_width = 64;
             engine->ReloadTextureInfo();
             EXPECT_EQ(skin->m_width, -1);
             // The evictions return nothing that is checked. They have to walk past the Probe
             // without crashing, and the check after the loop shows that they reported no error.
             KVR_DeviceSoftware software(0);
             software.EvictAllTextures(false, true);
             KVR_DeviceDirectX7 dx7(0);
             dx7.EvictAllTextures(false, true);
         }},
        {"the channels an instance runs",
         [&] {
             auto* arm = new KVR_Node(db, nullptr, "arm", false);
             auto* channel = new AnimationChannel<Matrix34>(db, "arm", 1);
             // The key's translation (1, 2, 3) differs from the identity, so finding it in the
             // node's local matrix proves that the channel ran although a Probe stands before it
             // in the list.
             Matrix34 key = g_matrix34_identity;
             key.SetTranslation(1.0f, 2.0f, 3.0f);
             channel->SetValue(0, key);
             channel->SetTarget(arm, &arm->m_local);
             new Probe(db, "arm", KVR_LIST_ANIMATION_CHANNELS);
             // The engine time and the instance's start are both 0, so the key set at 0 is the one
             // to apply.
             engine->m_current_time = 0.0f;
             KVR_Instance instance(0.0f);
             instance.SetDrawModel(db);
             instance.ApplyAnimations();
             EXPECT_TRUE(arm->m_local == key);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases reach db through the fixture, so each works in this new database and finds no
        // elements of an earlier case there. What they add to the global database stays for the
        // cases that follow.
        db = new KVR_Database(c.label);
        c.run();
    }
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

// Next leads towards older elements and previous towards newer ones: with a, b and c made in that
// order, c is first and a is last. Both ends give NULL without a report.
TEST_F(DatabaseTest, NeighboursInTheNodeList)
{
    KVR_Node* a = new KVR_Node(db, nullptr, "a", true);
    KVR_Node* b = new KVR_Node(db, nullptr, "b", true);
    KVR_Node* c = new KVR_Node(db, nullptr, "c", true);
    EXPECT_EQ(Names(db->m_lists[KVR_LIST_NODES]), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(c->GetNextNode(), b);
    EXPECT_EQ(b->GetNextNode(), a);
    EXPECT_EQ(a->GetNextNode(), nullptr);
    EXPECT_EQ(a->GetPreviousNode(), b);
    EXPECT_EQ(b->GetPreviousNode(), c);
    EXPECT_EQ(c->GetPreviousNode(), nullptr);
    // A node is in no other list, so it has no neighbours there.
    EXPECT_EQ(b->GetNextSprite(), nullptr);
    EXPECT_EQ(b->GetNextTexture(), nullptr);
    EXPECT_EQ(b->GetNextAnimationChannel(), nullptr);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(DatabaseTest, ElementsDefaultToGlobalAndCopyTheirName)
{
    // A writable buffer, altered once the element exists: had the element kept the pointer, its
    // name would now read "Xine".
    char name[] = "mine";
    Probe* p = new Probe(nullptr, name, KVR_LIST_SPARE);
    name[0] = 'X';
    EXPECT_EQ(p->m_database, engine->m_global_database);
    EXPECT_STREQ(p->m_name, "mine");
    EXPECT_EQ(p->m_user, 0u);
    // Compared over exactly four characters, so the marker need not be terminated.
    EXPECT_EQ(std::string(p->m_marker, 4), "iiii");
    EXPECT_EQ(engine->m_global_database->m_lists[KVR_LIST_SPARE].front(), p);

    // A missing name is reported and becomes the empty name.
    Probe* unnamed = new Probe(db, nullptr, KVR_LIST_SPARE);
    ASSERT_EQ(Messages().errors.size(), 1u);
    EXPECT_NE(Messages().errors[0].find("File: Source\\KVR_DatabaseElement"), std::string::npos);
    // The name has to be an empty string and not NULL, so that comparing it stays an ordinary
    // mismatch.
    ASSERT_NE(unnamed->m_name, nullptr);
    EXPECT_STREQ(unnamed->m_name, "");
    EXPECT_FALSE(unnamed->NameMatches("x"));

    // Asking about a NULL name is reported and matches nothing.
    Messages().Clear();
    EXPECT_FALSE(p->NameMatches(nullptr));
    EXPECT_EQ(Messages().errors.size(), 1u);
}

TEST_F(DatabaseTest, UnlinkedElementNeighbourQueriesAreReported)
{
    // Link refuses a second database; the element stays where it was.
    Probe* p = new Probe(db, "once", KVR_LIST_SPRITES);
    KVR_Database* elsewhere = new KVR_Database("elsewhere");
    p->Link(elsewhere, KVR_LIST_SPRITES);
    ASSERT_EQ(Messages().errors.size(), 1u);
    EXPECT_NE(Messages().errors[0].find("File: Include\\KVR_Database"), std::string::npos);
    EXPECT_EQ(p->m_database, db);
    EXPECT_TRUE(elsewhere->m_lists[KVR_LIST_SPRITES].empty());

    Messages().Clear();
    // Errors are counted on without clearing from here: two once both neighbour queries have been
    // made, and a third when the assertion in ~Probe finds no database.
    p->Unlink();
    EXPECT_EQ(db->m_list_counts[KVR_LIST_SPRITES], 0u);
    EXPECT_EQ(p->GetNextSprite(), nullptr);
    EXPECT_EQ(p->GetPreviousNode(), nullptr);
    EXPECT_EQ(Messages().errors.size(), 2u);
    delete p;  // its destructor reports that it is in no database
    EXPECT_EQ(Messages().errors.size(), 3u);
}

TEST_F(DatabaseTest, DeletionIsOldestFirstListByList)
{
    // Creation alternates between the lists, so that deletion list by list gives a different order
    // from deletion by age alone.
    new Probe(db, "n1", KVR_LIST_NODES);
    new Probe(db, "s1", KVR_LIST_SPRITES);
    new Probe(db, "n2", KVR_LIST_NODES);
    new Probe(db, "x1", KVR_LIST_SPARE);
    new Probe(db, "s2", KVR_LIST_SPRITES);
    new Probe(db, "t1", KVR_LIST_TEXTURES);
    new Probe(db, "l1", KVR_LIST_LIGHTING_MATERIALS);

    db->DeleteList(KVR_LIST_NODES);
    // The list itself holds n2 before n1, so deletion starts from its far end.
    EXPECT_EQ(deleted, (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(db->m_list_counts[KVR_LIST_NODES], 0u);
    EXPECT_TRUE(db->m_lists[KVR_LIST_NODES].empty());

    deleted.clear();
    db->DeleteAll();
    // s2 goes before x1 although it was made later, because the sprite list is emptied completely
    // before the next list is begun.
    EXPECT_EQ(deleted, (std::vector<std::string>{"s1", "s2", "l1", "t1", "x1"}));
    for (int list = 0; list < KVR_LIST_COUNT; ++list) {
        EXPECT_TRUE(db->m_lists[list].empty());
        EXPECT_EQ(db->m_list_counts[list], 0u);
    }

    deleted.clear();
    // Emptying an empty database and naming lists just outside the valid range both do nothing and
    // report nothing.
    db->DeleteAll();
    db->DeleteList(-1);
    db->DeleteList(KVR_LIST_COUNT);
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(Messages().errors.empty());

    // Deleting the database deletes what it holds.
    new Probe(db, "last", KVR_LIST_TEXTURE_MATERIALS);
    delete db;
    // The fixture's pointer would otherwise dangle for the rest of the test.
    db = nullptr;
    EXPECT_EQ(deleted, std::vector<std::string>{"last"});
}

TEST_F(DatabaseTest, CalculateBoundsWithoutRootIsZero)
{
    // Filled with other values first, so the zeros below must have been written by
    // CalculateBounds.
    db->m_box.min = {5, 5, 5};
    db->m_box.max = {6, 6, 6};
    db->m_sphere.centre = {1, 2, 3};
    db->m_sphere.radius = 9;
    db->CalculateBounds();
    EXPECT_EQ(db->m_box.min, Vector3(0, 0, 0));
    EXPECT_EQ(db->m_box.max, Vector3(0, 0, 0));
    EXPECT_EQ(db->m_sphere.centre, Vector3(0, 0, 0));
    EXPECT_EQ(db->m_sphere.radius, 0.0f);
}

// Supplies a single known point, moved by the matrix it is handed. It does not pass the call on to
// its children, so their points count only if the caller visits each node itself.
class PointNode : public KVR_Node {
public:
    PointNode(KVR_Database* db, KVR_Node* parent, const char* name, Vector3 point)
        : KVR_Node(db, parent, name, true), m_point(point)
    {
    }
    void CollectVertices(std::vector<Vector3>& points, const Matrix34& world) override
    {
        points.push_back(TransformPoint(m_point, world));
    }
    Vector3 m_point;
};

TEST_F(DatabaseTest, CalculateBoundsCoversTheHierarchy)
{
    PointNode* root = new PointNode(db, nullptr, "root", {1, 0, 0});
    Matrix34 far = g_matrix34_identity;
    far.SetTranslation(10, 0, 0);
    root->SetLocalMatrix(far);  // the root's own placement does not count
    PointNode* child = new PointNode(db, root, "child", {0, 2, 0});
    Matrix34 up = g_matrix34_identity;
    up.SetTranslation(0, 0, -4);
    child->SetLocalMatrix(up);
    db->m_root = root;
    db->CalculateBounds();
    // The root gives (1, 0, 0), and the child's (0, 2, 0) moved by (0, 0, -4) gives (0, 2, -4),
    // hence these corners. Had the root's shift of 10 counted, x would run from 10 to 11.
    EXPECT_EQ(db->m_box.min, Vector3(0, 0, -4));
    EXPECT_EQ(db->m_box.max, Vector3(1, 2, 0));
    // Only a positive radius is asked for; the way the sphere is fitted is left open.
    EXPECT_GT(db->m_sphere.radius, 0.0f);
}

TEST_F(DatabaseTest, LightingMaterialDefaultsAndTeamNames)
{
    KVR_LightingMaterial* m = new KVR_LightingMaterial(db, "plain");
    EXPECT_EQ(m->GetType(), KVR_ELEMENT_LIGHTING_MATERIAL);
    EXPECT_EQ(db->m_lists[KVR_LIST_LIGHTING_MATERIALS].front(), m);
    EXPECT_EQ(m->m_ambient, KVR_Colour(0, 0, 0));
    EXPECT_EQ(m->m_diffuse, KVR_Colour(1, 1, 1));
    EXPECT_EQ(m->m_specular, KVR_Colour(0, 1, 0));
    for (const KVR_Colour* c : {&m->m_ambient, &m->m_diffuse, &m->m_specular})
        EXPECT_EQ(c->m_palette_index, KVR_PALETTE_INDEX_UNSET);
    EXPECT_EQ(m->m_power, 2.0f);
    EXPECT_EQ(m->m_mode, 1);
    EXPECT_FALSE(m->m_team);

    // The name must begin with "team" in any case, and more may follow. "myteam" and "tteam" have
    // it too late, and "tea" is too short.
    const struct {
        const char* name;
        bool team;
    } names[] = {{"team", true}, {"TeAmLogo", true}, {"team_font3d", true}, {"myteam", false},
                 {"tea", false}, {"", false},        {"tteam", false}};
    for (const auto& n : names) {
        // Both constructors have to set the flag. The materials are locals, so each pair is gone
        // again before the next name is tried.
        KVR_LightingMaterial plain(db, n.name);
        KVR_LightingMaterial full(db, n.name, 2, KVR_Colour::Red, KVR_Colour::Blue, KVR_Colour::White, 8.0f);
        EXPECT_EQ(plain.m_team != 0, n.team) << n.name;
        EXPECT_EQ(full.m_team != 0, n.team) << n.name;
    }
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(DatabaseTest, LightingMaterialFullConstructor)
{
    KVR_Colour ambient(0.1f, 0.2f, 0.3f);
    ambient.m_palette_index = 17;
    KVR_LightingMaterial* m =
        new KVR_LightingMaterial(nullptr, "lit", 2, ambient, KVR_Colour::Yellow, KVR_Colour::Cyan, 16.0f);
    EXPECT_EQ(m->m_database, engine->m_global_database);
    EXPECT_EQ(m->m_ambient, ambient);
    EXPECT_EQ(m->m_ambient.m_palette_index, 17u);  // copied with its cached word
    EXPECT_EQ(m->m_diffuse, KVR_Colour::Yellow);
    EXPECT_EQ(m->m_specular, KVR_Colour::Cyan);
    EXPECT_EQ(m->m_power, 16.0f);
    EXPECT_EQ(m->m_mode, 2);
    EXPECT_TRUE(Messages().errors.empty());

    // An out-of-range mode is reported and kept.
    KVR_LightingMaterial* odd =
        new KVR_LightingMaterial(db, "odd", 3, KVR_Colour::Black, KVR_Colour::Black, KVR_Colour::Black, 1.0f);
    EXPECT_EQ(odd->m_mode, 3);
    ASSERT_EQ(Messages().errors.size(), 1u);
    EXPECT_NE(Messages().errors[0].find("File: Source\\KVR_LightingMaterial"), std::string::npos);

    // Two of one name: both kept, the newer found.
    KVR_LightingMaterial* again = new KVR_LightingMaterial(db, "ODD");
    EXPECT_EQ(db->FindElement("odd", KVR_LIST_LIGHTING_MATERIALS), again);
    EXPECT_EQ(again->GetNextLightingMaterial(), odd);
}

TEST_F(DatabaseTest, TextureMaterialDefaultsAndOpacity)
{
    KVR_TextureMaterial* m = new KVR_TextureMaterial(db, "plain");
    EXPECT_EQ(m->GetType(), KVR_ELEMENT_TEXTURE_MATERIAL);
    EXPECT_EQ(db->m_lists[KVR_LIST_TEXTURE_MATERIALS].front(), m);
    EXPECT_EQ(m->m_alpha_test, 1u);
    EXPECT_EQ(m->m_src_blend, 2u);
    EXPECT_EQ(m->m_dst_blend, 1u);
    EXPECT_EQ(m->m_opacity, 1.0f);
    EXPECT_EQ(m->m_fill_mode, 3u);
    EXPECT_EQ(m->m_mip_filter, 1u);
    EXPECT_EQ(m->m_texture_filter, 2u);
    EXPECT_EQ(m->m_perspective, 0);

    const struct {
        // Opacity is one minus transparency, so 0.3 gives 0.7. The comparison allows for float
        // rounding.
        float transparency, opacity;
    } cases[] = {{0.0f, 1.0f}, {0.3f, 0.7f}, {0.5f, 0.5f}, {1.0f, 0.0f}};
    for (const auto& c : cases) {
        // Each setting passed here differs from the default checked above, for example fill mode 2
        // instead of 3, so an argument that was dropped would show.
        KVR_TextureMaterial t(db, "t", 2, c.transparency, 1, 2, 7, 8, 0, 1);
        EXPECT_FLOAT_EQ(t.m_opacity, c.opacity);
        EXPECT_EQ(t.m_fill_mode, 2u);
        EXPECT_EQ(t.m_texture_filter, 1u);
        EXPECT_EQ(t.m_mip_filter, 2u);
        EXPECT_EQ(t.m_src_blend, 7u);  // other blend values pass through
        EXPECT_EQ(t.m_dst_blend, 8u);
        EXPECT_EQ(t.m_alpha_test, 0u);
        EXPECT_EQ(t.m_perspective, 1);
    }
    // Only m is left, because each local material took itself out of the list when its round
    // ended.
    EXPECT_EQ(db->m_list_counts[KVR_LIST_TEXTURE_MATERIALS], 1u);
}

TEST_F(DatabaseTest, ChunkManagerOwnsItsDatabase)
{
    KVR_ChunkManager* manager = new KVR_ChunkManager();
    ASSERT_NE(manager->m_database, nullptr);
    EXPECT_EQ(engine->m_databases.front(), manager->m_database);
    KVR_Chunk* chunk = new KVR_Chunk();
    chunk->m_effect = new KVR_Node(manager->m_database, nullptr, "chunk", true);
    manager->m_chunks.push_back(chunk);
    // The count is kept apart from the list, so it has to be raised by hand with each chunk added.
    manager->m_chunk_count = 1;
    manager->m_chunks.push_back(new KVR_Chunk());
    manager->m_chunk_count = 2;
    const size_t before = engine->m_databases.size();
    // Covers a chunk with an effect node in the manager's own database and one that was given
    // none. The manager's database must leave the engine's list with it.
    delete manager;
    EXPECT_EQ(engine->m_databases.size(), before - 1);
    EXPECT_TRUE(Messages().errors.empty());

    EXPECT_EQ(g_max_chunks, 3000u);
    EXPECT_EQ(g_chunk_max_life, 3.0f);
    EXPECT_EQ(g_chunk_max_speed, 200.0f);
    EXPECT_EQ(g_chunk_max_spin, 4.0f);
}

TEST_F(DatabaseTest, CameraBecomesCurrentAndLetsGo)
{
    EXPECT_EQ(engine->m_camera, nullptr);
    KVR_Camera* first = new KVR_Camera(db, nullptr, "first");
    KVR_Camera* second = new KVR_Camera(db, nullptr, "second");
    // The first camera became current because there was none; making a second does not displace
    // it.
    EXPECT_EQ(engine->m_camera, first);
    EXPECT_EQ(first->GetType(), KVR_ELEMENT_CAMERA);

    Matrix34 eye;
    eye.RotationY(0.5f);
    eye.SetTranslation(1, 2, 3);
    first->SetMatrix(eye);
    EXPECT_EQ(first->GetWorldMatrix(), eye);
    // The view matrix has to undo the world matrix, so their product is the identity. A small
    // tolerance covers the rounding of the rotation.
    Matrix34 product;
    Matrix34::Multiply(product, first->GetWorldMatrix(), first->GetViewMatrix());
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(product.m[i], g_matrix34_identity.m[i], 1e-5f) << i;
    EXPECT_EQ(first->GetPosition(), Vector3(1, 2, 3));

    // The camera that is not current goes first, which must leave the current one in place.
    // Deleting the current one must then clear the engine's pointer, which would otherwise dangle.
    delete second;
    EXPECT_EQ(engine->m_camera, first);
    delete first;
    EXPECT_EQ(engine->m_camera, nullptr);
    EXPECT_TRUE(Messages().errors.empty());
}

}  // namespace
