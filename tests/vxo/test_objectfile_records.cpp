// The object file with its record types: meshes and their groups, lights, sprite nodes,
// emitters, level-of-detail nodes, animation channels and texture animations; re-saving;
// and cut or damaged files.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VxoSupport.h"

using vxo_test::Bytes;
using vxo_test::EngineTest;
using vxo_test::Messages;
using vxo_test::NodeNamed;
using vxo_test::Translation;

namespace {

// One face group of a mesh record. A null material is passed to Str() as it is and stands for a
// group that names no material, as in the default group of MeshSpec.
struct Group {
    const char* material;
    std::vector<std::array<u16, 6>> faces;  // v0 uv0 v1 uv1 v2 uv2
};

// The contents of one mesh record. The defaults form the smallest mesh these tests load without a
// problem: one triangle with an area, three texture coordinates and a single group. A test takes
// the defaults and changes just the fields it is about, so a changed default affects many tests at
// once.
struct MeshSpec {
    const char* textureMaterial = nullptr;
    const char* texture = nullptr;  // written from 1.7 on
    std::vector<Vector3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<Vector2> uvs = {{0, 0}, {1, 0}, {0, 1}};
    // Corner k of the face uses vertex k and texture coordinate k. All six numbers stay below the
    // counts of three above, so raising a single one to 3 is enough to make the record invalid.
    std::vector<Group> groups = {{nullptr, {{0, 0, 1, 1, 2, 2}}}};
    u8 drawMode = 1;
    std::vector<u16> indices = {0, 1, 2};
};

// Writes the part of a mesh record that follows the node header, so the caller must have written
// Node(1, ...) into the same bytes just before. The counts come from the vectors themselves: a
// cleared vector gives a count of zero and no data, and the layout of the record stays intact.
void MeshData(Bytes& b, f32 version, const MeshSpec& m)
{
    b.Str(m.textureMaterial);
    // A texture name set in the spec is silently left out for an older version, so one spec can be
    // written for several versions.
    if (version >= 1.7f) b.Str(m.texture);
    // The three counts stand together ahead of all the arrays. Each is narrowed to 16 bits, so a
    // spec with 65536 entries or more would write a wrong count.
    b.U16(static_cast<u16>(m.positions.size()))
        .U16(static_cast<u16>(m.uvs.size()))
        .U16(static_cast<u16>(m.groups.size()));
    for (const Vector3& p : m.positions) b.F32(p.x).F32(p.y).F32(p.z);
    for (const Vector2& t : m.uvs) b.F32(t.x).F32(t.y);
    for (const Group& g : m.groups) {
        // The face count goes before the material name, and the corners follow as plain 16-bit
        // numbers.
        b.U16(static_cast<u16>(g.faces.size())).Str(g.material);
        for (const auto& f : g.faces)
            for (u16 v : f) b.U16(v);
    }
    // The draw mode and the index list close the record. The index list is independent of the
    // faces above and can name a vertex that does not exist while the faces are valid.
    b.U8(m.drawMode).U16(static_cast<u16>(m.indices.size()));
    for (u16 i : m.indices) b.U16(i);
}

// Fixture for whole files built in memory. A test puts the records together as bytes, File() wraps
// them in the sections of a version, and ReadBytes() and WriteBytes() take them through the reader
// and the writer.
class RecordsTest : public EngineTest {
protected:
    // A file of the version: optional texture materials (below 1.7), lighting materials,
    // nodes, channels and texture animations given as ready bytes with their counts.
    static Bytes File(f32 version, u16 nodeCount, const Bytes& nodes, u16 channelCount = 0,
                      const Bytes& channels = Bytes(), u16 animationCount = 0, const Bytes& animations = Bytes(),
                      u16 textureCount = 0, const Bytes& textures = Bytes(), u16 materialCount = 0,
                      const Bytes& materials = Bytes())
    {
        // The counts are written as passed and are not checked against the bytes, so the caller
        // has to keep both in step. The order is texture materials, lighting materials, nodes,
        // channels, texture animations; a section a version lacks is left out along with its
        // count.
        Bytes b;
        b.Header(version);
        // Appends the bytes without a length in front, because the format gives a count of records
        // and not a size.
        auto add = [&b](const Bytes& part) { b.Put(part.b.data(), part.b.size()); };
        // From 1.7 on both texture arguments are dropped, which lets a loop over versions pass the
        // same arguments each time.
        if (version < 1.7f) {
            b.U16(textureCount);
            add(textures);
        }
        b.U16(materialCount);
        add(materials);
        b.U16(nodeCount);
        add(nodes);
        b.U16(channelCount);
        add(channels);
        // Below 1.6 the file ends after the channels: even a zero count here would be two bytes
        // too many.
        if (version >= 1.6f) {
            b.U16(animationCount);
            add(animations);
        }
        return b;
    }

