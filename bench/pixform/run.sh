#!/usr/bin/env bash
# Benchmark: pixform against ImageMagick remapping the same photo-like
# pictures (640 x 400 and 1280 x 800) to the Torva's 16 colours with
# Floyd-Steinberg dithering. Prints the time per conversion of both, their
# ratio, and the mean squared error (8-bit scale, over the three channels) of
# each result rendered back to RGB against the input scaled to 640 x 400:
# pixel by pixel, and after blurring both (radius 1.5), which is nearer to
# what the eye sees of a dithered picture.
# Usage: bench/pixform/run.sh [runs]   (default 20; needs scripts/deps.sh --bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-20}
pixform=$root/build/bin/pixform
# The ImageMagick programs themselves, not a wrapper earlier on the PATH.
im_convert=/usr/bin/convert
im_compare=/usr/bin/compare
[ -x "$im_convert" ] || im_convert=$(command -v convert)
[ -x "$im_compare" ] || im_compare=$(command -v compare)
[ -x "$pixform" ] || cmake --build "$root/build" --target pixform >/dev/null

work=$root/build/bench/pixform
mkdir -p "$work"
cd "$work"

# The machine's palette as a 16 x 1 picture for -remap.
colors=(0,0,0 0,0,144 0,144,0 0,144,144 144,0,0 144,0,144 144,144,0 208,208,208
        112,112,112 0,0,255 0,255,0 0,255,255 255,0,0 255,0,255 255,255,0 255,255,255)
args=()
for c in "${colors[@]}"; do args+=("xc:rgb($c)"); done
"$im_convert" "${args[@]}" +append palette.png

now() { date +%s%N; }
# Milliseconds per run of the command.
per_run() {
  local start end
  start=$(now)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
  end=$(now)
  echo "scale=2; ($end - $start) / 1000000 / $runs" | bc
}
# Mean squared error on the 8-bit scale.
mse() {
  local normalized
  normalized=$("$im_compare" -metric MSE "$1" "$2" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/') || true
  echo "scale=1; $normalized * 65025 / 1" | bc -l
}
# The same after blurring both pictures.
blurred_mse() {
  "$im_convert" "$1" -blur 0x1.5 blur-a.bmp
  "$im_convert" "$2" -blur 0x1.5 blur-b.bmp
  mse blur-a.bmp blur-b.bmp
}

printf '%-10s %11s %11s %7s   %-19s %-19s\n' picture "pixform ms" "convert ms" ratio "MSE pixform/convert" "blurred MSE p/c"
for size in 640x400 1280x800; do
  # A smooth fractal picture with fine detail, like a photo.
  "$im_convert" -seed 7 -size "$size" plasma:fractal -blur 0x1 -type truecolor "photo-$size.bmp"
  "$im_convert" "photo-$size.bmp" -resize '640x400>' -type truecolor "ref-$size.bmp"

  t_pix=$(per_run "$pixform" "photo-$size.bmp" -o "pixform-$size.tgx")
  t_im=$(per_run "$im_convert" "photo-$size.bmp" -resize '640x400>' -dither FloydSteinberg \
         -remap palette.png -type truecolor "convert-$size.bmp")
  "$pixform" -b "pixform-$size.tgx" -o "pixform-$size.bmp" >/dev/null

  ratio=$(echo "scale=2; $t_im / $t_pix" | bc)
  printf '%-10s %11s %11s %6sx   %-19s %-19s\n' "$size" "$t_pix" "$t_im" "$ratio" \
    "$(mse "pixform-$size.bmp" "ref-$size.bmp") / $(mse "convert-$size.bmp" "ref-$size.bmp")" \
    "$(blurred_mse "pixform-$size.bmp" "ref-$size.bmp") / $(blurred_mse "convert-$size.bmp" "ref-$size.bmp")"
done
echo "(ratio = convert time / pixform time; above 1 means pixform is faster)"
