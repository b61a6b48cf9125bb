// Scene databases and the named elements they own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <new>
#include <vector>

#include "BoundingVolume.h"
#include "KVR_Holder.h"
#include "KVR_Report.h"
#include "KVR_Types.h"
#include "Matrix34.h"

class KVR_Database;
class KVR_DatabaseElement;
class KVR_GraphicsEngine;
class KVR_LightingMaterial;
class KVR_Node;

// What GetType returns for each element class.
enum KVR_ElementType : int {
    KVR_ELEMENT_NODE = 0,
    KVR_ELEMENT_MESH = 1,
    KVR_ELEMENT_LIGHT = 2,
    KVR_ELEMENT_SPRITE_NODE = 3,
    KVR_ELEMENT_SPRITE = 4,
    KVR_ELEMENT_TEXTURE = 5,
    KVR_ELEMENT_LIGHTING_MATERIAL = 6,
    KVR_ELEMENT_TEXTURE_MATERIAL = 7,
    KVR_ELEMENT_CAMERA = 8,
    KVR_ELEMENT_MRM_MESH = 9,
    KVR_ELEMENT_ANIMATION_CHANNEL = 10,
    KVR_ELEMENT_LOD_CONTROL = 11,
    KVR_ELEMENT_PARTICLE_EMITTER = 12,
    KVR_ELEMENT_SPRITE_NODE_DEFINITION = 13,
    KVR_ELEMENT_TEXT_SEQUENCE = 14,
    KVR_ELEMENT_EMITTER_DEFINITION = 15,
};

// The element lists of a database, by index.
enum KVR_DatabaseList : int {
    KVR_LIST_SPRITES = 0,
    KVR_LIST_LIGHTING_MATERIALS = 1,
    KVR_LIST_TEXTURE_MATERIALS = 2,
    KVR_LIST_ANIMATION_CHANNELS = 3,
    KVR_LIST_NODES = 4,  // every node class, emitter definitions included
    KVR_LIST_TEXTURES = 5,
    KVR_LIST_SPRITE_NODE_DEFINITIONS = 6,
    KVR_LIST_SPARE = 7,
    KVR_LIST_COUNT = 8,
};

// Newest element at the front.
typedef std::list<KVR_DatabaseElement*> KVR_ElementList;

class KVR_DatabaseElement : public KVR_Referenced {
public:
    KVR_Database* m_database = nullptr;      // set once linked
    char* m_name = nullptr;                  // owned copy, never NULL
    KVR_ElementList::iterator m_position{};  // valid while linked
    int m_list = -1;                         // the list the element is in, -1 when unlinked
    std::uintptr_t m_user = 0;               // the owner's value; the engine never reads it
    char m_marker[4] = {'i', 'i', 'i', 'i'};
    // A KVR_Node, from its constructor to the end of its destructor (the node list may hold
    // other elements too).
    bool m_is_node = false;

    // db is for the derived constructor, which links the element with Link.
    KVR_DatabaseElement(KVR_Database* db, const char* name);
    KVR_DatabaseElement(const KVR_DatabaseElement&) = delete;
    KVR_DatabaseElement& operator=(const KVR_DatabaseElement&) = delete;
    // Unlinks the element should its class not have done so, lets go of the references
    // to it and frees the name.
    virtual ~KVR_DatabaseElement();
    // Every delete of an element comes here: the contract is checked before anything of it
    // is destroyed, and an element a deletion has taken already is left to that deletion.
    static void operator delete(KVR_DatabaseElement* element, std::destroying_delete_t);
    // The allocation that goes with it; the plain delete frees what a throwing constructor left.
    // The element made in it knows that a deletion may free it: one held by value does not.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory);
    virtual int GetType() = 0;

    // Whether the element is of the kind the list is for: any element may stand in any
    // list. A node for the node list (whatever its type), else an element of the list's
    // type; nothing is of the spare list's kind.
    bool IsOfKind(int list)
    {
        static constexpr int kTypes[KVR_LIST_COUNT] = {KVR_ELEMENT_SPRITE,
                                                       KVR_ELEMENT_LIGHTING_MATERIAL,
                                                       KVR_ELEMENT_TEXTURE_MATERIAL,
                                                       KVR_ELEMENT_ANIMATION_CHANNEL,
                                                       -1,
                                                       KVR_ELEMENT_TEXTURE,
                                                       KVR_ELEMENT_SPRITE_NODE_DEFINITION,
                                                       -1};
        if (list == KVR_LIST_NODES) return m_is_node;
        return list >= 0 && list < KVR_LIST_COUNT && kTypes[list] >= 0 && GetType() == kTypes[list];
    }

    // Puts the element at the front of the given list of db, or of the engine's "Global"
    // database when db is NULL. Every element constructor calls it.
    void Link(KVR_Database* db, int list)
    {
        if (!db) db = GlobalDatabase();
        KVR_ASSERT(m_database == nullptr);
        if (!db || m_database || list < 0 || list >= KVR_LIST_COUNT) return;
        LinkInto(db, list);
    }
    // Takes the element out of its list (nothing when it is in none); every element
    // destructor asserts that it is in a database and calls it.
    void Unlink();

    // Deletes the elements (each at most once), in their order, but those a deletion in
    // progress has taken already (it frees them); each holder of references to them is told
    // once for all of them, before any is destroyed.
    static void DeleteTogether(const std::vector<KVR_DatabaseElement*>& elements) noexcept;

    // Case-insensitive; an element without a name matches nothing.
    bool NameMatches(const char* name) const;

