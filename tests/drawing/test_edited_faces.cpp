// Faces changed after the update to use vertices that no face of their group used then:
// drawn right after another mesh that coloured those vertices of the workspace, they come
// out in their own group's lighting, whatever way they were changed and on either
// device's lighting functions.
#include <string>
#include <vector>

#include "DrawingSupport.h"

using namespace drawing_test;

namespace {

class EditedFaceTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        MakeCamera();
        engine->m_ambient_colour = KVR_Colour::Black;
        // Black but for a red and a green entry, for the software device's shades.
        engine->m_palette = new KVR_Colour[256];
        engine->m_palette[3].Set(1.0f, 0.0f, 0.0f);
        engine->m_palette[5].Set(0.0f, 1.0f, 0.0f);
    }

    // Vertices 0-2 and 3-5 both make the triangle (-1, -1), (1, -1), (0, 1), facing the eye.
    KVR_Mesh* Mesh(const std::vector<std::vector<FaceSpec>>& groups, KVR_LightingMaterial* material, const char* name)
    {
        const Vector3 a(-1, -1, 0), b(1, -1, 0), c(0, 1, 0);
        KVR_Mesh* m = MakeMesh({a, b, c, a, b, c}, groups, {}, name);
        for (i32 g = 0; g < m->m_group_count; ++g) m->m_groups[g].m_material = material;
        return m;
    }

    // The colour words of what one frame of m draws at x, 10 in front of the eye: its
    // triangles, or with depth sorting the polygons of the sorter.
    std::vector<u32> Colours(KVR_Mesh* m, u32 drawMode, f32 x)
    {
        m->m_draw_mode = drawMode;
        device->Clear();
        m->DrawWithMatrix(Translation(x, 0, 10));
        if (device->m_depth_sort) device->m_zsort->Flush();
        std::vector<u32> colours;
        for (const char* slot : {"DrawTriangle", "DrawPolygon"})
            for (const KVR_TLVertex& v : device->Vertices(slot)) colours.push_back(v.colour);
        return colours;
    }
};

TEST_F(EditedFaceTest, AFaceGivenVerticesNoFaceUsedIsLitByItsOwnGroup)
{
    struct Edit {
        const char* name;
        std::vector<std::vector<FaceSpec>> faces;  // as updated
        void (*edit)(KVR_Mesh*);
        size_t triangles;  // drawn after the edit
    };
    const Edit edits[] = {
        {"face set", {{{0, 1, 2}}}, [](KVR_Mesh* m) { m->m_groups[0].SetFace(0, 3, 4, 5); }, 1},
        {"face written through GetFace",
         {{{0, 1, 2}}},
         [](KVR_Mesh* m) {
             KVR_VertexLighting_Group* group = nullptr;
             KVR_Face* f = m->GetFace(0, group);
             for (int k = 0; k < 3; ++k) f->vertex[k] = static_cast<u16>(3 + k);
         },
         1},
        {"group given new faces",
         {{{0, 1, 2}}},
         [](KVR_Mesh* m) {
             // The planes as an update would give them, so that culling keeps both.
             KVR_VertexLighting_Group& g = m->m_groups[0];
             const Plane plane = g.m_faces[0].plane;
             g.AllocateFaces(2, g.m_material);
             g.SetFace(0, 0, 1, 2)->plane = plane;
             g.SetFace(1, 3, 4, 5)->plane = plane;
         },
         2},
        {"groups merged by material", {{{0, 1, 2}}, {{3, 4, 5}}}, [](KVR_Mesh* m) { m->MergeGroupsByMaterial(); }, 2},
    };
    struct Lighting {
        const char* name;
        KVR_LightingFunction functions[3];
    };
    const Lighting devices[] = {
        {"DirectX 7", {ComputeVertexColoursAmbient, ComputeVertexColoursDiffuse, ComputeVertexColoursSpecular}},
        {"software", {ComputeVertexShadesSoftware, ComputeVertexShadesSoftware, ComputeVertexShadesSoftware}},
    };
    // Sorted or not, every face drawn or back faces culled, inside the view or crossing its
    // left edge.
    struct Place {
        bool sorted;
        u32 draw_mode;
        f32 x;
    };
    std::vector<Place> places;
    for (bool sorted : {false, true})
        for (u32 drawMode : {0u, 1u})
            for (f32 x : {0.0f, -5.5f}) places.push_back({sorted, drawMode, x});
    for (const Lighting& d : devices) {
        for (int k = 0; k < 3; ++k) device->m_lighting_functions[k] = d.functions[k];
        // Modes 0 and 1 (no lights: ambient only); the software workspace takes no
        // specular batches.
        for (int mode : {0, 1}) {
            const std::string tag = std::string(d.name) + " mode " + std::to_string(mode);
            const KVR_Colour redColour(1.0f, 0.0f, 0.0f), greenColour(0.0f, 1.0f, 0.0f);
            KVR_LightingMaterial* red =
                Material(("red " + tag).c_str(), mode, redColour, redColour, KVR_Colour::Black, 1.0f);
            KVR_LightingMaterial* green =
                Material(("green " + tag).c_str(), mode, greenColour, greenColour, KVR_Colour::Black, 1.0f);
            KVR_Mesh* before = Mesh({{{3, 4, 5}}}, red, "red");
            KVR_Mesh* reference = Mesh({{{3, 4, 5}}}, green, "reference");
            for (const Place& p : places) {
                SCOPED_TRACE(testing::Message()
                             << tag << (p.sorted ? ", sorted" : "") << ", draw mode " << p.draw_mode << ", x " << p.x);
                device->m_depth_sort = p.sorted;
                const std::vector<u32> reds = Colours(before, p.draw_mode, p.x);
                const std::vector<u32> greens = Colours(reference, p.draw_mode, p.x);
                ASSERT_FALSE(reds.empty());
                ASSERT_FALSE(greens.empty());
                ASSERT_NE(reds[0], greens[0]);
                for (const Edit& e : edits) {
                    SCOPED_TRACE(e.name);
                    KVR_Mesh* m = Mesh(e.faces, green, "edited");
                    e.edit(m);
                    Messages().Clear();
                    Colours(before, p.draw_mode, p.x);
                    const std::vector<u32> colours = Colours(m, p.draw_mode, p.x);
                    EXPECT_EQ(colours.size(), e.triangles * greens.size());
                    for (u32 c : colours) EXPECT_EQ(c, greens[0]) << std::hex << c;
                    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
                }
            }
        }
    }
}

}  // namespace
