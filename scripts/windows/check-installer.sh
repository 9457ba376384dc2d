#!/usr/bin/env bash
# The installer and the installed program under Wine, in a fresh prefix, on an Xvfb display:
# installs silently, checks the files, the Start-menu entry and the uninstall key; starts the
# program against a hosts file in the prefix, reads its window caption and (by OCR) its status
# text, adds a line through the real window and checks the file's bytes; uninstalls and checks
# that nothing is left. Screenshots go to SHOTS (default build-windows/screenshots).
# usage: check-installer.sh [SETUP.exe]
set -euo pipefail
source "$(dirname "$0")/common.sh"
version=$(project_version)
installer=${1:-$winbuild/velmora-$version-setup.exe}
shots=${SHOTS:-$winbuild/screenshots}
# Wine draws with the host's fonts: the Chinese texts (and their OCR) need a CJK one.
need_packages wine64 xvfb xdotool imagemagick tesseract-ocr tesseract-ocr-chi-sim x11-utils fonts-wqy-microhei
mkdir -p "$shots"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(find_wine)
wineserver=$(dirname "$wine")/wineserver
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
export DISPLAY=$display
fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
c=$WINEPREFIX/drive_c
dir="$c/Program Files/Velmora"

# Install.
"$wine" "$(winepath_of "$installer")" /S >/dev/null 2>&1
"$wineserver" -w
for f in velmora.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
         libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll uninstall.exe; do
    [ -f "$dir/$f" ] || fail "installed files: $f missing"
done
ls "$dir"/styles/*.dll >/dev/null || fail "installed files: no style plugin"
ok "installed files"
lnk="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora/Velmora.lnk"
[ -f "$lnk" ] || fail "Start-menu entry missing"
ok "Start-menu entry"
"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora' /v DisplayVersion \
    2>/dev/null | tr -d '\r' | grep -qF "$version" || fail "uninstall key"
ok "uninstall key with the version"

# The hosts file where the program looks for it: three lines, ANSI, CR LF.
hosts=$c/windows/system32/drivers/etc/hosts
printf '127.0.0.1 localhost\r\n# blocked\r\n127.0.0.1 a.example\r\n' >"$hosts"

"$wine" "C:\\Program Files\\Velmora\\velmora.exe" >/dev/null 2>&1 &
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Velmora' | head -n1) ||
    fail "no window within 60 s"
sleep 3
caption=$(xdotool getwindowname "$window")
[ "$caption" = "Velmora$version" ] || fail "caption is «$caption»"
ok "caption «$caption»"

# Status text: the bottom strip of the window, enlarged for OCR.
status_text() {
    import -window "$window" "$shots/.window.png"
    convert "$shots/.window.png" -gravity south -crop 100%x4%+0+0 +repage -resize 400% \
        -colorspace Gray -negate -normalize "$shots/.status.png"
    tesseract "$shots/.status.png" - -l chi_sim+eng --psm 7 2>/dev/null | tr -d ' \n'
}
import -window "$window" "$shots/windows-main-window.png"
status=$(status_text)
[[ $status == *3条数据* ]] || fail "status text read as «$status», expected Hosts文件大约有3条数据"
ok "status text «$status»"

# Add a line through the window: a click into the entry box (no window manager gives the
# window the focus), the text typed over the example, a click on "添加". Keys and clicks go
# through XTEST (Wine ignores synthetic X events); places from the window's fixed layout.
xdotool mousemove --window "$window" 300 59 click 1
sleep 1
xdotool key ctrl+a
xdotool type --delay 30 '127.0.0.1 http://www.example.com/'
sleep 1
import -window "$window" "$shots/windows-typed.png"
xdotool mousemove --window "$window" 667 60 click 1
sleep 3
printf '127.0.0.1 localhost\r\n# blocked\r\n127.0.0.1 a.example\r\n127.0.0.1 www.example.com\r\n' \
    >"$WINEPREFIX/expected-hosts"
cmp -s "$hosts" "$WINEPREFIX/expected-hosts" || {
    import -window "$window" "$shots/windows-failed-add.png"
    od -c "$hosts" | tail -5
    fail "hosts file bytes after adding"
}
ok "hosts file bytes after adding a line"
import -window "$window" "$shots/windows-after-add.png"
status=$(status_text)
[[ $status == *4条数据* ]] || fail "status text after adding read as «$status», expected 4条数据"
ok "status text after adding «$status»"
rm -f "$shots/.window.png" "$shots/.status.png"

# Closing the window ends the program.
xdotool key alt+F4
for _ in $(seq 30); do
    xdotool search --onlyvisible --name '^Velmora' >/dev/null 2>&1 || break
    sleep 1
done
xdotool search --onlyvisible --name '^Velmora' >/dev/null 2>&1 && fail "the window did not close"
ok "closed"
timeout 60 "$wineserver" -w

# Uninstall.
"$wine" "C:\\Program Files\\Velmora\\uninstall.exe" /S >/dev/null 2>&1
timeout 120 "$wineserver" -w
[ ! -e "$dir" ] || fail "left after uninstall: $(ls -R "$dir")"
[ ! -e "$lnk" ] || fail "Start-menu entry left after uninstall"
if "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora' >/dev/null 2>&1; then
    fail "uninstall key left"
fi
ok "uninstalled: no files, no Start-menu entry, no key"
