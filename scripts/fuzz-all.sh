#!/usr/bin/env bash
# Every fuzz target for a bounded time: the object-file reader, read-write-read-write of
# object files, and the Targa loader, sharing the seconds given (default 60) equally.
#   scripts/fuzz-all.sh [seconds]
source "$(dirname "$0")/fuzz-common.sh"
total="${1:-60}"
each=$(( total / 3 > 0 ? total / 3 : 1 ))
fuzz_build vxo_reader_fuzz vxo_resave_fuzz tga_loader_fuzz
"$root/scripts/fuzz-vxo.sh" "$each"
"$root/scripts/fuzz-resave.sh" "$each"
"$root/scripts/fuzz-tga.sh" "$each"
