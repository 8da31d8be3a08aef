// A vcpu2 program on the model of the Torva CPU, placed as the machine
// holds it: program page i in ROM page rom[i], RAM page index i of the
// program in RAM page 0x20 + i, the runtime bank's number at zero page $61.
#pragma once

#include "torva_cpu.hpp"
#include "vcpu2_test.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace v2 {

constexpr uint8_t kBank = 0x7E;  // the runtime bank (zero page $61)
constexpr uint8_t kFirstRamPage = 0x20;

struct Machine {
    torva::Cpu cpu;
    std::vector<uint8_t> rom;

    Machine(const std::string& image, std::vector<uint8_t> rompages) : rom(std::move(rompages)) {
        const std::size_t pages = (image.size() + 0x7FFF) / 0x8000;
        EXPECT_LE(pages, rom.size());
        for (std::size_t i = 0; i < pages && i < rom.size(); ++i) {
            const std::string page = image.substr(i * 0x8000, 0x8000);
            cpu.loadRomPage(rom[i], std::vector<uint8_t>(page.begin(), page.end()));
        }
        cpu.setRomPageTable(rom);
        std::vector<uint8_t> ram(64);
        for (unsigned i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(kFirstRamPage + i);
        cpu.setRamPageTable(ram);
        cpu.write(0x61, kBank);
        cpu.setRuntimeBank(kBank);
        cpu.selectRom(rom[0]);
    }

    // Starts the program as the machine does (page 0, 0x8000: the runtime's
    // initialisation of every page, then the program) and runs it to its
    // halt, within `budget` instructions.
    void runToHalt(uint64_t budget) {
        const torva::RunResult r = cpu.run(0x8000, {static_cast<uint16_t>(kHalt)}, budget);
        ASSERT_EQ(r.stop, torva::Stop::Address) << torva::stopName(r.stop) << " at " << std::hex << r.pc << " "
                                                << r.detail;
    }

    uint16_t reg(unsigned r) const { return cpu.readWord(static_cast<uint16_t>(0x80 + 2 * r)); }
    uint8_t flags() const { return cpu.read(0x9F); }
    // The byte at a virtual RAM address of the program.
    uint8_t& ram(uint32_t virt) {
        return cpu.ramByte(static_cast<uint8_t>(kFirstRamPage + ((virt >> 14) & 0x3F)), virt & 0x3FFF);
    }
    // The program page that the ROM select register shows, or 99.
    unsigned page() const {
        for (unsigned i = 0; i < rom.size(); ++i)
            if (rom[i] == cpu.romSelect()) return i;
        return 99;
    }
};

}  // namespace v2
