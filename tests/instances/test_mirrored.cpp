// Instances scaled with negative factors: a mirrored copy is culled by the size of its
// factors, so the meshes of a copy in view are drawn.
#include <gtest/gtest.h>

#include "InstancesSupport.h"

using namespace instances_test;

namespace {

class MirroredTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        UseSoftwareWorkspace();
        engine->m_current_head = 0;
    }

    // A square of half size h in the plane z = 0 about the model's origin, every face drawn
    // (a mirror turns the faces over).
    KVR_Mesh* Square(f32 h)
    {
        KVR_Mesh* m = new KVR_Mesh(db, nullptr, "square");
        EXPECT_EQ(m->Allocate(1, 4, 4), 0);
        const Vector3 corners[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
        for (int i = 0; i < 4; ++i) m->m_positions[i] = corners[i];
        m->m_groups[0].AllocateFaces(2);
        m->m_groups[0].SetFace(0, 0, 1, 2);
        m->m_groups[0].SetFace(1, 0, 2, 3);
        m->m_draw_mode = 0;
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        db->m_root = m;
        db->CalculateBounds();
        return m;
    }
};

}  // namespace

TEST_F(MirroredTest, AMirroredCopyInViewDrawsItsMeshes)
{
    struct Case {
        const char* name;
        f32 half;
        Vector3 position, scale;
    };
    const Case cases[] = {
        // Reaching 1 past the right edge of the view at z = 10 (x = 5.52) from x = 4.5, its
        // centre 1.7 outside: only three times the square's radius reaches in.
        {"mirrored along x", 1.0f, {7.5f, 0.0f, 10.0f}, {-3.0f, 1.0f, 1.0f}},
        // Straight ahead, filling the view: a negative radius would be outside the side planes.
        {"turned through its centre", 5.0f, {0.0f, 0.0f, 10.0f}, {-1.0f, -1.0f, -1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Square(c.half);
        KVR_Instance inst(0.0f);
        inst.SetModel(db);
        inst.SetDrawModel(db);
        inst.SetPosition(c.position);
        inst.SetScale(c.scale.x, c.scale.y, c.scale.z);
        device->Clear();
        inst.Render(camera);
        EXPECT_EQ(inst.m_drawn & 1, 1);
        EXPECT_GE(device->Count("DrawTriangle"), 2u);
        EXPECT_FALSE(engine->m_instance_scaled);
    }
}
