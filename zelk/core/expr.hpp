// The expression evaluator: text to a 32-bit value.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int EXPR_OK = 0;
constexpr int EXPR_FAILED = -1;   // syntax error, division by zero, a name where none is allowed
constexpr int EXPR_UNKNOWN = -7;  // a name that is neither a variable nor a label (yet)

constexpr std::size_t EXPR_MAXTEXT = 2048;  // longer texts end the run with "String too long"

// Evaluates `text` up to its end or the first ';' outside a character
// literal. Names are looked up only when `allowsymbols` is set.
int expr_evaluate(std::string_view text, uint32_t* value, bool allowsymbols);
// How many names the evaluations so far have looked up: an evaluation that
// leaves the count as it was depends on its text alone.
uint64_t expr_namelookups();
