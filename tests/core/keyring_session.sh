#!/usr/bin/env bash
# Runs a test program on a D-Bus session of its own with gnome-keyring
# unlocked in it, in a home folder of its own, so that no user's keyring is
# ever touched. Skipped (77) where dbus or gnome-keyring is missing.
# usage: keyring_session.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || {
        echo "skip: $tool is missing (Debian packages dbus, gnome-keyring)"
        exit 77
    }
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config
export XDG_RUNTIME_DIR=$home/run PELORA_KEYRING_SESSION=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
# --unlock makes the login keyring with this password, unlocked.
dbus-run-session -- bash -c '
    printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' keyring-session "$@"
