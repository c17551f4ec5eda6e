#!/usr/bin/env bash
# The phone window under a real X server and window manager (Xvfb and
# openbox), driven with xdotool as a user would: what the offscreen platform
# cannot show. Skipped (77) when those tools are missing.
# usage: window_manager_test.sh PELORA TESTSERVER DEMOCONFIG [SLOWLOOKUP]
# SLOWLOOKUP: a library preloaded as a slow name server (slow_lookup_preload).
set -euo pipefail
pelora=$1 testserver=$2 democonfig=$3 slowlookup=${4:-}
# Screenshots stay for a person to look at.
shots=${PELORA_SCREENSHOTS:-$(dirname "$pelora")/artifacts/screenshots}
mkdir -p "$shots"
screenshot() { xwd -root -silent | "$(dirname "$0")/../support/xwd2png.py" > "$shots/$1.png"; }
for tool in Xvfb openbox xdotool xprop xwininfo xeyes; do
    command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # what the pipelines started too (the tail feeding the server)
    pkill -P $$ 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/pelora.log" ] && grep -v '^IAXCLIENT' "$work/pelora.log" | tail -40 >&2
    exit 1
}
trap 'fail "a step failed (line $LINENO)"' ERR

# shellcheck source=../support/within.sh
. "$(dirname "$0")/../support/within.sh"

exec 5< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 10 display <&5 || fail "Xvfb did not start"
export DISPLAY=":$display"
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1

mkfifo "$work/server.in"
tail -f "$work/server.in" | "$testserver" --config <(printf 'user alice s3cret\n') --port 0 \
    > "$work/server.log" 2>&1 &
pids+=($!)
within 5 grep -q 'listening on' "$work/server.log" || fail "the test server did not start"
address=$(sed -n 's/^listening on //p' "$work/server.log")
home="$work/home"
mkdir -p "$home"
"$democonfig" "$home" "$address" >/dev/null
exec 6> "$work/server.in"

window=""
start_phone() {
    PELORA_HOME="$home" TAVOX_AUDIO_DRIVER=file TAVOX_PORT=0 "$pelora" > "$work/pelora.log" 2>&1 &
    phone=$!
    pids+=($phone)
    find_window() { window=$(xdotool search --onlyvisible --name '^PELORA v' | head -1); [ -n "$window" ]; }
    within 20 find_window || fail "no phone window"
    # the frame is placed once the window manager has framed the window
    sleep 1
}
stop_phone() {
    xdotool windowactivate --sync "$window" key x
    within 10 bash -c "! kill -0 $phone 2>/dev/null" || fail "x did not end the phone"
}
form() { sed -n 's/^FORM=//p' "$home/pelora.cfg" | tr -d '\r'; }

echo "== a fixed window: no maximise, its title bar on the screen, no creeping"
start_phone
xprop -id "$window" _NET_WM_ALLOWED_ACTIONS | grep -q MAXIMIZE && fail "the window can be maximised"
title_on_screen() {
    top=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
    title=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= [0-9]*, [0-9]*, \([0-9]*\),.*/\1/p')
    [ -n "$title" ] && [ $((top - title)) -ge 0 ]
}
within 10 title_on_screen || fail "the title bar is off the screen (client top $top, title $title)"
stop_phone
# A first start may end before it ever wrote its position: compare two
# starts that begin from a stored one.
start_phone
stop_phone
first=$(form)
[ -n "$first" ] || fail "no position was stored"
start_phone
stop_phone
[ "$(form)" = "$first" ] || fail "the window moved from $first to $(form) between two starts"

echo "== after a menu is closed with Escape the keys dial and hang up"
start_phone
within 10 grep -q 'registered alice' "$work/server.log" || fail "alice did not register"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool windowactivate --sync "$window"
xdotool mousemove $((X + 25)) $((Y + 10)) click 1   # the first menu title
sleep 0.5
xdotool key Escape
sleep 0.3
xdotool type --delay 50 600
xdotool key Return
within 15 grep -q 'answer 600' "$work/server.log" || fail "Enter did not dial after the menu"
xdotool key Escape
within 15 grep -q 'hangup alice' "$work/server.log" || fail "Escape did not hang up after the menu"

