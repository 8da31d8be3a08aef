#!/usr/bin/env python3
"""Assembler benchmark: zelk against 64tass on the same programs.

Writes native programs with a realistic mix (labels, forward and backward
references, expressions, data lines with strings, variables, comments, a
RAM segment) in zelk's syntax and the same programs in 6502 syntax for
64tass (whose BNE stands for JNZ). A native program fills at most 64 KB,
so large sources are written as banks of about 12 500 lines, one file and
one run per bank. A second case measures growth inside one file: one source
of 1 000 000 lines that stays inside 64 KB. A third case assembles single
vcpu sources of 100 000 and 1 000 000 lines, which the vcpu's 24-bit space
holds in one file (zelk only: no peer knows the vcpu).

Usage: bench/zelk/bench.py [path to zelk]   (default build/bin/zelk)
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ZELK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin", "zelk")
TASS = "64tass"
BANK_LINES = 12500


def bank(seed):
    """One bank in both syntaxes; returns (zelk text, 64tass text, lines)."""
    z = ["ram     segment data", "        org $0200", "buffer  ds 256", "code    segment code", "        org $1000"]
    t = ["buffer = $0200", "        * = $1000"]
    i = 0
    while len(z) < BANK_LINES:
        n = seed * 100000 + i
        v = (n * 3 + 1) & 0xFF
        a = 0x4000 + ((n * 7) & 0x3FFF)
        z += [f"l{i}     lda #${n & 0xFF:02X}",
              f"        sta ${a:04X},x",
              f"        jnz l{i + 1}",
              f"v{i}     equ ({n}*3+1)&$FF",
              f"        cmp v{i}",
              f"        db \"text{n}\",0",
              f"        jmp l{max(i - 1, 0)}",
              f"; step {i}: store, compare, loop",
              f"        dw l{i}, v{i}+buffer"]
        t += [f"l{i}     lda #${n & 0xFF:02X}",
              f"        sta ${a:04X},x",
              f"        bne l{i + 1}",
              f"v{i}     = ({n}*3+1)&$FF",
              f"        cmp v{i}",
              f"        .text \"text{n}\",0",
              f"        jmp l{max(i - 1, 0)}",
              f"; step {i}: store, compare, loop",
              f"        .word l{i}, v{i}+buffer"]
        i += 1
    z.append(f"l{i}     rts")
    t.append(f"l{i}     rts")
    return "\n".join(z) + "\n", "\n".join(t) + "\n", len(z)


def steps(lines, head, step, tail):
    """A source of at least `lines` lines: `head`, then the lines of step(0),
    step(1), ... and finally tail(i) for the step after the last."""
    out = list(head)
    i = 0
    while len(out) < lines:
        out += step(i)
        i += 1
    out.append(tail(i))
    return "\n".join(out) + "\n", len(out)


def single(lines):
    """One zelk source of `lines` lines that stays inside 64 KB: variables,
    label-only lines and comments with forward references, and one
    instruction every 20 lines."""
    return steps(lines, ["        org $1000"],
                 lambda i: [f"c{i}     equ d{i}+1",
                            f"l{i}",
                            f"; constant {i} and its label",
                            f"s{i}     set l{i}+c{i}",
                            f"d{i}     equ {i}*2",
                            f"f{i}     equ l{i + 1}-l{i}",
                            f"m{i}     set s{i}&$FFFF",
                            f"; {i}",
                            f"e{i}     equ f{i}+m{i}",
                            f"        nop" if i % 2 else f"g{i}     equ e{i}"],
                 lambda i: f"l{i}")


def vcpu_single(lines):
    """One vcpu source of `lines` lines: instructions with register and
    immediate operands, labels reached by forward references (through the
    16-bit halves of their address: the code grows beyond the 20 bits a
    jump operand holds), data lines and comments."""
    return steps(lines, ["        .target vcpu", "        org 0"],
                 lambda i: [f"v{i}      ld   d0,#{i & 0xFFFF}",
                            f"        add  d0,#${(i * 7) & 0xFFFF:04X}",
                            f"        mov  d1,d0",
                            f"        ldb  r3,(p0+{i & 0xFF})",
                            f"        cmpu d1,#{(i * 3) & 0xFFFF}",
                            f"        ld   p1.l,#<v{i + 1}",
                            f"        ld   p1.h,#>v{i + 1}",
                            f"        jump p1",
                            f"        dd   v{i + 1}, {i}",
                            f"; step {i}: load, add, compare, on to the next step"],
                 lambda i: f"v{i}      halt")


def peak_rss(cmd, cwd):
    """Peak resident memory of one run in bytes (GNU time)."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{out.stderr[:2000]}")
    return int(out.stderr.strip().splitlines()[-1]) * 1024


