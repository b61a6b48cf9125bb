// The display device: the abstract device of one display head, through which the
// engine draws. The base class owns the depth sorter and the workspace, caches the
// render states that texture materials set, and provides the end of frame and the
// rectangle, line and clipping helpers. Slots a concrete device must fill are pure;
// the others have neutral bodies so that small devices need not write them.
#pragma once

#include "DirectX/DXCommon.h"
#include "KVR_Holder.h"
#include "KVR_PixelFormat.h"
#include "KVR_TLVertex.h"
#include "KVR_Types.h"

class KVR_Camera;
struct KVR_Colour;
class KVR_DeviceTexture;
class KVR_DisplayDevice;
class KVR_DisplayMode;
class KVR_Mesh;
class KVR_Particle;
class KVR_Sprite;
class KVR_Texture;
class KVR_TextureMaterial;
class KVR_VertexLighting_Group;
class KVR_Workspace;
class KVR_ZSort;
struct Vector2;
struct Vector3;

// Software rasterizer state that device-independent drawing sets: the mip level asked
// of the next SetTexture, and the colour of the untextured filler (low byte).
extern u16 g_mip_level;
extern u32 g_flat_colour;

// A vertex-lighting function: lights one group of a mesh.
typedef void (*KVR_LightingFunction)(KVR_VertexLighting_Group* group, KVR_Mesh* mesh);

// A device's current texture and texture material and its cursor sprite become NULL when
// deleted (its depth sorter drops the queued items drawn with them); it is told first.
class KVR_Device : public KVR_Holder {
public:
    i32 m_cursor_x = -1;
    i32 m_cursor_y = -1;
    i32 m_drawn_cursor_x = -1;
    i32 m_drawn_cursor_y = -1;
    f32 m_texel_offset = 0.0f;
    KVR_ZSort* m_zsort = nullptr;  // owned; made enabled by the constructor
    u32 m_polygon_count = 0;
    f32 m_drawn_cursor_uv_offset[2] = {-1.0f, -1.0f};
    f32 m_cursor_uv_offset[2] = {0.0f, 0.0f};
    f32 m_scale_x = 1.0f;
    f32 m_scale_y = 1.0f;
    KVR_DisplayMode* m_display_mode = nullptr;  // not owned
    u8 m_full_screen = 0;
    KVR_Workspace* m_workspace = nullptr;  // owned; made by Initialise, deleted by Release
    i32 m_display_state = 1;               // 1 also means "never created"
    f32 m_window_width = 640.0f;
    f32 m_window_height = 480.0f;
    KVR_Ref<KVR_Texture> m_texture{*this};
    KVR_Ref<KVR_TextureMaterial> m_texture_material{*this};
    f32 m_opacity = 0.0f;
    i32 m_src_blend = 2;
    i32 m_dst_blend = 1;
    i32 m_texture_filter = 2;
    i32 m_mip_filter = 1;
    i32 m_fill_mode = 3;
    u8 m_alpha_blend_enabled = 0;
    u8 m_specular_enabled = 0;
    u8 m_colour_key_enabled = 0;
    KVR_LightingFunction m_lighting_functions[3] = {nullptr, nullptr, nullptr};
    i32 m_head = 0;
    KVR_Ref<KVR_Sprite> m_cursor_sprite{*this};  // not owned
    i32 m_opaque_format = KVR_PIXELFORMAT_NONE;
    i32 m_alpha_format = KVR_PIXELFORMAT_NONE;
    i32 m_back_buffer_format = KVR_PIXELFORMAT_NONE;
    dx::DDPIXELFORMAT m_primary_pixel_format{};
    KVR_DisplayDevice* m_display_device = nullptr;  // not owned
    f32 m_width = 0.0f;
    f32 m_height = 0.0f;

    explicit KVR_Device(i32 head);
    KVR_Device(const KVR_Device&) = delete;
    KVR_Device& operator=(const KVR_Device&) = delete;

    // The virtual functions keep this order, the layout of the device interface; a device
    // adds its own after them.

    // --- set-up and display modes ---
    // Deletes the depth sorter (and a workspace Release left).
    virtual ~KVR_Device();
    // Called only by Create; non-zero gives the device up.
    virtual i32 Initialise() = 0;
    // Once, after the first SetMode; must return 0.
    virtual i32 InitialiseRendering() = 0;
    // The base part sizes the device (and head 0's window); implementations call it
    // first. mode NULL keeps the current one.
    virtual i32 SetMode(KVR_DisplayMode* mode);
    // A back buffer exists.
    virtual bool IsReady() = 0;

