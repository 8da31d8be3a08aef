// The command line: help, option errors, output names and ranges.
#include "zelk_test.hpp"

#include <gtest/gtest.h>

using e2e::Case;

namespace {

// Help rows compare the program's whole output with this one text, so a change to its wording, its
// blanks or its leading empty line has to be made here as well.
const std::string kHelp =
    "\n[Zelk] Macro Cross Assembler V1.05 for Torva\n\n"
    "Command line arguments:\n\n"
    "  zelk source.asm [-o binfile][-h[hexfile]][-l[listfile]][-r binrange][-m][-n]\n\n"
    "Flags:\n"
    "  -o   Set name for output binary file\n"
    "  -h   Generate a hex file\n"
    "  -l   Generate a list file\n"
    "  -lnv Do not show vCPU2 instructions in list file\n"
    "  -r   Set binary output address range, e.g. -r 0x0000-0xFFFF for full 64kb\n"
    "  -m   Make zelk behave like the quent program on Torva\n"
    "  -n   Forbit zelk to behave like the quent program on Torva\n"
    "  -s   Be silent and print only error messages\n"
    "  -D   Set preprocessor define: '-D string' or '-D string=value'\n"
    "  -O   Set optimization level (only valid for vCPU2): -O0 =none, -O1 =optimize\n"
    "       -O2 =optimize more, -Os =optimize for size, -Ofast =optimize for speed\n"
    "  -t   Set target. Allowed targets are: torva, vcpu, vcpu2. Example: -t vcpu2\n"
    "  --dependencies file  Write a make rule: the outputs depend on every source file\n"
    "  --symbols file       Write every label and equ value, sorted by value: name = $hex\n"
    "  --vice-symbols file  The same as labels for the VICE monitor: al C:hhhh .name\n\n"
    "Examples:\n"
    "  zelk rom.asm -o rom.bin -r 0x0000-0xFFFF\n"
    "  -> Builds the ROM memory image 'rom.bin' with the address range 0x0000-0xFFFF\n\n"
    "  zelk program.asm -o programname\n"
    "  -> Builds a user program (the parameter -o is optional), works like quent\n";

// The nop assembles to the single byte 01 at $1000. That is why successful runs in these tests
// report the range 0x1000-0x1000 and why the expected image is one byte long.
const std::string kProg = "        org $1000\n        nop\n";

// The fields of a row are, in order: title, arguments, files laid out beforehand, exit status,
// expected output, expected error text, files that must exist with the given content, and files
// that must not exist. Trailing fields may be left out, and std::nullopt in the output's place
// leaves the output unchecked.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) e2e::runCase(ZELK_EXE, c);
}

// Help counts as success: status 0 and no error text, even when an unknown option letter or a
// second source name brought it up.
TEST(ZelkCommandLine, HelpText) {
    // The source is valid and would assemble, so it is the arguments alone that lead to the help.
    // The rows that list p.o as absent show that help replaces the assembly instead of coming
    // before it.
    e2e::Files src = {{"p.asm", kProg}};
    run({
        {"no argument", {}, {}, 0, kHelp, ""},
        {"/?", {"/?"}, {}, 0, kHelp, ""},
        {"-?", {"-?"}, {}, 0, kHelp, ""},
        {"--help after the source", {"p.asm", "--help"}, src, 0, kHelp, "", {}, {"p.o"}},
        {"--HELP", {"p.asm", "--HELP"}, src, 0, kHelp, ""},
        {"second source name", {"p.asm", "q.asm"}, src, 0, kHelp, "", {}, {"p.o"}},
        {"unknown option letter", {"p.asm", "-x"}, src, 0, kHelp, ""},
        {"-m must stand alone", {"p.asm", "-mx"}, src, 0, kHelp, ""},
        {"-s must stand alone", {"p.asm", "-ss"}, src, 0, kHelp, ""},
        {"-? after the source", {"p.asm", "-?"}, src, 0, kHelp, ""},
    });
}

