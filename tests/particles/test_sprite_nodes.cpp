// Sprite nodes on the recording device: binding by name, billboards and fixed rectangles
// of the definition's size, "draw" animations run with the phase of the instance drawn.
#include <algorithm>
#include <utility>

#include "ParticlesSupport.h"

using namespace particles_test;

namespace {

class SpriteNodeTest : public ParticlesTest {
protected:
    void SetUp() override
    {
        ParticlesTest::SetUp();
        sprite = MakeSprite();
        definition = new KVR_SpriteNodeData(global, "glow");
        definition->m_sprite = sprite;
        device->Clear();
    }

    std::vector<const kvr_test::DeviceCall*> Polygons() const { return device->Calls("DrawPolygon"); }

    // Screen extent of a drawn polygon: (min x, max x), (min y, max y).
    static std::pair<Vector2, Vector2> Extent(const kvr_test::DeviceCall& call)
    {
        Vector2 x(1e9f, -1e9f), y(1e9f, -1e9f);
        for (const KVR_TLVertex& v : call.vertices) {
            x = Vector2(std::min(x.x, v.x), std::max(x.y, v.x));
            y = Vector2(std::min(y.x, v.y), std::max(y.y, v.y));
        }
        return {x, y};
    }

    // The screen extent a view-space rectangle of half sizes (w, h) at depth z covers.
    std::pair<Vector2, Vector2> Expected(f32 w, f32 h, f32 z) const
    {
        f32 a[4], b[4];
        camera->ViewToScreen(a, Vector3(-w, -h, z));
        camera->ViewToScreen(b, Vector3(w, h, z));
        return {Vector2(std::min(a[0], b[0]), std::max(a[0], b[0])),
                Vector2(std::min(a[1], b[1]), std::max(a[1], b[1]))};
    }

    static void ExpectExtent(const std::pair<Vector2, Vector2>& got, const std::pair<Vector2, Vector2>& want)
    {
        EXPECT_NEAR(got.first.x, want.first.x, 1e-2f);
        EXPECT_NEAR(got.first.y, want.first.y, 1e-2f);
        EXPECT_NEAR(got.second.x, want.second.x, 1e-2f);
        EXPECT_NEAR(got.second.y, want.second.y, 1e-2f);
    }

    KVR_SpriteNode* BoundNode(const char* name)
    {
        auto* node = new KVR_SpriteNode(db, nullptr, name);
        KVR_BinaryFileStream none;
        EXPECT_EQ(node->Read(none), 0);
        return node;
    }

    KVR_Sprite* sprite = nullptr;
    KVR_SpriteNodeData* definition = nullptr;
};

}  // namespace

TEST_F(SpriteNodeTest, ABillboardCoversTwiceTheSizeAndARectangleTheSizeInTheNodesPlane)
{
    definition->SetSize(Vector2(2.0f, 1.0f), true);
    definition->SetColour(KVR_Colour(1.0f, 0.5f, 0.0f));
    KVR_SpriteNode* node = BoundNode("glow_2");
    ASSERT_EQ(node->m_definition, definition);

    node->DrawWithMatrix(Translation(0.0f, 0.0f, 10.0f));
    ASSERT_EQ(Polygons().size(), 1u);
    ExpectExtent(Extent(*Polygons()[0]), Expected(2.0f, 1.0f, 10.0f));
    // The sprite takes the definition's colour and keeps it.
    EXPECT_EQ(sprite->m_colour, KVR_Colour(1.0f, 0.5f, 0.0f));

    // A fixed rectangle spans the size itself, turned with the node.
    definition->SetSize(Vector2(2.0f, 1.0f), false);
    device->Clear();
    node->DrawWithMatrix(Translation(0.0f, 0.0f, 10.0f));
    ASSERT_EQ(Polygons().size(), 1u);
    ExpectExtent(Extent(*Polygons()[0]), Expected(1.0f, 0.5f, 10.0f));
    Matrix34 turned;
    turned.RotationZ(1.5707964f);
    turned.SetTranslation(0.0f, 0.0f, 10.0f);
    device->Clear();
    node->DrawWithMatrix(turned);
    ASSERT_EQ(Polygons().size(), 1u);
    ExpectExtent(Extent(*Polygons()[0]), Expected(0.5f, 1.0f, 10.0f));

    // Billboard again: the old corners stay, the billboard path draws.
    definition->SetSize(Vector2(2.0f, 1.0f), true);
    ASSERT_NE(definition->m_corners, nullptr);
    device->Clear();
    node->DrawWithMatrix(turned);
    ASSERT_EQ(Polygons().size(), 1u);
    ExpectExtent(Extent(*Polygons()[0]), Expected(2.0f, 1.0f, 10.0f));
}

