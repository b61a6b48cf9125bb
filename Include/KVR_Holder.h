// References that let go by themselves. Whatever keeps a pointer to a database element, a
// database or a 3D font past the call that handed it over keeps it in a KVR_Ref, which is
// registered on what it names. When that is deleted (on its own, together with other
// elements, or with its whole database), every reference to it becomes NULL before anything
// of it can be read again; a reference made by a KVR_Holder first tells its holder, once for
// all its references to what goes, so that it can let go of more than the pointer (a list
// entry, a cached choice).
// A deletion therefore costs what refers to what goes, never what else is alive.
//
// A deletion (of an element, of elements together, of a database, of a database's lists, of
// every database, of a 3D font) owns what it takes from the start, and frees it once, when the
// holders have been told. While it is under way, a holder's LetGoOf and the destructors it runs
// may, and all of it is sound:
// - clear, point elsewhere, move, make and destroy references, their own or any others;
//   a reference made to what goes, even then, is NULL once the deletion is done: one made
//   for a holder told already (by another holder, or by a deletion that one starts) tells
//   it again once the holders of that round have been told, while one a holder makes to
//   what goes in its own LetGoOf only becomes NULL. LetGoOf may therefore be called more
//   than once for one deletion: it lets go of whatever the deletion takes, each time;
// - make elements and databases, and delete elements, elements together, databases, a
//   database's lists, every database, 3D fonts, instances and the chunk manager, including what
//   the deletion took and the instance or chunk manager whose deletion it is: deleting that
//   again does nothing, and a database whose elements a deletion holds (they are told of or
//   destroyed, or its lists are deleted) goes as soon as that deletion is done with them;
// - destroy objects of their own, holders among them and themselves too, and what those own.
// They must not do the following, which ends the program with the contract's report before
// anything is damaged:
// - delete the engine: it is deleted once the deletion has returned. Its own deletion, which
//   deletes its chunks and databases, is one too: it is not deleted again meanwhile;
// - destroy a database held by value whose elements a deletion holds: it cannot wait for that
//   deletion, which would read it once gone; nor delete the chunk manager while it deletes a
//   chunk of its list, which it walks on once they return;
// - delete (here or anywhere) a database, its lists or the engine while an element held by
//   value is still in that database, or delete such an element: a deletion destroys and frees
//   only what operator new made, and never takes an element held by value, which is its
//   owner's. Its own destructor runs while it is still in its database: it unlinks it (Unlink)
//   before it, or a holder told meanwhile, deletes the database or the engine. Once out, it
//   may delete them, and so may the holders it tells as it goes.
// - delete anything from a message or vertex callback, or do anything on a thread that does
//   not run the engine (KVR_Report.h).
// LetGoOf is noexcept, as destructors are: a throw out of a holder ends the program at once,
// instead of leaving a deletion half done.
//
// A reference tells only its own holder, and never one that is gone: a move takes the holder
// along (as when a holder's vector grows), and a reference moved out of its holder's keeping,
// like any that outlives its holder, has none once that holder is destroyed, and becomes NULL
// untold when what it names goes. A copy never has a holder.
//
// Like everything of the engine, references belong to the thread that runs the engine: the
// one that made it, and no other, even once it has ended. An exit is no breach: it ends the
// program quietly from anywhere (a holder, a destructor, a callback, another thread), and
// nothing it interrupts resumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "KVR_Report.h"

class KVR_Database;
class KVR_DatabaseElement;

// What is going: one element, several deleted together, a database with every element in
// it, or something that is not an element (a 3D font). Holders compare their pointers with
// it while they are told; nothing of what goes is read.
class KVR_Going {
public:
    explicit KVR_Going(const KVR_DatabaseElement* element) : m_element(element) {}
    explicit KVR_Going(std::vector<const KVR_DatabaseElement*> elements);
    // A database and every element in it, collected while they are whole.
    KVR_Going(const KVR_Database* db, std::vector<const KVR_DatabaseElement*> elements);
    static KVR_Going Object(const void* object)
    {
        KVR_Going going(static_cast<const KVR_DatabaseElement*>(nullptr));
        going.m_object = object;
        return going;
    }

