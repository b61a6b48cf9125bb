// The exporter's tests: scenes scripted with the scene model, the plug-in loaded as the
// host loads it, and the written object file read back with the engine's reader.
#pragma once

#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"
#include "SceneModel.h"
#include "support/TestSupport.h"

namespace kvr_export_test {

using kvr_test::Messages;

// A unit square's quad (0, 1, 2, 3) with corner coordinates of the square.
inline void AddQuad(saa::Scene& s, int mesh, int material = -1, const std::vector<int>& textures = {})
{
    const int b = static_cast<int>(s.nodes[static_cast<size_t>(mesh)].mesh.vertices.size());
    s.AddVertex(mesh, 0, 0, 0);
    s.AddVertex(mesh, 1, 0, 0);
    s.AddVertex(mesh, 1, 1, 0);
    s.AddVertex(mesh, 0, 1, 0);
    s.AddPolygon(mesh, {{b, 0, 0}, {b + 1, 1, 0}, {b + 2, 1, 1}, {b + 3, 0, 1}}, material, textures);
}

// A host matrix with the given rows.
inline saa::Matrix Rows(const Vector3& x, const Vector3& y, const Vector3& z, const Vector3& t)
{
    return saa::Matrix{x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, t.x, t.y, t.z, 1};
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        saa::ResetScene();
        library = dlopen(KVR_EXPORTER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        entry = reinterpret_cast<int (*)(void*)>(dlsym(library, "init"));
        ASSERT_NE(entry, nullptr);
        output = tmp / "out.vxo";
        values.strings["EXPORT_FILENAME"] = output;
    }

    void TearDown() override
    {
        delete reader;
        reader = nullptr;
        g_graphics_engine = nullptr;
        g_texture_animation_bindings.clear();
        if (library) dlclose(library);
    }

    saa::Scene& scene() { return saa::CurrentScene(); }
    // A new, empty scene, and no output file.
    void Fresh()
    {
        saa::ResetScene();
        std::filesystem::remove(output);
    }

    // One export; the plug-in's debugger output (its warnings) is kept in debugOutput.
    int Export()
    {
        scene().status.clear();
        testing::internal::CaptureStderr();
        const int r = entry(&values);
        debugOutput = testing::internal::GetCapturedStderr();
        return r;
    }

    std::vector<std::string> Status(int level) const
    {
        std::vector<std::string> out;
        for (const saa::StatusMessage& m : saa::CurrentScene().status)
            if (m.level == level) out.push_back(m.text);
        return out;
    }
    std::vector<std::string> Infos() const { return Status(SAA_STATUS_INFO); }
    std::vector<std::string> Errors() const { return Status(SAA_STATUS_ERROR); }
    bool Said(const std::string& text) const
    {
        for (const saa::StatusMessage& m : saa::CurrentScene().status)
            if (m.text == text) return true;
        return false;
    }
    bool Warned(const std::string& text) const { return debugOutput.find(text) != std::string::npos; }

    // The engine that reads files back, made on first use.
    KVR_GraphicsEngine* Reader()
    {
        if (!reader) {
            g_texture_animation_bindings.clear();
            reader = new KVR_GraphicsEngine("reader", nullptr);
            g_graphics_engine = reader;
            kvr_test::InstallCapture(reader);
            reader->Init(nullptr, nullptr);
            Messages().Clear();
        }
        return reader;
    }

    // The written file read back; NULL (a failed expectation) when it cannot be read.
    KVR_Database* ReadBack(const std::string& path = std::string())
    {
        Reader();
        KVR_BinaryFileStream s;
        const std::string file = path.empty() ? output : path;
        if (s.OpenRead(file.c_str()) != 0) {
            ADD_FAILURE() << "no file " << file;
            return nullptr;
        }
        KVR_Database* db = s.ReadDatabase(1.0f, "model");
        s.Close();
        EXPECT_NE(db, nullptr) << "unreadable " << file;
        return db;
    }

    bool OutputExists() const { return std::filesystem::exists(output); }

    kvr_test::TempDir tmp{"kvr-export"};
    std::string output;
    saa::CustomValues values;
    std::string debugOutput;
    void* library = nullptr;
    int (*entry)(void*) = nullptr;
    KVR_GraphicsEngine* reader = nullptr;
};

inline KVR_Node* FindNode(KVR_Database* db, const char* name)
{
    return db ? static_cast<KVR_Node*>(db->FindElement(name, KVR_LIST_NODES)) : nullptr;
}

inline KVR_Mesh* FindMesh(KVR_Database* db, const char* name)
{
    KVR_Node* n = FindNode(db, name);
    return (n && n->IsMesh()) ? static_cast<KVR_Mesh*>(n) : nullptr;
}

// Every face of the mesh, groups in order.
inline std::vector<KVR_Face> Faces(const KVR_Mesh* m)
{
    std::vector<KVR_Face> out;
    for (i32 g = 0; g < m->m_group_count; ++g)
        for (u32 f = 0; f < m->m_groups[g].m_face_count; ++f) out.push_back(m->m_groups[g].m_faces[f]);
    return out;
}

// ---------------------------------------------------------------------------------------
// Scene files the tests write, and kavorin-export run on them.

struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and error together
};

