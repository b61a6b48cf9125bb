// Screen-aligned sprite blitters: unscaled keyed and silhouette copies, and scaled
// keyed and additive ones through a column table.
#include <cstring>

#include "KVR_Rasterizers.h"
#include "KVR_ScaledBlitWalk.h"

// Shared by the scaled blitters of this file and refilled by each call, so two of them must not
// run at the same time.
i32 g_blit_columns[KVR_BLIT_COLUMNS];

namespace {

template <bool Silhouette>
void BlitUnscaled(u8* d, const u8* s, i32 width, i32 height, i32 pitch, i32 stride, i32 colour)
{
    if (!d || !s || width <= 0 || height <= 0) return;
    // The low byte of the colour picks one 256-entry row; the silhouette form writes that byte
    // itself instead.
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
                // Copied with memcpy because s + x need not be aligned. The shortcut matches the
                // single test only while g_key4 holds g_key in all four bytes.
                u32 group;
                std::memcpy(&group, s + x, 4);
                if (group == g_key4) continue;
                for (i32 k = 0; k < 4; ++k) put(d + x + k, s[x + k]);
            }
        }
        // Takes the last 1 to 3 pixels, or the whole row when it is narrower than 4.
        for (; x < width; ++x) put(d + x, s[x]);
        d += pitch;
        s += stride;
    }
}

template <bool Additive>
void BlitScaled(const KVR_ScaledBlit* blit, i32 colour)
{
    const u8* tint = g_modulate_table + (colour & 0xFF) * 256;
    rasterizers::WalkScaledBlit(blit, g_blit_columns, [&](u8* d, const u8* row, i32 width) {
        for (i32 i = 0; i < width; ++i) {
            const u8 t = row[g_blit_columns[i]];
            // The key is compared before tinting, so a tinted value equal to the key is still
            // drawn.
            if (t == g_key) continue;
            // The frame pixel picks the table row and the tinted texel the column.
            if constexpr (Additive)
                d[i] = g_additive_table[d[i] * 256 + tint[t]];
            else
                d[i] = tint[t];
        }
    });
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
