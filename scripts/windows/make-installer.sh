#!/usr/bin/env bash
# Makes the NSIS installer from a deployed program folder.
# usage: make-installer.sh DEPLOY_DIR OUTPUT.exe
set -euo pipefail
source "$(dirname "$0")/common.sh"
deploy=$(cd "$1" && pwd)
out=$(realpath -m "$2")
need_packages nsis

files=$(dirname "$out")/installer-files.nsh
{
    echo '!ifdef INSTALL_FILES'
    (cd "$deploy" && find . -type d | sort) | while read -r d; do
        d=${d#./}; d=${d#.}
        echo "    SetOutPath \"\$INSTDIR${d:+\\${d//\//\\}}\""
        (cd "$deploy/${d:-.}" && find . -maxdepth 1 -type f | sort) | while read -r f; do
            echo "    File \"$deploy/${d:+$d/}${f#./}\""
        done
    done
    echo '    SetOutPath "$INSTDIR"'
    echo '!endif'
    echo '!ifdef UNINSTALL_FILES'
    (cd "$deploy" && find . -type f | sort) | while read -r f; do
        f=${f#./}
        echo "    Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$deploy" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
        d=${d#./}
        echo "    RMDir \"\$INSTDIR\\${d//\//\\}\""
    done
    echo '!endif'
} >"$files"
version=$(project_version)
# Four numbers for Windows: 2.01.20160102 is 2.1.2016.102.
IFS=. read -r major minor date <<<"$version"
numbers="$((10#$major)).$((10#$minor)).$((10#$date / 10000)).$((10#$date % 10000))"
makensis -V2 -DOUTFILE="$out" -DFILES="$files" -DVERSION="$version" -DVERSION_NUMBERS="$numbers" \
    "$root/resources/windows/velmora.nsi"
echo "$out"
