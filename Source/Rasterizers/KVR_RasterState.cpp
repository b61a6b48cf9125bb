// The rasterizers' shared state and the colour tables built from the engine palette.
#include <algorithm>

#include "KVR_Colour.h"
#include "KVR_GraphicsEngine.h"
#include "KVR_Rasterizers.h"

u8* g_frame_buffer = nullptr;
i32 g_frame_pitch = 0;
i32 g_frame_width = 0;
i32 g_frame_height = 0;
// Rows the triangle walk may write above row 0 and below the last row, so the memory around
// g_frame_buffer has to include them.
i32 g_frame_guard = 0;

u8* g_texture_texels = nullptr;
i32 g_texture_width = 0;
i32 g_texture_height = 0;
// One pointer per texel row, so a sample needs no multiplication by the width.
u8* g_texture_rows[KVR_TEXTURE_ROW_TABLE] = {};
u8 g_key = 0;
u32 g_key4 = 0;

u8 g_translucency_table[256 * 256];
u8 g_additive_table[256 * 256];
u8 g_modulate_table[256 * 256];
// Rows 0 to 31 are brightness steps; rows 32 to 287 each hold a single flat colour.
u8 g_shade_table[288 * 256];

KVR_PolygonFiller g_polygon_fillers[4] = {DrawTranslucentTexturedPolygon, DrawAdditiveTexturedPolygon,
                                          DrawKeyedTexturedPolygon, DrawUnlitTexturedPolygon};

// Fills only the row table; the fillers read the texel pointer and size from their own globals,
// which must agree with it. With 64 rows, the entries from 64 on repeat row 63, so a V slightly
// past the end still reads real texels.
void KVR_SetTextureRows(u8* texels, i32 width, i32 height)
{
    const i32 rows = std::clamp(height, 0, static_cast<i32>(KVR_TEXTURE_ROWS_MAX));
    const i32 pitch = std::max(width, 0);
    if (!texels || rows == 0) {
        // Overwriting the whole table leaves no pointer into the previous texture.
        std::fill(g_texture_rows, g_texture_rows + KVR_TEXTURE_ROW_TABLE, texels);
        return;
    }
    for (i32 r = 0; r < rows; ++r) g_texture_rows[r] = texels + static_cast<ptrdiff_t>(r) * pitch;
    for (i32 r = rows; r < rows + KVR_TEXTURE_ROW_SPARES; ++r) g_texture_rows[r] = g_texture_rows[rows - 1];
}

namespace {

u8 Nearest(f32 r, f32 g, f32 b) { return static_cast<u8>(KVR_FindNearestEnginePaletteIndex(r, g, b)); }

const KVR_Colour* EnginePalette()
{
    // Stands in when there is no engine or palette, so the builders can index 0 to 255 without a
    // check.
    static const KVR_Colour black[256];
    KVR_Colour* p = g_graphics_engine ? g_graphics_engine->GetPalette() : nullptr;
    return p ? p : black;
}

}  // namespace

// Makes 204800 palette searches: 65536 for each of three tables and 8192 for the shades. It also
// undoes earlier SetShadeFlatRow calls and any other translucency.
void BuildColourTables()
{
    const KVR_Colour* P = EnginePalette();
    // Every entry, rows and columns 255 included, so that index 255 keeps its colour.
    for (i32 a = 0; a < 256; ++a) {
        for (i32 b = 0; b < 256; ++b) {
            g_additive_table[a * 256 + b] =
                Nearest(KVR_UnitComponent(P[b].r + P[a].r), KVR_UnitComponent(P[b].g + P[a].g),
                        KVR_UnitComponent(P[b].b + P[a].b));
        }
    }
    for (i32 a = 0; a < 256; ++a) {
        for (i32 b = 0; b < 256; ++b) {
            g_modulate_table[a * 256 + b] =
                Nearest(KVR_UnitComponent(P[b].r * P[a].r), KVR_UnitComponent(P[b].g * P[a].g),
                        KVR_UnitComponent(P[b].b * P[a].b));
        }
    }
    for (i32 c = 0; c < 256; ++c) {
        // One step is 1/32 of the colour, so row 16 is half brightness and row 31 stops at 31/32.
        const f32 kr = P[c].r * 0.03125f, kg = P[c].g * 0.03125f, kb = P[c].b * 0.03125f;
        for (i32 s = 0; s < 32; ++s) {
            const f32 f = static_cast<f32>(s);
            g_shade_table[s * 256 + c] = Nearest(f * kr, f * kg, f * kb);
        }
    }
    // Row 32 + v gives v whatever the column.
    for (i32 v = 0; v < 256; ++v) std::fill_n(g_shade_table + (32 + v) * 256, 256, static_cast<u8>(v));
    BuildTranslucencyTable(0.65f);
}

// alpha weighs the column colour b and 1 - alpha the row colour a, so swapping the indices gives a
// different blend unless alpha is one half.
void BuildTranslucencyTable(f32 alpha)
{
    alpha = KVR_UnitComponent(alpha);
    const KVR_Colour* P = EnginePalette();
    const f32 t = 1.0f - alpha;
    for (i32 a = 0; a < 256; ++a) {
        const f32 br = t * P[a].r, bg = t * P[a].g, bb = t * P[a].b;
        for (i32 b = 0; b < 256; ++b) {
            g_translucency_table[a * 256 + b] = Nearest(alpha * P[b].r + br, alpha * P[b].g + bg, alpha * P[b].b + bb);
        }
    }
}

void SetShadeFlatRow(u32 row, u32 value)
{
    // Masking keeps the write inside rows 32 to 287: row 5 with value 200 fills row 37 with 200.
    std::fill_n(g_shade_table + (32 + (row & 255)) * 256, 256, static_cast<u8>(value & 255));
}
