// The vcpu2 runtime library block, run on the model of the Torva CPU: its
// start and page initialisation, page switching, and each page-local routine
// at its edges. Expected values follow the machine's conventions (register
// homes, flags bits, the virtual RAM address translation), worked out here
// independently of the block's code.
#include "e2e.hpp"
#include "torva_cpu.hpp"
#include "vcpu2_rtlib.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using torva::BankCall;
using torva::Cpu;
using torva::Stop;

constexpr uint8_t kBank = 0x7E;            // runtime bank number (zero page $61)
constexpr uint16_t kProgram = 0x8724;      // first byte behind the block
constexpr uint16_t kRunprog = 0x8718;
constexpr uint8_t kFlags = 0x9F;           // flags register
constexpr uint8_t kSpName = 0x1C;          // sp = r14/r15

uint16_t at(std::string_view routine) {
    const auto a = vcpu2_rtlib_find(routine);
    if (!a) throw std::logic_error("no routine " + std::string(routine));
    return *a;
}

// RAM page table: RAM page index i lives in RAM page 0x20 + i.
constexpr uint8_t ramPageNumber(unsigned index) { return uint8_t(0x20 + index); }

// Block copy for page `index` of a program of `pages` ROM pages, placed as
// the assembler places it: its ROM page index in vcpu_block_nbr, the opening
// jump of page 0 to vcpu_runprog, bit 7 of vcpu_rtlib_flags only in the last.
std::vector<uint8_t> pageImage(unsigned index, unsigned pages) {
    std::vector<uint8_t> p(vcpu2_rtlib_block.begin(), vcpu2_rtlib_block.end());
    p[16] = uint8_t(index);
    if (index == 0) {
        p[2] = uint8_t(kRunprog);
        p[3] = uint8_t(kRunprog >> 8);
    }
    if (index + 1 < pages) p[19] &= 0x7F;
    return p;
}

// Operand bytes of the trampolines, every third byte from $803A to $813F.
std::vector<uint16_t> trampolineOperands() {
    std::vector<uint16_t> v;
    for (unsigned a = 0x803A; a <= 0x813F; a += 3) v.push_back(uint16_t(a));
    return v;
}

// A machine holding a vcpu2 program in the ROM pages `rom` (program page i
// in ROM page rom[i]) with its page tables and runtime bank set up.
struct Machine {
    Cpu cpu;
    std::vector<uint8_t> rom;

    explicit Machine(std::vector<uint8_t> romPages = {0x05}) : rom(std::move(romPages)) {
        for (unsigned i = 0; i < rom.size(); ++i) cpu.loadRomPage(rom[i], pageImage(i, unsigned(rom.size())));
        cpu.setRomPageTable(rom);
        std::vector<uint8_t> ram;
        for (unsigned i = 0; i < 64; ++i) ram.push_back(ramPageNumber(i));
        cpu.setRamPageTable(ram);
        cpu.write(0x61, kBank);
        cpu.setRuntimeBank(kBank);
        cpu.selectRom(rom[0]);
    }

    // Runs the program's start from 0x8000 of page 0 to its first byte.
    void start() {
        const torva::RunResult r = cpu.run(0x8000, {kProgram}, 100000);
        ASSERT_EQ(r.stop, Stop::Address) << torva::stopName(r.stop) << " at " << r.pc;
        ASSERT_EQ(cpu.romSelect(), rom[0]);
    }

    void code(unsigned page, uint16_t addr, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t>& p = cpu.romPage(rom[page]);
        for (std::size_t i = 0; i < bytes.size(); ++i) p[addr - 0x8000 + i] = bytes[i];
    }

    // Calls a routine and expects it to return, with the stack as before.
    void call(std::string_view routine) {
        const uint8_t sp = cpu.sp;
        const torva::RunResult r = cpu.call(at(routine), 100000);
        ASSERT_EQ(r.stop, Stop::Address) << routine << ": " << torva::stopName(r.stop) << " at " << r.pc << " "
                                         << r.detail;
        EXPECT_EQ(cpu.sp, sp) << routine;
        EXPECT_EQ(cpu.romSelect(), rom[0]) << routine;
    }

    // Calls a routine that must keep X and Y, with X = x and Y = y.
    void callKeepingXY(std::string_view routine, uint8_t x, uint8_t y) {
        cpu.x = x;
        cpu.y = y;
        call(routine);
        EXPECT_EQ(cpu.x, x) << routine;
        EXPECT_EQ(cpu.y, y) << routine;
    }

    uint16_t reg(unsigned r) const { return cpu.readWord(uint16_t(0x80 + 2 * r)); }
    void setReg(unsigned r, uint16_t v) { cpu.writeWord(uint16_t(0x80 + 2 * r), v); }
    uint32_t dword(unsigned r) const { return reg(r) | uint32_t(reg(r + 1)) << 16; }
    void setDword(unsigned r, uint32_t v) {
        setReg(r, uint16_t(v));
        setReg(r + 1, uint16_t(v >> 16));
    }
    // A 24-bit virtual RAM address into a register pair (bits 16-23 in the
    // low byte of the high word, whose high byte stays as it was).
    void setAddress(unsigned r, uint32_t addr) {
        setReg(r, uint16_t(addr));
        cpu.write(uint16_t(0x80 + 2 * r + 2), uint8_t(addr >> 16));
    }
    uint32_t address(unsigned r) const { return reg(r) | uint32_t(cpu.read(uint16_t(0x82 + 2 * r))) << 16; }

    // The RAM byte at a virtual address: page index bits 14-21, through the
    // RAM page table.
    uint8_t& ram(uint32_t addr) { return cpu.ramByte(ramPageNumber((addr >> 14) & 0xFF), addr & 0x3FFF); }

