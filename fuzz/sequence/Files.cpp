// Saves and reads of object files.
#include "Session.h"

namespace kvr_sequence {

// Writes db (with root, or all its trees); true when it was written with nothing said.
bool Session::Write(KVR_Database* db, KVR_Node* root, const std::string& path, std::vector<u8>& bytes, bool& said)
{
    const u64 errors = g_messages.errors, warnings = g_messages.warnings;
    KVR_BinaryFileStream out;
    if (out.OpenWrite(path.c_str()) != 0) return false;
    const int result = out.WriteDatabase(db, root);
    out.Close();
    said = g_messages.errors != errors || g_messages.warnings != warnings;
    if (result != 0 || out.m_failed) return false;
    bytes = kvr_fuzz::FileBytes(path);
    return true;
}

void Session::Save(Input& in)
{
    KVR_Database* db = PickDatabase(in);
    if (!db) return;
    KVR_Node* root = nullptr;
    switch (in.Below(3)) {
    case 0: root = db->m_root; break;
    case 1: {
        std::vector<KVR_Node*> nodes;
        for (KVR_Node* n : All<KVR_Node>())
            if (n->m_database == db) nodes.push_back(n);
        if (!nodes.empty()) root = nodes[in.Below(nodes.size())];
        break;
    }
    default: break;
    }
    const std::string path = SavePath(static_cast<int>(in.Below(kSaveSlots)));
    Act("KVR_BinaryFileStream s; s.OpenWrite(\"%s\"); s.WriteDatabase(d%d, e%d); s.Close();", path.c_str(), IdOf(db),
        IdOf(root));
    std::vector<u8> first;
    bool said = false;
    if (!Write(db, root, path, first, said) || said) return;
    const bool withRoot = root != nullptr;
    // What was written silently reads back and writes the same bytes.
    KVR_BinaryFileStream again;
    if (again.OpenMemory(first.data(), first.size(), "readback") != 0) Fail("cannot open the written bytes");
    KVR_Database* back = again.ReadDatabase(1.0f, "readback");
    again.Close();
    if (!back) Fail("a save that said nothing does not read back (d%d, root e%d)", IdOf(db), IdOf(root));
    Register(back);
    std::vector<u8> second;
    bool saidAgain = false;
    if (!Write(back, withRoot ? back->m_root : nullptr, "VXO/again.vxo", second, saidAgain))
        Fail("a save read back does not save again (d%d, root e%d)", IdOf(db), IdOf(root));
    if (saidAgain || second != first) {
        if (Opt().trace) {
            // Beside the run folder, which goes at exit.
            const std::string kept = std::filesystem::temp_directory_path().string() + "/kvr-sequence-resave-";
            kvr_fuzz::WriteFile(kept + "first.vxo", std::string(first.begin(), first.end()));
            kvr_fuzz::WriteFile(kept + "second.vxo", std::string(second.begin(), second.end()));
            Trace("//   both saves kept as %sfirst.vxo and %ssecond.vxo", kept.c_str(), kept.c_str());
        }
        size_t at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
        Fail("a save that said nothing reads back as another (d%d, root e%d): %zu and %zu bytes, first "
             "difference at %zu%s",
             IdOf(db), IdOf(root), first.size(), second.size(), at, saidAgain ? "; the second save warned" : "");
    }
    // What was read back holds the values saved, value by value: a value written from the
    // wrong member, or without a bit of it, reads and saves to the same bytes again.
    const std::string difference = SavedValuesDiffer(db, root, back, withRoot ? back->m_root : nullptr);
    if (!difference.empty())
        Fail("a save that said nothing reads back other values (d%d, root e%d): %s", IdOf(db), IdOf(root),
             difference.c_str());
    if (in.Bit()) delete back;
}

void Session::Load(Input& in)
{
    if (m_databases.size() >= kMostDatabases || Full()) return;
    static const char* const kFiles[] = {"model", "glyphs", "save0", "save1", "save2", "nosuch"};
    const char* name = kFiles[in.Below(6)];
    Act("engine->LoadObject(\"%s\", scale);", name);
    KVR_Database* db = in.Bit() ? m_engine->LoadObject(name, in.Range(0.5f, 2.0f))
                                : m_engine->LoadAddonObject(name, in.Range(0.5f, 2.0f));
    if (db) Register(db);
}

}  // namespace kvr_sequence
