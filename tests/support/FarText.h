// Text a device draws at the ends of the int range, where its cells and glyphs reach past
// the range: the places, and the check that none of them changes a pixel of the device.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "Kavorin.h"

namespace kvr_test {

struct TextPlace {
    i32 x, y;
};

inline constexpr TextPlace kFarTextPlaces[] = {
    {0, INT32_MAX},
    {4, INT32_MAX - 5},
    {INT32_MAX, 0},
    {INT32_MAX, INT32_MAX},
    {0, INT32_MIN},
    {INT32_MIN, 0},
    {INT32_MIN, INT32_MIN},
    {INT32_MIN, INT32_MAX - 1},
    {INT32_MAX - 3, INT32_MIN},
};

// Text in white on red at each place leaves the w x h pixels, read by pixel, as they were.
inline void ExpectFarTextDrawsNothing(KVR_Device* d, i32 w, i32 h, const std::function<u32(i32 x, i32 y)>& pixel)
{
    std::vector<u32> before;
    for (i32 y = 0; y < h; ++y)
        for (i32 x = 0; x < w; ++x) before.push_back(pixel(x, y));
    for (const TextPlace& p : kFarTextPlaces) {
        SCOPED_TRACE(testing::Message() << "text at " << p.x << "," << p.y);
        d->DrawText("Wg_|", p.x, p.y, &KVR_Colour::White, &KVR_Colour::Red);
        i32 changed = 0;
        for (i32 y = 0; y < h; ++y)
            for (i32 x = 0; x < w; ++x) changed += pixel(x, y) != before[static_cast<size_t>(y) * w + x];
        EXPECT_EQ(changed, 0);
    }
}

}  // namespace kvr_test
