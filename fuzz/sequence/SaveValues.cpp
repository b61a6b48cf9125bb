// A save compared with what reads back from it, value by value: materials, matrices, keys,
// texture coordinates, names and flags. A value written from the wrong member, or without
// a bit of it, reads back and saves to the same bytes again, which the byte check cannot see.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <set>
#include <string>
#include <unordered_map>

#include "Common.h"
#include "KVR_ObjectFile.h"

namespace kvr_sequence {

namespace {

// The nodes a save of (db, root) writes, in file order: root's tree, or the tree of every node
// of db's node list without an ancestor in that list; each depth-first, children oldest first.
// The save of what was read back walks its nodes the same way, so the two walks pair records.
std::vector<KVR_Node*> WrittenNodes(KVR_Database* db, KVR_Node* root)
{
    // Holds the roots of the trees to walk. With a root given, just its tree is walked; without
    // one, the database's node list decides.
    std::vector<KVR_Node*> tops;
    if (root) {
        tops.push_back(root);
    } else {
        const KVR_ElementList& nodes = db->m_lists[KVR_LIST_NODES];
        // The list is walked from its back, which puts the oldest tops first. Both sides must use
        // this order, since the comparison pairs nodes by position.
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
            // A node list can hold an element that is not a node, as when a texture is moved into
            // it. The check has to come before the static_cast, which would otherwise treat that
            // element as a node.
            if (!(*it)->IsOfKind(KVR_LIST_NODES)) continue;
            auto* n = static_cast<KVR_Node*>(*it);
            // The climb goes past parents that belong to another database. If A and C are in db's
            // list and B between them is not, C's climb reaches A, so C is no top; it is written
            // once, as part of A's tree.
            const KVR_Node* above = n->m_parent;
            while (above && !(above->m_database == db && above->m_list == KVR_LIST_NODES)) above = above->m_parent;
            if (!above) tops.push_back(n);
        }
    }
    std::vector<KVR_Node*> order, stack;
    for (KVR_Node* top : tops) {
        stack.assign(1, top);
        while (!stack.empty()) {
            // The sibling chain runs newest first, and the stack turns it round. For a chain C, B,
            // A the pushes are C, B, A and the pops A, B, C; A's own children go on top of B, so
            // A's subtree is finished before B starts.
            KVR_Node* n = stack.back();
            stack.pop_back();
            order.push_back(n);
            for (KVR_Node* c = n->m_first_child; c; c = c->m_next_sibling) stack.push_back(c);
        }
    }
    return order;
}

// Values must be what they were; of names only the letter case is free where the reader finds
// a material or texture by name.
const char* Text(const char* s) { return s ? s : ""; }
// Exact comparison with no tolerance, except that two NaNs count as equal. Without that case a NaN
// that was kept would be reported, because NaN never equals itself. Zero and negative zero also
// compare equal.
bool Same(f32 a, f32 b) { return a == b || (std::isnan(a) && std::isnan(b)); }
// Null and empty names are the same here, as Text turns null into "".
bool SameName(const char* a, const char* b) { return strcasecmp(Text(a), Text(b)) == 0; }

std::string Key(const char* name)
{
    // A node without a name gets the key "undefined", so a channel called "Undefined" in any
    // letter case matches it.
    std::string key = name && *name ? name : "Undefined";
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can give.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Walks both sides in step and keeps the first difference as text. Nodes come first, because their
// comparison fills the pairs that the texture-animation check looks up; channels and texture
// animations follow only while nothing has differed.
class SaveComparison {
public:
    // Both node lists are collected here as plain pointers, so neither database may lose or move
    // nodes between construction and the end of Difference.
    SaveComparison(KVR_Database* db, KVR_Node* root, KVR_Database* back, KVR_Node* backRoot)
        : m_db(db), m_back(back), m_saved(WrittenNodes(db, root)), m_read(WrittenNodes(back, backRoot))
    {
    }

    std::string Difference()
    {
        // Differing counts set m_said, which keeps the loop below from running. That is what makes
        // indexing m_read by a position in m_saved valid.
        if (m_saved.size() != m_read.size()) Say("%zu nodes saved, %zu read back", m_saved.size(), m_read.size());
        for (size_t i = 0; i < m_saved.size() && m_said.empty(); ++i) Node(*m_saved[i], *m_read[i]);
        if (m_said.empty()) Channels();
        if (m_said.empty()) TextureAnimations();
        return m_said;
    }

private:
    // Keeps the first message and ignores later ones, so callers may carry on after a difference
    // without overwriting it. In the format attribute, argument 1 is the object itself, hence 2
    // and 3.
    void Say(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!m_said.empty()) return;
        char text[512];
        va_list args;
        va_start(args, format);
        // Long names are cut: at most 511 characters and the terminator fit, and vsnprintf ends
        // the text in either case.
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        m_said = text;
    }

    void Matrix(const char* what, const char* name, const Matrix34& a, const Matrix34& b)
    {
        for (int k = 0; k < 12; ++k)
            if (!Same(a.m[k], b.m[k])) {
                Say("%s of \"%s\": entry %d saved %g, read back %g", what, name, k, a.m[k], b.m[k]);
                return;
            }
    }

    void Node(KVR_Node& a, KVR_Node& b)
    {
        const char* name = Text(a.m_name);
        // Node names must match in letter case too, unlike the material and texture names compared
        // through SameName.
        if (std::strcmp(name, Text(b.m_name)) != 0) return Say("node \"%s\" read back as \"%s\"", name, Text(b.m_name));
        if (KVR_WrittenNodeType(&a) != KVR_WrittenNodeType(&b))
            return Say("node \"%s\" of type %d read back of type %d", name, KVR_WrittenNodeType(&a),
                       KVR_WrittenNodeType(&b));
        Matrix("the matrix", name, a.m_local, b.m_local);
        // Every compared pair is remembered, whatever its class, for TextureAnimations to find the
        // mesh that was read back for a saved one.
        m_pairs[&a] = &b;
        if (a.IsMesh() && b.IsMesh()) Mesh(static_cast<KVR_Mesh&>(a), static_cast<KVR_Mesh&>(b));
        auto* la = dynamic_cast<KVR_Light*>(&a);
        auto* lb = dynamic_cast<KVR_Light*>(&b);
        if (la && lb) {
            if (la->m_kind != lb->m_kind) Say("light \"%s\": kind %u read back as %u", name, la->m_kind, lb->m_kind);
            // The order of these values must match the list in the message below, as just the
            // index is printed: value 3 is the inner radius.
            const f32 va[5] = {la->m_colour.r, la->m_colour.g, la->m_colour.b, la->m_inner_radius, la->m_falloff};
            const f32 vb[5] = {lb->m_colour.r, lb->m_colour.g, lb->m_colour.b, lb->m_inner_radius, lb->m_falloff};
            for (int k = 0; k < 5; ++k)
                if (!Same(va[k], vb[k]))
                    Say("light \"%s\": value %d (red, green, blue, inner radius, falloff) saved %g, read back %g", name,
                        k, va[k], vb[k]);
        }
        auto* ea = dynamic_cast<KVR_ParticleEmitter*>(&a);
        auto* eb = dynamic_cast<KVR_ParticleEmitter*>(&b);
        // Definitions are compared by name, and only if the saved emitter has one. A definition
        // that did not come back counts as an empty name, so it differs from any named one.
        if (ea && eb && ea->m_definition &&
            !SameName(ea->m_definition->m_name, eb->m_definition ? eb->m_definition->m_name : nullptr))
            Say("emitter \"%s\": definition \"%s\" read back as another", name, Text(ea->m_definition->m_name));
    }

    void Material(const char* mesh, i32 g, const KVR_LightingMaterial* a, const KVR_LightingMaterial* b)
    {
        const KVR_LightingMaterial* fallback = g_graphics_engine->GetDefaultLightingMaterial();
        // No material and the engine's default material count as the same thing, so a group saved
        // with null may come back with the default. If both sides are default, there are no values
        // left to compare.
        const bool defaultA = !a || a == fallback, defaultB = !b || b == fallback;
        if (defaultA || defaultB) {
            if (defaultA != defaultB)
                Say("mesh \"%s\", group %d: material \"%s\" read back as \"%s\"", mesh, g, a ? Text(a->m_name) : "",
                    b ? Text(b->m_name) : "");
            return;
        }
        if (!SameName(a->m_name, b->m_name))
            return Say("mesh \"%s\", group %d: material \"%s\" read back as \"%s\"", mesh, g, a->m_name, b->m_name);
        const KVR_Colour* ca[3] = {&a->m_ambient, &a->m_diffuse, &a->m_specular};
        const KVR_Colour* cb[3] = {&b->m_ambient, &b->m_diffuse, &b->m_specular};
        for (int k = 0; k < 3; ++k)
            if (!Same(ca[k]->r, cb[k]->r) || !Same(ca[k]->g, cb[k]->g) || !Same(ca[k]->b, cb[k]->b))
                Say("material \"%s\": colour %d (ambient, diffuse, specular) did not read back", a->m_name, k);
        if (!Same(a->m_power, b->m_power))
            Say("material \"%s\": power %g read back as %g", a->m_name, a->m_power, b->m_power);
        // A mode without a lighting function is drawn, and saved, as the diffuse one.
        const auto mode = [](i32 m) {
            return m >= KVR_LIGHTING_AMBIENT && m <= KVR_LIGHTING_SPECULAR ? m : i32{KVR_LIGHTING_DIFFUSE};
        };
        // The mapped modes are compared but the raw ones printed. With specular as mode 2, a saved
        // mode 7 that reads back as the diffuse mode is no difference.
        if (mode(a->m_mode) != mode(b->m_mode))
            Say("material \"%s\": mode %d read back as %d", a->m_name, a->m_mode, b->m_mode);
    }

    static const char* TextureMaterialName(const KVR_Mesh& m)
    {
        // A mesh may hold its texture material as a pointer or only as a name. The pointer's name
        // wins, so a mesh with the pointer and one with just the name can still match.
        return m.m_texture_material ? m.m_texture_material->m_name : m.m_texture_material_name.c_str();
    }

    void Mesh(KVR_Mesh& a, KVR_Mesh& b)
    {
        const char* name = Text(a.m_name);
        // Returning here on differing counts keeps the loops below inside b's arrays, which they
        // index with a's counts.
        if (a.m_vertex_count != b.m_vertex_count || a.m_uv_count != b.m_uv_count || a.m_group_count != b.m_group_count)
            return Say("mesh \"%s\": %u vertices, %u texture coordinates, %d groups read back as %u, %u, %d", name,
                       a.m_vertex_count, a.m_uv_count, a.m_group_count, b.m_vertex_count, b.m_uv_count,
                       b.m_group_count);
        for (u32 v = 0; v < a.m_vertex_count; ++v) {
            const Vector3 &p = a.m_positions[v], &q = b.m_positions[v];
            if (!Same(p.x, q.x) || !Same(p.y, q.y) || !Same(p.z, q.z))
                return Say("mesh \"%s\": vertex %u (%g %g %g) read back as (%g %g %g)", name, v, p.x, p.y, p.z, q.x,
                           q.y, q.z);
        }
        for (u32 t = 0; t < a.m_uv_count; ++t)
            if (!Same(a.m_uvs[t].x, b.m_uvs[t].x) || !Same(a.m_uvs[t].y, b.m_uvs[t].y))
                return Say("mesh \"%s\": texture coordinate %u (%g %g) read back as (%g %g)", name, t, a.m_uvs[t].x,
                           a.m_uvs[t].y, b.m_uvs[t].x, b.m_uvs[t].y);
        for (i32 g = 0; g < a.m_group_count; ++g) {
            const KVR_VertexLighting_Group &ga = a.m_groups[g], &gb = b.m_groups[g];
            if (ga.m_face_count != gb.m_face_count)
                return Say("mesh \"%s\", group %d: %u faces read back as %u", name, g, ga.m_face_count,
                           gb.m_face_count);
            // Corners are compared in order, so a face 0, 1, 2 that comes back as 1, 2, 0 is a
            // difference even though it is the same triangle.
            for (u32 f = 0; f < ga.m_face_count; ++f)
                for (int k = 0; k < 3; ++k)
                    if (ga.m_faces[f].vertex[k] != gb.m_faces[f].vertex[k] ||
                        ga.m_faces[f].uv[k] != gb.m_faces[f].uv[k])
                        return Say("mesh \"%s\", group %d: face %u did not read back", name, g, f);
            Material(name, g, ga.m_material, gb.m_material);
        }
        // A draw mode past a byte is saved as 0.
        const u32 mode = a.m_draw_mode <= 0xFF ? a.m_draw_mode : 0;
        // A saved draw mode of 300 must read back as 0, while one of 255 must read back as 255.
        // The message shows the mode before this mapping.
        if (mode != b.m_draw_mode) Say("mesh \"%s\": draw mode %u read back as %u", name, a.m_draw_mode, b.m_draw_mode);
        if (a.m_index_count != b.m_index_count)
            Say("mesh \"%s\": %u listed vertices read back as %u", name, a.m_index_count, b.m_index_count);
        // A count mismatch above is reported without returning, so the loop has to stop at the
        // shorter list.
        for (u32 i = 0; i < a.m_index_count && i < b.m_index_count; ++i)
            if (a.m_indices[i] != b.m_indices[i]) Say("mesh \"%s\": listed vertex %u read back as another", name, i);
        if (!SameName(TextureMaterialName(a), TextureMaterialName(b)))
            Say("mesh \"%s\": texture material \"%s\" read back as \"%s\"", name, TextureMaterialName(a),
                TextureMaterialName(b));
        const char* ta = a.m_texture ? a.m_texture->m_name : nullptr;
        const char* tb = b.m_texture ? b.m_texture->m_name : nullptr;
        if (!SameName(ta, tb)) Say("mesh \"%s\": texture \"%s\" read back as \"%s\"", name, Text(ta), Text(tb));
    }

    // The matrix channels of nodes of the file, oldest first, as the writer lists them: those
    // of db by name, then those of the other databases of the nodes that animate one of them.
    static std::vector<AnimationChannel<Matrix34>*> MatrixChannels(KVR_Database* db,
                                                                   const std::vector<KVR_Node*>& nodes)
    {
        std::set<std::string> names;
        std::set<const KVR_Node*> written(nodes.begin(), nodes.end());
        // db goes first, and each other database is added once, at the first node that belongs to
        // it. The order of this list sets the order of the channels found.
        std::vector<KVR_Database*> databases{db};
        for (KVR_Node* n : nodes) {
            names.insert(Key(n->m_name));
            if (n->m_database && std::find(databases.begin(), databases.end(), n->m_database) == databases.end())
                databases.push_back(n->m_database);
        }
        std::vector<AnimationChannel<Matrix34>*> found;
        for (KVR_Database* from : databases) {
            const KVR_ElementList& list = from->m_lists[KVR_LIST_ANIMATION_CHANNELS];
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                auto* c = dynamic_cast<AnimationChannel<Matrix34>*>(*it);
                // A channel counts only if it holds matrices, has keys and a name, and that name
                // is a written node's apart from letter case.
                if (!c || c->m_key_count <= 0 || !c->m_name || !*c->m_name || !names.count(Key(c->m_name))) continue;
                // Outside db a matching name is not enough: the channel must target one of the
                // written nodes. A null target or one that is not a node casts to null, which is
                // never in the set.
                if (from != db && !written.count(dynamic_cast<const KVR_Node*>(c->m_target_element.get()))) continue;
                found.push_back(c);
            }
        }
        return found;
    }

