// The Direct3D-style interface and device on surfaces of the DirectDraw-style layer.
#include "D3DSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace dx;
using namespace d3d_test;

namespace {

// Builds a small software Direct3D setup for each test and reads the resulting pixels and depths
// straight from surface memory. Make creates the DirectDraw object, a back buffer, an attached
// z-buffer and a HAL device, in that order, and Teardown gives them up again and checks that no
// surface is left. Tests set states, draw triangles already in screen coordinates and compare
// single pixels with exact values of the target format. The later tests raise the rasterizer's
// thread count, which makes draws queue up, and check that this cannot be seen from outside.
class D3DTest : public ::testing::Test {
protected:
    void SetUp() override { Make(KVR_PIXELFORMAT_RGB565); }

    // Can be called again inside a test to get another format or size, since it first drops
    // whatever an earlier call made. The asserts leave only this function, so a failed step keeps
    // the later ones from using null pointers.
    void Make(KVR_PixelFormat format, i32 w = 32, i32 h = 32)
    {
        // A fault left armed would otherwise hit one of the calls below.
        ClearFaults();
        Teardown();
        ASSERT_NO_FATAL_FAILURE(OpenDirectDraw(&m_dd, &m_d3d));
        m_back = Surface(format, w, h, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY | DDSCAPS_3DDEVICE);
        ASSERT_NE(nullptr, m_back);
        DDPIXELFORMAT zf;
        // FindZFormat leaves its output alone when nothing matches, so the zeroed flags make the
        // check after it fail in that case.
        std::memset(&zf, 0, sizeof zf);
        ASSERT_NO_FATAL_FAILURE(FindZFormat(m_d3d, 0, &zf));
        ASSERT_EQ(DDPF_ZBUFFER, zf.dwFlags);
        m_z = MakeSurface(m_dd, zf, w, h, DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY);
        ASSERT_NE(nullptr, m_z);
        // The z-buffer is attached before the device is created on the back buffer, so the device
        // starts with a depth buffer.
        ASSERT_EQ(DD_OK, m_back->AddAttachedSurface(m_z));
        ASSERT_EQ(D3D_OK, m_d3d->CreateDevice(IID_IDirect3DHALDevice, m_back, &m_dev));
        // Gives every test the same start: black pixels and depth 1.0, the farthest value, so a
        // first draw at 0.5 passes the depth test.
        ASSERT_EQ(D3D_OK, m_dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
        // The engine's fixed states: no culling, modulate, Gouraud.
        m_dev->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        m_dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        m_dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    }

    IDirectDrawSurface7* Surface(KVR_PixelFormat format, i32 w, i32 h, u32 caps, u32 mips = 0)
    {
        return MakeSurface(m_dd, format, w, h, caps, mips);
    }

    // The device goes first because it holds references to surfaces, and the DirectDraw object
    // last because the leak check asks it for its live surfaces. Each pointer is tested and then
    // cleared, so a second call does nothing, and a test may release a member itself if it sets it
    // to null.
    void Teardown()
    {
        if (m_dev) m_dev->Release();
        if (m_z) m_z->Release();
        if (m_back) m_back->Release();
        if (m_d3d) m_d3d->Release();
        if (m_dd) {
            EXPECT_EQ(0, m_dd->LiveSurfaceCount()) << "surfaces leaked";
            m_dd->Release();
        }
        m_dev = nullptr;
        m_z = nullptr;
        m_back = nullptr;
        m_d3d = nullptr;
        m_dd = nullptr;
    }
    void TearDown() override
    {
        ClearFaults();
        Teardown();
    }

    // Returns the raw pixel value in the target's own format. Only BytesPerPixel bytes are copied
    // into a zeroed u32, so a 565 pixel has its upper 16 bits clear. Pitch is in bytes and may
    // exceed the row's width.
    u32 Pixel(i32 x, i32 y) const
    {
        u32 v = 0;
        std::memcpy(&v, m_back->Pixels() + y * m_back->Pitch() + x * m_back->BytesPerPixel(), m_back->BytesPerPixel());
        return v;
    }
    // Reads four bytes per pixel as a float, so it suits only a z-buffer stored that way.
    f32 Depth(i32 x, i32 y) const
    {
        f32 v;
        std::memcpy(&v, m_z->Pixels() + y * m_z->Pitch() + x * 4, 4);
        return v;
    }

    IDirectDraw7* m_dd = nullptr;
    IDirect3D7* m_d3d = nullptr;
    IDirectDrawSurface7* m_back = nullptr;
    IDirectDrawSurface7* m_z = nullptr;
    IDirect3DDevice7* m_dev = nullptr;
};

// A vertex with rhw 1, untextured and at depth 0.5 unless told otherwise.
TL T(f32 x, f32 y, u32 c, f32 u = 0, f32 v = 0, f32 z = 0.5f) { return TL{x, y, z, 1.0f, c, u, v}; }

}  // namespace

TEST_F(D3DTest, InterfaceEnumeratesFormatsAndCountsReferences)
{
    // z-buffer formats: the first has flags exactly 0x400; enumeration stops when told.
    std::vector<DDPIXELFORMAT> seen;
    // Captures nothing, so it converts to the plain function pointer the enumeration takes. The
    // vector travels through the context argument.
    auto collect = [](DDPIXELFORMAT* pf, void* ctx) -> HRESULT {
        static_cast<std::vector<DDPIXELFORMAT>*>(ctx)->push_back(*pf);
        return DDENUMRET_OK;
    };
    ASSERT_EQ(D3D_OK, m_d3d->EnumZBufferFormats(IID_IDirect3DRGBDevice, collect, &seen));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(0x400u, seen[0].dwFlags);
    for (const DDPIXELFORMAT& pf : seen) EXPECT_TRUE(pf.dwZBufferBitDepth == 16 || pf.dwZBufferBitDepth == 32);
    i32 calls = 0;
    auto stop = [](DDPIXELFORMAT*, void* ctx) -> HRESULT {
        ++*static_cast<i32*>(ctx);
        return DDENUMRET_CANCEL;
    };
    m_d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, stop, &calls);
    EXPECT_EQ(1, calls);
    // An interface id that names no device is refused.
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_d3d->EnumZBufferFormats(IID_IDirectDraw7, collect, &seen));

    // Texture formats: every engine format exactly once.
    std::vector<DDPIXELFORMAT> tex;
    ASSERT_EQ(D3D_OK, m_dev->EnumTextureFormats(collect, &tex));
    std::vector<i32> count(9, 0);
    for (const DDPIXELFORMAT& pf : tex) {
        const KVR_PixelFormat f = FormatOfDescription(pf);
        // Has to stop the test here, because the value indexes the nine counters next.
        ASSERT_LT(f, 9);
        ++count[static_cast<size_t>(f)];
    }
    for (i32 f = 0; f < 9; ++f) EXPECT_EQ(1, count[static_cast<size_t>(f)]) << "format " << f;

    // The device keeps its target alive and lets go of it with its last reference.
    m_back->AddRef();
    // Release returns the count that remains, so an AddRef and Release pair reads the current
    // count without changing it. The same trick is used further down.
    const u32 with_device = m_back->Release();
    IDirect3DDevice7* dev2 = nullptr;
    ASSERT_EQ(D3D_OK, m_d3d->CreateDevice(IID_IDirect3DRGBDevice, m_back, &dev2));
    m_back->AddRef();
    // The second device adds exactly one reference to the shared target.
    EXPECT_EQ(with_device + 1, m_back->Release());
    EXPECT_EQ(2u, dev2->AddRef());
    EXPECT_EQ(1u, dev2->Release());
    // The last reference destroys dev2, which gives its reference on the target back, as the next
    // check shows.
    EXPECT_EQ(0u, dev2->Release());
    m_back->AddRef();
    EXPECT_EQ(with_device, m_back->Release());

    // Starts as a non-null value, so finding null afterwards proves that the failing call cleared
    // it.
    IDirect3DDevice7* bad = reinterpret_cast<IDirect3DDevice7*>(1);
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_d3d->CreateDevice(IID_IDirect3D7, m_back, &bad));
    EXPECT_EQ(nullptr, bad);
    // An 8-bit palette surface is valid as a surface but refused as a render target.
    IDirectDrawSurface7* eight = Surface(KVR_PIXELFORMAT_INDEX8, 8, 8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY);
    EXPECT_EQ(DDERR_INVALIDPIXELFORMAT, m_d3d->CreateDevice(IID_IDirect3DHALDevice, eight, &bad));
    eight->Release();

    D3DDEVICEDESC7 caps;
    ASSERT_EQ(D3D_OK, m_dev->GetCaps(&caps));
    EXPECT_NE(0u, caps.dwDeviceZBufferBitDepth);
    EXPECT_GE(caps.dwMaxTextureWidth, 256u);
    D3DCLIPSTATUS cs{D3DCLIPSTATUS_STATUS, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(D3D_OK, m_dev->SetClipStatus(&cs));
    EXPECT_EQ(D3D_OK, m_d3d->EvictManagedTextures());
}

