/*
 * Decodes and executes Torva machine code one instruction at a time against an in-memory model of
 * RAM, banked ROM and registers. Static rows are expanded once into a 256-entry table, and
 * `step()` looks each fetched byte up there to get its operation, operand mode and length. `run()`
 * loops over `step()`, handling bank calls, stop addresses and the instruction budget between
 * instructions, while `call()` adds a planted return address on top. Memory access by instructions
 * and stack operations goes through `read()` and `write()`, so the page select registers take
 * effect wherever an address happens to hit them.
 */
#include "torva_cpu.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace torva {

namespace {

// The mnemonics, in the order of `Op`.
enum class Op : uint8_t {
    // Marks a free slot: `place()` may fill only such entries, and `step()` lets them fall to its
    // default case.
    Unused,
    ADC, AND, CMP, DIV, EOR, MOD, MUL, ORA, SBC,
    ADCC, ANDC, CMPC, DIVC, EORC, MODC, MULC, ORAC, SBCC,
    DEC, INC, ROL, ROR, SHL, SHR,
    BRK, CAX, CAY, CLA, CLC, CLI, CLX, CLY, CLZ, CXY, DEX, DEY, DLY, INX, INY, LPA, NOP, PHA, PHP, PHR, PHX,
    PHY, PLA, PLP, PLR, PLX, PLY, RTB, RTI, RTS, SAX, SAY, SEC, SEI, SEZ, SKA, SKB, SKC, SPA, SWP, SXY,
    TAX, TAY, TSX, TXA, TXS, TXY, TYA, TYX,
    BIT, CPX, CPY, DXJP, DYJP, FLG, FLS, INS, JMP, JMPC, JSR, JNC, JNV, JNZ, JPC, JPV, JPZ, LDA, LDAC, LDX,
    LDY, LDCC, LPT, MOV, POP, PUSH, PUSA, RBK, SBK, STA, STX, STY, STZ, SPT, TSTC,
};

// One table slot: `op` picks the case in `step()`, while `info` is the part handed out through
// `opInfo()`.
struct Decoded {
    Op op = Op::Unused;
    OpInfo info;
};

struct Form {
    Mode mode;
    uint8_t opcode;
};

// `forms` only refers to an array that lives as long as the object it was written in. Copying a
// Row does not copy the forms, so rows belong in static tables such as `otherRows`.
struct Row {
    Op op;
    std::string_view name;
    std::initializer_list<Form> forms;
};

// Arithmetic and logic group: #e, e byte, e word, (e),X, (e),Y, e,X, e,Y at
// opcodes base+0 .. base+6; the C mnemonic's e,X and e,Y at base+8, base+9.
struct ArithRow {
    // `op` and `cop` are separate operations because they share a base but not a meaning: for base
    // 0x80, ADC takes 0x80 to 0x86 and ADCC takes 0x88 and 0x89. This group leaves base+7
    // unfilled.
    Op op, cop;
    std::string_view name, cname;
    uint8_t base;
};
constexpr ArithRow arithRows[] = {
    {Op::ADC, Op::ADCC, "ADC", "ADCC", 0x80}, {Op::AND, Op::ANDC, "AND", "ANDC", 0xD0},
    {Op::CMP, Op::CMPC, "CMP", "CMPC", 0x70}, {Op::DIV, Op::DIVC, "DIV", "DIVC", 0xB0},
    {Op::EOR, Op::EORC, "EOR", "EORC", 0xF0}, {Op::MOD, Op::MODC, "MOD", "MODC", 0xC0},
    {Op::MUL, Op::MULC, "MUL", "MULC", 0xA0}, {Op::ORA, Op::ORAC, "ORA", "ORAC", 0xE0},
    {Op::SBC, Op::SBCC, "SBC", "SBCC", 0x90},
};

// Count and shift group: no operand, e byte, e word, (e),X, (e),Y, e,X, e,Y.
struct ShiftRow {
    Op op;
    std::string_view name;
    // Indexed in parallel with `shiftModes`: for INC, entry 0 (0x6B) works on A and entry 5 (0x7E)
    // is the e,X form. These opcodes follow no single base, so each is listed.
    std::array<uint8_t, 7> opcodes;
};
constexpr ShiftRow shiftRows[] = {
    {Op::DEC, "DEC", {0x9B, 0x8C, 0x8D, 0x9E, 0x9F, 0x8E, 0x8F}},
    {Op::INC, "INC", {0x6B, 0x7C, 0x7D, 0x9C, 0x9D, 0x7E, 0x7F}},
    {Op::ROL, "ROL", {0xEB, 0xDC, 0xDD, 0xFC, 0xFD, 0xDE, 0xDF}},
    {Op::ROR, "ROR", {0xFB, 0xEC, 0xED, 0xFE, 0xFF, 0xEE, 0xEF}},
    {Op::SHL, "SHL", {0xCB, 0xAC, 0xAD, 0xCC, 0xCD, 0xAE, 0xAF}},
    {Op::SHR, "SHR", {0xDB, 0xBC, 0xBD, 0xCE, 0xCF, 0xBE, 0xBF}},
};
// The order must match the `opcodes` columns of `shiftRows`; swapping two entries here would
// change the mode of every shift and count instruction at once.
constexpr Mode shiftModes[7] = {Mode::None, Mode::Zp, Mode::Abs, Mode::IndX, Mode::IndY, Mode::AbsX, Mode::AbsY};

using M = Mode;
// Every other mnemonic with its forms.
const Row otherRows[] = {
    {Op::BRK, "BRK", {{M::None, 0x00}}}, {Op::CAX, "CAX", {{M::None, 0x68}}}, {Op::CAY, "CAY", {{M::None, 0x69}}},
    {Op::CLA, "CLA", {{M::None, 0x2C}}}, {Op::CLC, "CLC", {{M::None, 0x04}}}, {Op::CLI, "CLI", {{M::None, 0x02}}},
    {Op::CLX, "CLX", {{M::None, 0x2D}}}, {Op::CLY, "CLY", {{M::None, 0x2E}}}, {Op::CLZ, "CLZ", {{M::None, 0x06}}},
    {Op::CXY, "CXY", {{M::None, 0x6A}}}, {Op::DEX, "DEX", {{M::None, 0xAB}}}, {Op::DEY, "DEY", {{M::None, 0xBB}}},
    {Op::DLY, "DLY", {{M::None, 0x3B}}}, {Op::INX, "INX", {{M::None, 0x7B}}}, {Op::INY, "INY", {{M::None, 0x8B}}},
    {Op::LPA, "LPA", {{M::None, 0xEA}}}, {Op::NOP, "NOP", {{M::None, 0x01}}}, {Op::PHA, "PHA", {{M::None, 0x08}}},
    {Op::PHP, "PHP", {{M::None, 0x0B}}}, {Op::PHR, "PHR", {{M::None, 0x7A}}}, {Op::PHX, "PHX", {{M::None, 0x09}}},
    {Op::PHY, "PHY", {{M::None, 0x0A}}}, {Op::PLA, "PLA", {{M::None, 0x0C}}}, {Op::PLP, "PLP", {{M::None, 0x0F}}},
    {Op::PLR, "PLR", {{M::None, 0x8A}}}, {Op::PLX, "PLX", {{M::None, 0x0D}}}, {Op::PLY, "PLY", {{M::None, 0x0E}}},
    {Op::RTB, "RTB", {{M::None, 0x1D}}}, {Op::RTI, "RTI", {{M::None, 0x1E}}}, {Op::RTS, "RTS", {{M::None, 0x1F}}},
    {Op::SAX, "SAX", {{M::None, 0x28}}}, {Op::SAY, "SAY", {{M::None, 0x29}}}, {Op::SEC, "SEC", {{M::None, 0x05}}},
    {Op::SEI, "SEI", {{M::None, 0x03}}}, {Op::SEZ, "SEZ", {{M::None, 0x07}}}, {Op::SKA, "SKA", {{M::None, 0x4D}}},
    {Op::SKB, "SKB", {{M::None, 0x4E}}}, {Op::SKC, "SKC", {{M::None, 0x4F}}}, {Op::SPA, "SPA", {{M::None, 0xFA}}},
    {Op::SWP, "SWP", {{M::None, 0x40}}}, {Op::SXY, "SXY", {{M::None, 0x2A}}}, {Op::TAX, "TAX", {{M::None, 0x20}}},
    {Op::TAY, "TAY", {{M::None, 0x22}}}, {Op::TSX, "TSX", {{M::None, 0x26}}}, {Op::TXA, "TXA", {{M::None, 0x21}}},
    {Op::TXS, "TXS", {{M::None, 0x27}}}, {Op::TXY, "TXY", {{M::None, 0x24}}}, {Op::TYA, "TYA", {{M::None, 0x23}}},
    {Op::TYX, "TYX", {{M::None, 0x25}}},
    {Op::BIT, "BIT", {{M::ZpImm, 0x5E}}},
    {Op::CPX, "CPX", {{M::Imm, 0x60}, {M::Zp, 0x61}, {M::Abs, 0x62}}},
    {Op::CPY, "CPY", {{M::Imm, 0x64}, {M::Zp, 0x65}, {M::Abs, 0x66}}},
    {Op::DXJP, "DXJP", {{M::Abs, 0x49}}},
    {Op::DYJP, "DYJP", {{M::Abs, 0x4A}}},
    {Op::FLG, "FLG", {{M::Zp, 0x3C}}},
    {Op::FLS, "FLS", {{M::Zp, 0x3D}}},
    {Op::INS, "INS", {{M::Imm, 0xDA}}},
    {Op::JMP, "JMP", {{M::Abs, 0x10}, {M::AbsInd, 0x11}, {M::AbsIndX, 0x12}}},
    {Op::JMPC, "JMPC", {{M::AbsIndX, 0x13}}},
    {Op::JSR, "JSR", {{M::Abs, 0x1A}, {M::AbsInd, 0x1B}}},
    {Op::JNC, "JNC", {{M::Abs, 0x16}}},
    {Op::JNV, "JNV", {{M::Abs, 0x14}}},
    {Op::JNZ, "JNZ", {{M::Abs, 0x18}}},
    {Op::JPC, "JPC", {{M::Abs, 0x17}}},
    {Op::JPV, "JPV", {{M::Abs, 0x15}}},
    {Op::JPZ, "JPZ", {{M::Abs, 0x19}}},
    {Op::LDA, "LDA",
     {{M::Imm, 0x30}, {M::Zp, 0x31}, {M::Abs, 0x32}, {M::IndX, 0x33}, {M::IndY, 0x34}, {M::AbsX, 0x35},
      {M::AbsY, 0x36}, {M::Ind, 0x4B}}},
    {Op::LDAC, "LDAC", {{M::IndX, 0x39}, {M::IndY, 0x3A}, {M::AbsX, 0x37}, {M::AbsY, 0x38}}},
    {Op::LDX, "LDX", {{M::Imm, 0x50}, {M::Zp, 0x51}, {M::Abs, 0x52}, {M::AbsY, 0x53}}},
    {Op::LDY, "LDY", {{M::Imm, 0x57}, {M::Zp, 0x58}, {M::Abs, 0x59}, {M::AbsX, 0x5A}}},
    {Op::LDCC, "LDCC", {{M::AbsX, 0x4C}}},
    {Op::LPT, "LPT", {{M::ImmWord, 0x6C}, {M::Zp, 0x5F}, {M::Abs, 0x6D}}},
    {Op::MOV, "MOV", {{M::ZpImm, 0x48}, {M::ZpZp, 0x47}}},
    {Op::POP, "POP", {{M::Zp, 0xAA}}},
    {Op::PUSH, "PUSH", {{M::Zp, 0x9A}, {M::Imm, 0xBA}}},
    {Op::PUSA, "PUSA", {{M::ImmWord, 0xCA}}},
    {Op::RBK, "RBK", {{M::BankPull, 0x3F}}},
    {Op::SBK, "SBK", {{M::Bank, 0x3E}}},
    {Op::STA, "STA", {{M::Zp, 0x41}, {M::Abs, 0x42}, {M::IndX, 0x43}, {M::IndY, 0x44}, {M::AbsX, 0x45}, {M::AbsY, 0x46}}},
    {Op::STX, "STX", {{M::Zp, 0x54}, {M::Abs, 0x55}, {M::AbsY, 0x56}}},
    {Op::STY, "STY", {{M::Zp, 0x5B}, {M::Abs, 0x5C}, {M::AbsX, 0x5D}}},
    {Op::STZ, "STZ", {{M::Abs, 0x2F}}},
    {Op::SPT, "SPT", {{M::Zp, 0x6F}, {M::Abs, 0x6E}}},
    {Op::TSTC, "TSTC", {{M::AbsX, 0x1C}}},
};

using Table = std::array<Decoded, 256>;

// Fills one slot and ends the process if it is already taken, so two rows claiming the same byte
// show up on the first table use instead of one silently replacing the other.
void place(Table& t, Op op, std::string_view name, Mode mode, uint8_t opcode) {
    if (t[opcode].op != Op::Unused) {
        std::fprintf(stderr, "torva model: opcode %02X given twice\n", opcode);
        std::abort();
    }
    // The name is kept as a view, which works because the rows use string literals that last for
    // the whole program.
    t[opcode] = {op, {name, mode}};
}

// Starts from a table whose slots are all unused, so whatever no row claims stays unused with an
// empty mnemonic and Mode::None.
Table buildTable() {
    Table t{};
    for (const ArithRow& r : arithRows) {
        // The position in this list is the offset from the row's base: SBC has base 0x90, so index
        // 5 gives opcode 0x95 with mode e,X.
        constexpr Mode modes[7] = {Mode::Imm, Mode::Zp, Mode::Abs, Mode::IndX, Mode::IndY, Mode::AbsX, Mode::AbsY};
        for (int i = 0; i < 7; ++i) place(t, r.op, r.name, modes[i], uint8_t(r.base + i));
        place(t, r.cop, r.cname, Mode::AbsX, uint8_t(r.base + 8));
        place(t, r.cop, r.cname, Mode::AbsY, uint8_t(r.base + 9));
    }
    for (const ShiftRow& r : shiftRows)
        for (int i = 0; i < 7; ++i) place(t, r.op, r.name, shiftModes[i], r.opcodes[i]);
    for (const Row& r : otherRows)
        for (const Form& f : r.forms) place(t, r.op, r.name, f.mode, f.opcode);
    return t;
}

// The table is built on the first call and then shared by every Cpu; it is never changed
// afterwards, so references into it stay valid.
const Table& table() {
    static const Table t = buildTable();
    return t;
}

}  // namespace