    KVR_TextureMaterial* EngineMaterial(int index) const { return engine->GetMaterial(index); }
};

// Loads the same one-mesh file in several versions and checks where the mesh takes its material
// and its texture from. At 1.5 and 1.6 a single name serves for both; from 1.7 on the record
// carries a texture name of its own.
TEST_F(RecordsTest, MeshMaterialAndTextureByVersion)
{
    struct Case {
        f32 version;
        const char* materialName;
        const char* textureName;
        // Tells apart materials that could share a name: "file" and "global" are checked by the
        // database that owns the material, "default" by the engine's own object.
        const char* wantMaterialFrom;  // "file", "global", "default" or "none"
        const char* wantTexture;
    };
    const Case cases[] = {
        {1.5f, "skin", nullptr, "file", "skin"},          // material of the file; its name names the texture
        {1.6f, "additive", nullptr, "none", "additive"},  // old files do not see "Global"
        {1.5f, nullptr, nullptr, "default", nullptr},    {1.7f, "additive", "hull", "global", "hull"},
        {1.8f, "skin", "hull", "none", "hull"},  // new files do not see the file's own
        {1.8f, nullptr, nullptr, "default", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + (c.materialName ? c.materialName : "-"));
        Messages().Clear();
        Bytes textures;
        // The second string differs from the material's name on purpose. The 1.5 case expects a
        // texture called "skin", so the texture is found by the name in the mesh record and not by
        // "skin_tex". File() leaves this section out of the 1.7 and 1.8 cases.
        textures.Str("skin").Str("skin_tex").F32(0.0f).U8(2).U8(1).U8(2);
        MeshSpec spec;
        spec.textureMaterial = c.materialName;
        spec.texture = c.textureName;
        Bytes nodes;
        // With no parent named, the mesh becomes the root of the database, which is why m_root can
        // be cast below.
        nodes.Node(1, "mesh", nullptr);
        MeshData(nodes, c.version, spec);
        KVR_Database* db = ReadBytes(File(c.version, 1, nodes, 0, Bytes(), 0, Bytes(), 1, textures).b);
        ASSERT_NE(db, nullptr);
        auto* mesh = static_cast<KVR_Mesh*>(db->m_root);
        // The cast above is unchecked, so the type has to be confirmed before any mesh field is
        // read.
        ASSERT_EQ(mesh->GetType(), KVR_ELEMENT_MESH);
        const std::string from = c.wantMaterialFrom;
        if (from == "none") {
            EXPECT_EQ(mesh->m_texture_material, nullptr);
        } else if (from == "default") {
            EXPECT_EQ(mesh->m_texture_material, EngineMaterial(KVR_MATERIAL_DEFAULT));
        } else {
            ASSERT_NE(mesh->m_texture_material, nullptr);
            EXPECT_STREQ(mesh->m_texture_material->m_name, c.materialName);
            EXPECT_EQ(mesh->m_texture_material->m_database, from == "file" ? db : global);
        }
        if (c.wantTexture) {
            ASSERT_NE(mesh->m_texture, nullptr);
            EXPECT_STREQ(mesh->m_texture->m_name, c.wantTexture);
            EXPECT_EQ(mesh->m_texture->m_database, global);
        } else {
            EXPECT_EQ(mesh->m_texture, nullptr);
        }
        EXPECT_EQ(mesh->m_vertex_count, 3u);
        EXPECT_EQ(mesh->m_group_count, 1);
        EXPECT_EQ(mesh->m_index_count, 3);
        // Holds for the "none" cases as well: a material name that finds nothing is no reason for
        // a message when reading.
        EXPECT_TRUE(Messages().Problems().empty());
    }
}

// Reads a 1.4 file whose mesh names its material as "SKIN" while the material calls itself "skin",
// then saves and reloads three times. The lookup ignores case. The two spellings show which name
// is kept: the material keeps its own, the texture the one from the mesh record.
TEST_F(RecordsTest, AnOldFilesTextureMaterialNameSurvivesEverySave)
{
    Bytes textures;
    textures.Str("skin").Str("skin_tex").F32(0.0f).U8(2).U8(1).U8(2);
    MeshSpec spec;
    spec.textureMaterial = "SKIN";
    Bytes nodes;
    nodes.Node(1, "mesh", nullptr);
    MeshData(nodes, 1.4f, spec);
    KVR_Database* db = ReadBytes(File(1.4f, 1, nodes, 0, Bytes(), 0, Bytes(), 1, textures).b);
    ASSERT_NE(db, nullptr);
    ASSERT_NE(static_cast<KVR_Mesh*>(db->m_root)->m_texture_material, nullptr);

    // The material itself lives only in the old file; a new one names it, which the first
    // save says; the mesh has none and is drawn with the engine's defaults, and every save
    // names it again.
    std::vector<u8> first;
    // The result of each round is the input of the next. On the first save the name can come from
    // the material object; after that the mesh has no material, so the name has to come from
    // m_texture_material_name.
    for (int save = 0; save < 3; ++save) {
        SCOPED_TRACE(save);
        Messages().Clear();
        int result = -1;
        const std::vector<u8> bytes = WriteBytes(db, db->m_root, &result);
        ASSERT_EQ(result, 0);
        std::vector<std::string> said;
        // On later rounds the expected list stays empty: a mesh that merely carries a kept name is
        // saved without a message.
        if (save == 0)
            said = {"'" + tmp / "written.vxo" +
                    "' : mesh 'mesh' has texture material 'skin', which \"Global\" does not hold - reading the file "
                    "will give the mesh none."};
        EXPECT_EQ(Messages().Problems(), said);
        if (save == 0) first = bytes;
        // Equal bytes in every round mean that saving has settled at once, with nothing added or
        // lost per round.
        EXPECT_EQ(bytes, first);
        db = ReadBytes(bytes);
        ASSERT_NE(db, nullptr);
        auto* mesh = static_cast<KVR_Mesh*>(db->m_root);
        EXPECT_EQ(mesh->m_texture_material, nullptr);
        EXPECT_EQ(mesh->m_texture_material_name, "skin");
        ASSERT_NE(mesh->m_texture, nullptr);
        EXPECT_STREQ(mesh->m_texture->m_name, "SKIN");
    }
    // The start of the mesh record as a new file holds it: node header, material name, then the
    // separate texture name that the 1.4 file did not have.
    Bytes record;
    record.Node(1, "mesh", nullptr).Str("skin").Str("SKIN");
    ASSERT_GT(first.size(), 18 + record.size());
    // The first node record starts at byte 18, after the header and the two-byte counts of
    // lighting materials and nodes. That offset holds just as long as the saved file has no
    // lighting materials, whose records would come in between.
    EXPECT_TRUE(std::equal(record.b.begin(), record.b.end(), first.begin() + 18));

    // A material set in code replaces the kept name.
    auto* mesh = static_cast<KVR_Mesh*>(db->m_root);
    // The kept name must be cleared here, or the mesh would hold two different answers to which
    // material it is saved with.
    mesh->SetTextureMaterial("additive");
    EXPECT_TRUE(mesh->m_texture_material_name.empty());
    EXPECT_TRUE(Messages().Problems().empty());
}

// Reads lights of known and unknown kinds with a load scale of 2. Kinds 1 to 3 are kept, while 0
// and 9, on either side of that range, both become 1.
TEST_F(RecordsTest, LightRecordAndTheRecordAfterIt)
{
    struct Case {
        u8 kind;
        u8 kindAfterWrite;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 1}, {9, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Bytes nodes;
        nodes.Node(0, "root", nullptr);
        // After the node header come the kind, three colour components, the inner radius and the
        // falloff. The three colour values differ from the two radii, so a swapped field would
        // show.
        nodes.Node(2, "lamp", "root", Translation(1, 2, 3)).U8(c.kind).F32(1).F32(0).F32(0).F32(40).F32(25);
        nodes.Node(0, "after", "root");
        KVR_Database* db = ReadBytes(File(1.8f, 3, nodes).b, 2.0f);
        ASSERT_NE(db, nullptr);
        auto* lamp = static_cast<KVR_Light*>(NodeNamed(db, "lamp"));
        ASSERT_EQ(lamp->GetType(), KVR_ELEMENT_LIGHT);
        EXPECT_EQ(lamp->m_kind, c.kindAfterWrite);
        EXPECT_EQ(lamp->m_colour, KVR_Colour(1, 0, 0));
        EXPECT_EQ(lamp->m_inner_radius, 40.0f);  // the load scale moves, it does not resize lights
        EXPECT_EQ(lamp->m_falloff, 25.0f);
        // The node's translation (1, 2, 3) is doubled by the load scale, while the radius of 40
        // and the falloff of 25 are not.
        EXPECT_EQ(lamp->m_local.GetTranslation(), Vector3(2, 4, 6));
        // This node exists to show that the light took exactly its own bytes. One byte more or
        // less and the header of this record would be read from the wrong place.
        ASSERT_NE(NodeNamed(db, "after"), nullptr);
        EXPECT_EQ(NodeNamed(db, "after")->m_parent, db->m_root);
    }
}

TEST_F(RecordsTest, LoadScaleMovesMeshPositions)
{
    MeshSpec spec;
    spec.positions = {{1, 2, 3}, {-1, 0, 0}, {0, 0, 4}};
    Bytes nodes;
    nodes.Node(0, "root", nullptr, Translation(0, 0, 1));
    nodes.Node(1, "mesh", "root", Translation(5, 0, 0));
    MeshData(nodes, 1.8f, spec);
    // The three scales are powers of two, so the products are exact and can be compared without a
    // tolerance.
    for (float scale : {1.0f, 2.0f, 0.5f}) {
        SCOPED_TRACE(scale);
        KVR_Database* db = ReadBytes(File(1.8f, 2, nodes).b, scale);
        ASSERT_NE(db, nullptr);
        auto* mesh = static_cast<KVR_Mesh*>(NodeNamed(db, "mesh"));
        for (size_t i = 0; i < spec.positions.size(); ++i) EXPECT_EQ(mesh->m_positions[i], spec.positions[i] * scale);
        EXPECT_EQ(mesh->m_local.GetTranslation(), Vector3(5 * scale, 0, 0));
        // Bounds are in the root's space: the root's own matrix is not applied.
        EXPECT_EQ(db->m_box.max, Vector3(6 * scale, 2 * scale, 4 * scale));
        EXPECT_EQ(db->m_box.min, Vector3(4 * scale, 0, 0));
    }
}

// A node whose name begins with "geometry", in any case, is read as type 11 whatever type its
// record gives. Without that prefix even a record of type 11 becomes a plain node, as "control"
// does.
TEST_F(RecordsTest, GeometryNamedNodesControlLevelsOfDetail)
{
    struct Case {
        u16 type;
        const char* name;
        int wantType;
    };
    const Case cases[] = {
        {0, "geometry", 11},   {0, "Geometry_high", 11}, {0, "GEOMETRYx", 11},
        {11, "geometry2", 11}, {16, "geoMetry", 11},     {0, "geom", 0},
        {0, "geometr", 0},     {0, "my_geometry", 0},    {11, "control", 0},  // the name alone decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes nodes;
        nodes.Node(0, "root", nullptr).Node(c.type, c.name, "root");
        // The children find their parent by its name, so the node under test must come before them
        // and its name must be unique in the file.
        nodes.Node(0, "lod_a", c.name).Node(0, "lod_b", c.name).Node(0, "base", c.name);
        KVR_Database* db = ReadBytes(File(1.8f, 5, nodes).b);
        ASSERT_NE(db, nullptr);
        KVR_Node* n = NodeNamed(db, c.name);
        EXPECT_EQ(n->GetType(), c.wantType);
        // The levels were built after reading: both "lod" children start hidden.
        const u32 hidden = KVR_NODE_HIDDEN | KVR_NODE_NO_DESCENT;
        // Both flags are expected together on a level. Under a plain node the same child names
        // mean nothing and neither flag is set.
        EXPECT_EQ(NodeNamed(db, "lod_a")->m_flags & hidden, c.wantType == 11 ? hidden : 0u);
        EXPECT_EQ(NodeNamed(db, "base")->m_flags & hidden, 0u);
        if (c.wantType == 11) {
            // Three children but two levels: "base" does not count as one and stays visible.
            EXPECT_EQ(static_cast<KVR_LODControlNode*>(n)->m_levels.size(), 2u);
            // Written back as type 11 and read by its name again.
            const std::vector<u8> bytes = WriteBytes(db, db->m_root);
            KVR_Database* back = ReadBytes(bytes);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(NodeNamed(back, c.name)->GetType(), 11);
        }
    }
}

// Reads five matrix channels of which one can be used, then evaluates and re-saves that one. The
// load scale of 3 is there to show that keys are not scaled.
TEST_F(RecordsTest, MatrixChannelsBindToTheirNodes)
{
    Bytes nodes;
    nodes.Node(0, "root", nullptr).Node(0, "arm", "root").Node(0, "hardpoints", "root").Node(0, "gun", "hardpoints");
    const Matrix34 k0 = Translation(1, 0, 0), k1 = Translation(0, 3, 0);
    Bytes channels;
    // A channel is its name, the key count, the duration, a further 16-bit number and then one
    // matrix per key. The four channels after this one are dropped, but their bytes still have to
    // be read past, or the record behind them would start in the wrong place.
    channels.Str("arm").U16(2).F32(2.5f).U16(0).Matrix(k0).Matrix(k1);
    channels.Str("gun").U16(1).F32(1.0f).U16(0).Matrix(k0);    // under the hardpoints: dropped
    channels.Str("ghost").U16(1).F32(1.0f).U16(0).Matrix(k0);  // no such node: dropped
    channels.Str("root").U16(0).F32(1.0f).U16(0);              // no keys: dropped
    channels.Str(nullptr).U16(1).F32(1.0f).U16(0).Matrix(k0);  // no name: dropped
    KVR_Database* db = ReadBytes(File(1.8f, 4, nodes, 5, channels).b, 3.0f);
    ASSERT_NE(db, nullptr);
    // The comparison covers the whole list, so it also shows that the channels without keys or
    // without a name are dropped with no warning.
    EXPECT_EQ(Messages().warnings,
              std::vector<std::string>{
                  "'model' : Found animated hardpoint 'gun' - not currently supported due to sync issues."});
    EXPECT_EQ(Messages().errors.size(), 1u);  // the missing node's assertion
    ASSERT_EQ(db->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);
    auto* c = static_cast<AnimationChannel<Matrix34>*>(db->m_lists[KVR_LIST_ANIMATION_CHANNELS].front());
    KVR_Node* arm = NodeNamed(db, "arm");
    EXPECT_STREQ(c->m_name, "arm");
    EXPECT_EQ(c->m_duration, 2.5f);
    ASSERT_EQ(c->m_key_count, 2);
    EXPECT_EQ(c->m_values[1], k1);  // the load scale leaves keys alone
    EXPECT_EQ(c->m_target_object, arm);
    // The channel will write a matrix that is not the identity, so the node must no longer be
    // marked as having one.
    EXPECT_EQ(arm->m_flags & KVR_NODE_LOCAL_IDENTITY, 0u);
    // Evaluating writes the node's local matrix.
    c->m_current_key = 1;
    c->ApplyCurrentKey(nullptr);
    EXPECT_EQ(arm->m_local, k1);

    // Written back: only the channel that was kept, as it was read.
    const std::vector<u8> bytes = WriteBytes(db, db->m_root);
    Bytes tail;
    // The channels and texture animations are the last sections, so they can be compared from the
    // end of the file without knowing the size of the nodes. The final zero is the count of
    // texture animations.
    tail.U16(1).Str("arm").U16(2).F32(2.5f).U16(0).Matrix(k0).Matrix(k1).U16(0);
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.b.begin(), tail.b.end(), bytes.end() - static_cast<long>(tail.size())));
}

