// The display device's base part: construction, sizing and start-up, the frame's
// beginning and end, the render-state reset, neutral bodies of the slots a device may
// leave alone, and the rectangle, line, clipping and outcode operations every device
// shares.
#include "KVR_Device.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "KVR_Camera.h"
#include "KVR_ChunkManager.h"
#include "KVR_Clipper.h"
#include "KVR_Colour.h"
#include "KVR_DisplayDevice.h"
#include "KVR_FloatToInt.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_PixelFormat.h"
#include "KVR_Report.h"
#include "KVR_Sprite.h"
#include "KVR_Texture.h"
#include "KVR_TextureMaterial.h"
#include "KVR_Workspace.h"
#include "KVR_ZSort.h"
#include "Windows/Windows.h"

u16 g_mip_level = 0;
// Palette index set by DrawRectangleOutline before it draws its edges; a null colour there leaves
// the former value standing.
u32 g_flat_colour = 0;

namespace {

// Every device alive, so that a texture whose device texture goes away can be taken out
// of the devices that hold it as current. Never destroyed, so that devices and textures
// deleted late in the program's exit still find it.
std::vector<KVR_Device*>& LiveDevices()
{
    // Built on the first call, so a device constructed during static initialisation finds the list
    // ready whatever the order of the source files.
    static std::vector<KVR_Device*>* devices = new std::vector<KVR_Device*>;
    return *devices;
}

// rect clipped to the engine camera's viewport; false when they do not overlap or there
// is no camera to clip to.
bool ClipToCameraViewport(KVR_ScreenRect& rect)
{
    // The camera only decides whether there is anything to clip to; the bounds themselves come
    // from KVR_GetCameraViewport.
    const KVR_Camera* camera = g_graphics_engine ? g_graphics_engine->m_camera.get() : nullptr;
    if (!camera) return false;
    return IntersectScreenRect(rect, KVR_GetCameraViewport());
}

}  // namespace

// ==================================================================== lifetime

KVR_Device::KVR_Device(i32 head) : m_zsort(new KVR_ZSort), m_head(head) { LiveDevices().push_back(this); }

KVR_Device::~KVR_Device()
{
    // The device leaves the list before its parts are deleted, so a ForgetTexture call from then
    // on cannot reach it half destroyed.
    std::vector<KVR_Device*>& devices = LiveDevices();
    devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
    delete m_workspace;
    m_workspace = nullptr;
    delete m_zsort;
    m_zsort = nullptr;
}

// A negative head visits every live device, otherwise only those whose m_head equals it. Both the
// current texture and the depth-sort queue are told, since either may still refer to the texture
// after a draw call has returned.
void KVR_Device::ForgetTexture(KVR_Texture* texture, i32 head)
{
    if (!texture) return;
    for (KVR_Device* device : LiveDevices()) {
        if (head >= 0 && device->m_head != head) continue;
        if (device->m_texture == texture) device->m_texture = nullptr;
        if (device->m_zsort) device->m_zsort->ForgetTexture(texture);
    }
}

// A null mode keeps the one set before. The pointer is stored, not a copy, so the mode must
// outlive its use here. In a window the mode is remembered but the size comes from m_window_width
// and m_window_height.
i32 KVR_Device::SetMode(KVR_DisplayMode* mode)
{
    if (mode) m_display_mode = mode;
    if (m_full_screen) {
        // Without a mode the size stays as it was.
        if (m_display_mode) {
            m_width = static_cast<f32>(m_display_mode->m_width);
            m_height = static_cast<f32>(m_display_mode->m_height);
        }
    } else {
        m_width = m_window_width;
        m_height = m_window_height;
    }
    // The factors are 1/640 and 1/480, so the scales are relative to a 640 by 480 screen: 1280 by
    // 960 gives 2 and 2.
    m_scale_x = m_width * 0.0015625f;
    m_scale_y = m_height * 0.0020833334f;
    KVR_GraphicsEngine* engine = g_graphics_engine;
    // Only the engine's first device resizes the window; the others just take on their new size.
    if (engine && engine->m_devices[0] == this) {
        win::RECT r{0, 0, KVR_FloatToInt(m_width), KVR_FloatToInt(m_height)};
        // AdjustWindowRect grows the client rectangle by the frame, which can make left and top
        // negative. The outer size is therefore right - left and bottom - top, not right and
        // bottom alone.
        win::AdjustWindowRect(&r, m_full_screen ? win::WS_POPUP : win::WS_OVERLAPPEDWINDOW, win::FALSE);
        // With no flags set the call moves as well as sizes: the window goes to the screen's top
        // left corner.
        win::SetWindowPos(static_cast<win::HWND>(engine->m_window), nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                          0);
    }
    return 0;
}

