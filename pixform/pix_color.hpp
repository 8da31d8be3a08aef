// Colours, the three 16-colour palettes and the colour arithmetic of the
// conversion. All arithmetic is integer; divisions truncate.
#pragma once

#include <array>
#include <cstdint>

// A picture's pixel: blue, green, red and a fourth byte that the conversion
// carries along but never looks at.
struct pix_color {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t alpha = 0;
    friend bool operator==(const pix_color&, const pix_color&) = default;
};

inline constexpr pix_color pix_rgb(int red, int green, int blue) {
    return {std::uint8_t(blue), std::uint8_t(green), std::uint8_t(red), 0};
}

inline constexpr int PIX_COLORS = 16;
inline constexpr int PIX_BLACK = 0;
inline constexpr int PIX_WHITE = 15;
using pix_palette_table = std::array<pix_color, PIX_COLORS>;

// The machine's colours by palette index.
inline constexpr pix_palette_table PIX_MACHINE_COLORS = {
    pix_rgb(0, 0, 0),       pix_rgb(0, 0, 144),     pix_rgb(0, 144, 0),     pix_rgb(0, 144, 144),
    pix_rgb(144, 0, 0),     pix_rgb(144, 0, 144),   pix_rgb(144, 144, 0),   pix_rgb(208, 208, 208),
    pix_rgb(112, 112, 112), pix_rgb(0, 0, 255),     pix_rgb(0, 255, 0),     pix_rgb(0, 255, 255),
    pix_rgb(255, 0, 0),     pix_rgb(255, 0, 255),   pix_rgb(255, 255, 0),   pix_rgb(255, 255, 255),
};

// The palettes in force, built once by pix_build_palettes: the base colours
// (in monochrome mode index 15 white and all others black) and a brighter and
// a darker variant that serve only for matching colours.
extern pix_palette_table pix_palette;
extern pix_palette_table pix_palette_bright;
extern pix_palette_table pix_palette_dark;
extern bool pix_monochrome;

void pix_build_palettes(bool monochrome);

int pix_luma(pix_color v);
pix_color pix_mix(pix_color a, pix_color b);
pix_color pix_wmix(int wa, pix_color a, int wb, pix_color b);
int pix_dist(pix_color a, pix_color b);
int pix_dist4(pix_color a, pix_color b);

// The palette index that matches v best, never `excluded` (-1 excludes none).
int pix_nearest(pix_color v, int excluded);
// The index whose colour, blended with index k, looks most like v.
int pix_partner(pix_color v, int k);
// Whether pixel v may count as palette colour p.
bool pix_close(pix_color p, pix_color v);
// Saturation boost.
pix_color pix_boost(pix_color c);
