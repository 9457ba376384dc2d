# Shared by the Windows scripts: folders, package installation, Wine.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
winbuild=${VELMORA_WINDOWS_BUILD_DIR:-$root/build-windows}
toolchain=$root/scripts/windows/mingw-w64-x86_64.cmake
mingw_triple=x86_64-w64-mingw32

source "$root/scripts/packages.sh"

# The program's version, from its one source: project() in CMakeLists.txt.
project_version() {
    sed -n 's/^project(Velmora VERSION \([^ )]*\).*/\1/p' "$root/CMakeLists.txt"
}

# The wine64 package puts its loader below /usr/lib/wine, not on PATH.
find_wine() {
    local w
    for w in "$(command -v wine64 || true)" /usr/lib/wine/wine64 /usr/bin/wine; do
        [ -n "$w" ] && [ -x "$w" ] && { echo "$w"; return 0; }
    done
    echo "wine64 not found" >&2
    return 1
}

# A fresh Wine prefix for the rest of the calling script, without a display (the window's tests
# run on Qt's offscreen platform), removed when the script ends. Its first start makes the
# prefix, done here so that no test pays for it. Its server, and with it Wine's own services,
# runs until the script ends: one that ends when its last program does can be shutting down
# just as the next test starts, which then fails with "recvmsg: Connection reset by peer".
fresh_wine_prefix() {
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX")
    export WINEPREFIX
    wine=$(find_wine)
    trap '"$(dirname "$wine")/wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
    unset DISPLAY WAYLAND_DISPLAY
    "$(dirname "$wine")/wineserver" -p
    "$root/scripts/windows/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1 || true
}

# Wine reads its ANSI code page from the Unix locale. The locales given are compiled into a folder
# of the build's own, for LOCPATH, so the system's stay as they are.
locales=$winbuild/locales
compile_locales() {
    local locale
    mkdir -p "$locales"
    for locale in "$@"; do
        [ -d "$locales/$locale.UTF-8" ] || localedef -i "$locale" -f UTF-8 "$locales/$locale.UTF-8"
    done
}

# MinGW's own runtime DLLs that a cross-built program needs beside it.
mingw_runtime_dlls() {
    local gccdir
    gccdir=$(dirname "$("$mingw_triple-g++-posix" -print-libgcc-file-name)")
    echo "$gccdir/libstdc++-6.dll" "$gccdir/libgcc_s_seh-1.dll" \
        "/usr/$mingw_triple/lib/libwinpthread-1.dll"
}

# A Linux path as Wine's Z: drive sees it.
winepath_of() {
    local p
    p=$(realpath "$1")
    echo "Z:${p//\//\\}"
}
