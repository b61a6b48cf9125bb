// The DirectDraw-style object, palettes, clippers and the creation entry point.
#include "DirectX/DDraw.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace dx {

namespace {

// Which DirectDraw object holds exclusive mode on which adapter.
std::mutex g_exclusive_mutex;
// Holds at most one entry per adapter GUID. The pointers are plain and not referenced, so an
// object has to take its own entry out before it dies, and ~IDirectDraw7 does that. Reads and
// writes go through the two helpers below, which take the mutex.
std::vector<std::pair<GUID, IDirectDraw7*>> g_exclusive;

// Returns null when nobody holds the adapter. The lock ends with the call, so the answer describes
// the moment of the lookup and reserves nothing.
IDirectDraw7* ExclusiveOwner(const GUID& adapter)
{
    std::lock_guard<std::mutex> lock(g_exclusive_mutex);
    for (auto& e : g_exclusive)
        if (e.first == adapter) return e.second;
    return nullptr;
}

// With an owner given, the adapter's entry is set or replaced and leaving is ignored. With a null
// owner, the entry is erased only if it still belongs to leaving: if A holds the adapter and B
// asks to leave, A's entry stays.
void SetExclusiveOwner(const GUID& adapter, IDirectDraw7* owner, IDirectDraw7* leaving)
{
    std::lock_guard<std::mutex> lock(g_exclusive_mutex);
    for (size_t i = 0; i < g_exclusive.size(); ++i) {
        if (!(g_exclusive[i].first == adapter)) continue;
        if (owner) {
            g_exclusive[i].second = owner;
        } else if (g_exclusive[i].second == leaving) {
            g_exclusive.erase(g_exclusive.begin() + static_cast<std::ptrdiff_t>(i));
        }
        // An adapter has a single entry, so the search ends at the first match. This also means
        // the index is not used again after the erase above.
        return;
    }
    // Reached only when the adapter has no entry yet. A null owner then has nothing to remove.
    if (owner) g_exclusive.push_back({adapter, owner});
}

}  // namespace

// ---------------------------------------------------------------------------
// Pixel-format descriptions of the engine formats

