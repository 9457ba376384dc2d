#!/usr/bin/env bash
# Builds the Debian package, checks it with the ecosystem's own validators, installs it, starts
# the installed program once (offscreen, on a stand-in hosts file) and removes it again.
# Needs root. usage: check-package.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build folder}
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in lintian desktop-file-utils appstream libxml2-utils polkitd dpkg-dev util-linux; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

(cd "$build" && rm -f velmora_*.deb && cpack -G DEB > /dev/null)
deb=$(realpath "$build"/velmora_*.deb)
echo "== $deb"
dpkg-deb -f "$deb"

echo "== lintian (errors fail)"
lintian --fail-on error --suppress-tags desktop-command-not-in-package "$deb"
echo "== desktop-file-validate, appstreamcli, polkit policy"
desktop-file-validate "$root/resources/linux/org.velmora.Velmora.desktop"
appstreamcli validate --no-net "$root/resources/linux/org.velmora.Velmora.metainfo.xml"
xmllint --noout --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd \
        "$root/resources/linux/org.velmora.velmora.policy"

echo "== install"
apt-get install -y -qq "$deb"
test -x /usr/bin/velmora
desktop-file-validate /usr/share/applications/org.velmora.Velmora.desktop
test -f /usr/share/polkit-1/actions/org.velmora.velmora.policy

echo "== start the installed program on a stand-in hosts file"
# In a private mount namespace of its own, /etc/hosts is a temporary file; the machine's is never
# seen. Where no private namespace can be made (inside a chroot, whose root is no mount point),
# nothing is mounted and the start is skipped, loudly.
stand_in=$(mktemp)
printf '127.0.0.1 localhost\r\n0.0.0.0 ads.example\r\n' > "$stand_in"
if unshare --mount --propagation private true 2> /dev/null; then
    unshare --mount --propagation private sh -c '
        mount --bind "$1" /etc/hosts
        QT_QPA_PLATFORM=offscreen timeout 5 /usr/bin/velmora
        status=$?
        [ "$status" -eq 124 ] || { echo "velmora ended early with $status"; exit 1; }
    ' sh "$stand_in"
    echo "velmora started, ran for 5 s and was stopped"
else
    echo "SKIPPED: no private mount namespace can be made here, so the installed program is not started"
fi
rm -f "$stand_in"

echo "== remove"
apt-get remove -y -qq velmora
test ! -e /usr/bin/velmora
test ! -e /usr/share/applications/org.velmora.Velmora.desktop
echo "package checked"
