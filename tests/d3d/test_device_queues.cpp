// Devices whose drawing is queued.
#include "DirectX/D3D.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace dx;

namespace {

DDSURFACEDESC2 Desc()
{
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    return d;
}

struct TL {  // format 0x144
    f32 x, y, z, rhw;
    u32 diffuse;
    f32 u, v;
};

TL T(f32 x, f32 y, u32 c, f32 z = 0.5f, f32 u = 0, f32 v = 0) { return TL{x, y, z, 1.0f, c, u, v}; }

HRESULT FirstZFormat(DDPIXELFORMAT* pf, void* context)
{
    if (pf->dwFlags != DDPF_ZBUFFER || pf->dwZBufferBitDepth != 32) return DDENUMRET_OK;
    *static_cast<DDPIXELFORMAT*>(context) = *pf;
    return DDENUMRET_CANCEL;
}

// A DirectDraw object with a 16-bit target and its 32-bit z-buffer; devices are made on demand.
class Queues : public ::testing::Test {
public:
    static constexpr i32 kSize = 64;

    void SetUp() override
    {
        void* made = nullptr;
        ASSERT_EQ(DD_OK, DirectDrawCreateEx(nullptr, &made, IID_IDirectDraw7, nullptr));
        m_dd = static_cast<IDirectDraw7*>(made);
        ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL));
        ASSERT_EQ(D3D_OK, m_dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&m_d3d)));
        m_target = Target();
        m_z = ZBuffer();
        ASSERT_NE(nullptr, m_target);
        ASSERT_NE(nullptr, m_z);
        ASSERT_EQ(DD_OK, m_target->AddAttachedSurface(m_z));
    }

    void TearDown() override
    {
        for (IDirect3DDevice7* d : m_devices) d->Release();
        for (IDirectDrawSurface7* s : m_surfaces) s->Release();
        m_z->Release();
        m_target->Release();
        m_d3d->Release();
        EXPECT_EQ(0, m_dd->LiveSurfaceCount());
        m_dd->Release();
    }

    IDirectDrawSurface7* Surface(KVR_PixelFormat format, i32 size, u32 caps)
    {
        DDSURFACEDESC2 d = Desc();
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = d.dwHeight = static_cast<u32>(size);
        d.ddpfPixelFormat = DescribeFormat(format);
        d.ddsCaps.dwCaps = caps;
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(DD_OK, m_dd->CreateSurface(&d, &s, nullptr));
        return s;
    }
    IDirectDrawSurface7* Target()
    {
        return Surface(KVR_PIXELFORMAT_RGB565, kSize, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY | DDSCAPS_3DDEVICE);
    }
    IDirectDrawSurface7* ZBuffer()
    {
        DDPIXELFORMAT zf{};
        EXPECT_EQ(D3D_OK, m_d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, FirstZFormat, &zf));
        DDSURFACEDESC2 d = Desc();
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = d.dwHeight = kSize;
        d.ddpfPixelFormat = zf;
        d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY;
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(DD_OK, m_dd->CreateSurface(&d, &s, nullptr));
        return s;
    }
    // A texture of 16-bit texels from texel(x, y), kept until the test ends.
    IDirectDrawSurface7* Texture(i32 size, const std::function<u16(i32, i32)>& texel)
    {
        IDirectDrawSurface7* t = Surface(KVR_PIXELFORMAT_RGB565, size, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
        for (i32 y = 0; y < size; ++y)
            for (i32 x = 0; x < size; ++x) {
                const u16 v = texel(x, y);
                std::memcpy(t->Pixels() + y * t->Pitch() + x * 2, &v, 2);
            }
        m_surfaces.push_back(t);
        return t;
    }

    // A device on target drawing the vertex colours (or a texture's texels) without culling.
    IDirect3DDevice7* Device(IDirectDrawSurface7* target, i32 threads)
    {
        IDirect3DDevice7* d = nullptr;
        EXPECT_EQ(D3D_OK, m_d3d->CreateDevice(IID_IDirect3DHALDevice, target, &d));
        d->Rasterizer().SetThreadCount(threads);
        d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m_devices.push_back(d);
        return d;
    }

    u16 Pixel(i32 x, i32 y, IDirectDrawSurface7* s = nullptr) const
    {
        s = s ? s : m_target;
        u16 v;
        std::memcpy(&v, s->Pixels() + y * s->Pitch() + x * 2, 2);
        return v;
    }
    f32 Depth(i32 x, i32 y) const
    {
        f32 v;
        std::memcpy(&v, m_z->Pixels() + y * m_z->Pitch() + x * 4, 4);
        return v;
    }
    std::vector<u16> Picture(IDirectDrawSurface7* s) const
    {
        std::vector<u16> out;
        for (i32 y = 0; y < kSize; ++y)
            for (i32 x = 0; x < kSize; ++x) out.push_back(Pixel(x, y, s));
        return out;
    }

    IDirectDraw7* m_dd = nullptr;
    IDirect3D7* m_d3d = nullptr;
    IDirectDrawSurface7* m_target = nullptr;
    IDirectDrawSurface7* m_z = nullptr;
    std::vector<IDirect3DDevice7*> m_devices;
    std::vector<IDirectDrawSurface7*> m_surfaces;
};

