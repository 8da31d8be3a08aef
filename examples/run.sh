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

echo "== zelk: a ROM built from an include file and a macro library"
# Include names are looked up from the working folder.
(cd "$root/examples/zelk" && "$bin/zelk" counter.asm -o "$out/counter.bin" -l "$out/counter.lst" -s)
show counter.bin 2
echo "-- counter.lst, the first expanded macro:"
grep -A 7 'reset   print hello' counter.lst
echo "== zelk: assemble a vcpu program (header at 0, messages above 64 KB)"
"$bin/zelk" "$root/examples/zelk/vcpu_demo.asm" -o vcpu_demo.bin -h vcpu_demo.hex -l vcpu_demo.lst
show vcpu_demo.bin 3
echo "-- vcpu_demo.hex: the records that name its 64 KB banks (line: record)"
grep -n '^:0200000[24]' vcpu_demo.hex

echo "== zelk: a vcpu2 program over two ROM pages, translated into native code"
"$bin/zelk" "$root/examples/zelk/vcpu2_calls.asm" -o vcpu2_calls.bin -h vcpu2_calls.hex -l vcpu2_calls.lst
echo "-- vcpu2_calls.lst: the loop, each statement and the native code it became"
grep -A 15 '^ *loop' vcpu2_calls.lst | cut -c 1-100
echo "-- the header of each page's runtime library block (offset 16: the page)"
od -A x -t x1 -j 0 -N 20 vcpu2_calls.bin | head -2
od -A x -t x1 -j 32768 -N 20 vcpu2_calls.bin | head -2

echo "== zelk: a vcpu2 program of loops, pointers and text output, over two ROM pages"
"$bin/zelk" "$root/examples/zelk/vcpu2_demo.asm" -o vcpu2_demo.bin -l vcpu2_demo.lst
echo "-- vcpu2_demo.lst: memory through a pointer, each statement and the native code it became"
grep -m 1 -A 13 ';vCPU2: *gtbv p0,0' vcpu2_demo.lst | cut -c 1-100
echo "-- a call into the second ROM page goes through vcpu_call:"
grep -m 1 -A 4 ';vCPU2: *call printhex' vcpu2_demo.lst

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
echo "== tvfsd: the command line (it serves a machine on a serial port)"
"$bin/tvfsd" -h || true
echo "== pixform: a picture to .tgx and .gfx, and both back to BMP"
"$bin/pixform" "$root/examples/pix/clouds.bmp" -o clouds.tgx
"$bin/pixform" "$root/examples/pix/clouds.bmp" -g -o clouds.gfx
"$bin/pixform" -b clouds.tgx -o clouds-tgx.bmp >/dev/null
"$bin/pixform" -b clouds.gfx -o clouds-gfx.bmp >/dev/null
echo "== pixform -q: the high-quality conversion, and a PNG to look at"
"$bin/pixform" "$root/examples/pix/clouds.bmp" -q -o clouds-q.tgx
"$bin/pixform" -b clouds-q.tgx -o clouds-q.png >/dev/null
show clouds.tgx 2
echo "-- clouds-tgx.bmp and clouds-gfx.bmp: $(stat -c %s clouds-tgx.bmp) bytes each, $(cmp -s clouds-tgx.bmp clouds-gfx.bmp && echo equal || echo different)"
echo "Outputs are in $out"
