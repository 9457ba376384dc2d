#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Velmora, then starts it (run) or runs every test (test);
# `windows` builds the Windows installer instead (scripts/windows/build.sh).
set -euo pipefail

usage() { echo "usage: $0 run|test|bench|screenshot|package|windows" >&2; exit 2; }
[ $# -ge 1 ] || usage
what=$1
root=$(cd "$(dirname "$0")/.." && pwd)
# Windows x86-64, cross-compiled, tested under Wine, packed by NSIS: its own folder and script.
[ "$what" = windows ] && exec bash "$root/scripts/windows/build.sh"
build=${VELMORA_BUILD_DIR:-$root/build}

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev libxxhash-dev fonts-wqy-microhei
          qt6-translations-l10n xdg-utils python3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${VELMORA_CMAKE_ARGS:-}
cmake --build "$build"

case $what in
run) exec "$build/app/velmora" ;;
test) ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ;;
bench) exec python3 "$root/bench/run-benchmarks.py" "$build" ;;
screenshot) exec "$root/scripts/screenshot.sh" "$build" ;;
package) (cd "$build" && cpack -G DEB) ;;
*) usage ;;
esac
