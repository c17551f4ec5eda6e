#!/usr/bin/env bash
# The Debian package: cpack builds pelora_<version>_<arch>.deb from this
# build folder, lintian finds no error in it, it holds what a desktop needs
# where Debian puts it, and dpkg installs it into a throw-away root, where
# the program starts, and purges it from there without a trace. Skipped (77)
# where a tool is missing.
# usage: package_test.sh CPACK BUILD_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3
for tool in dpkg dpkg-deb dpkg-shlibdeps lintian appstreamcli desktop-file-validate readelf; do
    command -v "$tool" >/dev/null || { echo "skip: $tool is missing (scripts/setup.sh installs it)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== cpack"
(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$work/out/pelora_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/out" >&2; fail "no pelora_${version}_${arch}.deb"; }

echo "== lintian"
lintian --fail-on error "$deb" | tee "$work/lintian.log" || fail "lintian reports errors"

echo "== control data"
dpkg-deb -f "$deb" Package Version Architecture Depends > "$work/control"
cat "$work/control"
grep -qx "Package: pelora" "$work/control" || fail "package name"
grep -qx "Version: $version" "$work/control" || fail "version"
# The dependencies come from the shared libraries: Qt, the keyring library,
# and the engine's codecs and audio.
for dependency in libqt6core6 libqt6keychain1 libportaudio2 libgsm1; do
    grep -q "$dependency" "$work/control" || fail "Depends lacks $dependency"
done
dpkg-deb -e "$deb" "$work/control.d"
grep -q "^libtavox 1 pelora" "$work/control.d/shlibs" || fail "no shlibs entry for libtavox.so.1"

echo "== dpkg installs it into a throw-away root"
root="$work/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/updates" "$admin/info" "$work/shim"
touch "$admin/status"
# The maintainer scripts run outside the root (it has no shell) and would
# call the machine's ldconfig: a stand-in keeps the machine untouched. The
# libraries it depends on are the machine's, not the root's.
printf '#!/bin/sh\nexit 0\n' >"$work/shim/ldconfig"
chmod +x "$work/shim/ldconfig"
in_root() {
    PATH="$work/shim:$PATH" dpkg --root="$root" --force-not-root --force-depends \
        --force-script-chrootless --log=/dev/null "$@" >>"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }
}
in_root --install "$deb"
for file in usr/bin/pelora usr/lib/libtavox.so.1 usr/share/pelora/help/index.html \
    usr/share/applications/pelora.desktop usr/share/icons/hicolor/scalable/apps/pelora.svg \
    usr/share/icons/hicolor/48x48/apps/pelora.png usr/share/man/man1/pelora.1.gz \
    usr/share/metainfo/org.pelora.pelora.metainfo.xml usr/share/doc/pelora/copyright \
    usr/lib/udev/rules.d/70-pelora-handset.rules; do
    [ -e "$root/$file" ] || fail "the package lacks /$file"
done
# Nothing outside /usr: a package never writes into a user's home or /etc.
# dpkg's own records under var/lib/dpkg are the root's, not the package's.
beside_usr() {
    (cd "$root" && find . -mindepth 1 \( -path ./usr -o -path ./var/lib/dpkg \) -prune -o \
        ! -path ./var ! -path ./var/lib -print)
}
outside=$(beside_usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
readelf -d "$root/usr/lib/libtavox.so.1" | grep -q 'SONAME.*\[libtavox.so.1\]' ||
    fail "the engine's soname is not libtavox.so.1"
entry="$root/usr/share/applications/pelora.desktop"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
grep -qx "Exec=/usr/bin/pelora %u" "$entry" || fail "Exec= does not name /usr/bin/pelora"
grep -q "x-scheme-handler/pelora" "$entry" || fail "no x-scheme-handler/pelora"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.pelora.pelora.metainfo.xml" ||
    fail "the AppStream metadata does not validate"
gzip -t "$root/usr/share/man/man1/pelora.1.gz" || fail "the man page is not gzip"

echo "== pelora --version from the throw-away root"
out=$(env -i PATH=/usr/bin:/bin "$root/usr/bin/pelora" --version) || fail "pelora --version failed"
[ "$out" = "pelora $version" ] || fail "pelora --version said: $out"
echo "$out"

echo "== purged, nothing is left"
in_root --purge pelora
left=$(beside_usr; cd "$root" && { find usr 2>/dev/null || true; })
[ -z "$left" ] || fail "left after purging: $left"
echo "package test passed"
