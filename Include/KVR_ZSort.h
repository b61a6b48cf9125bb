// The depth sorter: polygons drawn after the opaque scene, far to near, each with its
// own texture material, texture and software mip level.
#pragma once

#include <vector>

#include "KVR_Holder.h"
#include "KVR_TLVertex.h"
#include "KVR_Types.h"

class KVR_Texture;
class KVR_TextureMaterial;

// One queued convex polygon; its vertices follow the header in the pool.
struct KVR_ZSortItem {
    f32 m_z;  // larger is farther
    KVR_ZSortItem* m_next;
    KVR_TextureMaterial* m_material;
    KVR_Texture* m_texture;
    u16 m_vertex_count;  // at most KVR_ZSORT_MAX_VERTICES
    u16 m_mip_level;
    KVR_TLVertex m_vertices[1];  // m_vertex_count entries
};

// Bytes of an item of n vertices.
constexpr u32 KVR_ZSortItemSize(u32 n)
{
    return static_cast<u32>(offsetof(KVR_ZSortItem, m_vertices) + sizeof(KVR_TLVertex) * n);
}

constexpr u32 KVR_ZSORT_MAX_VERTICES = 16;
constexpr u32 KVR_ZSORT_POOL_STEP = 66000;
constexpr i32 KVR_ZSORT_BUCKETS = 16384;
constexpr i32 KVR_ZSORT_ITEM_CAPACITY = KVR_ZSORT_BUCKETS * 2 / 3;  // 10922: 1.5 buckets per item fit

struct KVR_ZSortBuckets {
    u8 m_enabled = 1;
    u32 m_pool_step = KVR_ZSORT_POOL_STEP;
    u32 m_pool_capacity = KVR_ZSORT_POOL_STEP;
    u8* m_pool = nullptr;
    u32 m_pool_used = 0;
    f32 m_bucket_scale = 0.0f;
    f32 m_z_min = 0.0f;
    f32 m_z_max = 0.0f;
    i32 m_item_capacity = KVR_ZSORT_ITEM_CAPACITY;
    i32 m_item_count = 0;
    KVR_ZSortItem** m_items = nullptr;
    i32 m_bucket_count = 0;
    KVR_ZSortItem** m_bucket_heads = nullptr;
};

// The queued items refer to their materials and textures: one that is deleted before the
// flush drops the items drawn with it (a material) or makes them draw untextured (a texture).
class KVR_ZSort : public KVR_Holder {
public:
    u32 m_drawn_count = 0;  // items drawn by the last flush
    KVR_ZSortBuckets* m_storage = nullptr;

    KVR_ZSort();
    ~KVR_ZSort() override;
    KVR_ZSort(const KVR_ZSort&) = delete;
    KVR_ZSort& operator=(const KVR_ZSort&) = delete;

    // Returns the previous value.
    bool SetEnabled(bool enabled);
    bool IsEnabled() const;

    // Items that record the current head device's texture material, texture and
    // g_mip_level. While sorting is off a static item is handed out instead.
    KVR_ZSortItem* AllocateTriangle(f32 z);
    KVR_ZSortItem* AllocatePolygon(f32 z, u32 n);
    KVR_ZSortItem* AllocateItem(f32 z, u32 n, KVR_TextureMaterial* material, KVR_Texture* texture);
    // Queues the item, or draws it at once while sorting is off.
    void Add(KVR_ZSortItem* item);
    // Draws everything queued, far to near, and empties the sorter.
    void Flush();
    // Debug check of a triangle against the camera's viewport.
    void ValidateTriangle(const KVR_ZSortItem* item);
    // Empties the sorter without drawing.
    void Reset();
    // Queued items that use the texture draw untextured, as a device does once it has
    // lost its current texture: the texture may be about to be freed.
    void ForgetTexture(const KVR_Texture* texture);
    // Of what is deleted: queued items drawn with its texture material go, those drawn
    // with its texture draw untextured. The others keep their order.
    void LetGoOf(const KVR_Going& going) noexcept override;

private:
    KVR_ZSortItem* Allocate(f32 z, u32 n, KVR_ZSortItem* staticItem, KVR_TextureMaterial* material,
                            KVR_Texture* texture);
    // Add of an item without a material, kept out of the usual way.
    [[gnu::noinline, gnu::cold]] void AddWithoutMaterial(KVR_ZSortItem* item);
    // An item that finds the frame's items full: not drawn, and only the first of a frame
    // is reported.
    [[gnu::noinline, gnu::cold]] void DropItem();
    // One reference per run of queued items that share a material or a texture.
    void Refer(const void* thing, const void*& last, KVR_DatabaseElement* element);

    std::vector<KVR_Ref<KVR_DatabaseElement>> m_queued;  // the first m_queued_count are in use
    std::size_t m_queued_count = 0;
    const void* m_last_material = nullptr;
    const void* m_last_texture = nullptr;
    // Items queued without a material since the last flush (only once the engine's default
    // material is deleted): the flush looks for them only when there are any.
    u32 m_reset_items = 0;
    u32 m_dropped_items = 0;  // items past the frame's limit since the last flush
};