    // A flags result: the flags register in A, the native status from it.
    void expectFlagsResult() const {
        EXPECT_EQ(cpu.a, cpu.read(kFlags));
        EXPECT_EQ(cpu.sign, (cpu.a & 0x80) != 0);
        EXPECT_EQ(cpu.zero, cpu.a == 0);
    }
};

// ---------------------------------------------------------------- the image

TEST(Vcpu2RtlibBlock, HeaderAndTrampolineRow) {
    const std::vector<uint8_t> head = {0x01, 0x10, 0x24, 0x87, 0x10, 0x14, 0x80, 'L', 'D', 'R',
                                       ':',  'V',  'C',  'P',  'U',  '2',  0x00, 0x00, 0x06, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(vcpu2_rtlib_block.begin(), vcpu2_rtlib_block.begin() + 20), head);
    for (unsigned a = 0x8038; a < 0x8140; a += 3) {
        const std::size_t o = a - 0x8000;
        SCOPED_TRACE(a);
        if (a == 0x803B) {  // three NOPs
            EXPECT_EQ(vcpu2_rtlib_block[o], 0x01);
            EXPECT_EQ(vcpu2_rtlib_block[o + 1], 0x01);
            EXPECT_EQ(vcpu2_rtlib_block[o + 2], 0x01);
            continue;
        }
        EXPECT_EQ(vcpu2_rtlib_block[o], 0x3E);  // SBK $3900,#0
        EXPECT_EQ(vcpu2_rtlib_block[o + 1], 0x39);
        EXPECT_EQ(vcpu2_rtlib_block[o + 2], 0x00);
    }
}

// The table: every named row in order of address inside the block, ended
// by a row above 0xFFFF; names are found over at most 32 characters.
TEST(Vcpu2RtlibTable, LookupAndOrder) {
    EXPECT_EQ(vcpu2_rtlib_table.size(), 143u);
    EXPECT_GT(vcpu2_rtlib_table.back().address, 0xFFFFu);
    EXPECT_EQ(vcpu2_rtlib_find("vcpu_block_nbr"), 0x8010);
    EXPECT_EQ(vcpu2_rtlib_find("vcpu_sout"), 0x8059);
    EXPECT_EQ(vcpu2_rtlib_find("vcpu_runprog"), 0x8718);
    EXPECT_EQ(vcpu2_rtlib_find("vcpu_souT"), std::nullopt);
    EXPECT_EQ(vcpu2_rtlib_find("vcpu_sou"), std::nullopt);
    EXPECT_EQ(vcpu2_rtlib_find(""), std::nullopt);
    static_assert(vcpu2_rtlib_offset("vcpu_rtlib_flags") == 19);
    for (std::size_t i = 1; i + 1 < vcpu2_rtlib_table.size(); ++i)
        EXPECT_LT(vcpu2_rtlib_table[i - 1].address, vcpu2_rtlib_table[i].address) << vcpu2_rtlib_table[i].name;
}

// ---------------------------------------------------------------- start and page initialisation

TEST(Vcpu2RtlibStart, InitialisesEveryPageAndReachesTheProgram) {
    const std::vector<std::vector<uint8_t>> programs = {{0x05}, {0x05, 0x11}, {0x05, 0x11, 0x23}};
    for (const auto& rom : programs) {
        SCOPED_TRACE(rom.size());
        Machine m(rom);
        m.start();
        EXPECT_EQ(m.cpu.sp, 0xFF);
        EXPECT_TRUE(m.cpu.bankCalls().empty());
        const std::vector<uint16_t> operands = trampolineOperands();
        for (unsigned i = 0; i < rom.size(); ++i) {
            SCOPED_TRACE(i);
            const std::vector<uint8_t>& page = m.cpu.romPage(rom[i]);
            std::vector<uint8_t> expected = pageImage(i, unsigned(rom.size()));
            expected[0x29] = uint8_t(0x40 + i);  // vcpu_call pushes this page's ROM page table entry
            for (uint16_t a : operands) expected[a - 0x8000] = kBank;
            // $803D is a NOP that never runs: written or left, both are right.
            if (page[0x3D] == 0x01) expected[0x3D] = 0x01;
            EXPECT_EQ(std::vector<uint8_t>(page.begin(), page.begin() + vcpu2_rtlib_size), expected);
        }
    }
}

// A second start (a program started again without reloading its pages)
// leaves the pages as the first did.
TEST(Vcpu2RtlibStart, RestartKeepsThePageEntries) {
    Machine m({0x05, 0x11, 0x23});
    m.start();
    m.start();
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(m.cpu.romPage(m.rom[i])[0x29], 0x40 + i);
}

// ---------------------------------------------------------------- page switching

// vcpu_call from program page `from` to 0x9000 of page `to`, whose code
// returns through vcpu_ret; A carries a value back.
TEST(Vcpu2RtlibCalls, FarCallAndReturnAcrossPages) {
    struct Row {
        unsigned from, to;
    };
    for (const Row r : {Row{0, 1}, Row{1, 0}, Row{1, 1}}) {
        SCOPED_TRACE(std::to_string(r.from) + " to " + std::to_string(r.to));
        Machine m({0x05, 0x11});
        m.start();
        m.code(r.from, 0x8800, {0x6C, 0x00, 0x90,      // LPT #$9000
                                0x31, uint8_t(0x40 + r.to),  // LDA $40+to
                                0x1A, 0x28, 0x80,      // JSR vcpu_call
                                0x42, 0x00, 0x03});    // STA $0300
        m.code(r.to, 0x9000, {0x30, 0x5A,              // LDA #$5A
                              0x10, 0x35, 0x80});      // JMP vcpu_ret
        m.cpu.selectRom(m.rom[r.from]);
        ASSERT_EQ(m.cpu.run(0x8800, {0x9000}).stop, Stop::Address);
        EXPECT_EQ(m.cpu.romSelect(), m.rom[r.to]);
        // The frame: the JSR's return address minus 1, above it the caller's ROM-page number.
        EXPECT_EQ(m.cpu.sp, 0xFC);
        EXPECT_EQ(m.cpu.read(0x01FF), 0x88);
        EXPECT_EQ(m.cpu.read(0x01FE), 0x07);
        EXPECT_EQ(m.cpu.read(0x01FD), m.rom[r.from]);
        ASSERT_EQ(m.cpu.run(0x9000, {0x880B}).stop, Stop::Address);
        EXPECT_EQ(m.cpu.romSelect(), m.rom[r.from]);
        EXPECT_EQ(m.cpu.read(0x0300), 0x5A);
        EXPECT_EQ(m.cpu.sp, 0xFF);
    }
}

