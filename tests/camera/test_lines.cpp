// The camera's debug drawing: 2D and 3D lines clipped to the viewport and the view
// volume and drawn through the device, circles, boxes, spheres, and the node axes drawn
// through the camera.
#include <cfenv>
#include <cmath>

#include <gmock/gmock.h>

#include "CameraSupport.h"

namespace {

using camera_test::CameraTest;
using camera_test::Line;
using camera_test::Messages;
using ::testing::ElementsAre;

// What KVR_TextureMaterial::Apply sends to a device that has another material current.
std::vector<std::string> ApplyTexts(const KVR_TextureMaterial* m)
{
    // The texts stand in the order of the calls, since callers compare them as one list: a change
    // in the order Apply sends its states fails here. The alpha test is reduced to 0 or 1, so a
    // material holding some other nonzero value still gives a 1.
    return {"SetFillMode " + std::to_string(m->m_fill_mode),
            "SetBlendMode " + std::to_string(m->m_src_blend) + " " + std::to_string(m->m_dst_blend) + " " +
                std::to_string(m->m_alpha_test != 0 ? 1 : 0),
            "SetTextureFilter " + std::to_string(m->m_texture_filter),
            "SetMipFilter " + std::to_string(m->m_mip_filter)};
}

// The first list is taken by value, so it can be grown and handed back without touching the
// caller's. Nested calls build a whole frame: one "SetTexture", four material texts and one
// "DrawPolyline 2" give six texts.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A point and the sum of the bits for the sides it lies beyond: 1 left, 2 right, 4 above the top,
// 8 below the bottom.
struct OutcodeCase {
    Vector2 p;
    u32 expected;
};

// Points on the border, such as (10, 20) and (100, 200), have no bits, so only points strictly
// beyond a side count as outside. Beyond two sides the bits add up: (0, 0) is left and above, 1 +
// 4 = 5, and (101, 201) is right and below, 2 + 8 = 10.
TEST(CameraOutcode, BitsOfEachSide)
{
    // This order differs from a viewport's x, y, width, height; passing a viewport here would test
    // against the wrong sides.
    const float rect[4] = {10, 100, 20, 200};  // left, right, top, bottom
    const OutcodeCase cases[] = {
        {{50, 50}, 0}, {{10, 20}, 0},  {{100, 200}, 0}, {{9.9f, 50}, 1},  {{100.1f, 50}, 2},
        {{50, 19}, 4}, {{50, 201}, 8}, {{0, 0}, 5},     {{101, 201}, 10},
    };
    for (const OutcodeCase& c : cases) {
        // Starting from a value with bits already set shows that the outcode is written afresh: if
        // bits were only added to it, the inside points would not come out as 0.
        u32 code = 0xFF;
        KVR_Camera::Outcode2D(code, c.p, rect);
        EXPECT_EQ(code, c.expected) << c.p.x << ", " << c.p.y;
    }
}

// A line and what is left of it. The cut ends keep the direction of the line, ca belonging to a
// and cb to b; they are left empty and not looked at when nothing is to be drawn.
struct Clip2DCase {
    Vector2 a, b;
    bool drawn;
    Vector2 ca, cb;
};

// Each case starts from an emptied device, so the calls found afterwards belong to that line
// alone. The material is the same throughout; the order of its states is tested separately.
TEST_F(CameraTest, Lines2DAreClippedToTheViewportPixels)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    // The last pixels are 639 and 479, one less than the size. The line from (-100, -100) to
    // (1000, 1000) has x = y, so it leaves at the bottom first, at (479, 479). On the line from
    // (-20, 30) to (30, -20) x + y is 10, which gives (0, 10) and (10, 0). In the last case x + y
    // is -40, so the line misses the corner although its ends lie beyond different sides, one left
    // and one above.
    const Clip2DCase cases[] = {
        {{-10, 5}, {700, 5}, true, {0, 5}, {639, 5}},
        {{10, 10}, {20, 30}, true, {10, 10}, {20, 30}},
        {{-100, -100}, {1000, 1000}, true, {0, 0}, {479, 479}},
        {{320, -50}, {320, 600}, true, {320, 0}, {320, 479}},
        {{-10, 5}, {-1, 400}, false, {}, {}},
        {{700, 5}, {650, 400}, false, {}, {}},
        {{-20, 30}, {30, -20}, true, {0, 10}, {10, 0}},
        {{-50, 10}, {10, -50}, false, {}, {}},  // passes the corner outside
    };
    for (const Clip2DCase& c : cases) {
        device->Clear();
        camera->DrawLine2D(c.a, c.b, KVR_Colour::Red, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
        const std::string where = "(" + std::to_string(c.a.x) + ", " + std::to_string(c.a.y) + ") to (" +
            std::to_string(c.b.x) + ", " + std::to_string(c.b.y) + ")";
        // A rejected line must leave no trace on the device: a texture or material change sent
        // before the clipping decides would show up here.
        if (!c.drawn) {
            EXPECT_TRUE(device->m_calls.empty()) << where;
            continue;
        }
        const std::vector<Line> lines = Lines();
        // This has to stop the test on failure, because the first line is read right after it.
        ASSERT_EQ(lines.size(), 1u) << where;
        const Line& l = lines[0];
        EXPECT_EQ(l.colour, KVR_Colour::Red);
        EXPECT_NEAR(l.a.x, c.ca.x, 1e-3f) << where;
        EXPECT_NEAR(l.a.y, c.ca.y, 1e-3f) << where;
        EXPECT_NEAR(l.b.x, c.cb.x, 1e-3f) << where;
        EXPECT_NEAR(l.b.y, c.cb.y, 1e-3f) << where;
        // A 2D line lies flat on the screen: depth 0 and rhw 1 at both ends, whether they were cut
        // or not.
        EXPECT_EQ(l.a.z, 0.0f);
        EXPECT_EQ(l.b.z, 0.0f);
        EXPECT_EQ(l.a.rhw, 1.0f);
        EXPECT_EQ(l.b.rhw, 1.0f);
        EXPECT_EQ(device->Count("SetTexture"), 1u) << where;
        ExpectUntexturedLines();
    }
}

// The viewport starts at x = 100 and is 200 wide, so its last column is 100 + 200 - 1 = 299. The
// height 60 lies within its rows 50 to 149, so only the left and right sides cut the line.
TEST_F(CameraTest, Lines2DRespectTheViewportOffset)
{
    KVR_Camera* camera = MakeCamera(100, 50, 200, 100);
    camera->DrawLine2D(Vector2(0, 60), Vector2(400, 60), KVR_Colour::White, nullptr);
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].a.x, 100.0f);
    EXPECT_EQ(lines[0].b.x, 299.0f);
}

