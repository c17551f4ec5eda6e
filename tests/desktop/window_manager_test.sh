#!/usr/bin/env bash
# The phone window under a real X server and window manager (Xvfb and
# openbox), driven with xdotool as a user would: what the offscreen platform
# cannot show. Skipped (77) when those tools are missing.
# usage: window_manager_test.sh PELORA TESTSERVER DEMOCONFIG [SCREENSHOT_DIR [SLOWLOOKUP]]
# SLOWLOOKUP: a library preloaded as a slow name server (slow_lookup_preload).
set -euo pipefail
pelora=$1 testserver=$2 democonfig=$3 shots=${4:-} slowlookup=${5:-}
for tool in Xvfb openbox xdotool xprop xwininfo xeyes; do
    command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # what the process substitutions started too
    pkill -P $$ 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/pelora.log" ] && grep -v '^IAXCLIENT' "$work/pelora.log" | tail -40 >&2
    [ -f "$work/server.log" ] && tail -15 "$work/server.log" >&2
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
# Opened both ways first: neither side waits for the other, and the server
# never reads an end (tail -f on a FIFO passes nothing on before one).
exec 6<> "$work/server.in"
"$testserver" --config <(printf 'user alice s3cret\n') --port 0 < "$work/server.in" \
    > "$work/server.log" 2>&1 &
pids+=($!)
within 5 grep -q 'listening on' "$work/server.log" || fail "the test server did not start"
address=$(sed -n 's/^listening on //p' "$work/server.log")
home="$work/home"
mkdir -p "$home"
"$democonfig" "$home" "$address" >/dev/null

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
# How many lines of the server's log contain a text so far.
logged() { grep -c "$1" "$work/server.log" || true; }
# Waits until the server's log has more lines with a text than before.
logged_more() { within "$1" bash -c "[ \$(grep -c '$2' '$work/server.log') -gt $3 ]"; }
# The whole screen as NAME.png in the screenshot folder, when one is given.
shot() {
    [ -n "$shots" ] || return 0
    mkdir -p "$shots"
    xwd -root -silent | python3 "$(dirname "$0")/../support/xwd_to_png.py" \
        "$shots/window-manager-$1.png"
}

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
registered=$(logged 'registered alice')
answered=$(logged 'answer 600')
hangups=$(logged 'hangup alice')
start_phone
logged_more 10 'registered alice' "$registered" || fail "alice did not register"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool windowactivate --sync "$window"
xdotool mousemove $((X + 25)) $((Y + 10)) click 1   # the first menu title
sleep 0.5
xdotool key Escape
sleep 0.3
xdotool type --delay 50 600
xdotool key Return
logged_more 15 'answer 600' "$answered" || fail "Enter did not dial after the menu"
xdotool key Escape
logged_more 15 'hangup alice' "$hangups" || fail "Escape did not hang up after the menu"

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

echo "== a call that ends in transfer mode leaves the server buttons and DIAL working"
registered=$(logged 'registered alice')
start_phone
logged_more 10 'registered alice' "$registered" || fail "alice did not register"
xdotool windowactivate --sync "$window"
answered=$(logged 'answer 600')
xdotool type --delay 50 600
xdotool key Return
logged_more 15 'answer 600' "$answered" || fail "600 was not called"
xdotool key t
xdotool type --delay 50 7
sleep 0.5
shot transfer-typed
hangups=$(logged 'hangup alice')
echo "hangup alice" >&6
logged_more 15 'hangup alice' "$hangups" || fail "the server did not hang up"
sleep 1
shot transfer-call-ended
calls=$(logged 'call alice -> 601')
xdotool type --delay 50 601
xdotool key Return
logged_more 15 'call alice -> 601' "$calls" || fail "DIAL did not call after a transfer's call ended"
xdotool search --onlyvisible --name 'Registration' >/dev/null && fail "DIAL opened the Registration dialog"
xdotool key Escape
stop_phone

