// Read, write, read, write: an input that reads and writes without failure must read
// back, and the second write must equal the first, so that saving a loaded file again
// never changes it. Files whose node names are not unique are only read back: names are
// how the format links nodes, and where that links a node elsewhere the writer says so.
// Some inputs have a face changed after loading to name what its mesh does not have, as
// an edit may: the write leaves it out, and the same holds.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FuzzEngine.h"
#include "FuzzFiles.h"

namespace {

std::string g_folder;

// A folder of the fuzz run for the written files, in memory where the system has one; it
// goes at exit.
const std::string& Folder()
{
    if (g_folder.empty()) {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/kvr-resave-XXXXXX" : "/tmp/kvr-resave-XXXXXX";
        g_folder = mkdtemp(pattern.data()) ? pattern : std::string(".");
        if (g_folder != ".") {
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(g_folder, ec);
            });
        }
    }
    return g_folder;
}

// Writes db (with root, or all its trees) and gives the file's bytes; false on failure.
bool Write(KVR_Database* db, KVR_Node* root, const std::string& path, std::vector<u8>& bytes)
{
    KVR_BinaryFileStream out;
    if (out.OpenWrite(path.c_str()) != 0) return false;
    const int result = out.WriteDatabase(db, root);
    out.Close();
    if (result != 0 || out.m_failed) return false;
    bytes = kvr_fuzz::FileBytes(path);
    return true;
}

bool NamesAreUnique(KVR_Database* db)
{
    std::set<std::string> seen;
    for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_NODES]) {
        std::string key = e->m_name && *e->m_name ? e->m_name : "Undefined";
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!seen.insert(key).second) return false;
    }
    return true;
}

// Face (at % the mesh's faces) of the first mesh with faces names a vertex or texture
// coordinate past the mesh's counts.
void SpoilAFace(KVR_Database* db, u8 at)
{
    for (KVR_DatabaseElement* e : db->m_lists[KVR_LIST_NODES]) {
        if (!e->IsOfKind(KVR_LIST_NODES)) continue;
        auto* n = static_cast<KVR_Node*>(e);
        if (!n->IsMesh()) continue;
        auto* mesh = static_cast<KVR_Mesh*>(n);
        if (mesh->m_face_count == 0) continue;
        KVR_VertexLighting_Group* group = nullptr;
        KVR_Face* f = mesh->GetFace(static_cast<int>(at % mesh->m_face_count), group);
        if (!f) continue;
        if (at & 1)
            f->uv[at % 3] = static_cast<u16>(mesh->m_uv_count < 0xFFFF ? mesh->m_uv_count : 0xFFFF);
        else
            f->vertex[at % 3] = static_cast<u16>(mesh->m_vertex_count < 0xFFFF ? mesh->m_vertex_count : 0xFFFF);
        return;
    }
}

void Fail(const char* what)
{
    std::fprintf(stderr, "resave: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KVR_GraphicsEngine* engine = kvr_fuzz::Engine();
    // The last byte picks the load scale, the team-logo name, whether the database is
    // written with its root or as all its parentless trees, and whether a face is spoilt
    // (which, by the byte before).
    const u8 pick = size ? data[size - 1] : 0;
    const float scale = (pick & 1) ? 2.0f : 1.0f;
    const char* name = (pick & 2) ? "qellogo" : "fuzz";
    const bool withRoot = (pick & 4) == 0;
    const std::string path = Folder() + "/resave.vxo";

    KVR_BinaryFileStream in;
    KVR_Database* db = nullptr;
    if (in.OpenMemory(data, size, name) == 0) {
        db = in.ReadDatabase(scale, name);
        in.Close();
    }
    if (db && (pick & 8)) SpoilAFace(db, size > 1 ? data[size - 2] : 0);
    std::vector<u8> first;
    if (db && Write(db, withRoot ? db->m_root : nullptr, path, first)) {
        const bool unique = NamesAreUnique(db);
        KVR_BinaryFileStream again;
        if (again.OpenMemory(first.data(), first.size(), name) != 0) Fail("cannot open the written bytes");
        KVR_Database* back = again.ReadDatabase(1.0f, name);
        again.Close();
        if (!back) Fail("a written file does not read back");
        std::vector<u8> second;
        if (!Write(back, withRoot ? back->m_root : nullptr, path, second)) Fail("a file read back does not write");
        if (unique && second != first) Fail("the second write differs from the first");
    }
    kvr_fuzz::Reset(engine);
    return 0;
}
