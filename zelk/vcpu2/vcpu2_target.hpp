// The vcpu2 target: its statement hook (the translation driver), its other
// hooks, and the placement of the runtime library block in ROM pages.
#pragma once

#include "asm_target.hpp"
#include "lineobject.hpp"

#include <cstdint>

// The statement hook: translates a vcpu2 statement into native lines behind
// it, or assembles a line that the translator generated.
int asm_vcpu2_assemble(lineobject* line, char* text);

// ROM pages (zelk/vcpu2/vcpu2_pages.cpp).
// Pass 1, after a statement that emitted code: continues the program in the
// next ROM page when the page is nearly full.
void vcpu2_check_page_switch(lineobject* stmt);
void vcpu2_org(lineobject* line, uint32_t address);
void vcpu2_checkalign(uint32_t address, uint32_t alignment);
void vcpu2_memconfig();
void vcpu2_pages_reset();

extern const asm_target_hooks vcpu2_target_hooks;