// `step()` advances pc by this value, so it must agree with the number of operand bytes. The
// default covers the modes with two of them; a new one-operand-byte mode needs its own case here
// or the next fetch lands one byte too far.
int modeLength(Mode m) {
    switch (m) {
    case Mode::None: return 1;
    case Mode::Imm:
    case Mode::Zp:
    case Mode::Ind:
    case Mode::IndX:
    case Mode::IndY:
    case Mode::BankPull: return 2;
    default: return 3;
    }
}

const OpInfo& opInfo(uint8_t opcode) { return table()[opcode].info; }

std::string_view stopName(Stop s) {
    switch (s) {
    case Stop::Address: return "address";
    case Stop::Budget: return "budget";
    case Stop::Break: return "BRK";
    case Stop::Unmodelled: return "unmodelled";
    case Stop::NoRom: return "no ROM";
    }
    // Reached only for a value outside the enumeration, since each named value returns above.
    return "?";
}

Cpu::Cpu() = default;

// Loading a page again replaces all of it. Even an empty `bytes` creates the page, so
// `romLoaded()` is true afterwards; bytes beyond 32 KB are ignored.
void Cpu::loadRomPage(uint8_t page, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t>& p = rom_[page];
    // Every stored page gets the full 0x8000 bytes, which is what lets `read()` and `write()`
    // index it without a bounds check.
    p.assign(romPageSize, 0xFF);
    for (std::size_t i = 0; i < bytes.size() && i < romPageSize; ++i) p[i] = bytes[i];
}

