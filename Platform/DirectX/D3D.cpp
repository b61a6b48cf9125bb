/*
 * Implements the Direct3D 7 object, its vertex buffers and its devices on top of a software
 * rasterizer. A device stores render states and textures as they are set; Draw gathers them,
 * converts the vertices and hands both to the rasterizer, which may queue the work. Surfaces with
 * queued work are told which device it belongs to, and FinishDraws flushes the queue and withdraws
 * those notes. Devices hold references on their parent object, which lists them so that it can
 * evict their texture copies. Many entry points first ask TakeFault for an error to return in
 * place of doing their work.
 */
#include "DirectX/D3D.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace dx {

namespace {

constexpr u32 kPositionMask = 0xE;
// A bit outside this set makes VertexSize return 0, so a new vertex field has to be added here, in
// VertexSize and in the offsets that Draw computes.
constexpr u32 kKnownBits = kPositionMask | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK;

bool IsDeviceType(const IID& iid) { return iid == IID_IDirect3DHALDevice || iid == IID_IDirect3DRGBDevice; }

// Narrower than the list of texture formats: RGB332, RGB888 and INDEX8 can be sampled but not
// drawn into.
bool IsRenderTargetFormat(KVR_PixelFormat f)
{
    return f == KVR_PIXELFORMAT_RGB565 || f == KVR_PIXELFORMAT_RGB555 || f == KVR_PIXELFORMAT_XRGB8888 ||
        f == KVR_PIXELFORMAT_ARGB8888 || f == KVR_PIXELFORMAT_ARGB4444 || f == KVR_PIXELFORMAT_ARGB1555;
}

i32 ThreadsFromEnvironment()
{
    // Lets a run pin the rasterizer's thread count; 0 (the default) means one per core.
    const char* v = std::getenv("KVR_RASTER_THREADS");
    if (!v) return 0;
    const long n = std::strtol(v, nullptr, 10);
    // Values outside 1..64 and text that does not start with a number fall back to the default:
    // "8" gives 8, while "0", "65" and "abc" give 0.
    return n > 0 && n <= 64 ? static_cast<i32>(n) : 0;
}

// Shared by all devices; an empty list stands for the built-in order in EnumTextureFormats.
std::vector<KVR_PixelFormat>& TextureFormatOffer()
{
    static std::vector<KVR_PixelFormat> offer;
    return offer;
}

}  // namespace

// Passing an empty list brings the built-in formats back.
void SetTextureFormatsForTesting(const std::vector<KVR_PixelFormat>& formats) { TextureFormatOffer() = formats; }

// Bytes per vertex, or 0 for a layout that is not supported; callers use the 0 as their validity
// check. Only pre-transformed positions (x, y, z, rhw) are accepted.
u32 VertexSize(u32 fvf)
{
    if ((fvf & kPositionMask) != D3DFVF_XYZRHW || (fvf & ~kKnownBits) != 0) return 0;
    const u32 tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (tex > 8) return 0;
    // Position takes 16 bytes, each colour 4 and each texture coordinate pair 8: diffuse, specular
    // and one pair give 16 + 4 + 4 + 8 = 32.
    return 16 + ((fvf & D3DFVF_DIFFUSE) ? 4 : 0) + ((fvf & D3DFVF_SPECULAR) ? 4 : 0) + tex * 8;
}

// ---------------------------------------------------------------------------
// IDirect3D7

HRESULT CreateDirect3D(IDirectDraw7* dd, IDirect3D7** out)
{
    if (!dd || !out) return DDERR_INVALIDPARAMS;
    *out = new IDirect3D7(dd);
    return D3D_OK;
}

// The reference keeps the DirectDraw object alive until the destructor gives it back.
IDirect3D7::IDirect3D7(IDirectDraw7* dd) : m_direct_draw(dd) { m_direct_draw->AddRef(); }

IDirect3D7::~IDirect3D7() { m_direct_draw->Release(); }

HRESULT IDirect3D7::QueryInterface(const IID& iid, void** out)
{
    if (!out) return DDERR_INVALIDPARAMS;
    if (iid == IID_IDirect3D7) {
        AddRef();
        *out = this;
        return D3D_OK;
    }
    // Passes the request on to the DirectDraw object, so callers can get from this interface back
    // to that one.
    if (iid == IID_IDirectDraw7) return m_direct_draw->QueryInterface(iid, out);
    return IUnknown::QueryInterface(iid, out);
}

