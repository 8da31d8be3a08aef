// Checks run before the picture library decodes a file, for what the library
// does not check itself.
#pragma once

#include <cstdint>
#include <span>

// The library writes past its tables when a JPEG Huffman table defines more
// than 256 codes. False if the bytes are a JPEG file (as the library recognises one) with a
// Huffman table of more than 256 codes in any segment it would read.
bool pix_jpeg_tables_fit(std::span<const std::uint8_t> bytes);

// False if the bytes are an uncompressed BMP file too short for the pixels its
// header announces (the library would read the missing ones as black).
bool pix_bmp_complete(std::span<const std::uint8_t> bytes);

// False if the bytes are a TGA file (as the library recognises one) that ends
// before the pixels its header announces; the library would read the missing
// ones as black.
bool pix_tga_complete(std::span<const std::uint8_t> bytes);

// Whether the bytes are a TGA file whose rows run from right to left, which
// the library does not undo.
bool pix_tga_right_to_left(std::span<const std::uint8_t> bytes);

// False if the bytes are a GIF file that ends before the data of its first
// picture does; the library would fill the rest of the picture.
bool pix_gif_complete(std::span<const std::uint8_t> bytes);
