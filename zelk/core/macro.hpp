// Macro definitions and invocations, called by statement processing.
#pragma once

#include "lineobject.hpp"

struct asm_macro;

void asm_macro_init();
void asm_macro_free();

// A `macro` line: `labelend` ends the macro's name (the line's label),
// `text` is the parameter list after the keyword. Reads the body lines up
// to `endmacro`.
void asm_macro_define(lineobject* line, const char* labelend, const char* text, bool verbose);

// 1 if the word at `cursor` is a macro name (its expansion is inserted
// after the line), else 0.
int asm_macro_invoke(lineobject* line, const char* cursor);

// Inserts the expansion of `macro` for the invoking `line`, with the
// arguments in [argstart, argend).
void asm_macro_expand(asm_macro* macro, lineobject* line, const char* argstart, const char* argend);
