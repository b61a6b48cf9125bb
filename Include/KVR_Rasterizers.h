// The software rasterizers: the process-wide state they read (the locked back buffer,
// the current texture level and its colour key, the colour tables built from the
// palette), the five triangle fillers, the two line drawers and the sprite blitters,
// and the variants that no selection rule chooses, reached by name.
// Everything is plain data and plain functions so that the device keeps the chosen
// filler and line drawer as function pointers and tests can aim them at buffers of
// their own.
#pragma once

#include "KVR_TLVertex.h"
#include "KVR_Types.h"

// ---- the back buffer ----
// First pixel of image row 0 of the locked back buffer; NULL while nothing is locked.
extern u8* g_frame_buffer;
extern i32 g_frame_pitch;
// Size of the image, and the guard rows that exist above and below it: the fillers
// write no pixel outside columns 0 .. width - 1 and rows -guard .. height + guard - 1.
extern i32 g_frame_width;
extern i32 g_frame_height;
extern i32 g_frame_guard;

// Colour of the untextured filler (low byte) and the mip level asked of the next
// SetTexture; device-independent drawing writes them.
extern u32 g_flat_colour;
extern u16 g_mip_level;

// ---- the current texture level ----
enum : i32 {
    KVR_TEXTURE_ROWS_MAX = 2048,  // tallest level the rasterizers address
    KVR_TEXTURE_ROW_SPARES = 3,   // copies of the last row after it
    KVR_TEXTURE_ROW_TABLE = KVR_TEXTURE_ROWS_MAX + KVR_TEXTURE_ROW_SPARES,
};
extern u8* g_texture_texels;  // NULL: no level to read
extern i32 g_texture_width;
extern i32 g_texture_height;
// Row r of the level; entries height .. height + 2 repeat the last row.
extern u8* g_texture_rows[KVR_TEXTURE_ROW_TABLE];
extern u8 g_key;
extern u32 g_key4;  // g_key in all four bytes

// Points the row table at a level of width x height texels (no padding); a height past
// the table is cut to it.
void KVR_SetTextureRows(u8* texels, i32 width, i32 height);

// ---- colour tables, [a][b] at a * 256 + b ----
extern u8 g_translucency_table[256 * 256];
extern u8 g_additive_table[256 * 256];
extern u8 g_modulate_table[256 * 256];
extern u8 g_shade_table[288 * 256];

// Additive, modulate and shade tables from the engine palette, then the translucency
// table at 0.65.
void BuildColourTables();
// alpha is held to [0, 1], NaN as 0: [a][b] = nearest(alpha P[b] + (1 - alpha) P[a]).
void BuildTranslucencyTable(f32 alpha);
// Row 32 + (row & 255) of the shade table := value & 255.
void SetShadeFlatRow(u32 row, u32 value);

// ---- triangle fillers ----
// Three consecutive vertices; the caller runs them under round-toward-+infinity. The
// textured fillers rescale u and v of the three records in place to 16.16 texels.
typedef void (*KVR_PolygonFiller)(KVR_TLVertex* vertices);
void DrawAdditiveTexturedPolygon(KVR_TLVertex* vertices);
void DrawTranslucentTexturedPolygon(KVR_TLVertex* vertices);
void DrawKeyedTexturedPolygon(KVR_TLVertex* vertices);
void DrawUnlitTexturedPolygon(KVR_TLVertex* vertices);
void DrawUntexturedPolygon(KVR_TLVertex* vertices);
// [0] translucent, [1] additive, [2] keyed, [3] unlit.
extern KVR_PolygonFiller g_polygon_fillers[4];

// ---- line drawers ----
// a, b: horizontal and vertical extents (>= 0); stepX +-1, stepY +-pitch. max(a, b)
// pixels from the start; the end point is not written.
typedef void (*KVR_LineDrawer)(u8* destination, i32 a, i32 b, i32 stepX, i32 stepY, i32 colour);
void DrawLine8(u8* destination, i32 a, i32 b, i32 stepX, i32 stepY, i32 colour);
// Each pixel d becomes g_additive_table[colour][d].
void DrawAdditiveLine(u8* destination, i32 a, i32 b, i32 stepX, i32 stepY, i32 colour);

// ---- sprite blitters ----
// Texels equal to g_key are never written.
void BlitSpriteKeyed(u8* destination, const u8* source, i32 width, i32 height, i32 pitch, i32 stride, i32 colour);
void BlitSpriteSilhouette(u8* destination, const u8* source, i32 width, i32 height, i32 pitch, i32 stride, i32 colour);

enum : i32 {
    KVR_BLIT_COLUMNS = 2048
};
struct KVR_ScaledBlit {
    u8* destination;
    const u8* texels;  // row 0, column 0 of the texture
    i32 width;         // destination columns, 1 .. KVR_BLIT_COLUMNS
    i32 height;
    i32 pitch;
    i32 stride;
    i32 source_x;
    i32 source_y;
    i32 lead_in_x;  // sampling starts this many steps in (when positive)
    i32 lead_in_y;
    i32 step_x;  // 16.16 source texels per destination pixel
    i32 step_y;
    // The source rectangle the samples are held to: columns source_x .. source_x +
    // source_width - 1, rows likewise. 0 leaves that axis unbounded.
    i32 source_width;
    i32 source_height;
};
extern i32 g_blit_columns[KVR_BLIT_COLUMNS];
// A width outside 1 .. KVR_BLIT_COLUMNS, or a height below 1, draws nothing.
void BlitSpriteKeyedScaled(const KVR_ScaledBlit* blit, i32 colour);
void BlitSpriteAdditiveScaled(const KVR_ScaledBlit* blit, i32 colour);

