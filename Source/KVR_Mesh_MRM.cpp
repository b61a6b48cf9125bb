// Multi-resolution meshes: building through the engine's simplification component and
// moving between levels by applying and undoing its refinement records.
#include "KVR_Mesh_MRM.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "KVR_GraphicsEngine.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Report.h"
#include "KVR_Texture.h"

namespace {

// The description and options with the arrays they point to, freed together on every way
// out of a build.
struct Description {
    // mesh and options point into the vectors below, so those must not grow once BuildDescription
    // has taken the pointers, and a copied Description would still point at the first one's
    // arrays.
    KVR_MRMMesh mesh{};
    KVR_MRMOptions options{};
    std::vector<Vector3> positions;
    std::vector<Vector3> normals;
    std::vector<Vector2> uvs;
    std::vector<u32> faces;
    std::vector<KVR_MRMFaceRecord> records;
    std::vector<KVR_MRMMaterial> materials;
    std::vector<u32> indices;
};

void CopyColour(f32 out[3], const KVR_Colour& c)
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
}

// Faces are laid out group after group, and a face has the same number in records as in faces,
// where it takes three entries. With two faces in group 0, the second face of group 1 is record 3
// and holds faces[9] to faces[11]. Positions and normals must not be null, which Build checks
// first.
void BuildDescription(KVR_Mesh& mesh, Description& d)
{
    KVR_MRMMesh& m = d.mesh;
    std::snprintf(m.name, sizeof m.name, "%s", mesh.m_name ? mesh.m_name : "");
    d.positions.assign(mesh.m_positions, mesh.m_positions + mesh.m_vertex_count);
    d.normals.assign(mesh.m_normals, mesh.m_normals + mesh.m_vertex_count);
    if (mesh.m_uvs) d.uvs.assign(mesh.m_uvs, mesh.m_uvs + mesh.m_uv_count);

    const char* texture = mesh.m_texture && mesh.m_texture->m_name ? mesh.m_texture->m_name : "";
    // The signed group count is raised to 0 first; a negative one cast to size_t would ask for an
    // enormous array.
    d.materials.resize(static_cast<size_t>(std::max(mesh.m_group_count, 0)));
    for (i32 g = 0; g < mesh.m_group_count; ++g) {
        const KVR_VertexLighting_Group& group = mesh.m_groups[g];
        KVR_MRMMaterial& out = d.materials[g];
        if (const KVR_LightingMaterial* lm = group.m_material) {
            std::snprintf(out.name, sizeof out.name, "%s", lm->m_name ? lm->m_name : "");
            CopyColour(out.ambient, lm->m_ambient);
            CopyColour(out.diffuse, lm->m_diffuse);
            CopyColour(out.specular, lm->m_specular);
            out.power = lm->m_power;
        }
        out.one = 1;
        std::snprintf(out.texture, sizeof out.texture, "%s", texture);
        for (u32 i = 0; i < group.m_face_count; ++i) {
            const KVR_Face& f = group.m_faces[i];
            KVR_MRMFaceRecord r{};
            r.group = r.group_again = static_cast<u32>(g);
            for (int k = 0; k < 3; ++k) {
                // Each corner's vertex is stored twice, in faces and in the record, and
                // ApplyCollapse has separate change kinds for the two copies.
                d.faces.push_back(f.vertex[k]);
                r.uv[k] = f.uv[k];
                r.vertex[k] = f.vertex[k];
            }
            d.records.push_back(r);
        }
    }

    m.vertex_count = mesh.m_vertex_count;
    m.face_count = static_cast<u32>(d.records.size());
    m.group_count = static_cast<u32>(d.materials.size());
    m.uv_count = static_cast<u32>(d.uvs.size());
    m.normal_count = mesh.m_vertex_count;
    m.flags = KVR_MRM_DESCRIPTION_FLAGS;
    m.positions = d.positions.data();
    m.faces = d.faces.data();
    m.uvs = d.uvs.empty() ? nullptr : d.uvs.data();
    m.normals = d.normals.data();
    m.face_records = d.records.data();
    m.materials = d.materials.data();

    KVR_MRMOptions& o = d.options;
    o.size = sizeof(KVR_MRMOptions);
    const bool indexed = mesh.m_indices && mesh.m_index_count;
    o.flags = KVR_MRM_OPTIONS_FLAGS | (indexed ? KVR_MRM_OPTIONS_INDEXED : 0u);
    if (indexed) d.indices.assign(mesh.m_indices, mesh.m_indices + mesh.m_index_count);
    o.index_count = static_cast<u32>(d.indices.size());
    o.indices = d.indices.empty() ? nullptr : d.indices.data();
}

// A result the mesh can work from: the state with every array it reads, and a table.
bool Usable(const KVR_MRMResult* r)
{
    if (!r || !r->state || !r->table) return false;
    const KVR_MRMMesh& s = *r->state;
    return s.positions && s.normals && s.faces && s.face_records && (s.uvs || s.uv_count == 0);
}

}  // namespace

