// Operations that make elements of every kind, and what they are made with.
#include "Session.h"

namespace kvr_sequence {

// The limit is tested before Name draws from the input, so a call at kMostDatabases makes nothing
// and uses up none of it.
void Session::NewDatabase(Input& in)
{
    if (m_databases.size() >= kMostDatabases) return;
    Register(new KVR_Database(Name(in)));
    Act("new KVR_Database(...);");
}

// Like most of the makers here, it draws each choice in its own statement, builds the element,
// traces it and hands it to Register. Full() comes first so that a refused call has no side
// effects and reads no input.
void Session::NewNode(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    // Parent is not told which database was drawn, so nothing here makes the parent and db match.
    KVR_Node* parent = Parent(in);
    const char* name = Name(in);
    auto* n = new KVR_Node(db, parent, name, in.Bit());
    n->SetLocalMatrix(Placement(in));
    // Traced before Register, while NextIdPeek still gives the id this node is about to receive.
    // After Register it would name the element that follows.
    Act("e%d = new KVR_Node(d%d, e%d, \"%s\", ...);", NextIdPeek(), IdOf(db), IdOf(parent), name);
    Register(n);
}

// Groups of faces over vertices and texture coordinates in front of the camera, materials,
// a texture, a placement, and the update that builds what drawing needs.
void Session::FillMesh(KVR_Mesh* m, Input& in)
{
    // Below(n) stays under n, so a mesh gets 1 to 3 groups, 3 to 14 vertices and 1 to 12 texture
    // coordinates. None of these is zero, which also keeps the Below(vertices) and Below(uvs)
    // calls further down from being asked for an empty range.
    const int groups = static_cast<int>(in.Below(3)) + 1;
    const int vertices = static_cast<int>(in.Below(12)) + 3;
    const int uvs = static_cast<int>(in.Below(12)) + 1;
    // On failure the arrays cannot be filled, so the mesh stays as its constructor left it.
    // NewMesh has registered it by then, so it remains an element of the session.
    if (m->Allocate(groups, vertices, uvs) != 0) return;
    // Both are drawn once for the whole mesh, so its vertices cluster around one depth: z 20 with
    // size 4 gives depths from 16 to 24, and x and y from -4 to 4.
    const f32 z = in.Range(5.0f, 40.0f), size = in.Range(0.5f, 8.0f);
    for (int v = 0; v < vertices; ++v)
        m->m_positions[v] = Vector3(in.Range(-size, size), in.Range(-size, size), z + in.Range(-size, size));
    // The range reaches half a texture past 0..1 on both sides, so coordinates outside the texture
    // occur too.
    for (int t = 0; t < uvs; ++t) m->m_uvs[t] = Vector2(in.Range(-0.5f, 1.5f), in.Range(-0.5f, 1.5f));
    for (int g = 0; g < groups; ++g) {
        const u32 faces = static_cast<u32>(in.Below(8)) + 1;
        KVR_LightingMaterial* material = Pick<KVR_LightingMaterial>(in, true);
        m->m_groups[g].AllocateFaces(faces, material);
        for (u32 f = 0; f < faces; ++f) {
            // The corners are drawn independently and may repeat, so a face can collapse to a line
            // or a point. Each index is below vertices, at most 13, so the cast to u16 loses
            // nothing.
            KVR_Face* face =
                m->m_groups[g].SetFace(f, static_cast<u16>(in.Below(vertices)), static_cast<u16>(in.Below(vertices)),
                                       static_cast<u16>(in.Below(vertices)));
            // Taken by reference, because the loop writes the indices into the face itself.
            // Staying below uvs keeps them inside m_uvs.
            for (u16& uv : face->uv) uv = static_cast<u16>(in.Below(uvs));
        }
    }
    m->m_draw_mode = in.Bit() ? 1 : 0;
    if (in.Bit()) m->m_texture_material = Pick<KVR_TextureMaterial>(in, true);
    if (in.Bit()) m->m_texture = Pick<KVR_Texture>(in, true);
    m->SetLocalMatrix(Placement(in));
    // This comes last so that it builds from the vertices, faces and materials set above, not from
    // the arrays as Allocate left them.
    m->Update(KVR_MESH_UPDATE_ALL);
}

// Register runs before FillMesh, so the mesh is known to the session even when FillMesh returns
// early.
void Session::NewMesh(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    KVR_Node* parent = Parent(in);
    const char* name = Name(in);
    auto* m = new KVR_Mesh(db, parent, name);
    Act("e%d = new KVR_Mesh(d%d, e%d, \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name);
    Register(m);
    FillMesh(m, in);
}

void Session::NewLight(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    KVR_Node* parent = Parent(in);
    const char* name = Name(in);
    KVR_Light* light = nullptr;
    // Below(3) gives 0, 1 or 2, so default stands for the third kind and light is set on every
    // path before its fields are written.
    switch (in.Below(3)) {
    case 0: light = new KVR_Point_Light(db, parent, name); break;
    case 1: light = new KVR_Directional_Light(db, parent, name); break;
    default: light = new KVR_Spot_Light(db, parent, name); break;
    }
    light->m_colour = Colour(in);
    // The two distances are drawn separately, so the falloff can be smaller than the inner radius.
    light->m_inner_radius = in.Range(0.0f, 30.0f);
    light->m_falloff = in.Range(0.0f, 30.0f);
    light->SetLocalMatrix(Placement(in));
    Act("e%d = new light(d%d, e%d, \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name);
    Register(light);
}

void Session::NewCamera(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    KVR_Node* parent = nullptr;  // a camera is the root of its tree
    const char* name = Name(in);
    // One bit chooses between the constructor's own defaults and explicit values, so both ways of
    // making a camera are exercised.
    KVR_Camera* c = in.Bit()
        ? new KVR_Camera(db, parent, name)
        : new KVR_Camera(db, parent, name, in.Wild(0.1f, 5.0f), in.Wild(20.0f, 900.0f), in.Wild(0.2f, 2.5f), 0.0f, 0.0f,
                         in.Range(8.0f, 640.0f), in.Range(8.0f, 480.0f));
    Act("e%d = new KVR_Camera(d%d, e%d, \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name);
    Register(c);
    if (in.Bit()) FitCamera(c);
    if (in.Bit()) {
        // A local copy, so that SetTranslation changes this matrix and leaves the shared identity
        // as it was.
        Matrix34 m = g_matrix34_identity;
        m.SetTranslation(in.Range(-3, 3), in.Range(-3, 3), in.Range(-10, 2));
        c->SetMatrix(m);
    }
    // The bits for fitting, moving and making current are independent, so the engine can be given
    // a camera that was neither fitted nor moved.
    if (in.Bit()) m_engine->SetCamera(c);
}

void Session::NewLODControl(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    KVR_Node* parent = Parent(in);
    // A set bit forces the name "geometry"; otherwise the node is named like any other element.
    const char* name = in.Bit() ? "geometry" : Name(in);
    auto* lod = new KVR_LODControlNode(db, parent, name);
    Act("e%d = new KVR_LODControlNode(d%d, e%d, \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name);
    Register(lod);
    // From 0 to 3 levels, so a control node without a single level is possible.
    const int levels = static_cast<int>(in.Below(4));
    // Full() is asked again on each pass because every level registers another mesh. The node can
    // therefore end up with fewer levels than were drawn.
    for (int i = 0; i < levels && !Full(); ++i) {
        static const char* const kLevels[] = {"lod0", "lod1", "lod2", "LOD3"};
        // The level hangs under lod but may be made in another database, so parent and child need
        // not share one. The count passed after the name is 3 to 8.
        KVR_Mesh* m = kvr_sequence::FanMesh(in.Bit() ? db : DatabaseForNew(in), lod, kLevels[i],
                                            3 + static_cast<int>(in.Below(6)), in.Range(1, 6), in.Range(5, 30),
                                            Pick<KVR_LightingMaterial>(in, true));
        Register(m);
    }
    // Called only once the level meshes exist as children. A clear bit leaves the node with its
    // children but without this call.
    if (in.Bit()) lod->BuildLevels();
}

void Session::NewSpriteNode(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    KVR_Node* parent = Parent(in);
    const char* name = Name(in);
    auto* s = new KVR_SpriteNode(db, parent, name);
    // May be null, and may come from another database, since Pick is not given db.
    s->m_definition = Pick<KVR_SpriteNodeData>(in, true);
    s->SetLocalMatrix(Placement(in));
    Act("e%d = new KVR_SpriteNode(d%d, e%d, \"%s\"); definition e%d", NextIdPeek(), IdOf(db), IdOf(parent), name,
        IdOf(s->m_definition));
    Register(s);
}

void Session::NewEmitter(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    KVR_Node* parent = Parent(in);
    const char* name = Name(in);
    const char* definition = OneOf(in, kDefinitionNames);
    KVR_ParticleEmitter* e = nullptr;
    // There are two routes to an emitter: the engine makes one from a definition's name, or an
    // emitter picked from the session is instantiated directly. The second accepts only an emitter
    // whose own m_definition is null.
    if (in.Bit()) {
        e = m_engine->CreateParticleEmitter(db, parent, name, definition);
    } else if (KVR_ParticleEmitter* def = Pick<KVR_ParticleEmitter>(in)) {
        // An emitter made from any definition, or from an emitter made from one.
        if (!def->m_definition) e = def->Instantiate(db, parent, name);
    }
    // Reached with null when the engine made nothing, when there was no emitter to pick, or when
    // the picked one already had a definition. Nothing is traced or registered then.
    if (!e) return;
    e->SetLocalMatrix(Placement(in));
    // Inactive when the byte is a multiple of 8, which is 32 of the 256 values, or one in eight.
    e->m_active = !(in.Byte() % 8 == 0);
    Act("e%d = emitter(d%d, e%d, \"%s\", \"%s\");", NextIdPeek(), IdOf(db), IdOf(parent), name, definition);
    Register(e);
}

// Definitions get a null parent and a name from kDefinitionNames, the same list NewEmitter draws
// from, so emitters requested later by name can match them.
void Session::NewEmitterDefinition(Input& in)
{
    if (Full()) return;
    KVR_Database* db = GlobalOrNew(in);
    const char* name = OneOf(in, kDefinitionNames);
    // May be null, so a definition without a look is among the cases.
    KVR_SpriteNodeData* look = BillboardLook(in);
    KVR_ParticleEmitter* e = nullptr;
    switch (in.Below(3)) {
    case 0:
        e = new KVR_ParticleEmitter_Spray(db, nullptr, name, look, in.Range(0, 3), in.Range(0, 2), in.Range(0, 0.5f),
                                          in.Range(0, 30), in.Range(0, 3), static_cast<int>(in.Below(3)));
        break;
    case 1:
        e = new KVR_ParticleEmitter_Cloud(db, nullptr, name, look, in.Range(0, 3), in.Range(0, 5), in.Range(0, 2),
                                          in.Range(0, 4), static_cast<int>(in.Below(12)), in.Range(0, 6), 0);
        break;
    default: {
        auto* beam = new KVR_ParticleEmitter_Beam(db, nullptr, name, look, in.Range(0, 3), in.Range(0, 2),
                                                  in.Range(0, 0.5f), in.Range(0, 60));
        // The beam holds an address, so the target has to outlive it. That rules out a local of
        // this function.
        if (in.Bit()) beam->m_target = &g_beam_target;
        e = beam;
        break;
    }
    }
    Act("e%d = new emitter definition(d%d, \"%s\");", NextIdPeek(), IdOf(db), name);
    Register(e);
}

void Session::NewLightingMaterial(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    const char* name = Name(in);
    KVR_LightingMaterial* m = in.Bit() ? new KVR_LightingMaterial(db, name)
                                       : new KVR_LightingMaterial(db, name, static_cast<int>(in.Below(3)), Colour(in),
                                                                  Colour(in), Colour(in), in.Range(0, 60));
    Act("e%d = new KVR_LightingMaterial(d%d, \"%s\");", NextIdPeek(), IdOf(db), name);
    Register(m);
}

void Session::NewTextureMaterial(Input& in)
{
    if (Full()) return;
    // HoldsTextureMaterial looks only in "Global", so a material made there makes its name usable
    // by sprites, while one made in another database does not. Nothing checks whether the name is
    // already taken, so duplicates can arise.
    KVR_Database* db = GlobalOrNew(in);
    const char* name = OneOf(in, kTextureMaterialNames);
    static const u32 kBlends[] = {KVR_BLEND_ZERO, KVR_BLEND_ONE, KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA};
    // The two blend factors are drawn apart, giving all 16 pairs, including odd ones such as zero
    // with zero.
    auto* m =
        new KVR_TextureMaterial(db, name, in.Bit() ? KVR_FILL_SOLID : KVR_FILL_WIREFRAME, in.Range(0, 1),
                                in.Bit() ? KVR_FILTER_POINT : KVR_FILTER_LINEAR, static_cast<u32>(1 + in.Below(3)),
                                kBlends[in.Below(4)], kBlends[in.Below(4)], in.Bit(), in.Bit());
    Act("e%d = new KVR_TextureMaterial(d%d, \"%s\", ...);", NextIdPeek(), IdOf(db), name);
    Register(m);
}

void Session::NewTexture(Input& in)
{
    if (Full()) return;
    KVR_Database* db = GlobalOrNew(in);
    const char* name = TextureName(in);
    static const u32 kFlags[] = {0, KVR_TEXTURE_ALPHA, KVR_TEXTURE_DEVICE_FORMAT, KVR_TEXTURE_FULL_DETAIL,
                                 KVR_TEXTURE_SCREEN_RELATIVE};
    const u32 flags = kFlags[in.Below(5)];
    KVR_Texture* t = nullptr;
    if (in.Bit()) {
        t = KVR_Texture::FindOrCreate(db, name, flags);
        Act("e%d = KVR_Texture::FindOrCreate(d%d, \"%s\", %u);", NextIdPeek(), IdOf(db), name, flags);
        // A clear bit skips this, so a texture can enter the session without a device texture
        // having been asked for here.
        if (in.Bit()) t->EnsureDeviceTexture(0);
    } else {
        // Sides are powers of two from 1 to 32, since Below(6) is at most 5 and 1 << 5 is 32.
        // Width and height are drawn apart, so the texture need not be square.
        const i32 w = 1 << in.Below(6), h = 1 << in.Below(6);
        t = new KVR_Texture(db, name, w, h, flags, 1);
        // Set before CreateDeviceTexture, which would otherwise run with the level count the
        // constructor left.
        t->m_mip_levels = 1;
        t->CreateDeviceTexture(0);
        Act("e%d = new KVR_Texture(d%d, \"%s\", %d, %d, %u, 1); CreateDeviceTexture(0);", NextIdPeek(), IdOf(db), name,
            w, h, flags);
    }
    Register(t);
}

// The switch builds a channel of the value type its target needs and fills its keys; the code
// after it sets timing and interpolation through the base pointer, alike for every kind. Cases
// that need a node or mesh return before allocating when there is none.
void Session::NewChannel(Input& in)
{
    if (Full()) return;
    const int keys = static_cast<int>(in.Below(5)) + 1;
    const bool timed = in.Bit();
    KVR_AnimationChannel* c = nullptr;
    switch (in.Below(5)) {
    case 0: {  // a node's matrix, as object files bind them
        KVR_Node* node = Pick<KVR_Node>(in);
        if (!node) return;
        // The node's own database is used only if the bit is set and the node has one; otherwise
        // DatabaseForNew supplies it, so the channel can live apart from its target.
        KVR_Database* db = in.Bit() && node->m_database ? node->m_database : DatabaseForNew(in);
        auto* m = new AnimationChannel<Matrix34>(db, node->m_name, keys);
        for (int k = 0; k < keys; ++k) m->SetValue(k, Placement(in, in.Byte() % 16 == 0));
        // The target is given twice, as the owning element and as the address to write. The
        // channel's value type must match the member at that address, here a Matrix34, or
        // evaluation would write past it.
        m->SetTarget(node, &node->m_local);
        c = m;
        break;
    }
    case 1: {  // a mesh's texture offset, which the mesh asserts to lie in 0..1 (a blend of keys
               // may round past the larger)
        KVR_Mesh* mesh = Pick<KVR_Mesh>(in);
        if (!mesh) return;
        auto* v = new AnimationChannel<Vector2>(DatabaseForNew(in), Name(in), keys);
        for (int k = 0; k < keys; ++k) v->SetValue(k, Vector2(in.Range(0, 0.99f), in.Range(0, 0.99f)));
        v->SetTarget(mesh, &mesh->m_texture_offset);
        c = v;
        break;
    }
    case 2: {  // a light's or sprite's colour
        auto* col = new AnimationChannel<KVR_Colour>(DatabaseForNew(in), Name(in), keys);
        for (int k = 0; k < keys; ++k) col->SetValue(k, Colour(in));
        // With the bit clear or no light to pick, a sprite is tried, and without one the session's
        // own m_spare_colour is the target. The channel thus always has a colour to write to.
        if (KVR_Light* light = in.Bit() ? Pick<KVR_Light>(in) : nullptr)
            col->SetTarget(light, &light->m_colour);
        else if (KVR_Sprite* sprite = Pick<KVR_Sprite>(in))
            col->SetTarget(sprite, &sprite->m_colour);
        else
            col->SetTarget(&m_spare_colour, &m_spare_colour);
        c = col;
        break;
    }
    case 3: {  // the sprites' texture offset, as sprite tables make it
        auto* v = new AnimationChannel<Vector2>(DatabaseForNew(in), Name(in), keys);
        for (int k = 0; k < keys; ++k) v->SetValue(k, Vector2(in.Range(0, 0.99f), in.Range(0, 0.99f)));
        // Every channel of this kind writes the same global offset, which serves as both owner and
        // address, so several of them overwrite one another's value.
        v->SetTarget(&g_sprite_texture_offset, &g_sprite_texture_offset);
        c = v;
        break;
    }
    default: {  // a sprite's texture width, evaluated on the sprite
        auto* f = new AnimationChannel<float>(DatabaseForNew(in), Name(in), keys);
        for (int k = 0; k < keys; ++k) f->SetValue(k, in.Range(0.0f, 1.0f));
        // Names a field instead of the address of one sprite's value, so SetTarget is not called
        // and the channel is tied to no particular sprite.
        f->m_target_field = KVR_Sprite::TextureWidthField();
        c = f;
        break;
    }
    }
    c->m_duration = in.Wild(0.0f, 6.0f);
    c->m_interpolation = in.Bit() ? KVR_INTERPOLATE_LINEAR : KVR_INTERPOLATE_STEP;
    c->m_time_offset = in.Range(-1.0f, 3.0f);
    // An untimed channel keeps m_times as the constructor left it.
    if (timed) {
        c->m_times.resize(static_cast<size_t>(keys));
        // Times start at 0 and never decrease: steps of 0.5 and 0.25 give 0, 0.5 and 0.75. Equal
        // times are possible, and since m_duration is drawn separately, keys can lie beyond it.
        f32 t = 0.0f;
        for (int k = 0; k < keys; ++k) {
            c->m_times[static_cast<size_t>(k)] = t;
            t += in.Range(0.0f, 1.0f);
        }
    }
    Act("e%d = new channel(d%d, \"%s\", %d) on e%d", NextIdPeek(), IdOf(c->m_database), c->m_name, keys,
        IdOf(c->m_target_element));
    Register(c);
}

void Session::NewSprite(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    const char* name = Name(in);
    auto* s = new KVR_Sprite(db, name);
    Act("e%d = new KVR_Sprite(d%d, \"%s\");", NextIdPeek(), IdOf(db), name);
    // Registered before Texture is called, because Texture may register a new texture, which would
    // otherwise take the id just traced for the sprite.
    Register(s);
    // Drawn in 3D, a sprite without a texture is the caller's mistake (asserted).
    s->m_texture = Texture(in);
    s->m_texture_origin = Vector2(in.Range(0, 0.5f), in.Range(0, 0.5f));
    s->m_texture_size = Vector2(in.Range(0.05f, 0.5f), in.Range(0.05f, 0.5f));
    s->m_origin = Vector2(in.Range(0, 8), in.Range(0, 8));
    // Keeps the low five bits, so any combination of those flags can occur: a byte of 200 becomes
    // 8.
    s->m_flags = in.Byte() & 31;
    s->SetColour(Colour(in));
    if (in.Bit()) SetSpriteMaterial(s, in);
    if (in.Bit()) s->AddAnimation(PickChannel(in, UsableOnSprite));
}

// Also false when there is no "Global": that test comes first and keeps FindElement from being
// called through a null pointer. Callers use the answer to decide whether an assertion is to be
// expected.
bool Session::HoldsTextureMaterial(const char* name) const
{
    return Global() && Global()->FindElement(name, KVR_LIST_TEXTURE_MATERIALS) != nullptr;
}

// Misuse gets a source name only when the lookup fails, and null otherwise. It is declared before
// SetTextureMaterial and lives to the end of the function, so the call falls within its scope.
void Session::SetSpriteMaterial(KVR_Sprite* s, Input& in)
{
    const char* name = OneOf(in, kTextureMaterialNames);
    // A name "Global" does not hold is the caller's mistake, asserted.
    Misuse misuse(HoldsTextureMaterial(name) ? nullptr : "Source\\KVR_Sprite");
    s->SetTextureMaterial(name);
}

// A texture of any database, or a new one of "Global".
KVR_Texture* Session::Texture(Input& in)
{
    if (KVR_Texture* t = Pick<KVR_Texture>(in, true)) return t;
    // Full() is not asked on this path, so a sprite that took the last place can still be given a
    // texture.
    KVR_Database* db = Global() ? Global() : DatabaseForNew(in);
    KVR_Texture* t = KVR_Texture::FindOrCreate(db, kTextureNames[in.Below(2)], 0);
    Register(t);
    return t;
}

// Particles are drawn as billboards: a flat look for an emitter is the caller's mistake.
KVR_SpriteNodeData* Session::BillboardLook(Input& in)
{
    std::vector<KVR_SpriteNodeData*> all;
    for (KVR_SpriteNodeData* d : All<KVR_SpriteNodeData>())
        if (d->m_billboard) all.push_back(d);
    // Read even when the list is empty, so the amount of input used does not depend on how many
    // looks exist.
    const size_t pick = in.Byte();
    // The condition groups as (empty or remainder 7), so an empty list never reaches the modulo by
    // its size. With three looks, byte 10 picks index 1, while byte 15 gives null.
    return all.empty() || pick % 8 == 7 ? nullptr : all[pick % all.size()];
}

void Session::NewSpriteNodeData(Input& in)
{
    if (Full()) return;
    KVR_Database* db = GlobalOrNew(in);
    static const char* const kLooks[] = {"lamp", "puff", "spark", "panel", "beacon"};
    const char* name = kLooks[in.Below(5)];
    auto* d = new KVR_SpriteNodeData(db, name);
    Act("e%d = new KVR_SpriteNodeData(d%d, \"%s\");", NextIdPeek(), IdOf(db), name);
    Register(d);
    // May be null, which leaves a look without a sprite.
    d->m_sprite = Pick<KVR_Sprite>(in, true);
    // The looks the tables' emitters name stay billboards.
    const bool flat = (std::strcmp(name, "spark") == 0 || std::strcmp(name, "panel") == 0) && in.Bit();
    // The second argument asks for a billboard. It is false only for "spark" or "panel" with the
    // bit set, and for the other names that bit is not even read.
    d->SetSize(Vector2(in.Range(0.1f, 6), in.Range(0.1f, 6)), !flat);
    d->SetColour(Colour(in));
    // PickChannel can find nothing, so AddAnimation is reached only with a channel in hand.
    if (KVR_AnimationChannel* c = in.Bit() ? PickChannel(in, UsableOnDefinition) : nullptr) d->AddAnimation(c);
}

void Session::LoadSpriteTable(Input& in)
{
    if (Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    // The division gives the number of tables, so which is a valid index, and it also forms the
    // file name: 2 gives "table2.spr".
    const size_t which = in.Below(sizeof kvr_sequence::kTables / sizeof kvr_sequence::kTables[0]);
    const std::string file = "table" + std::to_string(which) + ".spr";
    Act("KVR_SpriteTableParser().Load(d%d, \"%s\");", IdOf(db), file.c_str());
    // A table naming a texture material "Global" does not hold (deleted, or "Global" gone)
    // meets the sprite's assertion for an unknown name.
    const bool held =
        HoldsTextureMaterial("default") && HoldsTextureMaterial("additive") && HoldsTextureMaterial("translucent");
    // held asks for all three names without looking at which of them the chosen table uses, so a
    // source is named even when that table needs only materials that are present.
    Misuse misuse(held ? nullptr : "Source\\KVR_Sprite");
    KVR_SpriteTableParser parser;
    parser.Load(db, file.c_str());
}

// A live sprite made without a texture and not given one since.
bool Session::AnyNeverTextured() const
{
    // The reference is tested first, so m_texture is read only on a sprite that still exists. An
    // empty list gives false.
    return std::any_of(m_textureless.begin(), m_textureless.end(),
                       [](const KVR_Ref<KVR_Sprite>& t) { return t && !t->m_texture; });
}

void Session::NewTextureAnimation(Input& in)
{
    KVR_Mesh* mesh = Pick<KVR_Mesh>(in);
    KVR_Database* global = Global();
    // As the reader, only a channel of texture offsets: another would write past the offset.
    auto* shared = global
        ? dynamic_cast<AnimationChannel<Vector2>*>(global->FindElement("scroll", KVR_LIST_ANIMATION_CHANNELS))
        : nullptr;
    // shared is null without "Global", without a "scroll" channel, or when "scroll" holds another
    // value type, so one test covers all three. The mesh needs a database because the clone is
    // made in it.
    if (!mesh || !shared || !mesh->m_database || Full()) return;
    // As the object-file reader binds them.
    KVR_AnimationChannel* copy = shared->Clone(mesh->m_database);
    copy->m_time_offset = in.Range(0, 2);
    // The target is set on the clone, not on the shared channel, so each mesh scrolls by its own
    // copy with its own time offset.
    copy->SetTarget(mesh, &mesh->m_texture_offset);
    // Records the offset given to the copy, so this must follow the assignment above for the
    // binding and the channel to agree.
    g_texture_animation_bindings.emplace_back(mesh, "scroll", copy->m_time_offset);
    Act("texture animation of e%d", IdOf(mesh));
    Register(copy);
}

void Session::NewInstance(Input& in)
{
    if (m_instances.size() >= kMostInstances) return;
    // A negative clock is raised to 0, so an instance is never constructed with a negative time.
    const f32 now = Now() >= 0.0f ? Now() : 0.0f;
    auto instance = std::make_unique<KVR_Instance>(now);
    // Taken before the move. Moving the unique_ptr hands over ownership but leaves the object
    // where it is, so the pointer stays valid while m_instances holds it.
    KVR_Instance* i = instance.get();
    m_instances.push_back(std::move(instance));
    // One byte value in four loads by name through the instance; the rest assign databases the
    // session already has.
    if (in.Byte() % 4 == 0) {
        i->LoadModel(in.Bit() ? "model" : "glyphs");
        Act("instance %zu: LoadModel", m_instances.size() - 1);
    } else {
        KVR_Database* model = PickDatabase(in);
        i->SetModel(model);
        // The model drawn can differ from the model set above, and either can be null.
        i->SetDrawModel(in.Bit() ? model : PickDatabase(in));
        if (model && in.Bit()) model->CalculateBounds();
        Act("instance %zu: model d%d, draw model d%d", m_instances.size() - 1, IdOf(model), IdOf(i->m_draw_model));
    }
    i->SetMatrix(Placement(in));
    i->m_play_flags = in.Byte() & 7;
    i->m_phase = in.Range(0, 2);
    if (in.Bit()) i->SetScale(in.Range(0.2f, 3.0f));
    // Starts only when the clock is neither negative nor earlier than the creation time. With
    // Now() at -1 the bit is still read, but nothing starts.
    if (in.Bit() && Now() >= i->m_creation_time && Now() >= 0.0f) i->StartAnimation();
    // Last, so that the bounds are worked out with the matrix and scale already in place.
    i->UpdateBounds();
}

void Session::NewFont3D(Input& in)
{
    if (m_fonts.size() >= kMostFonts) return;
    (void)in;
    m_fonts.push_back(std::make_unique<KVR_Font3D>("glyphs", nullptr));
    Act("font %zu = new KVR_Font3D(\"glyphs\", nullptr);", m_fonts.size() - 1);
}

KVR_Font3D* Session::PickFont(Input& in)
{
    // The byte is read before the test for an empty list, so input use stays the same with or
    // without fonts. The result is a borrowed pointer: m_fonts keeps ownership.
    const size_t pick = in.Byte();
    return m_fonts.empty() ? nullptr : m_fonts[pick % m_fonts.size()].get();
}

void Session::NewTextSequence(Input& in)
{
    KVR_Font3D* font = PickFont(in);
    // Without a font there is nothing to build the sequence from, so the operation ends before
    // drawing a database.
    if (!font || Full()) return;
    KVR_Database* db = DatabaseForNew(in);
    const std::string file = "seq" + std::to_string(in.Below(4)) + ".txt";
    auto* t = new KVR_TextSequence(db, font, file.c_str());
    Act("e%d = new KVR_TextSequence(d%d, font, \"%s\");", NextIdPeek(), IdOf(db), file.c_str());
    m_sequences.push_back({KVR_Ref<KVR_TextSequence>(t), 0});
    Register(t);
    // The emptiness test stands before Below, which would otherwise be asked for an index into
    // nothing.
    if (in.Bit() && !m_instances.empty()) m_instances[in.Below(m_instances.size())]->AttachTextSequence(t);
}

void Session::NewBitmapFont(Input& in)
{
    if (m_bitmap_fonts.size() >= 2) return;
    (void)in;
    // Its table's sprite takes "default", as every sprite of a table without "@tmaterial".
    Misuse misuse(HoldsTextureMaterial("default") ? nullptr : "Source\\KVR_Sprite");
    m_bitmap_fonts.push_back(std::make_unique<KVR_Font>("font.spr", nullptr));
    Act("bitmap font %zu = new KVR_Font(\"font.spr\", nullptr);", m_bitmap_fonts.size() - 1);
}

// A keeper watching any element and owning a new node of the same database or another.
void Session::NewKeeper(Input& in)
{
    if (m_keepers.size() >= 4 || Full()) return;
    KVR_DatabaseElement* watched = Pick<KVR_DatabaseElement>(in);
    if (!watched) return;
    KVR_Database* db = in.Bit() && watched->m_database ? watched->m_database : DatabaseForNew(in);
    auto* owned = new KVR_Node(db, nullptr, Name(in), false);
    Register(owned);
    // Traced after Register, unlike most makers here, so the new node's id comes from IdOf and not
    // from NextIdPeek.
    Act("keeper watching e%d owns e%d (d%d)", IdOf(watched), IdOf(owned), IdOf(db));
    m_keepers.push_back(std::make_unique<Keeper>(watched, owned));
    Touch(watched);
    Touch(owned);
}

}  // namespace kvr_sequence
