#!/usr/bin/env bash
# The whole Windows build: the cross Qt (once, cached), the program and its tests for Windows
# x86-64, the tests under Wine (the window's on Qt's offscreen platform), the deployed folder and
# the NSIS installer
# build-windows/velmora-VERSION-setup.exe. Heavy steps run at idle priority.
# With the argument `bench`, then the window's benchmark on the million-line files, the Windows
# build under Wine beside the Linux build, both built for release, in the same rounds.
set -euo pipefail
source "$(dirname "$0")/common.sh"

need_packages g++-mingw-w64-x86-64-posix wine64 nsis cmake ninja-build googletest libxxhash-dev locales python3 \
    fonts-dejavu-core fonts-wqy-microhei
start=$(date +%s)
qt_prefix=$(bash "$root/scripts/windows/build-qt.sh" | tail -n1)
qt_done=$(date +%s)

# Every test is built here, the Qt-free ones too (test-core.sh builds those alone, without Qt).
build=$winbuild/program
# Chinese (936) and English (1252) for the code page tests; the window's tests run in a locale
# that Windows gives the UTF-8 code page (hi_IN).
compile_locales zh_CN en_US hi_IN
# Qt's offscreen platform reads fonts from one folder: a Latin and a CJK one from the host.
fonts=$winbuild/fonts
mkdir -p "$fonts"
ln -sf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/"
# Qt's toolchain file names the MinGW one of the clone that built the cached Qt, which may be
# gone: this clone's own is named instead.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
    -DVELMORA_BUILD_BENCH=ON -DVELMORA_LOCPATH="$locales" -DVELMORA_TEST_FONTS="$fonts" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows/wine-run.sh" >/dev/null
nice -n 19 cmake --build "$build" --parallel "${VELMORA_JOBS:-2}" --target velmora \
    core_tests search_tests document_tests codepage_tests platform_win_tests ui_tests
built=$(date +%s)

# Every test under Wine, in a fresh prefix.
export VELMORA_QT_PREFIX=$qt_prefix
fresh_wine_prefix
ctest --test-dir "$build" --output-on-failure
tested=$(date +%s)

# Everything the program loads, in one folder: Qt, its Windows platform and style plugins, and
# MinGW's runtime.
deploy=$winbuild/deploy
rm -rf "$deploy"
mkdir -p "$deploy/platforms" "$deploy/styles" "$deploy/translations"
cp "$build/app/velmora.exe" "$deploy/"
# Qt's own texts in Chinese (the message boxes' 确定, the edit boxes' menus), as on Linux.
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$deploy/translations/"
cp "$qt_prefix"/bin/Qt6{Core,Gui,Widgets}.dll "$deploy/"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$deploy/platforms/"
cp "$qt_prefix"/plugins/styles/*.dll "$deploy/styles/"
# shellcheck disable=SC2046
cp $(mingw_runtime_dlls) "$deploy/"
"$mingw_triple-strip" --strip-unneeded "$deploy"/*.dll "$deploy"/*/*.dll "$deploy/velmora.exe"

installer=$winbuild/velmora-$(project_version)-setup.exe
bash "$root/scripts/windows/make-installer.sh" "$deploy" "$installer"
end=$(date +%s)

if [ "${1:-}" = bench ]; then
    need_packages g++ pkg-config qt6-base-dev libgl-dev libbenchmark-dev libxxhash-dev
    nice -n 19 cmake --build "$build" --parallel "${VELMORA_JOBS:-2}" --target velmora_window_bench
    linux=$winbuild/linux-bench
    cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF >/dev/null
    nice -n 19 cmake --build "$linux" --parallel "${VELMORA_JOBS:-2}" --target velmora_window_bench
    # Wine's own services (explorer, plug and play, the service manager) started with the
    # prefix's server, which runs until this script ends (fresh_wine_prefix). Kept running for
    # the whole comparison, as a Windows system's are, they do not start again beside each
    # timed run.
    # The same fonts for the offscreen platform as the window's tests.
    QT_QPA_FONTDIR="Z:${fonts//\//\\}" python3 "$root/bench/compare-under-wine.py" "$linux/bench/velmora_window_bench" \
        "$build/bench/velmora_window_bench.exe" "$root/scripts/windows/wine-run.sh" "${VELMORA_BENCH_RUNS:-5}"
fi
echo "Windows build: cross Qt $((qt_done - start)) s (0 when cached), program and tests built in" \
     "$((built - qt_done)) s, the tests under Wine $((tested - built)) s, deployment and installer $((end - tested)) s"
echo "$installer"
