// The engine's DirectDraw helpers: pixel-format descriptions, result texts and
// reports, the bound creation entry point, rectangles and surfaces by kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KVR_DirectDraw.h"
#include "KVR_GraphicsEngine.h"
#include "support/TestSupport.h"

using namespace dx;

namespace {

using kvr_test::Messages;

// Each test gets its own engine, published through the global pointer, and an empty message log,
// so counts such as "exactly one error" start from zero.
class HelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Injected faults are shared state that outlives a test, so they are cleared both here and
        // in TearDown. One left armed would fail a DirectDraw call in a test that never asked for
        // it.
        ClearFaults();
        m_engine = new KVR_GraphicsEngine("test", nullptr);
        g_graphics_engine = m_engine;
        kvr_test::InstallCapture(m_engine);
        Messages().Clear();
        // CreateDirectDraw finds its entry point through the registered module, and one test below
        // removes and replaces that module. Registering it before each test keeps the tests
        // independent of their order.
        RegisterDDrawModule();
    }
    void TearDown() override
    {
        ClearFaults();
        delete m_engine;
        g_graphics_engine = nullptr;
    }
    KVR_GraphicsEngine* m_engine = nullptr;
};

// Builds an expected description. The whole struct is zeroed before the fields are set because the
// callers compare it byte for byte with memcmp, so fields not named here must be zero on both
// sides.
DDPIXELFORMAT Pf(u32 flags, u32 bits, u32 r, u32 g, u32 b, u32 a)
{
    DDPIXELFORMAT pf;
    std::memset(&pf, 0, sizeof pf);
    pf.dwSize = sizeof pf;
    pf.dwFlags = flags;
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    pf.dwRGBAlphaBitMask = a;
    return pf;
}

}  // namespace

TEST_F(HelperTest, PixelFormatDescriptionsFollowTheTableAndRoundTrip)
{
    // The position in this table is the engine's format number, because the loop below uses the
    // same f as index, as input and as expected result. Rows must not be reordered. In the flags,
    // 0x40 marks RGB, 0x01 adds alpha and 0x20 marks 8-bit palette indices.
    const DDPIXELFORMAT table[] = {
        Pf(0x60, 8, 0, 0, 0, 0),
        Pf(0x40, 8, 0xE0, 0x1C, 0x03, 0),
        Pf(0x40, 16, 0xF800, 0x07E0, 0x001F, 0),
        Pf(0x40, 16, 0x7C00, 0x03E0, 0x001F, 0),
        Pf(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0),
        Pf(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0),
        Pf(0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000),
        Pf(0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000),
        Pf(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u),
    };
    for (i32 f = 0; f <= 8; ++f) {
        SCOPED_TRACE(f);
        DDPIXELFORMAT pf;
        // The junk fill makes any field that PixelFormatToDDPF leaves unwritten show up in the
        // memcmp.
        std::memset(&pf, 0xCD, sizeof pf);
        EXPECT_EQ(&pf, PixelFormatToDDPF(&pf, f));
        EXPECT_EQ(0, std::memcmp(&table[f], &pf, sizeof pf));
        EXPECT_EQ(f, PixelFormatFromDDPF(&pf));
        // The layer's own description agrees with the engine's.
        const DDPIXELFORMAT own = DescribeFormat(f);
        EXPECT_EQ(0, std::memcmp(&table[f], &own, sizeof pf));
    }
    // Numbers just outside the range 0 to 8, and the 255 that stands for no match, give a
    // description with nothing but its size set. The call still overwrites the whole struct and
    // leaves none of the 0xCD bytes.
    for (i32 f : {9, -1, 255}) {
        DDPIXELFORMAT pf;
        std::memset(&pf, 0xCD, sizeof pf);
        PixelFormatToDDPF(&pf, f);
        const DDPIXELFORMAT only_size = Pf(0, 0, 0, 0, 0, 0);
        EXPECT_EQ(0, std::memcmp(&only_size, &pf, sizeof pf)) << f;
    }
}

