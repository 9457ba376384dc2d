#!/usr/bin/env bash
# An entry added in the window is what the system's resolver answers at once: glibc reads the
# hosts file on every lookup, so nothing is to be flushed on Linux. Run as root: in a private
# mount namespace a stand-in file is mounted over /etc/hosts, so the machine's is never touched.
# usage: check-resolver.sh ADD_ONCE_PROGRAM
set -euo pipefail
add_once=${1:?the add-once program}
if [ "$(id -u)" -ne 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIPPED: needs root and a private mount namespace"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '127.0.0.1 localhost\n::1 localhost\n' > "$work/hosts"
mkdir -m 700 "$work/journals"
VELMORA_TEST_JOURNALS="$work/journals" unshare --mount --propagation private bash -euc '
    mount --bind "$1/hosts" /etc/hosts
    if getent hosts blocked-by-velmora.test; then
        echo "the name resolved before it was added"; exit 1
    fi
    "$2" /etc/hosts "127.0.0.1 http://blocked-by-velmora.test/"
    answer=$(getent hosts blocked-by-velmora.test)
    echo "getent hosts: $answer"
    [ "$answer" = "127.0.0.1       blocked-by-velmora.test" ]
    # Typed the other obvious ways: a host and its path, at full width as a Chinese input method
    # writes it, a name in Chinese (which browsers look up in its ASCII form).
    "$2" /etc/hosts "path.blocked-by-velmora.test/some/page"
    "$2" /etc/hosts "ｗｉｄｅ．ｂｌｏｃｋｅｄ－ｂｙ－ｖｅｌｍｏｒａ．ｔｅｓｔ"
    "$2" /etc/hosts "例子.测试"
    for name in path.blocked-by-velmora.test wide.blocked-by-velmora.test xn--fsqu00a.xn--0zwm56d; do
        answer=$(getent hosts "$name") || { echo "$name is not blocked"; exit 1; }
        echo "getent hosts: $answer"
        [ "${answer%% *}" = 127.0.0.1 ]
    done
' sh "$work" "$add_once"
grep -qx '127.0.0.1 blocked-by-velmora.test' "$work/hosts"
