// The vcpu2 translation driver end to end: selecting the target, reading
// statements and their messages, the label split, local labels kept over
// the passes, the list file, the switches, .targetop, the register
// tracker across statements and the dead-store removal.
#include "vcpu2_test.hpp"

#include <gtest/gtest.h>

namespace {

using v2::Gen;
using v2::gen;
using v2::hex;
using v2::word;
namespace op = v2::op;

// Line 3 on: the statements of `body`.
std::string prog(const std::string& body) { return v2::program(body); }

TEST(Vcpu2Driver, Messages) {
    const std::string ones199 = "1" + [] {
        std::string s;
        for (int i = 0; i < 99; ++i) s += "+1";
        return s;
    }();
    zt::expectErrors({
        {"no .target line, though -t chose vcpu2", "        org 0\n        nop\n",
         zt::errorAt(2, "No target defined. Please add the line \".target vcpu2\" to your sources."), {}, {"-t", "vcpu2", "-o", "t.bin"}},
        {"an expression of 200 characters", prog("        jump " + ones199 + "0\n"), zt::errorAt(3, "Expression too long")},
        {"nine letters", prog("        abcdefghi r0\n"), zt::errorAt(3, "Unknown mnemonic (name too long)")},
        {"no such mnemonic", prog("        ldx r0,r1\n"), zt::errorAt(3, "Unknown mnemonic")},
        {"a mnemonic without this form", prog("        ldb r0,r1\n"), zt::errorAt(3, "Unknown mnemonic")},
        {"an operand form that is none", prog("        ld r0,r1,r2,r3,4\n"), zt::errorAt(3, "Unknown addressing mode")},
        {"a register that is none", prog("        ld p3,#1\n"), zt::errorAt(3, "Only p-registers p0-p2 allowed")},
        {"16-bit immediate", prog("        ld r0,#$10000\n"), zt::errorAt(3, "Value does not fit into 16 bit")},
        {"a count not known in pass 1", prog("        inc r0,later\nlater   nop\n"),
         zt::errorAt(3, "Count-parameter could not be resolved, please check your code!")},
        {"a count above 15", prog("        dec r0,16\n"), zt::errorAt(3, "Value does not fit into 4 bit")},
        {"a vcpu operation", prog("        .targetop vcpu_prog_hdr\n"), zt::errorAt(3, "Invalid targetop")},
        {"a fast-pointer word that is none", prog("        .targetop fastptr-p1 maybe\n"), zt::errorAt(3, "Invalid fastptr option")},
        {"a list that does not end after an option", prog("        .targetop fastptr-p0 on x\n"),
         zt::errorAt(3, "Invalid fastptr option")},
        {"a list ending in a comma", prog("        .targetop fastptr-p2 on,\n"), zt::errorAt(3, "Invalid fastptr option")},
        {"an empty list", prog("        .targetop fastptr-p2\n"), zt::errorAt(3, "Invalid fastptr option")},
        {"torvaop without a native instruction", prog("        .targetop torvaop XYZ\n"),
         zt::errorAt(3, "invalid target operation")},
        {"code in a segment without an address", "        .target vcpu2\ncode    segment code\n        ld r0,#1\n",
         zt::errorAt(3, "Assemble address is unknown. You must use the ORG command to bind the code segment to an address.")},
        {"code at the first byte of a page (the ORG came before the target)", "        org 0\n        .target vcpu2\n        nop\n",
         zt::errorAt(3, "Illegal assemble address. Code can't be assembled to an address where the bits 0 to 14 are all zero.")},
    });
}

// `.target vcpu2` defines _TARGET_VCPU2_; `-t vcpu2` alone does not.
TEST(Vcpu2Driver, SelectingTheTargetDefinesItsName) {
    const std::string probe = "#ifdef _TARGET_VCPU2_\n        ld r1,#$1234\n#endif\n        halt\n";
    zt::Assembled a = v2::assembleListed(prog(probe));
    EXPECT_EQ(v2::listed(a.lst).size(), 2u);
    zt::Assembled b = zt::assemble("#ifdef _TARGET_VCPU2_\n        nop\n#endif\n        org 0\n", {"-t", "vcpu2", "-o", "t.bin"});
    EXPECT_EQ(b.res.status, 0) << b.res.err;
}

TEST(Vcpu2Driver, AnExpressionOf199CharactersIsAccepted) {
    std::string sum = "1";
    for (int i = 0; i < 99; ++i) sum += "+1";
    ASSERT_EQ(sum.size(), 199u);
    zt::Assembled a = v2::assembleListed(prog("        jump " + sum + "\n"));
    EXPECT_EQ(v2::statementAt(a.lst, 0x724).lines, (std::vector<Gen>{gen("JMP  ((" + sum + ")&0x7FFF)|0x8000  ;jump",
                                                                          word(op::JMP, 0x8064))}));
}

// A labelled statement: the label alone on its line, at the address where
// the statement's code begins; the statement behind it without the label.
TEST(Vcpu2Driver, LabelSplit) {
    for (const char* label : {"loop    ", "loop:   ", "loop:"}) {
        SCOPED_TRACE(label);
        zt::Assembled a = v2::assembleListed(prog("        nop\n" + std::string(label) + "ld r1,#$1234\n        jump loop\n"));
        EXPECT_NE(a.lst.find("\r\n                " + v2::rtrim(label) + "\r\n       ;vCPU2:  "), std::string::npos) << a.lst;
        EXPECT_EQ(v2::statementAt(a.lst, 0x725).statement.substr(std::string(label).size()), "ld r1,#$1234");
        EXPECT_EQ(v2::statementAt(a.lst, 0x72A).lines, (std::vector<Gen>{gen("JMP  ((loop)&0x7FFF)|0x8000  ;jump",
                                                                              word(op::JMP, 0x8725))}));
    }
}

// Local labels keep their numbers over the passes: the second forward
// jump's label is _N@0002 in every pass, and each label marks the end of
// its own statement's code.
TEST(Vcpu2Driver, LocalLabelsAreReplayedInEveryPass) {
    zt::Assembled a = v2::assembleListed(prog("        jpz fwd\n        jpgr fwd\n        call fwd\nfwd     halt\n"),
                                         {"--no-remove-dead-code"});
    const std::vector<v2::Listed> s = v2::listed(a.lst);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].lines.back(), gen("_N@0001"));
    EXPECT_EQ(s[1].lines.back(), gen("_N@0002"));
    EXPECT_EQ(s[2].lines.back(), gen("_N@0003"));
    EXPECT_EQ(s[1].lines[2], gen("JNC  _N@0002 ;jump if carry is not set", word(op::JNC, v2::cpu(s[2].address))));
}

