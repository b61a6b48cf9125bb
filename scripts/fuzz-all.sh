#!/usr/bin/env bash
# Every fuzz target for a bounded time: the object-file reader, read-write-read-write of
# object files, the Targa loader, the text-file parser, sprite tables, sequences of engine
# calls and the tool driven through its window. Of the seconds given (default 150) the tool
# takes a fifth and the file targets share what is left of two thirds equally; the sequences
# take the seconds given and two fifths more, of which replaying their seeds and kept corpus
# takes about half.
#   scripts/fuzz-all.sh [seconds]
source "$(dirname "$0")/fuzz-common.sh"
total="${1:-150}"
sequences=$(( total + total * 2 / 5 ))
tool=$(( total / 5 > 0 ? total / 5 : 1 ))
each=$(( (total - total / 3 - tool) / 5 > 0 ? (total - total / 3 - tool) / 5 : 1 ))
fuzz_build vxo_reader_fuzz vxo_resave_fuzz tga_loader_fuzz text_parser_fuzz sprite_table_fuzz sequence_fuzz tool_fuzz
"$root/scripts/fuzz-vxo.sh" "$each"
"$root/scripts/fuzz-resave.sh" "$each"
"$root/scripts/fuzz-tga.sh" "$each"
"$root/scripts/fuzz-text.sh" "$each"
"$root/scripts/fuzz-sprites.sh" "$each"
"$root/scripts/fuzz-sequences.sh" "$sequences"
"$root/scripts/fuzz-tool.sh" "$tool"
