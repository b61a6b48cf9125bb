// The display device: the abstract device of one display head, through which the
// engine draws. This is the part of the interface that the engine's display
// management uses; the virtual operations keep their relative slot order, and the
// drawing operations join them in their places.
#pragma once

#include "DirectX/DXCommon.h"
#include "KVR_Types.h"

class KVR_Camera;
class KVR_DisplayDevice;
class KVR_DisplayMode;
class KVR_Mesh;
class KVR_Sprite;
class KVR_Texture;
class KVR_TextureMaterial;
class KVR_VertexLighting_Group;
class KVR_Workspace;
class KVR_ZSort;

// A vertex-lighting function: lights one group of a mesh.
typedef void (*KVR_LightingFunction)(KVR_VertexLighting_Group* group, KVR_Mesh* mesh);

class KVR_Device {
public:
    i32 m_cursor_x = -1;
    i32 m_cursor_y = -1;
    i32 m_drawn_cursor_x = -1;
    i32 m_drawn_cursor_y = -1;
    f32 m_texel_offset = 0.0f;
    KVR_ZSort* m_zsort = nullptr;  // owned; made by the implementation
    u32 m_polygon_count = 0;
    f32 m_drawn_cursor_uv_offset[2] = {-1.0f, -1.0f};
    f32 m_cursor_uv_offset[2] = {0.0f, 0.0f};
    f32 m_scale_x = 1.0f;
    f32 m_scale_y = 1.0f;
    KVR_DisplayMode* m_display_mode = nullptr;  // not owned
    u8 m_full_screen = 0;
    KVR_Workspace* m_workspace = nullptr;  // owned by the implementation
    i32 m_display_state = 1;               // 1 also means "never created"
    f32 m_window_width = 640.0f;
    f32 m_window_height = 480.0f;
    KVR_Texture* m_texture = nullptr;
    KVR_TextureMaterial* m_texture_material = nullptr;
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
    KVR_Sprite* m_cursor_sprite = nullptr;  // not owned
    i32 m_opaque_format = 255;
    i32 m_alpha_format = 255;
    i32 m_back_buffer_format = 255;
    dx::DDPIXELFORMAT m_primary_pixel_format{};
    KVR_DisplayDevice* m_display_device = nullptr;  // not owned
    f32 m_width = 0.0f;
    f32 m_height = 0.0f;

    explicit KVR_Device(i32 head) : m_head(head) {}
    KVR_Device(const KVR_Device&) = delete;
    KVR_Device& operator=(const KVR_Device&) = delete;

    // slot 0
    virtual ~KVR_Device() = default;
    // slot 1: called only by Create; non-zero gives the device up.
    virtual i32 Initialise() = 0;
    // slot 2: once, after the first SetMode; must return 0.
    virtual i32 InitialiseRendering() = 0;
    // slot 3: the base part sizes the device (and head 0's window); implementations
    // call it first. mode NULL keeps the current one.
    virtual i32 SetMode(KVR_DisplayMode* mode);
    // slot 4: a back buffer exists.
    virtual bool IsReady() = 0;
    // slot 10: true when the opaque or alpha texture format changed.
    virtual bool ChooseTextureFormats() = 0;
    // slot 14
    virtual void EvictAllTextures(bool evictManaged, bool releaseAll) = 0;
    // slot 15: returns the previous cursor sprite.
    virtual KVR_Sprite* SetCursor(KVR_Sprite* sprite, bool force) = 0;
    // slot 17
    virtual void SetGamma(f32 level) = 0;
    // slot 18
    virtual void SetTexture(KVR_Texture* texture) = 0;
    // slot 19: presents the back buffer.
    virtual void RefreshDisplay() = 0;
    // slot 20
    virtual void FlipToGDISurface() = 0;
    // slot 21: every surface, keeping the DirectDraw object.
    virtual void ReleaseSurfaces() = 0;
    // slot 44: 1 DirectX 7, 2 software.
    virtual i32 GetDeviceType() = 0;
    // slot 49: the base part evicts this head's textures; implementations release
    // their objects and call it.
    virtual void Release();

    // The engine's start-up of the device: adapter (NULL keeps it), display state (0
    // keeps it), full screen. Releases a device created before, then Initialise.
    i32 Create(KVR_DisplayDevice* adapter, i32 displayState, bool fullScreen);
    // m_display_device when full screen, else the engine's primary display device.
    KVR_DisplayDevice* GetDisplayDevice();
    // Re-modes an existing device.
    i32 ChangeMode(i32 displayState, KVR_DisplayMode* mode, bool fullScreen);
};

// Makes the device of a type (1 DirectX 7, else software) for a head; NULL when the
// type cannot be made. The engine's device creation goes through it, so that tests
// can put devices of their own behind the interface.
typedef KVR_Device* (*KVR_DeviceFactory)(i32 type, i32 head);
// Installs a factory and returns the previous one; NULL restores the built-in one.
KVR_DeviceFactory KVR_SetDeviceFactory(KVR_DeviceFactory factory);
KVR_Device* KVR_MakeDevice(i32 type, i32 head);
