// What meshes draw once one of the engine's own fixed materials is deleted: groups that fell
// back to the "default" lighting material and lost it, and meshes made after the "default"
// texture material went. Both are paths the engine handles, so they draw without a report.
#include <functional>

#include "DrawingSupport.h"

using namespace drawing_test;

namespace {

class FixedMaterialTest : public DrawTest {
protected:
    void SetUp() override
    {
        DrawTest::SetUp();
        MakeCamera();
        red = Material("red", KVR_LIGHTING_DIFFUSE, KVR_Colour::Red, KVR_Colour::Red, KVR_Colour::Red, 9.0f);
    }

    // The triangle (-1, -1), (1, -1), (0, 1), lit by material (the engine's default for NULL).
    KVR_Mesh* Triangle(KVR_LightingMaterial* material, const char* name)
    {
        KVR_Mesh* m = MakeMesh({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{{0, 1, 2}}}, {}, name);
        if (material) m->m_groups[0].m_material = material;
        return m;
    }

    // The workspace holds the colours of the "default" lighting material as it is made.
    void ExpectLitAsTheDefaultIsMade() const
    {
        EXPECT_EQ(workspace->m_material_ambient, KVR_Colour::Black);
        EXPECT_EQ(workspace->m_material_diffuse, KVR_Colour(1.0f, 1.0f, 1.0f));
        EXPECT_EQ(workspace->m_material_specular, KVR_Colour(0.0f, 1.0f, 0.0f));
        EXPECT_EQ(workspace->m_material_power, 2.0f);
    }

    KVR_LightingMaterial* red = nullptr;
};

TEST_F(FixedMaterialTest, GroupsThatLostTheDefaultLightingMaterialAreLitAsItWasMade)
{
    KVR_Mesh* lit = Triangle(red, "red");
    KVR_Mesh* plain = Triangle(nullptr, "plain");
    ASSERT_EQ(plain->m_groups[0].m_material, engine->GetDefaultLightingMaterial());

    // A group given no material while the default lives is the caller's doing.
    plain->m_groups[0].m_material = nullptr;
    Messages().Clear();
    plain->DrawWithMatrix(Translation(0, 0, 10));
    EXPECT_TRUE(AssertionIn("KVR_Workspace"));
    plain->m_groups[0].m_material = engine->GetDefaultLightingMaterial();

    delete engine->GetDefaultLightingMaterial();
    ASSERT_EQ(plain->m_groups[0].m_material, nullptr);
    KVR_Mesh* later = Triangle(nullptr, "later");
    ASSERT_EQ(later->m_groups[0].m_material, nullptr);
    Messages().Clear();
    for (KVR_Mesh* m : {plain, later}) {
        SCOPED_TRACE(m->m_name);
        lit->DrawWithMatrix(Translation(0, 0, 10));
        ASSERT_EQ(workspace->m_material_diffuse, KVR_Colour::Red);
        device->Clear();
        m->DrawWithMatrix(Translation(0, 0, 10));
        EXPECT_EQ(device->Count("DrawTriangle"), 1u);
        ExpectLitAsTheDefaultIsMade();
    }
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

TEST_F(FixedMaterialTest, AMeshMadeWhileGlobalLacksTheDefaultTextureMaterialHasNoneAndDrawsInTheResetStates)
{
    KVR_TextureMaterial* fixed = engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    KVR_Database* global = engine->m_global_database;
    KVR_Database* elsewhere = new KVR_Database("elsewhere");
    struct Case {
        const char* name;
        std::function<void()> take;  // "default" out of "Global"
    };
    const Case cases[] = {
        {"moved to another database",
         [&] {
             fixed->Unlink();
             fixed->Link(elsewhere, KVR_LIST_TEXTURE_MATERIALS);
         }},
        {"deleted", [&] { delete fixed; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.take();
        Messages().Clear();
        KVR_Mesh* m = Triangle(red, c.name);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        EXPECT_EQ(m->m_texture_material, nullptr);

        engine->GetMaterial(KVR_MATERIAL_ADDITIVE)->Apply();
        device->Clear();
        m->DrawWithMatrix(Translation(0, 0, 10));
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        ASSERT_EQ(device->Count("DrawTriangle"), 1u);
        EXPECT_LT(device->Find("ResetRenderStates"), device->Find("DrawTriangle"));
        EXPECT_EQ(device->Calls("DrawTriangle")[0]->material, nullptr);
        EXPECT_EQ(device->m_dst_blend, KVR_BLEND_ZERO);

        // Asking for it by name is still asking for a material that is not there.
        m->SetTextureMaterial("default");
        EXPECT_TRUE(AssertionIn("KVR_Mesh"));
        if (engine->GetMaterial(KVR_MATERIAL_DEFAULT)) {
            fixed->Unlink();
            fixed->Link(global, KVR_LIST_TEXTURE_MATERIALS);
        }
    }
}

}  // namespace
