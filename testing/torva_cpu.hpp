// A model of the Torva CPU for tests: it runs native machine code in the
// machine's 64 KB address space with banked ROM and RAM pages, so that tests
// can check what native code does (the vcpu2 runtime library block, and the
// code that the vcpu2 translation generates) rather than only its bytes.
//
// Its opcode table is transcribed from the instruction set tables on its own
// and shares nothing with the assembler's table.
//
// What the model assumes, in one place. The instruction tables fix only the
// encodings; where they say nothing about what an instruction does, the
// usual meaning of the 6502-style mnemonic is taken:
//
// Address space
//  1. 0x0000-0x3FFF is one fixed 16 KB RAM. The zero page is 0x0000-0x00FF
//     and the native stack 0x0100-0x01FF; the zero-page and stack-page
//     number registers 0x3A00 and 0x3B00 are kept as plain bytes and
//     relocate nothing.
//  2. 0x3800 is the RAM page select register: writing n shows RAM page n
//     (16 KB, 256 pages) at 0x4000-0x7FFF. 0x3900 is the ROM page select
//     register: writing n shows ROM page n (32 KB) at 0x8000-0xFFFF. Both read
//     back the page selected; a new ROM page is seen from the next
//     instruction fetch on.
//  3. ROM pages can be written through the CPU (the runtime library block
//     fixes its own trampolines); writes to a page that was not loaded are
//     dropped and reads from one give 0xFF. RAM starts as zeros.
//  4. The runtime bank is a ROM page number that is never loaded. When an
//     instruction leaves the runtime bank selected with the program counter
//     at 0x8000 or above, the model records a bank call (the address three
//     bytes back, the SBK trampoline that entered it, and A, X, Y), runs the
//     test's handler if one is set, and returns as the bank routines do
//     through vcpu_ret: pulls the ROM page byte into 0x3900, then returns
//     like RTS.
//
// Registers and status
//  5. A, X, Y and the stack pointer are 8 bits; the stack grows down in page
//     0x0100 (push stores at 0x0100+S, then decrements S).
//  6. Status: carry, zero, sign (bit 7 of a result, the status that JPV and
//     JNV test) and interrupt disable. PHP pushes them as sign 0x80, interrupt
//     0x04, zero 0x02, carry 0x01 (bits 0x30 also set); PLP reads them back.
//     There is no separate overflow status.
//  7. Loads (LDA, LDX, LDY, PLA, PLX, PLY), transfers into A, X or Y (TAX,
//     TAY, TXA, TYA, TXY, TYX, TSX), increments and decrements (INC, DEC,
//     INX, INY, DEX, DEY) and AND, ORA, EOR set sign and zero from the result
//     and keep carry. ADC and SBC set sign, zero and carry; SBC subtracts the
//     inverted carry (carry set = no borrow). CMP, CPX, CPY set carry when the
//     register is at least the operand, zero when equal, sign from bit 7 of
//     the difference. SHL, SHR, ROL, ROR shift through carry and set sign and
//     zero; ROL and ROR rotate the carry in.
//  8. Stores (STA, STX, STY, STZ, SPT), CLA, CLX, CLY, the swaps SAX, SAY,
//     SXY (exchange A and X, A and Y, X and Y), TXS, LPT, MOV, PUSH, PUSA,
//     POP, PHR, PLR, SBK, RBK, DXJP, DYJP and all jumps leave the status as
//     it is.
//
// Operands
//  9. A byte operand e is a zero-page address; a word operand an absolute
//     address; e,X and e,Y add the index to the absolute address (16 bits,
//     wrapping). (e) byte reads the word at zero page e; (e),X and (e),Y add
//     the index to that word. The word at zero page e is e (low) and e+1
//     (high) with e+1 wrapping inside the zero page. JMP (e) and JSR (e) take
//     the word at absolute address e, JMP (e,X) the word at e+X.
//
// Instructions beyond the 6502 set
// 10. LPT loads X with the low and Y with the high byte of the pair (#w, the
//     word at zero page e, or at absolute e); SPT stores X low, Y high.
// 11. JPV/JNV jump when sign is set/clear, JPZ/JNZ on zero, JPC/JNC on carry;
//     all are absolute jumps.
// 12. DXJP/DYJP decrement X/Y and jump when the result is not zero.
// 13. PUSH e pushes the zero-page byte e, PUSH #e the byte e, POP e pulls
//     into zero page e; PUSA #w pushes the word high byte first, as JSR
//     pushes its return address; MOV e1,#e2 and MOV e1,e2 write zero page e1
//     with e2 or zero page e2; STZ stores 0.
// 14. PHR pushes Y then X (the pair as a JSR return address); PLR pulls X
//     then Y.
// 15. SBK e1,#e2 pushes the value of the bank register in page e1 (0x38: the
//     RAM select, 0x39: the ROM select) and then writes e2 to it; RBK e pulls
//     a byte into that register. For another page they use the byte at
//     e1 * 256.
// 16. BIT e1,#e2 sets zero when zero page e1 AND e2 is 0, and sign from bit 7
//     of zero page e1.
// 17. JSR pushes the address of its last byte (high byte first), RTS pulls it
//     and adds 1; RTI pulls the status, then the address, without adding 1.
// 18. BRK stops the run. Instructions with neither a meaning stated nor a
//     usual 6502 meaning stop the run as unmodelled, naming the mnemonic:
//     CAX, CAY, CXY, DLY, FLG, FLS, INS, LPA, SPA, RTB, SKA, SKB, SKC, SWP,
//     MUL, DIV, MOD and the C-suffixed forms (ADCC ... SBCC, JMPC, LDAC, LDCC,
//     TSTC). They are decoded with their correct lengths.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

