// Text output through device contexts on pixel blocks of every depth.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "Windows/Windows.h"

using namespace win;

namespace {

// A pixel block with guard rows and columns around the target area, so that writes
// outside the target are seen.
struct Surface {
    // Width of the guard band in pixels, on all four sides of the target.
    static constexpr int kGuard = 8;
    int width, height, bpp, bytes, pitch;
    std::vector<std::uint8_t> memory;
    // Three bytes per entry in the order red, green, blue, as the entries set for the 8-bit case
    // below show.
    std::uint8_t palette[256][3] = {};

    // Builds the block for a depth given in bits. The whole block, guards included, starts as
    // 0xEE, the value that guards_intact looks for later.
    Surface(int w, int h, int bits) : width(w), height(h), bpp(bits), bytes(bits / 8)
    {
        // The three extra bytes make code that takes the pitch to be width times pixel size go
        // wrong visibly. A 120 pixel wide surface at 24 bits has a pitch of (120 + 16) * 3 + 3 =
        // 411 bytes.
        pitch = (w + 2 * kGuard) * bytes + 3;  // a pitch longer than the row
        memory.assign(static_cast<size_t>(pitch) * (h + 2 * kGuard), 0xEE);
        // A ramp in which no two entries are equal, since red is the index itself. It holds
        // neither (255, 255, 0) nor (0, 0, 128): red 255 comes with green 0, and blue stops at
        // 127.
        for (int i = 0; i < 256; ++i) {
            palette[i][0] = static_cast<std::uint8_t>(i);
            palette[i][1] = static_cast<std::uint8_t>(255 - i);
            palette[i][2] = static_cast<std::uint8_t>(i / 2);
        }
    }
    std::uint8_t* origin() { return memory.data() + kGuard * pitch + kGuard * bytes; }
    // Describes the inner area to the code under test. The bits and the palette point into this
    // Surface, which therefore has to outlive the device context made from the result.
    DCTarget target()
    {
        DCTarget t;
        t.bits = origin();
        t.width = width;
        t.height = height;
        t.pitch = pitch;
        t.bits_per_pixel = bpp;
        // 16-bit pixels are laid out as 5-6-5. For 8 bits the masks keep their defaults, because
        // colours are then found through the palette.
        if (bpp == 16) {
            t.red_mask = 0xF800, t.green_mask = 0x07E0, t.blue_mask = 0x001F;
        } else if (bpp != 8) {
            t.red_mask = 0xFF0000, t.green_mask = 0x00FF00, t.blue_mask = 0x0000FF;
        }
        t.palette = palette;
        return t;
    }
    // Reads one pixel as a number. On a little-endian machine the copied bytes land in the low end
    // of v and the rest stays 0, so a 24-bit pixel compares directly with a value such as
    // 0xFFFF00. Negative coordinates down to -kGuard reach the guard band.
    std::uint32_t at(int x, int y)
    {
        const std::uint8_t* p = memory.data() + (y + kGuard) * pitch + (x + kGuard) * bytes;
        std::uint32_t v = 0;
        std::memcpy(&v, p, static_cast<size_t>(bytes));
        return v;
    }
    // Writes the target area alone, so the guard pixels keep 0xEE whatever value is used here.
    void fill(std::uint32_t value)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::memcpy(memory.data() + (y + kGuard) * pitch + (x + kGuard) * bytes, &value,
                            static_cast<size_t>(bytes));
    }
    bool guards_intact()
    {
        for (int y = -kGuard; y < height + kGuard; ++y)
            for (int x = -kGuard; x < width + kGuard; ++x) {
                // Pixels of the target may hold anything after drawing, so they are passed over.
                if (x >= 0 && y >= 0 && x < width && y < height) continue;
                const std::uint8_t* p = memory.data() + (y + kGuard) * pitch + (x + kGuard) * bytes;
                for (int b = 0; b < bytes; ++b)
                    if (p[b] != 0xEE) return false;
            }
        return true;
    }
};

