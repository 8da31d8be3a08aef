#include "bmpfix.hpp"
#include "e2e.hpp"
#include "gfx_file.hpp"
#include "pix_color.hpp"
#include "pix_convert.hpp"
#include "pix_picture.hpp"
#include "tgx_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace {

pix_color rgb(int r, int g, int b) { return pix_rgb(r, g, b); }
pix_color machine(int index) { return rgb(bmpfix::PALETTE[index].r, bmpfix::PALETTE[index].g, bmpfix::PALETTE[index].b); }

std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string show(pix_color c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

class PixColor : public testing::Test {
protected:
    void SetUp() override { pix_build_palettes(false); }
};

// ---- colour arithmetic ------------------------------------------------------

TEST_F(PixColor, LumaMixAndDistances) {
    EXPECT_EQ(pix_luma(rgb(100, 50, 200)), 82);  // 29.9 + 29.35 + 22.8
    EXPECT_EQ(pix_luma(rgb(0, 0, 144)), 16);     // 16.416
    EXPECT_EQ(pix_luma(rgb(144, 0, 0)), 43);     // 43.056

    pix_color a{1, 0, 255, 77}, b{2, 255, 0, 99};
    EXPECT_EQ(pix_mix(a, b), (pix_color{1, 127, 127, 0}));
    EXPECT_EQ(pix_wmix(2, rgb(0, 0, 0), 6, rgb(255, 100, 9)), rgb(191, 75, 6));

    // 100 + 400 + 900, luma 18: 18² / 2 = 162 (dist) and 4 × 324 (dist4).
    EXPECT_EQ(pix_dist(rgb(10, 20, 30), rgb(0, 0, 0)), 1562);
    EXPECT_EQ(pix_dist4(rgb(10, 20, 30), rgb(0, 0, 0)), 2696);
    EXPECT_EQ(pix_dist(rgb(0, 0, 144), rgb(0, 0, 0)), 20736 + 128);
}

TEST_F(PixColor, PaletteVariants) {
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pix_palette[i], machine(i)) << i;
    EXPECT_EQ(pix_palette_bright[1], rgb(0, 0, 162));
    EXPECT_EQ(pix_palette_dark[1], rgb(0, 0, 126));
    EXPECT_EQ(pix_palette_bright[12], rgb(255, 0, 0));  // 255 + 31 stops at 255
    EXPECT_EQ(pix_palette_dark[12], rgb(224, 0, 0));
    EXPECT_EQ(pix_palette_bright[8], rgb(126, 126, 126));
    EXPECT_EQ(pix_palette_dark[8], rgb(98, 98, 98));
    for (int kept : {0, 7, 15}) {
        EXPECT_EQ(pix_palette_bright[kept], machine(kept));
        EXPECT_EQ(pix_palette_dark[kept], machine(kept));
    }

    pix_build_palettes(true);
    for (int i = 0; i < 16; ++i) {
        pix_color want = i == 15 ? rgb(255, 255, 255) : rgb(0, 0, 0);
        EXPECT_EQ(pix_palette[i], want) << i;
        EXPECT_EQ(pix_palette_bright[i], want) << i;
        EXPECT_EQ(pix_palette_dark[i], want) << i;
    }
}

TEST_F(PixColor, NearestAndPartner) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(pix_nearest(machine(i), -1), i);
        EXPECT_EQ(pix_nearest(pix_palette_bright[i], -1), i);
        EXPECT_EQ(pix_nearest(pix_palette_dark[i], -1), i);
    }
    // Without black, black is nearest to the dark variant of 1 (0, 0, 126):
    // 15876 + 14² / 2, before the dark 4 (16560) and the dark 2 (18540).
    EXPECT_EQ(pix_nearest(rgb(0, 0, 0), 0), 1);
    // Grey 128 blended with black: 7 gives 156, 15 gives 191, 8 gives 84.
    EXPECT_EQ(pix_partner(rgb(128, 128, 128), 0), 7);
    EXPECT_EQ(pix_partner(machine(15), 15), 15);

    pix_build_palettes(true);
    EXPECT_EQ(pix_nearest(rgb(0, 218, 0), -1), 0);   // luma 127.97
    EXPECT_EQ(pix_nearest(rgb(0, 219, 0), -1), 15);  // luma 128.55
    EXPECT_EQ(pix_nearest(rgb(0, 219, 0), 15), 15);  // no exclusion in monochrome
}

