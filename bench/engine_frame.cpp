// The engine's own frame on its DirectX 7 device: an engine with the device windowed at 800 x 600
// on a 32-bit desktop (an XRGB8888 back buffer), headless on a test adapter, the picture
// presented to memory. Each frame is drawn as the tool draws one: the back buffer cleared, the
// z-buffer cleared, the scene begun with the camera, the frame's light queued, every instance
// rendered (culled, transformed, lit, clipped, handed to the device), sprites as billboards, the
// end of the frame (the depth-sorted faces, one call each), the scene ended, then presentation.
//
// Two scenes, their models written as object files with Targa textures into a run folder of
// their own and loaded back as the tool loads them:
// - "big models": 14 instances of a rippled torus of 70,000 faces, 980,000 faces submitted, the
//   copies overlapping, some crossing the edges of the view;
// - "tool scene": 240 instances of four small models (240 to 384 faces), 40 instances of a
//   translucent one (192 faces, blended, so the device depth-sorts its faces), 200 opaque and
//   200 additive billboard sprites (the additive ones depth-sorted too).
//
// A scene runs in rounds (3, or KVR_BENCH_ROUNDS) of N frames on one thread and N on every core
// (Rasterizer().SetThreadCount), one thread first on even rounds, every core first on odd ones,
// after an untimed frame each; N makes the one-thread part of a round last about 1.5 s. Each
// frame is timed on the calling thread with steady_clock in two parts: "engine", from the start
// of the frame until presentation starts (the draw walk, transform, lighting, clipping, and
// queueing the calls; on one thread nothing is queued, so there it holds the rasterization as
// well; on every core the workers draw the parts of the queue handed to them meanwhile), and
// "present", RefreshDisplay, which on every core holds what is left of the rasterization.
// Counters: frame_ms and fps on every core and frame_1_ms and fps_1 on one thread (medians of
// the rounds' median frames), engine_ms and present_ms on every core, engine_share their
// engine_ms / frame_ms, x_cores the median of the rounds' one-thread / every-core ratios; faces
// submitted by the instances, faces the device counted (after culling), triangles rasterized,
// depth-sorted items and pixels drawn, of one frame.
// Before it is timed, a scene's presented picture is checked: at least a tenth of it drawn over
// the clear colour, its drawing still queued when presentation starts on every core, and the
// same picture at both thread counts. The program fails when a check or the engine does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DirectX/D3D.h"
#include "DirectX/DDraw.h"
#include "DirectX/Raster.h"
#include "KVR_DeviceDirectX7.h"
#include "Kavorin.h"