// Reads texture animations in four versions: 1.5 has no such section, 1.6 and 1.7 have it without
// a phase, and 1.8 adds a phase to each record.
TEST_F(RecordsTest, TextureAnimationsWithAndWithoutPhase)
{
    // The animation has to be in "Global" before the file is read, since the record holds just its
    // name. The reader makes a copy for the mesh, so the phase and target of one model do not
    // touch the shared animation.
    auto* scroll = new AnimationChannel<Vector2>(global, "scroll", 2);
    scroll->m_duration = 3.0f;
    scroll->SetValue(1, Vector2(0.5f, 0.25f));
    struct Case {
        f32 version;
        bool phase;
        bool section;
    };
    const Case cases[] = {{1.5f, false, false}, {1.6f, false, true}, {1.7f, false, true}, {1.8f, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Messages().Clear();
        // The list of bindings is a global shared by all databases, so entries from an earlier
        // case would spoil the counts below.
        g_texture_animation_bindings.clear();
        Bytes nodes;
        nodes.Node(0, "root", nullptr).Node(1, "screen", "root");
        MeshData(nodes, c.version, MeshSpec());
        Bytes anims;
        // The skipped records come first and carry a phase of 9. If a phase were left unread, or
        // applied to the wrong record, the 0.75 expected below would not come out.
        anims.U8(4).Str("screen").Str("missing");  // no such animation: skipped
        if (c.phase) anims.F32(9.0f);
        anims.U8(4).Str("root").Str("scroll");  // not a mesh: skipped
        if (c.phase) anims.F32(9.0f);
        anims.U8(4).Str("screen").Str("scroll");
        if (c.phase) anims.F32(0.75f);
        Bytes file = File(c.version, 2, nodes, 0, Bytes(), c.section ? 3 : 0, c.section ? anims : Bytes());
        KVR_Database* db = ReadBytes(file.b);
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(Messages().Problems().empty());
        auto* mesh = static_cast<KVR_Mesh*>(NodeNamed(db, "screen"));
        if (!c.section) {
            EXPECT_EQ(db->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 0u);
            EXPECT_TRUE(g_texture_animation_bindings.empty());
            continue;
        }
        ASSERT_EQ(db->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);
        auto* copy = static_cast<AnimationChannel<Vector2>*>(db->m_lists[KVR_LIST_ANIMATION_CHANNELS].front());
        EXPECT_NE(copy, scroll);
        EXPECT_EQ(copy->m_time_offset, c.phase ? 0.75f : 0.0f);
        EXPECT_EQ(copy->m_target_object, mesh);
        EXPECT_EQ(copy->m_duration, 3.0f);
        copy->m_current_key = 1;
        copy->ApplyCurrentKey(nullptr);
        EXPECT_EQ(mesh->m_texture_offset, Vector2(0.5f, 0.25f));
        // Every byte was consumed: one byte less fails.
        file.b.pop_back();
        EXPECT_EQ(ReadBytes(file.b), nullptr);
        // The binding was kept, so a re-save writes the animation again, with its phase.
        ASSERT_EQ(g_texture_animation_bindings.size(), 1u);
        const std::vector<u8> bytes = WriteBytes(db, db->m_root);
        Bytes tail;
        // Saving uses the newest layout whatever version was read, so a phase is written even for
        // a 1.6 or 1.7 file, as 0.
        tail.U16(1).U8(4).Str("screen").Str("scroll").F32(c.phase ? 0.75f : 0.0f);
        ASSERT_GE(bytes.size(), tail.size());
        EXPECT_TRUE(std::equal(tail.b.begin(), tail.b.end(), bytes.end() - static_cast<long>(tail.size())));
        // A binding read goes with its mesh, as one made does.
        delete mesh;
        EXPECT_TRUE(g_texture_animation_bindings.empty());
    }
}

// Names animations of four other value types from a texture animation record. Such a channel bound
// to a mesh would write a value of the wrong type at the texture offset, so the reader has to
// check the type of the channel it finds and not trust the record.
TEST_F(RecordsTest, TextureAnimationsBindOnlyChannelsOfTextureOffsets)
{
    // Channels of every other type, as sprite tables and files make them in "Global".
    auto* blink = new AnimationChannel<KVR_Colour>(global, "navblink", 2);
    blink->SetKey(0, 0.0f, KVR_Colour::Red);
    blink->SetKey(1, 0.5f, KVR_Colour::Green);
    new AnimationChannel<bool>(global, "navdraw", 2);
    new AnimationChannel<float>(global, "navwidth", 2);
    new AnimationChannel<Matrix34>(global, "swing", 2);
    auto* scroll = new AnimationChannel<Vector2>(global, "scroll", 2);
    // Both keys hold the same value, so the offset checked after Evaluate() does not depend on
    // which key the time selects.
    scroll->SetValue(0, Vector2(0.5f, 0.25f));
    scroll->SetValue(1, Vector2(0.5f, 0.25f));
    for (const char* other : {"navblink", "navdraw", "navwidth", "swing"}) {
        SCOPED_TRACE(other);
        Messages().Clear();
        g_texture_animation_bindings.clear();
        MeshSpec spec;
        // The name must not be empty: it is compared again after the channels have run, and a
        // changed name would reveal a write beyond the texture offset.
        spec.textureMaterial = "lcd";  // not in "Global": the mesh keeps the name
        Bytes nodes;
        nodes.Node(1, "screen", nullptr);
        MeshData(nodes, 1.8f, spec);
        Bytes anims;
        // The record's value type says texture offset whatever it names.
        anims.U8(4).Str("screen").Str(other).F32(0.0f);
        // The good record follows the bad one, which shows that a refused animation does not end
        // the section.
        anims.U8(4).Str("screen").Str("scroll").F32(0.5f);
        KVR_Database* db = ReadBytes(File(1.8f, 1, nodes, 0, Bytes(), 2, anims).b);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(Messages().warnings,
                  std::vector<std::string>{"'model' : mesh 'screen' names animation '" + std::string(other) +
                                           "', which does not animate a texture offset - the "
                                           "texture animation is not read."});
        // Only the texture offsets are bound, and only they are kept for a re-save.
        ASSERT_EQ(db->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);
        // A dynamic_cast is needed here: it gives null for a channel of another type, where a
        // static_cast would accept it without notice.
        auto* copy = dynamic_cast<AnimationChannel<Vector2>*>(
            static_cast<KVR_AnimationChannel*>(db->m_lists[KVR_LIST_ANIMATION_CHANNELS].front()));
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy->m_name, "scroll");
        ASSERT_EQ(g_texture_animation_bindings.size(), 1u);
        EXPECT_EQ(g_texture_animation_bindings.front().m_animation, "scroll");

        // Evaluated as an instance evaluates its model's channels: the mesh's fields after
        // the offset stay as they were.
        auto* mesh = static_cast<KVR_Mesh*>(db->m_root);
        KVR_AnimationChannel::ResetTime();
        for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_ANIMATION_CHANNELS])
            static_cast<KVR_AnimationChannel*>(e)->Evaluate(nullptr);
        EXPECT_EQ(mesh->m_texture_offset, Vector2(0.5f, 0.25f));
        EXPECT_EQ(mesh->m_texture_material_name, "lcd");
        delete db;
    }
}

