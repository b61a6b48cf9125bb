// Surfaces: lock and pitch, fills, keyed and stretched blits, flips, attachments,
// loss and restore, palettes, device contexts.
#include "DDrawSupport.h"

#include <algorithm>

using namespace ddraw_test;

namespace {

// One row for each engine pixel format. The fill must fit in the given number of bytes, since the
// tests read the pixel back and expect exactly the same value: three bytes for 0x123456, for
// example.
struct FormatCase {
    KVR_PixelFormat format;
    i32 bytes;
    u32 fill;  // a raw value using every byte of the pixel
};

const FormatCase k_formats[] = {
    {0, 1, 0xA5},       {1, 1, 0x5A},   {2, 2, 0xF81F}, {3, 2, 0x7C1F},     {4, 3, 0x123456},
    {5, 4, 0x00ABCDEF}, {6, 2, 0xF0F0}, {7, 2, 0x8001}, {8, 4, 0x80FF4020},
};

}  // namespace

TEST_F(DDrawTest, LockGivesPointerAndAPitchBeyondTheRowForEveryFormat)
{
    for (const FormatCase& c : k_formats) {
        SCOPED_TRACE(c.format);
        // With an odd width the rows take 13, 26, 39 or 52 bytes, so most of them don't end on a
        // four-byte boundary.
        const i32 w = 13, h = 7;
        IDirectDrawSurface7* s = Plain(c.format, w, h);
        ASSERT_NE(nullptr, s);
        DDSURFACEDESC2 d = Desc();
        ASSERT_EQ(DD_OK, s->GetSurfaceDesc(&d));
        EXPECT_EQ(static_cast<u32>(w), d.dwWidth);
        EXPECT_EQ(static_cast<u32>(h), d.dwHeight);
        EXPECT_EQ(c.format, FormatOfDescription(d.ddpfPixelFormat));
        EXPECT_EQ(static_cast<u32>(c.bytes * 8), d.ddpfPixelFormat.dwRGBBitCount);

        DDSURFACEDESC2 l = Desc();
        ASSERT_EQ(DD_OK, s->Lock(nullptr, &l, DDLOCK_WAIT, nullptr));
        ASSERT_NE(nullptr, l.lpSurface);
        // The pitch is strictly larger than the row, so code that steps by width times pixel size
        // lands in the wrong place here instead of working by luck.
        EXPECT_GT(l.lPitch, w * c.bytes);
        // Rows written through the pitch stay apart: each row keeps its own value.
        for (i32 y = 0; y < h; ++y)
            std::memset(static_cast<u8*>(l.lpSurface) + y * l.lPitch, y + 1, static_cast<size_t>(w * c.bytes));
        EXPECT_EQ(DD_OK, s->Unlock(nullptr));
        // memset gives every byte of row y the value y + 1, so the low byte of a pixel is enough
        // to name its row. The last column is read because the start of the next row would
        // overwrite it if the rows overlapped.
        for (i32 y = 0; y < h; ++y) EXPECT_EQ(static_cast<u32>(y + 1), Get(s, w - 1, y) & 0xFF);
    }
}

