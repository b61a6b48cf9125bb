// Mesh conversion: fans, positions, texture coordinates, the weld and merge, and the
// meshes that cannot be converted.
#include "ExporterSupport.h"

namespace kvr_export_test {
namespace {

// SetUp leaves an empty mesh 'm' under the selected root. A test fills it with vertices and
// polygons, exports, and then looks either at the host's mesh through host() or at the written one
// through Converted().
class MeshTest : public ExportTest {
protected:
    int root = -1, mesh = -1;
    void SetUp() override
    {
        ExportTest::SetUp();
        root = scene().AddNull("root");
        mesh = scene().AddMesh("m", root);
        scene().Select(root);
    }
    // Looks the mesh up on each call, so it follows the member when a test points it at a mesh in
    // another scene.
    saa::Mesh& host() { return scene().nodes[static_cast<size_t>(mesh)].mesh; }
    // Reads the written file back, so it belongs after a successful Export(). Null means that the
    // file could not be read or holds no 'm'.
    KVR_Mesh* Converted()
    {
        KVR_Database* db = ReadBack();
        return db ? FindMesh(db, "m") : nullptr;
    }
};

// Reduces faces to their vertex indices. The order inside a face is kept, so comparing the result
// checks the winding and the starting corner too.
std::vector<std::array<int, 3>> Corners(const std::vector<KVR_Face>& faces)
{
    std::vector<std::array<int, 3>> out;
    for (const KVR_Face& f : faces) out.push_back({f.vertex[0], f.vertex[1], f.vertex[2]});
    return out;
}

TEST_F(MeshTest, PolygonsSplitAsReversedFansAroundTheFirstCorner)
{
    // 1.2566 is a fifth of a full turn in radians, so these are the corners of a regular pentagon.
    for (int i = 0; i < 5; ++i) scene().AddVertex(mesh, std::cos(i * 1.2566), std::sin(i * 1.2566), 0);
    scene().AddPolygon(mesh, {{0}, {1}, {2}, {3}, {4}});
    ASSERT_EQ(Export(), 0);
    KVR_Mesh* m = Converted();
    ASSERT_NE(m, nullptr);
    // The plain fan would be (0,1,2), (0,2,3), (0,3,4). Each face comes out with the opposite
    // winding, and the later two start at another corner: (2,0,3) is (3,2,0) rotated, (3,0,4) is
    // (4,3,0) rotated.
    const std::vector<std::array<int, 3>> expected{{2, 1, 0}, {2, 0, 3}, {3, 0, 4}};
    EXPECT_EQ(Corners(Faces(m)), expected);
    // Without a texture every corner has (0, 0): one coordinate after the weld.
    EXPECT_TRUE(Said("Converted mesh: 'm' (v=5,t=1)"));
    // The message counts texture coordinates, one for each polygon corner before the weld: 5 - 1 =
    // 4. The five positions stay.
    EXPECT_TRUE(Said("Merge removed 4 vertices"));
}

TEST_F(MeshTest, HomogeneousPositionsAndTextureTransform)
{
    // The fourth number is w, which divides the other three: (2, 4, 6) / 2 gives the (1, 2, 3)
    // expected below.
    scene().AddVertex(mesh, 2, 4, 6, 2);
    scene().AddVertex(mesh, 1, 0, 0);
    scene().AddVertex(mesh, 0, 1, 0);
    // Scale 2 x 1 and offset 0.5, 0. Corner 0 at (1.5, 0.25) therefore becomes ((1.5 - 0.5) / 2, 1
    // - 0.25) = (0.5, 0.75).
    const int tex = scene().AddTexture({"maps/wood.pic", 2.0f, 1.0f, 0.5f, 0.0f});
    scene().AddPolygon(mesh, {{0, 1.5f, 0.25f}, {1, 0.5f, 1.0f}, {2, 2.5f, 0.0f}}, -1, {tex});
    ASSERT_EQ(Export(), 0);
    KVR_Mesh* m = Converted();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_positions[0], Vector3(1, 2, 3));
    const std::vector<KVR_Face> faces = Faces(m);
    ASSERT_EQ(faces.size(), 1u);
    // Corner order (c2, c1, c0); u' = (u - 0.5) / 2, v' = 1 - v.
    const Vector2 c0 = m->m_uvs[faces[0].uv[2]];
    const Vector2 c1 = m->m_uvs[faces[0].uv[1]];
    const Vector2 c2 = m->m_uvs[faces[0].uv[0]];
    EXPECT_FLOAT_EQ(c0.x, 0.5f);
    EXPECT_FLOAT_EQ(c0.y, 0.75f);
    EXPECT_FLOAT_EQ(c1.x, 0.0f);
    EXPECT_FLOAT_EQ(c1.y, 0.0f);
    EXPECT_FLOAT_EQ(c2.x, 1.0f);
    EXPECT_FLOAT_EQ(c2.y, 1.0f);
    ASSERT_NE(m->m_texture, nullptr);
    EXPECT_STREQ(m->m_texture->m_name, "wood");
}

TEST_F(MeshTest, EqualCoordinatesAreWeldedAndReported)
{
    // Two quads sharing an edge: the shared corners carry the same coordinates, except one
    // that differs by less than the tolerance and one that differs by more.
    for (int i = 0; i < 6; ++i) scene().AddVertex(mesh, i % 3, i / 3, 0);
    const int tex = scene().AddTexture({"t.pic", 1, 1, 0, 0});
    scene().AddPolygon(mesh, {{0, 0, 0}, {1, 0.5f, 0}, {4, 0.5f, 1}, {3, 0, 1}}, -1, {tex});
    // Vertex 1 differs from its first use by 0.0005 in v and is welded. Vertex 4 differs by 0.1 in
    // u and is kept, so 8 corners leave 7 coordinates.
    scene().AddPolygon(mesh, {{1, 0.5f, 0.0005f}, {2, 1, 0}, {5, 1, 1}, {4, 0.6f, 1}}, -1, {tex});
    ASSERT_EQ(Export(), 0);
    EXPECT_TRUE(Said("Merge removed 1 vertices"));
    KVR_Mesh* m = Converted();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_uv_count, 7u);
    // The weld works on texture coordinates; the 3 x 2 grid keeps its six positions although two
    // of them are used with differing coordinates or by both quads.
    EXPECT_EQ(m->m_vertex_count, 6u);
    EXPECT_EQ(m->m_group_count, 1);
    EXPECT_EQ(Faces(m).size(), 4u);
}