TEST(TextTest, SurfaceDCRejectsUnusableTargets)
{
    Surface s(32, 16, 32);
    // Every case below spoils one property of this working target, so a refusal can be traced to
    // that property. The unspoiled target is accepted at the end.
    DCTarget good = s.target();
    struct Case {
        const char* what;
        DCTarget t;
    } cases[] = {
        {"no bits",
         [&] {
             DCTarget t = good;
             t.bits = nullptr;
             return t;
         }()},
        {"no width",
         [&] {
             DCTarget t = good;
             t.width = 0;
             return t;
         }()},
        {"12 bits",
         [&] {
             DCTarget t = good;
             t.bits_per_pixel = 12;
             return t;
         }()},
        {"short pitch",
         [&] {
             DCTarget t = good;
             // A row of 32 pixels at 4 bytes takes 128 bytes, so this pitch of 127 is one byte too
             // short.
             t.pitch = 32 * 4 - 1;
             return t;
         }()},
        {"8 bits without palette",
         [&] {
             DCTarget t = good;
             t.bits_per_pixel = 8;
             t.palette = nullptr;
             return t;
         }()},
        {"no masks",
         [&] {
             DCTarget t = good;
             t.red_mask = t.green_mask = t.blue_mask = 0;
             return t;
         }()},
        {"a row of more bytes than an int counts",
         [&] {
             DCTarget t = good;
             // 0x40000000 pixels of 4 bytes are 2^32 bytes. Counted in 32 bits the row would wrap
             // to 0 and appear to fit the pitch.
             t.width = 0x40000000;
             return t;
         }()},
    };
    for (const Case& c : cases) EXPECT_EQ(CreateSurfaceDC(c.t), nullptr) << c.what;
    HDC dc = CreateSurfaceDC(good);
    ASSERT_NE(dc, nullptr);
    EXPECT_TRUE(DeleteSurfaceDC(dc));
    // A deleted context is known to be gone: deleting it again, setting a colour and drawing with
    // it all fail, each with its own failure value.
    EXPECT_FALSE(DeleteSurfaceDC(dc));
    EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
    EXPECT_FALSE(TextOutA(dc, 0, 0, "x", 1));
}

TEST(TextTest, OpaqueTextFillsItsCellsWithTwoColoursOnly)
{
    // The values are pixels as stored in memory. At 16 bits, yellow is 0xF800 | 0x07E0 = 0xFFE0,
    // and blue 128 loses its low three bits to become 16, which is 0x0010.
    struct Case {
        int bpp;
        std::uint32_t ink, paper, untouched;
    } cases[] = {
        // Text RGB(255, 255, 0) on background RGB(0, 0, 128).
        {32, 0xFFFF00, 0x000080, 0x123456},
        {24, 0xFFFF00, 0x000080, 0x123456},
        {16, 0xFFE0, 0x0010, 0x1234},
        {8, 0, 0, 0x77},  // the palette entries are set below
    };
    for (const Case& c : cases) {
        Surface s(120, 40, c.bpp);
        std::uint32_t ink = c.ink, paper = c.paper;
        if (c.bpp == 8) {
            // Entries equal to the two colours make the nearest search exact.
            s.palette[200][0] = 255, s.palette[200][1] = 255, s.palette[200][2] = 0;
            s.palette[30][0] = 0, s.palette[30][1] = 0, s.palette[30][2] = 128;
            ink = 200;
            paper = 30;
        }
        // The fill value differs from both text colours, so a pixel that was not drawn can be told
        // from one painted with ink or paper.
        s.fill(c.untouched);
        HDC dc = CreateSurfaceDC(s.target());
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(SetTextColor(dc, RGB(255, 255, 0)), RGB(0, 0, 0)) << "black at start";
        EXPECT_EQ(SetBkColor(dc, RGB(0, 0, 128)), RGB(255, 255, 255)) << "white at start";
        SIZE extent;
        // The measured extent defines the rectangle that the opaque text is expected to cover. A
        // disagreement between measuring and drawing shows up in the pixel loop.
        ASSERT_TRUE(GetTextExtentPoint32A(dc, "Hi", 2, &extent));
        ASSERT_GT(extent.cx, 0);
        ASSERT_GT(extent.cy, 0);
        // The text starts at row 5, and its cells must end inside the surface, or clipping would
        // hide part of what is checked.
        ASSERT_LE(extent.cy + 5, s.height);
        ASSERT_TRUE(TextOutA(dc, 10, 5, "Hi", 2));

        int ink_count = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const std::uint32_t v = s.at(x, y);
                // The right and bottom edges are exclusive, so the column at 10 + extent.cx must
                // still hold the fill value.
                const bool inside = x >= 10 && x < 10 + extent.cx && y >= 5 && y < 5 + extent.cy;
                if (inside) {
                    ASSERT_TRUE(v == ink || v == paper) << c.bpp << " bits at " << x << "," << y << ": " << v;
                    ink_count += v == ink;
                } else {
                    ASSERT_EQ(v, c.untouched) << c.bpp << " bits at " << x << "," << y;
                }
            }
        // Paper alone would satisfy the pixel checks above, so this makes sure that glyphs were
        // really drawn.
        EXPECT_GT(ink_count, 10) << c.bpp;
        EXPECT_TRUE(s.guards_intact());
        DeleteSurfaceDC(dc);
    }
}

