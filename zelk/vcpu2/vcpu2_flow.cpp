// Jumps, calls, returns, conditional jumps, the flag instructions and the
// processor-control instructions. A transfer inside the statement's ROM
// page is a native jump; any other goes through the runtime's vcpu_jump or
// vcpu_call. A forward target is not known in pass 1: the statement takes
// the far form then and shrinks to the near one when the target turns out
// to lie in the same page.
#include "vcpu2_flow.hpp"

#include "seg.hpp"
#include "vcpu2_emit.hpp"
#include "vcpu2_regs.hpp"

#include <string_view>

namespace {

using desc = vcpu2_desc;

// Near when the target lies in the statement's page, or when an earlier
// translation shrank it already.
bool near_target(const vcpu2_stmt& s) {
    return vcpu2_same_page(s.entry, s.value) || (s.rec->choice & VCPU2_CHOICE_JMPOVER);
}

// ---- instructions of one fixed line ---------------------------------------------

enum class after : uint8_t { unknown, keep };

struct fixed_row {
    std::string_view name;
    const char* line;
    bool forgetstores;
    after end;
};

constexpr fixed_row fixed_rows[] = {
    {"ret", "JMP  vcpu_ret", true, after::unknown},
    {"reti", "JMP  vcpu_ret", true, after::unknown},
    {"halt", "JMP  vcpu_halt", true, after::unknown},
    {"idle", "JSR  vcpu_idle", true, after::unknown},
    {"excl", "JSR  vcpu_excl", false, after::unknown},
    {"nop", "NOP", false, after::keep},
};

// ---- flag instructions --------------------------------------------------------------

struct flag_row {
    std::string_view name;
    const char* routine;  // at -Os
    const char* change;   // on the flags register in A
};

constexpr flag_row flag_rows[] = {
    {"clrc", "JSR  vcpu_clrc", "AND  #$7F    ;clear carry-flag"},
    {"setc", "JSR  vcpu_setc", "ORA  #$80    ;set carry-flag"},
    {"clrz", "JSR  vcpu_clrz", "AND  #$BF    ;clear zero-flag"},
    {"setz", "JSR  vcpu_setz", "ORA  #$40    ;set zero-flag"},
};

// ---- conditional jumps on the flags register ----------------------------------------

// How the flags in A are prepared: after the load the native sign is the
// carry; after SHL the native carry is the carry and the sign is the zero
// flag; after the AND the native zero status says both are clear.
enum class prepare : uint8_t { none, shift, isolate };

struct flagjump_row {
    std::string_view name;
    bool carry;  // the test needs the native status of the load itself
    prepare prep;
    const char* lead;     // first, in both forms, to the label behind the statement (or null)
    const char* near[2];  // to the target ((expression))
    const char* far[2];   // to the labels, before the far jump
};

// jpel jumps to its target from either near line; its far form skips the
// far jump (to the second label) when the carry is set and the zero flag
// clear, and enters it (at the first label) when the zero flag is set.
constexpr flagjump_row flagjump_rows[] = {
    {"jpz", false, prepare::shift, nullptr,
     {"JPV  ((%s)&0x7FFF)|0x8000  ;jump if zero-flag is set"},
     {"JNV  %s ;jump if zero-flag is not set"}},
    {"jpnz", false, prepare::shift, nullptr,
     {"JNV  ((%s)&0x7FFF)|0x8000  ;jump if zero-flag is not set"},
     {"JPV  %s ;jump if zero-flag is set"}},
    {"jpc", true, prepare::none, nullptr,
     {"JPV  ((%s)&0x7FFF)|0x8000  ;jump if carry-flag is set"},
     {"JNV  %s ;jump if carry-flag is not set"}},
    {"jpnc", true, prepare::none, nullptr,
     {"JNV  ((%s)&0x7FFF)|0x8000  ;jump if carry-flag is not set"},
     {"JPV  %s ;jump if carry-flag is set"}},
    {"jpgr", false, prepare::shift, "JNC  %s ;jump if carry is not set",
     {"JNV  ((%s)&0x7FFF)|0x8000  ;perform the jump if zero-flag is not set"},
     {"JPV  %s ;jump if zero-flag is set"}},
    {"jple", false, prepare::isolate, nullptr,
     {"JPZ  ((%s)&0x7FFF)|0x8000  ;perform the jump when the flags are cleared"},
     {"JNZ  %s ;jump if carry-flag or zero-flag is set"}},
    {"jpeg", false, prepare::isolate, nullptr,
     {"JNZ  ((%s)&0x7FFF)|0x8000  ;jump if carry-flag or zero-flag is set"},
     {"JPZ  %s ;do not jump when the flags are cleared"}},
    {"jpel", false, prepare::shift, nullptr,
     {"JNC  ((%s)&0x7FFF)|0x8000  ;perform the jump if carry is not set",
      "JPV  ((%s)&0x7FFF)|0x8000  ;perform the jump if zero-flag is set"},
     {"JPV  %s ;perform the jump if zero-flag is set", "JPC  %s ;do not perform the jump if carry is set"}},
};

// ---- conditional jumps on a register ------------------------------------------------

struct regjump_row {
    std::string_view name;
    // After tst, inc or dec of the register, which left its zero test in the
    // flags register in A, shifted into the native sign...
    const char* flagnear;
    const char* flagfar;
    // ...or after the register was ORed together in A (native zero status).
    const char* testnear;
    const char* testfar;
};

constexpr regjump_row regjump_rows[] = {
    {"jpz", "JPV  ((%s)&0x7FFF)|0x8000  ;jump if register r%u is zero", "JNV  %s ;jump if zero-flag is not set",
     "JPZ  ((%s)&0x7FFF)|0x8000  ;jump if register r%u is zero", "JNZ  %s ;jump if zero-flag is not set"},
    {"jpnz", "JNV  ((%s)&0x7FFF)|0x8000  ;jump if register r%u is not zero", "JPV  %s ;jump if zero-flag is set",
     "JNZ  ((%s)&0x7FFF)|0x8000  ;jump if register r%u is not zero", "JPZ  %s ;jump if zero-flag is set"},
};

}  // namespace

