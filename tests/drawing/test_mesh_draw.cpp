// Meshes drawn through a camera onto a recording device: culling by the bounding sphere,
// the clipped and the sorted path, render modes, and the screen vertices of a model read
// from an object file.
#include <cmath>
#include <cstring>
#include <limits>

#include "DrawingSupport.h"
#include "KVR_Instance.h"

using namespace drawing_test;

namespace {

// Vertex callbacks are plain function pointers and cannot capture, so HalfAlpha leaves its call
// count and the mesh it was given in these globals. A test that reads the count must zero it
// first.
int g_callbacks = 0;
KVR_Mesh* g_callback_mesh = nullptr;

// Frees the mesh while its own DrawWithMatrix is still on the stack. It may only run inside a
// death test, where a child process takes the consequences.
void DeleteTheMesh(KVR_Mesh* mesh, f32*, std::uintptr_t) { delete mesh; }

// The array holds one factor for each vertex of the mesh, so the loop must stop at m_vertex_count.
// The value is whatever the test stored in m_vertex_callback_value.
void HalfAlpha(KVR_Mesh* mesh, f32* alphas, std::uintptr_t value)
{
    ++g_callbacks;
    g_callback_mesh = mesh;
    EXPECT_EQ(value, 77u);
    for (u32 v = 0; v < mesh->m_vertex_count; ++v) alphas[v] = 0.5f;
}

// A software workspace whose vertex array can never be had.
class LockFailingWorkspace : public KVR_WorkspaceSoftware {
public:
    // Fails on each call, whatever the argument, so a draw meets the failure at its first group.
    void* LockVertices(bool) override { return nullptr; }
};

class MeshDrawTest : public DrawTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the camera and the material are built on what it
        // sets up. In a packed colour glow reads FF8000: green 0.5 * 255 = 127.5 becomes 0x80.
        DrawTest::SetUp();
        MakeCamera();
        glow = Material("glow", 0, KVR_Colour::Black, KVR_Colour(1.0f, 0.5f, 0.0f), KVR_Colour::White, 2.0f);
    }

    // The triangle (-1, -1), (1, -1), (0, 1) in the plane z = 0, front towards -z, unlit
    // in glow.
    KVR_Mesh* Triangle(const char* name = "tri")
    {
        KVR_Mesh* m = MakeMesh({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{{0, 1, 2}}}, {{0, 0}, {1, 0}, {0.5f, 1}}, name);
        m->m_groups[0].m_material = glow;
        return m;
    }

    // The screen vertex of view-space point p by the camera's projection (near 1, far 600,
    // vertical field of view pi/4, 640 x 480).
    static KVR_TLVertex Expected(const Vector3& p)
    {
        // t is the tangent of pi/8, half the field of view, and a is 480 / 640. For (-1, -1, 10),
        // w is 8.284, which gives x = 639 * (-0.75 + 4.142) / 8.284 = 261.65 and y = 479 * (1 +
        // 4.142) / 8.284 = 297.32.
        const f32 t = std::tan(0.3926991f), a = 0.75f, n = 1.0f, f = 600.0f;
        const f32 w = 2.0f * t * p.z;
        // y is negated because screen rows grow downwards. Depth runs from 0 at z = 1 to 1 at z =
        // 600, so z = 10 already gives 0.9015. The last three members stay zero, as no test
        // compares them with this result.
        return KVR_TLVertex{639.0f * (a * p.x + t * p.z) / w,
                            479.0f * (-p.y + t * p.z) / w,
                            f * (p.z - n) / ((f - n) * p.z),
                            1.0f / w,
                            0,
                            0,
                            0};
    }

    std::vector<KVR_TLVertex> Drawn() const { return device->Vertices("DrawTriangle"); }

    KVR_LightingMaterial* glow = nullptr;
};