// Gives two databases one mesh each, with bindings mixed in the shared list. Saving one database
// must pick out its own bindings, and deleting it must remove them and leave the other's.
TEST_F(RecordsTest, BindingsAreWrittenOnlyWithTheirMeshAndGoWithIt)
{
    KVR_Database* a = new KVR_Database("a");
    KVR_Mesh* ma = new KVR_Mesh(a, nullptr, "ma");
    ma->Allocate(1, 3, 3);
    ma->m_groups[0].AllocateFaces(1);
    ma->m_groups[0].SetFace(0, 0, 1, 2);
    KVR_Database* b = new KVR_Database("b");
    KVR_Mesh* mb = new KVR_Mesh(b, nullptr, "mb");
    mb->Allocate(1, 3, 3);
    mb->m_groups[0].AllocateFaces(1);
    mb->m_groups[0].SetFace(0, 0, 1, 2);
    // As the exporter adds them: at the front.
    g_texture_animation_bindings.push_front({ma, "first", 0.25f});
    g_texture_animation_bindings.push_front({mb, "other", 0.5f});
    g_texture_animation_bindings.push_front({ma, "second", 1.0f});

    const std::vector<u8> bytes = WriteBytes(a, ma);
    Bytes tail;
    // Two of the three bindings belong to "ma". They are written from the front of the list, so
    // "second", which was added last, comes first.
    tail.U16(2).U8(4).Str("ma").Str("second").F32(1.0f).U8(4).Str("ma").Str("first").F32(0.25f);
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.b.begin(), tail.b.end(), bytes.end() - static_cast<long>(tail.size())));

    delete a;  // the database goes, and the bindings of its mesh with it
    ASSERT_EQ(g_texture_animation_bindings.size(), 1u);
    EXPECT_EQ(g_texture_animation_bindings.front().m_mesh, mb);
}

