// The SAA_ calls over the in-memory scene. Every record and count the caller passes is
// checked against the scene before it is used: a call that cannot be answered fails and
// writes nothing.
#include <algorithm>
#include <cstring>
#include <memory>

#include "SAA.h"
#include "SceneModel.h"

namespace saa {

namespace {

// These tags go into the kind field of SAA_Elem and SAA_SubElem records. Nodes, materials and
// textures are all addressed by a bare index, so the tag is what stops material 2 from being read
// as texture 2 or node 2.
enum : unsigned int {
    KIND_NODE = 1,
    KIND_MATERIAL = 2,
    KIND_TEXTURE = 3,
    KIND_POLYGON = 4,
    KIND_CORNER = 5,
};

// Each new scene takes the next number and stamps it on the records it hands out. Counting starts
// at 1, so a zero-filled record does not match the first scene.
unsigned int g_next_serial = 1;

// Holds the one scene of the process. The pointer stays empty until CurrentScene or ResetScene
// fills it, so code that needs a scene should go through CurrentScene.
std::unique_ptr<Scene>& Holder()
{
    static std::unique_ptr<Scene> scene;
    return scene;
}

// A handle is only a serial number, so a handle taken before ResetScene stops matching afterwards.
// Asking also creates the scene if there is none yet.
bool SceneOK(const SAA_Scene* scene) { return scene && scene->serial == CurrentScene().serial; }

// The returned pointer goes into the scene's node vector. Adding a node can move that storage, so
// use the pointer within the call and keep an index for anything longer.
Node* NodeRecord(const SAA_Scene* scene, const SAA_Elem* e)
{
    return SceneOK(scene) ? CurrentScene().NodeOf(e) : nullptr;
}

// A valid node that is not of mesh type gives nullptr, so mesh calls fail on it rather than report
// an empty mesh. A non-null result also proves that e is not null, which callers rely on when they
// read element->index.
Mesh* MeshRecord(const SAA_Scene* scene, const SAA_Elem* e)
{
    Node* n = NodeRecord(scene, e);
    return (n && n->type == SAA_MODEL_MESH) ? &n->mesh : nullptr;
}

// Materials have no lookup on Scene as nodes do, so the kind, serial and range tests are made
// here. With three materials, indices 0 to 2 pass and 3 fails.
Material* MaterialRecord(const SAA_Scene* scene, const SAA_Elem* e)
{
    Scene& s = CurrentScene();
    if (!SceneOK(scene) || !e || e->kind != KIND_MATERIAL || e->serial != s.serial || e->index >= s.materials.size())
        return nullptr;
    return &s.materials[e->index];
}

// Follows the same tests as MaterialRecord, against the texture list and its own kind tag.
Texture* TextureRecord(const SAA_Scene* scene, const SAA_Elem* e)
{
    Scene& s = CurrentScene();
    if (!SceneOK(scene) || !e || e->kind != KIND_TEXTURE || e->serial != s.serial || e->index >= s.textures.size())
        return nullptr;
    return &s.textures[e->index];
}

// A light is recognised by its chapter, which AddLight sets, and not by its model type.
Light* LightRecord(const SAA_Scene* scene, const SAA_Elem* e)
{
    Node* n = NodeRecord(scene, e);
    return (n && n->chapter == SAA_CHAPTER_LIGHT) ? &n->light : nullptr;
}

// The polygons of records that all belong to the mesh of element; NULL entries never
// come back: a bad record fails the whole call.
bool PolygonsOf(const SAA_Scene* scene, const SAA_Elem* element, int count, const SAA_SubElem* records,
                std::vector<Polygon*>& out)
{
    // This must come before the loop: it proves that element is not null, and the loop reads
    // element->index.
    Mesh* mesh = MeshRecord(scene, element);
    if (!mesh || count < 0 || (count > 0 && !records)) return false;
    out.clear();
    for (int i = 0; i < count; ++i) {
        const SAA_SubElem& r = records[i];
        // The node test ties each record to this mesh: polygon 2 of node 5 is refused when element
        // is node 4, even if node 4 also has a polygon 2.
        if (r.kind != KIND_POLYGON || r.node != element->index || r.serial != CurrentScene().serial ||
            r.polygon >= mesh->polygons.size())
            return false;
        // The order of records is kept and a repeated record gives a repeated pointer, so out[i]
        // answers records[i]. When a later record fails, out is left partly filled, so callers
        // must not read it after false.
        out.push_back(&mesh->polygons[r.polygon]);
    }
    return true;
}

// The counterpart of PolygonsOf for corner records, which need both a polygon index and a corner
// index within that polygon.
bool CornersOf(const SAA_Scene* scene, const SAA_Elem* element, int count, const SAA_SubElem* records,
               std::vector<const Corner*>& out)
{
    Mesh* mesh = MeshRecord(scene, element);
    if (!mesh || count < 0 || (count > 0 && !records)) return false;
    out.clear();
    for (int i = 0; i < count; ++i) {
        const SAA_SubElem& r = records[i];
        // The order of the tests matters: the polygon index has to be in range before it is used
        // to reach that polygon's corner count.
        if (r.kind != KIND_CORNER || r.node != element->index || r.serial != CurrentScene().serial ||
            r.polygon >= mesh->polygons.size() || r.corner >= mesh->polygons[r.polygon].corners.size())
            return false;
        out.push_back(&mesh->polygons[r.polygon].corners[r.corner]);
    }
    return true;
}

// Text that does not fit is cut and the call still succeeds: "duckCM" with size 4 gives "duc" and
// the terminator. To get the whole text, size must be at least the length plus one.
SAA_Result CopyText(const std::string& text, int size, char* buffer)
{
    if (!buffer || size <= 0) return SAA_FAILED;
    // One byte is kept back for the terminator. Since size is at least 1 here, size - 1 cannot go
    // negative before the cast, and size 1 gives an empty string.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return SAA_OK;
}

// All three pointers are tested before the first write, so a missing b does not leave r and g
// changed.
SAA_Result Colour(const std::array<float, 3>& c, float* r, float* g, float* b)
{
    if (!r || !g || !b) return SAA_FAILED;
    *r = c[0];
    *g = c[1];
    *b = c[2];
    return SAA_OK;
}

// The member pointer picks which float to read, so the scale and offset getters share one body.
// They pass the result of TextureRecord straight in, which is why a null texture has to be handled
// here.
SAA_Result Value(const Texture* t, float Texture::*field, float* out)
{
    if (!t || !out) return SAA_FAILED;
    *out = t->*field;
    return SAA_OK;
}

// SAA_CustomValueList is only an outward name for a CustomValues object. The cast holds only if
// the list pointer began as a pointer to CustomValues.
const CustomValues* Values(const SAA_CustomValueList* list) { return reinterpret_cast<const CustomValues*>(list); }

// A picture is named as the modelling package names it: the file's name without its folder
// and extension ("maps/duckCM.tga" is "duckCM"); the engine adds the extension it loads.
std::string PictureName(const std::string& file)
{
    // Both separators are searched for, so the last slash of either sort ends the folder part. The
    // folder goes first so that a dot in a folder name is not taken for the extension:
    // "maps.old/duck" gives "duck".
    const size_t slash = file.find_last_of("/\\");
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension is dropped, so "duck.v2.tga" becomes "duck.v2". A leading dot is not
    // treated as an extension, which keeps ".tga" from turning into an empty name.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

}  // namespace

Matrix Identity() { return Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The offsets sit in elements 12 to 14, the last row when the matrix is read row by row.
// SAA_modelGetMatrix therefore returns them in matrix[3][0] to matrix[3][2].
Matrix Translation(float x, float y, float z)
{
    Matrix m = Identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// Creates the scene on first use, so no set-up call is needed before the others. The reference is
// good only until ResetScene replaces the scene.
Scene& CurrentScene()
{
    std::unique_ptr<Scene>& s = Holder();
    if (!s) {
        s = std::make_unique<Scene>();
        s->serial = g_next_serial++;
    }
    return *s;
}

// The old scene is destroyed here, and with it everything its references and pointers led to. The
// new serial makes handles and records from the old scene fail their checks.
void ResetScene()
{
    Holder() = std::make_unique<Scene>();
    Holder()->serial = g_next_serial++;
}

// Appends a node and returns its index, which is its lasting identity: child lists, selection and
// records refer to nodes by index.
int Scene::AddNode(const std::string& name, int parent, const Matrix& local)
{
    Node n;
    n.name = name;
    // A parent has to be added before its children. With five nodes present, parents 0 to 4 are
    // accepted, while 5 or a negative number makes the new node a root. A node's parent therefore
    // has a lower index, and no cycle can form here.
    n.parent = (parent >= 0 && parent < static_cast<int>(nodes.size())) ? parent : -1;
    n.local = local;
    // Gives the node a usable current matrix before the first Evaluate.
    n.current = local;
    nodes.push_back(std::move(n));
    const int index = static_cast<int>(nodes.size()) - 1;
    // The parent is reached by index after push_back, because the push may have moved all nodes
    // and left an earlier reference dangling.
    if (nodes[index].parent >= 0) nodes[nodes[index].parent].children.push_back(index);
    return index;
}

int Scene::AddNull(const std::string& name, int parent, const Matrix& local) { return AddNode(name, parent, local); }

// The type is what makes MeshRecord accept the node. The mesh starts without geometry, and
// AddVertex and AddPolygon fill it using the returned index.
int Scene::AddMesh(const std::string& name, int parent, const Matrix& local)
{
    const int n = AddNode(name, parent, local);
    nodes[n].type = SAA_MODEL_MESH;
    return n;
}

int Scene::AddLight(const std::string& name, const Light& light, int parent, const Matrix& local)
{
    const int n = AddNode(name, parent, local);
    nodes[n].chapter = SAA_CHAPTER_LIGHT;
    nodes[n].light = light;
    return n;
}

// The returned index is the number to pass to AddPolygon as its material.
int Scene::AddMaterial(const Material& material)
{
    materials.push_back(material);
    return static_cast<int>(materials.size()) - 1;
}

int Scene::AddTexture(const Texture& texture)
{
    textures.push_back(texture);
    return static_cast<int>(textures.size()) - 1;
}

// A bad node index throws std::out_of_range from at(), and a negative one does too, since the cast
// turns it into a huge value. The node's type is not tested, but the SAA_ mesh calls see the
// vertices only if the node is a mesh.
int Scene::AddVertex(int node, double x, double y, double z, double w)
{
    Mesh& m = nodes.at(static_cast<size_t>(node)).mesh;
    m.vertices.push_back(SAA_DVector{x, y, z, w});
    return static_cast<int>(m.vertices.size()) - 1;
}

// Material and texture indices are stored as given, so a polygon may carry -1 for no material.
// They are compared with the scene's lists when SAA_polygonGetMaterials or SAA_polygonGetTexture2D
// is called.
int Scene::AddPolygon(int node, const std::vector<Corner>& corners, int material, const std::vector<int>& textures)
{
    Mesh& m = nodes.at(static_cast<size_t>(node)).mesh;
    Polygon p;
    p.corners = corners;
    p.material = material;
    p.textures = textures;
    m.polygons.push_back(std::move(p));
    return static_cast<int>(m.polygons.size()) - 1;
}

// Moves the whole scene to one time and logs that time in evaluations. An animation's result
// replaces the node's matrix and is not combined with local; nodes without an animation go back to
// local. A later change to local shows in current only after another call.
void Scene::Evaluate(float seconds)
{
    evaluations.push_back(seconds);
    for (Node& n : nodes) n.current = n.animation ? n.animation(seconds) : n.local;
}

// Names need not be unique: the node added first wins, and -1 means there is no match.
int Scene::Find(const std::string& name) const
{
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].name == name) return static_cast<int>(i);
    return -1;
}

// The serial is compared with this scene's own, so an element kept from an earlier scene fails
// even when its index would fit.
Node* Scene::NodeOf(const SAA_Elem* e)
{
    if (!e || e->kind != KIND_NODE || e->serial != serial || e->index >= nodes.size()) return nullptr;
    return &nodes[e->index];
}

}  // namespace saa

using namespace saa;

extern "C" {

// The version must match the expected text exactly; a newer or older one is refused. The scene's
// refuseInit flag makes the call fail whatever the version.
SAA_Result SAA_sceneInitInternal(const char* version)
{
    if (CurrentScene().refuseInit || !version || std::strcmp(version, "SDKv1.81.2") != 0) return SAA_FAILED;
    return SAA_OK;
}

// Fills the handle that SceneOK later tests. It has to be fetched again after ResetScene.
SAA_Result SAA_sceneGetCurrent(SAA_Scene* scene)
{
    if (!scene) return SAA_FAILED;
    scene->serial = CurrentScene().serial;
    scene->reserved = 0;
    return SAA_OK;
}

// The context pointer itself becomes the list, with no copy. Nothing but null can be detected
// here, so the caller must pass a pointer to a CustomValues object that outlives the use of the
// list.
SAA_Result SAA_customContextGetCustomValueList(void* context, SAA_CustomValueList** list)
{
    if (!context || !list) return SAA_FAILED;
    *list = static_cast<SAA_CustomValueList*>(context);
    return SAA_OK;
}

// The length leaves out the terminator, so a buffer for SAA_cusvalGetStringValue needs one byte
// more: 7 for a value of 6 characters.
SAA_Result SAA_cusvalGetStringLength(const SAA_CustomValueList* list, const char* key, int* length)
{
    if (!list || !key || !length) return SAA_FAILED;
    const auto it = Values(list)->strings.find(key);
    if (it == Values(list)->strings.end()) return SAA_FAILED;
    *length = static_cast<int>(it->second.size());
    return SAA_OK;
}

// A missing key fails, while a key with an empty value succeeds and writes just the terminator.
// CopyText tests the buffer and its size.
SAA_Result SAA_cusvalGetStringValue(const SAA_CustomValueList* list, const char* key, int size, char* buffer)
{
    if (!list || !key) return SAA_FAILED;
    const auto it = Values(list)->strings.find(key);
    if (it == Values(list)->strings.end()) return SAA_FAILED;
    return CopyText(it->second, size, buffer);
}

// Integers and strings are kept apart, so a key stored only as a string is not found here.
SAA_Result SAA_cusvalGetIntValue(const SAA_CustomValueList* list, const char* key, int* value)
{
    if (!list || !key || !value) return SAA_FAILED;
    const auto it = Values(list)->ints.find(key);
    if (it == Values(list)->ints.end()) return SAA_FAILED;
    *value = it->second;
    return SAA_OK;
}

SAA_Result SAA_selectlistGetNbElements(const SAA_Scene* scene, int* count)
{
    if (!SceneOK(scene) || !count) return SAA_FAILED;
    *count = static_cast<int>(CurrentScene().selection.size());
    return SAA_OK;
}

// A count below the selection size returns the first entries in selection order; a larger one
// fails instead of filling part of the array. A count of 0 succeeds even with a null array.
SAA_Result SAA_selectlistGetElements(const SAA_Scene* scene, int count, SAA_Elem* elements)
{
    Scene& s = CurrentScene();
    if (!SceneOK(scene) || count < 0 || static_cast<size_t>(count) > s.selection.size() || (count && !elements))
        return SAA_FAILED;
    for (int i = 0; i < count; ++i) elements[i] = s.ElementOf(s.selection[static_cast<size_t>(i)]);
    return SAA_OK;
}

// An element has one kind, so at most one of the two lookups can succeed. Textures are not named
// through this call; their text comes from SAA_texture2DGetPicNameLength.
SAA_Result SAA_elementGetNameLength(const SAA_Scene* scene, const SAA_Elem* element, int* length)
{
    if (!length) return SAA_FAILED;
    const std::string* name = nullptr;
    if (Node* n = NodeRecord(scene, element)) name = &n->name;
    if (Material* m = MaterialRecord(scene, element)) name = &m->name;
    if (!name) return SAA_FAILED;
    *length = static_cast<int>(name->size());
    return SAA_OK;
}

SAA_Result SAA_elementGetName(const SAA_Scene* scene, const SAA_Elem* element, int size, char* buffer)
{
    if (Node* n = NodeRecord(scene, element)) return CopyText(n->name, size, buffer);
    if (Material* m = MaterialRecord(scene, element)) return CopyText(m->name, size, buffer);
    return SAA_FAILED;
}

// Only nodes have a chapter here, so a material or texture element fails.
SAA_Result SAA_elementGetChapter(const SAA_Scene* scene, const SAA_Elem* element, int* chapter)
{
    Node* n = NodeRecord(scene, element);
    if (!n || !chapter) return SAA_FAILED;
    *chapter = n->chapter;
    return SAA_OK;
}

SAA_Result SAA_modelGetType(const SAA_Scene* scene, const SAA_Elem* element, int* type)
{
    Node* n = NodeRecord(scene, element);
    if (!n || !type) return SAA_FAILED;
    *type = n->type;
    return SAA_OK;
}

// Returns the matrix left by the last Evaluate, or the local one if the scene has not been
// evaluated since the node was added. Kind 0 is the only one answered.
SAA_Result SAA_modelGetMatrix(const SAA_Scene* scene, const SAA_Elem* element, int kind, float matrix[4][4])
{
    Node* n = NodeRecord(scene, element);
    if (!n || kind != 0 || !matrix) return SAA_FAILED;
    // The flat matrix is read row by row: row 3, column 1 comes from element 13.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) matrix[r][c] = n->current[static_cast<size_t>(r * 4 + c)];
    return SAA_OK;
}

// The childCountFails flag makes this call fail for one node. SAA_modelGetChildren does not look
// at it.
SAA_Result SAA_modelGetNbChildren(const SAA_Scene* scene, const SAA_Elem* element, int* count)
{
    Node* n = NodeRecord(scene, element);
    if (!n || !count || n->childCountFails) return SAA_FAILED;
    *count = static_cast<int>(n->children.size());
    return SAA_OK;
}

// Children come back in the order they were added, and a smaller count gives the first ones.
SAA_Result SAA_modelGetChildren(const SAA_Scene* scene, const SAA_Elem* element, int count, SAA_Elem* children)
{
    Node* n = NodeRecord(scene, element);
    if (!n || count < 0 || static_cast<size_t>(count) > n->children.size() || (count && !children)) return SAA_FAILED;
    for (int i = 0; i < count; ++i) children[i] = CurrentScene().ElementOf(n->children[static_cast<size_t>(i)]);
    return SAA_OK;
}

// A null or a light fails here, so a count of 0 means a real mesh without vertices.
SAA_Result SAA_meshGetNbVertices(const SAA_Scene* scene, const SAA_Elem* element, int* count)
{
    Mesh* m = MeshRecord(scene, element);
    if (!m || !count) return SAA_FAILED;
    *count = static_cast<int>(m->vertices.size());
    return SAA_OK;
}

SAA_Result SAA_meshGetNbPolygons(const SAA_Scene* scene, const SAA_Elem* element, int* count)
{
    Mesh* m = MeshRecord(scene, element);
    if (!m || !count) return SAA_FAILED;
    *count = static_cast<int>(m->polygons.size());
    return SAA_OK;
}

// Copies a window of the vertex list. With 8 vertices, start 6 and count 2 pass, while start 6 and
// count 3 fail as a whole.
SAA_Result SAA_modelGetVertices(const SAA_Scene* scene, const SAA_Elem* element, int space, int start, int count,
                                SAA_DVector* vertices)
{
    Mesh* m = MeshRecord(scene, element);
    // Both numbers are known not to be negative before the casts, and they are added as size_t so
    // that two large ints do not overflow in the sum.
    if (!m || space != 0 || start < 0 || count < 0 || (count && !vertices) ||
        static_cast<size_t>(start) + static_cast<size_t>(count) > m->vertices.size())
        return SAA_FAILED;
    for (int i = 0; i < count; ++i) vertices[i] = m->vertices[static_cast<size_t>(start + i)];
    return SAA_OK;
}

// Gives out records, not pointers: each one names its node, polygon index and scene serial. The
// polygon calls take these records back and PolygonsOf resolves them.
SAA_Result SAA_meshGetPolygons(const SAA_Scene* scene, const SAA_Elem* element, int kind, int start, int count,
                               SAA_SubElem* polygons)
{
    Mesh* m = MeshRecord(scene, element);
    if (!m || kind != 0 || start < 0 || count < 0 || (count && !polygons) ||
        static_cast<size_t>(start) + static_cast<size_t>(count) > m->polygons.size())
        return SAA_FAILED;
    for (int i = 0; i < count; ++i)
        polygons[i] = SAA_SubElem{KIND_POLYGON,          element->index, static_cast<unsigned int>(start + i), 0,
                                  CurrentScene().serial, {0, 0, 0, 0}};
    return SAA_OK;
}

// Gives one count per polygon, 0 for an untextured one. Their sum is the total that
// SAA_polygonGetTexture2D demands.
SAA_Result SAA_polygonGetNbTexture2D(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                     const SAA_SubElem* polygons, int* textureCounts)
{
    std::vector<Polygon*> ps;
    if (!PolygonsOf(scene, element, count, polygons, ps) || (count && !textureCounts)) return SAA_FAILED;
    for (int i = 0; i < count; ++i) textureCounts[i] = static_cast<int>(ps[static_cast<size_t>(i)]->textures.size());
    return SAA_OK;
}

SAA_Result SAA_polygonGetMaterials(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                   const SAA_SubElem* polygons, SAA_Elem* materials)
{
    std::vector<Polygon*> ps;
    if (!PolygonsOf(scene, element, count, polygons, ps) || (count && !materials)) return SAA_FAILED;
    Scene& s = CurrentScene();
    // The lookup cannot give null at this point, because PolygonsOf has already resolved element
    // as a mesh. The materialsFail flag makes the call fail for this mesh alone.
    if (s.NodeOf(element)->mesh.materialsFail) return SAA_FAILED;
    // Every polygon needs a material for the call to answer.
    for (Polygon* p : ps)
        if (p->material < 0 || static_cast<size_t>(p->material) >= s.materials.size()) return SAA_FAILED;
    // Writing waits until every polygon has passed the test above, so one polygon without a
    // material leaves the whole output untouched.
    for (int i = 0; i < count; ++i)
        materials[i] =
            SAA_Elem{KIND_MATERIAL, static_cast<unsigned int>(ps[static_cast<size_t>(i)]->material), s.serial, {0, 0}};
    return SAA_OK;
}

// Returns the textures of all the polygons as one flat list. The caller splits it with the counts
// from SAA_polygonGetNbTexture2D.
SAA_Result SAA_polygonGetTexture2D(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                   const SAA_SubElem* polygons, int total, SAA_Elem* textures)
{
    std::vector<Polygon*> ps;
    if (!PolygonsOf(scene, element, count, polygons, ps) || total < 0 || (total && !textures)) return SAA_FAILED;
    Scene& s = CurrentScene();
    // The first pass adds up the sizes and tests every texture index, so the second can write
    // without checks.
    size_t sum = 0;
    for (Polygon* p : ps) {
        sum += p->textures.size();
        for (int t : p->textures)
            if (t < 0 || static_cast<size_t>(t) >= s.textures.size()) return SAA_FAILED;
    }
    // The total must be exact, not merely large enough. Polygons with 2, 0 and 1 textures need a
    // total of 3, and the third polygon's texture is then at textures[2].
    if (sum != static_cast<size_t>(total)) return SAA_FAILED;
    size_t k = 0;
    for (Polygon* p : ps)
        for (int t : p->textures)
            textures[k++] = SAA_Elem{KIND_TEXTURE, static_cast<unsigned int>(t), s.serial, {0, 0}};
    return SAA_OK;
}

SAA_Result SAA_polygonGetNbCtrlVertices(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                        const SAA_SubElem* polygons, int* cornerCounts)
{
    std::vector<Polygon*> ps;
    if (!PolygonsOf(scene, element, count, polygons, ps) || (count && !cornerCounts)) return SAA_FAILED;
    for (int i = 0; i < count; ++i) cornerCounts[i] = static_cast<int>(ps[static_cast<size_t>(i)]->corners.size());
    return SAA_OK;
}

// Lays out corner records polygon after polygon. For a triangle and then a quad, total must be 7,
// and the quad's corners start at corners[3].
SAA_Result SAA_polygonGetCtrlVertices(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                      const SAA_SubElem* polygons, int total, SAA_SubElem* corners)
{
    std::vector<Polygon*> ps;
    if (!PolygonsOf(scene, element, count, polygons, ps) || total < 0 || (total && !corners)) return SAA_FAILED;
    size_t sum = 0;
    for (Polygon* p : ps) sum += p->corners.size();
    if (sum != static_cast<size_t>(total)) return SAA_FAILED;
    size_t k = 0;
    // This loop goes by position because each corner record needs its polygon's index from
    // polygons[i], which the resolved Polygon pointers do not give.
    for (int i = 0; i < count; ++i)
        for (size_t c = 0; c < ps[static_cast<size_t>(i)]->corners.size(); ++c)
            corners[k++] =
                SAA_SubElem{KIND_CORNER,           element->index, polygons[i].polygon, static_cast<unsigned int>(c),
                            CurrentScene().serial, {0, 0, 0, 0}};
    return SAA_OK;
}

// Any nonzero value selects. Polygons not listed keep their flag, and the scene's selection list
// of nodes is left alone. All records are resolved before the first flag changes, so a bad one
// changes nothing.
SAA_Result SAA_polygonSetSelected(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                  const SAA_SubElem* polygons, int selected)
{
    std::vector<Polygon*> ps;
    if (!PolygonsOf(scene, element, count, polygons, ps)) return SAA_FAILED;
    for (Polygon* p : ps) p->selected = selected != 0;
    return SAA_OK;
}

// Only UV set 1 is answered. The u and v arrays run parallel to the corner records.
SAA_Result SAA_ctrlVertexGetUVTxtCoords(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                        const SAA_SubElem* corners, int uvSet, float* u, float* v)
{
    std::vector<const Corner*> cs;
    if (uvSet != 1 || !CornersOf(scene, element, count, corners, cs) || (count && (!u || !v))) return SAA_FAILED;
    for (int i = 0; i < count; ++i) {
        u[i] = cs[static_cast<size_t>(i)]->u;
        v[i] = cs[static_cast<size_t>(i)]->v;
    }
    return SAA_OK;
}

// Turns corners into the vertex numbers given to AddPolygon. Corners that share a vertex return
// the same number.
SAA_Result SAA_ctrlVertexGetIndices(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                    const SAA_SubElem* corners, int* indices)
{
    std::vector<const Corner*> cs;
    if (!CornersOf(scene, element, count, corners, cs) || (count && !indices)) return SAA_FAILED;
    for (int i = 0; i < count; ++i) indices[i] = cs[static_cast<size_t>(i)]->vertex;
    return SAA_OK;
}

// Measures the shortened name, not the stored path: "maps/duckCM.tga" gives 6. It uses PictureName
// as SAA_texture2DGetPicName does, so the length and the text agree.
SAA_Result SAA_texture2DGetPicNameLength(const SAA_Scene* scene, const SAA_Elem* texture, int* length)
{
    Texture* t = TextureRecord(scene, texture);
    if (!t || !length) return SAA_FAILED;
    *length = static_cast<int>(PictureName(t->picture).size());
    return SAA_OK;
}

SAA_Result SAA_texture2DGetPicName(const SAA_Scene* scene, const SAA_Elem* texture, int size, char* buffer)
{
    Texture* t = TextureRecord(scene, texture);
    return t ? CopyText(PictureName(t->picture), size, buffer) : SAA_FAILED;
}

// A bad texture or a null value pointer is turned into a failure inside Value; the other scale and
// offset getters work the same way.
SAA_Result SAA_texture2DGetUScale(const SAA_Scene* scene, const SAA_Elem* texture, float* value)
{
    return Value(TextureRecord(scene, texture), &Texture::uScale, value);
}

SAA_Result SAA_texture2DGetVScale(const SAA_Scene* scene, const SAA_Elem* texture, float* value)
{
    return Value(TextureRecord(scene, texture), &Texture::vScale, value);
}

SAA_Result SAA_texture2DGetUOffset(const SAA_Scene* scene, const SAA_Elem* texture, float* value)
{
    return Value(TextureRecord(scene, texture), &Texture::uOffset, value);
}

SAA_Result SAA_texture2DGetVOffset(const SAA_Scene* scene, const SAA_Elem* texture, float* value)
{
    return Value(TextureRecord(scene, texture), &Texture::vOffset, value);
}

// The record is tested here and the three output pointers in Colour. The diffuse and specular
// getters follow the same split.
SAA_Result SAA_materialGetAmbient(const SAA_Scene* scene, const SAA_Elem* material, float* r, float* g, float* b)
{
    Material* m = MaterialRecord(scene, material);
    return m ? Colour(m->ambient, r, g, b) : SAA_FAILED;
}

SAA_Result SAA_materialGetDiffuse(const SAA_Scene* scene, const SAA_Elem* material, float* r, float* g, float* b)
{
    Material* m = MaterialRecord(scene, material);
    return m ? Colour(m->diffuse, r, g, b) : SAA_FAILED;
}

SAA_Result SAA_materialGetSpecular(const SAA_Scene* scene, const SAA_Elem* material, float* r, float* g, float* b)
{
    Material* m = MaterialRecord(scene, material);
    return m ? Colour(m->specular, r, g, b) : SAA_FAILED;
}

SAA_Result SAA_materialGetSpecularDecay(const SAA_Scene* scene, const SAA_Elem* material, float* decay)
{
    Material* m = MaterialRecord(scene, material);
    if (!m || !decay) return SAA_FAILED;
    *decay = m->specularDecay;
    return SAA_OK;
}

SAA_Result SAA_materialGetShadingModel(const SAA_Scene* scene, const SAA_Elem* material, int* model)
{
    Material* m = MaterialRecord(scene, material);
    if (!m || !model) return SAA_FAILED;
    *model = m->shadingModel;
    return SAA_OK;
}

SAA_Result SAA_lightGetType(const SAA_Scene* scene, const SAA_Elem* light, int* type)
{
    Light* l = LightRecord(scene, light);
    if (!l || !type) return SAA_FAILED;
    *type = l->type;
    return SAA_OK;
}

// Uses Colour as the material getters do, with the record found through the node's chapter.
SAA_Result SAA_lightGetColor(const SAA_Scene* scene, const SAA_Elem* light, float* r, float* g, float* b)
{
    Light* l = LightRecord(scene, light);
    return l ? Colour(l->colour, r, g, b) : SAA_FAILED;
}

SAA_Result SAA_lightGetStart(const SAA_Scene* scene, const SAA_Elem* light, float* distance)
{
    Light* l = LightRecord(scene, light);
    if (!l || !distance) return SAA_FAILED;
    *distance = l->start;
    return SAA_OK;
}

SAA_Result SAA_lightGetEnd(const SAA_Scene* scene, const SAA_Elem* light, float* distance)
{
    Light* l = LightRecord(scene, light);
    if (!l || !distance) return SAA_FAILED;
    *distance = l->end;
    return SAA_OK;
}

SAA_Result SAA_sceneGetPlayCtrlStartFrame(const SAA_Scene* scene, int* frame)
{
    if (!SceneOK(scene) || !frame) return SAA_FAILED;
    *frame = CurrentScene().startFrame;
    return SAA_OK;
}

SAA_Result SAA_sceneGetPlayCtrlEndFrame(const SAA_Scene* scene, int* frame)
{
    if (!SceneOK(scene) || !frame) return SAA_FAILED;
    *frame = CurrentScene().endFrame;
    return SAA_OK;
}

SAA_Result SAA_sceneGetPlayCtrlFrameRate(const SAA_Scene* scene, float* rate)
{
    if (!SceneOK(scene) || !rate) return SAA_FAILED;
    *rate = CurrentScene().frameRate;
    return SAA_OK;
}

// A frame rate of exactly 0 is refused, since frames then have no length in seconds.
SAA_Result SAA_frame2Seconds(const SAA_Scene* scene, int frame, float* seconds)
{
    if (!SceneOK(scene) || !seconds || CurrentScene().frameRate == 0.0f) return SAA_FAILED;
    *seconds = CurrentScene().FrameSeconds(frame);
    return SAA_OK;
}

// The list carries nothing but the scene's serial, which ties it to this scene for
// SAA_updatelistEvalScene. Successful calls are counted in updateListCalls.
SAA_Result SAA_updatelistGet(const SAA_Scene* scene, SAA_UpdateList* list)
{
    if (!SceneOK(scene) || !list) return SAA_FAILED;
    ++CurrentScene().updateListCalls;
    list->serial = CurrentScene().serial;
    return SAA_OK;
}

// Needs a list from SAA_updatelistGet on the same scene; one taken before ResetScene fails. To
// read a pose at a frame, convert it with SAA_frame2Seconds, evaluate here, then call
// SAA_modelGetMatrix.
SAA_Result SAA_updatelistEvalScene(const SAA_Scene* scene, const SAA_UpdateList* list, float seconds)
{
    if (!SceneOK(scene) || !list || list->serial != CurrentScene().serial) return SAA_FAILED;
    CurrentScene().Evaluate(seconds);
    return SAA_OK;
}

// Takes no scene handle, so the message goes to whichever scene is current, and one is created if
// need be.
SAA_Result SAA_statusBarSet(const char* text, int level)
{
    if (!text) return SAA_FAILED;
    Scene& s = CurrentScene();
    // The message is stored before the sink is called, so a sink that looks at the scene already
    // finds it there. The sink is optional.
    s.status.push_back(StatusMessage{level, text});
    if (s.statusSink) s.statusSink(level, text);
    return SAA_OK;
}

SAA_Result SAA_modelGetNbVertices(const SAA_Scene* scene, const SAA_Elem* element, int* count)
{
    return SAA_meshGetNbVertices(scene, element, count);
}

// Reads the tags of the first count vertices; a vertex that was never tagged reads as 0.
SAA_Result SAA_modelGetVerticesTagged(const SAA_Scene* scene, const SAA_Elem* element, int count, unsigned short* tags)
{
    Mesh* m = MeshRecord(scene, element);
    if (!m || count < 0 || static_cast<size_t>(count) > m->vertices.size() || (count && !tags)) return SAA_FAILED;
    // AddVertex does not touch the tags, so they are brought up to the vertex count here. Existing
    // tags stay: with 4 tags and 6 vertices, the last two become 0.
    m->tags.resize(m->vertices.size(), 0);
    for (int i = 0; i < count; ++i) tags[i] = m->tags[static_cast<size_t>(i)];
    return SAA_OK;
}

// Writes the tags of the first count vertices, and later ones keep theirs. To clear a whole mesh,
// pass zeros for every vertex.
SAA_Result SAA_modelSetVerticesTagged(const SAA_Scene* scene, const SAA_Elem* element, int count,
                                      const unsigned short* tags)
{
    Mesh* m = MeshRecord(scene, element);
    if (!m || count < 0 || static_cast<size_t>(count) > m->vertices.size() || (count && !tags)) return SAA_FAILED;
    m->tags.resize(m->vertices.size(), 0);
    for (int i = 0; i < count; ++i) m->tags[static_cast<size_t>(i)] = tags[i];
    return SAA_OK;
}

}  // extern "C"
