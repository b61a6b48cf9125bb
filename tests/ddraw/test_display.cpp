// The DirectDraw object: cooperative levels, display modes, primary surfaces, flips,
// presentation with palette and gamma, adapters, enumeration and the module.
#include "DDrawSupport.h"

#include "DirectX/D3D.h"

#include <string>
#include <vector>

#include <cstdlib>

using namespace ddraw_test;

namespace {

// Checks the DirectDraw object and what it puts on the screen: cooperative levels, modes, primary
// surfaces, flips, palettes, gamma, clippers, text, adapters and entry points. Most display tests
// set a cooperative level, create a primary with Primary, draw by Blt or Flip, and read the result
// back through LastPresented. Injected faults and the adapter list are state shared by the whole
// process, so the tests clear or reset them. References are released by hand, and the DisplayTest
// fixture expects no live surface at the end.
win::LRESULT Procedure(win::HWND w, win::UINT m, win::WPARAM wp, win::LPARAM lp)
{
    return win::DefWindowProcA(w, m, wp, lp);
}

// The class is registered on the first call and stays for the process, so later code may name it
// directly once this has run.
win::HWND MakeWindow(win::DWORD style, int w, int h)
{
    static bool registered = false;
    if (!registered) {
        win::WNDCLASSA wc = {};
        wc.lpfnWndProc = Procedure;
        wc.lpszClassName = "DDrawTestWindow";
        win::RegisterClassA(&wc);
        registered = true;
    }
    return win::CreateWindowExA(0, "DDrawTestWindow", "ddraw", style, 30, 20, w, h, nullptr, nullptr, nullptr, nullptr);
}

// A null guid asks for the default adapter. The copy is there because DirectDrawCreateEx takes a
// pointer to a GUID it could change, while callers pass a const one.
IDirectDraw7* NewDD(const GUID* guid = nullptr)
{
    void* made = nullptr;
    GUID copy;
    if (guid) copy = *guid;
    EXPECT_EQ(DD_OK, DirectDrawCreateEx(guid ? &copy : nullptr, &made, IID_IDirectDraw7, nullptr));
    return static_cast<IDirectDraw7*>(made);
}

// Creates a primary without size or format, both of which come from the display mode. The result
// is compared with want, so a test of a refusal passes the expected error and can ignore the
// returned pointer. On success the caller owns the reference.
IDirectDrawSurface7* Primary(IDirectDraw7* dd, u32 caps, u32 back_buffers, HRESULT want = DD_OK)
{
    DDSURFACEDESC2 d = Desc();
    // The count field is flagged as valid only when back buffers are wanted.
    d.dwFlags = DDSD_CAPS | (back_buffers ? DDSD_BACKBUFFERCOUNT : 0u);
    d.ddsCaps.dwCaps = caps;
    d.dwBackBufferCount = back_buffers;
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(want, dd->CreateSurface(&d, &s, nullptr));
    return s;
}

constexpr u32 k_flip_chain = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearFaults();
        m_window = MakeWindow(win::WS_POPUP, 640, 480);
        ASSERT_NE(nullptr, m_window);
        m_dd = NewDD();
        ASSERT_NE(nullptr, m_dd);
    }
    void TearDown() override
    {
        ClearFaults();
        if (m_dd) {
            EXPECT_EQ(0, m_dd->LiveSurfaceCount());
            m_dd->Release();
        }
        win::DestroyWindow(m_window);
    }
    // A failed assertion returns from this helper but not from the test, so callers still check
    // the surface they create next.
    void FullScreen(u32 w, u32 h, u32 bits)
    {
        ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(m_window, 0x1411));
        ASSERT_EQ(DD_OK, m_dd->SetDisplayMode(w, h, bits, 0, 0));
    }
    // The returned interface is a counted reference to be released; while it is held, the surface
    // stays alive even after the primary's own Release.
    static IDirectDrawColorControl* ColourControl(IDirectDrawSurface7* primary)
    {
        IDirectDrawColorControl* control = nullptr;
        EXPECT_EQ(DD_OK, primary->QueryInterface(IID_IDirectDrawColorControl, reinterpret_cast<void**>(&control)));
        return control;
    }
    static HRESULT SetGamma(IDirectDrawColorControl* control, i32 gamma)
    {
        DDCOLORCONTROL cc = {};
        cc.dwSize = sizeof cc;
        // The flag names gamma as the one field to apply, so the zeros in the other fields are not
        // taken as settings.
        cc.dwFlags = DDCOLOR_GAMMA;
        cc.lGamma = gamma;
        return control->SetColorControls(&cc);
    }
    static u32 Presented(i32 x, i32 y)
    {
        const PresentedPicture p = LastPresented();
        // Expected pixels have a zero top byte, so this value cannot match one of them when
        // nothing was presented.
        if (p.pixels.empty()) return 0xFFFFFFFF;
        return p.pixels[static_cast<size_t>(y) * p.width + x];
    }

    win::HWND m_window = nullptr;
    IDirectDraw7* m_dd = nullptr;
};

}  // namespace

