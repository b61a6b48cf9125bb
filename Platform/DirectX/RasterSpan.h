// Rasterizer internals: per-draw context, per-triangle set-up and the span kernels.
// Included by the rasterizer and its kernel units only.
#pragma once

#include "KVR_PixelFormat.h"
#include "Raster.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dx::raster {

// Interpolated attributes. Everything but Z is multiplied by rhw (W) so that screen-space
// interpolation followed by a division by W is perspective-correct.
enum Attr {
    kZ,
    kW,
    kU,
    kV,
    kR,
    kG,
    kB,
    kA,
    kSR,
    kSG,
    kSB,
    kAttrCount
};

// What an edge of a triangle decides for each row.
enum EdgeKind : i32 {
    kEdgeHorizontal,  // the whole row: it passes when the numerator is >= 0
    kEdgeLowerX,      // the row's first covered column
    kEdgeUpperX       // the row's last covered column
};

struct TriangleSetup {
    // Exact coverage: three edges in 24.8 fixed point.
    struct Edge {
        i64 a;       // > 0 unless horizontal
        i64 n0;      // numerator at row 0
        i64 step;    // numerator change per row
        i64 sq, sr;  // step = sq * a + sr, 0 <= sr < a (not horizontal)
        EdgeKind kind;
    };
    Edge edge[3];
    i32 row_min, row_max;  // rows that may hold covered pixels, clipped to the target
    i32 col_min, col_max;  // columns likewise
    bool valid;
    bool perspective;  // rhw differs between the vertices
    f32 w_const;       // 1 / rhw when it does not
    // Attribute planes: value = c + dx * X + dy * Y at pixel centre (X, Y).
    f64 c[kAttrCount];
    f64 dx[kAttrCount];
    f64 dy[kAttrCount];
    f32 fdx[kAttrCount];  // dx as f32 for stepping along a span
    f32 fdy[kAttrCount];
};

// The tiles a triangle's box touches, [tx0, tx1) x [ty0, ty1), and the pixels of the box (0 for
// a triangle that draws nothing).
struct TileBox {
    u16 tx0, tx1, ty0, ty1;
    u64 pixels;
};

// The triangles of one set-up task, tile by tile in their order: the tasks bin what they set up,
// so no thread bins a whole batch alone.
struct TaskBins {
    std::vector<u32> start;  // per tile, its first entry in list; one more at the end
    std::vector<u32> fill;
    std::vector<u32> list;  // triangle numbers
    u64 estimate = 0;       // box pixels of the task's triangles
};

// One level of a texture decoded to 0xAARRGGBB; mask (when keying) holds 1 for keyed texels.
struct LevelInfo {
    const u32* texels;
    const u8* mask;
    i32 width, height;  // pitch is the width
    u32 wmask, hmask;
    bool pow2;
    f32 fw, fh;  // width and height x 256 (8-bit texel fractions)
};

enum BlendKind : u32 {
    kBlendKindAlpha,
    kBlendKindAdd,
    kBlendKindSrcAlphaAdd,
    kBlendKindGeneric
};

struct DrawContext {
    u8* colour;
    i32 pitch;
    i32 target_format;
    u8* depth;
    i32 depth_pitch;
    i32 depth_bits;
    bool depth_f32;

    // Features in effect (the general kernel reads these at run time).
    bool tex, ztest, zwrite, blend, atest, key, add_specular, mip, mip_linear, mag_linear, min_linear;
    bool default_ops;
    u32 zfunc, afunc, aref;
    u32 src_blend, dst_blend, blend_kind;
    u32 colour_op, colour_arg1, colour_arg2, alpha_op, alpha_arg1, alpha_arg2;

    i32 level_count;
    LevelInfo levels[kMaxLevels];
    bool tex_has_alpha;
    u32 alpha_write_mask;  // 0xFF000000 when the target keeps alpha

    Rasterizer* owner;
    i32 width;  // columns drawn: a row may be read and written back whole up to here
};

