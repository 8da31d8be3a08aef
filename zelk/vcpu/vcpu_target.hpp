// The vcpu target's hooks besides the statement assembler: set-up, the
// program header at address 0, `.targetop`, the instruction alignment check
// and the memory configuration written at the end.
#pragma once

#include "asm_target.hpp"

#include <cstddef>
#include <cstdint>

constexpr std::size_t VCPU_HEADER_SIZE = 16;
constexpr std::size_t VCPU_HEADER_MEMCONFIG = 5;  // offset of the memory configuration byte

// Largest vcpu_stack_size (58 KB) and vcpu_heap_size (992 KB).
constexpr uint32_t VCPU_MAXSTACK = 0xE800;
constexpr uint32_t VCPU_MAXHEAP = 0xF8000;

bool vcpu_is_setup();
void vcpu_setup();
void vcpu_org(lineobject* line, uint32_t value);
void asm_vcpu_address_assigned(segentry* entry, segentry* prev);
void vcpu_finish();

// Bits 0-5: heap pages of 16 KB; bits 6-7: stack pages beyond the first 10 KB.
uint8_t vcpu_memconfig(uint32_t stacksize, uint32_t heapsize);
// The configuration the symbols vcpu_stack_size and vcpu_heap_size ask for
// (one not known counts as 0); a size beyond its limit ends the run.
uint8_t vcpu_memconfig_of_symbols();

extern const asm_target_hooks vcpu_target_hooks;
