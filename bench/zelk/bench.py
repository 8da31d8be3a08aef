#!/usr/bin/env python3
"""Assembler benchmark: zelk side by side with xa, ACME and 64tass.

Writes native programs with a realistic mix (labels, forward and backward
references, expressions, data lines with strings, variables, comments, a
RAM segment) in zelk's syntax and the same programs in 6502 syntax for xa,
ACME and 64tass (whose BNE stands for JNZ). Two variants: plain lines, and
the same kind of program where part of every step is a macro with a local
label (xa's macros are preprocessor defines of one line, whose statements
are joined by ':'). A native program fills at most 64 KB, so large sources
are written as banks of about 12 500 lines, one file and one run per bank:
8 banks are 100 000 lines, 80 banks 1 000 000. The three peers must give
the same bytes for each bank; zelk writes Torva code.

Then zelk alone: one native source of 100 000 and of 1 000 000 lines that
stays inside 64 KB (growth and memory inside one file), and single vcpu
sources of the same sizes, which the vcpu's 24-bit space holds in one file.

Last, vcpu2 programs of 10 000, 100 000 and 1 000 000 statements at -O2
(vcpu2_mix.py), side by side with 64tass on the same programs' native code
written out from zelk's list file. A vcpu2 program holds at most 32 ROM
pages of code, about 115 000 such statements, so 1 000 000 statements are
ten programs of 100 000, one run each, as the native banks are. Then a
program of 100 000 jumps and calls alone.

Prints times, the ratios of zelk's time to each peer's, peak memory (GNU
time) of one bank for every assembler beside its start-up figure (a
two-line program), and bytes per source line.

Usage: bench/zelk/bench.py [path to zelk [section ...]]
       (default build/bin/zelk and every section: plain macro one vcpu vcpu2)
"""
import json
import os
import subprocess
import sys
import tempfile

import vcpu2_mix

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The runs happen in a temporary folder, so a relative path is made absolute first.
ZELK = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin", "zelk")
BANK_LINES = 12500
PEERS = ("xa", "acme", "64tass")

# Each tool: source extension, command line for (source, output), and the
# syntax of the words that differ.
TOOLS = {
    "zelk": dict(ext="asm", cmd=lambda s, o: [ZELK, s, "-s", "-o", o]),
    "xa": dict(ext="x", cmd=lambda s, o: ["xa", "-M", "-o", o, s]),
    "acme": dict(ext="a", cmd=lambda s, o: ["acme", "-f", "plain", "-o", o, s]),
    "64tass": dict(ext="s", cmd=lambda s, o: ["64tass", "-q", "-b", "-o", o, s]),
}

SYNTAX = {
    #          org           equ    text     word     branch
    "zelk": ("        org {}", "equ", "db", "dw", "jnz"),
    "xa": ("        *={}", "=", ".byt", ".word", "bne"),
    "acme": ("        *={}", "=", "!text", "!word", "bne"),
    "64tass": ("        * = {}", "=", ".text", ".word", "bne"),
}


def macro_definition(tool):
    """The macro of the macro variant: store, compare and loop on a local label."""
    if tool == "zelk":
        return ["store   macro imm, adr, val",
                "loop    lda # imm",
                "        sta adr,x",
                "        jnz loop",
                "        cmp # val",
                "        jmp loop",
                "        endmacro"]
    if tool == "xa":
        return ["#define STORE(imm,adr,val) .(:loop lda #imm:sta adr,x:bne loop:cmp #val:jmp loop:.)"]
    if tool == "acme":
        return ["!macro store .imm, .adr, .val {",
                ".loop   lda #.imm",
                "        sta .adr,x",
                "        bne .loop",
                "        cmp #.val",
                "        jmp .loop",
                "}"]
    return ["store   .macro imm, adr, val",
            "loop    lda #\\imm",
            "        sta \\adr,x",
            "        bne loop",
            "        cmp #\\val",
            "        jmp loop",
            "        .endm"]


def invocation(tool, imm, adr, val):
    return {"zelk": f"store {imm}, {adr}, {val}", "xa": f"STORE({imm},{adr},{val})",
            "acme": f"+store {imm}, {adr}, {val}", "64tass": f"#store {imm}, {adr}, {val}"}[tool]


