// The Direct3D-style device the frame benchmarks draw through: a back buffer (XRGB8888 unless
// asked) with a 32-bit z-buffer attached, a texture (RGB565 unless asked; mip-mapped when asked)
// filled by the caller, and the engine's reset states: no culling, linear filtering, alpha
// modulated by the diffuse colour.
#pragma once

#include <cstring>
#include <functional>

#include "DirectX/D3D.h"

// Owns the DirectDraw objects from construction to destruction. The constructor stops at the first
// failure and leaves the reason in Error(), which a caller must check before using the public
// pointers; the destructor releases whatever was made up to then.
class BenchDevice {
public:
    // fill writes the texture's texels (every level of it) before it is set.
    BenchDevice(i32 width, i32 height, i32 textureSize, u32 mipCount,
                const std::function<void(dx::IDirectDrawSurface7*)>& fill,
                KVR_PixelFormat targetFormat = KVR_PIXELFORMAT_XRGB8888,
                KVR_PixelFormat textureFormat = KVR_PIXELFORMAT_RGB565)
    {
        void* made = nullptr;
        if (dx::DirectDrawCreateEx(nullptr, &made, dx::IID_IDirectDraw7, nullptr) != dx::DD_OK) {
            error_ = "no DirectDraw object";
            return;
        }
        dd_ = static_cast<dx::IDirectDraw7*>(made);
        dd_->SetCooperativeLevel(nullptr, dx::DDSCL_NORMAL);
        // The result is not looked at here: d3d stays NULL on failure and is tested together with
        // the surfaces below.
        dd_->QueryInterface(dx::IID_IDirect3D7, reinterpret_cast<void**>(&d3d));
        // DDSCAPS_3DDEVICE marks the surface as one a Direct3D device can render to, which
        // CreateDevice needs.
        back_ = Surface(dx::DescribeFormat(targetFormat),
                        dx::DDSCAPS_OFFSCREENPLAIN | dx::DDSCAPS_VIDEOMEMORY | dx::DDSCAPS_3DDEVICE, width, height, 0);
        dx::DDPIXELFORMAT zf;
        std::memset(&zf, 0, sizeof zf);
        zf.dwSize = sizeof zf;
        zf.dwFlags = dx::DDPF_ZBUFFER;
        zf.dwZBufferBitDepth = 32;
        zf.dwZBitMask = 0xFFFFFFFFu;
        z_ = Surface(zf, dx::DDSCAPS_ZBUFFER | dx::DDSCAPS_VIDEOMEMORY, width, height, 0);
        // A mip chain is a complex surface: one CreateSurface call makes all its levels. With a
        // mipCount of 0 the texture has a single level.
        const u32 textureCaps =
            dx::DDSCAPS_TEXTURE | dx::DDSCAPS_SYSTEMMEMORY | (mipCount ? dx::DDSCAPS_MIPMAP | dx::DDSCAPS_COMPLEX : 0u);
        texture = Surface(dx::DescribeFormat(textureFormat), textureCaps, textureSize, textureSize, mipCount);
        if (!back_ || !z_ || !texture || !d3d) {
            error_ = "surfaces could not be made";
            return;
        }
        // Attached before CreateDevice, because a Direct3D 7 device takes up the z-buffer its
        // render target has at that moment.
        back_->AddAttachedSurface(z_);
        fill(texture);
        if (d3d->CreateDevice(dx::IID_IDirect3DHALDevice, back_, &device) != dx::D3D_OK || !device) {
            error_ = "no Direct3D device";
            return;
        }
        device->SetRenderState(dx::D3DRENDERSTATE_CULLMODE, dx::D3DCULL_NONE);
        device->SetTextureStageState(0, dx::D3DTSS_MINFILTER, dx::D3DTFN_LINEAR);
        device->SetTextureStageState(0, dx::D3DTSS_MAGFILTER, dx::D3DTFG_LINEAR);
        // Without a chain there is nothing to blend between, so the mip filter keeps its default.
        if (mipCount) device->SetTextureStageState(0, dx::D3DTSS_MIPFILTER, dx::D3DTFP_LINEAR);
        device->SetTextureStageState(0, dx::D3DTSS_ALPHAOP, dx::D3DTOP_MODULATE);
        device->SetTextureStageState(0, dx::D3DTSS_ALPHAARG2, dx::D3DTA_DIFFUSE);
        device->SetTexture(0, texture);
    }

    ~BenchDevice()
    {
        // Users go before what they use: the device first, then the surfaces, then the two
        // interfaces they came from. After a failed construction some pointers are NULL and are
        // skipped.
        for (dx::IUnknown* p :
             {static_cast<dx::IUnknown*>(device), static_cast<dx::IUnknown*>(texture), static_cast<dx::IUnknown*>(z_),
              static_cast<dx::IUnknown*>(back_), static_cast<dx::IUnknown*>(d3d), static_cast<dx::IUnknown*>(dd_)})
            if (p) p->Release();
    }

    // A copy would release the same interfaces a second time.
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;

    // Why the device could not be made; NULL when it was.
    const char* Error() const { return error_; }

    // These pointers stay owned by this object; a caller uses them without releasing them, and not
    // beyond its lifetime.
    dx::IDirect3D7* d3d = nullptr;
    dx::IDirect3DDevice7* device = nullptr;
    dx::IDirectDrawSurface7* texture = nullptr;

    dx::IDirectDrawSurface7* BackBuffer() const { return back_; }

private:
    // Returns NULL when the surface cannot be made, since s is set only by a successful
    // CreateSurface; the constructor checks for that. The caller takes over the reference.
    dx::IDirectDrawSurface7* Surface(const dx::DDPIXELFORMAT& pf, u32 caps, i32 width, i32 height, u32 mips)
    {
        dx::DDSURFACEDESC2 desc;
        std::memset(&desc, 0, sizeof desc);
        // DirectDraw recognizes the structure by this size and refuses a wrong one.
        desc.dwSize = sizeof desc;
        // The flags name the fields that count. With mips at 0 the mip-map count is not among
        // them, so the 0 stored below is not a request.
        desc.dwFlags = dx::DDSD_CAPS | dx::DDSD_WIDTH | dx::DDSD_HEIGHT | dx::DDSD_PIXELFORMAT |
            (mips ? dx::DDSD_MIPMAPCOUNT : 0u);
        desc.dwWidth = static_cast<u32>(width);
        desc.dwHeight = static_cast<u32>(height);
        desc.ddpfPixelFormat = pf;
        desc.ddsCaps.dwCaps = caps;
        desc.dwMipMapCount = mips;
        dx::IDirectDrawSurface7* s = nullptr;
        dd_->CreateSurface(&desc, &s, nullptr);
        return s;
    }

    // Points to string literals, so there is nothing to free.
    const char* error_ = nullptr;
    dx::IDirectDraw7* dd_ = nullptr;
    dx::IDirectDrawSurface7* back_ = nullptr;
    dx::IDirectDrawSurface7* z_ = nullptr;
};
