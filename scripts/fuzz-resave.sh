#!/usr/bin/env bash
# A bounded fuzz run of read-write-read-write of object files: what reads and writes must
# read back, and the second write must equal the first.
#   scripts/fuzz-resave.sh [seconds]   (default 20)
source "$(dirname "$0")/fuzz-common.sh"
fuzz_build vxo_resave_fuzz
vxo_seeds "$build/seeds-resave"
fuzz_run vxo_resave_fuzz "${1:-20}" "$build/seeds-resave"
