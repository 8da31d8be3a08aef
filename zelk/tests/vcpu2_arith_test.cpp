// The vcpu2 translations that compute on registers: arithmetic, logic,
// compares, tests, 32-bit increments, shifts, not, neg, asr and the register
// moves. The generated lines are compared with the list file and their bytes
// with the image (opcodes and routine addresses transcribed from the
// instruction set and runtime library tables); the code then runs on the
// model of the Torva CPU, where the registers and flags it leaves are
// compared with what each vcpu2 instruction means, worked out here, and
// runtime calls with the arguments their contract names.
#include "vcpu2_machine.hpp"
#include "vcpu2_test.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using v2::Gen;
using v2::gen;
using v2::hex;
using v2::word;

// The opcodes of the shared list and the further ones these translations use.
namespace op {
using namespace v2::op;
// These numbers go straight into the expected bytes, so they must agree with the native
// instruction table: the immediate and zero-page forms of ADC, for example, are its first two
// opcodes, 0x80 and 0x81.
constexpr int CLC = 0x04, SEC = 0x05, ADC_IMM = 0x80, ADC_ZP = 0x81, SBC_IMM = 0x90, SBC_ZP = 0x91, EOR_IMM = 0xF0,
              ROL_ZP = 0xDC, SHR_ZP = 0xBC, DYJP = 0x4A;
}  // namespace op

// Runtime library routines by name, at their table addresses.
const std::map<std::string, unsigned> kRoutines = {
    {"vcpu_sext", 0x804D},      {"vcpu_add_i", 0x8065},    {"vcpu_addd_i", 0x8068},       {"vcpu_addd", 0x806B},
    {"vcpu_adc_i", 0x806E},     {"vcpu_adc", 0x8071},      {"vcpu_adcd", 0x8074},         {"vcpu_sub_i", 0x8077},
    {"vcpu_subd_i", 0x807A},    {"vcpu_subdi2", 0x807D},   {"vcpu_sbc_i", 0x8080},        {"vcpu_sbc", 0x8083},
    {"vcpu_sbcd", 0x8086},      {"vcpu_sftl", 0x8089},     {"vcpu_sftr", 0x808C},         {"vcpu_rotl", 0x808F},
    {"vcpu_rotr", 0x8092},      {"vcpu_cmpu_i", 0x8095},   {"vcpu_cmps_i", 0x8098},       {"vcpu_cmpu", 0x809B},
    {"vcpu_cmps", 0x809E},      {"vcpu_cmpud", 0x80A1},    {"vcpu_cmpsd", 0x80A4},        {"vcpu_and_i", 0x80A7},
    {"vcpu_and", 0x80AA},       {"vcpu_andd", 0x80AD},     {"vcpu_or_i", 0x80B0},         {"vcpu_or", 0x80B3},
    {"vcpu_ord", 0x80B6},       {"vcpu_xor_i", 0x80B9},    {"vcpu_xor", 0x80BC},          {"vcpu_xord", 0x80BF},
    {"vcpu_asr", 0x80C2},       {"vcpu_asrd", 0x80C5},     {"vcpu_addd8", 0x8187},        {"vcpu_addd_d", 0x818E},
    {"vcpu_inc_d", 0x81C7},     {"vcpu_dec_d", 0x81D9},    {"vcpu_testd", 0x81F1},        {"vcpu_set_flags_t1", 0x8207},
    {"vcpu_set_flags", 0x8209}, {"vcpu_set_flags_cz", 0x8212}, {"vcpu_set_zeroflag", 0x81BD}, {"vcpu_upd_fp0", 0x822E},
    {"vcpu_upd_fp1", 0x824A},   {"vcpu_upd_stackp", 0x8282},
};

// Expected call of a runtime routine: the text shows the address with the routine's name as a
// remark, the bytes hold the opcode and the same address. A name absent from kRoutines throws at
// once, so a misspelt routine is not mistaken for a wrong translation.
Gen jsr(const std::string& routine) {
    const unsigned a = kRoutines.at(routine);
    char text[64];
    std::snprintf(text, sizeof text, "JSR  $%04X   ;%s", a, routine.c_str());
    return gen(text, word(op::JSR, a));
}

// Lines that many rows share.
Gen zp(const std::string& text, int opcode, unsigned address) { return gen(text, hex({unsigned(opcode), address})); }
Gen one(const std::string& text, int opcode) { return gen(text, hex({unsigned(opcode)})); }
// The flags register is the high byte of r15, at 0x80 + 2*15 + 1 = 0x9F, with the carry in bit 7.
// Shifting it left moves the vcpu2 carry into the native carry and displaces the other bits by
// one; the ROR of kStoreCarry moves them back and puts the new carry on top. 0xC0 becomes 0x80
// and, with a new carry of 0, returns as 0x40. The two must therefore come in pairs.
const Gen kRemoveCarry = zp("SHL  $9F     ;remove carry from flags register", op::SHL_ZP, 0x9F);
const Gen kStoreCarry = zp("ROR  $9F     ;shift carry into flags register", op::ROR_ZP, 0x9F);
// Register r lies at 0x80 + 2r with its low byte first, so r3 is at 0x86 and its high byte at
// 0x87. The remark names the register without saying which byte is loaded; the address tells.
Gen loadA(unsigned r, bool high = false) {
    return zp("LDA  $" + hex({0x80 + 2 * r + high}) + "     ;load register r" + std::to_string(r), op::LDA_ZP,
              0x80 + 2 * r + high);
}
// Unlike the load, the remark names the byte here: the store of the high byte of r3 reads r3.h and
// goes to 0x87.
Gen storeResult(unsigned r, bool high) {
    return zp("STA  $" + hex({0x80 + 2 * r + high}) + "     ;store result in r" + std::to_string(r) + (high ? ".h" : ".l"),
              op::STA_ZP, 0x80 + 2 * r + high);
}
// LPT loads X with the low byte and Y with the high byte of a word. The operand is given as the
// text of an expression and its value separately, so a row states what the expression must come to
// and the two are checked against the assembler.
Gen lpt(const std::string& operand, const std::string& comment, unsigned value) {
    return gen("LPT  #" + operand + " ;" + comment, word(op::LPT_IMM, value));
}
// The name by which the runtime knows a register is twice its number, 6 for r3. The name of r0 is
// 0, which a one-byte CLA loads where LDA takes two bytes.
Gen loadName(unsigned r) {
    if (r == 0) return one("CLA          ;load register name", op::CLA);
    return gen("LDA  #0x" + hex({2 * r}) + "   ;load register name", hex({op::LDA_IMM, 2 * r}));
}

// The code starts at 0x724, right behind the runtime library block of page 0.
constexpr unsigned kCode = 0x724;

struct Row {
    const char* what;
    std::string body;  // vcpu2 statements, one per line
    std::vector<Gen> lines;  // generated for all of them, in order
    // Options for the assembler. A row without them is translated at the default level, which the
    // rows below treat as -O2.
    std::vector<std::string> args = {};
};

// The lines of a body as source lines: indented, except those marked with a
// leading '@' (labels and symbols), which start in the first column.
std::string statements(const std::string& body) {
    std::string out;
    std::size_t at = 0;
    // The end of the text closes the last line too, so a body may end with or without a newline.
    while (at < body.size()) {
        std::size_t end = body.find('\n', at);
        if (end == std::string::npos) end = body.size();
        const std::string line = body.substr(at, end - at);
        out += line[0] == '@' ? line.substr(1) + "\n" : "        " + line + "\n";
        at = end + 1;
    }
    return out;
}

// The lines generated for the statements, and the image holding exactly
// their bytes from the start of the code on.
void expectLines(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + "\n" + r.body);
        zt::Assembled a = v2::assembleListed(v2::program(statements(r.body)), r.args);
        std::vector<Gen> lines;
        // The listing groups generated lines by statement. They are joined here, so a row with
        // several statements gives one sequence, and a statement that generates nothing adds
        // nothing to it.
        for (const v2::Listed& l : v2::listed(a.lst)) lines.insert(lines.end(), l.lines.begin(), l.lines.end());
        EXPECT_EQ(lines, r.lines) << a.lst.substr(a.lst.find(";vCPU2:"));
        std::string bytes;
        for (const Gen& g : r.lines) bytes += g.bytes;
        std::string image;
        // The image is turned into hex from the start of the code to its very end, so bytes after
        // the last expected line fail as well. The cast keeps byte values from 0x80 up from being
        // sign-extended into large numbers.
        for (std::size_t i = kCode; i < a.bin.size(); ++i) image += hex({static_cast<unsigned char>(a.bin[i])});
        EXPECT_EQ(image, bytes);
    }
}

// ---------------------------------------------------------------- the lines

