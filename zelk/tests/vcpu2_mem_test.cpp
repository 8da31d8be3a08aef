// The vcpu2 memory, I/O and system translations: each statement in each
// shape, compared with the list file's generated lines and the image bytes
// (native opcodes and the runtime routines' addresses transcribed from the
// instruction set and the runtime library tables, apart from the
// assembler's own tables), every message with its exit code; then the
// generated code run on the model of the Torva CPU.
#include "vcpu2_machine.hpp"
#include "vcpu2_test.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using v2::Gen;
using v2::gen;
using v2::hex;
using v2::word;
namespace op = v2::op;

// Native opcodes beyond those of the shared test header.
namespace nat {
// The suffix tells the operand size: the ABS opcodes take a 16-bit operand and go through word(),
// the others take two, one or no operand bytes and go through hex(). STZ has just an absolute
// opcode here, so clearing a register's high byte, as in STZ $83, is expected with a two-byte
// operand although the address lies in the zero page.
constexpr unsigned STA_ABS = 0x42, STX_ABS = 0x55, STY_ABS = 0x5C, LDX_ABS = 0x52, LDY_ABS = 0x59, LPT_ABS = 0x6D,
                   SPT_ABS = 0x6E, STZ_ABS = 0x2F, LDA_IND = 0x4B, STA_INDX = 0x43, STA_INDY = 0x44,
                   MOV_ZPIMM = 0x48, TSX = 0x26, TXS = 0x27, PLR = 0x8A, PHR = 0x7A;
}

// The runtime routines the translations call, at their fixed addresses.
const std::map<std::string, unsigned> kRoutine = {
    {"vcpu_gts", 0x8050},        {"vcpu_cin", 0x8053},        {"vcpu_cout", 0x8056},
    {"vcpu_sout", 0x8059},       {"vcpu_sout_len", 0x805C},   {"vcpu_div16", 0x80C8},
    {"vcpu_div32", 0x80CB},      {"vcpu_mul16", 0x80CE},      {"vcpu_mul32", 0x80D1},
    {"vcpu_mulx", 0x80D4},       {"vcpu_slen", 0x80D7},       {"vcpu_scpy", 0x80DA},
    {"vcpu_mset", 0x80DD},       {"vcpu_mcpy", 0x80E0},       {"vcpu_sys", 0x80E3},
    {"vcpu_sc", 0x80E6},         {"vcpu_push", 0x80E9},       {"vcpu_pop", 0x80EC},
    {"vcpu_ldb_fp0", 0x80EF},    {"vcpu_ldw_fp0", 0x80F2},    {"vcpu_ldd_fp0", 0x80F5},
    {"vcpu_stb_fp0", 0x80F8},    {"vcpu_stw_fp0", 0x80FB},    {"vcpu_std_fp0", 0x80FE},
    {"vcpu_ldb_fp1", 0x8101},    {"vcpu_ldw_fp1", 0x8104},    {"vcpu_ldd_fp1", 0x8107},
    {"vcpu_stb_fp1", 0x810A},    {"vcpu_stw_fp1", 0x810D},    {"vcpu_std_fp1", 0x8110},
    {"vcpu_ldb_fp2", 0x8113},    {"vcpu_ldw_fp2", 0x8116},    {"vcpu_ldd_fp2", 0x8119},
    {"vcpu_stb_fp2", 0x811C},    {"vcpu_stw_fp2", 0x811F},    {"vcpu_std_fp2", 0x8122},
    {"vcpu_stk1SetCtx", 0x8125}, {"vcpu_stk1IntEna", 0x8128}, {"vcpu_stk2", 0x812B},
    {"vcpu_stk3", 0x812E},       {"vcpu_mod32", 0x8134},      {"vcpu_upd_fp0", 0x822E},
    {"vcpu_upd_fp1", 0x824A},    {"vcpu_upd_fp2", 0x8266},    {"vcpu_upd_stackp", 0x8282},
    {"vcpu_push_fs", 0x829E},    {"vcpu_pop_fs", 0x82DD},     {"vcpu_ldw_a", 0x831A},
    {"vcpu_stw_a", 0x8341},      {"vcpu_ldb_p", 0x8367},      {"vcpu_stb_p", 0x8389},
    {"vcpu_ldb_fs", 0x83B0},     {"vcpu_ldb_po", 0x83C4},     {"vcpu_stb_fs", 0x83F1},
    {"vcpu_stb_po", 0x8405},     {"vcpu_ldw_p", 0x8433},      {"vcpu_ldw_spo", 0x8470},
    {"vcpu_ldw_fs", 0x8482},     {"vcpu_ldw_po", 0x8499},     {"vcpu_stw_p", 0x84AD},
    {"vcpu_stw_spo", 0x84EC},    {"vcpu_stw_fs", 0x84FE},     {"vcpu_stw_po", 0x851A},
    {"vcpu_ldd_spo", 0x852E},    {"vcpu_ldd_fs", 0x8541},     {"vcpu_ldd_po", 0x856A},
    {"vcpu_ldd_p", 0x857E},      {"vcpu_ldd_a", 0x859A},      {"vcpu_std_spo", 0x861D},
    {"vcpu_std_fs", 0x8630},     {"vcpu_std_po", 0x8659},     {"vcpu_std_p", 0x866D},
    {"vcpu_std_a", 0x8689},
};

