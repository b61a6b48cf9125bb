/*
 * Builds the start-up 3D models in code and saves each as a database file. A model function makes
 * a KVR_Database and a tree of nodes, collects triangles in MeshBuilder objects, turns them into
 * meshes with Build, which fetches materials by name through Material, and ends in Save.
 * WriteModels creates the global graphics engine first, runs the model functions and then removes
 * it. Models with meshes that have no texture are written a second time for the software device,
 * with a white texture on those meshes.
 */
#include "ContentModels.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ContentImages.h"
#include "KVR_AnimationChannel.h"
#include "KVR_Database.h"
#include "KVR_EngineSettings.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_LODControl.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"
#include "KVR_Node.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_SpriteNode.h"
#include "KVR_Stream.h"
#include "KVR_Texture.h"
#include "KVR_VertexLightingGroup.h"

namespace content {

namespace {

constexpr float kPi = 3.14159265f;

// ------------------------------------------------------------------ materials

struct MaterialSpec {
    const char* name;
    int mode;
    // One number for all three channels, so ambient light is a neutral grey; specular is handled
    // the same way.
    float ambient;
    KVR_Colour diffuse;
    float specular;
    float power;
};

// Every lighting material the models name; "material.vxo" carries them all.
const MaterialSpec kMaterials[] = {
    {"teamhull", KVR_LIGHTING_SPECULAR, 0.16f, {1.0f, 1.0f, 1.0f}, 0.9f, 24.0f},
    {"hullgrey", KVR_LIGHTING_SPECULAR, 0.14f, {0.72f, 0.74f, 0.78f}, 0.8f, 30.0f},
    {"teamlogo", KVR_LIGHTING_SPECULAR, 0.0f, {1.0f, 1.0f, 1.0f}, 1.0f, 100.0f},
    {"logoedge", KVR_LIGHTING_AMBIENT, 0.0f, {0.78f, 0.55f, 0.16f}, 0.0f, 2.0f},
    {"logochrome", KVR_LIGHTING_SPECULAR, 0.2f, {0.8f, 0.85f, 0.9f}, 1.0f, 60.0f},
    {"glass", KVR_LIGHTING_SPECULAR, 0.05f, {0.1f, 0.2f, 0.35f}, 1.0f, 80.0f},
    {"engineglow", KVR_LIGHTING_AMBIENT, 0.0f, {0.6f, 0.85f, 1.0f}, 0.0f, 2.0f},
    {"scorched", KVR_LIGHTING_DIFFUSE, 0.05f, {0.12f, 0.1f, 0.09f}, 0.0f, 2.0f},
    {"dish", KVR_LIGHTING_SPECULAR, 0.15f, {0.8f, 0.8f, 0.8f}, 1.0f, 40.0f},
    {"starfield", KVR_LIGHTING_AMBIENT, 0.0f, {1.0f, 1.0f, 1.0f}, 0.0f, 2.0f},
    {"starwhite", KVR_LIGHTING_AMBIENT, 0.0f, {1.0f, 1.0f, 1.0f}, 0.0f, 2.0f},
    {"starblue", KVR_LIGHTING_AMBIENT, 0.0f, {0.7f, 0.8f, 1.0f}, 0.0f, 2.0f},
    {"staryellow", KVR_LIGHTING_AMBIENT, 0.0f, {1.0f, 0.85f, 0.6f}, 0.0f, 2.0f},
    {"fireball", KVR_LIGHTING_AMBIENT, 0.0f, {1.0f, 0.85f, 0.6f}, 0.0f, 2.0f},
    {"lightbulb", KVR_LIGHTING_AMBIENT, 0.0f, {1.0f, 0.97f, 0.8f}, 0.0f, 2.0f},
    {"lightring", KVR_LIGHTING_AMBIENT, 0.0f, {0.9f, 0.75f, 0.3f}, 0.0f, 2.0f},
    {"defaultgrey", KVR_LIGHTING_DIFFUSE, 0.3f, {0.85f, 0.85f, 0.85f}, 0.0f, 2.0f},
};

// Returns the database's material of that name, or creates it from the table on first use, so
// meshes in one model share it. A name missing from the table gives null, which Build passes
// straight on to the mesh group, so names used by models must be in kMaterials.
KVR_LightingMaterial* Material(KVR_Database* db, const char* name)
{
    if (auto* found = static_cast<KVR_LightingMaterial*>(db->FindElement(name, KVR_LIST_LIGHTING_MATERIALS)))
        return found;
    for (const MaterialSpec& m : kMaterials)
        if (std::string(m.name) == name)
            return new KVR_LightingMaterial(db, m.name, m.mode, KVR_Colour(m.ambient, m.ambient, m.ambient), m.diffuse,
                                            KVR_Colour(m.specular, m.specular, m.specular), m.power);
    return nullptr;
}

// ------------------------------------------------------------------ geometry

struct Corner {
    // Indices into positions and uvs. They are separate so that one position can carry different
    // texture coordinates on either side of a texture seam.
    int v, t;
};

struct Triangle {
    Corner c[3];
    // Index into the material list given to Build; it must be within that list, since Build counts
    // with it unchecked.
    int group;
};

// Triangles over shared positions and texture coordinates, put into a mesh at the end.
// Faces are oriented by the side they are seen from: a face is drawn when its plane
// normal points away from the eye.
class MeshBuilder {
public:
    std::vector<Vector3> positions;
    std::vector<Vector2> uvs;
    std::vector<Triangle> triangles;

    // Positions are not merged: each call adds one, and sharing happens only where a caller reuses
    // an index.
    int Position(const Vector3& p)
    {
        positions.push_back(p);
        return static_cast<int>(positions.size()) - 1;
    }
    int Uv(float u, float v)
    {
        uvs.push_back({u, v});
        return static_cast<int>(uvs.size()) - 1;
    }
    Corner Vertex(const Vector3& p, float u, float v) { return {Position(p), Uv(u, v)}; }

