// Round trips: a model saved, the file read into a new database and that saved again. Where
// the file can hold what the model has, both saves are the same bytes and the first says
// nothing; where it cannot, the first save says so, naming what it cannot hold, and what was
// read back saves as it reads. Any element may stand in any list of a database: only what is
// of a list's kind is taken for it, by the writer and by the reader.
#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "VxoSupport.h"

using namespace vxo_test;

namespace {

// An element of no kind the engine knows, in a list of a database.
class Stranger : public KVR_DatabaseElement {
public:
    // The list is the caller's choice and has nothing to do with the type, so an element can stand
    // where its kind does not belong. The default type 50 is passed on by most uses; one below
    // passes an engine type instead, to look like an emitter definition.
    Stranger(KVR_Database* db, const char* name, int list, int type = 50) : KVR_DatabaseElement(db, name), type(type)
    {
        // Linking makes the element an ordinary member of the list, which counts towards it and is
        // met by whoever walks it or looks a name up in it.
        Link(db, list);
    }
    // The counterpart of the Link in the constructor. The element must still belong to its
    // database at this point, so a database that lets go of its elements before destroying them
    // would trip the assertion.
    ~Stranger() override
    {
        KVR_ASSERT(m_database != nullptr);
        Unlink();
    }
    // Returns what the constructor was told, which may be the number of a real engine type
    // although the object is not of that class. A cast made on the strength of this number alone
    // would then reach into the wrong object.
    int GetType() override { return type; }
    int type;
};

// One save: the file's bytes and what the save reported.
struct Saved {
    std::vector<u8> bytes;
    std::vector<std::string> warnings, errors;
};

// When the first file does not read back, back stays NULL and second stays empty, so callers test
// back before they look at anything but first.
struct RoundTrip {
    Saved first, second;
    std::vector<std::string> readProblems;  // of reading the first file
    KVR_Database* back = nullptr;           // the first file read
};

// What a case builds: the database and the root it is saved with (NULL: every tree).
struct Model {
    KVR_Database* db;
    // After the first save this also serves as a flag: the later saves take the root of the
    // database just read when it is set, and every tree when it is NULL.
    KVR_Node* root;
};

// Holds the helpers the tests share. The messages are one common record which each save clears, so
// whatever a step reported has to be copied out before the next step starts.
class RoundTripTest : public EngineTest {
protected:
    // Writes the database to bytes and pairs them with the messages of this save alone. A failed
    // save is recorded as a test failure, but the result is still returned, so the caller's
    // comparisons go on with whatever bytes came out.
    Saved SaveOf(KVR_Database* db, KVR_Node* root)
    {
        Messages().Clear();
        Saved s;
        // Starts at a value that is not success, so the check below also fails if the writer
        // leaves the result untouched.
        int result = -1;
        s.bytes = WriteBytes(db, root, &result);
        // EXPECT and not ASSERT: the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(result, 0);
        s.warnings = Messages().warnings;
        s.errors = Messages().errors;
        return s;
    }

    // Saves the model, reads the file into a new database and saves that as the model was
    // saved: with its root, or every tree.
    RoundTrip SaveReadSave(const Model& model)
    {
        RoundTrip r;
        r.first = SaveOf(model.db, model.root);
        // Drops what the save said, which SaveOf has already copied, so that readProblems holds
        // the reader's messages alone.
        Messages().Clear();
        r.back = ReadBytes(r.first.bytes, 1.0f, "back");
        // Taken before the second save, which clears the messages again.
        r.readProblems = Messages().Problems();
        // The failure is recorded here, so a caller that finds back NULL can skip the rest without
        // reporting it again.
        if (!r.back) {
            ADD_FAILURE() << "the first file does not read back";
            return r;
        }
        // The model's root belongs to the first database and cannot be passed here. Its equivalent
        // is the root the reader set, and for a model saved as every tree NULL is passed again,
        // since a different choice could change the bytes.
        r.second = SaveOf(r.back, model.root ? r.back->m_root.get() : nullptr);
        return r;
    }

    // A warning of a save, after the file's name.
    std::string Warning(const std::string& rest) const { return "'" + (tmp / "written.vxo") + "' : " + rest; }

    // Name and diffuse colour are all that differs between two of these: the ambient, specular and
    // power are fixed. Two calls with the same name and colour therefore give two elements with
    // the same record, and a different colour is enough to make the records differ.
    static KVR_LightingMaterial* Paint(KVR_Database* db, const char* name, const KVR_Colour& diffuse)
    {
        return new KVR_LightingMaterial(db, name, KVR_LIGHTING_DIFFUSE, KVR_Colour::Black, diffuse, KVR_Colour::White,
                                        4.0f);
    }

    // One face in one group of the material (the engine's default for NULL).
    static KVR_Mesh* Triangle(KVR_Database* db, KVR_Node* parent, const char* name,
                              std::vector<KVR_LightingMaterial*> materials = {nullptr})
    {
        // Makes one group for each entry of materials, and all the groups use the same three
        // vertices. The default argument is a list with one NULL in it, not an empty list, so the
        // mesh has one group even when no material is given.
        auto* m = new KVR_Mesh(db, parent, name);
        // The positions, texture coordinates and groups filled in below exist only after this
        // call.
        EXPECT_EQ(m->Allocate(static_cast<int>(materials.size()), 3, 3), 0);
        const Vector3 p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        for (int i = 0; i < 3; ++i) {
            m->m_positions[i] = p[i];
            // The coordinates are x and y of the corners, (0,0), (1,0) and (0,1). They lie within
            // 0 to 1, so a mesh made here does not bring up the warning about clamping unless a
            // case changes them.
            m->m_uvs[i] = Vector2(p[i].x, p[i].y);
        }
        for (size_t g = 0; g < materials.size(); ++g) {
            m->m_groups[g].AllocateFaces(1, materials[g]);
            m->m_groups[g].SetFace(0, 0, 1, 2);
        }
        // Comes last, once the vertices and faces it works from are in place.
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        return m;
    }