namespace {

constexpr i32 kWidth = 800, kHeight = 600;
constexpr const char* kEngineName = "EngineFrameBench";

f64 Median(std::vector<f64> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

f64 MsSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration<f64, std::milli>(end - start).count();
}

// KVR_BENCH_ROUNDS, which the llvmpipe comparison reads too, when it is a count from 1 to 1000.
i32 ReadRounds()
{
    const char* s = std::getenv("KVR_BENCH_ROUNDS");
    const long n = s ? std::strtol(s, nullptr, 10) : 0;
    return n >= 1 && n <= 1000 ? static_cast<i32>(n) : 3;
}

// ----- messages ---------------------------------------------------------------------------

// The engine's errors go to stderr and are counted: a frame that reports one is no frame to time.
i32 g_errors = 0;
void CountError(const char* text)
{
    // The first few say what went wrong; a fault in every frame would say it thousands of times.
    if (++g_errors <= 5) std::fprintf(stderr, "engine error: %s\n", text);
}
void PrintWarning(const char* text) { std::fprintf(stderr, "engine warning: %s\n", text); }
void IgnoreInfo(const char*) {}

// ----- the run folder ---------------------------------------------------------------------

// A folder of its own below the temporary folder, current while it lives: the engine finds
// textures relative to the current folder.
class RunFolder {
public:
    RunFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvr-engine-frame-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        path_ = pattern;
        std::error_code ec;
        previous_ = std::filesystem::current_path(ec);
        if (!ec) std::filesystem::current_path(path_, ec);
        entered_ = !ec;
    }
    ~RunFolder()
    {
        std::error_code ec;
        if (entered_) std::filesystem::current_path(previous_, ec);
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    bool Entered() const { return entered_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
    std::filesystem::path previous_;
    bool entered_ = false;
};

// "Textures/RGB/<name>.tga" of the run folder: an uncompressed, top-down 24-bit Targa of 256 x 256,
// a checker of 32-texel squares over a gradient of the base colour, no texel darker than 64 in
// any channel (so that whatever is drawn differs from the black clear colour).
bool WriteTexture(const RunFolder& folder, const char* name, u8 r, u8 g, u8 b)
{
    constexpr int kSize = 256;
    std::vector<u8> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 24, 0x20};
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int light = ((x / 32 + y / 32) & 1) ? 255 : 160;
            const int shade = 192 + (x + y) / 8;  // 192 .. 255
            for (u8 c : {b, g, r}) t.push_back(static_cast<u8>(64 + (c * light / 255) * shade / 255 * 191 / 255));
        }
    std::error_code ec;
    std::filesystem::create_directories(folder / "Textures/RGB", ec);
    const std::string path = folder / ("Textures/RGB/" + std::string(name) + ".tga");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(t.data(), t.size(), 1, f) == 1;
    return std::fclose(f) == 0 && written;
}

// ----- models -----------------------------------------------------------------------------

// A torus about the z axis, its tube rippled along the ring: around x across cells of two faces.
struct Torus {
    const char* name;
    u16 around, across;
    f32 ring, tube;        // radii
    f32 ripple;            // of the tube radius, as a fraction of it
    const char* texture;   // in "Textures/RGB"
    const char* material;  // texture material of "Global"

    u32 Faces() const { return 2u * around * across; }
};

