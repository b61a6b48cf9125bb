// Vector span kernels: the specialised scalar kernels, KVR_SIMD_WIDTH pixels per step.
// Included by RasterKernelUnit.h for the vector paths, each time inside a namespace of its own
// (and under that set's target options), so the lane count and the instructions differ while
// the source is one. Every lane does exactly the scalar kernel's arithmetic for its pixel, in
// the same order, so the picture never depends on the path. Attributes are still stepped one
// pixel at a time, as the scalar kernel rounds them.
//
// No #pragma once and no includes: RasterKernelUnit.h includes everything first.

constexpr i32 W = KVR_SIMD_WIDTH;
typedef f32 vf __attribute__((vector_size(4 * W)));
typedef i32 vi __attribute__((vector_size(4 * W)));
typedef u32 vu __attribute__((vector_size(4 * W)));
typedef u16 vs __attribute__((vector_size(2 * W)));

KVR_RASTER_INLINE vf Splat(f32 v) { return vf{} + v; }
KVR_RASTER_INLINE vi SplatI(i32 v) { return vi{} + v; }
KVR_RASTER_INLINE vu SplatU(u32 v) { return vu{} + v; }

KVR_RASTER_INLINE vi Lanes()
{
    vi v;
    for (i32 i = 0; i < W; ++i) v[i] = i;
    return v;
}

KVR_RASTER_INLINE u32 Bits(vi m)
{
#if KVR_SIMD_WIDTH == 8
    return static_cast<u32>(_mm256_movemask_ps((__m256)m));
#else
    return static_cast<u32>(_mm_movemask_ps((__m128)m));
#endif
}

// A lane mask from bits: lane i is all ones when bit i is set.
KVR_RASTER_INLINE vi Lane(u32 bits)
{
    vi v;
    for (i32 i = 0; i < W; ++i) v[i] = 1 << i;
    return (v & static_cast<i32>(bits)) != 0;
}

// Rows of P (a pixel's attributes kZ..kA) to one vector per attribute.
KVR_RASTER_INLINE void Transpose(const f32 (*P)[8], vf& z, vf& w, vf& u, vf& v, vf& r, vf& g, vf& b, vf& a)
{
#if KVR_SIMD_WIDTH == 8
    const __m256 r0 = _mm256_load_ps(P[0]), r1 = _mm256_load_ps(P[1]), r2 = _mm256_load_ps(P[2]),
                 r3 = _mm256_load_ps(P[3]), r4 = _mm256_load_ps(P[4]), r5 = _mm256_load_ps(P[5]),
                 r6 = _mm256_load_ps(P[6]), r7 = _mm256_load_ps(P[7]);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    z = (vf)_mm256_permute2f128_ps(s0, s4, 0x20);
    w = (vf)_mm256_permute2f128_ps(s1, s5, 0x20);
    u = (vf)_mm256_permute2f128_ps(s2, s6, 0x20);
    v = (vf)_mm256_permute2f128_ps(s3, s7, 0x20);
    r = (vf)_mm256_permute2f128_ps(s0, s4, 0x31);
    g = (vf)_mm256_permute2f128_ps(s1, s5, 0x31);
    b = (vf)_mm256_permute2f128_ps(s2, s6, 0x31);
    a = (vf)_mm256_permute2f128_ps(s3, s7, 0x31);
#else
    __m128 x0 = _mm_load_ps(P[0]), x1 = _mm_load_ps(P[1]), x2 = _mm_load_ps(P[2]), x3 = _mm_load_ps(P[3]);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    z = (vf)x0;
    w = (vf)x1;
    u = (vf)x2;
    v = (vf)x3;
    __m128 y0 = _mm_load_ps(P[0] + 4), y1 = _mm_load_ps(P[1] + 4), y2 = _mm_load_ps(P[2] + 4),
           y3 = _mm_load_ps(P[3] + 4);
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    r = (vf)y0;
    g = (vf)y1;
    b = (vf)y2;
    a = (vf)y3;
#endif
}

KVR_RASTER_INLINE void TransposeSpecular(const f32 (*P)[4], vf& r, vf& g, vf& b)
{
    __m128 x0 = _mm_load_ps(P[0]), x1 = _mm_load_ps(P[1]), x2 = _mm_load_ps(P[2]), x3 = _mm_load_ps(P[3]);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
#if KVR_SIMD_WIDTH == 8
    __m128 y0 = _mm_load_ps(P[4]), y1 = _mm_load_ps(P[5]), y2 = _mm_load_ps(P[6]), y3 = _mm_load_ps(P[7]);
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    r = (vf)_mm256_set_m128(y0, x0);
    g = (vf)_mm256_set_m128(y1, x1);
    b = (vf)_mm256_set_m128(y2, x2);
#else
    r = (vf)x0;
    g = (vf)x1;
    b = (vf)x2;
#endif
}

// ----- jumping the attribute steps ------------------------------------------------------------

// A pixel's attributes Z W U V R G B A, and the three specular ones.
typedef f32 v8f __attribute__((vector_size(32)));
typedef i32 v8i __attribute__((vector_size(32)));
typedef u32 v8u __attribute__((vector_size(32)));
typedef f32 v4f __attribute__((vector_size(16)));
typedef i32 v4i __attribute__((vector_size(16)));
typedef u32 v4u __attribute__((vector_size(16)));
typedef f64 v4d __attribute__((vector_size(32)));

// Round to the nearest integer as the current mode rounds (the caller checks it is nearest).
// (Wide vectors go by reference: the SSE2 build passes no 32-byte vector by value.)
KVR_RASTER_INLINE void RoundToInt(const v4f& q, v4i& out) { out = (v4i)_mm_cvtps_epi32((__m128)q); }
KVR_RASTER_INLINE void RoundToInt(const v8f& q, v8i& out)
{
#if KVR_SIMD_WIDTH == 8
    out = (v8i)_mm256_cvtps_epi32((__m256)q);
#else
    const v4f lo = __builtin_shufflevector(q, q, 0, 1, 2, 3), hi = __builtin_shufflevector(q, q, 4, 5, 6, 7);
    v4i a, b;
    RoundToInt(lo, a);
    RoundToInt(hi, b);
    out = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}
