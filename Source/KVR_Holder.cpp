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

void KVR_Holder::LetGoOfHeld()
{
    while (m_held.m_held_next != &m_held) static_cast<KVR_RefBase*>(m_held.m_held_next)->Unhold();
}

KVR_Going::KVR_Going(std::vector<const KVR_DatabaseElement*> elements) : m_elements(std::move(elements))
{
    std::sort(m_elements.begin(), m_elements.end(), std::less<const KVR_DatabaseElement*>());
}

KVR_Going::KVR_Going(const KVR_Database* db, std::vector<const KVR_DatabaseElement*> elements)
    : KVR_Going(std::move(elements))
{
    m_database = db;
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

namespace {

// While a deletion tells, the lists of the things it takes are "caught": the references
// linked to one run back from it to the catcher, not round to the list itself, so that the
// first reference linked to any of them while a holder is told changes the catcher's m_next.
// A caught list is empty when its m_previous is the catcher.

// The references linked to list, at the end of to; list is left caught and empty.
void Catch(KVR_RefLink& list, KVR_RefLink& catcher, KVR_RefLink& to)
{
    KVR_RefLink* last = list.m_previous;
    if (last != &list && last != &catcher) {
        KVR_RefLink* first = list.m_next;
        if (first == &list)  // caught: the first is the one after the catcher
            for (first = last; first->m_previous != &catcher;) first = first->m_previous;
        first->m_previous = to.m_previous;
        to.m_previous->m_next = first;
        last->m_next = &to;
        to.m_previous = last;
    }
    list.m_previous = &catcher;
    list.m_next = &list;
}

// Moves the first reference of from to the end of to.
void MoveFirst(KVR_RefLink& from, KVR_RefLink& to)
{
    KVR_RefLink* ref = from.m_next;
    ref->m_next->m_previous = &from;
    from.m_next = ref->m_next;
    ref->m_previous = to.m_previous;
    ref->m_next = &to;
    to.m_previous->m_next = ref;
    to.m_previous = ref;
}

}  // namespace

void KVR_Referenced::LetGo(KVR_Referenced* const* things, std::size_t count, const KVR_Going& going)
{
    // The references being told, taken out of their things' lists: a holder that clears,
    // moves or destroys one while it is told takes it out of here too.
    KVR_RefLink told;
    told.m_previous = told.m_next = &told;
    // References made to what goes for a holder already told, after its telling: it is told
    // again once every holder of this round has been told.
    KVR_RefLink again;
    again.m_previous = again.m_next = &again;
    KVR_RefLink catcher;
    catcher.m_previous = catcher.m_next = &catcher;
    for (std::size_t i = 0; i < count; ++i) Catch(things[i]->m_references, catcher, told);
    while (told.m_next != &told) {
        const std::uint64_t deletion = ++s_deletions;
        Told told_holders;
        const auto toldBefore = [&](const KVR_Holder* holder) {
            return holder->m_told == deletion || (s_deletions != deletion && told_holders.Has(holder->m_id));
        };
        while (told.m_next != &told) {
            auto* ref = static_cast<KVR_RefBase*>(told.m_next);
            KVR_Holder* holder = ref->m_holder;
            if (holder && !toldBefore(holder)) {
                const std::uint64_t id = holder->m_id;
                holder->m_told = deletion;
                told_holders.Add(id);
                holder->LetGoOf(going);
                if (catcher.m_next != &catcher) {
                    // References were made to what goes while the holder was told (it may be
                    // gone now). Its own go NULL untold, since it knows; those of a holder
                    // still to be told wait for it; a holder told already is told again.
                    catcher.m_next = &catcher;
                    KVR_RefLink made;
                    made.m_previous = made.m_next = &made;
                    for (std::size_t i = 0; i < count; ++i) Catch(things[i]->m_references, catcher, made);
                    while (made.m_next != &made) {
                        auto* other = static_cast<KVR_RefBase*>(made.m_next);
                        const KVR_Holder* h = other->m_holder;
                        if (!h || h->m_id == id) {
                            other->Unlink();
                            other->m_pointer = nullptr;
                        } else {
                            MoveFirst(made, toldBefore(h) ? again : told);
                        }
                    }
                }
                if (told.m_next != ref) continue;
            }
            ref->Unlink();
            ref->m_pointer = nullptr;
        }
        if (again.m_next == &again) break;
        again.m_next->m_previous = &told;
        again.m_previous->m_next = &told;
        told.m_next = again.m_next;
        told.m_previous = again.m_previous;
        again.m_previous = again.m_next = &again;
    }
    for (std::size_t i = 0; i < count; ++i) {
        KVR_RefLink& list = things[i]->m_references;
        list.m_previous = list.m_next = &list;
    }
}
