// The five triangle fillers. One set-up and one span walk serve them all; they differ
// only in what a pixel becomes. Every float-to-integer conversion takes the caller's
// rounding mode (round toward +infinity around every batch), so each is a ceiling.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "KVR_Rasterizers.h"
#include "KVR_Report.h"

namespace {

enum class Fill {
    Additive,
    Translucent,
    Keyed,
    Unlit,
    Untextured
};

// The conversion in the current rounding mode; 32-bit wrap as the hardware's low word.
inline i32 ToInt(double d) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(std::lrint(d)))); }

// Coordinates further out than this never reach the fillers from the clippers.
constexpr double kCoordinateLimit = 1.0e6;

struct Edge {
    i32 start;
    i32 end;
    f32 x, dxdy;
    f32 u, dudy;
    f32 v, dvdy;
};

template <bool Textured>
void SetUpEdge(Edge& e, const KVR_TLVertex* vx, const i32* ceil_y)
{
    const KVR_TLVertex& s = vx[e.start];
    const KVR_TLVertex& t = vx[e.end];
    const double r = 1.0 / (static_cast<double>(t.y) - static_cast<double>(s.y));
    const double p = static_cast<double>(ceil_y[e.start]) - static_cast<double>(s.y);
    e.dxdy = static_cast<f32>((static_cast<double>(t.x) - s.x) * r);
    e.x = static_cast<f32>(s.x + p * e.dxdy);
    if constexpr (Textured) {
        e.dudy = static_cast<f32>((static_cast<double>(t.u) - s.u) * r);
        e.dvdy = static_cast<f32>((static_cast<double>(t.v) - s.v) * r);
        e.u = static_cast<f32>(s.u + p * e.dudy);
        e.v = static_cast<f32>(s.v + p * e.dvdy);
    }
}

template <Fill F>
inline void Shade(u8* d, u8 t, const u8* tint)
{
    if constexpr (F == Fill::Additive) {
        if (t != g_key) *d = g_additive_table[*d * 256 + tint[t]];
    } else if constexpr (F == Fill::Translucent) {
        if (t != g_key) *d = g_translucency_table[t * 256 + *d];
    } else if constexpr (F == Fill::Keyed) {
        if (t != g_key) *d = tint[t];
    } else {
        *d = tint[t];
    }
}

template <Fill F>
void Span(u8* row, i32 x0, i32 x1, i32 U, i32 V, i32 du, i32 dv, const u8* tint)
{
    const i32 n = x1 - x0;
    const i64 last_u = static_cast<i64>(U) + static_cast<i64>(n - 1) * du;
    const i64 last_v = static_cast<i64>(V) + static_cast<i64>(n - 1) * dv;
    const i64 u_end = static_cast<i64>(g_texture_width) << 16;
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
        i32 c = static_cast<i32>(u) >> 16, r = static_cast<i32>(v) >> 16;
        c = c < 0 ? 0 : (c > max_col ? max_col : c);
        r = r < 0 ? 0 : (r > max_row ? max_row : r);
        const u8 t = g_texture_rows[r][c];
        u += static_cast<u32>(du);
        v += static_cast<u32>(dv);
        Shade<F>(d, t, tint);
    }
}