TEST(TextTest, TransparentModeLeavesTheBackground)
{
    Surface s(60, 30, 32);
    s.fill(0x00ABCDEF);
    HDC dc = CreateSurfaceDC(s.target());
    ASSERT_NE(dc, nullptr);
    // The setter returns the mode it replaces, which shows that a new context starts as OPAQUE.
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    SetTextColor(dc, RGB(255, 0, 0));
    ASSERT_TRUE(TextOutA(dc, 2, 2, "W", 1));
    // Collecting the distinct pixel values proves two things at once: ink was drawn, and the
    // default white background was not.
    std::set<std::uint32_t> values;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) values.insert(s.at(x, y));
    EXPECT_EQ(values, (std::set<std::uint32_t>{0x00ABCDEF, 0x00FF0000}));
    // A value that is neither of the two modes is refused with 0.
    EXPECT_EQ(SetBkMode(dc, 7), 0);
    DeleteSurfaceDC(dc);
}

TEST(TextTest, TextIsClippedToTheTarget)
{
    // Positions that cut the text at the top left, cut it at the bottom right, or put it wholly
    // off the 64 by 24 target. The x of 2000000000 is close to the top of the int range.
    struct Case {
        int x, y;
        const char* text;
    } cases[] = {
        {-5, -7, "Clipped"}, {50, 20, "Far right and below"}, {-1000, 0, "gone"}, {2000000000, 0, "beyond"},
        {0, -1000, "above"},
    };
    for (const Case& c : cases) {
        Surface s(64, 24, 16);
        HDC dc = CreateSurfaceDC(s.target());
        ASSERT_NE(dc, nullptr);
        // Clipping is not an error: the call succeeds even when no pixel lands on the target.
        EXPECT_TRUE(TextOutA(dc, c.x, c.y, c.text, static_cast<int>(std::strlen(c.text))));
        EXPECT_TRUE(s.guards_intact()) << c.text;
        DeleteSurfaceDC(dc);
    }
    Surface s(8, 8, 32);
    HDC dc = CreateSurfaceDC(s.target());
    // Empty text is a successful call that draws nothing, whereas a negative length or a null text
    // with a positive length fails.
    EXPECT_TRUE(TextOutA(dc, 0, 0, "", 0));
    EXPECT_FALSE(TextOutA(dc, 0, 0, "x", -1));
    EXPECT_FALSE(TextOutA(dc, 0, 0, nullptr, 3));
    DeleteSurfaceDC(dc);
}

