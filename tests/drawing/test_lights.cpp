// Lights: which can be seen, and what each kind adds to the vertices of a workspace.
#include <cmath>

#include "DrawingSupport.h"

using namespace drawing_test;

namespace {

class LightTest : public DrawTest {
protected:
    // One vertex at position p with normal n, used and enabled, sums zero, white material
    // of the given power; calls slot and returns the diffuse (or specular) sum's red.
    using Slot = void (KVR_Light::*)(const Vector3*, const Vector3*, u32, const u8*);
    KVR_Colour Lit(KVR_Light* light, Slot slot, const Vector3& p, const Vector3& n, bool specular = false,
                   f32 power = 1.0f)
    {
        workspace->Reserve(1, 1);
        workspace->m_use_counts[0] = 1;
        workspace->m_diffuse_sums[0] = KVR_Colour::Black;
        workspace->m_specular_sums[0] = KVR_Colour::Black;
        workspace->m_material_diffuse = KVR_Colour::White;
        workspace->m_material_specular = KVR_Colour::White;
        workspace->m_material_power = power;
        const u8 enabled = 1;
        (light->*slot)(&p, &n, 1, &enabled);
        return specular ? workspace->m_specular_sums[0] : workspace->m_diffuse_sums[0];
    }
};

// A point light at the origin with inner radius and falloff.
KVR_Point_Light* Bulb(KVR_Database* db, f32 inner, f32 falloff)
{
    auto* light = new KVR_Point_Light(db, nullptr, "bulb");
    light->m_inner_radius = inner;
    light->m_falloff = falloff;
    return light;
}

TEST_F(LightTest, PointLightsAreVisibleUnlessTheirRangeIsWhollyOutsideTheView)
{
    auto* camera = new KVR_Camera(global, nullptr, "eye");
    ASSERT_EQ(engine->m_camera, camera);
    auto* point = new KVR_Point_Light(db, nullptr, "bulb");
    point->m_inner_radius = 3.0f;
    point->m_falloff = 2.0f;
    struct Case {
        f32 z;
        bool visible;
    };
    // In front, crossing the eye, behind it, beyond the far plane.
    const Case cases[] = {{50.0f, true}, {-3.0f, true}, {-50.0f, false}, {700.0f, false}};
    for (const Case& c : cases) {
        Matrix34 world = g_matrix34_identity;
        world.SetTranslation(0.0f, 0.0f, c.z);
        EXPECT_EQ(point->IsVisible(world), c.visible) << c.z;
    }
    Matrix34 behind = g_matrix34_identity;
    behind.SetTranslation(0.0f, 0.0f, -50.0f);
    EXPECT_TRUE((new KVR_Directional_Light(db, nullptr, "sun"))->IsVisible(behind));
    EXPECT_FALSE((new KVR_Spot_Light(db, nullptr, "spot"))->IsVisible(g_matrix34_identity));
}

}  // namespace

