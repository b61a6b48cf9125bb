// CPU rasterizer behind the Direct3D-style device: pre-transformed triangles, lines and points
// drawn into raw pixel and depth buffers. It knows nothing of surfaces; the device hands it
// pointers, sizes, pitches and formats.
//
// Conventions (those of the hardware it stands in for): pixel centres at integer coordinates,
// top-left fill rule, depth 0..1 interpolated linearly in screen space, every other attribute
// perspective-correct from rhw. Render-state and texture-stage values use the Direct3D 7
// numbering, so the device can pass them through unchanged.
#pragma once

#include "KVR_Types.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace dx::raster {

// Pixel layouts, numbered as the engine numbers them.
enum Format : i32 {
    kIndex8 = 0,
    kRGB332 = 1,
    kRGB565 = 2,
    kRGB555 = 3,
    kRGB888 = 4,
    kXRGB8888 = 5,
    kARGB4444 = 6,
    kARGB1555 = 7,
    kARGB8888 = 8,
};

i32 BytesPerPixel(i32 format);  // 0 for a format outside 0..8

// Expands one raw pixel to 0xAARRGGBB (bit replication; formats without alpha give 0xFF).
// palette: 256 entries 0x00RRGGBB, used for kIndex8 (NULL gives black).
u32 DecodePixel(u32 raw, i32 format, const u32* palette);
// Packs 0xAARRGGBB into a raw pixel of a direct-colour format (truncating the low bits).
u32 EncodePixel(u32 argb, i32 format);

// Render target: 16-bit (565, 555, 1555, 4444) or 32-bit (X8888, 8888) pixels.
struct Target {
    u8* pixels = nullptr;
    i32 width = 0;
    i32 height = 0;
    i32 pitch = 0;  // bytes per row
    i32 format = kRGB565;
};

// Depth buffer: 32 bits hold an f32 depth, 16 bits an unsigned fraction of 65535.
struct Depth {
    u8* pixels = nullptr;
    i32 width = 0;
    i32 height = 0;
    i32 pitch = 0;
    i32 bits = 32;
};

enum {
    kMaxLevels = 16
};

struct TextureLevel {
    const u8* pixels = nullptr;
    i32 width = 0;
    i32 height = 0;
    i32 pitch = 0;
};

struct Texture {
    i32 format = kRGB565;
    const u32* palette = nullptr;  // 256 entries 0x00RRGGBB for kIndex8
    i32 level_count = 0;
    TextureLevel levels[kMaxLevels];
    bool has_key = false;  // a source colour key is set on the texture
    u32 key = 0;           // raw texel value that is transparent while colour keying is on
    // Texels are decoded once per draw, or, when cache_id is not 0, kept decoded for as long as
    // the caller passes the same cache_id and version (it changes the version whenever texels,
    // palette or key change, and never reuses an id for other texels).
    u64 cache_id = 0;
    u64 version = 0;
};

// Direct3D 7 enumeration values the rasterizer understands.
enum : u32 {
    kCmpNever = 1,
    kCmpLess = 2,
    kCmpEqual = 3,
    kCmpLessEqual = 4,
    kCmpGreater = 5,
    kCmpNotEqual = 6,
    kCmpGreaterEqual = 7,
    kCmpAlways = 8,

    kBlendZero = 1,
    kBlendOne = 2,
    kBlendSrcColour = 3,
    kBlendInvSrcColour = 4,
    kBlendSrcAlpha = 5,
    kBlendInvSrcAlpha = 6,
    kBlendDestAlpha = 7,
    kBlendInvDestAlpha = 8,
    kBlendDestColour = 9,
    kBlendInvDestColour = 10,
    kBlendSrcAlphaSat = 11,
    kBlendBothSrcAlpha = 12,
    kBlendBothInvSrcAlpha = 13,

    kFillPoint = 1,
    kFillWireframe = 2,
    kFillSolid = 3,
    kShadeFlat = 1,
    kShadeGouraud = 2,
    kCullNone = 1,
    kCullCW = 2,
    kCullCCW = 3,

    kFilterPoint = 1,
    kFilterLinear = 2,  // magnification / minification
    kMipNone = 1,
    kMipPoint = 2,
    kMipLinear = 3,

    kOpDisable = 1,
    kOpSelectArg1 = 2,
    kOpSelectArg2 = 3,
    kOpModulate = 4,
    kOpModulate2x = 5,
    kOpModulate4x = 6,
    kOpAdd = 7,
    kArgDiffuse = 0,
    kArgCurrent = 1,
    kArgTexture = 2,