// These mistakes end with status 1 and a message, unlike an unknown option letter such as -x,
// which shows the help with status 0. An unknown long option such as --fast belongs here.
TEST(ZelkCommandLine, OptionErrors) {
    e2e::Files src = {{"p.asm", kProg}};
    // Three cases share this message: -o as the last argument, -o followed by something that
    // starts with '-', and a name that ends in '/'.
    const std::string noBin = "Error: Missing filename of binary file\n";
    // The low end must be strictly below the high end, so 0x100-0x100 is refused. Both ends are
    // read as hex even without a prefix: in 0-10000 the high end is 0x10000, one more than 16 bits
    // can hold.
    const std::string badRange = "Error: Invalid range after parameter -r\n";
    const std::string badTarget = "Error: Invalid option -t (unknown target)\n";
    // The expected output shows how far a run got. Errors in the arguments themselves come before
    // the banner, so the output is empty; errors that depend on files, such as a missing source or
    // an output that names the source, come after it.
    run({
        {"-o without name", {"p.asm", "-o"}, src, 1, "", noBin},
        {"-o followed by an option", {"p.asm", "-o", "-s"}, src, 1, "", noBin},
        {"-o naming a folder", {"p.asm", "-odir/"}, src, 1, "", noBin},
        {"-r without range", {"p.asm", "-r"}, src, 1, "", "Error: Missing address range after parameter -r\n"},
        {"-r not hex", {"p.asm", "-r", "zz"}, src, 1, "", "Error: Address range has no hex format after parameter -r\n"},
        {"-r low not below high", {"p.asm", "-r", "0x100-0x100"}, src, 1, "", badRange},
        {"-r beyond 16 bits", {"p.asm", "-r0-10000"}, src, 1, "", badRange},
        {"-m with -n", {"p.asm", "-m", "-n"}, src, 1, "", "Error: Can not combine flags -m and -n\n\n"},
        {"-n with -m", {"-n", "p.asm", "-m"}, src, 1, "", "Error: Can not combine flags -m and -n\n\n"},
        {"unknown target", {"p.asm", "-t", "z80"}, src, 1, "", badTarget},
        {"target without name", {"p.asm", "-t"}, src, 1, "", badTarget},
        {"-O level", {"p.asm", "-O3"}, src, 1, "", "Error: Invalid option -O\n"},
        {"unknown long option", {"p.asm", "--fast"}, src, 1, "", "Error: Invalid option --fast\n"},
        {"--symbols without a name", {"p.asm", "--symbols"}, src, 1, "", "Error: Missing filename after parameter --symbols\n"},
        {"--dependencies= without a name", {"p.asm", "--dependencies="}, src, 1, "",
         "Error: Missing filename after parameter --dependencies\n"},
        {"--vice-symbols followed by an option", {"p.asm", "--vice-symbols", "-s"}, src, 1, "",
         "Error: Missing filename after parameter --vice-symbols\n"},
        {"--symbols naming the source", {"p.asm", "--symbols=p.asm"}, src, 1, zt::banner,
         "Error: Output file 'p.asm' is the source file 'p.asm'\n"},
        {"no source", {"-s"}, {}, 1, "", "Error: Missing filename of source file. Enter 'zelk -?' for help.\n"},
        {"missing source file", {"nofile.asm"}, {}, 1, zt::banner, "File not found: nofile.asm\n"},
        {"a folder as source file", {"dir"}, {{"dir/p.asm", kProg}}, 1, zt::banner, "File not found: dir\n"},
        {"a device as source file", {"/dev/zero"}, {}, 1, zt::banner, "File not found: /dev/zero\n"},
        {"empty source name", {""}, {}, 1, zt::banner, "Filename required\n"},
    });
}

// None of these options may change the result for the default target, so most rows share one
// expected output. The silent rows expect no output at all.
TEST(ZelkCommandLine, AcceptedOptionsRunNormally) {
    e2e::Files src = {{"p.asm", kProg}};
    std::string ok = zt::banner + "Binfile written : p.o\nBinary address range is 0x1000-0x1000\n";
    // The row "defines" ends with -D and -x: -x has to be taken as the text of the define, because
    // as an option of its own it would bring up the help. In the same way -lnv must not be read as
    // -l with the attached name "nv", hence the two absent files.
    run({
        {"long vcpu2 switches", {"p.asm", "--fast-stack", "--NO-opt-code", "--remove-dead-code"}, src, 0, ok, ""},
        {"optimisation levels", {"p.asm", "-O", "-Os", "-Ofast", "-O0"}, src, 0, ok, ""},
        {"-lnv is no list file", {"p.asm", "-lnv"}, src, 0, ok, "", {}, {"p.lst", "nv"}},
        {"-t torva", {"p.asm", "-tTORVA"}, src, 0, ok, ""},
        {"defines", {"p.asm", "-D", "A=1", "-DB", "-D=1", "-D", "-x"}, src, 0, ok, ""},
        {"silent", {"p.asm", "-s"}, src, 0, "", "", {{"p.o", e2e::bytes({0x01})}}},
        {"options before the source", {"-s", "p.asm"}, src, 0, "", ""},
        {"'/' starts an option after the source", {"p.asm", "/s"}, src, 0, "", ""},
    });
}

