#!/usr/bin/env bash
# The whole Windows build: the cross Qt (once, cached), the program and its tests for Windows
# x86-64, the tests under Wine (the window's on Qt's offscreen platform), the deployed folder and
# the NSIS installer
# build-windows/velmora-VERSION-setup.exe. Heavy steps run at idle priority.
set -euo pipefail
source "$(dirname "$0")/common.sh"

need_packages g++-mingw-w64-x86-64-posix wine64 nsis cmake ninja-build googletest libxxhash-dev locales python3 \
    fonts-dejavu-core fonts-wqy-microhei
start=$(date +%s)
qt_prefix=$(bash "$root/scripts/windows/build-qt.sh" | tail -n1)
qt_done=$(date +%s)

bash "$root/scripts/windows/test-core.sh"

build=$winbuild/program
locales=$winbuild/locales # zh_CN and en_US compiled by test-core.sh
# The window's tests run in a locale that Windows gives the UTF-8 code page.
[ -d "$locales/hi_IN.UTF-8" ] || localedef -i hi_IN -f UTF-8 "$locales/hi_IN.UTF-8"
# Qt's offscreen platform reads fonts from one folder: a Latin and a CJK one from the host.
fonts=$winbuild/fonts
mkdir -p "$fonts"
ln -sf /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$fonts/"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DVELMORA_BUILD_BENCH=OFF -DVELMORA_LOCPATH="$locales" -DVELMORA_TEST_FONTS="$fonts" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/windows/wine-run.sh" >/dev/null
nice -n 19 cmake --build "$build" --parallel "${VELMORA_JOBS:-2}" --target velmora platform_win_tests ui_tests
built=$(date +%s)

# The Windows platform layer's and the window's tests under Wine, in a fresh prefix, the window
# on Qt's offscreen platform.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX")
export WINEPREFIX VELMORA_QT_PREFIX=$qt_prefix
wine=$(find_wine)
cleanup() {
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
(unset DISPLAY WAYLAND_DISPLAY; ctest --test-dir "$build" -R '^(platform_win_tests|ui_tests)$' --output-on-failure)
tested=$(date +%s)

# Everything the program loads, in one folder: Qt, its Windows platform and style plugins, and
# MinGW's runtime.
deploy=$winbuild/deploy
rm -rf "$deploy"
mkdir -p "$deploy/platforms" "$deploy/styles"
cp "$build/app/velmora.exe" "$deploy/"
cp "$qt_prefix"/bin/Qt6{Core,Gui,Widgets}.dll "$deploy/"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$deploy/platforms/"
cp "$qt_prefix"/plugins/styles/*.dll "$deploy/styles/"
# shellcheck disable=SC2046
cp $(mingw_runtime_dlls) "$deploy/"
"$mingw_triple-strip" --strip-unneeded "$deploy"/*.dll "$deploy"/*/*.dll "$deploy/velmora.exe"

installer=$winbuild/velmora-$(project_version)-setup.exe
bash "$root/scripts/windows/make-installer.sh" "$deploy" "$installer"
end=$(date +%s)
echo "Windows build: cross Qt $((qt_done - start)) s (0 when cached), program $((built - qt_done)) s" \
     "(with the Qt-free tests), platform and window tests $((tested - built)) s, deployment and installer $((end - tested)) s"
echo "$installer"
