// Light records and range tests; level-of-detail level building and switching.
#include <functional>
#include <memory>

#include "RecordsSupport.h"

using namespace records_test;

namespace {

using LightTest = EngineTest;

// A kind's code has two uses here: it must equal m_kind on a new light, and it is the first byte
// Write puts out. The five floats that follow have the same layout for the three kinds, so one
// table can drive them all.
TEST_F(LightTest, EveryKindWritesAndReadsItsData)
{
    struct Case {
        const char* kind;
        std::function<KVR_Light*(KVR_Database*, const char*)> make;
        u8 code;
    };
    const Case cases[] = {
        {"directional", [](KVR_Database* d, const char* n) { return new KVR_Directional_Light(d, nullptr, n); }, 1},
        {"point", [](KVR_Database* d, const char* n) { return new KVR_Point_Light(d, nullptr, n); }, 2},
        {"spot", [](KVR_Database* d, const char* n) { return new KVR_Spot_Light(d, nullptr, n); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KVR_Light* light = c.make(db, "lamp");
        EXPECT_EQ(light->GetType(), KVR_ELEMENT_LIGHT);
        EXPECT_EQ(light->m_kind, c.code);
        EXPECT_EQ(light->m_colour, KVR_Colour::White);
        // Three different components would reveal swapped colour channels. These values and the
        // two ranges are exact in binary floating point, so the later comparisons can use
        // EXPECT_EQ rather than a tolerance.
        light->m_colour.Set(1.0f, 0.0f, 0.25f);
        light->m_inner_radius = 10.0f;
        light->m_falloff = 2.5f;

        const std::vector<u8> bytes = Written([&](KVR_Stream& s) { light->Write(s); });
        Bytes expected;
        expected.U8(c.code).F32(1.0f).F32(0.0f).F32(0.25f).F32(10.0f).F32(2.5f);
        EXPECT_EQ(bytes, expected.b);

        // The reader consumes the kind byte to choose the class; the light reads the rest,
        // and the next record starts right after it.
        std::vector<u8> input(bytes.begin() + 1, bytes.end());
        // One more byte plays the following record. If Read took a byte too few or too many, the
        // ReadU8 below would not return 0x5A.
        input.push_back(0x5A);
        KVR_Light* back = c.make(db, "copy");
        KVR_BinaryFileStream s;
        OpenBytes(s, input);
        EXPECT_EQ(back->Read(s), 0);
        EXPECT_EQ(back->m_colour, KVR_Colour(1.0f, 0.0f, 0.25f));
        EXPECT_EQ(back->m_colour.m_palette_index, KVR_PALETTE_INDEX_UNSET);
        EXPECT_EQ(back->m_inner_radius, 10.0f);
        EXPECT_EQ(back->m_falloff, 2.5f);
        EXPECT_EQ(s.ReadU8(), 0x5A);
        s.Close();
    }
}

TEST_F(LightTest, CutLightDataFails)
{
    // Just the part after the kind byte, five floats or 20 bytes. Lengths 0 to 19 are tried, so
    // the cut falls both between floats and inside one, and Read must return 1 for each.
    Bytes data;
    data.F32(1.0f).F32(1.0f).F32(1.0f).F32(3.0f).F32(4.0f);
    for (size_t n = 0; n < data.size(); ++n) {
        SCOPED_TRACE(n);
        KVR_Point_Light* light = new KVR_Point_Light(db, nullptr, "cut");
        KVR_BinaryFileStream s;
        OpenBytes(s, std::vector<u8>(data.b.begin(), data.b.begin() + static_cast<long>(n)));
        EXPECT_EQ(light->Read(s), 1);
        s.Close();
    }
}

TEST_F(LightTest, PointLightReachesItsRange)
{
    KVR_Point_Light* light = new KVR_Point_Light(db, nullptr, "bulb");
    light->m_inner_radius = 4.0f;
    light->m_falloff = 6.0f;
    // Set directly on the model matrix, whose translation is the light's position in the range
    // tests. The points below differ from it in y alone, so their distance is exactly c.distance.
    light->m_model_matrix.SetTranslation(1.0f, 2.0f, 3.0f);
    // The range is the inner radius plus the falloff, 4 + 6 = 10, and both limits are exclusive. A
    // point needs a distance below 15: 14.9 passes, 15 does not. A sphere needs one below 10 plus
    // its radius: 12 < 12.5 reaches, 20 < 19 does not. At 14.9 with radius 0 the two tests
    // disagree, because spheres get no extra 5 units.
    struct Case {
        f32 distance;
        f32 sphereRadius;
        bool point;
        bool sphere;
    };
    // Points get 5 units beyond the range; spheres reach when they overlap it.
    const Case cases[] = {
        {14.9f, 0.0f, true, false}, {15.0f, 0.0f, false, false}, {9.9f, 0.0f, true, true},
        {10.0f, 0.0f, true, false}, {12.0f, 2.5f, true, true},   {20.0f, 9.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        const Vector3 p(1.0f, 2.0f + c.distance, 3.0f);
        EXPECT_EQ(light->AffectsPoint(p), c.point);
        EXPECT_EQ(light->AffectsSphere(BoundingSphere{p, c.sphereRadius}), c.sphere);
    }
    // A directional light has no range, so even a million units away both tests hold.
    KVR_Directional_Light* sun = new KVR_Directional_Light(db, nullptr, "sun");
    EXPECT_TRUE(sun->AffectsPoint(Vector3(1e6f, 0, 0)));
    EXPECT_TRUE(sun->AffectsSphere(BoundingSphere{Vector3(1e6f, 0, 0), 1.0f}));
}

// ---------------------------------------------------------------------------------------

class LODTest : public EngineTest {
protected:
    // A mesh of the given number of faces, all (0, 1, 2), spread over x in [0, width].
    KVR_Mesh* MakeMesh(KVR_Node* parent, const char* name, int faces, f32 width = 1.0f)
    {
        // Repeating one triangle sets the face count, by which levels are sorted, without needing
        // more vertices. The width changes only the bounds.
        KVR_Mesh* m = new KVR_Mesh(db, parent, name);
        m->Allocate(1, 3, 1);
        m->m_positions[0] = Vector3(0, 0, 0);
        m->m_positions[1] = Vector3(width, 0, 0);
        m->m_positions[2] = Vector3(0, 1, 0);
        m->m_groups[0].AllocateFaces(static_cast<u32>(faces));
        for (int i = 0; i < faces; ++i) {
            m->m_groups[0].SetFace(static_cast<u32>(i), 0, 1, 2);
            m->m_groups[0].m_faces[i].uv[0] = m->m_groups[0].m_faces[i].uv[1] = m->m_groups[0].m_faces[i].uv[2] = 0;
        }
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        return m;
    }

    static std::vector<std::string> LevelNames(const KVR_LODControlNode* n)
    {
        std::vector<std::string> names;
        for (const KVR_LODLevel* l : n->m_levels) names.emplace_back(l->m_node->m_name);
        return names;
    }

    static bool Hidden(const KVR_Node* n)
    {
        // Both flags must be set; a node with just one of them counts as shown.
        return (n->m_flags & (KVR_NODE_HIDDEN | KVR_NODE_NO_DESCENT)) == (KVR_NODE_HIDDEN | KVR_NODE_NO_DESCENT);
    }
};

TEST_F(LODTest, LodChildrenBecomeHiddenLevelsByFaceCount)
{
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    KVR_LODControlNode* control = new KVR_LODControlNode(db, root, "geometry");
    // Attached before the smaller level, so the expected order can only come from sorting. A
    // sphere around a mesh 40 wide needs a radius of at least 20; the check of 19.9 below leaves
    // room for rounding.
    KVR_Mesh* high = MakeMesh(control, "LODhigh", 900, 40.0f);
    // The name decides what becomes a level: "LODhigh" and "lod_low" match whatever their case,
    // while "hull" stays an ordinary visible child.
    KVR_Mesh* plain = MakeMesh(control, "hull", 50);
    KVR_Mesh* low = MakeMesh(control, "lod_low", 100);
    EXPECT_EQ(control->GetType(), KVR_ELEMENT_LOD_CONTROL);
    EXPECT_EQ(control->m_control_sphere.radius, -1.0f);

    EXPECT_EQ(root->SetupLODControls(), 0);
    EXPECT_EQ(LevelNames(control), (std::vector<std::string>{"lod_low", "LODhigh"}));
    EXPECT_EQ(control->m_levels.front()->m_face_count, 100u);
    EXPECT_EQ(control->m_levels.back()->m_face_count, 900u);
    // Each level stores its own iterator into m_levels, which must still point at it once the list
    // is in its final order.
    for (auto it = control->m_levels.begin(); it != control->m_levels.end(); ++it) EXPECT_EQ((*it)->m_position, it);
    EXPECT_TRUE(Hidden(high));
    EXPECT_TRUE(Hidden(low));
    EXPECT_EQ(plain->m_flags & (KVR_NODE_HIDDEN | KVR_NODE_NO_DESCENT), 0u);
    // Building selects nothing: until SetLOD or CountFaces picks a level, all of them stay hidden.
    EXPECT_EQ(control->m_current_level, nullptr);
    // Hidden levels still count for the bounds: the wide level reaches x = 40.
    EXPECT_GE(control->m_control_sphere.radius, 19.9f);

    // Built once only.
    control->BuildLevels();
    EXPECT_EQ(control->m_levels.size(), 2u);
}

TEST_F(LODTest, EqualFaceCountsKeepTheOrderOfAttachment)
{
    // Ties are settled by attachment, which keeps level indices predictable: the 5-face meshes
    // come first as b, d, then the 10-face ones as a, c.
    KVR_LODControlNode* control = new KVR_LODControlNode(db, nullptr, "geometry_x");
    MakeMesh(control, "lod_a", 10);
    MakeMesh(control, "lod_b", 5);
    MakeMesh(control, "lod_c", 10);
    MakeMesh(control, "lod_d", 5);
    control->BuildLevels();
    EXPECT_EQ(LevelNames(control), (std::vector<std::string>{"lod_b", "lod_d", "lod_a", "lod_c"}));
}

TEST_F(LODTest, SetLODShowsOneLevelAtATime)
{
    // Attached from most faces to fewest, so after sorting the digit in each name equals its level
    // index.
    KVR_LODControlNode* control = new KVR_LODControlNode(db, nullptr, "geometry");
    MakeMesh(control, "lod2", 300);
    MakeMesh(control, "lod1", 200);
    MakeMesh(control, "lod0", 100);
    control->BuildLevels();
    // Collects every level not hidden, so comparing with a single name also proves that the others
    // are hidden.
    auto shown = [&]() {
        std::vector<std::string> names;
        for (const KVR_LODLevel* l : control->m_levels)
            if (!Hidden(l->m_node)) names.emplace_back(l->m_node->m_name);
        return names;
    };
    struct Case {
        int level;
        const char* expected;
    };
    // Out-of-range levels clamp: 7 gives index 2 and -5 gives index 0. The cases share one
    // control, so each must also hide the level left by the case before, and the repeated 0 must
    // not hide the level already shown.
    const Case cases[] = {{1, "lod1"}, {7, "lod2"}, {-5, "lod0"}, {2, "lod2"}, {0, "lod0"}, {0, "lod0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        control->SetLOD(c.level);
        EXPECT_EQ(shown(), std::vector<std::string>{c.expected});
        ASSERT_NE(control->m_current_level, nullptr);
        EXPECT_STREQ(control->m_current_level->m_node->m_name, c.expected);
    }
    // Counting a level shows it and counts only it.
    EXPECT_EQ(control->CountFaces(1), 200);
    // The loop ended on lod0, so CountFaces has changed the selection and does not restore it.
    EXPECT_EQ(shown(), std::vector<std::string>{"lod1"});
}

TEST_F(LODTest, ControlNodeWithoutLevelsLeavesItsChildrenAlone)
{
    // "lo" falls just short of the prefix, so neither child becomes a level. SetLOD must then cope
    // with an empty list, and CountFaces adds up the ordinary children, 4 + 6 = 10.
    KVR_LODControlNode* control = new KVR_LODControlNode(db, nullptr, "geometry");
    KVR_Mesh* a = MakeMesh(control, "hull", 4);
    KVR_Mesh* b = MakeMesh(control, "lo", 6);
    control->BuildLevels();
    control->SetLOD(1);
    EXPECT_TRUE(control->m_levels.empty());
    EXPECT_EQ(a->m_flags & KVR_NODE_HIDDEN, 0u);
    EXPECT_EQ(b->m_flags & KVR_NODE_HIDDEN, 0u);
    EXPECT_EQ(control->CountFaces(0), 10);
}

}  // namespace