    // --- copies, rectangles and text ---
    virtual void CopyBackBufferToTexture(KVR_Texture* texture, const KVR_ScreenRect* rect);
    virtual void BlitToPrimary(KVR_Texture* texture, const KVR_ScreenRect* rect);
    // Untextured, at depth z, through the normal pipeline; material NULL is the engine's
    // default texture material.
    virtual i32 FillRectangle(const KVR_ScreenRect* rect, f32 z, const KVR_Colour* colour,
                              KVR_TextureMaterial* material);
    // A colour fill without depth test or write.
    virtual void DrawRectangle(const KVR_ScreenRect* rect, const KVR_Colour* colour);
    virtual void DrawText(const char* text, i32 x, i32 y, const KVR_Colour* foreground, const KVR_Colour* background);

    // --- textures and the scene ---
    // True when the opaque or alpha texture format changed.
    virtual bool ChooseTextureFormats() = 0;
    virtual void ClearZBuffer(const KVR_ScreenRect* rect);
    // The base part resets the polygon count, makes the camera current and resets the
    // render states; implementations call it first.
    virtual void BeginScene(KVR_Camera* camera);
    // The base part adds the frame's polygons to the engine's count and returns them;
    // implementations call it first.
    virtual i32 EndScene();
    virtual void EvictAllTextures(bool evictManaged, bool releaseAll) = 0;

    // --- cursor and gamma ---
    // Returns the previous cursor sprite.
    virtual KVR_Sprite* SetCursor(KVR_Sprite* sprite, bool force) = 0;
    virtual i32 DrawCursor();
    virtual void SetGamma(f32 level) = 0;

    // --- current texture ---
    // NULL draws untextured; the current texture again does nothing.
    virtual void SetTexture(KVR_Texture* texture) = 0;

    // --- presentation and surfaces ---
    // Presents the back buffer.
    virtual void RefreshDisplay() = 0;
    virtual void FlipToGDISurface() = 0;
    // Every surface, keeping the DirectDraw object.
    virtual void ReleaseSurfaces() = 0;

    // --- capabilities ---
    // Primitives go to m_zsort instead of being drawn at once.
    virtual bool NeedsDepthSort();
    virtual bool Uses3DDevice();
    virtual bool IsHardwareAccelerated();

    // --- primitives ---
    virtual void DrawTriangle(const KVR_TLVertex* vertices);
    virtual void DrawTriangleList(KVR_TLVertex* vertices, u32 count);
    virtual void DrawTriangleListSpecular(KVR_TLVertexSpecular* vertices, u32 count);
    // A convex polygon of at most 16 vertices, as a fan.
    virtual void DrawPolygon(KVR_TLVertex* vertices, u32 count);
    virtual void DrawPolygonSpecular(KVR_TLVertexSpecular* vertices, u32 count);
    // The colour word of a vertex on this device, without alpha.
    virtual u32 ColourToPixel(const KVR_Colour* colour);
    // Connected segments in one colour, fewer than 10 vertices.
    virtual i32 DrawPolyline(KVR_LineVertex* vertices, const KVR_Colour* colour, u32 count);

    // --- back-buffer access ---
    // Stays locked until UnlockBackBuffer; NULL on failure.
    virtual u8* LockBackBuffer(i32* pitch, dx::RECT* area);
    virtual void UnlockBackBuffer();

    // --- render states ---
    virtual void SetBlendMode(i32 source, i32 destination, bool alphaTest);
    virtual void SetColourKeyEnable(bool enable);
    virtual void SetTextureFilter(i32 filter);
    virtual void SetMipFilter(i32 filter);
    virtual void SetFillMode(i32 mode);
    virtual void SetSpecularEnable(bool enable);
    virtual void SetZWriteEnable(bool enable);

    // --- DirectX interfaces ---
    // 0 primary, 1 back buffer, 2 DirectDraw, 3 3D device.
    virtual i32 GetInterface(i32 which, void** out);

    // --- sprites and particles ---
    // A sprite's rectangle at a screen position.
    virtual void DrawSprite(KVR_Sprite* sprite, const Vector3* position, const Vector2* size,
                            const Vector2* textureOrigin, const Vector2* textureSize);
    virtual void DrawParticle(KVR_Particle* particle);