KVR_RASTER_INLINE u32 SignBits(const v4i& m) { return static_cast<u32>(_mm_movemask_ps((__m128)m)); }
KVR_RASTER_INLINE u32 SignBits(const v8i& m)
{
#if KVR_SIMD_WIDTH == 8
    return static_cast<u32>(_mm256_movemask_ps((__m256)m));
#else
    return SignBits(__builtin_shufflevector(m, m, 0, 1, 2, 3)) |
        (SignBits(__builtin_shufflevector(m, m, 4, 5, 6, 7)) << 4);
#endif
}

// Jumping the steps a += d of attribute lanes. Within a binade (and away from its lower end,
// where the grid below is finer) adding d rounds to adding d rounded to the binade's ulp, r,
// unless d falls half-way between two multiples of it; so after k steps a lane holds a + k * r,
// exactly, as long as it stays there. Lanes that leave their binade, start at zero, hit a tie or
// are not finite step one pixel at a time instead. d == 0 leaves a as it is, -0 aside.
template <typename VF, typename VI>
struct JumpPlan {
    VF r;       // the step as it rounds in the binade
    VI binade;  // the sign and exponent bits r holds for: a lane that crosses zero is stepped
    VI free;    // lanes nobody reads
    VI flat;    // steps of 0: lanes that stay as they are unless -0 or not finite
    VI moving;  // lanes that jump while in their binade
};

// A plan that holds nowhere, so the first use plans.
template <typename VF, typename VI>
KVR_RASTER_INLINE void NoPlan(const VI& stepped, JumpPlan<VF, VI>& p)
{
    p.r = VF{};
    p.binade = VI{};
    p.free = ~stepped;
    p.flat = VI{};
    p.moving = VI{};
}

template <typename VF, typename VI, typename VU>
KVR_RASTER_INLINE void PlanJumps(const VF& a, const VF& d, const VI& stepped, JumpPlan<VF, VI>& p)
{
    const VU ab = (VU)a;
    const VI e = (VI)((ab >> 23) & 255u);
    const VF ulp = (VF)((VU)(e - 23) << 23);   // 2^(exponent - 23): valid for 24 <= e <= 254
    const VF inv = (VF)((VU)(277 - e) << 23);  // its inverse
    const VI flat = d == 0.0f;
    const VF q = d * inv;
    VI qi;
    RoundToInt(q, qi);
    const VF qf = __builtin_convertvector(qi, VF);
    const VF half = q - qf;
    p.r = flat ? VF{} : qf * ulp;
    p.binade = (VI)(ab & 0xFF800000u);
    p.free = ~stepped;
    p.flat = flat;
    p.moving = ~flat & (e >= 24) & (e <= 254) & (half != 0.5f) & (half != -0.5f);
}

// Whether a plan holds for the m steps from a; end = a + m * r.
template <typename VF, typename VI, typename VU>
KVR_RASTER_INLINE bool CanJump(const JumpPlan<VF, VI>& p, const VF& a, i32 m, VF& end)
{
    end = a + static_cast<f32>(m) * p.r;
    const VU ab = (VU)a, eb = (VU)end;
    const VI ok = p.free | (p.flat & (ab != 0x80000000u) & ((VI)(ab & 0x7F800000u) != 0x7F800000)) |
        (p.moving & ((VI)(ab & 0xFF800000u) == p.binade) & ((VI)(eb & 0xFF800000u) == p.binade) &
         ((eb & 0x007FFFFFu) != 0u));
    return SignBits(~ok) == 0;
}

// CanJump, planning afresh once when the plan no longer holds.
template <typename VF, typename VI, typename VU>
KVR_RASTER_INLINE bool Jump(JumpPlan<VF, VI>& p, const VF& a, const VF& d, const VI& stepped, i32 m, VF& end)
{
    if (CanJump<VF, VI, VU>(p, a, m, end)) return true;
    PlanJumps<VF, VI, VU>(a, d, stepped, p);
    return CanJump<VF, VI, VU>(p, a, m, end);
}

// The halves of an eight-lane vector, through memory: the SSE2 build has no eight-lane
// operations, and would take such a vector apart lane by lane.
template <typename H, typename V>
KVR_RASTER_INLINE H Half(const V& a, i32 which)
{
    static_assert(sizeof(V) == 2 * sizeof(H));
    H h;
    std::memcpy(&h, reinterpret_cast<const char*>(&a) + which * sizeof(H), sizeof(H));
    return h;
}

// Attribute j of every pixel, in every lane.
template <i32 J, typename V>
KVR_RASTER_INLINE vf Lane(const V& a)
{
#if KVR_SIMD_WIDTH == 8
    return __builtin_shufflevector(a, a, J, J, J, J, J, J, J, J);
#else
    if constexpr (sizeof(V) == 32)
        return Lane<J % 4>(Half<v4f>(a, J / 4));
    else
        return __builtin_shufflevector(a, a, J, J, J, J);
#endif
}

// out = {lo, hi} for the eight attributes of a pixel (through memory in the SSE2 build).
KVR_RASTER_INLINE void Join8(const v4f& lo, const v4f& hi, v8f& out)
{
#if KVR_SIMD_WIDTH == 8
    out = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    const v4f halves[2] = {lo, hi};
    std::memcpy(&out, halves, sizeof out);
#endif
}

// out = a + b for the eight attributes of a pixel (by halves in the SSE2 build).
KVR_RASTER_INLINE void Add8(const v8f& a, const v8f& b, v8f& out)
{
#if KVR_SIMD_WIDTH == 8
    out = a + b;
#else
    Join8(Half<v4f>(a, 0) + Half<v4f>(b, 0), Half<v4f>(a, 1) + Half<v4f>(b, 1), out);
#endif
}

// Rows Q[0..N) (and QS with the specular ones) get a pixel's attributes and those of the pixels
// after it, stepped one at a time as the scalar kernel steps them.
template <i32 N, bool Specular>
KVR_RASTER_INLINE void StepRows(v8f a, v4f as, const v8f& d, const v4f& ds, f32 (*Q)[8], f32 (*QS)[4])
{
#pragma GCC unroll 17
    for (i32 k = 0; k < N; ++k) {
        std::memcpy(Q[k], &a, sizeof a);
        Add8(a, d, a);
        if (Specular) {
            std::memcpy(QS[k], &as, sizeof as);
            as += ds;
        }
    }
}