    // NULL both when there is no such node and when the node is not a mesh. The kind is asked
    // before the downcast, so a node read back as something else shows as a missing mesh and not
    // as a bad pointer.
    static KVR_Mesh* MeshNamed(KVR_Database* db, const char* name)
    {
        KVR_Node* n = NodeNamed(db, name);
        return n && n->IsMesh() ? static_cast<KVR_Mesh*>(n) : nullptr;
    }

    // The channel of texture offsets "scroll" of "Global", made once.
    KVR_AnimationChannel* Scroll()
    {
        // Two cases of one test call this and "Global" outlives the first of them, so the channel
        // is looked up before one is made. Without that the second case would add another of the
        // same name.
        if (auto* c = static_cast<KVR_AnimationChannel*>(global->FindElement("scroll", KVR_LIST_ANIMATION_CHANNELS)))
            return c;
        // Two keys, of which the second is set to a shift of one whole texture along x.
        auto* scroll = new AnimationChannel<Vector2>(global, "scroll", 2);
        scroll->SetValue(1, Vector2(1, 0));
        return scroll;
    }

    // The mesh of back of the name is bound to "scroll" with the phase, and animated by it.
    static void ExpectScrolled(KVR_Database* back, const char* mesh, f32 phase)
    {
        // The ASSERTs here leave this helper and not the test that called it, so a failure in one
        // case does not stop the later ones.
        KVR_Mesh* m = MeshNamed(back, mesh);
        ASSERT_NE(m, nullptr);
        // The bindings are one list for all databases and still hold the one the case pushed for
        // its own mesh. Comparing the mesh pointer finds the binding the reader made; the name
        // would fit both meshes.
        const auto bound = std::find_if(g_texture_animation_bindings.begin(), g_texture_animation_bindings.end(),
                                        [m](const KVR_TextureAnimationBinding& b) { return b.m_mesh.get() == m; });
        ASSERT_NE(bound, g_texture_animation_bindings.end());
        EXPECT_EQ(bound->m_animation, "scroll");
        EXPECT_EQ(bound->m_phase, phase);
        // The database read holds a channel of its own, aimed at the mesh and shifted by the
        // phase, so "scroll" in "Global" can serve several meshes with different phases. Exactly
        // one is expected, which also makes front() below valid.
        ASSERT_EQ(back->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);
        const auto* copy = static_cast<KVR_AnimationChannel*>(back->m_lists[KVR_LIST_ANIMATION_CHANNELS].front());
        EXPECT_EQ(copy->m_target_object, m);
        EXPECT_EQ(copy->m_time_offset, phase);
    }
};

// Runs a table of models through SaveReadSave. A case without a warning must give the same bytes
// twice; a case with one must give exactly that warning, and the check then looks at what the
// reader made of it.
TEST_F(RoundTripTest, WhatTheFileHoldsReadsBackAsWrittenAndWhatItCannotIsReported)
{
    struct Case {
        const char* label;
        // Called when the loop reaches the case and not when the table is made, so each model is
        // built in the state the cases before it have left.
        std::function<Model()> build;
        const char* warning;  // the one warning of the first save, after the file's name; NULL for none
        // Run last, after the second save and the third read, on the database from the first read.
        std::function<void(KVR_Database* back)> check;
    };
    // The cases share one "Global", and the lighting materials a file holds are read into it. A
    // material name used here with other values by a later case would be ambiguous there and bring
    // an unexpected warning, so a new case needs names of its own.
    const Case cases[] = {
        {"elements of other kinds in the lists the save walks",
         [this] {
             KVR_Database* db = new KVR_Database("model");
             Triangle(db, nullptr, "hull", {Paint(db, "lacquer", KVR_Colour::Red)});
             new Stranger(db, "stranger", KVR_LIST_NODES);
             new Stranger(db, "stranger", KVR_LIST_LIGHTING_MATERIALS);
             // Named as the mesh is, so a search of the channels by name alone would take it for
             // the animation of "hull".
             new Stranger(db, "hull", KVR_LIST_ANIMATION_CHANNELS);
             return Model{db, nullptr};
         },
         nullptr,
         [](KVR_Database* back) {
             // The mesh alone has come through: a stranger written as a node would make this 2.
             EXPECT_EQ(back->m_list_counts[KVR_LIST_NODES], 1u);
             EXPECT_EQ(back->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 0u);
         }},
        {"a subtree of a node that has a parent",
         [] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Node* ship = new KVR_Node(db, nullptr, "ship", true);
             KVR_Node* arm = new KVR_Node(db, ship, "arm", true);
             arm->SetLocalMatrix(Translation(1, 2, 3));
             new KVR_Node(db, arm, "hand", true);
             // Saved from "arm", so "ship" above it is not part of the file.
             return Model{db, arm};
         },
         nullptr,
         [](KVR_Database* back) {
             ASSERT_NE(back->m_root.get(), nullptr);
             EXPECT_STREQ(back->m_root->m_name, "arm");
             // The matrix is still the one relative to the parent that was left out: the local
             // matrix is written as it stands.
             EXPECT_EQ(back->m_root->m_local, Translation(1, 2, 3));
             EXPECT_EQ(ChildNames(back->m_root.get()), std::vector<std::string>{"hand"});
         }},
        {"lighting materials no face uses",
         [this] {
             KVR_Database* db = new KVR_Database("model");
             // One unused material is made before the one in use and one after it, so both sides
             // of it in the list are covered.
             Paint(db, "spare", KVR_Colour::Green);
             KVR_LightingMaterial* paint = Paint(db, "enamel", KVR_Colour::Red);
             Paint(db, "unused", KVR_Colour::Blue);
             KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
             Triangle(db, root, "hull", {paint});
             return Model{db, root};
         },
         nullptr,
         [this](KVR_Database*) {
             // Looked for in "Global" and not in the database read, because that is where the
             // reader puts lighting materials while "Global" exists.
             for (const char* name : {"spare", "unused"})
                 EXPECT_NE(global->FindElement(name, KVR_LIST_LIGHTING_MATERIALS), nullptr) << name;
         }},
        {"a tree hanging from a node of another database",
         [] {
             KVR_Database* other = new KVR_Database("other");
             KVR_Node* dock = new KVR_Node(other, nullptr, "dock", true);
             KVR_Database* db = new KVR_Database("model");
             new KVR_Node(db, nullptr, "root", true);
             // The boat has a parent, but one of another database. A search for trees that took
             // only nodes without a parent would miss it and its mast, although the model is saved
             // with every tree.
             KVR_Node* boat = new KVR_Node(db, dock, "boat", true);
             new KVR_Node(db, boat, "mast", true);
             return Model{db, nullptr};
         },
         nullptr,
         [](KVR_Database* back) {
             KVR_Node* boat = NodeNamed(back, "boat");
             ASSERT_NE(boat, nullptr);
             // The dock belongs to the other database and is not written, so the boat comes back
             // as the top of its own tree.
             EXPECT_EQ(boat->m_parent, nullptr);
             EXPECT_EQ(ChildNames(boat), std::vector<std::string>{"mast"});
         }},
        {"a texture animation of a mesh of another database in the tree saved from its root",
         [this] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Node* control = new KVR_LODControlNode(db, nullptr, "geometry");
             // The mesh belongs to "lights" but hangs in the tree being saved. Its binding is
             // found only if the writer goes by the nodes of the tree and not by the database they
             // belong to.
             KVR_Mesh* near = Triangle(new KVR_Database("lights"), control, "lod0");
             g_texture_animation_bindings.push_back({near, Scroll()->m_name, 1.25f});
             return Model{db, control};
         },
         nullptr, [](KVR_Database* back) { ExpectScrolled(back, "lod0", 1.25f); }},
        {"a texture animation of a mesh of another database in one of the database's trees",
         [this] {
             KVR_Database* db = new KVR_Database("model");
             // The same with no root given: the tree starts at a node of the model's database and
             // reaches into "parts" through its children.
             KVR_Mesh* hull = Triangle(new KVR_Database("parts"), new KVR_Node(db, nullptr, "root", true), "hull");
             g_texture_animation_bindings.push_back({hull, Scroll()->m_name, 0.5f});
             return Model{db, nullptr};
         },
         nullptr, [](KVR_Database* back) { ExpectScrolled(back, "hull", 0.5f); }},
        {"an animation channel of another database animating a node of the tree",
         [] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Database* parts = new KVR_Database("parts");
             KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
             KVR_Node* arm = new KVR_Node(parts, root, "arm", true);
             auto* swing = new AnimationChannel<Matrix34>(parts, "arm", 1);
             swing->SetValue(0, Translation(0, 1, 0));
             // The target ties the channel to this node. The name cannot do it here, as another
             // node and another channel of the name follow in the same database.
             swing->SetTarget(arm, &arm->m_local);
             // One of the name animating a node of the database outside the tree is not the
             // file's.
             KVR_Node* spare = new KVR_Node(parts, nullptr, "arm", true);
             auto* other = new AnimationChannel<Matrix34>(parts, "arm", 1);
             other->SetValue(0, Translation(5, 0, 0));
             other->SetTarget(spare, &spare->m_local);
             return Model{db, root};
         },
         nullptr,
         [](KVR_Database* back) {
             ASSERT_EQ(back->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);
             auto* c = static_cast<AnimationChannel<Matrix34>*>(back->m_lists[KVR_LIST_ANIMATION_CHANNELS].front());
             EXPECT_EQ(c->m_target_object, NodeNamed(back, "arm"));
             // The value tells which of the two channels was written: (0, 1, 0) is the one aimed
             // at the node in the tree, (5, 0, 0) would be the one of the spare node.
             EXPECT_EQ(c->m_values[0], Translation(0, 1, 0));
         }},
        {"a node without a name",
         [] {
             KVR_Database* db = new KVR_Database("model");
             // The inner node is made first and becomes the parent, so the tree is "root" with one
             // nameless child.
             new KVR_Node(db, new KVR_Node(db, nullptr, "root", true), "", true);
             return Model{db, nullptr};
         },
         "a node without a name is written - reading the file will name it \"Undefined\".",
         [](KVR_Database* back) { EXPECT_NE(NodeNamed(back, "Undefined"), nullptr); }},
        {"two lighting materials of one name and record",
         [this] {
             KVR_Database* db = new KVR_Database("model");
             Triangle(db, nullptr, "hull", {Paint(db, "twin", KVR_Colour::Red), Paint(db, "twin", KVR_Colour::Red)});
             return Model{db, nullptr};
         },
         nullptr,
         [](KVR_Database* back) {
             KVR_Mesh* hull = MeshNamed(back, "hull");
             // Two materials went in and one comes out: the file names materials by name, so both
             // groups find the same element. As the records were equal nothing is lost, which is
             // why no warning is expected.
             EXPECT_EQ(hull->m_groups[0].m_material.get(), hull->m_groups[1].m_material.get());
         }},
        {"a lighting material without a name",
         [this] {
             KVR_Database* db = new KVR_Database("model");
             Triangle(db, nullptr, "hull", {Paint(db, "", KVR_Colour::Red)});
             return Model{db, nullptr};
         },
         "a lighting material without a name is written - reading the file will drop it and give the groups that use "
         "it \"default\".",
         [this](KVR_Database* back) {
             EXPECT_EQ(MeshNamed(back, "hull")->m_groups[0].m_material.get(), engine->GetDefaultLightingMaterial());
         }},
        {"an animated node of the hardpoints",
         [] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
             // The parent is an ordinary node, and its name is what makes this part of the tree
             // the hardpoints.
             KVR_Node* gun = new KVR_Node(db, new KVR_Node(db, root, "Hardpoints", true), "gun", true);
             auto* swing = new AnimationChannel<Matrix34>(db, "gun", 1);
             swing->SetValue(0, Translation(0, 1, 0));
             swing->SetTarget(gun, &gun->m_local);
             return Model{db, root};
         },
         "the animation channel 'gun' animates a node of the hardpoints - reading the file will not animate it.",
         [](KVR_Database* back) { EXPECT_EQ(back->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 0u); }},
        {"a node whose matrix is scaled",
         [] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
             Matrix34 stretched = Translation(1, 2, 3);
             // Doubles the first three numbers of the matrix and leaves the position (1, 2, 3)
             // alone, so one axis has length 2 where an orthonormal matrix needs 1.
             for (int i = 0; i < 3; ++i) stretched.m[i] *= 2.0f;
             new KVR_Node(db, root, "arm", true);
             NodeNamed(db, "arm")->SetLocalMatrix(stretched);
             return Model{db, root};
         },
         "node 'arm' has a matrix that is not orthonormal - reading the file will normalize it.",
         [](KVR_Database* back) {
             ASSERT_NE(NodeNamed(back, "arm"), nullptr);
             // Once the reader has normalized the matrix the second save finds nothing to report,
             // though its bytes may differ from the first.
             EXPECT_TRUE(Matrix34::IsOrthonormal(NodeNamed(back, "arm")->m_local));
         }},
        {"an animation channel with a scaled key",
         [] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
             KVR_Node* arm = new KVR_Node(db, root, "arm", true);
             auto* swing = new AnimationChannel<Matrix34>(db, "arm", 2);
             Matrix34 stretched = Translation(0, 1, 0);
             // Halves three numbers of the second key while the first key stays a plain
             // translation, so one bad key among good ones has to be enough for the warning.
             for (int i = 3; i < 6; ++i) stretched.m[i] *= 0.5f;
             swing->SetValue(0, Translation(0, 0, 0));
             swing->SetValue(1, stretched);
             swing->SetTarget(arm, &arm->m_local);
             return Model{db, root};
         },
         "animation channel 'arm' has a key that is not orthonormal - reading the file will normalize it.",
         [](KVR_Database* back) {
             ASSERT_EQ(back->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);
             auto* c = static_cast<AnimationChannel<Matrix34>*>(back->m_lists[KVR_LIST_ANIMATION_CHANNELS].front());
             EXPECT_TRUE(Matrix34::IsOrthonormal(c->m_values[1]));
         }},
        {"a lighting material of the model named as the engine's default, with its values",
         [this] {
             const KVR_LightingMaterial* d = engine->GetDefaultLightingMaterial();
             KVR_Database* db = new KVR_Database("model");
             // Every value is copied from the engine's default, so nothing but the name can cause
             // the warning.
             Triangle(db, nullptr, "hull",
                      {new KVR_LightingMaterial(db, "default", d->m_mode, d->m_ambient, d->m_diffuse, d->m_specular,
                                                d->m_power)});
             return Model{db, nullptr};
         },
         "lighting material 'default' is named as the engine's default - reading the file will give the groups that "
         "use it the default.",
         [this](KVR_Database* back) {
             EXPECT_EQ(MeshNamed(back, "hull")->m_groups[0].m_material.get(), engine->GetDefaultLightingMaterial());
         }},
        {"a lighting material named like one \"Global\" holds",
         [this] {
             // Blue in "Global" against red in the model: the same name with different records,
             // which the file's reader cannot keep apart.
             Paint(global, "paint", KVR_Colour::Blue);
             KVR_Database* db = new KVR_Database("model");
             Triangle(db, nullptr, "hull", {Paint(db, "paint", KVR_Colour::Red)});
             return Model{db, nullptr};
         },
         "lighting material 'paint' is ambiguous by name - reading the file will give the groups that use it another "
         "material.",
         [this](KVR_Database* back) {
             // What was reported is what reading does.
             KVR_Mesh* hull = MeshNamed(back, "hull");
             ASSERT_NE(hull, nullptr);
             EXPECT_EQ(hull->m_groups[0].m_material.get(), global->FindElement("paint", KVR_LIST_LIGHTING_MATERIALS));
             EXPECT_EQ(hull->m_groups[0].m_material->m_diffuse, KVR_Colour::Blue);
         }},
        {"lighting materials of \"Global\" made before the model's own",
         [this] {
             KVR_LightingMaterial* chrome = Paint(global, "chrome", KVR_Colour::White);
             KVR_Database* db = new KVR_Database("model");
             KVR_LightingMaterial* paint = Paint(db, "primer", KVR_Colour::Red);
             // The two groups use materials of different databases, one of "Global" and one of the
             // model. Both must reach the file, in an order that the second save, which finds both
             // in "Global", repeats.
             Triangle(db, nullptr, "hull", {chrome, paint});
             return Model{db, nullptr};
         },
         nullptr,
         [this](KVR_Database* back) {
             KVR_Mesh* hull = MeshNamed(back, "hull");
             ASSERT_NE(hull, nullptr);
             EXPECT_STREQ(hull->m_groups[0].m_material->m_name, "chrome");
             // "primer" was the model's own, but after reading it is an element of "Global".
             EXPECT_EQ(hull->m_groups[1].m_material.get(), global->FindElement("primer", KVR_LIST_LIGHTING_MATERIALS));
         }},
        {"a camera",
         [] {
             KVR_Database* db = new KVR_Database("model");
             new KVR_Node(db, nullptr, "root", true);
             // Stands beside the root without a parent, and is written because the model is saved
             // with every tree.
             new KVR_Camera(db, nullptr, "eye");
             return Model{db, nullptr};
         },
         "camera 'eye' is of a type the file cannot hold - reading the file will make it a plain node.",
         [](KVR_Database* back) { EXPECT_EQ(NodeNamed(back, "eye")->GetType(), KVR_ELEMENT_NODE); }},
        {"a level-of-detail control of another name",
         [] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
             // The kind is right and the name is not. The reader tells these controls by name, so
             // the kind is lost, and the children are read under a plain node.
             KVR_Node* control = new KVR_LODControlNode(db, root, "switch");
             new KVR_Node(db, control, "lod_far", true);
             new KVR_Node(db, control, "lod_near", true);
             return Model{db, root};
         },
         "level-of-detail control 'switch' is not named \"geometry...\" - reading the file will make it a plain node.",
         [](KVR_Database* back) { EXPECT_EQ(NodeNamed(back, "switch")->GetType(), KVR_ELEMENT_NODE); }},
        {"a plain node named as level-of-detail controls are",
         [] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
             KVR_Node* control = new KVR_Node(db, root, "Geometry", true);
             new KVR_Node(db, control, "lod_far", true);
             new KVR_Node(db, control, "lod_near", true);
             return Model{db, root};
         },
         nullptr,
         [](KVR_Database* back) { EXPECT_EQ(NodeNamed(back, "geometry")->GetType(), KVR_ELEMENT_LOD_CONTROL); }},
        {"a mesh without a texture material",
         [] {
             KVR_Database* db = new KVR_Database("model");
             // A mesh made by Triangle has the engine's default texture material, so the case has
             // to take it away.
             Triangle(db, nullptr, "hull")->m_texture_material = nullptr;
             return Model{db, nullptr};
         },
         "mesh 'hull' has no texture material - reading the file will give it \"default\".",
         [this](KVR_Database* back) {
             EXPECT_EQ(MeshNamed(back, "hull")->m_texture_material.get(), engine->GetMaterial(KVR_MATERIAL_DEFAULT));
         }},
        {"a texture material without a name",
         [] {
             KVR_Database* db = new KVR_Database("model");
             // The material exists but has no name the file could refer to, so it ends as the mesh
             // without one does.
             Triangle(db, nullptr, "hull")->m_texture_material = new KVR_TextureMaterial(db, "");
             return Model{db, nullptr};
         },
         "mesh 'hull' has a texture material without a name - reading the file will give it \"default\".",
         [this](KVR_Database* back) {
             EXPECT_EQ(MeshNamed(back, "hull")->m_texture_material.get(), engine->GetMaterial(KVR_MATERIAL_DEFAULT));
         }},
        {"a texture material \"Global\" gave the name of after the model was read",
         [this] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Mesh* hull = Triangle(db, nullptr, "hull");
             // No material but a remembered name is the state the reader leaves a mesh in when
             // "Global" does not hold the name. Adding "frost" to "Global" afterwards is what
             // makes a second read come out differently from the first.
             hull->m_texture_material = nullptr;
             hull->m_texture_material_name = "frost";
             new KVR_TextureMaterial(global, "frost");
             return Model{db, nullptr};
         },
         "mesh 'hull' has no texture material and names 'frost', which \"Global\" holds - reading the file will give "
         "it that one.",
         [this](KVR_Database* back) {
             EXPECT_EQ(MeshNamed(back, "hull")->m_texture_material.get(),
                       global->FindElement("frost", KVR_LIST_TEXTURE_MATERIALS));
         }},
        {"the default texture material with a texture that has alpha",
         [] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Mesh* hull = Triangle(db, nullptr, "hull");
             hull->m_texture = KVR_Texture::FindOrCreate(nullptr, "decal", 0);
             // The flag is set directly on the texture, so this case needs no image file to have
             // alpha.
             hull->m_texture->m_flags |= KVR_TEXTURE_ALPHA;
             return Model{db, nullptr};
         },
         "mesh 'hull' has texture material 'default' and a texture with alpha - reading the file will give it "
         "\"alphathreshold\".",
         [this](KVR_Database* back) {
             EXPECT_EQ(MeshNamed(back, "hull")->m_texture_material.get(),
                       engine->GetMaterial(KVR_MATERIAL_ALPHATHRESHOLD));
         }},
        {"texture coordinates outside 0 to 1",
         [] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Mesh* hull = Triangle(db, nullptr, "hull");
             hull->m_uvs[1] = Vector2(1.5f, -0.25f);
             // Comparisons with a NaN are false, so a test for being below 0 or above 1 does not
             // catch it. It has to count as outside, and reading turns it into 0.
             hull->m_uvs[2] = Vector2(std::numeric_limits<f32>::quiet_NaN(), 0.5f);
             return Model{db, nullptr};
         },
         "mesh 'hull' has texture coordinates outside 0 to 1 - reading the file will clamp them.",
         [](KVR_Database* back) {
             const KVR_Mesh* hull = MeshNamed(back, "hull");
             // Each coordinate is clamped by itself: 1.5 becomes 1, -0.25 becomes 0, the NaN
             // becomes 0, and the 0.5 beside it stays. All three changes are covered by one
             // warning for the mesh.
             EXPECT_EQ(hull->m_uvs[1].x, 1.0f);
             EXPECT_EQ(hull->m_uvs[1].y, 0.0f);
             EXPECT_EQ(hull->m_uvs[2].x, 0.0f);
             EXPECT_EQ(hull->m_uvs[2].y, 0.5f);
         }},
        {"a version 1.6 file's own texture material",
         [this] {
             // A file put together by hand, because it holds a texture material record, which
             // comes before the lighting materials and the nodes: "glass", with its texture and an
             // opacity of 0.5.
             Bytes file;
             file.Header(1.6f);
             file.U16(1).Str("glass").Str("glass_tex").F32(0.5f).U8(KVR_BLEND_SRCALPHA).U8(KVR_BLEND_INVSRCALPHA).U8(2);
             file.U16(0).U16(1).Node(1, "pane", nullptr).Str("glass").U16(3).U16(3).U16(1);
             // Three positions, then three texture coordinates within 0 to 1, so the clamping
             // warning stays out of this case.
             for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) file.F32(v);
             for (f32 v : {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f}) file.F32(v);
             file.U16(1).Str(nullptr).U16(0).U16(0).U16(1).U16(1).U16(2).U16(2);
             file.U8(1).U16(0).U16(0).U16(0);
             KVR_Database* db = ReadBytes(file.b, 1.0f, "old");
             EXPECT_NE(db, nullptr);
             // A build must return a model, so ASSERT cannot be used here. An empty database lets
             // the loop go on after the failure has been recorded.
             if (!db) return Model{new KVR_Database("none"), nullptr};
             const KVR_TextureMaterial* glass = MeshNamed(db, "pane")->m_texture_material.get();
             EXPECT_NE(glass, nullptr);
             if (glass) {
                 // Shows that the material came from the file's record, before the save that
                 // cannot keep it.
                 EXPECT_EQ(glass->m_opacity, 0.5f);
             }
             return Model{db, db->m_root.get()};
         },
         "mesh 'pane' has texture material 'glass', which \"Global\" does not hold - reading the file will give the "
         "mesh none.",
         [](KVR_Database* back) {
             KVR_Mesh* pane = MeshNamed(back, "pane");
             // The mesh keeps the name without a material. Saved again it writes the same name,
             // and since "Global" still does not hold it, there is nothing to warn of.
             EXPECT_EQ(pane->m_texture_material.get(), nullptr);
             EXPECT_EQ(pane->m_texture_material_name, "glass");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Model model = c.build();
        const RoundTrip r = SaveReadSave(model);
        // SaveReadSave has already recorded the failure; the other cases still run.
        if (!r.back) continue;
        EXPECT_TRUE(r.first.errors.empty()) << ::testing::PrintToString(r.first.errors);
        if (c.warning) {
            // Compares whole lists, so a second warning fails as much as a missing one. The bytes
            // are not compared here, since what was reported as lost may make the second file
            // differ from the first.
            EXPECT_EQ(r.first.warnings, std::vector<std::string>{Warning(c.warning)});
        } else {
            EXPECT_TRUE(r.first.warnings.empty()) << ::testing::PrintToString(r.first.warnings);
            EXPECT_TRUE(r.readProblems.empty()) << ::testing::PrintToString(r.readProblems);
            EXPECT_EQ(r.second.bytes, r.first.bytes);
        }
        // What was read back is what the file holds: it saves without a word, and reads back
        // to the same bytes again.
        EXPECT_TRUE(r.second.warnings.empty()) << ::testing::PrintToString(r.second.warnings);
        EXPECT_TRUE(r.second.errors.empty()) << ::testing::PrintToString(r.second.errors);
        KVR_Database* again = ReadBytes(r.second.bytes, 1.0f, "again");
        // Unlike the continue above, this ends the whole test, and the cases left in the table do
        // not run.
        ASSERT_NE(again, nullptr);
        // The third save is compared with the second and not the first, so it holds for the cases
        // with a warning too: after one read the file no longer changes.
        EXPECT_EQ(SaveOf(again, model.root ? again->m_root.get() : nullptr).bytes, r.second.bytes);
        c.check(r.back);
    }
}