    void Channels()
    {
        const auto a = MatrixChannels(m_db, m_saved), b = MatrixChannels(m_back, m_read);
        if (a.size() != b.size()) return Say("%zu animation channels saved, %zu read back", a.size(), b.size());
        // Channels are paired by position, so a change of order shows up as a difference in name,
        // key count, duration or keys.
        for (size_t i = 0; i < a.size() && m_said.empty(); ++i) {
            const char* name = Text(a[i]->m_name);
            if (std::strcmp(name, Text(b[i]->m_name)) != 0 || a[i]->m_key_count != b[i]->m_key_count ||
                !Same(a[i]->m_duration, b[i]->m_duration))
                return Say("animation channel \"%s\" (%d keys, %g s) read back as \"%s\" (%d keys, %g s)", name,
                           a[i]->m_key_count, a[i]->m_duration, Text(b[i]->m_name), b[i]->m_key_count,
                           b[i]->m_duration);
            for (i32 k = 0; k < a[i]->m_key_count; ++k)
                Matrix("a key", name, a[i]->m_values[static_cast<size_t>(k)], b[i]->m_values[static_cast<size_t>(k)]);
            // Times are compared only where both channels hold them, up to the shorter list.
            if (!a[i]->m_times.empty() && !b[i]->m_times.empty())
                for (size_t k = 0; k < a[i]->m_times.size() && k < b[i]->m_times.size(); ++k)
                    if (!Same(a[i]->m_times[k], b[i]->m_times[k]))
                        Say("animation channel \"%s\": time %g of key %zu read back as %g", name, a[i]->m_times[k], k,
                            b[i]->m_times[k]);
        }
    }

