#!/usr/bin/env bash
# Benchmark: pixform's default and quality conversions against ImageMagick's
# remap on photographs and ImageMagick's built-in pictures; see bench.py.
# Usage: bench/pixform/run.sh [runs]   (default 10; needs scripts/deps.sh --bench)
set -euo pipefail
# Debian's Python, which has the python3-skimage package.
exec /usr/bin/python3 "$(dirname "$0")/bench.py" "$@"