TEST_F(D3DTest, VertexFormatsDrawTheirFields)
{
    // Without this state the specular colour of the second triangle would not be added.
    m_dev->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, 1);
    ASSERT_EQ(D3D_OK, m_dev->BeginScene());
    // 0x144: diffuse only. 0x1C4: diffuse plus specular. 0x44: a line strip with one colour.
    const TL plain[3] = {T(0, 0, 0xFF800000), T(16, 0, 0xFF800000), T(0, 16, 0xFF800000)};
    EXPECT_EQ(D3D_OK, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, plain, 3, 0));
    // Diffuse holds only blue and specular only green, so the sum shows that both fields were read
    // from their own offsets.
    const TLS lit[3] = {{16, 16, 0.5f, 1, 0xFF000080, 0x00008000, 0, 0},
                        {32, 16, 0.5f, 1, 0xFF000080, 0x00008000, 0, 0},
                        {16, 32, 0.5f, 1, 0xFF000080, 0x00008000, 0, 0}};
    EXPECT_EQ(D3D_OK, m_dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x1C4, lit, 3, 0));
    // Two segments: right along y = 30 to x = 10, then up along x = 10 to y = 20.
    const LV line[3] = {{0, 30, 0, 1, 0xFFFFFFFF}, {10, 30, 0, 1, 0xFFFFFFFF}, {10, 20, 0, 1, 0xFFFFFFFF}};
    EXPECT_EQ(D3D_OK, m_dev->DrawPrimitive(D3DPT_LINESTRIP, 0x44, line, 3, 0));
    EXPECT_EQ(D3D_OK, m_dev->EndScene());
    // Red 0x80 keeps its top five bits: 0x80 >> 3 is 16, shifted by 11 gives 0x8000.
    EXPECT_EQ((0x80u >> 3) << 11, Pixel(2, 2));
    // Green 0x80 >> 2 is 32, shifted by 5 gives 0x400. Blue adds 16, so the pixel is 0x410.
    EXPECT_EQ(((0x80u >> 2) << 5) | (0x80u >> 3), Pixel(18, 18));  // blue plus green specular
    EXPECT_EQ(0xFFFFu, Pixel(5, 30));
    EXPECT_EQ(0xFFFFu, Pixel(10, 25));
    EXPECT_EQ(0u, Pixel(10, 20));  // the strip's last vertex is left out
    EXPECT_EQ(0u, Pixel(30, 2));

    // Formats the device does not draw, and bad primitive types.
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x112, plain, 3, 0));
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dev->DrawPrimitive(7, 0x144, plain, 3, 0));
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, nullptr, 3, 0));
    EXPECT_EQ(28u, VertexSize(0x144));
    EXPECT_EQ(32u, VertexSize(0x1C4));
    EXPECT_EQ(20u, VertexSize(0x44));
    // Zero is the answer for a format that cannot be drawn.
    EXPECT_EQ(0u, VertexSize(0x142));
}

