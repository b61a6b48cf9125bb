// Sprite nodes binding to their definitions; particle emitters cloned from definitions.
#include <functional>

#include "RecordsSupport.h"

using namespace records_test;

namespace {

using SpriteNodeTest = EngineTest;

TEST_F(SpriteNodeTest, NodesBindToTheDefinitionNamedByTheirNamePrefix)
{
    KVR_SpriteNodeData* oldGlow = new KVR_SpriteNodeData(global, "glow");
    // The two names differ in case alone. Lookup ignores case, so both would match "glow", and the
    // cases below expect this later one.
    KVR_SpriteNodeData* glow = new KVR_SpriteNodeData(global, "GLOW");  // newer: found first
    KVR_SpriteNodeData* flare = new KVR_SpriteNodeData(global, "flare");
    new KVR_SpriteNodeData(db, "local");  // only "Global" definitions bind
    EXPECT_EQ(glow->GetType(), KVR_ELEMENT_SPRITE_NODE_DEFINITION);
    EXPECT_EQ(global->FindElement("flare", KVR_LIST_SPRITE_NODE_DEFINITIONS), flare);
    (void)oldGlow;

    // Leading underscores are skipped and the name then runs to the next underscore: "__glow_3"
    // and "Glow_2_b" both look for "glow". The part must match as a whole, so "glo_1" does not
    // find "glow". The warning quotes this part, not the full node name.
    struct Case {
        const char* node;
        KVR_SpriteNodeData* expected;
        const char* warned;  // the name part in the warning, or NULL for none
    };
    const Case cases[] = {
        {"glow", glow, nullptr},     {"glow_1", glow, nullptr},   {"Glow_2_b", glow, nullptr},
        {"__glow_3", glow, nullptr}, {"flare", flare, nullptr},   {"flare_", flare, nullptr},
        {"glo_1", nullptr, "glo"},   {"local", nullptr, "local"}, {"spark_3", nullptr, "spark"},
        {"___", nullptr, ""},        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        Messages().Clear();
        KVR_SpriteNode* n = new KVR_SpriteNode(db, nullptr, c.node);
        EXPECT_EQ(n->GetType(), KVR_ELEMENT_SPRITE_NODE);
        KVR_BinaryFileStream s;
        // A marker byte: if Read took anything from the stream, the ReadU8 that follows could not
        // return 0x42.
        const std::vector<u8> next{0x42};
        OpenBytes(s, next);
        EXPECT_EQ(n->Read(s), 0);     // an unresolved node is kept
        EXPECT_EQ(s.ReadU8(), 0x42);  // nothing of the file was read
        s.Close();
        EXPECT_EQ(n->m_definition, c.expected);
        if (c.warned) {
            ASSERT_EQ(Messages().warnings.size(), 1u);
            EXPECT_EQ(Messages().warnings[0], std::string("Unresolved sprite node '") + c.warned + "'.");
        } else {
            EXPECT_TRUE(Messages().warnings.empty());
        }
    }
}

TEST_F(SpriteNodeTest, DefinitionSizeGivesTheBoundsOfItsNodes)
{
    KVR_SpriteNodeData* d = new KVR_SpriteNodeData(global, "lamp");
    // A new definition starts as a billboard 5 wide and has no corner array until SetSize is
    // called for a fixed rectangle.
    EXPECT_EQ(d->m_width, 5.0f);
    EXPECT_TRUE(d->m_billboard);
    EXPECT_EQ(d->m_corners, nullptr);
    KVR_SpriteNode* n = new KVR_SpriteNode(db, nullptr, "lamp_0");
    Matrix34 world = g_matrix34_identity;
    world.SetTranslation(10.0f, 20.0f, 30.0f);

    std::vector<Vector3> points;
    n->CollectVertices(points, world);
    EXPECT_TRUE(points.empty());  // no definition: no bounds

    // The definition is attached by hand; Read, which would look it up by the prefix "lamp", is
    // not needed here.
    n->m_definition = d;
    d->SetSize(Vector2(2.0f, 1.0f), true);
    n->CollectVertices(points, world);
    // A billboard's bounds extend by the full size to either side of the position, in x and y: 10
    // - 2 to 10 + 2 and 20 - 1 to 20 + 1.
    const std::vector<Vector3> billboard{{8, 19, 30}, {12, 19, 30}, {12, 21, 30}, {8, 21, 30}};
    EXPECT_EQ(points, billboard);

    d->SetSize(Vector2(2.0f, 1.0f), false);
    ASSERT_NE(d->m_corners, nullptr);
    // A fixed rectangle is centred on the node and extends by half its size, so 2 by 1 gives
    // corners at 1 and 0.5 from the centre. Its bounds are thus half as wide and high as those of
    // a billboard of equal size.
    EXPECT_EQ(d->m_corners[0], Vector3(1.0f, -0.5f, 0.0f));
    EXPECT_EQ(d->m_corners[2], Vector3(-1.0f, 0.5f, 0.0f));
    points.clear();
    n->CollectVertices(points, world);
    const std::vector<Vector3> rectangle{{11, 19.5f, 30}, {11, 20.5f, 30}, {9, 20.5f, 30}, {9, 19.5f, 30}};
    EXPECT_EQ(points, rectangle);

    // Back to a billboard: the corners stay, the billboard bounds apply.
    d->SetSize(Vector2(4.0f, 4.0f), true);
    // Corners computed again for 4 by 4 would start at (2, -2, 0). The bounds do use the new size:
    // 10 - 4 and 20 - 4.
    EXPECT_EQ(d->m_corners[0], Vector3(1.0f, -0.5f, 0.0f));
    points.clear();
    n->CollectVertices(points, world);
    EXPECT_EQ(points[0], Vector3(6, 16, 30));
}

// ---------------------------------------------------------------------------------------

using EmitterTest = EngineTest;

TEST_F(EmitterTest, EmittersAreClonedFromGlobalDefinitions)
{
    KVR_SpriteNodeData* look = new KVR_SpriteNodeData(global, "puff");
    // The define function makes a definition of one kind under the given name, and check compares
    // the fields peculiar to that kind, receiving the definition first and the clone second. They
    // are std::function because the makers capture local variables.
    struct Case {
        const char* kind;
        std::function<KVR_ParticleEmitter*(const char*)> define;
        std::function<void(const KVR_ParticleEmitter*, const KVR_ParticleEmitter*)> check;
    };
    const Case cases[] = {
        {"spray",
         [&](const char* n) {
             return new KVR_ParticleEmitter_Spray(global, nullptr, n, look, 0.25f, 1.5f, 0.1f, 10.0f, 2.0f, 3);
         },
         [](const KVR_ParticleEmitter* a, const KVR_ParticleEmitter* b) {
             auto* x = dynamic_cast<const KVR_ParticleEmitter_Spray*>(a);
             auto* y = dynamic_cast<const KVR_ParticleEmitter_Spray*>(b);
             // A fatal failure leaves this lambda and not the test, which is enough to keep the
             // pointers from being used.
             ASSERT_TRUE(x && y);
             EXPECT_EQ(y->m_firing_period, 0.1f);
             // The countdown starts at a full firing period, not at zero.
             EXPECT_EQ(y->m_countdown, 0.1f);
             EXPECT_EQ(y->m_emissions_per_firing, 3);
             EXPECT_EQ(y->m_lifespan, 2.0f);
         }},
        {"cloud",
         [&](const char* n) {
             // The order of arguments differs from the spray: velocity (10) comes before expansion
             // rate (1.5) here. The common checks in the loop expect the same values for all three
             // kinds, so a swap would show.
             return new KVR_ParticleEmitter_Cloud(global, nullptr, n, look, 0.25f, 10.0f, 1.5f, 2.0f, 20, 7.0f, 0);
         },
         [](const KVR_ParticleEmitter*, const KVR_ParticleEmitter* b) {
             auto* y = dynamic_cast<const KVR_ParticleEmitter_Cloud*>(b);
             ASSERT_TRUE(y);
             EXPECT_EQ(y->m_particle_count, 20);
             EXPECT_EQ(y->m_cloud_radius, 7.0f);
             EXPECT_EQ(y->m_lifespan, 2.0f);
         }},
        {"beam",
         [&](const char* n) {
             return new KVR_ParticleEmitter_Beam(global, nullptr, n, look, 0.25f, 1.5f, 0.5f, 10.0f);
         },
         [](const KVR_ParticleEmitter*, const KVR_ParticleEmitter* b) {
             auto* y = dynamic_cast<const KVR_ParticleEmitter_Beam*>(b);
             ASSERT_TRUE(y);
             EXPECT_EQ(y->m_firing_period, 0.5f);
             EXPECT_EQ(y->m_countdown, 0.5f);
             // The beam's constructor is given neither a lifespan nor a target, so these are its
             // starting values.
             EXPECT_EQ(y->m_lifespan, 0.0f);
             EXPECT_EQ(y->m_target, nullptr);
         }},
    };
    KVR_Node* parent = new KVR_Node(db, nullptr, "mount", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        KVR_ParticleEmitter* def = c.define(c.kind);
        // The colour is changed after construction, so finding it in the clone shows that the
        // definition's present state is copied, not just its constructor arguments.
        def->m_colour = KVR_Colour::Red;
        EXPECT_EQ(def->GetType(), KVR_ELEMENT_EMITTER_DEFINITION);

        KVR_ParticleEmitter* e = engine->CreateParticleEmitter(db, parent, "jet", c.kind);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetType(), KVR_ELEMENT_PARTICLE_EMITTER);
        EXPECT_EQ(e->m_definition, def);
        EXPECT_EQ(e->m_database, db);
        EXPECT_EQ(e->m_parent, parent);
        // The emitters of earlier rounds are still children of the same parent, so this also shows
        // that a new child goes to the front of the list.
        EXPECT_EQ(parent->m_first_child, e);
        EXPECT_STREQ(e->m_name, "jet");
        EXPECT_NE(e->m_flags & KVR_NODE_CACHE_ENABLED, 0u);
        EXPECT_EQ(e->m_sprite_node_data, look);
        EXPECT_EQ(e->m_spread_angle, 0.25f);
        EXPECT_EQ(e->m_expansion_rate, 1.5f);
        EXPECT_EQ(e->m_velocity, 10.0f);
        EXPECT_EQ(e->m_colour, KVR_Colour::Red);
        EXPECT_TRUE(e->m_active);
        c.check(def, e);

        // The record's type data names the definition; a definition writes none.
        Bytes named;
        named.Str(c.kind);
        EXPECT_EQ(Written([&](KVR_Stream& s) { e->Write(s); }), named.b);
        EXPECT_EQ(Written([&](KVR_Stream& s) { def->Write(s); }), Bytes().Str(nullptr).b);
    }
    EXPECT_TRUE(Messages().warnings.empty());
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(EmitterTest, OnlyGlobalDefinitionsCanBeCloned)
{
    KVR_ParticleEmitter* def = new KVR_ParticleEmitter_Spray(global, nullptr, "smoke", nullptr, 0, 0, 1, 1, 1, 1);
    new KVR_ParticleEmitter_Spray(db, nullptr, "local", nullptr, 0, 0, 1, 1, 1, 1);
    // An element of the right database but of the wrong kind, which the search by name must pass
    // over.
    new KVR_Node(global, nullptr, "plain", true);
    // An emitter made from a definition is no definition itself.
    ASSERT_NE(engine->CreateParticleEmitter(global, nullptr, "copy", "smoke"), nullptr);

    struct Case {
        const char* name;
        bool found;
    };
    // Lookup ignores case, and a null name is handled like an unknown one: it yields no emitter
    // and a warning with nothing between the quotes.
    const Case cases[] = {{"SMOKE", true}, {"local", false}, {"plain", false},
                          {"copy", false}, {"", false},      {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        Messages().Clear();
        KVR_ParticleEmitter* e = engine->CreateParticleEmitter(db, nullptr, "e", c.name);
        if (c.found) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->m_definition, def);
            EXPECT_TRUE(Messages().warnings.empty());
        } else {
            EXPECT_EQ(e, nullptr);
            ASSERT_EQ(Messages().warnings.size(), 1u);
            EXPECT_EQ(Messages().warnings[0],
                      std::string("Could not find particle emitter definition '") + (c.name ? c.name : "") + "'");
        }
    }
}

TEST_F(EmitterTest, CloudBoundsAreTheCornersOfItsRadius)
{
    auto* cloud = new KVR_ParticleEmitter_Cloud(global, nullptr, "fog", nullptr, 0, 1, 0, 1, 5, 3.0f, 0);
    auto* spray = new KVR_ParticleEmitter_Spray(global, nullptr, "jet", nullptr, 0, 0, 1, 1, 1, 1);
    Matrix34 world = g_matrix34_identity;
    world.SetTranslation(1.0f, 0.0f, 0.0f);
    std::vector<Vector3> points;
    // The spray goes first, while the vector is still empty, so that its lack of bounds can be
    // told apart from the cloud's points.
    spray->CollectVertices(points, world);
    EXPECT_TRUE(points.empty());
    cloud->CollectVertices(points, world);
    // Two opposite corners describe the box: radius 3 around x = 1 gives -2 to 4, and -3 to 3 in y
    // and z.
    EXPECT_EQ(points, (std::vector<Vector3>{{-2, -3, -3}, {4, 3, 3}}));
}

}  // namespace
