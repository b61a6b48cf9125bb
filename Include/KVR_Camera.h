// The view: a root node whose world matrix places the eye, with the perspective
// projection, the viewport, frustum culling, level-of-detail choice and debug lines.
#pragma once

#include "KVR_Colour.h"
#include "KVR_Node.h"
#include "Matrix34.h"
#include "Matrix44.h"
#include "Vector2.h"
#include "Vector3.h"

class KVR_TextureMaterial;

// Model-to-clip matrix of the node being drawn, formed by the mesh drawer; read by
// KVR_Camera::ProjectModelPoint.
extern Matrix44 g_modelviewproj_matrix;

// The 640 x 480 virtual screen of screen-space sprites: device pixels per virtual unit
// and the device position of its origin, both following the last camera viewport set.
extern Vector2 g_sprite_screen_scale;
extern Vector2 g_sprite_screen_offset;

// Where a screen ray meets a horizontal plane.
struct KVR_ScreenHeightHit {
    bool hit;
    f32 x, y, z;
};

// A ray from the eye through a screen point: its direction and its length to a height.
struct KVR_ScreenRay {
    f32 distance;
    Vector3 direction;
};

class KVR_Camera : public KVR_Node {
public:
    Matrix34 m_world = g_matrix34_identity;  // copy of the local matrix; its translation is the eye
    Matrix34 m_view = g_matrix34_identity;   // world to view: rigid inverse of m_world
    Matrix44 m_projection{};                 // view to clip
    Matrix44 m_world_to_clip{};              // m_view, then m_projection
    f32 m_near = 1.0f;
    f32 m_far = 600.0f;
    f32 m_fov = 0.7853982f;                          // vertical, radians
    f32 m_aspect = 1.0f;                             // viewport height / width
    f32 m_viewport[4] = {0.0f, 0.0f, 50.0f, 50.0f};  // x, y, width, height in device pixels
    // Side planes in view space through the eye, pointing out: top, bottom, right, left
    // (x, y, z, 0).
    f32 m_frustum[4][4] = {};

    // Near 1, far 600, field of view pi/4, viewport (0, 0, 50, 50). Becomes the engine's
    // current camera when the engine has none.
    KVR_Camera(KVR_Database* db, KVR_Node* parent, const char* name);
    // Viewport (left, top, right - left, bottom - top). Values that cannot make a
    // projection (see SetNearPlane, SetFieldOfView, SetViewport) are reported and the
    // defaults kept for them.
    KVR_Camera(KVR_Database* db, KVR_Node* parent, const char* name, float nearDistance, float farDistance, float fov,
               float left, float top, float right, float bottom);

    int GetType() override { return KVR_ELEMENT_CAMERA; }
    // Also m_world, m_view and m_world_to_clip, from the current projection.
    void SetMatrix(const Matrix34& m) override;

    // A distance that is not finite, near <= 0 or near >= far is reported and the
    // previous value kept; otherwise the projection is rebuilt.
    void SetNearPlane(float nearDistance);
    void SetFarPlane(float farDistance);
    // Vertical field of view in radians, within (0, pi); otherwise reported and kept.
    void SetFieldOfView(float fov);
    void RebuildProjection();

    // x, y, width, height. Also the sprite screen scale and offset. The aspect is taken
    // at the next RebuildProjection. An empty (or not finite) size is reported and the
    // previous viewport kept.
    void SetViewport(const float rect[4]);
    // The whole back buffer of the current head's device, when there is one.
    void FitViewportToDevice();

    Vector3 GetPosition() const { return m_world.GetTranslation(); }
    const Matrix34& GetWorldMatrix() const { return m_world; }
    const Matrix34& GetViewMatrix() const { return m_view; }

    // 0 inside, 1 outside, 2 crossing the view volume; centre in view space.
    int ClassifySphere(const Vector3& viewCentre, float radius) const;

    // Screen x, y of a world point.
    void WorldToScreen(Vector2& out, const Vector3& world) const;
    // The same for a screen of the given size at the origin.
    void WorldToScreenSized(Vector2& out, const Vector3& world, float width, float height) const;
    // Screen x, y, depth and rhw of a view-space point.
    void ViewToScreen(f32 out[4], const Vector3& view) const;
    // The same for a point of the node being drawn, through g_modelviewproj_matrix.
    void ProjectModelPoint(f32 out[4], const Vector3& p) const;

    // Screen radius of a sphere at the centre's depth.
    float ProjectedRadius(const Vector3& viewCentre, float radius) const;
    // 0 (far or small) to 4 (near), by the projected size of a sphere of radius 30 at the
    // centre's depth. 0 for a centre at or behind the eye and for a size that is not a
    // number.
    int SelectLOD(const Vector3& viewCentre, float radius) const;

    // Debug drawing on the current head's device, one DrawPolyline of two points per line
    // with the device texture off. Lines are clipped to the view volume (3D, which needs
    // the device's workspace for the outcodes; a 3D line also needs a material) or to the
    // viewport (2D; without a material the device's states stay as they are) first.
    void DrawLine3D(const Vector3& a, const Vector3& b, const KVR_Colour& colour, KVR_TextureMaterial* material);
    void DrawLine2D(const Vector2& a, const Vector2& b, const KVR_Colour& colour, KVR_TextureMaterial* material);
    // At least 4 segments.
    void DrawCircle2D(const Vector2& centre, float radius, int segments, const KVR_Colour& colour,
                      KVR_TextureMaterial* material);
    // In the horizontal plane through the centre.
    void DrawCircle3D(const Vector3& centre, float radius, int segments, const KVR_Colour& colour,
                      KVR_TextureMaterial* material);
    void DrawViewSphere(const Vector3& viewCentre, float radius, int segments, const KVR_Colour& colour);
    void DrawSphere(const Vector3& worldCentre, float radius, int segments, const KVR_Colour& colour);
    // The box's twelve edges, its corners transformed by m.
    void DrawBox3D(float minX, float minY, float minZ, float maxX, float maxY, float maxZ, const Matrix34& m,
                   const KVR_Colour& colour);

    // a and b clipped to the viewport's pixels; false when nothing is left.
    bool ClipLine2D(Vector2& a, Vector2& b) const;
    // The half-size of a cube about the eye that holds everything the view shows.
    f64 ViewReach() const;

    // 1 left of rect, 2 right, 4 above, 8 below; rect is left, right, top, bottom.
    static void Outcode2D(u32& out, const Vector2& p, const float rect[4]);

    // Screen point to world. The point on the near plane under the screen point, seen
    // from the eye, meets the plane (a, b, c, d); (0, 0, 0) when the ray runs along it.
    void ScreenToPlane(Vector3& out, const Vector2& screen, const float plane[4]) const;
    // ... meets the plane y = y0; no hit behind the eye or along the plane.
    void ScreenToHeight(KVR_ScreenHeightHit& out, const Vector2& screen, float y0) const;
    // Unit direction of the ray and its length to the plane y = y0; distance 0 for a ray
    // along the plane and for one of no length.
    void ScreenRayToHeight(KVR_ScreenRay& out, const Vector2& screen, float y0) const;

private:
    void ScreenToNearPlane(Vector3& p, const Vector2& screen) const;
    void ToScreen(f32 out[4], f32 x, f32 y, f32 z, f32 w) const;
};
