// Meshes whose data cannot be drawn as it stands: faces changed after the update to name
// vertices or texture coordinates the mesh lacks, and positions that are not finite or
// whose bounds or transform overflow. Each is reported once, and nothing of it that would
// read past the arrays or carry coordinates that are not numbers reaches the device.
#include <cmath>
#include <limits>

#include "DrawingSupport.h"

using namespace drawing_test;

namespace {

constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInfinity = std::numeric_limits<f32>::infinity();

class BrokenMeshTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        MakeCamera();
    }

    // One triangle facing the eye, three times over: group 0 holds it twice (the second
    // face starting at another corner), group 1 once.
    KVR_Mesh* Triangles(u32 drawMode)
    {
        KVR_Mesh* m =
            MakeMesh({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{{0, 1, 2}, {1, 2, 0}}, {{2, 0, 1}}}, {}, "broken");
        m->m_draw_mode = drawMode;
        return m;
    }

    // The corners of the cube of half size 1 (x, y and z from bits 0, 1 and 2 of the
    // index), two faces to each side, every face drawn.
    KVR_Mesh* Box(u32 drawMode)
    {
        std::vector<Vector3> corners;
        for (int i = 0; i < 8; ++i)
            corners.push_back(Vector3((i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f));
        KVR_Mesh* m = MakeMesh(corners,
                               {{{0, 2, 1},
                                 {1, 2, 3},
                                 {4, 5, 6},
                                 {5, 7, 6},
                                 {0, 1, 4},
                                 {1, 5, 4},
                                 {2, 6, 3},
                                 {3, 6, 7},
                                 {0, 4, 2},
                                 {2, 4, 6},
                                 {1, 3, 5},
                                 {3, 7, 5}}},
                               {}, "box");
        m->m_draw_mode = drawMode;
        return m;
    }

    // Triangles drawn for one frame of the mesh at x (view centre 0, the left edge of the
    // view 5.52 away), 10 in front of the eye; none may carry a coordinate that is not finite.
    size_t Frame(KVR_Mesh* m, f32 x, const Matrix34* world = nullptr)
    {
        device->Clear();
        m->DrawWithMatrix(world ? *world : Translation(x, 0, 10));
        for (const KVR_TLVertex& v : device->Vertices("DrawTriangle"))
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.rhw));
        return device->Count("DrawTriangle");
    }

    size_t ErrorsNaming(const char* text) const
    {
        size_t n = 0;
        for (const std::string& e : Messages().errors)
            if (e.find(text) != std::string::npos) ++n;
        return n;
    }
};