TEST_F(D3DTest, IndexedDrawsFromVertexBuffers)
{
    // Room for eight vertices of format 0x144.
    D3DVERTEXBUFFERDESC d{sizeof(D3DVERTEXBUFFERDESC), 0x10001, 0x144, 8};
    IDirect3DVertexBuffer7* vb = nullptr;
    ASSERT_EQ(D3D_OK, m_d3d->CreateVertexBuffer(&d, &vb, 0));
    void* data = nullptr;
    u32 size = 0;
    ASSERT_EQ(D3D_OK, vb->Lock(0x21, &data, &size));
    // The reported size is the whole buffer, 8 x 28 = 224 bytes.
    EXPECT_EQ(8u * 28u, size);
    void* again = nullptr;
    EXPECT_NE(D3D_OK, vb->Lock(0x21, &again, nullptr));  // already locked
    TL* v = static_cast<TL*>(data);
    // Vertices 0..3 unused; 4..7 a quad on the right half in green.
    for (int i = 0; i < 4; ++i) v[i] = T(0, 0, 0xFFFF0000);
    // The corners run clockwise from the top left, and the indices below cut the quad along the
    // diagonal from top left to bottom right.
    v[4] = T(16, 0, 0xFF00FF00);
    v[5] = T(32, 0, 0xFF00FF00);
    v[6] = T(32, 32, 0xFF00FF00);
    v[7] = T(16, 32, 0xFF00FF00);
    // With start vertex 4 these become 4, 5, 6 and 4, 6, 7.
    const u16 idx[6] = {0, 1, 2, 0, 2, 3};
    // A buffer that is still locked cannot be drawn from. The same call succeeds once it is
    // unlocked.
    EXPECT_EQ(DDERR_SURFACEBUSY, m_dev->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 4, 4, idx, 6, 0));
    ASSERT_EQ(D3D_OK, vb->Unlock());
    EXPECT_EQ(DDERR_NOTLOCKED, vb->Unlock());
    ASSERT_EQ(D3D_OK, m_dev->BeginScene());
    // Indices count from the start vertex.
    EXPECT_EQ(D3D_OK, m_dev->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 4, 4, idx, 6, 0));
    EXPECT_EQ(D3D_OK, m_dev->EndScene());
    // Checks every pixel, so it also catches a gap along the shared diagonal or a spill over x =
    // 16.
    for (i32 y = 0; y < 32; ++y)
        for (i32 x = 0; x < 32; ++x) ASSERT_EQ(x >= 16 ? 0x07E0u : 0u, Pixel(x, y)) << x << "," << y;
    // The refused draw on the locked buffer added nothing to this count.
    EXPECT_EQ(2u, m_dev->Rasterizer().TrianglesDrawn());
    // A range past the buffer is refused; an index past the range drops its triangle only.
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dev->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 6, 4, idx, 6, 0));
    // Index 9 is outside the range of four vertices, and with start 4 it would be vertex 13 of 8.
    const u16 wild[6] = {0, 1, 9, 0, 2, 3};
    m_dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    EXPECT_EQ(D3D_OK, m_dev->DrawIndexedPrimitiveVB(D3DPT_TRIANGLELIST, vb, 4, 4, wild, 6, 0));
    // (30, 1) lies above the diagonal, in the triangle with the wild index, and (17, 30) lies
    // below it, in the intact one.
    EXPECT_EQ(0u, Pixel(30, 1));        // first triangle dropped
    EXPECT_EQ(0x07E0u, Pixel(17, 30));  // second drawn
    D3DVERTEXBUFFERDESC bad{sizeof(D3DVERTEXBUFFERDESC), 0, 0x10, 8};
    IDirect3DVertexBuffer7* none = nullptr;
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_d3d->CreateVertexBuffer(&bad, &none, 0));
    EXPECT_EQ(nullptr, none);
    vb->Release();
}

TEST_F(D3DTest, ClearAndDepthThroughRenderStates)
{
    // Right and bottom are exclusive: the rectangle covers pixels 4 to 7, which is why (8, 5)
    // stays black below.
    const D3DRECT r{4, 4, 8, 8};
    // Only the depths in the rectangle change. The colour clear after it leaves them at 0.25,
    // which the first draw relies on.
    ASSERT_EQ(D3D_OK, m_dev->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, 0.25f, 0));
    EXPECT_FLOAT_EQ(0.25f, Depth(5, 5));
    EXPECT_FLOAT_EQ(1.0f, Depth(3, 5));
    ASSERT_EQ(D3D_OK, m_dev->Clear(1, &r, D3DCLEAR_TARGET, 0xFF0000FF, 0, 0));
    EXPECT_EQ(0x001Fu, Pixel(5, 5));
    EXPECT_EQ(0u, Pixel(8, 5));
    // Depth 0.5 fails against 0.25 inside the rectangle, passes elsewhere; LESSEQUAL.
    m_dev->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL);
    const TL t[3] = {T(0, 0, 0xFFFFFFFF), T(32, 0, 0xFFFFFFFF), T(0, 32, 0xFFFFFFFF)};
    m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, t, 3, 0);
    EXPECT_EQ(0x001Fu, Pixel(5, 5));
    EXPECT_EQ(0xFFFFu, Pixel(2, 2));
    EXPECT_FLOAT_EQ(0.5f, Depth(2, 2));
    // With z writes off the buffer keeps its value; with the z test off everything draws.
    m_dev->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, 0);
    const TL near_[3] = {T(0, 0, 0xFF000000, 0, 0, 0.1f), T(32, 0, 0xFF000000, 0, 0, 0.1f),
                         T(0, 32, 0xFF000000, 0, 0, 0.1f)};
    m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, near_, 3, 0);
    EXPECT_EQ(0u, Pixel(2, 2));
    EXPECT_FLOAT_EQ(0.5f, Depth(2, 2));
    // At 0.9 this triangle is behind every stored depth it covers, so it can appear only because
    // the test is off, even inside the rectangle.
    m_dev->SetRenderState(D3DRENDERSTATE_ZENABLE, 0);
    const TL far_[3] = {T(0, 0, 0xFFFFFFFF, 0, 0, 0.9f), T(32, 0, 0xFFFFFFFF, 0, 0, 0.9f),
                        T(0, 32, 0xFFFFFFFF, 0, 0, 0.9f)};
    m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, far_, 3, 0);
    EXPECT_EQ(0xFFFFu, Pixel(5, 5));
    u32 value = 0;
    EXPECT_EQ(D3D_OK, m_dev->GetRenderState(D3DRENDERSTATE_ZENABLE, &value));
    EXPECT_EQ(0u, value);
    // State numbers and stages outside the device's range are refused. Stage 8 is one past the
    // last, as stages count from 0.
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dev->SetRenderState(1000, 1));
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dev->SetTextureStageState(8, D3DTSS_COLOROP, 1));
}

