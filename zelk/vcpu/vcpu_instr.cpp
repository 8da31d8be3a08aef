#include "vcpu_instr.hpp"

#include "err.hpp"

#include <bit>

namespace {

// A resolved -1 arrives with bit 31 cleared; the 16- and 20-bit fields take
// it as all ones.
constexpr uint32_t VCPU_MINUSONE = 0x7FFFFFFF;

uint8_t regs(unsigned ra, unsigned rb) { return static_cast<uint8_t>((ra | rb << 4) & 0xFF); }
uint8_t lo(uint32_t v) { return static_cast<uint8_t>(v); }
uint8_t hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

void check(uint32_t v, uint32_t max, bool minusone, const char* message) {
    if (v <= max || v == VCPU_NOVALUE || (minusone && v == VCPU_MINUSONE)) return;
    err_fail("%s", message);
}

}  // namespace

int vcpu_enc_rr(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned, uint32_t) {
    out[0] = opcode;
    out[1] = regs(ra, rb);
    return 2;
}

int vcpu_enc_r4(uint8_t* out, uint8_t opcode, unsigned ra, unsigned, unsigned, uint32_t v) {
    check(v, 0xF, false, "Value does not fit into 4 bit");
    out[0] = opcode;
    out[1] = static_cast<uint8_t>((ra | v << 4) & 0xFF);
    return 2;
}

int vcpu_enc_r20(uint8_t* out, uint8_t opcode, unsigned ra, unsigned, unsigned, uint32_t v) {
    check(v, 0xFFFFF, true, "Value does not fit into 20 bit");
    out[0] = opcode;
    out[1] = regs(ra, (v >> 16) & 0xF);
    out[2] = lo(v);
    out[3] = hi(v);
    return 4;
}

int vcpu_enc_rr16(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned, uint32_t v) {
    check(v, 0xFFFF, true, "Value does not fit into 16 bit");
    out[0] = opcode;
    out[1] = regs(ra, rb);
    out[2] = lo(v);
    out[3] = hi(v);
    return 4;
}

int vcpu_enc_rrr(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t) {
    out[0] = opcode;
    out[1] = regs(ra, rb);
    out[2] = static_cast<uint8_t>(rc);
    out[3] = 0;
    return 4;
}

int vcpu_enc_rrr8(uint8_t* out, uint8_t opcode, unsigned ra, unsigned rb, unsigned rc, uint32_t v) {
    out[0] = opcode;
    out[1] = regs(ra, rb);
    out[2] = static_cast<uint8_t>(rc);
    out[3] = lo(v);
    return 4;
}

namespace {

struct op {
    const char* name;
    uint8_t opcode;
    vcpu2_translator translate = nullptr;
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
constexpr group vcpu_groups[] = {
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

constexpr std::array<vcpu_instr, VCPU_INSTR_ROWS + 1> build_table() {
    std::array<vcpu_instr, VCPU_INSTR_ROWS + 1> table{};
    std::size_t n = 0;
    for (const group& g : vcpu_groups)
        for (const op& o : g.ops) {
            if (!o.name) break;
            table[n++] = {g.form, o.opcode, vcpu_makename(o.name), g.encode, o.translate};
        }
    return table;
}

constexpr std::size_t count_rows() {
    std::size_t n = 0;
    for (const group& g : vcpu_groups)
        for (const op& o : g.ops) n += o.name != nullptr;
    return n;
}
static_assert(count_rows() == VCPU_INSTR_ROWS);

}  // namespace

constinit const std::array<vcpu_instr, VCPU_INSTR_ROWS + 1> vcpu_instr_table = build_table();

const vcpu_instr* vcpu_instr_find(int form, const vcpu_name& name) {
    // The eight name characters compare as one word.
    const uint64_t key = std::bit_cast<uint64_t>(name);
    for (const vcpu_instr* row = vcpu_instr_table.data(); row->form != 0; ++row)
        if (row->form == form && std::bit_cast<uint64_t>(row->name) == key) return row;
    return nullptr;
}
