/*
 * Fits a picture to the screen and turns it into bitmap and attribute bytes, where a group of
 * eight pixels shares two colours. pix_fit_halve comes first and supplies the full and the
 * half-resolution picture. pix_dither works on the half one in three phases, attributes, bits and
 * clean-up, each building on what the one before left in the screen. pix_convert_cells then
 * matches the full picture against the palette and can overwrite parts of that result. Matching
 * and rendering use the palettes in force, so these must be built beforehand.
 */
#include "pix_convert.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

int scaled_side(int side, int target, int other) {
    // Adding half the divisor rounds to nearest: side 1024 with target 640 and other 1280 gives
    // 512. A very flat picture would round to 0, so the result is at least 1. The product is
    // formed in long long to avoid overflow.
    long long scaled = (static_cast<long long>(side) * target + other / 2) / other;
    return static_cast<int>(std::max(1LL, scaled));
}

int palette_luma(int index) { return pix_luma(pix_palette[index]); }

// The colour a pixel shows: the low nibble for a 1-bit, the high one for a 0-bit.
int shown_color(std::uint8_t bits, std::uint8_t attr, int bit) {
    return (bits >> (7 - bit)) & 1 ? attr & 15 : attr >> 4;
}

// ---- dither, phase 1: the two attributes of one 8 x 2 cell ----------------

void dither_attributes(const pix_picture& o, const pix_picture& h, pix_screen& screen, int y, int m) {
    // Chooses two colours for each of the cell's two lines. p and q, for the upper line, come from
    // the pixels themselves; r and s, for the lower line, are partners that bring the blend of
    // both lines nearer to those pixels. Reads four half-resolution pixels, each covering 2 x 2
    // screen pixels.
    pix_color pixel[4];
    int index[4];
    for (int k = 0; k < 4; ++k) {
        pixel[k] = o.at(4 * m + k, y);
        index[k] = pix_nearest(pixel[k], -1);
    }
    int p = index[0], q = index[0];
    pix_color cp = pixel[0], cq = pixel[0];
    for (int k = 1; k < 4; ++k) {
        // With three or more different indices the last one that differs from the first wins.
        if (index[k] != index[0]) q = index[k], cq = pixel[k];
    }
    int darkest = 0, brightest = 0;
    int luma_min = pix_luma(pixel[0]), luma_max = luma_min;
    for (int k = 1; k < 4; ++k) {
        int luma = pix_luma(pixel[k]);
        if (luma < luma_min) luma_min = luma, darkest = k;
        if (luma > luma_max) luma_max = luma, brightest = k;
    }
    const bool contrasty = luma_max - luma_min > 160;

    if (palette_luma(q) < palette_luma(p)) std::swap(p, q), std::swap(cp, cq);
    // In a cell of strong contrast the darkest and brightest pixels decide, so that its extremes
    // are not lost to colours in between.
    if (contrasty && index[darkest] != index[brightest]) p = index[darkest], q = index[brightest];
    int r = pix_partner(cp, p), s = pix_partner(cq, q);
    if (palette_luma(r) > palette_luma(s)) std::swap(r, s);
    // Both pairs hold one colour each, so they are regrouped to give each line the colour and its
    // partner. If the partner is the same colour, the next step finds another.
    if (p == q && r == s) q = s, r = p;
    const pix_color ends = pix_mix(h.at(4 * m, y), h.at(4 * m + 3, y));
    if (p == q) {
        // A line with a single colour gets a second one from the mean of the reduced cell's outer
        // pixels. For an all-black cell in colour mode, p stays 0 and the nearest other index is
        // 1, so both attributes become 0x01.
        q = pix_nearest(ends, p);
        if (r == s) s = q;
    } else if (r == s) {
        s = pix_nearest(ends, r);
    }
    // The lines hold the same two colours crosswise; this gives both the same order.
    if (p == s && q == r) r = p, s = q;
    if (palette_luma(p) > palette_luma(q)) std::swap(p, q);
    int lower = r, upper = s;
    if (palette_luma(r) > palette_luma(s)) std::swap(lower, upper);
    if (contrasty) lower = index[darkest];

    screen.attr[pix_offset(2 * y, m)] = std::uint8_t(p * 16 + q);
    screen.attr[pix_offset(2 * y + 1, m)] = std::uint8_t(lower * 16 + upper);
}

