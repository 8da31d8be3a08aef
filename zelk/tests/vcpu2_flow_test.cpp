// The vcpu2 control flow and flag translations: each statement near and
// far, the shrink of a forward one, and the flags-store peephole, compared
// with the list file's generated lines and the image bytes.
#include "vcpu2_test.hpp"

#include <gtest/gtest.h>

namespace {

using v2::Gen;
using v2::gen;
using v2::hex;
using v2::word;
namespace op = v2::op;

// The statement stands at 0x725 of page 0, behind "back" (0x724); "fwd"
// follows it in the same page, "far" is the first code of page 1.
std::string flowProgram(const std::string& statement) {
    // The statement is pasted in as it stands, so it may span several source lines. The
    // late-target test passes two equ lines behind its jump; they produce no bytes, so "fwd" still
    // follows the jump directly.
    return v2::program("back    nop\n" + statement + "\nfwd     nop\n        halt\n        org $8000\nfar     nop\n");
}
// This is an offset into the image, used to index a.bin as well as to find the statement in the
// listing. The nop at "back" takes the one byte at 0x724, which puts the statement at 0x725, seen
// by the CPU as 0x8725.
constexpr unsigned kAt = 0x725;
// A CPU address is the low 15 bits of the linear one with bit 15 set: (0x724 & 0x7FFF) | 0x8000 =
// 0x8724.
constexpr unsigned kBack = 0x8724;
// The same number as kBack, because "far" lies at linear 0x8724 and its low 15 bits are 0x724 too.
// The two targets differ only in the page, 0x8724 >> 15 = 1, so a wrong page shows up in the LDAZ
// or PUSH operand and not in the address.
constexpr unsigned kFar = 0x8724;  // page 1

// The statement text is used twice, as source and as the search key in the listing, so its eight
// leading blanks must stay. The expected lines carry both text and hex bytes; a line that is only
// a label has no bytes. Rows without args assemble with no extra switches.
struct Row {
    const char* what;
    std::string statement;
    std::vector<v2::Gen> lines;
    std::vector<std::string> args = {};
};

// The generated lines, and the image holding exactly their bytes at the
// statement's address.
void expectLines(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row is assembled on its own, so local labels start again at _N@0001 and no register
        // knowledge passes from one row to the next.
        zt::Assembled a = v2::assembleListed(flowProgram(r.statement), r.args);
        v2::Listed l = v2::statementAt(a.lst, kAt);
        // The listing excerpt is built only when the comparison fails. It starts at the
        // statement's own heading and runs for 600 characters, enough to see the generated lines
        // in context.
        EXPECT_EQ(l.lines, r.lines) << a.lst.substr(a.lst.find(";vCPU2:  " + r.statement), 600);
        // The expected image is put together from the bytes the listing shows, not from r.lines.
        // This second check therefore compares listing and binary with each other, and stays
        // useful when the first one has failed.
        std::string bytes;
        for (const v2::Gen& g : l.lines) bytes += g.bytes;
        std::string image;
        // Two hex digits stand for one byte, hence size() / 2. The second bound keeps a short
        // image from being read past its end; the strings then differ in length and the comparison
        // reports it. The cast in the body avoids negative values for bytes from 0x80 up.
        for (std::size_t i = 0; i < bytes.size() / 2 && kAt + i < a.bin.size(); ++i)
            image += hex({static_cast<unsigned char>(a.bin[kAt + i])});
        EXPECT_EQ(image, bytes);
    }
}

// Gives one line of the three that make up a far jump, so that callers can mix them with labels
// and other lines. Together they take 3 + 2 + 3 = 8 bytes, the number the address sums below use.
// The target name only enters the text: the encoded address is kFar, so the function fits just for
// a label at that address.
Gen farJump(const char* target, unsigned page, int line) {
    switch (line) {
    case 0: return gen("LPT  #((" + std::string(target) + ")&0x7FFF)|0x8000  ;load PC with target address of jump",
                       word(op::LPT_IMM, kFar));
    // The operand is $40 plus the page number, so page 1 gives $41.
    case 1: return gen("LDAZ ((" + std::string(target) + ")>>15)+$40         ;load ROM-page number of destination page",
                       hex({op::LDA_ZP, 0x40 + page}));
    default: return gen("JMP  $802A   ;vcpu_jump", word(op::JMP, v2::kJump));
    }
}

