// Set-up of the DirectX 7 device on an adapter: cooperative levels, windowed and
// full-screen modes with their surfaces, presentation under the on-screen mutex, gamma,
// mode changes, release, and the failures of each step.
#include <atomic>
#include <chrono>
#include <thread>

#include "Dx7Support.h"
#include "support/FarText.h"

using namespace dx7_test;

namespace {

// One set-up and the exact flag word it must give. The word is compared whole, so a surplus bit
// fails as surely as a missing one.
struct CooperativeCase {
    i32 head;
    bool full_screen;
    u32 flags;
};

class CooperativeTest : public Dx7Test, public ::testing::WithParamInterface<CooperativeCase> {};

}  // namespace

TEST_P(CooperativeTest, FlagsFollowHeadAndMode)
{
    const CooperativeCase c = GetParam();
    // Make returns null when the device could not be started, so the ASSERT has to come before the
    // first use of d.
    KVR_DeviceDirectX7* d = Make(c.full_screen, 640, 480, c.head);
    // errors may be empty even on failure, and element 0 of an empty vector is undefined, hence
    // the check before indexing.
    ASSERT_NE(d, nullptr) << (Messages().errors.empty() ? "" : Messages().errors[0]);
    EXPECT_EQ(d->m_direct_draw->CooperativeFlags(), c.flags);
    EXPECT_TRUE(d->IsReady());
    EXPECT_TRUE(Messages().errors.empty());
}

// The three words share 0x1400. Windowed adds 0x8; full screen on head 0 adds 0x11 in its place,
// giving 0x1411; head 1 adds a further 0x280, giving 0x1691. There is no windowed case for head 1.
INSTANTIATE_TEST_SUITE_P(HeadsAndModes, CooperativeTest,
                         ::testing::Values(CooperativeCase{0, false, 0x1408}, CooperativeCase{0, true, 0x1411},
                                           CooperativeCase{1, true, 0x1691}));

TEST_F(Dx7Test, WindowedModeHasAClipperOfTheWindowAndAnAttachedZBuffer)
{
    KVR_DeviceDirectX7* d = Make(false, 320, 240);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->m_clipper, nullptr);
    // The clipper is asked for its window rather than just checked for existence: a clipper bound
    // to another window would clip the blits to the wrong area.
    win::HWND clipped = nullptr;
    EXPECT_EQ(d->m_clipper->GetHWnd(&clipped), dx::DD_OK);
    EXPECT_EQ(clipped, static_cast<win::HWND>(engine->m_window));
    ASSERT_NE(d->m_back_buffer, nullptr);
    EXPECT_EQ(d->m_back_buffer->Width(), 320);
    EXPECT_EQ(d->m_back_buffer->Height(), 240);
    // Pointer identity: the depth buffer the device holds must be the very surface attached to the
    // back buffer, since rendering uses the attached one.
    EXPECT_EQ(d->m_back_buffer->ZBuffer(), d->m_z_buffer);
    EXPECT_EQ(d->m_device_guid, &dx::IID_IDirect3DHALDevice);
    EXPECT_EQ(d->m_back_buffer_format, KVR_PIXELFORMAT_XRGB8888);
    // The scratch surface's test blit worked in video memory.
    ASSERT_NE(d->m_scratch_surface, nullptr);
    EXPECT_EQ(d->m_cursor_surface_kind, 128);
    EXPECT_EQ(d->m_workspace != nullptr, true);
    // The static_cast is unchecked and relies on this device making a KVR_WorkspaceDirectX7. The
    // workspace keeps its own copy of the 3D device pointer, which has to agree with the device's.
    EXPECT_EQ(static_cast<KVR_WorkspaceDirectX7*>(d->m_workspace)->m_d3d_device, d->m_d3d_device);
}