// Throws std::out_of_range for a page that was not loaded. Callers may change bytes through the
// reference but must keep the vector's size, because `read()` relies on it.
std::vector<uint8_t>& Cpu::romPage(uint8_t page) { return rom_.at(page); }

// Allocates the page on first use, zero-filled by make_unique, so a test pays only for the RAM
// pages it touches. The offset is masked to the page: 0x4001 addresses byte 1.
uint8_t& Cpu::ramByte(uint8_t page, uint16_t offset) {
    auto& p = ram_[page];
    if (!p) p = std::make_unique<std::array<uint8_t, ramPageSize>>();
    return (*p)[offset & (ramPageSize - 1)];
}

// The ranges are tested from the top down, so each test needs only a lower bound. Being const, it
// answers 0 for a RAM page not yet allocated instead of creating it.
uint8_t Cpu::read(uint16_t addr) const {
    if (addr >= romWindow) {
        auto it = rom_.find(romSel_);
        return it == rom_.end() ? 0xFF : it->second[addr - romWindow];
    }
    if (addr >= ramWindow) {
        const auto& p = ram_[ramSel_];
        return p ? (*p)[addr - ramWindow] : 0;
    }
    // The two select registers lie inside the fixed RAM range, so they must be checked before
    // `low_`, whose bytes at these addresses are not used.
    if (addr == ramSelectReg) return ramSel_;
    if (addr == romSelectReg) return romSel_;
    return low_[addr];
}

