// The depth sorter: a bucket sort over the frame's depth range, with chains kept in
// descending depth inside each bucket; items live in one growing pool.
#include "KVR_ZSort.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "KVR_Device.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Holder.h"
#include "KVR_Report.h"
#include "KVR_Texture.h"
#include "KVR_TextureMaterial.h"
#include "KVR_Workspace.h"

namespace {

void DrawItem(KVR_Device* device, KVR_ZSortItem* item)
{
    g_mip_level = item->m_mip_level;
    device->SetTexture(item->m_texture);
    item->m_material->Apply();
    device->DrawPolygon(item->m_vertices, item->m_vertex_count);
}

// The same for an item that may have no material (see Add): it is drawn in the device's
// reset states.
void DrawItemOrReset(KVR_Device* device, KVR_ZSortItem* item)
{
    if (item->m_material) return DrawItem(device, item);
    if (device->m_texture_material) device->ResetRenderStates();
    g_mip_level = item->m_mip_level;
    device->SetTexture(item->m_texture);
    device->DrawPolygon(item->m_vertices, item->m_vertex_count);
}

// While the engine has its "default" texture material a device has a material in every
// state it sorts in (a reset software device takes that one), so an item without one was made
// without states. Once "default" is deleted, having none is the reset state.
bool ResetStatesHaveAMaterial() { return g_graphics_engine && g_graphics_engine->GetMaterial(KVR_MATERIAL_DEFAULT); }

// Pool items stay aligned for their pointers.
constexpr u32 PoolSize(u32 n)
{
    constexpr u32 a = alignof(KVR_ZSortItem);
    return (KVR_ZSortItemSize(n) + a - 1) / a * a;
}

// The items handed out while sorting is off, each with room for the largest polygon.
struct StaticItem {
    alignas(KVR_ZSortItem) u8 bytes[PoolSize(KVR_ZSORT_MAX_VERTICES)];
    KVR_ZSortItem* Get() { return reinterpret_cast<KVR_ZSortItem*>(bytes); }
};
StaticItem s_static_triangle;
StaticItem s_static_polygon;
StaticItem s_static_item;

// The pool grown by one step. Queued items move with it; their pointers are carried over.
// Rare (the pool keeps its size across frames), so kept out of the way of every face.
[[gnu::noinline, gnu::cold]] void GrowPool(KVR_ZSortBuckets& s)
{
    const u32 capacity = s.m_pool_capacity + s.m_pool_step;
    u8* pool = new u8[capacity];
    std::memcpy(pool, s.m_pool, s.m_pool_used);
    for (i32 i = 0; i < s.m_item_count; ++i) {
        const size_t offset = reinterpret_cast<u8*>(s.m_items[i]) - s.m_pool;
        s.m_items[i] = reinterpret_cast<KVR_ZSortItem*>(pool + offset);
    }
    delete[] s.m_pool;
    s.m_pool = pool;
    s.m_pool_capacity = capacity;
}

// size bytes at the end of the pool, growing it by one step when they do not fit.
KVR_ZSortItem* PoolAllocate(KVR_ZSortBuckets& s, u32 size)
{
    if (s.m_pool_used + size > s.m_pool_capacity) GrowPool(s);
    KVR_ASSERT(s.m_pool_used + size <= s.m_pool_capacity);
    if (s.m_pool_used + size > s.m_pool_capacity) return nullptr;
    KVR_ZSortItem* item = reinterpret_cast<KVR_ZSortItem*>(s.m_pool + s.m_pool_used);
    s.m_pool_used += size;
    return item;
}

// The bucket of a depth: (z - min) x scale rounded in the current mode, kept inside
// 0 .. count - 1; NaN goes to bucket 0 and no NaN or infinity is converted.
i32 BucketOf(f32 z, f32 zMin, f32 scale, i32 count)
{
    const f32 f = (z - zMin) * scale;
    if (!(f > 0.0f)) return 0;
    if (!(f < static_cast<f32>(count))) return count - 1;
    const long b = std::lrintf(f);
    return b >= count ? count - 1 : static_cast<i32>(b);
}

}  // namespace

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
    for (std::size_t i = 0; i < m_queued_count; ++i) m_queued[i] = nullptr;
    m_queued_count = 0;
    m_last_material = m_last_texture = nullptr;
    m_reset_items = 0;
    m_dropped_items = 0;
    m_storage->m_z_min = FLT_MAX;
    m_storage->m_z_max = FLT_MIN;
    m_storage->m_item_count = 0;
    m_storage->m_pool_used = 0;
    m_storage->m_bucket_scale = 0.0f;
    m_storage->m_bucket_count = 0;
}