// The reader gives a mesh the texture of the name written in "Global" and makes sure of its
// image, which tells whether it has alpha, before it settles the texture material: the save
// says what reading will give where that is not what the mesh has, whether the texture's
// files have been read yet or not.
TEST_F(RoundTripTest, WhatReadingGivesAMeshForItsTextureIsWhatTheSaveSays)
{
    // The texture files are looked for relative to the current directory, so the test works in a
    // temporary one of its own.
    kvr_test::TempCurrentDir here("kvr-vxo-textures");
    // Stops before anything is written, as the files would otherwise land in whatever directory
    // the test was started from.
    ASSERT_TRUE(here.entered());
    // 2 x 2 texels of 32 bits, top down: a file with alpha.
    std::vector<u8> targa = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};
    // Four texels of four bytes make the 16, each byte 0x80, so the alpha is one half and not
    // opaque.
    targa.insert(targa.end(), 16, 0x80);
    // Two files, because the first case causes its texture to be read. The second needs one whose
    // image has not been touched.
    for (const char* name : {"glaze", "frosting"})
        kvr_test::WriteFileBytes(std::string("Textures/RGB/") + name + ".tga", targa);

    struct Case {
        const char* label;
        std::function<Model()> build;
        std::vector<std::string> warnings;  // of the save, after the file's name
        // Given the mesh "hull" of the database read, so each model here must hold a mesh of that
        // name.
        std::function<void(KVR_Mesh* back)> check;
    };
    // The order matters, because the cases take things away for good: the first needs
    // "alphathreshold", the second deletes it, and the third deletes "Global". A new case that
    // needs either has to stand before its removal.
    const Case cases[] = {
        {"the default texture material and a texture whose file has alpha, not read yet",
         [this] {
             KVR_Database* db = new KVR_Database("model");
             KVR_Mesh* hull = Triangle(db, nullptr, "hull");
             hull->m_texture = KVR_Texture::FindOrCreate(nullptr, "glaze", 0);
             // A width of -1 marks a texture whose image has not been read. The save has to find
             // out about the alpha itself; the flags as they stand cannot tell it.
             EXPECT_EQ(hull->m_texture->m_width, -1);
             return Model{db, nullptr};
         },
         {"mesh 'hull' has texture material 'default' and a texture with alpha - reading the file will give it "
          "\"alphathreshold\"."},
         [this](KVR_Mesh* back) {
             EXPECT_EQ(back->m_texture_material.get(), engine->GetMaterial(KVR_MATERIAL_ALPHATHRESHOLD));
         }},
        {"the same without the engine's \"alphathreshold\"",
         [this] {
             delete engine->GetMaterial(KVR_MATERIAL_ALPHATHRESHOLD);
             KVR_Database* db = new KVR_Database("model");
             KVR_Mesh* hull = Triangle(db, nullptr, "hull");
             hull->m_texture = KVR_Texture::FindOrCreate(nullptr, "frosting", 0);
             return Model{db, nullptr};
         },
         {"mesh 'hull' has texture material 'default' and a texture with alpha, and the engine has no "
          "\"alphathreshold\" - reading the file will give the mesh none."},
         [](KVR_Mesh* back) { EXPECT_EQ(back->m_texture_material.get(), nullptr); }},
        {"a texture of the model while \"Global\" is gone",
         [this] {
             delete global;
             // The pointer is cleared along with the object, because both the engine and the test
             // tell by NULL that there is no "Global".
             global = nullptr;
             KVR_Database* db = new KVR_Database("model");
             KVR_Mesh* hull = Triangle(db, nullptr, "hull");
             // Made directly in the model's database, as there is no "Global" to hold it.
             hull->m_texture = new KVR_Texture(db, "hulltex", 8, 8, 0, 1);
             // No channel "pulse" exists in this test. The binding is still written, as the name
             // and phase are all the file needs of it.
             g_texture_animation_bindings.push_back({hull, "pulse", 0.5f});
             return Model{db, nullptr};
         },
         {"mesh 'hull' has texture 'hulltex' while there is no \"Global\" - reading the file will give the mesh none.",
          "the texture animation 'pulse' of mesh 'hull' is written while there is no \"Global\" - reading the file "
          "will not animate the mesh."},
         [](KVR_Mesh* back) {
             EXPECT_EQ(back->m_texture.get(), nullptr);
             EXPECT_EQ(back->m_database->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 0u);
         }},
    };
    // One save and one read are enough here: what counts is that the warnings foretell what the
    // read gives, so no bytes are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Model model = c.build();
        const Saved saved = SaveOf(model.db, model.root);
        EXPECT_TRUE(saved.errors.empty()) << ::testing::PrintToString(saved.errors);
        std::vector<std::string> want;
        for (const std::string& w : c.warnings) want.push_back(Warning(w));
        // The order counts as well as the text: the texture's warning comes before that of the
        // animation.
        EXPECT_EQ(saved.warnings, want);
        KVR_Database* back = ReadBytes(saved.bytes, 1.0f, "back");
        ASSERT_NE(back, nullptr);
        // The checks use the mesh without testing it, so a missing one has to end the test here.
        ASSERT_NE(MeshNamed(back, "hull"), nullptr);
        c.check(MeshNamed(back, "hull"));
    }
}

