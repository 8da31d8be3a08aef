#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and gives each a bounded run.
# Usage: fuzz/run.sh [seconds per target]   (default 30)
# Every target first replays its kept corpus (fuzz/<name>/corpus), so a
# crash input kept there fails the run until the fault is mended. A target
# may have a dictionary (fuzz/<name>/<name>.dict) and further libFuzzer
# flags, one a line (fuzz/<name>/flags).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=$root/build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DTORVA_FUZZ=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# Fresh memory is filled with 0xFF, so code that reads memory it never wrote
# goes wrong visibly instead of seeing whatever an earlier run left there.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_fill_byte=255:max_malloc_fill_size=1048576}

shopt -s nullglob
status=0
for target in "$build"/fuzzbin/*; do
  name=$(basename "$target")
  seeds=$root/fuzz/$name/corpus
  work=$build/corpus/$name
  mkdir -p "$work" "$build/artifacts/$name"
  echo "== fuzz $name: ${seconds}s"
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  extra=()
  [ -f "$root/fuzz/$name/$name.dict" ] && extra+=("-dict=$root/fuzz/$name/$name.dict")
  [ -f "$root/fuzz/$name/flags" ] && mapfile -t -O ${#extra[@]} extra < "$root/fuzz/$name/flags"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
       -close_fd_mask=1 -artifact_prefix="$build/artifacts/$name/" "${extra[@]}" "${dirs[@]}" 2>"$build/$name.log"; then
    echo "fuzz target $name failed; last lines of its log:"
    tail -n 40 "$build/$name.log"
    status=1
  else
    tail -n 1 "$build/$name.log"
  fi
done
exit $status
