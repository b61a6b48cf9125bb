// A display device for tests that draws nothing and records every slot call with its
// arguments, in order, so that draw order, batch contents and render-state changes can
// be checked without a rasterizer. Its back buffer is plain memory.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KVR_Colour.h"
#include "KVR_Device.h"
#include "KVR_PixelFormat.h"
#include "Vector2.h"
#include "Vector3.h"

class KVR_Workspace;

namespace kvr_test {

// One slot call. Integer and flag arguments go to ints, float arguments to floats, in
// the order of the slot's parameters; a pointer argument that is not copied (texture,
// material, sprite, particle, camera, mode) goes to object.
struct DeviceCall {
    std::string slot;
    std::vector<long long> ints;
    std::vector<f32> floats;
    const void* object = nullptr;
    bool has_rect = false;
    KVR_ScreenRect rect{};  // a KVR_ScreenRect argument
    bool has_area = false;
    dx::RECT area{};  // a RECT argument (LockBackBuffer)
    bool has_colour = false;
    KVR_Colour colour;  // the first colour argument
    std::string text;
    std::vector<KVR_TLVertex> vertices;
    std::vector<KVR_TLVertexSpecular> specular_vertices;
    std::vector<KVR_LineVertex> line_vertices;
    // The device's texture and texture material, g_mip_level and the floating-point
    // rounding mode (fegetround) as the call began.
    const KVR_Texture* texture = nullptr;
    const KVR_TextureMaterial* material = nullptr;
    u16 mip_level = 0;
    int rounding = 0;

    // The slot and its integer arguments: "SetBlendMode 2 1 0".
    std::string Text() const;
};

// The arguments of one DrawSprite, with the sprite's colour and whether the device's depth
// sorter was on as it came.
struct SpriteDraw {
    const KVR_Sprite* sprite = nullptr;
    Vector3 position{};          // device pixels, top left, and depth
    Vector2 size{};              // device pixels
    Vector2 origin{}, extent{};  // texture origin and size: which part of the texture
    KVR_Colour colour;
    bool sorting = false;
};

class RecordingDevice : public KVR_Device {
public:
    // type: what GetDeviceType answers (1 DirectX 7, 2 software).
    explicit RecordingDevice(i32 type = 2, i32 head = 0);
    ~RecordingDevice() override;

    // ---- configuration ----
    i32 m_type;
    bool m_depth_sort = false;  // the NeedsDepthSort answer
    bool m_ready = true;        // the IsReady answer
    i32 m_initialise_result = 0;
    bool m_formats_change = false;  // the ChooseTextureFormats answer
    // Makes the workspace Initialise gives the device; none when empty.
    std::function<KVR_Workspace*()> m_workspace_maker;

    // m_width x m_height (and the window size) and the virtual-screen scale.
    void SetSize(f32 width, f32 height);
    // A zeroed back buffer of the device's size in format, rows padded by padding bytes.
    void MakeBackBuffer(KVR_PixelFormat format, i32 padding = 0);
    void DropBackBuffer();

    // ---- what was recorded ----
    std::vector<DeviceCall> m_calls;
    std::vector<u8> m_back_buffer;
    i32 m_pitch = 0;
    int m_lock_depth = 0;  // LockBackBuffer calls not yet unlocked

    // Every DrawSprite since the last Clear, in order.
    std::vector<SpriteDraw> m_sprites;

    void Clear()
    {
        m_calls.clear();
        m_sprites.clear();
    }
    // Slot names, in order.
    std::vector<std::string> Slots() const;
    // DeviceCall::Text of each call, in order; with skip, calls of those slots are left out.
    std::vector<std::string> Texts(const std::vector<std::string>& skip = {}) const;
    // Calls of one slot, in order.
    std::vector<const DeviceCall*> Calls(const std::string& slot) const;
    size_t Count(const std::string& slot) const;
    // The vertices of every call of one slot, in order.
    std::vector<KVR_TLVertex> Vertices(const std::string& slot) const;
    // Index of the first call of slot at or after from; -1 when there is none.
    int Find(const std::string& slot, size_t from = 0) const;

