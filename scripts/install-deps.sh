#!/usr/bin/env bash
# Installs the Debian packages that are missing:
#   install-deps.sh        everything the build, the tests, the benchmarks and fuzzing need;
#   install-deps.sh run    only what configuring, building and running Kavorin Tool needs
#                          (make run), so that a first start does not wait for the rest.
set -euo pipefail

# Configuring needs the test framework too; the tool's text and logo are rendered from
# the DejaVu font.
run_packages=(
  build-essential cmake pkg-config
  libsdl2-dev libgtk-3-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  libassimp-dev
  libgtest-dev libgmock-dev
)
# The tests that start X servers, the benchmarks, the fuzzers (clang) and the style check.
test_packages=(
  libbenchmark-dev
  xvfb xauth libx11-6 libxtst6 libx11-dev libxtst-dev
  clang libclang-rt-dev clang-format
  libosmesa6-dev  # the llvmpipe comparison benchmark only
)

case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
