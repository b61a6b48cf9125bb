// Node conversion and the naming commands that artists put into the host scene.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>

#include "KVR_Exporter.h"

namespace {

// True when text begins with prefix, compared without regard to case; never reads past text.
bool HasPrefix(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// Without an underscore, find gives npos and the whole text comes back; "fire_2" gives "fire", and
// a text that starts with an underscore gives an empty string.
std::string UpToUnderscore(const std::string& text) { return text.substr(0, text.find('_')); }

// The reader matches names ignoring case.
std::string NameKey(const std::string& name)
{
    std::string key = name;
    // tolower is defined only for unsigned char values and EOF, so a char that is negative must be
    // cast first.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// The name a node made from an element of that host name is written under, before it is
// made unique; "" for elements that are not written as nodes of their own name.
std::string WrittenName(const std::string& host)
{
    if (host.size() >= 2 && host[1] == '_') {
        const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(host[0])));
        // "S_hand" is written as "hand". Another letter before the underscore gives an empty
        // string, which ReserveNames leaves out.
        return kind == 's' || kind == 'e' ? host.substr(2) : std::string();
    }
    return host;
}

// Gives 0 to 15 for a digit of either case and -1 for another character, so that a bad character
// cannot pass for the digit 0.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A null definition becomes an empty string, because a std::string must not be built from a null
// pointer.
KVR_ParticleEmitter_Null::KVR_ParticleEmitter_Null(KVR_Database* db, KVR_Node* parent, const char* name,
                                                   const char* definition)
    : KVR_Node(db, parent, name, true), m_definition(definition ? definition : "")
{
}

void KVR_ParticleEmitter_Null::Write(KVR_Stream& s) { s.WriteString(m_definition.c_str()); }

// A pair that is not listed gives null, which ParseCommands takes as "no texture material" and not
// as an error: "c_blend_00" therefore switches off a material set earlier.
const char* BlendModeName(int source, int destination)
{
    if (source == 2 && destination == 2) return "additive";
    if (source == 5 && destination == 6) return "alphathreshold";
    return nullptr;
}

// A name that cannot be read comes back as an empty string, the same as for an unnamed element, so
// UniqueNodeName then makes one up.
std::string KVR_Exporter::GetElementName(const SAA_Elem& element)
{
    int length = 0;
    if (SAA_elementGetNameLength(&m_scene, &element, &length) != SAA_OK || length < 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
    if (SAA_elementGetName(&m_scene, &element, length + 1, buffer.data()) != SAA_OK) return std::string();
    return std::string(buffer.data());
}

// Has to run over the whole selection before the first ConvertNode, because UniqueNodeName steers
// its made-up names around this set. The order of the walk does not matter, as it only fills a
// set. With subtree false just the element itself is taken, which fits instance mode, where
// children are not converted.
void KVR_Exporter::ReserveNames(const SAA_Elem& element, bool subtree)
{
    // A walk of its own (the conversion reports what cannot be read): every name of the
    // elements that may become nodes.
    std::vector<SAA_Elem> stack{element};
    while (!stack.empty()) {
        const SAA_Elem e = stack.back();
        stack.pop_back();
        const std::string host = GetElementName(e);
        // Everything below a "c_" element is skipped too, since ConvertNode returns at such an
        // element without going down to its children.
        if (host.size() >= 2 && host[1] == '_' && std::tolower(static_cast<unsigned char>(host[0])) == 'c') continue;
        const std::string written = WrittenName(host);
        if (!written.empty()) m_reserved_names.insert(NameKey(written));
        if (!subtree) continue;
        int count = 0;
        if (SAA_modelGetNbChildren(&m_scene, &e, &count) != SAA_OK || count <= 0) continue;
        std::vector<SAA_Elem> children(static_cast<size_t>(count));
        if (SAA_modelGetChildren(&m_scene, &e, count, children.data()) != SAA_OK) continue;
        stack.insert(stack.end(), children.begin(), children.end());
    }
}

// The first node to ask for a name keeps it and later ones are changed. Names are compared through
// NameKey, so "Hand" after "hand" is a duplicate and becomes "Hand_2" if that is free. Each result
// is recorded as used, so call this once per node: asking again for the same name gives a
// different one.
std::string KVR_Exporter::UniqueNodeName(const std::string& wanted)
{
    std::string name = wanted;
    if (name.empty()) {
        // "node_1", "node_2", ...: never a name the scene holds.
        do name = "node_" + std::to_string(++m_generated_names);
        while (m_reserved_names.count(NameKey(name)) || m_used_names.count(NameKey(name)));
    } else if (m_used_names.count(NameKey(name))) {
        // The second "hand" is "hand_2": its part up to the first '_' (which names sprite
        // and emitter definitions) stays.
        int& next = m_next_suffix[NameKey(wanted)];
        for (next = std::max(next, 2);; ++next) {
            name = wanted + "_" + std::to_string(next);
            if (!m_reserved_names.count(NameKey(name)) && !m_used_names.count(NameKey(name))) break;
        }
        ++next;
    }
    m_used_names.insert(NameKey(name));
    if (name != wanted) m_renamed.emplace_back(wanted, name);
    return name;
}

void KVR_Exporter::ReportRenamedNodes()
{
    if (m_renamed.empty()) return;
    // One report, within the report buffer: as many as fit, then how many more.
    const size_t room = 160;
    std::string list;
    size_t shown = 0;
    for (const auto& [from, to] : m_renamed) {
        const std::string item = (from.empty() ? std::string("(unnamed)") : "'" + from + "'") + " as '" + to + "'";
        // The first item goes in whatever its length, so the report names at least one node. The 2
        // is the room for the ", " between items.
        if (shown > 0 && list.size() + item.size() + 2 > room) break;
        list += (shown ? ", " : "") + item;
        ++shown;
    }
    if (shown < m_renamed.size()) list += " and " + std::to_string(m_renamed.size() - shown) + " more";
    ReportWarning("Renamed %d nodes so that each has a name of its own: %s.", static_cast<int>(m_renamed.size()),
                  list.c_str());
}

// Children are read in order, so of two commands for the same setting the later one wins. Changes
// go straight into state, and those made before a failing command stay there. Returns 1 at the
// first child list that cannot be read or command that is not understood, otherwise 0.
int KVR_Exporter::ParseCommands(const SAA_Elem& element, ExportCommandState& state)
{
    // A texture animation is not inherited, so it is cleared first. The other settings keep the
    // value they came in with until a command changes them.
    state.textureAnimationName.clear();
    state.hasTextureAnimation = false;

    int count = 0;
    if (SAA_modelGetNbChildren(&m_scene, &element, &count) != SAA_OK || count < 0) return 1;
    std::vector<SAA_Elem> children(static_cast<size_t>(count));
    if (count > 0 && SAA_modelGetChildren(&m_scene, &element, count, children.data()) != SAA_OK) return 1;

    for (const SAA_Elem& child : children) {
        const std::string name = GetElementName(child);
        if (!HasPrefix(name, "c_")) continue;
        const std::string command = name.substr(2);
        if (HasPrefix(command, "nogeom")) {
            state.noGeometry = 1;
        } else if (HasPrefix(command, "nocull")) {
            state.culling = 0;
        } else if (HasPrefix(command, "blend_")) {
            // Positions 8 and 9 of the whole name; a second digit that is missing or not
            // hexadecimal repeats the first.
            const int x = name.size() > 8 ? HexDigit(name[8]) : -1;
            if (x < 0) {
                ReportError("Unrecognized command '%s'", name.c_str());
                return 1;
            }
            int y = name.size() > 9 ? HexDigit(name[9]) : -1;
            // "c_blend_2" has no tenth character, so y becomes 2 as well and the pair 2, 2 gives
            // "additive".
            if (y < 0) y = x;
            const char* material = BlendModeName(x, y);
            state.hasTextureMaterial = material != nullptr;
            state.textureMaterialName = material ? material : "";
        } else if (HasPrefix(command, "anim_")) {
            const std::string rest = command.substr(5);
            const size_t cut = rest.find('_');
            // For "c_anim_wave_1.5_x" the name is "wave" and the offset text is "1.5", cut at the
            // next underscore. With no underscore after the name, substr takes all of rest.
            state.textureAnimationName = rest.substr(0, cut);
            state.hasTextureAnimation = true;
            state.playOffset = 0.0f;
            if (cut != std::string::npos) {
                const std::string offset = UpToUnderscore(rest.substr(cut + 1));
                float value = 0.0f;
                // from_chars reads a point as the decimal mark whatever the locale. The value
                // counts only if the whole text was used, so "1.5s" leaves the offset at the 0 set
                // above.
                const auto [end, ec] = std::from_chars(offset.data(), offset.data() + offset.size(), value);
                if (ec == std::errc() && end == offset.data() + offset.size()) state.playOffset = value;
            }
            ReportInfo("Texture animation '%s', play offset = %.2f", state.textureAnimationName.c_str(),
                       static_cast<double>(state.playOffset));
        } else if (HasPrefix(command, "tm_")) {
            // Shares its two fields with the blend command, so whichever of them comes last
            // decides the material. "c_tm_glass_2" sets "glass".
            state.textureMaterialName = UpToUnderscore(command.substr(3));
            state.hasTextureMaterial = true;
        } else {
            ReportError("Unrecognized command '%s'", name.c_str());
            return 1;
        }
    }
    return 0;
}

// Works depth first: makes a node for the element, gives it an animation channel, then calls
// itself for the children. A null parent means an element of the selection. A result of 0 can also
// mean that no node was made; 1 ends the walk at every level, and Export then writes no file.
int KVR_Exporter::ConvertNode(KVR_Node* parent, const SAA_Elem& element)
{
    const ExportCommandState saved = m_state;
    ParseCommands(element, m_state);

    int type = SAA_MODEL_NULL;
    int chapter = 0;
    SAA_modelGetType(&m_scene, &element, &type);
    SAA_elementGetChapter(&m_scene, &element, &chapter);
    const std::string name = GetElementName(element);

    // The commands read for a mesh apply to that mesh alone, whatever it becomes; its own
    // children see the state from before. No texture animation outlives its element.
    const bool mesh = type == SAA_MODEL_MESH;
    auto restore = [&] {
        if (!mesh) return;
        m_state = saved;
        m_state.textureAnimationName.clear();
        m_state.hasTextureAnimation = false;
    };

    KVR_Node* node = nullptr;
    if (name.size() >= 2 && name[1] == '_') {
        const std::string rest = name.substr(2);
        switch (std::tolower(static_cast<unsigned char>(name[0]))) {
        case 'c': restore(); return 0;
        case 's':
            node = new KVR_SpriteNode(m_database, parent, UniqueNodeName(rest).c_str());
            ReportInfo("Converted sprite node: '%s'", node->m_name);
            break;
        case 'e': {
            const std::string definition = UpToUnderscore(rest);
            if (definition.empty()) {
                ReportError("Emitter node '%s' names no emitter definition.", name.c_str());
                restore();
                return 1;
            }
            node = new KVR_ParticleEmitter_Null(m_database, parent, UniqueNodeName(rest).c_str(), definition.c_str());
            ReportInfo("Converted emitter node: '%s' ('%s')", node->m_name, definition.c_str());
            break;
        }
        default: ReportInfo("Unrecognized command node: '%s'", name.c_str()); return 1;
        }
        restore();
    } else if (mesh && !m_state.noGeometry) {
        node = ConvertMesh(parent, element, UniqueNodeName(name).c_str(), m_state);
        // Comes after ConvertMesh, which still needs the commands read for this mesh in m_state.
        restore();
    } else if (chapter == SAA_CHAPTER_LIGHT) {
        restore();
        node = ConvertLight(parent, element, UniqueNodeName(name).c_str());
        if (node) ReportInfo("Converted light: '%s'", node->m_name);
    } else {
        restore();
        // A mesh under "nogeom" can end up here as well: it becomes a plain node, so its children
        // still have a parent to hang from.
        node = new KVR_Node(m_database, parent, UniqueNodeName(name).c_str(), true);
        ReportInfo("Converted null: '%s'", node->m_name);
    }
    // No node from ConvertMesh or ConvertLight is not a failure: the element is left out together
    // with its children, and the walk goes on.
    if (!node) return 0;

    auto source = std::make_unique<ChannelSource>();
    source->element = element;
    auto* channel = new AnimationChannel<Matrix34>(m_database, node->m_name, std::max(m_sample_count, 0));
    // The channel holds only the address, as an integer, while m_channel_sources owns the object.
    // Because the list holds pointers, the address stays the same when the list grows; its entries
    // must live until SampleAnimation has run.
    channel->m_user = reinterpret_cast<std::uintptr_t>(source.get());
    ChannelSource& sampled = *source;
    m_channel_sources.push_back(std::move(source));

    // A node without a parent (the selected element, or each one in instance mode) is
    // written at the origin, so its keys are its moves from where the host has it now.
    if (!parent) sampled.relative = KVR_ExporterAffineInverse(GetElementMatrix(element), sampled.restInverse);

    if (InstanceMode()) return 0;

    if (parent) {
        const Matrix34 local = GetElementMatrix(element);
        node->SetMatrix(local);
        // Below the root only rotation and translation are accepted, so a scaled or sheared
        // element stops the export. An element stretched to twice its size along x is reported
        // with axes 2, 1 and 1 long.
        if (!Matrix34::IsOrthonormal(local)) {
            const Vector3 scale(local.GetRow(0).Length(), local.GetRow(1).Length(), local.GetRow(2).Length());
            ReportError("'%s' contains non-orthogonal matrix (its axes are %g, %g and %g long).", node->m_name,
                        static_cast<double>(scale.x), static_cast<double>(scale.y), static_cast<double>(scale.z));
            return 1;
        }
    } else {
        // Outside instance mode only one node without a parent may get here in an export; Export
        // clears m_root before it starts.
        KVR_ASSERT(m_root == nullptr);
        m_root = node;
    }

    // Elements below a light are not converted, although ReserveNames has set their names aside.
    if (chapter == SAA_CHAPTER_LIGHT) return 0;

    int count = 0;
    if (SAA_modelGetNbChildren(&m_scene, &element, &count) != SAA_OK || count < 0) {
        ReportError("Cannot read the children of '%s'.", node->m_name);
        return 1;
    }
    if (count == 0) return 0;
    std::vector<SAA_Elem> children(static_cast<size_t>(count));
    if (SAA_modelGetChildren(&m_scene, &element, count, children.data()) != SAA_OK) {
        ReportError("Cannot read the children of '%s'.", node->m_name);
        return 1;
    }
    for (const SAA_Elem& child : children)
        if (ConvertNode(node, child) != 0) return 1;
    return 0;
}
