// Vertex-lighting groups while drawing: face marking and back-face culling, clip codes,
// face centres, and the indexed, sorted and clipped emitters.
#include <algorithm>
#include <cstring>

#include "DrawingSupport.h"

using namespace drawing_test;

namespace {

class GroupTest : public DrawTest {
protected:
    // A batch begun for the mesh's faces as drawing does, with screen positions and colours
    // that name each vertex: x = index, colour = 0xC0 + index.
    void Begin(KVR_Mesh* m, bool specular = false)
    {
        Prepare(m);
        for (u32 v = 0; v < m->m_vertex_count; ++v) {
            workspace->m_screen_positions[v][0] = static_cast<f32>(v);
            workspace->m_screen_positions[v][1] = 0.0f;
            workspace->m_screen_positions[v][2] = 0.5f;
            workspace->m_screen_positions[v][3] = 1.0f;
            workspace->m_vertex_colours[v] = 0xC0u + v;
            workspace->m_vertex_speculars[v] = 0x50u + v;
        }
        ASSERT_EQ(workspace->Begin(specular), 0);
    }

    u32 IndexCount() const { return static_cast<u32>(workspace->m_index_write - workspace->m_indices); }
    std::vector<u16> Indices() const { return std::vector<u16>(workspace->m_indices, workspace->m_index_write); }
    const KVR_TLVertex& Batch(u32 i) const { return static_cast<const KVR_TLVertex*>(workspace->m_vertices)[i]; }

    // A strip of count faces (0, i + 1, i + 2) over count + 2 vertices.
    KVR_Mesh* Fan(int count)
    {
        std::vector<Vector3> positions;
        std::vector<FaceSpec> faces;
        for (int i = 0; i < count + 2; ++i)
            positions.push_back(Vector3(static_cast<f32>(i), (i % 2) ? 1.0f : 0.0f, 10));
        for (int i = 0; i < count; ++i) faces.push_back(FaceSpec(0, static_cast<u16>(i + 1), static_cast<u16>(i + 2)));
        return MakeMesh(positions, {faces});
    }
};

TEST_F(GroupTest, BackFacesAndEdgeOnFacesAreCulled)
{
    // Seen from the eye at z = -5 in model space: face 0 turns its back, face 1 its front,
    // face 2 is edge-on.
    KVR_Mesh* m = MakeMesh({{-1, -1, 5}, {1, -1, 5}, {0, 1, 5}, {0, 0, 5}, {0, 0, 9}, {0, 1, 5}},
                           {{{0, 1, 2}, {0, 2, 1}, {3, 4, 5}}});
    g_modelview_matrix = Translation(0, 0, 5);
    workspace->Reserve(m->m_face_count, m->m_vertex_count);
    m->m_groups[0].CullBackFaces(*m);
    EXPECT_EQ(g_eye_position, Vector3(0, 0, -5));
    EXPECT_EQ(g_inverse_modelview_matrix.GetTranslation(), Vector3(0, 0, -5));
    EXPECT_EQ(workspace->m_face_visible[0], 1u);
    EXPECT_EQ(workspace->m_face_visible[1], 0u);
    EXPECT_EQ(workspace->m_face_visible[2], 0u);
    const u32 counts[6] = {1, 1, 1, 0, 0, 0};
    for (u32 v = 0; v < 6; ++v) EXPECT_EQ(workspace->m_use_counts[v], counts[v]) << v;

    // Marking every face counts each use of a vertex.
    workspace->Reserve(m->m_face_count, m->m_vertex_count);
    m->m_groups[0].MarkAllFaces(*m);
    for (u32 f = 0; f < 3; ++f) EXPECT_EQ(workspace->m_face_visible[f], 1u);
    const u32 all[6] = {2, 2, 2, 1, 1, 1};
    for (u32 v = 0; v < 6; ++v) EXPECT_EQ(workspace->m_use_counts[v], all[v]) << v;
}

TEST_F(GroupTest, ClipCodesOfEveryVisibleFace)
{
    struct Case {
        u32 a, b, c;
        u32 clipOr, insideMask;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 63},     // inside
        {1, 0, 0, 1, 63},     // crosses x = 0
        {1, 1, 1, 1, 62},     // wholly beyond x = 0
        {1, 2, 4, 7, 63},     // beyond different planes only
        {3, 1, 5, 7, 62},     // all beyond x = 0, some beyond others too
        {48, 16, 32, 48, 63}  // between the near and the far plane's outsides
    };
    KVR_Mesh* m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c);
        Prepare(m);
        workspace->m_outcodes[0] = c.a;
        workspace->m_outcodes[1] = c.b;
        workspace->m_outcodes[2] = c.c;
        m->m_groups[0].ComputeClipCodes(workspace);
        EXPECT_EQ(workspace->m_face_clip_or[0], c.clipOr);
        EXPECT_EQ(workspace->m_face_inside_mask[0], c.insideMask);
    }
}

