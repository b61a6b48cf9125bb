// The rasterizer beside Mesa's llvmpipe (through OSMesa) on the same pre-transformed frames at
// 800 x 600: textured, Gouraud, depth-tested (less-equal), bilinear, no mips. Frames of about
// 20,000 triangles of ~680 px ("big") and 60,000 of ~50 px ("small"), on one thread and on
// every core, into 16-bit (565) and 32-bit targets.
//
// llvmpipe takes its thread count once per process, so each of its cases runs in a child
// process (this program again, with "--llvmpipe"); every case of ours reports "x_llvmpipe", its
// frame rate over llvmpipe's in the same case of the same run, both from median frame times.
#include "DirectX/Raster.h"

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace dx::raster;

namespace {

constexpr i32 kWidth = 800, kHeight = 600;
constexpr i32 kTexSize = 256;
constexpr u32 kBatchQuads = 16384;  // 65,536 vertices: what 16-bit indices reach

// Randomly placed, rotated quads (two triangles each) in random depth order, with rhw growing
// down the screen so attributes are perspective-correct.
struct Frame {
    std::vector<Vertex> vertices;
    std::vector<u16> indices;  // per batch, relative to the batch's first vertex
    u32 quads = 0;

    Frame(u32 triangles, f32 side)
    {
        quads = triangles / 2;
        std::mt19937 rng(42);
        std::uniform_real_distribution<f32> ux(0.0f, kWidth), uy(0.0f, kHeight), uz(0.0f, 1.0f),
            angle(0.0f, 6.2831853f), uv(0.0f, 4.0f);
        std::uniform_int_distribution<u32> shade(64, 255);
        for (u32 q = 0; q < quads; ++q) {
            const f32 cx = ux(rng), cy = uy(rng), z = uz(rng), a = angle(rng), u0 = uv(rng), v0 = uv(rng);
            const f32 ca = std::cos(a) * side * 0.5f, sa = std::sin(a) * side * 0.5f;
            const f32 dx[4] = {-ca + sa, ca + sa, ca - sa, -ca - sa};
            const f32 dy[4] = {-sa - ca, sa - ca, sa + ca, -sa + ca};
            const f32 tu[4] = {0, 1, 1, 0}, tv[4] = {0, 0, 1, 1};
            for (i32 k = 0; k < 4; ++k) {
                const f32 x = cx + dx[k], y = cy + dy[k];
                const f32 rhw = 0.5f + y / kHeight;
                const u32 c = 0xFF000000u | (shade(rng) << 16) | (shade(rng) << 8) | shade(rng);
                vertices.push_back(Vertex{x, y, z, rhw, c, 0, u0 + tu[k] * 0.25f, v0 + tv[k] * 0.25f});
            }
        }
        for (u32 q = 0; q < kBatchQuads; ++q) {
            const u16 b = static_cast<u16>(q * 4);
            indices.insert(indices.end(),
                           {b, static_cast<u16>(b + 1), static_cast<u16>(b + 2), b, static_cast<u16>(b + 2),
                            static_cast<u16>(b + 3)});
        }
    }
};

const Frame& FrameOf(i32 kind)
{
    static const Frame big(20000, 37.0f);    // 37 x 37 / 2 = 684 px a triangle
    static const Frame small(60000, 10.0f);  // 50 px
    return kind == 0 ? big : small;
}

std::vector<u32> TextureTexels()
{
    std::vector<u32> t(static_cast<size_t>(kTexSize) * kTexSize);
    for (i32 y = 0; y < kTexSize; ++y)
        for (i32 x = 0; x < kTexSize; ++x) {
            const u32 v = static_cast<u32>((x ^ y) & 255);
            t[static_cast<size_t>(y) * kTexSize + x] = 0xFF000000u | (v << 16) | (((x * 3) & 255) << 8) | (y & 255);
        }
    return t;
}

// The median frame: a machine shared with other work slows some frames a lot, few not at all.
f64 Median(std::vector<f64> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// ----- llvmpipe, in a child process ----------------------------------------------------------

int RunLlvmpipe(i32 kind, i32 bits, i32 frames)
{
    const Frame& f = FrameOf(kind);
    const bool b16 = bits == 16;
    OSMesaContext ctx = OSMesaCreateContextExt(b16 ? OSMESA_RGB_565 : OSMESA_BGRA, 24, 0, 0, nullptr);
    if (!ctx) return 1;
    std::vector<u8> buffer(static_cast<size_t>(kWidth) * kHeight * 4);
    if (!OSMesaMakeCurrent(ctx, buffer.data(), b16 ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE, kWidth, kHeight))
        return 1;
    // Clip-space vertices that land where ours do after the divide by w = 1 / rhw.
    std::vector<f32> pos;
    std::vector<u8> colour;
    std::vector<f32> uv;
    for (const Vertex& v : f.vertices) {
        const f32 w = 1.0f / v.rhw;
        pos.insert(pos.end(),
                   {(2.0f * v.x / kWidth - 1.0f) * w, (1.0f - 2.0f * v.y / kHeight) * w, (2.0f * v.z - 1.0f) * w, w});
        colour.insert(colour.end(),
                      {static_cast<u8>(v.diffuse >> 16), static_cast<u8>(v.diffuse >> 8), static_cast<u8>(v.diffuse),
                       static_cast<u8>(v.diffuse >> 24)});
        uv.insert(uv.end(), {v.u, v.v});
    }
    const std::vector<u32> texels = TextureTexels();
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexSize, kTexSize, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DITHER);
    glShadeModel(GL_SMOOTH);
    glViewport(0, 0, kWidth, kHeight);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glClearColor(0, 0, 0, 0);
    auto draw = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (u32 first = 0; first < f.quads; first += kBatchQuads) {
            const u32 n = std::min(kBatchQuads, f.quads - first);
            glVertexPointer(4, GL_FLOAT, 0, pos.data() + first * 16);
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, colour.data() + first * 16);
            glTexCoordPointer(2, GL_FLOAT, 0, uv.data() + first * 8);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(n * 6), GL_UNSIGNED_SHORT, f.indices.data());
        }
        glFinish();
    };
    for (i32 i = 0; i < 3; ++i) draw();
    std::vector<f64> ms;
    for (i32 i = 0; i < frames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        draw();
        ms.push_back(std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%.6f\n", Median(ms));
    OSMesaDestroyContext(ctx);
    return 0;
}

// Milliseconds a frame for llvmpipe in a case, measured once per run.
f64 LlvmpipeFrameMs(i32 kind, i32 bits, i32 lp_threads)
{
    static std::map<i32, f64> measured;
    const i32 key = kind * 10000 + bits * 100 + lp_threads;
    auto it = measured.find(key);
    if (it != measured.end()) return it->second;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0.0;
    self[n] = 0;
    const std::string cmd = "LP_NUM_THREADS=" + std::to_string(lp_threads) + " '" + self + "' --llvmpipe " +
        std::to_string(kind) + " " + std::to_string(bits) + " " + std::to_string(lp_threads == 0 ? 15 : 40);
    f64 ms = 0.0;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &ms) != 1) ms = 0.0;
        pclose(p);
    }
    measured[key] = ms;
    return ms;
}

