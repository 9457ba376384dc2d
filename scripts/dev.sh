#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Velmora, then starts it (run) or runs every test (test);
# `windows` builds the Windows installer instead (scripts/windows/build.sh; `windows bench` also
# compares the window's speed under Wine with the Linux build's).
set -euo pipefail

usage() { echo "usage: $0 run|test|bench [RUNS] [--busy]|screenshot|package|windows" >&2; exit 2; }
[ $# -ge 1 ] || usage
what=$1
root=$(cd "$(dirname "$0")/.." && pwd)
# Windows x86-64, cross-compiled, tested under Wine, packed by NSIS: its own folder and script.
[ "$what" = windows ] && exec bash "$root/scripts/windows/build.sh" "${@:2}"
build=${VELMORA_BUILD_DIR:-$root/build}

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev libxxhash-dev fonts-wqy-microhei
          qt6-translations-l10n xdg-utils python3)
source "$root/scripts/packages.sh"
need_packages "${packages[@]}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VELMORA_CMAKE_ARGS:-}
cmake --build "$build"

case $what in
run) exec "$build/app/velmora" ;;
test) ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ;;
bench) exec python3 "$root/bench/run-benchmarks.py" "$build" "${@:2}" ;;
screenshot) exec "$root/scripts/screenshot.sh" "$build" ;;
package) (cd "$build" && cpack -G DEB) ;;
*) usage ;;
esac
