// The preprocessor: conditional blocks, defines and their substitution,
// include files, #error and #warning, checked through whole runs.
#include "zelk_test.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using zt::errorAt;
using zt::expectBytes;
using zt::expectErrors;
using zt::org;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ZelkPreprocessor, ConditionalBlocks) {
    // Each branch loads a different number, so the bytes tell which branch was kept. In the first
    // row the inner #if )( would fail if it were evaluated and its two #else lines would be
    // refused in an active block. The inner #endif must close only the inner block, so lda #1 is
    // still skipped and just 0x30 0x02 remains.
    expectBytes({
        {"blocks inside an inactive block are counted, not evaluated",
         org("#ifdef NOPE\n#if )(\n#else\n#else\n#endif\n        lda #1\n#endif\n        lda #2\n"), {0x30, 0x02}},
        {"#if 0, #elif 1, #else keeps only the #elif branch",
         org("#if 0\n        lda #1\n#elif 1\n        lda #2\n#elif 1\n        lda #3\n#else\n        lda #4\n#endif\n"),
         {0x30, 0x02}},
        {"a taken #if skips every later branch",
         org("#if 2\n        lda #1\n#elif 1\n        lda #2\n#else\n        lda #3\n#endif\n"), {0x30, 0x01}},
        {"no branch taken: #else",
         org("#if 0\n        lda #1\n#elif 0\n        lda #2\n#else\n        lda #3\n#endif\n"), {0x30, 0x03}},
        {"defined() and define values in #if",
         org("#define A 1\n#if defined(A) && A == 1\n        lda #1\n#endif\n"
             "#if defined (B ) || !DEFINED(A)\n        lda #2\n#endif\n"),
         {0x30, 0x01}},
        {"#ifdef, #ifndef, #undef",
         org("#define X\n#ifdef X\n        lda #1\n#endif\n#undef X\n#undef NEVER\n#ifndef X\n        lda #2\n#else\n"
             "        lda #3\n#endif\n"),
         {0x30, 0x01, 0x30, 0x02}},
        {"nested active and inactive blocks",
         org("#if 1\n#if 0\n        lda #1\n#endif\n        lda #2\n#endif\n"), {0x30, 0x02}},
        {"directive names without regard to case, comments after them",
         org("#DEFINE Y 5 ; five\n#IfDef Y ; yes\n        lda #Y\n#ELSE ; no\n        nop\n#EndIf ; done\n"),
         {0x30, 0x05}},
        {"twenty levels", org(repeat("#ifndef X\n", 20) + "        nop\n" + repeat("#endif\n", 20)), {0x01}},
        {"no limit inside an inactive block",
         org("#ifdef NOPE\n" + repeat("#ifdef X\n", 30) + repeat("#endif\n", 30) + "#endif\n        nop\n"), {0x01}},
        {"other directives are ignored while inactive",
         org("#if 0\n#define A 1\n#include \"none.asm\"\n#error no\n#bogus\n#endif\n#ifndef A\n        nop\n#endif\n"),
         {0x01}},
    });
    std::string deep = org(repeat("#ifndef X\n", 21));
    expectErrors({
        {"a 21st level", deep, errorAt(22, "Too many ifdef's.")},
        {"a 21st level is refused before its expression is evaluated", org(repeat("#ifndef X\n", 20) + "#if )(\n"),
         errorAt(22, "Too many ifdef's.")},
        {"#endif without a block", org("#endif\n"), errorAt(2, "#endif without #ifdef")},
        {"#else without a block", org("#else\n"), errorAt(2, "#else without #ifdef")},
        {"#elif without a block", org("#elif 1\n"), errorAt(2, "#elif without #ifdef")},
        {"a second #else names the first", org("#if 0\n#elif 1\n#else\n#else\n"),
         errorAt(5, "Doubled #else, last #else was in line 4")},
        {"#elif after #else", org("#if 1\n#else\n#elif 1\n"), errorAt(4, "Doubled #else, last #else was in line 3")},
        {"names are not allowed in #if", org("#if B\n#endif\n"), errorAt(2, "Failed to evaluate #if statement")},
        {"an empty #elif expression", org("#if 0\n#elif\n#endif\n"), errorAt(3, "Failed to evaluate #if statement")},
        {"a blank between '(' and the name is no defined() form",
         org("#define A 1\n#if defined( A)\n#endif\n"), errorAt(3, "Failed to evaluate #if statement")},
        {"a block left open", org("#ifdef A\n        nop\n"), errorAt(4, "Missing #endif at end of file")},
    });
}

