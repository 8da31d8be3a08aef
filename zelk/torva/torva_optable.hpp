// The native Torva instruction set: per mnemonic its operand forms in the
// order the assembler tries them, each packed into one 32-bit form word.
#pragma once

#include <array>
#include <cstdint>

// Form word fields.
constexpr uint32_t TORVA_FORM = 0x80000000;      // bit 31: marks a form slot
constexpr uint32_t TORVA_JUMPTARGET = 0x01000000;
constexpr uint32_t TORVA_BYTEOPS = 0x00004000;   // operands must be 0..255
constexpr int TORVA_SYNTAX_SHIFT = 16;
constexpr uint32_t TORVA_SYNTAX_MASK = 0xCF;     // without the variant marks 0x10 and 0x20

// Operand syntax codes.
constexpr uint8_t TORVA_NONE = 0x0C;     // no operand
constexpr uint8_t TORVA_IMM = 0x01;      // #e
constexpr uint8_t TORVA_DIR = 0x00;      // e
constexpr uint8_t TORVA_DIRX = 0x04;     // e,X
constexpr uint8_t TORVA_DIRY = 0x08;     // e,Y
constexpr uint8_t TORVA_IND = 0x02;      // (e)
constexpr uint8_t TORVA_INDX = 0x06;     // (e),X
constexpr uint8_t TORVA_INDY = 0x0A;     // (e),Y
constexpr uint8_t TORVA_XIND = 0x46;     // (e,X)
constexpr uint8_t TORVA_YIND = 0x4A;     // (e,Y): recognised, accepted by no mnemonic
constexpr uint8_t TORVA_PAIR = 0x80;     // e1,e2
constexpr uint8_t TORVA_PAIRIMM = 0x81;  // e1,#e2

// Byte sources of the second and third instruction byte.
constexpr int TORVA_LO1 = 0, TORVA_HI1 = 1, TORVA_LO2 = 2, TORVA_HI2 = 3;

struct torva_opentry {
    uint32_t mnemonic;  // characters packed, first character in the highest byte used
    std::array<uint32_t, 10> forms;
};

constexpr int TORVA_ENTRIES = 134;
constexpr uint32_t TORVA_END = 0xFFFFFFFF;  // mnemonic word of the terminator

// The entries, grouped by first letter, then the terminator.
extern const std::array<torva_opentry, TORVA_ENTRIES + 1> torva_optable;

constexpr uint32_t torva_pack(const char* m) {
    uint32_t w = 0;
    for (; *m; ++m) w = (w << 8) | static_cast<unsigned char>(*m);
    return w;
}

constexpr uint8_t torva_form_opcode(uint32_t f) { return f & 0xFF; }
constexpr int torva_form_length(uint32_t f) { return (f >> 8) & 3; }
constexpr int torva_form_src2(uint32_t f) { return (f >> 10) & 3; }
constexpr int torva_form_src3(uint32_t f) { return (f >> 12) & 3; }
constexpr uint8_t torva_form_syntax(uint32_t f) { return (f >> TORVA_SYNTAX_SHIFT) & TORVA_SYNTAX_MASK; }
constexpr bool torva_form_byteops(uint32_t f) { return f & TORVA_BYTEOPS; }
constexpr bool torva_form_jump(uint32_t f) { return f & TORVA_JUMPTARGET; }
