// Reading pictures in every format and row order, refusing files cut short,
// and writing PNG files.
#include "bmpfix.hpp"
#include "e2e.hpp"
#include "picfix.hpp"
#include "pix_picture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using bmpfix::Picture;
using bmpfix::Rgb;
using picfix::TgaKind;

// The span only points at the string's bytes, so the string must outlive it. A temporary passed in
// a call lasts until that call's full expression ends, which is long enough for the loads below.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// 13 x 9 pixels, no two rows or columns alike, fewer than 256 colours.
Picture reference() {
    // An odd width matters for BMP: 13 pixels of 3 bytes make 39 bytes, so each 24-bit row needs
    // one byte of padding to reach a multiple of four.
    Picture p(13, 9);
    // The channels wrap at 256: pixel (12, 8) gets red 284 % 256 = 28, green 235 and blue 440 %
    // 256 = 184. The pattern has no symmetry, so a picture read upside down or mirrored can't
    // compare equal.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.at(x, y) = {(x * 19 + y * 7) % 256, (y * 29 + 3) % 256, (x * x * 3 + y) % 256};
    return p;
}

::testing::AssertionResult samePixels(const pix_picture& got, const Picture& want) {
    // The sizes must match before the loops run, since these index the loaded picture with the
    // wanted picture's coordinates.
    if (got.width != want.width || got.height != want.height)
        return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const pix_color& c = got.at(x, y);
            // Stops at the first differing pixel, in row order from the top, and reports its
            // position and the colour that was read.
            if (!(Rgb{c.red, c.green, c.blue} == want.at(x, y)))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(c.red) << ","
                                                     << int(c.green) << "," << int(c.blue);
        }
    return ::testing::AssertionSuccess();
}

// The label is printed when a check fails, to tell which file of the loop it was.
struct FormatRow {
    const char* what;
    std::string file;
};

// Encodes the one picture in each way, so a single expected result serves for all. In the TGA
// calls the first flag puts the first row at the top, and the second, left out for false, starts
// rows at the right.
std::vector<FormatRow> everyFormat(const Picture& p) {
    return {
        {"BMP, rows bottom up", bmpfix::write(p, 24)},
        {"BMP, rows top down", bmpfix::write(p, 24, true)},
        {"TGA, bottom left", picfix::tga(p, TgaKind::rgb, false)},
        {"TGA, top left", picfix::tga(p, TgaKind::rgb, true)},
        {"TGA, bottom right", picfix::tga(p, TgaKind::rgb, false, true)},
        {"TGA, top right", picfix::tga(p, TgaKind::rgb, true, true)},
        {"TGA RLE, bottom left", picfix::tga(p, TgaKind::rgbRle, false)},
        {"TGA RLE, top left", picfix::tga(p, TgaKind::rgbRle, true)},
        {"TGA RLE, bottom right", picfix::tga(p, TgaKind::rgbRle, false, true)},
        {"TGA colour map, bottom left", picfix::tga(p, TgaKind::mapped, false)},
        {"TGA colour map, top left", picfix::tga(p, TgaKind::mapped, true)},
        {"TGA colour map RLE, bottom left", picfix::tga(p, TgaKind::mappedRle, false)},
        {"TGA colour map RLE, top right", picfix::tga(p, TgaKind::mappedRle, true, true)},
        {"PNG", picfix::png(p, false)},
        {"PNG, interlaced", picfix::png(p, true)},
        {"GIF", picfix::gif(p, false)},
        {"GIF, interlaced", picfix::gif(p, true)},
    };
}

TEST(PixPicture, EveryFormatAndRowOrderReadsTopRowFirst) {
    const Picture p = reference();
    for (const FormatRow& r : everyFormat(p)) {
        // A fresh picture for each file, so nothing left by an earlier load can make a later one
        // pass.
        pix_picture loaded;
        ASSERT_EQ(pix_load_memory(span_of(r.file), loaded), 0) << r.what;
        EXPECT_TRUE(samePixels(loaded, p)) << r.what;
    }
    // A picture with runs long enough for repeat packets of 128 pixels.
    Picture wide(300, 3, {10, 20, 30});
    // The two odd pixels leave 299 equal ones in the first and last rows, more than two packets of
    // 128 can hold (256). They also show whether a row was flipped or shifted.
    wide.at(299, 0) = {1, 2, 3};
    wide.at(0, 2) = {4, 5, 6};
    for (TgaKind kind : {TgaKind::rgbRle, TgaKind::mappedRle}) {
        pix_picture loaded;
        ASSERT_EQ(pix_load_memory(span_of(picfix::tga(wide, kind, false)), loaded), 0);
        EXPECT_TRUE(samePixels(loaded, wide));
    }
}

TEST(PixPicture, JpegRowsComeTopFirst) {
    // Vertical gradients: the colour of the top row, then of the bottom row.
    struct Row { const char* name; Rgb top, bottom; };
    const Row rows[] = {
        {"baseline.jpg", {255, 0, 0}, {0, 0, 255}},     {"progressive.jpg", {0, 128, 0}, {255, 255, 255}},
        {"restart.jpg", {255, 255, 0}, {0, 0, 255}},    {"sub.jpg", {233, 6, 17}, {23, 0, 226}},
        {"gray.jpg", {255, 255, 255}, {0, 0, 0}},
    };
    // JPEG is lossy, so each channel may be off by up to 16: for a wanted 255, 239 passes and 238
    // does not.
    auto near = [](const pix_color& c, Rgb want) {
        return std::abs(c.red - want.r) <= 16 && std::abs(c.green - want.g) <= 16 && std::abs(c.blue - want.b) <= 16;
    };
    for (const Row& r : rows) {
        pix_picture p;
        ASSERT_EQ(pix_load(std::string(TEST_FIXTURE_DIR) + "/fixtures/" + r.name, p), 0) << r.name;
        // The gradients are vertical, so each pixel of a row must match the same colour. Rows in
        // the wrong order would swap the two ends, far outside the tolerance.
        for (int x = 0; x < p.width; ++x) {
            EXPECT_TRUE(near(p.at(x, 0), r.top)) << r.name << " top, x " << x;
            EXPECT_TRUE(near(p.at(x, p.height - 1), r.bottom)) << r.name << " bottom, x " << x;
        }
    }
}

