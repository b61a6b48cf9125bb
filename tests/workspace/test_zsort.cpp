// The depth sorter: draw order, drawing at once while sorting is off, the per-frame item
// limit, pool growth, and depths that give no range.
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <limits>

#include "WorkspaceSupport.h"

using namespace workspace_test;

namespace {

// Each test fills the device's own depth sorter through the helpers, flushes it, then reads back
// the draw calls recorded by the test device. An id stored in the vertex colour says which queued
// item a recorded polygon came from. Recorded calls pile up until device->Clear(), so tests that
// flush more than once clear before reading.
class ZSortTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // Items need a current material: with a null one they are reported and dropped, so a
        // default is set here, after the base SetUp.
        device->m_texture_material = Material(KVR_MATERIAL_TRANSLUCENT);
        sorter = device->m_zsort;
    }

    // A triangle whose vertices carry id in their colour and coordinates from it.
    KVR_ZSortItem* Triangle(f32 z, u32 id)
    {
        // The item comes back unqueued, so a test can change its texture or mip level before Add.
        // A refusal comes back as null.
        KVR_ZSortItem* item = sorter->AllocateTriangle(z);
        if (!item) return nullptr;
        KVR_TLVertex* v = item->m_vertices;
        // Only the colour holds the whole id; x repeats after 640 ids and the last field after 7.
        for (u32 k = 0; k < 3; ++k)
            v[k] = KVR_TLVertex{f32(id % 640), f32(k), 0.5f, 1.0f, id, f32(k) * 0.25f, f32(id % 7)};
        return item;
    }
    // Null from Triangle goes straight to Add, which has to accept it.
    void Queue(f32 z, u32 id) { sorter->Add(Triangle(z, id)); }

    // Item i at depths[i] for each i, flushed: the ids in the order drawn.
    std::vector<u32> FlushedIds(const std::vector<f32>& depths)
    {
        // Drops calls recorded by earlier cases, so the ids belong to this flush alone.
        device->Clear();
        for (u32 i = 0; i < depths.size(); ++i) Queue(depths[i], i);
        sorter->Flush();
        std::vector<u32> ids;
        for (const kvr_test::DeviceCall* p : Polygons()) ids.push_back(p->vertices.at(0).colour);
        return ids;
    }

    // Borrowed from the device; the fixture never deletes it.
    KVR_ZSort* sorter = nullptr;
};

