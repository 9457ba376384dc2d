#!/usr/bin/env bash
# Builds the Debian package, checks it with the ecosystem's own validators, installs it, checks
# the hardening of the installed binaries, starts the installed program as a plain user and as
# root (offscreen, on a stand-in hosts file) and removes it again.
# Needs root. usage: check-package.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build folder}
export DEBIAN_FRONTEND=noninteractive
# Wait for another apt or dpkg run instead of failing at once.
apt=(apt-get -o DPkg::Lock::Timeout=600)

missing=()
for p in lintian devscripts binutils desktop-file-utils appstream libxml2-utils polkitd dpkg-dev util-linux; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

(cd "$build" && rm -f velmora_*.deb && cpack -G DEB > /dev/null)
deb=$(realpath "$build"/velmora_*.deb)
echo "== $deb"
dpkg-deb -f "$deb"

echo "== lintian (errors and warnings fail, nothing suppressed; so does missing immediate binding)"
# hardening-no-fortify-functions (information only) may remain: lintian ignores the memset family,
# and the program's read and readlink calls fill heap buffers whose size no compiler can know.
# The fortified calls that are there are proved below, on the installed binaries.
report=$(mktemp)
lintian --fail-on error,warning --display-info "$deb" | tee "$report"
if grep -q ' hardening-no-bindnow' "$report"; then
    echo "lintian finds a binary without immediate binding"
    exit 1
fi
rm -f "$report"
echo "== desktop-file-validate, appstreamcli (pedantic hints fail too), polkit policy"
desktop-file-validate "$root/resources/linux/org.velmora.velmora.desktop"
hints=$(appstreamcli validate --pedantic --strict --no-net "$root/resources/linux/org.velmora.velmora.metainfo.xml") \
    || { echo "$hints"; exit 1; }
echo "$hints"
if grep -q '^[EWIP]:' <<< "$hints"; then
    echo "appstreamcli has hints on the metainfo"
    exit 1
fi
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd \
        "$build/resources/org.velmora.velmora.policy"

echo "== install"
# --reinstall: a package of the same version left by an earlier run that failed half-way must
# not stand in for the one just built.
"${apt[@]}" install -y -qq --reinstall "$deb"
# A failed check must not leave the package behind either.
trap '"${apt[@]}" remove -y -qq velmora > /dev/null 2>&1 || true' EXIT
program=/usr/bin/velmora
helper=/usr/libexec/velmora/velmora-hosts-helper
test -x "$program"
test -x "$helper"
desktop-file-validate /usr/share/applications/org.velmora.velmora.desktop
grep -qx 'Exec=velmora' /usr/share/applications/org.velmora.velmora.desktop
# The polkit action lets pkexec start exactly the installed helper.
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" \
     /usr/share/polkit-1/actions/org.velmora.velmora.policy
# The password every time the helper starts (once per window), never kept for other programs.
! grep -q auth_admin_keep /usr/share/polkit-1/actions/org.velmora.velmora.policy

echo "== hardening of the installed binaries"
# hardening-check judges all five; readelf proves them again from the headers and the imported
# symbols (a stack canary check, a fortified libc call). Control-flow protection is left out:
# Debian 12's own C start-up files lack it, so no binary linked here can have it.
hardening-check --nocfprotection "$program" "$helper"
# (Each output is read whole first: grep -q leaving a pipe early would fail it under pipefail.)
for binary in "$program" "$helper"; do
    header=$(readelf -h "$binary")
    segments=$(readelf -lW "$binary")
    dynamic=$(readelf -dW "$binary")
    symbols=$(readelf --dyn-syms -W "$binary")
    grep -Eq 'Type: +DYN' <<< "$header" || { echo "$binary: not PIE"; exit 1; }
    grep -q GNU_RELRO <<< "$segments" || { echo "$binary: no RELRO"; exit 1; }
    grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<< "$dynamic" \
        || { echo "$binary: no BIND_NOW"; exit 1; }
    grep -q ' __stack_chk_fail' <<< "$symbols" || { echo "$binary: no stack protector"; exit 1; }
    grep -Eq ' __[a-z0-9_]+_chk(@|$)' <<< "$symbols" || { echo "$binary: no fortified call"; exit 1; }
done

echo "== start the installed program on a stand-in hosts file, as a plain user and as root"
# In a private mount namespace of its own, /etc/hosts is a temporary file; the machine's is never
# seen. Where no private namespace can be made (inside a chroot, whose root is no mount point),
# nothing is mounted and the start is skipped, loudly. The menu entry starts the window as the
# user, so it must open without rights; root must still be able to run it directly.
stand_in=$(mktemp)
chmod 644 "$stand_in"
printf '127.0.0.1 localhost\r\n0.0.0.0 ads.example\r\n' > "$stand_in"
if unshare --mount --propagation private true 2> /dev/null; then
    for user in nobody root; do
        unshare --mount --propagation private sh -c '
            mount --bind "$1" /etc/hosts
            QT_QPA_PLATFORM=offscreen HOME=/tmp timeout 5 \
                setpriv --reuid="$2" --regid="$(id -g "$2")" --clear-groups /usr/bin/velmora
            status=$?
            [ "$status" -eq 124 ] || { echo "velmora as $2 ended early with $status"; exit 1; }
        ' sh "$stand_in" "$user"
        echo "velmora started as $user, ran for 5 s and was stopped"
    done
else
    echo "SKIPPED: no private mount namespace can be made here, so the installed program is not started"
fi
rm -f "$stand_in"

echo "== remove"
"${apt[@]}" remove -y -qq velmora
trap - EXIT
test ! -e /usr/bin/velmora
test ! -e /usr/libexec/velmora/velmora-hosts-helper
test ! -e /usr/share/applications/org.velmora.velmora.desktop
echo "package checked"
