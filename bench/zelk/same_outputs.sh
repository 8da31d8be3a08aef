#!/usr/bin/env bash
# Checks that two zelk builds make the same files for vcpu2 programs: the
# benchmark's mix of 10 000 and 100 000 statements, its jump-and-call
# program and the bundled vcpu2 examples, at every optimisation level, each
# as binary, HEX file and list file (with and without the vcpu2 lines).
# Run it before and after a change meant only to make zelk faster.
# Usage: bench/zelk/same_outputs.sh REF_ZELK NEW_ZELK
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: bench/zelk/same_outputs.sh REF_ZELK NEW_ZELK" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
ref=$(realpath "$1")
new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$here" <<'EOF'
import os, sys
sys.path.insert(0, sys.argv[2])
import vcpu2_mix
d = sys.argv[1]
for name, generate, size in (("mix10k", vcpu2_mix.program, 10000), ("mix100k", vcpu2_mix.program, 100000),
                             ("jumps100k", vcpu2_mix.flow_program, 100000)):
    open(os.path.join(d, name + ".asm"), "w").write(generate(size, 1)[0])
EOF
cp "$root"/examples/zelk/vcpu2_*.asm "$work"/

# One run of a build: every output file of a program at one level, into its
# own folder, with the exit status and the messages beside them.
run() {
  local zelk=$1 out=$2 source=$3 level=$4 status=0
  mkdir -p "$out"
  cd "$out"
  "$zelk" "$work/$source" -t vcpu2 "$level" -o prog.bin -h prog.hex -l prog.lst >stdout 2>stderr || status=$?
  echo "$status" >status
  "$zelk" "$work/$source" -t vcpu2 "$level" -s -lnv -o nv.bin -l nv.lst >nv.out 2>&1 || true
}

failed=0
pids=()
for source in "$work"/*.asm; do
  source=$(basename "$source")
  for level in -O0 -O1 -O2 -Os -Ofast; do
    for side in ref new; do
      zelk=$ref; [[ $side == new ]] && zelk=$new
      run "$zelk" "$work/$side/${source%.asm}$level" "$source" "$level" &
      pids+=($!)
    done
  done
done
for pid in "${pids[@]}"; do wait "$pid" || { echo "a run did not finish" >&2; exit 1; }; done

cases=0
for dir in "$work"/ref/*; do
  name=$(basename "$dir")
  cases=$((cases + 1))
  if ! diff -r "$dir" "$work/new/$name" >/dev/null; then
    echo "differs: $name" >&2
    diff -r "$dir" "$work/new/$name" | head -5 >&2
    failed=1
  fi
done
if [[ $failed -ne 0 ]]; then
  echo "outputs differ" >&2
  exit 1
fi
echo "same outputs in $cases cases"
