// The object file: reading every version from 1.4 to 1.8, writing 1.8.
//
// A file is outside input: every count is bounded by what is left of the file before
// anything is made for it, and a file that ends early, or holds a record that cannot be
// read, fails as a whole (the caller gets NULL) instead of reading bytes that are not there.
#include "KVR_ObjectFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KVR_AnimationChannel.h"
#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_LODControl.h"
#include "KVR_Light.h"
#include "KVR_LightingMaterial.h"
#include "KVR_Mesh.h"
#include "KVR_Mesh_MRM.h"
#include "KVR_Node.h"
#include "KVR_ParticleEmitter.h"
#include "KVR_Report.h"
#include "KVR_SpriteNode.h"
#include "KVR_Stream.h"
#include "KVR_Texture.h"
#include "KVR_TextureMaterial.h"

namespace {

const char kWrittenTag[10] = {'K', 'a', 'v', 'o', 'r', 'i', 'n', '_', 'S', 'W'};
const char kOldTag[10] = {'V', 'e', 'l', 'm', 'o', 'r', 'a', 'x', 'D', 'B'};

// Strings read from a file, freed on every path out of a record reader.
struct OwnedString {
    char* s;
    explicit OwnedString(char* text) : s(text) {}
    ~OwnedString() { delete[] s; }
    OwnedString(const OwnedString&) = delete;
    OwnedString& operator=(const OwnedString&) = delete;
    const char* get() const { return s; }
};

KVR_Node* FindNodeNamed(KVR_Database* db, const char* name)
{
    return db ? db->Find<KVR_Node>(name, KVR_LIST_NODES) : nullptr;
}

// Nodes written for (db, root): root's tree, or without a root the tree of every node of
// db's node list that has no ancestor in that list (a parent of another database, or one
// taken out of the list, is not written), so every node of the list is written exactly
// once. Trees go oldest first, as the reader makes them again in file order.
std::vector<KVR_Node*> WrittenTops(KVR_Database* db, KVR_Node* root)
{
    std::vector<KVR_Node*> tops;
    if (root) {
        tops.push_back(root);
        return tops;
    }
    const KVR_ElementList& nodes = db->m_lists[KVR_LIST_NODES];
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        // The list may hold elements that are not nodes; they are not part of any tree.
        if (!(*it)->IsOfKind(KVR_LIST_NODES)) continue;
        auto* n = static_cast<KVR_Node*>(*it);
        const KVR_Node* above = n->m_parent;
        while (above && !(above->m_database == db && above->m_list == KVR_LIST_NODES)) above = above->m_parent;
        if (!above) tops.push_back(n);
    }
    return tops;
}

// Visits the written nodes in file order: each tree depth-first, parents before their
// children and children oldest first, the order KVR_Node::WriteTree writes them in.
template <typename Visit>
void ForEachWritten(KVR_Database* db, KVR_Node* root, Visit visit)
{
    std::vector<KVR_Node*> stack;
    for (KVR_Node* top : WrittenTops(db, root)) {
        stack.assign(1, top);
        while (!stack.empty()) {
            KVR_Node* n = stack.back();
            stack.pop_back();
            visit(n, n == top);
            // The list runs newest first, so the oldest child ends on top of the stack.
            for (KVR_Node* c = n->m_first_child; c; c = c->m_next_sibling) stack.push_back(c);
        }
    }
}

// The key under which the reader finds a node by name: names match ignoring case, and
// a node without a name is read as "Undefined".
std::string NameKey(const char* name)
{
    std::string key = name && *name ? name : "Undefined";
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// The node the reader finds under each name written for (db, root): the last one written.
using NodesByName = std::unordered_map<std::string, KVR_Node*>;
NodesByName ReadBackNodes(KVR_Database* db, KVR_Node* root)
{
    NodesByName latest;
    ForEachWritten(db, root, [&latest](KVR_Node* n, bool) { latest[NameKey(n->m_name)] = n; });
    return latest;
}

// The channels written for the nodes read back as readBack: only those of nodes that the
// file holds, as the reader finds the node by the channel's name and drops a channel whose
// node is not there. Those of db by their name; those of the other databases whose nodes
// the tree holds by what they animate, as their own nodes of the name are not written.
// Oldest first, db's before the others: the reader makes them again in file order in one
// database, so a file that is read and written again lists them as before.
std::vector<KVR_AnimationChannel*> WrittenChannels(KVR_Database* db, KVR_Node* root, const NodesByName& readBack)
{
    std::vector<KVR_AnimationChannel*> channels;
    std::unordered_set<const KVR_Node*> written;
    std::vector<KVR_Database*> others;
    ForEachWritten(db, root, [&](KVR_Node* n, bool) {
        written.insert(n);
        if (n->m_database && n->m_database != db &&
            std::find(others.begin(), others.end(), n->m_database) == others.end())
            others.push_back(n->m_database);
    });
    const auto add = [&](KVR_Database* from, bool byTarget) {
        const KVR_ElementList& list = from->m_lists[KVR_LIST_ANIMATION_CHANNELS];
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (!(*it)->IsOfKind(KVR_LIST_ANIMATION_CHANNELS)) continue;
            auto* c = static_cast<KVR_AnimationChannel*>(*it);
            if (c->m_value_type != KVR_CHANNEL_MATRIX34 || c->m_key_count == 0) continue;
            if (!c->m_name || !*c->m_name || !readBack.count(NameKey(c->m_name))) continue;
            if (byTarget && !written.count(dynamic_cast<const KVR_Node*>(c->m_target_element.get()))) continue;
            channels.push_back(c);
        }
    };
    add(db, false);
    for (KVR_Database* other : others) add(other, true);
    return channels;
}

