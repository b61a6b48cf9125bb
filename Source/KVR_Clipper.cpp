// Homogeneous clipping against 0 <= x, y, z <= w, one selected plane at a time, and the
// screen-rectangle intersection.
#include "KVR_Clipper.h"

#include <cmath>
#include <utility>

namespace {

// The planes in the order they are processed: bit, axis (0 x, 1 y, 2 z), upper plane.
struct Plane {
    u8 bit;
    int axis;
    bool upper;
};
constexpr Plane kPlanes[6] = {
    {KVR_OUTCODE_X_LOW, 0, false}, {KVR_OUTCODE_X_HIGH, 0, true}, {KVR_OUTCODE_Y_LOW, 1, false},
    {KVR_OUTCODE_Y_HIGH, 1, true}, {KVR_OUTCODE_Z_LOW, 2, false}, {KVR_OUTCODE_Z_HIGH, 2, true},
};

template <typename V>
f32& Coordinate(V& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

// The signed distance from the plane: the coordinate, or w minus it for an upper plane.
template <typename V>
f32 Distance(const V& v, const Plane& plane)
{
    const f32 c = plane.axis == 0 ? v.x : (plane.axis == 1 ? v.y : v.z);
    return plane.upper ? v.rhw - c : c;
}

// NaN is outside.
inline bool Inside(f32 distance) { return distance >= 0.0f; }

inline f32 Lerp(f32 in, f32 out, f32 t) { return (in - out) * t + out; }

// Nearest integer of a channel, ties to even, whatever rounding mode the caller runs
// in (the rasterizing callers round up); NaN and anything below 0 give 0.
u32 RoundChannel(double value)
{
    if (!(value > 0.0)) return 0;
    if (value >= 255.0) return 255;
    const double whole = std::floor(value);
    const double fraction = value - whole;
    u32 r = static_cast<u32>(whole);
    if (fraction > 0.5 || (fraction == 0.5 && (r & 1u) != 0)) ++r;
    return r;
}

// One byte of the colour word between in and out. The channel is worked in double so
// that, as on the x87, the scale constant's excess over 1/255 decides what would
// otherwise be a tie.
u32 LerpChannel(u32 in, u32 out, int shift, f32 t)
{
    const double scale = 0.003921569f;
    const double ci = static_cast<double>((in >> shift) & 0xFFu) * scale;
    const double co = static_cast<double>((out >> shift) & 0xFFu) * scale;
    return RoundChannel(((ci - co) * static_cast<double>(t) + co) * 255.0) << shift;
}

u32 LerpColour(u32 in, u32 out, f32 t)
{
    return LerpChannel(in, out, 24, t) + LerpChannel(in, out, 16, t) + LerpChannel(in, out, 8, t) +
        LerpChannel(in, out, 0, t);
}

u32 LerpSpecular(u32 in, u32 out, f32 t)
{
    return LerpChannel(in, out, 16, t) + LerpChannel(in, out, 8, t) + LerpChannel(in, out, 0, t);
}

// The words beside the position, between in and out.
void LerpAttributes(KVR_LineVertex&, const KVR_LineVertex&, const KVR_LineVertex&, f32) {}

void LerpAttributes(KVR_TLVertex& r, const KVR_TLVertex& in, const KVR_TLVertex& out, f32 t)
{
    r.colour = LerpColour(in.colour, out.colour, t);
    r.u = Lerp(in.u, out.u, t);
    r.v = Lerp(in.v, out.v, t);
}

void LerpAttributes(KVR_TLVertexSpecular& r, const KVR_TLVertexSpecular& in, const KVR_TLVertexSpecular& out, f32 t)
{
    r.diffuse = LerpColour(in.diffuse, out.diffuse, t);
    r.specular = LerpSpecular(in.specular, out.specular, t);
    r.u = Lerp(in.u, out.u, t);
    r.v = Lerp(in.v, out.v, t);
}

// The position words x, y, z, w of the point of the edge from in to out on the plane. With d the
// signed distance it is (d(in) out - d(out) in) / (d(in) - d(out)), and each of its numerators
// is one or two determinants of two coordinates of in and out, whose products are exact in
// double: so a vertex far off (1e9, 1e30) does not swamp the point as (in - out) t + out would
// in float. Worked in double, rounded once.
template <typename V>
void IntersectPosition(V& r, const V& in, const V& out, const Plane& plane)
{
    const f64 I[4] = {in.x, in.y, in.z, in.rhw}, O[4] = {out.x, out.y, out.z, out.rhw};
    const int c = plane.axis;
    auto det = [&](int i, int j) { return I[i] * O[j] - O[i] * I[j]; };
    const f64 d_in = plane.upper ? I[3] - I[c] : I[c], d_out = plane.upper ? O[3] - O[c] : O[c];
    const f64 scale = d_in - d_out;
    f64 p[4];
    for (int k = 0; k < 4; ++k) p[k] = (plane.upper ? det(3, k) - det(c, k) : det(c, k)) / scale;
    r.x = static_cast<f32>(p[0]);
    r.y = static_cast<f32>(p[1]);
    r.z = static_cast<f32>(p[2]);
    r.rhw = static_cast<f32>(p[3]);
}

// The point of the edge from the inside vertex in to the outside vertex out that lies on
// the plane, its other words worked from out toward in; put exactly onto the plane.
template <typename V>
V Intersect(const V& in, const V& out, const Plane& plane)
{
    const f32 d_out = Distance(out, plane);
    const f32 t = d_out / (d_out - Distance(in, plane));
    V r;
    LerpAttributes(r, in, out, t);
    IntersectPosition(r, in, out, plane);
    Coordinate(r, plane.axis) = plane.upper ? r.rhw : 0.0f;
    return r;
}

template <typename V>
u32 ClipAgainstPlane(const V* in, V* out, u32 n, const Plane& plane)
{
    u32 written = 0;
    for (u32 i = 0; i < n; ++i) {
        const V& v = in[i];
        if (Inside(Distance(v, plane))) {
            out[written++] = v;
            continue;
        }
        const V& previous = in[i == 0 ? n - 1 : i - 1];
        const V& next = in[i + 1 == n ? 0 : i + 1];
        if (Inside(Distance(previous, plane))) out[written++] = Intersect(previous, v, plane);
        if (Inside(Distance(next, plane))) out[written++] = Intersect(next, v, plane);
    }
    return written;
}

template <typename V>
u32 ClipPolygonOf(V** in, V** out, u8 mask, u32 count)
{
    u32 n = count;
    for (const Plane& plane : kPlanes) {
        if ((mask & plane.bit) == 0) continue;
        n = ClipAgainstPlane(*in, *out, n, plane);
        if (n == 0) return 0;
        std::swap(*in, *out);
    }
    return n;
}

}  // namespace

u32 ClipPolygonSpecular(KVR_TLVertexSpecular** in, KVR_TLVertexSpecular** out, u8 mask, u32 count)
{
    return ClipPolygonOf(in, out, mask, count);
}

u32 ClipPolygon(KVR_TLVertex** in, KVR_TLVertex** out, u8 mask, u32 count)
{
    return ClipPolygonOf(in, out, mask, count);
}

u32 ClipLine(KVR_LineVertex** in, KVR_LineVertex** out, u8 mask)
{
    for (const Plane& plane : kPlanes) {
        if ((mask & plane.bit) == 0) continue;
        const KVR_LineVertex* src = *in;
        KVR_LineVertex* dst = *out;
        bool left = false;
        for (int i = 0; i < 2; ++i) {
            if (Inside(Distance(src[i], plane))) {
                dst[i] = src[i];
                left = true;
            } else {
                dst[i] = Intersect(src[1 - i], src[i], plane);
            }
        }
        if (!left) return 0;
        std::swap(*in, *out);
    }
    return 2;
}

bool IntersectScreenRect(KVR_ScreenRect& rect, const KVR_ScreenRect& clip)
{
    const f32 right = rect.x + rect.width, bottom = rect.y + rect.height;
    const f32 clip_right = clip.x + clip.width, clip_bottom = clip.y + clip.height;
    if (!(rect.x < clip_right && right > clip.x && rect.y < clip_bottom && bottom > clip.y)) return false;
    if (rect.x < clip.x) {
        rect.width -= clip.x - rect.x;
        rect.x = clip.x;
    }
    if (right > clip_right) rect.width -= right - clip_right;
    if (rect.y < clip.y) {
        rect.height -= clip.y - rect.y;
        rect.y = clip.y;
    }
    if (bottom > clip_bottom) rect.height -= bottom - clip_bottom;
    return true;
}