// Kernel feature bits. A kernel built with kGeneral reads every feature from the context.
enum KernelBits : u32 {
    kKTex = 1u << 0,
    kKPersp = 1u << 1,
    kKZTest = 1u << 2,
    kKZWrite = 1u << 3,
    kKBlend = 1u << 4,
    kKATest = 1u << 5,
    kKKey = 1u << 6,
    kKSpecular = 1u << 7,
    kKLinear = 1u << 8,
    kKMip = 1u << 9,
    kKGeneral = 1u << 31,
};

enum TargetKind : i32 {
    kT565,
    kT555,
    kT8888,
    kTAny
};

inline constexpr u32 kOpaqueTex = kKTex | kKZTest | kKZWrite;
// State combinations that get a kernel of their own; everything else runs the general one.
inline constexpr u32 kSpecialised[] = {
    kOpaqueTex | kKLinear,
    kOpaqueTex | kKLinear | kKMip,
    kOpaqueTex | kKLinear | kKSpecular,
    kOpaqueTex | kKLinear | kKMip | kKSpecular,
    kOpaqueTex,
    kOpaqueTex | kKMip,
    kOpaqueTex | kKLinear | kKATest,
    kOpaqueTex | kKLinear | kKATest | kKMip,
    kOpaqueTex | kKLinear | kKKey | kKMip,
    kOpaqueTex | kKLinear | kKBlend,
    kOpaqueTex | kKLinear | kKBlend | kKMip,
    kOpaqueTex | kKLinear | kKBlend | kKATest,
    kKTex | kKZTest | kKBlend | kKLinear,
    kKTex | kKZTest | kKBlend | kKLinear | kKMip,
    kKTex | kKZTest | kKBlend,
    kKTex | kKZTest | kKBlend | kKATest,
    kKTex | kKZTest | kKBlend | kKATest | kKLinear,
    kKTex | kKZTest | kKZWrite | kKKey,
    kKTex | kKZTest | kKZWrite | kKKey | kKLinear,
    kKZTest | kKZWrite,
    kKZTest | kKBlend,
    kKZTest,
    kKTex | kKBlend | kKATest,
    kKTex | kKBlend,
    kKTex,
    0,
};
inline constexpr i32 kSpecialisedCount = sizeof(kSpecialised) / sizeof(kSpecialised[0]);
// A row of covered pixels: columns x0 up to x1 (exclusive) of row y.
struct Span {
    i32 y, x0, x1;
};
// Draws the spans of one primitive, in order. Spans of a call come from one triangle, so what
// depends on the triangle only is worked out once for all of them.
typedef void (*SpanKernel)(const DrawContext& c, const TriangleSetup& t, const Span* spans, i32 count);

// The specialised kernels of one path for one target kind: [2i] draws kSpecialised[i], [2i + 1]
// the same with kKPersp. Each path's rows are built in translation units of their own
// (RasterKernels*.cpp), so that they compile side by side.
typedef SpanKernel KernelRow[2 * kSpecialisedCount];

// A path's row for a target kind; NULL when the path has none.
const KernelRow* FindKernelRow(i32 path, i32 target_kind);
// The kernel of a row for kernel bits; NULL when it has none.
SpanKernel FindKernel(const KernelRow& row, u32 bits);

// ----- small helpers -------------------------------------------------------------------

inline i32 FloorToInt(f32 v)
{
    const i32 i = static_cast<i32>(v);
    return i - (v < static_cast<f32>(i) ? 1 : 0);
}

inline u32 Div255(u32 x) { return ((x + 128) + ((x + 128) >> 8)) >> 8; }

inline u32 Expand5(u32 v) { return (v << 3) | (v >> 2); }
inline u32 Expand6(u32 v) { return (v << 2) | (v >> 4); }
inline u32 Expand4(u32 v) { return v * 17; }
inline u32 Expand3(u32 v) { return (v << 5) | (v << 2) | (v >> 1); }
inline u32 Expand2(u32 v) { return v * 85; }

