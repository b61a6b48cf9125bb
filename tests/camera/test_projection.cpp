// The camera's projection, viewport mapping, sphere classification, level-of-detail
// choice and screen-to-world rays, and the values it refuses.
#include <cfenv>
#include <cmath>
#include <limits>

#include "CameraSupport.h"

namespace {

using camera_test::CameraTest;
using camera_test::Messages;

// About 0.4142. At depth z the view reaches kT x z up and down, and kT x z / aspect to each side:
// at depth 10 with a 640 x 480 viewport, 4.14 and 5.52.
const f32 kT = std::tan(0.7853982f * 0.5f);  // tan of half the default field of view
const f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
const f32 kInf = std::numeric_limits<f32>::infinity();

// With these entries clip x is aspect * x + t * z, y is -y + t * z, z is q * (z - n) and w is 2 *
// t * z. Divided by w, visible points fall in 0 to 1 on all three axes, with y growing downwards.
// At z = n the depth is 0, and at z = f it is 1.
void ExpectProjection(const Matrix44& p, f32 aspect, f32 t, f32 n, f32 f)
{
    const f32 q = 2.0f * t * f / (f - n);
    const f32 expected[16] = {aspect, 0, 0, 0, 0, -1, 0, 0, t, t, q, 2 * t, 0, 0, -q * n, 0};
    // The margin is relative, with a small fixed part added so that the zero entries have some
    // too.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(p.m[i], expected[i], 1e-4f * std::fabs(expected[i]) + 1e-6f) << i;
}

// The first camera becomes current because the engine has none; the second does not take its
// place. The default viewport of 50 x 50 gives the aspect of 1 that the projection is built with.
TEST_F(CameraTest, PlainCameraTakesTheDefaultsAndBecomesCurrent)
{
    KVR_Camera* camera = new KVR_Camera(db, nullptr, "first");
    KVR_Camera* second = new KVR_Camera(db, nullptr, "second");
    EXPECT_EQ(engine->m_camera, camera);
    EXPECT_EQ(camera->m_near, 1.0f);
    EXPECT_EQ(camera->m_far, 600.0f);
    EXPECT_FLOAT_EQ(camera->m_fov, 0.7853982f);
    EXPECT_EQ(camera->m_aspect, 1.0f);
    const float viewport[4] = {0, 0, 50, 50};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(camera->m_viewport[i], viewport[i]) << i;
    EXPECT_EQ(camera->GetWorldMatrix(), g_matrix34_identity);
    EXPECT_EQ(camera->GetViewMatrix(), g_matrix34_identity);
    ExpectProjection(camera->m_projection, 1.0f, kT, 1.0f, 600.0f);
    // The camera stands at the origin unrotated, so going from world to view changes nothing and
    // the projection alone is left.
    EXPECT_EQ(camera->m_world_to_clip, camera->m_projection);

    // Side planes through the eye, pointing out: top, bottom, right, left.
    const f32 k = 1.0f / std::sqrt(1.0f + kT * kT);
    const f32 expected[4][4] = {{0, k, -kT * k, 0}, {0, -k, -kT * k, 0}, {k, 0, -kT * k, 0}, {-k, 0, -kT * k, 0}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(camera->m_frustum[i][j], expected[i][j], 1e-6f) << i << "," << j;

    // Becoming current applied its viewport to the virtual screen of sprites.
    EXPECT_FLOAT_EQ(g_sprite_screen_scale.x, 50.0f / 640.0f);
    EXPECT_FLOAT_EQ(g_sprite_screen_scale.y, 50.0f / 480.0f);
    EXPECT_TRUE(Messages().errors.empty());
    delete second;
    delete camera;
    // Deleting the current camera clears the engine's pointer to it.
    EXPECT_EQ(engine->m_camera, nullptr);
}

// The last four arguments are edges, not a size: left 10, top 20, right 330, bottom 260 give 320 x
// 240 at (10, 20). The aspect is height over width, 0.75, and unlike after SetViewport the
// projection already uses it.
TEST_F(CameraTest, FullConstructorTakesItsValues)
{
    KVR_Camera camera(db, nullptr, "full", 2.0f, 100.0f, 1.0f, 10.0f, 20.0f, 330.0f, 260.0f);
    const float viewport[4] = {10, 20, 320, 240};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(camera.m_viewport[i], viewport[i]) << i;
    EXPECT_EQ(camera.m_aspect, 0.75f);
    EXPECT_EQ(camera.m_near, 2.0f);
    EXPECT_EQ(camera.m_far, 100.0f);
    EXPECT_EQ(camera.m_fov, 1.0f);
    ExpectProjection(camera.m_projection, 0.75f, std::tan(0.5f), 2.0f, 100.0f);
    EXPECT_EQ(engine->m_camera, &camera);
    EXPECT_TRUE(Messages().errors.empty());
}

// The test picks a point in view space, carries it to the world with the camera's matrix and
// expects both ways to the screen to meet in the same place.
TEST_F(CameraTest, SetMatrixFormsWorldToClip)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    Matrix34 eye;
    eye.RotationY(0.7f);
    eye.SetTranslation(5, -3, 12);
    camera->SetMatrix(eye);
    EXPECT_EQ(camera->GetWorldMatrix(), eye);
    EXPECT_EQ(camera->GetPosition(), Vector3(5, -3, 12));

    // A world point lands where its view-space point does.
    const Vector3 view(1.5f, -0.5f, 20.0f);
    const Vector3 world = TransformPoint(view, eye);
    f32 expected[4];
    camera->ViewToScreen(expected, view);
    Vector2 screen;
    camera->WorldToScreen(screen, world);
    EXPECT_NEAR(screen.x, expected[0], 1e-3f);
    EXPECT_NEAR(screen.y, expected[1], 1e-3f);
    const Vector4 clip = TransformPoint(world, camera->m_world_to_clip);
    Vector2 sized;
    // The sized form ignores the viewport and maps onto a screen of the given size starting at 0,
    // whose last column is the size less one: 101 gives 100 and 51 gives 50.
    camera->WorldToScreenSized(sized, world, 101.0f, 51.0f);
    EXPECT_NEAR(sized.x, 100.0f * clip.x / clip.w, 1e-4f);
    EXPECT_NEAR(sized.y, 50.0f * clip.y / clip.w, 1e-4f);
}

// A viewport as x, y, width, height, a point in view space, and the pixel and depth it should land
// on.
struct ScreenCase {
    float viewport[4];
    Vector3 view;
    f32 x, y, depth;
};

// The edges of the view volume must land on the first and last pixels of the viewport: 0 and 639
// across, 0 and 479 down. The point midway lies between two pixels, at 319.5 and 239.5.
TEST_F(CameraTest, ViewToScreenMapsTheViewVolumeOntoTheViewport)
{
    const f32 a = 0.75f;  // 480 / 640, and 240 / 320
    // Depth is far x (z - near) / ((far - near) x z). At z = 10 that is 5400 / 5990, about 0.9015,
    // so most of the depth range is used up close to the eye.
    const f32 depth10 = 600.0f * 9.0f / (599.0f * 10.0f);
    // With an offset the centre is 100 + 319 / 2 = 259.5 across and 50 + 239 / 2 = 169.5 down, and
    // the upper right corner is at (419, 50).
    const ScreenCase cases[] = {
        {{0, 0, 640, 480}, {0, 0, 10}, 319.5f, 239.5f, depth10},
        {{0, 0, 640, 480}, {kT * 10 / a, 0, 10}, 639.0f, 239.5f, depth10},
        {{0, 0, 640, 480}, {-kT * 10 / a, 0, 10}, 0.0f, 239.5f, depth10},
        {{0, 0, 640, 480}, {0, kT * 10, 10}, 319.5f, 0.0f, depth10},
        {{0, 0, 640, 480}, {0, -kT * 10, 10}, 319.5f, 479.0f, depth10},
        {{0, 0, 640, 480}, {0, 0, 1}, 319.5f, 239.5f, 0.0f},
        {{0, 0, 640, 480}, {0, 0, 600}, 319.5f, 239.5f, 1.0f},
        {{100, 50, 320, 240}, {0, 0, 10}, 259.5f, 169.5f, depth10},
        {{100, 50, 320, 240}, {kT * 40 / a, kT * 40, 40}, 419.0f, 50.0f, 600.0f * 39.0f / (599.0f * 40.0f)},
    };
    for (const ScreenCase& c : cases) {
        KVR_Camera* camera = MakeCamera(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
        f32 out[4];
        camera->ViewToScreen(out, c.view);
        const std::string where = "view (" + std::to_string(c.view.x) + ", " + std::to_string(c.view.y) + ", " +
            std::to_string(c.view.z) + ") viewport x " + std::to_string(c.viewport[0]);
        EXPECT_NEAR(out[0], c.x, 1e-3f) << where;
        EXPECT_NEAR(out[1], c.y, 1e-3f) << where;
        EXPECT_NEAR(out[2], c.depth, 1e-5f) << where;
        EXPECT_NEAR(out[3], 1.0f / (2.0f * kT * c.view.z), 1e-6f) << where;  // 1 / w, not 1 / z
    }
    EXPECT_TRUE(Messages().errors.empty());
}

// ProjectModelPoint reads the global model-to-clip matrix, so that has to be set before the call.
// The model stands at (1, 2, 30), so its point (0.5, -1, 2) is (1.5, 1, 32) in view space, the
// point the other way uses.
TEST_F(CameraTest, ModelPointsProjectThroughTheModelToClipMatrix)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    Matrix34 model = g_matrix34_identity;
    model.SetTranslation(1, 2, 30);
    Matrix44::MultiplyMatrix34(g_modelviewproj_matrix, camera->m_projection, model);
    f32 viaModel[4], viaView[4];
    camera->ProjectModelPoint(viaModel, Vector3(0.5f, -1, 2));
    camera->ViewToScreen(viaView, Vector3(1.5f, 1, 32));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(viaModel[i], viaView[i], 1e-4f) << i;
    // The matrix is global, so the model's shift is taken out of it again.
    Matrix44::MultiplyMatrix34(g_modelviewproj_matrix, camera->m_projection, g_matrix34_identity);
}

// SetViewport updates the aspect and the sprite screen at once but leaves the projection as it
// was. Setting a plane rebuilds it, even with the value it already has; a caller that only sets
// the viewport goes on with the old aspect.
TEST_F(CameraTest, ViewportSetsAspectAndSpriteScreenButNotTheProjection)
{
    KVR_Camera* camera = new KVR_Camera(db, nullptr, "camera");
    const Matrix44 before = camera->m_projection;
    const float rect[4] = {16, 8, 800, 600};
    camera->SetViewport(rect);
    EXPECT_EQ(camera->m_aspect, 0.75f);
    // 800 / 640 is 1.25. The height is multiplied by the rounded 1/480 rather than divided,
    // because this comparison is exact.
    EXPECT_EQ(g_sprite_screen_scale, Vector2(1.25f, 600.0f * 0.0020833334f));
    EXPECT_EQ(g_sprite_screen_offset, Vector2(16, 8));
    EXPECT_EQ(camera->m_projection, before);
    camera->SetFarPlane(camera->m_far);
    EXPECT_EQ(camera->m_projection.m[0], 0.75f);
    EXPECT_TRUE(Messages().errors.empty());
}

// The viewport is written straight into the fields, past SetViewport, so the new aspect and sprite
// screen can only come from SetCamera.
TEST_F(CameraTest, SetCameraReappliesTheCamerasViewport)
{
    KVR_Camera* first = new KVR_Camera(db, nullptr, "first");
    KVR_Camera* second = new KVR_Camera(db, nullptr, "second");
    second->m_viewport[0] = 10;
    second->m_viewport[1] = 20;
    second->m_viewport[2] = 320;
    second->m_viewport[3] = 240;
    // SetCamera hands back the camera that was current before.
    EXPECT_EQ(engine->SetCamera(second), first);
    EXPECT_EQ(engine->m_camera, second);
    EXPECT_EQ(second->m_aspect, 0.75f);
    EXPECT_EQ(g_sprite_screen_scale, Vector2(0.5f, 240.0f * 0.0020833334f));
    EXPECT_EQ(g_sprite_screen_offset, Vector2(10, 20));
    EXPECT_EQ(engine->SetCamera(nullptr), second);
    // With no camera there is no viewport to apply, so the sprite screen keeps the last one.
    EXPECT_EQ(g_sprite_screen_offset, Vector2(10, 20));
}

TEST_F(CameraTest, ViewportFitsTheCurrentHeadsDevice)
{
    KVR_Camera* camera = new KVR_Camera(db, nullptr, "camera");
    // This device lives on the stack, so the engine's slot must be given back its own device
    // before the test ends.
    kvr_test::RecordingDevice wide;
    wide.SetSize(800.0f, 600.0f);
    engine->m_devices[0] = &wide;
    camera->FitViewportToDevice();
    const float expected[4] = {0, 0, 800, 600};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(camera->m_viewport[i], expected[i]) << i;
    EXPECT_EQ(camera->m_aspect, 0.75f);

    // Head 1 has no device: nothing changes.
    engine->m_current_head = 1;
    // A width no device here has, so that any fitting would show.
    camera->m_viewport[2] = 123;
    camera->FitViewportToDevice();
    EXPECT_EQ(camera->m_viewport[2], 123.0f);
    engine->m_current_head = 0;
    engine->m_devices[0] = device;
    EXPECT_TRUE(Messages().errors.empty());
}

// A sphere in view space and its class: 0 wholly inside, 1 wholly outside, 2 across a side or
// plane.
struct SphereCase {
    Vector3 centre;
    f32 radius;
    int expected;
};

// A sphere of radius 0.4 at depth 0.5 ends at 0.9, before the near plane at 1; with radius 0.6 it
// reaches 1.1 and crosses it. Sideways it is the distance to the slanting plane that counts: 3
// beyond the right edge is about 2.63 from the plane, still more than the radius of 1.
TEST_F(CameraTest, ClassifySphereAcrossDepthsAndSides)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);  // near 1, far 600
    const f32 right10 = kT * 10.0f / 0.75f;           // half-width at depth 10
    const f32 top10 = kT * 10.0f;
    const SphereCase cases[] = {
        {{0, 0, 0.5f}, 0.4f, 1},          // wholly before the near plane
        {{0, 0, 0.5f}, 0.6f, 2},          // reaching past it
        {{0, 0, -5}, 1, 1},               // behind the eye
        {{0, 0, 10}, 1, 0},               // in the middle
        {{0, 0, 300}, 50, 0},             //
        {{0, 0, 599.5f}, 1, 2},           // across the far plane
        {{0, 0, 601.5f}, 1, 1},           // beyond it
        {{right10 + 3, 0, 10}, 1, 1},     // right of the view
        {{right10, 0, 10}, 1, 2},         // on the right side
        {{right10 - 3, 0, 10}, 1, 0},     //
        {{-right10 - 3, 0, 10}, 1, 1},    // left
        {{-right10, 0, 10}, 0.5f, 2},     //
        {{0, top10 + 3, 10}, 1, 1},       // above
        {{0, -top10, 10}, 0.5f, 2},       // across the bottom
        {{0, -top10 - 3, 10}, 1, 1},      // below
        {{right10, top10, 10}, 0.1f, 2},  // at a corner
    };
    for (const SphereCase& c : cases)
        EXPECT_EQ(camera->ClassifySphere(c.centre, c.radius), c.expected)
            << "centre (" << c.centre.x << ", " << c.centre.y << ", " << c.centre.z << ") radius " << c.radius;
}

