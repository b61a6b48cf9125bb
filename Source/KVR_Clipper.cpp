// Homogeneous clipping against 0 <= x, y, z <= w, one plane at a time, and the
// intersection of screen rectangles.
#include "KVR_Clipper.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace {

// Planes in the order they are processed: outcode bit, coordinate (0 x, 1 y, 2 z), high side.
struct ClipPlane {
    u8 bit;
    u8 axis;
    bool high;
};

constexpr ClipPlane kPlanes[6] = {
    {KVR_OUTCODE_X_LOW, 0, false}, {KVR_OUTCODE_X_HIGH, 0, true}, {KVR_OUTCODE_Y_LOW, 1, false},
    {KVR_OUTCODE_Y_HIGH, 1, true}, {KVR_OUTCODE_Z_LOW, 2, false}, {KVR_OUTCODE_Z_HIGH, 2, true},
};

constexpr f32 kByteToUnit = 0.003921569f;

inline f32* Coords(KVR_TLVertex& v) { return &v.x; }
inline f32* Coords(KVR_TLVertexSpecular& v) { return &v.x; }
inline f32* Coords(KVR_LineVertex& v) { return &v.x; }
inline const f32* Coords(const KVR_TLVertex& v) { return &v.x; }
inline const f32* Coords(const KVR_TLVertexSpecular& v) { return &v.x; }
inline const f32* Coords(const KVR_LineVertex& v) { return &v.x; }

// Signed distance from the plane; inside when >= 0 (NaN is outside).
template <typename V>
inline f32 Distance(const V& v, const ClipPlane& p)
{
    const f32* c = Coords(v);
    return p.high ? c[3] - c[p.axis] : c[p.axis];
}

template <typename V>
inline bool Inside(const V& v, const ClipPlane& p)
{
    return Distance(v, p) >= 0.0f;
}

// Rounded to nearest whatever rounding mode the caller has set (lroundf ignores the mode).
inline u32 LerpChannel(u32 inside, u32 outside, u32 shift, f32 t)
{
    const f32 i = static_cast<f32>((inside >> shift) & 0xFF) * kByteToUnit;
    const f32 o = static_cast<f32>((outside >> shift) & 0xFF) * kByteToUnit;
    const f32 value = ((i - o) * t + o) * 255.0f;
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<u32>(std::lroundf(value));
}

inline u32 LerpColour(u32 inside, u32 outside, f32 t, bool alpha)
{
    const u32 a = alpha ? LerpChannel(inside, outside, 24, t) : 0;
    return (a << 24) + (LerpChannel(inside, outside, 16, t) << 16) + (LerpChannel(inside, outside, 8, t) << 8) +
        LerpChannel(inside, outside, 0, t);
}

// The point of the edge from I (inside) to O (outside) on the plane, computed from O.
template <typename V>
V Intersect(const V& in, const V& out, const ClipPlane& p)
{
    const f32 dOut = Distance(out, p);
    const f32 dIn = Distance(in, p);
    const f32 t = dOut / (dOut - dIn);
    V r = out;
    const f32* ci = Coords(in);
    const f32* co = Coords(out);
    f32* cr = Coords(r);
    for (int k = 0; k < 4; ++k) cr[k] = (ci[k] - co[k]) * t + co[k];
    cr[p.axis] = p.high ? cr[3] : 0.0f;
    if constexpr (std::is_same_v<V, KVR_TLVertex>) {
        r.colour = LerpColour(in.colour, out.colour, t, true);
    }
    if constexpr (std::is_same_v<V, KVR_TLVertexSpecular>) {
        r.diffuse = LerpColour(in.diffuse, out.diffuse, t, true);
        r.specular = LerpColour(in.specular, out.specular, t, false);
    }
    if constexpr (!std::is_same_v<V, KVR_LineVertex>) {
        r.u = (in.u - out.u) * t + out.u;
        r.v = (in.v - out.v) * t + out.v;
    }
    return r;
}

template <typename V>
u32 ClipAgainst(const ClipPlane& p, const V* in, V* out, u32 n)
{
    u32 m = 0;
    for (u32 i = 0; i < n; ++i) {
        const V& v = in[i];
        if (Inside(v, p)) {
            out[m++] = v;
            continue;
        }
        const V& previous = in[i == 0 ? n - 1 : i - 1];
        const V& next = in[i + 1 == n ? 0 : i + 1];
        if (Inside(previous, p)) out[m++] = Intersect(previous, v, p);
        if (Inside(next, p)) out[m++] = Intersect(next, v, p);
    }
    return m;
}

template <typename V>
u32 ClipPolygonT(V** in, V** out, u8 mask, u32 count)
{
    u32 n = count;
    for (const ClipPlane& p : kPlanes) {
        if (!(mask & p.bit)) continue;
        n = ClipAgainst(p, *in, *out, n);
        if (n == 0) return 0;
        std::swap(*in, *out);
    }
    return n;
}

}  // namespace

u32 ClipPolygonSpecular(KVR_TLVertexSpecular** in, KVR_TLVertexSpecular** out, u8 mask, u32 count)
{
    return ClipPolygonT(in, out, mask, count);
}

u32 ClipPolygon(KVR_TLVertex** in, KVR_TLVertex** out, u8 mask, u32 count)
{
    return ClipPolygonT(in, out, mask, count);
}

u32 ClipLine(KVR_LineVertex** in, KVR_LineVertex** out, u8 mask)
{
    for (const ClipPlane& p : kPlanes) {
        if (!(mask & p.bit)) continue;
        const KVR_LineVertex* src = *in;
        KVR_LineVertex* dst = *out;
        bool left = false;
        for (int i = 0; i < 2; ++i) {
            if (Inside(src[i], p)) {
                dst[i] = src[i];
                left = true;
            } else {
                dst[i] = Intersect(src[1 - i], src[i], p);
            }
        }
        if (!left) return 0;
        std::swap(*in, *out);
    }
    return 2;
}

bool IntersectScreenRect(KVR_ScreenRect& rect, const KVR_ScreenRect& clip)
{
    const f32 right = rect.x + rect.width;
    const f32 bottom = rect.y + rect.height;
    const f32 clipRight = clip.x + clip.width;
    const f32 clipBottom = clip.y + clip.height;
    if (!(rect.x < clipRight && right > clip.x && rect.y < clipBottom && bottom > clip.y)) return false;
    if (rect.x < clip.x) {
        rect.width -= clip.x - rect.x;
        rect.x = clip.x;
    }
    if (right > clipRight) rect.width -= right - clipRight;
    if (rect.y < clip.y) {
        rect.height -= clip.y - rect.y;
        rect.y = clip.y;
    }
    if (bottom > clipBottom) rect.height -= bottom - clipBottom;
    return true;
}
