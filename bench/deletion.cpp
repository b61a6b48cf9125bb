// What a deletion costs beside everything else alive. Each case makes N things (1,000, 10,000
// and 100,000, or up to KVR_BENCH_MAX_ALIVE) in an engine of its own and times, on one thread,
// the deletion one at a time of the first 1,000 made (of all N when fewer), or of everything at
// once for the whole-database and deleted-together cases. The counter us_per_deletion is the
// time of one deletion (of one element for the cases deleting many at once), in microseconds.
//
// - meshes: N meshes of one face in one database, deleted one by one;
// - databases: N databases of ten such meshes under a root (a level's models), deleted one by one;
// - textures beside meshes / instances: 1,000 textures, deleted one by one, beside N meshes or
//   N instances that have nothing to do with them;
// - children: N plain children of one node, deleted oldest first;
// - whole database: one database of N meshes, deleted at once;
// - together: N meshes deleted with DeleteTogether;
// - every mesh one by one: all N meshes of the first case, which shows what freeing that many
//   scattered objects costs of itself (the caches hold ten thousand meshes, not a hundred);
// - meshes with a texture animation: the first case with a binding of each mesh to a texture
//   animation, added at the front of the list as the exporter adds them;
// - meshes with a chunk: the first case with one debris chunk of each mesh, the chunk cap
//   raised above N;
// - lights in the frame: N point lights, each queued for the frame, deleted one by one.
//
// Making the things, ending the engine and the allocator's merging of what that freed are not
// timed; each iteration makes its things in a merged heap (see Run).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kavorin.h"