// Bits 0x1 and 0x10 are accepted only together, and then only with a window: 0x11 without one,
// 0x10 alone and 0x1 alone are refused. 0x18 is refused for joining 0x8 to 0x10, and 0x0 for
// choosing no level. 0x8 needs no window.
TEST_F(DisplayTest, CooperativeLevelFlags)
{
    struct Case {
        bool window;
        u32 flags;
        HRESULT want;
    } cases[] = {
        {true, 0x1408, DD_OK},
        {true, 0x1411, DD_OK},
        {true, 0x1691, DD_OK},
        {true, 0x15, DD_OK},
        {false, 0x8, DD_OK},
        {false, 0x11, DDERR_INVALIDPARAMS},
        {true, 0x18, DDERR_INVALIDPARAMS},
        {true, 0x10, DDERR_INVALIDPARAMS},
        {true, 0x1, DDERR_INVALIDPARAMS},
        {true, 0x0, DDERR_INVALIDPARAMS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, m_dd->SetCooperativeLevel(c.window ? m_window : nullptr, c.flags)) << std::hex << c.flags;
        if (c.want == DD_OK) {
            // Read back after a success only; the test makes no claim about the flags after a
            // refused call.
            EXPECT_EQ(c.flags, m_dd->CooperativeFlags());
        }
    }
}

TEST_F(DisplayTest, ExclusiveModeBelongsToOneObjectPerAdapter)
{
    IDirectDraw7* other = NewDD();
    ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(m_window, 0x1411));
    EXPECT_EQ(DDERR_EXCLUSIVEMODEALREADYSET, other->SetCooperativeLevel(m_window, 0x1411));
    // A normal level may be set while another object holds exclusive mode, but testing it then
    // reports that the mode is taken.
    ASSERT_EQ(DD_OK, other->SetCooperativeLevel(m_window, 0x1408));
    EXPECT_EQ(DDERR_EXCLUSIVEMODEALREADYSET, other->TestCooperativeLevel());
    EXPECT_EQ(DD_OK, m_dd->TestCooperativeLevel());
    // Going back to a normal level gives exclusive mode up, which frees it for the other object.
    ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(m_window, 0x8));
    EXPECT_EQ(DD_OK, other->TestCooperativeLevel());
    EXPECT_EQ(DD_OK, other->SetCooperativeLevel(m_window, 0x1411));
    // Releasing the holder gives exclusive mode up.
    other->Release();
    EXPECT_EQ(DD_OK, m_dd->SetCooperativeLevel(m_window, 0x1411));

    // An injected fault is used up by one call: the first test returns it and the second succeeds
    // again.
    InjectFault(FaultOp::TestCooperativeLevel, DDERR_NOEXCLUSIVEMODE);
    EXPECT_EQ(DDERR_NOEXCLUSIVEMODE, m_dd->TestCooperativeLevel());
    EXPECT_EQ(DD_OK, m_dd->TestCooperativeLevel());
}

TEST_F(DisplayTest, DisplayModesAreThoseOfTheAdapter)
{
    // No level has been set yet, and that is reported even though the mode itself is a listed one.
    EXPECT_EQ(DDERR_NOCOOPERATIVELEVELSET, m_dd->SetDisplayMode(640, 480, 16, 0, 0));
    ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(m_window, 0x1411));
    // Each refused row departs from a valid mode in a single value: 24 bits, a width of 641, or a
    // refresh rate of 75. A refresh rate of 0 leaves the choice to the layer.
    struct Case {
        u32 w, h, bits, refresh;
        HRESULT want;
    } cases[] = {
        {640, 480, 8, 0, DD_OK},
        {800, 600, 16, 0, DD_OK},
        {1024, 768, 32, 0, DD_OK},
        {640, 480, 24, 0, DDERR_INVALIDMODE},
        {641, 480, 16, 0, DDERR_INVALIDMODE},
        {640, 480, 16, 75, DDERR_INVALIDMODE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, m_dd->SetDisplayMode(c.w, c.h, c.bits, c.refresh, 0)) << c.w << "x" << c.h << "x" << c.bits;
        // A refused mode has nothing to read back, so only accepted ones go on to GetDisplayMode.
        if (c.want != DD_OK) continue;
        DDSURFACEDESC2 d = Desc();
        ASSERT_EQ(DD_OK, m_dd->GetDisplayMode(&d));
        EXPECT_EQ(c.w, d.dwWidth);
        EXPECT_EQ(c.bits, d.ddpfPixelFormat.dwRGBBitCount);
    }
    ASSERT_EQ(DD_OK, m_dd->SetDisplayMode(640, 480, 8, 0, 0));
    IDirectDrawSurface7* primary = Primary(m_dd, DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY, 0);
    ASSERT_NE(nullptr, primary);
    EXPECT_EQ(640, primary->Width());
    EXPECT_EQ(KVR_PIXELFORMAT_INDEX8, primary->Format());
    // A new mode takes the primary's memory away for good.
    ASSERT_EQ(DD_OK, m_dd->SetDisplayMode(800, 600, 16, 0, 0));
    EXPECT_EQ(DDERR_SURFACELOST, primary->IsLost());
    EXPECT_EQ(DDERR_WRONGMODE, primary->Restore());
    // The lost primary still counts as the one primary, so it has to go before another can be
    // created.
    primary->Release();
    // Restoring the desktop mode gives a primary of the desktop's size.
    ASSERT_EQ(DD_OK, m_dd->RestoreDisplayMode());
    primary = Primary(m_dd, DDSCAPS_PRIMARYSURFACE, 0);
    ASSERT_NE(nullptr, primary);
    EXPECT_EQ(m_dd->AdapterRecord().desktop.width, primary->Width());
    EXPECT_EQ(m_dd->AdapterRecord().desktop.height, primary->Height());
    primary->Release();
}

