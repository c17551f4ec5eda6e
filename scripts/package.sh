#!/usr/bin/env bash
# Builds the Debian package pelora_<version>_<arch>.deb from a build folder
# (default: build), building what is missing first, and checks it with
# lintian (errors fail).
# usage: scripts/package.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$build"
cd "$build"
rm -f pelora_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }
deb=$(ls pelora_*.deb)
lintian --fail-on error "$deb"
echo "$build/$deb"