// Two bytes. In the flags register at $9F carry is bit 7 ($80) and zero is bit 6 ($40), as the
// masks of the flag instructions show.
const Gen kLoadFlags = gen("LDA  $9F     ;load flags register", hex({op::LDA_ZP, 0x9F}));
// One byte. After the flags register is loaded, the shift moves the carry flag into the CPU's
// carry and the zero flag up into bit 7, where JPV and JNV can test it.
const Gen kShl = gen("SHL", hex({op::SHL_A}));

// The far jump and both call forms take 8 bytes and a near jump takes 3. That difference decides
// where "fwd" ends up: 0x8728 when the code is closed up, 0x872D when the five bytes are filled
// with AND (2) and CMP (3).
TEST(Vcpu2Flow, UnconditionalTransfers) {
    // 0x725 + 8 = 0x72D, as a CPU address 0x872D. Near and far calls share it because they are
    // equally long. The near call pushes this value less one, 0x872C, and "data 3" jumps to it
    // plus three, 0x8730.
    const unsigned afterCall = v2::cpu(kAt + 8);
    expectLines({
        {"jump backwards: near", "        jump back", {gen("JMP  ((back)&0x7FFF)|0x8000  ;jump", word(op::JMP, kBack))}},
        {"jump into another page: far", "        jump far", {farJump("far", 1, 0), farJump("far", 1, 1), farJump("far", 1, 2)}},
        {"forward jump in the page, after the dead-code rerun: near alone",
         "        jump fwd",
         {gen("JMP  ((fwd)&0x7FFF)|0x8000  ;jump", word(op::JMP, v2::cpu(kAt + 3)))}},
        {"forward jump in the page, no rerun: near and fillers",
         "        jump fwd",
         {gen("JMP  ((fwd)&0x7FFF)|0x8000  ;jump", word(op::JMP, v2::cpu(kAt + 8))),
          gen("AND  #$FF    ;unused", hex({op::AND_IMM, 0xFF})), gen("CMP  $FFFF   ;unused", word(op::CMP_ABS, 0xFFFF))},
         {"--no-remove-dead-code"}},
        {"call near: the frame vcpu_ret takes, the return address behind",
         "        call back",
         {gen("PUSA #((_N@0001-1)&0x7FFF)|0x8000 ;load return address", word(op::PUSA, afterCall - 1)),
          gen("PUSH $40     ;load ROM-page number", hex({op::PUSH_ZP, 0x40})),
          gen("JMP  ((back)&0x7FFF)|0x8000  ;call subroutine", word(op::JMP, kBack)), gen("_N@0001")}},
        {"call far",
         "        call far",
         {gen("LPT  #((far)&0x7FFF)|0x8000  ;load PC address of call", word(op::LPT_IMM, kFar)),
          gen("LDAZ ((far)>>15)+$40         ;load ROM-page number", hex({op::LDA_ZP, 0x41})),
          gen("JSR  $8028   ;vcpu_call", word(op::JSR, v2::kCall)), gen("_N@0001")}},
        {"forward call: near in pass 2, the same size",
         "        call fwd",
         {gen("PUSA #((_N@0001-1)&0x7FFF)|0x8000 ;load return address", word(op::PUSA, afterCall - 1)),
          gen("PUSH $40     ;load ROM-page number", hex({op::PUSH_ZP, 0x40})),
          gen("JMP  ((fwd)&0x7FFF)|0x8000  ;call subroutine", word(op::JMP, afterCall)), gen("_N@0001")}},
        {"data jumps over the bytes behind it",
         "        data 3",
         {gen("LPT  #((_N@0001+(3))&0x7FFF)|0x8000  ;load PC address of jump", word(op::LPT_IMM, afterCall + 3)),
          gen("LDAZ ((_N@0001+(3))>>15)+$40         ;load ROM-page number", hex({op::LDA_ZP, 0x40})),
          gen("JMP  $802A   ;vcpu_jump", word(op::JMP, v2::kJump)), gen("_N@0001")}},
        {"jump r: A = bits 16-23, X/Y = bits 0-15",
         "        jump r4",
         {gen("LDA  $8A     ;load register r5", hex({op::LDA_ZP, 0x8A})),
          gen("LPT  $88     ;load register r4", hex({op::LPT_ZP, 0x88})),
          gen("JSR  $8178   ;vcpu_virt2phys_rom", word(op::JSR, v2::kVirt2physRom)),
          gen("JMP  $802A   ;vcpu_jump", word(op::JMP, v2::kJump))}},
        {"call r",
         "        call d2",
         {gen("LDA  $8A     ;load register r5", hex({op::LDA_ZP, 0x8A})),
          gen("LPT  $88     ;load register r4", hex({op::LPT_ZP, 0x88})),
          gen("JSR  $8178   ;vcpu_virt2phys_rom", word(op::JSR, v2::kVirt2physRom)),
          gen("JSR  $8028   ;vcpu_call", word(op::JSR, v2::kCall))}},
    });
}