// The workspace pointer is cleared after the delete, so a second Release or the destructor finds
// nothing left to free.
void KVR_Device::Release()
{
    EvictAllTextures(true, true);
    delete m_workspace;
    m_workspace = nullptr;
}

// A null adapter or a displayState of 0 keeps the former value, so a device can be started again
// with its old settings. Release comes first, while the fields still describe the running device.
// The result is that of Initialise.
i32 KVR_Device::Create(KVR_DisplayDevice* adapter, i32 displayState, bool fullScreen)
{
    if (m_display_state != KVR_DISPLAY_OFF) Release();
    if (adapter) m_display_device = adapter;
    m_full_screen = fullScreen ? 1 : 0;
    if (displayState != 0) m_display_state = displayState;
    return Initialise();
}

// A full-screen device answers with its own adapter. In a window it is the engine's primary one,
// or null without an engine.
KVR_DisplayDevice* KVR_Device::GetDisplayDevice()
{
    if (m_full_screen) return m_display_device;
    return g_graphics_engine ? g_graphics_engine->GetPrimaryDisplayDevice() : nullptr;
}

// Unlike Create, this stores displayState even when it is 0. Textures and surfaces go before
// SetMode changes the size, so none made for the old mode is carried into the new one.
i32 KVR_Device::ChangeMode(i32 displayState, KVR_DisplayMode* mode, bool fullScreen)
{
    KVR_ASSERT(mode);
    m_display_state = displayState;
    m_full_screen = fullScreen ? 1 : 0;
    EvictAllTextures(true, true);
    ReleaseSurfaces();
    const i32 result = SetMode(mode);
    if (result != 0) {
        // No half-made device stays behind: without surfaces the device is not ready.
        ReportError("ChangeMode: the new mode could not be set, device index=%d", m_head);
        ReleaseSurfaces();
    }
    return result;
}

// ==================================================================== frame

void KVR_Device::BeginScene(KVR_Camera* camera)
{
    // The count starts afresh for each scene, and EndScene adds it to the engine's total. Calling
    // EndScene twice for one BeginScene would add the same polygons twice.
    m_polygon_count = 0;
    if (g_graphics_engine) g_graphics_engine->SetCamera(camera);
    ResetRenderStates();
}

i32 KVR_Device::EndScene()
{
    if (g_graphics_engine) g_graphics_engine->m_polygon_count += static_cast<i32>(m_polygon_count);
    return static_cast<i32>(m_polygon_count);
}

// Depth writing is not among the states reset here; code that turns it off must turn it on again
// itself, as FinishFrame does.
void KVR_Device::ResetRenderStates()
{
    SetFillMode(KVR_FILL_SOLID);
    SetBlendMode(KVR_BLEND_ONE, KVR_BLEND_ZERO, false);
    SetTextureFilter(KVR_FILTER_LINEAR);
    SetMipFilter(KVR_MIPFILTER_NONE);
    SetColourKeyEnable(false);
    SetSpecularEnable(false);
    // The cache is set afterwards and whatever the device did with the calls above, so
    // the next material is applied in full.
    m_opacity = 0.0f;
    m_src_blend = KVR_BLEND_ONE;
    m_dst_blend = KVR_BLEND_ZERO;
    m_texture_filter = KVR_FILTER_LINEAR;
    m_mip_filter = KVR_MIPFILTER_NONE;
    // Only the cached pointers are dropped; no SetTexture call is made.
    m_texture = nullptr;
    m_texture_material = nullptr;
    m_fill_mode = KVR_FILL_SOLID;
    m_alpha_blend_enabled = 0;
    m_specular_enabled = 0;
    m_colour_key_enabled = 0;
}

