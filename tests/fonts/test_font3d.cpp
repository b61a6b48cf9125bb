// The 3D font over a glyph file written by the tests: the glyph table and its materials,
// the measures, the centred layout with the nodes it draws, and the empty font.
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Font3DSupport.h"

using namespace fonts_test;

namespace {

constexpr f32 kScale = kGlyphFileScale;

void ExpectNear(const Vector3& a, const Vector3& b) { kvr_test::ExpectNear(a, b, 1e-3f); }

TEST_F(Font3DLoadedTest, GlyphsAreTheNodesNamedByCodeRecentredWithTheFontMaterials)
{
    EXPECT_STREQ(font->m_glyphs['A']->m_name, "65");
    EXPECT_NE(font->GetGlyphMesh('A'), nullptr);
    EXPECT_STREQ(font->m_glyphs['B']->m_name, "66");
    EXPECT_EQ(font->GetGlyphMesh('B'), nullptr);  // a plain node is no glyph mesh
    EXPECT_EQ(font->m_glyphs['Z'], nullptr);
    // The node "255" is no glyph: code 255 has none.
    EXPECT_EQ(font->m_glyphs[255], nullptr);
    EXPECT_EQ(font->GetGlyphMesh(static_cast<char>(0xFF)), nullptr);

    // Left edge at x = 0, y lowered by 70, the file's local matrix replaced.
    const KVR_Mesh* a = font->GetGlyphMesh('A');
    EXPECT_NEAR(a->m_box_min.x, 0.0f, 1e-4f);
    EXPECT_NEAR(a->m_box_max.x, 20.0f * kScale, 1e-4f);
    EXPECT_NEAR(a->m_box_min.y, 100.0f * kScale - 70.0f, 1e-4f);
    EXPECT_EQ(a->GetLocalMatrix().GetTranslation(), Vector3(0.0f, 0.0f, 0.0f));

    KVR_LightingMaterial* lm = font->m_lighting_material;
    ASSERT_NE(lm, nullptr);
    EXPECT_STREQ(lm->m_name, "team_font3d");
    EXPECT_EQ(lm->m_database, font->m_database);
    EXPECT_EQ(lm->m_mode, KVR_LIGHTING_DIFFUSE);
    EXPECT_EQ(lm->m_ambient, KVR_Colour::Black);
    EXPECT_EQ(lm->m_diffuse, KVR_Colour::White);
    EXPECT_EQ(lm->m_specular, KVR_Colour::White);
    EXPECT_EQ(lm->m_power, 50.0f);
    EXPECT_TRUE(lm->m_team);
    KVR_TextureMaterial* tm = font->m_texture_material;
    ASSERT_NE(tm, nullptr);
    EXPECT_STREQ(tm->m_name, "font3d");
    EXPECT_EQ(tm->m_database, font->m_database);
    EXPECT_EQ(tm->m_fill_mode, KVR_FILL_SOLID);
    EXPECT_EQ(tm->m_opacity, 1.0f);
    EXPECT_EQ(tm->m_texture_filter, KVR_FILTER_LINEAR);
    EXPECT_EQ(tm->m_mip_filter, KVR_MIPFILTER_LINEAR);
    EXPECT_EQ(tm->m_src_blend, KVR_BLEND_SRCALPHA);
    EXPECT_EQ(tm->m_dst_blend, KVR_BLEND_INVSRCALPHA);
    EXPECT_EQ(tm->m_alpha_test, 0u);

    // Every mesh of the file, glyph or not, wears the font's materials.
    int meshes = 0;
    for (KVR_DatabaseElement* e : font->m_database->m_lists[KVR_LIST_NODES]) {
        KVR_Mesh* m = dynamic_cast<KVR_Mesh*>(e);
        if (!m) continue;
        ++meshes;
        SCOPED_TRACE(m->m_name);
        EXPECT_EQ(m->m_texture_material, tm);
        EXPECT_EQ(m->m_groups[0].m_material, lm);
    }
    EXPECT_EQ(meshes, 8);
    EXPECT_NEAR(font->m_letter_spacing, kTWidth * kScale / 3.0f, 1e-5f);
}

TEST_F(Font3DLoadedTest, MeasuresComeFromTheGlyphBoxesAndFollowTheInstanceScale)
{
    struct Case {
        char c;
        f32 w, h, d;  // as written
    };
    const Case cases[] = {
        {'A', 20.0f, 25.0f, 4.0f},
        {' ', kTWidth, kParenHeight, 2.0f},  // measured as 'T' and '('
        {'(', 6.0f, kParenHeight, 3.0f},
        {'Z', 0.0f, 0.0f, 0.0f},  // no node
        {'B', 0.0f, 0.0f, 0.0f},  // not a mesh
        {static_cast<char>(0xFF), 0.0f, 0.0f, 0.0f},
    };
    for (int scaled = 0; scaled < 2; ++scaled) {
        engine->m_instance_scaled = scaled != 0;
        engine->m_instance_scale = Vector3(2.0f, 3.0f, 4.0f);
        const Vector3 k = scaled ? Vector3(2.0f, 3.0f, 4.0f) : Vector3(1.0f, 1.0f, 1.0f);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "code " << static_cast<int>(static_cast<unsigned char>(c.c)) << (scaled ? " scaled" : ""));
            EXPECT_NEAR(font->GetGlyphWidth(c.c), c.w * kScale * k.x, 1e-4f);
            EXPECT_NEAR(font->GetGlyphHeight(c.c), c.h * kScale * k.y, 1e-4f);
            EXPECT_NEAR(font->GetGlyphDepth(c.c), c.d * kScale * k.z, 1e-4f);
        }
    }
    engine->m_instance_scaled = false;

    const f32 s = font->m_letter_spacing;
    const KVR_Font3DMeasure line = font->GetLineWidth("AZ T\nAAAA");
    EXPECT_NEAR(line.width, 20.0f * kScale + 2.0f * kTWidth * kScale + 4.0f * s, 1e-4f);
    EXPECT_EQ(line.count, 4);
    const KVR_Font3DMeasure extent = font->GetTextExtent("AZ T\nAAAA\n");
    EXPECT_NEAR(extent.width, 4.0f * (20.0f * kScale + s), 1e-4f);
    EXPECT_EQ(extent.count, 3);
}

