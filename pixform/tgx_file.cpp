/*
 * Converts between a pix_screen and the .tgx byte stream: a 12-byte header, the first escape code,
 * the coded rows and a two-byte trailer. Encoder and decoder track the same state, the current
 * escape code, which carries over from the bitmap half of a row to its attribute half and on to
 * the next row. Both take the rows in the order tgx_row_order yields, so a change to that order or
 * to the escape handling on one side must be matched on the other.
 */
#include "tgx_file.hpp"

#include "pix_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr char TGX_MAGIC[4] = {'T', 'G', 'F', 'X'};
constexpr std::size_t TGX_MAX_DATA = 0xFFFF;
constexpr std::uint8_t TGX_ESCAPE_NONE = 0;  // E 0: invalid

// Low byte first: 2403 (963h) is stored as 63h 09h. `out` must already reach past `at + 1`.
void put16(std::vector<std::uint8_t>& out, std::size_t at, unsigned value) {
    out[at] = std::uint8_t(value & 0xFF);
    out[at + 1] = std::uint8_t(value >> 8);
}

unsigned get16(std::span<const std::uint8_t> in, std::size_t at) { return in[at] | unsigned(in[at + 1]) << 8; }

// Codes one run of W bytes (the bitmap or the attribute half of a row).
void encode_half(std::span<const std::uint8_t> half, std::uint8_t free_code, const std::array<int, 256>& count,
                 bool& pending, std::uint8_t& escape, std::vector<std::uint8_t>& out) {
    for (std::size_t at = 0; at < half.size();) {
        const std::uint8_t v = half[at];
        std::size_t run = 1;
        while (at + run < half.size() && half[at + run] == v) ++run;
        at += run;
        if (run >= TGX_MIN_RUN) {
            // The old escape code introduces the change, since the decoder knows no other yet:
            // with escape 0, free code 4 and four 7s, the output is 0 2 4 4 7.
            out.push_back(escape);
            if (pending) {
                out.insert(out.end(), {TGX_SET_ESCAPE_RUN, free_code});
                escape = free_code;
                pending = false;
            }
            out.insert(out.end(), {std::uint8_t(run), v});
            continue;
        }
        if (v == escape && pending) {
            pending = false;
            // With a single occurrence in the whole row no later byte can clash, so E 3 is enough
            // and the code stays. Otherwise the switch to `free_code`, which the row does not
            // contain, lets the remaining bytes go out as literals.
            if (run == 1 && count[v] == 1) {
                out.insert(out.end(), {escape, TGX_LITERAL_ESCAPE});
                continue;
            }
            out.insert(out.end(), {escape, TGX_SET_ESCAPE, free_code});
            escape = free_code;
        }
        out.insert(out.end(), run, v);
    }
}

// Reads the coded stream of a .tgx file, counting the bytes it takes.
struct tgx_reader {
    std::span<const std::uint8_t> in;
    std::size_t at;
    // Bytes taken from the coded data alone, later compared with the header's length field; `at`
    // is an index into the whole file.
    std::size_t count;

    bool get(std::uint8_t& b) {
        if (at >= in.size()) return false;
        b = in[at++];
        ++count;
        return true;
    }
};

// Decodes one half row of `out.size()` bytes. False for a damaged stream.
bool decode_half(tgx_reader& r, std::uint8_t& escape, std::span<std::uint8_t> out) {
    for (std::size_t at = 0; at < out.size();) {
        std::uint8_t b, code, value, count;
        if (!r.get(b)) return false;
        if (b != escape) {
            out[at++] = b;
            continue;
        }
        if (!r.get(code) || code == TGX_ESCAPE_NONE) return false;
        if (code == TGX_SET_ESCAPE) {
            if (!r.get(escape)) return false;
            continue;
        }
        if (code == TGX_LITERAL_ESCAPE) {
            out[at++] = escape;
            continue;
        }
        // Apart from E 2, a code that gets here is itself the run length. E 2 reads the new escape
        // code first, then the length: 10h 02h 30h 04h 09h sets escape 30h and writes four 9s.
        count = code;
        if (code == TGX_SET_ESCAPE_RUN && !(r.get(escape) && r.get(count) && count >= TGX_MIN_RUN)) return false;
        // A run never reaches past the end of its half row.
        if (!r.get(value) || count > out.size() - at) return false;
        std::fill_n(out.begin() + std::ptrdiff_t(at), count, value);
        at += count;
    }
    return true;
}

}  // namespace

// The first step is 2 for 3 to 7 rows, 4 for 8 to 15 and 8 from 16 on; fewer than 3 rows go in
// plain order.
tgx_row_order::tgx_row_order(int rows) : rows_(rows) {
    if (rows < 3) return;
    first_step_ = rows < 16 ? 4 : 8;
    if (rows < 2 * first_step_) first_step_ = 2;
    step_ = first_step_;
}

