// The Torva CPU model: its opcode table against the assembler's encoding,
// and the instructions whose behaviour the machine's description states.
#include "e2e.hpp"
#include "torva_cpu.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using torva::Cpu;
using torva::Mode;
using torva::Stop;

// Operand text and the operand bytes it must give, for each mode.
struct ModeSample {
    Mode mode;
    const char* text;
    std::vector<int> bytes;
};
const ModeSample kSamples[] = {
    {Mode::None, "", {}},
    {Mode::Imm, "#$12", {0x12}},
    {Mode::ImmWord, "#$1234", {0x34, 0x12}},
    {Mode::Zp, "$12", {0x12}},
    {Mode::Abs, "$1234", {0x34, 0x12}},
    {Mode::AbsX, "$1234,X", {0x34, 0x12}},
    {Mode::AbsY, "$1234,Y", {0x34, 0x12}},
    {Mode::Ind, "($12)", {0x12}},
    {Mode::IndX, "($12),X", {0x12}},
    {Mode::IndY, "($12),Y", {0x12}},
    {Mode::AbsInd, "($1234)", {0x34, 0x12}},
    {Mode::AbsIndX, "($1234,X)", {0x34, 0x12}},
    {Mode::ZpImm, "$12,#$34", {0x12, 0x34}},
    {Mode::ZpZp, "$12,$34", {0x12, 0x34}},
    {Mode::Bank, "$3900,#$34", {0x39, 0x34}},
    {Mode::BankPull, "$3900", {0x39}},
};

const ModeSample& sample(Mode m) {
    for (const ModeSample& s : kSamples)
        if (s.mode == m) return s;
    throw std::logic_error("no sample");
}

