// The variant triangle fillers: perspective members that divide once per 16 pixels and
// step linearly in between, two affine members and two untextured ones. They walk the
// triangle as the live fillers do; every float-to-integer conversion takes the caller's
// rounding mode.
#include <bit>
#include <cmath>
#include <cstring>

#include "KVR_EdgeWalk.h"
#include "KVR_Rasterizers.h"
#include "KVR_Report.h"

namespace {

using rasterizers::Attributes;
using rasterizers::Edge;
using rasterizers::kMaxAttributes;
using rasterizers::ToInt;
using rasterizers::WalkRow;
using rasterizers::WalkTriangle;

// 16.16 texel coordinates are held to +-2^30 (16384 texels, far past any level), so that
// sums and differences of a few of them stay exact in 64 bits and never wrap.
constexpr double kTexelLimit = 1073741824.0;
// Rounds by the current rounding mode, which lrint follows, so the caller's choice reaches the
// texel coordinates too.
inline i64 ToTexel(double d)
{
    // Only NaN differs from itself. It would pass both range tests below and reach lrint, which
    // has no defined result for it.
    if (d != d) return 0;
    if (d < -kTexelLimit) d = -kTexelLimit;
    if (d > kTexelLimit) d = kTexelLimit;
    return std::lrint(d);
}

// r and 1/r for the last block of a span, r = 1 .. 15.
struct Tail {
    f32 r, inverse;
};
// Entry 0 keeps the index equal to r and is not read: PerspectiveSpan uses the table only for r >
// 0, because a tail of one pixel needs no step.
constexpr Tail kTail[16] = {{0.0f, 0.0f},          {1.0f, 1.0f / 1.0f},   {2.0f, 1.0f / 2.0f},   {3.0f, 1.0f / 3.0f},
                            {4.0f, 1.0f / 4.0f},   {5.0f, 1.0f / 5.0f},   {6.0f, 1.0f / 6.0f},   {7.0f, 1.0f / 7.0f},
                            {8.0f, 1.0f / 8.0f},   {9.0f, 1.0f / 9.0f},   {10.0f, 1.0f / 10.0f}, {11.0f, 1.0f / 11.0f},
                            {12.0f, 1.0f / 12.0f}, {13.0f, 1.0f / 13.0f}, {14.0f, 1.0f / 14.0f}, {15.0f, 1.0f / 15.0f}};

// ---- texel addressing ----

enum class Shade {
    // The texel is stored or blended without the shade table. Flat takes one table row for the
    // whole triangle from vertex 0, and Gouraud steps the row along each span.
    None,
    Flat,
    Gouraud
};
enum class Address {
    Rows,        // row table, unmasked
    Wrapped,     // row and column masked with size - 1
    Transposed,  // wrapped, u chooses the row and v the column
    Fixed        // texels + row * fixed_width + column
};
enum class Write {
    Texel,
    Additive,
    Translucent
};

// Compile-time description of one filler. It is passed as a template argument, so the if constexpr
// tests on it drop the paths a filler does not use instead of testing them for each pixel.
struct Member {
    Shade shade;
    Address address;
    // Row length in texels for Address::Fixed, 0 for the other address modes.
    i32 fixed_width;
    bool full_size;  // u and v scaled by the level's size rather than size - 1
    bool keyed;      // texel 255 is not written
    // Counts only when shade is None, because Put tests the shade first.
    Write write;
    // In whole blocks of 16, one fetch and one shade serve two neighbouring pixels. The tail of a
    // span still fetches for each pixel.
    bool doubled;
};

// The current level as the fillers see it; false when there is none to read.
struct Level {
    const u8* texels;
    i32 width, height;
    i32 last_texel;  // of the whole level
    i32 fixed_rows;  // whole rows of a fixed-width member inside the level
};

// Copies the texture globals once per triangle, so the pixel loops work on one consistent set of
// sizes. l is filled only when the result is true.
bool CurrentLevel(Level& l, i32 fixed_width)
{
    // Fetch uses rows up to height - 1 as indices into g_texture_rows, so the height is bounded
    // here once rather than for each pixel.
    if (!g_texture_texels || g_texture_width <= 0 || g_texture_height <= 0 || g_texture_height > KVR_TEXTURE_ROWS_MAX)
        return false;
    // Multiplied in 64 bits, so the product cannot overflow before it is compared with the largest
    // i32.
    const i64 size = static_cast<i64>(g_texture_width) * g_texture_height;
    if (size > 0x7FFFFFFF) return false;
    l.texels = g_texture_texels;
    l.width = g_texture_width;
    l.height = g_texture_height;
    l.last_texel = static_cast<i32>(size - 1);
    // A 64 x 64 level read by a 256-wide member has 4096 / 256 = 16 whole rows. A level smaller
    // than one fixed row still counts as one, and Fetch then holds the index to last_texel.
    l.fixed_rows = fixed_width > 0 && size >= fixed_width ? static_cast<i32>(size / fixed_width) : 1;
    return true;
}

// hi must be 0 or more. The callers pass a size less one, and CurrentLevel has refused sizes below
// 1.
inline i64 Clamp(i64 x, i64 hi) { return x < 0 ? 0 : (x > hi ? hi : x); }

// The texel at 16.16 coordinates (U, V). Coordinates that would leave the level are held
// to its last row and column: a coordinate of 1.0 scaled by the full size lands one past
// the last texel, and a fixed-width or transposed member may meet a level of another size.
template <Member M>
inline u8 Fetch(const Level& l, i64 U, i64 V)
{
    // The shift rounds down for negative values too: -32768, half a texel before the start, gives
    // -1, which clamps to 0 or wraps to the last texel.
    const i64 c = U >> 16, r = V >> 16;
    if constexpr (M.address == Address::Rows) {
        return g_texture_rows[Clamp(r, l.height - 1)][Clamp(c, l.width - 1)];
    } else if constexpr (M.address == Address::Wrapped) {
        // The masks wrap properly for sizes that are powers of two: at width 64, column 70 becomes
        // 6. The result stays within 0 .. size - 1 for other sizes as well.
        return g_texture_rows[r & (l.height - 1)][c & (l.width - 1)];
    } else if constexpr (M.address == Address::Transposed) {
        // u is masked with the width and v with the height before they change places, so a level
        // that is not square needs the holds below: with 64 columns and 32 rows, a u of 40 asks
        // for row 40 and gets row 31.
        const i64 row = c & (l.width - 1), col = r & (l.height - 1);
        return g_texture_rows[row < l.height ? row : l.height - 1][col < l.width ? col : l.width - 1];
    } else {
        // Rows are fixed_width apart whatever the level's own width is: at 256, row 2 and column 5
        // read texel 517.
        const i64 at = Clamp(r, l.fixed_rows - 1) * M.fixed_width + Clamp(c, M.fixed_width - 1);
        return l.texels[at < l.last_texel ? at : l.last_texel];
    }
}

// Writes one pixel. The shade table has 256 entries per shade row, indexed by texel. The blend
// tables take the texel as the row and the pixel already in the frame as the column.
template <Member M>
inline void Put(u8* d, u8 t, u32 shade_row)
{
    // The key is tested on the raw texel, so a shaded result that happens to be 255 is still
    // written.
    if constexpr (M.keyed) {
        if (t == 255) return;
    }
    if constexpr (M.shade != Shade::None)
        *d = g_shade_table[shade_row * 256 + t];
    else if constexpr (M.write == Write::Additive)
        *d = g_additive_table[t * 256 + *d];
    else if constexpr (M.write == Write::Translucent)
        *d = g_translucency_table[t * 256 + *d];
    else
        *d = t;
}

// u / z in 16.16 texels; a z of 0 has no such point, so the coordinate held keeps its value.
inline void Project(f32 u, f32 v, f32 z, i64& U, i64& V)
{
    if (z == 0.0f) return;
    // One division serves both coordinates and brings in the 16.16 scale: u = 3 and z = 2 give k =
    // 32768 and U = 98304, which is 1.5 texels.
    const double k = 65536.0 / z;
    U = ToTexel(u * k);
    V = ToTexel(v * k);
}

// ---- perspective members ----

struct SpanStart {
    // z, u and v change linearly across the row, while the texel coordinate is the quotient u / z.
    // The vertices must therefore arrive with u and v already multiplied by their z.
    f32 z, u, v;     // at the left pixel
    f32 dz, du, dv;  // per pixel
    // 8.8 fixed point held in 16 bits, with the table row in the high byte. A negative step is
    // kept modulo 65536.
    u32 shade, shade_step;
};

// Draws pixels x0 .. x1 - 1 of one row. Each block of 16 projects its far end and steps linearly
// towards it, and that end is the next block's start, so blocks join without a seam. A span of 40
// pixels is two blocks and a tail of 8; an empty span draws nothing.
template <Member M>
void PerspectiveSpan(u8* row, i32 x0, i32 x1, const SpanStart& s, u32 flat_row, const Level& l)
{
    const i32 width = g_frame_width;
    // Decided once per span: a span wholly inside the frame skips the bounds test at each pixel.
    const bool clipped = x0 < 0 || x1 > width;
    u32 S = s.shade;
    const u32 dS = s.shade_step;
    auto shade_row = [&]() -> u32 {
        if constexpr (M.shade == Shade::Gouraud)
            return (S >> 8) & 255;
        else
            return flat_row;
    };
    auto advance_shade = [&](u32 pixels) {
        // The mask makes negative steps work: 0x0500 plus 16 steps of 0xFFFF, that is -1 each,
        // comes out as 0x04F0.
        if constexpr (M.shade == Shade::Gouraud) S = (S + pixels * dS) & 0xFFFF;
    };
    auto put = [&](i32 x, u8 t, u32 shade) {
        if (!clipped || (x >= 0 && x < width)) Put<M>(row + x, t, shade);
    };

    // If z is 0 at the left pixel, Project leaves these zeros as the starting coordinate.
    i64 U = 0, V = 0;
    Project(s.u, s.v, s.z, U, V);
    f32 z = s.z, u = s.u, v = s.v;
    i32 x = x0, left = x1 - x0;
    while (left > 16) {
        // What remains lies to the right of the frame, so nothing after this point could be seen.
        if (x >= width) return;
        z = static_cast<f32>(z + 16.0 * s.dz);
        u = static_cast<f32>(u + 16.0 * s.du);
        v = static_cast<f32>(v + 16.0 * s.dv);
        // Starting from the current values makes a far end with z of 0 give steps of zero: the
        // block repeats its first texel instead of using an unset coordinate.
        i64 U2 = U, V2 = V;
        Project(u, v, z, U2, V2);
        // The shift drops the remainder, but the loss does not build up, since the next block
        // starts from U2 itself. A distance of 100 gives steps of 6 and reaches 90 at pixel 15;
        // the next block begins at 100.
        const i64 su = (U2 - U) >> 4, sv = (V2 - V) >> 4;
        // The block ends left of column 0. Its fetches are skipped, but shade and coordinates must
        // still move on or the visible part would start with the wrong values.
        if (x + 16 <= 0) {
            advance_shade(16);
        } else if constexpr (M.doubled) {
            for (i32 i = 0; i < 16; i += 2) {
                // Read before the shade advances, so both pixels of the pair get the same row.
                const u32 shade = shade_row();
                const u8 t = Fetch<M>(l, U + i * su, V + i * sv);
                put(x + i, t, shade);
                put(x + i + 1, t, shade);
                advance_shade(2);
            }
        } else {
            for (i32 i = 0; i < 16; ++i) {
                put(x + i, Fetch<M>(l, U + i * su, V + i * sv), shade_row());
                advance_shade(1);
            }
        }
        U = U2;
        V = V2;
        x += 16;
        left -= 16;
    }
    if (x >= width) return;
    // The last 1 .. 16 pixels: steps from the span's end, without a division by r.
    const i32 r = left - 1;
    // r counts steps, not pixels: 8 pixels take 7 steps, which puts the last pixel on the span's
    // end rather than one past it. The steps stay zero for a single pixel or an end z of 0.
    i64 su = 0, sv = 0;
    if (r > 0) {
        const f32 ze = static_cast<f32>(z + kTail[r].r * static_cast<double>(s.dz));
        const f32 ue = static_cast<f32>(u + kTail[r].r * static_cast<double>(s.du));
        const f32 ve = static_cast<f32>(v + kTail[r].r * static_cast<double>(s.dv));
        if (ze != 0.0f) {
            const double k = 65536.0 / ze;
            // The difference is scaled by 1 / r while still a double and rounded once, so the step
            // is not cut down as the shift in the full blocks does.
            su = ToTexel((ue * k - static_cast<double>(U)) * kTail[r].inverse);
            sv = ToTexel((ve * k - static_cast<double>(V)) * kTail[r].inverse);
        }
    }
    for (i32 i = 0; i <= r; ++i) {
        put(x + i, Fetch<M>(l, U + i * su, V + i * sv), shade_row());
        advance_shade(1);
    }
}

// Scales the vertices, hands z, u, v and, for Gouraud, the shade to the walker, and draws each row
// it reports with PerspectiveSpan. The scaled values are written back into vx, so the same three
// vertices must be set up again before another draw.
template <Member M>
void PerspectiveFill(KVR_TLVertex* vx)
{
    Level l;
    // Tested before the vertices are changed, so a refused triangle leaves them as they were.
    if (!CurrentLevel(l, M.fixed_width) || !vx) return;
    constexpr bool gouraud = M.shade == Shade::Gouraud;
    // For a level 64 wide, a coordinate of 1.0 becomes 63, the last texel, or 64 with full_size,
    // which wraps to 0 or is clamped by Fetch.
    const double su = M.full_size ? l.width : l.width - 1;
    const double sv = M.full_size ? l.height : l.height - 1;
    Attributes attr{};
    for (i32 i = 0; i < 3; ++i) {
        if constexpr (gouraud) {
            // The colour field carries the bits of a float, not a packed colour. 1.0 gives shade 0
            // and 0.0 gives 7936, which is row 31 in 8.8; 0.5 gives 3968, which is row 15.
            const f32 s = static_cast<f32>((1.0 - std::bit_cast<f32>(vx[i].colour)) * 7936.0);
            vx[i].colour = std::bit_cast<u32>(s);
            attr[i][3] = s;
        }
        vx[i].u = static_cast<f32>(vx[i].u * su);
        vx[i].v = static_cast<f32>(vx[i].v * sv);
        attr[i][0] = vx[i].z;
        attr[i][1] = vx[i].u;
        attr[i][2] = vx[i].v;
    }
    u32 flat_row = 0;
    // Vertex 0 alone sets the shade here; the colours of the other two are not read.
    if constexpr (M.shade == Shade::Flat)
        flat_row = static_cast<u32>(ToInt((1.0 - std::bit_cast<f32>(vx[0].colour)) * 7936.0) >> 8) & 255;

    WalkTriangle<gouraud ? 4 : 3, false>(vx, attr, [&](const WalkRow& w) {
        const Edge& L = w.left;
        const double r = w.Reciprocal();
        const double q = w.Prestep();
        f32 g[kMaxAttributes] = {};
        for (i32 k = 0; k < (gouraud ? 4 : 3); ++k) g[k] = static_cast<f32>(w.Gradient(k, r));
        SpanStart s{};
        // The edge values belong to the edge itself; q times the gradient carries them on to the
        // row's left pixel.
        s.z = static_cast<f32>(L.a[0] + q * g[0]);
        s.u = static_cast<f32>(L.a[1] + q * g[1]);
        s.v = static_cast<f32>(L.a[2] + q * g[2]);
        s.dz = g[0];
        s.du = g[1];
        s.dv = g[2];
        if constexpr (gouraud) {
            // Start and step are cut to 16 bits, as advance_shade expects: a step of -3 becomes
            // 0xFFFD.
            s.shade = static_cast<u32>(ToInt(L.a[3] + q * g[3])) & 0xFFFF;
            s.shade_step = static_cast<u32>(ToInt(g[3])) & 0xFFFF;
        }
        PerspectiveSpan<M>(w.row, w.x0, w.x1, s, flat_row, l);
    });
}

constexpr Member Gouraud(Address a, bool full, bool keyed, i32 fixed = 0, bool doubled = false)
{
    return Member{Shade::Gouraud, a, fixed, full, keyed, Write::Texel, doubled};
}
constexpr Member Unshaded(Address a, bool full, bool keyed, Write w)
{
    return Member{Shade::None, a, 0, full, keyed, w, false};
}
constexpr Member Flat(Address a, bool full) { return Member{Shade::Flat, a, 0, full, false, Write::Texel, false}; }

// ---- affine members ----

template <Member M>
void AffineFill(KVR_TLVertex* vx)
{
    Level l;
    // No fixed width is passed, since neither affine member uses Address::Fixed.
    if (!CurrentLevel(l, 0) || !vx) return;
    // The 16.16 scale goes in at the vertices, because without a division by z the coordinates can
    // be stepped across the row as they are.
    const double su = static_cast<double>(M.full_size ? l.width : l.width - 1) * 65536.0;
    const double sv = static_cast<double>(M.full_size ? l.height : l.height - 1) * 65536.0;
    Attributes attr{};
    for (i32 i = 0; i < 3; ++i) {
        vx[i].u = static_cast<f32>(vx[i].u * su);
        vx[i].v = static_cast<f32>(vx[i].v * sv);
        attr[i][0] = vx[i].u;
        attr[i][1] = vx[i].v;
    }
    WalkTriangle<2, false>(vx, attr, [&](const WalkRow& w) {
        const double r = w.Reciprocal();
        const double dudx = w.Gradient(0, r), dvdx = w.Gradient(1, r);
        const double q = w.Prestep();
        i64 U = ToTexel(w.left.a[0]) + ToTexel(q * dudx);
        i64 V = ToTexel(w.left.a[1]) + ToTexel(q * dvdx);
        i32 x0 = w.x0, x1 = w.x1;
        const i64 du = ToTexel(dudx), dv = ToTexel(dvdx);
        // Jumps over the hidden pixels in one multiplication: an x0 of -5 moves the coordinates on
        // by five steps. Without it the texture would slide as the triangle leaves the left edge.
        if (x0 < 0) {
            U += du * -static_cast<i64>(x0);
            V += dv * -static_cast<i64>(x0);
            x0 = 0;
        }
        if (x1 > g_frame_width) x1 = g_frame_width;
        // Stores the fetched texel directly rather than through Put, so the member's shade, keyed
        // and write fields have no effect in this filler.
        for (i32 x = x0; x < x1; ++x, U += du, V += dv) w.row[x] = Fetch<M>(l, U, V);
    });
}

// ---- untextured members ----

void UntexturedAdditive(KVR_TLVertex* vx)
{
    if (!vx) return;
    // The flat colour picks one 256-entry row of the table for the whole triangle; the pixel in
    // the frame then picks the entry.
    const u8* blend = g_additive_table + (g_flat_colour & 0xFF) * 256;
    const Attributes attr{};
    WalkTriangle<0, true>(vx, attr, [&](const WalkRow& w) {
        const i32 x0 = w.x0 < 0 ? 0 : w.x0;
        const i32 x1 = w.x1 > g_frame_width ? g_frame_width : w.x1;
        for (i32 x = x0; x < x1; ++x) w.row[x] = blend[w.row[x]];
    });
}

void UntexturedShaded(KVR_TLVertex* vx)
{
    KVR_ASSERT(g_flat_colour <= 255);
    if (!vx) return;
    const u32 f = g_flat_colour & 0xFF;
    Attributes attr{};
    for (i32 i = 0; i < 3; ++i) {
        // The scale has 256 more than the perspective members' 7936, so the shade is 16.16 and its
        // row sits in bits 16 .. 23: 0.5 gives 1015808, which is 15.5 rows.
        const f32 s = static_cast<f32>((1.0 - std::bit_cast<f32>(vx[i].colour)) * 7936.0 * 256.0);
        vx[i].colour = std::bit_cast<u32>(s);
        attr[i][0] = s;
    }
    WalkTriangle<1, true>(vx, attr, [&](const WalkRow& w) {
        const double dsdx = w.Gradient(0, w.Reciprocal());
        // Kept unsigned so that negative steps and large values wrap in a defined way.
        u32 S = static_cast<u32>(ToInt(w.left.a[0] + w.Prestep() * dsdx));
        i32 x0 = w.x0, x1 = w.x1;
        const u32 dS = static_cast<u32>(ToInt(dsdx));
        if (x0 < 0) {
            S += dS * static_cast<u32>(-x0);
            x0 = 0;
        }
        if (x1 > g_frame_width) x1 = g_frame_width;
        // A shade far outside 0 .. 1 gives a row number past the table: only its low byte
        // chooses the row.
        for (i32 x = x0; x < x1; ++x, S += dS) w.row[x] = g_shade_table[((S >> 16) & 255) * 256 + f];
    });
}

}  // namespace