TEST_F(DDrawTest, LockIsExclusiveAndAreasAreChecked)
{
    IDirectDrawSurface7* s = Plain(2, 32, 16);
    DDSURFACEDESC2 l = Desc();
    EXPECT_EQ(DDERR_NOTLOCKED, s->Unlock(nullptr));
    RECT area = {4, 3, 10, 8};
    ASSERT_EQ(DD_OK, s->Lock(&area, &l, DDLOCK_WAIT, nullptr));
    // With an area given, the pointer refers to the area's top left corner and not to the
    // surface's: three rows down by the pitch, then four pixels of two bytes each.
    EXPECT_EQ(s->Pixels() + 3 * s->Pitch() + 4 * 2, l.lpSurface);
    DDSURFACEDESC2 again = Desc();
    // DDLOCK_WAIT doesn't wait for the first lock to end. A second lock, and a blit onto the
    // surface, are refused at once although only a part of it is locked.
    EXPECT_EQ(DDERR_SURFACEBUSY, s->Lock(nullptr, &again, DDLOCK_WAIT, nullptr));
    DDBLTFX fx = Fill(1);
    EXPECT_EQ(DDERR_SURFACEBUSY, s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx));
    EXPECT_EQ(DD_OK, s->Unlock(nullptr));

    // On this 32 x 16 surface the areas fail in turn for a negative left edge, a right edge of 33,
    // a bottom edge of 17, and a left edge beyond the right one.
    const RECT bad[] = {{-1, 0, 4, 4}, {0, 0, 33, 4}, {0, 0, 4, 17}, {5, 0, 4, 4}};
    for (const RECT& r : bad) {
        // Lock takes a pointer to a non-const RECT, so it gets a copy of the table entry.
        RECT copy = r;
        EXPECT_EQ(DDERR_INVALIDRECT, s->Lock(&copy, &l, 0, nullptr));
    }
    // The size field has to match the structure before Lock will use it. The surface is unlocked
    // by now, so the refusal can't come from a lock still held.
    DDSURFACEDESC2 wrong = Desc();
    wrong.dwSize = 124;
    EXPECT_EQ(DDERR_INVALIDPARAMS, s->Lock(nullptr, &wrong, 0, nullptr));
}

TEST_F(DDrawTest, ColourFillWritesTheRawValueInsideTheRectangleOnly)
{
    for (const FormatCase& c : k_formats) {
        SCOPED_TRACE(c.format);
        IDirectDrawSurface7* s = Plain(c.format, 9, 6);
        RECT r = {2, 1, 7, 4};
        DDBLTFX fx = Fill(c.fill);
        ASSERT_EQ(DD_OK, s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx));
        for (i32 y = 0; y < 6; ++y)
            for (i32 x = 0; x < 9; ++x) {
                // The right and bottom edges are exclusive: columns 2 to 6 and rows 1 to 3 are
                // filled. The zero expected elsewhere relies on new surfaces starting out zeroed.
                const bool inside = x >= 2 && x < 7 && y >= 1 && y < 4;
                ASSERT_EQ(inside ? c.fill : 0u, Get(s, x, y)) << x << "," << y;
            }
    }
}

TEST_F(DDrawTest, CopySkipsSourceKeyedPixels)
{
    IDirectDrawSurface7* src = Plain(2, 4, 1);
    IDirectDrawSurface7* dst = Plain(2, 4, 1);
    // The values probe the edges of the key range 0x0014 to 0x0015 used below: both ends, the
    // value just under it, and one far above.
    const u32 values[4] = {0x0014, 0x1234, 0x0015, 0x0013};
    for (i32 x = 0; x < 4; ++x) Put(src, x, 0, values[x]);
    // 0x7777 occurs nowhere in the source, so a destination pixel that still holds it was skipped
    // by the blit.
    DDBLTFX fx = Fill(0x7777);
    ASSERT_EQ(DD_OK, dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx));

    // Without a key on the source, a keyed blit copies everything.
    ASSERT_EQ(DD_OK, dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr));
    for (i32 x = 0; x < 4; ++x) EXPECT_EQ(values[x], Get(dst, x, 0));

    ASSERT_EQ(DD_OK, dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx));
    // The range includes both ends, so 0x0014 and 0x0015 are skipped while 0x0013 is copied.
    DDCOLORKEY key = {0x0014, 0x0015};
    ASSERT_EQ(DD_OK, src->SetColorKey(DDCKEY_SRCBLT, &key));
    DDCOLORKEY read = {0, 0};
    ASSERT_EQ(DD_OK, src->GetColorKey(DDCKEY_SRCBLT, &read));
    EXPECT_EQ(0x0014u, read.dwColorSpaceLowValue);
    ASSERT_EQ(DD_OK, dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr));
    const u32 keyed[4] = {0x7777, 0x1234, 0x7777, 0x0013};
    for (i32 x = 0; x < 4; ++x) EXPECT_EQ(keyed[x], Get(dst, x, 0));

    // A plain copy ignores the key; an override key replaces it.
    ASSERT_EQ(DD_OK, dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr));
    for (i32 x = 0; x < 4; ++x) EXPECT_EQ(values[x], Get(dst, x, 0));
    ASSERT_EQ(DD_OK, dst->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx));
    // The override key travels in the effects structure and the source's own key is not used: only
    // 0x1234 is skipped, and 0x0014 and 0x0015 are copied although the source still has them
    // keyed.
    DDBLTFX over = Fill(0);
    over.ddckSrcColorkey = {0x1234, 0x1234};
    ASSERT_EQ(DD_OK, dst->Blt(nullptr, src, nullptr, DDBLT_KEYSRCOVERRIDE, &over));
    const u32 overridden[4] = {0x0014, 0x7777, 0x0015, 0x0013};
    for (i32 x = 0; x < 4; ++x) EXPECT_EQ(overridden[x], Get(dst, x, 0));

    // Setting a null key removes it. Asking for the key then gives an error and not an empty
    // range.
    ASSERT_EQ(DD_OK, src->SetColorKey(DDCKEY_SRCBLT, nullptr));
    EXPECT_EQ(DDERR_NOCOLORKEY, src->GetColorKey(DDCKEY_SRCBLT, &read));
}