// Writes a one-face mesh from a database of its own, loads the file through the engine and draws
// the loaded copy, so an error in writing, reading or projecting shows up in the three vertices.
TEST_F(MeshDrawTest, AMeshReadFromAnObjectFileGivesItsScreenVertices)
{
    kvr_test::TempDir dir("drawing-test");
    const std::string path = dir / "tri.vxo";
    {
        KVR_Database* source = new KVR_Database("source");
        KVR_Mesh* m = new KVR_Mesh(source, nullptr, "tri");
        ASSERT_EQ(m->Allocate(1, 3, 3), 0);
        const Vector3 p[3] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
        const Vector2 t[3] = {{0, 0}, {1, 0}, {0.5f, 1}};
        for (int i = 0; i < 3; ++i) {
            m->m_positions[i] = p[i];
            m->m_uvs[i] = t[i];
        }
        m->m_groups[0].AllocateFaces(1, glow);
        m->m_groups[0].SetFace(0, 0, 1, 2);
        ASSERT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenWrite(path.c_str()), 0);
        ASSERT_EQ(s.WriteDatabase(source, m), 0);
        // The stream has to be closed before LoadObjectFile opens the same path, or part of the
        // data could still be unwritten.
        s.Close();
    }
    KVR_Database* model = engine->LoadObjectFile(path.c_str(), "VXO", 1.0f);
    ASSERT_NE(model, nullptr);
    auto* mesh = static_cast<KVR_Mesh*>(model->m_root);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->GetType(), KVR_ELEMENT_MESH);
    // Pointer equality is meant: the loaded group must refer to the material that already exists,
    // not to a copy with equal colours.
    ASSERT_EQ(mesh->m_groups[0].m_material, glow);

    // Forgets the calls recorded so far, so the counts below belong to this draw alone.
    device->Clear();
    mesh->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_TRUE(Messages().errors.empty());
    ASSERT_EQ(device->Count("DrawTriangle"), 1u);
    EXPECT_EQ(device->Calls("SetTexture")[0]->object, nullptr);
    const std::vector<KVR_TLVertex> drawn = Drawn();
    const Vector3 view[3] = {{-1, -1, 10}, {1, -1, 10}, {0, 1, 10}};
    const f32 u[3] = {0, 1, 0.5f}, v[3] = {0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const KVR_TLVertex want = Expected(view[i]);
        EXPECT_NEAR(drawn[i].x, want.x, 1e-3);
        EXPECT_NEAR(drawn[i].y, want.y, 1e-3);
        EXPECT_NEAR(drawn[i].z, want.z, 1e-6);
        EXPECT_NEAR(drawn[i].rhw, want.rhw, 1e-7);
        // Unlit glow at the default material's full opacity.
        EXPECT_EQ(drawn[i].colour, 0xFFFF8000u);
        EXPECT_EQ(drawn[i].u, u[i]);
        EXPECT_EQ(drawn[i].v, v[i]);
    }
    // Its centre is on the view axis.
    EXPECT_NEAR(drawn[0].x + drawn[1].x, 2 * 319.5f, 1e-3);
}