    void TextureAnimations()
    {
        // The bindings of both sides sit in one global list. Those without a mesh, or whose mesh
        // is not among the saved nodes, are passed over.
        for (const KVR_TextureAnimationBinding& saved : g_texture_animation_bindings) {
            if (!saved.m_mesh) continue;
            const auto pair = m_pairs.find(static_cast<KVR_Node*>(saved.m_mesh.get()));
            if (pair == m_pairs.end()) continue;
            bool found = false;
            // The match may stand anywhere in the list; it needs the paired mesh, the same
            // animation name in the same letter case, and an equal phase.
            for (const KVR_TextureAnimationBinding& read : g_texture_animation_bindings)
                found = found ||
                    (read.m_mesh && static_cast<KVR_Node*>(read.m_mesh.get()) == pair->second &&
                     read.m_animation == saved.m_animation && Same(read.m_phase, saved.m_phase));
            if (!found)
                Say("texture animation \"%s\" of mesh \"%s\" (phase %g) did not read back", saved.m_animation.c_str(),
                    Text(saved.m_mesh->m_name), saved.m_phase);
        }
    }

    KVR_Database* m_db;
    KVR_Database* m_back;
    std::vector<KVR_Node*> m_saved, m_read;
    std::unordered_map<const KVR_Node*, KVR_Node*> m_pairs;
    // Empty means nothing has differed so far; the loops and later stages test it to decide
    // whether to go on.
    std::string m_said;
};

}  // namespace

// Returns an empty string if everything compared matches, else a description of the first
// difference. A null root stands for the whole database on that side, so both sides should be
// given the same scope.
std::string SavedValuesDiffer(KVR_Database* db, KVR_Node* root, KVR_Database* back, KVR_Node* backRoot)
{
    return SaveComparison(db, root, back, backRoot).Difference();
}

}  // namespace kvr_sequence