KVR_Mesh_MRM::KVR_Mesh_MRM(KVR_Database* db, KVR_Node* parent, const char* name) : KVR_Mesh(db, parent, name) {}

KVR_Mesh_MRM::~KVR_Mesh_MRM()
{
    if (!m_mrm) return;
    // The arrays in use are the component's; the mesh destructor frees only the mesh's own.
    const KVR_MRMMesh* state = m_mrm->state;
    // Each array is compared on its own: one that is not the component's stays set for the mesh
    // destructor. The comparison reads state, so it has to come before Release.
    if (m_positions == state->positions) m_positions = nullptr;
    if (m_normals == state->normals) m_normals = nullptr;
    if (m_uvs == state->uvs) m_uvs = nullptr;
    m_component->Release(m_mrm);
    m_mrm = nullptr;
}

int KVR_Mesh_MRM::Update(int flags)
{
    const int result = KVR_Mesh::Update(flags);
    if (result != 0) return result;
    // Read does its own build after loading, so an Update during it stops here. After a failed
    // build m_mrm is still null and the next Update tries again.
    if (m_mrm || m_reading) return 0;
    return Build();
}

int KVR_Mesh_MRM::Read(KVR_Stream& s)
{
    m_reading = true;
    const int result = KVR_Mesh::Read(s);
    m_reading = false;
    if (result != 0) return result;
    Build();
    return 0;
}

// Returns 0 once the mesh runs on the component's arrays and 1 on failure. Every failure exit
// comes before the mesh is changed, so it keeps what it had.
int KVR_Mesh_MRM::Build()
{
    KVR_ASSERT(m_vertex_count > 0);
    if (m_vertex_count == 0 || !m_positions || !m_normals) return 1;
    // Without a component, building fails as a failing component's would.
    KVR_MRMComponent* component = g_graphics_engine ? g_graphics_engine->m_mrm_component : nullptr;
    if (!component) return 1;

    Description d;
    BuildDescription(*this, d);
    KVR_MRMResult* result = nullptr;
    if (component->Build(&d.mesh, &d.options, &result) == KVR_MRM_E_FAIL) return 1;
    if (!Usable(result)) {
        if (result) component->Release(result);
        return 1;
    }

    // From here the arrays belong to result, which must live as long as the mesh uses them; the
    // destructor gives it back.
    delete[] m_positions;
    delete[] m_normals;
    delete[] m_uvs;
    m_positions = result->state->positions;
    m_normals = result->state->normals;
    m_uvs = result->state->uvs;
    result->table->uv_count = d.mesh.uv_count;
    result->table->vertex_count = d.mesh.vertex_count;
    m_built_face_count = d.mesh.face_count;
    m_built_vertex_count = d.mesh.vertex_count;
    m_built_uv_count = d.mesh.uv_count;
    m_group_capacity.clear();
    for (i32 g = 0; g < m_group_count; ++g) {
        // The face count at this point is taken as the room in the group's array. It has to be
        // saved before ShowLevel, which resets the counts and refills the groups.
        m_group_capacity.push_back(m_groups[g].m_face_count);
        m_groups[g].m_built_mesh = this;
    }
    m_mrm = result;
    m_component = component;
    ShowLevel(static_cast<int>(std::min<u32>(result->table->record_count, INT_MAX)));
    return 0;
}

// Forward writes the new values and adds the deltas; backward writes the old values and subtracts
// them. Kinds 1 to 3 set a corner in faces, 4 to 6 a vertex in the face record, 7 to 9 a uv there.
// For face 4, kind 2 writes faces[13] and kind 5 writes vertex[1] of record 4.
void KVR_Mesh_MRM::ApplyCollapse(KVR_MRMMesh& state, const KVR_MRMRecord& record, bool forward)
{
    if (record.changes && state.faces && state.face_records) {
        for (u32 i = 0; i < record.change_count; ++i) {
            const KVR_MRMChange& c = record.changes[i];
            const u32 value = forward ? c.new_value : c.old_value;
            // A change naming a face, vertex or uv beyond the built counts is skipped, as it would
            // write or point outside the arrays; the deltas below still apply.
            if (c.face >= m_built_face_count) continue;
            KVR_MRMFaceRecord& r = state.face_records[c.face];
            if (c.kind >= 1 && c.kind <= 6) {
                if (value >= m_built_vertex_count) continue;
                if (c.kind <= 3)
                    state.faces[3 * static_cast<size_t>(c.face) + (c.kind - 1)] = value;
                else
                    r.vertex[c.kind - 4] = value;
            } else if (c.kind >= 7 && c.kind <= 9) {
                if (value >= m_built_uv_count) continue;
                r.uv[c.kind - 7] = value;
            }
        }
    }
    if (forward) {
        state.face_count += record.face_delta;
        state.normal_count += record.vertex_delta;
        state.uv_count += record.uv_delta;
        state.level += 1;
    } else {
        state.face_count -= record.face_delta;
        state.normal_count -= record.vertex_delta;
        state.uv_count -= record.uv_delta;
        state.level -= 1;
    }
}

