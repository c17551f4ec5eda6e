#!/usr/bin/env bash
# Builds the benchmarks, runs them one after the other and prints what each
# measured with its goals and verdicts ("goal: ...: met" or "MISSED"). Exits
# 1 when a goal was missed or a benchmark failed (a crash is a failure, not
# a figure); goals marked "known open" are shown missed but fail the run
# only with --strict. Noisy figures are medians of several runs, and the
# instruction counts (callgrind) do not depend on the machine's load; still,
# run it on a quiet machine.
# usage: scripts/bench.sh [--plant] [--strict] [--only REGEX] [BUILD_DIR]
#   --plant    every goal misses (PELORA_BENCH_PLANT=1): shows that it fails
#   --strict   known open goals fail the run too
#   --only     runs only the benchmarks whose names match REGEX (callgrind:
#              callgrind-costs)
# Mouth-to-ear through PortAudio needs a device paced in real time; without a
# sound card it runs on JACK's dummy backend, which needs (then run again):
#   apt-get install -y jackd2 libjack-jackd2-dev
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
strict=0
only=.
while [ $# -gt 0 ]; do
    case $1 in
        --plant) export PELORA_BENCH_PLANT=1 ;;
        --strict) strict=1 ;;
        --only) only=$2; shift ;;
        *) break ;;
    esac
    shift
done
build=${1:-"$root/build"}
benches=(bench_call_cost bench_call_setup bench_idle_wakeups bench_program_idle bench_voice_delay
         bench_jitter_late bench_codec_cost bench_flood bench_list_windows bench_voice_path_cost)
# The same check as bench/CMakeLists.txt: the target exists only with JACK.
if pkg-config --exists jack; then
    benches+=(bench_voice_delay_jack)
fi
"$root/scripts/build.sh" "$build" -- "${benches[@]}" pelora >/dev/null

out=$(mktemp -d)
jackd_pid=
trap '[ -z "$jackd_pid" ] || kill "$jackd_pid" 2>/dev/null; rm -rf "$out"' EXIT
wanted() { [[ $1 =~ $only ]]; }
order=()   # the result files, in the order they ran
run() {  # LABEL NAME ARGS...: runs build/bench/NAME, keeps its output as LABEL
    local label=$1 name=$2; shift 2
    wanted "$name" || return 0
    echo "running $name $*" >&2
    order+=("$label")
    local status=0
    QT_QPA_PLATFORM=offscreen "$build/bench/$name" "$@" >"$out/$label.txt" 2>"$out/$label.err" ||
        status=$?
    # 3: the benchmark ran and missed a goal, which its output says.
    if [ $status != 0 ] && [ $status != 3 ]; then
        echo "FAILED: $name $* exited $status: $(tail -1 "$out/$label.err")" >>"$out/$label.txt"
    fi
}
run setup bench_call_setup
# Each run counts one call, then all of them: the ratio is judged within it.
for calls in 2 8 32; do
    run "cost$calls" bench_call_cost "$calls"
done
run idle bench_idle_wakeups 120
run program bench_program_idle 120
run voice0 bench_voice_delay 0
run voice30 bench_voice_delay 30
portaudio_delay() {  # the figure, or why there is none, into portaudio.txt
    wanted bench_voice_delay_jack || return 0
    order+=(portaudio)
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
            echo "FAILED: bench_voice_delay_jack exited $status: $(tail -1 "$out/portaudio.err")" \
                >>"$out/portaudio.txt"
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
run late0 bench_jitter_late 0 0 1500
run late30 bench_jitter_late 30 30 1500
for codec in ulaw gsm speex; do
    run "codec_$codec" bench_codec_cost "$codec" 7
done
run flood bench_flood
run windows bench_list_windows
if wanted callgrind-costs; then
    order+=(callgrind)
    if command -v valgrind >/dev/null; then
        echo "running callgrind-costs.sh" >&2
        status=0
        "$root/scripts/callgrind-costs.sh" "$build" >"$out/callgrind.txt" 2>&1 || status=$?
        if [ $status != 0 ] && [ $status != 3 ]; then
            echo "FAILED: callgrind-costs.sh exited $status" >>"$out/callgrind.txt"
        fi
    else
        echo "FAILED: valgrind is not installed: no instruction counts" >"$out/callgrind.txt"
    fi
fi

for label in "${order[@]}"; do
    printf '== %s\n' "$label"
    sed 's/^/   /' "$out/$label.txt"
    grep -q '^goal: ' "$out/$label.txt" || grep -q '^FAILED' "$out/$label.txt" ||
        echo "   (no goal: a figure to read)"
done
files=()
for label in "${order[@]}"; do
    files+=("$out/$label.txt")
done
count() { cat "${files[@]}" /dev/null | grep -c -- "$1" || true; }
met=$(count '^goal: .*: met$')
open=$(count '^goal: .*MISSED.*(known open)$')
missed=$(( $(count '^goal: .*MISSED') - open ))
failed=$(count '^FAILED')
echo "goals: $met met, $missed missed, $open known open and missed; benchmarks failed: $failed"
[ -z "${PELORA_BENCH_PLANT:-}" ] || echo "(a miss was planted in every goal)"
if [ "$failed" != 0 ] || [ "$missed" != 0 ] || { [ $strict = 1 ] && [ "$open" != 0 ]; }; then
    exit 1
fi