TEST_F(BrokenMeshTest, AFaceNamingWhatTheMeshLacksIsReportedOnceAndTheOthersDrawn)
{
    struct Case {
        const char* name;
        u32 draw_mode;
        f32 x;
        void (*spoil)(KVR_Mesh*);
        size_t faces;  // left to draw
    };
    const Case cases[] = {
        {"vertex set, every face drawn", 0, 0.0f, [](KVR_Mesh* m) { m->m_groups[0].SetFace(1, 0, 1, 60000); }, 2},
        {"vertex set, back faces culled", 1, 0.0f, [](KVR_Mesh* m) { m->m_groups[0].SetFace(1, 0, 1, 60000); }, 2},
        {"vertex set, crossing the view", 1, -5.5f, [](KVR_Mesh* m) { m->m_groups[0].SetFace(1, 0, 1, 60000); }, 2},
        {"first vertex written through GetFace", 1, 0.0f,
         [](KVR_Mesh* m) {
             KVR_VertexLighting_Group* group = nullptr;
             m->GetFace(1, group)->vertex[0] = 60000;
         },
         2},
        {"texture coordinate", 0, 0.0f, [](KVR_Mesh* m) { m->m_groups[0].SetFace(1, 1, 2, 0)->uv[2] = 40000; }, 2},
        {"then the normals updated", 0, 0.0f,
         [](KVR_Mesh* m) {
             m->m_groups[0].SetFace(1, 0, 1, 60000);
             m->Update(KVR_MESH_UPDATE_NORMALS);
         },
         2},
        {"then the bounds updated", 0, 0.0f,
         [](KVR_Mesh* m) {
             m->m_groups[0].SetFace(1, 0, 1, 60000);
             m->Update(KVR_MESH_UPDATE_BOUNDS);
         },
         2},
        // The next group's faces still begin where the first group's third face now is.
        {"group given a third face", 0, 0.0f,
         [](KVR_Mesh* m) {
             KVR_VertexLighting_Group& g = m->m_groups[0];
             g.AllocateFaces(3);
             g.SetFace(0, 0, 1, 2);
             g.SetFace(1, 1, 2, 0);
             g.SetFace(2, 0, 1, 60000);
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What one face gives at that place.
        KVR_Mesh* whole = Triangles(c.draw_mode);
        const size_t perFace = Frame(whole, c.x) / 3;
        ASSERT_GE(perFace, 1u);

        KVR_Mesh* m = Triangles(c.draw_mode);
        Messages().Clear();
        c.spoil(m);
        for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(Frame(m, c.x), c.faces * perFace) << frame;
        EXPECT_EQ(Messages().errors.size(), 1u) << ::testing::PrintToString(Messages().errors);
        EXPECT_EQ(ErrorsNaming("Mesh 'broken': 1 faces name vertices or texture coordinates it does not have"), 1u);
    }
}

TEST_F(BrokenMeshTest, EachBadStateOfTheFacesIsReportedOnce)
{
    KVR_Mesh* m = Triangles(1);
    struct Step {
        u16 corner;      // third vertex index of face 1
        size_t reports;  // in all, after two frames
        size_t drawn;    // per frame
    };
    const Step steps[] = {{60000, 1, 2}, {50000, 2, 2}, {0, 2, 3}, {60000, 3, 2}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.corner);
        m->m_groups[0].SetFace(1, 1, 2, s.corner);
        for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(Frame(m, 0.0f), s.drawn);
        EXPECT_EQ(Messages().errors.size(), s.reports) << ::testing::PrintToString(Messages().errors);
    }
    EXPECT_EQ(ErrorsNaming("(face 1: vertices 1, 2, 50000, texture coordinates 1, 2, 50000; the mesh has 3 and 3)"),
              1u);
}

TEST_F(BrokenMeshTest, AMeshWithAPositionThatCannotBeDrawnIsReportedOnceAndNotDrawn)
{
    struct Case {
        u16 vertex;
        int axis;
        f32 value;
    };
    // 3e38 is finite, but the sphere around a box reaching it is not.
    const Case cases[] = {{7, 0, kNaN},      {3, 1, kNaN},       {5, 2, kNaN},
                          {7, 0, kInfinity}, {0, 2, -kInfinity}, {7, 0, 3e38f}};
    for (u32 drawMode : {0u, 1u}) {
        for (f32 x : {0.0f, -5.5f}) {
            ASSERT_GT(Frame(Box(drawMode), x), 0u);
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "mode " << drawMode << " at " << x << ": vertex " << c.vertex
                                                << " axis " << c.axis << " " << c.value);
                KVR_Mesh* m = Box(drawMode);
                Messages().Clear();
                Vector3& p = m->m_positions[c.vertex];
                *(c.axis == 0 ? &p.x : c.axis == 1 ? &p.y : &p.z) = c.value;
                EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
                for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(Frame(m, x), 0u);
                EXPECT_EQ(device->Count("DrawPolygon"), 0u);
                EXPECT_EQ(Messages().errors.size(), 1u) << ::testing::PrintToString(Messages().errors);
                EXPECT_EQ(ErrorsNaming("Mesh 'box': vertex "), 1u);
            }
        }
    }
}

TEST_F(BrokenMeshTest, ATransformThatOverflowsIsReportedOnceAndNotDrawn)
{
    // Every corner is finite and so is the sphere, but the corners moved by this matrix
    // pass the largest float once projected.
    KVR_Mesh* m = Box(0);
    Matrix34 huge = Translation(0, 0, 10);
    for (int axis = 0; axis < 3; ++axis) huge.m[axis * 4] = 3.4e38f;
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(Frame(m, 0.0f, &huge), 0u);
    EXPECT_EQ(Messages().errors.size(), 1u) << ::testing::PrintToString(Messages().errors);
    EXPECT_EQ(ErrorsNaming("Mesh 'box': vertex "), 1u);
    // Drawn again once it can be.
    EXPECT_EQ(Frame(m, 0.0f), 12u);
}

TEST_F(BrokenMeshTest, LargeButOrdinaryCoordinatesAreStillDrawn)
{
    // A corner far out to the left, and a box whose front covers the view many times over.
    KVR_Mesh* far = Box(0);
    far->m_positions[7].x = -1e6f;
    ASSERT_EQ(far->Update(KVR_MESH_UPDATE_ALL), 0);
    EXPECT_GT(Frame(far, 0.0f), 0u);
    KVR_Mesh* wide = Box(0);
    wide->Scale(1e15f, 1e15f, 1.0f);
    EXPECT_GT(Frame(wide, 0.0f), 0u);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

}  // namespace
