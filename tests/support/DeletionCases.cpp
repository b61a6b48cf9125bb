/*
 * Draws small models on the device a DeletionDevice describes, deletes what the device may still
 * point to, and checks that later drawing neither uses nor reports it. Each check puts its model
 * in a database of its own, so one delete disposes of everything left. Evidence comes from the
 * device's fields, the depth sorter's counts, the collected error messages and, where pixels are
 * read, the back buffer. The first two checks don't clear the messages beforehand, so the list
 * must already be empty when they start.
 */
#include "support/DeletionCases.h"

#include <gtest/gtest.h>

#include "KVR_ZSort.h"
#include "support/TestSupport.h"

namespace kvr_test {

// The triangle surrounds the z axis: at y = 0 it spans x from -0.5 to 0.5, so a camera looking
// along the axis sees it at the centre of its view. The pixel check relies on this.
KVR_Mesh* OneFaceMesh(KVR_Database* db, f32 z, KVR_TextureMaterial* material)
{
    KVR_Mesh* m = new KVR_Mesh(db, nullptr, "face");
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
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

// Source alpha with inverse source alpha mixes a new pixel with the one already in the frame, so
// the result depends on what was drawn earlier.
KVR_TextureMaterial* GlassMaterial(KVR_Database* db)
{
    return new KVR_TextureMaterial(db, "glass", KVR_FILL_SOLID, 0.5f, KVR_FILTER_LINEAR, KVR_MIPFILTER_NONE,
                                   KVR_BLEND_SRCALPHA, KVR_BLEND_INVSRCALPHA, 0, 0);
}

void ExpectQueuedWithAGoneTextureMaterialUndrawn(const DeletionDevice& dev)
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
    KVR_Device* d = dev.device;
    KVR_ZSortBuckets& queue = *d->m_zsort->m_storage;
    KVR_Database* keep = new KVR_Database("kept");
    // The kept face lives in another database and uses an engine material, so no deletion in the
    // loop touches it and it can serve all four cases.
    KVR_Mesh* kept = OneFaceMesh(keep, 12.0f, dev.engine->GetMaterial(KVR_MATERIAL_TRANSLUCENT));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVR_Database* model = new KVR_Database("model");
        // A texture material of the model's own, as files older than 1.7 carry them.
        KVR_TextureMaterial* glass = GlassMaterial(model);
        KVR_Mesh* face = c.billboard ? nullptr : OneFaceMesh(model, 10.0f, glass);
        KVR_Sprite* sprite = nullptr;
        if (c.billboard) {
            sprite = new KVR_Sprite(model, "spot");
            sprite->m_texture = dev.texture(model, "spot");
            sprite->m_texture_material = glass;
        }
        // Reads face and sprite when called, so it may run only while the model exists: after a
        // material-only deletion, but not after the database went.
        auto drawGone = [&] {
            if (face)
                face->DrawWithMatrix(g_matrix34_identity);
            else
                sprite->DrawBillboard(*dev.camera, Vector3(0.0f, 0.0f, 10.0f), 1.0f);
        };

        d->BeginScene(dev.camera);
        ASSERT_TRUE(dev.scene_begun());
        kept->DrawWithMatrix(g_matrix34_identity);
        drawGone();
        // Both blend with the frame, so both wait for the end of it.
        ASSERT_EQ(queue.m_item_count, 2);
        // The deletion falls between queueing and FinishFrame, while the sorter still has an item
        // that refers to the model.
        if (c.whole_database)
            delete model;
        else
            delete glass;
        // The device's own material pointer must be cleared as well as the queue, or it would
        // point to freed memory.
        EXPECT_EQ(d->m_texture_material, nullptr);
        EXPECT_EQ(queue.m_item_count, 1);
        d->FinishFrame(false);
        EXPECT_EQ(d->m_zsort->m_drawn_count, 1u) << "only the kept face";
        d->EndScene();

        // With the whole database gone there is no face or sprite left to draw, and model has
        // already been deleted. Only the other cases redraw and then delete it here.
        if (!c.whole_database) {
            // What drew with the material draws on without one: nothing asks for sorting
            // any more.
            if (face) {
                EXPECT_EQ(face->m_texture_material, nullptr);
            } else {
                EXPECT_EQ(sprite->m_texture_material, nullptr);
            }
            d->BeginScene(dev.camera);
            drawGone();
            // One item is drawn, so a device that sorts it expects 1 held and 1 drawn, and a
            // device that draws it at once expects 0 and 0.
            EXPECT_EQ(queue.m_item_count, dev.sorted_unblended);
            d->FinishFrame(false);
            EXPECT_EQ(d->m_zsort->m_drawn_count, static_cast<u32>(dev.sorted_unblended));
            d->EndScene();
            delete model;
        }
    }
    delete keep;
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

void ExpectCursorOfAGoneTextureSpriteOrDatabaseUndrawn(const DeletionDevice& dev)
{
    dev.engine->m_current_time = 0.5f;  // the clock has run: the cursor's animations start at 0
    KVR_Device* d = dev.device;
    // With no cursor colour given, pixels are neither cleared nor read, and the pointers and
    // return codes alone are checked.
    const bool looked = dev.cursor_colour != 0;
    const KVR_ScreenRect whole{0.0f, 0.0f, d->m_width, d->m_height};
    auto clear = [&] {
        if (looked) d->DrawRectangle(&whole, &KVR_Colour::Black);
    };
    enum Gone {
        kTexture,
        kSprite,
        kDatabase
    };
    for (Gone gone : {kTexture, kSprite, kDatabase}) {
        SCOPED_TRACE(gone);
        KVR_Database* model = new KVR_Database("pointer");
        KVR_Sprite* arrow = new KVR_Sprite(model, "arrow");
        KVR_Texture* image = dev.texture(model, "arrow");
        arrow->m_texture = image;
        d->SetCursor(arrow, true);
        d->SetCursorPosition(20, 20);
        ASSERT_EQ(d->m_cursor_sprite, arrow);
        clear();
        ASSERT_EQ(dev.draw_cursor_offscreen(), 0);
        if (looked) {
            ASSERT_EQ(d->GetPixel(21, 21), dev.cursor_colour) << "the cursor is drawn while it is whole";
        }

        // Losing the texture leaves the sprite as the cursor with no image, so drawing must cope
        // with that. Losing the sprite, directly or through its database, must leave the device
        // without a cursor.
        if (gone == kTexture) {
            delete image;
            EXPECT_EQ(arrow->m_texture, nullptr);
            EXPECT_EQ(d->m_cursor_sprite, arrow);
        } else if (gone == kSprite) {
            delete arrow;
            EXPECT_EQ(d->m_cursor_sprite, nullptr);
        } else {
            delete model;
            // Makes the shared delete at the end of the loop do nothing in this case.
            model = nullptr;
            EXPECT_EQ(d->m_cursor_sprite, nullptr);
        }
        // Wipes the cursor drawn before the deletion, which would otherwise still be at the pixel
        // read below.
        clear();
        EXPECT_EQ(dev.draw_cursor_offscreen(), 0);
        EXPECT_EQ(d->DrawCursor(), 0);
        if (looked) {
            EXPECT_EQ(d->GetPixel(21, 21), 0u) << "nothing is left to draw";
        }
        d->RefreshDisplay();
        // In the texture case the sprite is still the device's cursor up to here, so this delete
        // also checks that it is dropped.
        delete model;
        EXPECT_EQ(d->m_cursor_sprite, nullptr);
    }
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
}

void ExpectAFaceWhoseMaterialWentDrawnInTheResetStates(const DeletionDevice& dev)
{
    KVR_Device* d = dev.device;
    const float* view = dev.camera->m_viewport;
    // The middle of the viewport: an origin of 0, 0 and a size of 640 by 480 would give 320, 240.
    const i32 cx = static_cast<i32>(view[0] + view[2] * 0.5f), cy = static_cast<i32>(view[1] + view[3] * 0.5f);
    const KVR_ScreenRect whole{0.0f, 0.0f, d->m_width, d->m_height};
    KVR_Database* model = new KVR_Database("model");
    // Green however a device lights it: no lights, green ambient and diffuse.
    KVR_LightingMaterial* green = new KVR_LightingMaterial(model, "green", KVR_LIGHTING_DIFFUSE, KVR_Colour::Green,
                                                           KVR_Colour::Green, KVR_Colour::Black, 2.0f);
    KVR_Texture* texture = dev.texture(model, "crate");
    auto face = [&](KVR_TextureMaterial* material, KVR_Texture* image) {
        KVR_Mesh* m = OneFaceMesh(model, 10.0f, material);
        m->m_groups[0].m_material = green;
        m->m_texture = image;
        return m;
    };
    // The centre pixel of a frame that draws first, then the face at the centre.
    auto frame = [&](KVR_Mesh* first, KVR_Mesh* centre) {
        d->DrawRectangle(&whole, &KVR_Colour::Black);
        d->ClearZBuffer(&whole);
        d->BeginScene(dev.camera);
        EXPECT_TRUE(dev.scene_begun());
        // Moved to x from -4 to -2, clear of the centre face's -1 to 1, so it can change the pixel
        // read only through states it leaves on the device.
        if (first) first->DrawWithMatrix(Translation(-3.0f, 0.0f, 0.0f));
        centre->DrawWithMatrix(g_matrix34_identity);
        d->FinishFrame(false);
        d->EndScene();
        return d->GetPixel(cx, cy);
    };

    // The software device fills untextured faces with the flat colour.
    const u32 flat = g_flat_colour;
    g_flat_colour = 0x38;
    const u32 plain = frame(nullptr, face(dev.engine->GetMaterial(KVR_MATERIAL_DEFAULT), nullptr));
    // Black is the cleared background. If the reference were black, the comparisons below would
    // also pass for a face that was never drawn.
    ASSERT_NE(plain, 0u) << "an untextured face of the default states shows";
    KVR_Mesh* before = face(GlassMaterial(model), texture);
    KVR_TextureMaterial* own = new KVR_TextureMaterial(model, "own", KVR_FILL_SOLID, 0.0f, KVR_FILTER_LINEAR,
                                                       KVR_MIPFILTER_NONE, KVR_BLEND_ONE, KVR_BLEND_ONE, 0, 0);
    // The mesh keeps its texture when the material goes, so matching the untextured reference
    // shows that the texture is not applied.
    KVR_Mesh* gone = face(own, texture);
    delete own;
    ASSERT_EQ(gone->m_texture_material, nullptr);
    // Only messages from the frames that follow should count.
    Messages().Clear();
    EXPECT_EQ(frame(nullptr, gone), plain) << "first in its frame";
    EXPECT_EQ(frame(before, gone), plain) << "after a blending, textured face";
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);

    // The reference pixel was taken with this material, so it had to be read before this point.
    delete dev.engine->GetMaterial(KVR_MATERIAL_DEFAULT);
    EXPECT_EQ(frame(nullptr, gone), plain) << "without the engine's default material";
    EXPECT_EQ(frame(before, gone), plain) << "the same after a blending, textured face";
    EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    g_flat_colour = flat;
    delete model;
}

}  // namespace kvr_test