TEST(PixPicture, FilesCutShortAreRefused) {
    const Picture p = reference();
    const std::string fixtures = std::string(TEST_FIXTURE_DIR) + "/fixtures/";
    struct Row {
        const char* what;
        std::string file;
        std::vector<std::size_t> cut;  // bytes left in files that must be refused
        std::size_t enough;            // bytes enough for the whole picture
    };
    // The encoded files are kept in variables because the table below works out its cuts from
    // their sizes.
    const std::string gif = picfix::gif(p, false), gifInterlaced = picfix::gif(p, true);
    const std::string tga = picfix::tga(p, TgaKind::rgb, false), rle = picfix::tga(p, TgaKind::rgbRle, false);
    const std::string mapped = picfix::tga(p, TgaKind::mapped, true), mappedRle = picfix::tga(p, TgaKind::mappedRle, true);
    const std::string jpeg = e2e::readFile(fixtures + "baseline.jpg"), progressive = e2e::readFile(fixtures + "progressive.jpg");
    const std::string png = picfix::png(p, false);
    const Row rows[] = {
        // A GIF file ends with the end of its picture's data, then the trailer.
        {"GIF", gif, {20, 790, gif.size() - 2}, gif.size() - 1},
        {"GIF, interlaced", gifInterlaced, {gifInterlaced.size() - 2}, gifInterlaced.size()},
        {"TGA", tga, {18, 100, tga.size() - 1}, tga.size()},
        {"TGA RLE", rle, {18, rle.size() / 2, rle.size() - 1}, rle.size()},
        {"TGA colour map", mapped, {40, mapped.size() - 1}, mapped.size()},
        {"TGA colour map RLE", mappedRle, {mappedRle.size() - 1}, mappedRle.size()},
        // The library itself refuses these.
        {"JPEG", jpeg, {jpeg.size() / 2, jpeg.size() - 2}, jpeg.size()},
        {"JPEG, progressive", progressive, {progressive.size() / 2, progressive.size() - 2}, progressive.size()},
        {"PNG", png, {png.size() / 2}, png.size()},
    };
    for (const Row& r : rows) {
        pix_picture loaded;
        // The shortest sufficient prefix must load before the cuts are tried. For the plain GIF
        // that is one byte less than the file, so a missing trailer is accepted while a missing
        // end of the picture's data is not.
        EXPECT_EQ(pix_load_memory(span_of(r.file.substr(0, r.enough)), loaded), 0) << r.what;
        // The cuts reach from early in a file to just before its end: 18 bytes is the length of a
        // TGA header, which leaves no pixels at all.
        for (std::size_t size : r.cut)
            EXPECT_EQ(pix_load_memory(span_of(r.file.substr(0, size)), loaded), -1) << r.what << ", " << size << " bytes";
    }
}

TEST(PixPicture, WritesPngAndBmpByName) {
    // The ending counts in any mix of case, but it needs its dot and must be the last one in the
    // name.
    EXPECT_TRUE(pix_is_png_name("a.png"));
    EXPECT_TRUE(pix_is_png_name("dir/A.PnG"));
    EXPECT_FALSE(pix_is_png_name("a.bmp"));
    EXPECT_FALSE(pix_is_png_name("png"));
    EXPECT_FALSE(pix_is_png_name("a.png.bmp"));

    const Picture p = reference();
    pix_picture picture(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) picture.at(x, y) = pix_rgb(p.at(x, y).r, p.at(x, y).g, p.at(x, y).b);
    e2e::TempDir dir;
    for (const char* name : {"out.png", "out.PNG", "out.bmp"}) {
        ASSERT_EQ(pix_save_picture((dir / name).string(), picture), 0) << name;
        const std::string file = e2e::readFile(dir / name);
        // The expected format follows from the name alone, as the same call saves all three files.
        const bool png = std::string(name) != "out.bmp";
        EXPECT_EQ(file.substr(0, png ? 8 : 2), png ? std::string("\x89PNG\r\n\x1A\n") : std::string("BM")) << name;
        if (png) {
            // IHDR: width and height (big-endian), 8 bits, colour type 2 (RGB).
            EXPECT_EQ(file.substr(12, 4), "IHDR");
            // The signature takes 8 bytes and the chunk's length 4, so its type is at 12 and its
            // data at 16. Ten bytes cover the two sizes of 4 bytes each, the depth and the colour
            // type.
            EXPECT_EQ(file.substr(16, 10), e2e::bytes({0, 0, 0, 13, 0, 0, 0, 9, 8, 2}));
        }
        pix_picture back;
        ASSERT_EQ(pix_load_memory(span_of(file), back), 0) << name;
        EXPECT_TRUE(samePixels(back, p)) << name;
    }
    // The directories in this path were not created, so the save must report failure.
    EXPECT_EQ(pix_save_picture((dir / "no/such/out.png").string(), picture), -1);
}

}  // namespace