// A comparison with NaN is false, so a chain of tests for being outside would let such a sphere
// through as inside. It must come out as 1, whichever value is bad, a negative infinite radius
// included.
TEST_F(CameraTest, ASphereThatIsNotANumberOrInfiniteIsOutside)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    const SphereCase cases[] = {
        {{nan, 0, 10}, 1, 1}, {{0, nan, 10}, 1, 1}, {{0, 0, nan}, 1, 1},  {{inf, 0, 10}, 1, 1},  {{0, -inf, 10}, 1, 1},
        {{0, 0, inf}, 1, 1},  {{0, 0, 10}, nan, 1}, {{0, 0, 10}, inf, 1}, {{0, 0, 10}, -inf, 1},
    };
    for (const SphereCase& c : cases)
        EXPECT_EQ(camera->ClassifySphere(c.centre, c.radius), c.expected)
            << "centre (" << c.centre.x << ", " << c.centre.y << ", " << c.centre.z << ") radius " << c.radius;
}

// A depth and the level expected there, from 4 nearest to 0 farthest.
struct LODCase {
    f32 depth;
    int expected;
};

TEST_F(CameraTest, SelectLODAcrossDepthsForAnyRadius)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    // The projected radius of a sphere of radius 30 is k / depth.
    const f32 k = 639.0f * 0.75f * 30.0f / (2.0f * kT);
    // Pairs at 0.99 and 1.01 of a limit stand just on either side of it. At the eye or behind it,
    // and for an infinite or NaN depth, the level is 0.
    const LODCase cases[] = {
        {-10, 0},
        {0, 0},
        {10, 4},
        {k / 200 * 0.99f, 4},
        {k / 200 * 1.01f, 3},
        {k / 100 * 0.99f, 3},
        {150, 3},
        {k / 100 * 1.01f, 2},
        {k / 60 * 0.99f, 2},
        {k / 60 * 1.01f, 1},
        {k / 20 * 0.99f, 1},
        {k / 20 * 1.01f, 0},
        {5000, 0},
        {kInf, 0},
        {kNaN, 0},
    };
    for (const LODCase& c : cases)
        for (f32 radius : {0.5f, 30.0f, 1000.0f})
            EXPECT_EQ(camera->SelectLOD(Vector3(3, -2, c.depth), radius), c.expected)
                << "depth " << c.depth << " radius " << radius;
    // Degenerate radii give the farthest level, not whatever a NaN falls through to.
    EXPECT_EQ(camera->SelectLOD(Vector3(0, 0, 100), 0.0f), 0);
    EXPECT_EQ(camera->SelectLOD(Vector3(0, 0, 100), kNaN), 0);
    EXPECT_NEAR(camera->ProjectedRadius(Vector3(0, 0, 50), 2.0f), 639.0f * 0.75f * 2.0f / (2.0f * kT * 50.0f), 1e-3f);
}

