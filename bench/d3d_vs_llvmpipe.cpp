// The rasterizer beside Mesa's llvmpipe (through OSMesa) on the same pre-transformed frames at
// 800 x 600: textured, Gouraud, depth-tested (less-equal), bilinear, no mips, colour and alpha
// modulated. Frames of about 20,000 triangles of ~680 px boxes ("big"; about 240 px of each are
// drawn, the rest is hidden) and 60,000 of ~50 px ("small"), on one thread and on every core,
// into 16-bit (565) and 32-bit targets. Each frame is drawn straight on the rasterizer in batches
// of 32,768 indexed triangles ("calls" 0), and through the Direct3D-style device as the engine
// draws, DrawPrimitive of triangle lists (XYZRHW | DIFFUSE | TEX1), in calls of 21,845, 1,000 and
// 100 triangles, a Lock of the back buffer ending the frame; llvmpipe draws the same calls.
//
// llvmpipe takes its thread count once per process, so it draws in a child process (this program
// again, with "--llvmpipe", spawned without a shell), which prints its median frame time over N
// frames, its set-up and three warm-up frames left out. Load on a shared machine drifts within
// seconds, so each case runs in rounds (5, or KVR_BENCH_ROUNDS): a child's N frames right beside N
// of ours (after one untimed frame of ours, to refill the caches the child took), llvmpipe first on
// even rounds and ours first on odd ones. N makes a round of ours last about 0.3 s (8 frames at
// least), judged by the quickest of five warm-up frames.
// A round's ratio is llvmpipe's median over ours: "x_llvmpipe" is the median of the rounds'
// ratios, "x_min" and "x_max" the smallest and largest, "ours_ms" and "llvmpipe_ms" the medians of
// the rounds' medians. The Time column is ours_ms; CPU is the calling thread's over the whole case.
#include "BenchDevice.h"
#include "DirectX/D3D.h"
#include "DirectX/Raster.h"

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

extern char** environ;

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
    std::vector<Vertex> list;  // the triangles as a list, three vertices each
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
        for (u32 q = 0; q < quads; ++q)
            for (u32 k : {0u, 1u, 2u, 0u, 2u, 3u}) list.push_back(vertices[q * 4 + k]);
    }
    u32 Triangles() const { return quads * 2; }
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

int RunLlvmpipe(i32 kind, i32 bits, i32 frames, i32 calls)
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
    for (const Vertex& v : calls ? f.list : f.vertices) {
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
        if (calls) {
            glVertexPointer(4, GL_FLOAT, 0, pos.data());
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, colour.data());
            glTexCoordPointer(2, GL_FLOAT, 0, uv.data());
            const u32 total = f.Triangles();
            for (u32 first = 0; first < total; first += static_cast<u32>(calls)) {
                const u32 n = std::min(static_cast<u32>(calls), total - first);
                glDrawArrays(GL_TRIANGLES, static_cast<GLint>(first * 3), static_cast<GLsizei>(n * 3));
            }
            glFinish();
            return;
        }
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

