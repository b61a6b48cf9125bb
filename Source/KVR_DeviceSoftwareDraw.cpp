// The software device's drawing side: render state, the choice of filler and line
// drawer, the texture state published to the rasterizers, and the Draw slots.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>

#include "KVR_Camera.h"
#include "KVR_Colour.h"
#include "KVR_DeviceSoftware.h"
#include "KVR_FloatToInt.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_LineThrough.h"
#include "KVR_Particle.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_Texture.h"
#include "KVR_TextureMaterial.h"
#include "KVR_TextureSoftware.h"
#include "KVR_ZSort.h"
#include "Matrix44.h"
#include "Vector2.h"
#include "Vector3.h"

namespace {

// The rounding mode for the length of a call, restored on every exit.
class Rounding {
public:
    explicit Rounding(u32 mode) : m_previous(SetFPURounding(mode)) {}
    ~Rounding() { SetFPURounding(m_previous); }
    Rounding(const Rounding&) = delete;
    Rounding& operator=(const Rounding&) = delete;

private:
    u32 m_previous;
};

constexpr u32 kRoundNearest = 0x0000, kRoundUp = 0x0800;

// The part of a line drawer's walk from (x0, y0) to (x1, y1) that lies on a w x h image.
// The walk draws max(a, b) pixels (a = |x1 - x0|, b = |y1 - y0|), the end point left out;
// pixel i is i steps along the major axis and k(i) = floor((2 m i + M) / 2M) steps along
// the minor one (M, m the major and minor lengths), and its error term is
// 2 m (i + 1) - M - 2 M k(i): a step is diagonal when that is not negative.
struct ClippedLine {
    i32 x, y;   // the first pixel on the image
    i64 count;  // pixels on the image, one after the other
    i64 error;  // the walk's error term at the first of them
    i64 inc_major, inc_diagonal;
    bool x_major;
};

// Ends anywhere in the i32 range make lengths of up to 2^32 and products of two of them,
// so the clipping is worked out in 128 bits; what it gives fits 64.
using i128 = __int128;

// Smallest i with n <= i * d, for d > 0 and n >= 0 (the ceiling of n / d).
i128 CeilDiv(i128 n, i128 d) { return (n + d - 1) / d; }

// False when no pixel of the walk is on the image.
bool ClipLine(i32 x0, i32 y0, i32 x1, i32 y1, i32 w, i32 h, ClippedLine* out)
{
    const i128 dx = static_cast<i128>(x1) - x0, dy = static_cast<i128>(y1) - y0;
    const i128 a = dx < 0 ? -dx : dx, b = dy < 0 ? -dy : dy;
    const bool xMajor = a >= b;
    const i128 M = xMajor ? a : b, m = xMajor ? b : a;
    if (M == 0 || w <= 0 || h <= 0) return false;
    // Along each axis the start, the direction and the image's extent.
    const i128 p0 = xMajor ? x0 : y0, q0 = xMajor ? y0 : x0;
    const bool pUp = (xMajor ? dx : dy) >= 0, qUp = (xMajor ? dy : dx) >= 0;
    const i128 pSize = xMajor ? w : h, qSize = xMajor ? h : w;

    // Steps i whose major coordinate p0 +- i is on the image.
    i128 first = pUp ? -p0 : p0 - (pSize - 1);
    i128 last = pUp ? pSize - 1 - p0 : p0;
    first = std::max<i128>(first, 0);
    last = std::min<i128>(last, M - 1);
    // Minor steps k whose coordinate q0 +- k is on the image, among the 0 .. m the walk takes.
    const i128 kLow = std::max<i128>(qUp ? -q0 : q0 - (qSize - 1), 0);
    const i128 kHigh = std::min<i128>(qUp ? qSize - 1 - q0 : q0, m);
    if (kLow > kHigh) return false;
    // k(i) >= kLow from i = ceil((2 M kLow - M) / 2m); k(i) <= kHigh up to the i before
    // ceil((2 M kHigh + M) / 2m). With m = 0, k(i) is 0 throughout.
    if (m > 0) {
        if (kLow > 0) first = std::max(first, CeilDiv(2 * M * kLow - M, 2 * m));
        last = std::min(last, CeilDiv(2 * M * kHigh + M, 2 * m) - 1);
    }
    if (first > last) return false;

    const i128 k = (2 * m * first + M) / (2 * M);
    const i128 p = pUp ? p0 + first : p0 - first, q = qUp ? q0 + k : q0 - k;
    out->x = static_cast<i32>(xMajor ? p : q);
    out->y = static_cast<i32>(xMajor ? q : p);
    out->count = static_cast<i64>(last - first + 1);
    out->error = static_cast<i64>(2 * m * (first + 1) - M - 2 * M * k);
    out->inc_major = static_cast<i64>(2 * m);
    out->inc_diagonal = static_cast<i64>(2 * m - 2 * M);
    out->x_major = xMajor;
    return true;
}

// Ends beyond the 32-bit range are brought along the line to where it leaves the square of
// 2^30 about the origin, so that the walk keeps the line's way across the image (an end held to
// the range on each axis apart would bend it); worked from the line through the ends as given
// (KVR_LineThrough). False when the line never comes that near, so draws nothing. Ends in the
// range stay as they are.
bool BringEndsInRange(f64 ends[2][2])
{
    auto beyond = [](const f64* e) {
        for (int i = 0; i < 2; ++i)
            if (e[i] < -2147483648.0 || e[i] > 2147483647.0) return true;
        return false;
    };
    if (!beyond(ends[0]) && !beyond(ends[1])) return true;
    constexpr f64 kReach = 1073741824.0;
    const KVR_LineThrough line(ends[0][0], ends[0][1], ends[1][0], ends[1][1]);
    const bool xMajor = std::fabs(line.dx) >= std::fabs(line.dy);
    const int major = xMajor ? 0 : 1;
    // The stretch of the major axis where the line is inside the square.
    f64 lo = std::max(std::min(ends[0][major], ends[1][major]), -kReach);
    f64 hi = std::min(std::max(ends[0][major], ends[1][major]), kReach);
    if ((xMajor ? line.dy : line.dx) != 0) {
        f64 a = xMajor ? line.XAt(-kReach) : line.YAt(-kReach), b = xMajor ? line.XAt(kReach) : line.YAt(kReach);
        if (a > b) std::swap(a, b);
        lo = std::max(lo, a);
        hi = std::min(hi, b);
    } else if (std::fabs(ends[0][1 - major]) > kReach) {
        return false;
    }
    if (!(lo <= hi)) return false;
    for (f64* e : {ends[0], ends[1]}) {
        if (!beyond(e)) continue;
        const f64 m = std::min(hi, std::max(lo, e[major]));
        e[major] = m;
        e[1 - major] = xMajor ? line.YAt(m) : line.XAt(m);
    }
    return true;
}

}  // namespace

