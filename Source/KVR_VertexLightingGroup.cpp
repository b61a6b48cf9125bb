// Vertex-lighting groups: face data, derived face planes and centres, and the group record
// of the object file.
#include "KVR_VertexLightingGroup.h"

#include <cstring>
#include <memory>

#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"
#include "KVR_Report.h"
#include "KVR_Stream.h"

namespace {

KVR_LightingMaterial* DefaultLightingMaterial()
{
    return g_graphics_engine ? g_graphics_engine->GetDefaultLightingMaterial() : nullptr;
}

// Where lighting materials are shared: "Global", or the database being read when the
// engine keeps them per file.
KVR_Database* LightingMaterialDatabase(KVR_Stream& s)
{
    if (g_graphics_engine && g_graphics_engine->UseGlobalLightingMaterials())
        return g_graphics_engine->m_global_database;
    return s.m_database;
}

}  // namespace

KVR_VertexLighting_Group::~KVR_VertexLighting_Group()
{
    delete[] m_faces;
    delete[] m_used;
}

KVR_VertexLighting_Group& KVR_VertexLighting_Group::operator=(const KVR_VertexLighting_Group& other)
{
    if (this == &other) return *this;
    KVR_Face* faces = other.m_face_count ? new KVR_Face[other.m_face_count] : nullptr;
    if (faces) std::memcpy(faces, other.m_faces, sizeof(KVR_Face) * other.m_face_count);
    delete[] m_faces;
    m_faces = faces;
    m_face_count = other.m_face_count;
    m_material = other.m_material;
    return *this;
}

void KVR_VertexLighting_Group::AllocateFaces(u32 count, KVR_LightingMaterial* material)
{
    delete[] m_faces;
    m_face_count = count;
    m_faces = count ? new KVR_Face[count] : nullptr;
    m_material = material ? material : DefaultLightingMaterial();
}

KVR_Face* KVR_VertexLighting_Group::SetFace(u32 i, u16 a, u16 b, u16 c)
{
    KVR_ASSERT(i < m_face_count);
    if (i >= m_face_count) return nullptr;
    KVR_Face& f = m_faces[i];
    f.vertex[0] = f.uv[0] = a;
    f.vertex[1] = f.uv[1] = b;
    f.vertex[2] = f.uv[2] = c;
    return &f;
}

int KVR_VertexLighting_Group::Update(KVR_Mesh& mesh)
{
    if (!m_used && mesh.m_vertex_count) m_used = new u8[mesh.m_vertex_count];
    ComputePlanes(mesh.m_positions);
    ComputeCentres(mesh.m_positions);
    MarkUsedVertices(mesh);
    return 0;
}

void KVR_VertexLighting_Group::ComputePlanes(const Vector3* positions)
{
    for (u32 i = 0; i < m_face_count; ++i) {
        KVR_Face& f = m_faces[i];
        f.plane.FromPoints(positions[f.vertex[0]], positions[f.vertex[1]], positions[f.vertex[2]]);
    }
}

void KVR_VertexLighting_Group::ComputeCentres(const Vector3* positions)
{
    for (u32 i = 0; i < m_face_count; ++i) {
        KVR_Face& f = m_faces[i];
        const Vector3& p0 = positions[f.vertex[0]];
        const Vector3& p1 = positions[f.vertex[1]];
        const Vector3& p2 = positions[f.vertex[2]];
        // Where the medians from p0 and from p1 meet: the centroid of a proper triangle.
        const Vector3 m12 = (p1 + p2) * 0.5f;
        const Vector3 m02 = (p0 + p2) * 0.5f;
        ClosestPointsOnLines(f.centre, p0, m12, p1, m02);
    }
}

void KVR_VertexLighting_Group::AccumulateNormals(Vector3* normals)
{
    for (u32 i = 0; i < m_face_count; ++i) {
        const KVR_Face& f = m_faces[i];
        const Vector3 n = f.plane.Normal();
        for (int k = 0; k < 3; ++k) normals[f.vertex[k]] += n;
    }
}

void KVR_VertexLighting_Group::MarkUsedVertices(KVR_Mesh& mesh)
{
    if (!m_used) return;
    std::memset(m_used, 0, mesh.m_vertex_count);
    for (u32 i = 0; i < m_face_count; ++i)
        for (int k = 0; k < 3; ++k) m_used[m_faces[i].vertex[k]] = 1;
}

int KVR_VertexLighting_Group::Read(KVR_Stream& s, KVR_Mesh& mesh)
{
    const u16 count = s.ReadU16();
    // The faces follow the material name, which takes at least its length field.
    if (s.HasFailed() || !s.CheckCount(1, static_cast<u64>(count) * KVR_VXO_FACE_SIZE + 2)) return 1;
    AllocateFaces(count, nullptr);

    std::unique_ptr<char[]> name(s.ReadString());
    if (s.HasFailed()) return 1;
    if (KVR_Database* db = LightingMaterialDatabase(s)) {
        // The team logo file shows every group in the team colour.
        const char* wanted = (s.m_name && std::strstr(s.m_name, "qellogo")) ? "teamlogo" : name.get();
        if (KVR_DatabaseElement* e = db->FindElement(wanted, KVR_LIST_LIGHTING_MATERIALS))
            m_material = static_cast<KVR_LightingMaterial*>(e);
    }

    for (u32 i = 0; i < m_face_count; ++i) {
        KVR_Face& f = m_faces[i];
        for (int k = 0; k < 3; ++k) {
            f.vertex[k] = s.ReadU16();
            f.uv[k] = s.ReadU16();
        }
        if (s.HasFailed()) return 1;
        // An index out of range would make every later use of the face read outside the
        // mesh's arrays: the record is refused.
        for (int k = 0; k < 3; ++k) {
            if (f.vertex[k] >= mesh.m_vertex_count) {
                KVR_ASSERT(f.vertex[k] < mesh.m_vertex_count);
                return 1;
            }
            if (f.uv[k] >= mesh.m_uv_count) {
                KVR_ASSERT(f.uv[k] < mesh.m_uv_count);
                return 1;
            }
        }
        f.centre = ZERO_VECTOR3;
        f.plane = Plane(0.0f, 0.0f, 0.0f, 0.0f);
    }
    return 0;
}

void KVR_VertexLighting_Group::Write(KVR_Stream& s, KVR_Mesh& mesh)
{
    s.WriteCount(m_face_count);
    if (m_face_count > 0xFFFF) return;  // refused: the stream has failed
    const bool isDefault = !m_material || m_material == DefaultLightingMaterial();
    s.WriteString(isDefault ? nullptr : m_material->m_name);
    for (u32 i = 0; i < m_face_count; ++i) {
        const KVR_Face& f = m_faces[i];
        for (int k = 0; k < 3; ++k) {
            KVR_ASSERT(f.vertex[k] < mesh.m_vertex_count);
            s.WriteU16(f.vertex[k]);
            KVR_ASSERT(f.uv[k] < mesh.m_uv_count);
            s.WriteU16(f.uv[k]);
        }
    }
}
