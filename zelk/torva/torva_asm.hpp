// The native instruction assembler and the torva target's hooks.
#pragma once

#include "asm_target.hpp"
#include "lineobject.hpp"

#include <cstdint>

// Assembles the statement at `mnemonic` (ending at `end`) in pass `pass`:
// -1 when the word is not a native mnemonic, 0 when handled (encoded, or
// left unresolved for a later pass). Every other outcome ends the run.
// With `rompagejumps` the target of a jump is a code address seen through
// its 32 KiB ROM page: its low 15 bits with bit 15 set (the code that the
// vcpu2 translator generates).
int torva_asm_line(lineobject* line, const char* mnemonic, const char* end, uint32_t pass, bool rompagejumps);

void torva_init();

extern const asm_target_hooks torva_target_hooks;