HRESULT IDirect3D7::CreateDevice(const IID& device_type, IDirectDrawSurface7* target, IDirect3DDevice7** out)
{
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    HRESULT fault;
    // Comes after *out is cleared, so an injected failure leaves the caller a null pointer, and
    // before the argument checks, so it takes precedence over their errors.
    if (TakeFault(FaultOp::CreateDevice, &fault)) return fault;
    if (!target || !IsDeviceType(device_type)) return DDERR_INVALIDPARAMS;
    if (!IsRenderTargetFormat(target->Format())) return DDERR_INVALIDPIXELFORMAT;
    if (target->Lost()) return DDERR_SURFACELOST;
    *out = new IDirect3DDevice7(this, target);
    return D3D_OK;
}

HRESULT IDirect3D7::EnumZBufferFormats(const IID& device_type, LPD3DENUMPIXELFORMATSCALLBACK callback, void* context)
{
    HRESULT fault;
    if (TakeFault(FaultOp::EnumZBufferFormats, &fault)) return fault;
    if (!callback || !IsDeviceType(device_type)) return DDERR_INVALIDPARAMS;
    // Offers 32 bits first, then 16. A callback that cancels ends the enumeration early, and the
    // call still succeeds.
    const u32 depths[2] = {32, 16};
    for (u32 depth : depths) {
        DDPIXELFORMAT pf;
        std::memset(&pf, 0, sizeof pf);
        pf.dwSize = sizeof pf;
        pf.dwFlags = DDPF_ZBUFFER;
        pf.dwZBufferBitDepth = depth;
        // The mask covers the full depth, so neither format has stencil bits.
        pf.dwZBitMask = depth == 32 ? 0xFFFFFFFFu : 0xFFFFu;
        if (callback(&pf, context) == DDENUMRET_CANCEL) break;
    }
    return D3D_OK;
}

HRESULT IDirect3D7::CreateVertexBuffer(D3DVERTEXBUFFERDESC* desc, IDirect3DVertexBuffer7** out, u32 flags)
{
    (void)flags;
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    HRESULT fault;
    if (TakeFault(FaultOp::CreateVertexBuffer, &fault)) return fault;
    if (!desc || desc->dwSize != sizeof(D3DVERTEXBUFFERDESC)) return DDERR_INVALIDPARAMS;
    // Refusing unsupported layouts here guarantees a non-zero stride for the buffer.
    if (VertexSize(desc->dwFVF) == 0) return DDERR_INVALIDPARAMS;
    if (desc->dwNumVertices == 0 || desc->dwNumVertices > D3D_MAX_VERTEX_BUFFER) return DDERR_INVALIDPARAMS;
    *out = new IDirect3DVertexBuffer7(desc->dwCaps, desc->dwFVF, desc->dwNumVertices);
    return D3D_OK;
}

