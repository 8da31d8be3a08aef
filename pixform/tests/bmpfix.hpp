// Test pictures: a small BMP writer for 1, 4, 8, 16, 24 and 32 bits per
// pixel and a reader for 24-bit BMP files, written from the BMP format alone.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace bmpfix {

// Channels are ints from 0 to 255, so tests can add several without wrapping. The ordering goes by
// red, then green, then blue, and lets a colour serve as a std::map key.
struct Rgb {
    int r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
    friend bool operator<(const Rgb& x, const Rgb& y) {
        return std::tie(x.r, x.g, x.b) < std::tie(y.r, y.g, y.b);
    }
};

// The machine's 16 colours.
inline const Rgb PALETTE[16] = {
    {0, 0, 0},       {0, 0, 144},     {0, 144, 0},     {0, 144, 144}, {144, 0, 0},   {144, 0, 144},
    {144, 144, 0},   {208, 208, 208}, {112, 112, 112}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
    {255, 0, 0},     {255, 0, 255},   {255, 255, 0},   {255, 255, 255},
};

// Pixels are stored row by row from the top left, so (x, y) lies at y * width + x; neither
// accessor checks its arguments.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Picture(int w, int h, Rgb fill = {}) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}
    Rgb& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    const Rgb& at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// Lowest byte first, as BMP stores its numbers: put(s, 0x1234, 2) appends 0x34, then 0x12.
inline void put(std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// Takes the highest byte first so that the lowest ends up in the low bits; s.at throws
// std::out_of_range past the end.
inline std::uint32_t get(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | std::uint8_t(s.at(at + i));
    return v;
}

// A BMP file of the picture with `bits` per pixel (palette for 1, 4 and 8
// bits, 5-5-5 for 16), bottom-up unless topDown.
inline std::string write(const Picture& p, int bits, bool topDown = false) {
    std::vector<Rgb> colors;
    std::map<Rgb, int> index;
    if (bits <= 8) {
        // A colour gets its index at first appearance; emplace refuses one already known, so
        // `colors` and `index` stay in step.
        for (const Rgb& c : p.pixels)
            if (index.emplace(c, int(colors.size())).second) colors.push_back(c);
        if (colors.size() > (1u << bits)) throw std::runtime_error("too many colours for the bit depth");
    }
    // Rows are padded to a multiple of 4 bytes: 10 pixels of 24 bits give (240 + 31) / 32 * 4 =
    // 32, not 30.
    const std::size_t rowBytes = (std::size_t(p.width) * bits + 31) / 32 * 4;
    const std::uint32_t paletteBytes = bits <= 8 ? (1u << bits) * 4 : 0;
    const std::uint32_t offset = 14 + 40 + paletteBytes;
    std::string s = "BM";
    put(s, offset + std::uint32_t(rowBytes * p.height), 4);
    put(s, 0, 4);
    put(s, offset, 4);
    put(s, 40, 4);
    put(s, std::uint32_t(p.width), 4);
    // A negative height, stored in two's complement, marks rows that run from the top.
    put(s, std::uint32_t(topDown ? -p.height : p.height), 4);
    put(s, 1, 2);
    put(s, std::uint32_t(bits), 2);
    put(s, 0, 4);  // no compression
    put(s, std::uint32_t(rowBytes * p.height), 4);
    put(s, 2835, 4);
    put(s, 2835, 4);
    put(s, bits <= 8 ? (1u << bits) : 0, 4);
    put(s, 0, 4);
    // The table has its full 2^bits entries, black where the picture has fewer colours, so that
    // `offset` holds.
    for (std::uint32_t i = 0; i < paletteBytes / 4; ++i) {
        Rgb c = i < colors.size() ? colors[i] : Rgb{};
        s += {char(c.b), char(c.g), char(c.r), 0};
    }
    for (int row = 0; row < p.height; ++row) {
        int y = topDown ? row : p.height - 1 - row;
        std::string line(rowBytes, '\0');
        for (int x = 0; x < p.width; ++x) {
            const Rgb& c = p.at(x, y);
            switch (bits) {
            case 1: case 4: case 8: {
                int bit = x * bits;
                // The leftmost pixel goes into the highest bits: at 4 bits, x = 3 gives bit 12,
                // hence byte 1 and shift 0, the low nibble.
                line[bit / 8] = char(std::uint8_t(line[bit / 8]) | index[c] << (8 - bits - bit % 8));
                break;
            }
            case 16: {
                std::uint32_t v = std::uint32_t(c.r >> 3) << 10 | std::uint32_t(c.g >> 3) << 5 | std::uint32_t(c.b >> 3);
                line[2 * x] = char(v & 0xFF);
                line[2 * x + 1] = char(v >> 8);
                break;
            }
            case 24: case 32: {
                int n = bits / 8;
                line[n * x] = char(c.b);
                line[n * x + 1] = char(c.g);
                line[n * x + 2] = char(c.r);
                break;
            }
            default: throw std::runtime_error("bit depth");
            }
        }
        s += line;
    }
    return s;
}

// Reads an uncompressed 24-bit BMP file (either row order).
inline Picture read24(const std::string& s) {
    if (s.size() < 54 || s.substr(0, 2) != "BM") throw std::runtime_error("not a BMP file");
    if (get(s, 28, 2) != 24 || get(s, 30, 4) != 0) throw std::runtime_error("not an uncompressed 24-bit BMP");
    const std::uint32_t offset = get(s, 10, 4);
    const int width = int(get(s, 18, 4));
    const int rawHeight = int(get(s, 22, 4));
    const int height = rawHeight < 0 ? -rawHeight : rawHeight;
    const std::size_t rowBytes = (std::size_t(width) * 3 + 3) / 4 * 4;
    // Checked before the pixels are read, as the loop below indexes the string without a bounds
    // check.
    if (s.size() < offset + rowBytes * height) throw std::runtime_error("BMP file too short");
    Picture p(width, height);
    for (int row = 0; row < height; ++row) {
        int y = rawHeight < 0 ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            std::size_t at = offset + row * rowBytes + 3 * std::size_t(x);
            // The casts keep bytes above 127 positive where char is signed; the file order is
            // blue, green, red.
            p.at(x, y) = {std::uint8_t(s[at + 2]), std::uint8_t(s[at + 1]), std::uint8_t(s[at])};
        }
    }
    return p;
}

}  // namespace bmpfix