// For 2D lines the texture is turned off before the material is applied; 3D lines do it the other
// way round. The full list of texts pins that order.
TEST_F(CameraTest, Lines2DTurnTheTextureOffThenApplyTheMaterial)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    KVR_TextureMaterial* additive = engine->GetMaterial(KVR_MATERIAL_ADDITIVE);
    camera->DrawLine2D(Vector2(10, 10), Vector2(20, 20), KVR_Colour::Green, additive);
    EXPECT_EQ(device->Texts(), Join(Join({"SetTexture"}, ApplyTexts(additive)), {"DrawPolyline 2"}));
    EXPECT_EQ(device->m_calls[0].object, nullptr);
    // The device remembers the material it was given. The second half builds on this: emptying the
    // recorded calls does not forget the current material.
    EXPECT_EQ(device->m_texture_material, additive);

    // The material already current sends nothing; without one the states stay as they are.
    device->Clear();
    camera->DrawLine2D(Vector2(10, 10), Vector2(20, 20), KVR_Colour::Green, additive);
    camera->DrawLine2D(Vector2(10, 10), Vector2(20, 20), KVR_Colour::Green, nullptr);
    // Both lines still turn the texture off, since that does not depend on the material. Neither
    // sends any state, one because its material is current, the other because it has none.
    EXPECT_THAT(device->Texts(), ElementsAre("SetTexture", "DrawPolyline 2", "SetTexture", "DrawPolyline 2"));
    EXPECT_EQ(device->m_texture_material, additive);
    EXPECT_TRUE(Messages().errors.empty());
}

