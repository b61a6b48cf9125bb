#!/usr/bin/env bash
# A bounded fuzz run of sequences of engine calls (making, linking, copying and deleting
# elements, display management, frames and 2D drawing on both devices, texture locks, saves
# and reads), from the committed seed corpus, which reaches every operation (the run fails
# when one was never done), and the kept corpus: the inputs of earlier campaigns that reach
# what the seeds do not, so that a short run searches beyond them.
#   scripts/fuzz-sequences.sh [seconds]       (default 30)
#   scripts/fuzz-sequences.sh --seeds         writes the seed corpus again from its generator
#   scripts/fuzz-sequences.sh --keep DIR...   makes the kept corpus again from campaign folders
#                                             (the kept corpus among them to keep what it reaches)
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build sequence_fuzz
seeds="$root/fuzz/corpus/sequences"
kept="$root/fuzz/corpus/sequences-kept"
if [ "${1:-}" = "--seeds" ]; then
  rm -rf "$seeds"
  KVR_SEQUENCE_SEEDS="$seeds" "$build/sequence_fuzz"
  echo "$(ls "$seeds" | wc -l) seeds in $seeds"
  exit 0
fi
if [ "${1:-}" = "--keep" ]; then
  shift
  # Absolute folders: the target works in a run folder of its own.
  campaigns=()
  for d in "$@"; do campaigns+=("$(cd "$d" && pwd)"); done
  # What the seeds reach first; then, by libFuzzer's merge by edges alone (without hit
  # counts), each campaign input that reaches more. Of those the ones that reach the most edges
  # the seeds and smaller inputs do not are kept, while the kept corpus stays under 300 KB, so
  # that a short run replays it quickly.
  work="$build/sequence-keep"
  rm -rf "$work"
  mkdir -p "$work/seeds" "$work/all"
  merge() { "$build/sequence_fuzz" -merge=1 -use_counters=0 -timeout=20 -rss_limit_mb=2048 "$@" >"$work/merge.log" 2>&1; }
  merge "$work/seeds" "$seeds"
  cp "$work/seeds"/* "$work/all"/
  merge -merge_control_file="$work/control" "$work/all" "${campaigns[@]}"
  rm -rf "$kept"
  mkdir -p "$kept"
  # The control file names the inputs (from line 3) and lists the edges each added ("COV i ...").
  awk 'NR == 1 { n = $1; next } NR == 2 { next } NR <= n + 2 { path[NR - 3] = $0; next }
       $1 == "COV" { print NF - 2, path[$2] }' "$work/control" | sort -k1,1nr | while read -r edges f; do
    [ "$edges" -ge 2 ] || break
    name="$(basename "$f")"
    [ -e "$work/all/$name" ] && [ ! -e "$work/seeds/$name" ] || continue
    [ $(( $(du -sk "$kept" | cut -f1) + $(du -k "$f" | cut -f1) )) -le 300 ] || continue
    cp "$f" "$kept/$name"
  done
  echo "$(ls "$kept" | wc -l) inputs ($(du -sk "$kept" | cut -f1) KB) kept in $kept"
  exit 0
fi
counts="$build/sequence-counts.txt"
rm -f "$counts"
mkdir -p "$kept"
KVR_SEQUENCE_COUNTS="$counts" fuzz_run sequence_fuzz "${1:-30}" "$seeds" "$kept"
if awk 'NR > 1 && $2 == 0 { print "never done: " $1; bad = 1 } END { exit !bad }' "$counts"; then
  echo "sequence fuzz: the corpus does not reach every operation" >&2
  exit 1
fi