TEST_F(Dx7Test, FullScreenFlipsAndWindowedBlitsAtTheClientPosition)
{
    KVR_DeviceDirectX7* d = Make(true, 640, 480);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_clipper, nullptr);
    // The rectangle covers x 10 to 14 and y 20 to 24, so (12, 22) lies inside and (9, 22) is one
    // pixel to its left.
    const KVR_ScreenRect r{10.0f, 20.0f, 5.0f, 5.0f};
    d->DrawRectangle(&r, &KVR_Colour::Red);
    // The count is read just before the refresh, so that a presentation made during set-up cannot
    // pass for this one.
    const u64 before = dx::LastPresented().count;
    d->RefreshDisplay();
    EXPECT_GT(dx::LastPresented().count, before);
    EXPECT_EQ(Shown(12, 22), 0xFF0000u);
    EXPECT_EQ(Shown(9, 22), 0x000000u);

    // From here on the windowed device is the one under test, and d is no longer used. The picture
    // must be 200 wide, the client width, and Shown(1, 1) must find the rectangle at the client
    // area's corner.
    KVR_DeviceDirectX7* w = Make(false, 200, 100);
    ASSERT_NE(w, nullptr);
    const KVR_ScreenRect g{0.0f, 0.0f, 3.0f, 3.0f};
    w->DrawRectangle(&g, &KVR_Colour::Green);
    w->RefreshDisplay();
    const dx::PresentedPicture p = dx::LastPresented();
    ASSERT_EQ(p.width, 200);
    EXPECT_EQ(Shown(1, 1), 0x00FF00u);
    EXPECT_EQ(Shown(4, 1), 0x000000u);
}

// Worked through: 0.5 * 500 + 1 = 251 and 0.99 * 500 + 1 = 496. The last call asks for 0.1, which
// would give 51, so a value still at 496 shows that nothing was sent.
TEST_F(Dx7Test, GammaIsTheLevelTimes500PlusOne)
{
    KVR_DeviceDirectX7* d = Make(false);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->m_colour_control, nullptr);
    d->SetGamma(0.5f);
    EXPECT_EQ(d->m_direct_draw->Gamma(), 251);
    d->SetGamma(0.99f);
    EXPECT_EQ(d->m_direct_draw->Gamma(), 496);
    // Without a colour control nothing changes.
    d->m_colour_control->Release();
    // The reference has just been given up, so the pointer must be cleared too; SetGamma would
    // otherwise call into a released interface.
    d->m_colour_control = nullptr;
    d->SetGamma(0.1f);
    EXPECT_EQ(d->m_direct_draw->Gamma(), 496);
}

TEST_F(Dx7Test, ReleaseLeavesNoSurfaceAndNoInterface)
{
    KVR_DeviceDirectX7* d = Make(false);
    ASSERT_NE(d, nullptr);
    // The palette and the vertex buffers below are made only so that Release has more to give back
    // than a bare device holds.
    ASSERT_NE(d->CreatePalette(), nullptr);
    // Vertex buffers in the workspace: they go before the workspace does.
    d->m_workspace->Reserve(20, 30);
    ASSERT_NE(static_cast<KVR_WorkspaceDirectX7*>(d->m_workspace)->m_vb_plain, nullptr);
    dx::IDirectDraw7* dd = d->m_direct_draw;
    // An extra reference keeps the DirectDraw object alive after the device has dropped its own,
    // so its surface count can still be read. The Release at the end of the test pairs with it.
    dd->AddRef();
    d->Release();
    EXPECT_EQ(dd->LiveSurfaceCount(), 0);
    EXPECT_FALSE(Reported("Not all DirectDraw surfaces have been released."));
    // Release clears the fields but does not delete the device object, which is why they can still
    // be read through d.
    EXPECT_EQ(d->m_direct_draw, nullptr);
    EXPECT_EQ(d->m_direct3d, nullptr);
    EXPECT_EQ(d->m_palette, nullptr);
    EXPECT_EQ(d->m_workspace, nullptr);
    EXPECT_FALSE(d->IsReady());
    dd->Release();
}