void Cpu::write(uint16_t addr, uint8_t v) {
    if (addr >= romWindow) {
        auto it = rom_.find(romSel_);
        // Looks the page up without creating it. Using `rom_[romSel_]` here would make the page
        // count as loaded, and a write with the runtime bank selected would then stop `run()` from
        // recognising bank calls.
        if (it != rom_.end()) it->second[addr - romWindow] = v;
    } else if (addr >= ramWindow) {
        ramByte(ramSel_, addr - ramWindow) = v;
    } else if (addr == ramSelectReg) {
        ramSel_ = v;
    } else if (addr == romSelectReg) {
        romSel_ = v;
    } else {
        low_[addr] = v;
    }
}

// The second address wraps at 16 bits: a word at 0xFFFF takes its high byte from 0x0000. For
// pointers that must stay in the zero page use `zpWord()`.
uint16_t Cpu::readWord(uint16_t addr) const { return uint16_t(read(addr) | read(uint16_t(addr + 1)) << 8); }

void Cpu::writeWord(uint16_t addr, uint16_t v) {
    write(addr, uint8_t(v));
    write(uint16_t(addr + 1), uint8_t(v >> 8));
}

void Cpu::setRomPageTable(const std::vector<uint8_t>& pages) {
    for (std::size_t i = 0; i < pages.size(); ++i) write(uint16_t(0x40 + i), pages[i]);
}

