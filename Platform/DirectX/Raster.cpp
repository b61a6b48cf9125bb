#include "Raster.h"

#include "RasterPool.h"
#include "RasterSpan.h"

#include "KVR_LineThrough.h"

#include <cfenv>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <functional>
#include <sched.h>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_map>
#include <thread>
#include <utility>

namespace dx::raster {

i32 BytesPerPixel(i32 format)
{
    switch (format) {
    case kIndex8:
    case kRGB332: return 1;
    case kRGB565:
    case kRGB555:
    case kARGB4444:
    case kARGB1555: return 2;
    case kRGB888: return 3;
    case kXRGB8888:
    case kARGB8888: return 4;
    default: return 0;
    }
}

u32 DecodePixel(u32 raw, i32 format, const u32* palette) { return DecodeRaw(raw, format, palette); }

u32 EncodePixel(u32 argb, i32 format)
{
    const u32 a = argb >> 24, r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
    switch (format) {
    case kRGB332: return KVR_PackChannels<kRGB332>(a, r, g, b);
    case kRGB565: return KVR_PackChannels<kRGB565>(a, r, g, b);
    case kRGB555: return KVR_PackChannels<kRGB555>(a, r, g, b);
    case kRGB888: return KVR_PackChannels<kRGB888>(a, r, g, b);
    case kXRGB8888: return KVR_PackChannels<kXRGB8888>(a, r, g, b);
    case kARGB4444: return KVR_PackChannels<kARGB4444>(a, r, g, b);
    case kARGB1555: return KVR_PackChannels<kARGB1555>(a, r, g, b);
    case kARGB8888: return argb;
    default: return 0;
    }
}

// ----- decoded textures --------------------------------------------------------------------

struct DecodedTexture {
    u64 version = 0;
    i32 level_count = 0;
    i32 width[kMaxLevels] = {};
    i32 height[kMaxLevels] = {};
    size_t offset[kMaxLevels] = {};
    bool has_mask = false;
    std::vector<u32> texels;
    std::vector<u8> mask;
};

struct TextureCache {
    std::unordered_map<u64, std::unique_ptr<DecodedTexture>> entries;
    size_t bytes = 0;
    std::unique_ptr<DecodedTexture> scratch;  // textures drawn without a cache id
};

// ----- the queue of deferred draws ---------------------------------------------------------

// What queued triangles of one state read when drawn, captured at their call.
struct QueuedState {
    State key;  // the state without its texture pointer, which the caller may reuse
    const DecodedTexture* texture;
    int round;  // the caller's rounding mode
    DrawContext c;
    SpanKernel persp, affine;
    i32 depth_mode;  // a TileDepth::Mode
    u32 cull;
    bool flat;
};

// A queued clear of colour, depth or both, each area clipped to its buffer (empty when not
// cleared), with the values as stored.
struct QueuedClear {
    Rect colour_area, depth_area;
    u32 raw;
    u8 depth[4];
};

// A queued triangle (three of the queue's vertices and its state) or clear.
struct QueuedItem {
    u32 v[3];
    u32 what;  // the state, or kClearItem | the clear
};
constexpr u32 kClearItem = 0x80000000u;

// A growing array of plain records that, unlike a vector, leaves new room unwritten: the queue's
// vertices and items are written once, by whoever asks for the room.
template <typename T>
class Room {
public:
    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear() { m_size = 0; }
    void resize(size_t n)  // no larger than it has been
    {
        m_size = n;
    }
    // Room for n more at the end.
    T* Grow(size_t n)
    {
        if (m_size + n > m_capacity) {
            const size_t capacity = std::max(m_size + n, 2 * m_capacity);
            std::unique_ptr<T[]> bigger = std::make_unique_for_overwrite<T[]>(capacity);
            if (m_size) std::memcpy(bigger.get(), m_data.get(), m_size * sizeof(T));
            m_data = std::move(bigger);
            m_capacity = capacity;
        }
        T* at = m_data.get() + m_size;
        m_size += n;
        return at;
    }
    T& push_back(const T& v) { return *Grow(1) = v; }

private:
    std::unique_ptr<T[]> m_data;
    size_t m_size = 0, m_capacity = 0;
};

// One flush of a queue: binning tasks, then the busy tiles drawn in parallel. As one loop of the
// pool (the tasks, then a job for every tile, which waits for the binning to end), it also runs
// on the workers alone while the caller fills the next queue.
struct FlushWork {
    DrawQueue* q = nullptr;
    Rasterizer* raster = nullptr;  // counts the pixels
    Target target;
    Depth depth;
    i32 width = 0, height = 0, tiles_x = 0, tile_count = 0, draw_width = 0, draw_height = 0;
    u32 n = 0, task_size = 0;
    i32 tasks = 0;
    std::atomic<i32> binned{0};
    std::atomic<i32> ordered{0};  // 0 binning, 1 being ordered, 2 ready
    std::function<void(i32)> loop;

    void Bin(i32 task);
    void Order();  // the busy tiles, into the queue's tiles
    void DrawTile(i32 job);
    void Step(i32 i);  // task i of the one loop
};

struct DrawQueue {
    Room<Vertex> vertices;
    Room<QueuedItem> items;
    std::vector<QueuedState> states;
    std::vector<QueuedClear> clears;
    // Decoded copies the cache has let go of while queued draws still read them.
    std::vector<std::unique_ptr<DecodedTexture>> retired;
    size_t retired_bytes = 0;
    u32 staged = 0;  // first vertex of the last StageVertices
    // The flush's work: each item's tiles, each binning task's items tile by tile, busy tiles.
    std::vector<TileBox> boxes;
    std::vector<TaskBins> bins;
    std::vector<i32> tiles;
    FlushWork work;