    // Seen from the side viewer points to.
    void Tri(Corner a, Corner b, Corner c, int group, const Vector3& viewer)
    {
        // Orients the triangle from viewer, so callers need not care about winding. For (0,0,0),
        // (1,0,0), (0,1,0) the normal is (0,0,1); with viewer (0,0,1) the dot product is 1, so b
        // and c are swapped and the normal points away. Corners carry their texture coordinates
        // with them, so the swap leaves the mapping intact. A viewer exactly edge-on changes
        // nothing.
        const Vector3 n = Cross(positions[b.v] - positions[a.v], positions[c.v] - positions[a.v]);
        // Zero-area triangles have no normal to orient by and are dropped; their positions stay in
        // the list.
        if (n.LengthSquared() <= 0.0f) return;
        if (Dot(n, viewer) > 0.0f) std::swap(b, c);
        triangles.push_back({{a, b, c}, group});
    }
    // Corners in order round the quad.
    void Quad(Corner a, Corner b, Corner c, Corner d, int group, const Vector3& viewer)
    {
        // Split along the a-c diagonal, each half oriented on its own. Corners given in crossing
        // order would produce overlapping halves.
        Tri(a, b, c, group, viewer);
        Tri(a, c, d, group, viewer);
    }

    // A flat quad with its own corners, its texture spanning (u0, v0) to (u1, v1).
    void FlatQuad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, int group,
                  const Vector3& viewer, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1)
    {
        Quad(Vertex(a, u0, v0), Vertex(b, u1, v0), Vertex(c, u1, v1), Vertex(d, u0, v1), group, viewer);
    }

    void Box(const Vector3& lo, const Vector3& hi, int group, float uvScale = 1.0f)
    {
        const Vector3 c = (lo + hi) * 0.5f;
        // Bit 0 of the index picks x, bit 1 y and bit 2 z: corner 5 is (hi.x, lo.y, hi.z). The
        // face lists go round the edge of each side, as Quad requires.
        auto p = [&](int i) { return Vector3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z); };
        const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
        for (const auto& f : faces) {
            // Centre of the face, from two opposite corners. Minus the box centre it points
            // outwards, which serves as the viewer. Texture coordinates are edge length times
            // uvScale, so the texture keeps one scale on all sides.
            const Vector3 mid = (p(f[0]) + p(f[2])) * 0.5f;
            const Vector3 e1 = p(f[1]) - p(f[0]), e2 = p(f[3]) - p(f[0]);
            FlatQuad(p(f[0]), p(f[1]), p(f[2]), p(f[3]), group, mid - c, 0, 0, e1.Length() * uvScale,
                     e2.Length() * uvScale);
        }
    }

    // A surface of revolution about z: rings of (z, radius), each squashed by ySquash.
    // u runs round, v along. Rings of radius 0 become single points (the poles).
    void Lathe(const std::vector<Vector2>& rings, int segments, float ySquash, int group, float uRepeat, float vRepeat,
               const Vector3& centre = {0, 0, 0})
    {
        std::vector<std::vector<Corner>> grid;
        // In a ring x holds z and y holds the radius. The first and last rings must differ in z,
        // because v divides by that distance.
        const float zMin = rings.front().x, zMax = rings.back().x;
        for (const Vector2& ring : rings) {
            std::vector<Corner> row;
            const float v = (ring.x - zMin) / (zMax - zMin) * vRepeat;
            int pole = -1;
            // One corner more than there are segments: the last column reuses the first column's
            // position but has its own u, so the texture closes at uRepeat instead of running
            // backwards across the final segment. 12 segments give 13 corners on 12 positions.
            for (int s = 0; s <= segments; ++s) {
                const float a = 2.0f * kPi * s / segments;
                const int index = s % segments;
                int pos;
                if (ring.y <= 0.0f) {
                    // The pole's position is made once and shared by the whole row, while each
                    // corner still gets its own u.
                    if (pole < 0) pole = Position(centre + Vector3(0, 0, ring.x));
                    pos = pole;
                } else if (s == segments) {
                    pos = row[0].v;
                } else {
                    pos = Position(centre + Vector3(std::cos(a) * ring.y, std::sin(a) * ring.y * ySquash, ring.x));
                }
                (void)index;
                row.push_back({pos, Uv(uRepeat * s / segments, v)});
            }
            grid.push_back(row);
        }
        for (size_t r = 0; r + 1 < grid.size(); ++r)
            for (int s = 0; s < segments; ++s) {
                const float a = 2.0f * kPi * (s + 0.5f) / segments;
                // The outward direction at the middle of the segment. Below it is tilted along z
                // by the change in radius, which decides flat steps: two rings at the same z have
                // a normal along z, and the radial part alone would give a dot product of 0. The
                // tilt is right for rings listed in order of rising z.
                const Vector3 out(std::cos(a), std::sin(a), 0.0f);
                const Corner a0 = grid[r][s], a1 = grid[r][s + 1], b0 = grid[r + 1][s], b1 = grid[r + 1][s + 1];
                // The cap of a pole is one triangle; its side faces out along the axis too.
                const Vector3 viewer = out + Vector3(0, 0, (rings[r + 1].y < rings[r].y ? 0.5f : -0.5f));
                // Next to a pole two corners of the quad coincide, so one triangle covers the
                // segment.
                if (a0.v == a1.v)
                    Tri(a0, b0, b1, group, viewer);
                else if (b0.v == b1.v)
                    Tri(a0, a1, b0, group, viewer);
                else
                    Quad(a0, a1, b1, b0, group, viewer);
            }
    }

