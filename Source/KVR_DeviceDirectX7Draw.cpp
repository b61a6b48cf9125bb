// The DirectX 7 device's drawing: primitives as Direct3D DrawPrimitive calls, textures
// and the render-state cache, the fixed state of every reset, the depth-sort decision,
// rectangles, text, sprites and the back-buffer and texture copies.
#include <cmath>
#include <cstring>
#include <new>

#include "KVR_Colour.h"
#include "KVR_DeviceDirectX7.h"
#include "KVR_DeviceTexture.h"
#include "KVR_DirectDraw.h"
#include "KVR_DisplayDevice.h"
#include "KVR_AnimationChannel.h"
#include "KVR_Camera.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Particle.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_SpriteNode.h"
#include "KVR_Texture.h"
#include "KVR_TextureDirectX7.h"
#include "KVR_TextureMaterial.h"
#include "KVR_ZSort.h"
#include "Vector2.h"
#include "Vector3.h"

using namespace dx;

namespace {

// Vertex colours and opacities round each channel.
u32 Channel(f32 component) { return KVR_RoundedComponentByte(component); }

// Packs three channel bytes as 0x00RRGGBB, so bytes 255, 128 and 0 give 0x00FF8000. The top byte
// stays zero, which lets FillRectangle and DrawSprite add an opacity there without a carry.
u32 ColourWord(const KVR_Colour& c) { return (Channel(c.r) << 16) + (Channel(c.g) << 8) + Channel(c.b); }

// Vertex of format 0x44.
struct LineVertex {
    f32 x, y, z, rhw;
    u32 diffuse;
};
// The array goes to DrawPrimitive as raw memory, so the layout must match the vertex format
// without padding: four 4-byte floats and one 4-byte colour make 20.
static_assert(sizeof(LineVertex) == 20, "line vertices are 20 bytes");

}  // namespace

// ==================================================================== primitives

void KVR_DeviceDirectX7::DrawTriangle(const KVR_TLVertex* v)
{
    if (!m_d3d_device || !v) return;
    // A transformed vertex carries the reciprocal of its w, and that is not zero for a point at a
    // finite depth. Testing the first vertex catches a caller that left the field unset.
    KVR_ASSERT(v[0].rhw != 0.0f);
    m_d3d_device->DrawPrimitive(D3DPT_TRIANGLELIST, KVR_FVF_TLVERTEX, v, 3, 0);
}

// The count is of vertices, not triangles: 6 draws two separate triangles. An empty list has to
// leave before the assertion, which reads v[0].
void KVR_DeviceDirectX7::DrawTriangleList(KVR_TLVertex* v, u32 count)
{
    if (!m_d3d_device || !v || count == 0) return;
    KVR_ASSERT(v[0].rhw != 0.0f);
    m_d3d_device->DrawPrimitive(D3DPT_TRIANGLELIST, KVR_FVF_TLVERTEX, v, count, 0);
}

// Takes the same path as DrawTriangleList. The format flag tells Direct3D the stride of the array,
// so the vertex type and the flag must be changed together. The extra colour shows while
// SetSpecularEnable has the state on.
void KVR_DeviceDirectX7::DrawTriangleListSpecular(KVR_TLVertexSpecular* v, u32 count)
{
    if (!m_d3d_device || !v || count == 0) return;
    KVR_ASSERT(v[0].rhw != 0.0f);
    m_d3d_device->DrawPrimitive(D3DPT_TRIANGLELIST, KVR_FVF_TLVERTEX_SPECULAR, v, count, 0);
}

// Draws the outline as a fan around v[0], so n corners give n - 2 triangles: 4 corners give (0, 1,
// 2) and (0, 2, 3). The corners must follow the outline in order, and the shape must be convex for
// the fan to cover exactly its inside.
void KVR_DeviceDirectX7::DrawPolygon(KVR_TLVertex* v, u32 count)
{
    if (!m_d3d_device || !v || count == 0) return;
    KVR_ASSERT(v[0].rhw != 0.0f);
    KVR_ASSERT(count <= 16);
    m_d3d_device->DrawPrimitive(D3DPT_TRIANGLEFAN, KVR_FVF_TLVERTEX, v, count, 0);
}