    bool Full() const
    {
        constexpr size_t kMostItems = size_t(1) << 22, kMostVertices = size_t(1) << 22;
        constexpr size_t kMostRetired = size_t(256) << 20;
        return items.size() >= kMostItems || vertices.size() >= kMostVertices || retired_bytes >= kMostRetired;
    }
    void Clear()
    {
        vertices.clear();
        items.clear();
        states.clear();
        clears.clear();
        retired.clear();
        retired_bytes = 0;
    }
};

namespace {

constexpr size_t kCacheBudget = size_t(192) << 20;

size_t BytesOf(const DecodedTexture& d) { return d.texels.size() * 4 + d.mask.size(); }

// Decodes every present level; false when the texture has no usable level.
bool Decode(const Texture& t, DecodedTexture& d)
{
    const i32 bpp = BytesPerPixel(t.format);
    d.level_count = 0;
    d.texels.clear();
    d.mask.clear();
    d.has_mask = t.has_key;
    if (bpp == 0) return false;
    size_t total = 0;
    for (i32 i = 0; i < t.level_count && i < kMaxLevels; ++i) {
        const TextureLevel& l = t.levels[i];
        if (!l.pixels || l.width <= 0 || l.height <= 0 || l.pitch < l.width * bpp) break;
        d.width[i] = l.width;
        d.height[i] = l.height;
        d.offset[i] = total;
        total += static_cast<size_t>(l.width) * static_cast<size_t>(l.height);
        ++d.level_count;
    }
    if (d.level_count == 0) return false;
    d.texels.resize(total);
    if (d.has_mask) d.mask.resize(total);
    for (i32 i = 0; i < d.level_count; ++i) {
        const TextureLevel& l = t.levels[i];
        u32* out = d.texels.data() + d.offset[i];
        u8* m = d.has_mask ? d.mask.data() + d.offset[i] : nullptr;
        for (i32 y = 0; y < l.height; ++y) {
            const u8* row = l.pixels + static_cast<i64>(y) * l.pitch;
            for (i32 x = 0; x < l.width; ++x) {
                const u32 raw = ReadRaw(row, x, bpp);
                *out++ = DecodeRaw(raw, t.format, t.palette);
                if (m) *m++ = raw == t.key ? 1 : 0;
            }
        }
    }
    return true;
}

}  // namespace

const DecodedTexture* Rasterizer::Decoded(const Texture* t)
{
    if (!t) return nullptr;
    if (!m_cache) m_cache = std::make_unique<TextureCache>();
    TextureCache& cache = *m_cache;
    // A copy that queued draws may read is never changed: it goes with the queue, and a new one
    // takes its place.
    auto fresh = [&](std::unique_ptr<DecodedTexture>& d) {
        if (d && HasQueued()) Retire(std::move(d));
        if (!d) d = std::make_unique<DecodedTexture>();
    };
    if (t->cache_id == 0) {
        fresh(cache.scratch);
        return Decode(*t, *cache.scratch) ? cache.scratch.get() : nullptr;
    }
    auto it = cache.entries.find(t->cache_id);
    if (it != cache.entries.end() && it->second->version == t->version)
        return it->second->level_count ? it->second.get() : nullptr;
    if (it != cache.entries.end()) {
        cache.bytes -= BytesOf(*it->second);
    } else if (cache.bytes > kCacheBudget) {
        ForgetTextures();  // over budget: start afresh
        it = cache.entries.end();
    }
    if (it == cache.entries.end()) it = cache.entries.emplace(t->cache_id, nullptr).first;
    fresh(it->second);
    DecodedTexture& d = *it->second;
    Decode(*t, d);
    d.version = t->version;
    cache.bytes += BytesOf(d);
    return d.level_count ? &d : nullptr;
}

void Rasterizer::Retire(std::unique_ptr<DecodedTexture> d)
{
    // Into the queue being filled even when only the one being drawn reads it: that one is done
    // first.
    if (!m_queue) m_queue = std::make_unique<DrawQueue>();
    m_queue->retired_bytes += BytesOf(*d);
    m_queue->retired.push_back(std::move(d));
}

void Rasterizer::ForgetTexture(u64 cache_id)
{
    if (!m_cache) return;
    auto it = m_cache->entries.find(cache_id);
    if (it == m_cache->entries.end()) return;
    m_cache->bytes -= BytesOf(*it->second);
    if (HasQueued()) Retire(std::move(it->second));
    m_cache->entries.erase(it);
}

void Rasterizer::ForgetTextures()
{
    if (!m_cache) return;
    if (HasQueued())
        for (auto& entry : m_cache->entries) Retire(std::move(entry.second));
    m_cache->entries.clear();
    m_cache->bytes = 0;
}

size_t Rasterizer::CachedTextureBytes() const { return m_cache ? m_cache->bytes : 0; }

// ----- kernel table ----------------------------------------------------------------------

namespace {

// The general kernels; the specialised ones are in the kernel rows.
struct KernelTable {
    SpanKernel general[4];
    KernelTable()
    {
        general[kT565] = &SpanKernel_<kT565, kKGeneral>;
        general[kT555] = &SpanKernel_<kT555, kKGeneral>;
        general[kT8888] = &SpanKernel_<kT8888, kKGeneral>;
        general[kTAny] = &SpanKernel_<kTAny, kKGeneral>;
    }
};

const KernelTable& Kernels()
{
    static const KernelTable table;
    return table;
}

i32 TargetKindOf(i32 format)
{
    switch (format) {
    case kRGB565: return kT565;
    case kRGB555: return kT555;
    case kXRGB8888:
    case kARGB8888: return kT8888;
    default: return kTAny;
    }
}

// The vector kernels wrap texel coordinates with masks and know the common blend pairs only.
bool VectorKernelFits(const DrawContext& c)
{
    if (c.blend && c.blend_kind == kBlendKindGeneric) return false;
    if (!c.tex) return true;
    for (i32 i = 0; i < c.level_count; ++i)
        if (!c.levels[i].pow2) return false;
    const LevelInfo& last = c.levels[c.level_count - 1];
    return last.texels - c.levels[0].texels + static_cast<i64>(last.width) * last.height < (i64(1) << 31);
}

SpanKernel ChooseKernel(const DrawContext& c, bool persp, bool general_only, i32 simd)
{
    const i32 tk = TargetKindOf(c.target_format);
    const KernelTable& table = Kernels();
    const bool general = general_only || tk == kTAny || !c.default_ops || (c.ztest && c.zfunc != kCmpLessEqual) ||
        ((c.ztest || c.zwrite) && !c.depth_f32) || (c.atest && c.afunc != kCmpGreaterEqual) ||
        (c.tex && c.mag_linear != c.min_linear);
    if (general) return table.general[tk];
    u32 bits = 0;
    if (c.tex) bits |= kKTex;
    if (persp) bits |= kKPersp;
    if (c.ztest) bits |= kKZTest;
    if (c.zwrite) bits |= kKZWrite;
    if (c.blend) bits |= kKBlend;
    if (c.atest) bits |= kKATest;
    if (c.key) bits |= kKKey;
    if (c.add_specular) bits |= kKSpecular;
    if (c.tex && c.mag_linear) bits |= kKLinear;
    if (c.mip) bits |= kKMip;
    if (simd != kSimdScalar && VectorKernelFits(c))
        if (const KernelRow* row = FindKernelRow(simd, tk))
            if (const SpanKernel k = FindKernel(*row, bits)) return k;
    if (const SpanKernel k = FindKernel(*FindKernelRow(kSimdScalar, tk), bits)) return k;
    return table.general[tk];
}

bool IsStageArg(u32 arg, u32 want) { return (arg & 0xF) == want && (arg & ~0xFu) == 0; }

bool IsModulateTextureDiffuse(u32 op, u32 a1, u32 a2)
{
    if (op != kOpModulate) return false;
    return (IsStageArg(a1, kArgTexture) && (IsStageArg(a2, kArgDiffuse) || IsStageArg(a2, kArgCurrent))) ||
        (IsStageArg(a2, kArgTexture) && (IsStageArg(a1, kArgDiffuse) || IsStageArg(a1, kArgCurrent)));
}

void BuildContext(const State& s, const DecodedTexture* texture, const Target& target, const Depth* depth,
                  Rasterizer* owner, DrawContext& c)
{
    std::memset(&c, 0, sizeof(c));
    c.owner = owner;
    c.colour = target.pixels;
    c.pitch = target.pitch;
    c.target_format = target.format;
    c.alpha_write_mask = target.format == kARGB8888 ? 0xFF000000u : 0u;
    if (depth) {
        c.depth = depth->pixels;
        c.depth_pitch = depth->pitch;
        c.depth_bits = depth->bits;
        c.depth_f32 = depth->bits == 32;
    }
    const bool has_depth = depth != nullptr && depth->pixels != nullptr;
    c.zfunc = s.z_func;
    c.ztest = has_depth && s.z_enable != 0 && s.z_func != kCmpAlways;
    c.zwrite = has_depth && s.z_enable != 0 && s.z_write != 0;

    // Texture levels, decoded.
    if (texture && s.colour_op != kOpDisable) {
        const i32 n = texture->level_count;
        for (i32 i = 0; i < n; ++i) {
            LevelInfo& li = c.levels[i];
            const i32 w = texture->width[i], h = texture->height[i];
            li.texels = texture->texels.data() + texture->offset[i];
            li.mask = texture->has_mask ? texture->mask.data() + texture->offset[i] : nullptr;
            li.width = w;
            li.height = h;
            li.pow2 = (w & (w - 1)) == 0 && (h & (h - 1)) == 0;
            li.wmask = static_cast<u32>(w - 1);
            li.hmask = static_cast<u32>(h - 1);
            li.fw = static_cast<f32>(w) * 256.0f;
            li.fh = static_cast<f32>(h) * 256.0f;
        }
        c.tex = true;
        c.level_count = n;
        c.key = s.colour_key != 0 && texture->has_mask;
        const i32 f = s.texture->format;
        c.tex_has_alpha = f == kARGB4444 || f == kARGB1555 || f == kARGB8888;
    }
    c.mag_linear = s.mag_filter >= kFilterLinear;
    c.min_linear = s.min_filter >= kFilterLinear;
    c.mip = c.tex && c.level_count > 1 && s.mip_filter >= kMipPoint;
    c.mip_linear = s.mip_filter == kMipLinear;
    c.colour_op = s.colour_op;
    c.colour_arg1 = s.colour_arg1;
    c.colour_arg2 = s.colour_arg2;
    c.alpha_op = s.alpha_op;
    c.alpha_arg1 = s.alpha_arg1;
    c.alpha_arg2 = s.alpha_arg2;
    c.add_specular = s.specular != 0;
    c.atest = s.alpha_test != 0 && s.alpha_func != kCmpAlways;
    c.afunc = s.alpha_func;
    c.aref = s.alpha_ref & 0xFF;

    u32 src = s.src_blend, dst = s.dst_blend;
    if (src == kBlendBothSrcAlpha) {
        src = kBlendSrcAlpha;
        dst = kBlendInvSrcAlpha;
    } else if (src == kBlendBothInvSrcAlpha) {
        src = kBlendInvSrcAlpha;
        dst = kBlendSrcAlpha;
    }
    if (src < kBlendZero || src > kBlendBothInvSrcAlpha) src = kBlendOne;
    if (dst < kBlendZero || dst > kBlendBothInvSrcAlpha) dst = kBlendZero;
    c.src_blend = src;
    c.dst_blend = dst;
    c.blend = s.alpha_blend != 0 && !(src == kBlendOne && dst == kBlendZero);
    if (src == kBlendSrcAlpha && dst == kBlendInvSrcAlpha)
        c.blend_kind = kBlendKindAlpha;
    else if (src == kBlendOne && dst == kBlendOne)
        c.blend_kind = kBlendKindAdd;
    else if (src == kBlendSrcAlpha && dst == kBlendOne)
        c.blend_kind = kBlendKindSrcAlphaAdd;
    else
        c.blend_kind = kBlendKindGeneric;

    // The stage's alpha matters only where something reads it: the alpha test, a blend factor of
    // the source alpha, or a target that keeps alpha. (Direct3D's default alpha operation,
    // SELECTARG1, would otherwise leave every draw to the general kernel.)
    auto reads_source_alpha = [](u32 f) {
        return f == kBlendSrcAlpha || f == kBlendInvSrcAlpha || f == kBlendSrcAlphaSat;
    };
    const bool alpha_read = c.atest || (c.blend && (reads_source_alpha(src) || reads_source_alpha(dst))) ||
        target.format == kARGB8888 || target.format == kARGB4444 || target.format == kARGB1555;
    if (s.colour_op == kOpDisable) {
        c.default_ops = true;  // no texturing: the diffuse colour as it is
    } else {
        c.default_ops = IsModulateTextureDiffuse(s.colour_op, s.colour_arg1, s.colour_arg2) &&
            (!alpha_read || IsModulateTextureDiffuse(s.alpha_op, s.alpha_arg1, s.alpha_arg2));
    }
}

// ----- triangle set-up and coverage --------------------------------------------------------

constexpr i32 kSubBits = 8;
// Corners and line ends within this of the origin are snapped and walked as they come; a
// triangle or line reaching farther is worked through the lines it lies on, so that what is
// drawn follows the true shape however far off its ends are.
constexpr f64 kCoordLimit = 32000.0;
constexpr i32 kTileWidth = 64;  // a multiple of every vector width
constexpr i32 kTileHeight = 32;
constexpr u32 kBinFrom = 8;     // fewer triangles than this are drawn without binning
constexpr u64 kSkipFrom = 256;  // box pixels from which a triangle is tested against its tiles' depths
constexpr i32 kSpanBatch = 64;  // spans handed to a kernel at once, at most

inline void CpuPause()
{
#if defined(__SSE2__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

i64 FloorDiv(i64 n, i64 d)
{  // d > 0
    i64 q = n / d;
    if ((n % d) != 0 && n < 0) --q;
    return q;
}

// To the nearest 256th, for |v| <= 4 kCoordLimit.
i64 Snap(f64 v)
{
    // The floor by truncation, which is exact for values this small and needs no library call.
    const f64 s = v * (1 << kSubBits) + 0.5;
    const i64 t = static_cast<i64>(s);
    return t - (static_cast<f64>(t) > s ? 1 : 0);
}

bool Near(f32 x, f32 y) { return std::fabs(x) <= kCoordLimit && std::fabs(y) <= kCoordLimit; }
bool Near(const Vertex& v) { return Near(v.x, v.y); }

// Twice the signed area of a triangle with a corner far off, positive for clockwise on screen:
// worked from the corner nearest the origin, so that two far corners do not cancel each other.
f64 FarArea2(const Vertex* const* v)
{
    auto size = [](const Vertex* p) {
        return std::max(std::fabs(static_cast<f64>(p->x)), std::fabs(static_cast<f64>(p->y)));
    };
    i32 r = 0;
    for (i32 i = 1; i < 3; ++i)
        if (size(v[i]) < size(v[r])) r = i;
    const Vertex &o = *v[r], &a = *v[(r + 1) % 3], &b = *v[(r + 2) % 3];
    const f64 ax = static_cast<f64>(a.x) - o.x, ay = static_cast<f64>(a.y) - o.y;
    const f64 bx = static_cast<f64>(b.x) - o.x, by = static_cast<f64>(b.y) - o.y;
    return ax * by - ay * bx;
}

bool VertexUsable(const Vertex& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.rhw) && v.rhw > 0.0f &&
        std::isfinite(v.u) && std::isfinite(v.v);
}

void VertexAttributes(const Vertex& v, u32 diffuse, u32 specular, f64 out[kAttrCount])
{
    const f64 w = v.rhw;
    out[kZ] = std::min(1.0f, std::max(0.0f, v.z));  // depth is kept to 0..1 at the corners
    out[kW] = w;
    out[kU] = v.u * w;
    out[kV] = v.v * w;
    out[kA] = static_cast<f64>(diffuse >> 24) * w;
    out[kR] = static_cast<f64>((diffuse >> 16) & 255) * w;
    out[kG] = static_cast<f64>((diffuse >> 8) & 255) * w;
    out[kB] = static_cast<f64>(diffuse & 255) * w;
    out[kSR] = static_cast<f64>((specular >> 16) & 255) * w;
    out[kSG] = static_cast<f64>((specular >> 8) & 255) * w;
    out[kSB] = static_cast<f64>(specular & 255) * w;
}

// Twice the signed area in 24.8 units: positive for clockwise on screen (y down).
// (Only its sign, for a triangle with a corner far off.)
i64 SnappedArea2(const Vertex& a, const Vertex& b, const Vertex& c)
{
    if (!Near(a) || !Near(b) || !Near(c)) {
        const Vertex* v[3] = {&a, &b, &c};
        const f64 area = FarArea2(v);
        return area > 0 ? 1 : area < 0 ? -1 : 0;
    }
    const i64 ax = Snap(a.x), ay = Snap(a.y);
    return (Snap(b.x) - ax) * (Snap(c.y) - ay) - (Snap(b.y) - ay) * (Snap(c.x) - ax);
}

bool Culled(u32 cull, i64 area2) { return (cull == kCullCW && area2 > 0) || (cull == kCullCCW && area2 < 0); }

// A triangle's corners snapped to 24.8 fixed point and wound clockwise, with the rows and columns
// of its box inside the area drawn.
struct SnappedTriangle {
    const Vertex* v[3];
    i64 X[3], Y[3];  // of the corners near the origin
    i32 row_min, row_max, col_min, col_max;
    bool far;  // a corner is far off
};

// The box of a triangle with a corner far off: its near corners snapped as they are for the
// triangles that share their edges, the far ones as they are.
void FarBox(SnappedTriangle& s, i32 width, i32 height)
{
    f64 min_x = HUGE_VAL, max_x = -HUGE_VAL, min_y = HUGE_VAL, max_y = -HUGE_VAL;
    constexpr f64 sub = 1 << kSubBits;
    for (i32 i = 0; i < 3; ++i) {
        const Vertex& p = *s.v[i];
        const bool near = Near(p);
        const f64 x = near ? static_cast<f64>(Snap(p.x)) / sub : p.x;
        const f64 y = near ? static_cast<f64>(Snap(p.y)) / sub : p.y;
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    auto in = [](f64 v, i32 lo, i32 hi) { return static_cast<i32>(std::min<f64>(hi, std::max<f64>(lo, v))); };
    s.row_min = in(std::ceil(min_y), 0, height);
    s.row_max = in(std::floor(max_y), -1, height - 1);
    s.col_min = in(std::ceil(min_x), 0, width);
    s.col_max = in(std::floor(max_x), -1, width - 1);
}

// False when the triangle draws nothing: a corner unusable, no area, culled or off the area.
KVR_RASTER_INLINE bool SnapTriangle(const Vertex& p0, const Vertex& p1, const Vertex& p2, u32 cull, i32 width,
                                    i32 height, SnappedTriangle& s)
{
    if (!VertexUsable(p0) || !VertexUsable(p1) || !VertexUsable(p2)) return false;
    const Vertex** v = s.v;
    i64* X = s.X;
    i64* Y = s.Y;
    v[0] = &p0;
    v[1] = &p1;
    v[2] = &p2;
    s.far = !Near(p0) || !Near(p1) || !Near(p2);
    if (s.far) {
        const f64 area = FarArea2(v);
        if (area == 0 || Culled(cull, area > 0 ? 1 : -1)) return false;
        if (area < 0) std::swap(v[1], v[2]);
        for (i32 i = 0; i < 3; ++i) {
            const bool near = Near(*v[i]);
            X[i] = near ? Snap(v[i]->x) : 0;
            Y[i] = near ? Snap(v[i]->y) : 0;
        }
        FarBox(s, width, height);
        return s.row_min <= s.row_max && s.col_min <= s.col_max;
    }
    for (i32 i = 0; i < 3; ++i) {
        X[i] = Snap(v[i]->x);
        Y[i] = Snap(v[i]->y);
    }
    const i64 area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area == 0 || Culled(cull, area)) return false;
    if (area < 0) {
        std::swap(v[1], v[2]);
        std::swap(X[1], X[2]);
        std::swap(Y[1], Y[2]);
    }
    const i64 sub = 1 << kSubBits;
    const i64 min_x = std::min({X[0], X[1], X[2]}), max_x = std::max({X[0], X[1], X[2]});
    const i64 min_y = std::min({Y[0], Y[1], Y[2]}), max_y = std::max({Y[0], Y[1], Y[2]});
    s.row_min = static_cast<i32>(std::max<i64>(FloorDiv(min_y + sub - 1, sub), 0));
    s.row_max = static_cast<i32>(std::min<i64>(FloorDiv(max_y, sub), height - 1));
    s.col_min = static_cast<i32>(std::max<i64>(FloorDiv(min_x + sub - 1, sub), 0));
    s.col_max = static_cast<i32>(std::min<i64>(FloorDiv(max_x, sub), width - 1));
    return s.row_min <= s.row_max && s.col_min <= s.col_max;
}

// The edge from (xi, yi) to (xj, yj), snapped, of a triangle wound clockwise.
KVR_RASTER_INLINE void MakeEdge(TriangleSetup::Edge& ed, i64 xi, i64 yi, i64 xj, i64 yj)
{
    const i64 sub = 1 << kSubBits;
    const i64 dx = xj - xi, dy = yj - yi;
    const bool top_left = dy < 0 || (dy == 0 && dx > 0);
    const i64 bias = top_left ? 0 : 1;
    const i64 k0 = dy * xi - dx * yi;  // edge value at row 0 is -dy * px + dx * (Y << 8) + k0
    if (dy == 0) {
        ed.kind = kEdgeHorizontal;
        ed.a = 1;
        ed.n0 = k0 - bias;
        ed.step = dx * sub;
    } else if (dy < 0) {
        ed.kind = kEdgeLowerX;
        ed.a = -dy * sub;
        ed.n0 = bias - k0 + ed.a - 1;
        ed.step = -dx * sub;
    } else {
        ed.kind = kEdgeUpperX;
        ed.a = dy * sub;
        ed.n0 = k0 - bias;
        ed.step = dx * sub;
    }
    ed.sq = ed.kind == kEdgeHorizontal ? 0 : FloorDiv(ed.step, ed.a);
    ed.sr = ed.step - ed.sq * ed.a;
}

// The edge from corner p to corner q of a clockwise triangle with a corner far off, as two
// points of its line kCoordLimit along its longer axis either side of the origin, snapped as
// corners are. It is worked from the two corners in one order whichever way the edge runs, so
// two triangles sharing it divide its pixels as at a near edge. False when the line passes
// nowhere near the target; all then tells whether the whole target is inside the edge.
bool FarEdgePoints(const Vertex& p, const Vertex& q, i32 width, i32 height, i64 out[4], bool& all)
{
    const bool swapped = q.x < p.x || (q.x == p.x && q.y < p.y);
    const Vertex& a = swapped ? q : p;
    const Vertex& b = swapped ? p : q;
    const KVR_LineThrough line(a.x, a.y, b.x, b.y);
    f64 x0, y0, x1, y1;  // from a's side to b's
    if (std::fabs(line.dx) >= std::fabs(line.dy)) {
        x1 = line.dx > 0 ? kCoordLimit : -kCoordLimit;
        x0 = -x1;
        y0 = line.YAt(x0);
        y1 = line.YAt(x1);
    } else {
        y1 = line.dy > 0 ? kCoordLimit : -kCoordLimit;
        y0 = -y1;
        x0 = line.XAt(y0);
        x1 = line.XAt(y1);
    }
    if (std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)}) > 4 * kCoordLimit) {
        // More than 2 kCoordLimit off all along that stretch: the target is on one side. The
        // inside of a clockwise triangle's edge is where the cross product is positive.
        const f64 cross = line.Cross(0.5 * width, 0.5 * height);
        all = swapped ? cross < 0 : cross > 0;
        return false;
    }
    if (swapped) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    out[0] = Snap(x0);
    out[1] = Snap(y0);
    out[2] = Snap(x1);
    out[3] = Snap(y1);
    // A slope below the snapping's reach may come out the wrong way up: such an edge is level.
    const i64 rise = out[3] - out[1];
    if (rise != 0 && (q.y == p.y || (rise > 0) != (q.y > p.y))) out[3] = out[1];
    return true;
}

