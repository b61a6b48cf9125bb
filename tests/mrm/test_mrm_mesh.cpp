// Multi-resolution meshes: the description handed to the component, building without or
// with a failing component, applying and undoing records, levels, group face lists,
// detail picking, drawing, the edits a built mesh refuses, and meshes read from object
// files with the switch on.
#include <climits>
#include <cstring>
#include <functional>
#include <optional>

#include "MRMSupport.h"

using namespace mrm_test;

namespace {

// Everything ApplyCollapse may change.
struct Snapshot {
    // Three vertex indices for each face, up to the capacity given.
    std::vector<u32> faces;
    // Each face record is taken as eight u32 words starting at its group; the 8 in the constructor
    // must follow the size of KVR_MRMFaceRecord.
    std::vector<u32> records;
    u32 face_count, vertex_count, uv_count, level;

    // The capacity is passed in because at a low level face_count is smaller than the arrays, and
    // words past it must be compared too: at level 0 of a strip of five, face_count is 1 but five
    // faces are copied. The vertex count is read from normal_count, the count that a record's
    // vertex_delta moves.
    Snapshot(const KVR_MRMMesh& s, u32 faceCapacity)
        : faces(s.faces, s.faces + 3 * faceCapacity),
          records(&s.face_records[0].group, &s.face_records[0].group + 8 * faceCapacity),
          face_count(s.face_count),
          vertex_count(s.normal_count),
          uv_count(s.uv_count),
          level(s.level)
    {
    }
    bool operator==(const Snapshot&) const = default;
};

// Gives each face as six numbers, its vertices and then its texture coordinates. It stops at the
// group's current face count, so faces left in the array from a finer level do not appear.
std::vector<std::vector<u16>> GroupFaces(const KVR_Mesh& m, int g)
{
    std::vector<std::vector<u16>> out;
    const KVR_VertexLighting_Group& group = m.m_groups[g];
    for (u32 i = 0; i < group.m_face_count; ++i) {
        const KVR_Face& f = group.m_faces[i];
        out.push_back({f.vertex[0], f.vertex[1], f.vertex[2], f.uv[0], f.uv[1], f.uv[2]});
    }
    return out;
}

// The row GroupFaces gives for strip face i, whose texture coordinate indices equal its vertex
// indices: Strip(3) is {3, 4, 5, 3, 4, 5}.
std::vector<u16> Strip(u16 i) { return {i, u16(i + 1), u16(i + 2), u16(i), u16(i + 1), u16(i + 2)}; }

// What a build holds of the mesh: the component's arrays, the groups and their face arrays.
struct Held {
    // Addresses are kept, not contents, so an array replaced by an equal copy still counts as a
    // change.
    Vector3 *positions, *normals;
    Vector2* uvs;
    u32 vertex_count, uv_count, face_count;
    KVR_VertexLighting_Group* groups;
    i32 group_count;
    // Address and face count of each group's array, in group order.
    std::vector<KVR_Face*> faces;
    std::vector<u32> face_counts;

    explicit Held(const KVR_Mesh& m)
        : positions(m.m_positions),
          normals(m.m_normals),
          uvs(m.m_uvs),
          vertex_count(m.m_vertex_count),
          uv_count(m.m_uv_count),
          face_count(m.m_face_count),
          groups(m.m_groups),
          group_count(m.m_group_count)
    {
        for (i32 g = 0; g < m.m_group_count; ++g) {
            faces.push_back(m.m_groups[g].m_faces);
            face_counts.push_back(m.m_groups[g].m_face_count);
        }
    }
    bool operator==(const Held&) const = default;
};

}  // namespace