void Cpu::setRamPageTable(const std::vector<uint8_t>& pages) {
    // The limit of 0x40 entries keeps this table from running into the ROM page table that starts
    // at 0x40.
    for (std::size_t i = 0; i < pages.size() && i < 0x40; ++i) write(uint16_t(i), pages[i]);
}

// The 8-bit `sp` wraps inside the stack page: a push at 0x00 stores to 0x0100 and leaves 0xFF.
void Cpu::push(uint8_t v) { write(uint16_t(0x0100 + sp--), v); }
// The increment wraps before the address is formed, so with `sp` at 0xFF the byte comes from
// 0x0100, mirroring `push()`.
uint8_t Cpu::pull() { return read(uint16_t(0x0100 + ++sp)); }

// With only sign and carry set the result is 0x80 + 0x30 + 0x01 = 0xB1.
uint8_t Cpu::status() const {
    return uint8_t((sign ? 0x80 : 0) | 0x30 | (irqOff ? 0x04 : 0) | (zero ? 0x02 : 0) | (carry ? 0x01 : 0));
}

// Bits without a modelled flag are ignored, so a value from `status()` restores exactly the four
// flags.
void Cpu::setStatus(uint8_t p) {
    sign = p & 0x80;
    irqOff = p & 0x04;
    zero = p & 0x02;
    carry = p & 0x01;
}

// The cast on z + 1 does the zero-page wrap: for z = 0xFF the low byte comes from 0x00FF and the
// high byte from 0x0000.
uint16_t Cpu::zpWord(uint8_t z) const { return uint16_t(read(z) | read(uint8_t(z + 1)) << 8); }

// Bank register pages: the RAM and the ROM select; any other page stands for
// the byte at its first address.
uint8_t Cpu::bankRead(uint8_t page) const { return read(uint16_t(page << 8)); }
void Cpu::bankWrite(uint8_t page, uint8_t v) { write(uint16_t(page << 8), v); }

// Leaves carry alone, so callers may set carry before or after it.
void Cpu::setNZ(uint8_t v) {
    zero = v == 0;
    sign = v & 0x80;
}

// Comparing 0x10 with 0x20 clears carry and zero, and the difference 0xF0 sets sign. The register
// itself is not changed.
void Cpu::compare(uint8_t reg, uint8_t m) {
    carry = reg >= m;
    setNZ(uint8_t(reg - m));
}

// Computes an address without reading the operand there. For example, with 0x4000 stored at zero
// page 0x10 and Y = 5, (0x10),Y gives 0x4005. Modes without a case here yield 0, so `step()`
// handles immediates, jumps and two-operand forms itself.
uint16_t Cpu::effective(Mode m, const uint8_t* ops) const {
    const uint16_t word = uint16_t(ops[0] | ops[1] << 8);
    switch (m) {
    case Mode::Zp: return ops[0];
    case Mode::Abs: return word;
    case Mode::AbsX: return uint16_t(word + x);
    case Mode::AbsY: return uint16_t(word + y);
    case Mode::Ind: return zpWord(ops[0]);
    case Mode::IndX: return uint16_t(zpWord(ops[0]) + x);
    case Mode::IndY: return uint16_t(zpWord(ops[0]) + y);
    default: return 0;
    }
}