TEST(Vcpu2Flow, OneLineStatements) {
    // ret, reti and halt leave by JMP, while idle, excl, clri and seti use JSR, since execution
    // goes on behind them. Around the runtime call the order matters: clri stores r3 after the
    // call that delivers the value, seti loads it before the call that takes it.
    expectLines({
        {"ret", "        ret", {gen("JMP  $8035   ;vcpu_ret", word(op::JMP, v2::kRet))}},
        {"reti returns the same way", "        reti", {gen("JMP  $8035   ;vcpu_ret", word(op::JMP, v2::kRet))}},
        {"halt", "        halt", {gen("JMP  $8041   ;vcpu_halt", word(op::JMP, v2::kHalt))}},
        {"idle", "        idle", {gen("JSR  $8131   ;vcpu_idle", word(op::JSR, v2::kIdle))}},
        {"excl", "        excl", {gen("JSR  $8044   ;vcpu_excl", word(op::JSR, v2::kExcl))}},
        {"nop", "        nop", {gen("NOP", hex({op::NOP}))}},
        {"clri: the interrupt state from X/Y into the register",
         "        clri r3",
         {gen("JSR  $8047   ;vcpu_clri", word(op::JSR, v2::kClri)),
          gen("SPT  $86     ;store in register r3", hex({op::SPT_ZP, 0x86}))}},
        {"seti takes the register's low byte in A",
         "        seti r3",
         {gen("LDA  $86     ;load register r3", hex({op::LDA_ZP, 0x86})),
          gen("JSR  $804A   ;vcpu_seti", word(op::JSR, v2::kSeti))}},
    });
}

// By default a flag instruction becomes load, change and store on $9F, six bytes; at -Os it is a
// single three-byte JSR. Both rows of a flag come from one table entry, so the mask and the
// runtime address stay side by side.
TEST(Vcpu2Flow, FlagInstructions) {
    const Gen store = gen("STA  $9F     ;store flags register", hex({op::STA_ZP, 0x9F}));
    struct Flag {
        const char* name;
        std::string change;
        unsigned opcode, operand, routine;
    };
    // Clearing uses the complement of the mask that sets the flag: $7F against $80 for carry, $BF
    // against $40 for zero.
    const Flag flags[] = {
        {"clrc", "AND  #$7F    ;clear carry-flag", op::AND_IMM, 0x7F, v2::kClrc},
        {"setc", "ORA  #$80    ;set carry-flag", op::ORA_IMM, 0x80, v2::kSetc},
        {"clrz", "AND  #$BF    ;clear zero-flag", op::AND_IMM, 0xBF, v2::kClrz},
        {"setz", "ORA  #$40    ;set zero-flag", op::ORA_IMM, 0x40, v2::kSetz},
    };
    std::vector<Row> rows;
    for (const Flag& f : flags) {
        rows.push_back({f.name, std::string("        ") + f.name, {kLoadFlags, gen(f.change, hex({f.opcode, f.operand})), store}});
        // The text needs 23 characters and the closing zero with a four-digit address and a
        // four-letter name, so 32 bytes hold it; a longer name would need the size checked again.
        char routine[32];
        std::snprintf(routine, sizeof routine, "JSR  $%04X   ;vcpu_%s", f.routine, f.name);
        rows.push_back({"at -Os through the runtime", std::string("        ") + f.name, {gen(routine, word(op::JSR, f.routine))}, {"-Os"}});
    }
    expectLines(rows);
}

