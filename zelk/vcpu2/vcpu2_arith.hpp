// Translations of the vcpu2 instructions that compute on registers: moves
// and constants, arithmetic, logic, compares, tests, increments, shifts.
#pragma once

#include "vcpu2_record.hpp"

void vcpu2_tr_ld(const vcpu2_stmt& s);       // ld r,#v
void vcpu2_tr_mov(const vcpu2_stmt& s);      // mov r,s
void vcpu2_tr_tst(const vcpu2_stmt& s);      // tst r
void vcpu2_tr_incdec(const vcpu2_stmt& s);   // inc r,n and dec r,n (also with #n)
// A row whose translation is not built yet: ends the run naming the statement.
void vcpu2_tr_untranslated(const vcpu2_stmt& s);

inline constexpr vcpu_instr_cell<vcpu2_translator> vcpu2_arith_cells[] = {
    {VCPU_FORM_REG_IMM, "ld", vcpu2_tr_ld},
    {VCPU_FORM_REG_REG, "mov", vcpu2_tr_mov},
    {VCPU_FORM_REG, "tst", vcpu2_tr_tst},
    {VCPU_FORM_REG_EXPR, "inc", vcpu2_tr_incdec},
    {VCPU_FORM_REG_EXPR, "dec", vcpu2_tr_incdec},
    {VCPU_FORM_REG_IMM, "inc", vcpu2_tr_incdec},
    {VCPU_FORM_REG_IMM, "dec", vcpu2_tr_incdec},

    {VCPU_FORM_REG_IMM, "sext", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "tst", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "ldp", vcpu2_tr_untranslated},
    {VCPU_FORM_REG, "not", vcpu2_tr_untranslated},
    {VCPU_FORM_REG, "neg", vcpu2_tr_untranslated},
    {VCPU_FORM_REG, "tstd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG, "asr", vcpu2_tr_untranslated},
    {VCPU_FORM_REG, "asrd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_EXPR, "sftl", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_EXPR, "sftr", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_EXPR, "rotl", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_EXPR, "rotr", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_EXPR, "incd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_EXPR, "decd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "incd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "decd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "movlh", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "movhl", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "movd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "addd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "and", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "or", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "xor", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "adc", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "sbc", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "cmpu", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "cmps", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "andd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "ord", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "xord", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "adcd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "sbcd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "cmpud", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_REG, "cmpsd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "addd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "subd", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "and", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "or", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "xor", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "adc", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "sbc", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "cmpu", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "cmps", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "add", vcpu2_tr_untranslated},
    {VCPU_FORM_REG_IMM, "sub", vcpu2_tr_untranslated},
};
