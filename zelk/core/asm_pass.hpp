// Statement processing and the assembly passes.
#pragma once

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

// The vcpu2 dead-code rerun (set by the vcpu2 options).
void asm_setdeadcoderemoval(bool on);
bool asm_isverbose();

void asm_reset();

// Name characters of labels and symbols.
inline bool asm_isnamechar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '_' ||
           c == '@';
}
inline bool asm_isblank(char c) { return c == ' ' || c == '\t'; }

// A text equal to a lower-case keyword, without regard to case.
inline bool asm_equalword(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != word[i]) return false;
    }
    return true;
}

// The label of a statement: the run of name characters in the first column
// (a line starting with "org " has none), with an optional ':' behind it.
struct asm_label {
    const char* end;     // end of the label's name; the line's text when there is none
    const char* cursor;  // the statement after the label
    bool present;
};
asm_label asm_splitlabel(const lineobject* line);

// A keyword as a whole word (matched without case, followed by a blank, a
// tab or `end`): the text after it and its blanks, or null.
const char* asm_matchword(const char* p, const char* end, std::string_view word);
