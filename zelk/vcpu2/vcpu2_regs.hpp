// The vcpu2 register model's emission helpers: each moves bytes between the
// zero-page registers and the native A, X and Y with the shortest sequence
// the register tracker allows, records its choice in the statement's next
// decision field (vcpu2_decision) and repeats it in every later
// translation. Then the tracker's bookkeeping, the peephole that removes
// the previous instruction, and the dead-store bookkeeping.
#pragma once

#include "vcpu2_record.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// ---- loads -------------------------------------------------------------------

// A := zero-page byte `zp`; `reg` is the register named in the comment.
// With `achanged` the translator has changed A since the tracker last saw it.
void vcpu2_load_a(vcpu2_linerec& rec, uint8_t zp, unsigned reg, bool achanged = false);
// X := r.l, Y := r.h. True when nothing had to be emitted.
bool vcpu2_load_xy(vcpu2_linerec& rec, unsigned r);
// X := low byte, Y := high byte of a 16-bit constant (VCPU_NOVALUE while
// unknown). `text` is the expression (empty: the value is written in hex).
void vcpu2_load_xy_const(vcpu2_linerec& rec, uint32_t value, std::string_view text, const char* comment);
// A, X, Y := a byte constant; empty `text` writes the value as "0x%02X".
void vcpu2_load_a_const(vcpu2_linerec& rec, uint32_t value, std::string_view text, const char* comment);
void vcpu2_load_x_const(vcpu2_linerec& rec, uint32_t value, std::string_view text);  // "load register name"
void vcpu2_load_y_const(vcpu2_linerec& rec, uint32_t value, std::string_view text, const char* comment);
void vcpu2_clear_a(vcpu2_linerec& rec);
void vcpu2_clear_x(vcpu2_linerec& rec);
void vcpu2_clear_y(vcpu2_linerec& rec);
// A := the flags register. True when A held it already (the status
// reflecting it, when the carry is needed).
bool vcpu2_load_flags(vcpu2_linerec& rec, bool carryneeded);
// A := offset low byte, X := offset high byte, Y := the name 2r of register r.
void vcpu2_load_name_offset(vcpu2_linerec& rec, uint32_t offset, std::string_view text, unsigned r);
// Which of A (1), X (2), Y (3) holds `d`, or 0; `which` 0 asks all three,
// 1 to 3 only that one.
int vcpu2_which_holds(vcpu2_linerec& rec, int which, vcpu2_desc d);

// ---- stores ------------------------------------------------------------------

// r := X/Y ("SPT"); the end state gets A, X, Y as given (X and Y also
// copies of r's bytes unless kept).
void vcpu2_store_xy(vcpu2_linerec& rec, unsigned r, vcpu2_desc a, vcpu2_desc x, vcpu2_desc y);
// r := 0.
void vcpu2_clear_reg(vcpu2_linerec& rec, unsigned r);
// Zero-page byte `dest` := byte `src`.
void vcpu2_copy_byte(vcpu2_linerec& rec, uint8_t dest, uint8_t src, const char* comment);
// The native carry into the flags register / the flags register's carry into
// the native carry (or nothing, when the previous statement's carry store
// could be removed).
void vcpu2_store_carry(vcpu2_linerec& rec);
void vcpu2_remove_carry(vcpu2_linerec& rec);
// After code whose native zero status is the result's zero test: the zero
// bit of the flags register from it. `label` (0: none) marks the code that
// computes it, for jumps of the translator into it.
void vcpu2_set_zeroflag(vcpu2_linerec& rec, unsigned label = 0);
// The A test of a 16-bit register: the native zero status tells whether r is 0.
void vcpu2_test_in_a(vcpu2_linerec& rec, unsigned r);

// ---- fast pointers -----------------------------------------------------------

// The runtime updates after register r was written.
void vcpu2_fastptr_update(vcpu2_linerec& rec, unsigned r);
// The "JSR  vcpu_<name>_fp<n>" text when the access through pointer register
// `reg` with offset `offset` (at most `limit`) goes through its fast
// pointer; empty when not.
std::string vcpu2_fastptr_routine(vcpu2_linerec& rec, unsigned reg, uint32_t offset, uint32_t limit,
                                  std::string_view name);

// ---- tracker -----------------------------------------------------------------

// Writes the statement's end state (which the working tracker then follows).
// A keep descriptor takes the previous statement's end value; flagsok
// VCPU2_FLAGSOK_KEEP keeps its flagsok.
void vcpu2_track_end(vcpu2_linerec& rec, vcpu2_desc a, vcpu2_desc x, vcpu2_desc y, uint8_t flagsok);
void vcpu2_track_keep(vcpu2_linerec& rec);   // the end state is the previous statement's
void vcpu2_track_clear(vcpu2_linerec& rec);  // the end state is all unknown
// r was written: no descriptor is a copy of its bytes any more.
void vcpu2_track_forget_reg(vcpu2_linerec& rec, unsigned r);
void vcpu2_track_add_x(vcpu2_linerec& rec, vcpu2_desc d);  // X's value is also in d
void vcpu2_track_add_y(vcpu2_linerec& rec, vcpu2_desc d);
// The zero bit of the flags register (in A at the end) describes `z`.
void vcpu2_track_zreg(vcpu2_linerec& rec, vcpu2_zreg z);

// ---- peephole ----------------------------------------------------------------

// The native instructions the peephole removes, by their first byte: STA
// and ROR on a zero-page byte (the second byte is the address).
constexpr uint8_t VCPU2_NATIVE_STA_ZP = 0x41;
constexpr uint8_t VCPU2_NATIVE_ROR_ZP = 0xEC;

// Pass 1: removes the previous statement's last instruction when it is the
// two bytes b0 b1 directly before this statement. True when removed (now or
// in pass 1).
bool vcpu2_drop_prev(vcpu2_linerec& rec, uint8_t b0, uint8_t b1);

// ---- dead stores ---------------------------------------------------------------

enum class vcpu2_write : uint8_t {
    oneline,  // a one-line store (vcpu2_emit_regstore)
    twoline,  // a two-line store (vcpu2_clear_reg)
    changed,  // a read-modify-write, a runtime result, a pop
};

// The value of r is used: its pending store is live.
void vcpu2_reg_read(unsigned r);
// r was written; a pending store of r before it was dead.
void vcpu2_reg_written(unsigned r, vcpu2_write kind);
// After a jump, call, return, halt or idle: the stored values may be read at the target.
void vcpu2_forget_stores();
void vcpu2_clear_stores();
