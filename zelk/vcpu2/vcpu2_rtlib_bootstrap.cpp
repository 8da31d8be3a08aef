// The target table of zelk_bootstrap, the native assembler that the build
// uses to assemble the sources zelk carries (the vcpu2 runtime library
// block) before zelk itself, with the vcpu2 target, can be linked.
#include "asm_target.hpp"
#include "torva_asm.hpp"

const asm_target_hooks* asm_target_table[TARGET_COUNT] = {
    &torva_target_hooks,  // TARGET_TORVA
    nullptr,              // TARGET_VCPU: not needed to build the kit
    nullptr,              // TARGET_VCPU2: its runtime library is what is built
};
