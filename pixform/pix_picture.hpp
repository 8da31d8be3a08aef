// Pictures in memory, and the only place that knows the picture library:
// reading BMP (1, 4, 8, 16, 24, 32 bits), PNG, JPEG, GIF and TGA files,
// rescaling, and writing 24-bit BMP and PNG files.
#pragma once

#include "pix_color.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pix_picture {
    int width = 0;
    int height = 0;
    std::vector<pix_color> pixels;  // rows top first, left to right

    pix_picture() = default;
    pix_picture(int w, int h) : width(w), height(h), pixels(std::size_t(w) * std::size_t(h)) {}

    pix_color& at(int x, int y) { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    const pix_color& at(int x, int y) const {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

// Pictures with more pixels than this are refused rather than decoded.
inline constexpr std::size_t PIX_MAX_PIXELS = std::size_t(1) << 26;

// Read a picture file or the bytes of one. Return 0, or -1 if it cannot be
// read, is not a picture of a known format, is damaged or too large.
int pix_load(const std::string& path, pix_picture& out, std::size_t max_pixels = PIX_MAX_PIXELS);
int pix_load_memory(std::span<const std::uint8_t> bytes, pix_picture& out,
                    std::size_t max_pixels = PIX_MAX_PIXELS);

// Scales the picture to width x height. Returns 0, or -1 on failure.
int pix_rescale(pix_picture& picture, int width, int height);

// The picture as a 24-bit BMP file or an 8-bit RGB PNG file.
std::vector<std::uint8_t> pix_encode_bmp(const pix_picture& picture);
std::vector<std::uint8_t> pix_encode_png(const pix_picture& picture);

// Whether a picture written under this name is a PNG file: the name ends in
// ".png" in any case.
bool pix_is_png_name(std::string_view name);

// Writes the picture as a PNG file if pix_is_png_name, else as a BMP file.
// Returns 0, or -1 on failure.
int pix_save_picture(const std::string& path, const pix_picture& picture);
