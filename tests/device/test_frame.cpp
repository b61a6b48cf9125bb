// The frame's beginning and end on a device, the render-state reset and the texture
// materials applied against the device's state cache, and what a device holds as
// current once textures and materials go away.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DrawSupport.h"

using device_test::DeviceTest;
using device_test::Messages;
using device_test::RecordingDevice;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The calls as the recording device writes them, in the order they must arrive. The numbers of
// SetBlendMode are source, destination and whether blending is on.
const std::vector<std::string> kResetStates = {
    "SetFillMode 3",  "SetBlendMode 2 1 0",   "SetTextureFilter 2",
    "SetMipFilter 1", "SetColourKeyEnable 0", "SetSpecularEnable 0",
};

// A material whose every state differs from the reset ones.
KVR_TextureMaterial* MakeMaterial(KVR_Database* db, const char* name, u32 fill = KVR_FILL_WIREFRAME)
{
    // The transparency of 0.25 gives the opacity of 0.75 that the tests expect. Apply sends these
    // values as fill mode 2, blend mode 5 6 1, texture filter 1 and mip filter 3.
    return new KVR_TextureMaterial(db, name, fill, 0.25f, KVR_FILTER_POINT, KVR_MIPFILTER_LINEAR, KVR_BLEND_SRCALPHA,
                                   KVR_BLEND_INVSRCALPHA, 1, 0);
}

}  // namespace

TEST_F(DeviceTest, FinishFrameDrawsParticlesResetsStatesAndFlushesWithDepthWritesOff)
{
    // The particles are only handed to the device, which records them.
    int first = 0, second = 0;
    // The addresses of two ints stand for particles. They are compared but must never be
    // dereferenced, so this works only with a device that records its draws.
    KVR_Particle* p1 = reinterpret_cast<KVR_Particle*>(&first);
    KVR_Particle* p2 = reinterpret_cast<KVR_Particle*>(&second);
    // TearDown empties this list before it deletes the engine, so that the engine's destructor
    // never meets these pointers.
    engine->m_particles = {p1, p2};
    // A count above zero shows that FinishFrame adds to the frame's polygons instead of starting
    // again.
    device->AddPolygons(5);
    device->FinishFrame(true);

    std::vector<std::string> expected = {"DrawParticle", "DrawParticle", "ResetRenderStates"};
    expected.insert(expected.end(), kResetStates.begin(), kResetStates.end());
    expected.push_back("SetZWriteEnable 0");
    expected.push_back("SetSpecularEnable 0");
    const std::vector<std::string> texts = device->Texts();
    // Strictly greater, because at least the call that turns depth writes back on must follow this
    // prefix. What the flush itself sends in between is left open.
    ASSERT_GT(texts.size(), expected.size());
    EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.begin() + static_cast<long>(expected.size())),
                ElementsAreArray(expected));
    // The flush lies between the two depth-write switches, and the frame ends with them on.
    EXPECT_EQ(texts.back(), "SetZWriteEnable 1");
    EXPECT_EQ(device->Count("SetZWriteEnable"), 2u);
    EXPECT_EQ(device->Count("ResetRenderStates"), 1u);
    EXPECT_EQ(device->Calls("DrawParticle")[0]->object, p1);
    EXPECT_EQ(device->Calls("DrawParticle")[1]->object, p2);
    // The polygons drawn by the depth sort are added to the 5 already counted.
    EXPECT_EQ(device->GetPolygonCount(), 5u + device->m_zsort->m_drawn_count);
    EXPECT_TRUE(engine->m_active_lights.empty());
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(DeviceTest, ParticlesOfTheFrameAreDrawnOnTheCurrentHeadsDevice)
{
    RecordingDevice* second = AddDevice(1);
    int particle = 0;
    engine->m_particles = {reinterpret_cast<KVR_Particle*>(&particle)};
    engine->m_current_head = 1;
    device->FinishFrame(false);
    // FinishFrame runs on head 0's device, yet the particles go to the device of m_current_head.
    EXPECT_EQ(device->Count("DrawParticle"), 0u);
    EXPECT_EQ(second->Count("DrawParticle"), 1u);
}

