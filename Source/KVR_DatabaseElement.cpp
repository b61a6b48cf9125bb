#include <algorithm>
#include <cstring>
#include <functional>
#include <strings.h>
#include <utility>

#include "KVR_Database.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Node.h"
#include "KVR_Scratch.h"

namespace {

char* CopyName(const char* name)
{
    if (!name) name = "";
    const size_t length = std::strlen(name);
    char* copy = new char[length + 1];
    std::memcpy(copy, name, length + 1);
    return copy;
}

// The storage operator new handed out that no element has claimed yet, newest last. Elements
// are made in the reverse order of their storage (`new A(new B)` asks for A's first), and an
// element's base is made before anything its class makes: the newest is always the next one's.
struct NewStorage {
    std::uintptr_t start;
    std::size_t size;
};
constexpr int kNewNesting = 8;  // of new in the arguments of new
constinit thread_local NewStorage t_new_storage[kNewNesting] = {};
constinit thread_local int t_new_count = 0;

}  // namespace

KVR_DatabaseElement::KVR_DatabaseElement(KVR_Database*, const char* name)
{
    if (t_new_count > 0) {
        const NewStorage& storage = t_new_storage[t_new_count - 1];
        if (reinterpret_cast<std::uintptr_t>(this) - storage.start < storage.size) {
            m_from_new = true;
            --t_new_count;
        }
    }
    KVR_ASSERT(name != nullptr);
    // A missing name becomes the empty name, so that m_name is never NULL.
    m_name = CopyName(name);
}

KVR_DatabaseElement::~KVR_DatabaseElement()
{
    // One that is not on the heap (a member, say) is destroyed without operator delete; a
    // deletion that took it would read it, and free it, once it is gone.
    if (IsAlive()) {
        KVR_CheckDeletion("Element", m_name);
        m_fate = KVR_DESTROYING;
    } else if (m_fate == KVR_TAKEN && !KVR_Exiting()) {
        KVR_ContractBroken("Element \"%s\" destroyed by its owner while a deletion has taken it, which frees it; "
                           "one held by value goes before its database",
                           m_name);
    }
    if (m_database) Unlink();
    // References made while it was taken or destroyed, or to one that is not on the heap;
    // holders only compare the element's address now.
    if (IsReferenced()) LetGo(KVR_Going(this));
    delete[] m_name;
    m_name = nullptr;
}

void KVR_DatabaseElement::HeldByValue(const KVR_DatabaseElement* element, const char* going)
{
    if (KVR_Exiting()) return;
    KVR_ContractBroken("Element \"%s\", held by value, %s%s%s; its owner destroys it, and it leaves its database "
                       "(its destructor unlinks it) before that, its lists or the engine are deleted",
                       element->m_name, going ? "is still in database \"" : "deleted", going ? going : "",
                       going ? "\" as that goes" : "");
}

void KVR_DatabaseElement::operator delete(KVR_DatabaseElement* element, std::destroying_delete_t)
{
    if (!element || !element->IsAlive()) return;
    if (!element->m_from_new) {
        // Only while the program exits: it is left to its owner, out of its database.
        HeldByValue(element, nullptr);
        element->Unlink();
        return;
    }
    KVR_CheckDeletion("Element", element->m_name);
    const KVR_DeletionUnderWay under_way;
    // Its database waits for it, should a holder or its destructor delete that.
    KVR_Database* db = element->m_database;
    if (db) db->Hold();
    // Holders are told while it is whole, as when it goes with others or with its database.
    element->m_fate = KVR_TAKEN;
    if (element->IsReferenced()) element->LetGo(KVR_Going(element));
    Free(element);
    if (db) db->Release();
}

void* KVR_DatabaseElement::operator new(std::size_t size)
{
    void* storage = ::operator new(size);
    // Deeper than that, the oldest is forgotten: its element is taken for one held by value.
    if (t_new_count == kNewNesting) {
        std::copy(t_new_storage + 1, t_new_storage + kNewNesting, t_new_storage);
        --t_new_count;
    }
    t_new_storage[t_new_count++] = {reinterpret_cast<std::uintptr_t>(storage), size};
    return storage;
}

void KVR_DatabaseElement::operator delete(void* memory)
{
    // A constructor threw before its element claimed the storage.
    if (t_new_count > 0 && t_new_storage[t_new_count - 1].start == reinterpret_cast<std::uintptr_t>(memory))
        --t_new_count;
    ::operator delete(memory);
}

void KVR_DatabaseElement::Free(KVR_DatabaseElement* element)
{
    element->m_fate = KVR_DESTROYING;
    void* whole = dynamic_cast<void*>(element);
    element->~KVR_DatabaseElement();
    ::operator delete(whole);
}

