// A sprite whose texture, texture material or animation channel is deleted on its own, or
// with their database, lets go of it and draws on as a sprite without it.
#include "SpritesSupport.h"
#include "support/EngineSupport.h"
#include "support/RecordingDevice.h"

using namespace sprites_test;

namespace {

// Checks that a sprite holds no pointer to something that has been deleted. A sprite is given a
// texture, a texture material and animation channels and is drawn once to show that it works. Then
// one of these, or the database that owns them, is deleted, and the sprite's fields are read
// before it is drawn again. The second test does the same one step up, deleting the sprite under
// its instances. The recording device counts the calls, so a draw that should do nothing shows up
// as a count of zero.
class DeletedElementTest : public kvr_test::RecordingEngineTest<kvr_test::RecordingDevice> {
protected:
    DeletedElementTest() : RecordingEngineTest(SpritesOptions()) {}

    void SetUp() override
    {
        // The base set-up comes first, because the camera and the texture file below are made for
        // the engine and folder it prepares.
        RecordingEngineTest::SetUp();
        MakeCamera();
        g_global_animation_time = 0.0f;
        WriteTexture("sheet", 64, 32);
    }
};

}  // namespace

TEST_F(DeletedElementTest, ASpriteLetsGoOfItsDeletedTextureMaterialAndChannels)
{
    enum Gone {
        kTexture,
        kMaterial,
        kChannel,
        kTheirDatabase
    };
    // Static, so the address stays valid for the channels even if an ASSERT leaves the test early
    // and they live on in their databases.
    static Vector2 written;
    for (Gone gone : {kTexture, kMaterial, kChannel, kTheirDatabase}) {
        SCOPED_TRACE(gone);
        KVR_Database* table = new KVR_Database("table");
        auto* sprite = new KVR_Sprite(global, "s");
        // The texture, the material and the channel "drift" belong to table, while the sprite and
        // "kept" belong to global. Deleting table therefore takes three things from the sprite and
        // must leave "kept" in its list.
        sprite->m_texture = KVR_Texture::FindOrCreate(table, "sheet", 0);
        sprite->m_texture_material = new KVR_TextureMaterial(table, "ink");
        auto* drift = new AnimationChannel<Vector2>(table, "drift", 1);
        drift->SetTarget(&written, &written);
        auto* kept = new AnimationChannel<Vector2>(global, "kept", 1);
        kept->SetTarget(&written, &written);
        sprite->AddAnimation(drift);
        sprite->AddAnimation(kept);
        device->Clear();
        // The draws before the deletion prove that the sprite was complete, so a count of zero
        // later can come only from what was deleted.
        sprite->Draw(10, 10, 0.0f);
        sprite->DrawBillboard(*camera, Vector3(0.0f, 0.0f, 10.0f), 1.0f);
        ASSERT_EQ(device->Count("DrawSprite"), 1u);
        ASSERT_EQ(device->Count("DrawPolygon"), 1u);

        if (gone == kTexture) {
            delete sprite->m_texture;
            EXPECT_EQ(sprite->m_texture, nullptr);
        } else if (gone == kMaterial) {
            delete sprite->m_texture_material;
            EXPECT_EQ(sprite->m_texture_material, nullptr);
        } else if (gone == kChannel) {
            delete drift;
            EXPECT_EQ(std::list<KVR_AnimationChannel*>(sprite->m_animations.begin(), sprite->m_animations.end()),
                      (std::list<KVR_AnimationChannel*>{kept}));
        } else {
            delete table;
            // Set to null so that the delete at the end of the pass does nothing instead of
            // freeing the database twice.
            table = nullptr;
            EXPECT_EQ(sprite->m_texture, nullptr);
            EXPECT_EQ(sprite->m_texture_material, nullptr);
            EXPECT_EQ(std::list<KVR_AnimationChannel*>(sprite->m_animations.begin(), sprite->m_animations.end()),
                      (std::list<KVR_AnimationChannel*>{kept}));
        }
        device->Clear();
        Messages().Clear();
        sprite->Draw(10, 10, 0.0f);
        sprite->DrawBillboard(*camera, Vector3(0.0f, 0.0f, 10.0f), 1.0f);
        sprite->DrawBeam(Vector3(-1.0f, 0.0f, 10.0f), Vector3(1.0f, 0.0f, 10.0f), 1.0f, 1.0f);
        // Without a texture nothing is drawn, and that is no fault; without a material
        // everything draws with the device's current one.
        const bool textured = gone == kMaterial || gone == kChannel;
        EXPECT_EQ(device->Count("DrawSprite"), textured ? 1u : 0u);
        // The billboard and the beam are one polygon apiece, hence 2.
        EXPECT_EQ(device->Count("DrawPolygon"), textured ? 2u : 0u);
        // A sprite that lost its texture stays quiet here, unlike one that never had a texture,
        // which reports an error when drawn as a billboard.
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
        // The next pass makes objects of the same names, so this one removes its own, the sprite
        // before the channel and database it may still refer to.
        delete sprite;
        delete kept;
        delete table;
        Messages().Clear();
    }
}

TEST_F(DeletedElementTest, SpriteInstancesAndTheirCopiesLetGoOfADeletedSprite)
{
    auto* sprite = new KVR_Sprite(global, "s");
    sprite->m_texture = KVR_Texture::FindOrCreate(global, "sheet", 0);
    KVR_SpriteInstance instance(sprite);
    // An instance can come to point at a sprite by construction, copy or assignment, and deleting
    // the sprite must reach the pointer in all three.
    KVR_SpriteInstance copy(instance);
    KVR_SpriteInstance assigned;
    assigned = instance;
    instance.Draw(10, 10, 0.0f);
    ASSERT_EQ(device->Count("DrawSprite"), 1u);
    delete sprite;
    for (KVR_SpriteInstance* i : {&instance, &copy, &assigned}) EXPECT_EQ(i->m_sprite, nullptr);
    device->Clear();
    instance.Draw(10, 10, 0.0f);
    copy.DrawBillboard(*camera, Vector3(0.0f, 0.0f, 10.0f), 1.0f);
    EXPECT_EQ(device->Count("DrawSprite"), 0u);
    EXPECT_EQ(device->Count("DrawPolygon"), 0u);
    // Drawing an instance without a sprite reports an error, which is not what this test checks,
    // so the messages are dropped.
    Messages().Clear();
}