inline u32 DecodeRaw(u32 p, i32 format, const u32* palette)
{
    switch (format) {
    case kIndex8: return 0xFF000000u | (palette ? (palette[p & 0xFF] & 0x00FFFFFFu) : 0u);
    case kRGB332: return 0xFF000000u | (Expand3((p >> 5) & 7) << 16) | (Expand3((p >> 2) & 7) << 8) | Expand2(p & 3);
    case kRGB565:
        return 0xFF000000u | (Expand5((p >> 11) & 31) << 16) | (Expand6((p >> 5) & 63) << 8) | Expand5(p & 31);
    case kRGB555:
        return 0xFF000000u | (Expand5((p >> 10) & 31) << 16) | (Expand5((p >> 5) & 31) << 8) | Expand5(p & 31);
    case kRGB888:
    case kXRGB8888: return 0xFF000000u | (p & 0x00FFFFFFu);
    case kARGB4444:
        return (Expand4((p >> 12) & 15) << 24) | (Expand4((p >> 8) & 15) << 16) | (Expand4((p >> 4) & 15) << 8) |
            Expand4(p & 15);
    case kARGB1555:
        return ((p & 0x8000u) ? 0xFF000000u : 0u) | (Expand5((p >> 10) & 31) << 16) | (Expand5((p >> 5) & 31) << 8) |
            Expand5(p & 31);
    case kARGB8888: return p;
    default: return 0xFF000000u;
    }
}

inline u32 ReadRaw(const u8* row, i64 x, i32 bpp)
{
    switch (bpp) {
    case 1: return row[x];
    case 2: {
        u16 v;
        std::memcpy(&v, row + x * 2, 2);
        return v;
    }
    case 3: {
        const u8* p = row + x * 3;
        return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16);
    }
    default: {
        u32 v;
        std::memcpy(&v, row + x * 4, 4);
        return v;
    }
    }
}

inline u32 Lerp8888(u32 a, u32 b, u32 f)
{
    const u32 g = 256 - f;
    const u32 rb = ((((a & 0x00FF00FFu) * g) + ((b & 0x00FF00FFu) * f)) >> 8) & 0x00FF00FFu;
    const u32 ag = ((((a >> 8) & 0x00FF00FFu) * g) + (((b >> 8) & 0x00FF00FFu) * f)) & 0xFF00FF00u;
    return rb | ag;
}

// Four texels weighted by 8-bit fractions; the weights sum to 256, so no lane overflows.
inline u32 Bilinear(u32 t00, u32 t10, u32 t01, u32 t11, u32 wx, u32 wy)
{
    const u32 w11 = (wx * wy) >> 8;
    const u32 w10 = wx - w11;
    const u32 w01 = wy - w11;
    const u32 w00 = 256 - w10 - w01 - w11;
    constexpr u32 m = 0x00FF00FFu;
    const u32 rb = (((t00 & m) * w00 + (t10 & m) * w10 + (t01 & m) * w01 + (t11 & m) * w11) >> 8) & m;
    const u32 ag =
        (((t00 >> 8) & m) * w00 + ((t10 >> 8) & m) * w10 + ((t01 >> 8) & m) * w01 + ((t11 >> 8) & m) * w11) & ~m;
    return rb | ag;
}

inline i32 Wrap(i32 i, const LevelInfo& l, bool horizontal)
{
    const i32 size = horizontal ? l.width : l.height;
    if (l.pow2) return i & static_cast<i32>(horizontal ? l.wmask : l.hmask);
    i %= size;
    return i < 0 ? i + size : i;
}

inline f32 ClampCoord(f32 v)
{
    // Keeps the conversion to 24.8 texel coordinates in range whatever the input.
    return std::min(1.0e9f, std::max(-1.0e9f, v));
}

#if defined(__GNUC__)
#define KVR_RASTER_INLINE inline __attribute__((always_inline))
#else
#define KVR_RASTER_INLINE inline
#endif

