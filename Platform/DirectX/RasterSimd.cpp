// The choice of span-kernel path at run time, and the kernel rows of every path.
#include "RasterSpan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace dx::raster {

void KernelRowScalar_565(KernelRow& out);
void KernelRowScalar_555(KernelRow& out);
void KernelRowScalar_8888(KernelRow& out);
void KernelRowSSE2_565(KernelRow& out);
void KernelRowSSE2_555(KernelRow& out);
void KernelRowSSE2_8888(KernelRow& out);
void KernelRowAVX2_565(KernelRow& out);
void KernelRowAVX2_555(KernelRow& out);
void KernelRowAVX2_8888(KernelRow& out);

namespace {

struct KernelRows {
    KernelRow rows[3][3];  // [path][target kind]
    KernelRows()
    {
        KernelRowScalar_565(rows[kSimdScalar][kT565]);
        KernelRowScalar_555(rows[kSimdScalar][kT555]);
        KernelRowScalar_8888(rows[kSimdScalar][kT8888]);
        KernelRowSSE2_565(rows[kSimdSSE2][kT565]);
        KernelRowSSE2_555(rows[kSimdSSE2][kT555]);
        KernelRowSSE2_8888(rows[kSimdSSE2][kT8888]);
        KernelRowAVX2_565(rows[kSimdAVX2][kT565]);
        KernelRowAVX2_555(rows[kSimdAVX2][kT555]);
        KernelRowAVX2_8888(rows[kSimdAVX2][kT8888]);
    }
};

}  // namespace

i32 BestSimdPath()
{
    static const i32 best = __builtin_cpu_supports("avx2") ? kSimdAVX2 : kSimdSSE2;
    return best;
}

const char* SimdPathName(i32 path)
{
    switch (path) {
    case kSimdScalar: return "scalar";
    case kSimdSSE2: return "sse2";
    case kSimdAVX2: return "avx2";
    default: return "none";
    }
}

namespace {

typedef std::chrono::steady_clock Clock;

f64 Ms(Clock::duration d) { return std::chrono::duration<f64, std::milli>(d).count(); }

// A short stand-in for a frame's span work, on private buffers: the kernel of textured, bilinear,
// depth-tested, perspective-correct triangles (the common case), on the spans of small, middling
// and large triangles at random places and depths, into a 16-bit or a 32-bit target.
class SpanTrial {
public:
    SpanTrial()
        : texels_(static_cast<size_t>(kTex) * kTex),
          colour16_(static_cast<size_t>(kWidth) * kRows * 2),
          colour32_(static_cast<size_t>(kWidth) * kRows * 4),
          depth_(static_cast<size_t>(kWidth) * kRows),
          behind_(depth_.size())
    {
        u32 seed = 0x2545F491u;
        const auto uniform = [&seed](f64 lo, f64 hi) {
            seed = seed * 1664525u + 1013904223u;
            return lo + (hi - lo) * static_cast<f64>(seed >> 8) / 16777216.0;
        };
        for (size_t i = 0; i < texels_.size(); ++i) texels_[i] = 0xFF000000u | static_cast<u32>(i * 0x9E3779B1u >> 8);
        // The scene behind, in patches of 16 x 4 at random depths: about half of the pixels are
        // hidden, in whole vector blocks and in parts of them, as where triangles overlap.
        for (i32 y = 0; y < kRows; y += 4)
            for (i32 x = 0; x < kWidth; x += 16) {
                const f32 z = static_cast<f32>(uniform(0.0, 1.0));
                for (i32 j = 0; j < 4; ++j) std::fill_n(behind_.begin() + (y + j) * kWidth + x, 16, z);
            }
        // Triangles of about 50, 700 and 1,200 pixels (rows, the widest row), the small ones
        // with a third of the pixels: per-span costs are where the paths differ most.
        struct Kind {
            i32 count, rows, widest;
        };
        for (const Kind& k : {Kind{28, 8, 12}, Kind{2, 26, 52}, Kind{1, 24, 100}}) {
            for (i32 n = 0; n < k.count; ++n) {
                Batch b;
                b.first = static_cast<i32>(spans_.size());
                const i32 y0 = static_cast<i32>(uniform(0, kRows - k.rows));
                const i32 x0 = static_cast<i32>(uniform(0, kWidth - k.widest));
                for (i32 r = 0; r < k.rows; ++r) {
                    // Widening to the middle row and narrowing again, starts moving as they would.
                    const i32 half = k.rows / 2;
                    const i32 w = std::max(1, k.widest * (half - std::abs(r - half)) / half);
                    const i32 start = x0 + (k.widest - w) / 2;
                    spans_.push_back(Span{y0 + r, start, start + w});
                }
                b.count = static_cast<i32>(spans_.size()) - b.first;
                // Attributes as vertices would give them: each a value at the centre and a slope
                // that spans a range over the triangle; all but Z and W multiplied by W.
                const f64 xc = x0 + k.widest / 2, yc = y0 + k.rows / 2, size = k.widest;
                f64 at[kAttrCount], sx[kAttrCount], sy[kAttrCount];
                const auto vary = [&](i32 i, f64 lo, f64 hi, f64 range) {
                    at[i] = uniform(lo, hi);
                    sx[i] = uniform(-range, range) / size;
                    sy[i] = uniform(-range, range) / size;
                };
                vary(kZ, 0.1, 0.9, 0.02);
                vary(kW, 0.5, 1.5, 0.002 * size);
                vary(kU, 0.0, 4.0, 0.25);  // a quarter of the texture across, whatever the size
                vary(kV, 0.0, 4.0, 0.25);
                for (i32 i = kR; i <= kA; ++i) vary(i, 40.0, 215.0, 100.0);
                TriangleSetup& t = b.setup;
                t = TriangleSetup{};
                t.valid = true;
                t.perspective = true;
                t.w_const = 1.0f;
                for (i32 i = 0; i < kAttrCount; ++i) {
                    f64 pc = 0.0, px = 0.0, py = 0.0;
                    if (i == kZ || i == kW) {
                        pc = at[i], px = sx[i], py = sy[i];
                    } else if (i <= kA) {
                        pc = at[i] * at[kW];
                        px = sx[i] * at[kW] + at[i] * sx[kW];
                        py = sy[i] * at[kW] + at[i] * sy[kW];
                    }
                    t.c[i] = pc - px * xc - py * yc;
                    t.dx[i] = px;
                    t.dy[i] = py;
                    t.fdx[i] = static_cast<f32>(px);
                    t.fdy[i] = static_cast<f32>(py);
                }
                batches_.push_back(b);
            }
        }
    }

