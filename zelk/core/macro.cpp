// Macros. This build has no macro support yet: a definition is rejected,
// and since none can exist no word is a macro invocation.
#include "macro.hpp"

#include "err.hpp"

void asm_macro_init() {}
void asm_macro_free() {}

void asm_macro_define(lineobject* /*line*/, const char* /*labelend*/, const char* /*text*/, bool /*verbose*/) {
    err_fail("Macros are not supported yet");
}

int asm_macro_invoke(lineobject* /*line*/, const char* /*cursor*/) { return 0; }