    // A latitude-longitude sphere, seen from outside or (inside) from its centre.
    void Sphere(const Vector3& centre, const Vector3& radii, int segments, int rings, int group, bool inside,
                float latitudeFrom = -kPi / 2)
    {
        std::vector<std::vector<Corner>> grid;
        for (int r = 0; r <= rings; ++r) {
            // Latitude runs from latitudeFrom up to the top, with y as the axis, unlike Lathe,
            // which turns about z. A start of 0 gives just the upper half.
            const float lat = latitudeFrom + (kPi / 2 - latitudeFrom) * r / rings;
            std::vector<Corner> row;
            int first = -1;
            for (int s = 0; s <= segments; ++s) {
                const float lon = 2.0f * kPi * s / segments;
                int pos;
                // Closes the seam on the first column's position, with u = 1 for the texture.
                // Poles are not merged here: their rings keep one position per segment.
                if (s == segments)
                    pos = first;
                else
                    pos = Position(centre +
                                   Vector3(std::cos(lat) * std::cos(lon) * radii.x, std::sin(lat) * radii.y,
                                           std::cos(lat) * std::sin(lon) * radii.z));
                if (s == 0) first = pos;
                row.push_back({pos, Uv(static_cast<float>(s) / segments, 1.0f - static_cast<float>(r) / rings)});
            }
            grid.push_back(row);
        }
        for (int r = 0; r < rings; ++r)
            for (int s = 0; s < segments; ++s) {
                const Corner a0 = grid[r][s], a1 = grid[r][s + 1], b0 = grid[r + 1][s], b1 = grid[r + 1][s + 1];
                // The average of two opposite corners relative to the centre is close enough to
                // the surface normal to choose a side; negated, it makes the sphere visible from
                // within.
                const Vector3 mid = (positions[a0.v] + positions[b1.v]) * 0.5f - centre;
                const Vector3 viewer = inside ? -mid : mid;
                Quad(a0, a1, b1, b0, group, viewer);
            }
    }

    // A ring lying in the xz plane: major is the distance from the centre to the middle of the
    // tube and minor is the tube's radius.
    void Torus(const Vector3& centre, float major, float minor, int segments, int sides, int group)
    {
        std::vector<std::vector<Corner>> grid;
        for (int s = 0; s <= segments; ++s) {
            std::vector<Corner> row;
            const float a = 2.0f * kPi * s / segments;
            for (int k = 0; k <= sides; ++k) {
                const float b = 2.0f * kPi * k / sides;
                const float r = major + minor * std::cos(b);
                // Both directions close on existing positions but get fresh texture coordinates.
                // The first test covers the last row, where grid[0] already exists. With 20
                // segments and 6 sides this makes 120 positions and 147 texture coordinates.
                const int pos = (s == segments) ? grid[0][k].v
                    : (k == sides)              ? row[0].v
                                   : Position(centre + Vector3(std::cos(a) * r, minor * std::sin(b), std::sin(a) * r));
                row.push_back({pos, Uv(4.0f * s / segments, static_cast<float>(k) / sides)});
            }
            grid.push_back(row);
        }
        for (int s = 0; s < segments; ++s)
            for (int k = 0; k < sides; ++k) {
                const float a = 2.0f * kPi * (s + 0.5f) / segments, b = 2.0f * kPi * (k + 0.5f) / sides;
                // The exact outward normal at the middle of the patch; a direction from the torus
                // centre would be wrong on the inner side of the tube.
                const Vector3 viewer(std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b));
                Quad(grid[s][k], grid[s + 1][k], grid[s + 1][k + 1], grid[s][k + 1], group, viewer);
            }
    }

    // A tapered slab between a root and a tip edge (leading and trailing points), each with
    // its half thickness: wings and fins.
    void Slab(const Vector3& rootLead, const Vector3& rootTrail, const Vector3& tipLead, const Vector3& tipTrail,
              float rootHalf, float tipHalf, const Vector3& up, int group)
    {
        const Vector3 ru = up * rootHalf, tu = up * tipHalf;
        // Corners 0 to 3 go round the upper face and 4 to 7 lie directly below them; the face
        // table relies on that pairing.
        const Vector3 p[8] = {rootLead + ru, rootTrail + ru, tipTrail + tu, tipLead + tu,
                              rootLead - ru, rootTrail - ru, tipTrail - tu, tipLead - tu};
        const Vector3 c = (rootLead + rootTrail + tipLead + tipTrail) * 0.25f;
        const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}, {3, 2, 6, 7}, {0, 1, 5, 4}};
        for (const auto& f : faces) {
            const Vector3 mid = (p[f[0]] + p[f[1]] + p[f[2]] + p[f[3]]) * 0.25f;
            // Uses the middle of the texture in v. On the 128-row hull texture this spans about
            // rows 38 to 90, with the dark band at rows 56 to 71 in the centre.
            FlatQuad(p[f[0]], p[f[1]], p[f[2]], p[f[3]], group, mid - c, 0.0f, 0.3f, 1.0f, 0.7f);
        }
    }

    // The mesh, one group per material, with the texture and texture material named.
    KVR_Mesh* Build(KVR_Database* db, KVR_Node* parent, const char* name, const std::vector<const char*>& materials,
                    const char* texture, const char* textureMaterial = "default") const
    {
        auto* mesh = new KVR_Mesh(db, parent, name);
        std::vector<int> used(materials.size(), 0);
        // Counts faces per material first, because each group is allocated at its exact size.
        for (const Triangle& t : triangles) ++used[static_cast<size_t>(t.group)];
        std::vector<int> groupOf(materials.size(), -1);
        int groups = 0;
        // Materials without triangles get no group, and the rest are numbered without gaps: counts
        // of 5, 0 and 2 give groups 0, -1 and 1.
        for (size_t g = 0; g < materials.size(); ++g)
            if (used[g]) groupOf[g] = groups++;
        // On a failed allocation the mesh is returned without geometry, texture or texture
        // material. Callers still get a non-null node and do not learn of the failure.
        if (mesh->Allocate(groups, static_cast<int>(positions.size()), static_cast<int>(uvs.size())) != 0) return mesh;
        for (size_t i = 0; i < positions.size(); ++i) mesh->m_positions[i] = positions[i];
        for (size_t i = 0; i < uvs.size(); ++i) mesh->m_uvs[i] = uvs[i];
        for (size_t g = 0; g < materials.size(); ++g) {
            if (groupOf[g] < 0) continue;
            KVR_VertexLighting_Group& group = mesh->m_groups[groupOf[g]];
            group.AllocateFaces(static_cast<u32>(used[g]), Material(db, materials[g]));
            u32 i = 0;
            // Goes through all triangles once per material, so faces keep the order in which they
            // were added.
            for (const Triangle& t : triangles) {
                if (t.group != static_cast<int>(g)) continue;
                // Indices are narrowed to 16 bits, so a single builder must stay at or below 65536
                // positions and as many texture coordinates.
                KVR_Face* f = group.SetFace(i++, static_cast<u16>(t.c[0].v), static_cast<u16>(t.c[1].v),
                                            static_cast<u16>(t.c[2].v));
                for (int k = 0; k < 3; ++k) f->uv[k] = static_cast<u16>(t.c[k].t);
            }
        }
        // A null texture leaves the mesh bare, coloured by its lighting material alone.
        if (texture) mesh->m_texture = KVR_Texture::FindOrCreate(nullptr, texture, 0);
        mesh->SetTextureMaterial(textureMaterial);
        // Comes last, once positions, faces and materials are in place.
        mesh->Update(KVR_MESH_UPDATE_ALL);
        return mesh;
    }
};