// The list file: a vcpu2 statement as a ";vCPU2:" comment followed by its
// lines; -lnv leaves the statements out, the lines stay.
TEST(Vcpu2Driver, ListFile) {
    const std::string source = prog("start   ld r1,#$1234\n        halt\n");
    zt::Assembled a = v2::assembleListed(source);
    const std::string expected = "                start\r\n"
                                 "       ;vCPU2:          ld r1,#$1234\r\n"
                                 "     724 6C3412         LPT  #($1234)&0xFFFF ;load value\r\n"
                                 "     727 6F82           SPT  $82     ;store in register r1\r\n"
                                 "       ;vCPU2:          halt\r\n"
                                 "     729 104180         JMP  $8041   ;vcpu_halt\r\n";
    EXPECT_NE(a.lst.find(expected), std::string::npos) << a.lst;
    EXPECT_NE(a.lst.find("                ;vCPU2 Runtime Library Block:\r\n       0 011018871014804C44523A5643505532"),
              std::string::npos);
    zt::Assembled b = v2::assembleListed(source, {"-lnv"});
    EXPECT_EQ(b.lst.find(";vCPU2:"), std::string::npos);
    EXPECT_NE(b.lst.find("                start\r\n     724 6C3412         LPT"), std::string::npos) << b.lst;
    EXPECT_EQ(b.bin, a.bin);
}

