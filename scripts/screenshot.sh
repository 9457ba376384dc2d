#!/usr/bin/env bash
# Renders the real window offscreen into docs/ for README.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$root/docs"
"$build/tests/velmora_screenshot" "$root/docs"
echo "Wrote $root/docs/main-window.png and $root/docs/about-page.png"