TEST_F(MeshTest, GroupsAreMergedByMaterial)
{
    const int red = scene().AddMaterial({"red"});
    const int blue = scene().AddMaterial({"blue"});
    // The red quads are separated by the blue one, so merging neighbouring polygons alone would
    // give three groups. Expected are two: red with 2 x 2 faces and blue with 2.
    AddQuad(scene(), mesh, red);
    AddQuad(scene(), mesh, blue);
    AddQuad(scene(), mesh, red);
    ASSERT_EQ(Export(), 0);
    KVR_Mesh* m = Converted();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->m_group_count, 2);
    std::vector<std::pair<std::string, u32>> groups;
    for (i32 g = 0; g < m->m_group_count; ++g)
        groups.emplace_back(m->m_groups[g].m_material->m_name, m->m_groups[g].m_face_count);
    // Sorted because the order of the groups is not what this test is about.
    std::sort(groups.begin(), groups.end());
    const std::vector<std::pair<std::string, u32>> expected{{"blue", 2u}, {"red", 4u}};
    EXPECT_EQ(groups, expected);
}

TEST_F(MeshTest, DegenerateFacesAreHighlightedAndFail)
{
    // Material names are read between the mesh's name and its reports.
    const int paint = scene().AddMaterial({"paint.1"});
    AddQuad(scene(), mesh, paint);
    // Vertex 1 appears twice, so the triangle has no area. It sits between two good quads, which
    // makes it polygon 1.
    scene().AddPolygon(mesh, {{0}, {1}, {1}}, scene().AddMaterial({"steel"}));
    AddQuad(scene(), mesh, paint);
    EXPECT_EQ(Export(), 4);
    // The highlight is the selection flag in the host scene. It must be set on the bad polygon and
    // left clear on its neighbours.
    EXPECT_FALSE(host().polygons[0].selected);
    EXPECT_TRUE(host().polygons[1].selected);
    EXPECT_FALSE(host().polygons[2].selected);
    EXPECT_TRUE(Said("Mesh contains errors: 'm'"));
    EXPECT_TRUE(Said("Highlighting invalid face(s): polygon 1."));
    EXPECT_TRUE(Said("Errors occured during Kavorin export. No output generated."));
    EXPECT_FALSE(OutputExists());
}

