// Mesh and vertex-lighting group records: reading, writing, the checks a file must pass,
// scaling and derived data.
#include <algorithm>
#include <array>
#include <cmath>

#include "RecordsSupport.h"

using namespace records_test;

namespace {

// One material group as it stands in the file. A null material is encoded as an absent name; on
// reading, such a group gets the default lighting material, except in the logo file once
// "teamlogo" exists.
struct GroupRecord {
    const char* material;
    // Per face: vertex and texture index of corner 0, 1, 2.
    std::vector<std::array<u16, 6>> faces;
};

// A valid mesh record that tests alter one field at a time. Unchanged, it is a 4 by 2 rectangle in
// the plane z = 0, cut into the triangles (0, 1, 2) and (0, 2, 3), one per group, with four
// vertices and three texture coordinates. Edits must keep face and list indices below those counts
// unless a failed read is wanted.
struct MeshRecord {
    const char* material = "default";
    const char* texture = nullptr;  // written only from version 1.7 on
    std::vector<Vector3> positions{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}};
    std::vector<Vector2> uvs{{0, 0}, {1, 0}, {1, 1}};
    // In the last corner of the second group vertex 3 is paired with texture index 1, so a reader
    // that mixed up the two kinds of index would be noticed.
    std::vector<GroupRecord> groups{{"steel", {{0, 0, 1, 1, 2, 2}}}, {nullptr, {{0, 0, 2, 2, 3, 1}}}};
    u8 drawMode = 0;
    std::vector<u16> indices{0, 1, 2, 3};

    // Lays the fields out in the order the reader expects. The version passed here must also be
    // the one given to ReadMesh, because it decides whether the texture string is present.
    Bytes Encode(f32 version) const
    {
        Bytes b;
        b.Str(material);
        // Below 1.7 the string is left out altogether, not written as empty, so a texture set on
        // an older record has no effect on its bytes.
        if (version >= 1.7f) b.Str(texture);
        // The three counts stand together ahead of the arrays, which lets a reader compare them
        // with the remaining length before it allocates. The casts keep the low 16 bits, so a list
        // must not exceed 65535 entries.
        b.U16(static_cast<u16>(positions.size()))
            .U16(static_cast<u16>(uvs.size()))
            .U16(static_cast<u16>(groups.size()));
        for (const Vector3& p : positions) b.F32(p.x).F32(p.y).F32(p.z);
        for (const Vector2& t : uvs) b.F32(t.x).F32(t.y);
        for (const GroupRecord& g : groups) {
            // The face count comes before the material name, so a group's first two bytes are its
            // count. CountsBeyondTheFileFailBeforeAnythingIsAllocated relies on this for its
            // offsets.
            b.U16(static_cast<u16>(g.faces.size())).Str(g.material);
            for (const auto& f : g.faces)
                for (u16 v : f) b.U16(v);
        }
        b.U8(drawMode).U16(static_cast<u16>(indices.size()));
        for (u16 i : indices) b.U16(i);
        return b;
    }
};

