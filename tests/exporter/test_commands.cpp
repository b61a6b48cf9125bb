// Node conversion and the naming commands, on scenes scripted with the scene model.
#include "ExporterSupport.h"

namespace kvr_export_test {
namespace {

class CommandTest : public ExportTest {
protected:
    // root (selected) > mesh "m" with command children named as given.
    int root = -1, mesh = -1;
    // Builds the tree for one export and selects root, where the export starts. Commands are plain
    // nulls under the mesh, and the name alone makes them commands.
    void MeshWithCommands(const std::vector<std::string>& commands)
    {
        root = scene().AddNull("root");
        mesh = scene().AddMesh("m", root);
        AddQuad(scene(), mesh);
        for (const std::string& c : commands) scene().AddNull(c, mesh);
        scene().Select(root);
    }
};

struct MeshCommandCase {
    const char* command;
    bool geometry;         // the mesh stays a mesh
    u32 drawMode;          // when it does
    // Null while geometry is true marks a command that must be refused; when geometry is false it
    // is not looked at.
    const char* material;  // its texture material
};

TEST_F(CommandTest, MeshCommandsTable)
{
    // Case is ignored and the longer spellings work as the short ones do. A number after a
    // material name is dropped, so c_tm_translucent_1 gives translucent. An unknown material falls
    // back to default without failing, while c_no, only the start of a known command, is refused.
    const MeshCommandCase cases[] = {
        {"C_NOGEOM", false, 0, nullptr},
        {"c_nogeometry", false, 0, nullptr},
        {"c_nocull", true, 0, "default"},
        {"c_NoCulling", true, 0, "default"},
        {"c_blend_22", true, 1, "additive"},
        {"c_blend_56", true, 1, "alphathreshold"},
        {"c_blend_2", true, 1, "additive"},
        {"c_blend_55", true, 1, "default"},
        {"c_tm_translucent_1", true, 1, "translucent"},
        {"c_tm_nosuchmaterial", true, 1, "default"},
        {"c_bogus", true, 1, nullptr},
        {"c_no", true, 1, nullptr},
        {"c_", true, 1, nullptr},
    };
    for (const MeshCommandCase& c : cases) {
        SCOPED_TRACE(c.command);
        // Also removes the file of the case before, so that OutputExists and ReadBack can only
        // speak of this export.
        Fresh();
        MeshWithCommands({c.command});
        if (!c.material && c.geometry) {
            // Anything else after "c_" is an unrecognised command: reported, export fails.
            EXPECT_EQ(Export(), 4);
            EXPECT_TRUE(Said(std::string("Unrecognized command '") + c.command + "'"));
            EXPECT_TRUE(Said("Errors occured during Kavorin export. No output generated."));
            EXPECT_FALSE(OutputExists());
            continue;
        }
        ASSERT_EQ(Export(), 0);
        KVR_Database* db = ReadBack();
        ASSERT_NE(db, nullptr);
        KVR_Node* m = FindNode(db, "m");
        ASSERT_NE(m, nullptr);
        // Without geometry the node is still written under its own name, as a plain node that can
        // hold children.
        EXPECT_EQ(m->IsMesh(), c.geometry);
        if (!c.geometry) {
            EXPECT_TRUE(Said("Converted null: 'm'"));
            continue;
        }
        KVR_Mesh* km = static_cast<KVR_Mesh*>(m);
        EXPECT_EQ(km->m_draw_mode, c.drawMode);
        ASSERT_NE(km->m_texture_material, nullptr);
        EXPECT_STREQ(km->m_texture_material->m_name, c.material);
        // Command children are never converted.
        EXPECT_EQ(FindNode(db, c.command), nullptr);
    }
}

// The known prefix alone is not enough: with no digit after it the name is refused like any
// unknown command, and is quoted whole in the message.
TEST_F(CommandTest, BlendWithoutDigitIsRefused)
{
    MeshWithCommands({"c_blend_"});
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(Said("Unrecognized command 'c_blend_'"));
}

TEST_F(CommandTest, MeshCommandsApplyToThatMeshAlone)
{
    // root > a (mesh, c_nogeom, c_nocull, c_tm_translucent) > child mesh; b mesh after a.
    root = scene().AddNull("root");
    const int a = scene().AddMesh("a", root);
    AddQuad(scene(), a);
    scene().AddNull("c_nogeom", a);
    scene().AddNull("c_tm_translucent", a);
    // Child of a mesh that loses its geometry and sets a material. It must keep its own geometry
    // and the default material.
    const int under = scene().AddMesh("under", a);
    AddQuad(scene(), under);
    const int a2 = scene().AddMesh("a2", root);
    AddQuad(scene(), a2);
    scene().AddNull("c_nocull", a2);
    // Comes right after the mesh with c_nocull, so a draw mode that was not put back would show
    // here as 0 instead of 1.
    const int b = scene().AddMesh("b", root);
    AddQuad(scene(), b);
    scene().Select(root);

    ASSERT_EQ(Export(), 0);
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    EXPECT_FALSE(FindNode(db, "a")->IsMesh());
    ASSERT_NE(FindMesh(db, "under"), nullptr);
    ASSERT_NE(FindMesh(db, "b"), nullptr);
    EXPECT_STREQ(FindMesh(db, "under")->m_texture_material->m_name, "default");
    EXPECT_EQ(FindMesh(db, "a2")->m_draw_mode, 0u);
    EXPECT_EQ(FindMesh(db, "b")->m_draw_mode, 1u);
    EXPECT_STREQ(FindMesh(db, "b")->m_texture_material->m_name, "default");
}

// Unlike commands under a mesh, those under a null stay in force for everything converted after
// them, even outside that null. The order in which the elements are added therefore decides the
// result.
TEST_F(CommandTest, CommandsOnNullsPersistIntoLaterElements)
{
    root = scene().AddNull("root");
    const int group = scene().AddNull("group", root);
    scene().AddNull("c_tm_translucent", group);
    const int inside = scene().AddMesh("inside", group);
    AddQuad(scene(), inside);
    // A sibling of group, not a child, and still translucent, because it is converted after
    // group's command.
    const int later = scene().AddMesh("later", root);
    AddQuad(scene(), later);
    const int other = scene().AddNull("other", root);
    // Replaces the material in force: last comes out additive although other has no mesh of its
    // own.
    scene().AddNull("c_blend_22", other);
    const int last = scene().AddMesh("last", root);
    AddQuad(scene(), last);
    scene().Select(root);

    ASSERT_EQ(Export(), 0);
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    EXPECT_STREQ(FindMesh(db, "inside")->m_texture_material->m_name, "translucent");
    EXPECT_STREQ(FindMesh(db, "later")->m_texture_material->m_name, "translucent");
    EXPECT_STREQ(FindMesh(db, "last")->m_texture_material->m_name, "additive");
}

TEST_F(CommandTest, TextureAnimationBindsOnlyItsMesh)
{
    // The state is copied, restored and parsed again for each element: every text in it
    // is its own (the sanitizer build sees any double free or stale text).
    root = scene().AddNull("root");
    const int water = scene().AddMesh("water", root);
    AddQuad(scene(), water);
    // The part after the name is the play offset, 0.5 here. c_anim_flow below has none and gets 0.
    scene().AddNull("c_anim_ripple_0.5", water);
    scene().AddNull("c_tm_translucent", water);
    const int under = scene().AddMesh("under", water);
    AddQuad(scene(), under);
    const int after = scene().AddMesh("after", root);
    AddQuad(scene(), after);
    const int lava = scene().AddMesh("lava", root);
    AddQuad(scene(), lava);
    scene().AddNull("c_anim_flow", lava);
    scene().Select(root);

    ASSERT_EQ(Export(), 0);
    EXPECT_TRUE(Said("Texture animation 'ripple', play offset = 0.50"));
    EXPECT_TRUE(Said("Texture animation 'flow', play offset = 0.00"));

    // Makes the engine first, since reader is null until then. The two channels must be in its
    // global database before the file is read, because the file only names them. ReadBack then
    // uses this same engine.
    Reader();
    new AnimationChannel<Vector2>(reader->m_global_database, "ripple", 2);
    new AnimationChannel<Vector2>(reader->m_global_database, "flow", 2);
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    std::vector<std::pair<std::string, float>> bound;
    for (const KVR_TextureAnimationBinding& b : g_texture_animation_bindings)
        bound.emplace_back(b.m_mesh->m_name, b.m_phase);
    // The most recent binding is written first.
    const std::vector<std::pair<std::string, float>> expected{{"lava", 0.0f}, {"water", 0.5f}};
    // Comparing the whole list also shows that neither under, a child of the animated mesh, nor
    // after, which follows it, was bound.
    EXPECT_EQ(bound, expected);
}

TEST_F(CommandTest, PlaceholdersAndUnknownKinds)
{
    root = scene().AddNull("root");
    // e_ stands for an emitter and s_ for a sprite. The node is named by what follows, smoke_2,
    // and the emitter's definition is that name without its number, smoke.
    scene().AddNull("e_smoke_2", root);
    scene().AddNull("s_glow_1", root);
    scene().AddNull("c_nocull", root);
    scene().Select(root);
    ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(Said("Converted emitter node: 'smoke_2' ('smoke')"));
    EXPECT_TRUE(Said("Converted sprite node: 'glow_1'"));

    Reader();
    // The emitter definition that smoke_2 refers to, made before the file is read. No sprite
    // definition named glow is made, and its node is still read as a sprite node.
    new KVR_ParticleEmitter_Spray(reader->m_global_database, nullptr, "smoke", nullptr, 0, 0, 1, 1, 1, 1);
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    ASSERT_NE(FindNode(db, "smoke_2"), nullptr);
    EXPECT_EQ(FindNode(db, "smoke_2")->GetType(), KVR_ELEMENT_PARTICLE_EMITTER);
    ASSERT_NE(FindNode(db, "glow_1"), nullptr);
    EXPECT_EQ(FindNode(db, "glow_1")->GetType(), KVR_ELEMENT_SPRITE_NODE);
    EXPECT_EQ(FindNode(db, "c_nocull"), nullptr);

    // An element of an unknown kind ends the export.
    Fresh();
    // x_ is no known kind. The export stops with an error instead of leaving the element out.
    const int r = scene().AddNull("root");
    scene().AddNull("x_box", r);
    scene().AddNull("e_", r);
    scene().Select(r);
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(Said("Unrecognized command node: 'x_box'"));
}

TEST_F(CommandTest, EveryNodeIsWrittenUnderANameOfItsOwn)
{
    // The reader finds parents and animated nodes by name, ignoring case.
    root = scene().AddNull("root");
    // The opposite translations of the two arms show later which of them kept the name and which
    // became ARM_2.
    const int arm1 = scene().AddNull("arm", root, saa::Translation(1, 0, 0));
    scene().AddNull("hand", arm1);
    const int arm2 = scene().AddNull("ARM", root, saa::Translation(-1, 0, 0));
    const int hand2 = scene().AddMesh("hand", arm2);
    AddQuad(scene(), hand2);
    // A later real name is never taken by a made one: the second "hand" is "hand_3".
    scene().AddNull("hand_2", root);
    const int unnamed = scene().AddNull("", root, saa::Translation(0, 4, 0));
    scene().AddNull("", unnamed);
    // A real name added after the unnamed nodes still has priority, so the made names start at
    // node_2.
    scene().AddNull("node_1", root);
    // Placeholders are named by what follows their kind; "_2" keeps the definition.
    scene().AddNull("s_glow", root);
    scene().AddNull("s_glow", root);
    scene().Select(root);

    ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Occurrences(debugOutput, "Renamed "), 1) << debugOutput;
    EXPECT_TRUE(Warned("Renamed 5 nodes so that each has a name of its own: 'ARM' as 'ARM_2', 'hand' as 'hand_3', "
                       "(unnamed) as 'node_2', (unnamed) as 'node_3', 'glow' as 'glow_2'."))
        << debugOutput;

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // Root, two arms, three hands, three nodes named node_ and two sprites make 11: nothing was
    // merged or lost.
    EXPECT_EQ(db->m_list_counts[KVR_LIST_NODES], 11u);
    KVR_Node* arm = FindNode(db, "arm");
    KVR_Node* armTwo = FindNode(db, "ARM_2");
    ASSERT_NE(arm, nullptr);
    ASSERT_NE(armTwo, nullptr);
    EXPECT_EQ(armTwo->m_local.GetTranslation(), Vector3(-1, 0, 0));
    // Parents are found by name when reading, so each hand must hang on its own arm. Had both arms
    // kept one name, the two hands would have ended up under the same one.
    EXPECT_EQ(FindNode(db, "hand")->m_parent, arm);
    ASSERT_NE(FindMesh(db, "hand_3"), nullptr);
    EXPECT_EQ(FindMesh(db, "hand_3")->m_parent, armTwo);
    EXPECT_EQ(FindNode(db, "hand_2")->m_parent, db->m_root);
    ASSERT_NE(FindNode(db, "node_2"), nullptr);
    EXPECT_EQ(FindNode(db, "node_2")->m_local.GetTranslation(), Vector3(0, 4, 0));
    EXPECT_EQ(FindNode(db, "node_3")->m_parent, FindNode(db, "node_2"));
    EXPECT_EQ(FindNode(db, "node_1")->m_parent, db->m_root);
    EXPECT_EQ(FindNode(db, "Undefined"), nullptr);
    EXPECT_EQ(FindNode(db, "glow_2")->GetType(), KVR_ELEMENT_SPRITE_NODE);
    // The added number is dropped again when the definition is looked up, so the renamed sprite
    // still uses glow.
    EXPECT_EQ(KVR_SpriteNode::DefinitionName("glow_2"), "glow");
}

TEST_F(CommandTest, ManyRenamedNodesAreOneWarningThatFits)
{
    root = scene().AddNull("root");
    // The first bolt keeps its name and the other 39 become bolt_2 to bolt_40, too many to list in
    // one report.
    for (int i = 0; i < 40; ++i) scene().AddNull("bolt", root);
    scene().Select(root);
    ASSERT_EQ(Export(), 0);
    EXPECT_EQ(Occurrences(debugOutput, "Renamed "), 1);
    const size_t at = debugOutput.find("Renamed 39 nodes so that each has a name of its own: 'bolt' as 'bolt_2', ");
    ASSERT_NE(at, std::string::npos) << debugOutput;
    // Cuts out the warning from its first word to the end of its line, to measure its length
    // against the report buffer.
    const std::string line = debugOutput.substr(at, debugOutput.find('\n', at) - at);
    EXPECT_LT(line.size(), static_cast<size_t>(KVR_REPORT_BUFFER_SIZE));
    // The list ends with a count of the names left out, so the text was shortened on purpose and
    // not chopped by the buffer.
    EXPECT_NE(line.find(" more."), std::string::npos) << line;
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // The last node was renamed as well, although the warning has no room to list it.
    EXPECT_NE(FindNode(db, "bolt_40"), nullptr);
}

TEST_F(CommandTest, TreeMatricesAndChildOrder)
{
    // The selected element's own matrix is never used or tested; children keep theirs.
    root = scene().AddNull("root", -1, Rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {5, 5, 5}));
    scene().AddNull("first", root, saa::Translation(1, 2, 3));
    scene().AddNull("second", root);
    scene().Select(root);
    ASSERT_EQ(Export(), 0);
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    KVR_Node* r = FindNode(db, "root");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_local.m[0], 1.0f);
    EXPECT_EQ(r->m_local.m[9], 0.0f);
    EXPECT_EQ(FindNode(db, "first")->m_local.GetTranslation(), Vector3(1, 2, 3));
    EXPECT_EQ(FindNode(db, "first")->m_parent, r);

    // A child's row of length 1.02 is refused.
    Fresh();
    root = scene().AddNull("root");
    // Only the first row is off, by 0.02, and the message gives the length of all three so that
    // the bad axis can be found.
    scene().AddNull("skewed", root, Rows({1.02f, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}));
    scene().Select(root);
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(Said("'skewed' contains non-orthogonal matrix (its axes are 1.02, 1 and 1 long)."));
    EXPECT_FALSE(OutputExists());
}

