// Meshes bound to shared texture animations.
#include "KVR_TextureAnimationBinding.h"

#include "KVR_Mesh.h"

KVR_TextureAnimationBindingList g_texture_animation_bindings;

KVR_TextureAnimationBinding::KVR_TextureAnimationBinding(KVR_Mesh* mesh, const std::string& animation, f32 phase)
    : m_mesh(mesh), m_animation(animation), m_phase(phase)
{
}

// The reference is made anew from the plain mesh pointer, not copied, so the copy doesn't take
// over the holder of the other one.
KVR_TextureAnimationBinding::KVR_TextureAnimationBinding(const KVR_TextureAnimationBinding& other)
    : m_mesh(other.m_mesh.get()), m_animation(other.m_animation), m_phase(other.m_phase)
{
}

KVR_TextureAnimationBinding& KVR_TextureAnimationBinding::operator=(const KVR_TextureAnimationBinding& other)
{
    // The reference keeps its own holder: an entry stays told of whatever it names.
    m_mesh = other.m_mesh.get();
    m_animation = other.m_animation;
    m_phase = other.m_phase;
    return *this;
}

KVR_TextureAnimationBindingList::Entry::Entry(KVR_TextureAnimationBindingList* list,
                                              const KVR_TextureAnimationBinding& binding)
    : m_binding(binding), m_list(list)
{
    // The holder is this entry's own address, so an entry has to stay where it was built for as
    // long as it is listed.
    m_binding.m_mesh.SetHolder(this);
}

// The entry removes itself through m_list and m_place, so both must be right at all times: insert
// sets the place, and both forms of splice change the list.
void KVR_TextureAnimationBindingList::Entry::LetGoOf(const KVR_Going&) noexcept
{
    // Destroys this entry: nothing of it is read after.
    m_list->m_entries.erase(m_place);
}

KVR_TextureAnimationBindingList::KVR_TextureAnimationBindingList(const KVR_TextureAnimationBindingList& other)
{
    // push_back makes new entries with their own holder, list and place instead of copying those
    // of the other list.
    for (const KVR_TextureAnimationBinding& binding : other) push_back(binding);
}

KVR_TextureAnimationBindingList&
KVR_TextureAnimationBindingList::operator=(const KVR_TextureAnimationBindingList& other)
{
    // Otherwise clear would empty the very list that is to be copied.
    if (this == &other) return *this;
    clear();
    for (const KVR_TextureAnimationBinding& binding : other) push_back(binding);
    return *this;
}

KVR_TextureAnimationBindingList::~KVR_TextureAnimationBindingList() = default;

KVR_TextureAnimationBindingList::iterator KVR_TextureAnimationBindingList::insert(const_iterator position,
                                                                                  const value_type& binding)
{
    const Entries::iterator placed = m_entries.emplace(position.m_base, this, binding);
    // The place is known only once the entry is in the list, so the constructor can't set it.
    placed->m_place = placed;
    return iterator(placed);
}

KVR_TextureAnimationBindingList::iterator KVR_TextureAnimationBindingList::erase(const_iterator position)
{
    return iterator(m_entries.erase(position.m_base));
}

void KVR_TextureAnimationBindingList::clear() { m_entries.clear(); }

void KVR_TextureAnimationBindingList::splice(const_iterator position, KVR_TextureAnimationBindingList& other)
{
    if (&other == this) return;
    // This runs before the splice, while the entries can still be told from those already here.
    // Their places stay valid, since splicing moves no entry in memory.
    for (Entry& entry : other.m_entries) entry.m_list = this;
    m_entries.splice(position.m_base, other.m_entries);
}

void KVR_TextureAnimationBindingList::splice(const_iterator position, KVR_TextureAnimationBindingList& other,
                                             const_iterator entry)
{
    // An empty erase gives the entry's iterator that can change it.
    const Entries::iterator moved = other.m_entries.erase(entry.m_base, entry.m_base);
    // Without this, LetGoOf would erase the entry through the list it came from.
    moved->m_list = this;
    m_entries.splice(position.m_base, other.m_entries, moved);
}
