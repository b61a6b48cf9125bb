// Groups whose faces do not fit one batch, drawn through the DirectX 7 device's workspace:
// every face reaches the Direct3D device, in as many indexed draws as it takes, also for a
// mesh with more faces than one vertex buffer could give three vertices each.
#include "DirectX/Raster.h"
#include "Dx7Support.h"
#include "drawing/GridSupport.h"

using namespace dx7_test;
using namespace grid_test;

namespace {

class BigGroupTest : public Dx7Test {
protected:
    void SetUp() override
    {
        Dx7Test::SetUp();
        if (HasFatalFailure()) return;
        device = Make(false, 160, 120);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->IsReady());
        model = new KVR_Database("grids");
        camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
        const float viewport[4] = {0.0f, 0.0f, 160.0f, 120.0f};
        camera->SetViewport(viewport);
        camera->SetNearPlane(1.0f);
        engine->m_current_head = 0;
        Messages().Clear();
    }

    // Triangles handed to the Direct3D device, and those the workspace counted, for one
    // frame of the mesh at the camera's own place.
    std::pair<u64, u32> Draw(KVR_Mesh* m)
    {
        dx::raster::Rasterizer& raster = device->m_d3d_device->Rasterizer();
        raster.ResetCounters();
        device->BeginScene(camera);
        EXPECT_EQ(device->m_scene_result, dx::D3D_OK);
        m->DrawWithMatrix(g_matrix34_identity);
        const u32 counted = device->GetPolygonCount();
        device->EndScene();
        return {raster.TrianglesDrawn(), counted};
    }

    KVR_DeviceDirectX7* device = nullptr;
    KVR_Database* model = nullptr;
    KVR_Camera* camera = nullptr;
};

TEST_F(BigGroupTest, EveryFaceOfAGroupLargerThanABatchIsDrawn)
{
    // The crossing grid first, while the workspace is sized by it alone: its room is what
    // its clipped fans outgrow.
    const std::pair<Grid, u32> cases[] = {{CrossingGrid(), 1}, {SharedGrid(), 1000}, {TurnsGrid(), 1000}};
    for (const auto& [grid, small] : cases) {
        SCOPED_TRACE(grid.name);
        Messages().Clear();
        const auto [drawn, counted] = Draw(MakeGrid(model, grid));
        // The reference: the same faces in groups small enough for one batch each.
        Grid split = grid;
        split.faces_per_group = small;
        const auto [expected, expectedCount] = Draw(MakeGrid(model, split));
        EXPECT_GE(expected, grid.Faces());
        EXPECT_EQ(expectedCount, expected);
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(counted, expectedCount);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    }
}

TEST_F(BigGroupTest, AMeshWithMoreFacesThanAVertexBufferHasVerticesForIsDrawnWhole)
{
    // Three vertices per face of the workspace's room would pass what one buffer holds.
    const u32 faces = dx::D3D_MAX_VERTEX_BUFFER / 3;
    KVR_Mesh* big = new KVR_Mesh(model, nullptr, "big");
    ASSERT_EQ(big->Allocate(1, 3, 3), 0);
    const Vector3 corners[3] = {{-0.1f, -0.1f, 10.0f}, {0.1f, -0.1f, 10.0f}, {0.0f, 0.1f, 10.0f}};
    for (u16 v = 0; v < 3; ++v) {
        big->m_positions[v] = corners[v];
        big->m_uvs[v] = Vector2(0.5f * v, 0.0f);
    }
    big->m_groups[0].AllocateFaces(faces);
    for (u32 i = 0; i < faces; ++i) big->m_groups[0].SetFace(i, 0, 1, 2);
    big->m_draw_mode = 0;
    ASSERT_EQ(big->Update(KVR_MESH_UPDATE_ALL), 0);

    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        const auto [drawn, counted] = Draw(big);
        EXPECT_EQ(drawn, faces);
        EXPECT_EQ(counted, faces);
    }
    // The workspace sized for it still draws smaller meshes.
    const auto [drawn, counted] = Draw(MakeGrid(model, SharedGrid()));
    EXPECT_EQ(drawn, SharedGrid().Faces());
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

}  // namespace