TEST_F(CommandTest, InstanceModeConvertsEachSelectedElementAlone)
{
    const int a = scene().AddMesh("a", -1, saa::Translation(10, 0, 0));
    AddQuad(scene(), a);
    const int b = scene().AddNull("b", -1, saa::Translation(0, 10, 0));
    scene().AddNull("child_of_b", b);
    // Child of a and selected along with it. It must be written once, as a node of its own, and
    // not under a as well.
    const int c = scene().AddNull("c", a);
    scene().Select(a);
    scene().Select(b);
    scene().Select(c);
    ASSERT_EQ(Export(), 0);
    EXPECT_TRUE(Warned("More than one selected node - exporting in instance mode."));
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // Only the three selected elements: child_of_b is not selected and is left out, although its
    // parent is exported.
    EXPECT_EQ(db->m_list_counts[KVR_LIST_NODES], 3u);
    for (const char* name : {"a", "b", "c"}) {
        KVR_Node* n = FindNode(db, name);
        ASSERT_NE(n, nullptr) << name;
        // Each instance stands alone at the origin: no parent, no children, and the translations
        // of 10 given to a and b are not written.
        EXPECT_EQ(n->m_parent, nullptr);
        EXPECT_EQ(n->m_first_child, nullptr);
        EXPECT_EQ(n->m_local.GetTranslation(), Vector3(0, 0, 0));
    }
    EXPECT_EQ(FindNode(db, "child_of_b"), nullptr);
}

TEST_F(CommandTest, UnreadableChildrenFailTheExport)
{
    root = scene().AddNull("root");
    const int group = scene().AddNull("group", root);
    scene().AddNull("lost", group);
    // Makes the scene model fail when the children of group are counted. Writing the file without
    // lost would hide the loss, so the whole export fails and no file is left.
    scene().nodes[static_cast<size_t>(group)].childCountFails = true;
    scene().Select(root);
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(Said("Cannot read the children of 'group'."));
    EXPECT_FALSE(OutputExists());
}

}  // namespace
}  // namespace kvr_export_test