// Builds a model in code with a bit of everything that is found by name or depends on order, then
// checks that saving, loading and saving again gives the same bytes.
TEST_F(RecordsTest, ResavingKeepsMaterialsAndAnimationsByteForByte)
{
    // The reader drops a texture animation whose name it cannot find, so "pulse" must exist in
    // "Global" for the binding to come back.
    new AnimationChannel<Vector2>(global, "pulse", 1);
    KVR_Database* db = new KVR_Database("ship");
    auto* hull = new KVR_LightingMaterial(db, "hull_mat", 2, KVR_Colour(0.1f, 0.2f, 0.3f), KVR_Colour::White,
                                          KVR_Colour::Red, 12.0f);
    auto* glass =
        new KVR_LightingMaterial(db, "glass_mat", 0, KVR_Colour::Black, KVR_Colour::Green, KVR_Colour::Blue, 3.0f);
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    KVR_Mesh* mesh = new KVR_Mesh(db, root, "body");
    mesh->SetLocalMatrix(Translation(0, 1, 0));
    // Three groups, four vertices and four texture coordinates, in that order.
    mesh->Allocate(3, 4, 4);
    const Vector3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int i = 0; i < 4; ++i) {
        mesh->m_positions[i] = p[i];
        mesh->m_uvs[i] = Vector2(0.25f * static_cast<f32>(i), 0.5f);
    }
    // The middle group has no material. It comes back with the engine's default, and the re-save
    // must still write it as a group without one, or the bytes would differ.
    KVR_LightingMaterial* materials[3] = {hull, nullptr, glass};
    // Faces with area: the reader says so of one without.
    const u16 faces[3][3] = {{0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    for (int g = 0; g < 3; ++g) {
        mesh->m_groups[g].AllocateFaces(1, materials[g]);
        mesh->m_groups[g].SetFace(0, faces[g][0], faces[g][1], faces[g][2]);
    }
    const u32 indices[4] = {0, 1, 2, 3};
    mesh->SetVertexIndexList(indices, 4);
    ASSERT_EQ(mesh->Update(KVR_MESH_UPDATE_ALL), 0);
    auto* lamp = new KVR_Point_Light(db, root, "lamp");
    lamp->m_colour.Set(0.5f, 0.5f, 1.0f);
    lamp->m_inner_radius = 10.0f;
    auto* arm = new AnimationChannel<Matrix34>(db, "lamp", 2);
    arm->SetValue(0, Translation(1, 1, 1));
    arm->SetValue(1, Translation(2, 2, 2));
    new AnimationChannel<Matrix34>(db, "body", 1);  // a second channel, whose place must hold
    g_texture_animation_bindings.push_front({mesh, "pulse", 0.5f});

    int result = -1;
    const std::vector<u8> first = WriteBytes(db, root, &result);
    ASSERT_EQ(result, 0);
    KVR_Database* back = ReadBytes(first);
    ASSERT_NE(back, nullptr);
    // The materials now live in "Global"; the re-saved file still carries them.
    EXPECT_EQ(back->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], 0u);
    const std::vector<u8> second = WriteBytes(back, back->m_root, &result);
    ASSERT_EQ(result, 0);
    // The second file is compared as well as the third: a list that each load turned around would
    // be back in its first order after two rounds and pass the last check alone.
    EXPECT_EQ(second, first);
    KVR_Database* again = ReadBytes(second);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(WriteBytes(again, again->m_root, &result), first);
    // The later reads meet "hull_mat" and "glass_mat" in "Global" already, left there by the
    // first, and that must not be reported.
    EXPECT_TRUE(Messages().Problems().empty());
    auto* readMesh = static_cast<KVR_Mesh*>(NodeNamed(again, "body"));
    EXPECT_EQ(readMesh->m_groups[1].m_material, engine->GetDefaultLightingMaterial());
    EXPECT_STREQ(readMesh->m_groups[0].m_material->m_name, "hull_mat");
}