TEST_F(DeviceTest, SceneCountsItsPolygonsFromZeroAndEndSceneAddsThemToTheEngine)
{
    RecordingDevice* second = AddDevice(1);
    KVR_Camera* camera = MakeCamera(640.0f, 480.0f);
    KVR_TextureMaterial* material = MakeMaterial(engine->m_global_database, "glass");
    // Makes the material current, so that the null m_texture_material after BeginScene proves a
    // reset.
    material->Apply();
    device->AddPolygons(99);  // left over from the previous frame
    // MakeCamera had already set the engine's camera; with it cleared, the check below can pass
    // only if BeginScene sets it.
    engine->m_camera = nullptr;
    engine->m_polygon_count = 10;
    device->Clear();

    device->BeginScene(camera);
    EXPECT_EQ(device->GetPolygonCount(), 0u);
    EXPECT_EQ(engine->m_camera, camera);
    EXPECT_EQ(device->m_texture_material, nullptr);
    std::vector<std::string> expected = {"BeginScene", "ResetRenderStates"};
    expected.insert(expected.end(), kResetStates.begin(), kResetStates.end());
    EXPECT_THAT(device->Texts(), ElementsAreArray(expected));

    // The scenes of two heads overlap here, which shows that each device keeps its own count.
    second->BeginScene(camera);
    device->AddPolygons(3);
    device->AddPolygons(4);
    second->AddPolygons(20);
    EXPECT_EQ(device->EndScene(), 7);
    // EndScene adds to the engine's total: 10 + 3 + 4 = 17, then 17 + 20 = 37 after the second
    // head.
    EXPECT_EQ(engine->m_polygon_count, 17);
    EXPECT_EQ(second->EndScene(), 20);
    EXPECT_EQ(engine->m_polygon_count, 37);

    // A null camera is accepted and replaces the engine's current one. The count of 7 from the
    // earlier scene is not added twice.
    device->BeginScene(nullptr);
    EXPECT_EQ(engine->m_camera, nullptr);
    EXPECT_EQ(device->EndScene(), 0);
    EXPECT_EQ(engine->m_polygon_count, 37);
}

TEST_F(DeviceTest, ResetRenderStatesSendsTheDefaultsAndForgetsTheCurrentMaterial)
{
    KVR_TextureMaterial* material = MakeMaterial(engine->m_global_database, "glass");
    material->Apply();
    device->m_texture = new KVR_Texture(nullptr, "current", 8, 8, 0, 1);
    // Set against its default, so that the 0 expected after the reset is a real change.
    device->m_alpha_blend_enabled = 1;
    device->Clear();

    device->ResetRenderStates();
    std::vector<std::string> expected = {"ResetRenderStates"};
    expected.insert(expected.end(), kResetStates.begin(), kResetStates.end());
    EXPECT_THAT(device->Texts(), ElementsAreArray(expected));
    EXPECT_EQ(device->m_texture, nullptr);
    EXPECT_EQ(device->m_texture_material, nullptr);
    // The reset opacity is 0, not 1; applying a material sets it anew, here to 0.75.
    EXPECT_EQ(device->m_opacity, 0.0f);
    EXPECT_EQ(device->m_src_blend, 2);
    EXPECT_EQ(device->m_dst_blend, 1);
    EXPECT_EQ(device->m_texture_filter, 2);
    EXPECT_EQ(device->m_mip_filter, 1);
    EXPECT_EQ(device->m_fill_mode, 3);
    EXPECT_EQ(device->m_alpha_blend_enabled, 0);
    EXPECT_EQ(device->m_specular_enabled, 0);
    EXPECT_EQ(device->m_colour_key_enabled, 0);

    // The material that was current is sent in full again.
    device->Clear();
    // Apply skips the current material. Had the reset not forgotten it, nothing would be sent and
    // the device would go on drawing with the default states.
    material->Apply();
    EXPECT_THAT(device->Texts(),
                ElementsAre("SetFillMode 2", "SetBlendMode 5 6 1", "SetTextureFilter 1", "SetMipFilter 3"));
    EXPECT_FLOAT_EQ(device->m_opacity, 0.75f);
}

