// Mesh conversion, and the material, texture and light converters it and the node
// conversion call.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "KVR_ExportMeshOps.h"
#include "KVR_Exporter.h"

namespace {

// Object-file counts and face indices are u16.
constexpr size_t kMaxIndex = 0xFFFF;

// One triangle as converted, indices kept wide until they are known to fit.
struct WideTriangle {
    // Indices into the mesh's positions, checked against the vertex count before the triangle is
    // made.
    u32 vertex[3];
    // At first the corner's number within the whole mesh, as there is one coordinate per corner.
    // This can exceed 65535, hence u32; sharing equal coordinates may renumber it before it is
    // narrowed to u16.
    u32 uv[3];
    // The source polygon, kept to look up the material and to name and select the polygon if it
    // proves faulty. Triangles of one polygon stay next to each other, which the loops in
    // ConvertMesh rely on.
    u32 polygon;
};

// Null when there is no graphics engine; callers test for it and then use only the exporter's own
// database.
KVR_Database* GlobalDb() { return g_graphics_engine ? g_graphics_engine->m_global_database.get() : nullptr; }

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(const Vector2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Numbers for one report: as many as fit in room characters, then how many more.
std::string NumberList(const std::vector<u32>& numbers, size_t room)
{
    std::string list;
    size_t shown = 0;
    for (u32 n : numbers) {
        const std::string item = std::to_string(n);
        // The first number is listed whatever the room, and the closing "and N more" comes on top
        // of it. With 1, 2, 30 and room for 5, "1, 2" takes 4 characters, 30 would make it 8, and
        // the result is "1, 2 and 1 more".
        if (shown > 0 && list.size() + item.size() + 2 > room) break;
        list += (shown ? ", " : "") + item;
        ++shown;
    }
    if (shown < numbers.size()) list += " and " + std::to_string(numbers.size() - shown) + " more";
    return list;
}

}  // namespace

// Marks a polygon as selected in the scene; ConvertMesh uses it to show the user which faces made
// the mesh fail.
void KVR_Exporter::SelectPolygon(const SAA_Elem& element, const SAA_SubElem& polygon)
{
    SAA_polygonSetSelected(&m_scene, &element, 1, &polygon, 1);
}

// The tags can only be written here as a whole array, so the present ones are read first and one
// is changed. If they cannot be read nothing is written, because the zeros in the buffer would
// clear the tags of the other vertices. An index out of range is ignored.
void KVR_Exporter::TagVertex(const SAA_Elem& element, int vertex)
{
    int count = 0;
    if (SAA_modelGetNbVertices(&m_scene, &element, &count) != SAA_OK || count <= 0) return;
    if (vertex < 0 || vertex >= count) return;
    std::vector<unsigned short> tags(static_cast<size_t>(count), 0);
    if (SAA_modelGetVerticesTagged(&m_scene, &element, count, tags.data()) != SAA_OK) return;
    tags[static_cast<size_t>(vertex)] = 1;
    SAA_modelSetVerticesTagged(&m_scene, &element, count, tags.data());
}

// Fills t so that u' = u*t[0] + v*t[2] + t[4] and v' = u*t[1] + v*t[3] + t[5], which comes to u' =
// (u - ou) / su and v' = (1 - ov - v) / sv; v is flipped. With su = 2, ou = 0.5, sv = 1 and ov =
// 0, the point (1, 0.25) becomes (0.25, 0.75). On false t is left unfilled.
bool KVR_Exporter::GetTextureTransform(const SAA_Elem& texture, f32 t[6])
{
    // The getters' results are not looked at: a value that is not set stays at scale 1 or offset
    // 0, which changes nothing but the flip of v.
    f32 su = 1.0f, sv = 1.0f, ou = 0.0f, ov = 0.0f;
    SAA_texture2DGetUScale(&m_scene, &texture, &su);
    SAA_texture2DGetVScale(&m_scene, &texture, &sv);
    SAA_texture2DGetUOffset(&m_scene, &texture, &ou);
    SAA_texture2DGetVOffset(&m_scene, &texture, &ov);
    // Both scales are divided by below. Offsets are not tested here; a bad one shows up in
    // ConvertMesh as a coordinate that is not finite.
    if (su == 0.0f || sv == 0.0f || !std::isfinite(su) || !std::isfinite(sv)) {
        ReportError("Texture '%s' has a scale of %g x %g - cannot map it.", GetPictureName(texture).c_str(),
                    static_cast<double>(su), static_cast<double>(sv));
        return false;
    }
    const f32 a = 1.0f / su;
    const f32 b = 1.0f / sv;
    t[0] = a;
    t[1] = 0.0f;
    t[2] = 0.0f;
    t[3] = -b;
    t[4] = -a * ou;
    t[5] = (1.0f - ov) * b;
    return true;
}

// Works in three stages: read everything from the scene into flat arrays, build and check
// triangles, coordinates and positions with wide indices, and only then fill the mesh and weld,
// merge and split it. Each failure is reported with ReportError before nullptr is returned, so the
// caller need not report it again.
KVR_Mesh* KVR_Exporter::ConvertMesh(KVR_Node* parent, const SAA_Elem& element, const char* name,
                                    const ExportCommandState& state)
{
    KVR_Mesh* mesh = new KVR_Mesh(m_database, parent, name);

    int nv = 0, np = 0;
    if (SAA_meshGetNbVertices(&m_scene, &element, &nv) != SAA_OK ||
        SAA_meshGetNbPolygons(&m_scene, &element, &np) != SAA_OK || nv < 0 || np < 0) {
        ReportError("Cannot read the geometry of mesh '%s'.", name);
        return nullptr;
    }
    if (nv == 0) {
        ReportError("Mesh '%s' has no vertices.", name);
        return nullptr;
    }
    // With at most 65535 vertices the highest index is 65534, so the narrowing to u16 further down
    // loses nothing.
    if (static_cast<size_t>(nv) > kMaxIndex) {
        ReportError("Mesh '%s' has %d vertices - at most %d can be written.", name, nv, static_cast<int>(kMaxIndex));
        return nullptr;
    }

    std::vector<SAA_DVector> vertices(static_cast<size_t>(nv));
    std::vector<SAA_SubElem> polygons(static_cast<size_t>(np));
    if (SAA_modelGetVertices(&m_scene, &element, 0, 0, nv, vertices.data()) != SAA_OK ||
        (np > 0 && SAA_meshGetPolygons(&m_scene, &element, 0, 0, np, polygons.data()) != SAA_OK)) {
        ReportError("Cannot read the geometry of mesh '%s'.", name);
        return nullptr;
    }

    // Texture counts, textures and materials are optional: if they cannot be read the mesh goes on
    // without a texture or with the fallback material. Vertices, polygons and corners are not, and
    // failing to read them ends the conversion.
    std::vector<int> textureCounts(static_cast<size_t>(np), 0);
    const bool haveTextureCounts =
        np > 0 && SAA_polygonGetNbTexture2D(&m_scene, &element, np, polygons.data(), textureCounts.data()) == SAA_OK;
    std::vector<SAA_Elem> materials(static_cast<size_t>(np));
    const bool haveMaterials =
        np > 0 && SAA_polygonGetMaterials(&m_scene, &element, np, polygons.data(), materials.data()) == SAA_OK;
    // The textures of all polygons in one list. Only the first entry is used, for the whole mesh.
    std::vector<SAA_Elem> textures;
    if (haveTextureCounts) {
        size_t total = 0;
        // A negative count is taken as 0, so it cannot wrap to a huge size.
        for (int c : textureCounts) total += static_cast<size_t>(std::max(c, 0));
        if (total > 0) {
            textures.resize(total);
            if (SAA_polygonGetTexture2D(&m_scene, &element, np, polygons.data(), static_cast<int>(total),
                                        textures.data()) != SAA_OK)
                textures.clear();
        }
    }

    std::vector<int> cornerCounts(static_cast<size_t>(np), 0);
    if (np > 0 &&
        SAA_polygonGetNbCtrlVertices(&m_scene, &element, np, polygons.data(), cornerCounts.data()) != SAA_OK) {
        ReportError("Cannot read the polygons of mesh '%s'.", name);
        return nullptr;
    }
    // The corners of all polygons lie in one run, polygon after polygon; corners, us, vs and
    // indices are parallel arrays over that run.
    size_t cornerTotal = 0;
    for (int c : cornerCounts) cornerTotal += static_cast<size_t>(std::max(c, 0));
    std::vector<SAA_SubElem> corners(cornerTotal);
    std::vector<f32> us(cornerTotal), vs(cornerTotal);
    std::vector<int> indices(cornerTotal);
    if (cornerTotal > 0 &&
        (SAA_polygonGetCtrlVertices(&m_scene, &element, np, polygons.data(), static_cast<int>(cornerTotal),
                                    corners.data()) != SAA_OK ||
         SAA_ctrlVertexGetUVTxtCoords(&m_scene, &element, static_cast<int>(cornerTotal), corners.data(), 1, us.data(),
                                      vs.data()) != SAA_OK ||
         SAA_ctrlVertexGetIndices(&m_scene, &element, static_cast<int>(cornerTotal), corners.data(), indices.data()) !=
             SAA_OK)) {
        ReportError("Cannot read the polygons of mesh '%s'.", name);
        return nullptr;
    }

    // Triangles: each polygon a fan around its first corner, every triangle in the reverse
    // of the polygon's corner order. Polygons of fewer than three corners have no area.
    std::vector<WideTriangle> triangles;
    // Position of the current polygon's first corner in that run: counts of 4, 2 and 3 give 0, 4
    // and 6. It has to advance past skipped polygons too, or every later polygon would read its
    // neighbour's corners.
    size_t base = 0;
    bool warnedTextures = false;
    for (int i = 0; i < np; ++i) {
        const size_t n = static_cast<size_t>(std::max(cornerCounts[static_cast<size_t>(i)], 0));
        if (n < 3) {
            ReportWarning("Mesh '%s': polygon %d has %d corners - skipped.", name, i, static_cast<int>(n));
            base += n;
            continue;
        }
        // Once per mesh: a mesh of many such polygons would say it for each.
        if (haveTextureCounts && textureCounts[static_cast<size_t>(i)] > 1 && !warnedTextures) {
            warnedTextures = true;
            ReportWarning("Found polygon with more than 1 texture. Not yet supported. Using first texture only.");
        }
        // Checked before any triangle of the polygon is added, as the indices are later used
        // without another test.
        for (size_t k = 0; k < n; ++k) {
            const int v = indices[base + k];
            if (v < 0 || v >= nv) {
                ReportError("Mesh '%s': polygon %d uses vertex %d of %d.", name, i, v, nv);
                return nullptr;
            }
        }
        auto corner = [&](size_t k) { return static_cast<u32>(base + k); };
        // Takes three corner numbers within the polygon; position and texture coordinate come from
        // the same corner.
        auto add = [&](size_t a, size_t b, size_t c) {
            WideTriangle t;
            const size_t ks[3] = {a, b, c};
            for (int j = 0; j < 3; ++j) {
                t.uv[j] = corner(ks[j]);
                t.vertex[j] = static_cast<u32>(indices[base + ks[j]]);
            }
            t.polygon = static_cast<u32>(i);
            triangles.push_back(t);
        };
        // A polygon of n corners gives n - 2 triangles. A quad gives (2, 1, 0) and (2, 0, 3), a
        // pentagon also (3, 0, 4); each runs against the order 0, 1, 2, 3, 4, so all faces of a
        // polygon point the same way.
        add(2, 1, 0);
        for (size_t k = 3; k < n; ++k) add(k - 1, 0, k);
        base += n;
    }
    // Reached with no polygons at all as well as when each one was skipped.
    if (triangles.empty()) {
        ReportError("Mesh '%s' has no faces.", name);
        return nullptr;
    }

    // Texture coordinates, per corner, through the first texture's transform.
    std::vector<Vector2> uvs(cornerTotal, Vector2(0.0f, 0.0f));
    // Without a texture the coordinates in the scene are not used and every corner keeps (0, 0).
    if (!textures.empty()) {
        f32 t[6];
        if (!GetTextureTransform(textures[0], t)) return nullptr;
        for (size_t c = 0; c < cornerTotal; ++c) {
            const f32 u = us[c], v = vs[c];
            uvs[c] = Vector2(u * t[0] + v * t[2] + t[4], u * t[1] + v * t[3] + t[5]);
            // Besides keeping bad numbers out of the file, this protects the map below: a NaN has
            // no place in its ordering, and lookups would go wrong.
            if (!Finite(uvs[c])) {
                ReportError("Mesh '%s': texture coordinate %d is not a finite number.", name, static_cast<int>(c));
                return nullptr;
            }
        }
    }

    // More corners than a face index can name: equal coordinates are shared first, keeping
    // the first of each, which is what the weld would make of them anyway.
    const size_t cornersBefore = cornerTotal;
    if (uvs.size() > kMaxIndex) {
        std::map<std::pair<f32, f32>, u32> first;
        std::vector<u32> remap(uvs.size());
        std::vector<Vector2> shared;
        for (size_t c = 0; c < uvs.size(); ++c) {
            const auto key = std::make_pair(uvs[c].x, uvs[c].y);
            // The new index is the size of shared before the coordinate is appended, so it is the
            // place it will get. Corners with coordinates A, B, A give shared = A, B and remap =
            // 0, 1, 0. An untextured mesh shrinks to a single coordinate here.
            const auto [it, inserted] = first.emplace(key, static_cast<u32>(shared.size()));
            if (inserted) shared.push_back(uvs[c]);
            remap[c] = it->second;
        }
        for (WideTriangle& t : triangles)
            for (u32& uv : t.uv) uv = remap[uv];
        uvs.swap(shared);
    }
    // Still too many after sharing means that many different coordinates, which the face indices
    // cannot number.
    if (uvs.size() > kMaxIndex) {
        ReportError("Mesh '%s' has %d texture coordinates - at most %d can be written.", name,
                    static_cast<int>(uvs.size()), static_cast<int>(kMaxIndex));
        return nullptr;
    }

    // Positions, as they will be stored.
    std::vector<Vector3> positions(static_cast<size_t>(nv));
    for (int i = 0; i < nv; ++i) {
        const SAA_DVector& p = vertices[static_cast<size_t>(i)];
        // Positions are homogeneous and divided by w: (2, 4, 6) with w = 2 is stored as (1, 2, 3).
        // With w = 0 there is no such point.
        if (p.w == 0.0) {
            ReportError("Mesh '%s': vertex %d has w = 0.", name, i);
            return nullptr;
        }
        const double r = 1.0 / p.w;
        positions[static_cast<size_t>(i)] =
            Vector3(static_cast<f32>(p.x * r), static_cast<f32>(p.y * r), static_cast<f32>(p.z * r));
        // Tested after the conversion to f32, because a double can be finite and still too large
        // for the stored type.
        if (!Finite(positions[static_cast<size_t>(i)])) {
            ReportError("Mesh '%s': vertex %d is not at a finite position.", name, i);
            return nullptr;
        }
    }

    // The counts are final only now. There is one group per triangle, so that group g and triangle
    // g correspond until the groups are merged.
    mesh->Allocate(static_cast<int>(triangles.size()), nv, static_cast<int>(uvs.size()));
    mesh->m_texture = ConvertTexture(textures.empty() ? nullptr : &textures[0]);
    for (int i = 0; i < nv; ++i) mesh->m_positions[i] = positions[static_cast<size_t>(i)];
    for (size_t c = 0; c < uvs.size(); ++c) mesh->m_uvs[c] = uvs[c];

    // One group per triangle, each with its polygon's material.
    KVR_LightingMaterial* material = nullptr;
    // Matches no polygon, so the first triangle fetches its material. After that ConvertMaterial
    // runs once per polygon and not for each triangle of the fan.
    u32 materialPolygon = ~0u;
    for (size_t g = 0; g < triangles.size(); ++g) {
        const WideTriangle& t = triangles[g];
        if (t.polygon != materialPolygon) {
            materialPolygon = t.polygon;
            material = ConvertMaterial(haveMaterials ? &materials[t.polygon] : nullptr, name);
        }
        KVR_VertexLighting_Group& group = mesh->m_groups[g];
        group.AllocateFaces(1);
        group.m_material = material;
        KVR_Face& f = group.m_faces[0];
        for (int j = 0; j < 3; ++j) {
            f.vertex[j] = static_cast<u16>(t.vertex[j]);
            f.uv[j] = static_cast<u16>(t.uv[j]);
        }
    }

    // The hook sees the mesh before welding and merging. It must leave one group with one face per
    // triangle, as the check for faulty faces below indexes the groups by triangle.
    MeshExportHook(element, *mesh);

    const u32 before = mesh->m_uv_count;
    KVR_ExporterWeldUVs(*mesh, 0.001f);
    // Adds what sharing removed to what the weld removed: 70000 corners shared down to 50000 and
    // welded to 40000 give 20000 + 10000 = 30000. The "vertices" in the message are texture
    // coordinates.
    const size_t removed = (cornersBefore - before) + (before - mesh->m_uv_count);
    if (removed > 0) ReportInfo("Merge removed %d vertices", static_cast<int>(removed));

    std::vector<u32> faulty;  // polygons, each once
    // Has to run before the merge: afterwards group g no longer belongs to triangle g, and the
    // source polygon could not be told.
    for (size_t g = 0; g < triangles.size(); ++g) {
        const KVR_Face& f = mesh->m_groups[g].m_faces[0];
        // A triangle that uses a position twice has no area and gives no usable normal.
        if (f.vertex[0] == f.vertex[1] || f.vertex[1] == f.vertex[2] || f.vertex[0] == f.vertex[2]) {
            // Comparing with the last entry is enough to list each polygon once, because the
            // triangles of a polygon are adjacent.
            if (faulty.empty() || faulty.back() != triangles[g].polygon) faulty.push_back(triangles[g].polygon);
            SelectPolygon(element, polygons[triangles[g].polygon]);
        }
    }

    KVR_ExporterMergeGroupsByMaterial(*mesh);

    // Reported after the loop so that the user gets all faulty polygons selected and listed at
    // once, not just the first.
    if (!faulty.empty()) {
        ReportInfo("Mesh contains errors: '%s'", name);
        ReportError("Highlighting invalid face(s): polygon%s %s.", faulty.size() > 1 ? "s" : "",
                    NumberList(faulty, 180).c_str());
        return nullptr;
    }

    // A group's face count is a u16: the faces of a material beyond it go on in further
    // groups of that material, so the mesh is written whole.
    KVR_ExporterSplitGroups(*mesh, static_cast<u32>(kMaxIndex));
    // The number of groups is a u16 in the file as well, and splitting can only raise it, so it is
    // tested last.
    if (mesh->m_group_count > static_cast<i32>(kMaxIndex)) {
        ReportError("Mesh '%s' needs %d groups (one per material, %d faces each at most) - at most %d can be written.",
                    name, static_cast<int>(mesh->m_group_count), static_cast<int>(kMaxIndex),
                    static_cast<int>(kMaxIndex));
        return nullptr;
    }
    mesh->Update(KVR_MESH_UPDATE_ALL);
    // Finite positions do not guarantee finite normals, as very large coordinates can overflow in
    // the calculation; hence a test of their own after Update.
    for (u32 i = 0; i < mesh->m_vertex_count; ++i) {
        if (!Finite(mesh->m_normals[i])) {
            ReportError("Mesh '%s': the normal of vertex %d is not a finite number.", name, static_cast<int>(i));
            return nullptr;
        }
    }

    mesh->m_draw_mode = static_cast<u32>(state.culling);
    ReportInfo("Converted mesh: '%s' (v=%d,t=%d)", name, static_cast<int>(mesh->m_vertex_count),
               static_cast<int>(mesh->m_uv_count));

    // The binding keeps a pointer to the mesh, so it is made only here, past the last point where
    // the conversion can fail.
    if (const char* animation = state.TextureAnimationName()) {
        KVR_TextureAnimationBinding binding;
        binding.m_mesh = mesh;
        binding.m_animation = animation;
        binding.m_phase = state.playOffset;
        g_texture_animation_bindings.push_front(binding);
    }
    if (const char* tm = state.TextureMaterialName()) {
        // The name is looked up in the global database alone. If it is not there, the mesh's
        // texture material is left as it was and nothing is reported.
        KVR_Database* global = GlobalDb();
        if (auto* found = global
                ? static_cast<KVR_TextureMaterial*>(global->FindElement(tm, KVR_LIST_TEXTURE_MATERIALS))
                : nullptr)
            mesh->m_texture_material = found;
    }
    return mesh;
}

// ---------------------------------------------------------------------------------------
// Materials, textures and lights

KVR_LightingMaterial* KVR_Exporter::ConvertMaterial(const SAA_Elem* material, const char* meshName)
{
    // Null comes from ConvertMesh when the polygon materials could not be read. The result is then
    // the engine's default, or null without an engine.
    if (!material) return m_engine ? m_engine->GetDefaultLightingMaterial() : nullptr;

    // A material without a usable name is converted once, under a name of its own.
    const std::string record(reinterpret_cast<const char*>(material), sizeof *material);
    // The key is the raw bytes of the scene handle. Without this lookup the next polygon of the
    // same nameless material would find MESH_material taken and create MESH_material_2, and so on
    // for every polygon.
    if (const auto known = m_unnamed_materials.find(record); known != m_unnamed_materials.end()) return known->second;

    const std::string whole = GetElementName(*material);
    // Cuts the name at the first dot and drops everything up to the first dash: "scene-red.2"
    // becomes "scene-red" and then "red". Names such as ".1" or "red-" leave nothing and are
    // handled below.
    std::string name = whole.substr(0, whole.find('.'));
    const size_t dash = name.find('-');
    if (dash != std::string::npos) name = name.substr(dash + 1);
    bool unnamed = false;
    KVR_Database* global = GlobalDb();
    // Looks in both databases, because the search further down does too and would otherwise hand
    // out an unrelated material of the same name.
    auto taken = [&](const std::string& n) {
        return (global && global->FindElement(n.c_str(), KVR_LIST_LIGHTING_MATERIALS)) ||
            m_database->FindElement(n.c_str(), KVR_LIST_LIGHTING_MATERIALS);
    };
    if (whole.empty()) {
        // Without a name the reader would drop it, and the mesh would lose its colour.
        unnamed = true;
        const std::string base = std::string(meshName && *meshName ? meshName : "mesh") + "_material";
        name = base;
        // For the mesh cube this tries cube_material, cube_material_2, cube_material_3 and stops
        // at the first free name.
        for (int n = 2; taken(name); ++n) name = base + "_" + std::to_string(n);
        ReportWarning("A material without a name is exported as '%s'.", name.c_str());
    } else if (name.empty()) {
        // Also marked as unnamed, so that the record below answers later calls and the warning is
        // not repeated.
        unnamed = true;
        ReportWarning("Material name '%s' cuts to nothing - keeping it whole.", whole.c_str());
        name = whole;
    }

    // An existing material of that name is used as it is, the global database first; the scene's
    // colours are then not read. Materials whose names cut to the same text, such as "a-red" and
    // "b-red", therefore share one.
    KVR_LightingMaterial* converted = nullptr;
    if (global)
        if (auto* found = global->FindElement(name.c_str(), KVR_LIST_LIGHTING_MATERIALS))
            converted = static_cast<KVR_LightingMaterial*>(found);
    if (!converted)
        if (auto* found = m_database->FindElement(name.c_str(), KVR_LIST_LIGHTING_MATERIALS))
            converted = static_cast<KVR_LightingMaterial*>(found);
    if (!converted) {
        f32 a[3] = {0, 0, 0}, d[3] = {0, 0, 0}, s[3] = {0, 0, 0};
        f32 decay = 0.0f;
        int model = 0;
        SAA_materialGetAmbient(&m_scene, material, &a[0], &a[1], &a[2]);
        SAA_materialGetDiffuse(&m_scene, material, &d[0], &d[1], &d[2]);
        SAA_materialGetSpecular(&m_scene, material, &s[0], &s[1], &s[2]);
        SAA_materialGetSpecularDecay(&m_scene, material, &decay);
        SAA_materialGetShadingModel(&m_scene, material, &model);
        // Shading models other than 1 and 4 are written as diffuse, including the 0 that remains
        // when the model cannot be read.
        const int mode = model == 1 ? KVR_LIGHTING_AMBIENT : model == 4 ? KVR_LIGHTING_SPECULAR : KVR_LIGHTING_DIFFUSE;
        converted = new KVR_LightingMaterial(m_database, name.c_str(), mode, KVR_Colour(a[0], a[1], a[2]),
                                             KVR_Colour(d[0], d[1], d[2]), KVR_Colour(s[0], s[1], s[2]), decay);
        ReportInfo("Converted material: '%s'", converted->m_name);
    }
    // Named materials need no record, as the next call finds them by name.
    if (unnamed) m_unnamed_materials[record] = converted;
    return converted;
}

// Reduces a picture path to the texture name: "/pics/wood0012" loses its folder and is cut at the
// first "00", leaving "wood". The cut applies wherever the zeros stand, so "1001" becomes "1".
// Without "00" the whole last part is kept. An empty result means that the name could not be read
// or nothing was left.
std::string KVR_Exporter::GetPictureName(const SAA_Elem& texture)
{
    int length = 0;
    if (SAA_texture2DGetPicNameLength(&m_scene, &texture, &length) != SAA_OK || length < 0) return std::string();
    // One more than the length, for the terminator; the string below is built up to the first zero
    // byte.
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    if (SAA_texture2DGetPicName(&m_scene, &texture, length + 1, buffer.data()) != SAA_OK) return std::string();
    std::string name(buffer.data());
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t zeros = name.find("00");
    if (zeros != std::string::npos) name = name.substr(0, zeros);
    return name;
}

// Looks only at the first element behind the pointer and takes over nothing but its name. Null,
// for a mesh without textures, gives null.
KVR_Texture* KVR_Exporter::ConvertTexture(const SAA_Elem* textures)
{
    if (!textures) return nullptr;
    return new KVR_Texture(nullptr, GetPictureName(*textures).c_str(), 0, 0, 0, 0);
}

// Creates the light by type and then sets colour and range, which are common to the three kinds.
// An unsupported type is reported before anything is created and returns nullptr.
KVR_Light* KVR_Exporter::ConvertLight(KVR_Node* parent, const SAA_Elem& element, const char* name)
{
    int type = 0;
    SAA_lightGetType(&m_scene, &element, &type);
    KVR_Light* light = nullptr;
    switch (type) {
    case SAA_LIGHT_POINT: light = new KVR_Point_Light(m_database, parent, name); break;
    case SAA_LIGHT_SPOT: light = new KVR_Spot_Light(m_database, parent, name); break;
    case SAA_LIGHT_DIRECTIONAL: light = new KVR_Directional_Light(m_database, parent, name); break;
    default: ReportError("Light type not supported: '%s' (type %d)", name, type); return nullptr;
    }
    // Values that cannot be read stay at white and at a range of 0, which leads to the "no range"
    // warning for a point or spot light.
    f32 r = 1.0f, g = 1.0f, b = 1.0f, start = 0.0f, end = 0.0f;
    SAA_lightGetColor(&m_scene, &element, &r, &g, &b);
    SAA_lightGetStart(&m_scene, &element, &start);
    SAA_lightGetEnd(&m_scene, &element, &end);
    light->m_colour = KVR_Colour(r, g, b);
    light->m_inner_radius = start;
    // The falloff is the distance beyond the inner radius, not the outer radius: a start of 10 and
    // an end of 25 give 15.
    light->m_falloff = end - start;
    // Keeps the falloff from going negative; the light then ends sharply at its inner radius.
    if (end < start) {
        ReportWarning("Light '%s' ends before it starts - falloff 0.", name);
        light->m_falloff = 0.0f;
    }
    // A light with a position reaches only as far as its range.
    if (type != SAA_LIGHT_DIRECTIONAL && !(light->GetRange() > 0.0f))
        ReportWarning("Light '%s' has no range (KVR_LIGHT_START, KVR_LIGHT_END) - it lights nothing.", name);
    return light;
}
