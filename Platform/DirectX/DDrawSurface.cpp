// Surfaces: creation from a description, lock, blit, flip, attachments, keys, loss.
#include "DirectX/DDraw.h"
#include "DirectX/DDrawInternal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dx {

namespace {

// Largest width or height CreateSurface accepts for surfaces other than the primary. At 4 bytes a
// pixel a row is then at most 65536 bytes, well within the i32 arithmetic of PitchFor.
constexpr i32 k_max_size = 16384;

// Rows are padded to 16 bytes and get 16 bytes more, so code that takes the row
// size for the pitch shows at once.
i32 PitchFor(i32 width, i32 bytes)
{
    const i32 row = width * bytes;
    // A row of 100 two-byte pixels is 200 bytes, rounded up to 208, giving a pitch of 224. A row
    // of exactly 16 bytes still gets a pitch of 32.
    return ((row + 15) & ~15) + 16;
}

// Returns the stored bits without interpreting them. The copies through memcpy allow addresses
// that are not aligned for the wider types; sizes other than 1, 2 and 3 are read as 4 bytes.
inline u32 ReadPixel(const u8* p, i32 bytes)
{
    switch (bytes) {
    case 1: return p[0];
    case 2: {
        u16 v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 3: return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16);
    default: {
        u32 v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// The counterpart of ReadPixel: bits of the value above the pixel size are dropped, so 0x12345
// written to a 2-byte pixel stores 0x2345.
inline void WritePixel(u8* p, i32 bytes, u32 v)
{
    switch (bytes) {
    case 1: p[0] = static_cast<u8>(v); break;
    case 2: {
        const u16 w = static_cast<u16>(v);
        std::memcpy(p, &w, 2);
        break;
    }
    case 3:
        p[0] = static_cast<u8>(v);
        p[1] = static_cast<u8>(v >> 8);
        p[2] = static_cast<u8>(v >> 16);
        break;
    default: std::memcpy(p, &v, 4); break;
    }
}

// Right and bottom are exclusive and may equal the surface size. An empty rectangle such as left
// == right passes, so Blt tests for that separately with RectEmpty.
bool RectInside(const RECT& r, i32 width, i32 height)
{
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= width &&
        r.bottom <= height;
}

bool RectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Tells whether pixels can be copied between two surfaces without conversion. The alpha mask
// counts only where the format declares alpha, so a leftover mask value without the flag makes no
// difference.
bool SameLayout(const DDPIXELFORMAT& a, const DDPIXELFORMAT& b)
{
    return a.dwRGBBitCount == b.dwRGBBitCount && a.dwRBitMask == b.dwRBitMask && a.dwGBitMask == b.dwGBitMask &&
        a.dwBBitMask == b.dwBBitMask &&
        ((a.dwFlags & DDPF_ALPHAPIXELS) ? a.dwRGBAlphaBitMask : 0) ==
        ((b.dwFlags & DDPF_ALPHAPIXELS) ? b.dwRGBAlphaBitMask : 0) &&
        (a.dwFlags & (DDPF_PALETTEINDEXED8 | DDPF_ZBUFFER)) == (b.dwFlags & (DDPF_PALETTEINDEXED8 | DDPF_ZBUFFER));
}

// Repacks pixels between two RGB layouts (or from palette indices through the
// source palette); a layout without alpha reads as opaque.
class PixelConverter {
public:
    // Keeps a pointer to the palette's entries, not a copy, so the palette must outlive the
    // converter. Blt builds one per call, with alpha in the fourth slot on both sides.
    PixelConverter(const DDPIXELFORMAT& from, const IDirectDrawPalette* palette, const DDPIXELFORMAT& to)
        : m_indexed((from.dwFlags & DDPF_PALETTEINDEXED8) != 0), m_palette(palette ? palette->Entries() : nullptr)
    {
        const u32 from_alpha = (from.dwFlags & DDPF_ALPHAPIXELS) ? from.dwRGBAlphaBitMask : 0;
        const u32 to_alpha = (to.dwFlags & DDPF_ALPHAPIXELS) ? to.dwRGBAlphaBitMask : 0;
        const u32 in[4] = {from.dwRBitMask, from.dwGBitMask, from.dwBBitMask, from_alpha};
        const u32 out[4] = {to.dwRBitMask, to.dwGBitMask, to.dwBBitMask, to_alpha};
        for (int i = 0; i < 4; ++i) {
            m_in[i] = Field(in[i]);
            m_out[i] = Field(out[i]);
        }
    }

    // Widens each channel to 0..255 and then scales it to the target's range, rounding both times.
    // A 6-bit green of 32 becomes 130, which in a 5-bit target is (130 * 31 + 127) / 255 = 16.
    u32 operator()(u32 v) const
    {
        u32 c[4];
        if (m_indexed) {
            // Masking keeps the index within the 256 palette entries. Without a palette the index
            // itself serves as a grey level.
            const u32 i = v & 0xFF;
            c[0] = m_palette ? m_palette[i].peRed : i;
            c[1] = m_palette ? m_palette[i].peGreen : i;
            c[2] = m_palette ? m_palette[i].peBlue : i;
            c[3] = 255;
        } else {
            for (int k = 0; k < 4; ++k)
                c[k] = m_in[k].max ? (((v & m_in[k].mask) >> m_in[k].shift) * 255u + m_in[k].max / 2) / m_in[k].max
                                   : (k == 3 ? 255u : 0u);
        }
        u32 packed = 0;
        for (int k = 0; k < 4; ++k)
            if (m_out[k].max) packed |= ((c[k] * m_out[k].max + 127) / 255) << m_out[k].shift;
        return packed;
    }

private:
    // Position and range of one channel: 0x07E0 gives shift 5 and max 63. A max of 0 means the
    // channel is absent, and the conversion tests this before dividing.
    struct Mask {
        u32 mask = 0;
        i32 shift = 0;
        u32 max = 0;
    };
    static Mask Field(u32 mask)
    {
        Mask m;
        m.mask = mask;
        // A zero mask has no lowest bit for the loop below to stop at.
        if (!mask) return m;
        while (!((mask >> m.shift) & 1u)) ++m.shift;
        m.max = mask >> m.shift;
        return m;
    }
    bool m_indexed;
    const PALETTEENTRY* m_palette;
    Mask m_in[4];
    Mask m_out[4];
};

}  // namespace

// Allocates the pixel memory, cleared to zero. When memory runs out, for the object or for its
// bytes, the result is null and nothing is left allocated, so NewSurface can turn it into an error
// code.
SurfaceStore* SurfaceStore::Make(i32 width, i32 height, i32 bytes)
{
    SurfaceStore* s = new (std::nothrow) SurfaceStore;
    if (!s) return nullptr;
    s->pitch = PitchFor(width, bytes);
    try {
        s->bytes.assign(static_cast<size_t>(s->pitch) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        delete s;
        return nullptr;
    }
    return s;
}

// ---------------------------------------------------------------------------
// Construction

IDirectDrawSurface7::IDirectDrawSurface7(IDirectDraw7* owner, const DDSCAPS2& caps, const DDPIXELFORMAT& format,
                                         i32 width, i32 height)
    : m_owner(owner), m_caps(caps), m_pixel_format(format), m_width(width), m_height(height), m_store(nullptr)
{
    // Depth surfaces are given no colour format. Blt uses this to refuse conversions with them,
    // and CreateSurfaceDC to refuse a context.
    m_format = (format.dwFlags & DDPF_ZBUFFER) ? KVR_PIXELFORMAT_NONE : FormatOfDescription(format);
    // The reference keeps the owner alive as long as the surface. The entry in m_surfaces is a
    // plain pointer without a reference, which the destructor removes through Forget.
    m_owner->AddRef();
    m_owner->m_surfaces.push_back(this);
}

IDirectDrawSurface7::~IDirectDrawSurface7()
{
    // Queued drawing may still use the pixels and the attached surfaces, so it is finished before
    // they are released.
    FinishPendingDraws();
    if (m_dc) DestroySurfaceDC(static_cast<SurfaceDC*>(m_dc));
    // The caller may hold a reference to a back buffer from GetAttachedSurface, which then
    // outlives the front. Clearing m_front keeps it from pointing at this object.
    for (IDirectDrawSurface7* b = m_back; b; b = b->m_back) b->m_front = nullptr;
    // Releasing the first back buffer is enough for the chain, since its own destructor releases
    // the next one. Mip levels hang together the same way.
    if (m_back) m_back->Release();
    if (m_next_mip) m_next_mip->Release();
    if (m_z_buffer) m_z_buffer->Release();
    if (m_palette) m_palette->Release();
    if (m_clipper) m_clipper->Release();
    delete m_colour_control;
    delete m_store;
    IDirectDraw7* owner = m_owner;
    owner->Forget(this);
    // Last, because this may be the owner's final reference, and Forget above still needs the
    // owner.
    owner->Release();
}

HRESULT IDirectDraw7::NewSurface(const DDSCAPS2& caps, const DDPIXELFORMAT& format, i32 width, i32 height,
                                 IDirectDrawSurface7** out)
{
    *out = nullptr;
    const i32 bytes = static_cast<i32>((format.dwRGBBitCount + 7) / 8);
    // The memory is made before the surface, so a failure leaves no surface registered with the
    // owner.
    SurfaceStore* store = SurfaceStore::Make(width, height, bytes);
    // The same shortage is reported as video or system memory, depending on where the surface was
    // asked to live.
    if (!store) return (caps.dwCaps & DDSCAPS_VIDEOMEMORY) ? DDERR_OUTOFVIDEOMEMORY : DDERR_OUTOFMEMORY;
    IDirectDrawSurface7* s = new IDirectDrawSurface7(this, caps, format, width, height);
    s->m_store = store;
    *out = s;
    return DD_OK;
}

// Checks the description, completes the memory caps, then builds either a primary with its back
// buffers or a plain surface, texture chain or z-buffer. The result goes to the caller only when
// the whole chain exists.
HRESULT IDirectDraw7::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, IUnknown* outer)
{
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2) || outer) return DDERR_INVALIDPARAMS;
    HRESULT fault;
    // Taken after the argument checks, so a call that is invalid anyway does not use up an
    // injected fault.
    if (TakeFault(FaultOp::CreateSurface, &fault)) return fault;

    DDSCAPS2 caps = {DDSCAPS_OFFSCREENPLAIN, 0, 0, 0};
    if (desc->dwFlags & DDSD_CAPS) caps = desc->ddsCaps;
    // A reference into caps, so the bits added below reach the surfaces through NewSurface.
    u32& c = caps.dwCaps;
    if ((c & DDSCAPS_SYSTEMMEMORY) && (c & DDSCAPS_VIDEOMEMORY)) return DDERR_INVALIDCAPS;
    if ((c & (DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM)) && !(c & DDSCAPS_VIDEOMEMORY)) return DDERR_INVALIDCAPS;
    // Without a stated place the surface goes to video memory, and video memory not marked
    // non-local counts as local. A request for DDSCAPS_OFFSCREENPLAIN alone ends up with the
    // VIDEOMEMORY and LOCALVIDMEM bits added.
    if (!(c & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY))) c |= DDSCAPS_VIDEOMEMORY;
    if ((c & DDSCAPS_VIDEOMEMORY) && !(c & DDSCAPS_NONLOCALVIDMEM)) c |= DDSCAPS_LOCALVIDMEM;
    // The place of the top level, handed on to the smaller mip levels below.
    const u32 memory = c & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM);

    if (c & DDSCAPS_PRIMARYSURFACE) {
        if (m_coop_flags == 0) return DDERR_NOCOOPERATIVELEVELSET;
        // Size and format of a primary come from PrimaryFormat, so a description that sets them is
        // refused.
        if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
        // An owner has one primary at a time; the old one must be released before another is made.
        for (IDirectDrawSurface7* s : m_surfaces)
            if (s->IsPrimary()) return DDERR_PRIMARYSURFACEALREADYEXISTS;
        u32 back_count = 0;
        if (c & DDSCAPS_FLIP) {
            // A flipping primary needs the complex cap and a back buffer count, which must be 1 to
            // 3, as well as the exclusive level.
            if (!(c & DDSCAPS_COMPLEX) || !(desc->dwFlags & DDSD_BACKBUFFERCOUNT) || desc->dwBackBufferCount < 1)
                return DDERR_INVALIDCAPS;
            if (!(m_coop_flags & DDSCL_EXCLUSIVE)) return DDERR_NOEXCLUSIVEMODE;
            back_count = desc->dwBackBufferCount;
            if (back_count > 3) return DDERR_INVALIDPARAMS;
            c |= DDSCAPS_FRONTBUFFER;
        }
        DDPIXELFORMAT pf;
        i32 w, h;
        PrimaryFormat(&pf, &w, &h);
        IDirectDrawSurface7* front;
        HRESULT r = NewSurface(caps, pf, w, h, &front);
        if (r != DD_OK) return r;
        IDirectDrawSurface7* prev = front;
        for (u32 i = 0; i < back_count; ++i) {
            DDSCAPS2 bc = caps;
            // Back buffers keep the flip, complex and memory bits of the front but are marked as
            // back buffers instead of primary, so IsPrimary and GetAttachedSurface can tell them
            // apart by caps.
            bc.dwCaps = (c & ~(DDSCAPS_PRIMARYSURFACE | DDSCAPS_FRONTBUFFER)) | DDSCAPS_BACKBUFFER;
            IDirectDrawSurface7* back;
            r = NewSurface(bc, pf, w, h, &back);
            if (r != DD_OK) {
                // The back buffers made so far are already linked to the front, so releasing it
                // frees them too.
                front->Release();
                return r;
            }
            back->m_implicit = true;
            // This link holds no reference; ownership runs the other way, along m_back. Every back
            // buffer points to the same front, while m_back leads from one to the next.
            back->m_front = front;
            prev->m_back = back;
            prev = back;
        }
        *out = front;
        return DD_OK;
    }

    if (!(desc->dwFlags & DDSD_WIDTH) || !(desc->dwFlags & DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
    const i32 width = static_cast<i32>(desc->dwWidth);
    const i32 height = static_cast<i32>(desc->dwHeight);
    if (desc->dwWidth == 0 || desc->dwHeight == 0) return DDERR_INVALIDPARAMS;
    // The unsigned values are compared, so a size too large for i32 is refused before the
    // converted width and height are used.
    if (desc->dwWidth > k_max_size || desc->dwHeight > k_max_size) return DDERR_TOOBIGSIZE;
    if (c & DDSCAPS_FLIP) return DDERR_INVALIDCAPS;

    DDPIXELFORMAT pf;
    if (c & DDSCAPS_ZBUFFER) {
        if (!(desc->dwFlags & DDSD_PIXELFORMAT)) return DDERR_INVALIDPIXELFORMAT;
        pf = desc->ddpfPixelFormat;
        // Depth formats are judged by their flag and bit depth, as they have no entry among the
        // colour formats checked in the next branch.
        const u32 depth = pf.dwZBufferBitDepth;
        if (!(pf.dwFlags & DDPF_ZBUFFER) || (depth != 16 && depth != 24 && depth != 32))
            return DDERR_INVALIDPIXELFORMAT;
        if (c & DDSCAPS_TEXTURE) return DDERR_INVALIDCAPS;
    } else if (desc->dwFlags & DDSD_PIXELFORMAT) {
        pf = desc->ddpfPixelFormat;
        if (FormatOfDescription(pf) == KVR_PIXELFORMAT_NONE) return DDERR_INVALIDPIXELFORMAT;
        // The stored description is the one DescribeFormat gives for the recognised format, not
        // the caller's own.
        pf = DescribeFormat(FormatOfDescription(pf));
    } else {
        // Without a stated format the surface takes the primary's; the size returned with it is
        // not used.
        i32 w, h;
        PrimaryFormat(&pf, &w, &h);
    }

    i32 levels = 1;
    if (c & DDSCAPS_MIPMAP) {
        if (!(c & DDSCAPS_TEXTURE)) return DDERR_INVALIDCAPS;
        i32 most = 1;
        // Counts the levels down to 1 x 1, halving both sides and holding each at 1. A 256 x 64
        // texture takes 8 halvings, so it has 9 levels.
        for (i32 w = width, h = height; w > 1 || h > 1; w = std::max(1, w / 2), h = std::max(1, h / 2)) ++most;
        // A missing count means the full chain, while a count of zero or more than the full chain
        // is refused.
        levels = (desc->dwFlags & DDSD_MIPMAPCOUNT) ? static_cast<i32>(desc->dwMipMapCount) : most;
        if (levels < 1 || levels > most) return DDERR_INVALIDPARAMS;
        if (levels > 1 && !(c & DDSCAPS_COMPLEX)) return DDERR_INVALIDCAPS;
    }

    IDirectDrawSurface7* top;
    HRESULT r = NewSurface(caps, pf, width, height, &top);
    if (r != DD_OK) return r;
    IDirectDrawSurface7* prev = top;
    for (i32 k = 1; k < levels; ++k) {
        DDSCAPS2 lc = caps;
        lc.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | memory;
        IDirectDrawSurface7* level;
        // Sides stop at 1: for a 256 x 64 texture, level 7 would be 2 x 0 without the lower bound
        // and is 2 x 1 with it.
        r = NewSurface(lc, pf, std::max(1, width >> k), std::max(1, height >> k), &level);
        if (r != DD_OK) {
            // Frees the levels already linked below the top one as well.
            top->Release();
            return r;
        }
        level->m_implicit = true;
        level->m_mip_level = k;
        prev->m_next_mip = level;
        prev = level;
    }
    *out = top;
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Interfaces and description

HRESULT IDirectDrawSurface7::QueryInterface(const IID& iid, void** out)
{
    if (!out) return DDERR_INVALIDPARAMS;
    if (iid == IID_IDirectDrawSurface7) {
        AddRef();
        *out = this;
        return DD_OK;
    }
    if (iid == IID_IDirectDrawColorControl && IsPrimary()) {
        // Made on first request and kept until the surface's destructor deletes it. The control
        // forwards its counting to the surface, so the reference for the caller is taken on the
        // surface.
        if (!m_colour_control) m_colour_control = new IDirectDrawColorControl(this);
        AddRef();
        *out = m_colour_control;
        return DD_OK;
    }
    return IUnknown::QueryInterface(iid, out);
}

u32 IDirectDrawSurface7::AddRef() { return IUnknown::AddRef(); }
u32 IDirectDrawSurface7::Release() { return IUnknown::Release(); }

// Finishes queued drawing first, so the caller reads and writes current pixels. RawPixels gives
// the same memory without waiting.
u8* IDirectDrawSurface7::Pixels() const
{
    FinishPendingDraws();
    return m_store->bytes.data();
}
u8* IDirectDrawSurface7::RawPixels() const { return m_store->bytes.data(); }

// A surface remembers one device with queued drawing. When another device starts, the earlier
// one's work is finished first, which keeps the drawing in order.
void IDirectDrawSurface7::NotePendingDraws(PendingDraws* device)
{
    if (m_pending == device) return;
    FinishPendingDraws();
    m_pending = device;
}

void IDirectDrawSurface7::ForgetPendingDraws(PendingDraws* device)
{
    // A device that is no longer the remembered one must not clear the entry of its successor.
    if (m_pending == device) m_pending = nullptr;
}
i32 IDirectDrawSurface7::Pitch() const { return m_store->pitch; }

void IDirectDrawSurface7::FillDesc(DDSURFACEDESC2* d) const
{
    // Besides clearing old values, this starts the buffer and mip level counts at zero for the
    // loops below. The pixel address stays null; Lock fills it in.
    std::memset(d, 0, sizeof *d);
    d->dwSize = sizeof *d;
    d->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    d->dwWidth = static_cast<u32>(m_width);
    d->dwHeight = static_cast<u32>(m_height);
    d->lPitch = m_store->pitch;
    d->ddpfPixelFormat = m_pixel_format;
    d->ddsCaps = m_caps;
    if (m_back) {
        d->dwFlags |= DDSD_BACKBUFFERCOUNT;
        // Counts the buffers behind this one: with two back buffers the front reports 2 and the
        // first back buffer 1.
        for (IDirectDrawSurface7* b = m_back; b; b = b->m_back) ++d->dwBackBufferCount;
    }
    if (m_caps.dwCaps & DDSCAPS_MIPMAP) {
        d->dwFlags |= DDSD_MIPMAPCOUNT;
        // This surface is included, so each level reports itself and the smaller ones below it.
        for (const IDirectDrawSurface7* s = this; s; s = s->m_next_mip) ++d->dwMipMapCount;
    }
    if (m_has_source_key) {
        d->dwFlags |= DDSD_CKSRCBLT;
        d->ddckCKSrcBlt = m_source_key;
    }
    if (m_has_dest_key) {
        d->dwFlags |= DDSD_CKDESTBLT;
        d->ddckCKDestBlt = m_dest_key;
    }
}

HRESULT IDirectDrawSurface7::GetSurfaceDesc(DDSURFACEDESC2* desc)
{
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    FillDesc(desc);
    return DD_OK;
}

HRESULT IDirectDrawSurface7::GetPixelFormat(DDPIXELFORMAT* format)
{
    if (!format) return DDERR_INVALIDPARAMS;
    *format = m_pixel_format;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::GetCaps(DDSCAPS2* caps)
{
    if (!caps) return DDERR_INVALIDPARAMS;
    *caps = m_caps;
    return DD_OK;
}

void IDirectDrawSurface7::Presented()
{
    // Callers use this after changes without checking what kind of surface they have. Off-screen
    // surfaces, back buffers and lost primaries show nothing.
    if (!IsPrimary() || m_lost) return;
    FinishPendingDraws();
    m_owner->Present(this);
}

// ---------------------------------------------------------------------------
// Lock

HRESULT IDirectDrawSurface7::Lock(RECT* area, DDSURFACEDESC2* desc, u32, void*)
{
    // The caller writes straight into the memory, so drawing queued earlier must land before that
    // and not over it.
    FinishPendingDraws();
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    if (m_lost) return DDERR_SURFACELOST;
    if (m_locked || m_in_dc) return DDERR_SURFACEBUSY;
    RECT r = {0, 0, m_width, m_height};
    if (area) {
        r = *area;
        if (!RectInside(r, m_width, m_height)) return DDERR_INVALIDRECT;
    }
    HRESULT fault;
    if (TakeFault(FaultOp::Lock, &fault)) return fault;
    FillDesc(desc);
    desc->dwFlags |= DDSD_LPSURFACE;
    // With a pitch of 224 and 2 bytes a pixel, an area starting at column 3, row 2 begins at byte
    // 2 * 224 + 3 * 2 = 454. The pitch stays that of the whole surface.
    desc->lpSurface = m_store->bytes.data() + static_cast<size_t>(r.top) * static_cast<size_t>(m_store->pitch) +
        static_cast<size_t>(r.left) * static_cast<size_t>(BytesPerPixel());
    // Until Unlock, this makes a second Lock, Blt, Flip and GetDC answer busy, so the address
    // handed out stays with this picture.
    m_locked = true;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::Unlock(RECT*)
{
    if (!m_locked) return DDERR_NOTLOCKED;
    m_locked = false;
    // The surface counts as changed after every lock, since writes through the pointer cannot be
    // seen here.
    MarkChanged();
    Presented();
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Blt

HRESULT IDirectDrawSurface7::Blt(RECT* destination, IDirectDrawSurface7* source, RECT* source_area, u32 flags,
                                 DDBLTFX* fx)
{
    // Both sides are settled, so the source is read complete and older drawing does not land on
    // top of the result.
    FinishPendingDraws();
    if (source) source->FinishPendingDraws();
    if (m_lost || (source && source->m_lost)) return DDERR_SURFACELOST;
    if (m_locked || m_in_dc || (source && (source->m_locked || source->m_in_dc))) return DDERR_SURFACEBUSY;
    const bool fill = (flags & DDBLT_COLORFILL) != 0;
    // Fill colour and override key are both read from fx, so these flags need it. A fill needs no
    // source.
    if (fill && !fx) return DDERR_INVALIDPARAMS;
    if (!fill && !source) return DDERR_INVALIDPARAMS;
    if ((flags & DDBLT_KEYSRCOVERRIDE) && !fx) return DDERR_INVALIDPARAMS;
    HRESULT fault;
    if (TakeFault(FaultOp::Blt, &fault)) return fault;

    RECT d = destination ? *destination : RECT{0, 0, m_width, m_height};
    RECT s = {0, 0, 0, 0};
    if (!fill) {
        s = source_area ? *source_area : RECT{0, 0, source->m_width, source->m_height};
        // The source area has to lie inside its surface even when the destination has a clipper;
        // it is not cut down.
        if (!RectInside(s, source->m_width, source->m_height)) return DDERR_INVALIDRECT;
        // Differing layouts are converted only between known colour formats, and not into palette
        // indices, since no nearest colour is searched. Depth surfaces can be copied between equal
        // layouts.
        if (!SameLayout(m_pixel_format, source->m_pixel_format) &&
            (m_format == KVR_PIXELFORMAT_NONE || m_format == KVR_PIXELFORMAT_INDEX8 ||
             source->m_format == KVR_PIXELFORMAT_NONE))
            return DDERR_INVALIDPIXELFORMAT;
    }
    // A reversed rectangle is an error, not a request to mirror the picture.
    if (d.left > d.right || d.top > d.bottom) return DDERR_INVALIDRECT;
    // A clipper keeps the blit to the surface; the pixels that remain sample the
    // source as they would in the whole destination rectangle.
    const RECT whole = d;
    if (!RectInside(d, m_width, m_height)) {
        if (!m_clipper) return DDERR_INVALIDRECT;
        // A rectangle wholly outside comes out empty or reversed here, which RectEmpty catches
        // next, so the blit succeeds without drawing.
        d = {std::max(d.left, 0), std::max(d.top, 0), std::min(d.right, m_width), std::min(d.bottom, m_height)};
    }
    if (RectEmpty(d) || (!fill && RectEmpty(s))) return DD_OK;

    const i32 bytes = BytesPerPixel();
    const i32 pitch = m_store->pitch;
    u8* const dst_base = m_store->bytes.data();
    if (fill) {
        // The value is written as it is, in the surface's own pixel layout; no conversion from RGB
        // takes place.
        const u32 value = fx->dwFillColor;
        for (i32 y = d.top; y < d.bottom; ++y) {
            u8* p = dst_base + static_cast<size_t>(y) * pitch + static_cast<size_t>(d.left) * bytes;
            if (bytes == 1) {
                std::memset(p, static_cast<u8>(value), static_cast<size_t>(d.right - d.left));
            } else {
                for (i32 x = d.left; x < d.right; ++x, p += bytes) WritePixel(p, bytes, value);
            }
        }
    } else {
        bool keyed = false;
        DDCOLORKEY key{0, 0};
        // The key passed in fx goes before the one set on the source. DDBLT_KEYSRC on a source
        // without a key copies every pixel.
        if (flags & DDBLT_KEYSRCOVERRIDE) {
            keyed = true;
            key = fx->ddckSrcColorkey;
        } else if ((flags & DDBLT_KEYSRC) && source->m_has_source_key) {
            keyed = true;
            key = source->m_source_key;
        }
        const i32 spitch = source->m_store->pitch;
        const u8* src_base = source->m_store->bytes.data();
        std::vector<u8> copy;
        if (source == this) {
            // Read from a copy so that overlapping areas come out as if read first.
            copy = m_store->bytes;
            src_base = copy.data();
        }
        // Computed in 64 bits, because a clipped destination may reach far past the surface and
        // its width or the products below could exceed i32.
        const i64 whole_w = static_cast<i64>(whole.right) - whole.left;
        const i64 whole_h = static_cast<i64>(whole.bottom) - whole.top;
        const i32 sw = s.right - s.left, sh = s.bottom - s.top;
        // Compared with the whole rectangle, not the clipped one, so clipping alone does not turn
        // a plain copy into a stretch.
        const bool same_size = whole_w == sw && whole_h == sh;
        // Where the clipped area starts within the whole destination rectangle.
        const i64 ox = static_cast<i64>(d.left) - whole.left, oy = static_cast<i64>(d.top) - whole.top;
        const i32 dw = d.right - d.left, dh = d.bottom - d.top;
        const bool convert = !SameLayout(m_pixel_format, source->m_pixel_format);
        const i32 sbytes = source->BytesPerPixel();
        const PixelConverter converter(source->m_pixel_format, source->m_palette, m_pixel_format);
        // Source column of each destination column: the pixel under its centre.
        std::vector<i32> columns(static_cast<size_t>(dw));
        // Stretching 2 columns to 4 picks source columns 0, 0, 1, 1; shrinking 4 to 2 picks 1 and
        // 3. As 2 * j + 1 stays below 2 * whole_w, the result stays inside the source area.
        for (i32 x = 0; x < dw; ++x) {
            const i64 j = ox + x;
            columns[static_cast<size_t>(x)] =
                s.left + static_cast<i32>(same_size ? j : (2 * j + 1) * sw / (2 * whole_w));
        }
        for (i32 y = 0; y < dh; ++y) {
            const i64 j = oy + y;
            const i32 sy = s.top + static_cast<i32>(same_size ? j : (2 * j + 1) * sh / (2 * whole_h));
            const u8* srow = src_base + static_cast<size_t>(sy) * spitch;
            u8* drow = dst_base + static_cast<size_t>(d.top + y) * pitch + static_cast<size_t>(d.left) * bytes;
            // At equal size the columns are consecutive, so a whole row can be copied from the
            // first one. A key or a conversion needs each pixel looked at.
            if (same_size && !keyed && !convert) {
                std::memcpy(drow, srow + static_cast<size_t>(columns[0]) * bytes, static_cast<size_t>(dw) * bytes);
                continue;
            }
            for (i32 x = 0; x < dw; ++x) {
                const u32 v = ReadPixel(srow + static_cast<size_t>(columns[static_cast<size_t>(x)]) * sbytes, sbytes);
                // The key is tested on the source's raw value before conversion, so it must be
                // given in the source's layout. Both ends are included: 0 to 0 leaves out just the
                // value 0.
                if (keyed && v >= key.dwColorSpaceLowValue && v <= key.dwColorSpaceHighValue) continue;
                WritePixel(drow + static_cast<size_t>(x) * bytes, bytes, convert ? converter(v) : v);
            }
        }
    }
    MarkChanged();
    Presented();
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Flip

HRESULT IDirectDrawSurface7::Flip(IDirectDrawSurface7* override_surface, u32)
{
    if (!m_back) return DDERR_NOTFLIPPABLE;
    // Queued drawing goes where the pictures are now, before they move.
    for (IDirectDrawSurface7* s = this; s; s = s->m_back) s->FinishPendingDraws();
    // The whole chain is checked before any memory changes hands, so a refused flip leaves each
    // picture where it was.
    for (IDirectDrawSurface7* s = this; s; s = s->m_back) {
        if (s->m_lost) return DDERR_SURFACELOST;
        if (s->m_locked || s->m_in_dc) return DDERR_SURFACEBUSY;
    }
    HRESULT fault;
    if (TakeFault(FaultOp::Flip, &fault)) return fault;
    // Naming a surface other than the first back buffer swaps just that one with the front, and
    // the buffers between keep their pictures. Naming the first back buffer is an ordinary flip.
    if (override_surface && override_surface != m_back) {
        bool in_chain = false;
        for (IDirectDrawSurface7* s = m_back; s; s = s->m_back) in_chain = in_chain || s == override_surface;
        if (!in_chain) return DDERR_INVALIDPARAMS;
        // Only the pixel memory changes places. Surface pointers held by the caller stay valid,
        // and keys, palettes and attachments remain with their surfaces.
        std::swap(m_store, override_surface->m_store);
        override_surface->MarkChanged();
    } else {
        // The picture of each buffer moves one place towards the front.
        SurfaceStore* old_front = m_store;
        IDirectDrawSurface7* s = this;
        // With pictures A, B and C from front to back, the order becomes B, C, A. The old front
        // picture, saved above, goes to the last buffer after the loop.
        for (; s->m_back; s = s->m_back) {
            s->m_store = s->m_back->m_store;
            s->m_back->MarkChanged();
        }
        s->m_store = old_front;
    }
    MarkChanged();
    // After the exchange, so that the window gets the picture that has just reached the front.
    Presented();
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Attachments

HRESULT IDirectDrawSurface7::GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** out)
{
    if (!caps || !out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    HRESULT fault;
    if (TakeFault(FaultOp::GetAttachedSurface, &fault)) return fault;
    // Looks at directly linked surfaces only. To reach the third mip level, ask the second one for
    // its attachment.
    for (IDirectDrawSurface7* s : {m_back, m_next_mip, m_z_buffer}) {
        if (!s) continue;
        // All requested bits must be present, while extra bits on the surface do not matter. The
        // first match in the order back buffer, mip level, z-buffer is returned.
        if ((s->m_caps.dwCaps & caps->dwCaps) == caps->dwCaps && (s->m_caps.dwCaps2 & caps->dwCaps2) == caps->dwCaps2) {
            // The caller gets a reference of its own and has to release it.
            s->AddRef();
            *out = s;
            return DD_OK;
        }
    }
    return DDERR_NOTFOUND;
}

HRESULT IDirectDrawSurface7::AddAttachedSurface(IDirectDrawSurface7* surface)
{
    if (!surface || surface == this) return DDERR_INVALIDPARAMS;
    HRESULT fault;
    if (TakeFault(FaultOp::AddAttachedSurface, &fault)) return fault;
    // Z-buffers are what can be attached by hand, and not to another z-buffer. Back buffers and
    // mip levels are linked by CreateSurface.
    if (!(surface->m_caps.dwCaps & DDSCAPS_ZBUFFER) || (m_caps.dwCaps & DDSCAPS_ZBUFFER))
        return DDERR_CANNOTATTACHSURFACE;
    if (surface->m_owner != m_owner) return DDERR_CANNOTATTACHSURFACE;
    if (m_z_buffer) return DDERR_SURFACEALREADYATTACHED;
    // The sizes must be equal, not merely large enough.
    if (surface->m_width != m_width || surface->m_height != m_height) return DDERR_CANNOTATTACHSURFACE;
    // Held until DeleteAttachedSurface or the destructor, so the z-buffer survives the caller's
    // own release.
    surface->AddRef();
    m_z_buffer = surface;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::DeleteAttachedSurface(u32, IDirectDrawSurface7* surface)
{
    // A null surface stands for whatever z-buffer is attached.
    if (!m_z_buffer || (surface && surface != m_z_buffer)) return DDERR_SURFACENOTATTACHED;
    // Drawing queued on either surface may still need the pair, so it is finished before they
    // part.
    FinishPendingDraws();
    m_z_buffer->FinishPendingDraws();
    IDirectDrawSurface7* z = m_z_buffer;
    m_z_buffer = nullptr;
    z->Release();
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Device context

HRESULT IDirectDrawSurface7::GetDC(HDC* dc)
{
    FinishPendingDraws();
    if (!dc) return DDERR_INVALIDPARAMS;
    *dc = nullptr;
    if (m_lost) return DDERR_SURFACELOST;
    if (m_locked || m_in_dc) return DDERR_SURFACEBUSY;
    HRESULT fault;
    if (TakeFault(FaultOp::GetDC, &fault)) return fault;
    SurfaceDC* made = CreateSurfaceDC(this);
    if (!made) return DDERR_CANTCREATEDC;
    m_dc = made;
    // Blocks Lock, Blt, Flip and a second GetDC until ReleaseDC, as the context draws into the
    // current pixel memory.
    m_in_dc = true;
    *dc = made->dc;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::ReleaseDC(HDC dc)
{
    // Accepts only the handle that GetDC gave out for this surface. The m_in_dc test comes first,
    // because m_dc is null without a context.
    if (!m_in_dc || !dc || dc != static_cast<SurfaceDC*>(m_dc)->dc) return DDERR_NODC;
    DestroySurfaceDC(static_cast<SurfaceDC*>(m_dc));
    m_dc = nullptr;
    m_in_dc = false;
    MarkChanged();
    Presented();
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Colour keys, palette, clipper

HRESULT IDirectDrawSurface7::SetColorKey(u32 flags, DDCOLORKEY* key)
{
    if (flags & DDCKEY_SRCBLT) {
        // A null key removes the one set before. When both flags are given, only the source key is
        // changed.
        m_has_source_key = key != nullptr;
        if (key) m_source_key = *key;
    } else if (flags & DDCKEY_DESTBLT) {
        m_has_dest_key = key != nullptr;
        if (key) m_dest_key = *key;
    } else {
        return DDERR_INVALIDPARAMS;
    }
    MarkChanged();
    return DD_OK;
}

HRESULT IDirectDrawSurface7::GetColorKey(u32 flags, DDCOLORKEY* key)
{
    if (!key) return DDERR_INVALIDPARAMS;
    if (flags & DDCKEY_SRCBLT) {
        if (!m_has_source_key) return DDERR_NOCOLORKEY;
        *key = m_source_key;
        return DD_OK;
    }
    if (flags & DDCKEY_DESTBLT) {
        if (!m_has_dest_key) return DDERR_NOCOLORKEY;
        *key = m_dest_key;
        return DD_OK;
    }
    return DDERR_INVALIDPARAMS;
}

HRESULT IDirectDrawSurface7::SetPalette(IDirectDrawPalette* palette)
{
    // A null palette is allowed on every format and detaches the current one.
    if (palette && m_format != KVR_PIXELFORMAT_INDEX8) return DDERR_NOTPALETTIZED;
    if (palette == m_palette) return DD_OK;
    // The new reference is taken before the old palette is released; the surface holds one until
    // it is replaced or destroyed.
    if (palette) palette->AddRef();
    if (m_palette) m_palette->Release();
    m_palette = palette;
    MarkChanged();
    return DD_OK;
}

HRESULT IDirectDrawSurface7::GetPalette(IDirectDrawPalette** palette)
{
    if (!palette) return DDERR_INVALIDPARAMS;
    *palette = m_palette;
    // The caller's pointer is already null in this case, and no reference is taken.
    if (!m_palette) return DDERR_NOPALETTEATTACHED;
    m_palette->AddRef();
    return DD_OK;
}

HRESULT IDirectDrawSurface7::SetClipper(IDirectDrawClipper* clipper)
{
    // Taken before the release below, so that setting the same clipper again cannot drop its last
    // reference in between.
    if (clipper) clipper->AddRef();
    if (m_clipper) m_clipper->Release();
    m_clipper = clipper;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::GetClipper(IDirectDrawClipper** clipper)
{
    if (!clipper) return DDERR_INVALIDPARAMS;
    *clipper = m_clipper;
    if (!m_clipper) return DDERR_NOCLIPPERATTACHED;
    m_clipper->AddRef();
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Loss

HRESULT IDirectDrawSurface7::IsLost() { return m_lost ? DDERR_SURFACELOST : DD_OK; }

HRESULT IDirectDrawSurface7::Restore()
{
    HRESULT fault;
    if (TakeFault(FaultOp::Restore, &fault)) return fault;
    if (IsPrimary()) {
        // A primary of an older display mode cannot come back.
        const DisplayModeInfo m = m_owner->CurrentMode();
        // Size and bit depth are compared with the current mode. After a mode change the program
        // has to create a new primary.
        if (m.width != m_width || m.height != m_height || m.bits != BitsPerPixel()) return DDERR_WRONGMODE;
    }
    // The memory was gone: the pictures of the restored surfaces are cleared.
    std::vector<IDirectDrawSurface7*> chain{this};
    // Back buffers and mip levels come back together with this surface. An attached z-buffer is
    // not in the list and needs its own Restore.
    for (IDirectDrawSurface7* b = m_back; b; b = b->m_back) chain.push_back(b);
    for (IDirectDrawSurface7* m = m_next_mip; m; m = m->m_next_mip) chain.push_back(m);
    for (IDirectDrawSurface7* t : chain) {
        t->FinishPendingDraws();
        // Surfaces that were not lost keep their pictures.
        if (!t->m_lost) continue;
        std::fill(t->m_store->bytes.begin(), t->m_store->bytes.end(), 0);
        t->m_lost = false;
        t->MarkChanged();
    }
    return DD_OK;
}

// ---------------------------------------------------------------------------
// Colour control

HRESULT IDirectDrawColorControl::QueryInterface(const IID& iid, void** out)
{
    // The control has no reference count or interface list of its own. Going through the surface
    // lets a caller get back from the control to the surface, and ties the control's life to it.
    return m_surface->QueryInterface(iid, out);
}
u32 IDirectDrawColorControl::AddRef() { return m_surface->AddRef(); }
u32 IDirectDrawColorControl::Release() { return m_surface->Release(); }

HRESULT IDirectDrawColorControl::GetColorControls(DDCOLORCONTROL* controls)
{
    if (!controls) return DDERR_INVALIDPARAMS;
    std::memset(controls, 0, sizeof *controls);
    controls->dwSize = sizeof *controls;
    controls->dwFlags = DDCOLOR_GAMMA;
    // The value is stored in the owner, where Present reads it to build the level table.
    controls->lGamma = m_surface->m_owner->m_gamma;
    return DD_OK;
}

HRESULT IDirectDrawColorControl::SetColorControls(DDCOLORCONTROL* controls)
{
    if (!controls) return DDERR_INVALIDPARAMS;
    // Other control flags are accepted without effect, and the call still succeeds.
    if (controls->dwFlags & DDCOLOR_GAMMA) {
        if (controls->lGamma < 1 || controls->lGamma > 1000) return DDERR_INVALIDPARAMS;
        m_surface->m_owner->m_gamma = controls->lGamma;
        // Shows the current picture again, so the new gamma is visible without waiting for the
        // next blit or flip.
        m_surface->Presented();
    }
    return DD_OK;
}

}  // namespace dx
