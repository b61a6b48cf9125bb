// The walk the scaled sprite blitters share: argument checks, the 16.16 steps with their
// lead-ins, the source column of every destination column and the source row of every
// destination row. Private to the rasterizers.
#pragma once

#include <cstddef>

#include "KVR_Rasterizers.h"

namespace rasterizers {

// Fills columns[0 .. width - 1] with the source column of each destination column, then
// calls row(destination, source_row, width) for each destination row, source_row pointing
// at the sampled row's column 0 of the source rectangle. Samples stay inside the
// rectangle: a lead-in may point past its end. A blit with nothing to draw calls nothing
// and leaves columns as it was.
template <typename RowFn>
void WalkScaledBlit(const KVR_ScaledBlit* blit, i32* columns, RowFn&& row)
{
    if (!blit || !blit->destination || !blit->texels) return;
    const i32 width = blit->width, height = blit->height;
    if (width < 1 || width > KVR_BLIT_COLUMNS || height < 1) return;
    const u32 step_x = static_cast<u32>(blit->step_x), step_y = static_cast<u32>(blit->step_y);
    const u32 u0 = blit->lead_in_x > 0 ? static_cast<u32>(blit->lead_in_x) * step_x : 0;
    const u32 v0 = blit->lead_in_y > 0 ? static_cast<u32>(blit->lead_in_y) * step_y : 0;
    const i32 max_col = blit->source_width > 0 ? blit->source_width - 1 : 0x7FFFFFFF;
    const i32 max_row = blit->source_height > 0 ? blit->source_height - 1 : 0x7FFFFFFF;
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
        row(d, blit->texels + static_cast<ptrdiff_t>(blit->source_y + r) * blit->stride + blit->source_x, width);
        d += blit->pitch;
    }
}

}  // namespace rasterizers