    // Neighbours in the element's own list: next is older, previous newer. NULL at the
    // ends and when the element is not in the list asked for.
    KVR_DatabaseElement* GetNextSprite();
    KVR_DatabaseElement* GetNextLightingMaterial();
    KVR_DatabaseElement* GetNextTextureMaterial();
    KVR_DatabaseElement* GetNextAnimationChannel();
    KVR_DatabaseElement* GetNextNode();
    KVR_DatabaseElement* GetNextTexture();
    KVR_DatabaseElement* GetPreviousNode();

#ifdef KVR_EXPORTER
    const char* SetName(const char* name);
#endif

    // The engine's "Global" database; NULL while there is no engine or before Init.
    static KVR_Database* GlobalDatabase();

private:
    friend class KVR_Database;
    // Destroys and frees an element the caller's deletion took (or one still alive).
    static void Free(KVR_DatabaseElement* element);
    void LinkInto(KVR_Database* db, int list);
    void NoteLinksLeaving(KVR_Database* db);
    KVR_DatabaseElement* Neighbour(int list, bool older, int assertLine);
    // Made by operator new: a deletion may destroy and free it. One held by value (a member,
    // on the stack) is its owner's to destroy, and is still in its database while its
    // derived destructor runs.
    [[gnu::noinline, gnu::cold]] static void HeldByValue(const KVR_DatabaseElement* element, const char* going);

    bool m_from_new = false;
};

class KVR_Database final : public KVR_Referenced {
public:
    BoundingBox m_box{};        // set by CalculateBounds
    BoundingSphere m_sphere{};  // set by CalculateBounds
    // NULL once a node named here is deleted on its own.
    KVR_Ref<KVR_Node> m_hardpoints;
    KVR_Ref<KVR_Node> m_damage;
    KVR_Ref<KVR_Node> m_lights;
    char* m_name = nullptr;  // owned copy
    KVR_Ref<KVR_Node> m_root;
    // Where the database sits in its engine's database list; m_engine is NULL when no
    // engine existed at construction, and then the database is in no list.
    KVR_GraphicsEngine* m_engine = nullptr;
    std::list<KVR_Database*>::iterator m_engine_position{};
    KVR_ElementList m_lists[KVR_LIST_COUNT];
    u32 m_list_counts[KVR_LIST_COUNT] = {};
    // The lighting materials of the file it was read from, in file order, as reading found
    // or made them in "Global": saving it again lists them as its file did.
    std::list<KVR_Ref<KVR_LightingMaterial>> m_file_lighting_materials;
    // Set from the moment its destructor has let go of the references into it.
    bool m_going = false;
    // A node of it was linked to one of another database (or of none): its deletion cuts
    // such links. Never cleared.
    bool m_links_leave = false;

    explicit KVR_Database(const char* name);
    KVR_Database(const KVR_Database&) = delete;
    KVR_Database& operator=(const KVR_Database&) = delete;
    // Lets go of every reference to it and to its elements, each holder told once, cuts the
    // node links that leave it, then deletes the elements.
    ~KVR_Database();
    // The contract is checked first. While a deletion holds elements of the database (they
    // are told of, destroyed, or this database's lists are being deleted), deleting it is
    // left to that deletion, which deletes it once it is done with them; a database going
    // already is not deleted again.
    static void operator delete(KVR_Database* db, std::destroying_delete_t);
    // The allocation that goes with it; the plain delete frees what a throwing constructor left.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory);

    // Deletes the list's elements, oldest first, but those another deletion in progress has
    // taken (it frees them).
    void DeleteList(int list);
    void DeleteAll();

    // Newest first; NULL for a NULL name or no match.
    KVR_DatabaseElement* FindElement(const char* name, int list);
    // The newest element of the list that has the name and is of the list's kind (see
    // IsOfKind), as T, the class of that kind: an element of another kind in the list is
    // not what a lookup of the list finds.
    template <typename T>
    T* Find(const char* name, int list)
    {
        if (!name || list < 0 || list >= KVR_LIST_COUNT) return nullptr;
        for (KVR_DatabaseElement* e : m_lists[list])
            if (e->NameMatches(name) && e->IsOfKind(list)) return static_cast<T*>(e);
        return nullptr;
    }
    KVR_DatabaseElement* FindElementPrefix(const char* prefix, int list, int length);
    KVR_Node* FindNode(const char* name, int type);

    // Box and sphere of the hierarchy under m_root (zero without a root).
    void CalculateBounds();

    // Draws the hierarchy under m_root placed at world, for the engine's current
    // instance and camera. Nodes deeper than KVR_DRAW_STACK_DEPTH - 1 levels are
    // reported and not drawn.
    void DrawHierarchy(const Matrix34& world);
    // Draws this database at world through one instance that every database shares (made
    // on first use with the current engine, without a clock of its own), with the
    // engine's current camera.
    void DrawElement(const Matrix34& world);

    enum {
        KVR_DRAW_STACK_DEPTH = 100
    };

private:
    friend class KVR_DatabaseElement;
    // A deletion in progress holds elements of it: its own deletion waits for the last one.
    void Hold() { ++m_holds; }
    void Release()
    {
        if (--m_holds == 0 && m_fate == KVR_TAKEN) Free(this);
    }
    static void Free(KVR_Database* db);
    // A node of another database (or of none) linked to one of this one's, in whichever of
    // its lists that stands, is cut from it, so that no tree keeps a link to a node of this
    // database once it is gone.
    void CutLinksLeaving();
    void DeleteListHeld(int list);

    u32 m_holds = 0;
};

// Face counters of the current instance's draw walk, reset by DrawHierarchy.
extern u32 g_emitted_face_counter;
extern u32 g_clipped_face_counter;