// The adapter's own mode list is the reference: the callback must see the same number of modes in
// the same order.
TEST_F(DisplayTest, ModeEnumerationVisitsEachModeUntilTheCallbackStops)
{
    std::vector<DisplayModeInfo> seen;
    auto all = [](DDSURFACEDESC2* d, void* ctx) -> HRESULT {
        static_cast<std::vector<DisplayModeInfo>*>(ctx)->push_back(
            {static_cast<i32>(d->dwWidth), static_cast<i32>(d->dwHeight),
             static_cast<i32>(d->ddpfPixelFormat.dwRGBBitCount)});
        return DDENUMRET_OK;
    };
    ASSERT_EQ(DD_OK, m_dd->EnumDisplayModes(0, nullptr, &seen, all));
    const std::vector<DisplayModeInfo>& modes = m_dd->AdapterRecord().modes;
    ASSERT_EQ(modes.size(), seen.size());
    for (size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(modes[i].width, seen[i].width);
        EXPECT_EQ(modes[i].bits, seen[i].bits);
    }
    int calls = 0;
    // Cancelling ends the enumeration after one visit, and the call as a whole still succeeds.
    auto first = [](DDSURFACEDESC2*, void* ctx) -> HRESULT {
        ++*static_cast<int*>(ctx);
        return DDENUMRET_CANCEL;
    };
    ASSERT_EQ(DD_OK, m_dd->EnumDisplayModes(0, nullptr, &calls, first));
    EXPECT_EQ(1, calls);
}

// Fills the two buffers with different colours, flips, and checks both the exchanged memory and
// the new picture. The surface pointers keep their roles: after the flip, front holds what was
// drawn through back.
TEST_F(DisplayTest, FlipExchangesTheBuffersAndPresentsTheFront)
{
    FullScreen(640, 480, 16);
    IDirectDrawSurface7* front = Primary(m_dd, k_flip_chain, 1);
    ASSERT_NE(nullptr, front);
    DDSCAPS2 caps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface7* back = nullptr;
    // The back buffer was created along with the front; asking for it adds a reference that is
    // released separately below.
    ASSERT_EQ(DD_OK, front->GetAttachedSurface(&caps, &back));
    EXPECT_EQ(3, m_dd->LiveSurfaceCount() + 1);  // front and back
    DDSURFACEDESC2 d = Desc();
    ASSERT_EQ(DD_OK, front->GetSurfaceDesc(&d));
    EXPECT_EQ(1u, d.dwBackBufferCount);
    EXPECT_EQ(KVR_PIXELFORMAT_RGB565, front->Format());
    EXPECT_TRUE(back->Caps() & DDSCAPS_3DDEVICE);

    // Raw RGB565 values: 0xF800 sets the five red bits and 0x001F the five blue ones.
    DDBLTFX red = Fill(0xF800), blue = Fill(0x001F);
    ASSERT_EQ(DD_OK, back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &red));
    ASSERT_EQ(DD_OK, front->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &blue));
    // Taken after the fills, because a blit to the primary can present a picture of its own and
    // the flip must add exactly one.
    const u64 before = LastPresented().count;
    ASSERT_EQ(DD_OK, front->Flip(nullptr, DDFLIP_WAIT));
    // Pixel 5 stands for the whole buffer, which was filled with one value.
    EXPECT_EQ(0xF800u, static_cast<u32>(reinterpret_cast<u16*>(front->Pixels())[5]));
    EXPECT_EQ(0x001Fu, static_cast<u32>(reinterpret_cast<u16*>(back->Pixels())[5]));
    const PresentedPicture p = LastPresented();
    EXPECT_EQ(before + 1, p.count);
    EXPECT_EQ(640, p.width);
    EXPECT_EQ(480, p.height);
    // All five red bits set widen to 0xFF, and the last pixel shows that the picture is complete.
    EXPECT_EQ(0x00FF0000u, Presented(639, 479));
    // Flipping starts from the front surface; a back buffer refuses it.
    EXPECT_EQ(DDERR_NOTFLIPPABLE, back->Flip(nullptr, DDFLIP_WAIT));

    // Losing one buffer is enough to stop the flip of the whole chain.
    back->LoseForTesting();
    EXPECT_EQ(DDERR_SURFACELOST, front->Flip(nullptr, DDFLIP_WAIT));
    ASSERT_EQ(DD_OK, front->Restore());  // restores the chain
    EXPECT_EQ(DD_OK, back->IsLost());
    back->Release();
    front->Release();
}

