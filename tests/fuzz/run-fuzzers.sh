#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time from the committed seeds.
# usage: run-fuzzers.sh BUILD_DIR SECONDS_EACH
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
seconds=${2:-60}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "$build"
for target in RoundTripFuzzer:roundtrip MatcherFuzzer:matcher SearchFuzzer:search HelperFuzzer:helper; do
    name=${target%%:*}
    seeds=${target##*:}
    work=$(mktemp -d)
    cp "$here/corpus/$seeds"/* "$work"/
    echo "== $name, $seconds s"
    "$build/$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 "$work" 2>&1 | tail -n 4
    rm -rf "$work"
done