void KVR_Mesh_MRM::SetLevel(KVR_MRMRecordTable& table, KVR_MRMMesh& state, int level)
{
    // A state past the table has records behind it that cannot be undone.
    if (!table.records || state.level > table.record_count) return;
    // Level n means that the first n records are applied, so undoing runs in reverse order. From 3
    // to 5 applies records 3 and 4; back to 3 undoes 4, then 3. Requests outside 0 to record_count
    // are clamped.
    const u32 target = std::min(static_cast<u32>(std::max(level, 0)), table.record_count);
    while (state.level < target) ApplyCollapse(state, table.records[state.level], true);
    while (state.level > target) ApplyCollapse(state, table.records[state.level - 1], false);
}

u32 KVR_Mesh_MRM::ShownLevel() const { return m_mrm ? m_mrm->state->level : 0; }

u32 KVR_Mesh_MRM::FullLevel() const { return m_mrm ? m_mrm->table->record_count : 0; }

void KVR_Mesh_MRM::ShowLevel(int level)
{
    if (!m_mrm) return;
    KVR_MRMMesh& state = *m_mrm->state;
    SetLevel(*m_mrm->table, state, level);
    m_face_count = state.face_count;
    m_uv_count = state.uv_count;
    m_positions = state.positions;
    m_normals = state.normals;
    m_uvs = state.uvs;

    // The counts are zeroed because they serve as the write position while the faces are dealt out
    // again.
    for (i32 g = 0; g < m_group_count; ++g) m_groups[g].m_face_count = 0;
    const u32 faces = std::min(state.face_count, m_built_face_count);
    for (u32 f = 0; f < faces; ++f) {
        const KVR_MRMFaceRecord& r = state.face_records[f];
        const u32* v = state.faces + 3 * static_cast<size_t>(f);
        // The groups keep the arrays they were read with; a face that would not fit, or
        // that names what the mesh does not have, is left out.
        if (r.group >= static_cast<u32>(m_group_count) || r.group >= m_group_capacity.size()) continue;
        KVR_VertexLighting_Group& group = m_groups[r.group];
        if (group.m_face_count >= m_group_capacity[r.group]) continue;
        bool inside = true;
        for (int k = 0; k < 3; ++k) inside = inside && v[k] < m_vertex_count && r.uv[k] < m_uv_count;
        if (!inside) continue;
        KVR_Face& out = group.m_faces[group.m_face_count++];
        for (int k = 0; k < 3; ++k) {
            out.vertex[k] = static_cast<u16>(v[k]);
            out.uv[k] = static_cast<u16>(r.uv[k]);
        }
    }
    for (i32 g = 0; g < m_group_count; ++g) m_groups[g].MarkUsedVertices(*this);
    KVR_Mesh::Update(KVR_MESH_UPDATE_GROUPS);
}

void KVR_Mesh_MRM::Draw()
{
    // The detail is turned into a number of records, 1000 at 1.0. The fallback of 0.5 asks for
    // level 500, which SetLevel cuts to 300 on a table of 300.
    const f32 scaled = (g_graphics_engine ? g_graphics_engine->m_mrm_detail : 0.5f) * 1000.0f;
    int level = 0;
    // Large values are caught before lround, whose result might not fit an int. A NaN fails both
    // tests and leaves level 0.
    if (scaled >= static_cast<f32>(INT_MAX))
        level = INT_MAX;
    else if (scaled > 0.0f)
        level = static_cast<int>(std::lround(scaled));
    ShowLevel(level);
    KVR_Mesh::Draw();
}

void KVR_Mesh_MRM::PickDetail()
{
    const f32 factor = g_graphics_engine ? g_graphics_engine->m_mrm_detail : 0.5f;
    f32 d = ProjectedSphereSize(m_sphere_radius) * factor;
    // Written as a negation so that a NaN also ends up at 0.05.
    if (!(d >= 0.05f)) d = 0.05f;
    if (d > 1.0f) d = 1.0f;
    // Steps under 0.05 are ignored, so small changes in size on screen do not refill the groups
    // each time. From 0.5, a new 0.53 is ignored, while 0.75 with 400 records shows level 300.
    if (std::fabs(d - m_detail) < 0.05f) return;
    const u32 records = m_mrm ? m_mrm->table->record_count : 0;
    ShowLevel(static_cast<int>(std::min<double>(static_cast<f32>(records) * d, INT_MAX)));
    m_detail = d;
}