// The circle spans x 250 to 350 and y 150 to 250, well inside the viewport, so no segment is cut
// or dropped and the number of lines equals the number of segments.
TEST_F(CameraTest, CirclesHaveAtLeastFourSegmentsAndCloseUp)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    KVR_TextureMaterial* material = engine->GetMaterial(KVR_MATERIAL_ADDITIVE);
    // Two segments are too few and are raised to four; four is the limit itself, and twelve is
    // taken as given.
    for (int segments : {2, 4, 12}) {
        device->Clear();
        camera->DrawCircle2D(Vector2(300, 200), 50, segments, KVR_Colour::Green, material);
        // Drawing the circle must leave the floating point rounding mode at nearest, or arithmetic
        // done after it would round differently.
        EXPECT_EQ(std::fegetround(), FE_TONEAREST);
        const size_t expected = static_cast<size_t>(segments < 4 ? 4 : segments);
        const std::vector<Line> lines = Lines();
        ASSERT_EQ(lines.size(), expected) << segments;
        for (size_t i = 0; i < expected; ++i) {
            const Line& l = lines[i];
            EXPECT_EQ(l.material, material);
            EXPECT_EQ(l.colour, KVR_Colour::Green);
            EXPECT_NEAR(std::hypot(l.a.x - 300, l.a.y - 200), 50.0f, 1e-3f);
            // The remainder wraps the last segment round to the first, so the same check covers
            // both the joints and the closing of the circle.
            const Line& next = lines[(i + 1) % expected];
            EXPECT_NEAR(l.b.x, next.a.x, 1e-3f) << i;
            EXPECT_NEAR(l.b.y, next.a.y, 1e-3f) << i;
        }
        // The first point lies at angle 0, straight to the right of the centre: 300 + 50 = 350,
        // exactly.
        EXPECT_EQ(lines[0].a.x, 350.0f);
        ExpectUntexturedLines();
    }
}

// The camera stands at the origin looking along +z with its near plane at 1 and far plane at 600,
// so the points given are view-space points and their z is the depth.
TEST_F(CameraTest, Lines3DAreClippedToTheViewVolume)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    KVR_TextureMaterial* material = engine->GetMaterial(KVR_MATERIAL_DEFAULT);

    // Both ends lie inside the volume, so nothing is cut and they must agree with ViewToScreen.
    // Its four outputs are screen x and y, depth and rhw; those of depth 10 serve as the reference
    // for the cases below.
    camera->DrawLine3D(Vector3(0, 0, 10), Vector3(0, 0, 20), KVR_Colour::Blue, material);
    std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    f32 a[4], b[4];
    camera->ViewToScreen(a, Vector3(0, 0, 10));
    camera->ViewToScreen(b, Vector3(0, 0, 20));
    const Line& inside = lines[0];
    EXPECT_FLOAT_EQ(inside.a.x, a[0]);
    EXPECT_FLOAT_EQ(inside.a.y, a[1]);
    EXPECT_FLOAT_EQ(inside.a.z, a[2]);
    EXPECT_FLOAT_EQ(inside.a.rhw, a[3]);
    EXPECT_FLOAT_EQ(inside.b.x, b[0]);
    EXPECT_FLOAT_EQ(inside.b.z, b[2]);
    EXPECT_FLOAT_EQ(inside.b.rhw, b[3]);
    EXPECT_EQ(inside.colour, KVR_Colour::Blue);
    EXPECT_EQ(inside.material, material);
    EXPECT_EQ(device->Count("SetTexture"), 1u);
    ExpectUntexturedLines();

    // From behind the eye into the view: cut at the near plane, exactly at depth 0.
    device->Clear();
    camera->DrawLine3D(Vector3(0, 0, -5), Vector3(0, 0, 10), KVR_Colour::Blue, material);
    lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].a.z, 0.0f);
    // The line runs down the middle of the view, so its cut end lands at half of 639.
    EXPECT_NEAR(lines[0].a.x, 319.5f, 1e-3f);
    EXPECT_FLOAT_EQ(lines[0].b.z, a[2]);
    EXPECT_FLOAT_EQ(lines[0].b.rhw, a[3]);

    // Across the whole view at depth 10: from the left edge to the right one.
    device->Clear();
    // At depth 10 the view reaches about 5.52 to each side (0.4142 x 10 / 0.75), so both ends at
    // 100 are far outside and are brought to columns 0 and 639. The depth stays that of 10.
    camera->DrawLine3D(Vector3(-100, 0, 10), Vector3(100, 0, 10), KVR_Colour::Blue, material);
    lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NEAR(lines[0].a.x, 0.0f, 1e-3f);
    EXPECT_NEAR(lines[0].b.x, 639.0f, 1e-3f);
    EXPECT_FLOAT_EQ(lines[0].a.z, a[2]);

    // Wholly behind the eye, wholly beyond the far plane, and passing outside a corner:
    // nothing reaches the device, not even the material or the texture.
    device->Clear();
    camera->DrawLine3D(Vector3(-1, 0, -5), Vector3(1, 0, -2), KVR_Colour::Blue, material);
    camera->DrawLine3D(Vector3(0, 0, 700), Vector3(0, 1, 900), KVR_Colour::Blue, material);
    // On this line y = x + 20. Where it reaches the left side, x = -5.52, y is already 14.48,
    // above the top at 4.14. One end is only left of the view and the other only above it, so the
    // ends alone do not rule the line out.
    camera->DrawLine3D(Vector3(-20, 0, 10), Vector3(0, 20, 10), KVR_Colour::Blue, material);
    EXPECT_TRUE(device->m_calls.empty());
    EXPECT_TRUE(Messages().errors.empty());
}