    // --- device type, render-state reset and reactivation ---
    // 1 DirectX 7, 2 software.
    virtual i32 GetDeviceType() = 0;
    // A known render state; the next material is applied in full.
    virtual void ResetRenderStates();
    virtual void Reactivate();

    // --- device textures ---
    // Textures pass the device itself as the first argument.
    virtual KVR_DeviceTexture* CreateDeviceTexture(KVR_Device* device, i32 format, i32 width, i32 height, i32 mipCount,
                                                   u32 flags);

    // --- back buffers and release ---
    virtual i32 CreateBackBuffers();
    // The base part evicts this head's textures and deletes the workspace;
    // implementations release their objects and call it.
    virtual void Release();
    virtual void ReleaseBackBuffers();

    // --- start-up, end of frame and helpers every device shares ---
    // The engine's start-up of the device: adapter (NULL keeps it), display state (0
    // keeps it), full screen. Releases a device created before, then Initialise.
    i32 Create(KVR_DisplayDevice* adapter, i32 displayState, bool fullScreen);
    // m_display_device when full screen, else the engine's primary display device.
    KVR_DisplayDevice* GetDisplayDevice();
    // Re-modes an existing device.
    i32 ChangeMode(i32 displayState, KVR_DisplayMode* mode, bool fullScreen);
    // End of frame: debris chunks, particles, then the depth-sorted primitives.
    void FinishFrame(bool clearLights);
    void AddPolygons(u32 n) { m_polygon_count += n; }
    u32 GetPolygonCount() const { return m_polygon_count; }
    void SetCursorPosition(i32 x, i32 y)
    {
        m_cursor_x = x;
        m_cursor_y = y;
    }
    bool IsFullScreen() const { return m_full_screen != 0; }
    i32 GetOpaqueTextureFormat() const { return m_opaque_format; }
    i32 GetAlphaTextureFormat() const { return m_alpha_format; }
    // Rectangles clipped to the engine camera's viewport; false, nothing drawn, when
    // disjoint or without a camera; else the drawing slot's result as a truth value.
    bool FillRectangleClipped(f32 x, f32 y, f32 width, f32 height, f32 z, const KVR_Colour* colour);
    bool DrawRectangleOutline(f32 x, f32 y, f32 width, f32 height, f32 z, const KVR_Colour* colour);
    void DrawLine2D(f32 x1, f32 y1, f32 x2, f32 y2, const KVR_Colour* colour);
    // Screen clipping of the cursor blits; false when the rectangle is off the screen.
    bool ClipRect(dx::RECT* r);
    bool ClipBlitRects(dx::RECT* destination, dx::RECT* a, dx::RECT* b);
    // RGB 8-8-8 of a back-buffer pixel; 0 without a back buffer or outside it. The back
    // buffer is left locked or unlocked as it was, so a frame goes on drawing after it.
    virtual u32 GetPixel(i32 x, i32 y);
    // Outcodes of count homogeneous vertices (x, y, z, w each) into the workspace's
    // m_outcodes; a count beyond its vertex capacity (or without a workspace) is
    // reported and nothing is written.
    void ComputeOutcodes(const f32* vertices, u32 count);

    // A texture whose device texture on head goes away (head -1: on every head) stops
    // being the current one of the devices of that head, and their sorters' items that
    // use it draw untextured.
    static void ForgetTexture(KVR_Texture* texture, i32 head);

    // Nothing to do beyond the references becoming NULL; a device whose choices follow
    // its current texture makes them again.
    void LetGoOf(const KVR_Going&) noexcept override {}

protected:
    // GetPixel through a lock of its own: the image's row 0 lies topRow rows below the
    // memory LockBackBuffer returns.
    u32 ReadBackBufferPixel(i32 x, i32 y, i32 topRow);
};

// Makes the device of a type (1 DirectX 7, else software) for a head; NULL when the
// type cannot be made. The engine's device creation goes through it, so that tests
// can put devices of their own behind the interface.
typedef KVR_Device* (*KVR_DeviceFactory)(i32 type, i32 head);
// Installs a factory and returns the previous one; NULL restores the built-in one.
KVR_DeviceFactory KVR_SetDeviceFactory(KVR_DeviceFactory factory);
KVR_Device* KVR_MakeDevice(i32 type, i32 head);
// The engine's own devices: DirectX 7 for type 1, software for type 2, else NULL (the
// plug-in's build has none).
KVR_Device* KVR_MakeBuiltInDevice(i32 type, i32 head);