TEST_F(PixColor, Close) {
    struct Row { pix_color v; bool close; const char* why; };
    const Row rows[] = {
        {rgb(107, 100, 100), true, "small difference"},
        {rgb(110, 90, 100), true, "mixed directions, each within 16, sum 20"},
        {rgb(117, 100, 100), false, "17 off in one channel, not brighter in all three"},
        {rgb(108, 108, 108), true, "sum 24, evenly brighter"},
        {rgb(119, 119, 119), true, "evenly brighter by 19"},
        {rgb(120, 120, 120), false, "red 20 off"},
        {rgb(116, 116, 107), false, "brighter, blue residual 6"},
        {rgb(116, 116, 108), false, "brighter, blue residual 5"},
        {rgb(116, 116, 112), true, "brighter, residuals -2 -2 2"},
        {rgb(116, 116, 119), true, "brighter, blue 19 off, residuals 1 1 -2"},
        {rgb(115, 115, 121), false, "brighter, blue 21 off"},
        {rgb(84, 84, 86), true, "darker, residuals 1 1 -1"},
        {rgb(100, 100, 120), false, "blue 20 off, not brighter in all three"},
    };
    for (const Row& r : rows) EXPECT_EQ(pix_close(rgb(100, 100, 100), r.v), r.close) << r.why << ": " << show(r.v);
}

TEST_F(PixColor, Boost) {
    struct Row { pix_color in, out; };
    const Row rows[] = {
        {rgb(100, 100, 100), rgb(100, 100, 100)},  // grey: nothing stands out
        {rgb(0, 0, 255), rgb(0, 0, 255)},          // reductions of 0 stay 0
        {rgb(200, 100, 50), rgb(200, 90, 41)},     // red rule, then the red-green rule reduces blue again
        {rgb(150, 140, 20), rgb(150, 140, 18)},    // red and green over blue
        {rgb(160, 100, 200), rgb(144, 81, 200)},   // blue rule, then blue and red over green
    };
    for (const Row& r : rows) EXPECT_EQ(pix_boost(r.in), r.out) << show(r.in);
}

// ---- cell fit and cells ----------------------------------------------------

pix_picture run_of(std::initializer_list<int> indices) {
    pix_picture p(8, 1);
    int x = 0;
    for (int i : indices) p.at(x++, 0) = machine(i);
    return p;
}

TEST_F(PixColor, CellFitRanksAndAssignsBits) {
    pix_cell cell;
    // 3 × 4, 5 × 3 and one 9, which is nearer to 5 by dist4 (36657 against 53221).
    pix_picture p = run_of({3, 3, 3, 3, 5, 5, 5, 9});
    ASSERT_TRUE(pix_cell_fit(p, 0, 0, true, cell));
    EXPECT_EQ(cell.attr, 0x35);
    EXPECT_EQ(cell.bits, 0x0F);

    // A pixel that is nearest to 3 but not close to it fails the exact fit only.
    p.at(1, 0) = rgb(30, 150, 150);
    EXPECT_FALSE(pix_cell_fit(p, 0, 0, true, cell));
    ASSERT_TRUE(pix_cell_fit(p, 0, 0, false, cell));
    EXPECT_EQ(cell.attr, 0x35);
    // ... and one that is only slightly off passes.
    p.at(1, 0) = rgb(6, 150, 150);
    EXPECT_TRUE(pix_cell_fit(p, 0, 0, true, cell));

    // Equal counts: the later index takes first place.
    ASSERT_TRUE(pix_cell_fit(run_of({2, 7, 2, 7, 2, 7, 2, 7}), 0, 0, true, cell));
    EXPECT_EQ(cell.attr, 0x72);
    EXPECT_EQ(cell.bits, 0xAA);

    // One colour: second place is the index before it, with no pixels.
    ASSERT_TRUE(pix_cell_fit(run_of({9, 9, 9, 9, 9, 9, 9, 9}), 0, 0, true, cell));
    EXPECT_EQ(cell.attr, 0x98);
    EXPECT_EQ(cell.bits, 0x00);
    ASSERT_TRUE(pix_cell_fit(run_of({0, 0, 0, 0, 0, 0, 0, 0}), 0, 0, true, cell));
    EXPECT_EQ(cell.attr, 0x00);
}

