#!/usr/bin/env bash
# Sets up the machine, builds Pelora, starts the project's IAX2 server on
# loopback and Pelora with a demo data folder registered to it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Only what runs here: the program, the engine it loads at run time, the test
# server and the demo settings writer. scripts/test.sh builds the rest.
echo "run: building Pelora, its engine and the test server"
"$root/scripts/build.sh" "$root/build" -- pelora tavox tavox-testserver pelora-demo-config

demo="$root/build/demo-home"
mkdir -p "$demo"
# alice's calls are encrypted (the padlock beside the codec shows it).
printf 'user alice s3cret msgcount=2 encryption=aes128\nuser bob b0b\nguest guest\n' \
    > "$demo/users.conf"

# Always the same port: accounts the user adds on the demo server (bob, say)
# still reach it at the next run. The settings writer touches only the demo's
# own account.
demo_port=${PELORA_DEMO_PORT:-4575}
server_log="$demo/server.log"
"$root/build/tools/iaxserver/tavox-testserver" --config "$demo/users.conf" \
    --bind 127.0.0.1 --port "$demo_port" > "$server_log" 2>&1 &
server=$!
# Waited for, so that a run started right after this one finds the port free.
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    grep -q 'listening on' "$server_log" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
address=$(sed -n 's/^listening on //p' "$server_log" | head -1)
if [ -z "$address" ]; then
    cat "$server_log" >&2
    echo "run: the test server did not start on port $demo_port (is another" \
        "scripts/run.sh running? PELORA_DEMO_PORT=N picks another port)" >&2
    exit 1
fi
"$root/build/tools/democonfig/pelora-demo-config" --encrypt "$demo" "$address"

# Without a sound card (or with TAVOX_AUDIO_DRIVER=file) the engine plays and
# records WAV files instead: the microphone is a test signal that is easy to
# recognise when the echo sends it back, and each call's sound is recorded.
if [ "${TAVOX_AUDIO_DRIVER:-}" = file ] || ! grep -q '[0-9]' /proc/asound/cards 2>/dev/null; then
    export TAVOX_AUDIO_DRIVER=file
    export TAVOX_AUDIO_IN=${TAVOX_AUDIO_IN:-"$demo/microphone.wav"}
    export TAVOX_AUDIO_OUT=${TAVOX_AUDIO_OUT:-"$demo/heard.wav"}
    if [ ! -f "$TAVOX_AUDIO_IN" ]; then
        python3 "$root/scripts/make-test-signal.py" "$TAVOX_AUDIO_IN" ||
            { echo "run: cannot write the test signal $TAVOX_AUDIO_IN" >&2; exit 1; }
    fi
    echo "run: no sound card in use; audio goes to WAV files:"
    echo "run:   microphone (played at the start of each call): $TAVOX_AUDIO_IN"
    echo "run:   what Pelora hears (rewritten by each call): $TAVOX_AUDIO_OUT"
fi
# Without a desktop the window still runs, off screen.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "run: no desktop display; Pelora runs off screen (Ctrl+C ends it)"
fi
echo "run: test server at $address (users alice and bob); data folder $demo"
echo "run: dial 600 (echo) or 601 (tone and DTMF), or Help > Call Me!"
echo "run: closing the window keeps Pelora in the tray; Config > Exit ends it"
export PELORA_HOME="$demo"
"$root/build/app/pelora" "$@"
