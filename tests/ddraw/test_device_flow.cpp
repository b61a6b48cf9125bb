// The call sequences of the two display devices, end to end on the layer: the
// software device's 8-bit full-screen frame and the Direct3D device's windowed and
// full-screen set-ups with a z-buffer, down to the presented picture and the leak check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DirectX/D3D.h"
#include "KVR_DirectDraw.h"
#include "KVR_GraphicsEngine.h"
#include "support/TestSupport.h"

using namespace dx;

namespace {

using kvr_test::Messages;

// Runs the set-up, drawing and presentation sequences of an 8-bit software renderer and of a
// Direct3D renderer against the DirectDraw layer. The fixture makes the engine, registers the
// module and creates the DirectDraw object; each test then adds a window, a cooperative level, a
// primary surface and a back buffer, draws, and reads the presented picture through Shown. Each
// test releases its surfaces before it expects ExistingSurfaces to find none.
win::LRESULT Procedure(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp)
{
    return win::DefWindowProcA(w, m, wp, lp);
}

class DeviceFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFaults();
        m_engine = new KVR_GraphicsEngine("test", nullptr);
        g_graphics_engine = m_engine;
        kvr_test::InstallCapture(m_engine);
        Messages().Clear();
        RegisterDDrawModule();
        // The window class outlives a single test, and registering the same name twice fails, so
        // it is done once per process.
        static bool registered = false;
        if (!registered) {
            win::WNDCLASSA wc = {};
            wc.lpfnWndProc = Procedure;
            wc.lpszClassName = "DDrawFlowWindow";
            win::RegisterClassA(&wc);
            registered = true;
        }
        m_dd = CreateDirectDraw(nullptr);
        ASSERT_NE(nullptr, m_dd);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, so neither pointer can be taken as
        // set.
        if (m_dd) m_dd->Release();
        if (m_window) win::DestroyWindow(m_window);
        ClearFaults();
        delete m_engine;
        g_graphics_engine = nullptr;
    }
    win::HWND Window(win::DWORD style, int w, int h)
    {
        // The window sits away from the desktop's corner, so client and screen coordinates differ.
        m_window =
            win::CreateWindowExA(0, "DDrawFlowWindow", "flow", style, 40, 30, w, h, nullptr, nullptr, nullptr, nullptr);
        return m_window;
    }
    int ExistingSurfaces()
    {
        int n = 0;
        // The lambda captures nothing, so it converts to a plain callback pointer; the counter
        // travels through ctx.
        auto count = [](IDirectDrawSurface7*, DDSURFACEDESC2*, void* ctx) -> HRESULT {
            ++*static_cast<int*>(ctx);
            return DDENUMRET_OK;
        };
        EXPECT_EQ(DD_OK, m_dd->EnumSurfaces(DDENUMSURFACES_ALL | DDENUMSURFACES_DOESEXIST, nullptr, &n, count));
        return n;
    }
    static DDSURFACEDESC2 Desc()
    {
        DDSURFACEDESC2 d;
        std::memset(&d, 0, sizeof d);
        d.dwSize = sizeof d;
        return d;
    }
    static u32 Shown(i32 x, i32 y)
    {
        const PresentedPicture p = LastPresented();
        // Pixels are stored row by row. at() throws on an index past the end, but an x beyond the
        // width would silently read from a later row.
        return p.pixels.at(static_cast<size_t>(y) * p.width + x);
    }

    KVR_GraphicsEngine* m_engine = nullptr;
    IDirectDraw7* m_dd = nullptr;
    win::HWND m_window = nullptr;
};

// The first z-buffer format whose flags are exactly the z-buffer flag.
HRESULT TakeZFormat(DDPIXELFORMAT* pf, void* ctx)
{
    // A format with any flag besides the z-buffer one is passed over. The first exact match is
    // copied to ctx and ends the enumeration; without a match ctx keeps what the caller put there.
    if (pf->dwFlags != DDPF_ZBUFFER) return DDENUMRET_OK;
    *static_cast<DDPIXELFORMAT*>(ctx) = *pf;
    return DDENUMRET_CANCEL;
}

}  // namespace