// Channels and texture animations name their node, and the reader takes the last node of
// that name in the file. Written trees go depth first, which need not be the order a file
// was read in: a saved file that binds them to another node says so, and one that says
// nothing binds them where they were.
TEST_F(RecordsTest, AnimationsTheReaderWouldBindElsewhereAreReported)
{
    new AnimationChannel<Vector2>(global, "pulse", 1);
    struct Case {
        const char* label;
        std::vector<const char*> parents;  // of the two meshes "x", in file order
        bool warned;
    };
    // With parents b, a the file holds root, a, b, x under b, x under a, so the reader binds to
    // the x under a. Written depth first this becomes root, a, x, b, x, and the last x is now the
    // one under b. With parents a, b the last x is under b both times.
    const Case cases[] = {
        // Read last under "a", written last under "b".
        {"read after a later tree", {"b", "a"}, true},
        {"read and written last", {"a", "b"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Messages().Clear();
        g_texture_animation_bindings.clear();
        Bytes nodes;
        nodes.Node(0, "root", nullptr).Node(0, "a", "root").Node(0, "b", "root");
        for (const char* parent : c.parents) MeshData(nodes.Node(1, "x", parent), 1.8f, MeshSpec());
        Bytes channels;
        // The capital X differs from the node's name and still finds it; the messages below quote
        // each name as its own object spells it.
        channels.Str("X").U16(1).F32(1.0f).U16(0).Matrix(Translation(1, 2, 3));
        Bytes animations;
        animations.U8(4).Str("X").Str("pulse").F32(0.5f);
        KVR_Database* db = ReadBytes(File(1.8f, 5, nodes, 1, channels, 1, animations).b);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(g_texture_animation_bindings.size(), 1u);
        KVR_Node* animated = NodeNamed(db, "x");
        // Confirms that NodeNamed() gives the last node of the name, the same one the reader binds
        // to; the checks after the reload rely on it.
        EXPECT_STREQ(animated->m_parent->m_name, c.parents.back());
        Messages().Clear();

        int result = -1;
        const std::vector<u8> bytes = WriteBytes(db, db->m_root, &result);
        EXPECT_EQ(result, 0);
        const std::string file = tmp / "written.vxo";
        std::vector<std::string> want;
        if (c.warned)
            want = {"'" + file +
                        "' : the animation channel 'X' names node 'x', which is ambiguous by name - reading the file "
                        "will animate another node.",
                    "'" + file +
                        "' : the texture animation 'pulse' names mesh 'x', which is ambiguous by name - reading the "
                        "file will animate another node or none."};
        EXPECT_EQ(Messages().warnings, want);

        KVR_Database* back = ReadBytes(bytes);
        ASSERT_NE(back, nullptr);
        KVR_Node* readBack = NodeNamed(back, "x");
        // The matrix channel and the copy of "pulse" share one list, so the loop below checks both
        // targets.
        ASSERT_EQ(back->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 2u);
        for (KVR_DatabaseElement* e : back->m_lists[KVR_LIST_ANIMATION_CHANNELS])
            EXPECT_EQ(static_cast<KVR_AnimationChannel*>(e)->m_target_object, readBack);
        // Ties the warning to the outcome: the animated node is still under the same parent
        // exactly when nothing was reported.
        EXPECT_EQ(std::string(readBack->m_parent->m_name) == c.parents.back(), !c.warned);
    }
}

// Materials and definitions are found by name too: the first lighting material of a name
// that the reader has, the texture material of the name in "Global", the latest emitter
// and sprite-node definition of the name in "Global".
TEST_F(RecordsTest, MaterialsAndDefinitionsTheReaderWouldFindAnotherOfAreReported)
{
    const std::string file = tmp / "written.vxo";
    auto warning = [&file](const std::string& rest) { return "'" + file + "' : " + rest; };

    KVR_Database* db = new KVR_Database("ship");
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    // Names are compared without regard to case, so "red" and "RED" collide, and "Default"
    // collides with the engine's own. Being newer, "RED" is written before "red" and is the one
    // found. Group 1 therefore gets its material back and just "red" is reported.
    KVR_LightingMaterial* made[3] = {
        new KVR_LightingMaterial(db, "red", 2, KVR_Colour::Red, KVR_Colour::Red, KVR_Colour::White, 8.0f),
        new KVR_LightingMaterial(db, "RED", 0, KVR_Colour::Blue, KVR_Colour::Blue, KVR_Colour::Black, 1.0f),
        new KVR_LightingMaterial(db, "Default", 2, KVR_Colour::Green, KVR_Colour::Green, KVR_Colour::White, 4.0f),
    };
    KVR_Mesh* mesh = new KVR_Mesh(db, root, "body");
    mesh->Allocate(3, 3, 3);
    mesh->m_positions[1] = Vector3(1, 0, 0);
    mesh->m_positions[2] = Vector3(0, 1, 0);
    for (int g = 0; g < 3; ++g) {
        mesh->m_groups[g].AllocateFaces(1, made[g]);
        mesh->m_groups[g].SetFace(0, 0, 1, 2);
    }
    // As an old file's own material would be.
    mesh->m_texture_material = new KVR_TextureMaterial(db, "Additive");
    auto* jetdef = new KVR_ParticleEmitter_Spray(global, nullptr, "jetdef", nullptr, 0.1f, 0.2f, 0.05f, 30.0f, 2.0f, 1);
    KVR_ParticleEmitter* jet = jetdef->Instantiate(db, root, "jet");
    ASSERT_EQ(jet->m_definition, jetdef);
    auto* spark = new KVR_SpriteNodeData(global, "spark");
    // The record of a sprite node holds no definition name; it is found from the node's own name
    // without the "_1". The definition is set by hand here, as the reader would have done.
    auto* sparkNode = new KVR_SpriteNode(db, root, "spark_1");
    sparkNode->m_definition = spark;

    // The newest material of the database is written first; the default is in every engine.
    const std::vector<std::string> materialWarnings = {
        warning("lighting material 'Default' is ambiguous by name - reading the file will give the groups that use it "
                "another material."),
        warning("lighting material 'red' is ambiguous by name - reading the file will give the groups that use it "
                "another material."),
        warning("mesh 'body' has texture material 'Additive', which is ambiguous by name - reading the file will give "
                "the mesh another one."),
    };
    int result = -1;
    WriteBytes(db, root, &result);
    EXPECT_EQ(result, 0);
    // Nothing is said of the emitter or the sprite node yet, since each definition is still the
    // latest of its name.
    EXPECT_EQ(Messages().warnings, materialWarnings);

    // A sprite table read again defines its emitters and sprite nodes anew.
    auto* jetdef2 =
        new KVR_ParticleEmitter_Spray(global, nullptr, "JETDEF", nullptr, 0.3f, 0.2f, 0.05f, 30.0f, 2.0f, 1);
    auto* spark2 = new KVR_SpriteNodeData(global, "Spark");
    Messages().Clear();
    const std::vector<u8> bytes = WriteBytes(db, root, &result);
    EXPECT_EQ(result, 0);
    // The definitions are reported ahead of the materials; the comparison is of whole lists, so
    // the order counts.
    std::vector<std::string> want = {
        warning("emitter 'jet' names emitter definition 'jetdef', which is ambiguous by name - reading the file will "
                "copy another definition."),
        warning("sprite node 'spark_1' has definition 'spark', which its name does not find - reading the file will "
                "give it another definition or none."),
    };
    want.insert(want.end(), materialWarnings.begin(), materialWarnings.end());
    EXPECT_EQ(Messages().warnings, want);

    // What was reported is what reading does.
    KVR_Database* back = ReadBytes(bytes);
    ASSERT_NE(back, nullptr);
    auto* readMesh = static_cast<KVR_Mesh*>(NodeNamed(back, "body"));
    EXPECT_STREQ(readMesh->m_groups[0].m_material->m_name, "RED");
    // The two groups had different materials before the save and share one after it, which is the
    // loss the warning for "red" announces.
    EXPECT_EQ(readMesh->m_groups[1].m_material, readMesh->m_groups[0].m_material);
    EXPECT_EQ(readMesh->m_groups[2].m_material, engine->GetDefaultLightingMaterial());
    EXPECT_EQ(readMesh->m_texture_material, global->FindElement("additive", KVR_LIST_TEXTURE_MATERIALS));
    EXPECT_EQ(static_cast<KVR_ParticleEmitter*>(NodeNamed(back, "jet"))->m_definition, jetdef2);
    EXPECT_EQ(static_cast<KVR_SpriteNode*>(NodeNamed(back, "spark_1"))->m_definition, spark2);
}

// An emitter record adds the name of its definition to the node header, while a sprite node record
// adds nothing. The emitter here finds its definition despite the different case; the sprite node
// has none to find and is loaded all the same, with a warning.
TEST_F(RecordsTest, EmittersAndSpriteNodes)
{
    auto* def = new KVR_ParticleEmitter_Spray(global, nullptr, "jetdef", nullptr, 0.1f, 0.2f, 0.05f, 30.0f, 2.0f, 1);
    ASSERT_EQ(def->GetType(), KVR_ELEMENT_EMITTER_DEFINITION);
    Bytes nodes;
    nodes.Node(0, "root", nullptr).Node(12, "jet", "root").Str("JETDEF").Node(3, "spark_1", "root");
    const Bytes file = File(1.8f, 3, nodes);
    KVR_Database* db = ReadBytes(file.b);
    ASSERT_NE(db, nullptr);
    auto* jet = static_cast<KVR_ParticleEmitter*>(NodeNamed(db, "jet"));
    EXPECT_EQ(jet->GetType(), KVR_ELEMENT_PARTICLE_EMITTER);
    EXPECT_EQ(jet->m_definition, def);
    EXPECT_EQ(jet->m_parent, db->m_root);
    KVR_Node* spark = NodeNamed(db, "spark_1");
    EXPECT_EQ(spark->GetType(), KVR_ELEMENT_SPRITE_NODE);
    EXPECT_EQ(Messages().warnings, std::vector<std::string>{"Unresolved sprite node 'spark'."});
    // Written back in file order, with the definition's own name.
    Bytes want;
    want.Node(0, "root", nullptr).Node(12, "jet", "root").Str("jetdef").Node(3, "spark_1", "root");
    const std::vector<u8> bytes = WriteBytes(db, db->m_root);
    ASSERT_GT(bytes.size(), 18u + want.size());
    EXPECT_TRUE(std::equal(want.b.begin(), want.b.end(), bytes.begin() + 18));
}

// Breaks one thing at a time in an otherwise good mesh and expects the whole file to be refused,
// not just the mesh.
TEST_F(RecordsTest, DamagedMeshRecordsFailTheFile)
{
    struct Case {
        const char* label;
        MeshSpec spec;
    };
    std::vector<Case> cases;
    MeshSpec ok;
    cases.push_back({"vertex index = count", ok});
    // Entry 4 of a face is its third vertex and entry 5 its third texture coordinate. With three
    // of each the valid indices are 0 to 2, so 3 tests the exact limit. The change is made to the
    // copy in the list, and "ok" stays intact for the other cases.
    cases.back().spec.groups[0].faces[0][4] = 3;
    cases.push_back({"uv index = count", ok});
    cases.back().spec.groups[0].faces[0][5] = 3;
    cases.push_back({"index list beyond vertices", ok});
    cases.back().spec.indices = {0, 1, 7};
    cases.push_back({"no vertices", ok});
    cases.back().spec.positions.clear();
    cases.push_back({"no texture coordinates", ok});
    cases.back().spec.uvs.clear();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Messages().Clear();
        Bytes nodes;
        nodes.Node(0, "root", nullptr).Node(1, "mesh", "root");
        MeshData(nodes, 1.8f, c.spec);
        EXPECT_EQ(ReadBytes(File(1.8f, 2, nodes).b), nullptr);
        ASSERT_FALSE(Messages().warnings.empty());
        // The summary comes last; more exact messages may stand before it, and the test does not
        // fix their wording.
        EXPECT_EQ(Messages().warnings.back(), ".VXO 'model' contains errors.");
    }
    // The same file without damage must load. Otherwise the failures above could come from the way
    // the file is built.
    Bytes nodes;
    nodes.Node(0, "root", nullptr).Node(1, "mesh", "root");
    MeshData(nodes, 1.8f, ok);
    EXPECT_NE(ReadBytes(File(1.8f, 2, nodes).b), nullptr);
}

// Builds a file with many record types, then cuts it at every possible length. A reader that went
// on past the end of its data, or took a partial record for a complete one, would return a
// database here.
TEST_F(RecordsTest, EveryTruncationOfAFullFileFailsCleanly)
{
    new AnimationChannel<Vector2>(global, "scroll", 2);
    new KVR_ParticleEmitter_Spray(global, nullptr, "jetdef", nullptr, 0.1f, 0.2f, 0.05f, 30.0f, 2.0f, 1);
    // The two versions cover different sections: 1.5 has texture materials and no texture
    // animations, 1.8 has the reverse, with a phase.
    for (f32 version : {1.5f, 1.8f}) {
        SCOPED_TRACE(version);
        Bytes textures;
        textures.Str("skin").Str("skin_tex").F32(0.0f).U8(5).U8(6).U8(2);
        Bytes materials;
        materials.LightingMaterial("cut_mat", 0.5f, 2);
        MeshSpec spec;
        spec.textureMaterial = "skin";
        spec.texture = "hull";
        // A second group with a named material makes the cuts fall inside a longer group list and
        // inside a material name that the lighting materials section defines.
        spec.groups.push_back({"cut_mat", {{2, 2, 1, 1, 0, 0}}});
        Bytes nodes;
        nodes.Node(0, "root", nullptr).Node(1, "mesh", "root");
        MeshData(nodes, version, spec);
        nodes.Node(2, "lamp", "root").U8(2).F32(1).F32(1).F32(1).F32(5).F32(5);
        nodes.Node(3, "spark", "root").Node(12, "jet", "root").Str("jetdef").Node(0, "geometry", "root");
        Bytes channels;
        channels.Str("lamp").U16(2).F32(1.0f).U16(0).Identity().Matrix(Translation(0, 1, 0));
        Bytes anims;
        anims.U8(4).Str("mesh").Str("scroll");
        if (version >= 1.8f) anims.F32(0.5f);
        const Bytes file = File(version, 6, nodes, 1, channels, version >= 1.6f ? 1 : 0,
                                version >= 1.6f ? anims : Bytes(), 1, textures, 1, materials);
        // The complete file has to load first, or each cut would fail for a reason that has
        // nothing to do with its length.
        ASSERT_NE(ReadBytes(file.b), nullptr);
        // Starts with an empty file and ends one byte short of the full one.
        for (size_t cut = 0; cut < file.size(); ++cut) {
            std::vector<u8> part(file.b.begin(), file.b.begin() + static_cast<long>(cut));
            Messages().Clear();
            ASSERT_EQ(ReadBytes(part), nullptr) << "cut at " << cut;
            // Refusing the file is not enough: the messages were cleared for this cut, so at least
            // one must have been given for it.
            ASSERT_FALSE(Messages().Problems().empty()) << "cut at " << cut;
        }
    }
}

}  // namespace