TEST_F(PixColor, CellFitWithThreeColours) {
    // Places 4 (3), 1 (3), 2 (2): six pixels in the first two fails the
    // exact fit. 1 lies nearer to 4 than 2 does (dist4 44388 against 48196),
    // so 2 becomes the second colour, and the 1-pixels go to 4.
    pix_cell cell;
    pix_picture p = run_of({1, 1, 1, 2, 2, 4, 4, 4});
    EXPECT_FALSE(pix_cell_fit(p, 0, 0, true, cell));
    ASSERT_TRUE(pix_cell_fit(p, 0, 0, false, cell));
    EXPECT_EQ(cell.attr, 0x42);
    EXPECT_EQ(cell.bits, 0x18);
}

// A 640 x 400 picture of cells of two palette colours; `odd` cells get a
// third colour, so they do not fit exactly.
pix_picture cells_picture(const std::set<std::pair<int, int>>& odd) {
    pix_picture p(640, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            bool third = odd.count({x / 8, y}) && x % 8 < 3;
            p.at(x, y) = machine(third ? 12 : x % 8 < 5 ? 1 : 14);
        }
    return p;
}

TEST_F(PixColor, ConvertCellsFitsTheAreaOnly) {
    static constexpr std::uint8_t MARK = 0xEE;
    auto marked = [] {
        pix_screen s;
        s.bitmap.fill(MARK);
        s.attr.fill(MARK);
        return s;
    };
    // Indices 1 (× 5) and 14 (× 3): attribute 0x1E, bits 00000111.
    const pix_picture full = cells_picture({});
    for (bool forced : {false, true}) {
        pix_screen s = marked();
        pix_convert_cells(full, s, {16, 5, 24, 3}, forced);  // height 3 is taken as 4
        for (int y = 0; y < 400; ++y)
            for (int c = 0; c < 80; ++c) {
                bool inside = y >= 5 && y < 9 && c >= 2 && c < 5;
                std::size_t at = pix_offset(y, c);
                ASSERT_EQ(s.attr[at], inside ? 0x1E : MARK) << forced << " row " << y << " column " << c;
                ASSERT_EQ(s.bitmap[at], inside ? 0x07 : MARK) << forced << " row " << y << " column " << c;
            }
    }
    // At the bottom edge the last row stands alone.
    pix_screen s = marked();
    pix_convert_cells(full, s, {0, 399, 8, 1}, false);
    EXPECT_EQ(s.attr[pix_offset(399, 0)], 0x1E);
}

TEST_F(PixColor, ConvertCellsRefitsAllWhenMostFitExactly) {
    static constexpr std::uint8_t MARK = 0xEE;
    // One odd row in the cell at column 0: its pair does not fit exactly.
    // 10 pairs of 16 pixels: 9 fit (144 of 160 pixels, 90 %), so only they
    // are stored. 11 pairs: 10 fit (160 of 176), so every cell is refitted.
    const pix_picture full = cells_picture({{0, 0}});
    for (int cells : {10, 11}) {
        pix_screen s;
        s.attr.fill(MARK);
        pix_convert_cells(full, s, {0, 0, 8 * cells, 2}, false);
        if (cells == 10) {
            EXPECT_EQ(s.attr[pix_offset(0, 0)], MARK);
            EXPECT_EQ(s.attr[pix_offset(1, 0)], MARK);
        } else {
            // Indices 12 × 3 and 14 × 3, 1 × 2: 14 then 12 rank first.
            EXPECT_NE(s.attr[pix_offset(0, 0)], MARK);
            EXPECT_EQ(s.attr[pix_offset(1, 0)], 0x1E);
        }
        EXPECT_EQ(s.attr[pix_offset(0, 1)], 0x1E);
        EXPECT_EQ(s.attr[pix_offset(1, cells - 1)], 0x1E);
    }
}

