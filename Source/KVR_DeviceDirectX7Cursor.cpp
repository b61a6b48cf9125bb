// The DirectX 7 device's mouse cursor: a cursor surface copied from the sprite's texture
// with its colour key, a scratch surface holding the background under it, drawn into the
// back buffer before each presentation or moved on the visible surface between frames.
#include <cstring>

#include "KVR_AnimationChannel.h"
#include "KVR_DeviceDirectX7.h"
#include "KVR_DeviceTexture.h"
#include "KVR_DirectDraw.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_Texture.h"

using namespace dx;

namespace {

constexpr u32 kRoundDown = 0x0400;

// The FPU rounds down while it lives, as the cursor geometry is computed.
class RoundDown {
public:
    // SetFPURounding hands back the mode it replaces. The destructor reinstates it, so the change
    // ends with the enclosing block.
    RoundDown() : m_previous(SetFPURounding(kRoundDown)) {}
    ~RoundDown() { SetFPURounding(m_previous); }
    // A copy would put the old rounding back a second time, at the wrong moment.
    RoundDown(const RoundDown&) = delete;
    RoundDown& operator=(const RoundDown&) = delete;

private:
    u32 m_previous;
};

// A missing mutex counts as not taken, as does a wait of over a second. The caller owes a
// ReleaseMutex only after true.
bool TakeMutex(win::HANDLE mutex) { return mutex && KVR_OwnsMutexAfterWait(win::WaitForSingleObject(mutex, 1000)); }

// Turns client coordinates into desktop coordinates for blits that touch the primary in a window.
void Shift(RECT* r, const win::POINT& by)
{
    r->left += by.x;
    r->right += by.x;
    r->top += by.y;
    r->bottom += by.y;
}

}  // namespace

// With evaluate set, the animations advance and the resulting texture offset is stored in the
// device. Without it only the sprite's fields are read, so DrawCursor goes on showing the frame
// that DrawCursorOffscreen last evaluated.
bool KVR_DeviceDirectX7::ReadCursorSprite(KVR_Sprite* sprite, bool evaluate, KVR_CursorImage* out)
{
    if (!sprite || !out) return false;
    if (evaluate) {
        sprite->UpdateAnimations();
        // The offset comes through a global, so it is picked up straight after the update.
        m_cursor_uv_offset[0] = g_sprite_texture_offset.x;
        m_cursor_uv_offset[1] = g_sprite_texture_offset.y;
    }
    out->m_texture = sprite->GetTexture();
    out->m_origin[0] = sprite->m_origin.x;
    out->m_origin[1] = sprite->m_origin.y;
    out->m_texture_origin[0] = sprite->m_texture_origin.x;
    out->m_texture_origin[1] = sprite->m_texture_origin.y;
    out->m_texture_size[0] = sprite->m_texture_size.x;
    out->m_texture_size[1] = sprite->m_texture_size.y;
    out->m_animated = !sprite->m_animations.empty();
    return out->m_texture != nullptr;
}

bool KVR_DeviceDirectX7::HoldsCursorImage(const KVR_CursorImage& image) const
{
    // A cursor whose texture failed, or changed since it was copied, has nothing in the
    // cursor surface to draw; its texture's size would name a rectangle the surface lacks.
    const KVR_Texture* texture = image.m_texture;
    return texture && texture == m_cursor_image_texture && texture->m_width == m_cursor_image_width &&
        texture->m_height == m_cursor_image_height;
}

