// The vcpu statement syntax (mnemonic and operand forms, shared with the
// vcpu2 translator) and the vcpu statement assembler.
#pragma once

#include "lineobject.hpp"
#include "vcpu_instr.hpp"

#include <cstdint>
#include <string_view>

// Reads the mnemonic at `p` (the statement ends at `end`) into `name` and
// returns the position behind it. More than eight letters, or a letter run
// not ended by a blank or the statement end, ends the run.
const char* vcpu_read_mnemonic(const char* p, const char* end, vcpu_name& name);

struct vcpu_operands {
    int form = VCPU_FORM_NONE;
    unsigned ra = 0, rb = 0, rc = 0;
    uint32_t value = VCPU_NOVALUE;  // bit 31 cleared when resolved
    bool unresolved = false;        // the expression is not known yet
    std::string_view expr;          // the expression's text, empty without one
};

// Classifies and evaluates the operand text [p, end); a text that fits no
// operand form ends the run.
vcpu_operands vcpu_parse_operands(const char* p, const char* end);

// The vcpu target's statement hook: encodes the statement at `text`.
int asm_vcpu_assemble(lineobject* line, char* text);
