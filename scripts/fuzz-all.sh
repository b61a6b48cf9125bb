#!/usr/bin/env bash
# Every fuzz target for a bounded time: the object-file reader, read-write-read-write of
# object files, the Targa loader, the text-file parser and sprite tables, sharing the
# seconds given (default 100) equally.
#   scripts/fuzz-all.sh [seconds]
source "$(dirname "$0")/fuzz-common.sh"
total="${1:-100}"
each=$(( total / 5 > 0 ? total / 5 : 1 ))
fuzz_build vxo_reader_fuzz vxo_resave_fuzz tga_loader_fuzz text_parser_fuzz sprite_table_fuzz
"$root/scripts/fuzz-vxo.sh" "$each"
"$root/scripts/fuzz-resave.sh" "$each"
"$root/scripts/fuzz-tga.sh" "$each"
"$root/scripts/fuzz-text.sh" "$each"
"$root/scripts/fuzz-sprites.sh" "$each"
