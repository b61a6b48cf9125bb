#!/usr/bin/env bash
# A bounded fuzz run of the Targa texture loader: level files in a texture folder, loaded
# into memory device textures of every pixel format.
#   scripts/fuzz-tga.sh [seconds]   (default 20)
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build tga_loader_fuzz

# An input: formats byte, options byte (1 index folder, 2 device format, 4 full detail,
# 8 and 16 texture detail, 32 and 64 row padding), then the files separated by "LVL!".
tga() {   # id-length map-type image-type map-length map-bits width height depth descriptor
  byte "$1"; byte "$2"; byte "$3"; u16 0; u16 "$4"; byte "$5"; u16 0; u16 0; u16 "$6"; u16 "$7"; byte "$8"; byte "$9"
}
texels() { head -c "$1" /dev/zero | tr '\0' '\207'; }
seeds="$build/seeds-tga"
rm -rf "$seeds"
mkdir -p "$seeds"
{ byte 5; byte 0; tga 0 0 2 0 0 4 4 24 32; texels 48; } >"$seeds/rgb24"
{ byte 0x62; byte 4; tga 0 0 2 0 0 4 4 32 40; texels 64; printf 'LVL!'
  tga 0 0 2 0 0 2 2 32 40; texels 16; printf 'LVL!'; tga 0 0 2 0 0 1 1 32 40; texels 4; } >"$seeds/mips32"
{ byte 0; byte 1; tga 3 1 1 256 24 4 4 8 0; texels 3; texels 768; texels 16; } >"$seeds/index8"
{ byte 6; byte 0; tga 0 0 2 0 0 2 2 24 0; texels 12; } >"$seeds/argb4444"
{ byte 2; byte 0; tga 0 0 10 0 0 4 4 24 0; texels 20; } >"$seeds/compressed"
fuzz_run tga_loader_fuzz "${1:-20}" "$seeds"
