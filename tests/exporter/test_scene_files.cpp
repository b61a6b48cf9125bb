// What kavorin-export keeps of scene files written by the tests: animation timing, big
// meshes, node and material names, lights, and what it says when it cannot.
#include "ExporterSupport.h"

namespace kvr_export_test {
namespace {

// Unlike the tests that build a scene in memory, these write a real scene file, run the exporter
// as a program on it and read its output file back with ReadBack().
class SceneFileTest : public ExportTest {
protected:
    // Writes the scene file and exports it with the options; the program's run.
    ProgramRun ExportFile(const std::string& name, const std::string& text, const std::string& options = "")
    {
        WriteText(tmp / name, text);
        // The division joins the path before the additions append to it. Options are set off with
        // a space, and added only when there are some.
        return RunExport(tmp / name + " -o " + output + (options.empty() ? "" : " " + options));
    }
};

// A glTF file of the nodes (JSON objects, without brackets) and the rest of its top level.
std::string Gltf(const std::string& nodes, const std::string& rest, const GltfData& data,
                 const std::string& roots = "0")
{
    // rest is followed by a comma only if it holds something, since JSON allows no empty member.
    // data is turned into text here, so accessors have to be added to it before this call; that is
    // why the tests build their animation in a statement of its own first.
    return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [)" + roots + R"(]}],
 "nodes": [)" +
        nodes + "],\n " + rest + (rest.empty() ? "" : ",\n ") + data.Json() + "}";
}

// One translation channel per (node, times, values) of an animation.
struct Track {
    // An index into the file's node list, counted from 0 in the order the nodes are written, not
    // in the order of the hierarchy.
    int node;
    std::vector<float> times;
    // Three numbers for each entry of times, one after the other.
    std::vector<float> xyz;
};

// Builds the animations member and adds its numbers to data as it goes. Channel i refers to
// sampler i, so both lists are written in the same pass, and the indices returned by Floats are
// what the sampler uses to find its times and values.
std::string Animation(const std::vector<Track>& tracks, GltfData& data)
{
    std::string channels, samplers;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const int input = data.Floats(tracks[i].times, "SCALAR");
        const int values = data.Floats(tracks[i].xyz, "VEC3");
        channels += (i ? ", " : "") + std::string(R"({"sampler": )") + std::to_string(i) + R"(, "target": {"node": )" +
            std::to_string(tracks[i].node) + R"(, "path": "translation"}})";
        samplers += (i ? ", " : "") + std::string(R"({"input": )") + std::to_string(input) + R"(, "output": )" +
            std::to_string(values) + R"(, "interpolation": "LINEAR"})";
    }
    return R"("animations": [{"channels": [)" + channels + R"(], "samplers": [)" + samplers + "]}]";
}

// The cast is not checked, so use it for nodes whose channel holds matrices. A node without a
// channel gives null, which the tests assert on before they evaluate.
AnimationChannel<Matrix34>* MatrixChannel(KVR_Database* db, const char* name)
{
    return static_cast<AnimationChannel<Matrix34>*>(FindChannel(db, name));
}

