// Types, identifiers and result codes shared by the DirectDraw-style and the
// Direct3D-style halves of the dx layer.
#pragma once

#include "KVR_Types.h"
#include "Windows/Windows.h"

#include <atomic>
#include <cstdint>

namespace dx {

// ---------------------------------------------------------------------------
// Scalars and small records

typedef i32 HRESULT;
// Handles, rectangles and scalars are those of the Windows-style layer, so that
// engine code passes them between both layers unchanged.
using win::BOOL;
using win::DWORD;
using win::FALSE;
using win::HDC;
using win::HMONITOR;
using win::HWND;
using win::RECT;
using win::TRUE;

// 16-byte identifier.
struct GUID {
    // The fields pack without padding, 4 + 2 + 2 + 8 bytes, because each starts at a multiple of
    // its own size. Reordering them could add padding and break the size check below.
    u32 Data1;
    u16 Data2;
    u16 Data3;
    u8 Data4[8];
};
// An alias, not a new type, so the comparison operators below serve both names and no overload can
// tell a GUID from an IID.
typedef GUID IID;
static_assert(sizeof(GUID) == 16, "identifiers are 16 bytes");

// Compares field by field rather than by address, so two separate copies of one identifier are
// equal.
inline bool operator==(const GUID& a, const GUID& b)
{
    // The three scalar fields settle most unequal pairs, so the byte loop runs only when all of
    // them match.
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
// Written through operator== so that the two can't disagree if the comparison changes.
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Interface identifiers (values of our own).
extern const IID IID_IDirectDraw7;
// A const object at namespace scope is private to its source file by default. The extern here
// makes every includer refer to one shared object, which needs exactly one definition in the
// program.
extern const IID IID_IDirectDrawSurface7;
extern const IID IID_IDirectDrawPalette;
extern const IID IID_IDirectDrawClipper;
extern const IID IID_IDirectDrawColorControl;
extern const IID IID_IDirect3D7;
extern const IID IID_IDirect3DDevice7;
extern const IID IID_IDirect3DVertexBuffer7;
// Direct3D device types handed to IDirect3D7::CreateDevice; both give the CPU rasterizer.
extern const IID IID_IDirect3DHALDevice;
extern const IID IID_IDirect3DRGBDevice;
extern const IID IID_IUnknown;

// ---------------------------------------------------------------------------
// Result codes

constexpr HRESULT MakeDDResult(u32 n) { return static_cast<HRESULT>(0x88760000u + n); }

// Both success codes are zero, so code from either half can compare with one or the other. Zero
// also passes SUCCEEDED, which looks only at the sign.
constexpr HRESULT DD_OK = 0;
constexpr HRESULT D3D_OK = 0;
// The literal is too large for a signed 32-bit value, hence the unsigned suffix and the cast. The
// bits are kept and the result is negative: 0x80004001 becomes -2147467263, which FAILED
// recognises.
constexpr HRESULT DDERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);
// This group is spelled out in full because its upper halves, 0x8000 and 0x8007, differ from the
// 0x8876 that MakeDDResult supplies.
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT DDERR_GENERIC = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DDERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT DDERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057u);