// The edges of a triangle with a corner far off: those between near corners as they are, the
// others through two points of their lines near the target. A level edge becomes a bound on the
// rows, and it, or an edge with the whole target inside it, is then left as one that stops no
// column, on the left while none is there, so that the rows are walked as a near triangle's.
bool SetupFarEdges(const SnappedTriangle& s, i32 width, i32 height, TriangleSetup& t)
{
    constexpr i64 kOpen = i64{1} << 40;  // beyond every column
    const i64 sub = 1 << kSubBits;
    bool open[3] = {};
    i32 lowers = 0;
    for (i32 e = 0; e < 3; ++e) {
        const i32 i = e, j = (e + 1) % 3;
        i64 P[4] = {s.X[i], s.Y[i], s.X[j], s.Y[j]};
        if (!Near(*s.v[i]) || !Near(*s.v[j])) {
            bool all = false;
            if (!FarEdgePoints(*s.v[i], *s.v[j], width, height, P, all)) {
                if (!all) return false;
                open[e] = true;
                continue;
            }
        }
        TriangleSetup::Edge& ed = t.edge[e];
        MakeEdge(ed, P[0], P[1], P[2], P[3]);
        if (ed.kind == kEdgeHorizontal) {
            // Inside from the row the numerator stops being negative (left to right), or up to
            // the last row where it is not (right to left).
            if (P[2] > P[0])
                t.row_min = static_cast<i32>(std::max<i64>(t.row_min, FloorDiv(P[1] + sub - 1, sub)));
            else
                t.row_max = static_cast<i32>(std::min<i64>(t.row_max, FloorDiv(P[1] - 1, sub)));
            open[e] = true;
            continue;
        }
        lowers += ed.kind == kEdgeLowerX ? 1 : 0;
    }
    for (i32 e = 0; e < 3; ++e) {
        if (!open[e]) continue;
        const bool lower = lowers++ == 0;
        t.edge[e] = TriangleSetup::Edge{1, lower ? -kOpen : kOpen, 0, 0, 0, lower ? kEdgeLowerX : kEdgeUpperX};
    }
    return t.row_min <= t.row_max;
}

