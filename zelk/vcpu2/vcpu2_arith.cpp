// Translations of the register moves and constants, the register test and
// the increments and decrements.
#include "vcpu2_arith.hpp"

#include "err.hpp"
#include "vcpu2_emit.hpp"
#include "vcpu2_regs.hpp"

namespace {

using desc = vcpu2_desc;

constexpr uint32_t VCPU2_MINUSONE = 0x7FFFFFFF;

}  // namespace

void vcpu2_tr_untranslated(const vcpu2_stmt& s) {
    const lineobject* l = s.rec->line;
    err_fail("INTERNAL: the vcpu2 statement \"%.*s\" has no translation yet",
             l->stmtlen - static_cast<int>(l->stmt - l->text), l->stmt);
}

// ld r,#v: a 16-bit constant through X/Y, or r cleared.
void vcpu2_tr_ld(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    vcpu2_check_bits(s.value, 16);
    if (s.value != 0 || (rec.choice & VCPU2_CHOICE_UNRESOLVED)) {
        vcpu2_load_xy_const(rec, s.value, s.expr, "load value");
        const bool known = s.value != VCPU_NOVALUE;
        vcpu2_store_xy(rec, s.r1, desc::keep(), known ? desc::constant(s.value & 0xFF) : desc::unknown(),
                       known ? desc::constant((s.value >> 8) & 0xFF) : desc::unknown());
    }
    else vcpu2_clear_reg(rec, s.r1);
    vcpu2_fastptr_update(rec, s.r1);
}

// mov r,s: X/Y then hold both registers' bytes.
void vcpu2_tr_mov(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const bool inplace = vcpu2_load_xy(rec, s.r2);
    const desc given = inplace ? desc::keep() : desc::unknown();
    vcpu2_store_xy(rec, s.r1, desc::keep(), given, given);
    vcpu2_track_add_x(rec, desc::copy(vcpu2_lo(s.r1)));
    vcpu2_track_add_x(rec, desc::copy(vcpu2_lo(s.r2)));
    vcpu2_track_add_y(rec, desc::copy(vcpu2_hi(s.r1)));
    vcpu2_track_add_y(rec, desc::copy(vcpu2_hi(s.r2)));
    vcpu2_fastptr_update(rec, s.r1);
}

// tst r: the zero flag from r; nothing when the flags tell already.
void vcpu2_tr_tst(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    vcpu2_reg_read(s.r1);
    if (vcpu2_remember(rec, rec.track.zreg == vcpu2_zreg::reg16(s.r1))) return vcpu2_track_keep(rec);
    vcpu2_test_in_a(rec, s.r1);
    vcpu2_set_zeroflag(rec);
    vcpu2_track_end(rec, desc::copy(VCPU2_FLAGS), desc::keep(), desc::keep(), 1);
    vcpu2_track_zreg(rec, vcpu2_zreg::reg16(s.r1));
}

// inc r,n and dec r,n: by 1 inline, by other counts through the runtime
// (which takes the register's name in X and the count in Y). Both leave
// the flags register with the zero test of r in A.
void vcpu2_tr_incdec(const vcpu2_stmt& s) {
    vcpu2_linerec& rec = *s.rec;
    const unsigned r = s.r1;
    const uint8_t lo = vcpu2_lo(r), hi = vcpu2_hi(r);
    vcpu2_check_count(s.value);
    // A resolved -1 is accepted as a count and taken as all ones.
    const uint32_t count = s.value == VCPU2_MINUSONE ? 0xFF : s.value;
    const bool inc = s.instr->name == vcpu_makename("inc");
    vcpu2_reg_read(r);
    desc x = desc::keep(), y = desc::keep();
    if (count == 1 && inc) {
        const unsigned nonzero = vcpu2_newlabel();
        vcpu2_emit("INC  $%02X     ;increment r%u.l", lo, r);
        vcpu2_emit("JNZ  %s", vcpu2_labelname(nonzero).c_str());
        vcpu2_emit("INC  $%02X     ;increment r%u.h", hi, r);
        vcpu2_set_zeroflag(rec, nonzero);
    }
    else if (count == 1 && vcpu2_optlevel() != VCPU2_OS) {
        const unsigned nonzero = vcpu2_newlabel();
        vcpu2_emit("LDA  $%02X     ;test r%u.l", lo, r);
        vcpu2_emit("JNZ  %s", vcpu2_labelname(nonzero).c_str());
        vcpu2_emit("DEC  $%02X     ;decrement r%u.h", hi, r);
        vcpu2_setlabel(nonzero);
        vcpu2_emit("DEC");
        vcpu2_emit("STA  $%02X     ;decrement r%u.l", lo, r);
        vcpu2_emit("ORA  $%02X     ;OR with register r%u.h, sets Z-flag", hi, r);
        vcpu2_set_zeroflag(rec);
    }
    else {
        vcpu2_load_xy_const(rec, count * 256 + 2 * r, {}, "load register name and count");
        vcpu2_emit("%s", inc ? "JSR  vcpu_inc" : "JSR  vcpu_dec");
        vcpu2_reg_written(VCPU2_FLAGSREG, vcpu2_write::changed);
        x = desc::constant(static_cast<uint8_t>(2 * r));
        y = desc::constant(static_cast<uint8_t>(count));
    }
    vcpu2_track_forget_reg(rec, r);
    vcpu2_track_end(rec, desc::copy(VCPU2_FLAGS), x, y, 1);
    vcpu2_track_zreg(rec, vcpu2_zreg::reg16(r));
    vcpu2_reg_written(r, vcpu2_write::changed);
    vcpu2_fastptr_update(rec, r);
}
