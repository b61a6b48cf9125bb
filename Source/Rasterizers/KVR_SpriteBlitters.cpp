// Screen-aligned sprite blitters: unscaled keyed and silhouette copies, and scaled
// keyed and additive ones through a column table.
#include <cstring>

#include "KVR_Rasterizers.h"

i32 g_blit_columns[KVR_BLIT_COLUMNS];

namespace {

template <bool Silhouette>
void BlitUnscaled(u8* d, const u8* s, i32 width, i32 height, i32 pitch, i32 stride, i32 colour)
{
    if (!d || !s || width <= 0 || height <= 0) return;
    const u8* tint = g_modulate_table + (colour & 0xFF) * 256;
    const u8 c = static_cast<u8>(colour);
    const u8 key = g_key;
    auto put = [&](u8* to, u8 t) {
        if (t == key) return;
        *to = Silhouette ? c : tint[t];
    };
    for (i32 y = 0; y < height; ++y) {
        i32 x = 0;
        if (width >= 4) {
            // Whole groups of key are passed over in one test.
            for (; x + 4 <= width; x += 4) {
                u32 group;
                std::memcpy(&group, s + x, 4);
                if (group == g_key4) continue;
                for (i32 k = 0; k < 4; ++k) put(d + x + k, s[x + k]);
            }
        }
        for (; x < width; ++x) put(d + x, s[x]);
        d += pitch;
        s += stride;
    }
}

template <bool Additive>
void BlitScaled(const KVR_ScaledBlit* blit, i32 colour)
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
    u32 u = u0;
    for (i32 i = 0; i < width; ++i, u += step_x) {
        const i32 c = static_cast<i32>(u >> 16);
        g_blit_columns[i] = c > max_col ? max_col : c;
    }
    const u8* tint = g_modulate_table + (colour & 0xFF) * 256;
    u8* d = blit->destination;
    u32 v = v0;
    for (i32 j = 0; j < height; ++j, v += step_y) {
        i32 r = static_cast<i32>(v >> 16);
        if (r > max_row) r = max_row;
        const u8* row = blit->texels + static_cast<ptrdiff_t>(blit->source_y + r) * blit->stride + blit->source_x;
        for (i32 i = 0; i < width; ++i) {
            const u8 t = row[g_blit_columns[i]];
            if (t == g_key) continue;
            if constexpr (Additive)
                d[i] = g_additive_table[d[i] * 256 + tint[t]];
            else
                d[i] = tint[t];
        }
        d += blit->pitch;
    }
}

}  // namespace

void BlitSpriteKeyed(u8* destination, const u8* source, i32 width, i32 height, i32 pitch, i32 stride, i32 colour)
{
    BlitUnscaled<false>(destination, source, width, height, pitch, stride, colour);
}

void BlitSpriteSilhouette(u8* destination, const u8* source, i32 width, i32 height, i32 pitch, i32 stride, i32 colour)
{
    BlitUnscaled<true>(destination, source, width, height, pitch, stride, colour);
}

void BlitSpriteKeyedScaled(const KVR_ScaledBlit* blit, i32 colour) { BlitScaled<false>(blit, colour); }

void BlitSpriteAdditiveScaled(const KVR_ScaledBlit* blit, i32 colour) { BlitScaled<true>(blit, colour); }