// The near call of generated code: PUSA return-1, PUSH the page's ROM page
// table entry, JMP; returned through vcpu_ret.
TEST(Vcpu2RtlibCalls, NearCallFrameReturnsThroughVcpuRet) {
    for (unsigned page : {0u, 1u}) {
        SCOPED_TRACE(page);
        Machine m({0x05, 0x11});
        m.start();
        m.code(page, 0x9100, {0xCA, 0x07, 0x91,           // PUSA #$9107 (return to $9108)
                              0x9A, uint8_t(0x40 + page),   // PUSH $40+page
                              0x10, 0x00, 0x92});           // JMP $9200
        m.code(page, 0x9200, {0x30, 0x66, 0x10, 0x35, 0x80});  // LDA #$66; JMP vcpu_ret
        m.cpu.selectRom(m.rom[page]);
        ASSERT_EQ(m.cpu.run(0x9100, {0x9108}).stop, Stop::Address);
        EXPECT_EQ(m.cpu.romSelect(), m.rom[page]);
        EXPECT_EQ(m.cpu.a, 0x66);
        EXPECT_EQ(m.cpu.sp, 0xFF);
    }
}

TEST(Vcpu2RtlibCalls, JumpAndInterruptReturn) {
    Machine m({0x05, 0x11});
    m.start();
    // vcpu_jump: X/Y = $A000, A = page 1's ROM-page number.
    m.cpu.x = 0x00;
    m.cpu.y = 0xA0;
    m.cpu.a = 0x11;
    ASSERT_EQ(m.cpu.run(at("vcpu_jump"), {0xA000}).stop, Stop::Address);
    EXPECT_EQ(m.cpu.romSelect(), 0x11);
    EXPECT_EQ(m.cpu.sp, 0xFF);
    // vcpu_rti: the page byte above an interrupt frame (address, status).
    m.cpu.push(0xB1);
    m.cpu.push(0x23);
    m.cpu.push(0x01);  // carry set
    m.cpu.push(0x05);
    m.cpu.carry = false;
    ASSERT_EQ(m.cpu.run(at("vcpu_rti"), {0xB123}).stop, Stop::Address);
    EXPECT_EQ(m.cpu.romSelect(), 0x05);
    EXPECT_TRUE(m.cpu.carry);
    EXPECT_EQ(m.cpu.sp, 0xFF);
}

// Every trampoline of a page ($8038 to $813D, three bytes each, but for the
// NOPs at $803B), called there, enters the runtime bank at its own address
// with the registers it was given and comes back to that page.
TEST(Vcpu2RtlibCalls, TrampolinesEnterTheRuntimeBank) {
    Machine m({0x05, 0x11});
    m.start();
    m.cpu.selectRom(0x11);
    std::vector<BankCall> expected;
    for (unsigned a = 0x8038; a <= 0x813D; a += 3) {
        if (a == 0x803B) continue;
        SCOPED_TRACE(a);
        m.cpu.a = uint8_t(a);
        m.cpu.x = 0x12;
        m.cpu.y = 0x34;
        const torva::RunResult r = m.cpu.call(uint16_t(a), 100);
        ASSERT_EQ(r.stop, Stop::Address);
        EXPECT_EQ(m.cpu.romSelect(), 0x11);
        expected.push_back({uint16_t(a), uint8_t(a), 0x12, 0x34});
    }
    EXPECT_EQ(m.cpu.sp, 0xFF);
    EXPECT_EQ(expected.size(), 87u);
    EXPECT_EQ(m.cpu.bankCalls(), expected);
}

// ---------------------------------------------------------------- address translation

TEST(Vcpu2RtlibRoutines, AddressTranslation) {
    struct Row {
        const char* routine;
        uint32_t addr;
        uint8_t a;       // expected A
        uint16_t xy;     // expected X/Y
        int ramSelect;   // expected RAM page selected, -1: not looked at
    };
    const Row rows[] = {
        // ROM: page index bits 15-22 through the ROM page table, CPU address $8000 | bits 0-14.
        {"vcpu_virt2phys_rom", 0x004000, 0x05, 0xC000, -1},
        {"vcpu_virt2phys_rom", 0x008724, 0x11, 0x8724, -1},
        {"vcpu_virt2phys_rom", 0x012345, 0x23, 0xA345, -1},
        {"vcpu_virt2phys_rom", 0x00FFFF, 0x11, 0xFFFF, -1},
        // RAM: page index bits 14-21 through the RAM page table, CPU address $4000 | bits 0-13.
        {"vcpu_virt2phys_ram", 0x000000, ramPageNumber(0), 0x4000, ramPageNumber(0)},
        {"vcpu_virt2phys_ram", 0x017FFF, ramPageNumber(5), 0x7FFF, ramPageNumber(5)},
        {"vcpu_virt2phys_ram", 0x0FC123, ramPageNumber(63), 0x4123, ramPageNumber(63)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.routine) + " " + std::to_string(r.addr));
        Machine m({0x05, 0x11, 0x23});
        m.start();
        m.cpu.a = uint8_t(r.addr >> 16);
        m.cpu.x = uint8_t(r.addr);
        m.cpu.y = uint8_t(r.addr >> 8);
        m.call(r.routine);
        EXPECT_EQ(m.cpu.a, r.a);
        EXPECT_EQ(m.cpu.x | m.cpu.y << 8, r.xy);
        if (r.ramSelect >= 0) { EXPECT_EQ(m.cpu.ramSelect(), r.ramSelect); }
    }
}