TEST_F(MeshDrawTest, NothingIsDrawnWithoutACameraADeviceOrSomethingInView)
{
    KVR_Mesh* m = Triangle();
    struct Case {
        const char* name;
        bool camera;
        i32 head;
        f32 z;
    };
    // Each row takes away one condition and keeps the others good, so only the named cause can
    // stop the draw. Camera and head are set again on each pass for the same reason.
    const Case cases[] = {
        {"no camera", false, 0, 10}, {"no device on the head", true, 1, 10}, {"behind", true, 0, -50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->m_camera = c.camera ? camera : nullptr;
        engine->m_current_head = c.head;
        device->Clear();
        m->DrawWithMatrix(Translation(0, 0, c.z));
        EXPECT_TRUE(device->m_calls.empty());
        // The workspace was not even sized.
        EXPECT_EQ(workspace->m_face_capacity, 0u);
    }
}

// Comparisons with NaN are false, so a culling test that only asks whether the sphere is outside
// would let this mesh through. It has to be rejected, and before the workspace is sized.
TEST_F(MeshDrawTest, AMeshWhoseSphereIsNotANumberIsNotDrawn)
{
    KVR_Mesh* m = Triangle();
    m->m_positions[0].x = std::numeric_limits<f32>::quiet_NaN();
    ASSERT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
    // Without this check the test could pass for another reason, since Update itself succeeds on
    // such a position.
    ASSERT_TRUE(std::isnan(m->m_sphere_radius));
    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_TRUE(device->m_calls.empty());
    EXPECT_EQ(workspace->m_face_capacity, 0u);
}

TEST_F(MeshDrawTest, AMeshLargerThanAWorkspaceHoldsIsReportedAndNotDrawn)
{
    KVR_Mesh* m = Triangle();
    // Only the count is changed; the group still owns one face. The draw must therefore refuse
    // before it trusts the count. The value is 16 short of 2^32, so size arithmetic in 32 bits
    // could wrap to something small.
    m->m_face_count = 0xFFFFFFF0u;
    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_EQ(device->Count("DrawTriangle"), 0u);
    EXPECT_TRUE(Reported("more than a workspace holds"));
    EXPECT_EQ(Messages().errors.size(), 1u);
}

// Group 0 gets one good face among three bad ones, each bad in its own way. Update must return 1
// and report all three in a single message, yet leave a mesh that can be drawn.
TEST_F(MeshDrawTest, FacesNamingWhatTheMeshDoesNotHaveAreReportedAndLeftOut)
{
    // Built face by face: the faces are not checked until the update.
    KVR_Mesh* m = new KVR_Mesh(db, nullptr, "made");
    ASSERT_EQ(m->Allocate(2, 3, 3), 0);
    const Vector3 p[3] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) m->m_positions[i] = p[i];
    m->m_groups[0].AllocateFaces(4);
    m->m_groups[0].SetFace(0, 0, 1, 5);                  // no vertex 5
    m->m_groups[0].SetFace(1, 0, 1, 2);                  //
    m->m_groups[0].SetFace(2, 0, 1, 2)->uv[2] = 3;       // no texture coordinate 3
    // Corner 1 is given a coordinate that exists, so the vertex index is the fault being tested.
    m->m_groups[0].SetFace(3, 2, 0xFFFF, 0)->uv[1] = 1;  // nor vertex 65535
    m->m_groups[1].AllocateFaces(1);
    m->m_groups[1].SetFace(0, 2, 1, 0);
    // Mode 0 asks for both sides. The face in group 1 runs 2, 1, 0 and turns its back to the eye,
    // so culling would leave one triangle instead of two.
    m->m_draw_mode = 0;
    EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 1);
    EXPECT_EQ(Messages().errors.size(), 1u);
    EXPECT_TRUE(Reported("Mesh 'made': 3 faces name vertices or texture coordinates it does not have"));
    EXPECT_TRUE(Reported("face 0: vertices 0, 1, 5"));
    // What is left is whole: the kept face first, the other group after it.
    ASSERT_EQ(m->m_groups[0].m_face_count, 1u);
    EXPECT_EQ(m->m_groups[0].m_faces[0].vertex[2], 2u);
    // Group 0 shrank from four faces to one, so the first face of group 1 must move from 4 to 1.
    EXPECT_EQ(m->m_groups[1].m_first_face, 1u);
    EXPECT_EQ(m->m_face_count, 2u);
    // The two faces left share their vertices and wind opposite ways, so their normals cancel when
    // summed. Scaling a zero sum to unit length must not produce NaN.
    for (u32 v = 0; v < 3; ++v) EXPECT_TRUE(IsFinite(m->m_normals[v])) << v;

    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_EQ(device->Count("DrawTriangle"), 2u);
    // Nothing more to leave out.
    Messages().Clear();
    EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(MeshDrawTest, OnlyAMeshCrossingTheViewGoesThroughOutcodesAndClipping)
{
    KVR_Mesh* m = Triangle();
    // Reserving more than the mesh needs makes the outcode array exist before the draw, so it can
    // be filled with a marker. If the marker survives, the draw skipped the outcode step.
    workspace->Reserve(10, 10);
    for (u32 v = 0; v < 3; ++v) workspace->m_outcodes[v] = 0xAB;
    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_EQ(device->Count("DrawTriangle"), 1u);
    for (u32 v = 0; v < 3; ++v) EXPECT_EQ(workspace->m_outcodes[v], 0xABu) << v;

    // The left edge of the view at depth 10 is 5.52 from the axis: the triangle crosses it.
    device->Clear();
    // At this offset the corners lie at x = -6.5, -4.5 and -5.5, so only vertex 0 is beyond the
    // edge at -5.52. Cutting one corner off a triangle leaves four corners, hence at least two
    // triangles or six vertices.
    m->DrawWithMatrix(Translation(-5.5f, 0, 10));
    EXPECT_EQ(workspace->m_outcodes[0], KVR_OUTCODE_X_LOW);
    EXPECT_EQ(workspace->m_outcodes[1], 0u);
    const std::vector<KVR_TLVertex> drawn = Drawn();
    EXPECT_GE(drawn.size(), 6u);
    for (const KVR_TLVertex& v : drawn) EXPECT_GE(v.x, -1e-3f);
    // Counts the face that was clipped, not the triangles it was cut into.
    EXPECT_EQ(g_clipped_face_counter, 1u);
}

