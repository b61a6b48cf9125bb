// Elements the software device still holds when they are deleted: faces and billboards
// queued in the depth sorter with a texture material of a model's own, and the cursor's
// sprite, its texture or its database.
#include "DeviceSupport.h"
#include "support/DeletionCases.h"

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

    // The device for the shared cases: its textures 16 x 16; it sorts every face it draws.
    kvr_test::DeletionDevice Cases()
    {
        kvr_test::DeletionDevice cases(
            engine, device, camera,
            [](KVR_Database* db, const char* name) {
                KVR_Texture* t = new KVR_Texture(db, name, 16, 16, 0, 1);
                t->m_mip_levels = 1;
                t->CreateDeviceTexture(0);
                return t;
            },
            [this] { return device->DrawCursorOffscreen(); });
        cases.sorted_unblended = 1;
        return cases;
    }

    KVR_Camera* camera = nullptr;
};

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

}  // namespace
}  // namespace software_test
