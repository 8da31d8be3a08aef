"""The vcpu2 programs of the zelk benchmark, and their native code as 64tass
source.

`program` writes a vcpu2 program of a realistic mix: moves, arithmetic,
compares, conditional jumps forward and back, calls of subroutines in ROM
page 0 (far calls from every later page), and loads and stores of bytes and
words through pointers, with and without an offset. About 8.5 bytes of
native code a statement: a program of 100 000 statements fills 27 of the 32
ROM pages a vcpu2 program has, so no program of 1 000 000 statements exists;
the benchmark measures that many as ten programs.

`flow_program` writes the jump-heavy program of jumps and calls alone.

`render_64tass` turns the generated lines of zelk's list file into a 64tass
source of the same code: the instructions that 6502 has with the same
operand syntax and length (LDA #n, STA zp, JSR, ...) as 6502 instructions,
the Torva instructions of their own (LPT, SPT, CLA, the absolute
conditional jumps JNZ/JPV/..., PUSA, PUSH) as their opcode byte and operand
expression in .byte/.word, each runtime library block as a .binary of its
bytes. Label and operand expressions stay as zelk's translator wrote them;
64tass evaluates them, with their forward references. 64tass runs in 65816
mode, the one whose labels hold the code's 20-bit addresses (the generated
code takes a label's ROM page as label >> 15); its JSR and JMP then name
their 16-bit target inside the program bank (`#target,k`). `same_code`
checks that 64tass made the same image: every byte equal but the opcodes
of the instructions written in 6502 syntax.
"""
import re

# Torva instructions that 6502 has with the same operand syntax and length.
SIX502 = {"LDA", "LDX", "LDY", "STA", "STX", "STY", "ADC", "SBC", "AND", "ORA", "EOR", "CMP", "CPX", "CPY",
          "CLC", "SEC", "TAX", "TAY", "TXA", "TYA", "INX", "INY", "DEX", "DEY", "PHA", "PLA", "NOP", "RTS",
          "JSR", "JMP"}
SUBROUTINES = 4
STEP = 17  # statements of one step of the program


def program(statements, seed=0):
    """A vcpu2 program of about `statements` statements; returns (text, count)."""
    out = ["        .target vcpu2", "        org 0", "        jump main"]
    for j in range(SUBROUTINES):
        out += [f"sub{j}    ldw  r6,(p2+{2 * j})", f"        add  r6,#{j + 1}", f"        stw  r6,(p2+{2 * j})",
                "        ret"]
    out += ["main    ld   p0.l,#$0200", "        ld   p0.h,#0", "        ld   p1.l,#$0400", "        ld   p1.h,#0",
            "        ld   p2.l,#$0600", "        ld   p2.h,#0", "        ld   r5,#3"]
    head = len(out) - 2 + 1  # statements so far and the closing halt
    steps = max(statements - head, 0) // STEP
    for i in range(steps):
        n = seed * 1000003 + i
        k = (n * 37) & 0xFF
        out += [f"a{i}      ld   r0,#{(n * 13) & 0xFFFF}",
                "        mov  r1,r0",
                f"        add  r1,#{k}",
                "        adc  r2,r1",
                f"        ldw  r3,(p0+{2 * (n & 0x3F)})",
                "        stw  r3,(p1)",
                f"        ldb  r4,(p1+{n & 0x7F})",
                "        and  r4,#$7F",
                "        stb  r4,(p0)",
                f"        cmpu r1,#{k}",
                f"        jpc  b{i}",
                f"        call sub{n % SUBROUTINES}",
                f"b{i}      cmps r3,r2",
                f"        jpnz r0,a{i + 1}",
                "        addd p1,#2",
                "        sub  r5,#1",
                f"        jpnz r5,a{i}"]
    out.append(f"a{steps}      halt")
    return "\n".join(out) + "\n", head + steps * STEP