class MeshTest : public EngineTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the material is made, since the material goes into the
        // fixture's global database, where mesh groups look up their names.
        EngineTest::SetUp();
        steel =
            new KVR_LightingMaterial(global, "steel", 2, KVR_Colour::Black, KVR_Colour::White, KVR_Colour::White, 4.0f);
    }

    // Reads bytes into a new mesh of db; returns Read's result.
    int ReadMesh(KVR_Mesh*& mesh, const std::vector<u8>& bytes, f32 version = 1.8f, const char* file = "model.vxo")
    {
        // The caller's pointer is set before the read, so a test can still inspect how far a mesh
        // got when the read fails.
        mesh = new KVR_Mesh(db, nullptr, "mesh");
        KVR_BinaryFileStream s;
        // The version selects the record layout, and the file name matters too: a name containing
        // "qellogo" changes the materials given to the groups.
        OpenBytes(s, bytes, version, file);
        const int r = mesh->Read(s);
        s.Close();
        return r;
    }

    // A mesh filled by hand: a strip of triangles (0, 1, 2), (0, 2, 3), ... in one group.
    KVR_Mesh* MakeMesh(KVR_Node* parent, const char* name, int faces)
    {
        KVR_Mesh* m = new KVR_Mesh(db, parent, name);
        // A strip of n triangles sharing vertex 0 needs n + 2 vertices: 3 faces use vertices 0 to
        // 4. The vertices lie on the unit circle 0.1 radians apart, so no three are in line and
        // the faces have an area, as long as the strip stays short of a full turn.
        m->Allocate(1, faces + 2, 1);
        for (int i = 0; i < faces + 2; ++i)
            m->m_positions[i] =
                Vector3(std::cos(0.1f * static_cast<f32>(i)), std::sin(0.1f * static_cast<f32>(i)), 0.0f);
        m->m_groups[0].AllocateFaces(static_cast<u32>(faces));
        // One texture coordinate was allocated, so the three corners must use texture index 0.
        // Corner 1 is set through the face that SetFace returns, corners 0 and 2 in the loop
        // below.
        for (int i = 0; i < faces; ++i)
            m->m_groups[0].SetFace(static_cast<u32>(i), 0, static_cast<u16>(i + 1), static_cast<u16>(i + 2))->uv[1] = 0;
        for (int i = 0; i < faces; ++i) m->m_groups[0].m_faces[i].uv[0] = m->m_groups[0].m_faces[i].uv[2] = 0;
        // Update derives its data from the positions and faces, so it has to follow both. EXPECT
        // is used because a fatal ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        return m;
    }

    KVR_LightingMaterial* steel = nullptr;
};

TEST_F(MeshTest, ReadsEveryFieldAndWritesTheSameBytes)
{
    MeshRecord rec;
    rec.texture = "hull";
    const std::vector<u8> bytes = rec.Encode(1.8f).b;
    KVR_Mesh* m = nullptr;
    ASSERT_EQ(ReadMesh(m, bytes), 0);
    EXPECT_TRUE(Messages().errors.empty());

    // The name "default" resolves to the engine's own material. The texture was not made
    // beforehand: reading the record creates "hull" in the global database.
    EXPECT_EQ(m->m_texture_material, engine->GetMaterial(KVR_MATERIAL_DEFAULT));
    ASSERT_NE(m->m_texture, nullptr);
    EXPECT_STREQ(m->m_texture->m_name, "hull");
    EXPECT_EQ(m->m_texture->m_database, global);
    ASSERT_EQ(m->m_vertex_count, 4u);
    ASSERT_EQ(m->m_uv_count, 3u);
    ASSERT_EQ(m->m_group_count, 2);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(m->m_positions[i], rec.positions[i]);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(m->m_uvs[i], rec.uvs[i]);
    EXPECT_EQ(m->m_groups[0].m_material, steel);
    EXPECT_EQ(m->m_groups[1].m_material, DefaultLighting());
    EXPECT_EQ(m->m_groups[1].m_faces[0].vertex[2], 3);
    EXPECT_EQ(m->m_groups[1].m_faces[0].uv[2], 1);
    EXPECT_EQ(m->m_draw_mode, 0u);
    ASSERT_EQ(m->m_index_count, 4);
    EXPECT_EQ(m->m_indices[3], 3);

    // Update (7) ran: face numbering, bounds and normals.
    EXPECT_EQ(m->m_face_count, 2u);
    EXPECT_EQ(m->m_groups[0].m_first_face, 0u);
    EXPECT_EQ(m->m_groups[1].m_first_face, 1u);
    EXPECT_EQ(m->m_box_min, Vector3(0, 0, 0));
    EXPECT_EQ(m->m_box_max, Vector3(4, 2, 0));
    // The sphere is centred on the box, ((0 + 4) / 2, (0 + 2) / 2, 0), and reaches its corners:
    // the square root of 2 * 2 + 1 * 1.
    EXPECT_EQ(m->m_sphere_centre, Vector3(2, 1, 0));
    EXPECT_FLOAT_EQ(m->m_sphere_radius, std::sqrt(5.0f));
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_NEAR(m->m_normals[i].z, 1.0f, 1e-6f) << i;
        EXPECT_NEAR(m->m_normals[i].x, 0.0f, 1e-6f) << i;
    }
    // The centre is the mean of the corners (0, 0), (4, 0) and (4, 2): x is 8 / 3 and y is 2 / 3.
    EXPECT_NEAR(m->m_groups[0].m_faces[0].centre.x, 8.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(m->m_groups[0].m_faces[0].centre.y, 2.0f / 3.0f, 1e-5f);

    // Writing gives back the 1.8 layout, with the texture string present and the second group
    // still unnamed, although its material now points to the default one.
    EXPECT_EQ(Written([&](KVR_Stream& s) { m->Write(s); }), bytes);
}

