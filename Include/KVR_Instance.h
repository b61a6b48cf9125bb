// A placed copy of a model: the model's databases (not owned) put into the world by a
// placement matrix, with the drawing state the engine reads while this copy is drawn.
#pragma once

#include <cstddef>
#include <list>
#include <new>

#include "KVR_Colour.h"
#include "KVR_Database.h"
#include "KVR_Holder.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"

class KVR_Camera;
class KVR_Database;
class KVR_GraphicsEngine;
class KVR_Node;
class KVR_Particle;
class KVR_SpriteNodeData;
class KVR_TextSequence;
class KVR_TextureMaterial;

// Debris chunks made per face by Shatter; the tool sets 0.5.
extern f32 g_shatter_face_fraction;

// The models, texture material and text sequence of an instance become NULL when deleted;
// a particle whose definition is deleted goes at its next update and draws nothing.
class KVR_Instance {
public:
    i32 m_play_flags = 3;   // 1 loop, 4 reverse
    i32 m_face_limit = -1;  // faces at or beyond it are not drawn when > 0
    i32 m_lod = -1;         // handed to every node's SetLOD while drawn; -1 automatic
    f32 m_creation_time = 0.0f;
    f32 m_start_time = 0.0f;                          // animation start of the own clock
    KVR_Colour m_colour = KVR_Colour::White;          // the owner's; the engine does not read it
    std::list<KVR_Particle*> m_particles;             // owned; made by this copy's emitters
    KVR_Ref<KVR_TextureMaterial> m_texture_material;  // replaces every mesh's while drawn
    i32 m_render_mode = 3;                            // 3 each mesh's culling, 1 back faces culled, else none
    u8 m_drawn = 0;                                   // bit 1: not wholly outside the view when last rendered
    Vector3 m_scale{1.0f, 1.0f, 1.0f};
    bool m_scaled = false;
    Vector3 m_sphere_centre{0.0f, 0.0f, 0.0f};  // the model's sphere (UpdateBounds)
    f32 m_sphere_radius = 0.0f;
    f32 m_phase = 0.0f;  // time offset of sprite-node animations
    Matrix34 m_placement = g_matrix34_identity;
    bool m_visible = true;
    bool m_own_clock = true;             // animations run from m_start_time, else from 0
    KVR_Ref<KVR_Database> m_model;       // the standard model: bounds, node lookups, saving
    KVR_Ref<KVR_Database> m_draw_model;  // the model drawn, animated, shattered and counted
    KVR_Ref<KVR_TextSequence> m_text_sequence;
    // The engine whose m_instances holds this instance at m_registration; NULL when there
    // was none at construction or it has gone since.
    KVR_GraphicsEngine* m_engine = nullptr;
    std::list<KVR_Instance*>::iterator m_registration{};

    // Registers the instance at the front of the engine's instance list.
    explicit KVR_Instance(float creationTime = 0.0f);
    KVR_Instance(const KVR_Instance&) = delete;
    KVR_Instance& operator=(const KVR_Instance&) = delete;
    // Deletes the particles and takes the instance out of its engine's list.
    virtual ~KVR_Instance();
    // The contract is checked before anything of the instance (of a derived class too) is
    // destroyed; one whose deletion is under way already is left to it.
    static void operator delete(KVR_Instance* instance, std::destroying_delete_t);
    // The allocation that goes with it; the plain delete frees what a throwing constructor left.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory);

    // Minimum and maximum of the standard model's box, scaled per axis when m_scaled;
    // zero without a model.
    virtual void GetBoundingBox(Vector3 (&out)[2]);
    // Culls against the engine's current camera and draws the draw model; the camera
    // argument is not read.
    virtual void Render(KVR_Camera* camera);
    virtual void SetPosition(const Vector3& p);
    virtual void UpdateBounds();
    virtual void SetMatrix(const Matrix34& m);
    // Row 2 along forward, rows 0 and 1 square to it keeping row 1 as near as possible;
    // a zero forward is ignored.
    virtual void SetDirection(const Vector3& forward);

    void SetAnimationFlags(int ignored, int flags);
    void SetLOD(int level) { m_lod = level; }
    void SetScale(float s);
    void SetScale(float x, float y, float z);
    void SetFaceLimit(int limit) { m_face_limit = limit; }
    void AttachTextSequence(KVR_TextSequence* t);
    void SetModel(KVR_Database* db);
    void SetDrawModel(KVR_Database* db) { m_draw_model = db; }
    // The device variant as the draw model and the standard model, each read anew; the
    // standard model is drawn when there is no variant.
    void LoadModel(const char* name);

    // The own clock starts at the engine time.
    void StartAnimation();
    // Every channel of the draw model at the instance's animation time.
    void ApplyAnimations();
    // Culls the sphere of the given radius and draws the draw model at placement.
    void DrawTree(const Matrix34& placement, float radius);

    // The node's world matrix, then the placement (without the scale); the placement for
    // a NULL node.
    Matrix34& GetNodeWorldMatrix(Matrix34& out, KVR_Node* node);
    Vector3& GetNodeWorldPosition(Vector3& out, KVR_Node* node);
    // Faces of the draw model at the level (the engine's override when set); 0 without
    // a drawn model or root.
    int CountFaces(int level);
    // Hides the instance and bursts the draw model into debris chunks.
    void Shatter(const KVR_Colour& teamColour, bool effects, int faceBudget);

    // The definition's sprite as a billboard of half size `size`, moved `offset` from the
    // instance's position towards the camera, animated with this instance's phase.
    void DrawSpriteTowardsCamera(KVR_SpriteNodeData* definition, float size, float offset);

    // The instance after this one in the engine's list, NULL for the last; the
    // registration stays where it is.
    KVR_Instance* NextListedInstance();

private:
    // Set once its deletion has begun: deleting it again meanwhile (from a particle's
    // destructor, or a holder told of what a destructor deletes) does nothing.
    bool m_going = false;
};
