// A save that succeeds reads back: what the reader would refuse is left out of the file,
// with one report naming the mesh, where it is left out of drawing too, and the counts
// say what was written; what cannot be left out without changing what the file means
// fails the save with a report, and the file that was there stays as it was.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "VxoSupport.h"

using namespace vxo_test;

namespace {

// Both values go into node matrices and animation keys in the last test, where the save has to
// refuse them.
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInfinity = std::numeric_limits<f32>::infinity();

// The six indices of a face.
using FaceIndices = std::vector<u16>;

// Puts the three vertex indices first and the three texture coordinate indices after them, so a
// failed comparison of two faces prints all six numbers. The other fields of a face are not
// compared.
FaceIndices IndicesOf(const KVR_Face& f) { return {f.vertex[0], f.vertex[1], f.vertex[2], f.uv[0], f.uv[1], f.uv[2]}; }

// The tests build a model in memory, save it, and check the reports, the bytes of the file and the
// database read back from it. Where something is left out, a second model built without it is
// saved as well, and the two files must be equal byte for byte.
class SaveReadBackTest : public EngineTest {
protected:
    // WriteDatabase's result for db (all its trees) written to path, -1 when the file
    // cannot be opened; closeFailed receives the stream's failure after Close.
    static int Save(KVR_Database* db, const std::string& path, bool* closeFailed = nullptr)
    {
        KVR_BinaryFileStream s;
        if (s.OpenWrite(path.c_str()) != 0) return -1;
        const int result = s.WriteDatabase(db, nullptr);
        // Close comes before the flag is read, because a write can fail as late as the moment the
        // file is finished.
        s.Close();
        if (closeFailed) *closeFailed = s.m_failed;
        return result;
    }

    // Returns null when the file cannot be opened and otherwise whatever ReadDatabase gives. The
    // stream's failure flag is not passed on, so callers check the pointer before they use it.
    static KVR_Database* Load(const std::string& path, const char* name)
    {
        KVR_BinaryFileStream s;
        if (s.OpenRead(path.c_str()) != 0) return nullptr;
        KVR_Database* db = s.ReadDatabase(1.0f, name);
        s.Close();
        return db;
    }

    // A square of four vertices in db: group 0 holds three faces in the default material,
    // group 1 one face in db's own material "paint".
    KVR_Mesh* Hull(KVR_Database* db, const char* name = "hull")
    {
        // The material is looked up before it is made, so several hulls in one database share one
        // "paint". The draw and lighting mode test calls this nine times on the same model.
        auto* paint = static_cast<KVR_LightingMaterial*>(db->FindElement("paint", KVR_LIST_LIGHTING_MATERIALS));
        if (!paint)
            paint = new KVR_LightingMaterial(db, "paint", KVR_LIGHTING_DIFFUSE, KVR_Colour::Black, KVR_Colour::White,
                                             KVR_Colour::White, 2.0f);
        KVR_Mesh* m = new KVR_Mesh(db, nullptr, name);
        // Two groups, four vertices and four texture coordinates. Valid indices are therefore 0 to
        // 3, and 4 is the first one that names nothing.
        EXPECT_EQ(m->Allocate(2, 4, 4), 0);
        const Vector3 p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        for (int i = 0; i < 4; ++i) {
            m->m_positions[i] = p[i];
            m->m_uvs[i] = Vector2(p[i].x, p[i].y);
        }
        m->m_groups[0].AllocateFaces(3);
        m->m_groups[0].SetFace(0, 0, 1, 2);
        m->m_groups[0].SetFace(1, 1, 2, 3);
        m->m_groups[0].SetFace(2, 2, 3, 0);
        m->m_groups[1].AllocateFaces(1, paint);
        m->m_groups[1].SetFace(0, 3, 0, 1);
        // Update runs once the faces are in place. The tests spoil faces after this point and do
        // not call it again, so the writer meets indices that were changed behind it.
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        return m;
    }

    // Keeps the groups apart, so a face that turned up in the wrong group would show. A group
    // without faces gives an empty list and still counts as a group.
    static std::vector<std::vector<FaceIndices>> GroupFaces(const KVR_Mesh* m)
    {
        std::vector<std::vector<FaceIndices>> groups;
        for (i32 g = 0; g < m->m_group_count; ++g) {
            groups.emplace_back();
            for (u32 i = 0; i < m->m_groups[g].m_face_count; ++i)
                groups.back().push_back(IndicesOf(m->m_groups[g].m_faces[i]));
        }
        return groups;
    }

