// Holders: whatever keeps pointers to database elements, or to databases, past the call
// that handed them over. An element that is deleted, and a database that is deleted with
// all its elements, is announced once to every holder alive, which lets go of what it
// held of it before anything of it can be read again.
#pragma once

#include <vector>

class KVR_Database;
class KVR_DatabaseElement;

// What is going: one element, several deleted together, or a database with every element
// in it. Holders only compare their pointers with it; nothing of what goes is read.
class KVR_Going {
public:
    explicit KVR_Going(const KVR_DatabaseElement* element) : m_element(element) {}
    explicit KVR_Going(const std::vector<const KVR_DatabaseElement*>& elements);
    // The database's elements are collected while they are whole.
    explicit KVR_Going(const KVR_Database* db);
    // Something that is not an element (a 3D font).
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

private:
    const KVR_DatabaseElement* m_element = nullptr;
    const KVR_Database* m_database = nullptr;
    const void* m_object = nullptr;
    std::vector<const KVR_DatabaseElement*> m_elements;  // when not one element: in address order
};

class KVR_Holder {
public:
    // Every holder is told from its construction to the start of its destruction; a copy
    // is a holder of its own.
    KVR_Holder();
    KVR_Holder(const KVR_Holder&) : KVR_Holder() {}
    KVR_Holder& operator=(const KVR_Holder&) { return *this; }
    virtual ~KVR_Holder();

    // Drops or clears whatever it holds that going takes. Called while the element's own
    // destructor runs, or before a database deletes its elements; a holder may delete
    // things of its own meanwhile (which tells the holders again).
    virtual void LetGoOf(const KVR_Going& going) = 0;

    // Tells every holder alive. Costs one walk over the holders, and is made only when
    // something is deleted.
    static void Tell(const KVR_Going& going);

private:
    friend struct KVR_HolderRegistry;
    KVR_Holder* m_previous = nullptr;
    KVR_Holder* m_next = nullptr;
};