// A pool item while sorting, else the given static item, which is reused by the next call.
KVR_ZSortItem* KVR_ZSort::Allocate(f32 z, u32 n, KVR_ZSortItem* staticItem, KVR_TextureMaterial* material,
                                   KVR_Texture* texture)
{
    KVR_ASSERT(n <= KVR_ZSORT_MAX_VERTICES);
    if (n > KVR_ZSORT_MAX_VERTICES) return nullptr;
    KVR_ZSortItem* item = nullptr;
    if (m_storage->m_enabled) {
        item = PoolAllocate(*m_storage, PoolSize(n));
        if (!item) return nullptr;
        item->m_z = z;
    } else {
        item = staticItem;
    }
    item->m_next = nullptr;
    item->m_material = material;
    item->m_texture = texture;
    item->m_vertex_count = static_cast<u16>(n);
    item->m_mip_level = g_mip_level;
    return item;
}

KVR_ZSortItem* KVR_ZSort::AllocateItem(f32 z, u32 n, KVR_TextureMaterial* material, KVR_Texture* texture)
{
    return Allocate(z, n, s_static_item.Get(), material, texture);
}

KVR_ZSortItem* KVR_ZSort::AllocatePolygon(f32 z, u32 n)
{
    KVR_Device* device = KVR_CurrentDevice();
    return Allocate(z, n, s_static_polygon.Get(), device ? device->m_texture_material.get() : nullptr,
                    device ? device->m_texture.get() : nullptr);
}

KVR_ZSortItem* KVR_ZSort::AllocateTriangle(f32 z)
{
    KVR_Device* device = KVR_CurrentDevice();
    return Allocate(z, 3, s_static_triangle.Get(), device ? device->m_texture_material.get() : nullptr,
                    device ? device->m_texture.get() : nullptr);
}

void KVR_ZSort::Add(KVR_ZSortItem* item)
{
    if (!item) return;
    if (!item->m_material) return AddWithoutMaterial(item);
    KVR_ZSortBuckets& s = *m_storage;
    if (!s.m_enabled) {
        KVR_Device* device = KVR_CurrentDevice();
        if (!device) return;
        const u32 previous = SetFPURounding(0x0800);
        DrawItem(device, item);
        SetFPURounding(previous);
        return;
    }
    if (s.m_item_count >= s.m_item_capacity) return DropItem();
    if (item->m_z < s.m_z_min) s.m_z_min = item->m_z;
    if (item->m_z > s.m_z_max) s.m_z_max = item->m_z;
    s.m_items[s.m_item_count++] = item;
    // Runs of items share a material and a texture: only a change costs a call.
    if (item->m_material != m_last_material) Refer(item->m_material, m_last_material, item->m_material);
    if (item->m_texture != m_last_texture) Refer(item->m_texture, m_last_texture, item->m_texture);
}

void KVR_ZSort::AddWithoutMaterial(KVR_ZSortItem* item)
{
    // Without a material the item cannot be drawn with defined states: it is dropped, unless
    // no material is what the device was reset to.
    const bool omitted = ResetStatesHaveAMaterial();
    KVR_ASSERT(!omitted);
    if (omitted) return;
    KVR_ZSortBuckets& s = *m_storage;
    if (!s.m_enabled) {
        KVR_Device* device = KVR_CurrentDevice();
        if (!device) return;
        const u32 previous = SetFPURounding(0x0800);
        DrawItemOrReset(device, item);
        SetFPURounding(previous);
        return;
    }
    if (s.m_item_count >= s.m_item_capacity) return DropItem();
    ++m_reset_items;
    if (item->m_z < s.m_z_min) s.m_z_min = item->m_z;
    if (item->m_z > s.m_z_max) s.m_z_max = item->m_z;
    s.m_items[s.m_item_count++] = item;
    Refer(item->m_texture, m_last_texture, item->m_texture);
}

void KVR_ZSort::DropItem()
{
    // A report per item would cost more than the frame: long text pages drop thousands.
    if (m_dropped_items++ == 0) KVR_ASSERT(m_storage->m_item_count < m_storage->m_item_capacity);
}

void KVR_ZSort::Refer(const void* thing, const void*& last, KVR_DatabaseElement* element)
{
    if (!thing || thing == last) return;
    last = thing;
    if (m_queued_count == m_queued.size())
        m_queued.emplace_back(*this, element);
    else
        m_queued[m_queued_count] = element;
    ++m_queued_count;
}

