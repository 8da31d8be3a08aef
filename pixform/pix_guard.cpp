#include "pix_guard.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>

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

namespace {

// The fields of a TGA header that decide where its pixels lie.
struct tga_layout {
    std::size_t data_start;   // first byte of the pixel data
    std::size_t pixel_bytes;  // bytes per stored pixel (or colour index)
    std::uint64_t pixels;
    bool run_length;
    std::uint8_t descriptor;
};

constexpr std::size_t TGA_HEADER = 18;
constexpr std::uint8_t TGA_RIGHT_TO_LEFT = 0x10;

// Bytes of one stored pixel of `bits` bits as the library reads them (15 and
// 16 bits take two bytes), or 0 for a depth it refuses.
std::size_t tga_bytes(int bits) {
    switch (bits) {
    case 8: return 1;
    case 15: case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

// The header as the library reads it, or nothing if the library would not
// take the bytes as a TGA file (then it refuses them, or they are another format).
std::optional<tga_layout> tga_header(std::span<const std::uint8_t> in) {
    if (in.size() < TGA_HEADER) return std::nullopt;
    const int indexed = in[1], type = in[2];
    const bool known = indexed == 1 ? type == 1 || type == 9 : indexed == 0 && (type == 2 || type == 3 || type == 10 || type == 11);
    const std::uint32_t width = get_le(in, 12, 2), height = get_le(in, 14, 2);
    const int bits = in[16];
    if (!known || width == 0 || height == 0) return std::nullopt;
    std::size_t pixel_bytes = tga_bytes(bits);
    if (indexed && bits != 8 && bits != 16) return std::nullopt;
    if (pixel_bytes == 0) return std::nullopt;
    std::size_t start = TGA_HEADER + in[0];
    if (indexed) {
        // The library skips as many bytes as the first palette entry's index
        // before the palette.
        const std::size_t entry = tga_bytes(in[7]);
        if (entry == 0) return std::nullopt;
        start += get_le(in, 3, 2) + std::size_t(get_le(in, 5, 2)) * entry;
    }
    return tga_layout{start, pixel_bytes, std::uint64_t(width) * height, type >= 9, in[17]};
}

}  // namespace

bool pix_tga_complete(std::span<const std::uint8_t> bytes) {
    const auto tga = tga_header(bytes);
    if (!tga) return true;
    if (!tga->run_length) return tga->data_start + tga->pixels * tga->pixel_bytes <= bytes.size();
    // Packets: a count byte (bit 7 set: one pixel repeated) and their pixels.
    std::uint64_t at = tga->data_start;
    for (std::uint64_t done = 0; done < tga->pixels;) {
        if (at >= bytes.size()) return false;
        const std::uint8_t packet = bytes[at++];
        const std::uint64_t count = (packet & 0x7F) + 1u;
        const std::uint64_t stored = packet & 0x80 ? 1 : std::min(count, tga->pixels - done);
        at += stored * tga->pixel_bytes;
        if (at > bytes.size()) return false;
        done += count;
    }
    return true;
}

bool pix_tga_right_to_left(std::span<const std::uint8_t> bytes) {
    const auto tga = tga_header(bytes);
    return tga && (tga->descriptor & TGA_RIGHT_TO_LEFT);
}

namespace {

// Walks a GIF file's blocks as the library reads them, up to the end of the
// data of its first picture.
struct gif_reader {
    std::span<const std::uint8_t> in;
    std::size_t at = 0;

    bool left(std::size_t n) const { return at <= in.size() && in.size() - at >= n; }
    std::optional<std::uint8_t> get() {
        if (!left(1)) return std::nullopt;
        return in[at++];
    }
    bool skip(std::size_t n) {
        if (!left(n)) return false;
        at += n;
        return true;
    }
    // A colour table of 2 << (flags & 7) entries follows when bit 7 is set.
    bool skip_colors(std::uint8_t flags) { return !(flags & 0x80) || skip(3 * (std::size_t(2) << (flags & 7))); }
    // Data sub-blocks up to the empty one that ends them.
    bool skip_blocks() {
        for (;;) {
            const auto length = get();
            if (!length) return false;
            if (*length == 0) return true;
            if (!skip(*length)) return false;
        }
    }
};

constexpr std::uint8_t GIF_IMAGE = 0x2C, GIF_EXTENSION = 0x21, GIF_CONTROL = 0xF9;
constexpr std::size_t GIF_SCREEN = 6 + 7;  // signature and logical screen descriptor
constexpr std::size_t GIF_CONTROL_SIZE = 4;

}  // namespace

bool pix_gif_complete(std::span<const std::uint8_t> bytes) {
    constexpr std::uint8_t GIF87[] = {'G', 'I', 'F', '8', '7', 'a'}, GIF89[] = {'G', 'I', 'F', '8', '9', 'a'};
    if (bytes.size() < 6 || !(std::equal(GIF87, GIF87 + 6, bytes.begin()) || std::equal(GIF89, GIF89 + 6, bytes.begin())))
        return true;
    gif_reader r{bytes};
    if (!r.skip(GIF_SCREEN) || !r.skip_colors(bytes[10])) return false;
    for (;;) {
        const auto tag = r.get();
        if (!tag) return false;
        if (*tag == GIF_IMAGE) {
            // Position and size (8 bytes), flags, a local colour table, the
            // code size and the coded data.
            if (!r.skip(8)) return false;
            const auto flags = r.get();
            return flags && r.skip_colors(*flags) && r.skip(1) && r.skip_blocks();
        }
        if (*tag != GIF_EXTENSION) return true;  // the trailer or a bad block: the library refuses the file
        const auto label = r.get();
        if (!label) return false;
        if (*label == GIF_CONTROL) {
            const auto length = r.get();
            if (!length) return false;
            if (*length != GIF_CONTROL_SIZE) {
                // The library skips such a block without looking for its sub-blocks.
                if (!r.skip(*length)) return false;
                continue;
            }
            if (!r.skip(GIF_CONTROL_SIZE)) return false;
        }
        if (!r.skip_blocks()) return false;
    }
}
