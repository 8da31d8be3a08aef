// The virtual CPUs' instruction set: one row per mnemonic and operand form,
// with the vcpu opcode, its byte encoder and the vcpu2 translator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct segentry;
struct vcpu2_linerec;

// Operand forms; reg is a register name, e an expression.
constexpr int VCPU_FORM_NONE = 1;        // no operand
constexpr int VCPU_FORM_EXPR = 2;        // e
constexpr int VCPU_FORM_REG = 3;         // reg
constexpr int VCPU_FORM_REG_EXPR = 4;    // reg, e
constexpr int VCPU_FORM_REG_REG = 5;     // reg, reg
constexpr int VCPU_FORM_REG_IND = 6;     // reg, (reg)
constexpr int VCPU_FORM_REG_INDOFS = 7;  // reg, (reg+e)
constexpr int VCPU_FORM_REG_IMM = 8;     // reg, #e
constexpr int VCPU_FORM_REG3 = 9;        // reg, reg, reg
constexpr int VCPU_FORM_REG2_EXPR = 10;  // reg, reg, e
constexpr int VCPU_FORM_REG3_EXPR = 11;  // reg, reg, reg, e

// The value of an operand that is absent or not known yet.
constexpr uint32_t VCPU_NOVALUE = 0xFFFFFFFF;

// Writes the instruction bytes to `out` and returns their number (2 or 4).
// A value outside the encoder's field ends the run.
using vcpu_encoder = int (*)(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);

// Translates one vcpu2 statement into native code (the vcpu2 target).
using vcpu2_translator = void (*)(segentry* entry, unsigned ra, unsigned rb, unsigned rc, uint32_t v,
                                  const char* expr, vcpu2_linerec* rec);

int vcpu_enc_rr(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_r4(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_r20(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_rr16(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_rrr(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_rrr8(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);

// A mnemonic: at most eight lower-case letters, padded with blanks.
using vcpu_name = std::array<char, 8>;

constexpr vcpu_name vcpu_makename(const char* m) {
    vcpu_name n{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (std::size_t i = 0; i < n.size() && m[i]; ++i) n[i] = m[i];
    return n;
}

struct vcpu_instr {
    int form;  // 0 ends the table
    uint8_t opcode;
    vcpu_name name;
    vcpu_encoder encode;
    vcpu2_translator translate;
};

constexpr std::size_t VCPU_INSTR_ROWS = 123;

// The rows in lookup order, then the row of form 0.
extern const std::array<vcpu_instr, VCPU_INSTR_ROWS + 1> vcpu_instr_table;

// The first row of this form and name, or null.
const vcpu_instr* vcpu_instr_find(int form, const vcpu_name& name);