// The refusals are tried in the order in which a caller meets them: no cooperative level, a flip
// chain without exclusive mode, a primary with a size of its own, and a second primary while the
// first is alive.
TEST_F(DisplayTest, PrimarySurfaceRules)
{
    Primary(m_dd, DDSCAPS_PRIMARYSURFACE, 0, DDERR_NOCOOPERATIVELEVELSET);
    ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(m_window, 0x1408));
    Primary(m_dd, k_flip_chain, 1, DDERR_NOEXCLUSIVEMODE);
    DDSURFACEDESC2 d = Desc();
    // A primary takes its size from the display, so giving width and height is an error even with
    // valid numbers.
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = d.dwHeight = 16;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    IDirectDrawSurface7* s = nullptr;
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dd->CreateSurface(&d, &s, nullptr));
    IDirectDrawSurface7* primary = Primary(m_dd, DDSCAPS_PRIMARYSURFACE, 0);
    Primary(m_dd, DDSCAPS_PRIMARYSURFACE, 0, DDERR_PRIMARYSURFACEALREADYEXISTS);
    // Surfaces without a pixel format take the primary's.
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    ASSERT_EQ(DD_OK, m_dd->CreateSurface(&d, &s, nullptr));
    EXPECT_EQ(primary->Format(), s->Format());
    s->Release();
    primary->Release();
}

TEST_F(DisplayTest, EightBitPrimaryIsShownThroughItsPalette)
{
    FullScreen(640, 480, 8);
    IDirectDrawSurface7* primary = Primary(m_dd, DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY, 0);
    ASSERT_NE(nullptr, primary);
    PALETTEENTRY entries[256] = {};
    // Every other entry is black, so a lit pixel can only come from index 3.
    entries[3] = {10, 200, 30, 0};
    IDirectDrawPalette* palette = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr));
    ASSERT_EQ(DD_OK, primary->SetPalette(palette));
    RECT r = {100, 50, 110, 60};
    // On an 8-bit surface the fill value is a palette index, not a colour.
    DDBLTFX fx = Fill(3);
    ASSERT_EQ(DD_OK, primary->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
    // The entry 10, 200, 30 is 0x0A, 0xC8, 0x1E in hexadecimal, packed as red, green, blue. The
    // point lies inside the rectangle, while x = 99 below is one column to its left.
    EXPECT_EQ(0x000AC81Eu, Presented(105, 55));
    EXPECT_EQ(0u, Presented(99, 55));
    palette->Release();
    primary->Release();
}

TEST_F(DisplayTest, GammaOfTheColourControlReachesThePicture)
{
    FullScreen(640, 480, 32);
    IDirectDrawSurface7* primary = Primary(m_dd, DDSCAPS_PRIMARYSURFACE, 0);
    ASSERT_NE(nullptr, primary);
    IDirectDrawColorControl* control = ColourControl(primary);
    ASSERT_NE(nullptr, control);
    // The colour control belongs to the primary; an off-screen surface must say that it has no
    // such interface.
    IDirectDrawSurface7* plain = nullptr;
    DDSURFACEDESC2 d = Desc();
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = d.dwHeight = 4;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    ASSERT_EQ(DD_OK, m_dd->CreateSurface(&d, &plain, nullptr));
    void* none = nullptr;
    EXPECT_EQ(E_NOINTERFACE, plain->QueryInterface(IID_IDirectDrawColorControl, &none));
    plain->Release();

    DDBLTFX grey = Fill(0x00808080);
    // The levels fit the curve 255 * (128 / 255) ^ (251 / gamma): 251 leaves 0x80 as it is, 501
    // gives about 181 or 0xB5, and 126 darkens it to about 0x40.
    struct Case {
        i32 gamma;
        u32 level;  // what 0x80 shows as
    } cases[] = {{251, 0x80}, {501, 0xB5}, {126, 0x40}};
    for (const Case& c : cases) {
        ASSERT_EQ(DD_OK, SetGamma(control, c.gamma));
        EXPECT_EQ(c.gamma, m_dd->Gamma());
        // The gamma is applied when a picture is presented, so each new value needs another blit
        // before it can be read.
        ASSERT_EQ(DD_OK, primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &grey));
        // For grey the tolerance 0x010101 is one step in each channel, which leaves room for
        // rounding.
        EXPECT_NEAR(static_cast<double>(c.level * 0x010101u), static_cast<double>(Presented(1, 1)), 0x010101 * 1.0)
            << c.gamma;
        // The packed comparison could hide an error in a low channel, so red and blue are also
        // compared with each other.
        EXPECT_EQ(Presented(1, 1) & 0xFF, (Presented(1, 1) >> 16) & 0xFF);
    }
    // The control shares the surface's life: both references must go.
    primary->Release();
    EXPECT_EQ(1, m_dd->LiveSurfaceCount());
    control->Release();
}

