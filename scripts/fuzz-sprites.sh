#!/usr/bin/env bash
# A bounded fuzz run of sprite tables (sprites, sprite-node definitions, emitter and
# animation blocks, includes) read into a database and played, from seeds in their syntax.
#   scripts/fuzz-sprites.sh [seconds]   (default 20)
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build sprite_table_fuzz

# An input: the files Sprites/f0.spr (loaded) to f4.spr separated by "@@@@". The texture
# folder holds "sheet" (16 x 16, 24-bit) and "glow" (8 x 8 and 4 x 4, 32-bit).
next() { printf '@@@@'; }
seeds="$build/seeds-sprites"
rm -rf "$seeds"
mkdir -p "$seeds"
{ printf 'sprite_table\n# Sprites\n@reference 16\nplain sheet 0 0 16 16\n@referenceWidth 32\n@referenceHeight 8\n'
  printf 'half sheet 8 0 8 4 @origin (4,4)\n@tmaterial additive\n@skip (1,0,1)\nkeyed glow 0 0 256 256\n'
  printf '@skip off\n@reference 256\npointer sheet 0 0 256 256 @cursor @origin (1,1)\nmissing nosuch 0 0 1 1\n'
  printf '@reference 0\nodd sheet 1 1 1 1\n'; } >"$seeds/sprites"
{ printf 'sprite_table\nspot glow 0 0 256 256 @anim slide\n'
  printf '@animation slide\noffset 4 1.0 linear\n@origin (0.5,0.5)\n@auto square\n@keyframes\n'
  printf '@animation strip\nOFFSET 4 2.0 step\n@size (0.125,0)\n@auto row\n@keyframes\n'
  printf '@animation tower\noffset 2 2.0 step\n@auto column\n@keyframes\n'
  printf '@animation frames\noffset 3 1.0 linear\n@keyframes\n0 64 0\n0.5 128 32\n0.75 +0 0\n'
  printf '@animation grow\nwidth 2 0 step\n@keyframes\n64\n128\n'
  printf '@animation blink\ndraw 3 2.0 step\n@keyframes\n0 1\n0.5 +0\n# a remark\n1.5 +1\n'
  printf '@animation fade\ncolour 3 2.0 linear\n@keyframes\n0 (1,0,0)\n0.5 (0,1,0)\nnan (0,0,1)\n'
  printf 'wide sheet 0 0 256 256 @anim grow @anim frames @anim blink\n'
  printf '@sprite_node lamp spot blink (2,1) (1,0.5,0) BillBoard\n'
  printf '@sprite_node panel spot const (1,1) (0,0,1) flat\n'
  printf '@sprite_node dim spot fade (inf,1) (2,0,0) billboard\n'; } >"$seeds/animations"
{ printf 'sprite_table\n@sprite_node puff const const (1,1) (1,1,1) billboard\n'
  printf '@emitter jet\n  sprite puff\n  pixel (1,0.5,0)\n  velocity 10\n  lifespan 2\n  firing_period 0.1\n'
  printf '  spread_angle 90\n  expansion_rate 0.5\n  wobble 3\n@end_emitter\n'
  printf '@emitter smoke\n TYPE Cloud\n particle_count 20\n cloud_radius 4\n lifespan nan\n@END_EMITTER\n'
  printf '@emitter ray\n type beam\n firing_period 0.5\n velocity 40\n@end_emitter\n'
  printf '@emitter crowd\n type cloud\n particle_count 2000000\n@end_emitter\n'
  printf '@emitter broken\n sprite nosuch\n@end_emitter\n@emitter open\n type spray\n'; } >"$seeds/emitters"
{ printf 'sprite_table\n@reference 64\nouter sheet 0 0 32 32\n@include f1.spr\n@include F1.SPR\n@include f0.spr\n'
  printf '@include missing.spr\nafter sheet 0 0 64 64\n'
  next; printf 'sprite_table\ninner sheet 0 0 128 128\n@include f2.spr\n@include f2.spr\n@include f0.spr\n'
  next; printf 'sprite_table\n@include f1.spr\n@include f3.spr\n@include f3.spr\n'
  next; printf 'Sprite_table\nnot a table\n'; } >"$seeds/includes"
{ printf 'sprite_table\n@animation few\noffset 1 1.0 step\n@keyframes\n0 0\n'
  printf '@animation where\nsideways 2 1.0 step\n@keyframes\n1 1\n2 2\n'
  printf '@animation how\ncolour 2 1.0 smooth\n@keyframes\n(1,0,0)\n(0,1,0)\n'
  printf '@animation odd\noffset 4 1.0 step\n@auto spiral\n@keyframes\n'
  printf '@animation many\ndraw 70000 1.0 step\n@keyframes\n0 1\n'
  printf '@animation cut\ncolour 3 1.0 step\n@origin (1,1)\n@sprite_node late none const (1,1) (1,1,1) flat\n'
  printf '@animation last\ndraw 2 1.0 step\n'; } >"$seeds/broken-blocks"
fuzz_run sprite_table_fuzz "${1:-20}" "$seeds"