TEST_F(MeshDrawTest, TheEngineRenderModeOrTheMeshDecidesCulling)
{
    // Face 0 shows its front to the eye, face 1 its back.
    KVR_Mesh* m = MakeMesh({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{{0, 1, 2}, {0, 2, 1}}});
    struct Case {
        i32 engineMode;
        u32 meshMode;
        size_t triangles;
    };
    // Engine mode 3 leaves the choice to the mesh: 1 culls the back face and 0 draws both. The
    // other engine modes override the mesh: 1 culls although the mesh says 0, while 0 and 2 draw
    // both although it says 1.
    const Case cases[] = {{3, 1, 1}, {3, 0, 2}, {1, 0, 1}, {0, 1, 2}, {2, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.engineMode << " " << c.meshMode);
        engine->m_render_mode = c.engineMode;
        m->m_draw_mode = c.meshMode;
        device->Clear();
        m->DrawWithMatrix(Translation(0, 0, 10));
        EXPECT_EQ(device->Count("DrawTriangle"), c.triangles);
    }
}

TEST_F(MeshDrawTest, ATextureOffsetOutsideTheUnitSquareIsReportedAndStillAdded)
{
    KVR_Mesh* m = Triangle();
    m->m_texture_offset = Vector2(1.2f, 0.0f);
    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_TRUE(AssertionIn("Source\\KVR_Mesh"));
    EXPECT_EQ(Messages().errors.size(), 1u);
    const std::vector<KVR_TLVertex> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 3u);
    // Vertex 1 has u = 1, and 1 + 1.2 = 2.2: the offset is neither dropped nor wrapped to 0.2.
    EXPECT_FLOAT_EQ(drawn[1].u, 2.2f);
}

TEST_F(MeshDrawTest, AVertexCallbackThatDeletesTheMeshBeingDrawnEndsTheProgramWithAReport)
{
    // In this style the child process runs the test again from the start and dies there. The
    // parent never executes the draw, so its mesh and engine stay whole.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    KVR_Mesh* m = Triangle();
    engine->m_vertex_callback = DeleteTheMesh;
    EXPECT_DEATH(m->DrawWithMatrix(Translation(0, 0, 10)), "deleted from a message or vertex callback");
    engine->m_vertex_callback = nullptr;
}