// ----- the cases -------------------------------------------------------------------------------

// Args: frame (0 big, 1 small), target bits, threads (0 = every core).
void BM_Llvmpipe(benchmark::State& st)
{
    const i32 kind = static_cast<i32>(st.range(0)), bits = static_cast<i32>(st.range(1));
    const i32 threads = st.range(2) == 0 ? AvailableCores() : static_cast<i32>(st.range(2));
    // One thread is llvmpipe rasterizing on the calling thread (LP_NUM_THREADS=0).
    const i32 lp_threads = threads == 1 ? 0 : threads;
    for (auto _ : st) {
        const f64 ms = LlvmpipeFrameMs(kind, bits, lp_threads);
        if (ms <= 0.0) {
            st.SkipWithError("llvmpipe did not run");
            return;
        }
        st.SetIterationTime(ms / 1000.0);
    }
    st.SetLabel("LP_NUM_THREADS=" + std::to_string(lp_threads));
}

void BM_Ours(benchmark::State& st)
{
    const i32 kind = static_cast<i32>(st.range(0)), bits = static_cast<i32>(st.range(1));
    const Frame& f = FrameOf(kind);
    const i32 format = bits == 16 ? kRGB565 : kXRGB8888;
    const i32 bpp = BytesPerPixel(format);
    std::vector<u8> colour(static_cast<size_t>(kWidth) * kHeight * bpp);
    std::vector<f32> depth(static_cast<size_t>(kWidth) * kHeight);
    static const std::vector<u32> texels = TextureTexels();
    Texture tex;
    tex.format = kXRGB8888;
    tex.level_count = 1;
    tex.levels[0] = TextureLevel{reinterpret_cast<const u8*>(texels.data()), kTexSize, kTexSize, kTexSize * 4};
    tex.cache_id = 1;
    tex.version = 1;
    Rasterizer r(static_cast<i32>(st.range(2)));
    const Target t{colour.data(), kWidth, kHeight, kWidth * bpp, format};
    const Depth d{reinterpret_cast<u8*>(depth.data()), kWidth, kHeight, kWidth * 4, 32};
    r.SetTarget(t, &d);
    State s;
    s.texture = &tex;
    s.mip_filter = kMipNone;
    s.cull_mode = kCullNone;
    auto draw = [&] {
        r.ClearColour(nullptr, 0);
        r.ClearDepth(nullptr, 1.0f);
        for (u32 first = 0; first < f.quads; first += kBatchQuads) {
            const u32 n = std::min(kBatchQuads, f.quads - first);
            r.Draw(s, kTriangleList, f.vertices.data() + first * 4, n * 4, f.indices.data(), n * 6);
        }
    };
    draw();
    r.ResetCounters();
    u64 frames = 0;
    std::vector<f64> times;
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        draw();
        benchmark::ClobberMemory();
        times.push_back(std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - start).count());
        ++frames;
    }
    const f64 ms = Median(times);
    const i32 threads = r.GetThreadCount();
    const f64 lp = LlvmpipeFrameMs(kind, bits, threads == 1 ? 0 : threads);
    st.counters["px/frame"] = benchmark::Counter(static_cast<f64>(r.PixelsCovered()) / static_cast<f64>(frames));
    st.counters["x_llvmpipe"] = benchmark::Counter(lp > 0.0 ? lp / ms : 0.0);
    st.SetLabel(std::to_string(threads) + " threads");
}

void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"frame", "bits", "threads"});
    for (i64 threads : {1, 0})
        for (i64 kind : {0, 1})
            for (i64 bits : {16, 32}) b->Args({kind, bits, threads});
}

BENCHMARK(BM_Llvmpipe)->Apply(Cases)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--llvmpipe") == 0)
        return RunLlvmpipe(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
