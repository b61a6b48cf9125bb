// The vertex lighting functions: a lit triangle's packed colours for each lighting mode
// and light kind, alpha from the opacity and the vertex callback, clamping.
#include <cmath>
#include <cstring>
#include <functional>

#include "DrawingSupport.h"

using namespace drawing_test;

namespace {

// Tests that drive the lighting functions directly, without drawing, and read the results out of
// the workspace. Each builds a small mesh whose group 0 has a material, sets the engine's lights
// or ambient colour and the device's opacity as needed, runs a lighting function and compares the
// words it leaves in m_vertex_colours, laid out as alpha, red, green, blue. The workspace must
// hold the mesh's marked faces before the call. The empty callback here turns on the per-vertex
// alpha path while leaving the factors a test has stored.
void IgnoreAlphas(KVR_Mesh*, f32*, std::uintptr_t) {}

class VertexLightingTest : public DrawTest {
protected:
    // The triangle (0, 0, 0), (1, 0, 0), (0, 1, 0): normals (0, 0, 1), lit by light
    // travelling along +z. Faces marked, the material applied to the workspace.
    KVR_Mesh* Triangle(KVR_LightingMaterial* material)
    {
        KVR_Mesh* m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}});
        m->m_groups[0].m_material = material;
        Prepare(m);
        // The group's own material pointer picks the mode in Light, but the workspace needs the
        // material applied as well, so both are set from the same argument.
        workspace->SetLightingMaterial(material);
        return m;
    }

    // Calls the function the device keeps for the material's mode, the way to test the table along
    // with the functions. Group 0 must already have a material, so Triangle comes first.
    void Light(KVR_Mesh* m)
    {
        const int mode = m->m_groups[0].m_material->m_mode;
        device->m_lighting_functions[mode](&m->m_groups[0], m);
    }
};