    // Milliseconds to draw every triangle's spans with the path's kernel into the target of a
    // kind (kT565 or kT8888), over the depths of the scene behind; < 0 when the path has no such
    // kernel.
    f64 Run(i32 path, i32 target_kind)
    {
        const KernelRow* row = FindKernelRow(path, target_kind);
        const SpanKernel kernel = row ? FindKernel(*row, kOpaqueTex | kKLinear | kKPersp) : nullptr;
        if (!kernel) return -1.0;
        depth_ = behind_;
        DrawContext c;
        std::memset(&c, 0, sizeof c);
        const bool wide = target_kind == kT8888;
        c.colour = wide ? colour32_.data() : colour16_.data();
        c.pitch = kWidth * (wide ? 4 : 2);
        c.target_format = wide ? kXRGB8888 : kRGB565;
        c.depth = reinterpret_cast<u8*>(depth_.data());
        c.depth_pitch = kWidth * 4;
        c.depth_bits = 32;
        c.depth_f32 = true;
        c.tex = c.ztest = c.zwrite = c.mag_linear = c.min_linear = c.default_ops = true;
        c.zfunc = kCmpLessEqual;
        c.colour_op = kOpModulate;
        c.alpha_op = kOpModulate;
        c.level_count = 1;
        c.levels[0] =
            LevelInfo{texels_.data(), nullptr, kTex, kTex, kTex - 1, kTex - 1, true, kTex * 256.0f, kTex * 256.0f};
        c.width = kWidth;
        const Clock::time_point start = Clock::now();
        for (const Batch& b : batches_) kernel(c, b.setup, spans_.data() + b.first, b.count);
        return Ms(Clock::now() - start);
    }

private:
    static constexpr i32 kWidth = 256, kRows = 48, kTex = 256;
    struct Batch {
        TriangleSetup setup;
        i32 first, count;
    };
    std::vector<u32> texels_;
    std::vector<u8> colour16_, colour32_;
    std::vector<f32> depth_, behind_;
    std::vector<Span> spans_;
    std::vector<Batch> batches_;
};

SimdChoice MeasureSimdPath()
{
    const Clock::time_point start = Clock::now();
    SimdChoice choice;
    choice.measured = true;
    SpanTrial trial;
    const i32 paths = BestSimdPath() + 1;
    constexpr i32 kKinds[2] = {kT565, kT8888};
    f64 quickest[3][2];
    for (auto& q : quickest) q[0] = q[1] = std::numeric_limits<f64>::infinity();
    // Round 0 warms the caches; the paths take turns in a rotating order and each keeps its
    // quickest round, so a burst of load or a change of clock costs a round, not the choice.
    constexpr i32 kRounds = 4;
    for (i32 round = 0; round <= kRounds; ++round) {
        for (i32 k = 0; k < paths; ++k) {
            const i32 path = (k + round) % paths;
            for (i32 kind = 0; kind < 2; ++kind) {
                const f64 t = trial.Run(path, kKinds[kind]);
                if (round > 0 && t >= 0.0) quickest[path][kind] = std::min(quickest[path][kind], t);
            }
        }
    }
    f64 fastest = std::numeric_limits<f64>::infinity();
    for (i32 path = 0; path < paths; ++path) {
        const f64 t = quickest[path][0] + quickest[path][1];
        if (!std::isfinite(t)) continue;
        choice.trial_ms[path] = t;
        if (t < fastest) {
            fastest = t;
            choice.path = path;
        }
    }
    choice.cost_ms = Ms(Clock::now() - start);
    return choice;
}

}  // namespace

SimdChoice ChooseSimdPath(const char* value)
{
    for (i32 path = kSimdScalar; value && path <= kSimdAVX2; ++path) {
        if (std::strcmp(value, SimdPathName(path)) == 0) {
            SimdChoice forced;
            forced.path = std::min(path, BestSimdPath());
            return forced;
        }
    }
    return MeasureSimdPath();
}

const SimdChoice& DefaultSimdChoice()
{
    static const SimdChoice choice = ChooseSimdPath(std::getenv("KVR_RASTER_SIMD"));
    return choice;
}

i32 DefaultSimdPath() { return DefaultSimdChoice().path; }

const KernelRow* FindKernelRow(i32 path, i32 target_kind)
{
    static const KernelRows table;
    if (path < kSimdScalar || path > kSimdAVX2 || target_kind < kT565 || target_kind > kT8888) return nullptr;
    return &table.rows[path][target_kind];
}

SpanKernel FindKernel(const KernelRow& row, u32 bits)
{
    for (i32 i = 0; i < kSpecialisedCount; ++i) {
        if (kSpecialised[i] == bits) return row[2 * i];
        if ((kSpecialised[i] | kKPersp) == bits) return row[2 * i + 1];
    }
    return nullptr;
}

}  // namespace dx::raster
