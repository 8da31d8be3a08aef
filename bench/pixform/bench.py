#!/usr/bin/python3
"""pixform benchmark: pixform's two conversions against ImageMagick.

Pictures: the colour photographs of Debian's python3-skimage data folder and
ImageMagick's built-in pictures, each scaled to fill 640 x 400 and 1280 x 800.
For every picture it measures, per conversion, the time of the whole command
(median of the runs) and the error of the result against the picture scaled
to 640 x 400: the mean squared error on the 8-bit scale over the three
channels, pixel by pixel ("plain") and after a 4 x 4 box blur of both
pictures ("blurred", nearer to what the eye sees of a dithered picture).

- default: pixform's default conversion;
- quality: pixform -q;
- remap: ImageMagick's Floyd-Steinberg remap to the 16 colours, which is not
  held to two colours per 8 pixels;
- remap2: that remap forced to two colours per 8-pixel run, as the screen
  needs: in each run the two most frequent colours stay and every other
  pixel takes the nearer of them.

The ratios are pixform / peer (below 1 is better). A second table converts
flat neutral greys and shows the mean of each channel of the result, to show
a colour cast or a shifted level.

Usage: bench/pixform/bench.py [runs]   (default 10; needs scripts/deps.sh --bench)
"""
import os
import statistics
import subprocess
import sys
import time

import numpy as np
from scipy.ndimage import uniform_filter

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PIXFORM = os.path.join(ROOT, "build", "bin", "pixform")
# The tools of Debian's imagemagick package, not a wrapper earlier on the PATH.
CONVERT = "/usr/bin/convert"
SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
PHOTOS = ["astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png", "rocket.jpg",
          "hubble_deep_field.jpg", "retina.jpg", "ihc.png"]
