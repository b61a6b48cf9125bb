// Clip outcodes of homogeneous vertices, alone and written into a device's workspace.
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "DrawSupport.h"

using device_test::DeviceTest;
using device_test::Messages;

namespace {

struct OutcodeCase {
    f32 x, y, z, w;
    u32 code;
};

const f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

// On a plane is inside; every plane is tested on its own.
const OutcodeCase kCases[] = {
    {0.5f, 0.5f, 0.5f, 1.0f, 0},
    {0.0f, 0.0f, 0.0f, 1.0f, 0},
    {1.0f, 1.0f, 1.0f, 1.0f, 0},
    {-0.0001f, 0.5f, 0.5f, 1.0f, KVR_OUTCODE_X_LOW},
    {1.0001f, 0.5f, 0.5f, 1.0f, KVR_OUTCODE_X_HIGH},
    {0.5f, -0.0001f, 0.5f, 1.0f, KVR_OUTCODE_Y_LOW},
    {0.5f, 1.0001f, 0.5f, 1.0f, KVR_OUTCODE_Y_HIGH},
    {0.5f, 0.5f, -0.0001f, 1.0f, KVR_OUTCODE_Z_LOW},
    {0.5f, 0.5f, 1.0001f, 1.0f, KVR_OUTCODE_Z_HIGH},
    {-1.0f, 2.0f, -1.0f, 1.0f, KVR_OUTCODE_X_LOW | KVR_OUTCODE_Y_HIGH | KVR_OUTCODE_Z_LOW},
    {3.0f, -1.0f, 3.0f, 2.0f, KVR_OUTCODE_X_HIGH | KVR_OUTCODE_Y_LOW | KVR_OUTCODE_Z_HIGH},
    // Behind the eye (w < 0) a coordinate can be below zero and above w at once.
    {-0.5f, -0.5f, -0.5f, -1.0f, KVR_OUTCODE_ALL},
    {0.0f, 0.0f, 0.0f, -1.0f, KVR_OUTCODE_X_HIGH | KVR_OUTCODE_Y_HIGH | KVR_OUTCODE_Z_HIGH},
    // The tests are strict comparisons, which NaN never passes.
    {kNaN, 0.5f, 0.5f, 1.0f, 0},
};

}  // namespace

TEST(Outcode, EachPlaneHasItsBitAndAVertexOnAPlaneIsInside)
{
    for (const OutcodeCase& c : kCases)
        EXPECT_EQ(KVR_Outcode(c.x, c.y, c.z, c.w), c.code) << c.x << " " << c.y << " " << c.z << " " << c.w;
}

TEST_F(DeviceTest, ComputeOutcodesWithoutRoomWritesNothingAndSaysSo)
{
    const f32 v[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    device->ComputeOutcodes(v, 0);
    EXPECT_TRUE(Messages().errors.empty());
    // No workspace has no room for even one vertex.
    device->ComputeOutcodes(v, 1);
    ASSERT_EQ(Messages().errors.size(), 1u);
    EXPECT_NE(Messages().errors[0].find("ComputeOutcodes"), std::string::npos) << Messages().errors[0];
}

#if KVR_TEST_HAVE_WORKSPACE
TEST_F(DeviceTest, ComputeOutcodesFillsTheWorkspaceUpToItsVertexCapacity)
{
    device->m_workspace = new KVR_WorkspaceSoftware;
    device->m_workspace->Reserve(1, 10);
    const u32 capacity = device->m_workspace->m_vertex_capacity;
    ASSERT_GE(capacity, static_cast<u32>(std::size(kCases)));
    u32* outcodes = device->m_workspace->m_outcodes;
    for (u32 i = 0; i < capacity; ++i) outcodes[i] = 0xDEAD;

    std::vector<f32> vertices;
    for (const OutcodeCase& c : kCases) vertices.insert(vertices.end(), {c.x, c.y, c.z, c.w});
    device->ComputeOutcodes(vertices.data(), 0);
    EXPECT_EQ(outcodes[0], 0xDEADu);
    device->ComputeOutcodes(vertices.data(), static_cast<u32>(std::size(kCases)));
    for (size_t i = 0; i < std::size(kCases); ++i) EXPECT_EQ(outcodes[i], kCases[i].code) << i;
    EXPECT_EQ(outcodes[std::size(kCases)], 0xDEADu);
    EXPECT_TRUE(Messages().errors.empty());

    // One more than the capacity is refused whole.
    std::vector<f32> many(4 * static_cast<size_t>(capacity + 1), -1.0f);
    device->ComputeOutcodes(many.data(), capacity + 1);
    EXPECT_EQ(Messages().errors.size(), 1u);
    EXPECT_EQ(outcodes[0], kCases[0].code);
    device->ComputeOutcodes(many.data(), capacity);
    EXPECT_EQ(outcodes[capacity - 1], KVR_OUTCODE_X_LOW | KVR_OUTCODE_Y_LOW | KVR_OUTCODE_Z_LOW);
}
#endif