template <Fill F>
void FillTriangle(KVR_TLVertex* vx)
{
    constexpr bool textured = F != Fill::Untextured;
    constexpr bool tinting = F == Fill::Additive || F == Fill::Keyed || F == Fill::Unlit;
    static i32 s_tint_index = -1;
    static const u8* s_tint_row = g_modulate_table;

    if constexpr (textured) {
        if (!g_texture_texels || g_texture_width <= 0 || g_texture_height <= 0 ||
            g_texture_height > KVR_TEXTURE_ROWS_MAX) {
            if constexpr (F == Fill::Unlit) KVR_ASSERT(g_texture_texels != nullptr);
            return;
        }
    }
    if (!vx) return;
    if constexpr (tinting) {
        const i32 c = static_cast<i32>(vx[0].colour & 0xFF);
        if (c != s_tint_index) {
            s_tint_index = c;
            s_tint_row = g_modulate_table + c * 256;
        }
    }
    if constexpr (textured) {
        const double su = static_cast<double>(static_cast<i64>(g_texture_width - 1) * 65536);
        const double sv = static_cast<double>(static_cast<i64>(g_texture_height - 1) * 65536);
        for (i32 i = 0; i < 3; ++i) {
            vx[i].u = static_cast<f32>(vx[i].u * su);
            vx[i].v = static_cast<f32>(vx[i].v * sv);
        }
    }
    for (i32 i = 0; i < 3; ++i) {
        if (!(std::fabs(vx[i].x) <= kCoordinateLimit && std::fabs(vx[i].y) <= kCoordinateLimit)) return;
    }
    if (!g_frame_buffer) return;

    i32 ceil_y[3];
    for (i32 i = 0; i < 3; ++i) ceil_y[i] = ToInt(vx[i].y);
    i32 top = 0;
    for (i32 i = 1; i < 3; ++i)
        if (ceil_y[i] <= ceil_y[top]) top = i;

    const i32 first_row = -g_frame_guard;
    const i32 end_row = g_frame_height + g_frame_guard;
    const i32 width = g_frame_width;
    Edge a{top, top, 0, 0, 0, 0, 0, 0};
    Edge b = a;
    for (i32 y = ceil_y[top];; ++y) {
        if (y >= end_row) return;
        bool fresh = false;
        while (y >= ceil_y[a.end]) {
            a.start = a.end;
            a.end = a.end == 2 ? 0 : a.end + 1;
            if (a.end == top) return;
            fresh = true;
        }
        if (fresh) SetUpEdge<textured>(a, vx, ceil_y);
        fresh = false;
        while (y >= ceil_y[b.end]) {
            b.start = b.end;
            b.end = b.end == 0 ? 2 : b.end - 1;
            fresh = true;
        }
        if (fresh) SetUpEdge<textured>(b, vx, ceil_y);

        const i32 xa = ToInt(a.x), xb = ToInt(b.x);
        if (xa != xb && y >= first_row) {
            const Edge& l = xa < xb ? a : b;
            i32 x0 = xa < xb ? xa : xb;
            i32 x1 = xa < xb ? xb : xa;
            u8* row = g_frame_buffer + static_cast<ptrdiff_t>(y) * g_frame_pitch;
            if constexpr (textured) {
                const double r = 1.0 / (static_cast<double>(b.x) - static_cast<double>(a.x));
                const double dudx = (static_cast<double>(b.u) - a.u) * r;
                const double dvdx = (static_cast<double>(b.v) - a.v) * r;
                const double q = static_cast<double>(x0) - static_cast<double>(l.x);
                i32 U = static_cast<i32>(static_cast<u32>(ToInt(l.u)) + static_cast<u32>(ToInt(q * dudx)));
                i32 V = static_cast<i32>(static_cast<u32>(ToInt(l.v)) + static_cast<u32>(ToInt(q * dvdx)));
                const i32 du = ToInt(dudx), dv = ToInt(dvdx);
                if (x0 < 0) {
                    U = static_cast<i32>(static_cast<u32>(U) + static_cast<u32>(du) * static_cast<u32>(-x0));
                    V = static_cast<i32>(static_cast<u32>(V) + static_cast<u32>(dv) * static_cast<u32>(-x0));
                    x0 = 0;
                }
                if (x1 > width) x1 = width;
                if (x0 < x1) Span<F>(row, x0, x1, U, V, du, dv, s_tint_row);
            } else {
                (void)l;
                if (x0 < 0) x0 = 0;
                if (x1 > width) x1 = width;
                if (x0 < x1)
                    std::memset(row + x0, static_cast<int>(g_flat_colour & 0xFF), static_cast<size_t>(x1 - x0));
            }
        }
        b.x = static_cast<f32>(static_cast<double>(b.x) + b.dxdy);
        a.x = static_cast<f32>(static_cast<double>(a.x) + a.dxdy);
        if constexpr (textured) {
            b.u = static_cast<f32>(static_cast<double>(b.u) + b.dudy);
            b.v = static_cast<f32>(static_cast<double>(b.v) + b.dvdy);
            a.u = static_cast<f32>(static_cast<double>(a.u) + a.dudy);
            a.v = static_cast<f32>(static_cast<double>(a.v) + a.dvdy);
        }
    }
}

}  // namespace

void DrawAdditiveTexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Additive>(vertices); }
void DrawTranslucentTexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Translucent>(vertices); }
void DrawKeyedTexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Keyed>(vertices); }
void DrawUnlitTexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Unlit>(vertices); }
void DrawUntexturedPolygon(KVR_TLVertex* vertices) { FillTriangle<Fill::Untextured>(vertices); }
