// A linear congruential generator; the top bits of the state are the best distributed.
#include "KVR_Random.h"

namespace {
u32 s_random_state = 1;
}

i32 KVR_Random()
{
    s_random_state = s_random_state * 1103515245u + 12345u;
    return static_cast<i32>((s_random_state >> 16) & KVR_RANDOM_MAX);
}

f32 KVR_RandomUnit() { return static_cast<f32>(KVR_Random()) / static_cast<f32>(KVR_RANDOM_MAX); }

void KVR_SeedRandom(u32 seed) { s_random_state = seed; }
