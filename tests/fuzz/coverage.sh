#!/usr/bin/env bash
# What of the file layer the helper's fuzz target reaches: builds it with clang's source
# coverage, runs it from the committed seeds for a bounded time, and reports the lines and
# branches of the journal and the in-place copy it ran.
# usage: coverage.sh BUILD_DIR SECONDS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
seconds=${2:-60}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DVELMORA_FUZZ_COVERAGE=ON > /dev/null
cmake --build "$build" --target HelperFuzzer
work=$(mktemp -d)
cp "$here/corpus/helper"/* "$work"/
LLVM_PROFILE_FILE="$build/helper-%p.profraw" "$build/HelperFuzzer" -max_total_time="$seconds" \
    -timeout=20 "$work" > "$build/fuzz.log" 2>&1
rm -rf "$work"
llvm-profdata-14 merge -sparse "$build"/helper-*.profraw -o "$build/helper.profdata"
rm -f "$build"/helper-*.profraw
llvm-cov-14 report "$build/HelperFuzzer" -instr-profile="$build/helper.profdata" \
    "$here/../../files/Journal_linux.cpp" "$here/../../files/InPlaceCopy_linux.cpp" \
    "$here/../../files/NewFileBeside_linux.cpp" "$here/../../helper/HelperServer.cpp"
