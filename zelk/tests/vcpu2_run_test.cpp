// vcpu2 programs assembled by zelk and run on the model of the Torva CPU:
// every conditional jump taken and not taken for every state of the flags,
// near and far; calls and returns near and far; jumps through registers;
// the page switch; a program of three ROM pages started as the machine
// starts it. What the statements must do comes from the vcpu2 instruction
// set (the conditions of the flags, the registers' homes), not from the
// generated code.
#include "vcpu2_machine.hpp"
#include "vcpu2_test.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The program's ROM pages: program page i in ROM page rom[i].
struct Machine : v2::Machine {
    explicit Machine(const std::string& image) : v2::Machine(image, {0x05, 0x11, 0x23, 0x30}) {}
    void runToHalt() { v2::Machine::runToHalt(2'000'000); }
};

std::string image(const std::string& source, std::vector<std::string> args = {}) {
    zt::Assembled a = v2::assembleListed(source, std::move(args));
    return a.bin;
}

// The vcpu2 conditions on carry C and zero Z.
struct Condition {
    const char* name;
    std::function<bool(bool, bool)> jumps;
};
const Condition kConditions[] = {
    {"jpz", [](bool, bool z) { return z; }},
    {"jpnz", [](bool, bool z) { return !z; }},
    {"jpc", [](bool c, bool) { return c; }},
    {"jpnc", [](bool c, bool) { return !c; }},
    {"jpgr", [](bool c, bool z) { return c && !z; }},
    {"jple", [](bool c, bool z) { return !c && !z; }},
    {"jpeg", [](bool c, bool z) { return c || z; }},
    {"jpel", [](bool c, bool z) { return !c || z; }},
};

// Where the target of a jump lies.
struct Placement {
    const char* what;
    bool far;
    std::vector<std::string> args;
};
const Placement kPlacements[] = {
    {"near, shrunk and rerun", false, {}},
    {"near, with the jump over the fillers", false, {"--no-remove-dead-code"}},
    {"far, in the next ROM page", true, {}},
};

// The jump, then r1 = 1 when it falls through, 2 at the target.
std::string jumpProgram(const std::string& flags, const std::string& jump, bool far) {
    return v2::program(flags + "        " + jump + "\n        ld r1,#1\n        halt\n" +
                       (far ? "        org $8000\n" : "") + "target  ld r1,#2\n        halt\n");
}

TEST(Vcpu2Run, ConditionalJumpsOnTheFlags) {
    for (const Placement& p : kPlacements)
        for (const Condition& c : kConditions)
            for (int state = 0; state < 4; ++state) {
                const bool carry = state & 1, zero = state & 2;
                SCOPED_TRACE(std::string(p.what) + " " + c.name + (carry ? " C" : " -") + (zero ? "Z" : "-"));
                const std::string flags =
                    std::string(carry ? "        setc\n" : "        clrc\n") + (zero ? "        setz\n" : "        clrz\n");
                Machine m(image(jumpProgram(flags, std::string(c.name) + " target", p.far), p.args));
                m.runToHalt();
                const bool taken = c.jumps(carry, zero);
                EXPECT_EQ(m.reg(1), taken ? 2 : 1);
                EXPECT_EQ(m.page(), taken && p.far ? 1u : 0u);
                EXPECT_EQ(m.flags(), (carry ? 0x80 : 0) | (zero ? 0x40 : 0)) << "a jump keeps the flags";
            }
}

// jpz r / jpnz r on the register's value, tested in A or taken from the
// flags that tst, inc or dec left.
TEST(Vcpu2Run, ConditionalJumpsOnARegister) {
    struct Setup {
        const char* what;
        std::function<std::string(unsigned)> code;  // r3 := v
    };
    auto ld = [](unsigned v) { return "        ld r3,#" + std::to_string(v) + "\n"; };
    const Setup setups[] = {
        {"tested in A", ld},
        {"after tst", [&](unsigned v) { return ld(v) + "        tst r3\n"; }},
        {"after inc", [&](unsigned v) { return ld((v + 0xFFFF) & 0xFFFF) + "        inc r3,1\n"; }},
        {"after dec", [&](unsigned v) { return ld((v + 1) & 0xFFFF) + "        dec r3,1\n"; }},
        {"after dec at -Os", [&](unsigned v) { return ld((v + 1) & 0xFFFF) + "        dec r3,#1\n"; }},
    };
    for (const Placement& p : kPlacements)
        for (const Setup& s : setups)
            for (unsigned v : {0u, 1u, 0x100u, 0xFF00u, 0xFFFFu})
                for (const char* jump : {"jpz", "jpnz"}) {
                    SCOPED_TRACE(std::string(p.what) + " " + s.what + " " + jump + " " + std::to_string(v));
                    std::vector<std::string> args = p.args;
                    if (std::string(s.what).find("-Os") != std::string::npos) args.push_back("-Os");
                    Machine m(image(jumpProgram(s.code(v), std::string(jump) + " r3,target", p.far), args));
                    m.runToHalt();
                    const bool taken = (v == 0) == (std::string(jump) == "jpz");
                    EXPECT_EQ(m.reg(3), v);
                    EXPECT_EQ(m.reg(1), taken ? 2 : 1);
                    EXPECT_EQ(m.page(), taken && p.far ? 1u : 0u);
                }
}