def bank(seed, macros):
    """One bank in every syntax, the same steps for all (about BANK_LINES
    lines in zelk's syntax); returns ({tool: text}, zelk's source lines)."""
    texts = {}
    count = (BANK_LINES - 5 - (len(macro_definition("zelk")) if macros else 0)) // (6 if macros else 9)
    for tool, (org, equ, text, word, branch) in SYNTAX.items():
        if tool == "zelk":
            out = ["ram     segment data", "        org $0200", "buffer  ds 256", "code    segment code",
                   org.format("$1000")]
        else:
            out = ["buffer = $0200", org.format("$1000")]
        if macros:
            out += macro_definition(tool)
        for i in range(count):
            n = seed * 100000 + i
            a = 0x4000 + ((n * 7) & 0x3FFF)
            var = f"v{i}     {equ} ({n}*3+1)&$FF"
            prev = f"        jmp l{max(i - 1, 0)}"
            comment = f"; step {i}: store, compare, loop"
            words = f"        {word} l{i}, v{i}+buffer"
            if macros:
                out += [f"l{i}     {invocation(tool, f'${n & 0xFF:02X}', f'${a:04X}', f'v{i}')}", var,
                        f"        {text} \"t{n}\",0", prev, comment, words]
            else:
                out += [f"l{i}     lda #${n & 0xFF:02X}", f"        sta ${a:04X},x", f"        {branch} l{i + 1}", var,
                        f"        cmp v{i}", f"        {text} \"text{n}\",0", prev, comment, words]
        out.append(f"l{count}     rts")
        texts[tool] = "\n".join(out) + "\n"
    return texts, texts["zelk"].count("\n")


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


def run(cmd, cwd):
    out = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{out.stderr[:2000]}")


