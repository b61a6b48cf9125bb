// The engine's colour value, its predefined colours and the colour key.
#pragma once

#include "KVR_PixelFormat.h"
#include "KVR_Types.h"

#include <climits>
#include <cmath>

// Float to int toward zero as the engine's target CPU converts: values outside the i32
// range and NaN give INT32_MIN instead of being undefined.
constexpr i32 KVR_TruncateToInt(f32 x)
{
    return (x > -2147483904.0f && x < 2147483648.0f) ? static_cast<i32>(x) : INT32_MIN;
}

// A colour component held to [0, 1], NaN as 0: where every conversion of a colour into
// bytes or a palette index starts, so that none wraps or spills into another colour. NaN
// is told apart first, by a comparison that raises no invalid-operation flag.
constexpr f32 KVR_UnitComponent(f32 v) { return v != v ? 0.0f : (v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f); }

// A component as a byte: held to [0, 1], scaled by 255 and truncated (ToPixel's channels).
inline u32 KVR_ComponentByte(f32 v) { return static_cast<u32>(KVR_UnitComponent(v) * 255.0f); }

// The same, rounded to the nearest instead, halves away from zero.
inline u32 KVR_RoundedComponentByte(f32 v) { return static_cast<u32>(std::lround(KVR_UnitComponent(v) * 255.0f)); }

// Palette index word of a colour whose nearest palette entry is not known yet.
constexpr u32 KVR_PALETTE_INDEX_UNSET = 0xFFFFFFFFu;

// Red, green and blue, nominally 0..1, with the nearest entry of the engine palette
// cached after its first lookup. Anything that changes r, g or b must reset the cache
// (Set does; code writing the fields directly calls ResetPaletteIndex).
struct KVR_Colour {
    f32 r, g, b;
    // Nearest engine palette entry, or KVR_PALETTE_INDEX_UNSET. A cache, so it is
    // filled in also through const colours (the predefined ones).
    mutable u32 m_palette_index;

    constexpr KVR_Colour() : r(0.0f), g(0.0f), b(0.0f), m_palette_index(KVR_PALETTE_INDEX_UNSET) {}
    constexpr KVR_Colour(f32 red, f32 green, f32 blue)
        : r(red), g(green), b(blue), m_palette_index(KVR_PALETTE_INDEX_UNSET)
    {
    }

    void Set(f32 red, f32 green, f32 blue)
    {
        r = red;
        g = green;
        b = blue;
        m_palette_index = KVR_PALETTE_INDEX_UNSET;
    }
    // Forgets the cached lookup (also of a const colour: it is only a cache).
    void ResetPaletteIndex() const { m_palette_index = KVR_PALETTE_INDEX_UNSET; }

    // Same red, green and blue (the cached index is not compared).
    bool operator==(const KVR_Colour& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const KVR_Colour& o) const { return !(*this == o); }

    // The engine palette entry nearest to the colour held to [0, 1] (NaN as 0), looked up
    // once and then read from the cache.
    u32 GetPaletteIndex() const;

    // The colour packed into format; components are held to [0, 1] (NaN as 0), scaled
    // by 255 and truncated. Format 0 gives the palette index of the colour so held.
    u32 ToPixel(KVR_PixelFormat format) const;

    static const KVR_Colour Black;
    static const KVR_Colour White;
    static const KVR_Colour Red;
    static const KVR_Colour Green;
    static const KVR_Colour Blue;
    static const KVR_Colour Yellow;
    static const KVR_Colour Cyan;
    static const KVR_Colour Magenta;
    static const KVR_Colour Purple;
    static const KVR_Colour Grey;
    static const KVR_Colour DarkBlue;
    static const KVR_Colour Olive;
    static const KVR_Colour KeyBlue;
};

// Each component held to [0, 1] as KVR_UnitComponent holds it.
inline KVR_Colour KVR_UnitColour(const KVR_Colour& c)
{
    return KVR_Colour(KVR_UnitComponent(c.r), KVR_UnitComponent(c.g), KVR_UnitComponent(c.b));
}

// The colour as a Windows colour value (0x00BBGGRR), each channel as ToPixel converts it.
inline u32 KVR_ColourRef(const KVR_Colour& c)
{
    return KVR_ComponentByte(c.r) | (KVR_ComponentByte(c.g) << 8) | (KVR_ComponentByte(c.b) << 16);
}

// The transparent colour of colour-keyed textures; each display device sets it when it
// is created. Black until then.
extern KVR_Colour g_colour_key;

// Nearest entry of the engine palette to (r, g, b), through the engine's
// FindNearestPaletteIndex (which loads the palette on first use): the smallest squared
// distance, ties keeping the lower index. Remembers its last query and answer until the
// engine reads a table again. Gives 0 (and remembers nothing) while there is no engine.
u32 KVR_FindNearestEnginePaletteIndex(f32 r, f32 g, f32 b);

// Nearest entry of the given 256-entry palette, scanning from 255 down so that ties keep
// the higher index. Has its own one-query cache (which does not look at the table).
u32 FindNearestPaletteEntry(const KVR_Colour* palette, f32 r, f32 g, f32 b);

// The index of the 256-entry palette with the smallest squared distance to (r, g, b), each
// held to [0, 1] first (NaN as 0), below the start distance 1e6, ties keeping the lower
// index (or the higher one when ties_to_higher); fallback when no entry is nearer than the
// start distance (which a palette of colours in [0, 1] never leaves).
u32 KVR_SearchPalette(const KVR_Colour* palette, f32 r, f32 g, f32 b, u32 fallback, bool ties_to_higher);