// A refused viewport gives one message and changes nothing: neither the rectangle, nor the aspect,
// nor the sprite screen. Zero, negative and NaN sizes are refused, and so is an infinite position.
TEST_F(CameraTest, RefusedViewportsKeepThePreviousOne)
{
    KVR_Camera* camera = MakeCamera(8, 4, 640, 480);
    const Vector2 scale = g_sprite_screen_scale, offset = g_sprite_screen_offset;
    const float refused[][4] = {
        {0, 0, 0, 480}, {0, 0, 640, 0}, {0, 0, -640, 480}, {0, 0, kNaN, 480}, {kInf, 0, 64, 48}};
    for (const auto& rect : refused) {
        Messages().Clear();
        camera->SetViewport(rect);
        EXPECT_EQ(Messages().errors.size(), 1u) << rect[2] << " x " << rect[3];
        const float kept[4] = {8, 4, 640, 480};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(camera->m_viewport[i], kept[i]);
        EXPECT_EQ(camera->m_aspect, 0.75f);
        EXPECT_EQ(g_sprite_screen_scale, scale);
        EXPECT_EQ(g_sprite_screen_offset, offset);
    }
    // The engine re-applying a viewport that was never valid leaves the screen alone.
    KVR_Camera* broken = new KVR_Camera(db, nullptr, "broken");
    // Written past SetViewport, which would have refused it, so that SetCamera is the one to meet
    // the bad width.
    broken->m_viewport[2] = 0;
    Messages().Clear();
    engine->SetCamera(broken);
    EXPECT_EQ(Messages().errors.size(), 1u);
    EXPECT_EQ(g_sprite_screen_scale, scale);
}