// ---------------------------------------------------------------- arithmetic helpers

// vcpu_inc, vcpu_dec (16 bits), vcpu_inc_d, vcpu_dec_d (byte 0 of 32 bits):
// X = name of r3, Y = count; the zero flag from the register, the carry bit
// of the flags register kept; X and Y kept. A carry or borrow out of byte 0
// of a 32-bit register goes to the runtime bank.
TEST(Vcpu2RtlibRoutines, IncrementAndDecrement) {
    struct Row {
        const char* routine;
        uint32_t before;
        uint8_t count;
        uint32_t after;
        bool zero;
        int bankCall;  // the bank entry expected, -1: none
    };
    const Row rows[] = {
        {"vcpu_inc", 0x0000'1234, 15, 0x0000'1243, false, -1},
        {"vcpu_inc", 0x0000'00FF, 1, 0x0000'0100, false, -1},
        {"vcpu_inc", 0x0000'FFFF, 1, 0x0000'0000, true, -1},
        {"vcpu_inc", 0x0000'FFF1, 15, 0x0000'0000, true, -1},
        {"vcpu_inc", 0x0000'0000, 0, 0x0000'0000, true, -1},
        {"vcpu_dec", 0x0000'0100, 1, 0x0000'00FF, false, -1},
        {"vcpu_dec", 0x0000'0001, 1, 0x0000'0000, true, -1},
        {"vcpu_dec", 0x0000'0000, 2, 0x0000'FFFE, false, -1},
        {"vcpu_dec", 0x0000'0105, 5, 0x0000'0100, false, -1},
        {"vcpu_dec", 0x0000'000F, 15, 0x0000'0000, true, -1},
        {"vcpu_inc_d", 0x0001'0000, 1, 0x0001'0001, false, -1},
        {"vcpu_inc_d", 0x0000'0000, 0, 0x0000'0000, true, -1},
        {"vcpu_inc_d", 0x1234'56F0, 15, 0x1234'56FF, false, -1},
        {"vcpu_inc_d", 0x0000'00FF, 1, 0x0000'0000, false, 0x805F},
        {"vcpu_dec_d", 0x0000'0005, 5, 0x0000'0000, true, -1},
        {"vcpu_dec_d", 0x0100'0005, 5, 0x0100'0000, false, -1},
        {"vcpu_dec_d", 0x0000'0100, 1, 0x0000'01FF, false, 0x8062},
    };
    for (const Row& r : rows) {
        for (uint8_t flagsBefore : {uint8_t(0x80), uint8_t(0x40), uint8_t(0x00)}) {
            SCOPED_TRACE(std::string(r.routine) + " " + std::to_string(r.before) + " by " +
                         std::to_string(r.count) + " flags " + std::to_string(flagsBefore));
            Machine m;
            m.start();
            const bool wide = std::string_view(r.routine).ends_with("_d");
            m.setReg(2, 0xA5A5);  // neighbours that must stay
            m.setDword(4, 0x5A5A5A5A);
            if (wide)
                m.setDword(3, r.before);
            else
                m.setReg(3, uint16_t(r.before));
            m.cpu.write(kFlags, flagsBefore);
            m.callKeepingXY(r.routine, 6, r.count);
            EXPECT_EQ(wide ? m.dword(3) : m.reg(3), r.after);
            EXPECT_EQ(m.reg(2), 0xA5A5);
            EXPECT_EQ(m.reg(5), 0x5A5A);
            if (!wide) { EXPECT_EQ(m.reg(4), 0x5A5A); }
            if (r.bankCall >= 0) {
                ASSERT_EQ(m.cpu.bankCalls().size(), 1u);
                EXPECT_EQ(m.cpu.bankCalls()[0].entry, r.bankCall);
                EXPECT_EQ(m.cpu.bankCalls()[0].x, 6);
                EXPECT_EQ(m.cpu.bankCalls()[0].y, r.count);
                continue;
            }
            EXPECT_TRUE(m.cpu.bankCalls().empty());
            EXPECT_EQ(m.cpu.read(kFlags), (flagsBefore & ~0x40) | (r.zero ? 0x40 : 0));
            m.expectFlagsResult();
        }
    }
}

// vcpu_addd8 carries into byte 1 and on; vcpu_addd_d into byte 2 and on.
TEST(Vcpu2RtlibRoutines, CarryThroughADoubleWord) {
    struct Row {
        const char* routine;
        uint32_t before, after;
    };
    const Row rows[] = {
        {"vcpu_addd8", 0x0000'1200, 0x0000'1300},  {"vcpu_addd8", 0x0000'FF00, 0x0001'0000},
        {"vcpu_addd8", 0x00FF'FF00, 0x0100'0000},  {"vcpu_addd8", 0xFFFF'FF00, 0x0000'0000},
        {"vcpu_addd8", 0x1234'FF56, 0x1235'0056},  {"vcpu_addd_d", 0x1234'0000, 0x1235'0000},
        {"vcpu_addd_d", 0x00FF'ABCD, 0x0100'ABCD}, {"vcpu_addd_d", 0xFFFF'0000, 0x0000'0000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.routine) + " " + std::to_string(r.before));
        Machine m;
        m.start();
        m.setDword(2, 0xA5A5A5A5);
        m.setDword(6, 0x5A5A5A5A);
        m.setDword(4, r.before);
        m.callKeepingXY(r.routine, 8, 0x77);
        EXPECT_EQ(m.dword(4), r.after);
        EXPECT_EQ(m.dword(2), 0xA5A5A5A5u);
        EXPECT_EQ(m.dword(6), 0x5A5A5A5Au);
    }
}

