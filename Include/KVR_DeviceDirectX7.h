// The display device that draws through DirectDraw 7 and Direct3D 7: set-up on an
// adapter, modes and surfaces, presentation under the on-screen cursor mutex, the
// drawing slots with their render-state cache, and the mouse cursor drawn from a sprite.
#pragma once

#include "DirectX/D3D.h"
#include "DirectX/DDraw.h"
#include "KVR_Device.h"

class KVR_Texture;

// What the cursor routines read of a cursor sprite: its texture, hot spot (virtual-screen
// units), texture rectangle (texture coordinates) and whether it has animations.
struct KVR_CursorImage {
    KVR_Texture* m_texture = nullptr;
    f32 m_origin[2] = {0.0f, 0.0f};
    f32 m_texture_origin[2] = {0.0f, 0.0f};
    f32 m_texture_size[2] = {1.0f, 1.0f};
    bool m_animated = false;
};

class KVR_DeviceDirectX7 : public KVR_Device {
public:
    dx::IDirectDraw7* m_direct_draw = nullptr;
    dx::IDirect3D7* m_direct3d = nullptr;
    dx::IDirect3DDevice7* m_d3d_device = nullptr;
    dx::IDirectDrawClipper* m_clipper = nullptr;  // windowed only
    dx::IDirectDrawSurface7* m_primary = nullptr;
    dx::IDirectDrawSurface7* m_back_buffer = nullptr;
    dx::IDirectDrawSurface7* m_z_buffer = nullptr;
    dx::IDirectDrawPalette* m_palette = nullptr;  // from the engine palette, made on first use
    dx::IDirectDrawColorControl* m_colour_control = nullptr;
    dx::IDirectDrawSurface7* m_cursor_surface = nullptr;
    dx::IDirectDrawSurface7* m_scratch_surface = nullptr;
    dx::RECT m_scratch_rect{0, 0, 0, 0};
    u8 m_hardware = 1;
    const dx::GUID* m_device_guid = nullptr;
    i32 m_cursor_surface_kind = 128;
    // The Direct3D result of the last BeginScene; a failure code when there was no 3D device.
    dx::HRESULT m_scene_result = dx::D3D_OK;
    // The texture whose image SetCursor copied into m_cursor_surface, and the size it had
    // then; NULL while the surface holds no image of the cursor set last (or once deleted,
    // so that another texture made where it was never passes for it). Only compared.
    KVR_Ref<const KVR_Texture> m_cursor_image_texture;
    i32 m_cursor_image_width = 0;
    i32 m_cursor_image_height = 0;

    explicit KVR_DeviceDirectX7(i32 head);
    ~KVR_DeviceDirectX7() override;

    // --- set-up, surfaces and presentation ---
    i32 Initialise() override;
    i32 InitialiseRendering() override;
    i32 SetMode(KVR_DisplayMode* mode) override;
    // A back buffer and a Direct3D device exist.
    bool IsReady() override;
    void DrawRectangle(const KVR_ScreenRect* rect, const KVR_Colour* colour) override;
    bool ChooseTextureFormats() override;
    void ClearZBuffer(const KVR_ScreenRect* rect) override;
    void BeginScene(KVR_Camera* camera) override;
    i32 EndScene() override;
    void EvictAllTextures(bool evictManaged, bool releaseAll) override;
    void SetGamma(f32 level) override;
    void RefreshDisplay() override;
    void FlipToGDISurface() override;
    void ReleaseSurfaces() override;
    bool Uses3DDevice() override { return true; }
    bool IsHardwareAccelerated() override { return m_hardware != 0; }
    i32 GetDeviceType() override { return 1; }
    void Reactivate() override;
    i32 CreateBackBuffers() override;
    void Release() override;
    void ReleaseBackBuffers() override;
    // Restores lost surfaces, evicting the managed textures first.
    virtual void RestoreAllSurfaces();
    // The Direct3D device on the back buffer; non-zero on failure.
    virtual i32 CreateDevice();
    virtual void ReleaseDevice();

