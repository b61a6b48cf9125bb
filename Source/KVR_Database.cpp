#include "KVR_Database.h"

#include <cstring>
#include <memory>
#include <strings.h>

#include "KVR_Camera.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Instance.h"
#include "KVR_Node.h"
#include "KVR_Scratch.h"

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
    // One that is not on the heap is destroyed without operator delete, at once: a deletion that
    // holds elements of it would read it, and release it, once it is gone.
    if (IsAlive()) {
        KVR_CheckDeletion("Database", m_name);
        if (m_holds && !KVR_Exiting())
            KVR_ContractBroken("Database \"%s\" destroyed by its owner while a deletion holds elements of it; one "
                               "held by value goes when none does, one deleted waits for it",
                               m_name);
        m_fate = KVR_DESTROYING;
    }
    const KVR_DeletionUnderWay under_way;
    // Itself, then its elements, taken while they are all whole, in the order they are freed
    // below. One that another deletion took (and a holder then linked here, say) stays that
    // deletion's: it leaves.
    std::size_t count = 0;
    for (const u32 n : m_list_counts) count += n;
    // Kept for the next deletion, not freed after the elements (KVR_Scratch.h).
    KVR_ScratchList<KVR_Referenced*> scratch;
    std::vector<KVR_Referenced*>& things = *scratch;
    things.reserve(count + 1);
    things.push_back(this);
    std::vector<const KVR_DatabaseElement*> elements;
    elements.reserve(count);
    std::vector<KVR_DatabaseElement*> others;
    for (const KVR_ElementList& list : m_lists) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            KVR_DatabaseElement* e = *it;
            // One held by value is its owner's to destroy (still in here while its derived
            // destructor runs, say): only while the program exits is it left to its owner.
            if (e->IsAlive() && !e->m_from_new) KVR_DatabaseElement::HeldByValue(e, m_name);
            if (e->IsAlive() && e->m_from_new) {
                e->m_fate = KVR_TAKEN;
                things.push_back(e);
                elements.push_back(e);
            } else {
                others.push_back(e);
            }
        }
    }
    for (KVR_DatabaseElement* e : others) e->Unlink();
    // Once for every element: their own deletions below then find nothing referring to them.
    {
        // Its list goes before the elements do (KVR_Scratch.h).
        const KVR_Going going(this, std::move(elements));
        KVR_Referenced::LetGo(things.data(), things.size(), going);
    }
    CutLinksLeaving();
    m_going = true;
    // Oldest first, list by list; those linked here meanwhile go after them.
    for (std::size_t i = 1; i < things.size(); ++i)
        KVR_DatabaseElement::Free(static_cast<KVR_DatabaseElement*>(things[i]));
    DeleteAll();
    if (m_engine) {
        m_engine->m_databases.erase(m_engine_position);
        m_engine = nullptr;
    }
    delete[] m_name;
    m_name = nullptr;
}

void KVR_Database::operator delete(KVR_Database* db, std::destroying_delete_t)
{
    if (!db || !db->IsAlive()) return;
    KVR_CheckDeletion("Database", db->m_name);
    db->m_fate = KVR_TAKEN;
    if (db->m_holds == 0) Free(db);
}

void* KVR_Database::operator new(std::size_t size) { return ::operator new(size); }

void KVR_Database::operator delete(void* memory) { ::operator delete(memory); }

void KVR_Database::Free(KVR_Database* db)
{
    db->m_fate = KVR_DESTROYING;
    db->~KVR_Database();
    ::operator delete(db);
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
    // Deleted meanwhile (by a holder told of one of the elements), it goes once the list is done.
    Hold();
    DeleteListHeld(list);
    Release();
}

void KVR_Database::DeleteAll()
{
    Hold();
    for (int list = 0; list < KVR_LIST_COUNT; ++list) DeleteListHeld(list);
    Release();
}

void KVR_Database::DeleteListHeld(int list)
{
    KVR_ElementList& elements = m_lists[list];
    // A deletion may delete more of the list, so the oldest is looked for afresh each time;
    // what another deletion in progress took stays for it.
    for (;;) {
        auto oldest = elements.rbegin();
        while (oldest != elements.rend() && !(*oldest)->IsAlive()) ++oldest;
        if (oldest == elements.rend()) return;
        delete *oldest;  // unlinks itself
    }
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
