// Clipping of polygons and lines in homogeneous clip space against 0 <= x, y, z <= w,
// and of screen rectangles. The polygon and line clippers ping-pong between two
// caller-provided arrays: after each plane processed *in and *out are exchanged, so
// the result is at *in. A convex polygon of n vertices needs room for n + 6.
#pragma once

#include "KVR_TLVertex.h"

// mask: outcode bits of the planes to clip against (the OR of the vertices' outcodes).
// The number of vertices left at *in; 0 when nothing is left.
u32 ClipPolygonSpecular(KVR_TLVertexSpecular** in, KVR_TLVertexSpecular** out, u8 mask, u32 count);
u32 ClipPolygon(KVR_TLVertex** in, KVR_TLVertex** out, u8 mask, u32 count);
// 2 when part of the line is left (its end points at *in), else 0.
u32 ClipLine(KVR_LineVertex** in, KVR_LineVertex** out, u8 mask);
// Clips rect to clip in place; false, rect unchanged, when they do not overlap.
bool IntersectScreenRect(KVR_ScreenRect& rect, const KVR_ScreenRect& clip);