// The "Global" channel that a texture animation of this name binds a copy of, as the
// reader finds it.
KVR_AnimationChannel* SharedTextureAnimation(const char* name)
{
    KVR_Database* global = KVR_DatabaseElement::GlobalDatabase();
    return global ? global->Find<KVR_AnimationChannel>(name, KVR_LIST_ANIMATION_CHANNELS) : nullptr;
}

// What a lighting-material record holds of a material besides its name.
struct LightingRecord {
    f32 values[10];  // ambient, diffuse and specular red, green and blue, power
    u8 mode;
};

LightingRecord RecordOf(const KVR_LightingMaterial& m)
{
    LightingRecord r;
    const KVR_Colour* colours[3] = {&m.m_ambient, &m.m_diffuse, &m.m_specular};
    for (int i = 0; i < 3; ++i) {
        r.values[3 * i] = colours[i]->r;
        r.values[3 * i + 1] = colours[i]->g;
        r.values[3 * i + 2] = colours[i]->b;
    }
    r.values[9] = m.m_power;
    // A mode without a lighting function is drawn in the default mode; written as it is,
    // a byte of it could name another.
    r.mode = static_cast<u8>(
        m.m_mode >= KVR_LIGHTING_AMBIENT && m.m_mode <= KVR_LIGHTING_SPECULAR ? m.m_mode : KVR_LIGHTING_DIFFUSE);
    return r;
}

// Two materials that give the same record: a group that reads back with the one instead of
// the other is drawn the same, and writes the same record again.
bool SameRecord(const KVR_LightingMaterial& a, const KVR_LightingMaterial& b)
{
    if (std::strcmp(a.m_name, b.m_name) != 0) return false;
    const LightingRecord x = RecordOf(a), y = RecordOf(b);
    return std::memcmp(x.values, y.values, sizeof x.values) == 0 && x.mode == y.mode;
}

// Types whose records hold data of their own, by which the reader makes them again.
bool HasData(int type)
{
    return type == KVR_ELEMENT_MESH || type == KVR_ELEMENT_MRM_MESH || type == KVR_ELEMENT_LIGHT ||
        type == KVR_ELEMENT_SPRITE_NODE || type == KVR_ELEMENT_PARTICLE_EMITTER ||
        type == KVR_ELEMENT_EMITTER_DEFINITION;
}

// The reader makes a level-of-detail control of a node without data of its own when its
// name begins with "geometry" (any case).
bool NamesAControl(const char* name) { return name && std::strlen(name) >= 8 && strncasecmp(name, "geometry", 8) == 0; }

const char* const kNoName = "Undefined";  // the name the reader gives a node without one

// Where the reader finds the texture materials and textures it gives meshes.
struct TextureMaterialsRead {
    KVR_Database* global = KVR_DatabaseElement::GlobalDatabase();  // by name
    const KVR_TextureMaterial* none =
        g_graphics_engine ? g_graphics_engine->GetMaterial(KVR_MATERIAL_DEFAULT) : nullptr;
    const KVR_TextureMaterial* alpha =
        g_graphics_engine ? g_graphics_engine->GetMaterial(KVR_MATERIAL_ALPHATHRESHOLD) : nullptr;
};

// The texture the reader gives a mesh for the name written of its texture: the one of the
// name in "Global", else one it makes there from the files of the name, as the mesh's own
// is read from them; none without "Global".
KVR_Texture* TextureRead(const TextureMaterialsRead& reader, KVR_Mesh* mesh)
{
    KVR_Texture* own = mesh->m_texture.get();
    if (!own || !own->m_name || !*own->m_name || !reader.global) return nullptr;
    KVR_Texture* found = reader.global->Find<KVR_Texture>(own->m_name, KVR_LIST_TEXTURES);
    return found ? found : own;
}

// Whether the texture has alpha once the reader has made sure of its device texture for
// head 0: that reads the file information (alpha among it) of a texture whose size is not
// known yet. Only the information is read here, and a failure is kept as that load keeps
// it, so that reading the file later finds the texture as it would have.
bool HasAlphaOnReading(KVR_Texture* texture)
{
    if (!texture->m_load_failed[0] && (texture->m_width < 0 || texture->m_height < 0) && texture->ReadMipmapInfo() != 0)
        for (bool& failed : texture->m_load_failed) failed = true;
    return (texture->m_flags & KVR_TEXTURE_ALPHA) != 0;
}

// The texture material the reader gives a mesh for what is written of it, reported where
// that is not the mesh's own: the file holds a texture material by its name alone, which
// the reader looks up in "Global".
void CheckTextureMaterial(const char* file, const TextureMaterialsRead& reader, KVR_Mesh* mesh)
{
    const KVR_TextureMaterial* own = mesh->m_texture_material.get();
    const char* kept = mesh->m_texture_material_name.empty() ? nullptr : mesh->m_texture_material_name.c_str();
    const char* written = own ? own->m_name : kept;
    if (written && !*written) written = nullptr;  // written as none
    const KVR_TextureMaterial* read = nullptr;
    bool alpha = false;
    if (!written) {
        read = reader.none;
    } else {
        read = reader.global ? reader.global->Find<KVR_TextureMaterial>(written, KVR_LIST_TEXTURE_MATERIALS) : nullptr;
        // The reader's own rule for textures with alpha, on the texture it gives the mesh.
        if (mesh->m_texture && strcasecmp(written, "default") == 0)
            if (KVR_Texture* texture = TextureRead(reader, mesh)) alpha = HasAlphaOnReading(texture);
        if (alpha) read = reader.alpha;
    }
    if (read == own) return;
    const char* name = mesh->m_name ? mesh->m_name : "";
    if (!own && !written)
        ReportWarning("'%s' : mesh '%s' has no texture material - reading the file will give it \"default\".", file,
                      name);
    else if (!own)
        ReportWarning("'%s' : mesh '%s' has no texture material and names '%s', which \"Global\" holds - reading the "
                      "file will give it that one.",
                      file, name, written);
    else if (!written)
        ReportWarning("'%s' : mesh '%s' has a texture material without a name - reading the file will give it "
                      "\"default\".",
                      file, name);
    else if (alpha && !read)
        ReportWarning("'%s' : mesh '%s' has texture material '%s' and a texture with alpha, and the engine has no "
                      "\"alphathreshold\" - reading the file will give the mesh none.",
                      file, name, written);
    else if (!read)
        ReportWarning("'%s' : mesh '%s' has texture material '%s', which \"Global\" does not hold - reading the file "
                      "will give the mesh none.",
                      file, name, written);
    else if (alpha)
        ReportWarning("'%s' : mesh '%s' has texture material '%s' and a texture with alpha - reading the file will "
                      "give it \"alphathreshold\".",
                      file, name, written);
    else
        ReportWarning("'%s' : mesh '%s' has texture material '%s', which is ambiguous by name - reading the file will "
                      "give the mesh another one.",
                      file, name, written);
}

