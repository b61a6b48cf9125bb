// The triangle walk the software fillers share: the top vertex, two edge walkers with
// their prestep to the first row's ceil(y), and one span per row from ceil(x) of one
// walker up to ceil(x) of the other. Every float-to-integer conversion takes the
// caller's rounding mode. Private to the rasterizers.
#pragma once

#include <cmath>
#include <cstddef>

#include "KVR_Rasterizers.h"

namespace rasterizers {

// The conversion in the current rounding mode; 32-bit wrap as the hardware's low word.
inline i32 ToInt(double d) { return static_cast<i32>(static_cast<u32>(static_cast<u64>(std::lrint(d)))); }

// Coordinates further out than this never reach the fillers from the clippers.
constexpr double kCoordinateLimit = 1.0e6;

// Up to this many values per vertex are stepped down the edges with x.
constexpr i32 kMaxAttributes = 4;
using Attributes = f32[3][kMaxAttributes];

struct Edge {
    i32 start, end;
    f32 x, dxdy;
    f32 a[kMaxAttributes], d[kMaxAttributes];
};

template <i32 K>
void SetUpEdge(Edge& e, const KVR_TLVertex* vx, const Attributes& attr, const i32* ceil_y)
{
    const KVR_TLVertex& s = vx[e.start];
    const KVR_TLVertex& t = vx[e.end];
    const double r = 1.0 / (static_cast<double>(t.y) - static_cast<double>(s.y));
    const double p = static_cast<double>(ceil_y[e.start]) - static_cast<double>(s.y);
    e.dxdy = static_cast<f32>((static_cast<double>(t.x) - s.x) * r);
    e.x = static_cast<f32>(s.x + p * e.dxdy);
    for (i32 k = 0; k < K; ++k) {
        e.d[k] = static_cast<f32>((static_cast<double>(attr[e.end][k]) - attr[e.start][k]) * r);
        e.a[k] = static_cast<f32>(attr[e.start][k] + p * e.d[k]);
    }
}

// One row of pixels between the walkers. left and right are the walkers ordered by
// ceil(x), x0 < x1 their columns (not yet cut to the image). forward and backward are
// the same walkers by the way they go round the vertices, which a span that takes its
// gradients in that order needs: under a directed rounding mode b - a and a - b do not
// round alike.
struct WalkRow {
    u8* row;
    const Edge& left;
    const Edge& right;
    const Edge& forward;
    const Edge& backward;
    i32 x0, x1;

    // 1 / (right x - left x).
    double Reciprocal() const { return 1.0 / (static_cast<double>(right.x) - static_cast<double>(left.x)); }
    // Attribute k's change per column from left to right, r the reciprocal.
    double Gradient(i32 k, double r) const { return (static_cast<double>(right.a[k]) - left.a[k]) * r; }
    // From the left walker's x to the first column.
    double Prestep() const { return static_cast<double>(x0) - static_cast<double>(left.x); }
};

// Walks the triangle scanline by scanline, stepping K attributes of attr down the edges,
// and calls span(WalkRow) for every row inside the frame's guard rows that has pixels.
// The top vertex is the one with the smallest ceil(y), or with TopByValue the smallest y;
// the highest index wins among equals. A vertex past kCoordinateLimit, or no frame
// buffer, draws nothing.
template <i32 K, bool TopByValue, typename SpanFn>
void WalkTriangle(const KVR_TLVertex* vx, const Attributes& attr, SpanFn&& span)
{
    static_assert(K >= 0 && K <= kMaxAttributes);
    for (i32 i = 0; i < 3; ++i) {
        if (!(std::fabs(vx[i].x) <= kCoordinateLimit && std::fabs(vx[i].y) <= kCoordinateLimit)) return;
    }
    if (!g_frame_buffer) return;

    i32 ceil_y[3];
    for (i32 i = 0; i < 3; ++i) ceil_y[i] = ToInt(vx[i].y);
    i32 top = 0;
    for (i32 i = 1; i < 3; ++i) {
        if constexpr (TopByValue) {
            if (vx[i].y <= vx[top].y) top = i;
        } else {
            if (ceil_y[i] <= ceil_y[top]) top = i;
        }
    }

    const i32 first_row = -g_frame_guard;
    const i32 end_row = g_frame_height + g_frame_guard;
    Edge a{};
    a.start = a.end = top;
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
        if (fresh) SetUpEdge<K>(a, vx, attr, ceil_y);
        fresh = false;
        while (y >= ceil_y[b.end]) {
            b.start = b.end;
            b.end = b.end == 0 ? 2 : b.end - 1;
            fresh = true;
        }
        if (fresh) SetUpEdge<K>(b, vx, attr, ceil_y);

        const i32 xa = ToInt(a.x), xb = ToInt(b.x);
        if (xa != xb && y >= first_row) {
            u8* row = g_frame_buffer + static_cast<ptrdiff_t>(y) * g_frame_pitch;
            // One call, so that the span inlines into the walk.
            const bool a_left = xa < xb;
            span(WalkRow{row, a_left ? a : b, a_left ? b : a, a, b, a_left ? xa : xb, a_left ? xb : xa});
        }
        b.x = static_cast<f32>(static_cast<double>(b.x) + b.dxdy);
        a.x = static_cast<f32>(static_cast<double>(a.x) + a.dxdy);
        for (i32 k = 0; k < K; ++k) {
            b.a[k] = static_cast<f32>(static_cast<double>(b.a[k]) + b.d[k]);
            a.a[k] = static_cast<f32>(static_cast<double>(a.a[k]) + a.d[k]);
        }
    }
}

}  // namespace rasterizers
