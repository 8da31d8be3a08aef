// The targets built into this program, by target number. A target that is
// added fills its row with the hooks its folder provides.
#include "asm_target.hpp"
#include "torva_asm.hpp"

const asm_target_hooks* const asm_target_table[TARGET_COUNT] = {
    &torva_target_hooks,  // TARGET_TORVA
    nullptr,              // TARGET_VCPU: not built yet
    nullptr,              // TARGET_VCPU2: not built yet
};
