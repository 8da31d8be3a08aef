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
