#!/usr/bin/env bash
# Configures and builds Pelora into a build folder (default: build).
# usage: scripts/build.sh [BUILD_DIR] [extra cmake arguments...] [-- TARGET...]
# Without targets everything is built: the program, the tools, the tests,
# the benchmarks (and the fuzzers when configured).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
shift || true
configure=()
targets=()
while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then
        shift
        targets=("$@")
        break
    fi
    configure+=("$1")
    shift
done
cmake -S "$root" -B "$build" -G Ninja "${configure[@]}" >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
    cmake --build "$build"
else
    cmake --build "$build" --target "${targets[@]}"
fi
