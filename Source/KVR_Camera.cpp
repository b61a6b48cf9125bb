// The camera: projection, viewport mapping, culling, level of detail, screen-to-world
// rays and the debug lines drawn through the current device.
#include "KVR_Camera.h"

#include <cmath>

#include "KVR_Clipper.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_LineThrough.h"
#include "KVR_Report.h"
#include "KVR_TLVertex.h"
#include "KVR_TextureMaterial.h"
#include "KVR_Workspace.h"

Matrix44 g_modelviewproj_matrix = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
Vector2 g_sprite_screen_scale{0.0f, 0.0f};
Vector2 g_sprite_screen_offset{0.0f, 0.0f};

namespace {

constexpr f32 kPi = 3.14159265f;

bool ValidDistances(f32 nearDistance, f32 farDistance)
{
    return std::isfinite(nearDistance) && std::isfinite(farDistance) && nearDistance > 0.0f &&
        nearDistance < farDistance;
}

bool ValidFieldOfView(f32 fov) { return fov > 0.0f && fov < kPi; }

bool ValidViewport(const float rect[4])
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(rect[i])) return false;
    return rect[2] > 0.0f && rect[3] > 0.0f;
}

KVR_TextureMaterial* DefaultMaterial()
{
    return g_graphics_engine ? g_graphics_engine->GetMaterial(KVR_MATERIAL_DEFAULT) : nullptr;
}

// The part of the segment from a to b inside the cube of half-size reach about centre: an end
// outside is brought along the segment onto the cube's face, its other coordinates found from
// the lines through a and b in the planes of that face's axis and each other axis
// (KVR_LineThrough), so that a far end's size does not swamp them. False when no part is inside.
bool ClipToReach(Vector3& a, Vector3& b, const Vector3& centre, f64 reach)
{
    const f64 A[3] = {a.x, a.y, a.z}, B[3] = {b.x, b.y, b.z}, C[3] = {centre.x, centre.y, centre.z};
    f64 enter = 0.0, leave = 1.0, enter_at = 0.0, leave_at = 0.0;
    int enter_axis = -1, leave_axis = -1;
    for (int i = 0; i < 3; ++i) {
        const f64 lo = C[i] - reach, hi = C[i] + reach, d = B[i] - A[i];
        if (d == 0.0) {
            if (A[i] < lo || A[i] > hi) return false;
            continue;
        }
        const f64 from = d > 0 ? lo : hi, to = d > 0 ? hi : lo;
        const f64 t0 = (from - A[i]) / d, t1 = (to - A[i]) / d;
        if (t0 > enter) enter = t0, enter_at = from, enter_axis = i;
        if (t1 < leave) leave = t1, leave_at = to, leave_axis = i;
    }
    if (!(enter <= leave)) return false;
    auto on_face = [&](int i, f64 at) {
        f64 p[3];
        for (int j = 0; j < 3; ++j) p[j] = j == i ? at : KVR_LineThrough(A[i], A[j], B[i], B[j]).YAt(at);
        return Vector3(static_cast<f32>(p[0]), static_cast<f32>(p[1]), static_cast<f32>(p[2]));
    };
    const Vector3 from_a = enter_axis < 0 ? a : on_face(enter_axis, enter_at);
    const Vector3 from_b = leave_axis < 0 ? b : on_face(leave_axis, leave_at);
    a = from_a;
    b = from_b;
    return true;
}

}  // namespace