TEST_F(HelperTest, PixelFormatFromDescriptionEdgeCases)
{
    // Recognition looks at the flags first, then at the bit count and the number of ones in each
    // mask, not at where the ones lie. With red and blue swapped, 0x001F, 0x07E0, 0xF800 still
    // counts as 5-6-5 and gives 2. In 0xF0F8 the lowest run covers bits 3 to 7, so it counts as 5
    // and the upper four ones are ignored. An alpha mask of 0x0F000000 has four ones instead of
    // eight, so it matches nothing.
    struct Case {
        DDPIXELFORMAT pf;
        i32 want;
    } cases[] = {
        {Pf(0x00, 16, 0xF800, 0x07E0, 0x001F, 0), 255},  // 5-6-5 without the RGB flag
        {Pf(0x20, 16, 0xF800, 0x07E0, 0x001F, 0), 0},    // palette-indexed 8 wins over masks
        {Pf(0x48, 16, 0xF800, 0x07E0, 0x001F, 0), 255},  // palette-indexed 4
        {Pf(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0), 4},
        {Pf(0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0), 5},
        {Pf(0x40, 16, 0xFF0000, 0xFF00, 0xFF, 0), 255},     // 8-8-8 in 16 bits
        {Pf(0x40, 16, 0x7C00, 0x03E0, 0x001F, 0x8000), 3},  // alpha mask without the flag
        {Pf(0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000), 7},
        {Pf(0x40, 16, 0x001F, 0x07E0, 0xF800, 0), 2},  // only the counts matter
        {Pf(0x40, 16, 0xF0F8, 0x07E0, 0x001F, 0), 2},  // lowest run of ones: 5
        {Pf(0x40, 16, 0x0, 0x07E0, 0x001F, 0), 255},
        {Pf(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0x0F000000), 255},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, PixelFormatFromDDPF(&c.pf)) << std::hex << c.pf.dwFlags;
}

TEST_F(HelperTest, ResultTextsAreTheFixedOnes)
{
    // The texts are compared letter for letter, so each string must equal the engine's own
    // exactly. Two different codes, 0x8007000E and 0x8876017C, share the same out-of-memory
    // sentence.
    struct Case {
        u32 code;
        const char* text;
    } cases[] = {
        {0, "No error."},
        {0x80004005u, "Generic failure."},
        {0x80004001u, "Action not supported."},
        {0x80070057u, "One or more of the parameters passed to the function are incorrect."},
        {0x8007000Eu, "DirectDraw does not have enough memory to perform the operation."},
        {0x8876017Cu, "DirectDraw does not have enough memory to perform the operation."},
        {0x88760078u, "DirectDraw does not support the requested mode."},
        {0x887600E1u,
         "Operation requires the application to have exclusive mode but the application does not have exclusive "
         "mode."},
        {0x887600B4u,
         "Operation could not be carried out because there is no alpha accleration hardware present or available."},
        {0x887600FAu, "Operation could not be carried out because there is no hardware present or available."},
        {0x887600FFu, "Requested item was not found."},
        {0x88760180u, "Can only have ony color key active at one time for overlays."},
        {0x887601C2u,
         "Access to this surface is being refused because the surface memory is gone. The DirectDrawSurface object "
         "representing this surface should have Restore called on it."},
        {0x8876021Cu,
         "Informs DirectDraw that the previous Blt which is transfering information to or from this Surface is "
         "incomplete."},
        {0x887602D3u, "D3DERR_TEXTURE_LOCK_FAILED"},
        {0x887602D7u, "D3DERR_TEXTURELOCKED"},
        {0x887602BCu, "D3DERR_BADMAJORVERSION"},
        {0x887602EEu, "D3DERR_LIGHT_SET_FAILED"},
        {1u, "Unrecognized error value."},
        {0x80004002u, "Unrecognized error value."},
        {0x88760001u, "Unrecognized error value."},
        {0x887602D6u, "Unrecognized error value."},  // 726 has no text
    };
    for (const Case& c : cases) EXPECT_STREQ(c.text, DirectXErrorText(static_cast<i32>(c.code))) << std::hex << c.code;

    // Every published DirectDraw code has a sentence of its own kind.
    const u32 dd_codes[] = {5,   10,  20,  40,  55,  90,  95,  100, 110, 120, 130, 145, 150, 160, 170, 180, 205, 210,
                            212, 215, 220, 225, 230, 240, 250, 255, 260, 280, 290, 310, 316, 317, 320, 330, 335, 340,
                            350, 360, 380, 382, 384, 387, 400, 410, 420, 430, 440, 450, 460, 470, 480, 490, 510, 520,
                            537, 540, 560, 561, 562, 563, 564, 565, 566, 567, 568, 569, 570, 571, 572, 573, 574, 575,
                            576, 577, 578, 579, 580, 581, 582, 583, 584, 585, 586, 587, 588, 589};
    for (u32 n : dd_codes) {
        const std::string text = DirectXErrorText(MakeDDResult(n));
        EXPECT_NE("Unrecognized error value.", text) << n;
        // The closing full stop tells a real sentence from a bare constant name such as
        // D3DERR_TEXTURELOCKED. The fallback text ends in a full stop too, so the check above is
        // needed as well.
        EXPECT_EQ('.', text.back()) << n;
    }
}

