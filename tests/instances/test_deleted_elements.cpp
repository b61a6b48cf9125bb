// What instances, meshes, the engine, level-of-detail controls, animation channels and
// databases hold when it is deleted on its own or with its database: each lets go of it,
// and the next frame draws as it does without it.
#include <functional>

#include "InstancesSupport.h"
#include "support/DeletionCases.h"

using namespace instances_test;

namespace {

// Counts the triangles the recording device receives for a frame, so a test can delete something
// the instance or mesh refers to and compare the picture before and after.
class DeletedElementTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before the device is used.
        if (HasFatalFailure()) return;
        UseSoftwareWorkspace();
    }

    // A one-face mesh of the database at depth z in front of the camera, its model's root.
    KVR_Mesh* Face(KVR_Database* in, f32 z = 10.0f)
    {
        // The mesh has to be the root before the bounds are calculated, because they are taken
        // from the tree below the root.
        KVR_Mesh* m = kvr_test::OneFaceMesh(in, z);
        in->m_root = m;
        in->CalculateBounds();
        return m;
    }

    // Counts since the device was last cleared, which is why Frame clears it first.
    size_t Triangles() const { return device->Count("DrawTriangle"); }

    // One frame of the instance; the triangles it drew.
    size_t Frame(KVR_Instance& instance)
    {
        device->Clear();
        device->BeginScene(camera);
        instance.Render(camera);
        // The count is read after the frame is finished, so triangles the device holds back until
        // then would be included.
        device->FinishFrame(false);
        device->EndScene();
        return Triangles();
    }
};

}  // namespace

// Each round builds everything anew, deletes one thing the instance points to, and checks that its
// pointer is null and that a second frame still works.
TEST_F(DeletedElementTest, AnInstanceLetsGoOfItsMaterialModelsAndTextSequence)
{
    enum Gone {
        kMaterial,
        kTextSequence,
        kModel,
        kDrawModel
    };
    for (Gone gone : {kMaterial, kTextSequence, kModel, kDrawModel}) {
        SCOPED_TRACE(gone);
        // Model and draw model are separate databases with one face each, so losing one can be
        // told from losing the other.
        KVR_Database* model = new KVR_Database("ship");
        KVR_Database* variant = new KVR_Database("ship variant");
        Face(model);
        Face(variant);
        KVR_Database* looks = new KVR_Database("looks");
        KVR_Instance instance(0.0f);
        instance.SetModel(model);
        instance.SetDrawModel(variant);
        instance.m_texture_material = new KVR_TextureMaterial(looks, "override");
        Messages().Clear();
        auto* text = new KVR_TextSequence(looks, nullptr, "no such text");
        instance.AttachTextSequence(text);
        ASSERT_EQ(Frame(instance), 1u);

        // The expected number of triangles after the deletion. It stays 1 unless the draw model
        // goes, since the faces come from there.
        size_t drawn = 1;
        if (gone == kMaterial) {
            // The material goes by way of its database here, not by a delete of its own.
            delete looks;
            looks = nullptr;
            EXPECT_EQ(instance.m_texture_material, nullptr);
        } else if (gone == kTextSequence) {
            delete text;
            text = nullptr;
            EXPECT_EQ(instance.m_text_sequence, nullptr);
        } else if (gone == kModel) {
            delete model;
            model = nullptr;
            EXPECT_EQ(instance.m_model, nullptr);
            // Losing the model must not disturb the draw model, so the next frame still has its
            // triangle.
            EXPECT_EQ(instance.m_draw_model, variant);
        } else {
            delete variant;
            variant = nullptr;
            EXPECT_EQ(instance.m_draw_model, nullptr);
            drawn = 0;
        }
        EXPECT_EQ(Frame(instance), drawn);
        // The box values are not checked. The calls matter in the round without a model, where
        // they must manage with a null m_model.
        Vector3 box[2];
        instance.GetBoundingBox(box);
        instance.UpdateBounds();
        // The face count follows the same draw model as the drawing: 1 with the one-face mesh, 0
        // once the variant is gone.
        EXPECT_EQ(instance.CountFaces(0), static_cast<int>(drawn));
        delete text;
        delete looks;
        // Deleting null does nothing, so a model or variant that this round has already deleted is
        // not deleted twice.
        delete model;
        delete variant;
    }
}