TEST_F(CameraTest, RefusedPlanesAndFieldsOfViewKeepTheProjection)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    const Matrix44 projection = camera->m_projection;
    // The near plane must be above 0 and below the far plane; 600, equal to it, is already
    // refused.
    for (f32 n : {0.0f, -1.0f, 600.0f, 700.0f, kNaN, kInf}) {
        Messages().Clear();
        camera->SetNearPlane(n);
        EXPECT_EQ(Messages().errors.size(), 1u) << "near " << n;
        EXPECT_EQ(camera->m_near, 1.0f);
    }
    // The far plane must be finite and beyond the near one; 1, equal to it, is refused.
    for (f32 f : {1.0f, 0.5f, -10.0f, kNaN, kInf}) {
        Messages().Clear();
        camera->SetFarPlane(f);
        EXPECT_EQ(Messages().errors.size(), 1u) << "far " << f;
        EXPECT_EQ(camera->m_far, 600.0f);
    }
    // The field of view must lie strictly between 0 and pi.
    for (f32 fov : {0.0f, -0.5f, 3.14159265f, 4.0f, kNaN}) {
        Messages().Clear();
        camera->SetFieldOfView(fov);
        EXPECT_EQ(Messages().errors.size(), 1u) << "fov " << fov;
        EXPECT_FLOAT_EQ(camera->m_fov, 0.7853982f);
    }
    EXPECT_EQ(camera->m_projection, projection);

    // Values just inside the limits are taken.
    Messages().Clear();
    // The order matters. 599 is allowed only while the far plane is at 600, and the near plane has
    // to come down to 0.5 before 0.75 can be taken as the far one.
    camera->SetNearPlane(599.0f);
    camera->SetNearPlane(0.5f);
    camera->SetFarPlane(0.75f);
    camera->SetFieldOfView(3.14f);
    EXPECT_TRUE(Messages().errors.empty());
    // Half of 3.14 is 1.57, whose tangent is about 1256, so this also checks the projection with
    // very large entries.
    ExpectProjection(camera->m_projection, 0.75f, std::tan(1.57f), 0.5f, 0.75f);
}