TEST(Vcpu2RtlibRoutines, TestDoubleWord) {
    for (uint32_t v : {0x0000'0000u, 0x0000'0001u, 0x0000'0100u, 0x0001'0000u, 0x8000'0000u}) {
        SCOPED_TRACE(v);
        Machine m;
        m.start();
        m.setDword(4, v);
        m.cpu.write(kFlags, 0x80);
        m.callKeepingXY("vcpu_testd", 8, 0x33);
        EXPECT_EQ(m.cpu.read(kFlags), v == 0 ? 0xC0 : 0x80);
        EXPECT_EQ(m.dword(4), v);
        m.expectFlagsResult();
    }
}

// ---------------------------------------------------------------- flags register

// The flag routines: entered with the flags register, the native carry, A
// and the native zero status of A as the generated code leaves them.
TEST(Vcpu2RtlibRoutines, FlagsRegister) {
    struct Row {
        const char* routine;
        uint8_t flags;  // flags register before
        bool carry;     // native carry
        uint8_t a;      // A (its zero test is the native zero status)
        uint8_t temp1;
        uint8_t after;  // flags register after
    };
    const Row rows[] = {
        {"vcpu_setz", 0x80, false, 0x12, 0, 0xC0},
        {"vcpu_setz", 0x3F, true, 0x00, 0, 0x7F},
        {"vcpu_clrz", 0xFF, false, 0x12, 0, 0xBF},
        {"vcpu_clrz", 0x80, true, 0x00, 0, 0x80},
        {"vcpu_setc", 0x40, false, 0x12, 0, 0xC0},
        {"vcpu_clrc", 0xC1, true, 0x12, 0, 0x41},
        // vcpu_set_zeroflag: from the native zero status.
        {"vcpu_set_zeroflag", 0x80, false, 0x00, 0, 0xC0},
        {"vcpu_set_zeroflag", 0xC0, true, 0x01, 0, 0x80},
        // vcpu_set_carryflag: from the native carry.
        {"vcpu_set_carryflag", 0x40, true, 0x00, 0, 0xC0},
        {"vcpu_set_carryflag", 0xC0, false, 0x01, 0, 0x40},
        // vcpu_set_flags: carry in bit 7, zero in bit 6, every other bit 0.
        {"vcpu_set_flags", 0x3F, true, 0x00, 0, 0xC0},
        {"vcpu_set_flags", 0xFF, false, 0x00, 0, 0x40},
        {"vcpu_set_flags", 0x7F, true, 0x05, 0, 0x80},
        {"vcpu_set_flags", 0xFF, false, 0x80, 0, 0x00},
        // vcpu_set_flags_t1: the zero test of A (high byte) OR temp1 (low byte).
        {"vcpu_set_flags_t1", 0x00, true, 0x00, 0x00, 0xC0},
        {"vcpu_set_flags_t1", 0x00, true, 0x00, 0x01, 0x80},
        {"vcpu_set_flags_t1", 0xFF, false, 0x01, 0x00, 0x00},
        {"vcpu_set_flags_t1", 0xFF, false, 0x00, 0x00, 0x40},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.routine) + " flags " + std::to_string(r.flags) + " A " + std::to_string(r.a));
        Machine m;
        m.start();
        m.cpu.write(kFlags, r.flags);
        m.cpu.write(0xC0, r.temp1);
        m.cpu.carry = r.carry;
        m.cpu.a = r.a;
        m.cpu.zero = r.a == 0;
        m.cpu.sign = r.a & 0x80;
        m.callKeepingXY(r.routine, 0x11, 0x22);
        EXPECT_EQ(m.cpu.read(kFlags), r.after);
        m.expectFlagsResult();
    }
}

// vcpu_set_flags_cz after a chain of subtractions with borrow: the caller
// shifted the flags register left (its carry into the native carry for the
// SBC) and calls with the part's result in A and the new native carry.
TEST(Vcpu2RtlibRoutines, SetFlagsCzKeepsThePreviousZeroFlag) {
    struct Row {
        uint8_t flags;  // before the caller's shift
        bool carry;     // native carry after the SBC
        uint8_t a;
        uint8_t after;
    };
    const Row rows[] = {
        {0xC0, false, 0x00, 0x40},  // zero part, previous zero set: zero stays set
        {0xC0, true, 0x00, 0xC0},
        {0x80, true, 0x00, 0x80},   // zero part, previous zero clear: stays clear
        {0x00, false, 0x00, 0x00},
        {0xC0, true, 0x03, 0x80},   // a non-zero part: the carry alone
        {0x40, false, 0xFF, 0x00},
        {0x7F, false, 0x00, 0x7F},  // the other bits come back with the zero flag
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.flags) + " carry " + std::to_string(r.carry) + " A " + std::to_string(r.a));
        Machine m;
        m.start();
        m.cpu.write(kFlags, uint8_t(r.flags << 1));
        m.cpu.carry = r.carry;
        m.cpu.a = r.a;
        m.cpu.zero = r.a == 0;
        m.callKeepingXY("vcpu_set_flags_cz", 0x11, 0x22);
        EXPECT_EQ(m.cpu.read(kFlags), r.after);
        m.expectFlagsResult();
    }
}

// ---------------------------------------------------------------- fast pointer and stack caches