bool SetupTriangle(const Vertex& p0, const Vertex& p1, const Vertex& p2, u32 cull, bool flat, i32 width, i32 height,
                   TriangleSetup& t)
{
    t.valid = false;
    SnappedTriangle s;
    if (!SnapTriangle(p0, p1, p2, cull, width, height, s)) return false;
    const Vertex* const* v = s.v;
    const i64* X = s.X;
    const i64* Y = s.Y;
    const i64 sub = 1 << kSubBits;
    t.row_min = s.row_min;
    t.row_max = s.row_max;
    t.col_min = s.col_min;
    t.col_max = s.col_max;

    if (s.far) {
        if (!SetupFarEdges(s, width, height, t)) return false;
    } else {
        for (i32 e = 0; e < 3; ++e) {
            const i32 i = e, j = (e + 1) % 3;
            MakeEdge(t.edge[e], X[i], Y[i], X[j], Y[j]);
        }
    }

    // Attribute planes from the snapped positions; with a corner far off, from the true ones,
    // worked from the corner nearest the origin so that the far ones do not swamp the planes.
    const u32 flat_diffuse = p0.diffuse, flat_specular = p0.specular;
    f64 a[3][kAttrCount];
    for (i32 i = 0; i < 3; ++i)
        VertexAttributes(*v[i], flat ? flat_diffuse : v[i]->diffuse, flat ? flat_specular : v[i]->specular, a[i]);
    i32 r = 0;
    f64 x0, y0, e1x, e1y, e2x, e2y;
    if (!s.far) {
        x0 = static_cast<f64>(X[0]) / sub, y0 = static_cast<f64>(Y[0]) / sub;
        e1x = static_cast<f64>(X[1] - X[0]) / sub, e1y = static_cast<f64>(Y[1] - Y[0]) / sub;
        e2x = static_cast<f64>(X[2] - X[0]) / sub, e2y = static_cast<f64>(Y[2] - Y[0]) / sub;
    } else {
        auto size = [&](i32 i) {
            return std::max(std::fabs(static_cast<f64>(v[i]->x)), std::fabs(static_cast<f64>(v[i]->y)));
        };
        for (i32 i = 1; i < 3; ++i)
            if (size(i) < size(r)) r = i;
        const Vertex &o = *v[r], &b = *v[(r + 1) % 3], &c = *v[(r + 2) % 3];
        x0 = o.x, y0 = o.y;
        e1x = static_cast<f64>(b.x) - o.x, e1y = static_cast<f64>(b.y) - o.y;
        e2x = static_cast<f64>(c.x) - o.x, e2y = static_cast<f64>(c.y) - o.y;
    }
    const f64* a0 = a[r];
    const f64* a1 = a[(r + 1) % 3];
    const f64* a2 = a[(r + 2) % 3];
    const f64 inv = 1.0 / (e1x * e2y - e1y * e2x);
    for (i32 k = 0; k < kAttrCount; ++k) {
        const f64 d1 = a1[k] - a0[k], d2 = a2[k] - a0[k];
        const f64 gx = (d1 * e2y - d2 * e1y) * inv;
        const f64 gy = (d2 * e1x - d1 * e2x) * inv;
        t.dx[k] = gx;
        t.dy[k] = gy;
        t.c[k] = a0[k] - gx * x0 - gy * y0;
        t.fdx[k] = static_cast<f32>(gx);
        t.fdy[k] = static_cast<f32>(gy);
    }
    t.perspective = !(v[0]->rhw == v[1]->rhw && v[0]->rhw == v[2]->rhw);
    t.w_const = 1.0f / v[0]->rhw;
    t.valid = true;
    return true;
}

// A part of the target: columns and rows, inclusive.
struct Area {
    i32 col0, col1, row0, row1;
};

// Asks for a tile's pixels and depths ahead of its triangles: the spans of small triangles
// are too short for the hardware to see the pattern, and each waits on its rows otherwise.
void PrefetchArea(const DrawContext& c, const Area& area)
{
    const i64 bpp = BytesPerPixel(c.target_format), zbpp = c.depth_bits / 8;
    const i64 first = area.col0 * bpp, last = area.col1 * bpp + bpp - 1;
    const i64 zfirst = area.col0 * zbpp, zlast = area.col1 * zbpp + zbpp - 1;
    const bool depth = c.depth && (c.ztest || c.zwrite);
    const u8* row = c.colour + static_cast<i64>(area.row0) * c.pitch;
    const u8* zrow = depth ? c.depth + static_cast<i64>(area.row0) * c.depth_pitch : nullptr;
    // Rows of two lines at most (a small triangle's) need only their first and last bytes asked for.
    const bool short_rows = last - first < 64 && (!depth || zlast - zfirst < 64);
    auto ask = [short_rows](const u8* at, i64 from, i64 to) __attribute__((always_inline))
    {
        if (!short_rows)
            for (i64 b = from; b < to; b += 64) __builtin_prefetch(at + b, 1, 3);
        __builtin_prefetch(at + from, 1, 3);
        __builtin_prefetch(at + to, 1, 3);
    };
    for (i32 y = area.row0; y <= area.row1; ++y, row += c.pitch) {
        ask(row, first, last);
        if (!depth) continue;
        ask(zrow, zfirst, zlast);
        zrow += c.depth_pitch;
    }
}

// The nearest and farthest depths stored in each band of rows of a tile, so a triangle wholly
// behind (or, for the greater-than tests, wholly in front of) everything there is skipped without
// its spans. The bounds stay sound while draws of one test write: a passing write moves a depth
// only towards the side the test keeps. Depths that compare false against everything (NaN) are
// left out.
struct TileDepth {
    enum Mode {
        kNone,
        kNever,
        kFarther,
        kNearer,
        kOutside
    };
    // Bands narrow enough that a near triangle over part of a tile hides what lies behind it there.
    static constexpr i32 kBandRows = 8;
    static constexpr i32 kBands = kTileHeight / kBandRows;
    static constexpr u32 kAllBands = (1u << kBands) - 1;
    f32 lo[kBands] = {}, hi[kBands] = {};  // stored depths as 0..1 fractions, widened by a 16-bit step

    static Mode ModeOf(const DrawContext& c)
    {
        if (!c.ztest || !c.depth) return kNone;
        switch (c.zfunc) {
        case kCmpNever: return kNever;
        case kCmpLess:
        case kCmpLessEqual: return kFarther;
        case kCmpGreater:
        case kCmpGreaterEqual: return kNearer;
        case kCmpEqual: return kOutside;
        default: return kNone;
        }
    }

    // The tests whose skips stay sound after a write under mode's test.
    static u32 KeptBy(Mode mode)
    {
        switch (mode) {
        case kFarther:
        case kNearer: return 1u << mode;
        case kNever:
        case kOutside: return ~0u;  // nothing written, or the depth already stored
        default: return 0;
        }
    }

    void Scan(const DrawContext& c, const Area& a)
    {
        for (i32 b = 0; b < kBands; ++b) {
            const i32 r0 = a.row0 + b * kBandRows, r1 = std::min(a.row1, r0 + kBandRows - 1);
            if (r0 > r1) break;
            if (c.depth_f32)
                ScanF32(c, a.col0, a.col1, r0, r1, lo[b], hi[b]);
            else
                ScanU16(c, a.col0, a.col1, r0, r1, lo[b], hi[b]);
        }
    }

    static void ScanF32(const DrawContext& c, i32 c0, i32 c1, i32 r0, i32 r1, f32& lo, f32& hi)
    {
        f32 mn = 3.0e38f, mx = -3.0e38f;
#if defined(__SSE2__)
        // min/max take the second operand when either is NaN, so NaNs drop out as below.
        __m128 vmn = _mm_set1_ps(mn), vmx = _mm_set1_ps(mx);
#endif
        for (i32 y = r0; y <= r1; ++y) {
            const u8* row = c.depth + static_cast<i64>(y) * c.depth_pitch;
            i32 x = c0;
#if defined(__SSE2__)
            for (; x + 3 <= c1; x += 4) {
                const __m128 v = _mm_loadu_ps(reinterpret_cast<const f32*>(row + x * 4));
                vmn = _mm_min_ps(v, vmn);
                vmx = _mm_max_ps(v, vmx);
            }
#endif
            for (; x <= c1; ++x) {
                f32 v;
                std::memcpy(&v, row + x * 4, 4);
                mn = v < mn ? v : mn;
                mx = v > mx ? v : mx;
            }
        }
#if defined(__SSE2__)
        alignas(16) f32 lanes_mn[4], lanes_mx[4];
        _mm_store_ps(lanes_mn, vmn);
        _mm_store_ps(lanes_mx, vmx);
        for (i32 i = 0; i < 4; ++i) {
            mn = std::min(mn, lanes_mn[i]);
            mx = std::max(mx, lanes_mx[i]);
        }
#endif
        lo = mn;
        hi = mx;
    }

    static void ScanU16(const DrawContext& c, i32 c0, i32 c1, i32 r0, i32 r1, f32& lo, f32& hi)
    {
        u32 mn = 65535, mx = 0;
        for (i32 y = r0; y <= r1; ++y) {
            const u8* row = c.depth + static_cast<i64>(y) * c.depth_pitch;
            for (i32 x = c0; x <= c1; ++x) {
                u16 q;
                std::memcpy(&q, row + x * 2, 2);
                const u32 v = q;
                mn = std::min(mn, v);
                mx = std::max(mx, v);
            }
        }
        // A 16-bit test compares the depth rounded to the buffer's steps.
        lo = (static_cast<f32>(mn) - 1.0f) / 65535.0f;
        hi = (static_cast<f32>(mx) + 1.0f) / 65535.0f;
    }

    // The bands of a (bit b for rows a.row0 + 8b on) in which no pixel of t can pass; bands t
    // does not reach count as hidden. The pixels step their depth in f32 along spans no wider
    // than a tile, so the plane's range is widened well past that rounding.
    u32 HiddenBands(const DrawContext& c, Mode mode, const TriangleSetup& t, const Area& a) const
    {
        if (mode == kNone) return 0;
        if (mode == kNever) return kAllBands;
        const i32 c0 = std::max(t.col_min, a.col0), c1 = std::min(t.col_max, a.col1);
        if (c0 > c1) return kAllBands;
        const f64 dx = t.dx[kZ], dy = t.dy[kZ];
        const f64 zx_min = std::min(dx * c0, dx * c1), zx_max = std::max(dx * c0, dx * c1);
        const f64 margin = 1e-4 * (1.0 + std::fabs(dx) + std::fabs(dy));
        u32 hidden = 0;
        for (i32 b = 0; b < kBands; ++b) {
            const i32 r0 = std::max(t.row_min, a.row0 + b * kBandRows);
            const i32 r1 = std::min({t.row_max, a.row1, a.row0 + b * kBandRows + kBandRows - 1});
            if (r0 > r1) {
                hidden |= 1u << b;
                continue;
            }
            f64 nearest = t.c[kZ] + zx_min + std::min(dy * r0, dy * r1) - margin;
            f64 farthest = t.c[kZ] + zx_max + std::max(dy * r0, dy * r1) + margin;
            if (!c.depth_f32) {  // the test clamps to 0..1 first
                nearest = std::min(1.0, std::max(0.0, nearest));
                farthest = std::min(1.0, std::max(0.0, farthest));
            }
            const bool behind = nearest > static_cast<f64>(hi[b]), before = farthest < static_cast<f64>(lo[b]);
            const bool skip = mode == kFarther ? behind : mode == kNearer ? before : behind || before;
            if (skip) hidden |= 1u << b;
        }
        return hidden;
    }
};

// An edge walked down the rows: the quotient and remainder of its numerator by a, and their
// steps per row (a horizontal edge keeps its numerator in q and steps it by sq).
struct EdgeWalk {
    i64 q, r, sq, sr, a;
    KVR_RASTER_INLINE void Step()
    {
        // The carry without a branch: it goes either way from row to row.
        r += sr;
        const i64 carry = r >= a ? 1 : 0;
        r -= a & -carry;
        q += sq + carry;
    }
};