// The argument is a decimal number added to 0x88760000, so 5 gives 0x88760005 and the 10 on the
// next line gives 0x8876000A. It has to stay below 65536, or the sum would carry into the upper
// half. The top bit is set in the base, so each of these codes is negative and counts as a
// failure.
constexpr HRESULT DDERR_ALREADYINITIALIZED = MakeDDResult(5);
constexpr HRESULT DDERR_CANNOTATTACHSURFACE = MakeDDResult(10);
constexpr HRESULT DDERR_CANNOTDETACHSURFACE = MakeDDResult(20);
constexpr HRESULT DDERR_CURRENTLYNOTAVAIL = MakeDDResult(40);
constexpr HRESULT DDERR_EXCEPTION = MakeDDResult(55);
constexpr HRESULT DDERR_HEIGHTALIGN = MakeDDResult(90);
constexpr HRESULT DDERR_INCOMPATIBLEPRIMARY = MakeDDResult(95);
constexpr HRESULT DDERR_INVALIDCAPS = MakeDDResult(100);
constexpr HRESULT DDERR_INVALIDCLIPLIST = MakeDDResult(110);
constexpr HRESULT DDERR_INVALIDMODE = MakeDDResult(120);
constexpr HRESULT DDERR_INVALIDOBJECT = MakeDDResult(130);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDDResult(145);
constexpr HRESULT DDERR_INVALIDRECT = MakeDDResult(150);
constexpr HRESULT DDERR_LOCKEDSURFACES = MakeDDResult(160);
constexpr HRESULT DDERR_NO3D = MakeDDResult(170);
constexpr HRESULT DDERR_NOALPHAHW = MakeDDResult(180);
constexpr HRESULT DDERR_NOCLIPLIST = MakeDDResult(205);
constexpr HRESULT DDERR_NOCOLORCONVHW = MakeDDResult(210);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MakeDDResult(212);
constexpr HRESULT DDERR_NOCOLORKEY = MakeDDResult(215);
constexpr HRESULT DDERR_NOCOLORKEYHW = MakeDDResult(220);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = MakeDDResult(225);
constexpr HRESULT DDERR_NOFLIPHW = MakeDDResult(230);
constexpr HRESULT DDERR_NOGDI = MakeDDResult(240);
constexpr HRESULT DDERR_NOMIRRORHW = MakeDDResult(250);
constexpr HRESULT DDERR_NOTFOUND = MakeDDResult(255);
constexpr HRESULT DDERR_NOOVERLAYHW = MakeDDResult(260);
constexpr HRESULT DDERR_NORASTEROPHW = MakeDDResult(280);
constexpr HRESULT DDERR_NOROTATIONHW = MakeDDResult(290);
constexpr HRESULT DDERR_NOSTRETCHHW = MakeDDResult(310);
constexpr HRESULT DDERR_NOT4BITCOLOR = MakeDDResult(316);
constexpr HRESULT DDERR_NOT4BITCOLORINDEX = MakeDDResult(317);
constexpr HRESULT DDERR_NOT8BITCOLOR = MakeDDResult(320);
constexpr HRESULT DDERR_NOTEXTUREHW = MakeDDResult(330);
constexpr HRESULT DDERR_NOVSYNCHW = MakeDDResult(335);
constexpr HRESULT DDERR_NOZBUFFERHW = MakeDDResult(340);
constexpr HRESULT DDERR_NOZOVERLAYHW = MakeDDResult(350);
constexpr HRESULT DDERR_OUTOFCAPS = MakeDDResult(360);
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = MakeDDResult(380);
constexpr HRESULT DDERR_OVERLAYCANTCLIP = MakeDDResult(382);
constexpr HRESULT DDERR_OVERLAYCOLORKEYONLYONEACTIVE = MakeDDResult(384);
constexpr HRESULT DDERR_PALETTEBUSY = MakeDDResult(387);
constexpr HRESULT DDERR_COLORKEYNOTSET = MakeDDResult(400);
constexpr HRESULT DDERR_SURFACEALREADYATTACHED = MakeDDResult(410);
constexpr HRESULT DDERR_SURFACEALREADYDEPENDENT = MakeDDResult(420);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDDResult(430);
constexpr HRESULT DDERR_SURFACEISOBSCURED = MakeDDResult(440);
constexpr HRESULT DDERR_SURFACELOST = MakeDDResult(450);
constexpr HRESULT DDERR_SURFACENOTATTACHED = MakeDDResult(460);
constexpr HRESULT DDERR_TOOBIGHEIGHT = MakeDDResult(470);
constexpr HRESULT DDERR_TOOBIGSIZE = MakeDDResult(480);
constexpr HRESULT DDERR_TOOBIGWIDTH = MakeDDResult(490);
constexpr HRESULT DDERR_UNSUPPORTEDFORMAT = MakeDDResult(510);
constexpr HRESULT DDERR_UNSUPPORTEDMASK = MakeDDResult(520);
constexpr HRESULT DDERR_VERTICALBLANKINPROGRESS = MakeDDResult(537);
// As seen in a debugger: 540 is 0x21C, so this code reads 0x8876021C.
constexpr HRESULT DDERR_WASSTILLDRAWING = MakeDDResult(540);
constexpr HRESULT DDERR_XALIGN = MakeDDResult(560);
constexpr HRESULT DDERR_INVALIDDIRECTDRAWGUID = MakeDDResult(561);
constexpr HRESULT DDERR_DIRECTDRAWALREADYCREATED = MakeDDResult(562);
constexpr HRESULT DDERR_NODIRECTDRAWHW = MakeDDResult(563);
constexpr HRESULT DDERR_PRIMARYSURFACEALREADYEXISTS = MakeDDResult(564);
constexpr HRESULT DDERR_NOEMULATION = MakeDDResult(565);
constexpr HRESULT DDERR_REGIONTOOSMALL = MakeDDResult(566);
constexpr HRESULT DDERR_CLIPPERISUSINGHWND = MakeDDResult(567);
constexpr HRESULT DDERR_NOCLIPPERATTACHED = MakeDDResult(568);
constexpr HRESULT DDERR_NOHWND = MakeDDResult(569);
constexpr HRESULT DDERR_HWNDSUBCLASSED = MakeDDResult(570);
constexpr HRESULT DDERR_HWNDALREADYSET = MakeDDResult(571);
constexpr HRESULT DDERR_NOPALETTEATTACHED = MakeDDResult(572);
constexpr HRESULT DDERR_NOPALETTEHW = MakeDDResult(573);
constexpr HRESULT DDERR_BLTFASTCANTCLIP = MakeDDResult(574);
constexpr HRESULT DDERR_NOBLTHW = MakeDDResult(575);
constexpr HRESULT DDERR_NODDROPSHW = MakeDDResult(576);
constexpr HRESULT DDERR_OVERLAYNOTVISIBLE = MakeDDResult(577);
constexpr HRESULT DDERR_NOOVERLAYDEST = MakeDDResult(578);
constexpr HRESULT DDERR_INVALIDPOSITION = MakeDDResult(579);
constexpr HRESULT DDERR_NOTAOVERLAYSURFACE = MakeDDResult(580);
constexpr HRESULT DDERR_EXCLUSIVEMODEALREADYSET = MakeDDResult(581);
constexpr HRESULT DDERR_NOTFLIPPABLE = MakeDDResult(582);
constexpr HRESULT DDERR_CANTDUPLICATE = MakeDDResult(583);
constexpr HRESULT DDERR_NOTLOCKED = MakeDDResult(584);
constexpr HRESULT DDERR_CANTCREATEDC = MakeDDResult(585);
constexpr HRESULT DDERR_NODC = MakeDDResult(586);
constexpr HRESULT DDERR_WRONGMODE = MakeDDResult(587);
constexpr HRESULT DDERR_IMPLICITLYCREATED = MakeDDResult(588);
constexpr HRESULT DDERR_NOTPALETTIZED = MakeDDResult(589);