TEST_F(DeviceTest, ApplySendsAMaterialOnlyWhenItIsNotCurrent)
{
    KVR_TextureMaterial* a = MakeMaterial(engine->m_global_database, "a");
    KVR_TextureMaterial* b = new KVR_TextureMaterial(engine->m_global_database, "b");
    // The four states of a and b differ from each other throughout, so each switch has to send all
    // of them.
    const std::vector<std::string> a_states = {"SetFillMode 2", "SetBlendMode 5 6 1", "SetTextureFilter 1",
                                               "SetMipFilter 3"};
    const std::vector<std::string> b_states = {"SetFillMode 3", "SetBlendMode 2 1 1", "SetTextureFilter 2",
                                               "SetMipFilter 1"};

    a->Apply();
    EXPECT_THAT(device->Texts(), ElementsAreArray(a_states));
    EXPECT_EQ(device->m_texture_material, a);
    device->Clear();
    // The material is already current, so the second call sends nothing at all.
    a->Apply();
    EXPECT_TRUE(device->m_calls.empty());

    b->Apply();
    EXPECT_THAT(device->Texts(), ElementsAreArray(b_states));
    EXPECT_FLOAT_EQ(device->m_opacity, 1.0f);
    device->Clear();
    // Only the latest material is remembered: a was sent before, but b has replaced it since.
    a->Apply();
    EXPECT_THAT(device->Texts(), ElementsAreArray(a_states));
    EXPECT_FLOAT_EQ(device->m_opacity, 0.75f);
}

TEST_F(DeviceTest, ForceApplyMakesTheMaterialCurrentAndSendsNothingWhileTheDeviceSorts)
{
    KVR_TextureMaterial* a = MakeMaterial(engine->m_global_database, "a");
    device->m_depth_sort = true;
    // Cleared so that the 0.75 below can come only from ForceApply, which sets the opacity even
    // when it sends no states.
    device->m_opacity = 0.0f;
    a->ForceApply();
    EXPECT_THAT(device->Texts(), ElementsAre("NeedsDepthSort"));
    EXPECT_EQ(device->m_texture_material, a);
    EXPECT_FLOAT_EQ(device->m_opacity, 0.75f);
    device->Clear();
    // Apply goes by the current material alone, so it sends nothing although the device never
    // received this material's states.
    a->Apply();
    EXPECT_TRUE(device->m_calls.empty());

    // Not sorting: the states go out even though the material is current already.
    device->m_depth_sort = false;
    a->ForceApply();
    EXPECT_THAT(
        device->Texts(),
        ElementsAre("NeedsDepthSort", "SetFillMode 2", "SetBlendMode 5 6 1", "SetTextureFilter 1", "SetMipFilter 3"));
}

TEST_F(DeviceTest, MaterialsWorkOnTheCurrentHeadsDeviceOnly)
{
    RecordingDevice* second = AddDevice(1);
    KVR_TextureMaterial* a = MakeMaterial(engine->m_global_database, "a");
    engine->m_current_head = 1;
    a->Apply();
    a->ForceApply();
    EXPECT_TRUE(device->m_calls.empty());
    EXPECT_EQ(device->m_texture_material, nullptr);
    EXPECT_EQ(second->m_texture_material, a);
    // One from Apply and one from ForceApply, which repeats the states of a material that is
    // already current.
    EXPECT_EQ(second->Count("SetFillMode"), 2u);

    // A head without a device, or a head index out of range: nothing to apply to.
    engine->m_devices[1] = nullptr;
    // The engine owns the devices in its slots, so the slot is emptied before the delete;
    // otherwise TearDown would find a dangling pointer there.
    delete second;
    a->Apply();
    a->ForceApply();
    engine->m_current_head = 7;
    a->Apply();
    a->ForceApply();
    // Neither a missing device nor a bad index may fall back to head 0.
    EXPECT_TRUE(device->m_calls.empty());
}