// ---- dither, phase 2: the bits of one half-resolution row ------------------

void dither_bits(const pix_picture& o, pix_screen& screen, int y) {
    for (int x = 0; x < PIX_HALF_WIDTH; ++x) {
        const std::size_t up = pix_offset(2 * y, x / 4), low = pix_offset(2 * y + 1, x / 4);
        const pix_color& ub = pix_palette[screen.attr[up] >> 4];
        const pix_color& uf = pix_palette[screen.attr[up] & 15];
        const pix_color& lb = pix_palette[screen.attr[low] >> 4];
        const pix_color& lf = pix_palette[screen.attr[low] & 15];
        // Bit 0 of the position selects the upper line's foreground and bit 1 the lower line's, so
        // the best position can be turned straight into bitmap bits below.
        const pix_color shades[4] = {pix_mix(ub, lb), pix_mix(uf, lb), pix_mix(ub, lf), pix_mix(uf, lf)};
        const pix_color c = o.at(x, y);
        int best = 0, best_dist = pix_dist(c, shades[0]);
        for (int i = 1; i < 4; ++i) {
            int d = pix_dist(c, shades[i]);
            if (d < best_dist) best = i, best_dist = d;
        }
        // One half-resolution pixel covers two bits in each line: x = 5 is the second pixel of
        // byte 1 and gets mask 0x30. Bits are only ever set here, so the bitmap must have been
        // cleared before.
        const std::uint8_t mask = std::uint8_t(3 << (6 - 2 * (x % 4)));
        if (best & 1) screen.bitmap[up] |= mask;
        if (best & 2) screen.bitmap[low] |= mask;
    }
}

// ---- dither, phase 3: clean-up of one cell ---------------------------------

struct cell_rows {
    std::uint8_t& u;   // upper bitmap byte
    std::uint8_t& l;   // lower bitmap byte
    std::uint8_t& au;  // upper attribute
    std::uint8_t& al;  // lower attribute
};

bool solid(std::uint8_t bits) { return bits == 0 || bits == 255; }

// The two lines are offset by one pixel, so each colour fills half the cell. The lower index goes
// to the high nibble, the order that order_nibbles also keeps.
void make_checker(cell_rows c, int a, int b) {
    c.au = c.al = std::uint8_t(std::min(a, b) * 16 + std::max(a, b));
    c.u = 0x55;
    c.l = 0xAA;
}

// Replaces a stray third colour when two others dominate. Only columns whose two lines differ are
// counted: a over b in six columns and a over t in two gives a 8, b 6 and t 2. The cell becomes a
// checker of a and b if their mix is within 50 of t in luma; otherwise it stays as it is.
void mend_three_colors(cell_rows c) {
    int count[PIX_COLORS] = {};
    for (int bit = 0; bit < 8; ++bit) {
        int cu = shown_color(c.u, c.au, bit), cl = shown_color(c.l, c.al, bit);
        if (cu != cl) ++count[cu], ++count[cl];
    }
    int b1 = -1, b2 = -1, t = -1;
    for (int i = 0; i < PIX_COLORS; ++i) {
        if (count[i] >= 6 && b1 < 0) b1 = i;
        else if (count[i] >= 6) b2 = i;
        if (count[i] >= 1 && count[i] <= 5) t = i;
    }
    if (b1 < 0 || b2 < 0 || t < 0) return;
    if (std::abs(pix_luma(pix_mix(pix_palette[b1], pix_palette[b2])) - palette_luma(t)) <= 50) make_checker(c, b1, b2);
}

void mend_two_colors(cell_rows c, int a, int b) {
    auto rebuild = [b](std::uint8_t bits, std::uint8_t attr) {
        std::uint8_t out = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (shown_color(bits, attr, bit) == b) out |= std::uint8_t(0x80 >> bit);
        return out;
    };
    // Both lines are re-encoded so that a 1-bit means b, which lets them share one attribute. This
    // must precede the attribute change, because the old attributes are needed to read the old
    // bits.
    c.u = rebuild(c.u, c.au);
    c.l = rebuild(c.l, c.al);
    for (std::uint8_t mask : {0xC0, 0x30, 0x0C, 0x03}) {
        bool u_full = (c.u & mask) == mask, l_full = (c.l & mask) == mask;
        bool u_none = (c.u & mask) == 0, l_none = (c.l & mask) == 0;
        if ((u_full && l_none) || (l_full && u_none)) {
            c.u = std::uint8_t((c.u & ~mask) | (0x55 & mask));
            c.l = std::uint8_t((c.l & ~mask) | (0xAA & mask));
        }
    }
    c.au = c.al = std::uint8_t(a * 16 + b);
}