TEST_F(MeshTest, ManyInvalidFacesAreListedInOneReport)
{
    // The points (0,0), (1,1) and (2,4) are not on one line, so the triangles that use all three
    // are valid.
    for (int i = 0; i < 3; ++i) scene().AddVertex(mesh, i, i * i, 0);
    // Each i divisible by 3 gives a degenerate triangle: 100 of them, from polygon 0 to polygon
    // 297.
    for (int i = 0; i < 300; ++i)
        scene().AddPolygon(mesh,
                           i % 3 ? std::vector<saa::Corner>{{0}, {1}, {2}} : std::vector<saa::Corner>{{0}, {1}, {1}});
    EXPECT_EQ(Export(), 4);
    const std::vector<std::string> errors = Errors();
    ASSERT_FALSE(errors.empty());
    const std::string& report = errors[0];
    // rfind with position 0 matches at the very start or not at all, so this is a test for the
    // beginning of the text.
    EXPECT_EQ(report.rfind("Highlighting invalid face(s): polygons 0, 3, 6, 9, ", 0), 0u) << report;
    // The list is cut short with a count of the rest, which is how the report stays below the
    // buffer size checked next.
    EXPECT_NE(report.find(" more."), std::string::npos) << report;
    EXPECT_LT(report.size(), static_cast<size_t>(KVR_REPORT_BUFFER_SIZE));
    // Shortening the text must not shorten the highlighting: 297 is the last bad polygon and 298
    // is a good one.
    EXPECT_TRUE(host().polygons[297].selected);
    EXPECT_FALSE(host().polygons[298].selected);
}

TEST_F(MeshTest, FacesBeyondAGroupsCountGoOnInGroupsOfTheirMaterial)
{
    // A group's face count is a u16: 65536 faces of one material are two groups of it, in
    // order, and the 65535 of another stay one.
    const int a = scene().AddMaterial({"a"});
    const int b = scene().AddMaterial({"b"});
    // The low bit of i is x and the next one y: vertex 1 is at (1, 0), vertex 2 at (0, 1) and
    // vertex 3 at (1, 1).
    for (int i = 0; i < 4; ++i) scene().AddVertex(mesh, i & 1, i >> 1, 0);
    for (int i = 0; i < 65536; ++i) scene().AddPolygon(mesh, {{0}, {1}, {2}}, a);
    // One more face of the first material, 65537 in total, split as 65535 + 2. Its corners differ
    // from the others so that it can be recognised at the end; reversed it reads (2, 3, 1), hence
    // the positions expected for vertex[0] and vertex[2].
    scene().AddPolygon(mesh, {{1}, {3}, {2}}, a);
    for (int i = 0; i < 65535; ++i) scene().AddPolygon(mesh, {{1}, {2}, {3}}, b);
    ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
    EXPECT_FALSE(Said("An error occurred writing .VXO file (read only?)."));
    KVR_Mesh* m = Converted();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->m_group_count, 3);
    EXPECT_STREQ(m->m_groups[0].m_material->m_name, "a");
    EXPECT_STREQ(m->m_groups[1].m_material->m_name, "a");
    EXPECT_STREQ(m->m_groups[2].m_material->m_name, "b");
    EXPECT_EQ(m->m_groups[0].m_face_count, 65535u);
    EXPECT_EQ(m->m_groups[1].m_face_count, 2u);
    EXPECT_EQ(m->m_groups[2].m_face_count, 65535u);
    EXPECT_EQ(m->m_face_count, 131072u);
    // The last face of the first material is in the second group.
    const KVR_Face& last = m->m_groups[1].m_faces[1];
    EXPECT_EQ(m->m_positions[last.vertex[0]], Vector3(0, 1, 0));
    EXPECT_EQ(m->m_positions[last.vertex[2]], Vector3(1, 0, 0));
}

