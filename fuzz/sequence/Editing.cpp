// Operations that link and edit elements, debris and the clock.
#include "Session.h"

namespace kvr_sequence {

// Links one picked node under another, refusing what would break the tree: a node under itself, a
// cycle, or a tree grown too deep.
void Session::AddChild(Input& in)
{
    KVR_Node* parent = Pick<KVR_Node>(in);
    KVR_Node* child = Pick<KVR_Node>(in);
    // A camera stays the root of its tree.
    if (!parent || !child || parent == child || parent->IsDescendantOf(child) || dynamic_cast<KVR_Camera*>(child))
        return;
    // The child brings its whole subtree along, so its height counts on top of the parent's depth,
    // and not just one level more.
    if (Depth(parent) + SubtreeHeight(child) > kMostDepth) return;
    Act("e%d->AddChild(e%d);", IdOf(parent), IdOf(child));
    parent->AddChild(child);
}

void Session::Detach(Input& in)
{
    if (KVR_Node* n = Pick<KVR_Node>(in)) {
        Act("e%d->Detach();", IdOf(n));
        n->Detach();
    }
}

// Into another database: into the node list, the list of its kind, or the spare list.
void Session::MoveElement(Input& in)
{
    KVR_DatabaseElement* e = Pick<KVR_DatabaseElement>(in);
    // Only an element that is in a database can be moved, and text sequences stay where they are.
    if (!e || !e->m_database || dynamic_cast<KVR_TextSequence*>(e)) return;
    KVR_Database* to = PickDatabase(in);
    if (!to) return;
    // Unless the choice below changes it, the element goes into the list with the same number as
    // the one it is in now.
    int list = e->m_list;
    const u8 where = in.Byte() % 4;
    if (where == 1) list = KVR_LIST_NODES;
    if (where == 2 && e->m_is_node) list = KVR_LIST_SPARE;
    Act("e%d->Unlink(); e%d->Link(d%d, %d);", IdOf(e), IdOf(e), IdOf(to), list);
    // Unlinked first, so that the element is never in two lists. Link comes right after, which
    // leaves it without a database only between the two calls.
    e->Unlink();
    e->Link(to, list);
}

// Points one of the database's four special node pointers at a node of that same database, or at
// none.
void Session::SetSpecialNode(Input& in)
{
    KVR_Database* db = PickDatabase(in);
    if (!db) return;
    std::vector<KVR_Node*> nodes;
    // Only nodes of this database are candidates; a pointer into another one could outlive the
    // node it names when that database goes.
    for (KVR_Node* n : All<KVR_Node>())
        if (n->m_database == db) nodes.push_back(n);
    const size_t pick = in.Byte();
    // One byte decides both things: a remainder of 7 by 8 means none, otherwise the byte picks a
    // node. With three nodes, 10 gives nodes[1] and 15 gives none.
    KVR_Node* n = nodes.empty() || pick % 8 == 7 ? nullptr : nodes[pick % nodes.size()];
    Act("d%d->m_root/special = e%d;", IdOf(db), IdOf(n));
    switch (in.Below(4)) {
    case 0: db->m_hardpoints = n; break;
    case 1: db->m_damage = n; break;
    case 2: db->m_lights = n; break;
    default: db->m_root = n; break;
    }
    // Half the time the bounds are worked out at once with the new pointer in place, otherwise
    // they are left as they were.
    if (in.Bit()) db->CalculateBounds();
}

// Applies one of twelve edits to a node. Some change it, while others only ask for matrices,
// bounds, vertices or face counts, whose results are dropped: the calls are made for the walk
// through the tree.
void Session::EditNode(Input& in)
{
    KVR_Node* n = Pick<KVR_Node>(in);
    if (!n) return;
    const u8 what = in.Byte() % 12;
    Act("edit %u of node e%d", what, IdOf(n));
    switch (what) {
    case 0: n->SetMatrix(Placement(in, true)); break;
    case 1: n->SetLocalMatrix(Placement(in)); break;
    // The two flags are flipped and not set, so a later edit with the same number undoes this one.
    case 2: n->m_flags ^= KVR_NODE_HIDDEN; break;
    case 3: n->m_flags ^= KVR_NODE_NO_DESCENT; break;
    case 4: n->EnableMatrixCache(); break;
    case 5: n->ClearMatrixCacheTree(); break;
    case 6: {
        Matrix34 world;
        n->GetWorldMatrix(world);
        Vector3 at;
        n->GetWorldPosition(at);
        break;
    }
    case 7: n->Scale(in.Range(0.1f, 3), in.Range(0.1f, 3), in.Range(0.1f, 3)); break;
    // Below(6) - 1 gives -1 to 4, so the value below zero is tried as well as the levels.
    case 8: n->SetLOD(static_cast<int>(in.Below(6)) - 1); break;
    case 9: {
        BoundingSphere s;
        BoundingBox b;
        n->ComputeBounds(&s, &b);
        std::vector<Vector3> points;
        // Starts from the identity matrix, so no outside transform is added to the collected
        // points.
        KVR_Node::CollectTreeVertices(n, points, g_matrix34_identity);
        n->CountFaces(static_cast<int>(in.Below(5)));
        break;
    }
    case 10: n->SetupLODControls(); break;
    default:
        if (in.Bit())
            n->ScaleMeshes(in.Range(0.2f, 2), in.Range(0.2f, 2), in.Range(0.2f, 2));
        else
            n->RotateMeshes(in.Range(-3, 3), in.Range(-3, 3), in.Range(-3, 3));
        break;
    }
}

// Applies one of fourteen edits to a mesh, from welding and merging to faces and index lists that
// name vertices the mesh does not have.
void Session::EditMesh(Input& in)
{
    KVR_Mesh* m = Pick<KVR_Mesh>(in);
    if (!m) return;
    const u8 what = in.Byte() % 14;
    Act("edit %u of mesh e%d", what, IdOf(m));
    switch (what) {
    case 0: m->Update(static_cast<int>(in.Below(8))); break;
    case 1: m->WeldUVs(in.Range(0, 0.5f)); break;
    case 2: m->WeldVertices(in.Range(0, 2)); break;
    case 3: m->MergeGroupsByMaterial(); break;
    case 4: m->Recentre(in.Bit(), in.Bit(), in.Bit()); break;
    case 5: {
        const char* name = OneOf(in, kTextureMaterialNames);
        // A name "Global" does not hold is the caller's mistake, asserted.
        Misuse misuse(HoldsTextureMaterial(name) ? nullptr : "Source\\KVR_Mesh");
        m->SetTextureMaterial(name);
        break;
    }
    case 6: m->m_texture = Pick<KVR_Texture>(in, true); break;
    case 7: m->m_texture_material = Pick<KVR_TextureMaterial>(in, true); break;
    case 8:  // a group's material is never set to none (its deletion makes it "default")
        // Only a mesh that is not built yet has its group's material changed, and it needs at
        // least one group to choose from.
        if (m->m_group_count > 0 && m->m_groups && !m->IsBuilt()) {
            KVR_VertexLighting_Group& group = m->m_groups[in.Below(static_cast<size_t>(m->m_group_count))];
            if (KVR_LightingMaterial* material = Pick<KVR_LightingMaterial>(in, true)) group.m_material = material;
        }
        break;
    case 9: {  // a face made to name what the mesh lacks, as an edit may
        KVR_VertexLighting_Group* group = nullptr;
        // A mesh without faces has nothing to choose from, so this comes before Below is given the
        // count.
        if (m->m_face_count == 0) break;
        if (KVR_Face* f = m->GetFace(static_cast<int>(in.Below(m->m_face_count)), group)) {
            // The index lies just past the end of the array: with 10 texture coordinates it is 10,
            // 11 or 12. Code that later reads the face has to cope with that.
            if (in.Bit())
                f->uv[in.Below(3)] = static_cast<u16>(m->m_uv_count + in.Below(3));
            else
                f->vertex[in.Below(3)] = static_cast<u16>(m->m_vertex_count + in.Below(3));
        }
        break;
    }
    case 10:
        if (m->m_vertex_count > 0) {
            m->m_positions[in.Below(m->m_vertex_count)] = Vector3(in.Wild(-10, 10), in.Wild(-10, 10), in.Wild(0, 50));
            // A position is written straight into the array, so everything derived from the
            // positions has to be brought up to date here.
            m->Update(KVR_MESH_UPDATE_ALL);
        }
        break;
    case 11: {
        u32 values[6];
        const int count = static_cast<int>(in.Below(6)) + 1;  // an empty list is asserted
        // The + 1 lets the count itself through: a mesh of 8 vertices gets values from 0 to 8, and
        // 8 names none of them.
        for (int i = 0; i < count; ++i) values[i] = static_cast<u32>(in.Below(m->m_vertex_count + 1));
        m->SetVertexIndexList(values, count);
        break;
    }
    case 12: m->m_draw_mode = in.Byte() % 3; break;
    default: m->Scale(in.Range(0.2f, 3), in.Range(0.2f, 3), in.Range(0.2f, 3)); break;
    }
}

void Session::EditLOD(Input& in)
{
    KVR_LODControlNode* lod = Pick<KVR_LODControlNode>(in);
    if (!lod) return;
    Act("LOD e%d", IdOf(lod));
    // Either the levels are built, or one from -1 to 4 is chosen, whether or not they have been
    // built before.
    if (in.Bit())
        lod->BuildLevels();
    else
        lod->SetLOD(static_cast<int>(in.Below(6)) - 1);
}

void Session::EditSprite(Input& in)
{
    KVR_Sprite* s = Pick<KVR_Sprite>(in);
    if (!s) return;
    const u8 what = in.Byte() % 9;
    Act("edit %u of sprite e%d", what, IdOf(s));
    switch (what) {
    case 0: s->AddAnimation(PickChannel(in, UsableOnSprite)); break;
    case 1: s->ClearAnimations(); break;
    case 2: SetSpriteMaterial(s, in); break;
    case 3: s->m_texture = Texture(in); break;
    case 4: s->m_texture_material = Pick<KVR_TextureMaterial>(in, true); break;
    case 5: s->SetFrame(static_cast<int>(in.Below(6)) - 1); break;
    case 6: s->SetAnimationDuration(in.Range(0, 4)); break;
    case 7: {
        // UpdateAnimations runs here at a time of its own. The global time is put back right
        // after, so that nothing else sees the clock jump.
        const f32 t = g_global_animation_time;
        g_global_animation_time = in.Range(0, 4);
        s->UpdateAnimations();
        g_global_animation_time = t;
        break;
    }
    // Flips one of the five lowest flag bits and leaves the others alone.
    default: s->m_flags ^= 1u << in.Below(5); break;
    }
}

// Picks a live instance, or null when there is none. The byte is read before the test, so the same
// amount of input is used either way. The pointer is borrowed: m_instances keeps ownership.
KVR_Instance* Session::PickInstance(Input& in)
{
    const size_t pick = in.Byte();
    return m_instances.empty() ? nullptr : m_instances[pick % m_instances.size()].get();
}

// Applies one of fourteen edits to an instance and then, whichever it was, gives it a new render
// mode.
void Session::EditInstance(Input& in)
{
    KVR_Instance* i = PickInstance(in);
    if (!i) return;
    const u8 what = in.Byte() % 14;
    Act("edit %u of an instance", what);
    switch (what) {
    case 0: i->SetModel(PickDatabase(in)); break;
    case 1: i->SetDrawModel(PickDatabase(in)); break;
    case 2: i->SetPosition(Vector3(in.Range(-10, 10), in.Range(-8, 8), in.Range(4, 50))); break;
    case 3: i->SetDirection(Vector3(in.Range(-1, 1), in.Range(-1, 1), in.Range(-1, 1))); break;
    case 4:
        // One factor for all axes, or one for each. In the second form x may be negative, which
        // mirrors the model, or close to zero, which flattens it.
        if (in.Bit())
            i->SetScale(in.Range(0.2f, 3));
        else
            i->SetScale(in.Range(-2, 3), in.Range(0.2f, 3), in.Range(0.2f, 3));
        break;
    case 5: i->SetLOD(static_cast<int>(in.Below(6)) - 1); break;
    case 6: i->SetFaceLimit(static_cast<int>(in.Below(20)) - 1); break;
    case 7: i->m_visible = !i->m_visible; break;
    case 8: {
        std::vector<KVR_TextSequence*> all = All<KVR_TextSequence>();
        const size_t pick = in.Byte();
        i->AttachTextSequence(all.empty() || pick % 4 == 3 ? nullptr : all[pick % all.size()]);
        break;
    }
    case 9: i->m_texture_material = Pick<KVR_TextureMaterial>(in, true); break;
    case 10:
        // An animation is started only once the clock has reached zero and is not before the
        // instance's creation.
        if (Now() >= 0.0f && Now() >= i->m_creation_time) i->StartAnimation();
        break;
    case 11: i->SetAnimationFlags(0, in.Byte() & 7); break;
    case 12: {
        i->UpdateBounds();
        i->CountFaces(static_cast<int>(in.Below(5)));
        Vector3 box[2];
        i->GetBoundingBox(box);
        break;
    }
    default: {
        // A node of its own model.
        std::vector<KVR_Node*> nodes;
        // An instance without a model has no candidates, and then no matrix is asked for.
        for (KVR_Node* n : All<KVR_Node>())
            if (i->m_model && n->m_database == i->m_model.get()) nodes.push_back(n);
        if (nodes.empty()) break;
        Matrix34 world;
        i->GetNodeWorldMatrix(world, nodes[in.Below(nodes.size())]);
        break;
    }
    }
    // Reached from every case, since each of them ends in a break; the mode is 1, 2 or 3.
    i->m_render_mode = 1 + static_cast<int>(in.Below(3));
}

void Session::EditCamera(Input& in)
{
    KVR_Camera* c = Pick<KVR_Camera>(in);
    const u8 what = in.Byte() % 7;
    Act("edit %u of camera e%d", what, IdOf(c));
    // Handled before the null test on purpose: the engine may be given no camera, which Frame
    // copes with, while the other edits need one.
    if (what == 0) {
        m_engine->SetCamera(c);
        return;
    }
    if (!c) return;
    switch (what) {
    case 1: FitCamera(c); break;
    case 2: {
        const float viewport[4] = {in.Range(0, 100), in.Range(0, 100), in.Wild(0, 640), in.Wild(0, 480)};
        c->SetViewport(viewport);
        break;
    }
    case 3: c->SetNearPlane(in.Wild(0, 10)); break;
    case 4: c->SetFarPlane(in.Wild(0, 1000)); break;
    case 5: c->SetFieldOfView(in.Wild(0, 3.2f)); break;
    default: {
        // The matrix is built anew from the identity each time, so turns do not add up over
        // repeated edits. The translation is set after the rotation and is not turned by it.
        Matrix34 m = g_matrix34_identity;
        Matrix34::RotateByAngles(m, g_matrix34_identity, in.Range(-0.5f, 0.5f), in.Range(-0.5f, 0.5f),
                                 in.Range(-0.5f, 0.5f), 1.0f);
        m.SetTranslation(in.Range(-5, 5), in.Range(-5, 5), in.Range(-20, 5));
        c->SetMatrix(m);
        break;
    }
    }
}

void Session::EditEngine(Input& in)
{
    const u8 what = in.Byte() % 9;
    Act("edit %u of the engine", what);
    switch (what) {
    case 0:
        // The new detail is only a setting until SetDisplayState is called, and the threads are
        // pinned again after that, as ApplyDisplay does.
        m_settings.m_texture_detail = static_cast<i32>(in.Below(5));
        m_engine->SetDisplayState(KVR_DISPLAY_RENDER);
        PinThreads();
        break;
    case 1: m_engine->SetMRMEnabled(in.Bit()); break;
    case 2: m_engine->m_lighting_material_override = Pick<KVR_LightingMaterial>(in, true); break;
    case 3: m_engine->m_ambient_colour = Colour(in); break;
    case 4: m_engine->m_lod_override = static_cast<i32>(in.Below(6)) - 1; break;
    case 5: m_engine->m_team_colour = Colour(in); break;
    case 6: m_engine->m_sprite_colour_scale = in.Range(0, 2); break;
    // This is a global and not a member of the engine, so it stays as set for the operations that
    // follow.
    case 7: g_shatter_face_fraction = in.Range(0, 2.5f); break;
    default:
        m_engine->AddDebugLine(Vector3(in.Range(-10, 10), in.Range(-10, 10), in.Range(0, 50)),
                               Vector3(in.Range(-10, 10), in.Range(-10, 10), in.Range(0, 50)), Colour(in));
        break;
    }
}

void Session::Shatter(Input& in)
{
    KVR_Instance* i = PickInstance(in);
    if (!i) return;
    const bool effects = in.Bit();
    // Half the time the budget is -1, otherwise 0 to 39, so a budget of nothing at all is tried
    // too.
    const int budget = in.Bit() ? -1 : static_cast<int>(in.Below(40));
    Act("instance->Shatter(colour, %d, %d);", effects, budget);
    i->Shatter(Colour(in), effects, budget);
}

void Session::SpawnChunks(Input& in)
{
    KVR_Node* n = Pick<KVR_Node>(in);
    // The chunk manager may be missing, so it is tested along with the node before any more input
    // is read.
    if (!n || !m_engine->m_chunk_manager) return;
    const bool effects = in.Bit();
    const int budget = in.Bit() ? -1 : static_cast<int>(in.Below(40));
    const f32 fraction = in.Range(0, 3);
    Act("chunks->SpawnFromTree(colour, e%d, %g, %d, placement, %d);", IdOf(n), fraction, budget, effects);
    m_engine->m_chunk_manager->SpawnFromTree(Colour(in), n, fraction, budget, Placement(in), effects);
}

void Session::DeleteAllChunks(Input& in)
{
    Act("chunks: delete all / release");
    // Either the engine lets go of the chunks together with textures, or only the chunks are
    // deleted, through a manager that may not be there.
    if (in.Bit())
        m_engine->ReleaseChunksAndTextures();
    else if (m_engine->m_chunk_manager)
        m_engine->m_chunk_manager->DeleteAllChunks();
}

void Session::Tick(Input& in)
{
    // A clock still below zero counts as zero, so from -1 the new time is between 0 and 2. The
    // step is never negative, so time does not run backwards here.
    const f32 t = (Now() < 0.0f ? 0.0f : Now()) + in.Range(0.0f, 2.0f);
    Act("engine->Tick(%g);", t);
    m_engine->Tick(t);
    if (in.Bit()) m_engine->UpdateFrameRate();
}

// Channels edited after they are made, and times far along: keys set again (within what
// their targets take), durations from a millionth of a second to a million, offsets far into
// the past or future, key times given or dropped, repeated keys removed, and the clock run for
// hours, days or a year at a time.
void Session::EditChannel(Input& in)
{
    KVR_AnimationChannel* c = Pick<KVR_AnimationChannel>(in);
    const u8 what = in.Byte() % 7;
    // In seconds, from a millionth to about 370 days. A single-precision clock near 3.2e7 moves in
    // steps of 2, so a later tick of half a second leaves it where it is.
    static const f32 kLong[] = {1e-6f, 0.001f, 90.0f, 3600.0f, 86400.0f, 1e6f, 3.2e7f};
    if (what == 6) {
        const f32 t = (Now() < 0.0f ? 0.0f : Now()) + kLong[in.Below(7)];
        Act("engine->Tick(%g);", t);
        m_engine->Tick(t);
        return;
    }
    // Tested only now because the long tick above needs no channel.
    if (!c) return;
    Act("edit %u of channel e%d", what, IdOf(c));
    switch (what) {
    case 0: {
        if (c->m_key_count <= 0) break;
        const size_t k = in.Below(static_cast<size_t>(c->m_key_count));
        // The type of the keys is found by trying the casts in turn; a channel of any other type
        // is left as it is.
        if (auto* m = dynamic_cast<AnimationChannel<Matrix34>*>(c))
            m->SetValue(static_cast<int>(k), Placement(in, in.Byte() % 16 == 0));
        else if (auto* v = dynamic_cast<AnimationChannel<Vector2>*>(c))
            v->SetValue(static_cast<int>(k), Vector2(in.Range(0, 0.99f), in.Range(0, 0.99f)));
        else if (auto* col = dynamic_cast<AnimationChannel<KVR_Colour>*>(c))
            col->SetValue(static_cast<int>(k), Colour(in));
        else if (auto* f = dynamic_cast<AnimationChannel<float>*>(c))
            f->SetValue(static_cast<int>(k), in.Range(0.0f, 1.0f));
        break;
    }
    case 1: c->m_duration = in.Bit() ? kLong[in.Below(7)] : in.Wild(0.0f, 6.0f); break;
    // Offsets go both ways, so the channel's time may lie far before its first key or far past its
    // last.
    case 2: c->m_time_offset = (in.Bit() ? -1.0f : 1.0f) * kLong[in.Below(7)]; break;
    case 3:
        if (in.Bit()) {
            // Only the times are dropped; the keys and their count stay.
            c->m_times.clear();
        } else {
            c->m_times.assign(static_cast<size_t>(std::max(0, c->m_key_count)), 0.0f);
            f32 t = 0.0f;
            // Each time is the sum of the steps before it, so the first is 0 and none is less than
            // the one before: steps of 0.5 and 3600 give 0, 0.5 and 3600.5. Equal times do occur,
            // since a step of 1e-6 is lost when added to 3600 in single precision.
            for (f32& at : c->m_times) {
                at = t;
                t += in.Bit() ? kLong[in.Below(7)] : in.Range(0.0f, 1.0f);
            }
        }
        break;
    case 4:
        // Repeated keys go first, because removing them can change the spacing that the second
        // call looks at.
        c->RemoveRepeatedKeys();
        c->DropUniformTimes();
        break;
    default:
        c->m_interpolation = in.Bit() ? KVR_INTERPOLATE_LINEAR : KVR_INTERPOLATE_STEP;
        if (in.Bit()) c->FindKey();
        break;
    }
}

}  // namespace kvr_sequence
