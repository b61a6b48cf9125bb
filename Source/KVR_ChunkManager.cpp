#include "KVR_ChunkManager.h"

#include "KVR_Database.h"
#include "KVR_Node.h"

u32 g_max_chunks = 3000;
f32 g_chunk_max_life = 3.0f;
f32 g_chunk_max_speed = 200.0f;
f32 g_chunk_max_spin = 4.0f;

KVR_Chunk::~KVR_Chunk() { delete m_effect; }

KVR_ChunkManager::KVR_ChunkManager() : m_database(new KVR_Database("chunk_db")) {}

KVR_ChunkManager::~KVR_ChunkManager()
{
    DeleteAllChunks();
    delete m_database;
    m_database = nullptr;
}

void KVR_ChunkManager::DeleteAllChunks()
{
    while (!m_chunks.empty()) {
        KVR_Chunk* chunk = m_chunks.front();
        m_chunks.pop_front();
        delete chunk;
    }
    m_chunk_count = 0;
}

void KVR_ChunkManager::Draw()
{
    // Chunks have no drawing of their own yet; each is drawn here once it has.
}

void KVR_ChunkManager::Update(float)
{
    // Chunks have no motion of their own yet; each moves here once it has.
}

int KVR_ChunkManager::SpawnFromTree(const KVR_Colour&, KVR_Node*, float, int faceBudget, const Matrix34&, bool)
{
    // No chunks are made until chunks can be drawn; the whole budget is left.
    return faceBudget;
}
