// Elements the DirectX 7 device still holds when they are deleted: faces and billboards
// of a blending texture material, queued in the depth sorter, whose material or database
// goes before the frame ends; and the cursor's sprite, its texture or its database.
#include "Dx7Support.h"
#include "support/DeletionCases.h"

using namespace dx7_test;

namespace {

class DeletedElementTest : public Dx7DeviceTest {
protected:
    void SetUp() override
    {
        Dx7DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(d->IsReady());
        engine->m_current_head = 0;
        camera = new KVR_Camera(engine->m_global_database, nullptr, "eye");
        const float viewport[4] = {0.0f, 0.0f, 64.0f, 64.0f};
        camera->SetViewport(viewport);
        camera->SetNearPlane(1.0f);
    }

    // The device for the shared cases: its textures 8 x 8 and red but for a key-coloured
    // last row, the cursor looked at on the back buffer.
    kvr_test::DeletionDevice Cases()
    {
        kvr_test::DeletionDevice cases(
            engine, d, camera,
            [](KVR_Database* db, const char* name) {
                return KeyedTexture(db, name, 8, 8, [](i32) { return 0xFF0000u; });
            },
            [this] { return d->DrawCursorOffscreen(); });
        cases.scene_begun = [this] { return d->m_scene_result == dx::D3D_OK; };
        cases.cursor_colour = 0xFF0000u;
        return cases;
    }

    KVR_Camera* camera = nullptr;
};

}  // namespace

TEST_F(DeletedElementTest, WhatWasQueuedWithATextureMaterialThatGoesIsNotDrawnAndTheRestIs)
{
    kvr_test::ExpectQueuedWithAGoneTextureMaterialUndrawn(Cases());
}

TEST_F(DeletedElementTest, TheCursorReadsNothingOfADeletedTextureSpriteOrDatabase)
{
    kvr_test::ExpectCursorOfAGoneTextureSpriteOrDatabaseUndrawn(Cases());
}

TEST_F(DeletedElementTest, AFaceWhoseTextureMaterialWentIsDrawnInTheResetStates)
{
    kvr_test::ExpectAFaceWhoseMaterialWentDrawnInTheResetStates(Cases());
}
