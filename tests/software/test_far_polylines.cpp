// Software polylines with ends beyond the int range (up to 1e30 off): the walk keeps the true
// line's way across the image, where holding each coordinate to the range apart would bend it.
#include <cstring>
#include <string>
#include <vector>

#include "DeviceSupport.h"

namespace software_test {
namespace {

constexpr i32 kW = 640, kH = 480;

// 113-bit floating point holds f32 ends 1e30 off and the points of the image exactly enough.
using Quad = __float128;

class FarPolylineTest : public SceneTest {};

struct Case {
    const char* name;
    f32 x0, y0, x1, y1;
    i32 x, y;  // a pixel the true line crosses that must be drawn
};

TEST_F(FarPolylineTest, EndsBeyondTheIntRangeKeepTheTrueLinesWay)
{
    const Case cases[] = {
        {"1e30 left and 1e20 up, to the bottom row", -1e30f, -1e20f, 300, 479, 0, 479},
        {"1e30 right and 3e9 down, from the middle", 320, 240, 1e30f, 3e9f, 639, 240},
        {"5e9 right and 1e30 up, to the bottom", 5e9f, -1e30f, 100, 479, 100, 0},
        {"4e9 off both ways, across", -4e9f, 1e9f, 4e9f, -999999488.0f, 600, 106},
        {"1e30 off both ways, steep", 1e20f, -1e30f, -1e20f, 1e30f, 0, 240},
    };
    const u8 white = static_cast<u8>(KVR_Colour::White.GetPaletteIndex());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (i32 y = 0; y < kH; ++y) std::memset(g_frame_buffer + static_cast<ptrdiff_t>(y) * g_frame_pitch, 0, kW);
        KVR_LineVertex l[2] = {{c.x0, c.y0, 0, 1}, {c.x1, c.y1, 0, 1}};
        EXPECT_EQ(device->DrawPolyline(l, &KVR_Colour::White, 2), 1);
        auto lit = [&](i32 x, i32 y) { return g_frame_buffer[static_cast<ptrdiff_t>(y) * g_frame_pitch + x] == white; };
        EXPECT_TRUE(lit(c.x, c.y));

        // Along the major axis: where the true line is well inside the image and between the
        // ends, one pixel, within a pixel of it; nowhere a pixel farther off.
        const Quad dx = Quad(c.x1) - Quad(c.x0), dy = Quad(c.y1) - Quad(c.y0);
        const bool x_major = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
        const Quad major0 = x_major ? c.x0 : c.y0, major1 = x_major ? c.x1 : c.y1;
        const Quad minor0 = x_major ? c.y0 : c.x0, minor1 = x_major ? c.y1 : c.x1;
        const i32 length = x_major ? kW : kH, across = x_major ? kH : kW;
        i32 far = 0, gaps = 0, drawn = 0;
        for (i32 m = 0; m < length; ++m) {
            const f64 exact = static_cast<f64>(minor0 + (Quad(m) - major0) * (minor1 - minor0) / (major1 - major0));
            const Quad lo = major0 < major1 ? major0 : major1, hi = major0 < major1 ? major1 : major0;
            const bool between = Quad(m) > lo + 1 && Quad(m) < hi - 1;
            i32 here = 0;
            for (i32 n = 0; n < across; ++n) {
                if (!lit(x_major ? m : n, x_major ? n : m)) continue;
                ++here;
                ++drawn;
                if (std::fabs(n - exact) > 1.0) ++far;
            }
            if (between && exact >= 1 && exact <= across - 2 && here != 1) ++gaps;
        }
        EXPECT_EQ(far, 0);
        EXPECT_EQ(gaps, 0);
        EXPECT_GT(drawn, 100);
    }
}

}  // namespace
}  // namespace software_test
