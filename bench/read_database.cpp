// Reading an object file: ReadDatabase of a generated file of one million triangles
// (16 meshes of 62500) against a plain read of the same file into memory.
//
// Reading a mesh ends with its update (bounds, face planes and centres, normals), and
// reading a file with the bounds of the whole model: work on the geometry rather than on
// the file. BM_ReadDatabase reports it apart, as update_ms, the rest as reading_ms, and
// reading_of_raw is the speed of that rest as a fraction of a plain read's (raw_ms).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "Kavorin.h"

namespace {

constexpr int kMeshes = 16;
constexpr int kColumns = 250, kRows = 125;  // quads of one mesh: 2 x 31250 triangles

void Quiet(const char*) {}

// CPU time of this thread: time the machine's other work takes is not counted.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The engine, and the generated file in a folder of its own.
struct Fixture {
    KVR_GraphicsEngine* engine = nullptr;
    std::string folder;
    std::string path;
    long size = 0;

    Fixture()
    {
        engine = new KVR_GraphicsEngine("bench", nullptr);
        g_graphics_engine = engine;
        engine->Init(nullptr, nullptr);
        engine->m_error_callback = Quiet;
        engine->m_warning_callback = Quiet;
        engine->m_info_callback = Quiet;

        char pattern[] = "/tmp/kvr-bench-XXXXXX";
        if (mkdtemp(pattern)) folder = pattern;
        path = folder + "/million.vxo";
        KVR_Database* db = Build();
        KVR_BinaryFileStream out;
        if (out.OpenWrite(path.c_str()) == 0) {
            out.WriteDatabase(db, db->m_root);
            out.Close();
        }
        delete db;
        std::vector<u8> buffer;
        RawRead(buffer);
        size = static_cast<long>(buffer.size());
    }

    ~Fixture()
    {
        std::remove(path.c_str());
        if (!folder.empty()) ::rmdir(folder.c_str());
    }

    static KVR_Database* Build()
    {
        KVR_Database* db = new KVR_Database("million");
        KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
        db->m_root = root;
        const int columns = kColumns + 1, rows = kRows + 1;
        for (int m = 0; m < kMeshes; ++m) {
            KVR_Mesh* mesh = new KVR_Mesh(db, root, ("part" + std::to_string(m)).c_str());
            mesh->Allocate(1, columns * rows, columns * rows);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < columns; ++x) {
                    const int i = y * columns + x;
                    // A wavy sheet, so that planes and normals are not all alike.
                    mesh->m_positions[i] = Vector3(static_cast<f32>(x), static_cast<f32>(y),
                                                   static_cast<f32>(((x * 7 + y * 3 + m) % 11)) * 0.1f);
                    mesh->m_uvs[i] = Vector2(static_cast<f32>(x) / kColumns, static_cast<f32>(y) / kRows);
                }
            KVR_VertexLighting_Group& group = mesh->m_groups[0];
            group.AllocateFaces(2 * kColumns * kRows);
            u32 face = 0;
            for (int y = 0; y < kRows; ++y)
                for (int x = 0; x < kColumns; ++x) {
                    const u16 a = static_cast<u16>(y * columns + x), b = static_cast<u16>(a + 1);
                    const u16 c = static_cast<u16>(a + columns), d = static_cast<u16>(c + 1);
                    group.SetFace(face++, a, b, d);
                    group.SetFace(face++, a, d, c);
                }
            mesh->Update(KVR_MESH_UPDATE_ALL);
        }
        return db;
    }

    void RawRead(std::vector<u8>& buffer) const
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return;
        std::fseek(f, 0, SEEK_END);
        buffer.resize(static_cast<size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (!buffer.empty() && std::fread(buffer.data(), buffer.size(), 1, f) != 1) buffer.clear();
        std::fclose(f);
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_RawRead(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<u8> buffer;
    for (auto _ : state) {
        f.RawRead(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size);
}

void BM_ReadDatabase(benchmark::State& state)
{
    Fixture& f = Shared();
    // The machine is shared: each iteration times a plain read, the reading and the updates
    // on the thread's own clock, next to each other, so that load falls on all three alike.
    double raw = 0, reading = 0, updating = 0;
    int64_t triangles = 0;
    std::vector<u8> buffer;
    for (auto _ : state) {
        state.PauseTiming();
        double start = ThreadSeconds();
        f.RawRead(buffer);
        raw += ThreadSeconds() - start;
        state.ResumeTiming();

        start = ThreadSeconds();
        KVR_BinaryFileStream in;
        KVR_Database* db = nullptr;
        if (in.OpenRead(f.path.c_str()) == 0) {
            db = in.ReadDatabase(1.0f, "million");
            in.Close();
        }
        reading += ThreadSeconds() - start;

        state.PauseTiming();
        if (!db) {
            state.SkipWithError("the file did not read");
            break;
        }
        // The same updates again, timed alone.
        start = ThreadSeconds();
        triangles = 0;
        for (KVR_Node* n = db->m_root->m_first_child; n; n = n->m_next_sibling) {
            auto* mesh = static_cast<KVR_Mesh*>(n);
            mesh->Update(KVR_MESH_UPDATE_ALL);
            triangles += mesh->m_face_count;
        }
        db->CalculateBounds();
        updating += ThreadSeconds() - start;
        delete db;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.size);
    state.counters["triangles"] = static_cast<double>(triangles);
    if (n > 0) {
        state.counters["raw_ms"] = 1000.0 * raw / n;
        state.counters["update_ms"] = 1000.0 * updating / n;
        state.counters["reading_ms"] = 1000.0 * (reading - updating) / n;
        state.counters["reading_of_raw"] = reading > updating ? raw / (reading - updating) : 0.0;
    }
}

}  // namespace

BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDatabase)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