TEST_F(SceneFileTest, AnimationPlaysAsTheSourceHoldsIt)
{
    // Arm moves along x to 1 at 1 s, holds there until 1.5 s and goes back by 2 s.
    GltfData data;
    // Track for node 1, the Arm: x is 0 at 0 s, 1 at 1 s, 1 at 1.5 s and 0 at 2 s.
    const std::string animation = Animation({{1, {0, 1, 1.5f, 2}, {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}}}, data);
    const std::string gltf = Gltf(R"({"name": "Rig", "children": [1, 2]}, {"name": "Arm"},
  {"name": "Still", "translation": [0, 5, 0]})",
                                  animation, data);
    // Two seconds at 4 frames per second, 8 samples: every 0.25 s.
    const ProgramRun r = ExportFile("hold.gltf", gltf, "--samples 8 --fps 4");
    ASSERT_EQ(r.status, 0) << r.output;

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // 'Still' has a translation but no track, so it must not get a channel; the Arm's is the
    // single one in the file.
    EXPECT_EQ(ChannelCount(db), 1);
    EXPECT_EQ(FindChannel(db, "Still"), nullptr);
    auto* channel = MatrixChannel(db, "Arm");
    ASSERT_NE(channel, nullptr);
    EXPECT_FLOAT_EQ(channel->m_duration, 2.0f);
    ASSERT_EQ(channel->m_key_count, 8);

    // Through the reader's own key search, each sample's interval shows the source's pose
    // at that sample, the hold among them.
    const float source[8] = {0, 0.25f, 0.5f, 0.75f, 1, 1, 1, 0.5f};
    KVR_Node* arm = FindNode(db, "Arm");
    ASSERT_NE(arm, nullptr);
    for (int i = 0; i < 8; ++i) {
        // Evaluating halfway between samples keeps rounding at a key time from choosing the
        // neighbouring key. The pose expected there is that of the sample before it: at 0.125 s x
        // is still 0, and at 1.875 s it is the 0.5 of the sample at 1.75 s.
        EvaluateAt(channel, 0.25f * i + 0.125f);
        EXPECT_NEAR(arm->m_local.GetTranslation().x, source[i], 1e-4f) << "sample " << i;
    }
    // Times within the hold, some of them off the sample grid: the arm must stay at 1 and not
    // start back early.
    for (float t : {1.1f, 1.25f, 1.375f, 1.45f}) {
        EvaluateAt(channel, t);
        EXPECT_NEAR(arm->m_local.GetTranslation().x, 1.0f, 1e-4f) << t;
    }
}

TEST_F(SceneFileTest, SamplesZeroExportsNoAnimation)
{
    GltfData data;
    const std::string animation = Animation({{1, {0, 1}, {0, 0, 0, 1, 0, 0}}}, data);
    const ProgramRun r = ExportFile(
        "moving.gltf", Gltf(R"({"name": "Rig", "children": [1]}, {"name": "Arm"})", animation, data), "--samples 0");
    ASSERT_EQ(r.status, 0) << r.output;
    // Zero samples is a valid request to leave the animation out, so the program must not comment
    // on the setting.
    EXPECT_EQ(r.output.find("KVR_NUM_ANIM_SAMPLES"), std::string::npos) << r.output;
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ChannelCount(db), 0);
    // Leaving out the animation must not drop the node it moved.
    EXPECT_NE(FindNode(db, "Arm"), nullptr);
}

TEST_F(SceneFileTest, AMeshOfMoreFacesThanAGroupHoldsIsWrittenWhole)
{
    // 183 x 183 vertices, 182 x 182 quads of one material: 66248 triangles.
    const int n = 183;
    std::string obj = "mtllib grid.mtl\no Grid\n";
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    obj += "usemtl paint\n";
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            // Index of the quad's lower left vertex; OBJ counts from 1, hence the + 1. The vertex
            // above it is n further on, since the vertices are written row by row.
            const int a = y * n + x + 1;
            obj += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + n + 1) + " " +
                std::to_string(a + n) + "\n";
        }
    // The material file lies next to the OBJ and has to exist before the export, because the
    // mtllib line refers to it by name.
    WriteText(tmp / "grid.mtl", "newmtl paint\nKd 0.5 0.5 0.5\n");
    const ProgramRun r = ExportFile("grid.obj", obj);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("read only"), std::string::npos);

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    KVR_Mesh* grid = FindMesh(db, "Grid");
    ASSERT_NE(grid, nullptr);
    // 183 x 183 = 33489 vertices stay below the limit of 65535, so it is the face count alone that
    // forces a second group.
    EXPECT_EQ(grid->m_vertex_count, static_cast<u32>(n * n));
    EXPECT_EQ(grid->m_face_count, 66248u);
    ASSERT_EQ(grid->m_group_count, 2);
    EXPECT_EQ(grid->m_groups[0].m_face_count, 65535u);
    // What is left over after a full first group: 66248 - 65535 = 713.
    EXPECT_EQ(grid->m_groups[1].m_face_count, 713u);
    // The split must not duplicate the material; both groups point to the same object.
    EXPECT_EQ(grid->m_groups[0].m_material, grid->m_groups[1].m_material);
    EXPECT_STREQ(grid->m_groups[0].m_material->m_name, "paint");
}