TEST_F(Font3DLoadedTest, LinesAreCentredOnThePlacementAndEachGlyphDrawnThere)
{
    // Placement turned a quarter about z and set in front of the camera: the text runs
    // along the placement's first row and its lines step down its second.
    Matrix34 placement = g_matrix34_identity;
    placement.SetRow(0, Vector3(0.0f, 1.0f, 0.0f));
    placement.SetRow(1, Vector3(-1.0f, 0.0f, 0.0f));
    placement.SetTranslation(3.0f, -4.0f, 400.0f);
    const KVR_Colour colour(0.25f, 0.5f, 1.0f);

    const f32 s = font->m_letter_spacing;
    const f32 a = 20.0f * kScale, t = kTWidth * kScale;
    const f32 lh = kParenHeight * kScale + s;
    // "A Z": A, a space as wide as T, Z without a glyph; "TTTT" is the wider line.
    const f32 first = a + s + t + s + s;
    const f32 w = 4.0f * (t + s);
    const f32 result = font->Print(placement, colour, KVR_FONT3D_DRAW, "%s", "A Z\nTTTT");
    EXPECT_NEAR(result, w, 1e-4f);
    ExpectNear(font->m_last_extent, Vector3(w, lh + 0.5f * lh, 0.0f));

    auto at = [&](f32 localX, f32 y) {
        return placement.GetTranslation() + Vector3(0.0f, 1.0f, 0.0f) * localX + Vector3(-1.0f, 0.0f, 0.0f) * y;
    };
    const f32 offset = (w - first) * 0.5f;
    const std::vector<DrawnGlyph> expected = {
        {"65", at(offset - w * 0.5f, 0.5f * lh)},
        {"32", at(a + s + offset - w * 0.5f, 0.5f * lh)},  // the space's own glyph
        {"84", at(-w * 0.5f, -0.5f * lh)},
        {"84", at(t + s - w * 0.5f, -0.5f * lh)},
        {"84", at(2.0f * (t + s) - w * 0.5f, -0.5f * lh)},
        {"84", at(3.0f * (t + s) - w * 0.5f, -0.5f * lh)},
    };
    ASSERT_EQ(Drawn().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Drawn()[i].name, expected[i].name);
        ExpectNear(Drawn()[i].at, expected[i].at);
    }
    // The colour reaches the team colour, the font's material and the flat colour.
    EXPECT_EQ(font->m_lighting_material->m_diffuse, colour);
    EXPECT_EQ(engine->m_team_colour, colour);
    EXPECT_EQ(g_flat_colour, colour.GetPaletteIndex());
    EXPECT_EQ(device->m_texture_material, font->m_texture_material);

    // Layout only: the same width and extent, nothing drawn.
    Drawn().clear();
    EXPECT_NEAR(font->DrawCentred(placement, colour, KVR_FONT3D_LAYOUT, "A Z\nTTTT"), w, 1e-4f);
    EXPECT_TRUE(Drawn().empty());
    // A single line sits on the placement's origin.
    font->DrawCentred(placement, colour, KVR_FONT3D_DRAW, "A");
    ASSERT_EQ(Drawn().size(), 1u);
    ExpectNear(Drawn()[0].at, at(-(a + s) * 0.5f, 0.0f));
    EXPECT_TRUE(Messages().errors.empty());
}

