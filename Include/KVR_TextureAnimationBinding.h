// Meshes bound to shared texture animations, kept so that writing a database writes them.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <type_traits>
#include <utility>

#include "KVR_Holder.h"
#include "KVR_Types.h"

class KVR_Mesh;

// A mesh's texture offset animated by a copy of a shared animation channel; written as the
// texture-animation section of object files.
struct KVR_TextureAnimationBinding {
    KVR_TextureAnimationBinding() = default;
    KVR_TextureAnimationBinding(KVR_Mesh* mesh, const std::string& animation, f32 phase);
    // The copy names the same mesh; only a binding in a list is told when the mesh goes.
    KVR_TextureAnimationBinding(const KVR_TextureAnimationBinding& other);
    KVR_TextureAnimationBinding& operator=(const KVR_TextureAnimationBinding& other);

    KVR_Ref<KVR_Mesh> m_mesh;  // not owned; in a list, the binding leaves it when the mesh is deleted
    std::string m_animation;   // name of the animation channel in "Global"
    f32 m_phase = 0.0f;        // time offset of the bound copy
};

// A list of bindings, used as a std::list of them, whose entries leave it when their mesh is
// deleted: each entry is told of its own mesh only, so a deletion costs the bindings of what
// goes, never every binding alive. Copying, assigning or splicing keeps that for the entries
// of the list they end in.
class KVR_TextureAnimationBindingList {
    class Entry;
    typedef std::list<Entry> Entries;

    template <bool Const>
    class Iterator {
        typedef std::conditional_t<Const, typename Entries::const_iterator, typename Entries::iterator> Base;

    public:
        typedef std::bidirectional_iterator_tag iterator_category;
        typedef KVR_TextureAnimationBinding value_type;
        typedef std::ptrdiff_t difference_type;
        typedef std::conditional_t<Const, const value_type*, value_type*> pointer;
        typedef std::conditional_t<Const, const value_type&, value_type&> reference;

        Iterator() = default;
        // An iterator is also a const_iterator.
        template <bool OtherConst>
        requires(Const && !OtherConst) Iterator(const Iterator<OtherConst>& other) : m_base(other.m_base) {}

        reference operator*() const { return m_base->m_binding; }
        pointer operator->() const { return &m_base->m_binding; }
        Iterator& operator++()
        {
            ++m_base;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++m_base;
            return before;
        }
        Iterator& operator--()
        {
            --m_base;
            return *this;
        }
        Iterator operator--(int)
        {
            Iterator before = *this;
            --m_base;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_base == b.m_base; }

    private:
        friend class KVR_TextureAnimationBindingList;
        friend class Iterator<!Const>;
        explicit Iterator(Base base) : m_base(base) {}
        Base m_base{};
    };

public:
    typedef KVR_TextureAnimationBinding value_type;
    typedef value_type& reference;
    typedef const value_type& const_reference;
    typedef std::size_t size_type;
    typedef Iterator<false> iterator;
    typedef Iterator<true> const_iterator;

    KVR_TextureAnimationBindingList() = default;
    KVR_TextureAnimationBindingList(const KVR_TextureAnimationBindingList& other);
    KVR_TextureAnimationBindingList& operator=(const KVR_TextureAnimationBindingList& other);
    ~KVR_TextureAnimationBindingList();

    iterator begin() { return iterator(m_entries.begin()); }
    iterator end() { return iterator(m_entries.end()); }
    const_iterator begin() const { return const_iterator(m_entries.begin()); }
    const_iterator end() const { return const_iterator(m_entries.end()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    bool empty() const { return m_entries.empty(); }
    size_type size() const { return m_entries.size(); }
    reference front() { return *begin(); }
    const_reference front() const { return *begin(); }
    reference back() { return *std::prev(end()); }
    const_reference back() const { return *std::prev(end()); }

    void push_front(const value_type& binding) { insert(begin(), binding); }
    void push_back(const value_type& binding) { insert(end(), binding); }
    template <typename... Arguments>
    reference emplace_front(Arguments&&... arguments)
    {
        return *insert(begin(), value_type(std::forward<Arguments>(arguments)...));
    }
    template <typename... Arguments>
    reference emplace_back(Arguments&&... arguments)
    {
        return *insert(end(), value_type(std::forward<Arguments>(arguments)...));
    }
    // The copy goes before position.
    iterator insert(const_iterator position, const value_type& binding);
    iterator erase(const_iterator position);
    void pop_front() { erase(begin()); }
    void pop_back() { erase(std::prev(end())); }
    void clear();
    // Moves every entry of other (or the one at entry) before position.
    void splice(const_iterator position, KVR_TextureAnimationBindingList& other);
    void splice(const_iterator position, KVR_TextureAnimationBindingList& other, const_iterator entry);

private:
    // One binding in the list, told when its mesh goes, and then erased from it.
    class Entry : public KVR_Holder {
    public:
        Entry(KVR_TextureAnimationBindingList* list, const KVR_TextureAnimationBinding& binding);
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        void LetGoOf(const KVR_Going& going) noexcept override;

        KVR_TextureAnimationBinding m_binding;
        KVR_TextureAnimationBindingList* m_list;  // the list that holds it, at m_place
        Entries::iterator m_place;
    };

    Entries m_entries;
};

// Written from front to back. The exporter adds its bindings at the front; reading a file
// adds the file's bindings in file order, so a read database is written again unchanged.
extern KVR_TextureAnimationBindingList g_texture_animation_bindings;
