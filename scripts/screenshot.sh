#!/usr/bin/env bash
# Renders the real window offscreen into docs/ for README: the pages and a message box, then the
# whole of a 1280 x 800 screen at scales 1, 1.5 and 2 with the window where it opens.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$root/docs"
"$build/tests/velmora_screenshot" "$root/docs"

config=$(mktemp)
trap 'rm -f "$config"' EXIT
echo '{"screens": [{"name": "S", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96, "dpr": 1}]}' > "$config"
for scale in 1 1.5 2; do
    QT_QPA_PLATFORM="offscreen:configfile=$config" QT_SCALE_FACTOR=$scale \
        "$build/tests/velmora_screenshot" --screen "$root/docs/screen-scale-$scale.png"
done
echo "Wrote main-window.png, message-box.png, about-page.png and screen-scale-{1,1.5,2}.png in $root/docs"