// Needs a non-null texture; both drawing methods make sure of it through HoldsCursorImage. Only
// the origin is scaled to the screen, while the image keeps its size in texels. With the cursor at
// 100,80, an origin of 4,2 and a scale of 2, the image's corner lands at 92,76.
void KVR_DeviceDirectX7::ComputeCursorGeometry(const KVR_CursorImage& image, CursorGeometry* g)
{
    const KVR_Texture* texture = image.m_texture;
    const f32 tw = static_cast<f32>(texture->m_width);
    const f32 th = static_cast<f32>(texture->m_height);
    const i32 ox = KVR_TruncateToInt(image.m_origin[0] * m_scale_x);
    const i32 oy = KVR_TruncateToInt(image.m_origin[1] * m_scale_y);
    g->left = static_cast<f32>(m_cursor_x) - static_cast<f32>(ox);
    g->top = static_cast<f32>(m_cursor_y) - static_cast<f32>(oy);
    g->w = KVR_TruncateToInt(tw * image.m_texture_size[0]);
    g->h = KVR_TruncateToInt(th * image.m_texture_size[1]);
    // The animation offset picks the frame within the texture: for a width of 128, an origin of 0
    // and an offset of 0.5, the source begins at texel 64.
    const f32 sx = tw * (image.m_texture_origin[0] + m_cursor_uv_offset[0]);
    const f32 sy = th * (image.m_texture_origin[1] + m_cursor_uv_offset[1]);
    g->source = RECT{KVR_TruncateToInt(sx), KVR_TruncateToInt(sy), KVR_TruncateToInt(sx + static_cast<f32>(g->w)),
                     KVR_TruncateToInt(sy + static_cast<f32>(g->h))};
    g->screen =
        RECT{KVR_TruncateToInt(g->left), KVR_TruncateToInt(g->top), KVR_TruncateToInt(g->left + static_cast<f32>(g->w)),
             KVR_TruncateToInt(g->top + static_cast<f32>(g->h))};
}

// Compares the right and bottom edges, not the extents, so the rectangle is measured from the
// surface's corner at 0,0. A missing surface is too small for anything.
bool KVR_DeviceDirectX7::SurfaceTooSmall(IDirectDrawSurface7* surface, const RECT* needed)
{
    return !surface || surface->Width() < needed->right || surface->Height() < needed->bottom;
}

// Returns the current surface if it is large enough, otherwise a replacement. The old one has then
// been released, even when null comes back, so the caller must overwrite its pointer with the
// result.
IDirectDrawSurface7* KVR_DeviceDirectX7::DemandAllocateCursorSurface(IDirectDrawSurface7* current, const RECT* needed,
                                                                     const char* label)
{
    if (!SurfaceTooSmall(current, needed)) return current;
    if (m_direct3d) {
        const HRESULT r = m_direct3d->EvictManagedTextures();
        if (r != D3D_OK) ReportDirectXError("DemandAllocateCursorSurface(EvictManagedTextures)", r);
    }
    i32 width = 0, height = 0;
    if (current) {
        width = current->Width();
        height = current->Height();
        current->Release();
    }
    // Neither side shrinks: a surface of 64 by 32 asked to hold 32 by 48 becomes 64 by 48.
    if (needed->right > width) width = needed->right;
    if (needed->bottom > height) height = needed->bottom;
    if (!m_direct_draw || width <= 0 || height <= 0) return nullptr;
    IDirectDrawSurface7* made =
        ::CreateSurface(m_direct_draw, label, &m_primary_pixel_format, width, height, 1, m_cursor_surface_kind, true);
    // Evicts managed textures and tries once more; a second failure returns null.
    if (!made) {
        EvictAllTextures(true, false);
        made = ::CreateSurface(m_direct_draw, label, &m_primary_pixel_format, width, height, 1, m_cursor_surface_kind,
                               true);
        KVR_ASSERT(made);
    }
    return made;
}