    // Returns how many texts contain the part, not just whether one does, so a test can demand
    // exactly one report and notice a repeated one.
    static size_t Naming(const std::vector<std::string>& texts, const std::string& part)
    {
        return static_cast<size_t>(
            std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != t.npos; }));
    }
};

// Each case has two functions that must agree: spoil breaks faces of one hull, and want removes
// the same faces by hand from another. Faces after a removed one move down and keep their order.
TEST_F(SaveReadBackTest, FacesNamingWhatTheMeshLacksAreLeftOutOfTheFileWithOneReport)
{
    struct Case {
        const char* name;
        void (*spoil)(KVR_Mesh*);
        void (*want)(KVR_Mesh*);  // the same change on a mesh that never had the faces
        int left_out;
    };
    const Case cases[] = {
        {"a vertex past the count", [](KVR_Mesh* m) { m->m_groups[0].SetFace(1, 1, 2, 60000); },
         [](KVR_Mesh* m) {
             KVR_VertexLighting_Group& g = m->m_groups[0];
             // Face 1 is the spoiled one, so face 2 takes its place and the group keeps faces
             // 0-1-2 and 2-3-0.
             g.m_faces[1] = g.m_faces[2];
             g.m_face_count = 2;
         },
         1},
        {"a texture coordinate past the count", [](KVR_Mesh* m) { m->m_groups[0].SetFace(1, 1, 2, 3)->uv[2] = 40000; },
         [](KVR_Mesh* m) {
             // A bad texture coordinate index costs the whole face, just as a bad vertex index
             // does, although its three vertices exist.
             KVR_VertexLighting_Group& g = m->m_groups[0];
             g.m_faces[1] = g.m_faces[2];
             g.m_face_count = 2;
         },
         1},
        {"the only face of a group",
         [](KVR_Mesh* m) {
             KVR_VertexLighting_Group* group = nullptr;
             // The face number runs on across the groups: group 0 holds faces 0 to 2, so face 3 is
             // the one face of group 1. That group stays in the file with a count of 0.
             m->GetFace(3, group)->vertex[0] = 0xFFFF;
         },
         [](KVR_Mesh* m) { m->m_groups[1].m_face_count = 0; }, 1},
        {"faces of both groups",
         [](KVR_Mesh* m) {
             // Index 4 is just past the four vertices and 9 is well past them. The one report adds
             // up both groups, which gives the 2 in left_out.
             m->m_groups[0].SetFace(0, 4, 1, 2);
             m->m_groups[1].SetFace(0, 3, 0, 9);
         },
         [](KVR_Mesh* m) {
             KVR_VertexLighting_Group& g = m->m_groups[0];
             // The copies run from the lowest slot upwards, so face 1 is read before face 2 is
             // written over it.
             g.m_faces[0] = g.m_faces[1];
             g.m_faces[1] = g.m_faces[2];
             g.m_face_count = 2;
             m->m_groups[1].m_face_count = 0;
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = tmp / c.name;
        std::filesystem::create_directories(folder);

        KVR_Database* wanted = new KVR_Database("wanted");
        KVR_Mesh* good = Hull(wanted);
        c.want(good);
        ASSERT_EQ(Save(wanted, folder + "/want.vxo"), 0);

        KVR_Database* model = new KVR_Database("model");
        KVR_Mesh* m = Hull(model);
        c.spoil(m);
        // Cleared after both models are built, so the counts below cover the save of the spoiled
        // model alone.
        Messages().Clear();
        // Starts as true, so the check below also fails if Save returns without setting it. Tests
        // that expect a failure start it as false for the same reason.
        bool closeFailed = true;
        ASSERT_EQ(Save(model, folder + "/model.vxo", &closeFailed), 0);
        EXPECT_FALSE(closeFailed);
        // One report, a warning naming the mesh; no assertion.
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        ASSERT_EQ(Messages().warnings.size(), 1u) << ::testing::PrintToString(Messages().warnings);
        EXPECT_EQ(Naming(Messages().warnings,
                         "Mesh 'hull': " + std::to_string(c.left_out) +
                             " faces name vertices or texture coordinates it does not have and "
                             "are left out of the file"),
                  1u)
            << Messages().warnings[0];
        // The file is the one the mesh without those faces writes, so every count agrees.
        EXPECT_EQ(ReadFileBytes(folder + "/model.vxo"), ReadFileBytes(folder + "/want.vxo"));

        KVR_Database* back = Load(folder + "/model.vxo", "back");
        ASSERT_NE(back, nullptr);
        auto* read = static_cast<KVR_Mesh*>(NodeNamed(back, "hull"));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(GroupFaces(read), GroupFaces(good));
        // The mesh's own total has to match the sum of its groups: 2 + 1 = 3 for the first case, 2
        // + 0 = 2 for the last.
        EXPECT_EQ(read->m_face_count, good->m_groups[0].m_face_count + good->m_groups[1].m_face_count);
        // The model itself keeps its faces.
        EXPECT_EQ(m->m_groups[0].m_face_count, 3u);
    }
}

TEST_F(SaveReadBackTest, IndexListEntriesNamingNoVertexAreLeftOutOfTheFile)
{
    KVR_Database* model = new KVR_Database("model");
    KVR_Mesh* m = Hull(model);
    // The hull has vertices 0 to 3, so 7 and 4 name nothing. The entries 0, 2 and 3 stay in their
    // order and close up, and the single warning counts both that were dropped.
    const u32 list[] = {0, 7, 2, 3, 4};
    m->SetVertexIndexList(list, 5);
    Messages().Clear();
    const std::string path = tmp / "list.vxo";
    ASSERT_EQ(Save(model, path), 0);
    ASSERT_EQ(Messages().warnings.size(), 1u) << ::testing::PrintToString(Messages().warnings);
    EXPECT_EQ(Naming(Messages().warnings, "Mesh 'hull': 2 entries of its vertex index list"), 1u)
        << Messages().warnings[0];
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);

    KVR_Database* back = Load(path, "back");
    ASSERT_NE(back, nullptr);
    auto* read = static_cast<KVR_Mesh*>(NodeNamed(back, "hull"));
    ASSERT_NE(read, nullptr);
    // An assertion that stops the test, because the next line reads three entries from the array.
    ASSERT_EQ(read->m_index_count, 3);
    EXPECT_EQ(std::vector<u16>(read->m_indices, read->m_indices + 3), (std::vector<u16>{0, 2, 3}));
}

TEST_F(SaveReadBackTest, ValuesWiderThanTheirFieldsReadBackMeaningWhatTheyMeant)
{
    KVR_Database* model = new KVR_Database("model");
    // Draw modes: 1 culls, any other value draws every face; 257 would become 1 in a byte.
    struct DrawMode {
        const char* mesh;
        u32 mode;
        bool culls;
    };
    // 257 is 0x101 and 0x10001 is 65537: the low byte of both is 1, and the low two bytes of the
    // second are 1 as well. Cutting either down to its low byte would turn a mesh that draws every
    // face into one that culls.
    const DrawMode modes[] = {{"culled", 1, true}, {"wide", 257, false}, {"wider", 0x10001, false}, {"all", 2, false}};
    for (const DrawMode& d : modes) Hull(model, d.mesh)->m_draw_mode = d.mode;
    // Lighting modes without a lighting function are drawn in the default mode, diffuse;
    // 256 would become ambient in a byte.
    struct LightingMode {
        const char* material;
        i32 mode;
        i32 drawn;
    };
    // The value 3 would fit in a byte but has no lighting function, while 256 and -1 do not fit.
    // All three must come back as diffuse, the mode they are drawn in.
    const LightingMode lighting[] = {
        {"flat", KVR_LIGHTING_AMBIENT, KVR_LIGHTING_AMBIENT},
        {"shiny", KVR_LIGHTING_SPECULAR, KVR_LIGHTING_SPECULAR},
        {"three", 3, KVR_LIGHTING_DIFFUSE},
        {"wrapped", 256, KVR_LIGHTING_DIFFUSE},
        {"negative", -1, KVR_LIGHTING_DIFFUSE},
    };
    for (const LightingMode& l : lighting) {
        auto* material = new KVR_LightingMaterial(model, l.material, KVR_LIGHTING_DIFFUSE, KVR_Colour::Black,
                                                  KVR_Colour::White, KVR_Colour::White, 2.0f);
        // The constructor is given a valid mode and the field is overwritten afterwards, so the
        // writer sees the raw number.
        material->m_mode = l.mode;
        // The material replaces "paint" on group 1 of a mesh of its own. The check after loading
        // gets to it through that mesh, whose "lit " prefix keeps its name apart from the draw
        // mode meshes.
        Hull(model, (std::string("lit ") + l.material).c_str())->m_groups[1].m_material = material;
    }
    const std::string path = tmp / "modes.vxo";
    Messages().Clear();
    ASSERT_EQ(Save(model, path), 0);
    KVR_Database* back = Load(path, "back");
    ASSERT_NE(back, nullptr);
    // The messages were cleared before the save, so this covers writing and reading: the values
    // are adapted without a report.
    EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
    for (const DrawMode& d : modes) {
        SCOPED_TRACE(d.mesh);
        auto* read = static_cast<KVR_Mesh*>(NodeNamed(back, d.mesh));
        ASSERT_NE(read, nullptr);
        // What is compared is whether the mode is 1, not the number, so 257 may come back as any
        // other value that does not cull.
        EXPECT_EQ(read->m_draw_mode == 1, d.culls) << read->m_draw_mode;
    }
    for (const LightingMode& l : lighting) {
        SCOPED_TRACE(l.material);
        auto* read = static_cast<KVR_Mesh*>(NodeNamed(back, (std::string("lit ") + l.material).c_str()));
        ASSERT_NE(read, nullptr);
        const KVR_LightingMaterial* material = read->m_groups[1].m_material;
        ASSERT_NE(material, nullptr);
        EXPECT_STREQ(material->m_name, l.material);
        EXPECT_EQ(material->m_mode, l.drawn);
    }
}

TEST_F(SaveReadBackTest, TextureAnimationsTheReaderWouldRefuseAreLeftOutOfTheFileWithOneReport)
{
    // Of the five channels in "Global" only "scroll" holds Vector2 values, the type of a texture
    // offset. The loop takes the other four types in turn, and each must be refused.
    new AnimationChannel<Vector2>(global, "scroll", 2);
    new AnimationChannel<KVR_Colour>(global, "navblink", 2);
    new AnimationChannel<bool>(global, "navdraw", 2);
    new AnimationChannel<float>(global, "navwidth", 2);
    new AnimationChannel<Matrix34>(global, "swing", 2);
    for (const char* other : {"navblink", "navdraw", "navwidth", "swing"}) {
        SCOPED_TRACE(other);
        const std::string folder = tmp / other;
        std::filesystem::create_directories(folder);
        // The bindings are one list shared by all databases, so those of the previous round's
        // meshes are dropped first.
        g_texture_animation_bindings.clear();

        // A name "Global" does not hold here is written: a reader whose "Global" holds it
        // binds it.
        KVR_Database* wanted = new KVR_Database("wanted");
        KVR_Mesh* good = Hull(wanted);
        // push_front puts the last binding first, so this mesh has "scroll" before "elsewhere".
        // The model below has the refused name between the two, and leaving it out gives the same
        // order and so the same bytes.
        g_texture_animation_bindings.push_front({good, "elsewhere", 0.0f});
        g_texture_animation_bindings.push_front({good, "scroll", 0.25f});
        ASSERT_EQ(Save(wanted, folder + "/want.vxo"), 0);

        KVR_Database* model = new KVR_Database("model");
        KVR_Mesh* m = Hull(model);
        // The bindings of the wanted mesh are still in the list here. The comparison of the files
        // would fail if they went into this model's file too.
        g_texture_animation_bindings.push_front({m, "elsewhere", 0.0f});
        g_texture_animation_bindings.push_front({m, other, 0.5f});
        g_texture_animation_bindings.push_front({m, "scroll", 0.25f});
        Messages().Clear();
        const std::string path = folder + "/model.vxo";
        ASSERT_EQ(Save(model, path), 0);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        EXPECT_EQ(Messages().warnings,
                  std::vector<std::string>{"'" + path + "' : mesh 'hull' names animation '" + other +
                                           "', which does not animate a texture offset - the "
                                           "texture animation is left out of the file."});
        EXPECT_EQ(ReadFileBytes(path), ReadFileBytes(folder + "/want.vxo"));

        Messages().Clear();
        KVR_Database* back = Load(path, "back");
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
        // "elsewhere" is in the file, but "Global" has no such channel here, so it is passed over
        // without a report. "scroll" alone becomes a channel of the loaded database, aimed at the
        // loaded mesh.
        ASSERT_EQ(back->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);
        auto* copy = static_cast<KVR_AnimationChannel*>(back->m_lists[KVR_LIST_ANIMATION_CHANNELS].front());
        EXPECT_STREQ(copy->m_name, "scroll");
        EXPECT_EQ(copy->m_target_object, NodeNamed(back, "hull"));
    }
}

TEST_F(SaveReadBackTest, WhatCannotBeLeftOutFailsTheSaveAndKeepsTheOldFile)
{
    struct Case {
        const char* name;
        const char* reported;  // part of the one error the writer reports
        std::function<void(KVR_Database*, KVR_Node*)> spoil;
    };
    const Case cases[] = {
        {"a node matrix that is not a number", "node 'arm'",
         [](KVR_Database* db, KVR_Node* root) { (new KVR_Node(db, root, "arm", true))->m_local.m[4] = kNaN; }},
        {"a node translation that is infinite", "node 'arm'",
         [](KVR_Database* db, KVR_Node* root) { (new KVR_Node(db, root, "arm", true))->m_local.m[10] = -kInfinity; }},
        {"an animation key that is not a number", "animation channel 'arm'",
         [](KVR_Database* db, KVR_Node* root) {
             new KVR_Node(db, root, "arm", true);
             auto* channel = new AnimationChannel<Matrix34>(db, "arm", 2);
             Matrix34 key = g_matrix34_identity;
             // The first key is sound and the second is not, so a check of the first key alone
             // would let this through. The report must name the channel and not the node of the
             // same name.
             channel->SetValue(0, key);
             key.m[9] = kNaN;
             channel->SetValue(1, key);
         }},
        {"an emitter definition", "emitter 'smoke'",
         [](KVR_Database* db, KVR_Node* root) {
             new KVR_ParticleEmitter_Spray(db, root, "smoke", nullptr, 0, 0, 1, 1, 1, 1);
         }},
        {"an emitter whose definition \"Global\" does not hold",
         "emitter 'jet' names emitter definition 'sparks', which \"Global\" does not hold",
         [](KVR_Database* db, KVR_Node* root) {
             // Definitions of a sprite table read into a database of its own.
             KVR_Database* effects = new KVR_Database("effects");
             auto* sparks = new KVR_ParticleEmitter_Spray(effects, nullptr, "sparks", nullptr, 0, 0, 1, 1, 1, 1);
             // An instance in the model, unlike the case before, but its definition lives in a
             // database other than "Global". A file that named it would point at something the
             // reader could not find there.
             sparks->Instantiate(db, root, "jet");
         }},
        {"a mesh without vertices", "mesh 'empty'",
         [](KVR_Database* db, KVR_Node* root) { new KVR_Mesh(db, root, "empty"); }},
        {"a mesh without texture coordinates", "mesh 'bare'",
         [](KVR_Database* db, KVR_Node* root) {
             KVR_Mesh* m = new KVR_Mesh(db, root, "bare");
             // Three vertices and no texture coordinates. ASSERT_EQ leaves just this lambda when
             // it fails, so the test goes on and the failure is still recorded.
             ASSERT_EQ(m->Allocate(0, 3, 0), 0);
             m->Update(KVR_MESH_UPDATE_ALL);
         }},
        {"a group of more faces than its count can hold", "70000",
         [](KVR_Database* db, KVR_Node* root) {
             KVR_Mesh* m = new KVR_Mesh(db, root, "dense");
             ASSERT_EQ(m->Allocate(1, 3, 3), 0);
             // A count of two bytes ends at 65535. Cut down to that size, 70000 would read as
             // 70000 - 65536 = 4464, so the save is refused and the error quotes the number.
             m->m_groups[0].AllocateFaces(70000);
             m->Update(KVR_MESH_UPDATE_ALL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = tmp / c.name;
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/model.vxo";
        KVR_Database* old = new KVR_Database("old");
        Hull(old);
        ASSERT_EQ(Save(old, path), 0);
        const std::vector<u8> before = ReadFileBytes(path);

        KVR_Database* db = new KVR_Database("model");
        // The root is not stored in m_root. It is saved all the same, because Save passes a null
        // root and so has every tree of the database written, also a mesh without a parent such as
        // the hull.
        KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
        c.spoil(db, root);
        Messages().Clear();
        bool closeFailed = false;
        // 1 is the writer's own failure. Save gives -1 when the file cannot be opened, so the
        // exact value shows that writing began and was refused.
        EXPECT_EQ(Save(db, path, &closeFailed), 1);
        EXPECT_TRUE(closeFailed);
        EXPECT_EQ(Naming(Messages().errors, c.reported), 1u) << ::testing::PrintToString(Messages().errors);
        // The refusal has to be an ordinary error report and must not come from an assertion.
        EXPECT_FALSE(kvr_test::Asserted()) << ::testing::PrintToString(Messages().errors);
        EXPECT_EQ(ReadFileBytes(path), before);
        // The old file must be the only entry, so whatever the failed save wrote beside it is
        // gone.
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(folder)) entries.push_back(e.path().filename());
        EXPECT_EQ(entries, std::vector<std::string>{"model.vxo"});
    }
}

}  // namespace
