#include "rom_link.hpp"

#include "rom_hex.hpp"

#include <algorithm>

rom_range rom_image_range(bool unaligned) {
    rom_range range;
    range.start = rom_image.lowest & 0xE000;
    range.length = rom_image.highest - range.start + 1;
    if (!unaligned) {
        if (range.length <= 0x2000) range.length = 0x2000;
        else if (range.length <= 0x4000) range.length = 0x4000;
        else range.length = 0x8000;
    }
    // The image lies inside the half that holds the data: one that would run
    // past the half's end ends there instead.
    const unsigned half_end = (rom_image.lowest & 0x8000) + 0x8000;
    if (range.start + range.length > half_end) range.start = half_end - range.length;
    return range;
}

std::vector<std::uint8_t> rom_image_bytes(rom_range range) {
    std::vector<std::uint8_t> out(range.length, 0xFF);
    std::size_t offset = range.start & 0x7FFF;
    std::size_t inside = std::min<std::size_t>(range.length, ROM_SIZE - offset);
    std::copy_n(rom_image.image.begin() + static_cast<std::ptrdiff_t>(offset), inside, out.begin());
    return out;
}