TEST_F(DDrawTest, StretchTakesTheNearestSourcePixel)
{
    IDirectDrawSurface7* src = Plain(5, 2, 2);
    Put(src, 0, 0, 1);
    Put(src, 1, 0, 2);
    Put(src, 0, 1, 3);
    Put(src, 1, 1, 4);
    IDirectDrawSurface7* big = Plain(5, 6, 6);
    RECT to = {1, 1, 5, 5};
    ASSERT_EQ(DD_OK, big->Blt(&to, src, nullptr, DDBLT_WAIT, nullptr));
    for (i32 y = 0; y < 6; ++y)
        for (i32 x = 0; x < 6; ++x) {
            u32 want = 0;
            // Each source pixel covers a 2 x 2 block of the 4 x 4 target, which starts at (1, 1).
            // Column 3 is the first of the right half and adds 1, row 3 the first of the lower
            // half and adds 2, so (3, 1) holds 2 and (4, 4) holds 4. The border outside the target
            // stays zero.
            if (x >= 1 && x < 5 && y >= 1 && y < 5) want = 1 + (x >= 3 ? 1 : 0) + (y >= 3 ? 2 : 0);
            EXPECT_EQ(want, Get(big, x, y)) << x << "," << y;
        }
    // Shrinking 4 x 4 to 2 x 2 samples pixel centres: source columns and rows 1 and 3.
    IDirectDrawSurface7* grid = Plain(5, 4, 4);
    // The value spells out its own position as ten times the row plus the column, so 31 below
    // means row 3, column 1. Target column 0 has its centre at 0.5, which scales to 1.0 and picks
    // source column 1; target column 1 scales from 1.5 to 3.0.
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 4; ++x) Put(grid, x, y, static_cast<u32>(10 * y + x));
    IDirectDrawSurface7* small = Plain(5, 2, 2);
    ASSERT_EQ(DD_OK, small->Blt(nullptr, grid, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_EQ(11u, Get(small, 0, 0));
    EXPECT_EQ(13u, Get(small, 1, 0));
    EXPECT_EQ(31u, Get(small, 0, 1));
    EXPECT_EQ(33u, Get(small, 1, 1));
}

TEST_F(DDrawTest, BlitRectanglesAreCheckedAndLayoutsConverted)
{
    IDirectDrawSurface7* a = Plain(2, 8, 8);
    IDirectDrawSurface7* b = Plain(2, 8, 8);
    IDirectDrawSurface7* other = Plain(5, 8, 8);
    ASSERT_NE(nullptr, other);
    // Both surfaces are 8 x 8 and have no clipper yet, so a rectangle that reaches outside or runs
    // backwards is refused on either side and not cut down. An empty one inside the surface is a
    // success that does nothing.
    struct Case {
        RECT dst, src;
        HRESULT want;
    } cases[] = {
        {{0, 0, 8, 8}, {0, 0, 8, 8}, DD_OK},
        {{0, 0, 9, 8}, {0, 0, 8, 8}, DDERR_INVALIDRECT},
        {{0, 0, 8, 8}, {0, -1, 8, 8}, DDERR_INVALIDRECT},
        {{4, 0, 2, 8}, {0, 0, 8, 8}, DDERR_INVALIDRECT},
        {{0, 0, 8, 8}, {0, 0, 8, 9}, DDERR_INVALIDRECT},
        {{3, 3, 3, 5}, {0, 0, 8, 8}, DD_OK},  // empty: nothing to do
    };
    for (Case& c : cases) EXPECT_EQ(c.want, a->Blt(&c.dst, b, &c.src, DDBLT_WAIT, nullptr));
    // Between layouts the pixels are repacked; nothing becomes a palette index.
    Put(other, 0, 0, 0x00FF8000);
    ASSERT_EQ(DD_OK, a->Blt(nullptr, other, nullptr, DDBLT_WAIT, nullptr));
    // 0x00FF8000 has red 255, green 128 and blue 0. Cut to 5, 6 and 5 bits they become 31, 32 and
    // 0, which pack to 0xF800 + 0x0400 = 0xFC00.
    EXPECT_EQ(0xFC00u, Get(a, 0, 0));
    IDirectDrawSurface7* indexed = Plain(0, 8, 8);
    EXPECT_EQ(DDERR_INVALIDPIXELFORMAT, indexed->Blt(nullptr, other, nullptr, DDBLT_WAIT, nullptr));
    // A blit needs either a source or the fill flag, and a fill needs the effects structure
    // because that is where its colour comes from.
    EXPECT_EQ(DDERR_INVALIDPARAMS, a->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr));
    EXPECT_EQ(DDERR_INVALIDPARAMS, a->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr));

    // With a clipper the destination is kept to the surface and the source follows.
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreateClipper(0, &clipper, nullptr));
    ASSERT_EQ(DD_OK, a->SetClipper(clipper));
    for (i32 x = 0; x < 8; ++x) Put(b, x, 0, static_cast<u32>(100 + x));
    // Two of the eight columns lie left of the surface and are cut off. The source start moves
    // along by the same two, so column 0 receives 102 and not 100.
    RECT dst = {-2, 0, 6, 1}, src = {0, 0, 8, 1};
    ASSERT_EQ(DD_OK, a->Blt(&dst, b, &src, DDBLT_WAIT, nullptr));
    for (i32 x = 0; x < 6; ++x) EXPECT_EQ(static_cast<u32>(102 + x), Get(a, x, 0));
    clipper->Release();
}

