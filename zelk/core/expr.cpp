// Operator-precedence evaluation with an explicit operand and operator
// stack, so that nesting depth costs no recursion. Binary operators of equal
// priority apply left to right; unary operators bind to their operand (or to
// the group they stand before) tighter than any binary operator.
#include "expr.hpp"

#include "asm_pass.hpp"
#include "asm_target.hpp"
#include "asm_text.hpp"
#include "err.hpp"
#include "vars.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace {

enum expr_op : uint8_t {
    OP_MUL, OP_DIV, OP_MOD,
    OP_ADD, OP_SUB, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR,
    OP_EQ, OP_NE, OP_LT, OP_GT, OP_LE, OP_GE,
    OP_LAND, OP_LOR,
    // group openers: '(' alone, and '(' after '!', '-' or '~'
    OP_GROUP, OP_NOTGROUP, OP_NEGGROUP, OP_COMPLGROUP,
};

constexpr int expr_priority(expr_op op) {
    switch (op) {
    case OP_MUL: case OP_DIV: case OP_MOD: return 5;
    case OP_ADD: case OP_SUB: case OP_AND: case OP_OR: case OP_XOR: case OP_SHL: case OP_SHR: return 4;
    case OP_EQ: case OP_NE: case OP_LT: case OP_GT: case OP_LE: case OP_GE: return 3;
    case OP_LAND: return 2;
    case OP_LOR: return 1;
    default: return 0;  // group openers are never reduced as binary operators
    }
}

// The binary operator at s[i], or false; `len` gets its length.
bool binary_operator(std::string_view s, std::size_t i, expr_op* op, std::size_t* len) {
    char c = s[i];
    char d = i + 1 < s.size() ? s[i + 1] : '\0';
    *len = 2;
    switch (c) {
    case '<': if (d == '<') return *op = OP_SHL, true; if (d == '=') return *op = OP_LE, true; *len = 1; return *op = OP_LT, true;
    case '>': if (d == '>') return *op = OP_SHR, true; if (d == '=') return *op = OP_GE, true; *len = 1; return *op = OP_GT, true;
    case '&': if (d == '&') return *op = OP_LAND, true; *len = 1; return *op = OP_AND, true;
    case '|': if (d == '|') return *op = OP_LOR, true; *len = 1; return *op = OP_OR, true;
    case '=': if (d == '=') return *op = OP_EQ, true; return false;
    case '!': if (d == '=') return *op = OP_NE, true; return false;
    }
    *len = 1;
    switch (c) {
    case '+': return *op = OP_ADD, true;
    case '-': return *op = OP_SUB, true;
    case '*': return *op = OP_MUL, true;
    case '/': return *op = OP_DIV, true;
    case '%': return *op = OP_MOD, true;
    case '^': return *op = OP_XOR, true;
    default: return false;
    }
}

int hexdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_hex(std::string_view digits, uint32_t* value) {
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
        int d = hexdigit(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

bool parse_radix(std::string_view digits, uint32_t radix, uint32_t* value) {
    uint32_t v = 0;
    for (char c : digits) {
        uint32_t d = static_cast<uint32_t>(c - '0');
        if (c < '0' || d >= radix) return false;
        v = v * radix + d;
    }
    *value = v;
    return true;
}

// A word as a number in the first notation that fits; false if it is a name.
bool parse_number(std::string_view w, uint32_t* value) {
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X') && parse_hex(w.substr(2), value)) return true;
    if (w.size() > 1 && w[0] == '$' && parse_hex(w.substr(1), value)) return true;
    char last = w.back();
    if (w.size() > 1 && (last == 'h' || last == 'H') && parse_hex(w.substr(0, w.size() - 1), value)) return true;
    if (w.size() > 1 && (last == 'b' || last == 'B') && parse_radix(w.substr(0, w.size() - 1), 2, value)) return true;
    if (w[0] == '0' && parse_radix(w, 8, value)) return true;
    return parse_radix(w, 10, value);
}

uint32_t apply(expr_op op, uint32_t a, uint32_t b, bool* ok) {
    auto sa = static_cast<int32_t>(a), sb = static_cast<int32_t>(b);
    switch (op) {
    case OP_MUL: return a * b;
    case OP_DIV:
    case OP_MOD:
        if (b == 0) {
            *ok = false;
            return 0;
        }
        // -2147483648 / -1 wraps like all arithmetic: quotient -2147483648, remainder 0.
        if (sa == INT32_MIN && sb == -1) return op == OP_DIV ? a : 0;
        return static_cast<uint32_t>(op == OP_DIV ? sa / sb : sa % sb);
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_AND: return a & b;
    case OP_OR: return a | b;
    case OP_XOR: return a ^ b;
    // Shift counts are taken as unsigned: 32 or more (so also every negative
    // count) shifts all bits out, giving 0 for "<<" and the sign for ">>".
    case OP_SHL: return b >= 32 ? 0 : a << b;
    case OP_SHR: return static_cast<uint32_t>(b >= 32 ? (sa < 0 ? -1 : 0) : sa >> b);
    case OP_EQ: return a == b;
    case OP_NE: return a != b;
    case OP_LT: return sa < sb;
    case OP_GT: return sa > sb;
    case OP_LE: return sa <= sb;
    case OP_GE: return sa >= sb;
    case OP_LAND: return a != 0 && b != 0;
    case OP_LOR: return a != 0 || b != 0;
    default: *ok = false; return 0;
    }
}

// Replaces every character literal by its decimal value and cuts the text
// at the first ';' outside a literal (the result is never longer). False for
// a malformed literal.
bool expand_literals(std::string_view text, char* out, std::size_t* length) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ';') break;
        if (c != '\'') {
            out[n++] = c;
            continue;
        }
        if (i + 1 >= text.size()) return false;
        unsigned char ch = static_cast<unsigned char>(text[i + 1]);
        std::size_t close = i + 2;
        if (ch == '\\') {
            if (i + 2 >= text.size()) return false;
            char e = text[i + 2];
            ch = e == '0' ? 0 : e == 'n' ? 10 : e == 'r' ? 13 : e == 't' ? 9 : static_cast<unsigned char>(e);
            close = i + 3;
        }
        if (close >= text.size() || text[close] != '\'') return false;
        n += static_cast<std::size_t>(std::snprintf(out + n, 4, "%u", asm_convchar(ch)));
        i = close;
    }
    *length = n;
    return true;
}

// Fixed stacks: a text of at most EXPR_MAXTEXT characters holds no more
// operands or operators than that.
template <class T>
struct expr_stack {
    std::array<T, EXPR_MAXTEXT> items;
    std::size_t count = 0;
    void clear() { count = 0; }
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }
    void push_back(T v) { items[count++] = v; }
    void pop_back() { --count; }
    T& back() { return items[count - 1]; }
};

struct expr_stacks {
    expr_stack<uint32_t> values;
    expr_stack<expr_op> ops;
    std::array<char, EXPR_MAXTEXT> literals;
};

uint64_t namelookups = 0;

expr_stacks& stacks() {
    static expr_stacks s;
    return s;
}

bool reduce_top(expr_stacks& st) {
    expr_op op = st.ops.back();
    st.ops.pop_back();
    if (st.values.size() < 2) return false;
    uint32_t b = st.values.back();
    st.values.pop_back();
    bool ok = true;
    st.values.back() = apply(op, st.values.back(), b, &ok);
    return ok;
}

