// Text output on surfaces: device contexts over a block of pixels, drawn with a
// monospace system font (found through fontconfig, rendered by FreeType without
// antialiasing so that it suits palette-indexed surfaces).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Windows/WinInternal.h"
#include "Windows/Windows.h"

namespace win {

using detail::HandleKind;
using detail::HandleSerial;
using detail::MakeHandle;

namespace {

// The nominal size asked of FreeType. The height of a text line comes from the font's metrics and
// can differ.
constexpr int kPixelHeight = 14;

struct Glyph {
    int width = 0, rows = 0;
    // left runs from the pen position to the first column, top from the baseline up to the first
    // row.
    int left = 0, top = 0;
    std::vector<std::uint8_t> on;  // width x rows, 1 where the glyph is inked
};

// The one system font, loaded on first use with all 256 glyphs rendered in advance, so that
// drawing only copies stored pixels. If loading fails, ok() stays false for the rest of the run
// and the text functions return FALSE.
class Font {
public:
    static Font& Get()
    {
        static Font font;
        return font;
    }

    bool ok() const { return m_face != nullptr; }
    int advance() const { return m_advance; }
    int height() const { return m_height; }
    int ascent() const { return m_ascent; }
    const Glyph& glyph(unsigned char c) { return m_glyphs[c]; }

private:
    Font()
    {
        std::string file;
        int index = 0;
        if (FcConfig* config = FcInitLoadConfigAndFonts()) {
            FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
            if (pattern) {
                FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
                FcConfigSubstitute(config, pattern, FcMatchPattern);
                FcDefaultSubstitute(pattern);
                FcResult result = FcResultNoMatch;
                if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
                    // The string belongs to the matched pattern, so it is copied into file before
                    // FcPatternDestroy.
                    FcChar8* path = nullptr;
                    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
                        file = reinterpret_cast<const char*>(path);
                    // Picks the face inside a font collection; index stays 0 when the pattern has
                    // none.
                    FcPatternGetInteger(match, FC_INDEX, 0, &index);
                    FcPatternDestroy(match);
                }
                FcPatternDestroy(pattern);
            }
            FcConfigDestroy(config);
        }
        if (file.empty() || FT_Init_FreeType(&m_library) != 0) return;
        if (FT_New_Face(m_library, file.c_str(), index, &m_face) != 0) {
            m_face = nullptr;
            return;
        }
        FT_Set_Pixel_Sizes(m_face, 0, kPixelHeight);
        const FT_Size_Metrics& metrics = m_face->size->metrics;
        // FreeType metrics are in 1/64 pixel; adding 63 before the shift rounds up. An ascender of
        // 720 (11.25 pixels) gives 783 >> 6 = 12. The descender is negative below the baseline,
        // hence the sign change in the next step.
        m_ascent = static_cast<int>((metrics.ascender + 63) >> 6);
        const int descent = static_cast<int>((-metrics.descender + 63) >> 6);
        m_height = m_ascent + descent;
        m_advance = 0;
        for (int c = 0; c < 256; ++c) Render(c);
        // Without a usable advance, half the pixel height (7) keeps the cells from having zero
        // width.
        if (m_advance <= 0) m_advance = kPixelHeight / 2;
    }

    ~Font()
    {
        // The face goes first, because closing the library also releases the faces it still holds.
        if (m_face) FT_Done_Face(m_face);
        if (m_library) FT_Done_FreeType(m_library);
    }

