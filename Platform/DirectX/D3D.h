// Direct3D-7-style services on the CPU: the Direct3D interface of a DirectDraw object, the
// device that draws pre-transformed primitives into a back buffer with its attached z-buffer,
// and vertex buffers. Drawing is done by the rasterizer of Raster.h.
#pragma once

#include "DirectX/DDraw.h"
#include "DirectX/DXCommon.h"
#include "DirectX/Raster.h"

#include <unordered_map>
#include <vector>

namespace dx {

class IDirect3DDevice7;
class IDirect3DVertexBuffer7;

// ---------------------------------------------------------------------------
// Render states (SetRenderState) and stage states (SetTextureStageState)

typedef u32 D3DRENDERSTATETYPE;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_ANTIALIAS = 2;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_TEXTUREPERSPECTIVE = 4;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_ZENABLE = 7;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_FILLMODE = 8;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_SHADEMODE = 9;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_ZWRITEENABLE = 14;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_ALPHATESTENABLE = 15;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_SRCBLEND = 19;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_DESTBLEND = 20;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_CULLMODE = 22;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_ZFUNC = 23;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_ALPHAREF = 24;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_ALPHAFUNC = 25;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_DITHERENABLE = 26;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_ALPHABLENDENABLE = 27;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_FOGENABLE = 28;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_SPECULARENABLE = 29;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_COLORKEYENABLE = 41;
constexpr D3DRENDERSTATETYPE D3DRENDERSTATE_CLIPPING = 136;
constexpr u32 D3D_RENDERSTATE_COUNT = 256;  // states 0..255 are accepted and remembered

typedef u32 D3DTEXTURESTAGESTATETYPE;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLOROP = 1;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG1 = 2;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG2 = 3;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAOP = 4;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG1 = 5;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG2 = 6;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MAGFILTER = 16;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MINFILTER = 17;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MIPFILTER = 18;
constexpr u32 D3D_STAGESTATE_COUNT = 32;
constexpr u32 D3D_STAGE_COUNT = 8;  // stages accepted; only stage 0 draws

// Values of those states.
constexpr u32 D3DZB_FALSE = 0, D3DZB_TRUE = 1;
constexpr u32 D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3;
constexpr u32 D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2;
constexpr u32 D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3;
constexpr u32 D3DCMP_NEVER = 1, D3DCMP_LESS = 2, D3DCMP_EQUAL = 3, D3DCMP_LESSEQUAL = 4, D3DCMP_GREATER = 5,
              D3DCMP_NOTEQUAL = 6, D3DCMP_GREATEREQUAL = 7, D3DCMP_ALWAYS = 8;
constexpr u32 D3DBLEND_ZERO = 1, D3DBLEND_ONE = 2, D3DBLEND_SRCCOLOR = 3, D3DBLEND_INVSRCCOLOR = 4,
              D3DBLEND_SRCALPHA = 5, D3DBLEND_INVSRCALPHA = 6, D3DBLEND_DESTALPHA = 7, D3DBLEND_INVDESTALPHA = 8,
              D3DBLEND_DESTCOLOR = 9, D3DBLEND_INVDESTCOLOR = 10, D3DBLEND_SRCALPHASAT = 11, D3DBLEND_BOTHSRCALPHA = 12,
              D3DBLEND_BOTHINVSRCALPHA = 13;
constexpr u32 D3DTFG_POINT = 1, D3DTFG_LINEAR = 2;
constexpr u32 D3DTFN_POINT = 1, D3DTFN_LINEAR = 2;
constexpr u32 D3DTFP_NONE = 1, D3DTFP_POINT = 2, D3DTFP_LINEAR = 3;
constexpr u32 D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1 = 2, D3DTOP_SELECTARG2 = 3, D3DTOP_MODULATE = 4,
              D3DTOP_MODULATE2X = 5, D3DTOP_MODULATE4X = 6, D3DTOP_ADD = 7;
constexpr u32 D3DTA_DIFFUSE = 0, D3DTA_CURRENT = 1, D3DTA_TEXTURE = 2, D3DTA_SPECULAR = 4;

// ---------------------------------------------------------------------------
// Primitives and vertex formats

typedef u32 D3DPRIMITIVETYPE;
constexpr D3DPRIMITIVETYPE D3DPT_POINTLIST = 1;
constexpr D3DPRIMITIVETYPE D3DPT_LINELIST = 2;
constexpr D3DPRIMITIVETYPE D3DPT_LINESTRIP = 3;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLELIST = 4;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLESTRIP = 5;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLEFAN = 6;

// Flexible vertex format bits. Vertices are pre-transformed (x, y, z, rhw), then the
// diffuse word, the specular word and the texture coordinate pairs that the bits name.
constexpr u32 D3DFVF_XYZRHW = 0x4;
constexpr u32 D3DFVF_DIFFUSE = 0x40;
constexpr u32 D3DFVF_SPECULAR = 0x80;
constexpr u32 D3DFVF_TEXCOUNT_MASK = 0xF00;
constexpr u32 D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr u32 D3DFVF_TEX1 = 0x100;
constexpr u32 D3DFVF_TLVERTEX_PLAIN = 0x144;     // x y z rhw, diffuse, u v (28 bytes)
constexpr u32 D3DFVF_TLVERTEX_SPECULAR = 0x1C4;  // x y z rhw, diffuse, specular, u v (32 bytes)
constexpr u32 D3DFVF_LINEVERTEX = 0x44;          // x y z rhw, diffuse (20 bytes)

// Bytes per vertex of a format this device draws, 0 for any other.
u32 VertexSize(u32 fvf);

// ---------------------------------------------------------------------------
// Records

constexpr u32 D3DCLEAR_TARGET = 0x1;
constexpr u32 D3DCLEAR_ZBUFFER = 0x2;
constexpr u32 D3DCLEAR_STENCIL = 0x4;

struct D3DRECT {
    i32 x1, y1, x2, y2;  // x2, y2 exclusive
};

constexpr u32 D3DCLIPSTATUS_STATUS = 0x1;
constexpr u32 D3DCLIPSTATUS_EXTENTS2 = 0x2;
constexpr u32 D3DCLIPSTATUS_EXTENTS3 = 0x4;

struct D3DCLIPSTATUS {
    u32 dwFlags;
    u32 dwStatus;
    f32 minx, maxx, miny, maxy, minz, maxz;
};

constexpr u32 D3DVBCAPS_DONOTCLIP = 0x1;
constexpr u32 D3DVBCAPS_SYSTEMMEMORY = 0x800;
constexpr u32 D3DVBCAPS_WRITEONLY = 0x10000;
constexpr u32 D3D_MAX_VERTEX_BUFFER = 1u << 20;  // vertices

struct D3DVERTEXBUFFERDESC {
    u32 dwSize;  // sizeof (D3DVERTEXBUFFERDESC)
    u32 dwCaps;
    u32 dwFVF;
    u32 dwNumVertices;
};

// Render-target and z-buffer depths of the device description.
constexpr u32 DDBD_16 = 0x400;
constexpr u32 DDBD_32 = 0x100;

constexpr u32 D3DDEVCAPS_DRAWPRIMTLVERTEX = 0x400;
constexpr u32 D3DDEVCAPS_HWRASTERIZATION = 0x80000;

struct D3DPRIMCAPS {
    u32 dwSize;
    u32 dwMiscCaps;
    u32 dwRasterCaps;
    u32 dwZCmpCaps;
    u32 dwSrcBlendCaps;
    u32 dwDestBlendCaps;
    u32 dwAlphaCmpCaps;
    u32 dwShadeCaps;
    u32 dwTextureCaps;
    u32 dwTextureFilterCaps;
    u32 dwTextureBlendCaps;
    u32 dwTextureAddressCaps;
};

struct D3DDEVICEDESC7 {
    u32 dwDevCaps;
    D3DPRIMCAPS dpcLineCaps;
    D3DPRIMCAPS dpcTriCaps;
    u32 dwDeviceRenderBitDepth;
    u32 dwDeviceZBufferBitDepth;
    u32 dwMinTextureWidth, dwMinTextureHeight;
    u32 dwMaxTextureWidth, dwMaxTextureHeight;
    u16 wMaxTextureBlendStages;
    u16 wMaxSimultaneousTextures;
    GUID deviceGUID;
};

// Enumeration callbacks return DDENUMRET_OK (1) to go on, DDENUMRET_CANCEL (0) to stop.
typedef HRESULT (*LPD3DENUMPIXELFORMATSCALLBACK)(DDPIXELFORMAT* format, void* context);

// The texture formats EnumTextureFormats offers, in order (tests play cards with other
// offers); an empty list restores the built-in offer of every engine format.
void SetTextureFormatsForTesting(const std::vector<KVR_PixelFormat>& formats);

// One SetRenderState (stage -1) or SetTextureStageState call, as a device records them.
struct StateCall {
    i32 stage;
    u32 state;
    u32 value;
    bool operator==(const StateCall&) const = default;
};

// ---------------------------------------------------------------------------
// Objects

class IDirect3D7 : public IUnknown {
public:
    // IID_IDirect3D7 gives this object; IID_IDirectDraw7 its DirectDraw object.
    HRESULT QueryInterface(const IID& iid, void** out) override;

