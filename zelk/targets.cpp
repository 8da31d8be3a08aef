// The targets built into this program, by target number. A target that is
// added fills its row with the hooks its folder provides.
#include "asm_target.hpp"
#include "torva_asm.hpp"
#include "vcpu2_target.hpp"
#include "vcpu_target.hpp"

const asm_target_hooks* asm_target_table[TARGET_COUNT] = {
    &torva_target_hooks,  // TARGET_TORVA
    &vcpu_target_hooks,   // TARGET_VCPU
    &vcpu2_target_hooks,  // TARGET_VCPU2
};