TEST_F(SceneFileTest, DuplicateNamesKeepTheirNodesAndTheirChannels)
{
    // Two arm > hand chains; each hand moves its own way.
    GltfData data;
    // Nodes 2 and 4 are the two hands. The first goes from (0, 1, 0) to (2, 1, 0), the second from
    // (0, 2, 0) to (0, 2, 3), so a channel attached to the wrong hand shows in more than one
    // coordinate.
    const std::string animation = Animation({{2, {0, 1}, {0, 1, 0, 2, 1, 0}}, {4, {0, 1}, {0, 2, 0, 0, 2, 3}}}, data);
    const std::string gltf = Gltf(R"({"name": "Rig", "children": [1, 3]},
  {"name": "arm", "translation": [1, 0, 0], "children": [2]}, {"name": "hand", "translation": [0, 1, 0]},
  {"name": "arm", "translation": [-1, 0, 0], "children": [4]}, {"name": "hand", "translation": [0, 2, 0]})",
                                  animation, data);
    const ProgramRun r = ExportFile("arms.gltf", gltf, "--samples 4 --fps 4");
    ASSERT_EQ(r.status, 0) << r.output;
    // The renames are gathered into one message that lists each old and new name.
    EXPECT_EQ(Occurrences(r.output,
                          "Renamed 2 nodes so that each has a name of its own: 'arm' as 'arm_2', 'hand' as "
                          "'hand_2'."),
              1)
        << r.output;

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    KVR_Node* arm = FindNode(db, "arm");
    KVR_Node* arm2 = FindNode(db, "arm_2");
    KVR_Node* hand = FindNode(db, "hand");
    KVR_Node* hand2 = FindNode(db, "hand_2");
    ASSERT_TRUE(arm && arm2 && hand && hand2);
    // The arms' parent is the Rig, the root of the file. Their own translations differ in sign,
    // which shows below that the second arm in the file is the one that got the suffix.
    EXPECT_EQ(arm->m_parent, db->m_root);
    EXPECT_EQ(arm2->m_parent, db->m_root);
    EXPECT_EQ(arm2->m_local.GetTranslation(), Vector3(-1, 0, 0));
    // The hands have to follow their own arms after the renaming; looking parents up by the old,
    // shared name would put both under one arm.
    EXPECT_EQ(hand->m_parent, arm);
    EXPECT_EQ(hand2->m_parent, arm2);

    // Each channel plays on its own hand: at 0.8 s the last key (0.75 s).
    EXPECT_EQ(ChannelCount(db), 2);
    auto* moves = MatrixChannel(db, "hand");
    auto* moves2 = MatrixChannel(db, "hand_2");
    ASSERT_TRUE(moves && moves2);
    EvaluateAt(moves, 0.8f);
    EvaluateAt(moves2, 0.8f);
    const Vector3 p = hand->m_local.GetTranslation(), q = hand2->m_local.GetTranslation();
    // Three quarters of the way: 2 x 0.75 = 1.5 here, and 3 x 0.75 = 2.25 for the z of the second
    // hand.
    EXPECT_NEAR(p.x, 1.5f, 1e-4f);
    EXPECT_NEAR(p.y, 1.0f, 1e-4f);
    EXPECT_NEAR(p.z, 0.0f, 1e-4f);
    EXPECT_NEAR(q.x, 0.0f, 1e-4f);
    EXPECT_NEAR(q.y, 2.0f, 1e-4f);
    EXPECT_NEAR(q.z, 2.25f, 1e-4f);
}

