// References that let go by themselves when what they name is deleted.
#include "KVR_Holder.h"

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

#include "KVR_Database.h"
#include "KVR_Report.h"

namespace {

// Numbers the deletions, so that a holder with several references to what goes is told once.
std::uint64_t s_deletions = 0;
std::uint64_t s_holders = 0;

// The holders one deletion told. Only asked when a deletion made while it was telling told
// one of them again (and so renumbered it).
class Told {
public:
    void Add(std::uint64_t id)
    {
        if (m_count < kInline)
            m_first[m_count++] = id;
        else
            m_more.insert(id);
    }
    bool Has(std::uint64_t id) const
    {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_first[i] == id) return true;
        return m_more.count(id) != 0;
    }

private:
    static constexpr std::size_t kInline = 8;
    std::uint64_t m_first[kInline];
    std::size_t m_count = 0;
    std::unordered_set<std::uint64_t> m_more;
};

}  // namespace

KVR_Holder::KVR_Holder() : m_id(++s_holders) {}

KVR_Going::KVR_Going(std::vector<const KVR_DatabaseElement*> elements) : m_elements(std::move(elements))
{
    std::sort(m_elements.begin(), m_elements.end(), std::less<const KVR_DatabaseElement*>());
}

KVR_Going::KVR_Going(const KVR_Database* db) : m_database(db)
{
    if (!db) return;
    std::size_t count = 0;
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

void KVR_RefBase::SetChecked(void* pointer, KVR_Referenced* target)
{
    KVR_CheckThread("Reference", nullptr);
    Relink(pointer, target);
}

KVR_Referenced::~KVR_Referenced()
{
    while (IsReferenced()) {
        auto* ref = static_cast<KVR_RefBase*>(m_references.m_next);
        ref->Unlink();
        ref->m_pointer = nullptr;
    }
}

void KVR_Referenced::LetGo(KVR_Referenced* const* things, std::size_t count, const KVR_Going& going)
{
    const std::uint64_t deletion = ++s_deletions;
    Told told_holders;
    // The references being told, taken out of their things' lists: a holder that clears,
    // moves or destroys one while it is told takes it out of here too.
    KVR_RefLink told;
    told.m_previous = told.m_next = &told;
    for (;;) {
        for (std::size_t i = 0; i < count; ++i) {
            KVR_RefLink& list = things[i]->m_references;
            if (list.m_next == &list) continue;
            list.m_next->m_previous = told.m_previous;
            told.m_previous->m_next = list.m_next;
            list.m_previous->m_next = &told;
            told.m_previous = list.m_previous;
            list.m_previous = list.m_next = &list;
        }
        if (told.m_next == &told) return;
        while (told.m_next != &told) {
            auto* ref = static_cast<KVR_RefBase*>(told.m_next);
            KVR_Holder* holder = ref->m_holder;
            const bool before =
                holder && (holder->m_told == deletion || (s_deletions != deletion && told_holders.Has(holder->m_id)));
            if (holder && !before) {
                holder->m_told = deletion;
                told_holders.Add(holder->m_id);
                holder->LetGoOf(going);
                if (told.m_next != ref) continue;
            }
            ref->Unlink();
            ref->m_pointer = nullptr;
        }
        // References made to them meanwhile are let go of too.
    }
}