TEST(Vcpu2RtlibRoutines, CacheUpdates) {
    struct Row {
        const char* routine;
        unsigned reg;
        uint8_t cache;
    };
    const Row rows[] = {{"vcpu_upd_fp0", 8, 0xCE}, {"vcpu_upd_fp1", 10, 0xD2}, {"vcpu_upd_fp2", 12, 0xD6},
                        {"vcpu_upd_stackp", 14, 0xCA}};
    for (const Row& r : rows)
        for (uint32_t addr : {0x000000u, 0x013FFFu, 0x0FFEDCu, 0x024000u}) {
            SCOPED_TRACE(std::string(r.routine) + " " + std::to_string(addr));
            Machine m;
            m.start();
            m.setAddress(r.reg, addr);
            m.call(r.routine);
            const unsigned index = (addr >> 14) & 0xFF;
            const uint16_t cpuAddr = uint16_t((addr & 0x3FFF) | 0x4000);
            EXPECT_EQ(m.cpu.read(r.cache), uint8_t(cpuAddr));
            EXPECT_EQ(m.cpu.read(uint16_t(r.cache + 1)), cpuAddr >> 8);
            EXPECT_EQ(m.cpu.read(uint16_t(r.cache + 2)), ramPageNumber(index));
            EXPECT_EQ(m.cpu.read(uint16_t(r.cache + 3)), index);
            EXPECT_EQ(m.address(r.reg), addr);
        }
}

// ---------------------------------------------------------------- memory access routines

enum class Form { P, PO, SPO, FS, A };

// One memory access: the routine, how it is addressed, its size and
// direction, the address in the pointer register (or sp), and the offset.
struct Access {
    const char* routine;
    Form form;
    int size;  // 1, 2 or 4 bytes
    bool store;
    uint32_t base;
    uint16_t offset = 0;
};

constexpr unsigned kPointer = 8;   // p0: name 16
constexpr unsigned kTarget = 2;    // r2/r3: name 4 for the double words
const uint8_t kData[4] = {0x11, 0x22, 0x93, 0x44};

std::string describe(const Access& c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s base %06X offset %04X", c.routine, unsigned(c.base), unsigned(c.offset));
    return buf;
}

// Sets the routine's inputs as the generated code passes them. Inputs a
// routine does not take get values that would show if it used them.
void setInputs(Machine& m, const Access& c) {
    Cpu& cpu = m.cpu;
    const uint8_t name = kTarget * 2;
    const bool word = c.size == 2, dword = c.size == 4;
    cpu.write(0xC0, c.store && word ? kData[0] : 0xEE);  // temp1/temp2: the word of the general word stores
    cpu.write(0xC1, c.store && word ? kData[1] : 0xEE);
    cpu.write(0xC2, c.store && c.size == 1 ? kData[0] : 0xEE);  // the byte of vcpu_stb_po
    cpu.write(0xC4, dword ? name : 0xEE);                  // the register of the double-word routines
    m.setDword(kTarget, c.store && dword ? uint32_t(kData[0] | kData[1] << 8 | kData[2] << 16 | kData[3] << 24)
                                         : 0xEEEEEEEE);
    cpu.a = cpu.x = cpu.y = 0xEE;
    switch (c.form) {
    case Form::P:
        m.setAddress(kPointer, c.base);
        if (dword) {
            cpu.x = name;
            cpu.y = kPointer * 2;
        } else if (word && c.store) {
            cpu.a = kPointer * 2;
            cpu.x = kData[0];
            cpu.y = kData[1];
        } else {
            cpu.y = kPointer * 2;
            if (c.store) cpu.a = kData[0];
        }
        break;
    case Form::PO:
        m.setAddress(kPointer, c.base);
        cpu.a = uint8_t(c.offset);
        cpu.x = uint8_t(c.offset >> 8);
        cpu.y = kPointer * 2;
        break;
    case Form::SPO:
        m.setAddress(14, c.base);
        if (dword) {
            cpu.a = uint8_t(c.offset);
            cpu.x = uint8_t(c.offset >> 8);
            cpu.y = name;
        } else {
            cpu.x = uint8_t(c.offset);
            cpu.y = uint8_t(c.offset >> 8);
        }
        break;
    case Form::FS:
        m.setAddress(14, c.base);
        m.call("vcpu_upd_stackp");
        cpu.a = cpu.x = 0xEE;
        if (dword) {
            cpu.x = name;
            cpu.y = uint8_t(c.offset);
        } else if (word && c.store) {
            cpu.a = uint8_t(c.offset);
            cpu.x = kData[0];
            cpu.y = kData[1];
        } else {
            cpu.y = uint8_t(c.offset);
            if (c.store) cpu.a = kData[0];
        }
        break;
    case Form::A:
        cpu.x = uint8_t(c.base);
        cpu.y = uint8_t(((c.base & 0x3FFF) | 0x4000) >> 8);
        cpu.a = uint8_t(c.base >> 14);
        break;
    }
}