// A flags store directly followed by another change of the flags is
// removed in pass 1; the code loads the flags once and stores them once.
TEST(Vcpu2Flow, TheFlagsStoreBeforeAnotherFlagInstructionGoes) {
    const std::string source = v2::program("        clrc\n        setz\n        halt\n");
    zt::Assembled a = v2::assembleListed(source);
    // clrc keeps its load but loses its store, and setz starts with the ORA because A still holds
    // the flags. Two lines are left of each three.
    EXPECT_EQ(v2::statementOf(a.lst, "clrc").lines,
              (std::vector<v2::Gen>{kLoadFlags, gen("AND  #$7F    ;clear carry-flag", hex({op::AND_IMM, 0x7F}))}));
    EXPECT_EQ(v2::statementOf(a.lst, "setz").lines,
              (std::vector<v2::Gen>{gen("ORA  #$40    ;set zero-flag", hex({op::ORA_IMM, 0x40})),
                                    gen("STA  $9F     ;store flags register", hex({op::STA_ZP, 0x9F}))}));
    // The image shows the joined code without a gap: load, AND, ORA follow each other from 0x724,
    // which is where the first statement of this program stands.
    EXPECT_EQ(a.bin.substr(0x724, 6), e2e::bytes({op::LDA_ZP, 0x9F, op::AND_IMM, 0x7F, op::ORA_IMM, 0x40}));

    // The dead-code rerun translates both again: the removed store stays out.
    zt::Assembled r = v2::assembleListed(v2::program("        ld r1,#1\n        ld r1,#2\n        clrc\n        setz\n        halt\n"));
    // The first ld r1 is overwritten unread by the second, which gives the dead-code removal
    // something to take out and so brings about the rerun. Only the line counts are checked, as
    // the texts are covered above.
    EXPECT_EQ(v2::statementOf(r.lst, "clrc").lines.size(), 2u);
    EXPECT_EQ(v2::statementOf(r.lst, "setz").lines.size(), 2u);

    // Without the tracker across statements both keep their own load and store.
    zt::Assembled b = v2::assembleListed(source, {"--no-opt-code"});
    EXPECT_EQ(v2::statementOf(b.lst, "clrc").lines.size(), 3u);
    EXPECT_EQ(v2::statementOf(b.lst, "setz").lines.size(), 3u);
}

