// Register names of the virtual CPUs: r0-r15, the pairs d0-d3, p0-p2 and sp,
// and the .l/.h views of a pair. Used by the vcpu assembler and the vcpu2
// translator alike.
#pragma once

#include <string_view>

// True when `text` begins with a register name: d, p or r and one or two
// digits, or sp, followed by the end of `text`, a blank, ')', '+', ',' or '.'.
bool vcpu_reg_isname(std::string_view text);

// Reads the register name at the start of `text` (vcpu_reg_isname holds),
// removes it and the blanks behind it from `text`, and returns its index
// 0-15. A name that is no valid register ends the run.
int vcpu_reg_parse(std::string_view& text);