// The Direct3D codes share the base of the DirectDraw ones. They start at 700, past the last
// DirectDraw number, 589, so a single HRESULT identifies its error whichever half returned it. A
// new code must keep clear of both ranges.
constexpr HRESULT D3DERR_BADMAJORVERSION = MakeDDResult(700);
constexpr HRESULT D3DERR_BADMINORVERSION = MakeDDResult(701);
constexpr HRESULT D3DERR_EXECUTE_CREATE_FAILED = MakeDDResult(710);
constexpr HRESULT D3DERR_EXECUTE_DESTROY_FAILED = MakeDDResult(711);
constexpr HRESULT D3DERR_EXECUTE_LOCK_FAILED = MakeDDResult(712);
constexpr HRESULT D3DERR_EXECUTE_UNLOCK_FAILED = MakeDDResult(713);
constexpr HRESULT D3DERR_EXECUTE_LOCKED = MakeDDResult(714);
constexpr HRESULT D3DERR_EXECUTE_NOT_LOCKED = MakeDDResult(715);
constexpr HRESULT D3DERR_EXECUTE_FAILED = MakeDDResult(716);
constexpr HRESULT D3DERR_EXECUTE_CLIPPED_FAILED = MakeDDResult(717);
constexpr HRESULT D3DERR_TEXTURE_NO_SUPPORT = MakeDDResult(720);
constexpr HRESULT D3DERR_TEXTURE_CREATE_FAILED = MakeDDResult(721);
constexpr HRESULT D3DERR_TEXTURE_DESTROY_FAILED = MakeDDResult(722);
constexpr HRESULT D3DERR_TEXTURE_LOCK_FAILED = MakeDDResult(723);
constexpr HRESULT D3DERR_TEXTURE_UNLOCK_FAILED = MakeDDResult(724);
constexpr HRESULT D3DERR_TEXTURE_LOAD_FAILED = MakeDDResult(725);
// The numbering has gaps, here 726 and further down 733, so codes can't be walked as a continuous
// range or used as table indexes.
constexpr HRESULT D3DERR_TEXTURE_LOCKED = MakeDDResult(727);
constexpr HRESULT D3DERR_TEXTURE_NOT_LOCKED = MakeDDResult(728);
constexpr HRESULT D3DERR_MATRIX_CREATE_FAILED = MakeDDResult(730);
constexpr HRESULT D3DERR_MATRIX_DESTROY_FAILED = MakeDDResult(731);
constexpr HRESULT D3DERR_MATRIX_SETDATA_FAILED = MakeDDResult(732);
constexpr HRESULT D3DERR_SETVIEWPORTDATA_FAILED = MakeDDResult(734);
constexpr HRESULT D3DERR_MATERIAL_CREATE_FAILED = MakeDDResult(740);
constexpr HRESULT D3DERR_MATERIAL_DESTROY_FAILED = MakeDDResult(741);
constexpr HRESULT D3DERR_MATERIAL_SETDATA_FAILED = MakeDDResult(742);
constexpr HRESULT D3DERR_LIGHT_SET_FAILED = MakeDDResult(750);