TEST_F(DDrawTest, ClippedBlitShowsTheVisiblePartOfTheWholeBlit)
{
    // Each destination pixel left by the clipper holds what the unclipped blit puts there.
    IDirectDrawSurface7* src = Plain(5, 6, 4);
    // Values start at 1, so a zero in the result can only be a pixel that was never written.
    for (i32 y = 0; y < 4; ++y)
        for (i32 x = 0; x < 6; ++x) Put(src, x, y, static_cast<u32>(1 + 10 * y + x));
    IDirectDrawClipper* clipper = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreateClipper(0, &clipper, nullptr));
    // In the scaled cases the sampling must follow the whole rectangle, not the part left after
    // clipping. The second one enlarges threefold: target pixel (0, 0) is the eighth column and
    // fourth row of the whole, which maps to source column 2 and row 1, so it must hold 13.
    // Stretching a rounded source part over the visible area could pick other pixels.
    const RECT wholes[] = {
        {-2, -1, 4, 3},   // same size, off the top left
        {-7, -3, 11, 9},  // enlarged
        {-1, -1, 2, 1},   // shrunk
        {5, 1, 12, 3},    // off the right, stretched across and squeezed down
        {-3, 0, 5, 4},    // enlarged across only
    };
    // The shift brings the lowest coordinate, -7, to 13 and the highest, 12, to 32. Every
    // rectangle then fits into 48 x 48, as it must, since the reference has no clipper and would
    // refuse one that reached outside.
    const i32 shift = 20;  // the reference surface holds every whole rectangle
    for (const RECT& whole : wholes) {
        SCOPED_TRACE(::testing::Message()
                     << whole.left << "," << whole.top << "," << whole.right << "," << whole.bottom);
        IDirectDrawSurface7* reference = Plain(5, 48, 48);
        RECT moved = {whole.left + shift, whole.top + shift, whole.right + shift, whole.bottom + shift};
        ASSERT_EQ(DD_OK, reference->Blt(&moved, src, nullptr, DDBLT_WAIT, nullptr));
        IDirectDrawSurface7* clipped = Plain(5, 8, 4);
        ASSERT_EQ(DD_OK, clipped->SetClipper(clipper));
        RECT r = whole;
        ASSERT_EQ(DD_OK, clipped->Blt(&r, src, nullptr, DDBLT_WAIT, nullptr));
        for (i32 y = 0; y < 4; ++y)
            for (i32 x = 0; x < 8; ++x) {
                // Pixels that the whole rectangle doesn't cover must keep their initial zero, so a
                // blit that writes too much fails as well.
                const bool inside = x >= whole.left && x < whole.right && y >= whole.top && y < whole.bottom;
                ASSERT_EQ(inside ? Get(reference, x + shift, y + shift) : 0u, Get(clipped, x, y)) << x << "," << y;
            }
    }
    clipper->Release();
}