def timed(scripts, cwd):
    """Mean and minimum seconds of each shell command, measured by hyperfine."""
    result = os.path.join(cwd, "hyperfine.json")
    cmd = ["hyperfine", "--warmup", "1", "--min-runs", "5", "--style", "none", "--export-json", result]
    subprocess.run(cmd + scripts, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    with open(result) as f:
        data = json.load(f)["results"]
    return [(r["mean"], r["min"]) for r in data]


def loop(cmds):
    """One shell command that runs every command in turn and fails if one fails."""
    return " && ".join(" ".join(c) for c in cmds) + " >/dev/null"


def one_file(d, title, generate, prefix):
    """Time and peak memory of one source of 100 000 and of 1 000 000 lines."""
    print(title)
    print(f"{'lines':>9} {'zelk ms':>9} {'peak':>9} {'bytes/line':>11}")
    means = {}
    for lines in (100000, 1000000):
        text, n = generate(lines)
        name = f"{prefix}{lines}.asm"
        open(os.path.join(d, name), "w").write(text)
        cmd = [ZELK, name, "-s", "-o", f"{prefix}.bin"]
        [(t, _)] = timed([loop([cmd])], d)
        peak = peak_rss(cmd, d)
        means[lines] = t
        print(f"{n:>9} {t * 1000:>9.1f} {peak / 1024:>7.0f}Ki {peak / n:>11.0f}")
    print(f"1M / 100k time ratio: {means[1000000] / means[100000]:.1f} (linear: 10)")


def main():
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "empty.asm"), "w").write("        org $1000\n        nop\n")
        baseline = peak_rss([ZELK, "empty.asm", "-s"], d)
        print(f"zelk peak RSS of a 2-line program: {baseline / 1024:.0f} KiB")
        print()
        print("banks of ~12500 lines, one file and one run per bank (hyperfine means)")
        print(f"{'lines':>9} {'zelk ms/100k':>13} {'64tass ms/100k':>15} {'zelk/64tass':>12} "
              f"{'zelk peak':>10} {'bytes/line':>11}")
        for banks in (8, 80):
            zcmds, tcmds, lines = [], [], 0
            for b in range(banks):
                ztext, ttext, n = bank(b)
                lines += n
                open(os.path.join(d, f"b{b}.asm"), "w").write(ztext)
                open(os.path.join(d, f"b{b}.s"), "w").write(ttext)
                zcmds.append([ZELK, f"b{b}.asm", "-s", "-o", f"b{b}.bin"])
                tcmds.append([TASS, "-q", "-b", "-o", f"b{b}.tass", f"b{b}.s"])
            (zt, _), (tt, _) = timed([loop(zcmds), loop(tcmds)], d)
            zpeak = max(peak_rss(c, d) for c in zcmds[:4])
            per = lines / 100000
            print(f"{lines:>9} {zt * 1000 / per:>13.1f} {tt * 1000 / per:>15.1f} {zt / tt:>12.2f} "
                  f"{zpeak / 1024:>8.0f}Ki {(zpeak - baseline) / (lines / banks):>11.0f}")
        print("  (bytes/line: peak RSS above that of a 2-line program, per line of one bank)")
        print()
        one_file(d, "growth inside one file (variables, labels, comments, forward references)", single, "one")
        print()
        one_file(d, "vcpu: one file (register and immediate operands, forward references, data lines)",
                 vcpu_single, "vcpu")
        print("  goal for vcpu: within about 10x, and below 300 bytes per line")

if __name__ == "__main__":
    main()
