#!/usr/bin/env bash
# Instructions per frame, counted by callgrind in a steady call: the bare
# codec (encode + decode), the engine's voice path per side (the same codec
# work plus timers, jitter buffer, framing and sockets) and the default noise
# filter apart, with the path's ratio to its codec beside the goal; then
# iLBC's bare cost per call-second against Speex's.
# usage: scripts/callgrind-costs.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
"$root/scripts/build.sh" "$build" -- bench_codec_cost bench_voice_path_cost >/dev/null
frames=3000  # one minute of call, as bench_codec_cost's run
call_seconds=60
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

instructions() {  # TOGGLE PROGRAM ARGS...: the instructions counted inside TOGGLE
    local toggle=$1; shift
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="*$toggle*" \
        "$@" >/dev/null 2>&1
    awk '/^(summary|totals):/ { print $2; exit }' "$out/cg"
}

printf '%-6s %14s %14s %8s %6s %14s\n' codec "codec/frame" "path/side+frame" ratio goal "filter/frame"
for codec in ulaw gsm speex; do
    bare=$(instructions runCall "$build/bench/bench_codec_cost" "$codec")
    [ "$codec" = speex ] && speex_bare=$bare
    path=$(instructions runSteadyFrames "$build/bench/bench_voice_path_cost" "$codec" "$frames")
    filter=$(instructions runFilterFrames "$build/bench/bench_voice_path_cost" "$codec" "$frames")
    goal=1.25
    [ "$codec" = ulaw ] && goal=2.00
    awk -v c="$codec" -v b="$bare" -v p="$path" -v f="$filter" -v n="$frames" -v g="$goal" 'BEGIN {
        bare = b / n; path = p / (2 * n); filter = f / n
        printf "%-6s %14.0f %14.0f %8.2f %6s %14.0f\n", c, bare, path, path / bare, g, filter
    }'
done

# iLBC is not in calls yet: its encoder and decoder alone, in both frame
# lengths, over the same minute of speech-like audio.
printf '\n%-6s %16s %10s %6s\n' codec "call-second" "x Speex" goal
for codec in ilbc30 ilbc20; do
    bare=$(instructions runCall "$build/bench/bench_codec_cost" "$codec")
    awk -v c="$codec" -v b="$bare" -v s="$speex_bare" -v t="$call_seconds" 'BEGIN {
        printf "%-6s %16.0f %10.2f %6s\n", c, b / t, b / s, "2.00"
    }'
done
