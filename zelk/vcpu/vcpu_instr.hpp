// The virtual CPUs' instruction set: one row per mnemonic and operand form,
// with the vcpu opcode and its byte encoder. The vcpu2 translator reads the
// same rows; its translators are a column of its own, indexed by the row
// (vcpu_instr_index, vcpu_instr_column), so this table knows nothing of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

int vcpu_enc_rr(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_r4(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_r20(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_rr16(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_rrr(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);
int vcpu_enc_rrr8(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v);

// A mnemonic: at most eight lower-case letters, padded with blanks.
using vcpu_name = std::array<char, 8>;

constexpr vcpu_name vcpu_makename(std::string_view m) {
    vcpu_name n{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (std::size_t i = 0; i < n.size() && i < m.size(); ++i) n[i] = m[i];
    return n;
}

struct vcpu_instr {
    int form;  // 0 ends the table
    uint8_t opcode;
    vcpu_name name;
    vcpu_encoder encode;
};

constexpr std::size_t VCPU_INSTR_ROWS = 123;

namespace vcpu_instr_rows {

struct op {
    const char* name;
    uint8_t opcode;
};

// Consecutive rows that share form and encoder.
struct group {
    int form;
    vcpu_encoder encode;
    std::array<op, 29> ops;
};

constexpr int NONE = VCPU_FORM_NONE, EXPR = VCPU_FORM_EXPR, REG = VCPU_FORM_REG, REG_EXPR = VCPU_FORM_REG_EXPR,
              REG_REG = VCPU_FORM_REG_REG, REG_IND = VCPU_FORM_REG_IND, REG_INDOFS = VCPU_FORM_REG_INDOFS,
              REG_IMM = VCPU_FORM_REG_IMM, REG3 = VCPU_FORM_REG3, REG2_EXPR = VCPU_FORM_REG2_EXPR,
              REG3_EXPR = VCPU_FORM_REG3_EXPR;

// The rows in table order. inc, dec, incd and decd share their opcode
// between the forms reg,e and reg,#e.
constexpr group groups[] = {
    {NONE, vcpu_enc_rr, {{{"nop", 0x00}, {"ret", 0x01}, {"reti", 0x02}, {"idle", 0x05}, {"halt", 0x06},
                          {"excl", 0x07}, {"clrc", 0x08}, {"setc", 0x09}, {"clrz", 0x0A}, {"setz", 0x0B}}}},
    {REG, vcpu_enc_rr, {{{"clri", 0x0C}, {"seti", 0x0D}}}},
    {EXPR, vcpu_enc_r20, {{{"jump", 0x10}, {"call", 0x11}, {"data", 0x12}}}},
    {REG_EXPR, vcpu_enc_r20, {{{"jpz", 0x13}, {"jpnz", 0x14}}}},
    {REG_IMM, vcpu_enc_r20, {{{"sext", 0x15}, {"tst", 0x16}, {"ldp", 0x17}}}},
    {EXPR, vcpu_enc_r20, {{{"jpz", 0x18}, {"jpnz", 0x19}, {"jpc", 0x1A}, {"jpnc", 0x1B}, {"jpgr", 0x1C},
                           {"jple", 0x1D}, {"jpeg", 0x1E}, {"jpel", 0x1F}}}},
    {REG, vcpu_enc_rr, {{{"jump", 0x20}, {"call", 0x21}, {"not", 0x22}, {"neg", 0x23}, {"gts", 0x24},
                         {"cin", 0x25}, {"cout", 0x26}, {"sout", 0x27}, {"tst", 0x28}, {"tstd", 0x29},
                         {"asr", 0x2A}, {"asrd", 0x2B}}}},
    {REG_EXPR, vcpu_enc_r4, {{{"stk", 0x2D}, {"gtbv", 0x2E}, {"gtbp", 0x2F}}}},
    {REG_EXPR, vcpu_enc_r20, {{{"ldb", 0x30}, {"ldw", 0x31}, {"stb", 0x32}, {"stw", 0x33}, {"ldd", 0x34},
                               {"std", 0x35}}}},
    {REG_EXPR, vcpu_enc_rr16, {{{"in", 0x36}, {"out", 0x37}}}},
    {REG_EXPR, vcpu_enc_r4, {{{"sftl", 0x38}, {"sftr", 0x39}, {"rotl", 0x3A}, {"rotr", 0x3B}, {"inc", 0x3C},
                              {"dec", 0x3D}, {"incd", 0x3E}, {"decd", 0x3F}}}},
    {REG_IMM, vcpu_enc_r4, {{{"inc", 0x3C}, {"dec", 0x3D}, {"incd", 0x3E}, {"decd", 0x3F}}}},
    {REG_REG, vcpu_enc_rr, {{{"mov", 0x40}, {"movlh", 0x41}, {"movhl", 0x42}, {"push", 0x43}, {"pop", 0x44},
                             {"movd", 0x45}, {"slen", 0x47}, {"mul", 0x48}, {"mulx", 0x49}, {"muld", 0x4A},
                             {"div", 0x4B}, {"divd", 0x4C}, {"addd", 0x4D}, {"modd", 0x4E}, {"sout", 0x4F},
                             {"and", 0x50}, {"or", 0x51}, {"xor", 0x52}, {"adc", 0x53}, {"sbc", 0x54},
                             {"cmpu", 0x55}, {"cmps", 0x56}, {"andd", 0x58}, {"ord", 0x59}, {"xord", 0x5A},
                             {"adcd", 0x5B}, {"sbcd", 0x5C}, {"cmpud", 0x5D}, {"cmpsd", 0x5E}}}},
    {REG_IND, vcpu_enc_rr, {{{"ldb", 0x60}, {"ldw", 0x61}, {"stb", 0x62}, {"stw", 0x63}, {"ldd", 0x64},
                             {"std", 0x65}, {"in", 0x66}, {"out", 0x67}}}},
    {REG_INDOFS, vcpu_enc_rr16, {{{"ldb", 0x68}, {"ldw", 0x69}, {"stb", 0x6A}, {"stw", 0x6B}, {"ldd", 0x6C},
                                  {"std", 0x6D}}}},
    {REG_IMM, vcpu_enc_rr16, {{{"addd", 0x6E}, {"subd", 0x6F}, {"and", 0x70}, {"or", 0x71}, {"xor", 0x72},
                               {"adc", 0x73}, {"sbc", 0x74}, {"cmpu", 0x75}, {"cmps", 0x76}, {"ld", 0x77},
                               {"add", 0x78}, {"sub", 0x79}}}},
    {REG3, vcpu_enc_rrr, {{{"scpy", 0x7B}, {"mset", 0x7C}, {"mcpy", 0x7D}}}},
    {REG2_EXPR, vcpu_enc_rr16, {{{"sys", 0x7E}}}},
    {REG3_EXPR, vcpu_enc_rrr8, {{{"sc", 0x7F}}}},
};

constexpr std::array<vcpu_instr, VCPU_INSTR_ROWS + 1> build() {
    std::array<vcpu_instr, VCPU_INSTR_ROWS + 1> table{};
    std::size_t n = 0;
    for (const group& g : groups)
        for (const op& o : g.ops) {
            if (!o.name) break;
            if (n == VCPU_INSTR_ROWS) return {};  // more rows than VCPU_INSTR_ROWS: the check below fails
            table[n++] = {g.form, o.opcode, vcpu_makename(o.name), g.encode};
        }
    return table;
}

}  // namespace vcpu_instr_rows

// The rows in lookup order, then the row of form 0. It is a constant, so
// other targets can check their own columns against it when they compile.
inline constexpr std::array<vcpu_instr, VCPU_INSTR_ROWS + 1> vcpu_instr_table = vcpu_instr_rows::build();

static_assert(vcpu_instr_table[VCPU_INSTR_ROWS - 1].form != 0 && vcpu_instr_table[VCPU_INSTR_ROWS].form == 0,
              "vcpu_instr_table holds exactly VCPU_INSTR_ROWS rows");

// The first row of this form and name, or null.
const vcpu_instr* vcpu_instr_find(int form, const vcpu_name& name);

// A row's place in vcpu_instr_table, 0 .. VCPU_INSTR_ROWS - 1.
constexpr std::size_t vcpu_instr_index(const vcpu_instr* row) {
    return static_cast<std::size_t>(row - vcpu_instr_table.data());
}

// The place of the first row of this form and mnemonic (lower case), or
// VCPU_INSTR_ROWS when there is none.
constexpr std::size_t vcpu_instr_rowof(int form, std::string_view mnemonic) {
    const vcpu_name name = vcpu_makename(mnemonic);
    if (mnemonic.size() > name.size()) return VCPU_INSTR_ROWS;
    for (std::size_t i = 0; i < VCPU_INSTR_ROWS; ++i)
        if (vcpu_instr_table[i].form == form && vcpu_instr_table[i].name == name) return i;
    return VCPU_INSTR_ROWS;
}

// One cell of a column beside vcpu_instr_table: the row by its form and
// mnemonic, and the column's value for it.
template <class T>
struct vcpu_instr_cell {
    int form;
    std::string_view mnemonic;
    T value;
};

namespace vcpu_instr_rows {
// Not a constant expression: reaching it stops the compilation of a column.
inline void column_error(const char*) {}
}  // namespace vcpu_instr_rows

// A column of values beside the table, indexed by vcpu_instr_index (for
// example the vcpu2 translators). `cells` name the rows in any order; the
// column is built when the program compiles, and a cell that names no row,
// a row named twice or a row left out stops the compilation.
template <class T, std::size_t N>
consteval std::array<T, VCPU_INSTR_ROWS> vcpu_instr_column(const vcpu_instr_cell<T> (&cells)[N]) {
    std::array<T, VCPU_INSTR_ROWS> column{};
    std::array<bool, VCPU_INSTR_ROWS> named{};
    for (const vcpu_instr_cell<T>& c : cells) {
        std::size_t row = vcpu_instr_rowof(c.form, c.mnemonic);
        if (row == VCPU_INSTR_ROWS) vcpu_instr_rows::column_error("a cell names no row of vcpu_instr_table");
        else if (named[row]) vcpu_instr_rows::column_error("a row of vcpu_instr_table is named twice");
        else {
            named[row] = true;
            column[row] = c.value;
        }
    }
    for (bool n : named)
        if (!n) vcpu_instr_rows::column_error("a row of vcpu_instr_table has no cell");
    return column;
}
