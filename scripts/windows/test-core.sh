#!/usr/bin/env bash
# Cross-compiles the Qt-free layers (core, search, the Windows code pages) and their tests for
# Windows x86-64 with MinGW-w64 and GoogleTest from Debian's sources, then runs them under Wine
# in a fresh prefix in a temporary folder, without a display. Needs no cross-built Qt.
set -euo pipefail
source "$(dirname "$0")/common.sh"

need_packages g++-mingw-w64-x86-64-posix wine64 cmake ninja-build googletest libxxhash-dev locales
build=$winbuild/core
start=$(date +%s)
compile_locales zh_CN en_US
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WITH_QT=OFF -DVELMORA_BUILD_BENCH=OFF \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows/wine-run.sh" \
    -DVELMORA_LOCPATH="$locales" >/dev/null
nice -n 19 cmake --build "$build" --parallel "${VELMORA_JOBS:-2}"
built=$(date +%s)

fresh_wine_prefix
ctest --test-dir "$build" --output-on-failure
end=$(date +%s)
echo "Windows Qt-free tests: build $((built - start)) s, Wine prefix and tests $((end - built)) s"