// Four planes c + x * fx + y * fy, rounded to f32 (by halves in the SSE2 build).
KVR_RASTER_INLINE v4f PlanesAt(const v4d& c, const v4d& x, const v4d& y, f64 fx, f64 fy)
{
#if KVR_SIMD_WIDTH == 8
    return __builtin_convertvector(c + x * fx + y * fy, v4f);
#else
    typedef f64 v2d __attribute__((vector_size(16)));
    const v2d lo = Half<v2d>(c, 0) + Half<v2d>(x, 0) * fx + Half<v2d>(y, 0) * fy;
    const v2d hi = Half<v2d>(c, 1) + Half<v2d>(x, 1) * fx + Half<v2d>(y, 1) * fy;
    return (v4f)_mm_movelh_ps(_mm_cvtpd_ps((__m128d)lo), _mm_cvtpd_ps((__m128d)hi));
#endif
}

// A plan for the eight attributes of a pixel: in the SSE2 build, two plans of four.
#if KVR_SIMD_WIDTH == 8
struct Plan8 {
    JumpPlan<v8f, v8i> p;
    void None(const v8i& stepped) { NoPlan<v8f, v8i>(stepped, p); }
    bool Try(const v8f& a, const v8f& d, const v8i& stepped, i32 m, v8f& end)
    {
        return Jump<v8f, v8i, v8u>(p, a, d, stepped, m, end);
    }
    template <i32 J>
    vf R() const
    {
        return Lane<J>(p.r);
    }
};
#else
struct Plan8 {
    JumpPlan<v4f, v4i> p[2];
    void None(const v8i& stepped)
    {
        for (i32 h = 0; h < 2; ++h) NoPlan<v4f, v4i>(Half<v4i>(stepped, h), p[h]);
    }
    // Each half plans for itself; a jump needs both. A plan is only a cache: each use checks it.
    bool Try(const v8f& a, const v8f& d, const v8i& stepped, i32 m, v8f& end)
    {
        v4f e[2];
        for (i32 h = 0; h < 2; ++h)
            if (!Jump<v4f, v4i, v4u>(p[h], Half<v4f>(a, h), Half<v4f>(d, h), Half<v4i>(stepped, h), m, e[h]))
                return false;
        Join8(e[0], e[1], end);
        return true;
    }
    template <i32 J>
    vf R() const
    {
        return Lane<J % 4>(p[J / 4].r);
    }
};
#endif

KVR_RASTER_INLINE vi MinI(vi a, vi b) { return a < b ? a : b; }
KVR_RASTER_INLINE vi MaxI(vi a, vi b) { return a < b ? b : a; }

// std::min and std::max as the scalar kernels call them, NaN and signed zeros included.
KVR_RASTER_INLINE vf MinOf(vf a, vf b) { return b < a ? b : a; }
KVR_RASTER_INLINE vf MaxOf(vf a, vf b) { return a < b ? b : a; }
KVR_RASTER_INLINE vu MinU(vu a, u32 b) { return a > b ? SplatU(b) : a; }

KVR_RASTER_INLINE vi FloorV(vf v)
{
    const vi i = __builtin_convertvector(v, vi);
    return i + (v < __builtin_convertvector(i, vf));  // true lanes are -1
}

KVR_RASTER_INLINE vf ClampCoordV(vf v) { return MinOf(Splat(1.0e9f), MaxOf(Splat(-1.0e9f), v)); }

KVR_RASTER_INLINE vu ToByteV(vf v)
{
    v = MinOf(Splat(255.0f), MaxOf(Splat(0.0f), v));
    return (vu) __builtin_convertvector(v + 0.5f, vi);
}

KVR_RASTER_INLINE vu ToScaledV(vf v)
{
    v = MinOf(Splat(65535.0f), MaxOf(Splat(0.0f), v * 257.0f));
    return (vu) __builtin_convertvector(v + 0.5f, vi);
}

KVR_RASTER_INLINE vf FastLog2V(vf v)
{
    vu bits = (vu)v;
    const vf e = __builtin_convertvector((vi)((bits >> 23) & 255u) - 127, vf);
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    const vf t = (vf)bits - 1.0f;
    return e + t * (1.3465553f - 0.3465553f * t);
}

KVR_RASTER_INLINE vu Div255V(vu x) { return ((x + 128u) + ((x + 128u) >> 8)) >> 8; }

KVR_RASTER_INLINE vu Lerp8888V(vu a, vu b, vu f)
{
    const vu g = 256u - f;
    const vu rb = ((((a & 0x00FF00FFu) * g) + ((b & 0x00FF00FFu) * f)) >> 8) & 0x00FF00FFu;
    const vu ag = ((((a >> 8) & 0x00FF00FFu) * g) + (((b >> 8) & 0x00FF00FFu) * f)) & 0xFF00FF00u;
    return rb | ag;
}

KVR_RASTER_INLINE vu BilinearV(vu t00, vu t10, vu t01, vu t11, vu wx, vu wy)
{
    const vu w11 = (wx * wy) >> 8;
    const vu w10 = wx - w11;
    const vu w01 = wy - w11;
    const vu w00 = 256u - w10 - w01 - w11;
    constexpr u32 m = 0x00FF00FFu;
    const vu rb = (((t00 & m) * w00 + (t10 & m) * w10 + (t01 & m) * w01 + (t11 & m) * w11) >> 8) & m;
    const vu ag =
        (((t00 >> 8) & m) * w00 + ((t10 >> 8) & m) * w10 + ((t01 >> 8) & m) * w01 + ((t11 >> 8) & m) * w11) & ~m;
    return rb | ag;
}

// One texture level per lane.
struct LevelLanes {
    vf fw, fh;
    vi wmask, hmask, width, offset;  // offset: first texel, counted from level 0's
};

KVR_RASTER_INLINE LevelLanes Level0(const DrawContext& c)
{
    LevelLanes p;
    const LevelInfo& l = c.levels[0];
    p.fw = Splat(l.fw);
    p.fh = Splat(l.fh);
    p.wmask = SplatI(static_cast<i32>(l.wmask));
    p.hmask = SplatI(static_cast<i32>(l.hmask));
    p.width = SplatI(l.width);
    p.offset = SplatI(0);
    return p;
}

