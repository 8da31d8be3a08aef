/*
 * Recognises register names at the start of operand text and turns them into an index from 0 to
 * 15. The test looks at the shape only; the reader then checks the ranges and consumes the name,
 * relying on the test having passed, since it takes the second character as a digit unchecked.
 */
#include "vcpu_reg.hpp"

#include "asm_text.hpp"
#include "err.hpp"

namespace {

// Past the end this yields NUL, which is no digit or name letter, so look-ahead needs no length
// checks.
char at(std::string_view t, std::size_t i) { return i < t.size() ? t[i] : '\0'; }

bool ends_name(std::string_view t, std::size_t i) {
    if (i >= t.size()) return true;
    switch (t[i]) {
    case ' ': case '\t': case ')': case '+': case ',': case '.': return true;
    default: return false;
    }
}

// d, p and sp name pairs: the suffix .l keeps the even index, .h takes the odd one.
int pair_suffix(std::string_view& t, int index) {
    if (at(t, 0) != '.') return index;
    char s = asm_lower(at(t, 1));
    if (s != 'l' && s != 'h') err_fail("Unknown register name");
    t.remove_prefix(2);
    return s == 'h' ? index + 1 : index;
}

}  // namespace

// "r99" passes here and is refused by vcpu_reg_parse, while "r1x" fails and can still be read as
// an expression.
bool vcpu_reg_isname(std::string_view t) {
    char c = asm_lower(at(t, 0));
    if (c == 's') return asm_lower(at(t, 1)) == 'p' && ends_name(t, 2);
    if (c != 'd' && c != 'p' && c != 'r') return false;
    if (!asm_isdigit(at(t, 1))) return false;
    return ends_name(t, asm_isdigit(at(t, 2)) ? 3 : 2);
}

int vcpu_reg_parse(std::string_view& t) {
    char kind = asm_lower(at(t, 0));
    int index;
    if (kind == 's') {
        t.remove_prefix(2);
        index = pair_suffix(t, 14);
    }
    else {
        int first = at(t, 1) - '0';
        bool two = asm_isdigit(at(t, 2));
        int number = two ? first * 10 + (at(t, 2) - '0') : first;
        if (kind == 'r') {
            if (number > 15) err_fail("Invalid register index value");
            t.remove_prefix(two ? 3 : 2);
            if (at(t, 0) == '.') err_fail("Invalid register name");
            index = number;
        }
        else {
            // d0-d3 and p0-p2 take one digit; a second one is no register.
            if (kind == 'd' && first > 3) err_fail("Only d-registers d0-d3 allowed");
            if (kind == 'p' && number > 2) err_fail("Only p-registers p0-p2 allowed");
            if (two) err_fail("Invalid register index value");
            t.remove_prefix(2);
            // Pairs start at even indexes: d1 gives 2, p2 gives 12, and d1.h gives 3.
            index = pair_suffix(t, (kind == 'd' ? 0 : 8) + 2 * first);
        }
    }
    // Catches a digit behind a suffix, as in "d0.h1".
    if (asm_isdigit(at(t, 0))) err_fail("Invalid register index value");
    while (!t.empty() && asm_isblank(t[0])) t.remove_prefix(1);
    return index;
}