// The texture is written by its name, which the reader finds or makes in "Global": without
// "Global" the mesh reads back with none.
void CheckTextureWithoutGlobal(const char* file, KVR_Mesh* mesh)
{
    const KVR_Texture* own = mesh->m_texture.get();
    if (!own || !own->m_name || !*own->m_name) return;
    ReportWarning("'%s' : mesh '%s' has texture '%s' while there is no \"Global\" - reading the file will give the "
                  "mesh none.",
                  file, mesh->m_name ? mesh->m_name : "", own->m_name);
}

// A texture offset is a Vector2: a channel of any other type would write its values over
// whatever follows the offset in the mesh.
bool AnimatesTextureOffsets(KVR_AnimationChannel* channel)
{
    return dynamic_cast<AnimationChannel<Vector2>*>(channel) != nullptr;
}

bool IsFinite(const Matrix34& m)
{
    return std::all_of(std::begin(m.m), std::end(m.m), [](f32 v) { return std::isfinite(v); });
}

// A multi-resolution mesh shows the faces of one level, while the file holds a mesh as read
// (a reader with a component builds its levels again from it): while a database is
// written, the written ones show every face, for the checks as for the records, and then
// the level they showed before.
class EveryFaceShown {
public:
    EveryFaceShown() = default;
    EveryFaceShown(const EveryFaceShown&) = delete;
    EveryFaceShown& operator=(const EveryFaceShown&) = delete;
    ~EveryFaceShown()
    {
        for (const auto& [mesh, level] : m_shown) mesh->ShowLevel(static_cast<int>(std::min<u32>(level, INT_MAX)));
    }

    void Show(KVR_Mesh_MRM* mesh)
    {
        if (mesh->ShownLevel() == mesh->FullLevel()) return;
        m_shown.emplace_back(mesh, mesh->ShownLevel());
        mesh->ShowLevel(static_cast<int>(std::min<u32>(mesh->FullLevel(), INT_MAX)));
    }

private:
    std::vector<std::pair<KVR_Mesh_MRM*, u32>> m_shown;
};

// Whether the reader will take what (db, root) writes, as far as it depends on more than
// the sizes of fields: a node cannot be left out of the file without changing the tree, nor
// a channel without leaving its node still, so what the reader would refuse the file for
// is reported and fails the write before anything is written. (Faces and index-list
// entries that name what their mesh does not have are left out by the mesh instead, and
// texture animations that the reader would refuse by their section.) Definitions that the
// reader would find another of by the name written are reported, as the file still reads.
// The reader clamps each texture coordinate into [0, 1] (a value that is not a number to 0).
bool UVsInRange(const KVR_Mesh* mesh)
{
    if (!mesh->m_uvs) return true;
    for (u32 i = 0; i < mesh->m_uv_count; ++i) {
        const Vector2& uv = mesh->m_uvs[i];
        if (!(uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f)) return false;
    }
    return true;
}

