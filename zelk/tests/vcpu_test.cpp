// The vcpu target: its instruction table, register names, operand forms and
// encodings, the program header and target operations, and its list and
// HEX files.
#include "vars.hpp"
#include "vcpu_instr.hpp"
#include "vcpu_reg.hpp"
#include "vcpu_target.hpp"
#include "zelk_test.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

// The instruction set as its reference table gives it: form, encoder, then
// mnemonic and opcode pairs, rows in table order.
const char* const kReferenceRows[] = {
    "1 rr nop 00 ret 01 reti 02 idle 05 halt 06 excl 07 clrc 08 setc 09 clrz 0A setz 0B",
    "3 rr clri 0C seti 0D",
    "2 r20 jump 10 call 11 data 12",
    "4 r20 jpz 13 jpnz 14",
    "8 r20 sext 15 tst 16 ldp 17",
    "2 r20 jpz 18 jpnz 19 jpc 1A jpnc 1B jpgr 1C jple 1D jpeg 1E jpel 1F",
    "3 rr jump 20 call 21 not 22 neg 23 gts 24 cin 25 cout 26 sout 27 tst 28 tstd 29 asr 2A asrd 2B",
    "4 r4 stk 2D gtbv 2E gtbp 2F",
    "4 r20 ldb 30 ldw 31 stb 32 stw 33 ldd 34 std 35",
    "4 rr16 in 36 out 37",
    "4 r4 sftl 38 sftr 39 rotl 3A rotr 3B inc 3C dec 3D incd 3E decd 3F",
    "8 r4 inc 3C dec 3D incd 3E decd 3F",
    "5 rr mov 40 movlh 41 movhl 42 push 43 pop 44 movd 45 slen 47 mul 48 mulx 49 muld 4A div 4B divd 4C "
    "addd 4D modd 4E sout 4F and 50 or 51 xor 52 adc 53 sbc 54 cmpu 55 cmps 56 andd 58 ord 59 xord 5A "
    "adcd 5B sbcd 5C cmpud 5D cmpsd 5E",
    "6 rr ldb 60 ldw 61 stb 62 stw 63 ldd 64 std 65 in 66 out 67",
    "7 rr16 ldb 68 ldw 69 stb 6A stw 6B ldd 6C std 6D",
    "8 rr16 addd 6E subd 6F and 70 or 71 xor 72 adc 73 sbc 74 cmpu 75 cmps 76 ld 77 add 78 sub 79",
    "9 rrr scpy 7B mset 7C mcpy 7D",
    "10 rr16 sys 7E",
    "11 rrr8 sc 7F",
};

// One mnemonic in one operand form. A name alone identifies no row: ldb occurs with form 4 as
// opcode 30, form 6 as 60 and form 7 as 68.
struct RefRow {
    int form;
    // Kept as the reference's text; EveryRowMatchesTheReference maps it to the assembler's own
    // encoder, while encoded() works out the bytes from it separately.
    std::string encoder;
    std::string name;
    int opcode;
};

// Splits a reference line into its two leading fields and then name and opcode pairs until the
// stream runs out. "3 rr clri 0C seti 0D" yields {3, rr, clri, 12} and {3, rr, seti, 13}. The
// order of the lines must stay as it is, because the result is compared with the assembler's table
// index by index.
std::vector<RefRow> reference() {
    std::vector<RefRow> rows;
    for (const char* line : kReferenceRows) {
        std::istringstream in(line);
        int form;
        // The opcode is read as text because it is hexadecimal without a prefix, so stoi converts
        // it with base 16. The form in front is decimal: 10 means form ten.
        std::string encoder, name, opcode;
        in >> form >> encoder;
        while (in >> name >> opcode) rows.push_back({form, encoder, name, std::stoi(opcode, nullptr, 16)});
    }
    return rows;
}

// Bytes are appended one at a time, so a zero byte is kept and does not end the string as it would
// in a C string literal.
std::string bytesOf(const std::vector<int>& v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

// A vcpu program: the target line, org (line 2), then `body` from line 3.
std::string vcpu(const std::string& body, const std::string& org = "$100") {
    // The body brings its own line ends. With the default org $100 the image holds just the body's
    // bytes; a test that passes "0" gets the 16-byte program header in front, and its first
    // instruction lies at $10.
    return "        .target vcpu\n        org " + org + "\n" + body;
}

// Walks the transcribed reference and the assembler's table side by side, so a row that is
// missing, moved or changed shows up at its index.
TEST(VcpuTable, EveryRowMatchesTheReference) {
    const std::map<std::string, vcpu_encoder> encoders = {
        {"rr", vcpu_enc_rr},     {"r4", vcpu_enc_r4},   {"r20", vcpu_enc_r20},
        {"rr16", vcpu_enc_rr16}, {"rrr", vcpu_enc_rrr}, {"rrr8", vcpu_enc_rrr8}};
    const auto ref = reference();
    // The two size checks are assertions because the loop indexes both tables with the same i. The
    // table has one row more than the reference: its end mark, checked after the loop.
    ASSERT_EQ(ref.size(), 123u);
    ASSERT_EQ(vcpu_instr_table.size(), 124u);
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const vcpu_instr& row = vcpu_instr_table[i];
        const RefRow& r = ref[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + r.name);
        EXPECT_EQ(row.form, r.form);
        EXPECT_EQ(row.opcode, r.opcode);
        // Table names fill eight characters with blanks behind them and are built here from their
        // range of characters. The reference name is padded the same way: "nop" plus eight blanks,
        // cut to 8, is "nop" and five blanks.
        EXPECT_EQ(std::string(row.name.begin(), row.name.end()), (r.name + "        ").substr(0, 8));
        EXPECT_EQ(row.encode, encoders.at(r.encoder));
    }
    EXPECT_EQ(vcpu_instr_table[123].form, 0) << "the table ends with a row of form 0";
}

