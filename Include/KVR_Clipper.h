// Clipping of polygons and lines in homogeneous clip space against 0 <= x, y, z <= w,
// and of screen rectangles. The polygon and line clippers ping-pong between two
// caller-provided arrays: after each plane processed *in and *out are exchanged, so
// the result is at *in. Each array needs KVR_ClipRoom (count) vertices.
#pragma once

#include "KVR_TLVertex.h"

// Room for a polygon of count vertices and everything clipping it can make. A plane keeps
// the vertices inside it and adds one for each edge that crosses it, so n vertices become
// at most n + n / 2. A convex polygon, which a plane crosses at most twice, gains at most
// one per plane, but four corners need not lie in one plane, and rounding can leave a
// clipped triangle not quite convex.
constexpr u32 KVR_ClipRoom(u32 count)
{
    u32 n = count;
    for (int plane = 0; plane < 6; ++plane) n += n / 2;
    return n;
}

// mask: outcode bits of the planes to clip against (the OR of the vertices' outcodes).
// The number of vertices left at *in; 0 when nothing is left.
u32 ClipPolygonSpecular(KVR_TLVertexSpecular** in, KVR_TLVertexSpecular** out, u8 mask, u32 count);
u32 ClipPolygon(KVR_TLVertex** in, KVR_TLVertex** out, u8 mask, u32 count);
// 2 when part of the line is left (its end points at *in), else 0.
u32 ClipLine(KVR_LineVertex** in, KVR_LineVertex** out, u8 mask);
// Clips rect to clip in place; false, rect unchanged, when they do not overlap.
bool IntersectScreenRect(KVR_ScreenRect& rect, const KVR_ScreenRect& clip);

// Hands a clipped polygon of count vertices to take (vertices, n) as fans of at most Limit
// vertices (what a device polygon or a depth-sorter item holds), each from the polygon's
// first vertex, that together make the triangles of the polygon's own fan: the polygon
// itself when it fits.
template <u32 Limit, typename V, typename Take>
void KVR_TakeFans(V* vertices, u32 count, Take&& take)
{
    static_assert(Limit >= 3, "a fan needs three vertices");
    if (count <= Limit) {
        take(vertices, count);
        return;
    }
    V fan[Limit];
    fan[0] = vertices[0];
    for (u32 first = 1; first + 1 < count; first += Limit - 2) {
        const u32 n = count - first < Limit - 1 ? count - first : Limit - 1;
        for (u32 i = 0; i < n; ++i) fan[1 + i] = vertices[first + i];
        take(fan, n + 1);
    }
}