bool CheckWritable(KVR_Stream& s, KVR_Database* db, KVR_Node* root, EveryFaceShown& everyFace)
{
    const char* file = s.m_name ? s.m_name : "";
    // Where the reader looks emitter definitions up.
    KVR_Database* global = KVR_DatabaseElement::GlobalDatabase();
    bool ok = true;
    ForEachWritten(db, root, [&](KVR_Node* n, bool) {
        if (!ok) return;
        const int type = n->GetType();
        const bool mesh = type == KVR_ELEMENT_MESH || type == KVR_ELEMENT_MRM_MESH;
        if (type == KVR_ELEMENT_MRM_MESH) everyFace.Show(static_cast<KVR_Mesh_MRM*>(n));
        const char* name = n->m_name ? n->m_name : "";
        ok = false;
        if (!IsFinite(n->m_local)) {
            ReportError("'%s' : node '%s' has a matrix that is not finite - the file cannot be written", file, name);
        } else if (type == KVR_ELEMENT_EMITTER_DEFINITION) {
            // Emitters are read only as copies of a named definition of "Global".
            ReportError("'%s' : emitter '%s' is an emitter definition, which names none - the file cannot be written",
                        file, name);
        } else if (auto* e = dynamic_cast<KVR_ParticleEmitter*>(n);
                   e && !(e->m_definition && e->m_definition->m_name && *e->m_definition->m_name)) {
            ReportError("'%s' : emitter '%s' names no emitter definition - the file cannot be written", file, name);
        } else if (KVR_Node* found = e && global
                       ? global->FindNode(e->m_definition->m_name, KVR_ELEMENT_EMITTER_DEFINITION)
                       : nullptr;
                   e && !found) {
            ReportError("'%s' : emitter '%s' names emitter definition '%s', which \"Global\" does not hold - the file "
                        "cannot be written",
                        file, name, e->m_definition->m_name);
        } else if (e && found != e->m_definition) {
            // The reader copies the definition that the name finds, which is another one.
            ReportWarning("'%s' : emitter '%s' names emitter definition '%s', which is ambiguous by name - reading the "
                          "file will copy another definition.",
                          file, name, e->m_definition->m_name);
            ok = true;
        } else if (auto* sprite = dynamic_cast<KVR_SpriteNode*>(n); sprite && sprite->m_definition &&
                   KVR_SpriteNode::DefinitionRead(sprite->m_name) != sprite->m_definition) {
            // The reader binds a sprite node by the first part of its name.
            ReportWarning("'%s' : sprite node '%s' has definition '%s', which its name does not find - reading the "
                          "file will give it another definition or none.",
                          file, name, sprite->m_definition->m_name ? sprite->m_definition->m_name : "");
            ok = true;
        } else if (mesh &&
                   (static_cast<KVR_Mesh*>(n)->m_vertex_count == 0 || static_cast<KVR_Mesh*>(n)->m_uv_count == 0)) {
            ReportError("'%s' : mesh '%s' has no %s - the file cannot be written", file, name,
                        static_cast<KVR_Mesh*>(n)->m_vertex_count == 0 ? "vertices" : "texture coordinates");
        } else if (!HasData(type) && type != KVR_ELEMENT_NODE && KVR_WrittenNodeType(n) != type) {
            // A node of a type without data in the file is read as a control or a plain node
            // by its name alone; a plain node named as controls are is written as one.
            if (type == KVR_ELEMENT_LOD_CONTROL)
                ReportWarning("'%s' : level-of-detail control '%s' is not named \"geometry...\" - reading the file "
                              "will make it a plain node.",
                              file, name);
            else
                ReportWarning("'%s' : %s '%s' is of a type the file cannot hold - reading the file will make it %s.",
                              file, type == KVR_ELEMENT_CAMERA ? "camera" : "node", name,
                              NamesAControl(name) ? "a level-of-detail control" : "a plain node");
            ok = true;
        } else {
            ok = true;
        }
        if (ok && !*name)
            ReportWarning("'%s' : a node without a name is written - reading the file will name it \"%s\".", file,
                          kNoName);
        if (ok && !Matrix34::IsOrthonormal(n->m_local))
            ReportWarning("'%s' : node '%s' has a matrix that is not orthonormal - reading the file will normalize it.",
                          file, name);
        if (ok && mesh && !UVsInRange(static_cast<KVR_Mesh*>(n)))
            ReportWarning("'%s' : mesh '%s' has texture coordinates outside 0 to 1 - reading the file will clamp "
                          "them.",
                          file, name);
    });
    if (!ok) return false;
    for (KVR_AnimationChannel* c : WrittenChannels(db, root, ReadBackNodes(db, root))) {
        const auto* matrices = dynamic_cast<const AnimationChannel<Matrix34>*>(c);
        if (!matrices) continue;
        const auto keys = [matrices](bool (*test)(const Matrix34&)) {
            return std::all_of(matrices->m_values.begin(), matrices->m_values.end(), test);
        };
        if (!keys(IsFinite)) {
            ReportError("'%s' : animation channel '%s' has a key that is not finite - the file cannot be written", file,
                        c->m_name);
            return false;
        }
        // The reader normalizes each key as it does a node's matrix.
        if (!keys(Matrix34::IsOrthonormal))
            ReportWarning("'%s' : animation channel '%s' has a key that is not orthonormal - reading the file will "
                          "normalize it.",
                          file, c->m_name);
    }
    return true;
}

// How a section's records fail: a record that cannot be read ends the section with
// failure, or only a damaged stream does (the record is skipped).
enum class RecordFailure {
    FailsSection,
    SkipsRecord
};

