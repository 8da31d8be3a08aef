#include "vcpu_instr.hpp"

#include "err.hpp"

#include <array>
#include <bit>
#include <cstddef>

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

// The eight name characters compare as one word.
constexpr uint64_t name_key(const vcpu_name& name) { return std::bit_cast<uint64_t>(name); }

constexpr std::size_t INDEX_SLOTS = 256;
static_assert(VCPU_INSTR_ROWS < INDEX_SLOTS / 2, "the row index stays at most half full");

constexpr std::size_t first_slot(uint64_t key, int form) {
    return static_cast<std::size_t>(((key ^ static_cast<uint64_t>(form)) * 0x9E3779B97F4A7C15ull) >> 56);
}

constexpr bool same_row_key(const vcpu_instr& row, uint64_t key, int form) {
    return row.form == form && name_key(row.name) == key;
}

// The table's rows by form and mnemonic, built at compile time: open
// addressing, each slot the row's index + 1 (0: empty). Every statement of
// the vcpu and vcpu2 targets is looked up here in every pass. A form and
// mnemonic given twice keep their first row, as a walk of the table would.
constexpr std::array<uint8_t, INDEX_SLOTS> row_index = [] {
    std::array<uint8_t, INDEX_SLOTS> index{};
    for (std::size_t i = 0; i < VCPU_INSTR_ROWS; ++i) {
        const vcpu_instr& row = vcpu_instr_table[i];
        const uint64_t key = name_key(row.name);
        std::size_t s = first_slot(key, row.form);
        while (index[s] && !same_row_key(vcpu_instr_table[index[s] - 1], key, row.form)) s = (s + 1) % INDEX_SLOTS;
        if (!index[s]) index[s] = static_cast<uint8_t>(i + 1);
    }
    return index;
}();

}  // namespace

const vcpu_instr* vcpu_instr_find(int form, const vcpu_name& name) {
    const uint64_t key = name_key(name);
    for (std::size_t s = first_slot(key, form); row_index[s]; s = (s + 1) % INDEX_SLOTS) {
        const vcpu_instr& row = vcpu_instr_table[row_index[s] - 1];
        if (same_row_key(row, key, form)) return &row;
    }
    return nullptr;
}