// Returns 0 or 1 where DirectDraw gives a result code, and reports the failure itself. A lost
// surface gets one repeat at most, and only if the destination could be restored.
i32 KVR_DeviceDirectX7::CursorBlit(IDirectDrawSurface7* destination, RECT* destinationRect, IDirectDrawSurface7* source,
                                   RECT* sourceRect, u32 flags)
{
    KVR_ASSERT(source);
    KVR_ASSERT(destination);
    if (!source || !destination) return 1;
    HRESULT r = destination->Blt(destinationRect, source, sourceRect, flags | DDBLT_WAIT, nullptr);
    if (r == DDERR_SURFACELOST) {
        RestoreAllSurfaces();
        source->Restore();
        r = destination->Restore();
        // Restored surfaces hold nothing of the blit yet: it is made once more.
        if (r == DD_OK) r = destination->Blt(destinationRect, source, sourceRect, flags | DDBLT_WAIT, nullptr);
    }
    if (r != DD_OK) {
        ReportDirectXError("CursorBlit", r);
        return 1;
    }
    return 0;
}

// Finds by trial where cursor surfaces can live. If the surface can't be made in the current kind
// of memory, or can't be blitted to, the choice moves to system memory and stays there for later
// cursor and scratch surfaces. The 32 by 32 size is only a start, as drawing enlarges it on
// demand.
i32 KVR_DeviceDirectX7::AllocateScratchSurface()
{
    RECT r{0, 0, 32, 32};
    // The test blit copies what the back buffer has of that corner: a window smaller than the
    // surface holds less, and the cursor drawing clips to it alike.
    RECT tested = r;
    // With no part of the corner inside the back buffer there is nothing to copy, and creating the
    // surface is test enough.
    const bool visible = ClipRect(&tested);
    m_scratch_surface = DemandAllocateCursorSurface(m_scratch_surface, &r, "scratch");
    if (m_scratch_surface && (!visible || CursorBlit(m_scratch_surface, &tested, m_back_buffer, &tested, 0) == 0))
        return 0;
    // Dropped explicitly, because the demand allocation would otherwise hand back the same surface
    // as large enough.
    if (m_scratch_surface) m_scratch_surface->Release();
    m_scratch_surface = nullptr;
    m_cursor_surface_kind = KVR_SURFACE_SYSTEM_MEMORY;
    m_scratch_surface = DemandAllocateCursorSurface(m_scratch_surface, &r, "scratch");
    if (!m_scratch_surface) return 1;
    return visible ? CursorBlit(m_scratch_surface, &tested, m_back_buffer, &tested, 0) : 0;
}

// Returns the sprite it replaces, also when the new image can't be loaded or copied. The new
// sprite is then set all the same, but nothing is drawn for it.
KVR_Sprite* KVR_DeviceDirectX7::SetCursor(KVR_Sprite* sprite, bool force)
{
    KVR_Sprite* previous = m_cursor_sprite;
    // Force is for a sprite that is still current but whose copied image is gone, as after a
    // change of mode.
    if (!force && sprite == previous) return previous;
    m_cursor_sprite = sprite;
    // Cleared before the work starts, so that each early return below leaves no image recorded.
    m_cursor_image_texture = nullptr;
    if (!sprite) return previous;
    KVR_CursorImage image;
    if (!ReadCursorSprite(sprite, false, &image) || !image.m_texture) return previous;
    KVR_Texture* texture = image.m_texture;
    // A texture that failed is not read again, and its failure is reported once.
    if (texture->EnsureDeviceTexture(m_head) != 0) {
        if (texture->FailureToReport(m_head)) ReportError("Couldn't demand load %s", texture->m_name);
        return previous;
    }
    KVR_DeviceTexture* dt = texture->m_device_textures[m_head];
    if (!dt) return previous;
    // The whole texture is copied, not just one frame, so animation only has to move the source
    // rectangle.
    RECT needed{0, 0, texture->m_width, texture->m_height};
    m_cursor_surface = DemandAllocateCursorSurface(m_cursor_surface, &needed, "cursor");
    IDirectDrawSurface7* image_surface = dt->GetSurface();
    if (m_cursor_surface && CursorBlit(m_cursor_surface, &needed, image_surface, &needed, 0) == 0) {
        m_cursor_image_texture = texture;
        m_cursor_image_width = texture->m_width;
        m_cursor_image_height = texture->m_height;
    }
    // The key must travel with the image: the drawing blits use DDBLT_KEYSRC, which reads it from
    // the source surface.
    if (m_cursor_surface && image_surface) {
        DDCOLORKEY key;
        if (image_surface->GetColorKey(DDCKEY_SRCBLT, &key) == DD_OK)
            m_cursor_surface->SetColorKey(DDCKEY_SRCBLT, &key);
    }
    return previous;
}