void checkAccess(const Access& c) {
    SCOPED_TRACE(describe(c));
    Machine m;
    m.start();
    const uint32_t addr = (c.base + c.offset) & 0xFFFFFF;
    // The bytes around the accessed ones, which must not change.
    for (int k = -4; k < 8; ++k) m.ram(addr + k) = (k >= 0 && k < c.size && !c.store) ? kData[k] : 0xEE;
    setInputs(m, c);
    m.call(c.routine);
    if (::testing::Test::HasFatalFailure()) return;
    for (int k = -4; k < 8; ++k) {
        const bool accessed = k >= 0 && k < c.size;
        EXPECT_EQ(m.ram(addr + k), accessed ? kData[k] : 0xEE) << "byte " << k;
    }
    EXPECT_TRUE(m.cpu.bankCalls().empty());
    const std::string_view r = c.routine;
    if (c.store) {
        if (r == "vcpu_stb_p" || r == "vcpu_stb_po") { EXPECT_EQ(m.cpu.y, 0); }
        if (r == "vcpu_stb_p") { EXPECT_EQ(m.cpu.x, 0xEE); }  // X kept
        return;
    }
    switch (c.size) {
    case 1:
        if (r == "vcpu_ldb_p") {
            EXPECT_EQ(m.cpu.a, kData[0]);
        } else {
            EXPECT_EQ(m.cpu.x, kData[0]);
            EXPECT_EQ(m.cpu.y, 0);
        }
        break;
    case 2:
        EXPECT_EQ(m.cpu.x, kData[0]);
        EXPECT_EQ(m.cpu.y, kData[1]);
        break;
    case 4:
        EXPECT_EQ(m.dword(kTarget), uint32_t(kData[0] | kData[1] << 8 | kData[2] << 16 | kData[3] << 24));
        EXPECT_EQ(m.dword(kTarget + 2), 0u);  // nothing written beyond the register pair
        if (c.form != Form::FS) { EXPECT_EQ(m.cpu.y, kTarget * 2); }
        break;
    }
}

// Every load and store routine, in the middle of a RAM page and with its
// bytes reaching past the window's end into the next RAM page. The "_fs"
// routines use the fast-stack cache below $7F00 and the general path from
// $7F00 on.
TEST(Vcpu2RtlibRoutines, MemoryAccess) {
    const Access rows[] = {
        {"vcpu_ldb_p", Form::P, 1, false, 0x012345},
        {"vcpu_ldb_p", Form::P, 1, false, 0x0FFFFF},
        {"vcpu_stb_p", Form::P, 1, true, 0x007FFF},
        {"vcpu_ldw_p", Form::P, 2, false, 0x012345},
        {"vcpu_ldw_p", Form::P, 2, false, 0x003FFF},
        {"vcpu_stw_p", Form::P, 2, true, 0x013FFF},
        {"vcpu_stw_p", Form::P, 2, true, 0x020000},
        {"vcpu_ldd_p", Form::P, 4, false, 0x013FFD},
        {"vcpu_ldd_p", Form::P, 4, false, 0x014000},
        {"vcpu_std_p", Form::P, 4, true, 0x013FFE},
        {"vcpu_std_p", Form::P, 4, true, 0x013FFF},

        {"vcpu_ldb_po", Form::PO, 1, false, 0x00FFF0, 0x0020},  // carry into bits 16-23
        {"vcpu_stb_po", Form::PO, 1, true, 0x012000, 0x1FFF},
        {"vcpu_ldw_po", Form::PO, 2, false, 0x013F00, 0x00FF},
        {"vcpu_stw_po", Form::PO, 2, true, 0x01FFFF, 0xC000},
        {"vcpu_ldd_po", Form::PO, 4, false, 0x00FFF0, 0x400E},
        {"vcpu_std_po", Form::PO, 4, true, 0x013F00, 0x00FD},

        {"vcpu_ldw_spo", Form::SPO, 2, false, 0x013000, 0x0FFF},
        {"vcpu_stw_spo", Form::SPO, 2, true, 0x010000, 0x0123},
        {"vcpu_ldd_spo", Form::SPO, 4, false, 0x013FF0, 0x000E},
        {"vcpu_std_spo", Form::SPO, 4, true, 0x00FFFF, 0x4000},

        {"vcpu_ldb_fs", Form::FS, 1, false, 0x013000, 0x00FF},
        {"vcpu_ldb_fs", Form::FS, 1, false, 0x013F00, 0x00FF},  // cache at $7F00: the general path
        {"vcpu_stb_fs", Form::FS, 1, true, 0x013EFF, 0x0000},
        {"vcpu_stb_fs", Form::FS, 1, true, 0x013FF0, 0x0020},
        {"vcpu_ldw_fs", Form::FS, 2, false, 0x010000, 0x00FE},
        {"vcpu_ldw_fs", Form::FS, 2, false, 0x013FF0, 0x000F},
        {"vcpu_stw_fs", Form::FS, 2, true, 0x013E00, 0x00FE},
        {"vcpu_stw_fs", Form::FS, 2, true, 0x013F80, 0x007F},
        {"vcpu_ldd_fs", Form::FS, 4, false, 0x012000, 0x00FC},
        {"vcpu_ldd_fs", Form::FS, 4, false, 0x013FFE, 0x0000},
        {"vcpu_std_fs", Form::FS, 4, true, 0x013E00, 0x0010},
        {"vcpu_std_fs", Form::FS, 4, true, 0x013FF0, 0x000E},

        {"vcpu_ldw_a", Form::A, 2, false, 0x012345},
        {"vcpu_ldw_a", Form::A, 2, false, 0x017FFF},
        {"vcpu_stw_a", Form::A, 2, true, 0x01BFFF},
        {"vcpu_ldd_a", Form::A, 4, false, 0x01FFFD},
        {"vcpu_std_a", Form::A, 4, true, 0x017FFF},
        {"vcpu_std_a", Form::A, 4, true, 0x010010},
    };
    for (const Access& c : rows) checkAccess(c);
}

// ---------------------------------------------------------------- fast stack push and pop