    // The device (IID_IDirect3DHALDevice or IID_IDirect3DRGBDevice: the same CPU device)
    // drawing into target, a surface of 16 or 32 bits per pixel; the z-buffer attached to
    // the target, when there is one, is its depth buffer.
    HRESULT CreateDevice(const IID& device_type, IDirectDrawSurface7* target, IDirect3DDevice7** out);
    // Depth formats: 32 bits first, then 16 bits; flags exactly DDPF_ZBUFFER.
    HRESULT EnumZBufferFormats(const IID& device_type, LPD3DENUMPIXELFORMATSCALLBACK callback, void* context);
    HRESULT CreateVertexBuffer(D3DVERTEXBUFFERDESC* desc, IDirect3DVertexBuffer7** out, u32 flags);
    HRESULT EvictManagedTextures();

    IDirectDraw7* DirectDraw() const { return m_direct_draw; }

private:
    friend HRESULT CreateDirect3D(IDirectDraw7* dd, IDirect3D7** out);
    friend class IDirect3DDevice7;
    explicit IDirect3D7(IDirectDraw7* dd);
    ~IDirect3D7() override;
    IDirectDraw7* m_direct_draw;
    std::vector<IDirect3DDevice7*> m_devices;  // live devices (not referenced)
};

class IDirect3DVertexBuffer7 : public IUnknown {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;
    // The whole buffer; fails while it is already locked.
    HRESULT Lock(u32 flags, void** data, u32* size);
    HRESULT Unlock();
    HRESULT GetVertexBufferDesc(D3DVERTEXBUFFERDESC* desc);