// Samples one level. Returns false when the pixel is dropped by the colour key.
KVR_RASTER_INLINE bool SampleLevel(const LevelInfo& l, f32 u, f32 v, bool linear, bool key, u32& out)
{
    if (!linear) {
        const i32 tx = Wrap(FloorToInt(ClampCoord(u * l.fw)) >> 8, l, true);
        const i32 ty = Wrap(FloorToInt(ClampCoord(v * l.fh)) >> 8, l, false);
        const i64 at = static_cast<i64>(ty) * l.width + tx;
        if (key && l.mask[at]) return false;
        out = l.texels[at];
        return true;
    }
    const i32 fx = FloorToInt(ClampCoord(u * l.fw - 128.0f));
    const i32 fy = FloorToInt(ClampCoord(v * l.fh - 128.0f));
    const u32 wx = static_cast<u32>(fx & 255);
    const u32 wy = static_cast<u32>(fy & 255);
    const i32 x0 = Wrap(fx >> 8, l, true);
    const i32 x1 = x0 + 1 == l.width ? 0 : x0 + 1;
    const i32 y0 = Wrap(fy >> 8, l, false);
    const i64 r0 = static_cast<i64>(y0) * l.width;
    const i64 r1 = y0 + 1 == l.height ? 0 : r0 + l.width;
    u32 t00 = l.texels[r0 + x0];
    u32 t10 = l.texels[r0 + x1];
    u32 t01 = l.texels[r1 + x0];
    u32 t11 = l.texels[r1 + x1];
    if (key) {
        // The nearest texel decides; keyed neighbours take its colour so edges do not darken.
        const i64 nx = wx >= 128 ? x1 : x0;
        const i64 nr = wy >= 128 ? r1 : r0;
        if (l.mask[nr + nx]) return false;
        const u32 nearest = l.texels[nr + nx];
        if (l.mask[r0 + x0]) t00 = nearest;
        if (l.mask[r0 + x1]) t10 = nearest;
        if (l.mask[r1 + x0]) t01 = nearest;
        if (l.mask[r1 + x1]) t11 = nearest;
    }
    out = Bilinear(t00, t10, t01, t11, wx, wy);
    return true;
}

// log2 of a positive float, good to about 0.01.
inline f32 FastLog2(f32 v)
{
    u32 bits;
    std::memcpy(&bits, &v, 4);
    const f32 e = static_cast<f32>(static_cast<i32>((bits >> 23) & 255) - 127);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    f32 m;
    std::memcpy(&m, &bits, 4);
    const f32 t = m - 1.0f;
    return e + t * (1.3465553f - 0.3465553f * t);
}

inline bool Compare(u32 func, f32 a, f32 b)
{
    switch (func) {
    case kCmpNever: return false;
    case kCmpLess: return a < b;
    case kCmpEqual: return a == b;
    case kCmpLessEqual: return a <= b;
    case kCmpGreater: return a > b;
    case kCmpNotEqual: return a != b;
    case kCmpGreaterEqual: return a >= b;
    default: return true;
    }
}

inline u32 BlendFactor(u32 factor, bool source, u32 channel_src, u32 channel_dst, u32 sa, u32 da)
{
    switch (factor) {
    case kBlendZero: return 0;
    case kBlendOne: return 255;
    case kBlendSrcColour: return channel_src;
    case kBlendInvSrcColour: return 255 - channel_src;
    case kBlendSrcAlpha: return sa;
    case kBlendInvSrcAlpha: return 255 - sa;
    case kBlendDestAlpha: return da;
    case kBlendInvDestAlpha: return 255 - da;
    case kBlendDestColour: return channel_dst;
    case kBlendInvDestColour: return 255 - channel_dst;
    case kBlendSrcAlphaSat: return std::min(sa, 255 - da);
    // The "both" factors name the pair at once: the source side gets the first, the
    // destination side its inverse.
    case kBlendBothSrcAlpha: return source ? sa : 255 - sa;
    case kBlendBothInvSrcAlpha: return source ? 255 - sa : sa;
    default: return source ? 255 : 0;  // unknown values act as ONE / ZERO
    }
}