TEST_F(ZSortTest, DrawsFarToNearAndLaterFirstOnTies)
{
    struct Case {
        const char* name;
        std::vector<f32> depths;  // item i has id i
        std::vector<u32> order;
    };
    // In the last row ids 1 and 3 tie at 10, 2 and 5 at 5, 0 and 4 at 0. Far to near with the
    // later first gives 3, 1, 5, 2, 4, 0.
    const Case cases[] = {
        {"descending", {5.0f, 1.0f, 3.0f}, {0, 2, 1}},
        {"ties", {2.0f, 2.0f}, {1, 0}},
        {"all negative", {-4.0f, -1.0f, -9.0f, -2.0f}, {1, 3, 0, 2}},
        {"one item", {7.0f}, {0}},
        {"spread with ties", {0.0f, 10.0f, 5.0f, 10.0f, 0.0f, 5.0f}, {3, 1, 5, 2, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlushedIds(c.depths), c.order);
        EXPECT_EQ(sorter->m_drawn_count, c.order.size());
        EXPECT_EQ(sorter->m_storage->m_z_min, FLT_MAX);
        // FLT_MIN is the smallest positive normal float, not the lowest value, so the depths of
        // the all negative row lie below this starting maximum and must still sort correctly.
        EXPECT_EQ(sorter->m_storage->m_z_max, FLT_MIN);
        EXPECT_EQ(sorter->m_storage->m_item_count, 0);
    }
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(ZSortTest, FlushSetsItsStatesThenEachItemsStateInDepthOrder)
{
    KVR_Texture* const texture = new KVR_Texture(nullptr, "far", 8, 8, 0, 1);
    KVR_ZSortItem* far = Triangle(9.0f, 1);
    far->m_texture = texture;
    far->m_mip_level = 2;
    sorter->Add(far);
    // Changed after the first item is queued: that item must keep the translucent material, while
    // the next takes the additive one and the new mip level.
    device->m_texture_material = Material(KVR_MATERIAL_ADDITIVE);
    g_mip_level = 3;
    Queue(1.0f, 2);
    device->Clear();
    sorter->Flush();

    const std::vector<const kvr_test::DeviceCall*> polygons = Polygons();
    ASSERT_EQ(polygons.size(), 2u);
    EXPECT_EQ(polygons[0]->texture, texture);
    EXPECT_EQ(polygons[0]->material, Material(KVR_MATERIAL_TRANSLUCENT));
    EXPECT_EQ(polygons[0]->mip_level, 2u);
    EXPECT_EQ(polygons[1]->texture, nullptr);
    EXPECT_EQ(polygons[1]->material, Material(KVR_MATERIAL_ADDITIVE));
    EXPECT_EQ(polygons[1]->mip_level, 3u);
    // Draws run with rounding set upward, and the flush must put the default mode back for the
    // code that follows it.
    for (const kvr_test::DeviceCall* p : polygons) EXPECT_EQ(p->rounding, FE_UPWARD);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    // The texture, specular and blend states and the draws, in order.
    std::vector<std::string> got;
    for (const kvr_test::DeviceCall& c : device->m_calls)
        if (c.slot == "SetTexture" || c.slot == "SetSpecularEnable" || c.slot == "SetBlendMode" ||
            c.slot == "DrawPolygon")
            got.push_back(c.slot == "SetSpecularEnable" ? c.Text() : c.slot);
    // The first SetTexture and the specular call come from the flush itself, then each item gives
    // SetTexture, SetBlendMode, DrawPolygon. Specular keeps its argument in the text so that the
    // value 0 is checked too.
    const std::vector<std::string> expected = {"SetTexture",  "SetSpecularEnable 0", "SetTexture",   "SetBlendMode",
                                               "DrawPolygon", "SetTexture",          "SetBlendMode", "DrawPolygon"};
    EXPECT_EQ(got, expected);
}

TEST_F(ZSortTest, ATextureForgottenOnTheDevicesHeadIsTakenOutOfTheQueuedItems)
{
    KVR_Texture* const kept = new KVR_Texture(nullptr, "kept", 8, 8, 0, 1);
    KVR_Texture* const gone = new KVR_Texture(nullptr, "gone", 8, 8, 0, 1);
    struct Case {
        const char* name;
        i32 head;  // the head whose device texture goes away; -1 the texture itself
        std::vector<const KVR_Texture*> drawn;
    };
    const Case cases[] = {
        {"another head", 1, {gone, kept, gone}},
        {"this head", 0, {nullptr, kept, nullptr}},
        {"every head", -1, {nullptr, kept, nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KVR_Texture* const queued[] = {gone, kept, gone};
        for (u32 i = 0; i < 3; ++i) {
            // Depths 3, 2, 1 make the draw order equal the queue order, so the expected textures
            // can be compared by position.
            KVR_ZSortItem* item = Triangle(f32(3 - i), i);
            item->m_texture = queued[i];
            sorter->Add(item);
        }
        // Has to fall between Add and Flush, while the items still hold the pointer. Items that
        // lose their texture are still drawn, with null.
        KVR_Device::ForgetTexture(gone, c.head);
        device->Clear();
        sorter->Flush();
        std::vector<const KVR_Texture*> drawn;
        for (const kvr_test::DeviceCall* p : Polygons()) drawn.push_back(p->texture);
        EXPECT_EQ(drawn, c.drawn);
    }
}

TEST_F(ZSortTest, QueuedItemsGoWithAMaterialDeletedBeforeTheFlushAndWithOneMadeAfterIt)
{
    Queue(3.0f, 1);
    // Materials made and deleted one after another, likely at one address: each is referred
    // to for the items queued with it.
    for (u32 round = 0; round < 3; ++round) {
        auto* glass = new KVR_TextureMaterial(engine->m_global_database, "glass");
        device->m_texture_material = glass;
        Queue(2.0f, 10 + round);
        Queue(1.0f, 20 + round);
        delete glass;
        EXPECT_EQ(device->m_texture_material, nullptr);
        // Two items join and two leave with their material in each round, so only the first item,
        // queued with the fixture's material, remains.
        EXPECT_EQ(sorter->m_storage->m_item_count, 1);
    }
    device->Clear();
    sorter->Flush();
    std::vector<u32> ids;
    for (const kvr_test::DeviceCall* p : Polygons()) ids.push_back(p->vertices.at(0).colour);
    // The braces make a vector holding the single id 1, not one zero element.
    EXPECT_EQ(ids, std::vector<u32>{1});
}

TEST_F(ZSortTest, EmptyFlushDrawsNothing)
{
    sorter->Flush();
    EXPECT_TRUE(Polygons().empty());
    EXPECT_EQ(sorter->m_drawn_count, 0u);
    EXPECT_EQ(sorter->m_storage->m_z_min, FLT_MAX);
    EXPECT_EQ(sorter->m_storage->m_z_max, FLT_MIN);
}

TEST_F(ZSortTest, WithSortingOffAddDrawsAtOnceAndFlushDrawsNothing)
{
    EXPECT_TRUE(sorter->SetEnabled(false));
    KVR_ZSortItem* first = Triangle(4.0f, 1);
    sorter->Add(first);
    ASSERT_EQ(Polygons().size(), 1u);
    EXPECT_EQ(Polygons()[0]->rounding, FE_UPWARD);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_EQ(sorter->m_storage->m_pool_used, 0u);  // the static item, not the pool
    // While sorting is off, triangles share one item, so a second allocation hands back the same
    // memory and the first must be finished with by then. Polygons get a different item.
    EXPECT_EQ(Triangle(5.0f, 2), first);
    KVR_ZSortItem* polygon = sorter->AllocatePolygon(1.0f, 16);
    ASSERT_NE(polygon, nullptr);
    EXPECT_NE(polygon, first);

    sorter->Flush();
    // Still the one triangle drawn by Add; the polygon was allocated but never added.
    EXPECT_EQ(Polygons().size(), 1u);
    EXPECT_EQ(sorter->m_drawn_count, 0u);
}

TEST_F(ZSortTest, PolygonsOfMoreThanSixteenVerticesAreRefused)
{
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "sorting" : "not sorting");
        Messages().Clear();
        sorter->SetEnabled(enabled);
        EXPECT_EQ(sorter->AllocatePolygon(1.0f, 17), nullptr);
        EXPECT_EQ(sorter->AllocateItem(1.0f, 40, Material(KVR_MATERIAL_DEFAULT), nullptr), nullptr);
        // One report for each refusal: 17 is the first count over the limit, 40 is well past it,
        // and AllocateItem is held to the same limit as AllocatePolygon.
        EXPECT_EQ(ErrorsContaining("KVR_ZSort"), 2u);
        KVR_ZSortItem* sixteen = sorter->AllocatePolygon(1.0f, 16);
        ASSERT_NE(sixteen, nullptr);
        EXPECT_EQ(sixteen->m_vertex_count, 16u);
        sorter->Add(nullptr);  // what a refused allocation hands on
    }
}

TEST_F(ZSortTest, ItemWithoutMaterialIsReportedAndDropped)
{
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "sorting" : "not sorting");
        Messages().Clear();
        sorter->SetEnabled(enabled);
        device->m_texture_material = nullptr;
        Queue(1.0f, 1);
        // Allocation and Add together must give one report, not one each.
        EXPECT_EQ(ErrorsContaining("KVR_ZSort"), 1u);
        EXPECT_EQ(sorter->m_storage->m_item_count, 0);
        sorter->Flush();
        // Covers both modes: with sorting off, a draw would already have happened inside Add.
        EXPECT_TRUE(Polygons().empty());
    }
}