// How an instruction's operand bytes are read, and its length.
enum class Mode : uint8_t {
    None,     // 1 byte
    Imm,      // #e byte
    ImmWord,  // #e word (LPT, PUSA)
    Zp,       // e byte
    Abs,      // e word
    AbsX,     // e,X word
    AbsY,     // e,Y word
    Ind,      // (e) byte
    IndX,     // (e),X byte
    IndY,     // (e),Y byte
    AbsInd,   // (e) word (JMP, JSR)
    AbsIndX,  // (e,X) word (JMP, JMPC)
    ZpImm,    // e1,#e2 (MOV, BIT)
    ZpZp,     // e1,e2 (MOV: destination, source)
    Bank,     // SBK: bank register page, immediate
    BankPull, // RBK: bank register page
};

int modeLength(Mode m);

struct OpInfo {
    std::string_view mnemonic;  // empty for an opcode that no instruction uses
    Mode mode = Mode::None;
};

// The instruction of an opcode byte.
const OpInfo& opInfo(uint8_t opcode);

enum class Stop {
    Address,     // reached one of the stop addresses
    Budget,      // ran out of instructions
    Break,       // executed BRK
    Unmodelled,  // an instruction without a modelled meaning, or an unused opcode
    NoRom,       // fetched from a ROM page that was not loaded
};

struct RunResult {
    Stop stop = Stop::Budget;
    uint16_t pc = 0;       // where it stopped (the instruction not executed)
    uint64_t steps = 0;    // instructions executed
    std::string detail;    // the mnemonic for Unmodelled, else empty
};

std::string_view stopName(Stop s);

// A call into the runtime bank: the trampoline that entered it and the
// registers it was entered with.
struct BankCall {
    uint16_t entry = 0;
    uint8_t a = 0, x = 0, y = 0;
    bool operator==(const BankCall&) const = default;
};

class Cpu {
public:
    static constexpr uint16_t ramSelectReg = 0x3800;
    static constexpr uint16_t romSelectReg = 0x3900;
    static constexpr uint16_t ramWindow = 0x4000;
    static constexpr uint16_t romWindow = 0x8000;
    static constexpr std::size_t ramPageSize = 0x4000;
    static constexpr std::size_t romPageSize = 0x8000;
    // Return address that call() plants: a run stops when it gets there.
    static constexpr uint16_t sentinel = 0x3FF0;

    uint8_t a = 0, x = 0, y = 0;
    uint8_t sp = 0xFF;
    uint16_t pc = 0;
    bool carry = false, zero = false, sign = false, irqOff = false;

    Cpu();

    // ROM page `page` gets `bytes` from offset 0 (the rest 0xFF).
    void loadRomPage(uint8_t page, const std::vector<uint8_t>& bytes);
    bool romLoaded(uint8_t page) const { return rom_.count(page) != 0; }
    std::vector<uint8_t>& romPage(uint8_t page);   // the page must be loaded
    uint8_t& ramByte(uint8_t page, uint16_t offset);  // offset 0..0x3FFF

    uint8_t romSelect() const { return romSel_; }
    uint8_t ramSelect() const { return ramSel_; }
    void selectRom(uint8_t page) { romSel_ = page; }
    void selectRam(uint8_t page) { ramSel_ = page; }

    // The CPU's view of memory, through the selected pages and registers.
    uint8_t read(uint16_t addr) const;
    void write(uint16_t addr, uint8_t v);
    uint16_t readWord(uint16_t addr) const;
    void writeWord(uint16_t addr, uint16_t v);

    // The zero-page page tables of vcpu2 programs: ROM page table at $40+i,
    // RAM page table at $00+i (entry i: the page number of program page i).
    void setRomPageTable(const std::vector<uint8_t>& pages);
    void setRamPageTable(const std::vector<uint8_t>& pages);

    void push(uint8_t v);
    uint8_t pull();

    uint8_t status() const;
    void setStatus(uint8_t p);

    // Runtime bank: a ROM page number that stands for the machine's
    // runtime routines (see the assumptions above).
    void setRuntimeBank(uint8_t page) { runtimeBank_ = page; }
    const std::vector<BankCall>& bankCalls() const { return bankCalls_; }
    void clearBankCalls() { bankCalls_.clear(); }
    // Runs after a bank call was recorded, before the return; it may change
    // registers and memory to stand for the routine's work.
    std::function<void(Cpu&, const BankCall&)> onBankCall;

    // Runs from `start` until pc reaches one of `stopAt`, an instruction
    // fails, or `budget` instructions have run.
    RunResult run(uint16_t start, std::initializer_list<uint16_t> stopAt, uint64_t budget = 1'000'000);
    RunResult run(uint16_t start, const std::vector<uint16_t>& stopAt, uint64_t budget = 1'000'000);
    // Calls the routine at `addr` as a JSR from `sentinel` would and runs
    // until it returns there.
    RunResult call(uint16_t addr, uint64_t budget = 1'000'000);

private:
    bool step(RunResult& r);  // false: stop (r filled in)
    void enterBank();
    uint16_t effective(Mode m, const uint8_t* ops) const;
    uint16_t zpWord(uint8_t z) const;
    uint8_t bankRead(uint8_t page) const;
    void bankWrite(uint8_t page, uint8_t v);
    void setNZ(uint8_t v);
    void compare(uint8_t reg, uint8_t m);

    std::array<uint8_t, 0x4000> low_{};
    std::array<std::unique_ptr<std::array<uint8_t, ramPageSize>>, 256> ram_{};
    std::map<uint8_t, std::vector<uint8_t>> rom_;
    uint8_t ramSel_ = 0, romSel_ = 0;
    int runtimeBank_ = -1;
    std::vector<BankCall> bankCalls_;
};

}  // namespace torva