    kPointList = 1,
    kLineList = 2,
    kLineStrip = 3,
    kTriangleList = 4,
    kTriangleStrip = 5,
    kTriangleFan = 6,
};

// Everything a draw depends on. Defaults are the device's state after its reset.
struct State {
    u32 z_enable = 1;
    u32 z_write = 1;
    u32 z_func = kCmpLessEqual;
    u32 alpha_blend = 0;
    u32 src_blend = kBlendOne;
    u32 dst_blend = kBlendZero;
    u32 alpha_test = 0;
    u32 alpha_ref = 0x80;
    u32 alpha_func = kCmpGreaterEqual;
    u32 colour_key = 0;
    u32 fill_mode = kFillSolid;
    u32 shade_mode = kShadeGouraud;
    u32 cull_mode = kCullNone;
    u32 specular = 0;
    u32 mag_filter = kFilterLinear;
    u32 min_filter = kFilterLinear;
    u32 mip_filter = kMipLinear;
    u32 colour_op = kOpModulate;
    u32 colour_arg1 = kArgTexture;
    u32 colour_arg2 = kArgDiffuse;
    u32 alpha_op = kOpModulate;
    u32 alpha_arg1 = kArgTexture;
    u32 alpha_arg2 = kArgDiffuse;
    const Texture* texture = nullptr;
    bool operator==(const State&) const = default;
};

// A screen-space vertex: diffuse is 0xAARRGGBB, specular 0x00RRGGBB.
struct Vertex {
    f32 x, y, z, rhw;
    u32 diffuse;
    u32 specular;
    f32 u, v;
};

struct Rect {
    i32 left, top, right, bottom;  // right and bottom exclusive
};

// Instruction sets for the span kernels. The scalar kernels are the reference; the vector ones
// draw the same pictures, bit for bit.
enum SimdPath : i32 {
    kSimdScalar = 0,
    kSimdSSE2 = 1,
    kSimdAVX2 = 2,
};
i32 BestSimdPath();                  // the widest this CPU runs
const char* SimdPathName(i32 path);  // "scalar", "sse2", "avx2"

// How the path of new rasterizers is chosen: the widest set is not always the quickest (where
// 256-bit work runs as two halves, AVX2 can lose to SSE2 or even to scalar code), so each path
// the CPU runs is timed on a short set of spans, a few milliseconds, unless one is forced.
struct SimdChoice {
    i32 path = kSimdScalar;
    bool measured = false;  // false: forced by name
    f64 trial_ms[3] = {};   // when measured, each path's quickest time on the trial spans (0: not run)
    f64 cost_ms = 0.0;      // when measured, what the whole measurement took
};
// Forced when value names a path (lowered to what the CPU runs), measured otherwise (NULL too).
SimdChoice ChooseSimdPath(const char* value);
// The choice new rasterizers use: ChooseSimdPath of "KVR_RASTER_SIMD", made once per process.
const SimdChoice& DefaultSimdChoice();
i32 DefaultSimdPath();  // DefaultSimdChoice().path

// Cores the process may run on (its CPU affinity), at least 1.
i32 AvailableCores();

class WorkerPool;
struct TriangleSetup;
struct TileBox;
struct TaskBins;
struct DecodedTexture;
struct TextureCache;
struct DrawQueue;
struct QueuedClear;

class Rasterizer {
public:
    // threads: 0 picks one per available core; 1 draws on the calling thread only.
    explicit Rasterizer(i32 threads = 0);
    ~Rasterizer();
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    void SetThreadCount(i32 threads);
    i32 GetThreadCount() const;

    // depth may be NULL (no depth testing or writing then); a smaller depth buffer limits
    // drawing to the area it covers.
    void SetTarget(const Target& target, const Depth* depth);
    const Target& GetTarget() const { return m_target; }

    // Fills with a raw pixel value / a depth, clipped to the target. rect NULL = everything.
    void ClearColour(const Rect* rect, u32 raw_pixel);
    void ClearDepth(const Rect* rect, f32 z);

    // Draws a primitive: point list 1, line list 2, line strip 3, triangle list 4, strip 5,
    // fan 6. indices NULL draws the vertices in order; otherwise count indices into vertices
    // (vertex_count of them; indices past the end drop their primitive).
    void Draw(const State& state, u32 primitive, const Vertex* vertices, u32 vertex_count, const u16* indices,
              u32 count);
    // The same for vertices written where StageVertices pointed, which saves a copy: room for n
    // vertices, valid until the next call of the rasterizer.
    Vertex* StageVertices(u32 n);
    void DrawStaged(const State& state, u32 primitive, u32 vertex_count, const u16* indices, u32 count);