// The mesh lets go in two ways: its texture material and texture become null, while a group's
// lighting material is replaced by the engine's default.
TEST_F(DeletedElementTest, AMeshDrawsOnWithoutItsDeletedTextureMaterialTextureOrLightingMaterial)
{
    enum Gone {
        kTextureMaterial,
        kTexture,
        kLightingMaterial,
        kTheirDatabase
    };
    for (Gone gone : {kTextureMaterial, kTexture, kLightingMaterial, kTheirDatabase}) {
        SCOPED_TRACE(gone);
        KVR_Database* looks = new KVR_Database("looks");
        // The mesh lives in the fixture's database and its materials and texture in another, so
        // they can be deleted while the mesh stays.
        KVR_Mesh* mesh = Face(db);
        mesh->m_texture_material = new KVR_TextureMaterial(looks, "paint");
        mesh->m_texture = new KVR_Texture(looks, "skin", 8, 8, 0, 1);
        mesh->m_groups[0].m_material = new KVR_LightingMaterial(looks, "paint");
        KVR_Instance instance(0.0f);
        instance.SetModel(db);
        instance.SetDrawModel(db);
        ASSERT_EQ(Frame(instance), 1u);

        if (gone == kTextureMaterial) {
            // The mesh holds the only pointer the test has to the material, and the deletion
            // itself must set that pointer to null.
            delete mesh->m_texture_material;
            EXPECT_EQ(mesh->m_texture_material, nullptr);
        } else if (gone == kTexture) {
            delete mesh->m_texture;
            EXPECT_EQ(mesh->m_texture, nullptr);
        } else if (gone == kLightingMaterial) {
            delete mesh->m_groups[0].m_material;
            EXPECT_EQ(mesh->m_groups[0].m_material, engine->GetDefaultLightingMaterial());
        } else {
            // One delete takes the two materials and the texture together, so all three references
            // have to be let go at once.
            delete looks;
            looks = nullptr;
            EXPECT_EQ(mesh->m_texture_material, nullptr);
            EXPECT_EQ(mesh->m_texture, nullptr);
            EXPECT_EQ(mesh->m_groups[0].m_material, engine->GetDefaultLightingMaterial());
        }
        EXPECT_EQ(Frame(instance), 1u);
        // Saving names nothing that is gone.
        KVR_BinaryFileStream none;
        // The stream was never opened, so no file comes of this. The call makes the mesh go
        // through its references after one of them has been dropped.
        mesh->Write(none);
        // The fixture's database outlives the round, so the mesh is removed from it and the next
        // round starts without a root.
        delete mesh;
        db->m_root = nullptr;
        delete looks;
    }
}

// Deletes, one after another, things the engine itself refers to, with a frame after each to show
// that drawing does without them.
TEST_F(DeletedElementTest, TheEngineLetsGoOfADeletedLightBuiltInMaterialOrLightingOverride)
{
    KVR_Mesh* mesh = Face(db);
    KVR_Instance instance(0.0f);
    instance.SetModel(db);
    instance.SetDrawModel(db);

    auto* sun = new KVR_Directional_Light(db, nullptr, "sun");
    const KVR_Colour white = KVR_Colour::White;
    Matrix34 away;
    away.RotationY(3.14159265f);
    engine->AddLight(sun, &white, &away);
    // The list holds a record that points to the light, so the whole record has to leave with it,
    // not just the pointer.
    ASSERT_EQ(engine->m_active_lights.size(), 1u);
    delete sun;
    EXPECT_TRUE(engine->m_active_lights.empty());
    EXPECT_EQ(Frame(instance), 1u);

    auto* tint = new KVR_LightingMaterial(db, "tint");
    // The override applies to whatever is drawn. Once it is null, the mesh goes back to the
    // material of its own group.
    engine->m_lighting_material_override = tint;
    delete tint;
    EXPECT_EQ(engine->m_lighting_material_override, nullptr);
    EXPECT_EQ(Frame(instance), 1u);

    delete engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    EXPECT_EQ(engine->GetMaterial(KVR_MATERIAL_DEFAULT), nullptr);
    // The lines and the outline are drawn while the default material slot is empty. What they look
    // like is not checked, only that the calls get through.
    engine->AddDebugLineSegment(Vector3(0, 0, 10), Vector3(1, 1, 10), KVR_Colour::Red);
    engine->DrawDebugLines();
    device->DrawRectangleOutline(10.0f, 10.0f, 20.0f, 20.0f, 0.0f, &KVR_Colour::Red);
    EXPECT_EQ(Frame(instance), 1u);

    // The default lighting material itself, which the mesh's group uses: no default is left
    // to fall back on (nor is the dying material taken for one of its kind).
    ASSERT_EQ(mesh->m_groups[0].m_material, engine->GetDefaultLightingMaterial());
    delete engine->GetDefaultLightingMaterial();
    EXPECT_EQ(engine->GetDefaultLightingMaterial(), nullptr);
    // With another material deleted the group would get the default. Here the default is the one
    // dying, so null is what remains, and the face must still be drawn.
    EXPECT_EQ(mesh->m_groups[0].m_material, nullptr);
    EXPECT_EQ(Frame(instance), 1u);
}

