// The generated lines' formatter against the C library's snprintf, which
// it must match character for character and in the length it returns,
// for the conversions it does itself, for those it leaves to the library,
// and when the text does not fit.
#include "vcpu2_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

// The cases include texts cut short on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace {

// Both formatters on the same arguments, into buffers of `size` bytes.
template <class... Args>
void expect_same_in(std::size_t size, const char* format, Args... args) {
    std::string ours(size + 1, '#'), theirs(size + 1, '#');
    const int n = vcpu2_format(ours.data(), size, format, args...);
    const int m = std::snprintf(theirs.data(), size, format, args...);
    EXPECT_EQ(n, m) << format;
    EXPECT_EQ(ours, theirs) << format;
}

template <class... Args>
void expect_same(const char* format, Args... args) {
    expect_same_in(256, format, args...);
}

TEST(Vcpu2Format, ConversionsOfTheGeneratedLines) {
    expect_same("plain text, no conversion");
    expect_same("");
    expect_same("100%% sure");
    expect_same("SPT  $%02X     ;store in register r%u", 0x86u, 3u);
    expect_same("LDA  #%s   ;%s", "(37)&0xFF", "load value to add");
    expect_same("_N@%04X", 0x1234u);
    expect_same("_N@%04X", 0x12345u);
    expect_same("$%04X   ;", 0x8187u);
    expect_same("0x%0*X", 2, 0x5u);
    expect_same("0x%0*X", 4, 0xABCu);
    expect_same("(%.*s)&0xFF", 3, "r12345");
    expect_same("%.*s", 0, "abc");
    expect_same("%.*s", -1, "abc");
    expect_same("%.2s|%.9s", "abc", "abc");
    expect_same("JSR  vcpu_%.*s_fp%d", 3, "ldwx", 2);
    expect_same("%c%c", 'A', 'z');
    expect_same("%x %X %u %d %i", 0xbeefu, 0xbeefu, 4000000000u, -17, 42);
    expect_same("%d %d %d", 0, -2147483647 - 1, 2147483647);
    expect_same("%u %X", 0u, 0u);
}

TEST(Vcpu2Format, WidthsFlagsAndPrecisions) {
    expect_same("[%5d][%-5d][%05d][%-05d]", 42, 42, -42, -42);
    expect_same("[%5s][%-5s][%2s]", "ab", "ab", "abcdef");
    expect_same("[%*d][%*d][%*s]", 6, 7, -6, 7, -4, "x");
    expect_same("[%.3d][%8.3d][%08.3d][%.0d][%.0X][%5.0u]", 7, -7, 7, 0, 0u, 0u);
    expect_same("[%.*d][%0*.*X]", -2, 5, 6, 3, 0xFu);
    expect_same("[%3c][%-3c]", 'q', 'q');
    expect_same("[%012X][%-8x]", 0xDEADBEEFu, 0x1fu);
}

// What the formatter does not do itself goes to the library, with the
// arguments from the start, also after conversions it has done already.
TEST(Vcpu2Format, FormatsLeftToTheLibrary) {
    expect_same("%u then %+d", 1u, 5);
    expect_same("%s then %ld", "abc", 123456789012L);
    expect_same("%d %#x", 3, 0x10u);
    expect_same("%5.1f", 2.25);
    expect_same("%05s", "ab");
    expect_same("%s %p", "x", static_cast<void*>(nullptr));
    expect_same("%s", static_cast<const char*>(nullptr));
    expect_same("trailing %", 0);
}

TEST(Vcpu2Format, TextThatDoesNotFit) {
    expect_same_in(8, "LDA  $%02X     ;load", 0x80u);
    expect_same_in(1, "%s", "abc");
    expect_same_in(0, "%s%d", "abc", 12345);
    expect_same_in(6, "%5d%5d", 1, 2);
    expect_same_in(4, "%-8s|", "ab");
    expect_same_in(5, "%s", "abcd");
}

// The digits alone, as "%0*X" writes them.
TEST(Vcpu2Format, HexadecimalDigits) {
    for (uint32_t v : {0u, 0xAu, 0x8187u, 0xFFFFu, 0x12345u, 0xFFFFFFFFu})
        for (unsigned digits : {0u, 1u, 2u, 4u, 10u}) {
            char ours[16], theirs[16];
            *vcpu2_hexdigits(ours, v, digits) = '\0';
            std::snprintf(theirs, sizeof theirs, "%0*X", static_cast<int>(digits), v);
            EXPECT_STREQ(ours, theirs) << v << " " << digits;
        }
}

}  // namespace