echo "== a language chosen during a call: the phone comes back registered in it"
registered=$(logged 'registered alice')
start_phone
logged_more 10 'registered alice' "$registered" || fail "alice did not register"
registered=$(logged 'registered alice')
xdotool windowactivate --sync "$window"
answered=$(logged 'answer 600')
xdotool type --delay 50 600
xdotool key Return
logged_more 15 'answer 600' "$answered" || fail "600 was not called"
xdotool key ctrl+g
sleep 0.5
shot language-during-call
hangups=$(logged 'hangup alice')
xdotool key Escape
logged_more 15 'hangup alice' "$hangups" || fail "Escape did not hang up"
find_german() { window=$(xdotool search --onlyvisible --name '^PELORA v.*(DE)' | head -1); [ -n "$window" ]; }
within 20 find_german || fail "the window did not come back in German after the call"
logged_more 15 'registered alice' "$registered" || fail "the phone did not register again"
sleep 1
shot language-after-call
stop_phone
# The scenes that follow find the menu titles where the English ones are.
sed -i '/^LANGUAGE=/d' "$home/pelora.cfg"
# --- menus: every click on a title opens it, and Alt reaches them ---------
# The open menu: a window of the phone that the window manager leaves alone
# (menus are override-redirect); empty when there is none.
open_menu() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$phone" 2>/dev/null); do
        if xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes'; then
            echo "$w"
            return
        fi
    done
}
menu_shown() { [ -n "$(open_menu)" ]; }
no_menu_shown() { [ -z "$(open_menu)" ]; }
# Saves the screen, and the open menu on its own (the root's picture shows
# override-redirect windows black under Xvfb), in the screenshot folder.
screenshot() {
    shot "$1"
    [ -n "$shots" ] || return 0
    local menu
    menu=$(open_menu)
    if [ -n "$menu" ]; then
        xwd -id "$menu" -silent | python3 "$(dirname "$0")/../support/xwd_to_png.py" \
            "$shots/window-manager-$1-menu.png"
    fi
}
# Where the phone's client area starts on the screen: CX, CY.
client_origin() {
    CX=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')
    CY=$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')
}
# English titles on the bar, as offsets in the client area.
config_title=(27 8)
calls_title=(80 8)
help_title=(205 8)
# The pointer goes to a title (as a hand does, resting there a moment) and
# clicks once: its menu must open. Escape closes it again.
click_opens_menu() {
    local what=$1 x=$2 y=$3
    client_origin
    xdotool mousemove $((CX + x)) $((CY + y))
    sleep 0.3
    xdotool click 1
    within 3 menu_shown || {
        screenshot "menu-not-opened-$what"
        fail "the first click $what opened no menu"
    }
    screenshot "menu-opened-$what"
    xdotool key Escape
    within 3 no_menu_shown || fail "Escape did not close the menu $what"
    # back over the face, as a user's pointer goes
    xdotool mousemove $((CX + 120)) $((CY + 250))
}

menus_open_at_the_first_click() {
    echo "== every first click on a menu title opens it"
    local registered
    registered=$(logged 'registered alice')
    start_phone
    logged_more 10 'registered alice' "$registered" || fail "alice did not register"
    xdotool windowactivate --sync "$window"
    click_opens_menu "at the start" "${config_title[@]}"
    click_opens_menu "after a menu" "${calls_title[@]}"
    # a click on the face, away from its buttons
    client_origin
    xdotool mousemove $((CX + 120)) $((CY + 250)) click 1
    sleep 0.3
    click_opens_menu "after a click on the face" "${config_title[@]}"
    # a menu closed by a click on the face
    xdotool mousemove $((CX + ${help_title[0]})) $((CY + ${help_title[1]})) click 1
    within 3 menu_shown || fail "the Help menu did not open"
    xdotool mousemove $((CX + 120)) $((CY + 250)) click 1
    within 3 no_menu_shown || fail "a click on the face did not close the menu"
    click_opens_menu "after a menu closed by a click" "${help_title[@]}"
    # a call that ends (earlier scenes' calls are in the log too)
    local answered hangups
    answered=$(logged 'answer 600')
    hangups=$(logged 'hangup alice')
    xdotool type --delay 50 600
    xdotool key Return
    logged_more 15 'answer 600' "$answered" || fail "Enter did not dial"
    xdotool key Escape
    logged_more 15 'hangup alice' "$hangups" || fail "Escape did not hang up"
    sleep 0.5
    click_opens_menu "after a call" "${calls_title[@]}"
    # a dialog opened from a menu and closed
    xdotool mousemove $((CX + ${config_title[0]})) $((CY + ${config_title[1]})) click 1
    within 3 menu_shown || fail "the Config menu did not open"
    xdotool key Down Return # Audio
    local dialog=""
    find_dialog() {
        dialog=$(xdotool search --all --onlyvisible --pid "$phone" --name . | grep -vx "$window" | head -1)
        [ -n "$dialog" ]
    }
    within 10 find_dialog || fail "the Audio dialog did not open"
    screenshot "audio-dialog"
    xdotool windowactivate --sync "$dialog" key Escape
    within 5 bash -c "! xdotool search --all --onlyvisible --pid $phone --name . | grep -qx $dialog" || {
        screenshot "audio-dialog-not-closed"
        fail "Escape did not close the Audio dialog"
    }
    xdotool windowactivate --sync "$window"
    click_opens_menu "after a dialog" "${config_title[@]}"
    stop_phone
}

alt_keys_open_the_menus() {
    echo "== Alt and a title's letter open its menu; Alt never works a phone key"
    start_phone
    xdotool windowactivate --sync "$window"
    local letter
    for letter in c l h; do
        xdotool key "alt+$letter"
        within 3 menu_shown || {
            screenshot "alt-$letter"
            fail "Alt+$letter opened no menu"
        }
        screenshot "alt-$letter"
        xdotool key Escape
        within 3 no_menu_shown || fail "Escape did not close the menu of Alt+$letter"
    done
    xdotool key alt+x
    sleep 1
    kill -0 "$phone" 2>/dev/null || fail "Alt+X ended the phone"
    stop_phone
}

menus_open_at_the_first_click
alt_keys_open_the_menus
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
