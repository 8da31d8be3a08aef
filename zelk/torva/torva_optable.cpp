/*
 * Builds the instruction table that the assembler searches, wholly at compile time. Each form is
 * one 32-bit word holding opcode, length, syntax and the source of each operand byte; small
 * descriptors build these words, op gathers them under a mnemonic, and the group helpers spell out
 * the form lists that many mnemonics share. The assembler takes the first form that fits, so the
 * order inside an entry is part of its meaning: a byte form must stand before the word form of the
 * same syntax.
 */
#include "torva_optable.hpp"

#include <initializer_list>

namespace {

// The default sources put the low byte before the high byte, so $1234 is stored as 34 12.
constexpr uint32_t form(uint8_t syntax, uint8_t opcode, int length, int src2 = TORVA_LO1, int src3 = TORVA_HI1,
                        uint32_t extra = 0) {
    // The opcode fills bits 0 to 7, the length bits 8 and 9, and the two sources two bits each
    // from bits 10 and 12. A length above 3 would spill into src2. For dir_word(0x32) the low ten
    // bits are 0x332.
    return TORVA_FORM | extra | (uint32_t{syntax} << TORVA_SYNTAX_SHIFT) | (uint32_t(src3) << 12) |
           (uint32_t(src2) << 10) | (uint32_t(length) << 8) | opcode;
}

// Readable form descriptors: a "byte" form takes one operand byte (0..255),
// a "word" form the low and high byte of its operand.
constexpr uint32_t none(uint8_t op) { return form(TORVA_NONE, op, 1, 0, 0); }
// With length 2 the third source is never read. TORVA_BYTEOPS makes LDA #$1234 fail as too large
// instead of losing its high byte.
constexpr uint32_t imm_byte(uint8_t op) { return form(TORVA_IMM, op, 2, TORVA_LO1, TORVA_LO1, TORVA_BYTEOPS); }
// Carries no byte limit, so small values still take two operand bytes: LPT #5 gives 6C 05 00.
constexpr uint32_t imm_word(uint8_t op) { return form(TORVA_IMM, op, 3); }
// A value above 255 makes the assembler pass over this form and go on to a dir_word later in the
// same entry, if there is one.
constexpr uint32_t dir_byte(uint8_t op) { return form(TORVA_DIR, op, 2, TORVA_LO1, TORVA_LO1, TORVA_BYTEOPS); }
constexpr uint32_t dir_word(uint8_t op) { return form(TORVA_DIR, op, 3); }
// The mark lets the assembler move the target into the ROM page when asked to. The indirect jumps
// are built without it, so their operand is left as written.
constexpr uint32_t jump_word(uint8_t op) { return form(TORVA_DIR, op, 3, TORVA_LO1, TORVA_HI1, TORVA_JUMPTARGET); }
// No byte form exists for this syntax, so LDA $12,X takes three bytes: 35 12 00.
constexpr uint32_t dirx_word(uint8_t op) { return form(TORVA_DIRX, op, 3); }
constexpr uint32_t diry_word(uint8_t op) { return form(TORVA_DIRY, op, 3); }
// LDA ($12) gives 4B 12. No entry pairs this with a word form, so LDA ($1234) is an error.
constexpr uint32_t ind_byte(uint8_t op) { return form(TORVA_IND, op, 2, TORVA_LO1, TORVA_LO1, TORVA_BYTEOPS); }
constexpr uint32_t ind_word(uint8_t op) { return form(TORVA_IND, op, 3); }
// The limit applies to the value in the brackets: LDA ($12),X gives 33 12, and a value above 255
// has no other form to fall back on.
constexpr uint32_t indx_byte(uint8_t op) { return form(TORVA_INDX, op, 2, TORVA_LO1, TORVA_LO1, TORVA_BYTEOPS); }
constexpr uint32_t indy_byte(uint8_t op) { return form(TORVA_INDY, op, 2, TORVA_LO1, TORVA_LO1, TORVA_BYTEOPS); }
// Here the index stands inside the brackets: JMP ($1234,X) gives 12 34 12.
constexpr uint32_t xind_word(uint8_t op) { return form(TORVA_XIND, op, 3); }
// MOV and BIT: opcode, e1, e2, both 0..255.
constexpr uint32_t pair_byte(uint8_t op) { return form(TORVA_PAIR, op, 3, TORVA_LO1, TORVA_LO2, TORVA_BYTEOPS); }
// Both values must fit a byte, since each fills one: MOV $10,#$20 gives 48 10 20.
constexpr uint32_t pairimm_byte(uint8_t op) { return form(TORVA_PAIRIMM, op, 3, TORVA_LO1, TORVA_LO2, TORVA_BYTEOPS); }
// SBK e1,#e2: opcode, high byte of e1, e2. RBK e: opcode, high byte of e.
constexpr uint32_t sbk_form(uint8_t op) { return form(TORVA_PAIRIMM, op, 3, TORVA_HI1, TORVA_LO2); }
// There is no byte limit because the operand is a 16-bit value of which just the high byte is
// stored: RBK $1234 gives 3F 12.
constexpr uint32_t rbk_form(uint8_t op) { return form(TORVA_DIR, op, 2, TORVA_HI1, TORVA_LO1); }

// Variant marks in the syntax byte: 0x10 on the four-letter mnemonics that
// end in A, 0x20 on those that end in C. They do not change assembly.
constexpr uint32_t variant_mark(const char* m) {
    int n = 0;
    while (m[n]) ++n;
    // The length test keeps three-letter names such as LDA and ADC, which also end in A or C, free
    // of marks.
    if (n != 4) return 0;
    // The test is on spelling alone, so PUSA is marked too, though it is not built by words.
    if (m[3] == 'A') return 0x10u << TORVA_SYNTAX_SHIFT;
    if (m[3] == 'C') return 0x20u << TORVA_SYNTAX_SHIFT;
    return 0;
}

// Keeps the forms in the order given and leaves the other slots zero, which the assembler reads as
// the end of the list. As the table is constexpr, a list longer than the slots fails to compile.
constexpr torva_opentry op(const char* mnemonic, std::initializer_list<uint32_t> forms) {
    torva_opentry e{torva_pack(mnemonic), {}};
    std::size_t i = 0;
    for (uint32_t f : forms) e.forms[i++] = f | variant_mark(mnemonic);
    return e;
}

// Arithmetic and logic group: #e byte, e byte, e word, (e),X byte, (e),Y byte, e,X word, e,Y word.
constexpr torva_opentry arith(const char* m, uint8_t imm, uint8_t db, uint8_t dw, uint8_t ix, uint8_t iy, uint8_t x,
                              uint8_t y) {
    // The parameters follow the order of the list, and a swapped pair would still compile. For
    // ADC, #5 gives 80 05 and $1234,Y gives 86 34 12.
    return op(m, {imm_byte(imm), dir_byte(db), dir_word(dw), indx_byte(ix), indy_byte(iy), dirx_word(x), diry_word(y)});
}

// Count and shift group: no operand, e byte, e word, (e),X byte, (e),Y byte, e,X word, e,Y word.
constexpr torva_opentry shift(const char* m, uint8_t n, uint8_t db, uint8_t dw, uint8_t ix, uint8_t iy, uint8_t x,
                              uint8_t y) {
    // Differs from arith in its first form, which takes no operand: INC alone gives 6B, INC $12
    // gives 7C 12.
    return op(m, {none(n), dir_byte(db), dir_word(dw), indx_byte(ix), indy_byte(iy), dirx_word(x), diry_word(y)});
}

// The mnemonics ending in A: the word forms e, e,X, e,Y only.
constexpr torva_opentry words(const char* m, uint8_t e, uint8_t x, uint8_t y) {
    // Reuses the word opcodes of the plain mnemonic but offers no byte form, which forces a full
    // address: ADC $12 gives 81 12, ADCA $12 gives 82 12 00. A changed word opcode must be changed
    // in both entries.
    return op(m, {dir_word(e), dirx_word(x), diry_word(y)});
}

// The mnemonics ending in C: e,X and e,Y word forms.
constexpr torva_opentry indexed(const char* m, uint8_t x, uint8_t y) { return op(m, {dirx_word(x), diry_word(y)}); }

}  // namespace

