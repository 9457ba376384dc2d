# Shared by the Windows scripts: folders, package installation, Wine.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
winbuild=${VELMORA_WINDOWS_BUILD_DIR:-$root/build-windows}
toolchain=$root/scripts/windows/mingw-w64-x86_64.cmake
mingw_triple=x86_64-w64-mingw32

# Installs the Debian packages that are missing; apt may be busy with another job, so wait for its lock.
need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "${missing[@]}"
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
