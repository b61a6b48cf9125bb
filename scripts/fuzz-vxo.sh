#!/usr/bin/env bash
# A bounded fuzz run of the object-file reader, from a small seed corpus written here.
#   scripts/fuzz-vxo.sh [seconds]   (default 20)
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build vxo_reader_fuzz
vxo_seeds "$build/seeds-vxo"
fuzz_run vxo_reader_fuzz "${1:-20}" "$build/seeds-vxo"