// Stands in for a whole runtime routine. On entry the stack must hold the old ROM page on top of a
// JSR return address, as left by a JSR to a trampoline whose SBK switched banks.
void Cpu::enterBank() {
    // pc is already past the three-byte SBK, so one at 0x9000 leaves pc at 0x9003 and is recorded
    // as entry 0x9000.
    BankCall c{uint16_t(pc - 3), a, x, y};
    bankCalls_.push_back(c);
    // The handler runs with the runtime bank still selected and the return frame still on the
    // stack, so it must leave `sp` and those three bytes as it found them. It gets the local copy,
    // which stays valid even if it clears the recorded calls.
    if (onBankCall) onBankCall(*this, c);
    romSel_ = pull();
    uint16_t ret = pull();
    ret |= uint16_t(pull() << 8);
    pc = uint16_t(ret + 1);
}

RunResult Cpu::run(uint16_t start, std::initializer_list<uint16_t> stopAt, uint64_t budget) {
    return run(start, std::vector<uint16_t>(stopAt), budget);
}

// Starts with the registers, flags, stack and memory as they stand; only pc is set. If pc is at a
// stop address when the budget is also used up, the result is Stop::Address.
RunResult Cpu::run(uint16_t start, const std::vector<uint16_t>& stopAt, uint64_t budget) {
    pc = start;
    RunResult r;
    for (;;) {
        // This must come before `step()`, which would report the unloaded page as Stop::NoRom. A
        // bank call costs no step, and the loop restarts because the return may land on a stop
        // address. The initial `runtimeBank_` of -1 equals no page number, so the feature is off
        // until a bank is set.
        if (pc >= romWindow && romSel_ == runtimeBank_ && !romLoaded(romSel_)) {
            enterBank();
            continue;
        }
        // Checked before executing, so the instruction at a stop address does not run, and
        // starting on one returns with 0 steps.
        for (uint16_t s : stopAt)
            if (pc == s) {
                r.stop = Stop::Address;
                r.pc = pc;
                return r;
            }
        // Tested before the instruction, so a budget of 0 executes nothing.
        if (r.steps == budget) {
            r.stop = Stop::Budget;
            r.pc = pc;
            return r;
        }
        // A failing instruction returns here without being counted in `steps`.
        if (!step(r)) return r;
        ++r.steps;
    }
}

RunResult Cpu::call(uint16_t addr, uint64_t budget) {
    // RTS adds 1 to what it pulls, so 0x3FEF is pushed to arrive at 0x3FF0. The sentinel lies in
    // fixed RAM, so it is reached whichever pages the routine leaves selected.
    const uint16_t ret = sentinel - 1;
    push(uint8_t(ret >> 8));
    push(uint8_t(ret));
    return run(addr, {sentinel}, budget);
}

