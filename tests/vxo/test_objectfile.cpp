// The object file with plain nodes and materials: header and version rules, the sections
// each version holds, node records, special nodes, scale, order, and write/read cycles.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VxoSupport.h"

using vxo_test::Bytes;
using vxo_test::ChildNames;
using vxo_test::EngineTest;
using vxo_test::Messages;
using vxo_test::NodeNamed;
using vxo_test::Translation;

namespace {

// Most tests here build a file byte by byte, read it through the engine and look at the resulting
// database, or write a database and compare the bytes. The builder below keeps the section order
// in one place.
class ObjectFileTest : public EngineTest {
protected:
    // A file of the version with empty sections around the given node section.
    static Bytes WithNodes(f32 version, const Bytes& nodes, u16 nodeCount)
    {
        Bytes b;
        b.Header(version);
        if (version < 1.7f) b.U16(0);  // texture materials
        b.U16(0);                      // lighting materials
        // The count is written as given and not checked against the records, so the caller must
        // pass the number of nodes it appended.
        b.U16(nodeCount);
        b.Put(nodes.b.data(), nodes.b.size());
        b.U16(0);                       // animation channels
        if (version >= 1.6f) b.U16(0);  // texture animations
        return b;
    }
    static Bytes OneRoot(f32 version)
    {
        Bytes n;
        n.Node(0, "root", nullptr);
        return WithNodes(version, n, 1);
    }
};

// Both tags are accepted, in exactly this case, for versions from 1.4 to 1.8 including those
// between the known steps. A refused header gives one error and leaves no database behind.
TEST_F(ObjectFileTest, HeaderTagsAndVersions)
{
    struct Case {
        const char* tag;
        f32 version;
        const char* error;  // NULL: the file reads
    };
    // NaN compares false with every number, so a test of the form "version < 1.4" would let it
    // pass. The range check has to be written so that NaN falls on the refused side.
    const f32 nan = std::nanf("");
    const Case cases[] = {
        {"Kavorin_SW", 1.8f, nullptr},
        {"VelmoraxDB", 1.8f, nullptr},
        {"Kavorin_SW", 1.4f, nullptr},
        {"VelmoraxDB", 1.5f, nullptr},
        {"Kavorin_SW", 1.6f, nullptr},
        {"Kavorin_SW", 1.7f, nullptr},
        {"Kavorin_SW", 1.75f, nullptr},
        {"kavorin_sw", 1.8f, ".VXO off : 'model'"},
        {"Kavorin_SX", 1.8f, ".VXO off : 'model'"},
        {"Kavorin_SW", 1.3999f, "VXO 'model' too old - cannot read"},
        {"Kavorin_SW", nan, "VXO 'model' too old - cannot read"},
        {"Kavorin_SW", 1.8001f, "VXO 'model' too new - cannot read"},
        {"Kavorin_SW", 2.0f, "VXO 'model' too new - cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.version));
        Messages().Clear();
        Bytes b;
        b.Header(c.version, c.tag);
        if (c.version < 1.7f) b.U16(0);
        // Three empty sections that every version has: lighting materials, nodes and animation
        // channels.
        b.U16(0).U16(0).U16(0);
        if (c.version >= 1.6f) b.U16(0);
        // Taken before reading, to show that a file refused at its header does not leave an empty
        // database in the engine.
        const size_t databases = engine->m_databases.size();
        KVR_Database* db = ReadBytes(b.b);
        if (c.error) {
            EXPECT_EQ(db, nullptr);
            EXPECT_EQ(Messages().errors, std::vector<std::string>{c.error});
            EXPECT_EQ(engine->m_databases.size(), databases);  // nothing made
        } else {
            ASSERT_NE(db, nullptr);
            EXPECT_STREQ(db->m_name, "model");
            EXPECT_TRUE(Messages().Problems().empty());
            // Whatever was read, the writer writes its own tag and version 1.8.
            Bytes written;
            // Four zero counts follow the header, for lighting materials, nodes, channels and
            // texture animations. Version 1.8 has no texture-material section, so one read from an
            // older file is not written back as such.
            written.Header(1.8f).U16(0).U16(0).U16(0).U16(0);
            EXPECT_EQ(WriteBytes(db, nullptr), written.b);
        }
    }
}

// Version 1.4 stores the mode one higher than later versions do: its bytes 1, 2, 3 mean modes 0,
// 1, 2. From 1.5 on the byte is the mode itself. A result outside 0 to 2 is replaced by 1 with a
// warning, and the file still reads.
TEST_F(ObjectFileTest, LightingMaterialModeByVersion)
{
    struct Case {
        f32 version;
        u8 byte;
        int mode;
        bool warned;
    };
    // For 1.4, byte 0 becomes -1 and byte 4 becomes 3, both out of range. For 1.5, byte 3 is
    // already out of range as it stands.
    const Case cases[] = {
        {1.4f, 1, 0, false}, {1.4f, 2, 1, false}, {1.4f, 3, 2, false}, {1.4f, 0, 1, true},  {1.4f, 4, 1, true},
        {1.5f, 0, 0, false}, {1.5f, 2, 2, false}, {1.5f, 3, 1, true},  {1.8f, 1, 1, false}, {1.8f, 255, 1, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " byte " + std::to_string(c.byte));
        Messages().Clear();
        // Each case needs a new name. The materials go to the global database, where an existing
        // one is never replaced, so a repeated name would bring back the mode of an earlier case.
        const std::string name = "mat" + std::to_string(index++);
        Bytes b;
        b.Header(c.version);
        if (c.version < 1.7f) b.U16(0);
        b.U16(1).LightingMaterial(name.c_str(), 0.25f, c.byte);
        b.U16(0).U16(0);
        if (c.version >= 1.6f) b.U16(0);
        ASSERT_NE(ReadBytes(b.b), nullptr);
        auto* m = static_cast<KVR_LightingMaterial*>(global->FindElement(name.c_str(), KVR_LIST_LIGHTING_MATERIALS));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->m_mode, c.mode);
        EXPECT_EQ(Messages().warnings.size(), c.warned ? 1u : 0u);
        EXPECT_TRUE(Messages().errors.empty());  // the constructor's mode assertion never fires
        EXPECT_EQ(m->m_ambient.r, 0.25f);
        // The builder writes ten values rising by 0.125 from the base. The blue of the specular
        // colour is the ninth, 0.25 + 1.0 = 1.25, and the power the tenth, 1.375. These numbers
        // are exact in f32, so they can be compared for equality.
        EXPECT_EQ(m->m_specular.b, 0.25f + 8 * 0.125f);
        EXPECT_EQ(m->m_power, 0.25f + 9 * 0.125f);
    }
}

TEST_F(ObjectFileTest, LightingMaterialsAreSharedThroughGlobalAndNeverReplaced)
{
    // Made before the file is read, with a mode and power that differ from the file's record of
    // the same name.
    new KVR_LightingMaterial(global, "hull", 2, KVR_Colour(0.5f, 0.5f, 0.5f), KVR_Colour::White, KVR_Colour::Black,
                             8.0f);
    Bytes b;
    b.Header(1.8f).U16(2).LightingMaterial("HULL", 0.0f, 0).LightingMaterial("team_red", 0.0f, 1).U16(0).U16(0).U16(0);
    KVR_Database* db = ReadBytes(b.b);
    ASSERT_NE(db, nullptr);
    // The model's own list stays empty, because what the file defines is looked up, or made, in
    // the global database.
    EXPECT_EQ(db->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], 0u);
    auto* hull = static_cast<KVR_LightingMaterial*>(global->FindElement("hull", KVR_LIST_LIGHTING_MATERIALS));
    // The file says mode 0 and power 1.125 for HULL. Both are dropped, since the name matches the
    // existing hull ignoring case.
    EXPECT_EQ(hull->m_mode, 2);
    EXPECT_EQ(hull->m_power, 8.0f);
    auto* team = static_cast<KVR_LightingMaterial*>(global->FindElement("team_red", KVR_LIST_LIGHTING_MATERIALS));
    ASSERT_NE(team, nullptr);
    // The record has no field for this, so the value is worked out while the material is made.
    EXPECT_EQ(team->m_team, 1);
    // Read again: still one of each.
    ASSERT_NE(ReadBytes(b.b), nullptr);
    EXPECT_EQ(global->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], 3u);  // default, hull, team_red
}