// The reverse of the 2D order: the material's states go first, then the texture is turned off,
// then the line is drawn.
TEST_F(CameraTest, Lines3DApplyTheMaterialThenTurnTheTextureOff)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    KVR_TextureMaterial* additive = engine->GetMaterial(KVR_MATERIAL_ADDITIVE);
    camera->DrawLine3D(Vector3(0, 0, 10), Vector3(1, 1, 20), KVR_Colour::Cyan, additive);
    EXPECT_EQ(device->Texts(), Join(ApplyTexts(additive), {"SetTexture", "DrawPolyline 2"}));
    EXPECT_EQ(device->Calls("SetTexture")[0]->object, nullptr);
    EXPECT_EQ(device->m_texture_material, additive);

    device->Clear();
    camera->DrawLine3D(Vector3(0, 0, 10), Vector3(1, 1, 20), KVR_Colour::Cyan, additive);
    // With the material already current its four states are not sent again, but the texture is
    // still turned off.
    EXPECT_THAT(device->Texts(), ElementsAre("SetTexture", "DrawPolyline 2"));
    EXPECT_EQ(Lines()[0].colour, KVR_Colour::Cyan);
    EXPECT_TRUE(Messages().errors.empty());
}

// Drawing a 3D line writes the outcodes of its first and second end to the first two entries of
// the device's workspace, replacing what stood there. Code that keeps outcodes in the workspace
// across such a call would lose them.
TEST_F(CameraTest, Lines3DLeaveTheirEndPointsOutcodesInTheWorkspace)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    KVR_TextureMaterial* material = engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    const KVR_Workspace* workspace = device->m_workspace;
    // Behind the eye (w < 0, so outside every side plane too), then beyond the far plane.
    const Vector3 behind(0, 0, -5), far(0, 0, 900);
    camera->DrawLine3D(behind, far, KVR_Colour::Blue, material);
    // Checked before the entries are read, so that entry 1 is within the workspace.
    ASSERT_GE(workspace->m_vertex_capacity, 2u);
    const Vector4 cb = TransformPoint(behind, camera->m_world_to_clip);
    const Vector4 cf = TransformPoint(far, camera->m_world_to_clip);
    EXPECT_EQ(workspace->m_outcodes[0], KVR_Outcode(cb.x, cb.y, cb.z, cb.w));
    EXPECT_EQ(workspace->m_outcodes[1], KVR_Outcode(cf.x, cf.y, cf.z, cf.w));
    // At z = -5, w is about -4.14 and x and y about -2.07: below 0, yet greater than w, so both
    // sides of each axis count as passed. The clip z of about -4.98 is below 0 and below w, which
    // leaves out only the far bit.
    EXPECT_EQ(workspace->m_outcodes[0], u32{KVR_OUTCODE_ALL & ~KVR_OUTCODE_Z_HIGH});
    // At z = 900 the depth is 600 x 899 / (599 x 900), about 1.0006, just over 1, while x and y
    // stay in the middle of the view.
    EXPECT_EQ(workspace->m_outcodes[1], u32{KVR_OUTCODE_Z_HIGH});
    // Cut at both ends: from the near plane to the far one, down the middle of the view.
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].a.z, 0.0f);
    EXPECT_FLOAT_EQ(lines[0].b.z, 1.0f);
    for (const KVR_LineVertex& v : {lines[0].a, lines[0].b}) {
        EXPECT_NEAR(v.x, 319.5f, 1e-3f);
        EXPECT_NEAR(v.y, 239.5f, 1e-3f);
    }
}

