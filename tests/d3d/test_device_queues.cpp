// Devices whose drawing is queued: calls that queue nothing, and two devices on one target.
#include "D3DSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace dx;
using namespace d3d_test;

namespace {

TL T(f32 x, f32 y, u32 c, f32 z = 0.5f, f32 u = 0, f32 v = 0) { return TL{x, y, z, 1.0f, c, u, v}; }

// A DirectDraw object with a 16-bit target and its 32-bit z-buffer; devices are made on demand.
class Queues : public ::testing::Test {
public:
    static constexpr i32 kSize = 64;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OpenDirectDraw(&m_dd, &m_d3d));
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
        return MakeSurface(m_dd, format, size, size, caps);
    }
    IDirectDrawSurface7* Target()
    {
        return Surface(KVR_PIXELFORMAT_RGB565, kSize, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY | DDSCAPS_3DDEVICE);
    }
    IDirectDrawSurface7* ZBuffer()
    {
        DDPIXELFORMAT zf{};
        FindZFormat(m_d3d, 32, &zf);
        return MakeSurface(m_dd, zf, kSize, kSize, DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY);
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

constexpr u16 kGreen = 0x07E0, kRed = 0xF800, kBlue = 0x001F;

// A triangle over the whole target.
void Cover(IDirect3DDevice7* d, u32 colour, f32 z = 0.5f)
{
    const TL t[3] = {T(-8, -8, colour, z), T(200, -8, colour, z), T(-8, 200, colour, z)};
    ASSERT_EQ(D3D_OK, d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX_PLAIN, t, 3, 0));
}

// Many small triangles over the whole target in one call: enough for the queue to be handed to
// the workers at once.
void CoverInPieces(IDirect3DDevice7* d, u32 colour)
{
    std::vector<TL> v;
    for (i32 i = 0; i < 9000; ++i) {
        const f32 x = static_cast<f32>((i * 7) % 64) - 2.0f, y = static_cast<f32>((i * 13) % 64) - 2.0f;
        v.push_back(T(x, y, colour));
        v.push_back(T(x + 9, y, colour));
        v.push_back(T(x, y + 9, colour));
    }
    ASSERT_EQ(D3D_OK,
              d->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX_PLAIN, v.data(), static_cast<u32>(v.size()), 0));
}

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

TEST_F(Queues, WhatADeviceDrawsOverAnotherDevicesQueuedDrawingIsOnTop)
{
    // Device B queues a green triangle over the whole target (writing depth 0.5); device A, at one
    // thread or four, then draws over it in each way there is. A's drawing must be on top.
    struct Way {
        const char* name;
        std::function<void(Queues&, IDirect3DDevice7*)> draw;  // by A, red where probed
        i32 x, y;
    };
    const TL wedge[3] = {T(32, 10, 0xFFFF0000), T(60, 56, 0xFFFF0000), T(4, 56, 0xFFFF0000)};
    const std::vector<Way> ways = {
        {"a line list",
         [](Queues&, IDirect3DDevice7* a) {
             const TL line[2] = {T(2, 10, 0xFFFF0000), T(60, 10, 0xFFFF0000)};
             ASSERT_EQ(D3D_OK, a->DrawPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX_PLAIN, line, 2, 0));
         },
         32, 10},
        {"a line strip",
         [](Queues&, IDirect3DDevice7* a) {
             const TL strip[3] = {T(2, 10, 0xFFFF0000), T(40, 10, 0xFFFF0000), T(40, 50, 0xFFFF0000)};
             ASSERT_EQ(D3D_OK, a->DrawPrimitive(D3DPT_LINESTRIP, D3DFVF_TLVERTEX_PLAIN, strip, 3, 0));
         },
         40, 30},
        {"a point list",
         [](Queues&, IDirect3DDevice7* a) {
             const TL point[1] = {T(32, 10, 0xFFFF0000)};
             ASSERT_EQ(D3D_OK, a->DrawPrimitive(D3DPT_POINTLIST, D3DFVF_TLVERTEX_PLAIN, point, 1, 0));
         },
         32, 10},
        {"a triangle in wireframe",
         [wedge](Queues&, IDirect3DDevice7* a) {
             a->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
             ASSERT_EQ(D3D_OK, a->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX_PLAIN, wedge, 3, 0));
         },
         32, 10},
        {"a triangle in point fill",
         [wedge](Queues&, IDirect3DDevice7* a) {
             a->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_POINT);
             const u16 indices[3] = {0, 1, 2};
             ASSERT_EQ(D3D_OK,
                       a->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX_PLAIN, wedge, 3, indices, 3, 0));
         },
         32, 10},
        {"a solid triangle",
         [wedge](Queues&, IDirect3DDevice7* a) {
             ASSERT_EQ(D3D_OK, a->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX_PLAIN, wedge, 3, 0));
         },
         32, 32},
        {"a clear of the target",
         [](Queues&, IDirect3DDevice7* a) {
             D3DRECT part{16, 16, 48, 48};
             ASSERT_EQ(D3D_OK, a->Clear(1, &part, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0));
         },
         32, 32},
        // And what the program itself writes into the target.
        {"a colour fill",
         [](Queues& q, IDirect3DDevice7*) {
             DDBLTFX fx{};
             fx.dwSize = sizeof fx;
             fx.dwFillColor = kRed;
             RECT part{16, 16, 48, 48};
             ASSERT_EQ(DD_OK, q.m_target->Blt(&part, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
         },
         32, 32},
        {"a write through a lock",
         [](Queues& q, IDirect3DDevice7*) {
             DDSURFACEDESC2 d = Desc();
             ASSERT_EQ(DD_OK, q.m_target->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
             std::memcpy(static_cast<u8*>(d.lpSurface) + 32 * d.lPitch + 32 * 2, &kRed, 2);
             ASSERT_EQ(DD_OK, q.m_target->Unlock(nullptr));
         },
         32, 32},
    };
    for (const Way& way : ways)
        for (i32 threads : {1, 4}) {
            SCOPED_TRACE(std::string(way.name) + ", device A at " + std::to_string(threads) + " threads");
            IDirect3DDevice7* b = Device(m_target, 4);
            IDirect3DDevice7* a = Device(m_target, threads);
            b->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
            a->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_FALSE);
            ASSERT_NO_FATAL_FAILURE(Cover(b, 0xFF00FF00));
            ASSERT_TRUE(b->Rasterizer().HasQueued());
            way.draw(*this, a);
            EXPECT_EQ(kRed, Pixel(way.x, way.y));
            EXPECT_EQ(kGreen, Pixel(1, 62));  // B's triangle, where A drew nothing
        }
}