TEST_F(DeviceTest, TransparencyBecomesOpacity)
{
    struct Case {
        float transparency;
        float opacity;
    };
    for (const Case& c : {Case{0.3f, 0.7f}, Case{1.0f, 0.0f}, Case{0.0f, 1.0f}}) {
        KVR_TextureMaterial m(engine->m_global_database, "m", 3, c.transparency, 2, 1, 2, 1, 0, 0);
        // The opacity is 1 - transparency, compared with a tolerance because 0.3 and 0.7 have no
        // exact float value.
        EXPECT_FLOAT_EQ(m.m_opacity, c.opacity) << c.transparency;
    }
}

// ---------------------------------------------------------------------------------------
// Textures and materials that go away are no device's current ones any more.

TEST_F(DeviceTest, ADeletedTextureIsNoDevicesCurrentTexture)
{
    RecordingDevice* second = AddDevice(1);
    KVR_Texture* texture = new KVR_Texture(engine->m_global_database, "deck", 4, 4, 0, 1);
    KVR_Texture* other = new KVR_Texture(engine->m_global_database, "hull", 4, 4, 0, 1);
    device->SetTexture(texture);
    second->SetTexture(texture);
    // The texture is current on two heads, so its deletion has to clear the pointer on both
    // devices, not just on the current head's.
    delete texture;
    EXPECT_EQ(device->m_texture, nullptr);
    EXPECT_EQ(second->m_texture, nullptr);

    second->SetTexture(other);
    device->SetTexture(other);
    KVR_Database* db = new KVR_Database("level");
    KVR_Texture* inside = new KVR_Texture(db, "crate", 4, 4, 0, 1);
    device->SetTexture(inside);
    // Deleting a database deletes the textures in it, and those leave the devices too. The first
    // device ends with no texture rather than going back to the one it had before, and the second
    // keeps its own, which lives in another database.
    delete db;
    EXPECT_EQ(device->m_texture, nullptr);
    EXPECT_EQ(second->m_texture, other);
}

TEST_F(DeviceTest, ATextureEvictedFromAHeadIsNoLongerCurrentOnThatHead)
{
    RecordingDevice* second = AddDevice(1);
    KVR_Texture* texture = new KVR_Texture(engine->m_global_database, "deck", 4, 4, 0, 1);
    device->SetTexture(texture);
    second->SetTexture(texture);
    // The argument is a head: the texture still exists and stays current on head 1.
    texture->ReleaseDeviceTexture(0);
    EXPECT_EQ(device->m_texture, nullptr);
    EXPECT_EQ(second->m_texture, texture);

    // The devices' own eviction of every texture on their head.
    device->SetTexture(texture);
    // The release above cleared the first device's texture, so it was set again to show that
    // evicting everything on head 1 leaves head 0 alone.
    second->EvictAllTextures(true, true);
    EXPECT_EQ(second->m_texture, nullptr);
    EXPECT_EQ(device->m_texture, texture);
}

TEST_F(DeviceTest, ADeletedMaterialIsNoDevicesCurrentMaterial)
{
    RecordingDevice* second = AddDevice(1);
    KVR_TextureMaterial* a = MakeMaterial(engine->m_global_database, "a");
    a->Apply();
    engine->m_current_head = 1;
    // Applied once per head, so that two devices hold the pointer when the material is deleted.
    a->Apply();
    engine->m_current_head = 0;
    delete a;
    EXPECT_EQ(device->m_texture_material, nullptr);
    EXPECT_EQ(second->m_texture_material, nullptr);

    // A new material, wherever it is made, is applied in full.
    device->Clear();
    KVR_TextureMaterial* b = MakeMaterial(engine->m_global_database, "b");
    b->Apply();
    // The new material may get the address of the deleted one. A stale pointer would then compare
    // as current and Apply would send nothing, which is why the deletion must clear it.
    EXPECT_EQ(device->Count("SetFillMode"), 1u);
    EXPECT_EQ(device->m_texture_material, b);
}