// The section was dropped from the format at 1.7. Below that its count must be present even when
// it is zero; from 1.7 on the same two bytes are the lighting-material count.
TEST_F(ObjectFileTest, TextureMaterialSectionOnlyBelowVersion17)
{
    struct Case {
        f32 version;
        bool section;
    };
    const Case cases[] = {{1.4f, true}, {1.5f, true}, {1.6f, true}, {1.7f, false}, {1.8f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Messages().Clear();
        Bytes b;
        b.Header(c.version);
        if (c.section) {
            b.U16(3);
            // A record holds the material's name, the texture's name, the transparency, the source
            // and destination blend and the filter.
            b.Str("glass").Str("glass_tex").F32(0.25f).U8(5).U8(6).U8(1);
            b.Str("glow").Str("glow_tex").F32(0.0f).U8(2).U8(2).U8(2);  // additive: no alpha test
            b.Str("nothing").Str(nullptr).F32(0.0f).U8(2).U8(1).U8(2);  // no texture: no material
        }
        b.U16(0).U16(0).U16(0);
        if (c.version >= 1.6f) b.U16(0);
        KVR_Database* db = ReadBytes(b.b);
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(Messages().Problems().empty());
        if (!c.section) {
            EXPECT_EQ(db->m_list_counts[KVR_LIST_TEXTURE_MATERIALS], 0u);
            continue;
        }
        // Three records give two materials: the one without a texture name is read past but not
        // made, and its bytes still have to be consumed for the next section to start at the right
        // place.
        EXPECT_EQ(db->m_list_counts[KVR_LIST_TEXTURE_MATERIALS], 2u);
        auto* glass = static_cast<KVR_TextureMaterial*>(db->FindElement("glass", KVR_LIST_TEXTURE_MATERIALS));
        ASSERT_NE(glass, nullptr);
        EXPECT_EQ(glass->m_fill_mode, 3u);
        // The file stores transparency and the material opacity, so 0.25 becomes 1 - 0.25 = 0.75.
        EXPECT_FLOAT_EQ(glass->m_opacity, 0.75f);
        EXPECT_EQ(glass->m_src_blend, 5u);
        EXPECT_EQ(glass->m_dst_blend, 6u);
        EXPECT_EQ(glass->m_texture_filter, 1u);
        EXPECT_EQ(glass->m_mip_filter, 1u);  // the texture's level count is not known yet
        EXPECT_EQ(glass->m_alpha_test, 1u);
        EXPECT_EQ(glass->m_perspective, 0);
        auto* glow = static_cast<KVR_TextureMaterial*>(db->FindElement("glow", KVR_LIST_TEXTURE_MATERIALS));
        ASSERT_NE(glow, nullptr);
        // The destination blend decides this: 6 in glass leaves the alpha test on, 2 in glow turns
        // it off.
        EXPECT_EQ(glow->m_alpha_test, 0u);
        // The textures were made, unloaded, in "Global".
        auto* tex = static_cast<KVR_Texture*>(global->FindElement("glass_tex", KVR_LIST_TEXTURES));
        ASSERT_NE(tex, nullptr);
        // Both fields hold -1 while no image has been loaded.
        EXPECT_EQ(tex->m_width, -1);
        EXPECT_EQ(tex->m_mip_levels, -1);
    }
}

TEST_F(ObjectFileTest, NodeRecordsNamesParentsTypesAndRoot)
{
    Bytes n;
    n.Node(0, "first", nullptr);
    n.Node(0, nullptr, "first");   // absent name
    n.Node(8, "camera", "first");  // read as a plain node
    n.Node(16, "sixteen", "first");
    n.Node(17, "seventeen", "first");  // asserted, then plain
    n.Node(0, "orphan", "nobody");     // unknown parent: parentless
    n.Node(0, "second", nullptr);      // the last parentless node is the root
    // The count of 7 has to match the records appended above.
    KVR_Database* db = ReadBytes(WithNodes(1.8f, n, 7).b);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Messages().errors.size(), 1u);  // the type assertion
    ASSERT_NE(db->m_root, nullptr);
    // Both orphan and second have no parent. The later one replaces the earlier as root, so the
    // order of the records matters.
    EXPECT_STREQ(db->m_root->m_name, "second");
    KVR_Node* first = NodeNamed(db, "first");
    // Each record is attached at the front of its parent's list, so the children run in the
    // reverse of the file. The node without a name is found as Undefined.
    EXPECT_EQ(ChildNames(first), (std::vector<std::string>{"seventeen", "sixteen", "camera", "Undefined"}));
    for (const char* name : {"camera", "sixteen", "seventeen", "Undefined", "orphan"})
        EXPECT_EQ(NodeNamed(db, name)->GetType(), 0) << name;
    EXPECT_EQ(NodeNamed(db, "orphan")->m_parent, nullptr);
    // Nodes made by the reader have their matrix cache enabled.
    EXPECT_NE(NodeNamed(db, "camera")->m_flags & KVR_NODE_CACHE_ENABLED, 0u);
}