Matrix34 Translation(float x, float y, float z)
{
    Matrix34 m = g_matrix34_identity;
    m.SetTranslation(x, y, z);
    return m;
}

// Rows: row 2 along forward, row 1 as near up as it can be.
Matrix34 Facing(const Vector3& forward, const Vector3& up)
{
    // Builds a right-angled frame: x is perpendicular to up and forward, then y to both. up must
    // not be parallel to forward, or the cross product has no length to normalise.
    const Vector3 z = Unit(forward);
    const Vector3 x = Unit(Cross(up, z));
    const Vector3 y = Cross(z, x);
    Matrix34 m = g_matrix34_identity;
    m.SetRow(0, x);
    m.SetRow(1, y);
    m.SetRow(2, z);
    return m;
}

KVR_Node* Plain(KVR_Database* db, KVR_Node* parent, const char* name, const Matrix34& local)
{
    auto* node = new KVR_Node(db, parent, name, false);
    node->SetLocalMatrix(local);
    return node;
}

// A channel turning the node about y once per duration, keeping its translation.
void SpinChannel(KVR_Database* db, KVR_Node* node, int keys, float duration, float turns)
{
    // The channel gets the node's name and not the node itself, so the name is what links them
    // here. Give each animated node in a database its own name.
    auto* channel = new AnimationChannel<Matrix34>(db, node->m_name, keys);
    channel->m_duration = duration;
    // Each key replaces the node's whole matrix: the translation is copied in, any rotation it had
    // is not. Place the node before calling this.
    const Vector3 t = node->GetLocalMatrix().GetTranslation();
    for (int k = 0; k < keys; ++k) {
        Matrix34 m;
        // Dividing by keys - 1 puts the first key at 0 and the last at the full angle, so keys
        // must be at least 2. Nine keys and one turn give steps of 45 degrees.
        m.RotationY(turns * 2.0f * kPi * k / (keys - 1));
        m.SetTranslation(t);
        channel->SetValue(k, m);
    }
}

// Where a model goes and for which device. The software device fills faces without a
// texture with a colour it never sets, so its copies ("VXO\Software", looked up first
// there) give every such mesh the plain white texture, which its fillers tint with the
// lit colour as the other device shades the bare faces.
struct Output {
    std::string run;
    bool software = false;

    const char* Folder() const { return software ? "VXO/Software" : "VXO"; }
    // The texture of a mesh that its material alone colours.
    const char* Untextured() const { return software ? "white" : nullptr; }
};

// Writes the whole database to the folder for this device, creating folders as needed. The stream
// calls return 0 for success.
bool Save(KVR_Database* db, const Output& out, const char* file)
{
    const std::string path = (std::filesystem::path(out.run) / out.Folder() / file).string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    KVR_BinaryFileStream s;
    if (s.OpenWrite(path.c_str()) != 0) return false;
    const int written = s.WriteDatabase(db, nullptr);
    s.Close();
    // The failure flag is read after Close, so an error raised while closing counts as well.
    return written == 0 && !s.m_failed;
}

// Resamples a profile of (z, radius) points to n rings by Catmull-Rom.
std::vector<Vector2> Resample(const std::vector<Vector2>& profile, int n)
{
    // n counts the bands, so n + 1 rings come out. The profile needs at least two points.
    std::vector<Vector2> out;
    const int last = static_cast<int>(profile.size()) - 1;
    for (int i = 0; i <= n; ++i) {
        const float t = static_cast<float>(i) / n * last;
        // Held at last - 1 so that the final sample has a segment to lie in: there t = last,
        // giving f = 1. With nine points and n = 5, sample 1 has t = 1.6, so k = 1 and f = 0.6.
        const int k = std::min(static_cast<int>(t), last - 1);
        const float f = t - k;
        // Beyond either end the end point is repeated, which supplies the missing outer neighbour.
        auto at = [&](int j) { return profile[static_cast<size_t>(std::clamp(j, 0, last))]; };
        const Vector2 p0 = at(k - 1), p1 = at(k), p2 = at(k + 1), p3 = at(k + 2);
        // Passes through the inner points: f = 0 gives b and f = 1 gives c, while a and d shape
        // the slopes.
        auto cr = [f](float a, float b, float c, float d) {
            return 0.5f *
                (2 * b + (-a + c) * f + (2 * a - 5 * b + 4 * c - d) * f * f + (-a + 3 * b - 3 * c + d) * f * f * f);
        };
        // The curve can overshoot near a tip, so a negative radius is cut to 0.
        Vector2 p{cr(p0.x, p1.x, p2.x, p3.x), std::max(0.0f, cr(p0.y, p1.y, p2.y, p3.y))};
        // The end points are copied exactly. A tip radius must be precisely 0, not a rounded value
        // near it, for Lathe to close it as a pole.
        if (i == 0) p = profile.front();
        if (i == n) p = profile.back();
        out.push_back(p);
    }
    return out;
}

