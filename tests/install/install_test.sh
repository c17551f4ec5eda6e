#!/usr/bin/env bash
# The install: cmake --install puts every file in its place under a fresh
# prefix, the installed program depends on nothing in the build or source
# tree, it starts from the prefix alone, and the install manifest removes
# all of it again. Skipped (77) when a tool it needs is missing.
# usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1 build=$2 source=$3
for tool in python3 readelf objcopy ldd; do
    command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done

icon_sizes=(16 24 32 48 64 128 256)
manifest="$build/install_manifest.txt"
work=$(mktemp -d)
# A blank in the prefix: the desktop entry has to quote the program's path.
prefix="$work/install prefix"
phone=""
cleanup() {
    if [ -n "$phone" ]; then
        kill "$phone" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    # The manifest is the user's way to uninstall their own install: put
    # back the one this test wrote over.
    if [ -f "$work/manifest.saved" ]; then
        cp "$work/manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/pelora.out" ] && tail -40 "$work/pelora.out" >&2
    exit 1
}
trap 'fail "a step failed (line $LINENO)"' ERR

# shellcheck source=../support/within.sh
. "$(dirname "$0")/../support/within.sh"

if [ -f "$manifest" ]; then
    cp "$manifest" "$work/manifest.saved"
fi

echo "== cmake --install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