// The file links nodes by name alone, and names may repeat. In a file written depth first, the
// node meant is usually the latest of its name, so the reader takes that one.
TEST_F(ObjectFileTest, ParentIsTheMostRecentlyReadNodeOfItsName)
{
    Bytes n;
    n.Node(0, "root", nullptr).Node(0, "part", "root").Node(0, "Part", "root").Node(0, "leaf", "PART");
    KVR_Database* db = ReadBytes(WithNodes(1.8f, n, 4).b);
    ASSERT_NE(db, nullptr);
    // "PART" matches both part and Part ignoring case; Part was read later and wins.
    EXPECT_STREQ(NodeNamed(db, "leaf")->m_parent->m_name, "Part");
}

// Three names are picked out after the nodes are read, ignoring case, and the database keeps a
// pointer to each node found. The lights node may be called light or lights.
TEST_F(ObjectFileTest, SpecialNodes)
{
    struct Case {
        std::vector<const char*> names;
        const char* hardpoints;
        const char* damage;
        const char* lights;
    };
    const Case cases[] = {
        {{"hardpoints", "damage", "lights"}, "hardpoints", "damage", "lights"},
        {{"HardPoints", "light"}, "HardPoints", nullptr, "light"},
        {{"light", "LIGHTS"}, nullptr, nullptr, "LIGHTS"},
        {{"other"}, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Bytes n;
        n.Node(0, "root", nullptr);
        for (const char* name : c.names) n.Node(0, name, "root");
        // One more than the names, for the root.
        KVR_Database* db = ReadBytes(WithNodes(1.8f, n, static_cast<u16>(c.names.size() + 1)).b);
        ASSERT_NE(db, nullptr);
        // An assertion that fails inside the lambda leaves just the lambda. That is enough to keep
        // a null node from being dereferenced on the next line.
        auto check = [](KVR_Node* node, const char* want) {
            if (!want) {
                EXPECT_EQ(node, nullptr);
            } else {
                ASSERT_NE(node, nullptr);
                EXPECT_STREQ(node->m_name, want);
            }
        };
        check(db->m_hardpoints, c.hardpoints);
        check(db->m_damage, c.damage);
        check(db->m_lights, c.lights);
        if (db->m_hardpoints) {
            // The mask 3 covers the hidden and no-descent flags. The hardpoints node gets both, so
            // neither it nor its children are drawn or counted; the damage node below gets
            // neither.
            EXPECT_EQ(db->m_hardpoints->m_flags & 3u, u32{KVR_NODE_HIDDEN | KVR_NODE_NO_DESCENT});
        }
        if (db->m_damage) {
            EXPECT_EQ(db->m_damage->m_flags & 3u, 0u);
        }
    }
}

// The scale changes the size of a model through distances. Applied to the rotation rows as well,
// it would add up from parent to child and spoil their unit length.
TEST_F(ObjectFileTest, LoadScaleMultipliesTranslationsOnly)
{
    Matrix34 m = {{0, 1, 0, -1, 0, 0, 0, 0, 1, 3, -4, 5}};
    Bytes n;
    n.Node(0, "root", nullptr, m).Node(0, "child", "root", Translation(1, 2, 3));
    KVR_Database* db = ReadBytes(WithNodes(1.8f, n, 2).b, 2.0f);
    ASSERT_NE(db, nullptr);
    // The rows stay as they were and the translation 3, -4, 5 is doubled.
    const Matrix34 want = {{0, 1, 0, -1, 0, 0, 0, 0, 1, 6, -8, 10}};
    EXPECT_EQ(db->m_root->m_local, want);
    EXPECT_EQ(NodeNamed(db, "child")->m_local, Translation(2, 4, 6));
    EXPECT_EQ(NodeNamed(db, "child")->m_flags & KVR_NODE_LOCAL_IDENTITY, 0u);
}

// The reader brings each row of the 3x3 part to unit length before it tests for the identity, so a
// damaged matrix can still end up flagged as one.
TEST_F(ObjectFileTest, NodeMatricesAreRepairedAndTestedForIdentity)
{
    Matrix34 nearly = g_matrix34_identity;
    // Within the tolerance of a thousandth, so the node counts as an identity.
    nearly.m[0] = 1.0005f;
    Matrix34 long0 = g_matrix34_identity;
    // Row 0 has length 3, which is far enough from 1 to be repaired and reported.
    long0.m[0] = 3.0f;
    Bytes n;
    n.Node(0, "root", nullptr, nearly).Node(0, "long", "root", long0);
    KVR_Database* db = ReadBytes(WithNodes(1.8f, n, 2).b);
    ASSERT_NE(db, nullptr);
    EXPECT_NE(db->m_root->m_flags & KVR_NODE_LOCAL_IDENTITY, 0u);
    // Row 0 is normalised back to the identity, with one warning.
    EXPECT_EQ(NodeNamed(db, "long")->m_local, g_matrix34_identity);
    EXPECT_NE(NodeNamed(db, "long")->m_flags & KVR_NODE_LOCAL_IDENTITY, 0u);
    // The single warning belongs to the long row; the root's 1.0005 passes without one.
    EXPECT_EQ(Messages().warnings.size(), 1u);
}

// A row of the wrong length can be repaired, but an infinity or NaN cannot, and it fails the whole
// file. The second half shows that a repaired matrix is not changed again, which matters because a
// matrix that drifted on every save would make the files differ each time.
TEST_F(ObjectFileTest, NonFiniteMatricesAreDamageAndRepairsAreStable)
{
    const f32 inf = std::numeric_limits<f32>::infinity();
    Matrix34 infinite = g_matrix34_identity;
    infinite.m[4] = inf;
    Matrix34 nan = g_matrix34_identity;
    nan.m[10] = std::nanf("");
    Matrix34 far = Translation(3e38f, 0, 0);  // finite, but not at load scale 2
    struct Case {
        const char* label;
        Bytes file;
        float scale;
    };
    Bytes node;
    node.Node(0, "root", nullptr, infinite);
    Bytes key;
    // The node itself is sound here. The NaN is in the single key of the channel that belongs to
    // it, so keys need the same check as node matrices.
    key.Header(1.8f).U16(0).U16(1).Node(0, "root", nullptr).U16(1).Str("root").U16(1).F32(1).U16(0).Matrix(nan);
    key.U16(0);
    Bytes scaled;
    scaled.Node(0, "root", nullptr, far);
    const Case cases[] = {
        {"node matrix", WithNodes(1.8f, node, 1), 1.0f},
        {"channel key", key, 1.0f},
        {"translation at load scale", WithNodes(1.8f, scaled, 1), 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Messages().Clear();
        // The value of 3e38 fits in f32, but twice that is beyond its largest value of about
        // 3.4e38 and becomes infinite. The check therefore has to come after the scaling.
        EXPECT_EQ(ReadBytes(c.file.b, c.scale), nullptr);
        EXPECT_EQ(Messages().warnings, std::vector<std::string>{".VXO 'model' contains errors."});
    }
    // The same bytes read at scale 1, which shows that the scale alone made them fail.
    ASSERT_NE(ReadBytes(WithNodes(1.8f, scaled, 1).b, 1.0f), nullptr);

    // A zero row is kept as read; the other rows are repaired once and then stay as they
    // are on every save.
    Bytes tree;
    tree.Node(0, "root", nullptr, Matrix34{{0, 0, 0, 0, 3, 4, 0.3f, 0.4f, 0, 1, 2, 3}});
    KVR_Database* db = ReadBytes(WithNodes(1.8f, tree, 1).b);
    ASSERT_NE(db, nullptr);
    // Row 1 is (0, 3, 4) with length 5 and becomes (0, 0.6, 0.8). Row 2 is (0.3, 0.4, 0) with
    // length 0.5 and becomes (0.6, 0.8, 0). Row 0 has length zero, by which it cannot be divided.
    const Matrix34 want = {{0, 0, 0, 0, 0.6f, 0.8f, 0.6f, 0.8f, 0, 1, 2, 3}};
    EXPECT_EQ(db->m_root->m_local, want);
    int result = -1;
    const std::vector<u8> first = WriteBytes(db, db->m_root, &result);
    ASSERT_EQ(result, 0);
    for (int cycle = 0; cycle < 2; ++cycle) {
        db = ReadBytes(first);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(db->m_root->m_local, want);
        // The bytes are compared, not the rounded values, so even a change in the last bit of a
        // matrix would be seen.
        EXPECT_EQ(WriteBytes(db, db->m_root, &result), first);
    }
}

// Since records name their parents, a tree can be written that reads back in a different shape.
// The writer compares each parent with the node the reader would find, warns where they differ and
// still writes the file.
TEST_F(ObjectFileTest, ParentNamesTheReaderWouldResolveElsewhereAreReported)
{
    struct Case {
        const char* label;
        // name, index of the parent in this list (-1: none); created in this order
        std::vector<std::pair<const char*, int>> nodes;
        std::vector<std::string> warned;  // nodes named in warnings
    };
    const Case cases[] = {
        // Written a, a(child), x, y: y's parent name finds the child "a".
        {"child named like its parent", {{"a", -1}, {"a", 0}, {"x", 1}, {"y", 0}}, {"y"}},
        {"names differing in case", {{"Hull", -1}, {"HULL", 0}, {"gun", 0}}, {"gun"}},
        {"parent without a name", {{"root", -1}, {nullptr, 0}, {"leaf", 1}}, {"leaf"}},
        // Each parent is the most recent node of its name when its children are read.
        {"repeated leaf names", {{"root", -1}, {"left", 0}, {"mesh", 1}, {"right", 0}, {"mesh", 3}}, {}},
        {"child named like its parent, read right", {{"a", -1}, {"a", 0}, {"x", 1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Messages().Clear();
        KVR_Database* db = new KVR_Database("dup");
        std::vector<KVR_Node*> made;
        // A parent's index must be lower than that of its child, as the parent is looked up among
        // the nodes already made.
        for (const auto& n : c.nodes)
            made.push_back(
                new KVR_Node(db, n.second < 0 ? nullptr : made[static_cast<size_t>(n.second)], n.first, true));
        int result = -1;
        const std::vector<u8> bytes = WriteBytes(db, made[0], &result);
        // An ambiguous parent is a warning and not a failure, so the result is still 0.
        EXPECT_EQ(result, 0);
        std::vector<std::string> want;
        // A node without a name reads back named "Undefined", which the save says first.
        for (const KVR_Node* m : made)
            if (!m->m_name || !*m->m_name)
                want.push_back("'" + tmp / "written.vxo" +
                               "' : a node without a name is written - reading the file will name it \"Undefined\".");
        for (const std::string& name : c.warned) {
            // Finds the node a warning speaks of, to take the parent's name for the expected text.
            // The names listed as warned occur once in their case.
            const KVR_Node* node = nullptr;
            for (const KVR_Node* m : made)
                if (m->m_name && name == m->m_name) node = m;
            ASSERT_NE(node, nullptr);
            want.push_back("'" + tmp / "written.vxo" + "' : the parent '" +
                           (node->m_parent->m_name ? node->m_parent->m_name : "") + "' of node '" + name +
                           "' is ambiguous by name - reading the file will attach the node elsewhere.");
        }
        EXPECT_EQ(Messages().warnings, want);
        // Where nothing was reported, the file gives back the hierarchy it was written from.
        if (!want.empty()) continue;
        KVR_Database* back = ReadBytes(bytes);
        ASSERT_NE(back, nullptr);
        // Equal bytes mean equal names, parents and order, so this compares the two hierarchies
        // without walking them.
        EXPECT_EQ(WriteBytes(back, back->m_root, &result), bytes);
    }
}

// An empty node section is valid. There is no root to gather bounds from, and the box and sphere
// must then be zero and not left unset.
TEST_F(ObjectFileTest, FileWithoutParentlessNodeGivesRootlessDatabaseWithZeroBounds)
{
    for (u16 count : {u16{0}, u16{1}}) {
        Bytes n;
        if (count) n.Node(0, "child", "child");  // names itself, which does not exist yet: a root
        KVR_Database* db = ReadBytes(WithNodes(1.8f, n, count).b);
        ASSERT_NE(db, nullptr);
        if (!count) {
            EXPECT_EQ(db->m_root, nullptr);
            EXPECT_EQ(db->m_sphere.radius, 0.0f);
            EXPECT_EQ(db->m_box.min, ZERO_VECTOR3);
            EXPECT_EQ(db->m_box.max, ZERO_VECTOR3);
        } else {
            EXPECT_STREQ(db->m_root->m_name, "child");
        }
    }
}

// A count is compared with the bytes that remain before its records are read. A damaged count of
// 65535 followed by a single record then fails at once, without making that record.
TEST_F(ObjectFileTest, CountsBeyondTheFileFailBeforeAnythingIsMade)
{
    struct Case {
        const char* label;
        Bytes file;
        u32 nodesMade;
    };
    Bytes nodes;
    nodes.Header(1.8f).U16(0).U16(65535).Node(0, "root", nullptr);
    Bytes materials;
    materials.Header(1.8f).U16(65535).LightingMaterial("m", 0, 1);
    Bytes textures;
    textures.Header(1.6f).U16(40000).Str("t").Str("t").F32(0).U8(2).U8(1).U8(2);
    Bytes channels;
    // The node section is complete here and comes before the channels, which is why this case
    // leaves one node behind while the others leave none.
    channels.Header(1.8f).U16(0).U16(1).Node(0, "root", nullptr).U16(9000);
    const Case cases[] = {{"nodes", nodes, 0},
                          {"lighting materials", materials, 0},
                          {"texture materials", textures, 0},
                          {"channels", channels, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Messages().Clear();
        EXPECT_EQ(ReadBytes(c.file.b), nullptr);
        EXPECT_EQ(Messages().warnings, std::vector<std::string>{".VXO 'model' contains errors."});
        // A file that fails after its header leaves its database in the engine, the newest at the
        // front, so what had been made by then can be counted.
        KVR_Database* half = engine->m_databases.front();
        EXPECT_EQ(half->m_list_counts[KVR_LIST_NODES], c.nodesMade);
        EXPECT_EQ(half->m_list_counts[KVR_LIST_TEXTURE_MATERIALS], 0u);
        EXPECT_EQ(half->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 0u);
    }
    // This is the default material alone; the one complete record of the second case was not made.
    EXPECT_EQ(global->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], 1u);
}

// A record of type 12 is followed by the name of its definition. Without a definition that can be
// found the emitter cannot be made, and the failure passes from the node up to the file.
TEST_F(ObjectFileTest, EmitterWithoutDefinitionFailsTheFile)
{
    // The first pass writes no name and the second a name that nothing has. The cast gives both
    // list elements the same type.
    for (const char* def : {static_cast<const char*>(nullptr), "nosuch"}) {
        Messages().Clear();
        Bytes n;
        n.Node(0, "root", nullptr).Node(12, "jet", "root").Str(def);
        EXPECT_EQ(ReadBytes(WithNodes(1.8f, n, 2).b), nullptr);
        const std::vector<std::string>& got = Messages().warnings;
        // The messages run from the inside out: the definition, the node, the file. The count is
        // asserted because the lines below index the vector.
        ASSERT_EQ(got.size(), 3u);
        // Searching backwards from position 0 tests whether the text starts with this. For the
        // missing name, what stands between the quotes is left open.
        EXPECT_EQ(got[0].rfind("Could not find particle emitter definition '", 0), 0u);
        if (def) {
            EXPECT_EQ(got[0], "Could not find particle emitter definition 'nosuch'");
        }
        EXPECT_EQ(got[1], "Node 'jet' contains errors.");
        EXPECT_EQ(got[2], ".VXO 'model' contains errors.");
    }
}

// Attaching puts each child at the front, which turns the order round. The writer goes from the
// oldest child to the newest, so the next read gives the same list again; written in list order,
// the siblings would be reversed on every save.
TEST_F(ObjectFileTest, SiblingOrderSurvivesEveryWriteAndRead)
{
    Bytes n;
    // The grandchildren come after all the children here, which the reader accepts. The writer
    // places them right after c1, so the first bytes written differ from this input and stay the
    // same from then on.
    n.Node(0, "root", nullptr).Node(0, "c1", "root").Node(0, "c2", "root").Node(0, "c3", "root");
    n.Node(0, "g1", "c1").Node(0, "g2", "c1");
    KVR_Database* db = ReadBytes(WithNodes(1.8f, n, 6).b);
    ASSERT_NE(db, nullptr);
    // Written depth-first, each sibling list in the order the file gave it.
    Bytes tree;
    tree.Node(0, "root", nullptr).Node(0, "c1", "root").Node(0, "g1", "c1").Node(0, "g2", "c1");
    tree.Node(0, "c2", "root").Node(0, "c3", "root");
    const Bytes file = WithNodes(1.8f, tree, 6);
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(ChildNames(db->m_root), (std::vector<std::string>{"c3", "c2", "c1"}));
        EXPECT_EQ(ChildNames(NodeNamed(db, "c1")), (std::vector<std::string>{"g2", "g1"}));
        int result = -1;
        const std::vector<u8> bytes = WriteBytes(db, db->m_root, &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(bytes, file.b);
        // Each cycle reads what the last one wrote, so a change that comes back only every second
        // save would be caught too.
        db = ReadBytes(bytes);
        ASSERT_NE(db, nullptr);
    }
}

// Two parentless trees written without a root, as the exporter writes several elements.
TEST_F(ObjectFileTest, TwoRootsWithChildrenReadAndWriteToTheSameBytes)
{
    KVR_Database* built = new KVR_Database("export");
    KVR_Node* a = new KVR_Node(built, nullptr, "a", true);
    new KVR_Node(built, a, "a1", true);
    new KVR_Node(built, a, "a2", true);
    KVR_Node* b = new KVR_Node(built, nullptr, "b", true);
    new KVR_Node(built, b, "b1", true);
    new KVR_Node(built, b, "b2", true);
    NodeNamed(built, "b1")->SetLocalMatrix(Translation(1, 2, 3));

    int result = -1;
    // A null root writes every parentless tree, in the order they were made.
    const std::vector<u8> first = WriteBytes(built, nullptr, &result);
    ASSERT_EQ(result, 0);
    Bytes want;
    want.Header(1.8f).U16(0).U16(6);
    want.Node(0, "a", nullptr).Node(0, "a1", "a").Node(0, "a2", "a");
    want.Node(0, "b", nullptr).Node(0, "b1", "b", Translation(1, 2, 3)).Node(0, "b2", "b");
    want.U16(0).U16(0);
    EXPECT_EQ(first, want.b);

    KVR_Database* back = ReadBytes(first);
    ASSERT_NE(back, nullptr);
    // The later of the two parentless nodes becomes the root.
    EXPECT_STREQ(back->m_root->m_name, "b");
    EXPECT_EQ(ChildNames(NodeNamed(back, "a")), ChildNames(a));
    EXPECT_EQ(ChildNames(back->m_root), ChildNames(b));
    // Null is passed again on purpose: with back->m_root, the tree under a would be left out.
    const std::vector<u8> second = WriteBytes(back, nullptr, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(second, first);
    KVR_Database* again = ReadBytes(second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(WriteBytes(again, nullptr, &result), first);
    EXPECT_TRUE(Messages().Problems().empty());
}

// A single tree with nested children is written, read and written again. After the header the
// records are not compared with expected bytes but with those of the next write, so nothing may be
// lost or changed on the way.
TEST_F(ObjectFileTest, WriteReadWriteReproducesTheBytes)
{
    KVR_Database* db = new KVR_Database("built");
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    KVR_Node* arm = new KVR_Node(db, root, "arm", true);
    arm->SetLocalMatrix(Translation(1, 2, 3));
    new KVR_Node(db, arm, "hand", true);
    new KVR_Node(db, root, "leg", true);

    int result = -1;
    const std::vector<u8> first = WriteBytes(db, root, &result);
    ASSERT_EQ(result, 0);
    Bytes header;
    header.Header(1.8f).U16(0).U16(4);
    // std::equal reads as many bytes from the file as the header has, so the file must be at least
    // that long.
    ASSERT_GE(first.size(), header.size());
    EXPECT_TRUE(std::equal(header.b.begin(), header.b.end(), first.begin()));

    KVR_Database* back = ReadBytes(first);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ChildNames(back->m_root), ChildNames(root));
    const std::vector<u8> second = WriteBytes(back, back->m_root, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(second, first);
    KVR_Database* again = ReadBytes(second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(WriteBytes(again, again->m_root, &result), first);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Messages().Problems().empty());
}

// The node count and the records must agree whichever way the nodes are chosen: the whole database
// or the tree under a given root.
TEST_F(ObjectFileTest, WritingWithoutRootWritesEveryNodeOnce)
{
    KVR_Database* db = new KVR_Database("export");
    new KVR_Node(db, nullptr, "a", true);
    KVR_Node* b = new KVR_Node(db, nullptr, "b", true);
    new KVR_Node(db, b, "b1", true);
    // The channel names its node as "A" and the node is called a. The match ignores case, and the
    // channel is written with its own spelling.
    auto* channel = new AnimationChannel<Matrix34>(db, "A", 1);
    channel->m_duration = 2.0f;
    int result = -1;
    const std::vector<u8> bytes = WriteBytes(db, nullptr, &result);
    EXPECT_EQ(result, 0);
    Bytes want;
    want.Header(1.8f).U16(0).U16(3).Node(0, "a", nullptr).Node(0, "b", nullptr).Node(0, "b1", "b");
    // The single key was never set and is written as the identity.
    want.U16(1).Str("A").U16(1).F32(2.0f).U16(0).Identity().U16(0);
    EXPECT_EQ(bytes, want.b);
    // The first message gives the number of nodes, before any of them is written.
    EXPECT_EQ(Messages().infos.front(), "Writing 3 nodes ...");
    // With a root, only its tree, and no channel of a node outside it: the reader would
    // find no node for it.
    Bytes tree;
    tree.Header(1.8f).U16(0).U16(2).Node(0, "b", nullptr).Node(0, "b1", "b").U16(0).U16(0);
    EXPECT_EQ(WriteBytes(db, b, &result), tree.b);
    EXPECT_TRUE(Messages().Problems().empty());
}

// The two sections run in opposite directions. Materials follow the list order, newest first,
// while channels are written from the oldest on, so both orders are pinned here byte for byte.
TEST_F(ObjectFileTest, WrittenSectionsListMaterialsNewestFirstAndChannelsOldestFirst)
{
    KVR_Database* db = new KVR_Database("lists");
    // Colours in the pattern of the byte builder's lighting-material record.
    auto material = [db](const char* name, f32 base, int mode) {
        // Gives the value the builder writes at position i, so the material made here and the
        // expected record hold the same ten numbers.
        auto c = [base](int i) { return base + static_cast<f32>(i) * 0.125f; };
        new KVR_LightingMaterial(db, name, mode, KVR_Colour(c(0), c(1), c(2)), KVR_Colour(c(3), c(4), c(5)),
                                 KVR_Colour(c(6), c(7), c(8)), c(9));
    };
    material("older", 0.5f, 0);
    material("newer", 2.0f, 2);
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    new KVR_Node(db, root, "arm", true);

    const Matrix34 k0 = Translation(1, 0, 0), k1 = Translation(0, 2, 0), k2 = Translation(0, 0, 3);
    auto* first = new AnimationChannel<Matrix34>(db, "root", 1);
    first->m_duration = 1.5f;
    first->SetValue(0, k0);
    new AnimationChannel<Vector2>(db, "scroll", 2);  // not a matrix channel: not written
    new AnimationChannel<Matrix34>(db, "arm", 0);    // no keys: not written
    // A second channel for a later node, with two keys, shows both the order of the channels and
    // the order of the keys.
    auto* last = new AnimationChannel<Matrix34>(db, "arm", 2);
    last->m_duration = 0.25f;
    last->SetValue(0, k1);
    last->SetValue(1, k2);

    int result = -1;
    const std::vector<u8> bytes = WriteBytes(db, root, &result);
    EXPECT_EQ(result, 0);
    Bytes want;
    want.Header(1.8f).U16(2).LightingMaterial("newer", 2.0f, 2).LightingMaterial("older", 0.5f, 0);
    want.U16(2).Node(0, "root", nullptr).Node(0, "arm", "root");
    // A channel record gives the node's name, the number of keys and the duration before the key
    // matrices. The count is 2 although four channels exist, so those left out must not be counted
    // either.
    want.U16(2).Str("root").U16(1).F32(1.5f).U16(0).Matrix(k0);
    want.Str("arm").U16(2).F32(0.25f).U16(0).Matrix(k1).Matrix(k2);
    want.U16(0);
    EXPECT_EQ(bytes, want.b);
}

// A mesh may use materials that belong to other databases, and the file has to carry them too.
// Their order must not depend on which database or group is visited first, or the same model could
// give different bytes.
TEST_F(ObjectFileTest, MaterialsOfOtherDatabasesAreWrittenInTheOrderTheyWereMade)
{
    // Colours in the pattern of the byte builder's lighting-material record.
    auto material = [](KVR_Database* db, const char* name, f32 base) {
        auto c = [base](int i) { return base + static_cast<f32>(i) * 0.125f; };
        return new KVR_LightingMaterial(db, name, 1, KVR_Colour(c(0), c(1), c(2)), KVR_Colour(c(3), c(4), c(5)),
                                        KVR_Colour(c(6), c(7), c(8)), c(9));
    };
    // Made in turn in three databases besides the model's own.
    KVR_Database* x = new KVR_Database("x");
    KVR_Database* y = new KVR_Database("y");
    struct Made {
        KVR_Database* db;
        const char* name;
        f32 base;
    };
    // The databases alternate, so going through one database after another would not give this
    // order.
    const Made made[] = {
        {x, "first", 1.0f}, {y, "second", 2.0f}, {x, "third", 3.0f}, {global, "fourth", 4.0f}, {y, "fifth", 5.0f}};
    std::vector<KVR_LightingMaterial*> materials;
    for (const Made& m : made) materials.push_back(material(m.db, m.name, m.base));

    KVR_Database* db = new KVR_Database("model");
    KVR_LightingMaterial* own = material(db, "own", 0.5f);
    KVR_Mesh* mesh = new KVR_Mesh(db, nullptr, "hull");
    ASSERT_EQ(mesh->Allocate(6, 3, 3), 0);
    // The groups name them in another order.
    KVR_LightingMaterial* named[6] = {materials[4], materials[2], own, materials[0], materials[3], materials[1]};
    for (int g = 0; g < 6; ++g) {
        // The group's reference is what brings a material of another database into the file.
        mesh->m_groups[g].AllocateFaces(1, named[g]);
        mesh->m_groups[g].SetFace(0, 0, 1, 2);
    }
    ASSERT_EQ(mesh->Update(KVR_MESH_UPDATE_ALL), 0);

    int result = -1;
    const std::vector<u8> bytes = WriteBytes(db, mesh, &result);
    EXPECT_EQ(result, 0);
    Bytes want;
    // The model's own material comes first, though it was made last. The five from elsewhere
    // follow in the order they were made.
    want.Header(1.8f).U16(6).LightingMaterial("own", 0.5f, 1);
    for (const Made& m : made) want.LightingMaterial(m.name, m.base, 1);
    ASSERT_GE(bytes.size(), want.size());
    // The comparison ends with the material section; the mesh record after it is not examined
    // here.
    EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.begin() + static_cast<long>(want.size())), want.b);

    // Reading makes the materials "Global" lacks there in that order, newest first in its list.
    KVR_Database* back = ReadBytes(bytes);
    ASSERT_NE(back, nullptr);
    std::vector<std::string> newest;
    for (KVR_DatabaseElement* e : global->m_lists[KVR_LIST_LIGHTING_MATERIALS]) newest.emplace_back(e->m_name);
    // The limit drops the default material, which is older than these. The minimum keeps resize
    // from adding empty names when there are fewer than six.
    newest.resize(std::min<size_t>(newest.size(), 6));
    // The reader makes own, first, second, third and fifth, each going to the front. The material
    // fourth was already in the global database, so it is not made again and stays behind them.
    EXPECT_EQ(newest, (std::vector<std::string>{"fifth", "third", "second", "first", "own", "fourth"}));
}

// The writer has to report a failure through its result, as the caller has no other sign that the
// file is incomplete.
TEST_F(ObjectFileTest, WriteFailuresReachTheCaller)
{
    KVR_Database* db = new KVR_Database("fail");
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);

    KVR_BinaryFileStream none;
    EXPECT_EQ(none.WriteDatabase(nullptr, nullptr), 1);

    // A full disk.
    KVR_BinaryFileStream full;
    // On Linux this device opens normally and fails writes for lack of space. A file this small
    // can fit in a stream buffer, so the data has to be flushed before WriteDatabase returns, or
    // the failure would show only in Close.
    ASSERT_EQ(full.OpenWrite("/dev/full"), 0);
    EXPECT_EQ(full.WriteDatabase(db, root), 1);
    full.Close();

    // A name too long for its u16 length.
    const std::string longName(70000, 'n');
    new KVR_Node(db, root, longName.c_str(), true);
    // Starts as success, so the 1 below must come from the writer.
    int result = 0;
    WriteBytes(db, root, &result);
    EXPECT_EQ(result, 1);
}

TEST_F(ObjectFileTest, NodeCountTooLargeForItsFieldIsRefused)
{
    KVR_Database* db = new KVR_Database("many");
    // One node more than a u16 can count. Cut to 16 bits the count would be 0, and the records
    // after it would be taken for the next section.
    for (int i = 0; i < 65536; ++i) new KVR_Node(db, nullptr, "n", false);
    int result = 0;
    WriteBytes(db, nullptr, &result);
    EXPECT_EQ(result, 1);
}

// A file with something in every section of its version is cut at each possible length, from
// nothing to one byte short. Wherever the cut falls, reading must return null and leave a message.
TEST_F(ObjectFileTest, EveryTruncationFailsCleanly)
{
    const f32 versions[] = {1.4f, 1.6f, 1.8f};
    for (f32 version : versions) {
        SCOPED_TRACE(version);
        Bytes b;
        b.Header(version);
        if (version < 1.7f) b.U16(1).Str("glass").Str("glass_tex").F32(0.5f).U8(5).U8(6).U8(2);
        b.U16(1).LightingMaterial("trunc_mat", 0.5f, 1);
        b.U16(3).Node(0, "root", nullptr).Node(0, "hardpoints", "root").Node(0, "geometry", "root");
        // No node has this name, and the whole file still reads, so a channel without a node is no
        // failure.
        b.U16(1).Str("nosuch").U16(1).F32(1.0f).U16(0).Identity();
        if (version >= 1.6f) {
            // One texture-animation record: a byte and two names, with a float after them from
            // version 1.8 on.
            b.U16(1).U8(4).Str("mesh").Str("anim");
            if (version >= 1.8f) b.F32(0.5f);
        }
        Messages().Clear();
        // The whole file has to read first. Otherwise the cuts could fail for some other mistake
        // in the bytes and prove nothing.
        ASSERT_NE(ReadBytes(b.b), nullptr);
        for (size_t cut = 0; cut < b.size(); ++cut) {
            // Copied into a vector of exactly this length, so that a read past the cut leaves the
            // allocation and a memory checker can notice it.
            std::vector<u8> part(b.b.begin(), b.b.begin() + static_cast<long>(cut));
            Messages().Clear();
            ASSERT_EQ(ReadBytes(part), nullptr) << "cut at " << cut;
            // Returning null in silence is not enough; the user must be told that the file was not
            // read.
            ASSERT_FALSE(Messages().Problems().empty()) << "cut at " << cut;
        }
    }
}

}  // namespace