// llvmpipe's median frame time (ms) over `frames` frames in a child with LP_NUM_THREADS set, or
// 0 when the child did not run or said nothing usable.
f64 LlvmpipeFrameMs(i32 kind, i32 bits, i32 lp_threads, i32 frames, i32 calls)
{
    // Our own image by its /proc link: no path to quote, and it still works if the file is rebuilt.
    static const char kSelf[] = "/proc/self/exe";
    std::vector<std::string> args{
        kSelf, "--llvmpipe", std::to_string(kind), std::to_string(bits), std::to_string(frames), std::to_string(calls)};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LP_NUM_THREADS=", 15) != 0) env.emplace_back(*e);
    env.push_back("LP_NUM_THREADS=" + std::to_string(lp_threads));
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0.0;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(fds[0]);
        close(fds[1]);
        return 0.0;
    }
    // dup2 clears close-on-exec on the copy, so the child keeps only the write end, as stdout.
    int rc = posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, kSelf, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return 0.0;
    }
    // Read to the end so the child never blocks on a full pipe, keeping only a line's worth.
    std::string out;
    char chunk[256];
    for (;;) {
        const ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (out.size() < 256) out.append(chunk, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    pid_t waited;
    do waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0.0;
    char* end = nullptr;
    const f64 ms = std::strtod(out.c_str(), &end);
    if (end == out.c_str() || !std::isfinite(ms) || ms <= 0.0) return 0.0;
    return ms;
}

// ----- ours --------------------------------------------------------------------------------

// The frame on the rasterizer itself (calls 0) or through the Direct3D-style device in calls of
// that many triangles.
class Ours {
public:
    Ours(i32 kind, i32 bits, i32 threads, i32 calls)
        : frame_(FrameOf(kind)),
          calls_(static_cast<u32>(calls)),
          format_(bits == 16 ? kRGB565 : kXRGB8888),
          colour_(static_cast<size_t>(kWidth) * kHeight * dx::raster::BytesPerPixel(format_)),
          depth_(static_cast<size_t>(kWidth) * kHeight),
          texels_(TextureTexels()),
          raster_(threads)
    {
        texture_.format = kXRGB8888;
        texture_.level_count = 1;
        texture_.levels[0] =
            TextureLevel{reinterpret_cast<const u8*>(texels_.data()), kTexSize, kTexSize, kTexSize * 4};
        texture_.cache_id = 1;
        texture_.version = 1;
        const i32 pitch = kWidth * dx::raster::BytesPerPixel(format_);
        const Target t{colour_.data(), kWidth, kHeight, pitch, format_};
        const Depth d{reinterpret_cast<u8*>(depth_.data()), kWidth, kHeight, kWidth * 4, 32};
        raster_.SetTarget(t, &d);
        state_.texture = &texture_;
        state_.mip_filter = kMipNone;
        state_.cull_mode = kCullNone;
        if (calls_ == 0) return;
        // The device's copy of the frame: x y z rhw, diffuse, u v.
        for (const Vertex& v : frame_.list) {
            u8 bytes[28];
            std::memcpy(bytes, &v.x, 16);
            std::memcpy(bytes + 16, &v.diffuse, 4);
            std::memcpy(bytes + 20, &v.u, 8);
            fvf_.insert(fvf_.end(), bytes, bytes + 28);
        }
        device_ = std::make_unique<BenchDevice>(
            kWidth, kHeight, kTexSize, 0,
            [this](dx::IDirectDrawSurface7* tex) {
                for (i32 y = 0; y < kTexSize; ++y)
                    std::memcpy(tex->Pixels() + static_cast<size_t>(y) * tex->Pitch(),
                                texels_.data() + static_cast<size_t>(y) * kTexSize, kTexSize * 4);
            },
            bits == 16 ? KVR_PIXELFORMAT_RGB565 : KVR_PIXELFORMAT_XRGB8888, KVR_PIXELFORMAT_XRGB8888);
        if (!device_->Error() && threads > 0) device_->device->Rasterizer().SetThreadCount(threads);
    }

    const char* Error() const { return device_ ? device_->Error() : nullptr; }
    i32 Threads() { return device_ ? device_->device->Rasterizer().GetThreadCount() : raster_.GetThreadCount(); }

    // Pixels a frame covers, from one frame drawn alone.
    f64 PixelsPerFrame()
    {
        Rasterizer& r = device_ ? device_->device->Rasterizer() : raster_;
        r.ResetCounters();
        Draw();
        return static_cast<f64>(r.PixelsCovered());
    }

    f64 TimedFrameMs()
    {
        const auto start = std::chrono::steady_clock::now();
        Draw();
        benchmark::ClobberMemory();
        return std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // Median of `frames` frames after one untimed frame (the child, just run, took the caches).
    // The calling thread's time per frame until the last call has returned (through the device).
    f64 SubmitMs() const { return submitted_ ? submit_ms_ / static_cast<f64>(submitted_) : 0.0; }

    f64 MedianMs(i32 frames)
    {
        Draw();
        std::vector<f64> ms;
        for (i32 i = 0; i < frames; ++i) ms.push_back(TimedFrameMs());
        return Median(ms);
    }

private:
    void Draw()
    {
        if (device_) {
            DrawThroughDevice();
            return;
        }
        raster_.ClearColour(nullptr, 0);
        raster_.ClearDepth(nullptr, 1.0f);
        for (u32 first = 0; first < frame_.quads; first += kBatchQuads) {
            const u32 n = std::min(kBatchQuads, frame_.quads - first);
            raster_.Draw(state_, kTriangleList, frame_.vertices.data() + first * 4, n * 4, frame_.indices.data(),
                         n * 6);
        }
    }

    void DrawThroughDevice()
    {
        const auto start = std::chrono::steady_clock::now();
        dx::IDirect3DDevice7* d = device_->device;
        d->Clear(0, nullptr, dx::D3DCLEAR_TARGET | dx::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        d->BeginScene();
        const u32 total = frame_.Triangles();
        for (u32 first = 0; first < total; first += calls_) {
            const u32 n = std::min(calls_, total - first);
            d->DrawPrimitive(dx::D3DPT_TRIANGLELIST, dx::D3DFVF_TLVERTEX_PLAIN, fvf_.data() + first * 3 * 28, n * 3, 0);
        }
        d->EndScene();
        submit_ms_ += std::chrono::duration<f64, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++submitted_;
        // The picture is needed: as presenting it would, a lock has the queued drawing done.
        dx::DDSURFACEDESC2 desc;
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        dx::IDirectDrawSurface7* back = device_->BackBuffer();
        if (back->Lock(nullptr, &desc, dx::DDLOCK_WAIT, nullptr) == dx::DD_OK) back->Unlock(nullptr);
    }

    const Frame& frame_;
    u32 calls_;
    f64 submit_ms_ = 0.0;  // the calls' time on the calling thread, frames drawn through the device
    u64 submitted_ = 0;
    i32 format_;
    std::vector<u8> colour_;
    std::vector<f32> depth_;
    std::vector<u32> texels_;
    Texture texture_;
    State state_;
    Rasterizer raster_;
    std::vector<u8> fvf_;
    std::unique_ptr<BenchDevice> device_;
};

// ----- the cases -------------------------------------------------------------------------------

i32 ReadRounds()
{
    constexpr i32 kDefault = 5;
    const char* s = std::getenv("KVR_BENCH_ROUNDS");
    if (!s || !*s) return kDefault;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(s, &end, 10);
    if (errno != 0 || *end != 0 || n < 1 || n > 1000) {
        std::fprintf(stderr, "KVR_BENCH_ROUNDS=\"%s\" is not a count from 1 to 1000: using %d\n", s, kDefault);
        return kDefault;
    }
    return static_cast<i32>(n);
}

i32 Rounds()
{
    static const i32 rounds = ReadRounds();
    return rounds;
}

// Whether llvmpipe is run beside ours: KVR_BENCH_LLVMPIPE=0 times ours alone (quicker, for the
// scaling of our threads).
bool WithLlvmpipe()
{
    const char* s = std::getenv("KVR_BENCH_LLVMPIPE");
    return !(s && std::strcmp(s, "0") == 0);
}

// Our median frame times by case, for the table of every core against one thread.
struct Scaling {
    f64 one_ms = 0.0, all_ms = 0.0;
    i32 threads = 0;
};
std::map<std::vector<i64>, Scaling>& ScalingTable()
{
    static std::map<std::vector<i64>, Scaling> table;
    return table;
}

// Args: frame (0 big, 1 small), target bits, threads (0 = every core), calls (0: the rasterizer
// itself; else triangles per DrawPrimitive). One iteration holds every round of the case.
void BM_Ours(benchmark::State& st)
{
    const i32 kind = static_cast<i32>(st.range(0)), bits = static_cast<i32>(st.range(1));
    const i32 calls = static_cast<i32>(st.range(3));
    Ours ours(kind, bits, static_cast<i32>(st.range(2)), calls);
    if (ours.Error()) {
        st.SkipWithError(ours.Error());
        return;
    }
    const i32 threads = ours.Threads();
    // One thread is llvmpipe rasterizing on the calling thread (LP_NUM_THREADS=0).
    const i32 lp_threads = threads == 1 ? 0 : threads;
    const bool with_llvmpipe = WithLlvmpipe();
    const f64 px = ours.PixelsPerFrame();
    f64 quickest = std::numeric_limits<f64>::infinity();
    for (i32 i = 0; i < 5; ++i) quickest = std::min(quickest, ours.TimedFrameMs());
    const i32 frames = std::clamp(static_cast<i32>(std::lround(300.0 / std::max(quickest, 0.01))), 8, 200);
    const i32 rounds = Rounds();

    std::vector<f64> ratios, ours_ms, lp_ms;
    bool failed = false;
    for (auto _ : st) {
        for (i32 round = 0; round < rounds && !failed; ++round) {
            f64 mine = 0.0, lp = 0.0;
            if (!with_llvmpipe) {
                mine = ours.MedianMs(frames);
            } else if (round % 2 == 0) {
                lp = LlvmpipeFrameMs(kind, bits, lp_threads, frames, calls);
                mine = ours.MedianMs(frames);
            } else {
                mine = ours.MedianMs(frames);
                lp = LlvmpipeFrameMs(kind, bits, lp_threads, frames, calls);
            }
            if ((with_llvmpipe && lp <= 0.0) || mine <= 0.0) {
                failed = true;
                break;
            }
            ours_ms.push_back(mine);
            if (!with_llvmpipe) continue;
            ratios.push_back(lp / mine);
            lp_ms.push_back(lp);
        }
        if (failed) {
            st.SkipWithError("llvmpipe did not run");
            break;
        }
        st.SetIterationTime(Median(ours_ms) / 1000.0);
    }
    if (failed) return;
    Scaling& sc = ScalingTable()[{kind, bits, calls}];
    (threads == 1 ? sc.one_ms : sc.all_ms) = Median(ours_ms);
    if (threads != 1) sc.threads = threads;
    st.counters["px/frame"] = benchmark::Counter(px);
    st.counters["ours_ms"] = benchmark::Counter(Median(ours_ms));
    if (calls) st.counters["calls_ms"] = benchmark::Counter(ours.SubmitMs());
    if (with_llvmpipe) {
        st.counters["x_llvmpipe"] = benchmark::Counter(Median(ratios));
        st.counters["x_min"] = benchmark::Counter(*std::min_element(ratios.begin(), ratios.end()));
        st.counters["x_max"] = benchmark::Counter(*std::max_element(ratios.begin(), ratios.end()));
        st.counters["llvmpipe_ms"] = benchmark::Counter(Median(lp_ms));
    }
    st.SetLabel(std::to_string(threads) + " threads, " + std::to_string(rounds) + " x " + std::to_string(frames) +
                " frames");
}

void Cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"frame", "bits", "threads", "calls"});
    for (i64 threads : {1, 0})
        for (i64 calls : {0, 21845, 1000, 100})
            for (i64 kind : {0, 1})
                for (i64 bits : {16, 32}) b->Args({kind, bits, threads, calls});
}

