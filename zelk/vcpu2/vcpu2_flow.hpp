// Translations of the vcpu2 control flow and flag instructions: jumps,
// calls, returns, the conditional jumps, the flag instructions and the
// processor-control instructions.
#pragma once

#include "vcpu2_record.hpp"

#include <cstdint>
#include <string_view>

struct segentry;

// The three lines of a jump into another ROM page through vcpu_jump.
void vcpu2_far_jump(std::string_view expr);
// The statement (its entry) and the target lie in the same ROM page.
bool vcpu2_same_page(const segentry* entry, uint32_t target);

void vcpu2_tr_fixed(const vcpu2_stmt& s);      // ret, reti, halt, idle, excl, nop
void vcpu2_tr_flag(const vcpu2_stmt& s);       // clrc, setc, clrz, setz
void vcpu2_tr_clri(const vcpu2_stmt& s);
void vcpu2_tr_seti(const vcpu2_stmt& s);
void vcpu2_tr_jump(const vcpu2_stmt& s);       // jump expr
void vcpu2_tr_call(const vcpu2_stmt& s);       // call expr
void vcpu2_tr_data(const vcpu2_stmt& s);       // data expr
void vcpu2_tr_jumpreg(const vcpu2_stmt& s);    // jump r, call r
void vcpu2_tr_flagjump(const vcpu2_stmt& s);   // jpz ... jpel on the flags register
void vcpu2_tr_regjump(const vcpu2_stmt& s);    // jpz r,expr and jpnz r,expr

inline constexpr vcpu_instr_cell<vcpu2_translator> vcpu2_flow_cells[] = {
    {VCPU_FORM_NONE, "nop", vcpu2_tr_fixed},       {VCPU_FORM_NONE, "ret", vcpu2_tr_fixed},
    {VCPU_FORM_NONE, "reti", vcpu2_tr_fixed},      {VCPU_FORM_NONE, "idle", vcpu2_tr_fixed},
    {VCPU_FORM_NONE, "halt", vcpu2_tr_fixed},      {VCPU_FORM_NONE, "excl", vcpu2_tr_fixed},
    {VCPU_FORM_NONE, "clrc", vcpu2_tr_flag},       {VCPU_FORM_NONE, "setc", vcpu2_tr_flag},
    {VCPU_FORM_NONE, "clrz", vcpu2_tr_flag},       {VCPU_FORM_NONE, "setz", vcpu2_tr_flag},
    {VCPU_FORM_REG, "clri", vcpu2_tr_clri},        {VCPU_FORM_REG, "seti", vcpu2_tr_seti},
    {VCPU_FORM_EXPR, "jump", vcpu2_tr_jump},       {VCPU_FORM_EXPR, "call", vcpu2_tr_call},
    {VCPU_FORM_EXPR, "data", vcpu2_tr_data},       {VCPU_FORM_REG, "jump", vcpu2_tr_jumpreg},
    {VCPU_FORM_REG, "call", vcpu2_tr_jumpreg},     {VCPU_FORM_REG_EXPR, "jpz", vcpu2_tr_regjump},
    {VCPU_FORM_REG_EXPR, "jpnz", vcpu2_tr_regjump}, {VCPU_FORM_EXPR, "jpz", vcpu2_tr_flagjump},
    {VCPU_FORM_EXPR, "jpnz", vcpu2_tr_flagjump},   {VCPU_FORM_EXPR, "jpc", vcpu2_tr_flagjump},
    {VCPU_FORM_EXPR, "jpnc", vcpu2_tr_flagjump},   {VCPU_FORM_EXPR, "jpgr", vcpu2_tr_flagjump},
    {VCPU_FORM_EXPR, "jple", vcpu2_tr_flagjump},   {VCPU_FORM_EXPR, "jpeg", vcpu2_tr_flagjump},
    {VCPU_FORM_EXPR, "jpel", vcpu2_tr_flagjump},
};
