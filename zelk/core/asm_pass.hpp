// Statement processing and the assembly passes.
#pragma once

#include "asm_text.hpp"
#include "lineobject.hpp"

#include <cstdint>
#include <string_view>

struct segentry;

// 0 on success, else the srcref of the first line still unresolved after
// the last pass (1 if that srcref is 0).
uint32_t asm_assemble(bool verbose);
uint32_t asm_pass(uint32_t pass, bool verbose);
uint32_t asm_getpass();
bool asm_isrerun();  // in the vcpu2 dead-code rerun

// Processes one statement (the core directives, or hands it to the target).
void asm_processline(lineobject* line);

// Character mode: in PETSCII mode letters are converted for the machine.
void asm_setpetscii(bool on);
bool asm_ispetscii();
unsigned asm_convchar(unsigned char c);

// Defines the line's label (its leading word) at `address`, once.
void asm_definelabel(lineobject* line, uint32_t address);
// The segment module's address-assigned callback: defines the label of the
// entry's line.
void asm_definelabel_cb(segentry* entry, void* data);
// The segment module's move callback: the label of the entry's line moves
// to the entry's new address.
void asm_movelabel_cb(segentry* entry, void* data);

// The vcpu2 dead-code rerun (set by the vcpu2 options).
void asm_setdeadcoderemoval(bool on);
bool asm_isverbose();

void asm_reset();

// The label of a statement: the run of name characters in the first column
// (a line starting with "org " has none), with an optional ':' behind it.
struct asm_label {
    const char* end;     // end of the label's name; the line's text when there is none
    const char* cursor;  // the statement after the label
    bool present;
};
asm_label asm_splitlabel(const lineobject* line);