TEST_F(DisplayTest, ASixteenBitPictureFollowsEveryChangeOfGamma)
{
    // 16-bit pixels are shown through a table of every value, kept from one picture to the next
    // while the gamma stays.
    FullScreen(640, 480, 16);
    IDirectDrawSurface7* primary = Primary(m_dd, DDSCAPS_PRIMARYSURFACE, 0);
    ASSERT_NE(nullptr, primary);
    IDirectDrawColorControl* control = ColourControl(primary);
    ASSERT_NE(nullptr, control);
    // The same bits hold a middle grey as 5-6-5 and as 5-5-5, so the test does not depend on the
    // layout. Blue is the channel checked, because its five bits lie in the same place in both.
    DDBLTFX grey = Fill(0x8410);  // blue 16 of 31 in both 16-bit layouts
    std::vector<u32> blue;
    // Returning to 251 after 501 shows that the table is rebuilt in both directions; a stale one
    // would repeat the brighter value in the third picture.
    for (i32 gamma : {251, 501, 251, 126}) {
        ASSERT_EQ(DD_OK, SetGamma(control, gamma));
        ASSERT_EQ(DD_OK, primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &grey));
        blue.push_back(Presented(1, 1) & 0xFF);
    }
    // Blue 16 of 31 widens to 132, which is 0x84, and gamma 251 leaves it unchanged.
    EXPECT_EQ(0x84u, blue[0]);
    EXPECT_GT(blue[1], blue[0]);
    EXPECT_EQ(blue[0], blue[2]);
    EXPECT_LT(blue[3], blue[0]);
    control->Release();
    primary->Release();
}