TEST_F(GroupTest, FaceCentresGoToViewSpaceAndAFaceWithoutOneIsReported)
{
    KVR_Mesh* m = MakeMesh({{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {6, 0, 0}}, {{{0, 1, 2}, {0, 1, 3}}});
    Prepare(m);
    m->m_groups[0].TransformFaceCentres(Translation(0, 0, 10));
    EXPECT_FLOAT_EQ(workspace->m_face_centres[0][0], 1.0f);
    EXPECT_FLOAT_EQ(workspace->m_face_centres[0][1], 1.0f);
    EXPECT_FLOAT_EQ(workspace->m_face_centres[0][2], 10.0f);
    // The second face's corners are on one line.
    EXPECT_TRUE(AssertionIn("Source\\KVR_VertexLightingGroup"));
    EXPECT_EQ(Messages().errors.size(), 1u);
}

TEST_F(GroupTest, AFaceWithoutACentreIsReportedOnceNotInEveryFrameThatSortsIt)
{
    MakeCamera();
    device->m_depth_sort = true;
    // Face 1's corners are on one line; every face is drawn, whichever way it turns.
    KVR_Mesh* m = MakeMesh({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {3, -1, 0}}, {{{0, 1, 2}, {0, 1, 3}}});
    m->m_draw_mode = 0;
    const auto reports = [] {
        size_t n = 0;
        for (const std::string& e : Messages().errors) n += e.find("ASSERTION FAILED") != std::string::npos;
        return n;
    };
    struct Step {
        const char* what;
        bool update;   // the centres computed again first
        size_t total;  // reports after its frames
    };
    const Step steps[] = {{"three frames", false, 1}, {"three more", false, 1}, {"updated, three more", true, 2}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.update) {
            ASSERT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        }
        for (int frame = 0; frame < 3; ++frame) {
            device->Clear();
            m->DrawWithMatrix(Translation(0, 0, 10));
            device->m_zsort->Flush();
            EXPECT_EQ(device->m_zsort->m_drawn_count, 2u) << frame;
        }
        EXPECT_EQ(reports(), s.total) << ::testing::PrintToString(Messages().errors);
        EXPECT_EQ(reports(), Messages().errors.size());
    }
    EXPECT_TRUE(AssertionIn("Source\\KVR_VertexLightingGroup"));
}

TEST_F(GroupTest, ASliverIsSortedByACentreInsideIt)
{
    MakeCamera();
    device->m_depth_sort = true;
    // The ship's cockpit at load scale 2.15: a face with a plane whose medians are parallel
    // in single precision.
    const std::vector<Vector3> sliver = {{0.797979355f, 9.98046017f, 22.9721203f},
                                         {-1.34769053e-07f, 10.1050005f, 25.8000011f},
                                         {-1.94746946e-07f, 10.1050005f, 25.8000011f}};
    KVR_Mesh* m = MakeMesh(sliver, {{{0, 1, 2}}});
    m->m_draw_mode = 0;
    device->Clear();
    m->DrawWithMatrix(Translation(0, -10, 10));
    device->m_zsort->Flush();
    EXPECT_EQ(device->m_zsort->m_drawn_count, 1u);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    // The depth it was sorted by lies between its corners' depths.
    const f32 z = workspace->m_face_centres[0][2];
    EXPECT_GE(z, 10.0f + sliver[0].z);
    EXPECT_LE(z, 10.0f + sliver[1].z);
}

TEST_F(GroupTest, IndexedFacesShareVerticesWithEqualTextureCoordinatesWithinAGroup)
{
    struct Case {
        const char* name;
        u16 secondUv0;  // texture index of the second face's vertex 0
        u32 vertices;   // written to the batch
        std::vector<u16> indices;
    };
    const Case cases[] = {
        {"same coordinates", 0, 4, {0, 1, 2, 0, 2, 3}},
        {"other coordinates", 4, 5, {0, 1, 2, 3, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVR_Mesh* m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                               {{FaceSpec(0, 1, 2), FaceSpec(0, 2, 3, c.secondUv0, 2, 3)}},
                               {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.5f}});
        m->m_texture_offset = Vector2(0.25f, 0.0f);
        Begin(m);
        m->m_groups[0].EmitIndexed(*m);
        EXPECT_EQ(workspace->m_batch_vertex_count, c.vertices);
        EXPECT_EQ(Indices(), c.indices);
        EXPECT_EQ(g_emitted_face_counter, 2u);
        // Vertex records: screen position, colour word, coordinates with the offset.
        const KVR_TLVertex& last = Batch(c.vertices - 1);
        EXPECT_EQ(last.x, 3.0f);
        EXPECT_EQ(last.colour, 0xC3u);
        EXPECT_FLOAT_EQ(last.u, 0.25f);
        EXPECT_FLOAT_EQ(Batch(3).u, c.vertices == 4 ? 0.25f : 0.75f);
        g_emitted_face_counter = 0;
    }
}