    // The element is (or is in) what goes; false for NULL.
    bool Takes(const KVR_DatabaseElement* element) const;
    // The database itself goes; false for NULL.
    bool Takes(const KVR_Database* db) const { return db && db == m_database; }
    // The object that is not an element goes; false for NULL.
    bool TakesObject(const void* object) const { return object && object == m_object; }
    // The elements that go when they are several (or a whole database's), in address order.
    const std::vector<const KVR_DatabaseElement*>& Elements() const { return m_elements; }

private:
    const KVR_DatabaseElement* m_element = nullptr;
    const KVR_Database* m_database = nullptr;
    const void* m_object = nullptr;
    std::vector<const KVR_DatabaseElement*> m_elements;  // when several: in address order
};

// One link of the circular list of the references a holder holds; a reference's is only
// read while it has a holder.
struct KVR_HeldLink {
    KVR_HeldLink* m_held_previous;
    KVR_HeldLink* m_held_next;
};

class KVR_Holder {
public:
    KVR_Holder() : m_id(++s_holders) { m_held.m_held_previous = m_held.m_held_next = &m_held; }
    KVR_Holder(const KVR_Holder&) : KVR_Holder() {}
    KVR_Holder& operator=(const KVR_Holder&) { return *this; }
    // A derived holder moved by default would hand its own references' storage to the new
    // one while they still tell the old; it is copied instead.
    KVR_Holder(KVR_Holder&&) = delete;
    KVR_Holder& operator=(KVR_Holder&&) = delete;
    // References it made that are no longer in its keeping (moved out of it, or in a
    // vector of its own moved or swapped into another holder) tell nobody from now on.
    virtual ~KVR_Holder()
    {
        if (m_held.m_held_next != &m_held) LetGoOfHeld();
    }

    // Told when a deletion takes something one of its references names, before those
    // references become NULL (again, for references made to it after the holder was told):
    // it may clear or move them itself, and delete things of its own meanwhile (which tells
    // their holders in turn). What else it may do is at the top of this file.
    virtual void LetGoOf(const KVR_Going& going) noexcept = 0;

private:
    friend class KVR_Referenced;
    friend class KVR_RefBase;
    [[gnu::noinline, gnu::cold]] void LetGoOfHeld();
    static inline std::uint64_t s_holders = 0;
    std::uint64_t m_id;        // never the same for two holders, even at one address
    std::uint64_t m_told = 0;  // the last deletion it was told of
    KVR_HeldLink m_held;       // the list's own link
};

// One link of the circular list of the references to one thing.
struct KVR_RefLink {
    KVR_RefLink* m_previous = nullptr;  // NULL: in no list
    KVR_RefLink* m_next = nullptr;
};

class KVR_RefBase;

// What references can name.
class KVR_Referenced {
public:
    KVR_Referenced() { m_references.m_previous = m_references.m_next = &m_references; }
    KVR_Referenced(const KVR_Referenced&) = delete;
    KVR_Referenced& operator=(const KVR_Referenced&) = delete;
    // References made while it was being destroyed become NULL, untold.
    ~KVR_Referenced();

    bool IsReferenced() const { return m_references.m_next != &m_references; }
    // False once a deletion has taken it: that deletion frees it, and deleting it again
    // meanwhile (from a holder, a destructor or a deletion of its own) does nothing.
    bool IsAlive() const { return m_fate == KVR_ALIVE; }