TEST_F(D3DTest, TexturesKeysMipsAndPalettesFromSurfaces)
{
    // A 4 x 4 mip-mapped 565 texture: level 0 red with the key texel at (0, 0), level 1 green,
    // level 2 blue.
    IDirectDrawSurface7* tex = Surface(KVR_PIXELFORMAT_RGB565, 4, 4,
                                       DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX | DDSCAPS_SYSTEMMEMORY, 3);
    ASSERT_NE(nullptr, tex);
    const u16 colours[3] = {0xF800, 0x07E0, 0x001F};
    i32 level = 0;
    // Walks the chain 4 x 4, 2 x 2, 1 x 1, filling each level with its own colour so that a drawn
    // pixel tells which level was sampled. The check on level afterwards makes sure all three
    // exist.
    for (IDirectDrawSurface7* l = tex; l; l = l->NextMipLevel(), ++level) {
        for (i32 y = 0; y < l->Height(); ++y)
            for (i32 x = 0; x < l->Width(); ++x) std::memcpy(l->Pixels() + y * l->Pitch() + x * 2, &colours[level], 2);
    }
    ASSERT_EQ(3, level);
    // The key is a dark blue rather than 0, so a keyed texel that is drawn differs from the black
    // background.
    const u16 key = 0x0002;
    std::memcpy(tex->Pixels(), &key, 2);
    DDCOLORKEY ck{key, key};
    ASSERT_EQ(DD_OK, tex->SetColorKey(DDCKEY_SRCBLT, &ck));
    ASSERT_EQ(D3D_OK, m_dev->SetTexture(0, tex));
    tex->Release();  // the device holds it now
    // Point sampling everywhere gives exact texel colours, with no blend of neighbours or levels.
    m_dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_POINT);
    m_dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_POINT);
    m_dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_POINT);
    // The quads all lie at the same depth, and without the test each one draws over the last.
    m_dev->SetRenderState(D3DRENDERSTATE_ZENABLE, 0);
    // Draws a square of size pixels over uv repeats of the texture. The ratio of texels to pixels
    // picks the mip level: 4 pixels with uv 2 cover 8 texels, two per pixel, which is level 1, and
    // uv 4 gives four per pixel, level 2.
    auto quad = [&](f32 size, f32 uv) {
        const TL q[4] = {T(0, 0, 0xFFFFFFFF, 0, 0), T(size, 0, 0xFFFFFFFF, uv, 0), T(size, size, 0xFFFFFFFF, uv, uv),
                         T(0, size, 0xFFFFFFFF, 0, uv)};
        return m_dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x144, q, 4, 0);
    };
    // 16 pixels over the 4 texels: magnified, level 0; the keyed texel shows with keying off.
    ASSERT_EQ(D3D_OK, quad(16, 1));
    // Each texel covers 4 x 4 pixels here, so (8, 8) falls on texel (2, 2) and (1, 1) on the key
    // texel (0, 0).
    EXPECT_EQ(0xF800u, Pixel(8, 8));
    EXPECT_EQ(0x0002u, Pixel(1, 1));
    // Cleared so that the key texel from the first quad does not show through when the second one
    // skips it.
    m_dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    m_dev->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 1);
    quad(16, 1);
    EXPECT_EQ(0u, Pixel(1, 1));
    EXPECT_EQ(0xF800u, Pixel(8, 8));
    // 4 pixels over 8 and 16 texels: levels 1 and 2.
    quad(4, 2);
    EXPECT_EQ(0x07E0u, Pixel(2, 2));
    quad(4, 4);
    EXPECT_EQ(0x001Fu, Pixel(2, 2));
    // Texels written through a lock reach the next draw; eviction lets the surface go.
    IDirectDrawSurface7* bound = nullptr;
    // Returns the surface with a reference of its own, which bound->Release gives back further
    // down.
    ASSERT_EQ(D3D_OK, m_dev->GetTexture(0, &bound));
    DDSURFACEDESC2 ld = Desc();
    ASSERT_EQ(DD_OK, bound->Lock(nullptr, &ld, DDLOCK_WAIT, nullptr));
    const u16 white = 0xFFFF;
    // Rows are placed by lPitch, which can be larger than the eight bytes of four texels.
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 4; ++x) std::memcpy(static_cast<u8*>(ld.lpSurface) + y * ld.lPitch + x * 2, &white, 2);
    ASSERT_EQ(DD_OK, bound->Unlock(nullptr));
    // The texture was not set again, so the device has to notice the changed texels by itself.
    quad(16, 1);
    EXPECT_EQ(0xFFFFu, Pixel(8, 8));
    EXPECT_EQ(1u, m_dev->ManagedTextureCount());
    // Reads the count before the eviction. One less afterwards shows that the managed copy held
    // exactly one reference.
    bound->AddRef();
    const u32 held = bound->Release();
    EXPECT_EQ(D3D_OK, m_d3d->EvictManagedTextures());
    EXPECT_EQ(0u, m_dev->ManagedTextureCount());
    bound->AddRef();
    EXPECT_EQ(held - 1, bound->Release());
    bound->Release();
    // Without a texture the vertex colour shows.
    m_dev->SetTexture(0, nullptr);
    quad(4, 4);
    EXPECT_EQ(0xFFFFu, Pixel(2, 2));

    // An 8-bit texture through its palette.
    IDirectDrawSurface7* pal_tex = Surface(KVR_PIXELFORMAT_INDEX8, 2, 2, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
    ASSERT_NE(nullptr, pal_tex);
    PALETTEENTRY entries[256] = {};
    // The other entries stay black and every texel holds index 3, so the drawn colour is that of
    // this entry alone.
    entries[3] = PALETTEENTRY{0x00, 0xFF, 0x00, 0};
    IDirectDrawPalette* pal = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &pal, nullptr));
    ASSERT_EQ(DD_OK, pal_tex->SetPalette(pal));
    for (i32 y = 0; y < 2; ++y) std::memset(pal_tex->Pixels() + y * pal_tex->Pitch(), 3, 2);
    // Keying is still on from the first texture and is turned off for this one.
    m_dev->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 0);
    m_dev->SetTexture(0, pal_tex);
    quad(8, 1);
    EXPECT_EQ(0x07E0u, Pixel(3, 3));
    // A palette change reaches the next draw.
    entries[3] = PALETTEENTRY{0xFF, 0x00, 0x00, 0};
    // Changes one entry in place. Neither the palette nor the texture is set again, so a copy of
    // the palette kept by the device has to be refreshed.
    ASSERT_EQ(DD_OK, pal->SetEntries(0, 3, 1, &entries[3]));
    quad(8, 1);
    EXPECT_EQ(0xF800u, Pixel(3, 3));
    m_dev->SetTexture(0, nullptr);
    pal_tex->Release();
    pal->Release();
}

TEST_F(D3DTest, BlendAlphaTestAndFillModeStates)
{
    m_dev->SetRenderState(D3DRENDERSTATE_ZENABLE, 0);
    // The engine's translucent pair over a white background.
    m_dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    m_dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    m_dev->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    m_dev->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Black at alpha 0x80, so the source adds nothing and only the share of white that is left
    // counts.
    const TL t[3] = {T(0, 0, 0x80000000), T(32, 0, 0x80000000), T(0, 32, 0x80000000)};
    m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, t, 3, 0);
    const u32 p = Pixel(2, 2);
    // The white background keeps 1 - 128/255, about 0.498, of 31, which is 15.4. The margin of one
    // allows for rounding.
    EXPECT_NEAR(static_cast<int>(p >> 11), 15, 1);  // half of 31
    // Alpha test with the engine's reference: 0x7F is dropped, 0x80 kept.
    m_dev->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    m_dev->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 1);
    m_dev->SetRenderState(D3DRENDERSTATE_ALPHAREF, 0x80);
    // The reference itself passes: 127 is below 128 and dropped, 128 equals it and is kept.
    m_dev->SetRenderState(D3DRENDERSTATE_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    m_dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    const TL low[3] = {T(0, 0, 0x7FFFFFFF), T(32, 0, 0x7FFFFFFF), T(0, 32, 0x7FFFFFFF)};
    m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, low, 3, 0);
    EXPECT_EQ(0u, Pixel(2, 2));
    const TL high[3] = {T(0, 0, 0x80FFFFFF), T(32, 0, 0x80FFFFFF), T(0, 32, 0x80FFFFFF)};
    m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, high, 3, 0);
    EXPECT_EQ(0xFFFFu, Pixel(2, 2));
    // Wireframe: the interior stays clear.
    m_dev->SetRenderState(D3DRENDERSTATE_ALPHATESTENABLE, 0);
    m_dev->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
    m_dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // (10, 1) lies on the top edge. (8, 8) is well inside, since 7 + 7 is below the leg length of
    // 29.
    const TL w[3] = {T(1, 1, 0xFFFFFFFF), T(30, 1, 0xFFFFFFFF), T(1, 30, 0xFFFFFFFF)};
    m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, w, 3, 0);
    EXPECT_EQ(0xFFFFu, Pixel(10, 1));
    EXPECT_EQ(0u, Pixel(8, 8));
}

