// Materials, texture names and lights as the exporter converts them.
#include <map>

#include "ExporterSupport.h"

namespace kvr_export_test {
namespace {

// Everything a test adds hangs under root, the selected node, so a single Export() converts the
// whole test scene. Mesh() builds the input and MaterialOf() looks at what the reader got back
// from the written file.
class MaterialTest : public ExportTest {
protected:
    int root = -1;
    void SetUp() override
    {
        ExportTest::SetUp();
        root = scene().AddNull("root");
        scene().Select(root);
    }
    // Adds a mesh of one quad under root. A material of -1 stands for none, as PictureNames uses
    // it, and textures holds indices from AddTexture. The returned node index lets a test put more
    // quads into the same mesh.
    int Mesh(const char* name, int material, const std::vector<int>& textures = {})
    {
        const int m = scene().AddMesh(name, root);
        AddQuad(scene(), m, material, textures);
        return m;
    }
    // Takes the result of FindMesh unchecked: a missing mesh or one without groups gives null. It
    // looks at the first group alone, so it suits meshes of one material; 'hull' below has two and
    // is walked group by group.
    static const KVR_LightingMaterial* MaterialOf(const KVR_Mesh* m)
    {
        return m && m->m_group_count > 0 ? m->m_groups[0].m_material.get() : nullptr;
    }
    // Counts status messages whose whole text is equal to this one, so a message that merely
    // contains it is not counted.
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const saa::StatusMessage& m : saa::CurrentScene().status) n += m.text == text;
        return n;
    }
};

TEST_F(MaterialTest, NamesAreCutAndSharedAcrossMeshes)
{
    // The last field selects the lighting mode checked below: 4 comes back as specular, 1 as
    // ambient and 7 as diffuse.
    saa::Material paint1{"paint.1", {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}, 12.0f, 4};
    saa::Material paint2 = paint1;
    paint2.name = "paint.2";
    // Both names lose their part from the dot on and become 'paint', so meshes a and b must end up
    // with one material, converted and reported once.
    Mesh("a", scene().AddMaterial(paint1));
    Mesh("b", scene().AddMaterial(paint2));
    // Here the front goes as well: 'hull-' and '.2' are dropped and 'steel' is left.
    Mesh("c", scene().AddMaterial({"hull-steel.2", {}, {}, {}, 0.0f, 1}));
    Mesh("d", scene().AddMaterial({"default", {}, {}, {}, 0.0f, 4}));
    Mesh("e", scene().AddMaterial({".hidden", {}, {}, {}, 0.0f, 7}));
    ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Count("Converted material: 'paint'"), 1);
    EXPECT_EQ(Count("Converted material: 'steel'"), 1);
    EXPECT_EQ(Count("Converted material: 'default'"), 0);
    EXPECT_TRUE(Warned("Material name '.hidden' cuts to nothing - keeping it whole."));

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    const KVR_LightingMaterial* paint = MaterialOf(FindMesh(db, "a"));
    ASSERT_NE(paint, nullptr);
    // Comparing pointers shows that the two meshes share one object; two equal copies would fail
    // here.
    EXPECT_EQ(MaterialOf(FindMesh(db, "b")), paint);
    EXPECT_STREQ(paint->m_name, "paint");
    EXPECT_EQ(paint->m_mode, KVR_LIGHTING_SPECULAR);
    // A different component is read from each colour, so swapped colours or shifted components
    // would give a wrong number.
    EXPECT_FLOAT_EQ(paint->m_ambient.g, 0.2f);
    EXPECT_FLOAT_EQ(paint->m_diffuse.b, 0.6f);
    EXPECT_FLOAT_EQ(paint->m_specular.r, 0.7f);
    EXPECT_FLOAT_EQ(paint->m_power, 12.0f);
    ASSERT_NE(MaterialOf(FindMesh(db, "c")), nullptr);
    EXPECT_STREQ(MaterialOf(FindMesh(db, "c"))->m_name, "steel");
    EXPECT_EQ(MaterialOf(FindMesh(db, "c"))->m_mode, KVR_LIGHTING_AMBIENT);
    // The name 'default' stands for the reader's own default material, which is why no conversion
    // was reported for it above.
    EXPECT_EQ(MaterialOf(FindMesh(db, "d")), reader->GetDefaultLightingMaterial());
    ASSERT_NE(MaterialOf(FindMesh(db, "e")), nullptr);
    EXPECT_STREQ(MaterialOf(FindMesh(db, "e"))->m_name, ".hidden");
    EXPECT_EQ(MaterialOf(FindMesh(db, "e"))->m_mode, KVR_LIGHTING_DIFFUSE);
}

