// Test pictures in other formats: small TGA, PNG and GIF writers, written
// from the formats alone, for every row order each format allows.
#pragma once

#include "bmpfix.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace picfix {

using bmpfix::Picture;
using bmpfix::Rgb;

inline void putBe(std::string& s, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// The picture's colours in order of first appearance, and each pixel's index.
struct Indexed {
    std::vector<Rgb> colors;
    std::vector<int> index;
};

inline Indexed indexed(const Picture& p) {
    Indexed out;
    std::map<Rgb, int> seen;
    for (const Rgb& c : p.pixels) {
        auto [at, added] = seen.emplace(c, int(out.colors.size()));
        if (added) out.colors.push_back(c);
        out.index.push_back(at->second);
    }
    if (out.colors.size() > 256) throw std::runtime_error("more than 256 colours");
    return out;
}

// ---- TGA --------------------------------------------------------------------

enum class TgaKind { rgb, rgbRle, mapped, mappedRle };

// A TGA file with 24-bit pixels (or 8-bit indices into a 24-bit colour map).
// Rows are stored from the bottom unless `top`, pixels from the right if `right`.
inline std::string tga(const Picture& p, TgaKind kind, bool top, bool right = false) {
    const bool mapped = kind == TgaKind::mapped || kind == TgaKind::mappedRle;
    const bool rle = kind == TgaKind::rgbRle || kind == TgaKind::mappedRle;
    const Indexed ix = mapped ? indexed(p) : Indexed{};
    std::string s;
    s += {0, char(mapped ? 1 : 0), char((mapped ? 1 : 2) + (rle ? 8 : 0))};
    bmpfix::put(s, 0, 2);                                     // first colour map entry
    bmpfix::put(s, mapped ? std::uint32_t(ix.colors.size()) : 0, 2);
    s.push_back(char(mapped ? 24 : 0));
    bmpfix::put(s, 0, 2);
    bmpfix::put(s, 0, 2);
    bmpfix::put(s, std::uint32_t(p.width), 2);
    bmpfix::put(s, std::uint32_t(p.height), 2);
    s.push_back(char(mapped ? 8 : 24));
    s.push_back(char((top ? 0x20 : 0) | (right ? 0x10 : 0)));
    for (const Rgb& c : ix.colors) s += {char(c.b), char(c.g), char(c.r)};
    auto pixel = [&](int x, int y) {
        if (mapped) return std::string(1, char(ix.index[std::size_t(y) * p.width + x]));
        const Rgb& c = p.at(x, y);
        return std::string{char(c.b), char(c.g), char(c.r)};
    };
    for (int row = 0; row < p.height; ++row) {
        const int y = top ? row : p.height - 1 - row;
        std::vector<std::string> line;
        for (int i = 0; i < p.width; ++i) line.push_back(pixel(right ? p.width - 1 - i : i, y));
        if (!rle) {
            for (const std::string& px : line) s += px;
            continue;
        }
        // Runs of equal pixels as repeat packets, the rest as raw packets,
        // at most 128 pixels each, within the row.
        for (std::size_t at = 0; at < line.size();) {
            std::size_t run = 1;
            while (at + run < line.size() && run < 128 && line[at + run] == line[at]) ++run;
            if (run >= 2) {
                s.push_back(char(0x80 | (run - 1)));
                s += line[at];
                at += run;
                continue;
            }
            std::size_t raw = 1;
            while (at + raw < line.size() && raw < 128 && !(at + raw + 1 < line.size() && line[at + raw] == line[at + raw + 1]))
                ++raw;
            s.push_back(char(raw - 1));
            for (std::size_t i = 0; i < raw; ++i) s += line[at + i];
            at += raw;
        }
    }
    return s;
}

// ---- PNG --------------------------------------------------------------------

inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

inline void chunk(std::string& s, const char* type, const std::string& data) {
    putBe(s, std::uint32_t(data.size()), 4);
    const std::string body = type + data;
    s += body;
    putBe(s, crc32(body), 4);
}

// A zlib stream of stored (uncompressed) blocks.
inline std::string zlibStored(const std::string& raw) {
    std::string z = {0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(char(at + n == raw.size() ? 1 : 0));
        bmpfix::put(z, std::uint32_t(n), 2);
        bmpfix::put(z, std::uint32_t(~n & 0xFFFF), 2);
        z += raw.substr(at, n);
        at += n;
    } while (at < raw.size());
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    putBe(z, b << 16 | a, 4);
    return z;
}

// An 8-bit RGB PNG file, in Adam7 order if `interlaced`.
inline std::string png(const Picture& p, bool interlaced) {
    std::string ihdr;
    putBe(ihdr, std::uint32_t(p.width), 4);
    putBe(ihdr, std::uint32_t(p.height), 4);
    ihdr += {8, 2, 0, 0, char(interlaced ? 1 : 0)};
    struct Pass { int x0, y0, dx, dy; };
    const std::vector<Pass> passes = interlaced
        ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
        : std::vector<Pass>{{0, 0, 1, 1}};
    std::string raw;
    for (const Pass& pass : passes) {
        if (pass.x0 >= p.width || pass.y0 >= p.height) continue;  // an empty pass has no rows
        for (int y = pass.y0; y < p.height; y += pass.dy) {
            raw.push_back(0);  // filter type None
            for (int x = pass.x0; x < p.width; x += pass.dx) {
                const Rgb& c = p.at(x, y);
                raw += {char(c.r), char(c.g), char(c.b)};
            }
        }
    }
    std::string s = "\x89PNG\r\n\x1A\n";
    chunk(s, "IHDR", ihdr);
    chunk(s, "IDAT", zlibStored(raw));
    chunk(s, "IEND", "");
    return s;
}

// ---- GIF --------------------------------------------------------------------

// A GIF file with a 256-entry colour table, rows in the four-pass interlaced
// order if `interlaced`. The LZW codes stay 9 bits wide: a clear code is
// sent before the table of codes would need a tenth bit.
inline std::string gif(const Picture& p, bool interlaced) {
    const Indexed ix = indexed(p);
    std::string s = "GIF89a";
    bmpfix::put(s, std::uint32_t(p.width), 2);
    bmpfix::put(s, std::uint32_t(p.height), 2);
    s += {char(0xF7), 0, 0};  // global table of 256 colours
    for (int i = 0; i < 256; ++i) {
        const Rgb c = i < int(ix.colors.size()) ? ix.colors[std::size_t(i)] : Rgb{};
        s += {char(c.r), char(c.g), char(c.b)};
    }
    s.push_back(0x2C);
    bmpfix::put(s, 0, 2);
    bmpfix::put(s, 0, 2);
    bmpfix::put(s, std::uint32_t(p.width), 2);
    bmpfix::put(s, std::uint32_t(p.height), 2);
    s.push_back(char(interlaced ? 0x40 : 0));
    std::vector<int> rows;
    if (interlaced) {
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < p.height; y += step) rows.push_back(y);
    } else {
        for (int y = 0; y < p.height; ++y) rows.push_back(y);
    }
    constexpr int CLEAR = 256, END = 257, WIDTH = 9, LITERALS_PER_CLEAR = 254;
    std::string codes;
    std::uint32_t bits = 0;
    int held = 0;
    auto emit = [&](int code) {
        bits |= std::uint32_t(code) << held;
        for (held += WIDTH; held >= 8; held -= 8, bits >>= 8) codes.push_back(char(bits & 0xFF));
    };
    int literals = 0;
    emit(CLEAR);
    for (int y : rows)
        for (int x = 0; x < p.width; ++x) {
            if (literals == LITERALS_PER_CLEAR) emit(CLEAR), literals = 0;
            emit(ix.index[std::size_t(y) * p.width + x]);
            ++literals;
        }
    emit(END);
    if (held > 0) codes.push_back(char(bits & 0xFF));
    s.push_back(8);  // code size
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
        s.push_back(char(n));
        s += codes.substr(at, n);
    }
    s.push_back(0);
    s.push_back(0x3B);
    return s;
}

}  // namespace picfix