// The extra element is the TORVA_END entry, which stops the assembler's scan and so must stay
// last. When adding a mnemonic, raise TORVA_ENTRIES as well. If a name occurred twice, the scan
// would stop at the first, so all forms of a mnemonic belong in one entry.
constexpr std::array<torva_opentry, TORVA_ENTRIES + 1> torva_optable = {{
    arith("ADC", 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86),
    words("ADCA", 0x82, 0x85, 0x86),
    indexed("ADCC", 0x88, 0x89),
    arith("AND", 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6),
    words("ANDA", 0xD2, 0xD5, 0xD6),
    indexed("ANDC", 0xD8, 0xD9),

    op("BIT", {pairimm_byte(0x5E)}),
    op("BRK", {none(0x00)}),

    op("CAX", {none(0x68)}),
    op("CAY", {none(0x69)}),
    op("CLA", {none(0x2C)}),
    op("CLC", {none(0x04)}),
    op("CLI", {none(0x02)}),
    op("CLX", {none(0x2D)}),
    op("CLY", {none(0x2E)}),
    op("CLZ", {none(0x06)}),
    arith("CMP", 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76),
    words("CMPA", 0x72, 0x75, 0x76),
    indexed("CMPC", 0x78, 0x79),
    op("CPX", {imm_byte(0x60), dir_byte(0x61), dir_word(0x62)}),
    op("CPXA", {dir_word(0x62)}),
    op("CPY", {imm_byte(0x64), dir_byte(0x65), dir_word(0x66)}),
    op("CPYA", {dir_word(0x66)}),
    op("CXY", {none(0x6A)}),

    shift("DEC", 0x9B, 0x8C, 0x8D, 0x9E, 0x9F, 0x8E, 0x8F),
    words("DECA", 0x8D, 0x8E, 0x8F),
    op("DEX", {none(0xAB)}),
    op("DEY", {none(0xBB)}),
    arith("DIV", 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6),
    words("DIVA", 0xB2, 0xB5, 0xB6),
    indexed("DIVC", 0xB8, 0xB9),
    op("DLY", {none(0x3B)}),
    op("DXJP", {dir_word(0x49)}),
    op("DYJP", {dir_word(0x4A)}),

    arith("EOR", 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6),
    words("EORA", 0xF2, 0xF5, 0xF6),
    indexed("EORC", 0xF8, 0xF9),

    op("FLG", {dir_byte(0x3C)}),
    op("FLS", {dir_byte(0x3D)}),

    shift("INC", 0x6B, 0x7C, 0x7D, 0x9C, 0x9D, 0x7E, 0x7F),
    words("INCA", 0x7D, 0x7E, 0x7F),
    op("INS", {imm_byte(0xDA)}),
    op("INX", {none(0x7B)}),
    op("INY", {none(0x8B)}),

    op("JMP", {jump_word(0x10), ind_word(0x11), xind_word(0x12)}),
    op("JMPC", {xind_word(0x13)}),
    op("JNC", {jump_word(0x16)}),
    op("JNV", {jump_word(0x14)}),
    op("JNZ", {jump_word(0x18)}),
    op("JPC", {jump_word(0x17)}),
    op("JPV", {jump_word(0x15)}),
    op("JPZ", {jump_word(0x19)}),
    op("JSR", {jump_word(0x1A), ind_word(0x1B)}),

    op("LDA", {imm_byte(0x30), dir_byte(0x31), dir_word(0x32), indx_byte(0x33), indy_byte(0x34), dirx_word(0x35),
               diry_word(0x36), ind_byte(0x4B)}),
    words("LDAA", 0x32, 0x35, 0x36),
    op("LDAC", {indx_byte(0x39), indy_byte(0x3A), dirx_word(0x37), diry_word(0x38)}),
    op("LDCC", {dirx_word(0x4C)}),
    op("LDX", {imm_byte(0x50), dir_byte(0x51), dir_word(0x52), diry_word(0x53)}),
    op("LDXA", {dir_word(0x52), diry_word(0x53)}),
    op("LDY", {imm_byte(0x57), dir_byte(0x58), dir_word(0x59), dirx_word(0x5A)}),
    op("LDYA", {dir_word(0x59), dirx_word(0x5A)}),
    op("LPA", {none(0xEA)}),
    op("LPT", {imm_word(0x6C), dir_byte(0x5F), dir_word(0x6D)}),
    op("LPTA", {dir_word(0x6D)}),

    arith("MOD", 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6),
    words("MODA", 0xC2, 0xC5, 0xC6),
    indexed("MODC", 0xC8, 0xC9),
    op("MOV", {pairimm_byte(0x48), pair_byte(0x47)}),
    arith("MUL", 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6),
    words("MULA", 0xA2, 0xA5, 0xA6),
    indexed("MULC", 0xA8, 0xA9),

    op("NOP", {none(0x01)}),

    arith("ORA", 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6),
    words("ORAA", 0xE2, 0xE5, 0xE6),
    indexed("ORAC", 0xE8, 0xE9),

    op("PHA", {none(0x08)}),
    op("PHP", {none(0x0B)}),
    op("PHR", {none(0x7A)}),
    op("PHX", {none(0x09)}),
    op("PHY", {none(0x0A)}),
    op("PLA", {none(0x0C)}),
    op("PLP", {none(0x0F)}),
    op("PLR", {none(0x8A)}),
    op("PLX", {none(0x0D)}),
    op("PLY", {none(0x0E)}),
    op("POP", {dir_byte(0xAA)}),
    op("PUSA", {imm_word(0xCA)}),
    op("PUSH", {dir_byte(0x9A), imm_byte(0xBA)}),

    op("RBK", {rbk_form(0x3F)}),
    shift("ROL", 0xEB, 0xDC, 0xDD, 0xFC, 0xFD, 0xDE, 0xDF),
    words("ROLA", 0xDD, 0xDE, 0xDF),
    shift("ROR", 0xFB, 0xEC, 0xED, 0xFE, 0xFF, 0xEE, 0xEF),
    words("RORA", 0xED, 0xEE, 0xEF),
    op("RTB", {none(0x1D)}),
    op("RTI", {none(0x1E)}),
    op("RTS", {none(0x1F)}),

    op("SAX", {none(0x28)}),
    op("SAY", {none(0x29)}),
    arith("SBC", 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96),
    words("SBCA", 0x92, 0x95, 0x96),
    indexed("SBCC", 0x98, 0x99),
    op("SBK", {sbk_form(0x3E)}),
    op("SEC", {none(0x05)}),
    op("SEI", {none(0x03)}),
    op("SEZ", {none(0x07)}),
    shift("SHL", 0xCB, 0xAC, 0xAD, 0xCC, 0xCD, 0xAE, 0xAF),
    words("SHLA", 0xAD, 0xAE, 0xAF),
    shift("SHR", 0xDB, 0xBC, 0xBD, 0xCE, 0xCF, 0xBE, 0xBF),
    words("SHRA", 0xBD, 0xBE, 0xBF),
    op("SKA", {none(0x4D)}),
    op("SKB", {none(0x4E)}),
    op("SKC", {none(0x4F)}),
    op("SPA", {none(0xFA)}),
    op("SPT", {dir_byte(0x6F), dir_word(0x6E)}),
    op("SPTA", {dir_word(0x6E)}),
    op("STA", {dir_byte(0x41), dir_word(0x42), indx_byte(0x43), indy_byte(0x44), dirx_word(0x45), diry_word(0x46)}),
    words("STAA", 0x42, 0x45, 0x46),
    op("STX", {dir_byte(0x54), dir_word(0x55), diry_word(0x56)}),
    op("STXA", {dir_word(0x55), diry_word(0x56)}),
    op("STY", {dir_byte(0x5B), dir_word(0x5C), dirx_word(0x5D)}),
    op("STYA", {dir_word(0x5C), dirx_word(0x5D)}),
    op("STZ", {dir_word(0x2F)}),
    op("STZA", {dir_word(0x2F)}),
    op("SWP", {none(0x40)}),
    op("SXY", {none(0x2A)}),

    op("TAX", {none(0x20)}),
    op("TAY", {none(0x22)}),
    op("TSTC", {dirx_word(0x1C)}),
    op("TSX", {none(0x26)}),
    op("TXA", {none(0x21)}),
    op("TXS", {none(0x27)}),
    op("TXY", {none(0x24)}),
    op("TYA", {none(0x23)}),
    op("TYX", {none(0x25)}),

    torva_opentry{TORVA_END, {}},
}};
