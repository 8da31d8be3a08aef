// Translations of the vcpu2 instructions that reach memory and the machine:
// loads and stores, I/O, push and pop, stk, system calls, runtime calls.
#pragma once

#include "vcpu2_record.hpp"

void vcpu2_tr_ldb_abs(const vcpu2_stmt& s);    // ldb r,addr
void vcpu2_tr_stb_abs(const vcpu2_stmt& s);    // stb r,addr
void vcpu2_tr_word_abs(const vcpu2_stmt& s);   // ldw r,addr and stw r,addr
void vcpu2_tr_dword_abs(const vcpu2_stmt& s);  // ldd r,addr and std r,addr
void vcpu2_tr_indirect(const vcpu2_stmt& s);   // ldb ... std r,(s) and r,(s+o)
void vcpu2_tr_in_port(const vcpu2_stmt& s);    // in r,port
void vcpu2_tr_in_ind(const vcpu2_stmt& s);     // in r,(s)
void vcpu2_tr_out_port(const vcpu2_stmt& s);   // out r,port
void vcpu2_tr_out_ind(const vcpu2_stmt& s);    // out r,(s)
void vcpu2_tr_pushpop(const vcpu2_stmt& s);    // push r,s and pop r,s
void vcpu2_tr_stk(const vcpu2_stmt& s);        // stk r,n
void vcpu2_tr_sys(const vcpu2_stmt& s);        // sys r,s,v
void vcpu2_tr_sc(const vcpu2_stmt& s);         // sc r,s,t,v
void vcpu2_tr_runtime(const vcpu2_stmt& s);    // mul ... sout: a call of a runtime routine
void vcpu2_tr_gtb(const vcpu2_stmt& s);        // gtbv r,n and gtbp r,n

inline constexpr vcpu_instr_cell<vcpu2_translator> vcpu2_mem_cells[] = {
    {VCPU_FORM_REG, "gts", vcpu2_tr_runtime},
    {VCPU_FORM_REG, "cin", vcpu2_tr_runtime},
    {VCPU_FORM_REG, "cout", vcpu2_tr_runtime},
    {VCPU_FORM_REG, "sout", vcpu2_tr_runtime},
    {VCPU_FORM_REG_EXPR, "stk", vcpu2_tr_stk},
    {VCPU_FORM_REG_EXPR, "gtbv", vcpu2_tr_gtb},
    {VCPU_FORM_REG_EXPR, "gtbp", vcpu2_tr_gtb},
    {VCPU_FORM_REG_EXPR, "ldb", vcpu2_tr_ldb_abs},
    {VCPU_FORM_REG_EXPR, "ldw", vcpu2_tr_word_abs},
    {VCPU_FORM_REG_EXPR, "stb", vcpu2_tr_stb_abs},
    {VCPU_FORM_REG_EXPR, "stw", vcpu2_tr_word_abs},
    {VCPU_FORM_REG_EXPR, "ldd", vcpu2_tr_dword_abs},
    {VCPU_FORM_REG_EXPR, "std", vcpu2_tr_dword_abs},
    {VCPU_FORM_REG_EXPR, "in", vcpu2_tr_in_port},
    {VCPU_FORM_REG_EXPR, "out", vcpu2_tr_out_port},
    {VCPU_FORM_REG_REG, "push", vcpu2_tr_pushpop},
    {VCPU_FORM_REG_REG, "pop", vcpu2_tr_pushpop},
    {VCPU_FORM_REG_REG, "slen", vcpu2_tr_runtime},
    {VCPU_FORM_REG_REG, "mul", vcpu2_tr_runtime},
    {VCPU_FORM_REG_REG, "mulx", vcpu2_tr_runtime},
    {VCPU_FORM_REG_REG, "muld", vcpu2_tr_runtime},
    {VCPU_FORM_REG_REG, "div", vcpu2_tr_runtime},
    {VCPU_FORM_REG_REG, "divd", vcpu2_tr_runtime},
    {VCPU_FORM_REG_REG, "modd", vcpu2_tr_runtime},
    {VCPU_FORM_REG_REG, "sout", vcpu2_tr_runtime},
    {VCPU_FORM_REG_IND, "ldb", vcpu2_tr_indirect},
    {VCPU_FORM_REG_IND, "ldw", vcpu2_tr_indirect},
    {VCPU_FORM_REG_IND, "stb", vcpu2_tr_indirect},
    {VCPU_FORM_REG_IND, "stw", vcpu2_tr_indirect},
    {VCPU_FORM_REG_IND, "ldd", vcpu2_tr_indirect},
    {VCPU_FORM_REG_IND, "std", vcpu2_tr_indirect},
    {VCPU_FORM_REG_IND, "in", vcpu2_tr_in_ind},
    {VCPU_FORM_REG_IND, "out", vcpu2_tr_out_ind},
    {VCPU_FORM_REG_INDOFS, "ldb", vcpu2_tr_indirect},
    {VCPU_FORM_REG_INDOFS, "ldw", vcpu2_tr_indirect},
    {VCPU_FORM_REG_INDOFS, "stb", vcpu2_tr_indirect},
    {VCPU_FORM_REG_INDOFS, "stw", vcpu2_tr_indirect},
    {VCPU_FORM_REG_INDOFS, "ldd", vcpu2_tr_indirect},
    {VCPU_FORM_REG_INDOFS, "std", vcpu2_tr_indirect},
    {VCPU_FORM_REG3, "scpy", vcpu2_tr_runtime},
    {VCPU_FORM_REG3, "mset", vcpu2_tr_runtime},
    {VCPU_FORM_REG3, "mcpy", vcpu2_tr_runtime},
    {VCPU_FORM_REG2_EXPR, "sys", vcpu2_tr_sys},
    {VCPU_FORM_REG3_EXPR, "sc", vcpu2_tr_sc},
};