// Chunks and particles are drawn before the depth-sorted polygons are flushed over them. The
// polygons drawn by the flush join m_polygon_count here, so they reach the engine's total only if
// this runs before EndScene.
void KVR_Device::FinishFrame(bool clearLights)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (engine && engine->m_chunk_manager) engine->m_chunk_manager->Draw();
    if (engine) engine->DrawParticles(engine->m_particles);
    ResetRenderStates();
    // The sorted polygons are drawn without writing depth, so their order decides how they
    // overlap. This must follow the reset and precede Flush.
    SetZWriteEnable(false);
    SetSpecularEnable(false);
    KVR_ASSERT(m_zsort);
    if (m_zsort) {
        m_zsort->Flush();
        // Read after Flush, and added in full, so it has to be the count of this flush alone.
        m_polygon_count += m_zsort->m_drawn_count;
    }
    SetZWriteEnable(true);
    if (clearLights && engine) engine->ClearLights();
}

// ==================================================================== rectangles and lines

bool KVR_Device::FillRectangleClipped(f32 x, f32 y, f32 width, f32 height, f32 z, const KVR_Colour* colour)
{
    KVR_ScreenRect rect{x, y, width, height};
    if (!ClipToCameraViewport(rect)) return false;
    // False therefore means either that nothing was left after clipping or that the device's
    // FillRectangle returned 0.
    return FillRectangle(&rect, z, colour, nullptr) != 0;
}

bool KVR_Device::DrawRectangleOutline(f32 x, f32 y, f32 width, f32 height, f32 z, const KVR_Colour* colour)
{
    KVR_ScreenRect rect{x, y, width, height};
    if (!ClipToCameraViewport(rect)) return false;
    // The edges are those of the clipped rectangle, so a side beyond the viewport is drawn along
    // the viewport's border. With a viewport starting at 0, x -10 and width 100 give l 0 and r 90.
    const f32 l = rect.x, t = rect.y;
    const f32 r = rect.x + rect.width, b = rect.y + rect.height;
    SetTexture(nullptr);
    // With the default material deleted the outline is drawn in the reset states.
    if (KVR_TextureMaterial* material = g_graphics_engine->GetMaterial(KVR_MATERIAL_DEFAULT))
        material->Apply();
    else
        ResetRenderStates();
    // The colour's palette index as cached, whether it was ever looked up or not.
    if (colour) g_flat_colour = colour->m_palette_index;
    // DrawPolyline takes its vertices non-const, so each edge has its own array and a device that
    // alters one does not disturb the next.
    KVR_LineVertex top[2] = {{l, t, z, 1.0f}, {r, t, z, 1.0f}};
    KVR_LineVertex right[2] = {{r, t, z, 1.0f}, {r, b, z, 1.0f}};
    KVR_LineVertex bottom[2] = {{r, b, z, 1.0f}, {l, b, z, 1.0f}};
    KVR_LineVertex left[2] = {{l, b, z, 1.0f}, {l, t, z, 1.0f}};
    DrawPolyline(top, colour, 2);
    DrawPolyline(right, colour, 2);
    DrawPolyline(bottom, colour, 2);
    // The result is that of the left edge alone; those of the other three are dropped.
    return DrawPolyline(left, colour, 2) != 0;
}

// Neither clips to the viewport nor applies a material: apart from the texture, the line is drawn
// in whatever states are current, at depth 0.
void KVR_Device::DrawLine2D(f32 x1, f32 y1, f32 x2, f32 y2, const KVR_Colour* colour)
{
    SetTexture(nullptr);
    KVR_LineVertex line[2] = {{x1, y1, 0.0f, 1.0f}, {x2, y2, 0.0f, 1.0f}};
    DrawPolyline(line, colour, 2);
}

// ==================================================================== clipping