// The conditional jumps on the flags register: near to a known target,
// far into another page, and a forward one in the page that shrinks.
TEST(Vcpu2Flow, ConditionalJumpsOnTheFlags) {
    // Describes how a jump tests the loaded flags. shift is for the zero flag alone, which must
    // first move up to bit 7; isolate masks both flags with $C0, so that the result is zero
    // exactly when both are clear. The far branch tests the opposite condition, because it skips
    // the far jump instead of performing it.
    struct Cond {
        const char* name;
        bool shift, isolate;
        const char* nearmn;
        unsigned nearop;
        std::string nearcomment;
        const char* farmn;
        unsigned farop;
        std::string farcomment;
    };
    // Carry needs no shift as it is bit 7 already, so jpc and jpz use the same JPV with different
    // preparation. jple jumps when neither flag is set, jpeg when at least one is.
    const Cond conds[] = {
        {"jpz", true, false, "JPV", op::JPV, "jump if zero-flag is set", "JNV", op::JNV, "jump if zero-flag is not set"},
        {"jpnz", true, false, "JNV", op::JNV, "jump if zero-flag is not set", "JPV", op::JPV, "jump if zero-flag is set"},
        {"jpc", false, false, "JPV", op::JPV, "jump if carry-flag is set", "JNV", op::JNV,
         "jump if carry-flag is not set"},
        {"jpnc", false, false, "JNV", op::JNV, "jump if carry-flag is not set", "JPV", op::JPV,
         "jump if carry-flag is set"},
        {"jple", false, true, "JPZ", op::JPZ, "perform the jump when the flags are cleared", "JNZ", op::JNZ,
         "jump if carry-flag or zero-flag is set"},
        {"jpeg", false, true, "JNZ", op::JNZ, "jump if carry-flag or zero-flag is set", "JPZ", op::JPZ,
         "do not jump when the flags are cleared"},
    };
    std::vector<Row> rows;
    for (const Cond& c : conds) {
        std::vector<Gen> head = {kLoadFlags};
        if (c.shift) head.push_back(kShl);
        if (c.isolate) head.push_back(gen("AND  #$C0    ;isolate carry- and zero-flag", hex({op::AND_IMM, 0xC0})));
        // Load 2, SHL 1, AND with mask 2: the head is 2 bytes for jpc, 3 for jpz and 4 for jple.
        // It must agree with the lines pushed above, or all addresses worked out from it are off.
        const unsigned headsize = 2 + (c.shift ? 1 : 0) + (c.isolate ? 2 : 0);
        // The text names the label while the bytes hold its address, so the caller must pass a
        // matching pair.
        auto nearTo = [&](const std::string& target, unsigned address) {
            return gen(std::string(c.nearmn) + "  ((" + target + ")&0x7FFF)|0x8000  ;" + c.nearcomment,
                       word(c.nearop, address));
        };
        std::vector<Gen> nearBack = head, farLines = head, nearFwd = head;
        nearBack.push_back(nearTo("back", kBack));
        // Head, a 3-byte branch and the 8-byte far jump. For jpz this is 0x725 + 3 + 3 + 8 =
        // 0x733, so the skipping branch goes to 0x8733.
        const unsigned behindFar = v2::cpu(kAt + headsize + 3 + 8);
        farLines.push_back(gen(std::string(c.farmn) + "  _N@0001 ;" + c.farcomment, word(c.farop, behindFar)));
        for (int i = 0; i < 3; ++i) farLines.push_back(farJump("far", 1, i));
        farLines.push_back(gen("_N@0001"));
        // After shrinking, "fwd" lies directly behind the branch: for jpz at 0x725 + 3 + 3 =
        // 0x72B, seen as 0x872B. The label line of the former far code stays in the listing
        // without bytes, which the backward jump does not have.
        nearFwd.push_back(nearTo("fwd", v2::cpu(kAt + headsize + 3)));
        nearFwd.push_back(gen("_N@0001"));
        const std::string s = std::string("        ") + c.name;
        rows.push_back({"near", s + " back", nearBack});
        rows.push_back({"far", s + " far", farLines});
        rows.push_back({"forward, shrunk", s + " fwd", nearFwd});
    }
    expectLines(rows);
}