TEST_F(DDrawTest, OverlappingBlitWithinOneSurfaceReadsTheOriginal)
{
    IDirectDrawSurface7* s = Plain(5, 6, 1);
    for (i32 x = 0; x < 6; ++x) Put(s, x, 0, static_cast<u32>(x + 1));
    // The row moves right by one within the same memory. A plain copy from left to right would
    // read pixels it had just written and spread the first 1 over the whole row.
    RECT dst = {1, 0, 6, 1}, src = {0, 0, 5, 1};
    ASSERT_EQ(DD_OK, s->Blt(&dst, s, &src, DDBLT_WAIT, nullptr));
    const u32 want[6] = {1, 1, 2, 3, 4, 5};
    for (i32 x = 0; x < 6; ++x) EXPECT_EQ(want[x], Get(s, x, 0));
}

TEST_F(DDrawTest, MipChainLevelsHalveAndLiveWithTheTop)
{
    DDSURFACEDESC2 d = Desc();
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_MIPMAPCOUNT;
    d.dwWidth = 64;
    d.dwHeight = 16;
    d.dwMipMapCount = 3;
    d.ddpfPixelFormat = DescribeFormat(6);
    d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
    d.ddsCaps.dwCaps2 = DDSCAPS2_TEXTUREMANAGE;
    IDirectDrawSurface7* top = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreateSurface(&d, &top, nullptr));
    // Each level counts as a live surface of its own, although only the top one was handed out.
    EXPECT_EQ(3, m_dd->LiveSurfaceCount());
    DDSURFACEDESC2 got = Desc();
    ASSERT_EQ(DD_OK, top->GetSurfaceDesc(&got));
    EXPECT_EQ(3u, got.dwMipMapCount);

    DDSCAPS2 caps = {DDSCAPS_TEXTURE | DDSCAPS_MIPMAP, 0, 0, 0};
    IDirectDrawSurface7* level = top;
    // The loop releases the surface it stands on in each turn, starting with the top. This extra
    // reference pays for that first release, so the test's own reference to top stays valid until
    // the end.
    level->AddRef();
    const i32 widths[] = {64, 32, 16}, heights[] = {16, 8, 4};
    for (i32 k = 0; k < 3; ++k) {
        EXPECT_EQ(widths[k], level->Width());
        EXPECT_EQ(heights[k], level->Height());
        EXPECT_EQ(k, level->MipLevel());
        // GetAttachedSurface hands out a reference, which the next turn releases. The last level
        // has nothing below it, so next stays null, and that is how the walk ends.
        IDirectDrawSurface7* next = nullptr;
        const HRESULT r = level->GetAttachedSurface(&caps, &next);
        EXPECT_EQ(k < 2 ? DD_OK : DDERR_NOTFOUND, r);
        level->Release();
        level = next;
    }
    EXPECT_EQ(nullptr, level);
    top->Release();
    // Releasing the top alone brings the count from three to zero: the lower levels go with it and
    // must not be used afterwards.
    EXPECT_EQ(0, m_dd->LiveSurfaceCount());

    d.dwMipMapCount = 8;  // 64 x 16 has 7 levels
    EXPECT_EQ(DDERR_INVALIDPARAMS, m_dd->CreateSurface(&d, &top, nullptr));
}