// ==================================================================== state

void KVR_DeviceSoftware::SetBlendMode(i32 source, i32 destination, bool)
{
    m_src_blend = source;
    m_dst_blend = destination;
}

void KVR_DeviceSoftware::SetFillMode(i32 mode)
{
    if (mode != m_fill_mode) m_fill_mode = mode;
}

void KVR_DeviceSoftware::SetColourKeyEnable(bool enable)
{
    if ((m_colour_key_enabled != 0) != enable) m_colour_key_enabled = enable ? 1 : 0;
}

void KVR_DeviceSoftware::SetSpecularEnable(bool enable)
{
    if ((m_specular_enabled != 0) != enable) m_specular_enabled = enable ? 1 : 0;
}

void KVR_DeviceSoftware::SetMipFilter(i32) { SelectPolygonFiller(); }
void KVR_DeviceSoftware::SetTextureFilter(i32) {}
void KVR_DeviceSoftware::SetZWriteEnable(bool) {}
// Every face this device draws waits in the depth sorter with the material it was drawn
// with, so its known state is one with a material: the engine's "default" texture material,
// whose states are those the other devices reset to (solid, opaque; the filters do not matter
// here), and no texture. What is drawn without a material of its own (one deleted, or never
// found) thus takes nothing of the material or texture drawn before it. Without "default" the
// state is the base reset's, without a material.
void KVR_DeviceSoftware::ResetRenderStates()
{
    KVR_Device::ResetRenderStates();
    // Applied to this device, which need not be the current head's.
    if (KVR_TextureMaterial* m = g_graphics_engine ? g_graphics_engine->GetMaterial(KVR_MATERIAL_DEFAULT) : nullptr) {
        m_texture_material = m;
        m_opacity = m->m_opacity;
        SetFillMode(static_cast<i32>(m->m_fill_mode));
        SetBlendMode(static_cast<i32>(m->m_src_blend), static_cast<i32>(m->m_dst_blend), m->m_alpha_test != 0);
    }
    SelectPolygonFiller();
    g_mip_level = 0;
}
bool KVR_DeviceSoftware::NeedsDepthSort() { return m_zsort && m_zsort->IsEnabled(); }
bool KVR_DeviceSoftware::Uses3DDevice() { return false; }
bool KVR_DeviceSoftware::IsHardwareAccelerated() { return false; }