    // Stores one character as a byte per pixel. When loading fails the glyph keeps its zero size
    // and draws no ink.
    void Render(int c)
    {
        // Bytes are taken as Latin-1 characters.
        if (FT_Load_Char(m_face, static_cast<FT_ULong>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) !=
            0)
            return;
        const FT_GlyphSlot slot = m_face->glyph;
        const int adv = static_cast<int>((slot->advance.x + 63) >> 6);
        // The cell width is the widest advance in printable ASCII, so an unusually wide character
        // outside that range does not spread all text.
        if (c >= 32 && c < 127 && adv > m_advance) m_advance = adv;
        const FT_Bitmap& bm = slot->bitmap;
        Glyph& g = m_glyphs[c];
        g.width = static_cast<int>(bm.width);
        g.rows = static_cast<int>(bm.rows);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.on.assign(static_cast<size_t>(g.width) * g.rows, 0);
        for (int y = 0; y < g.rows; ++y) {
            // Rows are pitch bytes apart, which may be more than the pixels need.
            const unsigned char* row = bm.buffer + y * bm.pitch;
            for (int x = 0; x < g.width; ++x) {
                bool inked;
                // Monochrome rows hold 8 pixels a byte, leftmost in the highest bit: x = 10 is
                // byte 1, shifted right by 5. Other bitmaps are taken as one byte per pixel and
                // cut at half coverage.
                if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                    inked = (row[x >> 3] >> (7 - (x & 7))) & 1;
                else
                    inked = row[x] >= 128;
                g.on[static_cast<size_t>(y) * g.width + x] = inked ? 1 : 0;
            }
        }
    }

    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    int m_advance = 0, m_height = 0, m_ascent = 0;
    Glyph m_glyphs[256];
};

struct DeviceContext {
    // The description is copied but the pixels are not: drawing writes through target.bits, so
    // that memory must stay valid as long as the context is used.
    DCTarget target;
    COLORREF text = RGB(0, 0, 0);
    COLORREF background = RGB(255, 255, 255);
    int mode = OPAQUE;
};

std::map<std::uint64_t, std::unique_ptr<DeviceContext>>& Contexts()
{
    static std::map<std::uint64_t, std::unique_ptr<DeviceContext>> contexts;
    return contexts;
}
// Starts at 1, since FindDC treats serial 0 as no context.
std::uint64_t g_next_dc = 1;

DeviceContext* FindDC(HDC dc)
{
    const std::uint64_t serial = HandleSerial(dc, HandleKind::DC);
    auto it = Contexts().find(serial);
    return (serial == 0 || it == Contexts().end()) ? nullptr : it->second.get();
}

// Scales 0..255 to the width of the mask, rounding to the nearest step, and moves it into place.
// With mask 0x07E0, shift is 5 and top is 63, so 128 becomes (8064 + 127) / 255 = 32 and the
// result is 0x0400.
std::uint32_t PackChannel(int value, std::uint32_t mask)
{
    // Also needed for the loop below, which looks for a set bit and would not find one in an empty
    // mask.
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const std::uint32_t top = mask >> shift;  // all ones for a contiguous mask
    return ((static_cast<std::uint32_t>(value) * top + 127) / 255) << shift & mask;
}

// The raw pixel value of a colour on the target.
std::uint32_t PixelOf(const DCTarget& t, COLORREF c)
{
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    if (t.bits_per_pixel == 8) {
        int best = 0;
        long best_distance = -1;
        // Picks the entry with the smallest squared RGB distance; on a tie the lowest index stays.
        // The palette must hold 256 entries.
        for (int i = 0; i < 256; ++i) {
            const long dr = t.palette[i][0] - r, dg = t.palette[i][1] - g, db = t.palette[i][2] - b;
            const long d = dr * dr + dg * dg + db * db;
            if (best_distance < 0 || d < best_distance) {
                best_distance = d;
                best = i;
            }
        }
        return static_cast<std::uint32_t>(best);
    }
    return PackChannel(r, t.red_mask) | PackChannel(g, t.green_mask) | PackChannel(b, t.blue_mask);
}

void PutPixel(const DCTarget& t, long long x, long long y, std::uint32_t value)
{
    // The only clipping for paper and ink; callers may pass positions outside the surface.
    if (x < 0 || y < 0 || x >= t.width || y >= t.height) return;
    // For 16 bits per pixel and a pitch of 2048, x = 10 and y = 2 give 4096 + 20 = byte 4116.
    std::uint8_t* p = static_cast<std::uint8_t*>(t.bits) + static_cast<std::ptrdiff_t>(y) * t.pitch +
        static_cast<std::ptrdiff_t>(x) * (t.bits_per_pixel / 8);
    switch (t.bits_per_pixel) {
    case 8: p[0] = static_cast<std::uint8_t>(value); break;
    case 16: {
        const std::uint16_t v = static_cast<std::uint16_t>(value);
        // Copied bytewise because the caller's pixel memory need not be aligned for a 16-bit
        // store.
        std::memcpy(p, &v, 2);
        break;
    }
    case 24:
        p[0] = value & 0xFF;
        p[1] = (value >> 8) & 0xFF;
        p[2] = (value >> 16) & 0xFF;
        break;
    default: std::memcpy(p, &value, 4); break;
    }
}

}  // namespace