TEST_F(GroupTest, EachGroupWritesItsOwnCopyOfASharedVertex)
{
    KVR_Mesh* m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{0, 1, 2}}, {{0, 2, 3}}});
    Begin(m, true);
    device->m_specular_enabled = 1;
    m->m_groups[0].EmitIndexedSpecular(*m);
    EXPECT_EQ(workspace->m_batch_vertex_count, 3u);
    ASSERT_EQ(workspace->Begin(true), 0);
    m->m_groups[1].EmitIndexedSpecular(*m);
    EXPECT_EQ(workspace->m_batch_vertex_count, 3u);
    EXPECT_EQ(Indices(), (std::vector<u16>{0, 1, 2}));
    const auto* batch = static_cast<const KVR_TLVertexSpecular*>(workspace->m_vertices);
    EXPECT_EQ(batch[0].diffuse, 0xC0u);
    EXPECT_EQ(batch[0].specular, 0x50u);
    EXPECT_EQ(batch[2].specular, 0x53u);
}

TEST_F(GroupTest, TheFaceLimitEndsEmission)
{
    KVR_Instance instance;
    engine->m_instance = &instance;
    struct Case {
        i32 limit;
        u32 faces;
    };
    const Case cases[] = {{5, 4}, {1, 0}, {0, 6}, {-1, 6}, {100, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        instance.m_face_limit = c.limit;
        for (bool sorted : {false, true}) {
            KVR_Mesh* m = Fan(6);
            Begin(m);
            g_emitted_face_counter = 0;
            if (sorted) {
                m->m_groups[0].TransformFaceCentres(g_matrix34_identity);
                device->m_texture_material = engine->GetMaterial(KVR_MATERIAL_DEFAULT);
                device->Clear();
                m->m_groups[0].EmitSorted(*m);
                device->m_zsort->Flush();
                EXPECT_EQ(device->Count("DrawPolygon"), c.faces);
            } else {
                m->m_groups[0].EmitIndexed(*m);
                EXPECT_EQ(IndexCount(), 3 * c.faces);
            }
        }
    }
}

TEST_F(GroupTest, SortedFacesAreDrawnFarToNearWithTheirVertices)
{
    KVR_Mesh* m = MakeMesh({{0, 0, 10}, {3, 0, 10}, {0, 3, 10}, {0, 0, 40}, {3, 0, 40}, {0, 3, 40}},
                           {{{0, 1, 2}, {3, 4, 5}}}, {{0, 0}, {1, 0}, {0, 1}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}});
    Begin(m);
    m->m_groups[0].TransformFaceCentres(g_matrix34_identity);
    device->m_texture_material = engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    device->Clear();
    m->m_groups[0].EmitSorted(*m);
    EXPECT_EQ(device->Count("DrawPolygon"), 0u);  // queued, not drawn
    EXPECT_EQ(IndexCount(), 0u);
    device->m_zsort->Flush();
    const auto polygons = device->Calls("DrawPolygon");
    ASSERT_EQ(polygons.size(), 2u);
    ASSERT_EQ(polygons[0]->vertices.size(), 3u);
    EXPECT_EQ(polygons[0]->vertices[0].x, 3.0f);  // the face at z = 40 first
    EXPECT_EQ(polygons[0]->vertices[1].colour, 0xC4u);
    EXPECT_EQ(polygons[0]->vertices[2].v, 0.5f);
    EXPECT_EQ(polygons[1]->vertices[0].x, 0.0f);
}

TEST_F(GroupTest, AFaceWithoutIndexRoomIsWrittenIntoANewBatchOnceTheFullOneIsDrawn)
{
    for (bool specular : {false, true}) {
        SCOPED_TRACE(specular ? "specular" : "plain");
        Messages().Clear();
        device->Clear();
        KVR_Mesh* m = Fan(3);
        Begin(m, specular);
        // Clipped faces have filled the index buffer up to room for one more triangle.
        const u32 used = workspace->m_index_capacity - 3;
        std::fill_n(workspace->m_indices, used, u16{0});
        workspace->m_index_write = workspace->m_indices + used;
        if (specular)
            m->m_groups[0].EmitIndexedSpecular(*m);
        else
            m->m_groups[0].EmitIndexed(*m);
        // The first face filled the batch, which was drawn with it (never past its end) ...
        EXPECT_EQ(device->Count("DrawTriangle"), (used + 3) / 3);
        if (!specular) {
            const std::vector<KVR_TLVertex> last = device->Calls("DrawTriangle").back()->vertices;
            ASSERT_EQ(last.size(), 3u);
            EXPECT_EQ(last[2].x, 2.0f);
        }
        // ... and the other two began a batch of their own, sharing no earlier vertex.
        EXPECT_EQ(Indices(), (std::vector<u16>{0, 1, 2, 0, 2, 3}));
        EXPECT_EQ(workspace->m_batch_vertex_count, 4u);
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    }
}