TEST_F(D3DTest, ThirtyTwoBitTargetAndMultiThreadedDevice)
{
    // Replaces the fixture's 565 setup, so states set on the first device are gone.
    Make(KVR_PIXELFORMAT_XRGB8888, 160, 120);
    std::vector<TL> tris;
    for (int i = 0; i < 600; ++i) {
        // Multiplying and taking the remainder scatters the triangles over the target in the same
        // way on every run, with many overlaps at different depths.
        const f32 x = static_cast<f32>((i * 37) % 150), y = static_cast<f32>((i * 53) % 110);
        // The product wraps at 32 bits and its upper 24 bits become the colour under a full alpha.
        const u32 c = 0xFF000000u | (static_cast<u32>(i) * 2654435761u >> 8);
        const f32 z = static_cast<f32>((i * 7) % 100) / 100.0f;
        tris.push_back(TL{x, y, z, 1, c, 0, 0});
        // Each vertex has its own rhw and this one the inverted colour, so the colours change
        // across the triangle and rounding differences between threads would show.
        tris.push_back(TL{x + 30, y + 5, z, 0.5f, c ^ 0xFFFFFF, 0, 0});
        tris.push_back(TL{x + 8, y + 25, z, 2, c, 0, 0});
    }
    // One thread gives the reference picture, copied out because the second run draws on the same
    // target.
    m_dev->Rasterizer().SetThreadCount(1);
    m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, tris.data(), static_cast<u32>(tris.size()), 0);
    std::vector<u32> single(160 * 120);
    for (i32 y = 0; y < 120; ++y)
        for (i32 x = 0; x < 160; ++x) single[static_cast<size_t>(y * 160 + x)] = Pixel(x, y);
    // The depths are cleared too, or the second run would be tested against those of the first.
    m_dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    m_dev->Rasterizer().SetThreadCount(6);
    m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, tris.data(), static_cast<u32>(tris.size()), 0);
    i32 lit = 0;
    for (i32 y = 0; y < 120; ++y)
        for (i32 x = 0; x < 160; ++x) {
            ASSERT_EQ(single[static_cast<size_t>(y * 160 + x)], Pixel(x, y)) << x << "," << y;
            lit += Pixel(x, y) != 0;
        }
    // More than 9600 of the 19200 pixels must be lit, so the comparison cannot pass on two nearly
    // empty pictures.
    EXPECT_GT(lit, 160 * 120 / 2);
}

TEST_F(D3DTest, InjectedFailuresAndLostSurfaces)
{
    struct Case {
        FaultOp op;
        HRESULT code;
    } cases[] = {
        {FaultOp::CreateDevice, DDERR_OUTOFMEMORY},     {FaultOp::CreateVertexBuffer, DDERR_OUTOFVIDEOMEMORY},
        {FaultOp::VertexBufferLock, DDERR_SURFACELOST}, {FaultOp::BeginScene, DDERR_SURFACELOST},
        {FaultOp::DrawPrimitive, DDERR_GENERIC},        {FaultOp::EnumZBufferFormats, DDERR_GENERIC},
        {FaultOp::EnumTextureFormats, DDERR_GENERIC},   {FaultOp::SetClipStatus, DDERR_INVALIDPARAMS},
        {FaultOp::EvictManagedTextures, DDERR_GENERIC},
    };
    D3DVERTEXBUFFERDESC d{sizeof(D3DVERTEXBUFFERDESC), 0x10001, 0x1C4, 4};
    IDirect3DVertexBuffer7* vb = nullptr;
    // Created before any fault is armed, since the lock case needs a working buffer.
    ASSERT_EQ(D3D_OK, m_d3d->CreateVertexBuffer(&d, &vb, 0));
    auto none = [](DDPIXELFORMAT*, void*) -> HRESULT { return DDENUMRET_OK; };
    const TL t[3] = {T(0, 0, 0xFFFFFFFF), T(8, 0, 0xFFFFFFFF), T(0, 8, 0xFFFFFFFF)};
    for (const Case& c : cases) {
        // An armed fault strikes one call: the same operations succeed further down without a
        // ClearFaults.
        InjectFault(c.op, c.code);
        HRESULT got = D3D_OK;
        switch (c.op) {
        case FaultOp::CreateDevice: {
            IDirect3DDevice7* dev = nullptr;
            got = m_d3d->CreateDevice(IID_IDirect3DHALDevice, m_back, &dev);
            EXPECT_EQ(nullptr, dev);
            break;
        }
        case FaultOp::CreateVertexBuffer: {
            IDirect3DVertexBuffer7* b = nullptr;
            got = m_d3d->CreateVertexBuffer(&d, &b, 0);
            EXPECT_EQ(nullptr, b);
            break;
        }
        case FaultOp::VertexBufferLock: {
            // Non-null on purpose, to show that a failed lock clears the pointer.
            void* p = reinterpret_cast<void*>(1);
            got = vb->Lock(0x21, &p, nullptr);
            EXPECT_EQ(nullptr, p);
            EXPECT_FALSE(vb->Locked());
            break;
        }
        case FaultOp::BeginScene:
            got = m_dev->BeginScene();
            // A failed BeginScene must not open the scene, or the BeginScene after Restore would
            // be refused.
            EXPECT_FALSE(m_dev->InScene());
            break;
        case FaultOp::DrawPrimitive:
            got = m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, t, 3, 0);
            EXPECT_EQ(0u, Pixel(2, 2));
            break;
        case FaultOp::EnumZBufferFormats: got = m_d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, none, nullptr); break;
        case FaultOp::EnumTextureFormats: got = m_dev->EnumTextureFormats(none, nullptr); break;
        case FaultOp::SetClipStatus: {
            D3DCLIPSTATUS cs{D3DCLIPSTATUS_STATUS, 0, 0, 0, 0, 0, 0, 0};
            got = m_dev->SetClipStatus(&cs);
            break;
        }
        // Only EvictManagedTextures has no case of its own. An operation added to the table needs
        // one, or it would end up here.
        default: got = m_d3d->EvictManagedTextures(); break;
        }
        // The caller gets the injected code itself, not a general error.
        EXPECT_EQ(c.code, got) << "fault " << static_cast<int>(c.op);
    }
    vb->Release();

    // A lost back buffer: drawing and clearing report it and touch nothing; after Restore they work.
    m_back->LoseForTesting();
    EXPECT_EQ(DDERR_SURFACELOST, m_dev->BeginScene());
    EXPECT_EQ(DDERR_SURFACELOST, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, t, 3, 0));
    EXPECT_EQ(DDERR_SURFACELOST, m_dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0));
    ASSERT_EQ(DD_OK, m_back->Restore());
    EXPECT_EQ(D3D_OK, m_dev->BeginScene());
    EXPECT_EQ(DDERR_GENERIC, m_dev->BeginScene());  // already in a scene
    EXPECT_EQ(D3D_OK, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, t, 3, 0));
    EXPECT_EQ(D3D_OK, m_dev->EndScene());
    // The scene was closed just before, so a second EndScene has nothing to end.
    EXPECT_EQ(DDERR_GENERIC, m_dev->EndScene());
    EXPECT_EQ(0xFFFFu, Pixel(2, 2));
}