// Keeps what each SpawnFromTree was asked.
class SpyChunks : public KVR_ChunkManager {
public:
    struct Spawn {
        std::string node;
        KVR_Colour colour;
        float fraction;
        int budget;
        Vector3 at;
        bool effects;
    };
    std::vector<Spawn> m_spawns;

    int SpawnFromTree(const KVR_Colour& teamColour, KVR_Node* node, float fraction, int faceBudget,
                      const Matrix34& placement, bool effects) override
    {
        m_spawns.push_back({node->m_name, teamColour, fraction, faceBudget, placement.GetTranslation(), effects});
        return 0;
    }
};

TEST_F(Font3DLoadedTest, ShatterModeHandsEachGlyphMeshToTheChunksWhereItWouldBeDrawn)
{
    Matrix34 placement = g_matrix34_identity;
    placement.SetTranslation(3.0f, -4.0f, 400.0f);
    const KVR_Colour colour(0.25f, 0.5f, 1.0f);
    const char* text = "A ZB\nT";
    font->Print(placement, colour, KVR_FONT3D_DRAW, "%s", text);
    const std::vector<DrawnGlyph> drawn = Drawn();
    ASSERT_EQ(drawn.size(), 3u);  // A, the space's glyph and T; Z and B have no glyph mesh

    delete engine->m_chunk_manager;
    auto* spy = new SpyChunks;
    engine->m_chunk_manager = spy;
    Drawn().clear();
    const f32 w = font->Print(placement, colour, KVR_FONT3D_SHATTER, "%s", text);
    EXPECT_GT(w, 0.0f);
    EXPECT_TRUE(Drawn().empty());
    ASSERT_EQ(spy->m_spawns.size(), drawn.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
        SCOPED_TRACE(i);
        const SpyChunks::Spawn& s = spy->m_spawns[i];
        EXPECT_EQ(s.node, drawn[i].name);
        ExpectNear(s.at, drawn[i].at);
        EXPECT_EQ(s.colour, colour);
        EXPECT_EQ(s.fraction, 1.0f);
        EXPECT_EQ(s.budget, 2);  // every face of the glyph
        EXPECT_FALSE(s.effects);
    }
    // Layout only hands nothing over.
    spy->m_spawns.clear();
    font->Print(placement, colour, KVR_FONT3D_LAYOUT, "%s", text);
    EXPECT_TRUE(spy->m_spawns.empty());
}