void order_nibbles(std::uint8_t& bits, std::uint8_t& attr) {
    // Swapping the nibbles and inverting the bits leaves the shown colours alone: bits 0x0F with
    // attribute 0x71 become 0xF0 with 0x17.
    if ((attr >> 4) > (attr & 15)) {
        attr = std::uint8_t((attr << 4) | (attr >> 4));
        bits = std::uint8_t(~bits);
    }
}

// Three mixes of the cell's two colours and the bit patterns that show them.
struct pattern {
    int wk, wf;
    std::uint8_t u, l;
};
// The weights follow the set bits: 0xEE and 0xBB hold six 1-bits per four columns of both lines,
// 0x11 and 0x44 hold two.
constexpr pattern PATTERNS[] = {{1, 1, 0x55, 0xAA}, {2, 6, 0xEE, 0xBB}, {6, 2, 0x11, 0x44}};

void choose_pattern(cell_rows c, const pix_picture& o, int y, int m) {
    // Only a full checker in one colour pair is refined, to the mix nearest the mean of the four
    // source pixels. An equal distance keeps the even mix, which stands first in the table.
    if (!((c.u == 0x55 || c.u == 0xAA) && c.l == std::uint8_t(~c.u) && c.au == c.al)) return;
    const pix_color& k = pix_palette[c.au >> 4];
    const pix_color& f = pix_palette[c.au & 15];
    const pix_color a = pix_mix(pix_mix(o.at(4 * m, y), o.at(4 * m + 1, y)),
                                pix_mix(o.at(4 * m + 2, y), o.at(4 * m + 3, y)));
    const pattern* best = &PATTERNS[0];
    int best_dist = pix_dist(a, pix_wmix(best->wk, k, best->wf, f));
    for (const pattern& p : PATTERNS) {
        int d = pix_dist(a, pix_wmix(p.wk, k, p.wf, f));
        if (d < best_dist) best = &p, best_dist = d;
    }
    c.u = best->u;
    c.l = best->l;
}

void clean_cell(const pix_picture& o, pix_screen& screen, int y, int m) {
    const std::size_t up = pix_offset(2 * y, m), low = pix_offset(2 * y + 1, m);
    cell_rows c{screen.bitmap[up], screen.bitmap[low], screen.attr[up], screen.attr[low]};
    // Two plain lines of different colours would show as stripes, so they become a checker. Any
    // bit of a solid byte gives its colour, hence bit 0.
    if (solid(c.u) && solid(c.l)) {
        int cu = shown_color(c.u, c.au, 0), cl = shown_color(c.l, c.al, 0);
        if (cu != cl) make_checker(c, cu, cl);
    } else {
        bool shown[PIX_COLORS] = {};
        for (auto [bits, attr] : {std::pair{c.u, c.au}, std::pair{c.l, c.al}}) {
            // A nibble counts only if some bit shows it: a byte of 255 never shows the high
            // nibble, a byte of 0 never the low one.
            if (bits != 255) shown[attr >> 4] = true;
            if (bits != 0) shown[attr & 15] = true;
        }
        int colors[PIX_COLORS], n = 0;
        for (int i = 0; i < PIX_COLORS; ++i)
            if (shown[i]) colors[n++] = i;
        if (n == 3) mend_three_colors(c);
        else if (n == 2) mend_two_colors(c, colors[0], colors[1]);
    }
    // Has to run before choose_pattern, which requires equal attributes in both lines and reads
    // the background from the high nibble.
    order_nibbles(c.u, c.au);
    order_nibbles(c.l, c.al);
    choose_pattern(c, o, y, m);
}

void store_cell(pix_screen& screen, int x, int y, pix_cell cell) {
    const std::size_t at = pix_offset(y, x / 8);
    screen.bitmap[at] = cell.bits;
    screen.attr[at] = cell.attr;
}

}  // namespace

