// The variant sprite blitters, which blend instead of tinting, and the reciprocal table.
#include <cfenv>
#include <cstring>

#include "KVR_Rasterizers.h"
#include "KVR_ScaledBlitWalk.h"

// Undefined for use until BuildReciprocalTable has run; before that it holds zeros.
f32 g_reciprocal_table[KVR_RECIPROCAL_TABLE];

namespace {

// The additive form skips key texels. The translucent form has no key test and blends each texel
// through the table, key value included.
template <bool Additive>
void BlitUnscaled(u8* d, const u8* s, i32 width, i32 height, i32 pitch, i32 stride)
{
    if (!d || !s || width <= 0 || height <= 0) return;
    const u8 key = g_key;
    for (i32 y = 0; y < height; ++y) {
        i32 x = 0;
        if constexpr (Additive) {
            if (width > 4) {
                // Whole groups of key are passed over in one test.
                for (; x + 4 <= width; x += 4) {
                    // Equals four single key tests only while g_key4 repeats g_key in all four
                    // bytes.
                    u32 group;
                    std::memcpy(&group, s + x, 4);
                    if (group == g_key4) continue;
                    for (i32 k = x; k < x + 4; ++k)
                        if (s[k] != key) d[k] = g_additive_table[s[k] * 256 + d[k]];
                }
            }
            for (; x < width; ++x)
                if (s[x] != key) d[x] = g_additive_table[s[x] * 256 + d[x]];
        } else {
            for (; x < width; ++x) d[x] = g_translucency_table[s[x] * 256 + d[x]];
        }
        d += pitch;
        s += stride;
    }
}

}  // namespace

void BlitSpriteTranslucent(u8* destination, const u8* source, i32 width, i32 height, i32 pitch, i32 stride)
{
    BlitUnscaled<false>(destination, source, width, height, pitch, stride);
}

void BlitSpriteAdditive(u8* destination, const u8* source, i32 width, i32 height, i32 pitch, i32 stride)
{
    BlitUnscaled<true>(destination, source, width, height, pitch, stride);
}

void BlitSpriteTranslucentScaled(const KVR_ScaledBlit* blit)
{
    // A local table, so this blitter leaves g_blit_columns alone.
    i32 columns[KVR_BLIT_COLUMNS];
    rasterizers::WalkScaledBlit(blit, columns, [&](u8* d, const u8* row, i32 width) {
        for (i32 i = 0; i < width; ++i) d[i] = g_translucency_table[row[columns[i]] * 256 + d[i]];
    });
}

void BuildReciprocalTable()
{
    // Whatever mode the caller draws in, each entry is the nearest float to 1 / i.
    const int mode = std::fegetround();
    // The division below rounds by the current mode, so it is switched for the loop and put back
    // at the end.
    std::fesetround(FE_TONEAREST);
    for (i32 i = 1; i < KVR_RECIPROCAL_TABLE; ++i) {
        g_reciprocal_table[i] = 1.0f / static_cast<f32>(i);
    }
    // 1 / 0 has no finite value, so the loop starts at 1 and this entry is set to 1 by hand.
    g_reciprocal_table[0] = 1.0f;
    std::fesetround(mode);
}