TEST_F(MeshTest, TextureCoordinatesAreClampedIntoTheUnitSquare)
{
    MeshRecord rec;
    // The rows cover values below 0, above 1, infinite and not a number. NaN fails every ordered
    // comparison, so a clamp has to treat it in a definite way; here it must become 0, while
    // positive infinity becomes 1 and negative infinity 0.
    rec.uvs = {{-0.5f, 1.5f}, {0.25f, 2.0f}, {7.0f, -3.0f}, {std::nanf(""), INFINITY}, {-INFINITY, 0.5f}};
    KVR_Mesh* m = nullptr;
    ASSERT_EQ(ReadMesh(m, rec.Encode(1.8f).b), 0);
    EXPECT_EQ(m->m_uvs[0], Vector2(0.0f, 1.0f));
    EXPECT_EQ(m->m_uvs[1], Vector2(0.25f, 1.0f));
    EXPECT_EQ(m->m_uvs[2], Vector2(1.0f, 0.0f));
    EXPECT_EQ(m->m_uvs[3], Vector2(0.0f, 1.0f));
    EXPECT_EQ(m->m_uvs[4], Vector2(0.0f, 0.5f));
}

TEST_F(MeshTest, MaterialAndTextureFollowTheFileVersion)
{
    // "old" exists in the mesh's own database and not in the global one, so versions 1.6 and 1.7
    // give different results for the same name.
    new KVR_TextureMaterial(db, "old", KVR_FILL_SOLID, 0.0f, 2, 1, 2, 1, 0, 0);
    KVR_Texture* glass = KVR_Texture::FindOrCreate(nullptr, "glass", 0);
    ASSERT_NE(glass, nullptr);
    // The flag is set before any mesh is read. Records naming "glass" then find this existing
    // texture, and its alpha is what turns "default" into "alphathreshold".
    glass->m_flags |= KVR_TEXTURE_ALPHA;
    KVR_TextureMaterial* old = static_cast<KVR_TextureMaterial*>(db->FindElement("old", KVR_LIST_TEXTURE_MATERIALS));

    // A null expectedMaterial means that the name is not found where that version looks for it.
    // The read still succeeds, and below 1.7 the name still yields a texture: "additive" at 1.5
    // gives no material but a texture called "additive".
    struct Case {
        f32 version;
        const char* material;
        const char* texture;
        KVR_TextureMaterial* expectedMaterial;
        const char* expectedTexture;
    };
    const Case cases[] = {
        // Below 1.7 the material comes from the file's own database and names the texture.
        {1.6f, "old", nullptr, old, "old"},
        {1.5f, "additive", nullptr, nullptr, "additive"},
        {1.4f, nullptr, nullptr, engine->GetMaterial(KVR_MATERIAL_DEFAULT), nullptr},
        // From 1.7 on from "Global", with a texture string of its own.
        {1.7f, "additive", "hull", engine->GetMaterial(KVR_MATERIAL_ADDITIVE), "hull"},
        {1.7f, "old", nullptr, nullptr, nullptr},
        {1.8f, nullptr, nullptr, engine->GetMaterial(KVR_MATERIAL_DEFAULT), nullptr},
        // "default" in any case with a texture that has alpha becomes "alphathreshold".
        {1.7f, "DeFault", "glass", engine->GetMaterial(KVR_MATERIAL_ALPHATHRESHOLD), "glass"},
        {1.8f, "default", "hull", engine->GetMaterial(KVR_MATERIAL_DEFAULT), "hull"},
        {1.8f, "additive", "glass", engine->GetMaterial(KVR_MATERIAL_ADDITIVE), "glass"},
        {1.6f, "default", nullptr, nullptr, "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << (c.material ? c.material : "(none)"));
        MeshRecord rec;
        rec.material = c.material;
        rec.texture = c.texture;
        KVR_Mesh* m = nullptr;
        ASSERT_EQ(ReadMesh(m, rec.Encode(c.version).b, c.version), 0);
        EXPECT_EQ(m->m_texture_material, c.expectedMaterial);
        if (c.expectedTexture) {
            ASSERT_NE(m->m_texture, nullptr);
            EXPECT_STREQ(m->m_texture->m_name, c.expectedTexture);
        } else {
            EXPECT_EQ(m->m_texture, nullptr);
        }
        EXPECT_EQ(m->m_vertex_count, 4u);  // the rest of the record was read in step
    }
}

TEST_F(MeshTest, IndicesOutOfRangeFailTheRead)
{
    struct Case {
        const char* what;
        // The edits are lambdas without captures, which convert to a plain function pointer; each
        // gets a fresh record, so no case sees the changes of another.
        void (*edit)(MeshRecord&);
        bool ok;
        // Whether an error message is expected along with the result. A bad index in a face
        // reports one, whereas a bad entry in the index list fails the read silently.
        bool assertion;
    };
    const Case cases[] = {
        {"highest valid indices", [](MeshRecord& s) { s.groups[0].faces[0] = {3, 2, 3, 2, 3, 2}; }, true, false},
        {"vertex index equal to the vertex count", [](MeshRecord& s) { s.groups[0].faces[0][2] = 4; }, false, true},
        {"vertex index 65535", [](MeshRecord& s) { s.groups[1].faces[0][4] = 0xFFFF; }, false, true},
        {"texture index equal to the texture count", [](MeshRecord& s) { s.groups[1].faces[0][5] = 3; }, false, true},
        {"index list entry equal to the vertex count", [](MeshRecord& s) { s.indices[2] = 4; }, false, false},
        {"index list entry at the last vertex",
         [](MeshRecord& s) {
             // The index list may repeat a vertex and need not hold a multiple of three entries.
             s.indices = {3, 3};
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Messages pile up over the loop, so without this an error from one case would count for
        // the next.
        Messages().Clear();
        MeshRecord rec;
        c.edit(rec);
        KVR_Mesh* m = nullptr;
        EXPECT_EQ(ReadMesh(m, rec.Encode(1.8f).b), c.ok ? 0 : 1);
        EXPECT_EQ(!Messages().errors.empty(), c.assertion);
    }
}

TEST_F(MeshTest, CountsBeyondTheFileFailBeforeAnythingIsAllocated)
{
    const MeshRecord rec;
    // Offsets into the encoded record (version 1.8, material "default", no texture).
    const size_t counts = 2 + 7 + 2;
    const size_t groups = counts + 6 + 4 * 12 + 3 * 8;
    const size_t indexCount = groups + (2 + 2 + 5 + 12) + (2 + 2 + 12) + 1;

    struct Case {
        const char* what;
        size_t offset;
        u16 value;
    };
    // A count of zero is refused for vertices and texture coordinates. The large values claim far
    // more than the 137 bytes of the record: 60000 vertices would need 720000 bytes and 5000 faces
    // 60000.
    const Case cases[] = {
        {"no vertices", counts, 0},         {"no texture coordinates", counts + 2, 0},
        {"vertex count", counts, 60000},    {"texture-coordinate count", counts + 2, 60000},
        {"group count", counts + 4, 60000}, {"face count", groups, 5000},
        {"index count", indexCount, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes = rec.Encode(1.8f).b;
        // The low byte goes first, as in the file: 60000 is 0xEA60 and is stored as 0x60, 0xEA.
        bytes[c.offset] = static_cast<u8>(c.value);
        bytes[c.offset + 1] = static_cast<u8>(c.value >> 8);
        KVR_Mesh* m = nullptr;
        EXPECT_EQ(ReadMesh(m, bytes), 1);
        // The header counts are checked as a set, so a bad group count must also leave the
        // positions unallocated.
        if (c.offset == counts || c.offset == counts + 2 || c.offset == counts + 4) {
            EXPECT_EQ(m->m_positions, nullptr);
            EXPECT_EQ(m->m_groups, nullptr);
        }
        if (c.offset == groups) {
            // The header was sound in this case, so the groups exist; the failure must come before
            // the faces of the first group are allocated. The fatal check guards the access that
            // follows.
            ASSERT_NE(m->m_groups, nullptr);
            EXPECT_EQ(m->m_groups[0].m_faces, nullptr);
        }
        if (c.offset == indexCount) {
            EXPECT_EQ(m->m_indices, nullptr);
        }
    }
}

TEST_F(MeshTest, EveryTruncationFails)
{
    MeshRecord rec;
    rec.texture = "hull";
    const std::vector<u8> bytes = rec.Encode(1.8f).b;
    // The prefixes run from the empty file to the record short of its last byte, so the cut falls
    // inside fields as well as between them. The full length is left out because it reads
    // successfully.
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        KVR_Mesh* m = nullptr;
        EXPECT_EQ(ReadMesh(m, std::vector<u8>(bytes.begin(), bytes.begin() + static_cast<long>(n))), 1);
    }
}

TEST_F(MeshTest, TheLogoFileShowsEveryGroupInTheTeamMaterial)
{
    auto groupMaterial = [&](const char* file, const char* named) -> KVR_LightingMaterial* {
        MeshRecord rec;
        rec.groups = {{named, {{0, 0, 1, 1, 2, 2}}}};
        KVR_Mesh* m = nullptr;
        EXPECT_EQ(ReadMesh(m, rec.Encode(1.8f).b, 1.8f, file), 0);
        // The failed EXPECT above does not leave the lambda, so a mesh without groups has to be
        // handled here.
        return m->m_groups ? m->m_groups[0].m_material.get() : nullptr;
    };
    // Without "teamlogo" in "Global" the logo file gets the default material.
    EXPECT_EQ(groupMaterial("VXO/qellogo.vxo", "steel"), DefaultLighting());

    // Made after the check above, which needs "teamlogo" to be missing. From here on a logo file
    // overrides even a group name that exists. The part "qellogo" may stand anywhere in the file
    // name, with or without path and extension, while material names are found in any case:
    // "STEEL" gives steel.
    KVR_LightingMaterial* logo = new KVR_LightingMaterial(global, "teamlogo");
    struct Case {
        const char* file;
        const char* named;
        KVR_LightingMaterial* expected;
    };
    const Case cases[] = {
        {"VXO/qellogo.vxo", "steel", logo},
        {"qellogo", nullptr, logo},
        {"VXO/xqellogox.vxo", "unknown", logo},
        {"VXO/QELLOGO.VXO", "steel", steel},  // the name test is case-sensitive
        {"VXO/qello.vxo", "steel", steel},
        {"VXO/ship.vxo", "STEEL", steel},
        {"VXO/ship.vxo", "unknown", DefaultLighting()},
        {"VXO/ship.vxo", nullptr, DefaultLighting()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << (c.named ? c.named : "(none)"));
        EXPECT_EQ(groupMaterial(c.file, c.named), c.expected);
    }
}

TEST_F(MeshTest, GroupWithTheDefaultMaterialIsWrittenWithoutName)
{
    KVR_Mesh* m = MakeMesh(nullptr, "strip", 2);
    const std::vector<u8> bytes = Written([&](KVR_Stream& s) { m->m_groups[0].Write(s, *m); });
    // Two faces, no name, then a vertex index and a texture index per corner. The strip gives the
    // vertices (0, 1, 2) and (0, 2, 3) with texture index 0 throughout.
    Bytes expected;
    expected.U16(2).Str(nullptr);
    expected.U16(0).U16(0).U16(1).U16(0).U16(2).U16(0);
    expected.U16(0).U16(0).U16(2).U16(0).U16(3).U16(0);
    EXPECT_EQ(bytes, expected.b);

    m->m_groups[0].m_material = steel;
    const std::vector<u8> named = Written([&](KVR_Stream& s) { m->m_groups[0].Write(s, *m); });
    // The name starts after two bytes of face count and two of length, so its five letters are
    // bytes 4 to 8. The fatal check keeps the iterators below within the data.
    ASSERT_GE(named.size(), 9u);
    EXPECT_EQ(std::string(named.begin() + 4, named.begin() + 9), "steel");
}

TEST_F(MeshTest, CountsTooLargeForTheirFieldsAreRefusedWhenWriting)
{
    KVR_Mesh* m = new KVR_Mesh(db, nullptr, "huge");
    // Allocate refuses such a mesh; one made by hand must still not be written.
    ASSERT_EQ(m->Allocate(0, 1, 1), 0);
    delete[] m->m_positions;
    // 70000 does not fit a 16-bit count and would wrap to 4464, giving a record that disagrees
    // with its own data. The array comes from new[] to match the delete[] used for the one it
    // replaces.
    m->m_positions = new Vector3[70000]();
    m->m_vertex_count = 70000;
    bool failed = false;
    const std::vector<u8> bytes = Written([&](KVR_Stream& s) { m->Write(s); }, &failed);
    EXPECT_TRUE(failed);
    // Nothing beyond the names and the counts that fit: no 840000 bytes of positions.
    EXPECT_LT(bytes.size(), 32u);

    KVR_Mesh* small = MakeMesh(nullptr, "small", 1);
    // Preset to true, so the check proves that a good write clears the flag and does not merely
    // leave it alone.
    failed = true;
    Written([&](KVR_Stream& s) { small->Write(s); }, &failed);
    EXPECT_FALSE(failed);
}

TEST_F(MeshTest, ScalingStartsFromTheUnscaledPositions)
{
    MeshRecord rec;
    KVR_Mesh* m = nullptr;
    ASSERT_EQ(ReadMesh(m, rec.Encode(1.8f).b), 0);
    m->Scale(2.0f, 2.0f, 2.0f);
    // The second call replaces the first. Were the factors multiplied, the corner (4, 2, 0) would
    // end at (16, 12, 0) instead of (8, 6, 0). Box and sphere must follow the new positions
    // without a separate Update.
    m->Scale(2.0f, 3.0f, 1.0f);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(m->m_positions[i], Vector3(rec.positions[i].x * 2, rec.positions[i].y * 3, rec.positions[i].z));
    EXPECT_EQ(m->m_box_max, Vector3(8, 6, 0));
    EXPECT_EQ(m->m_sphere_centre, Vector3(4, 3, 0));

    // The scaled positions are what is written.
    const std::vector<u8> bytes = Written([&](KVR_Stream& s) { m->Write(s); });
    // The bytes equal those of a plain record with the scaled positions, so the scale factors
    // themselves are not kept in the file.
    MeshRecord scaled = rec;
    for (Vector3& p : scaled.positions) p = Vector3(p.x * 2, p.y * 3, p.z);
    EXPECT_EQ(bytes, scaled.Encode(1.8f).b);
}

TEST_F(MeshTest, FaceCountsSkipHiddenMeshesAndStopBelowNoDescent)
{
    KVR_Mesh* parent = MakeMesh(nullptr, "parent", 3);
    KVR_Mesh* child = MakeMesh(parent, "child", 5);
    MakeMesh(child, "grandchild", 7);
    // 3 + 5 + 7 faces. The flags set below add up from step to step: hiding the parent drops its
    // own 3 but not its descendants, stopping descent at the child drops the grandchild's 7 but
    // keeps the child's 5, and hiding the child as well leaves nothing.
    EXPECT_EQ(parent->CountFaces(0), 15);
    parent->m_flags |= KVR_NODE_HIDDEN;
    EXPECT_EQ(parent->CountFaces(0), 12);
    child->m_flags |= KVR_NODE_NO_DESCENT;
    EXPECT_EQ(parent->CountFaces(0), 5);
    child->m_flags |= KVR_NODE_HIDDEN;
    EXPECT_EQ(parent->CountFaces(0), 0);
}

TEST_F(MeshTest, FacesAreNumberedAcrossGroups)
{
    MeshRecord rec;
    KVR_Mesh* m = nullptr;
    ASSERT_EQ(ReadMesh(m, rec.Encode(1.8f).b), 0);
    KVR_VertexLighting_Group* g = nullptr;
    EXPECT_EQ(m->GetFace(0, g), &m->m_groups[0].m_faces[0]);
    EXPECT_EQ(g, &m->m_groups[0]);
    // Face numbers run on from group to group: the first group has one face, so number 1 is the
    // first face of the second.
    EXPECT_EQ(m->GetFace(1, g), &m->m_groups[1].m_faces[0]);
    EXPECT_EQ(g, &m->m_groups[1]);
    EXPECT_EQ(m->GetFace(2, g), nullptr);
    // The group still pointed to the second group from the call before, so a number past the end
    // must reset it as well as return null.
    EXPECT_EQ(g, nullptr);
}

TEST_F(MeshTest, DegenerateFaceGetsTheInvalidCentre)
{
    MeshRecord rec;
    rec.positions = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    rec.groups = {{nullptr, {{0, 0, 1, 1, 2, 2}}}};
    // The default list names vertex 3, which this mesh of three vertices does not have, so leaving
    // it in would fail the read. An empty list is valid and allocates nothing.
    rec.indices = {};
    KVR_Mesh* m = nullptr;
    ASSERT_EQ(ReadMesh(m, rec.Encode(1.8f).b), 0);
    EXPECT_TRUE(IsInvalidFloat(m->m_groups[0].m_faces[0].centre.x));
    EXPECT_EQ(m->m_index_count, 0);
    EXPECT_EQ(m->m_indices, nullptr);
}

TEST_F(MeshTest, FacesOfNoAreaFromAFileAreReportedOnceAsItsOwn)
{
    struct Case {
        const char* what;
        std::vector<Vector3> positions;
        // A scale can take away the area of a sound face: with y scaled by 0, the corners (4, 0,
        // 0) and (4, 2, 0) both land on (8, 0, 0).
        Vector3 scale;  // applied after reading, as a load scale is; (1, 1, 1): none
        const char* warning;
    };
    const Case cases[] = {
        {"proper", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}}, {1, 1, 1}, nullptr},
        {"corners on one line",
         {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
         {1, 1, 1},
         "Mesh 'mesh': 1 faces have no area and so no centre to sort them by (face 0: vertices 0, 1, 2)"},
        {"flattened by its scale",
         {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}},
         {2, 0, 2},
         "Mesh 'mesh': 1 faces have no area and so no centre to sort them by (face 0: vertices 0, 1, 2)"},
        {"on one line, scaled",
         {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
         {3, 3, 3},
         "Mesh 'mesh': 1 faces have no area and so no centre to sort them by (face 0: vertices 0, 1, 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Messages().Clear();
        MeshRecord rec;
        rec.positions = c.positions;
        rec.groups = {{nullptr, {{0, 0, 1, 1, 2, 2}}}};
        rec.indices = {};
        KVR_Mesh* m = nullptr;
        ASSERT_EQ(ReadMesh(m, rec.Encode(1.8f).b), 0);
        // Unscaled cases skip the call, so their warning has to come from the read alone. A face
        // already flat when read must not be reported a second time by the scaling.
        if (c.scale.x != 1.0f || c.scale.y != 1.0f || c.scale.z != 1.0f) m->Scale(c.scale.x, c.scale.y, c.scale.z);
        // Updated again with nothing changed, it is not said again.
        ASSERT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        if (!c.warning) {
            EXPECT_TRUE(Messages().warnings.empty()) << ::testing::PrintToString(Messages().warnings);
            continue;
        }
        ASSERT_EQ(Messages().warnings.size(), 1u) << ::testing::PrintToString(Messages().warnings);
        EXPECT_EQ(Messages().warnings[0], c.warning);
    }
}

// Slivers of the tool's own content at load scales, as the scaled positions come out: the
// two medians whose meeting point was the centre are parallel in single precision, or meet
// far outside the face.
struct Sliver {
    const char* what;
    Vector3 p[3];
};
const Sliver kSlivers[] = {
    {"background sky at 0.2, medians parallel",
     {{648.846863f, 3923.14111f, 433.545624f},
      {-0.000123634483f, 4000.0f, -0.000123634483f},
      {-0.00014537877f, 4000.0f, -9.71389891e-05f}}},
    {"background sky at 1.6, medians parallel",
     {{5190.7749f, 31385.1289f, 3468.36499f},
      {-0.000989075867f, 32000.0f, -0.000989075867f},
      {-0.00116303016f, 32000.0f, -0.000777111913f}}},
    {"explosion at 1.85, medians parallel",
     {{-4.33245646e-07f, -25.8999996f, 1.04594687e-06f},
      {5.65935898f, -24.6323643f, -5.65935516f},
      {-8.00533485e-07f, -25.8999996f, 8.00532973e-07f}}},
    {"ship's cockpit at 2.15, medians parallel",
     {{0.797979355f, 9.98046017f, 22.9721203f},
      {-1.34769053e-07f, 10.1050005f, 25.8000011f},
      {-1.94746946e-07f, 10.1050005f, 25.8000011f}}},
    {"ship's cockpit at 2.15, medians meeting outside",
     {{0.797979474f, 9.98046017f, 28.627882f},
      {-1.34769067e-07f, 10.1050005f, 25.8000011f},
      {-4.8098542e-08f, 10.1050005f, 25.8000011f}}},
    {"background sky at 1.0, medians meeting outside",
     {{3604.79956f, 19615.7051f, 1493.15698f},
      {-0.000726893835f, 20000.0f, -0.000485694938f},
      {-0.000807681121f, 20000.0f, -0.000334552518f}}},
};

TEST_F(MeshTest, EveryFaceWithAPlaneGetsItsCentroid)
{
    for (const Sliver& c : kSlivers) {
        SCOPED_TRACE(c.what);
        MeshRecord rec;
        rec.positions = {c.p[0], c.p[1], c.p[2]};
        rec.groups = {{nullptr, {{0, 0, 1, 1, 2, 2}}}};
        rec.indices = {};
        KVR_Mesh* m = nullptr;
        ASSERT_EQ(ReadMesh(m, rec.Encode(1.8f).b), 0);
        const KVR_Face& f = m->m_groups[0].m_faces[0];
        // Coefficients that are all zero would mean a face without a plane, which gets the invalid
        // centre instead. This makes sure that the sliver still belongs to the case tested here.
        ASSERT_TRUE(f.plane.a != 0.0f || f.plane.b != 0.0f || f.plane.c != 0.0f);
        const Vector3 centre = f.centre;
        EXPECT_TRUE(std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(centre.z));
        // Within rounding of the corners' mean, which lies inside the face.
        const f32 longest =
            std::max({(c.p[1] - c.p[0]).Length(), (c.p[2] - c.p[1]).Length(), (c.p[0] - c.p[2]).Length()});
        const f32 at[3] = {centre.x, centre.y, centre.z};
        for (int k = 0; k < 3; ++k) {
            const auto of = [k](const Vector3& v) { return k == 0 ? v.x : k == 1 ? v.y : v.z; };
            // The cast makes the whole sum double precision, so the reference value is free of the
            // rounding being measured.
            const double mean = (static_cast<double>(of(c.p[0])) + of(c.p[1]) + of(c.p[2])) / 3.0;
            // The tolerance grows with the longest side: for a side of 784 it is about 0.0008. A
            // fixed one would be too strict for the sky or too loose for the cockpit.
            EXPECT_NEAR(at[k], mean, 1e-6 * longest) << k;
        }
    }
    EXPECT_TRUE(Messages().errors.empty());
}

}  // namespace