TEST_F(MRMTest, TheDescriptionAndOptionsHoldTheMeshAsRead)
{
    // The colour channels differ, so a swapped colour or channel would show in the checks below:
    // ambient blue 0.3, diffuse red 1, specular green 0.5.
    KVR_LightingMaterial* red =
        Material("red", 1, KVR_Colour(0.1f, 0.2f, 0.3f), KVR_Colour(1, 0, 0), KVR_Colour(0.4f, 0.5f, 0.6f), 7.0f);
    auto* m = new KVR_Mesh_MRM(db, nullptr, "strip");
    ASSERT_EQ(m->Allocate(2, 5, 5), 0);
    const std::vector<Vector3> p = StripPositions(3);
    for (int i = 0; i < 5; ++i) {
        m->m_positions[i] = p[i];
        m->m_uvs[i] = Vector2(0.1f * i, 0.25f);
    }
    m->m_groups[0].AllocateFaces(2, red);
    m->m_groups[0].SetFace(0, 0, 1, 2);
    m->m_groups[0].SetFace(1, 1, 2, 3);
    m->m_groups[1].AllocateFaces(1);
    // This corner uses texture coordinate 4 with vertex 2, so a description that copied the vertex
    // index into uv would be caught.
    m->m_groups[1].SetFace(0, 2, 3, 4)->uv[0] = 4;
    const u32 list[3] = {4, 0, 2};
    // The list goes to the component through the options; with it the flags are 144, while the
    // strip without a list at the end of this test gives 128.
    m->SetVertexIndexList(list, 3);
    ASSERT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);

    ASSERT_EQ(component.builds, 1);
    const KVR_MRMMesh& d = component.description;
    EXPECT_STREQ(d.name, "strip");
    EXPECT_EQ(d.vertex_count, 5u);
    EXPECT_EQ(d.face_count, 3u);
    EXPECT_EQ(d.group_count, 2u);
    EXPECT_EQ(d.uv_count, 5u);
    EXPECT_EQ(d.normal_count, 5u);
    EXPECT_EQ(d.flags, 0x101u);
    // The faces of all groups follow one another in group order, so face 2 is the only face of
    // group 1.
    EXPECT_EQ(component.faces, (std::vector<u32>{0, 1, 2, 1, 2, 3, 2, 3, 4}));
    // The group index appears twice in a record, and both places must agree.
    const KVR_MRMFaceRecord& last = component.face_records[2];
    EXPECT_EQ(last.group, 1u);
    EXPECT_EQ(last.group_again, 1u);
    EXPECT_EQ(last.uv[0], 4u);
    EXPECT_EQ(last.vertex[0], 2u);
    EXPECT_EQ(component.face_records[1].group, 0u);
    EXPECT_EQ(component.positions[3].x, 3.0f);
    // The same float expression that filled the array, so the comparison can be exact.
    EXPECT_EQ(component.uvs[2].x, 0.1f * 2);

    const KVR_MRMMaterial& mat = component.materials[0];
    EXPECT_STREQ(mat.name, "red");
    EXPECT_EQ(mat.ambient[2], 0.3f);
    EXPECT_EQ(mat.diffuse[0], 1.0f);
    EXPECT_EQ(mat.specular[1], 0.5f);
    EXPECT_EQ(mat.power, 7.0f);
    EXPECT_EQ(mat.one, 1u);
    EXPECT_STREQ(mat.texture, "");
    // Group 1 was given no material, yet it still has an entry in the list.
    EXPECT_EQ(component.materials[1].one, 1u);

    EXPECT_EQ(component.options.size, sizeof(KVR_MRMOptions));
    EXPECT_EQ(component.options.flags, 144u);
    EXPECT_EQ(component.indices, (std::vector<u32>{4, 0, 2}));

    // Built: the component's arrays are in use, at the full level, and a second update
    // does not build again.
    ASSERT_NE(m->m_mrm, nullptr);
    EXPECT_EQ(m->m_positions, m->m_mrm->state->positions);
    EXPECT_EQ(m->m_mrm->table->vertex_count, 5u);
    EXPECT_EQ(m->m_mrm->table->uv_count, 5u);
    // Three faces make two records, and a new build shows the last level, which is the whole mesh.
    EXPECT_EQ(m->m_mrm->state->level, 2u);
    EXPECT_EQ(m->m_face_count, 3u);
    EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
    EXPECT_EQ(component.builds, 1);

    // The mesh gives its result back to the component when deleted, exactly once.
    delete m;
    EXPECT_EQ(component.releases, 1);

    KVR_Mesh_MRM* plain = MakeStrip({2});
    EXPECT_EQ(component.options.flags, 128u);
    EXPECT_EQ(component.options.index_count, 0u);
    EXPECT_NE(plain->m_mrm, nullptr);
}