// Saves the background under the cursor to the scratch surface, then draws the cursor over it in
// the back buffer. DrawCursor later uses that saved piece to erase the cursor from the visible
// surface. Having nothing to draw returns 0, not a failure.
i32 KVR_DeviceDirectX7::DrawCursorOffscreen()
{
    KVR_CursorImage image;
    if (!m_cursor_sprite || m_cursor_x == -1 || !m_back_buffer || !ReadCursorSprite(m_cursor_sprite, false, &image) ||
        !HoldsCursorImage(image))
        return 0;
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine || !TakeMutex(engine->m_mutex_draw_cursor_offscreen)) return 1;
    i32 result = 0;
    {
        RoundDown rounding;
        KVR_AnimationChannel::SetStartTime(0.0f);
        // Read a second time now that the mutex is held, because this call rewrites the texture
        // offset that DrawCursor also uses.
        ReadCursorSprite(m_cursor_sprite, true, &image);
        CursorGeometry g;
        ComputeCursorGeometry(image, &g);
        if (m_drawn_cursor_x == -1) {
            m_drawn_cursor_x = KVR_TruncateToInt(g.left);
            m_drawn_cursor_y = KVR_TruncateToInt(g.top);
        }
        m_scratch_rect = RECT{0, 0, g.w, g.h};
        // The three rectangles are clipped together, as both blits need matching areas to stay
        // unscaled. A cursor wholly outside skips the blits, yet its position is still recorded
        // below.
        if (ClipBlitRects(&g.screen, &g.source, &m_scratch_rect)) {
            m_scratch_surface = DemandAllocateCursorSurface(m_scratch_surface, &m_scratch_rect, "scratch");
            // The background must be saved before the cursor covers it.
            result = CursorBlit(m_scratch_surface, &m_scratch_rect, m_back_buffer, &g.screen, 0);
            if (result == 0 && m_cursor_surface)
                result = CursorBlit(m_back_buffer, &g.screen, m_cursor_surface, &g.source, DDBLT_KEYSRC);
        }
        if (result == 0) {
            m_drawn_cursor_x = KVR_TruncateToInt(g.left);
            m_drawn_cursor_y = KVR_TruncateToInt(g.top);
        }
    }
    if (!win::ReleaseMutex(engine->m_mutex_draw_cursor_offscreen)) {
        ReportError("ReleaseMutex problem: KVR_DeviceDirectX7::DrawCursor");
        return 1;
    }
    return result;
}