TEST_F(SceneFileTest, UnnamedNodesGetNamesAndKeepTheirParents)
{
    // DirectX frames without names: a root, a mesh under it with a child, and a sibling.
    const char* x = R"(xof 0303txt 0032
Frame {
  Frame {
    FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, 0.0,2.0,0.0,1.0;; }
    Mesh { 3; 0.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;1.0;0.0;; 1; 3;0,1,2;; }
    Frame {
      FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, 1.0,0.0,0.0,1.0;; }
    }
  }
  Frame {
    FrameTransformMatrix { 1.0,0.0,0.0,0.0, 0.0,1.0,0.0,0.0, 0.0,0.0,1.0,0.0, 0.0,5.0,0.0,1.0;; }
  }
}
)";
    // Each matrix in the file has its translation in the last row, so the expected positions below
    // can be read from there: (0, 2, 0) for the mesh's frame and (0, 5, 0) for the sibling.
    const ProgramRun r = ExportFile("frames.x", x);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Occurrences(r.output, "Renamed 4 nodes"), 1) << r.output;

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // No placeholder name may reach the file, where nodes are looked up by name.
    EXPECT_EQ(FindNode(db, "Undefined"), nullptr);
    ASSERT_NE(db->m_root, nullptr);
    // The numbers follow the hierarchy depth first: the root is 1, the mesh 2, the mesh's child 3
    // and the sibling 4. The parent checks below rely on this order.
    EXPECT_STREQ(db->m_root->m_name, "node_1");
    KVR_Mesh* mesh = FindMesh(db, "node_2");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->m_parent, db->m_root);
    EXPECT_EQ(mesh->m_local.GetTranslation(), Vector3(0, 2, 0));
    ASSERT_NE(FindNode(db, "node_3"), nullptr);
    EXPECT_EQ(FindNode(db, "node_3")->m_parent, mesh);
    ASSERT_NE(FindNode(db, "node_4"), nullptr);
    EXPECT_EQ(FindNode(db, "node_4")->m_parent, db->m_root);
    EXPECT_EQ(FindNode(db, "node_4")->m_local.GetTranslation(), Vector3(0, 5, 0));
}

// Two nodes showing one mesh of four triangles, with the material given.
std::string TwoNodesOneMesh(const std::string& material, const std::vector<float>& positions)
{
    // The accessors are added in statements of their own because their indices are pasted into the
    // JSON below, and data must be complete when Gltf() writes it out.
    GltfData data;
    const int p = data.Floats(positions, "VEC3");
    const int uv = data.Floats({0, 0, 1, 0, 0, 1, 1, 1, 0.5f, 0.5f}, "VEC2");
    // The triangles are (0,1,2), (1,3,2), (0,1,4) and (2,3,4). They use index 4, so positions has
    // to hold five points, matching the five texture coordinates.
    const int i = data.Indices({0, 1, 2, 1, 3, 2, 0, 1, 4, 2, 3, 4});
    return Gltf(R"({"name": "Ship", "children": [1, 2]}, {"name": "M", "mesh": 0}, {"name": "N", "mesh": 0})",
                R"("meshes": [{"primitives": [{"attributes": {"POSITION": )" + std::to_string(p) +
                    R"(, "TEXCOORD_0": )" + std::to_string(uv) + R"(}, "indices": )" + std::to_string(i) +
                    R"(, "material": 0}]}],
 "materials": [)" + material +
                    R"(],
 "textures": [{"source": 0}], "images": [{"uri": "maps/hull.png"}])",
                data);
}

// The corners of a unit square at z = 0, then a point one unit above its centre.
const std::vector<float> kFivePoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0.5f, 0.5f, 1};

TEST_F(SceneFileTest, AMaterialWithoutANameKeepsItsColour)
{
    const ProgramRun r = ExportFile(
        "red.gltf", TwoNodesOneMesh(R"({"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}})", kFivePoints));
    ASSERT_EQ(r.status, 0) << r.output;
    // Once for the material, not for each polygon.
    EXPECT_EQ(Occurrences(r.output, "A material without a name is exported as 'M_material'."), 1) << r.output;
    // The missing name must be the one thing the program warns about for this file.
    EXPECT_EQ(Occurrences(r.output, "Warning"), 1) << r.output;

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // Both nodes show the same mesh. The material is named after M, which comes first, and N must
    // share that name and not get an 'N_material'.
    for (const char* name : {"M", "N"}) {
        SCOPED_TRACE(name);
        KVR_Mesh* m = FindMesh(db, name);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->m_group_count, 1);
        const KVR_LightingMaterial* material = m->m_groups[0].m_material;
        // Falling back to the default material would lose the red, which is the failure this test
        // guards against.
        ASSERT_NE(material, reader->GetDefaultLightingMaterial());
        EXPECT_STREQ(material->m_name, "M_material");
        EXPECT_FLOAT_EQ(material->m_diffuse.r, 1.0f);
        EXPECT_FLOAT_EQ(material->m_diffuse.g, 0.0f);
        EXPECT_FLOAT_EQ(material->m_diffuse.b, 0.0f);
    }
}