// Any value that isn't negative is a success, not just DD_OK: a result of 1 passes here although
// it differs from zero. Comparing with DD_OK is therefore the stricter test.
inline bool SUCCEEDED(HRESULT r) { return r >= 0; }
// The exact complement of SUCCEEDED: for every value one of the two is true and the other false.
inline bool FAILED(HRESULT r) { return r < 0; }

// ---------------------------------------------------------------------------
// Pixel formats and surface descriptions

// Pixel-format flags.
constexpr u32 DDPF_ALPHAPIXELS = 0x1;
// Each flag is a bit of its own, so they are combined with | and tested with &. An RGB format with
// alpha carries DDPF_RGB | DDPF_ALPHAPIXELS, 0x41, and a test for equality with DDPF_RGB would
// miss it.
constexpr u32 DDPF_FOURCC = 0x4;
constexpr u32 DDPF_PALETTEINDEXED4 = 0x8;
constexpr u32 DDPF_PALETTEINDEXED8 = 0x20;
constexpr u32 DDPF_RGB = 0x40;
constexpr u32 DDPF_ZBUFFER = 0x400;

// Pixel-format description (32 bytes). For a z-buffer format (DDPF_ZBUFFER) the
// bit count is the depth in bits and the z mask sits in the green slot.
struct DDPIXELFORMAT {
    u32 dwSize;
    u32 dwFlags;
    u32 dwFourCC;
    // The names in each union share the same four bytes, so writing one overwrites the other.
    // dwFlags decides which name applies and has to be checked before the field is read.
    union {
        u32 dwRGBBitCount;
        u32 dwZBufferBitDepth;
    };
    // In a depth format the red slot holds a count of stencil bits, not a mask.
    union {
        u32 dwRBitMask;
        u32 dwStencilBitDepth;
    };
    union {
        u32 dwGBitMask;
        u32 dwZBitMask;
    };
    // The stencil mask takes the blue slot, next to the z mask in the green one.
    union {
        u32 dwBBitMask;
        u32 dwStencilBitMask;
    };
    // Has a meaning only when DDPF_ALPHAPIXELS is set in dwFlags. For 32-bit ARGB with alpha in
    // the top byte it is 0xFF000000.
    u32 dwRGBAlphaBitMask;
};
// Eight 32-bit slots: three plain fields, four unions and the alpha mask. A second name for a slot
// belongs inside its union, since a separate field would make the record 36 bytes.
static_assert(sizeof(DDPIXELFORMAT) == 32, "the pixel-format description is 32 bytes");