// Another target's column beside the table (the vcpu2 translators) is
// indexed by the row and built when the program compiles. Here a column of
// row numbers, named in reverse table order, lands on the rows it names.
struct ReversedCells {
    // VCPU_INSTR_ROWS leaves out the end row: the checks below place sc, the last reference row,
    // at VCPU_INSTR_ROWS - 1.
    vcpu_instr_cell<std::size_t> cells[VCPU_INSTR_ROWS];
};
// Fills the cells from the last row to the first, each with its true row number as value. Cell 0
// is {form 11, "sc", 122} and the last cell is {form 1, "nop", 0}, so a column that merely copied
// its cells in the order given would be wrong.
constexpr ReversedCells reversedCells() {
    ReversedCells r{};
    for (std::size_t i = 0; i < VCPU_INSTR_ROWS; ++i) {
        const vcpu_instr& row = vcpu_instr_table[VCPU_INSTR_ROWS - 1 - i];
        // The cell takes the name without its padding. The size test in the loop is needed for a
        // name that fills all eight characters and so has no blank to stop at.
        std::size_t len = 0;
        while (len < row.name.size() && row.name[len] != ' ') ++len;
        // The view refers to the characters in the table itself, so no name is copied.
        r.cells[i] = {row.form, std::string_view(row.name.data(), len), VCPU_INSTR_ROWS - 1 - i};
    }
    return r;
}
// Has to be constexpr, since the column built from it on the next line is a constant expression
// too; a cell list that cannot be evaluated then stops the build and not the test run.
constexpr ReversedCells kReversed = reversedCells();
constexpr auto kRowColumn = vcpu_instr_column<std::size_t>(kReversed.cells);

// The look-ups by constant name are checked while compiling, the finished column and the run-time
// search in the loop.
TEST(VcpuTable, ColumnsBesideTheTableAreIndexedByRow) {
    static_assert(vcpu_instr_rowof(VCPU_FORM_NONE, "nop") == 0);
    static_assert(vcpu_instr_rowof(VCPU_FORM_REG3_EXPR, "sc") == VCPU_INSTR_ROWS - 1);
    // VCPU_INSTR_ROWS doubles as the "not found" result. The name ldb exists, but with forms 4, 6
    // and 7, so a look-up that ignored the form would fail here.
    static_assert(vcpu_instr_rowof(VCPU_FORM_REG_REG, "ldb") == VCPU_INSTR_ROWS, "no ldb row has form 5");
    // Nine letters are more than the name field holds. The look-up must report no row, although
    // the first three letters equal those of row 0.
    static_assert(vcpu_instr_rowof(VCPU_FORM_NONE, "nopnopnop") == VCPU_INSTR_ROWS);
    for (std::size_t i = 0; i < VCPU_INSTR_ROWS; ++i) {
        const vcpu_instr& row = vcpu_instr_table[i];
        SCOPED_TRACE("row " + std::to_string(i));
        // The value was stored in cell VCPU_INSTR_ROWS - 1 - i, so it arrives at i only if the
        // column is sorted by form and name.
        EXPECT_EQ(kRowColumn[i], i);
        // Form and name are a key: the look-up finds every row itself.
        EXPECT_EQ(vcpu_instr_index(vcpu_instr_find(row.form, row.name)), i);
    }
}

// Operands used for every row: r3, p1 and r5 where the form has registers,
// and a value that fills the encoder's field.
constexpr unsigned kRa = 3, kRb = 10, kRc = 5;

// The values have differing hex digits, so exchanged bytes or nibbles change the result: $A5432
// must appear as nibble A, then 32 54, and $BEEF as EF BE.
uint32_t valueFor(const std::string& encoder) {
    if (encoder == "r4") return 9;
    if (encoder == "r20") return 0xA5432;
    if (encoder == "rr16") return 0xBEEF;
    if (encoder == "rrr8") return 0x1C5;  // cut to 8 bits
    // Encoders rr and rrr have no value field, and the forms that use them ignore this 0.
    return 0;
}

// Writes the operand text for a form. Forms 4 and 8 differ only in the # sign, which matters for
// inc, dec, incd and decd: they exist in both forms with the same opcode.
std::string operandsFor(int form, uint32_t v) {
    // Large enough for any 32-bit value: the dollar sign, eight digits and the terminating zero
    // take ten characters.
    char e[16];
    std::snprintf(e, sizeof e, "$%X", v);
    switch (form) {
    case 1: return "";
    case 2: return e;
    case 3: return "r3";
    case 4: return std::string("r3,") + e;
    case 5: return "r3,p1";
    case 6: return "r3,(p1)";
    case 7: return std::string("r3,(p1+") + e + ")";
    case 8: return std::string("r3,#") + e;
    case 9: return "r3,p1,r5";
    case 10: return std::string("r3,p1,") + e;
    default: return std::string("r3,p1,r5,") + e;
    }
}