void KVR_DeviceSoftware::SelectPolygonFiller()
{
    if (m_fill_mode == 2)
        m_polygon_filler = nullptr;  // DrawWireframePolygon, a member: see CallFiller
    else if (!m_texture)
        m_polygon_filler = DrawUntexturedPolygon;
    else if (m_src_blend == 5 && m_dst_blend == 6)
        m_polygon_filler = g_polygon_fillers[0];
    else if (m_dst_blend == 2)
        m_polygon_filler = g_polygon_fillers[1];
    else if (m_texture->m_has_colour_key)
        m_polygon_filler = g_polygon_fillers[2];
    else
        m_polygon_filler = g_polygon_fillers[3];
}

void KVR_DeviceSoftware::SelectLineDrawer() { m_line_drawer = m_dst_blend == 2 ? DrawAdditiveLine : DrawLine8; }

void KVR_DeviceSoftware::SetTexture(KVR_Texture* texture)
{
    if (texture == m_texture && g_mip_level == m_last_mip_level) return;
    KVR_TextureSoftware* dt = nullptr;
    if (texture && texture->EnsureDeviceTexture(m_head) == 0)
        dt = KVR_TextureSoftware::Of(texture->m_device_textures[m_head]);
    // Only a texture with level buffers can be read by the rasterizers; any other one
    // draws as untextured.
    if (dt && !dt->HasLevels()) dt = nullptr;
    if (dt) {
        const i32 level = std::min<i32>(g_mip_level, dt->m_level_count - 1);
        g_texture_texels = dt->m_levels[level];
        g_texture_width = dt->LevelWidth(level);
        g_texture_height = dt->LevelHeight(level);
        const bool keyed = texture->m_has_colour_key != 0;
        SetColourKeyEnable(keyed);
        g_key = static_cast<u8>(keyed && dt->m_key_index >= 0 ? dt->m_key_index : g_colour_key.GetPaletteIndex());
        g_key4 = g_key * 0x01010101u;
    }
    m_texture = dt ? texture : nullptr;
    m_last_mip_level = g_mip_level;
    SelectPolygonFiller();
    KVR_SetTextureRows(g_texture_texels, g_texture_width, g_texture_height);
}

// ==================================================================== triangles

namespace {

void Fill(KVR_DeviceSoftware* device, KVR_TLVertex* v)
{
    if (device->m_polygon_filler)
        device->m_polygon_filler(v);
    else
        device->DrawWireframePolygon(v);
}

}  // namespace

void KVR_DeviceSoftware::DrawTriangle(const KVR_TLVertex* vertices)
{
    if (!vertices || !g_frame_buffer) return;
    // The records are the caller's constants: the filler rescales a copy.
    KVR_TLVertex v[3] = {vertices[0], vertices[1], vertices[2]};
    Fill(this, v);
}