// Draws the same fan as DrawPolygon, with vertices that carry a specular colour as well as the
// diffuse one.
void KVR_DeviceDirectX7::DrawPolygonSpecular(KVR_TLVertexSpecular* v, u32 count)
{
    if (!m_d3d_device || !v || count == 0) return;
    KVR_ASSERT(v[0].rhw != 0.0f);
    m_d3d_device->DrawPrimitive(D3DPT_TRIANGLEFAN, KVR_FVF_TLVERTEX_SPECULAR, v, count, 0);
}

// A pixel here is an RGB word with a zero top byte, and a null colour gives 0, which is black.
u32 KVR_DeviceDirectX7::ColourToPixel(const KVR_Colour* colour) { return colour ? ColourWord(*colour) : 0; }

// Draws count - 1 joined segments in one colour by copying the points into a local array that adds
// the colour word to each. Returns 1 when it refuses the input, otherwise the result of
// DrawPrimitive.
i32 KVR_DeviceDirectX7::DrawPolyline(KVR_LineVertex* v, const KVR_Colour* colour, u32 count)
{
    KVR_ASSERT(count < kMaxPolylineVertices + 1);
    // The limit is tested here as well as asserted because the array below has a fixed size, and a
    // longer line would be written past its end.
    if (count > kMaxPolylineVertices) {
        ReportError("DrawPolyline: %u vertices, at most %u", count, kMaxPolylineVertices);
        return 1;
    }
    if (!m_d3d_device || !v || !colour) return 1;
    LineVertex line[kMaxPolylineVertices];
    const u32 word = ColourWord(*colour);
    for (u32 i = 0; i < count; ++i) {
        KVR_ASSERT(v[i].rhw != 0.0f);
        line[i] = LineVertex{v[i].x, v[i].y, v[i].z, v[i].rhw, word};
    }
    return m_d3d_device->DrawPrimitive(D3DPT_LINESTRIP, KVR_FVF_LINEVERTEX, line, count, 0);
}

// ==================================================================== textures and states

void KVR_DeviceDirectX7::SetTexture(KVR_Texture* texture)
{
    // A repeat is recognised by address alone, so m_texture must not outlive its texture: a new
    // one at the same address would be taken for already bound.
    if (texture == m_texture) return;
    // Recorded before the load is tried. A texture that fails is therefore bound as no surface,
    // and the next call with the same pointer returns at once instead of trying again.
    m_texture = texture;
    IDirectDrawSurface7* surface = nullptr;
    if (texture) {
        // This device's own head: the engine's current head may be another one. A texture
        // that cannot be loaded is reported once, not every frame.
        if (texture->EnsureDeviceTexture(m_head) != 0) {
            if (texture->FailureToReport(m_head)) ReportError("Couldn't demand load %s", texture->m_name);
        } else if (KVR_DeviceTexture* dt = texture->m_device_textures[m_head]) {
            // Colour keying follows the texture being bound. With no texture, or one that failed
            // to load, the state keeps its last value.
            SetColourKeyEnable(texture->m_has_colour_key != 0);
            surface = dt->GetSurface();
        }
    }
    if (!m_d3d_device) return;
    // A null surface empties stage 0, so drawing continues with the vertex colours.
    const HRESULT r = m_d3d_device->SetTexture(0, surface);
    if (r != D3D_OK) ReportDirectXError("SetTexture", r);
}

// Sends the value without comparing or recording it. The setters that keep a cached member do both
// around this call, so code that sends such a state directly leaves the cached value behind.
void KVR_DeviceDirectX7::SendRenderState(D3DRENDERSTATETYPE state, u32 value)
{
    if (m_d3d_device) m_d3d_device->SetRenderState(state, value);
}

// The stage is fixed at 0, the one texture stage this device's drawing sets up.
void KVR_DeviceDirectX7::SendStageState(D3DTEXTURESTAGESTATETYPE state, u32 value)
{
    if (m_d3d_device) m_d3d_device->SetTextureStageState(0, state, value);
}