echo "== an incoming call comes in front of a covering window"
xeyes -geometry 500x500+0+0 >/dev/null 2>&1 & pids+=($!)
eyes=""
find_eyes() { eyes=$(xdotool search --onlyvisible --class xeyes | head -1); [ -n "$eyes" ]; }
within 10 find_eyes || fail "no covering window"
xdotool windowactivate --sync "$eyes"
echo "call alice 200 Ann" >&6
active() { [ "$(xdotool getactivewindow)" = "$window" ]; }
within 15 active || fail "the ringing phone stayed behind the covering window"
echo "hangup alice" >&6
stop_phone
# The server's log from a mark on: what earlier blocks logged does not count.
server_mark() { wc -l < "$work/server.log"; }
server_logged() { tail -n +"$(($1 + 1))" "$work/server.log" | grep -q "$2"; }

damaged_lists() {
    echo "== an empty phonebook and a junk call list are set aside and the phone starts"
    local mark
    mark=$(server_mark)
    local folder="$work/damaged-home"
    mkdir -p "$folder"
    "$democonfig" "$folder" "$address" >/dev/null
    : > "$folder/pelora.pb"
    head -c 4096 /dev/urandom > "$folder/pelora.cl"
    cp "$folder/pelora.cl" "$work/junk.cl"
    local saved_home=$home
    home=$folder
    start_phone
    home=$saved_home
    notice=""
    find_notice() { notice=$(xdotool search --onlyvisible --name '^Pelora$' | head -1); [ -n "$notice" ]; }
    within 10 find_notice || fail "no notice says where the damaged files went"
    within 10 server_logged "$mark" 'registered alice' || fail "alice did not register"
    sleep 0.5
    screenshot damaged-lists-notice
    [ -f "$folder/pelora.pb.bad" ] && [ ! -s "$folder/pelora.pb.bad" ] || fail "no empty pelora.pb.bad"
    cmp -s "$folder/pelora.cl.bad" "$work/junk.cl" || fail "pelora.cl.bad is not the junk list"
    [ "$(tr -d '\r' < "$folder/pelora.pb")" = "$(printf '[PHONEBOOK]\n[END]')" ] \
        || fail "the phonebook did not start anew"
    grep -q 'pelora.pb.bad' "$folder/pelora.log" || fail "the status log does not name pelora.pb.bad"
    # The notice waits for nobody: the phone dials while it is shown.
    xdotool windowactivate --sync "$window"
    xdotool type --delay 50 600
    xdotool key Return
    within 15 server_logged "$mark" 'answer 600' || fail "the phone did not dial beside the notice"
    xdotool key Escape
    within 15 server_logged "$mark" 'hangup alice' || fail "the call did not end"
    # An answered outgoing call on server 1.
    within 10 grep -q ',2,1.$' "$folder/pelora.cl" || fail "the call was not recorded in the new list"
    xdotool windowactivate --sync "$notice" key Return
    within 5 bash -c "! xdotool search --onlyvisible --name '^Pelora\$' >/dev/null" \
        || fail "the notice did not close"
    screenshot damaged-lists-after
    stop_phone
}
damaged_lists

slow_name_server() {
    echo "== the window answers while a server's name is looked up"
    [ -n "$slowlookup" ] || { echo "skip: no slow name server library"; return; }
    local folder="$work/slow-home" gate="$work/lookup.gate" lookups="$work/lookups.log" mark
    mark=$(server_mark)
    mkdir -p "$folder"
    "$democonfig" "$folder" "slow-lookup.invalid:${address##*:}" >/dev/null
    # Every lookup of the slow name waits until the gate is gone.
    touch "$gate"
    local saved_home=$home
    home=$folder
    LD_PRELOAD="$slowlookup" SLOW_LOOKUP_GATE="$gate" SLOW_LOOKUP_LOG="$lookups" start_phone
    home=$saved_home
    within 5 grep -q start "$lookups" || fail "the slow name was not looked up"
    # Ctrl+O opens the Others dialog and Escape closes it, while the name is
    # still being looked up.
    xdotool windowactivate --sync "$window" key ctrl+o
    others() { xdotool search --onlyvisible --name '^Other configs$' >/dev/null; }
    within 5 others || { screenshot slow-lookup-frozen; fail "the window froze during the lookup"; }
    screenshot slow-lookup-answering
    xdotool key Escape
    within 5 bash -c "! xdotool search --onlyvisible --name '^Other configs$' >/dev/null" \
        || fail "the dialog did not close during the lookup"
    grep -q end "$lookups" && fail "the lookups ended before the test let them"
    rm -f "$gate"
    within 15 server_logged "$mark" 'registered alice' || fail "alice did not register after the lookup"
    stop_phone
}
slow_name_server

echo "PASS"
