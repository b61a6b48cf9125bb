// The depth sorter: a bucket sort over the frame's depth range, with chains kept in
// descending depth inside each bucket; items live in one growing pool.
#include "KVR_ZSort.h"

#include <cfloat>
#include <cstring>

KVR_ZSort::KVR_ZSort() : m_storage(new KVR_ZSortBuckets)
{
    m_storage->m_bucket_heads = new KVR_ZSortItem*[KVR_ZSORT_BUCKETS]();
    m_storage->m_items = new KVR_ZSortItem*[m_storage->m_item_capacity]();
    m_storage->m_pool = new u8[m_storage->m_pool_capacity];
    Reset();
    m_storage->m_enabled = 1;
}

KVR_ZSort::~KVR_ZSort()
{
    delete[] m_storage->m_bucket_heads;
    delete[] m_storage->m_items;
    delete[] m_storage->m_pool;
    delete m_storage;
}

bool KVR_ZSort::SetEnabled(bool enabled)
{
    const bool previous = m_storage->m_enabled != 0;
    m_storage->m_enabled = enabled ? 1 : 0;
    return previous;
}

bool KVR_ZSort::IsEnabled() const { return m_storage->m_enabled != 0; }

void KVR_ZSort::Reset()
{
    m_storage->m_z_min = FLT_MAX;
    m_storage->m_z_max = FLT_MIN;
    m_storage->m_item_count = 0;
    m_storage->m_pool_used = 0;
    m_storage->m_bucket_scale = 0.0f;
    m_storage->m_bucket_count = 0;
}