TEST(Vcpu2Arith, ImmediateArithmeticAndCompares) {
    // After kRemoveCarry the native carry holds the old vcpu2 carry, which add must not count,
    // hence the CLC. The loads and stores between the two ADC lines leave the native carry alone,
    // so the carry out of the low byte reaches the high byte, and kStoreCarry then puts the final
    // one into the flags register.
    const std::vector<Gen> addFast = {
        kRemoveCarry,
        one("CLC", op::CLC),
        loadA(3),
        gen("ADC  #(0x1234)&0xFF", hex({op::ADC_IMM, 0x34})),
        storeResult(3, false),
        loadA(3, true),
        gen("ADC  #((0x1234)>>8)&0xFF", hex({op::ADC_IMM, 0x12})),
        storeResult(3, true),
        kStoreCarry,
    };
    // adc differs from add by the CLC alone: without it the carry taken from the flags register
    // enters the low byte.
    std::vector<Gen> adcFast = addFast;
    adcFast.erase(adcFast.begin() + 1);
    // A signed compare becomes an unsigned one by flipping bit 15 on both sides: -1 turns into
    // 0x7FFF and 0 into 0x8000, so their order holds. Inline this is EOR #$80 on the high byte of
    // r3 against 0xFF ^ 0x80 = 0x7F; the runtime form passes the flipped value whole, 0x1234 as
    // 0x9234. The last rows depend on known register contents: after LPT #0x1234, Y holds 0x12, so
    // the value 0x1200 needs just CLX, and after LPT #6, X holds 6, the name of r3.
    expectLines({
        {"add at -O2: the routine, the value first, then the name",
         "add r3,#0x1234",
         {lpt("(0x1234)&0xFFFF", "load value to add", 0x1234), loadName(3), jsr("vcpu_add_i")}},
        {"add at -Ofast: inline with the carry through the flags register", "add r3,#0x1234", addFast, {"-Ofast"}},
        {"adc at -Ofast: the vcpu2 carry stays in", "adc r3,#0x1234", adcFast, {"-Ofast"}},
        {"a value known only in pass 2: the inline lines carry the symbol", "add r3,#later\n@later equ 0x1234",
         [&] {
             // Indices 3 and 6 are the two ADC lines of addFast. Their text changes but not their
             // bytes, since later comes to 0x1234 as well. A line inserted into addFast before
             // them would shift both indices.
             std::vector<Gen> v = addFast;
             v[3] = gen("ADC  #(later)&0xFF", hex({op::ADC_IMM, 0x34}));
             v[6] = gen("ADC  #((later)>>8)&0xFF", hex({op::ADC_IMM, 0x12}));
             return v;
         }(),
         {"-Ofast"}},
        {"adc at -O1", "adc r3,#0x1234", {lpt("(0x1234)&0xFFFF", "load value to add", 0x1234), loadName(3), jsr("vcpu_adc_i")},
         {"-O1"}},
        {"sub at -Ofast",
         "sub r3,#0x1234",
         {one("SEC", op::SEC), loadA(3), gen("SBC  #(0x1234)&0xFF", hex({op::SBC_IMM, 0x34})), storeResult(3, false),
          loadA(3, true), gen("SBC  #((0x1234)>>8)&0xFF", hex({op::SBC_IMM, 0x12})), storeResult(3, true),
          zp("ORA  $86     ;get correct Z-flag", op::ORA_ZP, 0x86), jsr("vcpu_set_flags")},
         {"-Ofast"}},
        {"sub at -Os", "sub r3,#0x1234",
         {lpt("(0x1234)&0xFFFF", "load value to subtract", 0x1234), loadName(3), jsr("vcpu_sub_i")}, {"-Os"}},
        {"sbc has no inline form", "sbc r3,#5",
         {lpt("(5)&0xFFFF", "load value to subtract", 5), loadName(3), jsr("vcpu_sbc_i")}, {"-Ofast"}},
        {"cmpu at -Ofast",
         "cmpu r3,#7",
         {loadA(3), one("SEC", op::SEC), gen("SBC  #(7)&0xFF", hex({op::SBC_IMM, 7})),
          zp("STA  $C0     ;store temporary result", op::STA_ZP, 0xC0), loadA(3, true),
          gen("SBC  #((7)>>8)&0xFF", hex({op::SBC_IMM, 0})), jsr("vcpu_set_flags_t1")},
         {"-Ofast"}},
        {"cmpu at -O0", "cmpu r3,#7",
         {lpt("(7)&0xFFFF", "load value to compare with", 7), loadName(3), jsr("vcpu_cmpu_i")}, {"-O0"}},
        {"cmps at -Ofast: both sides offset by 0x8000",
         "cmps r3,#-1",
         {one("SEC", op::SEC), loadA(3), gen("SBC  #(-1)&0xFF", hex({op::SBC_IMM, 0xFF})),
          zp("STA  $C0     ;store temporary result", op::STA_ZP, 0xC0), loadA(3, true),
          gen("EOR  #$80    ;add an offset of 0x8000", hex({op::EOR_IMM, 0x80})),
          gen("SBC  #(((-1)>>8)&0xFF)^0x80", hex({op::SBC_IMM, 0x7F})), jsr("vcpu_set_flags_t1")},
         {"-Ofast"}},
        {"cmps r0,#-1 in the runtime form: the value xor 0x8000, kept to 16 bits",
         "cmps r0,#-1",
         {loadName(0), lpt("((-1)^0x8000)&0xFFFF ", "load value to compare with", 0x7FFF), jsr("vcpu_cmps_i")}},
        {"cmps with a positive value", "cmps r3,#0x1234",
         {loadName(3), lpt("((0x1234)^0x8000)&0xFFFF ", "load value to compare with", 0x9234), jsr("vcpu_cmps_i")}},
        {"sext: the mask", "sext r2,#0x00FF",
         {lpt("(0x00FF)&0xFFFF", "bitmask", 0xFF), loadName(2), jsr("vcpu_sext")}, {"-Ofast"}},
        {"A already holds the name: it is loaded first (here: not at all)",
         "and r2,#0\nadd r0,#0x1234",
         {one("CLA", op::CLA), zp("STA  $84     ;store result in r2.l", op::STA_ZP, 0x84),
          zp("STA  $85     ;store result in r2.h", op::STA_ZP, 0x85),
          lpt("(0x1234)&0xFFFF", "load value to add", 0x1234), jsr("vcpu_add_i")}},
        {"without the tracker's carry-over A is loaded again",
         "and r2,#0\nadd r0,#0x1234",
         {one("CLA", op::CLA), zp("STA  $84     ;store result in r2.l", op::STA_ZP, 0x84),
          zp("STA  $85     ;store result in r2.h", op::STA_ZP, 0x85),
          lpt("(0x1234)&0xFFFF", "load value to add", 0x1234), loadName(0), jsr("vcpu_add_i")},
         {"--no-opt-code"}},
        {"the routine keeps the value's high byte in Y for the next load", "add r3,#0x1234\nsub r3,#0x1200",
         {lpt("(0x1234)&0xFFFF", "load value to add", 0x1234), loadName(3), jsr("vcpu_add_i"),
          one("CLX          ;load value to subtract", op::CLX), loadName(3), jsr("vcpu_sub_i")}},
        {"the name comes from X when X holds it", "add r3,#6",
         {lpt("(6)&0xFFFF", "load value to add", 6), one("TXA          ;load register name", op::TXA), jsr("vcpu_add_i")}},
    });
}

