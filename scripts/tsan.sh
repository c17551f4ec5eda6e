#!/usr/bin/env bash
# Builds with clang under ThreadSanitizer and runs the tests where threads
# meet: the engine, the core and the windows. Any report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"
"$root/scripts/setup.sh"
CC=clang CXX=clang++ "$root/scripts/build.sh" "$build" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORA_TSAN=ON

# Single-threaded parsers, files and codecs: the other stages cover them.
skip='^(Codecs/|G711|GsmCodec|SpeexCodec|CodecFactory|Profile|Phonebook|CallListFile|TextFile|TextSearch|TextTable|StatusLog|Settings|ConfigCodec|DataFolder|Localization|About)'
# Qt Test's own stack dump would hang on the sanitizer's abort.
export QTEST_DISABLE_STACK_DUMP=1
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"
(cd "$build" && ctest --output-on-failure --timeout 900 \
    -E "$skip")