// ---- pictures ----------------------------------------------------------------

TEST(PixFitHalve, ScalesToTheScreenKeepingTheAspect) {
    struct Row { int w, h, fw, fh; };
    const Row rows[] = {{1280, 800, 640, 400}, {100, 50, 100, 50}, {1000, 100, 640, 64}, {300, 1200, 100, 400},
                        {800, 800, 400, 400}, {640, 400, 640, 400}};
    for (const Row& r : rows) {
        pix_picture p(r.w, r.h);
        for (auto& c : p.pixels) c = rgb(0, 144, 0);
        pix_fitted f;
        ASSERT_EQ(pix_fit_halve(p, f), 0);
        EXPECT_EQ(f.width, r.fw) << r.w << "x" << r.h;
        EXPECT_EQ(f.height, r.fh) << r.w << "x" << r.h;
        EXPECT_EQ(f.full.width, 640);
        EXPECT_EQ(f.full.height, 400);
        EXPECT_EQ(f.half.width, 320);
        EXPECT_EQ(f.half.height, 200);
    }
}

TEST(PixFitHalve, HalfIsTheBoxAverage) {
    pix_picture p(3, 3);
    p.at(0, 0) = rgb(10, 0, 255);
    p.at(1, 0) = rgb(20, 0, 255);
    p.at(0, 1) = rgb(30, 0, 255);
    p.at(1, 1) = rgb(41, 3, 254);
    p.at(2, 2) = rgb(200, 200, 200);
    pix_fitted f;
    ASSERT_EQ(pix_fit_halve(p, f), 0);
    EXPECT_EQ(f.half.at(0, 0), rgb(25, 0, 254));  // 101 / 4, 3 / 4, 1019 / 4
    EXPECT_EQ(f.half.at(1, 1), rgb(50, 50, 50));  // one pixel of four, the rest black
    EXPECT_EQ(f.full.at(2, 2), rgb(200, 200, 200));
    EXPECT_EQ(f.full.at(3, 0), rgb(0, 0, 0));
}

TEST(PixPicture, LoadsBmpDepthsAndRefusesOthers) {
    bmpfix::Picture pic(5, 3);
    for (int x = 0; x < 5; ++x) pic.at(x, 1) = bmpfix::PALETTE[15];
    pic.at(4, 2) = bmpfix::PALETTE[12];
    for (int bits : {4, 8, 24, 32}) {
        std::string file = bmpfix::write(pic, bits, bits == 8);
        pix_picture loaded;
        ASSERT_EQ(pix_load_memory(span_of(file), loaded), 0) << bits;
        EXPECT_EQ(loaded.width, 5);
        EXPECT_EQ(loaded.height, 3);
        EXPECT_EQ(show(loaded.at(4, 2)), "255,0,0") << bits;
        EXPECT_EQ(show(loaded.at(0, 1)), "255,255,255") << bits;
        EXPECT_EQ(show(loaded.at(0, 0)), "0,0,0") << bits;
        pix_picture small;
        EXPECT_EQ(pix_load_memory(span_of(file), small, 14), -1);
    }
    // 24 bits, 5 x 3: rows of 16 bytes after 54 header bytes. The last row
    // may lack its padding; a file cut within the pixels is refused.
    const std::string file = bmpfix::write(pic, 24);
    ASSERT_EQ(file.size(), 102u);
    for (std::size_t size : {101, 100, 60}) {
        pix_picture cut;
        EXPECT_EQ(pix_load_memory(span_of(file.substr(0, size)), cut), size == 101 ? 0 : -1) << size;
    }
    const std::string garbage = "BM this is not a picture";
    pix_picture loaded;
    EXPECT_EQ(pix_load_memory(span_of(garbage), loaded), -1);
}

// ---- .gfx ----------------------------------------------------------------

std::string counting(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(i * 7 % 251);
    return s;
}