// Every opcode the model decodes, written as the assembler's source, must
// assemble to that opcode with the operand bytes the model reads: the two
// tables were transcribed apart, so this checks both.
TEST(TorvaCpuTable, DecodesWhatTheAssemblerEncodes) {
    std::string source = "        org $1000\n";
    std::string expected;
    std::vector<std::string> lines;
    int used = 0;
    for (int op = 0; op < 256; ++op) {
        const torva::OpInfo& info = torva::opInfo(uint8_t(op));
        if (info.mnemonic.empty()) continue;
        ++used;
        const ModeSample& s = sample(info.mode);
        EXPECT_EQ(torva::modeLength(info.mode), 1 + int(s.bytes.size())) << info.mnemonic;
        const std::string line = std::string(info.mnemonic) + " " + s.text;
        lines.push_back(line);
        source += "        " + line + "\n";
        expected += char(op);
        for (int b : s.bytes) expected += char(b);
    }
    EXPECT_EQ(used, 244);  // 12 opcode values are no instruction

    e2e::TempDir dir;
    e2e::writeFile(dir / "t.asm", source);
    const e2e::Result r = e2e::runProgram(ZELK_EXE, {"t.asm", "-o", "t.bin", "-s"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = e2e::readFile(dir / "t.bin");
    // Walk both byte strings instruction by instruction for a readable failure.
    std::size_t at = 0;
    for (const std::string& line : lines) {
        const std::size_t len = std::size_t(torva::modeLength(torva::opInfo(uint8_t(expected[at])).mode));
        EXPECT_EQ(e2e::printable(got.substr(at, len)), e2e::printable(expected.substr(at, len))) << line;
        at += len;
    }
    EXPECT_EQ(got.size(), expected.size());
}

// A CPU with `code` at 0x8000 of ROM page 0.
Cpu withCode(std::vector<uint8_t> code) {
    Cpu cpu;
    cpu.loadRomPage(0, code);
    return cpu;
}

uint16_t endOf(const std::vector<uint8_t>& code) { return uint16_t(0x8000 + code.size()); }

TEST(TorvaCpu, LptAndSptMoveThePointerPair) {
    const std::vector<uint8_t> code = {
        0x6C, 0x34, 0x12,  // LPT #$1234
        0x6F, 0x90,        // SPT $90
        0x5F, 0x80,        // LPT $80
        0x6E, 0x00, 0x03,  // SPT $0300
        0x6D, 0x10, 0x02,  // LPT $0210
    };
    Cpu cpu = withCode(code);
    cpu.write(0x80, 0xAB);
    cpu.write(0x81, 0xCD);
    cpu.writeWord(0x0210, 0x5678);
    ASSERT_EQ(cpu.run(0x8000, {uint16_t(0x8000 + 5)}).stop, Stop::Address);
    EXPECT_EQ(cpu.x, 0x34);
    EXPECT_EQ(cpu.y, 0x12);
    EXPECT_EQ(cpu.readWord(0x90), 0x1234);
    ASSERT_EQ(cpu.run(0x8005, {endOf(code)}).stop, Stop::Address);
    EXPECT_EQ(cpu.readWord(0x0300), 0xCDAB);  // from zero page $80/$81
    EXPECT_EQ(cpu.x, 0x78);
    EXPECT_EQ(cpu.y, 0x56);
}

// Conditional jumps: sign (JPV/JNV), zero (JPZ/JNZ), carry (JPC/JNC).
TEST(TorvaCpu, ConditionalJumpsTestTheirStatus) {
    struct Row {
        const char* what;
        std::vector<uint8_t> setup;  // sets the status
        uint8_t jump;
        bool taken;
    };
    const Row rows[] = {
        {"JPV after a negative load", {0x30, 0x80}, 0x15, true},
        {"JPV after a positive load", {0x30, 0x7F}, 0x15, false},
        {"JNV after a positive load", {0x30, 0x7F}, 0x14, true},
        {"JNV after a negative load", {0x30, 0x80}, 0x14, false},
        {"JPV after SHL moves bit 6 into the sign", {0x30, 0x40, 0xCB}, 0x15, true},
        {"JPZ after a zero load", {0x30, 0x00}, 0x19, true},
        {"JNZ after a zero load", {0x30, 0x00}, 0x18, false},
        {"JPC after SEC", {0x05}, 0x17, true},
        {"JNC after SEC", {0x05}, 0x16, false},
        {"JNC after CLC", {0x04}, 0x16, true},
        {"sign kept by STA", {0x30, 0x80, 0x41, 0x10}, 0x15, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> code = r.setup;
        code.insert(code.end(), {r.jump, 0x00, 0x90});  // to $9000
        Cpu cpu = withCode(code);
        const torva::RunResult res = cpu.run(0x8000, {0x9000, endOf(code)});
        EXPECT_EQ(res.pc, r.taken ? 0x9000 : endOf(code));
    }
}

TEST(TorvaCpu, ArithmeticSetsCarryZeroAndSign) {
    struct Row {
        const char* what;
        std::vector<uint8_t> code;
        uint8_t a;
        bool carry, zero, sign;
    };
    const Row rows[] = {
        {"ADC carries out", {0x04, 0x30, 0xFF, 0x80, 0x01}, 0x00, true, true, false},
        {"ADC adds the carry", {0x05, 0x30, 0x10, 0x80, 0x01}, 0x12, false, false, false},
        {"SBC without borrow", {0x05, 0x30, 0x10, 0x90, 0x01}, 0x0F, true, false, false},
        {"SBC borrows", {0x05, 0x30, 0x00, 0x90, 0x01}, 0xFF, false, false, true},
        {"SBC takes the inverted carry", {0x04, 0x30, 0x10, 0x90, 0x01}, 0x0E, true, false, false},
        {"CMP equal", {0x30, 0x42, 0x70, 0x42}, 0x42, true, true, false},
        {"CMP below", {0x30, 0x41, 0x70, 0x42}, 0x41, false, false, true},
        {"ROR rotates the carry in", {0x05, 0x30, 0x02, 0xFB}, 0x81, false, false, true},
        {"ROL rotates the carry out", {0x04, 0x30, 0x80, 0xEB}, 0x00, true, true, false},
        {"SHR", {0x30, 0x03, 0xDB}, 0x01, true, false, false},
        {"CLA keeps the status", {0x05, 0x30, 0x80, 0x2C}, 0x00, true, false, true},
        {"INC keeps the carry", {0x05, 0x30, 0xFF, 0x6B}, 0x00, true, true, false},
        // A flags register in A: SHL moves its carry (bit 7) into the native
        // carry and its zero flag (bit 6) into the sign.
        {"SHL of a flags register", {0x04, 0x30, 0xC0, 0xCB}, 0x80, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Cpu cpu = withCode(r.code);
        ASSERT_EQ(cpu.run(0x8000, {endOf(r.code)}).stop, Stop::Address);
        EXPECT_EQ(cpu.a, r.a);
        EXPECT_EQ(cpu.carry, r.carry);
        EXPECT_EQ(cpu.zero, r.zero);
        EXPECT_EQ(cpu.sign, r.sign);
    }
}

// SBK pushes the bank register's value and writes the new one; RBK pulls it
// back. Page selects are seen through the windows at once.
TEST(TorvaCpu, SbkAndRbkSwitchPagesThroughTheStack) {
    const std::vector<uint8_t> code = {
        0x3E, 0x38, 0x07,  // SBK $3800,#7: RAM page 7
        0x32, 0x00, 0x40,  // LDA $4000
        0x3F, 0x38,        // RBK $3800
        0x32, 0x00, 0x40,  // LDA $4000
    };
    Cpu cpu = withCode(code);
    cpu.selectRam(2);
    cpu.ramByte(7, 0) = 0x77;
    cpu.ramByte(2, 0) = 0x22;
    ASSERT_EQ(cpu.run(0x8000, {0x8006}).stop, Stop::Address);
    EXPECT_EQ(cpu.ramSelect(), 7);
    EXPECT_EQ(cpu.a, 0x77);
    EXPECT_EQ(cpu.sp, 0xFE);
    EXPECT_EQ(cpu.read(0x01FF), 2);  // the old selection on the stack
    EXPECT_EQ(cpu.read(Cpu::ramSelectReg), 7);
    ASSERT_EQ(cpu.run(0x8006, {endOf(code)}).stop, Stop::Address);
    EXPECT_EQ(cpu.ramSelect(), 2);
    EXPECT_EQ(cpu.sp, 0xFF);
    EXPECT_EQ(cpu.a, 0x22);

    // A ROM switch takes effect at the next fetch: page 1 holds the code
    // that follows at the same address.
    Cpu rom = withCode({0x3E, 0x39, 0x01, 0x30, 0x11});  // SBK $3900,#1; LDA #$11
    rom.loadRomPage(1, {0xFF, 0xFF, 0xFF, 0x30, 0x22});  // ...; LDA #$22
    ASSERT_EQ(rom.run(0x8000, {0x8005}).stop, Stop::Address);
    EXPECT_EQ(rom.a, 0x22);
    EXPECT_EQ(rom.romSelect(), 1);
}

// JSR pushes the address of its last byte, RTS adds one; PUSA pushes a word
// in the same order, so RTS returns through a PUSA frame too.
TEST(TorvaCpu, CallFramesAndReturns) {
    const std::vector<uint8_t> code = {
        0x1A, 0x00, 0x90,  // 8000 JSR $9000
        0xCA, 0x09, 0x80,  // 8003 PUSA #$8009
        0x10, 0x00, 0x90,  // 8006 JMP $9000
        0x01,              // 800A
    };
    Cpu cpu = withCode(code);
    cpu.romPage(0)[0x1000] = 0x1F;  // 9000 RTS
    ASSERT_EQ(cpu.run(0x8000, {0x9000}).stop, Stop::Address);
    EXPECT_EQ(cpu.read(0x01FF), 0x80);
    EXPECT_EQ(cpu.read(0x01FE), 0x02);
    ASSERT_EQ(cpu.run(0x9000, {0x8003}).stop, Stop::Address);
    ASSERT_EQ(cpu.run(0x8003, {0x9000}).stop, Stop::Address);
    EXPECT_EQ(cpu.run(0x9000, {0x800A}).stop, Stop::Address);
    EXPECT_EQ(cpu.sp, 0xFF);

    // PHR pushes X/Y like a return address (Y first); PLR takes it back.
    const std::vector<uint8_t> pairCode = {0x6C, 0x34, 0x12, 0x7A, 0x2D, 0x2E, 0x8A};  // LPT #$1234; PHR; CLX; CLY; PLR
    Cpu pair = withCode(pairCode);
    ASSERT_EQ(pair.run(0x8000, {0x8006}).stop, Stop::Address);
    EXPECT_EQ(pair.read(0x01FF), 0x12);
    EXPECT_EQ(pair.read(0x01FE), 0x34);
    ASSERT_EQ(pair.run(0x8006, {endOf(pairCode)}).stop, Stop::Address);
    EXPECT_EQ(pair.x, 0x34);
    EXPECT_EQ(pair.y, 0x12);
    EXPECT_EQ(pair.sp, 0xFF);
}

TEST(TorvaCpu, DecrementJumpsCountDownToZero) {
    // LDY #3; INC $10; DYJP $8002
    Cpu cpu = withCode({0x57, 0x03, 0x7C, 0x10, 0x4A, 0x02, 0x80});
    ASSERT_EQ(cpu.run(0x8000, {0x8007}).stop, Stop::Address);
    EXPECT_EQ(cpu.read(0x10), 3);
    EXPECT_EQ(cpu.y, 0);
}

// A trampoline SBK into the runtime bank is recorded and returns to the
// caller as the bank's routines return through vcpu_ret.
TEST(TorvaCpu, RuntimeBankCallsAreRecorded) {
    const std::vector<uint8_t> code = {
        0x57, 0x05,        // 8000 LDY #5
        0x1A, 0x10, 0x80,  // 8002 JSR $8010
        0x01,              // 8005
    };
    Cpu cpu = withCode(code);
    cpu.romPage(0)[0x10] = 0x3E;  // 8010 SBK $3900,#$7E
    cpu.romPage(0)[0x11] = 0x39;
    cpu.romPage(0)[0x12] = 0x7E;
    cpu.setRuntimeBank(0x7E);
    cpu.onBankCall = [](Cpu& c, const torva::BankCall&) { c.x = 0x42; };
    ASSERT_EQ(cpu.run(0x8000, {0x8005}).stop, Stop::Address);
    ASSERT_EQ(cpu.bankCalls().size(), 1u);
    EXPECT_EQ(cpu.bankCalls()[0], (torva::BankCall{0x8010, 0, 0, 5}));
    EXPECT_EQ(cpu.x, 0x42);
    EXPECT_EQ(cpu.romSelect(), 0);
    EXPECT_EQ(cpu.sp, 0xFF);
}

TEST(TorvaCpu, StopsWhereItCannotGoOn) {
    struct Row {
        const char* what;
        std::vector<uint8_t> code;
        Stop stop;
        uint16_t pc;
        std::string detail;
    };
    const Row rows[] = {
        {"BRK", {0x01, 0x00}, Stop::Break, 0x8001, "BRK"},
        {"no known meaning", {0x01, 0xA0, 0x03}, Stop::Unmodelled, 0x8001, "MUL"},
        {"no instruction", {0x01, 0x87}, Stop::Unmodelled, 0x8001, "unused opcode"},
        {"unloaded ROM page", {0x30, 0x05, 0x42, 0x00, 0x39}, Stop::NoRom, 0x8005, ""},
        {"endless loop", {0x10, 0x00, 0x80}, Stop::Budget, 0x8000, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Cpu cpu = withCode(r.code);
        const torva::RunResult res = cpu.run(0x8000, {}, 100);
        EXPECT_EQ(res.stop, r.stop);
        EXPECT_EQ(res.pc, r.pc);
        EXPECT_EQ(res.detail, r.detail);
    }
}

}  // namespace