echo "== the files are in their places"
[ -x "$prefix/bin/pelora" ] || fail "no bin/pelora"
[ -f "$prefix/lib/libtavox.so" ] || fail "no lib/libtavox.so"
for page in "$source"/resources/help/*; do
    cmp -s "$page" "$prefix/share/pelora/help/$(basename "$page")" ||
        fail "help page $(basename "$page") is missing or differs"
done
cmp -s "$source/resources/icons/pelora.svg" "$prefix/share/icons/hicolor/scalable/apps/pelora.svg" ||
    fail "the scalable icon is missing or differs"
rules="$prefix/lib/udev/rules.d/70-pelora-handset.rules"
cmp -s "$source/resources/udev/70-pelora-handset.rules" "$rules" || fail "the handset's udev rule is missing or differs"
grep -q 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="0d8c", ATTRS{idProduct}=="000e", TAG+="uaccess"' "$rules" ||
    fail "the udev rule does not give the seat's user the handset"
# The sounds and the language files are built into the program: none of
# them may be needed, so none is installed.
leftovers=$(find "$prefix" \( -name '*.txt' -o -name '*.wav' -o -name '*.mid' \) -print)
[ -z "$leftovers" ] || fail "resource files installed beside the program: $leftovers"

echo "== the icons are PNG pictures of their sizes, not blank"
for size in "${icon_sizes[@]}"; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/pelora.png"
    [ -f "$png" ] || fail "no ${size}x${size} icon"
    python3 - "$png" "$size" <<'EOF' || fail "bad ${size}x${size} icon"
import struct, sys, zlib

path, size = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit(f"{path}: not a PNG file")
chunks, at = {}, 8
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    chunks.setdefault(kind, []).append(data[at + 8:at + 8 + length])
    at += 12 + length
width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][0][:10])
if (width, height) != (size, size):
    sys.exit(f"{path}: {width}x{height}, not {size}x{size}")
# 8-bit RGBA: a scan line is a filter byte and four bytes a pixel.
if (depth, colour) != (8, 6):
    sys.exit(f"{path}: depth {depth}, colour type {colour}, not 8-bit RGBA")
pixels = zlib.decompress(b"".join(chunks[b"IDAT"]))
line = 1 + 4 * width
if len(pixels) != line * height:
    sys.exit(f"{path}: {len(pixels)} bytes of pixels for {width}x{height}")
# A transparent picture filters to nothing but zeros.
if not any(pixels[y * line + 1:(y + 1) * line].strip(b"\0") for y in range(height)):
    sys.exit(f"{path}: the picture is blank")
EOF
done

echo "== the desktop entry"
entry="$prefix/share/applications/pelora.desktop"
[ -f "$entry" ] || fail "no share/applications/pelora.desktop"
python3 - "$entry" "$prefix/bin/pelora" <<'EOF' || fail "bad desktop entry"
import sys

path, program = sys.argv[1], sys.argv[2]
lines = open(path, encoding="utf-8").read().splitlines()
if not lines or lines[0] != "[Desktop Entry]":
    sys.exit("the file does not start with [Desktop Entry]")
keys = {}
for line in lines[1:]:
    if line.startswith("[") and line.endswith("]"):
        break
    if line and not line.startswith("#"):
        key, _, value = line.partition("=")
        keys[key] = value

def unescape(value):
    out, chars = "", iter(value)
    for c in chars:
        out += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}[next(chars)] if c == "\\" else c
    return out

def exec_words(value):
    # The Exec= rules: double quotes group, and within them a backslash
    # takes the next character literally; %% is a literal %.
    words, word, quoted, chars = [], None, False, iter(unescape(value))
    for c in chars:
        if quoted:
            if c == '"':
                quoted = False
            else:
                word += next(chars) if c == "\\" else c
        elif c == '"':
            quoted, word = True, word or ""
        elif c == " ":
            if word is not None:
                words.append(word)
            word = None
        else:
            word = (word or "") + c
    if quoted:
        sys.exit("Exec= has an unterminated quote")
    if word is not None:
        words.append(word)
    return [w if w in ("%u", "%U") else w.replace("%%", "%") for w in words]

expected = {
    "Type": "Application",
    "Name": "Pelora",
    "Icon": "pelora",
    "Terminal": "false",
    "MimeType": "x-scheme-handler/pelora;",
    "StartupWMClass": "pelora",
}
for key, value in expected.items():
    if keys.get(key) != value:
        sys.exit(f"{key}={keys.get(key)!r}, expected {value!r}")
if not keys.get("GenericName") and not keys.get("Comment"):
    sys.exit("neither GenericName nor Comment")
categories = keys.get("Categories", "").split(";")
if "Network" not in categories or "Telephony" not in categories:
    sys.exit(f"Categories={keys.get('Categories')!r} lacks Network or Telephony")
words = exec_words(keys.get("Exec", ""))
if words != [program, "%u"]:
    sys.exit(f"Exec={keys.get('Exec')!r} runs {words}, not {[program, '%u']}")
EOF
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
else
    echo "(desktop-file-validate is not installed: not run)"
fi

echo "== nothing of the build or source tree in the installed files"
for file in "$prefix/bin/pelora" "$prefix/lib/libtavox.so"; do
    paths=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
    case "$paths" in
        *"$build"* | *"$source"*) fail "$file searches $paths" ;;
    esac
    # Debug information names the tree by design: look at the rest.
    objcopy --strip-debug "$file" "$work/stripped"
    python3 - "$work/stripped" "$build" "$source" <<'EOF' || fail "$file names the tree"
import re, sys

data = open(sys.argv[1], "rb").read()
# Assertions and sanitizers name source files (and lines); any other path
# into the tree is one the program could try to open.
source_file = re.compile(rb"\.(c|cc|cpp|h|hpp)$")
found = set()
for tree in sys.argv[2:]:
    for match in re.finditer(re.escape(tree.encode()) + rb"[^\0\s:'\"()<>,]*", data):
        if not source_file.search(match.group()):
            found.add(match.group().decode(errors="replace"))
if found:
    sys.exit("\n".join(sorted(found)))
EOF
    ldd "$file" > "$work/ldd.out" || fail "ldd failed on $file"
    if grep 'not found' "$work/ldd.out"; then
        fail "$file lacks a library"
    fi
    if grep -F -e "$build" -e "$source" "$work/ldd.out"; then
        fail "$file takes a library from the build or source tree"
    fi
done

echo "== the language files and sounds are built in"
python3 - "$prefix/bin/pelora" "$source/resources/lang" <<'EOF' || fail "resources missing"
import os, sys

# A Qt resource names its files in UTF-16 in the program.
program = open(sys.argv[1], "rb").read()
names = sorted(os.listdir(sys.argv[2])) + ["ringback.wav", "ringin.mid"]
missing = [n for n in names if n.encode("utf-16-be") not in program]
if missing:
    sys.exit(f"not in the program's resources: {missing}")
print(f"{len(names)} resource files built in")
EOF

echo "== the installed program starts from the prefix alone"
home="$work/home"
mkdir -p "$home" "$work/run"
# Anything it writes for the desktop stays in the test's own folders; and
# it runs from a folder of its own, not the build tree.
(
    cd "$work/run"
    exec env -u TAVOX_LIBRARY QT_QPA_PLATFORM=offscreen PELORA_HOME="$home" \
        TAVOX_AUDIO_DRIVER=file TAVOX_PORT=0 XDG_CONFIG_HOME="$work/xdg-config" \
        XDG_DATA_HOME="$work/xdg-data" XDG_CACHE_HOME="$work/xdg-cache" \
        "$prefix/bin/pelora" > "$work/pelora.out" 2>&1
) &
phone=$!
running() { kill -0 "$phone" 2>/dev/null; }
engine_loaded() {
    running || fail "the program ended by itself"
    grep -qF "$prefix/lib/libtavox.so" "/proc/$phone/maps"
}
within 20 engine_loaded || fail "the engine was not loaded from $prefix/lib"
within 20 test -f "$home/pelora.cfg" || fail "no pelora.cfg written"
# The ring sound comes out of the program's resources on the first start.
within 20 cmp -s "$source/resources/sounds/ringin.mid" "$home/ringin.mid" ||
    fail "ringin.mid was not put into the data folder"
# Past its start-up it still runs.
sleep 1
running || fail "the program ended by itself"
if grep -F -e "$build" -e "$source" "/proc/$phone/maps"; then
    fail "the program mapped a file of the build or source tree"
fi
kill -TERM "$phone"
within 10 bash -c "! kill -0 $phone 2>/dev/null" || fail "SIGTERM did not end the program"
phone=""

echo "== the manifest uninstalls everything"
grep -qxF "$prefix/share/applications/pelora.desktop" "$manifest" ||
    fail "the desktop entry is not in the install manifest"
xargs -d '\n' rm -f < "$manifest"
remaining=$(find "$prefix" -type f -print)
[ -z "$remaining" ] || fail "left after uninstalling: $remaining"
echo "PASS"
