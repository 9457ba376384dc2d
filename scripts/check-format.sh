#!/usr/bin/env bash
# Fails when a C++ file of the project is not as .clang-format lays it out; names each one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
need_packages clang-format git
cd "$root"
bad=0
while IFS= read -r file; do
    clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || { echo "not formatted: $file"; bad=1; }
done < <(git ls-files '*.cpp' '*.h')
[ "$bad" -eq 0 ] && echo "every C++ file is formatted as .clang-format says"
exit "$bad"