bool KVR_Device::ClipRect(dx::RECT* r)
{
    const win::LONG w = KVR_TruncateToInt(m_width);
    const win::LONG h = KVR_TruncateToInt(m_height);
    // Right and bottom are exclusive, so a rectangle ending at 0 or starting at the width is
    // wholly outside. It is then left unchanged. At width 640, one from 600 to 700 becomes 600 to
    // 640.
    if (r->left >= w || r->right <= 0 || r->top >= h || r->bottom <= 0) return false;
    if (r->right > w) r->right = w;
    if (r->bottom > h) r->bottom = h;
    if (r->left < 0) r->left = 0;
    if (r->top < 0) r->top = 0;
    return true;
}

// Clips d to the screen and trims a and b by the same number of pixels. Nothing is scaled, so all
// three should have the same size. When d is wholly outside, false is returned and none is
// changed.
bool KVR_Device::ClipBlitRects(dx::RECT* d, dx::RECT* a, dx::RECT* b)
{
    const win::LONG w = KVR_TruncateToInt(m_width);
    const win::LONG h = KVR_TruncateToInt(m_height);
    if (d->left >= w || d->right <= 0 || d->top >= h || d->bottom <= 0) return false;
    // a and b may lie anywhere in the int range (a cursor's texture rectangle far off its
    // texture): each moves by what d loses, held to the range.
    auto move = [](win::LONG& edge, i64 by) {
        edge = static_cast<win::LONG>(std::clamp<i64>(static_cast<i64>(edge) + by, INT32_MIN, INT32_MAX));
    };
    if (d->left < 0) {
        // a and b move before d's edge is overwritten, as the distance is read from it. With d
        // from -10 to 54 and a from 0 to 64, a's left becomes 10. Widening before the negation
        // keeps the lowest int from overflowing.
        move(a->left, -static_cast<i64>(d->left));
        move(b->left, -static_cast<i64>(d->left));
        d->left = 0;
    }
    if (d->top < 0) {
        move(a->top, -static_cast<i64>(d->top));
        move(b->top, -static_cast<i64>(d->top));
        d->top = 0;
    }
    if (d->right > w) {
        // The distance is negative here: at width 640, a d ending at 664 moves a's right edge by
        // -24, from 64 to 40.
        move(a->right, static_cast<i64>(w) - d->right);
        move(b->right, static_cast<i64>(w) - d->right);
        d->right = w;
    }
    if (d->bottom > h) {
        move(a->bottom, static_cast<i64>(h) - d->bottom);
        move(b->bottom, static_cast<i64>(h) - d->bottom);
        d->bottom = h;
    }
    return true;
}

u32 KVR_Device::GetPixel(i32 x, i32 y) { return ReadBackBufferPixel(x, y, 0); }

// Returns 0 for a position off the screen, an unknown format or a failed lock, which a caller
// cannot tell from a black pixel. topRow shifts the row read after y has been checked, so the
// caller must keep their sum inside the buffer.
u32 KVR_Device::ReadBackBufferPixel(i32 x, i32 y, i32 topRow)
{
    if (x < 0 || y < 0 || static_cast<f32>(x) >= m_width || static_cast<f32>(y) >= m_height) return 0;
    // Checked before the lock, so that no early return leaves the back buffer locked.
    if (m_back_buffer_format < 0 || m_back_buffer_format >= KVR_PIXELFORMAT_COUNT) return 0;
    i32 pitch = 0;
    const u8* pixels = LockBackBuffer(&pitch, nullptr);
    if (!pixels) return 0;
    const i32 bytes = BytesPerPixel(m_back_buffer_format);
    const u8* p = pixels + static_cast<std::ptrdiff_t>(y + topRow) * pitch + static_cast<std::ptrdiff_t>(x) * bytes;
    u32 pixel = 0;
    // The lowest byte comes first, whatever the pixel size: bytes 0x1F and 0xF8 give 0xF81F.
    for (i32 i = 0; i < bytes; ++i) pixel |= static_cast<u32>(p[i]) << (8 * i);
    UnlockBackBuffer();
    return ConvertPixel(pixel, m_back_buffer_format, KVR_PIXELFORMAT_RGB888);
}