// Surface capabilities.
constexpr u32 DDSCAPS_BACKBUFFER = 0x4;
constexpr u32 DDSCAPS_COMPLEX = 0x8;
constexpr u32 DDSCAPS_FLIP = 0x10;
constexpr u32 DDSCAPS_FRONTBUFFER = 0x20;
constexpr u32 DDSCAPS_OFFSCREENPLAIN = 0x40;
constexpr u32 DDSCAPS_PALETTE = 0x100;
constexpr u32 DDSCAPS_PRIMARYSURFACE = 0x200;
constexpr u32 DDSCAPS_SYSTEMMEMORY = 0x800;
constexpr u32 DDSCAPS_TEXTURE = 0x1000;
constexpr u32 DDSCAPS_3DDEVICE = 0x2000;
constexpr u32 DDSCAPS_VIDEOMEMORY = 0x4000;
constexpr u32 DDSCAPS_ZBUFFER = 0x20000;
constexpr u32 DDSCAPS_MIPMAP = 0x400000;
constexpr u32 DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr u32 DDSCAPS_NONLOCALVIDMEM = 0x20000000;
// Belongs in dwCaps2, not dwCaps. Its value, 0x10, is also that of DDSCAPS_FLIP, so in the wrong
// word it would read as a different capability without any error.
constexpr u32 DDSCAPS2_TEXTUREMANAGE = 0x10;

struct DDSCAPS2 {
    u32 dwCaps;
    u32 dwCaps2;
    u32 dwCaps3;
    u32 dwCaps4;
};

// Colour key: raw pixel values low..high (inclusive) are transparent.
struct DDCOLORKEY {
    // Both ends belong to the range: low 0x10 and high 0x12 key out three values, and a single
    // colour needs the same value in both fields. The values are in the surface's own pixel
    // format, so a key made for one format doesn't carry over to another.
    u32 dwColorSpaceLowValue;
    u32 dwColorSpaceHighValue;
};

// Which fields of a surface description are valid.
constexpr u32 DDSD_CAPS = 0x1;
// These bits go into dwFlags and are combined there: caps, height and width together are 0x7. A
// field whose bit is clear shouldn't be relied on, whatever it holds.
constexpr u32 DDSD_HEIGHT = 0x2;
constexpr u32 DDSD_WIDTH = 0x4;
constexpr u32 DDSD_PITCH = 0x8;
constexpr u32 DDSD_BACKBUFFERCOUNT = 0x20;
constexpr u32 DDSD_LPSURFACE = 0x800;
constexpr u32 DDSD_PIXELFORMAT = 0x1000;
constexpr u32 DDSD_CKDESTBLT = 0x4000;
constexpr u32 DDSD_CKSRCBLT = 0x10000;
constexpr u32 DDSD_MIPMAPCOUNT = 0x20000;
constexpr u32 DDSD_REFRESHRATE = 0x40000;

// Surface description; dwSize must be sizeof (DDSURFACEDESC2).
struct DDSURFACEDESC2 {
    // Take the value from sizeof, not a literal, because the pointer below changes the layout.
    // With 8-byte pointers the record is 120 bytes including padding, with 4-byte ones 108.
    u32 dwSize;
    u32 dwFlags;
    u32 dwHeight;
    u32 dwWidth;
    // The distance in bytes, not pixels, from one row to the next. It can exceed the width times
    // the pixel size, so rows have to be stepped by it.
    i32 lPitch;
    u32 dwBackBufferCount;
    u32 dwMipMapCount;
    u32 dwRefreshRate;
    // None of the DDSD_ bits above stands for this field, so dwFlags can't say whether it was
    // filled in. The same goes for dwTextureStage at the end.
    u32 dwAlphaBitDepth;
    void* lpSurface;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
    u32 dwTextureStage;
};