// The primary is as large as the desktop, yet the picture must hold just the client area of the
// clipper's window.
TEST_F(DisplayTest, WindowedPrimaryShowsTheClientArea)
{
    win::HWND window = MakeWindow(win::WS_OVERLAPPEDWINDOW, 200, 150);
    ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(window, 0x1408));
    IDirectDrawSurface7* primary = Primary(m_dd, DDSCAPS_PRIMARYSURFACE, 0);
    ASSERT_NE(nullptr, primary);
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreateClipper(0, &clipper, nullptr));
    ASSERT_EQ(DD_OK, clipper->SetHWnd(0, window));
    ASSERT_EQ(DD_OK, primary->SetClipper(clipper));
    win::RECT client;
    ASSERT_TRUE(win::GetClientRect(window, &client));
    win::POINT origin = {0, 0};
    ASSERT_TRUE(win::ClientToScreen(window, &origin));
    // Blits to the primary use desktop coordinates, so the client size is added to the client's
    // origin on the screen.
    RECT area = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    DDBLTFX fx = Fill(0x00123456);
    ASSERT_EQ(DD_OK, primary->Blt(&area, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
    const PresentedPicture p = LastPresented();
    EXPECT_EQ(client.right, p.width);
    EXPECT_EQ(client.bottom, p.height);
    // This is the window made here, not the fixture's, which shows that the target follows the
    // cooperative level and clipper set above.
    EXPECT_EQ(window, p.window);
    EXPECT_EQ(0x00123456u, Presented(0, 0));
    EXPECT_EQ(0x00123456u, Presented(p.width - 1, p.height - 1));
    clipper->Release();
    primary->Release();
    win::DestroyWindow(window);
}

// A window hanging over the desktop's edge has client pixels without any primary memory behind
// them. They must come out black while the others keep their place, instead of the visible part
// moving to the corner or being stretched.
TEST_F(DisplayTest, WindowPartlyOffTheDesktopKeepsItsPictureInPlace)
{
    ASSERT_EQ(DD_OK, m_dd->SetCooperativeLevel(m_window, 0x1408));
    IDirectDrawSurface7* primary = Primary(m_dd, DDSCAPS_PRIMARYSURFACE, 0);
    ASSERT_NE(nullptr, primary);
    const RECT desktop = m_dd->AdapterRecord().desktop_rect;
    const i32 w = 200, h = 100;
    struct Case {
        i32 x, y;          // window position (a popup: the client area is the window)
        i32 hidden_left;   // columns of the client area left of the desktop
        i32 hidden_right;  // columns right of it
        i32 hidden_top;    // rows above it
    } cases[] = {
        {desktop.left - 50, desktop.top + 10, 50, 0, 0},
        {desktop.right - 150, desktop.top - 30, 0, 50, 30},
        {desktop.left + 10, desktop.top + 10, 0, 0, 0},
    };
    DDBLTFX fx = Fill(0x00336699);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        // The class was registered when SetUp called MakeWindow. Creating the window directly
        // allows a chosen position, which MakeWindow does not.
        win::HWND window = win::CreateWindowExA(0, "DDrawTestWindow", "edge", win::WS_POPUP, c.x, c.y, w, h, nullptr,
                                                nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, window);
        IDirectDrawClipper* clipper = nullptr;
        ASSERT_EQ(DD_OK, m_dd->CreateClipper(0, &clipper, nullptr));
        ASSERT_EQ(DD_OK, clipper->SetHWnd(0, window));
        ASSERT_EQ(DD_OK, primary->SetClipper(clipper));
        // Fills the entire primary, so a black pixel in the picture can only mean a place outside
        // the desktop.
        ASSERT_EQ(DD_OK, primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
        const PresentedPicture p = LastPresented();
        EXPECT_EQ(window, p.window);
        // The sizes must match before the loop, since Presented turns x and y into an index
        // without a range check.
        ASSERT_EQ(w, p.width);
        ASSERT_EQ(h, p.height);
        // Every third row is enough and still tests both sides of the top edge: row 27 is hidden
        // and row 30 is shown. Columns are all checked.
        for (i32 y = 0; y < h; y += 3)
            for (i32 x = 0; x < w; ++x) {
                const bool hidden = x < c.hidden_left || x >= w - c.hidden_right || y < c.hidden_top;
                ASSERT_EQ(hidden ? 0u : 0x00336699u, Presented(x, y)) << x << "," << y;
            }
        // The primary lets go of the clipper before its window is destroyed, so the next case
        // starts without either.
        ASSERT_EQ(DD_OK, primary->SetClipper(nullptr));
        clipper->Release();
        win::DestroyWindow(window);
    }
    primary->Release();
}

// Draws black text on a white surface through a device context and looks for changed pixels in the
// surface's own memory. It runs for several formats, because the text has to be brought into the
// layout of each one.
TEST_F(DisplayTest, DeviceContextWritesTextIntoTheSurface)
{
    struct Case {
        KVR_PixelFormat format;
        u32 white;
    } cases[] = {{2, 0xFFFF}, {5, 0x00FFFFFF}, {1, 0xFF}, {0, 1}};
    PALETTEENTRY entries[256] = {};
    entries[1] = {255, 255, 255, 0};
    IDirectDrawPalette* palette = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        DDSURFACEDESC2 d = Desc();
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = 64;
        d.dwHeight = 32;
        d.ddpfPixelFormat = DescribeFormat(c.format);
        d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        IDirectDrawSurface7* s = nullptr;
        ASSERT_EQ(DD_OK, m_dd->CreateSurface(&d, &s, nullptr));
        // Without a palette the indices would have no colours for the text to be matched against.
        if (c.format == 0) {
            ASSERT_EQ(DD_OK, s->SetPalette(palette));
        }
        DDBLTFX fx = Fill(c.white);
        ASSERT_EQ(DD_OK, s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx));
        HDC dc = nullptr;
        ASSERT_EQ(DD_OK, s->GetDC(&dc));
        DDSURFACEDESC2 l = Desc();
        // The surface memory is in use while the device context is out, so a lock must be refused.
        EXPECT_EQ(DDERR_SURFACEBUSY, s->Lock(nullptr, &l, 0, nullptr));
        win::SetTextColor(dc, win::RGB(0, 0, 0));
        win::SetBkColor(dc, win::RGB(255, 255, 255));
        const bool drawn = win::TextOutA(dc, 2, 2, "MW", 2) != 0;
        // Releasing a null context fails and must leave the real one held, as the successful
        // release after it shows.
        EXPECT_EQ(DDERR_NODC, s->ReleaseDC(nullptr));
        ASSERT_EQ(DD_OK, s->ReleaseDC(dc));
        EXPECT_TRUE(drawn);
        {
            // The surface was filled with white, so any pixel that differs comes from the text.
            // Pixels are put together from bytes, lowest first, so one loop serves every pixel
            // size.
            int dark = 0;
            for (i32 y = 0; y < 32; ++y)
                for (i32 x = 0; x < 64; ++x) {
                    const u8* p = s->Pixels() + y * s->Pitch() + x * s->BytesPerPixel();
                    u32 v = 0;
                    for (i32 k = 0; k < s->BytesPerPixel(); ++k) v |= static_cast<u32>(p[k]) << (8 * k);
                    dark += v != c.white;
                }
            EXPECT_GT(dark, 0);
        }
        s->Release();
    }
    palette->Release();
}

