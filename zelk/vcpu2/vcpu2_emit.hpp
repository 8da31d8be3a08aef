// The vcpu2 translation driver's services to the translators: the switches
// of the run, the emission of generated lines behind the statement being
// translated, local labels, and the shrinking of a statement in later passes.
#pragma once

#include "vcpu2_record.hpp"

#include <cstdint>
#include <string_view>

// ---- switches --------------------------------------------------------------

// Optimisation levels.
constexpr int VCPU2_O0 = 0;
constexpr int VCPU2_O1 = 1;
constexpr int VCPU2_O2 = 2;
constexpr int VCPU2_OS = 5;
constexpr int VCPU2_OFAST = 6;

int vcpu2_optlevel();
bool vcpu2_opt_code();            // trackers start with the previous statement's end state; peepholes
bool vcpu2_fast_stack();          // r14/r15 writes update the stack cache; push/pop and sp accesses use it
bool vcpu2_deadcode_request();    // dead-code removal was asked for (-O2 and up, --remove-dead-code)
bool vcpu2_fastptr(unsigned n);   // fast pointer pN (0-2) is on now
uint32_t vcpu2_pass();            // the pass being run
bool vcpu2_rerun();               // a pass of the dead-code rerun (1000 and up)

// ---- values ----------------------------------------------------------------

// Stops the run with "Value does not fit into N bit" when a resolved value
// needs more than `bits` bits (a resolved -1 arrives as 0x7FFFFFFF and fits;
// an unresolved value is checked once it is known).
void vcpu2_check_bits(uint32_t value, unsigned bits);
// A shift or step count (0-15): it must be known in pass 1. Returns the
// count; a resolved -1 is the count of all ones, 15, as the vcpu target
// encodes it.
uint32_t vcpu2_check_count(uint32_t value);

// ---- emission --------------------------------------------------------------

// One native source line behind the statement: an 8-character label field
// (the pending label, if any), then the text. In pass 1 the line is new; in
// later translations the statement's lines are rewritten in order. A "JSR"
// or "JMP" to a routine of the runtime library gets its fixed address.
void vcpu2_emit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A register store: left out in the dead-code rerun when it was found dead.
void vcpu2_emit_store(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A one-line store of register r: as vcpu2_emit_store, then the write mark.
void vcpu2_emit_regstore(unsigned r, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An instruction that the next statement may remove (vcpu2_drop_prev):
// left out in later translations when that happened in pass 1.
void vcpu2_emit_droppable(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Local labels. In pass 1 each call hands out a new number; later
// translations of the statement get the same numbers in the same order.
unsigned vcpu2_newlabel();
// The next generated line carries the label.
void vcpu2_setlabel(unsigned label);
struct vcpu2_labeltext {
    char text[16];
    const char* c_str() const { return text; }
};
// "_N@%04X"
vcpu2_labeltext vcpu2_labelname(unsigned label);

// The ROM page index of the statement (its address >> 15).
unsigned vcpu2_get_rompage_idx();

// Shrinking: in passes after the first, "unused" fillers over the rest of
// the statement's own lines, and once per statement a "JMP-" over them.
// vcpu2_jump_over_unused tells whether it emitted the jump.
void vcpu2_fill_unused();
bool vcpu2_jump_over_unused(unsigned label);
// Later translations: the next line of the statement stays as pass 1 wrote it.
void vcpu2_keep_line();

// ---- the statement being translated -----------------------------------------

// Starts a translation of the statement of `rec`: its per-translation
// fields start afresh (no previous statement, an empty tracker, no bytes,
// the first label and decision field) and emissions belong to it. The
// driver calls it; so do tests that drive a helper directly.
void vcpu2_begin(vcpu2_linerec& rec);
vcpu2_linerec& vcpu2_current();
