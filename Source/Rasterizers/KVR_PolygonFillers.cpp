// The five triangle fillers. One set-up and one span walk serve them all; they differ
// only in what a pixel becomes. Every float-to-integer conversion takes the caller's
// rounding mode (round toward +infinity around every batch), so each is a ceiling.
#include <cstring>

#include "KVR_EdgeWalk.h"
#include "KVR_Rasterizers.h"
#include "KVR_Report.h"

namespace {

using rasterizers::Attributes;
using rasterizers::Edge;
using rasterizers::ToInt;
using rasterizers::WalkRow;
using rasterizers::WalkTriangle;

// The choice is a template argument, so each filler is compiled with its own pixel rule and the
// inner loops carry no branch on the kind of fill.
enum class Fill {
    Additive,
    Translucent,
    Keyed,
    Unlit,
    Untextured
};

// The key is tested on the raw texel, before tinting, so a tinted result that happens to equal
// g_key is still written. Translucent ignores the tint row; Unlit writes every texel, key
// included.
template <Fill F>
inline void Shade(u8* d, u8 t, const u8* tint)
{
    if constexpr (F == Fill::Additive) {
        if (t != g_key) *d = g_additive_table[*d * 256 + tint[t]];
    } else if constexpr (F == Fill::Translucent) {
        // The texel picks the row and the frame pixel the column. BuildTranslucencyTable gives the
        // column's colour the weight alpha, so at 0.65 the pixel keeps 65% of the background and
        // takes 35% of the texel.
        if (t != g_key) *d = g_translucency_table[t * 256 + *d];
    } else if constexpr (F == Fill::Keyed) {
        if (t != g_key) *d = tint[t];
    } else {
        *d = tint[t];
    }
}

// U, V, du and dv are 16.16 fixed point: the high half is the texel column or row. The caller
// passes x0 < x1, already cut to the image.
template <Fill F>
void Span(u8* row, i32 x0, i32 x1, i32 U, i32 V, i32 du, i32 dv, const u8* tint)
{
    const i32 n = x1 - x0;
    // The last sample is worked out in 64 bits because (n - 1) * du can pass the 32-bit range.
    // With U = 0, du = 0x8000 and n = 4 it is 98304, column 1, and the samples read columns 0, 0,
    // 1, 1.
    const i64 last_u = static_cast<i64>(U) + static_cast<i64>(n - 1) * du;
    const i64 last_v = static_cast<i64>(V) + static_cast<i64>(n - 1) * dv;
    const i64 u_end = static_cast<i64>(g_texture_width) << 16;
    // V may run into the spare rows, which the row table points back at the last real row.
    const i64 v_end = static_cast<i64>(g_texture_height + KVR_TEXTURE_ROW_SPARES) << 16;
    u8* d = row + x0;
    if (U >= 0 && V >= 0 && last_u >= 0 && last_v >= 0 && U < u_end && last_u < u_end && V < v_end && last_v < v_end) {
        // Both ends inside the level, so is every sample between them.
        u32 u = static_cast<u32>(U), v = static_cast<u32>(V);
        for (i32 i = 0; i < n; ++i, ++d) {
            const u8 t = g_texture_rows[v >> 16][u >> 16];
            u += static_cast<u32>(du);
            v += static_cast<u32>(dv);
            Shade<F>(d, t, tint);
        }
        return;
    }
    // Coordinates beyond the level: every sample is held to its edge.
    const i32 max_col = g_texture_width - 1;
    const i32 max_row = g_texture_height + KVR_TEXTURE_ROW_SPARES - 1;
    u32 u = static_cast<u32>(U), v = static_cast<u32>(V);
    for (i32 i = 0; i < n; ++i, ++d) {
        // The shift is done on the signed value, so a coordinate just below zero gives -1 and is
        // held to column 0; an unsigned shift would give 65535 and land on the right edge.
        i32 c = static_cast<i32>(u) >> 16, r = static_cast<i32>(v) >> 16;
        c = c < 0 ? 0 : (c > max_col ? max_col : c);
        r = r < 0 ? 0 : (r > max_row ? max_row : r);
        const u8 t = g_texture_rows[r][c];
        u += static_cast<u32>(du);
        v += static_cast<u32>(dv);
        Shade<F>(d, t, tint);
    }
}

// Scales the vertices' u and v to texels in place, so the same vertices must not be passed in
// again without fresh coordinates.
template <Fill F>
void FillTriangle(KVR_TLVertex* vx)
{
    constexpr bool textured = F != Fill::Untextured;
    constexpr bool tinting = F == Fill::Additive || F == Fill::Keyed || F == Fill::Unlit;
    // Each instantiation keeps its own cached row. Only the address is remembered, so rebuilding
    // the contents of g_modulate_table does not make it stale.
    static i32 s_tint_index = -1;
    static const u8* s_tint_row = g_modulate_table;

    if constexpr (textured) {
        // The height limit matches the row table: KVR_SetTextureRows fills no more than
        // KVR_TEXTURE_ROWS_MAX rows plus the spares.
        if (!g_texture_texels || g_texture_width <= 0 || g_texture_height <= 0 ||
            g_texture_height > KVR_TEXTURE_ROWS_MAX) {
            if constexpr (F == Fill::Unlit) KVR_ASSERT(g_texture_texels != nullptr);
            return;
        }
    }
    if (!vx) return;
    if constexpr (tinting) {
        // Tinting is flat: the low byte of the first vertex's colour serves the whole triangle as
        // a row number in g_modulate_table.
        const i32 c = static_cast<i32>(vx[0].colour & 0xFF);
        if (c != s_tint_index) {
            s_tint_index = c;
            s_tint_row = g_modulate_table + c * 256;
        }
    }
    Attributes attr{};
    if constexpr (textured) {
        // A coordinate of 1 maps to the start of the last texel, not past it. For a width of 256,
        // u = 0.5 becomes 127.5 * 65536, which is column 127.
        const double su = static_cast<double>(static_cast<i64>(g_texture_width - 1) * 65536);
        const double sv = static_cast<double>(static_cast<i64>(g_texture_height - 1) * 65536);
        for (i32 i = 0; i < 3; ++i) {
            vx[i].u = static_cast<f32>(vx[i].u * su);
            vx[i].v = static_cast<f32>(vx[i].v * sv);
            attr[i][0] = vx[i].u;
            attr[i][1] = vx[i].v;
        }
    }
    const i32 width = g_frame_width;
    WalkTriangle<textured ? 2 : 0, false>(vx, attr, [&](const WalkRow& w) {
        i32 x0 = w.x0, x1 = w.x1;
        if constexpr (textured) {
            // Gradients from the walkers in walk order, whichever is on the left.
            const Edge& a = w.forward;
            const Edge& b = w.backward;
            const Edge& l = w.left;
            // The walk calls this only when the two columns differ, so b.x - a.x is not zero. Its
            // sign cancels in the gradients when a is on the right.
            const double r = 1.0 / (static_cast<double>(b.x) - static_cast<double>(a.x));
            const double dudx = (static_cast<double>(b.a[0]) - a.a[0]) * r;
            const double dvdx = (static_cast<double>(b.a[1]) - a.a[1]) * r;
            const double q = w.Prestep();
            // Start value and prestep are converted separately, each with its own rounding, then
            // added as unsigned so that overflow wraps. With the left walker at 10.25 and x0 = 11,
            // q is 0.75 of a column.
            i32 U = static_cast<i32>(static_cast<u32>(ToInt(l.a[0])) + static_cast<u32>(ToInt(q * dudx)));
            i32 V = static_cast<i32>(static_cast<u32>(ToInt(l.a[1])) + static_cast<u32>(ToInt(q * dvdx)));
            const i32 du = ToInt(dudx), dv = ToInt(dvdx);
            // Columns left of the image are skipped but still counted in U and V, otherwise the
            // texture would slide: x0 = -5 advances them by five steps. Cutting the right end
            // needs no such correction.
            if (x0 < 0) {
                U = static_cast<i32>(static_cast<u32>(U) + static_cast<u32>(du) * static_cast<u32>(-x0));
                V = static_cast<i32>(static_cast<u32>(V) + static_cast<u32>(dv) * static_cast<u32>(-x0));
                x0 = 0;
            }
            if (x1 > width) x1 = width;
            if (x0 < x1) Span<F>(w.row, x0, x1, U, V, du, dv, s_tint_row);
        } else {
            if (x0 < 0) x0 = 0;
            if (x1 > width) x1 = width;
            // The colour comes from g_flat_colour, not from the vertices. Only columns are cut
            // here; rows may lie in the guard rows above and below the image.
            if (x0 < x1) std::memset(w.row + x0, static_cast<int>(g_flat_colour & 0xFF), static_cast<size_t>(x1 - x0));
        }
    });
}

}  // namespace

void DrawAdditiveTexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Additive>(vertices); }
void DrawTranslucentTexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Translucent>(vertices); }
void DrawKeyedTexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Keyed>(vertices); }
void DrawUnlitTexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Unlit>(vertices); }
void DrawUntexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Untextured>(vertices); }
