// Mesh geometry kept sound through updates and edits: normals of faces without area,
// welding (with later scaling), merging groups by material, allocation limits.
#include <cfenv>
#include <cmath>
#include <cstring>

#include "DrawingSupport.h"

using namespace drawing_test;

namespace {

// These tests inspect the mesh arrays directly and draw nothing, so they need neither camera nor
// recording device.
class MeshEditTest : public EngineTest {};

// A face without area has a zero cross product, and dividing by its length would give NaN. Such a
// face must get an all-zero plane and add nothing to its vertices: 0 and 1 also belong to face 2,
// yet keep the normal of face 0.
TEST_F(MeshEditTest, FacesWithoutAreaAndUnusedVerticesLeaveZeroNormals)
{
    // Face 0 is proper; face 1 has collinear corners, face 2 repeats a vertex; vertex 6
    // belongs to no face.
    KVR_Mesh* m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 5}, {1, 0, 5}, {2, 0, 5}, {9, 9, 9}},
                           {{{0, 1, 2}, {3, 4, 5}, {0, 1, 1}}});
    const KVR_VertexLighting_Group& g = m->m_groups[0];
    for (int i = 1; i < 3; ++i) {
        const Plane& p = g.m_faces[i].plane;
        EXPECT_EQ(p.a, 0.0f) << i;
        EXPECT_EQ(p.b, 0.0f) << i;
        EXPECT_EQ(p.c, 0.0f) << i;
        EXPECT_EQ(p.d, 0.0f) << i;
    }
    for (u32 v = 0; v < m->m_vertex_count; ++v) EXPECT_TRUE(IsFinite(m->m_normals[v])) << v;
    for (u32 v : {0u, 1u, 2u}) EXPECT_FLOAT_EQ(m->m_normals[v].z, 1.0f) << v;
    for (u32 v : {3u, 4u, 5u, 6u}) EXPECT_EQ(m->m_normals[v], ZERO_VECTOR3) << v;
}

TEST_F(MeshEditTest, WeldedVerticesScaleFromTheWeldedGeometry)
{
    // Vertex 1 lies within the tolerance of vertex 0, so every later vertex moves down one.
    const std::vector<Vector3> positions = {{0, 0, 0}, {0.001f, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // Scaling by 2 first moves vertex 1 to 0.002, still within the tolerance, so both passes must
    // weld alike and end with the same positions.
    for (bool scaledBefore : {false, true}) {
        SCOPED_TRACE(scaledBefore ? "scaled before welding" : "never scaled");
        KVR_Mesh* m = MakeMesh(positions, {{{0, 2, 3}, {1, 3, 2}}});
        // Out of order and with 3 named twice. After the weld the entries map to 2, 0, 0, 1, 2,
        // and the list must hold each remaining vertex once, in rising order.
        const u32 list[] = {3, 1, 0, 2, 3};
        m->SetVertexIndexList(list, 5);
        if (scaledBefore) m->Scale(2, 2, 2);
        m->WeldVertices(0.01f);
        ASSERT_EQ(m->m_vertex_count, 3u);
        const KVR_Face& second = m->m_groups[0].m_faces[1];
        // Old vertices 1, 3, 2 become 0, 2, 1: vertex 1 falls onto 0, and the later ones move
        // down.
        EXPECT_EQ(second.vertex[0], 0);
        EXPECT_EQ(second.vertex[1], 2);
        EXPECT_EQ(second.vertex[2], 1);
        ASSERT_EQ(m->m_index_count, 3);
        EXPECT_EQ(m->m_indices[0], 0);
        EXPECT_EQ(m->m_indices[1], 1);
        EXPECT_EQ(m->m_indices[2], 2);

        // Scale starts from the unscaled geometry, not the current positions: x = 1 becomes 3 in
        // both passes, not 6 after the earlier factor of 2. The weld must therefore compact the
        // unscaled positions too, or vertex 1 would come back as 0.003.
        m->Scale(3, 3, 3);
        EXPECT_EQ(m->m_positions[0], Vector3(0, 0, 0));
        EXPECT_EQ(m->m_positions[1], Vector3(3, 0, 0));
        EXPECT_EQ(m->m_positions[2], Vector3(0, 3, 0));
        // The groups' used flags follow the new vertex count.
        EXPECT_EQ(m->m_groups[0].m_used_count, 3u);
    }
}

TEST_F(MeshEditTest, WeldedTextureCoordinatesKeepTheFirstOfEachCluster)
{
    // Distances 0.25 (exactly the tolerance) and 0.5 from the first coordinate.
    KVR_Mesh* m =
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{FaceSpec(0, 1, 2, 3, 1, 2), FaceSpec(0, 2, 1, 0, 2, 1)}},
                 {{0, 0}, {0.25f, 0}, {0.5f, 0}, {0.5f, 0.25f}});
    // Distance is measured to the first coordinate of a cluster, and the tolerance itself counts
    // as inside. Coordinate 1 joins 0; coordinate 2 is 0.25 from 1 but 0.5 from 0, so it starts a
    // cluster, which 3 joins. The map 0, 0, 1, 1 turns the first face's 3, 1, 2 into 1, 0, 1.
    m->WeldUVs(0.25f);
    ASSERT_EQ(m->m_uv_count, 2u);
    EXPECT_EQ(m->m_uvs[0].x, 0.0f);
    EXPECT_EQ(m->m_uvs[1].x, 0.5f);
    EXPECT_EQ(m->m_uvs[1].y, 0.0f);
    const u16 expected[2][3] = {{1, 0, 1}, {0, 1, 0}};
    for (int f = 0; f < 2; ++f)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(m->m_groups[0].m_faces[f].uv[k], expected[f][k]) << f << " " << k;
}

