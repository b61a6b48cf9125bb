// Rectangles, text colours and gamma levels of the software device that are not numbers
// or too large for an int: each takes the defined conversion's value, so no conversion
// is invalid (FE_INVALID is what the CPU raises for one that has no int).
#include <cfenv>
#include <limits>
#include <vector>

#include "DeviceSupport.h"

namespace software_test {
namespace {

constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
constexpr f32 kInf = std::numeric_limits<f32>::infinity();

class ConversionTest : public DeviceTest {
protected:
    // Copies the surface, row by row and without the pitch's padding, as 640 x 484 bytes. The 484
    // rows are the 480 of the image and two guard rows at either end, so a stray write there is
    // noticed too.
    std::vector<u8> Surface()
    {
        std::vector<u8> pixels;
        for (i32 row = 0; row < 484; ++row)
            for (i32 x = 0; x < 640; ++x) pixels.push_back(SurfacePixel(x, row));
        return pixels;
    }
};

// Draws each rectangle with both calls and checks three things: no invalid conversion was raised,
// the surface changed only if it should, and a known pixel has the right colour.
TEST_F(ConversionTest, RectanglesOfAnySizeConvertNothingInvalidly)
{
    struct Case {
        const char* name;
        KVR_ScreenRect rect;
        bool draws;
    };
    // The first case covers columns 5 to 7 and image rows 10 to 14, so surface pixel (6, 12) is in
    // its top row. 2^31 is one more than the largest int. Minus 2^31 still fits, but that left
    // edge plus a width of 1e38 does not.
    const Case cases[] = {
        {"on the image", {5, 10, 3, 5}, true},
        {"left not a number", {kNaN, 10, 3, 5}, false},
        {"size not a number", {5, 10, kNaN, kNaN}, false},
        {"infinitely wide", {0, 10, kInf, 5}, false},
        {"from minus infinity", {-kInf, 10, 3, 5}, false},
        {"infinitely far down", {5, kInf, 3, 5}, false},
        {"1e10 wide", {0, 10, 1e10f, 5}, false},
        {"3e9 tall", {5, 0, 3, 3e9f}, false},
        {"at 2^31", {2147483648.0f, 2147483648.0f, 3, 5}, false},
        {"at minus 2^31, 1e38 wide", {-2147483648.0f, 10, 1e38f, 5}, false},
        {"1e38 both ways", {-1e38f, -1e38f, 1e38f, 1e38f}, false},
    };
    const u8 green = static_cast<u8>(KVR_Colour::Green.GetPaletteIndex());
    const KVR_ScreenRect image{0, 0, 640, 480};
    device->BeginScene(nullptr);
    const std::vector<u8> black = Surface();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool fill : {false, true}) {
            // Wipes what the previous round drew, so that the comparison with the black surface
            // concerns this rectangle alone.
            device->DrawRectangle(&image, &KVR_Colour::Black);
            // The flag is sticky: once raised it stays until cleared, so it is cleared right
            // before the call under test.
            std::feclearexcept(FE_INVALID);
            if (fill)
                device->FillRectangle(&c.rect, 0.5f, &KVR_Colour::Green, nullptr);
            else
                device->DrawRectangle(&c.rect, &KVR_Colour::Green);
            EXPECT_FALSE(std::fetestexcept(FE_INVALID));
            EXPECT_EQ(Surface() != black, c.draws);
            EXPECT_EQ(SurfacePixel(6, 12), c.draws ? green : 0);
        }
    }
    device->EndScene();
}

TEST_F(ConversionTest, TextColoursThatAreNotNumbersConvertNothingInvalidly)
{
    const KVR_Colour colours[] = {{kNaN, 1, 0}, {0, kNaN, 0}, {0, 0, kNaN}, {kNaN, kNaN, kNaN}};
    device->BeginScene(nullptr);
    for (const KVR_Colour& colour : colours) {
        SCOPED_TRACE(testing::Message() << colour.r << ", " << colour.g << ", " << colour.b);
        // The bad colour is tried as foreground and as background, with an ordinary colour in the
        // other place.
        for (bool foreground : {false, true}) {
            std::feclearexcept(FE_INVALID);
            device->DrawText("X", 100, 10, foreground ? &colour : &KVR_Colour::White,
                             foreground ? &KVR_Colour::Black : &colour);
            EXPECT_FALSE(std::fetestexcept(FE_INVALID));
        }
    }
    device->EndScene();
}

// The order of the cases matters. The first sets 251, the refused levels must leave that value
// standing, and the last shows that a valid level is still taken afterwards. The accepted values
// fit 1 + 500 x level.
TEST_F(ConversionTest, GammaLevelsOutsideTheColourControlsRangeAreRefusedAfterADefinedConversion)
{
    struct Case {
        f32 level;
        i32 gamma;  // afterwards
    };
    const Case cases[] = {
        {0.5f, 251}, {kNaN, 251}, {kInf, 251}, {-kInf, 251}, {1e10f, 251}, {-1e38f, 251}, {1.0f, 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        std::feclearexcept(FE_INVALID);
        device->SetGamma(c.level);
        EXPECT_FALSE(std::fetestexcept(FE_INVALID));
        EXPECT_EQ(device->m_direct_draw->Gamma(), c.gamma);
    }
}

}  // namespace
}  // namespace software_test