BUILTIN = ["rose:", "logo:", "wizard:", "granite:", "netscape:"]
SIZES = [(640, 400), (1280, 800)]
GREYS = [16, 34, 38, 42, 64, 96, 112, 128, 160, 192, 208, 224, 240]
PALETTE = np.array([(0, 0, 0), (0, 0, 144), (0, 144, 0), (0, 144, 144), (144, 0, 0), (144, 0, 144),
                    (144, 144, 0), (208, 208, 208), (112, 112, 112), (0, 0, 255), (0, 255, 0),
                    (0, 255, 255), (255, 0, 0), (255, 0, 255), (255, 255, 0), (255, 255, 255)], dtype=np.int32)


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed(args, runs):
    """Median milliseconds of one run of the command."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run(args)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def read(path):
    """Any picture ImageMagick reads, as an array of 8-bit RGB rows."""
    data = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:  # P6, width, height, maximum, separated by white space
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data, dtype=np.uint8, count=width * height * 3, offset=at + 1).reshape(height, width, 3)


def errors(result, reference):
    """(plain, blurred) mean squared error on the 8-bit scale."""
    a, b = result.astype(np.float64), reference.astype(np.float64)
    plain = float(np.mean((a - b) ** 2))
    blur = lambda p: uniform_filter(p, size=(4, 4, 1), mode="nearest")
    return plain, float(np.mean((blur(a) - blur(b)) ** 2))


def two_per_run(picture):
    """The remapped picture with two colours per 8-pixel run: the two most
    frequent (the lower index on a tie) stay, other pixels take the nearer."""
    rgb = picture.astype(np.int32)
    index = np.argmin(((rgb[:, :, None, :] - PALETTE[None, None, :, :]) ** 2).sum(axis=3), axis=2)
    height, width = index.shape
    runs = index.reshape(height, width // 8, 8)
    counts = (runs[..., None] == np.arange(16)).sum(axis=2)
    order = np.argsort(-counts, axis=2, kind="stable")
    first, second = order[..., 0], order[..., 1]
    one, two = PALETTE[first][:, :, None, :], PALETTE[second][:, :, None, :]
    shown = PALETTE[runs]
    keep = (runs == first[..., None]) | (runs == second[..., None])
    nearer_one = ((shown - one) ** 2).sum(axis=3) <= ((shown - two) ** 2).sum(axis=3)
    forced = np.where(keep[..., None], shown, np.where(nearer_one[..., None], one, two))
    return forced.reshape(height, width, 3).astype(np.uint8)


def pixform_result(source, name, options, runs):
    """(milliseconds, picture) of pixform converting `source` with `options`."""
    tgx = name + ".tgx"
    ms = timed([PIXFORM, source, *options, "-o", tgx], runs)
    run([PIXFORM, "-b", tgx, "-o", name + ".bmp"])
    return ms, read(name + ".bmp")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    if not os.access(PIXFORM, os.X_OK):
        run(["cmake", "--build", os.path.join(ROOT, "build"), "--target", "pixform"])
    work = os.path.join(ROOT, "build", "bench", "pixform")
    os.makedirs(work, exist_ok=True)
    os.chdir(work)
    run([CONVERT, *[f"xc:rgb({r},{g},{b})" for r, g, b in PALETTE], "+append", "palette.png"])

    sources = [(os.path.splitext(p)[0], os.path.join(SKIMAGE, p), "photograph") for p in PHOTOS]
    sources += [(b.rstrip(":"), b, "built-in") for b in BUILTIN]
    print(f"{'picture':<22} {'time ms: default':>16} {'quality':>8} {'remap':>7}"
          f"   {'plain error: default':>20} {'quality':>8} {'remap':>7} {'remap2':>7}"
          f"   {'blurred: default':>16} {'quality':>8} {'remap':>7} {'remap2':>7}"
          f"   {'q/remap time':>12} {'q/remap2 blur':>13} {'q/remap2 plain':>14}")
    totals = {k: [] for k in ("td", "tq", "tr", "pd", "pq", "pr", "pf", "bd", "bq", "br", "bf")}
    kinds, labels = [], []
    for name, source, kind in sources:
        for width, height in SIZES:
            label = f"{name}-{width}x{height}"
            picture = label + ".bmp"
            run([CONVERT, source, "-resize", f"{width}x{height}^", "-gravity", "center",
                 "-extent", f"{width}x{height}", "-type", "truecolor", picture])
            run([CONVERT, picture, "-resize", "640x400>", "-type", "truecolor", label + "-ref.bmp"])
            reference = read(label + "-ref.bmp")
            td, default = pixform_result(picture, label + "-default", [], runs)
            tq, quality = pixform_result(picture, label + "-quality", ["-q"], runs)
            remap_out = label + "-remap.bmp"
            tr = timed([CONVERT, picture, "-resize", "640x400>", "-dither", "FloydSteinberg",
                        "-remap", "palette.png", "-type", "truecolor", remap_out], runs)
            remap = read(remap_out)
            forced = two_per_run(remap)
            pd, bd = errors(default, reference)
            pq, bq = errors(quality, reference)
            pr, br = errors(remap, reference)
            pf, bf = errors(forced, reference)
            for key, value in zip(totals, (td, tq, tr, pd, pq, pr, pf, bd, bq, br, bf)):
                totals[key].append(value)
            kinds.append(kind)
            labels.append(label)
            print(f"{label:<22} {td:16.1f} {tq:8.1f} {tr:7.1f}   {pd:20.1f} {pq:8.1f} {pr:7.1f} {pf:7.1f}"
                  f"   {bd:16.1f} {bq:8.1f} {br:7.1f} {bf:7.1f}   {tq / tr:12.2f} {bq / bf:13.2f} {pq / pf:14.2f}")
    t = {k: sum(v) for k, v in totals.items()}
    print(f"{'total':<22} {t['td']:16.1f} {t['tq']:8.1f} {t['tr']:7.1f}   {t['pd']:20.1f} {t['pq']:8.1f}"
          f" {t['pr']:7.1f} {t['pf']:7.1f}   {t['bd']:16.1f} {t['bq']:8.1f} {t['br']:7.1f} {t['bf']:7.1f}"
          f"   {t['tq'] / t['tr']:12.2f} {t['bq'] / t['bf']:13.2f} {t['pq'] / t['pf']:14.2f}")
    for kind in ("photograph", "built-in"):
        rows = [i for i, k in enumerate(kinds) if k == kind]
        ratio = sum(totals["bq"][i] for i in rows) / sum(totals["bf"][i] for i in rows)
        worst = max(rows, key=lambda i: totals["bq"][i] / totals["bf"][i])
        print(f"{kind}s: blurred error quality / remap2 {ratio:.2f} in total, worst {labels[worst]}"
              f" {totals['bq'][worst] / totals['bf'][worst]:.2f} (goal: at most 0.5 on photographs)")
    slowest = max(range(len(labels)), key=lambda i: totals["tq"][i] / totals["tr"][i])
    print(f"time quality / remap: {t['tq'] / t['tr']:.2f} in total, slowest {labels[slowest]}"
          f" {totals['tq'][slowest] / totals['tr'][slowest]:.2f} (goal: below 1)")
    print("(ratios pixform / peer: below 1 is better)")

    print()
    print(f"{'flat grey':>9}   {'default: mean R, G, B':>24}   {'quality: mean R, G, B':>24}   {'quality off by':>14}")
    for level in GREYS:
        picture = f"grey-{level}.bmp"
        run([CONVERT, "-size", "640x400", f"xc:rgb({level},{level},{level})", "-type", "truecolor", picture])
        means = []
        for options, tag in (([], "default"), (["-q"], "quality")):
            _, result = pixform_result(picture, f"grey-{level}-{tag}", options, 1)
            means.append(result.reshape(-1, 3).mean(axis=0))
        off = float(np.max(np.abs(means[1] - level)))
        show = lambda m: ", ".join(f"{v:6.1f}" for v in m)
        print(f"{level:9d}   {show(means[0]):>24}   {show(means[1]):>24}   {off:14.1f}")


if __name__ == "__main__":
    main()
