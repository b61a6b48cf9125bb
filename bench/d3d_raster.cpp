// Throughput of the CPU rasterizer: a fixed frame of lit, textured, depth-tested triangles at
// 800 x 600, drawn straight on the rasterizer (by thread count and target format) and through
// the Direct3D-style device (vertex buffer, indexed list).
#include "BenchDevice.h"
#include "DirectX/D3D.h"
#include "DirectX/Raster.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace dx;
using namespace dx::raster;

namespace {

constexpr i32 kWidth = 800, kHeight = 600;

// Four overlapping layers of a perspective grid: 4 x 36 x 27 quads = 7776 triangles, each
// layer covering the screen, drawn in a mixed depth order so the z test rejects part of them.
struct Workload {
    std::vector<Vertex> vertices;
    // One list for each layer, drawn by separate calls over the shared vertices. 4 x 37 x 28 =
    // 4144 vertices fit 16-bit indices; a much finer grid would not.
    std::vector<u16> indices[4];

    Workload()
    {
        // The fixed seed repeats the same colours on each run, which keeps results comparable.
        std::mt19937 rng(7);
        std::uniform_int_distribution<u32> shade(96, 255);
        const i32 gx = 36, gy = 27;
        const f32 depths[4] = {0.5f, 0.3f, 0.8f, 0.6f};
        for (i32 layer = 0; layer < 4; ++layer) {
            // Index of the layer's first vertex: 0, 1036, 2072 and 3108. The quads below count
            // from it.
            const u16 base = static_cast<u16>(vertices.size());
            // Shifts each layer by a further 5.3 pixels both ways, so the grid lines of two layers
            // do not coincide.
            const f32 jitter = static_cast<f32>(layer) * 5.3f;
            for (i32 j = 0; j <= gy; ++j)
                for (i32 i = 0; i <= gx; ++i) {
                    const f32 x = -10.0f + jitter + static_cast<f32>(i) * (kWidth + 20.0f) / gx;
                    const f32 y = -10.0f + jitter + static_cast<f32>(j) * (kHeight + 20.0f) / gy;
                    // Farther towards the top of the screen, as a floor seen at an angle.
                    const f32 rhw = 0.25f + 0.75f * static_cast<f32>(j) / gy;
                    // In the top row rhw is 0.25 and z lies 0.075 above the layer's depth; in the
                    // bottom row rhw is 1 and nothing is added. The layers therefore never cross:
                    // the first spans 0.5 to 0.575, the last 0.6 to 0.675.
                    const f32 z = depths[layer] + 0.1f * (1.0f - rhw);
                    const u32 c = 0xFF000000u | (shade(rng) << 16) | (shade(rng) << 8) | shade(rng);
                    // The texture coordinates rise by 1 every four quads, up to 9 across and 6.75
                    // down.
                    vertices.push_back(
                        Vertex{x, y, z, rhw, c, 0, static_cast<f32>(i) * 0.25f, static_cast<f32>(j) * 0.25f});
                }
            for (i32 j = 0; j < gy; ++j)
                for (i32 i = 0; i < gx; ++i) {
                    // The corners are a and b in the upper row, c and d below them, one row being
                    // gx + 1 = 37 vertices. The first quad has 0, 1, 37 and 38 and gives the
                    // triangles 0, 1, 38 and 0, 38, 37, which share the diagonal.
                    const u16 a = static_cast<u16>(base + j * (gx + 1) + i), b = static_cast<u16>(a + 1);
                    const u16 c = static_cast<u16>(a + gx + 1), d = static_cast<u16>(c + 1);
                    indices[layer].insert(indices[layer].end(), {a, b, d, a, d, c});
                }
        }
    }
    u32 Triangles() const
    {
        u32 n = 0;
        for (const auto& l : indices) n += static_cast<u32>(l.size() / 3);
        return n;
    }
};

const Workload& Frame()
{
    // Built on the first call and shared by the benchmarks, which fetch it before their timed
    // loops.
    static const Workload w;
    return w;
}

// A 256 x 256 mip-mapped RGB565 texture with a pattern.
struct TextureData {
    std::vector<std::vector<u16>> levels;
    // Its level pointers lead into the vectors above. A copy of this structure would still point
    // to the texels of the object it was copied from.
    Texture tex;
    TextureData()
    {
        tex.format = kRGB565;
        // Nine levels, from 256 down to 1.
        for (i32 size = 256; size >= 1; size /= 2) {
            std::vector<u16> px(static_cast<size_t>(size) * size);
            // Positions are scaled back to the 256 grid, so each smaller level samples the same
            // pattern: at size 128, x = 3 counts as 6. The product is cut to its low 16 bits.
            for (i32 y = 0; y < size; ++y)
                for (i32 x = 0; x < size; ++x)
                    px[static_cast<size_t>(y * size + x)] =
                        static_cast<u16>(((x * 256 / size) ^ (y * 256 / size)) * 0x0821u);
            levels.push_back(std::move(px));
        }
        for (size_t i = 0; i < levels.size(); ++i) {
            // The last field is the row pitch in bytes, two for each RGB565 texel.
            const i32 size = 256 >> i;
            tex.levels[i] = TextureLevel{reinterpret_cast<const u8*>(levels[i].data()), size, size, size * 2};
        }
        tex.level_count = static_cast<i32>(levels.size());
        // Each TextureData carries the same id and version, which fits because their texels are
        // identical.
        tex.cache_id = 1;  // never changes: decoded once
        tex.version = 1;
    }
};

// Takes the totals of all iterations, so it is called after the loop. The library divides the
// first two counters by the elapsed time and the last by the number of iterations.
void Report(benchmark::State& st, u64 triangles, u64 pixels)
{
    st.counters["triangles"] = benchmark::Counter(static_cast<double>(triangles), benchmark::Counter::kIsRate);
    st.counters["pixels"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate);
    st.counters["pixels/frame"] = benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kAvgIterations);
}

