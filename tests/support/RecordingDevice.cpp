/*
 * Stands in for a display device by logging calls instead of drawing. Nearly every overridden slot
 * first appends an entry through Note, which also captures the current texture, material, mip
 * level and rounding mode, and then fills in copies of its arguments. Some slots go on to update
 * cached device state or run the base class version, so the entry shows the state from before the
 * call took effect. Tests set the configuration fields and the size first, drive the device, then
 * read the log back through the query methods. Pixel memory exists only after MakeBackBuffer,
 * which takes its dimensions from the last SetSize.
 */
#include "support/RecordingDevice.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Sprite.h"
#include "KVR_Texture.h"
#include "KVR_ZSort.h"

namespace kvr_test {

namespace {

// Out-of-range components are clamped before scaling, so the result fits in eight bits. Halves
// round away from zero: 0.5 gives 127.5 and so 128.
u32 Channel(f32 c) { return static_cast<u32>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

std::string DeviceCall::Text() const
{
    // Floats, rectangles, colours, text and pointers are left out, so two calls that differ only
    // in those give equal strings. Flags appear as 0 or 1.
    std::string s = slot;
    for (long long i : ints) s += " " + std::to_string(i);
    return s;
}

RecordingDevice::RecordingDevice(i32 type, i32 head) : KVR_Device(head), m_type(type) {}

RecordingDevice::~RecordingDevice() = default;

void RecordingDevice::SetSize(f32 width, f32 height)
{
    m_width = m_window_width = width;
    m_height = m_window_height = height;
    // The factors are 1/640 and 1/480, so a 640 x 480 device has scale 1 and a 1280 x 960 one has
    // scale 2. An existing back buffer keeps its old dimensions and pitch.
    m_scale_x = width * 0.0015625f;
    m_scale_y = height * 0.0020833334f;
}

void RecordingDevice::MakeBackBuffer(KVR_PixelFormat format, i32 padding)
{
    m_back_buffer_format = format;
    const i32 width = static_cast<i32>(m_width), height = static_cast<i32>(m_height);
    // The pitch is in bytes: 640 pixels of a two-byte format with padding 8 give 1288. The assign
    // below replaces earlier contents, so pointers from a previous lock must not be used
    // afterwards.
    m_pitch = width * BytesPerPixel(format) + padding;
    m_back_buffer.assign(static_cast<size_t>(m_pitch) * static_cast<size_t>(height), 0);
}

void RecordingDevice::DropBackBuffer()
{
    // An empty vector is what LockBackBuffer takes to mean that there is no back buffer.
    m_back_buffer.clear();
    m_pitch = 0;
}

std::vector<std::string> RecordingDevice::Slots() const
{
    std::vector<std::string> slots;
    for (const DeviceCall& c : m_calls) slots.push_back(c.slot);
    return slots;
}

std::vector<std::string> RecordingDevice::Texts(const std::vector<std::string>& skip) const
{
    std::vector<std::string> texts;
    for (const DeviceCall& c : m_calls)
        if (std::find(skip.begin(), skip.end(), c.slot) == skip.end()) texts.push_back(c.Text());
    return texts;
}

std::vector<const DeviceCall*> RecordingDevice::Calls(const std::string& slot) const
{
    std::vector<const DeviceCall*> calls;
    // The pointers lead into m_calls itself, so they hold only until the next recorded call or
    // Clear.
    for (const DeviceCall& c : m_calls)
        if (c.slot == slot) calls.push_back(&c);
    return calls;
}

size_t RecordingDevice::Count(const std::string& slot) const { return Calls(slot).size(); }

std::vector<KVR_TLVertex> RecordingDevice::Vertices(const std::string& slot) const
{
    std::vector<KVR_TLVertex> all;
    // Only plain vertices are gathered. The specular and polyline slots fill other vectors of the
    // entry and add nothing here.
    for (const DeviceCall& c : m_calls)
        if (c.slot == slot) all.insert(all.end(), c.vertices.begin(), c.vertices.end());
    return all;
}

int RecordingDevice::Find(const std::string& slot, size_t from) const
{
    // A start at or past the end finds nothing. Passing the previous result plus one steps through
    // successive calls of a slot.
    for (size_t i = from; i < m_calls.size(); ++i)
        if (m_calls[i].slot == slot) return static_cast<int>(i);
    return -1;
}

DeviceCall& RecordingDevice::Note(const char* slot)
{
    // The reference lasts only until the next Note, since growing the vector can move its entries.
    // A slot must therefore finish filling its entry before it calls anything that may record
    // again.
    DeviceCall& c = m_calls.emplace_back();
    c.slot = slot;
    c.texture = m_texture;
    c.material = m_texture_material;
    c.mip_level = g_mip_level;
    c.rounding = std::fegetround();
    return c;
}

namespace {

void PutRect(DeviceCall& c, const KVR_ScreenRect* rect)
{
    // A null rectangle leaves has_rect false, which keeps it distinct from a rectangle of zeros.
    if (!rect) return;
    c.has_rect = true;
    c.rect = *rect;
}

void PutColour(DeviceCall& c, const KVR_Colour* colour)
{
    if (!colour) return;
    c.has_colour = true;
    c.colour = *colour;
}

}  // namespace

i32 RecordingDevice::Initialise()
{
    Note("Initialise");
    // A configured failure is recorded but returns before any workspace is made.
    if (m_initialise_result != 0) return m_initialise_result;
    // A workspace already in place is kept, so a repeated Initialise does not replace it.
    if (m_workspace_maker && !m_workspace) m_workspace = m_workspace_maker();
    return 0;
}

i32 RecordingDevice::InitialiseRendering()
{
    Note("InitialiseRendering");
    m_texel_offset = 0.0f;
    return 0;
}

i32 RecordingDevice::SetMode(KVR_DisplayMode* mode)
{
    Note("SetMode").object = mode;
    // The entry is made before the base class runs, so slot calls the base makes come after it in
    // the log.
    return KVR_Device::SetMode(mode);
}

// Unlike the other queries in this file, this one leaves no entry in the log.
bool RecordingDevice::IsReady() { return m_ready; }

void RecordingDevice::CopyBackBufferToTexture(KVR_Texture* texture, const KVR_ScreenRect* rect)
{
    DeviceCall& c = Note("CopyBackBufferToTexture");
    c.object = texture;
    PutRect(c, rect);
}

void RecordingDevice::BlitToPrimary(KVR_Texture* texture, const KVR_ScreenRect* rect)
{
    DeviceCall& c = Note("BlitToPrimary");
    c.object = texture;
    PutRect(c, rect);
}

i32 RecordingDevice::FillRectangle(const KVR_ScreenRect* rect, f32 z, const KVR_Colour* colour,
                                   KVR_TextureMaterial* material)
{
    DeviceCall& c = Note("FillRectangle");
    PutRect(c, rect);
    c.floats.push_back(z);
    PutColour(c, colour);
    // This is the material passed in; the entry's own material field holds the device's current
    // one, which may differ.
    c.object = material;
    return 0;
}

void RecordingDevice::DrawRectangle(const KVR_ScreenRect* rect, const KVR_Colour* colour)
{
    DeviceCall& c = Note("DrawRectangle");
    PutRect(c, rect);
    PutColour(c, colour);
}

void RecordingDevice::DrawText(const char* text, i32 x, i32 y, const KVR_Colour* foreground,
                               const KVR_Colour* background)
{
    DeviceCall& c = Note("DrawText");
    // A std::string cannot be built from a null pointer, so null text is recorded as empty.
    c.text = text ? text : "";
    c.ints = {x, y};
    PutColour(c, foreground);
    (void)background;
}

bool RecordingDevice::ChooseTextureFormats()
{
    Note("ChooseTextureFormats");
    return m_formats_change;
}

void RecordingDevice::ClearZBuffer(const KVR_ScreenRect* rect) { PutRect(Note("ClearZBuffer"), rect); }

void RecordingDevice::BeginScene(KVR_Camera* camera)
{
    Note("BeginScene").object = camera;
    KVR_Device::BeginScene(camera);
}

i32 RecordingDevice::EndScene()
{
    Note("EndScene");
    return KVR_Device::EndScene();
}

void RecordingDevice::EvictAllTextures(bool evictManaged, bool releaseAll)
{
    Note("EvictAllTextures").ints = {evictManaged, releaseAll};
    // Only releaseAll has an effect beyond the log; evictManaged is just recorded. The textures
    // are reached through the current engine, so without one there is nothing to walk.
    if (!releaseAll || !g_graphics_engine) return;
    for (KVR_Database* db : g_graphics_engine->m_databases)
        for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_TEXTURES])
            static_cast<KVR_Texture*>(e)->ReleaseDeviceTexture(m_head);
}

KVR_Sprite* RecordingDevice::SetCursor(KVR_Sprite* sprite, bool force)
{
    DeviceCall& c = Note("SetCursor");
    c.object = sprite;
    // The force flag is recorded but does not change the outcome: the new sprite is stored and the
    // old one returned either way.
    c.ints = {force};
    KVR_Sprite* previous = m_cursor_sprite;
    m_cursor_sprite = sprite;
    return previous;
}

i32 RecordingDevice::DrawCursor()
{
    Note("DrawCursor");
    return 0;
}

void RecordingDevice::SetGamma(f32 level) { Note("SetGamma").floats = {level}; }

void RecordingDevice::SetTexture(KVR_Texture* texture)
{
    // Recording comes before the assignment, so the entry's texture is the one being replaced and
    // its object is the new one.
    Note("SetTexture").object = texture;
    m_texture = texture;
}

void RecordingDevice::RefreshDisplay() { Note("RefreshDisplay"); }
void RecordingDevice::FlipToGDISurface() { Note("FlipToGDISurface"); }
void RecordingDevice::ReleaseSurfaces() { Note("ReleaseSurfaces"); }

bool RecordingDevice::NeedsDepthSort()
{
    // Queries are logged too, so a test comparing whole sequences may want to pass this slot to
    // Texts as one to skip.
    Note("NeedsDepthSort");
    return m_depth_sort;
}

bool RecordingDevice::Uses3DDevice()
{
    Note("Uses3DDevice");
    return m_type == 1;
}

bool RecordingDevice::IsHardwareAccelerated()
{
    Note("IsHardwareAccelerated");
    return false;
}

void RecordingDevice::DrawTriangle(const KVR_TLVertex* vertices)
{
    Note("DrawTriangle").vertices.assign(vertices, vertices + 3);
}

void RecordingDevice::DrawTriangleList(KVR_TLVertex* vertices, u32 count)
{
    DeviceCall& c = Note("DrawTriangleList");
    c.ints = {count};
    // The vertices are copied, so the caller may reuse its buffer at once. The array must hold at
    // least count of them.
    c.vertices.assign(vertices, vertices + count);
}

void RecordingDevice::DrawTriangleListSpecular(KVR_TLVertexSpecular* vertices, u32 count)
{
    DeviceCall& c = Note("DrawTriangleListSpecular");
    c.ints = {count};
    c.specular_vertices.assign(vertices, vertices + count);
}

void RecordingDevice::DrawPolygon(KVR_TLVertex* vertices, u32 count)
{
    DeviceCall& c = Note("DrawPolygon");
    c.ints = {count};
    c.vertices.assign(vertices, vertices + count);
}

void RecordingDevice::DrawPolygonSpecular(KVR_TLVertexSpecular* vertices, u32 count)
{
    DeviceCall& c = Note("DrawPolygonSpecular");
    c.ints = {count};
    c.specular_vertices.assign(vertices, vertices + count);
}

u32 RecordingDevice::ColourToPixel(const KVR_Colour* colour)
{
    PutColour(Note("ColourToPixel"), colour);
    // A null colour is still recorded and gives 0, the same value as black.
    if (!colour) return 0;
    // Red 1, green 0.5 and blue 0 give 0xFF8000. Alpha takes no part.
    return (Channel(colour->r) << 16) | (Channel(colour->g) << 8) | Channel(colour->b);
}

i32 RecordingDevice::DrawPolyline(KVR_LineVertex* vertices, const KVR_Colour* colour, u32 count)
{
    DeviceCall& c = Note("DrawPolyline");
    c.ints = {count};
    c.line_vertices.assign(vertices, vertices + count);
    PutColour(c, colour);
    return 0;
}

u8* RecordingDevice::LockBackBuffer(i32* pitch, dx::RECT* area)
{
    DeviceCall& c = Note("LockBackBuffer");
    if (area) {
        c.has_area = true;
        c.area = *area;
    }
    // A lock that fails is recorded, but it leaves the depth and the caller's pitch untouched, so
    // it needs no unlock.
    if (m_back_buffer.empty()) return nullptr;
    ++m_lock_depth;
    if (pitch) *pitch = m_pitch;
    size_t offset = 0;
    if (area) {
        // With a pitch of 1288 and two bytes per pixel, top 2 and left 10 give 2 x 1288 + 10 x 2 =
        // 2596. The area's corner must lie inside the buffer.
        offset = static_cast<size_t>(area->top) * static_cast<size_t>(m_pitch) +
            static_cast<size_t>(area->left) * static_cast<size_t>(BytesPerPixel(m_back_buffer_format));
    }
    return m_back_buffer.data() + offset;
}

void RecordingDevice::UnlockBackBuffer()
{
    Note("UnlockBackBuffer");
    // The depth stops at zero, so an unlock without a lock shows only as a recorded call.
    if (m_lock_depth > 0) --m_lock_depth;
}

void RecordingDevice::SetBlendMode(i32 source, i32 destination, bool alphaTest)
{
    Note("SetBlendMode").ints = {source, destination, alphaTest};
    m_src_blend = source;
    m_dst_blend = destination;
}

void RecordingDevice::SetColourKeyEnable(bool enable)
{
    Note("SetColourKeyEnable").ints = {enable};
    m_colour_key_enabled = enable ? 1 : 0;
}

void RecordingDevice::SetTextureFilter(i32 filter)
{
    Note("SetTextureFilter").ints = {filter};
    m_texture_filter = filter;
}

void RecordingDevice::SetMipFilter(i32 filter)
{
    Note("SetMipFilter").ints = {filter};
    m_mip_filter = filter;
}

void RecordingDevice::SetFillMode(i32 mode)
{
    Note("SetFillMode").ints = {mode};
    m_fill_mode = mode;
}

void RecordingDevice::SetSpecularEnable(bool enable)
{
    Note("SetSpecularEnable").ints = {enable};
    m_specular_enabled = enable ? 1 : 0;
}

// No cached field is updated here, so the log is the only place to see this setting.
void RecordingDevice::SetZWriteEnable(bool enable) { Note("SetZWriteEnable").ints = {enable}; }

i32 RecordingDevice::GetInterface(i32 which, void** out)
{
    Note("GetInterface").ints = {which};
    return KVR_Device::GetInterface(which, out);
}

void RecordingDevice::DrawSprite(KVR_Sprite* sprite, const Vector3* position, const Vector2* size,
                                 const Vector2* textureOrigin, const Vector2* textureSize)
{
    Note("DrawSprite").object = sprite;
    SpriteDraw draw{};
    draw.sprite = sprite;
    // Arguments passed as null keep the default values of the draw record.
    if (position) draw.position = *position;
    if (size) draw.size = *size;
    if (textureOrigin) draw.origin = *textureOrigin;
    if (textureSize) draw.extent = *textureSize;
    // The colour is copied now, so later changes to the sprite do not alter what was recorded.
    if (sprite) draw.colour = sprite->m_colour;
    // A device without a depth sorter counts as not sorting.
    draw.sorting = m_zsort && m_zsort->IsEnabled();
    m_sprites.push_back(draw);
}

void RecordingDevice::DrawParticle(KVR_Particle* particle) { Note("DrawParticle").object = particle; }

void RecordingDevice::ResetRenderStates()
{
    Note("ResetRenderStates");
    KVR_Device::ResetRenderStates();
}

void RecordingDevice::Reactivate() { Note("Reactivate"); }

KVR_DeviceTexture* RecordingDevice::CreateDeviceTexture(KVR_Device*, i32 format, i32 width, i32 height, i32 mipCount,
                                                        u32 flags)
{
    Note("CreateDeviceTexture").ints = {format, width, height, mipCount, flags};
    // No device texture is ever made; the caller gets null after the request is recorded.
    return nullptr;
}

i32 RecordingDevice::CreateBackBuffers()
{
    Note("CreateBackBuffers");
    return 0;
}

void RecordingDevice::Release()
{
    Note("Release");
    KVR_Device::Release();
}

void RecordingDevice::ReleaseBackBuffers() { Note("ReleaseBackBuffers"); }

KVR_Device* MakeRecordingDevice(i32 type, i32 head) { return new RecordingDevice(type, head); }

}  // namespace kvr_test
