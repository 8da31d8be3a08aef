// The HEX file, the list file and the binary image, and refused or failing
// output files.
#include "zelk_test.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Width of the list's left part: 4 blanks, a 4-digit address, a blank, 3 bytes as 6 hex digits and
// a blank make 16. Lines that produce no bytes have this many blanks instead, so the source text
// stays in one column.
const std::string kIndent(16, ' ');
const std::string kCrlf = "\r\n";

// The three comment lines and the empty line that open a list file. Both tests that compare a
// complete list begin with it.
std::string listHeader() {
    std::string tildes(81, '~');
    return kIndent + ";" + tildes + kCrlf + kIndent + ";~~  [Zelk] Macro Cross Assembler V1.05 for Torva  ~~" + kCrlf +
           kIndent + ";" + tildes + kCrlf + kCrlf;
}

// Builds the table that follows the listed lines. The rows are passed without line ends but
// already padded to their columns, since nothing is aligned here.
std::string segmentTable(const std::vector<std::string>& rows) {
    std::string s = kCrlf + kCrlf + "Segment Table:" + kCrlf + "**************" + kCrlf +
                    "Segment Name                 Startaddr  Endaddr     Size  Type" + kCrlf + std::string(73, '=') +
                    kCrlf;
    for (const auto& r : rows) s += r + kCrlf;
    std::string dashes;
    // 36 times "- " and a final "-" make 73 characters, as wide as the line of '=' above the rows.
    for (int i = 0; i < 36; ++i) dashes += "- ";
    return s + dashes + "-" + kCrlf + kCrlf;
}