TEST_F(MaterialTest, MaterialsWithoutANameKeepTheirColour)
{
    // The reader drops a material without a name; each gets one, made from its first mesh,
    // and one warning, however many polygons use it.
    saa::Material red{"", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 0.0f, 3};
    saa::Material green = red;
    green.diffuse = {0, 1, 0};
    const int r = scene().AddMaterial(red);
    const int g = scene().AddMaterial(green);
    const int hull = Mesh("hull", r);
    // With the quad from Mesh() the hull has 26 red and 25 green quads, interleaved, so a warning
    // given per polygon or per change of material would show up in the counts.
    for (int i = 0; i < 50; ++i) AddQuad(scene(), hull, i % 2 ? g : r);
    // Red already got its name from the hull, so this mesh must reuse 'hull_material' and not
    // cause a 'fin_material'.
    Mesh("fin", r);
    // A name that cuts to nothing is kept whole, also said once.
    const int dots = scene().AddMaterial({".5", {}, {0, 0, 1}, {}, 0.0f, 3});
    const int keel = Mesh("keel", dots);
    AddQuad(scene(), keel, dots);
    // A name made for one is never that of another.
    scene().AddMaterial({"hull_material"});
    ASSERT_EQ(Export(), 0) << ::testing::PrintToString(Errors());
    EXPECT_EQ(Occurrences(debugOutput, "A material without a name is exported as 'hull_material'."), 1) << debugOutput;
    EXPECT_EQ(Occurrences(debugOutput, "A material without a name is exported as 'hull_material_2'."), 1);
    // The shared beginning of both warnings occurs twice in total, which rules out a third one for
    // the fin.
    EXPECT_EQ(Occurrences(debugOutput, "A material without a name"), 2);
    EXPECT_EQ(Occurrences(debugOutput, "Material name '.5' cuts to nothing - keeping it whole."), 1);

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    const KVR_Mesh* h = FindMesh(db, "hull");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->m_group_count, 2);
    // Keyed by name, so the checks do not depend on the order of the two groups.
    std::map<std::string, KVR_Colour> colours;
    for (i32 i = 0; i < h->m_group_count; ++i)
        colours[h->m_groups[i].m_material->m_name] = h->m_groups[i].m_material->m_diffuse;
    ASSERT_EQ(colours.count("hull_material"), 1u);
    ASSERT_EQ(colours.count("hull_material_2"), 1u);
    EXPECT_FLOAT_EQ(colours["hull_material"].r, 1.0f);
    EXPECT_FLOAT_EQ(colours["hull_material_2"].g, 1.0f);
    EXPECT_FLOAT_EQ(colours["hull_material_2"].r, 0.0f);
    ASSERT_NE(MaterialOf(FindMesh(db, "fin")), nullptr);
    EXPECT_STREQ(MaterialOf(FindMesh(db, "fin"))->m_name, "hull_material");
    EXPECT_STREQ(MaterialOf(FindMesh(db, "keel"))->m_name, ".5");
}

TEST_F(MaterialTest, PictureNames)
{
    // Folders go, with either kind of slash, then the last extension, then the rest from the first
    // '00' on: 'stone_0001' gives 'stone_' and 'w00d' gives 'w'. The single 2 in 'hull.v2' stays,
    // and a leading dot does not start an extension.
    const std::pair<const char*, const char*> cases[] = {{"maps/hull00.pic", "hull"},
                                                         {"maps/metal.pic", "metal"},
                                                         {"duckCM.tga", "duckCM"},
                                                         {"textures\\hull.v2.png", "hull.v2"},
                                                         {".hidden", ".hidden"},
                                                         {"wood00", "wood"},
                                                         {"w00d", "w"},
                                                         {"a/b/c/stone_0001.tga", "stone_"}};
    int i = 0;
    for (const auto& [picture, expected] : cases) {
        const std::string name = "mesh" + std::to_string(i++);
        Mesh(name.c_str(), -1, {scene().AddTexture({picture})});
    }
    ASSERT_EQ(Export(), 0);
    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    // The second loop rebuilds the same mesh names from the counter, so it must start at 0 again
    // and walk the cases in the same order.
    i = 0;
    for (const auto& [picture, expected] : cases) {
        SCOPED_TRACE(picture);
        const std::string name = "mesh" + std::to_string(i++);
        KVR_Mesh* m = FindMesh(db, name.c_str());
        ASSERT_NE(m, nullptr);
        ASSERT_NE(m->m_texture, nullptr);
        EXPECT_STREQ(m->m_texture->m_name, expected);
    }
}