// Args: threads (0 = one per core), target format, mip filter.
void BM_RasterFrame(benchmark::State& st)
{
    const Workload& w = Frame();
    static const TextureData texture;
    const i32 format = static_cast<i32>(st.range(1));
    const i32 bpp = raster::BytesPerPixel(format);
    // Colour and depth memory belong to this function; the rasterizer draws straight into them
    // through the pointers in t and d.
    std::vector<u8> colour(static_cast<size_t>(kWidth) * kHeight * bpp);
    std::vector<f32> depth(static_cast<size_t>(kWidth) * kHeight);
    // Made anew for each run, so the totals read at the end cover this run's frames alone.
    Rasterizer r(static_cast<i32>(st.range(0)));
    const Target t{colour.data(), kWidth, kHeight, kWidth * bpp, format};
    const Depth d{reinterpret_cast<u8*>(depth.data()), kWidth, kHeight, kWidth * 4, 32};
    r.SetTarget(t, &d);
    State s;
    s.texture = &texture.tex;
    s.mip_filter = static_cast<u32>(st.range(2));
    for (auto _ : st) {
        // Both clears belong to the measured frame. Without the depth clear, the second frame
        // would be tested against the depths of the first and do different work.
        r.ClearColour(nullptr, 0);
        r.ClearDepth(nullptr, 1.0f);
        for (const auto& layer : w.indices)
            r.Draw(s, kTriangleList, w.vertices.data(), static_cast<u32>(w.vertices.size()), layer.data(),
                   static_cast<u32>(layer.size()));
        // Makes the compiler treat the pixels as read, so the drawing cannot be optimized away.
        benchmark::ClobberMemory();
    }
    Report(st, r.TrianglesDrawn(), r.PixelsCovered());
    // Shows the count really in use, since an argument of 0 leaves the choice to the rasterizer.
    st.SetLabel(std::to_string(r.GetThreadCount()) + " threads");
}
// Wall time is measured because the worker threads' CPU time does not appear in the calling
// thread's.
BENCHMARK(BM_RasterFrame)
    ->ArgNames({"threads", "format", "mip"})
    ->Args({1, kXRGB8888, kMipLinear})
    ->Args({1, kRGB565, kMipLinear})
    ->Args({1, kXRGB8888, kMipNone})
    ->Args({2, kXRGB8888, kMipLinear})
    ->Args({4, kXRGB8888, kMipLinear})
    ->Args({8, kXRGB8888, kMipLinear})
    ->Args({0, kXRGB8888, kMipLinear})
    ->Args({0, kRGB565, kMipLinear})
    ->Args({0, kXRGB8888, kMipNone})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same frame in batches of 64 triangles, as meshes arrive group by group.