void KVR_DeviceSoftware::DrawTriangleList(KVR_TLVertex* vertices, u32 count)
{
    if (!vertices || !g_frame_buffer) return;
    Rounding up(kRoundUp);
    for (u32 i = 0; i + 3 <= count; i += 3) Fill(this, vertices + i);
}

void KVR_DeviceSoftware::DrawPolygon(KVR_TLVertex* vertices, u32 count)
{
    if (!vertices || count < 3 || !g_frame_buffer) return;
    Rounding up(kRoundUp);
    KVR_TLVertex t[3];
    for (u32 j = 2; j + 2 <= count; ++j) {
        t[0] = vertices[0];
        t[1] = vertices[j + 1];
        t[2] = vertices[j];
        Fill(this, t);
    }
    t[0] = vertices[0];
    t[1] = vertices[1];
    t[2] = vertices[2];
    Fill(this, t);
}

void KVR_DeviceSoftware::DrawTriangleListSpecular(KVR_TLVertexSpecular*, u32) { KVR_ASSERT(false); }
void KVR_DeviceSoftware::DrawPolygonSpecular(KVR_TLVertexSpecular*, u32) { KVR_ASSERT(false); }

void KVR_DeviceSoftware::DrawWireframePolygon(const KVR_TLVertex* v)
{
    auto line = [&](i32 a, i32 b) {
        KVR_LineVertex l[2] = {{v[a].x, v[a].y, v[a].z, v[a].rhw}, {v[b].x, v[b].y, v[b].z, v[b].rhw}};
        DrawPolyline(l, &KVR_Colour::Green, 2);
    };
    line(0, 1);
    line(2, 1);
    line(2, 0);
}

// ==================================================================== lines

i32 KVR_DeviceSoftware::DrawPolyline(KVR_LineVertex* vertices, const KVR_Colour* colour, u32 count)
{
    KVR_ASSERT(count == 2);
    if (!vertices || !colour || count < 2 || !g_frame_buffer) return 0;
    Rounding nearest(kRoundNearest);
    SelectLineDrawer();
    // An end that is not a number has no place to walk from or to.
    for (f32 f : {vertices[0].x, vertices[0].y, vertices[1].x, vertices[1].y})
        if (f != f) return 0;
    f64 ends[2][2] = {{KVR_LineEnd(vertices[0].x), KVR_LineEnd(vertices[0].y)},
                      {KVR_LineEnd(vertices[1].x), KVR_LineEnd(vertices[1].y)}};
    if (!BringEndsInRange(ends)) return 1;
    // In the range now: toward zero.
    const i32 x0 = static_cast<i32>(ends[0][0]), y0 = static_cast<i32>(ends[0][1]);
    const i32 x1 = static_cast<i32>(ends[1][0]), y1 = static_cast<i32>(ends[1][1]);
    const i32 c = static_cast<i32>(colour->GetPaletteIndex() & 0xFF);
    const i32 sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -g_frame_pitch : g_frame_pitch;
    const i32 w = g_frame_width, h = g_frame_height;
    auto inside = [&](i32 x, i32 y) { return x >= 0 && x < w && y >= 0 && y < h; };
    if (inside(x0, y0) && inside(x1, y1)) {
        const i32 a = x1 < x0 ? x0 - x1 : x1 - x0, b = y1 < y0 ? y0 - y1 : y1 - y0;
        m_line_drawer(g_frame_buffer + static_cast<ptrdiff_t>(y0) * g_frame_pitch + x0, a, b, sx, sy, c);
        return 1;
    }
    // An end off the image: the pixels of the same walk that lie on the image, found
    // without walking the rest, so that the cost is that of the pixels drawn.
    ClippedLine line;
    if (!ClipLine(x0, y0, x1, y1, w, h, &line)) return 1;
    const bool additive = m_line_drawer == DrawAdditiveLine;
    const ptrdiff_t majorStep = line.x_major ? sx : static_cast<ptrdiff_t>(sy);
    const ptrdiff_t minorStep = line.x_major ? static_cast<ptrdiff_t>(sy) : sx;
    u8* d = g_frame_buffer + static_cast<ptrdiff_t>(line.y) * g_frame_pitch + line.x;
    i64 e = line.error;
    for (i64 i = 0; i < line.count; ++i) {
        *d = additive ? g_additive_table[c * 256 + *d] : static_cast<u8>(c);
        if (e >= 0) {
            d += minorStep;
            e += line.inc_diagonal;
        } else {
            e += line.inc_major;
        }
        d += majorStep;
    }
    return 1;
}

