#!/usr/bin/env bash
# Builds the benchmarks and runs them all, one after the other, then prints
# one table: each figure beside its goal. Not a test: figures depend on the
# machine and on what else runs on it, so run it on a quiet machine.
# usage: scripts/bench.sh [BUILD_DIR]   (default: build)
# Mouth-to-ear through PortAudio needs a device paced in real time; without a
# sound card it runs on JACK's dummy backend, which needs (then run again):
#   apt-get install -y jackd2 libjack-jackd2-dev
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
benches=(bench_call_cost bench_call_setup bench_idle_wakeups bench_program_idle bench_voice_delay
         bench_jitter_late bench_codec_cost bench_flood bench_list_windows)
# The same check as bench/CMakeLists.txt: the target exists only with JACK.
if pkg-config --exists jack; then
    benches+=(bench_voice_delay_jack)
fi
"$root/scripts/build.sh" "$build" -- "${benches[@]}" pelora >/dev/null

out=$(mktemp -d)
jackd_pid=
trap '[ -z "$jackd_pid" ] || kill "$jackd_pid" 2>/dev/null; rm -rf "$out"' EXIT
run() {  # NAME ARGS...: runs build/bench/NAME, keeps its output
    local name=$1; shift
    echo "running $name $*" >&2
    if ! QT_QPA_PLATFORM=offscreen "$build/bench/$name" "$@" >"$out/$name.txt" 2>"$out/$name.err"; then
        echo "$name failed: $(tail -1 "$out/$name.err")" >"$out/$name.txt"
    fi
}
run bench_call_setup
for calls in 1 2 8 32; do
    run bench_call_cost "$calls"
    mv "$out/bench_call_cost.txt" "$out/cost$calls.txt"
done
run bench_idle_wakeups 120
run bench_program_idle 120
run bench_voice_delay 0
mv "$out/bench_voice_delay.txt" "$out/voice0.txt"
run bench_voice_delay 30
mv "$out/bench_voice_delay.txt" "$out/voice30.txt"
portaudio_delay() {  # the figure, or why there is none, into portaudio.txt
    local why=
    if ! pkg-config --exists jack; then
        why="JACK's client library is not installed"
    elif ! command -v jackd >/dev/null; then
        why="jackd is not installed"
    fi
    if [ -n "$why" ]; then
        echo "mouth-to-ear through PortAudio: not measured here: $why (see the top of scripts/bench.sh)" \
            >"$out/portaudio.txt"
        return
    fi
    # A server of our own name: PortAudio in other programs, which look for
    # the default server, must not find it. 8 kHz and 20 ms periods, as the
    # engine's frames: PortAudio then needs no resampling.
    local server="pelora-bench-$$"
    echo "running jackd -d dummy" >&2
    JACK_NO_AUDIO_RESERVATION=1 jackd -n "$server" --no-realtime -d dummy -r 8000 -p 160 \
        >"$out/jackd.txt" 2>&1 &
    jackd_pid=$!
    if ! jack_wait -s "$server" -w -t 10 >/dev/null 2>&1; then
        why="jackd did not start: $(tail -1 "$out/jackd.txt")"
    else
        echo "running bench_voice_delay_jack 50" >&2
        local status=0
        JACK_DEFAULT_SERVER="$server" "$build/bench/bench_voice_delay_jack" 50 \
            >"$out/portaudio.txt" 2>"$out/portaudio.err" || status=$?
        if [ $status = 2 ]; then  # no JACK server or no JACK device in PortAudio
            why=$(tail -1 "$out/portaudio.err")
        elif [ $status != 0 ]; then
            echo "bench_voice_delay_jack failed: $(tail -1 "$out/portaudio.err")" >"$out/portaudio.txt"
        fi
    fi
    kill "$jackd_pid" 2>/dev/null || true
    wait "$jackd_pid" 2>/dev/null || true
    jackd_pid=
    if [ -n "$why" ]; then
        echo "mouth-to-ear through PortAudio: not measured here: $why" >"$out/portaudio.txt"
    fi
}
portaudio_delay
run bench_jitter_late 0 0 1500
mv "$out/bench_jitter_late.txt" "$out/late0.txt"
run bench_jitter_late 30 30 1500
mv "$out/bench_jitter_late.txt" "$out/late30.txt"
for codec in ulaw gsm speex; do
    run bench_codec_cost "$codec"
    mv "$out/bench_codec_cost.txt" "$out/codec_$codec.txt"
done
run bench_flood
run bench_list_windows
if command -v valgrind >/dev/null; then
    echo "running callgrind-costs.sh" >&2
    "$root/scripts/callgrind-costs.sh" "$build" >"$out/callgrind.txt" 2>&1 ||
        echo "callgrind-costs.sh failed" >"$out/callgrind.txt"
else
    echo "valgrind is not installed: no instruction counts" >"$out/callgrind.txt"
fi

row() {  # GOAL FILE: every line of the figure file, the goal beside the first
    local goal=$1 file=$2 first=1
    while IFS= read -r line; do
        if [ $first = 1 ]; then
            printf '%-100s | %s\n' "$line" "$goal"
            first=0
        else
            printf '%-100s |\n' "$line"
        fi
    done <"$file"
}
printf '%-100s | %s\n' "figure" "goal"
printf '%s\n' "$(printf -- '-%.0s' {1..130})"
row "- (none set)" "$out/bench_call_setup.txt"
row "- (none set)" "$out/bench_idle_wakeups.txt"
for calls in 1 2 8 32; do
    row "about 50 wake-ups/s whatever the calls; 0 allocations per frame; CPU per call no more than with 1 call" "$out/cost$calls.txt"
done
row "- (none set)" "$out/bench_program_idle.txt"
row "- (none set)" "$out/voice0.txt"
row "- (none set)" "$out/voice30.txt"
row "- (none set)" "$out/portaudio.txt"
row "no late frames without jitter (jitter buffer's own counters)" "$out/late0.txt"
row "- (none set)" "$out/late30.txt"
for codec in ulaw gsm speex; do
    row "bare codec; the engine: u-law <= 2x, GSM, Speex <= 1.25x of it" "$out/codec_$codec.txt"
done
row "<= 1 % frames lost at the rate shown" "$out/bench_flood.txt"
row "calls window opens in < 100 ms" "$out/bench_list_windows.txt"
row "voice path per side <= 2x its bare codec for u-law, <= 1.25x for GSM and Speex (instructions)" "$out/callgrind.txt"