TEST_F(VertexLightingTest, EachLightKindGivesItsPackedColours)
{
    auto* sun = new KVR_Directional_Light(db, nullptr, "sun");  // row 2 (0, 0, 1)
    auto* bulb = new KVR_Point_Light(db, nullptr, "bulb");
    // The lit vertices lie 5 to about 5.1 from the bulb, well inside this radius, so the falloff
    // takes nothing from the expected values.
    bulb->m_inner_radius = 10.0f;
    bulb->m_falloff = 10.0f;
    auto* spot = new KVR_Spot_Light(db, nullptr, "spot");
    const KVR_Colour warm(1.0f, 0.5f, 0.25f);

    struct Case {
        const char* name;
        int mode;
        KVR_Light* light;
        KVR_Colour colour;
        // Where the light stands. At z = -5 its light travels along +z, the same way as the
        // normals, and this counts as facing: the cosine at vertex 0 is 1, not -1.
        Matrix34 world;
        KVR_Colour ambient;  // the engine's
        u32 diffuse0;        // colour word of vertex 0
        // The light's colour times the material's specular: for the directional case green is 0.5
        // * 0.5 = 0.25, and 63.75 rounds to 0x40. The top byte stays 0.
        u32 specular0;       // specular word of vertex 0 (mode 2)
        // Follows the mode, not the highlight: the point light in mode 2 expects it on although
        // its specular word is 0.
        bool specularOn;
    };
    const Case cases[] = {
        // ambient + light, clamped: (1.1, 0.6, 0.35)
        {"directional diffuse", 1, sun, warm, g_matrix34_identity, KVR_Colour(0.1f, 0.1f, 0.1f), 0xFFFF9959u, 0, false},
        // light 5 behind vertex 0: cosine 1 over the distance 5, no fade
        {"point diffuse", 1, bulb, KVR_Colour::White, Translation(0, 0, -5), KVR_Colour::Black, 0xFF333333u, 0, false},
        // the highlight along the viewing direction is whole, in the material's specular
        {"directional specular", 2, sun, warm, g_matrix34_identity, KVR_Colour::Black, 0xFFFF8040u, 0x00004000u, true},
        // a point light's cosine only, and no highlight
        {"point specular", 2, bulb, KVR_Colour::White, Translation(0, 0, -5), KVR_Colour::Black, 0xFFFFFFFFu, 0, true},
        {"spot", 1, spot, KVR_Colour::White, Translation(0, 0, -5), KVR_Colour::Black, 0xFF000000u, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lights of the case before would otherwise add to this one's sum.
        engine->ClearLights();
        engine->m_ambient_colour = c.ambient;
        device->m_opacity = 1.0f;
        KVR_Mesh* m = Triangle(
            Material(c.name, c.mode, KVR_Colour::Black, KVR_Colour::White, KVR_Colour(0.0f, 0.5f, 0.0f), 8.0f));
        engine->AddLight(c.light, &c.colour, &c.world);
        // Forgets the calls recorded so far, so that the count of SetSpecularEnable below covers
        // the lighting function alone.
        device->Clear();
        Light(m);
        EXPECT_EQ(workspace->m_vertex_colours[0], c.diffuse0) << std::hex << workspace->m_vertex_colours[0];
        if (c.mode == 2) {
            EXPECT_EQ(workspace->m_vertex_speculars[0], c.specular0) << std::hex << workspace->m_vertex_speculars[0];
        }
        // An assertion that stops the test, since the next line takes element 0 of the recorded
        // calls.
        ASSERT_EQ(device->Count("SetSpecularEnable"), 1u);
        EXPECT_EQ(device->Calls("SetSpecularEnable")[0]->ints[0], c.specularOn ? 1 : 0);
        // The queued colour became the light's.
        if (c.light != spot) {
            EXPECT_EQ(c.light->m_colour, c.colour);
        }
    }
}

TEST_F(VertexLightingTest, LightsAreMovedIntoTheMeshAndOnlyThoseReachingItTakeTheirColour)
{
    auto* near = new KVR_Point_Light(db, nullptr, "near");
    near->m_inner_radius = 1.0f;
    auto* far = new KVR_Point_Light(db, nullptr, "far");
    // Both lights reach 1 unit. In the mesh's space the near one is 0.5 from vertex 0 and the far
    // one about 200 from the whole triangle.
    far->m_inner_radius = 1.0f;
    far->m_colour = KVR_Colour::Red;
    KVR_Mesh* m = Triangle(Material("lit", 1, KVR_Colour::Black, KVR_Colour::White, KVR_Colour::White, 2));
    // The mesh sits at x = 100 in the world.
    g_world_matrix = Translation(100, 0, 0);
    const KVR_Colour grey(0.25f, 0.25f, 0.25f);
    const Matrix34 nearWorld = Translation(100, 0, -0.5f), farWorld = Translation(300, 0, 0);
    engine->AddLight(near, &grey, &nearWorld);
    engine->AddLight(far, &KVR_Colour::Green, &farWorld);
    device->m_opacity = 1.0f;
    Light(m);
    EXPECT_EQ(near->m_model_matrix.GetTranslation(), Vector3(0, 0, -0.5f));
    // World x 300 less the mesh's 100. The light is moved into the mesh's space even though it
    // turns out not to reach it.
    EXPECT_EQ(far->m_model_matrix.GetTranslation(), Vector3(200, 0, 0));
    EXPECT_EQ(near->m_colour, grey);
    // Still the red set above: the green queued with a light out of reach is not copied into it.
    EXPECT_EQ(far->m_colour, KVR_Colour::Red);
    // Vertex 0 is 0.5 in front of the near light: cosine 1 over 0.5, times 0.25.
    EXPECT_EQ(workspace->m_vertex_colours[0], 0xFF808080u);
}

TEST_F(VertexLightingTest, AlphaComesFromTheOpacityOrTheVertexCallback)
{
    struct Case {
        const char* name;
        f32 opacity;
        bool callback;
        f32 factor;
        u32 alpha;
    };
    // Without a callback 0.5 * 255 = 127.5 rounds up to 0x80; with one, the same 127.5 times
    // factor 1 is cut to 0x7F.
    const Case cases[] = {
        {"half opacity rounds", 0.5f, false, 0.0f, 0x80},
        {"factor 1 truncates", 0.5f, true, 1.0f, 0x7F},
        {"factor 0", 1.0f, true, 0.0f, 0x00},
        {"factor beyond 1 is held", 1.0f, true, 4.0f, 0xFF},
        {"negative factor", 1.0f, true, -2.0f, 0x00},
        {"NaN factor", 1.0f, true, std::nanf(""), 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVR_Mesh* m =
            Triangle(Material(c.name, 0, KVR_Colour::Black, KVR_Colour(0.25f, 0.5f, 1.0f), KVR_Colour::White, 2.0f));
        device->m_opacity = c.opacity;
        engine->m_vertex_callback = c.callback ? IgnoreAlphas : nullptr;
        // The first case stores factor 0 yet expects 0x80, which shows that the factors are not
        // read while no callback is set.
        for (u32 v = 0; v < 3; ++v) workspace->m_vertex_alpha[v] = c.factor;
        Light(m);
        // The colour bytes are the same in each case, 0.25, 0.5 and 1 giving 40, 80 and FF: alpha
        // is not multiplied into them.
        for (u32 v = 0; v < 3; ++v) EXPECT_EQ(workspace->m_vertex_colours[v], (c.alpha << 24) | 0x4080FFu) << v;
    }
    engine->m_vertex_callback = nullptr;
}

TEST_F(VertexLightingTest, SumsAreClampedAndNotANumberBecomesZero)
{
    const f32 nan = std::nanf("");
    struct Case {
        KVR_Colour ambient;
        u32 word;
    };
    const Case cases[] = {
        {KVR_Colour(1.2f, -0.1f, 0.5f), 0x00FF0080u},
        {KVR_Colour(nan, 0.5f, nan), 0x00008000u},
    };
    for (const Case& c : cases) {
        KVR_Mesh* m = Triangle(Material("clamp", 2, c.ambient, KVR_Colour::White, KVR_Colour::White, 2.0f));
        // Opacity 0 makes the alpha byte 00, so the expected words show the colour channels alone.
        device->m_opacity = 0.0f;
        Light(m);
        EXPECT_EQ(workspace->m_vertex_colours[0], c.word) << std::hex << workspace->m_vertex_colours[0];
        const KVR_Colour& sum = workspace->m_diffuse_sums[0];
        // A NaN fails both comparisons, so this also proves that the stored sum, not just the
        // packed word, was cleaned of it.
        EXPECT_TRUE(sum.r >= 0.0f && sum.r <= 1.0f && sum.g >= 0.0f && sum.g <= 1.0f && sum.b >= 0.0f && sum.b <= 1.0f);
        EXPECT_EQ(sum.m_palette_index, KVR_PALETTE_INDEX_UNSET);
    }
}

TEST_F(VertexLightingTest, OnlyVerticesOfVisibleFacesAreLit)
{
    // Two faces; only the first is visible, so vertex 3 keeps what it had.
    KVR_Mesh* m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{{0, 1, 2}, {1, 3, 2}}});
    KVR_LightingMaterial* material = Material("flat", 0, KVR_Colour::Black, KVR_Colour::Red, KVR_Colour::White, 2);
    m->m_groups[0].m_material = material;
    workspace->Reserve(m->m_face_count, m->m_vertex_count);
    // Marked by hand instead of through Prepare, so that face 1 stays unmarked. Vertices 1 and 2
    // belong to both faces and are lit through the first; vertex 3 belongs to face 1 alone.
    workspace->m_face_visible[0] = 1;
    for (u32 v : {0u, 1u, 2u}) workspace->m_use_counts[v] = 1;
    workspace->SetLightingMaterial(material);
    // A recognisable word in each vertex, so that an untouched one can be told from one lit black.
    for (u32 v = 0; v < 4; ++v) workspace->m_vertex_colours[v] = 0x12345678u;
    device->m_opacity = 1.0f;
    ComputeVertexColoursAmbient(&m->m_groups[0], m);
    EXPECT_EQ(workspace->m_vertex_colours[0], 0xFFFF0000u);
    EXPECT_EQ(workspace->m_vertex_colours[3], 0x12345678u);
}

TEST_F(VertexLightingTest, SoftwareShadesAreThePaletteIndexOfTheMaterialColour)
{
    // A palette that is black but for two entries.
    engine->m_palette = new KVR_Colour[256];
    engine->m_palette[7].Set(1.0f, 0.5f, 0.0f);
    engine->m_palette[9].Set(1.0f, 0.75f, 0.25f);
    engine->m_ambient_colour = KVR_Colour(0.0f, 0.25f, 0.25f);
    struct Case {
        int mode;
        u32 index;
    };
    // Mode 0 ignores the engine's ambient colour; the others add it.
    const Case cases[] = {{0, 7}, {1, 9}, {2, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        KVR_Mesh* m = Triangle(
            Material("shade", c.mode, KVR_Colour::Black, KVR_Colour(1.0f, 0.5f, 0.0f), KVR_Colour::White, 2.0f));
        ComputeVertexShadesSoftware(&m->m_groups[0], m);
        // On this path the colour slot holds a bare palette index, with no alpha or packed
        // channels.
        for (u32 v = 0; v < 3; ++v) EXPECT_EQ(workspace->m_vertex_colours[v], c.index) << v;
    }
}

}  // namespace