// The bytes the encoder table prescribes.
std::vector<int> encoded(const RefRow& r, uint32_t v) {
    // Forms 1 and 2 have no register, and their register nibble is 0. "jump $A5432" therefore
    // gives 10 A0 32 54, while "ldb r3,$A5432" gives 30 A3 32 54.
    unsigned ra = r.form >= 3 ? kRa : 0;
    // Form 8 is left out of the range because its second operand is an immediate value and not a
    // register.
    unsigned rb = (r.form >= 5 && r.form <= 7) || r.form >= 9 ? kRb : 0;
    unsigned rc = r.form == 9 || r.form == 11 ? kRc : 0;
    int op = r.opcode;
    // The first register goes into the low nibble and the second into the high one: r3 and p1,
    // which is register 10, give 3 | 10 << 4 = $A3.
    int regs = static_cast<int>(ra | rb << 4);
    int lo = static_cast<int>(v & 0xFF), hi = static_cast<int>((v >> 8) & 0xFF);
    if (r.encoder == "rr") return {op, regs};
    // The 4-bit value takes the place of the second register: r3 with 9 gives $93.
    if (r.encoder == "r4") return {op, static_cast<int>((ra | v << 4) & 0xFF)};
    // Bits 16 to 19 of the value share a byte with the register, and the lower 16 bits follow with
    // the low byte first. The shift binds tighter than the |, so only the value's nibble moves up.
    if (r.encoder == "r20") return {op, static_cast<int>(ra | ((v >> 16) & 0xF) << 4), lo, hi};
    if (r.encoder == "rr16") return {op, regs, lo, hi};
    // Three registers need just three bytes, but the instruction is four long; the last byte is 0.
    if (r.encoder == "rrr") return {op, regs, static_cast<int>(rc), 0};
    // What remains is rrr8, which keeps only the low byte of the value: $1C5 is stored as $C5.
    return {op, regs, static_cast<int>(rc), lo};
}

// Puts all reference rows into one program and compares the whole image. Instructions take two or
// four bytes, so from $100 on each starts at an even address, as the assembler demands.
TEST(VcpuAssembler, EveryRowAssemblesToItsBytes) {
    std::string body, want;
    bool upper = false;
    for (const RefRow& r : reference()) {
        uint32_t v = valueFor(r.encoder);
        std::string m = r.name;
        // Flips on each row, so mnemonics alternate between upper and lower case, beginning with
        // an upper-case NOP. Operands keep their spelling.
        if ((upper = !upper))
            for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        body += "        " + m + " " + operandsFor(r.form, v) + "\n";
        want += bytesOf(encoded(r, v));
    }
    zt::Assembled a = zt::assemble(vcpu(body));
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    EXPECT_EQ(e2e::printable(a.bin), e2e::printable(want)) << "org $100 puts no header in front";
}

// A row of a vcpu program whose body starts at line 3.
zt::BytesRow body(const char* what, const std::string& text, std::vector<int> bytes) {
    // Adds the final line end to the text, so a row separates its lines with \n but does not end
    // with one.
    return {what, vcpu(text + "\n"), std::move(bytes)};
}

// Register numbers can be read off the second byte. D, P and SP names are views of the r
// registers: d0 is 0, d1 is 2, p0 is 8 and sp is 14, and the suffix .h adds one. "mov d3.L,p2.H"
// is thus registers 6 and 13, byte $D6. In the forward reference fwd is $100 + 4 + 2 = $106, and
// the escaped quote plus a comma is $27 + $2C = $53.
TEST(VcpuAssembler, OperandSyntax) {
    zt::expectBytes({
        body("case and blanks do not matter", " nop\n\tNOP\n ld\td0,#1\n ld  d0 , # 5", {0, 0, 0, 0, 0x77, 0, 1, 0, 0x77, 0, 5, 0}),
        body("immediate word", " ld d0,#$1234", {0x77, 0x00, 0x34, 0x12}),
        body("a resolved -1 fills the 16- and 20-bit fields", " ld d0,#-1\n jump -1", {0x77, 0, 0xFF, 0xFF, 0x10, 0xF0, 0xFF, 0xFF}),
        body("20-bit address", " jump $12345", {0x10, 0x10, 0x45, 0x23}),
        body("register operand", " jump p1", {0x20, 0x0A}),
        body("two registers", " mov d0,d1", {0x40, 0x20}),
        body("reg,e and reg,#e share the opcode", " inc d1,3\n inc d1,#3", {0x3C, 0x32, 0x3C, 0x32}),
        body("indirect with offset", " ldb r3,(p0+4)", {0x68, 0x83, 0x04, 0x00}),
        body("indirect with blanks and a comment", " ldb d0,( p0 ) ; comment", {0x60, 0x80}),
        body("the offset runs to the last parenthesis", " ldb r1,(p2 + (2*3))", {0x68, 0xC1, 0x06, 0x00}),
        body("parentheses around an expression", "addr equ $12345\n ldb d0,(addr)\n ldb d0,addr",
         {0x30, 0x10, 0x45, 0x23, 0x30, 0x10, 0x45, 0x23}),
        body("three registers and a value cut to 8 bits", " sc r1,r2,r3,300\n mcpy r1,r2,r3\n sys r1,r2,$1234",
         {0x7F, 0x21, 0x03, 0x2C, 0x7D, 0x21, 0x03, 0x00, 0x7E, 0x21, 0x34, 0x12}),
        body("pair views", " mov d0.h,sp.h\n mov d3.L,p2.H\n mov sp,sp.l", {0x40, 0xF1, 0x40, 0xD6, 0x40, 0xEE}),
        body("upper-case register names", " mov R15,D2\n jump SP", {0x40, 0x4F, 0x20, 0x0E}),
        body("names that begin like registers are symbols", "d1x equ $40\nr2_ equ 7\n jump d1x\n inc d0,r2_",
         {0x10, 0x00, 0x40, 0x00, 0x3C, 0x70}),
        body("a quoted comma separates nothing", " ld d0,#','", {0x77, 0x00, 0x2C, 0x00}),
        body("an escaped quote ends no quoted stretch", " ld d0,#'\\''+','", {0x77, 0x00, 0x53, 0x00}),
        body("< and > take the low and high 16 bits", " ld d0,#<$123456\n ld d1,#>$123456",
         {0x77, 0x00, 0x56, 0x34, 0x77, 0x02, 0x12, 0x00}),
        body("forward reference", " jump fwd\n nop\nfwd halt", {0x10, 0x00, 0x06, 0x01, 0x00, 0x00, 0x06, 0x00}),
        body("label on an instruction", "start ld d0,#start", {0x77, 0x00, 0x00, 0x01}),
        body("a comment right after the mnemonic", " nop;one\n halt ; two", {0x00, 0x00, 0x06, 0x00}),
        body("align_code pads to 2 bytes by default", " db 1\n align_code\n nop", {0x01, 0xFF, 0x00, 0x00}),
        body("data and empty entries may lie at odd addresses", " db 1\nhere\n db 2\n nop\n dw here",
         {0x01, 0x02, 0x00, 0x00, 0x01, 0x01}),
    });
}