// Sends a blend factor when it differs from the last one sent, then derives from the arguments
// whether blending has to be on.
void KVR_DeviceDirectX7::SetBlendMode(i32 source, i32 destination, bool alphaTest)
{
    if (!m_d3d_device) return;
    if (source != m_src_blend) {
        SendRenderState(D3DRENDERSTATE_SRCBLEND, static_cast<u32>(source));
        m_src_blend = source;
    }
    if (destination != m_dst_blend) {
        SendRenderState(D3DRENDERSTATE_DESTBLEND, static_cast<u32>(destination));
        m_dst_blend = destination;
    }
    // A zero destination factor means the frame's old pixel adds nothing, so blending can stay off
    // unless alpha testing is wanted. Destination ZERO without the test gives 0; destination ONE
    // gives 1, as does ZERO with the test.
    const u8 blend = (destination != static_cast<i32>(D3DBLEND_ZERO) || alphaTest) ? 1 : 0;
    if (blend != m_alpha_blend_enabled) {
        SendRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, blend);
        m_alpha_blend_enabled = blend;
    }
    // No cached copy of this state is kept, so it goes out on each call that gets this far.
    SendRenderState(D3DRENDERSTATE_ALPHATESTENABLE, alphaTest ? 1 : 0);
}

// The stored flag is a number, so it is turned into a bool before the comparison. SetTexture calls
// this for each texture it newly binds, and the cache saves the device call when neighbours agree.
void KVR_DeviceDirectX7::SetColourKeyEnable(bool enable)
{
    if (!m_d3d_device || (m_colour_key_enabled != 0) == enable) return;
    SendRenderState(D3DRENDERSTATE_COLORKEYENABLE, enable ? 1 : 0);
    m_colour_key_enabled = enable ? 1 : 0;
}

// One value serves both directions because Direct3D 7 numbers the point and linear filters alike
// for minifying and magnifying (1 and 2). Mip filters are numbered differently, so the two
// setters' values are not interchangeable. The call does nothing on a device without hardware
// rendering.
void KVR_DeviceDirectX7::SetTextureFilter(i32 filter)
{
    if (!m_d3d_device || !m_hardware || filter == m_texture_filter) return;
    SendStageState(D3DTSS_MINFILTER, static_cast<u32>(filter));
    SendStageState(D3DTSS_MAGFILTER, static_cast<u32>(filter));
    m_texture_filter = filter;
}

void KVR_DeviceDirectX7::SetMipFilter(i32 filter)
{
    if (!m_d3d_device) return;
    const KVR_DisplayDevice* adapter = GetDisplayDevice();
    // The replacement comes before the comparison, so the cache holds what was really sent: on
    // such a card a request for linear stores point, and a second request for linear is recognised
    // as a repeat.
    if (adapter && adapter->m_card_class == 3) filter = static_cast<i32>(D3DTFP_POINT);
    if (filter == m_mip_filter) return;
    SendStageState(D3DTSS_MIPFILTER, static_cast<u32>(filter));
    m_mip_filter = filter;
}

void KVR_DeviceDirectX7::SetFillMode(i32 mode)
{
    if (!m_d3d_device || mode == m_fill_mode) return;
    SendRenderState(D3DRENDERSTATE_FILLMODE, static_cast<u32>(mode));
    m_fill_mode = mode;
}

// Direct3D adds the specular colour after texturing, so it can brighten a surface beyond what the
// modulated texture allows.
void KVR_DeviceDirectX7::SetSpecularEnable(bool enable)
{
    if (!m_d3d_device || (m_specular_enabled != 0) == enable) return;
    SendRenderState(D3DRENDERSTATE_SPECULARENABLE, enable ? 1 : 0);
    m_specular_enabled = enable ? 1 : 0;
}

// Depth writing has no cached copy, so each call reaches the device. ResetRenderStates turns it on
// again.
void KVR_DeviceDirectX7::SetZWriteEnable(bool enable) { SendRenderState(D3DRENDERSTATE_ZWRITEENABLE, enable ? 1 : 0); }