TEST_F(D3DTest, TheEngineResetStatesAreTakenAndDrawAsExpected)
{
    // A state number and its value, used for render states and for the stage states of stage 0.
    struct RS {
        u32 state, value;
    } render[] = {{136, 0}, {9, 2},  {4, 1},     {7, 1},  {14, 1}, {23, 4}, {26, 1}, {2, 0}, {28, 0}, {22, 1},
                  {41, 0},  {27, 0}, {24, 0x80}, {25, 7}, {15, 0}, {19, 2}, {20, 1}, {8, 3}, {29, 0}};
    RS stage[] = {{17, 2}, {16, 2}, {18, 3}, {2, 2}, {3, 0}, {1, 4}, {4, 4}, {5, 2}, {6, 0}};
    // Each value is read back at once, so a state that is accepted but not stored is caught as
    // well.
    for (const RS& r : render) {
        ASSERT_EQ(D3D_OK, m_dev->SetRenderState(r.state, r.value)) << r.state;
        u32 v = 0;
        m_dev->GetRenderState(r.state, &v);
        EXPECT_EQ(r.value, v) << r.state;
    }
    for (const RS& r : stage) {
        ASSERT_EQ(D3D_OK, m_dev->SetTextureStageState(0, r.state, r.value)) << r.state;
        u32 v = 0;
        m_dev->GetTextureStageState(0, r.state, &v);
        EXPECT_EQ(r.value, v) << r.state;
    }
    ASSERT_EQ(D3D_OK, m_dev->SetTexture(0, nullptr));
    // Reset state: untextured Gouraud, depth-tested, culling nothing: a back-facing triangle
    // shows, a farther one behind it does not.
    ASSERT_EQ(D3D_OK, m_dev->BeginScene());
    // Wound the other way round from far_tri, so with culling on one of the two would be missing.
    const TL near_tri[3] = {T(0, 0, 0xFF00FF00, 0, 0, 0.2f), T(0, 32, 0xFF00FF00, 0, 0, 0.2f),
                            T(32, 0, 0xFF00FF00, 0, 0, 0.2f)};
    const TL far_tri[3] = {T(0, 0, 0xFFFF0000, 0, 0, 0.7f), T(32, 0, 0xFFFF0000, 0, 0, 0.7f),
                           T(0, 32, 0xFFFF0000, 0, 0, 0.7f)};
    EXPECT_EQ(D3D_OK, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, near_tri, 3, 0));
    // Drawn second and farther away. Green at (4, 4) therefore needs the near triangle to be
    // drawn, its depth stored and this one rejected.
    EXPECT_EQ(D3D_OK, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x144, far_tri, 3, 0));
    EXPECT_EQ(D3D_OK, m_dev->EndScene());
    EXPECT_EQ(0x07E0u, Pixel(4, 4));
    // The clip-status record the device set-up passes.
    D3DCLIPSTATUS cs{D3DCLIPSTATUS_STATUS, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(D3D_OK, m_dev->SetClipStatus(&cs));
    // Zeroed first, so the flag can only come from the device.
    D3DCLIPSTATUS back{};
    ASSERT_EQ(D3D_OK, m_dev->GetClipStatus(&back));
    EXPECT_EQ(D3DCLIPSTATUS_STATUS, back.dwFlags);
}