// A row of a vcpu program whose line 3 fails with `message`.
zt::ErrorRow line3(const char* what, const std::string& line, const std::string& message) {
    return {what, vcpu(line + "\n"), zt::errorAt(3, message)};
}

// Several rows mark the far side of a limit that OperandSyntax accepts: -1 fits a 16-bit field but
// -2 does not, and a 4-bit field refuses even -1. Names such as d10 and r16 count as registers
// with a bad number, so they give a register error and not an unresolved symbol.
TEST(VcpuAssembler, Errors) {
    zt::expectErrors({
        line3("no row with this form", " nop d0", "Unknown mnemonic"),
        line3("no such mnemonic", " lda #1", "Unknown mnemonic"),
        line3("nine letters", " abcdefghi", "Unknown mnemonic (name too long)"),
        line3("a digit in the mnemonic", " ld2 d0,#1", "Unknown mnemonic (name too long)"),
        line3("four commas", " ld d0,d1,d2,d3,4", "Unknown addressing mode"),
        line3("first operand no register", " ld 5,#1", "Unknown addressing mode"),
        line3("text after a lone register", " jump p1 x", "Unknown addressing mode"),
        line3("text after the second register", " mov d0,d1 x", "Unknown addressing mode"),
        line3("text after the third register", " mcpy r1,r2,r3+1", "Unknown addressing mode"),
        line3("no comma after the register", " mov d0 d1", "Unknown addressing mode"),
        line3("offset without closing parenthesis", " ldb d0,(p0+4", "Unknown addressing mode"),
        line3("text after an indirect register", " ldb d0,(p0)x", "Unknown addressing mode"),
        line3("neither ) nor + after the register", " ldb d0,(p0 4)", "Unknown addressing mode"),
        line3("16-bit field, -2", " ld d0,#-2", "Value does not fit into 16 bit"),
        line3("16-bit field, $10000", " ld d0,#$10000", "Value does not fit into 16 bit"),
        line3("20-bit field", " jump $100000", "Value does not fit into 20 bit"),
        line3("4-bit field", " inc d0,16", "Value does not fit into 4 bit"),
        line3("4-bit field refuses -1", " inc d0,#-1", "Value does not fit into 4 bit"),
        line3("suffix on an r register", " jump r3.l", "Invalid register name"),
        line3("unknown suffix", " jump d0.x", "Unknown register name"),
        line3("p3", " jump p3", "Only p-registers p0-p2 allowed"),
        line3("p10", " jump p10", "Only p-registers p0-p2 allowed"),
        line3("d4", " mov d4,d0", "Only d-registers d0-d3 allowed"),
        line3("d10", " jump d10", "Invalid register index value"),
        line3("p01", " jump p01", "Invalid register index value"),
        line3("r16", " mov r0,r16", "Invalid register index value"),
        line3("a digit after the suffix", " jump d0.l1", "Invalid register index value"),
        line3("unknown target operation", " .targetop foo", "Invalid targetop"),
        line3("target operations are whole words", " .targetop vcpu_prog_hdrs", "Invalid targetop"),
    });
}

TEST(VcpuAssembler, UnresolvedValuesReadAllOnes) {
    // The entry gets its four bytes at once; the value fields stay FF.
    zt::Assembled a = zt::assemble(vcpu(" jump never\n nop\n"), {"-l", "-s"});
    // The run fails, yet the list file is still written and can be inspected below.
    EXPECT_EQ(a.res.status, 1);
    EXPECT_EQ(a.res.err, "ERROR: Unresolved symbol in file t.asm(3)\n");
    // Address, bytes and blanks fill 18 columns before the source text, hence one blank after
    // eight digits and five after four. In F0 the low nibble is the absent register and the high
    // nibble belongs to the 20-bit value. The nop at $104 shows that the open jump already has its
    // full length.
    const std::string rows = "     100 10F0FFFF" + std::string(1, ' ') + " jump never\r\n" +
                             "     104 0000" + std::string(5, ' ') + " nop\r\n";
    EXPECT_NE(a.lst.find(rows), std::string::npos) << a.lst;
}