// Moves the cursor on the visible surface between presentations, in three blits: put the old
// background back, save the new one, draw the image. It relies on the scratch contents and
// position left by DrawCursorOffscreen or by its own last run.
i32 KVR_DeviceDirectX7::DrawCursor()
{
    KVR_CursorImage image;
    if (!m_scratch_surface || !m_cursor_surface || !m_cursor_sprite || !m_primary ||
        SurfaceTooSmall(m_scratch_surface, &m_scratch_rect) || m_cursor_x == -1)
        return 0;
    if (!ReadCursorSprite(m_cursor_sprite, false, &image) || !HoldsCursorImage(image)) return 0;
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine || !TakeMutex(engine->m_mutex_draw_cursor_offscreen)) return 1;
    // The offscreen mutex is taken before the onscreen one. Other code that needs both must keep
    // this order, or the two could block each other until their waits time out.
    if (!TakeMutex(engine->m_mutex_draw_cursor_onscreen)) {
        win::ReleaseMutex(engine->m_mutex_draw_cursor_offscreen);
        return 1;
    }
    i32 result = 0;
    {
        RoundDown rounding;
        CursorGeometry g;
        ComputeCursorGeometry(image, &g);
        // Exact comparison works here, since the corner is a difference of whole numbers.
        const bool still = g.left == static_cast<f32>(m_drawn_cursor_x) && g.top == static_cast<f32>(m_drawn_cursor_y);
        // A sprite without animations can't change its frame, so its offsets needn't match. If
        // neither place nor frame has changed, the visible surface is left untouched.
        const bool same_frame = !image.m_animated ||
            (m_cursor_uv_offset[0] == m_drawn_cursor_uv_offset[0] &&
             m_cursor_uv_offset[1] == m_drawn_cursor_uv_offset[1]);
        if (!(still && same_frame)) {
            const f32 previous_time = KVR_AnimationChannel::SetStartTime(0.0f);
            if (m_drawn_cursor_x == -1) {
                m_drawn_cursor_x = KVR_TruncateToInt(g.left);
                m_drawn_cursor_y = KVR_TruncateToInt(g.top);
            }
            const win::POINT origin = ClientOrigin();
            // The area to erase: an image of 32 by 32 last drawn at 92,76 gives 92,76 - 124,108.
            RECT old{m_drawn_cursor_x, m_drawn_cursor_y, KVR_TruncateToInt(static_cast<f32>(m_drawn_cursor_x) + g.w),
                     KVR_TruncateToInt(static_cast<f32>(m_drawn_cursor_y) + g.h)};
            bool ok = true;
            if (ClipRect(&old)) {
                // Shifted only after clipping, because the clip is made in client coordinates.
                if (!m_full_screen) Shift(&old, origin);
                // The scratch rectangle still describes the old position here, which is why it is
                // reset only after this blit.
                if (CursorBlit(m_primary, &old, m_scratch_surface, &m_scratch_rect, 0) != 0) ok = false;
            }
            if (ok) {
                m_scratch_rect = RECT{0, 0, g.w, g.h};
                // A scratch surface too small for the image ends the drawing without a failure.
                if (!SurfaceTooSmall(m_scratch_surface, &m_scratch_rect)) {
                    if (ClipBlitRects(&g.screen, &m_scratch_rect, &g.source)) {
                        if (!m_full_screen) Shift(&g.screen, origin);
                        // The short circuit keeps the cursor from being drawn over a background
                        // that could not be saved.
                        if (CursorBlit(m_scratch_surface, &m_scratch_rect, m_primary, &g.screen, 0) != 0 ||
                            CursorBlit(m_primary, &g.screen, m_cursor_surface, &g.source, DDBLT_KEYSRC) != 0)
                            ok = false;
                    }
                    if (ok) {
                        // Recorded only on success, so after a failure the next call sees a
                        // difference and tries again.
                        m_drawn_cursor_x = KVR_TruncateToInt(g.left);
                        m_drawn_cursor_y = KVR_TruncateToInt(g.top);
                        m_drawn_cursor_uv_offset[0] = m_cursor_uv_offset[0];
                        m_drawn_cursor_uv_offset[1] = m_cursor_uv_offset[1];
                    }
                }
            }
            if (!ok) result = 1;
            KVR_AnimationChannel::SetStartTime(previous_time);
        }
    }
    // Released in the reverse of the order taken. A failure here doesn't stop the other mutex from
    // being released.
    if (!win::ReleaseMutex(engine->m_mutex_draw_cursor_onscreen)) {
        ReportError("ReleaseMutex problem: KVR_DeviceDirectX7::DrawCursor(1)");
        result = 1;
    }
    if (!win::ReleaseMutex(engine->m_mutex_draw_cursor_offscreen)) {
        ReportError("ReleaseMutex problem: KVR_DeviceDirectX7::DrawCursor(2)");
        result = 1;
    }
    return result;
}
