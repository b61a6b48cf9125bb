// Software polylines with ends off the image: the pixels on the image are those of the
// whole walk, and ends hundreds of millions of pixels away draw as quickly as near ones;
// ends beyond the int range walk along the line (test_far_polylines.cpp), infinite ones from
// the range's end.
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "DeviceSupport.h"

namespace software_test {
namespace {

constexpr i32 kW = 640, kH = 480;

class PolylineTest : public SceneTest {
protected:
    std::vector<u8> Image()
    {
        std::vector<u8> image(static_cast<size_t>(kW) * kH);
        for (i32 y = 0; y < kH; ++y)
            for (i32 x = 0; x < kW; ++x) image[static_cast<size_t>(y) * kW + x] = BackPixel(x, y);
        return image;
    }

    void Draw(i32 x0, i32 y0, i32 x1, i32 y1, const KVR_Colour& colour)
    {
        KVR_LineVertex l[2] = {{static_cast<f32>(x0), static_cast<f32>(y0), 0, 1},
                               {static_cast<f32>(x1), static_cast<f32>(y1), 0, 1}};
        EXPECT_EQ(device->DrawPolyline(l, &colour, 2), 1);
    }
};

// The line drawers' walk from its definition: max(a, b) pixels from the start, the error
// 2b - a stepping diagonally when not negative, every pixel on the image written.
void ReferenceWalk(std::vector<u8>& image, i32 x0, i32 y0, i32 x1, i32 y1, u8 c)
{
    const i32 dx = x1 - x0, dy = y1 - y0;
    const i32 a = dx < 0 ? -dx : dx, b = dy < 0 ? -dy : dy;
    const i32 sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const bool xMajor = a >= b;
    const i32 major = xMajor ? a : b, minor = xMajor ? b : a;
    i32 e = 2 * minor - major, x = x0, y = y0;
    for (i32 i = 0; i < major; ++i) {
        if (x >= 0 && x < kW && y >= 0 && y < kH) image[static_cast<size_t>(y) * kW + x] = c;
        if (e >= 0) {
            x += sx, y += sy;
            e += 2 * minor - 2 * major;
        } else {
            (xMajor ? x : y) += xMajor ? sx : sy;
            e += 2 * minor;
        }
    }
}

TEST_F(PolylineTest, EndsOffTheImageDrawThePixelsOfTheWholeWalk)
{
    std::vector<u8> expected(static_cast<size_t>(kW) * kH, 0);
    // Segments crossing, touching and missing the image from every side and corner.
    std::vector<std::array<i32, 4>> lines = {
        {-20, 5, 660, 5},    {3, 470, 3, 900},       {-100, -100, 700, 580},  {700, -50, -60, 500},
        {-1, 0, 640, 0},     {0, -1, 0, 480},        {639, 479, 2000, 2000},  {-300, 479, 1000, 479},
        {-5, -7, -1, 900},   {640, 0, 1280, 300},    {320, 240, 5000, -3000}, {-2000, 2480, 2640, -2000},
        {100, -1, 101, 479}, {-639, -479, 639, 479}, {320, -2000, 321, 2480}, {-2000, 241, 2640, 239},
    };
    // And a spread of others with ends up to a few thousand pixels off.
    u32 seed = 12345;
    auto next = [&](i32 lo, i32 hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + static_cast<i32>((seed >> 8) % static_cast<u32>(hi - lo + 1));
    };
    for (int n = 0; n < 300; ++n)
        lines.push_back({next(-3000, 3640), next(-3000, 3480), next(-3000, 3640), next(-3000, 3480)});
    for (size_t n = 0; n < lines.size(); ++n) {
        const auto [x0, y0, x1, y1] = lines[n];
        const KVR_Colour colour = FixtureColour(static_cast<i32>(1 + n % 254));
        Draw(x0, y0, x1, y1, colour);
        ReferenceWalk(expected, x0, y0, x1, y1, static_cast<u8>(colour.GetPaletteIndex()));
    }
    const std::vector<u8> drawn = Image();
    size_t wrong = 0, lit = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        wrong += drawn[i] != expected[i];
        lit += expected[i] != 0;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(lit, 10000u);  // the lines do cross the image
}

TEST_F(PolylineTest, EndsFarOffTheImageDrawOnlyWhatIsOnIt)
{
    struct Case {
        const char* name;
        f32 x0, y0, x1, y1;
        // The pixels on the image: x = x_base + x_step t, y = y_base + y_step t for t < n.
        i32 x_base, x_step, y_base, y_step, n;
    };
    const Case cases[] = {
        {"across", -9e8f, 5, 9e8f, 5, 0, 1, 5, 0, kW},
        {"a slope of 400 in 1.8e9: row 200 throughout", -9e8f, 0, 9e8f, 400, 0, 1, 200, 0, kW},
        {"down", 5, -9e8f, 5, 9e8f, 5, 0, 0, 1, kH},
        {"diagonal", -9e8f, -9e8f, 9e8f, 9e8f, 0, 1, 0, 1, kH},
        {"backwards", 9e8f, 7, -9e8f, 7, 0, 1, 7, 0, kW},
        {"from 1e9 off to the middle", -1e9f, 240, 320, 240, 0, 1, 240, 0, 320},
        {"from the middle to 1e9 off", 320, 240, 320, 1e9f, 320, 0, 240, 1, kH - 240},
        {"a slope of 400 in 3e9: row 200 throughout", -1.5e9f, 0, 1.5e9f, 400, 0, 1, 200, 0, kW},
        {"diagonal from 2e9 off both ways", -2e9f, -2e9f, 2e9f, 2e9f, 0, 1, 0, 1, kH},
        {"across from 3e9 off", -3e9f, 9, 3e9f, 9, 0, 1, 9, 0, kW},
        {"down from 2^31", 11, 2147483648.0f, 11, -1e38f, 11, 0, kH - 1, -1, kH},
        {"across from infinity", std::numeric_limits<f32>::infinity(), 13, -std::numeric_limits<f32>::infinity(), 13,
         kW - 1, -1, 13, 0, kW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (i32 y = 0; y < kH; ++y) std::memset(g_frame_buffer + static_cast<ptrdiff_t>(y) * g_frame_pitch, 0, kW);
        KVR_LineVertex l[2] = {{c.x0, c.y0, 0, 1}, {c.x1, c.y1, 0, 1}};
        EXPECT_EQ(device->DrawPolyline(l, &KVR_Colour::White, 2), 1);
        const u8 white = static_cast<u8>(KVR_Colour::White.GetPaletteIndex());
        std::vector<u8> expected(static_cast<size_t>(kW) * kH, 0);
        for (i32 t = 0; t < c.n; ++t)
            expected[static_cast<size_t>(c.y_base + c.y_step * t) * kW + (c.x_base + c.x_step * t)] = white;
        const std::vector<u8> drawn = Image();
        size_t wrong = 0;
        for (size_t i = 0; i < drawn.size(); ++i) wrong += drawn[i] != expected[i];
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
}  // namespace software_test
