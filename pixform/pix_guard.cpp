#include "pix_guard.hpp"

#include <algorithm>
#include <cstddef>

namespace {

// Reads like the library does: past the end every byte reads as 0.
struct jpeg_reader {
    std::span<const std::uint8_t> in;
    std::size_t at = 0;

    bool at_end() const { return at >= in.size(); }
    int get8() { return at < in.size() ? in[at++] : 0; }
    int get16() {
        int high = get8();
        return high << 8 | get8();
    }
    // A negative count, or one past the end, goes to the end.
    void skip(long n) {
        const std::size_t left = in.size() - std::min(at, in.size());
        at = n >= 0 && std::size_t(n) <= left ? at + std::size_t(n) : in.size();
    }
};

constexpr int MARKER_NONE = 0xFF;
constexpr int SOI = 0xD8, EOI = 0xD9, SOS = 0xDA, DQT = 0xDB, DNL = 0xDC, DRI = 0xDD, DHT = 0xC4;
constexpr int MAX_CODES = 256;

bool is_frame(int m) { return m == 0xC0 || m == 0xC1 || m == 0xC2; }
bool is_restart(int m) { return m >= 0xD0 && m <= 0xD7; }
bool is_skipped(int m) { return (m >= 0xE0 && m <= 0xEF) || m == 0xFE; }

int get_marker(jpeg_reader& r) {
    int x = r.get8();
    if (x != 0xFF) return MARKER_NONE;
    while (x == 0xFF) x = r.get8();
    return x;
}

enum class outcome { next, stop, unsafe };  // go on, the library gives up, refuse

// One marker segment as the library reads it.
outcome segment(jpeg_reader& r, int m) {
    if (m == DHT) {
        long length = r.get16() - 2;
        while (length > 0) {
            int q = r.get8();
            if (q >> 4 > 1 || (q & 15) > 3) return outcome::stop;
            int codes = 0;
            for (int i = 0; i < 16; ++i) codes += r.get8();
            if (codes > MAX_CODES) return outcome::unsafe;
            r.skip(codes);
            length -= 17 + codes;
        }
        return length == 0 ? outcome::next : outcome::stop;
    }
    if (m == DQT) {
        long length = r.get16() - 2;
        while (length > 0) {
            int q = r.get8();
            if (q >> 4 > 1 || (q & 15) > 3) return outcome::stop;
            int size = q >> 4 ? 128 : 64;
            r.skip(size);
            length -= size + 1;
        }
        return length == 0 ? outcome::next : outcome::stop;
    }
    if (m == DRI || m == DNL) {
        if (r.get16() != 4) return outcome::stop;
        r.skip(2);
        return outcome::next;
    }
    if (is_skipped(m) || is_frame(m) || m == SOS) {
        // The frame and scan headers are as long as their length says, or invalid.
        long length = r.get16();
        if (length < 2) return outcome::stop;
        r.skip(length - 2);
        return outcome::next;
    }
    return outcome::stop;
}

// Skips the coded data of a scan up to the marker that ends it.
int end_of_scan(jpeg_reader& r) {
    while (!r.at_end()) {
        if (r.get8() != 0xFF) continue;
        int c = r.get8();
        while (c == 0xFF) c = r.get8();
        if (c != 0 && !is_restart(c)) return c;
    }
    return MARKER_NONE;
}

}  // namespace

bool pix_jpeg_tables_fit(std::span<const std::uint8_t> bytes) {
    jpeg_reader r{bytes};
    if (get_marker(r) != SOI) return true;
    int m = get_marker(r);
    bool frame_seen = false;
    while (m != EOI && !(r.at_end() && m == MARKER_NONE)) {
        if (m == MARKER_NONE) {
            if (frame_seen) return true;  // the library expects a marker here
            m = get_marker(r);            // before the frame it skips padding
            continue;
        }
        switch (segment(r, m)) {
        case outcome::unsafe: return false;
        case outcome::stop: return true;
        case outcome::next: break;
        }
        frame_seen = frame_seen || is_frame(m);
        m = m == SOS ? end_of_scan(r) : get_marker(r);
    }
    return true;
}

namespace {

std::uint32_t get_le(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | in[at + std::size_t(i)];
    return v;
}

constexpr std::uint32_t BMP_RGB = 0, BMP_BITFIELDS = 3;

}  // namespace

bool pix_bmp_complete(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M') return true;
    const std::uint32_t offset = get_le(bytes, 10, 4), header = get_le(bytes, 14, 4);
    long long width, height, bits;
    if (header == 12) {
        width = get_le(bytes, 18, 2), height = get_le(bytes, 20, 2), bits = get_le(bytes, 24, 2);
    } else {
        if (bytes.size() < 34 || !(get_le(bytes, 30, 4) == BMP_RGB || get_le(bytes, 30, 4) == BMP_BITFIELDS))
            return true;  // what the library does not read, it refuses itself
        width = std::int32_t(get_le(bytes, 18, 4)), height = std::int32_t(get_le(bytes, 22, 4));
        bits = get_le(bytes, 28, 2);
    }
    if (height < 0) height = -height;
    // Sizes and depths the library refuses need no check (and would overflow).
    constexpr long long MAX_SIDE = 1 << 24, MAX_BITS = 32;
    if (width <= 0 || width > MAX_SIDE || height == 0 || height > MAX_SIDE || bits == 0 || bits > MAX_BITS)
        return true;
    // Rows are padded to 4 bytes; the last row's padding may be missing.
    const long long stride = (width * bits + 31) / 32 * 4;
    const long long needed = offset + stride * (height - 1) + (width * bits + 7) / 8;
    return static_cast<long long>(bytes.size()) >= needed;
}