TEST_F(MeshDrawTest, TheVertexCallbackGivesEachVertexItsAlphaFactor)
{
    KVR_Mesh* m = Triangle();
    g_callbacks = 0;
    engine->m_vertex_callback = HalfAlpha;
    engine->m_vertex_callback_value = 77;
    m->DrawWithMatrix(Translation(0, 0, 10));
    engine->m_vertex_callback = nullptr;
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_EQ(g_callback_mesh, m);
    // Alpha 0.5 * 255 = 127.5 ends as 0x7F, while green, also 0.5, ends as 0x80: alpha is cut down
    // where colour is rounded. The colour itself must not be scaled by the factor.
    for (const KVR_TLVertex& v : Drawn()) EXPECT_EQ(v.colour, 0x7FFF8000u);
}

TEST_F(MeshDrawTest, TheSoftwareDeviceChoosesTheMipLevelByProjectedSize)
{
    device->m_type = 2;
    KVR_Mesh* m = Triangle();
    for (f32 z : {3.0f, 30.0f, 300.0f}) {
        SCOPED_TRACE(z);
        // A value no level takes, so a draw that fails to set the level is noticed instead of
        // passing on the result of the previous distance.
        g_mip_level = 99;
        m->DrawWithMatrix(Translation(0, 0, z));
        // Must follow the draw, which leaves its matrix in g_modelview_matrix. SelectLOD is given
        // the sphere's centre in view space.
        const Vector3 centre = TransformPoint(m->m_sphere_centre, g_modelview_matrix);
        EXPECT_EQ(g_mip_level, 4 - camera->SelectLOD(centre, m->m_sphere_radius));
    }
    device->m_type = 1;
    g_mip_level = 99;
    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_EQ(g_mip_level, 99);
}

TEST_F(MeshDrawTest, ASortingDeviceQueuesTheFacesForTheEndOfTheFrame)
{
    device->m_depth_sort = true;
    KVR_Mesh* m = Triangle();
    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_EQ(device->Count("DrawTriangle"), 0u);
    // Takes the place of the end of the frame: until the flush the face is only queued, and then
    // it arrives as a polygon instead of a triangle.
    device->m_zsort->Flush();
    const auto polygons = device->Calls("DrawPolygon");
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_NEAR(polygons[0]->vertices[0].x, Expected(Vector3(-1, -1, 10)).x, 1e-3);
}

TEST_F(MeshDrawTest, AVertexArrayThatCannotBeHadEndsTheMesh)
{
    // The device is given the new workspace before the old one is deleted, and the fixture's
    // pointer is cleared, so neither is left pointing at freed memory.
    device->m_workspace = new LockFailingWorkspace;
    delete workspace;
    workspace = nullptr;
    // Two groups, so the test also shows that a failure in the first ends the whole mesh and the
    // second is not tried.
    KVR_Mesh* m = MakeMesh({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{{0, 1, 2}}, {{0, 1, 2}}});
    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_EQ(device->Count("DrawTriangle"), 0u);
    EXPECT_EQ(g_emitted_face_counter, 0u);
}

}  // namespace

TEST_F(MeshDrawTest, TheInstanceBeingDrawnReplacesTheMeshTextureMaterial)
{
    KVR_Mesh* m = Triangle();
    KVR_TextureMaterial* own = m->m_texture_material;
    KVR_TextureMaterial* additive = g_graphics_engine->GetMaterial(KVR_MATERIAL_ADDITIVE);
    // If the two materials were the same, the second draw would prove nothing.
    ASSERT_NE(own, additive);
    KVR_Instance instance;
    g_graphics_engine->m_instance = &instance;
    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_EQ(device->m_texture_material, own);  // no override set

    instance.m_texture_material = additive;
    m->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_EQ(device->m_texture_material, additive);
    // The instance lives on this function's stack, so the engine must let go of it before the test
    // returns.
    g_graphics_engine->m_instance = nullptr;
}
