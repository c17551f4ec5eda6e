#!/usr/bin/env bash
# Checks that every tracked C and C++ file reads as clang-format writes it
# (the style is in .clang-format). Code taken from elsewhere keeps its own
# layout: its folder gets a .clang-format of one line, "DisableFormat: true".
# usage: scripts/check-format.sh
# Exit 0 when all are formatted, 1 naming the lines that are not, 77 (a
# skip for ctest) without clang-format or outside a git checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "clang-format is not installed: format not checked"
    exit 77
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "not a git checkout: format not checked"
    exit 77
fi
files=()
while IFS= read -r -d '' file; do
    # A file deleted but not yet committed is tracked and absent.
    [ -f "$file" ] && files+=("$file")
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
    exit 0
fi
if ! printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run --Werror; then
    echo "Not formatted: run clang-format -i on the files above." >&2
    exit 1
fi
echo "format: ${#files[@]} files formatted"