TEST_F(Font3DTest, AGlyphFaceOfNoAreaIsTheFilesToSayNotAnAssertionWhenDrawn)
{
    // 'A' as a quad and a third face that repeats a corner; 'T' as a proper quad.
    KVR_Database* source = new KVR_Database("flat-source");  // the engine deletes it
    KVR_Node* root = new KVR_Node(source, nullptr, "root", false);
    for (const char* name : {"65", "84"}) {
        const bool flat = std::string(name) == "65";
        KVR_Mesh* m = new KVR_Mesh(source, root, name);
        ASSERT_EQ(m->Allocate(1, 4, 1), 0);
        m->m_positions[0] = Vector3(5.0f, 100.0f, 0.0f);
        m->m_positions[1] = Vector3(25.0f, 100.0f, 0.0f);
        m->m_positions[2] = Vector3(25.0f, 125.0f, 0.0f);
        m->m_positions[3] = Vector3(5.0f, 125.0f, 0.0f);
        m->m_groups[0].AllocateFaces(flat ? 3 : 2);
        const u16 faces[3][3] = {{0, 1, 2}, {0, 2, 3}, {1, 1, 3}};
        for (u32 f = 0; f < m->m_groups[0].m_face_count; ++f) {
            for (int k = 0; k < 3; ++k) {
                m->m_groups[0].m_faces[f].vertex[k] = faces[f][k];
                m->m_groups[0].m_faces[f].uv[k] = 0;
            }
        }
        ASSERT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
    }
    std::filesystem::create_directories("VXO");
    KVR_BinaryFileStream out;
    ASSERT_EQ(out.OpenWrite("VXO/flat.VXO"), 0);
    ASSERT_EQ(out.WriteDatabase(source, root), 0);
    out.Close();

    // Reading says so once, naming the glyph and the face, through the read, the load
    // scale and the recentring that follow it.
    Messages().Clear();
    KVR_Font3D font("flat", nullptr);
    ASSERT_NE(font.m_database, nullptr);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    ASSERT_EQ(Messages().warnings.size(), 1u) << ::testing::PrintToString(Messages().warnings);
    EXPECT_EQ(Messages().warnings[0],
              "Mesh '65': 1 faces have no area and so no centre to sort them by (face 2: vertices 1, 1, 3)");

    // Drawing it where the depth sorter takes every face reports nothing, frame after frame.
    Messages().Clear();
    device->m_depth_sort = true;
    Matrix34 placement = g_matrix34_identity;
    placement.SetTranslation(0.0f, 0.0f, 400.0f);
    for (int frame = 0; frame < 3; ++frame) {
        font.Print(placement, KVR_Colour::White, KVR_FONT3D_DRAW, "%s", "ATA");
        device->m_zsort->Flush();
    }
    EXPECT_EQ(Drawn().size(), 9u);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    for (const std::string& w : Messages().warnings) EXPECT_EQ(w.find("Mesh '"), std::string::npos) << w;
}

TEST_F(Font3DTest, AFontWhoseFileCannotBeReadStaysEmptyAndDrawsNothing)
{
    KVR_Font3D font("nosuchglyphs", nullptr);
    EXPECT_EQ(font.m_database, nullptr);
    EXPECT_EQ(font.m_lighting_material, nullptr);
    EXPECT_EQ(font.m_texture_material, nullptr);
    EXPECT_EQ(font.m_letter_spacing, 0.0f);
    for (KVR_Node* glyph : font.m_glyphs) EXPECT_EQ(glyph, nullptr);

    Messages().Clear();
    device->Forget();
    for (int mode : {KVR_FONT3D_DRAW, KVR_FONT3D_SHATTER, KVR_FONT3D_LAYOUT}) {
        EXPECT_EQ(font.Print(g_matrix34_identity, KVR_Colour::Red, mode, "AT"), 0.0f);
    }
    EXPECT_TRUE(AssertionReported());
    EXPECT_TRUE(Drawn().empty());
    EXPECT_TRUE(device->m_calls.empty());
    EXPECT_EQ(font.GetGlyphWidth('A'), 0.0f);
    EXPECT_EQ(font.GetTextExtent("AT\nA").count, 2);
}

}  // namespace