TEST(ZelkPreprocessor, DirectiveSyntax) {
    const std::string bad = "Preprocessor Error";
    expectErrors({
        {"unknown directive", org("#pragma once\n"), errorAt(2, bad)},
        {"a blank after '#'", org("# define A\n"), errorAt(2, bad)},
        {"#define without a name", org("#define\n"), errorAt(2, bad)},
        {"#define with only a comment", org("#define ; A\n"), errorAt(2, bad)},
        {"#undef without a name", org("#undef\n"), errorAt(2, bad)},
        {"#if needs a blank", org("#if(1)\n"), errorAt(2, bad)},
        {"text after an #ifdef name", org("#ifdef A B\n"), errorAt(2, bad)},
        {"text after an #undef name", org("#undef A B\n"), errorAt(2, bad)},
        {"text after #else", org("#if 1\n#else if\n"), errorAt(3, bad)},
        {"text after #endif", org("#if 1\n#endif x\n"), errorAt(3, bad)},
        {"#include without a name", org("#include inc.asm\n"), errorAt(2, bad)},
        {"#include without the closing quote", org("#include \"inc.asm\n"), errorAt(2, bad)},
        {"#include without '>'", org("#include <inc.asm\n"), errorAt(2, bad)},
        {"continuation at the end of the file", org("#define A 1 \\"), errorAt(2, bad)},
    });
}

