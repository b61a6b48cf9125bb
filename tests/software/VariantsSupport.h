// Helpers of the rasterizer-variant tests: what each member is meant to do, a
// shade table whose entries tell row and texel apart, and vertices that carry a float
// shade in their colour word.
#pragma once

#include <bit>

#include "SoftwareSupport.h"

namespace software_test {

// Untextured goes with Addressing::None in the table below, since such a filler has no texel to
// look up.
enum class Mapping {
    Perspective,
    Affine,
    Untextured
};
enum class Shading {
    None,
    Flat,
    Gouraud
};
// Fixed goes with a non-zero fixed_width in the table; the other kinds leave fixed_width at 0.
enum class Addressing {
    None,
    Rows,
    Wrapped,
    Transposed,
    Fixed
};
// A pair [a][b] stands for element a * 256 + b of a flat table, the layout in which
// UseSyntheticTables and UseSyntheticShadeTable fill them.
enum class Output {
    Shade,         // shade row of the texel
    Texel,         // the texel itself
    Additive,      // g_additive_table[texel][d]
    Translucent,   // g_translucency_table[texel][d]
    FlatAdditive,  // g_additive_table[flat colour][d]
    FlatShade      // g_shade_table[row][flat colour]
};

// One row of expectations for a filler. The name is the key that FillerNamed looks up, so it has
// to match the registered name to the letter.
struct FillerModel {
    const char* name;
    Mapping mapping;
    Shading shading;
    Addressing addressing;
    i32 fixed_width;
    // With a 64 texel width, u = 0.5 lands on 32 when this is set and on 31.5 when it is not. It
    // cannot be derived from the other fields: DrawPerspectiveShadedPolygon32 has it clear, its
    // doubled counterpart has it set.
    bool full_size;  // u, v scaled by the size, not size - 1
    // Independent of full_size: the wrapped keyed filler with shading has that clear, the one
    // without shading has it set.
    bool keyed;      // texel 255 left unwritten
    Output output;
    // Set for the four Doubled fillers, whose addressing is Fixed.
    bool doubled;
};

// clang-format off
inline const FillerModel kFillerModels[] = {
    {"DrawPerspectiveShadedPolygon",             Mapping::Perspective, Shading::Gouraud, Addressing::Rows,       0,   true,  false, Output::Shade, false},
    {"DrawPerspectiveShadedKeyedPolygon",        Mapping::Perspective, Shading::Gouraud, Addressing::Rows,       0,   false, true,  Output::Shade, false},
    {"DrawPerspectiveShadedWrappedPolygon",      Mapping::Perspective, Shading::Gouraud, Addressing::Wrapped,    0,   true,  false, Output::Shade, false},
    {"DrawPerspectiveShadedWrappedKeyedPolygon", Mapping::Perspective, Shading::Gouraud, Addressing::Wrapped,    0,   false, true,  Output::Shade, false},
    {"DrawPerspectiveShadedTransposedPolygon",   Mapping::Perspective, Shading::Gouraud, Addressing::Transposed, 0,   true,  false, Output::Shade, false},
    {"DrawPerspectiveShadedPolygon256",          Mapping::Perspective, Shading::Gouraud, Addressing::Fixed,      256, true,  false, Output::Shade, false},
    {"DrawPerspectiveShadedPolygon128",          Mapping::Perspective, Shading::Gouraud, Addressing::Fixed,      128, true,  false, Output::Shade, false},
    {"DrawPerspectiveShadedPolygon64",           Mapping::Perspective, Shading::Gouraud, Addressing::Fixed,      64,  true,  false, Output::Shade, false},
    {"DrawPerspectiveShadedPolygon32",           Mapping::Perspective, Shading::Gouraud, Addressing::Fixed,      32,  false, false, Output::Shade, false},
    {"DrawPerspectiveShadedDoubledPolygon256",   Mapping::Perspective, Shading::Gouraud, Addressing::Fixed,      256, true,  false, Output::Shade, true},
    {"DrawPerspectiveShadedDoubledPolygon128",   Mapping::Perspective, Shading::Gouraud, Addressing::Fixed,      128, true,  false, Output::Shade, true},
    {"DrawPerspectiveShadedDoubledPolygon64",    Mapping::Perspective, Shading::Gouraud, Addressing::Fixed,      64,  true,  false, Output::Shade, true},
    {"DrawPerspectiveShadedDoubledPolygon32",    Mapping::Perspective, Shading::Gouraud, Addressing::Fixed,      32,  true,  false, Output::Shade, true},
    {"DrawPerspectiveFlatShadedPolygon",         Mapping::Perspective, Shading::Flat,    Addressing::Rows,       0,   false, false, Output::Shade, false},
    {"DrawPerspectiveFlatShadedWrappedPolygon",  Mapping::Perspective, Shading::Flat,    Addressing::Wrapped,    0,   true,  false, Output::Shade, false},
    {"DrawPerspectiveTexturedPolygon",           Mapping::Perspective, Shading::None,    Addressing::Rows,       0,   false, false, Output::Texel, false},
    {"DrawPerspectiveWrappedPolygon",            Mapping::Perspective, Shading::None,    Addressing::Wrapped,    0,   true,  false, Output::Texel, false},
    {"DrawPerspectiveWrappedKeyedPolygon",       Mapping::Perspective, Shading::None,    Addressing::Wrapped,    0,   true,  true,  Output::Texel, false},
    {"DrawPerspectiveAdditivePolygon",           Mapping::Perspective, Shading::None,    Addressing::Rows,       0,   false, false, Output::Additive, false},
    {"DrawPerspectiveTranslucentPolygon",        Mapping::Perspective, Shading::None,    Addressing::Rows,       0,   false, false, Output::Translucent, false},
    {"DrawAffineTexturedPolygon",                Mapping::Affine,      Shading::None,    Addressing::Rows,       0,   false, false, Output::Texel, false},
    {"DrawAffineWrappedPolygon",                 Mapping::Affine,      Shading::None,    Addressing::Wrapped,    0,   true,  false, Output::Texel, false},
    {"DrawUntexturedAdditivePolygon",            Mapping::Untextured,  Shading::None,    Addressing::None,       0,   false, false, Output::FlatAdditive, false},
    {"DrawUntexturedShadedPolygon",              Mapping::Untextured,  Shading::Gouraud, Addressing::None,       0,   false, false, Output::FlatShade, false},
};
// clang-format on

inline KVR_PolygonFiller FillerNamed(const char* name)
{
    // Gives nullptr both for an unknown name and for a variant of another kind. The test of v
    // comes first so that a failed lookup is not dereferenced.
    const KVR_RasterizerVariant* v = KVR_FindRasterizerVariant(name);
    return v && v->kind == KVR_RasterizerVariantKind::Filler ? v->filler : nullptr;
}

// Row r, texel t of the shade table: distinct for small t across rows 0 .. 31.
inline u8 ShadeEntry(i32 r, i32 t) { return static_cast<u8>(r * 37 + t); }
// Overwrites the global shade table and does not put the old contents back, so a test that needs
// the engine's own shades has to rebuild them.
inline void UseSyntheticShadeTable()
{
    // The entries wrap at 256: row 7, texel 0 gives 259 - 256 = 3. Rows 256 to 287 therefore
    // repeat rows 0 to 31, and a test cannot tell those apart by value.
    for (i32 r = 0; r < 288; ++r)
        for (i32 t = 0; t < 256; ++t) g_shade_table[r * 256 + t] = ShadeEntry(r, t);
}

// A vertex with depth z and a float shade c in its colour word.
inline KVR_TLVertex PV(f32 x, f32 y, f32 z, f32 u, f32 v, f32 c = 1.0f)
{
    // The bits of the float are kept, not its value converted: 1.0f is stored as 0x3F800000, where
    // a cast to u32 would store 1.
    return KVR_TLVertex{x, y, z, 1.0f, std::bit_cast<u32>(c), u, v};
}

// Calls the filler directly, without the device. The filler must not be null, so the result of
// FillerNamed has to be checked first, and a Frame has to be alive for it to draw into.
inline void Fill(KVR_PolygonFiller filler, KVR_TLVertex* v)
{
    // The device fills under upward rounding, and a filler called on its own has to get the same
    // mode or its edges may start a column earlier. The scope puts the caller's mode back on
    // return.
    RoundingScope up(FE_UPWARD);
    filler(v);
}

}  // namespace software_test
