// The software display device: full screen 640 x 480 x 8, drawing with its own
// rasterizers into a system-memory back buffer of palette indices (two guard rows above
// the image and two below) that stays locked for the whole frame, and presenting the
// image rows with one blit.
#pragma once

#include "DirectX/DDraw.h"
#include "KVR_Device.h"
#include "KVR_Rasterizers.h"

class KVR_TextureSoftware;
struct Vector3;

// Set while the cursor is drawn into the back buffer.
extern bool g_cursor_busy;

class KVR_DeviceSoftware : public KVR_Device {
public:
    dx::IDirectDraw7* m_direct_draw = nullptr;
    dx::IDirectDrawSurface7* m_primary = nullptr;
    dx::IDirectDrawSurface7* m_back_buffer = nullptr;
    dx::IDirectDrawColorControl* m_colour_control = nullptr;
    dx::IDirectDrawPalette* m_palette = nullptr;
    KVR_PolygonFiller m_polygon_filler = nullptr;
    KVR_LineDrawer m_line_drawer = nullptr;
    dx::IDirectDrawSurface7* m_cursor_surface = nullptr;
    dx::IDirectDrawSurface7* m_scratch_surface = nullptr;
    dx::RECT m_cursor_rect{0, 0, 0, 0};
    u32 m_last_mip_level = 0xFFFFFFFFu;  // g_mip_level of the last completed SetTexture

    explicit KVR_DeviceSoftware(i32 head);
    ~KVR_DeviceSoftware() override;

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
    void EvictAllTextures(bool evictManaged, bool releaseAll) override;
    KVR_Sprite* SetCursor(KVR_Sprite* sprite, bool force) override;
    i32 DrawCursor() override;
    void SetGamma(f32 level) override;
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
    u32 ColourToPixel(const KVR_Colour* colour) override;
    i32 DrawPolyline(KVR_LineVertex* vertices, const KVR_Colour* colour, u32 count) override;
    u8* LockBackBuffer(i32* pitch, dx::RECT* area) override;
    void UnlockBackBuffer() override;
    // An image pixel, below the guard rows; a frame's lock is taken again after the read.
    u32 GetPixel(i32 x, i32 y) override;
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
    i32 GetDeviceType() override;
    void ResetRenderStates() override;
    void Reactivate() override;
    KVR_DeviceTexture* CreateDeviceTexture(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipCount,
                                           u32 flags) override;
    i32 CreateBackBuffers() override;
    void Release() override;
    void ReleaseBackBuffers() override;

    i32 SetCooperativeLevel();
    i32 CreatePrimarySurface();
    dx::IDirectDrawPalette* CreatePalette();
    void ApplyPalette();
    void SelectPolygonFiller();
    void SelectLineDrawer();
    // The filler of fill mode 2: the three edges as green lines.
    void DrawWireframePolygon(const KVR_TLVertex* vertices);
    // The body of DrawSprite once the sprite's record has given its flags and colour:
    // the current texture's texel rectangle (origin, size in 0..1) at a screen position
    // and size, clipped to the texture and to the image.
    void DrawSpriteImage(u32 spriteFlags, const KVR_Colour* colour, const Vector3* position, const Vector2* size,
                         const Vector2* textureOrigin, const Vector2* textureSize);
    // One pixel of a particle at a world position, through the camera.
    void DrawParticlePixel(KVR_Camera* camera, const Vector3& world, u32 colourIndex);
    dx::IDirectDrawSurface7* DemandAllocateSurface(dx::IDirectDrawSurface7* surface, const dx::RECT* rect,
                                                   const char* label);
    i32 CursorBlit(dx::IDirectDrawSurface7* destination, dx::RECT* destinationRect, dx::IDirectDrawSurface7* source,
                   dx::RECT* sourceRect, u32 flags);
    i32 DrawCursorOffscreen();
    // The cursor sprite has a texture of known size.
    bool HasCursorImage() const;
    // The cursor's texel rectangle (moved by the texture offset), its image at the screen
    // position p, and its size; m_cursor_rect := {0, 0, size}. Needs HasCursorImage.
    void CursorRects(f32 px, f32 py, const f32 offset[2], dx::RECT* source, dx::RECT* destination, f32* sw, f32* sh);
    // Fill mode 2 draws through DrawWireframePolygon; m_polygon_filler is then NULL.
    bool IsWireframe() const { return m_polygon_filler == nullptr; }
    // Whether device is a live software device (no type information needed).
    static bool IsSoftwareDevice(const KVR_Device* device);
    // A software device texture whose levels are about to be freed: the rasterizers' texel
    // and row pointers into them are cleared, and every device left without its current
    // texture chooses its filler again.
    static void ForgetDeviceTexture(const KVR_TextureSoftware* texture);
    // A device left without its current texture chooses its filler again.
    void LetGoOf(const KVR_Going& going) noexcept override;

private:
    bool m_locked = false;
    // Unlocks around a blit or GDI call and locks again after.
    void SuspendLock();
    void ResumeLock();
    bool m_suspended = false;
};

// The factory's maker of the software device.
KVR_Device* KVR_MakeSoftwareDevice(i32 head);