TEST_F(HelperTest, DirectXReportsCarryLabelAndText)
{
    // The report joins label and text with " : ". Errors and warnings are kept in separate lists,
    // and the checks on the other list show that neither report lands in both.
    ReportDirectXError("Lock", DDERR_SURFACELOST);
    ASSERT_EQ(1u, Messages().errors.size());
    EXPECT_EQ(std::string("Lock : ") + DirectXErrorText(DDERR_SURFACELOST), Messages().errors[0]);
    EXPECT_TRUE(Messages().warnings.empty());
    ReportDirectXWarning("Flip", DDERR_GENERIC);
    ASSERT_EQ(1u, Messages().warnings.size());
    EXPECT_EQ("Flip : Generic failure.", Messages().warnings[0]);
    EXPECT_EQ(1u, Messages().errors.size());
}

TEST_F(HelperTest, CreateDirectDrawGoesThroughTheModule)
{
    IDirectDraw7* dd = CreateDirectDraw(nullptr);
    ASSERT_NE(nullptr, dd);
    // The identifier is copied out before Release, because the object that holds the record must
    // not be read afterwards. The copy then asks for the same adapter by name.
    const GUID guid = dd->AdapterRecord().guid;
    dd->Release();
    dd = CreateDirectDraw(&guid);
    ASSERT_NE(nullptr, dd);
    EXPECT_TRUE(dd->AdapterRecord().guid == guid);
    dd->Release();

    const GUID unknown = {5, 5, 5, {5, 5, 5, 5, 5, 5, 5, 5}};
    EXPECT_EQ(nullptr, CreateDirectDraw(&unknown));
    // The fault is used up by the next call, so the null results further down come from the module
    // and not from a fault still armed.
    InjectFault(FaultOp::CreateDirectDraw, DDERR_OUTOFMEMORY);
    EXPECT_EQ(nullptr, CreateDirectDraw(nullptr));
    win::UnregisterModule("DDRAW");
    EXPECT_EQ(nullptr, CreateDirectDraw(nullptr));
    // The module is present again but exports just the enumeration function, so looking up the
    // creation function fails. This is a different path from the missing module above.
    win::RegisterModule("DDRAW", {{"DirectDrawEnumerateExA", reinterpret_cast<win::FARPROC>(&DirectDrawEnumerateExA)}});
    EXPECT_EQ(nullptr, CreateDirectDraw(nullptr));
    // CreateDirectDraw reports none of these failures itself. A null return is the only sign, so a
    // caller has to check for it.
    EXPECT_TRUE(Messages().errors.empty());
}