TEST_F(ZSortTest, ItemsPastTheFrameLimitAreReportedAndNotDrawn)
{
    // Depths repeat over 0 to 96, so over a hundred items share each one, and id % 97 recovers the
    // depth from the colour later.
    for (i32 i = 0; i < KVR_ZSORT_ITEM_CAPACITY; ++i) Queue(f32(i % 97), static_cast<u32>(i));
    EXPECT_TRUE(Messages().errors.empty());
    Queue(1000.0f, 99999);  // the 10923rd
    EXPECT_EQ(ErrorsContaining("KVR_ZSort"), 1u);
    sorter->Flush();
    EXPECT_EQ(sorter->m_drawn_count, static_cast<u32>(KVR_ZSORT_ITEM_CAPACITY));
    const std::vector<const kvr_test::DeviceCall*> polygons = Polygons();
    ASSERT_EQ(polygons.size(), static_cast<size_t>(KVR_ZSORT_ITEM_CAPACITY));
    // Depth 1000 is beyond the other depths, so the extra item would have been drawn first had it
    // been accepted.
    EXPECT_NE(polygons.front()->vertices[0].colour, 99999u);
    // Checks only that depth never rises from one draw to the next; ids 96 and 193 both have depth
    // 96 and may come in either order here.
    for (size_t i = 1; i < polygons.size(); ++i)
        ASSERT_LE(polygons[i]->vertices[0].colour % 97, polygons[i - 1]->vertices[0].colour % 97);
}

