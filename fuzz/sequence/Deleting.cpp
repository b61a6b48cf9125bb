// Operations that delete elements (alone, together, by list and database) and keep copies
// of references and of the objects that hold them.
#include "Session.h"

namespace kvr_sequence {

// One byte decides both where the element comes from and which one it is. Only when no element is
// alive does it give nullptr, so callers test for that or pass it on.
KVR_DatabaseElement* Session::PickDeletable(Input& in)
{
    std::vector<KVR_DatabaseElement*> all;
    const u8 pick = in.Byte();
    // From 0xF0 on: the live element touched last, or (pick - 0xF0) before it.
    if (pick >= 0xF0) {
        // Dead entries do not use up the skip, because the null test comes first: 0xF2 gives the
        // third live entry from the end. With fewer live entries than that, the choice falls
        // through to the pools below, by the same byte.
        int skip = pick - 0xF0;
        for (auto it = m_focus.rbegin(); it != m_focus.rend(); ++it)
            if (*it && skip-- == 0) return it->get();
    }
    // The low bit chooses the pool and the bits above it the index: 7 with three live focus
    // entries gives index 3 % 3 = 0. An even byte, or a focus with nothing alive in it, takes from
    // all elements instead.
    if (pick & 1)
        for (const auto& e : m_focus)
            if (e) all.push_back(e.get());
    if (all.empty())
        for (KVR_DatabaseElement* e : All<KVR_DatabaseElement>()) all.push_back(e);
    return all.empty() ? nullptr : all[(pick >> 1) % all.size()];
}

// Elements bound to each other: a debris chunk's mesh and effect, a level-of-detail
// control and a level, a sprite and its texture, a channel and its target, a mesh and the
// lighting material of a group.
void Session::AddRelated(Input& in, std::vector<KVR_DatabaseElement*>& going)
{
    // Whatever a case finds is appended as it is, so going can gain null pointers, elements it
    // already holds, or nothing at all.
    switch (in.Below(6)) {
    case 5:
        if (!m_keepers.empty()) {
            // Keeper::LetGoOf itself deletes the owned element when the watched one goes. Naming
            // both in one deletion therefore reaches the owned element by two ways.
            Keeper& k = *m_keepers[in.Below(m_keepers.size())];
            going.push_back(k.m_watched.get());
            going.push_back(k.m_owned.get());
        }
        break;
    case 0:
        if (KVR_ChunkManager* chunks = m_engine->m_chunk_manager; chunks && !chunks->m_chunks.empty()) {
            // A chunk with an effect when there is one.
            std::vector<KVR_Chunk*> with;
            // Chunks without an effect would add only a mesh and a null, so they serve only when
            // no chunk has one.
            for (KVR_Chunk* c : chunks->m_chunks)
                if (c->m_effect) with.push_back(c);
            KVR_Chunk* c = with.empty() ? chunks->m_chunks.front() : with[in.Below(with.size())];
            going.push_back(c->m_mesh.get());
            going.push_back(c->m_effect.get());
        }
        break;
    case 1:
        if (KVR_LODControlNode* lod = Pick<KVR_LODControlNode>(in)) {
            going.push_back(lod);
            if (!lod->m_levels.empty()) going.push_back(lod->m_levels.front()->m_node.get());
        }
        break;
    case 2:
        if (KVR_Sprite* sprite = Pick<KVR_Sprite>(in)) {
            going.push_back(sprite);
            going.push_back(sprite->m_texture.get());
        }
        break;
    case 3:
        if (KVR_AnimationChannel* c = Pick<KVR_AnimationChannel>(in)) {
            going.push_back(c);
            going.push_back(c->m_target_element.get());
        }
        break;
    default:
        if (KVR_Mesh* m = Pick<KVR_Mesh>(in)) {
            going.push_back(m);
            if (m->m_group_count > 0 && m->m_groups) going.push_back(m->m_groups[0].m_material.get());
        }
        break;
    }
}

// The first pick is made in any case; for one byte value in four an element of a related group
// replaces it. That replacement can be null, and then nothing is deleted although the first pick
// was alive.
void Session::Delete(Input& in)
{
    KVR_DatabaseElement* e = PickDeletable(in);
    if (in.Byte() % 4 == 0) {
        std::vector<KVR_DatabaseElement*> related;
        AddRelated(in, related);
        if (!related.empty()) e = related[in.Below(related.size())];
    }
    if (e) {
        if (Opt().trace) {
            std::string focus;
            for (const auto& f : m_focus) focus += " e" + std::to_string(IdOf(f.get()));
            Trace("//   focus:%s", focus.c_str());
        }
        // The id is looked up before the delete, as e dangles afterwards.
        Act("delete e%d;", IdOf(e));
        delete e;
    }
}

void Session::DeleteTogether(Input& in)
{
    std::vector<KVR_DatabaseElement*> going;
    const size_t n = in.Below(6) + 1;
    // One to six picks, made independently and not filtered: the same element can come twice, and
    // with nothing alive each pick is null. The list goes to the engine in this order, with its
    // repeats and nulls.
    for (size_t i = 0; i < n; ++i) going.push_back(PickDeletable(in));
    if (in.Bit()) AddRelated(in, going);
    if (in.Bit()) going.push_back(nullptr);
    std::string ids;
    for (KVR_DatabaseElement* e : going) ids += " e" + std::to_string(IdOf(e));
    Act("KVR_DatabaseElement::DeleteTogether({%s });", ids.c_str());
    KVR_DatabaseElement::DeleteTogether(going);
}

void Session::DeleteDatabase(Input& in)
{
    const bool global = in.Byte() % 8 == 0;
    KVR_Database* db = PickDatabase(in, global);
    if (!db) return;
    Act("delete d%d;", IdOf(db));
    delete db;
}

void Session::DeleteList(Input& in)
{
    KVR_Database* db = PickDatabase(in, true);
    // The list number is drawn before the database is tested, so this operation takes the same
    // draws from the input whether or not one was found.
    const int list = static_cast<int>(in.Below(KVR_LIST_COUNT));
    if (!db) return;
    Act("d%d->DeleteList(%d);", IdOf(db), list);
    db->DeleteList(list);
}

void Session::DeleteInstance(Input& in)
{
    if (m_instances.empty()) return;
    const size_t i = in.Below(m_instances.size());
    // The number traced is a position, not a lasting id: after instance 1 of three is erased, the
    // former instance 2 is traced as 1.
    Act("delete instance %zu;", i);
    m_instances.erase(m_instances.begin() + static_cast<long>(i));
}

void Session::DeleteFont(Input& in)
{
    const u8 what = in.Byte();
    // The low bit chooses between bitmap and 3D fonts. If the chosen kind has none, nothing is
    // deleted, even when the other kind has some.
    if (what & 1) {
        if (m_bitmap_fonts.empty()) return;
        Act("delete bitmap font;");
        m_bitmap_fonts.erase(m_bitmap_fonts.begin() + static_cast<long>(in.Below(m_bitmap_fonts.size())));
        return;
    }
    if (m_fonts.empty()) return;
    Act("delete 3D font;");
    m_fonts.erase(m_fonts.begin() + static_cast<long>(in.Below(m_fonts.size())));
}

// Sums the same twelve containers that DropAllCopies clears. A new container belongs in both, or
// its copies escape the kMostCopies bound or outlive the dropping.
size_t Session::CopyCount() const
{
    return m_texture_copies.size() + m_texture_material_copies.size() + m_sprite_ref_copies.size() +
        m_material_copies.size() + m_element_copies.size() + m_mesh_copies.size() + m_level_copies.size() +
        m_binding_copies.size() + m_list_copies.size() + m_group_copies.size() + m_sprite_copies.size() +
        m_node_copies.size();
}

// A copy of a reference, kept beyond its original: of references bound to a holder (a
// sprite's texture, a group's material, a channel's target, a device's, a chunk's mesh and
// effect, a texture animation's mesh), and of plain ones.
void Session::CopyReference(Input& in)
{
    // The bound is tested once, before copying, and a case adds up to three copies: from 23 the
    // device case can reach 26, two past kMostCopies.
    if (CopyCount() >= kMostCopies) return;
    const u8 what = in.Byte() % 9;
    Act("copy %u of a reference", what);
    switch (what) {
    case 0:
        if (KVR_Sprite* s = Pick<KVR_Sprite>(in); s) {
            m_texture_copies.emplace_back(s->m_texture);
            // PickDeletable prefers touched elements, so touching the holder and its target makes
            // a later delete likely to hit one of them while the copy is still kept.
            Touch(s);
            Touch(s->m_texture);
        }
        break;
    case 1:
        if (KVR_Mesh* m = Pick<KVR_Mesh>(in); m && m->m_group_count > 0 && m->m_groups)
            m_material_copies.emplace_back(m->m_groups[in.Below(static_cast<size_t>(m->m_group_count))].m_material);
        break;
    case 2:
        if (KVR_AnimationChannel* c = Pick<KVR_AnimationChannel>(in); c) {
            m_element_copies.emplace_back(c->m_target_element);
            Touch(c);
            Touch(c->m_target_element);
        }
        break;
    case 3:
        if (KVR_Device* d = Device(); d) {
            m_texture_copies.emplace_back(d->m_texture);
            m_texture_material_copies.emplace_back(d->m_texture_material);
            m_sprite_ref_copies.emplace_back(d->m_cursor_sprite);
        }
        break;
    case 4:
        if (KVR_ChunkManager* chunks = m_engine->m_chunk_manager; chunks && !chunks->m_chunks.empty()) {
            auto it = chunks->m_chunks.begin();
            std::advance(it, static_cast<long>(in.Below(chunks->m_chunks.size())));
            m_mesh_copies.emplace_back((*it)->m_mesh);
            m_node_copies.emplace_back((*it)->m_effect);
        }
        break;
    case 5:
        if (!g_texture_animation_bindings.empty()) {
            auto it = g_texture_animation_bindings.begin();
            std::advance(it, static_cast<long>(in.Below(g_texture_animation_bindings.size())));
            m_binding_copies.push_back(*it);
        }
        break;
    case 6:
        if (KVR_Mesh* m = Pick<KVR_Mesh>(in)) {
            m_texture_copies.emplace_back(m->m_texture);
            m_texture_material_copies.emplace_back(m->m_texture_material);
        }
        break;
    case 7:
        // Built from the raw pointer, so this makes a new reference instead of copying the node's
        // own, as the cases above do.
        if (KVR_SpriteNode* s = Pick<KVR_SpriteNode>(in)) m_element_copies.emplace_back(s->m_definition.get());
        break;
    default: m_element_copies.emplace_back(m_engine->m_camera.get()); break;
    }
}

// A copy of an object that holds references: a level-of-detail level, a sprite's list of
// animations, a mesh group, a sprite instance.
void Session::CopyHolder(Input& in)
{
    if (CopyCount() >= kMostCopies) return;
    const u8 what = in.Byte() % 4;
    Act("copy %u of a holder", what);
    switch (what) {
    case 0:
        if (KVR_LODControlNode* lod = Pick<KVR_LODControlNode>(in); lod && !lod->m_levels.empty()) {
            auto it = lod->m_levels.begin();
            std::advance(it, static_cast<long>(in.Below(lod->m_levels.size())));
            // The double dereference copies the level itself and not the pointer to it, so the
            // copy has its own reference to the node and does not depend on the original level
            // staying alive.
            m_level_copies.push_back(**it);
            Touch(lod);
            Touch((*it)->m_node);
        }
        break;
    case 1:
        if (KVR_Sprite* s = Pick<KVR_Sprite>(in)) m_list_copies.push_back(s->m_animations);
        break;
    case 2:
        if (KVR_Mesh* m = Pick<KVR_Mesh>(in); m && m->m_group_count > 0 && m->m_groups) {
            // The group is first default-constructed and then assigned, which takes it through
            // copy assignment; the other holders here are copy-constructed.
            m_group_copies.emplace_back();
            KVR_VertexLighting_Group& g = m->m_groups[in.Below(static_cast<size_t>(m->m_group_count))];
            m_group_copies.back() = g;
            Touch(m);
            Touch(g.m_material);
        }
        break;
    default:
        if (!m_sprite_copies.empty() && in.Bit()) {
            // A copy of a copy, made through a local: the instance that is kept comes from one
            // that is destroyed at the end of this block.
            KVR_SpriteInstance copy = m_sprite_copies.front();
            m_sprite_copies.push_back(copy);
        } else if (KVR_Sprite* s = Pick<KVR_Sprite>(in)) {
            m_sprite_copies.emplace_back(s);
        }
        break;
    }
}

void Session::DropAllCopies()
{
    m_texture_copies.clear();
    m_texture_material_copies.clear();
    m_sprite_ref_copies.clear();
    m_material_copies.clear();
    m_element_copies.clear();
    m_mesh_copies.clear();
    m_node_copies.clear();
    m_level_copies.clear();
    m_binding_copies.clear();
    m_list_copies.clear();
    m_group_copies.clear();
    m_sprite_copies.clear();
}

void Session::DropCopies(Input& in)
{
    Act("copies dropped");
    // Case 0 empties everything; the others drop at most one copy from each of two containers.
    // Copies of materials, texture materials, cursor sprites, chunk meshes and effects, and
    // animation bindings go only by case 0 here.
    switch (in.Below(4)) {
    case 0: DropAllCopies(); break;
    case 1:
        if (!m_texture_copies.empty()) m_texture_copies.pop_front();
        // Textures go oldest first but elements newest first, so copies are not always released in
        // the order they were made.
        if (!m_element_copies.empty()) m_element_copies.pop_back();
        break;
    case 2:
        if (!m_level_copies.empty()) m_level_copies.pop_front();
        if (!m_group_copies.empty()) m_group_copies.pop_front();
        break;
    default:
        if (!m_sprite_copies.empty()) m_sprite_copies.pop_front();
        if (!m_list_copies.empty()) m_list_copies.pop_front();
        break;
    }
}

}  // namespace kvr_sequence