// ---- helpers of the control flow --------------------------------------------------------

void vcpu2_far_jump(std::string_view expr) {
    const int n = static_cast<int>(expr.size());
    vcpu2_emit("LPT  #((%.*s)&0x7FFF)|0x8000  ;load PC with target address of jump", n, expr.data());
    vcpu2_emit("LDAZ ((%.*s)>>15)+$%02X         ;load ROM-page number of destination page", n, expr.data(),
               VCPU2_ROMPAGES);
    vcpu2_emit("JMP  vcpu_jump");
}

bool vcpu2_same_page(const segentry* entry, uint32_t target) {
    const int32_t address = seg_entry_getaddr(entry);
    return address >= 0 && target != VCPU_NOVALUE && target >> 15 == static_cast<uint32_t>(address) >> 15;
}

// ---- translators --------------------------------------------------------------------------

void vcpu2_tr_fixed(const vcpu2_stmt& s) {
    const fixed_row& row = vcpu2_row(fixed_rows, s);
    vcpu2_emit("%s", row.line);
    if (row.end == after::keep) vcpu2_track_keep(*s.rec);
    if (row.forgetstores) vcpu2_forget_stores();
}

void vcpu2_tr_flag(const vcpu2_stmt& s) {
    const flag_row& row = vcpu2_row(flag_rows, s);
    vcpu2_linerec& rec = *s.rec;
    if (vcpu2_optlevel() == VCPU2_OS) {
        vcpu2_reg_read(VCPU2_FLAGSREG);
        vcpu2_emit("%s", row.routine);
    }
    else {
        // A flags store right before (another flag instruction's) is not needed.
        if (vcpu2_load_flags(rec, false)) vcpu2_drop_prev(rec, VCPU2_NATIVE_STA_ZP, VCPU2_FLAGS);
        vcpu2_emit("%s", row.change);
        vcpu2_emit_droppable("STA  $%02X     ;store flags register", VCPU2_FLAGS);
    }
    vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
    vcpu2_track_end(rec, desc::copy(VCPU2_FLAGS), desc::keep(), desc::keep(), 1);
    vcpu2_forget_stores();
}

// vcpu_clri returns the interrupt state in X/Y.
void vcpu2_tr_clri(const vcpu2_stmt& s) {
    vcpu2_emit("JSR  vcpu_clri");
    vcpu2_store_xy(*s.rec, s.r1, desc::unknown(), desc::unknown(), desc::unknown());
    vcpu2_fastptr_update(*s.rec, s.r1);
    vcpu2_forget_stores();
}

void vcpu2_tr_seti(const vcpu2_stmt& s) {
    vcpu2_load_a(*s.rec, vcpu2_lo(s.r1), s.r1);
    vcpu2_emit("JSR  vcpu_seti");
}

void vcpu2_tr_jump(const vcpu2_stmt& s) {
    vcpu2_check_bits(s.value, 20);
    if (near_target(s)) {
        vcpu2_emit("JMP  ((%s)&0x7FFF)|0x8000  ;jump", s.expr);
        vcpu2_fill_unused();
    }
    else vcpu2_far_jump(s.expr);
    vcpu2_forget_stores();
}

