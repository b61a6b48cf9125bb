// What saving a model costs for each node in it. Each case writes, on one thread, a model of
// N meshes (1,000, 10,000 and 60,000: a file counts its nodes in 16 bits) of one face under
// one root, each with one of the engine's texture materials and an animation channel of two
// keys that moves it: the references a save checks by name for every mesh. The counter
// us_per_mesh is this thread's CPU time for the whole WriteDatabase divided by N, in
// microseconds; the system's own writing to the disk is not counted. Making the model is
// not timed.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "Kavorin.h"

namespace {

void Quiet(const char*) {}

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

KVR_Database* Build(int n)
{
    KVR_Database* db = new KVR_Database("model");
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    db->m_root = root;
    KVR_TextureMaterial* material = g_graphics_engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    for (int i = 0; i < n; ++i) {
        const std::string name = "mesh" + std::to_string(i);
        KVR_Mesh* mesh = new KVR_Mesh(db, root, name.c_str());
        mesh->Allocate(1, 3, 3);
        mesh->m_positions[1] = Vector3(1.0f, 0.0f, 0.0f);
        mesh->m_positions[2] = Vector3(0.0f, 1.0f, 0.0f);
        mesh->m_groups[0].AllocateFaces(1);
        mesh->m_groups[0].SetFace(0, 0, 1, 2);
        mesh->m_texture_material = material;
        auto* channel = new AnimationChannel<Matrix34>(db, name.c_str(), 2);
        Matrix34 moved = g_matrix34_identity;
        channel->SetValue(0, moved);
        moved.SetTranslation(1.0f, 0.0f, 0.0f);
        channel->SetValue(1, moved);
        channel->SetTarget(mesh, &mesh->m_local);
    }
    return db;
}

void Write(benchmark::State& state)
{
    auto* engine = new KVR_GraphicsEngine("WriteBench", nullptr);
    g_graphics_engine = engine;
    engine->m_error_callback = Quiet;
    engine->m_warning_callback = Quiet;
    engine->m_info_callback = Quiet;
    char pattern[] = "/tmp/kvr-bench-XXXXXX";
    if (engine->Init(nullptr, nullptr) != 0 || !mkdtemp(pattern)) {
        state.SkipWithError("no engine or no folder");
        delete engine;
        g_graphics_engine = nullptr;
        return;
    }
    const std::string path = std::string(pattern) + "/model.vxo";
    const int n = static_cast<int>(state.range(0));
    KVR_Database* db = Build(n);
    double total_us = 0.0;
    double meshes = 0.0;
    for (auto _ : state) {
        KVR_BinaryFileStream out;
        const double start = ThreadSeconds();
        const bool ok = out.OpenWrite(path.c_str()) == 0 && out.WriteDatabase(db, db->m_root) == 0;
        out.Close();
        const double end = ThreadSeconds();
        if (!ok) {
            state.SkipWithError("the write failed");
            break;
        }
        const double seconds = end - start;
        state.SetIterationTime(seconds);
        total_us += seconds * 1e6;
        meshes += n;
    }
    state.counters["us_per_mesh"] = meshes > 0 ? total_us / meshes : 0.0;
    delete db;
    std::remove(path.c_str());
    ::rmdir(pattern);
    delete engine;
    g_graphics_engine = nullptr;
}

}  // namespace

BENCHMARK(Write)->Arg(1000)->Arg(10000)->Arg(60000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