// The torus written as an object file of the run folder and read back; NULL when that failed.
KVR_Database* LoadTorus(KVR_GraphicsEngine* engine, const RunFolder& folder, const Torus& t,
                        KVR_LightingMaterial* paint)
{
    constexpr f32 kTurn = 6.2831853f;
    KVR_Database* source = new KVR_Database("model source");
    KVR_Mesh* m = new KVR_Mesh(source, nullptr, t.name);
    const u32 vertices = static_cast<u32>(t.around) * t.across;
    const u32 uvs = (t.around + 1u) * (t.across + 1u);
    // An object file's group holds at most 65,535 faces: larger models take more groups.
    const u32 groups = (t.Faces() + 0xFFFEu) / 0xFFFFu;
    if (m->Allocate(static_cast<int>(groups), static_cast<int>(vertices), static_cast<int>(uvs)) != 0) {
        delete source;
        return nullptr;
    }
    auto centreOfRing = [&](f32 a) { return Vector3(t.ring * std::cos(a), t.ring * std::sin(a), 0.0f); };
    for (u32 i = 0; i < t.around; ++i) {
        const f32 a = kTurn * static_cast<f32>(i) / t.around;
        for (u32 j = 0; j < t.across; ++j) {
            const f32 b = kTurn * static_cast<f32>(j) / t.across;
            const f32 tube = t.tube * (1.0f + t.ripple * std::sin(7.0f * a) * std::cos(3.0f * b));
            const Vector3 out(std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b));
            m->m_positions[i * t.across + j] = centreOfRing(a) + out * tube;
        }
    }
    for (u32 i = 0; i <= t.around; ++i)
        for (u32 j = 0; j <= t.across; ++j)
            m->m_uvs[i * (t.across + 1u) + j] = Vector2(static_cast<f32>(i) / t.around, static_cast<f32>(j) / t.across);

    std::vector<KVR_Face> faces;
    for (u32 i = 0; i < t.around; ++i)
        for (u32 j = 0; j < t.across; ++j) {
            const u32 i1 = (i + 1) % t.around, j1 = (j + 1) % t.across;
            const u16 corner[4] = {static_cast<u16>(i * t.across + j), static_cast<u16>(i1 * t.across + j),
                                   static_cast<u16>(i1 * t.across + j1), static_cast<u16>(i * t.across + j1)};
            const u16 uv[4] = {
                static_cast<u16>(i * (t.across + 1u) + j), static_cast<u16>((i + 1) * (t.across + 1u) + j),
                static_cast<u16>((i + 1) * (t.across + 1u) + j + 1), static_cast<u16>(i * (t.across + 1u) + j + 1)};
            const u16 halves[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const auto& half : halves) {
                u16 c[3] = {half[0], half[1], half[2]};
                // The engine's faces turn so that their plane normal points into the body: flip
                // the faces whose turn points out of the tube.
                const Vector3& p0 = m->m_positions[corner[c[0]]];
                const Vector3 n = Cross(m->m_positions[corner[c[1]]] - p0, m->m_positions[corner[c[2]]] - p0);
                const Vector3 outwards = p0 - centreOfRing(kTurn * static_cast<f32>(i) / t.around);
                if (Dot(n, outwards) > 0.0f) std::swap(c[1], c[2]);
                KVR_Face f{};
                for (int q = 0; q < 3; ++q) {
                    f.vertex[q] = corner[c[q]];
                    f.uv[q] = uv[c[q]];
                }
                faces.push_back(f);
            }
        }
    const u32 perGroup = (t.Faces() + groups - 1) / groups;
    for (u32 g = 0; g < groups; ++g) {
        const u32 first = g * perGroup, count = std::min(perGroup, t.Faces() - first);
        m->m_groups[g].AllocateFaces(count, paint);
        std::copy(faces.begin() + first, faces.begin() + first + count, m->m_groups[g].m_faces);
    }
    m->m_texture = KVR_Texture::FindOrCreate(source, t.texture, 0);
    m->SetTextureMaterial(t.material);
    KVR_Database* loaded = nullptr;
    const std::string path = folder / (std::string(t.name) + ".vxo");
    if (m->Update(KVR_MESH_UPDATE_ALL) == 0) {
        KVR_BinaryFileStream s;
        if (s.OpenWrite(path.c_str()) == 0) {
            const int written = s.WriteDatabase(source, m);
            s.Close();
            if (written == 0) loaded = engine->LoadObjectFile(path.c_str(), "VXO", 1.0f);
        }
    }
    delete source;
    return loaded;
}

// ----- the engine and its scenes ------------------------------------------------------------

struct Billboard {
    KVR_Sprite* sprite;
    Vector3 position;
    f32 half_size;
};

struct Scene {
    const char* name = "";
    std::vector<std::unique_ptr<KVR_Instance>> instances;
    std::vector<Billboard> billboards;
    u64 faces = 0;  // submitted by the instances in a frame
};

// What one frame did: faces the device counted, triangles rasterized, depth-sorted items drawn,
// pixels drawn, and whether drawing was still queued when presentation started.
struct FrameCounts {
    u32 counted = 0;
    u64 triangles = 0;
    u32 sorted = 0;
    u64 pixels = 0;
    bool queued = false;
};

