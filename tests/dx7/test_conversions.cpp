// Rectangles and sizes of the DirectX 7 device that are not numbers or too large for an
// int: the depth clear and the window set by the base SetMode take the defined
// conversion's values.
#include <limits>

#include "Dx7Support.h"

using namespace dx7_test;

namespace {

// Passes huge and NaN values through the device's float rectangles and window width and checks the
// effect, not the converted integers. The depth test compares the whole z-buffer with two
// reference pictures, one from a direct clear to 0.25 and one from ClearZBuffer over the full 64 x
// 64 area. The window test measures the real window against one of width 0.
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

class ConversionTest : public Dx7DeviceTest {
protected:
    void SetUp() override
    {
        Dx7DeviceTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(d->m_z_buffer, nullptr);
    }

    // The raw depth values of the z-buffer, row by row.
    std::vector<u32> Depths()
    {
        dx::IDirectDrawSurface7* z = d->m_z_buffer;
        dx::DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        EXPECT_EQ(z->GetSurfaceDesc(&desc), dx::DD_OK);
        const u32 bytes = desc.ddpfPixelFormat.dwZBufferBitDepth / 8;
        std::vector<u32> out;
        for (i32 y = 0; y < 64; ++y) {
            for (i32 x = 0; x < 64; ++x) {
                // Zeroed first because a depth value may take fewer than 4 bytes; the bytes not
                // copied stay 0 and the values compare cleanly.
                u32 v = 0;
                std::memcpy(&v, z->Pixels() + static_cast<size_t>(y) * z->Pitch() + static_cast<size_t>(x) * bytes,
                            bytes);
                out.push_back(v);
            }
        }
        return out;
    }
};

TEST_F(ConversionTest, ADepthClearOfAnyRectangleClearsWhatItCovers)
{
    const KVR_ScreenRect whole{0, 0, 64, 64};
    ASSERT_EQ(d->m_d3d_device->Clear(0, nullptr, dx::D3DCLEAR_ZBUFFER, 0, 0.25f, 0), dx::D3D_OK);
    const std::vector<u32> quarter = Depths();
    d->ClearZBuffer(&whole);
    const std::vector<u32> cleared = Depths();
    // If both pictures were equal, the cases below could not tell a clear from none.
    ASSERT_NE(quarter, cleared);

    struct Case {
        const char* name;
        KVR_ScreenRect rect;
        bool clears;
    };
    const Case cases[] = {
        {"far wider than the buffer", {0, 0, 1e30f, 1e30f}, true},
        {"from far before it to far after it", {-1e30f, -1e30f, 2e30f, 2e30f}, true},
        {"not a number", {kNaN, kNaN, 10, 10}, false},
        {"of no size", {0, 0, kNaN, kNaN}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts 0.25 back before each case, so that a rectangle that clears nothing leaves exactly
        // the quarter picture.
        ASSERT_EQ(d->m_d3d_device->Clear(0, nullptr, dx::D3DCLEAR_ZBUFFER, 0, 0.25f, 0), dx::D3D_OK);
        d->ClearZBuffer(&c.rect);
        EXPECT_TRUE(Depths() == (c.clears ? cleared : quarter));
    }
}

TEST_F(ConversionTest, AWindowWidthThatIsNotANumberSizesTheWindowAsAWidthOfNone)
{
    const auto windowWidth = [&](f32 width) {
        d->m_window_width = width;
        // The qualified name calls the base class's version even where the device overrides it.
        EXPECT_EQ(d->KVR_Device::SetMode(nullptr), 0);
        win::RECT r{};
        win::GetWindowRect(static_cast<win::HWND>(engine->m_window), &r);
        return r.right - r.left;
    };
    const i32 none = windowWidth(0.0f);
    EXPECT_GT(none, 0);  // the frame alone
    // NaN acts as width 0, leaving only the frame; the next line shows that a real width adds to
    // it pixel for pixel.
    EXPECT_EQ(windowWidth(kNaN), none);
    EXPECT_EQ(windowWidth(64.0f), none + 64);
}

}  // namespace