inline u32 CombineChannel(u32 op, u32 a1, u32 a2, u32 diffuse)
{
    switch (op) {
    case kOpDisable: return diffuse;
    case kOpSelectArg1: return a1;
    case kOpSelectArg2: return a2;
    case kOpModulate2x: return std::min<u32>(Div255(a1 * a2) * 2, 255);
    case kOpModulate4x: return std::min<u32>(Div255(a1 * a2) * 4, 255);
    case kOpAdd: return std::min<u32>(a1 + a2, 255);
    default: return Div255(a1 * a2);
    }
}

inline u32 Channel(u32 argb, i32 shift) { return (argb >> shift) & 255; }

inline u32 StageArg(u32 arg, u32 texel, u32 diffuse, u32 specular)
{
    switch (arg & 0xF) {
    case kArgTexture: return texel;
    case 4: return specular;  // the specular colour
    default: return diffuse;
    }
}

template <i32 TK>
inline u32 ReadTarget(const DrawContext& c, const u8* row, i32 x)
{
    if constexpr (TK == kT565) {
        u16 v;
        std::memcpy(&v, row + x * 2, 2);
        return DecodeRaw(v, kRGB565, nullptr);
    } else if constexpr (TK == kT555) {
        u16 v;
        std::memcpy(&v, row + x * 2, 2);
        return DecodeRaw(v, kRGB555, nullptr);
    } else if constexpr (TK == kT8888) {
        u32 v;
        std::memcpy(&v, row + x * 4, 4);
        return c.target_format == kARGB8888 ? v : (v | 0xFF000000u);
    } else {
        return DecodeRaw(ReadRaw(row, x, BytesPerPixel(c.target_format)), c.target_format, nullptr);
    }
}

template <i32 TK>
inline void WriteTarget(const DrawContext& c, u8* row, i32 x, u32 a, u32 r, u32 g, u32 b)
{
    if constexpr (TK == kT565) {
        const u16 v = static_cast<u16>(KVR_PackChannels<kRGB565>(a, r, g, b));
        std::memcpy(row + x * 2, &v, 2);
    } else if constexpr (TK == kT555) {
        const u16 v = static_cast<u16>(KVR_PackChannels<kRGB555>(a, r, g, b));
        std::memcpy(row + x * 2, &v, 2);
    } else if constexpr (TK == kT8888) {
        const u32 v = ((a << 24) & c.alpha_write_mask) | KVR_PackChannels<kXRGB8888>(a, r, g, b);
        std::memcpy(row + x * 4, &v, 4);
    } else {
        const u32 v = EncodePixel((a << 24) | (r << 16) | (g << 8) | b, c.target_format);
        const i32 bpp = BytesPerPixel(c.target_format);
        u8* p = row + x * bpp;
        for (i32 i = 0; i < bpp; ++i) p[i] = static_cast<u8>(v >> (8 * i));
    }
}

inline u32 ToByte(f32 v)
{
    // v is nominally 0..255; the clamp also keeps the conversion defined.
    v = std::min(255.0f, std::max(0.0f, v));
    return static_cast<u32>(v + 0.5f);
}

// v nominally 0..255, as a fraction of 65535 (v x 257).
inline u32 ToScaled(f32 v)
{
    v = std::min(65535.0f, std::max(0.0f, v * 257.0f));
    return static_cast<u32>(v + 0.5f);
}

// ----- the span kernel, stage by stage ---------------------------------------------------