TEST(GfxFile, ReadsOneOrTwoPlanes) {
    struct Row { std::size_t size; int result; };
    const Row rows[] = {{0, -1}, {31999, -1}, {32000, 0}, {32001, -1}, {40000, -1}, {63999, -1}, {64000, 0}, {70000, 0}};
    for (const Row& r : rows) {
        const std::string file = counting(r.size);
        pix_screen s;
        s.attr.fill(0x77);
        ASSERT_EQ(gfx_decode(span_of(file), s), r.result) << r.size;
        if (r.result != 0) continue;
        EXPECT_EQ(std::string(s.bitmap.begin(), s.bitmap.end()), file.substr(0, 32000)) << r.size;
        std::string attr(s.attr.begin(), s.attr.end());
        EXPECT_EQ(attr, r.size == 32000 ? std::string(32000, '\x0F') : file.substr(32000, 32000)) << r.size;
    }
}

TEST(GfxFile, WritesAndReadsFiles) {
    e2e::TempDir dir;
    pix_screen s;
    const std::string bytes = counting(64000);
    std::copy_n(bytes.begin(), 32000, s.bitmap.begin());
    std::copy_n(bytes.begin() + 32000, 32000, s.attr.begin());
    ASSERT_EQ(gfx_write(s, (dir / "c.gfx").string(), false), 0);
    ASSERT_EQ(gfx_write(s, (dir / "m.gfx").string(), true), 0);
    EXPECT_EQ(e2e::readFile(dir / "c.gfx"), bytes);
    EXPECT_EQ(e2e::readFile(dir / "m.gfx"), bytes.substr(0, 32000));
    pix_screen back;
    ASSERT_EQ(gfx_read(back, (dir / "c.gfx").string()), 0);
    EXPECT_EQ(back.attr, s.attr);
    EXPECT_EQ(gfx_read(back, (dir / "none.gfx").string()), -1);
    EXPECT_EQ(gfx_write(s, (dir / "no/such/folder.gfx").string(), false), -1);
}

// ---- .tgx ----------------------------------------------------------------

std::vector<int> order_of(int rows) {
    tgx_row_order order(rows);
    std::vector<int> out;
    for (int i = 0; i < rows; ++i) out.push_back(order.next());
    return out;
}