// kavorin-export with the arguments; redirect is how its output is collected.
inline ProgramRun RunExport(const std::string& args, const std::string& redirect = "2>&1")
{
    ProgramRun r;
    const std::string command = std::string(KVR_EXPORT_PROGRAM) + " " + args + " " + redirect;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline void WriteText(const std::string& path, const std::string& text)
{
    kvr_test::WriteFileBytes(path, std::vector<u8>(text.begin(), text.end()));
}

inline int Occurrences(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

inline std::string Base64(const std::vector<u8>& bytes)
{
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const u32 a = bytes[i], b = i + 1 < bytes.size() ? bytes[i + 1] : 0,
                  c = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const u32 v = (a << 16) | (b << 8) | c;
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? k[v & 63] : '=';
    }
    return out;
}

class Bytes : public kvr_test::ByteBuilder<Bytes> {};

// The binary part of a glTF file: accessors over one embedded buffer.
class GltfData {
public:
    // An accessor of floats of the type ("SCALAR", "VEC2", "VEC3", "VEC4"); SCALAR inputs
    // of animations get their bounds.
    int Floats(const std::vector<float>& values, const char* type)
    {
        const size_t offset = bytes_.size();
        for (float v : values) bytes_.F32(v);
        const int width = type[0] == 'S' ? 1 : type[3] - '0';
        std::string bounds;
        if (width == 1 && !values.empty()) {
            const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            bounds = ", \"min\": [" + Number(*lo) + "], \"max\": [" + Number(*hi) + "]";
        } else if (width == 3) {
            // POSITION accessors need them; they are not checked against the data.
            bounds = ", \"min\": [0, 0, 0], \"max\": [1, 1, 1]";
        }
        return Add(offset, 5126, static_cast<int>(values.size()) / width, type, bounds);
    }
    int Indices(const std::vector<u16>& values)
    {
        const size_t offset = bytes_.size();
        for (u16 v : values) bytes_.U16(v);
        while (bytes_.size() % 4) bytes_.U8(0);
        return Add(offset, 5123, static_cast<int>(values.size()), "SCALAR", "");
    }
    // "buffers", "bufferViews" and "accessors", to close a glTF object with.
    std::string Json() const
    {
        std::string views, accessors;
        for (size_t i = 0; i < views_.size(); ++i) {
            views += (i ? ", " : "") + views_[i];
            accessors += (i ? ", " : "") + accessors_[i];
        }
        return "\"buffers\": [{\"byteLength\": " + std::to_string(bytes_.size()) +
            ", \"uri\": \"data:application/octet-stream;base64," + Base64(bytes_.b) + "\"}],\n \"bufferViews\": [" +
            views + "],\n \"accessors\": [" + accessors + "]";
    }

private:
    static std::string Number(float v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
        return text;
    }
    int Add(size_t offset, int component, int count, const char* type, const std::string& bounds)
    {
        const size_t length = bytes_.size() - offset;
        views_.push_back("{\"buffer\": 0, \"byteOffset\": " + std::to_string(offset) +
                         ", \"byteLength\": " + std::to_string(length) + "}");
        accessors_.push_back("{\"bufferView\": " + std::to_string(views_.size() - 1) +
                             ", \"componentType\": " + std::to_string(component) +
                             ", \"count\": " + std::to_string(count) + ", \"type\": \"" + type + "\"" + bounds + "}");
        return static_cast<int>(accessors_.size()) - 1;
    }
    Bytes bytes_;
    std::vector<std::string> views_, accessors_;
};

// Sets the animation clock and evaluates a channel read back from a file: it writes its
// key for time t into the node it was bound to.
inline void EvaluateAt(KVR_AnimationChannel* channel, float t)
{
    g_global_animation_time = t;
    channel->Evaluate(nullptr);
}

inline int ChannelCount(KVR_Database* db) { return static_cast<int>(db->m_lists[KVR_LIST_ANIMATION_CHANNELS].size()); }

inline KVR_AnimationChannel* FindChannel(KVR_Database* db, const char* name)
{
    return static_cast<KVR_AnimationChannel*>(db->FindElement(name, KVR_LIST_ANIMATION_CHANNELS));
}

}  // namespace kvr_export_test