KVR_RASTER_INLINE LevelLanes LevelsOf(const DrawContext& c, vi level, u32 bits)
{
    LevelLanes p;
    const i32 first = level[__builtin_ctz(bits)];
    bool uniform = true;
    for (i32 i = 0; i < W; ++i) uniform = uniform && (!((bits >> i) & 1) || level[i] == first);
    if (uniform) {
        const LevelInfo& l = c.levels[first];
        p.fw = Splat(l.fw);
        p.fh = Splat(l.fh);
        p.wmask = SplatI(static_cast<i32>(l.wmask));
        p.hmask = SplatI(static_cast<i32>(l.hmask));
        p.width = SplatI(l.width);
        p.offset = SplatI(static_cast<i32>(l.texels - c.levels[0].texels));
        return p;
    }
    for (i32 i = 0; i < W; ++i) {
        const LevelInfo& l = c.levels[((bits >> i) & 1) ? level[i] : first];
        p.fw[i] = l.fw;
        p.fh[i] = l.fh;
        p.wmask[i] = static_cast<i32>(l.wmask);
        p.hmask[i] = static_cast<i32>(l.hmask);
        p.width[i] = l.width;
        p.offset[i] = static_cast<i32>(l.texels - c.levels[0].texels);
    }
    return p;
}

// The texel fetch and sample stage are inlined into every kernel, which is what makes the
// kernels quick; under the address and thread sanitizers that inlining makes each kernel unit
// take minutes to build, so there they stay calls (still instrumented).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVR_RASTER_FETCH __attribute__((noinline))
#else
#define KVR_RASTER_FETCH KVR_RASTER_INLINE
#endif

// Texels at indices, every lane (the indices are in range whatever the lane holds). Plain loads
// and inserts, not the gather instruction: where 256-bit work runs as two halves (AMD's first
// Zen) the gather is far slower than the loads.
KVR_RASTER_FETCH vu Fetch(const u32* texels, vi at)
{
#if KVR_SIMD_WIDTH == 8
    const __m128i lo = _mm256_castsi256_si128((__m256i)at), hi = _mm256_extracti128_si256((__m256i)at, 1);
    __m128i a = _mm_cvtsi32_si128(static_cast<i32>(texels[_mm_cvtsi128_si32(lo)]));
    __m128i b = _mm_cvtsi32_si128(static_cast<i32>(texels[_mm_cvtsi128_si32(hi)]));
    a = _mm_insert_epi32(a, static_cast<i32>(texels[_mm_extract_epi32(lo, 1)]), 1);
    b = _mm_insert_epi32(b, static_cast<i32>(texels[_mm_extract_epi32(hi, 1)]), 1);
    a = _mm_insert_epi32(a, static_cast<i32>(texels[_mm_extract_epi32(lo, 2)]), 2);
    b = _mm_insert_epi32(b, static_cast<i32>(texels[_mm_extract_epi32(hi, 2)]), 2);
    a = _mm_insert_epi32(a, static_cast<i32>(texels[_mm_extract_epi32(lo, 3)]), 3);
    b = _mm_insert_epi32(b, static_cast<i32>(texels[_mm_extract_epi32(hi, 3)]), 3);
    return (vu)_mm256_set_m128i(b, a);
#else
    return (vu)_mm_setr_epi32(static_cast<i32>(texels[at[0]]), static_cast<i32>(texels[at[1]]),
                              static_cast<i32>(texels[at[2]]), static_cast<i32>(texels[at[3]]));
#endif
}

#if KVR_SIMD_WIDTH == 8
// The texels at indices and the ones after them, every lane (both in range whatever the lane
// holds): one 64-bit load a lane instead of two.
KVR_RASTER_FETCH void FetchPairs(const u32* texels, vi at, vu& first, vu& second)
{
    alignas(32) i32 i[8];
    std::memcpy(i, &at, sizeof i);
    auto pair = [&](i32 a, i32 b) {
        const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i_u*>(texels + a)));
        return _mm_castpd_ps(_mm_loadh_pd(lo, reinterpret_cast<const f64*>(texels + b)));
    };
    const __m256 y0 = _mm256_set_m128(pair(i[4], i[5]), pair(i[0], i[1]));
    const __m256 y1 = _mm256_set_m128(pair(i[6], i[7]), pair(i[2], i[3]));
    first = (vu)_mm256_shuffle_ps(y0, y1, 0x88);
    second = (vu)_mm256_shuffle_ps(y0, y1, 0xDD);
}
#endif

// Sample stage for one level: texels of the lanes in bits; lanes dropped by the colour key are
// cleared from bits.
template <bool Linear, bool Key>
KVR_RASTER_FETCH vu SampleV(const DrawContext& c, const LevelLanes& p, vf u, vf v, u32& bits)
{
    const u32* texels = c.levels[0].texels;
    const u8* mask = c.levels[0].mask;
    vu out = {};
    if constexpr (!Linear) {
        const vi tx = (FloorV(ClampCoordV(u * p.fw)) >> 8) & p.wmask;
        const vi ty = (FloorV(ClampCoordV(v * p.fh)) >> 8) & p.hmask;
        const vi at = ty * p.width + tx + p.offset;
        if constexpr (!Key) return Fetch(texels, at);
        for (u32 b = bits; b; b &= b - 1) {
            const i32 i = __builtin_ctz(b);
            if (Key && mask[at[i]]) {
                bits &= ~(1u << i);
                continue;
            }
            out[i] = texels[at[i]];
        }
        return out;
    } else {
        const vi fx = FloorV(ClampCoordV(u * p.fw - 128.0f));
        const vi fy = FloorV(ClampCoordV(v * p.fh - 128.0f));
        const vu wx = (vu)(fx & 255), wy = (vu)(fy & 255);
        const vi xa = (fx >> 8) & p.wmask;
        const vi xb = (xa + 1) & p.wmask;
        const vi ya = (fy >> 8) & p.hmask;
        const vi r0 = ya * p.width + p.offset;
        const vi r1 = ((ya + 1) & p.hmask) * p.width + p.offset;
        if constexpr (!Key) {
            const vi i00 = r0 + xa, i10 = r0 + xb, i01 = r1 + xa, i11 = r1 + xb;
#if KVR_SIMD_WIDTH == 8
            // Unless a lane wraps to the row's first texel, each row's two texels lie side by side.
            if (Bits(xa == p.wmask) == 0) {
                vu t00, t10, t01, t11;
                FetchPairs(texels, i00, t00, t10);
                FetchPairs(texels, i01, t01, t11);
                return BilinearV(t00, t10, t01, t11, wx, wy);
            }
#endif
            return BilinearV(Fetch(texels, i00), Fetch(texels, i10), Fetch(texels, i01), Fetch(texels, i11), wx, wy);
        }
        vu t00 = {}, t10 = {}, t01 = {}, t11 = {};
        for (u32 b = bits; b; b &= b - 1) {
            const i32 i = __builtin_ctz(b);
            const i32 i00 = r0[i] + xa[i], i10 = r0[i] + xb[i], i01 = r1[i] + xa[i], i11 = r1[i] + xb[i];
            t00[i] = texels[i00];
            t10[i] = texels[i10];
            t01[i] = texels[i01];
            t11[i] = texels[i11];
            if (Key) {
                // The nearest texel decides; keyed neighbours take its colour.
                const i32 n = (wy[i] >= 128 ? r1[i] : r0[i]) + (wx[i] >= 128 ? xb[i] : xa[i]);
                if (mask[n]) {
                    bits &= ~(1u << i);
                    continue;
                }
                const u32 nearest = texels[n];
                if (mask[i00]) t00[i] = nearest;
                if (mask[i10]) t10[i] = nearest;
                if (mask[i01]) t01[i] = nearest;
                if (mask[i11]) t11[i] = nearest;
            }
        }
        return BilinearV(t00, t10, t01, t11, wx, wy);
    }
}