TEST_F(MaterialTest, LightsAreConverted)
{
    // The two numbers after the colour are where the light starts and ends to fall off. The start
    // becomes the inner radius and the difference the falloff: 25 - 10 = 15.
    saa::Light point{SAA_LIGHT_POINT, {1.0f, 0.5f, 0.25f}, 10.0f, 25.0f};
    saa::Light spot{SAA_LIGHT_SPOT, {0.0f, 1.0f, 0.0f}, 0.0f, 5.0f};
    saa::Light sun{SAA_LIGHT_DIRECTIONAL, {1.0f, 1.0f, 1.0f}, 0.0f, 0.0f};
    // 3 - 8 would give a falloff of -5; it is written as 0 with a warning, and the export still
    // succeeds.
    saa::Light backwards{SAA_LIGHT_POINT, {1.0f, 1.0f, 1.0f}, 8.0f, 3.0f};
    const int lamp = scene().AddLight("lamp", point, root, saa::Translation(0, 3, 0));
    scene().AddNull("under_the_lamp", lamp);
    scene().AddLight("spot", spot, root);
    scene().AddLight("sun", sun, root);
    scene().AddLight("backwards", backwards, root);
    scene().AddLight("dark", {SAA_LIGHT_POINT, {1, 1, 1}, 0.0f, 0.0f}, root);
    ASSERT_EQ(Export(), 0);
    EXPECT_TRUE(Said("Converted light: 'lamp'"));
    EXPECT_TRUE(Warned("Light 'backwards' ends before it starts - falloff 0."));
    // A light with a position and no range lights nothing: said once, naming it. A
    // directional light has no range to give.
    EXPECT_EQ(Occurrences(debugOutput, "has no range"), 1) << debugOutput;
    EXPECT_TRUE(Warned("Light 'dark' has no range (KVR_LIGHT_START, KVR_LIGHT_END) - it lights nothing."));

    KVR_Database* db = ReadBack();
    ASSERT_NE(db, nullptr);
    auto light = [&](const char* name) { return static_cast<KVR_Light*>(FindNode(db, name)); };
    ASSERT_NE(light("lamp"), nullptr);
    EXPECT_EQ(light("lamp")->GetType(), KVR_ELEMENT_LIGHT);
    EXPECT_EQ(light("lamp")->m_kind, KVR_LIGHT_POINT);
    EXPECT_FLOAT_EQ(light("lamp")->m_inner_radius, 10.0f);
    EXPECT_FLOAT_EQ(light("lamp")->m_falloff, 15.0f);
    EXPECT_FLOAT_EQ(light("lamp")->m_colour.g, 0.5f);
    EXPECT_EQ(light("lamp")->m_local.GetTranslation(), Vector3(0, 3, 0));
    EXPECT_EQ(light("spot")->m_kind, KVR_LIGHT_SPOT);
    EXPECT_EQ(light("sun")->m_kind, KVR_LIGHT_DIRECTIONAL);
    EXPECT_FLOAT_EQ(light("backwards")->m_falloff, 0.0f);
    // A light's children are not converted.
    EXPECT_EQ(FindNode(db, "under_the_lamp"), nullptr);

    // The second half needs a scene of its own, because one unsupported light makes the whole
    // export fail with status 4 and leaves no file. The root is added and selected again for it.
    Fresh();
    const int r = scene().AddNull("root");
    scene().AddLight("area", {7, {1, 1, 1}, 0, 1}, r);
    scene().Select(r);
    EXPECT_EQ(Export(), 4);
    EXPECT_TRUE(Said("Light type not supported: 'area' (type 7)"));
    EXPECT_FALSE(OutputExists());
}

}  // namespace
}  // namespace kvr_export_test