// A section: a u16 count of records of at least minSize bytes each, then the records.
// False when the count does not fit what is left of the file or reading fails.
template <typename ReadRecord>
bool ReadSection(KVR_Stream& s, u64 minSize, RecordFailure failure, ReadRecord readRecord)
{
    const u16 count = s.ReadU16();
    bool ok = !s.HasFailed() && s.CheckCount(count, minSize);
    for (u32 i = 0; ok && i < count; ++i) {
        if (failure == RecordFailure::FailsSection) {
            ok = readRecord() == 0;
        } else {
            readRecord();
            ok = !s.HasFailed();
        }
    }
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading

int KVR_Stream::ReadHeader()
{
    char tag[10];
    Read(tag, sizeof tag);
    if (std::memcmp(tag, kWrittenTag, sizeof tag) != 0 && std::memcmp(tag, kOldTag, sizeof tag) != 0) {
        ReportError(".VXO off : '%s'", m_name);
        return 1;
    }
    m_version = ReadF32();
    // A version that is not a number is no version at all: it fails as too old.
    if (!(m_version >= 1.4f)) {
        ReportError("VXO '%s' too old - cannot read", m_name);
        return 1;
    }
    if (m_version > 1.8f) {
        ReportError("VXO '%s' too new - cannot read", m_name);
        return 1;
    }
    return 0;
}

KVR_Database* KVR_Stream::ReadDatabase(float scale, const char* name)
{
    if (ReadHeader() != 0) return nullptr;

    m_database = new KVR_Database(name);
    KVR_Database* db = m_database;

    bool ok = true;
    if (m_version < 1.7f)
        ok = ReadSection(*this, KVR_VXO_TEXTURE_MATERIAL_MIN_SIZE, RecordFailure::FailsSection,
                         [this] { return ReadTextureMaterial(); });
    if (ok)
        ok = ReadSection(*this, KVR_VXO_LIGHTING_MATERIAL_MIN_SIZE, RecordFailure::FailsSection,
                         [this] { return ReadLightingMaterial(); });
    if (ok) ok = ReadNodes(scale) == 0;
    if (!ok) {
        ReportWarning(".VXO '%s' contains errors.", m_name);
        return nullptr;
    }

    if (KVR_Node* n = FindNodeNamed(db, "hardpoints")) {
        db->m_hardpoints = n;
        n->m_flags |= KVR_NODE_HIDDEN | KVR_NODE_NO_DESCENT;
    }
    db->m_damage = FindNodeNamed(db, "damage");
    db->m_lights = FindNodeNamed(db, "lights");
    if (!db->m_lights) db->m_lights = FindNodeNamed(db, "light");

    // A channel or texture animation that names something missing is skipped; a file that
    // ends inside these sections fails like any other cut file.
    ok = ReadSection(*this, KVR_VXO_CHANNEL_MIN_SIZE, RecordFailure::SkipsRecord,
                     [this] { return ReadAnimationChannel(); });
    if (ok && m_version >= 1.6f)
        ok = ReadSection(*this, KVR_VXO_TEXTURE_ANIMATION_MIN_SIZE + (m_version >= 1.8f ? 4 : 0),
                         RecordFailure::SkipsRecord, [this] { return ReadMeshTextureAnimation(); });
    if (!ok) {
        ReportWarning(".VXO '%s' contains errors.", m_name);
        return nullptr;
    }

    if (db->m_root) {
        db->m_root->SetupLODControls();
        db->CalculateBounds();
    } else {
        // Nothing to bound: a file without a parentless node.
        db->m_box = BoundingBox{ZERO_VECTOR3, ZERO_VECTOR3};
        db->m_sphere = BoundingSphere{ZERO_VECTOR3, 0.0f};
    }
    return db;
}

int KVR_Stream::ReadTextureMaterial()
{
    OwnedString name(ReadString());
    OwnedString textureName(ReadString());
    const f32 transparency = ReadF32();
    const u8 srcBlend = ReadU8();
    const u8 dstBlend = ReadU8();
    const u8 filter = ReadU8();
    if (HasFailed()) return 1;

    const u32 alphaTest = (srcBlend == KVR_BLEND_ONE && dstBlend == KVR_BLEND_ONE) ? 0 : 1;
    const u32 loadFlags = g_graphics_engine ? g_graphics_engine->m_texture_load_flags : 0;
    KVR_Texture* texture = KVR_Texture::FindOrCreate(nullptr, textureName.get(), loadFlags);
    if (!texture) {
        if (textureName.get()) ReportWarning("Cannot find texture '%s'", textureName.get());
        return 0;
    }
    // A material without a name could never be named by a mesh.
    if (!name.get()) return 0;
    new KVR_TextureMaterial(m_database, name.get(), KVR_FILL_SOLID, transparency, filter,
                            texture->m_mip_levels < 2 ? KVR_MIPFILTER_NONE : KVR_MIPFILTER_LINEAR, srcBlend, dstBlend,
                            alphaTest, 0);
    return 0;
}

int KVR_Stream::ReadLightingMaterial()
{
    OwnedString name(ReadString());
    f32 v[10];
    for (f32& x : v) x = ReadF32();
    const u8 modeByte = ReadU8();
    if (HasFailed()) return 1;

    int mode = modeByte;
    if (m_version <= 1.4f) mode -= 1;
    // Only the three lighting functions exist; anything else would index past them.
    if (mode < KVR_LIGHTING_AMBIENT || mode > KVR_LIGHTING_SPECULAR) {
        ReportWarning("'%s' : lighting material '%s' has mode %d - using diffuse.", m_name,
                      name.get() ? name.get() : "", mode);
        mode = KVR_LIGHTING_DIFFUSE;
    }
    if (!name.get()) return 0;  // no group can name it

    KVR_Database* target = LightingMaterialDatabase();
    KVR_LightingMaterial* material = target->Find<KVR_LightingMaterial>(name.get(), KVR_LIST_LIGHTING_MATERIALS);
    if (!material)
        material = new KVR_LightingMaterial(target, name.get(), mode, KVR_Colour(v[0], v[1], v[2]),
                                            KVR_Colour(v[3], v[4], v[5]), KVR_Colour(v[6], v[7], v[8]), v[9]);
    m_database->m_file_lighting_materials.emplace_back(material);
    return 0;
}

KVR_Database* KVR_Stream::LightingMaterialDatabase() const
{
    KVR_Database* shared = g_graphics_engine && g_graphics_engine->UseGlobalLightingMaterials()
        ? KVR_DatabaseElement::GlobalDatabase()
        : nullptr;
    return shared ? shared : m_database;
}

int KVR_Stream::ReadNodes(float scale)
{
    return ReadSection(*this, KVR_VXO_NODE_MIN_SIZE, RecordFailure::FailsSection,
                       [this, scale] { return ReadNode(scale); })
        ? 0
        : 1;
}

namespace {

// The plain node of type codes without data: a level-of-detail control node when the
// name begins with "geometry" (any case), else a KVR_Node.
KVR_Node* CreatePlainNode(KVR_Database* db, KVR_Node* parent, const char* name)
{
    if (NamesAControl(name)) return new KVR_LODControlNode(db, parent, name);
    return new KVR_Node(db, parent, name, true);
}

}  // namespace

KVR_Node* KVR_Stream::ReadEmitterNode(KVR_Node* parent, const char* name)
{
    OwnedString definition(ReadString());
    if (HasFailed()) return nullptr;
    return g_graphics_engine ? g_graphics_engine->CreateParticleEmitter(m_database, parent, name, definition.get())
                             : nullptr;
}

int KVR_Stream::ReadNode(float scale)
{
    int type = ReadU16();
    if (HasFailed()) return 1;
    KVR_ASSERT(type <= 16);
    if (type > 16) type = KVR_ELEMENT_NODE;

    OwnedString readName(ReadString());
    OwnedString parentName(ReadString());
    const char* name = readName.get() ? readName.get() : kNoName;
    KVR_Node* parent = parentName.get() ? FindNodeNamed(m_database, parentName.get()) : nullptr;

    Matrix34 local;
    ReadMatrix(local);
    local.m[9] *= scale;
    local.m[10] *= scale;
    local.m[11] *= scale;
    // A finite translation can still overflow with the load scale.
    if (!std::isfinite(local.m[9]) || !std::isfinite(local.m[10]) || !std::isfinite(local.m[11])) SetFailed();
    if (HasFailed()) return 1;

    KVR_Node* node = nullptr;
    switch (type) {
    case KVR_ELEMENT_MESH:
        if (g_graphics_engine && g_graphics_engine->IsMRMEnabled())
            node = new KVR_Mesh_MRM(m_database, parent, name);
        else
            node = new KVR_Mesh(m_database, parent, name);
        break;
    case KVR_ELEMENT_LIGHT: {
        const u8 kind = ReadU8();
        if (HasFailed()) return 1;
        if (kind == 2)
            node = new KVR_Point_Light(m_database, parent, name);
        else if (kind == 3)
            node = new KVR_Spot_Light(m_database, parent, name);
        else
            node = new KVR_Directional_Light(m_database, parent, name);
        break;
    }
    case KVR_ELEMENT_SPRITE_NODE: node = new KVR_SpriteNode(m_database, parent, name); break;
    case KVR_ELEMENT_PARTICLE_EMITTER: node = ReadEmitterNode(parent, name); break;
    default: node = CreatePlainNode(m_database, parent, name); break;
    }
    if (!node) {
        ReportWarning("Node '%s' contains errors.", name);
        return 1;
    }
    if (!node->m_parent) m_database->m_root = node;
    node->SetLocalMatrix(local);
    if (node->Read(*this) != 0 || HasFailed()) return 1;
    if (node->IsMesh() && scale != 1.0f) node->Scale(scale, scale, scale);
    return 0;
}

int KVR_Stream::ReadAnimationChannel()
{
    OwnedString name(ReadString());
    const u16 keys = ReadU16();
    if (HasFailed() || !CheckCount(1, 4 + 2 + static_cast<u64>(keys) * KVR_VXO_MATRIX_SIZE)) return 1;
    // A channel needs a name; one without is read over and dropped.
    auto* channel = new AnimationChannel<Matrix34>(m_database, name.get() ? name.get() : "", keys);
    channel->m_duration = ReadF32();
    u8 reserved[2];
    Read(reserved, 2);
    for (u32 i = 0; i < keys; ++i) ReadMatrix(channel->m_values[i]);
    if (HasFailed() || keys == 0 || !name.get()) {
        delete channel;
        return HasFailed() ? 1 : 0;
    }
    KVR_Node* node = FindNodeNamed(m_database, name.get());
    KVR_ASSERT(node != nullptr);
    if (!node) {
        // Nothing to animate: evaluating it would write into whatever object is passed.
        delete channel;
        return 1;
    }
    KVR_Node* hardpoints = m_database->m_hardpoints;
    if (hardpoints && node->IsDescendantOf(hardpoints)) {
        ReportWarning("'%s' : Found animated hardpoint '%s' - not currently supported due to sync issues.",
                      m_database->m_name, name.get());
        delete channel;
        return 0;
    }
    channel->SetTarget(node, &node->m_local);
    node->m_flags &= ~static_cast<u32>(KVR_NODE_LOCAL_IDENTITY);
    return 0;
}

int KVR_Stream::ReadMeshTextureAnimation()
{
    // The value-type byte is not what decides: the channel found writes its own type.
    ReadU8();
    OwnedString meshName(ReadString());
    OwnedString animation(ReadString());
    const f32 phase = m_version >= 1.8f ? ReadF32() : 0.0f;
    if (HasFailed()) return 1;
    KVR_Node* node = FindNodeNamed(m_database, meshName.get());
    if (!node || !node->IsMesh()) return 1;
    KVR_AnimationChannel* shared = SharedTextureAnimation(animation.get());
    if (!shared) return 1;
    KVR_Mesh* mesh = static_cast<KVR_Mesh*>(node);
    if (!AnimatesTextureOffsets(shared)) {
        ReportWarning("'%s' : mesh '%s' names animation '%s', which does not animate a texture offset - the texture "
                      "animation is not read.",
                      m_name ? m_name : "", mesh->m_name, animation.get());
        return 1;
    }
    KVR_AnimationChannel* copy = shared->Clone(m_database);
    copy->m_time_offset = phase;
    copy->SetTarget(mesh, &mesh->m_texture_offset);
    // Kept so that writing the database again writes the animation again. Bindings of one
    // file stay in file order: each goes after the one read before it.
    KVR_TextureAnimationBinding binding;
    binding.m_mesh = mesh;
    binding.m_animation = animation.get();
    binding.m_phase = phase;
    auto it = g_texture_animation_bindings.begin();
    while (it != g_texture_animation_bindings.end() && it->m_mesh &&
           static_cast<KVR_Node*>(it->m_mesh)->m_database == m_database)
        ++it;
    g_texture_animation_bindings.insert(it, binding);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Writing

int KVR_WrittenNodeType(KVR_Node* node)
{
    switch (const int type = node->GetType()) {
    case KVR_ELEMENT_MESH:
    case KVR_ELEMENT_LIGHT:
    case KVR_ELEMENT_SPRITE_NODE:
    case KVR_ELEMENT_PARTICLE_EMITTER: return type;
    // A multi-resolution mesh is read back as a mesh; a definition is written as an emitter
    // naming none, which the database writer refuses.
    case KVR_ELEMENT_MRM_MESH: return KVR_ELEMENT_MESH;
    case KVR_ELEMENT_EMITTER_DEFINITION: return KVR_ELEMENT_PARTICLE_EMITTER;
    // Every other type has no data in the file, and the reader tells a control from a plain
    // node by the name alone.
    default: return NamesAControl(node->m_name) ? KVR_ELEMENT_LOD_CONTROL : KVR_ELEMENT_NODE;
    }
}

int KVR_Stream::WriteHeader()
{
    Write(kWrittenTag, sizeof kWrittenTag);
    WriteF32(m_version);
    return m_failed ? 1 : 0;
}

int KVR_Stream::WriteLightingMaterial(const KVR_LightingMaterial& material)
{
    WriteString(material.m_name);
    const LightingRecord record = RecordOf(material);
    for (f32 v : record.values) WriteF32(v);
    WriteU8(record.mode);
    return m_failed ? 1 : 0;
}

int KVR_Stream::WriteLightingMaterials(KVR_Node* root)
{
    // The database's own materials, newest first; then those of the file it was read from,
    // in file order (reading put them in "Global"), so that a file read and saved again
    // lists its materials as before, those no face uses too; then those that groups of the
    // written meshes name from elsewhere, in the order they were made.
    std::vector<const KVR_LightingMaterial*> materials;
    std::unordered_set<const KVR_LightingMaterial*> listed;
    const auto list = [&materials, &listed](const KVR_LightingMaterial* m) {
        if (m && listed.insert(m).second) materials.push_back(m);
    };
    // Those the file put in the database itself ("Global" gone when it was read) keep their
    // place in the file: its list holds them newest first.
    std::unordered_set<const KVR_LightingMaterial*> from_file;
    for (const KVR_Ref<KVR_LightingMaterial>& m : m_database->m_file_lighting_materials)
        if (m) from_file.insert(m.get());
    for (KVR_DatabaseElement* e : m_database->m_lists[KVR_LIST_LIGHTING_MATERIALS])
        if (e->IsOfKind(KVR_LIST_LIGHTING_MATERIALS) && !from_file.count(static_cast<const KVR_LightingMaterial*>(e)))
            list(static_cast<const KVR_LightingMaterial*>(e));
    // A file's records of one material (read as the one they found) are all written again.
    for (const KVR_Ref<KVR_LightingMaterial>& m : m_database->m_file_lighting_materials) {
        if (!m) continue;
        materials.push_back(m.get());
        listed.insert(m.get());
    }
    std::set<const KVR_LightingMaterial*> named;
    std::unordered_set<const KVR_LightingMaterial*> used;
    const KVR_LightingMaterial* fallback =
        g_graphics_engine ? g_graphics_engine->GetDefaultLightingMaterial() : nullptr;
    ForEachWritten(m_database, root, [&](KVR_Node* n, bool) {
        if (!n->IsMesh()) return;
        const KVR_Mesh* mesh = static_cast<KVR_Mesh*>(n);
        for (i32 g = 0; mesh->m_groups && g < mesh->m_group_count; ++g) {
            const KVR_LightingMaterial* m = mesh->m_groups[g].m_material;
            used.insert(m);
            if (m && m != fallback && !listed.count(m)) named.insert(m);
        }
    });
    std::vector<const KVR_LightingMaterial*> elsewhere(named.begin(), named.end());
    std::sort(elsewhere.begin(), elsewhere.end(),
              [](const KVR_LightingMaterial* a, const KVR_LightingMaterial* b) { return a->m_made < b->m_made; });
    for (const KVR_LightingMaterial* m : elsewhere) list(m);
    // The reader keeps the material that "Global" holds of a name (the engine's default
    // among them), else the first of the file, and its groups find that one: another of
    // the name is lost, and its groups read back with the one kept.
    KVR_Database* shared = g_graphics_engine && g_graphics_engine->UseGlobalLightingMaterials()
        ? KVR_DatabaseElement::GlobalDatabase()
        : nullptr;
    std::unordered_map<std::string, const KVR_LightingMaterial*> kept;
    for (const KVR_LightingMaterial* m : materials) {
        if (!m->m_name || !*m->m_name) {
            ReportWarning("'%s' : a lighting material without a name is written - reading the file will drop it and "
                          "give the groups that use it \"default\".",
                          m_name ? m_name : "");
            continue;
        }
        const auto [found, added] = kept.emplace(NameKey(m->m_name), m);
        if (added && shared)
            if (const KVR_LightingMaterial* there =
                    shared->Find<KVR_LightingMaterial>(m->m_name, KVR_LIST_LIGHTING_MATERIALS))
                found->second = there;
        if (found->second != m && !SameRecord(*found->second, *m))
            ReportWarning("'%s' : lighting material '%s' is ambiguous by name - reading the file will give the groups "
                          "that use it another material.",
                          m_name ? m_name : "", m->m_name);
        else if (found->second != m && found->second == fallback && used.count(m))
            // Groups of the engine's default are written without a material name.
            ReportWarning("'%s' : lighting material '%s' is named as the engine's default - reading the file will "
                          "give the groups that use it the default.",
                          m_name ? m_name : "", m->m_name);
    }
    WriteCount(materials.size());
    for (const KVR_LightingMaterial* m : materials) WriteLightingMaterial(*m);
    return m_failed ? 1 : 0;
}

int KVR_Stream::WriteAnimationChannels(KVR_Node* root)
{
    // The reader binds a channel to the last node of its name, which the written order may
    // make another node than the one it animates.
    const NodesByName readBack = ReadBackNodes(m_database, root);
    const std::vector<KVR_AnimationChannel*> channels = WrittenChannels(m_database, root, readBack);
    // The reader drops the channels of the node it takes for the hardpoints and below.
    const auto hardpoints = readBack.find("hardpoints");
    for (KVR_AnimationChannel* c : channels) {
        const KVR_Node* node = dynamic_cast<KVR_Node*>(c->m_target_element.get());
        KVR_Node* found = readBack.at(NameKey(c->m_name));
        if (node && found != node)
            ReportWarning("'%s' : the animation channel '%s' names node '%s', which is ambiguous by name - reading the "
                          "file will animate another node.",
                          m_name ? m_name : "", c->m_name, node->m_name ? node->m_name : "");
        else if (hardpoints != readBack.end() && found->IsDescendantOf(hardpoints->second))
            ReportWarning("'%s' : the animation channel '%s' animates a node of the hardpoints - reading the file will "
                          "not animate it.",
                          m_name ? m_name : "", c->m_name);
    }
    WriteCount(channels.size());
    for (KVR_AnimationChannel* c : channels) c->Write(*this);
    return m_failed ? 1 : 0;
}

int KVR_Stream::WriteMeshTextureAnimations(KVR_Node* root)
{
    // Only bindings of meshes that this file holds, whatever database holds them (a tree
    // may hold nodes of others): the reader finds the mesh by name. One that names a
    // "Global" channel of another type than a texture offset would be refused by the
    // reader; it is left out, as the mesh still reads without it. A name that "Global"
    // does not hold here is written: the reader skips it or finds it.
    std::unordered_set<const KVR_Node*> meshes;
    if (!g_texture_animation_bindings.empty())
        ForEachWritten(m_database, root, [&meshes](KVR_Node* n, bool) {
            if (n->IsMesh()) meshes.insert(n);
        });
    std::vector<const KVR_TextureAnimationBinding*> written;
    for (const KVR_TextureAnimationBinding& b : g_texture_animation_bindings) {
        KVR_Node* mesh = b.m_mesh;
        if (!mesh || !meshes.count(mesh)) continue;
        KVR_AnimationChannel* shared = SharedTextureAnimation(b.m_animation.c_str());
        if (shared && !AnimatesTextureOffsets(shared)) {
            ReportWarning("'%s' : mesh '%s' names animation '%s', which does not animate a texture offset - the "
                          "texture animation is left out of the file.",
                          m_name ? m_name : "", mesh->m_name ? mesh->m_name : "", b.m_animation.c_str());
            continue;
        }
        written.push_back(&b);
    }
    // The reader finds the mesh as the last node of its name, and the channel in "Global",
    // without which it finds none.
    const NodesByName readBack = written.empty() ? NodesByName() : ReadBackNodes(m_database, root);
    const bool shared = KVR_DatabaseElement::GlobalDatabase() != nullptr;
    for (const KVR_TextureAnimationBinding* b : written) {
        const KVR_Node* mesh = b->m_mesh;
        const auto found = readBack.find(NameKey(mesh->m_name));
        if (found == readBack.end() || found->second != mesh)
            ReportWarning("'%s' : the texture animation '%s' names mesh '%s', which is ambiguous by name - reading the "
                          "file will animate another node or none.",
                          m_name ? m_name : "", b->m_animation.c_str(), mesh->m_name ? mesh->m_name : "");
        else if (!shared)
            ReportWarning("'%s' : the texture animation '%s' of mesh '%s' is written while there is no \"Global\" - "
                          "reading the file will not animate the mesh.",
                          m_name ? m_name : "", b->m_animation.c_str(), mesh->m_name ? mesh->m_name : "");
    }
    WriteCount(written.size());
    for (const KVR_TextureAnimationBinding* b : written) {
        WriteU8(4);
        WriteString(static_cast<KVR_Node*>(b->m_mesh)->m_name);
        WriteString(b->m_animation.c_str());
        WriteF32(b->m_phase);
    }
    return m_failed ? 1 : 0;
}

int KVR_Stream::WriteDatabase(KVR_Database* db, KVR_Node* root)
{
    // Nothing to write is a failed save: closing the stream must not replace the old file.
    if (!db) {
        m_failed = true;
        return 1;
    }
    m_database = db;
    EveryFaceShown everyFace;
    if (!CheckWritable(*this, db, root, everyFace)) {
        m_failed = true;
        return 1;
    }
    // Once something could not be written, nothing more is: the file is not used.
    if (WriteHeader() != 0 || WriteLightingMaterials(root) != 0) return 1;

    // Parents are written by name and the reader takes the most recently read node of
    // that name (ignoring case): where that is another node, the file cannot say which
    // parent is meant, and the user is told before the file is used.
    u32 count = 0;
    std::map<std::string, KVR_Node*> latest;
    const TextureMaterialsRead materialsRead;
    ForEachWritten(db, root, [&](KVR_Node* n, bool top) {
        ++count;
        if (n->IsMesh()) {
            CheckTextureMaterial(m_name ? m_name : "", materialsRead, static_cast<KVR_Mesh*>(n));
            if (!materialsRead.global) CheckTextureWithoutGlobal(m_name ? m_name : "", static_cast<KVR_Mesh*>(n));
        }
        if (!top && n->m_parent) {
            const char* parentName = n->m_parent->m_name;
            const auto found = parentName && *parentName ? latest.find(NameKey(parentName)) : latest.end();
            if (found == latest.end() || found->second != n->m_parent)
                ReportWarning("'%s' : the parent '%s' of node '%s' is ambiguous by name - reading the file will "
                              "attach the node elsewhere.",
                              m_name, parentName ? parentName : "", n->m_name ? n->m_name : "");
        }
        latest[NameKey(n->m_name)] = n;
    });
    ReportInfo("Writing %d nodes ...", static_cast<int>(count));
    WriteCount(count);
    for (KVR_Node* top : WrittenTops(db, root)) {
        if (m_failed) return 1;
        top->WriteTree(*this);
    }
    if (m_failed || WriteAnimationChannels(root) != 0 || WriteMeshTextureAnimations(root) != 0) return 1;

    // Buffered bytes that cannot be written (a full disk) show up only here.
    if (!m_file || std::fflush(m_file) != 0 || std::ferror(m_file)) m_failed = true;
    return m_failed ? 1 : 0;
}