    // Deferred drawing, for owners that know when the picture is needed: with more than one
    // thread, triangle draws and clears are queued, with everything they read copied or captured
    // at the call (vertices, states, decoded textures, the rounding mode), and shared among the
    // threads by tiles: a long queue is handed to the workers, which draw it while the caller
    // queues what follows, and Flush draws the rest and waits for all. Lines and points, and
    // changes of target, thread count or kernels, flush first. Off (the default), each call has
    // drawn when it returns. One thread queues nothing either way.
    void SetDeferred(bool on);
    void Flush();
    bool HasQueued() const;

    // Every draw through the one kernel that reads all state at run time (tests compare the
    // specialised kernels with it).
    void SetGeneralKernelOnly(bool on);
    // Whether a triangle wholly hidden behind the depths stored in a tile is skipped there
    // (tests compare the pictures with it off).
    void SetHiddenSkip(bool on);
    // Kernels of one instruction set (lowered to what the CPU has).
    void SetSimdPath(i32 path);
    i32 GetSimdPath() const { return m_simd; }
    // Whether triangles drawn with state go through the general kernel (the specialised ones are
    // several times quicker); for tests and benchmarks.
    bool DrawsWithGeneralKernel(const State& state);

    // Drops decoded copies kept for cache ids (one, or all); queued draws keep theirs.
    void ForgetTexture(u64 cache_id);
    void ForgetTextures();
    size_t CachedTextureBytes() const;

    // Work counters since construction or the last ResetCounters (both flush). Pixels are those
    // of the spans drawn: the parts of triangles skipped as hidden behind the stored depths are
    // not counted.
    u64 TrianglesDrawn() const { return m_triangles; }
    u64 QueuesHandedOff() const { return m_handed_off; }  // queues the workers drew before a flush
    u64 PixelsCovered();
    void ResetCounters();

    // Internal, used by the kernels.
    void AddPixels(u64 n) { m_pixels.fetch_add(n, std::memory_order_relaxed); }

private:
    void DrawVertices(const State& state, u32 primitive, const Vertex* vertices, u32 vertex_count, const u16* indices,
                      u32 count, bool staged);
    void DrawTriangleBatch(const State& state, const Vertex* vertices, const u32* triangle_indices, u32 triangle_count);
    void DrawLines(const State& state, const Vertex* vertices, const u32* pairs, u32 count);
    void DrawPoints(const State& state, const Vertex* vertices, const u32* list, u32 count);
    bool Queueing() const { return m_threads > 1; }
    u32 QueueState(const State& state);  // the queue's state for draws with state
    void EnqueueClear(const QueuedClear& clear);
    // Draws a queue: at once, or on the workers alone while the caller goes on (background).
    void DrawQueued(DrawQueue& queue, bool background);
    // Hands the queue to the workers when it is long enough and they are free.
    void HandOff();
    void FinishDrawing();  // waits for the queue handed off
    const DecodedTexture* Decoded(const Texture* texture);
    void Retire(std::unique_ptr<DecodedTexture> texture);  // kept until the queue is drawn
    WorkerPool& Pool();

    Target m_target;
    Depth m_depth;
    bool m_has_depth = false;
    bool m_general_only = false;
    bool m_hidden_skip = true;
    i32 m_simd = DefaultSimdPath();
    i32 m_draw_width = 0;  // the area drawn: the target, limited to the depth buffer
    i32 m_draw_height = 0;
    std::unique_ptr<WorkerPool> m_pool;
    i32 m_threads = 1;
    u64 m_triangles = 0;
    u64 m_handed_off = 0;
    std::atomic<u64> m_pixels{0};
    std::vector<u32> m_scratch_indices;
    std::vector<Vertex> m_staging;
    std::vector<TriangleSetup> m_setups;
    std::vector<TileBox> m_boxes;  // per set-up, the tiles it touches
    std::unique_ptr<TaskBins> m_bins;
    std::unique_ptr<TextureCache> m_cache;
    bool m_deferred = false;
    std::unique_ptr<DrawQueue> m_queue;
    std::unique_ptr<DrawQueue> m_drawing;  // handed to the workers while m_queue fills
    bool m_drawing_started = false;
};

}  // namespace dx::raster