// Three ways to end up without a result: no component, a failure code, and a success code with no
// result. Each must make Update return 1 and leave the mesh usable.
TEST_F(MRMTest, WithoutAWorkingComponentTheMeshKeepsItsOwnArrays)
{
    struct Case {
        const char* what;
        bool installed;
        u32 code;
        bool give_result;
        int builds;
    } cases[] = {
        {"no component", false, KVR_MRM_OK, true, 0},
        {"E_FAIL", true, KVR_MRM_E_FAIL, true, 1},
        {"success without a result", true, KVR_MRM_OK, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->m_mrm_component = c.installed ? &component : nullptr;
        component.code = c.code;
        component.give_result = c.give_result;
        // The component is shared by the cases, so its counters start again for each.
        component.builds = component.releases = 0;
        int result = 0;
        KVR_Mesh_MRM* m = MakeStrip({2, 1}, &result);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(m->m_mrm, nullptr);
        EXPECT_EQ(component.builds, c.builds);
        // The mesh is whole as filled: faces, positions and derived data.
        EXPECT_EQ(m->m_face_count, 3u);
        EXPECT_EQ(m->m_positions[4].x, 4.0f);
        // The bounding sphere is worked out even though the build failed.
        EXPECT_GT(m->m_sphere_radius, 0.0f);
        // Without a build there are no levels, so this must leave both faces of group 0 in place.
        m->ShowLevel(0);
        EXPECT_EQ(m->m_groups[0].m_face_count, 2u);
        // Each update tries again, and fails the same way.
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 1);
        EXPECT_EQ(component.builds, 2 * c.builds);
        // Its own arrays are freed with it (the sanitizer build sees a leak).
        delete m;
        // The component never handed out a result, so there is nothing to give back.
        EXPECT_EQ(component.releases, 0);
    }
}

TEST_F(MRMTest, ApplyingEveryRecordAndUndoingItRestoresEveryWordAndCount)
{
    KVR_Mesh_MRM* m = MakeStrip({3, 2});
    ASSERT_NE(m->m_mrm, nullptr);
    KVR_MRMMesh& s = *m->m_mrm->state;
    KVR_MRMRecordTable& t = *m->m_mrm->table;
    ASSERT_EQ(t.record_count, 4u);
    m->ShowLevel(0);
    // Taken at level 0 but over all five faces, since undoing must also restore the words of faces
    // not shown.
    const Snapshot base(s, 5);
    EXPECT_EQ(base.face_count, 1u);

    // Records build on one another, so they are applied from the first to the last; true applies a
    // record and false undoes it.
    for (u32 i = 0; i < t.record_count; ++i) m->ApplyCollapse(s, t.records[i], true);
    const Snapshot full(s, 5);
    EXPECT_EQ(full.level, 4u);
    EXPECT_EQ(full.face_count, 5u);
    // The odd records 1 and 3 bring one vertex each.
    EXPECT_EQ(full.vertex_count, base.vertex_count + 2);
    // Words 12 to 14 are face 4, the last of the strip.
    EXPECT_EQ(std::vector<u32>(full.faces.begin() + 12, full.faces.end()), (std::vector<u32>{4, 5, 6}));
    // Undone in reverse order. The test comes before the decrement, so the body sees 3, 2, 1, 0
    // and the unsigned index ends the loop without wrapping into it.
    for (u32 i = t.record_count; i-- > 0;) m->ApplyCollapse(s, t.records[i], false);
    EXPECT_TRUE(Snapshot(s, 5) == base);
}

