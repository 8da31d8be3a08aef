// The targets and the hook table through which the core reaches them. Each
// target provides one row of hooks; a target that is not built into this
// program has no row, and selecting it is an error.
#pragma once

#include "lineobject.hpp"

#include <cstdint>
#include <span>
#include <string_view>

struct segentry;

constexpr int TARGET_TORVA = 0;
constexpr int TARGET_VCPU = 1;
constexpr int TARGET_VCPU2 = 2;
constexpr int TARGET_COUNT = 3;

// The command line's settings for the targets (only vcpu2 has any), handed
// to every target's init hook.
// Each switch and its "no" form are kept apart: the "no" form wins whatever
// their order, and --remove-dead-code asks for the relocatable code even
// when --no-remove-dead-code keeps the dead-code step from running.
struct asm_target_options {
    int optlevel = 2;               // -O0 .. -Ofast: 0, 1, 2, 2, 5, 6; -O2 when not given
    bool faststack = false;         // --fast-stack
    bool nofaststack = false;       // --no-fast-stack
    bool optcode = false;           // --opt-code
    bool nooptcode = false;         // --no-opt-code
    bool removedeadcode = false;    // --remove-dead-code
    bool noremovedeadcode = false;  // --no-remove-dead-code
    bool listnovcpu2 = false;       // -lnv

    bool operator==(const asm_target_options&) const = default;
};

// One `.targetop` operation of a target: its word (lower case) and what it
// does with the text after the word and its blanks, up to the statement end.
// A non-zero result makes the statement an invalid target operation.
struct asm_targetop {
    std::string_view word;
    int (*run)(lineobject* line, const char* args, const char* end);
};

struct asm_target_hooks {
    const char* name = nullptr;

    // What the core needs to know of the selected target.
    // Entries must lie below this address (0: the core sets no limit); an
    // entry beyond it fails with `addresserror`, and a binary image may not
    // reach beyond it. HEX files name 64 KiB banks when addresses can go
    // beyond 16 bits.
    uint64_t addressspace = 0;
    const char* addresserror = nullptr;
    unsigned halfbits = 16;        // the expression prefixes '<' and '>': low and high half of this width
    bool rompageprefixes = false;  // the prefixes '[' (address inside a 32 KiB ROM page) and ']' (its page)
    int listcolumn = 16;           // list file: the column of the line text
    int listbytes = 3;             // list file: bytes per row
    bool residentcompat = false;   // resident-assembler compatibility may be switched on

    void (*init)(const asm_target_options& options) = nullptr;  // once at start, for every target
    void (*passstart)(uint32_t pass) = nullptr;                 // start of every pass, for every target
    void (*selected)() = nullptr;                               // every `.target` line, every pass
    // A statement that is no core directive; `text` is its mnemonic (the
    // statement after the label). A LINE_GENERATED line comes whole: `text`
    // is the start of its text. -1: not a statement of this target.
    int (*assemble)(lineobject* line, char* text) = nullptr;
    void (*org)(lineobject* line, uint32_t value) = nullptr;        // every processed ORG line; value -1 when unknown
    // The `.targetop` operations; a target without any refuses the statement.
    std::span<const asm_targetop> targetops = {};
    void (*addressassigned)(segentry* entry, segentry* prev) = nullptr;  // a code entry got its address (every target)
    uint32_t alignunit = 1;                                      // default parameter of align_code
    void (*checkalign)(uint32_t address, uint32_t alignment) = nullptr;
    void (*finish)() = nullptr;                                  // after a successful assembly, for every target
    void (*cleanup)() = nullptr;                                 // at exit, for every target
};

// Rows by target number; null for a target that is not built (zelk/targets.cpp).
// The rows are fixed for a run; tests put rows of their own in.
extern const asm_target_hooks* asm_target_table[TARGET_COUNT];

bool asm_target_available(int target);
int asm_gettarget();
// The row of the selected target.
const asm_target_hooks& asm_target_current();
void asm_settarget(int target);
// A target given on the command line fixes the choice for the whole run.
void asm_target_fix(int target);
bool asm_target_isfixed();

void asm_target_init(const asm_target_options& options);
void asm_target_passstart(uint32_t pass);
void asm_target_selected();
int asm_target_assemble(lineobject* line, char* text);
void asm_target_org(lineobject* line, uint32_t value);
// Runs the operation of the selected target that `text` names (a whole word,
// without regard to case): its result, -1 when the target has no
// operations; an operation it does not have ends the run with "Invalid
// targetop".
int asm_target_targetop(lineobject* line, const char* text);
void asm_target_addressassigned(segentry* entry, segentry* prev);
uint32_t asm_target_alignunit();
void asm_target_checkalign(uint32_t address, uint32_t alignment);
void asm_target_finish();
void asm_target_cleanup();
void asm_target_reset();