TEST_F(MeshTest, PolygonsOfFewerThanThreeCornersAreSkipped)
{
    AddQuad(scene(), mesh);
    scene().AddPolygon(mesh, {{0}, {1}});
    scene().AddPolygon(mesh, {{2}});
    scene().AddPolygon(mesh, {});
    ASSERT_EQ(Export(), 0);
    // Warnings use the polygon's index in the host mesh, and a skipped polygon does not stop the
    // export. The two faces counted below are those of the quad.
    EXPECT_TRUE(Warned("Mesh 'm': polygon 1 has 2 corners - skipped."));
    EXPECT_TRUE(Warned("Mesh 'm': polygon 3 has 0 corners - skipped."));
    KVR_Mesh* m = Converted();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Faces(m).size(), 2u);
}

// One broken mesh: build receives the scene and the index of an empty mesh 'm' and fills it, error
// is the message the export must then give, and what labels the case in a failure.
struct BadMeshCase {
    const char* what;
    std::function<void(saa::Scene&, int)> build;
    const char* error;
};

TEST_F(MeshTest, MeshesThatCannotBeConvertedFailWithAnError)
{
    const BadMeshCase cases[] = {
        {"vertex index past the end",
         [](saa::Scene& s, int m) {
             // The quad supplies vertices 0 to 3 and polygon 0, so the polygon added after it is
             // number 1 and the message says 'of 4'.
             AddQuad(s, m);
             s.AddPolygon(m, {{0}, {1}, {7}});
         },
         "Mesh 'm': polygon 1 uses vertex 7 of 4."},
        {"negative vertex index",
         [](saa::Scene& s, int m) {
             AddQuad(s, m);
             s.AddPolygon(m, {{-1}, {1}, {2}});
         },
         "Mesh 'm': polygon 1 uses vertex -1 of 4."},
        {"w of 0",
         [](saa::Scene& s, int m) {
             AddQuad(s, m);
             s.nodes[static_cast<size_t>(m)].mesh.vertices[2].w = 0.0;
         },
         "Mesh 'm': vertex 2 has w = 0."},
        {"texture scale of 0",
         [](saa::Scene& s, int m) {
             // The scale is a divisor in the texture transform, so 0 cannot be mapped. The message
             // uses the texture's name as cut from its path.
             AddQuad(s, m, -1, {s.AddTexture({"maps/flat.pic", 0.0f, 1.0f, 0, 0})});
         },
         "Texture 'flat' has a scale of 0 x 1 - cannot map it."},
        {"infinite position",
         [](saa::Scene& s, int m) {
             AddQuad(s, m);
             s.nodes[static_cast<size_t>(m)].mesh.vertices[1].y = -HUGE_VAL;
         },
         "Mesh 'm': vertex 1 is not at a finite position."},
        {"position past the range of a float",
         [](saa::Scene& s, int m) {
             AddQuad(s, m);
             // Finite as a double, but beyond the largest float, about 3.4e38, so it is refused
             // like an infinity.
             s.nodes[static_cast<size_t>(m)].mesh.vertices[3].x = 1e300;
         },
         "Mesh 'm': vertex 3 is not at a finite position."},
        {"texture coordinate not a number",
         [](saa::Scene& s, int m) {
             AddQuad(s, m, -1, {s.AddTexture({"a.pic", 1, 1, 0, 0})});
             s.nodes[static_cast<size_t>(m)].mesh.polygons[0].corners[2].u = NAN;
         },
         "Mesh 'm': texture coordinate 2 is not a finite number."},
        {"normal past the range of a float",
         [](saa::Scene& s, int m) {
             s.AddVertex(m, 0, 0, 0);
             // 3e38 still fits a float, so the positions pass. The cross product of the two edges
             // is about 9e76, which does not fit.
             s.AddVertex(m, 3e38, 0, 0);
             s.AddVertex(m, 0, 3e38, 0);
             s.AddPolygon(m, {{0}, {1}, {2}});
         },
         "Mesh 'm': the normal of vertex 0 is not a finite number."},
        {"no vertices", [](saa::Scene&, int) {}, "Mesh 'm' has no vertices."},
        {"no faces",
         [](saa::Scene& s, int m) {
             s.AddVertex(m, 0, 0, 0);
             // A polygon of two corners is skipped, which leaves a mesh with vertices and nothing
             // to draw.
             s.AddPolygon(m, {{0}, {0}});
         },
         "Mesh 'm' has no faces."},
        {"too many vertices",
         [](saa::Scene& s, int m) {
             // One vertex more than can be written; the polygon uses the last index, 65535.
             for (int i = 0; i < 65536; ++i) s.AddVertex(m, i, 0, 0);
             s.AddPolygon(m, {{0}, {1}, {65535}});
         },
         "Mesh 'm' has 65536 vertices - at most 65535 can be written."},
        {"too many texture coordinates",
         [](saa::Scene& s, int m) {
             for (int i = 0; i < 3; ++i) s.AddVertex(m, i, i * i, 0);
             const int t = s.AddTexture({"a.pic", 1, 1, 0, 0});
             // 3 x 22000 = 66000 corners. Each polygon has its own u, 0.01 from the next, which is
             // too far apart to weld, so none are merged and the limit is exceeded.
             for (int i = 0; i < 22000; ++i) {
                 const float u = static_cast<float>(i) * 0.01f;
                 s.AddPolygon(m, {{0, u, 0}, {1, u, 1}, {2, u, 2}}, -1, {t});
             }
         },
         "Mesh 'm' has 66000 texture coordinates - at most 65535 can be written."},
    };
    for (const BadMeshCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new scene, so the members set by SetUp must be pointed at the new root
        // and mesh before build runs.
        Fresh();
        root = scene().AddNull("root");
        mesh = scene().AddMesh("m", root);
        scene().Select(root);
        c.build(scene(), mesh);
        EXPECT_EQ(Export(), 4);
        EXPECT_TRUE(Said(c.error)) << ::testing::PrintToString(Errors());
        EXPECT_FALSE(OutputExists());
    }
}

