// Debris chunks: mesh faces flying apart when a model is destroyed.
#pragma once

#include <list>

#include "KVR_Colour.h"
#include "KVR_Types.h"
#include "Matrix34.h"
#include "Vector3.h"

class KVR_Database;
class KVR_Mesh;
class KVR_Node;
class KVR_VertexLighting_Group;
struct KVR_Face;

class KVR_Chunk {
public:
    KVR_Face* m_face = nullptr;
    KVR_VertexLighting_Group* m_group = nullptr;
    KVR_Colour m_team_colour;
    Vector3 m_corners[3] = {};  // relative to the face centre, in model space
    Vector3 m_normals[3] = {};
    KVR_Mesh* m_mesh = nullptr;
    Vector3 m_velocity{0.0f, 0.0f, 0.0f};        // world units per second
    Vector3 m_spin{0.0f, 0.0f, 0.0f};            // radians per second about x, y, z
    f32 m_life = 0.0f;                           // seconds left
    KVR_Node* m_effect = nullptr;                // owned particle emitter, or NULL
    Matrix34 m_transform = g_matrix34_identity;  // chunk to world

    KVR_Chunk() = default;
    KVR_Chunk(const KVR_Chunk&) = delete;
    KVR_Chunk& operator=(const KVR_Chunk&) = delete;
    ~KVR_Chunk();
};

class KVR_ChunkManager {
public:
    std::list<KVR_Chunk*> m_chunks;  // oldest first; owned
    u32 m_chunk_count = 0;
    KVR_Database* m_database = nullptr;  // "chunk_db", owned

    KVR_ChunkManager();
    KVR_ChunkManager(const KVR_ChunkManager&) = delete;
    KVR_ChunkManager& operator=(const KVR_ChunkManager&) = delete;
    virtual ~KVR_ChunkManager();

    // Deletes every chunk with its effect.
    void DeleteAllChunks();
    // Draws every chunk, oldest first, on the current head's device.
    void Draw();
    // Moves every chunk on by dt seconds; called by the engine clock.
    virtual void Update(float dt);
    // Chunks from the faces of the tree under node placed by placement, fraction chunks per
    // face, at most faceBudget faces (-1 every face); returns the budget left.
    virtual int SpawnFromTree(const KVR_Colour& teamColour, KVR_Node* node, float fraction, int faceBudget,
                              const Matrix34& placement, bool effects);
};

// Spawn tuning, read when chunks are made.
extern u32 g_max_chunks;
extern f32 g_chunk_max_life;
extern f32 g_chunk_max_speed;
extern f32 g_chunk_max_spin;