// The rows of a triangle with NL edges bounding it on the left, NU on the right and, when H, a
// horizontal one: with the kinds known, every edge's state stays in registers.
template <i32 NL, i32 NU, bool H>
u64 WalkRows(const DrawContext& c, const TriangleSetup& t, SpanKernel kernel, const EdgeWalk* walks, i32 row_min,
             i32 row_max, i64 col_min, i64 col_max)
{
    EdgeWalk lower[NL], upper[NU], horizontal = {};
    for (i32 i = 0; i < NL; ++i) lower[i] = walks[i];
    for (i32 i = 0; i < NU; ++i) upper[i] = walks[NL + i];
    if (H) horizontal = walks[NL + NU];
    const bool split = col_min / kTileWidth != col_max / kTileWidth;
    Span spans[kSpanBatch];
    u64 pixels = 0;
    i32 y = row_min, span_y = 0, x = 0, end = 0;  // columns [x, end) of row span_y are still to go
    for (;;) {
        // No call inside this loop, so the edges stay in registers across the rows.
        i32 count = 0;
        while (count < kSpanBatch) {
            if (x == end) {
                if (y > row_max) break;
                i64 lo = col_min, hi = col_max;
#pragma GCC unroll 2
                for (i32 i = 0; i < NL; ++i) {
                    lo = std::max(lo, lower[i].q);
                    lower[i].Step();
                }
#pragma GCC unroll 2
                for (i32 i = 0; i < NU; ++i) {
                    hi = std::min(hi, upper[i].q);
                    upper[i].Step();
                }
                bool inside = true;
                if (H) {
                    inside = horizontal.q >= 0;
                    horizontal.q += horizontal.sq;
                }
                const i32 row = y++;
                if (!inside || lo > hi) continue;
                pixels += static_cast<u64>(hi - lo + 1);
                span_y = row;
                x = static_cast<i32>(lo);
                end = static_cast<i32>(hi) + 1;
            }
            const i32 stop = split ? std::min(end, (x / kTileWidth + 1) * kTileWidth) : end;
            spans[count++] = Span{span_y, x, stop};
            x = stop;
        }
        if (count) kernel(c, t, spans, count);
        if (count < kSpanBatch) return pixels;
    }
}

// Draws the part of t inside area. Spans break at the tile columns wherever the area crosses
// them: a span steps its attributes from its first pixel, so a longer one would round them
// otherwise than the same triangle drawn tile by tile.
u64 RasterTriangle(const DrawContext& c, const TriangleSetup& t, SpanKernel kernel, const Area& area)
{
    const i32 row_min = std::max(t.row_min, area.row0), row_max = std::min(t.row_max, area.row1);
    const i64 col_min = std::max(t.col_min, area.col0), col_max = std::min(t.col_max, area.col1);
    if (row_min > row_max || col_min > col_max) return 0;
    // The edges at the first row, left ones first, then right ones, then a horizontal one. The
    // numerators sum to zero over the edges and not all are horizontal, so there are one left and
    // two right, two left and one right, or one of each kind.
    EdgeWalk walks[3];
    i32 walked = 0, lowers = 0;
    bool horizontal = false;
    for (const EdgeKind kind : {kEdgeLowerX, kEdgeUpperX, kEdgeHorizontal})
        for (const TriangleSetup::Edge& ed : t.edge) {
            if (ed.kind != kind) continue;
            const i64 n = ed.n0 + ed.step * row_min;
            if (kind == kEdgeHorizontal) {
                walks[walked++] = EdgeWalk{n, 0, ed.step, 0, 1};
                horizontal = true;
            } else {
                const i64 q = FloorDiv(n, ed.a);
                walks[walked++] = EdgeWalk{q, n - q * ed.a, ed.sq, ed.sr, ed.a};
                lowers += kind == kEdgeLowerX ? 1 : 0;
            }
        }
    if (horizontal) return WalkRows<1, 1, true>(c, t, kernel, walks, row_min, row_max, col_min, col_max);
    if (lowers == 1) return WalkRows<1, 2, false>(c, t, kernel, walks, row_min, row_max, col_min, col_max);
    return WalkRows<2, 1, false>(c, t, kernel, walks, row_min, row_max, col_min, col_max);
}

// The tiles of a box of columns and rows, and its pixels.
TileBox BoxOf(i32 col_min, i32 col_max, i32 row_min, i32 row_max)
{
    TileBox b;
    b.tx0 = static_cast<u16>(col_min / kTileWidth);
    b.tx1 = static_cast<u16>(col_max / kTileWidth + 1);
    b.ty0 = static_cast<u16>(row_min / kTileHeight);
    b.ty1 = static_cast<u16>(row_max / kTileHeight + 1);
    b.pixels = static_cast<u64>(row_max - row_min + 1) * static_cast<u64>(col_max - col_min + 1);
    return b;
}

// Tile k of a grid tiles_x wide over width x height pixels.
Area TileArea(i32 k, i32 tiles_x, i32 width, i32 height)
{
    const i32 tx = k % tiles_x, ty = k / tiles_x;
    return Area{tx * kTileWidth, std::min(width, (tx + 1) * kTileWidth) - 1, ty * kTileHeight,
                std::min(height, (ty + 1) * kTileHeight) - 1};
}

// Draws triangles into one tile in their order, skipping those, or the bands of them, hidden
// behind the depths stored there. The tile's depths are read when a triangle large enough to gain
// from a skip first comes, again when a write under another test has made the bounds unsound for
// this one, and again once about a tile's worth of pixels has been drawn after a read.
struct TileDrawer {
    Area area;
    u64 tile_pixels;
    TileDepth bound;
    bool scanned = false;
    u32 sound = 0;  // the modes whose skips the bounds still hold for
    u64 pixels = 0, since_scan = 0;

    explicit TileDrawer(const Area& a)
        : area(a), tile_pixels(static_cast<u64>(a.col1 - a.col0 + 1) * static_cast<u64>(a.row1 - a.row0 + 1))
    {
    }

    // mode is the draw's depth-skip mode (kNone: never skipped); box_pixels those of t's box.
    void Draw(const DrawContext& c, TileDepth::Mode mode, const TriangleSetup& t, SpanKernel kernel, u64 box_pixels)
    {
        u32 hidden = 0;
        if (mode != TileDepth::kNone && box_pixels >= kSkipFrom) {
            if (mode != TileDepth::kNever &&
                (!scanned || !((sound >> mode) & 1) || (c.zwrite && since_scan >= tile_pixels))) {
                bound.Scan(c, area);
                scanned = true;
                sound = ~0u;
                since_scan = 0;
            }
            hidden = bound.HiddenBands(c, mode, t, area);
        }
        if (hidden == TileDepth::kAllBands) return;
        if (c.zwrite) sound &= TileDepth::KeptBy(TileDepth::ModeOf(c));
        if (hidden == 0) {
            Add(RasterTriangle(c, t, kernel, area));
            return;
        }
        // Runs of bands where it may show are drawn; the hidden ones are left alone.
        for (i32 b = 0; b < TileDepth::kBands;) {
            if ((hidden >> b) & 1) {
                ++b;
                continue;
            }
            i32 e = b + 1;
            while (e < TileDepth::kBands && !((hidden >> e) & 1)) ++e;
            Area part = area;
            part.row0 = area.row0 + b * TileDepth::kBandRows;
            part.row1 = std::min(area.row1, area.row0 + e * TileDepth::kBandRows - 1);
            b = e;
            if (part.row0 > part.row1) break;
            Add(RasterTriangle(c, t, kernel, part));
        }
    }

    // The tile's depths were changed by other means (a clear).
    void DepthChanged() { sound = 0; }

    void Add(u64 n)
    {
        pixels += n;
        since_scan += n;
    }
};

// Whether every triangle's box surely holds fewer than kSkipFrom pixels, so that binned, none
// would be tested against a tile's depths. Snapping moves a corner by half a 256th at most, so a
// box is less than its extent plus one pixel a side. (A corner that is not finite may pass here,
// but its triangle is drawn by neither way.)
bool AllSmall(const Vertex* vertices, const u32* tri, u32 n)
{
    for (u32 i = 0; i < n; ++i) {
        const Vertex &a = vertices[tri[i * 3]], &b = vertices[tri[i * 3 + 1]], &c = vertices[tri[i * 3 + 2]];
        const f32 w = std::max({a.x, b.x, c.x}) - std::min({a.x, b.x, c.x});
        const f32 h = std::max({a.y, b.y, c.y}) - std::min({a.y, b.y, c.y});
        if (!((w + 2.0f) * (h + 2.0f) < static_cast<f32>(kSkipFrom))) return false;
    }
    return true;
}

// Triangles drawn one by one in their order, each set up and its rows asked for a few triangles
// before it is drawn: small ones are drawn sooner than a tile's worth of them could be binned,
// and the set-up stays in the cache.
u64 DrawInOrder(const DrawContext& c, const Vertex* vertices, const u32* tri, u32 n, u32 cull, bool flat, i32 width,
                i32 height, SpanKernel persp_kernel, SpanKernel affine_kernel)
{
    constexpr u32 kAhead = 2;
    TriangleSetup ring[kAhead + 1];
    auto setup = [&](u32 i, TriangleSetup& t) {
        if (SetupTriangle(vertices[tri[i * 3]], vertices[tri[i * 3 + 1]], vertices[tri[i * 3 + 2]], cull, flat, width,
                          height, t))
            PrefetchArea(c, Area{t.col_min, t.col_max, t.row_min, t.row_max});
    };
    for (u32 i = 0; i < kAhead && i < n; ++i) setup(i, ring[i]);
    const Area all{0, width - 1, 0, height - 1};
    u64 pixels = 0;
    u32 slot = 0;
    for (u32 i = 0; i < n; ++i) {
        if (i + kAhead < n) setup(i + kAhead, ring[slot == 0 ? kAhead : slot - 1]);
        const TriangleSetup& t = ring[slot];
        if (t.valid) pixels += RasterTriangle(c, t, t.perspective ? persp_kernel : affine_kernel, all);
        slot = slot == kAhead ? 0 : slot + 1;
    }
    return pixels;
}

}  // namespace

// ----- Rasterizer ---------------------------------------------------------------------------

i32 AvailableCores()
{
    // The cores this process may run on, which a container or taskset can make fewer than
    // the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const i32 n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<i32>(hw);
}

Rasterizer::Rasterizer(i32 threads) : m_bins(std::make_unique<TaskBins>()) { SetThreadCount(threads); }

Rasterizer::~Rasterizer() { Flush(); }

void Rasterizer::SetThreadCount(i32 threads)
{
    if (threads <= 0) threads = AvailableCores();
    threads = std::min(threads, 64);
    if (m_threads == threads) return;
    Flush();
    m_pool.reset();  // the workers start with the first draw that needs them
    m_threads = threads;
}

i32 Rasterizer::GetThreadCount() const { return m_threads; }

WorkerPool& Rasterizer::Pool()
{
    if (!m_pool) m_pool = std::make_unique<WorkerPool>(m_threads);
    return *m_pool;
}

void Rasterizer::SetGeneralKernelOnly(bool on)
{
    Flush();
    m_general_only = on;
}

void Rasterizer::SetHiddenSkip(bool on)
{
    Flush();
    m_hidden_skip = on;
}

void Rasterizer::SetSimdPath(i32 path)
{
    Flush();
    m_simd = std::max<i32>(kSimdScalar, std::min(path, BestSimdPath()));
}

bool Rasterizer::DrawsWithGeneralKernel(const State& state)
{
    DrawContext c;
    BuildContext(state, Decoded(state.texture), m_target, m_has_depth ? &m_depth : nullptr, this, c);
    return ChooseKernel(c, true, m_general_only, m_simd) == Kernels().general[TargetKindOf(m_target.format)];
}

