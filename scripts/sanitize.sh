#!/usr/bin/env bash
# Builds with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test, then runs each fuzzer for a fixed number of inputs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
"$root/scripts/setup.sh"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$build" \
    -DCMAKE_BUILD_TYPE=Debug -DPELORA_SANITIZE=ON -DPELORA_FUZZ=ON

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest --output-on-failure --timeout 900)

runs=${FUZZ_RUNS:-20000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in profile calllist phonebook iax ilbc; do
    # Fuzzers add what they find to the corpus folder: give them a copy.
    cp -r "$root/fuzz/corpus/$target" "$work/$target"
    # Each iLBC input runs the whole decoder, unoptimised here: a quarter of
    # the inputs takes about as long as the others' full count.
    target_runs=$runs
    [ "$target" = ilbc ] && target_runs=$((runs / 4))
    echo "fuzz: $target ($target_runs runs)"
    "$build/fuzz/${target}_fuzz" -runs="$target_runs" -max_len=2048 -print_final_stats=0 \
        "$work/$target" 2>"$work/$target.log" || { tail -50 "$work/$target.log"; exit 1; }
done
echo "fuzz: 5 passed, 0 failed"