// jpgr and jpel take two branches.
TEST(Vcpu2Flow, ConditionalJumpsWithTwoBranches) {
    // Load and SHL take 3 bytes and each branch 3, so the near code ends at 0x725 + 9 = 0x72E, as
    // 0x872E. jpgr needs carry set and zero clear: JNC leaves when carry is clear, then JNV
    // decides on the zero flag that SHL put into bit 7.
    const unsigned grBehind = v2::cpu(kAt + 3 + 3 + 3);
    const Gen jnc = gen("JNC  _N@0001 ;jump if carry is not set", word(op::JNC, grBehind));
    // Both branches of the far form skip the 8-byte jump and meet at 0x725 + 17 = 0x736, as
    // 0x8736.
    const unsigned grFarBehind = v2::cpu(kAt + 3 + 3 + 3 + 8);
    // jpel jumps when zero is set or carry is clear. In the far form JPV goes to elFirst, the
    // start of the far jump at 0x872E, past the JPC that would leave. The unshrunk-size case adds
    // up to the same end: 3 + 3 + 3, then JMP- 3 and fillers 5, again 17 bytes.
    const unsigned elFirst = v2::cpu(kAt + 3 + 3 + 3), elBehind = v2::cpu(kAt + 3 + 3 + 3 + 8);
    expectLines({
        {"jpgr near: the label behind marks the code's end as in the far form",
         "        jpgr back",
         {kLoadFlags, kShl, jnc,
          gen("JNV  ((back)&0x7FFF)|0x8000  ;perform the jump if zero-flag is not set", word(op::JNV, kBack)),
          gen("_N@0001")}},
        {"jpgr far",
         "        jpgr far",
         {kLoadFlags, kShl, gen("JNC  _N@0001 ;jump if carry is not set", word(op::JNC, grFarBehind)),
          gen("JPV  _N@0001 ;jump if zero-flag is set", word(op::JPV, grFarBehind)), farJump("far", 1, 0),
          farJump("far", 1, 1), farJump("far", 1, 2), gen("_N@0001")}},
        {"jpgr forward, shrunk",
         "        jpgr fwd",
         {kLoadFlags, kShl, jnc,
          gen("JNV  ((fwd)&0x7FFF)|0x8000  ;perform the jump if zero-flag is not set", word(op::JNV, grBehind)),
          gen("_N@0001")}},
        {"jpel near",
         "        jpel back",
         {kLoadFlags, kShl, gen("JNC  ((back)&0x7FFF)|0x8000  ;perform the jump if carry is not set", word(op::JNC, kBack)),
          gen("JPV  ((back)&0x7FFF)|0x8000  ;perform the jump if zero-flag is set", word(op::JPV, kBack))}},
        {"jpel far",
         "        jpel far",
         {kLoadFlags, kShl, gen("JPV  _N@0001 ;perform the jump if zero-flag is set", word(op::JPV, elFirst)),
          gen("JPC  _N@0002 ;do not perform the jump if carry is set", word(op::JPC, elBehind)),
          gen("_N@0001 LPT  #((far)&0x7FFF)|0x8000  ;load PC with target address of jump", word(op::LPT_IMM, kFar)),
          farJump("far", 1, 1), farJump("far", 1, 2), gen("_N@0002")}},
        {"jpel forward, shrunk",
         "        jpel fwd",
         {kLoadFlags, kShl,
          gen("JNC  ((fwd)&0x7FFF)|0x8000  ;perform the jump if carry is not set", word(op::JNC, v2::cpu(kAt + 9))),
          gen("JPV  ((fwd)&0x7FFF)|0x8000  ;perform the jump if zero-flag is set", word(op::JPV, v2::cpu(kAt + 9))),
          gen("_N@0002")}},
        {"jpel forward, no rerun: the jump over the rest and fillers",
         "        jpel fwd",
         {kLoadFlags, kShl,
          gen("JNC  ((fwd)&0x7FFF)|0x8000  ;perform the jump if carry is not set", word(op::JNC, elBehind)),
          gen("JPV  ((fwd)&0x7FFF)|0x8000  ;perform the jump if zero-flag is set", word(op::JPV, elBehind)),
          gen("JMP- _N@0002 ;jump over unused memory (due to code optimization)", word(op::JMP, elBehind)),
          gen("AND  #$FF    ;unused", hex({op::AND_IMM, 0xFF})), gen("CMP  $FFFF   ;unused", word(op::CMP_ABS, 0xFFFF)),
          gen("_N@0002")},
         {"--no-remove-dead-code"}},
    });
}