// Takes a tree apart from a level upwards to the root and checks after each step that parent,
// sibling, level and database pointers have closed over the gap.
TEST_F(DeletedElementTest, ANodeDeletedOnItsOwnLeavesItsTreeItsDatabaseAndItsLevelOfDetailControl)
{
    // A control of two levels under the root; the root holds a plain child too.
    auto* root = new RecordingNode(db, nullptr, "root", 0, 1.0f);
    auto* control = new KVR_LODControlNode(db, root, "control");
    auto* small = new RecordingNode(db, control, "lod_small", 2);
    auto* large = new RecordingNode(db, control, "lod_large", 8);
    auto* plain = new RecordingNode(db, root, "plain", 1);
    db->m_root = root;
    control->BuildLevels();
    // Levels are ordered by face count, so the node with 2 faces is level 0 and the one with 8 is
    // level 1.
    control->SetLOD(1);
    ASSERT_EQ(control->m_current_level->m_node, large);

    delete large;
    EXPECT_EQ(control->m_levels.size(), 1u);
    // The current level was the deleted node's, so there is none until SetLOD chooses again.
    EXPECT_EQ(control->m_current_level, nullptr);
    EXPECT_EQ(control->m_first_child, small);
    EXPECT_EQ(small->m_next_sibling, nullptr);
    control->SetLOD(1);
    // Index 1 now lies past the end of a list of one, and SetLOD settles for the level that is
    // left.
    EXPECT_EQ(control->m_current_level->m_node, small);

    // A parent deleted on its own leaves its children without one.
    delete control;
    EXPECT_EQ(small->m_parent, nullptr);
    EXPECT_EQ(root->m_first_child, plain);
    // The node outlived its parent, so it has to be deleted separately.
    delete small;

    KVR_Instance instance(0.0f);
    instance.SetModel(db);
    instance.SetDrawModel(db);
    instance.SetPosition(Vector3(0.0f, 0.0f, 20.0f));
    db->CalculateBounds();
    // The root has no faces of its own and the plain child has one: 0 + 1 = 1.
    EXPECT_EQ(instance.CountFaces(0), 1);
    Draws().clear();
    instance.Render(camera);
    EXPECT_EQ(DrawnNames(), (std::vector<std::string>{"root", "plain"}));

    // The database's root and special nodes deleted on their own.
    db->m_hardpoints = plain;
    db->m_lights = plain;
    delete plain;
    EXPECT_EQ(db->m_hardpoints, nullptr);
    EXPECT_EQ(db->m_lights, nullptr);
    delete root;
    EXPECT_EQ(db->m_root, nullptr);
    Draws().clear();
    instance.Render(camera);
    EXPECT_TRUE(DrawnNames().empty());
    EXPECT_EQ(instance.CountFaces(0), 0);
}

// A channel keeps the target object and an address inside it, and both are worthless once the
// object is deleted.
TEST_F(DeletedElementTest, AChannelWhoseTargetIsDeletedWritesNowhere)
{
    auto* arm = new KVR_Node(db, nullptr, "arm", false);
    // A single key gives the same matrix at whatever time the channel is evaluated, which allows
    // the exact comparison below.
    auto* channel = new AnimationChannel<Matrix34>(db, "arm", 1);
    Matrix34 key = g_matrix34_identity;
    key.SetTranslation(1.0f, 2.0f, 3.0f);
    channel->SetValue(0, key);
    channel->SetTarget(arm, &arm->m_local);
    KVR_Instance instance(0.0f);
    // No model is set, so the channel is reached through the draw model.
    instance.SetDrawModel(db);
    instance.ApplyAnimations();
    ASSERT_TRUE(arm->m_local == key);

    delete arm;
    EXPECT_EQ(channel->m_target_object, nullptr);
    // Evaluated with no object and with one, it writes into neither.
    instance.ApplyAnimations();
    Matrix34 other = g_matrix34_identity;
    // A channel that never had a target writes into the address it is given. One that has lost its
    // target must leave even that alone.
    channel->Evaluate(&other);
    EXPECT_TRUE(other == g_matrix34_identity);
}
