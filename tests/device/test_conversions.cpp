// The defined float-to-int conversion and the rectangles made with it: values that are
// not numbers or lie beyond the i32 range give 0 or the range's nearest end.
#include <climits>
#include <limits>

#include <gtest/gtest.h>

#include "KVR_DirectDraw.h"
#include "KVR_FloatToInt.h"

namespace {

constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInf = std::numeric_limits<f32>::infinity();

TEST(FloatToInt, TruncatesTowardZeroAndHoldsEverythingElseToTheRange)
{
    struct Case {
        f32 in;
        i32 want;
    };
    const Case cases[] = {
        {0.0f, 0},
        {127.9f, 127},
        {-127.9f, -127},
        {2147483520.0f, 2147483520},  // the largest f32 below 2^31
        {2147483648.0f, INT32_MAX},
        {1e30f, INT32_MAX},
        {kInf, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {-2147483904.0f, INT32_MIN},  // the f32 below -2^31
        {-1e30f, INT32_MIN},
        {-kInf, INT32_MIN},
        {kNaN, 0},
        {-kNaN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KVR_FloatToInt(c.in), c.want) << c.in;
}

TEST(FloatToInt, RectanglesOfAnySizeBecomeDefinedRECTs)
{
    struct Case {
        KVR_ScreenRect in;
        dx::RECT want;
    };
    const Case cases[] = {
        {{1.9f, 2.9f, 10.5f, 3.2f}, {1, 2, 12, 6}},
        {{kNaN, 3.0f, 10.0f, 4.0f}, {0, 3, 0, 7}},
        {{0.0f, 0.0f, 1e30f, kNaN}, {0, 0, INT32_MAX, 0}},
        {{-1e30f, 5.0f, 1e30f, kInf}, {INT32_MIN, 5, 0, INT32_MAX}},
        {{2e9f, -2e9f, 2e9f, -2e9f}, {2000000000, -2000000000, INT32_MAX, INT32_MIN}},
    };
    for (const Case& c : cases) {
        dx::RECT out{9, 9, 9, 9};
        RectToRECT(c.in, &out);
        EXPECT_EQ(out.left, c.want.left);
        EXPECT_EQ(out.top, c.want.top);
        EXPECT_EQ(out.right, c.want.right);
        EXPECT_EQ(out.bottom, c.want.bottom);
    }
}

}  // namespace
