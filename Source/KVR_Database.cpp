#include "KVR_Database.h"

#include <cstring>
#include <memory>
#include <strings.h>

#include "KVR_Camera.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Instance.h"
#include "KVR_Node.h"

u32 g_emitted_face_counter = 0;
u32 g_clipped_face_counter = 0;

namespace {

// The instance DrawElement draws through. It is made again for a new engine, so that
// it is always registered with the engine that draws it.
std::unique_ptr<KVR_Instance>& SharedInstance()
{
    static std::unique_ptr<KVR_Instance> instance;
    return instance;
}

}  // namespace

KVR_Database::KVR_Database(const char* name)
{
    const char* text = name ? name : "";
    KVR_CheckThread("Database", text);
    const size_t length = std::strlen(text);
    m_name = new char[length + 1];
    std::memcpy(m_name, text, length + 1);

    KVR_ASSERT(g_graphics_engine != nullptr);
    // Without an engine the database belongs to no list; its owner deletes it.
    if (!g_graphics_engine) return;
    m_engine = g_graphics_engine;
    m_engine->m_databases.push_front(this);
    m_engine_position = m_engine->m_databases.begin();
}

KVR_Database::~KVR_Database()
{
    KVR_CheckDeletion("Database", m_name);
    // Once for every element, while they are all whole: their own deletions below then find
    // nothing referring to them.
    const KVR_Going going(this);
    std::vector<KVR_Referenced*> things{this};
    things.reserve(going.Elements().size() + 1);
    for (const KVR_DatabaseElement* e : going.Elements()) things.push_back(const_cast<KVR_DatabaseElement*>(e));
    KVR_Referenced::LetGo(things.data(), things.size(), going);
    CutLinksLeaving();
    m_going = true;
    DeleteAll();
    if (m_engine) {
        m_engine->m_databases.erase(m_engine_position);
        m_engine = nullptr;
    }
    delete[] m_name;
    m_name = nullptr;
}

void KVR_Database::CutLinksLeaving()
{
    if (!m_links_leave) return;
    // A node may have been linked into any list.
    for (const KVR_ElementList& list : m_lists) {
        for (KVR_DatabaseElement* e : list) {
            if (!e->m_is_node) continue;
            auto* node = static_cast<KVR_Node*>(e);
            if (node->m_parent && node->m_parent->m_database != this) node->Detach();
            for (KVR_Node* c = node->m_first_child; c;) {
                KVR_Node* next = c->m_next_sibling;
                if (c->m_database != this) c->Detach();
                c = next;
            }
        }
    }
}

void KVR_Database::DeleteList(int list)
{
    if (list < 0 || list >= KVR_LIST_COUNT) return;
    KVR_ElementList& elements = m_lists[list];
    while (!elements.empty()) {
        KVR_DatabaseElement* oldest = elements.back();
        delete oldest;  // unlinks itself
    }
}

void KVR_Database::DeleteAll()
{
    for (int list = 0; list < KVR_LIST_COUNT; ++list) DeleteList(list);
}

KVR_DatabaseElement* KVR_Database::FindElement(const char* name, int list)
{
    if (!name || list < 0 || list >= KVR_LIST_COUNT) return nullptr;
    for (KVR_DatabaseElement* e : m_lists[list])
        if (e->NameMatches(name)) return e;
    return nullptr;
}

KVR_DatabaseElement* KVR_Database::FindElementPrefix(const char* prefix, int list, int length)
{
    if (!prefix || list < 0 || list >= KVR_LIST_COUNT) return nullptr;
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    for (KVR_DatabaseElement* e : m_lists[list])
        if (e->m_name && strncasecmp(e->m_name, prefix, n) == 0) return e;
    return nullptr;
}

KVR_Node* KVR_Database::FindNode(const char* name, int type)
{
    if (!name) return nullptr;
    for (KVR_DatabaseElement* e : m_lists[KVR_LIST_NODES])
        if (e->IsOfKind(KVR_LIST_NODES) && e->NameMatches(name) && e->GetType() == type)
            return static_cast<KVR_Node*>(e);
    return nullptr;
}

void KVR_Database::CalculateBounds()
{
    if (!m_root) {
        m_box = BoundingBox{};
        m_sphere = BoundingSphere{};
        return;
    }
    m_root->ComputeBounds(&m_sphere, &m_box);
}

void KVR_Database::DrawHierarchy(const Matrix34& world)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    KVR_Instance* inst = engine->m_instance;
    KVR_ASSERT(inst != nullptr);
    int level = engine->m_lod_override;
    if (level == -1) level = inst ? inst->m_lod : -1;

    // world may be g_world_matrix itself.
    const Matrix34 placement = world;
    Matrix34& W = g_world_matrix;
    W = placement;
    g_emitted_face_counter = 0;
    g_clipped_face_counter = 0;

    struct Entry {
        KVR_Node* node;
        KVR_Node* next;
        Matrix34 saved;
    };
    Entry stack[KVR_DRAW_STACK_DEPTH];
    int depth = 0;
    stack[0].node = nullptr;
    stack[0].next = m_root;

    while (depth >= 0) {
        Entry& top = stack[depth];
        KVR_Node* n = top.next;
        if (!n) {
            if (top.node) W = top.saved;
            --depth;
            continue;
        }
        top.next = n->m_next_sibling;
        if (depth + 1 >= KVR_DRAW_STACK_DEPTH) {
            // No room for another level: the node and everything below it is left out.
            KVR_ASSERT(depth + 1 < KVR_DRAW_STACK_DEPTH);
            continue;
        }
        ++depth;
        stack[depth].node = n;
        stack[depth].next = (n->m_flags & KVR_NODE_NO_DESCENT) ? nullptr : n->m_first_child;
        stack[depth].saved = W;

        Matrix34::Multiply(W, n->GetLocalMatrix(), W);
        if (engine->m_camera)
            Matrix34::Multiply(g_modelview_matrix, W, engine->m_camera->GetViewMatrix());
        else
            g_modelview_matrix = W;

        if (!(n->m_flags & KVR_NODE_HIDDEN)) {
            n->SetLOD(level);
            n->Draw();
        }
    }
}

void KVR_Database::DrawElement(const Matrix34& world)
{
    KVR_GraphicsEngine* engine = g_graphics_engine;
    if (!engine) return;
    std::unique_ptr<KVR_Instance>& shared = SharedInstance();
    if (!shared || shared->m_engine != engine) {
        shared = std::make_unique<KVR_Instance>(0.0f);
        shared->m_own_clock = false;
    }
    shared->m_draw_model = this;
    shared->SetMatrix(world);
    shared->Render(engine->m_camera);
}
