// The symbol table: preprocessor defines, labels, assembler variables and
// macro names. The kind is part of the key: one name can exist once per kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct asm_macro;

constexpr std::size_t VARS_MAXNAME = 1024;  // names this long or longer are never stored

// Defines. value null or "" = a define without value. -3 if the name is
// defined already (srcref then returns the earlier definition's srcref).
int vars_define_set(std::string_view name, const char* value, uint32_t* srcref);
void vars_define_delete(std::string_view name);
bool vars_define_isset(std::string_view name);
const char* vars_define_get(std::string_view name);  // "" without value; null if not defined
std::size_t vars_define_count();

// Labels: 0, or -1 when the label exists with another address.
int vars_labeladr_set(std::string_view name, uint32_t address);
// A label whose place moved (its segment, still empty, was bound anew).
void vars_labeladr_move(std::string_view name, uint32_t address);
int vars_labeladr_get(std::string_view name, uint32_t* address);

// Variables: `set` (isset) overwrites; `equ` fails (-1) on a different value.
int vars_var_set(std::string_view name, uint32_t value, bool isset);
int vars_var_get(std::string_view name, uint32_t* value);

int vars_macro_add(std::string_view name, asm_macro* macro);
int vars_macro_get(std::string_view name, asm_macro** macro);

// Value of a name in an expression: the variable, else the label; -7 if neither.
int vars_value_get(std::string_view name, uint32_t* value);

// The names that stand for a value in the end: every label and every
// variable that `equ` gave its value (a variable last given by `set` is a
// counter, not a symbol); a name that is both gives its variable's value,
// as expressions see it. In the order the names were first used.
struct vars_symbol {
    std::string_view name;
    uint32_t value;
};
std::vector<vars_symbol> vars_symbols();

void vars_clear();
void vars_free();
std::size_t vars_count();
// How many label addresses and new variable values have been set so far.
uint64_t vars_factcount();