DDPIXELFORMAT DescribeFormat(KVR_PixelFormat format)
{
    struct Row {
        u32 flags, bits, r, g, b, a;
    };
    // The format number is the index into this table, so the row order must follow the
    // KVR_PIXELFORMAT values. Changing one without the other would describe the wrong masks.
    static const Row rows[KVR_PIXELFORMAT_COUNT] = {
        {DDPF_RGB | DDPF_PALETTEINDEXED8, 8, 0, 0, 0, 0},
        {DDPF_RGB, 8, 0xE0, 0x1C, 0x03, 0},
        {DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0},
        {DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0},
        {DDPF_RGB, 24, 0xFF0000, 0xFF00, 0xFF, 0},
        {DDPF_RGB, 32, 0xFF0000, 0xFF00, 0xFF, 0},
        {DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
        {DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
        {DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
    };
    DDPIXELFORMAT pf;
    std::memset(&pf, 0, sizeof pf);
    pf.dwSize = sizeof pf;
    // An unknown format gives a description with only dwSize filled in. Its flags are 0, so
    // FormatOfDescription turns it back into KVR_PIXELFORMAT_NONE.
    if (format < 0 || format >= KVR_PIXELFORMAT_COUNT) return pf;
    const Row& r = rows[format];
    pf.dwFlags = r.flags;
    pf.dwRGBBitCount = r.bits;
    pf.dwRBitMask = r.r;
    pf.dwGBitMask = r.g;
    pf.dwBBitMask = r.b;
    pf.dwRGBAlphaBitMask = r.a;
    return pf;
}

// The reverse of DescribeFormat: it describes each engine format in turn and returns the first
// whose bit count, masks and alpha flag all agree. Masks must match exactly, so a layout with red
// and blue swapped is not found.
KVR_PixelFormat FormatOfDescription(const DDPIXELFORMAT& pf)
{
    if (pf.dwFlags & DDPF_PALETTEINDEXED8) return pf.dwRGBBitCount == 8 ? 0 : KVR_PIXELFORMAT_NONE;
    if (!(pf.dwFlags & DDPF_RGB)) return KVR_PIXELFORMAT_NONE;
    // Starts at 1 because format 0, the palettized one, is settled above. Its row has zero masks
    // and would otherwise match an RGB description of 8 bits with no masks.
    for (KVR_PixelFormat f = 1; f < KVR_PIXELFORMAT_COUNT; ++f) {
        const DDPIXELFORMAT d = DescribeFormat(f);
        // The alpha mask counts only when DDPF_ALPHAPIXELS is set, so a leftover mask without the
        // flag is ignored. For example, 16 bits with 0x7C00, 0x03E0, 0x001F gives row 7 with the
        // flag and mask 0x8000, but row 3 without the flag. The flag with a zero mask is treated
        // as no alpha.
        const u32 alpha = (pf.dwFlags & DDPF_ALPHAPIXELS) ? pf.dwRGBAlphaBitMask : 0;
        if (d.dwRGBBitCount == pf.dwRGBBitCount && d.dwRBitMask == pf.dwRBitMask && d.dwGBitMask == pf.dwGBitMask &&
            d.dwBBitMask == pf.dwBBitMask && d.dwRGBAlphaBitMask == alpha &&
            (d.dwFlags & DDPF_ALPHAPIXELS) == (alpha ? DDPF_ALPHAPIXELS : 0u))
            return f;
    }
    return KVR_PIXELFORMAT_NONE;
}

namespace {

// Maps a display depth to the format a mode is described with. Depths other than 8 and 16, 24
// included, are described as 32-bit XRGB.
KVR_PixelFormat FormatForBits(i32 bits)
{
    switch (bits) {
    case 8: return KVR_PIXELFORMAT_INDEX8;
    case 16: return KVR_PIXELFORMAT_RGB565;
    default: return KVR_PIXELFORMAT_XRGB8888;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Palette

IDirectDrawPalette::IDirectDrawPalette(u32 caps) : m_caps(caps) { std::memset(m_entries, 0, sizeof m_entries); }

HRESULT IDirectDrawPalette::QueryInterface(const IID& iid, void** out)
{
    if (out && iid == IID_IDirectDrawPalette) {
        AddRef();
        *out = this;
        return DD_OK;
    }
    return IUnknown::QueryInterface(iid, out);
}

HRESULT IDirectDrawPalette::GetCaps(u32* caps)
{
    if (!caps) return DDERR_INVALIDPARAMS;
    *caps = m_caps;
    return DD_OK;
}

HRESULT IDirectDrawPalette::GetEntries(u32, u32 start, u32 count, PALETTEENTRY* entries)
{
    // Testing start first keeps 256 - start from wrapping below zero, and start + count is never
    // formed, so it cannot overflow. Start 250 with count 10 fails because only 6 entries remain;
    // start 256 with count 0 passes and copies nothing.
    if (!entries || start > 256 || count > 256 - start) return DDERR_INVALIDPARAMS;
    std::memcpy(entries, m_entries + start, count * sizeof(PALETTEENTRY));
    return DD_OK;
}

HRESULT IDirectDrawPalette::SetEntries(u32, u32 start, u32 count, const PALETTEENTRY* entries)
{
    if (!entries || start > 256 || count > 256 - start) return DDERR_INVALIDPARAMS;
    std::memcpy(m_entries + start, entries, count * sizeof(PALETTEENTRY));
    // Entries change in place behind the same pointer, so the version is what tells a holder of
    // converted colours that its copy is stale. Any new code that writes m_entries after creation
    // must step it too.
    ++m_version;
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Clipper

HRESULT IDirectDrawClipper::QueryInterface(const IID& iid, void** out)
{
    if (out && iid == IID_IDirectDrawClipper) {
        AddRef();
        *out = this;
        return DD_OK;
    }
    return IUnknown::QueryInterface(iid, out);
}

HRESULT IDirectDrawClipper::SetHWnd(u32, HWND window)
{
    // Only the handle is stored. A null window is accepted and makes GetHWnd answer DDERR_NOHWND.
    m_window = window;
    return DD_OK;
}

HRESULT IDirectDrawClipper::GetHWnd(HWND* window)
{
    if (!window) return DDERR_INVALIDPARAMS;
    if (!m_window) return DDERR_NOHWND;
    *window = m_window;
    return DD_OK;
}

// ---------------------------------------------------------------------------
// DirectDraw object

IDirectDraw7::IDirectDraw7(const AdapterInfo& adapter) : m_adapter(adapter) {}

IDirectDraw7::~IDirectDraw7()
{
    // The registry holds a bare pointer to this object, so the entry must go now or later
    // ownership checks would return a dead object.
    if (m_coop_flags & DDSCL_EXCLUSIVE) SetExclusiveOwner(m_adapter.guid, nullptr, this);
    ReleasePresenter();
}

HRESULT IDirectDraw7::QueryInterface(const IID& iid, void** out)
{
    if (!out) return DDERR_INVALIDPARAMS;
    if (iid == IID_IDirectDraw7) {
        AddRef();
        *out = this;
        return DD_OK;
    }
    // Each successful query makes a Direct3D object through CreateDirect3D rather than returning a
    // stored one. The out pointer is cleared first, so the fault and failure paths leave it null.
    if (iid == IID_IDirect3D7) {
        *out = nullptr;
        HRESULT fault;
        if (TakeFault(FaultOp::QueryDirect3D, &fault)) return fault;
        IDirect3D7* d3d = nullptr;
        const HRESULT r = CreateDirect3D(this, &d3d);
        if (r != DD_OK) return r;
        *out = d3d;
        return DD_OK;
    }
    return IUnknown::QueryInterface(iid, out);
}

// Validates the flags and the ownership first and changes state afterwards, so a refused call
// leaves the window, level and display mode as they were.
HRESULT IDirectDraw7::SetCooperativeLevel(HWND window, u32 flags)
{
    HRESULT fault;
    if (TakeFault(FaultOp::SetCooperativeLevel, &fault)) return fault;
    const bool normal = (flags & DDSCL_NORMAL) != 0;
    const bool exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
    const bool full_screen = (flags & DDSCL_FULLSCREEN) != 0;
    // Exactly one of normal and exclusive must be given: the two are equal when both or neither
    // are set. The next test ties full screen to exclusive in both directions.
    if (normal == exclusive) return DDERR_INVALIDPARAMS;
    if (exclusive != full_screen) return DDERR_INVALIDPARAMS;
    if (exclusive && !window) return DDERR_INVALIDPARAMS;
    if (exclusive) {
        IDirectDraw7* owner = ExclusiveOwner(m_adapter.guid);
        // An object that already owns the adapter may set exclusive mode again, for instance with
        // another window. Only a different owner is refused.
        if (owner && owner != this) return DDERR_EXCLUSIVEMODEALREADYSET;
        SetExclusiveOwner(m_adapter.guid, this, nullptr);
    } else if (m_coop_flags & DDSCL_EXCLUSIVE) {
        // Leaving exclusive mode also gives up the mode that was set, so the desktop mode is back
        // before another object can claim the adapter.
        RestoreDisplayMode();
        SetExclusiveOwner(m_adapter.guid, nullptr, this);
    }
    // The presenter is dropped only when the window changes; setting a new level on the same
    // window keeps it.
    if (window != m_window) ReleasePresenter();
    m_window = window;
    m_coop_flags = flags;
    return DD_OK;
}

HRESULT IDirectDraw7::TestCooperativeLevel()
{
    HRESULT fault;
    if (TakeFault(FaultOp::TestCooperativeLevel, &fault)) return fault;
    // The holder of exclusive mode passes without a lookup. Any other object on the same adapter
    // gets an error for as long as someone else holds it.
    if (m_coop_flags & DDSCL_EXCLUSIVE) return DD_OK;
    IDirectDraw7* owner = ExclusiveOwner(m_adapter.guid);
    if (owner && owner != this) return DDERR_EXCLUSIVEMODEALREADYSET;
    return DD_OK;
}

DisplayModeInfo IDirectDraw7::CurrentMode() const { return m_mode_set ? m_mode : m_adapter.desktop; }

// Marks primary and back buffer surfaces lost after a mode change; other surfaces, such as plain
// textures, keep their state. RestoreAllSurfaces brings the lost ones back.
void IDirectDraw7::LosePrimaries()
{
    for (IDirectDrawSurface7* s : m_surfaces)
        if (s->Caps() & (DDSCAPS_PRIMARYSURFACE | DDSCAPS_BACKBUFFER)) {
            // Queued device drawing is completed before the surface is marked lost, so none of it
            // is still waiting on a lost surface.
            s->FinishPendingDraws();
            s->m_lost = true;
        }
}

HRESULT IDirectDraw7::SetDisplayMode(u32 width, u32 height, u32 bits, u32 refresh, u32)
{
    HRESULT fault;
    if (TakeFault(FaultOp::SetDisplayMode, &fault)) return fault;
    // Any cooperative level will do, normal included; only an object that never set one is
    // refused.
    if (m_coop_flags == 0) return DDERR_NOCOOPERATIVELEVELSET;
    if (refresh != 0) return DDERR_INVALIDMODE;
    const auto it = std::find_if(m_adapter.modes.begin(), m_adapter.modes.end(), [&](const DisplayModeInfo& m) {
        return static_cast<u32>(m.width) == width && static_cast<u32>(m.height) == height &&
            static_cast<u32>(m.bits) == bits;
    });
    if (it == m_adapter.modes.end()) return DDERR_INVALIDMODE;
    const DisplayModeInfo before = CurrentMode();
    m_mode = *it;
    m_mode_set = true;
    // Surfaces are lost only if size or depth really changes. Setting 640x480x16 while that is
    // already the current mode keeps them usable.
    if (before.width != m_mode.width || before.height != m_mode.height || before.bits != m_mode.bits) LosePrimaries();
    return DD_OK;
}

HRESULT IDirectDraw7::RestoreDisplayMode()
{
    if (!m_mode_set) return DD_OK;
    const DisplayModeInfo before = m_mode;
    // CurrentMode falls back to the desktop once this flag is off. m_mode keeps its old value,
    // which is why it must not be read without checking the flag.
    m_mode_set = false;
    const DisplayModeInfo now = CurrentMode();
    if (before.width != now.width || before.height != now.height || before.bits != now.bits) LosePrimaries();
    return DD_OK;
}

HRESULT IDirectDraw7::GetDisplayMode(DDSURFACEDESC2* desc)
{
    // The caller must fill in dwSize beforehand. The record is then cleared whole, so dwSize is
    // written again below.
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    const DisplayModeInfo m = CurrentMode();
    std::memset(desc, 0, sizeof *desc);
    desc->dwSize = sizeof *desc;
    desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
    desc->dwWidth = static_cast<u32>(m.width);
    desc->dwHeight = static_cast<u32>(m.height);
    // Bits are rounded up to whole bytes: width 640 at 16 bits gives 640 * 2 = 1280, and a 15-bit
    // depth would also take 2 bytes.
    desc->lPitch = m.width * ((m.bits + 7) / 8);
    desc->ddpfPixelFormat = DescribeFormat(FormatForBits(m.bits));
    return DD_OK;
}

bool IDirectDraw7::PrimaryFormat(DDPIXELFORMAT* format, i32* width, i32* height) const
{
    const DisplayModeInfo m = CurrentMode();
    *format = DescribeFormat(FormatForBits(m.bits));
    *width = m.width;
    *height = m.height;
    return true;
}

HRESULT IDirectDraw7::CreateClipper(u32, IDirectDrawClipper** out, IUnknown* outer)
{
    if (!out || outer) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    HRESULT fault;
    if (TakeFault(FaultOp::CreateClipper, &fault)) return fault;
    *out = new IDirectDrawClipper();
    return DD_OK;
}

HRESULT IDirectDraw7::CreatePalette(u32 flags, PALETTEENTRY* entries, IDirectDrawPalette** out, IUnknown* outer)
{
    if (!out || outer || !entries) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!(flags & DDPCAPS_8BIT)) return DDERR_UNSUPPORTED;
    HRESULT fault;
    if (TakeFault(FaultOp::CreatePalette, &fault)) return fault;
    IDirectDrawPalette* p = new IDirectDrawPalette(flags);
    // Copies the full table whatever the caller meant to supply, so entries must point to as many
    // entries as the palette holds. No version step is needed, since nobody has seen this palette
    // yet.
    std::memcpy(p->m_entries, entries, sizeof p->m_entries);
    *out = p;
    return DD_OK;
}

HRESULT IDirectDraw7::FlipToGDISurface() { return DD_OK; }

HRESULT IDirectDraw7::RestoreAllSurfaces()
{
    const std::vector<IDirectDrawSurface7*> all = m_surfaces;
    for (IDirectDrawSurface7* s : all) {
        if (!s->Lost()) continue;
        const HRESULT r = s->Restore();
        // The first failure ends the pass. Surfaces later in the list stay lost, and calling again
        // skips those already restored.
        if (r != DD_OK) return r;
    }
    return DD_OK;
}

// Offers existing surfaces to the callback, either all of them or those that fit desc. Caps, width
// and height are compared only where desc's flags name them, so a desc with no such flags matches
// everything.
HRESULT IDirectDraw7::EnumSurfaces(u32 flags, DDSURFACEDESC2* desc, void* context, LPDDENUMSURFACESCALLBACK7 callback)
{
    if (!callback || !(flags & DDENUMSURFACES_DOESEXIST)) return DDERR_INVALIDPARAMS;
    const bool all = (flags & DDENUMSURFACES_ALL) != 0;
    if (!all && (!desc || desc->dwSize != sizeof(DDSURFACEDESC2))) return DDERR_INVALIDPARAMS;
    const std::vector<IDirectDrawSurface7*> list = m_surfaces;
    // The loop runs on a copy with a reference held on each surface, so the callback may release
    // or create surfaces without upsetting the walk. The callback gets no reference of its own and
    // must AddRef a surface it wants to keep.
    for (IDirectDrawSurface7* s : list) s->AddRef();
    bool go = true;
    for (IDirectDrawSurface7* s : list) {
        if (!go) break;
        bool match = true;
        if (!all) {
            // Every requested caps bit must be present, while extra bits on the surface do no
            // harm: asking for DDSCAPS_TEXTURE also finds a texture with DDSCAPS_MIPMAP.
            if ((desc->dwFlags & DDSD_CAPS) && (s->Caps() & desc->ddsCaps.dwCaps) != desc->ddsCaps.dwCaps)
                match = false;
            if ((desc->dwFlags & DDSD_WIDTH) && static_cast<u32>(s->Width()) != desc->dwWidth) match = false;
            if ((desc->dwFlags & DDSD_HEIGHT) && static_cast<u32>(s->Height()) != desc->dwHeight) match = false;
            // Inverts the combined result, not each test: a surface with the right width but the
            // wrong height counts as not matching and is reported.
            if (flags & DDENUMSURFACES_NOMATCH) match = !match;
        }
        if (!match) continue;
        DDSURFACEDESC2 d;
        s->FillDesc(&d);
        go = callback(s, &d, context) != DDENUMRET_CANCEL;
    }
    // Runs after an early stop as well, since the loop breaks out instead of returning; otherwise
    // the references taken above would leak.
    for (IDirectDrawSurface7* s : list) s->Release();
    return DD_OK;
}

HRESULT IDirectDraw7::GetCaps(DDCAPS* hardware, DDCAPS* emulation)
{
    if (!hardware && !emulation) return DDERR_INVALIDPARAMS;
    // Both sizes are checked before anything is written, so a bad second record leaves the first
    // untouched.
    for (DDCAPS* c : {hardware, emulation}) {
        if (!c) continue;
        if (c->dwSize != sizeof(DDCAPS)) return DDERR_INVALIDPARAMS;
    }
    for (DDCAPS* c : {hardware, emulation}) {
        if (!c) continue;
        std::memset(c, 0, sizeof *c);
        c->dwSize = sizeof *c;
        c->dwCaps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTSTRETCH | DDCAPS_PALETTE | DDCAPS_COLORKEY | DDCAPS_BLTCOLORFILL;
        c->dwCaps2 = DDCAPS2_COLORCONTROLPRIMARY | DDCAPS2_PRIMARYGAMMA;
        c->dwCKeyCaps = DDCKEYCAPS_SRCBLT;
        c->dwPalCaps = DDPCAPS_8BIT | DDPCAPS_PRIMARYSURFACE;
        // A fixed figure of 256 MB (268435456 bytes). Free memory is reported equal to the total
        // and does not shrink as surfaces are created.
        c->dwVidMemTotal = 256u << 20;
        c->dwVidMemFree = 256u << 20;
        c->ddsCaps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_COMPLEX | DDSCAPS_FLIP | DDSCAPS_FRONTBUFFER |
            DDSCAPS_OFFSCREENPLAIN | DDSCAPS_PALETTE | DDSCAPS_PRIMARYSURFACE | DDSCAPS_SYSTEMMEMORY | DDSCAPS_TEXTURE |
            DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY | DDSCAPS_ZBUFFER | DDSCAPS_MIPMAP | DDSCAPS_LOCALVIDMEM |
            DDSCAPS_NONLOCALVIDMEM;
    }
    return DD_OK;
}

HRESULT IDirectDraw7::GetDeviceIdentifier(DDDEVICEIDENTIFIER2* id, u32)
{
    if (!id) return DDERR_INVALIDPARAMS;
    std::memset(id, 0, sizeof *id);
    std::snprintf(id->szDriver, sizeof id->szDriver, "%s", "kavorin-ddraw");
    // A description longer than the field is cut short but still ends in a zero byte.
    std::snprintf(id->szDescription, sizeof id->szDescription, "%s", m_adapter.description.c_str());
    id->liDriverVersion = 0x0001000000000000LL;
    id->dwVendorId = m_adapter.vendor_id;
    id->dwDeviceId = m_adapter.device_id;
    id->guidDeviceIdentifier = m_adapter.guid;
    return DD_OK;
}

HRESULT IDirectDraw7::EnumDisplayModes(u32, DDSURFACEDESC2* filter, void* context, LPDDENUMMODESCALLBACK2 callback)
{
    if (!callback) return DDERR_INVALIDPARAMS;
    if (filter && filter->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    for (const DisplayModeInfo& m : m_adapter.modes) {
        // The record lives only for this pass of the loop, so the callback must copy what it wants
        // to keep.
        DDSURFACEDESC2 d;
        std::memset(&d, 0, sizeof d);
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
        d.dwWidth = static_cast<u32>(m.width);
        d.dwHeight = static_cast<u32>(m.height);
        d.lPitch = m.width * ((m.bits + 7) / 8);
        d.ddpfPixelFormat = DescribeFormat(FormatForBits(m.bits));
        if (filter) {
            if ((filter->dwFlags & DDSD_WIDTH) && filter->dwWidth != d.dwWidth) continue;
            if ((filter->dwFlags & DDSD_HEIGHT) && filter->dwHeight != d.dwHeight) continue;
            // Only the bit count of the filter's pixel format is compared; its masks and flags
            // have no effect. The filter's refresh rate is not looked at either.
            if ((filter->dwFlags & DDSD_PIXELFORMAT) &&
                filter->ddpfPixelFormat.dwRGBBitCount != d.ddpfPixelFormat.dwRGBBitCount)
                continue;
        }
        if (callback(&d, context) == DDENUMRET_CANCEL) break;
    }
    return DD_OK;
}

void IDirectDraw7::Forget(IDirectDrawSurface7* surface)
{
    // The pointer is only compared and never followed. A surface that is not in the list changes
    // nothing.
    m_surfaces.erase(std::remove(m_surfaces.begin(), m_surfaces.end(), surface), m_surfaces.end());
}

HRESULT DirectDrawCreateEx(GUID* guid, void** out, const IID& iid, IUnknown* outer)
{
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    // Aggregation is not supported, and IID_IDirectDraw7 is the only interface given out here.
    // Direct3D is reached by a QueryInterface on the result.
    if (outer || iid != IID_IDirectDraw7) return DDERR_INVALIDPARAMS;
    HRESULT fault;
    if (TakeFault(FaultOp::CreateDirectDraw, &fault)) return fault;
    const AdapterInfo* adapter = FindAdapter(guid);
    if (!adapter) return DDERR_INVALIDDIRECTDRAWGUID;
    *out = new IDirectDraw7(*adapter);
    return DD_OK;
}

}  // namespace dx
