#include "vcpu2_format.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The text being written: everything counts toward its length, what fits
// is stored.
class sink {
public:
    sink(char* out, std::size_t size) : out_(out), at_(out), stop_(size ? out + size - 1 : out), size_(size) {}

    void put(char c) {
        if (at_ < stop_) *at_++ = c;
        else ++lost_;
    }
    void put(std::string_view s) {
        const auto room = static_cast<std::size_t>(stop_ - at_);
        const std::size_t n = std::min(s.size(), room);
        if (n) std::memcpy(at_, s.data(), n);
        at_ += n;
        lost_ += s.size() - n;
    }
    void fill(char c, std::size_t n) {
        for (; n; --n) put(c);
    }
    int finish() {
        if (size_) *at_ = '\0';
        return static_cast<int>(static_cast<std::size_t>(at_ - out_) + lost_);
    }

private:
    char* out_;
    char* at_;    // where the next character goes
    char* stop_;  // where the NUL goes when the text does not fit
    std::size_t size_;
    std::size_t lost_ = 0;  // characters that did not fit
};

// One conversion: its flags, width, precision (-1: none) and letter.
struct conversion {
    bool left = false;
    bool zero = false;
    std::size_t width = 0;
    int precision = -1;
    char letter = 0;
};

// The digits of v, written backwards from `end`; returns where they start.
char* digits_of(uint32_t v, char letter, char* end) {
    char* d = end;
    if (letter == 'x' || letter == 'X') {
        const char* digits = letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            *--d = digits[v & 15];
            v >>= 4;
        } while (v);
    }
    else
        do {
            *--d = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
    return d;
}

// A number: sign, zeros up to the precision (or up to the width with the
// '0' flag and no precision), digits; blanks up to the width.
void put_number(sink& out, const conversion& c, uint32_t magnitude, bool negative) {
    char buffer[16];
    char* const end = buffer + sizeof buffer;
    const char* first = c.precision == 0 && magnitude == 0 ? end : digits_of(magnitude, c.letter, end);
    const std::size_t n = static_cast<std::size_t>(end - first);
    std::size_t zeros = c.precision > static_cast<int>(n) ? static_cast<std::size_t>(c.precision) - n : 0;
    const std::size_t body = (negative ? 1 : 0) + zeros + n;
    std::size_t pad = c.width > body ? c.width - body : 0;
    if (!c.left && c.zero && c.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!c.left) out.fill(' ', pad);
    if (negative) out.put('-');
    out.fill('0', zeros);
    out.put({first, n});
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
        const int w = va_arg(*ap, int);
        const auto magnitude = static_cast<unsigned>(w);
        c.left |= w < 0;
        c.width = w < 0 ? 0u - magnitude : magnitude;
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
    switch (c.letter) {
    case 's':
    case 'c': ++p; return !c.zero;
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X': ++p; return true;
    default: return false;
    }
}

// The formatting itself; false when the format needs the library.
bool format_into(sink& out, const char* format, va_list* ap) {
    for (const char* p = format; *p;) {
        if (*p != '%') {
            const std::size_t run = std::strcspn(p, "%");
            out.put({p, run});
            p += run;
            continue;
        }
        if (*++p == '%') {
            out.put(*p++);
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
            const int v = va_arg(*ap, int);
            const uint32_t magnitude = static_cast<uint32_t>(v);
            put_number(out, c, v < 0 ? 0u - magnitude : magnitude, v < 0);
            break;
        }
        default: put_number(out, c, va_arg(*ap, unsigned), false); break;
        }
    }
    return true;
}

}  // namespace

char* vcpu2_hexdigits(char* out, uint32_t v, unsigned digits) {
    char buffer[8];
    char* const end = buffer + sizeof buffer;
    const char* first = digits_of(v, 'X', end);
    const auto n = static_cast<std::size_t>(end - first);
    for (std::size_t zeros = digits; zeros > n; --zeros) *out++ = '0';
    std::memcpy(out, first, n);
    return out + n;
}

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