// The virtual adapter exists only when no display is found, so the test is skipped unless SDL runs
// its dummy driver.
TEST(DDrawAdapters, WithoutADisplayOneVirtualAdapterHasTheClassicModes)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!driver || std::string(driver) != "dummy") GTEST_SKIP() << "runs with SDL's dummy video driver";
    // An empty list drops adapters set by a test and has the layer find its own again.
    SetAdaptersForTesting({});
    const std::vector<AdapterInfo>& list = Adapters();
    ASSERT_EQ(1u, list.size());
    const AdapterInfo& a = list[0];
    EXPECT_TRUE(a.primary);
    // A display index of -1 marks an adapter with no SDL display behind it.
    EXPECT_EQ(-1, a.display_index);
    auto has = [&](i32 w, i32 h, i32 bits) {
        for (const DisplayModeInfo& m : a.modes)
            if (m.width == w && m.height == h && m.bits == bits) return true;
        return false;
    };
    for (i32 bits : {8, 16, 32}) {
        EXPECT_TRUE(has(640, 480, bits));
        EXPECT_TRUE(has(800, 600, bits));
        EXPECT_TRUE(has(1024, 768, bits));
        EXPECT_TRUE(has(1600, 1200, bits));
    }
    EXPECT_TRUE(has(a.desktop.width, a.desktop.height, a.desktop.bits));
    EXPECT_FALSE(has(640, 480, 24));
    // Addresses are compared, so a lookup must return the listed entry itself, both for null and
    // for the entry's own GUID.
    EXPECT_EQ(&a, FindAdapter(nullptr));
    EXPECT_EQ(&a, FindAdapter(&a.guid));
}

// Works on two made-up adapters, so the expected counts and names do not depend on the machine.
TEST(DDrawAdapters, EnumerationGivesTheDefaultDriverThenEachAdapter)
{
    AdapterInfo one = {};
    one.guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    one.description = "first";
    one.driver_name = "display1";
    one.display_index = 0;
    one.primary = true;
    one.desktop = {800, 600, 32};
    one.modes = {{640, 480, 8}, {800, 600, 32}};
    one.vendor_id = 0x102B;
    one.device_id = 0x0525;
    // The second adapter starts as a copy of the first, so the GUID, which identifies it, has to
    // be changed.
    AdapterInfo two = one;
    two.guid.Data1 = 99;
    two.description = "second";
    two.display_index = 1;
    two.primary = false;
    SetAdaptersForTesting({one, two});

    struct Seen {
        bool null_guid;
        std::string description;
        HMONITOR monitor;
    };
    std::vector<Seen> seen;
    // The description is copied into a string, because the buffer handed to the callback need not
    // outlive the call.
    auto record = [](GUID* g, char* description, char*, void* ctx, HMONITOR monitor) -> BOOL {
        static_cast<std::vector<Seen>*>(ctx)->push_back({g == nullptr, description, monitor});
        return TRUE;
    };
    ASSERT_EQ(DD_OK, DirectDrawEnumerateExA(record, &seen, 0));
    // Without flags only the default driver is reported, and it is recognised by its null GUID.
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].null_guid);
    seen.clear();
    ASSERT_EQ(DD_OK, DirectDrawEnumerateExA(record, &seen, DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_NONDISPLAYDEVICES));
    // The default entry comes first and the two adapters follow in list order; the primary adapter
    // therefore appears twice, once without and once with its GUID.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ("first", seen[1].description);
    EXPECT_EQ("second", seen[2].description);
    // The monitor handle given to the callback must lead back to the same list entry.
    EXPECT_EQ(&Adapters()[0], AdapterOfMonitor(seen[1].monitor));

    // Returning FALSE ends the enumeration, which still counts as a success.
    auto stop = [](GUID*, char*, char*, void* ctx, HMONITOR) -> BOOL {
        ++*static_cast<int*>(ctx);
        return FALSE;
    };
    int calls = 0;
    ASSERT_EQ(DD_OK, DirectDrawEnumerateExA(stop, &calls, 5));
    EXPECT_EQ(1, calls);
    InjectFault(FaultOp::EnumerateDrivers, DDERR_GENERIC);
    EXPECT_EQ(DDERR_GENERIC, DirectDrawEnumerateExA(stop, &calls, 5));

    // Objects are made for a listed adapter and describe it.
    IDirectDraw7* dd = NewDD(&two.guid);
    ASSERT_NE(nullptr, dd);
    DDDEVICEIDENTIFIER2 id;
    ASSERT_EQ(DD_OK, dd->GetDeviceIdentifier(&id, 0));
    EXPECT_STREQ("second", id.szDescription);
    EXPECT_EQ(0x102Bu, id.dwVendorId);
    EXPECT_EQ(0x0525u, id.dwDeviceId);
    EXPECT_TRUE(id.guidDeviceIdentifier == two.guid);
    DDCAPS caps;
    // The caller states the structure's size before the call; a size of 100 is refused further
    // down.
    caps.dwSize = sizeof caps;
    ASSERT_EQ(DD_OK, dd->GetCaps(&caps, nullptr));
    EXPECT_TRUE(caps.dwCaps & DDCAPS_3D);
    caps.dwSize = 100;
    EXPECT_EQ(DDERR_INVALIDPARAMS, dd->GetCaps(&caps, nullptr));
    dd->Release();

    GUID unknown = {7, 7, 7, {7, 7, 7, 7, 7, 7, 7, 7}};
    void* made = nullptr;
    EXPECT_EQ(DDERR_INVALIDDIRECTDRAWGUID, DirectDrawCreateEx(&unknown, &made, IID_IDirectDraw7, nullptr));
    // The only interface accepted at creation is IID_IDirectDraw7; others are reached through
    // QueryInterface on the object.
    EXPECT_EQ(DDERR_INVALIDPARAMS, DirectDrawCreateEx(nullptr, &made, IID_IDirect3D7, nullptr));
    InjectFault(FaultOp::CreateDirectDraw, DDERR_NODIRECTDRAWHW);
    EXPECT_EQ(DDERR_NODIRECTDRAWHW, DirectDrawCreateEx(nullptr, &made, IID_IDirectDraw7, nullptr));
    // A failed creation leaves no object behind in the output pointer.
    EXPECT_EQ(nullptr, made);
    // Takes the made-up adapters away, so that later tests see the adapters the layer finds
    // itself.
    SetAdaptersForTesting({});
}