// ------------------------------------------------------------------ models

bool MaterialLibrary(const Output& out)
{
    KVR_Database& db = *new KVR_Database("material");
    // Material creates on demand, so asking for each name in turn puts the complete table into
    // this database.
    for (const MaterialSpec& m : kMaterials) Material(&db, m.name);
    return Save(&db, out, "material.vxo");
}

// The default model: a fighter with its hull at five levels of detail, engines with
// exhaust, a turning sensor dish, navigation lights, damage and hardpoints.
bool Brelt(const Output& out)
{
    KVR_Database& db = *new KVR_Database("brelt");
    // Seen three-quarter on when placed: nose to the right, towards the viewer.
    KVR_Node* root = Plain(&db, nullptr, "brelt", Facing({0.78f, -0.22f, -0.58f}, {0, 1, 0}));
    db.m_root = root;

    const std::vector<Vector2> fuselage = {{-28, 2.6f}, {-25, 4.4f}, {-14, 5.6f}, {0, 5.9f}, {10, 5.0f},
                                           {19, 3.6f},  {26, 2.0f},  {30, 0.9f},  {32, 0.0f}};
    auto* lod = new KVR_LODControlNode(&db, root, "geometry");
    // Segments round the hull and bands along it, from coarsest to finest. Level 0 has four bands
    // of 6 quads and a nose of 6 triangles, 54 in all; level 4 comes to 858.
    const int detail[5][2] = {{6, 5}, {8, 7}, {11, 10}, {15, 14}, {22, 20}};
    for (int level = 0; level < 5; ++level) {
        MeshBuilder b;
        b.Lathe(Resample(fuselage, detail[level][1]), detail[level][0], 0.72f, 0, 2.0f, 4.0f);
        // Mirrors the parts by changing the sign of x. Mirroring would normally turn faces inside
        // out, but Tri orients each one from its viewer direction.
        for (float side : {-1.0f, 1.0f}) {
            b.Slab({side * 4.6f, -0.6f, 6.0f}, {side * 4.6f, -0.6f, -18.0f}, {side * 26.0f, -2.2f, -9.0f},
                   {side * 26.0f, -2.2f, -19.5f}, 0.9f, 0.3f, {0, 1, 0}, 1);
            // Canards near the nose.
            b.Slab({side * 3.0f, 0.2f, 22.0f}, {side * 3.0f, 0.2f, 15.0f}, {side * 9.0f, 0.2f, 15.5f},
                   {side * 9.0f, 0.2f, 12.5f}, 0.35f, 0.15f, {0, 1, 0}, 1);
        }
        // The fin stands upright, so its thickness runs along x instead of y.
        b.Slab({0.0f, 3.4f, -12.0f}, {0.0f, 3.0f, -26.0f}, {0.0f, 13.0f, -22.0f}, {0.0f, 13.0f, -28.0f}, 0.6f, 0.25f,
               {1, 0, 0}, 1);
        char name[8];
        std::snprintf(name, sizeof name, "lod%d", level);
        // Group 0 is the fuselage and group 1 the wings, canards and fin, matching the order of
        // the material names.
        b.Build(&db, lod, name, {"hullgrey", "teamhull"}, "hull");
    }

    {
        MeshBuilder b;
        // Starting at latitude 0 leaves only the upper half of the ellipsoid, the canopy's visible
        // part.
        b.Sphere({0.0f, 3.0f, 12.0f}, {2.3f, 1.7f, 6.5f}, 14, 6, 0, false, 0.0f);
        b.Build(&db, root, "cockpit", {"glass"}, "metal");
    }

    KVR_Node* engines = Plain(&db, root, "engines", g_matrix34_identity);
    for (float side : {-1.0f, 1.0f}) {
        const bool left = side < 0;
        // Declared outside the block because the nozzle and exhaust below become its children and
        // so move with it.
        KVR_Node* engine = nullptr;
        {
            MeshBuilder b;
            b.Lathe(Resample({{-11, 1.9f}, {-9, 2.3f}, {2, 2.4f}, {9, 2.0f}, {11, 1.2f}, {12, 0.0f}}, 10), 12, 1.0f, 0,
                    1.0f, 2.0f);
            engine = b.Build(&db, engines, left ? "engine_l" : "engine_r", {"hullgrey"}, "metal");
            engine->SetLocalMatrix(Translation(side * 12.5f, -1.6f, -13.0f));
        }
        {
            MeshBuilder b;
            const int n = 16;
            // A fan of 16 triangles. Texture coordinates follow the circle, so the bright centre
            // of the radial engine texture falls in the middle of the disc.
            const Corner centre = b.Vertex({0, 0, -0.2f}, 0.5f, 0.5f);
            for (int k = 0; k < n; ++k) {
                const float a0 = 2 * kPi * k / n, a1 = 2 * kPi * (k + 1) / n;
                b.Tri(centre,
                      b.Vertex({std::cos(a0) * 1.8f, std::sin(a0) * 1.8f, 0}, 0.5f + 0.5f * std::cos(a0),
                               0.5f + 0.5f * std::sin(a0)),
                      b.Vertex({std::cos(a1) * 1.8f, std::sin(a1) * 1.8f, 0}, 0.5f + 0.5f * std::cos(a1),
                               0.5f + 0.5f * std::sin(a1)),
                      0, {0, 0, -1});
            }
            KVR_Mesh* nozzle =
                b.Build(&db, engine, left ? "nozzle_l" : "nozzle_r", {"engineglow"}, "engine", "additive");
            // The engine body is open at z = -11 with radius 1.9. The disc, of radius 1.8, sits
            // just behind that opening and covers it.
            nozzle->SetLocalMatrix(Translation(0.0f, 0.0f, -11.1f));
        }
        // Exhaust: an emitter made from the sprite tables' definition, facing back.
        auto* definition = static_cast<KVR_ParticleEmitter*>(
            KVR_DatabaseElement::GlobalDatabase()->FindNode("exhaust", KVR_ELEMENT_EMITTER_DEFINITION));
        // Falls back to a definition made here when the global database has none, so the model can
        // be generated without the sprite tables.
        if (!definition)
            definition =
                new KVR_ParticleEmitter_Spray(nullptr, nullptr, "exhaust", nullptr, 0.14f, 4.0f, 0.03f, 40.0f, 0.4f, 1);
        KVR_ParticleEmitter* exhaust = definition->Instantiate(&db, engine, left ? "exhaust_l" : "exhaust_r");
        // Forward (0, 0, -1) with up (0, 1, 0) gives x = (-1, 0, 0) and y = (0, 1, 0), a half turn
        // about y. The translation is set afterwards, since Facing leaves it at zero.
        Matrix34 back = Facing({0, 0, -1}, {0, 1, 0});
        back.SetTranslation(0.0f, 0.0f, -12.0f);
        exhaust->SetLocalMatrix(back);
    }

    KVR_Node* mount = Plain(&db, root, "dish_mount", Translation(0.0f, 4.0f, -4.0f));
    {
        MeshBuilder b;
        b.Box({-0.3f, 0.0f, -0.3f}, {0.3f, 1.6f, 0.3f}, 0);
        b.Build(&db, mount, "mast", {"dish"}, "metal");
    }
    {
        MeshBuilder b;
        // A shallow bowl on its side, turned by the animation.
        std::vector<Vector2> bowl;
        for (int k = 0; k <= 5; ++k) {
            // A parabola: the depth grows with the square of the radius, from 0 at the centre to
            // 0.6 at the rim, where r is 2.8. The first ring has radius 0, so Lathe closes the
            // bottom.
            const float r = 2.8f * k / 5;
            bowl.push_back({0.6f * (r / 2.8f) * (r / 2.8f), r});
        }
        std::vector<Vector2> closed = bowl;
        for (int k = 5; k >= 0; --k)
            closed.push_back({bowl[static_cast<size_t>(k)].x - 0.15f, bowl[static_cast<size_t>(k)].y});
        MeshBuilder c;
        c.Lathe(bowl, 14, 1.0f, 0, 1.0f, 1.0f);
        KVR_Mesh* dish = c.Build(&db, mount, "dish", {"dish"}, "metal");
        Matrix34 local = Translation(0.0f, 2.2f, 0.0f);
        // Must come before SpinChannel, which copies this translation into its nine keys;
        // otherwise the animated dish would drop to the foot of the mount.
        dish->SetLocalMatrix(local);
        SpinChannel(&db, dish, 9, 4.0f, 1.0f);
        (void)b;
    }

    KVR_Node* lights = Plain(&db, root, "lights", g_matrix34_identity);
    new KVR_SpriteNode(&db, lights, "navred_l");
    new KVR_SpriteNode(&db, lights, "navgreen_r");
    new KVR_SpriteNode(&db, lights, "beacon_top");
    // The sprites are found by name, so their order among the children does not matter. The two
    // navigation lights sit just outside the wing tips at x = 26 and the beacon just above the fin
    // at y = 13.
    for (KVR_Node* n = lights->m_first_child; n; n = n->m_next_sibling) {
        const std::string name = n->m_name;
        if (name == "navred_l") n->SetLocalMatrix(Translation(-26.5f, -2.2f, -14.0f));
        if (name == "navgreen_r") n->SetLocalMatrix(Translation(26.5f, -2.2f, -14.0f));
        if (name == "beacon_top") n->SetLocalMatrix(Translation(0.0f, 13.6f, -25.0f));
    }

    KVR_Node* damage = Plain(&db, root, "damage", g_matrix34_identity);
    {
        MeshBuilder b;
        // A fixed seed puts the marks in the same places in both copies of the model.
        Random rng(77);
        for (int k = 0; k < 7; ++k) {
            // Angles from 0.3 to 2.8 radians keep the marks on the upper side, where the sine is
            // positive.
            const float z = rng.Range(-20.0f, 16.0f), a = rng.Range(0.3f, 2.8f);
            const float r = 6.0f;
            // An ellipse with the hull's own 0.72 squash and radius 6, just outside the widest
            // hull ring of 5.9, so the patches lie on the surface and not inside it.
            const Vector3 c(std::cos(a) * r, std::sin(a) * r * 0.72f, z);
            // The normal of that ellipse, hence the division by 0.72. Inside this loop the name
            // out hides the function's Output parameter; the Build call after the loop uses the
            // parameter again.
            const Vector3 out = Unit(Vector3(std::cos(a), std::sin(a) / 0.72f, 0));
            const Vector3 t = Unit(Cross(out, Vector3(0, 0, 1)));
            const float s = rng.Range(1.2f, 2.6f);
            // The corners are offset by different amounts along z to make the patch irregular.
            b.FlatQuad(c - t * s - Vector3(0, 0, s), c + t * s - Vector3(0, 0, s * 0.6f), c + t * s + Vector3(0, 0, s),
                       c - t * s + Vector3(0, 0, s * 0.7f), 0, out);
        }
        b.Build(&db, damage, "scorch", {"scorched"}, out.Untextured());
    }
    new KVR_SpriteNode(&db, damage, "smokepuff_1");
    damage->m_first_child->SetLocalMatrix(Translation(3.5f, 4.0f, -6.0f));

    // Empty nodes that carry nothing but a name and a position.
    KVR_Node* hardpoints = Plain(&db, root, "hardpoints", g_matrix34_identity);
    Plain(&db, hardpoints, "hp_gun_l", Translation(-5.5f, -1.8f, 18.0f));
    Plain(&db, hardpoints, "hp_gun_r", Translation(5.5f, -1.8f, 18.0f));
    Plain(&db, hardpoints, "hp_missile", Translation(0.0f, -4.4f, 2.0f));

    return Save(&db, out, "brelt.vxo");
}