TEST_F(SceneFileTest, GeometryThatIsNotFiniteFailsNamingTheMesh)
{
    const float inf = HUGE_VALF;
    struct Case {
        const char* what;
        // Five points as x, y, z in a row, so the fourth number is the x of vertex 1 and the
        // fourteenth the y of vertex 4. The messages count vertices from 0 in the same way.
        std::vector<float> positions;
        const char* error;
    } cases[] = {
        {"infinite position",
         {0, 0, 0, inf, 0, 0, 0, 1, 0, 1, 1, 0, 0.5f, 0.5f, 1},
         "Mesh 'M': vertex 1 is not at a finite position."},
        {"minus infinity",
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, -inf, 0, 0.5f, 0.5f, 1},
         "Mesh 'M': vertex 3 is not at a finite position."},
        {"not a number",
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0.5f, NAN, 1},
         "Mesh 'M': vertex 4 is not at a finite position."},
        {"normal too long for a float",
         {0, 0, 0, 3e38f, 0, 0, 0, 3e38f, 0, 1, 1, 0, 0.5f, 0.5f, 1},
         "Mesh 'M': the normal of vertex 0 is not a finite number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed before each run, so that a file found afterwards can only come from that run.
        std::filesystem::remove(output);
        const ProgramRun r = ExportFile("bad.gltf", TwoNodesOneMesh(R"({"name": "hull"})", c.positions));
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
        EXPECT_FALSE(OutputExists());
    }
}

TEST_F(SceneFileTest, TheSelectedNodeStartsWhereItIsWritten)
{
    // Rig > joint1 > joint2 (turned a quarter about z, moving up 2 in a second) > tip.
    GltfData data;
    // Track for node 2, joint2: from (3, 0, 0) to (3, 2, 0) in its parent's space, that is 2 up in
    // one second.
    const std::string animation = Animation({{2, {0, 1}, {3, 0, 0, 3, 2, 0}}}, data);
    const std::string gltf = Gltf(R"({"name": "Rig", "children": [1]},
  {"name": "joint1", "translation": [3, 0, 0], "children": [2]},
  {"name": "joint2", "translation": [3, 0, 0], "rotation": [0, 0, 0.70710678, 0.70710678], "children": [3]},
  {"name": "tip", "translation": [0, 1, 0]})",
                                  animation, data);
    const ProgramRun r = ExportFile("joints.gltf", gltf, "--select joint2 --samples 4 --fps 4");
    ASSERT_EQ(r.status, 0) << r.output;

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    KVR_Node* joint = FindNode(db, "joint2");
    ASSERT_NE(joint, nullptr);
    // With a node selected, the export starts at it: joint2 becomes the root of the model, and its
    // parents are left out.
    EXPECT_EQ(db->m_root, joint);
    // The selected node's own placement, the shift by 3 and the quarter turn, is taken out. Its
    // children keep theirs, as the tip shows.
    EXPECT_EQ(joint->m_local, g_matrix34_identity);
    EXPECT_EQ(FindNode(db, "tip")->m_local.GetTranslation(), Vector3(0, 1, 0));
    auto* channel = MatrixChannel(db, "joint2");
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(channel->m_key_count, 4);
    // Its moves in its own frame: up in its parent's is along its own x.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EvaluateAt(channel, 0.25f * i + 0.125f);
        const Matrix34& m = joint->m_local;
        // Elements 9 to 11 are the translation. The joint rises 2 units a second and a sample is
        // 0.25 s, so sample i is at 0.5 * i. The quarter turn about z makes the parent's y the
        // joint's own x, which is why the movement is found there.
        EXPECT_NEAR(m.m[9], 0.5f * i, 1e-4f);
        EXPECT_NEAR(m.m[10], 0.0f, 1e-4f);
        EXPECT_NEAR(m.m[11], 0.0f, 1e-4f);
        // The first nine elements are the axes. They stay those of the identity, so the turn must
        // not come back through the keys after it was taken out of the node.
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(m.m[k], g_matrix34_identity.m[k], 1e-5f) << k;
    }
}

