#!/usr/bin/env bash
# Sets the kit up on a Debian machine: checks (as root: installs) the Debian
# packages, builds the programs into build/bin/ and runs them on the bundled
# examples, showing what they made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j "$jobs" >/dev/null
echo "Built: $(ls "$root/build/bin" | tr '\n' ' ')"
"$root/examples/run.sh" "$root/build/bin"