// The zero flag after tst, inc and dec describes the register; the carry stays.
TEST(Vcpu2Run, TestIncrementDecrementSetTheZeroFlag) {
    struct Row {
        std::string code;
        unsigned value;
    };
    const Row rows[] = {
        {"        ld r3,#0\n        tst r3\n", 0},         {"        ld r3,#$100\n        tst r3\n", 0x100},
        {"        ld r3,#$FFFF\n        inc r3,1\n", 0},   {"        ld r3,#$00FF\n        inc r3,1\n", 0x100},
        {"        ld r3,#1\n        dec r3,1\n", 0},       {"        ld r3,#$100\n        dec r3,1\n", 0xFF},
        {"        ld r3,#0\n        dec r3,1\n", 0xFFFF},
    };
    for (const char* level : {"-O2", "-Ofast"})
        for (const Row& r : rows)
            for (bool carry : {false, true}) {
                SCOPED_TRACE(std::string(level) + "\n" + r.code);
                Machine m(image(v2::program(std::string(carry ? "        setc\n" : "        clrc\n") + "        setz\n" +
                                            r.code + "        halt\n"),
                                {level}));
                m.runToHalt();
                EXPECT_EQ(m.reg(3), r.value);
                EXPECT_EQ(m.flags(), (carry ? 0x80 : 0) | (r.value == 0 ? 0x40 : 0));
            }
}

// Calls return behind themselves into the caller's page, near and far; the
// callee sees the registers the caller set.
TEST(Vcpu2Run, CallsAndReturns) {
    for (bool far : {false, true})
        for (bool forward : {false, true}) {
            SCOPED_TRACE(std::string(far ? "far" : "near") + (forward ? " forward" : " backward"));
            const std::string sub = "sub     ld r1,#$11\n        inc r2,1\n        ret\n";
            std::string body;
            if (!forward && !far) body += "        jump main\n" + sub;
            if (!forward && far) body += "        jump main\n        org $8000\n" + sub + "        org $1000\n";
            body += "main    ld r2,#$21\n        call sub\n        ld r3,#$33\n        halt\n";
            if (forward) body += std::string(far ? "        org $8000\n" : "") + sub;
            Machine m(image(v2::program(body)));
            const uint8_t sp = m.cpu.sp;
            m.runToHalt();
            EXPECT_EQ(m.reg(1), 0x11);
            EXPECT_EQ(m.reg(2), 0x22);
            EXPECT_EQ(m.reg(3), 0x33);
            EXPECT_EQ(m.page(), 0u);
            EXPECT_EQ(m.cpu.sp, sp) << "the frame is gone";
        }
}

// jump r and call r take a 32-bit code address from a register pair: page 2
// holds the target, so its bits 16-23 are not zero. (A program's pages
// follow one another: the runtime initialises them in order.)
TEST(Vcpu2Run, JumpsAndCallsThroughRegisters) {
    const std::string body = "        ld r4,#<sub\n        ld r5,#>sub\n        call r4\n"
                             "        ld r6,#<done\n        ld r7,#>done\n        jump r6\n"
                             "        ld r3,#$BAD\n        halt\n"
                             "        org $8000\n        halt\n"
                             "        org $10000\nsub     ld r1,#$11\n        ret\n"
                             "done    ld r2,#$22\n        halt\n";
    Machine m(image(v2::program(body)));
    m.runToHalt();
    EXPECT_EQ(m.reg(1), 0x11);
    EXPECT_EQ(m.reg(2), 0x22);
    EXPECT_EQ(m.reg(3), 0);
    EXPECT_EQ(m.page(), 2u);
}

// A program longer than its page goes on in the next one.
TEST(Vcpu2Run, TheProgramContinuesInTheNextPage) {
    std::string body;
    for (unsigned i = 0; i < 12000; ++i) body += "        ld r1,#" + std::to_string(i) + "\n";
    body += "        ld r2,#$BEEF\n        halt\n";
    for (const char* removal : {"--remove-dead-code", "--no-remove-dead-code"}) {
        SCOPED_TRACE(removal);
        Machine m(image(v2::program(body), {removal}));
        m.runToHalt();
        EXPECT_EQ(m.reg(1), 11999);
        EXPECT_EQ(m.reg(2), 0xBEEF);
        EXPECT_EQ(m.page(), 1u);
    }
}

// Three pages: the runtime initialises all three, the program runs through
// them by a page switch and far transfers, and halts in page 1.
TEST(Vcpu2Run, AThreePageProgramStartsThroughItsRuntime) {
    std::string body = "        ld r1,#0\n        call page2\n";
    for (unsigned i = 0; i < 4000; ++i) body += "        inc r1,1\n";  // fills page 0 and part of 1
    body += "        jump back\n        org $10000\npage2   ld r2,#$22\n        ret\n"
            "        org $C000\nback    ld r3,#$33\n        jpnz r1,stop\n        ld r3,#$BAD\n"
            "stop    halt\n";
    const std::string bin = image(v2::program(body));
    ASSERT_GT(bin.size(), 0x10000u);
    Machine m(bin);
    m.runToHalt();
    EXPECT_EQ(m.reg(1), 4000);
    EXPECT_EQ(m.reg(2), 0x22);
    EXPECT_EQ(m.reg(3), 0x33);
    EXPECT_EQ(m.page(), 1u);
    EXPECT_TRUE(m.cpu.bankCalls().empty());
}

// The example of the README: ten calls into page 1 add ten; the carry set
// at the end says the sum was not zero.
TEST(Vcpu2Run, TheExample) {
    zt::Assembled a = zt::assemble(e2e::readFile(std::string(TORVA_SOURCE_DIR) + "/examples/zelk/vcpu2_calls.asm"),
                                   {"-o", "t.bin", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    Machine m(a.bin);
    m.runToHalt();
    EXPECT_EQ(m.reg(1), 0);
    EXPECT_EQ(m.reg(2), 10);
    EXPECT_EQ(m.flags() & 0x80, 0x80);
    EXPECT_EQ(m.page(), 0u);
}

}  // namespace