// Cells and glyphs of text placed at either end of the int range reach past it; they are
// clipped away like any other text off the target, in both background modes.
TEST(TextTest, TextAtTheEndsOfTheIntRangeLeavesTheTarget)
{
    // Adding a cell's width or height to a position near kMax would overflow an int, and near kMin
    // a wrapped sum could land back on the target. The places below try both axes at both ends.
    constexpr int kMax = std::numeric_limits<int>::max(), kMin = std::numeric_limits<int>::min();
    const struct {
        int x, y;
    } places[] = {
        {0, kMax},     {0, kMax - 1},    {0, kMax - 5},    {0, kMax - 16}, {3, kMin},
        {0, kMin + 1}, {kMax, 0},        {kMax - 1, 4},    {kMin, 0},      {kMin + 1, kMin},
        {kMax, kMax},  {kMin, kMax - 2}, {kMax - 3, kMin}, {kMin, kMin},
    };
    // The text mixes wide, low and thin characters with the byte 0xC9, which is negative where
    // char is signed and must not index a glyph table as such.
    const char text[] = "Wg\xC9_|";
    for (int mode : {OPAQUE, TRANSPARENT})
        for (const auto& p : places) {
            SCOPED_TRACE(testing::Message()
                         << (mode == OPAQUE ? "opaque" : "transparent") << " at " << p.x << "," << p.y);
            Surface s(40, 24, 32);
            s.fill(0x00ABCDEF);
            HDC dc = CreateSurfaceDC(s.target());
            ASSERT_NE(dc, nullptr);
            SetBkMode(dc, mode);
            EXPECT_TRUE(TextOutA(dc, p.x, p.y, text, static_cast<int>(std::strlen(text))));
            // Counting the changed pixels and comparing once gives a single failure per place
            // instead of one for each pixel.
            int changed = 0;
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x) changed += s.at(x, y) != 0x00ABCDEFu;
            EXPECT_EQ(changed, 0);
            EXPECT_TRUE(s.guards_intact());
            DeleteSurfaceDC(dc);
        }
}

// The extent of text of any length the call takes: exact while it fits in a LONG, the
// widest LONG beyond. The characters are bytes of a zero-filled mapping that is never
// written, so the long texts cost no memory.
TEST(TextTest, ExtentsOfLongTextsStopAtTheWidestLong)
{
    Surface s(8, 8, 32);
    HDC dc = CreateSurfaceDC(s.target());
    ASSERT_NE(dc, nullptr);
    SIZE one;
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "W", 1, &one));
    // With a width of 1 even the longest text would fit in a LONG, and the cases past the limit
    // could not be reached.
    ASSERT_GT(one.cx, 1);
    constexpr int kMax = std::numeric_limits<int>::max();
    const size_t bytes = static_cast<size_t>(kMax);
    // The mapping is read-only and takes no swap reservation, so nearly 2 GB of addresses can be
    // handed over. The calls receive a true length for memory that really exists.
    void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    const char* zeros = static_cast<const char*>(mapped);
    // The longest text whose width still fits. With a width of 8, for example, 2147483647 / 8 =
    // 268435455 characters measure 2147483640, and one more would pass the maximum.
    const int fitting = kMax / one.cx;
    const struct {
        int length;
        LONG width;
    } cases[] = {
        {fitting, static_cast<LONG>(fitting * one.cx)},
        {fitting + 1, kMax},
        {kMax / 2, kMax},
        {kMax, kMax},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that the call writes both fields. The height has to stay that of
        // one line whatever the length.
        SIZE extent{-1, -1};
        EXPECT_TRUE(GetTextExtentPoint32A(dc, zeros, c.length, &extent)) << c.length;
        EXPECT_EQ(extent.cx, c.width) << c.length;
        EXPECT_EQ(extent.cy, one.cy) << c.length;
    }
    munmap(mapped, bytes);
    DeleteSurfaceDC(dc);
}

}  // namespace