// Executes one instruction and returns true, or fills in the stop reason and returns false with pc
// still at that instruction.
bool Cpu::step(RunResult& r) {
    // Without this check the fetch would read 0xFF, which decodes as a valid ROR (e),Y, and the
    // run would carry on with it.
    if (pc >= romWindow && !romLoaded(romSel_)) {
        r.stop = Stop::NoRom;
        r.pc = pc;
        return false;
    }
    const uint16_t at = pc;
    const Decoded& d = table()[read(at)];
    const Mode mode = d.info.mode;
    // Both bytes are fetched whatever the length; `read()` has no side effects, so the extra ones
    // do no harm. Fetching first also means an instruction that overwrites its own operands still
    // uses the old ones.
    const uint8_t ops[2] = {read(uint16_t(at + 1)), read(uint16_t(at + 2))};
    const uint16_t word = uint16_t(ops[0] | ops[1] << 8);
    // pc moves on before execution, so a jump simply overwrites it and a jump not taken falls
    // through.
    pc = uint16_t(at + modeLength(mode));

    // The operand value of a reading instruction.
    auto value = [&]() -> uint8_t { return mode == Mode::Imm ? ops[0] : read(effective(mode, ops)); };
    // Read-modify-write on A (no operand) or memory.
    auto modify = [&](auto f) {
        if (mode == Mode::None) {
            a = f(a);
            setNZ(a);
        } else {
            // The address is worked out once, so the result goes back to the byte that was read
            // even when that byte is part of the zero-page pointer itself.
            const uint16_t ea = effective(mode, ops);
            const uint8_t v = f(read(ea));
            write(ea, v);
            setNZ(v);
        }
    };
    auto jumpIf = [&](bool cond) {
        if (cond) pc = word;
    };
    // Undoes the advance of pc and names the instruction in `detail`, for BRK as well. It returns
    // false so that a case can return its result directly.
    auto fail = [&](Stop s) {
        r.stop = s;
        r.pc = at;
        r.detail = d.info.mnemonic.empty() ? "unused opcode" : std::string(d.info.mnemonic);
        pc = at;
        return false;
    };

    switch (d.op) {
    case Op::ADC: {
        // The sum is kept wider than 8 bits to see the carry: 0xF0 + 0x20 + 1 = 0x111 sets carry
        // and leaves 0x11 in A.
        const unsigned s = a + value() + (carry ? 1 : 0);
        carry = s > 0xFF;
        a = uint8_t(s);
        setNZ(a);
        break;
    }
    case Op::SBC: {
        // A signed int lets a borrow show as a negative value: 0x10 - 0x20 with carry set is
        // -0x10, which clears carry and leaves 0xF0 in A.
        const int s = a - value() - (carry ? 0 : 1);
        carry = s >= 0;
        a = uint8_t(s);
        setNZ(a);
        break;
    }
    case Op::AND: a &= value(); setNZ(a); break;
    case Op::ORA: a |= value(); setNZ(a); break;
    case Op::EOR: a ^= value(); setNZ(a); break;
    case Op::CMP: compare(a, value()); break;
    case Op::CPX: compare(x, value()); break;
    case Op::CPY: compare(y, value()); break;

    case Op::INC: modify([](uint8_t v) { return uint8_t(v + 1); }); break;
    case Op::DEC: modify([](uint8_t v) { return uint8_t(v - 1); }); break;
    case Op::SHL: modify([&](uint8_t v) { carry = v & 0x80; return uint8_t(v << 1); }); break;
    case Op::SHR: modify([&](uint8_t v) { carry = v & 0x01; return uint8_t(v >> 1); }); break;
    // The old carry is saved before bit 7 replaces it: 0x80 with carry set gives 0x01 and sets
    // carry again. ROR does the same in the other direction.
    case Op::ROL: modify([&](uint8_t v) { const bool c = carry; carry = v & 0x80; return uint8_t(v << 1 | (c ? 1 : 0)); }); break;
    case Op::ROR: modify([&](uint8_t v) { const bool c = carry; carry = v & 0x01; return uint8_t(v >> 1 | (c ? 0x80 : 0)); }); break;

    case Op::LDA: a = value(); setNZ(a); break;
    case Op::LDX: x = value(); setNZ(x); break;
    case Op::LDY: y = value(); setNZ(y); break;
    case Op::STA: write(effective(mode, ops), a); break;
    case Op::STX: write(effective(mode, ops), x); break;
    case Op::STY: write(effective(mode, ops), y); break;
    case Op::STZ: write(effective(mode, ops), 0); break;
    case Op::LPT:
        if (mode == Mode::ImmWord) {
            x = ops[0];
            y = ops[1];
        } else if (mode == Mode::Zp) {
            x = read(ops[0]);
            // The cast keeps the pair inside the zero page, as in `zpWord()`; the absolute form
            // below wraps at 16 bits instead.
            y = read(uint8_t(ops[0] + 1));
        } else {
            x = read(word);
            y = read(uint16_t(word + 1));
        }
        break;
    case Op::SPT:
        if (mode == Mode::Zp) {
            write(ops[0], x);
            write(uint8_t(ops[0] + 1), y);
        } else {
            write(word, x);
            write(uint16_t(word + 1), y);
        }
        break;
    case Op::MOV: write(ops[0], mode == Mode::ZpImm ? ops[1] : read(ops[1])); break;
    case Op::BIT:
        zero = (read(ops[0]) & ops[1]) == 0;
        // Sign comes from the memory byte, not from the masked value: 0x80 tested with 0x01 sets
        // both zero and sign.
        sign = read(ops[0]) & 0x80;
        break;

    case Op::TAX: x = a; setNZ(x); break;
    case Op::TAY: y = a; setNZ(y); break;
    case Op::TXA: a = x; setNZ(a); break;
    case Op::TYA: a = y; setNZ(a); break;
    case Op::TXY: y = x; setNZ(y); break;
    case Op::TYX: x = y; setNZ(x); break;
    case Op::TSX: x = sp; setNZ(x); break;
    case Op::TXS: sp = x; break;
    case Op::SAX: std::swap(a, x); break;
    case Op::SAY: std::swap(a, y); break;
    case Op::SXY: std::swap(x, y); break;
    case Op::CLA: a = 0; break;
    case Op::CLX: x = 0; break;
    case Op::CLY: y = 0; break;
    case Op::INX: setNZ(++x); break;
    case Op::INY: setNZ(++y); break;
    case Op::DEX: setNZ(--x); break;
    case Op::DEY: setNZ(--y); break;

    case Op::CLC: carry = false; break;
    case Op::SEC: carry = true; break;
    case Op::CLZ: zero = false; break;
    case Op::SEZ: zero = true; break;
    case Op::CLI: irqOff = false; break;
    case Op::SEI: irqOff = true; break;
    case Op::NOP: break;

    case Op::PHA: push(a); break;
    case Op::PHX: push(x); break;
    case Op::PHY: push(y); break;
    case Op::PHP: push(status()); break;
    case Op::PLA: a = pull(); setNZ(a); break;
    case Op::PLX: x = pull(); setNZ(x); break;
    case Op::PLY: y = pull(); setNZ(y); break;
    case Op::PLP: setStatus(pull()); break;
    // Y goes first so that X ends up as the low byte of a return address: with X = 0x33 and Y =
    // 0x12, a following RTS continues at 0x1234.
    case Op::PHR: push(y); push(x); break;
    case Op::PLR: x = pull(); y = pull(); break;
    case Op::PUSH: push(mode == Mode::Imm ? ops[0] : read(ops[0])); break;
    case Op::POP: write(ops[0], pull()); break;
    case Op::PUSA: push(ops[1]); push(ops[0]); break;
    // The old value must be pushed before the register is overwritten, or RBK would have nothing
    // to restore. The stack is in fixed RAM, so the switch does not move it. After a switch of the
    // ROM page, the next fetch at 0x8000 or above comes from the new page.
    case Op::SBK: push(bankRead(ops[0])); bankWrite(ops[0], ops[1]); break;
    case Op::RBK: bankWrite(ops[0], pull()); break;

    case Op::JMP:
        pc = mode == Mode::Abs ? word : mode == Mode::AbsInd ? readWord(word) : readWord(uint16_t(word + x));
        break;
    case Op::JSR: {
        // Both JSR forms are three bytes long, so at + 2 is the last one: a JSR at 0x8000 pushes
        // 0x8002 and RTS resumes at 0x8003.
        const uint16_t ret = uint16_t(at + 2);
        push(uint8_t(ret >> 8));
        push(uint8_t(ret));
        pc = mode == Mode::Abs ? word : readWord(word);
        break;
    }
    case Op::RTS: {
        // The two pulls are separate statements because C++ does not fix the order of the operands
        // of |, and the low byte must come off first.
        uint16_t ret = pull();
        ret |= uint16_t(pull() << 8);
        pc = uint16_t(ret + 1);
        break;
    }
    case Op::RTI: {
        setStatus(pull());
        uint16_t ret = pull();
        ret |= uint16_t(pull() << 8);
        pc = ret;
        break;
    }
    case Op::JPZ: jumpIf(zero); break;
    case Op::JNZ: jumpIf(!zero); break;
    case Op::JPC: jumpIf(carry); break;
    case Op::JNC: jumpIf(!carry); break;
    case Op::JPV: jumpIf(sign); break;
    case Op::JNV: jumpIf(!sign); break;
    // The decrement comes before the test, so a counter that starts at 0 wraps to 0xFF and jumps,
    // giving 256 passes of a loop. DYJP behaves the same with Y.
    case Op::DXJP: jumpIf(--x != 0); break;
    case Op::DYJP: jumpIf(--y != 0); break;

    case Op::BRK: return fail(Stop::Break);
    // Takes unused opcodes as well as decoded operations without a case above; giving one of them
    // a meaning takes only a new case, since its table entry already exists.
    default: return fail(Stop::Unmodelled);
    }
    return true;
}

}  // namespace torva