// A COLLADA file of lights (light elements, then nodes placing them) and nodes.
std::string Collada(const std::string& lights, const std::string& nodes)
{
    return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <asset><up_axis>Y_UP</up_axis></asset>
 <library_lights>)" +
        lights + R"(</library_lights>
 <library_visual_scenes><visual_scene id="Scene" name="Scene">)" +
        nodes + R"(</visual_scene></library_visual_scenes>
 <scene><instance_visual_scene url="#Scene"/></scene>
</COLLADA>
)";
}

std::string ColladaLight(const char* name, const char* kind, const char* body)
{
    // The color element is opened here but not closed: body has to begin with the colour's numbers
    // and the closing tag, and may then go on with attenuation elements.
    return std::string(R"(<light id=")") + name + R"(" name=")" + name + R"("><technique_common><)" + kind +
        "><color>" + body + "</" + kind + "></technique_common></light>\n";
}

std::string ColladaNode(const char* name, const char* translate)
{
    // The node refers to the light by its own name, so a light and the node that places it have to
    // be given the same one.
    return std::string(R"(<node id=")") + name + R"(" name=")" + name + R"("><translate>)" + translate +
        R"(</translate><instance_light url="#)" + name + R"("/></node>)" + "\n";
}

TEST_F(SceneFileTest, LightsAloneAreAModelWithTheirRanges)
{
    const std::string lights =
        ColladaLight("Key", "point",
                     "1 0.5 0.25</color><constant_attenuation>1</constant_attenuation>"
                     "<linear_attenuation>0.1</linear_attenuation><quadratic_attenuation>0</quadratic_attenuation>") +
        ColladaLight("Back", "point",
                     "1 1 1</color><constant_attenuation>0</constant_attenuation>"
                     "<linear_attenuation>0</linear_attenuation><quadratic_attenuation>1</quadratic_attenuation>") +
        ColladaLight("Spot", "spot",
                     "0 1 0</color><constant_attenuation>1</constant_attenuation>"
                     "<linear_attenuation>0</linear_attenuation><quadratic_attenuation>0.01</quadratic_attenuation>") +
        ColladaLight("Fill", "point", "0.5 0.5 0.5</color>") + ColladaLight("Sun", "directional", "1 1 0.75</color>");
    // Sun and Fill are placed like the others; what sets them apart is that their light elements
    // carry no attenuation.
    const std::string nodes = ColladaNode("Key", "0 3 0") + ColladaNode("Back", "0 0 -4") +
        ColladaNode("Spot", "2 2 0") + ColladaNode("Fill", "-3 0 0") + ColladaNode("Sun", "0 10 0");
    const ProgramRun r = ExportFile("lights.dae", Collada(lights, nodes));
    ASSERT_EQ(r.status, 0) << r.output;
    // Only the light that has no attenuation and no properties: once, by name.
    EXPECT_EQ(Occurrences(r.output, "has no range"), 1) << r.output;
    EXPECT_EQ(Occurrences(r.output, "Light 'Fill' has no range (KVR_LIGHT_START, KVR_LIGHT_END) - it lights nothing."),
              1);

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // Five lights and the root that holds them. A scene without a mesh must still count as a
    // model.
    EXPECT_EQ(db->m_list_counts[KVR_LIST_NODES], 6u);
    for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_NODES]) EXPECT_FALSE(static_cast<KVR_Node*>(e)->IsMesh());
    // Gives null for a missing node and for one that is not a light, so the asserts below cover
    // both. It refers to the variable db and not to its present value, so it goes on working after
    // the second ReadBack() further down.
    auto light = [&](const char* name) -> KVR_Light* {
        KVR_Node* n = FindNode(db, name);
        return n && n->GetType() == KVR_ELEMENT_LIGHT ? static_cast<KVR_Light*>(n) : nullptr;
    };
    for (const char* name : {"Key", "Back", "Spot", "Fill", "Sun"}) ASSERT_NE(light(name), nullptr) << name;
    EXPECT_EQ(light("Key")->m_kind, KVR_LIGHT_POINT);
    EXPECT_EQ(light("Spot")->m_kind, KVR_LIGHT_SPOT);
    EXPECT_EQ(light("Sun")->m_kind, KVR_LIGHT_DIRECTIONAL);
    EXPECT_FLOAT_EQ(light("Key")->m_colour.g, 0.5f);
    EXPECT_EQ(light("Key")->m_local.GetTranslation(), Vector3(0, 3, 0));
    // Full colour while 1 / (c + l d + q d^2) is at least 1, nothing past 1/256.
    struct Range {
        // Key: 1 + 0.1 d reaches 256 at d = 2550. Back: d^2 is 1 at 1 and 256 at 16. Spot: 1 +
        // 0.01 d^2 reaches 256 at the square root of 25500, about 159.687. Fill has no attenuation
        // and stays at 0.
        const char* name;
        float inner, end;
    } ranges[] = {{"Key", 0.0f, 2550.0f}, {"Back", 1.0f, 16.0f}, {"Spot", 0.0f, 159.687f}, {"Fill", 0.0f, 0.0f}};
    for (const Range& range : ranges) {
        SCOPED_TRACE(range.name);
        EXPECT_NEAR(light(range.name)->m_inner_radius, range.inner, 1e-3f);
        EXPECT_NEAR(light(range.name)->GetRange(), range.end, 1e-2f);
    }

    // A glTF file of lights only; its lights fall off with the square of the distance.
    std::filesystem::remove(output);
    const ProgramRun lamps = ExportFile("lamps.gltf",
                                        Gltf(R"({"name": "Lamps", "children": [1, 2]},
  {"name": "Lamp", "translation": [0, 3, 0], "extensions": {"KHR_lights_punctual": {"light": 0}}},
  {"name": "Sun", "extensions": {"KHR_lights_punctual": {"light": 1}}})",
                                             R"("extensionsUsed": ["KHR_lights_punctual"],
 "extensions": {"KHR_lights_punctual": {"lights": [{"name": "Lamp", "type": "point", "color": [1, 0.5, 0.25]},
   {"name": "Sun", "type": "directional"}]}})",
                                             GltfData()));
    ASSERT_EQ(lamps.status, 0) << lamps.output;
    // The lamp's range comes from the way glTF lights fall off, and a directional light needs
    // none, so neither may be reported.
    EXPECT_EQ(lamps.output.find("has no range"), std::string::npos) << lamps.output;
    db = ReadBack();
    ASSERT_NE(db, nullptr);
    ASSERT_NE(light("Lamp"), nullptr);
    EXPECT_EQ(light("Lamp")->m_kind, KVR_LIGHT_POINT);
    // With 1 / d^2 the light is at full colour up to 1 and at 1/256 at 16, the same numbers as for
    // 'Back' above.
    EXPECT_NEAR(light("Lamp")->m_inner_radius, 1.0f, 1e-4f);
    EXPECT_NEAR(light("Lamp")->GetRange(), 16.0f, 1e-3f);
    ASSERT_NE(light("Sun"), nullptr);
    EXPECT_EQ(light("Sun")->m_kind, KVR_LIGHT_DIRECTIONAL);
}

