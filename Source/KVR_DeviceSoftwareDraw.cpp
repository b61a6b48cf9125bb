// The software device's drawing side: render state, the choice of filler and line
// drawer, the texture state published to the rasterizers, and the Draw slots.
#include <cfenv>
#include <cmath>
#include <cstring>

#include "KVR_Camera.h"
#include "KVR_Colour.h"
#include "KVR_DeviceSoftware.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Texture.h"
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

// (int)x for a finite x that fits; false otherwise.
bool Truncate(f32 x, i32* out)
{
    if (!(std::fabs(x) < 1.0e9f)) return false;
    *out = static_cast<i32>(x);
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
void KVR_DeviceSoftware::ResetRenderStates() { g_mip_level = 0; }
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
    i32 x0, y0, x1, y1;
    if (!Truncate(vertices[0].x, &x0) || !Truncate(vertices[0].y, &y0) || !Truncate(vertices[1].x, &x1) ||
        !Truncate(vertices[1].y, &y1))
        return 0;
    const i32 dx = x1 - x0, dy = y1 - y0;
    const i32 c = static_cast<i32>(colour->GetPaletteIndex() & 0xFF);
    const i32 a = dx < 0 ? -dx : dx, b = dy < 0 ? -dy : dy;
    const i32 sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -g_frame_pitch : g_frame_pitch;
    const i32 w = g_frame_width, h = g_frame_height;
    auto inside = [&](i32 x, i32 y) { return x >= 0 && x < w && y >= 0 && y < h; };
    if (inside(x0, y0) && inside(x1, y1)) {
        m_line_drawer(g_frame_buffer + static_cast<ptrdiff_t>(y0) * g_frame_pitch + x0, a, b, sx, sy, c);
        return 1;
    }
    // An end off the image: the same walk, writing only the pixels on it.
    const bool additive = m_line_drawer == DrawAdditiveLine;
    const bool x_major = a >= b;
    const i32 count_px = x_major ? a : b;
    i32 e = x_major ? 2 * b - a : 2 * a - b;
    const i32 inc_major = x_major ? 2 * b : 2 * a, inc_diag = x_major ? 2 * b - 2 * a : 2 * a - 2 * b;
    i32 x = x0, y = y0;
    for (i32 i = 0; i < count_px; ++i) {
        if (inside(x, y)) {
            u8* d = g_frame_buffer + static_cast<ptrdiff_t>(y) * g_frame_pitch + x;
            *d = additive ? g_additive_table[c * 256 + *d] : static_cast<u8>(c);
        }
        if (e >= 0) {
            x += dx < 0 ? -1 : 1;
            y += dy < 0 ? -1 : 1;
            e += inc_diag;
        } else {
            if (x_major)
                x += dx < 0 ? -1 : 1;
            else
                y += dy < 0 ? -1 : 1;
            e += inc_major;
        }
    }
    return 1;
}

// ==================================================================== sprites and particles

void KVR_DeviceSoftware::DrawSprite(KVR_Sprite*, const Vector3*, const Vector2*, const Vector2*, const Vector2*)
{
    // The sprite's flags and colour come from its record; DrawSpriteImage does the rest
    // once sprites exist.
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
    i32 x0 = static_cast<i32>(std::lrint(W * textureOrigin->x));
    i32 y0 = static_cast<i32>(std::lrint(H * textureOrigin->y));
    i32 w = static_cast<i32>(std::lrint(W * textureSize->x));
    i32 h = static_cast<i32>(std::lrint(H * textureSize->y));
    // The source rectangle is held to the texture.
    if (x0 < 0) w += x0, x0 = 0;
    if (y0 < 0) h += y0, y0 = 0;
    if (x0 + w > W) w = W - x0;
    if (y0 + h > H) h = H - y0;
    if (w <= 0 || h <= 0) return;
    i32 px = static_cast<i32>(position->x), py = static_cast<i32>(position->y);
    const i32 c = static_cast<i32>(ColourToPixel(colour) & 0xFF);
    const f32 sw = size->x, sh = size->y;
    const i32 fw = g_frame_width, fh = g_frame_height;
    if (w == static_cast<i32>(std::lrint(sw)) && h == static_cast<i32>(std::lrint(sh))) {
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
    const f32 step_x = static_cast<f32>(w) / (sw + 1.0f), step_y = static_cast<f32>(h) / (sh + 1.0f);
    KVR_ScaledBlit blit{};
    blit.texels = texels;
    blit.width = static_cast<i32>(sw + 1.0f);
    blit.height = static_cast<i32>(sh + 1.0f);
    blit.pitch = g_frame_pitch;
    blit.stride = W;
    blit.source_x = x0;
    blit.source_y = y0;
    blit.lead_in_x = static_cast<i32>(step_x);
    blit.lead_in_y = static_cast<i32>(step_y);
    blit.step_x = static_cast<i32>(step_x * 65536.0f);
    blit.step_y = static_cast<i32>(step_y * 65536.0f);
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

void KVR_DeviceSoftware::DrawParticle(KVR_Particle*)
{
    // The particle's position and its emitter's colour come from its record;
    // DrawParticlePixel draws it once particles exist.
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