// Formats up to two unsigned values. Most formats here use one conversion; printf ignores the
// surplus argument, so b can be left out. snprintf cuts the text at 159 characters, so a longer
// line would be compared in shortened form.
std::string fmt(const char* format, unsigned a, unsigned b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// "JSR  $%04X   ;name" with the routine's address in the operand.
Gen jsr(const std::string& routine) {
    // at() throws for a name that is not in the table, so a misspelt routine stops the test
    // instead of expecting a call to address 0.
    const unsigned a = kRoutine.at(routine);
    // The address enters twice, as text in the listing and as operand in the bytes, so a listing
    // that disagrees with the image is noticed.
    return gen(fmt("JSR  $%04X   ;", a) + routine, word(op::JSR, a));
}

// ---- lines shared by many statements --------------------------------------------------

Gen ld_xy(const std::string& text, unsigned value) {  // vcpu2_load_xy_const, long form, no expression
    // LPT loads a pair: the low byte of value goes to X, the high byte to Y. With 0x0402, X
    // becomes 2 and Y becomes 4. Many routine arguments below are packed into one value this way.
    return gen(fmt("LPT  #0x%04X ;", value) + text, word(op::LPT_IMM, value));
}
// The value has to fit one byte, as it becomes a one-byte operand. A zero is expected as CLA in
// several places below, and those callers write that line themselves.
Gen ld_a(unsigned value, const std::string& comment) {
    return gen(fmt("LDA  #0x%02X   ;", value) + comment, hex({op::LDA_IMM, value}));
}
// Used where a routine wants the pointer's register name in Y, for example 0x10 for r8, the low
// half of p0.
Gen ld_y(unsigned value, const std::string& comment) {
    return gen(fmt("LDY  #0x%02X   ;", value) + comment, hex({op::LDY_IMM, value}));
}
// Registers are words in the zero page from $80 on, so register r starts at 0x80 + 2r. This line
// fetches just the low byte: for r3 it reads $86.
Gen load_a(unsigned r) { return gen(fmt("LDA  $%02X     ;load register r%u", 0x80 + 2 * r, r), hex({op::LDA_ZP, 0x80 + 2 * r})); }
// Brings the whole word into X (low byte) and Y (high byte), for r1 from $82 and $83.
Gen load_xy(unsigned r) { return gen(fmt("LPT  $%02X     ;load register r%u", 0x80 + 2 * r, r), hex({op::LPT_ZP, 0x80 + 2 * r})); }
// The counterpart of load_xy. A byte result is stored with it too, which is why those sequences
// need Y to be 0 first: Y becomes the high byte.
Gen store_xy(unsigned r) {
    return gen(fmt("SPT  $%02X     ;store in register r%u", 0x80 + 2 * r, r), hex({op::SPT_ZP, 0x80 + 2 * r}));
}
// A register's name is twice its number, the offset from $80. r is placed in X and s in Y:
// names(1, 2) is 2 * 512 + 1 * 2 = 0x0402, so X = 2 and Y = 4.
Gen names(unsigned r, unsigned s) { return ld_xy("load register names", s * 512 + r * 2); }
// Clears Y, which serves both as the zero high byte of a loaded byte and as the offset 0 of a
// fast-pointer access.
const Gen kCly = gen("CLY", hex({op::CLY}));
const Gen kCla = gen("CLA", hex({op::CLA}));
// Parks X/Y in $C0/$C1 when the routine's other arguments need both registers. The absolute word
// store under -Os has the same bytes but another comment text, so it is written out there.
const Gen kToTemp = gen("SPT  $C0     ;store in temp1/2", hex({op::SPT_ZP, 0xC0}));

// The register-plus-offset arguments of a "_po" routine for a known offset
// (no native register holding a part): X/Y = name and offset.hi, then A.
std::vector<Gen> name_offset(unsigned offset, unsigned r) {
    // The offset is split because its halves travel in different registers. For offset 300
    // (0x012C) and r14, Y = 0x1C, X = 0x01 and A = 0x2C, so the first line loads 0x1C01.
    const unsigned low = offset & 0xFF;
    // An offset whose low byte is 0 is expected as CLA rather than LDA #0: offset 256 on r8 gives
    // LPT #0x1001 and then CLA. All three native registers are taken afterwards, so anything else
    // the routine needs must already be in the zero page or be stored by a MOV.
    return {ld_xy("load name of register and offset.hi", (r << 9) | ((offset >> 8) & 0xFF)),
            low ? ld_a(low, "load offset.lo") : gen("CLA          ;load offset.lo", hex({op::CLA}))};
}

// An absolute address: its text and its value as a 20-bit address.
struct Addr {
    // The address as written in the source. The generated lines repeat it unevaluated inside their
    // own expressions, so "dat" stays "dat" in the listing.
    std::string text;
    // The number the text stands for, filled in by hand, so the expected operands do not depend on
    // the assembler's own evaluation. "-1" is paired with 0xFFFFF.
    unsigned value;
};
// Bits 14 to 19 select one of 64 RAM pages of 16 KB. 0x7FFF lies in page 1 and 0x8000 in page 2.
// The mask also makes 0x100000, the byte after the last address, wrap to page 0.
unsigned page_of(unsigned a) { return (a >> 14) & 0x3F; }
// The low 14 bits placed in the CPU's RAM window at 0x4000 to 0x7FFF. 0x1234 becomes 0x5234,
// 0x7FFF stays 0x7FFF, and 0x8000 becomes 0x4000, the start of the window.
unsigned window_of(unsigned a) { return (a & 0x3FFF) | 0x4000; }
// The second byte of a word gets its own expression, "($7FFF)+1", so page and window position are
// worked out anew and may fall into the next page.
std::string inner(const Addr& a, bool next) { return next ? "(" + a.text + ")+1" : a.text; }

// "LDAZ (((a)>>14)&0x3F)+$00": the RAM page table entry of the address (or of the next byte's).
Gen page_line(const std::string& mnemonic, unsigned opcode, const Addr& a, bool next = false) {
    // The operand is the page index itself, used as a zero-page address: the RAM page table starts
    // at $00. The opcode has the two-byte zero-page form, which keeps its size even when the
    // address is still unknown in pass 1.
    return gen(mnemonic + " (((" + inner(a, next) + ")>>14)&0x3F)+$00  ;load RAM-page number",
               hex({opcode, page_of(a.value + (next ? 1 : 0))}));
}
// "STA  $3800   ;set RAM-page"
Gen select_line(const std::string& mnemonic = "STA", unsigned opcode = nat::STA_ABS) {
    // Writing the table entry to $3800 switches the page seen in the RAM window, so this has to
    // come between the page load and the window access. Mnemonic and opcode vary because the entry
    // may travel in Y when A holds a value worth keeping.
    return gen(mnemonic + "  $3800   ;set RAM-page", word(opcode, 0x3800));
}
// An access inside the RAM window: "LDX  ((a)&0x3FFF)|0x4000  ;comment".
Gen window_line(const std::string& mnemonic, unsigned opcode, const Addr& a, const std::string& comment,
                bool next = false) {
    // Text and operand move on together when next is set. For $FFFFF the following byte is
    // expected at operand 0x4000 of page 0, by the wrap in page_of.
    return gen(mnemonic + "  ((" + inner(a, next) + ")&0x3FFF)|0x4000  ;" + comment,
               word(opcode, window_of(a.value + (next ? 1 : 0))));
}
const std::string kWithin = "load address within RAM-page";
const std::string kStoreWithin = "store to address within RAM-page";

// The runtime shape of an absolute word access (and the unresolved double word's).
Gen window_const(const Addr& a) {
    // An immediate load: X/Y receive the window address, not the memory behind it, because the
    // runtime routine does the access.
    return gen("LPT  #((" + a.text + ")&0x3FFF)|0x4000  ;" + kWithin, word(op::LPT_IMM, window_of(a.value)));
}
// Again an immediate, unlike page_line: A gets the page index, not the table entry behind it. For
// $7FFF that is 1.
Gen page_index(const Addr& a) {
    return gen("LDA  #((" + a.text + ")>>14)&0x3F              ;load RAM-page index",
               hex({op::LDA_IMM, page_of(a.value)}));
}

// ---- the table runner -------------------------------------------------------------------

struct Row {
    // Shown in the trace when a row fails, so it names the case that the row stands for.
    const char* what;
    // Brings the native registers or the fast-pointer switches into the state the case needs. Most
    // rows leave it empty, which puts the statement at kAt.
    std::string setup;      // statements before the one under test, each a whole line
    // Without indentation or newline; line() adds both. The same text finds the statement in the
    // listing again.
    std::string statement;  // the statement under test
    // The expected lines in order, compared as a whole: an extra, missing or reordered line fails
    // the row.
    std::vector<Gen> lines;
    // Assembler options. Left empty, a row tests the default level, which the expectations here
    // treat as -O2.
    std::vector<std::string> args = {};
    // Mostly an equ that defines a label after its use, so that its value is unknown in pass 1.
    std::string tail = {};  // lines behind the program's halt
};

// Eight blanks in front keep the statement out of the label column. listedStatement puts the same
// blanks in front, so both have to change together.
std::string line(const std::string& statement) { return "        " + statement + "\n"; }

// Picks a statement from the listing by its exact source text and returns the first match. A setup
// must therefore not contain the same text as the statement under test, or the setup's lines would
// be compared instead.
v2::Listed listedStatement(const std::string& lst, const std::string& statement) {
    for (const v2::Listed& l : v2::listed(lst))
        if (l.statement == "        " + statement) return l;
    // Reports and goes on with an empty result, so the caller's comparison fails as well but the
    // remaining rows still run.
    ADD_FAILURE() << "no statement " << statement << " in\n" << lst;
    return {};
}

// The generated lines of the statement, and the image holding exactly
// their bytes where the statement's code begins; the same again when a dead
// store behind the statement makes the assembly run a second time from
// pass 1000 (at the levels that remove dead code).
void expectLines(const std::vector<Row>& rows) {
    // Each row is assembled twice. The second source differs just behind the statement, so the
    // statement keeps its address and the expected jump targets hold for both.
    for (const Row& r : rows)
        for (bool rerun : {false, true}) {
            SCOPED_TRACE(std::string(r.what) + ": " + r.statement + (rerun ? ", with a dead store behind" : ""));
            // Two loads of r13 in a row: the second overwrites the first before any read, so the
            // first store is dead. r13 lies at $9A, which is the store searched for below.
            const std::string dead = rerun ? line("ld r13,#1") + line("ld r13,#2") : "";
            // The tail comes after halt, so a definition in it is met later than its use and does
            // not run as code.
            const std::string source = v2::program(r.setup + line(r.statement) + dead + line("halt") + r.tail);
            // Yields the listing and the image of the same assembly; the checks below compare one
            // with the other.
            zt::Assembled a = v2::assembleListed(source, r.args);
            const v2::Listed l = listedStatement(a.lst, r.statement);
            // On a failure the full listing is printed, which shows the lines that were generated
            // instead.
            EXPECT_EQ(l.lines, r.lines) << a.lst;
            // Both strings hold hex digits, two for each byte, so the comparison below reads like
            // a dump.
            std::string bytes, image;
            for (const Gen& g : l.lines) bytes += g.bytes;
            // The listed address is used as an index into the image. The bound on the image size
            // makes a short image fail the comparison instead of reading past its end. The cast
            // keeps a byte above 0x7F from turning into a large number by sign extension.
            for (std::size_t i = 0; i < bytes.size() / 2 && l.address + i < a.bin.size(); ++i)
                image += hex({static_cast<unsigned char>(a.bin[l.address + i])});
            // Compares the image with the bytes from the listing. Those were compared with the
            // row's own just before, so a listing that is right over a wrong image still fails
            // here.
            EXPECT_EQ(image, bytes);
            // True when none of the options that keep dead stores is given. -Os is not among them,
            // so its rows are expected to lose the store too.
            const bool removes = std::ranges::none_of(
                r.args, [](const std::string& o) { return o == "-O1" || o == "-O0" || o == "--no-remove-dead-code"; });
            if (rerun && removes) {
                // Makes sure the rerun case tests something: if the first store into r13 were
                // still there, the second assembly would not have removed dead code and the row
                // would just repeat the first one.
                EXPECT_TRUE(std::ranges::none_of(listedStatement(a.lst, "ld r13,#1").lines,
                                                 [](const Gen& g) { return g.text.find("SPT  $9A") != std::string::npos; }))
                    << "the rerun ran";
            }
        }
}

// Fast pointers switched on in front of the statement.
const std::string kP0 = line(".targetop fastptr-p0 on"), kP1 = line(".targetop fastptr-p1 on"),
                  kP2 = line(".targetop fastptr-p2 on");

// An offset from the start of the image. Jump targets inside an expected sequence are written as
// kAt plus the sizes of the lines before them, which holds just for rows with an empty setup.
constexpr unsigned kAt = 0x724;  // a statement without setup begins behind the runtime block of page 0

// ---- absolute addresses ---------------------------------------------------------------------

TEST(Vcpu2Mem, AbsoluteByteLoadsAndStores) {
    // The later address is 0x5678, page 1, so its expected operands differ from those of page 0:
    // an assembler that kept a placeholder zero from pass 1 would be noticed.
    const Addr a{"$1234", 0x1234}, top{"$FFFFF", 0xFFFFF}, minus{"-1", 0xFFFFF}, later{"dat", 0x5678};
    const Addr s{"$4567", 0x4567};
    // The order matters: A is used for the page switch, X then takes the byte, and Y, cleared at
    // the start, becomes the high byte when X/Y are stored.
    auto load = [](const Addr& at) {
        return std::vector<Gen>{kCly, page_line("LDAZ", op::LDA_ZP, at), select_line(),
                                window_line("LDX", nat::LDX_ABS, at, kWithin), store_xy(1)};
    };
    // The store through A serves three rows. They differ in how r1.l gets into A and which
    // register carries the page number: when A already holds the byte, the page goes through Y so
    // that A survives.
    const Gen storeA = window_line("STA", nat::STA_ABS, s, kStoreWithin);
    expectLines({
        {"the byte zero-extended into the register", "", "ldb r1,$1234", load(a)},
        {"the last address", "", "ldb r1,$FFFFF", load(top)},
        {"a resolved -1 is the last address", "", "ldb r1,-1", load(minus)},
        {"an address known only later: the page entry stays two bytes", "", "ldb r1,dat", load(later), {},
         "dat     equ $5678\n"},
        {"the byte from r.l", "", "stb r1,$4567",
         {page_line("LDAZ", op::LDA_ZP, s), select_line(), load_a(1), storeA}},
        {"X holds r.l (after ld)", line("ld r1,#$55"), "stb r1,$4567",
         {page_line("LDAZ", op::LDA_ZP, s), select_line(), window_line("STX", nat::STX_ABS, s, kStoreWithin)}},
        {"A holds r.l (after out): the page through Y", line("out r1,$10"), "stb r1,$4567",
         {page_line("LDYZ", op::LDY_ZP, s), select_line("STY", nat::STY_ABS), storeA}},
        {"without the tracker across statements", line("ld r1,#$55"), "stb r1,$4567",
         {page_line("LDAZ", op::LDA_ZP, s), select_line(), load_a(1), storeA}, {"--no-opt-code"}},
    });
}

// Whether a word crosses a RAM page decides the shape. $7FFF is the last byte of page 1 and its
// second byte is the first of page 2, so one page switch is not enough. dat is 0x1000 and does not
// cross, but this is not known in pass 1.
TEST(Vcpu2Mem, AbsoluteWordLoads) {
    const Addr near{"$1000", 0x1000}, straddling{"$7FFF", 0x7FFF}, top{"$FFFFF", 0xFFFFF}, later{"dat", 0x1000};
    // One page switch and one two-byte load, usable when both bytes lie in the same page and the
    // address is known from pass 1.
    auto three = [&](const Addr& a) {
        return std::vector<Gen>{page_line("LDAZ", op::LDA_ZP, a), select_line(),
                                window_line("LPT", nat::LPT_ABS, a, kWithin), store_xy(1)};
    };
    // Each byte gets its own page load and switch. X takes the low byte and must survive the
    // second switch, which goes through A; Y takes the high byte. The sizes are 2 + 3 + 3 + 2 + 3
    // + 3 + 2 = 18 bytes.
    auto six = [&](const Addr& a) {
        return std::vector<Gen>{page_line("LDAZ", op::LDA_ZP, a),       select_line(),
                                window_line("LDX", nat::LDX_ABS, a, kWithin), page_line("LDAZ", op::LDA_ZP, a, true),
                                select_line(),                          window_line("LDY", nat::LDY_ABS, a, kWithin, true),
                                store_xy(1)};
    };
    // The lines of the three-line form at the sizes of the six: the jump
    // skips the two fillers.
    const std::vector<Gen> over = {
        gen("LDA  ((($1000)>>14)&0x3F)+$00  ;load RAM-page number", hex({op::LDA_ZP, 0})),
        select_line(),
        gen("JMP  _N@0001 ;jump over unused memory (due to code optimization)", word(op::JMP, v2::cpu(kAt + 13))),
        gen("AND  #$FF", hex({op::AND_IMM, 0xFF})),
        gen("CMP  $FFFF", word(op::CMP_ABS, 0xFFFF)),
        gen("_N@0001 LPT  (($1000)&0x3FFF)|0x4000  ;" + kWithin, word(nat::LPT_ABS, 0x5000)),
        store_xy(1)};
    // Smaller than the six lines: X/Y hold the window address, A the page index, and the routine
    // returns the word in X/Y for the usual store.
    const std::vector<Gen> runtime = {window_const(straddling), page_index(straddling), jsr("vcpu_ldw_a"),
                                      store_xy(1)};
    // The same value as near, so the rows with dat and with $1000 differ only in when the address
    // becomes known.
    const std::string dat = "dat     equ $1000\n";
    // The same statement gives three shapes depending on level and address. The six-line form for
    // an unresolved address keeps the code size equal between passes, so the addresses of later
    // labels do not move.
    expectLines({
        {"-O1: three lines", "", "ldw r1,$1000", three(near), {"-O1"}},
        {"-O2 (the dead-code request): the jump over fillers", "", "ldw r1,$1000", over},
        {"-O2 with the rerun switched off: still the jump over", "", "ldw r1,$1000", over, {"--no-remove-dead-code"}},
        {"straddling two RAM pages: six lines", "", "ldw r1,$7FFF", six(straddling)},
        {"straddling at -O1", "", "ldw r1,$7FFF", six(straddling), {"-O1"}},
        {"the last address: the second byte at address 0", "", "ldw r1,$FFFFF", six(top)},
        {"unresolved in pass 1: six lines in every pass", "", "ldw r1,dat", six(later), {}, dat},
        {"-Os, straddling: vcpu_ldw_a", "", "ldw r1,$7FFF", runtime, {"-Os"}},
        {"-Os, unresolved in pass 1: vcpu_ldw_a", "", "ldw r1,dat",
         {window_const(later), page_index(later), jsr("vcpu_ldw_a"), store_xy(1)}, {"-Os"}, dat},
        {"-Os, a simple address: the jump over fillers", "", "ldw r1,$1000", over, {"-Os"}},
    });
}

// The mirror of the word loads. The value has to be in X/Y before the window access, and the page
// number goes through A, so the two do not disturb each other.
TEST(Vcpu2Mem, AbsoluteWordStores) {
    const Addr near{"$1000", 0x1000}, straddling{"$7FFF", 0x7FFF}, later{"dat", 0x1000};
    // The word is loaded once in front and stored as two bytes, X to the first address and Y to
    // the next, with a page switch before each. Again 18 bytes: 2 + 2 + 3 + 3 + 2 + 3 + 3.
    auto six = [&](const Addr& a) {
        return std::vector<Gen>{load_xy(1),
                                page_line("LDAZ", op::LDA_ZP, a),
                                select_line(),
                                window_line("STX", nat::STX_ABS, a, kStoreWithin),
                                page_line("LDAZ", op::LDA_ZP, a, true),
                                select_line(),
                                window_line("STY", nat::STY_ABS, a, kStoreWithin, true)};
    };
    // The jump target is kAt + 12: load 2, page 2, JMP 3 and the fillers 3 + 2. The two three-byte
    // lines behind the label make 18 bytes in all, the size of the six-line store. The fillers are
    // jumped over, so the AND does not touch the page number in A.
    const std::vector<Gen> over = {
        load_xy(1),
        page_line("LDAZ", op::LDA_ZP, near),
        gen("JMP  _N@0001 ;jump over unused memory (due to code optimization)", word(op::JMP, v2::cpu(kAt + 12))),
        gen("CMP  $FFFF", word(op::CMP_ABS, 0xFFFF)),
        gen("AND  #$FF", hex({op::AND_IMM, 0xFF})),
        gen("_N@0001 STA  $3800   ;set RAM-page", word(nat::STA_ABS, 0x3800)),
        window_line("SPT", nat::SPT_ABS, near, kStoreWithin)};
    // In the last row the previous store of r1 leaves the word in X/Y, so the load is left out.
    // The -Os row for a crossing address parks the word in $C0/$C1 first, because the routine's
    // address needs X, Y and A.
    expectLines({
        {"-O1: three lines, the value loaded after the page", "", "stw r1,$1000",
         {page_line("LDAZ", op::LDA_ZP, near), select_line(), load_xy(1),
          window_line("SPT", nat::SPT_ABS, near, kStoreWithin)},
         {"-O1"}},
        {"-O2: the jump over fillers", "", "stw r1,$1000", over},
        {"straddling: six lines", "", "stw r1,$7FFF", six(straddling)},
        {"unresolved in pass 1: six lines", "", "stw r1,dat", six(later), {}, "dat     equ $1000\n"},
        {"-Os, straddling: vcpu_stw_a with the word in temp1/temp2", "", "stw r1,$7FFF",
         {load_xy(1), gen("SPT  $C0     ;store to temp.register", hex({op::SPT_ZP, 0xC0})),
          window_const(straddling), page_index(straddling), jsr("vcpu_stw_a")},
         {"-Os"}},
        {"X/Y hold the register after the previous store", line("stw r1,$2000"), "stw r1,$1000",
         {page_line("LDAZ", op::LDA_ZP, near), select_line(), window_line("SPT", nat::SPT_ABS, near, kStoreWithin)},
         {"-O1", "--opt-code"}},
    });
}

// Double words go through a routine at every address tried here. It takes the window address in
// X/Y, the page index in A and the register's name in $C4, so the tests are about the order in
// which these four values are set up.
TEST(Vcpu2Mem, AbsoluteDoubleWords) {
    const Addr later{"dat", 0x3000};
    // Three bytes: opcode, target $C4 and the value 0x08, the name of r4. MOV goes past A, X and
    // Y, so it can come after the address has been loaded.
    const Gen mov4 = gen("MOV  $C4,#$08 ;load register name r4", hex({nat::MOV_ZPIMM, 0xC4, 0x08}));
    // $3000 lies in page 0, so the index is loaded by CLA. At $8000 the index is 2 and needs a
    // real load.
    const Gen page0 = gen("CLA          ;load RAM-page index", hex({op::CLA}));
    // The name is stored early if a register about to be overwritten holds it, and late otherwise.
    // For ldd r1,$8000 the page index 2 equals the name of r1, 2 * 1, so the A loaded for the
    // address can also be stored to $C4.
    expectLines({
        {"the name stored late by MOV", "", "ldd r4,$3000",
         {ld_xy(kWithin, 0x7000), page0, mov4, jsr("vcpu_ldd_a")}},
        {"a store calls vcpu_std_a", "", "std r4,$3000",
         {ld_xy(kWithin, 0x7000), page0, mov4, jsr("vcpu_std_a")}},
        {"X holds the name at the start: stored first", line("ld r0,#8"), "ldd r4,$3000",
         {gen("STX  $C4     ;load register name r4", hex({op::STX_ZP, 0xC4})), ld_xy(kWithin, 0x7000), page0,
          jsr("vcpu_ldd_a")}},
        {"A holds the name after the address loads: stored late from A", "", "ldd r1,$8000",
         {ld_xy(kWithin, 0x4000), ld_a(2, "load RAM-page index"),
          gen("STA  $C4     ;load register name r1", hex({op::STA_ZP, 0xC4})), jsr("vcpu_ldd_a")}},
        {"A holds the page already: loaded first", line("ld r0,#0"), "ldd r4,$1000",
         {ld_xy(kWithin, 0x5000), mov4, jsr("vcpu_ldd_a")}},
        {"into a fast pointer: the pointer follows", kP0, "ldd p0,$3000",
         {ld_xy(kWithin, 0x7000), page0, gen("MOV  $C4,#$10 ;load register name r8", hex({nat::MOV_ZPIMM, 0xC4, 0x10})),
          jsr("vcpu_ldd_a"), jsr("vcpu_upd_fp0")}},
        {"unresolved in pass 1: the MOV first", "", "ldd r4,dat",
         {mov4, window_const(later), page_index(later), jsr("vcpu_ldd_a")}, {}, "dat     equ $3000\n"},
        {"vcpu_ldd_a leaves the name in Y: the next one stores it from Y", line("ldd r4,$3000"), "std r4,$3000",
         {gen("STY  $C4     ;load register name r4", hex({op::STY_ZP, 0xC4})), ld_xy(kWithin, 0x7000), page0,
          jsr("vcpu_std_a")}},
    });
}

// ---- indirect and offset forms --------------------------------------------------------------

const Gen kStaLow = gen("STA  $82     ;store to register r1.l", hex({op::STA_ZP, 0x82}));
// The high byte is cleared directly because the routine returned the byte in A rather than X, so
// X/Y do not hold a zero-extended word to store.
const Gen kStzHigh = gen("STZ  $83     ;store to register r1.h", word(nat::STZ_ABS, 0x83));
// The text shows the offset in decimal, the byte is the number itself, so o must be at most 255;
// larger offsets take the xy_offset or name_offset lines.
Gen y_offset(unsigned o) { return gen(fmt("LDY  #(%u)&0xFF   ;load offset", o), hex({op::LDY_IMM, o})); }
// Word stores take the offset in A because X and Y are occupied by the word.
Gen a_offset(unsigned o) { return gen(fmt("LDA  #(%u)&0xFF   ;load offset", o), hex({op::LDA_IMM, o})); }
// The whole 16-bit offset in X/Y, for the _spo word routines. They work on sp alone and need no
// register name, which leaves both halves free. 300 becomes 0x012C.
Gen xy_offset(unsigned o) {
    return gen(fmt("LPT  #(%u)&0xFFFF ;load offset", o), word(op::LPT_IMM, o));
}
// Joins the lines of several groups in the order given, so that a sequence from name_offset can
// stand between single lines.
template <class... V>
std::vector<Gen> cat(V&&... parts) {
    // The fold appends the parts from left to right; the order is part of what is compared, so it
    // must stay that way.
    std::vector<Gen> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}
using G = std::vector<Gen>;

// Here d1 is the pair r2/r3 with the name 4, and p0, p1, p2 and sp have the names 0x10, 0x14, 0x18
// and 0x1C. names(2, 8) thus packs d1 and p0 as 0x1004. With a fast pointer no pointer name is
// passed: the routine is chosen by the pointer and Y or A carries the offset 0.
TEST(Vcpu2Mem, IndirectThroughAPointer) {
    // The store rows differ in where the argument that is left over goes: a byte store keeps the
    // pointer's name in Y and the byte in A, a word store needs X/Y for the word and moves the
    // name to A.
    expectLines({
        {"ldb, fast pointer: the byte in X, Y = 0", kP0, "ldb r1,(p0)", {kCly, jsr("vcpu_ldb_fp0"), store_xy(1)}},
        {"ldb: the byte from A stored by its own lines", "", "ldb r1,(p0)",
         {ld_y(0x10, "load register name"), jsr("vcpu_ldb_p"), kStaLow, kStzHigh}},
        {"ldb through sp: no fast form without an offset", "", "ldb r1,(sp)",
         {ld_y(0x1C, "load register name"), jsr("vcpu_ldb_p"), kStaLow, kStzHigh}},
        {"stb, fast pointer", kP0, "stb r1,(p0)", {load_a(1), kCly, jsr("vcpu_stb_fp0")}},
        {"stb", "", "stb r1,(p0)", {ld_y(0x10, "load register name"), load_a(1), jsr("vcpu_stb_p")}},
        {"ldw, fast pointer", kP1, "ldw r1,(p1)", {kCly, jsr("vcpu_ldw_fp1"), store_xy(1)}},
        {"ldw", "", "ldw r1,(p1)", {ld_y(0x14, "load register name"), jsr("vcpu_ldw_p"), store_xy(1)}},
        {"stw, fast pointer: the offset 0 in A", kP2, "stw r1,(p2)", {load_xy(1), kCla, jsr("vcpu_stw_fp2")}},
        {"stw: the pointer's name in A after the word", "", "stw r1,(p2)",
         {load_xy(1), ld_a(0x18, "load register name"), jsr("vcpu_stw_p")}},
        {"ldd, fast pointer: X = 2r, Y = 0", kP0, "ldd d1,(p0)",
         {ld_xy("load register name", 0x0004), jsr("vcpu_ldd_fp0")}},
        {"ldd", "", "ldd d1,(p0)", {names(2, 8), jsr("vcpu_ldd_p")}},
        {"std, fast pointer", kP0, "std d1,(p0)", {ld_xy("load register name", 0x0004), jsr("vcpu_std_fp0")}},
        {"std", "", "std d1,(p0)", {names(2, 8), jsr("vcpu_std_p")}},
        {"a pointer that is off uses the general routine", kP1, "ldw r1,(p0)",
         {ld_y(0x10, "load register name"), jsr("vcpu_ldw_p"), store_xy(1)}},
    });
}

// The fast limits follow from the one-byte offset and the access size: 255 for a byte, 254 for a
// word, 252 for a double word, so that the last byte is at offset 255 at most. Past the limit the
// general routine takes a 16-bit offset and the register's name, or the _spo routine for words and
// double words on sp.
TEST(Vcpu2Mem, RegisterPlusOffset) {
    // The general routine's arguments fill A, X and Y, so the byte to store is copied to $C2
    // without passing through a native register.
    const Gen movLow = gen("MOV  $C2,$82 ;load register r1.l", hex({op::MOV_ZPZP, 0xC2, 0x82}));
    // For the same reason the name of the data register, 4 for d1, goes to $C4 by MOV behind the
    // three argument loads.
    const Gen movName = gen("MOV  $C4,#$04 ;load register name r2", hex({nat::MOV_ZPIMM, 0xC4, 0x04}));
    // The fast double-word routines take both arguments in one LPT: 0x0604 is Y = 6, the offset,
    // and X = 4, the name of r2.
    const Gen nameOffset6 = ld_xy("load register name and offset", 0x0604);
    // In the row with ofs the value is 5 and would fit the fast form, but pass 1 does not know it,
    // so the general routine is expected. Double words on sp past the limit use name_offset(300,
    // 2): the name slot carries the data register, as sp is implied by the routine.
    expectLines({
        {"ldb, fast pointer: the offset in Y", kP0, "ldb r1,(p0+200)",
         {y_offset(200), jsr("vcpu_ldb_fp0"), store_xy(1)}},
        {"ldb, fast stack", "", "ldb r1,(sp+200)", {y_offset(200), jsr("vcpu_ldb_fs"), store_xy(1)}},
        {"ldb from sp beyond 255: the general routine, no _spo for bytes", "", "ldb r1,(sp+300)",
         cat(name_offset(300, 14), G{jsr("vcpu_ldb_po"), store_xy(1)})},
        {"ldb from sp without the fast stack", "", "ldb r1,(sp+4)",
         cat(name_offset(4, 14), G{jsr("vcpu_ldb_po"), store_xy(1)}), {"--no-fast-stack"}},
        {"ldb", "", "ldb r1,(p0+4)", cat(name_offset(4, 8), G{jsr("vcpu_ldb_po"), store_xy(1)})},
        {"ldb, fast pointer at its limit", kP0, "ldb r1,(p0+255)", {y_offset(255), jsr("vcpu_ldb_fp0"), store_xy(1)}},
        {"an offset unresolved in pass 1: the long lines, no fast routine", kP0, "ldb r1,(p0+ofs)",
         {gen("LDA  #(ofs)&0xFF  ;load offset.lo", hex({op::LDA_IMM, 5})),
          gen("LPT  #$1000+(((ofs)>>8)&0xFF)  ;load name of register r8 and offset.hi", word(op::LPT_IMM, 0x1000)),
          jsr("vcpu_ldb_po"), store_xy(1)},
         {},
         "ofs     equ 5\n"},
        {"stb, fast pointer", kP0, "stb r1,(p0+4)", {load_a(1), y_offset(4), jsr("vcpu_stb_fp0")}},
        {"stb, fast stack", "", "stb r1,(sp+4)", {load_a(1), y_offset(4), jsr("vcpu_stb_fs")}},
        {"stb: the byte by MOV to $C2", "", "stb r1,(p0+4)", cat(G{movLow}, name_offset(4, 8), G{jsr("vcpu_stb_po")})},
        {"stb, X holds r.l: the byte from X", line("ld r1,#5"), "stb r1,(p0+4)",
         cat(G{gen("STX  $C2     ;load register r1.l", hex({op::STX_ZP, 0xC2}))}, name_offset(4, 8),
             G{jsr("vcpu_stb_po")})},
        {"stb beyond the fast limit", kP0, "stb r1,(p0+256)", cat(G{movLow}, name_offset(256, 8), G{jsr("vcpu_stb_po")})},
        {"ldw, fast pointer", kP1, "ldw r1,(p1+200)", {y_offset(200), jsr("vcpu_ldw_fp1"), store_xy(1)}},
        {"ldw, fast pointer beyond its limit 254", kP1, "ldw r1,(p1+255)",
         cat(name_offset(255, 10), G{jsr("vcpu_ldw_po"), store_xy(1)})},
        {"ldw, fast stack", "", "ldw r1,(sp+4)", {y_offset(4), jsr("vcpu_ldw_fs"), store_xy(1)}},
        {"ldw from sp beyond 254: _spo with the offset in X/Y", "", "ldw r1,(sp+300)",
         {xy_offset(300), jsr("vcpu_ldw_spo"), store_xy(1)}},
        {"ldw", "", "ldw r1,(p0+4)", cat(name_offset(4, 8), G{jsr("vcpu_ldw_po"), store_xy(1)})},
        {"stw, fast pointer: the offset in A after the word", kP0, "stw r1,(p0+4)",
         {load_xy(1), a_offset(4), jsr("vcpu_stw_fp0")}},
        {"stw, fast stack", "", "stw r1,(sp+4)", {load_xy(1), a_offset(4), jsr("vcpu_stw_fs")}},
        {"stw to sp beyond 254: the word in temp1/temp2, _spo", "", "stw r1,(sp+300)",
         {load_xy(1), kToTemp, xy_offset(300), jsr("vcpu_stw_spo")}},
        {"stw", "", "stw r1,(p0+4)", cat(G{load_xy(1), kToTemp}, name_offset(4, 8), G{jsr("vcpu_stw_po")})},
        {"ldd, fast pointer: X = 2r, Y = the offset", kP0, "ldd d1,(p0+6)", {nameOffset6, jsr("vcpu_ldd_fp0")}},
        {"ldd, fast pointer at its limit", kP0, "ldd d1,(p0+252)",
         {ld_xy("load register name and offset", 0xFC04), jsr("vcpu_ldd_fp0")}},
        {"ldd beyond the fast limit 252", kP0, "ldd d1,(p0+253)",
         cat(name_offset(253, 8), G{movName, jsr("vcpu_ldd_po")})},
        {"ldd, fast stack", "", "ldd d1,(sp+6)", {nameOffset6, jsr("vcpu_ldd_fs")}},
        {"ldd from sp beyond 252: _spo with the destination's name", "", "ldd d1,(sp+300)",
         cat(name_offset(300, 2), G{jsr("vcpu_ldd_spo")})},
        {"ldd: the name to $C4 late", "", "ldd d1,(p0+6)", cat(name_offset(6, 8), G{movName, jsr("vcpu_ldd_po")})},
        {"std, fast pointer", kP0, "std d1,(p0+6)", {nameOffset6, jsr("vcpu_std_fp0")}},
        {"std, fast stack", "", "std d1,(sp+6)", {nameOffset6, jsr("vcpu_std_fs")}},
        {"std to sp beyond 252", "", "std d1,(sp+300)", cat(name_offset(300, 2), G{jsr("vcpu_std_spo")})},
        {"std", "", "std d1,(p0+6)", cat(name_offset(6, 8), G{movName, jsr("vcpu_std_po")})},
        {"vcpu_ldd_po leaves 2r in Y: the next name stored first from Y", line("ldd d1,(p0+6)"), "std d1,(p0+6)",
         cat(G{gen("STY  $C4     ;load register name r2", hex({op::STY_ZP, 0xC4}))}, name_offset(6, 8),
             G{jsr("vcpu_std_po")})},
    });
}

// A fast pointer is on from its "on" to its "off" or "pop", in every pass.
TEST(Vcpu2Mem, FastPointerPushAndPop) {
    // The switch is traced by the four loads: on after the first push, off after the second, on
    // again after one pop, and off, the state before the first push, after the last. The blank in
    // "push, off" is deliberate input as well.
    const std::string source = v2::program(line(".targetop fastptr-p0 push,on") + line("ldb r1,(p0)") +
                                           line(".targetop fastptr-p0 push, off") + line("ldb r2,(p0)") +
                                           line(".targetop fastptr-p0 pop") + line("ldb r3,(p0)") +
                                           line(".targetop fastptr-p0 pop") + line("ldb r4,(p0)") + line("halt"));
    zt::Assembled a = v2::assembleListed(source);
    auto routine = [&](const std::string& statement) { return listedStatement(a.lst, statement).lines.at(1); };
    EXPECT_EQ(routine("ldb r1,(p0)"), jsr("vcpu_ldb_fp0"));
    EXPECT_EQ(routine("ldb r2,(p0)"), jsr("vcpu_ldb_p"));
    EXPECT_EQ(routine("ldb r3,(p0)"), jsr("vcpu_ldb_fp0"));
    EXPECT_EQ(routine("ldb r4,(p0)"), jsr("vcpu_ldb_p"));
}

// ---- I/O ----------------------------------------------------------------------------------------

TEST(Vcpu2Mem, InAndOut) {
    // Reading through a register uses A, so the low byte is stored from A and the high byte
    // cleared separately, unless Y is known to hold 0.
    const Gen toLow = gen("STA  $86     ;store in register r3.l", hex({op::STA_ZP, 0x86}));
    const Gen zeroHigh = gen("STZ  $87     ;store zero in register r3.h", word(nat::STZ_ABS, 0x87));
    // The operand 0x88 is the location of r4; the port's address is the word stored there.
    const Gen readInd = gen("LDA  ($88)   ;load I/O-register from address in r4", hex({nat::LDA_IND, 0x88}));
    // Ports up to 255 get the two-byte zero-page opcode, higher ones and -1 (0xFFFF) the
    // three-byte absolute one. Writing through a register needs an index of 0, so the rows check
    // that a zero already in Y or X is reused and that CLY appears otherwise: ld r5,#$0100 leaves
    // X = 0 and Y = 1, hence the form with X.
    expectLines({
        {"in from a zero-page port", "", "in r3,$D0",
         {gen("LDX  ($D0)&0xFFFF  ;load I/O-register", hex({op::LDX_ZP, 0xD0})), kCly, store_xy(3)}},
        {"in from a port above 255", "", "in r3,$D000",
         {gen("LDX  ($D000)&0xFFFF  ;load I/O-register", word(nat::LDX_ABS, 0xD000)), kCly, store_xy(3)}},
        {"in from port -1: the last port", "", "in r3,-1",
         {gen("LDX  (-1)&0xFFFF  ;load I/O-register", word(nat::LDX_ABS, 0xFFFF)), kCly, store_xy(3)}},
        {"in through a register", "", "in r3,(r4)", {readInd, toLow, zeroHigh}},
        {"in through a register, Y holds 0", line("in r5,$10"), "in r3,(r4)",
         {readInd, gen("TAX", hex({op::TAX})), store_xy(3)}},
        {"out to a port", "", "out r3,$D0",
         {load_a(3), gen("STA  ($D0)&0xFFFF  ;write to I/O-register", hex({op::STA_ZP, 0xD0}))}},
        {"out to port -1", "", "out r3,-1",
         {load_a(3), gen("STA  (-1)&0xFFFF  ;write to I/O-register", word(nat::STA_ABS, 0xFFFF))}},
        {"out, X holds r.l", line("ld r3,#7"), "out r3,$D001",
         {gen("STX  ($D001)&0xFFFF  ;write to I/O-register", word(nat::STX_ABS, 0xD001))}},
        {"out, A holds r.l", line("out r3,$10"), "out r3,$11",
         {gen("STA  ($11)&0xFFFF  ;write to I/O-register", hex({op::STA_ZP, 0x11}))}},
        {"out through a register", "", "out r3,(r4)",
         {load_a(3), kCly, gen("STA  ($88),Y ;write to I/O-register addressed by r4", hex({nat::STA_INDY, 0x88}))}},
        {"out through a register, X holds 0", line("ld r5,#$0100"), "out r3,(r4)",
         {load_a(3), gen("STA  ($88),X ;write to I/O-register addressed by r4", hex({nat::STA_INDX, 0x88}))}},
        {"out through a register, Y = 0 after a byte loaded through a fast pointer", kP0 + line("ldb r1,(p0)"),
         "out r3,(r4)",
         {load_a(3), gen("STA  ($88),Y ;write to I/O-register addressed by r4", hex({nat::STA_INDY, 0x88}))}},
        {"out through a register, Y = 0 after vcpu_stb_p", line("stb r1,(p0)"), "out r3,(r4)",
         {load_a(3), gen("STA  ($88),Y ;write to I/O-register addressed by r4", hex({nat::STA_INDY, 0x88}))}},
    });
}

// ---- push, pop, stk -------------------------------------------------------------------------

TEST(Vcpu2Mem, PushAndPop) {
    // 0x0606 is a coincidence of two values: X = 6 is the byte count of r1 to r3, three registers
    // of two bytes, and Y = 6 the name of r3, the upper end.
    const Gen count13 = ld_xy("load count of bytes and upper register name", 0x0606);
    // The other constants are built alike: r0 to r15 gives 32 bytes and name 30, so 0x1E20; r9 to
    // r10 gives 4 bytes and name 0x14, so 0x1404. The last touches one half each of p0 and p1, and
    // both pointers must be updated, since half a change already makes a cached pointer differ
    // from its registers.
    expectLines({
        {"push through the fast stack (-O2)", "", "push r1,r3", {count13, jsr("vcpu_push_fs")}},
        {"push without it", "", "push r1,r3", {count13, jsr("vcpu_push")}, {"--no-fast-stack"}},
        {"push at -O1", "", "push r1,r3", {count13, jsr("vcpu_push")}, {"-O1"}},
        {"push all sixteen: 32 bytes, up to r15", "", "push r0,r15",
         {ld_xy("load count of bytes and upper register name", 0x1E20), jsr("vcpu_push_fs")}},
        {"pop", "", "pop r1,r3", {count13, jsr("vcpu_pop_fs")}},
        {"pop without the fast stack", "", "pop r1,r3", {count13, jsr("vcpu_pop")}, {"--no-fast-stack"}},
        {"pop into a fast pointer updates it", kP0, "pop r8,r9",
         {ld_xy("load count of bytes and upper register name", 0x1204), jsr("vcpu_pop_fs"), jsr("vcpu_upd_fp0")}},
        {"pop into two pointers: once for each pair", kP0 + kP1, "pop r9,r10",
         {ld_xy("load count of bytes and upper register name", 0x1404), jsr("vcpu_pop_fs"), jsr("vcpu_upd_fp0"),
          jsr("vcpu_upd_fp1")}},
        {"pop into sp: the pop routine keeps the stack itself", kP2, "pop r12,r15",
         {ld_xy("load count of bytes and upper register name", 0x1E08), jsr("vcpu_pop_fs"), jsr("vcpu_upd_fp2")}},
    });
}

TEST(Vcpu2Mem, StackContext) {
    // The target of the carry jump, behind the whole sequence: 2 + 2 for the loads, 3 for the
    // call, 3 for JPC, 3 + 3 for the two stores, 1 for TXS and 3 for the second call make 20
    // bytes.
    const unsigned behind1 = v2::cpu(kAt + 20);
    // stk 1 loads the new context into A, X and Y and asks the routine first; the three setting
    // lines rely on the registers it returns and are jumped over as one block. In stk 2 the PLR
    // comes before the call and in stk 3 the PHR after it, so that the call's own return address
    // is not mixed up with the one being moved.
    expectLines({
        {"stk 0: r = stack page and pointer, r+1 = zero page", "", "stk r0,0",
         {gen("TSX          ;load 8-bit stack pointer", hex({nat::TSX})),
          gen("LDY  $3B00   ;load stack-page number", word(nat::LDY_ABS, 0x3B00)), store_xy(0),
          gen("LDX  $3A00   ;load zero-page number", word(nat::LDX_ABS, 0x3A00)), kCly, store_xy(1)}},
        {"stk 0 into a fast pointer: one update for the pair", kP1, "stk r10,0",
         {gen("TSX          ;load 8-bit stack pointer", hex({nat::TSX})),
          gen("LDY  $3B00   ;load stack-page number", word(nat::LDY_ABS, 0x3B00)), store_xy(10),
          gen("LDX  $3A00   ;load zero-page number", word(nat::LDX_ABS, 0x3A00)), kCly, store_xy(11),
          jsr("vcpu_upd_fp1")}},
        {"stk 1: the context set unless the carry skips it", "", "stk r0,1",
         {load_a(1), load_xy(0), jsr("vcpu_stk1SetCtx"), gen("JPC  _N@0001", word(op::JPC, behind1)),
          gen("STA  $3A00   ;set zero-page number", word(nat::STA_ABS, 0x3A00)),
          gen("STY  $3B00   ;set stack-page number", word(nat::STY_ABS, 0x3B00)),
          gen("TXS          ;set 8-bit stack pointer", hex({nat::TXS})), jsr("vcpu_stk1IntEna"), gen("_N@0001")}},
        {"stk 2: the return address from the stack", "", "stk r0,2",
         {gen("STZ  $83     ;set register r1.h to 0", word(nat::STZ_ABS, 0x83)),
          gen("PLR          ;load call-return-address from stack", hex({nat::PLR})), jsr("vcpu_stk2"),
          gen("STA  $82     ;store to register r1.l", hex({op::STA_ZP, 0x82})), store_xy(0)}},
        {"stk 2, A holds 0: the high byte cleared from A", line("ld r5,#0"), "stk r0,2",
         {gen("STA  $83     ;set register r1.h to 0", hex({op::STA_ZP, 0x83})),
          gen("PLR          ;load call-return-address from stack", hex({nat::PLR})), jsr("vcpu_stk2"),
          gen("STA  $82     ;store to register r1.l", hex({op::STA_ZP, 0x82})), store_xy(0)}},
        {"stk 3: the return address onto the stack", "", "stk r0,3",
         {load_a(1), load_xy(0), jsr("vcpu_stk3"),
          gen("PHR          ;store call-return-address to stack", hex({nat::PHR}))}},
        {"stk 3 after stk 2: the registers are in A, X, Y already", line("stk r0,2"), "stk r0,3",
         {jsr("vcpu_stk3"), gen("PHR          ;store call-return-address to stack", hex({nat::PHR}))}},
    });
}

// ---- system and runtime calls ------------------------------------------------------------------

TEST(Vcpu2Mem, SystemCalls) {
    // These calls have more arguments than native registers: two register names go to $C0/$C1
    // first, which frees X/Y for the rest. For sc, 0x0405 is Y = 4, the name of r2, and X = 5, the
    // index; the largest index still fits its byte, giving 0x0CFF for r6.
    expectLines({
        {"sys: the names in temp1/temp2, the value in X/Y", "", "sys r1,r2,$1234",
         {names(1, 2), kToTemp, gen("LPT  #($1234)&0xFFFF ;load absolut value", word(op::LPT_IMM, 0x1234)),
          jsr("vcpu_sys")}},
        {"sys with -1: 0xFFFF", "", "sys r1,r2,-1",
         {names(1, 2), kToTemp, gen("LPT  #(-1)&0xFFFF ;load absolut value", word(op::LPT_IMM, 0xFFFF)),
          jsr("vcpu_sys")}},
        {"sc: X = the function index, Y = the name of t", "", "sc r0,r1,r2,5",
         {names(0, 1), kToTemp,
          gen("LPT  #$0400+(5)  ;load register name of r2 and function index", word(op::LPT_IMM, 0x0405)),
          jsr("vcpu_sc")}},
        {"sys writing a fast pointer's register updates the pointer", kP0, "sys r8,r2,1",
         {names(8, 2), kToTemp, gen("LPT  #(1)&0xFFFF ;load absolut value", word(op::LPT_IMM, 1)), jsr("vcpu_sys"),
          jsr("vcpu_upd_fp0")}},
        {"sc with the largest index", "", "sc r3,r4,r6,255",
         {names(3, 4), kToTemp,
          gen("LPT  #$0C00+(255)  ;load register name of r6 and function index", word(op::LPT_IMM, 0x0CFF)),
          jsr("vcpu_sc")}},
    });
}

TEST(Vcpu2Mem, RuntimeCalls) {
    // The rows are collected first and run together at the end, since many statements share one
    // shape and differ only in the routine.
    std::vector<Row> rows;
    struct Call {
        const char* statement;
        const char* routine;
    };
    // Both register names go to the routine and no store follows, so it is the routine that writes
    // the result register.
    const Call byNames[] = {{"mul r1,r2", "vcpu_mul16"}, {"muld r1,r2", "vcpu_mul32"}, {"mulx r1,r2", "vcpu_mulx"},
                            {"div r1,r2", "vcpu_div16"}, {"divd r1,r2", "vcpu_div32"}, {"modd r1,r2", "vcpu_mod32"},
                            {"slen r1,r2", "vcpu_slen"}, {"sout r1,r2", "vcpu_sout_len"}};
    // r1 and r2 are written here without the pair notation; the expected names 2 and 4 are the
    // same for the 16-bit and the 32-bit statements.
    for (const Call& c : byNames) rows.push_back({"X = 2r, Y = 2s", "", c.statement, {names(1, 2), jsr(c.routine)}});
    // The third name, 2 * 3 = 6, goes to A after the pair is loaded.
    for (const Call& c : {Call{"scpy r1,r2,r3", "vcpu_scpy"}, {"mset r1,r2,r3", "vcpu_mset"}, {"mcpy r1,r2,r3", "vcpu_mcpy"}})
        rows.push_back({"A = 2t after X/Y", "", c.statement, {names(1, 2), ld_a(6, "load register name"), jsr(c.routine)}});
    // The name of r0 is 0. If A already holds 0, as after ld r5,#0, no line is expected for it;
    // the next row shows the CLA that appears when A is unknown.
    rows.push_back({"A = 2t = 0, and A holds 0: A first, nothing to load", line("ld r5,#0"), "scpy r1,r2,r0",
                    {names(1, 2), jsr("vcpu_scpy")}});
    rows.push_back({"A = 2t = 0 otherwise: CLA after X/Y", "", "scpy r1,r2,r0",
                    {names(1, 2), gen("CLA          ;load register name", hex({op::CLA})), jsr("vcpu_scpy")}});
    // gts and cin return a word in X/Y, so here the statement's own code has to store it, in
    // contrast to the routines called by name.
    rows.push_back({"gts: the result from X/Y", "", "gts r1", {jsr("vcpu_gts"), store_xy(1)}});
    rows.push_back({"cin", "", "cin r1", {jsr("vcpu_cin"), store_xy(1)}});
    rows.push_back({"cout: the character in A", "", "cout r1", {load_a(1), jsr("vcpu_cout")}});
    // With a single register name X is enough, so a two-byte LDX is expected instead of LPT.
    rows.push_back({"sout: X = 2r", "", "sout r1",
                    {gen("LDX  #0x02   ;load register name", hex({op::LDX_IMM, 2})), jsr("vcpu_sout")}});
    // Writing r8 changes p0, whose cached form would then be out of date, so the update call must
    // come after the store.
    rows.push_back({"a result into a fast pointer updates it", kP0, "gts r8",
                    {jsr("vcpu_gts"), store_xy(8), jsr("vcpu_upd_fp0")}});
    // r14 is part of sp. The fast stack keeps its own copy of the stack address, so the result of
    // mul in r14 needs the stack update, although no pointer was switched on.
    rows.push_back({"a result into sp updates the fast stack", "", "mul r14,r2",
                    {names(14, 2), jsr("vcpu_mul16"), jsr("vcpu_upd_stackp")}});
    // The rows without setup start at kAt as elsewhere, but none of these shapes contains a jump,
    // so no expected line depends on that.
    expectLines(rows);
}

// The address is computed at assembly time, so no routine is called. For buffer 3, 0xFB000 + 0x300
// = 0xFB300 is split into 0xB300 for r4 and 0x000F for r5; -1 is taken as 15 and gives 0xBF00. The
// physical address fits one register: 0x7000 + 15 * 256 = 0x7F00.
TEST(Vcpu2Mem, TransferBufferAddresses) {
    expectLines({
        {"gtbv: 0xFB000 + 256n into r, r+1", "", "gtbv r4,3",
         {ld_xy("transfer buffer virt. address, low", 0xB300), store_xy(4),
          gen("LPT  #$000F  ;transfer buffer virt. address, high", word(op::LPT_IMM, 0x000F)), store_xy(5)}},
        {"gtbv with -1: buffer 15", "", "gtbv r4,-1",
         {ld_xy("transfer buffer virt. address, low", 0xBF00), store_xy(4),
          gen("LPT  #$000F  ;transfer buffer virt. address, high", word(op::LPT_IMM, 0x000F)), store_xy(5)}},
        {"gtbp: 0x7000 + 256n", "", "gtbp r4,15", {ld_xy("transfer buffer physical address", 0x7F00), store_xy(4)}},
        {"gtbp into a fast pointer", kP1, "gtbp r10,0",
         {ld_xy("transfer buffer physical address", 0x7000), store_xy(10), jsr("vcpu_upd_fp1")}},
    });
}

// ---- messages -------------------------------------------------------------------------------------

TEST(Vcpu2Mem, OperandMessages) {
    // Collects one source per statement and checks them in one go, so a wrong message for one
    // statement does not hide the others.
    std::vector<zt::ErrorRow> rows;
    // The statement text also serves as the name of the row.
    auto add = [&](const char* statement, const char* message) {
        rows.push_back({statement, v2::program(line(statement)), zt::errorAt(3, message)});
    };
    // $100000 is the first value that needs a 21st bit. The last valid one, $FFFFF, is covered by
    // the absolute load tests.
    for (const char* s : {"ldb r0,$100000", "stb r0,$100000", "ldw r0,$100000", "stw r0,$100000", "ldd r0,$100000",
                          "std r0,$100000"})
        add(s, "Value does not fit into 20 bit");
    // $10000 is the first value past 16 bits. It is tried in offsets, ports and the sys value
    // alike; the same operands accept -1 as 0xFFFF for ports and sys.
    for (const char* s : {"ldb r0,(p0+$10000)", "stb r0,(p0+$10000)", "ldw r0,(sp+$10000)", "stw r0,(p1+$10000)",
                          "ldd r0,(p2+$10000)", "std r0,(sp+$10000)", "in r0,$10000", "out r0,$10000",
                          "sys r0,r1,$10000"})
        add(s, "Value does not fit into 16 bit");
    // Unlike the ports, sys and gtbv, sc does not take -1 as the highest value: both ends outside
    // 0 to 255 are refused.
    for (const char* s : {"sc r0,r1,r2,256", "sc r0,r1,r2,-1"}) add(s, "Value does not fit into 8 bit");
    // The range has to run upwards from the first register to the second; both examples run
    // downwards.
    for (const char* s : {"push r3,r1", "pop sp.h,r0"}) add(s, "Illegal range of operands");
    // Functions 0 to 3 exist, so the numbers just outside on either side are tried.
    for (const char* s : {"stk r0,4", "stk r0,-1"}) add(s, "Illegal STK function number");
    // 16 is the first buffer number past four bits; 15 is accepted in the test of the buffer
    // addresses.
    for (const char* s : {"gtbv r0,16", "gtbp r0,16"}) add(s, "Value does not fit into 4 bit");
    // The label later is not defined anywhere in this source, so the count stays unknown. The
    // generated constants contain the finished address, not an expression, which is why the value
    // is needed.
    add("gtbv r0,later", "Count-parameter could not be resolved, please check your code!");
    zt::expectErrors(rows);
}

// ---- across statements --------------------------------------------------------------------------

// ldb r,(s) without a fast pointer leaves the byte in A, which it stored
// with its own lines: the next statement finds r.l in A.
TEST(Vcpu2Mem, AByteLoadedThroughAPointerStaysInA) {
    // p0 is not switched on, so the general routine is used and returns the byte in A.
    zt::Assembled a = v2::assembleListed(v2::program(line("ldb r1,(p0)") + line("out r1,$10") + line("halt")));
    // One line is left: no load of $82 in front, since A still equals r1.l.
    EXPECT_EQ(listedStatement(a.lst, "out r1,$10").lines,
              (G{gen("STA  ($10)&0xFFFF  ;write to I/O-register", hex({op::STA_ZP, 0x10}))}));
}

// A register load whose register is written again before it is read loses
// its store in the dead-code rerun (-O2); -O1 keeps it.
TEST(Vcpu2Mem, DeadLoadStoresGo) {
    // Pairs a statement with the lines expected while its result is read and while it is not.
    struct Case {
        const char* load;
        // The store takes one line or two, depending on whether the byte came back in A or the
        // word in X/Y.
        G live;  // its lines while the store stays
        // The call or the port read stays even when its result is unused, because it may have
        // effects besides the register; only the store is dropped.
        G dead;
    };
    // The three cases cover the different ways a result is stored: from A after a routine, from A
    // after a port read, and from X/Y.
    const Case cases[] = {
        {"ldb r1,(p0)", {ld_y(0x10, "load register name"), jsr("vcpu_ldb_p"), kStaLow, kStzHigh},
         {ld_y(0x10, "load register name"), jsr("vcpu_ldb_p")}},
        {"in r1,(r4)",
         {gen("LDA  ($88)   ;load I/O-register from address in r4", hex({nat::LDA_IND, 0x88})),
          gen("STA  $82     ;store in register r1.l", hex({op::STA_ZP, 0x82})),
          gen("STZ  $83     ;store zero in register r1.h", word(nat::STZ_ABS, 0x83))},
         {gen("LDA  ($88)   ;load I/O-register from address in r4", hex({nat::LDA_IND, 0x88}))}},
        {"gts r1", {jsr("vcpu_gts"), store_xy(1)}, {jsr("vcpu_gts")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        // ld r1,#2 overwrites r1 before out reads it, so the value from the first statement is not
        // seen by anything.
        const std::string source = v2::program(line(c.load) + line("ld r1,#2") + line("out r1,$10") + line("halt"));
        EXPECT_EQ(listedStatement(v2::assembleListed(source).lst, c.load).lines, c.dead);
        // The same source at -O1, where dead code is not removed, still has its stores. This shows
        // that the shorter form comes from the removal and not from the statement itself.
        EXPECT_EQ(listedStatement(v2::assembleListed(source, {"-O1"}).lst, c.load).lines, c.live);
        // Read before it is written again: the store stays.
        const std::string read = v2::program(line(c.load) + line("mul r2,r1") + line("ld r1,#2") + line("halt"));
        // Here mul reads r1 as its second operand before it is overwritten, so the store must
        // survive at the default level too.
        EXPECT_EQ(listedStatement(v2::assembleListed(read).lst, c.load).lines, c.live);
    }
}

// muld, divd and modd take 32-bit registers by name: a store into the high
// word of either operand is read by the routine and stays, where a store
// into a register the statement does not name goes.
TEST(Vcpu2Mem, DoubleWordOperandsKeepTheStoresTheyRead) {
    // d0 is r0/r1 and d1 is r2/r3. The source names neither r1 nor r3 directly, so the dead-code
    // removal has to know that these statements read pairs.
    for (const char* statement : {"muld d0,d1", "divd d0,d1", "modd d0,d1"})
        for (unsigned r : {1u, 3u, 5u}) {
            SCOPED_TRACE(fmt("r%u, ", r) + statement);
            const std::string first = fmt("ld r%u,#5", r);
            // The second load of the same register makes the first one dead unless the statement
            // between them reads it: without it the store could stay for want of an overwrite, and
            // the case r5 would prove nothing.
            const std::string source =
                v2::program(line(first) + line(statement) + line(fmt("ld r%u,#6", r)) + line("halt"));
            const G lines = listedStatement(v2::assembleListed(source).lst, first).lines;
            // Looks for any SPT in the first load's lines, since it stores its register through
            // X/Y.
            const bool stays = std::ranges::any_of(lines, [&](const Gen& g) { return g.text.find("SPT") != std::string::npos; });
            // A store into r1 or r3 must be there, the one into r5 must be gone.
            EXPECT_EQ(stays, r != 5);
        }
}

// ---- run on the model of the Torva CPU -----------------------------------------------------
//
// The program runs as the machine starts it: through page 0's runtime
// block, to its halt. RAM page index i of the program is RAM page 0x20 + i;
// the expected memory is found through that table from the virtual
// address, as the machine's convention says.

struct Machine : v2::Machine {
    // Two ROM pages, so the image may be up to 64 KB. Their numbers are neither 0 nor adjacent, so
    // code that took a program page number for a ROM page number would select the wrong page.
    explicit Machine(const std::string& image) : v2::Machine(image, {0x05, 0x11}) {}
    // The limit ends a program that loops forever. The check inside runToHalt returns just from
    // that function on a failure, so the caller's checks still run on the machine as it stopped.
    void run() { runToHalt(1'000'000); }
};

// Assembles `body` with a halt behind it (and `tail` behind that) and runs
// it; `prepare` may set up the machine first.
Machine runProgram(const std::string& body, const std::vector<std::string>& args = {}, const std::string& tail = {},
                   const std::function<void(Machine&)>& prepare = {}) {
    // The tail follows halt, so it can hold definitions without being executed.
    Machine m(v2::assembleListed(v2::program(body + line("halt") + tail), args).bin);
    // Called after the pages and tables are set up and before the first instruction, so what it
    // writes has to outlive the runtime's initialisation in page 0.
    if (prepare) prepare(m);
    m.run();
    // The machine is returned by value. A hook installed by prepare stays inside it, so it should
    // use the cpu passed to it and not keep a reference to the machine it was given here.
    return m;
}

// r = v as two statements of the vcpu2 source.
std::string set(unsigned r, unsigned v) { return line(fmt("ld r%u,#$%04X", r, v)); }
// A 24-bit virtual address into a register pair.
std::string pointer(unsigned r, uint32_t address) { return set(r, address & 0xFFFF) + set(r + 1, address >> 16); }

// A value stored through each addressing form and loaded back through it:
// words, double words and bytes where the access crosses from one RAM page
// into the next (a byte at the last byte of a page and at the first of the
// next), and inside a page. The bytes stored are where the virtual address
// says.
TEST(Vcpu2MemRun, StoredThenLoadedBackAcrossARamPageBoundary) {
    // Every size runs with every form, 8 times 11 programs. The bytes in memory are checked as
    // well as the reloaded registers, because a store and a load that share the same wrong address
    // would still agree with each other.
    struct Size {
        const char* what;
        // The address of the first byte. 0x7FFF is the last byte of RAM page 1, so a word there
        // ends in page 2.
        uint32_t address;
        std::string before;             // the value to store
        // The operand is filled in per form, which lets one list of sizes serve all addressing
        // forms.
        const char *store, *load;       // with {} for the operand
        // Low byte first. The byte cases list a second byte 0x00, which shows that a byte store
        // leaves its neighbour alone.
        std::vector<uint8_t> bytes;     // in memory from the address on
        std::vector<std::pair<unsigned, uint16_t>> loaded;  // registers after the load
    };
    // r6 and r7 start as 0xFFFF so that a load which writes nothing, or forgets to clear the high
    // byte, is seen. r1 to r3, r6 and r7 do not overlap the pointer registers r8 to r15 used by
    // the forms.
    const std::string values = set(1, 0xBEEF) + set(2, 0x5678) + set(3, 0x1234) + set(6, 0xFFFF) + set(7, 0xFFFF);
    // The double word at 0x7FFE has two bytes on each side of the page boundary. At 0x8000 the
    // window position starts again at 0x4000, which checks the first byte of a page.
    const Size sizes[] = {
        {"a word straddling", 0x7FFF, values, "stw r1,{}", "ldw r6,{}", {0xEF, 0xBE}, {{6, 0xBEEF}}},
        {"a word inside the page", 0x7FFE, values, "stw r1,{}", "ldw r6,{}", {0xEF, 0xBE}, {{6, 0xBEEF}}},
        {"a double word", 0x7FFE, values, "std d1,{}", "ldd r6,{}", {0x78, 0x56, 0x34, 0x12}, {{6, 0x5678}, {7, 0x1234}}},
        {"the last byte of a page", 0x7FFF, values, "stb r1,{}", "ldb r6,{}", {0xEF, 0x00}, {{6, 0x00EF}}},
        {"the first byte of a page", 0x8000, values, "stb r1,{}", "ldb r6,{}", {0xEF, 0x00}, {{6, 0x00EF}}},
        // Inside a page (where the fast stack reaches its stack directly).
        {"a word inside a page", 0x6004, values, "stw r1,{}", "ldw r6,{}", {0xEF, 0xBE}, {{6, 0xBEEF}}},
        {"a double word inside a page", 0x6004, values, "std d1,{}", "ldd r6,{}", {0x78, 0x56, 0x34, 0x12},
         {{6, 0x5678}, {7, 0x1234}}},
        {"a byte inside a page", 0x6004, values, "stb r1,{}", "ldb r6,{}", {0xEF, 0x00}, {{6, 0x00EF}}},
    };
    struct Form {
        const char* what;
        // Runs before the values are loaded and puts address minus offset into the pointer, if the
        // form has one.
        std::function<std::string(uint32_t)> setup;    // for the address
        // The text that replaces the braces in the statement; it may depend on the address, as in
        // the absolute form.
        std::function<std::string(uint32_t)> operand;
        std::vector<std::string> args = {};
        // Ends in front of the number: the address is appended when the program is put together.
        std::string tail = {};
    };
    // For the absolute forms, which need no register prepared.
    auto none = [](uint32_t) { return std::string(); };
    auto absolute = [](uint32_t a) { return fmt("$%X", a); };
    // Lowers the pointer by the offset, so that the operand adds it back. For 0x8000 and $1F0 the
    // pointer is 0x7E10, and adding the low bytes 0x10 and 0xF0 carries into the next byte. The
    // inner function copies reg and offset because it is used after this one has returned.
    auto through = [](unsigned reg, int offset) {
        return [=](uint32_t a) { return pointer(reg, a - static_cast<uint32_t>(offset)); };
    };
    // Offsets pick the routine: $1F0 and 300 lie past every fast limit, $F within them. The form
    // with a carry sets p2 to 0xFFF0 and defines ofs before its use, so the sum passes 0xFFFF and
    // the upper word has to take the carry: 0xFFF0 + 0x800F = 0x17FFF.
    const Form forms[] = {
        {"absolute, -O1", none, absolute, {"-O1"}},
        {"absolute, -O2", none, absolute},
        {"absolute, -Os", none, absolute, {"-Os"}},
        {"absolute, an address known only later", none, [](uint32_t) { return std::string("at"); }, {}, "at      equ "},
        {"absolute, an address known only later, -Os", none, [](uint32_t) { return std::string("at"); }, {"-Os"},
         "at      equ "},
        {"through a pointer", through(8, 0), [](uint32_t) { return std::string("(p0)"); }},
        {"register plus offset", through(10, 0x1F0), [](uint32_t) { return std::string("(p1+$1F0)"); }},
        {"register plus offset, the carry into bits 16-23",
         [](uint32_t a) { return pointer(12, 0xFFF0) + fmt("ofs     equ $%X\n", a - 0xFFF0); },
         [](uint32_t) { return std::string("(p2+ofs)"); }},
        {"sp, the fast stack's cache near the window's end", through(14, 0xF),
         [](uint32_t) { return std::string("(sp+$F)"); }},
        {"sp beyond the fast stack's offsets", through(14, 300), [](uint32_t) { return std::string("(sp+300)"); }},
        {"sp without the fast stack", through(14, 0xF), [](uint32_t) { return std::string("(sp+$F)"); },
         {"--no-fast-stack"}},
    };
    // The trace names form and size together, as a failure may belong to one combination only.
    for (const Form& f : forms)
        for (const Size& z : sizes) {
            SCOPED_TRACE(std::string(f.what) + ", " + z.what);
            // The carry form adds 0x10000 to the address.
            const uint32_t address = z.address + (std::string(f.what).find("carry") != std::string::npos ? 0x10000 : 0);
            // Puts the same operand into the store and the load, so both use the same address
            // form.
            auto with = [&](const char* statement) {
                std::string t = statement;
                t.replace(t.find("{}"), 2, f.operand(address));
                return line(t);
            };
            // Completes the definition of the label, for example "at      equ $7FFF". Behind halt
            // it is met after its use.
            const std::string tail = f.tail.empty() ? "" : f.tail + fmt("$%X\n", address);
            // The pointer is set before the values; store and load follow directly, so register
            // contents tracked across statements are exercised too.
            Machine m = runProgram(f.setup(address) + z.before + with(z.store) + with(z.load), f.args, tail);
            // Goes through the model's own page mapping byte by byte, independent of the code
            // under test, also where the access crosses into the next page.
            for (std::size_t i = 0; i < z.bytes.size(); ++i)
                EXPECT_EQ(m.ram(address + static_cast<uint32_t>(i)), z.bytes[i]) << "byte " << i;
            for (auto [r, v] : z.loaded) EXPECT_EQ(m.reg(r), v) << "r" << r;
            // The absolute, pointer and sp routines used here are in the runtime block of the
            // program's own page, so no call may leave it.
            EXPECT_TRUE(m.cpu.bankCalls().empty()) << "the runtime bank is not needed";
        }
}

// The runtime shapes whose routines live in the runtime bank: the calls
// the program makes there, in order, with the registers the routines'
// contracts name (the first call's); what a routine returns is put in by
// the test and must reach the registers.
TEST(Vcpu2MemRun, CallsIntoTheRuntimeBank) {
    // What the routine hands back. The fields left out are 0, so for ldb {0, 0x77, 0} means the
    // byte in X with Y = 0, which becomes the high byte of the register.
    struct Returns {
        uint8_t a = 0, x = 0, y = 0;
        bool carry = false;
    };
    // Local to this test and different from the Row of the table runner: it describes calls seen
    // while running, not listing lines.
    struct Row {
        const char* what;
        std::string code;
        // The entries expected in the bank, in order and in full. Calls that stay in page 0, such
        // as the pointer updates, do not appear.
        std::vector<std::string> calls;
        // Signed and wider than a byte, so that -1 cannot be mistaken for a register value.
        int a, x, y;  // -1: not part of the contract
        Returns returns = {};
        // Registers checked after the halt, to show that the returned values were stored.
        std::vector<std::pair<unsigned, uint16_t>> after = {};
        // Read while the first call is in progress, because $C0/$C1 are temporaries and may change
        // afterwards.
        std::vector<std::pair<uint16_t, uint8_t>> memory = {};  // bytes at the first call
        std::vector<std::string> args = {};
    };
    // Switches the pointer on first and then loads its registers, so the loads also bring the
    // pointer itself up to date before the access.
    const std::string p0 = kP0 + pointer(8, 0x1234), p1 = kP1 + pointer(10, 0x2345), p2 = kP2 + pointer(12, 0x3456);
    // Register names show up as doubled numbers: for mcpy r5,r6,r7 X = 10, Y = 12 and A = 14. The
    // two stk 1 rows differ in the returned carry: if set, the second call must be missing; if
    // clear, vcpu_stk1IntEna follows.
    const std::vector<Row> rows = {
        {"ldb, fast pointer: the offset in Y, the byte back in X", p0 + line("ldb r1,(p0+5)"), {"vcpu_ldb_fp0"}, -1, -1, 5,
         {0, 0x77, 0}, {{1, 0x0077}}},
        {"ldb, fast pointer, no offset", p0 + line("ldb r1,(p0)"), {"vcpu_ldb_fp0"}, -1, -1, 0, {0, 0x77, 0}, {{1, 0x77}}},
        {"stb, fast pointer: the byte in A", p1 + set(1, 0x0042) + line("stb r1,(p1+5)"), {"vcpu_stb_fp1"}, 0x42, -1, 5},
        {"ldw, fast pointer: the word back in X/Y", p2 + line("ldw r1,(p2+6)"), {"vcpu_ldw_fp2"}, -1, -1, 6,
         {0, 0x34, 0x12}, {{1, 0x1234}}},
        {"stw, fast pointer: the offset in A, the word in X/Y", p0 + set(1, 0xBEEF) + line("stw r1,(p0+6)"),
         {"vcpu_stw_fp0"}, 6, 0xEF, 0xBE},
        {"stw, fast pointer, no offset", p2 + set(1, 0xBEEF) + line("stw r1,(p2)"), {"vcpu_stw_fp2"}, 0, 0xEF, 0xBE},
        {"ldd, fast pointer: X = 2r, Y = the offset", p1 + line("ldd d1,(p1+8)"), {"vcpu_ldd_fp1"}, -1, 4, 8},
        {"std, fast pointer", p0 + line("std d1,(p0)"), {"vcpu_std_fp0"}, -1, 4, 0},
        {"mul", line("mul r1,r2"), {"vcpu_mul16"}, -1, 2, 4},
        {"muld", line("muld d1,d2"), {"vcpu_mul32"}, -1, 4, 8},
        {"mulx", line("mulx r1,r2"), {"vcpu_mulx"}, -1, 2, 4},
        {"div", line("div r1,r2"), {"vcpu_div16"}, -1, 2, 4},
        {"divd", line("divd d1,d2"), {"vcpu_div32"}, -1, 4, 8},
        {"modd", line("modd d1,d2"), {"vcpu_mod32"}, -1, 4, 8},
        {"slen", line("slen r1,r2"), {"vcpu_slen"}, -1, 2, 4},
        {"scpy: A = 2t", line("scpy r1,r2,r3"), {"vcpu_scpy"}, 6, 2, 4},
        {"mset", line("mset r1,r2,r3"), {"vcpu_mset"}, 6, 2, 4},
        {"mcpy", line("mcpy r5,r6,r7"), {"vcpu_mcpy"}, 14, 10, 12},
        {"gts: the result from X/Y", line("gts r1"), {"vcpu_gts"}, -1, -1, -1, {0, 0x34, 0x12}, {{1, 0x1234}}},
        {"cin", line("cin r3"), {"vcpu_cin"}, -1, -1, -1, {0, 0xCD, 0xAB}, {{3, 0xABCD}}},
        {"cout: the character in A", set(1, 0x0041) + line("cout r1"), {"vcpu_cout"}, 0x41, -1, -1},
        {"sout: X = 2r", line("sout r5"), {"vcpu_sout"}, -1, 10, -1},
        {"sout with a length", line("sout r5,r6"), {"vcpu_sout_len"}, -1, 10, 12},
        {"sys: the names in temp1/temp2, the value in X/Y", line("sys r1,r2,$1234"), {"vcpu_sys"}, -1, 0x34, 0x12,
         {}, {}, {{0xC0, 2}, {0xC1, 4}}},
        {"sys with -1", line("sys r1,r2,-1"), {"vcpu_sys"}, -1, 0xFF, 0xFF},
        {"sc: X = the function index, Y = 2t", line("sc r0,r1,r2,5"), {"vcpu_sc"}, -1, 5, 4, {}, {},
         {{0xC0, 0}, {0xC1, 2}}},
        {"push without the fast stack: X = the byte count, Y = 2s", line("push r1,r3"), {"vcpu_push"}, -1, 6, 6, {}, {},
         {}, {"--no-fast-stack"}},
        {"pop without the fast stack", line("pop r2,r5"), {"vcpu_pop"}, -1, 8, 10, {}, {}, {}, {"--no-fast-stack"}},
        {"stk 1, the carry set: the context is left", set(0, 0x1234) + set(1, 0x0056) + line("stk r0,1"),
         {"vcpu_stk1SetCtx"}, 0x56, 0x34, 0x12, {0, 0, 0, true}, {}, {}},
        {"stk 1, the carry clear: the context set, interrupts on", set(0, 0x1234) + set(1, 0x0056) + line("stk r0,1"),
         {"vcpu_stk1SetCtx", "vcpu_stk1IntEna"}, 0x56, 0x34, 0x12},
        {"stk 2: the return address and its page byte", line("stk r0,2"), {"vcpu_stk2"}, -1, -1, -1, {0x42, 0x34, 0x12},
         {{0, 0x1234}, {1, 0x0042}}},
        {"stk 3: r.l in A, r in X/Y", set(0, 0x1234) + set(1, 0x0056) + line("stk r0,3"), {"vcpu_stk3"}, 0x56, 0x34, 0x12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Filled by the hook and compared afterwards. It lives as long as the returned machine,
        // whose hook still refers to it.
        std::vector<std::pair<uint16_t, uint8_t>> seen;
        Machine m = runProgram(r.code, r.args, {}, [&](Machine& mm) {
            mm.cpu.onBankCall = [&](torva::Cpu& cpu, const torva::BankCall& call) {
                // Only the first routine gets answers. For a later call such as vcpu_stk1IntEna
                // the registers stay as they are.
                if (call.entry != kRoutine.at(r.calls[0])) return;
                // The memory is read before the registers are replaced, at the moment the routine
                // would look at it.
                for (auto [at, v] : r.memory) seen.push_back({at, cpu.read(at)});
                // Overwriting the registers makes the hook play the routine's return; the program
                // continues with these values after the call.
                cpu.a = r.returns.a;
                cpu.x = r.returns.x;
                cpu.y = r.returns.y;
                cpu.carry = r.returns.carry;
            };
        });
        const std::vector<torva::BankCall>& calls = m.cpu.bankCalls();
        // An assertion rather than an expectation, because calls[0] is used below and must exist.
        // It ends the whole test, so later rows do not run after a wrong count.
        ASSERT_EQ(calls.size(), r.calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].entry, kRoutine.at(r.calls[i])) << i;
        // Pairs the expected value with the register as recorded at the first call, before the
        // hook changed it.
        const std::pair<int, uint8_t> regs[] = {{r.a, calls[0].a}, {r.x, calls[0].x}, {r.y, calls[0].y}};
        for (std::size_t i = 0; i < 3; ++i) {
            // Skips registers that the contract does not name; their content may be anything.
            if (regs[i].first >= 0) {
                EXPECT_EQ(regs[i].second, regs[i].first) << "AXY"[i];
            }
        }
        // Also compared when the row lists nothing, in which case nothing must have been read.
        EXPECT_EQ(seen, r.memory);
        for (auto [reg, v] : r.after) EXPECT_EQ(m.reg(reg), v) << "r" << reg;
    }
}

// What the inline shapes do: ports and the bytes behind them, the stack
// context, the transfer-buffer addresses, the fast stack's push and pop.
TEST(Vcpu2MemRun, InlineShapes) {
    // Returns a preparation step that writes the given bytes, for ports as well as for the zero
    // page. The list is copied into it, so it stays valid after this call.
    auto memory = [](std::vector<std::pair<uint16_t, uint8_t>> bytes) {
        return [=](Machine& m) {
            for (auto [at, v] : bytes) m.cpu.write(at, v);
        };
    };
    {
        SCOPED_TRACE("in from ports and through a register, zero-extended");
        // The targets r1 to r3 start as 0xFFFF, so a high byte that is not cleared shows. Loading
        // r5 with 0x1111 leaves no zero in Y and forces the separate stores; the read into r6 then
        // leaves Y = 0, so the read into r7 takes the short form.
        Machine m = runProgram(set(1, 0xFFFF) + set(2, 0xFFFF) + set(3, 0xFFFF) + set(4, 0x3C20) + line("in r1,$D0") +
                                   line("in r2,$3C00") + set(5, 0x1111) + line("in r3,(r4)") + line("in r6,$D0") +
                                   line("in r7,(r4)"),
                               {}, {}, memory({{0xD0, 0x5A}, {0x3C00, 0x99}, {0x3C20, 0x77}}));
        EXPECT_EQ(m.reg(1), 0x005A);
        EXPECT_EQ(m.reg(2), 0x0099);
        EXPECT_EQ(m.reg(3), 0x0077) << "stored by its own lines";
        EXPECT_EQ(m.reg(7), 0x0077) << "through X, Y holding 0";
    }
    {
        SCOPED_TRACE("out to ports and through a register");
        // r1 is 0x1234, so 0x34 at each target shows that the low byte is written. r4 and r5 point
        // to neighbouring ports, 0x3C20 and 0x3C21, so an index that was not 0 would miss them.
        Machine m = runProgram(set(1, 0x1234) + set(4, 0x3C20) + set(5, 0x3C21) + line("out r1,$3C10") +
                               line("out r1,$D1") + line("out r1,(r4)") + set(2, 0x0100) + set(3, 0x0056) +
                               line("out r3,(r5)"));
        // The values are read back from the model's memory, where the writes to these addresses
        // are kept.
        EXPECT_EQ(m.cpu.read(0x3C10), 0x34);
        EXPECT_EQ(m.cpu.read(0xD1), 0x34);
        EXPECT_EQ(m.cpu.read(0x3C20), 0x34) << "indexed by Y = 0";
        EXPECT_EQ(m.cpu.read(0x3C21), 0x56) << "indexed by X = 0";
    }
    {
        SCOPED_TRACE("stk 0: the stack page and pointer, the zero-page number");
        // The two page registers are given different values, so swapping stack page and zero page
        // would be noticed.
        Machine m = runProgram(line("stk r4,0"), {}, {}, memory({{0x3A00, 0x12}, {0x3B00, 0x34}}));
        // The stack page is the high byte and the stack pointer the low byte. Nothing is pushed
        // between stk and halt, so the pointer at the end can be used as the expected one.
        EXPECT_EQ(m.reg(4), 0x3400 | m.cpu.sp);
        EXPECT_EQ(m.reg(5), 0x0012);
    }
    {
        SCOPED_TRACE("transfer buffers");
        // The registers are joined again to a full address: r4 = 0xB300 and r5 = 0x000F give
        // 0xFB300.
        Machine m = runProgram(line("gtbv r4,3") + line("gtbp r6,15") + line("gtbv r8,-1"));
        EXPECT_EQ(m.reg(4) | uint32_t(m.reg(5)) << 16, 0xFB300u);
        EXPECT_EQ(m.reg(6), 0x7F00);
        EXPECT_EQ(m.reg(8) | uint32_t(m.reg(9)) << 16, 0xFBF00u);
    }
    // Run once with and once without the pop, as the stack pointer and the registers differ but
    // the bytes in memory do not.
    for (bool popped : {false, true}) {
        SCOPED_TRACE(popped ? "push and pop through the fast stack" : "push through the fast stack");
        // The registers are cleared between push and pop, so the values after the pop can only
        // come from the stack.
        const std::string code = pointer(14, 0x6000) + set(1, 0x1111) + set(2, 0x2222) + set(3, 0x3333) +
                                 line("push r1,r3") + set(1, 0) + set(2, 0) + set(3, 0) + (popped ? line("pop r1,r3") : "");
        Machine m = runProgram(code);
        // With the fast stack at its default, push and pop inside a RAM page are done without the
        // runtime bank.
        EXPECT_TRUE(m.cpu.bankCalls().empty());
        // Three registers take 6 bytes: 0x6000 - 6 = 0x5FFA, and the pop moves the pointer back.
        EXPECT_EQ(m.reg(14), popped ? 0x6000 : 0x5FFA);
        // r1 lies lowest, so the registers are in ascending order from the new stack pointer on.
        // The pop does not erase them, which is why the same bytes are expected in both runs.
        const uint8_t stacked[] = {0x11, 0x11, 0x22, 0x22, 0x33, 0x33};
        for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(m.ram(0x5FFA + i), stacked[i]) << i;
        EXPECT_EQ(m.reg(1), popped ? 0x1111 : 0);
        EXPECT_EQ(m.reg(3), popped ? 0x3333 : 0);
    }
}

// The example program of examples/zelk, at -Ofast, where its arithmetic is
// inline: the runtime bank routines it still calls are played by the test
// after their contracts (cout prints A; sout the text at the 24-bit address
// in the register named by X; mul16 multiplies the registers named by X and
// Y into the first; stw_fp2 stores X/Y at p2 plus the offset in A).
TEST(Vcpu2MemRun, TheExampleProgram) {
    // Reads the program from the source tree, so the test follows the example as it is there;
    // changing its text or its tables means changing the expectations below.
    const std::string source = e2e::readFile(std::string(TORVA_SOURCE_DIR) + "/examples/zelk/vcpu2_demo.asm");
    zt::Assembled a = v2::assembleListed(source, {"-Ofast"});
    // 0x8724 is the start of page 1 plus the 0x724 bytes of its runtime block. A larger image has
    // code of its own in page 1, so the run also covers calls between ROM pages.
    ASSERT_GT(a.bin.size(), 0x8724u) << "the subroutines lie in ROM page 1";
    // The hook below refers to this object, so it is run in place and not through runProgram,
    // which would return another one.
    Machine m(a.bin);
    std::string printed;
    // Builds a 24-bit address from a register pair: name is twice the register number, the low
    // word lies at 0x80 + name and bits 16 to 23 at 0x82 + name.
    auto address = [](torva::Cpu& cpu, unsigned name) {
        return cpu.readWord(static_cast<uint16_t>(0x80 + name)) | uint32_t(cpu.read(static_cast<uint16_t>(0x82 + name))) << 16;
    };
    // The hook tests for four entries. Any other routine would leave the registers and the memory
    // unchanged, and its missing result would show in the checks at the end.
    m.cpu.onBankCall = [&](torva::Cpu& cpu, const torva::BankCall& c) {
        // Collects the characters in call order, which makes the printed text a check of the
        // program's flow.
        if (c.entry == kRoutine.at("vcpu_cout")) printed += static_cast<char>(c.a);
        if (c.entry == kRoutine.at("vcpu_sout"))
            for (uint32_t at = address(cpu, c.x); m.ram(at) != 0; ++at) printed += static_cast<char>(m.ram(at));
        // The product is cut to 16 bits and written over the first operand. Here the largest one
        // is 19 * 19 = 361.
        if (c.entry == kRoutine.at("vcpu_mul16"))
            cpu.writeWord(static_cast<uint16_t>(0x80 + c.x),
                          static_cast<uint16_t>(cpu.readWord(static_cast<uint16_t>(0x80 + c.x)) *
                                                cpu.readWord(static_cast<uint16_t>(0x80 + c.y))));
        if (c.entry == kRoutine.at("vcpu_stw_fp2")) {
            // 2 * 12 is the name of r12, the low half of p2. The offset from A is added to the
            // full address.
            const uint32_t at = address(cpu, 2 * 12) + c.a;
            // Written byte by byte through ram(), so a word at the end of a RAM page would
            // continue in the next one.
            m.ram(at) = c.x;
            m.ram(at + 1) = c.y;
        }
    };
    m.run();
    // The last line checks the arithmetic: 0 + 1 + 4 + ... + 361 = 2470, which is 0x09A6.
    EXPECT_EQ(printed, "Hello from vcpu2!\r\n!2upcv morf olleH\r\nsum of squares 0..19: 09A6\r\n");
    // The program leaves two tables of 20 words, low byte first: the squares at 0x0200 and a copy
    // at 0x4000, which is the start of RAM page index 1. The copy therefore crosses from one RAM
    // page to another.
    for (uint32_t n = 0; n < 20; ++n) {
        EXPECT_EQ(m.ram(0x0200 + 2 * n) | m.ram(0x0201 + 2 * n) << 8, n * n) << n;
        EXPECT_EQ(m.ram(0x4000 + 2 * n) | m.ram(0x4001 + 2 * n) << 8, n * n) << "copy " << n;
    }
}

}  // namespace