    // For drawing and tests.
    u32 Format() const { return m_fvf; }
    u32 VertexCount() const { return m_count; }
    u32 Stride() const { return m_stride; }
    const u8* Data() const { return m_data.data(); }
    bool Locked() const { return m_locked; }

private:
    friend class IDirect3D7;
    IDirect3DVertexBuffer7(u32 caps, u32 fvf, u32 count);
    u32 m_caps;
    u32 m_fvf;
    u32 m_count;
    u32 m_stride;
    std::vector<u8> m_data;
    bool m_locked = false;
};

// Draws are queued in the rasterizer (with more than one thread) and done together, the frame
// shared among the threads, when their pixels are needed: a read or change of the target or its
// z-buffer through the surface (Lock, Blt, Flip, GetDC, ...), a draw or clear of another device
// into them, or the device's release.
class IDirect3DDevice7 : public IUnknown, private PendingDraws {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override;

    HRESULT GetCaps(D3DDEVICEDESC7* desc);
    HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, void* context);
    HRESULT GetDirect3D(IDirect3D7** out);
    HRESULT GetRenderTarget(IDirectDrawSurface7** out);

    HRESULT BeginScene();
    HRESULT EndScene();
    bool InScene() const { return m_in_scene; }

    // Clears the rectangles (count 0 or NULL: the whole target) of the target to colour
    // (0xAARRGGBB) and / or the z-buffer to z.
    HRESULT Clear(u32 count, const D3DRECT* rects, u32 flags, u32 colour, f32 z, u32 stencil);

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, u32 value);
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, u32* value);
    HRESULT SetTextureStageState(u32 stage, D3DTEXTURESTAGESTATETYPE state, u32 value);
    HRESULT GetTextureStageState(u32 stage, D3DTEXTURESTAGESTATETYPE state, u32* value);
    // The texture of a stage (a reference is kept), NULL for none.
    HRESULT SetTexture(u32 stage, IDirectDrawSurface7* texture);
    HRESULT GetTexture(u32 stage, IDirectDrawSurface7** out);
    HRESULT SetClipStatus(D3DCLIPSTATUS* status);
    HRESULT GetClipStatus(D3DCLIPSTATUS* status);

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, u32 fvf, const void* vertices, u32 count, u32 flags);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, u32 fvf, const void* vertices, u32 vertex_count,
                                 const u16* indices, u32 index_count, u32 flags);
    HRESULT DrawPrimitiveVB(D3DPRIMITIVETYPE type, IDirect3DVertexBuffer7* buffer, u32 start_vertex, u32 count,
                            u32 flags);
    // Indices count from start_vertex.
    HRESULT DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, IDirect3DVertexBuffer7* buffer, u32 start_vertex,
                                   u32 vertex_count, const u16* indices, u32 index_count, u32 flags);

    // With recording on, every state call is kept in order (tests of state caches).
    void RecordStateCalls(bool on)
    {
        m_record_states = on;
        m_state_calls.clear();
    }
    const std::vector<StateCall>& StateCalls() const { return m_state_calls; }
    void ClearStateCalls() { m_state_calls.clear(); }

    // The rasterizer, for tests and benchmarks (thread count, work counters).
    raster::Rasterizer& Rasterizer() { return m_raster; }
    // Texture surfaces whose decoded copy the device keeps (it holds a reference to each,
    // like the managed copy of a texture, until EvictManagedTextures or its release).
    size_t ManagedTextureCount() const { return m_managed.size(); }