void KVR_DatabaseElement::DeleteTogether(const std::vector<KVR_DatabaseElement*>& elements) noexcept
{
    // Checked before anything is told or destroyed; the elements another deletion took
    // already are left to it.
    for (const KVR_DatabaseElement* e : elements) {
        if (!e || !e->IsAlive()) continue;
        KVR_CheckDeletion("Element", e->m_name);
        break;
    }
    const KVR_DeletionUnderWay under_way;
    // What is freed after the elements is kept for the next deletion (KVR_Scratch.h); the
    // list of what goes goes with the KVR_Going, before them.
    KVR_ScratchList<KVR_Referenced*> taken_scratch;
    KVR_ScratchList<KVR_Database*> held_scratch;
    std::vector<KVR_Referenced*>& taken = *taken_scratch;
    std::vector<const KVR_DatabaseElement*> going;
    std::vector<KVR_Database*>& held = *held_scratch;  // the database of each, when it had one
    taken.reserve(elements.size());
    going.reserve(elements.size());
    held.reserve(elements.size());
    for (KVR_DatabaseElement* e : elements) {
        if (!e || !e->IsAlive()) continue;  // NULL, twice in the list, or going already
        if (!e->m_from_new) {
            // Before anything is told; only while the program exits is it left to its owner.
            HeldByValue(e, nullptr);
            e->Unlink();
            continue;
        }
        e->m_fate = KVR_TAKEN;
        taken.push_back(e);
        going.push_back(e);
        held.push_back(e->m_database);
        if (e->m_database) e->m_database->Hold();
    }
    if (taken.empty()) return;
    KVR_Referenced::LetGo(taken.data(), taken.size(), KVR_Going(std::move(going)));
    for (std::size_t i = 0; i < taken.size(); ++i) {
        Free(static_cast<KVR_DatabaseElement*>(taken[i]));
        if (held[i]) held[i]->Release();
    }
}

KVR_Database* KVR_DatabaseElement::GlobalDatabase()
{
    return g_graphics_engine ? g_graphics_engine->m_global_database.get() : nullptr;
}

void KVR_DatabaseElement::LinkInto(KVR_Database* db, int list)
{
    KVR_CheckThread("Element", m_name);
    NoteLinksLeaving(db);
    KVR_ElementList& elements = db->m_lists[list];
    elements.push_front(this);
    ++db->m_list_counts[list];
    m_database = db;
    m_list = list;
    m_position = elements.begin();
}

void KVR_DatabaseElement::Unlink()
{
    if (!m_database || m_list < 0) return;
    NoteLinksLeaving(m_database);
    m_database->m_lists[m_list].erase(m_position);
    --m_database->m_list_counts[m_list];
    m_database = nullptr;
    m_list = -1;
    m_position = KVR_ElementList::iterator();
}

void KVR_DatabaseElement::NoteLinksLeaving(KVR_Database* db)
{
    // A node in a tree moving in or out takes its links with it, whatever list it stands in.
    if (!m_is_node || db->m_links_leave) return;
    const auto* node = static_cast<const KVR_Node*>(this);
    if (node->m_parent || node->m_first_child) db->m_links_leave = true;
}

bool KVR_DatabaseElement::NameMatches(const char* name) const
{
    KVR_ASSERT(name != nullptr);
    if (!name || !m_name) return false;
    return strcasecmp(m_name, name) == 0;
}

KVR_DatabaseElement* KVR_DatabaseElement::Neighbour(int list, bool older, int assertLine)
{
    if (!m_database) {
        KVR_AssertionFailed(assertLine, __FILE__, __TIMESTAMP__);
        return nullptr;
    }
    // Stepping an iterator of one list up to the end of another would run off it.
    if (m_list != list) return nullptr;
    KVR_ElementList& elements = m_database->m_lists[list];
    if (older) {
        KVR_ElementList::iterator next = std::next(m_position);
        return next == elements.end() ? nullptr : *next;
    }
    if (m_position == elements.begin()) return nullptr;
    return *std::prev(m_position);
}

KVR_DatabaseElement* KVR_DatabaseElement::GetNextSprite() { return Neighbour(KVR_LIST_SPRITES, true, __LINE__); }

KVR_DatabaseElement* KVR_DatabaseElement::GetNextLightingMaterial()
{
    return Neighbour(KVR_LIST_LIGHTING_MATERIALS, true, __LINE__);
}

KVR_DatabaseElement* KVR_DatabaseElement::GetNextTextureMaterial()
{
    return Neighbour(KVR_LIST_TEXTURE_MATERIALS, true, __LINE__);
}

KVR_DatabaseElement* KVR_DatabaseElement::GetNextAnimationChannel()
{
    return Neighbour(KVR_LIST_ANIMATION_CHANNELS, true, __LINE__);
}

KVR_DatabaseElement* KVR_DatabaseElement::GetNextNode() { return Neighbour(KVR_LIST_NODES, true, __LINE__); }

KVR_DatabaseElement* KVR_DatabaseElement::GetNextTexture() { return Neighbour(KVR_LIST_TEXTURES, true, __LINE__); }

KVR_DatabaseElement* KVR_DatabaseElement::GetPreviousNode() { return Neighbour(KVR_LIST_NODES, false, __LINE__); }

#ifdef KVR_EXPORTER
const char* KVR_DatabaseElement::SetName(const char* name)
{
    KVR_ASSERT(name != nullptr);
    char* copy = CopyName(name);
    delete[] m_name;
    m_name = copy;
    return m_name;
}
#endif
