#include "vcpu2_format.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The text being written: everything counts toward its length, what fits
// is stored.
class sink {
public:
    sink(char* out, std::size_t size) : out_(out), size_(size) {}

    void put(std::string_view s) {
        if (length_ + 1 < size_) std::memcpy(out_ + length_, s.data(), std::min(s.size(), size_ - 1 - length_));
        length_ += s.size();
    }
    void fill(char c, std::size_t n) {
        if (length_ + 1 < size_) std::memset(out_ + length_, c, std::min(n, size_ - 1 - length_));
        length_ += n;
    }
    int finish() {
        if (size_) out_[std::min(length_, size_ - 1)] = '\0';
        return static_cast<int>(length_);
    }

private:
    char* out_;
    std::size_t size_;
    std::size_t length_ = 0;
};

// One conversion: its flags, width, precision (-1: none) and letter.
struct conversion {
    bool left = false;
    bool zero = false;
    std::size_t width = 0;
    int precision = -1;
    char letter = 0;
};

std::size_t digits_of(unsigned long long v, unsigned base, bool upper, char* out) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::size_t n = 0;
    do {
        out[n++] = digits[v % base];
        v /= base;
    } while (v);
    std::reverse(out, out + n);
    return n;
}

// A number: sign, zeros up to the precision (or up to the width with the
// '0' flag and no precision), digits; blanks up to the width.
void put_number(sink& out, const conversion& c, unsigned long long magnitude, bool negative) {
    char digits[24];
    const unsigned base = c.letter == 'x' || c.letter == 'X' ? 16 : 10;
    std::size_t n = c.precision == 0 && magnitude == 0 ? 0 : digits_of(magnitude, base, c.letter == 'X', digits);
    std::size_t zeros = c.precision > static_cast<int>(n) ? static_cast<std::size_t>(c.precision) - n : 0;
    const std::size_t body = (negative ? 1 : 0) + zeros + n;
    std::size_t pad = c.width > body ? c.width - body : 0;
    if (!c.left && c.zero && c.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!c.left) out.fill(' ', pad);
    if (negative) out.put("-");
    out.fill('0', zeros);
    out.put({digits, n});
    if (c.left) out.fill(' ', pad);
}

void put_text(sink& out, const conversion& c, std::string_view text) {
    const std::size_t pad = c.width > text.size() ? c.width - text.size() : 0;
    if (!c.left) out.fill(' ', pad);
    out.put(text);
    if (c.left) out.fill(' ', pad);
}

// Reads a conversion's flags, width and precision from `p` (behind the
// '%'); false when it uses anything this formatter leaves to the library.
bool read_conversion(const char*& p, va_list* ap, conversion& c) {
    for (;; ++p) {
        if (*p == '-') c.left = true;
        else if (*p == '0') c.zero = true;
        else break;
    }
    if (*p == '*') {
        ++p;
        int w = va_arg(*ap, int);
        if (w < 0) {
            c.left = true;
            w = -w;
        }
        c.width = static_cast<std::size_t>(w);
    }
    else
        while (*p >= '0' && *p <= '9') c.width = c.width * 10 + static_cast<std::size_t>(*p++ - '0');
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            int precision = va_arg(*ap, int);
            c.precision = precision < 0 ? -1 : precision;
        }
        else {
            c.precision = 0;
            while (*p >= '0' && *p <= '9') c.precision = c.precision * 10 + (*p++ - '0');
        }
    }
    c.letter = *p;
    if (c.letter == '\0' || !std::strchr("sciduxX", c.letter)) return false;
    ++p;
    return !(c.zero && (c.letter == 's' || c.letter == 'c'));
}

// The formatting itself; false when the format needs the library.
bool format_into(sink& out, const char* format, va_list* ap) {
    for (const char* p = format; *p;) {
        const char* percent = std::strchr(p, '%');
        if (!percent) {
            out.put(p);
            break;
        }
        out.put({p, static_cast<std::size_t>(percent - p)});
        p = percent + 1;
        if (*p == '%') {
            out.put("%");
            ++p;
            continue;
        }
        conversion c;
        if (!read_conversion(p, ap, c)) return false;
        switch (c.letter) {
        case 's': {
            const char* s = va_arg(*ap, const char*);
            if (!s) return false;
            const std::size_t n = c.precision < 0 ? std::strlen(s) : strnlen(s, static_cast<std::size_t>(c.precision));
            put_text(out, c, {s, n});
            break;
        }
        case 'c': {
            const char ch = static_cast<char>(va_arg(*ap, int));
            put_text(out, c, {&ch, 1});
            break;
        }
        case 'd':
        case 'i': {
            const long long v = va_arg(*ap, int);
            put_number(out, c, static_cast<unsigned long long>(v < 0 ? -v : v), v < 0);
            break;
        }
        default: put_number(out, c, va_arg(*ap, unsigned), false); break;
        }
    }
    return true;
}

}  // namespace

int vcpu2_vformat(char* out, std::size_t size, const char* format, va_list ap) {
    // The arguments are read through a copy, so that a format left to the
    // library can start on them afresh.
    va_list args;
    va_copy(args, ap);
    sink text(out, size);
    const bool done = format_into(text, format, &args);
    va_end(args);
    return done ? text.finish() : std::vsnprintf(out, size, format, ap);
}

int vcpu2_format(char* out, std::size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int length = vcpu2_vformat(out, size, format, ap);
    va_end(ap);
    return length;
}