// Depth stage: whether a pixel at depth z passes against the buffer.
template <bool G>
KVR_RASTER_INLINE bool DepthStage(const DrawContext& c, const u8* zrow, i32 x, f32 z, bool depth_f32)
{
    if (depth_f32) {
        f32 zb;
        std::memcpy(&zb, zrow + x * 4, 4);
        return G ? Compare(c.zfunc, z, zb) : z <= zb;
    }
    u16 zb;
    std::memcpy(&zb, zrow + x * 2, 2);
    const f32 zq = static_cast<f32>(static_cast<u32>(std::min(1.0f, std::max(0.0f, z)) * 65535.0f + 0.5f));
    return Compare(c.zfunc, zq, static_cast<f32>(zb));
}

// The texel footprint, kept for an aligned group of four pixels from the first of them that
// gets to sampling.
struct LodState {
    f32 lod = 0.0f;
    i32 next = 0;
};

// Sample stage: the texel at (u, v); false when the colour key drops the pixel.
template <bool G, u32 F>
KVR_RASTER_INLINE bool SampleStage(const DrawContext& c, const TriangleSetup& t, i32 x, f32 u, f32 v, f32 w, bool mip,
                                   bool key, LodState& ls, u32& texel)
{
    const LevelInfo* la = &c.levels[0];
    const LevelInfo* lb = nullptr;
    u32 frac = 0;
    bool linear = G ? c.mag_linear : (F & kKLinear) != 0;
    if (mip || (G && c.mag_linear != c.min_linear)) {
        // Footprint from the exact derivatives of u = U / W.
        if (x >= ls.next) {
            ls.next = (x & ~3) + 4;
            const f32 dux = (t.fdx[kU] - u * t.fdx[kW]) * w * c.levels[0].width;
            const f32 dvx = (t.fdx[kV] - v * t.fdx[kW]) * w * c.levels[0].height;
            const f32 duy = (t.fdy[kU] - u * t.fdy[kW]) * w * c.levels[0].width;
            const f32 dvy = (t.fdy[kV] - v * t.fdy[kW]) * w * c.levels[0].height;
            const f32 rho2 = std::max(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
            ls.lod = rho2 > 1.0e-20f ? 0.5f * FastLog2(rho2) : -64.0f;
        }
        if (ls.lod > 0.0f) {
            if (G) linear = c.min_linear;
            if (mip) {
                const f32 top = static_cast<f32>(c.level_count - 1);
                i32 level;
                if (!c.mip_linear) {
                    level = static_cast<i32>(std::min(ls.lod + 0.5f, top));
                } else if (ls.lod >= top) {
                    level = c.level_count - 1;
                } else {
                    level = static_cast<i32>(ls.lod);
                    frac = static_cast<u32>((ls.lod - static_cast<f32>(level)) * 256.0f);
                    if (frac) lb = &c.levels[level + 1];
                }
                la = &c.levels[level];
            }
        }
    }
    bool ok = SampleLevel(*la, u, v, linear, key, texel);
    if (ok && lb) {
        u32 t1 = 0;
        ok = SampleLevel(*lb, u, v, linear, key, t1);
        texel = Lerp8888(texel, t1, std::min<u32>(frac, 255));
    }
    return ok;
}

// Combine stage: texture stage 0 (modulate, or the ops and arguments as set), then specular.
template <bool G>
KVR_RASTER_INLINE void CombineStage(const DrawContext& c, bool default_ops, bool add_specular, u32 texel, const f32* a,
                                    f32 w, u32& oa, u32& orr, u32& og, u32& ob)
{
    u32 sr = 0, sg = 0, sb = 0;
    if (add_specular || (G && !default_ops)) {
        sr = ToByte(a[kSR] * w);
        sg = ToByte(a[kSG] * w);
        sb = ToByte(a[kSB] * w);
    }
    if (default_ops) {
        // texel x diffuse / 255 with the diffuse scaled to 0..65535
        orr = (Channel(texel, 16) * ToScaled(a[kR] * w) + 32768) >> 16;
        og = (Channel(texel, 8) * ToScaled(a[kG] * w) + 32768) >> 16;
        ob = (Channel(texel, 0) * ToScaled(a[kB] * w) + 32768) >> 16;
        oa = (Channel(texel, 24) * ToScaled(a[kA] * w) + 32768) >> 16;
    } else {
        const u32 dr = ToByte(a[kR] * w), dg = ToByte(a[kG] * w), db = ToByte(a[kB] * w), da = ToByte(a[kA] * w);
        const u32 diffuse = (da << 24) | (dr << 16) | (dg << 8) | db;
        const u32 specular = (sr << 16) | (sg << 8) | sb;
        const u32 a1 = StageArg(c.colour_arg1, texel, diffuse, specular);
        const u32 a2 = StageArg(c.colour_arg2, texel, diffuse, specular);
        orr = CombineChannel(c.colour_op, Channel(a1, 16), Channel(a2, 16), dr);
        og = CombineChannel(c.colour_op, Channel(a1, 8), Channel(a2, 8), dg);
        ob = CombineChannel(c.colour_op, Channel(a1, 0), Channel(a2, 0), db);
        const u32 b1 = StageArg(c.alpha_arg1, texel, diffuse, specular);
        const u32 b2 = StageArg(c.alpha_arg2, texel, diffuse, specular);
        oa = CombineChannel(c.alpha_op, Channel(b1, 24), Channel(b2, 24), da);
    }
    if (add_specular) {
        orr = std::min<u32>(orr + sr, 255);
        og = std::min<u32>(og + sg, 255);
        ob = std::min<u32>(ob + sb, 255);
    }
}

// Blend stage: the source against the target pixel by the blend pair.
template <i32 TK>
KVR_RASTER_INLINE void BlendStage(const DrawContext& c, const u8* row, i32 x, u32& oa, u32& orr, u32& og, u32& ob)
{
    const u32 d = ReadTarget<TK>(c, row, x);
    const u32 dA = Channel(d, 24), dR = Channel(d, 16), dG = Channel(d, 8), dB = Channel(d, 0);
    switch (c.blend_kind) {
    case kBlendKindAlpha: {
        const u32 ia = 255 - oa;
        orr = Div255(orr * oa + dR * ia);
        og = Div255(og * oa + dG * ia);
        ob = Div255(ob * oa + dB * ia);
        oa = Div255(oa * oa + dA * ia);
        break;
    }
    case kBlendKindAdd:
        orr = std::min<u32>(orr + dR, 255);
        og = std::min<u32>(og + dG, 255);
        ob = std::min<u32>(ob + dB, 255);
        oa = std::min<u32>(oa + dA, 255);
        break;
    case kBlendKindSrcAlphaAdd:
        orr = std::min<u32>(Div255(orr * oa) + dR, 255);
        og = std::min<u32>(Div255(og * oa) + dG, 255);
        ob = std::min<u32>(Div255(ob * oa) + dB, 255);
        oa = std::min<u32>(Div255(oa * oa) + dA, 255);
        break;
    default: {
        const u32 s[4] = {oa, orr, og, ob};
        const u32 dd[4] = {dA, dR, dG, dB};
        u32 o[4];
        for (i32 k = 0; k < 4; ++k) {
            const u32 sf = BlendFactor(c.src_blend, true, s[k], dd[k], oa, dA);
            const u32 df = BlendFactor(c.dst_blend, false, s[k], dd[k], oa, dA);
            o[k] = std::min<u32>(Div255(s[k] * sf) + Div255(dd[k] * df), 255);
        }
        oa = o[0];
        orr = o[1];
        og = o[2];
        ob = o[3];
        break;
    }
    }
}

// Write stage: the pixel, and its depth when depth writes are on.
template <i32 TK>
KVR_RASTER_INLINE void WriteStage(const DrawContext& c, u8* row, u8* zrow, i32 x, f32 z, bool zwrite, bool depth_f32,
                                  u32 oa, u32 orr, u32 og, u32 ob)
{
    WriteTarget<TK>(c, row, x, oa, orr, og, ob);
    if (!zwrite) return;
    if (depth_f32) {
        std::memcpy(zrow + x * 4, &z, 4);
    } else {
        const u16 zq = static_cast<u16>(std::min(1.0f, std::max(0.0f, z)) * 65535.0f + 0.5f);
        std::memcpy(zrow + x * 2, &zq, 2);
    }
}

template <i32 TK, u32 F>
KVR_RASTER_INLINE void ScalarSpan(const DrawContext& c, const TriangleSetup& t, i32 y, i32 x0, i32 x1)
{
    constexpr bool G = (F & kKGeneral) != 0;
    const bool tex = G ? c.tex : (F & kKTex) != 0;
    const bool persp = G ? true : (F & kKPersp) != 0;
    const bool ztest = G ? c.ztest : (F & kKZTest) != 0;
    const bool zwrite = G ? c.zwrite : (F & kKZWrite) != 0;
    const bool blend = G ? c.blend : (F & kKBlend) != 0;
    const bool atest = G ? c.atest : (F & kKATest) != 0;
    const bool key = G ? c.key : (F & kKKey) != 0;
    const bool add_specular = G ? c.add_specular : (F & kKSpecular) != 0;
    const bool mip = G ? c.mip : (F & kKMip) != 0;
    const bool depth_f32 = G ? c.depth_f32 : true;
    const bool default_ops = G ? c.default_ops : true;

    const f64 fy = static_cast<f64>(y);
    const f64 fx = static_cast<f64>(x0);
    f32 a[kAttrCount];
    for (i32 i = 0; i < kAttrCount; ++i) a[i] = static_cast<f32>(t.c[i] + t.dx[i] * fx + t.dy[i] * fy);

    LodState ls;
    ls.next = x0;
    u8* row = c.colour + static_cast<i64>(y) * c.pitch;
    u8* zrow = c.depth ? c.depth + static_cast<i64>(y) * c.depth_pitch : nullptr;

    for (i32 x = x0; x < x1; ++x) {
        // Corners are clamped to 0..1, so inside the triangle z leaves that range by rounding only.
        const f32 z = a[kZ];
        if (!ztest || DepthStage<G>(c, zrow, x, z, depth_f32)) {
            const f32 w = persp ? 1.0f / a[kW] : t.w_const;
            u32 texel = 0xFFFFFFFFu;
            if (!tex || SampleStage<G, F>(c, t, x, a[kU] * w, a[kV] * w, w, mip, key, ls, texel)) {
                u32 oa, orr, og, ob;
                CombineStage<G>(c, default_ops, add_specular, texel, a, w, oa, orr, og, ob);
                const bool shown =
                    !atest || (G ? Compare(c.afunc, static_cast<f32>(oa), static_cast<f32>(c.aref)) : oa >= c.aref);
                if (shown) {
                    if (blend) BlendStage<TK>(c, row, x, oa, orr, og, ob);
                    WriteStage<TK>(c, row, zrow, x, z, zwrite, depth_f32, oa, orr, og, ob);
                }
            }
        }
        a[kZ] += t.fdx[kZ];
        if (persp) a[kW] += t.fdx[kW];
        a[kR] += t.fdx[kR];
        a[kG] += t.fdx[kG];
        a[kB] += t.fdx[kB];
        a[kA] += t.fdx[kA];
        if (tex) {
            a[kU] += t.fdx[kU];
            a[kV] += t.fdx[kV];
        }
        if (add_specular || (G && !default_ops)) {
            a[kSR] += t.fdx[kSR];
            a[kSG] += t.fdx[kSG];
            a[kSB] += t.fdx[kSB];
        }
    }
}

template <i32 TK, u32 F>
void SpanKernel_(const DrawContext& c, const TriangleSetup& t, const Span* spans, i32 count)
{
    for (i32 i = 0; i < count; ++i) ScalarSpan<TK, F>(c, t, spans[i].y, spans[i].x0, spans[i].x1);
}

}  // namespace dx::raster