void KVR_Device::ComputeOutcodes(const f32* vertices, u32 count)
{
    if (count == 0) return;
    // Without a workspace the capacity is 0, so any batch is refused below before m_workspace is
    // used. A refused batch is not done in part: the outcodes keep their earlier values.
    const u32 capacity = m_workspace ? m_workspace->m_vertex_capacity : 0;
    if (count > capacity) {
        ReportError("ComputeOutcodes: %u vertices exceed the workspace's %u", count, capacity);
        return;
    }
    u32* out = m_workspace->m_outcodes;
    for (u32 i = 0; i < count; ++i) {
        // Four floats make a vertex, so vertex 3 starts at float 12.
        const f32* v = vertices + 4 * static_cast<size_t>(i);
        out[i] = KVR_Outcode(v[0], v[1], v[2], v[3]);
    }
}

// ==================================================================== neutral slots

void KVR_Device::CopyBackBufferToTexture(KVR_Texture*, const KVR_ScreenRect*) {}
void KVR_Device::BlitToPrimary(KVR_Texture*, const KVR_ScreenRect*) {}
i32 KVR_Device::FillRectangle(const KVR_ScreenRect*, f32, const KVR_Colour*, KVR_TextureMaterial*) { return 0; }
void KVR_Device::DrawRectangle(const KVR_ScreenRect*, const KVR_Colour*) {}
void KVR_Device::DrawText(const char*, i32, i32, const KVR_Colour*, const KVR_Colour*) {}
void KVR_Device::ClearZBuffer(const KVR_ScreenRect*) {}
i32 KVR_Device::DrawCursor() { return 0; }
bool KVR_Device::NeedsDepthSort() { return false; }
bool KVR_Device::Uses3DDevice() { return false; }
bool KVR_Device::IsHardwareAccelerated() { return false; }
void KVR_Device::DrawTriangle(const KVR_TLVertex*) {}
void KVR_Device::DrawTriangleList(KVR_TLVertex*, u32) {}
void KVR_Device::DrawTriangleListSpecular(KVR_TLVertexSpecular*, u32) {}
void KVR_Device::DrawPolygon(KVR_TLVertex*, u32) {}
void KVR_Device::DrawPolygonSpecular(KVR_TLVertexSpecular*, u32) {}
u32 KVR_Device::ColourToPixel(const KVR_Colour*) { return 0; }
// Returning 0 makes DrawRectangleOutline report false on a device that draws no lines.
i32 KVR_Device::DrawPolyline(KVR_LineVertex*, const KVR_Colour*, u32) { return 0; }
// A device that leaves this alone has no readable back buffer, and GetPixel gives 0 on it.
u8* KVR_Device::LockBackBuffer(i32*, dx::RECT*) { return nullptr; }
void KVR_Device::UnlockBackBuffer() {}
void KVR_Device::SetBlendMode(i32, i32, bool) {}
void KVR_Device::SetColourKeyEnable(bool) {}
void KVR_Device::SetTextureFilter(i32) {}
void KVR_Device::SetMipFilter(i32) {}
void KVR_Device::SetFillMode(i32) {}
void KVR_Device::SetSpecularEnable(bool) {}
void KVR_Device::SetZWriteEnable(bool) {}
// The out pointer is cleared, when there is one, so a caller that ignores the nonzero result still
// does not use a stale interface.
i32 KVR_Device::GetInterface(i32, void** out)
{
    if (out) *out = nullptr;
    return 1;
}
void KVR_Device::DrawSprite(KVR_Sprite*, const Vector3*, const Vector2*, const Vector2*, const Vector2*) {}
void KVR_Device::DrawParticle(KVR_Particle*) {}
void KVR_Device::Reactivate() {}
KVR_DeviceTexture* KVR_Device::CreateDeviceTexture(KVR_Device*, i32, i32, i32, i32, u32) { return nullptr; }
i32 KVR_Device::CreateBackBuffers() { return 0; }
void KVR_Device::ReleaseBackBuffers() {}