// The start-up logo: the name in extruded letters over a chrome bar.
bool Logo(const Output& out, const std::string& fontFile)
{
    std::vector<std::vector<bool>> cells;
    // Runs before the database is created, so an unreadable font ends the function with nothing
    // built.
    if (!RasteriseText(fontFile, "KAVORIN", 26, cells)) return false;
    KVR_Database& db = *new KVR_Database("qellogo");
    KVR_Node* root = Plain(&db, nullptr, "qellogo", g_matrix34_identity);
    db.m_root = root;

    const int rows = static_cast<int>(cells.size()), cols = static_cast<int>(cells[0].size());
    // Starts as an inverted box so that the first set cell defines all four sides.
    int top = rows, bottom = -1, left = cols, right = -1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            if (cells[y][x]) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
    const float cell = 1.6f, depth = 4.0f;
    // The + 1 counts the far edge of the last cell: columns 2 to 9 cover 2 to 10, so the centre is
    // 6.
    const float cx = (left + right + 1) * 0.5f, cy = (top + bottom + 1) * 0.5f;
    // Cells outside the grid count as empty. This ends the runs below at the border and closes the
    // letters in the first and last rows.
    auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < cols && y < rows && cells[y][x]; };
    auto X = [&](float x) { return (x - cx) * cell; };
    // Grid rows run downwards and y upwards, hence the reversed sign. The letters' middle lies at
    // y = 4.
    auto Y = [&](float y) { return (cy - y) * cell + 4.0f; };
    const float zf = -depth * 0.5f, zb = depth * 0.5f;
    const float width = (right - left + 1) * cell, height = (bottom - top + 1) * cell;

    MeshBuilder b;
    // Maps the whole word to one texture: the left edge of the first letter gives u = 0, the right
    // edge of the last u = 1, and v runs from 0 at the top to 1 at the bottom.
    auto uv = [&](float x, float y) { return Vector2((X(x) / width) + 0.5f, 0.5f - (Y(y) - 4.0f) / height); };
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols;) {
            if (!at(x, y)) {
                ++x;
                continue;
            }
            // Merges neighbouring cells of a row into one block. Cells 3, 4 and 5 give x = 3 and
            // end = 6, so one front quad replaces three. The front uses group 0, the back and the
            // sides group 1.
            int end = x;
            while (at(end, y)) ++end;
            // Front and back of the run, then its two ends.
            const Vector2 a = uv(static_cast<float>(x), static_cast<float>(y)),
                          c = uv(static_cast<float>(end), y + 1.0f);
            b.FlatQuad({X(x), Y(y), zf}, {X(end), Y(y), zf}, {X(end), Y(y + 1), zf}, {X(x), Y(y + 1), zf}, 0,
                       {0, 0, -1}, a.x, a.y, c.x, c.y);
            b.FlatQuad({X(x), Y(y), zb}, {X(end), Y(y), zb}, {X(end), Y(y + 1), zb}, {X(x), Y(y + 1), zb}, 1,
                       {0, 0, 1});
            b.FlatQuad({X(x), Y(y), zf}, {X(x), Y(y + 1), zf}, {X(x), Y(y + 1), zb}, {X(x), Y(y), zb}, 1, {-1, 0, 0});
            b.FlatQuad({X(end), Y(y), zf}, {X(end), Y(y + 1), zf}, {X(end), Y(y + 1), zb}, {X(end), Y(y), zb}, 1,
                       {1, 0, 0});
            x = end;
        }
        // Tops and bottoms where the letter has no cell above or below, as long strips.
        for (int side = 0; side < 2; ++side) {
            // Side 0 looks at the row above and side 1 at the row below. Faces between touching
            // cells would be hidden, so a strip is laid only where that neighbour is empty.
            const int ny = side == 0 ? y - 1 : y + 1;
            const float edge = side == 0 ? Y(y) : Y(y + 1);
            for (int x = 0; x < cols;) {
                if (!(at(x, y) && !at(x, ny))) {
                    ++x;
                    continue;
                }
                int end = x;
                while (at(end, y) && !at(end, ny)) ++end;
                b.FlatQuad({X(x), edge, zf}, {X(end), edge, zf}, {X(end), edge, zb}, {X(x), edge, zb}, 1,
                           {0, side == 0 ? 1.0f : -1.0f, 0});
                x = end;
            }
        }
    }
    b.Build(&db, root, "letters", {"teamlogo", "logoedge"}, out.Untextured());

    MeshBuilder bars;
    // The bar hangs 2 units below the letters and extends 3 past them on each side. The second, at
    // 70 percent of the width, leaves a gap of 1 unit under it.
    const float half = width * 0.5f + 3.0f, barTop = Y(bottom + 1) - 2.0f;
    bars.Box({-half, barTop - 1.6f, -1.2f}, {half, barTop, 1.2f}, 0, 0.1f);
    bars.Box({-half * 0.7f, barTop - 3.2f, -0.6f}, {half * 0.7f, barTop - 2.6f, 0.6f}, 0, 0.1f);
    bars.Build(&db, root, "bar", {"logochrome"}, "metal");
    return Save(&db, out, "qellogo.vxo");
}