// Callers load the library by name and look the functions up, so the registered addresses must be
// those of the layer. A name that was not registered gives null instead of some other function.
TEST(DDrawModule, RegistrationBindsBothEntryPoints)
{
    RegisterDDrawModule();
    win::HMODULE module = win::LoadLibraryA("ddraw.dll");
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(reinterpret_cast<win::FARPROC>(&DirectDrawEnumerateExA),
              win::GetProcAddress(module, "DirectDrawEnumerateExA"));
    EXPECT_EQ(reinterpret_cast<win::FARPROC>(&DirectDrawCreateEx), win::GetProcAddress(module, "DirectDrawCreateEx"));
    EXPECT_EQ(nullptr, win::GetProcAddress(module, "DirectDrawCreate"));
    win::FreeLibrary(module);
}

TEST(DDrawObject, QueryInterfaceHandsOutTheObjectAndTheDirect3DInterface)
{
    IDirectDraw7* dd = NewDD();
    void* out = nullptr;
    ASSERT_EQ(DD_OK, dd->QueryInterface(IID_IDirectDraw7, &out));
    // The same object comes back with one more reference, hence the Release that follows.
    EXPECT_EQ(dd, out);
    dd->Release();
    ASSERT_EQ(DD_OK, dd->QueryInterface(IID_IDirect3D7, &out));
    ASSERT_NE(nullptr, out);
    IDirect3D7* d3d = static_cast<IDirect3D7*>(out);
    void* back = nullptr;
    ASSERT_EQ(DD_OK, d3d->QueryInterface(IID_IDirectDraw7, &back));
    // The Direct3D interface leads back to the object it was obtained from, again with a reference
    // of its own.
    EXPECT_EQ(dd, back);
    dd->Release();
    d3d->Release();
    InjectFault(FaultOp::QueryDirect3D, DDERR_NO3D);
    EXPECT_EQ(DDERR_NO3D, dd->QueryInterface(IID_IDirect3D7, &out));
    // The pointer still held the earlier interface, so null here shows that a failed query clears
    // it.
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_NOINTERFACE, dd->QueryInterface(IID_IDirectDrawPalette, &out));
    // A count of 0 proves that each successful query above was matched by one release and that the
    // failed ones added none.
    EXPECT_EQ(0u, dd->Release());
}

// Runs only with a real video driver (for instance under Xvfb); CTest's dummy driver
// skips it.
TEST(DDrawPresentation, OnARealDisplayThePictureGoesToTheWindowsRenderer)
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // Two checks are needed: a driver may be set to dummy by name, or no display may be available
    // at all.
    if ((driver && std::string(driver) == "dummy") || !win::HasDisplay()) GTEST_SKIP() << "no display to present on";
    win::HWND window = MakeWindow(win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 320, 240);
    ASSERT_NE(nullptr, window);
    // Presentation needs a real SDL window behind the handle, so this is settled before anything
    // is drawn.
    ASSERT_NE(nullptr, win::GetSDLWindow(window));
    IDirectDraw7* dd = NewDD();
    ASSERT_EQ(DD_OK, dd->SetCooperativeLevel(window, 0x1408));
    IDirectDrawSurface7* primary = Primary(dd, DDSCAPS_PRIMARYSURFACE, 0);
    ASSERT_NE(nullptr, primary);
    const u64 before = LastPresented().count;
    DDBLTFX fx = Fill(0x000000FF);
    ASSERT_EQ(DD_OK, primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
    const PresentedPicture p = LastPresented();
    // One blit to the primary gives exactly one picture, and on_display tells that it went to the
    // window and was not merely recorded.
    EXPECT_EQ(before + 1, p.count);
    EXPECT_TRUE(p.on_display);
    ASSERT_FALSE(p.pixels.empty());
    EXPECT_EQ(0x000000FFu, p.pixels[0]);
    primary->Release();
    dd->Release();
    win::DestroyWindow(window);
}