    // Tells the holders of every reference to the things going (once each) and makes those
    // references NULL. Deletions call it while the things are whole, before destroying them.
    static void LetGo(KVR_Referenced* const* things, std::size_t count, const KVR_Going& going);
    void LetGo(const KVR_Going& going)
    {
        KVR_Referenced* self = this;
        LetGo(&self, 1, going);
    }

protected:
    enum Fate : std::uint8_t {
        KVR_ALIVE,
        KVR_TAKEN,       // a deletion in progress frees it once it has told the holders
        KVR_DESTROYING,  // its destructor runs
    };
    Fate m_fate = KVR_ALIVE;

private:
    friend class KVR_RefBase;
    KVR_RefLink m_references;  // the list's own link
};

class KVR_RefBase : private KVR_RefLink, private KVR_HeldLink {
public:
    KVR_RefBase(const KVR_RefBase&) = delete;
    KVR_RefBase& operator=(const KVR_RefBase&) = delete;

    // The holder told before the reference becomes NULL; none by default, and none once
    // the holder has gone.
    KVR_Holder* GetHolder() const { return m_holder; }
    void SetHolder(KVR_Holder* holder)
    {
        if (holder == m_holder) return;
        Unhold();
        if (holder) Hold(holder);
    }

protected:
    KVR_RefBase() = default;
    explicit KVR_RefBase(KVR_Holder* holder) { Hold(holder); }
    // Takes other's place among the references to its thing, and leaves other NULL. Both
    // are held by other's holder: a holder's vector that grows moves them.
    KVR_RefBase(KVR_RefBase&& other) noexcept : m_pointer(other.m_pointer)
    {
        if (other.m_holder) HoldAfter(other);
        if (!other.m_previous) return;
        if (!KVR_SurelyEngineThread()) KVR_CheckThread("Reference", nullptr);
        m_previous = other.m_previous;
        m_next = other.m_next;
        m_previous->m_next = this;
        m_next->m_previous = this;
        other.m_previous = other.m_next = nullptr;
        other.m_pointer = nullptr;
    }
    ~KVR_RefBase()
    {
        if (m_holder) Unlist();
        if (!m_previous) return;
        if (!KVR_SurelyEngineThread()) KVR_CheckThread("Reference", nullptr);
        Unlink();
    }

    // pointer is what the reference hands out, target the same thing as referenced. Devices
    // change theirs at every change of state: on the engine's thread this calls nothing.
    void Set(void* pointer, KVR_Referenced* target)
    {
        if ((m_previous || target) && !KVR_SurelyEngineThread()) return SetChecked(pointer, target);
        Relink(pointer, target);
    }
    void* m_pointer = nullptr;

private:
    friend class KVR_Referenced;
    friend class KVR_Holder;
    // Set after KVR_CheckThread.
    [[gnu::noinline, gnu::cold]] void SetChecked(void* pointer, KVR_Referenced* target);
    void Relink(void* pointer, KVR_Referenced* target)
    {
        if (m_previous) {
            m_previous->m_next = m_next;
            m_next->m_previous = m_previous;
        }
        m_pointer = pointer;
        if (target)
            Link(target);
        else
            m_previous = m_next = nullptr;
    }
    // At the end of target's list (a list a deletion is telling of too: see LetGo).
    void Link(KVR_Referenced* target)
    {
        KVR_RefLink& list = target->m_references;
        m_previous = list.m_previous;
        m_next = &list;
        list.m_previous->m_next = this;
        list.m_previous = this;
    }
    void Unlink()
    {
        if (!m_previous) return;
        m_previous->m_next = m_next;
        m_next->m_previous = m_previous;
        m_previous = m_next = nullptr;
    }
    // In holder's list, at its end.
    void Hold(KVR_Holder* holder)
    {
        m_holder = holder;
        KVR_HeldLink& list = holder->m_held;
        m_held_previous = list.m_held_previous;
        m_held_next = &list;
        list.m_held_previous->m_held_next = this;
        list.m_held_previous = this;
    }
    // In other's holder's list, after other.
    void HoldAfter(KVR_RefBase& other)
    {
        m_holder = other.m_holder;
        m_held_previous = &other;
        m_held_next = other.m_held_next;
        m_held_next->m_held_previous = this;
        other.m_held_next = this;
    }
    void Unhold()
    {
        if (!m_holder) return;
        Unlist();
        m_holder = nullptr;
    }
    // Out of its holder's list, m_holder left as it was.
    void Unlist()
    {
        m_held_previous->m_held_next = m_held_next;
        m_held_next->m_held_previous = m_held_previous;
    }
    KVR_Holder* m_holder = nullptr;
};