class Bench {
public:
    Bench()
    {
        if (!folder_.Entered()) {
            error_ = "no run folder";
            return;
        }
        dx::ClearFaults();
        dx::SetTextureFormatsForTesting({});
        KVR_EnsureDirectDrawModule();
        dx::SetAdaptersForTesting({TestAdapter()});
        win::WNDCLASSA wc{};
        wc.lpfnWndProc = [](win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
            return win::DefWindowProcA(h, m, w, l);
        };
        wc.lpszClassName = kEngineName;
        win::RegisterClassA(&wc);
        engine_ = new KVR_GraphicsEngine(kEngineName, &settings_);
        g_graphics_engine = engine_;
        engine_->m_error_callback = CountError;
        engine_->m_warning_callback = PrintWarning;
        engine_->m_info_callback = IgnoreInfo;
        if (engine_->Init(nullptr, nullptr) != 0) {
            error_ = "the engine did not start";
            return;
        }
        KVR_DisplayDevice* adapter = engine_->GetPrimaryDisplayDevice();
        if (!adapter) {
            error_ = "no display adapter";
            return;
        }
        adapter->m_3d_16 = 1;
        adapter->m_3d_32 = 1;
        settings_.m_display_device[0] = adapter;
        settings_.m_display_mode[0] = adapter->FindMode(kWidth, kHeight, 32);
        KVR_Device* made = engine_->CreateDevice(0, KVR_DEVICE_DIRECTX7, KVR_DISPLAY_RENDER, adapter,
                                                 settings_.m_display_mode[0], false, kWidth, kHeight);
        if (!made || made->GetDeviceType() != 1 || !made->IsReady()) {
            error_ = "no DirectX 7 device";
            return;
        }
        device_ = static_cast<KVR_DeviceDirectX7*>(made);
        engine_->SetActive(true, false);
        if (device_->m_back_buffer_format != KVR_PIXELFORMAT_XRGB8888) {
            error_ = "the back buffer is not 32-bit";
            return;
        }
        camera_ = new KVR_Camera(engine_->m_global_database, nullptr, "eye");
        const float viewport[4] = {0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kHeight)};
        camera_->SetViewport(viewport);
        camera_->SetNearPlane(1.0f);
        engine_->m_ambient_colour = KVR_Colour(0.3f, 0.3f, 0.3f);
        KVR_Database* lights = new KVR_Database("bench lights");
        sun_ = new KVR_Directional_Light(lights, nullptr, "sun");
        // Along the view and a little down and to the right, so that the bodies are shaded.
        sun_world_.SetRow(2, Unit(Vector3(0.4f, -0.5f, 1.0f)));
        sun_world_.SetRow(0, Unit(Cross(Vector3(0.0f, 1.0f, 0.0f), sun_world_.GetRow(2))));
        sun_world_.SetRow(1, Cross(sun_world_.GetRow(2), sun_world_.GetRow(0)));
        if (!MakeScenes()) return;
        if (g_errors != 0) error_ = "the engine reported errors while the scenes were made";
    }

    ~Bench()
    {
        for (Scene& s : scenes_) s.instances.clear();
        delete engine_;
        g_graphics_engine = nullptr;
        dx::SetAdaptersForTesting({});
    }

    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    const char* Error() const { return error_; }
    Scene& GetScene(i32 index) { return scenes_[static_cast<size_t>(index)]; }
    dx::raster::Rasterizer& Raster() { return device_->m_d3d_device->Rasterizer(); }

    // Every draw of a frame, as the tool makes them, up to presentation; the faces the device
    // counted.
    u32 DrawUntilPresentation(const Scene& scene)
    {
        // The engine's clock moves first, as in the tool's loop: animations run on it.
        engine_->Tick(static_cast<f32>(MsSince(start_, std::chrono::steady_clock::now()) / 1000.0));
        KVR_Device* device = engine_->SelectDevice(0);
        const KVR_ScreenRect all{0.0f, 0.0f, device->m_width, device->m_height};
        device->DrawRectangle(&all, &KVR_Colour::Black);
        device->ClearZBuffer(&all);
        device->BeginScene(camera_);
        engine_->AddLight(sun_, &KVR_Colour::White, &sun_world_);
        for (const auto& instance : scene.instances) instance->Render(camera_);
        for (const Billboard& b : scene.billboards) b.sprite->DrawBillboard(*camera_, b.position, b.half_size);
        device->FinishFrame(true);
        return static_cast<u32>(device->EndScene());
    }

    void Present() { device_->RefreshDisplay(); }

    // One frame with its counts.
    FrameCounts CountedFrame(const Scene& scene)
    {
        Raster().ResetCounters();
        FrameCounts c;
        c.counted = DrawUntilPresentation(scene);
        c.queued = Raster().HasQueued();
        Present();
        c.sorted = device_->m_zsort ? device_->m_zsort->m_drawn_count : 0;
        c.triangles = Raster().TrianglesDrawn();
        c.pixels = Raster().PixelsCovered();
        return c;
    }