// ---------------------------------------------------------------------------
// Reference counting

// Base of every object of the layer. A new object starts with one reference;
// the last Release deletes it.
class IUnknown {
public:
    // Has to be declared because the deleted copy constructor below suppresses the implicit
    // default one.
    IUnknown() = default;
    // The count belongs to one object at one address. A copy would have holders of its own, so
    // sharing is done with AddRef and another pointer instead.
    IUnknown(const IUnknown&) = delete;
    IUnknown& operator=(const IUnknown&) = delete;

    // Gives another interface of the object (adding a reference) or E_NOINTERFACE.
    virtual HRESULT QueryInterface(const IID& iid, void** out);
    // Virtual, like Release, so that an object that forwards to another can pass its counting on.
    virtual u32 AddRef();
    // The caller's pointer must be treated as dead after this call unless it holds another
    // reference. A successful QueryInterface also has to be paired with one Release.
    virtual u32 Release();

protected:
    // Protected so that outside code can't delete an object through this base and bypass the
    // count. Virtual so that deletion through the base still runs the derived destructor.
    virtual ~IUnknown() = default;
    // The reference count, for objects that forward to another one.
    u32 RefCount() const { return m_refs.load(); }

private:
    // Starts at 1 for the creator, who therefore doesn't call AddRef: one AddRef makes 2, and two
    // Releases bring it to 0. It is atomic so that changes from several threads aren't lost, but a
    // value read through RefCount may be out of date by the time it is used.
    std::atomic<u32> m_refs{1};
};

// Declarations are enough here because the header only passes pointers to these classes. Code that
// calls their methods needs the full definitions.
class IDirectDraw7;
class IDirectDrawSurface7;
class IDirect3D7;

// Implemented by the Direct3D-style half: the Direct3D interface of a DirectDraw
// object (IID_IDirect3D7). The new object holds a reference to dd.
HRESULT CreateDirect3D(IDirectDraw7* dd, IDirect3D7** out);

// ---------------------------------------------------------------------------
// Failure injection for tests (process-wide)

enum class FaultOp : i32 {
    CreateDirectDraw,  // DirectDrawCreateEx
    EnumerateDrivers,  // DirectDrawEnumerateExA
    QueryDirect3D,     // QueryInterface for IID_IDirect3D7
    SetCooperativeLevel,
    TestCooperativeLevel,
    SetDisplayMode,
    CreateSurface,
    CreatePalette,
    CreateClipper,
    Lock,  // surface Lock
    // As an example of the counts, InjectFault(FaultOp::Blt, DDERR_SURFACELOST, 2, 1) lets the
    // next Blt through and makes the two after it fail.
    Blt,
    Flip,
    GetDC,
    GetAttachedSurface,
    AddAttachedSurface,
    Restore,
    // Direct3D-style operations, taken by that half.
    CreateDevice,
    CreateVertexBuffer,
    // Separate from Lock above, so a fault set for surfaces leaves vertex buffers alone, and the
    // other way round.
    VertexBufferLock,
    EnumZBufferFormats,
    EnumTextureFormats,
    BeginScene,
    DrawPrimitive,
    SetClipStatus,
    EvictManagedTextures,
    // Not an operation but the number of them, 25, since the values run from 0 without gaps. New
    // operations go before it so that it stays correct.
    Count
};

// The next `count` calls of op fail with code, after `skip` calls that succeed.
void InjectFault(FaultOp op, HRESULT code, i32 count = 1, i32 skip = 0);
// Removes every pending fault.
void ClearFaults();
// Called by an operation on entry: true (and the code in *code) when it must fail.
bool TakeFault(FaultOp op, HRESULT* code);

}  // namespace dx
