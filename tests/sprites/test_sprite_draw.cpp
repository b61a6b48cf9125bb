// Sprite drawing on a recording device: screen sprites stretched, aligned and clipped at the
// viewport, polygons, billboards scaled by the instance, beams, and what is never drawn.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "KVR_Clipper.h"
#include "SpritesSupport.h"
#include "support/EngineSupport.h"
#include "support/RecordingDevice.h"

using namespace sprites_test;

namespace {

// Draws one sprite through its various draw methods and compares what reaches a recording device
// with numbers worked out by hand. Set-up leaves a sprite with a 64 x 32 texture, a camera, a
// clock at zero and an empty recording. Screen sprites are recorded in m_sprites, while polygons,
// billboards, quads and beams arrive as DrawPolygon calls, or as items of the depth sorter when
// the device sorts. The viewport, the device and the messages are shared state, so the tests set
// or clear them before each count that depends on them.
class SpriteDrawTest : public kvr_test::RecordingEngineTest<kvr_test::RecordingDevice> {
protected:
    SpriteDrawTest() : RecordingEngineTest(SpritesOptions()) {}

    void SetUp() override
    {
        RecordingEngineTest::SetUp();
        MakeCamera();
        g_global_animation_time = 0.0f;
        WriteTexture("sheet", 64, 32);
        sprite = new KVR_Sprite(global, "s");
        sprite->m_texture = KVR_Texture::FindOrCreate(global, "sheet", 0);
        // Cleared last, so that a test counts its own calls and none made during set-up.
        device->Clear();
    }

    // The pointers lead into the device's own recording, so read them before the next Clear.
    std::vector<const kvr_test::DeviceCall*> Polygons() const { return device->Calls("DrawPolygon"); }

