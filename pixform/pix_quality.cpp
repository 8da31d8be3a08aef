#include "pix_quality.hpp"

#include "pix_color.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace {

constexpr int RUN = 8;  // pixels of one bitmap byte
constexpr int MAX_PAIRS = PIX_COLORS * (PIX_COLORS - 1) / 2;

pix_ycc plus(pix_ycc a, pix_ycc b) { return {a.y + b.y, a.cb + b.cb, a.cr + b.cr}; }
pix_ycc minus(pix_ycc a, pix_ycc b) { return {a.y - b.y, a.cb - b.cb, a.cr - b.cr}; }
pix_ycc times(float w, pix_ycc a) { return {w * a.y, w * a.cb, w * a.cr}; }
float square(pix_ycc a) { return a.y * a.y + a.cb * a.cb + a.cr * a.cr; }

// Floyd-Steinberg weights: ahead in the row, then behind, below and ahead in
// the next row.
constexpr float AHEAD = 7.0f / 16, BELOW_BEHIND = 3.0f / 16, BELOW = 5.0f / 16, BELOW_AHEAD = 1.0f / 16;

// Error passed on from one run to the next and from one row to the next is
// limited to this much per axis, a safeguard against error piling up where
// the runs' colours cannot follow the picture.
constexpr float ERROR_LIMIT = 255.0f;

pix_ycc limited(pix_ycc e) {
    auto limit = [](float v) { return std::min(std::max(v, -ERROR_LIMIT), ERROR_LIMIT); };
    return {limit(e.y), limit(e.cb), limit(e.cr)};
}

// One pixel shown in the nearer of two colours to what it should show.
struct pixel_step {
    float cost;     // squared distance to the colour shown
    float high;     // 1 for the second colour, 0 for the first
    pix_ycc error;  // what it should show minus what it shows
};

// Written without branches, so that the loop over all pairs becomes vector code.
inline pixel_step step(pix_ycc want, pix_ycc low, pix_ycc high) {
    const pix_ycc to_low = minus(want, low), to_high = minus(want, high);
    const float cost_low = square(to_low), cost_high = square(to_high);
    const float second = cost_high < cost_low ? 1.0f : 0.0f;
    return {std::min(cost_low, cost_high), second, plus(to_low, times(second, minus(to_high, to_low)))};
}

// Every pair of distinct colours of the palette in force, the lower index
// first, their colours laid out axis by axis for a loop over all pairs.
// Places past `count` hold a pair far from every colour.
struct color_pairs {
    int count = 0;
    std::array<std::uint8_t, MAX_PAIRS> low{}, high{};
    alignas(32) std::array<float, MAX_PAIRS> low_y, low_cb, low_cr, high_y, high_cb, high_cr;

    pix_ycc low_color(int p) const { return {low_y[p], low_cb[p], low_cr[p]}; }
    pix_ycc high_color(int p) const { return {high_y[p], high_cb[p], high_cr[p]}; }
};

color_pairs palette_pairs() {
    std::vector<int> distinct;
    for (int i = 0; i < PIX_COLORS; ++i)
        if (std::none_of(distinct.begin(), distinct.end(), [i](int j) { return pix_palette[j] == pix_palette[i]; }))
            distinct.push_back(i);
    color_pairs pairs;
    for (auto* axis : {&pairs.low_y, &pairs.low_cb, &pairs.low_cr, &pairs.high_y, &pairs.high_cb, &pairs.high_cr})
        axis->fill(1e6f);
    for (std::size_t i = 0; i < distinct.size(); ++i)
        for (std::size_t j = i + 1; j < distinct.size(); ++j) {
            const int p = pairs.count++;
            const pix_ycc l = pix_to_ycc(pix_palette[distinct[i]]), h = pix_to_ycc(pix_palette[distinct[j]]);
            pairs.low[p] = std::uint8_t(distinct[i]);
            pairs.high[p] = std::uint8_t(distinct[j]);
            pairs.low_y[p] = l.y, pairs.low_cb[p] = l.cb, pairs.low_cr[p] = l.cr;
            pairs.high_y[p] = h.y, pairs.high_cb[p] = h.cb, pairs.high_cr[p] = h.cr;
        }
    return pairs;
}

// One run being converted: its pixels in the order of the row's pass, what
// each should show (with the error spread to it from the row above), and
// whether it lies inside the picture. A pixel outside shows black as well as
// it can and takes and passes on no error.
struct run_pixels {
    std::array<int, RUN> x{};
    std::array<pix_ycc, RUN> want{};
    std::array<float, RUN> inside{};  // 1 inside, 0 outside
};