// clang-format off
void DrawPerspectiveShadedPolygon(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Rows, true, false)>(v); }
// The first flag is full_size and the second is keyed. Both keyed Gouraud members scale by size -
// 1, unlike their unkeyed partners.
void DrawPerspectiveShadedKeyedPolygon(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Rows, false, true)>(v); }
void DrawPerspectiveShadedWrappedPolygon(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Wrapped, true, false)>(v); }
void DrawPerspectiveShadedWrappedKeyedPolygon(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Wrapped, false, true)>(v); }
void DrawPerspectiveShadedTransposedPolygon(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Transposed, true, false)>(v); }
void DrawPerspectiveShadedPolygon256(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Fixed, true, false, 256)>(v); }
void DrawPerspectiveShadedPolygon128(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Fixed, true, false, 128)>(v); }
void DrawPerspectiveShadedPolygon64(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Fixed, true, false, 64)>(v); }
// Scales by size - 1, unlike the other fixed-width members, so a coordinate of 1.0 lands on the
// level's last texel without the clamp.
void DrawPerspectiveShadedPolygon32(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Fixed, false, false, 32)>(v); }
void DrawPerspectiveShadedDoubledPolygon256(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Fixed, true, false, 256, true)>(v); }
void DrawPerspectiveShadedDoubledPolygon128(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Fixed, true, false, 128, true)>(v); }
void DrawPerspectiveShadedDoubledPolygon64(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Fixed, true, false, 64, true)>(v); }
void DrawPerspectiveShadedDoubledPolygon32(KVR_TLVertex* v) { PerspectiveFill<Gouraud(Address::Fixed, true, false, 32, true)>(v); }
void DrawPerspectiveFlatShadedPolygon(KVR_TLVertex* v) { PerspectiveFill<Flat(Address::Rows, false)>(v); }
void DrawPerspectiveFlatShadedWrappedPolygon(KVR_TLVertex* v) { PerspectiveFill<Flat(Address::Wrapped, true)>(v); }
void DrawPerspectiveTexturedPolygon(KVR_TLVertex* v) { PerspectiveFill<Unshaded(Address::Rows, false, false, Write::Texel)>(v); }
void DrawPerspectiveWrappedPolygon(KVR_TLVertex* v) { PerspectiveFill<Unshaded(Address::Wrapped, true, false, Write::Texel)>(v); }
void DrawPerspectiveWrappedKeyedPolygon(KVR_TLVertex* v) { PerspectiveFill<Unshaded(Address::Wrapped, true, true, Write::Texel)>(v); }
void DrawPerspectiveAdditivePolygon(KVR_TLVertex* v) { PerspectiveFill<Unshaded(Address::Rows, false, false, Write::Additive)>(v); }
void DrawPerspectiveTranslucentPolygon(KVR_TLVertex* v) { PerspectiveFill<Unshaded(Address::Rows, false, false, Write::Translucent)>(v); }
void DrawAffineTexturedPolygon(KVR_TLVertex* v) { AffineFill<Unshaded(Address::Rows, false, false, Write::Texel)>(v); }
void DrawAffineWrappedPolygon(KVR_TLVertex* v) { AffineFill<Unshaded(Address::Wrapped, true, false, Write::Texel)>(v); }
// clang-format on
void DrawUntexturedAdditivePolygon(KVR_TLVertex* vertices) { UntexturedAdditive(vertices); }
void DrawUntexturedShadedPolygon(KVR_TLVertex* vertices) { UntexturedShaded(vertices); }