// ---- variants ----
// Further fillers and blitters that no selection rule chooses; they are reached by name
// through KVR_FindRasterizerVariant. The triangle fillers keep the set-up and span rules
// of the fillers above. Perspective members read z as the divisor (texel = u * 65536 / z)
// and divide once per 16 pixels; Gouraud members read the colour word as a float shade
// c (1.0 light, 0.0 dark) and write the shade offset (1 - c) * 7936 back into it.
// Every read stays inside the current level, whatever the coordinates or level size.

// Gouraud-shaded perspective members; "Keyed" ones leave texel 255 unwritten.
void DrawPerspectiveShadedPolygon(KVR_TLVertex* vertices);
void DrawPerspectiveShadedKeyedPolygon(KVR_TLVertex* vertices);
void DrawPerspectiveShadedWrappedPolygon(KVR_TLVertex* vertices);
void DrawPerspectiveShadedWrappedKeyedPolygon(KVR_TLVertex* vertices);
// Wrapped, with u choosing the row and v the column.
void DrawPerspectiveShadedTransposedPolygon(KVR_TLVertex* vertices);
// Addressed as if the level were exactly that many texels wide.
void DrawPerspectiveShadedPolygon256(KVR_TLVertex* vertices);
void DrawPerspectiveShadedPolygon128(KVR_TLVertex* vertices);
void DrawPerspectiveShadedPolygon64(KVR_TLVertex* vertices);
void DrawPerspectiveShadedPolygon32(KVR_TLVertex* vertices);
// One sample written to two pixels inside each 16-pixel block.
void DrawPerspectiveShadedDoubledPolygon256(KVR_TLVertex* vertices);
void DrawPerspectiveShadedDoubledPolygon128(KVR_TLVertex* vertices);
void DrawPerspectiveShadedDoubledPolygon64(KVR_TLVertex* vertices);
void DrawPerspectiveShadedDoubledPolygon32(KVR_TLVertex* vertices);
// One shade row, from the first vertex, for the whole triangle.
void DrawPerspectiveFlatShadedPolygon(KVR_TLVertex* vertices);
void DrawPerspectiveFlatShadedWrappedPolygon(KVR_TLVertex* vertices);
// Unshaded: the texel itself, or blended over the destination d as [texel][d].
void DrawPerspectiveTexturedPolygon(KVR_TLVertex* vertices);
void DrawPerspectiveWrappedPolygon(KVR_TLVertex* vertices);
void DrawPerspectiveWrappedKeyedPolygon(KVR_TLVertex* vertices);
void DrawPerspectiveAdditivePolygon(KVR_TLVertex* vertices);
void DrawPerspectiveTranslucentPolygon(KVR_TLVertex* vertices);
// Affine, untinted, no key test.
void DrawAffineTexturedPolygon(KVR_TLVertex* vertices);
void DrawAffineWrappedPolygon(KVR_TLVertex* vertices);
// Untextured, with f the low byte of g_flat_colour: g_additive_table[f][d] over every
// pixel d, or g_shade_table[row][f] with the row interpolated (colour words become
// (1 - c) * 7936 * 256).
void DrawUntexturedAdditivePolygon(KVR_TLVertex* vertices);
void DrawUntexturedShadedPolygon(KVR_TLVertex* vertices);

// Unscaled blitters without a colour: g_translucency_table[t][d] for every texel, or
// g_additive_table[t][d] for every texel that is not g_key.
typedef void (*KVR_SpriteBlitter)(u8* destination, const u8* source, i32 width, i32 height, i32 pitch, i32 stride);
void BlitSpriteTranslucent(u8* destination, const u8* source, i32 width, i32 height, i32 pitch, i32 stride);
void BlitSpriteAdditive(u8* destination, const u8* source, i32 width, i32 height, i32 pitch, i32 stride);
// The scaled walk of the blitters above, g_translucency_table[t][d] for every texel.
typedef void (*KVR_ScaledSpriteBlitter)(const KVR_ScaledBlit* blit);
void BlitSpriteTranslucentScaled(const KVR_ScaledBlit* blit);

enum : i32 {
    KVR_RECIPROCAL_TABLE = 640
};
// [0] = 1, [i] = 1 / i, each rounded to the nearest float.
extern f32 g_reciprocal_table[KVR_RECIPROCAL_TABLE];
void BuildReciprocalTable();

// Routines of the family that do nothing.
typedef void (*KVR_RasterRoutine)();
void EmptyPerspectiveRoutine();
void EmptyAffineRoutine();
void EmptyLineRoutine();

enum class KVR_RasterizerVariantKind {
    Filler,         // filler
    Blitter,        // blitter
    ScaledBlitter,  // scaled_blitter
    Routine,        // routine: the table builder and the empty routines
};
// One named member; only the pointer of its kind is set.
struct KVR_RasterizerVariant {
    const char* name;
    KVR_RasterizerVariantKind kind;
    KVR_PolygonFiller filler;
    KVR_SpriteBlitter blitter;
    KVR_ScaledSpriteBlitter scaled_blitter;
    KVR_RasterRoutine routine;
};
// The member of that name (exact, case-sensitive); NULL when there is none.
const KVR_RasterizerVariant* KVR_FindRasterizerVariant(const char* name);
// Every member, in a fixed order; count receives their number.
const KVR_RasterizerVariant* KVR_RasterizerVariants(i32* count);
