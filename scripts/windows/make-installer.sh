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
makensis -V2 -DOUTFILE="$out" -DFILES="$files" "$root/resources/windows/velmora.nsi"
echo "$out"