namespace {

constexpr int kDeleted = 1000;

void Quiet(const char*) {}

// An engine of its own for one iteration, without a display.
class BenchEngine {
public:
    BenchEngine()
    {
        engine_ = new KVR_GraphicsEngine("DeletionBench", nullptr);
        g_graphics_engine = engine_;
        engine_->m_error_callback = Quiet;
        engine_->m_warning_callback = Quiet;
        engine_->m_info_callback = Quiet;
        ok_ = engine_->Init(nullptr, nullptr) == 0;
    }
    ~BenchEngine()
    {
        delete engine_;
        g_graphics_engine = nullptr;
    }
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;
    bool ok() const { return ok_; }

private:
    KVR_GraphicsEngine* engine_ = nullptr;
    bool ok_ = false;
};

std::string Name(const char* prefix, int i) { return prefix + std::to_string(i); }

// A mesh of one face in one group with the default materials, as a small model's.
KVR_Mesh* MakeMesh(KVR_Database* db, KVR_Node* parent, int i)
{
    KVR_Mesh* mesh = new KVR_Mesh(db, parent, Name("mesh", i).c_str());
    mesh->Allocate(1, 3, 3);
    mesh->m_positions[1] = Vector3(1.0f, 0.0f, 0.0f);
    mesh->m_positions[2] = Vector3(0.0f, 1.0f, 0.0f);
    mesh->m_groups[0].AllocateFaces(1);
    mesh->m_groups[0].SetFace(0, 0, 1, 2);
    return mesh;
}

// N meshes in one database, without a parent.
std::vector<KVR_Mesh*> MakeMeshes(int n)
{
    KVR_Database* db = new KVR_Database("model");
    std::vector<KVR_Mesh*> meshes;
    meshes.reserve(n);
    for (int i = 0; i < n; ++i) meshes.push_back(MakeMesh(db, nullptr, i));
    return meshes;
}

// Deletes the first kDeleted made (all of them when fewer), one at a time.
template <typename T>
int DeleteFirst(std::vector<T*>& made)
{
    const int count = std::min<int>(kDeleted, static_cast<int>(made.size()));
    for (int i = 0; i < count; ++i) delete made[i];
    return count;
}

long MaxAlive()
{
    const char* s = std::getenv("KVR_BENCH_MAX_ALIVE");
    return s ? std::strtol(s, nullptr, 10) : 100000;
}

// Runs body for each iteration: make() is not timed, the returned count of deletions is.
template <typename Make, typename Delete>
void Run(benchmark::State& state, Make make, Delete del)
{
    if (state.range(0) > MaxAlive()) {
        state.SkipWithError("beyond KVR_BENCH_MAX_ALIVE");
        return;
    }
    double total_us = 0.0;
    double deletions = 0.0;
    for (auto _ : state) {
        // The last iteration's frees lie unmerged in the allocator, which hands those blocks out
        // again in an order that scatters each new thing's parts over the whole heap; a deletion
        // of such things then waits on memory for each part, at 100,000 three to four times as
        // long per thing as when they lie together. Merged first, every iteration makes its
        // things as a fresh process does, so that the sizes compare deletions, not the heap's
        // history.
        malloc_trim(0);
        BenchEngine engine;
        if (!engine.ok()) {
            state.SkipWithError("no engine");
            return;
        }
        auto made = make(static_cast<int>(state.range(0)));
        // The allocator merges the small blocks freed since (making's own) at some later
        // request; done here, that work is not timed as a deletion's.
        malloc_trim(0);
        const auto start = std::chrono::steady_clock::now();
        const int count = del(made);
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        total_us += seconds * 1e6;
        deletions += count;
    }
    state.counters["us_per_deletion"] = deletions > 0 ? total_us / deletions : 0.0;
}

void Meshes(benchmark::State& state) { Run(state, MakeMeshes, DeleteFirst<KVR_Mesh>); }

void EveryMeshOneByOne(benchmark::State& state)
{
    Run(state, MakeMeshes, [](std::vector<KVR_Mesh*>& meshes) {
        for (KVR_Mesh* mesh : meshes) delete mesh;
        return static_cast<int>(meshes.size());
    });
}

void Databases(benchmark::State& state)
{
    Run(
        state,
        [](int n) {
            std::vector<KVR_Database*> dbs;
            for (int d = 0; d < n; ++d) {
                KVR_Database* db = new KVR_Database(Name("model", d).c_str());
                KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
                db->m_root = root;
                for (int i = 0; i < 10; ++i) MakeMesh(db, root, i);
                dbs.push_back(db);
            }
            return dbs;
        },
        [](std::vector<KVR_Database*>& dbs) {
            const int count = std::min<int>(kDeleted, static_cast<int>(dbs.size()));
            for (int i = 0; i < count; ++i) delete dbs[i];
            return count;
        });
}

struct TexturesBeside {
    std::vector<KVR_Texture*> textures;
    std::vector<KVR_Instance*> instances;
    ~TexturesBeside()
    {
        for (KVR_Instance* instance : instances) delete instance;
    }
};

void TexturesBesideMeshesOrInstances(benchmark::State& state, bool instances)
{
    Run(
        state,
        [instances](int n) {
            auto made = std::make_unique<TexturesBeside>();
            KVR_Database* model = new KVR_Database("model");
            KVR_Node* root = new KVR_Node(model, nullptr, "root", true);
            model->m_root = root;
            if (instances) {
                MakeMesh(model, root, 0);
                for (int i = 0; i < n; ++i) {
                    KVR_Instance* instance = new KVR_Instance(0.0f);
                    instance->SetModel(model);
                    made->instances.push_back(instance);
                }
            } else {
                for (int i = 0; i < n; ++i) MakeMesh(model, nullptr, i);
            }
            KVR_Database* textures = new KVR_Database("textures");
            for (int i = 0; i < kDeleted; ++i)
                made->textures.push_back(new KVR_Texture(textures, Name("texture", i).c_str(), 8, 8, 0, 1));
            return made;
        },
        [](std::unique_ptr<TexturesBeside>& made) {
            for (KVR_Texture* texture : made->textures) delete texture;
            return static_cast<int>(made->textures.size());
        });
}

void TexturesBesideMeshes(benchmark::State& state) { TexturesBesideMeshesOrInstances(state, false); }
void TexturesBesideInstances(benchmark::State& state) { TexturesBesideMeshesOrInstances(state, true); }

void Children(benchmark::State& state)
{
    Run(
        state,
        [](int n) {
            KVR_Database* db = new KVR_Database("model");
            KVR_Node* parent = new KVR_Node(db, nullptr, "parent", true);
            std::vector<KVR_Node*> children;
            children.reserve(n);
            for (int i = 0; i < n; ++i) children.push_back(new KVR_Node(db, parent, Name("child", i).c_str(), true));
            return children;
        },
        DeleteFirst<KVR_Node>);
}

void WholeDatabase(benchmark::State& state)
{
    Run(
        state,
        [](int n) {
            KVR_Database* db = new KVR_Database("model");
            KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
            db->m_root = root;
            for (int i = 0; i < n; ++i) MakeMesh(db, root, i);
            return std::make_pair(db, n);
        },
        [](std::pair<KVR_Database*, int>& made) {
            delete made.first;
            return made.second;
        });
}

void Together(benchmark::State& state)
{
    Run(
        state,
        [](int n) {
            KVR_Database* db = new KVR_Database("model");
            std::vector<KVR_DatabaseElement*> meshes;
            meshes.reserve(n);
            for (int i = 0; i < n; ++i) meshes.push_back(MakeMesh(db, nullptr, i));
            return meshes;
        },
        [](std::vector<KVR_DatabaseElement*>& meshes) {
            KVR_DatabaseElement::DeleteTogether(meshes);
            return static_cast<int>(meshes.size());
        });
}

void MeshesWithTextureAnimations(benchmark::State& state)
{
    Run(
        state,
        [](int n) {
            g_texture_animation_bindings.clear();
            std::vector<KVR_Mesh*> meshes = MakeMeshes(n);
            for (KVR_Mesh* mesh : meshes) g_texture_animation_bindings.push_front({mesh, "scroll", 0.0f});
            return meshes;
        },
        DeleteFirst<KVR_Mesh>);
    g_texture_animation_bindings.clear();
}

void MeshesWithChunks(benchmark::State& state)
{
    const u32 cap = g_max_chunks;
    g_max_chunks = static_cast<u32>(state.range(0)) + 1;
    Run(
        state,
        [&state](int n) {
            std::vector<KVR_Mesh*> meshes = MakeMeshes(n);
            KVR_ChunkManager* chunks = g_graphics_engine->m_chunk_manager;
            // One chunk from the one face of each.
            for (KVR_Mesh* mesh : meshes) {
                mesh->Update(KVR_MESH_UPDATE_ALL);
                chunks->SpawnFromMesh(KVR_Colour::White, mesh, 1.5f, -1, g_matrix34_identity, false);
            }
            if (chunks->m_chunk_count != static_cast<u32>(n)) state.SkipWithError("not one chunk per mesh");
            return meshes;
        },
        DeleteFirst<KVR_Mesh>);
    g_max_chunks = cap;
}

void LightsInTheFrame(benchmark::State& state)
{
    Run(
        state,
        [&state](int n) {
            KVR_Database* db = new KVR_Database("lights");
            std::vector<KVR_Light*> lights;
            lights.reserve(n);
            for (int i = 0; i < n; ++i) {
                KVR_Light* light = new KVR_Point_Light(db, nullptr, Name("light", i).c_str());
                lights.push_back(light);
                // Without a camera every light is seen.
                g_graphics_engine->AddLight(light, &KVR_Colour::White, &g_matrix34_identity);
            }
            if (g_graphics_engine->m_active_lights.size() != static_cast<size_t>(n))
                state.SkipWithError("not every light queued");
            return lights;
        },
        DeleteFirst<KVR_Light>);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
}

BENCHMARK(Meshes)->Apply(Sizes);
BENCHMARK(Databases)->Apply(Sizes);
BENCHMARK(TexturesBesideMeshes)->Apply(Sizes);
BENCHMARK(TexturesBesideInstances)->Apply(Sizes);
BENCHMARK(Children)->Apply(Sizes);
BENCHMARK(WholeDatabase)->Apply(Sizes);
BENCHMARK(Together)->Apply(Sizes);
BENCHMARK(EveryMeshOneByOne)->Apply(Sizes);
BENCHMARK(MeshesWithTextureAnimations)->Apply(Sizes);
BENCHMARK(MeshesWithChunks)->Apply(Sizes);
BENCHMARK(LightsInTheFrame)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