// ==================================================================== sprites and particles

void KVR_DeviceSoftware::DrawSprite(KVR_Sprite* sprite, const Vector3* position, const Vector2* size,
                                    const Vector2* textureOrigin, const Vector2* textureSize)
{
    if (!sprite) return;
    DrawSpriteImage(sprite->m_flags, &sprite->m_colour, position, size, textureOrigin, textureSize);
}

void KVR_DeviceSoftware::DrawSpriteImage(u32 spriteFlags, const KVR_Colour* colour, const Vector3* position,
                                         const Vector2* size, const Vector2* textureOrigin, const Vector2* textureSize)
{
    if (!m_texture || !g_frame_buffer || !position || !size || !textureOrigin || !textureSize) return;
    KVR_TextureSoftware* dt = KVR_TextureSoftware::Of(m_texture->m_device_textures[m_head]);
    if (!dt || !dt->HasLevels()) return;
    const i32 W = dt->LevelWidth(0), H = dt->LevelHeight(0);
    const u8* texels = dt->m_levels[0];
    Rounding nearest(kRoundNearest);
    const f32 values[] = {position->x,      position->y,      size->x,        size->y,
                          textureOrigin->x, textureOrigin->y, textureSize->x, textureSize->y};
    for (f32 f : values)
        if (!(std::fabs(f) < 1.0e7f)) return;
    // The source rectangle in texels, held to the texture (in 64 bits, which hold any
    // converted value and its sum with another).
    auto texelsOf = [](i32 n, f32 f) { return static_cast<i64>(KVR_FloatToInt(std::nearbyint(n * f))); };
    i64 sx = texelsOf(W, textureOrigin->x), sy = texelsOf(H, textureOrigin->y);
    i64 swide = texelsOf(W, textureSize->x), shigh = texelsOf(H, textureSize->y);
    if (sx < 0) swide += sx, sx = 0;
    if (sy < 0) shigh += sy, sy = 0;
    if (sx + swide > W) swide = W - sx;
    if (sy + shigh > H) shigh = H - sy;
    if (swide <= 0 || shigh <= 0) return;
    i32 x0 = static_cast<i32>(sx), y0 = static_cast<i32>(sy), w = static_cast<i32>(swide), h = static_cast<i32>(shigh);
    i32 px = KVR_FloatToInt(position->x), py = KVR_FloatToInt(position->y);
    const i32 c = static_cast<i32>(ColourToPixel(colour) & 0xFF);
    const f32 sw = size->x, sh = size->y;
    const i32 fw = g_frame_width, fh = g_frame_height;
    if (w == KVR_FloatToInt(std::nearbyint(sw)) && h == KVR_FloatToInt(std::nearbyint(sh))) {
        // Unscaled: clip the rectangle to the image, moving the source with it.
        if (px < 0) w += px, x0 -= px, px = 0;
        if (py < 0) h += py, y0 -= py, py = 0;
        if (px + w > fw) w = fw - px;
        if (py + h > fh) h = fh - py;
        if (w <= 0 || h <= 0) return;
        u8* d = g_frame_buffer + static_cast<ptrdiff_t>(py) * g_frame_pitch + px;
        const u8* s = texels + static_cast<ptrdiff_t>(y0) * W + x0;
        if (spriteFlags & 16)
            BlitSpriteSilhouette(d, s, w, h, g_frame_pitch, W, c);
        else
            BlitSpriteKeyed(d, s, w, h, g_frame_pitch, W, c);
        return;
    }
    KVR_ScaledBlit blit{};
    blit.width = KVR_FloatToInt(sw + 1.0f);
    blit.height = KVR_FloatToInt(sh + 1.0f);
    // A size of -1 or less (that of a sprite whose texture has no size) covers no pixel,
    // and its steps would be infinite.
    if (blit.width <= 0 || blit.height <= 0) return;
    const f32 step_x = static_cast<f32>(w) / (sw + 1.0f), step_y = static_cast<f32>(h) / (sh + 1.0f);
    blit.texels = texels;
    blit.pitch = g_frame_pitch;
    blit.stride = W;
    blit.source_x = x0;
    blit.source_y = y0;
    blit.lead_in_x = KVR_FloatToInt(step_x);
    blit.lead_in_y = KVR_FloatToInt(step_y);
    blit.step_x = KVR_FloatToInt(step_x * 65536.0f);
    blit.step_y = KVR_FloatToInt(step_y * 65536.0f);
    blit.source_width = w;
    blit.source_height = h;
    if (blit.width > KVR_BLIT_COLUMNS) {
        ReportError("DrawSprite: %d columns are more than a scaled blit holds", blit.width);
        return;
    }
    // The extra column and row stay, held to the image; columns and rows cut at the
    // left and top move the sampling start by as many steps.
    if (px < 0) {
        blit.lead_in_x = (blit.lead_in_x > 0 ? blit.lead_in_x : 0) - px;
        blit.width += px;
        px = 0;
    }
    if (py < 0) {
        blit.lead_in_y = (blit.lead_in_y > 0 ? blit.lead_in_y : 0) - py;
        blit.height += py;
        py = 0;
    }
    if (px + blit.width > fw) blit.width = fw - px;
    if (py + blit.height > fh) blit.height = fh - py;
    if (blit.width <= 0 || blit.height <= 0) return;
    blit.destination = g_frame_buffer + static_cast<ptrdiff_t>(py) * g_frame_pitch + px;
    if (m_dst_blend == 2)
        BlitSpriteAdditiveScaled(&blit, c);
    else
        BlitSpriteKeyedScaled(&blit, c);
}