TEST_F(DDrawTest, ZBufferAttachesOnceToASurfaceOfItsSize)
{
    IDirectDrawSurface7* back = Plain(2, 16, 8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
    // Creates a 16-bit z-buffer of the given size. The caller owns the reference returned and has
    // to release it.
    auto zbuffer = [&](i32 w, i32 h) {
        DDSURFACEDESC2 d = Desc();
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.dwWidth = static_cast<u32>(w);
        d.dwHeight = static_cast<u32>(h);
        d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
        d.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
        d.ddpfPixelFormat.dwZBufferBitDepth = 16;
        d.ddpfPixelFormat.dwZBitMask = 0xFFFF;
        d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER;
        IDirectDrawSurface7* z = nullptr;
        EXPECT_EQ(DD_OK, m_dd->CreateSurface(&d, &z, nullptr));
        return z;
    };
    IDirectDrawSurface7* z = zbuffer(16, 8);
    IDirectDrawSurface7* wrong = zbuffer(8, 8);
    // A z-buffer has no engine pixel format, so its pixel size can't be looked up from one; two
    // bytes follow from the depth of 16 bits.
    EXPECT_EQ(KVR_PIXELFORMAT_NONE, z->Format());
    EXPECT_EQ(2, z->BytesPerPixel());
    // The first refusal is for size, 8 x 8 against 16 x 8. The second surface has the right size
    // but is not a z-buffer.
    EXPECT_EQ(DDERR_CANNOTATTACHSURFACE, back->AddAttachedSurface(wrong));
    EXPECT_EQ(DDERR_CANNOTATTACHSURFACE, back->AddAttachedSurface(Plain(2, 16, 8)));
    ASSERT_EQ(DD_OK, back->AddAttachedSurface(z));
    EXPECT_EQ(DDERR_SURFACEALREADYATTACHED, back->AddAttachedSurface(z));
    EXPECT_EQ(z, back->ZBuffer());
    DDSCAPS2 caps = {DDSCAPS_ZBUFFER, 0, 0, 0};
    IDirectDrawSurface7* found = nullptr;
    ASSERT_EQ(DD_OK, back->GetAttachedSurface(&caps, &found));
    EXPECT_EQ(z, found);
    // The lookup added a reference, which has to be given back. Otherwise the checks below would
    // not show that the attachment alone keeps the z-buffer alive.
    found->Release();
    // The attachment keeps the z-buffer alive after its creator lets it go.
    z->Release();
    wrong->Release();
    EXPECT_EQ(z, back->ZBuffer());
    EXPECT_EQ(16, back->ZBuffer()->Width());

    DDSURFACEDESC2 d = Desc();
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = d.dwHeight = 4;
    d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    d.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
    // The size and flags are set as for a good z-buffer, but a depth of 12 bits is not accepted.
    d.ddpfPixelFormat.dwZBufferBitDepth = 12;
    d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER;
    IDirectDrawSurface7* bad = nullptr;
    EXPECT_EQ(DDERR_INVALIDPIXELFORMAT, m_dd->CreateSurface(&d, &bad, nullptr));
}

TEST_F(DDrawTest, LostSurfacesRefuseWorkUntilRestored)
{
    IDirectDrawSurface7* a = Plain(2, 4, 4);
    IDirectDrawSurface7* b = Plain(2, 4, 4);
    DDBLTFX fx = Fill(0x1234);
    ASSERT_EQ(DD_OK, a->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx));
    a->LoseForTesting();
    EXPECT_EQ(DDERR_SURFACELOST, a->IsLost());
    DDSURFACEDESC2 l = Desc();
    EXPECT_EQ(DDERR_SURFACELOST, a->Lock(nullptr, &l, DDLOCK_WAIT, nullptr));
    EXPECT_EQ(DDERR_SURFACELOST, a->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx));
    // Both sides of a blit must be present: b itself is intact, yet copying from the lost surface
    // fails.
    EXPECT_EQ(DDERR_SURFACELOST, b->Blt(nullptr, a, nullptr, DDBLT_WAIT, nullptr));
    HDC dc = nullptr;
    EXPECT_EQ(DDERR_SURFACELOST, a->GetDC(&dc));
    DDSURFACEDESC2 d = Desc();
    EXPECT_EQ(DD_OK, a->GetSurfaceDesc(&d));  // the description stays readable

    // One call on the DirectDraw object brings back the lost surface. It restores the memory but
    // not the picture, so whoever drew the contents has to draw them again.
    ASSERT_EQ(DD_OK, m_dd->RestoreAllSurfaces());
    EXPECT_EQ(DD_OK, a->IsLost());
    EXPECT_EQ(0u, Get(a, 1, 1));  // the memory was gone
    EXPECT_EQ(DD_OK, a->Lock(nullptr, &l, DDLOCK_WAIT, nullptr));
    EXPECT_EQ(DD_OK, a->Unlock(nullptr));
}