// Walks one device through a good change, a failed one and a recovery. ChangeMode returns 0 on
// success and 1 on failure, and a failure leaves the device in existence but without surfaces.
TEST_F(Dx7Test, ChangeModeRebuildsTheSurfacesAndReportsAFailedMode)
{
    KVR_DeviceDirectX7* d = Make(true, 640, 480);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ChangeMode(KVR_DISPLAY_RENDER, adapter->FindMode(800, 600, 16), true), 0);
    EXPECT_TRUE(d->IsReady());
    EXPECT_EQ(d->m_back_buffer->Width(), 800);

    // The fault is used up by the failing change: the later change to 640 x 480 succeeds without
    // anything being cleared.
    dx::InjectFault(dx::FaultOp::SetDisplayMode, dx::DDERR_INVALIDMODE);
    EXPECT_EQ(d->ChangeMode(KVR_DISPLAY_RENDER, adapter->FindMode(1024, 768, 16), true), 1);
    EXPECT_TRUE(Reported(std::string("Set display mode : ") + DirectXErrorText(dx::DDERR_INVALIDMODE)));
    EXPECT_FALSE(d->IsReady());
    // All three pointers must be null, not stale, because the two calls below go through the same
    // device while it is not ready.
    EXPECT_EQ(d->m_primary, nullptr);
    EXPECT_EQ(d->m_back_buffer, nullptr);
    EXPECT_EQ(d->m_d3d_device, nullptr);
    // Nothing half-made is drawn into or presented.
    d->BeginScene(nullptr);
    d->RefreshDisplay();
    EXPECT_EQ(d->ChangeMode(KVR_DISPLAY_RENDER, adapter->FindMode(640, 480, 16), true), 0);
    EXPECT_TRUE(d->IsReady());
}