// KVR_PackChannels lane by lane.
template <KVR_PixelFormat F>
KVR_RASTER_INLINE vu PackV(vu a, vu r, vu g, vu b)
{
    constexpr KVR_PixelLayout L = KVR_PixelLayoutOf(F);
    return ((a >> (8 - L.bits[KVR_ARGB_A])) << L.shift[KVR_ARGB_A]) |
        ((r >> (8 - L.bits[KVR_ARGB_R])) << L.shift[KVR_ARGB_R]) |
        ((g >> (8 - L.bits[KVR_ARGB_G])) << L.shift[KVR_ARGB_G]) |
        ((b >> (8 - L.bits[KVR_ARGB_B])) << L.shift[KVR_ARGB_B]);
}

// Stored pixels as ARGB8888 (an XRGB target's alpha as 255).
template <i32 TK>
KVR_RASTER_INLINE vu DecodeTargetV(const DrawContext& c, vu p)
{
    if constexpr (TK == kT8888) {
        return c.target_format == kARGB8888 ? p : (p | 0xFF000000u);
    } else if constexpr (TK == kT565) {
        const vu r = (p >> 11) & 31u, g = (p >> 5) & 63u, b = p & 31u;
        return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
    } else {
        const vu r = (p >> 10) & 31u, g = (p >> 5) & 31u, b = p & 31u;
        return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
    }
}

// Channels as the target stores them.
template <i32 TK>
KVR_RASTER_INLINE vu EncodeTargetV(const DrawContext& c, vu a, vu r, vu g, vu b)
{
    if constexpr (TK == kT8888)
        return ((a << 24) & c.alpha_write_mask) | PackV<kXRGB8888>(a, r, g, b);
    else
        return TK == kT565 ? PackV<kRGB565>(a, r, g, b) : PackV<kRGB555>(a, r, g, b);
}

constexpr i32 TargetBytes(i32 tk) { return tk == kT8888 ? 4 : 2; }

template <i32 TK>
KVR_RASTER_INLINE u32 LoadPixel(const u8* at)
{
    if constexpr (TK == kT8888) {
        u32 q;
        std::memcpy(&q, at, 4);
        return q;
    } else {
        u16 q;
        std::memcpy(&q, at, 2);
        return q;
    }
}

template <i32 TK>
KVR_RASTER_INLINE void StorePixel(u8* at, u32 v)
{
    if constexpr (TK == kT8888) {
        std::memcpy(at, &v, 4);
    } else {
        const u16 q = static_cast<u16>(v);
        std::memcpy(at, &q, 2);
    }
}

template <i32 TK>
KVR_RASTER_INLINE vu ReadTargetV(const DrawContext& c, const u8* row, i32 xb, bool whole, u32 bits)
{
    constexpr i32 kBytes = TargetBytes(TK);
    vu p = {};
    if (whole) {
        if constexpr (TK == kT8888) {
            std::memcpy(&p, row + xb * 4, sizeof p);
        } else {
            vs q;
            std::memcpy(&q, row + xb * 2, sizeof q);
            p = __builtin_convertvector(q, vu);
        }
    } else {
        for (u32 b = bits; b; b &= b - 1) {
            const i32 i = __builtin_ctz(b);
            p[i] = LoadPixel<TK>(row + (xb + i) * kBytes);
        }
    }
    return DecodeTargetV<TK>(c, p);
}

// Write stage: packs and stores the lanes in bits, leaving the others as they are.
template <i32 TK>
KVR_RASTER_INLINE void WriteTargetV(const DrawContext& c, u8* row, i32 xb, bool whole, u32 bits, vu a, vu r, vu g, vu b)
{
    constexpr i32 kBytes = TargetBytes(TK);
    vu v = EncodeTargetV<TK>(c, a, r, g, b);
    if (whole) {
        if constexpr (TK == kT8888) {
            if (bits != (1u << W) - 1) {
                vu old;
                std::memcpy(&old, row + xb * 4, sizeof old);
                v = Lane(bits) ? v : old;
            }
            std::memcpy(row + xb * 4, &v, sizeof v);
        } else {
            if (bits != (1u << W) - 1) {
                vs old;
                std::memcpy(&old, row + xb * 2, sizeof old);
                v = Lane(bits) ? v : __builtin_convertvector(old, vu);
            }
            const vs q = __builtin_convertvector(v, vs);
            std::memcpy(row + xb * 2, &q, sizeof q);
        }
    } else {
        for (u32 m = bits; m; m &= m - 1) {
            const i32 i = __builtin_ctz(m);
            StorePixel<TK>(row + (xb + i) * kBytes, v[i]);
        }
    }
}

// The pixels a block reads and writes: W columns of a row from xb (lanes outside the span
// untouched), or packed lanes, each with a pixel and a depth of its own (byte offsets into the
// target and the depth buffer).
struct BlockPixels {
    u8* row;
    u8* zrow;
    i32 xb;
    bool whole;
    const i64* at;
    const i64* zat;
};