BENCHMARK(BM_Ours)->Apply(Cases)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every core against one thread, for each case that ran both ways.
void PrintScaling()
{
    bool header = false;
    for (const auto& [key, sc] : ScalingTable()) {
        if (sc.one_ms <= 0.0 || sc.all_ms <= 0.0) continue;
        if (!header) {
            std::printf("\nevery core against one thread (median frame times):\n");
            header = true;
        }
        const char* calls = key[2] == 0 ? "rasterizer batches" : nullptr;
        std::printf("  %-5s frame, %d-bit, %-22s %8.2f ms / %7.2f ms = %5.2fx on %d threads\n",
                    key[0] == 0 ? "big" : "small", static_cast<int>(key[1]),
                    calls ? calls : ("calls of " + std::to_string(key[2])).c_str(), sc.one_ms, sc.all_ms,
                    sc.one_ms / sc.all_ms, sc.threads);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "--llvmpipe") == 0) {
        const i32 kind = std::atoi(argv[2]), bits = std::atoi(argv[3]), frames = std::atoi(argv[4]);
        const i32 calls = std::atoi(argv[5]);
        if ((kind != 0 && kind != 1) || (bits != 16 && bits != 32) || frames < 1 || frames > 10000 || calls < 0 ||
            calls > 100000)
            return 2;
        return RunLlvmpipe(kind, bits, frames, calls);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const SimdChoice& simd = DefaultSimdChoice();
    if (simd.measured) {
        std::printf("span kernels: %s, measured in %.1f ms (trial spans:", SimdPathName(simd.path), simd.cost_ms);
        for (i32 path = kSimdScalar; path <= BestSimdPath(); ++path)
            std::printf("%s %s %.3f ms", path == kSimdScalar ? "" : ",", SimdPathName(path), simd.trial_ms[path]);
        std::printf(")\n");
    } else {
        std::printf("span kernels: %s, forced by KVR_RASTER_SIMD\n", SimdPathName(simd.path));
    }
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    PrintScaling();
    benchmark::Shutdown();
    return 0;
}