// The near call builds the frame that vcpu_call builds: the return address
// minus 1, then the ROM-page number of the caller's page.
void vcpu2_tr_call(const vcpu2_stmt& s) {
    vcpu2_check_bits(s.value, 20);
    const unsigned back = vcpu2_newlabel();
    if (near_target(s)) {
        vcpu2_emit("PUSA #((%s-1)&0x7FFF)|0x8000 ;load return address", vcpu2_labelname(back).c_str());
        vcpu2_emit("PUSH $%02X     ;load ROM-page number", VCPU2_ROMPAGES + vcpu2_get_rompage_idx());
        vcpu2_emit("JMP  ((%s)&0x7FFF)|0x8000  ;call subroutine", s.expr);
    }
    else {
        vcpu2_emit("LPT  #((%s)&0x7FFF)|0x8000  ;load PC address of call", s.expr);
        vcpu2_emit("LDAZ ((%s)>>15)+$%02X         ;load ROM-page number", s.expr, VCPU2_ROMPAGES);
        vcpu2_emit("JSR  vcpu_call");
    }
    vcpu2_setlabel(back);
    vcpu2_forget_stores();
}

// Jumps over the given number of bytes behind its code; the code there goes
// on, so the pending stores stay.
void vcpu2_tr_data(const vcpu2_stmt& s) {
    vcpu2_check_bits(s.value, 20);
    const unsigned behind = vcpu2_newlabel();
    vcpu2_emit("LPT  #((%s+(%s))&0x7FFF)|0x8000  ;load PC address of jump", vcpu2_labelname(behind).c_str(), s.expr);
    vcpu2_emit("LDAZ ((%s+(%s))>>15)+$%02X         ;load ROM-page number", vcpu2_labelname(behind).c_str(), s.expr, VCPU2_ROMPAGES);
    vcpu2_emit("JMP  vcpu_jump");
    vcpu2_setlabel(behind);
}

// The register pair r, r+1 holds a 32-bit code address.
void vcpu2_tr_jumpreg(const vcpu2_stmt& s) {
    vcpu2_load_a(*s.rec, vcpu2_lo(s.r1 + 1), s.r1 + 1);
    vcpu2_load_xy(*s.rec, s.r1);
    vcpu2_emit("JSR  vcpu_virt2phys_rom");
    vcpu2_emit("%s", s.instr->name == vcpu_makename("jump") ? "JMP  vcpu_jump" : "JSR  vcpu_call");
    vcpu2_forget_stores();
}

void vcpu2_tr_flagjump(const vcpu2_stmt& s) {
    const flagjump_row& row = vcpu2_row(flagjump_rows, s);
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 20);
    const bool two = row.far[1] != nullptr;
    const unsigned first = vcpu2_newlabel();
    const unsigned behind = two ? vcpu2_newlabel() : first;
    vcpu2_load_flags(rec, row.carry);
    if (row.prep == prepare::shift) vcpu2_emit("SHL");
    if (row.prep == prepare::isolate) vcpu2_emit("AND  #$C0    ;isolate carry- and zero-flag");
    if (row.lead) vcpu2_emit(row.lead, vcpu2_labelname(behind).c_str());
    if (near_target(s)) {
        for (const char* line : row.near)
            if (line) vcpu2_emit(line, s.expr);
        // A label that pass 1 placed behind the code stays there.
        if (!vcpu2_jump_over_unused(behind) && row.lead) vcpu2_setlabel(behind);
    }
    else {
        vcpu2_emit(row.far[0], vcpu2_labelname(first).c_str());
        if (two) {
            vcpu2_emit(row.far[1], vcpu2_labelname(behind).c_str());
            vcpu2_setlabel(first);
        }
        vcpu2_far_jump(s.expr);
        vcpu2_setlabel(behind);
    }
    if (row.carry) vcpu2_track_end(rec, desc::copy(VCPU2_FLAGS), desc::keep(), desc::keep(), 1);
    else vcpu2_track_end(rec, desc::unknown(), desc::keep(), desc::keep(), 0);
    vcpu2_forget_stores();
}

void vcpu2_tr_regjump(const vcpu2_stmt& s) {
    const regjump_row& row = vcpu2_row(regjump_rows, s);
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 20);
    const unsigned behind = vcpu2_newlabel();
    const bool inflags = vcpu2_remember(rec, rec.track.zreg == vcpu2_zreg::reg16(s.r1));
    if (inflags) vcpu2_emit("SHL");
    else vcpu2_test_in_a(rec, s.r1);
    if (near_target(s)) {
        vcpu2_emit(inflags ? row.flagnear : row.testnear, s.expr, s.r1);
        vcpu2_jump_over_unused(behind);
    }
    else {
        vcpu2_emit(inflags ? row.flagfar : row.testfar, vcpu2_labelname(behind).c_str());
        vcpu2_far_jump(s.expr);
        vcpu2_setlabel(behind);
    }
    vcpu2_track_end(rec, desc::unknown(), desc::keep(), desc::keep(), 0);
    vcpu2_forget_stores();
}