constexpr u16 kRed = 0xF800, kBlue = 0x001F;

}  // namespace

TEST_F(Queues, ADrawThatQueuesNothingLeavesNoStateForTheNextDraw)
{
    // The first call after a flush names only vertices past the three it gives; then the texture
    // gets a colour key, or the managed copies are evicted and another texture is drawn. The
    // pictures are those of one thread.
    struct Case {
        const char* name;
        std::function<void(Queues&, IDirect3DDevice7*, IDirectDrawSurface7*)> between;
    };
    const std::vector<Case> cases = {
        {"the texture gets a colour key",
         [](Queues&, IDirect3DDevice7*, IDirectDrawSurface7* tex) {
             DDCOLORKEY key{kBlue, kBlue};
             ASSERT_EQ(DD_OK, tex->SetColorKey(DDCKEY_SRCBLT, &key));
         }},
        {"the managed textures are evicted and another texture drawn",
         [](Queues& q, IDirect3DDevice7* d, IDirectDrawSurface7*) {
             ASSERT_EQ(D3D_OK, q.m_d3d->EvictManagedTextures());
             IDirectDrawSurface7* other = q.Texture(64, [](i32 x, i32 y) { return static_cast<u16>(x * 64 + y * 3); });
             ASSERT_EQ(D3D_OK, d->SetTexture(0, other));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<u16>> pictures;
        for (i32 threads : {1, 4}) {
            IDirectDrawSurface7* target = Target();
            m_surfaces.push_back(target);
            IDirect3DDevice7* d = Device(target, threads);
            d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            d->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 1);
            IDirectDrawSurface7* tex = Texture(4, [](i32 x, i32 y) { return (x + y) % 2 ? kBlue : kRed; });
            ASSERT_EQ(D3D_OK, d->SetTexture(0, tex));
            ASSERT_EQ(D3D_OK, d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
            Pixel(0, 0, target);  // drawn: the next call is the first of a new queue
            const TL three[3] = {T(0, 0, 0xFFFFFFFF), T(60, 0, 0xFFFFFFFF), T(0, 60, 0xFFFFFFFF)};
            const u16 past[3] = {3, 4, 5};
            ASSERT_EQ(D3D_OK, d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX_PLAIN, three, 3, past, 3, 0));
            EXPECT_FALSE(d->Rasterizer().HasQueued());
            c.between(*this, d, tex);
            const TL quad[4] = {T(0, 0, 0xFFFFFFFF, 0.5f, 0, 0), T(64, 0, 0xFFFFFFFF, 0.5f, 1, 0),
                                T(64, 64, 0xFFFFFFFF, 0.5f, 1, 1), T(0, 64, 0xFFFFFFFF, 0.5f, 0, 1)};
            ASSERT_EQ(D3D_OK, d->DrawPrimitive(D3DPT_TRIANGLEFAN, D3DFVF_TLVERTEX_PLAIN, quad, 4, 0));
            EXPECT_EQ(threads > 1, d->Rasterizer().HasQueued());
            pictures.push_back(Picture(target));
        }
        EXPECT_TRUE(pictures[0] == pictures[1]);
        EXPECT_NE(pictures[0][0], pictures[0][20]);  // the texels show
    }
}