    i32 SetCooperativeLevel();
    i32 CreatePrimarySurface();
    void ReleasePrimary();
    void ResetPrimaryDisplayMode();
    // The palette shared by the palette-index textures; NULL when it cannot be made.
    dx::IDirectDrawPalette* CreatePalette();
    f32 GetTexelOffset() { return 0.0f; }

    // --- drawing and render states ---
    void CopyBackBufferToTexture(KVR_Texture* texture, const KVR_ScreenRect* rect) override;
    void BlitToPrimary(KVR_Texture* texture, const KVR_ScreenRect* rect) override;
    i32 FillRectangle(const KVR_ScreenRect* rect, f32 z, const KVR_Colour* colour,
                      KVR_TextureMaterial* material) override;
    void DrawText(const char* text, i32 x, i32 y, const KVR_Colour* foreground, const KVR_Colour* background) override;
    void SetTexture(KVR_Texture* texture) override;
    bool NeedsDepthSort() override;
    void DrawTriangle(const KVR_TLVertex* vertices) override;
    void DrawTriangleList(KVR_TLVertex* vertices, u32 count) override;
    void DrawTriangleListSpecular(KVR_TLVertexSpecular* vertices, u32 count) override;
    void DrawPolygon(KVR_TLVertex* vertices, u32 count) override;
    void DrawPolygonSpecular(KVR_TLVertexSpecular* vertices, u32 count) override;
    u32 ColourToPixel(const KVR_Colour* colour) override;
    i32 DrawPolyline(KVR_LineVertex* vertices, const KVR_Colour* colour, u32 count) override;
    u8* LockBackBuffer(i32* pitch, dx::RECT* area) override;
    void UnlockBackBuffer() override;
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
    void ResetRenderStates() override;
    KVR_DeviceTexture* CreateDeviceTexture(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipCount,
                                           u32 flags) override;
    // The quad of DrawSprite: four corners at depth position->z with the colour word, drawn
    // as one polygon without specular.
    void DrawSpriteQuad(u32 colourWord, const Vector3* position, const Vector2* size, const Vector2* textureOrigin,
                        const Vector2* textureSize);
    // The most vertices DrawPolyline takes.
    static constexpr u32 kMaxPolylineVertices = 9;

    // --- mouse cursor ---
    KVR_Sprite* SetCursor(KVR_Sprite* sprite, bool force) override;
    i32 DrawCursor() override;
    i32 DrawCursorOffscreen();
    i32 AllocateScratchSurface();
    dx::IDirectDrawSurface7* DemandAllocateCursorSurface(dx::IDirectDrawSurface7* current, const dx::RECT* needed,
                                                         const char* label);
    i32 CursorBlit(dx::IDirectDrawSurface7* destination, dx::RECT* destinationRect, dx::IDirectDrawSurface7* source,
                   dx::RECT* sourceRect, u32 flags);
    bool SurfaceTooSmall(dx::IDirectDrawSurface7* surface, const dx::RECT* needed);
    // The cursor sprite as the cursor routines need it; evaluate runs its animations first
    // (and sets m_cursor_uv_offset from them). False when the sprite has no texture.
    virtual bool ReadCursorSprite(KVR_Sprite* sprite, bool evaluate, KVR_CursorImage* out);
    // The cursor surface holds the image's texture at the size the texture has now.
    bool HoldsCursorImage(const KVR_CursorImage& image) const;
    // The client area's top left on the screen (0, 0 full screen or without a window).
    win::POINT ClientOrigin();

private:
    i32 RefreshPresent();
    void SendRenderState(dx::D3DRENDERSTATETYPE state, u32 value);
    void SendStageState(dx::D3DTEXTURESTAGESTATETYPE state, u32 value);
    void ReleaseCursorSurfaces();
    // Cursor geometry of a frame (the FPU rounds down meanwhile).
    struct CursorGeometry {
        f32 left, top;
        i32 w, h;
        dx::RECT source, screen;
    };
    void ComputeCursorGeometry(const KVR_CursorImage& image, CursorGeometry* g);
};

// true when a wait result means the caller now owns the mutex.
bool KVR_OwnsMutexAfterWait(win::DWORD waitResult);