    KVR_Sprite* sprite = nullptr;
};

void ExpectNear(const Vector2& a, const Vector2& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
}

// What is cut from the rectangle is cut from the texture in the same proportion. With x = -10 and
// a width of 40 a quarter is lost: the width becomes 30, the texture origin 0.25 + 0.5 * 0.25 =
// 0.375 and the extent 0.5 * 0.75 = 0.375. A cut on the right or at the bottom shortens the extent
// but leaves the origin.
TEST_F(SpriteDrawTest, ScreenSpritesAreStretchedAndCutAtTheViewportInProportion)
{
    sprite->m_texture_origin = Vector2(0.25f, 0.5f);
    sprite->m_texture_size = Vector2(0.5f, 0.5f);
    struct Case {
        const char* what;
        f32 vx, vy;  // viewport offset; 640 x 480 in size
        f32 x, y, w, h;
        bool drawn;
        Vector2 position, size, origin, extent;
    };
    // The two edges differ at the exact limit. A sprite that ends at x = 0 is still handed on with
    // width 0, whereas one that starts at x = 640 is not drawn. The last case shows that positions
    // count from the viewport's corner, so (0, 0) lands at (100, 50).
    const Case cases[] = {
        {"inside", 0, 0, 10, 20, 40, 16, true, {10, 20}, {40, 16}, {0.25f, 0.5f}, {0.5f, 0.5f}},
        {"left quarter cut", 0, 0, -10, 20, 40, 16, true, {0, 20}, {30, 16}, {0.375f, 0.5f}, {0.375f, 0.5f}},
        {"cut exactly whole", 0, 0, -40, 20, 40, 16, true, {0, 20}, {0, 16}, {0.75f, 0.5f}, {0, 0.5f}},
        {"wholly left", 0, 0, -50, 20, 40, 16, false, {}, {}, {}, {}},
        {"right half cut", 0, 0, 620, 20, 40, 16, true, {620, 20}, {20, 16}, {0.25f, 0.5f}, {0.25f, 0.5f}},
        {"right of it", 0, 0, 640, 20, 40, 16, false, {}, {}, {}, {}},
        {"top half cut", 0, 0, 10, -8, 40, 16, true, {10, 0}, {40, 8}, {0.25f, 0.75f}, {0.5f, 0.25f}},
        {"bottom quarter cut", 0, 0, 10, 468, 40, 16, true, {10, 468}, {40, 12}, {0.25f, 0.5f}, {0.5f, 0.375f}},
        {"below it", 0, 0, 10, 480, 40, 16, false, {}, {}, {}, {}},
        {"offset viewport", 100, 50, 0, 0, 40, 16, true, {100, 50}, {40, 16}, {0.25f, 0.5f}, {0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetViewport(c.vx, c.vy, 640, 480);
        // Emptied for every case, since the checks below read entry 0.
        device->m_sprites.clear();
        sprite->DrawStretched(c.x, c.y, c.w, c.h, 1.0f, 1.0f, 0.5f);
        ASSERT_EQ(device->m_sprites.size(), c.drawn ? 1u : 0u);
        if (!c.drawn) continue;
        const kvr_test::SpriteDraw& s = device->m_sprites[0];
        ExpectNear(Vector2(s.position.x, s.position.y), c.position);
        EXPECT_EQ(s.position.z, 0.5f);
        ExpectNear(s.size, c.size);
        ExpectNear(s.origin, c.origin);
        ExpectNear(s.extent, c.extent);
        EXPECT_FALSE(s.sorting);  // drawn at once
    }
    EXPECT_TRUE(device->m_zsort->IsEnabled());  // and the sorter's state is back

    // Fractions take part of the rectangle; the shared offset moves it.
    SetViewport(0, 0, 640, 480);
    device->m_sprites.clear();
    // The shift has to come from a channel: updating a sprite's animations resets the shared
    // offset to (0, 0) first, so a value written straight into it would be lost.
    auto* shift = new AnimationChannel<Vector2>(global, "shift", 1);
    shift->SetTarget(&g_sprite_texture_offset, &g_sprite_texture_offset);
    shift->SetValue(0, Vector2(0.125f, 0.0f));
    sprite->AddAnimation(shift);
    // Half the width and a quarter of the height of a 0.5 x 0.5 rectangle give an extent of 0.25 x
    // 0.125, and the shift moves the origin from 0.25 to 0.375.
    sprite->DrawStretched(0, 0, 100, 100, 0.5f, 0.25f, 0.0f);
    ASSERT_EQ(device->m_sprites.size(), 1u);
    ExpectNear(device->m_sprites[0].origin, Vector2(0.375f, 0.5f));
    ExpectNear(device->m_sprites[0].extent, Vector2(0.25f, 0.125f));
}

TEST_F(SpriteDrawTest, DrawKeepsTheTexelSizeWhileThePositionFollowsTheScreenScale)
{
    sprite->m_texture_size = Vector2(0.5f, 1.0f);  // 32 x 32 texels
    for (f32 scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        // A 640 x 480 viewport has a screen scale of 1 and 1280 x 960 a scale of 2. At 2 the
        // position (100, 50) becomes (200, 100), but the size stays at 32 x 32 pixels.
        SetViewport(0, 0, 640 * scale, 480 * scale);
        device->m_sprites.clear();
        sprite->Draw(100, 50, 0.0f);
        ASSERT_EQ(device->m_sprites.size(), 1u);
        ExpectNear(Vector2(device->m_sprites[0].position.x, device->m_sprites[0].position.y),
                   Vector2(100 * scale, 50 * scale));
        ExpectNear(device->m_sprites[0].size, Vector2(32, 32));
    }
    // The sized form places the whole rectangle.
    device->m_sprites.clear();
    SetViewport(0, 0, 640, 480);
    sprite->DrawSized(Vector3(5, 6, 0.25f), 20, 10);
    ASSERT_EQ(device->m_sprites.size(), 1u);
    EXPECT_EQ(device->m_sprites[0].position, Vector3(5, 6, 0.25f));
    ExpectNear(device->m_sprites[0].size, Vector2(20, 10));
}

TEST_F(SpriteDrawTest, AlignmentFlags)
{
    // The sprite is 40 x 20 at (100, 100). Right alignment gives 100 - 40 + 1 = 61 and centring
    // 100 - 20 + 1 = 81, so the given point counts as the last pixel covered, not the one after
    // it. Vertically the same sums give 81 and 91. Where both flags of an axis are set, centring
    // wins.
    const struct {
        u32 flags;
        Vector2 position;
    } cases[] = {
        {0, {100, 100}},
        {KVR_SPRITE_CENTRE_X, {81, 100}},
        {KVR_SPRITE_ALIGN_RIGHT, {61, 100}},
        {KVR_SPRITE_CENTRE_X | KVR_SPRITE_ALIGN_RIGHT, {81, 100}},
        {KVR_SPRITE_CENTRE_Y, {100, 91}},
        {KVR_SPRITE_ALIGN_BOTTOM, {100, 81}},
        {KVR_SPRITE_CENTRE_Y | KVR_SPRITE_ALIGN_BOTTOM, {100, 91}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        sprite->m_flags = c.flags;
        device->m_sprites.clear();
        sprite->DrawStretched(100, 100, 40, 20, 1, 1, 0);
        ASSERT_EQ(device->m_sprites.size(), 1u);
        ExpectNear(Vector2(device->m_sprites[0].position.x, device->m_sprites[0].position.y), c.position);
    }
}

TEST_F(SpriteDrawTest, NothingIsDrawnWithoutAScreenScaleATextureOrAKnownSize)
{
    // Set by hand because the fixture's set-up may already have given the scale a value.
    g_sprite_screen_scale = Vector2(0.0f, 0.0f);  // no viewport set yet
    sprite->Draw(0, 0, 0);
    sprite->DrawStretched(0, 0, 10, 10, 1, 1, 0);
    // Corners are given as fractions of the rectangle, so (1, 0) is its top right.
    const Vector2 triangle[3] = {{0, 0}, {1, 0}, {0, 1}};
    sprite->DrawPolygon(0, 0, 10, 10, 3, triangle, 0);
    EXPECT_EQ(device->Count("DrawSprite") + device->Count("DrawPolygon"), 0u);

    SetViewport(0, 0, 640, 480);
    KVR_Sprite* bare = new KVR_Sprite(global, "bare");
    bare->Draw(0, 0, 0);
    bare->DrawPolygon(0, 0, 10, 10, 3, triangle, 0);
    KVR_Sprite* ghost = new KVR_Sprite(global, "ghost");
    // FindOrCreate returns a texture even though no such file was written, because files are read
    // on first use. The sprite thus has a texture whose size never becomes known, a different case
    // from having none.
    ghost->m_texture = KVR_Texture::FindOrCreate(global, "nowhere", 0);
    ghost->Draw(0, 0, 0);
    ghost->DrawStretched(0, 0, 10, 10, 1, 1, 0);
    ghost->DrawBillboard(*camera, Vector3(0, 0, 10), 1.0f);
    EXPECT_EQ(device->Count("DrawSprite") + device->Count("DrawPolygon"), 0u);
    // A quad of a sprite that never had a texture is a fault of its maker.
    Messages().Clear();
    bare->DrawBillboard(*camera, Vector3(0, 0, 10), 1.0f);
    EXPECT_EQ(device->Count("DrawPolygon"), 0u);
    // Exactly one error, and its text must name the sprite drawing source, which shows that the
    // report comes from there and not from a layer below.
    ASSERT_EQ(Messages().errors.size(), 1u);
    EXPECT_NE(Messages().errors[0].find("Source\\KVR_SpriteDraw"), std::string::npos) << Messages().errors[0];
}

TEST_F(SpriteDrawTest, PolygonsOfThreeToSixteenCorners)
{
    sprite->m_colour = KVR_Colour(1.0f, 0.0f, 0.0f);
    sprite->m_texture_origin = Vector2(0.5f, 0.0f);
    sprite->m_texture_size = Vector2(0.5f, 1.0f);
    // At a screen scale of 2 both the position and the size of a polygon are doubled, unlike Draw,
    // which keeps the texel size.
    SetViewport(0, 0, 1280, 960);
    std::vector<Vector2> points;
    // Seventeen points are made so that the call with a count of 17 has real data behind it and is
    // refused for its count alone.
    for (int i = 0; i < 17; ++i)
        points.push_back(Vector2(0.5f + 0.5f * std::cos(i * 0.3f), 0.5f + 0.5f * std::sin(i * 0.3f)));
    // Counts outside 3 to 16 draw nothing; 2 and 17 are the nearest values on either side.
    for (int n : {0, 2, 17}) sprite->DrawPolygon(10, 20, 100, 50, n, points.data(), 0.5f);
    EXPECT_EQ(device->Count("DrawPolygon"), 0u);

    for (int n : {3, 16}) sprite->DrawPolygon(10, 20, 100, 50, n, points.data(), 0.5f);
    ASSERT_EQ(Polygons().size(), 2u);
    EXPECT_EQ(Polygons()[0]->vertices.size(), 3u);
    EXPECT_EQ(Polygons()[1]->vertices.size(), 16u);
    const KVR_TLVertex& v = Polygons()[1]->vertices[15];
    // A width of 100 and an x of 10, doubled, give 200 and 20; for y, 50 and 20 give 100 and 40.
    EXPECT_FLOAT_EQ(v.x, points[15].x * 200 + 20);
    EXPECT_FLOAT_EQ(v.y, points[15].y * 100 + 40);
    EXPECT_EQ(v.z, 0.5f);
    EXPECT_EQ(v.rhw, 1.0f);
    EXPECT_EQ(v.colour, 0xFFFF0000u);
    // The corner's fraction also picks the texel: u runs from 0.5 over a width of 0.5, and v from
    // 0 over the full height.
    EXPECT_FLOAT_EQ(v.u, 0.5f + 0.5f * points[15].x);
    EXPECT_FLOAT_EQ(v.v, points[15].y);
}

// Screen-space x extent of a recorded polygon.
std::pair<f32, f32> XRange(const kvr_test::DeviceCall& c)
{
    // The start values lie far outside any screen, so the first vertex replaces both. A call
    // without vertices would return them unchanged, with the low end above the high one.
    f32 lo = 1e30f, hi = -1e30f;
    for (const KVR_TLVertex& v : c.vertices) {
        lo = std::min(lo, v.x);
        hi = std::max(hi, v.x);
    }
    return {lo, hi};
}

TEST_F(SpriteDrawTest, BillboardsFaceTheCameraAndScaleWithTheInstanceBeingDrawn)
{
    // The size is measured from the centre to the edge, so (1.0, 0.5) makes a quad 2 wide and 1
    // high, with corner 0 at (-1, -0.5, 10).
    sprite->DrawBillboard(*camera, Vector3(0, 0, 10), Vector2(1.0f, 0.5f));
    ASSERT_EQ(Polygons().size(), 1u);
    const kvr_test::DeviceCall& quad = *Polygons()[0];
    ASSERT_EQ(quad.vertices.size(), 4u);
    // Corner 0 is the bottom left in view space, with the texture's top left.
    f32 expected[4];
    // Fills four values in the order of a screen vertex: x, y, z and rhw.
    camera->ViewToScreen(expected, Vector3(-1.0f, -0.5f, 10));
    EXPECT_NEAR(quad.vertices[0].x, expected[0], 1e-3f);
    EXPECT_NEAR(quad.vertices[0].y, expected[1], 1e-3f);
    EXPECT_NEAR(quad.vertices[0].z, expected[2], 1e-6f);
    EXPECT_NEAR(quad.vertices[0].rhw, expected[3], 1e-6f);
    EXPECT_EQ(quad.vertices[0].u, 0.0f);
    // Corner 2 lies diagonally opposite corner 0, so both of its texture coordinates are at the
    // far end.
    EXPECT_EQ(quad.vertices[2].u, 1.0f);
    EXPECT_EQ(quad.vertices[2].v, 1.0f);
    EXPECT_EQ(quad.vertices[0].colour, 0xFFFFFFFFu);
    const auto plain = XRange(quad);

    KVR_Instance instance;
    // The x scale differs from the other two, so a width of exactly twice the plain one shows that
    // x was used and not y or z.
    instance.m_scale = Vector3(2.0f, 5.0f, 5.0f);
    engine->m_instance = &instance;
    sprite->DrawBillboard(*camera, Vector3(0, 0, 10), 1.0f);
    // Taken back before the next ASSERT, which could leave the test while the engine still points
    // at this local object.
    engine->m_instance = nullptr;
    ASSERT_EQ(Polygons().size(), 2u);
    const auto scaled = XRange(*Polygons()[1]);
    EXPECT_NEAR(scaled.second - scaled.first, 2.0f * (plain.second - plain.first), 1e-3f);
    // The sum of the two ends is twice the middle, so equal sums mean that the quad grew about its
    // centre and did not move.
    EXPECT_NEAR(scaled.first + scaled.second, plain.first + plain.second, 1e-3f);

    // A sorting device gets the quad as a depth-sorter item instead.
    device->m_depth_sort = true;
    device->Clear();
    // A material other than the default, so that the check of the item's material below can tell
    // that the sprite's own was passed on.
    sprite->SetTextureMaterial("additive");
    sprite->DrawBillboard(*camera, Vector3(0, 0, 10), 1.0f);
    EXPECT_EQ(device->Count("DrawPolygon"), 0u);
    ASSERT_EQ(device->m_zsort->m_storage->m_item_count, 1);
    const KVR_ZSortItem* item = device->m_zsort->m_storage->m_items[0];
    EXPECT_EQ(item->m_z, 10.0f);  // the view-space depth of the position
    EXPECT_EQ(item->m_vertex_count, 4u);
    EXPECT_EQ(item->m_texture, sprite->m_texture);
    EXPECT_EQ(item->m_material, engine->GetMaterial(KVR_MATERIAL_ADDITIVE));
    EXPECT_EQ(item->m_vertices[2].u, 1.0f);
}

TEST_F(SpriteDrawTest, SpriteInstancesForwardToTheirSprite)
{
    KVR_SpriteInstance instance(sprite);
    instance.Draw(10, 10, 0.0f);
    instance.DrawStretched(10, 10, 20, 20, 1, 1);
    const Vector2 triangle[3] = {{0, 0}, {1, 0}, {0, 1}};
    instance.DrawPolygon(0, 0, 10, 10, 3, triangle, 0);
    instance.DrawBillboard(*camera, Vector3(0, 0, 10), 1.0f);
    const Vector3 corners[4] = {{-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, {-1, 1, 10}};
    instance.DrawQuad3D(*camera, corners);
    // Draw and DrawStretched make the two sprites; DrawPolygon, DrawBillboard and DrawQuad3D make
    // the three polygons.
    EXPECT_EQ(device->Count("DrawSprite"), 2u);
    EXPECT_EQ(device->Count("DrawPolygon"), 3u);
    instance.AddTime(0.5f);
    instance.AddTime(0.25f);
    // 0.5, 0.25 and their sum are exact in binary, so the comparison needs no tolerance.
    EXPECT_EQ(instance.m_time, 0.75f);
    KVR_SpriteInstance copy = instance;
    EXPECT_EQ(copy.m_sprite, sprite);

    // Without a sprite: the assertion, and nothing drawn.
    KVR_SpriteInstance empty;
    device->Clear();
    empty.Draw(10, 10, 0.0f);
    empty.DrawQuad3D(*camera, corners);
    EXPECT_EQ(device->Count("DrawSprite") + device->Count("DrawPolygon"), 0u);
    // One error for each of the two calls on the empty instance. The messages are not cleared
    // within this test, so the count also requires the earlier draws to have reported nothing.
    EXPECT_EQ(Messages().errors.size(), 2u);
}

TEST_F(SpriteDrawTest, QuadsAreClippedAtTheViewAndDroppedBehindIt)
{
    // Straddling the right edge of the view: cut to what is inside.
    sprite->DrawBillboard(*camera, Vector3(4.14f, 0, 10), 2.0f);
    ASSERT_EQ(Polygons().size(), 1u);
    const kvr_test::DeviceCall& cut = *Polygons()[0];
    // Clipping against one side leaves a quad with at least its four corners here, as two are
    // dropped and two appear on the edge.
    EXPECT_GE(cut.vertices.size(), 4u);
    for (const KVR_TLVertex& v : cut.vertices) {
        EXPECT_GE(v.x, -1e-3f);
        // The last screen column is 639, so that is where the view ends, not at 640.
        EXPECT_LE(v.x, 639.0f + 1e-3f);
    }
    // The cut has to reach the edge itself; a quad cut too short would pass the range checks
    // above.
    EXPECT_NEAR(XRange(cut).second, 639.0f, 1e-2f);

    device->Clear();
    sprite->DrawBillboard(*camera, Vector3(0, 0, -10), 1.0f);   // behind the eye
    sprite->DrawBillboard(*camera, Vector3(100, 0, 10), 1.0f);  // far right of the view
    EXPECT_EQ(device->Count("DrawPolygon"), 0u);
}

// The texture coordinates of each triangle of the fans, in order: a polygon handed on in
// pieces draws the triangles of the whole.
using FanTriangle = std::vector<std::pair<f32, f32>>;
// A fan of n vertices stands for the n - 2 triangles (0, 1, 2), (0, 2, 3) and so on. Eighteen
// vertices make 16 triangles, and so would a piece of 16 vertices (14 triangles) followed by one
// of 4 (2 triangles) that starts from the same vertex 0. Comparing triangles rather than vertex
// lists thus allows any split that keeps their order.
std::vector<FanTriangle> FanTriangles(const std::vector<std::vector<KVR_TLVertex>>& fans)
{
    std::vector<FanTriangle> triangles;
    for (const std::vector<KVR_TLVertex>& fan : fans) {
        // Written as i + 1 < size, not i < size - 1, because the unsigned subtraction would wrap
        // around for an empty fan.
        for (size_t i = 1; i + 1 < fan.size(); ++i) {
            triangles.push_back({{fan[0].u, fan[0].v}, {fan[i].u, fan[i].v}, {fan[i + 1].u, fan[i + 1].v}});
        }
    }
    return triangles;
}

TEST_F(SpriteDrawTest, TwistedQuadsAreClippedWholeAndHandedOnInPiecesThatFit)
{
    // Four corners not in one plane: clipped, they can have more vertices than a convex
    // quad's ten, and more than the sixteen a device polygon or a sorter item holds.
    struct Case {
        const char* what;
        bool throughCamera;  // DrawQuad3D; else SubmitQuad through matrix
        Matrix44 matrix;
        Vector3 corners[4];
        // Checked first in each case, so that a change in clipping which made the polygon smaller
        // fails the test instead of leaving it with nothing special to prove.
        u32 least;  // the clipped polygon has at least this many vertices
    };
    // The first polygon has more vertices than a convex quad can get, 4 corners plus one for each
    // of 6 sides, yet fits into one piece. The second needs at least 17 and has to be split. The
    // corner values are delicate, and rounding them may change the vertex count.
    const Case cases[] = {
        {"fourteen vertices",
         true,
         {},
         {{18.9884377f, -11.2774582f, 36.7357941f},
          {19.561964f, -30.2187004f, -112.356216f},
          {-3.16754746f, 2.75186253f, 6.66374683f},
          {-16.6118279f, 5.25527287f, -80.8017273f}},
         11},
        {"eighteen vertices",
         false,
         {{-1.50157456e-10f, -1.50157331e-10f, 3.59956336f, -18.8400269f, 3.62104487f, 3.62104487f, -0.00252929563f,
           0.0f, 0.0f, -3.49086038e-11f, -17.9389534f, 0.0f, 0.0f, -0.0f, 3.69403481f, 12.9647074f}},
         {{-17.9389534f, -1.40129846e-45f, 0.0f},
          {3.62394023f, 0.0f, -1.40129846e-45f},
          {-17.9391289f, 3.59220839f, 3.08203482e-07f},
          {3.62038136f, 0.0f, 0.0f}},
         17},
    };
    sprite->m_texture_origin = Vector2(0.0f, 0.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Matrix44& matrix = c.throughCamera ? camera->m_world_to_clip : c.matrix;
        // The clipped polygon, from arrays with room for anything a quad can become.
        KVR_TLVertex a[64] = {}, b[64] = {};
        // The corners' texture coordinates, matching a sprite whose rectangle is the whole
        // texture. They identify the vertices later, when the triangles are compared.
        const f32 us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
        // Gathers every side of the view that at least one corner lies beyond; ClipPolygon
        // receives it as its mask.
        u32 any = 0;
        for (int i = 0; i < 4; ++i) {
            const Vector4 p = TransformPoint(c.corners[i], matrix);
            a[i] = KVR_TLVertex{p.x, p.y, p.z, p.w, 0, us[i], vs[i]};
            any |= KVR_Outcode(p.x, p.y, p.z, p.w);
        }
        KVR_TLVertex* in = a;
        KVR_TLVertex* out = b;
        // The pointers are passed by address because clipping works back and forth between the two
        // arrays. The result is read through in, whichever array that is by then.
        const u32 n = ClipPolygon(&in, &out, static_cast<u8>(any), 4);
        ASSERT_GE(n, c.least);
        const std::vector<FanTriangle> whole = FanTriangles({std::vector<KVR_TLVertex>(in, in + n)});

        for (const bool sorting : {false, true}) {
            SCOPED_TRACE(sorting ? "sorted" : "drawn");
            device->m_depth_sort = sorting;
            // The sorter is emptied as well as the recording, since items of an earlier pass would
            // be taken for pieces of this quad.
            device->m_zsort->Reset();
            device->Clear();
            Messages().Clear();
            if (c.throughCamera) {
                sprite->DrawQuad3D(*camera, c.corners);
            } else {
                // SubmitQuad takes the matrix directly, which lets this case use one that the
                // camera does not have; the 5.0 is the sorting depth and plays no part in the
                // checks.
                sprite->SubmitQuad(c.matrix, c.corners, 5.0f);
            }
            std::vector<std::vector<KVR_TLVertex>> fans;
            if (sorting) {
                EXPECT_EQ(device->Count("DrawPolygon"), 0u);
                const KVR_ZSortBuckets& s = *device->m_zsort->m_storage;
                for (i32 i = 0; i < s.m_item_count; ++i) {
                    const KVR_ZSortItem* item = s.m_items[i];
                    // The vertices are copied out by the item's own count, so both paths end in
                    // the same form and share the checks below.
                    fans.emplace_back(item->m_vertices, item->m_vertices + item->m_vertex_count);
                }
            } else {
                for (const kvr_test::DeviceCall* call : Polygons()) fans.push_back(call->vertices);
            }
            ASSERT_FALSE(fans.empty());
            for (const std::vector<KVR_TLVertex>& fan : fans) {
                EXPECT_GE(fan.size(), 3u);
                EXPECT_LE(fan.size(), static_cast<size_t>(KVR_SPRITE_MAX_POLYGON));
            }
            // Compared exactly, without a tolerance: the same triangles in the same order, none
            // lost or doubled where one piece ends and the next begins.
            EXPECT_EQ(FanTriangles(fans), whole);
            EXPECT_TRUE(Messages().errors.empty());
        }
    }
}

TEST_F(SpriteDrawTest, BeamsOpenSidewaysToTheCameraUnlessSeenAlongTheirLine)
{
    // The first width belongs to a, at x = -2, and the second to b, at x = 2. A width of 0 lets
    // the beam end in a point at b.
    sprite->DrawBeam(Vector3(-2, 0, 10), Vector3(2, 0, 10), 1.0f, 0.0f);
    ASSERT_EQ(Polygons().size(), 1u);
    const kvr_test::DeviceCall& beam = *Polygons()[0];
    ASSERT_EQ(beam.vertices.size(), 4u);
    // Width 0 at b: corners 0 and 3 coincide; u runs from b to a.
    EXPECT_NEAR(beam.vertices[0].x, beam.vertices[3].x, 1e-3f);
    EXPECT_NEAR(beam.vertices[0].y, beam.vertices[3].y, 1e-3f);
    // Corner 0 is at b, which lies to the right of a on the screen.
    EXPECT_GT(beam.vertices[0].x, beam.vertices[1].x);
    // The side is perpendicular to the plane of eye and segment: here vertical.
    EXPECT_NEAR(beam.vertices[1].x, beam.vertices[2].x, 1e-3f);
    EXPECT_GT(std::fabs(beam.vertices[1].y - beam.vertices[2].y), 1.0f);

    device->Clear();
    // The eye lies on this line, so eye and segment span no plane and there is no sideways
    // direction to open in. The beam without length below has none either. Both are dropped
    // without a report.
    sprite->DrawBeam(Vector3(0, 0, 10), Vector3(0, 0, 20), 1.0f, 1.0f);  // along the view axis
    sprite->DrawBeam(Vector3(1, 1, 10), Vector3(1, 1, 10), 1.0f, 1.0f);  // no length
    EXPECT_EQ(device->Count("DrawPolygon"), 0u);
    EXPECT_TRUE(Messages().errors.empty());
}

}  // namespace

namespace {

// A quad with a corner that no matrix can place (at infinity, or not a number) has no point
// on the screen: nothing of it reaches the device or its depth sorter, and nothing is reported.
TEST_F(SpriteDrawTest, AQuadWithACornerThatCannotBePlacedIsNotDrawn)
{
    const f32 inf = std::numeric_limits<f32>::infinity();
    // Three values in each of 3 axes of 4 corners make 36 quads, tried once drawn directly and
    // once sorted.
    const f32 unplaceable[] = {inf, -inf, std::numeric_limits<f32>::quiet_NaN()};
    for (const bool sorting : {false, true}) {
        device->m_depth_sort = sorting;
        for (int corner = 0; corner < 4; ++corner)
            for (int axis = 0; axis < 3; ++axis)
                for (const f32 value : unplaceable) {
                    SCOPED_TRACE(testing::Message() << "corner " << corner << " axis " << axis << " " << value
                                                    << (sorting ? " sorted" : ""));
                    Vector3 corners[4] = {{-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, {-1, 1, 10}};
                    // Pointers to the three coordinates let the loop choose one by its index.
                    f32* c[3] = {&corners[corner].x, &corners[corner].y, &corners[corner].z};
                    *c[axis] = value;
                    device->Clear();
                    sprite->DrawQuad3D(*camera, corners);
                    EXPECT_EQ(device->Count("DrawPolygon"), 0u);
                    // Checked in both modes, so a quad that goes to the wrong destination is
                    // noticed too.
                    EXPECT_EQ(device->m_zsort->m_storage->m_item_count, 0);
                }
        // The same quad with every corner placed is drawn.
        const Vector3 corners[4] = {{-1, -1, 10}, {1, -1, 10}, {1, 1, 10}, {-1, 1, 10}};
        device->Clear();
        sprite->DrawQuad3D(*camera, corners);
        // The sum is 1 in either mode: a polygon call when drawn directly, a sorter item when
        // sorted. Without this check, a method that never drew anything would pass the loops
        // above.
        EXPECT_EQ(device->Count("DrawPolygon") + static_cast<size_t>(device->m_zsort->m_storage->m_item_count), 1u);
        // Removes the item just added, so the sorter is empty for whatever follows.
        device->m_zsort->Reset();
    }
    // Read once at the end, as nothing clears the messages in between; a single report from any of
    // the quads would fail here.
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

}  // namespace