// The points are chosen in the camera's view space, at depths 25 and 40, and then moved to the
// world by its matrix. That keeps them visible wherever the camera is put, so the ends are not cut
// and can be compared with WorldToScreen.
TEST_F(CameraTest, Lines3DFollowTheCameraAndNeedAMaterial)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    Matrix34 eye;
    eye.RotationY(1.2f);
    eye.SetTranslation(40, 5, -30);
    camera->SetMatrix(eye);
    const Vector3 p = TransformPoint(Vector3(2, 1, 25), eye), q = TransformPoint(Vector3(-3, 0, 40), eye);
    camera->DrawLine3D(p, q, KVR_Colour::Blue, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    Vector2 sp, sq;
    camera->WorldToScreen(sp, p);
    camera->WorldToScreen(sq, q);
    EXPECT_NEAR(lines[0].a.x, sp.x, 1e-2f);
    EXPECT_NEAR(lines[0].a.y, sp.y, 1e-2f);
    EXPECT_NEAR(lines[0].b.x, sq.x, 1e-2f);
    EXPECT_NEAR(lines[0].b.y, sq.y, 1e-2f);

    device->Clear();
    // While the engine's default material exists, a missing material is refused with one message
    // and nothing is drawn, unlike a 2D line, which accepts it.
    camera->DrawLine3D(p, q, KVR_Colour::Blue, nullptr);
    EXPECT_TRUE(device->m_calls.empty());
    ASSERT_EQ(Messages().errors.size(), 1u);
    EXPECT_NE(Messages().errors[0].find("Source\\KVR_Camera"), std::string::npos) << Messages().errors[0];
}

TEST_F(CameraTest, NothingIsDrawnWithoutADeviceAnd3DLinesNeedItsWorkspace)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    // Only the engine's slot is emptied. The test keeps its own pointer, so it can still see that
    // the recording device got no calls.
    engine->m_devices[0] = nullptr;
    camera->DrawLine2D(Vector2(1, 1), Vector2(5, 5), KVR_Colour::Red, nullptr);
    camera->DrawLine3D(Vector3(0, 0, 10), Vector3(0, 0, 20), KVR_Colour::Red, engine->GetMaterial(1));
    EXPECT_TRUE(device->m_calls.empty());

    // A device without a workspace has no outcodes for a 3D line; 2D lines need none.
    engine->m_devices[0] = device;
    // The pointer is cleared along with the delete, since both the camera and the device's own
    // clean-up would otherwise find a workspace that is gone.
    delete device->m_workspace;
    device->m_workspace = nullptr;
    camera->DrawLine3D(Vector3(0, 0, 10), Vector3(0, 0, 20), KVR_Colour::Red, engine->GetMaterial(1));
    EXPECT_TRUE(device->m_calls.empty());
    camera->DrawLine2D(Vector2(1, 1), Vector2(5, 5), KVR_Colour::Red, nullptr);
    // The one line recorded in the whole test: the three 3D and 2D attempts before it left
    // nothing.
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(Messages().errors.empty());
}