TEST_F(D3DTest, APaletteMadeAfterTheLastOneWasFreedIsRead)
{
    // The device's copy of a texture palette must not outlive the palette: a new palette (which
    // the allocator may place where the freed one was, with the same change count) is read afresh.
    m_dev->SetRenderState(D3DRENDERSTATE_ZENABLE, 0);
    IDirectDrawSurface7* tex = Surface(KVR_PIXELFORMAT_INDEX8, 2, 2, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
    ASSERT_NE(nullptr, tex);
    for (i32 y = 0; y < 2; ++y) std::memset(tex->Pixels() + y * tex->Pitch(), 3, 2);
    ASSERT_EQ(D3D_OK, m_dev->SetTexture(0, tex));
    const TL q[4] = {T(0, 0, 0xFFFFFFFF, 0, 0), T(8, 0, 0xFFFFFFFF, 1, 0), T(8, 8, 0xFFFFFFFF, 1, 1),
                     T(0, 8, 0xFFFFFFFF, 0, 1)};
    const struct {
        PALETTEENTRY entry;
        u32 expect;
    } cases[] = {{{0x00, 0xFF, 0x00, 0}, 0x07E0u}, {{0xFF, 0x00, 0x00, 0}, 0xF800u}, {{0x00, 0x00, 0xFF, 0}, 0x001Fu}};
    // The texture stays bound and its texels stay the same. Only the palette changes from round to
    // round, so a stale copy would show the previous round's colour.
    for (const auto& c : cases) {
        PALETTEENTRY entries[256] = {};
        entries[3] = c.entry;
        IDirectDrawPalette* pal = nullptr;
        ASSERT_EQ(DD_OK, m_dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &pal, nullptr));
        ASSERT_EQ(DD_OK, tex->SetPalette(pal));
        // After this the texture has the only reference taken here, so detaching the palette at
        // the end of the round can free it.
        pal->Release();  // the texture holds it
        ASSERT_EQ(D3D_OK, m_dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0x144, q, 4, 0));
        EXPECT_EQ(c.expect, Pixel(3, 3));
        ASSERT_EQ(DD_OK, tex->SetPalette(nullptr));  // frees the palette unless someone else holds it
    }
    m_dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(D3DTest, TestsCanChooseTheOfferedTextureFormatsAndRecordStateCalls)
{
    auto collect = [](DDPIXELFORMAT* pf, void* ctx) -> HRESULT {
        static_cast<std::vector<KVR_PixelFormat>*>(ctx)->push_back(FormatOfDescription(*pf));
        return DDENUMRET_OK;
    };
    // This list belongs to the layer, not to the device, so it would carry over into other tests.
    // The empty list below brings back all nine formats.
    SetTextureFormatsForTesting({KVR_PIXELFORMAT_ARGB8888, KVR_PIXELFORMAT_RGB555});
    std::vector<KVR_PixelFormat> offered;
    ASSERT_EQ(D3D_OK, m_dev->EnumTextureFormats(collect, &offered));
    EXPECT_EQ(offered, (std::vector<KVR_PixelFormat>{KVR_PIXELFORMAT_ARGB8888, KVR_PIXELFORMAT_RGB555}));
    SetTextureFormatsForTesting({});
    offered.clear();
    ASSERT_EQ(D3D_OK, m_dev->EnumTextureFormats(collect, &offered));
    EXPECT_EQ(offered.size(), 9u);

    // Nothing is kept until recording is on; then every call in order, refused ones not.
    m_dev->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
    // The call just made came before recording was switched on.
    EXPECT_TRUE(m_dev->StateCalls().empty());
    m_dev->RecordStateCalls(true);
    m_dev->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
    // Sets the same value again on purpose: a call that changes nothing is recorded too.
    m_dev->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
    m_dev->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_LINEAR);
    // One past the last valid state. The device refuses it, so it is missing from the expected
    // list.
    m_dev->SetRenderState(D3D_RENDERSTATE_COUNT, 1);
    // The first field is -1 for a render state and the stage number for a texture stage state.
    const std::vector<StateCall> want = {{-1, D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID},
                                         {-1, D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID},
                                         {0, D3DTSS_MIPFILTER, D3DTFP_LINEAR}};
    EXPECT_EQ(m_dev->StateCalls(), want);
    m_dev->ClearStateCalls();
    EXPECT_TRUE(m_dev->StateCalls().empty());
    m_dev->RecordStateCalls(false);
    m_dev->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
    EXPECT_TRUE(m_dev->StateCalls().empty());
}