TEST_F(SpriteNodeTest, NodesWithoutADefinitionOrSpriteDrawNothing)
{
    KVR_SpriteNode* lost = BoundNode("nothing_1");
    EXPECT_EQ(lost->m_definition, nullptr);
    lost->DrawWithMatrix(Translation(0.0f, 0.0f, 10.0f));
    KVR_SpriteNode* node = BoundNode("glow");
    definition->m_sprite = nullptr;
    node->DrawWithMatrix(Translation(0.0f, 0.0f, 10.0f));
    EXPECT_EQ(device->Count("DrawPolygon"), 0u);
    EXPECT_FALSE(Asserted());
}

TEST_F(SpriteNodeTest, ADrawAnimationRunsWithThePhaseOfTheInstanceBeingDrawn)
{
    // Shown for the first half of a 4 s pass, hidden for the second.
    auto* blink = new AnimationChannel<bool>(global, "blink", 2);
    blink->m_duration = 4.0f;
    blink->SetValue(0, true);
    blink->SetValue(1, false);
    blink->SetTarget(definition, &definition->m_draw);
    definition->AddAnimation(blink);
    KVR_SpriteNode* node = BoundNode("glow_1");
    g_global_animation_time = 1.0f;

    struct Case {
        f32 phase;
        bool drawn;
        i32 key;
    } cases[] = {{0.0f, true, 0}, {2.5f, false, 1}, {3.5f, true, 0}, {-0.5f, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        KVR_Instance instance(0.0f);
        instance.m_phase = c.phase;
        engine->m_instance = &instance;
        device->Clear();
        blink->m_current_key = -1;
        node->DrawWithMatrix(Translation(0.0f, 0.0f, 10.0f));
        engine->m_instance = nullptr;
        // Evaluated whether or not it is then drawn.
        EXPECT_EQ(blink->m_current_key, c.key);
        EXPECT_EQ(blink->m_time_offset, c.phase);
        EXPECT_EQ(device->Count("DrawPolygon"), c.drawn ? 1u : 0u);
    }

    // Without an instance the phase is 0.
    blink->m_time_offset = 7.0f;
    definition->UpdateAnimations();
    EXPECT_EQ(blink->m_time_offset, 0.0f);
    EXPECT_TRUE(definition->m_draw);
}

TEST_F(SpriteNodeTest, AnInstanceDrawsASpriteMovedTowardsTheCamera)
{
    definition->SetColour(KVR_Colour(0.0f, 1.0f, 0.0f));
    KVR_Instance instance(0.0f);
    instance.SetPosition(Vector3(0.0f, 0.0f, 20.0f));
    instance.DrawSpriteTowardsCamera(definition, 1.0f, 5.0f);
    EXPECT_EQ(engine->m_instance, nullptr);
    ASSERT_EQ(Polygons().size(), 1u);
    ExpectExtent(Extent(*Polygons()[0]), Expected(1.0f, 1.0f, 15.0f));
    EXPECT_EQ(sprite->m_colour, KVR_Colour(0.0f, 1.0f, 0.0f));

    // A camera at the instance's position leaves the point where it is.
    instance.SetPosition(Vector3(0.0f, 0.0f, 0.0f));
    device->Clear();
    instance.DrawSpriteTowardsCamera(definition, 1.0f, 5.0f);
    EXPECT_FALSE(Asserted());
    EXPECT_EQ(device->Count("DrawPolygon"), 0u);  // at the eye: nothing in view
}
