#!/usr/bin/env bash
# Builds the object-file reader's fuzz target with clang (libFuzzer, ASan, UBSan) and runs it
# for a bounded time from a small seed corpus written here.
#   scripts/fuzz-vxo.sh [seconds]   (default 60; build folder: $KVR_FUZZ_BUILD or build-fuzz-vxo)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KVR_FUZZ_BUILD:-$root/build-fuzz-vxo}"
seconds="${1:-60}"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

cmake -S "$root/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target vxo_reader_fuzz

# --- seed files, written byte by byte ---
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds"
byte() { printf "\\x$(printf %02x "$(($1 & 255))")"; }
u16() { byte "$1"; byte "$(($1 >> 8))"; }
str() { u16 "${#1}"; printf '%s' "$1"; }
one() { printf '\x00\x00\x80\x3f'; }
zero() { printf '\x00\x00\x00\x00'; }
half() { printf '\x00\x00\x00\x3f'; }
identity() { one; zero; zero; zero; one; zero; zero; zero; one; zero; zero; zero; }
tag() { printf 'Kavorin_SW'; }
v14() { printf '\x33\x33\xb3\x3f'; }
v15() { printf '\x00\x00\xc0\x3f'; }
v18() { printf '\x66\x66\xe6\x3f'; }
node() { u16 "$1"; str "$2"; str "$3"; identity; }   # type name parent
lmat() { str "$1"; for _ in 1 2 3 4 5 6 7 8 9 10; do half; done; byte "$2"; }
mesh() {   # texture-material name [texture name, 1.7 on]: one triangle, one group
  str "$1"; [ "$2" = new ] && str ""
  u16 3; u16 3; u16 1
  zero; zero; zero; one; zero; zero; zero; one; zero
  zero; zero; one; zero; zero; one
  u16 1; str "shiny"; u16 0; u16 0; u16 1; u16 1; u16 2; u16 2
  byte 1; u16 3; u16 0; u16 1; u16 2
}

{ tag; v18; u16 0; u16 1; node 0 root ""; u16 0; u16 0; } >"$seeds/plain"
{ tag; v14; u16 1; str skin; str skin_tex; zero; byte 5; byte 6; byte 2
  u16 1; lmat shiny 2; u16 2; node 0 root ""; node 1 body root; mesh skin old; u16 0; } >"$seeds/old"
{ tag; v15; u16 0; u16 1; lmat shiny 1; u16 3; node 0 root ""; node 0 hardpoints root; node 0 gun hardpoints
  u16 1; str gun; u16 1; one; u16 0; identity; } >"$seeds/hardpoints"
{ tag; v18; u16 1; lmat shiny 0
  u16 7; node 0 root ""; node 1 body root; mesh default new
  node 2 lamp root; byte 2; one; one; one; one; one
  node 3 spark_1 root; node 12 jet root; str jet; node 0 geometry root; node 0 lod0 geometry
  u16 1; str lamp; u16 2; one; u16 0; identity; identity
  u16 1; byte 4; str body; str scroll; half; } >"$seeds/full"

corpus="$build/corpus"
mkdir -p "$corpus"
"$build/vxo_reader_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$corpus" "$seeds"
