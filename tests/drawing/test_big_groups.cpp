// Groups whose faces do not fit one batch: every face still reaches the device, the full
// batches drawn as the group goes on.
#include "DrawingSupport.h"
#include "GridSupport.h"

using namespace drawing_test;
using namespace grid_test;

namespace {

class BigGroupTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        MakeCamera();
    }

    // The triangles the mesh gives the device, drawn at the camera's own place.
    std::vector<Corners> Draw(KVR_Mesh* m)
    {
        // A workspace of its own, sized by this mesh alone.
        delete device->m_workspace;
        UseSoftwareWorkspace();
        device->Clear();
        g_modelview_matrix = g_matrix34_identity;
        m->Draw();
        std::vector<Corners> out;
        for (const kvr_test::DeviceCall* c : device->Calls("DrawTriangle")) {
            const std::vector<KVR_TLVertex>& v = c->vertices;
            if (v.size() == 3) out.emplace_back(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y);
        }
        return Sorted(out);
    }
};

TEST_F(BigGroupTest, EveryFaceOfAGroupLargerThanABatchIsDrawn)
{
    // The reference: the same faces in groups small enough for one batch each.
    const std::pair<Grid, u32> cases[] = {{CrossingGrid(), 1}, {SharedGrid(), 1000}, {TurnsGrid(), 1000}};
    for (const auto& [grid, small] : cases) {
        SCOPED_TRACE(grid.name);
        Messages().Clear();
        const std::vector<Corners> drawn = Draw(MakeGrid(db, grid));
        Grid split = grid;
        split.faces_per_group = small;
        const std::vector<Corners> expected = Draw(MakeGrid(db, split));
        // Inside the view every face is one triangle; clipped faces give fans.
        EXPECT_GE(expected.size(), grid.Faces());
        EXPECT_EQ(drawn.size(), expected.size());
        EXPECT_TRUE(drawn == expected);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    }
}

}  // namespace
