// The holders alive, and the one announcement of what is deleted.
#include "KVR_Holder.h"

#include <algorithm>
#include <functional>

#include "KVR_Database.h"

// Every holder alive, newest first, and the walks now telling them: a holder that goes
// while it or a neighbour is being told is stepped over, never read. Never destroyed, so
// that holders and elements deleted late in the program's exit still find it.
struct KVR_HolderRegistry {
    struct Walk {
        KVR_Holder* next;
        Walk* outer;
    };
    KVR_Holder* first = nullptr;
    Walk* walks = nullptr;

    static KVR_HolderRegistry& Get()
    {
        static KVR_HolderRegistry* registry = new KVR_HolderRegistry;
        return *registry;
    }

    void Add(KVR_Holder* h)
    {
        h->m_previous = nullptr;
        h->m_next = first;
        if (first) first->m_previous = h;
        first = h;
    }

    void Remove(KVR_Holder* h)
    {
        for (Walk* w = walks; w; w = w->outer)
            if (w->next == h) w->next = h->m_next;
        if (h->m_previous)
            h->m_previous->m_next = h->m_next;
        else if (first == h)
            first = h->m_next;
        if (h->m_next) h->m_next->m_previous = h->m_previous;
        h->m_previous = h->m_next = nullptr;
    }

    void Tell(const KVR_Going& going)
    {
        Walk walk{first, walks};
        walks = &walk;
        while (KVR_Holder* h = walk.next) {
            walk.next = h->m_next;
            h->LetGoOf(going);
        }
        walks = walk.outer;
    }
};

KVR_Going::KVR_Going(const std::vector<const KVR_DatabaseElement*>& elements) : m_elements(elements)
{
    std::sort(m_elements.begin(), m_elements.end(), std::less<const KVR_DatabaseElement*>());
}

KVR_Going::KVR_Going(const KVR_Database* db) : m_database(db)
{
    if (!db) return;
    size_t count = 0;
    for (const KVR_ElementList& list : db->m_lists) count += list.size();
    m_elements.reserve(count);
    for (const KVR_ElementList& list : db->m_lists) m_elements.insert(m_elements.end(), list.begin(), list.end());
    std::sort(m_elements.begin(), m_elements.end(), std::less<const KVR_DatabaseElement*>());
}

bool KVR_Going::Takes(const KVR_DatabaseElement* element) const
{
    if (!element) return false;
    if (m_element) return element == m_element;
    return std::binary_search(m_elements.begin(), m_elements.end(), element, std::less<const KVR_DatabaseElement*>());
}

KVR_Holder::KVR_Holder() { KVR_HolderRegistry::Get().Add(this); }

KVR_Holder::~KVR_Holder() { KVR_HolderRegistry::Get().Remove(this); }

void KVR_Holder::Tell(const KVR_Going& going) { KVR_HolderRegistry::Get().Tell(going); }