// push r1..r3 (X = 6 bytes, Y = name of r3) and pop into them.
TEST(Vcpu2RtlibRoutines, PushAndPopThroughTheFastStack) {
    struct Row {
        const char* routine;
        uint32_t sp;          // before
        uint8_t count;
        uint32_t spAfter;     // sp after (as before when the bank does it)
        int bankCall;         // the bank routine expected, -1: none
    };
    const Row rows[] = {
        {"vcpu_push_fs", 0x012345, 6, 0x01233F, -1},
        {"vcpu_push_fs", 0x010006, 6, 0x010000, -1},  // exactly 6 bytes below: fits
        {"vcpu_push_fs", 0x010005, 6, 0x010005, 0x80E9},
        {"vcpu_push_fs", 0x010105, 6, 0x0100FF, -1},  // borrow into r14.h
        {"vcpu_pop_fs", 0x012345, 6, 0x01234B, -1},
        {"vcpu_pop_fs", 0x013FDF, 6, 0x013FE5, -1},   // the last place below $7FE0
        {"vcpu_pop_fs", 0x013FE0, 6, 0x013FE0, 0x80EC},
        {"vcpu_pop_fs", 0x0100FE, 6, 0x010104, -1},   // carry into r14.h
    };
    const uint8_t regs[6] = {0x01, 0x82, 0x13, 0x94, 0x25, 0xA6};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.routine) + " sp " + std::to_string(r.sp));
        Machine m;
        m.start();
        const bool push = std::string_view(r.routine) == "vcpu_push_fs";
        m.setAddress(14, r.sp);
        m.cpu.write(kFlags, 0x40);
        m.call("vcpu_upd_stackp");
        m.setReg(0, 0x5555);
        m.setReg(4, 0x6666);
        const uint32_t low = push ? r.sp - r.count : r.sp;  // stack bytes: registers in ascending order
        for (int k = -2; k < r.count + 2; ++k) m.ram(low + k) = (!push && k >= 0 && k < r.count) ? regs[k] : 0xEE;
        for (int k = 0; k < r.count; ++k) m.cpu.write(uint16_t(0x82 + k), push ? regs[k] : 0xEE);
        m.cpu.x = r.count;
        m.cpu.y = 6;
        m.call(r.routine);
        EXPECT_EQ(m.address(14), r.spAfter);
        EXPECT_EQ(m.cpu.read(kFlags), 0x40);
        if (r.bankCall >= 0) {
            ASSERT_EQ(m.cpu.bankCalls().size(), 1u);
            EXPECT_EQ(m.cpu.bankCalls()[0].entry, r.bankCall);
            EXPECT_EQ(m.cpu.bankCalls()[0].x, r.count);
            EXPECT_EQ(m.cpu.bankCalls()[0].y, 6);
            continue;
        }
        EXPECT_TRUE(m.cpu.bankCalls().empty());
        for (int k = -2; k < r.count + 2; ++k) {
            const bool stack = k >= 0 && k < r.count;
            EXPECT_EQ(m.ram(low + k), stack ? regs[k] : 0xEE) << "stack byte " << k;
        }
        for (int k = 0; k < r.count; ++k) EXPECT_EQ(m.cpu.read(uint16_t(0x82 + k)), regs[k]) << "register byte " << k;
        EXPECT_EQ(m.reg(0), 0x5555);
        EXPECT_EQ(m.reg(4), 0x6666);
        // The cache follows sp.
        const uint16_t cpuAddr = uint16_t((r.spAfter & 0x3FFF) | 0x4000);
        EXPECT_EQ(m.cpu.read(0xCA) | m.cpu.read(0xCB) << 8, cpuAddr);
    }
}

// ---------------------------------------------------------------- the build check

// vcpu2_rtlib_gen refuses a block of the wrong size, with a wrong header byte
// or with a routine away from its table address, and writes no source then.
TEST(Vcpu2RtlibGen, RefusesAWrongBlock) {
    const std::string block(vcpu2_rtlib_block.begin(), vcpu2_rtlib_block.end());
    std::string labels;
    for (const vcpu2_rtlib_entry& e : vcpu2_rtlib_table) {
        if (e.address > 0xFFFF) break;
        labels += char(e.address & 0xFF);
        labels += char(e.address >> 8);
    }
    std::string badHeader = block;
    badHeader[18] = 5;
    std::string movedLabels = labels;
    movedLabels[2 * 4] = char(0x29);  // vcpu_call (row 4) at $8029
    const std::vector<std::string> args = {"cpp", "block.bin", "check.bin", "out.cpp"};
    const e2e::Case cases[] = {
        {"good", args, {{"block.bin", block}, {"check.bin", block + labels}}, 0, "", ""},
        {"short", args, {{"block.bin", block.substr(0, 1827)}, {"check.bin", block.substr(0, 1827) + labels}}, 1, "",
         "vcpu2_rtlib: the block is 1827 bytes long, not 1828\n", {}, {"out.cpp"}},
        {"header", args, {{"block.bin", badHeader}, {"check.bin", badHeader + labels}}, 1, "",
         "vcpu2_rtlib: header byte at 0x8012 (vcpu_lib_version) is 0x05, not 0x06\n", {}, {"out.cpp"}},
        {"label", args, {{"block.bin", block}, {"check.bin", block + movedLabels}}, 1, "",
         "vcpu2_rtlib: vcpu_call is at 0x8029, not at its table address 0x8028\n", {}, {"out.cpp"}},
        {"stale output removed", args,
         {{"block.bin", block}, {"check.bin", block + labels.substr(2)}, {"out.cpp", "old"}}, 1, "",
         "vcpu2_rtlib: the check assembly does not hold the block followed by 142 label addresses\n", {}, {"out.cpp"}},
    };
    for (const e2e::Case& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::TempDir dir = e2e::runCase(VCPU2_RTLIB_GEN_EXE, c);
        if (c.status == 0) {
            const std::string out = e2e::readFile(dir / "out.cpp");
            EXPECT_NE(out.find("vcpu2_rtlib_block = {{\n    /* 8000 */ 0x01, 0x10, 0x24, 0x87,"), std::string::npos);
        }
    }
}

}  // namespace