// A background: the sky on a sphere far beyond the normal far plane, and bright stars
// as small points in front of it.
bool Background(const Output& out, const char* file, const char* name, const char* texture, std::uint32_t seed)
{
    KVR_Database& db = *new KVR_Database(name);
    KVR_Node* root = Plain(&db, nullptr, name, g_matrix34_identity);
    db.m_root = root;
    const float radius = 20000.0f;
    {
        MeshBuilder b;
        // Seen from inside, since the viewer stands within the sphere.
        b.Sphere({0, 0, 0}, {radius, radius, radius}, 32, 16, 0, true);
        b.Build(&db, root, "sky", {"starfield"}, texture);
    }
    {
        MeshBuilder b;
        Random rng(seed);
        for (int i = 0; i < 1400; ++i) {
            // Uniform on the sphere.
            const float z = rng.Range(-1.0f, 1.0f), a = rng.Range(0.0f, 2.0f * kPi);
            // z is used as the height along y. It stays within -1 to 1, so the root is never taken
            // of a negative number.
            const float s = std::sqrt(1.0f - z * z);
            const Vector3 dir(s * std::cos(a), z, s * std::sin(a));
            // At 19000 the points lie in front of the sky: its flat facets come no nearer to the
            // centre than about 19800.
            const Vector3 c = dir * (radius * 0.95f);
            // The helper axis changes near the poles of y, where a cross product with y would be
            // almost zero and could not be normalised reliably.
            const Vector3 t1 = Unit(Cross(dir, std::fabs(dir.y) < 0.9f ? Vector3(0, 1, 0) : Vector3(1, 0, 0)));
            const Vector3 t2 = Cross(dir, t1);
            // Sizes run from 25 to 80, and the fourth power makes large ones rare: a draw of 0.5
            // gives about 28.
            const float size = 25.0f + 55.0f * std::pow(rng.Unit(), 4.0f);
            const float tint = rng.Unit();
            // Sixty percent white, twenty-five blue and fifteen yellow, in the order of the
            // material names below.
            const int group = tint < 0.6f ? 0 : (tint < 0.85f ? 1 : 2);
            // An equilateral triangle about c, 0.87 being close to half the square root of 3. It
            // faces the centre, where the viewer is. The texture coordinates are all 0 because the
            // material alone colours it.
            b.Tri(b.Vertex(c + t1 * size, 0, 0), b.Vertex(c - t1 * (size * 0.5f) + t2 * (size * 0.87f), 0, 0),
                  b.Vertex(c - t1 * (size * 0.5f) - t2 * (size * 0.87f), 0, 0), group, -dir);
        }
        b.Build(&db, root, "starpoints", {"starwhite", "starblue", "staryellow"}, out.Untextured());
    }
    return Save(&db, out, file);
}