void Rasterizer::SetTarget(const Target& target, const Depth* depth)
{
    Depth d;
    const bool has_depth = depth != nullptr && depth->pixels != nullptr;
    if (has_depth) {
        d = *depth;
        // Only the area both buffers cover is drawn.
        d.width = std::min(d.width, target.width);
        d.height = std::min(d.height, target.height);
    }
    auto same = [&] {
        return m_target.pixels == target.pixels && m_target.width == target.width && m_target.height == target.height &&
            m_target.pitch == target.pitch && m_target.format == target.format && m_has_depth == has_depth &&
            m_depth.pixels == d.pixels && m_depth.width == d.width && m_depth.height == d.height &&
            m_depth.pitch == d.pitch && m_depth.bits == d.bits;
    };
    if (same()) return;
    Flush();
    m_target = target;
    m_has_depth = has_depth;
    m_depth = d;
    m_draw_width = has_depth ? d.width : target.width;
    m_draw_height = has_depth ? d.height : target.height;
}

u64 Rasterizer::PixelsCovered()
{
    Flush();
    return m_pixels.load(std::memory_order_relaxed);
}

void Rasterizer::ResetCounters()
{
    Flush();
    m_triangles = 0;
    m_handed_off = 0;
    m_pixels.store(0, std::memory_order_relaxed);
}

namespace {

bool ClipRect(const Rect* r, i32 width, i32 height, Rect& out)
{
    out = r ? *r : Rect{0, 0, width, height};
    out.left = std::max(out.left, 0);
    out.top = std::max(out.top, 0);
    out.right = std::min(out.right, width);
    out.bottom = std::min(out.bottom, height);
    return out.left < out.right && out.top < out.bottom;
}

// The part of r inside the columns and rows of a; false when none.
bool Within(const Rect& r, const Area& a, Rect& out)
{
    out = Rect{std::max(r.left, a.col0), std::max(r.top, a.row0), std::min(r.right, a.col1 + 1),
               std::min(r.bottom, a.row1 + 1)};
    return out.left < out.right && out.top < out.bottom;
}

void FillColour(const Target& target, const Rect& r, u32 raw)
{
    const i32 bpp = BytesPerPixel(target.format);
    const size_t n = static_cast<size_t>(r.right - r.left);
    for (i32 y = r.top; y < r.bottom; ++y) {
        u8* p = target.pixels + static_cast<i64>(y) * target.pitch + static_cast<i64>(r.left) * bpp;
        // One pixel, then the row doubles itself.
        for (i32 i = 0; i < bpp; ++i) p[i] = static_cast<u8>(raw >> (8 * i));
        size_t done = 1;
        while (done < n) {
            const size_t step = std::min(done, n - done);
            std::memcpy(p + done * bpp, p, step * bpp);
            done += step;
        }
    }
}

// value: the depth as the buffer stores it (4 bytes of f32 or 2 of u16).
void FillDepth(const Depth& depth, const Rect& r, const u8* value)
{
    u32 z32;
    u16 z16;
    std::memcpy(&z32, value, 4);
    std::memcpy(&z16, value, 2);
    for (i32 y = r.top; y < r.bottom; ++y) {
        u8* row = depth.pixels + static_cast<i64>(y) * depth.pitch;
        if (depth.bits == 32)
            for (i32 x = r.left; x < r.right; ++x) std::memcpy(row + x * 4, &z32, 4);
        else
            for (i32 x = r.left; x < r.right; ++x) std::memcpy(row + x * 2, &z16, 2);
    }
}

}  // namespace

void Rasterizer::ClearColour(const Rect* rect, u32 raw)
{
    Rect r;
    const i32 bpp = BytesPerPixel(m_target.format);
    if (!m_target.pixels || bpp == 0 || !ClipRect(rect, m_target.width, m_target.height, r)) return;
    if (!Queueing()) {
        FillColour(m_target, r, raw);
        return;
    }
    QueuedClear clear{};
    clear.colour_area = r;
    clear.raw = raw;
    EnqueueClear(clear);
}

void Rasterizer::ClearDepth(const Rect* rect, f32 z)
{
    Rect r;
    if (!m_has_depth || !ClipRect(rect, m_depth.width, m_depth.height, r)) return;
    // The stored value is worked out here, under the caller's rounding mode.
    const f32 zc = std::min(1.0f, std::max(0.0f, z));
    u8 value[4];
    if (m_depth.bits == 32) {
        std::memcpy(value, &zc, 4);
    } else {
        const u16 q = static_cast<u16>(zc * 65535.0f + 0.5f);
        std::memcpy(value, &q, 2);
    }
    if (!Queueing()) {
        FillDepth(m_depth, r, value);
        return;
    }
    QueuedClear clear{};
    clear.depth_area = r;
    std::memcpy(clear.depth, value, 4);
    EnqueueClear(clear);
}

bool Rasterizer::HasQueued() const { return m_drawing_started || (m_queue && !m_queue->items.empty()); }

void Rasterizer::SetDeferred(bool on)
{
    if (!on) Flush();
    m_deferred = on;
}

Vertex* Rasterizer::StageVertices(u32 n)
{
    if (!Queueing()) {
        if (m_staging.size() < n) m_staging.resize(n);
        return m_staging.data();
    }
    if (!m_queue) m_queue = std::make_unique<DrawQueue>();
    if (m_queue->Full()) Flush();
    DrawQueue& q = *m_queue;
    q.staged = static_cast<u32>(q.vertices.size());
    return q.vertices.Grow(n);
}

void Rasterizer::DrawStaged(const State& state, u32 primitive, u32 vertex_count, const u16* indices, u32 count)
{
    const Vertex* vertices = Queueing() ? m_queue->vertices.data() + m_queue->staged : m_staging.data();
    DrawVertices(state, primitive, vertices, vertex_count, indices, count, true);
}

void Rasterizer::Draw(const State& state, u32 primitive, const Vertex* vertices, u32 vertex_count, const u16* indices,
                      u32 count)
{
    if (!vertices) return;
    if (!Queueing()) {
        DrawVertices(state, primitive, vertices, vertex_count, indices, count, false);
        return;
    }
    Vertex* room = StageVertices(vertex_count);
    if (vertex_count) std::memcpy(room, vertices, static_cast<size_t>(vertex_count) * sizeof(Vertex));
    DrawStaged(state, primitive, vertex_count, indices, count);
}

namespace {

bool IsTriangles(u32 primitive)
{
    return primitive == kTriangleList || primitive == kTriangleStrip || primitive == kTriangleFan;
}

// Triangles count vertices of a list, strip or fan make at most.
u32 MostTriangles(u32 primitive, u32 count)
{
    if (primitive == kTriangleList) return count / 3;
    return count >= 3 ? count - 2 : 0;
}

// Calls emit(a, b, c) for each triangle of a list, strip or fan of count vertices (indices NULL:
// in order), leaving out those that name a vertex past vertex_count.
template <typename Emit>
KVR_RASTER_INLINE void AssembleTriangles(u32 primitive, const u16* indices, u32 count, u32 vertex_count, Emit&& emit)
{
    auto at = [&](u32 i) -> u32 { return indices ? indices[i] : i; };
    auto add = [&](u32 a, u32 b, u32 c) {
        if (a < vertex_count && b < vertex_count && c < vertex_count) emit(a, b, c);
    };
    switch (primitive) {
    case kTriangleList:
        for (u32 i = 0; i + 2 < count; i += 3) add(at(i), at(i + 1), at(i + 2));
        break;
    case kTriangleStrip:
        for (u32 i = 0; i + 2 < count; ++i) {
            // Odd triangles swap their last two vertices for the winding; the first stays first
            // (it gives the colour under flat shading).
            if (i & 1)
                add(at(i), at(i + 2), at(i + 1));
            else
                add(at(i), at(i + 1), at(i + 2));
        }
        break;
    case kTriangleFan:
        for (u32 i = 1; i + 1 < count; ++i) add(at(0), at(i), at(i + 1));
        break;
    default: break;
    }
}

}  // namespace

void Rasterizer::DrawVertices(const State& state, u32 primitive, const Vertex* vertices, u32 vertex_count,
                              const u16* indices, u32 count, bool staged)
{
    // Staged vertices in the queue that end up not queued are given back (lines and points,
    // drawn at once, take a copy first: the flush before them empties the queue).
    const bool queued_vertices = staged && Queueing();
    auto give_back = [&] {
        if (queued_vertices) m_queue->vertices.resize(m_queue->staged);
    };
    if (!vertices || !m_target.pixels || m_draw_width <= 0 || m_draw_height <= 0 ||
        (TargetKindOf(m_target.format) == kTAny && BytesPerPixel(m_target.format) < 2)) {
        give_back();
        return;
    }
    if (!indices) count = std::min(count, vertex_count);
    const bool solid =
        state.fill_mode == kFillSolid || (state.fill_mode != kFillWireframe && state.fill_mode != kFillPoint);
    const u32 most = IsTriangles(primitive) ? MostTriangles(primitive, count) : 0;

    if (IsTriangles(primitive) && solid && queued_vertices) {
        // Straight into the queue.
        if (most == 0) {
            give_back();
            return;
        }
        DrawQueue& q = *m_queue;
        const size_t states = q.states.size();
        const u32 what = QueueState(state);
        const size_t first = q.items.size();
        QueuedItem* out = q.items.Grow(most);
        const u32 base = q.staged;
        u32 made = 0;
        AssembleTriangles(primitive, indices, count, vertex_count, [&](u32 a, u32 b, u32 c) {
            out[made++] = QueuedItem{{base + a, base + b, base + c}, what};
        });
        q.items.resize(first + made);
        m_triangles += made;
        if (made == 0) {
            give_back();
            // A state stays only with an item that reads it: the copies it points at are kept for
            // queued items alone, and a later call would be merged into it.
            q.states.resize(states);
        }
        if (!m_deferred)
            Flush();
        else
            HandOff();
        return;
    }

    std::vector<u32>& list = m_scratch_indices;
    list.clear();
    // Draws lines or points at once, after what is queued.
    auto now = [&]() -> const Vertex* {
        if (!queued_vertices) return vertices;
        m_staging.assign(vertices, vertices + vertex_count);
        give_back();
        Flush();
        return m_staging.data();
    };
    if (!IsTriangles(primitive)) {
        auto at = [&](u32 i) -> u32 { return indices ? indices[i] : i; };
        auto add = [&](std::initializer_list<u32> ids) {
            for (u32 id : ids)
                if (id >= vertex_count) return;
            list.insert(list.end(), ids);
        };
        switch (primitive) {
        case kPointList:
            for (u32 i = 0; i < count; ++i) add({at(i)});
            DrawPoints(state, now(), list.data(), static_cast<u32>(list.size()));
            return;
        case kLineList:
            for (u32 i = 0; i + 1 < count; i += 2) add({at(i), at(i + 1)});
            DrawLines(state, now(), list.data(), static_cast<u32>(list.size() / 2));
            return;
        case kLineStrip:
            for (u32 i = 0; i + 1 < count; ++i) add({at(i), at(i + 1)});
            DrawLines(state, now(), list.data(), static_cast<u32>(list.size() / 2));
            return;
        default: give_back(); return;
        }
    }
    list.reserve(static_cast<size_t>(most) * 3);
    AssembleTriangles(primitive, indices, count, vertex_count, [&](u32 a, u32 b, u32 c) {
        list.push_back(a);
        list.push_back(b);
        list.push_back(c);
    });
    const u32 triangles = static_cast<u32>(list.size() / 3);
    m_triangles += triangles;
    if (solid) {
        DrawTriangleBatch(state, vertices, list.data(), triangles);
        return;
    }
    // Wireframe and point fill: the edges or corners of the triangles that survive culling.
    std::vector<u32> parts;
    for (u32 t = 0; t < triangles; ++t) {
        const u32* tri = &list[t * 3];
        if (Culled(state.cull_mode, SnappedArea2(vertices[tri[0]], vertices[tri[1]], vertices[tri[2]]))) continue;
        if (state.fill_mode == kFillWireframe)
            parts.insert(parts.end(), {tri[0], tri[1], tri[1], tri[2], tri[2], tri[0]});
        else
            parts.insert(parts.end(), {tri[0], tri[1], tri[2]});
    }
    const Vertex* drawn = now();
    if (state.fill_mode == kFillWireframe)
        DrawLines(state, drawn, parts.data(), static_cast<u32>(parts.size() / 2));
    else
        DrawPoints(state, drawn, parts.data(), static_cast<u32>(parts.size()));
}

