// Feeds arbitrary file contents to romweld's HEX reader, then builds the
// image from whatever it loaded.
#include "rom_hex.hpp"
#include "rom_link.hpp"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rom_reset();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (rom_load_hex_text(text, "fuzz.hex") == ROM_OK && rom_image.highest >= rom_image.lowest) {
        for (bool unaligned : {false, true}) {
            rom_range range = rom_image_range(unaligned);
            if (rom_image_bytes(range).size() != range.length) __builtin_trap();
        }
    }
    return 0;
}
