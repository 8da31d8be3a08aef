// The compressed .tgx file: a window of the screen, row by row in interlaced
// order, each row's bitmap bytes and attribute bytes run-length coded with an
// escape code that may change from row to row.
#pragma once

#include "pix_screen.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr int TGX_OK = 0;
inline constexpr int TGX_FAILED = -1;   // cannot be opened, no magic, ends within the header
inline constexpr int TGX_DAMAGED = -2;  // unsupported or damaged

inline constexpr std::size_t TGX_HEADER_SIZE = 12;
inline constexpr std::uint8_t TGX_SET_ESCAPE = 1;       // E 1 e
inline constexpr std::uint8_t TGX_SET_ESCAPE_RUN = 2;   // E 2 e n v
inline constexpr std::uint8_t TGX_LITERAL_ESCAPE = 3;   // E 3
inline constexpr std::uint8_t TGX_MIN_RUN = 4;          // E n v, n >= 4

// The order in which the rows 0..rows-1 of a window are stored.
class tgx_row_order {
public:
    explicit tgx_row_order(int rows);
    int next();

private:
    int rows_;
    int first_step_ = 0;  // f
    int step_ = 0;        // d
    int current_ = 0;     // c
    int offset_ = 0;      // o
};

// Codes one row (`row` holds the W bitmap bytes, then the W attribute bytes)
// onto `out`, updating the escape code in force. Returns the bytes written.
std::size_t tgx_row_encode(std::span<const std::uint8_t> row, bool first, std::uint8_t& escape,
                           std::vector<std::uint8_t>& out);

// The file for the window at pixel position (x, y) of width w and height h;
// see pix_screen_window for how the window is placed.
std::vector<std::uint8_t> tgx_encode(const pix_screen& screen, int x, int y, int w, int h);
// Writes it. Returns 0, or -1 if the file cannot be created or written.
int tgx_write(const std::string& path, const pix_screen& screen, int x, int y, int w, int h);

// Reads a .tgx file into the top left of the (cleared) screen.
int tgx_read(const std::string& path, pix_screen& screen);
// The same for the bytes of a file.
int tgx_decode(std::span<const std::uint8_t> file, pix_screen& screen);