// A pointer to an element, a database or a 3D font that becomes NULL when that is deleted.
// A reference links itself to what it names, so none is made where a pointer would do: its
// constructors are explicit and none takes nullptr, so that `cond ? obj->m_ref : nullptr`,
// `auto t = obj->m_ref` and references passed or returned by value do not compile (get()
// is the pointer). A copy has no holder: only what holds a reference is told of it. A move
// takes the holder along, as when a holder's vector grows; assigning keeps the holder. A
// holder that goes leaves the references it made that outlive it (moved out of its keeping)
// without a holder.
template <typename T>
class KVR_Ref : public KVR_RefBase {
public:
    KVR_Ref() = default;
    explicit KVR_Ref(T* pointer) { Assign(pointer); }
    KVR_Ref(std::nullptr_t) = delete;
    // Tells holder first when what it names goes.
    explicit KVR_Ref(KVR_Holder& holder) : KVR_RefBase(&holder) {}
    explicit KVR_Ref(KVR_Holder& holder, T* pointer) : KVR_RefBase(&holder) { Assign(pointer); }
    explicit KVR_Ref(const KVR_Ref& other) : KVR_RefBase() { Assign(other.get()); }
    explicit KVR_Ref(KVR_Ref&& other) noexcept : KVR_RefBase(static_cast<KVR_RefBase&&>(other)) {}
    KVR_Ref& operator=(const KVR_Ref& other)
    {
        Assign(other.get());
        return *this;
    }
    KVR_Ref& operator=(T* pointer)
    {
        Assign(pointer);
        return *this;
    }
    KVR_Ref& operator=(std::nullptr_t)
    {
        Assign(nullptr);
        return *this;
    }

    T* get() const { return static_cast<T*>(m_pointer); }
    operator T*() const { return get(); }
    // static_cast to another class of the same family, as of the plain pointer.
    template <typename U>
    explicit operator U*() const
    {
        return static_cast<U*>(get());
    }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

private:
    void Assign(T* pointer)
    {
        void* p = const_cast<void*>(static_cast<const void*>(pointer));
        if (p == m_pointer) return;
        Set(p, const_cast<KVR_Referenced*>(static_cast<const KVR_Referenced*>(pointer)));
    }
};

// A list of references whose entries leave it when what they name is deleted.
template <typename T>
class KVR_RefList : public KVR_Holder {
public:
    typedef std::list<KVR_Ref<T>> List;

    KVR_RefList() = default;
    KVR_RefList(const KVR_RefList& other) : KVR_Holder() { *this = other; }
    KVR_RefList& operator=(const KVR_RefList& other)
    {
        if (this == &other) return *this;
        m_list.clear();
        for (T* entry : other.m_list) push_back(entry);
        return *this;
    }

    void push_back(T* entry) { m_list.emplace_back(*this, entry); }
    void clear() { m_list.clear(); }
    bool empty() const { return m_list.empty(); }
    std::size_t size() const { return m_list.size(); }
    T* front() const { return m_list.front(); }
    typename List::const_iterator begin() const { return m_list.begin(); }
    typename List::const_iterator end() const { return m_list.end(); }

    void LetGoOf(const KVR_Going& going) noexcept override
    {
        m_list.remove_if([&going](const KVR_Ref<T>& entry) { return going.Takes(entry.get()); });
    }

private:
    List m_list;
};