// The pair that shows the run with the smallest sum of squared distances,
// the error of each pixel passed on to the next; the first of equal ones.
// All pairs go side by side, pixel by pixel.
__attribute__((target_clones("avx2", "default"))) int best_pair(const color_pairs& pairs, const run_pixels& run,
                                                                 pix_ycc carry) {
    alignas(32) std::array<float, MAX_PAIRS> cost{}, carry_y, carry_cb, carry_cr;
    carry_y.fill(carry.y), carry_cb.fill(carry.cb), carry_cr.fill(carry.cr);
    for (int k = 0; k < RUN; ++k) {
        const pix_ycc want = run.want[k];
        const float inside = run.inside[k], pass = inside * AHEAD;
        for (int p = 0; p < MAX_PAIRS; ++p) {
            const pix_ycc target = plus(want, times(inside, {carry_y[p], carry_cb[p], carry_cr[p]}));
            const pixel_step s = step(target, {pairs.low_y[p], pairs.low_cb[p], pairs.low_cr[p]},
                                      {pairs.high_y[p], pairs.high_cb[p], pairs.high_cr[p]});
            cost[p] += s.cost;
            carry_y[p] = pass * s.error.y, carry_cb[p] = pass * s.error.cb, carry_cr[p] = pass * s.error.cr;
        }
    }
    return int(std::min_element(cost.begin(), cost.begin() + pairs.count) - cost.begin());
}

// The errors spread to the row being converted and to the next one.
struct error_rows {
    std::vector<pix_ycc> now = std::vector<pix_ycc>(PIX_SCREEN_WIDTH);
    std::vector<pix_ycc> next = std::vector<pix_ycc>(PIX_SCREEN_WIDTH);
    int width;

    pix_ycc at_now(int x) const { return now[std::size_t(x)]; }
    void add_next(int x, float weight, pix_ycc e) {
        if (x < 0 || x >= width) return;
        pix_ycc& to = next[std::size_t(x)];
        to = plus(to, times(weight, e));
    }
    void advance() {
        now.swap(next);
        std::fill(next.begin(), next.end(), pix_ycc{});
    }
};

}  // namespace

pix_ycc pix_to_ycc(pix_color c) {
    const float y = 0.299f * c.red + 0.587f * c.green + 0.114f * c.blue;
    return {y, 0.564f * (c.blue - y), 0.713f * (c.red - y)};
}

void pix_convert_quality(const pix_picture& full, int width, int height, pix_screen& screen) {
    width = std::clamp(width, 0, PIX_SCREEN_WIDTH);
    height = std::clamp(height, 0, PIX_SCREEN_HEIGHT);
    const color_pairs pairs = palette_pairs();
    const int runs = (width + RUN - 1) / RUN;
    error_rows errors{.width = width};
    for (int y = 0; y < height; ++y) {
        // Even rows go left to right, odd rows right to left.
        const int dir = y % 2 == 0 ? 1 : -1;
        const bool last_row = y + 1 == height;
        pix_ycc carry{};
        for (int i = 0; i < runs; ++i) {
            const int column = dir > 0 ? i : runs - 1 - i;
            run_pixels run;
            for (int k = 0; k < RUN; ++k) {
                const int x = column * RUN + (dir > 0 ? k : RUN - 1 - k);
                run.x[k] = x;
                if (x >= width) continue;
                pix_ycc want = pix_to_ycc(full.at(x, y));
                if (pix_monochrome) want.cb = want.cr = 0;  // black and white cannot show colour
                run.want[k] = plus(want, errors.at_now(x));
                run.inside[k] = 1;
            }
            const int p = best_pair(pairs, run, carry);

            std::uint8_t bits = 0;
            for (int k = 0; k < RUN; ++k) {
                const float inside = run.inside[k];
                const pixel_step s = step(plus(run.want[k], times(inside, carry)), pairs.low_color(p), pairs.high_color(p));
                const int x = run.x[k];
                if (s.high != 0) bits |= std::uint8_t(0x80 >> (x % RUN));
                carry = times(inside * AHEAD, s.error);
                if (inside == 0 || last_row) continue;
                const pix_ycc e = limited(s.error);
                errors.add_next(x - dir, BELOW_BEHIND, e);
                errors.add_next(x, BELOW, e);
                errors.add_next(x + dir, BELOW_AHEAD, e);
            }
            carry = limited(carry);
            const std::size_t at = pix_offset(y, column);
            screen.bitmap[at] = bits;
            screen.attr[at] = std::uint8_t(pairs.low[p] << 4 | pairs.high[p]);
        }
        errors.advance();
    }
}
