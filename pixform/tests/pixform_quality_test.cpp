// The high-quality conversion: exact where the screen can be exact, the
// average colour kept, and closer to the picture than the default once blurred.
#include "bmpfix.hpp"
#include "pix_color.hpp"
#include "pix_convert.hpp"
#include "pix_quality.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace {

class PixQuality : public testing::Test {
protected:
    void SetUp() override { pix_build_palettes(false); }
    void TearDown() override { pix_build_palettes(false); }
};

pix_color machine(int index) {
    const bmpfix::Rgb& c = bmpfix::PALETTE[index];
    return pix_rgb(c.r, c.g, c.b);
}

pix_picture flat(pix_color c) {
    pix_picture p(PIX_SCREEN_WIDTH, PIX_SCREEN_HEIGHT);
    for (pix_color& px : p.pixels) px = c;
    return p;
}

pix_picture converted(const pix_picture& full, int width = PIX_SCREEN_WIDTH, int height = PIX_SCREEN_HEIGHT) {
    pix_screen screen;
    pix_convert_quality(full, width, height, screen);
    return pix_render(screen);
}

// Mean of each channel (red, green, blue) over the top left w x h pixels.
std::array<double, 3> means(const pix_picture& p, int w = PIX_SCREEN_WIDTH, int h = PIX_SCREEN_HEIGHT) {
    std::array<double, 3> sum{};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) sum[0] += p.at(x, y).red, sum[1] += p.at(x, y).green, sum[2] += p.at(x, y).blue;
    for (double& s : sum) s /= double(w) * h;
    return sum;
}

// Mean squared difference per channel after a 4 x 4 box blur of both pictures.
double blurred_error(const pix_picture& a, const pix_picture& b) {
    double total = 0;
    for (int y = 0; y + 4 <= a.height; ++y)
        for (int x = 0; x + 4 <= a.width; ++x)
            for (int channel = 0; channel < 3; ++channel) {
                double d = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        const pix_color &p = a.at(x + i, y + j), &q = b.at(x + i, y + j);
                        d += channel == 0 ? p.red - q.red : channel == 1 ? p.green - q.green : p.blue - q.blue;
                    }
                total += (d / 16) * (d / 16);
            }
    return total / ((a.width - 3.0) * (a.height - 3.0) * 3);
}

TEST_F(PixQuality, LumaAndColourDifferences) {
    // Y' = 0.299 R + 0.587 G + 0.114 B, Cb = 0.564 (B - Y'), Cr = 0.713 (R - Y').
    struct Row { pix_color c; float y, cb, cr; };
    const Row rows[] = {
        {pix_rgb(255, 255, 255), 255.0f, 0.0f, 0.0f},
        {pix_rgb(255, 0, 0), 76.245f, -43.002f, 127.449f},
        {pix_rgb(0, 0, 144), 16.416f, 71.958f, -11.705f},
    };
    for (const Row& r : rows) {
        const pix_ycc v = pix_to_ycc(r.c);
        EXPECT_NEAR(v.y, r.y, 0.01);
        EXPECT_NEAR(v.cb, r.cb, 0.01);
        EXPECT_NEAR(v.cr, r.cr, 0.01);
    }
}

TEST_F(PixQuality, RunsOfTwoPaletteColoursComeOutExactly) {
    std::mt19937 random(21);
    pix_picture p(PIX_SCREEN_WIDTH, PIX_SCREEN_HEIGHT);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; x += 8) {
            const int a = int(random() % 16), b = int(random() % 16), mask = int(random() & 0xFF);
            for (int k = 0; k < 8; ++k) p.at(x + k, y) = machine(mask >> k & 1 ? b : a);
        }
    EXPECT_EQ(converted(p).pixels, p.pixels);

    // A picture of 100 x 50: the last run of each row is half outside, where
    // the picture is black, so one colour is left for its inside half. Rows
    // and runs beyond it are left as they were.
    for (int y = 0; y < 50; ++y)
        for (int x = 96; x < 100; ++x) p.at(x, y) = machine(1 + y % 15);
    pix_screen screen;
    screen.attr.fill(0x77);
    pix_convert_quality(p, 100, 50, screen);
    const pix_picture shown = pix_render(screen);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 104; ++x)
            ASSERT_EQ(shown.at(x, y), x < 100 ? p.at(x, y) : machine(0)) << x << "," << y;
    for (int y = 0; y < 400; ++y)
        for (int c = 0; c < 80; ++c)
            if (y >= 50 || c >= 13) {
                ASSERT_EQ(screen.attr[pix_offset(y, c)], 0x77) << y << "," << c;
            }
}

TEST_F(PixQuality, FlatGreysKeepTheirLevelWithoutColour) {
    for (int level : {16, 34, 38, 42, 64, 96, 112, 128, 160, 192, 224, 240}) {
        const std::array<double, 3> m = means(converted(flat(pix_rgb(level, level, level))));
        for (double channel : m) EXPECT_NEAR(channel, level, 1.0) << "grey " << level;
        EXPECT_NEAR(m[0], m[1], 0.5) << "grey " << level;
        EXPECT_NEAR(m[1], m[2], 0.5) << "grey " << level;
    }
}

TEST_F(PixQuality, KeepsTheAverageAndBeatsTheDefaultOnceBlurred) {
    // Smooth colours, like a photograph, with fine noise.
    std::mt19937 random(5);
    pix_picture full(PIX_SCREEN_WIDTH, PIX_SCREEN_HEIGHT);
    for (int y = 0; y < full.height; ++y)
        for (int x = 0; x < full.width; ++x) {
            auto wave = [&](double v) { return std::clamp(int(128 + 100 * std::sin(v) + int(random() % 9) - 4), 0, 255); };
            full.at(x, y) = pix_rgb(wave(x / 40.0), wave(y / 30.0 + 1), wave((x + y) / 50.0 + 2));
        }
    const pix_picture quality = converted(full);
    const std::array<double, 3> want = means(full), got = means(quality);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1.0) << "channel " << c;

    pix_fitted fitted;
    ASSERT_EQ(pix_fit_halve(full, fitted), 0);
    pix_picture reduced = fitted.half;
    pix_pair_reduce(reduced);
    pix_screen screen;
    pix_dither(fitted.half, reduced, screen);
    pix_convert_cells(fitted.full, screen, {0, 0, PIX_SCREEN_WIDTH, PIX_SCREEN_HEIGHT}, false);
    const double q = blurred_error(quality, full), d = blurred_error(pix_render(screen), full);
    EXPECT_LT(q, 0.5 * d) << "quality " << q << ", default " << d;
}

TEST_F(PixQuality, MonochromeShowsLumaInBlackAndWhite) {
    pix_build_palettes(true);
    // White for a share of the pixels equal to the luma's share of 255.
    struct Row { pix_color c; double white; };
    for (const Row& r : {Row{pix_rgb(64, 64, 64), 64 / 255.0}, Row{pix_rgb(128, 128, 128), 128 / 255.0},
                         Row{pix_rgb(200, 200, 200), 200 / 255.0}, Row{pix_rgb(255, 0, 0), 76.245 / 255},
                         Row{pix_rgb(0, 0, 255), 29.07 / 255}}) {
        const pix_picture shown = converted(flat(r.c));
        double white = 0;
        for (const pix_color& c : shown.pixels) {
            ASSERT_TRUE(c == machine(0) || c == machine(15));
            white += c == machine(15);
        }
        EXPECT_NEAR(white / double(shown.pixels.size()), r.white, 0.005) << int(r.c.red) << "," << int(r.c.blue);
    }
}

}  // namespace
