#!/usr/bin/env bash
# tvfsd link benchmark: packets per second and data rate over a pty pair,
# the server's processing time per packet against the time on a 115200 baud
# line, and the share of the line that the protocol's framing leaves for data.
# Usage: bench/tvfsd/run.sh [small exchanges]   (default 20000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target tvfsd_linkbench tvfsd >/dev/null
"$build/bench/tvfsd_linkbench" "${1:-20000}" "$build/bin/tvfsd"