TEST(TgxRowOrder, Interlaces) {
    EXPECT_EQ(order_of(1), (std::vector<int>{0}));
    EXPECT_EQ(order_of(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(order_of(3), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(order_of(5), (std::vector<int>{0, 2, 4, 1, 3}));
    EXPECT_EQ(order_of(10), (std::vector<int>{0, 4, 8, 1, 5, 9, 2, 6, 3, 7}));
    EXPECT_EQ(order_of(16), (std::vector<int>{0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15}));

    // 400 rows: 0, 8, ..., 392, then 4, 12, ..., 396, then 1, 9, ..., and so on.
    std::vector<int> want;
    for (int offset = 0; offset < 4; ++offset)
        for (int start : {offset, offset + 4})
            for (int row = start; row < 400; row += 8) want.push_back(row);
    EXPECT_EQ(order_of(400), want);

    for (int rows = 1; rows <= 400; ++rows) {
        std::vector<int> got = order_of(rows);
        std::sort(got.begin(), got.end());
        std::vector<int> all(rows);
        for (int i = 0; i < rows; ++i) all[i] = i;
        ASSERT_EQ(got, all) << rows << " rows";
    }
}

std::vector<std::uint8_t> encode_row(std::vector<std::uint8_t> row, bool first, std::uint8_t& escape) {
    std::vector<std::uint8_t> out;
    std::size_t written = tgx_row_encode(row, first, escape, out);
    EXPECT_EQ(written, out.size());
    return out;
}

using bytes_t = std::vector<std::uint8_t>;

TEST(TgxRowEncode, EscapeCodes) {
    std::uint8_t e = 0;
    // First row: 0..3 occur, so 4 is the initial escape code; all literal.
    EXPECT_EQ(encode_row({0, 1, 2, 3}, true, e), (bytes_t{4, 0, 1, 2, 3}));
    EXPECT_EQ(e, 4);
    // The escape code once, standing alone: E 3, and the code stays.
    EXPECT_EQ(encode_row({4, 0, 5, 5}, false, e), (bytes_t{4, 3, 0, 5, 5}));
    EXPECT_EQ(e, 4);
    // The escape code twice: E 1 F with F = 0, the smallest free value.
    EXPECT_EQ(encode_row({4, 4, 4, 6}, false, e), (bytes_t{4, 1, 0, 4, 4, 4, 6}));
    EXPECT_EQ(e, 0);
    // A run of 4 while a change is pending: E 2 F n v.
    EXPECT_EQ(encode_row({7, 7, 7, 7, 0, 1, 2, 3}, false, e), (bytes_t{0, 2, 4, 4, 7, 0, 1, 2, 3}));
    EXPECT_EQ(e, 4);
    // Runs stop at the end of the bitmap half; no change needed.
    EXPECT_EQ(encode_row({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, false, e), (bytes_t{4, 6, 9, 4, 6, 9}));
    EXPECT_EQ(e, 4);
}

std::string header(int length, int width, int height) {
    return e2e::bytes({'T', 'G', 'F', 'X', 0, 12, length & 0xFF, length >> 8, width & 0xFF, width >> 8, height & 0xFF,
                       height >> 8});
}

TEST(TgxWrite, AllZeroScreen) {
    std::string want = header(2403, 640, 400) + e2e::bytes({1});
    for (int row = 0; row < 400; ++row) want += e2e::bytes({1, 80, 0, 1, 80, 0});
    want += e2e::bytes({1, 0});
    const bytes_t got = tgx_encode(pix_screen{}, 0, 0, 640, 400);
    EXPECT_EQ(std::string(got.begin(), got.end()), want);
}

TEST(TgxWrite, WindowIsRoundedAndKeptInsideTheScreen) {
    // Width 12 is stored as 16: two bytes per row and plane.
    bytes_t got = tgx_encode(pix_screen{}, 0, 0, 12, 3);
    std::string want = header(15, 16, 3) + e2e::bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0});
    EXPECT_EQ(std::string(got.begin(), got.end()), want);

    struct Row { int x, y, w, h; pix_rect placed; };
    const Row rows[] = {
        {0, 0, 640, 400, {0, 0, 640, 400}},  {0, 0, 0, 0, {0, 0, 640, 400}},   {13, 7, 12, 5, {8, 7, 16, 5}},
        {8, 0, 0, 0, {8, 0, 632, 400}},      {640, 400, 0, 0, {632, 399, 8, 1}}, {633, 0, 15, 1, {632, 0, 8, 1}},
        {4, 398, 636, 10, {0, 398, 640, 2}}, {700, 900, 9, 9, {632, 399, 8, 1}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(pix_screen_window(r.x, r.y, r.w, r.h), r.placed) << r.x << "," << r.y << "," << r.w << "," << r.h;
        got = tgx_encode(pix_screen{}, r.x, r.y, r.w, r.h);
        EXPECT_EQ(got[8] | got[9] << 8, r.placed.width);
        EXPECT_EQ(got[10] | got[11] << 8, r.placed.height);
    }
}

TEST(TgxRoundTrip, EncodedWindowsDecodeToTheirContent) {
    std::mt19937 random(9);
    struct Window { int x, y, w, h; };
    for (Window w : {Window{0, 0, 640, 400}, Window{24, 17, 200, 37}, Window{5, 3, 9, 1}, Window{0, 0, 8, 2}}) {
        pix_screen s;
        // Few distinct values with runs, and all 256 values in places.
        for (std::size_t i = 0; i < PIX_PLANE_SIZE; ++i) {
            s.bitmap[i] = std::uint8_t(random() % 3 ? (i / 5) % 4 : random());
            s.attr[i] = std::uint8_t(random() % 2 ? 0x1E : random() % 6);
        }
        const bytes_t file = tgx_encode(s, w.x, w.y, w.w, w.h);
        pix_screen back;
        back.bitmap.fill(0x5A);
        ASSERT_EQ(tgx_decode(file, back), TGX_OK);
        const pix_rect r = pix_screen_window(w.x, w.y, w.w, w.h);
        for (int y = 0; y < 400; ++y)
            for (int c = 0; c < 80; ++c) {
                bool inside = y < r.height && c < r.width / 8;
                std::size_t from = pix_offset(r.y + y, r.x / 8 + c);
                ASSERT_EQ(back.bitmap[pix_offset(y, c)], inside ? s.bitmap[from] : 0) << y << "," << c;
                ASSERT_EQ(back.attr[pix_offset(y, c)], inside ? s.attr[from] : 0) << y << "," << c;
            }
    }
}

TEST(TgxRead, DecodesAllCodes) {
    // 8 x 2, escape 10h. Row 0: AA, 1F. Row 1: E 3 (the byte 10h), then
    // E 1 20h (escape becomes 20h) and 55h.
    const std::string file =
        header(11, 8, 2) + e2e::bytes({0x10, 0xAA, 0x1F, 0x10, 0x03, 0x10, 0x01, 0x20, 0x55, 0x20, 0x00});
    pix_screen s;
    ASSERT_EQ(tgx_decode(span_of(file), s), TGX_OK);
    EXPECT_EQ(s.bitmap[0], 0xAA);
    EXPECT_EQ(s.attr[0], 0x1F);
    EXPECT_EQ(s.bitmap[80], 0x10);
    EXPECT_EQ(s.attr[80], 0x55);
    EXPECT_EQ(s.bitmap[1], 0);

    // 32 x 1: E 2 30h 4 9 (escape 30h, four 9s), then 30h 4 7 (four 7s).
    const std::string runs = header(11, 32, 1) + e2e::bytes({0x10, 0x10, 0x02, 0x30, 0x04, 0x09, 0x30, 0x04, 0x07, 0x30, 0x00});
    ASSERT_EQ(tgx_decode(span_of(runs), s), TGX_OK);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(s.bitmap[c], 9);
        EXPECT_EQ(s.attr[c], 7);
    }
    EXPECT_EQ(s.bitmap[80], 0);  // the screen was cleared
}

TEST(TgxRead, ResultsForDamagedFiles) {
    const std::string zeros = header(2403, 640, 400);
    std::string body = e2e::bytes({1});
    for (int row = 0; row < 400; ++row) body += e2e::bytes({1, 80, 0, 1, 80, 0});
    const std::string good = zeros + body + e2e::bytes({1, 0});
    // 24 x 1 windows: three bytes per plane.
    auto small = [](int length, std::initializer_list<int> data) { return header(length, 24, 1) + e2e::bytes(data); };

    struct Row { const char* what; std::string file; int result; };
    const Row rows[] = {
        {"the all-zero screen", good, TGX_OK},
        {"bytes after the trailer", good + "xyz", TGX_OK},
        {"empty", "", TGX_FAILED},
        {"three bytes of magic", "TGF", TGX_FAILED},
        {"wrong magic", "TGFY" + good.substr(4), TGX_FAILED},
        {"ends after the magic", "TGFX", TGX_DAMAGED},
        {"byte 4 not 0", "TGFX" + e2e::bytes({1, 12}) + good.substr(6), TGX_DAMAGED},
        {"header length 11", "TGFX" + e2e::bytes({0, 11}) + good.substr(6), TGX_DAMAGED},
        {"ends within the header", good.substr(0, 9), TGX_FAILED},
        {"header only", good.substr(0, 12), TGX_FAILED},
        {"width 648", header(2403, 648, 400) + body + e2e::bytes({1, 0}), TGX_DAMAGED},
        {"height 401", header(2403, 640, 401) + body + e2e::bytes({1, 0}), TGX_DAMAGED},
        {"ends within the rows", good.substr(0, 1000), TGX_DAMAGED},
        {"no trailer", zeros + body, TGX_DAMAGED},
        {"trailer escape differs", zeros + body + e2e::bytes({2, 0}), TGX_DAMAGED},
        {"trailer end not 0", zeros + body + e2e::bytes({1, 1}), TGX_DAMAGED},
        {"data length one short", header(2402, 640, 400) + body + e2e::bytes({1, 0}), TGX_DAMAGED},
        {"literal bytes", small(9, {9, 1, 2, 3, 4, 5, 6, 9, 0}), TGX_OK},
        {"E 3 and E 1", small(13, {9, 9, 3, 1, 2, 9, 1, 8, 4, 5, 6, 8, 0}), TGX_OK},
        {"E 0", small(9, {9, 9, 0, 1, 2, 3, 4, 5, 9, 0}), TGX_DAMAGED},
        {"E 2 e with a count of 3", small(12, {9, 9, 2, 8, 3, 1, 4, 5, 6, 8, 0}), TGX_DAMAGED},
        {"run of 4 in a row of 3", small(9, {9, 9, 4, 1, 4, 5, 6, 9, 0}), TGX_DAMAGED},
        {"E 2 e run of 5 in a row of 3", small(12, {9, 9, 2, 8, 5, 1, 4, 5, 6, 8, 0}), TGX_DAMAGED},
    };
    for (const Row& r : rows) {
        pix_screen s;
        EXPECT_EQ(tgx_decode(span_of(r.file), s), r.result) << r.what;
    }

    e2e::TempDir dir;
    e2e::writeFile(dir / "good.tgx", good);
    pix_screen s;
    s.bitmap.fill(1);
    EXPECT_EQ(tgx_read((dir / "good.tgx").string(), s), TGX_OK);
    EXPECT_EQ(s.bitmap, pix_screen{}.bitmap);
    EXPECT_EQ(tgx_read((dir / "missing.tgx").string(), s), TGX_FAILED);
    EXPECT_EQ(tgx_read(dir.path().string(), s), TGX_FAILED);
}

}  // namespace

namespace {

TEST(PixPicture, ReadsOtherFormats) {
    const std::string dir = std::string(TEST_FIXTURE_DIR) + "/fixtures/";
    struct Row { const char* name; int w, h; };
    for (Row r : {Row{"baseline.jpg", 16, 8}, Row{"progressive.jpg", 16, 8}, Row{"restart.jpg", 32, 16},
                  Row{"gray.jpg", 16, 8}, Row{"sub.jpg", 16, 8}, Row{"pic.png", 9, 4}, Row{"pic.gif", 9, 4},
                  Row{"pic.tga", 9, 4}}) {
        pix_picture p;
        ASSERT_EQ(pix_load(dir + r.name, p), 0) << r.name;
        EXPECT_EQ(p.width, r.w) << r.name;
        EXPECT_EQ(p.height, r.h) << r.name;
    }
}

TEST(PixPicture, RefusesJpegTablesTooLargeForTheLibrary) {
    // A Huffman table header whose 16 counts add up to 257 codes.
    std::string jpeg = e2e::readFile(std::string(TEST_FIXTURE_DIR) + "/fixtures/baseline.jpg");
    const std::size_t dht = jpeg.find("\xFF\xC4");
    ASSERT_NE(dht, std::string::npos);
    pix_picture p;
    ASSERT_EQ(pix_load_memory(span_of(jpeg), p), 0);
    for (int i = 0; i < 16; ++i) jpeg[dht + 5 + i] = char(i == 15 ? 17 : 16);
    EXPECT_EQ(pix_load_memory(span_of(jpeg), p), -1);
    const std::string found = e2e::readFile(std::string(TORVA_SOURCE_DIR) + "/fuzz/pixform_picture/corpus/crash-jpeg-huffman-table");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(pix_load_memory(span_of(found), p), -1);
}

TEST(PixPicture, JpegScanWithUndefinedHuffmanTablesStaysInsideTheTables) {
    // An 8 x 8 grey JPEG whose scan names Huffman tables that no segment
    // defines. Undefined tables are empty, so every coefficient decodes as 0
    // and the block comes out as the mid grey 128. In the sanitizer build
    // fresh memory is filled with 0xFF; tables left unset would then send the
    // decoder past them.
    const std::string jpeg =
        e2e::readFile(std::string(TORVA_SOURCE_DIR) + "/fuzz/pixform_picture/corpus/crash-jpeg-undefined-huffman-table");
    ASSERT_FALSE(jpeg.empty());
    pix_picture p;
    ASSERT_EQ(pix_load_memory(span_of(jpeg), p), 0);
    ASSERT_EQ(p.width, 8);
    ASSERT_EQ(p.height, 8);
    for (const pix_color& c : p.pixels) ASSERT_EQ(show(c), show(pix_rgb(128, 128, 128)));
}

}  // namespace