// Statements take the shortest load the tracker allows: X holds 0x34 and Y
// 0x13 before the second load here, so DEY (Y one above), not INY.
TEST(Vcpu2Driver, TheTrackerAcrossStatements) {
    struct Row {
        const char* what;
        unsigned first, second;
        Gen load;
    };
    const Row rows[] = {
        {"Y one above", 0x1334, 0x1234, gen("DEY          ;load value", hex({op::DEY}))},
        {"Y one below", 0x1134, 0x1234, gen("INY          ;load value", hex({op::INY}))},
        {"swapped", 0x3412, 0x1234, gen("SXY          ;load value", hex({op::SXY}))},
        {"X one below", 0x1233, 0x1234, gen("INX          ;load value", hex({op::INX}))},
        {"X one above", 0x1235, 0x1234, gen("DEX          ;load value", hex({op::DEX}))},
        {"high byte 0", 0x7734, 0x0034, gen("CLY          ;load value", hex({op::CLY}))},
        {"low byte 0", 0x1277, 0x1200, gen("CLX          ;load value", hex({op::CLX}))},
        {"Y from X", 0x5634, 0x3434, gen("TXY          ;load value", hex({op::TXY}))},
        {"X from Y", 0x1256, 0x1212, gen("TYX          ;load value", hex({op::TYX}))},
        {"only Y", 0x1234, 0x5634, gen("LDY  #(($5634)>>8)&0xFF  ;load value", hex({op::LDY_IMM, 0x56}))},
        {"only X", 0x1234, 0x1256, gen("LDX  #($1256)&0xFF  ;load value", hex({op::LDX_IMM, 0x56}))},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        char source[128];
        std::snprintf(source, sizeof source, "        ld r1,#$%04X\n        ld r2,#$%04X\n        halt\n", r.first, r.second);
        zt::Assembled a = v2::assembleListed(prog(source));
        EXPECT_EQ(v2::statementAt(a.lst, 0x729).lines,
                  (std::vector<Gen>{r.load, gen("SPT  $84     ;store in register r2", hex({op::SPT_ZP, 0x84}))}));
    }
    // The same value: the store alone. Without the tracker across statements: loads again.
    zt::Assembled a = v2::assembleListed(prog("        ld r1,#$1234\n        ld r2,#$1234\n        mov r3,r2\n        halt\n"));
    EXPECT_EQ(v2::statementAt(a.lst, 0x729).lines, (std::vector<Gen>{gen("SPT  $84     ;store in register r2", hex({op::SPT_ZP, 0x84}))}));
    EXPECT_EQ(v2::statementAt(a.lst, 0x72B).lines, (std::vector<Gen>{gen("SPT  $86     ;store in register r3", hex({op::SPT_ZP, 0x86}))}))
        << "mov finds r2 in X/Y";
    zt::Assembled b = v2::assembleListed(prog("        ld r1,#$1234\n        ld r2,#$1234\n        halt\n"), {"--no-opt-code"});
    EXPECT_EQ(v2::statementAt(b.lst, 0x729).lines.front(), gen("LPT  #($1234)&0xFFFF ;load value", word(op::LPT_IMM, 0x1234)));
}