TEST_F(MRMTest, ChangesOfUnknownKindsOrOutOfRangeAreIgnored)
{
    KVR_Mesh_MRM* m = MakeStrip({3});
    KVR_MRMMesh& s = *m->m_mrm->state;
    const Snapshot before(s, 3);
    // Every kind on face 1 (vertices 1, 2, 3; texture coordinates 1, 2, 3), then what must
    // be ignored: kinds 0 and 10, face 3 of three, a vertex 5 of five, a coordinate 5 of five.
    std::vector<KVR_MRMChange> changes;
    // A change names a face, a kind, the old value and the new one. Kinds 1 to 9 cover three
    // corners in three places: the face list, the record's vertices and its texture coordinates.
    // Each turns 1, 2, 3 into 4, 3, 2, as kind 5 turns 2 into 3.
    for (u32 kind = 1; kind <= 9; ++kind) changes.push_back({1, kind, (kind - 1) % 3 + 1, 4 - (kind - 1) % 3});
    changes.push_back({1, 0, 1, 4});
    changes.push_back({1, 10, 1, 4});
    changes.push_back({3, 1, 0, 1});
    changes.push_back({0, 2, 1, 5});
    changes.push_back({0, 8, 1, 5});
    KVR_MRMRecord record{};
    // The deltas do not match the changes on purpose: the counts must move by these numbers alone.
    record.face_delta = 3;
    record.vertex_delta = 2;
    record.uv_delta = 1;
    record.change_count = static_cast<u16>(changes.size());
    // The record points into the vector, so nothing may be added to it from here on.
    record.changes = changes.data();

    m->ApplyCollapse(s, record, true);
    EXPECT_EQ(std::vector<u32>(s.faces + 3, s.faces + 6), (std::vector<u32>{4, 3, 2}));
    // Face 0 keeps vertex 1, since the change to vertex 5 lies outside the five vertices.
    EXPECT_EQ(std::vector<u32>(s.faces, s.faces + 3), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(std::vector<u32>(s.faces + 6, s.faces + 9), (std::vector<u32>{2, 3, 4}));
    const KVR_MRMFaceRecord& r = s.face_records[1];
    EXPECT_EQ(std::vector<u32>(r.vertex, r.vertex + 3), (std::vector<u32>{4, 3, 2}));
    EXPECT_EQ(std::vector<u32>(r.uv, r.uv + 3), (std::vector<u32>{4, 3, 2}));
    // Kinds 0 and 10 lie just outside the known range and must not spill into the neighbouring
    // fields.
    EXPECT_EQ(r.group, 0u);
    EXPECT_EQ(s.face_records[0].uv[1], 1u);
    EXPECT_EQ(s.face_count, before.face_count + 3);
    EXPECT_EQ(s.normal_count, before.vertex_count + 2);
    EXPECT_EQ(s.uv_count, before.uv_count + 1);
    // ApplyCollapse itself does not stop at the record count: this strip has two records and the
    // level goes from 2 to 3. The limits are kept by SetLevel.
    EXPECT_EQ(s.level, before.level + 1);

    // Undoing must skip the same changes that applying skipped, or the snapshots would differ.
    m->ApplyCollapse(s, record, false);
    EXPECT_TRUE(Snapshot(s, 3) == before);
}

TEST_F(MRMTest, LevelsStopAtZeroAndAtTheRecordCount)
{
    KVR_Mesh_MRM* m = MakeStrip({6});
    KVR_MRMMesh& s = *m->m_mrm->state;
    KVR_MRMRecordTable& t = *m->m_mrm->table;
    ASSERT_EQ(t.record_count, 5u);
    struct Case {
        int from, level;
        u32 expected;
    } cases[] = {{5, 2, 2}, {2, 4, 4}, {3, -1, 0}, {0, INT_MIN, 0}, {0, 5, 5}, {1, 6, 5}, {2, INT_MAX, 5}, {4, 4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Puts the state at the starting level first, so the cases go up, go down and stay put.
        m->SetLevel(t, s, c.from);
        ASSERT_EQ(s.level, static_cast<u32>(c.from));
        m->SetLevel(t, s, c.level);
        EXPECT_EQ(s.level, c.expected);
        // The base has one face and each record adds one, so level 2 shows three faces.
        EXPECT_EQ(s.face_count, 1 + c.expected);
    }
    // Through ShowLevel as well: the mesh's own counts follow.
    m->ShowLevel(-3);
    EXPECT_EQ(m->m_face_count, 1u);
    m->ShowLevel(99);
    EXPECT_EQ(m->m_face_count, 6u);
}

TEST_F(MRMTest, ShowLevelRebuildsTheGroupFaceLists)
{
    KVR_Mesh_MRM* m = MakeStrip({3, 2});
    ASSERT_NE(m->m_mrm, nullptr);
    for (int level = 0; level <= 4; ++level) {
        SCOPED_TRACE(level);
        m->ShowLevel(level);
        const int n = level + 1;
        std::vector<std::vector<u16>> first, second;
        // Faces 0 to 2 belong to group 0 and the rest to group 1: at level 3 there are four faces,
        // three in the first group and one in the second.
        for (int f = 0; f < n; ++f) (f < 3 ? first : second).push_back(Strip(static_cast<u16>(f)));
        EXPECT_EQ(GroupFaces(*m, 0), first);
        EXPECT_EQ(GroupFaces(*m, 1), second);
        EXPECT_EQ(m->m_face_count, static_cast<u32>(n));
        // A group starts where the faces shown in the groups before it end: at level 0 that is 1,
        // and from level 2 on it is 3.
        EXPECT_EQ(m->m_groups[1].m_first_face, static_cast<u32>(std::min(n, 3)));
        // Vertex 6 is used by the last face only.
        EXPECT_EQ(m->m_groups[1].m_used[6], level == 4 ? 1 : 0);
    }
    // At the current level the lists are rebuilt all the same.
    m->m_groups[0].m_face_count = 0;
    // The lists are damaged by hand while the level stays at 4, so only a full rebuild can make
    // the checks below pass.
    m->m_groups[1].m_faces[0].vertex[0] = 9;
    m->ShowLevel(4);
    EXPECT_EQ(GroupFaces(*m, 0).size(), 3u);
    EXPECT_EQ(GroupFaces(*m, 1)[0], Strip(3));
}

// The draw walk and face counting hand every node a level-of-detail index, which chooses a
// level of a control node: the level a multi-resolution mesh shows is not theirs to move, and
// a control sorts such levels by the faces they have.
TEST_F(MRMTest, ALevelOfDetailIndexLeavesTheLevelShownAlone)
{
    struct Case {
        const char* call;
        // SetLOD gives no count, so the comma operator makes those calls return -1.
        std::function<int(KVR_Mesh_MRM&)> run;  // the faces it counts, -1 for none
    } cases[] = {
        {"SetLOD (0)", [](KVR_Mesh_MRM& m) { return m.SetLOD(0), -1; }},
        {"SetLOD (3)", [](KVR_Mesh_MRM& m) { return m.SetLOD(3), -1; }},
        {"SetLOD (-1)", [](KVR_Mesh_MRM& m) { return m.SetLOD(-1), -1; }},
        {"CountFaces (0)", [](KVR_Mesh_MRM& m) { return m.CountFaces(0); }},
        {"CountFaces (2)", [](KVR_Mesh_MRM& m) { return m.CountFaces(2); }},
    };
    KVR_Mesh_MRM* m = MakeStrip({3, 2});
    ASSERT_EQ(m->m_mrm->state->level, 4u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const int counted = c.run(*m);
        if (counted >= 0) {
            // The count is that of the level shown, all five faces, whatever index is passed.
            EXPECT_EQ(counted, 5);
        }
        EXPECT_EQ(m->m_mrm->state->level, 4u);
        EXPECT_EQ(m->m_face_count, 5u);
        EXPECT_EQ(GroupFaces(*m, 1), (std::vector<std::vector<u16>>{Strip(3), Strip(4)}));
    }

    // Two levels of a control, the finer made first: sorted by their faces, neither moved.
    auto* control = new KVR_LODControlNode(db, nullptr, "geometry");
    // Built at level 3 with four faces, while the coarse one is at level 1 with two. Making the
    // finer first means that the order of creation cannot pass for sorting.
    KVR_Mesh_MRM* fine = MakeMRM(StripPositions(4), {StripFaces(0, 4)}, nullptr, "lod_fine");
    KVR_Mesh_MRM* coarse = MakeMRM(StripPositions(2), {StripFaces(0, 2)}, nullptr, "lod_coarse");
    control->AddChild(fine);
    control->AddChild(coarse);
    control->BuildLevels();
    ASSERT_EQ(control->m_levels.size(), 2u);
    EXPECT_EQ(control->m_levels.front()->m_node.get(), coarse);
    EXPECT_EQ(control->m_levels.front()->m_face_count, 2u);
    EXPECT_EQ(control->m_levels.back()->m_face_count, 4u);
    // Counting faces for the sort must leave both meshes at their full levels.
    EXPECT_EQ(fine->m_mrm->state->level, 3u);
    EXPECT_EQ(coarse->m_mrm->state->level, 1u);
}

TEST_F(MRMTest, AFaceNamingAMissingGroupOrMoreFacesThanAGroupHoldsIsLeftOut)
{
    KVR_Mesh_MRM* m = MakeStrip({2, 1});
    KVR_MRMMesh& s = *m->m_mrm->state;
    // ShowLevel sorts faces into groups by their face records, so changing the record moves the
    // face.
    s.face_records[2].group = 0;  // a third face for a group of two
    m->ShowLevel(2);
    EXPECT_EQ(GroupFaces(*m, 0), (std::vector<std::vector<u16>>{Strip(0), Strip(1)}));
    // Face 2 finds group 0 full and is dropped; it does not fall back to its old group.
    EXPECT_EQ(m->m_groups[1].m_face_count, 0u);
    s.face_records[1].group = 7;  // no such group
    m->ShowLevel(2);
    // Face 1 now goes nowhere, which leaves a free place in group 0 that face 2 takes.
    EXPECT_EQ(GroupFaces(*m, 0), (std::vector<std::vector<u16>>{Strip(0), Strip(2)}));
    // The mesh counts the faces placed in groups, here two, not the three that the level holds.
    EXPECT_EQ(m->m_face_count, 2u);
}

TEST_F(MRMTest, DetailIsPickedFromTheProjectedSizeInStepsOfAtLeastFiveHundredths)
{
    MakeCamera();
    // One mesh serves all the cases in order, since each value is compared with the one applied
    // last: 0.46 is only 0.04 from 0.5 and is skipped, while 0.449 is 0.051 away and is taken.
    KVR_Mesh_MRM* m = MakeStrip({21});
    ASSERT_EQ(m->m_mrm->table->record_count, 20u);
    // PickDetail is called without a draw, so the matrix it measures the size with is set by hand.
    g_modelview_matrix = drawing_test::Translation(0, 0, 50);
    const f32 size = ProjectedSphereSize(m->m_sphere_radius);
    ASSERT_GT(size, 0.0f);
    struct Case {
        f32 d;
        // The detail times the 20 records, with the fraction dropped: 0.449 x 20 = 8.98 gives
        // level 8.
        u32 level;
        f32 detail;
    } cases[] = {
        {0.02f, 1, 0.05f},    // below the least detail
        {0.08f, 1, 0.05f},    // too close to the last applied value
        {0.5f, 10, 0.5f},     // d = 0.5
        {0.46f, 10, 0.5f},    // too close
        {0.449f, 8, 0.449f},  // far enough
        {3.0f, 20, 1.0f},     // above the most
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        // Dividing by the projected size makes the product of factor and size come out as c.d.
        engine->m_mrm_detail = c.d / size;
        m->PickDetail();
        EXPECT_EQ(m->m_mrm->state->level, c.level);
        EXPECT_NEAR(m->m_detail, c.detail, 1e-5);
    }
}

TEST_F(MRMTest, DrawingDrawsTheLevelOfTheDetailFactorAsAMeshDoes)
{
    MakeCamera();
    KVR_Mesh_MRM* m = MakeStrip({2});
    // A plain mesh with the same vertices and faces is the reference: both are drawn with the same
    // matrix and their device calls compared.
    auto* plain = new KVR_Mesh(db, nullptr, "plain");
    ASSERT_EQ(plain->Allocate(1, 4, 4), 0);
    for (int i = 0; i < 4; ++i) {
        plain->m_positions[i] = m->m_positions[i];
        plain->m_uvs[i] = m->m_uvs[i];
    }
    plain->m_groups[0].AllocateFaces(2);
    plain->m_groups[0].SetFace(0, 0, 1, 2);
    plain->m_groups[0].SetFace(1, 1, 2, 3);
    ASSERT_EQ(plain->Update(KVR_MESH_UPDATE_ALL), 0);
    // The strip's faces turn either way: draw them all.
    m->m_draw_mode = plain->m_draw_mode = 0;
    const Matrix34 at = drawing_test::Translation(0, 0, 10);

    struct Case {
        // The factor x 1000 gives the level, held to the one record of this strip: 0.5 asks for
        // 500 and gets level 1, two faces; 0.0004 gives 0.4 and so level 0, one face.
        f32 detail;
        size_t faces;
    } cases[] = {{0.5f, 2}, {0.0f, 1}, {0.001f, 2}, {0.0004f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        engine->m_mrm_detail = c.detail;
        // Only the count changes; the array keeps room for two faces, so a later case can raise it
        // again.
        plain->m_groups[0].m_face_count = static_cast<u32>(c.faces);
        ASSERT_EQ(plain->Update(KVR_MESH_UPDATE_GROUPS), 0);
        device->Clear();
        plain->DrawWithMatrix(at);
        // Copied before the device is cleared for the second draw.
        const std::vector<kvr_test::DeviceCall> want(device->m_calls.begin(), device->m_calls.end());
        device->Clear();
        m->DrawWithMatrix(at);
        EXPECT_TRUE(Messages().errors.empty());
        EXPECT_EQ(m->m_face_count, c.faces);
        // This must stop the test, because the loop below indexes both lists by the length of
        // want.
        ASSERT_EQ(device->m_calls.size(), want.size());
        size_t triangles = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(device->m_calls[i].slot, want[i].slot);
            EXPECT_EQ(device->m_calls[i].vertices.size(), want[i].vertices.size());
            // A difference in vertex count does not stop the test, so the loop stays within the
            // shorter list.
            for (size_t k = 0; k < want[i].vertices.size() && k < device->m_calls[i].vertices.size(); ++k)
                EXPECT_EQ(std::memcmp(&device->m_calls[i].vertices[k], &want[i].vertices[k], sizeof(KVR_TLVertex)), 0);
            if (want[i].slot == "DrawTriangle") ++triangles;
        }
        // Guards against both meshes drawing nothing and so agreeing.
        EXPECT_GT(triangles, 0u);
    }
    // The level is the detail factor x 1000 rounded to the nearest, not cut.
    KVR_Mesh_MRM* three = MakeStrip({3});
    three->m_draw_mode = 0;
    const struct {
        f32 detail;
        // Two records leave room to tell rounding from cutting: 1.6 gives 2, 1.4 gives 1 and 0.6
        // gives 1, where cutting would give 1, 1 and 0.
        u32 level;
    } rounding[] = {{0.0016f, 2}, {0.0014f, 1}, {0.0006f, 1}};
    for (const auto& c : rounding) {
        engine->m_mrm_detail = c.detail;
        three->DrawWithMatrix(at);
        EXPECT_EQ(three->m_mrm->state->level, c.level) << c.detail;
    }
}

TEST_F(MRMTest, EditsThatWouldReplaceWhatTheBuildHoldsAreRefused)
{
    // A mesh record and a group record of one face, for the reads.
    kvr_test::TempDir dir{"mrm-edit"};
    const std::string meshFile = dir / "mesh.bin", groupFile = dir / "group.bin";
    {
        KVR_Mesh* one = MakeMesh(StripPositions(1), {StripFaces(0, 1)}, {}, "one");
        KVR_BinaryFileStream s;
        ASSERT_EQ(s.OpenWrite(meshFile.c_str()), 0);
        one->Write(s);
        s.Close();
        ASSERT_EQ(s.OpenWrite(groupFile.c_str()), 0);
        one->m_groups[0].Write(s, *one);
        s.Close();
    }
    // The files hold a lone mesh or group record and not a database, so the version and database
    // are set on the stream by hand. A file that does not open gives -1, which neither loop below
    // accepts.
    const auto reading = [this](const std::string& path, const std::function<int(KVR_Stream&)>& read) {
        KVR_BinaryFileStream s;
        if (s.OpenRead(path.c_str()) != 0) return -1;
        s.m_version = KVR_VXO_WRITE_VERSION;
        s.m_database = db;
        const int result = read(s);
        s.Close();
        return result;
    };

    // Each edit, with its result when it has one: 1 when refused, 0 when done.
    using Result = std::optional<int>;
    struct Case {
        const char* edit;  // as the report names it
        // Edits that return nothing give nullopt, and for them the error report and the unchanged
        // arrays are the evidence.
        std::function<Result(KVR_Mesh_MRM&)> run;
    } cases[] = {
        {"Allocate", [](KVR_Mesh_MRM& m) -> Result { return m.Allocate(2, 7, 7); }},
        {"AllocateSingleGroup",
         [](KVR_Mesh_MRM& m) -> Result {
             // A refusal leaves the group with the caller, so it is deleted here; after a success
             // the mesh owns it.
             auto* group = new KVR_VertexLighting_Group;
             group->AllocateFaces(1);
             const int result = m.AllocateSingleGroup(group, 7, 7);
             if (result != 0) delete group;  // refused: still the caller's
             return result;
         }},
        {"WeldUVs",
         [](KVR_Mesh_MRM& m) -> Result {
             // Neighbouring texture coordinates are 0.1 apart, within this distance, so the weld
             // would have work to do if it went ahead.
             m.WeldUVs(0.15f);
             return std::nullopt;
         }},
        {"WeldVertices",
         [](KVR_Mesh_MRM& m) -> Result {
             // Neighbouring vertices are about 1.41 apart, again within the distance.
             m.WeldVertices(1.5f);
             return std::nullopt;
         }},
        {"MergeGroupsByMaterial",
         [](KVR_Mesh_MRM& m) -> Result {
             // Neither group has a material, so the two would count as alike.
             m.MergeGroupsByMaterial();
             return std::nullopt;
         }},
        {"Read",
         [&](KVR_Mesh_MRM& m) -> Result { return reading(meshFile, [&](KVR_Stream& s) { return m.Read(s); }); }},
        {"AllocateFaces",
         [](KVR_Mesh_MRM& m) -> Result {
             m.m_groups[0].AllocateFaces(1);
             return std::nullopt;
         }},
        {"assigning a group",
         [](KVR_Mesh_MRM& m) -> Result {
             KVR_VertexLighting_Group one;
             one.AllocateFaces(1);
             m.m_groups[0] = one;
             return std::nullopt;
         }},
        {"reading a group",
         [&](KVR_Mesh_MRM& m) -> Result {
             return reading(groupFile, [&](KVR_Stream& s) { return m.m_groups[0].Read(s, m); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        KVR_Mesh_MRM* m = MakeStrip({3, 2});
        ASSERT_NE(m->m_mrm, nullptr);
        // The counter runs on through the cases, so it is compared with its value after this mesh
        // was built.
        const int builds = component.builds;
        // At the coarsest level the groups hold one face and none, in arrays of three and two:
        // groups remade for what they hold now would be overrun by the finer levels.
        m->ShowLevel(0);
        const Held before(*m);
        Messages().Clear();
        const Result result = c.run(*m);
        if (result) {
            EXPECT_EQ(*result, 1);
        }
        EXPECT_TRUE(Held(*m) == before);
        // A refused edit reports exactly once, naming the edit and the mesh.
        EXPECT_EQ(Messages().errors.size(), 1u);
        const std::string report = Messages().errors.empty() ? "" : Messages().errors[0];
        EXPECT_NE(report.find(c.edit), std::string::npos) << report;
        EXPECT_NE(report.find("'mrm'"), std::string::npos) << report;
        // Every level is still there, and the build stays the one made.
        m->ShowLevel(4);
        EXPECT_EQ(GroupFaces(*m, 0), (std::vector<std::vector<u16>>{Strip(0), Strip(1), Strip(2)}));
        EXPECT_EQ(GroupFaces(*m, 1), (std::vector<std::vector<u16>>{Strip(3), Strip(4)}));
        EXPECT_EQ(m->m_positions, m->m_mrm->state->positions);
        EXPECT_EQ(component.builds, builds);
        delete m;
        // Each case builds one mesh and deletes it, so the totals match after every round.
        EXPECT_EQ(component.releases, component.builds);
    }

    // A mesh that could not be built is the mesh's own: the same edits go through.
    engine->m_mrm_component = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        KVR_Mesh_MRM* m = MakeStrip({3, 2});
        ASSERT_EQ(m->m_mrm, nullptr);
        // Drops whatever the failed build reported, so that only messages from the edit count.
        Messages().Clear();
        const Result result = c.run(*m);
        if (result) {
            EXPECT_EQ(*result, 0);
        }
        // The text after << is evaluated only on failure, so errors[0] is not read while the list
        // is empty.
        EXPECT_TRUE(Messages().errors.empty()) << Messages().errors[0];
        delete m;
    }
}
