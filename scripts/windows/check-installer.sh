#!/usr/bin/env bash
# The installer and the installed program under Wine, in a fresh prefix, on an Xvfb display:
# installs silently, checks the files, the Start-menu entry and the uninstall key; starts the
# program against a hosts file in the prefix, reads its window caption and (by OCR) its status
# text and the entry box's example, adds a line through the real window and checks the file's
# bytes; uninstalls and checks
# that nothing is left. In English (ANSI code page 1252) and in Chinese (936, a GBK file with
# Chinese comments). Screenshots go to SHOTS (default build-windows/screenshots).
# usage: check-installer.sh [SETUP.exe]
set -euo pipefail
source "$(dirname "$0")/common.sh"
version=$(project_version)
installer=${1:-$winbuild/velmora-$version-setup.exe}
shots=${SHOTS:-$winbuild/screenshots}
# Wine draws with the host's fonts: the Chinese texts (and their OCR) need a CJK one.
need_packages wine64 xvfb xdotool imagemagick tesseract-ocr tesseract-ocr-chi-sim x11-utils fonts-wqy-microhei \
    locales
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

# The program in a locale: starts it on the hosts file given in the locale's ANSI code page,
# reads the caption, the status text and the entry box's example (by OCR), adds a line through
# the real window and checks that the file is every old byte and then the new line.
# usage: run_in_locale LOCALE HOSTS-FILE LINES NAME [THIRD-ROW]
hosts=$c/windows/system32/drivers/etc/hosts
run_in_locale() {
    local locale=$1 file=$2 lines=$3 name=$4
    cp "$file" "$hosts"
    LC_ALL=$locale LANG=$locale LOCPATH=$locales \
        "$wine" "C:\\Program Files\\Velmora\\velmora.exe" >/dev/null 2>&1 &
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Velmora' | head -n1) ||
        fail "$locale: no window within 60 s"
    sleep 3
    caption=$(xdotool getwindowname "$window")
    [ "$caption" = "Velmora$version" ] || fail "$locale: caption is «$caption»"
    ok "$locale: caption «$caption»"

    import -window "$window" "$shots/windows-$name-main-window.png"
    status=$(read_text "$shots/windows-$name-main-window.png" status)
    [[ $status == *${lines}条数据* ]] ||
        fail "$locale: status text read as «$status», expected Hosts文件大约有${lines}条数据"
    ok "$locale: status text «$status»"
    entry=$(read_text "$shots/windows-$name-main-window.png" entry)
    [ "$entry" = "127.0.0.1www.***.com" ] ||
        fail "$locale: the entry box read as «$entry», expected «127.0.0.1 www.***.com»"
    ok "$locale: the entry box shows «127.0.0.1 www.***.com»"
    if [ -n "${5:-}" ]; then
        row=$(read_text "$shots/windows-$name-main-window.png" third-row)
        [[ $row == *"$5"* ]] || fail "$locale: the third row read as «$row», expected «$5»"
        ok "$locale: the third row, a comment in the code page, shows «$row»"
    fi

    # A click into the entry box (no window manager gives the window the focus), the text typed
    # over the example, a click on "添加". Keys and clicks go through XTEST (Wine ignores
    # synthetic X events); places from the window's fixed layout.
    xdotool mousemove --window "$window" 300 59 click 1
    sleep 1
    xdotool key ctrl+a
    xdotool type --delay 30 '127.0.0.1 http://www.example.com/'
    sleep 1
    xdotool mousemove --window "$window" 667 60 click 1
    sleep 3
    { cat "$file"; printf '127.0.0.1 www.example.com\r\n'; } >"$WINEPREFIX/expected-hosts"
    cmp -s "$hosts" "$WINEPREFIX/expected-hosts" || {
        import -window "$window" "$shots/windows-$name-failed-add.png"
        od -c "$hosts" | tail -5
        fail "$locale: hosts file bytes after adding"
    }
    ok "$locale: every byte of the file kept, the new line after them"
    import -window "$window" "$shots/windows-$name-after-add.png"
    status=$(read_text "$shots/windows-$name-after-add.png" status)
    [[ $status == *$((lines + 1))条数据* ]] ||
        fail "$locale: status text after adding read as «$status», expected $((lines + 1))条数据"
    ok "$locale: status text after adding «$status»"

    # Closing the window ends the program.
    xdotool key alt+F4
    for _ in $(seq 30); do
        xdotool search --onlyvisible --name '^Velmora' >/dev/null 2>&1 || break
        sleep 1
    done
    xdotool search --onlyvisible --name '^Velmora' >/dev/null 2>&1 && fail "$locale: the window did not close"
    ok "$locale: closed"
    timeout 60 "$wineserver" -w
    left=$(cd "$(dirname "$hosts")" && ls -A | grep -F hosts.velmora || true)
    [ -z "$left" ] || fail "$locale: left beside the hosts file: $left"
    ok "$locale: nothing of the save's left beside the hosts file"
}

# A part of the window's picture read by OCR, enlarged, with the spaces dropped: the status
# strip, the entry box or the list's third row (places from the window's fixed layout).
read_text() {
    local crop
    case $2 in
    status) crop=713x19+0+485 ;;
    entry) crop=613x20+11+52 ;;
    third-row) crop=600x16+12+108 ;;
    esac
    convert "$1" -crop "$crop" +repage -resize 400% -colorspace Gray -negate -normalize \
        "$shots/.part.png"
    tesseract "$shots/.part.png" - -l chi_sim+eng --psm 7 2>/dev/null | tr -d ' \n'
    rm -f "$shots/.part.png"
}

# The ANSI code page: 1252 in English, 936 (GBK) in Chinese.
compile_locales zh_CN en_US
printf '127.0.0.1 localhost\r\n# blocked\r\n127.0.0.1 a.example\r\n' >"$WINEPREFIX/hosts-en"
run_in_locale en_US.UTF-8 "$WINEPREFIX/hosts-en" 3 en_US
# A Chinese system's file: GBK without a mark, Chinese comments.
printf '# 本机\r\n127.0.0.1 localhost\r\n# 屏蔽广告\r\n127.0.0.1 a.example\r\n' |
    iconv -f UTF-8 -t GBK >"$WINEPREFIX/hosts-zh"
run_in_locale zh_CN.UTF-8 "$WINEPREFIX/hosts-zh" 4 zh_CN 屏蔽广告

# Uninstall.
"$wine" "C:\\Program Files\\Velmora\\uninstall.exe" /S >/dev/null 2>&1
timeout 120 "$wineserver" -w
[ ! -e "$dir" ] || fail "left after uninstall: $(ls -R "$dir")"
[ ! -e "$lnk" ] || fail "Start-menu entry left after uninstall"
if "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora' >/dev/null 2>&1; then
    fail "uninstall key left"
fi
ok "uninstalled: no files, no Start-menu entry, no key"