// A block's attributes, one vector each.
struct BlockLanes {
    vf Z, Wv, U, V, R, G, B, Av, SR, SG, SB;
};

// Packed lanes' stored pixels, those in bits.
template <i32 TK>
KVR_RASTER_INLINE vu ReadPackedV(const DrawContext& c, const i64* at, u32 bits)
{
    vu p = {};
    for (u32 b = bits; b; b &= b - 1) {
        const i32 i = __builtin_ctz(b);
        p[i] = LoadPixel<TK>(c.colour + at[i]);
    }
    return DecodeTargetV<TK>(c, p);
}

// The stages after the depth test, for the lanes in bits (some passed it); zb holds the depths
// the test read.
template <i32 TK, u32 F, bool Packed>
KVR_RASTER_INLINE void ShadeV(const DrawContext& c, const TriangleSetup& t, const LevelLanes& level0,
                              const BlockLanes& l, const vf& zb, u32 bits, const BlockPixels& px)
{
    constexpr bool tex = (F & kKTex) != 0;
    constexpr bool persp = (F & kKPersp) != 0;
    constexpr bool ztest = (F & kKZTest) != 0;
    constexpr bool zwrite = (F & kKZWrite) != 0;
    constexpr bool blend = (F & kKBlend) != 0;
    constexpr bool atest = (F & kKATest) != 0;
    constexpr bool key = (F & kKKey) != 0;
    constexpr bool add_specular = (F & kKSpecular) != 0;
    constexpr bool linear = (F & kKLinear) != 0;
    constexpr bool mip = (F & kKMip) != 0;
    const vf &Z = l.Z, &Wv = l.Wv, &U = l.U, &V = l.V, &R = l.R, &G = l.G, &B = l.B, &Av = l.Av;
    const vf &SR = l.SR, &SG = l.SG, &SB = l.SB;
    // Sample stage.
    const vf w = persp ? 1.0f / Wv : Splat(t.w_const);
    vu texel = SplatU(0xFFFFFFFFu);
    if (tex) {
        const vf u = U * w, v = V * w;
        vi level = {};
        vu frac = {};
        if (mip) {
            const f32 lw = static_cast<f32>(c.levels[0].width), lh = static_cast<f32>(c.levels[0].height);
            const vf dux = (t.fdx[kU] - u * t.fdx[kW]) * w * lw;
            const vf dvx = (t.fdx[kV] - v * t.fdx[kW]) * w * lh;
            const vf duy = (t.fdy[kU] - u * t.fdy[kW]) * w * lw;
            const vf dvy = (t.fdy[kV] - v * t.fdy[kW]) * w * lh;
            const vf rho2 = MaxOf(dux * dux + dvx * dvx, duy * duy + dvy * dvy);
            vf lod = rho2 > 1.0e-20f ? 0.5f * FastLog2V(rho2) : Splat(-64.0f);
            // The footprint holds for an aligned group of four, taken at the group's first
            // pixel that passed the depth test.
            const f32 first = lod[__builtin_ctz(bits)];
            for (i32 g = 0; g < W; g += 4) {
                const u32 gb = (bits >> g) & 15u;
                const f32 l = gb ? lod[g + __builtin_ctz(gb)] : first;
                for (i32 k = 0; k < 4; ++k) lod[g + k] = l;
            }
            const vi above = lod > 0.0f;
            const f32 top = static_cast<f32>(c.level_count - 1);
            if (!c.mip_linear) {
                level = above & __builtin_convertvector(MinOf(lod + 0.5f, Splat(top)), vi);
            } else {
                const vi at_top = lod >= top;
                const vi whole = __builtin_convertvector(lod, vi);
                const vu fr = (vu) __builtin_convertvector((lod - __builtin_convertvector(whole, vf)) * 256.0f, vi);
                level = above & (at_top ? SplatI(c.level_count - 1) : whole);
                frac = (vu)(above & ~at_top) & fr;
            }
        }
        const LevelLanes pa = mip ? LevelsOf(c, level, bits) : level0;
        texel = SampleV<linear, key>(c, pa, u, v, bits);
        if (mip) {
            const u32 second = bits & Bits((vi)(frac != 0u));
            if (second) {
                u32 kept = second;
                const vu t1 = SampleV<linear, key>(c, LevelsOf(c, level + 1, second), u, v, kept);
                bits &= ~(second & ~kept);
                texel = Lerp8888V(texel, t1, MinU(frac, 255));
            }
        }
        if (!bits) return;
    }

    // Combine stage: texel x diffuse / 255 with the diffuse scaled to 0..65535.
    vu orr = (((texel >> 16) & 255u) * ToScaledV(R * w) + 32768u) >> 16;
    vu og = (((texel >> 8) & 255u) * ToScaledV(G * w) + 32768u) >> 16;
    vu ob = ((texel & 255u) * ToScaledV(B * w) + 32768u) >> 16;
    vu oa = ((texel >> 24) * ToScaledV(Av * w) + 32768u) >> 16;
    if (add_specular) {
        orr = MinU(orr + ToByteV(SR * w), 255);
        og = MinU(og + ToByteV(SG * w), 255);
        ob = MinU(ob + ToByteV(SB * w), 255);
    }
    if (atest) {
        bits &= Bits((vi)(oa >= c.aref));
        if (!bits) return;
    }

    // Blend stage.
    if (blend) {
        const vu d = Packed ? ReadPackedV<TK>(c, px.at, bits) : ReadTargetV<TK>(c, px.row, px.xb, px.whole, bits);
        const vu dA = d >> 24, dR = (d >> 16) & 255u, dG = (d >> 8) & 255u, dB = d & 255u;
        switch (c.blend_kind) {
        case kBlendKindAlpha: {
            const vu ia = 255u - oa;
            orr = Div255V(orr * oa + dR * ia);
            og = Div255V(og * oa + dG * ia);
            ob = Div255V(ob * oa + dB * ia);
            oa = Div255V(oa * oa + dA * ia);
            break;
        }
        case kBlendKindAdd:
            orr = MinU(orr + dR, 255);
            og = MinU(og + dG, 255);
            ob = MinU(ob + dB, 255);
            oa = MinU(oa + dA, 255);
            break;
        default:  // kBlendKindSrcAlphaAdd; the others never get a vector kernel
            orr = MinU(Div255V(orr * oa) + dR, 255);
            og = MinU(Div255V(og * oa) + dG, 255);
            ob = MinU(Div255V(ob * oa) + dB, 255);
            oa = MinU(Div255V(oa * oa) + dA, 255);
            break;
        }
    }

    // Write stage.
    if constexpr (!Packed) {
        WriteTargetV<TK>(c, px.row, px.xb, px.whole, bits, oa, orr, og, ob);
        if (zwrite) {
            if (ztest && px.whole) {
                const vf zo = Lane(bits) ? Z : zb;
                std::memcpy(px.zrow + px.xb * 4, &zo, sizeof zo);
            } else {
                for (u32 m = bits; m; m &= m - 1) {
                    const i32 i = __builtin_ctz(m);
                    const f32 q = Z[i];
                    std::memcpy(px.zrow + (px.xb + i) * 4, &q, 4);
                }
            }
        }
    } else {
        const vu v = EncodeTargetV<TK>(c, oa, orr, og, ob);
        for (u32 m = bits; m; m &= m - 1) {
            const i32 i = __builtin_ctz(m);
            StorePixel<TK>(c.colour + px.at[i], v[i]);
            if (zwrite) {
                const f32 q = Z[i];
                std::memcpy(c.depth + px.zat[i], &q, 4);
            }
        }
    }
}