// HEX records are checked for their length, their order and what they leave out.
TEST(ZelkHex, RecordsInAddressOrderWithoutReservations) {
    std::string src = "        org $0000\n        db 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n";
    zt::Assembled a = zt::assemble(src, {"-h", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    // A record holds at most 16 data bytes, so the 18 bytes split into 16 at 0x0000 and 2 at
    // 0x0010.
    EXPECT_EQ(a.hex, zt::record(0, 0x0000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) +
                         zt::record(0, 0x0010, {16, 17}) + zt::hexEnd);

    // Segments in address order; a ds gap splits the records; data segments stay out.
    src = "        org $2000\n        nop\n        ds 2\n        rts\nc2      segment code\n        org $1000\n"
          "        rti\nd       segment data\n        org $4000\n        db 9\n";
    a = zt::assemble(src, {"-h", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    // The nop is at $2000 and ds 2 reserves $2001 and $2002, so the rts needs a new record at
    // $2003. The segment at $1000 comes first although it is written later in the source, and the
    // 9 at $4000 does not appear because its segment holds data.
    EXPECT_EQ(a.hex, zt::record(0, 0x1000, {0x1E}) + zt::record(0, 0x2000, {0x01}) + zt::record(0, 0x2003, {0x1F}) +
                         zt::hexEnd);
}

TEST(ZelkList, RowsSegmentTableAndChecks) {
    std::string src =
        "        org $1234\nstart   lda $1234\n        ds 2\n        db \"ABCD\"\n\n\n\nx       equ 5\n; comment\n";
    // No name follows -l, so the list name t.lst is derived from the binary name t.bin.
    zt::Assembled a = zt::assemble(src, {"-l", "-o", "t.bin"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    EXPECT_EQ(a.res.out, zt::banner + "Listfile written: t.lst\nBinfile written : t.bin\nBinary address range is 0x1234-0x123C\n");
    // The lda takes $1234 to $1236 and ds 2 takes the next two addresses, so the text starts at
    // $1239. Its four bytes do not fit the three of a row, and the last one, 44, gets a row of its
    // own at 123C. The three empty source lines are listed as one. The size of 9 in the table is 3
    // + 2 + 4, so reserved bytes count too.
    std::string want = listHeader() + kIndent + ";[File: t.asm]" + kCrlf + kIndent + "        org $1234" + kCrlf +
                       "    1234 323412 start   lda $1234" + kCrlf + kIndent + "        ds 2" + kCrlf +
                       "    1239 414243         db \"ABCD\"" + kCrlf + "    123C 44     " + kCrlf + kIndent + kCrlf +
                       kIndent + "x       equ 5" + kCrlf + kIndent + "; comment" + kCrlf +
                       segmentTable({"default                           1234     123C        9  CODE  fixed"}) +
                       "No errors found." + kCrlf;
    EXPECT_EQ(e2e::printable(a.lst), e2e::printable(want));
}

// The segment never gets an address and the symbol is never defined, so neither the address nor
// the operand can be settled. The list is still written after such a failure, with question marks
// where the address would be.
TEST(ZelkList, FailedAssemblyShowsPlaceholdersAndFailures) {
    zt::Assembled a = zt::assemble("c       segment code\n        lda #never\n", {"-l", "-h"});
    EXPECT_EQ(a.res.status, 1);
    EXPECT_EQ(a.res.err, "ERROR: Unresolved symbol in file t.asm(2)\n");
    EXPECT_EQ(a.res.out, zt::banner + "Listfile written: t.lst\n");
    EXPECT_EQ(a.hex, "") << "no HEX file after a failed assembly";
    // The lda has a known size of 2 although its operand is open, so the table shows the size but
    // neither start nor end. The failures at the end take the place of "No errors found.".
    std::string want = listHeader() + kIndent + ";[File: t.asm]" + kCrlf + kIndent +
                       "c       segment code" + kCrlf + "    ??addr      " + kIndent + "        lda #never" + kCrlf +
                       segmentTable({"c                                 ????     ????        2  CODE  floating"}) +
                       "Failed: A segment is not bound to any address or has an invalid size" + kCrlf +
                       "Failed, some lines need further processing" + kCrlf +
                       "Failed, some address or data size is still not known" + kCrlf;
    EXPECT_EQ(e2e::printable(a.lst), e2e::printable(want));
}

// 300 bytes are 6 full rows of 48 and a rest of 12. Each full row moves the address on by 0x30, so
// the second row is at 1030 and the seventh at 1000 + 6 * 30 = 1120, all in hex.
TEST(ZelkList, LongEntriesAreListed48BytesPerRow) {
    std::string src = "        org $1000\n        db \"" + std::string(300, 'a') + "\"\n";
    zt::Assembled a = zt::assemble(src, {"-l", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    std::string row;
    // 'a' is 0x61, so a full row is "61" 48 times.
    for (int i = 0; i < 48; ++i) row += "61";
    std::size_t at = a.lst.find("    1000 " + row + "          db");
    EXPECT_NE(at, std::string::npos) << "first row: 48 bytes, two blanks, the text";
    // Rows after the first have the bytes and two blanks but no source text, which is why the line
    // end follows at once.
    EXPECT_NE(a.lst.find(kCrlf + "    1030 " + row + "  " + kCrlf), std::string::npos);
    std::string last;
    for (int i = 0; i < 300 - 6 * 48; ++i) last += "61";
    EXPECT_NE(a.lst.find(kCrlf + "    1120 " + last + "  " + kCrlf), std::string::npos);
}

// A run that would write over its own source has to stop before anything is written. Each case
// therefore checks the message and also that the source still has its old content.
TEST(ZelkOutputs, AnOutputFileThatIsASourceFileIsRefused) {
    const std::string prog = "        org $1000\n        nop\n";
    // The source is both the file to create and the name expected in the message. The field out is
    // the output name as the program is expected to print it, which is the given spelling and not
    // a shortened path.
    struct Row {
        const char* what;
        std::string source;
        std::vector<std::string> args;
        std::string out;
    };
    // The first two rows give no output name at all: the source already has the extension that the
    // program would add, so the derived name is the source itself.
    const Row rows[] = {
        {"derived binary name", "prog.o", {"prog.o"}, "prog.o"},
        {"derived HEX name", "x.hex", {"x.hex", "-h"}, "x.hex"},
        {"given list name", "p.asm", {"p.asm", "-l", "p.asm"}, "p.asm"},
        {"name through another path", "p.asm", {"p.asm", "-o", "./sub/../p.asm"}, "./sub/../p.asm"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        e2e::TempDir dir;
        e2e::writeFile(dir / r.source, prog);
        // The path ./sub/../p.asm can only be followed if sub exists. Without the folder it would
        // lead nowhere and would not reach the source.
        std::filesystem::create_directory(dir / "sub");
        e2e::Result res = e2e::runProgram(ZELK_EXE, r.args, dir.path());
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, "Error: Output file '" + r.out + "' is the source file '" + r.source + "'\n");
        EXPECT_EQ(e2e::readFile(dir / r.source), prog) << "the source is untouched";
    }

    // A hard link is the same file under another name.
    e2e::TempDir dir;
    e2e::writeFile(dir / "a.asm", prog);
    // The two names share neither spelling nor path, so comparing names, even resolved ones, would
    // not find the match. The program has to see that both lead to the same file.
    std::filesystem::create_hard_link(dir / "a.asm", dir / "b.o");
    e2e::Result res = e2e::runProgram(ZELK_EXE, {"a.asm", "-o", "b.o"}, dir.path());
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "Error: Output file 'b.o' is the source file 'a.asm'\n");
    // Writing to b.o would have changed a.asm too, as both names share one content.
    EXPECT_EQ(e2e::readFile(dir / "a.asm"), prog);

    // The list file of a failed assembly is checked too.
    e2e::writeFile(dir / "u.asm", "        lda #never\n");
    // The unresolved symbol makes this assembly fail, and a failed assembly still writes its list.
    // The refusal is the only error text expected.
    res = e2e::runProgram(ZELK_EXE, {"u.asm", "-lu.asm"}, dir.path());
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "Error: Output file 'u.asm' is the source file 'u.asm'\n");
    EXPECT_EQ(e2e::readFile(dir / "u.asm"), "        lda #never\n");
}

// The folder "no" is never created, so opening any file in it fails. Each failure must give status
// 1, and the messages show which of the other outputs were still made.
TEST(ZelkOutputs, AnOutputFileThatCannotBeWrittenFailsTheRun) {
    const std::string prog = "        org $1000\n        nop\n";
    e2e::Files src = {{"p.asm", prog}};
    using e2e::Case;
    // A failed binary still reports its real range, 0x1000-0x1000, but no "Binfile written". When
    // the HEX or list file fails, the binary is not made at all: the range is shown as
    // 0x0000-0x0000 and p.bin must be absent. The program without code still gets its HEX file,
    // holding just the end record.
    for (const Case& c : std::vector<Case>{
             {"binary", {"p.asm", "-o", "no/p.bin"}, src, 1, zt::banner + "Binary address range is 0x1000-0x1000\n",
              "ERROR: Failed to generate binary output file 'no/p.bin'\n"},
             {"HEX file", {"p.asm", "-h", "no/p.hex", "-o", "p.bin"}, src, 1,
              zt::banner + "Binary address range is 0x0000-0x0000\n", "Failed to generate hexfile no/p.hex !\n", {},
              {"p.bin"}},
             {"list file", {"p.asm", "-l", "no/p.lst", "-o", "p.bin"}, src, 1,
              zt::banner + "Binary address range is 0x0000-0x0000\n", "Failed to generate listfile no/p.lst !\n", {},
              {"p.bin"}},
             // No list file was written, so nothing of it decides over the HEX file.
             {"list file of a program without code", {"p.asm", "-h", "-l", "no/p.lst"},
              {{"p.asm", "c       segment code\n"}}, 1,
              zt::banner + "Hexfile written : p.hex\n"
                           "WARNING: The program does not contain any code bytes, no output files generated\n",
              "Failed to generate listfile no/p.lst !\n", {{"p.hex", zt::hexEnd}}},
             // A data segment that nothing places: the list reports the
             // failure and the HEX file and the binary are not made.
             {"list checks fail", {"p.asm", "-l", "-h", "-o", "p.bin"},
              {{"p.asm", prog + "d       segment data\nx       db 1\n"}}, 1,
              zt::banner + "Listfile written: p.lst\nBinary address range is 0x0000-0x0000\n", "", {}, {"p.bin", "p.hex"}},
         })
        e2e::runCase(ZELK_EXE, c);

    // An (empty) folder of the output's name is not deleted to make room.
    struct Row {
        std::vector<std::string> args;
        std::string out, err;
    };
    // As in the rows above, a failed list file also keeps the binary from being made, which shows
    // in the range 0x0000-0x0000.
    const Row rows[] = {
        {{"p.asm", "-o", "out"}, "Binary address range is 0x1000-0x1000\n",
         "ERROR: Failed to generate binary output file 'out'\n"},
        {{"p.asm", "-l", "out", "-o", "p.bin"}, "Binary address range is 0x0000-0x0000\n",
         "Failed to generate listfile out !\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.err);
        e2e::TempDir dir;
        e2e::writeFile(dir / "p.asm", prog);
        // The folder is left empty on purpose: a plain remove deletes an empty folder, while one
        // with files in it would survive by itself and prove nothing.
        std::filesystem::create_directory(dir / "out");
        e2e::Result res = e2e::runProgram(ZELK_EXE, r.args, dir.path());
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out, zt::banner + r.out);
        EXPECT_EQ(res.err, r.err);
        EXPECT_TRUE(std::filesystem::is_directory(dir / "out"));
    }
}

}  // namespace

namespace {

// The example ROM builds, and SRecord reads its HEX file back into exactly
// the binary image.
TEST(ZelkExample, HelloRomHexMatchesItsImage) {
    e2e::TempDir dir;
    // The source is given by its full path and the outputs by bare names, so everything the run
    // writes lands in the temporary folder.
    const std::string src = std::string(TORVA_SOURCE_DIR) + "/examples/zelk/hello.asm";
    e2e::Result r =
        e2e::runProgram(ZELK_EXE, {src, "-o", "hello.bin", "-h", "hello.hex", "-l", "hello.lst", "-s"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string lst = e2e::readFile(dir / "hello.lst");
    // The last 18 characters are the closing line with its line end, so nothing may follow it in
    // the list.
    EXPECT_EQ(lst.substr(lst.size() - 18), "No errors found.\r\n");
    std::string bin = e2e::readFile(dir / "hello.bin");
    EXPECT_EQ(bin.substr(0, 2), e2e::bytes({0x30, 0x00})) << "reset: lda #0";
    // The operand is stored low byte first: 00 3A is the address $3A00.
    EXPECT_NE(bin.find(e2e::bytes({0x42, 0x00, 0x3A})), std::string::npos) << "sta CONOUT";

    // The HEX file holds real addresses, while a binary made by srec_cat begins at address 0.
    // Moving the data down by 0x8000 puts the first ROM byte at offset 0, where the assembler's
    // own image has it. The test needs the tool at this path.
    r = e2e::runProgram("/usr/bin/srec_cat",
                        {"hello.hex", "-intel", "-offset", "-0x8000", "-o", "peer.bin", "-binary"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::printable(e2e::readFile(dir / "peer.bin")), e2e::printable(bin));
}

}  // namespace

namespace {

// A program with labels, equ and set variables, and two includes (one
// inside the other) that define a label and a value.
const e2e::Files kIncludes = {{"a.inc", "val     equ $12\n#include \"inc/b.inc\"\n"}, {"inc/b.inc", "late    nop\n"}};
// Made to cover the special cases of a symbol file: val is used before the include defines it,
// start and same have equal values, zero is 0, big needs more than four digits, and count is
// changed with set.
const std::string kSymbolSource =
    "        org $1000\nstart   lda #val\n#include \"a.inc\"\ncount   set 3\ncount   set 4\nend     rts\n"
    "zero    equ 0\nbig     equ $12345\nsame    equ start\n";

// Every label and equ value, sorted by value (then name); the set variable
// is no symbol. start = $1000 (lda # is 2 bytes), late = $1002, end = $1003.
TEST(ZelkSymbols, EveryLabelAndEquValueSortedByValue) {
    e2e::TempDir dir;
    for (const auto& [name, content] : kIncludes) e2e::writeFile(dir / name, content);
    e2e::writeFile(dir / "t.asm", kSymbolSource);
    // The two options are written in different ways, one in upper case with '=' and the other with
    // its name as a separate argument. Both forms have to work.
    e2e::Result r =
        e2e::runProgram(ZELK_EXE, {"t.asm", "-o", "t.bin", "--SYMBOLS=t.sym", "--vice-symbols", "t.vs"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, zt::banner + "Binfile written : t.bin\nBinary address range is 0x1000-0x1003\n"
                                  "Symfile written : t.sym\nSymfile written : t.vs\n");
    // Two symbols have the value $1000, and the name decides: same comes before start. Values have
    // at least four digits, and big takes five. The variable count must not be listed.
    EXPECT_EQ(e2e::readFile(dir / "t.sym"),
              "zero = $0000\nval = $0012\nsame = $1000\nstart = $1000\nlate = $1002\nend = $1003\nbig = $12345\n");
    // The same symbols in the same order, but the value comes first and has no '$'.
    EXPECT_EQ(e2e::readFile(dir / "t.vs"), "al C:0000 .zero\nal C:0012 .val\nal C:1000 .same\nal C:1000 .start\n"
                                           "al C:1002 .late\nal C:1003 .end\nal C:12345 .big\n");

    // Only a successful run writes them.
    e2e::writeFile(dir / "t.asm", kSymbolSource + "        lda #never\n");
    // The first run left a t.sym behind, which would make the check below fail whatever the second
    // run does.
    std::filesystem::remove(dir / "t.sym");
    r = e2e::runProgram(ZELK_EXE, {"t.asm", "-s", "--symbols", "t.sym"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.sym"));
}

TEST(ZelkDependencies, RuleForEveryOutputAndSource) {
    e2e::TempDir dir;
    for (const auto& [name, content] : kIncludes) e2e::writeFile(dir / name, content);
    e2e::writeFile(dir / "t.asm", kSymbolSource);
    // The binary name contains a blank and -l has no name, so the list name derived from it
    // contains one as well. Both must be escaped in the rule.
    e2e::Result r = e2e::runProgram(
        ZELK_EXE, {"t.asm", "-o", "out dir.bin", "-h", "t.hex", "-l", "--symbols", "t.sym", "--dependencies=t.d"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Symfile written : t.sym\nDepfile written : t.d\n"), std::string::npos) << r.out;
    // All outputs share one rule that names the source and both includes, the nested one with its
    // folder. Each include then gets an empty rule of its own, but t.asm does not: make accepts a
    // missing include that way, while a missing main source remains an error.
    EXPECT_EQ(e2e::readFile(dir / "t.d"),
              "out\\ dir.bin t.hex out\\ dir.lst t.sym: t.asm a.inc inc/b.inc\n\na.inc:\n\ninc/b.inc:\n");
}

// make reads the rule: touching an include rebuilds, and deleting one that
// the source no longer names breaks nothing.
TEST(ZelkDependencies, MakeRebuildsAfterAnIncludeChanges) {
    e2e::TempDir dir;
    // The Makefile itself names only t.asm, so make can learn of inc.asm only from t.d. The '-'
    // before include lets the first run pass, when t.d does not exist yet.
    e2e::writeFile(dir / "Makefile", std::string("t.bin: t.asm\n\t'") + ZELK_EXE +
                                         "' t.asm -o t.bin --dependencies t.d -s\n-include t.d\n");
    e2e::writeFile(dir / "t.asm", "        org $1000\n#include \"inc.asm\"\n");
    e2e::writeFile(dir / "inc.asm", "        db 1\n");
    // Sets a file's time relative to that of t.bin. Files written in quick succession can end up
    // with equal times, and make would then see no change; a fixed distance in seconds avoids that
    // without waiting.
    auto later = [&](const char* name, int seconds) {
        std::filesystem::last_write_time(dir / name,
                                         std::filesystem::last_write_time(dir / "t.bin") + std::chrono::seconds(seconds));
    };
    auto make = [&](std::vector<std::string> args = {}) { return e2e::runProgram("/usr/bin/make", args, dir.path()); };

    e2e::Result r = make();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(e2e::readFile(dir / "t.bin"), e2e::bytes({1}));
    // With -q make runs nothing and answers by its status: 0 if the target is up to date, 1 if it
    // would have to be rebuilt.
    EXPECT_EQ(make({"-q"}).status, 0) << "t.bin is up to date";

    e2e::writeFile(dir / "inc.asm", "        db 2\n");
    // Only the include is made newer than t.bin; t.asm is left alone. A rebuild can therefore come
    // only from the dependency written to t.d.
    later("inc.asm", 5);
    EXPECT_EQ(make({"-q"}).status, 1) << "t.bin is out of date";
    r = make();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(e2e::readFile(dir / "t.bin"), e2e::bytes({2})) << "the changed include rebuilds";

    e2e::writeFile(dir / "t.asm", "        org $1000\n        db 3\n");
    // The t.d of the previous run still lists inc.asm as needed by t.bin. Without its empty rule
    // make would stop here, because it would know no way to make the missing file.
    std::filesystem::remove(dir / "inc.asm");
    later("t.asm", 5);
    r = make();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The 3 can come only from the new t.asm, so make got past the missing include and really ran
    // the assembler again.
    EXPECT_EQ(e2e::readFile(dir / "t.bin"), e2e::bytes({3})) << "a deleted include breaks nothing";
}

}  // namespace