TEST_F(HelperTest, RectToRECTTruncatesTowardZero)
{
    // The input is left, top, width and height. Width and height are added as floats before
    // truncation: 1.9 + 10.5 = 12.4 gives 12, whereas truncating first would give 11. Negative
    // values move towards zero, so -1.5 becomes -1 and -0.5 becomes 0; rounding down would give -2
    // and -1.
    struct Case {
        KVR_ScreenRect in;
        RECT want;
    } cases[] = {
        {{1.9f, 2.9f, 10.5f, 3.2f}, {1, 2, 12, 6}},
        {{0.0f, 0.0f, 640.0f, 480.0f}, {0, 0, 640, 480}},
        {{-1.5f, -0.5f, 1.0f, 0.2f}, {-1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RECT out = {9, 9, 9, 9};
        EXPECT_EQ(&out, RectToRECT(c.in, &out));
        EXPECT_EQ(c.want.left, out.left);
        EXPECT_EQ(c.want.top, out.top);
        EXPECT_EQ(c.want.right, out.right);
        EXPECT_EQ(c.want.bottom, out.bottom);
    }
}

TEST_F(HelperTest, SurfacesByKind)
{
    IDirectDraw7* dd = CreateDirectDraw(nullptr);
    ASSERT_NE(nullptr, dd);
    // The address of this variable serves as a distinct, non-null window handle; no real window is
    // made.
    int window_tag = 0;
    ASSERT_EQ(DD_OK, dd->SetCooperativeLevel(reinterpret_cast<HWND>(&window_tag), 0x1411));
    ASSERT_EQ(DD_OK, dd->SetDisplayMode(640, 480, 16, 0, 0));
    DDPIXELFORMAT pf;
    // Format 2 is the 16-bit 5-6-5 layout, the same depth as the display mode set above, so one
    // format check at the end of the loop fits the screen surfaces too.
    PixelFormatToDDPF(&pf, 2);
    // caps and absent are partial checks, so bits in neither mask may take any value, while caps2
    // must match exactly. A mip_count of zero means that the count isn't checked.
    struct Case {
        i32 kind;
        bool video;
        i32 mips;
        u32 caps;    // must all be present
        u32 absent;  // must all be missing
        u32 caps2;
        u32 mip_count;
    } cases[] = {
        {1, true, 0, 0x4200, DDSCAPS_FLIP, 0, 0},
        {2, true, 0, 0x2218, 0, 0, 0},
        {4, false, 0, 0x0840, DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY, 0, 0},
        {4, true, 0, 0x6040, DDSCAPS_SYSTEMMEMORY, 0, 0},
        {64, true, 0, 0x0800, DDSCAPS_VIDEOMEMORY, 0, 0},
        {128, false, 0, 0x10004000, DDSCAPS_SYSTEMMEMORY, 0, 0},
        {256, false, 0, 0x20004000, DDSCAPS_LOCALVIDMEM, 0, 0},
        {512, true, 1, 0x1000, DDSCAPS_MIPMAP, 0x10, 0},
        {512, false, 1, 0x1000, DDSCAPS_MIPMAP, 0, 0},
        {512, true, 3, 0x401008, 0, 0x10, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        IDirectDrawSurface7* s = CreateSurface(dd, "scratch", &pf, 32, 16, c.mips, c.kind, c.video);
        ASSERT_NE(nullptr, s);
        DDSURFACEDESC2 d;
        std::memset(&d, 0, sizeof d);
        d.dwSize = sizeof d;
        ASSERT_EQ(DD_OK, s->GetSurfaceDesc(&d));
        EXPECT_EQ(c.caps, d.ddsCaps.dwCaps & c.caps);
        EXPECT_EQ(0u, d.ddsCaps.dwCaps & c.absent);
        EXPECT_EQ(c.caps2, d.ddsCaps.dwCaps2);
        if (c.mip_count) {
            EXPECT_EQ(c.mip_count, d.dwMipMapCount);
        }
        // Kinds 1 and 2 take their size from the display mode and ignore the 32 x 16 passed in.
        // The other kinds use the requested size.
        if (c.kind > 2) {
            EXPECT_EQ(32u, d.dwWidth);
            EXPECT_EQ(16u, d.dwHeight);
        } else {
            EXPECT_EQ(640u, d.dwWidth);
        }
        EXPECT_EQ(2, PixelFormatFromDDPF(&d.ddpfPixelFormat));
        s->Release();
    }
    EXPECT_TRUE(Messages().errors.empty());

    // Kind 3 is not one the helper knows. It reports the bare label with no result text, and the
    // live count of zero shows that nothing was left behind, here or by the loop.
    EXPECT_EQ(nullptr, CreateSurface(dd, "scratch", &pf, 32, 16, 0, 3, true));
    ASSERT_EQ(1u, Messages().errors.size());
    EXPECT_EQ("Create surface", Messages().errors[0]);
    EXPECT_EQ(0, dd->LiveSurfaceCount());

    Messages().errors.clear();
    // When DirectDraw itself refuses, the report carries the result text after the label. The
    // fault hits one call, so the same request succeeds right after it.
    InjectFault(FaultOp::CreateSurface, DDERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(nullptr, CreateSurfaceForFormat(dd, "texture", 7, 8, 8, 1, 512, true));
    ASSERT_EQ(1u, Messages().errors.size());
    EXPECT_EQ("Create surface : DirectDraw does not have enough memory to perform the operation.",
              Messages().errors[0]);

    IDirectDrawSurface7* s = CreateSurfaceForFormat(dd, "texture", 7, 8, 8, 1, 512, true);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(7, s->Format());
    s->Release();
    // An unknown engine format describes nothing the layer can make.
    Messages().errors.clear();
    // Format 255 turns into a description with only its size set, so creation fails and is
    // reported once.
    EXPECT_EQ(nullptr, CreateSurfaceForFormat(dd, "texture", 255, 8, 8, 1, 64, false));
    EXPECT_EQ(1u, Messages().errors.size());
    dd->Release();
}