TEST_F(MeshEditTest, MergedGroupsFollowTheFirstAppearanceOfEachMaterial)
{
    auto* a = new KVR_LightingMaterial(global, "a", 1, KVR_Colour::Black, KVR_Colour::Red, KVR_Colour::White, 2);
    auto* b = new KVR_LightingMaterial(global, "b", 1, KVR_Colour::Black, KVR_Colour::Green, KVR_Colour::White, 2);
    auto* c = new KVR_LightingMaterial(global, "c", 2, KVR_Colour::Black, KVR_Colour::Blue, KVR_Colour::White, 2);
    std::vector<Vector3> positions;
    // Each face gets three vertices of its own, so its indices identify it after the merge. The
    // corners lie in a row and the faces have no area, which does not matter for grouping.
    for (int i = 0; i < 15; ++i) positions.push_back(Vector3(static_cast<f32>(i % 3), static_cast<f32>(i / 3), 0));
    // Five groups of one face each, materials b, a, b, c, a.
    std::vector<std::vector<FaceSpec>> groups;
    for (u16 g = 0; g < 5; ++g) groups.push_back({FaceSpec(3 * g, 3 * g + 1, 3 * g + 2)});
    KVR_Mesh* m = MakeMesh(positions, groups);
    KVR_LightingMaterial* materials[5] = {b, a, b, c, a};
    for (int g = 0; g < 5; ++g) m->m_groups[g].m_material = materials[g];
    // Copied before the merge, which rearranges the groups and their face arrays, so that whole
    // faces can be compared byte for byte afterwards.
    KVR_Face faces[5];
    for (int g = 0; g < 5; ++g) faces[g] = m->m_groups[g].m_faces[0];

    m->MergeGroupsByMaterial();
    ASSERT_EQ(m->m_group_count, 3);
    const KVR_LightingMaterial* order[3] = {b, a, c};
    // Old group numbers behind each merged group. Faces of one material keep their earlier order:
    // b takes groups 0 and 2, a takes 1 and 4, c takes 3.
    const std::vector<int> members[3] = {{0, 2}, {1, 4}, {3}};
    for (int g = 0; g < 3; ++g) {
        const KVR_VertexLighting_Group& group = m->m_groups[g];
        EXPECT_EQ(group.m_material, order[g]);
        ASSERT_EQ(group.m_face_count, members[g].size());
        for (size_t i = 0; i < members[g].size(); ++i)
            EXPECT_EQ(std::memcmp(&group.m_faces[i], &faces[members[g][i]], sizeof(KVR_Face)), 0) << g << " " << i;
    }
    // The running first-face numbers are checked after this update: groups of 2, 2 and 1 faces
    // start at 0, 2 and 4.
    ASSERT_EQ(m->Update(KVR_MESH_UPDATE_GROUPS), 0);
    EXPECT_EQ(m->m_face_count, 5u);
    EXPECT_EQ(m->m_groups[1].m_first_face, 2u);
    EXPECT_EQ(m->m_groups[2].m_first_face, 4u);
}