// The near plane of 0, the field of view of 4 and the width of 0 are refused one by one, each with
// its own message and its own default. The object is still a usable camera.
TEST_F(CameraTest, FullConstructorRefusesWhatCannotProject)
{
    KVR_Camera camera(db, nullptr, "bad", 0.0f, 600.0f, 4.0f, 0.0f, 0.0f, 0.0f, 480.0f);
    EXPECT_EQ(Messages().errors.size(), 3u);
    EXPECT_EQ(camera.m_near, 1.0f);
    EXPECT_EQ(camera.m_far, 600.0f);
    EXPECT_FLOAT_EQ(camera.m_fov, 0.7853982f);
    EXPECT_EQ(camera.m_viewport[2], 50.0f);
    EXPECT_EQ(camera.m_aspect, 1.0f);
    ExpectProjection(camera.m_projection, 1.0f, kT, 1.0f, 600.0f);

    Messages().Clear();
    // Near and far are judged as a pair: with 50 before 10 both fall back to their defaults, under
    // one message. The field of view and the 64 x 48 viewport are good and are kept.
    KVR_Camera reversed(db, nullptr, "reversed", 50.0f, 10.0f, 1.0f, 0.0f, 0.0f, 64.0f, 48.0f);
    EXPECT_EQ(Messages().errors.size(), 1u);
    EXPECT_EQ(reversed.m_near, 1.0f);
    EXPECT_EQ(reversed.m_far, 600.0f);
    EXPECT_EQ(reversed.m_fov, 1.0f);
    EXPECT_EQ(reversed.m_aspect, 0.75f);
}

