// Elements the DirectX 7 device still holds when they are deleted: faces and billboards
// of a blending texture material, queued in the depth sorter, whose material or database
// goes before the frame ends; and the cursor's sprite, its texture or its database.
#include "Dx7Support.h"
#include "KVR_ZSort.h"

using namespace dx7_test;

namespace {

class DeletedElementTest : public Dx7Test {
protected:
    void SetUp() override
    {
        Dx7Test::SetUp();
        if (HasFatalFailure()) return;
        d = Make(false, 64, 64);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->IsReady());
        engine->m_current_head = 0;
        camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
        const float viewport[4] = {0.0f, 0.0f, 64.0f, 64.0f};
        camera->SetViewport(viewport);
        camera->SetNearPlane(1.0f);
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

    // A w x h texture of db in the device's format, red but for a key-coloured last row.
    KVR_Texture* Image(KVR_Database* db, const char* name, i32 w = 8, i32 h = 8)
    {
        KVR_Texture* t = new KVR_Texture(db, name, w, h, KVR_TEXTURE_DEVICE_FORMAT, 1);
        t->m_mip_levels = 1;
        t->CreateDeviceTexture(0);
        KVR_DeviceTexture* dt = t->m_device_textures[0];
        EXPECT_NE(dt, nullptr);
        if (!dt) return t;
        u32 pitch = 0;
        u8* p = dt->Lock(t, &pitch, nullptr, 0);
        const u32 key = KVR_Colour::KeyBlue.ToPixel(KVR_PIXELFORMAT_XRGB8888);
        for (i32 y = 0; y < h; ++y)
            for (i32 x = 0; x < w; ++x) {
                const u32 v = y == h - 1 ? key : 0xFF0000u;
                std::memcpy(p + y * pitch + x * 4, &v, 4);
            }
        dt->Unlock();
        dt->SetColourKey(&KVR_Colour::KeyBlue, KVR_PIXELFORMAT_XRGB8888);
        return t;
    }

    static KVR_TextureMaterial* Glass(KVR_Database* db)
    {
        return new KVR_TextureMaterial(db, "glass", KVR_FILL_SOLID, 0.5f, KVR_FILTER_LINEAR, KVR_MIPFILTER_NONE,
                                       KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA, 0, 0);
    }

    void ClearBackBuffer()
    {
        const KVR_ScreenRect whole{0.0f, 0.0f, 64.0f, 64.0f};
        d->DrawRectangle(&whole, &KVR_Colour::Black);
    }

    KVR_ZSortBuckets& Queue() { return *d->m_zsort->m_storage; }

    KVR_DeviceDirectX7* d = nullptr;
    KVR_Camera* camera = nullptr;
};

}  // namespace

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
        KVR_TextureMaterial* glass = Glass(model);
        KVR_Mesh* face = c.billboard ? nullptr : Face(model, glass, 10.0f);
        KVR_Sprite* sprite = nullptr;
        if (c.billboard) {
            sprite = new KVR_Sprite(model, "spot");
            sprite->m_texture = Image(model, "spot");
            sprite->m_texture_material = glass;
        }
        auto drawGone = [&] {
            if (face)
                face->DrawWithMatrix(g_matrix34_identity);
            else
                sprite->DrawBillboard(*camera, Vector3(0.0f, 0.0f, 10.0f), 1.0f);
        };

        d->BeginScene(camera);
        ASSERT_EQ(d->m_scene_result, dx::D3D_OK);
        kept->DrawWithMatrix(g_matrix34_identity);
        drawGone();
        // Both blend with the frame, so both wait for the end of it.
        ASSERT_EQ(Queue().m_item_count, 2);
        if (c.whole_database)
            delete model;
        else
            delete glass;
        EXPECT_EQ(d->m_texture_material, nullptr);
        EXPECT_EQ(Queue().m_item_count, 1);
        d->FinishFrame(false);
        EXPECT_EQ(d->m_zsort->m_drawn_count, 1u) << "only the kept face";
        d->EndScene();

        if (!c.whole_database) {
            // What drew with the material draws on without one, at once: nothing asks for
            // sorting any more.
            if (face) {
                EXPECT_EQ(face->m_texture_material, nullptr);
            } else {
                EXPECT_EQ(sprite->m_texture_material, nullptr);
            }
            d->BeginScene(camera);
            drawGone();
            EXPECT_EQ(Queue().m_item_count, 0);
            d->FinishFrame(false);
            d->EndScene();
            delete model;
        }
    }
    delete keep;
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

TEST_F(DeletedElementTest, TheCursorReadsNothingOfADeletedTextureSpriteOrDatabase)
{
    engine->m_current_time = 0.5f;
    enum Gone {
        kTexture,
        kSprite,
        kDatabase
    };
    for (Gone gone : {kTexture, kSprite, kDatabase}) {
        SCOPED_TRACE(gone);
        KVR_Database* model = new KVR_Database("pointer");
        KVR_Sprite* arrow = new KVR_Sprite(model, "arrow");
        KVR_Texture* image = Image(model, "arrow");
        arrow->m_texture = image;
        d->SetCursor(arrow, true);
        d->SetCursorPosition(20, 20);
        ClearBackBuffer();
        ASSERT_EQ(d->DrawCursorOffscreen(), 0);
        ASSERT_EQ(BackPixel(d, 21, 21), 0xFF0000u) << "the cursor is drawn while it is whole";

        if (gone == kTexture) {
            delete image;
            EXPECT_EQ(arrow->m_texture, nullptr);
            EXPECT_EQ(d->m_cursor_sprite, arrow);
        } else if (gone == kSprite) {
            delete arrow;
            EXPECT_EQ(d->m_cursor_sprite, nullptr);
        } else {
            delete model;
            model = nullptr;
            EXPECT_EQ(d->m_cursor_sprite, nullptr);
        }
        ClearBackBuffer();
        EXPECT_EQ(d->DrawCursorOffscreen(), 0);
        EXPECT_EQ(d->DrawCursor(), 0);
        EXPECT_EQ(BackPixel(d, 21, 21), 0u) << "nothing is left to draw";
        d->RefreshDisplay();
        delete model;
        EXPECT_EQ(d->m_cursor_sprite, nullptr);
    }
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}