private:
    static dx::AdapterInfo TestAdapter()
    {
        dx::AdapterInfo a{};
        a.guid = dx::GUID{0x7e570002u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        a.description = "Benchmark adapter";
        a.driver_name = "display";
        a.display_index = -1;
        a.primary = true;
        a.desktop_rect = dx::RECT{0, 0, 1024, 768};
        a.desktop = dx::DisplayModeInfo{1024, 768, 32};
        for (i32 bits : {16, 32})
            for (auto wh : {std::pair<i32, i32>{640, 480}, {800, 600}, {1024, 768}})
                a.modes.push_back(dx::DisplayModeInfo{wh.first, wh.second, bits});
        return a;
    }

    static void Place(Scene& scene, KVR_Database* model, const Vector3& at, const Vector3& forward)
    {
        auto instance = std::make_unique<KVR_Instance>(0.0f);
        instance->SetModel(model);
        instance->SetDrawModel(model);
        instance->SetDirection(forward);
        instance->SetPosition(at);
        scene.faces += model->m_root ? static_cast<u64>(model->m_root->CountFaces(0)) : 0u;
        scene.instances.push_back(std::move(instance));
    }

    bool MakeScenes()
    {
        struct Texture {
            const char* name;
            u8 r, g, b;
        };
        for (const Texture& t : {Texture{"benchskin", 230, 150, 60}, Texture{"benchmetal", 150, 170, 230},
                                 Texture{"benchmoss", 120, 220, 110}, Texture{"benchglass", 90, 200, 255},
                                 Texture{"benchspark", 255, 230, 140}})
            if (!WriteTexture(folder_, t.name, t.r, t.g, t.b)) {
                error_ = "a texture could not be written";
                return false;
            }
        KVR_LightingMaterial* paint =
            new KVR_LightingMaterial(nullptr, "bench paint", KVR_LIGHTING_DIFFUSE, KVR_Colour::Black, KVR_Colour::White,
                                     KVR_Colour::Black, 2.0f);
        const Torus big{"bigtorus", 250, 140, 8.0f, 3.0f, 0.15f, "benchskin", "default"};
        const Torus small[] = {{"ring", 20, 8, 1.5f, 0.45f, 0.2f, "benchmetal", "default"},
                               {"donut", 16, 12, 1.2f, 0.6f, 0.1f, "benchskin", "default"},
                               {"bead", 12, 10, 0.8f, 0.55f, 0.0f, "benchmoss", "default"},
                               {"hoop", 24, 6, 1.8f, 0.3f, 0.3f, "benchmetal", "default"}};
        const Torus shell{"shell", 12, 8, 1.4f, 0.7f, 0.0f, "benchglass", "translucent"};

        KVR_Database* bigModel = LoadTorus(engine_, folder_, big, paint);
        std::vector<KVR_Database*> smallModels;
        for (const Torus& t : small) smallModels.push_back(LoadTorus(engine_, folder_, t, paint));
        KVR_Database* shellModel = LoadTorus(engine_, folder_, shell, paint);
        if (!bigModel || !shellModel || std::count(smallModels.begin(), smallModels.end(), nullptr) != 0) {
            error_ = "a model could not be written or read";
            return false;
        }

        // Three rows of 5, 4 and 5, 16 apart where the copies are 22 across: each overlaps its
        // neighbours, and the outer ones cross the sides of the view.
        Scene& models = scenes_[0];
        models.name = "big models";
        for (i32 row = 0; row < 3; ++row) {
            const i32 count = row == 1 ? 4 : 5;
            for (i32 k = 0; k < count; ++k) {
                const f32 x = (static_cast<f32>(k) - 0.5f * static_cast<f32>(count - 1)) * 16.0f;
                const f32 y = static_cast<f32>(row - 1) * 15.0f;
                const f32 z = 60.0f + static_cast<f32>((row * 5 + k) % 3) * 6.0f;
                Place(models, bigModel, {x, y, z},
                      {0.35f * static_cast<f32>(k - 2), 0.3f * static_cast<f32>(row - 1), 1.0f});
            }
        }

        // Placed at random in the view between depths 25 and 120.
        Scene& tool = scenes_[1];
        tool.name = "tool scene";
        std::mt19937 rng(5);
        std::uniform_real_distribution<f32> unit(-1.0f, 1.0f), depth(25.0f, 120.0f);
        auto inView = [&](f32 margin) {
            const f32 z = depth(rng);
            // tan of half the vertical field of view (pi / 4), and the aspect of 800 x 600.
            const f32 h = 0.41421356f * z * margin;
            return Vector3{unit(rng) * h * 4.0f / 3.0f, unit(rng) * h, z};
        };
        for (i32 i = 0; i < 240; ++i)
            Place(tool, smallModels[static_cast<size_t>(i) % smallModels.size()], inView(0.9f),
                  {unit(rng), unit(rng), unit(rng)});
        for (i32 i = 0; i < 40; ++i) Place(tool, shellModel, inView(0.8f), {unit(rng), unit(rng), unit(rng)});
        KVR_Sprite* opaque = new KVR_Sprite(nullptr, "bench flare");
        KVR_Sprite* additive = new KVR_Sprite(nullptr, "bench glow");
        for (KVR_Sprite* s : {opaque, additive}) s->m_texture = KVR_Texture::FindOrCreate(nullptr, "benchspark", 0);
        additive->SetTextureMaterial("additive");
        for (i32 i = 0; i < 400; ++i)
            tool.billboards.push_back({i % 2 ? additive : opaque, inView(0.9f), 0.5f + 0.25f * (unit(rng) + 1.0f)});
        return true;
    }

    RunFolder folder_;
    KVR_EngineSettings settings_;
    KVR_GraphicsEngine* engine_ = nullptr;
    KVR_DeviceDirectX7* device_ = nullptr;
    KVR_Camera* camera_ = nullptr;
    KVR_Light* sun_ = nullptr;
    Matrix34 sun_world_ = g_matrix34_identity;
    Scene scenes_[2];
    const char* error_ = nullptr;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

std::unique_ptr<Bench>& TheBench()
{
    static std::unique_ptr<Bench> bench;
    return bench;
}

// ----- checks of the picture ----------------------------------------------------------------

// Pixels of the presented picture that are not the black it was cleared to; -1 when the picture
// is not the device's size.
i64 DrawnPixels(const dx::PresentedPicture& p)
{
    if (p.width != kWidth || p.height != kHeight || p.pixels.size() != static_cast<size_t>(kWidth) * kHeight) return -1;
    return std::count_if(p.pixels.begin(), p.pixels.end(), [](u32 px) { return (px & 0xFFFFFFu) != 0; });
}

// ----- the cases ----------------------------------------------------------------------------

struct Split {
    f64 engine_ms = 0.0, present_ms = 0.0, frame_ms = 0.0;
};

// Medians of `frames` frames after an untimed one.
Split TimeFrames(Bench& bench, const Scene& scene, i32 frames)
{
    bench.DrawUntilPresentation(scene);
    bench.Present();
    std::vector<f64> engine, present, frame;
    for (i32 i = 0; i < frames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        bench.DrawUntilPresentation(scene);
        const auto presenting = std::chrono::steady_clock::now();
        bench.Present();
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        engine.push_back(MsSince(start, presenting));
        present.push_back(MsSince(presenting, end));
        frame.push_back(MsSince(start, end));
    }
    return {Median(engine), Median(present), Median(frame)};
}

struct Summary {
    const char* name = "";
    u64 faces = 0;
    size_t sprites = 0;
    FrameCounts counts;
    f64 one_ms = 0.0, speed_up = 0.0;
    Split all;
    i32 threads = 0;
};
std::vector<Summary>& Summaries()
{
    static std::vector<Summary> s;
    return s;
}
bool g_failed = false;

void Fail(benchmark::State& st, const char* why)
{
    g_failed = true;
    st.SkipWithError(why);
}

// Arg: the scene (0 big models, 1 the tool's kind). One iteration holds every round.
void BM_EngineFrame(benchmark::State& st)
{
    std::unique_ptr<Bench>& made = TheBench();
    if (!made) made = std::make_unique<Bench>();
    Bench& bench = *made;
    if (bench.Error()) {
        Fail(st, bench.Error());
        return;
    }
    const Scene& scene = bench.GetScene(static_cast<i32>(st.range(0)));
    dx::raster::Rasterizer& raster = bench.Raster();

    // What the frames draw, at each thread count, before anything is timed.
    raster.SetThreadCount(1);
    const FrameCounts one = bench.CountedFrame(scene);
    const dx::PresentedPicture onePicture = dx::LastPresented();
    raster.SetThreadCount(0);
    const i32 threads = raster.GetThreadCount();
    const FrameCounts counts = bench.CountedFrame(scene);
    const dx::PresentedPicture picture = dx::LastPresented();
    const i64 drawn = DrawnPixels(picture);
    if (g_errors != 0) return Fail(st, "the engine reported errors while drawing");
    if (drawn < static_cast<i64>(kWidth) * kHeight / 10 || counts.pixels == 0 || counts.triangles == 0)
        return Fail(st, "the frame left the picture (almost) empty");
    if (threads > 1 && !counts.queued) return Fail(st, "nothing was left to draw at presentation on every core");
    if (st.range(0) == 1 && counts.sorted == 0) return Fail(st, "no faces were depth-sorted");
    if (onePicture.pixels.size() != picture.pixels.size()) return Fail(st, "the pictures differ in size");
    i64 differing = 0;
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        differing += (picture.pixels[i] & 0xFFFFFFu) != (onePicture.pixels[i] & 0xFFFFFFu);
    std::printf("%s: %.1f%% of the picture drawn; %lld pixels differ between 1 and %d threads; "
                "%llu triangles at 1 thread, %llu on every core\n",
                scene.name, 100.0 * static_cast<f64>(drawn) / (kWidth * kHeight), static_cast<long long>(differing),
                threads, static_cast<unsigned long long>(one.triangles),
                static_cast<unsigned long long>(counts.triangles));
    std::fflush(stdout);
    if (differing != 0 || one.triangles != counts.triangles)
        return Fail(st, "the picture on every core is not the one of one thread");

    raster.SetThreadCount(1);
    f64 quickest = std::numeric_limits<f64>::infinity();
    for (i32 i = 0; i < 3; ++i) quickest = std::min(quickest, TimeFrames(bench, scene, 1).frame_ms);
    const i32 frames = std::clamp(static_cast<i32>(std::lround(1500.0 / std::max(quickest, 0.01))), 5, 100);
    static const i32 rounds = ReadRounds();

    std::vector<f64> oneMs, allMs, engineMs, presentMs, ratios;
    for (auto _ : st) {
        for (i32 round = 0; round < rounds; ++round) {
            Split single, every;
            for (i32 pass = 0; pass < 2; ++pass) {
                const bool onOne = (pass == 0) == (round % 2 == 0);
                raster.SetThreadCount(onOne ? 1 : 0);
                (onOne ? single : every) = TimeFrames(bench, scene, frames);
            }
            oneMs.push_back(single.frame_ms);
            allMs.push_back(every.frame_ms);
            engineMs.push_back(every.engine_ms);
            presentMs.push_back(every.present_ms);
            ratios.push_back(single.frame_ms / every.frame_ms);
        }
        st.SetIterationTime(Median(allMs) / 1000.0);
    }
    if (g_errors != 0) return Fail(st, "the engine reported errors while drawing");

    Summary s;
    s.name = scene.name;
    s.faces = scene.faces;
    s.sprites = scene.billboards.size();
    s.counts = counts;
    s.one_ms = Median(oneMs);
    s.speed_up = Median(ratios);
    s.all = {Median(engineMs), Median(presentMs), Median(allMs)};
    s.threads = threads;
    Summaries().push_back(s);

    st.counters["frame_ms"] = s.all.frame_ms;
    st.counters["fps"] = 1000.0 / s.all.frame_ms;
    st.counters["engine_ms"] = s.all.engine_ms;
    st.counters["present_ms"] = s.all.present_ms;
    st.counters["engine_share"] = s.all.engine_ms / s.all.frame_ms;
    st.counters["frame_1_ms"] = s.one_ms;
    st.counters["fps_1"] = 1000.0 / s.one_ms;
    st.counters["x_cores"] = s.speed_up;
    st.counters["faces"] = static_cast<f64>(scene.faces);
    st.counters["counted"] = counts.counted;
    st.counters["tris"] = static_cast<f64>(counts.triangles);
    st.counters["sorted"] = counts.sorted;
    st.counters["px"] = static_cast<f64>(counts.pixels);
    st.SetLabel("1 and " + std::to_string(threads) + " threads, " + std::to_string(rounds) + " x " +
                std::to_string(frames) + " frames each");
}
BENCHMARK(BM_EngineFrame)
    ->ArgName("scene")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The rasterizer's part of a one-thread frame is taken as the frame less the engine's own work
// measured on every core (which queues the calls instead of drawing them, a little more work,
// beside workers drawing); on every core its part is the presentation, which draws what is left
// of the queue and waits for the workers.
void PrintSummary()
{
    if (Summaries().empty()) return;
    std::printf("\nengine frames, DirectX 7 device, 800 x 600 x 32, presented to memory (median frame times):\n");
    std::printf("  %-10s %8s %7s %6s %9s %9s | %-18s | %-18s | %8s | %-22s | %s\n", "scene", "faces", "sprites",
                "sorted", "triangles", "px/frame", "one thread", "every core", "speed-up", "rasterizer 1 / all",
                "engine share of every core");
    for (const Summary& s : Summaries()) {
        const f64 raster_one = s.one_ms - s.all.engine_ms;
        std::printf("  %-10s %8llu %7zu %6u %9llu %9llu | %7.2f ms %5.1f fps | %7.2f ms %5.1f fps | %7.2fx | "
                    "%6.2f / %5.2f ms %5.2fx | %4.0f%% (%.2f ms engine + %.2f ms presentation, %d threads)\n",
                    s.name, static_cast<unsigned long long>(s.faces), s.sprites, s.counts.sorted,
                    static_cast<unsigned long long>(s.counts.triangles),
                    static_cast<unsigned long long>(s.counts.pixels), s.one_ms, 1000.0 / s.one_ms, s.all.frame_ms,
                    1000.0 / s.all.frame_ms, s.speed_up, raster_one, s.all.present_ms, raster_one / s.all.present_ms,
                    100.0 * s.all.engine_ms / s.all.frame_ms, s.all.engine_ms, s.all.present_ms, s.threads);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Headless: SDL has no display to open here.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const dx::raster::SimdChoice& simd = dx::raster::DefaultSimdChoice();
    std::printf("span kernels: %s%s\n", dx::raster::SimdPathName(simd.path),
                simd.measured ? "" : ", forced by KVR_RASTER_SIMD");
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    TheBench().reset();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