// Without "Global" the reader puts a file's lighting materials in the database it reads
// into, whose list holds them newest first, and the groups find them there: saved again,
// they keep the file's order and the groups their materials.
TEST_F(RoundTripTest, MaterialsReadWhileGlobalIsGoneAreFoundThereAndSavedAgainInTheFilesOrder)
{
    // Gone before the model is built, so both reads and both saves run without it.
    delete global;
    global = nullptr;
    KVR_Database* db = new KVR_Database("model");
    KVR_LightingMaterial* enamel = Paint(db, "enamel", KVR_Colour::Red);
    // Used by no group, but still part of the file: the count of 3 below includes them.
    for (const char* name : {"spare", "unused"}) Paint(db, name, KVR_Colour::Green);
    KVR_Node* root = new KVR_Node(db, nullptr, "root", true);
    Triangle(db, root, "hull", {enamel});
    const RoundTrip r = SaveReadSave(Model{db, root});
    ASSERT_NE(r.back, nullptr);
    EXPECT_EQ(r.back->m_list_counts[KVR_LIST_LIGHTING_MATERIALS], 3u);
    KVR_Mesh* hull = MeshNamed(r.back, "hull");
    ASSERT_NE(hull, nullptr);
    ASSERT_NE(hull->m_groups[0].m_material.get(), nullptr);
    // The group's material is an element of the database just read, which is where the reader put
    // it for want of "Global".
    EXPECT_EQ(hull->m_groups[0].m_material->m_database, r.back);
    EXPECT_STREQ(hull->m_groups[0].m_material->m_name, "enamel");
    EXPECT_TRUE(r.first.warnings.empty()) << ::testing::PrintToString(r.first.warnings);
    EXPECT_TRUE(r.second.warnings.empty()) << ::testing::PrintToString(r.second.warnings);
    // Records read in the order 1, 2, 3 stand in a newest-first list as 3, 2, 1. A writer that
    // went through it from the front would turn the order round in the second file, and the bytes
    // would differ.
    EXPECT_EQ(r.second.bytes, r.first.bytes);
}