TEST(ZelkPreprocessor, DefineSubstitution) {
    // Replacement is by text, without added parentheses: A becomes B+1, then C*2+1, then 3*2+1,
    // which is 7. A define that leads back to the name it started from leaves that name in place,
    // so in the cycle of two, A goes to B and back to A, and the label A with its value 7 is used.
    expectBytes({
        {"a define standing for itself stays", org("#define A A\nA       equ 5\n        db A\n"), {0x05}},
        {"a define standing for itself beside another one",
         org("#define A A\n#define B 1\nA       equ 5\n        db B, A, B\n"), {0x01, 0x05, 0x01}},
        {"a cycle of two leaves the first name",
         org("#define A B\n#define B A\nA       equ 7\n        db A\n"), {0x07}},
        {"chains are followed", org("#define A B+1\n#define B C*2\n#define C 3\n        db A\n"), {0x07}},
        {"continuation lines", org("#define V 1 + \\\n  2 \\\n; a comment only ends it\n        db V\n"), {0x03}},
        {"continuation lines are cut at their comments", org("#define W 4 \\ ; first\n+1 ; second\n        db W\n"),
         {0x05}},
        {"quoted text is not substituted", org("#define A 2\n        db 'A', \"A\", A\n"), {0x41, 0x41, 0x02}},
        {"an escaped quote does not end the text", org("#define A 2\n        db \"\\\"A\", A\n"), {0x22, 0x41, 0x02}},
        {"an escaped backslash ends the text", org("#define A 2\n        db '\\\\', \"\\\\\", A\n"), {0x5C, 0x5C, 0x02}},
        {"a define without value is removed", org("#define E\n        db 1 E, 2\n"), {0x01, 0x02}},
        {"a define names an include file",
         org("#define F \"inc.asm\"\n#include F\n"), {0x01}, {{"inc.asm", "        nop\n"}}},
        {"#undef ends a define", org("#define A 3\n        db A\n#undef A\nA       equ 4\n        db A\n"), {0x03, 0x04}},
        {"a hundred rounds", org("#define A0 9\n" + [] {
             std::string s;
             // Each name stands for the one before it. A99 needs 99 rounds to reach A0 and one
             // more to reach 9, so this row uses exactly the hundred rounds allowed.
             for (int i = 1; i <= 100; ++i) s += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "\n";
             return s;
         }() + "        db A99\n"),
         {0x09}},
    });

    // Substitution happens before the line is stored: the list file shows
    // the result, comments included.
    zt::Assembled a = zt::assemble(org("#define VALUE 5\n        lda #VALUE ; VALUE\n"), {"-l", "t.lst", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    // Both uses of VALUE, in the operand and in the comment, must read 5. The source text begins
    // in column 16 of the row and keeps its own eight leading blanks; rows end in CR LF.
    EXPECT_NE(a.lst.find("    1000 3005           lda #5 ; 5\r\n"), std::string::npos) << a.lst;

    std::string longValue = "#define L " + std::string(1500, '1') + "\n";
    std::string chain;
    for (int i = 1; i <= 101; ++i) chain += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "\n";
    std::string overLong = "#define BIG " + std::string(2000, '1') + "\\\n" + std::string(2000, '2') + "\\\n" +
                           std::string(200, '3') + "\n";
    // In the longer cycle A leads to B, then C, then B again and never back to A. The rule that
    // leaves the starting name in place therefore does not end it, and the run must fail instead
    // of looping.
    expectErrors({
        {"a longer cycle", org("#define A B\n#define B C\n#define C B\n        db A\n"),
         errorAt(5, "Recursive macro detected")},
        {"more than a hundred rounds", org(chain + "        db A101\n"), errorAt(103, "Recursive macro detected")},
        {"defined twice", org("#define A 1\n#define A 2\n"), errorAt(3, "Define was already set in file t.asm(2)")},
        {"a substituted line beyond 2047 characters", org(longValue + "        db L,L\n"), errorAt(3, "String too long")},
        {"a define value beyond 4096 characters", org(overLong), errorAt(2, "String too long")},
    });
}

TEST(ZelkPreprocessor, CommandLineDefines) {
    // FLAG lets the db line in and EMPTY takes the nop out, so the bytes show which names were
    // defined. With all three names the result is 0x03 alone; without EMPTY the nop adds 0x01.
    const std::string src = org("#ifdef FLAG\n        db N\n#endif\n#ifndef EMPTY\n        nop\n#endif\n");
    expectBytes({
        {"-D with and without value", src, {0x03}, {}, {"-o", "t.bin", "-D", "N=3", "-DFLAG", "-DEMPTY"}},
        {"a name given twice keeps its first value", src, {0x03, 0x01}, {},
         {"-o", "t.bin", "-DN=3", "-D", "N=4", "-D", "FLAG"}},
        {"-D=1 defines nothing", org("#ifdef N\n        db 1\n#else\n        db 2\n#endif\n"), {0x02}, {},
         {"-o", "t.bin", "-D=1"}},
    });
    // A name given by -D has no source position, so the message about the earlier definition names
    // <unknown file>(0). Unlike a second -D of the same name, which just loses to the first, a
    // #define of it is an error.
    expectErrors({
        {"a #define of a -D name", org("#define N 1\n"), errorAt(2, "Define was already set in file <unknown file>(0)"),
         {}, {"-o", "t.bin", "-DN"}},
    });
}

TEST(ZelkPreprocessor, ErrorAndWarning) {
    // Only WHY is replaced; the three blanks after Build must come through unchanged, since the
    // rest of the line is the message.
    expectErrors({
        {"#error with substitution", org("#define WHY broken\n#error Build   WHY here\n"),
         errorAt(3, "Build   broken here")},
    });
    zt::Assembled a = zt::assemble(org("#define N 2\n#warning check N\n        nop\n"));
    EXPECT_EQ(a.res.status, 0);
    // The whole error output is compared, so the warning must be the only thing printed. It leaves
    // the status at 0 and the nop is still assembled.
    EXPECT_EQ(a.res.err, "WARNING in t.asm(3): check 2\n");
    EXPECT_EQ(a.bin, e2e::bytes({0x01}));
}

// 1016 characters: four folders of 200 and a file of 212.
const std::string longName = repeat(std::string(200, 'd') + "/", 4) + std::string(208, 'f') + ".inc";

TEST(ZelkInclude, FilesAreSplicedIn) {
    e2e::Files lib = {{"lib/inc.asm", "        lda #1\n"}};
    // The byte order shows where included text lands: in the nested row a.asm gives 1, then b.asm
    // gives 2, and only then does the main file go on with 3.
    expectBytes({
        {"quoted name, relative to the working folder", org("#include \"lib/inc.asm\"\n        nop\n"),
         {0x30, 0x01, 0x01}, lib},
        {"name in angle brackets", org("#include <lib/inc.asm>\n        nop\n"), {0x30, 0x01, 0x01}, lib},
        {"nested includes",
         org("#include \"a.asm\"\n        db 3\n"), {0x01, 0x02, 0x03},
         {{"a.asm", "        db 1\n#include \"b.asm\"\n"}, {"b.asm", "        db 2\n"}}},
        {"defines reach the including file", org("#include \"d.asm\"\n        db D\n"), {0x06},
         {{"d.asm", "#define D 6\n"}}},
        // Below the program folder this name would be too long; the
        // working folder is searched first all the same.
        {"a long name found in the working folder", org("#include \"" + longName + "\"\n"), {0x01},
         {{longName, "        nop\n"}}},
    });

    // Marker lines show where each file starts and where the including
    // file resumes.
    zt::Assembled a = zt::assembleWith(lib, org("#include \"lib/inc.asm\"\n        nop\n"), {"-l", "t.lst", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    std::string indent(16, ' ');
    // The resumed t.asm gets a second marker line, and its nop is at 1002 because the included lda
    // took two bytes at 1000. Only this stretch of the list file is searched for, so whatever
    // surrounds it does not matter.
    std::string want = indent + ";[File: t.asm]\r\n" + indent + "        org $1000\r\n" + indent +
                       ";[File: lib/inc.asm]\r\n" + "    1000 3001           lda #1\r\n" + indent +
                       ";[File: t.asm]\r\n" + "    1002 01             nop\r\n";
    EXPECT_NE(a.lst.find(want), std::string::npos) << a.lst;

    // The marker line between them ends a run of blank lines: the blank
    // lines at the end of the included file and those after the #include
    // each keep one empty line.
    a = zt::assembleWith({{"inc.asm", "        nop\n\n\n"}}, org("#include \"inc.asm\"\n\n\n        nop\n"),
                         {"-l", "t.lst", "-s"});
    ASSERT_EQ(a.res.status, 0) << a.res.err;
    want = indent + ";[File: inc.asm]\r\n" + "    1000 01             nop\r\n" + indent + "\r\n" + indent +
           ";[File: t.asm]\r\n" + indent + "\r\n" + "    1001 01             nop\r\n";
    EXPECT_NE(a.lst.find(want), std::string::npos) << a.lst;
}

TEST(ZelkInclude, Errors) {
    expectErrors({
        {"an error names the included file and its line", org("#include \"sub/inc.asm\"\n"),
         "Error in file inc.asm(1): Not a mnemonic\n", {{"sub/inc.asm", "        bad bad\n"}}},
        {"a block left open in an included file",
         org("#ifndef NOPE\n#include \"inc.asm\"\n#endif\n"), "Error in file inc.asm(3): Missing #endif at end of file\n",
         {{"inc.asm", "#ifndef NOPE2\n        nop\n"}}},
        {"not found", org("#include \"missing.asm\"\n"), errorAt(2, "File not found: missing.asm")},
        {"a folder is no source file", org("#include \"sub\"\n"), errorAt(2, "File not found: sub"),
         {{"sub/inc.asm", "        nop\n"}}},
        {"a long name not found", org("#include \"" + longName + "\"\n"), errorAt(2, "File not found: " + longName)},
        {"an empty name", org("#include \" \"\n"), errorAt(2, "Filename required")},
        {"a name of 1024 characters", org("#include \"" + std::string(1024, 'n') + "\"\n"),
         errorAt(2, "String too long")},
        {"a file that includes itself", org("#include \"loop.asm\"\n"),
         "Error in file loop.asm(1): Too many files included.\n", {{"loop.asm", "#include \"loop.asm\"\n"}}},
    });
}

// A chain of includes deeper than the process may keep files open: files up
// the chain are closed and reopened where reading stopped; a main source
// read from a pipe, which cannot be reopened, stays open.
TEST(ZelkInclude, ChainDeeperThanTheOpenFileLimit) {
    e2e::TempDir dir;
    // Sixty nested files against a limit of 20 open descriptors: the runs can succeed only if
    // files further up the chain do not stay open.
    const int depth = 60;
    std::string want;
    for (int i = 1; i < depth; ++i) {
        e2e::writeFile(dir / ("f" + std::to_string(i) + ".asm"), "        db " + std::to_string(i) + "\n#include \"f" +
                                                                 std::to_string(i + 1) + ".asm\"\n        db " +
                                                                 std::to_string(i) + "\n");
        // Each file writes its number before and after its #include, so the output is symmetric.
        // Inserting every pair in the middle builds that up: 1 1, then 1 2 2 1, then 1 2 3 3 2 1.
        // The innermost file adds the single 0 at the centre.
        want.insert(want.size() / 2, std::string(2, static_cast<char>(i)));
    }
    e2e::writeFile(dir / ("f" + std::to_string(depth) + ".asm"), "        db 0\n");
    want.insert(want.size() / 2, std::string(1, '\0'));
    e2e::writeFile(dir / "t.asm", org("#include \"f1.asm\"\n"));
    // The shell sets the limit and the assembler inherits it; $0 is the program path passed after
    // the script. In the second run only the main source comes through the pipe, and the included
    // files are still found in the working folder.
    for (const char* run : {"ulimit -n 20 && exec \"$0\" t.asm -o t.bin -s",
                            "ulimit -n 20 && cat t.asm | exec \"$0\" /dev/stdin -o t.bin -s"}) {
        SCOPED_TRACE(run);
        // Both runs write the same file. Without the removal, a second run that wrote nothing
        // could pass on the output of the first.
        std::filesystem::remove(dir / "t.bin");
        e2e::Result r = e2e::runProgram("/bin/sh", {"-c", run, ZELK_EXE}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(e2e::printable(e2e::readFile(dir / "t.bin")), e2e::printable(want));
    }
}

// Devices are refused as folders are (a device may never end, like
// /dev/zero); pipes are read, and every byte of a line counts toward its
// limit, so a pipe that never ends a line stops.
TEST(ZelkInclude, DevicesAreRefusedAndPipesRead) {
    expectErrors({
        {"an include of a device", org("#include \"/dev/zero\"\n"), errorAt(2, "File not found: /dev/zero")},
    });
    e2e::TempDir dir;
    // A link to a device must be refused like the device itself, so the check has to look at what
    // the name leads to. The message still shows the name as written in the source.
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    e2e::writeFile(dir / "t.asm", org("#include \"zero\"\n"));
    e2e::Result r = e2e::runProgram(ZELK_EXE, {"t.asm", "-s"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, errorAt(2, "File not found: zero"));

    // zelk <(generator)
    r = e2e::runProgram("/bin/bash", {"-c", "exec \"$0\" <(printf '        org $1000\\n        nop\\n') -o t.bin -s", ZELK_EXE},
                        dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::readFile(dir / "t.bin"), e2e::bytes({0x01}));

    e2e::writeFile(dir / "t.asm", org("#include \"/dev/stdin\"\n"));
    r = e2e::runProgram("/bin/sh", {"-c", "cat /dev/zero | exec \"$0\" t.asm -s", ZELK_EXE}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, errorAt(1, "Line too long (longer than 2048 bytes)", "stdin"));
}

// An include found only beside the program (in its include/ or ../include/
// folder) switches the resident-assembler compatibility on: PETSCII strings
// and the define _TORVASYS.
TEST(ZelkInclude, ProgramFoldersSwitchCompatibilityOn) {
    e2e::TempDir dir;
    std::filesystem::create_directories(dir / "tool/bin/include");
    std::filesystem::create_directories(dir / "tool/include");
    // The program is copied so that the folders beside it belong to this test; the installed or
    // built one might have other files next to it.
    std::filesystem::copy_file(ZELK_EXE, dir / "tool/bin/zelk");
    e2e::writeFile(dir / "tool/bin/include/sys.inc", "        db \"Ab\"\n");
    e2e::writeFile(dir / "tool/include/up.inc", "        db \"Ab\"\n");
    e2e::writeFile(dir / "here.inc", "        db \"Ab\"\n");
    e2e::writeFile(dir / "tool/bin/include/late.inc", "        db \"Ab\", fwd-fwd\n");
    // This adds a third byte, 0x01, only if _TORVASYS is defined, so each row checks the define
    // along with the string coding.
    const std::string tail = "#ifdef _TORVASYS\n        db 1\n#endif\n";
    struct Row {
        const char* what;
        std::string include;
        std::vector<std::string> args;
        std::string bytes;
    };
    // The string "Ab" is 0x41 0x62 in ASCII and 0xC1 0x42 in PETSCII. With -n the file beside the
    // program is still found, but strings stay ASCII and the define is missing.
    const Row rows[] = {
        {"include/ beside the program", "sys.inc", {}, e2e::bytes({0xC1, 0x42, 0x01})},
        {"../include/ beside the program", "up.inc", {}, e2e::bytes({0xC1, 0x42, 0x01})},
        {"-n forbids it", "sys.inc", {"-n"}, e2e::bytes({0x41, 0x62})},
        {"found in the working folder", "here.inc", {}, e2e::bytes({0x41, 0x62})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        e2e::writeFile(dir / "t.asm", org("#include \"" + r.include + "\"\n" + tail));
        std::vector<std::string> args = {"t.asm", "-o", "t.bin", "-s"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        e2e::Result res = e2e::runProgram((dir / "tool/bin/zelk").string(), args, dir.path());
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(e2e::printable(e2e::readFile(dir / "t.bin")), e2e::printable(r.bytes));
    }
    // Lines before the include stay ASCII and lines after it PETSCII, also
    // where a forward reference leaves them for a later pass.
    e2e::writeFile(dir / "t.asm", org("        db \"a\", fwd-fwd\n#include \"late.inc\"\nfwd     db \"a\"\n"));
    e2e::Result res = e2e::runProgram((dir / "tool/bin/zelk").string(), {"t.asm", "-o", "t.bin", "-s"}, dir.path());
    EXPECT_EQ(res.status, 0) << res.err;
    // fwd-fwd is 0 at any address, so it forces the forward reference without making the bytes
    // depend on the layout. The first "a" stays 0x61, late.inc gives 0xC1 0x42 0x00, and the same
    // letter after it becomes 0x41.
    EXPECT_EQ(e2e::printable(e2e::readFile(dir / "t.bin")), e2e::printable(e2e::bytes({0x61, 0x00, 0xC1, 0x42, 0x00, 0x41})));
}

}  // namespace