namespace {

// The back buffer's pixels through a lock, as a caller reads them.
std::vector<u8> LockedPicture(IDirectDrawSurface7* s)
{
    DDSURFACEDESC2 d = Desc();
    EXPECT_EQ(DD_OK, s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
    std::vector<u8> out;
    // Copies only the visible part of each row, width times bytes per pixel (96 x 4 = 384 for the
    // 32-bit target). The padding up to the pitch is left out, so two pictures compare by their
    // pixels alone.
    for (u32 y = 0; y < d.dwHeight; ++y) {
        const u8* row = static_cast<const u8*>(d.lpSurface) + static_cast<size_t>(y) * d.lPitch;
        out.insert(out.end(), row, row + d.dwWidth * (d.ddpfPixelFormat.dwRGBBitCount / 8));
    }
    EXPECT_EQ(DD_OK, s->Unlock(nullptr));
    return out;
}

}  // namespace

TEST_F(D3DTest, QueuedDrawsKeepTheirVerticesAndTexturesWhateverTheCallerDoesNext)
{
    // The caller scribbles over and frees each call's vertices as soon as it returns, and lets
    // the texture go (released, and the device's managed copy evicted) right after its last draw.
    std::vector<std::vector<u8>> pictures;
    // The same scene is drawn once directly with one thread and once through the queue with eight.
    // The two pictures have to match byte for byte.
    for (i32 threads : {1, 8}) {
        Make(KVR_PIXELFORMAT_XRGB8888, 96, 64);
        m_dev->Rasterizer().SetThreadCount(threads);
        m_dev->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
        m_dev->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
        IDirectDrawSurface7* tex = Surface(KVR_PIXELFORMAT_RGB565, 16, 16, DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY);
        ASSERT_NE(nullptr, tex);
        for (i32 y = 0; y < 16; ++y)
            for (i32 x = 0; x < 16; ++x) {
                // Gives neighbouring texels very different values, so a wrong or missing texture
                // changes the picture.
                const u16 texel = static_cast<u16>((x * 2111 + y * 977) * 31);
                std::memcpy(tex->Pixels() + y * tex->Pitch() + x * 2, &texel, 2);
            }
        // Counted while the texture exists, so one less later means that this very surface is
        // gone.
        const i32 live = m_dd->LiveSurfaceCount();
        ASSERT_EQ(D3D_OK, m_dev->SetTexture(0, tex));
        ASSERT_EQ(D3D_OK, m_dev->BeginScene());
        for (i32 i = 0; i < 60; ++i) {
            // All three holders let go: the stage, the test and the managed copy. The 40 draws
            // before this are still queued in the threaded run and must keep the texels they need,
            // while the remaining 20 draw untextured.
            if (i == 40) {
                ASSERT_EQ(D3D_OK, m_dev->SetTexture(0, nullptr));
                tex->Release();
                ASSERT_EQ(D3D_OK, m_d3d->EvictManagedTextures());
                EXPECT_EQ(live - 1, m_dd->LiveSurfaceCount());  // the texture surface is gone
            }
            // A new block for every draw, freed at the end of the pass, so queued draws cannot
            // rely on the caller's memory.
            auto quad = std::make_unique<TL[]>(4);
            // x runs from -4 to 75 and y from -3 to 46, so some quads cross the edges of the 96 x
            // 64 target and need clipping.
            const f32 x = static_cast<f32>((i * 37) % 80) - 4.0f, y = static_cast<f32>((i * 23) % 50) - 3.0f;
            const f32 z = static_cast<f32>(i % 7) / 7.0f;
            const u32 c = 0xFF000000u | static_cast<u32>(i * 0x0B1D3F);
            quad[0] = TL{x, y, z, 1.0f, c, 0, 0};
            quad[1] = TL{x + 30, y + 2, z, 1.0f, c, 1.5f, 0};
            quad[2] = TL{x + 28, y + 25, z, 1.0f, c, 1.5f, 1.5f};
            quad[3] = TL{x - 2, y + 22, z, 1.0f, c, 0, 1.5f};
            ASSERT_EQ(D3D_OK, m_dev->DrawPrimitive(D3DPT_TRIANGLEFAN, D3DFVF_TLVERTEX_PLAIN, quad.get(), 4, 0));
            // A draw that had kept the pointer instead of a copy would now read these bytes as its
            // vertices.
            std::memset(quad.get(), 0xFF, 4 * sizeof(TL));
        }
        ASSERT_EQ(D3D_OK, m_dev->EndScene());
        // With one thread the draws are done when the call returns. With more they wait, even past
        // EndScene.
        EXPECT_EQ(threads > 1, m_dev->Rasterizer().HasQueued());
        // The lock makes the queued draws finish before the pixels are read, and the next check
        // confirms the queue is empty.
        pictures.push_back(LockedPicture(m_back));
        EXPECT_FALSE(m_dev->Rasterizer().HasQueued());
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST_F(D3DTest, WhateverTouchesTheTargetOrItsDepthsFindsTheQueuedDrawsDone)
{
    // touch is the action that must force the queue out. check is optional and looks at what the
    // action itself left behind.
    struct Way {
        const char* name;
        std::function<void()> touch;
        std::function<void()> check;  // after the queue is drawn
    };
    const u32 green = 0x07E0;
    const std::vector<Way> ways = {
        {"Lock of the target", [this] { LockedPicture(m_back); }, nullptr},
        {"GetDC of the target",
         [this] {
             win::HDC dc = nullptr;
             ASSERT_EQ(DD_OK, m_back->GetDC(&dc));
             ASSERT_EQ(DD_OK, m_back->ReleaseDC(dc));
         },
         nullptr},
        {"Lock of the z-buffer",
         [this] {
             DDSURFACEDESC2 d = Desc();
             ASSERT_EQ(DD_OK, m_z->Lock(nullptr, &d, DDLOCK_WAIT, nullptr));
             f32 z;
             // Reads the depth at (5, 5). It is 0.5 only if the queued triangle was drawn before
             // the lock returned, as the clear left 1.0.
             std::memcpy(&z, static_cast<u8*>(d.lpSurface) + 5 * d.lPitch + 5 * 4, 4);
             EXPECT_EQ(0.5f, z);
             m_z->Unlock(nullptr);
         },
         nullptr},
        {"a blit from the target",
         [this, green] {
             IDirectDrawSurface7* copy = Surface(KVR_PIXELFORMAT_RGB565, 32, 32, DDSCAPS_OFFSCREENPLAIN);
             // The source is read here, so the copy holds green only if the drawing came first.
             ASSERT_EQ(DD_OK, copy->Blt(nullptr, m_back, nullptr, DDBLT_WAIT, nullptr));
             u16 v;
             std::memcpy(&v, copy->Pixels() + 7 * copy->Pitch() + 9 * 2, 2);
             EXPECT_EQ(green, v);
             copy->Release();
         },
         nullptr},
        {"a colour fill of part of the target, which lands on the drawing",
         [this] {
             DDBLTFX fx{};
             fx.dwSize = sizeof fx;
             fx.dwFillColor = 0x001F;
             RECT part{0, 0, 8, 8};
             // The order matters: if the queue were drawn after the fill, green would cover the
             // blue that check looks for at (2, 2).
             ASSERT_EQ(DD_OK, m_back->Blt(&part, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
         },
         [this] { EXPECT_EQ(0x001Fu, Pixel(2, 2)); }},
        {"taking the z-buffer off", [this] { ASSERT_EQ(DD_OK, m_back->DeleteAttachedSurface(0, m_z)); }, nullptr},
        {"releasing the device",
         [this] {
             m_dev->Release();
             // Set to null so that Teardown does not release the device a second time.
             m_dev = nullptr;
         },
         nullptr},
    };
    for (const Way& way : ways) {
        Make(KVR_PIXELFORMAT_RGB565);
        m_dev->Rasterizer().SetThreadCount(8);
        m_dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
        // Reaches past the target on all sides. Its long edge runs along x + y = 76, beyond the
        // far corner at 64, so all 32 x 32 pixels are covered.
        const TL cover[3] = {{-4, -4, 0.5f, 1, 0xFF00FF00u, 0, 0},
                             {80, -4, 0.5f, 1, 0xFF00FF00u, 0, 0},
                             {-4, 80, 0.5f, 1, 0xFF00FF00u, 0, 0}};
        ASSERT_EQ(D3D_OK, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX_PLAIN, cover, 3, 0));
        // Without a queued draw the action would have nothing to force out and the test would
        // prove nothing.
        ASSERT_TRUE(m_dev->Rasterizer().HasQueued()) << way.name;
        // Fetched while the device exists. One of the actions destroys the device, so the
        // reference is used only while m_dev is still set.
        raster::Rasterizer& raster = m_dev->Rasterizer();
        way.touch();
        if (m_dev) {
            EXPECT_FALSE(raster.HasQueued()) << way.name;
        }
        u16 v;
        // (20, 20) is outside the 8 x 8 fill, so it is green for every action.
        std::memcpy(&v, m_back->RawPixels() + 20 * m_back->Pitch() + 20 * 2, 2);
        EXPECT_EQ(green, v) << way.name;
        if (way.check) way.check();
    }
}

TEST_F(D3DTest, QueuedDrawsReportTheirErrorsAtTheCall)
{
    m_dev->Rasterizer().SetThreadCount(8);
    // Empties the queue first, so the checks below speak only of the draws made here.
    m_dev->Rasterizer().Flush();  // the fixture's clear
    const TL tri[3] = {
        {0, 0, 0.5f, 1, 0xFFFFFFFFu, 0, 0}, {30, 0, 0.5f, 1, 0xFFFFFFFFu, 0, 0}, {0, 30, 0.5f, 1, 0xFFFFFFFFu, 0, 0}};
    // With queueing on, a bad format, type or pointer must still be reported by the call itself,
    // because no later call could return the error.
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0x2, tri, 3, 0));
    EXPECT_EQ(DDERR_INVALIDPARAMS,
              m_dev->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(9), D3DFVF_TLVERTEX_PLAIN, tri, 3, 0));
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX_PLAIN, nullptr, 3, 0));
    EXPECT_FALSE(m_dev->Rasterizer().HasQueued());
    // The loss is also noticed when the draw is made, not when the queue is worked off.
    m_back->LoseForTesting();
    EXPECT_EQ(DDERR_SURFACELOST, m_dev->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX_PLAIN, tri, 3, 0));
    EXPECT_FALSE(m_dev->Rasterizer().HasQueued());
    // None of the four refused draws reached the rasterizer.
    EXPECT_EQ(0u, m_dev->Rasterizer().TrianglesDrawn());
}
