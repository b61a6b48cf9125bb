#!/usr/bin/env bash
# A bounded fuzz run of Kavorin Tool driven through its window (keys, mouse, dialogs, window
# sizes, display modes, devices, the second head), from the committed seed corpus, which
# reaches every operation and every state the target looks for: the run fails when one was
# never reached.
#   scripts/fuzz-tool.sh [seconds]   (default 30)
#   scripts/fuzz-tool.sh --seeds     writes the seed corpus again from its generator
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build tool_fuzz
seeds="$root/fuzz/corpus/tool"
if [ "${1:-}" = "--seeds" ]; then
  rm -rf "$seeds"
  KVR_TOOL_SEEDS="$seeds" "$build/tool_fuzz"
  echo "$(ls "$seeds" | wc -l) seeds in $seeds"
  exit 0
fi
counts="$build/tool-counts.txt"
rm -f "$counts"
KVR_TOOL_COUNTS="$counts" fuzz_run tool_fuzz "${1:-30}" "$seeds"
if awk 'NR > 1 && $2 == 0 { print "never reached: " $1; bad = 1 } END { exit !bad }' "$counts"; then
  echo "tool fuzz: the corpus does not reach every operation and state" >&2
  exit 1
fi
