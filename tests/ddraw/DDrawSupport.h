// Shared helpers of the DirectDraw-style layer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DirectX/DDraw.h"

namespace ddraw_test {

using namespace dx;

// Builds zeroed, sized DirectDraw structures and a fixture that owns one DirectDraw object and the
// surfaces made through it. A test on the fixture creates surfaces with Plain, runs layer calls on
// them, and uses Get and Put to read or write single pixels straight in surface memory, without a
// Lock. Plain records its surfaces in m_owned, and TearDown releases them before it checks for
// leaks.
inline DDSURFACEDESC2 Desc()
{
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    return d;
}

// The value is a raw pixel in the target surface's own format, not an RGB colour.
inline DDBLTFX Fill(u32 value)
{
    DDBLTFX fx;
    std::memset(&fx, 0, sizeof fx);
    fx.dwSize = sizeof fx;
    fx.dwFillColor = value;
    return fx;
}

// A DirectDraw object of the primary adapter at the normal cooperative level.
class DDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFaults();
        void* made = nullptr;
        ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, &made, IID_IDirectDraw7, nullptr));
        m_dd = static_cast<IDirectDraw7*>(made);
        ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
    }

    void TearDown() override
    {
        ClearFaults();
        // The surfaces go first, so that the count below sees only what a test did not release.
        for (IDirectDrawSurface7* s : m_owned) s->Release();
        if (m_dd) {
            EXPECT_EQ(0, m_dd->LiveSurfaceCount()) << "surfaces leaked";
            m_dd->Release();
        }
    }

    // An off-screen surface of the format in system memory, released by the fixture.
    IDirectDrawSurface7* Plain(KVR_PixelFormat format, i32 w, i32 h,
                               u32 caps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY)
    {
        DDSURFACEDESC2 d = Desc();
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = static_cast<u32>(w);
        d.dwHeight = static_cast<u32>(h);
        d.ddpfPixelFormat = DescribeFormat(format);
        d.ddsCaps.dwCaps = caps;
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(DD_OK, m_dd->CreateSurface(&d, &s, nullptr));
        // TearDown gives up this reference, so a test must not release the surface on its own
        // account.
        if (s) m_owned.push_back(s);
        return s;
    }

    // Raw pixel value at (x, y).
    static u32 Get(IDirectDrawSurface7* s, i32 x, i32 y)
    {
        const u8* p = s->Pixels() + static_cast<size_t>(y) * s->Pitch() + static_cast<size_t>(x) * s->BytesPerPixel();
        u32 v = 0;
        // Lowest byte first: the bytes 0x34, 0x12 give 0x1234.
        for (i32 k = 0; k < s->BytesPerPixel(); ++k) v |= static_cast<u32>(p[k]) << (8 * k);
        return v;
    }

    static void Put(IDirectDrawSurface7* s, i32 x, i32 y, u32 v)
    {
        u8* p = s->Pixels() + static_cast<size_t>(y) * s->Pitch() + static_cast<size_t>(x) * s->BytesPerPixel();
        // Bytes of v above the pixel size are dropped.
        for (i32 k = 0; k < s->BytesPerPixel(); ++k) p[k] = static_cast<u8>(v >> (8 * k));
    }

    IDirectDraw7* m_dd = nullptr;
    std::vector<IDirectDrawSurface7*> m_owned;
};

}  // namespace ddraw_test
