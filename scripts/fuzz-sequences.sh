#!/usr/bin/env bash
# A bounded fuzz run of sequences of engine calls (making, linking, copying and deleting
# elements, frames on both devices, texture locks, saves and reads), from the committed seed
# corpus, which reaches every operation: the run fails when one was never done.
#   scripts/fuzz-sequences.sh [seconds]   (default 30)
#   scripts/fuzz-sequences.sh --seeds     writes the seed corpus again from its generator
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build sequence_fuzz
seeds="$root/fuzz/corpus/sequences"
if [ "${1:-}" = "--seeds" ]; then
  rm -rf "$seeds"
  KVR_SEQUENCE_SEEDS="$seeds" "$build/sequence_fuzz"
  echo "$(ls "$seeds" | wc -l) seeds in $seeds"
  exit 0
fi
counts="$build/sequence-counts.txt"
rm -f "$counts"
KVR_SEQUENCE_COUNTS="$counts" fuzz_run sequence_fuzz "${1:-30}" "$seeds"
if awk 'NR > 1 && $2 == 0 { print "never done: " $1; bad = 1 } END { exit !bad }' "$counts"; then
  echo "sequence fuzz: the corpus does not reach every operation" >&2
  exit 1
fi