int evaluate(std::string_view s, uint32_t* result, bool allowsymbols) {
    expr_stacks& st = stacks();
    st.values.clear();
    st.ops.clear();
    std::size_t i = 0, n = s.size();
    // A zero divisor or an unmatched ')' fails the evaluation only once every
    // operand has been read: a name not known yet still gives EXPR_UNKNOWN.
    bool failed = false;
    auto skip = [&] {
        while (i < n && asm_isblank(s[i])) ++i;
    };
    for (;;) {
        // An operand, with its groups and at most one unary operator.
        skip();
        if (i >= n) return EXPR_FAILED;
        char c = s[i];
        if (c == '(') {
            st.ops.push_back(OP_GROUP);
            ++i;
            continue;
        }
        char unary = 0;
        if (c == '-' || c == '+' || c == '~' || c == '!') {
            unary = c;
            ++i;
            skip();
            if (i < n && unary == '!' && s[i] == '!') {  // "!!" cancels
                ++i;
                continue;
            }
            if (i < n && (s[i] == '-' || s[i] == '+' || s[i] == '~' || s[i] == '!')) return EXPR_FAILED;
            if (i < n && s[i] == '(') {
                ++i;
                st.ops.push_back(unary == '-'   ? OP_NEGGROUP
                                 : unary == '~' ? OP_COMPLGROUP
                                 : unary == '!' ? OP_NOTGROUP
                                                : OP_GROUP);
                continue;
            }
        }
        std::size_t start = i;
        while (i < n && asm_isnamechar(s[i])) ++i;
        if (i == start) return EXPR_FAILED;
        std::string_view word = s.substr(start, i - start);
        uint32_t v;
        if (!parse_number(word, &v)) {
            if (!allowsymbols) return EXPR_FAILED;
            ++namelookups;
            if (vars_value_get(word, &v) != 0) return EXPR_UNKNOWN;
        }
        if (unary == '-') v = 0u - v;
        else if (unary == '~') v = ~v;
        else if (unary == '!') v = v == 0;
        st.values.push_back(v);

        // Closing parentheses, then the end or a binary operator.
        for (;;) {
            skip();
            if (i >= n || s[i] != ')') break;
            ++i;
            while (!st.ops.empty() && st.ops.back() < OP_GROUP) failed |= !reduce_top(st);
            if (st.ops.empty()) {
                failed = true;
                continue;
            }
            expr_op group = st.ops.back();
            st.ops.pop_back();
            uint32_t& g = st.values.back();
            if (group == OP_NOTGROUP) g = g == 0;
            else if (group == OP_NEGGROUP) g = 0u - g;
            else if (group == OP_COMPLGROUP) g = ~g;
        }
        if (i >= n) break;
        expr_op op;
        std::size_t len;
        if (!binary_operator(s, i, &op, &len)) return EXPR_FAILED;
        i += len;
        int prio = expr_priority(op);
        while (!st.ops.empty() && st.ops.back() < OP_GROUP && expr_priority(st.ops.back()) >= prio)
            failed |= !reduce_top(st);
        st.ops.push_back(op);
    }
    while (!st.ops.empty()) {
        if (st.ops.back() >= OP_GROUP) return EXPR_FAILED;  // unbalanced '('
        failed |= !reduce_top(st);
    }
    if (failed || st.values.size() != 1) return EXPR_FAILED;
    *result = st.values.back();
    return EXPR_OK;
}

// The one-character prefixes that narrow a value: '<' and '>' give its low
// and high half (of the target's half width), and for a target with ROM
// pages '[' gives the address inside a 32 KiB page, ']' the page.
bool is_prefix(char c) {
    return c == '<' || c == '>' || ((c == '[' || c == ']') && asm_target_current().rompageprefixes);
}

uint32_t apply_prefix(char prefix, uint32_t v) {
    const unsigned half = asm_target_current().halfbits;
    const uint32_t mask = (1u << half) - 1;
    switch (prefix) {
    case '<': return v & mask;
    case '>': return (v >> half) & mask;
    case '[': return (v & 0x7FFF) | 0x8000;
    default: return v >> 15;  // ']'
    }
}

// The characters the first look at a text stops at: its end marks and the
// quote of a character literal.
constexpr std::array<bool, 256> scan_stops = [] {
    std::array<bool, 256> stops{};
    stops['\0'] = stops[';'] = stops['\''] = true;
    return stops;
}();

}  // namespace

uint64_t expr_namelookups() { return namelookups; }

int expr_evaluate(std::string_view text, uint32_t* value, bool allowsymbols) {
    if (text.size() >= EXPR_MAXTEXT) err_stringtoolong();
    // The text ends at a NUL or at a ';' outside a character literal.
    std::size_t end = 0;
    bool literal = false;
    for (;; ++end) {
        while (end < text.size() && !scan_stops[static_cast<unsigned char>(text[end])]) ++end;
        if (end == text.size() || text[end] != '\'') break;
        literal = true;
    }
    if (literal) {
        text = text.substr(0, text.find('\0'));
        char* lit = stacks().literals.data();
        std::size_t length = 0;
        if (!expand_literals(text, lit, &length)) return EXPR_FAILED;
        return expr_evaluate({lit, length}, value, allowsymbols);  // holds no quote any more
    }
    text = text.substr(0, end);

    std::size_t i = 0;
    while (i < text.size() && asm_isblank(text[i])) ++i;
    text.remove_prefix(i);
    char prefix = 0;
    if (!text.empty() && is_prefix(text[0])) {
        prefix = text[0];
        text.remove_prefix(1);
    }
    uint32_t v;
    int status = evaluate(text, &v, allowsymbols);
    if (status != EXPR_OK) return status;
    *value = prefix ? apply_prefix(prefix, v) : v;
    return EXPR_OK;
}
