#!/usr/bin/env bash
# Runs the kit's programs on the bundled examples and shows what they made.
# Usage: examples/run.sh [folder of the built programs]   (default build/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
out=$root/build/examples
mkdir -p "$out"
cd "$out"

show() { echo "-- $1: $(stat -c %s "$1") bytes, first bytes:"; od -A x -t x1z -v -N "$((16 * ${2:-4}))" "$1"; }

echo "== zelk: assemble a native ROM to a binary, a HEX file and a list file"
"$bin/zelk" "$root/examples/zelk/hello.asm" -o hello.bin -h hello.hex -l hello.lst
show hello.bin 2
echo "-- hello.lst, the first code rows:"
grep -m 6 '^    8' hello.lst

echo "== romweld: link zelk's HEX file into an 8 KB EPROM image"
"$bin/romweld" hello.hex hello-rom.bin
show hello-rom.bin 2

echo "== romweld: link two HEX files into one EPROM image"
"$bin/romweld" "$root/examples/rom/boot.hex" "$root/examples/rom/table.hex" rom.bin
show rom.bin

echo "== binmerge: two 8 KB images into one 16 KB EPROM"
"$bin/romweld" "$root/examples/rom/boot.hex" boot.bin >/dev/null
"$bin/romweld" "$root/examples/rom/table.hex" table.bin >/dev/null
"$bin/binmerge" eprom.bin boot.bin table.bin
show eprom.bin 2
echo "Outputs are in $out"