void KVR_DeviceSoftware::DrawParticle(KVR_Particle* particle)
{
    if (!particle || !particle->m_emitter || !g_graphics_engine) return;
    DrawParticlePixel(g_graphics_engine->m_camera, particle->GetPosition(),
                      particle->m_emitter->m_colour.GetPaletteIndex());
}

void KVR_DeviceSoftware::DrawParticlePixel(KVR_Camera* camera, const Vector3& world, u32 colourIndex)
{
    if (!camera || !g_frame_buffer) return;
    const Vector4 p = TransformPoint(world, camera->m_world_to_clip);
    // w <= 0 has no screen position.
    if (!(p.w > 0.0f)) return;
    if (!(p.x >= 0.0f && p.w - p.x >= 0.0f && p.y >= 0.0f && p.w - p.y >= 0.0f && p.z >= 0.0f && p.w - p.z >= 0.0f))
        return;
    Rounding nearest(kRoundNearest);
    const f32 sx = (camera->m_viewport[2] - 1.0f) * p.x / p.w + camera->m_viewport[0];
    const f32 sy = (camera->m_viewport[3] - 1.0f) * p.y / p.w + camera->m_viewport[1];
    if (!(std::fabs(sx) < 1.0e7f && std::fabs(sy) < 1.0e7f)) return;
    const i32 x = static_cast<i32>(std::lrint(sx)), y = static_cast<i32>(std::lrint(sy));
    if (x < 0 || y < 0 || x >= g_frame_width || y >= g_frame_height) return;
    g_frame_buffer[static_cast<ptrdiff_t>(y) * g_frame_pitch + x] = static_cast<u8>(colourIndex);
}