// The three empty routines have no effect, but they are listed in kVariants, so a lookup by name
// still yields something callable.
void EmptyPerspectiveRoutine() {}
void EmptyAffineRoutine() {}
void EmptyLineRoutine() {}

namespace {

// An entry sets just the pointer that matches its kind and leaves the others null, so the kind
// must be checked before a pointer is called.
constexpr KVR_RasterizerVariant FillerEntry(const char* name, KVR_PolygonFiller f)
{
    return {name, KVR_RasterizerVariantKind::Filler, f, nullptr, nullptr, nullptr};
}
constexpr KVR_RasterizerVariant RoutineEntry(const char* name, KVR_RasterRoutine r)
{
    return {name, KVR_RasterizerVariantKind::Routine, nullptr, nullptr, nullptr, r};
}

// The entry's name is the function's own name turned into text, so renaming a function also
// changes the name it is found by.
#define KVR_FILLER(f)  FillerEntry(#f, f)
#define KVR_ROUTINE(f) RoutineEntry(#f, f)
constexpr KVR_RasterizerVariant kVariants[] = {
    KVR_FILLER(DrawPerspectiveShadedPolygon),
    KVR_FILLER(DrawPerspectiveShadedKeyedPolygon),
    KVR_FILLER(DrawPerspectiveShadedWrappedPolygon),
    KVR_FILLER(DrawPerspectiveShadedWrappedKeyedPolygon),
    KVR_FILLER(DrawPerspectiveShadedTransposedPolygon),
    KVR_FILLER(DrawPerspectiveShadedPolygon256),
    KVR_FILLER(DrawPerspectiveShadedPolygon128),
    KVR_FILLER(DrawPerspectiveShadedPolygon64),
    KVR_FILLER(DrawPerspectiveShadedPolygon32),
    KVR_FILLER(DrawPerspectiveShadedDoubledPolygon256),
    KVR_FILLER(DrawPerspectiveShadedDoubledPolygon128),
    KVR_FILLER(DrawPerspectiveShadedDoubledPolygon64),
    KVR_FILLER(DrawPerspectiveShadedDoubledPolygon32),
    KVR_FILLER(DrawPerspectiveFlatShadedPolygon),
    KVR_FILLER(DrawPerspectiveFlatShadedWrappedPolygon),
    KVR_FILLER(DrawPerspectiveTexturedPolygon),
    KVR_FILLER(DrawPerspectiveWrappedPolygon),
    KVR_FILLER(DrawPerspectiveWrappedKeyedPolygon),
    KVR_FILLER(DrawPerspectiveAdditivePolygon),
    KVR_FILLER(DrawPerspectiveTranslucentPolygon),
    KVR_FILLER(DrawAffineTexturedPolygon),
    KVR_FILLER(DrawAffineWrappedPolygon),
    KVR_FILLER(DrawUntexturedAdditivePolygon),
    KVR_FILLER(DrawUntexturedShadedPolygon),
    {"BlitSpriteTranslucent", KVR_RasterizerVariantKind::Blitter, nullptr, BlitSpriteTranslucent, nullptr, nullptr},
    {"BlitSpriteAdditive", KVR_RasterizerVariantKind::Blitter, nullptr, BlitSpriteAdditive, nullptr, nullptr},
    {"BlitSpriteTranslucentScaled", KVR_RasterizerVariantKind::ScaledBlitter, nullptr, nullptr,
     BlitSpriteTranslucentScaled, nullptr},
    KVR_ROUTINE(BuildReciprocalTable),
    KVR_ROUTINE(EmptyPerspectiveRoutine),
    KVR_ROUTINE(EmptyAffineRoutine),
    KVR_ROUTINE(EmptyLineRoutine),
};
#undef KVR_FILLER
#undef KVR_ROUTINE

constexpr i32 kVariantCount = static_cast<i32>(sizeof(kVariants) / sizeof(kVariants[0]));

}  // namespace

// Compares names exactly, case included, and returns null for a null or unknown name. The result
// points into the static table and must not be freed.
const KVR_RasterizerVariant* KVR_FindRasterizerVariant(const char* name)
{
    if (!name) return nullptr;
    for (const KVR_RasterizerVariant& v : kVariants) {
        if (std::strcmp(v.name, name) == 0) return &v;
    }
    return nullptr;
}

// count may be null when the caller wants just the table.
const KVR_RasterizerVariant* KVR_RasterizerVariants(i32* count)
{
    if (count) *count = kVariantCount;
    return kVariants;
}
