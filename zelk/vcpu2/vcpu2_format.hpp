// Formatting of the generated lines' text. Every translated statement
// formats a few short lines, so the few conversions their formats use are
// done here directly instead of through the C library's printf machinery:
// %s, %c, %d, %i, %u, %x and %X, with the flags '-' and '0', a width and a
// precision (either may be '*'), and %%. A format with anything else is
// handed to std::vsnprintf, so the result is always what it would write.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// As std::vsnprintf: writes at most size - 1 characters and a NUL (nothing
// when size is 0) and returns the length of the whole text.
int vcpu2_vformat(char* out, std::size_t size, const char* format, va_list ap);
// As std::snprintf.
int vcpu2_format(char* out, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// What "%0*X" makes of `digits` and v (at least that many upper-case
// hexadecimal digits), written at `out` without a NUL; returns the end.
char* vcpu2_hexdigits(char* out, uint32_t v, unsigned digits);
