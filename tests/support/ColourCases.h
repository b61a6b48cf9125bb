// Colours for the paths that turn a colour into pixels: channels beyond [0, 1], infinite
// or not numbers, each case named for the trace; and the check of the text colours a
// device writes.
#pragma once

#include <functional>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "Kavorin.h"

namespace kvr_test {

inline constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
inline constexpr f32 kInf = std::numeric_limits<f32>::infinity();

struct ColourCase {
    const char* name;
    f32 r, g, b;
};

// "W" written at (4, 4) on a green box of w x h pixels at the device's corner, once in white
// on the colour and once in the colour on white: each time the box holds nothing but green,
// white and the colour, read by pixel as green, white and expected.
inline void ExpectTextInTheColour(KVR_Device* d, const KVR_Colour& colour, u32 expected, u32 green, u32 white, i32 w,
                                  i32 h, const std::function<u32(i32 x, i32 y)>& pixel)
{
    ASSERT_NE(expected, green);
    ASSERT_NE(expected, white);
    for (bool foreground : {false, true}) {
        SCOPED_TRACE(foreground ? "foreground" : "background");
        const KVR_ScreenRect box{0, 0, static_cast<f32>(w), static_cast<f32>(h)};
        d->DrawRectangle(&box, &KVR_Colour::Green);
        d->DrawText("W", 4, 4, foreground ? &colour : &KVR_Colour::White, foreground ? &KVR_Colour::White : &colour);
        std::map<u32, int> seen;
        for (i32 y = 0; y < h; ++y)
            for (i32 x = 0; x < w; ++x) ++seen[pixel(x, y)];
        EXPECT_GT(seen[expected], 0);
        EXPECT_GT(seen[white], 0);
        EXPECT_EQ(seen.size(), 3u) << "the box, white and the colour";
    }
}

}  // namespace kvr_test
