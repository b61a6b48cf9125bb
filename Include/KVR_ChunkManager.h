// Debris chunks: mesh faces flying apart when a model is destroyed.
#pragma once

#include <cstddef>
#include <list>
#include <new>

#include "KVR_Colour.h"
#include "KVR_Holder.h"
#include "KVR_Types.h"
#include "KVR_VertexLightingGroup.h"
#include "Matrix34.h"
#include "Vector2.h"
#include "Vector3.h"

class KVR_ChunkManager;
class KVR_Database;
class KVR_LightingMaterial;
class KVR_Mesh;
class KVR_Node;

// A chunk is told when its mesh goes, and leaves its manager, so that a deletion costs the
// chunks of what goes, never every chunk alive.
class KVR_Chunk : public KVR_Holder {
public:
    // The face the chunk was cut from, and its group's lighting material then, kept by the
    // chunk: the mesh may give its faces and groups new storage while the chunk flies.
    KVR_Face m_face{};
    KVR_Ref<KVR_LightingMaterial> m_material;  // NULL: the engine's default lighting material
    KVR_Colour m_team_colour;
    Vector3 m_corners[3] = {};  // relative to the face centre, in model space
    Vector3 m_normals[3] = {};
    // The face's texture coordinates as it was cut: the mesh may renumber its own since
    // (welding), which the chunk's copy of the face does not follow.
    Vector2 m_uvs[3] = {};
    // The source mesh, whose vertex slots, materials, texture and texture coordinates are
    // drawn with; NULL for a chunk that holds no face (never drawn).
    KVR_Ref<KVR_Mesh> m_mesh{*this};             // when it goes, the chunk goes too
    Vector3 m_velocity{0.0f, 0.0f, 0.0f};        // world units per second
    Vector3 m_spin{0.0f, 0.0f, 0.0f};            // radians per second about x, y, z
    f32 m_life = 0.0f;                           // seconds left
    KVR_Ref<KVR_Node> m_effect;                  // owned particle emitter, or NULL
    Matrix34 m_transform = g_matrix34_identity;  // chunk to world

    KVR_Chunk() = default;
    // A copy of face faceIndex of the mesh (mesh-wide numbering) placed by placement, with
    // a random life, flight and spin.
    KVR_Chunk(const KVR_Colour& teamColour, KVR_Mesh* mesh, const Matrix34& placement, int faceIndex);
    KVR_Chunk(const KVR_Chunk&) = delete;
    KVR_Chunk& operator=(const KVR_Chunk&) = delete;
    // Leaves its manager and lets go of its mesh before its effect goes, which may start
    // any deletion.
    ~KVR_Chunk() override;

    // Lights, clips and draws the triangle on the current head, then its effect.
    void Draw(KVR_ChunkManager* manager);
    // The vertex colours (and specular colours) of the face's vertex slots in the
    // workspace, lit in the chunk's own space by the frame's lights, both sides.
    void LightVertices();
    void LightVerticesSpecular();

    // Its mesh goes: a chunk of a manager leaves it and is deleted with its effect.
    void LetGoOf(const KVR_Going& going) noexcept override;

private:
    friend class KVR_ChunkManager;
    void Light(bool specular);

    KVR_ChunkManager* m_manager = nullptr;  // the one whose list holds it at m_place; NULL: none
    std::list<KVR_Chunk*>::iterator m_place;
};

// A chunk goes with its mesh; its material (then the default one) and its effect become
// NULL when deleted.
class KVR_ChunkManager {
public:
    std::list<KVR_Chunk*> m_chunks;  // oldest first; owned; those it spawned know their entry
    u32 m_chunk_count = 0;
    KVR_Ref<KVR_Database> m_database;  // "chunk_db", owned

    KVR_ChunkManager();
    KVR_ChunkManager(const KVR_ChunkManager&) = delete;
    KVR_ChunkManager& operator=(const KVR_ChunkManager&) = delete;
    virtual ~KVR_ChunkManager();
    // A manager whose deletion is under way already (a holder told of a chunk's effect, or of
    // an element of its database, deletes it again) is left to that deletion. One that deletes
    // a chunk of its list (its clock, its cap, DeleteAllChunks) cannot be deleted meanwhile.
    static void operator delete(KVR_ChunkManager* manager, std::destroying_delete_t);
    // The allocation that goes with it; the plain delete frees what a throwing constructor left.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory);

    // Deletes every chunk with its effect.
    void DeleteAllChunks();
    // Draws every chunk, oldest first, on the current head's device.
    void Draw();
    // Moves every chunk on by dt seconds; called by the engine clock.
    virtual void Update(float dt);
    // Chunks from the faces of the tree under node placed by placement, fraction chunks per
    // face, at most faceBudget faces (-1 every face); returns the budget left, 0 when the walk
    // ended because the chunks deleted at the cap took a node of the walk with them.
    virtual int SpawnFromTree(const KVR_Colour& teamColour, KVR_Node* node, float fraction, int faceBudget,
                              const Matrix34& placement, bool effects);
    // The same for one mesh; returns the faces processed (0 for a budget of -1). Spawning
    // stops at the face where the chunks deleted at the cap took the mesh with them.
    int SpawnFromMesh(const KVR_Colour& teamColour, KVR_Mesh* mesh, float fraction, int faceBudget,
                      const Matrix34& placement, bool effects);

private:
    friend class KVR_Chunk;
    // A walk of m_chunks under way, at the entry it goes on with; walks started meanwhile
    // (from a deletion the walk started) stack on it.
    struct Walk {
        std::list<KVR_Chunk*>::iterator next;
        Walk* outer;
    };

    void DeleteOldest();
    // Deletes the oldest chunks while there are more than the cap; false when the mesh went
    // meanwhile.
    bool MakeRoom(KVR_Mesh* mesh);
    // Takes the entry out of the list, moving walks past it; its chunk then has no manager.
    void Unlist(std::list<KVR_Chunk*>::iterator place);

    Walk* m_walks = nullptr;  // the innermost walk under way, or NULL
    // Deleting it while it deletes a chunk of its list ends the program with a report.
    void CheckNotDeleting() const;

    bool m_going = false;  // set once its deletion has begun
    u32 m_deleting = 0;    // chunks of its list it deletes now
};

// Spawn tuning, read when chunks are made.
extern u32 g_max_chunks;
extern f32 g_chunk_max_life;
extern f32 g_chunk_max_speed;
extern f32 g_chunk_max_spin;