// The box stands 50 ahead and reaches from depth 47 to 53, well inside the view, so its edges are
// not cut and all twelve arrive whole.
TEST_F(CameraTest, BoxesDrawTheirTwelveEdgesInOrder)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    Matrix34 place = g_matrix34_identity;
    place.SetTranslation(0, 0, 50);
    camera->DrawBox3D(-1, -2, -3, 1, 2, 3, place, KVR_Colour::Yellow);
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 12u);
    // The bits of the number pick the corner: 4 for the upper x, 2 for the upper y, 1 for the
    // upper z. Corner 5 is (1, -2, 3).
    auto corner = [&](int k) {
        const Vector3 c((k & 4) ? 1.0f : -1.0f, (k & 2) ? 2.0f : -2.0f, (k & 1) ? 3.0f : -3.0f);
        Vector2 s;
        camera->WorldToScreen(s, TransformPoint(c, place));
        return s;
    };
    // The numbers of each pair differ in one bit, the axis of the edge: first the four edges along
    // z, then four along y, then four along x.
    const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                              {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (int i = 0; i < 12; ++i) {
        const Vector2 from = corner(edges[i][0]), to = corner(edges[i][1]);
        EXPECT_NEAR(lines[i].a.x, from.x, 1e-2f) << i;
        EXPECT_NEAR(lines[i].a.y, from.y, 1e-2f) << i;
        EXPECT_NEAR(lines[i].b.x, to.x, 1e-2f) << i;
        EXPECT_NEAR(lines[i].b.y, to.y, 1e-2f) << i;
        EXPECT_EQ(lines[i].colour, KVR_Colour::Yellow) << i;
        EXPECT_EQ(lines[i].material, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
    }
    ExpectUntexturedLines();
}

// The eye is at z = -20, so the world centre (1, 2, 30) lies at (1, 2, 50) in view space, the
// space that ViewToScreen and ProjectedRadius take. The radius on the screen is 639 x 0.75 x 4 /
// (2 x 0.4142 x 50), about 46.3 pixels.
TEST_F(CameraTest, SpheresAreCirclesOfTheirProjectedRadius)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    Matrix34 eye = g_matrix34_identity;
    eye.SetTranslation(0, 0, -20);
    camera->SetMatrix(eye);
    camera->DrawSphere(Vector3(1, 2, 30), 4, 8, KVR_Colour::Cyan);
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 8u);
    f32 centre[4];
    camera->ViewToScreen(centre, Vector3(1, 2, 50));
    const f32 radius = camera->ProjectedRadius(Vector3(1, 2, 50), 4);
    for (const Line& l : lines) {
        EXPECT_NEAR(std::hypot(l.a.x - centre[0], l.a.y - centre[1]), radius, 1e-2f);
        EXPECT_EQ(l.colour, KVR_Colour::Cyan);
        EXPECT_EQ(l.material, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
    }
    ExpectUntexturedLines();
}