void BM_RasterFrameSmallBatches(benchmark::State& st)
{
    const Workload& w = Frame();
    static const TextureData texture;
    std::vector<u32> colour(static_cast<size_t>(kWidth) * kHeight);
    std::vector<f32> depth(static_cast<size_t>(kWidth) * kHeight);
    Rasterizer r(static_cast<i32>(st.range(0)));
    const Target t{reinterpret_cast<u8*>(colour.data()), kWidth, kHeight, kWidth * 4, kXRGB8888};
    const Depth d{reinterpret_cast<u8*>(depth.data()), kWidth, kHeight, kWidth * 4, 32};
    r.SetTarget(t, &d);
    // The mip filter is left at the default of State here, whereas BM_RasterFrame sets it from its
    // arguments.
    State s;
    s.texture = &texture.tex;
    for (auto _ : st) {
        r.ClearColour(nullptr, 0);
        r.ClearDepth(nullptr, 1.0f);
        // A layer has 5832 indices: 30 batches of 192 and a last one of 72, which std::min keeps
        // within the list. That makes 124 draw calls a frame instead of 4. Each call passes the
        // whole vertex array, because the indices count from its start.
        for (const auto& layer : w.indices)
            for (size_t first = 0; first < layer.size(); first += 64 * 3)
                r.Draw(s, kTriangleList, w.vertices.data(), static_cast<u32>(w.vertices.size()), layer.data() + first,
                       static_cast<u32>(std::min<size_t>(64 * 3, layer.size() - first)));
        benchmark::ClobberMemory();
    }
    Report(st, r.TrianglesDrawn(), r.PixelsCovered());
    st.SetLabel(std::to_string(r.GetThreadCount()) + " threads");
}
BENCHMARK(BM_RasterFrameSmallBatches)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same frame through the device: a vertex buffer of 0x144 vertices and indexed lists.
void BM_DeviceFrame(benchmark::State& st)
{
    const Workload& w = Frame();
    static const TextureData texture;
    // The 9 levels match those of TextureData, so the level index stays in range. Rows are copied
    // one by one, as the surface's pitch may be larger than its width times two bytes.
    BenchDevice bench(kWidth, kHeight, 256, 9, [](IDirectDrawSurface7* tex) {
        i32 level = 0;
        for (IDirectDrawSurface7* l = tex; l; l = l->NextMipLevel(), ++level)
            for (i32 y = 0; y < l->Height(); ++y)
                std::memcpy(l->Pixels() + y * l->Pitch(),
                            texture.levels[static_cast<size_t>(level)].data() + y * l->Width(),
                            static_cast<size_t>(l->Width()) * 2);
    });
    // Must come before the pointers below are used; they may be NULL after a failure.
    if (bench.Error()) {
        st.SkipWithError(bench.Error());
        return;
    }
    IDirect3D7* d3d = bench.d3d;
    IDirect3DDevice7* dev = bench.device;
    D3DVERTEXBUFFERDESC vd{sizeof(D3DVERTEXBUFFERDESC), 0x10001, 0x144, static_cast<u32>(w.vertices.size())};
    IDirect3DVertexBuffer7* vb = nullptr;
    d3d->CreateVertexBuffer(&vd, &vb, 0);
    void* data = nullptr;
    vb->Lock(0x21, &data, nullptr);
    u8* out = static_cast<u8*>(data);
    // Packs each vertex into 28 bytes: 20 from x on, which are position, rhw and colour, then 8
    // for u and v. The field between them is left out. This relies on the order and the four-byte
    // size of the members of Vertex.
    for (const Vertex& v : w.vertices) {
        std::memcpy(out, &v.x, 20);
        std::memcpy(out + 20, &v.u, 8);
        out += 28;
    }
    // The buffer is filled once and unlocked before the first draw, so the timed loop contains no
    // vertex copying.
    vb->Unlock();
    for (auto _ : st) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        dev->BeginScene();
        for (const auto& layer : w.indices)
            dev->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 0, static_cast<u32>(w.vertices.size()), layer.data(),
                                        static_cast<u32>(layer.size()), 0);
        dev->EndScene();
    }
    Report(st, dev->Rasterizer().TrianglesDrawn(), dev->Rasterizer().PixelsCovered());
    st.SetLabel(std::to_string(dev->Rasterizer().GetThreadCount()) + " threads");
    // Released by hand, as bench does not own it, and before bench releases the device on leaving
    // the function.
    vb->Release();
}
BENCHMARK(BM_DeviceFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
