// Elements a display device still holds when they are deleted, the same cases for every
// kind of device: faces and billboards queued in its depth sorter with a texture material
// of a model's own, and its cursor's sprite, texture or database. The little models the
// cases draw, too.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "Kavorin.h"

namespace kvr_test {

// The three ways an element of a database goes: alone, together with another, or with its
// whole database. Each reads the pointers when it runs, so that a fixture may make them anew
// for every case; second_kept says whether the other element outlives it.
struct DeletionWay {
    const char* name;
    std::function<void()> del;
    bool second_kept;
};

template <typename T, typename U>
std::vector<DeletionWay> WaysToDelete(T*& first, U*& second, KVR_Database*& db)
{
    return {{"alone", [&first] { delete first; }, true},
            {"together with another",
             [&first, &second] {
                 KVR_DatabaseElement::DeleteTogether({first, second});
             },
             false},
            {"with its database", [&db] { delete db; }, false}};
}

// A one-face mesh of db at depth z in front of a camera at the origin looking along +z,
// drawn with the texture material.
KVR_Mesh* OneFaceMesh(KVR_Database* db, f32 z, KVR_TextureMaterial* material = nullptr);

// A texture material of db, "glass", that blends with what lies behind: what it draws
// waits in the depth sorter for the end of the frame.
KVR_TextureMaterial* GlassMaterial(KVR_Database* db);

// The device of head 0 as its test area makes and reads it.
struct DeletionDevice {
    using TextureMaker = std::function<KVR_Texture*(KVR_Database* db, const char* name)>;

    DeletionDevice(KVR_GraphicsEngine* engine, KVR_Device* device, KVR_Camera* camera, TextureMaker texture,
                   std::function<i32()> draw_cursor_offscreen)
        : engine(engine),
          device(device),
          camera(camera),
          texture(std::move(texture)),
          draw_cursor_offscreen(std::move(draw_cursor_offscreen))
    {
    }

    KVR_GraphicsEngine* engine;
    KVR_Device* device;
    // At the origin looking along +z, its viewport the device's.
    KVR_Camera* camera;
    // A texture of db with its device texture on head 0, for a sprite and for the cursor.
    TextureMaker texture;
    // The device's own DrawCursorOffscreen.
    std::function<i32()> draw_cursor_offscreen;
    // Whether the scene BeginScene began is one to draw in.
    std::function<bool()> scene_begun = [] { return true; };
    // The items the sorter holds of a face drawn without a texture material that blends:
    // none where the device draws such faces at once.
    i32 sorted_unblended = 0;
    // When not 0, the picture is looked at as well: with the cursor (its texture's texel
    // (1, 1)) at (20, 20), the back-buffer pixel at (21, 21) after it was cleared to black
    // is this colour (RGB 8-8-8), and without the cursor black.
    u32 cursor_colour = 0;
};

// A face and a billboard of a model, each with the model's blending material, queued beside
// a kept face: deleting the material or the whole model takes them out of the queue at once
// and the kept face alone is drawn; what drew with the material draws on without it.
void ExpectQueuedWithAGoneTextureMaterialUndrawn(const DeletionDevice& device);

// The cursor's texture, its sprite or their database deleted: the cursor reads nothing of
// them and draws nothing.
void ExpectCursorOfAGoneTextureSpriteOrDatabaseUndrawn(const DeletionDevice& device);

// A textured face whose own texture material was deleted is drawn, without a report, as a
// face without a material is: in the device's reset states, opaque and untextured, whatever
// material and texture were drawn before it in the frame, and also once the engine's own
// "default" texture material is deleted.
void ExpectAFaceWhoseMaterialWentDrawnInTheResetStates(const DeletionDevice& device);

}  // namespace kvr_test
