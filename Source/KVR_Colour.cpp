// Colours, the predefined colours, the colour key and the nearest-palette searches.

#include "KVR_Colour.h"

#include "KVR_GraphicsEngine.h"
#include "KVR_Report.h"

// constinit: other files' static objects may copy these while the program starts.
constinit const KVR_Colour KVR_Colour::Black(0.0f, 0.0f, 0.0f);
constinit const KVR_Colour KVR_Colour::White(1.0f, 1.0f, 1.0f);
constinit const KVR_Colour KVR_Colour::Red(1.0f, 0.0f, 0.0f);
constinit const KVR_Colour KVR_Colour::Green(0.0f, 1.0f, 0.0f);
constinit const KVR_Colour KVR_Colour::Blue(0.0f, 0.0f, 1.0f);
constinit const KVR_Colour KVR_Colour::Yellow(1.0f, 1.0f, 0.0f);
constinit const KVR_Colour KVR_Colour::Cyan(0.0f, 1.0f, 1.0f);
constinit const KVR_Colour KVR_Colour::Magenta(1.0f, 0.0f, 1.0f);
constinit const KVR_Colour KVR_Colour::Purple(0.314f, 0.0f, 0.188f);
constinit const KVR_Colour KVR_Colour::Grey(0.5f, 0.5f, 0.5f);
constinit const KVR_Colour KVR_Colour::DarkBlue(0.0f, 0.0f, 0.4f);
constinit const KVR_Colour KVR_Colour::Olive(0.149f, 0.128f, 0.0f);
constinit const KVR_Colour KVR_Colour::KeyBlue(0.0f, 0.0f, 20.0f / 255.0f);

constinit KVR_Colour g_colour_key;

namespace {

constexpr int kPaletteSize = 256;

// The engine palette search remembers one query for the whole program.
struct PaletteQueryCache {
    f32 r = -1.0f, g = -1.0f, b = -1.0f;
    u32 result = 0;
};

PaletteQueryCache s_entry_palette_cache;

f32 SquaredDistance(const KVR_Colour& c, f32 r, f32 g, f32 b)
{
    const f32 dr = r - c.r;
    const f32 dg = g - c.g;
    const f32 db = b - c.b;
    return dr * dr + dg * dg + db * db;
}

// The engine's search with its one-query cache (it loads the palette on first use);
// false (nothing searched or remembered) while there is no engine.
bool SearchEnginePalette(f32 r, f32 g, f32 b, u32& out)
{
    if (g_graphics_engine == nullptr) return false;
    out = g_graphics_engine->FindNearestPaletteIndex(r, g, b);
    return true;
}

}  // namespace

u32 KVR_FindNearestEnginePaletteIndex(f32 r, f32 g, f32 b)
{
    u32 index = 0;
    SearchEnginePalette(r, g, b, index);
    return index;
}

u32 KVR_SearchPalette(const KVR_Colour* palette, f32 r, f32 g, f32 b, u32 fallback, bool ties_to_higher)
{
    // The colour as ToPixel shows it: far outside the palette's cube, or not a number,
    // no entry would be nearer than the start distance and the fallback would answer.
    r = KVR_UnitComponent(r);
    g = KVR_UnitComponent(g);
    b = KVR_UnitComponent(b);
    f32 best = 1e6f;
    u32 result = fallback;
    for (int n = 0; n < kPaletteSize; ++n) {
        const int i = ties_to_higher ? kPaletteSize - 1 - n : n;
        const f32 d = SquaredDistance(palette[i], r, g, b);
        if (d < best) {
            best = d;
            result = static_cast<u32>(i);
        }
    }
    return result;
}

u32 FindNearestPaletteEntry(const KVR_Colour* palette, f32 r, f32 g, f32 b)
{
    PaletteQueryCache& cache = s_entry_palette_cache;
    if (r == cache.r && g == cache.g && b == cache.b) return cache.result;
    if (palette == nullptr) return 0;

    const u32 result = KVR_SearchPalette(palette, r, g, b, cache.result, true);
    cache.r = r;
    cache.g = g;
    cache.b = b;
    cache.result = result;
    return result;
}

u32 KVR_Colour::GetPaletteIndex() const
{
    if (m_palette_index == KVR_PALETTE_INDEX_UNSET) {
        u32 index = 0;
        // Without an engine there is nothing to remember: a later engine must be searched.
        if (!SearchEnginePalette(r, g, b, index)) return index;
        m_palette_index = index;
    }
    return m_palette_index;
}

u32 KVR_Colour::ToPixel(KVR_PixelFormat format) const
{
    // Each component is held to [0, 1] first (NaN counts as 0), as the palette search holds
    // it: in a packed pixel none spills into its neighbours' bits.
    if (format == KVR_PIXELFORMAT_INDEX8) return GetPaletteIndex();
    const i32 R = static_cast<i32>(KVR_ComponentByte(r));
    const i32 G = static_cast<i32>(KVR_ComponentByte(g));
    const i32 B = static_cast<i32>(KVR_ComponentByte(b));

    switch (format) {
    case KVR_PIXELFORMAT_RGB332: return static_cast<u32>((R & 0xE0) + ((G >> 3) & 0x1C) + ((B >> 6) & 3));
    case KVR_PIXELFORMAT_RGB565:
        return (static_cast<u32>(R & 0xF8) << 8) + (static_cast<u32>(G & 0xFC) << 3) + static_cast<u32>(B >> 3);
    case KVR_PIXELFORMAT_RGB555:
    case KVR_PIXELFORMAT_ARGB1555:
        return (static_cast<u32>(R & 0xF8) << 7) + (static_cast<u32>(G & 0xF8) << 2) + static_cast<u32>(B >> 3);
    case KVR_PIXELFORMAT_RGB888:
    case KVR_PIXELFORMAT_XRGB8888:
    case KVR_PIXELFORMAT_ARGB8888:
        return (static_cast<u32>(R) << 16) + (static_cast<u32>(G) << 8) + static_cast<u32>(B);
    case KVR_PIXELFORMAT_ARGB4444:
        return (static_cast<u32>(R & 0xF0) << 4) + static_cast<u32>(G & 0xF0) + static_cast<u32>((B >> 4) & 0xF);
    default: ReportError("Unimplemented colour format conversion code"); return 0;
    }
}
