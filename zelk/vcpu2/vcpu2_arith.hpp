// Translations of the vcpu2 instructions that compute on registers: moves
// and constants, arithmetic, logic, compares, tests, increments, shifts.
#pragma once

#include "vcpu2_record.hpp"

void vcpu2_tr_ld(const vcpu2_stmt& s);       // ld r,#v
void vcpu2_tr_mov(const vcpu2_stmt& s);      // mov r,s
void vcpu2_tr_tst(const vcpu2_stmt& s);      // tst r
void vcpu2_tr_incdec(const vcpu2_stmt& s);   // inc r,n and dec r,n (also with #n)

void vcpu2_tr_imm(const vcpu2_stmt& s);        // add, adc, sub, sbc, cmpu, cmps, sext r,#v
void vcpu2_tr_logic_imm(const vcpu2_stmt& s);  // and, or, xor r,#v
void vcpu2_tr_addd_imm(const vcpu2_stmt& s);   // addd r,#v
void vcpu2_tr_subd_imm(const vcpu2_stmt& s);   // subd r,#v
void vcpu2_tr_regs(const vcpu2_stmt& s);       // the two-register forms
void vcpu2_tr_tst_imm(const vcpu2_stmt& s);    // tst r,#v
void vcpu2_tr_tstd(const vcpu2_stmt& s);       // tstd r
void vcpu2_tr_incdecd(const vcpu2_stmt& s);    // incd r,n and decd r,n (also with #n)
void vcpu2_tr_shift(const vcpu2_stmt& s);      // sftl, sftr, rotl, rotr r,n
void vcpu2_tr_not(const vcpu2_stmt& s);        // not r
void vcpu2_tr_neg(const vcpu2_stmt& s);        // neg r
void vcpu2_tr_asr(const vcpu2_stmt& s);        // asr r, asrd r
void vcpu2_tr_ldp(const vcpu2_stmt& s);        // ldp r,#v
void vcpu2_tr_movbyte(const vcpu2_stmt& s);    // movlh r,s and movhl r,s
void vcpu2_tr_movd(const vcpu2_stmt& s);       // movd r,s

inline constexpr vcpu_instr_cell<vcpu2_translator> vcpu2_arith_cells[] = {
    {VCPU_FORM_REG_IMM, "ld", vcpu2_tr_ld},
    {VCPU_FORM_REG_REG, "mov", vcpu2_tr_mov},
    {VCPU_FORM_REG, "tst", vcpu2_tr_tst},
    {VCPU_FORM_REG_EXPR, "inc", vcpu2_tr_incdec},
    {VCPU_FORM_REG_EXPR, "dec", vcpu2_tr_incdec},
    {VCPU_FORM_REG_IMM, "inc", vcpu2_tr_incdec},
    {VCPU_FORM_REG_IMM, "dec", vcpu2_tr_incdec},

    {VCPU_FORM_REG_IMM, "sext", vcpu2_tr_imm},
    {VCPU_FORM_REG_IMM, "tst", vcpu2_tr_tst_imm},
    {VCPU_FORM_REG_IMM, "ldp", vcpu2_tr_ldp},
    {VCPU_FORM_REG, "not", vcpu2_tr_not},
    {VCPU_FORM_REG, "neg", vcpu2_tr_neg},
    {VCPU_FORM_REG, "tstd", vcpu2_tr_tstd},
    {VCPU_FORM_REG, "asr", vcpu2_tr_asr},
    {VCPU_FORM_REG, "asrd", vcpu2_tr_asr},
    {VCPU_FORM_REG_EXPR, "sftl", vcpu2_tr_shift},
    {VCPU_FORM_REG_EXPR, "sftr", vcpu2_tr_shift},
    {VCPU_FORM_REG_EXPR, "rotl", vcpu2_tr_shift},
    {VCPU_FORM_REG_EXPR, "rotr", vcpu2_tr_shift},
    {VCPU_FORM_REG_EXPR, "incd", vcpu2_tr_incdecd},
    {VCPU_FORM_REG_EXPR, "decd", vcpu2_tr_incdecd},
    {VCPU_FORM_REG_IMM, "incd", vcpu2_tr_incdecd},
    {VCPU_FORM_REG_IMM, "decd", vcpu2_tr_incdecd},
    {VCPU_FORM_REG_REG, "movlh", vcpu2_tr_movbyte},
    {VCPU_FORM_REG_REG, "movhl", vcpu2_tr_movbyte},
    {VCPU_FORM_REG_REG, "movd", vcpu2_tr_movd},
    {VCPU_FORM_REG_REG, "addd", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "and", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "or", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "xor", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "adc", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "sbc", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "cmpu", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "cmps", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "andd", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "ord", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "xord", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "adcd", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "sbcd", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "cmpud", vcpu2_tr_regs},
    {VCPU_FORM_REG_REG, "cmpsd", vcpu2_tr_regs},
    {VCPU_FORM_REG_IMM, "addd", vcpu2_tr_addd_imm},
    {VCPU_FORM_REG_IMM, "subd", vcpu2_tr_subd_imm},
    {VCPU_FORM_REG_IMM, "and", vcpu2_tr_logic_imm},
    {VCPU_FORM_REG_IMM, "or", vcpu2_tr_logic_imm},
    {VCPU_FORM_REG_IMM, "xor", vcpu2_tr_logic_imm},
    {VCPU_FORM_REG_IMM, "adc", vcpu2_tr_imm},
    {VCPU_FORM_REG_IMM, "sbc", vcpu2_tr_imm},
    {VCPU_FORM_REG_IMM, "cmpu", vcpu2_tr_imm},
    {VCPU_FORM_REG_IMM, "cmps", vcpu2_tr_imm},
    {VCPU_FORM_REG_IMM, "add", vcpu2_tr_imm},
    {VCPU_FORM_REG_IMM, "sub", vcpu2_tr_imm},
};