int pix_fit_halve(pix_picture picture, pix_fitted& out) {
    // Width is fitted first and the height is tested on the result, so a tall picture may be
    // scaled twice. Smaller pictures are not enlarged; they end up in the top left corner of a
    // screen-sized picture.
    if (picture.width > PIX_SCREEN_WIDTH &&
        pix_rescale(picture, PIX_SCREEN_WIDTH, scaled_side(picture.height, PIX_SCREEN_WIDTH, picture.width)))
        return -1;
    if (picture.height > PIX_SCREEN_HEIGHT &&
        pix_rescale(picture, scaled_side(picture.width, PIX_SCREEN_HEIGHT, picture.height), PIX_SCREEN_HEIGHT))
        return -1;
    out.width = picture.width;
    out.height = picture.height;
    out.full = pix_picture(PIX_SCREEN_WIDTH, PIX_SCREEN_HEIGHT);
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(&picture.at(0, y), picture.width, &out.full.at(0, y));
    out.half = pix_picture(PIX_HALF_WIDTH, PIX_HALF_HEIGHT);
    for (int y = 0; y < PIX_HALF_HEIGHT; ++y) {
        for (int x = 0; x < PIX_HALF_WIDTH; ++x) {
            const pix_color& a = out.full.at(2 * x, 2 * y);
            const pix_color& b = out.full.at(2 * x + 1, 2 * y);
            const pix_color& c = out.full.at(2 * x, 2 * y + 1);
            const pix_color& d = out.full.at(2 * x + 1, 2 * y + 1);
            out.half.at(x, y) = pix_rgb((a.red + b.red + c.red + d.red) / 4, (a.green + b.green + c.green + d.green) / 4,
                                        (a.blue + b.blue + c.blue + d.blue) / 4);
        }
    }
    return 0;
}

void pix_pair_reduce(pix_picture& half) {
    for (int y = 0; y < PIX_HALF_HEIGHT; ++y) {
        for (int x = 0; x < PIX_HALF_WIDTH; x += 4) {
            pix_color q[4];
            for (int k = 0; k < 4; ++k) q[k] = pix_boost(half.at(x + k, y));
            pix_color a = pix_mix(q[0], q[1]), b = pix_mix(q[2], q[3]);
            // If both pairs match the same palette index, another pairing is tried to keep two
            // distinct colours in the group. The third pairing is taken without a further test.
            if (pix_nearest(a, -1) == pix_nearest(b, -1)) {
                a = pix_mix(q[1], q[2]), b = pix_mix(q[0], q[3]);
                if (pix_nearest(a, -1) == pix_nearest(b, -1)) a = pix_mix(q[0], q[2]), b = pix_mix(q[1], q[3]);
            }
            for (int k = 0; k < 4; ++k) half.at(x + k, y) = pix_dist(q[k], a) < pix_dist(q[k], b) ? a : b;
        }
    }
}

void pix_dither(const pix_picture& o, const pix_picture& h, pix_screen& screen) {
    for (int y = 0; y < PIX_HALF_HEIGHT; ++y)
        for (int m = 0; m < PIX_ROW_BYTES; ++m) dither_attributes(o, h, screen, y, m);
    // dither_bits only sets bits, so old ones would remain without this. The attributes of all
    // cells are already final for the bit choice.
    screen.bitmap.fill(0);
    for (int y = 0; y < PIX_HALF_HEIGHT; ++y) {
        dither_bits(o, screen, y);
        for (int m = 0; m < PIX_ROW_BYTES; ++m) clean_cell(o, screen, y, m);
    }
}