void KVR_ZSort::Flush()
{
    KVR_ZSortBuckets& s = *m_storage;
    KVR_Device* device = KVR_CurrentDevice();
    m_drawn_count = 0;
    if (!device) {
        std::memset(s.m_items, 0, sizeof(KVR_ZSortItem*) * static_cast<size_t>(s.m_item_count));
        Reset();
        return;
    }
    device->SetTexture(nullptr);
    device->m_texture_material = nullptr;
    device->SetSpecularEnable(false);
    const u32 previous = SetFPURounding(0x0800);

    s.m_bucket_count = static_cast<i32>(static_cast<f32>(s.m_item_count) * 1.5f);
    if (s.m_bucket_count > KVR_ZSORT_BUCKETS) s.m_bucket_count = KVR_ZSORT_BUCKETS;
    const f32 range = s.m_z_max - s.m_z_min;
    // Equal depths (or a range that is not a finite positive number) put everything in
    // bucket 0, where the chain order alone sorts.
    s.m_bucket_scale = (range > 0.0f && std::isfinite(range)) ? static_cast<f32>(s.m_bucket_count) / range : 0.0f;
    for (i32 i = 0; i < s.m_item_count; ++i) {
        KVR_ZSortItem* item = s.m_items[i];
        const i32 b = BucketOf(item->m_z, s.m_z_min, s.m_bucket_scale, s.m_bucket_count);
        KVR_ZSortItem** link = &s.m_bucket_heads[b];
        while (*link && (*link)->m_z > item->m_z) link = &(*link)->m_next;
        item->m_next = *link;
        *link = item;
    }

    auto drawAll = [&](auto draw) {
        for (i32 b = s.m_bucket_count - 1; b >= 0; --b) {
            for (KVR_ZSortItem* item = s.m_bucket_heads[b]; item; item = item->m_next) {
                draw(device, item);
                ++m_drawn_count;
            }
        }
    };
    if (m_reset_items == 0)
        drawAll([](KVR_Device* d, KVR_ZSortItem* item) { DrawItem(d, item); });
    else
        drawAll([](KVR_Device* d, KVR_ZSortItem* item) { DrawItemOrReset(d, item); });

    std::memset(s.m_bucket_heads, 0, sizeof(KVR_ZSortItem*) * static_cast<size_t>(s.m_bucket_count));
    std::memset(s.m_items, 0, sizeof(KVR_ZSortItem*) * static_cast<size_t>(s.m_item_count));
    Reset();
    SetFPURounding(previous);
}

void KVR_ZSort::ForgetTexture(const KVR_Texture* texture)
{
    if (!texture) return;
    KVR_ZSortBuckets& s = *m_storage;
    for (i32 i = 0; i < s.m_item_count; ++i)
        if (s.m_items[i]->m_texture == texture) s.m_items[i]->m_texture = nullptr;
}

void KVR_ZSort::LetGoOf(const KVR_Going& going) noexcept
{
    KVR_ZSortBuckets& s = *m_storage;
    i32 kept = 0;
    for (i32 i = 0; i < s.m_item_count; ++i) {
        KVR_ZSortItem* item = s.m_items[i];
        if (going.Takes(item->m_material)) continue;
        if (going.Takes(item->m_texture)) item->m_texture = nullptr;
        s.m_items[kept++] = item;
    }
    for (i32 i = kept; i < s.m_item_count; ++i) s.m_items[i] = nullptr;
    s.m_item_count = kept;
    // Something new made where this went is referred to afresh.
    m_last_material = m_last_texture = nullptr;
}

void KVR_ZSort::ValidateTriangle(const KVR_ZSortItem* item)
{
    if (!item) return;
    const KVR_ScreenRect view = KVR_GetCameraViewport();
    const KVR_TLVertex* v = item->m_vertices;
    for (int k = 0; k < 3; ++k) {
        KVR_ASSERT(v[k].x - view.x >= -0.001f);
        KVR_ASSERT(v[k].y - view.y >= -0.001f);
        KVR_ASSERT(v[k].x - view.x < view.width + view.x - 1.0f + 0.001f);
        KVR_ASSERT(v[k].y - view.y < view.height + view.y - 1.0f + 0.001f);
        KVR_ASSERT(v[k].u >= 0.0f);
        KVR_ASSERT(v[k].v <= 1.0f);
    }
}