// The sizes sit around 32 in each direction. 31 x 40 and 40 x 31 make only one side too small, so
// a minimum applied to just the width or just the height would be caught.
TEST_F(Dx7Test, AWindowSmallerThanTheCursorSurfaceStillGetsADevice)
{
    struct Case {
        i32 width, height;
    } cases[] = {{1, 1}, {16, 16}, {31, 40}, {40, 31}, {32, 32}, {33, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // Messages gather over the loop; without this an error from one size would be blamed on
        // the next.
        Messages().Clear();
        KVR_DeviceDirectX7* d = Make(false, c.width, c.height);
        ASSERT_NE(d, nullptr) << ::testing::PrintToString(Messages().errors);
        EXPECT_TRUE(d->IsReady());
        ASSERT_NE(d->m_scratch_surface, nullptr);
        EXPECT_GE(d->m_scratch_surface->Width(), 32);
        EXPECT_GE(d->m_scratch_surface->Height(), 32);
        EXPECT_EQ(d->m_cursor_surface_kind, 128) << "the test blit worked in video memory";
        EXPECT_TRUE(Messages().errors.empty()) << ::testing::PrintToString(Messages().errors);
    }
}

namespace {

class EightBitDesktopTest : public Dx7Test {
protected:
    // The fixture reads the desktop depth through this virtual, so overriding it is enough to run
    // the same set-up on an 8-bit desktop.
    i32 DesktopBits() const override { return 8; }
};

}  // namespace

TEST_F(EightBitDesktopTest, WindowedIsRefusedFullScreenIsNot)
{
    EXPECT_EQ(Make(false), nullptr);
    EXPECT_TRUE(Reported("Sorry, only 16 & 32 bits per pixel desktop modes are supported when using hardware "
                         "acceleration in a window."));
    // Needed because the windowed refusal is still in the list and would satisfy the search for
    // the same text below.
    Messages().Clear();
    KVR_DisplayMode mode(640, 480, 8);
    // Calls the engine directly with an 8-bit mode. The result is not looked at: the test claims
    // only that the desktop's depth is no ground for refusal in full screen, where the mode brings
    // its own depth.
    engine->CreateDevice(0, 1, KVR_DISPLAY_RENDER, adapter, &mode, true, 640, 480);
    EXPECT_FALSE(Reported("Sorry"));
}

namespace {

// One start-up step made to fail. An empty messages list means that only the DirectX report is
// asked for. The name becomes part of the test's name, so it must be unique and made of letters
// and digits.
struct InjectedCase {
    const char* name;
    dx::FaultOp op;
    dx::HRESULT code;
    const char* label;  // of the DirectX report, "label : result text"
    std::vector<const char*> messages;
};

class InjectedFailureTest : public Dx7Test, public ::testing::WithParamInterface<InjectedCase> {};

}  // namespace

TEST_P(InjectedFailureTest, StartUpFailsWithTheMessagesAndLeavesNoDevice)
{
    const InjectedCase& c = GetParam();
    // The fault has to be set before Make, since the step that trips over it runs inside the
    // start-up.
    dx::InjectFault(c.op, c.code);
    EXPECT_EQ(Make(false), nullptr);
    const std::string report = std::string(c.label) + " : " + DirectXErrorText(c.code);
    EXPECT_TRUE(Reported(report)) << report << " in " << ::testing::PrintToString(Messages().errors);
    for (const char* m : c.messages) EXPECT_TRUE(Reported(m)) << m;
    // A failed start must also leave the engine's slot empty, or later calls would find a
    // half-made device there.
    EXPECT_EQ(engine->m_devices[0], nullptr);
    // The next start-up works.
    Messages().Clear();
    // Shows two things at once: the fault was spent by the first start, and the failed start left
    // nothing behind that blocks a second one.
    EXPECT_NE(Make(false), nullptr);
}

// The labels are those the device code passes to its report, and need not be a function's name:
// the failed attachment is reported as "AttachZ", the failed interface query as "Query
// IID_IDirect3D7".
INSTANTIATE_TEST_SUITE_P(
    Steps, InjectedFailureTest,
    ::testing::Values(InjectedCase{"NoDirect3D",
                                   dx::FaultOp::QueryDirect3D,
                                   dx::E_NOINTERFACE,
                                   "Query IID_IDirect3D7",
                                   {"DirectX7 not available"}},
                      InjectedCase{"CooperativeLevel",
                                   dx::FaultOp::SetCooperativeLevel,
                                   dx::DDERR_INVALIDPARAMS,
                                   "SetCooperativeLevel",
                                   {"SetCooperativeLevel problem, device index=0"}},
                      InjectedCase{
                          "CreateDevice", dx::FaultOp::CreateDevice, dx::DDERR_OUTOFMEMORY, "CreateDevice", {}},
                      InjectedCase{"ZBufferSearch",
                                   dx::FaultOp::EnumZBufferFormats,
                                   dx::DDERR_GENERIC,
                                   "EnumZBufferFormats",
                                   {"Couldn't create offscreen buffers"}},
                      InjectedCase{"Clipper", dx::FaultOp::CreateClipper, dx::DDERR_OUTOFMEMORY, "ClipperCreate", {}},
                      InjectedCase{"AttachZ",
                                   dx::FaultOp::AddAttachedSurface,
                                   dx::DDERR_CANNOTATTACHSURFACE,
                                   "AttachZ",
                                   {"Couldn't create offscreen buffers"}}),
    [](const ::testing::TestParamInfo<InjectedCase>& info) { return std::string(info.param.name); });

TEST_F(Dx7Test, WithoutA3DDeviceNothingIsDrawnAndEveryReleasePathHolds)
{
    // Built on the stack and never started through the engine, so the calls below meet a device
    // without interfaces or surfaces. The destructor runs in that state too.
    KVR_DeviceDirectX7 d(0);
    // No adapter of its own while full screen: Initialise and SetMode refuse.
    d.m_full_screen = 1;
    EXPECT_EQ(d.Initialise(), 1);
    EXPECT_EQ(d.SetMode(nullptr), 1);
    EXPECT_FALSE(d.IsReady());
    d.BeginScene(nullptr);
    // BeginScene has to leave a failure in m_scene_result, so that a frame which never began is
    // not taken for an open one.
    EXPECT_NE(d.m_scene_result, dx::D3D_OK);
    EXPECT_FALSE(d.ChooseTextureFormats());
    KVR_TLVertex v[3] = {};
    // The vertices are otherwise zero. An rhw of 1 makes them ordinary screen-space points, so
    // their depth term is no reason for skipping them.
    for (KVR_TLVertex& x : v) x.rhw = 1.0f;
    d.DrawTriangle(v);
    d.DrawPolygon(v, 3);
    const KVR_ScreenRect r{0, 0, 10, 10};
    d.ClearZBuffer(&r);
    d.DrawRectangle(&r, &KVR_Colour::Red);
    EXPECT_NE(d.FillRectangle(&r, 0.5f, &KVR_Colour::Red, nullptr), 0);
    d.RefreshDisplay();
    d.RestoreAllSurfaces();
    d.EvictAllTextures(true, true);
    d.Reactivate();
    d.ReleaseSurfaces();
    // Released twice on purpose: the second call finds everything gone already and must not
    // release anything again.
    d.Release();
    d.Release();
}

TEST_F(Dx7Test, WithoutA3DCapableAdapterTheDeviceIsNotReady)
{
    // Set before Make, because the adapter's abilities are consulted while the device is being set
    // up.
    adapter->m_3d_16 = adapter->m_3d_32 = 0;
    KVR_DeviceDirectX7* d = Make(false);
    // Unlike the injected failures this is not a refused start: the device exists with its back
    // buffer, and only the 3D part is absent. IsReady must therefore depend on the 3D device and
    // not on the surfaces alone.
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->m_back_buffer, nullptr);
    EXPECT_EQ(d->m_d3d_device, nullptr);
    EXPECT_EQ(d->m_z_buffer, nullptr);
    EXPECT_FALSE(d->IsReady());
    EXPECT_FALSE(engine->IsDeviceReady(0));
    d->BeginScene(nullptr);
    EXPECT_NE(d->m_scene_result, dx::D3D_OK);
    EXPECT_FALSE(d->ChooseTextureFormats());
    // 255 stands for no format chosen.
    EXPECT_EQ(d->GetOpaqueTextureFormat(), 255);
}