u32 Rasterizer::QueueState(const State& state)
{
    DrawQueue& q = *m_queue;
    const DecodedTexture* texture = Decoded(state.texture);
    State key = state;
    key.texture = nullptr;
    const int round = std::fegetround();
    // Runs of calls with one state share its context.
    if (q.states.empty() || !(q.states.back().key == key) || q.states.back().texture != texture ||
        q.states.back().round != round) {
        QueuedState& s = q.states.emplace_back();
        s.key = key;
        s.texture = texture;
        s.round = round;
        BuildContext(state, texture, m_target, m_has_depth ? &m_depth : nullptr, this, s.c);
        s.c.width = m_draw_width;
        s.persp = ChooseKernel(s.c, true, m_general_only, m_simd);
        s.affine = ChooseKernel(s.c, false, m_general_only, m_simd);
        s.depth_mode = m_hidden_skip ? TileDepth::ModeOf(s.c) : TileDepth::kNone;
        s.cull = state.cull_mode;
        s.flat = state.shade_mode == kShadeFlat;
    }
    return static_cast<u32>(q.states.size() - 1);
}

void Rasterizer::EnqueueClear(const QueuedClear& clear)
{
    if (!m_queue) m_queue = std::make_unique<DrawQueue>();
    if (m_queue->Full()) Flush();
    DrawQueue& q = *m_queue;
    q.items.push_back(QueuedItem{{0, 0, 0}, kClearItem | static_cast<u32>(q.clears.size())});
    q.clears.push_back(clear);
    if (!m_deferred)
        Flush();
    else
        HandOff();
}