KVR_Camera::KVR_Camera(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Node(db, parent, name, true)
{
    KVR_ASSERT(parent == nullptr);
    if (g_graphics_engine && !g_graphics_engine->m_camera) g_graphics_engine->SetCamera(this);
    SetNearPlane(1.0f);
    SetMatrix(g_matrix34_identity);
}

KVR_Camera::KVR_Camera(KVR_Database* db, KVR_Node* parent, const char* name, float nearDistance, float farDistance,
                       float fov, float left, float top, float right, float bottom)
    : KVR_Node(db, parent, name, true)
{
    KVR_ASSERT(parent == nullptr);
    const float rect[4] = {left, top, right - left, bottom - top};
    if (ValidViewport(rect)) {
        for (int i = 0; i < 4; ++i) m_viewport[i] = rect[i];
        m_aspect = rect[3] / rect[2];
    } else {
        ReportError("Camera %s: viewport %g x %g refused", m_name, rect[2], rect[3]);
    }
    if (ValidDistances(nearDistance, farDistance)) {
        m_near = nearDistance;
        m_far = farDistance;
    } else {
        ReportError("Camera %s: near %g, far %g refused", m_name, nearDistance, farDistance);
    }
    if (ValidFieldOfView(fov))
        m_fov = fov;
    else
        ReportError("Camera %s: field of view %g refused", m_name, fov);
    if (g_graphics_engine && !g_graphics_engine->m_camera) g_graphics_engine->SetCamera(this);
    RebuildProjection();
    SetMatrix(g_matrix34_identity);
}

void KVR_Camera::SetMatrix(const Matrix34& m)
{
    KVR_ASSERT(m_parent == nullptr);
    KVR_Node::SetMatrix(m);
    m_world = m_local;
    m_view.RigidInverse(m_world);
    Matrix44::MultiplyMatrix34(m_world_to_clip, m_projection, m_view);
}

void KVR_Camera::SetNearPlane(float nearDistance)
{
    if (!ValidDistances(nearDistance, m_far)) {
        ReportError("Camera %s: near distance %g refused (far %g)", m_name, nearDistance, m_far);
        return;
    }
    m_near = nearDistance;
    RebuildProjection();
}

void KVR_Camera::SetFarPlane(float farDistance)
{
    if (!ValidDistances(m_near, farDistance)) {
        ReportError("Camera %s: far distance %g refused (near %g)", m_name, farDistance, m_near);
        return;
    }
    m_far = farDistance;
    RebuildProjection();
}

void KVR_Camera::SetFieldOfView(float fov)
{
    if (!ValidFieldOfView(fov)) {
        ReportError("Camera %s: field of view %g refused", m_name, fov);
        return;
    }
    m_fov = fov;
    RebuildProjection();
}

void KVR_Camera::RebuildProjection()
{
    const f32 t = std::tan(m_fov * 0.5f);
    const f32 n = m_near;
    const f32 h = t * n;
    m_projection.SetPerspective(false, m_fov, m_aspect, n, m_far);
    Matrix44::MultiplyMatrix34(m_world_to_clip, m_projection, m_view);

    const Vector3 sides[4] = {{0.0f, n, -h}, {0.0f, -n, -h}, {n, 0.0f, -h / m_aspect}, {-n, 0.0f, -h / m_aspect}};
    for (int i = 0; i < 4; ++i) {
        const Vector3 u = Unit(sides[i]);
        m_frustum[i][0] = u.x;
        m_frustum[i][1] = u.y;
        m_frustum[i][2] = u.z;
        m_frustum[i][3] = 0.0f;
    }
}

void KVR_Camera::SetViewport(const float rect[4])
{
    if (!ValidViewport(rect)) {
        ReportError("Camera %s: viewport %g x %g refused", m_name, rect[2], rect[3]);
        return;
    }
    const float r[4] = {rect[0], rect[1], rect[2], rect[3]};  // rect may be m_viewport
    for (int i = 0; i < 4; ++i) m_viewport[i] = r[i];
    m_aspect = r[3] / r[2];
    g_sprite_screen_scale = Vector2(r[2] * 0.0015625f, r[3] * 0.0020833334f);
    g_sprite_screen_offset = Vector2(r[0], r[1]);
}

void KVR_Camera::FitViewportToDevice()
{
    KVR_Device* d = KVR_CurrentDevice();
    if (!d) return;
    const float rect[4] = {0.0f, 0.0f, d->m_width, d->m_height};
    SetViewport(rect);
}

int KVR_Camera::ClassifySphere(const Vector3& c, float r) const
{
    // A sphere without a place or a size (bounds of a NaN position, a NaN placement) fails
    // every comparison below, which would make it wholly inside: it is outside instead.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) || !std::isfinite(r)) return 1;
    if (r + c.z < m_near || c.z - r > m_far) return 1;
    f32 d[4];
    for (int i = 0; i < 4; ++i) {
        d[i] = m_frustum[i][0] * c.x + m_frustum[i][1] * c.y + m_frustum[i][2] * c.z;
        if (d[i] > r) return 1;
    }
    if (c.z - r < m_near || c.z + r > m_far) return 2;
    for (int i = 0; i < 4; ++i)
        if (d[i] > -r) return 2;
    return 0;
}

void KVR_Camera::ToScreen(f32 out[4], f32 x, f32 y, f32 z, f32 w) const
{
    const f32 rhw = 1.0f / w;
    out[0] = m_viewport[0] + (m_viewport[2] - 1.0f) * x * rhw;
    out[1] = m_viewport[1] + (m_viewport[3] - 1.0f) * y * rhw;
    out[2] = z * rhw;
    out[3] = rhw;
}

f64 KVR_Camera::ViewReach() const
{
    // The view holds |x| <= t z / a, |y| <= t z for z up to the far distance (the projection's
    // terms a and t): the far corners' distance from the eye, with room for rounding.
    const f64 a = m_projection.m[0], t = m_projection.m[8];
    const f64 across = t / a;
    return 1.01 * m_far * std::sqrt(1.0 + across * across + t * t);
}

void KVR_Camera::WorldToScreen(Vector2& out, const Vector3& world) const
{
    const Vector4 c = TransformPoint(world, m_world_to_clip);
    f32 s[4];
    ToScreen(s, c.x, c.y, c.z, c.w);
    out = Vector2(s[0], s[1]);
}

void KVR_Camera::WorldToScreenSized(Vector2& out, const Vector3& world, float width, float height) const
{
    const Vector4 c = TransformPoint(world, m_world_to_clip);
    out = Vector2((width - 1.0f) * c.x / c.w, (height - 1.0f) * c.y / c.w);
}

void KVR_Camera::ViewToScreen(f32 out[4], const Vector3& view) const
{
    const Vector4 c = TransformPoint(view, m_projection);
    ToScreen(out, c.x, c.y, c.z, c.w);
}

void KVR_Camera::ProjectModelPoint(f32 out[4], const Vector3& p) const
{
    const Vector4 c = TransformPoint(p, g_modelviewproj_matrix);
    ToScreen(out, c.x, c.y, c.z, c.w);
}

float KVR_Camera::ProjectedRadius(const Vector3& c, float radius) const
{
    f32 edge[4], centre[4];
    ViewToScreen(edge, Vector3(radius, 0.0f, c.z));
    ViewToScreen(centre, Vector3(0.0f, 0.0f, c.z));
    return edge[0] - centre[0];
}

int KVR_Camera::SelectLOD(const Vector3& c, float radius) const
{
    // At or behind the eye the projection has no meaning (w <= 0).
    if (!(c.z > 0.0f)) return 0;
    const f32 s = ProjectedRadius(c, radius) * (30.0f / radius);
    if (!(s > 20.0f)) return 0;  // also NaN, from a radius of 0
    if (s <= 60.0f) return 1;
    if (s <= 100.0f) return 2;
    if (s <= 200.0f) return 3;
    return 4;
}

void KVR_Camera::Outcode2D(u32& out, const Vector2& p, const float rect[4])
{
    out = 0;
    if (p.x < rect[0])
        out |= 1;
    else if (p.x > rect[1])
        out |= 2;
    if (p.y < rect[2])
        out |= 4;
    else if (p.y > rect[3])
        out |= 8;
}

bool KVR_Camera::ClipLine2D(Vector2& a, Vector2& b) const
{
    const float rect[4] = {m_viewport[0], m_viewport[0] + m_viewport[2] - 1.0f, m_viewport[1],
                           m_viewport[1] + m_viewport[3] - 1.0f};
    // An infinite end stands where the devices put it; the place a point moves to is worked
    // from the line through the ends as given, so that an end far off (1e9, 1e30) neither
    // swamps it nor overflows.
    a = Vector2(static_cast<f32>(KVR_LineEnd(a.x)), static_cast<f32>(KVR_LineEnd(a.y)));
    b = Vector2(static_cast<f32>(KVR_LineEnd(b.x)), static_cast<f32>(KVR_LineEnd(b.y)));
    const KVR_LineThrough line(a.x, a.y, b.x, b.y);
    // Each move puts a point exactly on an edge; the bound only stops rounding at a corner
    // from moving the two points back and forth.
    for (int moves = 0; moves < 16; ++moves) {
        u32 c0, c1;
        Outcode2D(c0, a, rect);
        Outcode2D(c1, b, rect);
        if (!(c0 | c1)) return true;
        if (c0 & c1) return false;
        Vector2& p = c0 ? a : b;
        const u32 code = c0 ? c0 : c1;
        if (code & 8) {
            p.x = static_cast<f32>(line.XAt(rect[3]));
            p.y = rect[3];
        } else if (code & 4) {
            p.x = static_cast<f32>(line.XAt(rect[2]));
            p.y = rect[2];
        } else if (code & 2) {
            p.y = static_cast<f32>(line.YAt(rect[1]));
            p.x = rect[1];
        } else {
            p.y = static_cast<f32>(line.YAt(rect[0]));
            p.x = rect[0];
        }
    }
    return false;
}

void KVR_Camera::DrawLine3D(const Vector3& a, const Vector3& b, const KVR_Colour& colour, KVR_TextureMaterial* material)
{
    // The engine draws its lines with its "default" texture material; once that is deleted
    // they are drawn in the device's reset states. Without a material while it lives, the
    // caller gave none.
    const bool standIn = !material && !DefaultMaterial();
    KVR_ASSERT(material != nullptr || standIn);
    if (!material && !standIn) return;
    const Vector4 ca = TransformPoint(a, m_world_to_clip);
    const Vector4 cb = TransformPoint(b, m_world_to_clip);
    KVR_Device* d = KVR_CurrentDevice();
    if (!d || !d->m_workspace) return;
    KVR_Workspace* workspace = d->m_workspace;
    const f32 clip[2][4] = {{ca.x, ca.y, ca.z, ca.w}, {cb.x, cb.y, cb.z, cb.w}};
    workspace->Reserve(0, 2);
    d->ComputeOutcodes(&clip[0][0], 2);
    // ComputeOutcodes has reported a workspace it could not write.
    if (workspace->m_vertex_capacity < 2 || !workspace->m_outcodes) return;
    const u32 c0 = workspace->m_outcodes[0], c1 = workspace->m_outcodes[1];
    if (c0 & c1) return;

    KVR_LineVertex buffers[2][2] = {
        {{clip[0][0], clip[0][1], clip[0][2], clip[0][3]}, {clip[1][0], clip[1][1], clip[1][2], clip[1][3]}}, {}};
    u32 mask = c0 | c1;
    // Of an end far off (1e9, 1e30) the transformed floats keep too little to place the line
    // across the view: an end beyond everything the view holds is first brought along the line
    // to a cube about the eye that holds it all.
    const f64 reach = ViewReach();
    const Vector3 eye = GetPosition();
    auto beyond = [&](const Vector3& p) {
        return std::fabs(p.x - eye.x) > reach || std::fabs(p.y - eye.y) > reach || std::fabs(p.z - eye.z) > reach;
    };
    if (std::isfinite(reach) && (beyond(a) || beyond(b))) {
        Vector3 ra = a, rb = b;
        if (!ClipToReach(ra, rb, eye, reach)) return;
        const Vector4 pa = TransformPoint(ra, m_world_to_clip), pb = TransformPoint(rb, m_world_to_clip);
        buffers[0][0] = {pa.x, pa.y, pa.z, pa.w};
        buffers[0][1] = {pb.x, pb.y, pb.z, pb.w};
        const u32 n0 = KVR_Outcode(pa.x, pa.y, pa.z, pa.w), n1 = KVR_Outcode(pb.x, pb.y, pb.z, pb.w);
        if (n0 & n1) return;
        mask = n0 | n1;
    }
    KVR_LineVertex* in = buffers[0];
    KVR_LineVertex* out = buffers[1];
    if (mask && ClipLine(&in, &out, static_cast<u8>(mask)) == 0) return;
    KVR_LineVertex line[2];
    for (int i = 0; i < 2; ++i) {
        f32 s[4];
        ToScreen(s, in[i].x, in[i].y, in[i].z, in[i].rhw);
        line[i] = {s[0], s[1], s[2], s[3]};
    }
    if (material)
        material->Apply();
    else
        d->ResetRenderStates();
    d->SetTexture(nullptr);
    d->DrawPolyline(line, &colour, 2);
}

void KVR_Camera::DrawLine2D(const Vector2& a, const Vector2& b, const KVR_Colour& colour, KVR_TextureMaterial* material)
{
    Vector2 pa = a, pb = b;
    if (!ClipLine2D(pa, pb)) return;
    KVR_Device* d = KVR_CurrentDevice();
    if (!d) return;
    KVR_LineVertex line[2] = {{pa.x, pa.y, 0.0f, 1.0f}, {pb.x, pb.y, 0.0f, 1.0f}};
    d->SetTexture(nullptr);
    if (material) material->Apply();
    d->DrawPolyline(line, &colour, 2);
}

void KVR_Camera::DrawCircle2D(const Vector2& centre, float radius, int segments, const KVR_Colour& colour,
                              KVR_TextureMaterial* material)
{
    if (segments < 4) segments = 4;
    const u32 previous = SetFPURounding(0x800);
    const f32 step = 2.0f * kPi / static_cast<f32>(segments);
    const f32 c = std::cos(step), s = std::sin(step);
    Vector2 offset(radius, 0.0f);
    for (int i = 0; i < segments; ++i) {
        const Vector2 next(offset.x * c - offset.y * s, offset.x * s + offset.y * c);
        DrawLine2D(centre + offset, centre + next, colour, material);
        offset = next;
    }
    SetFPURounding(previous);
}

void KVR_Camera::DrawCircle3D(const Vector3& centre, float radius, int segments, const KVR_Colour& colour,
                              KVR_TextureMaterial* material)
{
    if (segments < 4) segments = 4;
    const u32 previous = SetFPURounding(0x800);
    const f32 step = 2.0f * kPi / static_cast<f32>(segments);
    const f32 c = std::cos(step), s = std::sin(step);
    Vector3 offset(radius, 0.0f, 0.0f);
    for (int i = 0; i < segments; ++i) {
        const Vector3 next(offset.x * c - offset.z * s, 0.0f, offset.x * s + offset.z * c);
        DrawLine3D(centre + offset, centre + next, colour, material);
        offset = next;
    }
    SetFPURounding(previous);
}

void KVR_Camera::DrawViewSphere(const Vector3& viewCentre, float radius, int segments, const KVR_Colour& colour)
{
    f32 s[4];
    ViewToScreen(s, viewCentre);
    DrawCircle2D(Vector2(s[0], s[1]), ProjectedRadius(viewCentre, radius), segments, colour, DefaultMaterial());
}

void KVR_Camera::DrawSphere(const Vector3& worldCentre, float radius, int segments, const KVR_Colour& colour)
{
    DrawViewSphere(TransformPoint(worldCentre, m_view), radius, segments, colour);
}

void KVR_Camera::DrawBox3D(float minX, float minY, float minZ, float maxX, float maxY, float maxZ, const Matrix34& m,
                           const KVR_Colour& colour)
{
    Vector3 corner[8];
    for (int k = 0; k < 8; ++k)
        corner[k] = TransformPoint(Vector3((k & 4) ? maxX : minX, (k & 2) ? maxY : minY, (k & 1) ? maxZ : minZ), m);
    static const int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                      {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    KVR_TextureMaterial* material = DefaultMaterial();
    for (const auto& e : kEdges) DrawLine3D(corner[e[0]], corner[e[1]], colour, material);
}

void KVR_Camera::ScreenToNearPlane(Vector3& p, const Vector2& screen) const
{
    const f32 t = std::tan(m_fov * 0.5f);
    const f32 n = m_near;
    const Vector3 view((2.0f * screen.x / m_viewport[2] - 1.0f) * t * n / m_aspect,
                       (1.0f - 2.0f * screen.y / m_viewport[3]) * t * n, n);
    p = TransformPoint(view, m_world);
}

void KVR_Camera::ScreenToPlane(Vector3& out, const Vector2& screen, const float plane[4]) const
{
    Vector3 p;
    ScreenToNearPlane(p, screen);
    const Vector3 e = GetPosition();
    const Vector3 n(plane[0], plane[1], plane[2]);
    const f32 denominator = Dot(n, e - p);
    if (std::fabs(denominator) < 1e-5f) {
        out = ZERO_VECTOR3;
        return;
    }
    const f32 s = (Dot(n, e) + plane[3]) / denominator;
    out = e + s * (p - e);
}

void KVR_Camera::ScreenToHeight(KVR_ScreenHeightHit& out, const Vector2& screen, float y0) const
{
    Vector3 p;
    ScreenToNearPlane(p, screen);
    const Vector3 e = GetPosition();
    const f32 dy = e.y - p.y;
    if (std::fabs(dy) < 1e-5f) {
        out = {false, 0.0f, y0, 0.0f};
        return;
    }
    const f32 s = (e.y - y0) / dy;
    const Vector3 hit = e + s * (p - e);
    out = {s > 0.0f, hit.x, hit.y, hit.z};
}

void KVR_Camera::ScreenRayToHeight(KVR_ScreenRay& out, const Vector2& screen, float y0) const
{
    KVR_ASSERT(m_near != 0.0f);
    Vector3 p;
    ScreenToNearPlane(p, screen);
    const Vector3 e = GetPosition();
    const Vector3 ray = p - e;
    const f32 lengthSquared = ray.LengthSquared();
    // A ray of no length (the eye on the near plane, a collapsed world matrix) has no
    // direction to normalise.
    if (!(lengthSquared > 0.0f) || !std::isfinite(lengthSquared)) {
        out = {0.0f, ZERO_VECTOR3};
        return;
    }
    out.direction = Unit(ray);
    const f32 dy = e.y - p.y;
    out.distance = std::fabs(dy) < 1e-5f ? 0.0f : std::sqrt(lengthSquared) * (e.y - y0) / dy;
}
