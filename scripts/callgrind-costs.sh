#!/usr/bin/env bash
# Instructions per frame, counted by callgrind in a steady call: the bare
# codec (encode + decode), the engine's voice path per side (the same codec
# work plus timers, jitter buffer, framing and sockets) and the default noise
# filter apart, with the path's ratio to its codec beside the goal, and the
# engine thread's frame as a whole (the path per side plus the default
# filter on the microphone; the runtime loop's own wake-up is left out);
# then iLBC's bare cost per call-second against Speex's.
# Instruction counts do not depend on the machine's load: these verdicts
# hold on a shared machine. Exits 3 when a ratio misses its goal;
# PELORA_BENCH_PLANT=1 makes every goal miss, to show that it can.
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

printf '%-6s %12s %16s %6s %6s %8s %13s %13s\n' codec "codec/frame" "path/side+frame" ratio goal verdict \
    "filter/frame" "engine/frame" >"$out/table"
missed=0
# The filter works on the microphone's samples, whatever the codec.
filter=$(instructions runFilterFrames "$build/bench/bench_voice_path_cost" ulaw "$frames")
for codec in ulaw gsm speex; do
    bare=$(instructions runCall "$build/bench/bench_codec_cost" "$codec")
    [ "$codec" = speex ] && speex_bare=$bare
    path=$(instructions runSteadyFrames "$build/bench/bench_voice_path_cost" "$codec" "$frames")
    goal=1.25
    [ "$codec" = ulaw ] && goal=1.50
    awk -v c="$codec" -v b="$bare" -v p="$path" -v f="$filter" -v n="$frames" -v g="$goal" \
        -v plant="${PELORA_BENCH_PLANT:-0}" 'BEGIN {
        bare = b / n; path = p / (2 * n); filter = f / n; ratio = path / bare
        verdict = ratio <= g ? "met" : "MISSED"
        if (plant != "" && plant != "0") verdict = "MISSED"
        printf "%-6s %12.0f %16.0f %6.2f %6s %8s %13.0f %13.0f\n", c, bare, path, ratio, g, verdict,
            filter, path + filter > "/dev/stderr"
        printf "goal: %s voice path per side / bare codec <= %s, measured %.2f: %s%s\n", c, g, ratio,
            verdict, ratio <= g && verdict != "met" ? " (planted)" : ""
        exit verdict == "met" ? 0 : 3
    }' 2>>"$out/table" >>"$out/goals" || missed=1
done

# iLBC's encoder and decoder alone, in both frame lengths, over the same
# minute of speech-like audio.
printf '\n%-6s %16s %10s %6s %8s\n' codec "call-second" "x Speex" goal verdict >>"$out/table"
for codec in ilbc30 ilbc20; do
    bare=$(instructions runCall "$build/bench/bench_codec_cost" "$codec")
    awk -v c="$codec" -v b="$bare" -v s="$speex_bare" -v t="$call_seconds" -v g=2.00 \
        -v plant="${PELORA_BENCH_PLANT:-0}" 'BEGIN {
        ratio = b / s
        verdict = ratio <= g ? "met" : "MISSED"
        if (plant != "" && plant != "0") verdict = "MISSED"
        printf "%-6s %16.0f %10.2f %6s %8s\n", c, b / t, ratio, g, verdict > "/dev/stderr"
        printf "goal: %s codec cost / Speex <= %s, measured %.2f: %s\n", c, g, ratio, verdict
        exit verdict == "met" ? 0 : 3
    }' 2>>"$out/table" >>"$out/goals" || missed=1
done
cat "$out/table" "$out/goals"
[ $missed = 0 ] || exit 3
