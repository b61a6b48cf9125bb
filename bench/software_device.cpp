// A 640 x 480 x 8 frame of the tool's kind of scene, a few thousand small textured
// triangles, drawn by the software fillers into the back buffer with its guard rows, and
// the same scene through the Direct3D-style device on its CPU rasterizer.
#include <benchmark/benchmark.h>

#include <cfenv>
#include <cstring>
#include <random>
#include <vector>

#include "BenchDevice.h"
#include "DirectX/D3D.h"
#include "DirectX/Raster.h"
#include "KVR_Rasterizers.h"

using namespace dx;

namespace {

constexpr i32 kWidth = 640, kHeight = 480;
constexpr i32 kCellsX = 40, kCellsY = 30;  // 16 x 16 pixel cells: 2400 quads, 4800 triangles

// Two layers of a jittered grid, each cell two triangles with the whole texture on them,
// and a per-quad shade.
struct Scene {
    std::vector<KVR_TLVertex> triangles;  // three per triangle
    Scene()
    {
        std::mt19937 rng(11);
        std::uniform_real_distribution<f32> jitter(-3.0f, 3.0f);
        std::uniform_int_distribution<u32> shade(1, 254);
        for (i32 layer = 0; layer < 2; ++layer) {
            const f32 off = static_cast<f32>(layer) * 8.0f;
            for (i32 j = 0; j < kCellsY / (layer + 1); ++j)
                for (i32 i = 0; i < kCellsX / (layer + 1); ++i) {
                    const f32 s = 16.0f * static_cast<f32>(layer + 1);
                    const f32 x0 = off + static_cast<f32>(i) * s + 0.5f, y0 = off + static_cast<f32>(j) * s + 0.5f;
                    auto clampx = [](f32 x) { return x < 0 ? 0.0f : (x > kWidth - 1 ? kWidth - 1.0f : x); };
                    auto clampy = [](f32 y) { return y < 0 ? 0.0f : (y > kHeight - 1 ? kHeight - 1.0f : y); };
                    const f32 ax = clampx(x0 + jitter(rng)), ay = clampy(y0 + jitter(rng));
                    const f32 bx = clampx(x0 + s + jitter(rng)), by = clampy(y0 + jitter(rng));
                    const f32 cx = clampx(x0 + s + jitter(rng)), cy = clampy(y0 + s + jitter(rng));
                    const f32 dx = clampx(x0 + jitter(rng)), dy = clampy(y0 + s + jitter(rng));
                    const u32 c = shade(rng) | 0xFF000000u;
                    const f32 z = 0.5f - 0.1f * static_cast<f32>(layer);
                    const KVR_TLVertex a{ax, ay, z, 1.0f, c, 0, 0}, b{bx, by, z, 1.0f, c, 1, 0},
                        cc{cx, cy, z, 1.0f, c, 1, 1}, d{dx, dy, z, 1.0f, c, 0, 1};
                    triangles.insert(triangles.end(), {a, b, cc, a, cc, d});
                }
        }
    }
    u32 TriangleCount() const { return static_cast<u32>(triangles.size() / 3); }
};

const Scene& TheScene()
{
    static const Scene s;
    return s;
}

// The software device's frame: the 484-row back buffer published to the fillers and a
// 64 x 64 palette-index texture; every frame copies the vertices (the fillers rescale
// them) and fills under round-toward-+infinity as the device does.
void BM_SoftwareFrame(benchmark::State& st)
{
    const Scene& scene = TheScene();
    std::vector<u8> back(static_cast<size_t>(kWidth) * (kHeight + 4));
    std::vector<u8> texels(64 * 64);
    for (i32 y = 0; y < 64; ++y)
        for (i32 x = 0; x < 64; ++x)
            texels[static_cast<size_t>(y * 64 + x)] = static_cast<u8>(((x ^ y) & 8) ? 200 : 30);
    for (i32 a = 0; a < 256; ++a)
        for (i32 b = 0; b < 256; ++b) g_modulate_table[a * 256 + b] = static_cast<u8>((a * b) >> 8);
    g_frame_buffer = back.data() + 2 * kWidth;
    g_frame_pitch = kWidth;
    g_frame_width = kWidth;
    g_frame_height = kHeight;
    g_frame_guard = 2;
    g_texture_texels = texels.data();
    g_texture_width = 64;
    g_texture_height = 64;
    KVR_SetTextureRows(texels.data(), 64, 64);
    const KVR_PolygonFiller filler = st.range(0) ? DrawKeyedTexturedPolygon : DrawUnlitTexturedPolygon;
    g_key = 200;
    std::vector<KVR_TLVertex> work(scene.triangles.size());
    for (auto _ : st) {
        std::memset(back.data(), 0, back.size());
        std::memcpy(work.data(), scene.triangles.data(), work.size() * sizeof(KVR_TLVertex));
        const int previous = std::fegetround();
        std::fesetround(FE_UPWARD);
        for (size_t i = 0; i < work.size(); i += 3) filler(work.data() + i);
        std::fesetround(previous);
        benchmark::ClobberMemory();
    }
    g_frame_buffer = nullptr;
    st.counters["fps"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    st.counters["triangles/frame"] = scene.TriangleCount();
}
BENCHMARK(BM_SoftwareFrame)->ArgNames({"keyed"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same triangles through the Direct3D-style device: a 640 x 480 XRGB8888 target with
// a 32-bit z-buffer, a 64 x 64 RGB565 texture without mip levels, one triangle list.
void BM_Direct3DFrame(benchmark::State& st)
{
    const Scene& scene = TheScene();
    BenchDevice bench(kWidth, kHeight, 64, 0, [](IDirectDrawSurface7* tex) {
        for (i32 y = 0; y < 64; ++y)
            for (i32 x = 0; x < 64; ++x) {
                const u16 texel = ((x ^ y) & 8) ? 0xF800 : 0x001F;
                std::memcpy(tex->Pixels() + y * tex->Pitch() + x * 2, &texel, 2);
            }
    });
    if (bench.Error()) {
        st.SkipWithError(bench.Error());
        return;
    }
    IDirect3DDevice7* dev = bench.device;
    if (st.range(0) > 0) dev->Rasterizer().SetThreadCount(static_cast<i32>(st.range(0)));
    std::vector<KVR_TLVertex> work(scene.triangles.size());
    for (auto _ : st) {
        std::memcpy(work.data(), scene.triangles.data(), work.size() * sizeof(KVR_TLVertex));
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        dev->BeginScene();
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, work.data(), static_cast<u32>(work.size()), 0);
        dev->EndScene();
    }
    st.counters["fps"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
    st.counters["triangles/frame"] = scene.TriangleCount();
    st.SetLabel(std::to_string(dev->Rasterizer().GetThreadCount()) + " threads");
}
// Args: threads (0 = the rasterizer's own choice, one per core).
BENCHMARK(BM_Direct3DFrame)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