bool LightModel(const Output& out)
{
    KVR_Database& db = *new KVR_Database("dlight");
    KVR_Node* root = Plain(&db, nullptr, "dlight", g_matrix34_identity);
    db.m_root = root;
    MeshBuilder b;
    b.Sphere({0, 0, 0}, {2.5f, 2.5f, 2.5f}, 12, 8, 0, false);
    // The ring clears the bulb: its tube reaches inwards to 4.1, and the bulb's radius is 2.5.
    // Ring and arrow share group 1, so one mesh holds the whole model.
    b.Torus({0, 0, 0}, 4.5f, 0.4f, 20, 6, 1);
    // An arrow along the light's direction.
    b.Lathe({{0.0f, 0.0f}, {0.0f, 0.35f}, {9.0f, 0.35f}, {9.0f, 1.0f}, {12.0f, 0.0f}}, 8, 1.0f, 1, 1.0f, 1.0f);
    b.Build(&db, root, "bulb", {"lightbulb", "lightring"}, out.Untextured());
    return Save(&db, out, "dlight.vxo");
}

bool Explosion(const Output& out)
{
    KVR_Database& db = *new KVR_Database("xplode");
    KVR_Node* root = Plain(&db, nullptr, "xplode", g_matrix34_identity);
    db.m_root = root;
    {
        // Two nested spheres turn against each other, the outer by half a turn and the inner by a
        // full turn backwards in the same duration, so the fire pattern keeps shifting where they
        // overlap.
        MeshBuilder b;
        b.Sphere({0, 0, 0}, {14, 14, 14}, 16, 10, 0, false);
        KVR_Mesh* shell = b.Build(&db, root, "fireball", {"fireball"}, "fire", "additive");
        SpinChannel(&db, shell, 5, 1.0f, 0.5f);
    }
    {
        MeshBuilder b;
        b.Sphere({0, 0, 0}, {7, 7, 7}, 12, 8, 0, false);
        KVR_Mesh* core = b.Build(&db, root, "core", {"fireball"}, "fire", "additive");
        SpinChannel(&db, core, 5, 1.0f, -1.0f);
    }
    return Save(&db, out, "xplode.vxo");
}

bool DefaultModel(const Output& out)
{
    KVR_Database& db = *new KVR_Database("DEFAULT");
    KVR_Node* root = Plain(&db, nullptr, "DEFAULT", g_matrix34_identity);
    db.m_root = root;
    MeshBuilder b;
    // The sides are 16 long, and 16 / 16 = 1, so each face shows the texture exactly once.
    b.Box({-8, -8, -8}, {8, 8, 8}, 0, 1.0f / 16.0f);
    b.Build(&db, root, "box", {"defaultgrey"}, "default");
    return Save(&db, out, "DEFAULT.vxo");
}

// Takes the engine's info messages and discards them, which keeps the generator's output free of
// them.
void Quiet(const char*) {}

}  // namespace

bool WriteModels(const std::string& runFolder, const std::string& fontFile)
{
    // The engine gets a pointer to this local, so the engine must be deleted before the function
    // returns.
    KVR_EngineSettings settings;
    auto* engine = new KVR_GraphicsEngine("Kavorin Content", &settings);
    // Set before Init and before any model is built, so code that reaches the engine through the
    // global finds it.
    g_graphics_engine = engine;
    engine->Init(nullptr, nullptr);
    engine->m_info_callback = Quiet;
    const Output standard{runFolder, false}, software{runFolder, true};
    // The meshes of these models name their textures directly, so one copy serves both devices.
    // Each && stops further work after a failure, but the cleanup below still runs.
    bool ok = MaterialLibrary(standard) && Explosion(standard) && DefaultModel(standard);
    // Every model with a bare mesh has a copy for the software device.
    for (const Output* out : {&standard, &software})
        ok = ok && Brelt(*out) && Logo(*out, fontFile) && Background(*out, "mbgstars.vxo", "mbgstars", "stars", 11u) &&
            Background(*out, "mbgnebula.vxo", "mbgnebula", "nebula", 29u) && LightModel(*out);
    delete engine;
    // Cleared after the delete so that the global does not keep pointing at a destroyed engine.
    g_graphics_engine = nullptr;
    return ok;
}

}  // namespace content
