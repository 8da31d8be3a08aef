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

const vcpu_instr* vcpu_instr_find(int form, const vcpu_name& name) {
    // The eight name characters compare as one word.
    const uint64_t key = std::bit_cast<uint64_t>(name);
    for (const vcpu_instr* row = vcpu_instr_table.data(); row->form != 0; ++row)
        if (row->form == form && std::bit_cast<uint64_t>(row->name) == key) return row;
    return nullptr;
}
