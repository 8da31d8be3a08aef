// The Torva graphic screen: 640 x 400 pixels as a bitmap plane and an
// attribute plane, and the placement of a window on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int PIX_SCREEN_WIDTH = 640;
inline constexpr int PIX_SCREEN_HEIGHT = 400;
inline constexpr int PIX_ROW_BYTES = PIX_SCREEN_WIDTH / 8;
inline constexpr std::size_t PIX_PLANE_SIZE = std::size_t(PIX_ROW_BYTES) * PIX_SCREEN_HEIGHT;

// Byte (row y, column c) covers pixels 8c..8c+7 of row y, bit 7 leftmost, and
// lies at offset 80y + c in both planes. An attribute's high nibble is the
// colour of the 0-bits, its low nibble that of the 1-bits.
struct pix_screen {
    std::array<std::uint8_t, PIX_PLANE_SIZE> bitmap{};
    std::array<std::uint8_t, PIX_PLANE_SIZE> attr{};
};

// The attribute of a black and white screen: 0-bits black, 1-bits white.
inline constexpr std::uint8_t PIX_MONO_ATTR = 0x0F;

inline constexpr std::size_t pix_offset(int row, int column) {
    return std::size_t(row) * PIX_ROW_BYTES + std::size_t(column);
}

// A rectangle of screen pixels.
struct pix_rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const pix_rect&, const pix_rect&) = default;
};

// Places a window given as x, y, w, h on the screen: x goes down to its byte
// column, w up to a multiple of 8, a width or height of 0 means as far as the
// screen goes, and the result never reaches past the screen's right or bottom
// edge. The rectangle's x and width are multiples of 8.
pix_rect pix_screen_window(int x, int y, int w, int h);