// Checks here what drawing later relies on: a known pixel size, rows that fit the pitch, and a
// palette or channel masks for turning colours into pixels.
HDC CreateSurfaceDC(const DCTarget& target)
{
    const int bpp = target.bits_per_pixel;
    if (!target.bits || target.width <= 0 || target.height <= 0) return nullptr;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
    // A row 100 pixels wide at 24 bits needs a pitch of at least 300. The product is formed in 64
    // bits so that a large width cannot overflow.
    if (target.pitch < static_cast<long long>(target.width) * (bpp / 8)) return nullptr;
    if (bpp == 8 && !target.palette) return nullptr;
    // One non-zero mask is enough; a channel without a mask adds nothing to the pixel.
    if (bpp != 8 && (target.red_mask | target.green_mask | target.blue_mask) == 0) return nullptr;
    auto dc = std::make_unique<DeviceContext>();
    dc->target = target;
    const std::uint64_t serial = g_next_dc++;
    Contexts()[serial] = std::move(dc);
    return reinterpret_cast<HDC>(MakeHandle(HandleKind::DC, serial));
}

BOOL DeleteSurfaceDC(HDC dc)
{
    const std::uint64_t serial = HandleSerial(dc, HandleKind::DC);
    return (serial != 0 && Contexts().erase(serial) != 0) ? TRUE : FALSE;
}

COLORREF SetTextColor(HDC hdc, COLORREF colour)
{
    DeviceContext* dc = FindDC(hdc);
    if (!dc) return CLR_INVALID;
    const COLORREF old = dc->text;
    // Dropping the top byte also keeps a stored colour from equalling CLR_INVALID when it is
    // returned later as the old one.
    dc->text = colour & 0x00FFFFFF;
    return old;
}

COLORREF SetBkColor(HDC hdc, COLORREF colour)
{
    DeviceContext* dc = FindDC(hdc);
    if (!dc) return CLR_INVALID;
    const COLORREF old = dc->background;
    dc->background = colour & 0x00FFFFFF;
    return old;
}

int SetBkMode(HDC hdc, int mode)
{
    DeviceContext* dc = FindDC(hdc);
    // An unknown mode leaves the current one in place and returns 0, as for an invalid context.
    if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    const int old = dc->mode;
    dc->mode = mode;
    return old;
}

// Draws one line with (x, y) as the top left corner of the first cell. Control characters such as
// a newline are looked up as glyphs too and do not move the position.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length)
{
    DeviceContext* dc = FindDC(hdc);
    if (!dc || length < 0 || (length > 0 && !text)) return FALSE;
    Font& font = Font::Get();
    if (!font.ok()) return FALSE;
    const DCTarget& t = dc->target;
    // Converted once per call, so palette changes take effect with the next call.
    const std::uint32_t ink = PixelOf(t, dc->text);
    const std::uint32_t paper = PixelOf(t, dc->background);
    const int advance = font.advance(), height = font.height();
    // Positions are worked out in 64 bits, so that text may start anywhere in the int range.
    const long long top = y;
    for (int i = 0; i < length; ++i) {
        const long long cell_x = static_cast<long long>(x) + static_cast<long long>(i) * advance;
        // Cells move only to the right, so the first one beyond the right edge ends the loop,
        // while one left of the surface is merely skipped. With x = -20 and an advance of 8, cells
        // at -20 and -12 are skipped and the one at -4 is drawn in part.
        if (cell_x >= t.width) break;
        if (cell_x + advance <= 0) continue;
        if (dc->mode == OPAQUE)
            for (int py = 0; py < height; ++py)
                for (int px = 0; px < advance; ++px) PutPixel(t, cell_x + px, top + py, paper);
        const Glyph& g = font.glyph(static_cast<unsigned char>(text[i]));
        // top + ascent is the baseline. With y = 10, an ascent of 12 and a glyph top of 9, the
        // first row lands on 13. Ink may reach beyond its cell, but the next opaque cell paints
        // over what sticks out to the right.
        const long long gx = cell_x + g.left, gy = top + font.ascent() - g.top;
        for (int py = 0; py < g.rows; ++py)
            for (int px = 0; px < g.width; ++px)
                if (g.on[static_cast<size_t>(py) * g.width + px]) PutPixel(t, gx + px, gy + py, ink);
    }
    return TRUE;
}

// Measures with the same advance and height as TextOutA, so the result matches the area of its
// cells: 5 characters at an advance of 8 are 40 wide. The context is only checked for validity.
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, SIZE* size)
{
    if (!FindDC(hdc) || !size || length < 0 || (length > 0 && !text)) return FALSE;
    Font& font = Font::Get();
    if (!font.ok()) return FALSE;
    const long long width = static_cast<long long>(length) * font.advance();
    // A width beyond the 32-bit range is capped instead of wrapping to a negative number.
    size->cx = static_cast<LONG>(std::min<long long>(width, INT32_MAX));
    size->cy = font.height();
    return TRUE;
}

}  // namespace win