// Only instructions are held to even addresses; data and labels at odd ones pass in OperandSyntax.
// The three rows differ in when the address becomes known: at once, when a segment is placed, and
// during a later pass.
TEST(VcpuAssembler, InstructionsAtOddAddressesAreRefused) {
    zt::expectErrors({
        {"behind a data byte", vcpu(" db 1\n nop\n"), "ERROR in t.asm(4): Unaligned instruction address detected!\n"},
        // The floating segment is placed behind the odd end of the first
        // one: the error names the instruction, not the line being processed.
        {"in a segment placed later", vcpu(" db 1\nc2 segment code\n jump c2\n"),
         "ERROR in t.asm(5): Unaligned instruction address detected!\n"},
        // The address comes in pass 3, when the native lda (open until then)
        // gets its three bytes: $102 + 3.
        {"placed while a native line is assembled",
         vcpu(" nop\n .target native\n lda fwd\n .target vcpu\nfwd nop\n"),
         "ERROR in t.asm(7): Unaligned instruction address detected!\n"},
    });
}

TEST(VcpuAssembler, TwentyFourBitAddressSpace) {
    // Leaves out the -s that other runs pass, because the printed address range is compared here.
    // The two bytes of the nop fill $FFFFFE and $FFFFFF, so a program may end exactly at the 16 MB
    // limit.
    zt::Assembled a = zt::assemble(vcpu(" nop\n", "$FFFFFE"), {"-o", "t.bin"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    EXPECT_EQ(a.bin, bytesOf({0, 0}));
    EXPECT_EQ(a.res.out, zt::banner + "Binfile written : t.bin\nBinary address range is 0xFFFFFE-0xFFFFFF\n");

    a = zt::assemble(vcpu(" nop\n nop\n", "$FFFFFE"));
    EXPECT_EQ(a.res.status, 1);
    EXPECT_EQ(a.res.err, zt::errorAt(4, "Address is larger than 16MB"));
}

// The image tells which target was in force: nop is the two bytes 00 00 for vcpu and the single
// byte 01 for native code.
TEST(VcpuTarget, SelectionByTargetLineAndCommandLine) {
    struct Row {
        const char* what;
        std::string source;
        std::vector<std::string> args;
        int status;
        std::string bin;
        std::string err;
    };
    const std::string noTarget =
        zt::errorAt(2, "No target defined. Please add the line \".target vcpu\" to your sources.");
    const Row rows[] = {
        {"-t alone sets up nothing", "        org $100\n        mov d0,d1\n", {"-t", "vcpu"}, 1, "", noTarget},
        {"-t wins over the target line", "        .target native\n        org $100\n        mov d0,d1\n",
         {"-tVCPU"}, 0, bytesOf({0x40, 0x20}), ""},
        {"a target line after -t torva changes nothing", vcpu("        nop\n"), {"-t", "torva"}, 0, bytesOf({0x01}), ""},
        {"back to the native target", vcpu("        nop\n        .target native\n        nop\n"), {}, 0,
         bytesOf({0x00, 0x00, 0x01}), ""},
        // lda is open until pass 3; every pass assembles it as native code
        // again, since the target line comes after it: fwd = $100 + 3 + 1.
        {"each pass starts with the native target", "        org $100\n        lda fwd\n        nop\n"
         "        .target vcpu\nfwd     halt\n", {}, 0, bytesOf({0x32, 0x04, 0x01, 0x01, 0x06, 0x00}), ""},
    };
    // Expectations instead of assertions let the remaining rows run after a failure. The first row
    // expects status 1 and no image, so the status is compared with the row's own value.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"-o", "t.bin", "-s"});
        zt::Assembled a = zt::assemble(r.source, args);
        EXPECT_EQ(a.res.status, r.status);
        EXPECT_EQ(a.res.err, r.err);
        EXPECT_EQ(e2e::printable(a.bin), e2e::printable(r.bin));
    }
}

// Calls the target's hooks directly, without an assembler run, to see which of them defines the
// name.
TEST(VcpuTarget, SelectingDefinesTheTargetName) {
    // The variable table is shared by the whole process, so it is emptied before the test and
    // again at its end.
    vars_free();
    vcpu_target_hooks.init(asm_target_options{});
    // Initialising alone must leave the name undefined; it appears with selected().
    EXPECT_EQ(vars_define_get("_TARGET_VCPU_"), nullptr);
    vcpu_target_hooks.selected();
    // A second call must be harmless, because a target line is processed again in every pass.
    vcpu_target_hooks.selected();
    EXPECT_STREQ(vars_define_get("_TARGET_VCPU_"), "1");
    vcpu_target_hooks.cleanup();
    vars_free();
}

// The check accepts a letter with one or two digits, or sp, if the next character can follow a
// register. It does not judge the number: r16, p3 and d10 pass here and are refused when parsed,
// while r1x and r123 remain free as symbols.
TEST(VcpuRegisters, WhatBeginsWithARegisterName) {
    const std::pair<const char*, bool> rows[] = {
        {"r0", true},   {"r15", true},  {"R9)", true},  {"d3.h", true}, {"p1+4", true}, {"sp", true},
        {"SP,", true},  {"d0 ", true},  {"d10", true},  {"r16", true},  {"p3", true},   {"r1x", false},
        {"r", false},   {"s", false},   {"spx", false}, {"sp1", false}, {"r123", false}, {"x1", false},
        {"d0;", false}, {"", false},
    };
    for (const auto& [text, isname] : rows) EXPECT_EQ(vcpu_reg_isname(text), isname) << text;

    std::string_view rest = "p2.H  ,x";
    // p2 is register 12 and .H selects the upper one of the pair, so the result is 13. The view is
    // passed by reference and moves on to the text not yet read.
    EXPECT_EQ(vcpu_reg_parse(rest), 13);
    EXPECT_EQ(rest, ",x") << "the blanks behind the name are skipped";
}

// The header as the loader reads it, with the memory configuration byte.
std::string header(int memconfig) { return bytesOf({0x11, 0x00, 0x10, 0x00, 0x06, memconfig}) + "LDR:VCPU" + bytesOf({0, 0}); }

TEST(VcpuHeader, OrgZeroPutsTheHeaderInFront) {
    // The 16 header bytes move start to $10, which is the address the jump holds: 10 00 10 00.
    zt::Assembled a = zt::assemble(vcpu("start   nop\n        jump start\n", "0"));
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    EXPECT_EQ(e2e::printable(a.bin), e2e::printable(header(0) + bytesOf({0x00, 0x00, 0x10, 0x00, 0x10, 0x00})));

    // A header in a data segment takes no bytes; each header in a code
    // segment is written, and the last one gets the configuration.
    std::string src = vcpu("        nop\n"
                           "        .targetop vcpu_prog_hdr\n"
                           "        .targetop FASTPTR-P1 push\n"
                           "        ld d0,#x\n"
                           "vcpu_heap_size equ 16384\n"
                           "d       segment data\n"
                           "        org 0\n"
                           "        .targetop vcpu_prog_hdr\n"
                           "x       db 1\n",
                           "0");
    a = zt::assemble(src);
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    // The heap of 16384 bytes is one page, so the second header ends up with 1 while the first
    // stays at 0. The ld loads address 0 for x, which shows that the header in the data segment
    // did not move the label.
    EXPECT_EQ(e2e::printable(a.bin),
              e2e::printable(header(0) + bytesOf({0x00, 0x00}) + header(1) + bytesOf({0x77, 0x00, 0x00, 0x00})));
}

TEST(VcpuHeader, MemoryConfiguration) {
    struct Row {
        std::string symbols;
        // The low six bits count heap pages of 16 KB, rounded up, and the top two bits hold the
        // stack step. A heap of 40000 bytes needs 3 pages and a stack of 12000 gives step 1,
        // together $43.
        int memconfig;
    };
    // Rows come in pairs around a limit where it matters: a stack of 10240 is still step 0 and
    // 10241 is step 1. The largest sizes allowed are 59392 for the stack, step 3, and 1015808 for
    // the heap, 62 pages.
    const Row rows[] = {
        {"", 0x00},
        {"vcpu_stack_size equ 12000\nvcpu_heap_size equ 40000\n", 0x43},
        {"vcpu_stack_size equ 10240\n", 0x00},
        {"vcpu_stack_size equ 10241\n", 0x40},
        {"vcpu_stack_size set 26625\n", 0x80},
        {"vcpu_stack_size equ 59392\n", 0xC0},
        {"vcpu_heap_size equ 1015808\n", 62},
        {"vcpu_heap_size equ 16385\n", 2},
        // A label counts too: 32768 bytes are two pages.
        {"d segment data\n org $8000\nvcpu_heap_size ds 1\n", 2},
        {"vcpu_heap_size equ later\nlater equ 1\n", 1},
        // The header is completed even when the source ends with native code.
        {"vcpu_heap_size equ 16384\n        .target native\n        nop\n", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.symbols);
        zt::Assembled a = zt::assemble(vcpu("        nop\n" + r.symbols, "0"));
        ASSERT_EQ(a.res.status, 0) << a.res.err;
        // Only the header is compared, since the code behind it differs: the row that ends in
        // native code has an extra byte.
        EXPECT_EQ(e2e::printable(a.bin.substr(0, 16)), e2e::printable(header(r.memconfig)));
    }

    // The sizes are checked after the last pass, whose current line is the
    // target line processed again in every pass; the stack first.
    const std::pair<std::string, std::string> errors[] = {
        {"vcpu_stack_size equ 59393\n", "vcpu_stack_size set to a value larger than 58 kb"},
        {"vcpu_heap_size equ 1015809\n", "vcpu_heap_size set to a value larger than 992 kb"},
        {"vcpu_heap_size equ 1015809\nvcpu_stack_size equ 59393\n", "vcpu_stack_size set to a value larger than 58 kb"},
    };
    for (const auto& [symbols, message] : errors) {
        SCOPED_TRACE(symbols);
        zt::Assembled a = zt::assemble(vcpu("        nop\n" + symbols, "0"));
        EXPECT_EQ(a.res.status, 1);
        EXPECT_EQ(a.res.err, zt::errorAt(1, message));
        // A size error found after the last pass must still keep the binary file from being
        // written.
        EXPECT_FALSE(a.hasBin);
    }
}

// Compares the complete list file, including blanks at line ends. The header shows up as a
// .targetop line that is not in the source, with its 16 bytes on four rows; the rows after the
// first have no text but keep the blank behind the bytes.
TEST(VcpuList, TextAtColumn18AndFourBytesARow) {
    zt::Assembled a = zt::assemble(vcpu("start   ld d0,#$1234\n        nop\n", "0"), {"-l", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    const std::string indent(18, ' '), crlf = "\r\n", tildes(81, '~');
    std::string dashes;
    // 36 pairs and the single dash added later make 73 characters, the width of the row of equal
    // signs.
    for (int i = 0; i < 36; ++i) dashes += "- ";
    // Addresses and sizes in the segment table are hexadecimal: 16 header bytes, four for the ld
    // and two for the nop are 22, printed as 16, and the last address is 15.
    std::string want = indent + ";" + tildes + crlf + indent + ";~~  [Zelk] Macro Cross Assembler V1.05 for Torva  ~~" +
                       crlf + indent + ";" + tildes + crlf + crlf +
                       indent + ";[File: t.asm]" + crlf +
                       indent + "        .target vcpu" + crlf +
                       indent + "        org 0" + crlf +
                       "       0 11001000 .targetop vcpu_prog_hdr" + crlf +
                       "       4 06004C44 " + crlf +
                       "       8 523A5643 " + crlf +
                       "       C 50550000 " + crlf +
                       "      10 77003412 start   ld d0,#$1234" + crlf +
                       "      14 0000             nop" + crlf +
                       crlf + crlf + "Segment Table:" + crlf + "**************" + crlf +
                       "Segment Name                 Startaddr  Endaddr     Size  Type" + crlf +
                       std::string(73, '=') + crlf +
                       "default                              0       15       16  CODE  fixed" + crlf +
                       dashes + "-" + crlf + crlf + "No errors found." + crlf;
    EXPECT_EQ(e2e::printable(a.lst), e2e::printable(want));
}

// SRecord's reading of a HEX file, as the image of [low, high].
std::string peerImage(const e2e::TempDir& dir, const std::string& hex, uint32_t low, uint32_t high) {
    // Serves as a second opinion on the HEX file from a program that shares no code with the
    // assembler. The input and output files lie in the caller's directory and are replaced by the
    // next call there.
    e2e::writeFile(dir / "peer.hex", hex);
    // The upper bounds are high + 1 because SRecord's ranges exclude their end. Its filters work
    // from left to right: cropping and filling use the original addresses, so the shift down to 0
    // must come last. For $FFFE to $10001 this leaves a file of four bytes.
    e2e::Result r = e2e::runProgram("/usr/bin/srec_cat",
                                    {"peer.hex", "-intel", "-crop", std::to_string(low), std::to_string(high + 1),
                                     "-fill", "0xFF", std::to_string(low), std::to_string(high + 1), "-offset",
                                     "-" + std::to_string(low), "-o", "peer.bin", "-binary"},
                                    dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "SRecord warns about nothing";
    return e2e::readFile(dir / "peer.bin");
}

// "" when the images are equal, else where they first differ.
std::string imageDifference(const std::string& got, const std::string& want) {
    // Comparing only up to the shorter length keeps both indexes in range.
    std::size_t n = std::min(got.size(), want.size()), i = 0;
    while (i < n && got[i] == want[i]) ++i;
    // An equal beginning is not enough. If one image is longer, the offset reported is the length
    // of the shorter: "AB" against "ABC" gives sizes 2 and 3 and offset 0x2.
    if (i == n && got.size() == want.size()) return "";
    char buf[96];
    std::snprintf(buf, sizeof buf, "sizes %zu and %zu, first difference at offset 0x%zX", got.size(), want.size(), i);
    return buf;
}

// Record addresses have 16 bits, so data above 64 KiB needs a bank record first. Each row is
// checked against the expected text and then read back by two readers, SRecord and zt::hexImage,
// and compared with the binary image.
TEST(VcpuHex, BanksAbove64KiBAreAnnounced) {
    using zt::record;
    struct Row {
        const char* what;
        std::string body;  // after .target vcpu
        // First and last address of the image, both included. Reserved bytes count, even where
        // they leave no record in the HEX file.
        uint32_t low, high;
        std::string hex;
    };
    // Below 1 MiB a type 2 record holds the bank address divided by 16: bank $20000 is written as
    // 20 00. From 1 MiB on a type 4 record holds the upper 16 address bits, 00 12 for $120000.
    // When a type 2 base is in force, it is first set back to 0, because the row ending at $123456
    // expects that record before the type 4 one.
    const Row rows[] = {
        {"bank 0 is in force from the start", "        org 0\n        nop\n", 0, 0x11,
         record(0, 0, {0x11, 0, 0x10, 0, 0x06, 0, 'L', 'D', 'R', ':', 'V', 'C', 'P', 'U', 0, 0}) + record(0, 0x10, {0, 0})},
        {"an instruction across a bank border", "        org $FFFE\n        ld d0,#$1234\n", 0xFFFE, 0x10001,
         record(0, 0xFFFE, {0x77, 0x00}) + ":020000021000EC\r\n" + record(0, 0x0000, {0x34, 0x12})},
        {"data that begins inside a higher bank", "        org $10100\n        db 5,6\n", 0x10100, 0x10101,
         record(2, 0, {0x10, 0x00}) + record(0, 0x0100, {5, 6})},
        {"banks from 1 MiB on by their upper address bits", "        org $10FFFF\n        db 8,9\n", 0x10FFFF, 0x110000,
         record(4, 0, {0x00, 0x10}) + record(0, 0xFFFF, {8}) + record(4, 0, {0x00, 0x11}) + record(0, 0, {9})},
        {"a bank is named once", "        org $2FFFC\n        db 1,2\n        ds 1\n        db 3\nc2 segment code\n"
                                 "        org $F0010\n        db 4\n        org $123456\n        db 5\n",
         0x2FFFC, 0x123456,
         record(2, 0, {0x20, 0x00}) + record(0, 0xFFFC, {1, 2}) + record(0, 0xFFFF, {3}) +
             record(2, 0, {0xF0, 0x00}) + record(0, 0x0010, {4}) + record(2, 0, {0x00, 0x00}) +
             record(4, 0, {0x00, 0x12}) + record(0, 0x3456, {5})},
        {"a bank at a record that does not start it", "        org $1FFF0\n        ds 32\n        db 7\n", 0x1FFF0,
         0x20010, record(2, 0, {0x20, 0x00}) + record(0, 0x0010, {7})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // A new directory for each row, so no output of an earlier row can be mistaken for this
        // one's.
        e2e::TempDir dir;
        e2e::writeFile(dir / "t.asm", "        .target vcpu\n" + r.body);
        e2e::Result res = e2e::runProgram(ZELK_EXE, {"t.asm", "-o", "t.bin", "-h", "t.hex", "-s"}, dir.path());
        ASSERT_EQ(res.status, 0) << res.err;
        std::string hex = e2e::readFile(dir / "t.hex");
        EXPECT_EQ(hex, r.hex + zt::hexEnd);
        std::string bin = e2e::readFile(dir / "t.bin");
        // For the row that reserves 32 bytes at $1FFF0 and then writes one, the size is $20010 -
        // $1FFF0 + 1 = 33.
        EXPECT_EQ(bin.size(), r.high - r.low + 1);
        EXPECT_EQ(imageDifference(peerImage(dir, hex, r.low, r.high), bin), "");
        EXPECT_EQ(imageDifference(zt::hexImage(hex, r.low, r.high), bin), "");
    }
}

// A vcpu program below 64 KiB needs no bank record, so romweld links its
// HEX file into the same bytes as the binary image (padded to 8 KB).
TEST(VcpuHex, RomweldLinksAProgramBelow64KiB) {
    e2e::TempDir dir;
    e2e::writeFile(dir / "t.asm", vcpu("start   ld d0,#$1234\n        jump start\n        db \"end\"\n", "0"));
    e2e::Result res = e2e::runProgram(ZELK_EXE, {"t.asm", "-o", "t.bin", "-h", "t.hex", "-s"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.err;
    // Takes only the HEX file as input, so the ROM image shows what romweld read from its records.
    res = e2e::runProgram(ROMWELD_EXE, {"t.hex", "rom.bin"}, dir.path());
    ASSERT_EQ(res.status, 0) << res.out;
    std::string bin = e2e::readFile(dir / "t.bin");
    ASSERT_GT(bin.size(), 16u);
    // Free space in the ROM is expected as FF. The program must stay within 8 KB: with a longer
    // one the subtraction of unsigned sizes would wrap around to a huge padding length.
    EXPECT_EQ(imageDifference(e2e::readFile(dir / "rom.bin"), bin + std::string(0x2000 - bin.size(), '\xFF')), "");
}

// The example program builds, starts with its header, and SRecord reads its
// HEX file back into exactly the binary image.
TEST(VcpuExample, DemoProgramHexMatchesItsImage) {
    // The source is read from the source tree, while all output goes to the temporary directory,
    // so the tree stays unchanged.
    e2e::TempDir dir;
    const std::string src = std::string(TORVA_SOURCE_DIR) + "/examples/zelk/vcpu_demo.asm";
    e2e::Result r = e2e::runProgram(ZELK_EXE, {src, "-o", "demo.bin", "-h", "demo.hex", "-l", "demo.lst", "-s"},
                                    dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string lst = e2e::readFile(dir / "demo.lst");
    // The success message has 16 characters and its line end two, which gives the 18 cut from the
    // end of the list file.
    EXPECT_EQ(lst.substr(lst.size() - 18), "No errors found.\r\n");
    std::string bin = e2e::readFile(dir / "demo.bin");
    ASSERT_GT(bin.size(), 16u);
    // The header is compared in two parts to skip byte 5, the memory configuration, which depends
    // on the sizes the example sets.
    EXPECT_EQ(bin.substr(0, 5), bytesOf({0x11, 0x00, 0x10, 0x00, 0x06}));
    EXPECT_EQ(bin.substr(6, 8), "LDR:VCPU");
    const std::string hex = e2e::readFile(dir / "demo.hex");
    // The image starts at address 0 with its header, so its last address is the size less one; the
    // size check above rules out an empty image here.
    const auto high = static_cast<uint32_t>(bin.size() - 1);
    EXPECT_EQ(imageDifference(peerImage(dir, hex, 0, high), bin), "");
    EXPECT_EQ(imageDifference(zt::hexImage(hex, 0, high), bin), "");
}

}  // namespace