TEST_F(DDrawTest, InjectedFaultsFailTheNamedOperation)
{
    IDirectDrawSurface7* s = Plain(2, 4, 4);
    DDSURFACEDESC2 l = Desc();
    // The last two arguments are how many calls fail and how many are let through first. Here the
    // first Lock succeeds, the second fails and the third succeeds again.
    InjectFault(FaultOp::Lock, DDERR_SURFACELOST, 1, 1);
    EXPECT_EQ(DD_OK, s->Lock(nullptr, &l, 0, nullptr));  // skipped once
    EXPECT_EQ(DD_OK, s->Unlock(nullptr));
    EXPECT_EQ(DDERR_SURFACELOST, s->Lock(nullptr, &l, 0, nullptr));
    // A failed Lock must leave the surface unlocked, or the next attempt would be refused as busy.
    EXPECT_FALSE(s->Locked());
    EXPECT_EQ(DD_OK, s->Lock(nullptr, &l, 0, nullptr));
    EXPECT_EQ(DD_OK, s->Unlock(nullptr));

    InjectFault(FaultOp::CreateSurface, DDERR_OUTOFVIDEOMEMORY, 2);
    DDSURFACEDESC2 d = Desc();
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = d.dwHeight = 4;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    // The pointer starts out non-null on purpose. Only then does the null check after the failure
    // prove that CreateSurface clears it and doesn't merely leave it alone.
    IDirectDrawSurface7* made = reinterpret_cast<IDirectDrawSurface7*>(&d);
    EXPECT_EQ(DDERR_OUTOFVIDEOMEMORY, m_dd->CreateSurface(&d, &made, nullptr));
    EXPECT_EQ(nullptr, made);
    EXPECT_EQ(DDERR_OUTOFVIDEOMEMORY, m_dd->CreateSurface(&d, &made, nullptr));
    ASSERT_EQ(DD_OK, m_dd->CreateSurface(&d, &made, nullptr));
    made->Release();

    InjectFault(FaultOp::Blt, DDERR_GENERIC);
    DDBLTFX fx = Fill(1);
    EXPECT_EQ(DDERR_GENERIC, s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx));
    // The fault strikes before anything is drawn, so the pixel is still zero and not the fill
    // value 1.
    EXPECT_EQ(0u, Get(s, 0, 0));
    ClearFaults();
    EXPECT_EQ(DD_OK, s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx));
}