TEST_F(GroupTest, AFaceWithoutVertexRoomGoesWholeIntoANewBatch)
{
    KVR_Mesh* m = Fan(2);
    Begin(m);
    // Room for two more vertices only: the first face needs three.
    const u32 room = workspace->m_vertex_array_bytes / sizeof(KVR_TLVertex);
    workspace->m_batch_vertex_count = room - 2;
    workspace->m_vertex_write = static_cast<KVR_TLVertex*>(workspace->m_vertices) + (room - 2);
    m->m_groups[0].EmitIndexed(*m);
    EXPECT_EQ(Indices(), (std::vector<u16>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(workspace->m_batch_vertex_count, 4u);
    EXPECT_EQ(Batch(0).x, 0.0f);
    EXPECT_EQ(Batch(3).x, 3.0f);
    EXPECT_EQ(workspace->m_slot_map[3], 3u);
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

// A software workspace whose vertex array can be had once only.
class LockingOnceWorkspace : public KVR_WorkspaceSoftware {
public:
    void* LockVertices(bool specular) override
    {
        return ++locks > 1 ? nullptr : KVR_WorkspaceSoftware::LockVertices(specular);
    }
    int locks = 0;
};

TEST_F(GroupTest, WithoutANewBatchTheFacesThatDoNotFitAreReportedAndNothingIsWritten)
{
    for (bool specular : {false, true}) {
        SCOPED_TRACE(specular ? "specular" : "plain");
        Messages().Clear();
        delete device->m_workspace;
        workspace = new LockingOnceWorkspace;
        device->m_workspace = workspace;
        KVR_Mesh* m = Fan(3);
        Begin(m, specular);
        const u32 used = workspace->m_index_capacity - 3;
        workspace->m_index_write = workspace->m_indices + used;
        if (specular)
            m->m_groups[0].EmitIndexedSpecular(*m);
        else
            m->m_groups[0].EmitIndexed(*m);
        EXPECT_EQ(workspace->m_vertices, nullptr);
        EXPECT_EQ(workspace->m_vertex_write, nullptr);
        EXPECT_EQ(IndexCount(), 0u);
        if (specular)
            EXPECT_TRUE(AssertionIn("Source\\KVR_VertexLightingGroup"));
        else
            EXPECT_TRUE(Reported("Workspace overflow."));
        EXPECT_EQ(Messages().errors.size(), 1u);
    }
}

TEST_F(GroupTest, FacesOutsideOnePlaneAreDroppedAndCrossingFacesClipped)
{
    // Clip space: vertices 0..2 inside, 3 beyond x = 0, 4 and 5 beyond x = 0 too.
    KVR_Mesh* m = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}},
                           {{{0, 1, 2}, {0, 1, 3}, {3, 4, 5}}});
    Begin(m);
    const f32 clip[6][4] = {{0.5f, 0.5f, 0.5f, 1}, {0.6f, 0.5f, 0.5f, 1}, {0.5f, 0.6f, 0.5f, 1},
                            {-1, 0.5f, 0.5f, 1},   {-2, 0.5f, 0.5f, 1},   {-3, 0.6f, 0.5f, 1}};
    std::memcpy(workspace->m_clip_positions, clip, sizeof clip);
    device->ComputeOutcodes(&clip[0][0], 6);
    m->m_groups[0].ComputeClipCodes(workspace);
    m->m_groups[0].EmitClipped(*m);
    EXPECT_EQ(g_clipped_face_counter, 3u);
    // Face 1 was clipped at x = 0 into a quadrilateral: 4 vertices, 2 triangles.
    EXPECT_EQ(workspace->m_batch_vertex_count, 4u);
    EXPECT_EQ(IndexCount(), 6u);
    EXPECT_EQ(workspace->m_face_visible[0], 1u);
    EXPECT_EQ(workspace->m_face_visible[1], 0u);
    EXPECT_EQ(workspace->m_face_visible[2], 0u);
    // What is left goes the indexed way.
    m->m_groups[0].EmitIndexed(*m);
    EXPECT_EQ(IndexCount(), 9u);
}

}  // namespace