TEST_F(SceneFileTest, PictureNamesHaveNoFolderOrExtension)
{
    // One picture in a folder and one beside the file with a number in its name, so the folder,
    // the extension and the '00' are each cut in at least one of the two.
    WriteText(tmp / "duck.mtl", "newmtl duck\nKd 1 1 1\nmap_Kd maps/duckCM.tga\nnewmtl deck\nmap_Kd wood00.png\n");
    // OBJ numbers its vertices through the whole file, so Deck uses 4 to 6, while the texture
    // coordinates 1 to 3 serve both objects.
    const ProgramRun r = ExportFile("duck.obj", R"(mtllib duck.mtl
o Duck
v 0 0 0
v 1 0 0
v 0 1 0
vt 0 0
vt 1 0
vt 0 1
usemtl duck
f 1/1 2/2 3/3
o Deck
v 0 0 1
v 1 0 1
v 0 1 1
usemtl deck
f 4/1 5/2 6/3
)");
    ASSERT_EQ(r.status, 0) << r.output;
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    for (const auto& [mesh, texture] : {std::pair{"Duck", "duckCM"}, std::pair{"Deck", "wood"}}) {
        SCOPED_TRACE(mesh);
        KVR_Mesh* m = FindMesh(db, mesh);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->m_texture, nullptr);
        EXPECT_STREQ(m->m_texture->m_name, texture);
    }
}