private:
    friend class IDirect3D7;
    IDirect3DDevice7(IDirect3D7* d3d, IDirectDrawSurface7* target);
    ~IDirect3DDevice7() override;
    HRESULT PrepareTarget();
    void BuildState(raster::State& state);
    HRESULT Draw(D3DPRIMITIVETYPE type, u32 fvf, const u8* vertices, u32 vertex_count, const u16* indices,
                 u32 index_count);
    void EvictTextures();
    // Notes the queued drawing on the target and z-buffer, which finish it when touched.
    void NotePending();
    void FinishDraws() override;

    IDirect3D7* m_d3d;
    IDirectDrawSurface7* m_target;
    bool m_in_scene = false;
    u32 m_render[D3D_RENDERSTATE_COUNT];
    u32 m_stage[D3D_STAGE_COUNT][D3D_STAGESTATE_COUNT];
    IDirectDrawSurface7* m_textures[D3D_STAGE_COUNT] = {};
    D3DCLIPSTATUS m_clip_status{};
    raster::Rasterizer m_raster;
    raster::Texture m_texture_desc;
    IDirectDrawSurface7* m_pending_target = nullptr;  // surfaces told of queued drawing
    IDirectDrawSurface7* m_pending_z = nullptr;
    u32 m_palette[256];
    IDirectDrawPalette* m_palette_source = nullptr;  // referenced, so no new palette takes its place
    u64 m_palette_version = 0;
    std::unordered_map<IDirectDrawSurface7*, u64> m_managed;  // surface -> cache id
    u64 m_next_cache_id = 0;
    bool m_record_states = false;
    std::vector<StateCall> m_state_calls;
};

}  // namespace dx
