/*
 * Runs the binmerge program on a table of command lines and compares exit status, printed text and
 * resulting files with what each row expects. One parameterised test hands each row to
 * e2e::runCase, so a new case needs only a new row. The rows share the small contents a and b and
 * the generated big(n), from which the expected destination is put together in source order.
 */
#include "e2e.hpp"

#include <gtest/gtest.h>

using e2e::Case;

namespace {

const std::string usage =
    "\nThis tool joins multiple binary files to a single one. Usage:\n\n"
    "  binmerge destfile srcfile1 srcfile2 ... srcfileN\n\n";

// More than one 16384-byte block, with every byte value.
std::string big(std::size_t n) {
    std::string s;
    // The factor 7 is odd, so each full run of 256 bytes holds every value once, and i / 256
    // shifts the pattern from run to run: byte 0 is 00h, byte 256 is 01h and byte 16384, the first
    // of the second block, is 40h. A block lost or swapped therefore shows.
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    return s;
}

// NUL, 1Ah, CR and LF would suffer from text mode or from string functions.
const std::string a = e2e::bytes({0x00, 0xFF, 0x1A, 0x0D, 0x0A});
const std::string b = "second";

class BinmergeCli : public testing::TestWithParam<Case> {};

TEST_P(BinmergeCli, Runs) { e2e::runCase(BINMERGE_EXE, GetParam()); }

// Failures during copying expect out.bin with the sources before the bad one; refusals expect an
// untouched source or no destination. The file "dir/x" is there to make "dir" a folder, and
// /dev/full is the Linux device on which writes fail for lack of space.
INSTANTIATE_TEST_SUITE_P(Table, BinmergeCli, testing::Values(
    Case{.name = "no arguments", .args = {}, .status = 1, .out = usage},
    Case{.name = "destination alone", .args = {"out.bin"}, .status = 1, .out = usage, .absent = {"out.bin"}},
    Case{.name = "two sources in order", .args = {"out.bin", "a.bin", "b.bin"},
         .files = {{"a.bin", a}, {"b.bin", b}}, .status = 0, .out = "", .expectFiles = {{"out.bin", a + b}}},
    Case{.name = "empty source adds nothing", .args = {"out.bin", "a.bin", "e.bin", "a.bin"},
         .files = {{"a.bin", a}, {"e.bin", ""}}, .status = 0, .out = "", .expectFiles = {{"out.bin", a + a}}},
    Case{.name = "sources larger than a block", .args = {"out.bin", "x.bin", "b.bin"},
         .files = {{"x.bin", big(40000)}, {"b.bin", b}}, .status = 0, .expectFiles = {{"out.bin", big(40000) + b}}},
    Case{.name = "existing destination replaced", .args = {"out.bin", "b.bin"},
         .files = {{"out.bin", big(100)}, {"b.bin", b}}, .status = 0, .expectFiles = {{"out.bin", b}}},
    Case{.name = "missing second source keeps the first", .args = {"out.bin", "a.bin", "none.bin"},
         .files = {{"a.bin", a}}, .status = 1, .out = "Failed to open source file 'none.bin'\n",
         .expectFiles = {{"out.bin", a}}},
    Case{.name = "folder as source", .args = {"out.bin", "a.bin", "dir"},
         .files = {{"a.bin", a}, {"dir/x", ""}}, .status = 1, .out = "Failed to open source file 'dir'\n",
         .expectFiles = {{"out.bin", a}}},
    Case{.name = "destination full", .args = {"/dev/full", "x.bin"},
         .files = {{"x.bin", big(40000)}}, .status = 1, .out = "Failed to write to destination file\n"},
    Case{.name = "destination cannot be created", .args = {"nodir/out.bin", "a.bin"},
         .files = {{"a.bin", a}}, .status = 1, .out = "Failed to open destination file 'nodir/out.bin'\n"},
    Case{.name = "destination is a source", .args = {"a.bin", "b.bin", "a.bin"},
         .files = {{"a.bin", a}, {"b.bin", b}}, .status = 1,
         .out = "Destination file 'a.bin' is also a source file; nothing was written\n",
         .expectFiles = {{"a.bin", a}}},
    Case{.name = "destination is a source under another name", .args = {"./sub/../a.bin", "a.bin"},
         .files = {{"a.bin", a}, {"sub/x", ""}}, .status = 1,
         .out = "Destination file './sub/../a.bin' is also a source file; nothing was written\n",
         .expectFiles = {{"a.bin", a}}},
    Case{.name = "destination not there yet, named again as a source", .args = {"out.bin", "a.bin", "./out.bin"},
         .files = {{"a.bin", a}}, .status = 1,
         .out = "Destination file 'out.bin' is also a source file; nothing was written\n", .absent = {"out.bin"}}
));

}  // namespace