TEST_F(ZSortTest, AFrameFarPastTheLimitIsReportedOnceAndTheNextFrameAgain)
{
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        // Makes the count below belong to one frame, so the second pass shows that a flush lets
        // the limit be reported again.
        Messages().Clear();
        for (i32 i = 0; i < KVR_ZSORT_ITEM_CAPACITY + 500; ++i) Queue(f32(i % 97), static_cast<u32>(i));
        EXPECT_EQ(ErrorsContaining("KVR_ZSort"), 1u) << "one report for the 500 dropped";
        device->Clear();
        sorter->Flush();
        EXPECT_EQ(sorter->m_drawn_count, static_cast<u32>(KVR_ZSORT_ITEM_CAPACITY));
    }
}

TEST_F(ZSortTest, PoolGrowthKeepsEveryQueuedItemIntact)
{
    // Polygons of every size up to 16 vertices, well past the first 66000 bytes.
    std::vector<std::vector<KVR_TLVertex>> written;
    u32 id = 0;
    while (sorter->m_storage->m_pool_capacity < 3 * KVR_ZSORT_POOL_STEP) {
        // Sizes cycle through 3 to 16: id 0 gives 3, id 13 gives 16, id 14 gives 3 again.
        const u32 n = 3 + id % 14;
        KVR_ZSortItem* item = sorter->AllocatePolygon(f32(id), n);
        ASSERT_NE(item, nullptr);
        std::vector<KVR_TLVertex> v;
        for (u32 k = 0; k < n; ++k) v.push_back(KVR_TLVertex{f32(k), f32(id), 0.25f, 1.0f, id, f32(k), 0.5f});
        std::copy(v.begin(), v.end(), item->m_vertices);
        // The copy lives outside the pool, so it still holds the original vertices after the pool
        // has grown.
        written.push_back(v);
        sorter->Add(item);
        ++id;
    }
    // The loop stops at the first capacity of three steps or more; equality shows that growth did
    // not overshoot.
    EXPECT_EQ(sorter->m_storage->m_pool_capacity, 3 * KVR_ZSORT_POOL_STEP);
    sorter->Flush();
    const std::vector<const kvr_test::DeviceCall*> polygons = Polygons();
    ASSERT_EQ(polygons.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        // Drawn far to near: the last queued first.
        const std::vector<KVR_TLVertex>& expected = written[written.size() - 1 - i];
        const std::vector<KVR_TLVertex>& got = polygons[i]->vertices;
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_EQ(0, std::memcmp(got.data(), expected.data(), sizeof(KVR_TLVertex) * got.size())) << "item " << i;
    }
    EXPECT_TRUE(Messages().errors.empty());
    EXPECT_EQ(sorter->m_storage->m_pool_capacity, 3 * KVR_ZSORT_POOL_STEP);  // kept for the next frame
}

TEST_F(ZSortTest, DepthsWithoutARangeStillGiveValidBuckets)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    struct Case {
        const char* name;
        std::vector<f32> depths;
        std::vector<u32> order;
    };
    // NaN fails every ordered comparison, and its expected place is that of a tie with the nearest
    // depth. In the last row 1e-41 is subnormal and its reciprocal exceeds FLT_MAX, yet that item
    // must still come first, followed by the two zeros, later one first.
    const Case cases[] = {
        {"all equal", {2.0f, 2.0f, 2.0f}, {2, 1, 0}},
        {"a NaN key among others", {1.0f, nan, 3.0f}, {2, 1, 0}},
        {"only NaN keys", {nan, nan}, {1, 0}},
        {"infinite far", {1.0f, inf, 0.5f}, {1, 0, 2}},
        {"infinite both ways", {-inf, 4.0f, inf}, {2, 1, 0}},
        {"range below the smallest normal", {0.0f, 1e-41f, 0.0f}, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlushedIds(c.depths), c.order);
    }
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(ZSortTest, ValidateTriangleReportsVerticesOutsideTheViewport)
{
    // Id 1 keeps the generated coordinates small: x is 1, y runs 0 to 2 and the last field is 1 %
    // 7 = 1, which passes without a report.
    KVR_ZSortItem* item = Triangle(1.0f, 1);
    sorter->ValidateTriangle(item);
    EXPECT_TRUE(Messages().errors.empty());
    item->m_vertices[1].x = -1.0f;
    item->m_vertices[2].v = 1.5f;
    sorter->ValidateTriangle(item);
    // Two vertices were each spoiled in one field, giving two reports from a single call.
    EXPECT_EQ(ErrorsContaining("KVR_ZSort"), 2u);
    // The triangle was allocated but never added, so the sorter is reset rather than flushed.
    sorter->Reset();
}

}  // namespace
