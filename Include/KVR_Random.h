// The engine's random numbers: a 15-bit generator (0..32767) with a fixed start state,
// so that every run repeats the same sequence whatever the C library does.
#pragma once

#include "KVR_Types.h"

enum {
    KVR_RANDOM_MAX = 32767
};

// The next value, 0..KVR_RANDOM_MAX.
i32 KVR_Random();
// The next value as r = value / 32767, 0..1 inclusive.
f32 KVR_RandomUnit();
// Restarts the sequence from seed (the start state is seed 1).
void KVR_SeedRandom(u32 seed);