TEST_F(DDrawTest, SurfaceEnumerationListsWhatExists)
{
    auto count = [&]() {
        int n = 0;
        // The callback captures nothing and gets its counter through the context pointer. It also
        // checks that the description passed in belongs to the surface passed with it.
        auto cb = [](IDirectDrawSurface7* s, DDSURFACEDESC2* d, void* ctx) -> HRESULT {
            EXPECT_EQ(static_cast<u32>(s->Width()), d->dwWidth);
            ++*static_cast<int*>(ctx);
            return DDENUMRET_OK;
        };
        EXPECT_EQ(DD_OK, m_dd->EnumSurfaces(DDENUMSURFACES_ALL | DDENUMSURFACES_DOESEXIST, nullptr, &n, cb));
        return n;
    };
    EXPECT_EQ(0, count());
    IDirectDrawSurface7* a = Plain(2, 4, 4);
    Plain(2, 5, 5);
    EXPECT_EQ(2, count());
    // The callback may stop the enumeration.
    int n = 0;
    auto stop = [](IDirectDrawSurface7*, DDSURFACEDESC2*, void* ctx) -> HRESULT {
        ++*static_cast<int*>(ctx);
        return DDENUMRET_CANCEL;
    };
    // Stopping early still counts as success, so the return value doesn't tell a caller whether
    // the list was complete. Two surfaces exist, and the count of 1 shows that the second was not
    // visited.
    EXPECT_EQ(DD_OK, m_dd->EnumSurfaces(DDENUMSURFACES_ALL | DDENUMSURFACES_DOESEXIST, nullptr, &n, stop));
    EXPECT_EQ(1, n);
    a->Release();
    // Surfaces made by Plain are listed in m_owned for the fixture. The first entry is a, which
    // was just released by hand, so it has to leave the list too.
    m_owned.erase(m_owned.begin());
    EXPECT_EQ(1, count());
}

TEST_F(DDrawTest, PalettesAttachToPaletteIndexedSurfacesOnly)
{
    PALETTEENTRY entries[256];
    // Red counts up, green counts down and blue is fixed, so entry 0 has green 255 and entry 9 has
    // blue 7, which the checks below use.
    for (int i = 0; i < 256; ++i) entries[i] = {static_cast<u8>(i), static_cast<u8>(255 - i), 7, PC_NOCOLLAPSE};
    IDirectDrawPalette* palette = nullptr;
    ASSERT_EQ(DD_OK, m_dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr));
    EXPECT_EQ(255, palette->Entries()[0].peGreen);
    IDirectDrawSurface7* indexed = Plain(0, 4, 4);
    IDirectDrawSurface7* rgb = Plain(2, 4, 4);
    // Only a surface with palette-indexed pixels takes a palette. The 5-6-5 one refuses it, and a
    // later query there reports that none is attached.
    EXPECT_EQ(DDERR_NOTPALETTIZED, rgb->SetPalette(palette));
    ASSERT_EQ(DD_OK, indexed->SetPalette(palette));
    EXPECT_EQ(palette, indexed->Palette());
    IDirectDrawPalette* got = nullptr;
    ASSERT_EQ(DD_OK, indexed->GetPalette(&got));
    EXPECT_EQ(palette, got);
    // GetPalette adds a reference for its caller, which is released here so that only the test's
    // own and the surface's remain.
    got->Release();
    EXPECT_EQ(DDERR_NOPALETTEATTACHED, rgb->GetPalette(&got));
    // The surface holds its own reference.
    palette->Release();
    // The test has dropped its last reference by now, so this read works only because the surface
    // keeps the palette alive.
    EXPECT_EQ(7, indexed->Palette()->Entries()[9].peBlue);
    // A null palette detaches the current one and with it the surface's reference, so the palette
    // must not be touched after this.
    EXPECT_EQ(DD_OK, indexed->SetPalette(nullptr));
}
