#!/usr/bin/env bash
# Compares the engine library's exported interface with the committed
# baseline (engine/abi/libtavox.abi) and fails on any change other than an
# addition: what programs built against tavox.h rely on must not move.
# usage: scripts/check-abi.sh [BUILD_DIR]          check
#        scripts/check-abi.sh [BUILD_DIR] --update  write the baseline anew
# Exit 77 (skipped) where libabigail's tools are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
baseline="$root/engine/abi/libtavox.abi"
library=$(readlink -f "$build/engine/libtavox.so")
if ! command -v abidw >/dev/null || ! command -v abidiff >/dev/null; then
    echo "check-abi: abidw/abidiff missing (Debian package abigail-tools); skipped"
    exit 77
fi
current=$(mktemp)
trap 'rm -f "$current"' EXIT
# Only what the public header declares counts; the rest is hidden anyway.
abidw --headers-dir "$root/engine/include" --no-corpus-path --no-comp-dir-path --no-show-locs \
    --exported-interfaces-only --drop-private-types --no-elf-needed \
    --out-file "$current" "$library"
if [ "${2:-}" = "--update" ]; then
    mkdir -p "$(dirname "$baseline")"
    cp "$current" "$baseline"
    echo "check-abi: baseline written to $baseline"
    exit 0
fi
status=0
abidiff --no-added-syms "$baseline" "$current" || status=$?
# abidiff's bits: 1 error, 2 usage, 4 a change, 8 an incompatible change.
# With added symbols left out, any change left is one to what existed.
if [ "$status" -ne 0 ]; then
    echo "check-abi: the engine's interface changed (abidiff status $status)."
    echo "check-abi: tavox.h may only grow; see the report above."
    exit 1
fi
echo "check-abi: the engine's interface keeps its baseline"