// An eye 10 above the ground looking straight down: view z is world -y.
Matrix34 LookingDown()
{
    // Three numbers at a time: the view's x, y and z axes in the world, then the position. View y
    // points along world z here.
    Matrix34 m = {{1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 10, 0}};
    return m;
}

TEST_F(CameraTest, ScreenPointsMeetPlanesAndHeights)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    camera->SetMatrix(LookingDown());
    // Screen points are measured against the full size, so the middle is 320 and the right edge
    // 640, not 319.5 and 639 as in ViewToScreen.
    const Vector2 centre(320, 240);

    KVR_ScreenHeightHit hit;
    camera->ScreenToHeight(hit, centre, 0.0f);
    EXPECT_TRUE(hit.hit);
    EXPECT_NEAR(hit.x, 0.0f, 1e-4f);
    EXPECT_NEAR(hit.y, 0.0f, 1e-4f);
    EXPECT_NEAR(hit.z, 0.0f, 1e-4f);
    camera->ScreenToHeight(hit, centre, 20.0f);  // above the eye: behind it
    EXPECT_FALSE(hit.hit);

    // The right edge of the screen at depth 10 is t x 10 / a to the right.
    Vector3 point;
    // The ground is given by its normal (0, 1, 0) and an offset of 0. With the eye 10 above it,
    // the right edge meets it about 5.52 out.
    const float ground[4] = {0, 1, 0, 0};
    camera->ScreenToPlane(point, Vector2(640, 240), ground);
    EXPECT_NEAR(point.x, kT * 10.0f / 0.75f, 1e-3f);
    EXPECT_NEAR(point.y, 0.0f, 1e-4f);
    const float wall[4] = {0, 0, 1, -5};  // runs along the ray
    camera->ScreenToPlane(point, Vector2(320, 240), wall);
    // A ray that does not cross the plane gives the zero vector. The point still held the ground
    // hit, so this shows it is overwritten.
    EXPECT_EQ(point, ZERO_VECTOR3);

    KVR_ScreenRay ray;
    // From height 10 down to 2 the distance is 8, along a direction of length 1.
    camera->ScreenRayToHeight(ray, centre, 2.0f);
    EXPECT_NEAR(ray.distance, 8.0f, 1e-4f);
    EXPECT_NEAR(ray.direction.y, -1.0f, 1e-5f);
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(CameraTest, DegenerateScreenRaysGiveDistanceZero)
{
    KVR_Camera* camera = MakeCamera(0, 0, 640, 480);
    // Looking along the horizon: the centre ray never reaches another height.
    camera->SetMatrix(Matrix34{{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 10, 0}});
    KVR_ScreenRay ray;
    camera->ScreenRayToHeight(ray, Vector2(320, 240), 0.0f);
    // Distance 0 means the height is not reached, but the direction is still filled in.
    EXPECT_EQ(ray.distance, 0.0f);
    EXPECT_NEAR(ray.direction.z, 1.0f, 1e-6f);
    KVR_ScreenHeightHit hit;
    camera->ScreenToHeight(hit, Vector2(320, 240), 3.0f);
    EXPECT_FALSE(hit.hit);
    // The height asked for is returned even without a hit, so callers must look at the flag and
    // not at the coordinates.
    EXPECT_EQ(hit.y, 3.0f);

    // A collapsed world matrix puts the near plane on the eye: a ray of no length.
    camera->SetMatrix(Matrix34{});
    camera->ScreenRayToHeight(ray, Vector2(100, 100), 0.0f);
    EXPECT_EQ(ray.distance, 0.0f);
    // The direction becomes zero instead of NaN from dividing by a length of 0.
    EXPECT_EQ(ray.direction, ZERO_VECTOR3);
    EXPECT_TRUE(Messages().errors.empty());
}

}  // namespace