// jpz and jpnz on a register test it in A, unless the statement before
// (tst, inc or dec of that register) left its zero test in the flags.
TEST(Vcpu2Flow, ConditionalJumpsOnARegister) {
    // Register r3 occupies $86 (low) and $87 (high). ORing both bytes gives zero only when the
    // whole 16-bit register is zero, so one JPZ or JNZ settles it.
    const Gen testLow = gen("LDA  $86     ;load register r3", hex({op::LDA_ZP, 0x86}));
    const Gen orHigh = gen("ORA  $87     ;OR with r3.h", hex({op::ORA_ZP, 0x87}));
    // Test 4, branch 3, far jump 8: 0x725 + 15 = 0x734, as 0x8734.
    const unsigned behindFar = v2::cpu(kAt + 4 + 3 + 8);
    expectLines({
        {"jpz near", "        jpz r3,back",
         {testLow, orHigh, gen("JPZ  ((back)&0x7FFF)|0x8000  ;jump if register r3 is zero", word(op::JPZ, kBack))}},
        {"jpnz near", "        jpnz r3,back",
         {testLow, orHigh, gen("JNZ  ((back)&0x7FFF)|0x8000  ;jump if register r3 is not zero", word(op::JNZ, kBack))}},
        {"jpz far", "        jpz r3,far",
         {testLow, orHigh, gen("JNZ  _N@0001 ;jump if zero-flag is not set", word(op::JNZ, behindFar)),
          farJump("far", 1, 0), farJump("far", 1, 1), farJump("far", 1, 2), gen("_N@0001")}},
        {"jpnz far", "        jpnz r3,far",
         {testLow, orHigh, gen("JPZ  _N@0001 ;jump if zero-flag is set", word(op::JPZ, behindFar)),
          farJump("far", 1, 0), farJump("far", 1, 1), farJump("far", 1, 2), gen("_N@0001")}},
    });
    const std::string afterTest = v2::program("back    tst r3\n        jpz r3,back\n        jpnz r3,back\n        halt\n");
    zt::Assembled a = v2::assembleListed(afterTest);
    // Only SHL and JPV are left: tst r3 has put its result into the flags register and A still
    // holds that, so neither r3 nor $9F is loaded again.
    EXPECT_EQ(v2::statementOf(a.lst, "jpz r3").lines,
              (std::vector<v2::Gen>{kShl, gen("JPV  ((back)&0x7FFF)|0x8000  ;jump if register r3 is zero",
                                              word(op::JPV, 0x8724))}))
        << "after tst r3 no second test";
    // The SHL has changed A, so the second jump cannot go on using the flags in it and begins with
    // a load of r3.
    EXPECT_EQ(v2::statementOf(a.lst, "jpnz r3").lines.front(), testLow) << "the jump itself leaves nothing known";
}

// A target known only in pass 4 (through two variables): the statement
// stays far until then and shrinks in pass 4; its generated lines left over
// from the pass before are then assembled again as what they have become
// (fillers, the jump over them).
TEST(Vcpu2Flow, ATargetKnownLate) {
    // Without the dead-code rerun nothing closes the gap, so the remains of the far form can still
    // be seen in the listing.
    zt::Assembled a = v2::assembleListed(flowProgram("        jpz late\nlate    equ late2\nlate2   equ fwd"),
                                         {"--no-remove-dead-code"});
    const v2::Listed l = v2::statementAt(a.lst, kAt);
    // An assertion, not an expectation, because the lines are indexed below. The seven are load,
    // SHL, the branch, the jump over the rest, two fillers and the label.
    ASSERT_EQ(l.lines.size(), 7u);
    EXPECT_EQ(l.lines[2].text, "        JPV  ((late)&0x7FFF)|0x8000  ;jump if zero-flag is set");
    // The former far jump had 8 bytes; they are now JMP- with 3, AND with 2 and CMP with 3, so
    // what follows keeps its address.
    EXPECT_EQ(l.lines[3].text.substr(0, 12), "        JMP-");
    EXPECT_EQ(l.lines[4], gen("AND  #$FF    ;unused", hex({op::AND_IMM, 0xFF})));
    EXPECT_EQ(l.lines[5], gen("CMP  $FFFF   ;unused", word(op::CMP_ABS, 0xFFFF)));
}

TEST(Vcpu2Flow, TargetsBeyondTwentyBits) {
    // $100000 is 1 << 20, the first value that needs a 21st bit. The four statements reach their
    // targets by different translations, and the limit has to hold in each.
    zt::expectErrors({
        {"jump", v2::program("        jump $100000\n"), zt::errorAt(3, "Value does not fit into 20 bit")},
        {"call", v2::program("        call $100000\n"), zt::errorAt(3, "Value does not fit into 20 bit")},
        {"conditional", v2::program("        jpgr $12345678\n"), zt::errorAt(3, "Value does not fit into 20 bit")},
        {"on a register", v2::program("        jpz r1,$100000\n"), zt::errorAt(3, "Value does not fit into 20 bit")},
    });
    // $FFFFF lies in page $FFFFF >> 15 = 31, not in the statement's page 0, so the three lines of
    // the far jump are expected.
    zt::Assembled a = v2::assembleListed(v2::program("        jump $FFFFF\n"));
    EXPECT_EQ(v2::statementOf(a.lst, "jump").lines.size(), 3u) << "the largest 20-bit target is far";
}

}  // namespace