void FlushWork::Step(i32 i)
{
    if (i < tasks) {
        Bin(i);
        binned.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    if (ordered.load(std::memory_order_acquire) != 2) {
        while (binned.load(std::memory_order_acquire) != tasks) CpuPause();
        i32 expected = 0;
        if (ordered.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            Order();
            ordered.store(2, std::memory_order_release);
        } else {
            while (ordered.load(std::memory_order_acquire) != 2) CpuPause();
        }
    }
    const i32 job = i - tasks;
    if (static_cast<size_t>(job) < q->tiles.size()) DrawTile(job);
}

void FlushWork::Bin(i32 task)
{
    const u32 from = static_cast<u32>(task) * task_size, to = std::min(n, from + task_size);
    const Vertex* vertices = q->vertices.data();
    const QueuedItem* items = q->items.data();
    const QueuedState* states = q->states.data();
    const QueuedClear* clears = q->clears.data();
    TileBox* boxes = q->boxes.data();
    TaskBins& tb = q->bins[static_cast<size_t>(task)];
    tb.estimate = 0;
    tb.start.assign(static_cast<size_t>(tile_count) + 1, 0);
    for (u32 i = from; i < to; ++i) {
        const QueuedItem& item = items[i];
        TileBox& b = boxes[i];
        b = TileBox{0, 0, 0, 0, 0};
        if (item.what & kClearItem) {
            const QueuedClear& cl = clears[item.what & ~kClearItem];
            const Rect& r = cl.colour_area.right > cl.colour_area.left ? cl.colour_area : cl.depth_area;
            b = BoxOf(r.left, r.right - 1, r.top, r.bottom - 1);
        } else {
            const QueuedState& st = states[item.what];
            SnappedTriangle snapped;
            if (!SnapTriangle(vertices[item.v[0]], vertices[item.v[1]], vertices[item.v[2]], st.cull, draw_width,
                              draw_height, snapped))
                continue;
            b = BoxOf(snapped.col_min, snapped.col_max, snapped.row_min, snapped.row_max);
        }
        tb.estimate += b.pixels;
        for (i32 ty = b.ty0; ty < b.ty1; ++ty)
            for (i32 tx = b.tx0; tx < b.tx1; ++tx) ++tb.start[ty * tiles_x + tx + 1];
    }
    for (i32 k = 0; k < tile_count; ++k) tb.start[k + 1] += tb.start[k];
    tb.list.resize(tb.start[tile_count]);
    tb.fill.assign(tb.start.begin(), tb.start.end() - 1);
    for (u32 i = from; i < to; ++i) {
        const TileBox& b = boxes[i];
        for (i32 ty = b.ty0; ty < b.ty1; ++ty)
            for (i32 tx = b.tx0; tx < b.tx1; ++tx) tb.list[tb.fill[ty * tiles_x + tx]++] = i;
    }
}

// The busy tiles, those with the most items first, so that no long tile is left to the end.
void FlushWork::Order()
{
    std::vector<std::pair<u32, i32>> busy;
    for (i32 k = 0; k < tile_count; ++k) {
        u32 entries = 0;
        for (i32 j = 0; j < tasks; ++j) entries += q->bins[j].start[k + 1] - q->bins[j].start[k];
        if (entries) busy.emplace_back(entries, k);
    }
    std::sort(busy.begin(), busy.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    q->tiles.resize(busy.size());
    for (size_t j = 0; j < busy.size(); ++j) q->tiles[j] = busy[j].second;
}

void FlushWork::DrawTile(i32 job)
{
    const Vertex* vertices = q->vertices.data();
    const QueuedItem* items = q->items.data();
    const QueuedState* states = q->states.data();
    const QueuedClear* clears = q->clears.data();
    const TileBox* boxes = q->boxes.data();
    const i32 k = q->tiles[static_cast<size_t>(job)];
    const Area whole = TileArea(k, tiles_x, width, height);
    std::optional<TileDrawer> drawer;  // made with the first triangle, in the area drawn
    const int mode = std::fegetround();
    int current = mode;
    // The tile's items in their order. Each is a few scattered reads (the item, its box, its
    // vertices), asked for well before they are needed.
    thread_local std::vector<u32> order;
    order.clear();
    for (i32 task = 0; task < tasks; ++task) {
        const TaskBins& tb = q->bins[static_cast<size_t>(task)];
        order.insert(order.end(), tb.list.begin() + tb.start[k], tb.list.begin() + tb.start[k + 1]);
    }
    const size_t count = order.size();
    constexpr size_t kItemsAhead = 16, kVerticesAhead = 8;
    for (size_t j = 0; j < std::min(count, kItemsAhead); ++j) __builtin_prefetch(&items[order[j]]);
    for (size_t j = 0; j < count; ++j) {
        if (j + kItemsAhead < count) {
            __builtin_prefetch(&items[order[j + kItemsAhead]]);
            __builtin_prefetch(&boxes[order[j + kItemsAhead]]);
        }
        if (j + kVerticesAhead < count) {
            const QueuedItem& ahead = items[order[j + kVerticesAhead]];
            if (!(ahead.what & kClearItem))
                for (u32 v : ahead.v) __builtin_prefetch(&vertices[v]);
        }
        const u32 i = order[j];
        const QueuedItem& item = items[i];
        if (item.what & kClearItem) {
            const QueuedClear& cl = clears[item.what & ~kClearItem];
            Rect r;
            if (Within(cl.colour_area, whole, r)) FillColour(target, r, cl.raw);
            if (Within(cl.depth_area, whole, r)) {
                FillDepth(depth, r, cl.depth);
                if (drawer) drawer->DepthChanged();
            }
            continue;
        }
        const QueuedState& st = states[item.what];
        if (st.round != current) {
            std::fesetround(st.round);
            current = st.round;
        }
        TriangleSetup t;
        if (!SetupTriangle(vertices[item.v[0]], vertices[item.v[1]], vertices[item.v[2]], st.cull, st.flat, draw_width,
                           draw_height, t))
            continue;
        if (!drawer) {
            drawer.emplace(TileArea(k, tiles_x, draw_width, draw_height));
            PrefetchArea(st.c, drawer->area);
        }
        drawer->Draw(st.c, static_cast<TileDepth::Mode>(st.depth_mode), t, t.perspective ? st.persp : st.affine,
                     boxes[i].pixels);
    }
    if (current != mode) std::fesetround(mode);
    if (drawer) raster->AddPixels(drawer->pixels);
}

void Rasterizer::Flush()
{
    FinishDrawing();
    if (!m_queue) return;
    DrawQueue& q = *m_queue;
    if (!q.items.empty()) DrawQueued(q, false);
    q.Clear();
}

void Rasterizer::FinishDrawing()
{
    if (!m_drawing_started) return;
    m_pool->Wait();
    m_drawing->Clear();
    m_drawing_started = false;
}

void Rasterizer::HandOff()
{
    // Big enough to be worth the workers' wake-up, and taken as soon as they are free, so that
    // most of a frame is drawn while its caller is still queueing the rest.
    constexpr size_t kHandOffFrom = 8192;
    if (m_queue->items.size() < kHandOffFrom) return;
    if (m_drawing_started) {
        if (!m_pool->Finished()) return;
        FinishDrawing();
    }
    if (!m_drawing) m_drawing = std::make_unique<DrawQueue>();
    std::swap(m_queue, m_drawing);
    DrawQueued(*m_drawing, true);
    m_drawing_started = true;
    ++m_handed_off;
}

void Rasterizer::DrawQueued(DrawQueue& q, bool background)
{
    FlushWork& w = q.work;
    w.q = &q;
    w.raster = this;
    w.target = m_target;
    w.depth = m_depth;
    // Tiles over the whole target (clears reach all of it); triangles stay inside the area drawn.
    w.width = m_target.width;
    w.height = m_target.height;
    w.tiles_x = (w.width + kTileWidth - 1) / kTileWidth;
    w.tile_count = w.tiles_x * ((w.height + kTileHeight - 1) / kTileHeight);
    w.draw_width = m_draw_width;
    w.draw_height = m_draw_height;
    w.n = static_cast<u32>(q.items.size());
    const i32 threads = m_threads;
    // Binning: each task notes the tiles of its items and lists them tile by tile in their order.
    constexpr u32 kLeastTask = 256;
    w.task_size = std::max(kLeastTask, (w.n + static_cast<u32>(threads) * 8 - 1) / (static_cast<u32>(threads) * 8));
    w.tasks = static_cast<i32>((w.n + w.task_size - 1) / w.task_size);
    w.binned.store(0);
    w.ordered.store(0);
    q.boxes.resize(w.n);
    if (q.bins.size() < static_cast<size_t>(w.tasks)) q.bins.resize(static_cast<size_t>(w.tasks));
    if (background || (threads > 1 && w.tasks > 1)) {
        if (!w.loop) w.loop = [&w](i32 i) { w.Step(i); };
        if (background)
            Pool().Start(w.tasks + w.tile_count, w.loop);
        else
            Pool().Run(w.tasks + w.tile_count, w.loop);
        return;
    }
    // A short queue is binned here; a little drawing is not worth waking the workers for.
    for (i32 task = 0; task < w.tasks; ++task) w.Bin(task);
    w.Order();
    u64 estimate = 0;
    for (i32 j = 0; j < w.tasks; ++j) estimate += q.bins[static_cast<size_t>(j)].estimate;
    const i32 jobs = static_cast<i32>(q.tiles.size());
    if (threads > 1 && jobs > 1 && estimate >= 4096)
        Pool().Run(jobs, [&w](i32 job) { w.DrawTile(job); });
    else
        for (i32 j = 0; j < jobs; ++j) w.DrawTile(j);
}

void Rasterizer::DrawTriangleBatch(const State& state, const Vertex* vertices, const u32* tri, u32 triangle_count)
{
    DrawContext c;
    BuildContext(state, Decoded(state.texture), m_target, m_has_depth ? &m_depth : nullptr, this, c);
    c.width = m_draw_width;
    const SpanKernel persp_kernel = ChooseKernel(c, true, m_general_only, m_simd);
    const SpanKernel affine_kernel = ChooseKernel(c, false, m_general_only, m_simd);
    const bool flat = state.shade_mode == kShadeFlat;
    const u32 cull = state.cull_mode;
    const i32 width = m_draw_width, height = m_draw_height;
    const i32 tiles_x = (width + kTileWidth - 1) / kTileWidth, tiles_y = (height + kTileHeight - 1) / kTileHeight;
    const i32 tile_count = tiles_x * tiles_y;
    const TileDepth::Mode depth_mode = m_hidden_skip ? TileDepth::ModeOf(c) : TileDepth::kNone;

    constexpr u32 kChunk = 4096;
    for (u32 first = 0; first < triangle_count; first += kChunk) {
        const u32 n = std::min(kChunk, triangle_count - first);
        const u32* base = tri + static_cast<size_t>(first) * 3;
        if (AllSmall(vertices, base, n)) {
            AddPixels(DrawInOrder(c, vertices, base, n, cull, flat, width, height, persp_kernel, affine_kernel));
            continue;
        }
        // Each triangle's tiles and its box's pixels are noted beside its set-up, so the draw's
        // depth skip reads a few bytes a triangle before it needs the set-up itself.
        if (m_setups.size() < n) m_setups.resize(n);
        if (m_boxes.size() < n) m_boxes.resize(n);
        TriangleSetup* setups = m_setups.data();
        TileBox* boxes = m_boxes.data();
        TaskBins& tb = *m_bins;
        tb.start.assign(static_cast<size_t>(tile_count) + 1, 0);
        u64 estimate = 0;
        for (u32 i = 0; i < n; ++i) {
            TriangleSetup& t = setups[i];
            TileBox& b = boxes[i];
            if (!SetupTriangle(vertices[base[i * 3]], vertices[base[i * 3 + 1]], vertices[base[i * 3 + 2]], cull, flat,
                               width, height, t)) {
                b = TileBox{0, 0, 0, 0, 0};
                continue;
            }
            b = BoxOf(t.col_min, t.col_max, t.row_min, t.row_max);
            estimate += b.pixels;
            for (i32 ty = b.ty0; ty < b.ty1; ++ty)
                for (i32 tx = b.tx0; tx < b.tx1; ++tx) ++tb.start[ty * tiles_x + tx + 1];
        }
        if (estimate == 0) continue;
        if (n < kBinFrom) {
            // A few triangles: straight through, in order (their spans break at the tile columns
            // as binned ones do).
            u64 pixels = 0;
            const Area all{0, width - 1, 0, height - 1};
            for (u32 i = 0; i < n; ++i)
                if (setups[i].valid)
                    pixels += RasterTriangle(c, setups[i], setups[i].perspective ? persp_kernel : affine_kernel, all);
            AddPixels(pixels);
            continue;
        }
        // Binned into tiles, each drawn with its triangles in their order: a tile's pixels stay in
        // the cache while its triangles are drawn.
        for (i32 k = 0; k < tile_count; ++k) tb.start[k + 1] += tb.start[k];
        tb.list.resize(tb.start[tile_count]);
        tb.fill.assign(tb.start.begin(), tb.start.end() - 1);
        for (u32 i = 0; i < n; ++i) {
            const TileBox& b = boxes[i];
            for (i32 ty = b.ty0; ty < b.ty1; ++ty)
                for (i32 tx = b.tx0; tx < b.tx1; ++tx) tb.list[tb.fill[ty * tiles_x + tx]++] = i;
        }
        u64 pixels = 0;
        for (i32 k = 0; k < tile_count; ++k) {
            if (tb.start[k + 1] == tb.start[k]) continue;
            TileDrawer drawer(TileArea(k, tiles_x, width, height));
            PrefetchArea(c, drawer.area);
            for (u32 j = tb.start[k]; j < tb.start[k + 1]; ++j) {
                const u32 i = tb.list[j];
                const TriangleSetup& t = setups[i];
                drawer.Draw(c, depth_mode, t, t.perspective ? persp_kernel : affine_kernel, boxes[i].pixels);
            }
            pixels += drawer.pixels;
        }
        AddPixels(pixels);
    }
}

namespace {

// A line end's coordinate as the software device takes it (KVR_LineEnd); false for NaN.
bool LineCoordinate(f32 v, f64& out)
{
    out = KVR_LineEnd(v);
    return v == v;
}

bool LineEndUsable(const Vertex& v)
{
    return std::isfinite(v.z) && std::isfinite(v.rhw) && v.rhw > 0.0f && std::isfinite(v.u) && std::isfinite(v.v);
}

}  // namespace

void Rasterizer::DrawLines(const State& state, const Vertex* vertices, const u32* pairs, u32 count)
{
    if (count == 0) return;
    DrawContext c;
    BuildContext(state, Decoded(state.texture), m_target, m_has_depth ? &m_depth : nullptr, this, c);
    const SpanKernel kernel = Kernels().general[TargetKindOf(m_target.format)];
    const i32 width = m_draw_width, height = m_draw_height;
    u64 pixels = 0;
    for (u32 i = 0; i < count; ++i) {
        const Vertex& p = vertices[pairs[i * 2]];
        const Vertex& q = vertices[pairs[i * 2 + 1]];
        f64 x0, y0, x1, y1;
        if (!LineEndUsable(p) || !LineEndUsable(q) || !LineCoordinate(p.x, x0) || !LineCoordinate(p.y, y0) ||
            !LineCoordinate(q.x, x1) || !LineCoordinate(q.y, y1))
            continue;
        const f64 ddx = x1 - x0, ddy = y1 - y0;
        if (ddx == 0.0 && ddy == 0.0) continue;
        const bool x_major = std::fabs(ddx) >= std::fabs(ddy);
        const f64 major0 = x_major ? x0 : y0, major1 = x_major ? x1 : y1;
        const f64 minor0 = x_major ? y0 : x0;
        const f64 len = major1 - major0;
        const f64 slope = (x_major ? ddy : ddx) / len;
        f64 a0[kAttrCount], a1[kAttrCount];
        VertexAttributes(p, p.diffuse, p.specular, a0);
        VertexAttributes(q, state.shade_mode == kShadeFlat ? p.diffuse : q.diffuse,
                         state.shade_mode == kShadeFlat ? p.specular : q.specular, a1);
        // The attributes along the whole line, so that where the target cuts it they are those
        // of the line at that place.
        TriangleSetup t;
        std::memset(&t, 0, sizeof(t));
        for (i32 k = 0; k < kAttrCount; ++k) {
            const f64 g = (a1[k] - a0[k]) / len;
            t.c[k] = a0[k] - g * major0;
            (x_major ? t.dx : t.dy)[k] = g;
            (x_major ? t.fdx : t.fdy)[k] = static_cast<f32>(g);
        }
        t.perspective = true;
        t.w_const = 1.0f / p.rhw;
        // Pixel centres in [start - 0.5, end - 0.5) along the major axis: the last pixel is left
        // for the next segment of a strip. Only the part of the run inside the target is walked.
        const f64 limit = x_major ? width : height;
        const i64 other = x_major ? height : width;
        f64 first, stop;
        i64 step;
        if (len > 0) {
            first = std::max(std::ceil(major0 - 0.5), 0.0);
            stop = std::min(std::ceil(major1 - 0.5), limit);
            step = 1;
            if (first >= stop) continue;
        } else {
            first = std::min(std::floor(major0 + 0.5), limit - 1);
            stop = std::max(std::floor(major1 + 0.5), -1.0);
            step = -1;
            if (first <= stop) continue;
        }
        const i64 from = static_cast<i64>(first), to = static_cast<i64>(stop);
        // The minor coordinate from the first end; with an end far off, from the line's point at
        // the first pixel walked, found without the far end's size swamping it.
        f64 base_major = major0, base_minor = minor0;
        if (!Near(p.x, p.y) || !Near(q.x, q.y)) {
            const KVR_LineThrough line(x0, y0, x1, y1);
            base_major = first;
            base_minor = x_major ? line.YAt(first) : line.XAt(first);
        }
        for (i64 m = from; m != to; m += step) {
            const f64 minor = std::floor(base_minor + (static_cast<f64>(m) - base_major) * slope + 0.5);
            if (minor < 0 || minor >= other) continue;
            const i64 n = static_cast<i64>(minor);
            const i32 px = static_cast<i32>(x_major ? m : n), py = static_cast<i32>(x_major ? n : m);
            const Span one{py, px, px + 1};
            kernel(c, t, &one, 1);
            ++pixels;
        }
    }
    AddPixels(pixels);
}

void Rasterizer::DrawPoints(const State& state, const Vertex* vertices, const u32* list, u32 count)
{
    if (count == 0) return;
    DrawContext c;
    BuildContext(state, Decoded(state.texture), m_target, m_has_depth ? &m_depth : nullptr, this, c);
    const SpanKernel kernel = Kernels().general[TargetKindOf(m_target.format)];
    u64 pixels = 0;
    for (u32 i = 0; i < count; ++i) {
        const Vertex& p = vertices[list[i]];
        if (!VertexUsable(p)) continue;
        const f64 fx = std::floor(static_cast<f64>(p.x) + 0.5), fy = std::floor(static_cast<f64>(p.y) + 0.5);
        if (fx < 0 || fy < 0 || fx >= m_draw_width || fy >= m_draw_height) continue;
        TriangleSetup t;
        std::memset(&t, 0, sizeof(t));
        VertexAttributes(p, p.diffuse, p.specular, t.c);
        t.w_const = 1.0f / p.rhw;
        const i32 x = static_cast<i32>(fx), y = static_cast<i32>(fy);
        const Span one{y, x, x + 1};
        kernel(c, t, &one, 1);
        ++pixels;
    }
    AddPixels(pixels);
}

}  // namespace dx::raster