    // ---- slots ----
    i32 Initialise() override;
    i32 InitialiseRendering() override;
    i32 SetMode(KVR_DisplayMode* mode) override;
    bool IsReady() override;
    void CopyBackBufferToTexture(KVR_Texture* texture, const KVR_ScreenRect* rect) override;
    void BlitToPrimary(KVR_Texture* texture, const KVR_ScreenRect* rect) override;
    i32 FillRectangle(const KVR_ScreenRect* rect, f32 z, const KVR_Colour* colour,
                      KVR_TextureMaterial* material) override;
    void DrawRectangle(const KVR_ScreenRect* rect, const KVR_Colour* colour) override;
    void DrawText(const char* text, i32 x, i32 y, const KVR_Colour* foreground, const KVR_Colour* background) override;
    bool ChooseTextureFormats() override;
    void ClearZBuffer(const KVR_ScreenRect* rect) override;
    void BeginScene(KVR_Camera* camera) override;
    i32 EndScene() override;
    // With releaseAll every texture of every database lets go of its device texture on
    // this head, as the real devices do.
    void EvictAllTextures(bool evictManaged, bool releaseAll) override;
    KVR_Sprite* SetCursor(KVR_Sprite* sprite, bool force) override;
    i32 DrawCursor() override;
    void SetGamma(f32 level) override;
    // Makes the texture current; the current texture again changes nothing (but is recorded).
    void SetTexture(KVR_Texture* texture) override;
    void RefreshDisplay() override;
    void FlipToGDISurface() override;
    void ReleaseSurfaces() override;
    bool NeedsDepthSort() override;
    bool Uses3DDevice() override;
    bool IsHardwareAccelerated() override;
    void DrawTriangle(const KVR_TLVertex* vertices) override;
    void DrawTriangleList(KVR_TLVertex* vertices, u32 count) override;
    void DrawTriangleListSpecular(KVR_TLVertexSpecular* vertices, u32 count) override;
    void DrawPolygon(KVR_TLVertex* vertices, u32 count) override;
    void DrawPolygonSpecular(KVR_TLVertexSpecular* vertices, u32 count) override;
    // 0x00RRGGBB, each component x 255 rounded.
    u32 ColourToPixel(const KVR_Colour* colour) override;
    i32 DrawPolyline(KVR_LineVertex* vertices, const KVR_Colour* colour, u32 count) override;
    // NULL without a back buffer; area selects where the pointer starts.
    u8* LockBackBuffer(i32* pitch, dx::RECT* area) override;
    void UnlockBackBuffer() override;
    // The state slots keep the device's cache at the value last sent.
    void SetBlendMode(i32 source, i32 destination, bool alphaTest) override;
    void SetColourKeyEnable(bool enable) override;
    void SetTextureFilter(i32 filter) override;
    void SetMipFilter(i32 filter) override;
    void SetFillMode(i32 mode) override;
    void SetSpecularEnable(bool enable) override;
    void SetZWriteEnable(bool enable) override;
    i32 GetInterface(i32 which, void** out) override;
    void DrawSprite(KVR_Sprite* sprite, const Vector3* position, const Vector2* size, const Vector2* textureOrigin,
                    const Vector2* textureSize) override;
    void DrawParticle(KVR_Particle* particle) override;
    i32 GetDeviceType() override { return m_type; }
    void ResetRenderStates() override;
    void Reactivate() override;
    KVR_DeviceTexture* CreateDeviceTexture(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipCount,
                                           u32 flags) override;
    i32 CreateBackBuffers() override;
    void Release() override;
    void ReleaseBackBuffers() override;

private:
    DeviceCall& Note(const char* slot);
};

// Makes recording devices of any type; install it with KVR_SetDeviceFactory.
KVR_Device* MakeRecordingDevice(i32 type, i32 head);

// Recording devices from the engine's device factory while it lives.
class UseRecordingDevices {
public:
    UseRecordingDevices() : previous_(KVR_SetDeviceFactory(MakeRecordingDevice)) {}
    ~UseRecordingDevices() { KVR_SetDeviceFactory(previous_); }
    UseRecordingDevices(const UseRecordingDevices&) = delete;
    UseRecordingDevices& operator=(const UseRecordingDevices&) = delete;

private:
    KVR_DeviceFactory previous_;
};

}  // namespace kvr_test