TEST_F(Queues, WhatAnotherDeviceWritesToTheDepthsComesAfterTheQueuedDrawing)
{
    // B queues a triangle writing depth 0.5; A clears the depths after it: on the same target,
    // and on another target that shares the z-buffer.
    IDirectDrawSurface7* other = Target();
    m_surfaces.push_back(other);
    ASSERT_EQ(DD_OK, other->AddAttachedSurface(m_z));
    for (IDirectDrawSurface7* a_target : {m_target, other})
        for (i32 threads : {1, 4}) {
            SCOPED_TRACE(std::string(a_target == m_target ? "the same target" : "another target") + ", A at " +
                         std::to_string(threads) + " threads");
            IDirect3DDevice7* b = Device(m_target, 4);
            IDirect3DDevice7* a = Device(a_target, threads);
            b->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
            ASSERT_NO_FATAL_FAILURE(Cover(b, 0xFF00FF00, 0.5f));
            ASSERT_TRUE(b->Rasterizer().HasQueued());
            ASSERT_EQ(D3D_OK, a->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
            EXPECT_EQ(1.0f, Depth(20, 20));
            // A triangle A draws next is tested against the cleared depths.
            ASSERT_NO_FATAL_FAILURE(Cover(a, 0xFFFF0000, 0.75f));
            EXPECT_EQ(kRed, Pixel(20, 20, a_target));
            EXPECT_EQ(0.75f, Depth(20, 20));
        }
}

TEST_F(Queues, ADeviceDrawingWhileAnotherDevicesWorkersDrawTheSameTargetWaitsForThem)
{
    // B's queue is handed to its workers at once; A draws over it while they draw, in each way:
    // B's pixels must all be written before A's (ThreadSanitizer sees a race otherwise).
    struct Way {
        const char* name;
        i32 threads;
        std::function<void(IDirect3DDevice7*)> draw;
        i32 x, y;
    };
    const std::vector<Way> ways = {
        {"a line at once", 1,
         [](IDirect3DDevice7* a) {
             const TL line[2] = {T(0, 20, 0xFFFF0000), T(64, 20, 0xFFFF0000)};
             ASSERT_EQ(D3D_OK, a->DrawPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX_PLAIN, line, 2, 0));
         },
         30, 20},
        {"a line from a queueing device", 4,
         [](IDirect3DDevice7* a) {
             const TL line[2] = {T(0, 20, 0xFFFF0000), T(64, 20, 0xFFFF0000)};
             ASSERT_EQ(D3D_OK, a->DrawPrimitive(D3DPT_LINELIST, D3DFVF_TLVERTEX_PLAIN, line, 2, 0));
         },
         30, 20},
        {"a clear at once", 1,
         [](IDirect3DDevice7* a) { ASSERT_EQ(D3D_OK, a->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0)); }, 30,
         20},
        {"triangles handed to A's own workers", 4, [](IDirect3DDevice7* a) { CoverInPieces(a, 0xFFFF0000); }, 30, 20},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        IDirect3DDevice7* b = Device(m_target, 4);
        IDirect3DDevice7* a = Device(m_target, way.threads);
        b->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_FALSE);
        a->SetRenderState(D3DRENDERSTATE_ZENABLE, D3DZB_FALSE);
        ASSERT_NO_FATAL_FAILURE(CoverInPieces(b, 0xFF00FF00));
        ASSERT_EQ(1u, b->Rasterizer().QueuesHandedOff());
        // A pause lets B's workers get going rather than leave the work to the thread that
        // waits for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        way.draw(a);
        EXPECT_EQ(kRed, Pixel(way.x, way.y));
    }
}