HRESULT IDirect3D7::EvictManagedTextures()
{
    // The devices' decoded texture copies play the managed copies' part.
    HRESULT fault;
    if (TakeFault(FaultOp::EvictManagedTextures, &fault)) return fault;
    // The list holds plain pointers; each device adds itself in its constructor and removes itself
    // in its destructor.
    for (IDirect3DDevice7* d : m_devices) d->EvictTextures();
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// IDirect3DVertexBuffer7

IDirect3DVertexBuffer7::IDirect3DVertexBuffer7(u32 caps, u32 fvf, u32 count)
    : m_caps(caps),
      m_fvf(fvf),
      m_count(count),
      m_stride(VertexSize(fvf)),
      m_data(static_cast<size_t>(count) * VertexSize(fvf), 0)
{
}

HRESULT IDirect3DVertexBuffer7::QueryInterface(const IID& iid, void** out)
{
    if (!out) return DDERR_INVALIDPARAMS;
    if (iid == IID_IDirect3DVertexBuffer7) {
        AddRef();
        *out = this;
        return D3D_OK;
    }
    return IUnknown::QueryInterface(iid, out);
}

HRESULT IDirect3DVertexBuffer7::Lock(u32 flags, void** data, u32* size)
{
    (void)flags;
    if (!data) return DDERR_INVALIDPARAMS;
    *data = nullptr;
    HRESULT fault;
    if (TakeFault(FaultOp::VertexBufferLock, &fault)) return fault;
    // One lock at a time: a second Lock fails until Unlock, and so do the draws that read from
    // this buffer. The failed call has already set *data to null.
    if (m_locked) return DDERR_SURFACEBUSY;
    m_locked = true;
    *data = m_data.data();
    if (size) *size = static_cast<u32>(m_data.size());
    return D3D_OK;
}

HRESULT IDirect3DVertexBuffer7::Unlock()
{
    if (!m_locked) return DDERR_NOTLOCKED;
    m_locked = false;
    return D3D_OK;
}

HRESULT IDirect3DVertexBuffer7::GetVertexBufferDesc(D3DVERTEXBUFFERDESC* desc)
{
    if (!desc) return DDERR_INVALIDPARAMS;
    // dwSize is an output here, whereas CreateVertexBuffer requires the caller to have set it.
    desc->dwSize = sizeof *desc;
    desc->dwCaps = m_caps;
    desc->dwFVF = m_fvf;
    desc->dwNumVertices = m_count;
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// IDirect3DDevice7

IDirect3DDevice7::IDirect3DDevice7(IDirect3D7* d3d, IDirectDrawSurface7* target)
    : m_d3d(d3d), m_target(target), m_raster(ThreadsFromEnvironment())
{
    // The device holds references on its parent and target, but the parent's list holds none on
    // the device; a reference there would form a cycle that keeps both alive.
    m_d3d->AddRef();
    m_d3d->m_devices.push_back(this);
    m_target->AddRef();
    // Drawing may now stay queued after a call returns, so whoever needs finished pixels has to go
    // through FinishDraws first.
    m_raster.SetDeferred(true);
    // Zero is the starting value of each state not set below, which leaves blending, alpha test,
    // colour key and specular off.
    std::memset(m_render, 0, sizeof m_render);
    std::memset(m_stage, 0, sizeof m_stage);
    std::memset(m_palette, 0, sizeof m_palette);
    // The states a new device starts with.
    m_render[D3DRENDERSTATE_ZENABLE] = target->ZBuffer() ? D3DZB_TRUE : D3DZB_FALSE;
    m_render[D3DRENDERSTATE_ZWRITEENABLE] = 1;
    m_render[D3DRENDERSTATE_ZFUNC] = D3DCMP_LESSEQUAL;
    m_render[D3DRENDERSTATE_FILLMODE] = D3DFILL_SOLID;
    m_render[D3DRENDERSTATE_SHADEMODE] = D3DSHADE_GOURAUD;
    m_render[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
    m_render[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ZERO;
    m_render[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
    m_render[D3DRENDERSTATE_ALPHAFUNC] = D3DCMP_ALWAYS;
    m_render[D3DRENDERSTATE_TEXTUREPERSPECTIVE] = 1;
    m_render[D3DRENDERSTATE_CLIPPING] = 1;
    for (u32 s = 0; s < D3D_STAGE_COUNT; ++s) {
        // Only stage 0 starts enabled: it multiplies texture and current colour and takes alpha
        // from the texture.
        m_stage[s][D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        m_stage[s][D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        m_stage[s][D3DTSS_COLORARG2] = D3DTA_CURRENT;
        m_stage[s][D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        m_stage[s][D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        m_stage[s][D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        m_stage[s][D3DTSS_MAGFILTER] = D3DTFG_POINT;
        m_stage[s][D3DTSS_MINFILTER] = D3DTFN_POINT;
        m_stage[s][D3DTSS_MIPFILTER] = D3DTFP_NONE;
    }
}

IDirect3DDevice7::~IDirect3DDevice7()
{
    // Must come first: queued work still writes to the target's pixels and may use the textures
    // released below.
    FinishDraws();
    EvictTextures();
    auto& list = m_d3d->m_devices;
    // Without this, EvictManagedTextures on the parent would call into a destroyed device.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    for (IDirectDrawSurface7*& t : m_textures)
        if (t) {
            t->Release();
            t = nullptr;
        }
    if (m_palette_source) m_palette_source->Release();
    m_target->Release();
    // Released last because this may destroy the parent, whose device list was edited above.
    m_d3d->Release();
}

HRESULT IDirect3DDevice7::QueryInterface(const IID& iid, void** out)
{
    if (!out) return DDERR_INVALIDPARAMS;
    if (iid == IID_IDirect3DDevice7) {
        AddRef();
        *out = this;
        return D3D_OK;
    }
    return IUnknown::QueryInterface(iid, out);
}

HRESULT IDirect3DDevice7::GetCaps(D3DDEVICEDESC7* desc)
{
    if (!desc) return DDERR_INVALIDPARAMS;
    std::memset(desc, 0, sizeof *desc);
    // Announces pre-transformed vertices only, which matches what VertexSize accepts.
    desc->dwDevCaps = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWRASTERIZATION;
    for (D3DPRIMCAPS* p : {&desc->dpcLineCaps, &desc->dpcTriCaps}) {
        p->dwSize = sizeof *p;
        p->dwZCmpCaps = 0xFF;  // every comparison
        p->dwAlphaCmpCaps = 0xFF;
        p->dwSrcBlendCaps = 0x1FFF;  // every blend factor
        p->dwDestBlendCaps = 0x1FFF;
    }
    desc->dwDeviceRenderBitDepth = DDBD_16 | DDBD_32;
    desc->dwDeviceZBufferBitDepth = DDBD_16 | DDBD_32;
    desc->dwMinTextureWidth = desc->dwMinTextureHeight = 1;
    desc->dwMaxTextureWidth = desc->dwMaxTextureHeight = 4096;
    // One stage, since BuildState reads only stage 0 and its texture, although states of the other
    // stages are stored as well.
    desc->wMaxTextureBlendStages = 1;
    desc->wMaxSimultaneousTextures = 1;
    desc->deviceGUID = IID_IDirect3DHALDevice;
    return D3D_OK;
}

HRESULT IDirect3DDevice7::EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, void* context)
{
    HRESULT fault;
    if (TakeFault(FaultOp::EnumTextureFormats, &fault)) return fault;
    if (!callback) return DDERR_INVALIDPARAMS;
    // Every engine format can be sampled; the common 16-bit ones come first, as on cards.
    const KVR_PixelFormat order[] = {KVR_PIXELFORMAT_RGB565,   KVR_PIXELFORMAT_RGB555,   KVR_PIXELFORMAT_ARGB1555,
                                     KVR_PIXELFORMAT_ARGB4444, KVR_PIXELFORMAT_XRGB8888, KVR_PIXELFORMAT_ARGB8888,
                                     KVR_PIXELFORMAT_RGB332,   KVR_PIXELFORMAT_RGB888,   KVR_PIXELFORMAT_INDEX8};
    const std::vector<KVR_PixelFormat>& offer = TextureFormatOffer();
    // A copy, so a callback that changes the offer does not disturb the loop.
    const std::vector<KVR_PixelFormat> formats =
        offer.empty() ? std::vector<KVR_PixelFormat>(std::begin(order), std::end(order)) : offer;
    for (KVR_PixelFormat f : formats) {
        DDPIXELFORMAT pf = DescribeFormat(f);
        if (callback(&pf, context) == DDENUMRET_CANCEL) break;
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice7::GetDirect3D(IDirect3D7** out)
{
    if (!out) return DDERR_INVALIDPARAMS;
    // The caller receives its own reference and has to release it.
    m_d3d->AddRef();
    *out = m_d3d;
    return D3D_OK;
}

HRESULT IDirect3DDevice7::GetRenderTarget(IDirectDrawSurface7** out)
{
    if (!out) return DDERR_INVALIDPARAMS;
    m_target->AddRef();
    *out = m_target;
    return D3D_OK;
}

HRESULT IDirect3DDevice7::BeginScene()
{
    HRESULT fault;
    if (TakeFault(FaultOp::BeginScene, &fault)) return fault;
    if (m_in_scene) return DDERR_GENERIC;
    if (m_target->Lost()) return DDERR_SURFACELOST;
    m_in_scene = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice7::EndScene()
{
    if (!m_in_scene) return DDERR_GENERIC;
    // Only ends the bracket; queued drawing stays queued until something flushes it.
    m_in_scene = false;
    return D3D_OK;
}

// Runs at the start of each Clear and Draw, because surfaces can be lost and the depth buffer can
// change between calls. It refuses lost surfaces and gives the rasterizer the current memory, size
// and format.
HRESULT IDirect3DDevice7::PrepareTarget()
{
    if (m_target->Lost()) return DDERR_SURFACELOST;
    raster::Target t{m_target->RawPixels(), m_target->Width(), m_target->Height(), m_target->Pitch(),
                     m_target->Format()};
    IDirectDrawSurface7* z = m_target->ZBuffer();
    if (z && z->Lost()) return DDERR_SURFACELOST;
    // Every write of this device, at once or queued, comes after what another device has queued
    // into the same pixels or depths.
    m_target->FinishOtherPendingDraws(this);
    if (z) z->FinishOtherPendingDraws(this);
    // A depth surface of another bit depth is treated as if there were none.
    if (z && (z->BitsPerPixel() == 16 || z->BitsPerPixel() == 32)) {
        const raster::Depth d{z->RawPixels(), z->Width(), z->Height(), z->Pitch(), z->BitsPerPixel()};
        m_raster.SetTarget(t, &d);
    } else {
        m_raster.SetTarget(t, nullptr);
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice7::Clear(u32 count, const D3DRECT* rects, u32 flags, u32 colour, f32 z, u32 stencil)
{
    (void)stencil;
    // A request that names only the stencil is refused; together with colour or depth, the stencil
    // part is ignored.
    if ((flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) == 0) return DDERR_INVALIDPARAMS;
    if ((flags & D3DCLEAR_ZBUFFER) && !m_target->ZBuffer()) return DDERR_INVALIDPARAMS;
    const HRESULT r = PrepareTarget();
    if (r != D3D_OK) return r;
    const u32 raw = raster::EncodePixel(colour, m_target->Format());
    // Without rectangles the whole target is cleared, whatever count says. With n = 0 the loop
    // below still runs once and passes a null area; with n = 3 it runs three times, once per
    // rectangle.
    const u32 n = rects ? count : 0;
    for (u32 i = 0; i < std::max<u32>(n, 1); ++i) {
        raster::Rect rect{};
        if (n) rect = raster::Rect{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2};
        const raster::Rect* area = n ? &rect : nullptr;
        if (flags & D3DCLEAR_TARGET) m_raster.ClearColour(area, raw);
        if (flags & D3DCLEAR_ZBUFFER) m_raster.ClearDepth(area, z);
    }
    // Clears can be queued like draws, so the surfaces have to know about them too.
    NotePending();
    if (flags & D3DCLEAR_TARGET) m_target->MarkChanged();
    return D3D_OK;
}

// Registers this device with its target and depth surface when work is queued, so that others can
// have it finished before they touch the pixels. The m_pending_ pointers remember where it is
// registered, which avoids doing so again on each draw.
void IDirect3DDevice7::NotePending()
{
    if (!m_raster.HasQueued()) return;
    if (m_pending_target != m_target) {
        m_target->NotePendingDraws(this);
        m_pending_target = m_target;
    }
    IDirectDrawSurface7* z = m_target->ZBuffer();
    if (z && m_pending_z != z) {
        // The depth surface was exchanged since the last note, so the old one is released from its
        // note before the new one gets its own.
        if (m_pending_z) m_pending_z->ForgetPendingDraws(this);
        z->NotePendingDraws(this);
        m_pending_z = z;
    }
}

void IDirect3DDevice7::FinishDraws()
{
    // Flush before withdrawing the notes: a surface without a note counts as having nothing
    // outstanding from this device.
    m_raster.Flush();
    // Resetting both pointers to null makes the next queued draw register again.
    for (IDirectDrawSurface7** s : {&m_pending_target, &m_pending_z})
        if (*s) {
            (*s)->ForgetPendingDraws(this);
            *s = nullptr;
        }
}

HRESULT IDirect3DDevice7::SetRenderState(D3DRENDERSTATETYPE state, u32 value)
{
    if (state >= D3D_RENDERSTATE_COUNT) return DDERR_INVALIDPARAMS;
    // Stage -1 marks a render state in the recording; texture stage states carry their real stage
    // number.
    if (m_record_states) m_state_calls.push_back({-1, state, value});
    // Stored without checking the value; it takes effect at the next Draw, when BuildState reads
    // it.
    m_render[state] = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice7::GetRenderState(D3DRENDERSTATETYPE state, u32* value)
{
    if (state >= D3D_RENDERSTATE_COUNT || !value) return DDERR_INVALIDPARAMS;
    *value = m_render[state];
    return D3D_OK;
}

HRESULT IDirect3DDevice7::SetTextureStageState(u32 stage, D3DTEXTURESTAGESTATETYPE state, u32 value)
{
    if (stage >= D3D_STAGE_COUNT || state >= D3D_STAGESTATE_COUNT) return DDERR_INVALIDPARAMS;
    if (m_record_states) m_state_calls.push_back({static_cast<i32>(stage), state, value});
    m_stage[stage][state] = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice7::GetTextureStageState(u32 stage, D3DTEXTURESTAGESTATETYPE state, u32* value)
{
    if (stage >= D3D_STAGE_COUNT || state >= D3D_STAGESTATE_COUNT || !value) return DDERR_INVALIDPARAMS;
    *value = m_stage[stage][state];
    return D3D_OK;
}

HRESULT IDirect3DDevice7::SetTexture(u32 stage, IDirectDrawSurface7* texture)
{
    if (stage >= D3D_STAGE_COUNT) return DDERR_INVALIDPARAMS;
    // The new reference is taken before the old one is dropped: setting the same texture again
    // could otherwise destroy it if the device held the last reference.
    if (texture) texture->AddRef();
    if (m_textures[stage]) m_textures[stage]->Release();
    m_textures[stage] = texture;
    return D3D_OK;
}

HRESULT IDirect3DDevice7::GetTexture(u32 stage, IDirectDrawSurface7** out)
{
    if (stage >= D3D_STAGE_COUNT || !out) return DDERR_INVALIDPARAMS;
    *out = m_textures[stage];
    // An empty stage gives a null pointer and still succeeds.
    if (*out) (*out)->AddRef();
    return D3D_OK;
}

HRESULT IDirect3DDevice7::SetClipStatus(D3DCLIPSTATUS* status)
{
    HRESULT fault;
    if (TakeFault(FaultOp::SetClipStatus, &fault)) return fault;
    if (!status) return DDERR_INVALIDPARAMS;
    m_clip_status = *status;
    return D3D_OK;
}

HRESULT IDirect3DDevice7::GetClipStatus(D3DCLIPSTATUS* status)
{
    if (!status) return DDERR_INVALIDPARAMS;
    *status = m_clip_status;
    return D3D_OK;
}

void IDirect3DDevice7::EvictTextures()
{
    // Each entry of m_managed owns a reference on its surface. Dropping the entries also drops
    // their cache ids, so the rasterizer's decoded copies are discarded along with them.
    for (auto& entry : m_managed) entry.first->Release();
    m_managed.clear();
    m_raster.ForgetTextures();
}

// Translates the stored states into the rasterizer's form for one draw. Texture setup can end
// early, and s.texture then stays null, which makes the draw untextured.
void IDirect3DDevice7::BuildState(raster::State& s)
{
    s.z_enable = m_render[D3DRENDERSTATE_ZENABLE];
    s.z_write = m_render[D3DRENDERSTATE_ZWRITEENABLE];
    s.z_func = m_render[D3DRENDERSTATE_ZFUNC];
    s.alpha_blend = m_render[D3DRENDERSTATE_ALPHABLENDENABLE];
    s.src_blend = m_render[D3DRENDERSTATE_SRCBLEND];
    s.dst_blend = m_render[D3DRENDERSTATE_DESTBLEND];
    s.alpha_test = m_render[D3DRENDERSTATE_ALPHATESTENABLE];
    s.alpha_ref = m_render[D3DRENDERSTATE_ALPHAREF];
    s.alpha_func = m_render[D3DRENDERSTATE_ALPHAFUNC];
    s.colour_key = m_render[D3DRENDERSTATE_COLORKEYENABLE];
    s.fill_mode = m_render[D3DRENDERSTATE_FILLMODE];
    s.shade_mode = m_render[D3DRENDERSTATE_SHADEMODE];
    s.cull_mode = m_render[D3DRENDERSTATE_CULLMODE];
    s.specular = m_render[D3DRENDERSTATE_SPECULARENABLE];
    const u32* st = m_stage[0];
    s.mag_filter = st[D3DTSS_MAGFILTER];
    s.min_filter = st[D3DTSS_MINFILTER];
    s.mip_filter = st[D3DTSS_MIPFILTER];
    s.colour_op = st[D3DTSS_COLOROP];
    s.colour_arg1 = st[D3DTSS_COLORARG1];
    s.colour_arg2 = st[D3DTSS_COLORARG2];
    s.alpha_op = st[D3DTSS_ALPHAOP];
    s.alpha_arg1 = st[D3DTSS_ALPHAARG1];
    s.alpha_arg2 = st[D3DTSS_ALPHAARG2];
    s.texture = nullptr;

    IDirectDrawSurface7* tex = m_textures[0];
    if (!tex || tex->Lost() || raster::BytesPerPixel(tex->Format()) == 0) return;
    raster::Texture& t = m_texture_desc;
    t.format = tex->Format();
    t.level_count = 0;
    // Walks the mipmap chain from the largest level and stops at the number of levels the
    // rasterizer can take.
    for (IDirectDrawSurface7* l = tex; l && t.level_count < raster::kMaxLevels; l = l->NextMipLevel()) {
        raster::TextureLevel& lv = t.levels[t.level_count++];
        lv.pixels = l->Pixels();
        lv.width = l->Width();
        lv.height = l->Height();
        lv.pitch = l->Pitch();
    }
    t.palette = nullptr;
    if (t.format == KVR_PIXELFORMAT_INDEX8) {
        IDirectDrawPalette* p = tex->Palette();
        if (p) {
            // The 256 entries are converted again only if another palette is attached or this one
            // has a new version.
            if (p != m_palette_source || p->Version() != m_palette_version) {
                // Taken before the release below, since both may be the same palette with a new
                // version.
                p->AddRef();
                if (m_palette_source) m_palette_source->Release();
                const PALETTEENTRY* e = p->Entries();
                // Packs each entry as 0x00RRGGBB: red 0x12, green 0x34 and blue 0x56 become
                // 0x123456.
                for (i32 i = 0; i < 256; ++i)
                    m_palette[i] =
                        (static_cast<u32>(e[i].peRed) << 16) | (static_cast<u32>(e[i].peGreen) << 8) | e[i].peBlue;
                m_palette_source = p;
                m_palette_version = p->Version();
            }
            t.palette = m_palette;
        }
    }
    t.has_key = tex->HasSourceKey();
    t.key = tex->SourceKey().dwColorSpaceLowValue;

    // The decoded copy is kept while the surface holds the same texels, palette and key.
    constexpr size_t kMostManaged = 1024;
    constexpr size_t kMostManagedBytes = size_t(128) << 20;
    auto it = m_managed.find(tex);
    if (it == m_managed.end()) {
        // Checked only when a new texture arrives. At 1024 textures, or above 128 MiB of decoded
        // copies, the whole cache is dropped rather than single entries.
        if (m_managed.size() >= kMostManaged || m_raster.CachedTextureBytes() > kMostManagedBytes) EvictTextures();
        // The map is keyed by address; holding a reference prevents another surface from appearing
        // at the same address while the entry exists.
        tex->AddRef();
        // Ids count upwards, so a surface that returns after an eviction gets a fresh one and
        // cannot match an older copy.
        it = m_managed.emplace(tex, ++m_next_cache_id).first;
    }
    // Folds everything the decoded texels depend on into one number by xor and multiply, wrapping
    // at 64 bits. The id says which texture it is; the version says whether its copy is still
    // current.
    u64 h = 1469598103934665603ull;
    auto mix = [&h](u64 v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    for (IDirectDrawSurface7* l = tex; l; l = l->NextMipLevel()) mix(l->ContentVersion());
    const IDirectDrawPalette* p = t.format == KVR_PIXELFORMAT_INDEX8 ? tex->Palette() : nullptr;
    mix(reinterpret_cast<uintptr_t>(p));
    mix(p ? p->Version() : 0);
    // Bit 32 separates a key of 0 from no key at all: the first mixes in 0x100000000, the second
    // 0.
    mix(t.has_key ? 0x100000000ull | t.key : 0);
    t.cache_id = it->second;
    t.version = h;
    // Set last, once the description is complete.
    s.texture = &t;
}

// Common path of the four public draw calls. Null indices mean that the vertices are used in
// order.
HRESULT IDirect3DDevice7::Draw(D3DPRIMITIVETYPE type, u32 fvf, const u8* vertices, u32 vertex_count, const u16* indices,
                               u32 index_count)
{
    HRESULT fault;
    if (TakeFault(FaultOp::DrawPrimitive, &fault)) return fault;
    const u32 stride = VertexSize(fvf);
    if (stride == 0 || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return DDERR_INVALIDPARAMS;
    if ((!vertices && vertex_count) || (!indices && index_count)) return DDERR_INVALIDPARAMS;
    const HRESULT r = PrepareTarget();
    if (r != D3D_OK) return r;
    // Comes after PrepareTarget, so an empty draw still reports a lost surface.
    if (vertex_count == 0) return D3D_OK;

    const u32 diffuse_at = 16;
    // Fields that are absent take no room, so later ones move up: with diffuse and one texture
    // pair but no specular, uv_at is 20.
    const u32 specular_at = diffuse_at + ((fvf & D3DFVF_DIFFUSE) ? 4 : 0);
    const u32 uv_at = specular_at + ((fvf & D3DFVF_SPECULAR) ? 4 : 0);
    const bool has_uv = (fvf & D3DFVF_TEXCOUNT_MASK) != 0;
    // The state first: reading a texture's pixels may finish drawing queued into it.
    raster::State state;
    BuildState(state);
    // Written straight into the rasterizer's queue, which keeps them: the caller may reuse its
    // array at once.
    raster::Vertex* out = m_raster.StageVertices(vertex_count);
    for (u32 i = 0; i < vertex_count; ++i) {
        const u8* src = vertices + static_cast<size_t>(i) * stride;
        raster::Vertex& v = out[i];
        // Copies the position as one 16-byte block, so raster::Vertex has to keep those four
        // floats together, starting at x. Using memcpy means the caller's array needs no
        // particular alignment.
        std::memcpy(&v.x, src, 16);
        // Defaults for absent fields: white leaves a modulated texture unchanged, and zero
        // specular adds nothing.
        v.diffuse = 0xFFFFFFFFu;
        v.specular = 0;
        v.u = v.v = 0.0f;
        if (fvf & D3DFVF_DIFFUSE) std::memcpy(&v.diffuse, src + diffuse_at, 4);
        if (fvf & D3DFVF_SPECULAR) std::memcpy(&v.specular, src + specular_at, 4);
        // Fills u and v together, which relies on them being adjacent; further coordinate sets are
        // skipped.
        if (has_uv) std::memcpy(&v.u, src + uv_at, 8);
    }
    m_raster.DrawStaged(state, type, vertex_count, indices, indices ? index_count : vertex_count);
    NotePending();
    m_target->MarkChanged();
    return D3D_OK;
}

HRESULT IDirect3DDevice7::DrawPrimitive(D3DPRIMITIVETYPE type, u32 fvf, const void* vertices, u32 count, u32 flags)
{
    (void)flags;
    return Draw(type, fvf, static_cast<const u8*>(vertices), count, nullptr, 0);
}

HRESULT IDirect3DDevice7::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, u32 fvf, const void* vertices, u32 vertex_count,
                                               const u16* indices, u32 index_count, u32 flags)
{
    (void)flags;
    // Checked here because Draw would take null indices with a zero count as a plain, non-indexed
    // draw.
    if (!indices) return DDERR_INVALIDPARAMS;
    return Draw(type, fvf, static_cast<const u8*>(vertices), vertex_count, indices, index_count);
}

HRESULT IDirect3DDevice7::DrawPrimitiveVB(D3DPRIMITIVETYPE type, IDirect3DVertexBuffer7* buffer, u32 start_vertex,
                                          u32 count, u32 flags)
{
    (void)flags;
    if (!buffer) return DDERR_INVALIDPARAMS;
    if (buffer->Locked()) return DDERR_SURFACEBUSY;
    // Written as a subtraction because a sum could wrap: start 10 plus count 4294967290 would come
    // out as 4 and pass.
    if (start_vertex > buffer->VertexCount() || count > buffer->VertexCount() - start_vertex)
        return DDERR_INVALIDPARAMS;
    return Draw(type, buffer->Format(), buffer->Data() + static_cast<size_t>(start_vertex) * buffer->Stride(), count,
                nullptr, 0);
}

HRESULT IDirect3DDevice7::DrawIndexedPrimitiveVB(D3DPRIMITIVETYPE type, IDirect3DVertexBuffer7* buffer,
                                                 u32 start_vertex, u32 vertex_count, const u16* indices,
                                                 u32 index_count, u32 flags)
{
    (void)flags;
    if (!buffer || !indices) return DDERR_INVALIDPARAMS;
    if (buffer->Locked()) return DDERR_SURFACEBUSY;
    if (start_vertex > buffer->VertexCount() || vertex_count > buffer->VertexCount() - start_vertex)
        return DDERR_INVALIDPARAMS;
    // The data pointer is moved to start_vertex, so indices count from there: with start_vertex
    // 100, index 3 reads vertex 103.
    return Draw(type, buffer->Format(), buffer->Data() + static_cast<size_t>(start_vertex) * buffer->Stride(),
                vertex_count, indices, index_count);
}

}  // namespace dx
