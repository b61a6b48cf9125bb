# Shared by the scripts/fuzz-*.sh (sourced): the build of the fuzz targets with clang
# (libFuzzer, ASan, UBSan), a bounded run of one, and the helpers that write seed files.
#   build folder: $KVR_FUZZ_BUILD or build-fuzz; parallel jobs: $KVR_FUZZ_JOBS or all cores
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KVR_FUZZ_BUILD:-$root/build-fuzz}"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# fuzz_build TARGET...
fuzz_build() {
  cmake -S "$root/fuzz" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"${KVR_FUZZ_JOBS:-$(nproc)}" --target "$@"
}

# fuzz_run TARGET SECONDS SEEDS...: runs from the target's own corpus and the seed folders.
fuzz_run() {
  local corpus="$build/corpus-$1"
  mkdir -p "$corpus"
  "$build/$1" -max_total_time="$2" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$1-" "$corpus" "${@:3}"
}

# --- seed files, written byte by byte ---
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

# vxo_seeds FOLDER: object files of every version and record type.
vxo_seeds() {
  rm -rf "$1"
  mkdir -p "$1"
  { tag; v18; u16 0; u16 1; node 0 root ""; u16 0; u16 0; } >"$1/plain"
  { tag; v14; u16 1; str skin; str skin_tex; zero; byte 5; byte 6; byte 2
    u16 1; lmat shiny 2; u16 2; node 0 root ""; node 1 body root; mesh skin old; u16 0; } >"$1/old"
  { tag; v15; u16 0; u16 1; lmat shiny 1; u16 3; node 0 root ""; node 0 hardpoints root; node 0 gun hardpoints
    u16 1; str gun; u16 1; one; u16 0; identity; } >"$1/hardpoints"
  { tag; v18; u16 1; lmat shiny 0
    u16 7; node 0 root ""; node 1 body root; mesh default new
    node 2 lamp root; byte 2; one; one; one; one; one
    node 3 spark_1 root; node 12 jet root; str jet; node 0 geometry root; node 0 lod0 geometry
    u16 2; str lamp; u16 2; one; u16 0; identity; identity; str body; u16 1; half; u16 0; identity
    u16 1; byte 4; str body; str scroll; half; } >"$1/full"
  { tag; v18; u16 0; u16 4; node 0 a ""; node 0 a1 a; node 0 b ""; node 0 b1 b; u16 0; u16 0; } >"$1/two-roots"
}