TEST_F(MeshTest, ManyCornersWithSharedCoordinatesStillFit)
{
    // 66000 corners, but only three distinct coordinates: they fit once shared.
    for (int i = 0; i < 3; ++i) scene().AddVertex(mesh, i, i * i, 0);
    const int t = scene().AddTexture({"a.pic", 1, 1, 0, 0});
    for (int i = 0; i < 22000; ++i) scene().AddPolygon(mesh, {{0, 0, 0}, {1, 1, 0}, {2, 1, 1}}, -1, {t});
    ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(Said("Merge removed 65997 vertices"));
    KVR_Mesh* m = Converted();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_uv_count, 3u);
    const std::vector<KVR_Face> faces = Faces(m);
    ASSERT_EQ(faces.size(), 22000u);
    // Faces are reversed, so uv[0] belongs to the polygon's third corner: (1, 1) becomes (1, 0)
    // because v is flipped.
    EXPECT_EQ(m->m_uvs[faces.back().uv[0]], Vector2(1, 0));
}

TEST_F(MeshTest, MoreThanOneTextureWarnsAndUsesTheFirst)
{
    // The '00' is cut from the name, so the texture that comes back is called 'first'.
    const int a = scene().AddTexture({"maps/first00.pic"});
    const int b = scene().AddTexture({"maps/second.pic"});
    AddQuad(scene(), mesh, -1, {a, b});
    ASSERT_EQ(Export(), 0);
    EXPECT_TRUE(Warned("Found polygon with more than 1 texture. Not yet supported. Using first texture only."));
    KVR_Mesh* m = Converted();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->m_texture, nullptr);
    EXPECT_STREQ(m->m_texture->m_name, "first");
}

}  // namespace
}  // namespace kvr_export_test
