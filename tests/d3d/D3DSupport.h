// Helpers of the tests of the Direct3D-style device: the DirectDraw object it is made from,
// surfaces and z-buffer formats, and the vertex layouts it draws.
#pragma once

#include <cstring>

#include <gtest/gtest.h>

#include "DirectX/D3D.h"

namespace d3d_test {

// A surface description, zeroed but for its size.
inline dx::DDSURFACEDESC2 Desc()
{
    dx::DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    return d;
}

struct TL {  // 28-byte vertex of format 0x144
    f32 x, y, z, rhw;
    u32 diffuse;
    f32 u, v;
};
struct TLS {  // 32-byte vertex of format 0x1C4
    f32 x, y, z, rhw;
    u32 diffuse, specular;
    f32 u, v;
};
struct LV {  // 20-byte vertex of format 0x44
    f32 x, y, z, rhw;
    u32 diffuse;
};
static_assert(sizeof(TL) == 28 && sizeof(TLS) == 32 && sizeof(LV) == 20, "vertex layouts");

// A DirectDraw object at the normal cooperative level, and its Direct3D interface.
inline void OpenDirectDraw(dx::IDirectDraw7** dd, dx::IDirect3D7** d3d)
{
    void* made = nullptr;
    ASSERT_EQ(dx::DD_OK, dx::DirectDrawCreateEx(nullptr, &made, dx::IID_IDirectDraw7, nullptr));
    *dd = static_cast<dx::IDirectDraw7*>(made);
    ASSERT_EQ(dx::DD_OK, (*dd)->SetCooperativeLevel(nullptr, dx::DDSCL_NORMAL));
    ASSERT_EQ(dx::D3D_OK, (*dd)->QueryInterface(dx::IID_IDirect3D7, reinterpret_cast<void**>(d3d)));
}

// A w x h surface of dd in the pixel format with the caps and, when not 0, mips levels.
inline dx::IDirectDrawSurface7* MakeSurface(dx::IDirectDraw7* dd, const dx::DDPIXELFORMAT& format, i32 w, i32 h,
                                            u32 caps, u32 mips = 0)
{
    dx::DDSURFACEDESC2 d = Desc();
    d.dwFlags = dx::DDSD_CAPS | dx::DDSD_WIDTH | dx::DDSD_HEIGHT | dx::DDSD_PIXELFORMAT;
    d.dwWidth = static_cast<u32>(w);
    d.dwHeight = static_cast<u32>(h);
    d.ddpfPixelFormat = format;
    d.ddsCaps.dwCaps = caps;
    if (mips) {
        d.dwFlags |= dx::DDSD_MIPMAPCOUNT;
        d.dwMipMapCount = mips;
    }
    dx::IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(dx::DD_OK, dd->CreateSurface(&d, &s, nullptr));
    return s;
}

inline dx::IDirectDrawSurface7* MakeSurface(dx::IDirectDraw7* dd, KVR_PixelFormat format, i32 w, i32 h, u32 caps,
                                            u32 mips = 0)
{
    return MakeSurface(dd, dx::DescribeFormat(format), w, h, caps, mips);
}

// The first format the HAL device offers for a z-buffer alone, of bits bits when bits is not
// 0; out is left as it is when there is none.
inline void FindZFormat(dx::IDirect3D7* d3d, u32 bits, dx::DDPIXELFORMAT* out)
{
    struct Search {
        u32 bits;
        dx::DDPIXELFORMAT* out;
    } search{bits, out};
    const auto first = [](dx::DDPIXELFORMAT* pf, void* context) -> dx::HRESULT {
        const Search& s = *static_cast<Search*>(context);
        if (pf->dwFlags != dx::DDPF_ZBUFFER || (s.bits != 0 && pf->dwZBufferBitDepth != s.bits))
            return dx::DDENUMRET_OK;
        *s.out = *pf;
        return dx::DDENUMRET_CANCEL;
    };
    ASSERT_EQ(dx::D3D_OK, d3d->EnumZBufferFormats(dx::IID_IDirect3DHALDevice, first, &search));
}

}  // namespace d3d_test