// ------------------------------------------------------------------ presentation and mutex

TEST_F(Dx7Test, AnAbandonedOnScreenMutexIsOwnedAndTheFramePresented)
{
    KVR_DeviceDirectX7* d = Make(false, 64, 64);
    ASSERT_NE(d, nullptr);
    // The thread takes the mutex and ends without releasing it, which makes Windows mark it
    // abandoned. The next wait then returns WAIT_ABANDONED instead of WAIT_OBJECT_0, yet it does
    // give ownership, so the refresh must present and release as usual. The join makes sure the
    // thread has ended first.
    std::thread([this] { win::WaitForSingleObject(engine->m_mutex_draw_cursor_onscreen, 1000); }).join();
    const u64 before = dx::LastPresented().count;
    d->RefreshDisplay();
    EXPECT_GT(dx::LastPresented().count, before);
    EXPECT_FALSE(Reported("ReleaseMutex problem"));
    // Released again: another thread can take it at once.
    std::atomic<bool> taken{false};
    // A mutex can be taken again by the thread that owns it, so only another thread can tell
    // whether it is free. The timeout of 0 makes a mutex still held fail at once, and the release
    // keeps this thread from abandoning it anew.
    std::thread([this, &taken] {
        const win::DWORD r = win::WaitForSingleObject(engine->m_mutex_draw_cursor_onscreen, 0);
        taken = r == win::WAIT_OBJECT_0;
        if (taken) win::ReleaseMutex(engine->m_mutex_draw_cursor_onscreen);
    }).join();
    EXPECT_TRUE(taken);
}