// With -h alone the HEX file takes the place of the binary, so those rows also check that no
// prog.o appears. An output name that is not given is derived from another name without its
// folder, and so lands in the working folder.
TEST(ZelkCommandLine, OutputNames) {
    e2e::Files src = {{"prog.asm", kProg}};
    e2e::Files sub = {{"src/prog.asm", kProg}};
    const std::string bin = e2e::bytes({0x01});
    // One data record with the nop at $1000, followed by the end record.
    const std::string hex = zt::record(0, 0x1000, {0x01}) + zt::hexEnd;
    // In "-h then a source name" the only name given is the source, so it is not taken as the HEX
    // name and prog.hex is derived from it. The file out/.keep is there just to make the folder
    // out exist. Only the last extension is replaced, and only a short one: my.prog.asm gives
    // my.prog.o, while p.source gives p.source.hex.
    run({
        {"-h name before the source", {"-h", "prog.hex", "prog.asm"}, src, 0, zt::banner + "Hexfile written : prog.hex\n",
         "", {{"prog.hex", hex}}, {"prog.o"}},
        {"-h then a source name", {"-h", "prog.asm"}, src, 0, zt::banner + "Hexfile written : prog.hex\n", "",
         {{"prog.hex", hex}}, {"prog.o"}},
        {"-h name after the source", {"prog.asm", "-h", "out.txt"}, src, 0, zt::banner + "Hexfile written : out.txt\n",
         "", {{"out.txt", hex}}, {"prog.hex", "prog.o"}},
        {"-h with attached name", {"prog.asm", "-hx.ihx"}, src, 0, std::nullopt, "", {{"x.ihx", hex}}},
        {"derived names drop the folder", {"src/prog.asm", "-h"}, sub, 0, zt::banner + "Hexfile written : prog.hex\n",
         "", {{"prog.hex", hex}}, {"prog.o", "src/prog.hex"}},
        {"binary name from the source", {"src/prog.asm"}, sub, 0,
         zt::banner + "Binfile written : prog.o\nBinary address range is 0x1000-0x1000\n", "", {{"prog.o", bin}}},
        {"list name from the binary name", {"prog.asm", "-o", "out/rom.bin", "-l"},
         {{"prog.asm", kProg}, {"out/.keep", ""}}, 0,
         zt::banner + "Listfile written: rom.lst\nBinfile written : out/rom.bin\nBinary address range is 0x1000-0x1000\n",
         "", {{"out/rom.bin", bin}}, {"out/rom.lst", "prog.lst"}},
        {"a name without extension", {"prog", "-h"}, {{"prog", kProg}}, 0, std::nullopt, "", {{"prog.hex", hex}}},
        {"only the last extension goes", {"my.prog.asm"}, {{"my.prog.asm", kProg}}, 0, std::nullopt, "",
         {{"my.prog.o", bin}}},
        {"a long extension stays", {"p.source", "-h"}, {{"p.source", kProg}}, 0, std::nullopt, "",
         {{"p.source.hex", hex}}},
    });
}

TEST(ZelkCommandLine, RangeFormsGiveTheSameImage) {
    // Starting at $0004 leaves unused addresses on both sides of the code, so the fill before and
    // after it is checked.
    e2e::Files src = {{"p.asm", "        org $0004\n        nop\n"}};
    // The range 0x0000-0x000F is 16 bytes: 4 bytes of FF, the nop at offset 4, then 11 bytes of
    // FF.
    std::string image = std::string(4, '\xFF') + e2e::bytes({0x01}) + std::string(11, '\xFF');
    for (const char* range : {"0x0000-0x000F", "$0000-$000F", "0-F", "0-0xf"})
        run({{range, {"p.asm", "-r", range, "-o", "p.bin"}, src, 0,
              zt::banner + "Binfile written : p.bin\nBinary address range is 0x0000-0x000F\n", "", {{"p.bin", image}}}});
}

TEST(ZelkCommandLine, VerboseTracesPassesAndLines) {
    e2e::Files src = {{"p.asm", "        org $1000\n        nop\n"}};
    std::string trace = "Pass 1 ...\n0: ;[File: p.asm]\n1:         org $1000\n2:         nop\nPass 2 ...\n";
    run({{"verbose", {"p.asm", "-v"}, src, 0,
          zt::banner + trace + "Binfile written : p.o\nBinary address range is 0x1000-0x1000\n",
          "Pass 1 ...\nPass 2 ...\n"}});
}

TEST(ZelkCommandLine, CompatibilityTurnsOnPetscii) {
    // With -m the upper case 'A' goes from 0x41 to 0xC1 and the lower case 'b' from 0x62 to 0x42,
    // in strings and in character literals alike. Without it the ASCII codes stay.
    e2e::Files src = {{"p.asm", "        org $1000\n        db \"Ab\",'A'\n"}};
    run({{"-m", {"p.asm", "-m", "-s"}, src, 0, "", "", {{"p.o", e2e::bytes({0xC1, 0x42, 0xC1})}}},
         {"without -m", {"p.asm", "-s"}, src, 0, "", "", {{"p.o", e2e::bytes({0x41, 0x62, 0x41})}}}});
}

}  // namespace
