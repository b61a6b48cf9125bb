#!/usr/bin/env bash
# A bounded fuzz run of the text-file parser (lines, comments, includes, the tokenizer's
# readers, blocks of lines) and of text sequences, from seeds in the tables' syntax.
#   scripts/fuzz-text.sh [seconds]   (default 20)
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build text_parser_fuzz

# An input: an options byte (1 long lines split, 2 header "table", 4 a text sequence),
# then the files f0.txt (loaded) to f4.txt separated by "@@@@".
next() { printf '@@@@'; }
repeat() { head -c "$2" /dev/zero | tr '\0' "$1"; }
seeds="$build/seeds-text"
rm -rf "$seeds"
mkdir -p "$seeds"
{ byte 0; printf '# a remark\n   # an indented remark\nkey=value\nkey = value\n'
  printf 'name (0.5,1,0) (1,2,3) 0x1F -12 +7 3.5e2 1e999 nan inf (1,nan) (0,0,2)\n'
  printf '@block 2\na b\nc=d\n\n  \tindented\ttabs  \r\nvalue # not a remark\nlast'; } >"$seeds/tokens"
{ byte 0; printf 'first\n@include f1.txt\n@INCLUDE   F2.TXT  \r\n@include f0.txt\n@include missing.txt\n@include\n'
  next; printf '@include f2.txt\n@include f2.txt\nfrom one\n'
  next; printf 'from two 1 2 3\n@include f1.txt\n'; } >"$seeds/includes"
{ byte 0; for f in 0 1 2 3; do
    for _ in 1 2 3 4; do printf '@include f%d.txt\n' $((f + 1)); done; printf 'file %d\n' "$f"; next
  done; printf 'leaf\n'; } >"$seeds/fan-out"
{ byte 2; printf 'table v2\nline 1\n@block 9\n@block 1\nx\ny\n'; } >"$seeds/header"
{ byte 1; repeat a 300; printf '\n'; repeat b 254; printf '\r\n'; repeat c 254; printf '\n# '; repeat d 300
  printf '\n@block 3\n'; repeat e 600; printf '\nend'; } >"$seeds/long-lines"
{ byte 4; printf '@colour (1,0,0)\n@hold 0.5\n@scale (2,2,2)\nHello\n\n   World\n@cls\n'; repeat p 600
  printf '\n@hold nan\n@scale (1,inf,1)\n@colourful (2,0,0)\n@include f1.txt\nlast line'
  next; printf '@hold 9\nIncluded page\n@include f1.txt\n'; } >"$seeds/sequence"
fuzz_run text_parser_fuzz "${1:-20}" "$seeds"