TEST_F(SceneFileTest, StatusLinesArePrintedOnce)
{
    const char* obj = "o T\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    WriteText(tmp / "t.obj", obj);
    // The line a successful run ends with. It is counted in three runs that differ in where
    // standard output and standard error go.
    const std::string line = "Kavorin export completed successfully.";
    // Both outputs in one place, as in a terminal.
    ProgramRun r = RunExport(tmp / "t.obj" + " -o " + output, "2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
    // Both streams arrive in the same place here, so a line sent to each of them would be counted
    // twice.
    EXPECT_EQ(Occurrences(r.output, line), 1) << r.output;
    EXPECT_EQ(Occurrences(r.output, "Converted mesh: 'T'"), 1) << r.output;
    // Each on its own: the status on standard output, once.
    r = RunExport(tmp / "t.obj" + " -o " + output, "2>/dev/null");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Occurrences(r.output, line), 1) << r.output;
    // The shell handles redirections from left to right: standard error first takes over the
    // captured output, then standard output is thrown away. What is counted is therefore standard
    // error alone, and the line must be there too.
    r = RunExport(tmp / "t.obj" + " -o " + output, "2>&1 >/dev/null");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Occurrences(r.output, line), 1) << r.output;
}

TEST_F(SceneFileTest, FailuresNameWhatTheyAreAbout)
{
    // The scene file is written under the name in file, whose extension tells the program which
    // format to read, and message has to occur somewhere in the output.
    struct Case {
        const char* what;
        const char* file;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"a node of an unknown kind", "kinds.gltf",
         Gltf(R"({"name": "Rig", "children": [1]}, {"name": "x_box"})", "", GltfData()),
         "Unrecognized command node: 'x_box'"},
        {"a scaled node", "scaled.gltf",
         Gltf(R"({"name": "Rig", "children": [1]}, {"name": "Big", "scale": [2, 2, 2]})", "", GltfData()),
         "'Big' contains non-orthogonal matrix (its axes are 2, 2 and 2 long)."},
        {"an ambient light", "ambient.dae",
         Collada(ColladaLight("Amb", "ambient", "0.2 0.2 0.2</color>"), ColladaNode("Amb", "0 0 0")),
         "Light type not supported: 'Amb' (type 0)"},
        {"degenerate faces", "flat.obj", "o Flat\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 1 2\nf 2 3 3\n",
         "Highlighting invalid face(s): polygons 1, 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun r = ExportFile(c.file, c.text);
        // Each of these problems fails the whole export, even where part of the scene is good:
        // flat.obj has one valid face, and its faces 1 and 2, counted from 0, are the degenerate
        // ones.
        EXPECT_EQ(r.status, 4) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(OutputExists());
    }

    // A folder that is not there is not a read-only file.
    const std::string lost = tmp / "no/such/folder/out.vxo";
    // A valid triangle, so the destination is the one thing that can make this run fail.
    WriteText(tmp / "ok.obj", "o T\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const ProgramRun missing = RunExport(tmp / "ok.obj" + " -o " + lost);
    EXPECT_EQ(missing.status, 4);
    // The message has to name the missing folder itself and not the whole path of the output file.
    EXPECT_NE(missing.output.find("An error occurred writing .VXO file: there is no folder '" +
                                  std::string(tmp / "no/such/folder") + "'."),
              std::string::npos)
        << missing.output;
    EXPECT_EQ(missing.output.find("read only"), std::string::npos);
}

}  // namespace
}  // namespace kvr_export_test
