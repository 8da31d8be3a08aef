#!/usr/bin/env bash
# Builds the kit and runs every test.
# Usage: scripts/test.sh            build in build/ and test
#        scripts/test.sh --sanitize build in build-asan/ with AddressSanitizer
#                                   and UndefinedBehaviorSanitizer, and test
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
flags=()
case ${1:-} in
  "") ;;
  --sanitize) build=$root/build-asan; flags+=(-DTORVA_SANITIZE=ON) ;;
  *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -DTORVA_WERROR=ON "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
# Fresh memory is filled with 0xFF, so reads of memory never written go
# visibly wrong instead of seeing zeros.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:malloc_fill_byte=255:max_malloc_fill_size=1048576
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
