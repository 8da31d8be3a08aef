#!/usr/bin/env python3
"""vcpu2 control flow benchmark: how zelk's time grows with the length of a
vcpu2 program of jumps and calls over many ROM pages.

Writes programs of 10 000 to 100 000 statements: forward conditional jumps
(far in pass 1, shrunk in pass 2, their fillers removed by the dead-code
rerun), backward ones, forward jumps and calls of a subroutine in page 0
(far from every later page), spread over up to 31 ROM pages, each page
with its runtime library block and page switch. 100 000 such statements
fill 31 of the 32 ROM pages a vcpu2 program has (its jump targets have 20
bits), so no larger program of them can be made. Prints the mean time of
each (hyperfine), the time per statement, the ratio to the smallest
program and the peak memory per statement.

Usage: bench/zelk/vcpu2_flow.py [path to zelk]   (default build/bin/zelk)
"""
import os
import tempfile

from bench import ZELK, peak_rss, timed  # the zelk benchmark's runner (same folder)

SIZES = (10000, 25000, 50000, 100000)


def program(statements):
    """A vcpu2 source of `statements` statements (four per step)."""
    out = ["        .target vcpu2", "        org 0", "        jump main", "sub     inc r2,1", "        ret", "main"]
    for i in range(statements // 4):
        out += [f"a{i}      jpnz r1,a{i + 1}",
                f"        call sub",
                f"        jump b{i}",
                f"b{i}      jpz r2,a{i}"]
    out += [f"a{statements // 4}      halt"]
    return "\n".join(out) + "\n"


def main():
    with tempfile.TemporaryDirectory() as d:
        print("vcpu2 jumps and calls over ROM pages, -O2 (hyperfine means)")
        print(f"{'statements':>10} {'pages':>6} {'zelk ms':>9} {'us/stmt':>8} {'ratio':>7} {'peak':>9} {'bytes/stmt':>11}")
        first = None
        for n in SIZES:
            name = f"flow{n}.asm"
            open(os.path.join(d, name), "w").write(program(n))
            cmd = [ZELK, name, "-s", "-o", "flow.bin"]
            [(t, _)] = timed([" ".join(cmd)], d)
            peak = peak_rss(cmd, d)
            pages = (os.path.getsize(os.path.join(d, "flow.bin")) + 0x7FFF) // 0x8000
            first = first or (n, t)
            ratio = (t / first[1]) / (n / first[0])
            print(f"{n:>10} {pages:>6} {t * 1000:>9.1f} {t * 1e6 / n:>8.2f} {ratio:>7.2f} {peak / 1024:>7.0f}Ki "
                  f"{peak / n:>11.0f}")
        print("  ratio: time per statement against the smallest program's (linear growth: 1.00)")


if __name__ == "__main__":
    main()
