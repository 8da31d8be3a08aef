#include "serverLog.hpp"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

unsigned serverLogCounter = 0;
std::FILE* serverLogStream = stdout;

namespace {

constexpr std::size_t MAX_MESSAGE = 307;

// Text as the operator's terminal may show it: every byte outside printable
// ASCII as \xNN, so that names the machine sends cannot move the cursor,
// retitle the window or begin a log line of their own.
std::string escaped(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// `value` formatted by the one printf conversion `spec`, such as "%02x".
template <typename T>
void appendFormatted(std::string& out, const std::string& spec, T value) {
    char piece[512];
    int n = std::snprintf(piece, sizeof piece, spec.c_str(), value);
    if (n > 0) out.append(piece, std::min(static_cast<std::size_t>(n), sizeof piece - 1));
}

// An integer argument of the size that printf length modifier `length` gives.
template <bool isSigned>
void appendInteger(std::string& out, const std::string& spec, const std::string& length, va_list& args) {
    using Long = std::conditional_t<isSigned, long, unsigned long>;
    using LongLong = std::conditional_t<isSigned, long long, unsigned long long>;
    using Size = std::conditional_t<isSigned, std::ptrdiff_t, std::size_t>;
    using Int = std::conditional_t<isSigned, int, unsigned>;
    if (length == "l") appendFormatted(out, spec, va_arg(args, Long));
    else if (length == "ll" || length == "q" || length == "j") appendFormatted(out, spec, va_arg(args, LongLong));
    else if (length == "z" || length == "t") appendFormatted(out, spec, va_arg(args, Size));
    else appendFormatted(out, spec, va_arg(args, Int));  // hh and h arrive as int
}

// The digits at `p`, or the number that a '*' there takes from the arguments.
void copyNumber(const char*& p, std::string& spec, va_list& args) {
    if (*p == '*') {
        spec += std::to_string(va_arg(args, int));
        ++p;
        return;
    }
    while (*p >= '0' && *p <= '9') spec += *p++;
}

// printf's formatting, with the text of every %s and %c escaped; the
// format's own text (its line ends among it) is kept as it stands.
std::string format(const char* format, va_list& args) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        std::string spec = "%";
        ++p;
        while (*p && std::strchr("-+ #0", *p)) spec += *p++;
        copyNumber(p, spec, args);
        if (*p == '.') {
            spec += *p++;
            copyNumber(p, spec, args);
        }
        std::string length;
        while (*p && std::strchr("hlLqjzt", *p)) length += *p++;
        const char conversion = *p;
        if (!conversion) break;
        const std::string full = spec + length + conversion;
        switch (conversion) {
        case '%':
            out += '%';
            break;
        case 'd':
        case 'i':
            appendInteger<true>(out, full, length, args);
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            appendInteger<false>(out, full, length, args);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L") appendFormatted(out, full, va_arg(args, long double));
            else appendFormatted(out, full, va_arg(args, double));
            break;
        case 'p':
            appendFormatted(out, full, va_arg(args, void*));
            break;
        case 'c': {
            const char c = static_cast<char>(va_arg(args, int));
            appendFormatted(out, spec + 's', escaped(std::string_view(&c, 1)).c_str());
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            appendFormatted(out, spec + 's', escaped(text ? text : "(null)").c_str());
            break;
        }
        default:  // none that the server uses
            out += full;
            break;
        }
    }
    return out;
}

void writeLine(std::string text) {
    // A cut message keeps its line end, so the next line starts on a line of its own.
    if (text.size() > MAX_MESSAGE) {
        const bool lineEnd = text.back() == '\n';
        text.resize(MAX_MESSAGE);
        if (lineEnd) text.back() = '\n';
    }
    std::fprintf(serverLogStream, "[%06u] %s", serverLogCounter, text.c_str());
    serverLogCounter = serverLogCounter >= 999999 ? 0 : serverLogCounter + 1;
}

}  // namespace

void serverLogArgs(const char* message, va_list args) {
    va_list copy;
    va_copy(copy, args);
    writeLine(format(message, copy));
    va_end(copy);
}

void serverLog(const char* message, ...) {
    va_list args;
    va_start(args, message);
    serverLogArgs(message, args);
    va_end(args);
}

void serverLogMessage(const char* message) { writeLine(message); }