TEST_F(DeviceFlowTest, SoftwareDeviceFramesReachTheScreenWithoutTheGuardRows)
{
    win::HWND window = Window(win::WS_POPUP, 640, 480);
    ASSERT_EQ(DD_OK, m_dd->TestCooperativeLevel());
    ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(window, 0x1411));
    ASSERT_EQ(DD_OK, m_dd->SetDisplayMode(640, 480, 8, 0, 0));
    IDirectDrawSurface7* primary = CreateSurface(m_dd, "primary", nullptr, 0, 0, 0, KVR_SURFACE_PRIMARY, true);
    ASSERT_NE(nullptr, primary);
    DDSURFACEDESC2 d = Desc();
    ASSERT_EQ(DD_OK, primary->GetSurfaceDesc(&d));
    ASSERT_EQ(0, PixelFormatFromDDPF(&d.ddpfPixelFormat));

    PALETTEENTRY entries[256];
    // Red rises and blue falls with the index, so a shown colour tells which index it came from: 1
    // gives 0x0100FE.
    for (int i = 0; i < 256; ++i) entries[i] = {static_cast<u8>(i), 0, static_cast<u8>(255 - i), PC_NOCOLLAPSE};
    IDirectDrawPalette* palette = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreatePalette(0x44, entries, &palette, nullptr));
    ASSERT_EQ(DD_OK, primary->SetPalette(palette));
    // Four rows taller than the screen: two guard rows above the picture and two below it.
    IDirectDrawSurface7* back =
        CreateSurface(m_dd, "backbuffer", &d.ddpfPixelFormat, 640, 484, 0, KVR_SURFACE_OFFSCREEN, false);
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(DD_OK, back->SetPalette(palette));

    DDSURFACEDESC2 l = Desc();
    ASSERT_EQ(DD_OK, back->Lock(nullptr, &l, DDLOCK_WAIT, nullptr));
    u8* bits = static_cast<u8*>(l.lpSurface);
    for (i32 row = 0; row < 484; ++row) {
        const bool guard = row < 2 || row >= 482;
        // Picture rows hold 1 to 200, so 250 appears in guard rows only. Rows are stepped by the
        // pitch, which may be larger than the 640 bytes written.
        std::memset(bits + row * l.lPitch, guard ? 250 : (row - 2) % 200 + 1, 640);
    }
    ASSERT_EQ(DD_OK, back->Unlock(nullptr));
    // The source leaves out rows 0, 1, 482 and 483, so back buffer row n + 2 lands on screen row
    // n.
    RECT src = {0, 2, 640, 482}, dst = {0, 0, 640, 480};
    ASSERT_EQ(DD_OK, primary->Blt(&dst, back, &src, DDBLT_WAIT, nullptr));
    // Row 200 wraps round to index 1, shown as 0x0100FE; row 479 has index 80, shown as 0x5000AF.
    for (i32 row : {0, 1, 200, 479}) {
        const u32 index = static_cast<u32>(row % 200 + 1);
        EXPECT_EQ((index << 16) | (255 - index), Shown(320, row)) << row;
    }

    // A lost screen is restored and shown again next time.
    primary->LoseForTesting();
    EXPECT_EQ(DDERR_SURFACELOST, primary->Blt(&dst, back, &src, DDBLT_WAIT, nullptr));
    ASSERT_EQ(DD_OK, primary->Restore());
    // Only the primary was lost; restoring a surface that still has its memory must succeed too.
    ASSERT_EQ(DD_OK, back->Restore());
    EXPECT_EQ(DD_OK, primary->Blt(&dst, back, &src, DDBLT_WAIT, nullptr));

    back->Release();
    primary->Release();
    EXPECT_EQ(0, ExistingSurfaces());
    palette->Release();
    EXPECT_EQ(DD_OK, m_dd->RestoreDisplayMode());
    EXPECT_EQ(DD_OK, m_dd->SetCooperativeLevel(window, 0x8));
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(DeviceFlowTest, Direct3DDeviceInAWindowDrawsIntoTheBackBufferShownAtTheClientArea)
{
    win::HWND window = Window(win::WS_OVERLAPPEDWINDOW, 320, 240);
    ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(window, 0x1408));
    IDirect3D7* d3d = nullptr;
    ASSERT_EQ(DD_OK, m_dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)));
    IDirectDrawSurface7* primary = CreateSurface(m_dd, "primary", nullptr, 0, 0, 0, KVR_SURFACE_PRIMARY, true);
    ASSERT_NE(nullptr, primary);
    DDSURFACEDESC2 d = Desc();
    ASSERT_EQ(DD_OK, primary->GetSurfaceDesc(&d));
    EXPECT_GE(d.ddpfPixelFormat.dwRGBBitCount, 16u);
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreateClipper(0, &clipper, nullptr));
    ASSERT_EQ(DD_OK, primary->SetClipper(clipper));
    // The clipper learns its window after it was attached to the primary, so the primary has to
    // pick up the later change.
    ASSERT_EQ(DD_OK, clipper->SetHWnd(0, window));

    win::RECT client;
    ASSERT_TRUE(win::GetClientRect(window, &client));
    // A client rectangle starts at 0, 0, so right and bottom are its size.
    const i32 w = client.right, h = client.bottom;
    IDirectDrawSurface7* back =
        CreateSurface(m_dd, "backbuffer", &d.ddpfPixelFormat, w, h, 0, KVR_SURFACE_OFFSCREEN, true);
    ASSERT_NE(nullptr, back);
    EXPECT_TRUE(back->Caps() & DDSCAPS_3DDEVICE);
    DDPIXELFORMAT zf;
    // Zeroed so that the flag check after the enumeration fails when no format matched.
    std::memset(&zf, 0, sizeof zf);
    ASSERT_EQ(DD_OK, d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, TakeZFormat, &zf));
    ASSERT_EQ(DDPF_ZBUFFER, zf.dwFlags);
    IDirectDrawSurface7* z = CreateSurface(m_dd, "z-buffer", &zf, w, h, 0, KVR_SURFACE_ZBUFFER, true);
    ASSERT_NE(nullptr, z);
    // The z-buffer has the size of the back buffer and is attached before the device is created on
    // it.
    ASSERT_EQ(DD_OK, back->AddAttachedSurface(z));
    IDirect3DDevice7* device = nullptr;
    ASSERT_EQ(DD_OK, d3d->CreateDevice(IID_IDirect3DHALDevice, back, &device));
    // No rectangles means the whole target. The opaque green shows as 0x0000FF00, since presented
    // pixels carry no alpha.
    ASSERT_EQ(DD_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00u, 1.0f, 0));

    win::POINT origin = {0, 0};
    ASSERT_TRUE(win::ClientToScreen(window, &origin));
    // The primary is addressed in desktop coordinates, so the client area's origin is added to the
    // destination.
    RECT src = {0, 0, w, h}, dst = {origin.x, origin.y, origin.x + w, origin.y + h};
    ASSERT_EQ(DD_OK, primary->Blt(&dst, back, &src, DDBLT_WAIT, nullptr));
    const PresentedPicture p = LastPresented();
    // The picture has the size of the client area, not that of the desktop-wide primary.
    EXPECT_EQ(w, p.width);
    EXPECT_EQ(h, p.height);
    EXPECT_EQ(0x0000FF00u, Shown(w / 2, h / 2));

    device->Release();
    z->Release();
    back->Release();
    clipper->Release();
    primary->Release();
    EXPECT_EQ(0, ExistingSurfaces());
    d3d->Release();
}