// The axes are drawn through the engine's current camera, which is this one because it is the
// first made. They are 50 long along y and x but 100 along z, and come in the order y, z, x.
TEST_F(CameraTest, NodeAxesAndProjectedSphereSize)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    KVR_Node* node = new KVR_Node(db, nullptr, "node", true);
    Matrix34 m = g_matrix34_identity;
    m.SetTranslation(0, 0, 400);
    node->DrawAxes(m);
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    const KVR_Colour colours[3] = {KVR_Colour::Yellow, KVR_Colour::Green, KVR_Colour::Blue};
    const Vector3 ends[3] = {{0, 50, 400}, {0, 0, 500}, {50, 0, 400}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].colour, colours[i]) << i;
        EXPECT_EQ(lines[i].material, engine->GetMaterial(KVR_MATERIAL_DEFAULT)) << i;
        Vector2 start, end;
        camera->WorldToScreen(start, m.GetTranslation());
        camera->WorldToScreen(end, ends[i]);
        EXPECT_NEAR(lines[i].a.x, start.x, 1e-2f) << i;
        EXPECT_NEAR(lines[i].b.x, end.x, 1e-2f) << i;
        EXPECT_NEAR(lines[i].b.y, end.y, 1e-2f) << i;
    }

    g_modelview_matrix = g_matrix34_identity;
    g_modelview_matrix.SetTranslation(5, 5, 40);
    // The size is the projected radius as a share of 320, half of the 640 width. The sideways
    // shift of (5, 5) makes no difference: only the depth of 40 taken from the global matrix
    // counts.
    EXPECT_NEAR(ProjectedSphereSize(2.0f), camera->ProjectedRadius(Vector3(0, 0, 40), 2.0f) / 320.0f, 1e-6f);
    // This matrix is global and outlives the test, so it is put back to the identity.
    g_modelview_matrix = g_matrix34_identity;

    engine->m_devices[0] = nullptr;
    EXPECT_EQ(ProjectedSphereSize(2.0f), 0.0f);
    engine->m_devices[0] = device;
    // Without a current camera the axes are skipped silently, with no message.
    engine->m_camera = nullptr;
    device->Clear();
    node->DrawAxes(m);
    EXPECT_TRUE(device->m_calls.empty());
    EXPECT_TRUE(Messages().errors.empty());
}

}  // namespace

namespace {

// Once the engine's "default" texture material is deleted, the lines the engine draws with it
// (debug lines, boxes, node axes) are drawn in the device's reset states, not in whatever was
// drawn last, and without a report; a NULL given while it lives is still the caller's.
TEST_F(CameraTest, WithTheDefaultMaterialDeletedTheEnginesLinesAreDrawnInTheResetStates)
{
    // The same null material that is refused while the default exists is drawn here, because a
    // null is now also what looking up the default gives. The four ways of drawing must behave
    // alike.
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    engine->m_camera = camera;
    KVR_TextureMaterial* additive = engine->GetMaterial(KVR_MATERIAL_ADDITIVE);
    delete engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    ASSERT_EQ(engine->GetMaterial(KVR_MATERIAL_DEFAULT), nullptr);
    KVR_Node* node = new KVR_Node(db, nullptr, "node", true);
    // One added debug line is expected to arrive as four polylines; a box gives twelve and the
    // axes three.
    const struct {
        const char* name;
        std::function<void()> draw;
        size_t lines;
    } cases[] = {
        {"debug lines",
         [&] {
             engine->AddDebugLine(Vector3(-1, 0, 10), Vector3(1, 0, 12), KVR_Colour::Red);
             engine->DrawDebugLines();
         },
         4},
        {"box", [&] { camera->DrawBox3D(-1, -1, -1, 1, 1, 1, kvr_test::Translation(0, 0, 20), KVR_Colour::Red); }, 12},
        {"axes", [&] { node->DrawAxes(kvr_test::Translation(0, 0, 200)); }, 3},
        {"a line of no material",
         [&] { camera->DrawLine3D(Vector3(0, 0, 10), Vector3(1, 1, 20), KVR_Colour::Red, nullptr); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The additive material is made current first, so that its blending is what would leak
        // into the lines if the states were not reset. The calls are emptied after it, so its own
        // states are not counted.
        additive->Apply();
        device->Clear();
        Messages().Clear();
        c.draw();
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        const std::vector<Line> lines = Lines();
        EXPECT_EQ(lines.size(), c.lines);
        for (const Line& line : lines) EXPECT_EQ(line.material, nullptr);
        // At least one reset, since the number of resets for several lines is left open.
        EXPECT_GE(device->Count("ResetRenderStates"), 1u);
        EXPECT_EQ(device->m_dst_blend, KVR_BLEND_ZERO) << "not additive";
        ExpectUntexturedLines();
    }
}

}  // namespace