// Sends a fixed set of states after the base class has done its own reset. The values go out
// directly, not through the caching setters, so a stale cached member cannot suppress one of them.
void KVR_DeviceDirectX7::ResetRenderStates()
{
    KVR_Device::ResetRenderStates();
    if (!m_d3d_device) return;
    // Direct3D is told not to clip, so vertices must already lie inside the viewport when they
    // reach the draw methods.
    SendRenderState(D3DRENDERSTATE_CLIPPING, 0);
    SendRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
    SendRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1);
    SendRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_TRUE);
    SendRenderState(D3DRENDERSTATE_ZWRITEENABLE, 1);
    // Less-or-equal lets a later surface at exactly the same depth replace the earlier one, which
    // a second pass over the same triangles relies on.
    SendRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    SendRenderState(D3DRENDERSTATE_DITHERENABLE, 1);
    SendRenderState(D3DRENDERSTATE_ANTIALIAS, 0);
    SendRenderState(D3DRENDERSTATE_FOGENABLE, 0);
    // Triangles of both windings are drawn; the device does not drop back faces.
    SendRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
    SendRenderState(D3DRENDERSTATE_COLORKEYENABLE, 0);
    SendRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);

    SendStageState(D3DTSS_MINFILTER, D3DTFN_LINEAR);
    SendStageState(D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    SendStageState(D3DTSS_MIPFILTER, D3DTFP_LINEAR);
    // Texel and vertex colour are multiplied, and the alphas likewise: a texel alpha of 0.5 under
    // a vertex opacity of 0.5 gives 0.25.
    SendStageState(D3DTSS_COLORARG1, D3DTA_TEXTURE);
    SendStageState(D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    SendStageState(D3DTSS_COLOROP, D3DTOP_MODULATE);
    SendStageState(D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    SendStageState(D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    SendStageState(D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);

    // Sets the threshold in advance, while the test itself stays off until SetBlendMode asks for
    // it: an alpha of 128 then passes and 127 is dropped.
    SendRenderState(D3DRENDERSTATE_ALPHAREF, 0x80);
    SendRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    SendRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 0);

    m_d3d_device->SetTexture(0, nullptr);
}

// A nonzero destination factor mixes in what is already in the frame, so the result depends on
// drawing order and the depth buffer alone cannot settle it. Without a current material, or with
// the sorter missing or disabled, the answer is no.
bool KVR_DeviceDirectX7::NeedsDepthSort()
{
    if (!m_texture_material) return false;
    return m_texture_material->m_dst_blend != KVR_BLEND_ZERO && m_zsort && m_zsort->IsEnabled();
}

// Failed allocation yields null instead of an exception, so the caller has to test the result.
KVR_DeviceTexture* KVR_DeviceDirectX7::CreateDeviceTexture(KVR_Device* device, i32 format, i32 width, i32 height,
                                                           i32 mipCount, u32 flags)
{
    return new (std::nothrow) KVR_TextureDirectX7(device, format, width, height, mipCount, flags);
}

// ==================================================================== rectangles, text, sprites

i32 KVR_DeviceDirectX7::FillRectangle(const KVR_ScreenRect* rect, f32 z, const KVR_Colour* colour,
                                      KVR_TextureMaterial* material)
{
    if (!rect || !colour) return 1;
    // A missing material falls back to the engine's default one, which may itself be null.
    if (!material && g_graphics_engine) material = g_graphics_engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    // With the default material deleted the rectangle is drawn in the reset states, not in
    // whatever was drawn last.
    if (material)
        material->Apply();
    else
        ResetRenderStates();
    // The texture is cleared after the states are applied, so the rectangle keeps its flat colour
    // whatever Apply has bound.
    SetTexture(nullptr);
    const f32 opacity = material ? material->m_opacity : 1.0f;
    // The opacity fills the byte that ColourWord leaves at zero: an opacity byte of 128 with white
    // gives 0x80FFFFFF.
    const u32 word = (Channel(opacity) << 24) + ColourWord(*colour);
    const f32 l = rect->x, t = rect->y, r = rect->x + rect->width, b = rect->y + rect->height;
    // The corners run round the outline from the top left, as the fan needs. An rhw of 1 means no
    // perspective, and the texture coordinates are zero because no texture is bound.
    KVR_TLVertex v[4] = {
        {l, t, z, 1.0f, word, 0.0f, 0.0f},
        {r, t, z, 1.0f, word, 0.0f, 0.0f},
        {r, b, z, 1.0f, word, 0.0f, 0.0f},
        {l, b, z, 1.0f, word, 0.0f, 0.0f},
    };
    if (!m_d3d_device) return 1;
    KVR_ASSERT(v[0].rhw != 0.0f);
    return m_d3d_device->DrawPrimitive(D3DPT_TRIANGLEFAN, KVR_FVF_TLVERTEX, v, 4, 0);
}

void KVR_DeviceDirectX7::DrawText(const char* text, i32 x, i32 y, const KVR_Colour* foreground,
                                  const KVR_Colour* background)
{
    if (!text) {
        ReportError("DrawText: no text");
        return;
    }
    if (!m_back_buffer || !foreground || !background) return;
    HDC dc = nullptr;
    // GDI holds the surface from here until ReleaseDC, so no return may be put in between.
    if (m_back_buffer->GetDC(&dc) != DD_OK || !dc) return;
    win::SetTextColor(dc, KVR_ColourRef(*foreground));
    win::SetBkColor(dc, KVR_ColourRef(*background));
    win::TextOutA(dc, x, y, text, static_cast<int>(std::strlen(text)));
    m_back_buffer->ReleaseDC(dc);
}

void KVR_DeviceDirectX7::DrawSpriteQuad(u32 colourWord, const Vector3* position, const Vector2* size,
                                        const Vector2* textureOrigin, const Vector2* textureSize)
{
    if (!position || !size || !textureOrigin || !textureSize) return;
    const f32 x = position->x, y = position->y, z = position->z;
    const f32 u = textureOrigin->x, v = textureOrigin->y;
    // The one static quad is rewritten in full on each call and submitted before the call returns,
    // so nothing carries over from one sprite to the next.
    static KVR_TLVertex quad[4];
    // A position of (10, 20) and a size of (32, 16) give the corners (10, 20), (42, 20), (42, 36)
    // and (10, 36). The texture coordinates run from the origin to origin plus size in the same
    // order.
    quad[0] = {x, y, z, 1.0f, colourWord, u, v};
    quad[1] = {x + size->x, y, z, 1.0f, colourWord, u + textureSize->x, v};
    quad[2] = {x + size->x, y + size->y, z, 1.0f, colourWord, u + textureSize->x, v + textureSize->y};
    quad[3] = {x, y + size->y, z, 1.0f, colourWord, u, v + textureSize->y};
    // These vertices have no specular colour to add. The state is left off for whatever is drawn
    // next.
    SetSpecularEnable(false);
    DrawPolygon(quad, 4);
}

void KVR_DeviceDirectX7::DrawSprite(KVR_Sprite* sprite, const Vector3* position, const Vector2* size,
                                    const Vector2* textureOrigin, const Vector2* textureSize)
{
    if (!sprite) return;
    // A sprite without a material counts as fully opaque.
    const f32 opacity = sprite->m_texture_material ? sprite->m_texture_material->m_opacity : 1.0f;
    const u32 word = ColourToPixel(&sprite->m_colour) + (Channel(opacity) << 24);
    DrawSpriteQuad(word, position, size, textureOrigin, textureSize);
}

void KVR_DeviceDirectX7::DrawParticle(KVR_Particle* particle)
{
    // A billboard of the emitter's sprite-node definition, growing with the particle's age;
    // its animations run on that age.
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!particle || !particle->m_emitter || !engine || !engine->m_camera) return;
    KVR_SpriteNodeData* definition = particle->m_emitter->m_sprite_node_data;
    if (!definition) return;
    // Makes the particle's birth the zero of animation time: at time 10 an age of 3 gives a start
    // of 7. The start time is shared by the animation channels, so the old value is kept and put
    // back below.
    const f32 previous = KVR_AnimationChannel::SetStartTime(engine->m_current_time - particle->m_age);
    // The growth is added to both half extents: a rate of 2 at age 3 turns a width of 5 into 11. A
    // negative rate shrinks the particle until the test below stops drawing it.
    const f32 growth = particle->m_emitter->m_expansion_rate * particle->m_age;
    const Vector2 half(growth + definition->m_width, growth + definition->m_height);
    if (half.x > 0.0f && half.y > 0.0f && definition->m_sprite) {
        definition->UpdateAnimations();
        // The sprite is shared by the particles of this definition, so its colour is set again for
        // each, after the animations have run.
        definition->m_sprite->SetColour(definition->m_colour);
        KVR_ASSERT(definition->m_billboard);
        definition->m_sprite->DrawBillboard(*engine->m_camera, particle->GetPosition(), half);
    }
    KVR_AnimationChannel::SetStartTime(previous);
}

// ==================================================================== back buffer and copies

u8* KVR_DeviceDirectX7::LockBackBuffer(i32* pitch, RECT* area)
{
    if (!m_back_buffer) {
        ReportError("LockBackBuffer: no back buffer");
        return nullptr;
    }
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    // DirectDraw checks the structure size before it fills the description, so it must be set
    // first.
    desc.dwSize = sizeof desc;
    // The wait flag makes DirectDraw retry while the surface is busy with a blit. A null area
    // locks the whole surface, and a successful lock must be followed by UnlockBackBuffer.
    if (m_back_buffer->Lock(area, &desc, DDLOCK_WAIT, nullptr) != DD_OK) return nullptr;
    // The pitch is the distance between rows in bytes and may exceed the visible width, so callers
    // must step rows by it.
    if (pitch) *pitch = desc.lPitch;
    return static_cast<u8*>(desc.lpSurface);
}

void KVR_DeviceDirectX7::UnlockBackBuffer()
{
    if (m_back_buffer) m_back_buffer->Unlock(nullptr);
}

// Hands out the device's own pointers without adding a reference, so the caller must not release
// them. Returns 0 when the pointer was written, 2 for interface 4, which this device does not
// offer, and 1 for a number out of range or a null out.
i32 KVR_DeviceDirectX7::GetInterface(i32 which, void** out)
{
    if (which == 4) return 2;
    if (which < 0 || which > 4) return 1;
    if (!out) {
        ReportError("GetInterface: no place for interface %d", which);
        return 1;
    }
    switch (which) {
    case 0: *out = m_primary; break;
    case 1: *out = m_back_buffer; break;
    case 2: *out = m_direct_draw; break;
    // The range tests above leave 3 as the one value that arrives here.
    default: *out = m_d3d_device; break;
    }
    return 0;
}

void KVR_DeviceDirectX7::CopyBackBufferToTexture(KVR_Texture* texture, const KVR_ScreenRect* rect)
{
    if (!texture || !m_back_buffer || !g_graphics_engine) return;
    RECT source{0, 0, static_cast<i32>(m_width), static_cast<i32>(m_height)};
    if (rect) RectToRECT(*rect, &source);
    // A texture has separate device memory on each head, so the picture is copied once for each
    // head that has a device.
    for (i32 head = 0; head < KVR_HEAD_COUNT; ++head) {
        if (!g_graphics_engine->m_devices[head]) continue;
        if (!texture->m_device_textures[head]) texture->CreateDeviceTexture(head);
        // Read again after the creation above, which may have failed and left the slot null. One
        // head's failure does not stop the others.
        KVR_DeviceTexture* dt = texture->m_device_textures[head];
        IDirectDrawSurface7* target = dt ? dt->GetSurface() : nullptr;
        if (!target) {
            ReportError("CopyBackBufferToTexture: '%s' has no surface on head %d", texture->m_name, head);
            continue;
        }
        // With no destination rectangle the blit fills the whole target, so the source is
        // stretched: a 640 by 480 frame is squeezed into a 256 by 256 surface.
        target->Blt(nullptr, m_back_buffer, &source, DDBLT_WAIT, nullptr);
    }
}

// Blits into the back buffer, so the picture reaches the screen when the frame is presented.
void KVR_DeviceDirectX7::BlitToPrimary(KVR_Texture* texture, const KVR_ScreenRect* rect)
{
    KVR_DeviceTexture* dt = texture ? texture->m_device_textures[m_head] : nullptr;
    KVR_ASSERT(dt);
    IDirectDrawSurface7* surface = dt ? dt->GetSurface() : nullptr;
    if (!surface || !m_back_buffer || !rect) {
        ReportError("BlitToPrimary: nothing to blit");
        return;
    }
    // Works on a copy, so replacing a zero width or height with the texture's own size leaves the
    // caller's rectangle alone.
    KVR_ScreenRect r = *rect;
    if (r.width == 0.0f) r.width = static_cast<f32>(texture->m_width);
    if (r.height == 0.0f) r.height = static_cast<f32>(texture->m_height);
    RECT destination;
    RectToRECT(r, &destination);
    // The whole surface: after a resize that failed it is not of the texture's recorded size.
    const HRESULT result = m_back_buffer->Blt(&destination, surface, nullptr, DDBLT_WAIT, nullptr);
    if (result != DD_OK) ReportDirectXError("BlitToPrimary", result);
}
