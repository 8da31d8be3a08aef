// The targets and the hook table through which the core reaches them. Each
// target provides one row of hooks; a target that is not built into this
// program has no row, and selecting it is an error.
#pragma once

#include "lineobject.hpp"

#include <cstdint>

struct segentry;

constexpr int TARGET_TORVA = 0;
constexpr int TARGET_VCPU = 1;
constexpr int TARGET_VCPU2 = 2;
constexpr int TARGET_COUNT = 3;

struct asm_target_hooks {
    const char* name;
    void (*init)();                                      // once at start, for every target
    void (*passstart)(uint32_t pass);                    // start of every pass
    void (*selected)();                                  // every `.target` line, every pass
    int (*assemble)(lineobject* line, char* text);       // -1: not a statement of this target
    void (*org)(lineobject* line, uint32_t value);       // every processed ORG line; value -1 when unknown
    int (*targetop)(lineobject* line, const char* text); // non-zero: invalid operation
    void (*addressassigned)(segentry* entry, segentry* prev);  // a code entry got its address (every target)
    uint32_t alignunit;                                  // default parameter of align_code
    void (*checkalign)(uint32_t address, uint32_t alignment);
    void (*finish)();                                    // after a successful assembly, for every target
    void (*cleanup)();                                   // at exit, for every target
};

// Rows by target number; null for a target that is not built (zelk/targets.cpp).
extern const asm_target_hooks* const asm_target_table[TARGET_COUNT];

bool asm_target_available(int target);
int asm_gettarget();
void asm_settarget(int target);
// A target given on the command line fixes the choice for the whole run.
void asm_target_fix(int target);
bool asm_target_isfixed();

void asm_target_init();
void asm_target_passstart(uint32_t pass);
void asm_target_selected();
int asm_target_assemble(lineobject* line, char* text);
void asm_target_org(lineobject* line, uint32_t value);
int asm_target_targetop(lineobject* line, const char* text);
void asm_target_addressassigned(segentry* entry, segentry* prev);
uint32_t asm_target_alignunit();
void asm_target_checkalign(uint32_t address, uint32_t alignment);
void asm_target_finish();
void asm_target_cleanup();
void asm_target_reset();
