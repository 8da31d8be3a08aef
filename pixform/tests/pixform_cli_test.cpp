/*
 * Runs the built converter as a separate process in temporary folders and checks its exit status,
 * its console text and the files it leaves. Most conversion tests take one path: a picture is
 * generated from a fixed seed or a formula, written by the bmpfix or picfix writers, converted,
 * and compared with an expectation worked out here. Results are examined as raw .gfx planes, or
 * turned back into a picture by a second run with -b. Pictures with at most two colours per
 * 8-pixel run are the main tool, since a screen cell can hold them without loss and the comparison
 * can be exact. The file contents shared by the command line cases are built at namespace scope,
 * in order of definition, so each must stay below what it uses.
 */
#include "bmpfix.hpp"
#include "e2e.hpp"
#include "picfix.hpp"
#include "pix_picture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using bmpfix::PALETTE;
using bmpfix::Picture;
using bmpfix::Rgb;
using e2e::Case;

namespace {

// The console text is compared whole, so this line starts each expected output, even that of a run
// that otherwise prints nothing.
const std::string banner = "BMP to Torva graphic converter\n";
const std::string syntax = banner +
                           "\nCommand Syntax:\n\n"
                           "  pixform [-d][-b][-g][-q][-w sx,sy,wx,wy] inputfile [-o outputfile]\n\n"
                           "    inputfile   Windows bitmap file\n"
                           "    -d          enable debug mode\n"
                           "    -o          specify output file name\n"
                           "    -b          create a .bmp from a Torva graphic file\n"
                           "    -m          write a monochrom bitmap\n"
                           "    -g          write an old uncompressed .gfx file\n"
                           "    -w          set output window for .tgx file\n"
                           "    -c1         assume input bmp file has 16 colors\n"
                           "    -c2         dither input file to get a higher color resolution\n"
                           "    -q          high quality: best colour pair per 8 pixels, error diffusion\n"
                           "    -dpng       debug mode with .png pictures\n"
                           "    -b -o x.png create a .png from a Torva graphic file\n";
// Follows the success message when a compressed file was written; with -g it must be absent.
const std::string note =
    "\nNOTE:\n"
    "This tool creates the new compressed .tgx-files by default.\n"
    "If you are using an old Torva Kernel ROM or an old version\n"
    "of the view-tool you must create .gfx-files (use option -g)\n";

// The complete output of a successful conversion. The caller says whether the file is a .tgx,
// because the name alone does not settle it: -o can give any name.
std::string created(const std::string& name, bool tgx) {
    return banner + "File '" + name + "' successfully created.\n" + (tgx ? note : "");
}

// A picture of palette colours with at most two colours in each 8-pixel run,
// some runs of one colour. `colors` limits the indices used.
struct IndexPicture {
    // Pixels are kept as palette indices, row by row, and turned into RGB by picture().
    // expectedCell needs the indices, as attributes and the tie rule are expressed in them.
    int width, height;
    std::vector<int> index;
    int at(int x, int y) const { return index[std::size_t(y) * width + x]; }
    Picture picture() const {
        Picture p(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) p.at(x, y) = PALETTE[at(x, y)];
        return p;
    }
};

// The same seed gives the same picture everywhere, because the mt19937 sequence is fixed by the
// standard and is reduced with % instead of a library distribution. `colors` must not be empty.
IndexPicture twoPerRun(int width, int height, std::vector<int> colors, unsigned seed) {
    std::mt19937 random(seed);
    IndexPicture p{width, height, std::vector<int>(std::size_t(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 8) {
            int a = colors[random() % colors.size()], b = colors[random() % colors.size()];
            // About one run in four gets mask 0 and so only colour a; a run where a and b happen
            // to be equal is also plain. Bit k belongs to the k-th pixel from the left, the
            // reverse of the screen's bit order, which does not matter for random bits.
            unsigned mask = random() % 4 == 0 ? 0 : random() & 0xFF;
            for (int k = 0; k < 8 && x + k < width; ++k) p.index[std::size_t(y) * width + x + k] = mask >> k & 1 ? b : a;
        }
    return p;
}

const std::vector<int> allColors = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The cell of an exact fit: the more frequent colour (the higher index on a
// tie) for the 0-bits, the other for the 1-bits; a single colour c has
// c - 1 (or 0) as its unused second colour.
std::pair<int, int> expectedCell(const IndexPicture& p, int x, int y) {
    // Needs x at a multiple of 8 with the whole run inside the picture, and at most two colours in
    // it. Five pixels of colour 3 and three of colour 9 give attribute 0x39 with the bits of the
    // 9s set; four of each give 0x93 with the bits of the 3s set.
    int count[16] = {};
    for (int k = 0; k < 8; ++k) ++count[p.at(x + k, y)];
    int a = -1, b = -1;
    // Going upwards leaves the lower index in a and the higher in b; a third colour would
    // overwrite b.
    for (int i = 0; i < 16; ++i)
        if (count[i]) (a < 0 ? a : b) = i;
    // A plain run sets no bits. Colour 5 gives 0x54 and colour 0 gives 0x00.
    if (b < 0) return {0, a * 16 + std::max(a - 1, 0)};
    // The >= hands a tie to b, the higher index.
    int first = count[b] >= count[a] ? b : a, second = first == a ? b : a;
    int bits = 0;
    for (int k = 0; k < 8; ++k)
        if (p.at(x + k, y) == second) bits |= 0x80 >> k;
    return {bits, first * 16 + second};
}

// The picture a .gfx file shows.
Picture renderGfx(const std::string& gfx) {
    // Needs the 64000-byte form with both planes, as the attributes are read from offset 32000 on;
    // a monochrome file of 32000 bytes has none.
    Picture p(640, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            // Pixel (10, 2) lies in byte 2 * 80 + 1 = 161 and is its bit 7 - 2 = 5.
            std::size_t at = std::size_t(y) * 80 + x / 8;
            int bit = std::uint8_t(gfx[at]) >> (7 - x % 8) & 1;
            int attr = std::uint8_t(gfx[32000 + at]);
            p.at(x, y) = PALETTE[bit ? attr & 15 : attr >> 4];
        }
    return p;
}

// Whether the top left of `big` is `small` and the rest black.
::testing::AssertionResult showsAtTopLeft(const Picture& big, const Picture& small) {
    // Stops at the first pixel that differs and reports its place and colour. The size of `big`
    // sets the range, so parts of `small` beyond it are not looked at.
    for (int y = 0; y < big.height; ++y)
        for (int x = 0; x < big.width; ++x) {
            Rgb want = x < small.width && y < small.height ? small.at(x, y) : Rgb{};
            if (!(big.at(x, y) == want))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << big.at(x, y).r << ","
                                                     << big.at(x, y).g << "," << big.at(x, y).b;
        }
    return ::testing::AssertionSuccess();
}

// Rounds down, which matters at the threshold of 128: pure green 218 has luma 127.97 and counts as
// 127, green 219 has 128.55 and counts as 128.
int luma(const Rgb& c) { return int(std::floor(0.299 * c.r + 0.587 * c.g + 0.114 * c.b)); }

// Reads a little-endian 16-bit field, with casts so that bytes above 127 do not turn negative. The
// tests use it on the .tgx header: offset 6 holds the number of bytes after the 12-byte header, 8
// the window's width and 10 its height.
unsigned get16(const std::string& s, std::size_t at) { return std::uint8_t(s[at]) | std::uint8_t(s[at + 1]) << 8; }

// read24 throws on anything but an uncompressed 24-bit BMP, so using this also checks the form in
// which the program writes its bitmaps.
Picture readBmp(const e2e::TempDir& dir, const std::string& name) { return bmpfix::read24(e2e::readFile(dir / name)); }

// Runs pixform in `dir` and expects success.
void run(const e2e::TempDir& dir, const std::vector<std::string>& args) {
    // The ASSERT leaves only this helper, not the calling test. After a failed run the test goes
    // on, and its later failures are consequences of the first.
    e2e::Result r = e2e::runProgram(PIXFORM_EXE, args, dir.path());
    ASSERT_EQ(r.status, 0) << e2e::printable(r.out);
}

// ---- the command line ------------------------------------------------------

class PixformCli : public testing::TestWithParam<Case> {};

// Runs once for each Case in the list below, which carries the arguments, the input files and what
// must come out.
TEST_P(PixformCli, Runs) { e2e::runCase(PIXFORM_EXE, GetParam()); }

// A valid 24-bit BMP of 54 + 2 * 48 = 150 bytes. The cases below cut it at 40 bytes, inside the
// header, and at 120, inside the pixels.
const std::string pic = bmpfix::write(twoPerRun(16, 2, allColors, 1).picture(), 24);
// Two planes of 32000 zero bytes: a complete .gfx file that shows a black screen.
const std::string gfxBytes = std::string(64000, '\0');
const Picture small = twoPerRun(16, 4, allColors, 8).picture();
// The header, colour table and image descriptor take 791 bytes and the code size one more, so 800
// bytes keep a block length and 7 of the 75 code bytes. The file looks right until its pixels are
// decoded.
const std::string cutGif = picfix::gif(small, false).substr(0, 800);
// The writer adds nothing after the pixels, so dropping one byte damages the last pixel and
// nothing else.
const std::string cutTga = [] { std::string f = picfix::tga(small, picfix::TgaKind::rgb, false); return f.substr(0, f.size() - 1); }();
// Both packet kinds end in pixel bytes, so here too the missing byte belongs to the last packet's
// colour.
const std::string cutRle = [] { std::string f = picfix::tga(small, picfix::TgaKind::rgbRle, false); return f.substr(0, f.size() - 1); }();
// The helpers have no JPEG writer, so this one comes from a fixture file. It is read during static
// initialisation, before the first test starts.
const std::string cutJpeg = [] {
    std::string f = e2e::readFile(std::string(TEST_FIXTURE_DIR) + "/fixtures/baseline.jpg");
    return f.substr(0, f.size() / 2);
}();

// The cases fix the precedence of messages as well as their wording. Help wins over an earlier
// unknown option and stops before a file is converted; of several unexpected parameters the first
// is reported, and no output is made. A window must end on the screen: 0,1,8,400 is refused
// because 1 + 400 passes 400. An output that is the input itself is refused even when spelled
// ./pic.bmp, and expectFiles checks that the input kept its bytes. Failed reads must not leave an
// output file behind, which `absent` checks for many of them.
INSTANTIATE_TEST_SUITE_P(Messages, PixformCli, testing::Values(
    Case{.name = "no arguments", .args = {}, .status = 1, .out = banner + "Missing filename\n"},
    Case{.name = "options only", .args = {"-d", "-g"}, .status = 1, .out = banner + "Missing filename\n"},
    Case{.name = "-?", .args = {"-?"}, .status = 0, .out = syntax},
    Case{.name = "-h stops before the file", .args = {"-h", "pic.bmp"}, .files = {{"pic.bmp", pic}},
         .status = 0, .out = syntax, .absent = {"pic.tgx"}},
    Case{.name = "-H", .args = {"-H"}, .status = 0, .out = syntax},
    Case{.name = "/?", .args = {"/?"}, .status = 0, .out = syntax},
    Case{.name = "unknown option then -?", .args = {"-x", "-?"}, .status = 0, .out = syntax},
    Case{.name = "unknown option reported at the end", .args = {"-x", "pic.bmp", "-y"}, .files = {{"pic.bmp", pic}},
         .status = 1, .out = banner + "unexpected parameter: -x\n", .absent = {"pic.tgx"}},
    Case{.name = "unknown option with slash", .args = {"/x", "pic.bmp"}, .files = {{"pic.bmp", pic}},
         .status = 1, .out = banner + "unexpected parameter: /x\n"},
    Case{.name = "lone dash", .args = {"-", "pic.bmp"}, .files = {{"pic.bmp", pic}},
         .status = 1, .out = banner + "unexpected parameter: -\n"},
    Case{.name = "second input name", .args = {"a.bmp", "b.bmp", "-x"}, .status = 1,
         .out = banner + "unexpected parameter: b.bmp\n"},
    Case{.name = "-c3", .args = {"-c3", "pic.bmp"}, .status = 1, .out = banner + "Error in parameter '-c'\n"},
    Case{.name = "-c alone", .args = {"pic.bmp", "-c"}, .status = 1, .out = banner + "Error in parameter '-c'\n"},
    Case{.name = "-o without a name", .args = {"pic.bmp", "-o"}, .status = 1,
         .out = banner + "Error in parameter '-o'\n"},
    Case{.name = "-w without numbers", .args = {"pic.bmp", "-w"}, .status = 1,
         .out = banner + "Error in parameter '-w'\n"},
    Case{.name = "-w with three numbers", .args = {"-w", "1,2,3", "pic.bmp"}, .status = 1,
         .out = banner + "Error in parameter '-w'\n"},
    Case{.name = "-w with a blank before a comma", .args = {"-w", "1 ,2,3,4", "pic.bmp"}, .status = 1,
         .out = banner + "Error in parameter '-w'\n"},
    Case{.name = "-w too wide", .args = {"-w", "0,0,641,10", "pic.bmp"}, .status = 1,
         .out = banner + "Error in parameter -w, illegal coordinates\n"},
    Case{.name = "-w too high", .args = {"-w", "0,1,8,400", "pic.bmp"}, .status = 1,
         .out = banner + "Error in parameter -w, illegal coordinates\n"},
    Case{.name = "-w negative", .args = {"-w", "0,0,-8,10", "pic.bmp"}, .status = 1,
         .out = banner + "Error in parameter -w, illegal coordinates\n"},
    Case{.name = "-w beyond any integer", .args = {"-w", "99999999999999999999,0,0,0", "pic.bmp"}, .status = 1,
         .out = banner + "Error in parameter -w, illegal coordinates\n"},
    Case{.name = "missing picture", .args = {"none.bmp"}, .status = 1,
         .out = banner + "Failed to read the bitmap file (none.bmp)!\n", .absent = {"none.tgx"}},
    Case{.name = "not a picture", .args = {"bad.bmp"}, .files = {{"bad.bmp", "BM garbage"}}, .status = 1,
         .out = banner + "Failed to read the bitmap file (bad.bmp)!\n", .absent = {"bad.tgx"}},
    Case{.name = "truncated picture", .args = {"cut.bmp"}, .files = {{"cut.bmp", pic.substr(0, 40)}}, .status = 1,
         .out = banner + "Failed to read the bitmap file (cut.bmp)!\n"},
    Case{.name = "picture cut within its pixels", .args = {"cut.bmp"}, .files = {{"cut.bmp", pic.substr(0, 120)}},
         .status = 1, .out = banner + "Failed to read the bitmap file (cut.bmp)!\n"},
    Case{.name = "GIF cut short", .args = {"cut.gif"}, .files = {{"cut.gif", cutGif}}, .status = 1,
         .out = banner + "Failed to read the bitmap file (cut.gif)!\n", .absent = {"cut.tgx"}},
    Case{.name = "TGA cut short", .args = {"cut.tga"}, .files = {{"cut.tga", cutTga}}, .status = 1,
         .out = banner + "Failed to read the bitmap file (cut.tga)!\n", .absent = {"cut.tgx"}},
    Case{.name = "RLE TGA cut short", .args = {"cut.tga"}, .files = {{"cut.tga", cutRle}}, .status = 1,
         .out = banner + "Failed to read the bitmap file (cut.tga)!\n", .absent = {"cut.tgx"}},
    Case{.name = "JPEG cut short", .args = {"cut.jpg"}, .files = {{"cut.jpg", cutJpeg}}, .status = 1,
         .out = banner + "Failed to read the bitmap file (cut.jpg)!\n", .absent = {"cut.tgx"}},
    Case{.name = "a folder as picture", .args = {"sub"}, .files = {{"sub/x", ""}}, .status = 1,
         .out = banner + "Failed to read the bitmap file (sub)!\n"},
    Case{.name = "output cannot be written", .args = {"pic.bmp", "-o", "no/out.tgx"}, .files = {{"pic.bmp", pic}},
         .status = 1, .out = banner + "Failed to write file 'no/out.tgx'\n"},
    Case{.name = "-b damaged .tgx", .args = {"-b", "bad.tgx"}, .files = {{"bad.tgx", "TGFX\x01\x0C"}}, .status = 1,
         .out = banner + "Unsupported graphic format: bad.tgx\n", .absent = {"bad.bmp"}},
    Case{.name = "-b neither .tgx nor .gfx", .args = {"-b", "x.bin"}, .files = {{"x.bin", "hello"}}, .status = 1,
         .out = banner + "Failed to read Torva graphic file 'x.bin'\n", .absent = {"x.bmp"}},
    Case{.name = "-b missing file", .args = {"-b", "none.gfx"}, .status = 1,
         .out = banner + "Failed to read Torva graphic file 'none.gfx'\n"},
    Case{.name = "-b output cannot be written", .args = {"-b", "a.gfx", "-o", "no/a.x"}, .files = {{"a.gfx", gfxBytes}},
         .status = 1, .out = banner + "Failed to write file 'no/a.bmp'\n"},
    Case{.name = "-b does not replace its input", .args = {"-b", "a.bmp"}, .files = {{"a.bmp", gfxBytes}},
         .status = 1, .out = banner + "Failed to write file 'a.bmp'\n", .expectFiles = {{"a.bmp", gfxBytes}}},
    Case{.name = "-o naming the input", .args = {"pic.bmp", "-o", "./pic.bmp"}, .files = {{"pic.bmp", pic}},
         .status = 1, .out = banner + "Failed to write file './pic.bmp'\n", .expectFiles = {{"pic.bmp", pic}}},
    Case{.name = "-b writes silently", .args = {"-B", "a.gfx"}, .files = {{"a.gfx", gfxBytes}}, .status = 0,
         .out = banner}));

// ---- names -----------------------------------------------------------------

struct NameRow {
    // The arguments may name the input anywhere, so `input` repeats it as the file to create
    // before the run.
    std::vector<std::string> args;
    std::string input;
    // Files that must exist afterwards; others in the folder are not objected to.
    std::vector<std::string> made;
    std::string message;  // the name in the success message; empty for -b
};

TEST(PixformNames, OutputNames) {
    // Without -o the part of the name from its last dot on is replaced. A dot in a folder name
    // does not count, and a file name without a dot leaves just the extension: sub.v1/picture
    // becomes sub.v1/.tgx. A name given with -o is taken as it stands, with no extension added.
    // The -d rows show that the debug pictures derive their names in the same way.
    const NameRow rows[] = {
        {{"pic.bmp"}, "pic.bmp", {"pic.tgx"}, "pic.tgx"},
        {{"pic.bmp", "-g", "-o", "out"}, "pic.bmp", {"out"}, "out"},
        {{"-o", "x.y.z", "pic.bmp"}, "pic.bmp", {"x.y.z"}, "x.y.z"},
        {{"pic.bmp", "-g"}, "pic.bmp", {"pic.gfx"}, "pic.gfx"},
        {{"picture"}, "picture", {".tgx"}, ".tgx"},
        {{"a.b.bmp"}, "a.b.bmp", {"a.b.tgx"}, "a.b.tgx"},
        {{"sub.v1/picture"}, "sub.v1/picture", {"sub.v1/.tgx"}, "sub.v1/.tgx"},
        {{"-d", "pic.bmp", "-g"}, "pic.bmp", {"pic_1.bmp", "pic_2.bmp", "pic_3.bmp", "pic.gfx"}, "pic.gfx"},
        {{"-d", "picture"}, "picture", {"_1.bmp", "_2.bmp", "_3.bmp", ".tgx"}, ".tgx"},
    };
    for (const NameRow& r : rows) {
        SCOPED_TRACE(r.input);
        e2e::TempDir dir;
        e2e::writeFile(dir / r.input, pic);
        e2e::Result res = e2e::runProgram(PIXFORM_EXE, r.args, dir.path());
        EXPECT_EQ(res.status, 0);
        // x.y.z is written without -g and so is compressed despite its name; "out" comes from a
        // run with -g and gets no note.
        bool tgx = r.message.ends_with(".tgx") || r.message == "x.y.z";
        EXPECT_EQ(res.out, created(r.message, tgx));
        for (const std::string& name : r.made) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
}

TEST(PixformNames, ReverseNames) {
    // With -b the extension is replaced even in a name given with -o: x.y becomes x.bmp, and
    // "out", which has no dot, becomes .bmp.
    const NameRow rows[] = {
        {{"-b", "pic.tgx"}, "pic.tgx", {"pic.bmp"}, ""},
        {{"-b", "pic.tgx", "-o", "x.y"}, "pic.tgx", {"x.bmp"}, ""},
        {{"-b", "pic.tgx", "-o", "out"}, "pic.tgx", {".bmp"}, ""},
        {{"-b", "dir.v2/pic"}, "dir.v2/pic", {"dir.v2/.bmp"}, ""},
    };
    for (const NameRow& r : rows) {
        SCOPED_TRACE(r.input);
        e2e::TempDir dir;
        // The content is an uncompressed screen although most of the names end in .tgx, so these
        // rows also need the reader to accept it whatever the name says.
        e2e::writeFile(dir / r.input, gfxBytes);
        run(dir, r.args);
        for (const std::string& name : r.made) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
}

// A leading "/" also introduces options such as /? and /x. These runs check that an absolute path
// is still taken as a file name, as input and after -o, whether or not the file exists.
TEST(PixformNames, AbsolutePathsAreFiles) {
    e2e::TempDir dir;
    e2e::writeFile(dir / "pic.bmp", pic);
    const std::string input = (dir / "pic.bmp").string(), output = (dir / "pic.tgx").string();
    e2e::Result r = e2e::runProgram(PIXFORM_EXE, {input}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, created(output, true));
    // A path that does not exist yet, as output: "-o" takes it as it is.
    run(dir, {"-b", output, "-o", (dir / "back").string()});
    EXPECT_TRUE(std::filesystem::exists(dir / ".bmp"));
    // A missing absolute path with a second "/" is a file that cannot be read.
    r = e2e::runProgram(PIXFORM_EXE, {"/no/such.bmp"}, dir.path());
    EXPECT_EQ(r.out, banner + "Failed to read the bitmap file (/no/such.bmp)!\n");
}

// ---- conversions ------------------------------------------------------------

TEST(PixformConvert, TwoColourRunsConvertExactly) {
    const IndexPicture p = twoPerRun(128, 16, allColors, 7);
    const Picture shown = p.picture();
    // Both modes must give the same cells inside the picture, because each run fits exactly; they
    // differ only in what they leave outside it.
    for (const char* mode : {"default", "-c1"}) {
        SCOPED_TRACE(mode);
        e2e::TempDir dir;
        e2e::writeFile(dir / "p.bmp", bmpfix::write(shown, 24));
        std::vector<std::string> args = {"p.bmp", "-g"};
        // "default" is a label for the trace and must not reach the command line.
        if (std::string(mode) == "-c1") args.push_back(mode);
        run(dir, args);
        const std::string gfx = e2e::readFile(dir / "p.gfx");
        ASSERT_EQ(gfx.size(), 64000u);
        // Outside the picture the dither of black leaves colours 0 and 1
        // without bits set; the cell fit alone leaves the screen black.
        const int outside = std::string(mode) == "-c1" ? 0x00 : 0x01;
        for (int y = 0; y < 400; ++y)
            for (int c = 0; c < 80; ++c) {
                // The picture is 128 x 16, which is 16 byte columns by 16 rows; the other cells of
                // the screen must have no bits set and the mode's own attribute.
                auto [bits, attr] = y < 16 && c < 16 ? expectedCell(p, 8 * c, y) : std::pair{0, outside};
                std::size_t at = std::size_t(y) * 80 + c;
                ASSERT_EQ(std::uint8_t(gfx[at]), bits) << "row " << y << " column " << c;
                ASSERT_EQ(std::uint8_t(gfx[32000 + at]), attr) << "row " << y << " column " << c;
            }
        // Checks the pixels as well as the bytes, so a mistake in expectedCell cannot hide a wrong
        // picture.
        EXPECT_TRUE(showsAtTopLeft(renderGfx(gfx), shown));

        // The .tgx holds the picture's window; read back, it shows the picture.
        args.erase(args.begin() + 1);
        run(dir, args);
        const std::string tgx = e2e::readFile(dir / "p.tgx");
        EXPECT_EQ(get16(tgx, 8), 128u);
        EXPECT_EQ(get16(tgx, 10), 16u);
        // The header's length field covers what follows its 12 bytes.
        EXPECT_EQ(get16(tgx, 6), tgx.size() - 12);
        run(dir, {"-b", "p.tgx", "-o", "back.bmp"});
        EXPECT_TRUE(showsAtTopLeft(readBmp(dir, "back.bmp"), shown));
    }
}

TEST(PixformConvert, GreyBetweenTwoPaletteGreys) {
    // Grey 160 lies halfway between colours 8 (112) and 7 (208). The dither
    // gives every cell the colours 7 and 8 in a checkerboard (0x55 over 0xAA);
    // no run fits exactly, so the default is the dither too. The cell fit
    // alone takes the nearest colour, 8, with 7 as its unused second colour.
    // Both -c1 and -c2 leave out both methods: the screen stays black.
    struct Row { std::vector<std::string> modes; int even, odd, attr; };
    // In attribute 0x78 the 0-bits are colour 7 and the 1-bits colour 8, so 0x55 shows 7, 8, 7, 8
    // and 0xAA on the next row shows 8, 7, 8, 7. In 0x87 the 0-bits are colour 8, so no bit is
    // needed for a flat 112 grey.
    for (const Row& r : {Row{{"-c2"}, 0x55, 0xAA, 0x78}, Row{{}, 0x55, 0xAA, 0x78}, Row{{"-c1"}, 0, 0, 0x87},
                         Row{{"-c2", "-c1"}, 0, 0, 0x00}}) {
        SCOPED_TRACE(r.modes.empty() ? "default" : r.modes.back());
        e2e::TempDir dir;
        e2e::writeFile(dir / "grey.bmp", bmpfix::write(Picture(640, 400, {160, 160, 160}), 24));
        std::vector<std::string> args = {"grey.bmp", "-g"};
        args.insert(args.end(), r.modes.begin(), r.modes.end());
        run(dir, args);
        const std::string gfx = e2e::readFile(dir / "grey.gfx");
        ASSERT_EQ(gfx.size(), 64000u);
        for (int y = 0; y < 400; ++y) {
            // The picture fills the screen, so a row must hold one byte value 80 times in each
            // plane.
            ASSERT_EQ(gfx.substr(80 * y, 80), std::string(80, char(y % 2 ? r.odd : r.even))) << "row " << y;
            ASSERT_EQ(gfx.substr(32000 + 80 * y, 80), std::string(80, char(r.attr))) << "row " << y;
        }
    }
}

TEST(PixformConvert, DitherOfMixedColours) {
    // A 32 x 8 picture of scattered colours. The bytes below were worked out
    // by a separate program that follows the three dither phases step by step.
    Picture p(32, 8);
    // Each channel follows its own formula, so neighbouring pixels differ strongly and runs rarely
    // come near two palette colours.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x) p.at(x, y) = {(x * 37 + y * 91) % 256, ((x * 53) ^ (y * 29)) % 256, (x * x + 7 * y * y) % 256};
    // One entry per cell: 8 rows of 32 / 8 = 4 byte columns, first the bitmap bytes, then the
    // attributes.
    const int bits[8][4] = {{0x3F, 0x3C, 0x1F, 0x77}, {0x3F, 0x3F, 0x2F, 0xBB}, {0x7D, 0x77, 0xFC, 0xFD},
                            {0xBE, 0xBB, 0x33, 0xFE}, {0xF7, 0xF5, 0xF3, 0xFF}, {0xFB, 0xFA, 0xCF, 0xFF},
                            {0xFC, 0x7F, 0xF3, 0xFD}, {0xC3, 0xBF, 0xCC, 0xFE}};
    const int attrs[8][4] = {{0x48, 0x38, 0x68, 0x68}, {0x04, 0x68, 0x68, 0x68}, {0x48, 0x78, 0x68, 0x58},
                             {0x48, 0x78, 0x2A, 0x58}, {0x38, 0x68, 0x68, 0x38}, {0x38, 0x68, 0x38, 0x38},
                             {0x68, 0x58, 0x38, 0x78}, {0x6B, 0x58, 0x58, 0x78}};
    e2e::TempDir dir;
    e2e::writeFile(dir / "mix.bmp", bmpfix::write(p, 24));
    run(dir, {"-c2", "-g", "mix.bmp"});
    const std::string gfx = e2e::readFile(dir / "mix.gfx");
    ASSERT_EQ(gfx.size(), 64000u);
    for (int y = 0; y < 8; ++y)
        for (int c = 0; c < 4; ++c) {
            // EXPECT instead of ASSERT lets one run list all the cells that differ, which shows
            // the pattern of a change in the dither. Cells outside the picture are not compared
            // here.
            EXPECT_EQ(std::uint8_t(gfx[80 * y + c]), bits[y][c]) << "bitmap " << y << "," << c;
            EXPECT_EQ(std::uint8_t(gfx[32000 + 80 * y + c]), attrs[y][c]) << "attribute " << y << "," << c;
        }
}

TEST(PixformConvert, RoundTripTgxBmpTgx) {
    // The picture has the size of the screen, so the BMP made by -b has the same size as the first
    // one and leads to the same default window. That is what allows the two .tgx files to be
    // compared byte for byte.
    const Picture shown = twoPerRun(640, 400, allColors, 3).picture();
    e2e::TempDir dir;
    e2e::writeFile(dir / "a.bmp", bmpfix::write(shown, 24));
    run(dir, {"a.bmp", "-o", "a.tgx"});
    run(dir, {"-b", "a.tgx", "-o", "b.bmp"});
    const Picture back = readBmp(dir, "b.bmp");
    EXPECT_TRUE(showsAtTopLeft(back, shown));
    run(dir, {"b.bmp", "-o", "b.tgx"});
    EXPECT_EQ(e2e::readFile(dir / "b.tgx"), e2e::readFile(dir / "a.tgx"));
}

TEST(PixformConvert, BitDepthsGiveTheSameFile) {
    // The writer throws when a picture has more colours than the depth can index, so 1 bit per
    // pixel needs a set of its own with two colours.
    struct Set { std::vector<int> colors; std::vector<int> depths; };
    // 16-bit pixels round 144 to 148, 208 to 214 and 112 to 115: still close.
    for (const Set& set : {Set{allColors, {4, 8, 16, 32}}, Set{{1, 14}, {1, 4, 8}}}) {
        const Picture shown = twoPerRun(64, 8, set.colors, 5).picture();
        e2e::TempDir dir;
        e2e::writeFile(dir / "ref.bmp", bmpfix::write(shown, 24));
        e2e::writeFile(dir / "down.bmp", bmpfix::write(shown, 24, true));
        run(dir, {"ref.bmp"});
        run(dir, {"down.bmp"});
        const std::string want = e2e::readFile(dir / "ref.tgx");
        // The reference was stored bottom-up; the same file from top-down rows shows that the row
        // order is taken from the BMP header.
        EXPECT_EQ(e2e::readFile(dir / "down.tgx"), want) << "top-down rows";
        for (int bits : set.depths) {
            const std::string name = "p" + std::to_string(bits);
            e2e::writeFile(dir / (name + ".bmp"), bmpfix::write(shown, bits));
            run(dir, {name + ".bmp"});
            EXPECT_EQ(e2e::readFile(dir / (name + ".tgx")), want) << bits << " bits";
        }
    }
}

TEST(PixformConvert, PictureSizeSetsTheDefaultWindow) {
    struct Row { int w, h; unsigned tw, th; };
    // Width 100 needs 13 bytes and so becomes 104, 1280 x 800 is cut to the screen, and a single
    // pixel still takes a whole byte, 8 x 1.
    for (Row r : {Row{100, 50, 104, 50}, Row{1280, 800, 640, 400}, Row{1, 1, 8, 1}}) {
        e2e::TempDir dir;
        e2e::writeFile(dir / "p.bmp", bmpfix::write(Picture(r.w, r.h, PALETTE[10]), 24));
        run(dir, {"p.bmp", "-c1"});
        const std::string tgx = e2e::readFile(dir / "p.tgx");
        EXPECT_EQ(get16(tgx, 8), r.tw) << r.w << "x" << r.h;
        EXPECT_EQ(get16(tgx, 10), r.th) << r.w << "x" << r.h;
        // Without -o this writes p.bmp, replacing the source picture, so the BMP read next is the
        // screen.
        run(dir, {"-b", "p.tgx"});
        const Picture back = readBmp(dir, "p.bmp");
        EXPECT_EQ(back.width, 640);
        EXPECT_EQ(back.height, 400);
        // Only the part of the picture that fits the screen is expected. The pixels added by
        // rounding the window up, such as 100 to 103 of the first row, must be black.
        const int w = std::min(r.w, 640), h = std::min(r.h, 400);
        EXPECT_TRUE(showsAtTopLeft(back, Picture(w, h, PALETTE[10]))) << r.w << "x" << r.h;
    }
}

TEST(PixformConvert, WindowsStayOnTheScreen) {
    const IndexPicture p = twoPerRun(640, 400, allColors, 11);
    const Picture shown = p.picture();
    struct Row { std::vector<std::string> args; int x, y; unsigned w, h; };
    // The numbers may be hexadecimal or octal: 0x10 is 16 and 010 is 8. In 13,3,20,5 the x drops
    // to 8 and the width grows from 20 to 24, while y and height stay. A start of 640,400 is
    // accepted and moves to the last byte column and row, 632,399, where a size of 0 leaves 8 x 1.
    const Row rows[] = {
        {{"-w", "16,8,32,4", "-c1"}, 16, 8, 32, 4},
        {{"-w", "0x10,010,0x20,4"}, 16, 8, 32, 4},
        {{"-w", "13,3,20,5"}, 8, 3, 24, 5},
        {{"-w", "8,0,0,0"}, 8, 0, 632, 400},
        {{"-w", "640,400,0,0", "-c1"}, 632, 399, 8, 1},
        {{"-w", "0,0,640,400"}, 0, 0, 640, 400},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.args[1]);
        e2e::TempDir dir;
        e2e::writeFile(dir / "p.bmp", bmpfix::write(shown, 24));
        std::vector<std::string> args = r.args;
        // The file name goes last, so r.args[1] is the window text used for the trace.
        args.push_back("p.bmp");
        run(dir, args);
        const std::string tgx = e2e::readFile(dir / "p.tgx");
        EXPECT_EQ(get16(tgx, 8), r.w);
        EXPECT_EQ(get16(tgx, 10), r.h);
        // Read back, the window's part of the picture lies at the top left.
        run(dir, {"-b", "p.tgx"});
        // The expectation is cut from the source at the adjusted origin; the position on the
        // screen is not kept by the way back, which puts the window at 0,0.
        Picture part(int(r.w), int(r.h));
        for (int y = 0; y < int(r.h); ++y)
            for (int x = 0; x < int(r.w); ++x) part.at(x, y) = shown.at(r.x + x, r.y + y);
        EXPECT_TRUE(showsAtTopLeft(readBmp(dir, "p.bmp"), part));
    }
}

TEST(PixformConvert, MonochromeByLuma) {
    // Greys and colours on both sides of luma 128, with all-white and
    // all-black runs.
    std::mt19937 random(4);
    Picture p(64, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 64; ++x) {
            int r = int(random() % 256), g = int(random() % 256), b = int(random() % 256);
            // The order of these three lines matters: rows 1 and 2 are set last and win over the
            // white first run, so the white column is broken there.
            if (y == 0 || x < 8) r = g = b = 255;
            if (y == 1) r = g = b = 0;
            if (y == 2) r = 0, g = 218 + x % 2, b = 0;  // luma 127.97 and 128.55
            p.at(x, y) = {r, g, b};
        }
    e2e::TempDir dir;
    e2e::writeFile(dir / "m.bmp", bmpfix::write(p, 24));
    run(dir, {"-m", "-c1", "-g", "m.bmp"});
    const std::string gfx = e2e::readFile(dir / "m.gfx");
    // A monochrome .gfx is the bitmap plane alone, 80 * 400 bytes.
    ASSERT_EQ(gfx.size(), 32000u);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            // Beyond the picture the bits must be 0, which is black.
            bool white = x < 64 && y < 6 && luma(p.at(x, y)) >= 128;
            bool bit = std::uint8_t(gfx[std::size_t(y) * 80 + x / 8]) >> (7 - x % 8) & 1;
            ASSERT_EQ(bit, white) << x << "," << y;
        }

    // The .tgx read back (also as a .gfx without attributes) is black and white.
    Picture want(64, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 64; ++x) want.at(x, y) = luma(p.at(x, y)) >= 128 ? PALETTE[15] : PALETTE[0];
    // Leaving out -g writes m.tgx beside m.gfx from the same picture and options, so both must
    // read back alike.
    run(dir, {"-m", "-c1", "m.bmp"});
    run(dir, {"-b", "m.tgx", "-o", "t.bmp"});
    EXPECT_TRUE(showsAtTopLeft(readBmp(dir, "t.bmp"), want));
    run(dir, {"-b", "m.gfx", "-o", "g.bmp"});
    EXPECT_TRUE(showsAtTopLeft(readBmp(dir, "g.bmp"), want));
}

TEST(PixformConvert, ReverseMonochromeIgnoresAttributes) {
    std::string gfx(64000, '\0');
    gfx[0] = char(0xF0);         // left half of the first run on
    gfx[32000] = char(0x4C);     // red (4) and light red (12)
    e2e::TempDir dir;
    e2e::writeFile(dir / "c.gfx", gfx);
    run(dir, {"-b", "c.gfx"});
    run(dir, {"-b", "-m", "c.gfx", "-o", "m.bmp"});
    // Without -m the first four pixels take the low nibble, 12, and the next four the high nibble,
    // 4. With -m the bits alone count, so the same pixels are white and black. The other
    // attributes are 0, hence the black rest.
    Picture color(8, 1, PALETTE[4]), mono(8, 1);
    for (int x = 0; x < 4; ++x) color.at(x, 0) = PALETTE[12], mono.at(x, 0) = PALETTE[15];
    EXPECT_TRUE(showsAtTopLeft(readBmp(dir, "c.bmp"), color));
    EXPECT_TRUE(showsAtTopLeft(readBmp(dir, "m.bmp"), mono));
}

TEST(PixformConvert, DebugFiles) {
    const Picture shown = twoPerRun(32, 4, allColors, 2).picture();
    e2e::TempDir dir;
    e2e::writeFile(dir / "d.bmp", bmpfix::write(shown, 24));
    run(dir, {"-d", "-g", "d.bmp"});
    // The first debug picture has half the screen's size in each direction, so its pixel (1, 0)
    // covers pixels 2 and 3 of rows 0 and 1.
    const Picture half = readBmp(dir, "d_1.bmp");
    EXPECT_EQ(half.width, 320);
    EXPECT_EQ(half.height, 200);
    // 2 x 2 averages of the picture.
    const Rgb a = shown.at(2, 0), b = shown.at(3, 0), c = shown.at(2, 1), d = shown.at(3, 1);
    // The averages are rounded down, channel by channel: 144, 144, 0 and 255 give 543 / 4 = 135.
    EXPECT_EQ(half.at(1, 0), (Rgb{(a.r + b.r + c.r + d.r) / 4, (a.g + b.g + c.g + d.g) / 4, (a.b + b.b + c.b + d.b) / 4}));
    // For this picture, whose runs fit exactly, the second debug picture must be the same file as
    // the first.
    EXPECT_EQ(e2e::readFile(dir / "d_2.bmp"), e2e::readFile(dir / "d_1.bmp"));
    const Picture screen = readBmp(dir, "d_3.bmp");
    const Picture gfx = renderGfx(e2e::readFile(dir / "d.gfx"));
    // The third debug picture is the finished screen, so it must match what the .gfx planes show.
    EXPECT_TRUE(screen.pixels == gfx.pixels);
}

}  // namespace

namespace {

// ---- picture formats, monochrome, PNG and the quality conversion ---------------

const std::string pngSignature = "\x89PNG\r\n\x1A\n";

Picture readPicture(const e2e::TempDir& dir, const std::string& name) {
    pix_picture p;
    // Uses the converter's own loader, since the helper in bmpfix reads 24-bit BMP only and the
    // tests need PNG too. EXPECT is required here because the ASSERT macros work only in functions
    // that return void.
    EXPECT_EQ(pix_load((dir / name).string(), p), 0) << name;
    Picture out(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) out.at(x, y) = {p.at(x, y).red, p.at(x, y).green, p.at(x, y).blue};
    return out;
}

TEST(PixformFormats, EveryFormatAndRowOrderGivesTheSameFile) {
    using picfix::TgaKind;
    const Picture shown = twoPerRun(64, 8, allColors, 6).picture();
    // The same pixels in different storage: rows from the top or the bottom, pixels from the
    // right, run-length packets, a colour map, and both interlace schemes. A reader that mixes up
    // one of these orders gives a different .tgx.
    const std::pair<const char*, std::string> files[] = {
        {"tl.tga", picfix::tga(shown, TgaKind::rgb, true)},
        {"bl.tga", picfix::tga(shown, TgaKind::rgb, false)},
        {"br.tga", picfix::tga(shown, TgaKind::rgb, false, true)},
        {"rle.tga", picfix::tga(shown, TgaKind::rgbRle, false)},
        {"map.tga", picfix::tga(shown, TgaKind::mappedRle, false)},
        {"p.png", picfix::png(shown, false)},
        {"i.png", picfix::png(shown, true)},
        {"p.gif", picfix::gif(shown, false)},
        {"i.gif", picfix::gif(shown, true)},
    };
    e2e::TempDir dir;
    e2e::writeFile(dir / "ref.bmp", bmpfix::write(shown, 24));
    run(dir, {"ref.bmp"});
    const std::string want = e2e::readFile(dir / "ref.tgx");
    for (const auto& [name, file] : files) {
        e2e::writeFile(dir / name, file);
        // out.tgx is written anew for each format; run() reports a failed conversion, so a file
        // left from the format before does not pass unnoticed.
        run(dir, {name, "-o", "out.tgx"});
        EXPECT_EQ(e2e::readFile(dir / "out.tgx"), want) << name;
    }
}

TEST(PixformConvert, MonochromeTgxShowsWhatTheGfxShows) {
    // Random colours, and runs of white and of black only, two rows each (as
    // the dither takes rows in pairs).
    std::mt19937 random(12);
    Picture p(64, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) {
            int v = int(random() % 256);
            // Rows 0 and 1 and the first run of each row are white, the rest of rows 2 and 3
            // black, and what remains is coloured. Blue is the complement of red, so the two
            // cannot both be dark or both be bright.
            p.at(x, y) = y < 2 || x < 8 ? Rgb{255, 255, 255} : y < 4 ? Rgb{} : Rgb{v, int(random() % 256), 255 - v};
        }
    for (const char* mode : {"", "-c1", "-c2", "-q"}) {
        SCOPED_TRACE(*mode ? mode : "default");
        e2e::TempDir dir;
        e2e::writeFile(dir / "m.bmp", bmpfix::write(p, 24));
        std::vector<std::string> args = {"-m", "m.bmp"};
        if (*mode) args.push_back(mode);
        run(dir, args);
        // The second run differs from the first in "-g" alone, so m.tgx and m.gfx come from the
        // same conversion.
        args.push_back("-g");
        run(dir, args);
        ASSERT_EQ(e2e::readFile(dir / "m.gfx").size(), 32000u);
        run(dir, {"-b", "-m", "m.gfx", "-o", "g.bmp"});
        run(dir, {"-b", "-m", "m.tgx", "-o", "t.bmp"});
        // Read without -m, the .tgx must look the same, so its own attributes have to be black and
        // white.
        run(dir, {"-b", "m.tgx", "-o", "c.bmp"});
        const Picture gfx = readBmp(dir, "g.bmp");
        // With -m nothing but palette colours 0 and 15 may appear, whichever method chose the
        // bits.
        for (const Rgb& c : gfx.pixels) ASSERT_TRUE(c == PALETTE[0] || c == PALETTE[15]);
        EXPECT_TRUE(gfx.pixels == readBmp(dir, "t.bmp").pixels);
        EXPECT_TRUE(gfx.pixels == readBmp(dir, "c.bmp").pixels);
        for (int x = 0; x < 64; ++x) EXPECT_EQ(gfx.at(x, 0), PALETTE[15]) << x;  // the white row stays white
    }
}

TEST(PixformConvert, ReverseWritesPngForAPngName) {
    const Picture shown = twoPerRun(64, 8, allColors, 4).picture();
    e2e::TempDir dir;
    e2e::writeFile(dir / "a.bmp", bmpfix::write(shown, 24));
    run(dir, {"a.bmp"});
    // The BMP made from the same .tgx is the reference for the PNG pixels below.
    run(dir, {"-b", "a.tgx"});
    // The upper-case name checks that the extension is recognised regardless of case.
    for (const char* name : {"a.png", "B.PNG"}) {
        run(dir, {"-b", "a.tgx", "-o", name});
        EXPECT_EQ(e2e::readFile(dir / name).substr(0, 8), pngSignature) << name;
        EXPECT_TRUE(readPicture(dir, name).pixels == readBmp(dir, "a.bmp").pixels) << name;
    }
    // Other names still get the BMP extension.
    run(dir, {"-b", "a.tgx", "-o", "c.png.x"});
    // Only the last extension counts: c.png.x loses ".x" and becomes c.png.bmp, with BMP content.
    EXPECT_EQ(e2e::readFile(dir / "c.png.bmp").substr(0, 2), "BM");
}

TEST(PixformConvert, DebugPicturesAsPng) {
    const Picture shown = twoPerRun(32, 4, allColors, 2).picture();
    e2e::TempDir dir;
    e2e::writeFile(dir / "d.bmp", bmpfix::write(shown, 24));
    run(dir, {"-dPNG", "-g", "d.bmp"});
    for (const char* name : {"d_1.png", "d_2.png", "d_3.png"})
        EXPECT_EQ(e2e::readFile(dir / name).substr(0, 8), pngSignature) << name;
    // The PNG pictures take the place of the BMP ones instead of being added to them.
    EXPECT_FALSE(std::filesystem::exists(dir / "d_1.bmp"));
    EXPECT_TRUE(readPicture(dir, "d_3.png").pixels == renderGfx(e2e::readFile(dir / "d.gfx")).pixels);
}

TEST(PixformQuality, ShowsPicturesOfTwoColoursPerRunExactly) {
    const Picture shown = twoPerRun(128, 16, allColors, 7).picture();
    // Adding -c1 or -c2 to -q must not change the result here, and the option is accepted in upper
    // case.
    for (std::vector<std::string> mode : {std::vector<std::string>{"-q"}, {"-q", "-c1"}, {"-Q", "-c2"}}) {
        SCOPED_TRACE(mode.back());
        e2e::TempDir dir;
        e2e::writeFile(dir / "p.bmp", bmpfix::write(shown, 24));
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"p.bmp", "-g"});
        run(dir, args);
        // Compares what is shown, not the bytes, so it stays open which of the two colours a cell
        // gives to its 0-bits.
        EXPECT_TRUE(showsAtTopLeft(renderGfx(e2e::readFile(dir / "p.gfx")), shown));
        // Drops "-g", which therefore has to be the last argument added above.
        args.pop_back();
        run(dir, args);
        const std::string tgx = e2e::readFile(dir / "p.tgx");
        EXPECT_EQ(get16(tgx, 8), 128u);
        EXPECT_EQ(get16(tgx, 10), 16u);
        run(dir, {"-b", "p.tgx", "-o", "back.bmp"});
        EXPECT_TRUE(showsAtTopLeft(readBmp(dir, "back.bmp"), shown));
    }
}

TEST(PixformQuality, WindowsAndDebugPictures) {
    const Picture shown = twoPerRun(640, 400, allColors, 11).picture();
    e2e::TempDir dir;
    e2e::writeFile(dir / "p.bmp", bmpfix::write(shown, 24));
    // The window is adjusted as without -q: 13,3,20,5 becomes 8,3,24,5.
    run(dir, {"-q", "-w", "13,3,20,5", "p.bmp"});
    const std::string tgx = e2e::readFile(dir / "p.tgx");
    EXPECT_EQ(get16(tgx, 8), 24u);
    EXPECT_EQ(get16(tgx, 10), 5u);
    // The explicit output name matters: by default -b would overwrite p.bmp, which the run with -d
    // below still needs.
    run(dir, {"-b", "p.tgx", "-o", "back.bmp"});
    Picture part(24, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 24; ++x) part.at(x, y) = shown.at(8 + x, 3 + y);
    EXPECT_TRUE(showsAtTopLeft(readBmp(dir, "back.bmp"), part));

    // The debug pictures: what the conversion reads, and the screen.
    run(dir, {"-q", "-d", "p.bmp", "-g"});
    // With -q the first debug picture is the source in full size, not halved, and there is no
    // second one; the number 3 still stands for the screen.
    EXPECT_TRUE(readBmp(dir, "p_1.bmp").pixels == shown.pixels);
    EXPECT_FALSE(std::filesystem::exists(dir / "p_2.bmp"));
    EXPECT_TRUE(readBmp(dir, "p_3.bmp").pixels == renderGfx(e2e::readFile(dir / "p.gfx")).pixels);
}

}  // namespace