template <i32 TK, u32 F>
void SpanKernelV(const DrawContext& c, const TriangleSetup& t, const Span* spans, i32 count)
{
    constexpr bool tex = (F & kKTex) != 0;
    constexpr bool persp = (F & kKPersp) != 0;
    constexpr bool ztest = (F & kKZTest) != 0;
    constexpr bool add_specular = (F & kKSpecular) != 0;
    constexpr bool mip = (F & kKMip) != 0;

    const vi lanes = Lanes();
    // Steps of the attributes per pixel; those the scalar kernel leaves alone get 0 and are
    // never read.
    const v8f D = {t.fdx[kZ],
                   persp ? t.fdx[kW] : 0.0f,
                   tex ? t.fdx[kU] : 0.0f,
                   tex ? t.fdx[kV] : 0.0f,
                   t.fdx[kR],
                   t.fdx[kG],
                   t.fdx[kB],
                   t.fdx[kA]};
    const v4f DS = {t.fdx[kSR], t.fdx[kSG], t.fdx[kSB], 0.0f};
    constexpr v8i kStepped = {-1, persp ? -1 : 0, tex ? -1 : 0, tex ? -1 : 0, -1, -1, -1, -1};
    constexpr v4i kSteppedS = {-1, -1, -1, 0};
    // Jumps need round-to-nearest; the caller's thread may have set another mode.
    const bool nearest = (_mm_getcsr() & 0x6000u) == 0;
    // The planes, read once: the pixel writes may alias anything as far as the compiler knows.
    v4d c0, c1, x0d, x1d, y0d, y1d;
    std::memcpy(&c0, t.c, sizeof c0);
    std::memcpy(&c1, t.c + 4, sizeof c1);
    std::memcpy(&x0d, t.dx, sizeof x0d);
    std::memcpy(&x1d, t.dx + 4, sizeof x1d);
    std::memcpy(&y0d, t.dy, sizeof y0d);
    std::memcpy(&y1d, t.dy + 4, sizeof y1d);
    const v4d cs = {t.c[kSR], t.c[kSG], t.c[kSB], 0.0}, xs = {t.dx[kSR], t.dx[kSG], t.dx[kSB], 0.0},
              ys = {t.dy[kSR], t.dy[kSG], t.dy[kSB], 0.0};
    // The plans carry from span to span: they are checked before each use.
    Plan8 plan;
    JumpPlan<v4f, v4i> plan_s;
    plan.None(kStepped);
    NoPlan<v4f, v4i>(kSteppedS, plan_s);
    const LevelLanes level0 = Level0(c);

    // Spans of W pixels or fewer are packed side by side, several to a block, each lane with a
    // pixel of its own: a triangle of a few dozen pixels then fills few blocks, where blocks
    // aligned on its rows would be mostly empty. The pixels are a triangle's own, so their order
    // does not matter. Not with mipmaps, whose level holds for an aligned group of four.
    constexpr bool pack = !mip;
    constexpr i32 kBytes = TargetBytes(TK);
    alignas(32) f32 PQ[2 * W][8];
    alignas(16) f32 PQS[2 * W][4];
    i64 PC[2 * W + 4], PZ[2 * W + 4];  // the lanes' byte offsets into the target and the depth buffer
    typedef i64 v4q __attribute__((vector_size(32)));
    constexpr v4q kQuad = {0, 1, 2, 3};
    i32 filled = 0;
    // Draws packed lanes 0 to n - 1.
    auto flush = [&](i32 n) __attribute__((always_inline))
    {
        BlockLanes l;
        Transpose(PQ, l.Z, l.Wv, l.U, l.V, l.R, l.G, l.B, l.Av);
        if (add_specular)
            TransposeSpecular(PQS, l.SR, l.SG, l.SB);
        else
            l.SR = l.SG = l.SB = vf{};
        u32 bits = (1u << n) - 1;
        vf zb = {};
        if (ztest) {
            auto load = [&](i32 m) __attribute__((always_inline))
            {
                for (i32 i = 0; i < m; ++i) {
                    f32 q;
                    std::memcpy(&q, c.depth + PZ[i], 4);
                    zb[i] = q;
                }
            };
            // A full block's loads with no loop bound by n.
            if (n == W)
                load(W);
            else
                load(n);
            bits &= Bits(l.Z <= zb);
            if (!bits) return;
        }
        ShadeV<TK, F, true>(c, t, level0, l, zb, bits, BlockPixels{nullptr, nullptr, 0, false, PC, PZ});
    };

    for (const Span* span = spans; span != spans + count; ++span) {
        const i32 y = span->y, x0 = span->x0, x1 = span->x1;
        u8* row = c.colour + static_cast<i64>(y) * c.pitch;
        u8* zrow = c.depth ? c.depth + static_cast<i64>(y) * c.depth_pitch : nullptr;
        // The attributes at the span's first pixel, as the scalar kernel computes them.
        static_assert(kZ == 0 && kW == 1 && kU == 2 && kV == 3 && kR == 4 && kG == 5 && kB == 6 && kA == 7);
        static_assert(kSR == 8 && kSG == 9 && kSB == 10);
        v8f A;
        v4f AS = {};
        {
            const f64 fy = static_cast<f64>(y), fx = static_cast<f64>(x0);
            Join8(PlanesAt(c0, x0d, y0d, fx, fy), PlanesAt(c1, x1d, y1d, fx, fy), A);
            if (add_specular) AS = PlanesAt(cs, xs, ys, fx, fy);
        }
        if (pack && x1 - x0 <= W) {
            // Every lane's pixel from the span's first on, as in the blocks below; filled moves
            // on by the span's pixels only, so the next span's overwrite the rest.
            const i64 at = static_cast<i64>(y) * c.pitch + static_cast<i64>(x0) * kBytes;
            const i64 zat = static_cast<i64>(y) * c.depth_pitch + static_cast<i64>(x0) * 4;
            StepRows<W, add_specular>(A, AS, D, DS, PQ + filled, PQS + filled);
            for (i32 k = 0; k < W; k += 4) {
                const v4q ats = at + (kQuad + k) * kBytes, zats = zat + (kQuad + k) * 4;
                std::memcpy(PC + filled + k, &ats, sizeof ats);
                std::memcpy(PZ + filled + k, &zats, sizeof zats);
            }
            filled += x1 - x0;
            if (filled >= W) {
                flush(W);
                filled -= W;
                std::memcpy(PQ[0], PQ[W], (W - 1) * sizeof PQ[0]);
                if (add_specular) std::memcpy(PQS[0], PQS[W], (W - 1) * sizeof PQS[0]);
                std::memcpy(PC, PC + W, (W - 1) * sizeof PC[0]);
                std::memcpy(PZ, PZ + W, (W - 1) * sizeof PZ[0]);
            }
            continue;
        }
        for (i32 xb = x0 & ~(W - 1); xb < x1; xb += W) {
            const i32 lo = std::max(x0 - xb, 0), hi = std::min(x1 - xb, W);
            // Whole: the block lies inside the drawn columns, so it is read and written as a vector
            // (lanes outside the span are written back as they were; the row is this task's alone).
            const bool whole = xb + W <= c.width;
            const i32 last = hi - lo - 1;  // steps from the block's first live pixel to its last
            vf Z = {}, Wv = {}, U = {}, V = {}, R = {}, G = {}, B = {}, Av = {}, SR = {}, SG = {}, SB = {};
            // Attributes, stepped exactly as the scalar kernel steps them. In a block whose every
            // lane is live the steps are jumped while within a binade (see JumpSteps); otherwise,
            // and in the part-filled blocks of short spans, where planning costs more than it saves,
            // one vector holds the eight first attributes of a pixel, stepped pixel by pixel, and a
            // transpose turns pixels into lanes. Lanes outside the span hold the span's first pixel
            // or pixels stepped on past its end, and are never used.
            v8f EA;
            v4f ES = {};
            const bool jump = last == W - 1 && nearest && plan.Try(A, D, kStepped, last, EA) &&
                (!add_specular || Jump<v4f, v4i, v4u>(plan_s, AS, DS, kSteppedS, last, ES));
            vf K = {};
            if (jump) {
                K = __builtin_convertvector(MinI(MaxI(lanes - lo, SplatI(0)), SplatI(last)), vf);
                Z = Lane<0>(A) + K * plan.R<0>();
            } else {
                // Q[W + k] holds the pixel k steps on, for every k: the span's ends vary from
                // block to block and loops bounded by them mispredict, while the steps past the
                // span are only thrown away. Lanes before it read the rows below Q[W].
                alignas(32) f32 Q[2 * W + 1][8];
                alignas(16) f32 QS[2 * W + 1][4];
#pragma GCC unroll 17
                for (i32 i = 0; i < W; ++i) {
                    std::memcpy(Q[i], &A, sizeof A);
                    if (add_specular) std::memcpy(QS[i], &AS, sizeof AS);
                }
                StepRows<W + 1, add_specular>(A, AS, D, DS, Q + W, QS + W);
                Transpose(Q + W - lo, Z, Wv, U, V, R, G, B, Av);
                if (add_specular) TransposeSpecular(QS + W - lo, SR, SG, SB);
                std::memcpy(&A, Q[W + hi - lo], sizeof A);
                if (add_specular) std::memcpy(&AS, QS[W + hi - lo], sizeof AS);
            }
            const vi live = (lanes >= lo) & (lanes < hi);
            u32 bits = Bits(live);

            // Depth stage.
            vf zb = {};
            if (ztest) {
                if (whole) {
                    std::memcpy(&zb, zrow + xb * 4, sizeof zb);
                } else {
                    for (i32 i = lo; i < hi; ++i) {
                        f32 q;
                        std::memcpy(&q, zrow + (xb + i) * 4, 4);
                        zb[i] = q;
                    }
                }
                bits &= Bits(Z <= zb);
            }
            if (jump) {
                if (bits) {
                    Wv = Lane<1>(A) + K * plan.R<1>();
                    U = Lane<2>(A) + K * plan.R<2>();
                    V = Lane<3>(A) + K * plan.R<3>();
                    R = Lane<4>(A) + K * plan.R<4>();
                    G = Lane<5>(A) + K * plan.R<5>();
                    B = Lane<6>(A) + K * plan.R<6>();
                    Av = Lane<7>(A) + K * plan.R<7>();
                    if (add_specular) {
                        SR = Lane<0>(AS) + K * Lane<0>(plan_s.r);
                        SG = Lane<1>(AS) + K * Lane<1>(plan_s.r);
                        SB = Lane<2>(AS) + K * Lane<2>(plan_s.r);
                    }
                }
                // The step after the last live pixel is a real one.
                Add8(EA, D, A);
                if (add_specular) AS = ES + DS;
            }
            if (!bits) continue;

            ShadeV<TK, F, false>(c, t, level0, BlockLanes{Z, Wv, U, V, R, G, B, Av, SR, SG, SB}, zb, bits,
                                 BlockPixels{row, zrow, xb, whole, nullptr, nullptr});
        }
    }
    if (pack && filled) flush(filled);
}

template <i32 TK, i32... I>
void FillKernels(SpanKernel* out, std::integer_sequence<i32, I...>)
{
    ((out[2 * I] = &SpanKernelV<TK, kSpecialised[I]>, out[2 * I + 1] = &SpanKernelV<TK, kSpecialised[I] | kKPersp>),
     ...);
}