namespace {

TEST_F(LightTest, PointLightsFadeOverTheFalloffBand)
{
    KVR_Point_Light* bulb = Bulb(db, 10.0f, 10.0f);
    struct Case {
        f32 distance;
        f32 specularSlot;  // cosine, faded
        f32 diffuseSlot;   // cosine over the distance, faded
    };
    const Case cases[] = {{5.0f, 1.0f, 0.2f}, {15.0f, 0.5f, 0.5f / 15.0f}, {20.0f, 0.0f, 0.0f}, {25.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // The vertex faces along the light's travel.
        const Vector3 p(0.0f, 0.0f, c.distance), n(0.0f, 0.0f, 1.0f);
        EXPECT_FLOAT_EQ(Lit(bulb, &KVR_Light::LightVerticesSpecular, p, n).r, c.specularSlot);
        EXPECT_FLOAT_EQ(Lit(bulb, &KVR_Light::LightVertices, p, n).r, c.diffuseSlot);
        // Both sides for the two-sided slots; the one-sided ones light the front only.
        EXPECT_FLOAT_EQ(Lit(bulb, &KVR_Light::LightVerticesTwoSidedSpecular, p, -n).r, c.specularSlot);
        EXPECT_FLOAT_EQ(Lit(bulb, &KVR_Light::LightVerticesTwoSided, p, -n).r, c.diffuseSlot);
        EXPECT_EQ(Lit(bulb, &KVR_Light::LightVerticesSpecular, p, -n).r, 0.0f);
        // A point light makes no highlight.
        EXPECT_EQ(Lit(bulb, &KVR_Light::LightVerticesSpecular, p, n, true).r, 0.0f);
    }
}

TEST_F(LightTest, PointLightsWithoutFalloffAreWholeInsideTheirRangeAndNothingIsNotANumber)
{
    struct Case {
        const char* name;
        f32 inner, falloff;
        Vector3 position;
        f32 lit;
    };
    const Case cases[] = {
        {"no falloff, inside", 3.0f, 0.0f, {0, 0, 2}, 1.0f},
        {"no falloff, at the inner radius", 3.0f, 0.0f, {0, 0, 3}, 0.0f},
        {"negative falloff shrinks the range, not the fade", 0.0f, -4.0f, {0, 0, 2}, 1.0f},
        {"vertex at the light", 3.0f, 2.0f, {0, 0, 0}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVR_Point_Light* bulb = Bulb(db, c.inner, c.falloff);
        for (Slot slot : {&KVR_Light::LightVerticesSpecular, &KVR_Light::LightVerticesTwoSidedSpecular}) {
            const KVR_Colour sum = Lit(bulb, slot, c.position, Vector3(0, 0, 1));
            EXPECT_EQ(sum.r, c.lit);
            EXPECT_FALSE(std::isnan(sum.g) || std::isnan(sum.b));
        }
        const KVR_Colour diffuse = Lit(bulb, &KVR_Light::LightVertices, c.position, Vector3(0, 0, 1));
        EXPECT_FALSE(std::isnan(diffuse.r));
    }
}

TEST_F(LightTest, DirectionalHighlightsFollowTheHalfVector)
{
    auto* sun = new KVR_Directional_Light(db, nullptr, "sun");
    const f32 half = 0.5f, sine = std::sqrt(0.75f);
    struct Case {
        const char* name;
        Vector3 direction;  // row 2 of the light's matrix
        Vector3 normal;
        f32 power;
        Slot slot;
        f32 diffuse, specular;
    };
    // The eye looks along +z (identity model-view), so with the light along +z the half
    // vector is +z too.
    const Case cases[] = {
        {"head on, any power", {0, 0, 1}, {0, 0, 1}, 7.0f, &KVR_Light::LightVerticesSpecular, 1.0f, 1.0f},
        {"power 1 gives the cosine", {0, 0, 1}, {0, sine, half}, 1.0f, &KVR_Light::LightVerticesSpecular, half, half},
        {"power 3",
         {0, 0, 1},
         {0, sine, half},
         3.0f,
         &KVR_Light::LightVerticesSpecular,
         half,
         0.5f / (3 - 1.5f + 0.5f)},
        {"negative power is 0", {0, 0, 1}, {0, sine, half}, -3.0f, &KVR_Light::LightVerticesSpecular, half, 1.0f},
        {"length 2 doubles the diffuse", {0, 0, 2}, {0, 0, 1}, 1.0f, &KVR_Light::LightVertices, 2.0f, 0.0f},
        {"back face", {0, 0, 1}, {0, 0, -1}, 1.0f, &KVR_Light::LightVerticesSpecular, 0.0f, 0.0f},
        {"back face, two-sided", {0, 0, 1}, {0, 0, -1}, 1.0f, &KVR_Light::LightVerticesTwoSidedSpecular, 1.0f, 1.0f},
        // Light against the view: no half vector, so no highlight (and no NaN).
        {"against the eye", {0, 0, -1}, {0, 0, -1}, 2.0f, &KVR_Light::LightVerticesSpecular, 1.0f, 0.0f},
        {"against the eye, two-sided",
         {0, 0, -1},
         {0, 0, 1},
         2.0f,
         &KVR_Light::LightVerticesTwoSidedSpecular,
         1.0f,
         0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sun->m_model_matrix = g_matrix34_identity;
        sun->m_model_matrix.SetRow(2, c.direction);
        sun->m_colour = KVR_Colour(0.5f, 0.5f, 0.5f);
        const KVR_Colour d = Lit(sun, c.slot, ZERO_VECTOR3, c.normal, false, c.power);
        EXPECT_FLOAT_EQ(d.r, 0.5f * c.diffuse);
        const KVR_Colour s = workspace->m_specular_sums[0];
        EXPECT_FALSE(std::isnan(s.r));
        EXPECT_FLOAT_EQ(s.r, 0.5f * c.specular);
        EXPECT_EQ(s.g, s.r);
    }
}

TEST_F(LightTest, SpotLightsAddNothing)
{
    auto* spot = new KVR_Spot_Light(db, nullptr, "spot");
    for (Slot slot : {&KVR_Light::LightVertices, &KVR_Light::LightVerticesSpecular, &KVR_Light::LightVerticesTwoSided,
                      &KVR_Light::LightVerticesTwoSidedSpecular})
        EXPECT_EQ(Lit(spot, slot, Vector3(0, 0, 1), Vector3(0, 0, 1)).r, 0.0f);
}

}  // namespace