// Call it at most once per row; there is no end signal. Ten rows (step 4) give 0 4 8, 1 5 9, 2 6,
// 3 7.
int tgx_row_order::next() {
    if (first_step_ == 0) return current_++;
    const int row = offset_ + current_;
    const int following = current_ + (step_ < first_step_ ? 2 * step_ : step_);
    if (following < rows_ - offset_) {
        current_ = following;
    } else {
        // The halved step is also the start of the in-between pass: 16 rows give 0 8, then 4 12.
        // Reaching 2 by halving ends the offset and starts the next one. A first step of 2 halves
        // to 1 instead, which yields the odd rows.
        step_ = current_ = step_ / 2;
        if (step_ == 2) {
            step_ = first_step_;
            ++offset_;
            current_ = 0;
        }
    }
    return row;
}

std::size_t tgx_row_encode(std::span<const std::uint8_t> row, bool first, std::uint8_t& escape,
                           std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    std::array<int, 256> count{};
    for (std::uint8_t b : row) ++count[b];
    std::uint8_t free_code = 0;
    while (count[free_code] != 0) ++free_code;  // a row has at most 160 bytes
    bool pending = false;
    if (first) {
        out.push_back(free_code);
        escape = free_code;
    } else {
        // A change is due only if the old escape code occurs somewhere in this row, in either
        // half.
        pending = count[escape] != 0;
    }
    const std::size_t half = row.size() / 2;
    encode_half(row.first(half), free_code, count, pending, escape, out);
    encode_half(row.subspan(half), free_code, count, pending, escape, out);
    return out.size() - start;
}

std::vector<std::uint8_t> tgx_encode(const pix_screen& screen, int x, int y, int w, int h) {
    const pix_rect window = pix_screen_window(x, y, w, h);
    const std::size_t bytes = std::size_t(window.width / 8);
    std::vector<std::uint8_t> out(TGX_HEADER_SIZE);
    std::memcpy(out.data(), TGX_MAGIC, sizeof TGX_MAGIC);
    out[4] = 0;
    out[5] = TGX_HEADER_SIZE;
    put16(out, 8, unsigned(window.width));
    put16(out, 10, unsigned(window.height));

    std::uint8_t escape = 0;
    std::size_t written = 0;
    std::vector<std::uint8_t> row(2 * bytes);
    tgx_row_order order(window.height);
    for (int i = 0; i < window.height; ++i) {
        const std::size_t at = pix_offset(window.y + order.next(), window.x / 8);
        std::copy_n(screen.bitmap.begin() + std::ptrdiff_t(at), bytes, row.begin());
        std::copy_n(screen.attr.begin() + std::ptrdiff_t(at), bytes, row.begin() + std::ptrdiff_t(bytes));
        written += tgx_row_encode(row, i == 0, escape, out);
    }
    out.insert(out.end(), {escape, 0});
    // The length covers the first escape code, the rows and the trailer. It fits 16 bits: a row
    // grows by at most 3 bytes (E 1 F), so 400 rows of 160 bytes need no more than 1 + 400 × 163 +
    // 2 = 65203.
    put16(out, 6, unsigned(written + 2));
    return out;
}

int tgx_write(const std::string& path, const pix_screen& screen, int x, int y, int w, int h) {
    return pix_write_file(path, tgx_encode(screen, x, y, w, h));
}

int tgx_decode(std::span<const std::uint8_t> file, pix_screen& screen) {
    if (file.size() < sizeof TGX_MAGIC || std::memcmp(file.data(), TGX_MAGIC, sizeof TGX_MAGIC) != 0)
        return TGX_FAILED;
    if (file.size() < 6 || file[4] != 0 || file[5] != TGX_HEADER_SIZE) return TGX_DAMAGED;
    if (file.size() < TGX_HEADER_SIZE + 1) return TGX_FAILED;
    const unsigned length = get16(file, 6), width = get16(file, 8), height = get16(file, 10);
    std::uint8_t escape = file[TGX_HEADER_SIZE];
    // These limits keep each subspan below inside its plane.
    if (width > unsigned(PIX_SCREEN_WIDTH) || height > unsigned(PIX_SCREEN_HEIGHT)) return TGX_DAMAGED;

    // Files refused above leave `screen` untouched; damage found later leaves it cleared, with the
    // rows decoded so far.
    screen = pix_screen{};
    const std::size_t bytes = (width + 7) / 8;
    tgx_reader reader{file, TGX_HEADER_SIZE + 1, 1};
    tgx_row_order order{int(height)};
    for (unsigned i = 0; i < height; ++i) {
        const std::size_t at = pix_offset(order.next(), 0);
        if (!decode_half(reader, escape, std::span(screen.bitmap).subspan(at, bytes)) ||
            !decode_half(reader, escape, std::span(screen.attr).subspan(at, bytes)))
            return TGX_DAMAGED;
    }
    // Taken before the trailer is read, hence the + 2 in the length check. Bytes after the trailer
    // are ignored.
    const std::size_t count = reader.count;
    std::uint8_t last_escape, end;
    if (!reader.get(last_escape) || !reader.get(end)) return TGX_DAMAGED;
    if (last_escape != escape || end != 0 || length != count + 2) return TGX_DAMAGED;
    return TGX_OK;
}

int tgx_read(const std::string& path, pix_screen& screen) {
    // A valid file ends within the largest data length the header can give;
    // what lies beyond cannot make a file valid.
    auto file = pix_read_file(path, TGX_HEADER_SIZE + TGX_MAX_DATA);
    return file ? tgx_decode(*file, screen) : TGX_FAILED;
}
