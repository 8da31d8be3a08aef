// The high-quality conversion (-q): for every 8-pixel run the pair of palette
// colours, and the colour of each of its pixels, that come nearest to the
// picture, with the error of every pixel spread to its neighbours by
// serpentine Floyd-Steinberg diffusion across runs and rows.
//
// Colours are compared and errors carried in Y'CbCr: luma (the gamma-encoded
// lightness the eye reads detail from) and two colour-difference axes. It is
// a linear form of the pixel values, so what the diffusion keeps is the local
// average of the pixel values: a flat grey stays at its level.
#pragma once

#include "pix_picture.hpp"
#include "pix_screen.hpp"

// A colour as luma and colour differences, on the 8-bit scale.
struct pix_ycc {
    float y = 0, cb = 0, cr = 0;
};

pix_ycc pix_to_ycc(pix_color c);

// Converts the top left `width` x `height` pixels of the 640 x 400 picture
// `full` into the screen's runs, with the palette in force (in monochrome mode
// black and white, by luma). The rest of the screen is left as it is.
void pix_convert_quality(const pix_picture& full, int width, int height, pix_screen& screen);