// Clearing a register with what X, Y or A hold already.
TEST(Vcpu2Driver, ClearingARegister) {
    struct Row {
        const char* what;
        std::string before;
        std::vector<Gen> lines;
        std::vector<std::string> args = {};
    };
    const auto sta = [](unsigned zp) { return gen("STA  $" + std::string(zp == 0x82 ? "82" : "83"), hex({op::STA_ZP, zp})); };
    const Row rows[] = {
        {"nothing known", "", {gen("CLA", hex({op::CLA})), sta(0x82), sta(0x83)}},
        {"X holds 0", "        ld r2,#$1200\n", {gen("STX  $82", hex({op::STX_ZP, 0x82})), gen("STX  $83", hex({op::STX_ZP, 0x83}))}},
        {"Y holds 0", "        ld r2,#$0012\n", {gen("STY  $82", hex({op::STY_ZP, 0x82})), gen("STY  $83", hex({op::STY_ZP, 0x83}))}},
        {"A holds 0", "        ld r2,#0\n", {sta(0x82), sta(0x83)}},
        {"at -Os", "", {gen("CLX", hex({op::CLX})), gen("CLY", hex({op::CLY})),
                        gen("SPT  $82     ;load register r1 with 0x0000", hex({op::SPT_ZP, 0x82}))}, {"-Os"}},
        {"X and Y hold 0", "        ld r2,#0\n",
         {gen("SPT  $82     ;load register r1 with 0x0000", hex({op::SPT_ZP, 0x82}))}, {"-Os"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        zt::Assembled a = v2::assembleListed(prog(r.before + "        ld r1,#0\n        halt\n"), r.args);
        EXPECT_EQ(v2::statementOf(a.lst, "ld r1,#0").lines, r.lines);
    }
}

// A value not known in pass 1 keeps the long load in every later pass.
TEST(Vcpu2Driver, AnUnresolvedValueKeepsTheLongForm) {
    zt::Assembled a = v2::assembleListed(prog("        ld r1,#$1234\n        ld r2,#val\n        halt\nval     equ $1235\n"));
    EXPECT_EQ(v2::statementAt(a.lst, 0x729).lines.front(), gen("LPT  #(val)&0xFFFF ;load value", word(op::LPT_IMM, 0x1235)));
}

// A choice made in pass 1 is taken again in the dead-code rerun, whose
// tracker starts empty: the statements keep their short loads.
TEST(Vcpu2Driver, ChoicesOfPass1AreKeptInTheRerun) {
    zt::Assembled a = v2::assembleListed(prog("        ld r1,#$1234\n        ld r2,#$1235\n        jump fwd\nfwd     halt\n"));
    EXPECT_EQ(v2::statementAt(a.lst, 0x729).lines.front(), gen("INX          ;load value", hex({op::INX})));
    EXPECT_EQ(v2::statementAt(a.lst, 0x72C).lines.size(), 1u) << "the jump shrank and the rerun removed its fillers";
}

TEST(Vcpu2Driver, TorvaopLines) {
    // A native instruction between two statements keeps the chain.
    zt::Assembled a = v2::assembleListed(prog("        ld r1,#$1234\n        .targetop torvaop NOP\n        ld r2,#$1235\n        halt\n"));
    EXPECT_EQ(v2::statementAt(a.lst, 0x72A).lines.front(), gen("INX          ;load value", hex({op::INX})));
    // Its jump targets are seen through their ROM page; a forward operand
    // fixes its length at once, so the code behind it has its address.
    zt::Assembled b = v2::assembleListed(prog("        .targetop torvaop JMP $1234\n        .targetop torvaop LDA later\n"
                                              "        ld r1,#1\nlater   halt\n"));
    EXPECT_EQ(b.bin.substr(0x724, 6), e2e::bytes({op::JMP, 0x34, 0x92, 0x32, 0x2F, 0x07}));
    // The peephole removes only the translator's own flags store, never a
    // native line of the programmer's that reads the same.
    zt::Assembled c = v2::assembleListed(prog("        clrc\n        .targetop torvaop STA $9F\n        setz\n        halt\n"));
    EXPECT_EQ(c.bin.substr(0x724, 9), e2e::bytes({op::LDA_ZP, 0x9F, op::AND_IMM, 0x7F, op::STA_ZP, 0x9F, op::STA_ZP, 0x9F,
                                                  op::ORA_IMM}));
}

// Native code between vcpu2 statements under another target may use A, X
// and Y and read any register: `.target vcpu2` starts with nothing known.
TEST(Vcpu2Driver, NativeCodeBetweenStatements) {
    const std::string native = "        .target native\n        lda $82\n        ldx #0\n        .target vcpu2\n";
    zt::Assembled a = v2::assembleListed(prog("        ld r1,#$1234\n" + native + "        ld r2,#$1235\n        halt\n"));
    EXPECT_EQ(v2::statementOf(a.lst, "ld r2").lines.front(), gen("LPT  #($1235)&0xFFFF ;load value", word(op::LPT_IMM, 0x1235)));
    zt::Assembled b = v2::assembleListed(prog("        ld r1,#1\n" + native + "        ld r1,#2\n        halt\n"));
    EXPECT_EQ(v2::statementOf(b.lst, "ld r1,#1").lines.size(), 2u) << "the native code read the store";
}

// Passes after the first process only the lines left pending: here the
// forward jump and the two of its lines that waited for its target, besides
// the .target line, which every pass processes.
TEST(Vcpu2Driver, LaterPassesTouchOnlyThePendingLines) {
    std::string body = "        jump fwd\n";
    for (int i = 0; i < 200; ++i) body += "        ld r" + std::to_string(i % 8) + ",#" + std::to_string(i) + "\n";
    zt::Assembled a = zt::assemble(prog(body + "fwd     halt\n"), {"-o", "t.bin", "-v"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    const std::size_t from = a.res.out.find("Pass 2 ...\n"), to = a.res.out.find("Pass 1000 ...\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(a.res.out.substr(from, to - from), "Pass 2 ...\n"
                                                 "1:         .target vcpu2\n"
                                                 "3:         jump fwd\n"
                                                 "3:         JMP  ((fwd)&0x7FFF)|0x8000  ;jump\n"
                                                 "3:         AND  #$FF    ;unused\n");
}

// The fast pointers: writes to a pointer's registers update its cache while
// it is on; push and pop keep its state; every pass starts with all off.
TEST(Vcpu2Driver, FastPointers) {
    const std::string source = prog("        ld r8,#later\n"
                                    "        .targetop fastptr-p0 on\n"
                                    "        ld r8,#1\n"
                                    "        .targetop fastptr-p0 push,off\n"
                                    "        ld r9,#2\n"
                                    "        .targetop fastptr-p0 pop\n"
                                    "        ld r9,#3\n"
                                    "later   halt\n"
                                    "        .targetop fastptr-p0 off, on\n");
    zt::Assembled a = v2::assembleListed(source, {"--no-remove-dead-code"});
    const Gen update = gen("JSR  $822E   ;vcpu_upd_fp0", word(op::JSR, v2::kUpdFp0));
    EXPECT_EQ(v2::statementOf(a.lst, "ld r8,#later").lines.size(), 2u)
        << "translated again in pass 2, which starts with p0 off as pass 1 did, not on as it ended";
    EXPECT_EQ(v2::statementOf(a.lst, "ld r8,#1").lines.back(), update);
    EXPECT_EQ(v2::statementOf(a.lst, "ld r9,#2").lines.size(), 2u);
    EXPECT_EQ(v2::statementOf(a.lst, "ld r9,#3").lines.back(), update) << "pop restored p0 on";

    // clri writes its register too.
    zt::Assembled c = v2::assembleListed(prog("        .targetop fastptr-p0 on\n        clri r9\n        halt\n"));
    EXPECT_EQ(v2::statementOf(c.lst, "clri").lines.back(), update);

    struct Stack {
        std::vector<std::string> args;
        bool update;
    };
    for (const Stack& s : {Stack{{}, true}, Stack{{"-O1"}, false}, Stack{{"--no-fast-stack"}, false},
                           Stack{{"-O1", "--fast-stack"}, true}, Stack{{"--fast-stack", "--no-fast-stack"}, false}}) {
        SCOPED_TRACE(::testing::PrintToString(s.args));
        zt::Assembled b = v2::assembleListed(prog("        ld r14,#1\n        halt\n"), s.args);
        EXPECT_EQ(v2::statementOf(b.lst, "ld r14").lines.back() == gen("JSR  $8282   ;vcpu_upd_stackp", word(op::JSR, v2::kUpdStackp)),
                  s.update);
    }
}

// A register store overwritten before it is read is removed at -O2.
TEST(Vcpu2Driver, DeadStores) {
    struct Row {
        const char* what;
        std::string body;
        std::vector<std::string> args;
        bool removed;
    };
    const Row rows[] = {
        {"overwritten", "        ld r1,#1\n        ld r1,#2\n", {}, true},
        {"at -O1", "        ld r1,#1\n        ld r1,#2\n", {"-O1"}, false},
        {"without the dead-code step", "        ld r1,#1\n        ld r1,#2\n", {"--no-remove-dead-code"}, false},
        {"at -O1 with the dead-code step", "        ld r1,#1\n        ld r1,#2\n", {"-O1", "--remove-dead-code"}, true},
        {"a jump between", "        ld r1,#1\n        jump l\nl       ld r1,#2\n", {}, false},
        {"read between", "        ld r1,#1\n        tst r1\n        ld r1,#2\n", {}, false},
        {"a native line between", "        ld r1,#1\n        .targetop torvaop LDA $82\n        ld r1,#2\n", {}, false},
        {"an ORG between", "        ld r1,#1\n        org $2000\n        ld r1,#2\n", {}, false},
        {"a two-line store", "        ld r1,#0\n        ld r1,#2\n", {}, true},
        {"a flags change between keeps r15's low byte", "        ld r15,#1\n        inc r0,2\n        mov r1,r15\n", {}, false},
        {"push reads sp", "        ld r14,#1\n        push r1,r2\n        ld r14,#2\n", {}, false},
        {"pop reads sp", "        ld r14,#1\n        pop r1,r2\n        ld r14,#2\n", {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        zt::Assembled a = v2::assembleListed(prog(r.body + "        halt\n"), r.args);
        std::vector<Gen> first = v2::statementOf(a.lst, r.body.substr(8, 8)).lines;
        bool stores = false;
        for (const Gen& g : first) stores |= g.text.find("ST") != std::string::npos || g.text.find("SPT") != std::string::npos;
        EXPECT_EQ(stores, !r.removed) << a.lst;
    }
}

}  // namespace
