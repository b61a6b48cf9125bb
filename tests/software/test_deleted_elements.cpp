// Elements the software device still holds when they are deleted: faces and billboards
// queued in the depth sorter with a texture material of a model's own, and the cursor's
// sprite, its texture or its database.
#include "DeviceSupport.h"
#include "KVR_ZSort.h"

namespace software_test {
namespace {

class DeletedElementTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
        const float viewport[4] = {0.0f, 0.0f, 640.0f, 480.0f};
        camera->SetViewport(viewport);
        camera->SetNearPlane(1.0f);
        engine->m_current_head = 0;
    }

    // A one-face mesh of db at depth z in front of the camera, drawn with the material.
    static KVR_Mesh* Face(KVR_Database* db, KVR_TextureMaterial* material, f32 z)
    {
        KVR_Mesh* m = new KVR_Mesh(db, nullptr, "face");
        EXPECT_EQ(m->Allocate(1, 3, 3), 0);
        m->m_positions[0] = Vector3(-1.0f, -1.0f, z);
        m->m_positions[1] = Vector3(1.0f, -1.0f, z);
        m->m_positions[2] = Vector3(0.0f, 1.0f, z);
        m->m_groups[0].AllocateFaces(1);
        m->m_groups[0].SetFace(0, 0, 1, 2);
        m->m_draw_mode = 0;
        m->m_texture_material = material;
        EXPECT_EQ(m->Update(KVR_MESH_UPDATE_ALL), 0);
        return m;
    }

    // A 16 x 16 texture of db with its device texture on head 0.
    static KVR_Texture* Texture(KVR_Database* db, const char* name)
    {
        KVR_Texture* t = new KVR_Texture(db, name, 16, 16, 0, 1);
        t->m_mip_levels = 1;
        t->CreateDeviceTexture(0);
        return t;
    }

    static KVR_TextureMaterial* Glass(KVR_Database* db)
    {
        return new KVR_TextureMaterial(db, "glass", KVR_FILL_SOLID, 0.5f, KVR_FILTER_LINEAR, KVR_MIPFILTER_NONE,
                                       KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA, 0, 0);
    }

    KVR_ZSortBuckets& Queue() { return *device->m_zsort->m_storage; }

    KVR_Camera* camera = nullptr;
};

TEST_F(DeletedElementTest, WhatWasQueuedWithATextureMaterialThatGoesIsNotDrawnAndTheRestIs)
{
    struct Case {
        const char* name;
        bool billboard;       // a billboard sprite, else a mesh face
        bool whole_database;  // the model's database, else its material alone
    };
    const Case cases[] = {
        {"face, material", false, false},
        {"face, database", false, true},
        {"billboard, material", true, false},
        {"billboard, database", true, true},
    };
    KVR_Database* keep = new KVR_Database("kept");
    KVR_Mesh* kept = Face(keep, engine->GetMaterial(KVR_MATERIAL_TRANSLUCENT), 12.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVR_Database* model = new KVR_Database("model");
        // A texture material of the model's own, as files older than 1.7 carry them.
        KVR_TextureMaterial* glass = Glass(model);
        KVR_Mesh* face = c.billboard ? nullptr : Face(model, glass, 10.0f);
        KVR_Sprite* sprite = nullptr;
        if (c.billboard) {
            sprite = new KVR_Sprite(model, "spot");
            sprite->m_texture = Texture(model, "spot");
            sprite->m_texture_material = glass;
        }
        auto drawGone = [&] {
            if (face)
                face->DrawWithMatrix(g_matrix34_identity);
            else
                sprite->DrawBillboard(*camera, Vector3(0.0f, 0.0f, 10.0f), 1.0f);
        };

        device->BeginScene(camera);
        kept->DrawWithMatrix(g_matrix34_identity);
        drawGone();
        ASSERT_EQ(Queue().m_item_count, 2);
        if (c.whole_database)
            delete model;
        else
            delete glass;
        EXPECT_EQ(device->m_texture_material, nullptr);
        EXPECT_EQ(Queue().m_item_count, 1);
        device->FinishFrame(false);
        EXPECT_EQ(device->m_zsort->m_drawn_count, 1u) << "only the kept face";
        device->EndScene();

        if (!c.whole_database) {
            // What drew with the material draws on without one.
            if (face) {
                EXPECT_EQ(face->m_texture_material, nullptr);
            } else {
                EXPECT_EQ(sprite->m_texture_material, nullptr);
            }
            device->BeginScene(camera);
            drawGone();
            device->FinishFrame(false);
            EXPECT_EQ(device->m_zsort->m_drawn_count, 1u);
            device->EndScene();
            delete model;
        }
    }
    delete keep;
}

TEST_F(DeletedElementTest, TheCursorReadsNothingOfADeletedTextureSpriteOrDatabase)
{
    enum Gone {
        kTexture,
        kSprite,
        kDatabase
    };
    for (Gone gone : {kTexture, kSprite, kDatabase}) {
        SCOPED_TRACE(gone);
        KVR_Database* model = new KVR_Database("pointer");
        KVR_Sprite* arrow = new KVR_Sprite(model, "arrow");
        KVR_Texture* image = Texture(model, "arrow");
        arrow->m_texture = image;
        device->SetCursor(arrow, true);
        device->SetCursorPosition(20, 20);
        ASSERT_EQ(device->m_cursor_sprite, arrow);
        ASSERT_EQ(device->DrawCursorOffscreen(), 0);

        if (gone == kTexture) {
            delete image;
            EXPECT_EQ(arrow->m_texture, nullptr);
            EXPECT_EQ(device->m_cursor_sprite, arrow);
        } else if (gone == kSprite) {
            delete arrow;
            EXPECT_EQ(device->m_cursor_sprite, nullptr);
        } else {
            delete model;
            model = nullptr;
            EXPECT_EQ(device->m_cursor_sprite, nullptr);
        }
        EXPECT_EQ(device->DrawCursorOffscreen(), 0);
        EXPECT_EQ(device->DrawCursor(), 0);
        device->RefreshDisplay();
        delete model;
        EXPECT_EQ(device->m_cursor_sprite, nullptr);
    }
}

}  // namespace
}  // namespace software_test