def peak_rss(cmd, cwd):
    """Peak resident memory of one run in bytes (GNU time)."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if out.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed:\n{out.stderr[:2000]}")
    return int(out.stderr.strip().splitlines()[-1]) * 1024


def timed(scripts, cwd):
    """Mean seconds of each shell command, measured by hyperfine."""
    result = os.path.join(cwd, "hyperfine.json")
    cmd = ["hyperfine", "--warmup", "1", "--min-runs", "5", "--style", "none", "--export-json", result]
    subprocess.run(cmd + scripts, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    with open(result) as f:
        return [r["mean"] for r in json.load(f)["results"]]


def loop(cmds):
    """One shell command that runs every command in turn and fails if one fails."""
    return " && ".join(" ".join(c) for c in cmds) + " >/dev/null"


def startup(d):
    """Peak memory of a two-line program for every tool."""
    src = {"zelk": "        org $1000\n        nop\n", "xa": "        *=$1000\n        nop\n",
           "acme": "        *=$1000\n        nop\n", "64tass": "        * = $1000\n        nop\n"}
    peaks = {}
    for tool, t in TOOLS.items():
        name = f"empty.{t['ext']}"
        open(os.path.join(d, name), "w").write(src[tool])
        peaks[tool] = peak_rss(t["cmd"](name, f"empty.{tool}.bin"), d)
    return peaks


def banks(d, macros, base):
    """Time of 8 and 80 banks for every tool, and the peak memory of one bank."""
    variant = "macro" if macros else "plain"
    print(f"{variant} banks of ~{BANK_LINES} lines, one file and one run per bank (hyperfine means)")
    print(f"{'lines':>9} " + " ".join(f"{t + ' ms':>11}" for t in TOOLS) + " " +
          " ".join(f"{'zelk/' + p:>12}" for p in PEERS))
    for count in (8, 80):
        cmds = {tool: [] for tool in TOOLS}
        lines = 0
        for b in range(count):
            texts, n = bank(b, macros)
            lines += n
            for tool, t in TOOLS.items():
                name = f"{variant}{b}.{t['ext']}"
                open(os.path.join(d, name), "w").write(texts[tool])
                cmds[tool].append(t["cmd"](name, f"{variant}{b}.{tool}.bin"))
        if count == 8:
            # Every run succeeds, and the peers agree on every byte: the
            # programs are the same.
            for b in range(count):
                for tool in TOOLS:
                    run(cmds[tool][b], d)
                outs = {open(os.path.join(d, f"{variant}{b}.{p}.bin"), "rb").read() for p in PEERS}
                if len(outs) != 1:
                    sys.exit(f"the peers disagree on bank {b} of the {variant} variant")
        means = dict(zip(TOOLS, timed([loop(cmds[tool]) for tool in TOOLS], d)))
        print(f"{lines:>9} " + " ".join(f"{means[t] * 1000:>11.1f}" for t in TOOLS) + " " +
              " ".join(f"{means['zelk'] / means[p]:>12.2f}" for p in PEERS))
    print(f"  goal: zelk/xa at most 0.8, zelk/64tass at most 0.7")
    print(f"  peak memory of bank 0 ({n} lines): total, start-up (two-line program), bytes per line in total")
    for tool in TOOLS:
        peak = peak_rss(cmds[tool][0], d)
        print(f"    {tool:<7} {peak / 1024:>7.0f} KiB  {base[tool] / 1024:>7.0f} KiB  {peak / n:>6.0f} B/line")
    print(f"  goal: zelk at most 180 bytes per line in total")


def one_file(d, title, generate, prefix):
    """Time and peak memory of one source of 100 000 and of 1 000 000 lines."""
    print(title)
    print(f"{'lines':>9} {'zelk ms':>9} {'peak':>10} {'bytes/line':>11}")
    means = {}
    for lines in (100000, 1000000):
        text, n = generate(lines)
        name = f"{prefix}{lines}.asm"
        open(os.path.join(d, name), "w").write(text)
        cmd = [ZELK, name, "-s", "-o", f"{prefix}.bin"]
        [t] = timed([loop([cmd])], d)
        peak = peak_rss(cmd, d)
        means[lines] = t
        print(f"{n:>9} {t * 1000:>9.1f} {peak / 1024:>8.0f}Ki {peak / n:>11.0f}")
    print(f"1M / 100k time ratio: {means[1000000] / means[100000]:.1f} (linear: 10)")


def vcpu2_case(d, generate, programs, size):
    """Writes `programs` vcpu2 programs of `size` statements and their 64tass
    renderings, checks that 64tass makes the same code, and returns the
    commands of each tool, the statements and the ROM pages of the largest."""
    zelk, tass = [], []
    statements = pages = 0
    for seed in range(programs):
        text, n = generate(size, seed)
        statements += n
        name = f"v2_{generate.__name__}_{size}_{seed}"
        open(os.path.join(d, name + ".asm"), "w").write(text)
        run([ZELK, name + ".asm", "-s", "-O2", "-o", name + ".bin", "-l", name + ".lst"], d)
        source, blocks, own = vcpu2_mix.render_64tass(open(os.path.join(d, name + ".lst"), encoding="latin-1").read(),
                                                      name + ".blocks")
        open(os.path.join(d, name + ".s"), "w").write(source)
        open(os.path.join(d, name + ".blocks"), "wb").write(blocks)
        tass.append(["64tass", "--m65816", "-q", "-f", "-X", "-o", name + ".64tass.bin", name + ".s"])
        run(tass[-1], d)
        image = open(os.path.join(d, name + ".bin"), "rb").read()
        if not vcpu2_mix.same_code(image, open(os.path.join(d, name + ".64tass.bin"), "rb").read(), own):
            sys.exit(f"64tass did not make the code of {name}")
        pages = max(pages, (len(image) + 0x7FFF) // 0x8000)
        zelk.append([ZELK, name + ".asm", "-s", "-O2", "-o", name + ".bin"])
    return zelk, tass, statements, pages


def vcpu2(d, base):
    """Time and peak memory of vcpu2 programs, zelk against 64tass on their native code."""
    print("vcpu2 programs at -O2; 64tass on the same native code (hyperfine means)")
    print(f"{'program':>7} {'statements':>10} {'programs':>8} {'pages':>5} {'zelk ms':>9} {'64tass ms':>10} "
          f"{'zelk/64tass':>11} {'zelk peak':>10} {'B/stmt':>7} {'64tass peak':>11}")
    means = {}
    cases = [(vcpu2_mix.program, 1, 10000), (vcpu2_mix.program, 1, 100000), (vcpu2_mix.program, 10, 100000),
             (vcpu2_mix.flow_program, 1, 100000)]
    for generate, programs, size in cases:
        zelk, tass, statements, pages = vcpu2_case(d, generate, programs, size)
        z, t = timed([loop(zelk), loop(tass)], d)
        if generate == vcpu2_mix.program:
            means[statements] = z
        zpeak, tpeak = peak_rss(zelk[0], d), peak_rss(tass[0], d)
        per = statements // programs
        kind = "mix" if generate == vcpu2_mix.program else "jumps"
        print(f"{kind:>7} {statements:>10} {programs:>8} {pages:>5} {z * 1000:>9.1f} {t * 1000:>10.1f} "
              f"{z / t:>11.2f} {zpeak / 1024:>8.0f}Ki {zpeak / per:>7.0f} {tpeak / 1024:>9.0f}Ki")
    small, one, ten = sorted(means)
    print(f"  one program, {one} / {small} statements: time ratio {means[one] / means[small]:.1f} (linear: "
          f"{one / small:.0f}); ten programs / one: {means[ten] / means[one]:.1f} (goal at most 11)")
    print(f"  peak memory: of one run, per statement of its program (start-up {base['zelk'] / 1024:.0f} KiB "
          "included); goal below 1024 B/stmt; zelk/64tass at most 1.0")


def one_native(d, base):
    one_file(d, "one native file (variables, labels, comments, forward references)", single, "one")
    print("  goal: at most 120 bytes per line in total")


SECTIONS = {
    "plain": lambda d, base: banks(d, False, base),
    "macro": lambda d, base: banks(d, True, base),
    "one": one_native,
    "vcpu": lambda d, base: one_file(d, "one vcpu file (register and immediate operands, forward references, "
                                        "data lines)", vcpu_single, "vcpu"),
    "vcpu2": vcpu2,
}


def main():
    chosen = sys.argv[2:] or list(SECTIONS)
    unknown = [s for s in chosen if s not in SECTIONS]
    if unknown:
        sys.exit(f"unknown section {unknown[0]}; the sections are {', '.join(SECTIONS)}")
    with tempfile.TemporaryDirectory() as d:
        base = startup(d)
        for n, section in enumerate(chosen):
            if n:
                print()
            SECTIONS[section](d, base)


if __name__ == "__main__":
    main()