TEST_F(DeviceFlowTest, Direct3DDeviceInFullScreenFlipsItsChain)
{
    win::HWND window = Window(win::WS_POPUP, 800, 600);
    ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(window, 0x1411));
    ASSERT_EQ(DD_OK, m_dd->SetDisplayMode(800, 600, 16, 0, 0));
    IDirect3D7* d3d = nullptr;
    ASSERT_EQ(DD_OK, m_dd->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d)));
    IDirectDrawSurface7* primary =
        CreateSurface(m_dd, "primary", nullptr, 0, 0, 0, KVR_SURFACE_PRIMARY_FLIP_CHAIN, true);
    ASSERT_NE(nullptr, primary);
    DDSCAPS2 caps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface7* back = nullptr;
    // This hands out a counted reference, which the test releases apart from the primary's.
    ASSERT_EQ(DD_OK, primary->GetAttachedSurface(&caps, &back));
    DDPIXELFORMAT zf;
    std::memset(&zf, 0, sizeof zf);
    ASSERT_EQ(DD_OK, d3d->EnumZBufferFormats(IID_IDirect3DHALDevice, TakeZFormat, &zf));
    IDirectDrawSurface7* z = CreateSurface(m_dd, "z-buffer", &zf, 800, 600, 0, KVR_SURFACE_ZBUFFER, true);
    ASSERT_NE(nullptr, z);
    ASSERT_EQ(DD_OK, back->AddAttachedSurface(z));
    IDirect3DDevice7* device = nullptr;
    ASSERT_EQ(DD_OK, d3d->CreateDevice(IID_IDirect3DHALDevice, back, &device));

    // The second frame shows that the device still draws into the back buffer after the buffers
    // changed places. Full red and full blue survive 16-bit storage exactly, so they compare
    // without a tolerance.
    for (u32 colour : {0xFFFF0000u, 0xFF0000FFu}) {
        ASSERT_EQ(DD_OK, device->BeginScene());
        ASSERT_EQ(DD_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0));
        ASSERT_EQ(DD_OK, device->EndScene());
        ASSERT_EQ(DD_OK, primary->Flip(nullptr, DDFLIP_WAIT));
        const PresentedPicture p = LastPresented();
        EXPECT_EQ(800, p.width);
        EXPECT_EQ(600, p.height);
        EXPECT_EQ(colour & 0x00FFFFFFu, Shown(799, 599));
    }

    device->Release();
    z->Release();
    back->Release();
    primary->Release();
    EXPECT_EQ(0, ExistingSurfaces());
    d3d->Release();
    EXPECT_TRUE(Messages().errors.empty());
}
