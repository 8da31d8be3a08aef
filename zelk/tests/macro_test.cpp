// Macros: definitions, expansions with parameters and local labels, nested
// invocations and the definition errors, checked through whole runs.
#include "zelk_test.hpp"

#include <gtest/gtest.h>

namespace {

using zt::errorAt;
using zt::expectBytes;
using zt::expectErrors;
using zt::org;

// One expansion is four bytes: the nop (01) and a jnz with a 16-bit address, low byte first (18 00
// 10). A second expansion therefore starts at $1004 and has to jump to its own loop, 18 04 10.
const std::string kLoop = "spin    macro\nloop    nop\n        jnz loop\n        endmacro\n";

TEST(ZelkMacros, Expansion) {
    // In the row with a equ 7, only the plain a becomes the argument 5; #a and (a) still read the
    // symbol, which gives 30 07 07 05. In the row with the parameter #a, the whole "#a" is
    // replaced, so lda #a turns into lda 5 and its opcode is 31 instead of 30. For "here twice"
    // the label is $1001, the address just after the first nop, and dw stores it as 01 10.
    expectBytes({
        {"labels of the body are local to each expansion", org(kLoop + "        spin\n        spin\n"),
         {0x01, 0x18, 0x00, 0x10, 0x01, 0x18, 0x04, 0x10}},
        {"parameters are replaced by the arguments",
         org("copy    macro a, b\n        lda a\n        sta b+1\n        endmacro\n        copy $10, $20\n"),
         {0x31, 0x10, 0x41, 0x21}},
        {"a parameter after '#' or in parentheses stays",
         org("a       equ 7\nm1      macro a\n        lda #a\n        db (a), a\n        endmacro\n        m1 5\n"),
         {0x30, 0x07, 0x07, 0x05}},
        {"a parameter declared with '#'", org("m2      macro #a\n        lda #a\n        endmacro\n        m2 5\n"),
         {0x31, 0x05}},
        {"missing arguments are empty",
         org("m3      macro a,b\n        db a,b\n        endmacro\n        m3 7\n        m3 ,5\n"),
         {0x07, 0x00, 0x05}},
        {"commas inside quotes do not separate arguments",
         org("m4      macro s,n\n        db s,n\n        endmacro\n        m4 \"a,b\", 3\n        m4 ',', 1\n"),
         {0x61, 0x2C, 0x62, 0x03, 0x2C, 0x01}},
        {"quoted text in the body stays", org("m5      macro a\n        db \"a\", a\n        endmacro\n        m5 5\n"),
         {0x61, 0x05}},
        {"a macro name alone in the first column",
         org("twice   macro\n        nop\n        nop\n        endmacro\ntwice\n"), {0x01, 0x01}},
        {"a macro name alone in the first column with its ':' has no arguments",
         org("m       macro a\n        db 1 a\n        endmacro\nm:\n"), {0x01}},
        {"a label on the invoking line is the expansion's address",
         org("twice   macro\n        nop\n        nop\n        endmacro\n        nop\nhere    twice\n        dw here\n"),
         {0x01, 0x01, 0x01, 0x01, 0x10}},
        {"an inner expansion comes right after its invoking line",
         org("inner   macro\n        db 2\n        endmacro\nouter   macro\n        db 1\n        inner\n        db 3\n"
             "        endmacro\n        outer\n        outer\n"),
         {0x01, 0x02, 0x03, 0x01, 0x02, 0x03}},
        {"a macro without body lines", org("empty   macro\n        endmacro\n        empty\n        nop\n"), {0x01}},
        {"a macro from an include file", "#include \"lib.inc\"\n" + org("        twice\n"), {0x01, 0x01},
         {{"lib.inc", "twice   macro\n        nop\n        nop\n        endmacro\n"}}},
        {"a label ahead of endmacro", org("m6      macro\n        nop\nlast    endmacro\n        m6\n        m6\n"),
         {0x01, 0x01}},
    });

    // A segment line of the body keeps its name; every other body label is
    // renamed, and the list file shows the expanded lines.
    zt::Assembled a = zt::assemble(org("        nop\ntosub   macro\nsub     segment code\n        endmacro\n"
                                       "        tosub\n        org $2000\n        rts\n        dw sub\n"),
                                   {"-h", "t.hex", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    // The dw after the expansion can only resolve if sub kept its name. It yields 00 20, the
    // address $2000 where the new segment was placed, right after the rts (1F).
    EXPECT_EQ(a.hex, zt::record(0, 0x1000, {0x01}) + zt::record(0, 0x2000, {0x1F, 0x00, 0x20}) + zt::hexEnd);

    // Expansions are numbered in hex across all macros. The copy below is number 1, so the ten
    // spins get 2 to b, enough to reach the letters a and b in the prefix.
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "        spin\n";
    a = zt::assemble(org(kLoop + "copy    macro a, b\n        lda a\n        sta b+1\n        endmacro\n"
                                 "        copy $10, $20\n" + ten),
                     {"-l", "t.lst", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    // Both the label and the jump to it have to carry the new name. In the expansion of copy, b+1
    // shows up as $20+1, because arguments are put in as text and computed later.
    for (const char* text : {"        lda $10\r\n", "        sta $20+1\r\n", "__m2_loop    nop\r\n", "jnz __m2_loop\r\n",
                             "__ma_loop    nop\r\n", "__mb_loop    nop\r\n"})
        EXPECT_NE(a.lst.find(text), std::string::npos) << text;
}

// Size limits are tested from both sides: the largest macro that still fits must assemble, and one
// character more must fail with the line number of the spot that overflowed.
TEST(ZelkMacros, Errors) {
    std::string labels;
    // Every label has 9 characters and counts as 10, so these 50 use up 500. A last label of 8
    // characters counts 9 and makes 509, the most that fits; with 9 characters the total is 510.
    for (int i = 0; i < 50; ++i) labels += "lab" + std::to_string(100000 + i) + " nop\n";
    auto withLabels = [&](const std::string& last) {
        return org("m       macro\n" + labels + last + " nop\n        endmacro\n        nop\n");
    };
    // A parameter name also counts one more than its length: 254 characters fill the 255 allowed.
    expectBytes({
        {"509 characters of labels", withLabels("abcdefgh"), {0x01}},
        {"255 characters of parameters", org("m       macro " + std::string(254, 'p') + "\n        endmacro\n        nop\n"),
         {0x01}},
    });
    expectErrors({
        {"510 characters of labels", withLabels("abcdefghi"), errorAt(53, "The macro contains too many labels\n")},
        {"256 characters of parameters", org("m       macro " + std::string(255, 'p') + "\n"), errorAt(2, "String too long")},
        {"defined twice", org("m       macro\n        endmacro\nm       macro\n"),
         errorAt(4, "A macro with name 'm' was already defined.")},
        {"endmacro in the first column", org("m       macro\nendmacro\n"), errorAt(3, "Illegal label name\n")},
        {"ENDMACRO in the first column", org("m       macro\nENDMACRO\n"), errorAt(3, "Illegal label name\n")},
        {"text after endmacro", org("m       macro\n        endmacro x\n"),
         errorAt(3, "Line ends with garbage characters\n")},
        {"a macro line without a name", org("        macro a\n"), errorAt(2, "Missing name of macro")},
        {"errors in an expansion name the invoking line", org("m       macro\n        bad bad\n        endmacro\n        m\n"),
         errorAt(5, "Not a mnemonic")},
        {"an expanded line beyond 2047 characters",
         org("m       macro a\n        db a,a,a\n        endmacro\n        m " + std::string(1000, '1') + "\n"),
         errorAt(5, "String too long")},
        {"a macro that invokes itself", org("r       macro\n        nop\n        r\n        endmacro\n        r\n"),
         errorAt(6, "Recursive macro detected")},
    });
}

TEST(ZelkMacros, VerboseTraceShowsTheBody) {
    zt::Assembled a = zt::assemble(org("m       macro\n        nop\n        endmacro\n        m\n"), {"-v", "-o", "t.bin"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    EXPECT_NE(a.res.out.find("2: m       macro\nM 3:         nop\nM 4:         endmacro\n5:         m\n5:         nop\n"),
              std::string::npos)
        << a.res.out;
}

}  // namespace

namespace {

// The example ROM assembles from its include file and macro library, and a
// count outside its range stops it with its #error line.
TEST(ZelkExample, CounterRomFromIncludeAndMacroLibrary) {
    e2e::TempDir dir;
    // The run uses the example's own folder as its working folder, so that counter.asm and what it
    // includes are found by relative names. The outputs get absolute paths into the temporary
    // folder, which keeps the source tree free of them.
    const std::string folder = std::string(TORVA_SOURCE_DIR) + "/examples/zelk";
    const std::string bin = (dir / "counter.bin").string(), lst = (dir / "counter.lst").string();
    e2e::Result r = e2e::runProgram(ZELK_EXE, {"counter.asm", "-o", bin, "-l", lst, "-s", "-DDIGITS=5"}, folder);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string list = e2e::readFile(lst);
    // "No errors found." and its line end are 18 characters, so this checks that it is the very
    // last line of the list.
    EXPECT_EQ(list.substr(list.size() - 18), "No errors found.\r\n");
    std::string image = e2e::readFile(bin);
    EXPECT_EQ(image.substr(0, 2), e2e::bytes({0x50, 0x00})) << "print: ldx #0";
    // The 5 given with -DDIGITS=5 must arrive as the operand of the compare, which shows that the
    // command line define reaches the code.
    EXPECT_NE(image.find(e2e::bytes({0x70, 0x05})), std::string::npos) << "cmp #DIGITS";

    r = e2e::runProgram(ZELK_EXE, {"counter.asm", "-o", bin, "-s", "-DDIGITS=11"}, folder);
    EXPECT_EQ(r.status, 1);
    // The message contains the value 11, so the #error line must have had DIGITS replaced before
    // it was printed.
    EXPECT_EQ(r.err, "Error in file counter.asm(14): The count must be 1 to 10, not 11\n");
}

}  // namespace
