/*
 * Tests romweld from the inside out: the name functions and rom_read_hex are called directly, then
 * the built program is run on whole command lines, and last its images are compared with those of
 * srec_cat. The direct reader tests share the global rom_image, which rom_read_hex adds to and
 * does not clear, so they call rom_reset before each load. The program tests put their expected
 * output together from banner, loaded, written and refused, in the order in which the program
 * prints. Contents come from the hexgen helpers, or are spelled out where a record has to be
 * malformed.
 */
#include "e2e.hpp"
#include "hexgen.hpp"
#include "rom_hex.hpp"
#include "rom_names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using e2e::Case;
using hexgen::data;
using hexgen::eof;
using hexgen::ramp;

namespace {

const std::string banner = "\n-- Hex to Bin converter and file linker  --\n";
// Must stay below banner, since constants of one source file are initialised in the order of their
// definition. The program prints the banner before it counts its arguments, so the usage text
// always follows it.
const std::string usage = banner +
                          "- Creates an Eprom image in binary format -\n"
                          "  ROMWELD  [-s] hexfile[1], hexfile[2], ..., hexfile[n], binfile\n"
                          "If parameter -s is given, the binary file is saved unaligned\n";

// An unprogrammed image of `size` bytes with `bytes` placed at `offset`.
std::string image(std::size_t size, std::initializer_list<std::pair<std::size_t, std::vector<int>>> parts) {
    // FFh is what rom_reset fills the image with. Parts are laid on in the order given, and each
    // must fit: offset plus its byte count may not exceed size, because the index is not checked.
    std::string img(size, '\xFF');
    for (const auto& [offset, bytes] : parts)
        for (std::size_t i = 0; i < bytes.size(); ++i) img[offset + i] = static_cast<char>(bytes[i]);
    return img;
}

// Takes the completed names, "a.hex" for the argument "a", because the program completes a name
// before it reads and prints it. The order is that of the command line.
std::string loaded(std::initializer_list<const char*> names) {
    std::string s;
    for (const char* n : names) s += std::string("file ") + n + " loaded\n";
    return s;
}

// Only the last line of a refusal: the program prints the address range before it compares the
// files, so the rows put that line in front themselves.
std::string refused(const char* dest) {
    return std::string("Error: destination file ") + dest + " is one of the input files; nothing was written\n";
}

// For successful runs only. The range is text such as "0000h-1fffh", its end being the last
// address inside the image, and dest is the completed name.
std::string written(const char* range, const char* dest) {
    return std::string("\nwriting binary file with address range ") + range + "\nfile " + dest +
           " successfully created.\n";
}

// ---- names ----------------------------------------------------------------

TEST(RomNames, ExtensionIsTextAfterLastDotOfLastComponent) {
    // The null pointer keeps "no extension" apart from the empty one of "a.", whose dot is the
    // last character.
    struct Row { const char* name; const char* ext; };  // ext nullptr = none
    // Both separators are covered, and dots in folder names must not count: "dir.x/a" and "../a"
    // have no extension. A leading dot does count, so ".hex" is all extension.
    const Row rows[] = {
        {"a", nullptr},      {"a.hex", "hex"},       {"a.b.c", "c"},        {".hex", "hex"},
        {"a.", ""},          {"dir.x/a", nullptr},   {"dir.x\\a", nullptr}, {"../a", nullptr},
        {"../a.HEX", "HEX"}, {"./sub/b.bin", "bin"},
    };
    for (const auto& r : rows) {
        auto ext = rom_extension(r.name);
        if (!r.ext) EXPECT_FALSE(ext) << r.name;
        else {
            // ASSERT leaves the test here, since the next line would read an empty optional.
            ASSERT_TRUE(ext) << r.name;
            EXPECT_EQ(*ext, r.ext) << r.name;
        }
    }
    EXPECT_EQ(rom_complete_name("../a", "hex"), "../a.hex");
    EXPECT_EQ(rom_complete_name("a.ihx", "hex"), "a.ihx");
    EXPECT_TRUE(rom_is_hex_extension("HEX"));
    // Only the first three characters are compared, so "hexa" counts as hex, while "he" is too
    // short to match.
    EXPECT_TRUE(rom_is_hex_extension("hexa"));
    EXPECT_FALSE(rom_is_hex_extension("he"));
    EXPECT_FALSE(rom_is_hex_extension("bin"));
}

// ---- the HEX reader ---------------------------------------------------------

// Loads `text` as the HEX file t.hex of a fresh folder, through the reader the
// program runs; `printed` gets what it printed, with the file named "t.hex".
int loadText(const std::string& text, std::string* printed = nullptr) {
    // rom_image is neither reset before nor cleared after the load: the caller resets it first and
    // can look at the stored bytes afterwards.
    e2e::TempDir dir;
    e2e::writeFile(dir / "t.hex", text);
    const std::string path = (dir / "t.hex").string();
    // The reader reports through printf, so standard output is captured around this one call and
    // nothing else gets into the text.
    testing::internal::CaptureStdout();
    const int result = rom_read_hex(path);
    std::string out = testing::internal::GetCapturedStdout();
    // Messages name the file by the path handed in, which depends on the temporary folder; putting
    // "t.hex" in its place makes them comparable with fixed text.
    for (std::size_t at; (at = out.find(path)) != std::string::npos;) out.replace(at, path.size(), "t.hex");
    if (printed) *printed = out;
    return result;
}

// One load: text is the file content to the byte, and out is the printed text after loadText has
// shortened the path.
struct ReadRow {
    const char* what;
    std::string text;
    int result;
    std::string out;
};

// The printed text is checked along with the code because several faults share ROM_SYNTAX and
// differ only in their message.
TEST(RomReadHex, ResultsAndMessages) {
    // In ":0100000041BF" the bytes add up to 42h, so the checksum should be 100h - 42h = BEh and
    // BFh fails. In ":02000000411" the lone last 1 is read as 10h, which leaves no checksum. A
    // record of 93 bytes has 1 + 8 + 186 + 2 = 197 characters, 198 with the line end; 94 bytes
    // make 200, over the limit of 199. 11h bytes from 7FF0h end at 8000h, one past the half. The
    // garbage row gives its length because the literal starts with NUL.
    const ReadRow rows[] = {
        {"empty file", "", ROM_SYNTAX, "error in hexfile t.hex\n"},
        {"end record only", eof, ROM_OK, ""},
        {"missing end record", data(0, {1, 2}), ROM_SYNTAX, "error in hexfile t.hex\n"},
        {"not a hex file", "hello\n", ROM_SYNTAX, "Error! Possibly not a hexfile: t.hex\n"},
        {"blank line", data(0, {1}) + "\n" + eof, ROM_SYNTAX, "Error! Possibly not a hexfile: t.hex\n"},
        {"type 02", ":020000021000EC\n" + eof, ROM_FORMAT, "Error: File t.hex has an extended or unknown format.\n"},
        {"type 04", ":020000040001F9\n" + eof, ROM_FORMAT, "Error: File t.hex has an extended or unknown format.\n"},
        {"checksum", ":0100000041BF\n" + eof, ROM_SYNTAX, "checksum error in hexfile t.hex\n"},
        {"no checksum", ":0100000041\n" + eof, ROM_SYNTAX, "error in hexfile t.hex\n"},
        {"data cut short", ":02000000411\n" + eof, ROM_SYNTAX, "error in hexfile t.hex\n"},
        {"header cut short", ":0100\n" + eof, ROM_SYNTAX, "error in hexfile t.hex\n"},
        {"zero count skipped unchecked", ":00123400XX\n" + eof, ROM_OK, ""},
        {"nothing after type skipped", ":05123400\n" + eof, ROM_OK, ""},
        {"lower-case digits", ":0100000041be\n" + eof, ROM_OK, ""},
        {"CR LF line ends", data(0, {1, 2}, "\r\n") + ":00000001FF\r\n", ROM_OK, ""},
        {"last line without line end", data(0, {1, 2}) + ":00000001FF", ROM_OK, ""},
        {"93 data bytes fit", data(0, ramp(93)) + eof, ROM_OK, ""},
        {"93 data bytes fit with CR LF", data(0, ramp(93), "\r\n") + eof, ROM_OK, ""},
        {"94 data bytes are too long", data(0, ramp(94)) + eof, ROM_SYNTAX, "error in hexfile t.hex\n"},
        {"94 data bytes, no line end", data(0, ramp(94), ""), ROM_SYNTAX, "error in hexfile t.hex\n"},
        {"binary garbage", std::string("\0\xFF:\n\x01", 5), ROM_SYNTAX, "Error! Possibly not a hexfile: t.hex\n"},
        {"record runs past 7FFFh", data(0x7FF0, ramp(0x11)) + eof, ROM_FORMAT,
         "Error: File t.hex breaks the memory barrier at 8000h\n"},
        {"record runs past FFFFh", data(0xFFF8, ramp(0x10)) + eof, ROM_FORMAT,
         "Error: File t.hex breaks the memory barrier at 8000h\n"},
        {"record ends at 7FFFh", data(0x7FF0, ramp(0x10)) + eof, ROM_OK, ""},
        {"second record in other half", data(0x1000, {1}) + data(0x9000, {2}) + eof, ROM_FORMAT,
         "Error: File t.hex breaks the memory barrier at 8000h\n"},
    };
    for (const auto& r : rows) {
        // The half chosen by the first data record stays in force until a reset, so without this a
        // row could fail because of the addresses of a row before it.
        rom_reset();
        std::string out;
        const int result = loadText(r.text, &out);
        // EXPECT, not ASSERT, so that one bad row does not hide the rows after it; r.what tells
        // which row it was.
        EXPECT_EQ(result, r.result) << r.what;
        EXPECT_EQ(out, r.out) << r.what;
    }
}

TEST(RomReadHex, StoresBytesAndRange) {
    rom_reset();
    // The second record lies below the first, so lowest has to move down to 80FFh while highest
    // stays at 8100h + 2 - 1 = 8101h.
    ASSERT_EQ(loadText(data(0x8100, {0x11, 0x22}) + data(0x80FF, {0x33}) + eof), ROM_OK);
    EXPECT_EQ(rom_image.half, 1);
    EXPECT_EQ(rom_image.lowest, 0x80FFu);
    EXPECT_EQ(rom_image.highest, 0x8101u);
    // The index is the address without bit 15: 80FFh & 7FFFh = 00FFh.
    EXPECT_EQ(rom_image.image[0x0FF], 0x33);
    EXPECT_EQ(rom_image.image[0x100], 0x11);
    EXPECT_EQ(rom_image.image[0x101], 0x22);
    // One past the highest address, still as rom_reset left it.
    EXPECT_EQ(rom_image.image[0x102], 0xFF);
}

TEST(RomReadHex, DigitsAreNotValidated) {
    // 'G' counts as 16, so the pair "G0" stores (16 << 4) & FFh = 00h.
    rom_reset();
    // The checksum is right for a data byte of 00h: 100h - 01h = FFh. As the reset left FFh at
    // address 0, reading 00h there shows that the byte was really stored.
    ASSERT_EQ(loadText(":01000000G0FF\n" + eof), ROM_OK);
    EXPECT_EQ(rom_image.image[0], 0x00);
}

// ---- the program ------------------------------------------------------------

class RomweldCli : public testing::TestWithParam<Case> {};

TEST_P(RomweldCli, Runs) { e2e::runCase(ROMWELD_EXE, GetParam()); }

// Data at 0100h-01FFh. The image starts at 0000h, as the start is rounded down to 8 KB, so with -s
// it is 200h bytes long and its first 100h bytes are FFh.
const std::string low = hexgen::file(0x0100, ramp(0x100));
// Runs from 8000h to C001h, which is 4002h bytes: two more than 16 KB, so the image must grow to
// 32 KB.
const std::string twoBlocks = data(0x8000, {1, 2, 3, 4}) + data(0xC000, {5, 6}) + eof;

// Data at A000h-FFFFh is 6000h bytes, rounded up to 8000h. From A000h that would end past FFFFh,
// so the start moves to 8000h and the first byte lands at offset 2000h; with -s the length stays
// 6000h and the start A000h. The destination checks come after loading, hence the range line
// before their errors. The junk in b.hex would cause a message if it were read, so silence shows
// that reading stopped at the missing file. "d.hex/x" makes d.hex a folder.
INSTANTIATE_TEST_SUITE_P(Table, RomweldCli, testing::Values(
    Case{.name = "no arguments", .args = {}, .status = 1, .out = usage},
    Case{.name = "one argument", .args = {"a"}, .status = 1, .out = usage},
    Case{.name = "only -s and one name", .args = {"-s"}, .status = 1, .out = usage},
    Case{.name = "names completed, 8 KB image",
         .args = {"a", "b"}, .files = {{"a.hex", low}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("0000h-1fffh", "b.bin"),
         .expectFiles = {{"b.bin", image(0x2000, {{0x100, ramp(0x100)}})}}},
    Case{.name = "-s keeps the length",
         .args = {"-s", "a.hex", "b.rom"}, .files = {{"a.hex", low}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("0000h-01ffh", "b.rom"),
         .expectFiles = {{"b.rom", image(0x200, {{0x100, ramp(0x100)}})}}},
    Case{.name = "-S in upper case",
         .args = {"-S", "a", "b"}, .files = {{"a.hex", low}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("0000h-01ffh", "b.bin")},
    Case{.name = "length 4002h rounds to 32 KB",
         .args = {"a", "b"}, .files = {{"a.hex", twoBlocks}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("8000h-ffffh", "b.bin"),
         .expectFiles = {{"b.bin", image(0x8000, {{0, {1, 2, 3, 4}}, {0x4000, {5, 6}}})}}},
    Case{.name = "exactly 8 KB stays 8 KB",
         .args = {"a", "b"}, .files = {{"a.hex", data(0x0000, {7}) + data(0x1FFF, {9}) + eof}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("0000h-1fffh", "b.bin"),
         .expectFiles = {{"b.bin", image(0x2000, {{0, {7}}, {0x1FFF, {9}}})}}},
    Case{.name = "exactly 16 KB stays 16 KB",
         .args = {"a", "b"}, .files = {{"a.hex", data(0xA000, {7}) + data(0xDFFF, {9}) + eof}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("a000h-dfffh", "b.bin"),
         .expectFiles = {{"b.bin", image(0x4000, {{0, {7}}, {0x3FFF, {9}}})}}},
    Case{.name = "32 KB image ends at the end of the lower half",
         .args = {"a", "b"}, .files = {{"a.hex", data(0x2000, {1}) + data(0x7FFF, {2}) + eof}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("0000h-7fffh", "b.bin"),
         .expectFiles = {{"b.bin", image(0x8000, {{0x2000, {1}}, {0x7FFF, {2}}})}}},
    Case{.name = "32 KB image ends at FFFFh",
         .args = {"a", "b"}, .files = {{"a.hex", data(0xA000, {1}) + data(0xFFFF, {2}) + eof}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("8000h-ffffh", "b.bin"),
         .expectFiles = {{"b.bin", image(0x8000, {{0x2000, {1}}, {0x7FFF, {2}}})}}},
    Case{.name = "-s keeps the start when the data ends at FFFFh",
         .args = {"-s", "a", "b"}, .files = {{"a.hex", data(0xA000, {1}) + data(0xFFFF, {2}) + eof}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("a000h-ffffh", "b.bin"),
         .expectFiles = {{"b.bin", image(0x6000, {{0, {1}}, {0x5FFF, {2}}})}}},
    Case{.name = "destination is the input",
         .args = {"a.ihx", "a.ihx"}, .files = {{"a.ihx", low}}, .status = 1,
         .out = banner + loaded({"a.ihx"}) + "\nwriting binary file with address range 0000h-1fffh\n" + refused("a.ihx"),
         .expectFiles = {{"a.ihx", low}}},
    Case{.name = "destination is an input by another path",
         .args = {"a", "b.ihx", "sub/../b.ihx"}, .files = {{"a.hex", low}, {"b.ihx", eof}, {"sub/x", ""}}, .status = 1,
         .out = banner + loaded({"a.hex", "b.ihx"}) + "\nwriting binary file with address range 0000h-1fffh\n" +
                refused("sub/../b.ihx"),
         .expectFiles = {{"b.ihx", eof}}},
    Case{.name = "later bytes overwrite earlier ones across files",
         .args = {"a", "b", "c"},
         .files = {{"a.hex", data(0x8010, {1, 2, 3}) + eof}, {"b.hex", data(0x8011, {9}) + eof}}, .status = 0,
         .out = banner + loaded({"a.hex", "b.hex"}) + written("8000h-9fffh", "c.bin"),
         .expectFiles = {{"c.bin", image(0x2000, {{0x10, {1, 9, 3}}})}}},
    Case{.name = "second file breaks the barrier",
         .args = {"a", "b", "c"},
         .files = {{"a.hex", data(0x1000, {1}) + eof}, {"b.hex", data(0x9000, {2}) + eof}}, .status = 1,
         .out = banner + loaded({"a.hex"}) + "Error: File b.hex breaks the memory barrier at 8000h\n",
         .absent = {"c.bin"}},
    Case{.name = "hex destination refused",
         .args = {"a", "b.HEX"}, .files = {{"a.hex", low}}, .status = 1,
         .out = banner + loaded({"a.hex"}) + "\nwriting binary file with address range 0000h-1fffh\n"
                "Error: false destination file type\n",
         .absent = {"b.HEX"}},
    Case{.name = "checksum error writes nothing",
         .args = {"a", "b"}, .files = {{"a.hex", ":0100000041BF\n" + eof}}, .status = 1,
         .out = banner + "checksum error in hexfile a.hex\n", .absent = {"b.bin"}},
    Case{.name = "missing end record", .args = {"a", "b"}, .files = {{"a.hex", data(0, {1})}}, .status = 1,
         .out = banner + "error in hexfile a.hex\n", .absent = {"b.bin"}},
    Case{.name = "missing input stops silently, later files unread",
         .args = {"a", "nothere", "b", "out"},
         .files = {{"a.hex", low}, {"b.hex", "junk"}}, .status = 1,
         .out = banner + loaded({"a.hex"}), .absent = {"out.bin"}},
    Case{.name = "file read with CR LF ends, the last line without one",
         .args = {"a", "b"}, .files = {{"a.hex", data(0x0100, {1, 2}, "\r\n") + ":00000001FF"}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + written("0000h-1fffh", "b.bin"),
         .expectFiles = {{"b.bin", image(0x2000, {{0x100, {1, 2}}})}}},
    Case{.name = "file with a line too long", .args = {"a", "b"},
         .files = {{"a.hex", data(0, ramp(94)) + eof}}, .status = 1,
         .out = banner + "error in hexfile a.hex\n", .absent = {"b.bin"}},
    Case{.name = "folder as input cannot be read", .args = {"a", "d", "out"},
         .files = {{"a.hex", low}, {"d.hex/x", ""}}, .status = 1,
         .out = banner + loaded({"a.hex"}), .absent = {"out.bin"}},
    Case{.name = "no data at all", .args = {"a", "b"}, .files = {{"a.hex", eof}}, .status = 0,
         .out = banner + loaded({"a.hex"}) + "nothing to do!\n", .absent = {"b.bin"}},
    Case{.name = "-s and a destination only", .args = {"-s", "b"}, .status = 0,
         .out = banner + "nothing to do!\n", .absent = {"b.bin"}},
    Case{.name = "destination cannot be created",
         .args = {"a", "nodir/b"}, .files = {{"a.hex", low}}, .status = 1,
         .out = banner + loaded({"a.hex"}) + "\nwriting binary file with address range 0000h-1fffh\n"
                "Error: can not open destination file: nodir/b.bin\n"}
));

// An input that never ends (a pipe kept open) is read only up to its first
// bad line: 300 NUL bytes hold no line end within the 199 characters of a line.
TEST(RomweldInput, EndlessInputStopsAtFirstBadLine) {
    e2e::TempDir dir;
    std::string fifo = (dir / "p.hex").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a FIFO for reading and writing does not wait for another process, and this
    // end counts as a writer, so the program gets no end of file.
    int fd = open(fifo.c_str(), O_RDWR);  // kept open: the reader never sees the end
    ASSERT_GE(fd, 0);
    // Longer than a line may be, yet small enough for the pipe to take it whole while nobody is
    // reading.
    std::string junk(300, '\0');
    ASSERT_EQ(write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    // The time limit turns a reader that waits for a line end or for more input into a failed test
    // instead of a hung one.
    auto r = e2e::runProgram(ROMWELD_EXE, {"p", "out"}, dir.path(), {}, std::chrono::seconds(3));
    // Closed only after the run; closing earlier would drop the waiting bytes and let the program
    // see an end.
    close(fd);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    // The length is checked before the leading colon, so the message is the general one and not
    // "Possibly not a hexfile".
    EXPECT_EQ(r.out, banner + "error in hexfile p.hex\n");
}

// A destination that is a second name (a hard link) of an input is refused
// as well; the input keeps its content.
TEST(RomweldInput, DestinationLinkedToAnInputIsRefused) {
    e2e::TempDir dir;
    e2e::writeFile(dir / "a.hex", low);
    // Both names now lead to one inode, although comparing the paths would find nothing in common.
    // The argument "out" is completed to this out.bin.
    ASSERT_EQ(link((dir / "a.hex").c_str(), (dir / "out.bin").c_str()), 0);
    auto r = e2e::runProgram(ROMWELD_EXE, {"a", "out"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner + loaded({"a.hex"}) + "\nwriting binary file with address range 0000h-1fffh\n" +
                         refused("out.bin"));
    // Opening out.bin for writing would have emptied a.hex too, so the unchanged content shows
    // that the refusal came before the open.
    EXPECT_EQ(e2e::readFile(dir / "a.hex"), low);
}

// ---- against SRecord --------------------------------------------------------

// srec_cat links the same files over the same address range with FFh fill;
// its image must equal romweld's.
struct PeerRow {
    const char* what;
    e2e::Files files;
    // end is one past the last address, so a block that reaches FFFFh has end 10000h, and end -
    // start is the image size.
    unsigned start, end;  // the range romweld is expected to pick
};

TEST(RomweldPeer, SameImageAsSrecCat) {
    const char* srecCat = "/usr/bin/srec_cat";
    ASSERT_EQ(std::system("test -x /usr/bin/srec_cat"), 0) << "srec_cat (Debian package srecord) is needed";
    // The ranges follow from romweld's rounding. In the second row 300 bytes from C000h end at
    // C12Bh, so 412Ch bytes from 8000h become 8000h. In the last, the lowest address E001h is
    // rounded down to E000h, and the byte at FFFFh makes the length exactly 2000h.
    const PeerRow rows[] = {
        {"one block", {{"a.hex", low}}, 0x0000, 0x2000},
        {"two files, two blocks", {{"a.hex", data(0x8000, ramp(40)) + eof}, {"b.hex", hexgen::file(0xC000, ramp(300, 7))}},
         0x8000, 0x10000},
        {"full 16 KB, CR LF", {{"a.hex", hexgen::file(0x4000, ramp(0x4000, 3), "\r\n")}}, 0x4000, 0x8000},
        {"scattered records", {{"a.hex", data(0xE123, {1, 2}) + data(0xE001, ramp(93)) + data(0xFFFF, {0x5A}) + eof}},
         0xE000, 0x10000},
    };
    for (const auto& r : rows) {
        // Adds the row's name to each failure reported below, including those from the ASSERT
        // lines, which end the whole test.
        SCOPED_TRACE(r.what);
        e2e::TempDir dir;
        // The parenthesis groups the inputs for srec_cat, so that the filters after ")" act on all
        // files together and not just on the last one.
        std::vector<std::string> romArgs, srecArgs = {"("};
        for (const auto& [name, text] : r.files) {
            e2e::writeFile(dir / name, text);
            romArgs.push_back(name);
            // Both tools get the files in the same order; srec_cat wants the format after each
            // name.
            srecArgs.insert(srecArgs.end(), {name, "-intel"});
        }
        romArgs.push_back("rom.bin");
        char start[16], end[16], neg[16];
        std::snprintf(start, sizeof start, "0x%X", r.start);
        std::snprintf(end, sizeof end, "0x%X", r.end);
        // A binary file written by srec_cat begins at address 0, so without moving the data down
        // by start the image for 8000h would have 8000h extra bytes in front.
        std::snprintf(neg, sizeof neg, "-0x%X", r.start);
        // Filters work from left to right: fill and crop use the original addresses, so the offset
        // has to come last.
        srecArgs.insert(srecArgs.end(), {")", "-fill", "0xFF", start, end, "-crop", start, end, "-offset", neg, "-o",
                                         "peer.bin", "-binary"});
        auto rom = e2e::runProgram(ROMWELD_EXE, romArgs, dir.path());
        auto peer = e2e::runProgram(srecCat, srecArgs, dir.path());
        // Without a clean exit of both programs there may be no image to compare, so the test
        // stops here and shows what was printed.
        ASSERT_EQ(rom.status, 0) << rom.out;
        ASSERT_EQ(peer.status, 0) << peer.err;
        std::string a = e2e::readFile(dir / "rom.bin"), b = e2e::readFile(dir / "peer.bin");
        EXPECT_EQ(a.size(), r.end - r.start);
        // A plain comparison, because EXPECT_EQ would print both images, up to 32 KB of binary
        // data each, on a mismatch.
        EXPECT_TRUE(a == b) << "romweld and srec_cat images differ";
    }
}

}  // namespace