// Fits eight pixels to two palette colours; x + 7 must lie inside the picture. With `exact` it
// returns false, leaving `out` unchanged, if the two colours cover fewer than seven pixels or a
// covered pixel is not close to its colour. Without it the fit always succeeds.
bool pix_cell_fit(const pix_picture& full, int x, int y, bool exact, pix_cell& out) {
    int index[8], count[PIX_COLORS] = {};
    for (int k = 0; k < 8; ++k) ++count[index[k] = pix_nearest(full.at(x + k, y), -1)];

    struct place {
        int count = 0, index = 0;
    } first, second, third;
    for (int i = 0; i < PIX_COLORS; ++i) {
        const place here{count[i], i};
        // A tie for first place goes to the higher index, and unused colours can fill the other
        // places. Eight pixels of index 3 give first 3 and second 2, so the attribute is 0x32 with
        // all bits 0.
        if (here.count >= first.count) third = second, second = first, first = here;
        else if (here.count > second.count) third = second, second = here;
        else if (here.count > third.count) third = here;
    }
    const int i1 = first.index;
    int i2 = second.index;
    if (first.count + second.count < 7) {
        if (exact) return false;
        // With no clear pair, the third colour replaces the second if it lies farther from the
        // first, which widens the range the cell can show.
        if (pix_dist4(pix_palette[i1], pix_palette[i2]) < pix_dist4(pix_palette[i1], pix_palette[third.index]))
            i2 = third.index;
    } else if (exact) {
        for (int k = 0; k < 8; ++k)
            if ((index[k] == i1 || index[k] == i2) && !pix_close(pix_palette[index[k]], full.at(x + k, y)))
                return false;
    }
    out.attr = std::uint8_t(i1 * 16 + i2);
    out.bits = 0;
    for (int k = 0; k < 8; ++k) {
        // Pixels of the two chosen colours keep them; a stray one takes the nearer, and a tie goes
        // to the second colour.
        bool one = index[k] == i1   ? false
                   : index[k] == i2 ? true
                                    : pix_dist4(full.at(x + k, y), pix_palette[i1]) >=
                                          pix_dist4(full.at(x + k, y), pix_palette[i2]);
        if (one) out.bits |= std::uint8_t(0x80 >> k);
    }
    return true;
}

void pix_convert_cells(const pix_picture& full, pix_screen& screen, pix_rect area, bool forced) {
    // The height is rounded up to whole line pairs, so 7 becomes 8, but not beyond the bottom of
    // the screen.
    const int rows = std::min((area.height + 1) / 2 * 2, PIX_SCREEN_HEIGHT - area.y);
    const int end_x = area.x + area.width, end_y = area.y + rows;
    if (!forced) {
        const long total = long(area.width) * rows;
        long count = 0;
        for (int y = area.y; y < end_y; y += 2) {
            const int pair = std::min(2, end_y - y);
            for (int x = area.x; x < end_x; x += 8) {
                pix_cell cells[2];
                bool exact = true;
                // Both lines of a pair must fit before either is stored, so a dithered pair is
                // never half replaced.
                for (int r = 0; r < pair && exact; ++r) exact = pix_cell_fit(full, x, y + r, true, cells[r]);
                if (!exact) continue;
                for (int r = 0; r < pair; ++r) store_cell(screen, x, y + r, cells[r]);
                count += 8 * pair;
            }
        }
        // Stops when everything was converted or at most about nine tenths were; in the latter
        // case the remaining cells keep their dither. Anything between is redone below as a whole.
        // For 320 x 200, a count of 57600 stops and 57616 goes on.
        if (count >= total || count <= 9 * (total / 10)) return;
    }
    for (int y = area.y; y < end_y; ++y) {
        for (int x = area.x; x < end_x; x += 8) {
            pix_cell cell;
            pix_cell_fit(full, x, y, false, cell);
            store_cell(screen, x, y, cell);
        }
    }
}

pix_picture pix_render(const pix_screen& screen) {
    pix_picture picture(PIX_SCREEN_WIDTH, PIX_SCREEN_HEIGHT);
    for (int y = 0; y < PIX_SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < PIX_SCREEN_WIDTH; ++x) {
            const std::size_t at = pix_offset(y, x / 8);
            // Uses the base palette in force, so in monochrome mode every index but 15 is drawn
            // black.
            picture.at(x, y) = pix_palette[shown_color(screen.bitmap[at], screen.attr[at], x % 8)];
        }
    }
    return picture;
}

int pix_render_file(const pix_screen& screen, const std::string& path) {
    return pix_save_picture(path, pix_render(screen));
}

void pix_mono_screen(pix_screen& screen) {
    const pix_color white = PIX_MACHINE_COLORS[PIX_WHITE];
    for (std::size_t at = 0; at < PIX_PLANE_SIZE; ++at) {
        std::uint8_t bits = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (pix_palette[shown_color(screen.bitmap[at], screen.attr[at], bit)] == white)
                bits |= std::uint8_t(0x80 >> bit);
        screen.bitmap[at] = bits;
    }
    // Comes last because the loop still needs the old attributes to tell which pixels are white.
    screen.attr.fill(PIX_MONO_ATTR);
}