// With a chain of additions at -Ofast the carry travels in the native
// carry: one statement's store and the next one's removal are dropped.
TEST(Vcpu2Arith, CarryChainAtOfast) {
    // The first addition without its final store: the carry out of the high byte of r0 is left in
    // the native carry.
    const std::vector<Gen> first = {
        kRemoveCarry,
        one("CLC", op::CLC),
        loadA(0),
        gen("ADC  #(1)&0xFF", hex({op::ADC_IMM, 1})),
        storeResult(0, false),
        loadA(0, true),
        gen("ADC  #((1)>>8)&0xFF", hex({op::ADC_IMM, 0})),
        storeResult(0, true),
    };
    // The second addition without its opening removal. Its first ADC #0 has nothing to add but the
    // carry that the first list left, which the STA and LDA in between do not disturb.
    const std::vector<Gen> second = {
        loadA(1),
        gen("ADC  #(0)&0xFF", hex({op::ADC_IMM, 0})),
        storeResult(1, false),
        loadA(1, true),
        gen("ADC  #((0)>>8)&0xFF", hex({op::ADC_IMM, 0})),
        storeResult(1, true),
        kStoreCarry,
    };
    // Takes the first list by value, so the original stays whole for the next row.
    auto join = [](std::vector<Gen> a, const std::vector<Gen>& middle, const std::vector<Gen>& b) {
        a.insert(a.end(), middle.begin(), middle.end());
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // With the two middle lines present the carry makes a round trip through 0x9F and arrives
    // unchanged. In front of a label they have to be there, because the second statement can then
    // be reached from elsewhere, where the native carry holds something unrelated.
    expectLines({
        {"add then adc", "add r0,#1\nadc r1,#0", join(first, {}, second), {"-Ofast"}},
        {"without the peephole both stay", "add r0,#1\nadc r1,#0", join(first, {kStoreCarry, kRemoveCarry}, second),
         {"-Ofast", "--no-opt-code"}},
        {"a labelled statement starts afresh", "add r0,#1\n@next adc r1,#0",
         join(first, {kStoreCarry, kRemoveCarry}, second), {"-Ofast"}},
    });
}

TEST(Vcpu2Arith, LogicWithAnImmediate) {
    const Gen storeLow = zp("STA  $84     ;store result in r2.l", op::STA_ZP, 0x84);
    const Gen storeHigh = zp("STA  $85     ;store result in r2.h", op::STA_ZP, 0x85);
    const Gen loadLow = zp("LDA  $84     ;load r2.l", op::LDA_ZP, 0x84);
    const Gen loadHigh = zp("LDA  $85     ;load r2.h", op::LDA_ZP, 0x85);
    const Gen cla = one("CLA", op::CLA);
    // The call as it looks for r2, whatever the operation: the value in X and Y, the name 4 in A.
    // It takes 3 + 2 + 3 = 8 bytes, against which the -Os rows can be held: inline code of 12 or 9
    // bytes gives way to the routine, 6 bytes stay inline.
    auto routine = [](const std::string& value, unsigned v, const std::string& what, const std::string& name) {
        return std::vector<Gen>{lpt("(" + value + ")&0xFFFF", "load value for " + what, v), loadName(2), jsr(name)};
    };
    // Inline code treats each byte of the value alone. For and, 0xFF leaves the byte out, 0x00
    // becomes a clear, and another value becomes load, AND and store, six bytes. So 0x1200 costs 3
    // + 6 = 9 bytes and 0x12FF costs 6. For or and xor it is the zero byte that is left out. A
    // value not yet known in pass 1 offers no such choice, and staying with the routine keeps the
    // length the same in the later passes.
    expectLines({
        {"and r2,#0xFF00: only the low byte is cleared", "and r2,#0xFF00", {cla, storeLow}},
        {"and r2,#0x00FF: only the high byte", "and r2,#0x00FF", {cla, storeHigh}},
        {"and r2,#0: one CLA for both bytes", "and r2,#0", {cla, storeLow, storeHigh}},
        {"and r2,#0xFFFF: nothing", "and r2,#0xFFFF", {}},
        {"and with both bytes",
         "and r2,#0x1234",
         {loadLow, gen("AND  #(0x1234)&0xFF", hex({op::AND_IMM, 0x34})), storeLow, loadHigh,
          gen("AND  #((0x1234)>>8)&0xFF", hex({op::AND_IMM, 0x12})), storeHigh}},
        {"and at -O0: the routine", "and r2,#0xFF00", routine("0xFF00", 0xFF00, "AND", "vcpu_and_i"), {"-O0"}},
        {"and at -Os, 12 bytes inline: the routine", "and r2,#0x1234", routine("0x1234", 0x1234, "AND", "vcpu_and_i"),
         {"-Os"}},
        {"and at -Os, 9 bytes inline: the routine", "and r2,#0x1200", routine("0x1200", 0x1200, "AND", "vcpu_and_i"),
         {"-Os"}},
        {"and at -Os, 6 bytes inline: inline", "and r2,#0x12FF",
         {loadHigh, gen("AND  #((0x12FF)>>8)&0xFF", hex({op::AND_IMM, 0x12})), storeHigh}, {"-Os"}},
        {"or r2,#0 at -O1: nothing", "or r2,#0", {}, {"-O1"}},
        {"or r2,#0 at -O2: nothing", "or r2,#0", {}},
        {"or r2,#0 at -Os: nothing", "or r2,#0", {}, {"-Os"}},
        {"or r2,#0 at -Ofast: nothing", "or r2,#0", {}, {"-Ofast"}},
        {"or r2,#0 at -O0: the routine", "or r2,#0", routine("0", 0, "OR", "vcpu_or_i"), {"-O0"}},
        {"or with the high byte only", "or r2,#0x1200",
         {loadHigh, gen("ORA  #((0x1200)>>8)&0xFF", hex({op::ORA_IMM, 0x12})), storeHigh}},
        {"or at -Os with both bytes: the routine", "or r2,#0x1234", routine("0x1234", 0x1234, "OR", "vcpu_or_i"),
         {"-Os"}},
        {"xor at -Os with one byte", "xor r2,#0x0034",
         {loadLow, gen("EOR  #(0x0034)&0xFF", hex({op::EOR_IMM, 0x34})), storeLow}, {"-Os"}},
        {"xor with both bytes",
         "xor r2,#0x1234",
         {loadLow, gen("EOR  #(0x1234)&0xFF", hex({op::EOR_IMM, 0x34})), storeLow, loadHigh,
          gen("EOR  #((0x1234)>>8)&0xFF", hex({op::EOR_IMM, 0x12})), storeHigh}},
        {"a value unknown in pass 1: the routine in every pass", "xor r2,#mask\n@mask equ 0x1234",
         routine("mask", 0x1234, "XOR", "vcpu_xor_i")},
        {"a prefix is written out inside the byte expressions", "or r2,#>0x12340000",
         {loadLow, gen("ORA  #((((0x12340000)>>16)&0xFFFF))&0xFF", hex({op::ORA_IMM, 0x34})), storeLow, loadHigh,
          gen("ORA  #(((((0x12340000)>>16)&0xFFFF))>>8)&0xFF", hex({op::ORA_IMM, 0x12})), storeHigh}},
    });
}

// Both inline additions touch the high word just when a carry is left: JNC skips the call, whose
// routine gets the register name in X. For a word, the code up to JNC is 1 + 6 + 6 = 13 bytes, and
// JNC, LDX and JSR add 3 + 2 + 3, which puts the label at 0x724 + 21. The inline subd has no such
// branch: it calls vcpu_subdi2 whether or not there is a borrow, and leaves that borrow in the
// native carry.
TEST(Vcpu2Arith, AdddAndSubdWithAnImmediate) {
    // addd r0,#5: CLC at 0x724, the JNC at 0x72B, the label behind the JSR at 0x732.
    expectLines({
        {"addd of a byte: the low byte inline, the carry through vcpu_addd8",
         "addd r0,#5",
         {one("CLC", op::CLC), loadA(0), gen("ADC  #5", hex({op::ADC_IMM, 5})), storeResult(0, false),
          gen("JNC  _N@0001", word(op::JNC, v2::cpu(kCode + 14))), one("CLX          ;load register name", op::CLX),
          jsr("vcpu_addd8"), gen("_N@0001")}},
        {"addd of a word below -Ofast: the routine", "addd r1,#0x1234",
         {lpt("(0x1234)&0xFFFF", "load value to add", 0x1234), loadName(1), jsr("vcpu_addd_i")}},
        {"addd of a byte at -Os: the routine", "addd r1,#5",
         {lpt("(5)&0xFFFF", "load value to add", 5), loadName(1), jsr("vcpu_addd_i")}, {"-Os"}},
        {"addd of a word at -Ofast: the low word inline, the carry through vcpu_addd_d",
         "addd r1,#0x1234",
         {one("CLC", op::CLC), loadA(1), gen("ADC  #(0x1234)&0xFF", hex({op::ADC_IMM, 0x34})), storeResult(1, false),
          loadA(1, true), gen("ADC  #((0x1234)>>8)&0xFF", hex({op::ADC_IMM, 0x12})), storeResult(1, true),
          gen("JNC  _N@0001", word(op::JNC, v2::cpu(kCode + 21))),
          gen("LDX  #0x02   ;load register name", hex({op::LDX_IMM, 2})), jsr("vcpu_addd_d"), gen("_N@0001")},
         {"-Ofast"}},
        {"addd of a value unknown in pass 1: the routine", "addd r1,#step\n@step equ 3",
         {lpt("(step)&0xFFFF", "load value to add", 3), loadName(1), jsr("vcpu_addd_i")}},
        {"subd: the low word inline, the borrow through vcpu_subdi2",
         "subd r1,#0x1234",
         {loadA(1), gen("LDX  #0x02   ;load register name", hex({op::LDX_IMM, 2})), one("SEC", op::SEC),
          gen("SBC  #(0x1234)&0xFF", hex({op::SBC_IMM, 0x34})), storeResult(1, false), loadA(1, true),
          gen("SBC  #((0x1234)>>8)&0xFF", hex({op::SBC_IMM, 0x12})), storeResult(1, true), jsr("vcpu_subdi2")}},
        {"subd at -Os: the routine", "subd r1,#0x1234",
         {lpt("(0x1234)&0xFFFF", "load value to subtract", 0x1234), loadName(1), jsr("vcpu_subd_i")}, {"-Os"}},
    });
}

TEST(Vcpu2Arith, TwoRegisters) {
    // The low byte is the name of r1, 2, and goes to X; the high byte is the name of r2, 4, and
    // goes to Y. names02 does the same for r0 and r2, the pairs of the 32-bit statements.
    const Gen names12 = lpt("0x0402", "load register names", 0x0402);
    const Gen names02 = lpt("0x0400", "load register names", 0x0400);
    const Gen sec = one("SEC", op::SEC);
    const Gen compareLow = zp("SBC  $84     ;compare with r2.l", op::SBC_ZP, 0x84);
    const Gen temp = zp("STA  $C0     ;store temporary result", op::STA_ZP, 0xC0);
    // EOR leaves the native carry as it is, so the borrow of the low-byte SBC survives both
    // offsets and still reaches the high-byte SBC.
    const Gen offset = gen("EOR  #$80    ;add an offset of 0x80", hex({op::EOR_IMM, 0x80}));
    // sbc can hand the vcpu2 carry to SBC directly, because both mean no borrow when set. Its
    // flags go through vcpu_set_flags_cz and not vcpu_set_flags, as its zero flag also depends on
    // the former one. Clearing r3 takes 1 + 2 + 2 = 5 bytes through A and 1 + 1 + 2 = 4 bytes
    // through X and Y, the form expected at -Os. After vcpu_and the names are still in X and Y, so
    // vcpu_or needs no second LPT.
    std::vector<Row> rows = {
        {"adc at -Ofast",
         "adc r1,r2",
         {kRemoveCarry, loadA(1), zp("ADC  $84     ;add r2.l", op::ADC_ZP, 0x84), storeResult(1, false), loadA(1, true),
          zp("ADC  $85     ;add r2.h", op::ADC_ZP, 0x85), storeResult(1, true), kStoreCarry},
         {"-Ofast"}},
        {"sbc at -Ofast",
         "sbc r1,r2",
         {zp("SHL  $9F     ;get carry from flags register", op::SHL_ZP, 0x9F), loadA(1),
          zp("SBC  $84     ;subtract r2.l", op::SBC_ZP, 0x84), storeResult(1, false), loadA(1, true),
          zp("SBC  $85     ;subtract r2.h", op::SBC_ZP, 0x85), storeResult(1, true),
          zp("ORA  $82     ;get correct Z-flag", op::ORA_ZP, 0x82), jsr("vcpu_set_flags_cz")},
         {"-Ofast"}},
        {"cmpu at -Ofast",
         "cmpu r1,r2",
         {sec, loadA(1), compareLow, temp, loadA(1, true), zp("SBC  $85     ;compare with r2.h", op::SBC_ZP, 0x85),
          jsr("vcpu_set_flags_t1")},
         {"-Ofast"}},
        {"cmps at -Ofast: both high bytes offset by 0x80",
         "cmps r1,r2",
         {sec, loadA(1), compareLow, temp, zp("LDA  $85     ;load register r2.h", op::LDA_ZP, 0x85), offset,
          zp("STA  $C1     ;store temporary for compare", op::STA_ZP, 0xC1), loadA(1, true), offset,
          zp("SBC  $C1     ;compare with r2.h", op::SBC_ZP, 0xC1), jsr("vcpu_set_flags_t1")},
         {"-Ofast"}},
        {"xor r3,r3 clears r3 without a call",
         "xor r3,r3",
         {one("CLA", op::CLA), zp("STA  $86", op::STA_ZP, 0x86), zp("STA  $87", op::STA_ZP, 0x87)}},
        {"xor r3,r3 at -Os",
         "xor r3,r3",
         {one("CLX", op::CLX), one("CLY", op::CLY), zp("SPT  $86     ;load register r3 with 0x0000", op::SPT_ZP, 0x86)},
         {"-Os"}},
        {"xord r2,r2 clears both words",
         "xord r2,r2",
         {one("CLX", op::CLX), one("CLY", op::CLY), zp("SPT  $84     ;store in register r2", op::SPT_ZP, 0x84),
          zp("SPT  $86     ;store in register r3", op::SPT_ZP, 0x86)}},
        {"the names stay in X and Y for the next call", "and r1,r2\nor r1,r2",
         {names12, jsr("vcpu_and"), jsr("vcpu_or")}},
    };
    // The routine at every level, except for the four inline at -Ofast.
    struct Call {
        const char* statement;
        const char* routine;
        // Picks the line that loads the names: names02 for statements on register pairs, names12
        // for those on single registers.
        bool wide;
        // True where -Ofast has inline code. The loop then skips that level, since a row written
        // out above covers it.
        bool inlineFast;
    };
    const Call calls[] = {
        {"adc r1,r2", "vcpu_adc", false, true},      {"sbc r1,r2", "vcpu_sbc", false, true},
        {"cmpu r1,r2", "vcpu_cmpu", false, true},    {"cmps r1,r2", "vcpu_cmps", false, true},
        {"and r1,r2", "vcpu_and", false, false},     {"or r1,r2", "vcpu_or", false, false},
        {"xor r1,r2", "vcpu_xor", false, false},     {"addd r0,r2", "vcpu_addd", true, false},
        {"adcd r0,r2", "vcpu_adcd", true, false},    {"sbcd r0,r2", "vcpu_sbcd", true, false},
        {"andd r0,r2", "vcpu_andd", true, false},    {"ord r0,r2", "vcpu_ord", true, false},
        {"xord r0,r2", "vcpu_xord", true, false},    {"cmpud r0,r2", "vcpu_cmpud", true, false},
        {"cmpsd r0,r2", "vcpu_cmpsd", true, false},
    };
    // Fifteen statements at four levels, less the four inline cases, give 56 rows. They join the
    // rows above and go through the same expectLines call.
    for (const Call& c : calls)
        for (const char* level : {"-O0", "-O2", "-Os", "-Ofast"})
            if (!c.inlineFast || std::string(level) != "-Ofast")
                rows.push_back({c.statement, c.statement, {c.wide ? names02 : names12, jsr(c.routine)}, {level}});
    expectLines(rows);
}

TEST(Vcpu2Arith, Tests) {
    const Gen setZero = jsr("vcpu_set_zeroflag");
    // ORing the four bytes together in A gives zero just when the whole pair is zero. The native
    // zero flag left by the last ORA is what vcpu_set_zeroflag carries over into the flags
    // register, so no instruction that changes it may come between the two.
    const std::vector<Gen> tstd = {loadA(2), zp("ORA  $85     ;OR with register r2.h", op::ORA_ZP, 0x85),
                                   zp("ORA  $86     ;OR with register r3.l", op::ORA_ZP, 0x86),
                                   zp("ORA  $87     ;OR with register r3.h, sets Z-flag", op::ORA_ZP, 0x87), setZero};
    // The mask 0x8000 has a zero low byte, yet both halves are generated. The low result waits in
    // $C0 until the high one can be ORed with it, so the last ORA speaks for all 16 bits.
    const std::vector<Gen> tstImm = {loadA(1),
                                     gen("AND  #(0x8000)&0xFF ;AND lower bits", hex({op::AND_IMM, 0})),
                                     zp("STA  $C0     ;store in temp1", op::STA_ZP, 0xC0),
                                     loadA(1, true),
                                     gen("AND  #((0x8000)>>8)&0xFF ;AND upper bits", hex({op::AND_IMM, 0x80})),
                                     zp("ORA  $C0     ;OR with temp1, sets Z-flag", op::ORA_ZP, 0xC0)};
    std::vector<Gen> tstImmO2 = tstImm;
    tstImmO2.push_back(setZero);
    // At -Ofast the zero flag is set inline; tst r1,#v takes 12 bytes from
    // 0x724, so the branch labels sit at 0x73A and 0x740.
    std::vector<Gen> tstImmFast = tstImm;
    // JNZ, LDA, ORA and JMP take 3 + 2 + 2 + 3 = 10 bytes after the first 12, so _N@0001 is at
    // 0x724 + 22 = 0x73A. The next LDA and AND take four more, so _N@0002 is at 0x724 + 26 =
    // 0x73E. 0x40 is the zero bit and 0xBF its complement, so both paths keep the other flags and
    // meet at the one STA.
    for (const Gen& g : std::vector<Gen>{
             gen("JNZ  _N@0001 ;jump if Z-flag is not set", word(op::JNZ, v2::cpu(kCode + 22))),
             zp("LDA  $9F     ;load flags register", op::LDA_ZP, 0x9F),
             gen("ORA  #$40    ;set zero-flag", hex({op::ORA_IMM, 0x40})),
             gen("JMP  _N@0002", word(op::JMP, v2::cpu(kCode + 26))),
             zp("_N@0001 LDA  $9F     ;load flags register", op::LDA_ZP, 0x9F),
             gen("AND  #$BF    ;clear zero-flag", hex({op::AND_IMM, 0xBF})),
             zp("_N@0002 STA  $9F     ;save flags register", op::STA_ZP, 0x9F),
         })
        tstImmFast.push_back(g);
    // A repeated test is dropped while the flags still describe the same pair. vcpu_inc_d leaves
    // the zero flag for its pair too, which is why tstd after incd generates nothing. The count
    // rows load the name into X and the count into Y, so 0x0F04 means r2 and 15. A decd by 0 keeps
    // its call even at -Ofast, since the zero flag has to be set although the value does not
    // change.
    expectLines({
        {"tst r,#v", "tst r1,#0x8000", tstImmO2},
        {"tst r,#v at -Ofast", "tst r1,#0x8000", tstImmFast, {"-Ofast"}},
        {"tstd", "tstd r2", tstd},
        {"tstd at -Os: the routine", "tstd r2",
         {gen("LDX  #0x04   ;load register name", hex({op::LDX_IMM, 4})), jsr("vcpu_testd")}, {"-Os"}},
        {"a second tstd of the same register: nothing", "tstd r2\ntstd r2", tstd},
        {"tstd of another register tests again", "tstd r2\ntstd r0",
         [&] {
             // The second test starts from a fresh LDA, because the flags speak of r2 and r3 and
             // not of r0 and r1.
             std::vector<Gen> v = tstd;
             for (const Gen& g : std::vector<Gen>{loadA(0), zp("ORA  $81     ;OR with register r0.h", op::ORA_ZP, 0x81),
                                                  zp("ORA  $82     ;OR with register r1.l", op::ORA_ZP, 0x82),
                                                  zp("ORA  $83     ;OR with register r1.h, sets Z-flag", op::ORA_ZP, 0x83),
                                                  setZero})
                 v.push_back(g);
             return v;
         }()},
        {"tstd after incd of the register: nothing", "incd r2,1\ntstd r2",
         {lpt("0x0104", "load register name and count", 0x0104), jsr("vcpu_inc_d")}},
        {"tstd without the tracker's carry-over", "tstd r2\ntstd r2",
         [&] {
             // With the carry-over off, the second test repeats the first line for line.
             std::vector<Gen> v = tstd;
             v.insert(v.end(), tstd.begin(), tstd.end());
             return v;
         }(),
         {"--no-opt-code"}},
        {"incd with #", "incd r2,#3", {lpt("0x0304", "load register name and count", 0x0304), jsr("vcpu_inc_d")}},
        {"decd", "decd r2,15", {lpt("0x0F04", "load register name and count", 0x0F04), jsr("vcpu_dec_d")}},
        {"decd by 0 still calls", "decd r2,0", {lpt("0x0004", "load register name and count", 0x0004), jsr("vcpu_dec_d")},
         {"-Ofast"}},
    });
}

// Inline, a shift by one is four instructions of two bytes; the call is LPT and JSR, 3 + 3 = 6
// bytes, which is expected at -Os. The word for the call has the name in its low and the count in
// its high byte, so 0x0302 is r1 by 3. In the -Ofast loop DYJP must not disturb the native carry,
// which passes from one round to the next. In the last row X = 2 is both the name of r1 and the
// count wanted, hence TXY.
TEST(Vcpu2Arith, ShiftsAndRotates) {
    // A left shift starts at the low byte, so that its top bit passes through the native carry
    // into the high byte; sftr starts at the high byte for the same reason. kRemoveCarry is needed
    // even though sftl ignores the old carry, because the ROR at the end would otherwise push the
    // flags one place down.
    const std::vector<Gen> once = {kRemoveCarry, zp("SHL  $82     ;shift r1.l", op::SHL_ZP, 0x82),
                                   zp("ROL  $83     ;shift r1.h", op::ROL_ZP, 0x83), kStoreCarry};
    // rotl r1,3 at -Ofast: the loop starts behind the SHL and the LDY, at 0x728.
    expectLines({
        {"by 0: nothing", "sftl r1,0", {}},
        {"sftl by 1", "sftl r1,1", once},
        {"sftl by 1 at -Os: the routine", "sftl r1,1",
         {lpt("0x0102", "load register name and shift count", 0x0102), jsr("vcpu_sftl")}, {"-Os"}},
        {"sftr by 3: the routine", "sftr r1,3",
         {lpt("0x0302", "load register name and shift count", 0x0302), jsr("vcpu_sftr")}},
        {"a count of -1 is all ones of the count, 15", "sftr r1,-1",
         {lpt("0x0F02", "load register name and shift count", 0x0F02), jsr("vcpu_sftr")}},
        {"sftr by 1",
         "sftr r1,1",
         {kRemoveCarry, zp("SHR  $83     ;shift r1.h", op::SHR_ZP, 0x83),
          zp("ROR  $82     ;shift r1.l", op::ROR_ZP, 0x82), kStoreCarry}},
        {"rotl by 1",
         "rotl r1,1",
         {kRemoveCarry, zp("ROL  $82     ;rotate r1.l", op::ROL_ZP, 0x82),
          zp("ROL  $83     ;rotate r1.h", op::ROL_ZP, 0x83), kStoreCarry}},
        {"rotr by 15: the routine", "rotr r1,15",
         {lpt("0x0F02", "load register name and rotate count", 0x0F02), jsr("vcpu_rotr")}, {"-O1"}},
        {"rotl by 3 at -Ofast: a loop counted in Y",
         "rotl r1,3",
         {kRemoveCarry, gen("LDY  #0x03   ;load rotate-count", hex({op::LDY_IMM, 3})),
          zp("_N@0001 ROL  $82     ;rotate r1.l", op::ROL_ZP, 0x82), zp("ROL  $83     ;rotate r1.h", op::ROL_ZP, 0x83),
          gen("DYJP (_N@0001&0x7FFF)|0x8000", word(op::DYJP, v2::cpu(kCode + 4))), kStoreCarry},
         {"-Ofast"}},
        {"a 32-bit shift: the carry goes from one statement to the next in the native carry",
         "sftl r2,1\nrotl r3,1",
         {kRemoveCarry, zp("SHL  $84     ;shift r2.l", op::SHL_ZP, 0x84), zp("ROL  $85     ;shift r2.h", op::ROL_ZP, 0x85),
          zp("ROL  $86     ;rotate r3.l", op::ROL_ZP, 0x86), zp("ROL  $87     ;rotate r3.h", op::ROL_ZP, 0x87),
          kStoreCarry}},
        {"the routine leaves X = 2r: the next count comes from it",
         "sftl r1,2\nrotl r1,2",
         {lpt("0x0202", "load register name and shift count", 0x0202), jsr("vcpu_sftl"),
          one("TXY          ;load register name and rotate count", op::TXY), jsr("vcpu_rotl")}},
    });
}

TEST(Vcpu2Arith, OneRegisterOperations) {
    // r4 lies at 0x88 and 0x89. not and neg store their results with the same two lines, low byte
    // first.
    const Gen save8 = zp("STA  $88     ;save register", op::STA_ZP, 0x88);
    const Gen save9 = zp("STA  $89     ;save register", op::STA_ZP, 0x89);
    const Gen invert = gen("EOR  #$FF    ;invert", hex({op::EOR_IMM, 0xFF}));
    // neg computes 0 - r4 byte by byte. The second CLA must leave the native carry alone, as it
    // still holds the borrow of the low byte: for 0x0001 the low byte becomes 0xFF with a borrow,
    // and the high byte 0 - 0 - 1 = 0xFF. In the last row A still holds the high byte that not has
    // stored, so the test needs no load and begins with the low byte.
    expectLines({
        {"not", "not r4", {loadA(4), invert, save8, loadA(4, true), invert, save9}},
        {"neg",
         "neg r4",
         {one("CLA", op::CLA), one("SEC", op::SEC), zp("SBC  $88     ;load and negate register r4.l", op::SBC_ZP, 0x88),
          save8, one("CLA", op::CLA), zp("SBC  $89     ;load and negate register r4.l", op::SBC_ZP, 0x89), save9}},
        {"asr", "asr r2", {gen("LDX  #0x04   ;load register name", hex({op::LDX_IMM, 4})), jsr("vcpu_asr")}},
        {"asrd", "asrd r2", {gen("LDX  #0x04   ;load register name", hex({op::LDX_IMM, 4})), jsr("vcpu_asrd")}},
        {"asr of r0", "asr r0", {one("CLX          ;load register name", op::CLX), jsr("vcpu_asr")}},
        {"not then tst: A holds r.h, the test starts with it",
         "not r4\ntst r4",
         {loadA(4), invert, save8, loadA(4, true), invert, save9,
          zp("ORA  $88     ;OR with r4.l", op::ORA_ZP, 0x88), jsr("vcpu_set_zeroflag")}},
    });
}

TEST(Vcpu2Arith, RegisterMoves) {
    // ldp splits its value into a low word and a high part of four bits: 0x54321 gives 0x4321 for
    // r2 and 5 for r3. For 0x10023 the low word leaves Y = 0, which the high part 1 can use, so
    // LDX alone follows. MOV names its target first, so $83,$84 sets r1.h from r2.l. movd r3,r2
    // writes r3 and r4; copying the low word first would overwrite r3 before it is read as the
    // source's high word.
    expectLines({
        {"ldp of 20 bits",
         "ldp r2,#0x12345",
         {lpt("(0x12345)&0xFFFF", "load absolute value, low", 0x2345),
          zp("SPT  $84     ;store in register r2", op::SPT_ZP, 0x84), lpt("0x0001", "load absolute value, high", 1),
          zp("SPT  $86     ;store in register r3", op::SPT_ZP, 0x86)}},
        {"ldp: the high part from the low part's Y",
         "ldp r2,#0x10023",
         {lpt("(0x10023)&0xFFFF", "load absolute value, low", 0x0023),
          zp("SPT  $84     ;store in register r2", op::SPT_ZP, 0x84),
          gen("LDX  #(0x0001)&0xFF  ;load absolute value, high", hex({op::LDX_IMM, 1})),
          zp("SPT  $86     ;store in register r3", op::SPT_ZP, 0x86)}},
        {"ldp of 0 at -O1",
         "ldp r2,#0",
         {lpt("(0)&0xFFFF", "load absolute value, low", 0), zp("SPT  $84     ;store in register r2", op::SPT_ZP, 0x84),
          zp("SPT  $86     ;store in register r3", op::SPT_ZP, 0x86)},
         {"-O1"}},
        {"ldp of a value unknown in pass 1",
         "ldp r2,#far\n@far equ 0x54321",
         {lpt("(far)&0xFFFF", "load absolute value, low", 0x4321),
          zp("SPT  $84     ;store in register r2", op::SPT_ZP, 0x84),
          lpt("((far)>>16)&0x000F", "load absolute value, high", 5),
          zp("SPT  $86     ;store in register r3", op::SPT_ZP, 0x86)}},
        {"movlh", "movlh r1,r2", {gen("MOV  $83,$84 ;copy low-byte to high-byte", hex({op::MOV_ZPZP, 0x83, 0x84}))}},
        {"movhl", "movhl r1,r2", {gen("MOV  $82,$85 ;copy high-byte to low-byte", hex({op::MOV_ZPZP, 0x82, 0x85}))}},
        {"movlh from a byte X holds",
         "mov r2,r4\nmovlh r1,r2",
         {zp("LPT  $88     ;load register r4", op::LPT_ZP, 0x88), zp("SPT  $84     ;store in register r2", op::SPT_ZP, 0x84),
          zp("STX  $83     ;copy low-byte to high-byte", op::STX_ZP, 0x83)}},
        {"movd",
         "movd r2,r4",
         {zp("LPT  $88     ;load register r4", op::LPT_ZP, 0x88), zp("SPT  $84     ;store in register r2", op::SPT_ZP, 0x84),
          zp("LPT  $8A     ;load register r5", op::LPT_ZP, 0x8A),
          zp("SPT  $86     ;store in register r3", op::SPT_ZP, 0x86)}},
        {"movd onto the pair above its source: the high word first",
         "movd r3,r2",
         {zp("LPT  $86     ;load register r3", op::LPT_ZP, 0x86), zp("SPT  $88     ;store in register r4", op::SPT_ZP, 0x88),
          zp("LPT  $84     ;load register r2", op::LPT_ZP, 0x84),
          zp("SPT  $86     ;store in register r3", op::SPT_ZP, 0x86)}},
        {"movd: X and Y hold the source's high word afterwards",
         "movd r2,r4\nmov r6,r5",
         {zp("LPT  $88     ;load register r4", op::LPT_ZP, 0x88), zp("SPT  $84     ;store in register r2", op::SPT_ZP, 0x84),
          zp("LPT  $8A     ;load register r5", op::LPT_ZP, 0x8A), zp("SPT  $86     ;store in register r3", op::SPT_ZP, 0x86),
          zp("SPT  $8C     ;store in register r6", op::SPT_ZP, 0x8C)}},
    });
}

// Writes to the registers of a fast pointer are followed by its update,
// once per register pair.
TEST(Vcpu2Arith, FastPointerUpdates) {
    // r9 belongs to the first fast pointer and r10 to the second, so addd r9, which writes both,
    // needs two updates, while addd r8 stays within one pointer. In the r9 row the name 0x12 is
    // already in Y as the high byte of 0x1234, hence TYA. The last row has no switch line, and r8
    // is then an ordinary register.
    const std::string on = ".targetop fastptr-p0 on\n";
    expectLines({
        {"sftl r8,1", on + "sftl r8,1",
         {kRemoveCarry, zp("SHL  $90     ;shift r8.l", op::SHL_ZP, 0x90), zp("ROL  $91     ;shift r8.h", op::ROL_ZP, 0x91),
          kStoreCarry, jsr("vcpu_upd_fp0")}},
        {"addd r8,#0x1234: one update for the pair", on + "addd r8,#0x1234",
         {lpt("(0x1234)&0xFFFF", "load value to add", 0x1234), gen("LDA  #0x10   ;load register name", hex({op::LDA_IMM, 0x10})),
          jsr("vcpu_addd_i"), jsr("vcpu_upd_fp0")}},
        {"addd r9,#0x1234: the pair spans two pointers", on + ".targetop fastptr-p1 on\naddd r9,#0x1234",
         {lpt("(0x1234)&0xFFFF", "load value to add", 0x1234), one("TYA          ;load register name", op::TYA),
          jsr("vcpu_addd_i"), jsr("vcpu_upd_fp0"), jsr("vcpu_upd_fp1")}},
        {"cmpu r8,#1 writes nothing", on + "cmpu r8,#1",
         {lpt("(1)&0xFFFF", "load value to compare with", 1), gen("LDA  #0x10   ;load register name", hex({op::LDA_IMM, 0x10})),
          jsr("vcpu_cmpu_i")}},
        {"the fast stack (on at -O2): a write of sp's registers updates it", "add r14,#1",
         {lpt("(1)&0xFFFF", "load value to add", 1), gen("LDA  #0x1C   ;load register name", hex({op::LDA_IMM, 0x1C})),
          jsr("vcpu_add_i"), jsr("vcpu_upd_stackp")}},
        {"without the fast stack: no update", "add r14,#1",
         {lpt("(1)&0xFFFF", "load value to add", 1), gen("LDA  #0x1C   ;load register name", hex({op::LDA_IMM, 0x1C})),
          jsr("vcpu_add_i")},
         {"--no-fast-stack"}},
        {"off: no update", "sftl r8,1",
         {kRemoveCarry, zp("SHL  $90     ;shift r8.l", op::SHL_ZP, 0x90), zp("ROL  $91     ;shift r8.h", op::ROL_ZP, 0x91),
          kStoreCarry}},
    });
}

// ---------------------------------------------------------------- messages

TEST(Vcpu2Arith, OperandMessages) {
    const std::string bits16 = "Value does not fit into 16 bit", bits4 = "Value does not fit into 4 bit";
    const std::string count = "Count-parameter could not be resolved, please check your code!";
    std::vector<zt::ErrorRow> rows;
    for (const char* s : {"add r0,#0x10000", "adc r0,#0x10000", "sub r0,#$12345", "sbc r0,#0x10000", "cmpu r0,#0x10000",
                          "cmps r0,#0x10000", "sext r0,#0x10000", "and r0,#0x10000", "or r0,#0x10000", "xor r0,#0x10000",
                          "addd r0,#0x10000", "subd r0,#0x10000", "tst r0,#0x10000", "add r0,#-2"})
        rows.push_back({s, v2::program(statements(s)), zt::errorAt(3, bits16)});
    rows.push_back({"ldp beyond 20 bits", v2::program(statements("ldp r0,#0x100000")),
                    zt::errorAt(3, "Value does not fit into 20 bit")});
    // Counts have four bits, so 16 is the first value refused, with or without the # that incd and
    // decd accept.
    for (const char* s : {"sftl r0,16", "sftr r0,16", "rotl r0,0x20", "rotr r0,16", "incd r0,16", "decd r0,#16"})
        rows.push_back({s, v2::program(statements(s)), zt::errorAt(3, bits4)});
    // A count must be known when the statement is first translated: later is defined one line
    // below and still counts as unresolved. An add may take its value from further down, as the
    // next row does.
    for (const char* s : {"sftl r0,undefined", "rotr r0,later\n@later equ 2", "incd r0,#nothing"})
        rows.push_back({s, v2::program(statements(s)), zt::errorAt(3, count)});
    // big is unknown in pass 1, so add gets through there. The range check has to be made again
    // once 0x10000 is known, and its message still names the line of the add.
    rows.push_back({"a value found too large in a later pass", v2::program(statements("add r0,#big\n@big equ 0x10000")),
                    zt::errorAt(3, bits16)});
    zt::expectErrors(rows);
}

TEST(Vcpu2Arith, LimitsThatFit) {
    // The loop makes no comparison of its own; a refused statement has to surface through
    // v2::assembleListed. The values are neighbours of the refused ones above: 15 against 16 for a
    // count, 0xFFFFF against 0x100000 for ldp, -1 against -2 for add.
    for (const char* s : {"add r0,#0xFFFF", "add r0,#-1", "ldp r0,#0xFFFFF", "sftl r0,15", "incd r0,#15", "cmps r0,#-1"}) {
        SCOPED_TRACE(s);
        v2::assembleListed(v2::program(statements(s)));
    }
}

// ---------------------------------------------------------------- dead stores

// Register stores overwritten before they are read disappear in the
// dead-code rerun of -O2; reads, partial writes and jumps keep them.
TEST(Vcpu2Arith, DeadStores) {
    const Gen spt1 = zp("SPT  $82     ;store in register r1", op::SPT_ZP, 0x82);
    const Gen spt2 = zp("SPT  $84     ;store in register r2", op::SPT_ZP, 0x84);
    const Gen load1 = lpt("(1)&0xFFFF", "load value", 1);
    // LPT #1 leaves X = 1 and Y = 0, so the value 2 needs just X raised by one. This is why the
    // load in front of a removed store has to stay: the next load builds on it.
    const Gen inx = one("INX          ;load value", op::INX);
    // The store is what disappears, not the load before it. In the ldp row both SPT lines of the
    // first statement go, since the second one writes r1 and r2 again. In the and row the later
    // STA replaces r1.l alone, and r1.h = 0x12 still comes from the first store. In the jump row 3
    // + 2 + 3 bytes put next at 0x724 + 8. The r15 row keeps its store because add changes the
    // flags in the high byte and leaves the low byte 0x34.
    expectLines({
        {"ld r1,#1 then ld r1,#2 at -O2: the first store goes", "ld r1,#1\nld r1,#2", {load1, inx, spt1}},
        {"at -O1 both stay", "ld r1,#1\nld r1,#2", {load1, spt1, lpt("(2)&0xFFFF", "load value", 2), spt1}, {"-O1"}},
        {"with --no-remove-dead-code both stay", "ld r1,#1\nld r1,#2", {load1, spt1, inx, spt1},
         {"--no-remove-dead-code"}},
        {"a jump between keeps the store", "ld r1,#1\njump next\n@next ld r1,#2",
         {load1, spt1, gen("JMP  ((next)&0x7FFF)|0x8000  ;jump", word(op::JMP, v2::cpu(kCode + 8))),
          lpt("(2)&0xFFFF", "load value", 2), spt1}},
        {"-O2 --no-opt-code: every load is emitted", "ld r1,#1\nld r1,#2",
         {load1, lpt("(2)&0xFFFF", "load value", 2), spt1}, {"--no-opt-code"}},
        {"ldp twice: both stores of the first go", "ldp r1,#1\nldp r1,#2",
         {lpt("(1)&0xFFFF", "load absolute value, low", 1), one("CLX          ;load absolute value, high", op::CLX),
          gen("LDX  #(2)&0xFF  ;load absolute value, low", hex({op::LDX_IMM, 2})), spt1,
          one("CLX          ;load absolute value, high", op::CLX), spt2}},
        {"xor r1,r1 then ld r1,#5: the two-line clear goes", "xor r1,r1\nld r1,#5",
         {one("CLA", op::CLA), lpt("(5)&0xFFFF", "load value", 5), spt1}},
        {"and writing one byte of r1 keeps the store of the other", "ld r1,#0x1234\nand r1,#0xFF00",
         {lpt("(0x1234)&0xFFFF", "load value", 0x1234), spt1, one("CLA", op::CLA),
          zp("STA  $82     ;store result in r1.l", op::STA_ZP, 0x82)}},
        {"a runtime routine reads its registers: the store stays", "ld r1,#1\nadd r1,#2\nld r1,#3",
         {load1, spt1, one("INX          ;load value to add", op::INX), one("TXA          ;load register name", op::TXA),
          jsr("vcpu_add_i"), one("INX          ;load value", op::INX), spt1}},
        {"a change of the flags keeps a store of r15, whose low byte it leaves", "ld r15,#0x1234\nadd r0,#1",
         {lpt("(0x1234)&0xFFFF", "load value", 0x1234), zp("SPT  $9E     ;store in register r15", op::SPT_ZP, 0x9E),
          jsr("vcpu_upd_stackp"), lpt("(1)&0xFFFF", "load value to add", 1), loadName(0), jsr("vcpu_add_i")}},
    });
}

// The dead-code rerun translates every statement again with an empty
// tracker: each keeps the lines of its first translation, replaying its
// choices, so the rerun changes nothing but the removed store. (Each store
// of the shapes here is read later or stays the register's last.)
TEST(Vcpu2Arith, EveryShapeTranslatesAlikeInTheRerun) {
    // Short lines such as TXA or CLX depend on what the tracker knew when a statement was first
    // translated. If the rerun chose anew with an empty tracker, it would produce longer lines and
    // move the addresses behind them.
    const std::string shapes =
        "add r3,#0x1234\nadc r3,#6\nsub r3,#1\nsbc r3,#2\ncmpu r3,#3\ncmps r3,#-1\nsext r3,#0xFF\n"
        "and r2,#0xFF00\nand r2,#0x1234\nor r2,#0x0012\nxor r2,#0x1200\nor r2,#0\n"
        "addd r2,#5\naddd r2,#0x1234\nsubd r2,#0x1234\n"
        "adc r1,r2\nsbc r1,r2\ncmpu r1,r2\ncmps r1,r2\nand r1,r2\nxor r3,r3\nxord r12,r12\naddd r0,r2\ncmpsd r0,r2\n"
        "tst r1,#0x8000\ntstd r2\ntstd r2\nincd r2,3\ndecd r2,#1\n"
        "sftl r1,0\nsftl r1,1\nsftr r1,3\nrotl r1,2\nrotr r1,1\n"
        "not r4\nneg r4\nasr r2\nasrd r2\nldp r6,#0x12345\nldp r8,#0\nmovlh r1,r2\nmovhl r1,r2\nmovd r10,r4\n";
    // The first ld r0 is the store meant to die. It comes after the shapes, so their positions are
    // the same in both listings.
    const std::string body = shapes + "ld r0,#1\nld r0,#2\n";
    for (const char* level : {"-O1", "-O2", "-Os", "-Ofast"}) {
        SCOPED_TRACE(level);
        // Both options are given outright, so the comparison does not hang on which levels remove
        // dead stores by default.
        zt::Assembled rerun = v2::assembleListed(v2::program(statements(body)), {level, "--remove-dead-code"});
        zt::Assembled kept = v2::assembleListed(v2::program(statements(body)), {level, "--no-remove-dead-code"});
        std::vector<v2::Listed> a = v2::listed(rerun.lst), b = v2::listed(kept.lst);
        ASSERT_EQ(a.size(), b.size());
        // The two ld statements are the last entries, so the first of them is second from the end.
        // A statement that loses its store keeps its entry in the listing, which is why equal
        // sizes could be asserted above.
        const std::size_t dead = a.size() - 2;
        EXPECT_EQ(b[dead].lines.size(), 2u) << "the first store of r0 is there without the rerun";
        EXPECT_EQ(a[dead].lines.size(), 1u) << "and gone in it";
        for (std::size_t i = 0; i < dead; ++i) {
            SCOPED_TRACE(a[i].statement);
            EXPECT_EQ(a[i].lines, b[i].lines);
        }
        // The statement behind the removed store is compared as well: dropping the store must not
        // change how the next value is loaded.
        EXPECT_EQ(a[dead + 1].lines, b[dead + 1].lines);
    }
}

// ---------------------------------------------------------------- on the CPU

using torva::BankCall;
using torva::Stop;

using Regs = std::array<uint16_t, 16>;  // r0-r15; the flags register is r15's high byte

constexpr uint8_t kRomPage = 0x05;

// The carry is bit 7 of the flags register and so bit 15 of r15; the zero flag, bit 6, is bit 14.
unsigned carryOf(const Regs& r) { return r[15] >> 15; }
unsigned flagsOf(const Regs& r) { return r[15] >> 8; }
// Keeps the low byte of r15, which is not part of the flags, and cuts f to eight bits so that it
// cannot spill over.
void setFlags(Regs& r, unsigned f) { r[15] = static_cast<uint16_t>((r[15] & 0xFF) | (f & 0xFF) << 8); }
// A 32-bit value lies in two neighbouring registers with the low word first. n may be at most 14,
// since r[n + 1] is read too.
uint32_t pair(const Regs& r, unsigned n) { return r[n] | uint32_t(r[n + 1]) << 16; }
void setPair(Regs& r, unsigned n, uint32_t v) {
    r[n] = static_cast<uint16_t>(v);
    r[n + 1] = static_cast<uint16_t>(v >> 16);
}

// A program of page 0 on the machine, its runtime initialised; each run
// starts at the program's first byte with the registers given and ends at
// its halt.
struct Machine : v2::Machine {
    // Runs the initialisation from 0x8000 once, until control reaches the first byte of the
    // program. After that, run can be called many times on the same machine without repeating it.
    explicit Machine(const std::string& image) : v2::Machine(image, {kRomPage}) {
        const torva::RunResult r = cpu.run(0x8000, {static_cast<uint16_t>(v2::kCodeStart)}, 100000);
        EXPECT_EQ(r.stop, Stop::Address) << torva::stopName(r.stop);
    }

    // Loads the sixteen registers, clears the record of bank calls so that it speaks of this run
    // alone, and executes up to the halt. Other memory, such as the temporaries at $C0 and $C1, is
    // not reset here, so the generated code must write them before it reads them.
    Regs run(const Regs& in) {
        for (unsigned i = 0; i < 16; ++i) cpu.writeWord(static_cast<uint16_t>(0x80 + 2 * i), in[i]);
        cpu.clearBankCalls();
        const uint8_t sp = cpu.sp;
        const torva::RunResult r = cpu.run(static_cast<uint16_t>(v2::kCodeStart), {static_cast<uint16_t>(v2::kHalt)}, 100000);
        EXPECT_EQ(r.stop, Stop::Address) << torva::stopName(r.stop) << " at " << std::hex << r.pc << " " << r.detail;
        // The stack pointer must be back where it was, so calls and returns in the generated code
        // have to balance.
        EXPECT_EQ(cpu.sp, sp);
        Regs out;
        for (unsigned i = 0; i < 16; ++i) out[i] = cpu.readWord(static_cast<uint16_t>(0x80 + 2 * i));
        return out;
    }
};

// The halt added here is where run expects to stop; without it the CPU would go on past the end of
// the body. It is appended after statements has done its indenting, so it brings its own blanks.
Machine machineFor(const std::string& body, const std::vector<std::string>& args) {
    zt::Assembled a = v2::assembleListed(v2::program(statements(body) + "        halt\n"), args);
    return Machine(a.bin);
}

// Register contents around the edges of carries, borrows, zero and sign.
const uint16_t kWords[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x0100, 0x1234,
                           0x7FFF, 0x8000, 0x8001, 0xFF00, 0xFFFE, 0xFFFF};
// Flags registers: carry and zero in each state, with other bits around them.
const unsigned kFlags[] = {0x00, 0x80, 0x40, 0xC0, 0x15, 0xEA};

// The states a statement runs from: r3 and r5 over the word table, the
// pairs r2/r3 and r4/r5 with them, the other registers set apart.
std::vector<Regs> states() {
    // 13 words for r3 times 13 for r5 give 169 states. The counter i runs on from one value of r3
    // to the next, so each value of r3 meets all six flag settings, and the next one starts one
    // setting further on, 13 being one more than twice 6.
    std::vector<Regs> all;
    std::size_t i = 0;
    for (uint16_t a : kWords)
        for (uint16_t b : kWords) {
            Regs r;
            for (unsigned n = 0; n < 16; ++n) r[n] = static_cast<uint16_t>(0x1111 * n + 0x0F0F);
            // The low words are made from the same table with one byte inverted, which keeps zero
            // among the 32-bit values: r2/r3 is zero for a = 0 and b = 0x00FF, r4/r5 for a =
            // 0xFF00 and b = 0. The tstd rows need these cases to see the zero flag set.
            r[2] = static_cast<uint16_t>(b ^ 0x00FF);
            r[3] = a;
            r[4] = static_cast<uint16_t>(a ^ 0xFF00);
            r[5] = b;
            // Comes after the pattern loop and replaces just the high byte of r15; the low byte
            // stays 0x0E, from 0xFFFF + 0x0F0F cut to 16 bits.
            setFlags(r, kFlags[i++ % std::size(kFlags)]);
            all.push_back(r);
        }
    return all;
}

// The registers are compared as text, so a failure shows them by name and in hex.
std::string show(const Regs& r) {
    std::string s;
    char b[16];
    for (unsigned i = 0; i < 16; ++i) {
        std::snprintf(b, sizeof b, "%sr%u=%04X", i ? " " : "", i, r[i]);
        s += b;
    }
    return s;
}

// What a statement means: its effect on the registers, with `v` its
// immediate or count.
struct Meaning {
    std::string statement;            // "{v}" stands for the operand
    std::vector<int64_t> values;      // the operands tried (none: one run per state)
    // Lists the levels at which the statement is translated without entering the runtime bank,
    // since expectMeanings demands that no bank call is recorded.
    std::vector<std::string> levels;  // each a list of options, ' '-separated
    // Works in place on a copy of the start state. What it does not touch is expected to stay as
    // it was, so a translation that spoils another register or a flag fails too.
    std::function<void(Regs&, int64_t)> means;
    // The states it is tried from (none: all of them).
    std::function<bool(const Regs&, int64_t)> from = nullptr;
};

// Negative values are written in decimal and the others in hex, so -1 reaches the assembler as -1
// and tests another path than 0xFFFF, although both end up as the same 16 bits. A statement
// without the mark is returned unchanged.
std::string withOperand(std::string statement, int64_t v) {
    const std::size_t at = statement.find("{v}");
    if (at == std::string::npos) return statement;
    char text[32];
    if (v < 0) std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    else std::snprintf(text, sizeof text, "0x%llX", static_cast<long long>(v));
    return statement.replace(at, 3, text);
}

// Cuts a level such as "-Ofast --no-opt-code" at single blanks into the argument list. Two blanks
// in a row would give an empty argument.
std::vector<std::string> options(const std::string& level) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < level.size()) {
        std::size_t end = level.find(' ', at);
        if (end == std::string::npos) end = level.size();
        out.push_back(level.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Assembles one program for each statement, level and operand and runs it from the start states
// that the row admits. The expected registers come from applying the meaning to the same input, so
// the comparison covers all sixteen, not just the target.
void expectMeanings(const std::vector<Meaning>& rows) {
    const std::vector<Regs> from = states();
    for (const Meaning& m : rows)
        for (const std::string& level : m.levels) {
            // A row without operands still gets one round. The 0 is passed to the functions as a
            // filler, and the statement has no mark to replace.
            const std::vector<int64_t> values = m.values.empty() ? std::vector<int64_t>{0} : m.values;
            for (int64_t v : values) {
                const std::string statement = withOperand(m.statement, v);
                SCOPED_TRACE(statement + " " + level);
                Machine machine = machineFor(statement, options(level));
                for (const Regs& in : from) {
                    if (m.from && !m.from(in, v)) continue;
                    Regs want = in;
                    m.means(want, v);
                    const Regs got = machine.run(in);
                    EXPECT_EQ(show(got), show(want)) << "from " << show(in);
                    // Small helpers such as vcpu_set_flags may be called and do not count here, as
                    // the sub and compare rows show. A statement translated into a call of the
                    // runtime bank would fail at this line; such statements belong in
                    // RuntimeCallsGetTheirArguments.
                    EXPECT_TRUE(machine.cpu.bankCalls().empty());
                    // Stops at the first failure, as one wrong translation could otherwise report
                    // up to 169 states for each operand.
                    if (::testing::Test::HasFailure()) return;
                }
            }
        }
}

// The immediates tried: carries and borrows out of each byte, sign edges, -1.
const std::vector<int64_t> kImmediates = {0, 1, 0xFF, 0x100, 0x1234, 0x7FFF, 0x8000, 0xFFFF, -1};

// Cuts an operand to what a 16-bit immediate can hold: -1 and 0xFFFF both become 0xFFFF.
uint16_t word16(int64_t v) { return static_cast<uint16_t>(v); }
// Reads the same 16 bits as a signed number, 0xFFFF as -1 and 0x8000 as -32768, for the meaning of
// cmps.
int16_t signed16(uint16_t v) { return static_cast<int16_t>(v); }
unsigned bit(bool b, unsigned at) { return b ? 1u << at : 0u; }

// The carry into the flags register, its other bits kept.
void setCarry(Regs& r, bool c) { setFlags(r, (flagsOf(r) & 0x7F) | bit(c, 7)); }
// 0xBF clears bit 6 and keeps the carry and the lower bits, as tst and tstd change the zero flag
// alone.
void setZero(Regs& r, bool z) { setFlags(r, (flagsOf(r) & 0xBF) | bit(z, 6)); }
// A subtraction's flags: carry (no borrow) and zero, nothing else.
void compareFlags(Regs& r, bool c, bool z) { setFlags(r, bit(c, 7) | bit(z, 6)); }

// The sum is formed in 32 bits, so the carry can be read from its size: 0xFFFF + 1 gives 0x10000,
// which stores 0 and sets the carry. The zero flag stays as it was even though the result is 0,
// because add and adc are expected to change the carry alone.
void add(Regs& r, unsigned n, uint32_t v, unsigned carry) {
    const uint32_t t = r[n] + v + carry;
    r[n] = static_cast<uint16_t>(t);
    setCarry(r, t > 0xFFFF);
}
// A signed 32-bit difference shows a borrow as a negative value: 0 - 1 is -1, which stores 0xFFFF
// and clears the carry. With keepZero, as for sbc, the zero flag is set just when the result is
// zero and the flag was set before, so after sub and sbc on a pair it speaks for the whole 32
// bits.
void subtract(Regs& r, unsigned n, uint32_t v, unsigned borrow, bool keepZero) {
    const int32_t t = int32_t(r[n]) - int32_t(v) - int32_t(borrow);
    // Has to be read before compareFlags, which rewrites the whole flags byte and drops its lower
    // bits.
    const bool zeroBefore = flagsOf(r) & 0x40;
    r[n] = static_cast<uint16_t>(t);
    compareFlags(r, t >= 0, r[n] == 0 && (!keepZero || zeroBefore));
}

TEST(Vcpu2ArithRun, ImmediateArithmeticAndCompares) {
    // These statements have inline code at -Ofast; the other levels turn them into runtime calls.
    // The add row runs with and without the peephole, as both forms must compute the same. The
    // compares are expected to leave r3 alone and change the flags.
    expectMeanings({
        {"add r3,#{v}", kImmediates, {"-Ofast", "-Ofast --no-opt-code"},
         [](Regs& r, int64_t v) { add(r, 3, word16(v), 0); }},
        {"adc r3,#{v}", kImmediates, {"-Ofast"}, [](Regs& r, int64_t v) { add(r, 3, word16(v), carryOf(r)); }},
        {"sub r3,#{v}", kImmediates, {"-Ofast"}, [](Regs& r, int64_t v) { subtract(r, 3, word16(v), 0, false); }},
        {"cmpu r3,#{v}", kImmediates, {"-Ofast"},
         [](Regs& r, int64_t v) { compareFlags(r, r[3] >= word16(v), r[3] == word16(v)); }},
        {"cmps r3,#{v}", kImmediates, {"-Ofast"},
         [](Regs& r, int64_t v) { compareFlags(r, signed16(r[3]) >= signed16(word16(v)), r[3] == word16(v)); }},
    });
}

// Chains whose carry travels in the native carry, the store of one
// statement and the removal of the next dropped: 32-bit results.
TEST(Vcpu2ArithRun, CarryChains) {
    // Each row is two statements checked as a single 32-bit operation, so a carry that is lost or
    // counted twice between them gives a wrong high or low word.
    expectMeanings({
        {"add r2,#{v}\nadc r3,#0", kImmediates, {"-Ofast", "-Ofast --no-opt-code"},
         [](Regs& r, int64_t v) {
             // 64 bits keep the carry out of bit 31 as bit 32. When the pair is 0xFFFFFFFF and v
             // is 1, the pair becomes 0 and the carry 1.
             const uint64_t t = uint64_t(pair(r, 2)) + word16(v);
             setPair(r, 2, static_cast<uint32_t>(t));
             setCarry(r, t >> 32);
         }},
        {"sftl r2,1\nrotl r3,1", {}, {"-O2", "-O1"},
         [](Regs& r, int64_t) {
             // The old carry does not enter, as sftl shifts in a 0 at the bottom; bit 31 leaves at
             // the top through the rotl.
             const uint32_t d = pair(r, 2);
             setPair(r, 2, d << 1);
             setCarry(r, d >> 31);
         }},
        {"rotr r3,1\nrotr r2,1", {}, {"-O2"},
         [](Regs& r, int64_t) {
             // A right rotate passes bits downwards, so the statement on the high word comes
             // first. The old carry enters at bit 31 and must be read before setCarry replaces it
             // with the old bit 0.
             const uint32_t d = pair(r, 2);
             setPair(r, 2, d >> 1 | carryOf(r) << 31);
             setCarry(r, d & 1);
         }},
    });
}

TEST(Vcpu2ArithRun, LogicWithAnImmediate) {
    // The masks contain a byte of 0x00, of 0xFF and of another value in both positions, so each
    // way of handling a byte inline is run. The meanings leave r15 alone, so the generated code
    // must keep the flags.
    const std::vector<int64_t> masks = {0, 0xFF, 0xFF00, 0xFFFF, 0x00F0, 0x1200, 0x1234, -1};
    expectMeanings({
        {"and r3,#{v}", masks, {"-O1", "-O2"}, [](Regs& r, int64_t v) { r[3] &= word16(v); }},
        {"or r3,#{v}", masks, {"-O1", "-O2"}, [](Regs& r, int64_t v) { r[3] |= word16(v); }},
        {"xor r3,#{v}", masks, {"-O2", "-Ofast"}, [](Regs& r, int64_t v) { r[3] ^= word16(v); }},
    });
}

TEST(Vcpu2ArithRun, AdddAndTests) {
    // The immediate of addd is not sign-extended: -1 adds 0xFFFF, so a pair of 0 becomes
    // 0x0000FFFF. A carry out of bit 31 is simply lost, and the flags are expected unchanged. The
    // operands are split by level because a value above 0xFF is a runtime call at -O2 and inline
    // at -Ofast.
    expectMeanings({
        {"addd r2,#{v}", {0, 1, 0x7F, 0xFF}, {"-O2"}, [](Regs& r, int64_t v) { setPair(r, 2, pair(r, 2) + uint32_t(v)); }},
        {"addd r2,#{v}", {0x100, 0x1234, 0xFFFF, -1}, {"-Ofast"},
         [](Regs& r, int64_t v) { setPair(r, 2, pair(r, 2) + word16(v)); }},
        {"tst r3,#{v}", {0, 1, 0x80, 0x8000, 0xFF00, 0xFFFF}, {"-O2", "-Ofast"},
         [](Regs& r, int64_t v) { setZero(r, (r[3] & word16(v)) == 0); }},
        {"tstd r2", {}, {"-O2", "-Os", "-Ofast"}, [](Regs& r, int64_t) { setZero(r, pair(r, 2) == 0); }},
        {"tstd r4", {}, {"-O2"}, [](Regs& r, int64_t) { setZero(r, pair(r, 4) == 0); }},
    });
}

TEST(Vcpu2ArithRun, TwoRegisters) {
    // r3 and r5 run over the same table, so 13 of the 169 states have equal operands and test the
    // zero flag of the compares. sbc passes 1 - carry as the borrow, because a set carry means
    // that nothing was borrowed before.
    expectMeanings({
        {"adc r3,r5", {}, {"-Ofast"}, [](Regs& r, int64_t) { add(r, 3, r[5], carryOf(r)); }},
        {"sbc r3,r5", {}, {"-Ofast"}, [](Regs& r, int64_t) { subtract(r, 3, r[5], 1 - carryOf(r), true); }},
        {"cmpu r3,r5", {}, {"-Ofast"}, [](Regs& r, int64_t) { compareFlags(r, r[3] >= r[5], r[3] == r[5]); }},
        {"cmps r3,r5", {}, {"-Ofast"},
         [](Regs& r, int64_t) { compareFlags(r, signed16(r[3]) >= signed16(r[5]), r[3] == r[5]); }},
        {"xor r3,r3", {}, {"-O2", "-Os"}, [](Regs& r, int64_t) { r[3] = 0; }},
        {"xord r2,r2", {}, {"-O2"}, [](Regs& r, int64_t) { setPair(r, 2, 0); }},
    });
}

// One step of a shift or rotate through the vcpu2 carry.
void shiftOnce(Regs& r, const std::string& op) {
    // Carry and value are read first, as the chosen branch overwrites both. A rotl of 0x8001 with
    // carry 0 gives 0x0002 with carry 1; the old carry came in at bit 0 and bit 15 went out.
    const unsigned c = carryOf(r);
    const uint16_t v = r[3];
    if (op == "sftl") r[3] = static_cast<uint16_t>(v << 1), setCarry(r, v & 0x8000);
    if (op == "sftr") r[3] = static_cast<uint16_t>(v >> 1), setCarry(r, v & 1);
    if (op == "rotl") r[3] = static_cast<uint16_t>(v << 1 | c), setCarry(r, v & 0x8000);
    if (op == "rotr") r[3] = static_cast<uint16_t>(v >> 1 | c << 15), setCarry(r, v & 1);
}

TEST(Vcpu2ArithRun, ShiftsAndRotates) {
    std::vector<Meaning> rows;
    for (std::string op : {"sftl", "sftr", "rotl", "rotr"}) {
        // op is captured by value: the rows are run after the loop, when its variable no longer
        // exists.
        auto shift = [op](Regs& r, int64_t n) {
            // Repeating the single step makes the carry the last bit shifted out. With a count of
            // 0 nothing happens and the carry is kept, which matches the empty translation.
            for (int64_t i = 0; i < n; ++i) shiftOnce(r, op);
        };
        rows.push_back({op + " r3,{v}", {0, 1}, {"-O2", "-Ofast"}, shift});
        // Longer counts become an inline loop at -Ofast. At -O2 they are runtime calls, which the
        // check for bank calls would refuse, so that level is left out here.
        rows.push_back({op + " r3,{v}", {2, 7, 15}, {"-Ofast"}, shift});
    }
    expectMeanings(rows);
}

TEST(Vcpu2ArithRun, OneRegisterOperationsAndMoves) {
    // ldp keeps 20 bits, so -1 gives 0x000FFFFF. In the movd rows pair reads the whole source
    // before setPair writes, and the generated code must reach the same result even where source
    // and target share a register.
    expectMeanings({
        {"not r3", {}, {"-O2"}, [](Regs& r, int64_t) { r[3] = static_cast<uint16_t>(~r[3]); }},
        {"neg r3", {}, {"-O2"}, [](Regs& r, int64_t) { r[3] = static_cast<uint16_t>(-r[3]); }},
        {"ldp r2,#{v}", {0, 1, 0x12345, 0xFFFFF, 0x10000, -1}, {"-O1", "-O2"},
         [](Regs& r, int64_t v) { setPair(r, 2, uint32_t(v) & 0xFFFFF); }},
        {"movlh r3,r5", {}, {"-O2"}, [](Regs& r, int64_t) { r[3] = static_cast<uint16_t>((r[3] & 0xFF) | r[5] << 8); }},
        {"movhl r3,r5", {}, {"-O2"}, [](Regs& r, int64_t) { r[3] = static_cast<uint16_t>((r[3] & 0xFF00) | r[5] >> 8); }},
        {"movd r2,r4", {}, {"-O2"}, [](Regs& r, int64_t) { setPair(r, 2, pair(r, 4)); }},
        // Pairs that overlap: the word that the move overwrites is read first.
        {"movd r3,r2", {}, {"-O2", "-Os"}, [](Regs& r, int64_t) { setPair(r, 3, pair(r, 2)); }},
        {"movd r2,r3", {}, {"-O2", "-Os"}, [](Regs& r, int64_t) { setPair(r, 2, pair(r, 3)); }},
        // The runtime bank takes a carry out of the low byte; here it stays in.
        {"incd r2,{v}", {0, 1, 15}, {"-O2"},
         [](Regs& r, int64_t n) {
             // The zero flag is taken from the new value of the whole pair. The filter below
             // admits start states whose low byte has room for n: with n = 1 a low byte of 0xFE is
             // run and 0xFF is not.
             setPair(r, 2, pair(r, 2) + uint32_t(n));
             setZero(r, pair(r, 2) == 0);
         },
         [](const Regs& r, int64_t n) { return (r[2] & 0xFF) + n <= 0xFF; }},
        {"decd r2,{v}", {0, 1, 15}, {"-O2"},
         [](Regs& r, int64_t n) {
             // Here the filter keeps out a borrow from the low byte: with n = 1 a low byte of 0x01
             // is run and 0x00 is not.
             setPair(r, 2, pair(r, 2) - uint32_t(n));
             setZero(r, pair(r, 2) == 0);
         },
         [](const Regs& r, int64_t n) { return (r[2] & 0xFF) >= n; }},
    });
}

// Runtime routines get the registers their contract names: A = name(r) and
// X/Y = the value for the immediate forms, X/Y = the names of r and s for
// two registers, X = name and Y = count for shifts, X = name for asr.
TEST(Vcpu2ArithRun, RuntimeCallsGetTheirArguments) {
    // One statement with the routine it must enter and the contents of A, X and Y expected at that
    // moment.
    struct Call {
        std::string statement;
        std::string level;
        std::string routine;
        int a;  // -1: not part of the contract
        uint8_t x, y;
    };
    // The expected values follow from two rules: a register name is twice the number, 6 for r3 and
    // 4 for r2, and a 16-bit value arrives with its low byte in X and its high byte in Y. cmps
    // sends its value with bit 15 flipped, so 0 arrives as X = 0x00 and Y = 0x80, and 0x1234 as
    // 0x34 and 0x92.
    std::vector<Call> calls = {
        {"add r3,#0x1234", "-O2", "vcpu_add_i", 6, 0x34, 0x12},
        {"adc r3,#0x1234", "-Os", "vcpu_adc_i", 6, 0x34, 0x12},
        {"sub r3,#0x1234", "-O1", "vcpu_sub_i", 6, 0x34, 0x12},
        {"sbc r3,#0x1234", "-Ofast", "vcpu_sbc_i", 6, 0x34, 0x12},
        {"cmpu r3,#0x1234", "-O0", "vcpu_cmpu_i", 6, 0x34, 0x12},
        {"cmps r3,#0x1234", "-O2", "vcpu_cmps_i", 6, 0x34, 0x92},
        {"cmps r3,#-1", "-O2", "vcpu_cmps_i", 6, 0xFF, 0x7F},
        {"cmps r3,#0", "-O2", "vcpu_cmps_i", 6, 0x00, 0x80},
        {"sext r3,#0x00FF", "-Ofast", "vcpu_sext", 6, 0xFF, 0x00},
        {"and r3,#0x1234", "-O0", "vcpu_and_i", 6, 0x34, 0x12},
        {"or r3,#0x1234", "-Os", "vcpu_or_i", 6, 0x34, 0x12},
        {"xor r3,#0x0100", "-O0", "vcpu_xor_i", 6, 0x00, 0x01},
        {"addd r2,#0x1234", "-O2", "vcpu_addd_i", 4, 0x34, 0x12},
        {"addd r2,#5", "-Os", "vcpu_addd_i", 4, 0x05, 0x00},
        {"subd r2,#0x1234", "-Os", "vcpu_subd_i", 4, 0x34, 0x12},
        {"sftl r3,3", "-O2", "vcpu_sftl", -1, 6, 3},
        {"sftr r3,1", "-Os", "vcpu_sftr", -1, 6, 1},
        {"rotl r3,15", "-O2", "vcpu_rotl", -1, 6, 15},
        {"rotr r3,2", "-O1", "vcpu_rotr", -1, 6, 2},
        {"asr r3", "-O2", "vcpu_asr", -1, 6, 0x12},
        {"asrd r2", "-O2", "vcpu_asrd", -1, 4, 0x12},
    };
    struct Pair {
        const char* statement;
        const char* routine;
    };
    // These statements differ in the routine alone: r3 and r5 give X = 6 and Y = 10 for each of
    // them, so one loop fills in the rest.
    for (const Pair& p : std::vector<Pair>{{"adc r3,r5", "vcpu_adc"},     {"sbc r3,r5", "vcpu_sbc"},
                                           {"cmpu r3,r5", "vcpu_cmpu"},   {"cmps r3,r5", "vcpu_cmps"},
                                           {"and r3,r5", "vcpu_and"},     {"or r3,r5", "vcpu_or"},
                                           {"xor r3,r5", "vcpu_xor"},     {"addd r3,r5", "vcpu_addd"},
                                           {"adcd r3,r5", "vcpu_adcd"},   {"sbcd r3,r5", "vcpu_sbcd"},
                                           {"andd r3,r5", "vcpu_andd"},   {"ord r3,r5", "vcpu_ord"},
                                           {"xord r3,r5", "vcpu_xord"},   {"cmpud r3,r5", "vcpu_cmpud"},
                                           {"cmpsd r3,r5", "vcpu_cmpsd"}})
        calls.push_back({p.statement, "-O2", p.routine, -1, 6, 10});
    Regs in;
    for (unsigned n = 0; n < 16; ++n) in[n] = static_cast<uint16_t>(0x1212 * n);
    for (const Call& c : calls) {
        SCOPED_TRACE(c.statement + " " + c.level);
        // asr and asrd leave Y as it was: a value set before them.
        const std::string body = (c.routine.rfind("vcpu_asr", 0) == 0 ? "ld r0,#0x1200\n" : "") + c.statement;
        // For the two asr rows the ld in front leaves Y = 0x12, the value they expect to find at
        // the call. The register name then goes into X by LDX, which does not touch Y.
        Machine m = machineFor(body, {c.level});
        m.run(in);
        // Exactly one call may be recorded, so the ld in front of asr must not make one. The
        // assert also guards the access to element 0.
        ASSERT_EQ(m.cpu.bankCalls().size(), 1u);
        const BankCall& got = m.cpu.bankCalls()[0];
        EXPECT_EQ(got.entry, kRoutines.at(c.routine));
        // For shifts, two-register statements and asr the content of A is left open, so a change
        // in how A is used does not break these rows.
        if (c.a >= 0) {
            EXPECT_EQ(got.a, c.a);
        }
        EXPECT_EQ(got.x, c.x);
        EXPECT_EQ(got.y, c.y);
    }
}

// subd below -Os subtracts the low word inline and leaves the borrow into
// the high word to vcpu_subdi2, which gets the register's name in X.
TEST(Vcpu2ArithRun, SubdTakesTheLowWordInline) {
    // One machine serves the whole loop. run clears the call record each time, so the count of one
    // below holds for every round.
    Machine m = machineFor("subd r2,#0x1234", {"-O2"});
    for (uint16_t low : kWords) {
        Regs in{};
        in[2] = low;
        in[3] = 0x5678;
        const Regs out = m.run(in);
        // For low = 0 this is 0 - 0x1234 cut to 16 bits, 0xEDCC, a case with a borrow; for 0x1234
        // it is 0 without one.
        EXPECT_EQ(out[2], static_cast<uint16_t>(low - 0x1234)) << low;
        // The high word stays 0x5678 even when the low word borrows: the call is recorded, but its
        // effect on the registers is not expected here. What is checked is the hand-over, with X =
        // 4, the name of r2.
        EXPECT_EQ(out[3], 0x5678);
        ASSERT_EQ(m.cpu.bankCalls().size(), 1u);
        EXPECT_EQ(m.cpu.bankCalls()[0].entry, kRoutines.at("vcpu_subdi2"));
        EXPECT_EQ(m.cpu.bankCalls()[0].x, 4);
    }
}

}  // namespace
