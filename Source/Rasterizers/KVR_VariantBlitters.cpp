// The variant sprite blitters, which blend instead of tinting, and the reciprocal table.
#include <cfenv>
#include <cstring>

#include "KVR_Rasterizers.h"

f32 g_reciprocal_table[KVR_RECIPROCAL_TABLE];

namespace {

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
    if (!blit || !blit->destination || !blit->texels) return;
    const i32 width = blit->width, height = blit->height;
    if (width < 1 || width > KVR_BLIT_COLUMNS || height < 1) return;
    const u32 step_x = static_cast<u32>(blit->step_x), step_y = static_cast<u32>(blit->step_y);
    const u32 u0 = blit->lead_in_x > 0 ? static_cast<u32>(blit->lead_in_x) * step_x : 0;
    const u32 v0 = blit->lead_in_y > 0 ? static_cast<u32>(blit->lead_in_y) * step_y : 0;
    // Samples stay inside the source rectangle: a lead-in may point past its end.
    const i32 max_col = blit->source_width > 0 ? blit->source_width - 1 : 0x7FFFFFFF;
    const i32 max_row = blit->source_height > 0 ? blit->source_height - 1 : 0x7FFFFFFF;
    i32 columns[KVR_BLIT_COLUMNS];
    u32 u = u0;
    for (i32 i = 0; i < width; ++i, u += step_x) {
        const i32 c = static_cast<i32>(u >> 16);
        columns[i] = c > max_col ? max_col : c;
    }
    u8* d = blit->destination;
    u32 v = v0;
    for (i32 j = 0; j < height; ++j, v += step_y) {
        i32 r = static_cast<i32>(v >> 16);
        if (r > max_row) r = max_row;
        const u8* row = blit->texels + static_cast<ptrdiff_t>(blit->source_y + r) * blit->stride + blit->source_x;
        for (i32 i = 0; i < width; ++i) d[i] = g_translucency_table[row[columns[i]] * 256 + d[i]];
        d += blit->pitch;
    }
}

void BuildReciprocalTable()
{
    // Whatever mode the caller draws in, each entry is the nearest float to 1 / i.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    for (i32 i = 1; i < KVR_RECIPROCAL_TABLE; ++i) {
        g_reciprocal_table[i] = 1.0f / static_cast<f32>(i);
    }
    g_reciprocal_table[0] = 1.0f;
    std::fesetround(mode);
}
