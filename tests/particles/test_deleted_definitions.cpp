// Sprite nodes, definitions, emitters and particles whose definitions, sprites or looks are
// deleted on their own or with their database: nothing is left behind that a frame reads.
#include "ParticlesSupport.h"

using namespace particles_test;

namespace {

class DeletedDefinitionTest : public ParticlesTest {};

}  // namespace

// Each pass builds a chain of node, definition, sprite and texture, breaks one link by deletion
// and draws again. The node lives in db and the rest of the chain hangs off looks, so the node
// outlives whatever goes.
TEST_F(DeletedDefinitionTest, SpriteNodesLetGoOfADeletedDefinitionAndDefinitionsOfADeletedSprite)
{
    enum Gone {
        kDefinition,
        kSprite,
        kSpritesTexture,
        kDefinitionsDatabase
    };
    for (Gone gone : {kDefinition, kSprite, kSpritesTexture, kDefinitionsDatabase}) {
        SCOPED_TRACE(gone);
        KVR_Database* looks = new KVR_Database("looks");
        KVR_Sprite* sprite = new KVR_Sprite(looks, "spot");
        sprite->m_texture = MakeSprite("sheet")->m_texture;
        auto* definition = new KVR_SpriteNodeData(looks, "glow");
        definition->m_sprite = sprite;
        // A channel with a place of its own to write.
        static Vector2 written;
        auto* channel = new AnimationChannel<Vector2>(looks, "drift", 1);
        channel->SetTarget(&written, &written);
        definition->AddAnimation(channel);
        auto* node = new KVR_SpriteNode(db, nullptr, "glow_1");
        node->m_definition = definition;
        Matrix34 at = g_matrix34_identity;
        at.SetTranslation(0.0f, 0.0f, 20.0f);
        device->Clear();
        node->DrawWithMatrix(at);
        // Proves the chain draws while whole; without it, the zero count after the deletion would
        // also pass for a node that never draws.
        ASSERT_EQ(device->Count("DrawPolygon"), 1u);

        if (gone == kDefinition) {
            delete definition;
            EXPECT_EQ(node->m_definition, nullptr);
        } else if (gone == kSprite) {
            delete sprite;
            EXPECT_EQ(definition->m_sprite, nullptr);
            // The definition is still alive here, so the channel has to take itself out of the
            // list the definition keeps.
            delete channel;
            EXPECT_TRUE(definition->m_animations.empty());
        } else if (gone == kSpritesTexture) {
            delete sprite->m_texture;
            EXPECT_EQ(sprite->m_texture, nullptr);
            // Only the sprite's own pointer is cleared, so the draw below meets a sprite that has
            // no texture.
            EXPECT_EQ(definition->m_sprite, sprite);
        } else {
            delete looks;
            // Makes the delete at the end of the pass do nothing, as the database has already
            // gone.
            looks = nullptr;
            EXPECT_EQ(node->m_definition, nullptr);
        }
        device->Clear();
        Messages().Clear();
        node->DrawWithMatrix(at);
        EXPECT_EQ(device->Count("DrawPolygon"), 0u);
        EXPECT_FALSE(Asserted()) << ::testing::PrintToString(Messages().errors);
        delete node;
        delete looks;
    }
}

TEST_F(DeletedDefinitionTest, EmittersAndParticlesLetGoOfADeletedDefinitionOrLook)
{
    enum Gone {
        kDefinition,
        kLook,
        kDefinitionsDatabase
    };
    for (Gone gone : {kDefinition, kLook, kDefinitionsDatabase}) {
        SCOPED_TRACE(gone);
        KVR_Database* table = new KVR_Database("table");
        auto* look = new KVR_SpriteNodeData(table, "spark");
        // With a countdown of 0.1, each Emit(1.0f) below fires exactly one particle. The lifespan
        // of 2 is longer than the 1.01 the clock reaches, so a particle that vanishes has lost its
        // definition, not run out of time.
        auto* def = new KVR_ParticleEmitter_Spray(table, nullptr, "jet", look, 0.0f, 0.0f, 0.1f, 10.0f, 2.0f, 1);
        KVR_ParticleEmitter* spray = def->Instantiate(db, nullptr, "jet_1");
        ASSERT_EQ(spray->m_definition, def);
        // One particle in the engine's list and one in an instance's.
        spray->Emit(1.0f);
        KVR_Instance instance(0.0f);
        // Emit adds to the current instance's list when one is set, otherwise to the engine's. The
        // pointer is reset straight after, as the instance is a local of this pass.
        engine->m_instance = &instance;
        spray->Emit(1.0f);
        engine->m_instance = nullptr;
        ASSERT_EQ(engine->m_particles.size(), 1u);
        ASSERT_EQ(instance.m_particles.size(), 1u);

        if (gone == kLook) {
            delete look;
            EXPECT_EQ(def->m_sprite_node_data, nullptr);
            EXPECT_EQ(spray->m_sprite_node_data, nullptr);
            // Particles refer to the definition, not to the spray that fired them, so losing the
            // look leaves them alive.
            EXPECT_EQ(engine->m_particles.front()->m_emitter, def);
        } else {
            if (gone == kDefinition)
                delete def;
            else
                delete table;
            table = gone == kDefinition ? table : nullptr;
            EXPECT_EQ(spray->m_definition, nullptr);
            EXPECT_EQ(engine->m_particles.front()->m_emitter, nullptr);
            EXPECT_EQ(instance.m_particles.front()->m_emitter, nullptr);
        }
        // Moved on and drawn: a particle whose definition went goes.
        device->Clear();
        engine->m_active = true;
        engine->ResetClock();
        engine->Tick(1.0f);
        engine->Tick(1.01f);
        engine->DrawParticles(engine->m_particles);
        engine->UpdateParticles(instance.m_particles);
        engine->DrawParticles(instance.m_particles);
        // Without a look, one particle stays in each list and both are still drawn, 2 * 1 = 2
        // calls; without a definition, both lists empty and nothing is drawn.
        const size_t left = gone == kLook ? 1u : 0u;
        EXPECT_EQ(engine->m_particles.size(), left);
        EXPECT_EQ(instance.m_particles.size(), left);
        EXPECT_EQ(device->Count("DrawParticle"), 2 * left);
        KVR_BinaryFileStream none;
        // The output is not checked; the call only has to get through with the definition or look
        // gone.
        spray->Write(none);
        delete spray;
        delete table;
        // The engine outlives the pass, so a survivor is deleted here and the list emptied, or the
        // next pass would not start its count from zero.
        for (KVR_Particle* p : engine->m_particles) delete p;
        engine->m_particles.clear();
    }
}
