#!/usr/bin/env bash
# Cross-builds a minimal Qt (Core, Gui, Widgets and Test, the Windows platform plugin and
# styles: what the program and its tests use) for Windows x86-64 from Debian's qt6-base source
# package, once: the result is kept in a cache folder outside the clone, keyed by the Qt version
# and the configure options, so every clone on the machine (CI's too) finds it. Prints the
# install prefix last.
# Runs at idle priority; VELMORA_JOBS sets the build jobs (2 by default). With the argument
# `packages` it only installs what it needs, so that a caller can run it beside other work
# without two package installs at once.
set -euo pipefail
source "$(dirname "$0")/common.sh"

packages=(g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev qt6-base-dev qt6-base-dev-tools
          libgl-dev xz-utils)
if [ "${1:-}" = packages ]; then
    need_packages "${packages[@]}"
    exit 0
fi

jobs=${VELMORA_JOBS:-2}
# The same Qt as the host's tools, which the cross build runs (moc, uic, rcc).
host_qt_source_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null || echo 6.4.2+dfsg-10)
host_qt_version=${host_qt_source_version%%+*}
configure_options=(-xplatform win32-g++ -qt-host-path /usr -release -shared
    -nomake examples -nomake tests -no-opengl -no-dbus
    -no-feature-sql -no-feature-network -no-feature-tabletevent
    -no-feature-printsupport -no-feature-concurrent -no-feature-xml
    -no-feature-jpeg -no-feature-gif -no-feature-vulkan -no-feature-direct2d -no-feature-directwrite3
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre
    -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget -no-feature-datetimeedit
    -no-feature-fontdialog -no-feature-colordialog -no-feature-wizard -no-feature-dial
    -no-feature-lcdnumber -no-feature-keysequenceedit -no-feature-splashscreen -no-feature-toolbox
    -no-feature-columnview -no-feature-undoview -no-feature-textodfwriter
    -no-feature-textmarkdownreader -no-feature-textmarkdownwriter -no-feature-pdf -no-feature-movie
    -no-feature-sharedmemory -no-feature-systemsemaphore -no-feature-sessionmanager
    -no-feature-systemtrayicon)
# Debian's tarball leaves out wintab and iaccessible2, hence no tablet events; accessibility on
# Windows goes through UI Automation, which needs neither. DirectWrite 3's font database is built
# only with Direct2D, yet the platform plugin asks for it unless it is switched off too; the
# default GDI font engine is what the program uses. The widgets, documents and services the
# program and its tests never use are left out: a fresh machine builds this Qt in less time.

key=$(printf '%s\n' "$host_qt_version" "${configure_options[@]}" "$(cat "$toolchain")" | sha256sum | cut -c1-12)
# Outside the clone where the machine lets us, so every clone (CI's too) finds it.
cache_root=${VELMORA_QT_CACHE:-}
if [ -z "$cache_root" ]; then
    if [ -w /var/cache ]; then cache_root=/var/cache/velmora/qt-windows; else cache_root=$winbuild/qt-cache; fi
fi
cache=$cache_root/qt-$host_qt_version-$key
prefix=$cache/prefix
if [ -f "$cache/done" ]; then
    echo "$prefix"
    exit 0
fi

need_packages "${packages[@]}"

mkdir -p "$cache"
src=$cache/src
if [ ! -f "$src/.unpacked" ]; then
    # A private deb-src list made from the machine's own entry, so the system's apt setup stays as it is.
    apt_dir=$cache/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$apt_dir/download"
    # Debian 12 images keep that entry in debian.sources, debootstrap and the installer in sources.list.
    rm -f "$apt_dir"/parts/*
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/parts/debian-src.sources"
    fi
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list >"$apt_dir/parts/debian-src.list"
    fi
    apt_opts=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt_dir/parts"
              -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
    apt-get "${apt_opts[@]}" update -qq
    (cd "$apt_dir/download" && apt-get "${apt_opts[@]}" source --download-only "qt6-base=$host_qt_source_version")
    rm -rf "$src"
    # dpkg-source applies Debian's patches (its security fixes among them) to the upstream tarball.
    dpkg-source --no-check -x "$(ls "$apt_dir"/download/qt6-base_*.dsc | head -n1)" "$src"
    touch "$src/.unpacked"
fi

build=$cache/build
rm -rf "$prefix"
mkdir -p "$build"
start=$(date +%s)
cd "$build"
# An interrupted build resumes where it stopped.
[ -f build.ninja ] || nice -n 19 "$src/configure" -prefix "$prefix" "${configure_options[@]}" -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
configured=$(date +%s)
nice -n 19 cmake --build . --parallel "$jobs"
nice -n 19 cmake --install .
end=$(date +%s)
echo "configure $((configured - start)) s, build and install $((end - configured)) s" | tee "$cache/timing"
rm -rf "$build"
touch "$cache/done"
echo "$prefix"
