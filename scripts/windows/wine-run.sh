#!/usr/bin/env bash
# Runs a Windows program under Wine without a desktop: the emulator that ctest starts the
# Windows tests with. The caller gives WINEPREFIX (a fresh one per run); WINEPATH gets MinGW's
# runtime DLLs and, with VELMORA_QT_PREFIX, the cross-built Qt's.
set -euo pipefail
source "$(dirname "$0")/common.sh"
: "${WINEPREFIX:?a Wine prefix for this run}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=} # no Mono or Gecko installer prompt
gccdir=$(dirname "$("$mingw_triple-g++-posix" -print-libgcc-file-name)")
path="Z:${gccdir//\//\\};Z:\\usr\\$mingw_triple\\lib"
[ -n "${VELMORA_QT_PREFIX:-}" ] && path="Z:${VELMORA_QT_PREFIX//\//\\}\\bin;$path"
export WINEPATH="$path${WINEPATH:+;$WINEPATH}"
exec "$(find_wine)" "$@"