TEST_F(Dx7Test, AHeldOnScreenMutexSkipsThePresentation)
{
    KVR_DeviceDirectX7* d = Make(false, 64, 64);
    ASSERT_NE(d, nullptr);
    // A handshake between the threads: holding tells the test that the mutex is taken, done tells
    // the holder to let go. Both are atomic because each is written by one thread while the other
    // polls it.
    std::atomic<bool> holding{false}, done{false};
    std::thread holder([&] {
        win::WaitForSingleObject(engine->m_mutex_draw_cursor_onscreen, 1000);
        holding = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        win::ReleaseMutex(engine->m_mutex_draw_cursor_onscreen);
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const u64 before = dx::LastPresented().count;
    // The holder lets go only after this call has returned, so the refresh has to give up waiting
    // by itself; a wait without limit would hang the test here.
    d->RefreshDisplay();
    EXPECT_EQ(dx::LastPresented().count, before);
    done = true;
    // The join is required: destroying a std::thread that is still joinable ends the program, and
    // the lambda refers to locals of this function.
    holder.join();
}

// ------------------------------------------------------------------ contract faults

TEST_F(Dx7Test, CallsWithoutTheirTargetDoNothingAndReport)
{
    KVR_DeviceDirectX7* d = Make(false, 64, 64);
    ASSERT_NE(d, nullptr);
    d->DrawText(nullptr, 0, 0, &KVR_Colour::White, &KVR_Colour::Black);
    EXPECT_TRUE(Reported("DrawText: no text"));

    EXPECT_EQ(d->GetInterface(1, nullptr), 1);
    EXPECT_TRUE(Reported("GetInterface"));
    // out points at itself, a non-null value that no interface could have. Finding it unchanged
    // after the request for 4 shows that a refused request does not write to the result.
    void* out = &out;
    EXPECT_EQ(d->GetInterface(4, &out), 2);
    EXPECT_EQ(out, &out);
    // The results differ: 0 is success, 1 comes back for a null result pointer and for the number
    // 5, and 2 for the number 4.
    EXPECT_EQ(d->GetInterface(5, &out), 1);
    ASSERT_EQ(d->GetInterface(3, &out), 0);
    EXPECT_EQ(out, d->m_d3d_device);

    KVR_Texture texture(nullptr, "nothing", 8, 8, 0, 1);
    const KVR_ScreenRect r{0, 0, 8, 8};
    Messages().Clear();
    d->BlitToPrimary(&texture, &r);
    EXPECT_TRUE(Reported("BlitToPrimary"));

    // Only the surfaces go, so the device is still there to be asked for a back buffer it no
    // longer has.
    d->ReleaseSurfaces();
    Messages().Clear();
    i32 pitch = 0;
    EXPECT_EQ(d->LockBackBuffer(&pitch, nullptr), nullptr);
    EXPECT_TRUE(Reported("LockBackBuffer: no back buffer"));
}

TEST_F(Dx7Test, DrawTextWritesThroughTheSurfaceDC)
{
    KVR_DeviceDirectX7* d = Make(false, 64, 32);
    ASSERT_NE(d, nullptr);
    d->DrawText("W", 2, 2, &KVR_Colour::White, &KVR_Colour::Blue);
    i32 white = 0, blue = 0;
    for (i32 y = 0; y < 32; ++y)
        for (i32 x = 0; x < 64; ++x) {
            // Both colours are compared exactly, so a blended edge pixel counts as neither. Blue
            // has to appear because the text is drawn with its background filled.
            const u32 p = BackPixel(d, x, y);
            white += p == 0xFFFFFFu;
            blue += p == 0x0000FFu;
        }
    EXPECT_GT(white, 0);
    EXPECT_GT(blue, 0);
}

TEST_F(Dx7Test, TextAtTheEndsOfTheIntRangeDrawsNothing)
{
    KVR_DeviceDirectX7* d = Make(false, 64, 32);
    ASSERT_NE(d, nullptr);
    // The helper is given the size and a way to read a pixel, so it needs no knowledge of this
    // device's surfaces.
    kvr_test::ExpectFarTextDrawsNothing(d, 64, 32, [&](i32 x, i32 y) { return BackPixel(d, x, y); });
}

TEST_F(Dx7Test, TheBackBufferIsCopiedIntoATextureAndATextureBlittedIntoIt)
{
    KVR_DeviceDirectX7* d = Make(false, 64, 64);
    ASSERT_NE(d, nullptr);
    const KVR_ScreenRect red{0, 0, 8, 16};
    d->DrawRectangle(&red, &KVR_Colour::Red);
    // The texture starts without a surface; the copy below has to make one in the device's format.
    KVR_Texture copy(nullptr, "copy", 16, 16, KVR_TEXTURE_DEVICE_FORMAT, 1);
    const KVR_ScreenRect area{0, 0, 16, 16};
    d->CopyBackBufferToTexture(&copy, &area);
    ASSERT_NE(copy.m_device_textures[0], nullptr);
    dx::IDirectDrawSurface7* s = copy.m_device_textures[0]->GetSurface();
    ASSERT_NE(s, nullptr);
    u32 left = 0, right = 0;
    // Reads the pixel at (4, 5): five rows down, then four pixels of 4 bytes. The other read is at
    // (12, 5), beyond the 8 red columns. Rows are stepped by the pitch, which can exceed the width
    // in bytes, and the mask below drops the unused top byte.
    std::memcpy(&left, s->Pixels() + 5 * s->Pitch() + 4 * 4, 4);
    std::memcpy(&right, s->Pixels() + 5 * s->Pitch() + 12 * 4, 4);
    EXPECT_EQ(left & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(right & 0xFFFFFF, 0u);

    // Back into the back buffer, stretched to twice the size at (20, 20).
    const KVR_ScreenRect at{20, 20, 32, 32};
    d->BlitToPrimary(&copy, &at);
    // Doubled, the 8 red columns cover x 20 to 35, so 35 is the last red column and 37 lies clear
    // of the edge.
    EXPECT_EQ(BackPixel(d, 35, 30), 0xFF0000u);
    EXPECT_EQ(BackPixel(d, 37, 30), 0x000000u);
    EXPECT_TRUE(Messages().errors.empty());
    dx::InjectFault(dx::FaultOp::Blt, dx::DDERR_GENERIC);
    d->BlitToPrimary(&copy, &at);
    EXPECT_TRUE(Reported(std::string("BlitToPrimary : ") + DirectXErrorText(dx::DDERR_GENERIC)));

    // A texture whose surface could not be made is reported, not blitted into.
    KVR_Texture bare(nullptr, "bare", 16, 16, KVR_TEXTURE_DEVICE_FORMAT, 1);
    // Injected after the texture is constructed, because its surface is made only during the copy.
    dx::InjectFault(dx::FaultOp::CreateSurface, dx::DDERR_OUTOFVIDEOMEMORY);
    d->CopyBackBufferToTexture(&bare, nullptr);
    EXPECT_TRUE(Reported("CopyBackBufferToTexture: 'bare' has no surface on head 0"));
}

TEST_F(Dx7Test, FullScreenOnASecondaryAdapterCoversTheDesktop)
{
    win::RECT desktop{}, window{};
    win::GetWindowRect(win::GetDesktopWindow(), &desktop);
    // A guard on the test itself: on a desktop 640 wide, a window of the mode's size could not be
    // told from one covering the desktop.
    ASSERT_NE(desktop.right - desktop.left, 640);
    ASSERT_NE(Make(true, 640, 480), nullptr);
    win::GetWindowRect(static_cast<win::HWND>(engine->m_window), &window);
    EXPECT_EQ(window.right - window.left, 640) << "a primary adapter's window has the mode's size";

    // The same mode is set up once more with only this flag changed, so the different window size
    // can come from nothing else.
    adapter->m_secondary = 1;
    KVR_DeviceDirectX7* d = Make(true, 640, 480);
    ASSERT_NE(d, nullptr);
    win::GetWindowRect(static_cast<win::HWND>(engine->m_window), &window);
    EXPECT_EQ(window.left, 0);
    EXPECT_EQ(window.top, 0);
    EXPECT_EQ(window.right - window.left, desktop.right - desktop.left);
    EXPECT_EQ(window.bottom - window.top, desktop.bottom - desktop.top);
}
