// Source lines, statements, labels, variables, data lines, segments and
// passes, checked through the bytes and messages of whole runs.
#include "zelk_test.hpp"

#include <gtest/gtest.h>

namespace {

using zt::expectBytes;
using zt::expectErrors;
using zt::org;

TEST(ZelkStatements, LabelsAndVariables) {
    // The forward jump works out as follows: `jmp fwd` takes 0x1000 to 0x1002, `back` is 0x1003
    // and `fwd` is 0x1004, which gives 10 04 10, 01, 10 03 10. In the chain of variables c = 1
    // makes b = 2 and a = 3, although `a` stands first in the source.
    expectBytes({
        {"a word alone in the first column is a label", org("nop\n        jmp nop\n"), {0x10, 0x00, 0x10}},
        {"label with colon before an instruction", org("start:  lda #1\n        jmp start\n"),
         {0x30, 0x01, 0x10, 0x00, 0x10}},
        {"label without colon", org("here    jmp here\n"), {0x10, 0x00, 0x10}},
        {"equ makes a variable, not a label", org("count   equ 5\ncount   nop\n        lda #count\n"),
         {0x01, 0x30, 0x05}},
        {"equ twice with the same value", org("x       equ 5\nx       equ 5\n        lda #x\n"), {0x30, 0x05}},
        {"set overwrites", org("x       set 5\nx       set 6\n        lda #x\n"), {0x30, 0x06}},
        {"case matters in names", org("a       equ 1\nA       equ 2\n        lda #a\n        lda #A\n"),
         {0x30, 0x01, 0x30, 0x02}},
        {"forward chain of variables", org("a       equ b+1\nb       equ c+1\nc       equ 1\n        lda #a\n"),
         {0x30, 0x03}},
        {"label on the org line", "here    org $1000\n        jmp here\n", {0x10, 0x00, 0x10}},
        {"labels over a forward jump", org("        jmp fwd\nback    nop\nfwd     jmp back\n"),
         {0x10, 0x04, 0x10, 0x01, 0x10, 0x03, 0x10}},
    });
    expectErrors({
        {"equ with another value", org("x       equ 5\nx       equ 6\n"), zt::errorAt(3, "Failed to assign variable")},
        {"label defined twice", org("x       nop\nx       nop\n"), zt::errorAt(3, "Label already used at other location")},
        {"set without a name", org("        set 5\n"), zt::errorAt(2, "Missing name of variable")},
    });
}

TEST(ZelkStatements, DataLines) {
    // An empty item between commas yields a zero byte, while a trailing comma adds nothing: `1,,2`
    // then `1,` give 01 00 02 01. `dw fwd` fills 0x1000 and 0x1001, so `fwd` is 0x1002 and `<fwd`
    // its low byte 02. In the mode rows `fwd-fwd+'b'` is simply 'b', but the forward name holds
    // the line back to a later pass. Were the mode read at that time instead of where the line
    // stands, 'a' and 'b' would come out as 41 42 instead of 61 62, or the other way round.
    expectBytes({
        {"db limits", org("        db 255,0\n"), {0xFF, 0x00}},
        {"dw stores strings as words", org("        dw \"AB\"\n"), {0x41, 0x00, 0x42, 0x00}},
        {"dd little-endian", org("        dd $12345678,-1\n"), {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"empty items", org("        db 1,,2\n        db 1,\n"), {0x01, 0x00, 0x02, 0x01}},
        {"string escapes", org("        db \"a\\n\\\"\\\\\\0\",'\\t'\n"), {0x61, 0x0A, 0x22, 0x5C, 0x00, 0x09}},
        {"comma in a character literal", org("        db ',', 1\n"), {0x2C, 0x01}},
        // An escaped backslash closes its quotes: the comment after it is one.
        {"a backslash literal before a comment", org("        db '\\\\' ; a backslash, then a comma\n"), {0x5C}},
        {"a string ending in a backslash before a comment",
         org("        db \"C:\\\\\", 0 ; the path, and a comma\n        lda #'\\\\' ; x, y\n"),
         {0x43, 0x3A, 0x5C, 0x00, 0x30, 0x5C}},
        {"text after a closing quote is ignored", org("        db \"ab\" junk, 3\n"), {0x61, 0x62, 0x03}},
        {"forward value", org("        dw fwd\nfwd     db <fwd\n"), {0x02, 0x10, 0x02}},
        {"petscii mode", org("        .mode petscii\n        db \"Ab\"\n        .mode ascii\n        db \"Ab\"\n"),
         {0xC1, 0x42, 0x41, 0x62}},
        // A line left for a later pass keeps the mode that was on where it
        // stands, whichever mode the source ends with.
        {"forward line before a mode change", org("        db \"a\", fwd-fwd+'b'\n        .mode petscii\nfwd     db \"a\"\n"),
         {0x61, 0x62, 0x41}},
        {"forward line after a mode change", org("        .mode petscii\n        db \"a\", fwd-fwd+'b'\n        .mode ascii\nfwd     db \"a\"\n"),
         {0x41, 0x42, 0x61}},
        {"petscii from -m, ahead of .mode ascii", org("        db \"A\", fwd\n        .mode ascii\n        db \"A\"\nfwd     equ 1\n"),
         {0xC1, 0x01, 0x41}, {}, {"-m", "-o", "t.bin"}},
        {"ds reserves 0xFF bytes inside the image", org("        nop\n        ds 2\n        nop\n"),
         {0x01, 0xFF, 0xFF, 0x01}},
    });
    // The source line is a little over 600 characters long, far below the 2048 at which a line is
    // refused, so the error comes from the amount of data that `dd` makes of the string and not
    // from the length of the text.
    std::string big = "        dd \"" + std::string(600, 'x') + "\"\n";
    // The bounds are tested one step outside: 255 and 0 pass in the table above, 256 and -1 fail
    // here. `ds` needs its count when the line is first reached, so a name defined further down is
    // an error at once and is not left for a later pass.
    expectErrors({
        {"db 256", org("        db 256\n"), zt::errorAt(2, "Value does not fit into 8 bit")},
        {"db -1", org("        db -1\n"), zt::errorAt(2, "Value does not fit into 8 bit")},
        {"dw 65536", org("        dw 65536\n"), zt::errorAt(2, "Value does not fit into 16 bit")},
        {"unterminated string", org("        db \"abc\n"), zt::errorAt(2, "Unterminated line")},
        {"more than one data line holds", org(big), zt::errorAt(2, "Line contains too much data")},
        {"ds with an unknown count", org("        ds later\nlater   equ 1\n"), zt::errorAt(2, "Can not evaluate the value")},
        {"ds too large for an entry", org("        ds 70000\n"), zt::errorAt(2, "Line contains too much data")},
    });
}

TEST(ZelkStatements, AlignCode) {
    // From 0x1001 the next multiple of 4 is 0x1004, so three 0xFF bytes are laid down and `here`
    // becomes 0x1004; the `dw here` proves that the label moved with the padding. In the third row
    // `jmp fwd` ends at 0x1002, so one byte of padding at 0x1003 puts `fwd` at 0x1004.
    expectBytes({
        {"pads to the next multiple", "        org $1001\n        align_code 4\nhere    nop\n        dw here\n",
         {0xFF, 0xFF, 0xFF, 0x01, 0x04, 0x10}},
        {"nothing at a multiple", "        org $1004\n        align_code 4\nhere    nop\n        dw here\n",
         {0x01, 0x04, 0x10}},
        {"address known only in a later pass", org("        jmp fwd\n        align_code 4\nfwd     nop\n"),
         {0x10, 0x04, 0x10, 0xFF, 0x01}},
        {"align_code 1 does nothing", org("        nop\n        align_code 1\n        nop\n"), {0x01, 0x01}},
    });
    // 6 is binary 110, two bits set, and so no power of two. The third row counts the default
    // segment too: with `a` and `b` it makes three, one more than `align_code` accepts, although
    // neither new segment holds a byte.
    expectErrors({
        {"not a power of two", org("        align_code 6\n"),
         zt::errorAt(2, "align_code: Illegal parameter, only one bit must be set")},
        {"unknown parameter", org("        align_code x\n"), zt::errorAt(2, "align_code: Illegal parameter")},
        {"three segments", org("a       segment code\nb       segment data\n        align_code 2\n"),
         zt::errorAt(4, "align_code can only be used when no more than 2 segments are used")},
    });
}

TEST(ZelkStatements, DirectivesAndErrors) {
    // The last two rows differ in how far the type is matched: `stack` begins with neither type
    // and is unknown, whereas `codes` is taken as `code` and the leftover `s` is then reported as
    // garbage. A stricter match of whole words would change that message.
    expectErrors({
        {"unknown mode", org("        .mode foo\n"), zt::errorAt(2, "unknown mode")},
        {"garbage after the mode", org("        .mode ascii x\n"), zt::errorAt(2, "Garbage at end of line")},
        {"unknown target word", org("        .target z80\n"), zt::errorAt(2, "unknown target")},
        {"no target operations natively", org("        .targetop fastptr-p0\n"),
         zt::errorAt(2, "invalid target operation")},
        {"unknown word", org("        foo bar\n"), zt::errorAt(2, "Not a mnemonic")},
        {"segment without a name", org("        segment code\n"), zt::errorAt(2, "Missing segment name")},
        {"segment type", org("s       segment stack\n"), zt::errorAt(2, "Unknown segment type (not code or data)")},
        {"segment type is a prefix", org("s       segment codes\n"), zt::errorAt(2, "Garbage at end of line")},
    });
    // The counterpart of the unknown target above: `native` is accepted, emits nothing itself and
    // leaves the following `nop` encoded as before.
    expectBytes({{".target native", org("        .target native\n        nop\n"), {0x01}}});
}

TEST(ZelkStatements, IndentedSegmentLine) {
    // The first word is no mnemonic, so "name segment type" selects a segment,
    // whatever the length of the name.
    for (const char* name : {"seg1", "code1", "a_very_long_segment_name"}) {
        // Adds the segment name to any failure message, since the three rounds of the loop share
        // the same assertions.
        SCOPED_TRACE(name);
        // The `nop` goes to 0x1000 in the default segment and the `rts` to 0x2000 in the named
        // one, so the hex file must hold two separate records.
        std::string src = org("        nop\n  " + std::string(name) + " segment code\n        org $2000\n        rts\n");
        zt::Assembled a = zt::assemble(src, {"-h", "t.hex", "-s"});
        // A fatal assertion, so that a failed run shows its error text and the hex comparison
        // below is not reached with no useful output.
        ASSERT_EQ(a.res.status, 0) << a.res.err;
        EXPECT_EQ(a.hex, zt::record(0, 0x1000, {0x01}) + zt::record(0, 0x2000, {0x1F}) + zt::hexEnd);
    }
}

TEST(ZelkPasses, UnresolvedAndLaterPassErrors) {
    zt::Assembled a = zt::assemble(org("        lda #never\n"));
    EXPECT_EQ(a.res.status, 1);
    EXPECT_EQ(a.res.err, "ERROR: Unresolved symbol in file t.asm(2)\n");
    EXPECT_EQ(a.res.out, zt::banner);

    // The operand of line 3 is known in pass 4 only; the error still names line 3.
    a = zt::assemble(org("        jmp fwd\n        lda #big\nfwd     nop\nbig     equ fwd\n"));
    EXPECT_EQ(a.res.status, 1);
    EXPECT_EQ(a.res.err, zt::errorAt(3, "Value too large"));
    // `jmp fwd` takes three bytes and `lda #big` two, so `fwd`, and with it `big`, is 0x1000 + 5 =
    // 0x1005. That is val1, too large for the one-byte operand; segsize=2 matches the length of
    // the `lda #` line.
    EXPECT_EQ(a.res.out, zt::banner + "val1=00001005,val2=00000000,pass=4,status=-1,segsize=2,OP:[lda #big]\n");
}

// Guards the order in which lengths and addresses become known. An address handed out too early
// would let `lda lbl` pick the short form, since `lbl` turns out to be 0x12, and would change the
// length and bytes of the second segment.
TEST(ZelkPasses, AnEntryOfUnknownSizeGetsNoAddressBetweenPasses) {
    // lbl's line has its address only once its own length is fixed in pass 3,
    // after the line in c2 has been processed in that pass; that line's length
    // is then fixed at 3 too, so it keeps the word form.
    std::string src = "        org $0010\n        lda y\nc2      segment code\n        org $0100\n        lda lbl\n"
                      "default segment code\nlbl     lda x\ny       equ 5\nx       equ x1\nx1      equ x2\nx2      equ 7\n";
    zt::Assembled a = zt::assemble(src, {"-h", "t.hex", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    // `lda y` is resolved early enough for the short form, 31 05, so `lbl` is 0x0010 + 2 = 0x0012.
    // Its own line keeps the word form 32 07 00 although 7 fits into a byte, because `x` is learnt
    // only after the line's length is fixed. For the same reason `lda lbl` stays 32 12 00.
    EXPECT_EQ(a.hex, zt::record(0, 0x0010, {0x31, 0x05, 0x32, 0x07, 0x00}) + zt::record(0, 0x0100, {0x32, 0x12, 0x00}) +
                         zt::hexEnd);
}

// A chain of k variables, each defined by the next one below it in the
// source ("v1 equ v2+1" ... "vk equ 1"): pass 1 knows vk, and each further
// pass one more, so v1 = k is known in pass k.
std::string equChain(int k, const std::string& name = "v") {
    // For k = 3 the text is `v1 equ v2+1`, `v2 equ v3+1`, `v3 equ 1`, so v1 = 3. It takes k lines,
    // which the expected line numbers below rely on; with k = 1 the loop is skipped and just `v1
    // equ 1` remains.
    std::string src;
    for (int i = 1; i < k; ++i) src += name + std::to_string(i) + " equ " + name + std::to_string(i + 1) + "+1\n";
    return src + name + std::to_string(k) + " equ 1\n";
}

TEST(ZelkPasses, PassesGoOnWhileTheyLearn) {
    // Chains longer than the fixed budget (10 passes without floating
    // segments, 14 with one) resolve: every pass learns one more value.
    struct Row {
        // The chain's length, which is also the value of `v1` and so the byte the program must
        // contain.
        int k;
        bool floating;
    };
    // 10 uses up the fixed budget exactly, 11 is the first chain beyond it and 15 the first beyond
    // the budget with a floating segment. 255 is the longest chain whose value `db` still accepts.
    for (const Row& r : {Row{10, false}, Row{11, false}, Row{16, false}, Row{15, true}, Row{100, false},
                         Row{255, true}}) {
        SCOPED_TRACE(std::to_string(r.k) + (r.floating ? " with a floating segment" : ""));
        // The source has to return to the default segment after the floating one: the final `db
        // v1` then lies at 0x1000 and is the first byte of the image, where the check below looks
        // for it.
        std::string src = r.floating ? org("f       segment code\n        nop\ndefault segment code\n") : org("");
        src += equChain(r.k) + "        db v1\n";
        zt::Assembled a = zt::assemble(src);
        ASSERT_EQ(a.res.status, 0) << a.res.err;
        // The cast matters where char is signed: the byte 0xFF would otherwise compare as -1 and
        // not as 255.
        EXPECT_EQ(static_cast<unsigned char>(a.bin[0]), r.k);
    }

    // The chain as it is usually written, c0 equ c1+1 ... c10 equ 1.
    std::string src = org("");
    // Ten links and the closing `c10 equ 1` make eleven variables, one more than the ten passes of
    // the budget, and c0 = 11.
    for (int i = 0; i < 10; ++i) src += "c" + std::to_string(i) + " equ c" + std::to_string(i + 1) + "+1\n";
    zt::Assembled a = zt::assemble(src + "c10 equ 1\n        lda #c0\n");
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    EXPECT_EQ(e2e::printable(a.bin), e2e::printable(e2e::bytes({0x30, 11})));
}

TEST(ZelkPasses, PassesStopWhenOneLearnsNothing) {
    // Within the fixed budget every pass is made; beyond it the first pass
    // that learns nothing is the last. A chain of 30 is complete in pass 30,
    // so with a name that is never defined the passes end with pass 31.
    struct Row {
        const char* what;
        std::string source;
        // The number of the last pass expected, and so also the number of `Pass` lines in the
        // output.
        unsigned lastpass;
        unsigned line;
    };
    const Row rows[] = {
        {"a name never defined", org("        lda #never\n"), 10, 2},
        {"two names defined by each other", org("a       equ b\nb       equ a\n        db a\n"), 10, 2},
        {"a long chain and a name never defined", org(equChain(30) + "        db v1, never\n"), 31, 32},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // With `-v` the run reports each pass on the error stream, which makes the number of
        // passes visible to the test.
        zt::Assembled a = zt::assemble(r.source, {"-v", "-o", "t.bin"});
        EXPECT_EQ(a.res.status, 1);
        std::string err;
        for (unsigned pass = 1; pass <= r.lastpass; ++pass) err += "Pass " + std::to_string(pass) + " ...\n";
        // The whole text is compared, so one pass too many fails as surely as one too few.
        EXPECT_EQ(a.res.err, err + "ERROR: Unresolved symbol in file t.asm(" + std::to_string(r.line) + ")\n");
    }
}

TEST(ZelkPasses, TheLastPassOfTheLargestBudgetIsAnOrdinaryPass) {
    // 248 floating segments give the largest budget, whose last pass is 1000:
    // it processes only the pending lines, as every pass after the first does,
    // so the chain of 1000 variables resolves in it.
    std::string src = org("");
    // Each segment holds one `nop`, which gives it a byte of its own to find in the image
    // afterwards.
    for (int i = 0; i < 248; ++i) src += "f" + std::to_string(i) + "      segment code\n        nop\n";
    // No `+1` here, unlike in `equChain`: the value stays 1 along the whole chain, as 1000 would
    // not fit into the byte that `db` stores.
    for (int i = 1; i < 1000; ++i) src += "v" + std::to_string(i) + " equ v" + std::to_string(i + 1) + "\n";
    // The `db` stands behind the chain, so it can use `v1` in the very pass that learns it. Placed
    // before the chain, it would need one pass more than the budget has.
    src += "v1000 equ 1\ndefault segment code\n        db v1+4\n";
    zt::Assembled a = zt::assemble(src);
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    // First the byte of the default segment, 1 + 4 = 5, then the 248 `nop` bytes of the floating
    // segments placed after it.
    EXPECT_EQ(e2e::printable(a.bin), e2e::printable("\x05" + std::string(248, '\x01')));
}

TEST(ZelkSegments, OrgAndLayout) {
    // Data segments take addresses but add no bytes to the binary, so their placement shows in the
    // operand of `lda tab`. Behind two bytes at 0x4000 the floating segment starts at 0x4002. In
    // the next row 0x4002 is a gap of one byte before the segment at 0x4003; `tabs` needs two, so
    // it goes to 0x4004. Further down, an empty `org $1003` stretches the image to 0x1002 with
    // 0xFF, while `ds 2` and the hole up to 0x1004 give four fill bytes.
    expectBytes({
        {"org twice in a row moves the start", "        org $1000\n        org $2000\nhere    nop\n        dw here\n",
         {0x01, 0x00, 0x20}},
        {"the label of a segment moves with its start",
         "code    segment code\n        org $1000\n        org $2000\n        dw code\n        nop\n        dw code\n",
         {0x00, 0x20, 0x01, 0x00, 0x20}},
        {"floating data segment placed behind the bound one",
         org("        lda tab\n        rts\ndata    segment data\n        org $4000\n        db 1,2\ntabs    segment data\n"
             "tab     db 5\n"),
         {0x32, 0x02, 0x40, 0x1F}},
        {"a gap too small is skipped",
         org("        lda tab\nd1      segment data\n        org $4000\n        db 1,2\nd2      segment data\n"
             "        org $4003\n        db 3\ntabs    segment data\ntab     db 5,6\n"),
         {0x32, 0x04, 0x40}},
        {"code reaching 0xFFFF", "        org $FFFF\n        nop\n", {0x01}},
        // Entries without bytes still bound the code range; only reservations do not.
        {"an org with nothing behind it ends the range", org("        nop\n        org $1003\n"), {0x01, 0xFF, 0xFF}},
        {"a reserving segment's start opens the range", org("        ds 2\n        org $1004\n        nop\n"),
         {0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"a floating segment nothing refers to is placed all the same",
         org("        nop\nc2      segment code\n        rts\n"), {0x01, 0x1F}},
    });
    expectErrors({
        {"past 0xFFFF", "        org $FFFF\n        nop\n        nop\n", zt::errorAt(3, "Address is larger than 16-bit")},
    });
}

TEST(ZelkSegments, FinalChecks) {
    // Both segments put a `nop` at 0x1000. The overlap is reported last, after the messages about
    // the code range and the binary, so one run shows all three and their order is part of the
    // check.
    zt::Assembled a = zt::assemble(org("        nop\nc2      segment code\n        org $1000\n        nop\n"));
    EXPECT_EQ(a.res.status, 1);
    EXPECT_EQ(a.res.err,
              "ERROR: Failed to determine address range of code segement\n"
              "WARNING: The program does not contain any code bytes, binfile not generated.\n"
              "ERROR: Two segments overlap each other: default and c2\n");
    EXPECT_EQ(a.res.out, zt::banner);

    // Reserved bytes alone are no code: the run succeeds with a warning, prints an empty range and
    // writes no binary file.
    a = zt::assemble(org("        ds 4\n"));
    EXPECT_EQ(a.res.status, 0);
    EXPECT_EQ(a.res.err, "WARNING: The program does not contain any code bytes, binfile not generated.\n");
    EXPECT_EQ(a.res.out, zt::banner + "Binary address range is 0x0000-0x0000\n");
    EXPECT_FALSE(a.hasBin);

    // Every ORG after code opens a continuation named after the chain's first segment.
    a = zt::assemble(org("        nop\n        org $2000\n        nop\n        org $1000\n        nop\n"));
    EXPECT_EQ(a.res.status, 1);
    EXPECT_EQ(a.res.err,
              "ERROR: Failed to determine address range of code segement\n"
              "WARNING: The program does not contain any code bytes, binfile not generated.\n"
              "ERROR: Two segments overlap each other: default and @(1)default\n");

    // A code segment that no ORG binds never gets an address.
    a = zt::assemble("c       segment code\n        nop\n");
    EXPECT_EQ(a.res.status, 1);
    EXPECT_EQ(a.res.err,
              "ERROR: Failed to generate binary output file 't.bin'\n"
              "ERROR: A memory segment is not bound to any address or has an invalid size\n");
}

TEST(ZelkSource, LineEndsBlankLinesAndControlCharacters) {
    expectBytes({
        {"control characters are dropped", org("        n\x01o\x1Fp\n"), {0x01}},
    });
    expectErrors({
        {"blank runs still count their lines", org("        nop\n\n   \n\t\n        bad bad\n"),
         zt::errorAt(6, "Not a mnemonic")},
        {"CR LF and LF CR end one line each", org("        nop\r\n        nop\n\r        bad bad\n"),
         zt::errorAt(4, "Not a mnemonic")},
        {"CR alone and LF alone", "        org $1000\r        nop\n        bad bad\r", zt::errorAt(3, "Not a mnemonic")},
        {"a line of 2048 characters", org("; " + std::string(2046, 'x') + "\n"),
         zt::errorAt(2, "Line too long (longer than 2048 bytes)")},
        {"dropped characters count toward the length", org(";" + std::string(2046, '\x01') + "x\n"),
         zt::errorAt(2, "Line too long (longer than 2048 bytes)")},
    });
    // One character below the limit, to pin it from the accepted side; the `nop` after it shows
    // that reading goes on normally.
    expectBytes({{"a line of 2047 characters", org("; " + std::string(2045, 'x') + "\n        nop\n"), {0x01}}});
    std::string nul = org("        n");
    // The NUL is appended as a single char, because a string literal converted to std::string
    // would end at it.
    nul += '\0';
    nul += "op\n";
    expectBytes({{"NUL bytes are dropped", nul, {0x01}}});
}

TEST(ZelkSource, PetsciiFiles) {
    // CR line ends and no LF: the file is PETSCII, its letters swap case and
    // 0xC1 arrives as 'A'.
    std::string petscii = "        ORG $1000\r        DB \"A\xC1\"\r        NOP\r";
    // Converted, 'A' (41) becomes 'a' (61) and C1 becomes 41. With the marker the same bytes pass
    // through unchanged, and the words in capitals are still understood.
    expectBytes({
        {"petscii source", petscii, {0x61, 0x41, 0x01}},
        {"an [ASCII marker keeps the text", ";[ASCII]\r" + petscii, {0x41, 0xC1, 0x01}},
        {"two CRs are not enough", "        org $1000\r        db \"A\"\r", {0x41}},
    });
}

TEST(ZelkDiagnostics, ErrorsNameTheFileBaseName) {
    e2e::TempDir dir;
    // The file lies in a subdirectory and is named by its path on the command line, so that the
    // message can show that the directory part is left out.
    e2e::writeFile(dir / "src/prog.asm", "        org $1000\n        bad bad\n");
    e2e::Result r = e2e::runProgram(ZELK_EXE, {"src/prog.asm"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error in file prog.asm(2): Not a mnemonic\n");
}

TEST(ZelkBadInput, GarbageEndsWithAnErrorNotACrash) {
    std::string garbage;
    // A fixed seed, so the same bytes are made on each run and a failure can be repeated.
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on. Bits
        // 16 to 23 are used because the low bits of such a sequence repeat after short periods.
        x = x * 1103515245 + 12345;
        garbage += static_cast<char>(x >> 16);
    }
    // Beyond the random bytes, the inputs go past one limit or another: a number far above 32
    // bits, a label of 2000 characters where names of 1024 or more are not stored, and strings
    // left open, one of them ending with the file and no line end.
    const std::string inputs[] = {
        garbage,
        org("        lda " + std::string(1500, '(') + "1" + std::string(1500, ')') + "\n"),
        org("        db \"" + std::string(3000, 'a')),
        org("        lda #99999999999999999999999999\n"),
        org(std::string(2000, 'a') + " nop\n"),
        org("        db '\n"),
    };
    for (const auto& in : inputs) {
        zt::Assembled a = zt::assemble(in);
        // Whether an input is accepted is left open; what counts is a regular exit status, and a
        // message whenever that status is 1.
        EXPECT_TRUE(a.res.status == 0 || a.res.status == 1) << a.res.status;
        if (a.res.status == 1) {
            EXPECT_FALSE(a.res.err.empty());
        }
    }
}

}  // namespace
