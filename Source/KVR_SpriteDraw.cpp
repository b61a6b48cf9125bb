// Sprite drawing: screen-space rectangles and polygons, billboards, beams and 3D quads.
#include "KVR_Sprite.h"

#include <cmath>

#include "KVR_Camera.h"
#include "KVR_Clipper.h"
#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Instance.h"
#include "KVR_Report.h"
#include "KVR_Texture.h"
#include "KVR_TextureMaterial.h"
#include "KVR_ZSort.h"
#include "Matrix34.h"
#include "Vector4.h"

namespace {

// Polygons and clipped quads are built here: no allocation per draw.
KVR_TLVertex s_vertices[KVR_SPRITE_MAX_POLYGON];

// What drawing needs of the engine's per-draw state.

KVR_Camera* CurrentCamera() { return g_graphics_engine ? g_graphics_engine->m_camera.get() : nullptr; }

// The current camera's viewport (x, y, width, height); false without a camera.
bool CurrentViewport(f32 out[4])
{
    // When there is no camera, out is left unset, so callers must test the result before they read
    // it.
    const KVR_Camera* camera = CurrentCamera();
    if (!camera) return false;
    for (int i = 0; i < 4; ++i) out[i] = camera->m_viewport[i];
    return true;
}

// The x scale of the instance being drawn, 1 when none is.
f32 InstanceScaleX()
{
    const KVR_Instance* instance = g_graphics_engine ? g_graphics_engine->m_instance : nullptr;
    return instance ? instance->m_scale.x : 1.0f;
}

// The vertex colour word: the device's colour without alpha, the material's opacity on top.
u32 ColourWord(KVR_Device* device, const KVR_Colour& colour, const KVR_TextureMaterial* material)
{
    // The opacity is added, not merged bit by bit. This needs the top byte of the device's colour
    // to be zero, or the sum would carry into the alpha.
    const f32 opacity = material ? material->m_opacity : 1.0f;
    return device->ColourToPixel(&colour) + (KVR_RoundedComponentByte(opacity) << 24);
}

// True when the screen scale is set: before the first viewport nothing maps to the device.
bool ScreenScaleSet() { return g_sprite_screen_scale.x > 0.0f && g_sprite_screen_scale.y > 0.0f; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Screen space

void KVR_Sprite::Draw(int x, int y, float z)
{
    // The zero width and height are placeholders: the last argument makes DrawScreen work out the
    // size from the texture.
    DrawScreen(static_cast<f32>(x), static_cast<f32>(y), 0.0f, 0.0f, 1.0f, 1.0f, z, true);
}

// The fractions select part of the sprite's texture rectangle, measured from its left and top
// edges. A uFraction of 0.5 stretches the left half over the full width w.
void KVR_Sprite::DrawStretched(float x, float y, float w, float h, float uFraction, float vFraction, float z)
{
    DrawScreen(x, y, w, h, uFraction, vFraction, z, false);
}

void KVR_Sprite::DrawSized(const Vector3& position, float w, float h)
{
    DrawScreen(position.x, position.y, w, h, 1.0f, 1.0f, position.z, false);
}

// Position and size come in screen units, are aligned there, then scaled to device pixels and
// clipped to the viewport. The texture rectangle is cut along with the outline, so clipping
// doesn't squeeze the picture.
void KVR_Sprite::DrawScreen(float x, float y, float w, float h, float uFraction, float vFraction, float z,
                            bool naturalSize)
{
    // Has to come before the texture, its rectangle and the shared offset are read, as the
    // channels work on this sprite.
    UpdateAnimations();
    KVR_Device* device = KVR_CurrentDevice();
    f32 viewport[4];
    if (!device || !CurrentViewport(viewport) || !ScreenScaleSet()) return;
    KVR_Texture* texture = GetTexture();
    if (!texture || texture->m_width <= 0 || texture->m_height <= 0) return;

    const Vector2 scale = g_sprite_screen_scale;
    // Dividing by the scale cancels the multiplication further down, so one texel covers one
    // device pixel. A texture 64 wide with m_texture_size.x = 0.5 and a scale of 2 gives w = 16
    // here and 32 pixels later.
    if (naturalSize) {
        w = static_cast<f32>(texture->m_width) * m_texture_size.x / scale.x;
        h = static_cast<f32>(texture->m_height) * m_texture_size.y / scale.y;
    }

    f32 left = m_texture_origin.x + g_sprite_texture_offset.x;
    f32 top = m_texture_origin.y + g_sprite_texture_offset.y;
    f32 tw = m_texture_size.x * uFraction;
    f32 th = m_texture_size.y * vFraction;

    // Centring wins if both flags are set. The added 1 makes a right-aligned sprite include x as
    // its last column: with x = 100 and w = 32 it starts at 69 and ends at column 100.
    if (m_flags & KVR_SPRITE_CENTRE_X)
        x -= w / 2.0f - 1.0f;
    else if (m_flags & KVR_SPRITE_ALIGN_RIGHT)
        x -= w - 1.0f;
    if (m_flags & KVR_SPRITE_CENTRE_Y)
        y -= h / 2.0f - 1.0f;
    else if (m_flags & KVR_SPRITE_ALIGN_BOTTOM)
        y -= h - 1.0f;

    // From here on, position and size are in device pixels, the unit of the viewport.
    f32 sx = x * scale.x + g_sprite_screen_offset.x;
    f32 sy = y * scale.y + g_sprite_screen_offset.y;
    w *= scale.x;
    h *= scale.y;

    // Clip to the viewport, cutting the texture rectangle in proportion.
    const f32 vx = viewport[0], vy = viewport[1], vw = viewport[2], vh = viewport[3];
    if (sy >= vy + vh || sx >= vx + vw) return;
    // f is the share of the width that lies left of the viewport. With vx = 0, sx = -10 and w = 40
    // it is 0.25: the texture's left edge moves in by a quarter and 30 pixels remain. The edge
    // must move before tw shrinks, since f refers to the uncut width.
    if (sx < vx) {
        const f32 f = (vx - sx) / w;
        if (f > 1.0f) return;
        sx = vx;
        left += tw * f;
        w *= 1.0f - f;
        tw *= 1.0f - f;
    }
    // Works on the width left by the step above, so a sprite that sticks out on both sides is cut
    // correctly. From sx = -10 and w = 200 in a viewport 100 wide, 190 remain after the left cut
    // and 100 after this one, with half of the texture width.
    if (sx + w >= vx + vw) {
        const f32 f = (sx + w - vx - vw) / w;
        if (f > 1.0f) return;
        w *= 1.0f - f;
        tw *= 1.0f - f;
    }
    if (sy < vy) {
        const f32 f = (vy - sy) / h;
        if (f > 1.0f) return;
        sy = vy;
        top += th * f;
        h *= 1.0f - f;
        th *= 1.0f - f;
    }
    // Needs no test for f above 1: sy is already above the lower edge, so less than the whole
    // height can hang over.
    if (sy + h - vy - vh > 0.0f) {
        const f32 f = (sy + h - vy - vh) / h;
        h *= 1.0f - f;
        th *= 1.0f - f;
    }

    // Screen sprites are drawn at once, whatever the device's sorting says.
    const bool sorting = device->m_zsort ? device->m_zsort->SetEnabled(false) : false;
    g_mip_level = 0;
    device->SetTexture(texture);
    if (m_texture_material) m_texture_material->Apply();
    device->SetSpecularEnable(false);
    const Vector3 position(sx, sy, z);
    const Vector2 size(w, h);
    const Vector2 origin(left, top);
    const Vector2 extent(tw, th);
    device->DrawSprite(this, &position, &size, &origin, &extent);
    // Puts back the state that SetEnabled returned, so 3D drawing that follows sorts as before.
    if (device->m_zsort) device->m_zsort->SetEnabled(sorting);
}

// The points are fractions of the w by h box and serve for both position and texture: (0.5, 0.5)
// lies in the middle of the box and of the sprite's texture rectangle.
void KVR_Sprite::DrawPolygon(int x, int y, int w, int h, int n, const Vector2* points, float z)
{
    UpdateAnimations();
    // Fewer than three points enclose no area, and more than the limit would run past the end of
    // s_vertices.
    if (n < 3 || n > KVR_SPRITE_MAX_POLYGON || !points) return;
    KVR_Device* device = KVR_CurrentDevice();
    if (!device || !ScreenScaleSet()) return;
    KVR_Texture* texture = GetTexture();
    if (!texture || texture->m_width <= 0 || texture->m_height <= 0) return;

    const Vector2 scale = g_sprite_screen_scale;
    const f32 dw = static_cast<f32>(w) * scale.x;
    const f32 dh = static_cast<f32>(h) * scale.y;
    const f32 ox = static_cast<f32>(x) * scale.x + g_sprite_screen_offset.x;
    const f32 oy = static_cast<f32>(y) * scale.y + g_sprite_screen_offset.y;
    const u32 colour = ColourWord(device, m_colour, m_texture_material);
    for (int i = 0; i < n; ++i) {
        // The buffer is shared by all sprites and is overwritten by the next polygon.
        KVR_TLVertex& v = s_vertices[i];
        v.x = points[i].x * dw + ox;
        v.y = points[i].y * dh + oy;
        v.z = z;
        // The points are already in screen space, so there is no perspective to undo.
        v.rhw = 1.0f;
        v.colour = colour;
        v.u = m_texture_origin.x + m_texture_size.x * points[i].x;
        v.v = m_texture_origin.y + m_texture_size.y * points[i].y;
    }
    device->SetTexture(texture);
    if (m_texture_material) m_texture_material->Apply();
    device->SetSpecularEnable(false);
    device->DrawPolygon(s_vertices, static_cast<u32>(n));
}

// ---------------------------------------------------------------------------------------
// 3D

void KVR_Sprite::DrawBillboard(const KVR_Camera& camera, const Vector3& position, const Vector2& halfSize)
{
    // The corners are built in view space, parallel to the screen, so the quad faces the camera
    // however it is turned. Only the projection is left for SubmitQuad to apply, and the centre's
    // view depth is the sorting depth.
    const Vector3 p = TransformPoint(position, camera.m_view);
    const f32 s = InstanceScaleX();
    // The instance's x scale is used for both directions, so the billboard keeps its proportions
    // under an uneven scale.
    const f32 hx = halfSize.x * s;
    const f32 hy = halfSize.y * s;
    const Vector3 corners[4] = {
        Vector3(p.x - hx, p.y - hy, p.z),
        Vector3(p.x + hx, p.y - hy, p.z),
        Vector3(p.x + hx, p.y + hy, p.z),
        Vector3(p.x - hx, p.y + hy, p.z),
    };
    SubmitQuad(camera.m_projection, corners, p.z);
}

void KVR_Sprite::DrawBillboard(const KVR_Camera& camera, const Vector3& position, float halfSize)
{
    DrawBillboard(camera, position, Vector2(halfSize, halfSize));
}

// Builds a flat ribbon from a to b that turns its face to the camera. The cross product of the
// lines from the camera to both ends is perpendicular to the beam and to the view, which gives the
// direction to widen in. Widths are full widths: 2 means 1 to each side.
void KVR_Sprite::DrawBeam(const Vector3& a, const Vector3& b, float widthAtA, float widthAtB)
{
    const KVR_Camera* camera = CurrentCamera();
    if (!camera) return;
    const Vector3 c = camera->GetPosition();
    const Vector3 side = Cross(a - c, b - c);
    // Seen along its own line (or of no length) a beam has no side to open towards.
    const f32 length = side.Length();
    // Written as a negated test so that a length that is not a number is refused too.
    if (!(length > 0.0f)) return;
    const Vector3 n = side * (1.0f / length);
    // This order goes round the ribbon and matches SubmitQuad's texture corners: u runs from b to
    // a, and v across the width.
    const Vector3 corners[4] = {
        b - n * (widthAtB * 0.5f),
        a - n * (widthAtA * 0.5f),
        a + n * (widthAtA * 0.5f),
        b + n * (widthAtB * 0.5f),
    };
    SubmitQuad(camera->m_world_to_clip, corners, 0.0f);
}

// The corners are in world space. The view depth of the first corner alone stands for the whole
// quad in sorting.
void KVR_Sprite::DrawQuad3D(const KVR_Camera& camera, const Vector3 corners[4])
{
    const f32 depth = TransformPoint(corners[0], camera.m_view).z;
    SubmitQuad(camera.m_world_to_clip, corners, depth);
}

// The common end of all 3D drawing. The matrix must take the corners from whatever space they are
// in to clip space, and they must go round the outline, starting with the one that gets the left
// and top of the texture. sortDepth matters only when the device sorts.
void KVR_Sprite::SubmitQuad(const Matrix44& matrix, const Vector3 corners[4], float sortDepth)
{
    KVR_ASSERT(m_texture != nullptr || m_texture_deleted);
    KVR_Device* device = KVR_CurrentDevice();
    f32 viewport[4];
    if (!m_texture || !device || !CurrentViewport(viewport)) return;

    // Any four corners: they need not make a convex polygon.
    KVR_TLVertex quad[KVR_ClipRoom(4)];
    KVR_TLVertex spare[KVR_ClipRoom(4)];
    // all keeps the planes that every corner is outside of, any those that at least one is outside
    // of. Codes 1, 1, 3, 1 give all = 1 and nothing can be visible; codes 1, 0, 0, 0 give all = 0
    // and any = 1, so only that one plane needs clipping.
    u32 all = KVR_OUTCODE_ALL;
    u32 any = 0;
    bool placed = true;
    for (int i = 0; i < 4; ++i) {
        const Vector4 c = TransformPoint(corners[i], matrix);
        quad[i].x = c.x;
        quad[i].y = c.y;
        quad[i].z = c.z;
        // Holds w itself until the projection step below replaces it with 1/w.
        quad[i].rhw = c.w;
        const u32 code = KVR_Outcode(c.x, c.y, c.z, c.w);
        all &= code;
        any |= code;
        placed = placed && std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z) && std::isfinite(c.w);
    }
    // A corner the matrix cannot place (one at infinity, or that is not a number) has no
    // point on the screen to clip or project, so the quad has no outline: nothing is drawn.
    if (all || !placed) return;

    // Done only after the rejection, so a quad outside the view costs no animation work, but
    // before the colour, texture and texture rectangle are read.
    UpdateAnimations();
    g_mip_level = 0;
    KVR_Texture* texture = GetTexture();
    if (!texture || texture->m_width <= 0 || texture->m_height <= 0) return;

    // The engine needs no check here: CurrentViewport succeeds only with a camera, which is
    // reached through the engine.
    const f32 k = g_graphics_engine->m_sprite_colour_scale;
    const KVR_Colour scaled(m_colour.r * k, m_colour.g * k, m_colour.b * k);
    const u32 colour = ColourWord(device, scaled, m_texture_material);
    const f32 left = g_sprite_texture_offset.x + m_texture_origin.x;
    const f32 top = g_sprite_texture_offset.y + m_texture_origin.y;
    const f32 right = left + m_texture_size.x;
    const f32 bottom = top + m_texture_size.y;
    const f32 us[4] = {left, right, right, left};
    const f32 vs[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 4; ++i) {
        quad[i].colour = colour;
        quad[i].u = us[i];
        quad[i].v = vs[i];
    }

    device->SetTexture(texture);
    if (m_texture_material) m_texture_material->ForceApply();
    device->SetSpecularEnable(false);
    const bool sorts = device->NeedsDepthSort();

    // ClipPolygon gets the addresses of both pointers and may exchange them, so the result must be
    // read through in, not from quad.
    KVR_TLVertex* in = quad;
    KVR_TLVertex* out = spare;
    u32 n = 4;
    if (any) n = ClipPolygon(&in, &out, static_cast<u8>(any), 4);
    if (n == 0) return;

    const f32 vx = viewport[0], vy = viewport[1], vw = viewport[2], vh = viewport[3];
    for (u32 i = 0; i < n; ++i) {
        KVR_TLVertex& v = in[i];
        // The perspective division. Afterwards 0 maps to the first pixel of the viewport and 1 to
        // the last: with vx = 0 and vw = 640, 0.5 lands at 319.5.
        const f32 r = 1.0f / v.rhw;
        v.x = v.x * r * (vw - 1.0f) + vx;
        v.y = v.y * r * (vh - 1.0f) + vy;
        v.z = v.z * r;
        v.rhw = r;
    }

    // Sorted polygons are copied into the sorter's own items, because quad and spare end with this
    // call. Clipping can add corners, so the outline is handed over in fans of limited size, which
    // all carry the same depth.
    if (sorts && device->m_zsort) {
        KVR_ZSort* sorter = device->m_zsort;
        KVR_TakeFans<KVR_ZSORT_MAX_VERTICES>(in, n, [&](KVR_TLVertex* fan, u32 count) {
            KVR_ZSortItem* item = sorter->AllocatePolygon(sortDepth, count);
            // Leaves only the lambda: a fan that gets no item is dropped and the others still go
            // in.
            if (!item) return;
            for (u32 i = 0; i < count; ++i) item->m_vertices[i] = fan[i];
            sorter->Add(item);
        });
    } else {
        KVR_TakeFans<KVR_SPRITE_MAX_POLYGON>(in, n,
                                             [&](KVR_TLVertex* fan, u32 count) { device->DrawPolygon(fan, count); });
    }
}

// ---------------------------------------------------------------------------------------
// Sprite instances

bool KVR_SpriteInstance::HasSprite() const
{
    // The check is also returned, so the drawing calls below do nothing without a sprite if
    // execution continues past the assertion.
    KVR_ASSERT(m_sprite != nullptr);
    return m_sprite != nullptr;
}

void KVR_SpriteInstance::Draw(int x, int y, float z)
{
    if (HasSprite()) m_sprite->Draw(x, y, z);
}

void KVR_SpriteInstance::DrawPolygon(int x, int y, int w, int h, int n, const Vector2* points, float z)
{
    if (HasSprite()) m_sprite->DrawPolygon(x, y, w, h, n, points, z);
}

// Takes no depth, unlike the sprite's own method, and passes 0.
void KVR_SpriteInstance::DrawStretched(float x, float y, float w, float h, float uFraction, float vFraction)
{
    if (HasSprite()) m_sprite->DrawStretched(x, y, w, h, uFraction, vFraction, 0.0f);
}

void KVR_SpriteInstance::DrawBillboard(const KVR_Camera& camera, const Vector3& position, const Vector2& halfSize)
{
    if (HasSprite()) m_sprite->DrawBillboard(camera, position, halfSize);
}

void KVR_SpriteInstance::DrawBillboard(const KVR_Camera& camera, const Vector3& position, float halfSize)
{
    if (HasSprite()) m_sprite->DrawBillboard(camera, position, halfSize);
}

void KVR_SpriteInstance::DrawQuad3D(const KVR_Camera& camera, const Vector3 corners[4])
{
    if (HasSprite()) m_sprite->DrawQuad3D(camera, corners);
}

#ifdef KVR_EXPORTER
void KVR_SpriteInstance::DrawAtPoint(float x, float y, float w, float h, float z)
{
    if (HasSprite()) m_sprite->DrawSized(Vector3(x, y, z), w, h);
}
#endif
