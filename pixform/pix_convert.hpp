// Turning a picture into the Torva screen, and the screen back into a picture.
#pragma once

#include "pix_picture.hpp"
#include "pix_screen.hpp"

#include <string>

inline constexpr int PIX_HALF_WIDTH = PIX_SCREEN_WIDTH / 2;
inline constexpr int PIX_HALF_HEIGHT = PIX_SCREEN_HEIGHT / 2;

struct pix_fitted {
    pix_picture full;  // 640 x 400: the picture at the top left, black elsewhere
    pix_picture half;  // 320 x 200: 2 x 2 box averages of `full`
    int width = 0;     // the picture's size after fitting
    int height = 0;
};

// Scales a picture down (keeping its aspect ratio) until it fits 640 x 400,
// and makes the full and half resolution pictures of it. Returns 0, or -1 if
// the scaling fails.
int pix_fit_halve(pix_picture picture, pix_fitted& out);

// Reduces each group of four half-resolution pixels to two colours.
void pix_pair_reduce(pix_picture& half);

// Dithered conversion of the whole screen from the half-resolution picture
// `o` and its pair-reduced copy `h`, in cells of 8 x 2 screen pixels.
void pix_dither(const pix_picture& o, const pix_picture& h, pix_screen& screen);

// One 8-pixel run as a bitmap byte and an attribute byte.
struct pix_cell {
    std::uint8_t bits = 0;
    std::uint8_t attr = 0;
};

// Fits the 8 pixels full(x..x+7, y) into one cell. In exact mode it fails
// (false) unless the run is made of two palette colours, give or take one pixel.
bool pix_cell_fit(const pix_picture& full, int x, int y, bool exact, pix_cell& out);

// Fits the cells of `area` (x and width multiples of 8; its height is taken
// up to an even number within the screen). Unless forced, only pairs of rows
// that fit exactly are stored, and every cell is fitted when more than 90 %
// but not all of the area fits exactly.
void pix_convert_cells(const pix_picture& full, pix_screen& screen, pix_rect area, bool forced);

// The screen as a 640 x 400 picture in the palette in force, and written as a
// picture file (see pix_save_picture).
pix_picture pix_render(const pix_screen& screen);
int pix_render_file(const pix_screen& screen, const std::string& path);

// Makes a monochrome screen read the same with or without its attributes: every
// bitmap bit becomes 1 exactly where its pixel shows white, and every attribute
// 0x0F (0-bits black, 1-bits white), as a file without attributes is read.
void pix_mono_screen(pix_screen& screen);