TEST_F(MeshEditTest, AllocateRefusesMoreVerticesOrCoordinatesThanFacesCanIndex)
{
    struct Case {
        int vertices, uvs, result;
    };
    // Faces store 16-bit indices. With 65535 entries the highest index is 65534; one entry more is
    // refused, whether in vertices or in coordinates.
    const Case cases[] = {{65535, 65535, 0}, {65536, 1, 1}, {1, 65536, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertices << " vertices, " << c.uvs << " coordinates");
        Messages().Clear();
        KVR_Mesh* m = new KVR_Mesh(db, nullptr, "big");
        // Gives the mesh something to lose. Both counts have to be checked before anything is
        // released, or the refusal in the third row would come after the vertices were already
        // replaced.
        ASSERT_EQ(m->Allocate(1, 2, 2), 0);
        Vector3* before = m->m_positions;
        EXPECT_EQ(m->Allocate(1, c.vertices, c.uvs), c.result);
        if (c.result == 0) {
            EXPECT_EQ(m->m_vertex_count, static_cast<u32>(c.vertices));
            EXPECT_EQ(m->m_uv_count, static_cast<u32>(c.uvs));
            EXPECT_TRUE(Messages().errors.empty());
        } else {
            // Refused whole: the mesh keeps what it had.
            EXPECT_EQ(m->m_positions, before);
            EXPECT_EQ(m->m_vertex_count, 2u);
            EXPECT_EQ(m->m_uv_count, 2u);
            EXPECT_EQ(Messages().errors.size(), 1u);
        }
    }
}

// One group is updated against two meshes in turn. The flag array must grow from 3 to 6 entries,
// and the flags of the earlier face 0, 1, 2 must be cleared, not carried over.
TEST_F(MeshEditTest, UsedFlagsFollowTheVertexCountOfTheMeshUpdated)
{
    KVR_Mesh* small = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}});
    KVR_Mesh* large = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}}, {{{3, 4, 5}}});
    KVR_VertexLighting_Group g;
    g.AllocateFaces(1);
    g.SetFace(0, 0, 1, 2);
    ASSERT_EQ(g.Update(*small), 0);
    EXPECT_EQ(g.m_used_count, 3u);
    g.SetFace(0, 3, 4, 5);
    ASSERT_EQ(g.Update(*large), 0);
    ASSERT_EQ(g.m_used_count, 6u);
    const u8 expected[6] = {0, 0, 0, 1, 1, 1};
    EXPECT_EQ(std::memcmp(g.m_used, expected, 6), 0);
}

TEST_F(MeshEditTest, NewFacesStartZeroed)
{
    KVR_VertexLighting_Group g;
    g.AllocateFaces(40);
    KVR_Face zero;
    // Cleared with memset because memcmp also compares padding bytes, which an ordinary
    // initialiser need not set.
    std::memset(&zero, 0, sizeof zero);
    for (u32 i = 0; i < g.m_face_count; ++i) EXPECT_EQ(std::memcmp(&g.m_faces[i], &zero, sizeof zero), 0) << i;
}

TEST(PackColour, ChannelsRoundToNearestWhateverTheRoundingMode)
{
    struct Case {
        KVR_Colour colour;
        u32 packed;
    };
    const f32 nan = std::nanf("");
    const Case cases[] = {
        {KVR_Colour(1.0f, 0.0f, 0.5f), 0xFF0080u},      // 127.5 rounds to 128
        {KVR_Colour(0.2f, 0.6f, 0.998f), 0x3399FEu},    // 51.0000007, 153.0000046, 254.49
        {KVR_Colour(0.999f, 0.003f, 0.0f), 0xFF0100u},  // 254.745 and 0.765 round up
        {KVR_Colour(2.0f, -1.0f, nan), 0xFF0000u},      // held to the channel, NaN gives 0
    };
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    const int saved = std::fegetround();
    for (int mode : modes) {
        // The mode applies to the whole thread, so it covers only the conversion and is put back
        // before gtest compares and prints. A conversion that followed it would turn 51.0000007
        // into 52 when rounding upward, and 254.745 into 254 when rounding downward.
        std::fesetround(mode);
        for (const Case& c : cases) {
            const u32 packed = PackColourRGB(c.colour);
            std::fesetround(saved);
            EXPECT_EQ(packed, c.packed) << std::hex << c.packed << " mode " << mode;
            std::fesetround(mode);
        }
    }
    std::fesetround(saved);
}

TEST(PackColour, AChannelHalfwayBetweenTwoBytesTakesTheEvenOne)
{
    const int saved = std::fegetround();
    // The test's own division and product also depend on the mode, so it is fixed before the ties
    // are built.
    std::fesetround(FE_TONEAREST);
    const struct {
        f32 halfway;
        u32 even;
    } cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {127.5f, 128}, {128.5f, 128}, {253.5f, 254}, {254.5f, 254}};
    for (const auto& c : cases) {
        const f32 channel = c.halfway / 255.0f;
        // Dividing by 255 is inexact, so this confirms that the product lands exactly on the half.
        // Otherwise the case would test ordinary rounding.
        EXPECT_EQ(channel * 255.0f, c.halfway) << "not a tie";
        // Multiplying by 0x010101 copies the byte into all three channels: 2 gives 0x020202.
        EXPECT_EQ(PackColourRGB(KVR_Colour(channel, channel, channel)), c.even * 0x010101u) << c.halfway;
    }
    std::fesetround(saved);
}

}  // namespace