// "Global" holds, newer than what a file names, elements of other kinds of the names in the
// lists where the reader looks them up: the reader finds what is of the list's kind, and the
// save of what it read finds the same.
TEST_F(RoundTripTest, ElementsOfOtherKindsInTheListsOfGlobalAreNotWhatAFileNames)
{
    // These three are the elements the file means. They are made before the strangers of the same
    // names, which are therefore the newer ones in each list.
    auto* pulse = new AnimationChannel<Vector2>(global, "pulse", 1);
    auto* jetdef = new KVR_ParticleEmitter_Spray(global, nullptr, "jetdef", nullptr, 0.1f, 0.2f, 0.05f, 30.0f, 2.0f, 1);
    auto* spark = new KVR_SpriteNodeData(global, "spark");
    new Stranger(global, "pulse", KVR_LIST_ANIMATION_CHANNELS);
    // This one also reports the type of an emitter definition, so asking GetType is not enough to
    // tell it from the real "jetdef".
    new Stranger(global, "jetdef", KVR_LIST_NODES, KVR_ELEMENT_EMITTER_DEFINITION);
    new Stranger(global, "spark", KVR_LIST_SPRITE_NODE_DEFINITIONS);
    // As the byte builder's record of "trim" with base 0.5 and mode 1.
    auto level = [](int i) { return 0.5f + static_cast<f32>(i) * 0.125f; };
    // Has to match the file's record value for value, from 0.5 for the first number to 0.5 + 9 *
    // 0.125 = 1.625 for the power. Then the reader can use this element, and the save finds no
    // ambiguity.
    auto* trim = new KVR_LightingMaterial(global, "trim", 1, KVR_Colour(level(0), level(1), level(2)),
                                          KVR_Colour(level(3), level(4), level(5)),
                                          KVR_Colour(level(6), level(7), level(8)), level(9));
    // There is no real "coat" in "Global", so the reader must pass over the stranger and make one.
    // For "trim" the real material exists, and the stranger merely stands before it.
    new Stranger(global, "coat", KVR_LIST_LIGHTING_MATERIALS);
    new Stranger(global, "trim", KVR_LIST_LIGHTING_MATERIALS);
    new Stranger(global, "additive", KVR_LIST_TEXTURE_MATERIALS);
    // No real texture of the name exists either: the reader has to make one although the name
    // seems to be taken.
    new Stranger(global, "hulltex", KVR_LIST_TEXTURES);

    Bytes file;
    file.Header(1.8f).U16(2).LightingMaterial("coat", 0.25f, 1).LightingMaterial("trim", 0.5f, 1);
    // Four nodes follow, each with its type first: the root, the mesh "hull", the emitter "jet"
    // and the sprite "spark_1".
    file.U16(4).Node(0, "root", nullptr);
    file.Node(1, "hull", "root").Str("additive").Str("hulltex").U16(3).U16(3).U16(2);
    for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) file.F32(v);
    for (f32 v : {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f}) file.F32(v);
    // The two groups share the triangle, corners 0, 1 and 2 with each index written twice, and
    // differ in their material.
    file.U16(1).Str("coat").U16(0).U16(0).U16(1).U16(1).U16(2).U16(2);
    file.U16(1).Str("trim").U16(0).U16(0).U16(1).U16(1).U16(2).U16(2);
    file.U8(1).U16(0);
    // The emitter's record names its definition, but the sprite's has no such field: "spark" is
    // found from the node's own name without the "_1".
    file.Node(12, "jet", "root").Str("jetdef").Node(3, "spark_1", "root");
    // The file's one animation record binds the mesh "hull" to the channel "pulse" with a phase of
    // 0.5.
    file.U16(0).U16(1).U8(4).Str("hull").Str("pulse").F32(0.5f);

    KVR_Database* db = ReadBytes(file.b);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(Messages().Problems().empty()) << ::testing::PrintToString(Messages().Problems());
    KVR_Mesh* hull = MeshNamed(db, "hull");
    ASSERT_NE(hull, nullptr);
    EXPECT_EQ(hull->m_texture_material.get(), engine->GetMaterial(KVR_MATERIAL_ADDITIVE));
    ASSERT_NE(hull->m_texture.get(), nullptr);
    // The pointer is already typed as a texture, so it is first taken back to the base class. Cast
    // from there, the check asks the object what it really is, and a stranger would give NULL.
    EXPECT_NE(dynamic_cast<KVR_Texture*>(static_cast<KVR_DatabaseElement*>(hull->m_texture.get())), nullptr);
    const KVR_LightingMaterial* coat = hull->m_groups[0].m_material.get();
    ASSERT_NE(coat, nullptr);
    EXPECT_STREQ(coat->m_name, "coat");
    // The diffuse colour is the fourth to sixth number of the record: 0.25 + 3 * 0.125 = 0.625,
    // then 0.75 and 0.875. So the values come from the file.
    EXPECT_EQ(coat->m_diffuse, KVR_Colour(0.625f, 0.75f, 0.875f));
    // The same element and not an equal one: no second "trim" was made.
    EXPECT_EQ(hull->m_groups[1].m_material.get(), trim);
    EXPECT_EQ(static_cast<KVR_ParticleEmitter*>(NodeNamed(db, "jet"))->m_definition.get(), jetdef);
    EXPECT_EQ(static_cast<KVR_SpriteNode*>(NodeNamed(db, "spark_1"))->m_definition.get(), spark);
    ASSERT_EQ(db->m_list_counts[KVR_LIST_ANIMATION_CHANNELS], 1u);
    auto* copy = static_cast<KVR_AnimationChannel*>(db->m_lists[KVR_LIST_ANIMATION_CHANNELS].front());
    EXPECT_EQ(copy->m_target_object, hull);
    // The copy has the single key of the real "pulse", aimed at the mesh of the file.
    EXPECT_EQ(copy->m_key_count, pulse->m_key_count);

    const RoundTrip r = SaveReadSave(Model{db, db->m_root.get()});
    EXPECT_TRUE(r.first.warnings.empty()) << ::testing::PrintToString(r.first.warnings);
    EXPECT_TRUE(r.first.errors.empty()) << ::testing::PrintToString(r.first.errors);
    // Compared with the bytes built by hand, not just one save with another. An error that writer
    // and reader share, and that would cancel out in a round trip, shows here.
    EXPECT_EQ(r.first.bytes, file.b);
    EXPECT_EQ(r.second.bytes, file.b);
}

}  // namespace
