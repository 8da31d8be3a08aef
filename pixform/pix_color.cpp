/*
 * Does the colour arithmetic and palette matching that the conversion rests on. pix_build_palettes
 * has to run first: it fills the shared palettes and their lumas, which the matching functions
 * read. pix_nearest compares a colour with three shades per index but returns the index alone, so
 * the brighter and darker shades widen what an index can stand for. The mixing and distance
 * functions change no shared state.
 */
#include "pix_color.hpp"

#include <algorithm>
#include <cstdlib>

pix_palette_table pix_palette = PIX_MACHINE_COLORS;
pix_palette_table pix_palette_bright = PIX_MACHINE_COLORS;
pix_palette_table pix_palette_dark = PIX_MACHINE_COLORS;
bool pix_monochrome = false;

namespace {

// Luma of each entry of the three palettes, kept beside them for pix_nearest.
std::array<int, PIX_COLORS> luma_base{}, luma_bright{}, luma_dark{};

template <typename F>
pix_color per_channel(pix_color a, pix_color b, F f) {
    return {std::uint8_t(f(a.blue, b.blue)), std::uint8_t(f(a.green, b.green)), std::uint8_t(f(a.red, b.red)), 0};
}

pix_color shift_channels(pix_color c, int sign) {
    // An eighth up or down: 144 becomes 162 or 126, while 255 becomes 224 or is held at 255.
    auto shift = [sign](int v) { return std::clamp(v + sign * (v / 8), 0, 255); };
    return {std::uint8_t(shift(c.blue)), std::uint8_t(shift(c.green)), std::uint8_t(shift(c.red)), c.alpha};
}

int square(int v) { return v * v; }

int channel_dist(pix_color a, pix_color b) {
    return square(a.blue - b.blue) + square(a.green - b.green) + square(a.red - b.red);
}

// pix_dist with both lumas known.
int dist_lumas(pix_color a, int luma_a, pix_color b, int luma_b) {
    return channel_dist(a, b) + square(luma_a - luma_b) / 2;
}

}  // namespace

void pix_build_palettes(bool monochrome) {
    pix_monochrome = monochrome;
    for (int i = 0; i < PIX_COLORS; ++i) {
        pix_color base = PIX_MACHINE_COLORS[i];
        if (monochrome) base = PIX_MACHINE_COLORS[i == PIX_WHITE ? PIX_WHITE : PIX_BLACK];
        // These three get no shifted shades, so they match by their base colour alone.
        bool kept = i == 0 || i == 7 || i == 15;
        pix_palette[i] = base;
        pix_palette_bright[i] = kept ? base : shift_channels(base, +1);
        pix_palette_dark[i] = kept ? base : shift_channels(base, -1);
        luma_base[i] = pix_luma(pix_palette[i]);
        luma_bright[i] = pix_luma(pix_palette_bright[i]);
        luma_dark[i] = pix_luma(pix_palette_dark[i]);
    }
}

int pix_luma(pix_color v) {
    return static_cast<int>(0.299 * v.red + 0.587 * v.green + 0.114 * v.blue);
}

pix_color pix_mix(pix_color a, pix_color b) {
    return per_channel(a, b, [](int x, int y) { return (x + y) / 2; });
}

pix_color pix_wmix(int wa, pix_color a, int wb, pix_color b) {
    // The weights must not add up to 0. Weights 2 and 6 over channel values 0 and 255 give 1530 /
    // 8 = 191.
    return per_channel(a, b, [wa, wb](int x, int y) { return (wa * x + wb * y) / (wa + wb); });
}

int pix_dist(pix_color a, pix_color b) { return dist_lumas(a, pix_luma(a), b, pix_luma(b)); }

// Luma weighs eight times as much as in pix_dist: a factor of 4 instead of a half.
int pix_dist4(pix_color a, pix_color b) { return channel_dist(a, b) + 4 * square(pix_luma(a) - pix_luma(b)); }

int pix_nearest(pix_color v, int excluded) {
    int luma = pix_luma(v);
    if (pix_monochrome) return luma < 128 ? PIX_BLACK : PIX_WHITE;
    // The start value lies above the largest possible distance, 3 * 255 * 255 plus half of 255 *
    // 255. Only a smaller distance replaces the best, so ties go to the lower index.
    int best = 999999, index = 0;
    for (int i = 0; i < PIX_COLORS; ++i) {
        if (i == excluded) continue;
        for (int d : {dist_lumas(v, luma, pix_palette[i], luma_base[i]),
                      dist_lumas(v, luma, pix_palette_bright[i], luma_bright[i]),
                      dist_lumas(v, luma, pix_palette_dark[i], luma_dark[i])}) {
            if (d < best) {
                best = d;
                index = i;
            }
        }
    }
    return index;
}

int pix_partner(pix_color v, int k) {
    int best = 0, index = 0;
    for (int i = 0; i < PIX_COLORS; ++i) {
        // The nested mix weighs i about three to one against k: with 255 for i and 0 for k, a
        // channel becomes 127, then 191.
        int d = pix_dist(pix_mix(pix_palette[i], pix_mix(pix_palette[k], pix_palette[i])), v);
        if (i == 0 || d < best) {
            best = d;
            index = i;
        }
    }
    return index;
}

bool pix_close(pix_color p, pix_color v) {
    const int dr = p.red - v.red, dg = p.green - v.green, db = p.blue - v.blue;
    const int ar = std::abs(dr), ag = std::abs(dg), ab = std::abs(db);
    if (ar <= 16 && ag <= 16 && ab <= 16 && ar + ag + ab < 24) return true;
    const bool brighter = dr < 0 && dg < 0 && db < 0;
    const bool darker = dr > 0 && dg > 0 && db > 0;
    if (!(brighter || darker) || ar >= 20 || ag >= 20) return false;
    // A pixel may also differ by a nearly even shift in brightness. Against (112, 112, 112), the
    // pixel (130, 130, 130) is 18 off in each channel; removing the mean of 18 leaves 0, so it
    // passes. (130, 112, 112) has failed above, as only one channel moved.
    const int m = (ar + ag + ab) / 3;
    const int shift = brighter ? m : -m;
    const int rr = std::abs(dr + shift), rg = std::abs(dg + shift), rb = std::abs(db + shift);
    return ab < 20 && rr <= 4 && rg <= 4 && rb <= 4 && rr + rg + rb < 8;
}

pix_color pix_boost(pix_color c) {
    const int b = c.blue, g = c.green, r = c.red;
    auto reduce = [](std::uint8_t& x) { x = std::uint8_t(x - x / 10); };
    auto over = [](int x, int y) { return 7 * x > 8 * y; };
    // The tests read the original channels and the cuts go to the copy, so one cut cannot trigger
    // another, but cuts can add up. Blue 200, red 150, green 100 gives red 135 and green 90, then
    // green 81.
    pix_color out = c;
    if (over(b, g) && over(b, r)) reduce(out.green), reduce(out.red);
    if (over(g, b) && over(g, r)) reduce(out.blue), reduce(out.red);
    if (over(r, g) && over(r, b)) reduce(out.green), reduce(out.blue);
    if (over(b, g) && over(r, g)) reduce(out.green);
    if (over(g, b) && over(r, b)) reduce(out.blue);
    if (over(g, r) && over(b, r)) reduce(out.red);
    return out;
}