def flow_program(statements, seed=0):
    """A vcpu2 program of jumps and calls alone, four statements a step:
    forward conditional jumps (far in pass 1, shrunk in pass 2, their
    fillers removed by the dead-code rerun), backward ones, forward jumps
    and calls of a subroutine in page 0. 100 000 of them fill 31 ROM pages."""
    out = ["        .target vcpu2", "        org 0", "        jump main", f"sub     inc r2,{1 + seed % 15}",
           "        ret", "main"]
    steps = statements // 4
    for i in range(steps):
        out += [f"a{i}      jpnz r1,a{i + 1}",
                "        call sub",
                f"        jump b{i}",
                f"b{i}      jpz r2,a{i}"]
    out += [f"a{steps}      halt"]
    return "\n".join(out) + "\n", 4 + 4 * steps


def expression(text):
    """A zelk expression in 64tass's syntax: $ for 0x, no '@' in the local labels."""
    return re.sub(r"0x([0-9A-Fa-f]+)", r"$\1", text).replace("_N@", "N_")


# A list file row with an address: the address in 8 columns, a blank, the
# bytes in hexadecimal; the source text starts in column 16.
ROW = re.compile(r" *([0-9A-F]{1,8}) ([0-9A-F]+)")
TEXT_COLUMN = 16


def jump_target(operand):
    """The native assembler gives a jump's target its CPU address in the ROM page."""
    if re.fullmatch(r"\$[0-9A-F]{4}", operand) and int(operand[1:], 16) >= 0x8000:
        return operand
    if operand.endswith("|$8000"):
        return operand
    return f"(({operand})&$7FFF)|$8000"


def render_64tass(listing, blocks_name):
    """64tass source of the generated lines of a vcpu2 list file; returns
    (source, runtime block bytes for `blocks_name`, addresses of the opcodes
    written as 6502 instructions)."""
    out, labels, own = [], [], []
    blocks = bytearray()
    pc = block_at = None
    started = False
    for raw in listing.splitlines():
        if not started:
            started = raw.startswith(" " * TEXT_COLUMN + ";[File:")
            continue
        if raw.startswith("Segment Table:"):
            break
        if raw.lstrip().startswith(";vCPU2:"):
            continue
        m = ROW.match(raw)
        address = hexbytes = None
        if m and m.end(1) == 8:
            address, hexbytes = int(m.group(1), 16), m.group(2)
            if len(hexbytes) > 6:  # a runtime library block, 48 bytes a row
                if block_at is None:
                    block_at, start = address, len(blocks)
                blocks += bytes.fromhex(hexbytes)
                continue
        if block_at is not None:
            out += [f"        * = ${block_at:X}", f"        .binary \"{blocks_name}\", {start}, {len(blocks) - start}"]
            pc, block_at = block_at + len(blocks) - start, None
        text = raw[TEXT_COLUMN:]
        if text[:1] not in ("", " ", ";"):
            label, _, text = text.partition(" ")
            labels.append(expression(label))
        stmt = text.split(";", 1)[0].strip()
        if not stmt or address is None:
            continue
        if pc != address:
            out.append(f"        * = ${address:X}")
        out += labels
        labels = []
        mnemonic, _, operand = stmt.partition(" ")
        if len(mnemonic) == 4 and mnemonic[3] == "Z":  # the translator's zero-page mark
            mnemonic = mnemonic[:3]
        operand = expression(operand.strip())
        if mnemonic.startswith("J"):
            operand = jump_target(operand)
        size = len(hexbytes) // 2
        if mnemonic in SIX502:
            own.append(address)
            if mnemonic in ("JSR", "JMP"):
                operand = f"#{operand},k"
            out.append(f"        {mnemonic.lower()} {operand}".rstrip())
        else:
            value = operand.lstrip("#")
            out.append(f"        .byte ${hexbytes[:2]}" + (f", {value}" if size == 2 else ""))
            if size == 3:
                out.append(f"        .word {value}")
        pc = address + size
    out += labels
    return "\n".join(out) + "\n", bytes(blocks), own


def same_code(zelk_image, tass_image, own):
    """64tass's image equals zelk's but for the opcodes written in 6502 syntax."""
    if len(zelk_image) != len(tass_image):
        return False
    masked = bytearray(tass_image)
    for at in own:
        masked[at] = zelk_image[at]
    return masked == zelk_image
